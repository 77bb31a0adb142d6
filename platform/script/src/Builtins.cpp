// The built-in functions and constants of VBScript.
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <ostream>
#include <unordered_map>

#include "Utf8.h"
#include "Engine.h"
#include "Library.h"
#include "vbs/Ops.h"

namespace vbs {

namespace {

using Args = Variant*;

// An argument with an object read through its default member.
Variant val(Engine& e, const Variant& v) { return v.isObject() ? e.defaultValue(v) : v; }
bool given(Args a, int argc, int i) { return i < argc && !a[i].isMissing(); }
std::string str(Engine& e, const Variant& v) {
  if (v.isString()) return v.s();
  return toString(val(e, v));
}

// ---------------------------------------------------------------- UTF-8 helpers
// Strings are UTF-8; positions and lengths count characters.

bool isAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

size_t charCount(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Byte offset of character index ci (0-based); s.size() when past the end.
size_t byteOffset(const std::string& s, size_t ci) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == ci) return i;
      ++n;
    }
  }
  return s.size();
}

// Character index of byte offset bi.
size_t charIndex(const std::string& s, size_t bi) {
  size_t n = 0;
  for (size_t i = 0; i < bi && i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
  return n;
}

std::string substrChars(const std::string& s, size_t start, size_t count) {
  if (isAscii(s)) return start >= s.size() ? std::string() : s.substr(start, count);
  size_t b = byteOffset(s, start);
  if (b >= s.size()) return std::string();
  size_t e = count == std::string::npos ? s.size() : byteOffset(s, start + count);
  return s.substr(b, e - b);
}

std::string encodeUtf8(uint32_t cp) {
  std::string o;
  appendUtf8(o, cp);
  return o;
}

uint32_t firstCodePoint(const std::string& s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80 || s.size() < 2) return c;
  if ((c & 0xE0) == 0xC0) return ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[1]) & 0x3Fu);
  if ((c & 0xF0) == 0xE0 && s.size() >= 3)
    return ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[1]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[2]) & 0x3Fu);
  if (s.size() >= 4)
    return ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(s[2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[3]) & 0x3Fu);
  return c;
}

std::string lowerAscii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Byte position of needle in hay from byte `from`, or npos; text compare folds ASCII case.
size_t findText(const std::string& hay, const std::string& needle, size_t from, bool text) {
  if (!text) return hay.find(needle, from);
  return lowerAscii(hay).find(lowerAscii(needle), from);
}

size_t rfindText(const std::string& hay, const std::string& needle, size_t from, bool text) {
  if (!text) return hay.rfind(needle, from);
  return lowerAscii(hay).rfind(lowerAscii(needle), from);
}

int32_t lengthArg(Engine& e, const Variant& v) {
  int32_t n = toLong(val(e, v));
  if (n < 0) throwError(5);
  return n;
}

// The compare argument: 0 binary, 1 text; Null raises 94, anything else 5.
bool compareArg(Engine& e, Args a, int argc, int i) {
  if (!given(a, argc, i)) return false;
  Variant v = val(e, a[i]);
  if (v.isNull()) throwError(94);
  int32_t c = toLong(v);
  if (c != 0 && c != 1) throwError(5);
  return c == 1;
}

Variant makeArray(std::vector<Variant> items) {
  auto arr = std::make_shared<Array>();
  arr->bounds.push_back({0, static_cast<int32_t>(items.size())});
  arr->data = std::move(items);
  return Variant::array(std::move(arr));
}

// ---------------------------------------------------------------- strings

Variant fnLen(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  if (v.isNull()) return v;
  if (v.isString()) return Variant::lng(static_cast<int32_t>(charCount(v.s())));
  return Variant::lng(static_cast<int32_t>(charCount(toString(v))));
}

Variant fnLeft(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  int32_t n = lengthArg(e, a[1]);
  if (v.isNull()) return v;
  return Variant::str(substrChars(toString(v), 0, static_cast<size_t>(n)));
}

Variant fnRight(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  int32_t n = lengthArg(e, a[1]);
  if (v.isNull()) return v;
  std::string s = toString(v);
  size_t len = charCount(s);
  size_t k = static_cast<size_t>(n);
  return Variant::str(k >= len ? s : substrChars(s, len - k, k));
}

Variant fnMid(Engine& e, Args a, int argc) {
  Variant v = val(e, a[0]);
  int32_t start = toLong(val(e, a[1]));
  if (start < 1) throwError(5);
  size_t count = std::string::npos;
  if (given(a, argc, 2)) count = static_cast<size_t>(lengthArg(e, a[2]));
  if (v.isNull()) return v;
  return Variant::str(substrChars(toString(v), static_cast<size_t>(start - 1), count));
}

Variant fnInStr(Engine& e, Args a, int argc) {
  int i = 0;
  int32_t start = 1;
  if (argc >= 3) {
    Variant s = val(e, a[0]);
    if (s.isNull()) throwError(94);
    start = toLong(s);
    if (start < 1) throwError(5);
    i = 1;
  }
  Variant h = val(e, a[i]), n = val(e, a[i + 1]);
  bool text = argc == 4 ? compareArg(e, a, argc, 3) : false;
  if (h.isNull() || n.isNull()) return Variant::null();
  std::string hs = toString(h), ns = toString(n);
  size_t len = charCount(hs);
  if (static_cast<size_t>(start) > len) return Variant::lng(ns.empty() && static_cast<size_t>(start) == len + 1 ? 0 : 0);
  if (ns.empty()) return Variant::lng(start);
  size_t pos = findText(hs, ns, byteOffset(hs, static_cast<size_t>(start - 1)), text);
  return Variant::lng(pos == std::string::npos ? 0 : static_cast<int32_t>(charIndex(hs, pos) + 1));
}

