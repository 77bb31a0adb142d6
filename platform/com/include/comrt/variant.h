// comrt/variant.h: VARIANT, its type codes and functions, and com::Variant.
//
// A VARIANT is a tagged value: `vt` names the type, the anonymous union holds
// it under the member the type names.  VT_BYREF points at a value held
// elsewhere; VT_ARRAY holds a SAFEARRAY of the base type.  VariantClear
// releases what a VARIANT owns (BSTR, interface, array); BYREF values are
// never owned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "comrt/bstr.h"
#include "comrt/hresult.h"
#include "comrt/types.h"

struct IUnknown;
struct IDispatch;
struct SAFEARRAY;

enum VARENUM {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_RECORD = 36,
  VT_VECTOR = 0x1000,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_RESERVED = 0x8000,
  VT_ILLEGAL = 0xFFFF,
  VT_ILLEGALMASKED = 0x0FFF,
  VT_TYPEMASK = 0x0FFF
};

struct tagVARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    uint8_t bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    uint8_t* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    CY* pcyVal;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    tagVARIANT* pvarVal;
    void* byref;
    char cVal;
    USHORT uiVal;
    uint32_t ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    DECIMAL* pdecVal;
    char* pcVal;
    USHORT* puiVal;
    uint32_t* pulVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
    DECIMAL decVal;
  };
};
typedef tagVARIANT VARIANT;
typedef VARIANT VARIANTARG;
typedef VARIANT* LPVARIANT;

#define V_VT(v) ((v)->vt)
#define V_ISBYREF(v) (((v)->vt & VT_BYREF) != 0)
#define V_ISARRAY(v) (((v)->vt & VT_ARRAY) != 0)

// VariantChangeType flags.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;  // do not ask objects for their value
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;    // BOOL to text as "True"/"False"
inline constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
inline constexpr USHORT VARIANT_LOCALBOOL = 0x10;

void VariantInit(VARIANTARG* pvarg);
// Releases what pvarg owns and leaves it VT_EMPTY.  DISP_E_BADVARTYPE for an
// unknown type (pvarg is left untouched then).
HRESULT VariantClear(VARIANTARG* pvarg);
// Deep copy: BSTRs and arrays are copied, interfaces AddRef'ed.  pvargDest is
// cleared first.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// As VariantCopy, but a BYREF source is copied as the value it points at.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
// Converts pvarSrc to type vt into pvargDest (which may be the same VARIANT).
// Rules: numbers to integers round half to even; values out of the target's
// range give DISP_E_OVERFLOW; text parses in the C locale ("1.5", "1,234",
// "&HFF", "True"/"False" for VT_BOOL, en-US and ISO dates for VT_DATE) and
// numbers print in it (doubles with 15 significant digits, VT_BOOL as "-1"
// and "0" unless VARIANT_ALPHABOOL or VARIANT_LOCALBOOL asks for "True" and
// "False"); VT_BOOL True reads as -1 (all bits set in unsigned targets);
// VT_EMPTY reads as 0 or ""; VT_NULL converts to VT_NULL and VT_EMPTY only,
// anything else gives DISP_E_TYPEMISMATCH; an object converts through its
// DISPID_VALUE property unless VARIANT_NOVALUEPROP is given; VT_ARRAY|VT_UI1
// converts to and from BSTR byte for byte, other arrays do not convert.  A
// BYREF source converts as the value it points at.  On failure pvargDest is
// left untouched.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);
// Same; the locale is accepted and ignored (text is always read and written
// in the C locale).
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags,
                            VARTYPE vt);

