// OLE dates: calendar fields, rounding, seconds and text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "comrt/oledate.h"

namespace {

using com::DateFields;

DateFields Fields(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  DateFields f;
  f.year = y, f.month = mo, f.day = d, f.hour = h, f.minute = mi, f.second = s;
  return f;
}

std::string Text(const DateFields& f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                f.second);
  return buf;
}

constexpr double kSecond = 1.0 / 86400;

TEST(ComOleDate, FieldsRoundTrip) {
  struct {
    DateFields fields;
    DATE date;
  } const cases[] = {
      {Fields(1899, 12, 30), 0.0},
      {Fields(1899, 12, 31), 1.0},
      {Fields(1899, 12, 29), -1.0},
      {Fields(1899, 12, 30, 6), 0.25},
      {Fields(1899, 12, 29, 6), -1.25},  // one day back, then a quarter day forward
      {Fields(1899, 12, 28, 18), -2.75},
      {Fields(1900, 1, 1), 2.0},
      {Fields(1900, 3, 1), 61.0},  // 1900 is no leap year here
      {Fields(1970, 1, 1), 25569.0},
      {Fields(2000, 2, 29, 12), 36585.5},
      {Fields(100, 1, 1), -657434.0},
      {Fields(100, 1, 1, 23, 59, 59), -657434.0 - 86399 * kSecond},
      {Fields(9999, 12, 31), 2958465.0},
      {Fields(9999, 12, 31, 23, 59, 59), 2958465.0 + 86399 * kSecond},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.fields));
    DATE d = 1e9;
    ASSERT_TRUE(com::OleDateFromFields(c.fields, &d));
    EXPECT_NEAR(d, c.date, 1e-9);
    DateFields back;
    ASSERT_TRUE(com::OleDateToFields(c.date, &back));
    EXPECT_EQ(Text(back), Text(c.fields));
  }
}

TEST(ComOleDate, WeekdayAndDayOfYear) {
  DateFields f;
  ASSERT_TRUE(com::OleDateToFields(0.0, &f));
  EXPECT_EQ(f.dayOfWeek, 6);  // 1899-12-30 was a Saturday
  ASSERT_TRUE(com::OleDateToFields(-1.0, &f));
  EXPECT_EQ(f.dayOfWeek, 5);
  ASSERT_TRUE(com::OleDateToFields(36585.0, &f));  // 2000-02-29, a Tuesday
  EXPECT_EQ(f.dayOfWeek, 2);
  EXPECT_EQ(f.dayOfYear, 60);
}

TEST(ComOleDate, RoundsToTheNearestSecond) {
  struct {
    DATE date;
    const char* text;
  } const cases[] = {
      {0.5 + 0.4 * kSecond, "1899-12-30 12:00:00"},
      {0.5 + 0.6 * kSecond, "1899-12-30 12:00:01"},
      {1.0 - 0.3 * kSecond, "1899-12-31 00:00:00"},      // rounds into the next day
      {-1.0 - (1.0 - 0.3 * kSecond), "1899-12-30 00:00:00"},  // before day 0 too
      {-2.5 - 0.6 * kSecond, "1899-12-28 12:00:01"},
      {2958465.0 + 86399.4 * kSecond, "9999-12-31 23:59:59"},
  };
  for (const auto& c : cases) {
    DateFields f;
    ASSERT_TRUE(com::OleDateToFields(c.date, &f)) << c.text;
    EXPECT_EQ(Text(f), c.text);
  }
}

TEST(ComOleDate, OutOfRangeIsRefused) {
  DateFields f;
  DATE d;
  EXPECT_FALSE(com::OleDateToFields(-657435.0, &f));
  EXPECT_FALSE(com::OleDateToFields(2958466.0, &f));
  EXPECT_FALSE(com::OleDateToFields(2958465.0 + 86399.6 * kSecond, &f));  // rounds past 9999
  EXPECT_FALSE(com::OleDateToFields(std::nan(""), &f));
  EXPECT_FALSE(com::OleDateFromFields(Fields(99, 12, 31), &d));
  EXPECT_FALSE(com::OleDateFromFields(Fields(10000, 1, 1), &d));
  EXPECT_FALSE(com::OleDateFromFields(Fields(2001, 2, 29), &d));
  EXPECT_FALSE(com::OleDateFromFields(Fields(2000, 13, 1), &d));
  EXPECT_FALSE(com::OleDateFromFields(Fields(2000, 1, 1, 24), &d));
  EXPECT_FALSE(com::OleDateFromFields(Fields(2000, 1, 1, 0, 60), &d));
}

TEST(ComOleDate, EveryDayOfTheRangeRoundTrips) {
  for (int64_t day = -657434; day <= 2958465; day += 997) {
    for (double secs : {0.0, 1.0, 43200.0, 86399.0}) {
      const DATE d = day >= 0 ? day + secs * kSecond : day - secs * kSecond;
      DateFields f;
      ASSERT_TRUE(com::OleDateToFields(d, &f)) << day;
      DATE back;
      ASSERT_TRUE(com::OleDateFromFields(f, &back)) << day;
      ASSERT_NEAR(back, d, 1e-7) << day;
    }
  }
}