Variant fnInStrRev(Engine& e, Args a, int argc) {
  Variant h = val(e, a[0]), n = val(e, a[1]);
  int32_t start = given(a, argc, 2) ? toLong(val(e, a[2])) : -1;
  if (start == 0 || start < -1) throwError(5);
  bool text = compareArg(e, a, argc, 3);
  if (h.isNull() || n.isNull()) return Variant::null();
  std::string hs = toString(h), ns = toString(n);
  size_t len = charCount(hs);
  if (start == -1) start = static_cast<int32_t>(len);
  if (static_cast<size_t>(start) > len) return Variant::lng(0);
  if (ns.empty()) return Variant::lng(start);
  size_t nlen = charCount(ns);
  if (static_cast<size_t>(start) < nlen) return Variant::lng(0);
  size_t from = byteOffset(hs, static_cast<size_t>(start) - nlen);
  size_t pos = rfindText(hs, ns, from, text);
  return Variant::lng(pos == std::string::npos ? 0 : static_cast<int32_t>(charIndex(hs, pos) + 1));
}

Variant fnReplace(Engine& e, Args a, int argc) {
  Variant v = val(e, a[0]);
  if (v.isNull()) throwError(94);
  std::string s = toString(v), find = str(e, a[1]), repl = str(e, a[2]);
  int32_t start = given(a, argc, 3) ? toLong(val(e, a[3])) : 1;
  int32_t count = given(a, argc, 4) ? toLong(val(e, a[4])) : -1;
  bool text = compareArg(e, a, argc, 5);
  if (start < 1 || count < -1) throwError(5);
  // The result starts at `start`, as the language defines it.
  s = substrChars(s, static_cast<size_t>(start - 1), std::string::npos);
  if (find.empty() || count == 0) return Variant::str(s);
  std::string out;
  std::string ls = text ? lowerAscii(s) : std::string();
  std::string lf = text ? lowerAscii(find) : std::string();
  const std::string& hay = text ? ls : s;
  const std::string& nd = text ? lf : find;
  size_t pos = 0;
  int32_t done = 0;
  for (;;) {
    size_t hit = hay.find(nd, pos);
    if (hit == std::string::npos || (count >= 0 && done >= count)) break;
    e.poll();
    checkTextSize(out.size() + (hit - pos) + repl.size());
    out.append(s, pos, hit - pos);
    out += repl;
    pos = hit + find.size();
    ++done;
  }
  out.append(s, pos, std::string::npos);
  return Variant::str(std::move(out));
}

bool isSpace(char c) { return c == ' '; }

Variant fnTrimImpl(Engine& e, const Variant& arg, bool left, bool right) {
  Variant v = val(e, arg);
  if (v.isNull()) return v;
  std::string s = toString(v);
  size_t b = 0, en = s.size();
  if (left)
    while (b < en && isSpace(s[b])) ++b;
  if (right)
    while (en > b && isSpace(s[en - 1])) --en;
  return Variant::str(s.substr(b, en - b));
}
Variant fnTrim(Engine& e, Args a, int) { return fnTrimImpl(e, a[0], true, true); }
Variant fnLTrim(Engine& e, Args a, int) { return fnTrimImpl(e, a[0], true, false); }
Variant fnRTrim(Engine& e, Args a, int) { return fnTrimImpl(e, a[0], false, true); }

Variant fnUCase(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  if (v.isNull()) return v;
  std::string s = toString(v);
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Variant::str(std::move(s));
}

Variant fnLCase(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  if (v.isNull()) return v;
  return Variant::str(lowerAscii(toString(v)));
}

Variant fnSplit(Engine& e, Args a, int argc) {
  Variant v = val(e, a[0]);
  if (v.isNull()) throwError(94);
  std::string s = toString(v);
  std::string delim = given(a, argc, 1) ? str(e, a[1]) : " ";
  int32_t count = given(a, argc, 2) ? toLong(val(e, a[2])) : -1;
  bool text = compareArg(e, a, argc, 3);
  if (count < -1) throwError(5);
  std::vector<Variant> parts;
  if (s.empty() || count == 0) return makeArray(std::move(parts));
  if (delim.empty()) {
    parts.push_back(Variant::str(s));
    return makeArray(std::move(parts));
  }
  std::string ls = text ? lowerAscii(s) : s;
  std::string ld = text ? lowerAscii(delim) : delim;
  size_t pos = 0;
  for (;;) {
    if (count > 0 && static_cast<int32_t>(parts.size()) == count - 1) break;
    size_t hit = ls.find(ld, pos);
    if (hit == std::string::npos) break;
    e.poll();
    parts.push_back(Variant::str(s.substr(pos, hit - pos)));
    pos = hit + delim.size();
  }
  parts.push_back(Variant::str(s.substr(pos)));
  return makeArray(std::move(parts));
}

Variant fnJoin(Engine& e, Args a, int argc) {
  Variant arr = a[0];
  if (!arr.isArray()) throwError(13);
  if (arr.arr().bounds.size() != 1) throwError(5);
  std::string delim = given(a, argc, 1) ? str(e, a[1]) : " ";
  std::string out;
  bool first = true;
  for (const auto& item : arr.arr().data) {
    e.poll();
    if (!first) out += delim;
    first = false;
    Variant v = val(e, item);
    if (!v.isNull()) out += toString(v);
    checkTextSize(out.size());
  }
  return Variant::str(std::move(out));
}

