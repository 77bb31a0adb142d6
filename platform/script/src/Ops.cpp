// Conversions and operators of VBScript values.
#include "vbs/Ops.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "vbs/Object.h"
#include "vbs/RuntimeError.h"

namespace vbs {

// ---------------------------------------------------------------- ObjectPtr

ObjectPtr::ObjectPtr(Object* p) noexcept : p_(p) {
  if (p_) p_->AddRef();
}
ObjectPtr::ObjectPtr(const ObjectPtr& o) noexcept : p_(o.p_) {
  if (p_) p_->AddRef();
}
ObjectPtr::~ObjectPtr() { reset(); }
ObjectPtr& ObjectPtr::operator=(const ObjectPtr& o) noexcept {
  if (o.p_) o.p_->AddRef();
  Object* old = p_;
  p_ = o.p_;
  if (old) old->Release();
  return *this;
}
ObjectPtr& ObjectPtr::operator=(ObjectPtr&& o) noexcept {
  if (this != &o) {
    Object* old = p_;
    p_ = o.p_;
    o.p_ = nullptr;
    if (old) old->Release();
  }
  return *this;
}
void ObjectPtr::reset() noexcept {
  Object* old = p_;
  p_ = nullptr;
  if (old) old->Release();
}

Variant Variant::str(std::string s) {
  Variant v;
  v.vt_ = vtString;
  v.u_.str = new StrRep{1, std::move(s)};
  return v;
}

Variant Variant::object(ObjectPtr p) {
  Variant v;
  v.vt_ = vtObject;
  v.u_.obj = p.get();
  if (v.u_.obj) v.u_.obj->AddRef();
  return v;
}

Variant Variant::array(std::shared_ptr<Array> a) {
  Variant v;
  v.vt_ = vtArray | vtVariant;
  v.u_.arr = new std::shared_ptr<Array>(std::move(a));
  return v;
}

void Variant::retainHeavy() noexcept {
  if (vt_ == vtString) ++u_.str->refs;
  else if (vt_ == vtObject) {
    if (u_.obj) u_.obj->AddRef();
  } else {
    u_.arr = new std::shared_ptr<Array>(*u_.arr);
  }
}

void Variant::releaseHeavy() noexcept {
  if (vt_ == vtString) {
    if (--u_.str->refs == 0) delete u_.str;
  } else if (vt_ == vtObject) {
    if (u_.obj) u_.obj->Release();
  } else {
    delete u_.arr;
  }
}

const std::string& Variant::emptyString() noexcept {
  static const std::string empty;
  return empty;
}

Array& Variant::mutableArr() {
  std::shared_ptr<Array>& a = *u_.arr;
  if (a.use_count() > 1) a = std::make_shared<Array>(*a);
  return *a;
}

// ---------------------------------------------------------------- type names

int varType(const Variant& v) {
  if (v.isArray()) return vtArray | vtVariant;
  return v.type();
}

std::string typeName(const Variant& v) {
  switch (v.type()) {
    case vtEmpty: return "Empty";
    case vtNull: return "Null";
    case vtInteger: return "Integer";
    case vtLong: return "Long";
    case vtSingle: return "Single";
    case vtDouble: return "Double";
    case vtCurrency: return "Currency";
    case vtDate: return "Date";
    case vtString: return "String";
    case vtObject: return v.obj() ? v.obj()->TypeName() : "Nothing";
    case vtError: return "Error";
    case vtBoolean: return "Boolean";
    case vtByte: return "Byte";
    default: break;
  }
  if (v.isArray()) return "Variant()";
  return "Unknown";
}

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

// ---------------------------------------------------------------- numbers to text

std::string formatDouble(double d, int digits) {
  if (d == 0) return "0";
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", digits - 1, d);
  // buf: [-]d.ddddde[+-]xx
  char* ep = std::strchr(buf, 'e');
  int exp = std::atoi(ep + 1);
  *ep = 0;
  std::string mant;
  bool neg = buf[0] == '-';
  for (char* c = buf + (neg ? 1 : 0); *c; ++c)
    if (std::isdigit(static_cast<unsigned char>(*c))) mant += *c;
  while (mant.size() > 1 && mant.back() == '0') mant.pop_back();
  std::string out = neg ? "-" : "";
  if (exp >= digits || exp <= -5) {
    out += mant[0];
    if (mant.size() > 1) out += "." + mant.substr(1);
    std::snprintf(buf, sizeof buf, "E%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return out + buf;
  }
  if (exp < 0) {
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + mant;
  } else if (static_cast<int>(mant.size()) <= exp + 1) {
    out += mant + std::string(static_cast<size_t>(exp + 1 - static_cast<int>(mant.size())), '0');
  } else {
    out += mant.substr(0, static_cast<size_t>(exp + 1)) + "." + mant.substr(static_cast<size_t>(exp + 1));
  }
  return out;
}

static std::string formatCurrency(int64_t cy) {
  bool neg = cy < 0;
  uint64_t a = neg ? static_cast<uint64_t>(-(cy + 1)) + 1 : static_cast<uint64_t>(cy);
  std::string s = std::to_string(a / 10000);
  uint64_t frac = a % 10000;
  if (frac) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(frac));
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return neg ? "-" + s : s;
}

// ---------------------------------------------------------------- conversions

static bool isIntegral(VarType t) { return t == vtInteger || t == vtLong || t == vtByte || t == vtBoolean; }

double toDouble(const Variant& v) {
  switch (v.type()) {
    case vtEmpty: return 0;
    case vtNull: throwError(94);
    case vtInteger:
    case vtBoolean: return v.i2();
    case vtLong: return v.i4();
    case vtByte: return v.ui1();
    case vtSingle: return v.r4();
    case vtDouble:
    case vtDate: return v.r8();
    case vtCurrency: return static_cast<double>(v.cy()) / 10000.0;
    case vtString: {
      double d;
      if (parseNumber(v.s(), d)) return d;
      if (parseDate(v.s(), d)) return d;
      throwError(13);
    }
    default: throwError(13);
  }
}

float toSingle(const Variant& v) {
  double d = toDouble(v);
  if (std::fabs(d) > 3.402823466e38) throwError(6);
  return static_cast<float>(d);
}

static double roundBankers(double d) { return std::nearbyint(d); }

int32_t toLong(const Variant& v) {
  switch (v.type()) {
    case vtInteger:
    case vtBoolean: return v.i2();
    case vtLong: return v.i4();
    case vtByte: return v.ui1();
    case vtEmpty: return 0;
    default: break;
  }
  double d = roundBankers(toDouble(v));
  if (!(d >= -2147483648.0 && d <= 2147483647.0)) throwError(6);
  return static_cast<int32_t>(d);
}

int16_t toInteger(const Variant& v) {
  int32_t l;
  if (v.type() == vtDouble || v.type() == vtSingle || v.type() == vtString || v.type() == vtCurrency ||
      v.type() == vtDate) {
    double d = roundBankers(toDouble(v));
    if (!(d >= -32768.0 && d <= 32767.0)) throwError(6);
    return static_cast<int16_t>(d);
  }
  l = toLong(v);
  if (l < -32768 || l > 32767) throwError(6);
  return static_cast<int16_t>(l);
}

uint8_t toByte(const Variant& v) {
  double d = roundBankers(toDouble(v));
  if (!(d >= 0 && d <= 255)) throwError(6);
  return static_cast<uint8_t>(d);
}

int64_t toCurrency(const Variant& v) {
  if (v.type() == vtCurrency) return v.cy();
  double d = roundBankers(toDouble(v) * 10000.0);
  if (!(std::fabs(d) < 9.2233720368547758e18)) throwError(6);
  return static_cast<int64_t>(d);
}

bool toBool(const Variant& v) {
  switch (v.type()) {
    case vtBoolean:
    case vtInteger: return v.i2() != 0;
    case vtLong: return v.i4() != 0;
    case vtByte: return v.ui1() != 0;
    case vtEmpty: return false;
    case vtNull: throwError(94);
    case vtString: {
      const std::string& s = v.s();
      if (compareStrings(s, "True", true) == 0) return true;
      if (compareStrings(s, "False", true) == 0) return false;
      double d;
      if (parseNumber(s, d)) return d != 0;
      throwError(13);
    }
    default: return toDouble(v) != 0;
  }
}

double toDate(const Variant& v) {
  if (v.type() == vtDate) return v.r8();
  if (v.type() == vtString) {
    double d;
    if (parseDate(v.s(), d)) return d;
    if (parseNumber(v.s(), d)) return d;
    throwError(13);
  }
  double d = toDouble(v);
  if (d < -657434.0 || d >= 2958466.0) throwError(6);
  return d;
}

std::string toString(const Variant& v) {
  switch (v.type()) {
    case vtEmpty: return std::string();
    case vtNull: throwError(94);
    case vtInteger: return std::to_string(v.i2());
    case vtLong: return std::to_string(v.i4());
    case vtByte: return std::to_string(v.ui1());
    case vtBoolean: return v.i2() ? "True" : "False";
    case vtSingle: return formatDouble(v.r4(), 7);
    case vtDouble: return formatDouble(v.r8(), 15);
    case vtCurrency: return formatCurrency(v.cy());
    case vtDate: return formatDate(v.r8());
    case vtString: return v.s();
    case vtError: return "Error " + std::to_string(v.i4() & 0xFFFF);
    default: throwError(13);
  }
}

bool isNumeric(const Variant& v) {
  switch (v.type()) {
    case vtEmpty:
    case vtInteger:
    case vtLong:
    case vtSingle:
    case vtDouble:
    case vtCurrency:
    case vtBoolean:
    case vtByte: return true;
    case vtString: {
      double d;
      return parseNumber(v.s(), d);
    }
    default: return false;
  }
}

Variant numberLiteral(double d) {
  if (d == std::trunc(d)) {
    if (d >= -32768 && d <= 32767) return Variant::integer(static_cast<int16_t>(d));
    if (d >= -2147483648.0 && d <= 2147483647.0) return Variant::lng(static_cast<int32_t>(d));
  }
  return Variant::dbl(d);
}

// ---------------------------------------------------------------- arithmetic

namespace {

// The rank of a numeric operand type when two are combined.
enum Rank { rByte, rInteger, rLong, rSingle, rDouble, rCurrency, rDate };

Rank rankOf(const Variant& v) {
  switch (v.type()) {
    case vtByte: return rByte;
    case vtEmpty:
    case vtBoolean:
    case vtInteger: return rInteger;
    case vtLong: return rLong;
    case vtSingle: return rSingle;
    case vtCurrency: return rCurrency;
    case vtDate: return rDate;
    case vtString:
    case vtDouble: return rDouble;
    default: throwError(13);
  }
}

Rank combine(Rank a, Rank b) {
  if (a == rDate || b == rDate) return rDate;
  if (a == rCurrency || b == rCurrency) {
    Rank o = a == rCurrency ? b : a;
    return (o == rSingle || o == rDouble) ? rDouble : rCurrency;
  }
  if ((a == rSingle && b == rLong) || (a == rLong && b == rSingle)) return rDouble;
  return a > b ? a : b;
}

// An integer result in the smallest type of at least `rank` that holds it:
// Byte overflows into Integer, Integer into Long, Long into Double.
Variant integerResult(int64_t r, Rank rank) {
  if (rank == rByte && r >= 0 && r <= 255) return Variant::byte(static_cast<uint8_t>(r));
  if (rank <= rInteger && r >= -32768 && r <= 32767) return Variant::integer(static_cast<int16_t>(r));
  if (r >= INT32_MIN && r <= INT32_MAX) return Variant::lng(static_cast<int32_t>(r));
  return Variant::dbl(static_cast<double>(r));
}

Variant currencyResult(double scaled) {
  if (!(std::fabs(scaled) < 9.2233720368547758e18)) throwError(6);
  return Variant::currency(static_cast<int64_t>(std::nearbyint(scaled)));
}

Variant dateResult(double d) {
  if (d < -657434.0 || d >= 2958466.0) throwError(6);
  return Variant::date(d);
}

Variant doubleResult(double d) {
  if (std::isinf(d) || std::isnan(d)) throwError(6);
  return Variant::dbl(d);
}

Variant singleResult(double d) {
  if (std::fabs(d) > 3.402823466e38) return doubleResult(d);
  return Variant::single(static_cast<float>(d));
}

int64_t asInt64(const Variant& v) {
  switch (v.type()) {
    case vtByte: return v.ui1();
    case vtInteger:
    case vtBoolean: return v.i2();
    case vtLong: return v.i4();
    default: return 0;
  }
}

enum class Arith { Add, Sub, Mul };

Variant arith(Arith op, const Variant& a, const Variant& b) {
  if (a.isNull() || b.isNull()) return Variant::null();
  if (a.isEmpty() && b.isEmpty()) return Variant::integer(0);
  Rank ra = rankOf(a), rb = rankOf(b);
  Rank r = combine(ra, rb);
  if (isIntegral(a.type()) || a.isEmpty()) {
    if (isIntegral(b.type()) || b.isEmpty()) {
      int64_t x = asInt64(a), y = asInt64(b);
      int64_t z = op == Arith::Add ? x + y : op == Arith::Sub ? x - y : x * y;
      return integerResult(z, r);
    }
  }
  double x = toDouble(a), y = toDouble(b);
  switch (r) {
    case rCurrency: {
      if (op == Arith::Mul) return currencyResult(x * y * 10000.0);
      double cx = static_cast<double>(toCurrency(a)), cy = static_cast<double>(toCurrency(b));
      return currencyResult(op == Arith::Add ? cx + cy : cx - cy);
    }
    case rDate:
      if (op == Arith::Sub && a.type() == vtDate && b.type() == vtDate) return doubleResult(x - y);
      if (op == Arith::Mul) return doubleResult(x * y);
      return dateResult(op == Arith::Add ? x + y : x - y);
    case rSingle: return singleResult(op == Arith::Add ? x + y : op == Arith::Sub ? x - y : x * y);
    default: return doubleResult(op == Arith::Add ? x + y : op == Arith::Sub ? x - y : x * y);
  }
}

}  // namespace

Variant opAdd(const Variant& a, const Variant& b) {
  if (a.isString() && b.isString()) {
    checkTextSize(a.s().size() + b.s().size());
    return Variant::str(a.s() + b.s());
  }
  if (a.isString() && b.isEmpty()) return a;
  if (b.isString() && a.isEmpty()) return b;
  if ((a.isString() && b.isNull()) || (b.isString() && a.isNull())) return Variant::null();
  return arith(Arith::Add, a, b);
}
Variant opSub(const Variant& a, const Variant& b) { return arith(Arith::Sub, a, b); }
Variant opMul(const Variant& a, const Variant& b) { return arith(Arith::Mul, a, b); }

Variant opDiv(const Variant& a, const Variant& b) {
  if (a.isNull() || b.isNull()) return Variant::null();
  double x = toDouble(a), y = toDouble(b);
  if (y == 0) throwError(x == 0 ? 6 : 11);
  if (a.type() == vtSingle && (b.type() == vtSingle || isIntegral(b.type()))) return singleResult(x / y);
  return doubleResult(x / y);
}

// \ and Mod round both operands to whole numbers first; the result is an
// Integer when both were Integer-sized, else a Long.
static Rank intOpRank(const Variant& a, const Variant& b) {
  Rank ra = rankOf(a), rb = rankOf(b);
  if (ra == rByte && rb == rByte) return rByte;
  if (ra <= rInteger && rb <= rInteger) return rInteger;
  return rLong;
}

Variant opIntDiv(const Variant& a, const Variant& b) {
  if (a.isNull() || b.isNull()) return Variant::null();
  Rank r = intOpRank(a, b);
  int64_t x = toLong(a), y = toLong(b);
  if (y == 0) throwError(11);
  return integerResult(x / y, r);
}

Variant opMod(const Variant& a, const Variant& b) {
  if (a.isNull() || b.isNull()) return Variant::null();
  Rank r = intOpRank(a, b);
  int64_t x = toLong(a), y = toLong(b);
  if (y == 0) throwError(11);
  return integerResult(x % y, r);
}

Variant opPow(const Variant& a, const Variant& b) {
  if (a.isNull() || b.isNull()) return Variant::null();
  double x = toDouble(a), y = toDouble(b);
  if (x < 0 && y != std::trunc(y)) throwError(5);
  if (x == 0 && y < 0) throwError(5);
  return doubleResult(std::pow(x, y));
}

Variant opNeg(const Variant& a) {
  switch (a.type()) {
    case vtNull: return a;
    case vtEmpty: return Variant::integer(0);
    case vtBoolean:
    case vtInteger: return integerResult(-static_cast<int64_t>(a.i2()), rInteger);
    case vtByte: return Variant::integer(static_cast<int16_t>(-a.ui1()));
    case vtLong: return integerResult(-static_cast<int64_t>(a.i4()), rLong);
    case vtSingle: return Variant::single(-a.r4());
    case vtCurrency: return Variant::currency(-a.cy());
    case vtDate: return Variant::date(-a.r8());
    default: return doubleResult(-toDouble(a));
  }
}

void checkTextSize(size_t bytes) {
  if (bytes > kMaxTextBytes) throwError(7);
}

size_t checkedArraySize(size_t count, int64_t elements) {
  if (elements < 0 || static_cast<uint64_t>(elements) > kMaxArrayElements) throwError(7);
  const size_t n = count * static_cast<size_t>(elements);
  if (n > kMaxArrayElements) throwError(7);
  return n;
}

Variant opConcat(const Variant& a, const Variant& b) {
  if (a.isNull() && b.isNull()) return a;
  std::string s = a.isNull() ? std::string() : toString(a);
  if (b.isString()) {
    checkTextSize(s.size() + b.s().size());
    s += b.s();
  } else if (!b.isNull()) {
    std::string t = toString(b);
    checkTextSize(s.size() + t.size());
    s += t;
  }
  return Variant::str(std::move(s));
}

// ---------------------------------------------------------------- logic

namespace {

enum class Logic { And, Or, Xor, Eqv, Imp };

Variant logic(Logic op, const Variant& a, const Variant& b) {
  auto apply = [op](int32_t x, int32_t y) -> int32_t {
    switch (op) {
      case Logic::And: return x & y;
      case Logic::Or: return x | y;
      case Logic::Xor: return x ^ y;
      case Logic::Eqv: return ~(x ^ y);
      case Logic::Imp: return ~x | y;
    }
    return 0;
  };
  if (a.isNull() || b.isNull()) {
    // Null combines like "unknown": False And Null is False, True Or Null is True.
    const Variant& other = a.isNull() ? b : a;
    if (other.isNull()) return Variant::null();
    int32_t o = toLong(other);
    if (op == Logic::And && o == 0) return other.type() == vtBoolean ? Variant::boolean(false) : integerResult(0, rankOf(other) <= rInteger ? rInteger : rLong);
    if (op == Logic::Or && o == -1) return other;
    if (op == Logic::Imp && a.isNull() && o == -1) return other;
    if (op == Logic::Imp && b.isNull() && o == 0) return Variant::boolean(true);
    return Variant::null();
  }
  int32_t x = a.type() == vtString ? (toBool(a) ? -1 : 0) : toLong(a);
  int32_t y = b.type() == vtString ? (toBool(b) ? -1 : 0) : toLong(b);
  int32_t r = apply(x, y);
  if (a.type() == vtBoolean && b.type() == vtBoolean) return Variant::rawBoolean(static_cast<int16_t>(r));
  if (a.type() == vtByte && b.type() == vtByte) return Variant::byte(static_cast<uint8_t>(r));
  auto small = [](const Variant& v) {
    VarType t = v.type();
    return t == vtBoolean || t == vtByte || t == vtInteger || t == vtEmpty;
  };
  if (small(a) && small(b)) return Variant::integer(static_cast<int16_t>(r));
  return Variant::lng(r);
}

}  // namespace

Variant opNot(const Variant& a) {
  switch (a.type()) {
    case vtNull: return a;
    case vtBoolean: return Variant::rawBoolean(static_cast<int16_t>(~a.i2()));
    case vtEmpty: return Variant::integer(-1);
    case vtByte: return Variant::byte(static_cast<uint8_t>(~a.ui1()));
    case vtInteger: return Variant::integer(static_cast<int16_t>(~a.i2()));
    case vtString:
      if (compareStrings(a.s(), "True", true) == 0 || compareStrings(a.s(), "False", true) == 0)
        return Variant::boolean(!toBool(a));
      [[fallthrough]];
    default: return Variant::lng(~toLong(a));
  }
}
Variant opAnd(const Variant& a, const Variant& b) { return logic(Logic::And, a, b); }
Variant opOr(const Variant& a, const Variant& b) { return logic(Logic::Or, a, b); }
Variant opXor(const Variant& a, const Variant& b) { return logic(Logic::Xor, a, b); }
Variant opEqv(const Variant& a, const Variant& b) { return logic(Logic::Eqv, a, b); }
Variant opImp(const Variant& a, const Variant& b) { return logic(Logic::Imp, a, b); }

// ---------------------------------------------------------------- comparison

static int foldCase(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

int compareStrings(const std::string& a, const std::string& b, bool textCompare) {
  if (!textCompare) {
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int x = foldCase(static_cast<unsigned char>(a[i])), y = foldCase(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

static int cmpNum(double x, double y) { return x < y ? -1 : x > y ? 1 : 0; }

int compareValues(const Variant& a, const Variant& b, bool textCompare, bool aLiteral, bool bLiteral) {
  if (a.isNull() || b.isNull()) return 2;
  bool as = a.isString(), bs = b.isString();
  if (as && bs) return compareStrings(a.s(), b.s(), textCompare);
  if (as && b.isEmpty()) return compareStrings(a.s(), "", textCompare);
  if (bs && a.isEmpty()) return compareStrings("", b.s(), textCompare);
  if (as || bs) {
    const Variant& str = as ? a : b;
    const Variant& num = as ? b : a;
    bool strLit = as ? aLiteral : bLiteral;
    bool numLit = as ? bLiteral : aLiteral;
    int sign = as ? 1 : -1;  // orientation: result is for (a ? b)
    if (strLit) {
      double d;
      if (!parseNumber(str.s(), d)) {
        if (num.type() == vtDate && parseDate(str.s(), d)) return sign * cmpNum(d, toDouble(num));
        return sign;  // no number: it sorts after every number, as below
      }
      return sign * cmpNum(d, toDouble(num));
    }
    if (numLit && !strLit) return sign * compareStrings(str.s(), toString(num), textCompare);
    return sign;  // a number sorts before a string
  }
  if (a.type() == vtCurrency && b.type() == vtCurrency) return a.cy() < b.cy() ? -1 : a.cy() > b.cy() ? 1 : 0;
  if ((isIntegral(a.type()) || a.isEmpty()) && (isIntegral(b.type()) || b.isEmpty())) {
    int64_t x = asInt64(a), y = asInt64(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.type() == vtSingle || b.type() == vtSingle) {
    if ((a.type() == vtSingle || isIntegral(a.type()) || a.isEmpty()) &&
        (b.type() == vtSingle || isIntegral(b.type()) || b.isEmpty()))
      return cmpNum(static_cast<float>(toDouble(a)), static_cast<float>(toDouble(b)));
  }
  return cmpNum(toDouble(a), toDouble(b));
}

}  // namespace vbs
