#include "registry/RegistryKey.h"

#include <cstdlib>
#include <mutex>

#include "RegistryStore.h"

#ifndef REGISTRY_ENVIRONMENT_VARIABLE
#error "the build must define REGISTRY_ENVIRONMENT_VARIABLE"
#endif
#ifndef REGISTRY_DEFAULT_FILE
#error "the build must define REGISTRY_DEFAULT_FILE"
#endif

namespace registry {

namespace {

std::mutex gOverrideMutex;
std::string gOverride;

std::string JoinName(Root root, const std::vector<std::string>& path) {
  std::string name = RootName(root);
  for (const std::string& part : path) name += "\\" + part;
  return name;
}

Status InvalidName(const std::string& what) { return Status(StatusCode::kInvalidName, what); }

bool HoldsLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

// Splits "a\b\c" into its names; an empty path is the root itself.
Status SplitPath(std::string_view path, std::vector<std::string>* parts) {
  if (path.empty()) return Status();
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('\\', start);
    std::string_view name = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (name.empty()) {
      return InvalidName("empty key name in registry path \"" + std::string(path) + "\"");
    }
    if (HoldsLineBreakOrNul(name)) {
      return InvalidName("line break or NUL in registry key name \"" + std::string(name) + "\"");
    }
    parts->emplace_back(name);
    if (slash == std::string_view::npos) return Status();
    start = slash + 1;
  }
}

Status CheckValueName(std::string_view name) {
  if (HoldsLineBreakOrNul(name)) {
    return InvalidName("line break or NUL in registry value name \"" + std::string(name) + "\"");
  }
  return Status();
}

// Replaces each name of `path` by the case the store keeps it in.
void TakeStoredCase(const Store& store, Root root, std::vector<std::string>* path) {
  const Node* node = &store.RootNode(root);
  for (std::string& name : *path) {
    name = node->StoredName(name);
    node = node->FindSubkey(name);
  }
}

}  // namespace

const char* RootName(Root root) {
  return root == Root::kLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CLASSES_ROOT";
}

void SetFileOverride(const std::string& path) {
  std::lock_guard<std::mutex> hold(gOverrideMutex);
  gOverride = path;
}

std::string RegistryFile() {
  {
    std::lock_guard<std::mutex> hold(gOverrideMutex);
    if (!gOverride.empty()) return gOverride;
  }
  const char* fromEnvironment = std::getenv(EnvironmentVariable());
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return DefaultFile();
}

const char* EnvironmentVariable() { return REGISTRY_ENVIRONMENT_VARIABLE; }
const char* DefaultFile() { return REGISTRY_DEFAULT_FILE; }

RegistryKey::RegistryKey() = default;
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(const RegistryKey&) = default;
RegistryKey& RegistryKey::operator=(const RegistryKey&) = default;
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;

// Both Open forms end here, with the file the key is read from already chosen:
// a key opened below another stays in its parent's file.
static Status OpenIn(const std::string& file, Root root, const std::vector<std::string>& path,
                     std::shared_ptr<const Store>* store) {
  std::shared_ptr<Store> loaded;
  Status status = LoadStore(file, &loaded);
  if (!status.Ok()) return status;
  if (loaded->Find(root, path) == nullptr) {
    return Status(StatusCode::kNotFound,
                  "registry key " + JoinName(root, path) + " not found in " + file);
  }
  *store = std::move(loaded);
  return Status();
}

static Status CreateIn(const std::string& file, Root root, const std::vector<std::string>& path,
                       std::shared_ptr<const Store>* store) {
  // An existing key is opened without rewriting the file.
  std::shared_ptr<Store> loaded;
  Status status = LoadStore(file, &loaded);
  if (!status.Ok()) return status;
  if (loaded->Find(root, path) != nullptr) {
    *store = std::move(loaded);
    return Status();
  }
  std::shared_ptr<Store> written;
  status = UpdateStore(
      file,
      [&](Store& s) {
        Node* node = &s.RootNode(root);
        for (const std::string& name : path) {
          auto it = node->subkeys.find(name);
          if (it == node->subkeys.end()) it = node->subkeys.emplace(name, std::make_unique<Node>()).first;
          node = it->second.get();
        }
        return Status();
      },
      &written);
  if (status.Ok()) *store = std::move(written);
  return status;
}

