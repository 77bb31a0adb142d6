// Tests of the SQL texts and type codes of the OleDB adapter.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <string>

#include "OleDBSql.h"

namespace {

// Provider names match whatever their case; a name the adapter does not know, and the empty text,
// both give OleDBNoProvider rather than failing.
TEST(OleDBSqlTest, ProviderTextsIgnoreCase) {
  EXPECT_EQ(OleDBProviderFromText("ORACLE"), OleDBOracle);
  EXPECT_EQ(OleDBProviderFromText("sqlserver"), OleDBSqlServer);
  EXPECT_EQ(OleDBProviderFromText("DB2"), OleDBNoProvider);
  EXPECT_EQ(OleDBProviderFromText(""), OleDBNoProvider);
}

// An empty Oracle data source leaves the Data Source part out entirely, so the text ends at the
// provider; the SQL Server text always carries both the server and the database.
TEST(OleDBSqlTest, ConnectionStrings) {
  EXPECT_EQ(OleDBOracleConnectString(""), "Provider=MSDAORA");
  EXPECT_EQ(OleDBOracleConnectString("ORAPROD"), "Provider=MSDAORA; Data Source=ORAPROD");
  EXPECT_EQ(OleDBSqlServerConnectString("host", "sales"), "Provider=SQLOLEDB;Server=host;Database=sales");
}

// Each single quote inside the value is doubled and the whole is wrapped in single quotes, so the
// injected text in the third case stays one literal; bytes outside ASCII pass through unchanged.
TEST(OleDBSqlTest, QuotesAreDoubledSoNoValueEndsTheLiteral) {
  EXPECT_EQ(OleDBQuote(""), "''");
  EXPECT_EQ(OleDBQuote("O'Hara"), "'O''Hara'");
  EXPECT_EQ(OleDBQuote("'); drop table T; --"), "'''); drop table T; --'");
  EXPECT_EQ(OleDBQuote("Zürich"), "'Zürich'");
}

// Names are quoted whole, every quote character of the dialect inside
// doubled, so that no schema or table name ends its quotes early; a table
// in a schema is the two names joined by a point.
TEST(OleDBSqlTest, NamesAndSchemasAreQuotedInTheDialectsForm) {
  // Each case pairs a dialect and a schema and table with the exact text expected; an empty schema
  // gives the table name alone, with no point.
  const struct {
    OleDBProviderKind provider;
    const char* schema;
    const char* table;
    const char* named;
  } cases[] = {
      {OleDBOracle, "", "ITEMS", "\"ITEMS\""},
      {OleDBOracle, "public", "ITEMS", "\"public\".\"ITEMS\""},
      {OleDBOracle, "we\"ird", "it\"ems", "\"we\"\"ird\".\"it\"\"ems\""},
      {OleDBOracle, "a.b", "x]", "\"a.b\".\"x]\""},
      {OleDBSqlServer, "", "ITEMS", "[ITEMS]"},
      {OleDBSqlServer, "sales", "ITEMS", "[sales].[ITEMS]"},
      {OleDBSqlServer, "sa]les", "it]ems", "[sa]]les].[it]]ems]"},
      {OleDBSqlServer, "we\"ird", "it'ems", "[we\"ird].[it'ems]"},
  };
  // Only the dialect's own closing character is doubled: SQL Server turns sa]les into [sa]]les]
  // but keeps a double quote as is, while Oracle doubles the double quote and keeps ] and a point
  // inside a name.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " " + c.table);
    EXPECT_EQ(OleDBQualifiedName(c.provider, c.schema, c.table), c.named);
  }
}

