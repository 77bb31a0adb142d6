// Tests of the value conversions in both directions, with a date converter
// like the connector's registered in place of the connector's class.
#include "Y4Convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Y4Connector.h"
#include "Y4TestObjects.h"
#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPInternalObjectImpl.h"
#include "ZEPObject.h"
#include "comrt/classtable.h"
#include "comrt/oledate.h"
#include "erpsim/connector.h"
#include "mvcore/MVDateTime.h"
#include "registry/RegistryKey.h"

namespace {

// Tests ZEPDataAsVariant, which turns values into call arguments, and ZEPVariantAsData, which
// turns call results into values. Arg, Value and the two Refusal helpers wrap these; each Refusal
// returns the HRESULT of the ComError thrown, or S_OK if none was. SetUp points the registry at a
// test file and registers y4test::DateConverter under the connector's date-converter CLSID, so
// date conversions get Java date objects from it. TearDown drops the converter before revoking the
// class and clears the error slot. The minimal adapter, connection and class exist only to host
// objects. DispatchBackedObject stands for the adapter's own objects by carrying a dispatch
// interface through Y4DispatchSource.
class ConvertTestAdapter : public ZEPAdapter {
 public:
  ConvertTestAdapter() : ZEPAdapter("Y4ConvertTest") {}
};
class ConvertTestConnection : public ZEPConnection {
 public:
  explicit ConvertTestConnection(ZEPAdapter& prmAdapter) : ZEPConnection(prmAdapter, "Y4ConvertTestConnection") {}
};
class ConvertTestClass : public ZEPClass {
 public:
  explicit ConvertTestClass(ZEPConnection& prmConnection) : ZEPClass(prmConnection, "Item") {}

 protected:
  bool vIsValid() const override { return true; }
  ZEPObject vNewObject() override { return ZEPObject(); }
};
// A business object of the adapter: it carries its own dispatch interface.
class DispatchBackedObject : public ZEPInternalObjectImpl, public Y4DispatchSource {
 public:
  DispatchBackedObject(ZEPClass& prmClass, IDispatch* prmDispatch)
      : ZEPInternalObjectImpl(prmClass, mvvector<ZEPData>()), dispatch_(prmDispatch) {}
  // This adds a reference before returning, so the caller owns one reference of its own.
  IDispatch* GetDispatch() const override {
    dispatch_->AddRef();
    return dispatch_.Get();
  }

 private:
  com::Ptr<IDispatch> dispatch_;
};

// 2208988800 exceeds INT32_MAX (2147483647) by 61505153, so a 32-bit path would lose it.
constexpr int64_t kJan2040 = 2208988800;  // beyond 32 bits
constexpr int32_t k1960 = -315619200;     // 1960-01-01 UTC

class Y4ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registry reads go to this test file for the length of each test.
    registry::SetFileOverride(::testing::TempDir() + "y4convert-no-registry");
    // Each creation gets a new DateConverter. The local pointer releases its own reference after
    // QueryInterface hands the requested interface to the caller.
    cookie = com::RegisterClass(erpsim::kDateConverterClsid, "", [](IUnknown*, REFIID riid, void** ppv) {
      com::Ptr<IDispatch> converter(new y4test::DateConverter, false);
      return converter->QueryInterface(riid, ppv);
    });
    ASSERT_NE(cookie, 0u);
  }
  void TearDown() override {
    // The converter is dropped before its class is revoked, so the next test starts without one.
    ExitDateConverter();
    com::RevokeClass(cookie);
    registry::SetFileOverride("");
    ZEPAdapter::gGetError(true);
  }

  // The argument made for prmValue as prmType.
  static com::Variant Arg(const ZEPData& prmValue, ZEP::DataType prmType) {
    com::Variant v;
    ZEPDataAsVariant(v, prmValue, prmType);
    return v;
  }
  // The seconds a Java date argument carries.
  static int64_t Seconds(const com::Variant& prmDate) {
    EXPECT_EQ(prmDate.vt, VT_DISPATCH);
    // INT64_MIN makes a wrong variant fail the comparison without calling through a null pointer.
    if (prmDate.vt != VT_DISPATCH || !prmDate.pdispVal) return INT64_MIN;
    return static_cast<int64_t>(com::Invoke(prmDate.pdispVal, "getTime", DISPATCH_METHOD));
  }
  static HRESULT Refusal(const ZEPData& prmValue, ZEP::DataType prmType) {
    try {
      Arg(prmValue, prmType);
    } catch (const com::ComError& e) {
      return e.Error();
    }
    return S_OK;
  }
  static ZEPData Value(const VARIANT& prmValue, ZEP::DataType prmType = ZEP::String) {
    ZEPData d;
    ZEPVariantAsData(d, prmValue, prmType);
    return d;
  }
  static HRESULT Refusal(const VARIANT& prmValue, ZEP::DataType prmType = ZEP::String) {
    try {
      Value(prmValue, prmType);
    } catch (const com::ComError& e) {
      return e.Error();
    }
    return S_OK;
  }
  static com::Variant JavaDateOf(int64_t prmSeconds) {
    return com::Variant(static_cast<IDispatch*>(new y4test::JavaDate(prmSeconds)), false);
  }

  uint32_t cookie = 0;
};

