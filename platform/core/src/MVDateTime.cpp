// MVDateTime: text conversions in local time through strftime/strptime.
#include "mvcore/MVDateTime.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <ostream>

#include "mvcore/MVException.h"

namespace {

[[noreturn]] void ThrowUnreadable(const std::string& prmText, const char* prmFormat, const char* prmWhy) {
  throw MVException("Cannot read the date \"" + prmText + "\" with the format \"" +
                    (prmFormat ? prmFormat : "") + "\": " + prmWhy);
}

// A wall-clock time that the autumn change repeats stands for two instants, and which one
// mktime picks depends on its earlier calls. The earlier instant (still daylight time) is
// taken every time, so that a text reads the same whatever was converted before it.
// prmPicked (mktime's answer) stays for any other time.
time_t EarlierOfRepeated(const struct tm& prmWanted, time_t prmPicked) {
  time_t best = prmPicked;
  bool found = false;
  for (int dst = 0; dst <= 1; ++dst) {
    struct tm f = prmWanted;
    f.tm_isdst = dst;
    f.tm_wday = -1;
    const time_t t = mktime(&f);
    if (f.tm_wday == -1 || f.tm_isdst != dst || f.tm_hour != prmWanted.tm_hour || f.tm_min != prmWanted.tm_min ||
        f.tm_mday != prmWanted.tm_mday || f.tm_mon != prmWanted.tm_mon || f.tm_year != prmWanted.tm_year)
      continue;
    if (!found || t < best) best = t;
    found = true;
  }
  return best;
}

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

int DaysInMonth(long y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 1 && leap ? 29 : kDays[m];
}

// The instant whose local time shows the fields, found through localtime_r:
// it reads the zone once per process, where mktime looks at the zone file at
// every call. The offsets in force a day before and a day after are the only
// ones the time can have (no zone changes twice in a day); a time that the
// autumn change repeats gives the earlier instant, as EarlierOfRepeated. False
// for a day that does not exist, a time that the spring change skips, and
// anything localtime_r cannot show: mktime decides those.
bool LocalInstant(const struct tm& prmWanted, std::int64_t* prmOut) {
  const long year = 1900L + prmWanted.tm_year;
  if (prmWanted.tm_mon < 0 || prmWanted.tm_mon > 11 || prmWanted.tm_mday < 1 ||
      prmWanted.tm_mday > DaysInMonth(year, prmWanted.tm_mon) || prmWanted.tm_hour < 0 || prmWanted.tm_hour > 23 ||
      prmWanted.tm_min < 0 || prmWanted.tm_min > 59 || prmWanted.tm_sec < 0 || prmWanted.tm_sec > 59)
    return false;
  const std::int64_t wall =
      DaysFromCivil(year, static_cast<unsigned>(prmWanted.tm_mon + 1), static_cast<unsigned>(prmWanted.tm_mday)) *
          86400 +
      prmWanted.tm_hour * 3600 + prmWanted.tm_min * 60 + prmWanted.tm_sec;
  bool found = false;
  std::int64_t best = 0;
  for (const std::int64_t probe : {wall - 86400, wall + 86400}) {
    const time_t p = static_cast<time_t>(probe);
    struct tm at;
    if (!localtime_r(&p, &at)) continue;
    const time_t candidate = static_cast<time_t>(wall - at.tm_gmtoff);
    struct tm shown;
    if (!localtime_r(&candidate, &shown)) continue;
    if (shown.tm_year != prmWanted.tm_year || shown.tm_mon != prmWanted.tm_mon || shown.tm_mday != prmWanted.tm_mday ||
        shown.tm_hour != prmWanted.tm_hour || shown.tm_min != prmWanted.tm_min || shown.tm_sec != prmWanted.tm_sec)
      continue;
    if (!found || candidate < best) best = candidate;
    found = true;
  }
  if (found) *prmOut = best;
  return found;
}

// Local-time text to seconds. The fields must match the format completely
// (trailing blanks aside) and name a real day: "2023/02/30" is refused
// rather than moved to March. A wall-clock time that the spring change
// skips is moved on by the change, as mktime does.
std::int64_t ParseLocal(const std::string& prmText, const char* prmFormat) {
  if (prmFormat == nullptr) ThrowUnreadable(prmText, prmFormat, "no format given");
  struct tm fields;
  std::memset(&fields, 0, sizeof fields);
  fields.tm_mday = 1;
  const char* end = strptime(prmText.c_str(), prmFormat, &fields);
  if (end == nullptr) ThrowUnreadable(prmText, prmFormat, "the text does not match the format");
  while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end != '\0') ThrowUnreadable(prmText, prmFormat, "unexpected text after the date");

  std::int64_t instant = 0;
  if (LocalInstant(fields, &instant)) return instant;
  struct tm wanted = fields;
  fields.tm_isdst = -1;
  fields.tm_wday = -1;  // mktime sets it on success; -1 is a valid result
  time_t seconds = mktime(&fields);
  if (fields.tm_wday == -1) ThrowUnreadable(prmText, prmFormat, "the date is out of range");
  if (fields.tm_year != wanted.tm_year || fields.tm_mon != wanted.tm_mon ||
      (fields.tm_mday != wanted.tm_mday && fields.tm_hour == wanted.tm_hour)) {
    ThrowUnreadable(prmText, prmFormat, "no such day");
  }
  return static_cast<std::int64_t>(EarlierOfRepeated(wanted, seconds));
}

}  // namespace

MVDateTime::MVDateTime(const std::string& prmText, const char* prmFormat)
    : seconds_(prmText.empty() ? 0 : ParseLocal(prmText, prmFormat)) {}

MVDateTime::MVDateTime(const std::string& prmText) : MVDateTime(prmText, defaultStringFormat) {}

MVDateTime MVDateTime::Now() { return MVDateTime(static_cast<std::int64_t>(std::time(nullptr))); }

std::string MVDateTime::AsString(const char* prmFormat) const {
  if (seconds_ == 0 || prmFormat == nullptr || *prmFormat == '\0') return std::string();
  time_t t = static_cast<time_t>(seconds_);
  struct tm fields;
  if (localtime_r(&t, &fields) == nullptr) return std::string();
  // strftime answers 0 both for "too small" and for an empty result; a
  // format of a few fields never needs more than a few hundred bytes.
  for (std::size_t size = 128; size <= 65536; size *= 4) {
    std::string buffer(size, '\0');
    std::size_t n = std::strftime(buffer.data(), buffer.size(), prmFormat, &fields);
    if (n > 0) {
      buffer.resize(n);
      return buffer;
    }
  }
  return std::string();
}

std::ostream& operator<<(std::ostream& prmOut, const MVDateTime& prmDate) {
  return prmOut << prmDate.AsString();
}
