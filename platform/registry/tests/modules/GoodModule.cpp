// A plug-in module for the tests: its exports write and delete a registry key
// that records the module's own file.
#include <cstdint>
#include <string>

#include "registry/Module.h"
#include "registry/RegistryKey.h"

namespace {
constexpr int32_t kFail = static_cast<int32_t>(0x80004005);
constexpr const char* kParent = "Software\\RegistryTest\\Modules";
}  // namespace

extern "C" int32_t DllRegisterServer() {
  std::string error;
  std::string self =
      module_loader::ModulePath(reinterpret_cast<const void*>(&DllRegisterServer), &error);
  if (self.empty()) return kFail;
  registry::RegistryKey key;
  if (!registry::RegistryKey::Create(registry::Root::kLocalMachine,
                                     std::string(kParent) + "\\Good", &key).Ok()) {
    return kFail;
  }
  return key.SetString("Path", self).Ok() ? 0 : kFail;
}

extern "C" int32_t DllUnregisterServer() {
  registry::RegistryKey parent;
  if (!registry::RegistryKey::Open(registry::Root::kLocalMachine, kParent,
                                   registry::Access::kWrite, &parent).Ok()) {
    return kFail;
  }
  return parent.DeleteTree("Good").Ok() ? 0 : kFail;
}

extern "C" int32_t TestModuleAnswer() { return 42; }
