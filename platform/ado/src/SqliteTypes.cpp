#include "SqliteTypes.h"

#include <string>

#include "Backend.h"

namespace ado::detail {

namespace {

constexpr std::uint32_t kUnlimited = 2147483647u;  // 2^31-1: no declared length

bool Has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

DeclaredType MapDeclaredType(std::string_view declared) {
  // Upper-case base name with single blanks, and up to two numbers in parentheses.
  std::string base;
  std::optional<std::uint32_t> args[2];
  std::size_t i = 0;
  for (; i < declared.size() && declared[i] != '('; ++i) {
    char c = declared[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!base.empty() && base.back() != ' ') base += ' ';
      continue;
    }
    base += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (!base.empty() && base.back() == ' ') base.pop_back();
  if (i < declared.size()) {
    int n = 0;
    for (++i; i < declared.size() && declared[i] != ')' && n < 2; ++i) {
      char c = declared[i];
      if (c >= '0' && c <= '9') {
        std::uint64_t v = std::uint64_t{args[n].value_or(0)} * 10u + static_cast<unsigned>(c - '0');
        args[n] = static_cast<std::uint32_t>(v > kUnlimited ? kUnlimited : v);
      } else if (c == ',') {
        ++n;
      }
    }
  }

  if (base == "BOOL" || base == "BOOLEAN" || base == "BIT") return {kDbBool, {}, {}, {}};
  if (base == "DATE") return {kDbDbDate, {}, {}, {}};
  if (base == "TIME") return {kDbDbTime, {}, {}, {}};
  if (base == "DATETIME" || base == "TIMESTAMP") return {kDbDbTimestamp, {}, {}, {}};
  if (base == "MONEY") return {kDbCy, {}, 19, {}};
  if (base == "GUID" || base == "UNIQUEIDENTIFIER") return {kDbGuid, {}, {}, {}};
  if (base == "DECIMAL" || base == "NUMERIC" || base == "NUMBER") {
    if (!args[0]) return {kDbVarNumeric, {}, {}, {}};
    // A precision alone means scale 0, as in SQL (DECIMAL(10) holds integers).
    auto p = static_cast<std::uint16_t>(*args[0] > 65535u ? 65535u : *args[0]);
    auto s = static_cast<std::int16_t>(args[1].value_or(0) > 32767u ? 32767u : args[1].value_or(0));
    return {kDbNumeric, {}, p, s};
  }
  if (Has(base, "INT")) {
    if (base == "TINYINT") return {kDbUI1, {}, 3, {}};
    if (base == "SMALLINT") return {kDbI2, {}, 5, {}};
    if (base == "BIGINT") return {kDbI8, {}, 19, {}};
    return {kDbI4, {}, 10, {}};
  }
  if (Has(base, "CHAR") || Has(base, "CLOB") || Has(base, "TEXT")) {
    const bool wide = base[0] == 'N' || Has(base, "TEXT") || Has(base, "CLOB") || Has(base, "NATIONAL");
    return {wide ? kDbWStr : kDbStr, args[0].value_or(kUnlimited), {}, {}};
  }
  if (Has(base, "BLOB")) return {kDbBytes, args[0].value_or(kUnlimited), {}, {}};
  if (Has(base, "REAL") || Has(base, "FLOA") || Has(base, "DOUB")) return {kDbR8, {}, 15, {}};
  if (base.empty()) return {kDbWStr, kUnlimited, {}, {}};
  return {kDbNumeric, {}, {}, {}};
}

}  // namespace ado::detail