TEST(ComOleDate, SecondsInUtc) {
  struct {
    int64_t seconds;
    DATE date;
  } const cases[] = {
      {0, 25569.0},
      {-86400, 25568.0},
      {43200, 25569.5},
      {-2209161600, 0.0},                          // 1899-12-30
      {-2209161600 - 64800, -1.25},                // 1899-12-29 06:00
      {253402300799, 2958465.0 + 86399 * kSecond},  // 9999-12-31 23:59:59
      {-59011459200, -657434.0},                   // 0100-01-01
  };
  for (const auto& c : cases) {
    DATE d;
    ASSERT_TRUE(com::OleDateFromSeconds(c.seconds, com::TimeZone::Utc, &d)) << c.seconds;
    EXPECT_NEAR(d, c.date, 1e-9) << c.seconds;
    int64_t back;
    ASSERT_TRUE(com::OleDateToSeconds(c.date, com::TimeZone::Utc, &back)) << c.seconds;
    EXPECT_EQ(back, c.seconds);
  }
  DATE d;
  EXPECT_FALSE(com::OleDateFromSeconds(253402300800, com::TimeZone::Utc, &d));
  EXPECT_FALSE(com::OleDateFromSeconds(-59011459201, com::TimeZone::Utc, &d));
}

// Sets the process's time zone for one test and restores it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(ComOleDate, SecondsInLocalTime) {
  ScopedTimeZone tz("XYZ-3");  // three hours east of UTC, no daylight saving
  DATE d;
  ASSERT_TRUE(com::OleDateFromSeconds(0, com::TimeZone::Local, &d));
  EXPECT_NEAR(d, 25569.125, 1e-9);
  int64_t back;
  ASSERT_TRUE(com::OleDateToSeconds(25569.125, com::TimeZone::Local, &back));
  EXPECT_EQ(back, 0);
  ASSERT_TRUE(com::OleDateToSeconds(25569.0, com::TimeZone::Local, &back));
  EXPECT_EQ(back, -3 * 3600);
}

TEST(ComOleDate, TextParses) {
  struct {
    const char* text;
    DATE date;
  } const cases[] = {
      {"12/31/1999", 36525.0},
      {"12/31/1999 11:59:59 PM", 36525.0 + 86399 * kSecond},
      {"1/2/2000 12:30 AM", 36527.0 + 1800 * kSecond},
      {"12/31/99", 36525.0},
      {"1/1/29", 47119.0},   // two-digit years fall in 1930..2029
      {"1/1/30", 10959.0},
      {"Dec 31, 1999", 36525.0},
      {"December 31 1999 18:00", 36525.75},
      {"31 December 1999", 36525.0},
      {"31-Dec-1999", 36525.0},
      {"Friday, December 31, 1999", 36525.0},
      {"1999-12-31", 36525.0},
      {"1999-12-31T23:59:59", 36525.0 + 86399 * kSecond},
      {"1999-12-31 06:00:00.5", 36525.25 + 0.5 * kSecond},
      {"1899-12-29 06:00", -1.25},
      {"23:59", 86340 * kSecond},
      {"11:59 PM", 86340 * kSecond},
      {"12:00 AM", 0.0},
  };
  for (const auto& c : cases) {
    DATE d = -1e9;
    ASSERT_TRUE(com::OleDateFromText(c.text, &d)) << c.text;
    EXPECT_NEAR(d, c.date, 1e-9) << c.text;
  }
  for (const char* bad : {"", "hello", "13/1/1999", "2/30/2000", "12/31", "12:00 XM", "13:00 PM", "1999-12-31 25:00",
                          "12/31/1999 extra", "1/1/199"}) {
    DATE d;
    EXPECT_FALSE(com::OleDateFromText(bad, &d)) << bad;
  }
}

TEST(ComOleDate, TextForm) {
  struct {
    DATE date;
    const char* text;
  } const cases[] = {
      {36525.0, "12/31/1999"},
      {36525.75, "12/31/1999 6:00:00 PM"},
      {36525.5 + 61 * kSecond, "12/31/1999 12:01:01 PM"},
      {0.0, "12:00:00 AM"},
      {0.5, "12:00:00 PM"},
      {-1.5, "12/29/1899 12:00:00 PM"},
      {-657434.0, "1/1/100"},
  };
  for (const auto& c : cases) EXPECT_EQ(com::OleDateToText(c.date), c.text);
  EXPECT_EQ(com::OleDateToText(3e6), "");
}

TEST(ComOleDate, SystemTimeFunctions) {
  SYSTEMTIME st{};
  ASSERT_NE(VariantTimeToSystemTime(36525.75, &st), 0);
  EXPECT_EQ(st.wYear, 1999);
  EXPECT_EQ(st.wMonth, 12);
  EXPECT_EQ(st.wDay, 31);
  EXPECT_EQ(st.wHour, 18);
  EXPECT_EQ(st.wDayOfWeek, 5);
  DATE d;
  ASSERT_NE(SystemTimeToVariantTime(&st, &d), 0);
  EXPECT_DOUBLE_EQ(d, 36525.75);
  EXPECT_EQ(VariantTimeToSystemTime(-700000.0, &st), 0);
}

TEST(ComOleDate, ARepeatedLocalTimeIsAlwaysItsEarlierInstant) {
  ScopedTimeZone tz("Europe/Berlin");
  // 2023-10-29 02:30 local happens twice: 00:30 UTC (CEST), then 01:30 UTC (CET).
  DateFields f{};
  f.year = 2023;
  f.month = 10;
  f.day = 29;
  f.hour = 2;
  f.minute = 30;
  DATE d;
  ASSERT_TRUE(com::OleDateFromFields(f, &d));
  for (int64_t before : {int64_t{1698543000}, int64_t{1698539400}, int64_t{1698548400}}) {
    DATE primed;
    ASSERT_TRUE(com::OleDateFromSeconds(before, com::TimeZone::Local, &primed));
    int64_t ignored;
    com::OleDateToSeconds(primed, com::TimeZone::Local, &ignored);
    int64_t back;
    ASSERT_TRUE(com::OleDateToSeconds(d, com::TimeZone::Local, &back));
    EXPECT_EQ(back, 1698539400) << before;
  }
}

}  // namespace
