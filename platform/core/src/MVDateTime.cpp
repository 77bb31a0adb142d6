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
