// MVTimeZone: zones of the system's zone database (TZif files).
#include "mvcore/MVTimeZone.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "files/RegularFile.h"

namespace {

// The predefined zones by number; the database zone whose clock each one
// follows today.
const char* const kZoneNames[MVTimeZone::LAST_ZONE + 1] = {
    "UTC",                             // 0 (no name)
    "Etc/GMT+12",                      // 1 DATELINE
    "Pacific/Pago_Pago",               // 2 SAMOA
    "Pacific/Honolulu",                // 3 HAWAIIAN
    "America/Anchorage",               // 4 ALASKAN
    "America/Los_Angeles",             // 5 PACIFIC
    "America/Denver",                  // 6 MOUNTAIN
    "America/Phoenix",                 // 7 US_MOUNTAIN
    "America/Regina",                  // 8 CANADA_CENTRAL
    "America/Chicago",                 // 9 CENTRAL
    "America/Mexico_City",             // 10 MEXICO
    "America/New_York",                // 11 EASTERN
    "America/Bogota",                  // 12 SOUTH_AMERICA_PACIFIC
    "America/Indiana/Indianapolis",    // 13 US_EASTERN
    "America/Halifax",                 // 14 ATLANTIC
    "America/La_Paz",                  // 15 SOUTH_AMERICA_WESTERN
    "America/St_Johns",                // 16 NEWFOUNDLAND
    "America/Sao_Paulo",               // 17 BRASILIA
    "America/Cayenne",                 // 18 EASTERN_SOUTH_AMERICA
    "Atlantic/South_Georgia",          // 19 MID_ATLANTIC
    "Atlantic/Azores",                 // 20 AZORES
    "Europe/London",                   // 21 BRITISH
    "UTC",                             // 22 GMT
    "Europe/Budapest",                 // 23 CENTRAL_EUROPE
    "Europe/Warsaw",                   // 24 CENTRAL_EUROPEAN
    "Europe/Paris",                    // 25 ROMANCE
    "Europe/Berlin",                   // 26 WESTERN_EUROPE
    "Europe/Bucharest",                // 27 EASTERN_EUROPE
    "Africa/Cairo",                    // 28 EGYPT
    "Europe/Helsinki",                 // 29 FLE
    "Europe/Athens",                   // 30 GTB
    "Asia/Jerusalem",                  // 31 ISRAEL
    "Africa/Johannesburg",             // 32 SOUTH_AFRICA
    "Asia/Riyadh",                     // 33 ARAB
    "Africa/Nairobi",                  // 34 EASTERN_AFRICA
    "Europe/Moscow",                   // 35 RUSSIAN
    "Asia/Tehran",                     // 36 IRAN
    "Asia/Dubai",                      // 37 ARABIAN
    "Asia/Yerevan",                    // 38 CAUCASUS
    "Asia/Kabul",                      // 39 AFGHANISTAN
    "Asia/Yekaterinburg",              // 40 EKATERINBURG
    "Asia/Tashkent",                   // 41 WEST_ASIA
    "Asia/Kolkata",                    // 42 INDIA
    "Asia/Almaty",                     // 43 CENTRAL_ASIA
    "Asia/Colombo",                    // 44 SRI_LANKA
    "Asia/Bangkok",                    // 45 SOUTH_EASTERN_ASIA
    "Asia/Shanghai",                   // 46 CHINA
    "Asia/Singapore",                  // 47 SINGAPORE
    "Asia/Taipei",                     // 48 TAIPEI
    "Australia/Perth",                 // 49 WESTERN_AUSTRALIA
    "Asia/Seoul",                      // 50 KOREA
    "Asia/Tokyo",                      // 51 TOKYO
    "Asia/Yakutsk",                    // 52 YAKUTSK
    "Australia/Adelaide",              // 53 ADELAIDE
    "Australia/Darwin",                // 54 CENTRAL_AUSTRALIA
    "Australia/Sydney",                // 55 AUS_EASTERN
    "Australia/Brisbane",              // 56 EASTERN_AUSTRALIA
    "Australia/Hobart",                // 57 TASMANIA
    "Asia/Vladivostok",                // 58 VLADIVOSTOK
    "Pacific/Port_Moresby",            // 59 WEST_PACIFIC
    "Pacific/Guadalcanal",             // 60 CENTRAL_PACIFIC
    "Pacific/Fiji",                    // 61 FIJI
    "Pacific/Auckland",                // 62 NEW_ZEALAND
};

constexpr std::int64_t kDay = 86400;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t YearOf(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static const unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// The local midnight (as days since 1970) of a rule's change in year y.
std::int64_t ChangeDay(const MVTimeZone::Rule::Change& c, std::int64_t y) {
  if (c.month == 0) {
    int day = c.day;
    if (c.noLeap && IsLeap(y) && day >= 60) ++day;  // Jn never counts Feb 29
    return DaysFromCivil(y, 1, 1) + day - (c.noLeap ? 1 : 0);
  }
  const std::int64_t first = DaysFromCivil(y, static_cast<unsigned>(c.month), 1);
  const int firstWeekday = static_cast<int>(((first % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
  int day = 1 + (c.weekday - firstWeekday + 7) % 7 + (c.week - 1) * 7;
  while (day > static_cast<int>(DaysInMonth(y, static_cast<unsigned>(c.month)))) day -= 7;
  return first + day - 1;
}

// --- POSIX rule text ---

struct RuleReader {
  const std::string& s;
  std::size_t i = 0;
  bool End() const { return i >= s.size(); }
  char Peek() const { return End() ? '\0' : s[i]; }

  bool Name() {
    if (Peek() == '<') {
      const std::size_t close = s.find('>', i);
      if (close == std::string::npos) return false;
      i = close + 1;
      return true;
    }
    const std::size_t start = i;
    while (!End() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    return i - start >= 3;
  }
  bool Number(int& out) {
    if (!std::isdigit(static_cast<unsigned char>(Peek()))) return false;
    out = 0;
    while (std::isdigit(static_cast<unsigned char>(Peek()))) {
      out = out * 10 + (s[i] - '0');
      if (out > 100000) return false;
      ++i;
    }
    return true;
  }
  // [+-]hh[:mm[:ss]] as seconds.
  bool Time(std::int32_t& out) {
    int sign = 1;
    if (Peek() == '+' || Peek() == '-') sign = s[i++] == '-' ? -1 : 1;
    int h = 0, m = 0, sec = 0;
    if (!Number(h) || h > 167) return false;
    if (Peek() == ':') {
      ++i;
      if (!Number(m) || m > 59) return false;
      if (Peek() == ':') {
        ++i;
        if (!Number(sec) || sec > 59) return false;
      }
    }
    out = sign * (h * 3600 + m * 60 + sec);
    return true;
  }
  bool Change(MVTimeZone::Rule::Change& c) {
    if (Peek() == 'M') {
      ++i;
      if (!Number(c.month) || c.month < 1 || c.month > 12 || Peek() != '.') return false;
      ++i;
      if (!Number(c.week) || c.week < 1 || c.week > 5 || Peek() != '.') return false;
      ++i;
      if (!Number(c.weekday) || c.weekday > 6) return false;
    } else if (Peek() == 'J') {
      ++i;
      c.noLeap = true;
      if (!Number(c.day) || c.day < 1 || c.day > 365) return false;
    } else {
      if (!Number(c.day) || c.day > 365) return false;
    }
    c.time = 7200;
    if (Peek() == '/') {
      ++i;
      if (!Time(c.time)) return false;
    }
    return true;
  }
};

std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::int64_t Be64(const unsigned char* p) {
  return static_cast<std::int64_t>((std::uint64_t(Be32(p)) << 32) | Be32(p + 4));
}

std::string ZoneDirectory() {
  const char* dir = std::getenv("TZDIR");
  return dir && *dir ? dir : "/usr/share/zoneinfo";
}

// The most a zone file may hold: the system's hold a few kilobytes.
constexpr std::uint64_t kMaxZoneFileBytes = std::uint64_t{1} << 20;

// A zone file is read only when it is a regular file within the bound: a
// name of TZ (or a TZDIR) that leads to /dev/zero would be read for ever,
// one that leads to a FIFO would wait in open() for a writer. Such a file is
// no zone, as a missing one is.
bool ReadFile(const std::string& prmPath, std::string& prmOut) {
  files::RegularFile file = files::RegularFile::Open(prmPath, kMaxZoneFileBytes);
  return file.ReadAll(&prmOut);
}

std::mutex gCacheLock;
std::map<std::string, std::shared_ptr<const MVTimeZone>>& Cache() {
  static auto* cache = new std::map<std::string, std::shared_ptr<const MVTimeZone>>();
  return *cache;
}

}  // namespace

bool MVTimeZone::ParseRule(const std::string& prmText, Rule& prmRule) {
  RuleReader r{prmText};
  Rule rule;
  if (!r.Name()) return false;
  std::int32_t west = 0;
  if (!r.Time(west)) return false;
  rule.stdOffset = -west;  // POSIX counts west of UTC
  if (!r.End()) {
    if (!r.Name()) return false;
    rule.hasDst = true;
    rule.dstOffset = rule.stdOffset + 3600;
    if (r.Peek() != ',' && !r.End()) {
      if (!r.Time(west)) return false;
      rule.dstOffset = -west;
    }
    // Without changes, the United States' rule is meant.
    rule.start = {3, 2, 0, 0, false, 7200};
    rule.end = {11, 1, 0, 0, false, 7200};
    if (r.Peek() == ',') {
      ++r.i;
      if (!r.Change(rule.start) || r.Peek() != ',') return false;
      ++r.i;
      if (!r.Change(rule.end)) return false;
    }
    if (!r.End()) return false;
  }
  prmRule = rule;
  return true;
}

std::shared_ptr<const MVTimeZone> MVTimeZone::FromTZif(const std::string& prmName, const std::string& prmBytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(prmBytes.data());
  const std::size_t size = prmBytes.size();
  auto header = [&](std::size_t at, std::uint32_t counts[6]) {
    if (at + 44 > size || prmBytes.compare(at, 4, "TZif") != 0) return false;
    for (int k = 0; k < 6; ++k) counts[k] = Be32(data + at + 20 + 4 * k);
    return counts[4] > 0 && counts[4] <= 256 && counts[3] <= 100000 && counts[2] <= 10000 && counts[5] <= 100000;
  };
  // counts: isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
  std::uint32_t c[6];
  if (!header(0, c)) return nullptr;
  const char version = prmBytes[4];
  auto blockSize = [](const std::uint32_t n[6], std::size_t timeSize) {
    return n[3] * timeSize + n[3] + n[4] * 6 + n[5] + n[2] * (timeSize + 4) + n[1] + n[0];
  };
  std::size_t at = 44;
  std::size_t timeSize = 4;
  if (version >= '2') {
    at += blockSize(c, 4);
    if (!header(at, c)) return nullptr;
    at += 44;
    timeSize = 8;
  }
  if (at + blockSize(c, timeSize) > size) return nullptr;

  std::shared_ptr<MVTimeZone> zone(new MVTimeZone());
  zone->name = prmName;
  const std::uint32_t timecnt = c[3], typecnt = c[4];
  zone->transitions.reserve(timecnt);
  for (std::uint32_t k = 0; k < timecnt; ++k)
    zone->transitions.push_back(timeSize == 8 ? Be64(data + at + 8 * k)
                                              : static_cast<std::int32_t>(Be32(data + at + 4 * k)));
  at += timecnt * timeSize;
  zone->transitionType.assign(data + at, data + at + timecnt);
  at += timecnt;
  for (std::uint32_t k = 0; k < typecnt; ++k) {
    const unsigned char* t = data + at + 6 * k;
    zone->types.push_back({static_cast<std::int32_t>(Be32(t)), t[4] != 0});
  }
  at += typecnt * 6;
  for (unsigned char index : zone->transitionType)
    if (index >= typecnt) return nullptr;
  if (!std::is_sorted(zone->transitions.begin(), zone->transitions.end())) return nullptr;
  at += blockSize(c, timeSize) - timecnt * timeSize - timecnt - typecnt * 6;
  if (timeSize == 8 && at < size && prmBytes[at] == '\n') {
    const std::size_t close = prmBytes.find('\n', at + 1);
    if (close != std::string::npos && close > at + 1)
      zone->hasRule = ParseRule(prmBytes.substr(at + 1, close - at - 1), zone->rule);
  }
  return zone;
}

std::int64_t MVTimeZone::RuleOffset(std::int64_t prmUtc) const {
  if (!rule.hasDst) return rule.stdOffset;
  const std::int64_t year = YearOf((prmUtc + rule.stdOffset) / kDay - ((prmUtc + rule.stdOffset) % kDay < 0));
  const std::int64_t start = ChangeDay(rule.start, year) * kDay + rule.start.time - rule.stdOffset;
  const std::int64_t end = ChangeDay(rule.end, year) * kDay + rule.end.time - rule.dstOffset;
  const bool dst = start < end ? (prmUtc >= start && prmUtc < end) : !(prmUtc >= end && prmUtc < start);
  return dst ? rule.dstOffset : rule.stdOffset;
}

std::int64_t MVTimeZone::UtcOffset(std::int64_t prmUtc) const {
  if (transitions.empty() || prmUtc < transitions.front()) {
    if (transitions.empty() && hasRule) return RuleOffset(prmUtc);
    // Before the first change: the first standard-time type.
    for (const Type& type : types)
      if (!type.isDst) return type.offset;
    return types.empty() ? 0 : types.front().offset;
  }
  if (prmUtc >= transitions.back() && hasRule) return RuleOffset(prmUtc);
  const auto next = std::upper_bound(transitions.begin(), transitions.end(), prmUtc);
  return types[transitionType[static_cast<std::size_t>(next - transitions.begin()) - 1]].offset;
}

std::int64_t MVTimeZone::ToUtc(std::int64_t prmWall) const {
  // The offset in force a day before is the one before any change near
  // prmWall: a skipped time is read with it, a repeated time is the first.
  const std::int64_t before = prmWall - UtcOffset(prmWall - kDay);
  const std::int64_t after = prmWall - UtcOffset(prmWall - UtcOffset(prmWall));
  if (ToWall(before) == prmWall) return before;
  if (ToWall(after) == prmWall) return after;
  return before;
}

const char* MVTimeZone::ZoneName(int prmZone) {
  if (prmZone < NONE || prmZone > LAST_ZONE) return "";
  return kZoneNames[prmZone];
}

std::shared_ptr<const MVTimeZone> MVTimeZone::Utc() {
  static const std::shared_ptr<const MVTimeZone> utc = [] {
    std::shared_ptr<MVTimeZone> zone(new MVTimeZone());
    zone->name = "UTC";
    zone->types.push_back({0, false});
    return zone;
  }();
  return utc;
}

std::shared_ptr<const MVTimeZone> MVTimeZone::Find(const std::string& prmName) {
  if (prmName.empty() || prmName.front() == '/' || prmName.find("..") != std::string::npos) return nullptr;
  if (prmName == "UTC") return Utc();
  std::lock_guard<std::mutex> lock(gCacheLock);
  auto& cache = Cache();
  const auto known = cache.find(prmName);
  if (known != cache.end()) return known->second;
  std::string bytes;
  std::shared_ptr<const MVTimeZone> zone;
  if (ReadFile(ZoneDirectory() + "/" + prmName, bytes)) zone = FromTZif(prmName, bytes);
  if (zone) cache.emplace(prmName, zone);  // a missing file is looked for again
  return zone;
}

std::shared_ptr<const MVTimeZone> MVTimeZone::Local() {
  static const std::shared_ptr<const MVTimeZone> local = []() -> std::shared_ptr<const MVTimeZone> {
    if (const char* tz = std::getenv("TZ")) {
      std::string text = tz;
      if (!text.empty() && text.front() == ':') text.erase(0, 1);
      if (text.empty()) return Utc();
      if (auto zone = Find(text)) return zone;
      Rule rule;
      if (ParseRule(text, rule)) {
        std::shared_ptr<MVTimeZone> zone(new MVTimeZone());
        zone->name = text;
        zone->hasRule = true;
        zone->rule = rule;
        zone->types.push_back({rule.stdOffset, false});
        return zone;
      }
      return Utc();
    }
    std::string bytes;
    if (ReadFile("/etc/localtime", bytes))
      if (auto zone = FromTZif("localtime", bytes)) return zone;
    return Utc();
  }();
  return local;
}

std::shared_ptr<const MVTimeZone> MVTimeZone::Get(int prmZone) {
  if (prmZone == LOCAL) return Local();
  if (prmZone < NONE || prmZone > LAST_ZONE) return nullptr;
  return Find(kZoneNames[prmZone]);
}

bool MVTimeZone::Convert(std::int64_t& prmWall, const MVTimeZone& prmFrom, const MVTimeZone& prmTo) {
  prmWall = prmTo.ToWall(prmFrom.ToUtc(prmWall));
  return true;
}

bool MVTimeZone::Convert(std::int64_t& prmWall, int prmFrom, int prmTo) {
  const auto from = Get(prmFrom);
  const auto to = Get(prmTo);
  if (!from || !to) return false;
  return Convert(prmWall, *from, *to);
}
