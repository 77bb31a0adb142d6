// Conversions and operators of VBScript values.
#include "vbs/Ops.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "vbs/Object.h"
#include "vbs/RuntimeError.h"

namespace vbs {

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
      // The text forms of Booleans written to files ("#TRUE#") as well.
      if (compareStrings(s, "True", true) == 0 || compareStrings(s, "#TRUE#", true) == 0) return true;
      if (compareStrings(s, "False", true) == 0 || compareStrings(s, "#FALSE#", true) == 0) return false;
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

namespace {

std::atomic<size_t> gMaxTextBytes{kMaxTextBytes};
std::atomic<size_t> gMaxArrayElements{kMaxArrayElements};

}  // namespace

MemoryLimits memoryLimits() {
  return MemoryLimits{gMaxTextBytes.load(std::memory_order_relaxed), gMaxArrayElements.load(std::memory_order_relaxed)};
}

MemoryLimits setMemoryLimitsForTesting(MemoryLimits limits) {
  const MemoryLimits before = memoryLimits();
  gMaxTextBytes.store(std::min(limits.textBytes, kMaxTextBytes), std::memory_order_relaxed);
  gMaxArrayElements.store(std::min(limits.arrayElements, kMaxArrayElements), std::memory_order_relaxed);
  return before;
}

void checkTextSize(size_t bytes) {
  if (bytes > gMaxTextBytes.load(std::memory_order_relaxed)) throwError(7);
}

// Both factors are at most the limit (2^24), so their product cannot wrap.
size_t checkedArraySize(size_t count, int64_t elements) {
  const size_t most = gMaxArrayElements.load(std::memory_order_relaxed);
  if (elements < 0 || static_cast<uint64_t>(elements) > most) throwError(7);
  const size_t n = count * static_cast<size_t>(elements);
  if (n > most) throwError(7);
  return n;
}

Variant opConcat(const Variant& a, const Variant& b) {
  if (a.isNull() && b.isNull()) return a;
  if (a.isString() && b.isString()) {
    // The usual case: one block of the joined size.
    checkTextSize(a.s().size() + b.s().size());
    std::string s;
    s.reserve(a.s().size() + b.s().size());
    s.append(a.s()).append(b.s());
    return Variant::str(std::move(s));
  }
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
    // A Single compares with a Double in Single precision (CSng(0.1) = 0.1).
    auto singleLike = [](const Variant& v) {
      return v.type() == vtSingle || v.type() == vtDouble || isIntegral(v.type()) || v.isEmpty();
    };
    if (singleLike(a) && singleLike(b))
      return cmpNum(static_cast<float>(toDouble(a)), static_cast<float>(toDouble(b)));
  }
  return cmpNum(toDouble(a), toDouble(b));
}

}  // namespace vbs
