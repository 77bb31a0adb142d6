// VARIANT life cycle (init, clear, copy) and the com::Variant helper.
#include "comrt/variant.h"

#include <cstring>

#include "comrt/dispatch.h"
#include "comrt/errorinfo.h"
#include "comrt/safearray.h"
#include "internal.h"

namespace {

// True for the base types a VARIANT may hold by value.
bool IsValueType(VARTYPE t) {
  switch (t) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY:
    case VT_DATE: case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN:
    case VT_DECIMAL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

// Types valid as array elements or BYREF targets (VT_VARIANT included).
bool IsContainedType(VARTYPE t) {
  return (IsValueType(t) && t != VT_EMPTY && t != VT_NULL) || t == VT_VARIANT;
}

// Plain values that own nothing: copying or clearing them needs no check.
bool IsPlain(VARTYPE vt) {
  return vt == VT_EMPTY || vt == VT_NULL || vt == VT_I2 || vt == VT_I4 || vt == VT_R8 || vt == VT_BOOL;
}

}  // namespace

bool com::internal::IsValidVarType(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  const VARTYPE flags = vt & ~VT_TYPEMASK;
  if (flags == 0) return IsValueType(base);
  if (flags == VT_BYREF || flags == VT_ARRAY || flags == (VT_ARRAY | VT_BYREF)) return IsContainedType(base);
  return false;
}

using com::internal::IsValidVarType;

void VariantInit(VARIANTARG* pvarg) {
  if (!pvarg) return;
  std::memset(pvarg, 0, sizeof *pvarg);
  pvarg->vt = VT_EMPTY;
}

// Texts and interfaces, the common cases, are freed before the type is
// checked, and the plain values that hold nothing need no check; anything
// else is checked first.
HRESULT VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  if (IsPlain(pvarg->vt)) {
    VariantInit(pvarg);
    return S_OK;
  }
  switch (pvarg->vt) {
    case VT_BSTR:
      SysFreeString(pvarg->bstrVal);
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      if (pvarg->punkVal) pvarg->punkVal->Release();
      break;
    default:
      if (!IsValidVarType(pvarg->vt)) return DISP_E_BADVARTYPE;
      if (pvarg->vt & VT_ARRAY) {
        if (!(pvarg->vt & VT_BYREF) && pvarg->parray) {
          const HRESULT hr = SafeArrayDestroy(pvarg->parray);
          if (FAILED(hr)) return hr;
        }
      }
      break;
  }
  VariantInit(pvarg);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  // A text, an interface or a plain value into an Empty slot, the usual
  // case, needs neither the type check nor a clear of the destination.
  if (pvargDest->vt == VT_EMPTY && pvargDest != pvargSrc) {
    if (IsPlain(pvargSrc->vt)) {
      *pvargDest = *pvargSrc;
      return S_OK;
    }
    switch (pvargSrc->vt) {
      case VT_BSTR:
        *pvargDest = *pvargSrc;
        if (pvargSrc->bstrVal) {
          pvargDest->bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
          if (!pvargDest->bstrVal) {
            VariantInit(pvargDest);
            return E_OUTOFMEMORY;
          }
        }
        return S_OK;
      case VT_DISPATCH:
      case VT_UNKNOWN:
        *pvargDest = *pvargSrc;
        if (pvargDest->punkVal) pvargDest->punkVal->AddRef();
        return S_OK;
      default:
        break;
    }
  }
  if (!IsValidVarType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  if (pvargDest == pvargSrc) return S_OK;
  VARIANT tmp = *pvargSrc;
  if (!(tmp.vt & VT_BYREF)) {
    if (tmp.vt & VT_ARRAY) {
      if (pvargSrc->parray) {
        HRESULT hr = SafeArrayCopy(pvargSrc->parray, &tmp.parray);
        if (FAILED(hr)) return hr;
      }
    } else if (tmp.vt == VT_BSTR) {
      if (pvargSrc->bstrVal) {
        tmp.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
        if (!tmp.bstrVal) return E_OUTOFMEMORY;
      }
    } else if (tmp.vt == VT_DISPATCH || tmp.vt == VT_UNKNOWN) {
      if (tmp.punkVal) tmp.punkVal->AddRef();
    }
  }
  HRESULT hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    VariantClear(&tmp);
    return hr;
  }
  *pvargDest = tmp;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
  if (!pvarDest || !pvargSrc) return E_INVALIDARG;
  if (!(pvargSrc->vt & VT_BYREF)) return VariantCopy(pvarDest, pvargSrc);
  if (!IsValidVarType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  if (!pvargSrc->byref) return E_INVALIDARG;
  const VARTYPE vt = pvargSrc->vt & ~VT_BYREF;
  VARIANT v;
  VariantInit(&v);
  if (vt & VT_ARRAY) {
    v.vt = vt;
    v.parray = *pvargSrc->pparray;
  } else {
    switch (vt) {
      case VT_VARIANT: {
        // A VARIANT inside a BYREF VARIANT may not itself be BYREF VARIANT.
        const VARIANT* inner = pvargSrc->pvarVal;
        if (inner->vt == (VT_VARIANT | VT_BYREF)) return E_INVALIDARG;
        VARIANT tmp;
        VariantInit(&tmp);
        HRESULT hr = VariantCopyInd(&tmp, inner);
        if (FAILED(hr)) return hr;
        hr = VariantClear(pvarDest);
        if (FAILED(hr)) {
          VariantClear(&tmp);
          return hr;
        }
        *pvarDest = tmp;
        return S_OK;
      }
      case VT_I1: case VT_UI1: v.bVal = *pvargSrc->pbVal; break;
      case VT_I2: case VT_UI2: case VT_BOOL: v.iVal = *pvargSrc->piVal; break;
      case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: v.lVal = *pvargSrc->plVal; break;
      case VT_R4: v.fltVal = *pvargSrc->pfltVal; break;
      case VT_I8: case VT_UI8: v.llVal = *pvargSrc->pllVal; break;
      case VT_R8: case VT_DATE: v.dblVal = *pvargSrc->pdblVal; break;
      case VT_CY: v.cyVal = *pvargSrc->pcyVal; break;
      case VT_DECIMAL: v.decVal = *pvargSrc->pdecVal; break;
      case VT_BSTR: v.bstrVal = *pvargSrc->pbstrVal; break;
      case VT_DISPATCH: case VT_UNKNOWN: v.punkVal = *pvargSrc->ppunkVal; break;
      default: return DISP_E_BADVARTYPE;
    }
    v.vt = vt;
  }
  // v borrows the pointed-at value; VariantCopy makes the owned copy.
  VARIANT tmp;
  VariantInit(&tmp);
  HRESULT hr = VariantCopy(&tmp, &v);
  if (FAILED(hr)) return hr;
  hr = VariantClear(pvarDest);
  if (FAILED(hr)) {
    VariantClear(&tmp);
    return hr;
  }
  *pvarDest = tmp;
  return S_OK;
}

namespace com {

Variant::Variant(const VARIANT& v) {
  VariantInit(this);
  Check(VariantCopy(this, &v));
}

Variant::Variant(const Variant& v) : Variant(static_cast<const VARIANT&>(v)) {}

// A moved-from or detached VARIANT is all zero bits, as VariantInit leaves it.
Variant::Variant(Variant&& v) noexcept {
  std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&v), sizeof(VARIANT));
  std::memset(static_cast<VARIANT*>(&v), 0, sizeof(VARIANT));
}