// TZ is process-wide, so each test's zone change is undone in TearDown; otherwise later tests
// would read local times in the wrong zone.
class OleDBSqlZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    saved = tz ? tz : "";
    // Records whether TZ was set at all, so that an unset TZ is unset again rather than restored
    // as an empty value.
    hadTz = tz != nullptr;
  }
  void TearDown() override {
    if (hadTz)
      setenv("TZ", saved.c_str(), 1);
    else
      unsetenv("TZ");
    // tzset makes the C library read TZ again; without it the restored value might not apply to
    // later conversions.
    tzset();
  }
  // Sets the zone and calls tzset at once, so the next local-time conversion already uses it.
  static void Zone(const char* prmZone) {
    setenv("TZ", prmZone, 1);
    tzset();
  }
  std::string saved;
  bool hadTz = false;
};

TEST_F(OleDBSqlZoneTest, DateLiteralsOfBothDialectsInLocalTime) {
  Zone("UTC");
  const MVDateTime noon(12 * 3600);  // 1970-01-01 12:00:00 UTC
  EXPECT_EQ(OleDBDateLiteral(OleDBOracle, noon), "to_date('1970/01/01 12:00:00','YYYY/MM/DD HH24:MI:SS')");
  EXPECT_EQ(OleDBDateLiteral(OleDBSqlServer, noon), "CONVERT(datetime, '1970/01/01 12:00:00', 120)");
  // A date with no known dialect has no literal, so the text is empty.
  EXPECT_EQ(OleDBDateLiteral(OleDBNoProvider, noon), "");
  Zone("America/New_York");
  // The same instant in New York, five hours behind UTC in January, prints 12 - 5 = 07:00: the
  // literal is written in local time.
  EXPECT_EQ(OleDBDateLiteral(OleDBSqlServer, noon), "CONVERT(datetime, '1970/01/01 07:00:00', 120)");
  // Years below 1000 keep four digits.
  Zone("UTC");
  const MVDateTime year100(-59011459200);  // 0100-01-01 00:00:00 UTC
  EXPECT_EQ(OleDBDateLiteral(OleDBSqlServer, year100), "CONVERT(datetime, '0100/01/01 00:00:00', 120)");
  EXPECT_EQ(OleDBDateLiteral(OleDBOracle, MVDateTime(-30610224000)),  // 1000-01-01
            "to_date('1000/01/01 00:00:00','YYYY/MM/DD HH24:MI:SS')");
  EXPECT_EQ(OleDBDateLiteral(OleDBOracle, MVDateTime(-30641760000)),  // 0999-01-01
            "to_date('0999/01/01 00:00:00','YYYY/MM/DD HH24:MI:SS')");
}

// Counts and heads work in UTF-8 code points, not bytes, so a head never splits a multi-byte
// character; a count past the end gives the whole text and zero gives the empty one.
TEST(OleDBSqlTest, CharactersAreCodePoints) {
  EXPECT_EQ(OleDBCharCount(""), 0u);
  EXPECT_EQ(OleDBCharCount("abc"), 3u);
  EXPECT_EQ(OleDBCharCount("Zürich"), 6u);          // ü is two bytes
  EXPECT_EQ(OleDBCharCount("\xE2\x82\xAC" "1"), 2u);  // euro sign, three bytes
  EXPECT_EQ(OleDBCharHead("Zürich", 2), "Zü");
  EXPECT_EQ(OleDBCharHead("Zürich", 1), "Z");
  EXPECT_EQ(OleDBCharHead("\xE2\x82\xAC\xE2\x82\xAC", 1), "\xE2\x82\xAC");
  EXPECT_EQ(OleDBCharHead("abc", 10), "abc");
  EXPECT_EQ(OleDBCharHead("abc", 0), "");
}

