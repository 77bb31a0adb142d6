// Runtime-internal links between the source files of comrt.
#pragma once

#include "comrt/types.h"
#include "comrt/guid.h"
#include "comrt/unknown.h"

namespace com::internal {

// The class object of the standard Global Interface Table (no reference
// counting: it lives as long as the process).
IClassFactory* GitClassObject();

// The class object registered in this process's table for clsid in the
// contexts asked (a single-use one leaves the table), never a resolver's:
// CLASS_E_CLASSNOTAVAILABLE when the table holds none.
HRESULT GetRegisteredClassObject(REFCLSID clsid, uint32_t clsctx, REFIID riid, void** ppv);

}  // namespace com::internal

namespace com::internal {

// True for the VARIANT types this runtime knows: the base types, and BYREF
// and ARRAY forms of those that may be contained.
bool IsValidVarType(VARTYPE vt);

}  // namespace com::internal
