#include "OdbcTypes.h"

#include <charconv>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "ConnectionString.h"
#include "OleDate.h"

namespace ado::detail {

namespace {

constexpr std::uint32_t kUnlimited = 2147483647u;  // no declared length

std::optional<std::uint32_t> Length(std::optional<std::int64_t> size) {
  if (!size || *size <= 0 || *size > kUnlimited) return kUnlimited;
  return static_cast<std::uint32_t>(*size);
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// One "key=value" pair of a connection string, as byte ranges of the string.
struct Pair {
  std::string key;          // upper case, trimmed
  std::size_t valueBegin;   // the value as written, braces included
  std::size_t valueEnd;
};

// Splits a connection string into its pairs; a braced value may hold ';' and '=' and ends
// at the '}' that is not doubled.
std::vector<Pair> SplitPairs(std::string_view s) {
  std::vector<Pair> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t eq = s.find('=', i);
    const std::size_t semi = s.find(';', i);
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      i = semi == std::string_view::npos ? s.size() : semi + 1;  // a part without '=' names nothing
      continue;
    }
    Pair p;
    for (char c : Trim(s.substr(i, eq - i))) p.key += Upper(c);
    std::size_t v = eq + 1;
    while (v < s.size() && s[v] == ' ') ++v;
    std::size_t end = v;
    if (v < s.size() && s[v] == '{') {
      end = v + 1;
      while (end < s.size()) {
        if (s[end] == '}') {
          if (end + 1 < s.size() && s[end + 1] == '}') {
            end += 2;
            continue;
          }
          ++end;
          break;
        }
        ++end;
      }
    }
    end = std::min(s.find(';', end), s.size());
    p.valueBegin = eq + 1;
    p.valueEnd = end;
    out.push_back(std::move(p));
    i = end + 1;
  }
  return out;
}

std::string Braced(const std::string& value) {
  if (value.empty()) return value;
  const bool needs = value.find_first_of(";{}") != std::string::npos || value.front() == ' ' || value.back() == ' ';
  if (!needs) return value;
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

}  // namespace

DeclaredType MapOdbcType(int sqlType, std::optional<std::int64_t> columnSize,
                         std::optional<std::int64_t> decimalDigits) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR: return {kDbStr, Length(columnSize), {}, {}};
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return {kDbWStr, Length(columnSize), {}, {}};
    case SQL_BIT: return {kDbBool, {}, {}, {}};
    case SQL_TINYINT: return {kDbUI1, {}, 3, {}};
    case SQL_SMALLINT: return {kDbI2, {}, 5, {}};
    case SQL_INTEGER: return {kDbI4, {}, 10, {}};
    case SQL_BIGINT: return {kDbI8, {}, 19, {}};
    case SQL_REAL: return {kDbR4, {}, 7, {}};
    case SQL_FLOAT:
    case SQL_DOUBLE: return {kDbR8, {}, 15, {}};
    case SQL_DECIMAL:
    case SQL_NUMERIC: {
      if (!decimalDigits) return {kDbVarNumeric, {}, {}, {}};
      const std::int64_t p = std::clamp<std::int64_t>(columnSize.value_or(0), 0, 65535);
      const std::int64_t s = std::clamp<std::int64_t>(*decimalDigits, 0, 32767);
      return ExactNumeric({kDbNumeric, {}, static_cast<std::uint16_t>(p), static_cast<std::int16_t>(s)});
    }
    case SQL_TYPE_DATE:
    case SQL_DATETIME: return {kDbDbDate, {}, {}, {}};
    case SQL_TYPE_TIME:
    case SQL_TIME: return {kDbDbTime, {}, {}, {}};
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: return {kDbDbTimestamp, {}, {}, {}};
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return {kDbBytes, Length(columnSize), {}, {}};
    case SQL_GUID: return {kDbGuid, {}, {}, {}};
    default: return {kDbWStr, Length(columnSize), {}, {}};
  }
}

