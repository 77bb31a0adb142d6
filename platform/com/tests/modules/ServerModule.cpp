// An in-process server module for the tests: its DllGetClassObject serves
// one class, whose objects answer answer() with 42.
#include "comrt/classtable.h"
#include "comrt/dispobject.h"

namespace {

// {3F1B8E52-6C0A-4D57-9E21-7A5C9B0D4E11}
constexpr CLSID kServedClsid = {0x3F1B8E52, 0x6C0A, 0x4D57, {0x9E, 0x21, 0x7A, 0x5C, 0x9B, 0x0D, 0x4E, 0x11}};

class Answerer final : public com::DispatchObject {
 public:
  Answerer() : DispatchObject("Answerer") {
    AddMethod("answer", 1, VT_I4, {}, [](com::DispCall& c) {
      c.result = int32_t{42};
      return S_OK;
    });
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                             void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != kServedClsid) return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* factory = com::MakeClassFactory([](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new Answerer;
    HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
  });
  HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}