Status RegistryKey::Open(Root root, std::string_view path, Access access, RegistryKey* key) {
  *key = RegistryKey();
  std::vector<std::string> parts;
  Status status = SplitPath(path, &parts);
  if (!status.Ok()) return status;
  std::string file = RegistryFile();
  std::shared_ptr<const Store> store;
  status = OpenIn(file, root, parts, &store);
  if (!status.Ok()) return status;
  TakeStoredCase(*store, root, &parts);
  key->store_ = std::move(store);
  key->file_ = std::move(file);
  key->root_ = root;
  key->path_ = std::move(parts);
  key->access_ = access;
  return Status();
}

Status RegistryKey::Open(std::string_view subPath, Access access, RegistryKey* key) const {
  if (!IsOpen()) {
    *key = RegistryKey();
    return Status(StatusCode::kNotFound, "registry key is not open");
  }
  std::vector<std::string> parts = path_;
  Status status = SplitPath(subPath, &parts);
  if (!status.Ok()) {
    *key = RegistryKey();
    return status;
  }
  RegistryKey opened;
  status = OpenIn(file_, root_, parts, &opened.store_);
  if (status.Ok()) {
    TakeStoredCase(*opened.store_, root_, &parts);
    opened.file_ = file_;
    opened.root_ = root_;
    opened.path_ = std::move(parts);
    opened.access_ = access;
  }
  *key = std::move(opened);
  return status;
}

Status RegistryKey::Create(Root root, std::string_view path, RegistryKey* key) {
  *key = RegistryKey();
  std::vector<std::string> parts;
  Status status = SplitPath(path, &parts);
  if (!status.Ok()) return status;
  std::string file = RegistryFile();
  std::shared_ptr<const Store> store;
  status = CreateIn(file, root, parts, &store);
  if (!status.Ok()) return status;
  TakeStoredCase(*store, root, &parts);
  key->store_ = std::move(store);
  key->file_ = std::move(file);
  key->root_ = root;
  key->path_ = std::move(parts);
  key->access_ = Access::kWrite;
  return Status();
}

Status RegistryKey::Create(std::string_view subPath, RegistryKey* key) const {
  if (!IsOpen()) {
    *key = RegistryKey();
    return Status(StatusCode::kNotFound, "registry key is not open");
  }
  std::vector<std::string> parts = path_;
  Status status = SplitPath(subPath, &parts);
  if (!status.Ok()) {
    *key = RegistryKey();
    return status;
  }
  RegistryKey created;
  status = CreateIn(file_, root_, parts, &created.store_);
  if (status.Ok()) {
    TakeStoredCase(*created.store_, root_, &parts);
    created.file_ = file_;
    created.root_ = root_;
    created.path_ = std::move(parts);
    created.access_ = Access::kWrite;
  }
  *key = std::move(created);
  return status;
}

std::string RegistryKey::FullName() const { return JoinName(root_, path_); }

std::vector<std::string> RegistryKey::SubKeys() const {
  std::vector<std::string> names;
  const Node* node = store_ ? store_->Find(root_, path_) : nullptr;
  if (node != nullptr) {
    for (const auto& entry : node->subkeys) names.push_back(entry.first);
  }
  return names;
}

std::optional<std::string> RegistryKey::GetString(std::string_view name) const {
  const Node* node = store_ ? store_->Find(root_, path_) : nullptr;
  const Value* value = node ? node->FindValue(name) : nullptr;
  if (value == nullptr || value->type != ValueType::kString) return std::nullopt;
  return value->text;
}

std::optional<uint32_t> RegistryKey::GetNumber(std::string_view name) const {
  const Node* node = store_ ? store_->Find(root_, path_) : nullptr;
  const Value* value = node ? node->FindValue(name) : nullptr;
  if (value == nullptr || value->type != ValueType::kNumber) return std::nullopt;
  return value->number;
}

