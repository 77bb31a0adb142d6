// OLE dates: days since 1899-12-30 with the time of day as fraction.
#include "comrt/oledate.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace com {
namespace {

// Day 0 of OLE dates is 25569 days before 1970-01-01.
constexpr int64_t kOleDaysAt1970 = 25569;
constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The DATE of a day number (OLE days) and seconds into that day: the
// fraction always counts forward from the day's midnight, so before day 0
// it is subtracted from the negative whole part.
DATE Compose(int64_t oleDays, double secondsOfDay) {
  const double frac = secondsOfDay / kSecondsPerDay;
  return oleDays >= 0 ? static_cast<double>(oleDays) + frac : static_cast<double>(oleDays) - frac;
}

// Splits a DATE into its day number and the seconds of the day rounded to
// the second (a day's last half second rounds into the next day).
bool Decompose(DATE d, int64_t* oleDays, int64_t* secondsOfDay) {
  if (!(d > kMinOleDate - 1.0 && d < kMaxOleDate + 1.0)) return false;
  double whole;
  const double frac = std::fabs(std::modf(d, &whole));
  int64_t days = static_cast<int64_t>(whole);
  int64_t secs = static_cast<int64_t>(std::floor(frac * kSecondsPerDay + 0.5));
  if (secs >= kSecondsPerDay) {
    secs -= kSecondsPerDay;
    days += 1;
  }
  if (days < static_cast<int64_t>(kMinOleDate) || days > static_cast<int64_t>(kMaxOleDate)) return false;
  *oleDays = days;
  *secondsOfDay = secs;
  return true;
}

// The instant whose local time is `wall` (the fields read as if UTC, in
// seconds) and shows the fields f. localtime_r reads the zone once per
// process, where mktime looks at the zone file at every call (and searches
// far when asked for a daylight time the zone never has). The offsets in force
// a day before and a day after are the only ones a time can have, as no zone
// changes twice in a day; where the autumn change repeats a time, the earlier
// instant (daylight time) is taken every time. False for a time that the
// spring change skips: it has no instant.
bool LocalInstant(int64_t wall, const DateFields& f, time_t* out) {
  bool found = false;
  time_t best = 0;
  for (const int64_t probe : {wall - kSecondsPerDay, wall + kSecondsPerDay}) {
    const time_t p = static_cast<time_t>(probe);
    struct tm at;
    if (!localtime_r(&p, &at)) continue;
    const time_t candidate = static_cast<time_t>(wall - at.tm_gmtoff);
    struct tm shown;
    if (!localtime_r(&candidate, &shown)) continue;
    if (shown.tm_year != f.year - 1900 || shown.tm_mon != f.month - 1 || shown.tm_mday != f.day ||
        shown.tm_hour != f.hour || shown.tm_min != f.minute || shown.tm_sec != f.second)
      continue;
    if (!found || candidate < best) best = candidate;
    found = true;
  }
  if (found) *out = best;
  return found;
}

// Local offsets remembered per UTC day. localtime_r costs about a thousand
// instructions, and a transfer converts a date or two per row, mostly of a
// few days. A day is remembered with one offset when its first and last
// second show the same offset (no zone changes twice in a day and back), and
// as "changes" otherwise, so that a day with a change always asks the C
// library. An offset is kept only where the fields are plainly UTC fields of
// the instant plus tm_gmtoff: zones that count leap seconds never use it.
// The days belong to the zone named by TZ when they were asked: a changed TZ
// (a test, or a process that sets it and calls tzset) forgets them all. A
// changed zone file with TZ unset is read by the C library only in a new
// process, and so it is here. One record per thread: no lock.
struct ZoneDays {
  static constexpr int kSlots = 8;
  static constexpr size_t kNameMax = 120;
  struct Day {
    int64_t day;
    int64_t offset;
    enum State : unsigned char { Empty, Fixed, Changes } state;
  };
  bool haveName;  // TZ was set when the days were asked
  unsigned char nameLength;
  char name[kNameMax];
  bool named;  // the record belongs to a zone (false before first use)
  Day days[kSlots];
  // A wall-clock day (UTC day number of the fields read as UTC) whose day
  // before, itself and day after all have the offset `wallOffset`: every
  // local time on it is one instant, the time less that offset.
  bool haveWallDay;
  int64_t wallDay;
  int64_t wallOffset;
};
thread_local ZoneDays tZoneDays;

// The seconds the fields of tm show, read as UTC.
int64_t WallSeconds(const struct tm& tm) {
  return DaysFromCivil(tm.tm_year + int64_t{1900}, static_cast<unsigned>(tm.tm_mon + 1),
                       static_cast<unsigned>(tm.tm_mday)) *
             kSecondsPerDay +
         tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// True when tZoneDays still belongs to the zone TZ names; otherwise empties
// it for that zone, or answers false when the name is too long to keep.
bool ZoneDaysCurrent() {
  ZoneDays& z = tZoneDays;
  const char* tz = std::getenv("TZ");
  const size_t length = tz ? std::strlen(tz) : 0;
  if (z.named && (tz != nullptr) == z.haveName && length == z.nameLength &&
      (length == 0 || std::memcmp(tz, z.name, length) == 0))
    return true;
  z.named = false;
  z.haveWallDay = false;
  if (length > ZoneDays::kNameMax) return false;
  for (ZoneDays::Day& d : z.days) d.state = ZoneDays::Day::Empty;
  z.haveName = tz != nullptr;
  z.nameLength = static_cast<unsigned char>(length);
  if (length) std::memcpy(z.name, tz, length);
  z.named = true;
  return true;
}

// The offset of local time at instant t from the days remembered (asking
// localtime_r for a day not yet seen); false when that day has a change of
// offset or the C library cannot answer, and the caller asks it directly.
// ZoneDaysCurrent() must have answered true first.
bool DayOffset(int64_t t, int64_t* offset) {
  const int64_t day = t >= 0 ? t / kSecondsPerDay : (t + 1) / kSecondsPerDay - 1;
  ZoneDays::Day& slot = tZoneDays.days[static_cast<uint64_t>(day) % ZoneDays::kSlots];
  if (slot.state == ZoneDays::Day::Empty || slot.day != day) {
    slot.day = day;
    slot.state = ZoneDays::Day::Changes;
    const time_t first = static_cast<time_t>(day * kSecondsPerDay);
    const time_t last = static_cast<time_t>(day * kSecondsPerDay + kSecondsPerDay - 1);
    struct tm a, b;
    if (localtime_r(&first, &a) && localtime_r(&last, &b)) {
      const int64_t offset = WallSeconds(a) - first;
      if (offset == a.tm_gmtoff && WallSeconds(b) - last == offset && b.tm_gmtoff == offset) {
        slot.offset = offset;
        slot.state = ZoneDays::Day::Fixed;
      }
    }
  }
  if (slot.state != ZoneDays::Day::Fixed) return false;
  *offset = slot.offset;
  return true;
}

}  // namespace

bool OleDateFromFields(const DateFields& f, DATE* out) {
  if (f.year < 100 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > DaysInMonth(f.year, f.month) || f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 ||
      f.second < 0 || f.second > 59)
    return false;
  const int64_t days = DaysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) +
                       kOleDaysAt1970;
  *out = Compose(days, f.hour * 3600.0 + f.minute * 60.0 + f.second);
  return true;
}

