// SqliteTypes: what a SQLite column's declared type means as an OLE DB column type.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ado::detail {

struct DeclaredType {
  std::uint16_t dbType;                     // DBTYPE code
  std::optional<std::uint32_t> maxLength;   // character and byte columns
  std::optional<std::uint16_t> precision;   // numeric columns
  std::optional<std::int16_t> scale;        // NUMERIC with a scale
};

// Exact type names first (the servers' names: BIT, DATETIME, MONEY, UNIQUEIDENTIFIER,
// NUMBER(p,s)...), then SQLite's affinity rules on the name.
DeclaredType MapDeclaredType(std::string_view declared);

}  // namespace ado::detail
