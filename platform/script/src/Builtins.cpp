// The built-in functions of conversion, math, arrays and objects, the
// constants, and the lookup of every built-in by name.
#include <cctype>
#include <cmath>
#include <cstring>
#include <ostream>
#include <unordered_map>

#include "BuiltinSupport.h"
#include "Library.h"

namespace vbs {

namespace builtin {

namespace {

// ---------------------------------------------------------------- conversion

Variant fnCStr(Engine& e, Args a, int) { return Variant::str(str(e, a[0])); }
// Each converter first resolves its argument with val and then leaves the work to the shared to*
// helper, so any range or type error comes from that helper and not from here.
Variant fnCInt(Engine& e, Args a, int) { return Variant::integer(toInteger(val(e, a[0]))); }
Variant fnCLng(Engine& e, Args a, int) { return Variant::lng(toLong(val(e, a[0]))); }
Variant fnCDbl(Engine& e, Args a, int) { return Variant::dbl(toDouble(val(e, a[0]))); }
Variant fnCSng(Engine& e, Args a, int) { return Variant::single(toSingle(val(e, a[0]))); }
Variant fnCBool(Engine& e, Args a, int) { return Variant::boolean(toBool(val(e, a[0]))); }
Variant fnCByte(Engine& e, Args a, int) {
  // A Boolean skips toByte: its i2 value is masked to the low byte, so -1 becomes 0xFF and 0 stays
  // 0.
  Variant v = val(e, a[0]);
  if (v.type() == vtBoolean) return Variant::byte(static_cast<uint8_t>(v.i2() & 0xFF));  // True is 255
  return Variant::byte(toByte(v));
}
Variant fnCCur(Engine& e, Args a, int) { return Variant::currency(toCurrency(val(e, a[0]))); }
Variant fnCDate(Engine& e, Args a, int) { return Variant::date(toDate(val(e, a[0]))); }

// These four predicates test the raw argument without val, so an object is reported as an object
// even when it has a default value.
Variant fnIsNull(Engine&, Args a, int) { return Variant::boolean(a[0].isNull()); }
Variant fnIsEmpty(Engine&, Args a, int) { return Variant::boolean(a[0].isEmpty()); }
Variant fnIsObject(Engine&, Args a, int) { return Variant::boolean(a[0].isObject()); }
Variant fnIsArray(Engine&, Args a, int) { return Variant::boolean(a[0].isArray()); }
Variant fnIsNumeric(Engine& e, Args a, int) {
  // An object holding a null pointer is not numeric. A live object is judged by its default value,
  // and a RuntimeError raised while reading that value gives False instead of propagating.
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
// Only a Date value, or a String that parseDate accepts, counts as a date. A number is not a date
// here even though it converts to one; d only receives the parsed result, which is not used.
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
      // Any RuntimeError raised while reading the default value makes VarType report vtObject
      // instead of failing.
      return Variant::integer(vtObject);
    }
  }
  return Variant::integer(static_cast<int16_t>(varType(a[0])));
}

// Formats a value as unsigned hex or octal text. Null passes through and Empty counts as 0.
// Integer, Byte and Boolean are widened from 16 bits, so Integer -1 gives FFFF, while a Long keeps
// 32 bits, so Long -1 gives FFFFFFFF.
Variant radix(Engine& e, const Variant& arg, bool hex) {
  Variant v = val(e, arg);
  if (v.isNull()) return v;
  uint32_t u;
  if (v.isEmpty()) u = 0;
  else if (v.type() == vtInteger || v.type() == vtByte || v.type() == vtBoolean) u = static_cast<uint16_t>(toInteger(v));
  else {
    int32_t l = toLong(v);
    // Other types, such as the String "-1", are treated as 16-bit when their value lies in
    // -32768..-1. Tracing "-1": toLong gives -1, the type is neither Long nor Double, so it
    // becomes uint16 0xFFFF and prints as "FFFF".
    u = (l >= -32768 && l < 0 && v.type() != vtLong && v.type() != vtDouble) ? static_cast<uint16_t>(l) : static_cast<uint32_t>(l);
  }
  char buf[24];
  // The largest uint32 needs 11 octal digits, so the 24-byte buffer is enough for either format.
  std::snprintf(buf, sizeof buf, hex ? "%X" : "%o", u);
  return Variant::str(buf);
}
Variant fnHex(Engine& e, Args a, int) { return radix(e, a[0], true); }
Variant fnOct(Engine& e, Args a, int) { return radix(e, a[0], false); }

// ---------------------------------------------------------------- math

Variant fnAbs(Engine& e, Args a, int) {
  // Abs keeps the input's type where it can. Integer and Long are negated through opNeg. A Boolean
  // becomes an Integer, so True (-1) gives 1. Empty gives Integer 0 and Null stays Null. Every
  // other type, including String and Date, becomes a Double.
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

// Applies floor or trunc while keeping the type. Integral types come back unchanged, and a Boolean
// becomes an Integer with the same value. Currency is scaled out and back in: 25000 (2.5) floors
// to 2 and returns 20000. A Date stays a Date.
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
// Int rounds down and Fix rounds toward zero: Int(-2.5) is -3, Fix(-2.5) is -2.
Variant fnInt(Engine& e, Args a, int) { return roundLike(val(e, a[0]), [](double d) { return std::floor(d); }); }
Variant fnFix(Engine& e, Args a, int) { return roundLike(val(e, a[0]), [](double d) { return std::trunc(d); }); }

Variant fnRound(Engine& e, Args a, int argc) {
  Variant v = val(e, a[0]);
  int32_t places = given(a, argc, 1) ? toLong(val(e, a[1])) : 0;
  // A negative places count raises 5 before the Null check, so Round(Null, -1) fails rather than
  // returning Null.
  if (places < 0) throwError(5);
  if (v.isNull()) return v;
  if (v.type() == vtInteger || v.type() == vtLong || v.type() == vtByte || v.type() == vtBoolean) return v;
  if (v.isEmpty()) return Variant::integer(0);
  double d = toDouble(v);
  double scale = std::pow(10.0, places);
  // Round half to even on the decimal value, with a guard against the
  // binary representation (2.675 is stored as 2.67499999...).
  double x = d * scale;
  // nearbyint uses the current rounding mode, which defaults to round-to-nearest-even; the tie
  // test below decides exact halves explicitly.
  double r = std::nearbyint(x);
  double diff = std::fabs(x - std::trunc(x));
  // Ties are detected with a tolerance that scales with x. For Round(2.675, 2), x is 267.4999…;
  // its distance from .5 is far below 2.67e-7, so t = 267 is odd and r becomes 268, giving 2.68.
  if (std::fabs(diff - 0.5) < 1e-9 * std::fmax(1.0, std::fabs(x))) {
    double t = std::trunc(x);
    // For negative values, fmod keeps the sign: Round(-2.5) has t = -2, which is even, so the
    // result is -2. Round(-3.5) has t = -3, which is odd, so it steps away from zero to -4.
    r = std::fmod(t, 2.0) == 0 ? t : t + (x > 0 ? 1 : -1);
  }
  r /= scale;
  if (v.type() == vtSingle) return Variant::single(static_cast<float>(r));
  // A Currency result is rounded again to whole ten-thousandths before it is stored.
  if (v.type() == vtCurrency) return Variant::currency(static_cast<int64_t>(std::nearbyint(r * 10000.0)));
  return Variant::dbl(r);
}

Variant fnSgn(Engine& e, Args a, int) {
  Variant v = val(e, a[0]);
  // Unlike Abs and the other math functions, Sgn raises 94 on Null instead of passing Null
  // through.
  if (v.isNull()) throwError(94);
  double d = toDouble(v);
  return Variant::integer(static_cast<int16_t>(d > 0 ? 1 : d < 0 ? -1 : 0));
}

// Positive rejects d <= 0 (used by Log) and NonNegative rejects d < 0 (used by Sqr), both with
// error 5. A result that is infinite or NaN raises 6; for example Exp(1000) overflows to inf.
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
// Each wrapper has a single signature so it can serve as a template argument; the std functions
// are overloaded and cannot be named that way directly.
double dsqrt(double d) { return std::sqrt(d); }
double dexp(double d) { return std::exp(d); }
double dlog(double d) { return std::log(d); }
double datan(double d) { return std::atan(d); }
double dsin(double d) { return std::sin(d); }
double dcos(double d) { return std::cos(d); }
double dtan(double d) { return std::tan(d); }

// Rnd: a negative number seeds the sequence from its Single bits (the same
// number, the same value), 0 repeats the last value, others step on.
Variant fnRnd(Engine& e, Args a, int argc) {
  // With no argument the sequence steps, as for any positive number.
  double n = given(a, argc, 0) ? toDouble(val(e, a[0])) : 1.0;
  if (n < 0) {
    const float f = static_cast<float>(n);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    // A seed derived from a negative argument still goes through the step below, because n is
    // nonzero. The same negative number therefore always yields the same first value.
    e.rndSeed = (bits + (bits >> 24)) & 0xFFFFFFu;
  }
  if (n != 0) e.rndSeed = (e.rndSeed * 0x43FD43FDu + 0xC39EC3u) & 0xFFFFFFu;
  // The seed is kept below 2^24, which a float represents exactly, so the result lies in [0, 1).
  return Variant::single(static_cast<float>(e.rndSeed) / 16777216.0f);
}

// Randomize used as a value is no function.
Variant fnRandomizeValue(Engine&, Args, int) { throwError(13); }

Variant fnRGB(Engine& e, Args a, int) {
  int32_t rgb = 0;
  for (int i = 0; i < 3; ++i) {
    int32_t c = toLong(val(e, a[i]));
    // Negative components raise 5 and values above 255 are clamped. Red fills the low byte and
    // blue the third: RGB(255, 0, 300) gives 255 | 255 << 16 = 16711935.
    if (c < 0) throwError(5);
    rgb |= (c > 255 ? 255 : c) << (8 * i);
  }
  return Variant::lng(rgb);
}

// ---------------------------------------------------------------- arrays

Variant fnArray(Engine&, Args a, int argc) {
  std::vector<Variant> items;
  // Arguments are stored as passed, without val, so object references stay objects. A call with no
  // arguments gives an array of count 0, whose UBound is -1.
  for (int i = 0; i < argc; ++i) items.push_back(a[i]);
  return makeArray(std::move(items));
}

Variant boundFn(Engine& e, Args a, int argc, bool upper) {
  // A non-array raises 13. dim is 1-based and must be within the array's dimensions, otherwise
  // error 9 is raised.
  if (!a[0].isArray()) throwError(13);
  const Array& arr = a[0].arr();
  int32_t dim = given(a, argc, 1) ? toLong(val(e, a[1])) : 1;
  if (dim < 1 || static_cast<size_t>(dim) > arr.bounds.size()) throwError(9);
  const auto& b = arr.bounds[static_cast<size_t>(dim - 1)];
  // Each bounds entry holds a lower bound and a count, so a three-item array from makeArray
  // reports UBound 2.
  return Variant::lng(upper ? b.lower + b.count - 1 : b.lower);
}
Variant fnUBound(Engine& e, Args a, int argc) { return boundFn(e, a, argc, true); }
Variant fnLBound(Engine& e, Args a, int argc) { return boundFn(e, a, argc, false); }

Variant fnFilter(Engine& e, Args a, int argc) {
  if (!a[0].isArray()) throwError(13);
  // Filter accepts only one-dimensional arrays and raises 5 on any other.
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
    // An empty match is found at position 0 of every item, so Filter(x, "") keeps every item, and
    // with include False it keeps none.
    bool hit = findText(s, match, 0, text) != std::string::npos;
    // Kept items are always their String form, whatever their original type.
    if (hit == include) out.push_back(Variant::str(s));
  }
  return makeArray(std::move(out));
}

// ---------------------------------------------------------------- objects and UI

Variant fnCreateObject(Engine& e, Args a, int) {
  // The identifier is lower-cased, so lookup ignores case. The error message still quotes the text
  // as the caller wrote it.
  std::string id = lowerAscii(str(e, a[0]));
  if (id == "scripting.dictionary") return Variant::object(createDictionary());
  if (ObjectPtr o = createLibraryObject(e, id)) return Variant::object(o);
  throwError(429, std::string(errorText(429)) + ": '" + str(e, a[0]) + "'");
}

Variant fnMsgBox(Engine& e, Args a, int) {
  // When UI is not allowed the call raises 70. Otherwise the prompt is only echoed to e.out when
  // that is set, and the call never waits for a reply.
  if (!e.allowUI) throwError(70);
  if (e.out) *e.out << str(e, a[0]) << '\n';
  return Variant::integer(1);  // vbOK
}

Variant fnInputBox(Engine& e, Args a, int argc) {
  if (!e.allowUI) throwError(70);
  if (e.out) *e.out << str(e, a[0]) << '\n';
  // InputBox returns its third argument, the default response, or an empty string when that
  // argument is absent.
  return Variant::str(given(a, argc, 2) ? str(e, a[2]) : std::string());
}

// A fixed Long is returned; the system is not queried.
Variant fnGetLocale(Engine&, Args, int) { return Variant::lng(1033); }

// Each entry gives the lower-case name, then the minimum and maximum argument counts, then the
// handler. Names must be lower case because findBuiltin matches lowered names exactly. Array's
// maximum of 1 << 20 allows 1,048,576 arguments.
const Builtin kBuiltins[] = {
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
    {"randomize", 0, 1, fnRandomizeValue},
    {"rgb", 3, 3, fnRGB},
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
  // The table is built once, on the first call, through a function-local static.
  static const std::unordered_map<std::string, Variant> table = [] {
    std::unordered_map<std::string, Variant> t;
    auto str = [&](const char* n, std::string v) { t[n] = Variant::str(std::move(v)); };
    // num stores each value through numberLiteral, so its type is chosen as it would be for a
    // literal of that value. The colours below bypass this so that they stay Long.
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
    // The unsigned pattern is cast to a signed Long, so its high bit makes the stored value
    // negative.
    t["vbobjecterror"] = Variant::lng(static_cast<int32_t>(0x80040000u));
    const char* vt[] = {"vbempty", "vbnull", "vbinteger", "vblong", "vbsingle", "vbdouble", "vbcurrency",
                        "vbdate", "vbstring", "vbobject", "vberror", "vbboolean", "vbvariant", "vbdataobject",
                        "vbdecimal"};
    // Each type constant is the index of its name in vt, from vbempty at 0 through vbdecimal at
    // 14. vbbyte and vbarray are set separately below.
    for (int i = 0; i < 15; ++i) num(vt[i], i);
    num("vbbyte", 17);
    num("vbarray", 8192);
    num("vbusesystemdayofweek", 0);
    const char* days[] = {"vbsunday", "vbmonday", "vbtuesday", "vbwednesday", "vbthursday", "vbfriday", "vbsaturday"};
    // Days run from 1 for Sunday to 7 for Saturday, the same numbering weekdayOf reads from
    // splitDate.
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

}  // namespace builtin

const Builtin* findBuiltin(const std::string& lowerName) {
  using namespace builtin;
  // The merged index is built once. On a duplicate name a later insert overwrites an earlier one,
  // so date entries would win over text entries, and text entries over kBuiltins.
  static const std::unordered_map<std::string, const Builtin*> table = [] {
    std::unordered_map<std::string, const Builtin*> t;
    for (const auto& b : kBuiltins) t[b.name] = &b;
    for (size_t i = 0; i < kTextBuiltinCount; ++i) t[kTextBuiltins[i].name] = &kTextBuiltins[i];
    for (size_t i = 0; i < kDateBuiltinCount; ++i) t[kDateBuiltins[i].name] = &kDateBuiltins[i];
    return t;
  }();
  auto it = table.find(lowerName);
  // Names not found in the three local tables fall through to findLibraryBuiltin. The pointers
  // returned point into static arrays.
  return it == table.end() ? findLibraryBuiltin(lowerName) : it->second;
}

const Variant* findBuiltinConstant(const std::string& lowerName) {
  auto& t = builtin::constants();
  auto it = t.find(lowerName);
  // Returns a pointer into the static constants table, or nullptr when the name is not a constant.
  return it == t.end() ? nullptr : &it->second;
}

// Only constants are consulted here; built-in function names are not treated as predefined.
bool isPredefinedName(const std::string& lowerName) { return findBuiltinConstant(lowerName) != nullptr; }

}  // namespace vbs
