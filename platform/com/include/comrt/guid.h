// comrt/guid.h: 128-bit class and interface identifiers and their text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "comrt/types.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "a GUID is its 16 bytes");
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline constexpr bool operator==(const GUID& a, const GUID& b) {
  if (!std::is_constant_evaluated()) {
    // Two 8-byte comparisons (QueryInterface asks this at every call).
    uint64_t x[2], y[2];
    std::memcpy(x, &a, sizeof x);
    std::memcpy(y, &b, sizeof y);
    return x[0] == y[0] && x[1] == y[1];
  }
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool operator<(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
inline constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline constexpr bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (39 chars with the NUL) to
// psz; answers the number of chars written including the NUL, 0 if cchMax is
// too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR psz, int cchMax);
// Parses the braced text form; CO_E_CLASSSTRING when it is malformed.
HRESULT CLSIDFromString(LPCOLESTR psz, CLSID* pclsid);
HRESULT IIDFromString(LPCOLESTR psz, IID* piid);

namespace com {

// Upper-case braced text form of a GUID.
std::string GuidToString(const GUID& g);
// Parses "{...}" or the bare 36-char form (case-insensitive); false if the
// text is not a GUID.
bool GuidFromString(std::string_view text, GUID* out);

}  // namespace com

template <>
struct std::hash<GUID> {
  size_t operator()(const GUID& g) const noexcept {
    uint64_t a, b;
    std::memcpy(&a, &g, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
    return std::hash<uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};
