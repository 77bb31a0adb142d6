// Tests of the ODBC backend through unixODBC and the SQLite ODBC driver.
#include "OdbcBackend.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>

#include "OdbcTypes.h"
#include "OleDate.h"
#include "ado/odbc_testing.h"
#include "ado/postgres_testing.h"
#include "testsupport/TempDir.h"

namespace ado::detail {
namespace {

using ado::testing::OdbcConnectionString;
using ado::testing::OdbcEnvironment;
using testsupport::TempDir;

void MakeDatabase(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

std::vector<Row> ReadAll(Cursor& c, std::size_t batch = 3) {
  std::vector<Row> rows;
  std::size_t used = 0;
  while (c.Fetch(rows, used, batch)) {
  }
  rows.resize(used);
  return rows;
}

std::vector<Row> Query(Backend& b, const std::string& sql) {
  auto c = b.Execute(sql, {}, nullptr);
  return c ? ReadAll(*c) : std::vector<Row>{};
}

std::vector<Diagnostic> FailureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const BackendError& e) {
    return e.Diagnostics();
  }
  ADD_FAILURE() << "no failure";
  return {Diagnostic{}};
}

class AdoOdbcBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(OdbcEnvironment::Get().driver().empty())
        << "the SQLite ODBC driver (Debian package libsqliteodbc) is not installed: run scripts/setup.sh";
    MakeDatabase(path_, "CREATE TABLE t (k INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)");
  }
  std::unique_ptr<Backend> Open(OdbcOptions options = {}) {
    auto b = NewOdbcBackend(options);
    b->Open(OdbcConnectionString(path_), "scott", "tiger", "");
    return b;
  }
  TempDir dir_;
  std::string path_ = dir_.File("db.sqlite");
};

TEST_F(AdoOdbcBackendTest, ConnectsByDsnOrConnectionStringAndKeepsThePasswordOut) {
  // A plain data source name goes through SQLConnect.
  MakeDatabase(OdbcEnvironment::Get().DsnDatabase(), "CREATE TABLE IF NOT EXISTS dsn_marker (a INT)");
  auto byDsn = NewOdbcBackend();
  byDsn->Open(ado::testing::kOdbcDsn, "scott", "tiger", "");
  EXPECT_EQ(Query(*byDsn, "select count(*) from dsn_marker").size(), 1u);

  // A missing data source: the driver manager's message, the target, never the password,
  // even one inside a brace never closed (which the driver manager repeats as a name).
  const std::string secret = "s3cr3t-pw";
  const std::pair<std::string, std::string> cases[] = {
      {"NoSuchDsn", secret},
      {"DRIVER=NoSuchDriver;PWD=" + secret + ";X=1", secret},
      {"DRIVER={NoSuchDriver;PWD=" + secret, "other"},
  };
  for (const auto& [target, password] : cases) {
    SCOPED_TRACE(target);
    auto b = NewOdbcBackend();
    std::vector<Diagnostic> d = FailureOf([&, &target = target, &password = password] {
      b->Open(target, "scott", password, "");
    });
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].number, kHrFail);
    EXPECT_NE(d[0].description.find(target.substr(0, 9)), std::string::npos) << d[0].description;
    for (const Diagnostic& x : d) EXPECT_EQ(x.description.find(secret), std::string::npos) << x.description;
  }
}

TEST_F(AdoOdbcBackendTest, BindsTextParametersAndCountsChanges) {
  auto b = Open();
  long n = -1;
  EXPECT_EQ(b->Execute("insert into t(name) values ('a'), ('b'), ('c')", {}, &n), nullptr);
  EXPECT_EQ(n, 3);
  const std::string unicode = "Grüße, 日本, 😀";
  const std::string longText(5000, 'L');  // past the length of a plain VARCHAR parameter
  b->Execute("update t set name = ? where name = ?", {Value::Text(unicode), Value::Text("a")}, &n);
  EXPECT_EQ(n, 1);
  b->Execute("update t set name = ? where name = ?", {Value::Text(longText), Value::Text("b")}, &n);
  b->Execute("update t set name = ? where name = ?", {Value::Text(""), Value::Text("c")}, &n);
  b->Execute("delete t where name = 'nobody'", {}, &n);  // the dialect's delete without FROM
  EXPECT_EQ(n, 0);
  b->Execute("create table u (a int)", {}, &n);
  EXPECT_EQ(n, 0);
  auto rows = Query(*b, "select name from t order by k");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0].text, unicode);
  EXPECT_EQ(rows[1][0].text, longText);
  EXPECT_EQ(rows[2][0].kind, Value::kText);
  EXPECT_EQ(rows[2][0].text, "");
  b->Execute("insert into u values (?)", {Value::Null()}, &n);
  EXPECT_EQ(Query(*b, "select a from u")[0][0].kind, Value::kNull);
}

