// Runtime-internal links between the source files of comrt.
#pragma once

#include "comrt/unknown.h"

namespace com::internal {

// The class object of the standard Global Interface Table (no reference
// counting: it lives as long as the process).
IClassFactory* GitClassObject();

}  // namespace com::internal
