// RegistryStore: the registry file's contents in memory, its text form and its safe rewrite.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry/RegistryKey.h"
#include "registry/Status.h"

namespace registry {

// Orders names as the registry compares them: ASCII letters without regard to case.
struct NoCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
bool SameName(std::string_view a, std::string_view b);

enum class ValueType { kString, kNumber };

struct Value {
  std::string name;  // "" is the default value
  ValueType type = ValueType::kString;
  std::string text;
  uint32_t number = 0;
};

struct Node {
  std::vector<Value> values;  // in the order they were first set
  std::map<std::string, std::unique_ptr<Node>, NoCaseLess> subkeys;

  Value* FindValue(std::string_view name);
  const Value* FindValue(std::string_view name) const;
  Node* FindSubkey(std::string_view name) const;
  std::string StoredName(std::string_view name) const;  // the subkey's name as stored
};

struct Store {
  Node localMachine;
  Node classesRoot;

  Node& RootNode(Root root) { return root == Root::kLocalMachine ? localMachine : classesRoot; }
  const Node& RootNode(Root root) const {
    return root == Root::kLocalMachine ? localMachine : classesRoot;
  }
  // The node at `path` below `root`, or null.
  const Node* Find(Root root, const std::vector<std::string>& path) const;
  Node* Find(Root root, const std::vector<std::string>& path);
};

// Parses the text of a registry file; `file` names it in error messages.
Status ParseStore(std::string_view text, const std::string& file, Store* store);
// The text form: version line, then one section per key, roots first.
std::string FormatStore(const Store& store);

// Reads `file`; a missing file gives an empty store.
Status LoadStore(const std::string& file, std::shared_ptr<Store>* store);

// Under the exclusive lock of "<file>.lock": reads the file, applies `change`,
// and when it succeeds writes the result through a temporary file renamed into
// place. *result receives the store as written. A `file` that is a symbolic
// link stands for the file it leads to: that one is locked, read and
// replaced, and the link stays. A failure is also kept for LastFailedChange.
Status UpdateStore(const std::string& file, const std::function<Status(Store&)>& change,
                   std::shared_ptr<Store>* result);

}  // namespace registry
