// Time zones from the system's zone files: the predefined table, changes of
// daylight saving from the files and from their footer rules, skipped and
// repeated hours, and files that are not zone files.
#include "mvcore/MVTimeZone.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "testsupport/RunInChild.h"
#include "testsupport/TempDir.h"

namespace {

// Wall-clock seconds of a civil time, counted as if UTC.
std::int64_t Wall(int y, int mo, int d, int h, int mi) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  return static_cast<std::int64_t>(timegm(&t));
}

TEST(MVTimeZoneTest, EveryPredefinedZoneIsInTheDatabase) {
  for (int zone = MVTimeZone::NONE; zone <= MVTimeZone::LAST_ZONE; ++zone)
    EXPECT_NE(MVTimeZone::Get(zone), nullptr) << zone << " " << MVTimeZone::ZoneName(zone);
  EXPECT_EQ(MVTimeZone::Get(MVTimeZone::LAST_ZONE + 1), nullptr);
  EXPECT_EQ(MVTimeZone::Get(-2), nullptr);
  EXPECT_NE(MVTimeZone::Get(MVTimeZone::LOCAL), nullptr);
  EXPECT_STREQ(MVTimeZone::ZoneName(MVTimeZone::GMT), "UTC");
  EXPECT_STREQ(MVTimeZone::ZoneName(63), "");
}

// 2030 lies beyond the changes that some zone files list: the footer rule
// answers there. Paris changes on the last Sundays of March and October.
TEST(MVTimeZoneTest, DaylightSavingOnEachSideOfAChangeIn2030) {
  struct Case {
    int zone;
    std::int64_t wall;
    std::int64_t gmt;
  } cases[] = {
      {MVTimeZone::ROMANCE, Wall(2030, 3, 31, 1, 59), Wall(2030, 3, 31, 0, 59)},   // CET
      {MVTimeZone::ROMANCE, Wall(2030, 3, 31, 3, 0), Wall(2030, 3, 31, 1, 0)},     // CEST
      {MVTimeZone::ROMANCE, Wall(2030, 10, 27, 3, 30), Wall(2030, 10, 27, 2, 30)}, // CET again
      {MVTimeZone::EASTERN, Wall(2030, 3, 10, 1, 0), Wall(2030, 3, 10, 6, 0)},     // EST
      {MVTimeZone::EASTERN, Wall(2030, 3, 10, 3, 0), Wall(2030, 3, 10, 7, 0)},     // EDT
      {MVTimeZone::AUS_EASTERN, Wall(2030, 1, 15, 12, 0), Wall(2030, 1, 15, 1, 0)},  // AEDT, southern summer
      {MVTimeZone::AUS_EASTERN, Wall(2030, 7, 15, 12, 0), Wall(2030, 7, 15, 2, 0)},  // AEST
      {MVTimeZone::GMT, Wall(2030, 7, 1, 12, 0), Wall(2030, 7, 1, 12, 0)},
      {MVTimeZone::NONE, Wall(2030, 7, 1, 12, 0), Wall(2030, 7, 1, 12, 0)},
  };
  for (const Case& c : cases) {
    std::int64_t t = c.wall;
    ASSERT_TRUE(MVTimeZone::Convert(t, c.zone, MVTimeZone::GMT)) << c.zone;
    EXPECT_EQ(t, c.gmt) << MVTimeZone::ZoneName(c.zone) << " " << c.wall;
    ASSERT_TRUE(MVTimeZone::Convert(t, MVTimeZone::GMT, c.zone));
    EXPECT_EQ(t, c.wall) << "back to " << MVTimeZone::ZoneName(c.zone);
  }
}

TEST(MVTimeZoneTest, SkippedAndRepeatedHours) {
  const auto paris = MVTimeZone::Get(MVTimeZone::ROMANCE);
  ASSERT_NE(paris, nullptr);
  // 02:30 does not exist on 2030-03-31: read with the winter offset.
  EXPECT_EQ(paris->ToUtc(Wall(2030, 3, 31, 2, 30)), Wall(2030, 3, 31, 1, 30));
  // 02:30 comes twice on 2030-10-27: the first (summer) one.
  EXPECT_EQ(paris->ToUtc(Wall(2030, 10, 27, 2, 30)), Wall(2030, 10, 27, 0, 30));
}

TEST(MVTimeZoneTest, RulesOfBothHemispheres) {
  MVTimeZone::Rule rule;
  ASSERT_TRUE(MVTimeZone::ParseRule("CET-1CEST,M3.5.0,M10.5.0/3", rule));
  EXPECT_EQ(rule.stdOffset, 3600);
  EXPECT_EQ(rule.dstOffset, 7200);
  EXPECT_EQ(rule.end.time, 3 * 3600);
  ASSERT_TRUE(MVTimeZone::ParseRule("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", rule));
  EXPECT_EQ(rule.stdOffset, 10 * 3600 + 1800);
  ASSERT_TRUE(MVTimeZone::ParseRule("EST5", rule));
  EXPECT_EQ(rule.stdOffset, -5 * 3600);
  EXPECT_FALSE(rule.hasDst);
  for (const char* bad : {"", "E5", "CET", "CET-1CEST,M13.5.0,M10.5.0", "CET-1CEST,M3.5.0", "CET-1CEST,J0,J5"})
    EXPECT_FALSE(MVTimeZone::ParseRule(bad, rule)) << bad;
}

TEST(MVTimeZoneTest, WhatIsNotAZoneFileIsRefused) {
  EXPECT_EQ(MVTimeZone::FromTZif("x", ""), nullptr);
  EXPECT_EQ(MVTimeZone::FromTZif("x", "TZif2 and then nothing of use"), nullptr);
  EXPECT_EQ(MVTimeZone::Find("../../etc/passwd"), nullptr);
  EXPECT_EQ(MVTimeZone::Find("/etc/localtime"), nullptr);
  EXPECT_EQ(MVTimeZone::Find("No/Such_Zone"), nullptr);
  std::int64_t t = 123;
  EXPECT_FALSE(MVTimeZone::Convert(t, 63, MVTimeZone::GMT));
  EXPECT_EQ(t, 123);
}

// A zone that TZ names is a file of the folder TZDIR names (or of the
// system's): one that is no regular file is no zone, as a missing one is, and
// is refused unread. Each lookup runs in a child process ended at a bound
// that a refusal never comes near: /dev/zero, read whole, never ended, and a
// FIFO's open() waited for a writer for ever.
TEST(MVTimeZoneTest, AZoneThatIsNoRegularFileIsRefusedUnread) {
  testsupport::TempDir dir("timezone");
  ASSERT_EQ(::mkfifo(dir.File("Fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.File("Zero"));
  std::filesystem::create_directory(dir.File("Folder"));
  for (const char* zone : {"Fifo", "Zero", "Folder"}) {
    SCOPED_TRACE(zone);
    const std::optional<std::string> said = testsupport::RunInChild(
        [&] {
          ::setenv("TZDIR", dir.Path().c_str(), 1);
          return MVTimeZone::Find(zone) == nullptr ? std::string("none") : std::string("a zone");
        },
        5);
    if (!said.has_value()) {
      ADD_FAILURE() << "still opening or reading the zone after 5 s";
      continue;
    }
    EXPECT_EQ(*said, "none");
  }
}

}  // namespace