Variant::Variant(VARIANT& v, bool copy) {
  VariantInit(this);
  if (copy) {
    Check(VariantCopy(this, &v));
  } else {
    std::memcpy(static_cast<VARIANT*>(this), &v, sizeof(VARIANT));
    VariantInit(&v);
  }
}

Variant::Variant(bool b) noexcept { VariantInit(this); vt = VT_BOOL; boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; }
Variant::Variant(char c) noexcept { VariantInit(this); vt = VT_I1; cVal = c; }
Variant::Variant(int8_t c) noexcept { VariantInit(this); vt = VT_I1; cVal = static_cast<char>(c); }
Variant::Variant(uint8_t b) noexcept { VariantInit(this); vt = VT_UI1; bVal = b; }
Variant::Variant(int16_t i) noexcept { VariantInit(this); vt = VT_I2; iVal = i; }
Variant::Variant(uint16_t i) noexcept { VariantInit(this); vt = VT_UI2; uiVal = i; }
Variant::Variant(int32_t i) noexcept { VariantInit(this); vt = VT_I4; lVal = i; }
Variant::Variant(uint32_t i) noexcept { VariantInit(this); vt = VT_UI4; ulVal = i; }
Variant::Variant(long i) noexcept { VariantInit(this); vt = VT_I8; llVal = i; }
Variant::Variant(unsigned long i) noexcept { VariantInit(this); vt = VT_UI8; ullVal = i; }
Variant::Variant(long long i) noexcept { VariantInit(this); vt = VT_I8; llVal = i; }
Variant::Variant(unsigned long long i) noexcept { VariantInit(this); vt = VT_UI8; ullVal = i; }
Variant::Variant(float f) noexcept { VariantInit(this); vt = VT_R4; fltVal = f; }
Variant::Variant(double d) noexcept { VariantInit(this); vt = VT_R8; dblVal = d; }
Variant::Variant(const CY& cy) noexcept { VariantInit(this); vt = VT_CY; cyVal = cy; }
Variant::Variant(const DECIMAL& d) noexcept {
  VariantInit(this);
  vt = VT_DECIMAL;
  decVal = d;
  decVal.wReserved = 0;
}
Variant::Variant(const char* s) {
  VariantInit(this);
  vt = VT_BSTR;
  bstrVal = SysAllocString(s ? s : "");
  if (!bstrVal) ThrowComError(E_OUTOFMEMORY);
}
Variant::Variant(std::string_view s) { VariantInit(this); SetString(s); }
Variant::Variant(const std::string& s) { VariantInit(this); SetString(s); }
Variant::Variant(const Bstr& s) { VariantInit(this); SetString(s.view()); }
Variant::Variant(IDispatch* p, bool addRef) noexcept {
  VariantInit(this);
  vt = VT_DISPATCH;
  pdispVal = p;
  if (p && addRef) p->AddRef();
}
Variant::Variant(IUnknown* p, bool addRef) noexcept {
  VariantInit(this);
  vt = VT_UNKNOWN;
  punkVal = p;
  if (p && addRef) p->AddRef();
}