TEST_F(Y4ConvertTest, NumbersAndTextsAsArguments) {
  const com::Variant i = Arg(ZEPData(5), ZEP::Integer);
  EXPECT_EQ(i.vt, VT_I4);
  EXPECT_EQ(i.lVal, 5);
  EXPECT_EQ(Arg(ZEPData(7L, ZEP::Duration), ZEP::Duration).lVal, 7);
  EXPECT_EQ(Arg(ZEPData(3L, ZEP::ValueList), ZEP::ValueList).vt, VT_I4);
  EXPECT_EQ(Arg(ZEPData(static_cast<long>(INT32_MIN), ZEP::Integer), ZEP::Integer).lVal, INT32_MIN);
  // 1L << 40 is 1099511627776, outside the 32 bits of VT_I4, so it is refused in either sign and
  // not cut short.
  EXPECT_EQ(Refusal(ZEPData(1L << 40, ZEP::Integer), ZEP::Integer), E_INVALIDARG);
  EXPECT_EQ(Refusal(ZEPData(-(1L << 40), ZEP::Integer), ZEP::Integer), E_INVALIDARG);

  const com::Variant f = Arg(ZEPData(1.5), ZEP::Float);
  EXPECT_EQ(f.vt, VT_R8);
  EXPECT_EQ(f.dblVal, 1.5);
  // A Null has no number to send: never -1.
  for (ZEP::DataType number : {ZEP::Integer, ZEP::Duration, ZEP::ValueList, ZEP::Float}) {
    EXPECT_EQ(Refusal(ZEPData(0L, ZEP::Null), number), E_INVALIDARG) << number;
    EXPECT_EQ(Refusal(ZEPData(), number), E_INVALIDARG) << number;
  }

  EXPECT_EQ(Arg(ZEPData("abc "), ZEP::String).ToString(), "abc ");
  // As a string, Null becomes the empty text, unlike the numeric types above, which refuse it.
  EXPECT_EQ(Arg(ZEPData(0L, ZEP::Null), ZEP::String).ToString(), "");
  EXPECT_EQ(Arg(ZEPData(42), ZEP::String).ToString(), "42");
  const MVDateTime day("2001-02-03 13:14:15", "%Y-%m-%d %H:%M:%S");
  // A date sent as a string keeps only its date part.
  EXPECT_EQ(Arg(ZEPData(day), ZEP::String).ToString(), "2001-02-03");  // the date part only

  // Booleans, vectors and the other kinds have no argument form and are refused whatever the
  // value.
  for (ZEP::DataType refused : {ZEP::Boolean, ZEP::Vector, ZEP::Undefined, ZEP::Null, ZEP::UserType, ZEP::Other})
    EXPECT_EQ(Refusal(ZEPData(1), refused), E_INVALIDARG) << refused;
}

