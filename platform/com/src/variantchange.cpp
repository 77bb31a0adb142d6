// VariantChangeType: conversion of a VARIANT from one type to another.
//
// Every numeric source is read into one of three forms: an exact integer,
// a double, or an exact decimal (digits times a power of ten, which also
// carries CY, DECIMAL and numbers parsed from text).  Each target then takes
// the value from that form with the platform's rules: integers round half
// to even, values outside the target's range give DISP_E_OVERFLOW, text is
// read and written in the C locale.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comrt/dispatch.h"
#include "comrt/oledate.h"
#include "comrt/safearray.h"
#include "comrt/variant.h"
#include "internal.h"

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

const u128 kDecMax = (static_cast<u128>(1) << 96) - 1;

// An exact decimal: (neg ? -1 : 1) * digits * 10^exp, digits without
// leading zeros ("0" for zero).
struct Exact {
  bool neg = false;
  std::string digits = "0";
  int exp = 0;
};

struct Num {
  enum Kind { Int, Real, Dec } kind = Int;
  i128 i = 0;
  double r = 0;
  Exact x;
};

std::string U128ToString(u128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

void Normalise(Exact* x) {
  size_t nz = x->digits.find_first_not_of('0');
  x->digits = nz == std::string::npos ? "0" : x->digits.substr(nz);
  if (x->digits == "0") {
    x->neg = false;
    x->exp = 0;
  }
}

Exact ExactFromInt(i128 v) {
  Exact x;
  x.neg = v < 0;
  x.digits = U128ToString(v < 0 ? static_cast<u128>(-(v + 1)) + 1 : static_cast<u128>(v));
  Normalise(&x);
  return x;
}

// Drops the last k digits of d, rounding half to even.
std::string RoundDigits(const std::string& d, size_t k) {
  if (k == 0) return d;
  std::string prefix = k < d.size() ? d.substr(0, d.size() - k) : std::string();
  std::string dropped = k <= d.size() ? d.substr(d.size() - k) : std::string(k - d.size(), '0') + d;
  const char first = dropped[0];
  const bool restNonZero = dropped.find_first_not_of('0', 1) != std::string::npos;
  const bool odd = !prefix.empty() && ((prefix.back() - '0') & 1);
  const bool up = first > '5' || (first == '5' && (restNonZero || odd));
  if (prefix.empty()) prefix = "0";
  if (up) {
    int i = static_cast<int>(prefix.size()) - 1;
    while (i >= 0 && prefix[i] == '9') prefix[i--] = '0';
    if (i < 0)
      prefix.insert(prefix.begin(), '1');
    else
      ++prefix[i];
  }
  return prefix;
}

// The value times 10^scale10 rounded half to even to an integer; false when
// it does not fit in 120 bits.
bool ScaledInt(const Num& n, int scale10, i128* out) {
  switch (n.kind) {
    case Num::Int: {
      i128 v = n.i;
      for (int k = 0; k < scale10; ++k) v *= 10;
      *out = v;
      return true;
    }
    case Num::Real: {
      const double v = n.r * std::pow(10.0, scale10);
      if (!std::isfinite(v) || std::fabs(v) >= 1e36) return false;
      *out = static_cast<i128>(std::nearbyint(v));
      return true;
    }
    case Num::Dec: {
      const Exact& x = n.x;
      const long e = static_cast<long>(x.exp) + scale10;
      std::string digits;
      if (e >= 0) {
        if (x.digits == "0") {
          *out = 0;
          return true;
        }
        if (x.digits.size() + static_cast<size_t>(e) > 36) return false;
        digits = x.digits + std::string(static_cast<size_t>(e), '0');
      } else {
        digits = RoundDigits(x.digits, static_cast<size_t>(-e));
        if (digits.size() > 36) return false;
      }
      i128 v = 0;
      for (char c : digits) v = v * 10 + (c - '0');
      *out = x.neg ? -v : v;
      return true;
    }
  }
  return false;
}

double ToDouble(const Num& n, bool* overflow) {
  *overflow = false;
  switch (n.kind) {
    case Num::Int: return static_cast<double>(n.i);
    case Num::Real: return n.r;
    case Num::Dec: {
      const std::string text = (n.x.neg ? "-" : "") + n.x.digits + "e" + std::to_string(n.x.exp);
      errno = 0;
      const double d = std::strtod(text.c_str(), nullptr);
      if (errno == ERANGE && std::isinf(d)) *overflow = true;
      return d;
    }
  }
  return 0;
}

// Reads a number in the C locale: blanks, a sign or parentheses, digits
// with optional thousands separators, a decimal point, an exponent; or
// "&H" hex and "&O" octal integers.  false when the text is not a number.
bool ParseNumber(const char* s, size_t len, Exact* out) {
  size_t i = 0;
  auto blank = [&](size_t k) { return k < len && (s[k] == ' ' || s[k] == '\t' || s[k] == '\n' || s[k] == '\r'); };
  while (blank(i)) ++i;
  size_t end = len;
  while (end > i && blank(end - 1)) --end;
  if (i == end) return false;
  Exact x;
  if (s[i] == '(' && s[end - 1] == ')') {
    x.neg = true;
    ++i;
    --end;
  } else if (s[i] == '-' || s[i] == '+') {
    x.neg = s[i] == '-';
    ++i;
  }
  if (i + 1 < end && s[i] == '&' && (s[i + 1] == 'H' || s[i + 1] == 'h' || s[i + 1] == 'O' || s[i + 1] == 'o')) {
    const int base = (s[i + 1] == 'H' || s[i + 1] == 'h') ? 16 : 8;
    i += 2;
    if (i == end) return false;
    u128 v = 0;
    for (; i < end; ++i) {
      int dgt;
      const char c = s[i];
      if (c >= '0' && c <= '9') dgt = c - '0';
      else if (base == 16 && c >= 'a' && c <= 'f') dgt = c - 'a' + 10;
      else if (base == 16 && c >= 'A' && c <= 'F') dgt = c - 'A' + 10;
      else return false;
      if (dgt >= base) return false;
      v = v * static_cast<unsigned>(base) + static_cast<unsigned>(dgt);
      if (v > static_cast<u128>(UINT64_MAX)) return false;
    }
    x.digits = U128ToString(v);
    Normalise(&x);
    *out = x;
    return true;
  }
  std::string digits;
  bool any = false, point = false;
  int fracDigits = 0;
  for (; i < end; ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      any = true;
      if (point) ++fracDigits;
    } else if (c == ',' && !point && any && i + 1 < end && s[i + 1] >= '0' && s[i + 1] <= '9') {
      // thousands separator
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return false;
  long exp = -fracDigits;
  if (i < end && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < end && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    if (i == end || s[i] < '0' || s[i] > '9') return false;
    long e = 0;
    for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i)
      if (e < 100000) e = e * 10 + (s[i] - '0');
    exp += eneg ? -e : e;
  }
  if (i != end) return false;
  x.digits = digits;
  x.exp = static_cast<int>(exp);
  Normalise(&x);
  *out = x;
  return true;
}

std::string FormatExact(const Exact& x) {
  std::string d = x.digits;
  std::string s;
  if (x.exp >= 0) {
    s = d == "0" ? d : d + std::string(static_cast<size_t>(x.exp), '0');
  } else {
    const size_t frac = static_cast<size_t>(-x.exp);
    if (d.size() <= frac) d = std::string(frac - d.size() + 1, '0') + d;
    std::string whole = d.substr(0, d.size() - frac), f = d.substr(d.size() - frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    s = f.empty() ? whole : whole + "." + f;
  }
  return (x.neg && s != "0" ? "-" : "") + s;
}

std::string FormatReal(double d, int precision) {
  if (d == 0) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*G", precision, d);
  return buf;
}

Exact ExactFromNum(const Num& n) {
  switch (n.kind) {
    case Num::Int: return ExactFromInt(n.i);
    case Num::Real: {
      // Doubles carry 15 significant decimal digits into a decimal.
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.14e", n.r);
      Exact x;
      ParseNumber(buf, std::strlen(buf), &x);
      return x;
    }
    case Num::Dec: return n.x;
  }
  return {};
}

// An exact value as DECIMAL: at most 28 decimals (rounded half to even) and
// a 96-bit mantissa.
bool DecimalFromExact(Exact x, DECIMAL* out) {
  if (x.exp > 0) {
    if (x.digits.size() + static_cast<size_t>(x.exp) > 29) return false;
    x.digits += std::string(static_cast<size_t>(x.exp), '0');
    x.exp = 0;
  }
  size_t drop = x.exp < -28 ? static_cast<size_t>(-28 - x.exp) : 0;
  for (;;) {
    std::string d = RoundDigits(x.digits, drop);
    const int scale = -x.exp - static_cast<int>(drop);
    if (d.size() <= 29) {
      u128 v = 0;
      for (char c : d) v = v * 10 + static_cast<unsigned>(c - '0');
      if (v <= kDecMax) {
        *out = DECIMAL{};
        out->scale = static_cast<uint8_t>(scale);
        out->sign = (x.neg && v != 0) ? DECIMAL_NEG : 0;
        out->Hi32 = static_cast<uint32_t>(v >> 64);
        out->Lo64 = static_cast<uint64_t>(v);
        return true;
      }
    }
    if (scale == 0) return false;
    ++drop;
  }
}

Exact ExactFromDecimal(const DECIMAL& d) {
  Exact x;
  const u128 v = (static_cast<u128>(d.Hi32) << 64) | d.Lo64;
  x.digits = U128ToString(v);
  x.exp = -static_cast<int>(d.scale);
  x.neg = (d.sign & DECIMAL_NEG) != 0;
  Normalise(&x);
  return x;
}

bool IsNumericType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT:
    case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_DECIMAL:
    case VT_BOOL:
      return true;
    default:
      return false;
  }
}

