// An in-process server for the bundle tests: it serves every class, and its
// objects tell which class they are and which bundle registered it.
#include <string>

#include "comrt/classtable.h"
#include "comrt/dispobject.h"
#include "erpsim/bundle.h"
#include "registry/RegistryKey.h"

namespace {

class Echo final : public com::DispatchObject {
 public:
  explicit Echo(const CLSID& clsid) : DispatchObject("Echo") {
    const std::string key = "CLSID\\" + com::GuidToString(clsid);
    AddMethod("clsid", 1, VT_BSTR, {}, [key](com::DispCall& c) {
      c.result = key.substr(6);
      return S_OK;
    });
    AddMethod("bundle", 2, VT_BSTR, {}, [key](com::DispCall& c) {
      registry::RegistryKey k;
      if (!registry::RegistryKey::Open(registry::Root::kClassesRoot, key, registry::Access::kRead, &k).Ok())
        return E_FAIL;
      c.result = k.GetString(erpsim::kBundleValue).value_or("");
      return S_OK;
    });
  }
};

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  const CLSID served = clsid;
  IClassFactory* factory = com::MakeClassFactory([served](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new Echo(served);
    HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
  });
  HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}
