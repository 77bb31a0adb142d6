// Classes served by a program started for them (local activation).
#include "comrt/registry_classes.h"

namespace com::detail {

HRESULT GetLocalServerClassObject(REFCLSID, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return REGDB_E_CLASSNOTREG;
}

}  // namespace com::detail