// Whether a double keeps a decimal number text as written: the numbers a
// Float attribute, or a SQLite column of numeric affinity, holds exactly.
TEST(OleDBSqlTest, NumberTextsThatADoubleHoldsExactly) {
  // kExact means the double holds the decimal value exactly; blanks, a sign, a leading point and
  // an exponent are accepted. 9007199254740992 is 2^53 and fits, while one more does not, and
  // 1e999 overflows, so both count as kRounded.
  const struct {
    const char* text;
    OleDBNumberText kind;
  } cases[] = {
      {"0.1", OleDBNumberText::kExact},
      {" 1.50 ", OleDBNumberText::kExact},
      {"1e3", OleDBNumberText::kExact},
      {"+.5", OleDBNumberText::kExact},
      {"-0.000", OleDBNumberText::kExact},
      {"123456.7890123", OleDBNumberText::kExact},
      {"9007199254740992", OleDBNumberText::kExact},
      {"12345678901234.5678", OleDBNumberText::kRounded},
      {"99999999999999.9998", OleDBNumberText::kRounded},
      {"9007199254740993", OleDBNumberText::kRounded},
      {"0.1000000000000000055511151231257827", OleDBNumberText::kRounded},
      {"1e999", OleDBNumberText::kRounded},
      {"abc", OleDBNumberText::kNoNumber},
      {"0x10", OleDBNumberText::kNoNumber},
      {"1,5", OleDBNumberText::kNoNumber},
      {"", OleDBNumberText::kNoNumber},
      {".", OleDBNumberText::kNoNumber},
      {"1e", OleDBNumberText::kNoNumber},
  };
  for (const auto& c : cases) {
    double value = 0;
    EXPECT_EQ(OleDBNumberOfText(c.text, value), c.kind) << c.text;
  }
  // A 64-bit integer text may carry surrounding blanks and reach the lowest value exactly; one
  // past the highest value, a decimal point or two signs are rejected.
  EXPECT_TRUE(OleDBIsInteger64Text(" -9223372036854775808 "));
  EXPECT_FALSE(OleDBIsInteger64Text("9223372036854775808"));
  EXPECT_FALSE(OleDBIsInteger64Text("12.0"));
  EXPECT_FALSE(OleDBIsInteger64Text("+-1"));
}

// DECIMAL and NUMERIC become Integer at scale 0 and Float at any other scale; codes with no
// carrying type give Other, and a code the mapping does not know gives Undefined.
TEST(OleDBSqlTest, TypeCodesMapToAttributeTypes) {
  const struct {
    unsigned code;
    long scale;
    ZEP::DataType type;
  } cases[] = {{DBTYPE_NULL, 0, ZEP::Null},          {DBTYPE_I4, 0, ZEP::Integer},
               {DBTYPE_I8, 0, ZEP::Integer},         {DBTYPE_UI4, 0, ZEP::Integer},
               {DBTYPE_R8, 0, ZEP::Float},           {DBTYPE_CY, 0, ZEP::Float},
               {DBTYPE_DECIMAL, 0, ZEP::Integer},    {DBTYPE_DECIMAL, 2, ZEP::Float},
               {DBTYPE_NUMERIC, 0, ZEP::Integer},    {DBTYPE_NUMERIC, 3, ZEP::Float},
               {DBTYPE_VARNUMERIC, 0, ZEP::String},
               {DBTYPE_DBTIMESTAMP, 0, ZEP::DateTime}, {DBTYPE_DATE, 0, ZEP::DateTime},
               {DBTYPE_WSTR, 0, ZEP::String},        {DBTYPE_BYTES, 0, ZEP::String},
               {DBTYPE_BOOL, 0, ZEP::Boolean},       {DBTYPE_GUID, 0, ZEP::Other},
               {DBTYPE_VARIANT, 0, ZEP::Other},      {999, 0, ZEP::Undefined}};
  for (const auto& c : cases) EXPECT_EQ(OleDBDataTypeOf(c.code, c.scale), c.type) << c.code;
  // Known codes print as their constant's name; any other code prints as "Unknown " followed by
  // its number.
  EXPECT_EQ(OleDBTypeName(DBTYPE_WSTR), "DBTYPE_WSTR");
  EXPECT_EQ(OleDBTypeName(DBTYPE_DBTIMESTAMP), "DBTYPE_DBTIMESTAMP");
  EXPECT_EQ(OleDBTypeName(DBTYPE_RESERVED), "DBTYPE_RESERVED");
  EXPECT_EQ(OleDBTypeName(999), "Unknown 999");
}

}  // namespace