DeclaredType PostgresDomainType(std::string_view base, std::int64_t typmod, int depth, DeclaredType driver) {
  if (base == "money") return {kDbCy, {}, 19, {}};
  if (depth <= 1) return driver;
  if (base == "numeric") {
    // numeric(p,s) keeps ((p << 16) | s) + 4; a plain numeric -1.
    if (typmod < 4) return MapOdbcType(SQL_NUMERIC, std::nullopt, std::nullopt);
    return MapOdbcType(SQL_NUMERIC, ((typmod - 4) >> 16) & 0xffff, (typmod - 4) & 0xffff);
  }
  static const std::map<std::string_view, int> kTypes = {
      {"int2", SQL_SMALLINT}, {"int4", SQL_INTEGER},          {"int8", SQL_BIGINT},
      {"float4", SQL_REAL},   {"float8", SQL_DOUBLE},         {"uuid", SQL_GUID},
      {"date", SQL_TYPE_DATE}, {"time", SQL_TYPE_TIME},       {"timestamp", SQL_TYPE_TIMESTAMP},
      {"timestamptz", SQL_TYPE_TIMESTAMP}};
  const auto known = kTypes.find(base);
  return known == kTypes.end() ? driver : MapOdbcType(known->second, std::nullopt, std::nullopt);
}

DeclaredType ExactNumeric(DeclaredType type) {
  if (type.dbType != kDbNumeric && type.dbType != kDbDecimal) return type;
  const int precision = type.precision.value_or(0);
  const int scale = type.scale.value_or(0);
  if ((scale > 0 && precision > 15) || precision > 18) type.dbType = kDbVarNumeric;
  return type;
}

namespace {

// A decimal text in a form two texts of the same value share: no sign for zero, no plus,
// no leading zeros before the point, no trailing zeros after it, no bare point.
std::string CanonicalDecimal(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  std::string_view whole = t, fraction;
  if (const std::size_t point = t.find('.'); point != std::string_view::npos) {
    whole = t.substr(0, point);
    fraction = t.substr(point + 1);
  }
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  std::string out(whole.empty() ? "0" : whole);
  if (!fraction.empty()) out += "." + std::string(fraction);
  if (negative && out != "0") out.insert(0, "-");
  return out;
}

}  // namespace

void ParseDecimalText(std::string_view t, Value& v) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  const char* const end = t.data() + t.size();
  std::int64_t i = 0;
  auto r = std::from_chars(t.data(), end, i);
  if (r.ec == std::errc() && r.ptr == end) {
    v.kind = Value::kInt;
    v.i = i;
    return;
  }
  double d = 0;
  const char* b = t.data();
  if (!t.empty() && *b == '+') ++b;
  auto rd = std::from_chars(b, end, d);
  if (rd.ec == std::errc() && rd.ptr == end) {
    // Exact when the shortest text of the double is the same number; a text with an
    // exponent is taken as the double it names.
    char shortest[400];
    const auto w = std::to_chars(shortest, shortest + sizeof shortest, d, std::chars_format::fixed);
    if (t.find_first_of("eE") != std::string_view::npos ||
        (w.ec == std::errc() && CanonicalDecimal(std::string_view(shortest, w.ptr - shortest)) == CanonicalDecimal(t))) {
      v.kind = Value::kReal;
      v.d = d;
      return;
    }
  }
  v.kind = Value::kText;  // not a double's value, or no number at all: what the server sent
  v.text.assign(t.data(), t.size());
}

namespace {

// The length of `t` without a UTC offset ("+01", "-05:30", "+05:30:15") or a 'Z' after its
// time (the time's first ':' at `timeColon`); the whole length when none follows.
std::size_t WithoutZone(std::string_view t, std::size_t timeColon) {
  if (t.back() == 'Z') return t.size() - 1;
  const std::size_t sign = t.find_first_of("+-", timeColon);
  if (sign == std::string_view::npos) return t.size();
  // Two digits, then up to two more ":NN" groups.
  const std::string_view zone = t.substr(sign + 1);
  const auto digits = [&](std::size_t at) {
    return at + 2 <= zone.size() && zone[at] >= '0' && zone[at] <= '9' && zone[at + 1] >= '0' && zone[at + 1] <= '9';
  };
  if (zone.size() != 2 && zone.size() != 5 && zone.size() != 8) return t.size();
  for (std::size_t at = 0; at < zone.size(); at += 3)
    if (!digits(at) || (at + 2 < zone.size() && zone[at + 2] != ':')) return t.size();
  return sign;
}

}  // namespace

