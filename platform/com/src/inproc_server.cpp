// Classes served by an in-process module named in the registry.
#include "comrt/registry_classes.h"

namespace com::detail {

HRESULT GetInprocServerClassObject(REFCLSID, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return REGDB_E_CLASSNOTREG;
}

}  // namespace com::detail
