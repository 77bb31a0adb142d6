// Runtime-internal links between the source files of comrt.
#pragma once

#include "comrt/types.h"
#include "comrt/unknown.h"

namespace com::internal {

// The class object of the standard Global Interface Table (no reference
// counting: it lives as long as the process).
IClassFactory* GitClassObject();

}  // namespace com::internal

namespace com::internal {

// True for the VARIANT types this runtime knows: the base types, and BYREF
// and ARRAY forms of those that may be contained.
bool IsValidVarType(VARTYPE vt);

}  // namespace com::internal
