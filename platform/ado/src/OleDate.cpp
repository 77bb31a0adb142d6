#include "OleDate.h"

#include <cmath>

namespace ado::detail {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr long long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Day 0 of an OLE date.
constexpr long long kOleEpochDays = DaysFromCivil(1899, 12, 30);

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The two digits at `at`, or -1.
int TwoDigits(const char* p) {
  const unsigned a = static_cast<unsigned char>(p[0]) - '0', b = static_cast<unsigned char>(p[1]) - '0';
  return a <= 9 && b <= 9 ? static_cast<int>(a * 10 + b) : -1;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Reads exactly `n` digits at `at`.
bool Digits(std::string_view t, std::size_t at, std::size_t n, int& out) {
  if (at + n > t.size()) return false;
  out = 0;
  for (std::size_t k = at; k < at + n; ++k) {
    if (!IsDigit(t[k])) return false;
    out = out * 10 + (t[k] - '0');
  }
  return true;
}

// "HH:MM[:SS[.fff]]" from `at` to the end of `t`.
bool ParseTime(std::string_view t, std::size_t at, int& h, int& mi, double& s) {
  s = 0;
  if (!Digits(t, at, 2, h) || at + 2 >= t.size() || t[at + 2] != ':' || !Digits(t, at + 3, 2, mi)) return false;
  std::size_t i = at + 5;
  if (i < t.size()) {
    int whole;
    if (t[i] != ':' || !Digits(t, i + 1, 2, whole)) return false;
    s = whole;
    i += 3;
    if (i < t.size()) {
      if (t[i] != '.' || i + 1 >= t.size()) return false;
      double scale = 0.1;
      for (++i; i < t.size(); ++i, scale /= 10) {
        if (!IsDigit(t[i])) return false;
        s += (t[i] - '0') * scale;
      }
    }
  }
  return h <= 23 && mi <= 59 && s < 60;
}

}  // namespace

double OleDateFromFields(int year, int month, int day, int hour, int minute, double second) {
  const double days = static_cast<double>(DaysFromCivil(year, month, day) - kOleEpochDays);
  const double fraction = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  return days >= 0 ? days + fraction : days - fraction;
}

std::optional<double> OleDateFromText(std::string_view t) {
  // "YYYY-MM-DD HH:MM:SS", the form dates are written in, read at once; any
  // other text (or a field out of range) takes the general way below.
  if (t.size() == 19 && t[4] == '-' && t[7] == '-' && (t[10] == ' ' || t[10] == 'T') && t[13] == ':' &&
      t[16] == ':') {
    const char* p = t.data();
    const int hi = TwoDigits(p), lo = TwoDigits(p + 2), mo = TwoDigits(p + 5), d = TwoDigits(p + 8),
              h = TwoDigits(p + 11), mi = TwoDigits(p + 14), sec = TwoDigits(p + 17);
    if (hi >= 0 && lo >= 0 && mo >= 1 && mo <= 12 && d >= 1 && h >= 0 && h <= 23 && mi >= 0 && mi <= 59 &&
        sec >= 0 && sec <= 59) {
      const int y = hi * 100 + lo;
      if (y >= 100 && d <= kMonthDays[mo - 1] + (mo == 2 && IsLeap(y) ? 1 : 0))
        return OleDateFromFields(y, mo, d, h, mi, sec);
    }
  }
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  int h = 0, mi = 0;
  double s = 0;
  if (t.size() >= 5 && t[2] == ':') {
    if (!ParseTime(t, 0, h, mi, s)) return std::nullopt;
    return OleDateFromFields(1899, 12, 30, h, mi, s);
  }
  int y, mo, d;
  if (t.size() < 10 || !Digits(t, 0, 4, y) || (t[4] != '-' && t[4] != '/') || t[7] != t[4] ||
      !Digits(t, 5, 2, mo) || !Digits(t, 8, 2, d))
    return std::nullopt;
  if (y < 100 || mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1] + (mo == 2 && IsLeap(y) ? 1 : 0))
    return std::nullopt;
  if (t.size() > 10) {
    if ((t[10] != ' ' && t[10] != 'T') || !ParseTime(t, 11, h, mi, s)) return std::nullopt;
  }
  return OleDateFromFields(y, mo, d, h, mi, s);
}

}  // namespace ado::detail
