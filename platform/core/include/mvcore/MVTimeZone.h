// MVTimeZone: time zones of the system's zone database, and conversion of
// wall-clock times between them.
//
// A zone is read from the compiled zone files of the system (TZif, as the
// Debian package tzdata installs them under /usr/share/zoneinfo, or under
// $TZDIR): its transitions, and for times after the last one the rule of
// its footer ("CET-1CEST,M3.5.0,M10.5.0/3"). Nothing here touches TZ or the
// C library's zone state, so conversions are safe while other threads
// format dates.
//
//   std::int64_t wall = ...;  // 2030-07-01 12:00 on a Paris clock, counted as if UTC
//   if (MVTimeZone::Convert(wall, MVTimeZone::ROMANCE, MVTimeZone::GMT))
//     ...                     // wall is now 10:00, the same instant on a GMT clock
//
// Wall-clock times are counted in seconds since 1970-01-01 00:00 as if the
// clock were UTC. A wall time that a zone skips (the hour lost in spring)
// is read with the offset before the change; a time it shows twice (the
// hour repeated in autumn) is the first of the two.
//
// Threads: zones are immutable once loaded and shared; the zone cache takes
// a lock.
#ifndef MVCORE_MVTIMEZONE_H
#define MVCORE_MVTIMEZONE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MVTimeZone {
 public:
  // The predefined zones. NONE (0) and GMT are UTC without daylight saving;
  // LOCAL is the machine's zone. ZoneName gives the database zone of each.
  enum TimeZoneType {
    LOCAL = -1,
    NONE = 0,
    DATELINE, SAMOA, HAWAIIAN, ALASKAN, PACIFIC, MOUNTAIN, US_MOUNTAIN, CANADA_CENTRAL, CENTRAL, MEXICO,
    EASTERN, SOUTH_AMERICA_PACIFIC, US_EASTERN, ATLANTIC, SOUTH_AMERICA_WESTERN, NEWFOUNDLAND, BRASILIA,
    EASTERN_SOUTH_AMERICA, MID_ATLANTIC, AZORES, BRITISH, GMT, CENTRAL_EUROPE, CENTRAL_EUROPEAN, ROMANCE,
    WESTERN_EUROPE, EASTERN_EUROPE, EGYPT, FLE, GTB, ISRAEL, SOUTH_AFRICA, ARAB, EASTERN_AFRICA, RUSSIAN, IRAN,
    ARABIAN, CAUCASUS, AFGHANISTAN, EKATERINBURG, WEST_ASIA, INDIA, CENTRAL_ASIA, SRI_LANKA, SOUTH_EASTERN_ASIA,
    CHINA, SINGAPORE, TAIPEI, WESTERN_AUSTRALIA, KOREA, TOKYO, YAKUTSK, ADELAIDE, CENTRAL_AUSTRALIA, AUS_EASTERN,
    EASTERN_AUSTRALIA, TASMANIA, VLADIVOSTOK, WEST_PACIFIC, CENTRAL_PACIFIC, FIJI, NEW_ZEALAND,
    LAST_ZONE = NEW_ZEALAND
  };

  // The database name of a predefined zone ("Europe/Paris"); "UTC" for NONE
  // and GMT; "" for LOCAL and numbers outside the enumeration.
  static const char* ZoneName(int prmZone);

  // The zone of the database named prmName, loaded once and kept; null
  // when the name is not a readable zone file (names with ".." or a
  // leading "/" are refused).
  static std::shared_ptr<const MVTimeZone> Find(const std::string& prmName);
  // A predefined zone; null outside LOCAL .. LAST_ZONE or when its file is
  // missing.
  static std::shared_ptr<const MVTimeZone> Get(int prmZone);
  // UTC, without daylight saving.
  static std::shared_ptr<const MVTimeZone> Utc();
  // The machine's zone: the file TZ names (":Europe/Paris" or
  // "Europe/Paris"), else /etc/localtime, else UTC. Read once.
  static std::shared_ptr<const MVTimeZone> Local();

  // A zone from the bytes of a TZif file; null when they are not one.
  static std::shared_ptr<const MVTimeZone> FromTZif(const std::string& prmName, const std::string& prmBytes);

  const std::string& Name() const { return name; }
  // Seconds east of UTC at the instant prmUtc.
  std::int64_t UtcOffset(std::int64_t prmUtc) const;
  // The wall clock of this zone at the instant prmUtc.
  std::int64_t ToWall(std::int64_t prmUtc) const { return prmUtc + UtcOffset(prmUtc); }
  // The instant at which this zone's clock shows prmWall.
  std::int64_t ToUtc(std::int64_t prmWall) const;

  // prmWall, a time on the clock of zone prmFrom, becomes the same instant
  // on the clock of prmTo. False, prmWall unchanged, when either zone is
  // unknown or unreadable.
  static bool Convert(std::int64_t& prmWall, int prmFrom, int prmTo);
  static bool Convert(std::int64_t& prmWall, const MVTimeZone& prmFrom, const MVTimeZone& prmTo);

  // A POSIX zone rule of a file's footer: standard offset, and optionally
  // a daylight offset with the two changes of each year.
  struct Rule {
    std::int32_t stdOffset = 0;  // seconds east of UTC
    bool hasDst = false;
    std::int32_t dstOffset = 0;
    // A change: month 1..12, week 1..5 (5: the last), weekday 0..6 (Sunday
    // 0), or (month 0) day of year: julian 1..365 without Feb 29 when
    // noLeap, else 0..365. time: seconds after local midnight.
    struct Change {
      int month = 0, week = 0, weekday = 0, day = 0;
      bool noLeap = false;
      std::int32_t time = 7200;
    } start, end;
  };
  // Parses a POSIX TZ text; false when it is not one.
  static bool ParseRule(const std::string& prmText, Rule& prmRule);

 private:
  struct Type {
    std::int32_t offset;
    bool isDst;
  };
  MVTimeZone() = default;
  std::int64_t RuleOffset(std::int64_t prmUtc) const;

  std::string name;
  std::vector<std::int64_t> transitions;     // instants, ascending
  std::vector<unsigned char> transitionType;  // type index per transition
  std::vector<Type> types;
  bool hasRule = false;
  Rule rule;
};

#endif  // MVCORE_MVTIMEZONE_H