// Reads a numeric VARIANT (EMPTY counts as 0, BOOL as -1 or 0).
Num NumFromVariant(const VARIANT& v) {
  Num n;
  switch (v.vt) {
    case VT_EMPTY: n.i = 0; break;
    case VT_I1: n.i = static_cast<signed char>(v.cVal); break;
    case VT_UI1: n.i = v.bVal; break;
    case VT_I2: n.i = v.iVal; break;
    case VT_BOOL: n.i = v.boolVal; break;
    case VT_UI2: n.i = v.uiVal; break;
    case VT_I4: n.i = v.lVal; break;
    case VT_INT: n.i = v.intVal; break;
    case VT_UI4: n.i = v.ulVal; break;
    case VT_UINT: n.i = v.uintVal; break;
    case VT_I8: n.i = v.llVal; break;
    case VT_UI8: n.i = v.ullVal; break;
    case VT_R4: n.kind = Num::Real; n.r = v.fltVal; break;
    case VT_R8: n.kind = Num::Real; n.r = v.dblVal; break;
    case VT_DATE: n.kind = Num::Real; n.r = v.date; break;
    case VT_CY:
      n.kind = Num::Dec;
      n.x = ExactFromInt(v.cyVal.int64);
      if (n.x.digits != "0") n.x.exp = -4;
      break;
    case VT_DECIMAL: n.kind = Num::Dec; n.x = ExactFromDecimal(v.decVal); break;
    default: break;
  }
  return n;
}