// Applies `change` to this key's node in a fresh reading of the file, under the
// file's lock, and keeps the store as written for later reads.
template <class Change>
Status RegistryKey::Update(const Change& change) {
  if (!IsOpen()) return Status(StatusCode::kNotFound, "registry key is not open");
  if (access_ != Access::kWrite) {
    return Status(StatusCode::kReadOnly,
                  "registry key " + FullName() + " was opened for reading and cannot be changed");
  }
  std::shared_ptr<Store> written;
  Status status = UpdateStore(
      file_,
      [&](Store& store) {
        Node* node = store.Find(root_, path_);
        if (node == nullptr) {
          return Status(StatusCode::kNotFound,
                        "registry key " + FullName() + " was deleted from " + file_);
        }
        return change(*node);
      },
      &written);
  if (status.Ok()) store_ = std::move(written);
  return status;
}

static Status SetValue(Node& node, std::string_view name, ValueType type, std::string_view text,
                       uint32_t number) {
  Value* value = node.FindValue(name);
  if (value == nullptr) {
    node.values.push_back(Value{std::string(name), type, {}, 0});
    value = &node.values.back();
  }
  value->type = type;
  value->text = text;
  value->number = number;
  return Status();
}

Status RegistryKey::SetString(std::string_view name, std::string_view text) {
  Status status = CheckValueName(name);
  if (!status.Ok()) return status;
  if (HoldsLineBreakOrNul(text)) {
    return InvalidName("line break or NUL in the text of registry value \"" + std::string(name) +
                       "\" of " + FullName());
  }
  return Update([&](Node& node) { return SetValue(node, name, ValueType::kString, text, 0); });
}

Status RegistryKey::SetNumber(std::string_view name, uint32_t number) {
  Status status = CheckValueName(name);
  if (!status.Ok()) return status;
  return Update([&](Node& node) { return SetValue(node, name, ValueType::kNumber, {}, number); });
}

Status RegistryKey::DeleteValue(std::string_view name) {
  return Update([&](Node& node) {
    for (auto it = node.values.begin(); it != node.values.end(); ++it) {
      if (SameName(it->name, name)) {
        node.values.erase(it);
        return Status();
      }
    }
    return Status(StatusCode::kNotFound, "registry value \"" + std::string(name) + "\" not found in " +
                                             FullName());
  });
}

Status RegistryKey::DeleteKey(std::string_view name) {
  if (name.empty() || name.find('\\') != std::string_view::npos) {
    return InvalidName("DeleteKey needs the name of one direct subkey, not \"" + std::string(name) + "\"");
  }
  return Update([&](Node& node) {
    auto it = node.subkeys.find(name);
    if (it == node.subkeys.end()) {
      return Status(StatusCode::kNotFound,
                    "registry key " + FullName() + "\\" + std::string(name) + " not found");
    }
    if (!it->second->subkeys.empty()) {
      return Status(StatusCode::kHasSubkeys, "registry key " + FullName() + "\\" + it->first +
                                                 " has subkeys; delete them first or delete the tree");
    }
    node.subkeys.erase(it);
    return Status();
  });
}

Status RegistryKey::DeleteTree(std::string_view subPath) {
  std::vector<std::string> parts;
  Status status = SplitPath(subPath, &parts);
  if (!status.Ok()) return status;
  if (parts.empty()) return InvalidName("DeleteTree needs the path of a subkey");
  return Update([&](Node& node) {
    Node* parent = &node;
    for (size_t i = 0; i + 1 < parts.size() && parent != nullptr; ++i) {
      parent = parent->FindSubkey(parts[i]);
    }
    if (parent == nullptr || parent->subkeys.erase(parts.back()) == 0) {
      return Status(StatusCode::kNotFound,
                    "registry key " + FullName() + "\\" + std::string(subPath) + " not found");
    }
    return Status();
  });
}

}  // namespace registry
