// OleDBSql: connection strings, literals, character counts and type codes.
#include "OleDBSql.h"

#include <charconv>
#include <cmath>

#include "ZEPNoCase.h"

// Matched without regard to case; any other text, the empty one included, gives OleDBNoProvider.
OleDBProviderKind OleDBProviderFromText(const std::string& prmProvider) {
  // Asked for at every value a statement binds: the names are made once.
  static const std::string oracle = "Oracle";
  static const std::string sqlServer = "SQLServer";
  if (ZEPNoCase::IsEqual(prmProvider, oracle)) return OleDBOracle;
  if (ZEPNoCase::IsEqual(prmProvider, sqlServer)) return OleDBSqlServer;
  return OleDBNoProvider;
}

// An empty DSN leaves out the Data Source part, so the text is just the provider.
std::string OleDBOracleConnectString(const std::string& prmDSN) {
  std::string text = "Provider=MSDAORA";
  if (!prmDSN.empty()) text += "; Data Source=" + prmDSN;
  return text;
}

std::string OleDBSqlServerConnectString(const std::string& prmServer, const std::string& prmDatabase) {
  return "Provider=SQLOLEDB;Server=" + prmServer + ";Database=" + prmDatabase;
}

// The value in fixed notation, never with an exponent, so 1e20 comes out as all its digits.
std::string OleDBFloatText(double prmValue) {
  char buffer[400];  // the longest fixed form of a double is about 330 characters
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, prmValue, std::chars_format::fixed);
  return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("nan");
}

// The shortest text that reads back as the same double, for example 0.1 rather than its fixed
// form.
std::string OleDBShortestText(double prmValue) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, prmValue);
  return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("nan");
}

namespace {

bool IsDigit(char prmChar) { return prmChar >= '0' && prmChar <= '9'; }

// Only spaces are dropped, from both ends; tabs and other blanks stay and make ReadDecimal refuse
// the text.
std::string_view Trim(std::string_view prmText) {
  while (!prmText.empty() && prmText.front() == ' ') prmText.remove_prefix(1);
  while (!prmText.empty() && prmText.back() == ' ') prmText.remove_suffix(1);
  return prmText;
}

// A decimal number as its significant digits and the power of ten of the
// last one: 12.50 is {"125", -1}, 1e3 is {"1", 3}, zero is {"", 0}. False for
// a text that is no decimal number.
struct Decimal {
  // Two texts of the same number compare equal field by field: 1.0, 1 and 10e-1 all become {"1",
  // 0}.
  bool negative = false;
  std::string digits;
  long exponent = 0;
  bool operator==(const Decimal&) const = default;
};

// Accepts an optional sign, digits with at most one point and an optional exponent; a second
// point, a letter or a trailing space ends the digits and makes the final position check fail.
bool ReadDecimal(std::string_view prmText, Decimal& prmOut) {
  std::string_view t = prmText;
  prmOut = Decimal();
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    prmOut.negative = t.front() == '-';
    t.remove_prefix(1);
  }
  std::size_t i = 0, seen = 0;
  long fractionDigits = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    if (t[i] == '.' && !point) {
      point = true;
      continue;
    }
    if (!IsDigit(t[i])) break;
    ++seen;
    if (point) ++fractionDigits;
    if (!prmOut.digits.empty() || t[i] != '0') prmOut.digits += t[i];  // leading zeros are no digits of it
  }
  // A lone sign or a lone point has no digit, so "." and "-" are no numbers.
  if (seen == 0) return false;
  long exponent = 0;
  // An exponent letter needs at least one digit after its optional sign: "1e" and "1e+" are
  // refused.
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i >= t.size() || !IsDigit(t[i])) return false;
    for (; i < t.size() && IsDigit(t[i]); ++i)
      if (exponent < 100000) exponent = exponent * 10 + (t[i] - '0');
    if (negative) exponent = -exponent;
  }
  if (i != t.size()) return false;
  // Trace of "12.50": digits "1250", two fraction digits, exponent -2; the loop below drops one
  // zero, giving {"125", -1}.
  prmOut.exponent = exponent - fractionDigits;
  while (!prmOut.digits.empty() && prmOut.digits.back() == '0') {
    prmOut.digits.pop_back();
    ++prmOut.exponent;
  }
  // "-0" and "0.00" thus both equal the plain zero.
  if (prmOut.digits.empty()) prmOut = Decimal();  // zero: no sign, no exponent
  return true;
}

}  // namespace