bool IsZero(const Num& n) {
  switch (n.kind) {
    case Num::Int: return n.i == 0;
    case Num::Real: return n.r == 0;
    case Num::Dec: return n.x.digits == "0";
  }
  return true;
}

struct IntRange {
  VARTYPE vt;
  i128 min, max;
};
const IntRange kIntRanges[] = {
    {VT_I1, -128, 127},
    {VT_UI1, 0, 255},
    {VT_I2, -32768, 32767},
    {VT_UI2, 0, 65535},
    {VT_I4, INT32_MIN, INT32_MAX},
    {VT_INT, INT32_MIN, INT32_MAX},
    {VT_UI4, 0, UINT32_MAX},
    {VT_UINT, 0, UINT32_MAX},
    {VT_I8, INT64_MIN, INT64_MAX},
    {VT_UI8, 0, static_cast<i128>(UINT64_MAX)},
};

void StoreInt(VARIANT* out, VARTYPE vt, i128 v) {
  out->vt = vt;
  switch (vt) {
    case VT_I1: out->cVal = static_cast<char>(v); break;
    case VT_UI1: out->bVal = static_cast<uint8_t>(v); break;
    case VT_I2: out->iVal = static_cast<SHORT>(v); break;
    case VT_UI2: out->uiVal = static_cast<USHORT>(v); break;
    case VT_I4: out->lVal = static_cast<LONG>(v); break;
    case VT_INT: out->intVal = static_cast<INT>(v); break;
    case VT_UI4: out->ulVal = static_cast<uint32_t>(v); break;
    case VT_UINT: out->uintVal = static_cast<UINT>(v); break;
    case VT_I8: out->llVal = static_cast<LONGLONG>(v); break;
    case VT_UI8: out->ullVal = static_cast<ULONGLONG>(v); break;
    default: break;
  }
}