// Dates travel whole, in 64 bits, whatever their year; the "no date" value
// and Null as the connector's null date.
TEST_F(Y4ConvertTest, DatesAsArgumentsTravelAsJavaDates) {
  // Each value goes out as a Java date and is read back with getTime, including pre-1970 dates,
  // dates past INT32_MAX and the maximum date.
  for (int64_t seconds : {int64_t{86400}, int64_t{k1960}, int64_t{INT32_MAX} + 1, kJan2040,
                          MVDateTime::maximum.GetSeconds()})
    EXPECT_EQ(Seconds(Arg(ZEPData(MVDateTime(seconds)), ZEP::DateTime)), seconds) << seconds;
  // The minimum date, Null and an undefined value all become a VT_DISPATCH with a null pointer.
  for (const ZEPData& none : {ZEPData(MVDateTime::minimum), ZEPData(0L, ZEP::Null), ZEPData()}) {
    const com::Variant date = Arg(none, ZEP::DateTime);
    EXPECT_EQ(date.vt, VT_DISPATCH) << none.GetTypeName();
    EXPECT_EQ(date.pdispVal, nullptr) << none.GetTypeName();
  }
}

TEST_F(Y4ConvertTest, ObjectsAsArguments) {
  MVSmartPtr<ZEPAdapter> adapter(new ConvertTestAdapter());
  MVSmartPtr<ZEPConnection> connection(new ConvertTestConnection(*adapter));
  MVSmartPtr<ZEPClass> cls(new ConvertTestClass(*connection));

  // An empty handle (the default of an Object operand) and Null: no object.
  const ZEPObject empty;
  for (const ZEPData& none : {ZEPData(&empty), ZEPData(0L, ZEP::Null)}) {
    const com::Variant v = Arg(none, ZEP::Object);
    EXPECT_EQ(v.vt, VT_DISPATCH);
    EXPECT_EQ(v.pdispVal, nullptr);
  }
  // The adapter's own object: its dispatch interface, counted once more.
  com::Ptr<IDispatch> sample(new y4test::Sample, false);
  {
    const ZEPObject own = (new DispatchBackedObject(*cls, sample))->NewObject();
    const com::Variant v = Arg(ZEPData(&own), ZEP::Object);
    EXPECT_EQ(v.pdispVal, sample.Get());
  }
  // Another adapter's object, or a value of another kind: refused.
  {
    // A plain ZEPInternalObjectImpl has no dispatch source, so it is refused.
    const ZEPObject foreign = (new ZEPInternalObjectImpl(*cls, mvvector<ZEPData>()))->NewObject();
    EXPECT_EQ(Refusal(ZEPData(&foreign), ZEP::Object), E_INVALIDARG);
  }
  EXPECT_EQ(Refusal(ZEPData(5), ZEP::Object), E_INVALIDARG);
}

TEST_F(Y4ConvertTest, ResultsAsValues) {
  // Booleans become Integer 1 or 0, both integer widths become Integer, and both floating widths
  // become Float.
  com::Variant t(true), f(false), i2(int16_t{-3}), i4(int32_t{7}), r4(1.5f), r8(2.25);
  EXPECT_EQ(Value(t).GetType(), ZEP::Integer);
  EXPECT_EQ(Value(t).AsInteger(), 1);
  EXPECT_EQ(Value(f).AsInteger(), 0);
  EXPECT_EQ(Value(i2).AsInteger(), -3);
  EXPECT_EQ(Value(i4).AsInteger(), 7);
  EXPECT_EQ(Value(r4).GetType(), ZEP::Float);
  EXPECT_EQ(Value(r4).AsFloat(), 1.5);
  EXPECT_EQ(Value(r8).AsFloat(), 2.25);

  // Strings lose trailing white space only; a null string is empty.
  EXPECT_EQ(Value(com::Variant("  ABC  \t")).AsString(), "  ABC");
  com::Variant nullText;
  nullText.vt = VT_BSTR;
  nullText.bstrVal = nullptr;
  EXPECT_EQ(Value(nullText).GetType(), ZEP::String);
  EXPECT_EQ(Value(nullText).AsString(), "");

  // Date texts.
  const ZEPData d = Value(com::Variant("2001-02-03"), ZEP::DateTime);
  EXPECT_EQ(d.GetType(), ZEP::DateTime);
  EXPECT_EQ(d.AsDateTime(), MVDateTime("2001-02-03", "%Y-%m-%d"));
  // An unreadable date text gives Null and raises no error.
  for (const char* none : {"", "03.02.2001", "tomorrow"})
    EXPECT_EQ(Value(com::Variant(none), ZEP::DateTime).GetType(), ZEP::Null) << none;
  EXPECT_EQ(Value(nullText, ZEP::DateTime).GetType(), ZEP::Null);

  // Empty, Null, currency, decimal, error and 64-bit integer results have no value form and throw
  // E_INVALIDARG.
  for (const com::Variant& refused : {com::Variant(), com::Variant::Null(), com::Variant(CY{10000}),
                                      com::Variant(DECIMAL{}), com::Variant::Error(E_FAIL),
                                      com::Variant(int64_t{1})})
    EXPECT_EQ(Refusal(refused), E_INVALIDARG) << refused.vt;
}