Variant::Variant(double value, VARTYPE type) {
  VariantInit(this);
  if (type == VT_DATE) {
    vt = VT_DATE;
    date = value;
    return;
  }
  Variant src(value);
  Check(VariantChangeType(this, &src, 0, type));
}

void Variant::SetString(std::string_view s) {
  vt = VT_BSTR;
  bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  if (!bstrVal) {
    vt = VT_EMPTY;
    ThrowComError(E_OUTOFMEMORY);
  }
}

Variant& Variant::operator=(const VARIANT& v) {
  Check(VariantCopy(this, &v));
  return *this;
}

Variant& Variant::operator=(const Variant& v) { return *this = static_cast<const VARIANT&>(v); }

Variant& Variant::operator=(Variant&& v) noexcept {
  if (this != &v) {
    if (vt != VT_EMPTY) VariantClear(this);
    std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&v), sizeof(VARIANT));
    std::memset(static_cast<VARIANT*>(&v), 0, sizeof(VARIANT));
  }
  return *this;
}

Variant Variant::Null() noexcept {
  Variant v;
  v.vt = VT_NULL;
  return v;
}

Variant Variant::Date(DATE d) noexcept {
  Variant v;
  v.vt = VT_DATE;
  v.date = d;
  return v;
}

Variant Variant::Error(SCODE code) noexcept {
  Variant v;
  v.vt = VT_ERROR;
  v.scode = code;
  return v;
}