HRESULT SetText(VARIANT* out, const std::string& s) {
  out->bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  if (!out->bstrVal) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  return S_OK;
}

// Converts a number (read from srcVt, or from text when srcVt is VT_BSTR)
// to a numeric or text target.
HRESULT NumToTarget(VARIANT* out, const Num& n, VARTYPE srcVt, USHORT flags, VARTYPE vt) {
  for (const IntRange& r : kIntRanges) {
    if (r.vt != vt) continue;
    i128 v;
    // Booleans keep their bit pattern in unsigned targets (True is all ones).
    if (srcVt == VT_BOOL && r.min == 0 && n.i < 0) {
      StoreInt(out, vt, r.max);
      return S_OK;
    }
    if (!ScaledInt(n, 0, &v) || v < r.min || v > r.max) return DISP_E_OVERFLOW;
    StoreInt(out, vt, v);
    return S_OK;
  }
  bool overflow;
  switch (vt) {
    case VT_R4: {
      const double d = ToDouble(n, &overflow);
      if (overflow || (std::isfinite(d) && std::fabs(d) > FLT_MAX)) return DISP_E_OVERFLOW;
      out->vt = VT_R4;
      out->fltVal = static_cast<float>(d);
      return S_OK;
    }
    case VT_R8: {
      const double d = ToDouble(n, &overflow);
      if (overflow) return DISP_E_OVERFLOW;
      out->vt = VT_R8;
      out->dblVal = d;
      return S_OK;
    }
    case VT_DATE: {
      const double d = ToDouble(n, &overflow);
      if (overflow || !(d > com::kMinOleDate - 1.0 && d < 2958466.0)) return DISP_E_OVERFLOW;
      out->vt = VT_DATE;
      out->date = d;
      return S_OK;
    }
    case VT_CY: {
      i128 v;
      if (!ScaledInt(n, 4, &v) || v < INT64_MIN || v > INT64_MAX) return DISP_E_OVERFLOW;
      out->vt = VT_CY;
      out->cyVal.int64 = static_cast<int64_t>(v);
      return S_OK;
    }
    case VT_DECIMAL: {
      if (n.kind == Num::Real && !std::isfinite(n.r)) return DISP_E_OVERFLOW;
      DECIMAL d;
      if (!DecimalFromExact(ExactFromNum(n), &d)) return DISP_E_OVERFLOW;
      out->vt = VT_DECIMAL;
      out->decVal = d;
      return S_OK;
    }
    case VT_BOOL:
      out->vt = VT_BOOL;
      out->boolVal = IsZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
      return S_OK;
    case VT_BSTR:
      switch (srcVt) {
        case VT_EMPTY: return SetText(out, "");
        case VT_BOOL:
          if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) return SetText(out, n.i ? "True" : "False");
          return SetText(out, n.i ? "-1" : "0");
        case VT_DATE: {
          std::string s = com::OleDateToText(n.r);
          if (s.empty()) return DISP_E_OVERFLOW;
          return SetText(out, s);
        }
        case VT_R4: return SetText(out, FormatReal(n.r, 7));
        case VT_R8: return SetText(out, FormatReal(n.r, 15));
        case VT_CY:
        case VT_DECIMAL: return SetText(out, FormatExact(n.x));
        default: return SetText(out, FormatExact(ExactFromInt(n.i)));
      }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

bool SameNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

HRESULT FromText(VARIANT* out, BSTR text, USHORT flags, VARTYPE vt) {
  const char* s = text ? text : "";
  const size_t len = SysStringLen(text);
  if (vt == (VT_ARRAY | VT_UI1)) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(len));
    if (!psa) return E_OUTOFMEMORY;
    if (len) std::memcpy(psa->pvData, s, len);
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = psa;
    return S_OK;
  }
  if (vt == VT_DATE) {
    DATE d;
    if (!com::OleDateFromText(std::string_view(s, len), &d)) return DISP_E_TYPEMISMATCH;
    out->vt = VT_DATE;
    out->date = d;
    return S_OK;
  }
  if (vt == VT_BOOL) {
    std::string t(s, len);
    const size_t b = t.find_first_not_of(" \t\r\n"), e = t.find_last_not_of(" \t\r\n");
    t = b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
    if (SameNoCase(t, "true") || SameNoCase(t, "false")) {
      out->vt = VT_BOOL;
      out->boolVal = SameNoCase(t, "true") ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
  }
  Num n;
  n.kind = Num::Dec;
  if (!ParseNumber(s, len, &n.x)) return DISP_E_TYPEMISMATCH;
  return NumToTarget(out, n, VT_BSTR, flags, vt);
}