Variant fnStrComp(Engine& e, Args a, int argc) {
  Variant x = val(e, a[0]), y = val(e, a[1]);
  bool text = compareArg(e, a, argc, 2);
  if (x.isNull() || y.isNull()) return Variant::null();
  return Variant::integer(static_cast<int16_t>(compareStrings(toString(x), toString(y), text)));
}

Variant fnSpace(Engine& e, Args a, int) {
  const size_t n = static_cast<size_t>(lengthArg(e, a[0]));
  checkTextSize(n);
  return Variant::str(std::string(n, ' '));
}

Variant fnString(Engine& e, Args a, int) {
  int32_t n = lengthArg(e, a[0]);
  Variant c = val(e, a[1]);
  if (c.isNull()) return c;
  std::string ch;
  if (c.isString()) {
    if (c.s().empty()) throwError(5);
    ch = substrChars(c.s(), 0, 1);
  } else {
    ch = encodeUtf8(static_cast<uint32_t>(toLong(c) & 0xFF));
  }
  checkTextSize(ch.size() * static_cast<size_t>(n));
  if (ch.size() == 1) return Variant::str(std::string(static_cast<size_t>(n), ch[0]));
  std::string out;
  out.reserve(ch.size() * static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    e.poll();
    out += ch;
  }
  return Variant::str(std::move(out));
}

Variant fnAsc(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  if (v.isNull()) throwError(94);
  std::string s = toString(v);
  if (s.empty()) throwError(5);
  return Variant::integer(static_cast<int16_t>(firstCodePoint(s)));
}

Variant fnAscW(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  if (v.isNull()) throwError(94);
  std::string s = toString(v);
  if (s.empty()) throwError(5);
  uint32_t cp = firstCodePoint(s);
  return cp <= 0xFFFF ? Variant::integer(static_cast<int16_t>(static_cast<uint16_t>(cp))) : Variant::lng(static_cast<int32_t>(cp));
}

Variant fnChr(Engine& e, Args a, int) {
  int32_t n = toLong(val(e, a[0]));
  if (n < 0 || n > 255) throwError(5);
  return Variant::str(encodeUtf8(static_cast<uint32_t>(n)));
}

Variant fnChrW(Engine& e, Args a, int) {
  int32_t n = toLong(val(e, a[0]));
  if (n < -32768 || n > 65535) throwError(5);
  return Variant::str(encodeUtf8(static_cast<uint32_t>(n < 0 ? n + 65536 : n)));
}

Variant fnStrReverse(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  if (v.isNull()) throwError(94);
  std::string s = toString(v);
  if (isAscii(s)) return Variant::str(std::string(s.rbegin(), s.rend()));
  std::vector<std::string> chars;
  for (size_t i = 0; i < s.size();) {
    size_t j = i + 1;
    while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) ++j;
    chars.push_back(s.substr(i, j - i));
    i = j;
  }
  std::string out;
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) out += *it;
  return Variant::str(std::move(out));
}

// ---------------------------------------------------------------- conversion

Variant fnCStr(Engine& e, Args a, int) { return Variant::str(str(e, a[0])); }
Variant fnCInt(Engine& e, Args a, int) { return Variant::integer(toInteger(val(e, a[0]))); }
Variant fnCLng(Engine& e, Args a, int) { return Variant::lng(toLong(val(e, a[0]))); }
Variant fnCDbl(Engine& e, Args a, int) { return Variant::dbl(toDouble(val(e, a[0]))); }
Variant fnCSng(Engine& e, Args a, int) { return Variant::single(toSingle(val(e, a[0]))); }
Variant fnCBool(Engine& e, Args a, int) { return Variant::boolean(toBool(val(e, a[0]))); }
Variant fnCByte(Engine& e, Args a, int) { return Variant::byte(toByte(val(e, a[0]))); }
Variant fnCCur(Engine& e, Args a, int) { return Variant::currency(toCurrency(val(e, a[0]))); }
Variant fnCDate(Engine& e, Args a, int) { return Variant::date(toDate(val(e, a[0]))); }

Variant fnIsNull(Engine&, Args a, int) { return Variant::boolean(a[0].isNull()); }
Variant fnIsEmpty(Engine&, Args a, int) { return Variant::boolean(a[0].isEmpty()); }
Variant fnIsObject(Engine&, Args a, int) { return Variant::boolean(a[0].isObject()); }
Variant fnIsArray(Engine&, Args a, int) { return Variant::boolean(a[0].isArray()); }
Variant fnIsNumeric(Engine& e, Args a, int) {
  if (a[0].isObject()) {
    if (!a[0].obj()) return Variant::boolean(false);
    // An object without a default value is no number.
    try {
      return Variant::boolean(isNumeric(val(e, a[0])));
    } catch (RuntimeError&) {
      return Variant::boolean(false);
    }
  }
  return Variant::boolean(isNumeric(a[0]));
}
Variant fnIsDate(Engine&, Args a, int) {
  if (a[0].type() == vtDate) return Variant::boolean(true);
  double d;
  return Variant::boolean(a[0].isString() && parseDate(a[0].s(), d));
}
Variant fnTypeName(Engine&, Args a, int) { return Variant::str(typeName(a[0])); }
Variant fnVarType(Engine& e, Args a, int) {
  if (a[0].isObject() && a[0].obj()) {
    // An object with a default value reports that value's type.
    try {
      return Variant::integer(static_cast<int16_t>(varType(e.defaultValue(a[0]))));
    } catch (RuntimeError&) {
      return Variant::integer(vtObject);
    }
  }
  return Variant::integer(static_cast<int16_t>(varType(a[0])));
}