namespace com {

class Bstr;

// An owned VARIANT in the manner of the platform's _variant_t.  It *is* a
// VARIANT (so &v passes where a VARIANT* is wanted); copying deep-copies,
// destruction clears.  Conversions throw com::ComError when the value cannot
// be converted.
class Variant : public tagVARIANT {
 public:
  // Inline, as the most frequent: zero-filled is VariantInit's VT_EMPTY.
  Variant() noexcept : tagVARIANT{} {}
  Variant(const VARIANT& v);
  Variant(const Variant& v);
  Variant(Variant&& v) noexcept;
  // With copy false, adopts v's contents and leaves v VT_EMPTY.
  Variant(VARIANT& v, bool copy);
  Variant(bool b) noexcept;
  Variant(char c) noexcept;
  Variant(int8_t c) noexcept;
  Variant(uint8_t b) noexcept;
  Variant(int16_t i) noexcept;
  Variant(uint16_t i) noexcept;
  Variant(int32_t i) noexcept;    // VT_I4
  Variant(uint32_t i) noexcept;   // VT_UI4
  Variant(long i) noexcept;       // VT_I8
  Variant(unsigned long i) noexcept;  // VT_UI8
  Variant(long long i) noexcept;      // VT_I8
  Variant(unsigned long long i) noexcept;  // VT_UI8
  Variant(float f) noexcept;
  Variant(double d) noexcept;
  Variant(const CY& cy) noexcept;
  Variant(const DECIMAL& d) noexcept;
  Variant(const char* s);
  Variant(std::string_view s);
  Variant(const std::string& s);
  Variant(const Bstr& s);
  // Takes a reference on the interface (pass addRef false to adopt).
  Variant(IDispatch* p, bool addRef = true) noexcept;
  Variant(IUnknown* p, bool addRef = true) noexcept;
  // A value of an explicit type: VT_DATE, VT_ERROR, VT_CY from a double, etc.
  Variant(double value, VARTYPE vt);
  ~Variant() {
    if (vt != VT_EMPTY) VariantClear(this);  // an Empty one holds nothing
  }

  Variant& operator=(const VARIANT& v);
  Variant& operator=(const Variant& v);
  Variant& operator=(Variant&& v) noexcept;

  static Variant Null() noexcept;
  static Variant Date(DATE d) noexcept;
  static Variant Error(SCODE code) noexcept;
  // VT_ERROR with DISP_E_PARAMNOTFOUND: an omitted optional argument.
  static Variant Missing() noexcept;

  VARTYPE Type() const noexcept { return vt; }
  bool IsEmpty() const noexcept { return vt == VT_EMPTY; }
  bool IsNull() const noexcept { return vt == VT_NULL; }

  void Clear();
  // Converts in place (or from src into this); throws com::ComError.
  void ChangeType(VARTYPE vt, const VARIANT* src = nullptr);
  // Converts a copy; throws com::ComError.
  Variant As(VARTYPE vt) const;
  void Attach(VARIANT& v) noexcept;
  VARIANT Detach() noexcept;
  VARIANT& GetVARIANT() noexcept { return *this; }
  const VARIANT& GetVARIANT() const noexcept { return *this; }
  // Clears and answers the VARIANT for an out parameter to fill.
  VARIANT* GetAddress();

  // Conversions, each through VariantChangeType; they throw com::ComError.
  explicit operator bool() const;
  explicit operator char() const;
  explicit operator int8_t() const;
  explicit operator uint8_t() const;
  explicit operator int16_t() const;
  explicit operator uint16_t() const;
  explicit operator int32_t() const;
  explicit operator uint32_t() const;
  explicit operator long() const;
  explicit operator unsigned long() const;
  explicit operator long long() const;
  explicit operator unsigned long long() const;
  explicit operator float() const;
  explicit operator double() const;
  explicit operator CY() const;
  explicit operator DECIMAL() const;
  explicit operator Bstr() const;
  explicit operator std::string() const;
  // New references; null for VT_EMPTY/VT_NULL.
  explicit operator IDispatch*() const;
  explicit operator IUnknown*() const;

  // Named forms of the conversions above.
  bool ToBool() const { return static_cast<bool>(*this); }
  int32_t ToInt32() const { return static_cast<int32_t>(*this); }
  int64_t ToInt64() const { return static_cast<long>(*this); }
  double ToDouble() const { return static_cast<double>(*this); }
  std::string ToString() const { return static_cast<std::string>(*this); }
  DATE ToDate() const;

 private:
  void SetString(std::string_view s);
};

// A Variant adds no data to the VARIANT it is, so an array of Variants may be
// passed where an array of VARIANTs is wanted (DISPPARAMS::rgvarg).
static_assert(sizeof(Variant) == sizeof(VARIANT));

}  // namespace com
