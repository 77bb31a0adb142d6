// VariantChangeType: the coercion matrix and its edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "comrt/com.h"
#include "describe.h"
#include "testobjects.h"

using com::Variant;
using comtest::Describe;

namespace {

CY Cy(int64_t units) { return CY{units}; }

Variant Dec(const char* text) { return Variant(text).As(VT_DECIMAL); }

struct Case {
  Variant src;
  VARTYPE to;
  HRESULT hr;
  const char* expect;  // Describe() of the result when hr is S_OK
  USHORT flags = 0;
};

TEST(ComVariantChange, Matrix) {
  const std::vector<Case> cases = {
      // Doubles into integers round half to even.
      {Variant(2.5), VT_I4, S_OK, "I4:2"},
      {Variant(3.5), VT_I4, S_OK, "I4:4"},
      {Variant(-2.5), VT_I4, S_OK, "I4:-2"},
      {Variant(-3.5), VT_I4, S_OK, "I4:-4"},
      {Variant(2.4999), VT_I2, S_OK, "I2:2"},
      {Variant(2.5001), VT_UI1, S_OK, "UI1:3"},
      {Variant(2147483647.4), VT_I4, S_OK, "I4:2147483647"},
      {Variant(2147483647.5), VT_I4, DISP_E_OVERFLOW, ""},
      {Variant(-2147483648.5), VT_I4, S_OK, "I4:-2147483648"},
      {Variant(-2147483648.6), VT_I4, DISP_E_OVERFLOW, ""},
      {Variant(9.3e18), VT_I8, DISP_E_OVERFLOW, ""},
      {Variant(-0.5), VT_I4, S_OK, "I4:0"},
      {Variant(2.75), VT_DATE, S_OK, "DATE:2.75"},
      // Integers between widths check their range.
      {Variant(int32_t(256)), VT_UI1, DISP_E_OVERFLOW, ""},
      {Variant(int32_t(-1)), VT_UI1, DISP_E_OVERFLOW, ""},
      {Variant(int32_t(255)), VT_UI1, S_OK, "UI1:255"},
      {Variant(int16_t(-129)), VT_I1, DISP_E_OVERFLOW, ""},
      {Variant(int16_t(-128)), VT_I1, S_OK, "I1:-128"},
      {Variant(int32_t(65535)), VT_UI2, S_OK, "UI2:65535"},
      {Variant(int32_t(-5)), VT_UI4, DISP_E_OVERFLOW, ""},
      {Variant(int64_t(1) << 40), VT_I4, DISP_E_OVERFLOW, ""},
      {Variant(uint64_t(UINT64_MAX)), VT_I8, DISP_E_OVERFLOW, ""},
      {Variant(uint64_t(UINT64_MAX)), VT_BSTR, S_OK, "BSTR:18446744073709551615"},
      {Variant(int64_t(INT64_MIN)), VT_BSTR, S_OK, "BSTR:-9223372036854775808"},
      {Variant(int64_t(9007199254740993)), VT_R8, S_OK, "R8:9.00719925474099e+15"},
      {Variant(int32_t(7)), VT_INT, S_OK, "INT:7"},
      {Variant(uint32_t(4000000000u)), VT_UINT, S_OK, "UINT:4000000000"},
      {Variant(uint32_t(4000000000u)), VT_INT, DISP_E_OVERFLOW, ""},
      // Text parses in the C locale.
      {Variant("  42 "), VT_I4, S_OK, "I4:42"},
      {Variant("1,234"), VT_I4, S_OK, "I4:1234"},
      {Variant("1.5"), VT_I4, S_OK, "I4:2"},
      {Variant("2.5"), VT_I4, S_OK, "I4:2"},
      {Variant("-7"), VT_I2, S_OK, "I2:-7"},
      {Variant("1e3"), VT_I4, S_OK, "I4:1000"},
      {Variant("&HFF"), VT_I4, S_OK, "I4:255"},
      {Variant("(12)"), VT_I4, S_OK, "I4:-12"},
      {Variant("99999999999"), VT_I4, DISP_E_OVERFLOW, ""},
      {Variant("9223372036854775807"), VT_I8, S_OK, "I8:9223372036854775807"},
      {Variant("9223372036854775808"), VT_I8, DISP_E_OVERFLOW, ""},
      {Variant("abc"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {Variant("12abc"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {Variant(""), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {Variant("1.5"), VT_R8, S_OK, "R8:1.5"},
      {Variant("-1.25e-2"), VT_R8, S_OK, "R8:-0.0125"},
      {Variant("1e400"), VT_R8, DISP_E_OVERFLOW, ""},
      {Variant("1e39"), VT_R4, DISP_E_OVERFLOW, ""},
      {Variant("True"), VT_BOOL, S_OK, "BOOL:-1"},
      {Variant(" false "), VT_BOOL, S_OK, "BOOL:0"},
      {Variant("0"), VT_BOOL, S_OK, "BOOL:0"},
      {Variant("2"), VT_BOOL, S_OK, "BOOL:-1"},
      {Variant("yes"), VT_BOOL, DISP_E_TYPEMISMATCH, ""},
      // Numbers to text.
      {Variant(int32_t(5)), VT_BSTR, S_OK, "BSTR:5"},
      {Variant(0.1), VT_BSTR, S_OK, "BSTR:0.1"},
      {Variant(-1.5), VT_BSTR, S_OK, "BSTR:-1.5"},
      {Variant(1.0 / 3), VT_BSTR, S_OK, "BSTR:0.333333333333333"},
      {Variant(1e20), VT_BSTR, S_OK, "BSTR:1E+20"},
      {Variant(-0.0), VT_BSTR, S_OK, "BSTR:0"},
      {Variant(0.1f), VT_BSTR, S_OK, "BSTR:0.1"},
      // Booleans: True is -1; text is "-1"/"0" unless asked for words.
      {Variant(true), VT_I4, S_OK, "I4:-1"},
      {Variant(true), VT_BSTR, S_OK, "BSTR:-1"},
      {Variant(false), VT_BSTR, S_OK, "BSTR:0"},
      {Variant(true), VT_BSTR, S_OK, "BSTR:True", VARIANT_ALPHABOOL},
      {Variant(false), VT_BSTR, S_OK, "BSTR:False", VARIANT_LOCALBOOL},
      {Variant(true), VT_UI1, S_OK, "UI1:255"},
      {Variant(true), VT_R8, S_OK, "R8:-1"},
      {Variant(0.0), VT_BOOL, S_OK, "BOOL:0"},
      {Variant(0.25), VT_BOOL, S_OK, "BOOL:-1"},
      // NULL converts to nothing but NULL; EMPTY is zero or "".
      {Variant::Null(), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {Variant::Null(), VT_BSTR, DISP_E_TYPEMISMATCH, ""},
      {Variant::Null(), VT_BOOL, DISP_E_TYPEMISMATCH, ""},
      {Variant::Null(), VT_NULL, S_OK, "NULL"},
      {Variant(), VT_I4, S_OK, "I4:0"},
      {Variant(), VT_BSTR, S_OK, "BSTR:"},
      {Variant(), VT_NULL, S_OK, "NULL"},
      {Variant(), VT_DATE, S_OK, "DATE:0"},
      {Variant(int32_t(1)), VT_NULL, DISP_E_TYPEMISMATCH, ""},
      {Variant(int32_t(1)), VT_EMPTY, S_OK, "EMPTY"},
      // Currency: four decimals, half to even into integers.
      {Variant(Cy(25000)), VT_I4, S_OK, "I4:2"},
      {Variant(Cy(35000)), VT_I4, S_OK, "I4:4"},
      {Variant(Cy(12345)), VT_BSTR, S_OK, "BSTR:1.2345"},
      {Variant(Cy(-20000)), VT_BSTR, S_OK, "BSTR:-2"},
      {Variant(1.23456), VT_CY, S_OK, "CY:12346"},
      {Variant(0.03125), VT_CY, S_OK, "CY:312"},
      {Variant(0.09375), VT_CY, S_OK, "CY:938"},
      {Variant("922337203685477.5807"), VT_CY, S_OK, "CY:9223372036854775807"},
      {Variant("922337203685478"), VT_CY, DISP_E_OVERFLOW, ""},
      {Variant(Cy(15000)), VT_R8, S_OK, "R8:1.5"},
      // Decimal: exact digits, 28 decimals at most, 96-bit mantissa.
      {Variant("123.4500"), VT_DECIMAL, S_OK, "DEC:123.45"},
      {Variant("-0.000000000000000000000000000051"), VT_DECIMAL, S_OK, "DEC:-0.0000000000000000000000000001"},
      {Variant("79228162514264337593543950335"), VT_DECIMAL, S_OK, "DEC:79228162514264337593543950335"},
      {Variant("79228162514264337593543950336"), VT_DECIMAL, DISP_E_OVERFLOW, ""},
      {Dec("2.5"), VT_I4, S_OK, "I4:2"},
      {Dec("-7.5"), VT_I8, S_OK, "I8:-8"},
      {Dec("1.5"), VT_R8, S_OK, "R8:1.5"},
      {Dec("12.34567"), VT_CY, S_OK, "CY:123457"},
      {Variant(0.1), VT_DECIMAL, S_OK, "DEC:0.1"},
      {Variant(int64_t(INT64_MAX)), VT_DECIMAL, S_OK, "DEC:9223372036854775807"},
      // Dates: numbers are days; text in en-US and ISO forms.
      {Variant(int32_t(5)), VT_DATE, S_OK, "DATE:5"},
      {Variant(2958466.0), VT_DATE, DISP_E_OVERFLOW, ""},
      {Variant(-657435.0), VT_DATE, DISP_E_OVERFLOW, ""},
      {Variant("12/31/1999"), VT_DATE, S_OK, "DATE:36525"},
      {Variant("1999-12-31 18:00"), VT_DATE, S_OK, "DATE:36525.75"},
      {Variant("not a date"), VT_DATE, DISP_E_TYPEMISMATCH, ""},
      {Variant::Date(36525.5), VT_BSTR, S_OK, "BSTR:12/31/1999 12:00:00 PM"},
      {Variant::Date(36525.0), VT_BSTR, S_OK, "BSTR:12/31/1999"},
      {Variant::Date(0.0), VT_BSTR, S_OK, "BSTR:12:00:00 AM"},
      {Variant::Date(2.75), VT_I4, S_OK, "I4:3"},
      {Variant::Date(36525.5), VT_R8, S_OK, "R8:36525.5"},
      // SCODEs read as 32-bit integers only.
      {Variant::Error(DISP_E_PARAMNOTFOUND), VT_I4, S_OK, "I4:-2147352572"},
      {Variant::Error(DISP_E_PARAMNOTFOUND), VT_BSTR, DISP_E_TYPEMISMATCH, ""},
      {Variant(int32_t(5)), VT_ERROR, S_OK, "ERROR:00000005"},
      {Variant("5"), VT_ERROR, DISP_E_TYPEMISMATCH, ""},
      // Values never become objects.
      {Variant(int32_t(5)), VT_DISPATCH, DISP_E_TYPEMISMATCH, ""},
      {Variant("x"), VT_UNKNOWN, DISP_E_TYPEMISMATCH, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.src) + " -> vt " + std::to_string(c.to));
    VARIANT out;
    VariantInit(&out);
    const HRESULT hr = VariantChangeType(&out, &c.src, c.flags, c.to);
    EXPECT_EQ(hr, c.hr);
    if (hr == S_OK) {
      EXPECT_EQ(Describe(out), c.expect);
    } else {
      EXPECT_EQ(out.vt, VT_EMPTY);  // the destination stays as it was
    }
    VariantClear(&out);
  }
}

TEST(ComVariantChange, InvalidTypesAreRefused) {
  Variant v(int32_t(1));
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4 | VT_BYREF), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(&out, &v, 0, 15), DISP_E_BADVARTYPE);
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 15;
  EXPECT_EQ(VariantChangeType(&out, &bad, 0, VT_I4), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(nullptr, &v, 0, VT_I4), E_INVALIDARG);
}

TEST(ComVariantChange, InPlaceAndFailureLeavesDestination) {
  Variant v("17");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(Describe(v), "I4:17");

  Variant dest("keep me");
  Variant bad("nope");
  EXPECT_EQ(VariantChangeType(&dest, &bad, 0, VT_R8), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Describe(dest), "BSTR:keep me");
}

TEST(ComVariantChange, ByRefSourceConvertsItsTarget) {
  LONG n = 42;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &n;
  Variant out;
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Describe(out), "BSTR:42");

  Variant inner("3.5");
  VARIANT refVar;
  VariantInit(&refVar);
  refVar.vt = VT_BYREF | VT_VARIANT;
  refVar.pvarVal = &inner;
  ASSERT_EQ(VariantChangeType(&out, &refVar, 0, VT_I4), S_OK);
  EXPECT_EQ(Describe(out), "I4:4");
  EXPECT_EQ(Describe(inner), "BSTR:3.5");  // the referenced value is untouched
}

TEST(ComVariantChange, ByteArraysAndTextCopyBytesAsTheyAre) {
  const char bytes[] = {'a', '\0', 'b', '\xff'};
  Variant text(std::string_view(bytes, sizeof bytes));
  Variant arr;
  ASSERT_EQ(VariantChangeType(&arr, &text, 0, VT_ARRAY | VT_UI1), S_OK);
  ASSERT_EQ(arr.vt, VT_ARRAY | VT_UI1);
  LONG lo = -1, hi = -1;
  SafeArrayGetLBound(arr.parray, 1, &lo);
  SafeArrayGetUBound(arr.parray, 1, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 3);
  EXPECT_EQ(std::memcmp(arr.parray->pvData, bytes, sizeof bytes), 0);

  Variant back;
  ASSERT_EQ(VariantChangeType(&back, &arr, 0, VT_BSTR), S_OK);
  ASSERT_EQ(SysStringLen(back.bstrVal), sizeof bytes);
  EXPECT_EQ(std::memcmp(back.bstrVal, bytes, sizeof bytes), 0);

  // Other arrays do not convert.
  Variant ints;
  ints.vt = VT_ARRAY | VT_I4;
  ints.parray = SafeArrayCreateVector(VT_I4, 0, 2);
  EXPECT_EQ(VariantChangeType(&back, &ints, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&back, &arr, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&back, &text, 0, VT_ARRAY | VT_I4), DISP_E_TYPEMISMATCH);
}

// An object whose default (DISPID_VALUE) property is 12.
class Valued : public com::DispatchObject {
 public:
  Valued() : DispatchObject("Valued") {
    AddPropertyGet("Value", DISPID_VALUE, VT_I4, [](com::DispCall& c) {
      c.result = int32_t(12);
      return S_OK;
    });
  }
};

TEST(ComVariantChange, ObjectsConvertThroughTheirValueProperty) {
  com::Ptr<IDispatch> obj(new Valued, false);
  Variant v(obj.Get());
  Variant out;
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Describe(out), "BSTR:12");
  EXPECT_EQ(VariantChangeType(&out, &v, VARIANT_NOVALUEPROP, VT_BSTR), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(out.vt, VT_UNKNOWN);
  EXPECT_NE(out.punkVal, nullptr);

  comtest::Probe* probe = new comtest::Probe;
  Variant unk(static_cast<IUnknown*>(static_cast<comtest::IProbe*>(probe)), false);
  EXPECT_EQ(VariantChangeType(&out, &unk, 0, VT_DISPATCH), E_NOINTERFACE);
  EXPECT_EQ(VariantChangeType(&out, &unk, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(ComVariantChange, VariantHelperThrowsComError) {
  Variant v("x");
  try {
    (void)static_cast<int32_t>(v);
    FAIL() << "no exception";
  } catch (const com::ComError& e) {
    EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
    EXPECT_STREQ(e.ErrorMessage(), "Type mismatch.");
  }
  EXPECT_EQ(static_cast<double>(Variant("2.25")), 2.25);
  EXPECT_EQ(static_cast<std::string>(Variant(int32_t(-3))), "-3");
  EXPECT_TRUE(static_cast<bool>(Variant("True")));
}

}  // namespace
