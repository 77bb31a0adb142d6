#include "registry/Module.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>

namespace module_loader {

namespace {

std::string LastLoaderError(const char* fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? text : fallback;
}

// The absolute file name with every symbolic link resolved, or "" with the reason.
std::string Resolve(const char* path, std::string* error) {
  char resolved[PATH_MAX];
  if (::realpath(path, resolved) == nullptr) {
    if (error != nullptr) *error = std::string("cannot resolve ") + path + ": " + std::strerror(errno);
    return "";
  }
  return resolved;
}

}  // namespace

void* LoadModule(const std::string& path, std::string* error) {
  ::dlerror();
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr && error != nullptr) {
    *error = LastLoaderError((path + ": the loader gave no reason").c_str());
  }
  return module;
}

void* FindExport(void* module, const char* name, std::string* error) {
  if (module == nullptr) {
    if (error != nullptr) *error = std::string("no module to look up ") + name + " in";
    return nullptr;
  }
  ::dlerror();
  void* address = ::dlsym(module, name);
  if (address == nullptr && error != nullptr) {
    // dlsym also answers null, without an error, for an export whose value is null.
    *error = LastLoaderError((std::string("export ") + name + " is null").c_str());
  }
  return address;
}

std::string ModulePath(const void* address, std::string* error) {
  Dl_info info{};
  struct link_map* map = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    if (error != nullptr) *error = "no loaded module holds the given address";
    return "";
  }
  // The program itself has no file name of its own in the loader's list (the
  // one dladdr offers comes from its command line, relative to where it was
  // started), so it is taken from the kernel instead.
  if (map->l_name == nullptr || map->l_name[0] == '\0') return Resolve("/proc/self/exe", error);
  return Resolve(map->l_name, error);
}

}  // namespace module_loader
