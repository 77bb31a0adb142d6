// ZEPErrorCondition: the one place where raised statuses are made.
#include "ZEPError.h"

#include <cstdio>
#include <cstring>

#include "ZEPStatusInternal.h"

ZEPStatus ZEPErrorCondition(ZEP::StatusType prmType, int prmErrorNum, const char* prmFile,
                            unsigned prmLine, const char* prmErrMsg) {
  return ZEPStatus(new ErrorStatus(prmType, prmErrorNum, prmFile, prmLine, prmErrMsg));
}

ZEPStatus ZEPErrorCondition(ZEP::StatusType prmType, int prmErrorNum, const char* prmFile,
                            unsigned prmLine, const char* prmErrMsg, va_list prmArgs) {
  if (prmErrMsg == nullptr || std::strchr(prmErrMsg, '%') == nullptr)
    return ZEPErrorCondition(prmType, prmErrorNum, prmFile, prmLine, prmErrMsg);
  // vsnprintf cuts a longer message rather than overflowing.
  char buffer[4096];
  std::vsnprintf(buffer, sizeof buffer, prmErrMsg, prmArgs);
  return ZEPErrorCondition(prmType, prmErrorNum, prmFile, prmLine, buffer);
}
