// Status builders: statuses made from a severity, a value, the raising
// source position and a message text.
//
// MINIMAL FORM: ZEPErrorCondition and the printf-style "Str" builders, which
// need no message catalogue, are complete. The builders that take a message
// number and fetch its text from the library catalogue (ZEPWarning,
// ZEPError, ZEPFatal), ZEPGetLastError and the message numbers come with
// the catalogues.
#ifndef ZEPLIB_ZEPERROR_H
#define ZEPLIB_ZEPERROR_H

#include <cstdarg>

#include "ZEPStatus.h"

// A new status body with these fields; a null file or message is stored as
// the empty text. Never the empty status, (Ok, 0) included.
ZEPStatus ZEPErrorCondition(ZEP::StatusType prmType, int prmErrorNum, const char* prmFile,
                            unsigned prmLine, const char* prmErrMsg);
// As above, the message formatted with prmArgs (at most 4095 characters)
// when it contains a '%'; otherwise taken as it is and prmArgs not read.
ZEPStatus ZEPErrorCondition(ZEP::StatusType prmType, int prmErrorNum, const char* prmFile,
                            unsigned prmLine, const char* prmErrMsg, va_list prmArgs);

#define ZEPLIB_STR_BUILDERS(Name, Severity)                                                    \
  /* Value -1, so that the text form shows no value. */                                        \
  inline ZEPStatus Name##Str(const char* prmFile, unsigned prmLine, const char* prmFmt, ...)   \
      __attribute__((format(printf, 3, 4)));                                                   \
  inline ZEPStatus Name##Str(const char* prmFile, unsigned prmLine, const char* prmFmt, ...) { \
    va_list args;                                                                              \
    va_start(args, prmFmt);                                                                    \
    ZEPStatus s = ZEPErrorCondition(Severity, -1, prmFile, prmLine, prmFmt, args);             \
    va_end(args);                                                                              \
    return s;                                                                                  \
  }                                                                                            \
  inline ZEPStatus Name##Str(const char* prmFile, unsigned prmLine, int prmCode,               \
                             const char* prmFmt, ...) __attribute__((format(printf, 4, 5)));   \
  inline ZEPStatus Name##Str(const char* prmFile, unsigned prmLine, int prmCode,               \
                             const char* prmFmt, ...) {                                        \
    va_list args;                                                                              \
    va_start(args, prmFmt);                                                                    \
    ZEPStatus s = ZEPErrorCondition(Severity, prmCode, prmFile, prmLine, prmFmt, args);        \
    va_end(args);                                                                              \
    return s;                                                                                  \
  }                                                                                            \
  inline ZEPStatus Name##Str(int prmCode, const char* prmFmt, ...)                             \
      __attribute__((format(printf, 2, 3)));                                                   \
  inline ZEPStatus Name##Str(int prmCode, const char* prmFmt, ...) {                           \
    va_list args;                                                                              \
    va_start(args, prmFmt);                                                                    \
    ZEPStatus s = ZEPErrorCondition(Severity, prmCode, nullptr, 0, prmFmt, args);              \
    va_end(args);                                                                              \
    return s;                                                                                  \
  }

ZEPLIB_STR_BUILDERS(ZEPWarning, ZEP::Warning)
ZEPLIB_STR_BUILDERS(ZEPError, ZEP::Error)
ZEPLIB_STR_BUILDERS(ZEPFatal, ZEP::Fatal)

#undef ZEPLIB_STR_BUILDERS

#endif  // ZEPLIB_ZEPERROR_H
