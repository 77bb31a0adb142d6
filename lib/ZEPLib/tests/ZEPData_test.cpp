// Values: construction, conversion, comparison, quoting and printing.
#include "ZEPData.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "ZEPAdapter.h"
#include "ZEPObject.h"
#include "ZEPPtrHandler.h"
#include "ZEPStatus.h"
#include "ZEPVector.h"
#include "support/ZEPTestAdapter.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEP_TEST_SANITIZER_HEAP 1
// From the sanitizer's run-time (sanitizer/allocator_interface.h).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

// The bytes the heap holds for the program, so that a test can tell that an
// adopted buffer went back: the tests use buffers far larger than anything
// else they allocate meanwhile. Under a sanitizer its own allocator answers
// (AddressSanitizer also reports a buffer freed the wrong way).
std::size_t HeapInUse() {
#if defined(ZEP_TEST_SANITIZER_HEAP)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

constexpr std::size_t kBigBuffer = 4u << 20;

// A text of kBigBuffer bytes made with new char[], as an adopting caller
// makes it.
char* NewBigText(const char* prmStart) {
  char* text = new char[kBigBuffer];
  std::memset(text, 'x', kBigBuffer - 1);
  text[kBigBuffer - 1] = '\0';
  std::memcpy(text, prmStart, std::strlen(prmStart));
  return text;
}

std::string Dumped(const ZEPData& prmValue) {
  std::ostringstream out;
  prmValue.Dump(out);
  return out.str();
}

ZEPData Other() { return ZEPData(ZEPInternalData(), ZEP::Other); }

class ZEPDataTest : public ::testing::Test {
 protected:
  void SetUp() override { ZEPAdapter::gGetError(true); }
  void TearDown() override { ZEPAdapter::gGetError(true); }
};

}  // namespace

TEST(ZEPDatatype, Names) {
  const char* names[] = {"Undefined", "Boolean",   "Integer",   "Float",    "DateTime",
                         "Duration",  "String",    "ValueList", "ZEPVector", "ZEPObject",
                         "UserType",  "Other",     "Null"};
  for (int i = 0; i <= 12; ++i)
    EXPECT_STREQ(ZEPDatatype(static_cast<ZEP::DataType>(i)).GetName(), names[i]);
  EXPECT_STREQ(ZEPDatatype(static_cast<ZEP::DataType>(13)).GetName(), "?????");
  EXPECT_STREQ(ZEPDatatype(static_cast<ZEP::DataType>(-1)).GetName(), "?????");
  EXPECT_EQ(static_cast<ZEP::DataType>(ZEPDatatype()), ZEP::Undefined);
}

TEST_F(ZEPDataTest, ConstructorFromLongAndType) {
  struct Case {
    ZEP::DataType in;
    long value;
    ZEP::DataType type;
    long asInteger;
  } cases[] = {
      {ZEP::Boolean, 5, ZEP::Boolean, 1},      {ZEP::Integer, -7, ZEP::Integer, -7},
      {ZEP::DateTime, 99, ZEP::DateTime, 99},  {ZEP::Duration, 3, ZEP::Duration, 3},
      {ZEP::ValueList, 4, ZEP::ValueList, 4},  {ZEP::Float, 3, ZEP::Float, 3},
      {ZEP::Null, 77, ZEP::Null, -1},          {ZEP::Object, 5, ZEP::Undefined, 0},
      {ZEP::String, 5, ZEP::Undefined, 0},     {ZEP::Other, 5, ZEP::Undefined, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ZEPDatatype(c.in).GetName());
    ZEPData v(c.value, c.in);
    EXPECT_EQ(v.GetType(), c.type);
    EXPECT_EQ(v.AsInteger(-1), c.asInteger);
  }
  EXPECT_EQ(ZEPData(3L, ZEP::Float).AsFloat(), 3.0);
  EXPECT_EQ(ZEPData(77L, ZEP::Null).GetInternal().AsInteger(), 0);
}

