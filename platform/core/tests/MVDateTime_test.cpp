#include "mvcore/MVDateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

#include "mvcore/MVException.h"

namespace {

// Runs a test under the time zone given as parameter, restoring the
// process's zone afterwards.
class MVDateTimeInZone : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    hadTz_ = old != nullptr;
    if (hadTz_) oldTz_ = old;
    setenv("TZ", GetParam(), 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_P(MVDateTimeInZone, DefaultTextRoundTrips) {
  // Before 1970, after 2038, a leap day, both sides of a summer-time change
  // (never its repeated autumn hour).
  const char* texts[] = {
      "1900/01/01 00:00:00", "1969/07/20 20:17:40", "1969/12/31 23:59:59", "2000/02/29 12:00:00",
      "2024/03/09 23:00:00", "2024/03/11 01:00:00", "2024/07/01 12:00:00", "2024/11/03 03:30:00",
      "2038/01/19 03:14:08", "2100/12/31 23:59:59", "9000/06/15 08:09:10",
  };
  for (const char* text : texts) {
    MVDateTime d(text);
    EXPECT_EQ(d.AsString(), text) << "zone " << GetParam();
    EXPECT_EQ(MVDateTime(d.AsString(MVDateTime::defaultStringFormat)).GetSeconds(), d.GetSeconds()) << text;
  }
}

TEST_P(MVDateTimeInZone, TextIsLocalTime) {
  bool utc = std::string(GetParam()) == "UTC";
  // 2024-07-01 16:00:00 UTC is noon in New York (summer time), 1970-01-01
  // 05:00:00 UTC is midnight there (winter time).
  EXPECT_EQ(MVDateTime(1719849600).AsString(), utc ? "2024/07/01 16:00:00" : "2024/07/01 12:00:00");
  EXPECT_EQ(MVDateTime("1970/01/01 00:00:00").GetSeconds(), utc ? 0 : 18000);
  EXPECT_EQ(MVDateTime("1970/01/01 00:00:01").GetSeconds(), utc ? 1 : 18001);
  EXPECT_EQ(MVDateTime("2024-07-01", "%Y-%m-%d").AsString("%Y-%m-%d %H"), "2024-07-01 00");
}

INSTANTIATE_TEST_SUITE_P(Zones, MVDateTimeInZone, ::testing::Values("UTC", "America/New_York"));

TEST(MVDateTime, MinimumIsTheEmptyText) {
  EXPECT_EQ(MVDateTime::minimum.GetSeconds(), 0);
  EXPECT_TRUE(MVDateTime().IsNull());
  EXPECT_EQ(MVDateTime::minimum.AsString(), "");
  EXPECT_EQ(MVDateTime::minimum.AsString("%Y"), "");
  EXPECT_EQ(MVDateTime("").GetSeconds(), 0);
  EXPECT_EQ(MVDateTime("", "%Y").GetSeconds(), 0);
  std::ostringstream out;
  out << MVDateTime::minimum << "|" << MVDateTime(86400 * 365);
  EXPECT_EQ(out.str().substr(0, 1), "|");
  EXPECT_GT(out.str().size(), 1u);
}

TEST(MVDateTime, MaximumIsYear9999InEveryZoneAndParsesBack) {
  EXPECT_EQ(MVDateTime::maximum.GetSeconds(), 253402250399);
  EXPECT_LT(MVDateTime::minimum, MVDateTime::maximum);
  for (const char* zone : {"UTC", "Pacific/Kiritimati", "Asia/Tokyo", "Europe/Berlin", "America/New_York",
                           "Etc/GMT+12"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    tzset();
    const std::string text = MVDateTime::maximum.AsString();
    EXPECT_EQ(text.substr(0, 5), "9999/") << text;
    EXPECT_EQ(MVDateTime(text), MVDateTime::maximum) << text;
  }
  setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14
  tzset();
  EXPECT_EQ(MVDateTime::maximum.AsString(), "9999/12/31 23:59:59");
  unsetenv("TZ");
  tzset();
}

TEST(MVDateTime, LocalTextReadsTheSameWhateverWasConvertedBefore) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // 2023-10-29 02:30 is repeated: first CEST (00:30 UTC), then CET (01:30 UTC).
  const std::int64_t cest = 1698539400, cet = 1698543000;
  EXPECT_EQ(MVDateTime(cest).AsString(), "2023/10/29 02:30:00");
  EXPECT_EQ(MVDateTime(cet).AsString(), "2023/10/29 02:30:00");
  // Whatever instant was printed or read last, the text names the earlier instant.
  for (std::int64_t before : {cest, cet, std::int64_t{1698548400}}) {
    MVDateTime(before).AsString();
    MVDateTime(MVDateTime(before).AsString());
    EXPECT_EQ(MVDateTime("2023/10/29 02:30:00").GetSeconds(), cest) << before;
  }
  // A time that the spring change skips is moved on by the change: 02:30
  // reads as 03:30 CEST (01:30 UTC).
  EXPECT_EQ(MVDateTime("2023/03/26 02:30:00").GetSeconds(), 1679794200);
  // Every other instant of both change days comes back from its text.
  for (std::int64_t t = 1679792400 - 7200; t < 1679792400 + 7200; t += 900)  // spring: 2023-03-26 01:00 UTC
    EXPECT_EQ(MVDateTime(MVDateTime(t).AsString()).GetSeconds(), t) << t;
  for (std::int64_t t = cest - 7200; t < cest + 10800; t += 900) {
    if (t >= 1698541200 && t < 1698544800) continue;  // the second pass of 02:00-03:00 (CET)
    EXPECT_EQ(MVDateTime(MVDateTime(t).AsString()).GetSeconds(), t) << t;
  }
  unsetenv("TZ");
  tzset();
}

TEST(MVDateTime, BadTextThrowsWithTheTextInTheMessage) {
  struct Case {
    const char* text;
    const char* format;
  } cases[] = {
      {"garbage", MVDateTime::defaultStringFormat},
      {"2024/01/01", MVDateTime::defaultStringFormat},             // time missing
      {"2024/01/01 10:00:00 extra", MVDateTime::defaultStringFormat},
      {"2024/13/01 10:00:00", MVDateTime::defaultStringFormat},    // no month 13
      {"2023/02/30 10:00:00", MVDateTime::defaultStringFormat},    // no such day
      {"2024/01/01 25:00:00", MVDateTime::defaultStringFormat},
      {"2024-01-01", nullptr},
  };
  for (const Case& c : cases) {
    try {
      MVDateTime d(c.text, c.format);
      ADD_FAILURE() << "accepted \"" << c.text << "\" as " << d.GetSeconds();
    } catch (const MVException& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
}

TEST(MVDateTime, NowIsRecentAndOrdered) {
  MVDateTime now = MVDateTime::Now();
  EXPECT_GT(now, MVDateTime(1700000000));  // after November 2023
  EXPECT_LE(now, MVDateTime::Now());
}

}  // namespace