bool OleDateToFields(DATE d, DateFields* out) {
  int64_t days, secs;
  if (!Decompose(d, &days, &secs)) return false;
  DateFields f;
  CivilFromDays(days - kOleDaysAt1970, &f.year, &f.month, &f.day);
  f.hour = static_cast<int>(secs / 3600);
  f.minute = static_cast<int>(secs / 60 % 60);
  f.second = static_cast<int>(secs % 60);
  // 1899-12-30 was a Saturday.
  f.dayOfWeek = static_cast<int>(((days % 7) + 7 + 6) % 7);
  // Days before the month, from a table: every date bound or shown goes
  // through here, and the calendar again would cost more than the rest.
  static constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  f.dayOfYear = kDaysBefore[f.month - 1] + f.day + (f.month > 2 && IsLeap(f.year) ? 1 : 0);
  *out = f;
  return true;
}

namespace {

// The DATE whose fields are those of `wall` (seconds since 1970 of fields read as UTC),
// without going through the calendar: its day number and the seconds into that day.
bool OleDateOfWall(int64_t wall, DATE* out) {
  int64_t days = wall / kSecondsPerDay;
  int64_t sod = wall % kSecondsPerDay;
  if (sod < 0) {
    sod += kSecondsPerDay;
    days -= 1;
  }
  const int64_t oleDays = days + kOleDaysAt1970;
  if (oleDays < static_cast<int64_t>(kMinOleDate) || oleDays > static_cast<int64_t>(kMaxOleDate)) return false;
  *out = Compose(oleDays, static_cast<double>(sod));
  return true;
}

}  // namespace