TEST_F(AdoOdbcBackendTest, ValuesFollowTheColumnTypes) {
  auto b = Open();
  b->Execute(
      "create table v (i INTEGER, big BIGINT, r REAL, s TEXT, d DATETIME, b BIT, bl BLOB, n NUMBER, "
      "dec DECIMAL(10,2), nul TEXT)",
      {}, nullptr);
  const std::string big(100000, 'x');
  b->Execute("insert into v values (-7, 5000000000, 1.5, 'héllo " + big +
                 "', '2024-01-05 13:04:05', 1, x'00ff41', 42, 12.25, NULL)",
             {}, nullptr);
  auto c = b->Execute("select v.*, count(*) as cnt from v", {}, nullptr);
  ASSERT_NE(c, nullptr);
  std::vector<std::uint16_t> types;
  for (const ColumnInfo& col : c->Columns()) types.push_back(col.dbType);
  // Declared types read as the SQLite backend reads them; count(*) keeps the driver's INTEGER.
  // The driver names a result column's type without its (precision, scale), so DECIMAL(10,2)
  // is an unqualified DECIMAL here (its schema row has the scale).
  EXPECT_EQ(types, (std::vector<std::uint16_t>{kDbI4, kDbI8, kDbR8, kDbWStr, kDbDbTimestamp, kDbBool, kDbBytes,
                                               kDbVarNumeric, kDbVarNumeric, kDbWStr, kDbI4}));
  auto rows = ReadAll(*c);
  ASSERT_EQ(rows.size(), 1u);
  const Row& r = rows[0];
  EXPECT_EQ(r[0].kind, Value::kInt);
  EXPECT_EQ(r[0].i, -7);
  EXPECT_EQ(r[1].i, 5000000000LL);
  EXPECT_EQ(r[2].kind, Value::kReal);
  EXPECT_DOUBLE_EQ(r[2].d, 1.5);
  EXPECT_EQ(r[3].text, "héllo " + big);  // many chunks, a character split between two of them
  EXPECT_EQ(r[4].kind, Value::kDate);
  EXPECT_DOUBLE_EQ(r[4].d, OleDateFromFields(2024, 1, 5, 13, 4, 5));
  EXPECT_EQ(r[5].kind, Value::kBool);
  EXPECT_EQ(r[5].i, 1);
  EXPECT_EQ(r[6].kind, Value::kBlob);
  EXPECT_EQ(r[6].text, std::string("\0\xff" "A", 3));
  EXPECT_EQ(r[7].kind, Value::kInt);  // a decimal through its text: no fraction, an integer
  EXPECT_EQ(r[7].i, 42);
  EXPECT_EQ(r[8].kind, Value::kReal);
  EXPECT_DOUBLE_EQ(r[8].d, 12.25);
  EXPECT_EQ(r[9].kind, Value::kNull);
  EXPECT_EQ(r[10].i, 1);
}

