// QueryInterfaceOf: the QueryInterface of a test object, from the list of the
// interfaces it implements (each with its static iid). IUnknown is answered
// by the first; a reference is added to what is handed out.
//
//   HRESULT QueryInterface(REFIID riid, void** ppv) override {
//     return comrt_testing::QueryInterfaceOf<ITestServer, ISupportErrorInfo>(this, riid, ppv);
//   }
#pragma once

#include "comrt/com.h"

namespace comrt_testing {

template <class First, class... Rest, class Object>
HRESULT QueryInterfaceOf(Object* self, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == First::iid) {
    *ppv = static_cast<First*>(self);
  } else {
    // The first of the others whose iid is riid.
    (void)((riid == Rest::iid ? (*ppv = static_cast<Rest*>(self), true) : false) || ...);
  }
  if (!*ppv) return E_NOINTERFACE;
  static_cast<First*>(self)->AddRef();
  return S_OK;
}

}  // namespace comrt_testing
