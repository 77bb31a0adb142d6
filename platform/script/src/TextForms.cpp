// Values read from text (numbers, dates) and the calendar behind dates.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "vbs/Ops.h"
#include "vbs/RuntimeError.h"

namespace vbs {

// ---------------------------------------------------------------- parsing

static void trimSpaces(const std::string& t, size_t& b, size_t& e) {
  b = 0;
  e = t.size();
  while (b < e && std::isspace(static_cast<unsigned char>(t[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(t[e - 1]))) --e;
}

bool parseNumber(const std::string& text, double& out) {
  size_t b, e;
  trimSpaces(text, b, e);
  if (b == e) return false;
  std::string t = text.substr(b, e - b);
  if (t.size() > 2 && t[0] == '&' && (t[1] == 'H' || t[1] == 'h' || t[1] == 'O' || t[1] == 'o')) {
    int base = (t[1] == 'H' || t[1] == 'h') ? 16 : 8;
    uint64_t acc = 0;
    size_t i = 2;
    for (; i < t.size(); ++i) {
      int c = std::tolower(static_cast<unsigned char>(t[i]));
      int d = std::isdigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : 99;
      if (d >= base) break;
      acc = acc * base + d;
      if (acc > 0xFFFFFFFFull) return false;
    }
    if (i == 2) return false;
    if (i < t.size() && t[i] == '&') ++i;
    if (i != t.size()) return false;
    // Up to 4 hex (6 octal) digits make an Integer, more a Long; both signed.
    size_t ndig = i - 2;
    if (acc <= 0xFFFF && ndig <= (base == 16 ? 4u : 6u))
      out = static_cast<int16_t>(static_cast<uint16_t>(acc));
    else
      out = static_cast<int32_t>(static_cast<uint32_t>(acc));
    return true;
  }
  // en-US texts may carry a leading "$" and "," between digits of the whole
  // part ("$1,250.50"); both are dropped before the number is read.
  {
    std::string plain;
    plain.reserve(t.size());
    size_t k = 0;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) plain += t[k++];
    if (k < t.size() && t[k] == '$') ++k;
    bool whole = true;
    for (; k < t.size(); ++k) {
      char c = t[k];
      if (c == '.' || c == 'e' || c == 'E' || c == 'd' || c == 'D') whole = false;
      if (c == ',' && whole && !plain.empty() && std::isdigit(static_cast<unsigned char>(plain.back())) &&
          k + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[k + 1])))
        continue;
      plain += c;
    }
    t.swap(plain);
  }
  if (t.empty()) return false;
  size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  size_t digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
    size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    size_t ed = 0;
    while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j, ++ed;
    if (ed == 0) return false;
    for (size_t k = i; k < j; ++k)
      if (t[k] == 'd' || t[k] == 'D') t[k] = 'e';
    i = j;
  }
  if (i != t.size()) return false;
  out = std::strtod(t.c_str(), nullptr);
  return std::isfinite(out);
}

static const char* const kMonthNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                          "july",    "august",   "september", "october", "november", "december"};

// Reads "h:mm[:ss] [AM|PM]" starting at p; answers the fraction of a day.
static bool parseTimePart(const std::string& t, size_t& p, double& out) {
  int v[3] = {0, 0, 0};
  int n = 0;
  while (n < 3) {
    size_t st = p;
    int x = 0;
    while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p])) && p - st < 4) x = x * 10 + (t[p++] - '0');
    if (p == st) return false;
    v[n++] = x;
    if (p < t.size() && t[p] == ':') {
      ++p;
      continue;
    }
    break;
  }
  if (n < 2) return false;
  if (p < t.size() && t[p] == '.') {  // fractional seconds are dropped
    ++p;
    while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) ++p;
  }
  while (p < t.size() && t[p] == ' ') ++p;
  if (p + 1 < t.size() + 1 && p < t.size()) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(t[p])));
    if ((c == 'A' || c == 'P') && p + 1 < t.size() && std::toupper(static_cast<unsigned char>(t[p + 1])) == 'M') {
      if (v[0] < 1 || v[0] > 12) return false;
      if (c == 'A' && v[0] == 12) v[0] = 0;
      if (c == 'P' && v[0] != 12) v[0] += 12;
      p += 2;
    }
  }
  if (v[0] > 23 || v[1] > 59 || v[2] > 59) return false;
  out = (v[0] * 3600.0 + v[1] * 60.0 + v[2]) / 86400.0;
  return true;
}

static bool validYmd(int y, int m, int d) {
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1 || d > days[m - 1]) return false;
  if (m == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return false;
  return true;
}