// A date column may hold what no date structure holds (PostgreSQL's infinity, any text in
// SQLite): such a value arrives as the text the server sent, never as NULL or a made-up date.
TEST_F(AdoOdbcBackendTest, DatesNoDateStructureHoldsArriveAsTheirText) {
  auto b = Open();
  b->Execute("create table d (k INTEGER PRIMARY KEY, ts DATETIME, dt DATE, tm TIME)", {}, nullptr);
  struct Case {
    const char* stored;  // the same text in each of the three columns
    bool date;           // read as a date (else as the text)
    double ole;          // the DATETIME column's date, when read
  };
  const Case cases[] = {
      {"infinity", false, 0},
      {"-infinity", false, 0},
      {"not a date", false, 0},
      {"2024-13-45 10:00:00", false, 0},
      {"2024-01-05 13:04:05.5", true, OleDateFromFields(2024, 1, 5, 13, 4, 5.5)},
      {"9999-12-31 23:59:59", true, OleDateFromFields(9999, 12, 31, 23, 59, 59)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    b->Execute("delete from d", {}, nullptr);
    b->Execute("insert into d values (1, ?, ?, ?)", {Value::Text(c.stored), Value::Text(c.stored), Value::Text(c.stored)},
               nullptr);
    auto rows = Query(*b, "select ts, dt, tm from d");
    ASSERT_EQ(rows.size(), 1u);
    for (const Value& v : rows[0]) {
      if (c.date) {
        ASSERT_EQ(v.kind, Value::kDate);
        EXPECT_DOUBLE_EQ(v.d, c.ole);
      } else {
        ASSERT_EQ(v.kind, Value::kText);
        EXPECT_EQ(v.text, c.stored);
      }
    }
  }
  // A time of day stays on day 0.
  b->Execute("update d set tm = '13:04:05'", {}, nullptr);
  const Value tm = Query(*b, "select tm from d")[0][0];
  ASSERT_EQ(tm.kind, Value::kDate);
  EXPECT_DOUBLE_EQ(tm.d, OleDateFromFields(1899, 12, 30, 13, 4, 5));
}

TEST_F(AdoOdbcBackendTest, OneActiveStatementDriversGetOpenCursorsReadIntoMemory) {
  for (bool single : {false, true}) {
    auto b = Open({single});
    b->Execute("delete from t", {}, nullptr);
    b->Execute("insert into t(name) with recursive s(x) as (select 1 union all select x + 1 from s where x < 10) "
               "select 'n' || x from s",
               {}, nullptr);
    auto c = b->Execute("select name from t order by k", {}, nullptr);
    std::vector<Row> rows;
    std::size_t used = 0;
    EXPECT_TRUE(c->Fetch(rows, used, 4));
    // Another statement on the same connection while the cursor still has rows.
    b->Execute("insert into t(name) values ('late')", {}, nullptr);
    b->Begin();
    b->Commit();
    used = 0;
    EXPECT_FALSE(c->Fetch(rows, used, 100));
    ASSERT_EQ(used, 6u) << "single=" << single;
    EXPECT_EQ(rows[0][0].text, "n5");
    EXPECT_EQ(rows[5][0].text, "n10");
  }
}

// A statement with parameters is prepared once and run again: each run sees only its own
// values, two runs of one select may be open at once, a failed run leaves the statement
// usable, and a commit or rollback between runs changes nothing.
TEST_F(AdoOdbcBackendTest, StatementsWithParametersRunAgainWithTheirOwnValues) {
  for (bool single : {false, true}) {
    auto b = Open({single});
    b->Execute("delete from t", {}, nullptr);
    const std::string insert = "insert into t(k, name) values (?, ?)";
    const std::string select = "select name from t where k >= ? order by k";
    long n = -1;
    for (int k = 1; k <= 3; ++k) b->Execute(insert, {Value::Int(k), Value::Text("n" + std::to_string(k))}, &n);
    EXPECT_EQ(n, 1);
    // The unique name is taken: the run fails, and the next one works.
    EXPECT_FALSE(FailureOf([&] { b->Execute(insert, {Value::Int(9), Value::Text("n1")}, nullptr); }).empty());
    b->Begin();
    b->Execute(insert, {Value::Int(4), Value::Text("n4")}, nullptr);
    b->Rollback();
    b->Begin();
    b->Execute(insert, {Value::Int(5), Value::Text("n5")}, &n);
    b->Commit();
    EXPECT_EQ(n, 1);
    auto first = b->Execute(select, {Value::Int(2)}, nullptr);
    std::vector<Row> rows;
    std::size_t used = 0;
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->Fetch(rows, used, 1));
    auto second = b->Execute(select, {Value::Int(5)}, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ReadAll(*second).size(), 1u) << "single=" << single;
    EXPECT_FALSE(first->Fetch(rows, used, 10));
    ASSERT_EQ(used, 3u) << "single=" << single;
    EXPECT_EQ(rows[0][0].text, "n2");
    EXPECT_EQ(rows[2][0].text, "n5");
    first.reset();
    auto again = b->Execute(select, {Value::Int(3)}, nullptr);
    ASSERT_NE(again, nullptr);
    auto last = ReadAll(*again);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[1][0].text, "n5");
  }
}

