// A plug-in for the adapter tests. Built several times with a different
// PLUGIN_KIND, each a module of its own:
//   1 good: DllNewAdapter makes the adapter "Fake"; the register exports
//     write and delete its installation record;
//   2 no DllNewAdapter at all;
//   3 DllNewAdapter returns null;
//   4 the adapter registers under "Other", whatever key it was installed under.
#include <cstdint>
#include <string>

#include "ZEPAdapter.h"
#include "registry/Module.h"

namespace {

constexpr int32_t kFail = static_cast<int32_t>(0x80004005);

class FakeAdapter : public ZEPAdapter {
 public:
  explicit FakeAdapter(const std::string& prmName) : ZEPAdapter(prmName) {}
  bool vIsReadable() const override { return true; }
};

const char* AdapterName() { return PLUGIN_KIND == 4 ? "Other" : "Fake"; }

}  // namespace

#if PLUGIN_KIND != 2
extern "C" ZEPAdapter* DllNewAdapter() {
  if (PLUGIN_KIND == 3) return nullptr;
  return new FakeAdapter(AdapterName());
}
#endif

extern "C" int32_t DllRegisterServer() {
  std::string error;
  const std::string self = module_loader::ModulePath(reinterpret_cast<const void*>(&DllRegisterServer), &error);
  if (self.empty()) return kFail;
  return ZEPAdapter::gRegister(AdapterName(), self.c_str()) ? 0 : kFail;
}

extern "C" int32_t DllUnregisterServer() { return ZEPAdapter::gUnRegister(AdapterName()) ? 0 : kFail; }