// One row per value: the conversions that take a default get 0 / 99.0 /
// "dflt" so that defaults show.
TEST_F(ZEPDataTest, ConversionTable) {
  struct Case {
    const char* name;
    ZEPData value;
    long asInteger;
    double asFloat;
    const char* text;
    bool asBoolean;
  } cases[] = {
      {"Undefined", ZEPData(), 0, 0.0, "Undefined", false},
      {"Boolean", ZEPData(true), 1, 1.0, "1", true},
      {"Integer", ZEPData(42), 42, 42.0, "42", true},
      {"Float 2.9", ZEPData(2.9), 2, 2.9, "2.900000", true},
      {"Float -2.9", ZEPData(-2.9), -2, -2.9, "-2.900000", true},
      {"String 12abc", ZEPData("12abc"), 12, 12.0, "12abc", true},
      {"String  -3.5", ZEPData(" -3.5"), -3, -3.5, " -3.5", true},
      {"String empty", ZEPData(""), 0, 0.0, "", false},
      {"Duration", ZEPData(7L, ZEP::Duration), 7, 7.0, "7", true},
      {"ValueList", ZEPData(3L, ZEP::ValueList), 3, 3.0, "3", true},
      {"Null", ZEPData(0L, ZEP::Null), 0, 99.0, "dflt", false},
      {"Other", Other(), 0, 0.0, "Unhandled type", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.AsInteger(0), c.asInteger);
    EXPECT_DOUBLE_EQ(c.value.AsFloat(99.0), c.asFloat);
    EXPECT_STREQ(c.value.AsCharP("dflt"), c.text);
    std::string appended = "<";
    c.value.AppendText(appended, "dflt");
    EXPECT_EQ(appended, std::string("<") + c.text);
    EXPECT_EQ(c.value.AsBoolean(), c.asBoolean);
  }
  std::string extremes;
  const ZEPData lowest(LONG_MIN, ZEP::Integer);
  lowest.AppendText(extremes);
  EXPECT_EQ(extremes, lowest.AsCharP());
  // Null gives every default; the operators use -1, -1.0 and minimum.
  ZEPData null(0L, ZEP::Null);
  EXPECT_EQ(null.AsInteger(-5), -5);
  EXPECT_EQ(null.AsDuration(8), 8);
  EXPECT_EQ(null.AsDateTime(MVDateTime(12)), MVDateTime(12));
  EXPECT_EQ(null.AsString("none"), "none");
  EXPECT_EQ(static_cast<long>(null), -1);
  EXPECT_EQ(static_cast<double>(null), -1.0);
  EXPECT_EQ(static_cast<MVDateTime>(null), MVDateTime::minimum);
  EXPECT_EQ(null.As(ZEP::Duration).AsInteger(), 0);
  EXPECT_EQ(null.As(ZEP::Integer).AsInteger(), -1);
}

