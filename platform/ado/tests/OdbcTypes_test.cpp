// Tests of the driver-independent parts of the ODBC backend.
#include "OdbcTypes.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include "OleDate.h"

namespace ado::detail {
namespace {

TEST(AdoOdbcTypes, SqlTypesMapToOleDbTypes) {
  struct Case {
    int sqlType;
    std::optional<std::int64_t> size, digits;
    DeclaredType expected;
  };
  const Case cases[] = {
      {SQL_VARCHAR, 40, {}, {kDbStr, 40u, {}, {}}},
      {SQL_WVARCHAR, 10, {}, {kDbWStr, 10u, {}, {}}},
      {SQL_WLONGVARCHAR, 1073741823, {}, {kDbWStr, 1073741823u, {}, {}}},
      {SQL_LONGVARCHAR, {}, {}, {kDbStr, 2147483647u, {}, {}}},  // no size: unlimited
      {SQL_LONGVARCHAR, 5000000000LL, {}, {kDbStr, 2147483647u, {}, {}}},
      {SQL_INTEGER, 10, 0, {kDbI4, {}, 10, {}}},
      {SQL_BIGINT, 19, 0, {kDbI8, {}, 19, {}}},
      {SQL_TINYINT, 3, 0, {kDbUI1, {}, 3, {}}},
      {SQL_BIT, 1, {}, {kDbBool, {}, {}, {}}},
      {SQL_DOUBLE, 15, {}, {kDbR8, {}, 15, {}}},
      {SQL_REAL, 7, {}, {kDbR4, {}, 7, {}}},
      {SQL_DECIMAL, 10, 2, {kDbNumeric, {}, 10, 2}},
      {SQL_NUMERIC, 10, 0, {kDbNumeric, {}, 10, 0}},
      // Oracle's NUMBER without precision and scale: no scale, so no fraction is lost.
      {SQL_DECIMAL, 38, {}, {kDbVarNumeric, {}, {}, {}}},
      // More digits than a double holds exactly: exact text too.
      {SQL_NUMERIC, 18, 4, {kDbVarNumeric, {}, 18, 4}},
      {SQL_DECIMAL, 15, 2, {kDbNumeric, {}, 15, 2}},
      {SQL_NUMERIC, 18, 0, {kDbNumeric, {}, 18, 0}},
      {SQL_NUMERIC, 19, 0, {kDbVarNumeric, {}, 19, 0}},
      {SQL_TYPE_TIMESTAMP, 23, 3, {kDbDbTimestamp, {}, {}, {}}},
      {SQL_TYPE_DATE, 10, {}, {kDbDbDate, {}, {}, {}}},
      {SQL_TYPE_TIME, 8, {}, {kDbDbTime, {}, {}, {}}},
      {SQL_VARBINARY, 16, {}, {kDbBytes, 16u, {}, {}}},
      {SQL_GUID, 36, {}, {kDbGuid, {}, {}, {}}},
      {-155, 34, 7, {kDbWStr, 34u, {}, {}}},  // a server's own type (datetimeoffset) is read as text
  };
  for (const Case& c : cases) {
    const DeclaredType got = MapOdbcType(c.sqlType, c.size, c.digits);
    EXPECT_EQ(got.dbType, c.expected.dbType) << c.sqlType;
    EXPECT_EQ(got.maxLength, c.expected.maxLength) << c.sqlType;
    EXPECT_EQ(got.precision, c.expected.precision) << c.sqlType;
    EXPECT_EQ(got.scale, c.expected.scale) << c.sqlType;
  }
}

// A PostgreSQL column of a domain is its base type's: a money at any depth is
// the currency; under a domain over a domain, where the driver knows only a
// text of 255 characters, a number, date or uuid is its own type, numeric(p,s)
// by the modifier the domain keeps; elsewhere the driver's answer stands.
TEST(AdoOdbcTypes, APostgresDomainIsItsBaseType) {
  const DeclaredType asFloat{kDbR8, {}, 15, {}};
  const DeclaredType asText{kDbStr, 255u, {}, {}};
  const DeclaredType asNumber{kDbNumeric, {}, 10, 2};
  struct Case {
    const char* base;
    std::int64_t typmod;
    int depth;
    DeclaredType driver;
    DeclaredType expected;
  };
  const Case cases[] = {
      {"money", -1, 1, asFloat, {kDbCy, {}, 19, {}}},
      {"money", -1, 3, asText, {kDbCy, {}, 19, {}}},
      {"numeric", (10 << 16 | 2) + 4, 1, asNumber, asNumber},  // directly over it: the driver knows it
      {"numeric", (10 << 16 | 2) + 4, 2, asText, {kDbNumeric, {}, 10, 2}},
      {"numeric", (30 << 16 | 4) + 4, 2, asText, {kDbVarNumeric, {}, 30, 4}},
      {"numeric", -1, 2, asText, {kDbVarNumeric, {}, {}, {}}},
      {"uuid", -1, 2, asText, {kDbGuid, {}, {}, {}}},
      {"int8", -1, 2, asText, {kDbI8, {}, 19, {}}},
      {"timestamptz", -1, 2, asText, {kDbDbTimestamp, {}, {}, {}}},
      {"date", -1, 2, asText, {kDbDbDate, {}, {}, {}}},
      {"json", -1, 2, asText, asText},
      {"", -1, 2, asText, asText},  // a type of the database's own (an enum)
  };
  for (const Case& c : cases) {
    const DeclaredType got = PostgresDomainType(c.base, c.typmod, c.depth, c.driver);
    const std::string label = std::string(c.base) + " under " + std::to_string(c.depth);
    EXPECT_EQ(got.dbType, c.expected.dbType) << label;
    EXPECT_EQ(got.maxLength, c.expected.maxLength) << label;
    EXPECT_EQ(got.precision, c.expected.precision) << label;
    EXPECT_EQ(got.scale, c.expected.scale) << label;
  }
}

// A decimal read as text is an integer when it fits, a double when the double
// holds it exactly, and its exact text otherwise.
TEST(AdoOdbcTypes, DecimalTextsKeepEveryDigit) {
  struct Case {
    const char* text;
    Value::Kind kind;
    std::int64_t i;
    double d;
    const char* exact;
  };
  const Case cases[] = {
      {"9007199254740993", Value::kInt, 9007199254740993LL, 0, ""},
      {" -42 ", Value::kInt, -42, 0, ""},
      {"1234.5678", Value::kReal, 0, 1234.5678, ""},
      {"0.1000", Value::kReal, 0, 0.1, ""},
      {"+2.50", Value::kReal, 0, 2.5, ""},
      {"12345678901234.5678", Value::kText, 0, 0, "12345678901234.5678"},
      {"-9007199254740993.0001", Value::kText, 0, 0, "-9007199254740993.0001"},
      {"123456789012345678901234", Value::kText, 0, 0, "123456789012345678901234"},
      {"NaN?", Value::kText, 0, 0, "NaN?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Value v;
    ParseDecimalText(c.text, v);
    EXPECT_EQ(v.kind, c.kind);
    if (c.kind == Value::kInt) {
      EXPECT_EQ(v.i, c.i);
    }
    if (c.kind == Value::kReal) {
      EXPECT_EQ(v.d, c.d);
    }
    if (c.kind == Value::kText) {
      EXPECT_EQ(v.text, c.exact);
    }
  }
}

TEST(AdoOdbcTypes, DateTextsAreDatesOrStayTheTextTheServerSent) {
  struct Case {
    const char* text;
    bool date;   // read as a date (else kept as text)
    double ole;  // the date, when read
  };
  const Case cases[] = {
      {"2024-01-05 13:04:05", true, OleDateFromFields(2024, 1, 5, 13, 4, 5)},
      {"2024-01-05", true, OleDateFromFields(2024, 1, 5, 0, 0, 0)},
      {"2024-01-05 13:04:05.25", true, OleDateFromFields(2024, 1, 5, 13, 4, 5.25)},
      {"13:04:05", true, OleDateFromFields(1899, 12, 30, 13, 4, 5)},
      {"9999-12-31 23:59:59", true, OleDateFromFields(9999, 12, 31, 23, 59, 59)},
      // A time stamp with its time zone: the wall clock as the server wrote it.
      {"2024-01-05 13:04:05+01", true, OleDateFromFields(2024, 1, 5, 13, 4, 5)},
      {"2024-01-05 13:04:05.5-05:30", true, OleDateFromFields(2024, 1, 5, 13, 4, 5.5)},
      {"2024-01-05T13:04:05Z", true, OleDateFromFields(2024, 1, 5, 13, 4, 5)},
      {"13:04:05+02", true, OleDateFromFields(1899, 12, 30, 13, 4, 5)},
      // What no date holds: the text as it came.
      {"infinity", false, 0},
      {"0000-00-00", false, 0},
      {"0000-00-00 00:00:00", false, 0},
      {"1000-00-00", false, 0},
      {"9999-01-01 00:00:00 BC", false, 0},
      {"-infinity", false, 0},
      {"Infinity", false, 0},
      {"0044-03-15 BC", false, 0},
      {"0044-03-15 10:00:00 BC", false, 0},
      {"10000-01-01 00:00:00", false, 0},
      {"2024-13-45", false, 0},
      {"2024-01-05 13:04:05+", false, 0},
      {"2024-01-05 13:04:05+1x", false, 0},
      {"2024-01-05+01", false, 0},
      {"2460000.5", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Value v;
    ParseDateText(c.text, v);
    if (c.date) {
      EXPECT_EQ(v.kind, Value::kDate);
      EXPECT_DOUBLE_EQ(v.d, c.ole);
    } else {
      EXPECT_EQ(v.kind, Value::kText);
      EXPECT_EQ(v.text, c.text);
    }
  }
}

TEST(AdoOdbcTypes, SqlStateClassesGiveTheirHresults) {
  EXPECT_EQ(HresultOfSqlState("42000"), kHrErrorsInCommand);
  EXPECT_EQ(HresultOfSqlState("42S02"), kHrErrorsInCommand);
  EXPECT_EQ(HresultOfSqlState("23000"), kHrIntegrity);
  EXPECT_EQ(HresultOfSqlState("28000"), kHrAuthFailed);
  EXPECT_EQ(HresultOfSqlState("08001"), kHrFail);
  EXPECT_EQ(HresultOfSqlState("HY000"), kHrFail);
  EXPECT_EQ(HresultOfSqlState(""), kHrFail);
}

TEST(AdoOdbcTypes, ConnectionStringsTakeTheAdaptersValuesUnlessTheyNameThemThemselves) {
  struct Case {
    const char* target;
    const char* user;
    const char* password;
    const char* database;
    const char* expected;
  };
  const Case cases[] = {
      {"prod", "scott", "tiger", "", "DSN=prod;UID=scott;PWD=tiger"},
      {"prod", "sa", "", "sales", "DSN=prod;UID=sa;DATABASE=sales"},
      {"DRIVER={ODBC Driver 18 for SQL Server};SERVER=db1", "sa", "pw", "sales",
       "DRIVER={ODBC Driver 18 for SQL Server};SERVER=db1;UID=sa;PWD=pw;DATABASE=sales"},
      {"DSN=x;uid=own;Database=mine;", "sa", "pw", "sales", "DSN=x;uid=own;Database=mine;PWD=pw"},
      {"DSN=x;User=own;Password={p;w}", "sa", "pw", "", "DSN=x;User=own;Password={p;w}"},
      // Values that would end or open a pair are braced, and a '}' inside is doubled.
      {"DSN=x", "a;b", "p}w{", "", "DSN=x;UID={a;b};PWD={p}}w{}"},
      {"DSN=x", " lead", "", "", "DSN=x;UID={ lead}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BuildOdbcConnectionString(c.target, c.user, c.password, c.database), c.expected) << c.target;
  EXPECT_TRUE(IsPlainDsn("prod"));
  EXPECT_FALSE(IsPlainDsn("DSN=prod"));
}

TEST(AdoOdbcTypes, SecretsAreMaskedInConnectionStrings) {
  EXPECT_EQ(MaskOdbcSecrets("DSN=x;PWD=tiger;UID=scott"), "DSN=x;PWD=********;UID=scott");
  EXPECT_EQ(MaskOdbcSecrets("DSN=x; password = {ti;g}}er} ;UID=s"), "DSN=x; password =********;UID=s");
  EXPECT_EQ(MaskOdbcSecrets("DSN=x;pwd=a;Pwd=b"), "DSN=x;pwd=********;Pwd=********");
  EXPECT_EQ(MaskOdbcSecrets("prod"), "prod");
  // A brace that never closes hides nothing.
  EXPECT_EQ(MaskOdbcSecrets("DRIVER={NoSuch;PWD=secret"), "DRIVER={NoSuch;PWD=********");
  EXPECT_EQ(MaskOdbcSecrets("DRIVER={x;UID=u;PASSWORD={se;cret"), "DRIVER={x;UID=u;PASSWORD=********");
  EXPECT_EQ(MaskOdbcSecrets("PWD=a}b;DSN=y"), "PWD=********;DSN=y");
  EXPECT_EQ(MaskOdbcSecrets("DSN=myPWD=x"), "DSN=myPWD=x");
}

TEST(AdoOdbcTypes, Utf16RoundTrip) {
  const std::string text = "aé日😀";
  const std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, u"aé日😀");
  EXPECT_EQ(Utf16ToUtf8(wide), text);
  EXPECT_EQ(Utf8ToUtf16("a\xff" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xe2\x82"), u"\uFFFD\uFFFD");  // cut short
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

std::string Keys(const std::vector<ForeignKeyRow>& rows) {
  std::string out;
  for (const ForeignKeyRow& r : rows)
    out += "[" + r.name + "]" + r.fkTable + "." + r.fkColumn + ">" + r.pkTable + "." + r.pkColumn +
           std::to_string(r.ordinal) + " ";
  return out;
}

TEST(AdoOdbcTypes, ForeignKeyRowsAreGroupedIntoKeys) {
  // The catalog order interleaves two keys onto one table by KEY_SEQ; their names part them.
  std::vector<ForeignKeyRow> named = {
      {"FK_B", "line", "r2", "orders", "region", 1}, {"FK_A", "line", "r1", "orders", "region", 1},
      {"FK_B", "line", "c2", "orders", "code", 2},   {"FK_A", "line", "c1", "orders", "code", 2},
      {"FK_C", "line", "cust", "customer", "id", 1},
  };
  EXPECT_EQ(Keys(GroupForeignKeys(named)),
            "[FK_A]line.r1>orders.region1 [FK_A]line.c1>orders.code2 [FK_B]line.r2>orders.region1 "
            "[FK_B]line.c2>orders.code2 [FK_C]line.cust>customer.id1 ");
  // Without names a key ends where KEY_SEQ starts again at 1; the driver's key order stays.
  std::vector<ForeignKeyRow> unnamed = {
      {"", "line", "region", "orders", "region", 1}, {"", "line", "code", "orders", "code", 2},
      {"", "line", "cust", "customer", "id", 1},     {"", "line", "r", "orders", "region", 1},
  };
  EXPECT_EQ(Keys(GroupForeignKeys(unnamed)),
            "[]line.region>orders.region1 []line.code>orders.code2 []line.cust>customer.id1 []line.r>orders.region1 ");
  EXPECT_TRUE(GroupForeignKeys({}).empty());
}

}  // namespace
}  // namespace ado::detail