// kNoNumber leaves prmValue untouched; otherwise prmValue is set even when the result is kRounded.
OleDBNumberText OleDBNumberOfText(std::string_view prmText, double& prmValue) {
  const std::string_view t = Trim(prmText);
  Decimal given;
  if (!ReadDecimal(t, given)) return OleDBNumberText::kNoNumber;
  std::string_view number = t;
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);  // from_chars takes '-' only
  double value = 0;
  const auto r = std::from_chars(number.data(), number.data() + number.size(), value);
  if (r.ptr != number.data() + number.size()) return OleDBNumberText::kNoNumber;
  prmValue = value;
  // An out-of-range text such as 1e999 is reported as rounded, with whatever value from_chars
  // left.
  if (r.ec != std::errc() || !std::isfinite(value)) return OleDBNumberText::kRounded;
  char shortest[64];
  // The shortest scientific form holds exactly the digits the double keeps, so comparing it with
  // the given digits tells whether any were lost.
  const auto w = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
  Decimal held;
  if (w.ec != std::errc() || !ReadDecimal(std::string_view(shortest, w.ptr - shortest), held))
    return OleDBNumberText::kRounded;
  // "0.1" gives 1e-01, the same digits, so kExact; "0.10000000000000001" reads as the same double,
  // whose shortest form drops the trailing 1, so kRounded.
  return held == given ? OleDBNumberText::kExact : OleDBNumberText::kRounded;
}

