// FormatNumber, FormatCurrency, FormatPercent, Escape, Unescape, the
// ScriptEngine functions, and the creation of this tier's objects.
#include "Utf8.h"
#include "Library.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Engine.h"
#include "vbs/Ops.h"

namespace vbs {

std::string lowerName(const std::string& name) {
  std::string l = name;
  for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l;
}

Variant plainValue(const Variant& v) {
  if (!v.isObject()) return v;
  if (!v.obj()) throwError(91);
  Variant r;
  ExcepInfo ex;
  int32_t hr = v.obj()->Invoke(kDispIdValue, InvokeKind::PropGet, nullptr, 0, r, ex);
  if (hr < 0 || r.isObject()) throwError(438);
  return r;
}

ObjectPtr createLibraryObject(Engine& e, const std::string& lowerProgId) {
  if (lowerProgId == "vbscript.regexp") return createRegExp();
  if (lowerProgId == "scripting.filesystemobject") {
    // File access is not safe for scripting: the safe subset refuses it.
    if (e.useSafeSubset) throwError(429, std::string(errorText(429)) + ": 'Scripting.FileSystemObject'");
    return createFileSystemObject();
  }
  return ObjectPtr();
}

namespace {

using Args = Variant*;

bool given(Args a, int argc, int i) { return i < argc && !a[i].isMissing(); }

// ---------------------------------------------------------------- number formats

enum class NumberStyle { Number, Currency, Percent };

// A Tristate argument (-1 True, 0 False, -2 the locale's default).
bool tristate(Engine& e, Args a, int argc, int i, bool localeDefault) {
  if (!given(a, argc, i)) return localeDefault;
  int32_t t = toLong(e.defaultValue(a[i]));
  if (t == -2) return localeDefault;
  return t != 0;
}

// The decimal digits of |v| and where the decimal point goes among them
// (point = number of digits before it; may be <= 0 or past the end).
// Doubles are taken with 15 significant digits, so that 1.005 rounds as
// the written number does rather than as its binary neighbour.
void decimalDigits(const Variant& v, std::string& digits, int& point, bool& negative) {
  if (v.type() == vtCurrency) {
    int64_t c = v.cy();
    negative = c < 0;
    uint64_t u = negative ? 0 - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
    digits = std::to_string(u);
    point = static_cast<int>(digits.size()) - 4;
    return;
  }
  double d = toDouble(v);
  if (!std::isfinite(d)) throwError(6);
  negative = d < 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(d));
  // buf: "d.dddddddddddddde+XX"
  digits.clear();
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  point = std::atoi(p + 1) + 1;
}

std::string formatNumeric(Engine& e, Args a, int argc, NumberStyle style, const char* fnName) {
  Variant v = e.defaultValue(a[0]);
  if (v.isNull()) throwError(13, std::string(errorText(13)) + ": '" + fnName + "'");
  if (v.isString()) {
    double d;
    if (!parseNumber(v.s(), d)) throwError(13, std::string(errorText(13)) + ": '" + fnName + "'");
    v = Variant::dbl(d);
  }
  int decimals = 2;
  if (given(a, argc, 1)) {
    int32_t n = toLong(e.defaultValue(a[1]));
    if (n < -1 || n > 99) throwError(5);
    if (n >= 0) decimals = n;
  }
  const bool leadingDigit = tristate(e, a, argc, 2, true);
  const bool parens = tristate(e, a, argc, 3, style == NumberStyle::Currency);
  const bool group = tristate(e, a, argc, 4, true);

  if (style == NumberStyle::Percent) v = Variant::dbl(toDouble(v) * 100.0);
  std::string all;
  int point;
  bool negative;
  decimalDigits(v, all, point, negative);

  // Round half away from zero at `decimals` places.
  if (point < 1) {
    all.insert(0, static_cast<size_t>(1 - point), '0');
    point = 1;
  }
  const size_t keep = static_cast<size_t>(point + decimals);
  if (all.size() < keep + 1) all.append(keep + 1 - all.size(), '0');
  const bool up = all[keep] >= '5';
  all.resize(keep);
  if (up) {
    size_t i = keep;
    while (i > 0 && all[i - 1] == '9') all[--i] = '0';
    if (i == 0) {
      all.insert(0, 1, '1');
      ++point;
    } else {
      ++all[i - 1];
    }
  }
  std::string intPart = all.substr(0, static_cast<size_t>(point));
  std::string frac = all.substr(static_cast<size_t>(point));
  size_t nz = intPart.find_first_not_of('0');
  intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
  // A value that rounds to zero shows no sign.
  if (all.find_first_not_of('0') == std::string::npos) negative = false;
  if (intPart == "0" && !leadingDigit && decimals > 0) intPart.clear();
  if (group && intPart.size() > 3) {
    std::string g;
    size_t lead = intPart.size() % 3;
    if (lead == 0) lead = 3;
    g = intPart.substr(0, lead);
    for (size_t i = lead; i < intPart.size(); i += 3) g += "," + intPart.substr(i, 3);
    intPart = g;
  }
  std::string text = intPart;
  if (decimals > 0) text += "." + frac;
  if (style == NumberStyle::Currency) text = "$" + text;
  if (style == NumberStyle::Percent) text += "%";
  if (negative) text = parens ? "(" + text + ")" : "-" + text;
  return text;
}

Variant fnFormatNumber(Engine& e, Args a, int argc) {
  return Variant::str(formatNumeric(e, a, argc, NumberStyle::Number, "FormatNumber"));
}
Variant fnFormatCurrency(Engine& e, Args a, int argc) {
  return Variant::str(formatNumeric(e, a, argc, NumberStyle::Currency, "FormatCurrency"));
}
Variant fnFormatPercent(Engine& e, Args a, int argc) {
  return Variant::str(formatNumeric(e, a, argc, NumberStyle::Percent, "FormatPercent"));
}

// ---------------------------------------------------------------- Escape / Unescape

// Next code point of UTF-8 text; a byte that starts no valid sequence
// stands for itself (as Latin-1).
uint32_t nextCodePoint(const std::string& s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int more = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (c < 0x80 || more == 0 || i + static_cast<size_t>(more) >= s.size()) {
    ++i;
    return c;
  }
  uint32_t cp = c & (0x3F >> more);
  for (int k = 1; k <= more; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((d & 0xC0) != 0x80) {
      ++i;
      return c;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  i += static_cast<size_t>(more) + 1;
  return cp;
}


// Escape leaves letters, digits and @*_+-./ alone; other characters of
// code 255 or below become %XX, the rest %uXXXX per UTF-16 unit.
Variant fnEscape(Engine& e, Args a, int) {
  Variant v = e.defaultValue(a[0]);
  if (v.isNull()) return v;
  std::string s = toString(v), out;
  static const char hex[] = "0123456789ABCDEF";
  auto unit = [&](uint32_t u) {
    out += "%u";
    for (int sh = 12; sh >= 0; sh -= 4) out += hex[(u >> sh) & 0xF];
  };
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = nextCodePoint(s, i);
    if (cp < 0x80 && (std::isalnum(static_cast<int>(cp)) || std::string("@*_+-./").find(static_cast<char>(cp)) != std::string::npos)) {
      out += static_cast<char>(cp);
    } else if (cp < 0x100) {
      out += '%';
      out += hex[cp >> 4];
      out += hex[cp & 0xF];
    } else if (cp < 0x10000) {
      unit(cp);
    } else {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    }
  }
  return Variant::str(std::move(out));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Unescape undoes %XX and %uXXXX; a % that starts neither stays as it is.
Variant fnUnescape(Engine& e, Args a, int) {
  Variant v = e.defaultValue(a[0]);
  if (v.isNull()) return v;
  std::string s = toString(v), out;
  auto hexAt = [&](size_t at, int n, uint32_t& value) {
    if (at + static_cast<size_t>(n) > s.size()) return false;
    value = 0;
    for (int k = 0; k < n; ++k) {
      int h = hexValue(s[at + static_cast<size_t>(k)]);
      if (h < 0) return false;
      value = value * 16 + static_cast<uint32_t>(h);
    }
    return true;
  };
  uint32_t pendingHigh = 0;  // a high surrogate waiting for its partner
  auto flushHigh = [&] {
    if (pendingHigh) appendUtf8(out, 0xFFFD);
    pendingHigh = 0;
  };
  auto emit = [&](uint32_t cp) {
    if (pendingHigh && cp >= 0xDC00 && cp <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (cp - 0xDC00));
      pendingHigh = 0;
      return;
    }
    flushHigh();
    if (cp >= 0xD800 && cp <= 0xDBFF) pendingHigh = cp;
    else if (cp >= 0xDC00 && cp <= 0xDFFF) appendUtf8(out, 0xFFFD);
    else appendUtf8(out, cp);
  };
  for (size_t i = 0; i < s.size();) {
    uint32_t value;
    if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == 'u' && hexAt(i + 2, 4, value)) {
      emit(value);
      i += 6;
    } else if (s[i] == '%' && hexAt(i + 1, 2, value)) {
      emit(value);
      i += 3;
    } else {
      flushHigh();
      out += s[i++];
    }
  }
  flushHigh();
  return Variant::str(std::move(out));
}

// ---------------------------------------------------------------- engine version

Variant fnScriptEngine(Engine&, Args, int) { return Variant::str("VBScript"); }
Variant fnScriptEngineMajorVersion(Engine&, Args, int) { return Variant::lng(5); }
Variant fnScriptEngineMinorVersion(Engine&, Args, int) { return Variant::lng(8); }
Variant fnScriptEngineBuildVersion(Engine&, Args, int) { return Variant::lng(16384); }

const Builtin kLibrary[] = {
    {"formatnumber", 1, 5, fnFormatNumber},
    {"formatcurrency", 1, 5, fnFormatCurrency},
    {"formatpercent", 1, 5, fnFormatPercent},
    {"escape", 1, 1, fnEscape},
    {"unescape", 1, 1, fnUnescape},
    {"scriptengine", 0, 0, fnScriptEngine},
    {"scriptenginemajorversion", 0, 0, fnScriptEngineMajorVersion},
    {"scriptengineminorversion", 0, 0, fnScriptEngineMinorVersion},
    {"scriptenginebuildversion", 0, 0, fnScriptEngineBuildVersion},
};

}  // namespace

const Builtin* findLibraryBuiltin(const std::string& lowerName) {
  for (const auto& b : kLibrary)
    if (lowerName == b.name) return &b;
  return nullptr;
}

}  // namespace vbs