TEST_F(AdoOdbcBackendTest, TransactionsSwitchAutocommitAndRefuseNesting) {
  auto b = Open();
  auto other = Open();
  EXPECT_EQ(FailureOf([&] { b->Commit(); })[0].number, kHrNoTransaction);
  b->Begin();
  EXPECT_TRUE(b->InTransaction());
  EXPECT_EQ(FailureOf([&] { b->Begin(); })[0].number, kHrTransactionExists);
  b->Execute("insert into t(name) values ('gone')", {}, nullptr);
  b->Rollback();
  EXPECT_FALSE(b->InTransaction());
  b->Begin();
  b->Execute("insert into t(name) values ('kept')", {}, nullptr);
  b->Commit();
  // Autocommit is back on: this statement is visible to another connection at once.
  b->Execute("insert into t(name) values ('auto')", {}, nullptr);
  auto rows = Query(*other, "select name from t order by k");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].text, "kept");
  EXPECT_EQ(FailureOf([&] { b->Rollback(); })[0].number, kHrNoTransaction);
}

TEST_F(AdoOdbcBackendTest, DiagnosticsCarryTheDriverAndItsState) {
  auto b = Open();
  b->Execute("insert into t(name) values ('a')", {}, nullptr);
  std::vector<Diagnostic> d = FailureOf([&] { b->Execute("insert into t(name) values ('a')", {}, nullptr); });
  ASSERT_EQ(d.size(), 1u);
  EXPECT_NE(d[0].description.find("UNIQUE"), std::string::npos) << d[0].description;
  EXPECT_EQ(d[0].source, "sqlite3odbc.so");
  EXPECT_EQ(d[0].number, HresultOfSqlState(d[0].sqlState));
  // The dialect rewrite refuses a second statement before the driver sees it.
  d = FailureOf([&] { b->Execute("select 1; select 2", {}, nullptr); });
  EXPECT_EQ(d[0].number, kHrErrorsInCommand);
  EXPECT_EQ(d[0].source, "sqlite3odbc.so");
}

// A schema restriction names one schema of PostgreSQL, exactly: psqlODBC takes the schema
// of SQLTables and SQLColumns as a search pattern, which "zep_a" would match in "zepxa"
// too, and matches a pattern without regard to case, where PostgreSQL holds "ZEP_A" apart.
// The tables, columns, indexes and foreign keys of the schema named are read, no other's;
// the schemata rowset lists each schema by its exact name.
TEST(AdoOdbcPostgresTest, ASchemaRestrictionNamesOneSchemaExactly) {
  ado::testing::PostgresServer& pg = ado::testing::PostgresServer::Get();
  if (!pg.Available()) GTEST_SKIP() << "no PostgreSQL server: " << pg.Reason();
  const std::string db = pg.NewDatabase();
  pg.Execute(db, {"CREATE SCHEMA zep_a", "CREATE SCHEMA zepxa", "CREATE SCHEMA \"ZEP_A\"",
                  "CREATE TABLE zep_a.\"ITEMS\" (\"K\" int PRIMARY KEY, \"NAME\" text)",
                  "CREATE TABLE zep_a.\"KIDS\" (\"C\" int PRIMARY KEY, \"K\" int REFERENCES zep_a.\"ITEMS\")",
                  "CREATE TABLE zepxa.\"ITEMS\" (\"K\" int, \"EXTRA\" int, PRIMARY KEY (\"K\", \"EXTRA\"))",
                  "CREATE TABLE zepxa.\"KIDS\" (\"C\" int PRIMARY KEY, \"K\" int, \"EXTRA\" int, "
                  "FOREIGN KEY (\"K\", \"EXTRA\") REFERENCES zepxa.\"ITEMS\")",
                  "CREATE TABLE \"ZEP_A\".\"ITEMS\" (\"K\" int PRIMARY KEY, \"UPPER\" int)"});
  auto b = NewOdbcBackend({});
  b->Open(pg.ConnectionString(db), "", "", "");
  const auto schema = [](const char* prmName) { return Restrictions{std::nullopt, std::string(prmName)}; };

  std::vector<std::string> tables;
  for (const TableRow& t : b->Tables(schema("zep_a"))) tables.push_back(t.name);
  EXPECT_EQ(tables, (std::vector<std::string>{"ITEMS", "KIDS"}));
  // (psqlODBC lists the columns of the indexes too, "ITEMS_pkey", which name no table.)
  const auto tableColumns = [&](const char* prmSchema) {
    std::vector<std::string> columns;
    for (const ColumnRow& c : b->Columns(schema(prmSchema)))
      if (c.table == "ITEMS" || c.table == "KIDS") columns.push_back(c.table + "." + c.column);
    return columns;
  };
  EXPECT_EQ(tableColumns("zep_a"), (std::vector<std::string>{"ITEMS.K", "ITEMS.NAME", "KIDS.C", "KIDS.K"}));
  EXPECT_EQ(tableColumns("ZEP_A"), (std::vector<std::string>{"ITEMS.K", "ITEMS.UPPER"}));
  std::vector<std::string> indexes;
  for (const IndexRow& i : b->Indexes(schema("zep_a"))) indexes.push_back(i.table + "." + i.column);
  EXPECT_EQ(indexes, (std::vector<std::string>{"ITEMS.K", "KIDS.C"}));
  std::vector<std::string> keys;
  for (const ForeignKeyRow& f : b->ForeignKeys(Restrictions{std::nullopt, "zep_a", std::nullopt, std::nullopt,
                                                            "zep_a", std::nullopt}))
    keys.push_back(f.fkTable + "." + f.fkColumn + ">" + f.pkTable + "." + f.pkColumn);
  EXPECT_EQ(keys, (std::vector<std::string>{"KIDS.K>ITEMS.K"}));

  std::vector<std::string> schemata;
  for (const SchemaRow& s : b->Schemata({})) schemata.push_back(s.schema);
  for (const char* name : {"ZEP_A", "public", "zep_a", "zepxa"})
    EXPECT_NE(std::find(schemata.begin(), schemata.end(), name), schemata.end()) << name;
  schemata.clear();
  for (const SchemaRow& s : b->Schemata(schema("zep_a"))) schemata.push_back(s.schema);
  EXPECT_EQ(schemata, std::vector<std::string>{"zep_a"});
  EXPECT_TRUE(b->Schemata(schema("Zep_a")).empty());
}