bool IsTargetType(VARTYPE vt) {
  return vt == (VT_ARRAY | VT_UI1) || vt == VT_DISPATCH || vt == VT_UNKNOWN || vt == VT_ERROR || vt == VT_NULL ||
         vt == VT_BSTR || IsNumericType(vt);
}

HRESULT Coerce(VARIANT* out, const VARIANT* src, LCID lcid, USHORT flags, VARTYPE vt);

// The value of an object: its DISPID_VALUE property.
HRESULT FromObject(VARIANT* out, IDispatch* disp, LCID lcid, USHORT flags, VARTYPE vt) {
  if (!disp || (flags & VARIANT_NOVALUEPROP)) return DISP_E_TYPEMISMATCH;
  VARIANT value;
  VariantInit(&value);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  EXCEPINFO ei = {};
  HRESULT hr = disp->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, &value, &ei, nullptr);
  ClearExcepInfo(&ei);
  if (FAILED(hr)) {
    VariantClear(&value);
    return hr == DISP_E_MEMBERNOTFOUND ? DISP_E_TYPEMISMATCH : hr;
  }
  // One level only: an object whose value is an object does not convert.
  hr = Coerce(out, &value, lcid, flags | VARIANT_NOVALUEPROP, vt);
  VariantClear(&value);
  return hr;
}

