// ErrorDescription: the description of the calling thread's error info, as a
// test reads why a call failed ("" when no error info is set).
#pragma once

#include <string>

#include "comrt/com.h"

namespace comrt_testing {

inline std::string ErrorDescription() { return com::TakeErrorDescription(); }

}  // namespace comrt_testing