void ParseDateText(std::string_view t, Value& v) {
  std::string_view date = t;
  // A zone only after a time: "HH:" at the start, or after "YYYY-MM-DD" and its separator.
  const std::size_t timeColon = t.size() > 2 && t[2] == ':' ? 2 : t.size() > 13 && t[13] == ':' ? 13 : 0;
  if (timeColon != 0) date = t.substr(0, WithoutZone(t, timeColon));
  if (const std::optional<double> d = OleDateFromText(date)) {
    v.kind = Value::kDate;
    v.d = *d;
    return;
  }
  v.kind = Value::kText;  // no date a date structure holds: what the server sent
  if (t.data() != v.text.data() || t.size() != v.text.size()) v.text.assign(t.data(), t.size());
}

std::int32_t HresultOfSqlState(std::string_view sqlState) {
  const std::string_view cls = sqlState.substr(0, 2);
  if (cls == "42") return kHrErrorsInCommand;
  if (cls == "23") return kHrIntegrity;
  if (cls == "28") return kHrAuthFailed;
  return kHrFail;
}

bool IsPlainDsn(std::string_view target) { return target.find('=') == std::string_view::npos; }

std::string BuildOdbcConnectionString(std::string_view target, const std::string& user, const std::string& password,
                                      const std::string& database) {
  std::string out = IsPlainDsn(target) ? "DSN=" + Braced(Trim(target)) : Trim(target);
  std::vector<std::string> named;
  for (const Pair& p : SplitPairs(out)) named.push_back(p.key);
  auto add = [&](const char* key, const std::string& value, const char* alias) {
    if (value.empty()) return;
    if (std::find(named.begin(), named.end(), key) != named.end()) return;
    if (alias && std::find(named.begin(), named.end(), alias) != named.end()) return;
    if (!out.empty() && out.back() != ';') out += ';';
    out += key;
    out += '=';
    out += Braced(value);
  };
  add("UID", user, "USER");
  add("PWD", password, "PASSWORD");
  add("DATABASE", database, nullptr);
  return out;
}

std::string MaskOdbcSecrets(std::string_view s) { return MaskPasswordValues(s); }

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0xFFFD;
    std::size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else {
      const std::size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      if (len && i + len <= s.size()) {
        std::uint32_t v = c & (0xFF >> (len + 1));
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
          const unsigned char cc = static_cast<unsigned char>(s[i + k]);
          if ((cc & 0xC0) != 0x80) {
            ok = false;
            break;
          }
          v = (v << 6) | (cc & 0x3F);
        }
        const bool overlong = (len == 3 && v < 0x800) || (len == 4 && v < 0x10000);
        if (ok && !overlong && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
          cp = v;
          n = len;
        }
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  AppendUtf16AsUtf8(s, out);
  return out;
}

void AppendUtf16AsUtf8(std::u16string_view s, std::string& out) {
  out.reserve(out.size() + s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
}

std::vector<ForeignKeyRow> GroupForeignKeys(const std::vector<ForeignKeyRow>& rows) {
  std::vector<std::vector<ForeignKeyRow>> keys;
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> open;  // the key a row may continue
  for (const ForeignKeyRow& r : rows) {
    const auto id = std::make_tuple(r.fkTable, r.pkTable, r.name);
    auto it = open.find(id);
    bool fresh = it == open.end() || r.ordinal <= 1;
    if (!fresh)
      for (const ForeignKeyRow& k : keys[it->second])
        if (k.ordinal == r.ordinal) fresh = true;  // the same position twice: another key
    if (fresh) {
      keys.emplace_back();
      open[id] = keys.size() - 1;
      it = open.find(id);
    }
    keys[it->second].push_back(r);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return std::tie(a.front().fkTable, a.front().name) < std::tie(b.front().fkTable, b.front().name);
  });
  std::vector<ForeignKeyRow> out;
  out.reserve(rows.size());
  for (auto& k : keys) {
    std::stable_sort(k.begin(), k.end(), [](const ForeignKeyRow& a, const ForeignKeyRow& b) { return a.ordinal < b.ordinal; });
    for (ForeignKeyRow& r : k) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace ado::detail