Variant Variant::Missing() noexcept { return Error(DISP_E_PARAMNOTFOUND); }

void Variant::Clear() { Check(VariantClear(this)); }

void Variant::ChangeType(VARTYPE type, const VARIANT* src) {
  Check(VariantChangeType(this, src ? src : this, 0, type));
}

Variant Variant::As(VARTYPE type) const {
  Variant r;
  Check(VariantChangeType(&r, this, 0, type));
  return r;
}

void Variant::Attach(VARIANT& v) noexcept {
  if (vt != VT_EMPTY) VariantClear(this);
  std::memcpy(static_cast<VARIANT*>(this), &v, sizeof(VARIANT));
  std::memset(&v, 0, sizeof(VARIANT));
}

VARIANT Variant::Detach() noexcept {
  VARIANT v;
  std::memcpy(&v, static_cast<VARIANT*>(this), sizeof(VARIANT));
  std::memset(static_cast<VARIANT*>(this), 0, sizeof(VARIANT));
  return v;
}

VARIANT* Variant::GetAddress() {
  Clear();
  return this;
}

namespace {

Variant Convert(const Variant& v, VARTYPE type) { return v.As(type); }

}  // namespace

Variant::operator bool() const { return Convert(*this, VT_BOOL).boolVal != VARIANT_FALSE; }
Variant::operator char() const { return Convert(*this, VT_I1).cVal; }
Variant::operator int8_t() const { return static_cast<int8_t>(Convert(*this, VT_I1).cVal); }
Variant::operator uint8_t() const { return Convert(*this, VT_UI1).bVal; }
Variant::operator int16_t() const { return Convert(*this, VT_I2).iVal; }
Variant::operator uint16_t() const { return Convert(*this, VT_UI2).uiVal; }
Variant::operator int32_t() const { return Convert(*this, VT_I4).lVal; }
Variant::operator uint32_t() const { return Convert(*this, VT_UI4).ulVal; }
Variant::operator long() const { return Convert(*this, VT_I8).llVal; }
Variant::operator unsigned long() const { return Convert(*this, VT_UI8).ullVal; }
Variant::operator long long() const { return Convert(*this, VT_I8).llVal; }
Variant::operator unsigned long long() const { return Convert(*this, VT_UI8).ullVal; }
Variant::operator float() const { return Convert(*this, VT_R4).fltVal; }
Variant::operator double() const { return Convert(*this, VT_R8).dblVal; }
Variant::operator CY() const { return Convert(*this, VT_CY).cyVal; }
Variant::operator DECIMAL() const { return Convert(*this, VT_DECIMAL).decVal; }
Variant::operator Bstr() const {
  Variant r = Convert(*this, VT_BSTR);
  return Bstr(r.Detach().bstrVal, false);
}
Variant::operator std::string() const {
  Variant r = Convert(*this, VT_BSTR);
  return std::string(r.bstrVal ? r.bstrVal : "", SysStringLen(r.bstrVal));
}
Variant::operator IDispatch*() const {
  if (vt == VT_EMPTY || vt == VT_NULL) return nullptr;
  Variant r = Convert(*this, VT_DISPATCH);
  return static_cast<IDispatch*>(r.Detach().pdispVal);
}
Variant::operator IUnknown*() const {
  if (vt == VT_EMPTY || vt == VT_NULL) return nullptr;
  Variant r = Convert(*this, VT_UNKNOWN);
  return r.Detach().punkVal;
}
DATE Variant::ToDate() const { return Convert(*this, VT_DATE).date; }

}  // namespace com