// A column of a domain is reported as its base type, found in the schema named (bound to
// the catalog query, quote and all), never in another schema holding a table and column of
// the same names: a domain over money and one over that domain as the currency, a domain
// over a domain over uuid or numeric(10,2) as that type, a view's column as the table's.
TEST(AdoOdbcPostgresTest, ADomainColumnIsReportedAsItsBaseType) {
  ado::testing::PostgresServer& pg = ado::testing::PostgresServer::Get();
  if (!pg.Available()) GTEST_SKIP() << "no PostgreSQL server: " << pg.Reason();
  const std::string db = pg.NewDatabase();
  pg.Execute(db, {"CREATE SCHEMA \"zep'a\"", "CREATE DOMAIN price AS money", "CREATE DOMAIN dearer AS price",
                  "CREATE DOMAIN tag AS uuid", "CREATE DOMAIN label AS tag", "CREATE DOMAIN amount AS numeric(10,2)",
                  "CREATE DOMAIN total AS amount", "CREATE DOMAIN words AS text", "CREATE DOMAIN note AS words",
                  "CREATE TABLE \"zep'a\".t (m price, m2 dearer, u label, n total)",
                  "CREATE VIEW \"zep'a\".v AS SELECT * FROM \"zep'a\".t",
                  "CREATE TABLE public.t (m note, m2 note, u note, n note)"});
  auto b = NewOdbcBackend({});
  b->Open(pg.ConnectionString(db), "", "", "");
  std::map<std::string, DeclaredType> types;
  for (const ColumnRow& c : b->Columns(Restrictions{std::nullopt, std::string("zep'a")}))
    types[c.table + "." + c.column] = {c.dbType, c.maxLength, c.precision, c.scale};
  ASSERT_EQ(types.size(), 8u);
  for (const char* table : {"t", "v"}) {
    SCOPED_TRACE(table);
    const std::string t = table;
    EXPECT_EQ(types[t + ".m"].dbType, kDbCy);
    EXPECT_EQ(types[t + ".m2"].dbType, kDbCy);
    EXPECT_EQ(types[t + ".u"].dbType, kDbGuid);
    EXPECT_EQ(types[t + ".n"].dbType, kDbNumeric);
    EXPECT_EQ(types[t + ".n"].precision, 10);
    EXPECT_EQ(types[t + ".n"].scale, 2);
  }
}

}  // namespace
}  // namespace ado::detail
