// Text form of GUIDs: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include "comrt/guid.h"

#include <cstdio>

#include "comrt/hresult.h"

namespace com {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads n hex digits from s into *v; false on any other character.
bool ReadHex(std::string_view s, size_t pos, size_t n, uint64_t* v) {
  *v = 0;
  for (size_t i = 0; i < n; ++i) {
    int h = HexValue(s[pos + i]);
    if (h < 0) return false;
    *v = (*v << 4) | static_cast<uint64_t>(h);
  }
  return true;
}

}  // namespace

std::string GuidToString(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return buf;
}

bool GuidFromString(std::string_view s, GUID* out) {
  if (s.size() == 38) {
    if (s.front() != '{' || s.back() != '}') return false;
    s = s.substr(1, 36);
  }
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  GUID g;
  uint64_t v;
  if (!ReadHex(s, 0, 8, &v)) return false;
  g.Data1 = static_cast<uint32_t>(v);
  if (!ReadHex(s, 9, 4, &v)) return false;
  g.Data2 = static_cast<uint16_t>(v);
  if (!ReadHex(s, 14, 4, &v)) return false;
  g.Data3 = static_cast<uint16_t>(v);
  const size_t bytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(s, bytePos[i], 2, &v)) return false;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  *out = g;
  return true;
}

}  // namespace com

int StringFromGUID2(REFGUID rguid, LPOLESTR psz, int cchMax) {
  if (!psz || cchMax < 39) return 0;
  std::string s = com::GuidToString(rguid);
  std::memcpy(psz, s.c_str(), 39);
  return 39;
}

HRESULT CLSIDFromString(LPCOLESTR psz, CLSID* pclsid) {
  if (!pclsid) return E_POINTER;
  if (!psz) {
    *pclsid = CLSID_NULL;
    return S_OK;
  }
  std::string_view s(psz);
  // Only the braced form is a CLSID string.
  if (s.size() != 38 || !com::GuidFromString(s, pclsid)) return CO_E_CLASSSTRING;
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR psz, IID* piid) {
  HRESULT hr = CLSIDFromString(psz, piid);
  return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}