TEST_F(Y4ConvertTest, OleDatesReadTheirClockTimeAsUtc) {
  com::DateFields noon;
  noon.year = 2000, noon.month = 1, noon.day = 1, noon.hour = 12;
  DATE date = 0;
  ASSERT_TRUE(com::OleDateFromFields(noon, &date));
  const ZEPData v = Value(com::Variant::Date(date));
  EXPECT_EQ(v.GetType(), ZEP::DateTime);
  // 2000-01-01 00:00 UTC is 946684800, and adding 12 × 3600 gives 946728000, so the clock time is
  // read with no local offset.
  EXPECT_EQ(v.AsDateTime().GetSeconds(), 946728000);
  // Before 1900, and before 1970: refused.
  for (int year : {1899, 1950}) {
    com::DateFields f;
    f.year = year, f.month = 6, f.day = 1;
    ASSERT_TRUE(com::OleDateFromFields(f, &date));
    EXPECT_EQ(Refusal(com::Variant::Date(date)), E_INVALIDARG) << year;
  }
}

TEST_F(Y4ConvertTest, JavaDatesAsValues) {
  const ZEPData d = Value(JavaDateOf(1000));
  EXPECT_EQ(d.GetType(), ZEP::DateTime);
  EXPECT_EQ(d.AsDateTime().GetSeconds(), 1000);
  // Every date keeps its seconds, before 1970 and after 2038 too.
  for (int64_t seconds : {int64_t{-1}, int64_t{k1960}, int64_t{INT32_MAX}, int64_t{INT32_MAX} + 1, kJan2040})
    EXPECT_EQ(Value(JavaDateOf(seconds)).AsDateTime().GetSeconds(), seconds) << seconds;
  // The null date is no date, asked of no converter.
  const int before = y4test::DateConverter::calls;
  EXPECT_EQ(Value(com::Variant(static_cast<IDispatch*>(nullptr))).GetType(), ZEP::Null);
  EXPECT_EQ(y4test::DateConverter::calls, before);
  // There and back.
  EXPECT_EQ(Value(Arg(ZEPData(MVDateTime(123456789)), ZEP::DateTime)).AsDateTime().GetSeconds(), 123456789);
}

// With the class revoked and the converter dropped, the first date conversion must fail with a
// status rather than a COM error.
TEST_F(Y4ConvertTest, MissingDateConverterRaisesAStatus) {
  com::RevokeClass(cookie);
  cookie = 0;
  ExitDateConverter();
  try {
    TimeTAsJavaDate(5);
    ADD_FAILURE() << "no status";
  } catch (const ZEPStatus& s) {
    EXPECT_TRUE(s.IsError());
    EXPECT_EQ(s.GetVal(), 3016);
    EXPECT_EQ(s.GetContext("Name").AsString(), "DateConverter");
    EXPECT_EQ(s.GetContext("CLSID").AsString(), "{602EA84F-8659-403A-BA2E-EB4577408087}");
    EXPECT_EQ(s.GetContext("Error").AsString(), "0x80040154");  // REGDB_E_CLASSNOTREG
  }
}

}  // namespace