Variant radix(Engine& e, const Variant& arg, bool hex) {
  Variant v = val(e, arg);
  if (v.isNull()) return v;
  uint32_t u;
  if (v.isEmpty()) u = 0;
  else if (v.type() == vtInteger || v.type() == vtByte || v.type() == vtBoolean) u = static_cast<uint16_t>(toInteger(v));
  else {
    int32_t l = toLong(v);
    u = (l >= -32768 && l < 0 && v.type() != vtLong && v.type() != vtDouble) ? static_cast<uint16_t>(l) : static_cast<uint32_t>(l);
  }
  char buf[24];
  std::snprintf(buf, sizeof buf, hex ? "%X" : "%o", u);
  return Variant::str(buf);
}
Variant fnHex(Engine& e, Args a, int) { return radix(e, a[0], true); }
Variant fnOct(Engine& e, Args a, int) { return radix(e, a[0], false); }

// ---------------------------------------------------------------- dates

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

Variant fnNow(Engine&, Args, int) { return Variant::date(nowAsDate()); }
Variant fnDate(Engine&, Args, int) { return Variant::date(std::trunc(nowAsDate())); }
Variant fnTime(Engine&, Args, int) {
  double n = nowAsDate();
  return Variant::date(n - std::trunc(n));
}
Variant fnTimer(Engine&, Args, int) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm lt{};
  localtime_r(&t, &lt);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return Variant::single(static_cast<float>(lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec) + static_cast<float>(ms) / 1000.0f);
}

// Date argument or Null.
bool dateArg(Engine& e, const Variant& arg, double& out) {
  Variant v = val(e, arg);
  if (v.isNull()) return false;
  out = toDate(v);
  return true;
}

template <int DateParts::*Field>
Variant datePartFn(Engine& e, Args a, int) {
  double d;
  if (!dateArg(e, a[0], d)) return Variant::null();
  return Variant::integer(static_cast<int16_t>(splitDate(d).*Field));
}

int weekdayOf(double d, int firstDay) {
  int wd = splitDate(d).weekday;  // 1 = Sunday
  if (firstDay == 0) firstDay = 1;
  return (wd - firstDay + 7) % 7 + 1;
}

Variant fnWeekday(Engine& e, Args a, int argc) {
  double d;
  if (!dateArg(e, a[0], d)) return Variant::null();
  int first = given(a, argc, 1) ? toLong(val(e, a[1])) : 1;
  if (first < 0 || first > 7) throwError(5);
  return Variant::integer(static_cast<int16_t>(weekdayOf(d, first)));
}

