// Conversions, texts and value semantics of vbs::Variant below the language.
#include <gtest/gtest.h>

#include <cmath>

#include "vbs/Object.h"
#include "vbs/Ops.h"
#include "vbs/RuntimeError.h"

namespace {

using vbs::Variant;

// formatDouble rounds to the given significant digits and uses exponent form from 1E+15 up and
// below 0.0001, with at least two exponent digits; 0.1 + 0.2, just above 0.3 as a double, prints
// as 0.3 at 15 digits, and 12345678 at 7 digits becomes 1.234568E+07.
TEST(VbsOps, NumberTexts) {
  struct {
    double value;
    int digits;
    const char* text;
  } cases[] = {
      {0, 15, "0"},
      {123.456, 15, "123.456"},
      {-0.5, 15, "-0.5"},
      {1e15, 15, "1E+15"},
      {999999999999999, 15, "999999999999999"},
      {1e-5, 15, "1E-05"},
      {1.5e-5, 15, "1.5E-05"},
      {0.0001, 15, "0.0001"},
      {1e100, 15, "1E+100"},
      {2.0 / 3.0, 15, "0.666666666666667"},
      {0.1 + 0.2, 15, "0.3"},
      {12345678, 7, "1.234568E+07"},
      {1.0f / 3.0f, 7, "0.3333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(vbs::formatDouble(c.value, c.digits), c.text) << c.value;
}

// &HFFFF wraps to -1 as a 16-bit value while five digits give 1048575; commas pass only between
// digit groups before the point, as in 1,250.5, and a $ may follow the sign.
TEST(VbsOps, ParseNumber) {
  struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {" 12 ", true, 12}, {"-1.5", true, -1.5}, {".5", true, 0.5},   {"5.", true, 5},
      {"1e3", true, 1000}, {"1D2", true, 100},  {"&HFF", true, 255}, {"&HFFFF", true, -1},
      {"&HFFFFF", true, 1048575}, {"&O17", true, 15}, {"", false, 0}, {"1e", false, 0},
      {"+-1", false, 0},   {"12a", false, 0},   {"&H", false, 0},    {"1 2", false, 0},
      {"1,250.5", true, 1250.5}, {"$3", true, 3}, {"-$1,000", true, -1000}, {",5", false, 0},
      {"1,", false, 0},    {"1.5,0", false, 0},
  };
  for (const auto& c : cases) {
    double d = 0;
    // d is compared only for accepted texts; for refused ones its content is not checked.
    EXPECT_EQ(vbs::parseNumber(c.text, d), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(d, c.value) << c.text;
    }
  }
}

// Two-digit years 29 and 99 become 2029 and 1999; impossible dates, hours past 23 and trailing
// words are refused, and formatDate leaves out a zero time or a zero date.
TEST(VbsOps, ParseDate) {
  struct {
    const char* text;
    bool ok;
    const char* formatted;
  } cases[] = {
      {"2/29/2020", true, "2/29/2020"},
      {"2/29/2021", false, nullptr},
      {"13/1/2020", false, nullptr},
      {"2020-12-31T23:59:59", true, "12/31/2020 11:59:59 PM"},
      {"2020-01-02 07:08", true, "1/2/2020 7:08:00 AM"},
      {"12:30 PM", true, "12:30:00 PM"},
      {"12:30 AM", true, "12:30:00 AM"},
      {"25:00", false, nullptr},
      {"March 5, 2021", true, "3/5/2021"},
      {"1/2/99", true, "1/2/1999"},
      {"1/2/29", true, "1/2/2029"},
      {"hello", false, nullptr},
      {"1/2/2020 junk", false, nullptr},
  };
  for (const auto& c : cases) {
    double d = 0;
    EXPECT_EQ(vbs::parseDate(c.text, d), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(vbs::formatDate(d), c.formatted) << c.text;
    }
  }
}

// Negative OLE dates count days backwards but the time of day forwards.
TEST(VbsOps, NegativeDatesAndWeekdays) {
  // Day 0 is 30 Dec 1899, so the 29th is -1, and six hours, 0.25, is added away from zero: -1 -
  // 0.25 = -1.25.
  double d = vbs::combineDateTime(vbs::dateFromParts(1899, 12, 29), vbs::timeFromParts(6, 0, 0));
  EXPECT_DOUBLE_EQ(d, -1.25);
  vbs::DateParts p = vbs::splitDate(d);
  EXPECT_EQ(p.year, 1899);
  EXPECT_EQ(p.month, 12);
  EXPECT_EQ(p.day, 29);
  EXPECT_EQ(p.hour, 6);
  EXPECT_EQ(p.weekday, 6);  // a Friday
  EXPECT_EQ(vbs::splitDate(vbs::dateFromParts(2026, 12, 14)).weekday, 2);  // a Monday
  // Seconds are rounded, never shown as 60.
  EXPECT_EQ(vbs::formatDate(vbs::dateFromParts(2020, 1, 1) + 86399.9 / 86400.0), "1/2/2020");
  // Years past 9999 are out of range and throw.
  EXPECT_THROW(vbs::dateFromParts(10000, 1, 1), vbs::RuntimeError);
}

// Null, non-numeric text and a value beyond the 32-bit range each raise their own Err.Number.
TEST(VbsOps, ConversionErrors) {
  struct {
    Variant value;
    int number;
  } cases[] = {
      {Variant::null(), 94},
      {Variant::str("abc"), 13},
      {Variant::dbl(1e10), 6},
  };
  for (const auto& c : cases) {
    try {
      vbs::toLong(c.value);
      // Reached only when toLong did not throw.
      ADD_FAILURE() << vbs::typeName(c.value);
    } catch (const vbs::RuntimeError& e) {
      EXPECT_EQ(e.number, c.number);
    }
  }
}

// Arrays are values: a copy shares the elements until one side writes.
TEST(VbsOps, ArraysCopyOnWrite) {
  auto arr = std::make_shared<vbs::Array>();
  arr->bounds.push_back({0, 2});
  arr->data = {Variant::integer(1), Variant::str("a")};
  Variant a = Variant::array(arr);
  // Dropping the builder's pointer leaves the Variants as the array's only holders.
  arr.reset();
  Variant b = a;
  EXPECT_EQ(&a.arr(), &b.arr());
  // Writing through mutableArr gives b its own copy first, so a still sees 1.
  b.mutableArr().data[0] = Variant::integer(9);
  EXPECT_EQ(a.arr().data[0].i2(), 1);
  EXPECT_EQ(b.arr().data[0].i2(), 9);
  EXPECT_EQ(b.arr().data[1].s(), "a");
}

// Counts its own destruction in the caller's int; it exposes no names and fails every call.
class Probe : public vbs::Object {
 public:
  explicit Probe(int* deaths) : deaths_(deaths) {}
  ~Probe() override { ++*deaths_; }
  std::string TypeName() const override { return "Probe"; }
  int32_t GetDispId(const std::string&) override { return vbs::kDispIdUnknown; }
  int32_t Invoke(int32_t, vbs::InvokeKind, Variant*, int, Variant&, vbs::ExcepInfo&) override { return -1; }

 private:
  int* deaths_;
};

// Objects go away when the last Variant holding them does.
TEST(VbsOps, ObjectsAreReleasedAtOnce) {
  int deaths = 0;
  {
    Variant a = Variant::object(vbs::ObjectPtr(new Probe(&deaths)));
    Variant b = a;
    // a no longer holds the Probe, but b does, so it stays alive.
    a = Variant::integer(1);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(vbs::typeName(b), "Probe");
    // Clearing the last holder destroys the object on the spot, not at the end of the scope.
    b.clear();
    EXPECT_EQ(deaths, 1);
  }
  // Leaving the scope does not destroy it a second time.
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(vbs::typeName(Variant::nothing()), "Nothing");
}

}  // namespace
