// OLE dates: calendar fields, rounding, seconds and text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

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

// Day by day across the century rules (1600, 1700, 1900, 2000, 2100, 2400) and
// the first years: the day of the year counts from 1 each first of January and
// reaches 365, or 366 in a leap year, on the last of December.
TEST(ComOleDate, DayOfYearCountsEveryDay) {
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  for (const auto& [first, last] : {std::pair<DATE, DATE>{-657434.0, -656000.0}, {-109575.0, 183000.0}}) {
    DateFields f;
    int previous = 0;
    for (DATE d = first; d <= last; d += 1.0) {
      ASSERT_TRUE(com::OleDateToFields(d, &f)) << d;
      const int expected = f.month == 1 && f.day == 1 ? 1 : previous + 1;
      if (previous != 0 || (f.month == 1 && f.day == 1)) {
        ASSERT_EQ(f.dayOfYear, expected) << d;
      }
      if (f.month == 12 && f.day == 31) {
        ASSERT_EQ(f.dayOfYear, leap(f.year) ? 366 : 365) << f.year;
      }
      previous = f.dayOfYear;
    }
  }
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

// The instant whose local time shows f, found the slow way: every offset the
// zone has within two days is tried, and the earliest instant that shows f
// wins (false in a gap).
bool ReferenceInstant(const DateFields& f, int64_t* out) {
  struct tm want{};
  want.tm_year = f.year - 1900, want.tm_mon = f.month - 1, want.tm_mday = f.day;
  want.tm_hour = f.hour, want.tm_min = f.minute, want.tm_sec = f.second;
  const int64_t asUtc = static_cast<int64_t>(timegm(&want));
  bool found = false;
  for (int64_t probe = asUtc - 2 * 86400; probe <= asUtc + 2 * 86400; probe += 900) {
    const time_t p = static_cast<time_t>(probe);
    struct tm at;
    if (!localtime_r(&p, &at)) continue;
    const time_t candidate = static_cast<time_t>(asUtc - at.tm_gmtoff);
    struct tm shown;
    if (!localtime_r(&candidate, &shown)) continue;
    if (shown.tm_year != f.year - 1900 || shown.tm_mon != f.month - 1 || shown.tm_mday != f.day ||
        shown.tm_hour != f.hour || shown.tm_min != f.minute || shown.tm_sec != f.second)
      continue;
    if (!found || candidate < *out) *out = candidate;
    found = true;
  }
  return found;
}

// Local conversions remember offsets per day: around every change of offset
// (daylight saving both ways, a half-hour change, a skipped day, times before
// zones had whole-hour offsets) both directions still agree, quarter hour by
// quarter hour, with what the C library shows and with the slow search.
TEST(ComOleDate, LocalTimeAgreesWithTheCLibraryAroundChanges) {
  struct {
    const char* zone;
    int year, month, day;  // a day with a change (or a day far back)
  } const cases[] = {
      {"Europe/Berlin", 2023, 3, 26},    {"Europe/Berlin", 2023, 10, 29},   {"America/New_York", 2024, 11, 3},
      {"America/New_York", 2024, 3, 10}, {"Australia/Lord_Howe", 2024, 4, 7}, {"Pacific/Apia", 2011, 12, 30},
      {"Europe/Berlin", 1893, 4, 1},     {"Europe/Berlin", 850, 6, 15},    {"XYZ-3", 2024, 1, 1},
  };
  for (const auto& c : cases) {
    ScopedTimeZone tz(c.zone);
    struct tm noon{};
    noon.tm_year = c.year - 1900, noon.tm_mon = c.month - 1, noon.tm_mday = c.day, noon.tm_hour = 12;
    const int64_t middle = static_cast<int64_t>(timegm(&noon));
    // Twice over, so that the second pass reads the days the first remembered.
    for (int pass = 0; pass < 2; ++pass) {
      for (int64_t t = middle - 2 * 86400; t <= middle + 2 * 86400; t += 900) {
        const time_t tt = static_cast<time_t>(t);
        struct tm shown;
        ASSERT_TRUE(localtime_r(&tt, &shown));
        DATE d;
        ASSERT_TRUE(com::OleDateFromSeconds(t, com::TimeZone::Local, &d)) << c.zone << " " << t;
        DateFields f;
        ASSERT_TRUE(com::OleDateToFields(d, &f));
        EXPECT_EQ(f.year, shown.tm_year + 1900) << c.zone << " " << t;
        EXPECT_EQ(f.month, shown.tm_mon + 1) << c.zone << " " << t;
        EXPECT_EQ(f.day, shown.tm_mday) << c.zone << " " << t;
        EXPECT_EQ(f.hour * 3600 + f.minute * 60 + f.second, shown.tm_hour * 3600 + shown.tm_min * 60 + shown.tm_sec)
            << c.zone << " " << t;
        // Back from the wall time: the earliest instant that shows it.
        int64_t expected = 0, back = 0;
        ASSERT_TRUE(ReferenceInstant(f, &expected));
        ASSERT_TRUE(com::OleDateToSeconds(d, com::TimeZone::Local, &back)) << c.zone << " " << t;
        EXPECT_EQ(back, expected) << c.zone << " " << t;
      }
    }
  }
}

// Times the spring change skips have no instant, whether or not the days
// around them were asked before.
TEST(ComOleDate, ASkippedLocalTimeHasNoInstant) {
  ScopedTimeZone tz("Europe/Berlin");
  DATE d;
  ASSERT_TRUE(com::OleDateFromFields(Fields(2023, 3, 26, 2, 30), &d));
  int64_t back;
  EXPECT_FALSE(com::OleDateToSeconds(d, com::TimeZone::Local, &back));
  DATE primed;
  ASSERT_TRUE(com::OleDateFromSeconds(1679790600, com::TimeZone::Local, &primed));  // 01:30 local that day
  EXPECT_FALSE(com::OleDateToSeconds(d, com::TimeZone::Local, &back));
}

// A changed TZ is a different clock at once, for days already converted.
TEST(ComOleDate, AChangedZoneForgetsTheOffsetsOfTheLastOne) {
  const int64_t instant = 1704110400;  // 2024-01-01 12:00 UTC
  DATE berlin, tokyo;
  {
    ScopedTimeZone tz("Europe/Berlin");
    ASSERT_TRUE(com::OleDateFromSeconds(instant, com::TimeZone::Local, &berlin));
  }
  {
    ScopedTimeZone tz("Asia/Tokyo");
    ASSERT_TRUE(com::OleDateFromSeconds(instant, com::TimeZone::Local, &tokyo));
    int64_t back;
    ASSERT_TRUE(com::OleDateToSeconds(berlin, com::TimeZone::Local, &back));
    EXPECT_EQ(back, instant - 8 * 3600);  // 13:00 in Tokyo is 8 hours before 13:00 in Berlin
  }
  EXPECT_NEAR((tokyo - berlin) * 24, 8.0, 1e-9);
}

}  // namespace