double addMonths(double d, int64_t months) {
  DateParts p = splitDate(d);
  int64_t total = p.year * 12 + (p.month - 1) + months;
  int64_t y = total / 12, m = total % 12 + 1;
  static const int dim[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int last = dim[m - 1] + (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 1 : 0);
  int day = p.day > last ? last : p.day;
  if (y < 100 || y > 9999) throwError(5);
  return combineDateTime(dateFromParts(y, m, day), timeFromParts(p.hour, p.minute, p.second));
}

Variant fnDateAdd(Engine& e, Args a, int) {
  std::string iv = lowerAscii(str(e, a[0]));
  Variant nv = val(e, a[1]);
  double d;
  if (nv.isNull() || !dateArg(e, a[2], d)) return Variant::null();
  double n = std::trunc(toDouble(nv));
  double secs = 0;
  if (iv == "yyyy") return Variant::date(addMonths(d, static_cast<int64_t>(n) * 12));
  if (iv == "q") return Variant::date(addMonths(d, static_cast<int64_t>(n) * 3));
  if (iv == "m") return Variant::date(addMonths(d, static_cast<int64_t>(n)));
  if (iv == "d" || iv == "y" || iv == "w") secs = n * 86400;
  else if (iv == "ww") secs = n * 7 * 86400;
  else if (iv == "h") secs = n * 3600;
  else if (iv == "n") secs = n * 60;
  else if (iv == "s") secs = n;
  else throwError(5);
  // Work on a linear time scale, then back to an OLE date.
  DateParts p = splitDate(d);
  double linear = std::trunc(d) * 86400.0 + (d < 0 ? -1 : 1) * 0 + (p.hour * 3600 + p.minute * 60 + p.second);
  if (d < 0) linear = std::trunc(d) * 86400.0 + (p.hour * 3600 + p.minute * 60 + p.second);
  linear += secs;
  double days = std::floor(linear / 86400.0);
  double rest = linear - days * 86400.0;
  double r = combineDateTime(days, rest / 86400.0);
  if (r < -657434.0 || r >= 2958466.0) throwError(5);
  return Variant::date(r);
}

// Seconds on a linear scale (negative OLE dates count time forwards).
double linearSeconds(double d) {
  DateParts p = splitDate(d);
  return std::trunc(d) * 86400.0 + (p.hour * 3600 + p.minute * 60 + p.second) -
         (d < 0 && (p.hour || p.minute || p.second) ? 0 : 0);
}

Variant fnDateDiff(Engine& e, Args a, int argc) {
  std::string iv = lowerAscii(str(e, a[0]));
  double d1, d2;
  if (!dateArg(e, a[1], d1) || !dateArg(e, a[2], d2)) return Variant::null();
  int first = given(a, argc, 3) ? toLong(val(e, a[3])) : 1;
  DateParts p1 = splitDate(d1), p2 = splitDate(d2);
  double s1 = linearSeconds(d1), s2 = linearSeconds(d2);
  double day1 = std::floor(s1 / 86400.0), day2 = std::floor(s2 / 86400.0);
  double r;
  if (iv == "yyyy") r = p2.year - p1.year;
  else if (iv == "q") r = (p2.year * 4 + (p2.month - 1) / 3) - (p1.year * 4 + (p1.month - 1) / 3);
  else if (iv == "m") r = (p2.year * 12 + p2.month) - (p1.year * 12 + p1.month);
  else if (iv == "d" || iv == "y") r = day2 - day1;
  else if (iv == "w") r = std::trunc((day2 - day1) / 7);
  else if (iv == "ww") {
    // Calendar weeks: the number of week starts crossed.
    if (first == 0) first = 1;
    double w1 = std::floor((day1 + 7 - ((weekdayOf(d1, first) - 1))) / 7);
    double w2 = std::floor((day2 + 7 - ((weekdayOf(d2, first) - 1))) / 7);
    r = w2 - w1;
  } else if (iv == "h") r = std::floor(s2 / 3600) - std::floor(s1 / 3600);
  else if (iv == "n") r = std::floor(s2 / 60) - std::floor(s1 / 60);
  else if (iv == "s") r = s2 - s1;
  else throwError(5);
  if (r >= -2147483648.0 && r <= 2147483647.0) return Variant::lng(static_cast<int32_t>(r));
  return Variant::dbl(r);
}

Variant fnDatePart(Engine& e, Args a, int argc) {
  std::string iv = lowerAscii(str(e, a[0]));
  double d;
  if (!dateArg(e, a[1], d)) return Variant::null();
  int first = given(a, argc, 2) ? toLong(val(e, a[2])) : 1;
  DateParts p = splitDate(d);
  int r;
  if (iv == "yyyy") r = p.year;
  else if (iv == "q") r = (p.month - 1) / 3 + 1;
  else if (iv == "m") r = p.month;
  else if (iv == "y") r = static_cast<int>(std::trunc(d) - dateFromParts(p.year, 1, 1)) + 1;
  else if (iv == "d") r = p.day;
  else if (iv == "w") r = weekdayOf(d, first);
  else if (iv == "ww") {
    double jan1 = dateFromParts(p.year, 1, 1);
    int off = weekdayOf(jan1, first) - 1;
    r = static_cast<int>((std::trunc(d) - jan1 + off) / 7) + 1;
  } else if (iv == "h") r = p.hour;
  else if (iv == "n") r = p.minute;
  else if (iv == "s") r = p.second;
  else throwError(5);
  return Variant::integer(static_cast<int16_t>(r));
}

Variant fnDateSerial(Engine& e, Args a, int) {
  Variant y = val(e, a[0]), m = val(e, a[1]), d = val(e, a[2]);
  if (y.isNull() || m.isNull() || d.isNull()) throwError(94);
  return Variant::date(dateFromParts(toInteger(y), toLong(m), toLong(d)));
}

Variant fnTimeSerial(Engine& e, Args a, int) {
  Variant h = val(e, a[0]), m = val(e, a[1]), s = val(e, a[2]);
  if (h.isNull() || m.isNull() || s.isNull()) throwError(94);
  int64_t total = static_cast<int64_t>(toLong(h)) * 3600 + static_cast<int64_t>(toLong(m)) * 60 + toLong(s);
  int64_t days = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
  int64_t rest = total - days * 86400;
  return Variant::date(combineDateTime(static_cast<double>(days), static_cast<double>(rest) / 86400.0));
}

Variant fnDateValue(Engine& e, Args a, int) {
  double d;
  if (!dateArg(e, a[0], d)) return Variant::null();
  return Variant::date(std::trunc(d));
}

Variant fnTimeValue(Engine& e, Args a, int) {
  double d;
  if (!dateArg(e, a[0], d)) return Variant::null();
  return Variant::date(std::fabs(d - std::trunc(d)));
}

Variant fnFormatDateTime(Engine& e, Args a, int argc) {
  double d;
  if (!dateArg(e, a[0], d)) return Variant::null();
  int fmt = given(a, argc, 1) ? toLong(val(e, a[1])) : 0;
  DateParts p = splitDate(d);
  char buf[96];
  switch (fmt) {
    case 0: return Variant::str(formatDate(d));
    case 1:
      std::snprintf(buf, sizeof buf, "%s, %s %02d, %d", kDays[p.weekday - 1], kMonths[p.month - 1], p.day, p.year);
      return Variant::str(buf);
    case 2:
      std::snprintf(buf, sizeof buf, "%d/%d/%d", p.month, p.day, p.year);
      return Variant::str(buf);
    case 3: return Variant::str(formatDate(d - std::trunc(d) == 0 ? 0.0 : std::fabs(d - std::trunc(d))));
    case 4:
      std::snprintf(buf, sizeof buf, "%02d:%02d", p.hour, p.minute);
      return Variant::str(buf);
    default: throwError(5);
  }
}

Variant fnMonthName(Engine& e, Args a, int argc) {
  int32_t m = toLong(val(e, a[0]));
  if (m < 1 || m > 12) throwError(5);
  bool abbrev = given(a, argc, 1) && toBool(val(e, a[1]));
  std::string n = kMonths[m - 1];
  return Variant::str(abbrev ? n.substr(0, 3) : n);
}

Variant fnWeekdayName(Engine& e, Args a, int argc) {
  int32_t w = toLong(val(e, a[0]));
  if (w < 1 || w > 7) throwError(5);
  bool abbrev = given(a, argc, 1) && toBool(val(e, a[1]));
  int first = given(a, argc, 2) ? toLong(val(e, a[2])) : 1;
  if (first == 0) first = 1;
  std::string n = kDays[(w - 1 + first - 1) % 7];
  return Variant::str(abbrev ? n.substr(0, 3) : n);
}

// ---------------------------------------------------------------- math

Variant fnAbs(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  switch (v.type()) {
    case vtNull: return v;
    case vtEmpty: return Variant::integer(0);
    case vtInteger: return v.i2() < 0 ? opNeg(v) : v;
    case vtLong: return v.i4() < 0 ? opNeg(v) : v;
    case vtByte: return v;
    case vtSingle: return Variant::single(std::fabs(v.r4()));
    case vtCurrency: return Variant::currency(v.cy() < 0 ? -v.cy() : v.cy());
    case vtBoolean: return Variant::integer(static_cast<int16_t>(v.i2() < 0 ? -v.i2() : v.i2()));
    default: return Variant::dbl(std::fabs(toDouble(v)));
  }
}

Variant roundLike(const Variant& v, double (*f)(double)) {
  switch (v.type()) {
    case vtNull:
    case vtInteger:
    case vtLong:
    case vtByte: return v;
    case vtEmpty: return Variant::integer(0);
    case vtBoolean: return Variant::integer(v.i2());
    case vtSingle: return Variant::single(static_cast<float>(f(v.r4())));
    case vtCurrency: return Variant::currency(static_cast<int64_t>(f(static_cast<double>(v.cy()) / 10000.0)) * 10000);
    case vtDate: return Variant::date(f(v.r8()));
    default: return Variant::dbl(f(toDouble(v)));
  }
}
Variant fnInt(Engine& e, Args a, int) { return roundLike(val(e, a[0]), [](double d) { return std::floor(d); }); }
Variant fnFix(Engine& e, Args a, int) { return roundLike(val(e, a[0]), [](double d) { return std::trunc(d); }); }

Variant fnRound(Engine& e, Args a, int argc) {
  Variant v = val(e, a[0]);
  int32_t places = given(a, argc, 1) ? toLong(val(e, a[1])) : 0;
  if (places < 0) throwError(5);
  if (v.isNull()) return v;
  if (v.type() == vtInteger || v.type() == vtLong || v.type() == vtByte) return v;
  if (v.isEmpty()) return Variant::integer(0);
  if (v.type() == vtBoolean) return Variant::integer(v.i2());
  double d = toDouble(v);
  double scale = std::pow(10.0, places);
  // Round half to even on the decimal value, with a guard against the
  // binary representation (2.675 is stored as 2.67499999...).
  double x = d * scale;
  double r = std::nearbyint(x);
  double diff = std::fabs(x - std::trunc(x));
  if (std::fabs(diff - 0.5) < 1e-9 * std::fmax(1.0, std::fabs(x))) {
    double t = std::trunc(x);
    r = std::fmod(t, 2.0) == 0 ? t : t + (x > 0 ? 1 : -1);
  }
  r /= scale;
  if (v.type() == vtSingle) return Variant::single(static_cast<float>(r));
  if (v.type() == vtCurrency) return Variant::currency(static_cast<int64_t>(std::nearbyint(r * 10000.0)));
  return Variant::dbl(r);
}

Variant fnSgn(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  if (v.isNull()) return v;
  double d = toDouble(v);
  return Variant::integer(static_cast<int16_t>(d > 0 ? 1 : d < 0 ? -1 : 0));
}

template <double (*F)(double), bool Positive, bool NonNegative>
Variant mathFn(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  if (v.isNull()) return v;
  double d = toDouble(v);
  if (Positive && d <= 0) throwError(5);
  if (NonNegative && d < 0) throwError(5);
  double r = F(d);
  if (std::isinf(r) || std::isnan(r)) throwError(6);
  return Variant::dbl(r);
}
double dsqrt(double d) { return std::sqrt(d); }
double dexp(double d) { return std::exp(d); }
double dlog(double d) { return std::log(d); }
double datan(double d) { return std::atan(d); }
double dsin(double d) { return std::sin(d); }
double dcos(double d) { return std::cos(d); }
double dtan(double d) { return std::tan(d); }

Variant fnRnd(Engine& e, Args a, int argc) {
  double n = given(a, argc, 0) ? toDouble(val(e, a[0])) : 1.0;
  if (n < 0) e.rng.seed(static_cast<uint32_t>(static_cast<int64_t>(n * 1000003.0)));
  if (n != 0) e.lastRnd = std::uniform_real_distribution<float>(0.0f, 1.0f)(e.rng);
  if (e.lastRnd >= 1.0f) e.lastRnd = 0.0f;
  return Variant::single(e.lastRnd);
}

// ---------------------------------------------------------------- arrays

Variant fnArray(Engine&, Args a, int argc) {
  std::vector<Variant> items;
  for (int i = 0; i < argc; ++i) items.push_back(a[i]);
  return makeArray(std::move(items));
}

Variant boundFn(Engine& e, Args a, int argc, bool upper) {
  if (!a[0].isArray()) throwError(13);
  const Array& arr = a[0].arr();
  int32_t dim = given(a, argc, 1) ? toLong(val(e, a[1])) : 1;
  if (dim < 1 || static_cast<size_t>(dim) > arr.bounds.size()) throwError(9);
  const auto& b = arr.bounds[static_cast<size_t>(dim - 1)];
  return Variant::lng(upper ? b.lower + b.count - 1 : b.lower);
}
Variant fnUBound(Engine& e, Args a, int argc) { return boundFn(e, a, argc, true); }
Variant fnLBound(Engine& e, Args a, int argc) { return boundFn(e, a, argc, false); }

Variant fnFilter(Engine& e, Args a, int argc) {
  if (!a[0].isArray()) throwError(13);
  if (a[0].arr().bounds.size() != 1) throwError(5);
  Variant m = val(e, a[1]);
  if (m.isNull()) throwError(94);
  std::string match = toString(m);
  bool include = given(a, argc, 2) ? toBool(val(e, a[2])) : true;
  bool text = compareArg(e, a, argc, 3);
  std::vector<Variant> out;
  for (const auto& item : a[0].arr().data) {
    Variant v = val(e, item);
    if (v.isNull()) throwError(94);
    std::string s = toString(v);
    bool hit = findText(s, match, 0, text) != std::string::npos;
    if (hit == include) out.push_back(Variant::str(s));
  }
  return makeArray(std::move(out));
}

// ---------------------------------------------------------------- objects and UI

Variant fnCreateObject(Engine& e, Args a, int) {
  std::string id = lowerAscii(str(e, a[0]));
  if (id == "scripting.dictionary") return Variant::object(createDictionary());
  if (ObjectPtr o = createLibraryObject(e, id)) return Variant::object(o);
  throwError(429, std::string(errorText(429)) + ": '" + str(e, a[0]) + "'");
}

Variant fnMsgBox(Engine& e, Args a, int) {
  if (!e.allowUI) throwError(70);
  if (e.out) *e.out << str(e, a[0]) << '\n';
  return Variant::integer(1);  // vbOK
}

Variant fnInputBox(Engine& e, Args a, int argc) {
  if (!e.allowUI) throwError(70);
  if (e.out) *e.out << str(e, a[0]) << '\n';
  return Variant::str(given(a, argc, 2) ? str(e, a[2]) : std::string());
}

Variant fnGetLocale(Engine&, Args, int) { return Variant::lng(1033); }

const Builtin kBuiltins[] = {
    {"len", 1, 1, fnLen},
    {"left", 2, 2, fnLeft},
    {"right", 2, 2, fnRight},
    {"mid", 2, 3, fnMid},
    {"instr", 2, 4, fnInStr},
    {"instrrev", 2, 4, fnInStrRev},
    {"replace", 3, 6, fnReplace},
    {"trim", 1, 1, fnTrim},
    {"ltrim", 1, 1, fnLTrim},
    {"rtrim", 1, 1, fnRTrim},
    {"ucase", 1, 1, fnUCase},
    {"lcase", 1, 1, fnLCase},
    {"split", 1, 4, fnSplit},
    {"join", 1, 2, fnJoin},
    {"strcomp", 2, 3, fnStrComp},
    {"space", 1, 1, fnSpace},
    {"string", 2, 2, fnString},
    {"asc", 1, 1, fnAsc},
    {"ascw", 1, 1, fnAscW},
    {"chr", 1, 1, fnChr},
    {"chrw", 1, 1, fnChrW},
    {"strreverse", 1, 1, fnStrReverse},
    {"cstr", 1, 1, fnCStr},
    {"cint", 1, 1, fnCInt},
    {"clng", 1, 1, fnCLng},
    {"cdbl", 1, 1, fnCDbl},
    {"csng", 1, 1, fnCSng},
    {"cbool", 1, 1, fnCBool},
    {"cbyte", 1, 1, fnCByte},
    {"ccur", 1, 1, fnCCur},
    {"cdate", 1, 1, fnCDate},
    {"isnull", 1, 1, fnIsNull},
    {"isempty", 1, 1, fnIsEmpty},
    {"isnumeric", 1, 1, fnIsNumeric},
    {"isdate", 1, 1, fnIsDate},
    {"isobject", 1, 1, fnIsObject},
    {"isarray", 1, 1, fnIsArray},
    {"typename", 1, 1, fnTypeName},
    {"vartype", 1, 1, fnVarType},
    {"hex", 1, 1, fnHex},
    {"oct", 1, 1, fnOct},
    {"now", 0, 0, fnNow},
    {"date", 0, 0, fnDate},
    {"time", 0, 0, fnTime},
    {"timer", 0, 0, fnTimer},
    {"year", 1, 1, datePartFn<&DateParts::year>},
    {"month", 1, 1, datePartFn<&DateParts::month>},
    {"day", 1, 1, datePartFn<&DateParts::day>},
    {"hour", 1, 1, datePartFn<&DateParts::hour>},
    {"minute", 1, 1, datePartFn<&DateParts::minute>},
    {"second", 1, 1, datePartFn<&DateParts::second>},
    {"weekday", 1, 2, fnWeekday},
    {"dateadd", 3, 3, fnDateAdd},
    {"datediff", 3, 5, fnDateDiff},
    {"datepart", 2, 4, fnDatePart},
    {"dateserial", 3, 3, fnDateSerial},
    {"timeserial", 3, 3, fnTimeSerial},
    {"datevalue", 1, 1, fnDateValue},
    {"timevalue", 1, 1, fnTimeValue},
    {"formatdatetime", 1, 2, fnFormatDateTime},
    {"monthname", 1, 2, fnMonthName},
    {"weekdayname", 1, 3, fnWeekdayName},
    {"abs", 1, 1, fnAbs},
    {"int", 1, 1, fnInt},
    {"fix", 1, 1, fnFix},
    {"round", 1, 2, fnRound},
    {"sgn", 1, 1, fnSgn},
    {"sqr", 1, 1, mathFn<dsqrt, false, true>},
    {"exp", 1, 1, mathFn<dexp, false, false>},
    {"log", 1, 1, mathFn<dlog, true, false>},
    {"atn", 1, 1, mathFn<datan, false, false>},
    {"sin", 1, 1, mathFn<dsin, false, false>},
    {"cos", 1, 1, mathFn<dcos, false, false>},
    {"tan", 1, 1, mathFn<dtan, false, false>},
    {"rnd", 0, 1, fnRnd},
    {"array", 0, 1 << 20, fnArray},
    {"ubound", 1, 2, fnUBound},
    {"lbound", 1, 2, fnLBound},
    {"filter", 2, 4, fnFilter},
    {"createobject", 1, 2, fnCreateObject},
    {"msgbox", 1, 5, fnMsgBox},
    {"inputbox", 1, 7, fnInputBox},
    {"getlocale", 0, 0, fnGetLocale},
};

struct ConstDef {
  const char* name;
  Variant value;
};

const std::unordered_map<std::string, Variant>& constants() {
  static const std::unordered_map<std::string, Variant> table = [] {
    std::unordered_map<std::string, Variant> t;
    auto str = [&](const char* n, std::string v) { t[n] = Variant::str(std::move(v)); };
    auto num = [&](const char* n, double v) { t[n] = numberLiteral(v); };
    str("vbcrlf", "\r\n");
    str("vbnewline", "\r\n");
    str("vbcr", "\r");
    str("vblf", "\n");
    str("vbtab", "\t");
    str("vbnullstring", "");
    str("vbnullchar", std::string(1, '\0'));
    str("vbformfeed", "\f");
    str("vbverticaltab", "\v");
    num("vbbinarycompare", 0);
    num("vbtextcompare", 1);
    num("vbdatabasecompare", 2);
    t["vbobjecterror"] = Variant::lng(static_cast<int32_t>(0x80040000u));
    const char* vt[] = {"vbempty", "vbnull", "vbinteger", "vblong", "vbsingle", "vbdouble", "vbcurrency",
                        "vbdate", "vbstring", "vbobject", "vberror", "vbboolean", "vbvariant", "vbdataobject",
                        "vbdecimal"};
    for (int i = 0; i < 15; ++i) num(vt[i], i);
    num("vbbyte", 17);
    num("vbarray", 8192);
    num("vbusesystemdayofweek", 0);
    const char* days[] = {"vbsunday", "vbmonday", "vbtuesday", "vbwednesday", "vbthursday", "vbfriday", "vbsaturday"};
    for (int i = 0; i < 7; ++i) num(days[i], i + 1);
    num("vbusesystem", 0);
    num("vbfirstjan1", 1);
    num("vbfirstfourdays", 2);
    num("vbfirstfullweek", 3);
    num("vbgeneraldate", 0);
    num("vblongdate", 1);
    num("vbshortdate", 2);
    num("vblongtime", 3);
    num("vbshorttime", 4);
    num("vbokonly", 0);
    num("vbokcancel", 1);
    num("vbabortretryignore", 2);
    num("vbyesnocancel", 3);
    num("vbyesno", 4);
    num("vbretrycancel", 5);
    num("vbcritical", 16);
    num("vbquestion", 32);
    num("vbexclamation", 48);
    num("vbinformation", 64);
    num("vbdefaultbutton1", 0);
    num("vbdefaultbutton2", 256);
    num("vbdefaultbutton3", 512);
    num("vbdefaultbutton4", 768);
    num("vbapplicationmodal", 0);
    num("vbsystemmodal", 4096);
    num("vbmsgboxhelpbutton", 16384);
    num("vbmsgboxsetforeground", 65536);
    num("vbmsgboxright", 524288);
    num("vbmsgboxrtlreading", 1048576);
    num("vbok", 1);
    num("vbcancel", 2);
    num("vbabort", 3);
    num("vbretry", 4);
    num("vbignore", 5);
    num("vbyes", 6);
    num("vbno", 7);
    num("vbtrue", -1);
    num("vbfalse", 0);
    num("vbusedefault", -2);
    // Colours are Long whatever their value.
    t["vbblack"] = Variant::lng(0);
    t["vbred"] = Variant::lng(255);
    t["vbgreen"] = Variant::lng(65280);
    t["vbyellow"] = Variant::lng(65535);
    t["vbblue"] = Variant::lng(16711680);
    t["vbmagenta"] = Variant::lng(16711935);
    t["vbcyan"] = Variant::lng(16776960);
    t["vbwhite"] = Variant::lng(16777215);
    return t;
  }();
  return table;
}

}  // namespace

const Builtin* findBuiltin(const std::string& lowerName) {
  static const std::unordered_map<std::string, const Builtin*> table = [] {
    std::unordered_map<std::string, const Builtin*> t;
    for (const auto& b : kBuiltins) t[b.name] = &b;
    return t;
  }();
  auto it = table.find(lowerName);
  return it == table.end() ? findLibraryBuiltin(lowerName) : it->second;
}

const Variant* findBuiltinConstant(const std::string& lowerName) {
  auto& t = constants();
  auto it = t.find(lowerName);
  return it == t.end() ? nullptr : &it->second;
}

bool isPredefinedName(const std::string& lowerName) { return findBuiltinConstant(lowerName) != nullptr; }

}  // namespace vbs
