// Tests of the mapping from SQLite declared types to OLE DB column types.
#include "SqliteTypes.h"

#include <gtest/gtest.h>

#include "Backend.h"

namespace ado::detail {
namespace {

struct DeclaredCase {
  const char* declared;
  std::uint16_t type;
  std::optional<std::uint32_t> length;
  std::optional<std::uint16_t> precision;
  std::optional<std::int16_t> scale;
};

TEST(AdoSqliteTypes, DeclaredTypeMapsExactNamesThenAffinity) {
  constexpr std::uint32_t kMax = 2147483647u;
  const DeclaredCase cases[] = {
      {"BIT", kDbBool, {}, {}, {}},          {"boolean", kDbBool, {}, {}, {}},
      {"DATE", kDbDbDate, {}, {}, {}},       {"time", kDbDbTime, {}, {}, {}},
      {"DATETIME", kDbDbTimestamp, {}, {}, {}}, {"TIMESTAMP", kDbDbTimestamp, {}, {}, {}},
      {"MONEY", kDbCy, {}, 19, {}},          {"UNIQUEIDENTIFIER", kDbGuid, {}, {}, {}},
      {"NUMBER(10,2)", kDbNumeric, {}, 10, 2}, {"decimal ( 18 , 0 )", kDbNumeric, {}, 18, 0},
      {"NUMERIC(7)", kDbNumeric, {}, 7, 0},  {"NUMBER", kDbVarNumeric, {}, {}, {}},
      {"DECIMAL", kDbVarNumeric, {}, {}, {}},
      {"TINYINT", kDbUI1, {}, 3, {}},        {"SMALLINT", kDbI2, {}, 5, {}},
      {"BIGINT", kDbI8, {}, 19, {}},         {"INTEGER", kDbI4, {}, 10, {}},
      {"UNSIGNED BIG INT", kDbI4, {}, 10, {}},
      {"NVARCHAR(40)", kDbWStr, 40, {}, {}}, {"NCHAR(2)", kDbWStr, 2, {}, {}},
      {"TEXT", kDbWStr, kMax, {}, {}},       {"CLOB", kDbWStr, kMax, {}, {}},
      {"VARCHAR(10)", kDbStr, 10, {}, {}},   {"VARCHAR2(4000)", kDbStr, 4000, {}, {}},
      {"CHAR", kDbStr, kMax, {}, {}},        {"BLOB", kDbBytes, kMax, {}, {}},
      {"REAL", kDbR8, {}, 15, {}},           {"FLOAT", kDbR8, {}, 15, {}},
      {"DOUBLE PRECISION", kDbR8, {}, 15, {}}, {"", kDbWStr, kMax, {}, {}},
      {"VARCHAR(99999999999)", kDbStr, kMax, {}, {}}, {"STRANGE", kDbNumeric, {}, {}, {}},
  };
  for (const DeclaredCase& c : cases) {
    const DeclaredType t = MapDeclaredType(c.declared);
    EXPECT_EQ(t.dbType, c.type) << c.declared;
    EXPECT_EQ(t.maxLength, c.length) << c.declared;
    EXPECT_EQ(t.precision, c.precision) << c.declared;
    EXPECT_EQ(t.scale, c.scale) << c.declared;
  }
}

}  // namespace
}  // namespace ado::detail