HRESULT Coerce(VARIANT* out, const VARIANT* src, LCID lcid, USHORT flags, VARTYPE vt) {
  const VARTYPE from = src->vt;
  if (from == vt) return VariantCopy(out, src);
  if (vt == VT_EMPTY) return S_OK;
  if (vt == VT_NULL) {
    if (from != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out->vt = VT_NULL;
    return S_OK;
  }
  if (from == VT_NULL) return DISP_E_TYPEMISMATCH;

  if ((from & VT_ARRAY) || (vt & VT_ARRAY)) {
    if (from == (VT_ARRAY | VT_UI1) && vt == VT_BSTR) {
      SAFEARRAY* psa = src->parray;
      size_t count = psa ? 1 : 0;
      for (UINT d = 1; psa && d <= psa->cDims; ++d) {
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(psa, d, &lo);
        SafeArrayGetUBound(psa, d, &hi);
        count *= static_cast<size_t>(static_cast<int64_t>(hi) - lo + 1);
      }
      if (count > UINT32_MAX) return DISP_E_OVERFLOW;
      out->bstrVal = SysAllocStringLen(static_cast<const char*>(psa ? psa->pvData : nullptr), static_cast<UINT>(count));
      if (!out->bstrVal) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      return S_OK;
    }
    if (from == VT_BSTR) return FromText(out, src->bstrVal, flags, vt);
    return DISP_E_TYPEMISMATCH;
  }

  if (from == VT_DISPATCH) {
    if (vt == VT_UNKNOWN) {
      out->vt = VT_UNKNOWN;
      out->punkVal = src->pdispVal;
      if (out->punkVal) out->punkVal->AddRef();
      return S_OK;
    }
    return FromObject(out, src->pdispVal, lcid, flags, vt);
  }
  if (from == VT_UNKNOWN) {
    if (vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    out->vt = VT_DISPATCH;
    out->pdispVal = nullptr;
    if (!src->punkVal) return S_OK;
    HRESULT hr = src->punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&out->pdispVal));
    if (FAILED(hr)) {
      VariantInit(out);
      return hr;
    }
    return S_OK;
  }
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (from != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out->vt = vt;
    out->punkVal = nullptr;
    return S_OK;
  }

  if (from == VT_ERROR || vt == VT_ERROR) {
    // An SCODE reads as and from a 32-bit integer only.
    if (from == VT_ERROR) {
      if (vt != VT_I4 && vt != VT_UI4 && vt != VT_INT && vt != VT_UINT) return DISP_E_TYPEMISMATCH;
      StoreInt(out, vt, vt == VT_UI4 || vt == VT_UINT ? static_cast<i128>(static_cast<uint32_t>(src->scode))
                                                      : static_cast<i128>(src->scode));
      return S_OK;
    }
    if (from != VT_I4 && from != VT_UI4 && from != VT_INT && from != VT_UINT) return DISP_E_TYPEMISMATCH;
    out->vt = VT_ERROR;
    out->scode = src->lVal;
    return S_OK;
  }

  if (from == VT_BSTR) return FromText(out, src->bstrVal, flags, vt);
  if (!IsNumericType(from)) return DISP_E_TYPEMISMATCH;
  return NumToTarget(out, NumFromVariant(*src), from, flags, vt);
}

}  // namespace

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags,
                            VARTYPE vt) {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  if (!com::internal::IsValidVarType(pvarSrc->vt)) return DISP_E_BADVARTYPE;
  if (!IsTargetType(vt) && !((vt & VT_ARRAY) && com::internal::IsValidVarType(vt) && !(vt & VT_BYREF)))
    return DISP_E_BADVARTYPE;
  // A BYREF source converts as the value it points at.
  VARIANT deref;
  VariantInit(&deref);
  const VARIANT* src = pvarSrc;
  if (pvarSrc->vt & VT_BYREF) {
    HRESULT hr = VariantCopyInd(&deref, pvarSrc);
    if (FAILED(hr)) return hr;
    src = &deref;
  }
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = Coerce(&result, src, lcid, wFlags, vt);
  VariantClear(&deref);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // Only now is the destination (which may be the source) given up.
  hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *pvargDest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
  return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}
