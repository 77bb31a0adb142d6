// ErrorDescription: the description of the calling thread's error info, as a
// test reads why a call failed ("" when no error info is set).
#pragma once

#include <string>

#include "comrt/com.h"

namespace comrt_testing {

inline std::string ErrorDescription() {
  com::Ptr<IErrorInfo> info;
  if (GetErrorInfo(0, info.GetAddressOf()) != S_OK) return "";
  com::Bstr text;
  info->GetDescription(text.GetAddress());
  return text.str();
}

}  // namespace comrt_testing
