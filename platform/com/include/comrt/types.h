// comrt/types.h: the basic scalar types of the COM-like runtime.
//
// Names follow the platform the runtime stands in for so that code written
// against it reads as it would there.  Types that other Linux headers (the
// ODBC headers in particular) also define are declared here with exactly the
// same underlying type so that both can be included in one unit; BYTE, WORD,
// DWORD, CHAR and BOOL are deliberately left out for that reason.
#pragma once

#include <cstdint>

typedef int32_t LONG;             // 32 bits, as on the original platform
typedef unsigned long ULONG;      // same as unixODBC's ULONG (a count)
typedef short SHORT;
typedef unsigned short USHORT;
typedef int INT;
typedef unsigned int UINT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef float FLOAT;
typedef double DOUBLE;

typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef uint32_t LCID;
typedef int32_t DISPID;
typedef DISPID MEMBERID;
typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
typedef double DATE;

// Text is UTF-8 throughout; an OLECHAR is one byte of it.
typedef char OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

// A BSTR is a length-prefixed, NUL-terminated UTF-8 string allocated by
// SysAllocString and friends.  A null BSTR reads as the empty string.
typedef OLECHAR* BSTR;

// Currency: a 64-bit integer scaled by 10 000.
struct CY {
  int64_t int64;
};

// A 96-bit unsigned integer with a decimal scale (0..28) and a sign byte.
struct DECIMAL {
  uint16_t wReserved;
  uint8_t scale;
  uint8_t sign;  // 0 or DECIMAL_NEG
  uint32_t Hi32;
  uint64_t Lo64;
};
inline constexpr uint8_t DECIMAL_NEG = 0x80;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_INVARIANT = 0x007F;