bool parseDate(const std::string& text, double& out) {
  size_t b, e;
  trimSpaces(text, b, e);
  if (b == e) return false;
  std::string t = text.substr(b, e - b);
  size_t p = 0;
  double datePart = 0, timePart = 0;
  bool haveDate = false;
  // A date: three numbers separated by '/' or '-', or "Month d, yyyy".
  if (std::isalpha(static_cast<unsigned char>(t[0]))) {
    size_t st = p;
    while (p < t.size() && std::isalpha(static_cast<unsigned char>(t[p]))) ++p;
    std::string word = t.substr(st, p - st);
    for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int month = 0;
    for (int i = 0; i < 12; ++i)
      if (word.size() >= 3 && std::strncmp(kMonthNames[i], word.c_str(), word.size()) == 0) month = i + 1;
    if (!month) return false;
    while (p < t.size() && t[p] == ' ') ++p;
    int d = 0, y = 0;
    size_t ds = p;
    while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) d = d * 10 + (t[p++] - '0');
    if (p == ds) return false;
    if (p < t.size() && t[p] == ',') ++p;
    while (p < t.size() && t[p] == ' ') ++p;
    size_t ys = p;
    while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) y = y * 10 + (t[p++] - '0');
    if (p - ys != 4 || !validYmd(y, month, d)) return false;
    datePart = dateFromParts(y, month, d);
    haveDate = true;
  } else {
    size_t save = p;
    int v[3] = {0, 0, 0};
    int len[3] = {0, 0, 0};
    int n = 0;
    char sep = 0;
    while (n < 3) {
      size_t st = p;
      while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p])) && p - st < 5) v[n] = v[n] * 10 + (t[p++] - '0');
      len[n] = static_cast<int>(p - st);
      if (!len[n]) break;
      ++n;
      if (n < 3 && p < t.size() && (t[p] == '/' || t[p] == '-') && (!sep || sep == t[p])) {
        sep = t[p++];
        continue;
      }
      break;
    }
    if (n == 3 && sep) {
      int y, m, d;
      if (len[0] == 4) {
        y = v[0], m = v[1], d = v[2];
      } else {
        m = v[0], d = v[1], y = v[2];
        if (len[2] <= 2) y += y < 30 ? 2000 : 1900;
        else if (len[2] != 4) return false;
      }
      if (!validYmd(y, m, d)) return false;
      datePart = dateFromParts(y, m, d);
      haveDate = true;
    } else {
      p = save;
    }
  }
  if (haveDate) {
    if (p < t.size() && (t[p] == ' ' || t[p] == 'T')) {
      ++p;
      while (p < t.size() && t[p] == ' ') ++p;
    }
    if (p == t.size()) {
      out = datePart;
      return true;
    }
  }
  if (!parseTimePart(t, p, timePart)) return false;
  while (p < t.size() && t[p] == ' ') ++p;
  if (p < t.size() && t[p] == 'Z') ++p;
  if (p != t.size()) return false;
  out = combineDateTime(datePart, timePart);
  return true;
}

// ---------------------------------------------------------------- dates

static int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

static void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

static const int64_t kOleEpoch = daysFromCivil(1899, 12, 30);

double dateFromParts(int64_t year, int64_t month, int64_t day) {
  if (year >= 0 && year < 30) year += 2000;
  else if (year >= 30 && year < 100) year += 1900;
  int64_t m0 = month - 1;
  year += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
  m0 = ((m0 % 12) + 12) % 12;
  int64_t days = daysFromCivil(year, m0 + 1, 1) + (day - 1) - kOleEpoch;
  if (year < 100 || year > 9999 || days < -657434 || days > 2958465) throwError(5);
  return static_cast<double>(days);
}

double timeFromParts(int64_t hour, int64_t minute, int64_t second) {
  return static_cast<double>(hour * 3600 + minute * 60 + second) / 86400.0;
}

// A negative OLE date counts days backwards but the time forwards:
// -1.25 is 1899-12-29 06:00.
double combineDateTime(double datePart, double timePart) {
  if (datePart < 0) return datePart - timePart;
  return datePart + timePart;
}

DateParts splitDate(double ole) {
  double dayPart = std::trunc(ole);
  double frac = std::fabs(ole - dayPart);
  int64_t secs = static_cast<int64_t>(std::llround(frac * 86400.0));
  int64_t days = static_cast<int64_t>(dayPart);
  if (secs >= 86400) {
    secs -= 86400;
    days += ole < 0 ? -1 : 1;
  }
  DateParts p{};
  civilFromDays(days + kOleEpoch, p.year, p.month, p.day);
  p.hour = static_cast<int>(secs / 3600);
  p.minute = static_cast<int>(secs / 60 % 60);
  p.second = static_cast<int>(secs % 60);
  int64_t wd = (days + kOleEpoch + 4) % 7;  // 1970-01-01 was a Thursday
  if (wd < 0) wd += 7;
  p.weekday = static_cast<int>(wd) + 1;
  return p;
}

double nowAsDate() {
  std::time_t now = std::time(nullptr);
  std::tm lt{};
  localtime_r(&now, &lt);
  return combineDateTime(dateFromParts(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday),
                         timeFromParts(lt.tm_hour, lt.tm_min, lt.tm_sec));
}

std::string formatDate(double ole) {
  DateParts p = splitDate(ole);
  char buf[64];
  std::string out;
  bool hasDate = std::trunc(ole) != 0;
  bool hasTime = p.hour || p.minute || p.second;
  if (hasDate) {
    std::snprintf(buf, sizeof buf, "%d/%d/%d", p.month, p.day, p.year);
    out = buf;
    if (!hasTime) return out;
    out += ' ';
  }
  int h12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d %s", h12, p.minute, p.second, p.hour < 12 ? "AM" : "PM");
  out += buf;
  return out;
}

}  // namespace vbs
