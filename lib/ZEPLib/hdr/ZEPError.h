// Status builders: statuses made from a severity, a value, the raising
// source position and a message text.
//
// Per severity (ZEPWarning, ZEPError, ZEPFatal) five builders:
//   X(code, ...)                     catalogue text of code, no position
//   X(file, line, code, ...)         catalogue text of code
//   XStr(file, line, fmt, ...)       value -1 (the text form shows no value)
//   XStr(file, line, code, fmt, ...)
//   XStr(code, fmt, ...)             no position
// The code forms take the text of the library catalogue formatted with the
// arguments, which must match the text's conversions (ZEPMessageNumbers.h).
// A format without '%' is taken as it is and its arguments are not read.
#ifndef ZEPLIB_ZEPERROR_H
#define ZEPLIB_ZEPERROR_H

#include <cstdarg>

#include <string>

#include "ZEPMessageNumbers.h"
#include "ZEPStatus.h"

// A new status body with these fields; a null file or message is stored as
// the empty text. Never the empty status, (Ok, 0) included.
ZEPStatus ZEPErrorCondition(ZEP::StatusType prmType, int prmErrorNum, const char* prmFile,
                            unsigned prmLine, const char* prmErrMsg);
// As above, the message formatted with prmArgs (at most 4095 characters)
// when it contains a '%'; otherwise taken as it is and prmArgs not read.
ZEPStatus ZEPErrorCondition(ZEP::StatusType prmType, int prmErrorNum, const char* prmFile,
                            unsigned prmLine, const char* prmErrMsg, va_list prmArgs);

// The text of message prmCode of the library catalogue formatted with
// prmArgs. Without an open catalogue (before the library is loaded, after it
// is unloaded) it is the catalogue's "invalid" answer.
std::string ZEPLibraryMessage(int prmCode, va_list prmArgs);

// The calling thread's last system error (errno, read first) as Fatal ZEPMsg::SystemError (3091)
// with the contexts "Value" (the code as "%08x") and "Message" (its system
// text); the empty status when it is 0.
ZEPStatus ZEPGetLastError(const char* prmFile, unsigned prmLine);

#define ZEPLIB_CODE_BUILDERS(Name, Severity)                                                   \
  inline ZEPStatus Name(int prmCode, ...) {                                                    \
    va_list args;                                                                              \
    va_start(args, prmCode);                                                                   \
    const std::string text = ZEPLibraryMessage(prmCode, args);                                 \
    va_end(args);                                                                              \
    return ZEPErrorCondition(Severity, prmCode, nullptr, 0, text.c_str());                     \
  }                                                                                            \
  inline ZEPStatus Name(const char* prmFile, unsigned prmLine, int prmCode, ...) {             \
    va_list args;                                                                              \
    va_start(args, prmCode);                                                                   \
    const std::string text = ZEPLibraryMessage(prmCode, args);                                 \
    va_end(args);                                                                              \
    return ZEPErrorCondition(Severity, prmCode, prmFile, prmLine, text.c_str());               \
  }

ZEPLIB_CODE_BUILDERS(ZEPWarning, ZEP::Warning)
ZEPLIB_CODE_BUILDERS(ZEPError, ZEP::Error)
ZEPLIB_CODE_BUILDERS(ZEPFatal, ZEP::Fatal)

#undef ZEPLIB_CODE_BUILDERS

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