TEST_F(ZEPDataTest, OutOfRangeNumbersClamp) {
  struct Case {
    ZEPData value;
    long expected;
  } cases[] = {
      {ZEPData(1e300), LONG_MAX},
      {ZEPData(-1e300), LONG_MIN},
      {ZEPData(std::nan("")), 0},
      {ZEPData("99999999999999999999999"), LONG_MAX},
      {ZEPData("-99999999999999999999999"), LONG_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.AsInteger(0), c.expected) << c.value.AsCharP();
  EXPECT_EQ(ZEPData(1e300).AsDateTime().GetSeconds(), LONG_MAX);
}

TEST_F(ZEPDataTest, AsTable) {
  struct Case {
    ZEPData value;
    ZEP::DataType to;
    ZEP::DataType type;
    const char* text;
  } cases[] = {
      {ZEPData(42), ZEP::String, ZEP::String, "42"},
      {ZEPData("7"), ZEP::Integer, ZEP::Integer, "7"},
      {ZEPData(2), ZEP::Boolean, ZEP::Boolean, "1"},
      {ZEPData("x"), ZEP::Float, ZEP::Float, "0.000000"},
      {ZEPData(5), ZEP::Null, ZEP::Null, ""},
      {ZEPData(5), ZEP::UserType, ZEP::Undefined, "Undefined"},
      {ZEPData(5), ZEP::Other, ZEP::Undefined, "Undefined"},
      {ZEPData(5), ZEP::Undefined, ZEP::Undefined, "Undefined"},
      {ZEPData(5), ZEP::ValueList, ZEP::ValueList, "5"},
      {ZEPData(100L, ZEP::DateTime), ZEP::Integer, ZEP::Integer, "100"},
      // To its own type: the same value.
      {ZEPData(-3), ZEP::Integer, ZEP::Integer, "-3"},
      {ZEPData(2.5), ZEP::Float, ZEP::Float, "2.500000"},
      {ZEPData(9L, ZEP::Duration), ZEP::Duration, ZEP::Duration, "9"},
      {ZEPData(std::string("ab\0cd", 5)), ZEP::String, ZEP::String, "ab"},
  };
  for (const Case& c : cases) {
    ZEPData converted = c.value.As(c.to);
    EXPECT_EQ(converted.GetType(), c.type) << c.text;
    EXPECT_STREQ(converted.AsCharP(""), c.text);
  }
}

// Assigning the value an attribute holds gives what AsValueOf gives, into a
// value that held a text or a number before; a borrowed text is copied.
TEST_F(ZEPDataTest, AssignValueOfIsAsValueOf) {
  char buffer[] = "lent";
  const ZEPData values[] = {ZEPData(42), ZEPData(0.1), ZEPData("7"), ZEPData(buffer, ZEP::Reference),
                            ZEPData(100L, ZEP::DateTime), ZEPData(0L, ZEP::Null)};
  const ZEP::DataType types[] = {ZEP::Integer, ZEP::Float, ZEP::String, ZEP::DateTime, ZEP::Boolean};
  for (const ZEPData& value : values) {
    for (const ZEP::DataType type : types) {
      for (ZEPData target : {ZEPData("before"), ZEPData(1)}) {
        const ZEPData expected = value.AsValueOf(type);
        target.AssignValueOf(value, type);
        EXPECT_EQ(target.GetType(), expected.GetType()) << value.AsCharP() << " as " << ZEPDatatype(type).GetName();
        EXPECT_STREQ(target.AsCharP("null"), expected.AsCharP("null")) << ZEPDatatype(type).GetName();
      }
    }
  }
  ZEPData copied;
  copied.AssignValueOf(values[3], ZEP::String);
  buffer[0] = 'b';
  EXPECT_STREQ(copied.AsCharP(), "lent");
}

// A write into an attribute converts what keeps its meaning and refuses the
// rest, leaving the target as it was and the error slot empty.
TEST_F(ZEPDataTest, AssignConvertedValueOfRefusesWhatWouldChangeTheValue) {
  struct Case {
    ZEPData value;
    ZEP::DataType type;
    const char* converted;  // the text of the result; null: refused
  };
  const Case cases[] = {
      {ZEPData(" 42 "), ZEP::Integer, "42"},
      {ZEPData("-7"), ZEP::Duration, "-7"},
      {ZEPData("1"), ZEP::Boolean, "1"},
      {ZEPData("2.5"), ZEP::Float, "2.500000"},
      {ZEPData("2024/01/02 03:04:05"), ZEP::DateTime, "2024/01/02 03:04:05"},
      {ZEPData(7.0), ZEP::Integer, "7"},
      {ZEPData(42), ZEP::String, "42"},
      {ZEPData(), ZEP::Integer, "0"},  // no value: the fallback, as before
      {ZEPData("abc"), ZEP::Integer, nullptr},
      {ZEPData("12abc"), ZEP::Integer, nullptr},
      {ZEPData(""), ZEP::Integer, nullptr},
      {ZEPData("12.5"), ZEP::Integer, nullptr},
      {ZEPData("12.0"), ZEP::Integer, nullptr},
      {ZEPData(""), ZEP::DateTime, nullptr},
      {ZEPData(7.9), ZEP::Integer, nullptr},
      {ZEPData("99999999999999999999"), ZEP::Integer, nullptr},
      {ZEPData("-99999999999999999999"), ZEP::ValueList, nullptr},
      {ZEPData("true"), ZEP::Boolean, nullptr},
      {ZEPData("abc"), ZEP::Float, nullptr},
      {ZEPData("1e999"), ZEP::Float, nullptr},
      {ZEPData("nan"), ZEP::Float, nullptr},
      {ZEPData("not a date"), ZEP::DateTime, nullptr},
      {ZEPData(1e300), ZEP::Integer, nullptr},
      {ZEPData(std::nan("")), ZEP::Integer, nullptr},
      {ZEPData(-1e300), ZEP::DateTime, nullptr},
  };
  for (const Case& c : cases) {
    ZEPData target("before");
    const bool converted = target.AssignConvertedValueOf(c.value, c.type);
    EXPECT_EQ(converted, c.converted != nullptr) << c.value.AsCharP() << " as " << ZEPDatatype(c.type).GetName();
    if (converted) {
      EXPECT_EQ(target.GetType(), c.type) << c.value.AsCharP();
      EXPECT_STREQ(target.AsCharP(), c.converted) << c.value.AsCharP();
    } else {
      EXPECT_STREQ(target.AsCharP(), "before") << c.value.AsCharP();
    }
    EXPECT_EQ(ZEPAdapter::gGetError(true).GetNbStatus(), 0u) << c.value.AsCharP();
  }
}

// The local time zone of the process for the life of the object.
class LocalZone {
 public:
  explicit LocalZone(const char* prmZone) {
    if (const char* before = std::getenv("TZ")) saved = before;
    hadZone = std::getenv("TZ") != nullptr;
    setenv("TZ", prmZone, 1);
    tzset();
  }
  ~LocalZone() {
    if (hadZone)
      setenv("TZ", saved.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved;
  bool hadZone = false;
};

// Texts written into DATETIME, INTEGER and REAL attributes, each with its
// outcome: the value the attribute then holds (a date in local time, here
// Paris: UTC+1 in winter), or refused. Dates are read in the default format
// and in ISO 8601; a zone names an instant, which is converted. Integers
// come from decimal integer texts only; the empty text is refused alike.
TEST_F(ZEPDataTest, TextsIntoDateIntegerAndRealTargets) {
  LocalZone paris("Europe/Paris");
  struct Case {
    const char* text;
    ZEP::DataType type;
    const char* held;  // the attribute's value as text; null: refused
  };
  const Case cases[] = {
      // DATETIME
      {"2024/01/02 03:04:05", ZEP::DateTime, "2024/01/02 03:04:05"},
      {"2024-01-02", ZEP::DateTime, "2024/01/02 00:00:00"},
      {"2024-01-02 03:04:05", ZEP::DateTime, "2024/01/02 03:04:05"},
      {"2024-01-02T03:04:05", ZEP::DateTime, "2024/01/02 03:04:05"},
      {"2024-01-02T03:04", ZEP::DateTime, "2024/01/02 03:04:00"},
      {" 2024-01-02 03:04:05.000 ", ZEP::DateTime, "2024/01/02 03:04:05"},
      {"2024-01-02T03:04:05Z", ZEP::DateTime, "2024/01/02 04:04:05"},
      {"2024-01-02T03:04:05+05:30", ZEP::DateTime, "2024/01/01 22:34:05"},
      {"2024-07-02T03:04:05-0200", ZEP::DateTime, "2024/07/02 07:04:05"},
      {"2024-01-02 03:04:05.000+01", ZEP::DateTime, "2024/01/02 03:04:05"},
      {"2024-01-02T03:04:05.5", ZEP::DateTime, nullptr},  // dates are whole seconds
      {"2024-01-02T03:04:05.250Z", ZEP::DateTime, nullptr},
      {"2024-02-30", ZEP::DateTime, nullptr},
      {"2024-01-02T24:00:00", ZEP::DateTime, nullptr},
      {"2024-01-02Z", ZEP::DateTime, nullptr},  // a zone needs a time
      {"2024-01-02 03:04:05 +01", ZEP::DateTime, nullptr},
      {"1970-01-01T00:00:00Z", ZEP::DateTime, nullptr},  // the "no date" value
      {"2024/01/02", ZEP::DateTime, nullptr},
      {"02.01.2024", ZEP::DateTime, nullptr},
      {"2460000.5", ZEP::DateTime, nullptr},
      {"", ZEP::DateTime, nullptr},
      {"   ", ZEP::DateTime, nullptr},
      // INTEGER
      {"42", ZEP::Integer, "42"},
      {" -42 ", ZEP::Integer, "-42"},
      {"+42", ZEP::Integer, "42"},
      {"9223372036854775807", ZEP::Integer, "9223372036854775807"},
      {"9223372036854775808", ZEP::Integer, nullptr},
      {"0x10", ZEP::Integer, nullptr},
      {"1e3", ZEP::Integer, nullptr},
      {"12.0", ZEP::Integer, nullptr},
      {"12.7", ZEP::Integer, nullptr},
      {"1 000", ZEP::Integer, nullptr},
      {"+-1", ZEP::Integer, nullptr},
      {"-", ZEP::Integer, nullptr},
      {"", ZEP::Integer, nullptr},
      // REAL
      {"2.5", ZEP::Float, "2.500000"},
      {" -0.125 ", ZEP::Float, "-0.125000"},
      {"1e3", ZEP::Float, "1000.000000"},
      {"+.5", ZEP::Float, "0.500000"},
      {"5.", ZEP::Float, "5.000000"},
      {"0x10", ZEP::Float, nullptr},
      {"inf", ZEP::Float, nullptr},
      {"nan", ZEP::Float, nullptr},
      {"1e999", ZEP::Float, nullptr},
      {"1,5", ZEP::Float, nullptr},
      {"e5", ZEP::Float, nullptr},
      {"+-5", ZEP::Float, nullptr},
      {".", ZEP::Float, nullptr},
      {"", ZEP::Float, nullptr},
  };
  for (const Case& c : cases) {
    ZEPData target("before");
    const bool converted = target.AssignConvertedValueOf(ZEPData(c.text), c.type);
    const std::string label = std::string("'") + c.text + "' into " + ZEPDatatype(c.type).GetName();
    EXPECT_EQ(converted, c.held != nullptr) << label;
    if (converted && c.held != nullptr) {
      EXPECT_STREQ(target.AsCharP(), c.held) << label;
    }
    EXPECT_EQ(ZEPAdapter::gGetError(true).GetNbStatus(), 0u) << label;
  }
}

// Numbers written into integer and date attributes: a whole Float is the
// integer (or the seconds) it names; a fraction would be cut off and is
// refused, as the text of it is.
TEST_F(ZEPDataTest, AFloatWithAFractionIsNoIntegerAndNoDate) {
  const struct {
    double value;
    ZEP::DataType type;
    bool converted;
  } cases[] = {
      {12.0, ZEP::Integer, true},  {12.7, ZEP::Integer, false},  {-12.7, ZEP::Duration, false},
      {0.5, ZEP::Boolean, false},  {1.0, ZEP::Boolean, true},    {1700000000.0, ZEP::DateTime, true},
      {2460000.5, ZEP::DateTime, false},
  };
  for (const auto& c : cases) {
    ZEPData target("before");
    EXPECT_EQ(target.AssignConvertedValueOf(ZEPData(c.value), c.type), c.converted)
        << c.value << " into " << ZEPDatatype(c.type).GetName();
  }
}

// AsDateTime reads what a write into a date attribute reads.
TEST_F(ZEPDataTest, AsDateTimeReadsIsoTextsToo) {
  LocalZone utc("UTC");
  EXPECT_EQ(ZEPData("2024-01-02T03:04:05Z").AsDateTime(), MVDateTime(1704164645));
  EXPECT_EQ(ZEPData("2024/01/02 03:04:05").AsDateTime(), MVDateTime(1704164645));
  EXPECT_TRUE(ZEPAdapter::gGetError(true).IsOk());
}

// The values that name the "no date" instant 1970-01-01 00:00:00 UTC when
// written into a date: 0 as a number, and a text of that instant in any
// form a date is read in (here in Paris, UTC+1 in 1970); never a date,
// another second, the empty text or what is no date at all.
TEST_F(ZEPDataTest, NamesNoDateKnowsTheInstantInEveryForm) {
  LocalZone paris("Europe/Paris");
  const struct {
    ZEPData value;
    bool names;
  } cases[] = {
      {ZEPData(0L, ZEP::Integer), true},
      {ZEPData(0.0), true},
      {ZEPData(-0.0), true},
      {ZEPData("1970-01-01T00:00:00Z"), true},
      {ZEPData(" 1970-01-01 01:00:00 "), true},  // the local time
      {ZEPData("1970-01-01T02:00:00.000+02:00"), true},
      {ZEPData("1970/01/01 01:00:00"), true},  // the default format
      {ZEPData("1970-01-01 00:00:00"), false},  // an hour before, in Paris
      {ZEPData("1970-01-01T00:00:01Z"), false},
      {ZEPData("1970-01-01T00:00:00.5Z"), false},
      {ZEPData(1L, ZEP::Integer), false},
      {ZEPData(0.5), false},
      {ZEPData(MVDateTime::minimum), false},  // no date already
      {ZEPData(0L, ZEP::Null), false},
      {ZEPData(""), false},
      {ZEPData("not a date"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.NamesNoDate(), c.names) << ZEPDatatype(c.value.GetType()).GetName() << " " << c.value.AsCharP();
    // And the conversion into a date still refuses every such text.
    ZEPData date;
    if (c.names && c.value.GetType() == ZEP::String) {
      EXPECT_FALSE(date.AssignConvertedValueOf(c.value, ZEP::DateTime)) << c.value.AsCharP();
    }
  }
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetNbStatus(), 0u);
}

// A text converted to text shares an owned holder, and copies a borrowed
// one: the converted value must not follow the lender's buffer.
TEST_F(ZEPDataTest, TextAsTextOwnsItsCharacters) {
  char buffer[] = "lent";
  const ZEPData borrowed(buffer, ZEP::Reference);
  const ZEPData fromBorrowed = borrowed.As(ZEP::String);
  const ZEPData owned("kept");
  const ZEPData fromOwned = owned.As(ZEP::String);
  buffer[0] = 'b';
  EXPECT_STREQ(borrowed.AsCharP(), "bent");
  EXPECT_STREQ(fromBorrowed.AsCharP(), "lent");
  EXPECT_EQ(fromOwned.AsPointer(), owned.AsPointer());
  EXPECT_STREQ(fromOwned.AsCharP(), "kept");
}

TEST_F(ZEPDataTest, TextRingReusesASlotAfterTwentyTexts) {
  ZEPData fortyTwo(42);
  ZEPData asString = fortyTwo.As(ZEP::String);
  const char* first = ZEPData(1000).AsCharP();
  ZEPData text("no slot");
  for (int i = 1; i < 20; ++i) {
    ZEPData(1000 + i).AsCharP();
    text.AsCharP();  // String texts use no slot
  }
  EXPECT_STREQ(first, "1000");  // 19 further texts: still there
  ZEPData(2000).AsCharP();
  EXPECT_STREQ(first, "2000");  // the 20th reuses its slot
  EXPECT_STREQ(asString.AsCharP(), "42");  // As(String) copied the text out
  EXPECT_STREQ(ZEPData().AsCharP(), "Undefined");
}

TEST_F(ZEPDataTest, TextRingIsPerThread) {
  const char* mine = ZEPData(31).AsCharP();
  std::thread([] {
    for (int i = 0; i < 40; ++i) ZEPData(i).AsCharP();
  }).join();
  EXPECT_STREQ(mine, "31");
}

TEST_F(ZEPDataTest, EqualityAndOrderTable) {
  ZEPVector vector;
  ZEPData vec(&vector, ZEP::Reference);
  ZEPData null(0L, ZEP::Null);
  struct Case {
    const char* name;
    ZEPData left, right;
    bool equal, less;
  } cases[] = {
      {"Integer 3 vs String 3", ZEPData(3), ZEPData("3"), true, false},
      {"String 3 vs Integer 3", ZEPData("3"), ZEPData(3), true, false},
      {"Float 3.0 vs String 3", ZEPData(3.0), ZEPData("3"), true, false},
      {"String 3 vs Float 3.0", ZEPData("3"), ZEPData(3.0), false, true},  // "3" vs "3.000000"
      {"Integer 2 vs String 10", ZEPData(2), ZEPData("10"), false, true},
      {"String 2 vs String 10", ZEPData("2"), ZEPData("10"), false, false},
      {"String ab vs abc", ZEPData("ab"), ZEPData("abc"), false, true},
      {"String case", ZEPData("A"), ZEPData("a"), false, true},
      {"String high byte", ZEPData("\xE9"), ZEPData("z"), false, false},
      {"Boolean vs Integer 5", ZEPData(true), ZEPData(5), true, false},
      {"false vs true", ZEPData(false), ZEPData(true), false, true},
      {"Float NaN", ZEPData(std::nan("")), ZEPData(1.0), false, false},
      {"DateTime", ZEPData(MVDateTime(10)), ZEPData(MVDateTime(20)), false, true},
      {"Duration", ZEPData(5L, ZEP::Duration), ZEPData(5L, ZEP::Duration), true, false},
      {"ValueList self", ZEPData(1L, ZEP::ValueList), ZEPData(1L, ZEP::ValueList), false, false},
      {"Vector self", vec, vec, false, false},
      {"Null self", null, null, true, true},
      {"Undefined vs 5", ZEPData(), ZEPData(5), true, true},
      {"Other vs Integer", Other(), ZEPData(5), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.left == c.right, c.equal);
    EXPECT_EQ(c.left < c.right, c.less);
  }
}

TEST_F(ZEPDataTest, AsStringQuoting) {
  struct Case {
    ZEPData value;
    char quote, escape;
    const char* expected;
  } cases[] = {
      {ZEPData("ab'c"), '\'', static_cast<char>(255), "'ab''c'"},
      {ZEPData("ab'c"), '\'', '\\', "'ab\\'c'"},
      {ZEPData("ab'c"), '\'', 0, "'ab'c'"},
      {ZEPData("''"), '\'', static_cast<char>(255), "''''''"},
      {ZEPData("ab'c"), 0, '\\', "ab'c"},
      {ZEPData(""), '"', '\\', "\"\""},
      {ZEPData(5), '\'', '\\', "5"},          // only Strings are quoted
      {ZEPData(0L, ZEP::Null), '\'', '\\', "dflt"},  // the default, unquoted
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.value.AsString("dflt", c.quote, c.escape), c.expected) << c.expected;
  EXPECT_EQ(static_cast<std::string>(ZEPData(0L, ZEP::Null)), "");
}

TEST_F(ZEPDataTest, StringConstructors) {
  ZEPData fromNull(static_cast<const char*>(nullptr), ZEP::Duplicate);
  EXPECT_EQ(fromNull.GetType(), ZEP::String);
  EXPECT_FALSE(fromNull.IsNull());
  EXPECT_STREQ(fromNull.AsCharP("x"), "");
  EXPECT_FALSE(fromNull.GetInternal().Allocated(ZEP::String));  // held by Reference

  const std::size_t heapBefore = HeapInUse();
  char* buffer = NewBigText("abcdef");
  EXPECT_GE(HeapInUse(), heapBefore + kBigBuffer);
  ZEPData cut(buffer, 3u, ZEP::TakeOwnership);
  EXPECT_LT(HeapInUse(), heapBefore + kBigBuffer);  // freed at once
  EXPECT_STREQ(cut.AsCharP(), "abc");
  EXPECT_EQ(cut.GetInternal().data.Pointer.DataType.AllocType, ZEP::Duplicate);

  EXPECT_STREQ(ZEPData("xyz", 0u, ZEP::Duplicate).AsCharP(), "");
  EXPECT_STREQ(ZEPData("xyz", 10u, ZEP::Duplicate).AsCharP(), "xyz");

  // An adopted buffer is freed (as an array) with the last copy.
  const std::size_t heapBeforeAdopted = HeapInUse();
  char* adopted = NewBigText("hi");
  {
    ZEPData a(adopted, ZEP::TakeOwnership);
    {
      ZEPData b = a;
      EXPECT_EQ(b.AsPointer(), adopted);
    }
    EXPECT_GE(HeapInUse(), heapBeforeAdopted + kBigBuffer);  // a still holds it
  }
  EXPECT_LT(HeapInUse(), heapBeforeAdopted + kBigBuffer);

  std::string s = "borrowed";
  EXPECT_EQ(ZEPData(s, ZEP::Reference).AsPointer(), s.c_str());
  ZEPData copied(s);
  EXPECT_NE(copied.AsPointer(), s.c_str());
  s[0] = 'B';
  EXPECT_STREQ(copied.AsCharP(), "borrowed");
  EXPECT_STREQ(ZEPData(std::string()).AsCharP(), "");
  // A string keeps its own buffer: TakeOwnership copies it rather than
  // adopting memory the string frees itself.
  {
    std::string owner = "a text longer than a short-string buffer";
    ZEPData taken(owner, ZEP::TakeOwnership);
    EXPECT_NE(taken.AsPointer(), owner.c_str());
    EXPECT_EQ(taken.GetInternal().data.Pointer.DataType.AllocType, ZEP::Duplicate);
    EXPECT_STREQ(taken.AsCharP(), owner.c_str());
  }

  ZEPData literal("x");  // a text, never a bool
  EXPECT_EQ(literal.GetType(), ZEP::String);
}

TEST_F(ZEPDataTest, CopiesShareTheHolder) {
  ZEPData a("shared");
  const ZEPPtrHandler* holder = a.GetInternal().data.Pointer.DataPtr.HandlerP;
  ZEPData b(a);
  ZEPData c;
  c = b;
  c = c;
  EXPECT_EQ(a.AsPointer(), c.AsPointer());
  EXPECT_EQ(holder->NbRef(), 3u);
  c = ZEPData(5);
  EXPECT_EQ(holder->NbRef(), 2u);
  EXPECT_EQ(ZEPData(a.GetInternal(), ZEP::String).AsPointer(), a.AsPointer());
  EXPECT_EQ(holder->NbRef(), 2u);
}

TEST_F(ZEPDataTest, DateTimeTextAndParse) {
  EXPECT_STREQ(ZEPData(MVDateTime::minimum).AsCharP(), "");
  MVDateTime date(1000000000);
  ZEPData text = ZEPData(date).As(ZEP::String);
  EXPECT_EQ(text.AsCharP(), date.AsString());
  EXPECT_EQ(text.AsDateTime(), date);
  EXPECT_TRUE(ZEPAdapter::gGetError(true).IsOk());
}

TEST_F(ZEPDataTest, BadDateGivesTheDefaultAndFatal3091InTheSlot) {
  EXPECT_EQ(ZEPData("not a date").AsDateTime(MVDateTime(5)), MVDateTime(5));
  ZEPStatus slot = ZEPAdapter::gGetError(true);
  EXPECT_EQ(slot.GetSeverity(), ZEP::Fatal);
  EXPECT_EQ(slot.GetVal(), 3091);
  EXPECT_FALSE(slot.GetContext("Detail").IsNull());
}

TEST_F(ZEPDataTest, IsNullAndDump) {
  ZEPVector vector;
  struct Case {
    const char* name;
    ZEPData value;
    bool isNull;
    const char* dump;
  } cases[] = {
      {"Undefined", ZEPData(), true, "Undefined"},
      {"Boolean", ZEPData(true), false, "1"},
      {"Integer", ZEPData(-4), false, "-4"},
      {"Float", ZEPData(2.5), false, "2.5"},
      {"DateTime 0", ZEPData(MVDateTime::minimum), false, ""},
      {"String", ZEPData("ab"), false, "ab"},
      {"Null", ZEPData(0L, ZEP::Null), true, "Null"},
      {"Other", Other(), true, "Unhandled type"},
      {"Vector null", ZEPData(static_cast<const ZEPVector*>(nullptr)), true, ""},
      {"Vector empty", ZEPData(&vector), false, ""},
      {"Object empty", ZEPData(static_cast<const ZEPObject*>(nullptr)), true,
       "Invalid object\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.IsNull(), c.isNull);
    EXPECT_EQ(Dumped(c.value), c.dump);
  }
}

TEST_F(ZEPDataTest, TypeNames) {
  EXPECT_STREQ(ZEPData(5).GetTypeName(), "Integer");
  EXPECT_STREQ(ZEPData("x").GetTypeName(), "String");
  EXPECT_STREQ(ZEPData("x", ZEP::Reference).GetTypeName(), "String");
  EXPECT_STREQ(ZEPData(static_cast<const ZEPVector*>(nullptr)).GetTypeName(), "ZEPVector");
}

// Vectors and objects as values; their classes come with the object model.
TEST_F(ZEPDataTest, VectorAndObjectValues) {
  ZEPVector vector;
  vector.push_back(ZEPObject());
  ZEPData dup(&vector, ZEP::Duplicate);
  EXPECT_NE(&dup.AsVector(), &vector);  // a copy of its own
  EXPECT_EQ(dup.AsVector().size(), 1u);
  EXPECT_EQ(&ZEPData(&vector, ZEP::Reference).AsVector(), &vector);
  EXPECT_STREQ(ZEPData(&vector).As(ZEP::Vector).GetTypeName(), "ZEPVector");

  ZEPVector empty;
  EXPECT_STREQ(ZEPData(&empty).AsCharP(), "ZEPVector[0]");
  EXPECT_TRUE(ZEPData(5).AsVector().empty());  // the shared empty vector
  EXPECT_TRUE(ZEPData(5).AsVector().IsValid());

  ZEPObject handle;
  ZEPData object(&handle);
  EXPECT_STREQ(object.AsCharP(), "Invalid ZEPObject");
  EXPECT_FALSE(ZEPData(5).AsObject().IsValid());
  EXPECT_FALSE(object == object);
  EXPECT_STREQ(ZEPData(5).As(ZEP::Object).AsCharP(), "Invalid ZEPObject");
}

// Texts of objects and vectors name the class (and the key of an object
// whose class has one); an object held by a Duplicate value stays alive
// until the last copy of the value goes.
TEST_F(ZEPDataTest, ObjectAndVectorTextsAndHeldObjects) {
  zeptest::World world;
  zeptest::TestClass* orders =
      world.MakeClass("ORDERS", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
  ASSERT_TRUE(orders->Key("PK", {"ID"}).IsOk());
  zeptest::TestClass* notes = world.MakeClass("NOTES", {{"TEXT", ZEP::String}});
  {
    ZEPObject order = orders->Load(zeptest::Row(7, "seven"));
    ZEPObject note = notes->Load(zeptest::Row("x"));
    EXPECT_STREQ(ZEPData(&order).AsCharP(), "ORDERS(7)");
    EXPECT_STREQ(ZEPData(&note).AsCharP(), "NOTES");
    ZEPVector vector;
    vector.push_back(order);
    vector.push_back(note);
    EXPECT_STREQ(ZEPData(&vector).AsCharP(), "ORDERS[2]");
  }
  EXPECT_TRUE(ZEPAdapter::gGetError(true).IsOk());

  int freed = world.counters.objectsFreed;
  {
    ZEPData held;
    {
      ZEPObject order = orders->Load(zeptest::Row(8, "eight"));
      held = ZEPData(&order, ZEP::Duplicate);
    }
    ZEPData copy = held;
    EXPECT_EQ(world.counters.objectsFreed, freed);
    EXPECT_STREQ(copy.AsCharP(), "ORDERS(8)");
  }
  EXPECT_EQ(world.counters.objectsFreed, freed + 1);

  // A vector whose first element is an empty handle: no class to name, and
  // the empty handle is reported.
  ZEPVector withEmpty;
  withEmpty.push_back(ZEPObject());
  ZEPData(&withEmpty).AsCharP();
  EXPECT_TRUE(ZEPAdapter::gGetError(true).Is(3021));
}
