// RegistryKey: a hierarchical registry of keys and typed values kept in one text file.
//
// The store has two roots, HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT. Below them a
// key path is a list of names joined by '\', e.g. "Software\Vendor\Product".
// Key and value names compare without regard to ASCII letter case and keep the
// case they were created with. A value is a string or a 32-bit number; the empty
// value name addresses the key's default (unnamed) value.
//
// The file is UTF-8 text: a version line, then one section per key:
//
//     Registry File Version 1
//
//     [HKEY_LOCAL_MACHINE\Software\Vendor\Product]
//     @="default value"
//     "Path"="/opt/product/lib/plugin.so"
//     "Count"=dword:0000002a
//
// Inside quotes, '\\' stands for a backslash and '\"' for a quote. A key without
// values keeps its section. Keys are written in case-insensitive order.
//
// Every Open and Create reads the file afresh; a key then answers reads from
// what it read. Every change takes an exclusive flock on "<file>.lock", re-reads
// the file, applies the change, writes a temporary file and renames it into
// place, so that concurrent writers (threads or processes) all keep their
// changes and a reader never sees a half-written file. Where the file is named
// by a symbolic link, <file> is the file the link leads to: it is locked and
// replaced there, and the link stays. A missing file holds no
// keys. A malformed file fails every operation with kBadFile and a message that
// names the file and line, also written to standard error (once per process),
// since many readers take a failed read for a missing key; it is never
// overwritten. The file must be a regular file of at most kMaxFileBytes: anything
// else named as the registry (a directory, /dev/zero, a FIFO) fails every
// operation with kNotRegularFile or kFileTooLarge before a byte of it is read,
// told on standard error the same way (CheckFile). So is a file that exists
// but cannot be opened or read (kIoError with the reason, "Permission
// denied" say): it is never taken for an empty one.
//
// Where the file is: the path given to SetFileOverride, else the value of the
// environment variable named by EnvironmentVariable() (set by the build), else
// DefaultFile() (set by the build, under the installation's sysconfdir).
//
// One RegistryKey object serves one thread at a time; separate objects, even
// for the same key, may be used from separate threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/Status.h"

namespace registry {

enum class Root { kLocalMachine, kClassesRoot };
enum class Access { kRead, kWrite };

// The root's name as written in the file: "HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT".
const char* RootName(Root root);

// Makes every later Open and Create use `path`; an empty path removes the override.
void SetFileOverride(const std::string& path);
// The file the next Open or Create will use.
std::string RegistryFile();
// The name of the environment variable consulted when there is no override.
const char* EnvironmentVariable();
// The file used when there is neither an override nor the environment variable.
const char* DefaultFile();

// The most a registry file may hold. The registries that programs and plug-ins
// write hold a few kilobytes; a larger file is no registry (a log or a disk image
// named by mistake) and is refused unread rather than read into memory whole.
inline constexpr uint64_t kMaxFileBytes = uint64_t{64} << 20;

// Whether `file` can be read as a registry file, judged without reading it: Ok
// for a regular file of at most kMaxFileBytes and for a missing file (it holds no
// keys); kNotRegularFile for anything else, kFileTooLarge, kIoError when it
// cannot be opened. It never waits: a FIFO is opened without waiting for a
// writer. Every Open, Create and change makes the same check before it reads;
// a program calls it to refuse a wrong setting before it starts its work.
Status CheckFile(const std::string& file);

// The last change (Create of a new key, Set, Delete) made on the calling
// thread that failed, Ok when none has since ClearLastFailedChange. A
// caller that learns of a failure only by a code (a plug-in's
// DllRegisterServer, which answers an HRESULT) reads the reason here.
Status LastFailedChange();
void ClearLastFailedChange();

struct Store;  // the parsed file, shared by the keys opened from one reading

class RegistryKey {
 public:
  RegistryKey();  // a closed key: reads answer nothing, changes fail
  ~RegistryKey();
  RegistryKey(const RegistryKey&);
  RegistryKey& operator=(const RegistryKey&);
  RegistryKey(RegistryKey&&) noexcept;
  RegistryKey& operator=(RegistryKey&&) noexcept;

  // Opens an existing key; an empty path opens the root itself. On failure
  // *key is left closed: kNotFound when the key does not exist.
  static Status Open(Root root, std::string_view path, Access access, RegistryKey* key);
  // Opens a key below this one.
  Status Open(std::string_view subPath, Access access, RegistryKey* key) const;

  // Opens a key for writing, first creating it and any missing parent.
  static Status Create(Root root, std::string_view path, RegistryKey* key);
  Status Create(std::string_view subPath, RegistryKey* key) const;

  bool IsOpen() const { return store_ != nullptr; }
  // The full name, e.g. "HKEY_LOCAL_MACHINE\Software\Vendor".
  std::string FullName() const;

  // The names of the direct subkeys, in case-insensitive order.
  std::vector<std::string> SubKeys() const;
  // The value `name` ("" for the default value) when it exists and has that type.
  std::optional<std::string> GetString(std::string_view name) const;
  std::optional<uint32_t> GetNumber(std::string_view name) const;

  // Changes need a key opened with Access::kWrite (or made by Create). Setting
  // a value keeps its place and replaces its type; a new value goes last.
  Status SetString(std::string_view name, std::string_view text);
  Status SetNumber(std::string_view name, uint32_t number);
  // kNotFound when there is no such value.
  Status DeleteValue(std::string_view name);
  // Deletes the direct subkey `name`, which must have no subkeys (kHasSubkeys).
  Status DeleteKey(std::string_view name);
  // Deletes the key at `subPath` below this one with everything below it.
  Status DeleteTree(std::string_view subPath);

 private:
  template <class Change>
  Status Update(const Change& change);

  std::shared_ptr<const Store> store_;
  std::string file_;
  Root root_ = Root::kLocalMachine;
  std::vector<std::string> path_;  // names below the root, in their stored case
  Access access_ = Access::kRead;
};

}  // namespace registry