bool OleDateFromSeconds(int64_t seconds, TimeZone tz, DATE* out) {
  int64_t offset;
  if (tz == TimeZone::Utc) return OleDateOfWall(seconds, out);
  if (ZoneDaysCurrent() && DayOffset(seconds, &offset)) return OleDateOfWall(seconds + offset, out);
  DateFields f;
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (!localtime_r(&t, &tm)) return false;
  f.year = tm.tm_year + 1900;
  f.month = tm.tm_mon + 1;
  f.day = tm.tm_mday;
  f.hour = tm.tm_hour;
  f.minute = tm.tm_min;
  f.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  return OleDateFromFields(f, out);
}

bool OleDateToSeconds(DATE d, TimeZone tz, int64_t* out) {
  // The fields read as UTC, straight from the day number and the seconds of the day.
  int64_t days, secs;
  if (!Decompose(d, &days, &secs)) return false;
  const int64_t wall = (days - kOleDaysAt1970) * kSecondsPerDay + secs;
  if (tz == TimeZone::Utc) {
    *out = wall;
    return true;
  }
  // Where the day of `wall` and the days before and after it have one
  // offset, the time less that offset is the only instant showing `wall`
  // (an offset is less than a day); near a change of offset LocalInstant
  // decides. Rows of a transfer mostly fall on a few days: the last such
  // day is remembered.
  if (ZoneDaysCurrent()) {
    ZoneDays& z = tZoneDays;
    const int64_t day = wall >= 0 ? wall / kSecondsPerDay : (wall + 1) / kSecondsPerDay - 1;
    if (z.haveWallDay && z.wallDay == day) {
      *out = wall - z.wallOffset;
      return true;
    }
    int64_t before, after, on;
    if (DayOffset(wall - kSecondsPerDay, &before) && DayOffset(wall + kSecondsPerDay, &after) && before == after &&
        DayOffset(wall, &on) && on == before) {
      z.haveWallDay = true;
      z.wallDay = day;
      z.wallOffset = before;
      *out = wall - before;
      return true;
    }
  }
  DateFields f;
  if (!OleDateToFields(d, &f)) return false;
  time_t t;
  if (!LocalInstant(wall, f, &t)) return false;
  *out = static_cast<int64_t>(t);
  return true;
}

namespace {

struct Token {
  enum Kind { Number, Word, Sep } kind;
  std::string text;
  int value = 0;
};

std::vector<Token> Tokenize(std::string_view s, bool* ok) {
  std::vector<Token> tokens;
  *ok = true;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (std::isdigit(c)) {
      size_t j = i;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      if (j - i > 9) *ok = false;
      Token t{Token::Number, std::string(s.substr(i, j - i))};
      t.value = j - i > 9 ? 0 : std::stoi(t.text);
      tokens.push_back(t);
      i = j;
    } else if (std::isalpha(c)) {
      size_t j = i;
      while (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j]))) ++j;
      std::string w(s.substr(i, j - i));
      for (char& ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      tokens.push_back({Token::Word, w});
      i = j;
    } else {
      tokens.push_back({Token::Sep, std::string(1, static_cast<char>(c))});
      ++i;
    }
  }
  return tokens;
}

int MonthFromWord(const std::string& w) {
  static const char* kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                  "july",    "august",   "september", "october", "november", "december"};
  if (w.size() < 3) return 0;
  for (int m = 0; m < 12; ++m) {
    const std::string full = kMonths[m];
    if (w == full || w == full.substr(0, 3) || (m == 8 && w == "sept")) return m + 1;
  }
  return 0;
}

bool IsWeekday(const std::string& w) {
  static const char* kDays[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  for (const char* d : kDays) {
    const std::string full = d;
    if (w == full || w == full.substr(0, 3)) return true;
  }
  return false;
}

}  // namespace