// True only for a whole text that fits long long: "+5" and "-5" pass, "+-5", "5.0", "" and a value
// beyond the range fail.
bool OleDBIsInteger64Text(std::string_view prmText) {
  std::string_view t = Trim(prmText);
  // from_chars takes no leading '+', so it is removed here, and a '-' after it is then refused by
  // the digit check.
  const bool plus = !t.empty() && t.front() == '+';
  if (plus) t.remove_prefix(1);
  const std::size_t first = !plus && !t.empty() && t.front() == '-' ? 1 : 0;
  if (t.size() <= first || !IsDigit(t[first])) return false;
  long long value = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// Each single quote is doubled, so O'Brien becomes 'O''Brien'.
std::string OleDBQuote(std::string_view prmText) {
  std::string out;
  out.reserve(prmText.size() + 2);
  out += '\'';
  for (char c : prmText) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

bool OleDBIsSqlite(std::string_view prmDbmsName) { return prmDbmsName == "SQLite"; }
bool OleDBIsPostgres(std::string_view prmDbmsName) { return prmDbmsName.find("PostgreSQL") != std::string_view::npos; }

// Oracle names go in double quotes, others in brackets; the closing character is doubled inside,
// so a]b becomes [a]]b].
std::string OleDBQuoteName(OleDBProviderKind prmProvider, std::string_view prmName) {
  const char open = prmProvider == OleDBOracle ? '"' : '[';
  const char close = prmProvider == OleDBOracle ? '"' : ']';
  std::string out;
  out.reserve(prmName.size() + 2);
  out += open;
  for (char c : prmName) {
    if (c == close) out += close;
    out += c;
  }
  out += close;
  return out;
}

std::string OleDBQualifiedName(OleDBProviderKind prmProvider, std::string_view prmSchema, std::string_view prmName) {
  // An empty schema leaves the name unqualified.
  if (prmSchema.empty()) return OleDBQuoteName(prmProvider, prmName);
  return OleDBQuoteName(prmProvider, prmSchema) + '.' + OleDBQuoteName(prmProvider, prmName);
}

std::string OleDBDateLiteral(OleDBProviderKind prmProvider, const MVDateTime& prmDate) {
  std::string t = prmDate.AsString("%Y/%m/%d %H:%M:%S");
  // The year always has four digits (0100 for 100): both dialects read the
  // literal by its fixed form.
  const std::size_t slash = t.find('/');
  // Year 100 formats as "100/...", the slash at 3, so one '0' is put in front.
  if (slash != std::string::npos && slash < 4) t.insert(0, 4 - slash, '0');
  switch (prmProvider) {
    case OleDBOracle:
      return "to_date('" + t + "','YYYY/MM/DD HH24:MI:SS')";
    case OleDBSqlServer:
      return "CONVERT(datetime, '" + t + "', 120)";
    default:
      // Any other provider gets an empty text.
      return std::string();
  }
}

namespace {
// A byte that continues a UTF-8 character.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

// Every byte that starts a character counts once; a continuation byte after a start counts with
// it.
std::size_t OleDBCharCount(std::string_view prmText) {
  std::size_t n = 0;
  for (unsigned char c : prmText)
    if (!IsContinuation(c)) ++n;
  // Stray continuation bytes at the very start count as characters too.
  std::size_t i = 0;
  while (i < prmText.size() && IsContinuation(static_cast<unsigned char>(prmText[i]))) {
    ++n;
    ++i;
  }
  return n;
}

// The longest prefix of at most prmChars characters, counted as OleDBCharCount counts them, so a
// character is never cut between its bytes.
std::string_view OleDBCharHead(std::string_view prmText, std::size_t prmChars) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < prmText.size() && chars < prmChars; ++chars) {
    const bool start = !IsContinuation(static_cast<unsigned char>(prmText[i]));
    ++i;
    // A character takes its continuation bytes along; a stray one stands alone.
    if (start)
      while (i < prmText.size() && IsContinuation(static_cast<unsigned char>(prmText[i]))) ++i;
  }
  return prmText.substr(0, i);
}

ZEP::DataType OleDBDataTypeOf(unsigned prmDBType, long prmScale) {
  switch (prmDBType) {
    case DBTYPE_EMPTY:
    case DBTYPE_NULL:
      return ZEP::Null;
    case DBTYPE_I1: case DBTYPE_I2: case DBTYPE_I4: case DBTYPE_I8:
    case DBTYPE_UI1: case DBTYPE_UI2: case DBTYPE_UI4: case DBTYPE_UI8:
    case DBTYPE_HCHAPTER:
      return ZEP::Integer;
    case DBTYPE_R4: case DBTYPE_R8: case DBTYPE_CY:
      return ZEP::Float;
    case DBTYPE_VARNUMERIC:
      // A number of no declared precision or scale (a plain NUMERIC) may be
      // an integer beyond a Float's 53 bits or a fraction: its exact text.
      return ZEP::String;
    case DBTYPE_DECIMAL:
    case DBTYPE_NUMERIC:
      // A scale of zero or less gives Integer; only a fractional scale gives Float.
      return prmScale > 0 ? ZEP::Float : ZEP::Integer;
    case DBTYPE_DATE: case DBTYPE_FILETIME: case DBTYPE_DBDATE: case DBTYPE_DBTIME:
    case DBTYPE_DBTIMESTAMP:
      return ZEP::DateTime;
    case DBTYPE_BSTR: case DBTYPE_STR: case DBTYPE_WSTR: case DBTYPE_BYTES:
      return ZEP::String;
    case DBTYPE_BOOL:
      return ZEP::Boolean;
    case DBTYPE_IDISPATCH: case DBTYPE_ERROR: case DBTYPE_VARIANT: case DBTYPE_IUNKNOWN:
    case DBTYPE_GUID: case DBTYPE_UDT: case DBTYPE_PROPVARIANT: case DBTYPE_VECTOR:
    case DBTYPE_ARRAY: case DBTYPE_BYREF: case DBTYPE_RESERVED:
      return ZEP::Other;
    default:
      return ZEP::Undefined;
  }
}

ZEP::DataType OleDBPostgresDataTypeOf(unsigned prmDBType, long prmScale) {
  // On PostgreSQL these two codes read as text; every other code maps as in OleDBDataTypeOf.
  if (prmDBType == DBTYPE_CY || prmDBType == DBTYPE_GUID) return ZEP::String;
  return OleDBDataTypeOf(prmDBType, prmScale);
}

std::string OleDBTypeName(unsigned prmDBType) {
  static const struct {
    unsigned code;
    const char* name;
  } names[] = {
      {DBTYPE_EMPTY, "EMPTY"}, {DBTYPE_NULL, "NULL"}, {DBTYPE_I2, "I2"}, {DBTYPE_I4, "I4"},
      {DBTYPE_R4, "R4"}, {DBTYPE_R8, "R8"}, {DBTYPE_CY, "CY"}, {DBTYPE_DATE, "DATE"},
      {DBTYPE_BSTR, "BSTR"}, {DBTYPE_IDISPATCH, "IDISPATCH"}, {DBTYPE_ERROR, "ERROR"},
      {DBTYPE_BOOL, "BOOL"}, {DBTYPE_VARIANT, "VARIANT"}, {DBTYPE_IUNKNOWN, "IUNKNOWN"},
      {DBTYPE_DECIMAL, "DECIMAL"}, {DBTYPE_I1, "I1"}, {DBTYPE_UI1, "UI1"}, {DBTYPE_UI2, "UI2"},
      {DBTYPE_UI4, "UI4"}, {DBTYPE_I8, "I8"}, {DBTYPE_UI8, "UI8"}, {DBTYPE_FILETIME, "FILETIME"},
      {DBTYPE_GUID, "GUID"}, {DBTYPE_BYTES, "BYTES"}, {DBTYPE_STR, "STR"}, {DBTYPE_WSTR, "WSTR"},
      {DBTYPE_NUMERIC, "NUMERIC"}, {DBTYPE_UDT, "UDT"}, {DBTYPE_DBDATE, "DBDATE"},
      {DBTYPE_DBTIME, "DBTIME"}, {DBTYPE_DBTIMESTAMP, "DBTIMESTAMP"}, {DBTYPE_HCHAPTER, "HCHAPTER"},
      {DBTYPE_PROPVARIANT, "PROPVARIANT"}, {DBTYPE_VARNUMERIC, "VARNUMERIC"},
      {DBTYPE_VECTOR, "VECTOR"}, {DBTYPE_ARRAY, "ARRAY"}, {DBTYPE_BYREF, "BYREF"},
      {DBTYPE_RESERVED, "RESERVED"}};
  for (const auto& n : names)
    if (n.code == prmDBType) return std::string("DBTYPE_") + n.name;
  // A code not in the table is named by its number.
  return "Unknown " + std::to_string(static_cast<int>(prmDBType));
}