bool OleDateFromText(std::string_view text, DATE* out) {
  bool ok;
  std::vector<Token> tokens = Tokenize(text, &ok);
  if (!ok || tokens.empty()) return false;

  // The time: a number followed by ':' starts it.
  DateFields f;
  bool haveTime = false;
  double fraction = 0;  // fractional seconds
  std::vector<Token> rest;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!haveTime && tokens[i].kind == Token::Number && i + 2 < tokens.size() && tokens[i + 1].text == ":" &&
        tokens[i + 2].kind == Token::Number) {
      haveTime = true;
      f.hour = tokens[i].value;
      f.minute = tokens[i + 2].value;
      i += 2;
      if (i + 2 < tokens.size() && tokens[i + 1].text == ":" && tokens[i + 2].kind == Token::Number) {
        f.second = tokens[i + 2].value;
        i += 2;
        if (i + 2 < tokens.size() && tokens[i + 1].text == "." && tokens[i + 2].kind == Token::Number) {
          fraction = std::stod("0." + tokens[i + 2].text);
          i += 2;
        }
      }
      if (i + 1 < tokens.size() && tokens[i + 1].kind == Token::Word &&
          (tokens[i + 1].text == "am" || tokens[i + 1].text == "pm" || tokens[i + 1].text == "a" ||
           tokens[i + 1].text == "p")) {
        const bool pm = tokens[i + 1].text[0] == 'p';
        if (f.hour < 1 || f.hour > 12) return false;
        f.hour = (f.hour % 12) + (pm ? 12 : 0);
        ++i;
      }
      continue;
    }
    rest.push_back(tokens[i]);
  }

  // The date: numbers and month names; separators and a weekday are skipped,
  // "T" (ISO) and "Z" only between a date and a time.
  struct Item {
    bool month;
    int value;
    size_t digits;
  };
  std::vector<Item> items;
  for (const Token& t : rest) {
    if (t.kind == Token::Number) {
      items.push_back({false, t.value, t.text.size()});
    } else if (t.kind == Token::Word) {
      if (int m = MonthFromWord(t.text)) {
        items.push_back({true, m, 0});
      } else if (!IsWeekday(t.text) && !((t.text == "t" || t.text == "z") && haveTime)) {
        return false;
      }
    } else if (t.text != "/" && t.text != "-" && t.text != "," && t.text != ".") {
      return false;
    }
  }

  int year = 1899, month = 12, day = 30;
  if (!items.empty()) {
    if (items.size() != 3) return false;
    const Item &a = items[0], &b = items[1], &c = items[2];
    size_t yearDigits;
    if (!a.month && a.digits == 4 && !b.month && !c.month) {  // 1999-12-31
      year = a.value, month = b.value, day = c.value, yearDigits = 4;
    } else if (!a.month && !b.month && !c.month) {  // 12/31/1999
      month = a.value, day = b.value, year = c.value, yearDigits = c.digits;
    } else if (a.month && !b.month && !c.month) {  // Dec 31, 1999
      month = a.value, day = b.value, year = c.value, yearDigits = c.digits;
    } else if (!a.month && b.month && !c.month) {  // 31 Dec 1999
      day = a.value, month = b.value, year = c.value, yearDigits = c.digits;
    } else {
      return false;
    }
    // Two-digit years fall in 1930..2029.
    if (yearDigits <= 2) year += year < 30 ? 2000 : 1900;
    else if (yearDigits == 3) return false;
  } else if (!haveTime) {
    return false;
  }
  f.year = year;
  f.month = month;
  f.day = day;
  DATE d;
  if (!OleDateFromFields(f, &d)) return false;
  if (fraction > 0) d = Compose(static_cast<int64_t>(d), std::fabs(d - static_cast<int64_t>(d)) * kSecondsPerDay + fraction);
  *out = d;
  return true;
}

std::string OleDateToText(DATE d) {
  DateFields f;
  if (!OleDateToFields(d, &f)) return {};
  char buf[64];
  std::string s;
  const bool dateZero = f.year == 1899 && f.month == 12 && f.day == 30;
  const bool midnight = f.hour == 0 && f.minute == 0 && f.second == 0;
  if (!dateZero) {
    std::snprintf(buf, sizeof buf, "%d/%d/%d", f.month, f.day, f.year);
    s = buf;
  }
  if (!midnight || dateZero) {
    const int h12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d %s", h12, f.minute, f.second, f.hour < 12 ? "AM" : "PM");
    if (!s.empty()) s += ' ';
    s += buf;
  }
  return s;
}

}  // namespace com

INT VariantTimeToSystemTime(DATE vtime, SYSTEMTIME* st) {
  com::DateFields f;
  if (!st || !com::OleDateToFields(vtime, &f)) return 0;
  st->wYear = static_cast<uint16_t>(f.year);
  st->wMonth = static_cast<uint16_t>(f.month);
  st->wDayOfWeek = static_cast<uint16_t>(f.dayOfWeek);
  st->wDay = static_cast<uint16_t>(f.day);
  st->wHour = static_cast<uint16_t>(f.hour);
  st->wMinute = static_cast<uint16_t>(f.minute);
  st->wSecond = static_cast<uint16_t>(f.second);
  st->wMilliseconds = 0;
  return 1;
}

INT SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* pvtime) {
  if (!st || !pvtime) return 0;
  com::DateFields f;
  f.year = st->wYear;
  f.month = st->wMonth;
  f.day = st->wDay;
  f.hour = st->wHour;
  f.minute = st->wMinute;
  f.second = st->wSecond;
  return com::OleDateFromFields(f, pvtime) ? 1 : 0;
}
