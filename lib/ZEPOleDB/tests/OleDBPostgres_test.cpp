// The plug-in on a real PostgreSQL server through psqlODBC (a private server
// of the tests, ado/postgres_testing.h): dates before Christ, deletes by
// condition, and a row or a long text the server refuses inside a
// transaction, under each way the driver answers that. Skipped, with the
// reason, where no server can be started.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "OleDBMessages.h"
#include "OleDBKeyMatch.h"
#include "OleDBTestDb.h"
#include "ZEPAdapter.h"
#include "ZEPAlgo.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPIterator.h"
#include "ZEPMatch.h"
#include "ZEPUserExit.h"
#include "ado/postgres_testing.h"
#include "registry/RegistryKey.h"

namespace {

using ado::testing::PostgresServer;

// The two modes that delete the target rows no source row reached.
const struct DeleteModeCase {
  const char* name;
  ZEPAlgorithm::DeleteMode mode;
} kDeleteModes[] = {{"DeleteAll", ZEPAlgorithm::DeleteAll}, {"DeleteUnreferenced", ZEPAlgorithm::DeleteUnreferenced}};

class OleDBPostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PostgresServer::Get().Available()) GTEST_SKIP() << "no PostgreSQL server: " << PostgresServer::Get().Reason();
    registry::SetFileOverride(dir.File("registry"));
    ASSERT_TRUE(ZEPAdapter::gRegister("OleDB", ZEPOLEDB_PLUGIN));
    ZEPAdapter::gGetError(true);
  }
  void TearDown() override { oledbtest::ReleaseAdapters(); }

  // Opens a PostgreSQL database in the Oracle dialect (double-quoted names,
  // to_date literals), its tables those of the schema prmSchema (the
  // connect property User); prmOptions go to psqlODBC. The login is the
  // server's own user, or prmLogin, named in the connection string.
  static ZEPClass* OpenPostgres(const std::string& prmName, const std::string& prmDatabase,
                                const std::string& prmClass, const std::string& prmOptions = {},
                                const std::string& prmSchema = "public", const std::string& prmLogin = {}) {
    std::string target = PostgresServer::Get().ConnectionString(prmDatabase, prmOptions);
    if (!prmLogin.empty()) {
      const std::size_t uid = target.find(";UID=") + 5;
      target.replace(uid, target.find(';', uid) - uid, prmLogin);  // to the next ';' or the end
    }
    ZEPCollection<ZEPProperty> p;
    p.Add(ZEPProperty("Provider", ZEPData("Oracle"), ZEP::ReadWrite));
    p.Add(ZEPProperty("User", ZEPData(prmSchema), ZEP::ReadWrite));
    p.Add(ZEPProperty("DataSource", ZEPData("odbc:" + target), ZEP::ReadWrite));
    ZEPConnection* c = ZEPAdapter::gOpen("OleDB", prmName, p);
    EXPECT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
    return c ? c->GetClassP(prmClass, false) : nullptr;
  }
  static ZEPClass* OpenSqlite(const std::string& prmName, const std::string& prmPath, const std::string& prmClass) {
    return oledbtest::OpenSqliteClass(prmName, prmPath, prmClass);
  }
  // A SQLite source, its table prmTable (K, NAME) holding the rows 1 to 3.
  std::string ThreeRowSource(const std::string& prmTable) {
    const std::string path = dir.File(prmTable + ".sqlite");
    oledbtest::MakeDatabase(path, {"CREATE TABLE " + prmTable + " (K INTEGER PRIMARY KEY, NAME TEXT)",
                                   "INSERT INTO " + prmTable + " VALUES (1, 'kid 1'), (2, 'kid 2'), (3, 'kid 3')"});
    return path;
  }
  static const ZEPMatch* Match(const ZEPClass& prmSource, const ZEPClass& prmTarget) {
    KeyMatch exit(prmTarget);
    return ZEPMatchContainer::gMatchClass(prmSource, prmTarget, false);
  }
  // Matches the target to the source by key and transfers, loading target objects on
  // demand: a match and a run without error are expected.
  static void Transfer(ZEPAlgorithm& prmAlgo, ZEPClass& prmSource, ZEPClass& prmTarget,
                       ZEPAlgorithm::DeleteMode prmMode) {
    ASSERT_NE(Match(prmSource, prmTarget), nullptr) << ZEPAdapter::gGetError(true);
    prmAlgo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
    prmAlgo.SetDeleteMode(prmMode);
    const ZEPStatus run = prmAlgo.DataTransfer(prmSource, prmTarget);
    EXPECT_FALSE(run.IsError()) << run;
  }
  // The outcome of each source object by its key "K", as text.
  static std::map<long, std::string> Outcomes(const ZEPAlgorithm& prmAlgo) {
    std::map<long, std::string> out;
    for (const auto& e : prmAlgo.GetObjectsStatus().Get()) {
      std::ostringstream text;
      text << e.second.Status;
      out[e.second.Source.GetData("K").AsInteger(-1)] = text.str();
    }
    return out;
  }
  // One value of a PostgreSQL database as text ("null" for NULL).
  static std::string Scalar(const std::string& prmDatabase, const std::string& prmSql) {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open("Provider=MSDAORA; Data Source=odbc:" + PostgresServer::Get().ConnectionString(prmDatabase));
    ado::RecordsetPtr rs = c->Execute(prmSql);
    if (rs->EndOfFile()) return "no row";
    com::Variant v = rs->Fields()->Item(0L)->Value();
    return v.IsNull() ? "null" : v.As(VT_BSTR).ToString();
  }

  // The first column of every row a query gives, as text, on the database a
  // connection string of the database layer names.
  static std::vector<std::string> FirstColumn(const std::string& prmConnect, const std::string& prmSql) {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open(prmConnect);
    std::vector<std::string> values;
    for (ado::RecordsetPtr rs = c->Execute(prmSql); !rs->EndOfFile(); rs->MoveNext())
      values.push_back(rs->Fields()->Item(0L)->Value().As(VT_BSTR).ToString());
    return values;
  }
  // ... of a PostgreSQL database.
  static std::vector<std::string> Column(const std::string& prmDatabase, const std::string& prmSql) {
    return FirstColumn("Provider=MSDAORA; Data Source=odbc:" + PostgresServer::Get().ConnectionString(prmDatabase),
                       prmSql);
  }
  // ... of a SQLite file.
  static std::vector<std::string> SqliteColumn(const std::string& prmPath, const std::string& prmSql) {
    return FirstColumn(OleDBSqlServerConnectString(prmPath, "main"), prmSql);
  }

  // The values of "K" in a table of a PostgreSQL database, in order.
  static std::vector<long> Keys(const std::string& prmDatabase, const std::string& prmTable) {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open("Provider=MSDAORA; Data Source=odbc:" + PostgresServer::Get().ConnectionString(prmDatabase));
    std::vector<long> keys;
    for (ado::RecordsetPtr rs = c->Execute("select \"K\" from \"" + prmTable + "\" order by \"K\"");
         !rs->EndOfFile(); rs->MoveNext())
      keys.push_back(static_cast<long>(rs->Fields()->Item(0L)->Value().ToInt64()));
    return keys;
  }

  oledbtest::TempDir dir;
};

// A date before Christ keeps its era or is no date with Warning 6006, from a
// date column as from a time stamp: it never arrives 1,000 years later, in
// PostgreSQL or in SQLite. So is -infinity, which the warning names as
// such (the driver hands a time stamp's over as 9999-01-01 00:00:00 BC, a
// date no PostgreSQL time stamp holds). The dates after Christ arrive as
// they were.
TEST_F(OleDBPostgresTest, DatesBeforeChristAreNeverMovedIntoOurEra) {
  setenv("TZ", "UTC", 1);
  tzset();
  OleDBMessages::Open("ENU");
  PostgresServer& pg = PostgresServer::Get();
  const char* table = "CREATE TABLE \"DAYS\" (\"K\" int PRIMARY KEY, \"D\" date, \"TS\" timestamp)";
  const std::string from = pg.NewDatabase();
  const std::string into = pg.NewDatabase();
  pg.Execute(from, {table, "INSERT INTO \"DAYS\" VALUES (1, '0500-06-01 BC', '0500-06-01 03:04:05 BC'), "
                           "(2, '2024-01-02', '2024-01-02 03:04:05'), (3, '0001-01-01 BC', '2024-01-02 00:00:00'), "
                           "(4, '-infinity', '-infinity')"});
  pg.Execute(into, {table});
  const std::string sqlite = dir.File("days.sqlite");
  oledbtest::MakeDatabase(sqlite, {"CREATE TABLE DAYS (K INTEGER PRIMARY KEY, D DATETIME, TS DATETIME)"});

  ZEPClass* source = OpenPostgres("from", from, "DAYS");
  ASSERT_NE(source, nullptr);
  for (const bool toSqlite : {false, true}) {
    SCOPED_TRACE(toSqlite ? "into SQLite" : "into PostgreSQL");
    ZEPClass* target = toSqlite ? OpenSqlite("sqlite", sqlite, "DAYS") : OpenPostgres("into", into, "DAYS");
    ASSERT_NE(target, nullptr);
    ASSERT_NE(Match(*source, *target), nullptr) << ZEPAdapter::gGetError(true);
    ZEPAlgorithm algo(10, 10);
    algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
    const ZEPStatus run = algo.DataTransfer(*source, *target);
    EXPECT_FALSE(run.IsError()) << run;
    const std::map<long, std::string> outcome = Outcomes(algo);
    ASSERT_EQ(outcome.size(), 4u) << run;
    // Each date before Christ, and -infinity: no date, and a warning naming
    // its attribute and its value.
    for (const auto& [key, column, shown] : {std::tuple<long, const char*, const char*>{1, "D", "0500-06-01 BC"},
                                            {1, "TS", "0500-06-01 03:04:05 BC"},
                                            {3, "D", "0001-01-01 BC"},
                                            {4, "D", "-infinity'"},
                                            {4, "TS", "-infinity'"}}) {
      EXPECT_NE(outcome.at(key).find(std::string("attribute ") + column + " cannot be read ('" + shown),
                std::string::npos)
          << outcome.at(key);
    }
    EXPECT_EQ(outcome.at(2).find("6006"), std::string::npos) << outcome.at(2);
    std::vector<std::string> rows;
    if (toSqlite) {
      ado::ConnectionPtr c;
      ado::CreateConnection(&c);
      c->Open(OleDBSqlServerConnectString(sqlite, "main"));
      for (ado::RecordsetPtr rs = c->Execute("select K || '|' || ifnull(D, 'null') || '|' || ifnull(TS, 'null') "
                                             "from DAYS order by K");
           !rs->EndOfFile(); rs->MoveNext())
        rows.push_back(rs->Fields()->Item(0L)->Value().ToString());
    } else {
      for (long k = 1; k <= 4; ++k)
        rows.push_back(Scalar(into, "select \"K\" || '|' || coalesce(\"D\"::text, 'null') || '|' || "
                                    "coalesce(\"TS\"::text, 'null') from \"DAYS\" where \"K\" = " +
                                        std::to_string(k)));
    }
    // SQLite keeps a date as the text of a date and time.
    const std::string day = toSqlite ? "2024-01-02 00:00:00" : "2024-01-02";
    EXPECT_EQ(rows, (std::vector<std::string>{"1|null|null", "2|" + day + "|2024-01-02 03:04:05",
                                              "3|null|2024-01-02 00:00:00", "4|null|null"}));
  }
  OleDBMessages::Close();
}

// A date or a time stamp past the year 9999 is no date the system holds:
// Warning 6006 names it by its own text, as the column holds it, never by
// the text the driver makes of it ("0000-00-00 00:00:00"); its row arrives
// with no date there. The dates beside it arrive as they were.
TEST_F(OleDBPostgresTest, ADatePastTheYear9999IsNamedByItsOwnText) {
  setenv("TZ", "UTC", 1);
  tzset();
  OleDBMessages::Open("ENU");
  PostgresServer& pg = PostgresServer::Get();
  const std::string from = pg.NewDatabase();
  pg.Execute(from, {"CREATE TABLE \"DAYS\" (\"K\" int PRIMARY KEY, \"D\" date, \"TS\" timestamp, "
                    "\"TZ\" timestamptz)",
                    "SET TIME ZONE 'UTC'",
                    "INSERT INTO \"DAYS\" VALUES (1, '10000-01-01', '10000-01-02 03:04:05', "
                    "'10000-01-02 03:04:05+00'), (2, '2024-01-02', '2024-01-02 03:04:05', '2024-01-02 03:04:05+00')"});
  const std::string sqlite = dir.File("days.sqlite");
  oledbtest::MakeDatabase(sqlite, {"CREATE TABLE DAYS (K INTEGER PRIMARY KEY, D DATETIME, TS DATETIME, TZ DATETIME)"});
  ZEPClass* source = OpenPostgres("from", from, "DAYS", "ConnSettings=SET TIME ZONE 'UTC'");
  ZEPClass* target = OpenSqlite("sqlite", sqlite, "DAYS");
  ASSERT_TRUE(source && target);
  ASSERT_NE(Match(*source, *target), nullptr) << ZEPAdapter::gGetError(true);
  ZEPAlgorithm algo(10, 10);
  algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
  const ZEPStatus run = algo.DataTransfer(*source, *target);
  EXPECT_FALSE(run.IsError()) << run;
  const std::map<long, std::string> outcome = Outcomes(algo);
  ASSERT_EQ(outcome.size(), 2u) << run;
  for (const auto& [column, shown] : {std::pair<const char*, const char*>{"D", "10000-01-01"},
                                      {"TS", "10000-01-02 03:04:05"},
                                      {"TZ", "10000-01-02 03:04:05+00"}}) {
    EXPECT_NE(outcome.at(1).find(std::string("attribute ") + column + " cannot be read ('" + shown + "')"),
              std::string::npos)
        << outcome.at(1);
  }
  EXPECT_EQ(outcome.at(1).find("0000-00-00"), std::string::npos) << outcome.at(1);
  EXPECT_EQ(outcome.at(2).find("6006"), std::string::npos) << outcome.at(2);
  ado::ConnectionPtr c;
  ado::CreateConnection(&c);
  c->Open(OleDBSqlServerConnectString(sqlite, "main"));
  std::vector<std::string> rows;
  for (ado::RecordsetPtr rs = c->Execute("select K || '|' || ifnull(D, 'null') || '|' || ifnull(TS, 'null') || '|' "
                                         "|| ifnull(TZ, 'null') from DAYS order by K");
       !rs->EndOfFile(); rs->MoveNext())
    rows.push_back(rs->Fields()->Item(0L)->Value().ToString());
  EXPECT_EQ(rows, (std::vector<std::string>{"1|null|null|null",
                                            "2|2024-01-02 00:00:00|2024-01-02 03:04:05|2024-01-02 03:04:05"}));
  OleDBMessages::Close();
}

// A money value arrives with every digit: the 17 to 19 digits of a money
// value, which a double would round (90071992547409.93 to ...409.94), go into
// a money column, inserted and updated, and into a text column exactly, as
// the shortest text of the number (0.10 as 0.1), whatever the server's
// monetary locale writes around it ("$90,071,992,547,409.93"). Into a
// floating-point column (SQLite's MONEY) the nearest double goes, with
// Warning 6011 naming the attribute, the value and what is kept.
TEST_F(OleDBPostgresTest, MoneyArrivesWithEveryDigit) {
  OleDBMessages::Open("ENU");
  PostgresServer& pg = PostgresServer::Get();
  const char* table = "CREATE TABLE \"PRICES\" (\"K\" int PRIMARY KEY, \"M\" money)";
  const std::string from = pg.NewDatabase();
  const std::string into = pg.NewDatabase();
  pg.Execute(from, {table, "INSERT INTO \"PRICES\" VALUES (1, 12345678901234567.89), (2, 90071992547409.93), "
                           "(3, -90071992547409.93), (4, 0.10), (5, NULL), (6, 92233720368547758.07), "
                           "(7, -92233720368547758.08)"});
  // Row 2 is there already, with another value: it is updated.
  pg.Execute(into, {table, "INSERT INTO \"PRICES\" VALUES (2, 1.00)"});
  const std::string sqlite = dir.File("prices.sqlite");
  oledbtest::MakeDatabase(sqlite, {"CREATE TABLE PRICES (K INTEGER PRIMARY KEY, M TEXT)"});
  const std::string floats = dir.File("floats.sqlite");
  oledbtest::MakeDatabase(floats, {"CREATE TABLE PRICES (K INTEGER PRIMARY KEY, M MONEY)"});

  ZEPClass* source = OpenPostgres("from", from, "PRICES");
  ASSERT_NE(source, nullptr);
  const struct {
    const char* name;
    ZEPClass* target;
    bool rounds;  // a Float attribute: the nearest double, and Warning 6011
  } targets[] = {{"into PostgreSQL", OpenPostgres("into", into, "PRICES"), false},
                 {"into a SQLite text", OpenSqlite("sqlite", sqlite, "PRICES"), false},
                 {"into a SQLite float", OpenSqlite("floats", floats, "PRICES"), true}};
  for (const auto& t : targets) {
    SCOPED_TRACE(t.name);
    ASSERT_NE(t.target, nullptr);
    ZEPAlgorithm algo(10, 10);
    ASSERT_NO_FATAL_FAILURE(Transfer(algo, *source, *t.target, ZEPAlgorithm::NoDelete));
    const std::map<long, std::string> outcome = Outcomes(algo);
    ASSERT_EQ(outcome.size(), 7u);
    for (const auto& [key, text] : outcome) {
      EXPECT_EQ(text.find("Error"), std::string::npos) << key << ": " << text;
      // 0.1 and no value a double keeps; every other value loses digits in a double.
      const bool rounded = t.rounds && key != 4 && key != 5;
      EXPECT_EQ(text.find("6011") != std::string::npos, rounded) << key << ": " << text;
    }
    if (t.rounds) {
      EXPECT_NE(outcome.at(2).find("Attribute M cannot hold the number 90071992547409.93 exactly: a "
                                   "floating-point number keeps it as 90071992547409.94"),
                std::string::npos)
          << outcome.at(2);
    }
  }
  EXPECT_EQ(Column(into, "select \"K\" || '|' || coalesce(\"M\"::numeric::text, 'null') from \"PRICES\" "
                         "order by \"K\""),
            (std::vector<std::string>{"1|12345678901234567.89", "2|90071992547409.93", "3|-90071992547409.93",
                                      "4|0.10", "5|null", "6|92233720368547758.07", "7|-92233720368547758.08"}));
  ado::ConnectionPtr c;
  ado::CreateConnection(&c);
  c->Open(OleDBSqlServerConnectString(sqlite, "main"));
  std::vector<std::string> texts;
  for (ado::RecordsetPtr rs = c->Execute("select K || '|' || ifnull(M, 'null') from PRICES order by K");
       !rs->EndOfFile(); rs->MoveNext())
    texts.push_back(rs->Fields()->Item(0L)->Value().ToString());
  EXPECT_EQ(texts, (std::vector<std::string>{"1|12345678901234567.89", "2|90071992547409.93", "3|-90071992547409.93",
                                             "4|0.1", "5|null", "6|92233720368547758.07",
                                             "7|-92233720368547758.08"}));

  // Into money from floats, whose shortest texts may have an exponent
  // ("2.5e+15", "1e+16"), which the money's own text has not: written
  // (inserted, and set by an update where money is no key), and found as a
  // key (the row of 2.5e15 is there already, and is updated), as numbers.
  const std::string reals = dir.File("reals.sqlite");
  oledbtest::MakeDatabase(reals, {"CREATE TABLE PRICES (K INTEGER PRIMARY KEY, M REAL)",
                                  "INSERT INTO PRICES VALUES (1, 2.5e15), (2, -0.25), (3, 1e16)"});
  ZEPClass* fromReals = OpenSqlite("reals", reals, "PRICES");
  ASSERT_NE(fromReals, nullptr);
  const struct {
    const char* name;
    const char* table;
    const char* row;  // the row there already
  } moneyTargets[] = {{"money a key", "CREATE TABLE \"PRICES\" (\"K\" int, \"M\" money PRIMARY KEY)",
                       "INSERT INTO \"PRICES\" VALUES (0, 2500000000000000)"},
                      {"money no key", "CREATE TABLE \"PRICES\" (\"K\" int PRIMARY KEY, \"M\" money)",
                       "INSERT INTO \"PRICES\" VALUES (1, 1.00)"}};
  for (const auto& t : moneyTargets) {
    SCOPED_TRACE(t.name);
    const std::string back = pg.NewDatabase();
    pg.Execute(back, {t.table, t.row});
    ZEPClass* intoMoney = OpenPostgres(t.name, back, "PRICES");
    ASSERT_NE(intoMoney, nullptr);
    ZEPAlgorithm algo(10, 10);
    ASSERT_NO_FATAL_FAILURE(Transfer(algo, *fromReals, *intoMoney, ZEPAlgorithm::NoDelete));
    for (const auto& [key, text] : Outcomes(algo)) EXPECT_EQ(text.find("Error"), std::string::npos) << key << ": " << text;
    EXPECT_EQ(Column(back, "select \"K\" || '|' || \"M\"::numeric::text from \"PRICES\" order by \"K\""),
              (std::vector<std::string>{"1|2500000000000000.00", "2|-0.25", "3|10000000000000000.00"}));
  }
  OleDBMessages::Close();
}

// A domain is carried as its base type, however deep it lies: a domain over
// money, a domain over that domain and a view's column of either arrive
// with every digit, as money does (the driver names such a column by its
// domain, and reports the first as a double, the second as a text of 255
// characters); into a floating-point column the nearest double goes, with
// Warning 6011. A domain over a domain over numeric is carried as numeric
// is (its exact shortest text), one over uuid as uuid is.
TEST_F(OleDBPostgresTest, ADomainIsCarriedAsItsBaseType) {
  OleDBMessages::Open("ENU");
  PostgresServer& pg = PostgresServer::Get();
  const std::vector<std::string> schema = {
      "CREATE DOMAIN price AS money",
      "CREATE DOMAIN dearer AS price",
      "CREATE DOMAIN amount AS numeric",
      "CREATE DOMAIN total AS amount",
      "CREATE DOMAIN tag AS uuid",
      "CREATE DOMAIN label AS tag",
      "CREATE TABLE \"PRICES\" (\"K\" int PRIMARY KEY, \"M\" price, \"M2\" dearer, \"N\" total, \"U\" label)",
      "CREATE VIEW \"PRICE_VIEW\" AS SELECT * FROM \"PRICES\""};
  const std::string from = pg.NewDatabase();
  const std::string into = pg.NewDatabase();
  std::vector<std::string> source = schema;
  source.push_back("INSERT INTO \"PRICES\" VALUES (1, 12345678901234567.89, 90071992547409.93, "
                   "123456789012345678901234.5, 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'), "
                   "(2, -92233720368547758.08, 0.10, -0.5, NULL)");
  pg.Execute(from, source);
  // Row 1 is there already, with other values: it is updated.
  std::vector<std::string> target = schema;
  target.push_back("INSERT INTO \"PRICES\" VALUES (1, 1, 2, 3, NULL)");
  pg.Execute(into, target);
  const char* texts = "CREATE TABLE PRICES (K INTEGER PRIMARY KEY, M TEXT, M2 TEXT, N TEXT, U TEXT)";
  const std::string fromTable = dir.File("table.sqlite");
  const std::string fromView = dir.File("view.sqlite");
  const std::string floats = dir.File("floats.sqlite");
  oledbtest::MakeDatabase(fromTable, {texts});
  oledbtest::MakeDatabase(fromView, {texts});
  oledbtest::MakeDatabase(floats, {"CREATE TABLE PRICES (K INTEGER PRIMARY KEY, M MONEY, M2 MONEY)"});

  ZEPClass* table = OpenPostgres("from table", from, "PRICES");
  ZEPClass* view = OpenPostgres("from view", from, "PRICE_VIEW");
  ASSERT_TRUE(table && view);
  for (const ZEPClass* c : {table, view})
    for (const char* name : {"M", "M2", "N", "U"}) EXPECT_EQ(c->GetAttribute(name).GetType(), ZEP::String) << name;
  const struct {
    const char* name;
    ZEPClass* source;
    ZEPClass* target;
    bool rounds;  // a Float attribute: the nearest double, and Warning 6011
  } cases[] = {{"into PostgreSQL", table, OpenPostgres("into", into, "PRICES"), false},
               {"into a SQLite text", table, OpenSqlite("table", fromTable, "PRICES"), false},
               {"from the view into a SQLite text", view, OpenSqlite("view", fromView, "PRICES"), false},
               {"into a SQLite float", table, OpenSqlite("floats", floats, "PRICES"), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.target, nullptr);
    ZEPAlgorithm algo(10, 10);
    ASSERT_NO_FATAL_FAILURE(Transfer(algo, *c.source, *c.target, ZEPAlgorithm::NoDelete));
    const std::map<long, std::string> outcome = Outcomes(algo);
    ASSERT_EQ(outcome.size(), 2u);
    for (const auto& [key, text] : outcome) {
      EXPECT_EQ(text.find("Error"), std::string::npos) << key << ": " << text;
      // 0.1 is the one value a double keeps.
      for (const char* name : {"M ", "M2 "}) {
        const bool rounded = c.rounds && !(key == 2 && std::string(name) == "M2 ");
        EXPECT_EQ(text.find(std::string("Attribute ") + name + "cannot hold") != std::string::npos, rounded)
            << key << ": " << text;
      }
    }
  }
  EXPECT_EQ(Column(into, "select \"K\" || '|' || \"M\"::numeric || '|' || \"M2\"::numeric || '|' || \"N\" || '|' "
                         "|| coalesce(\"U\"::text, 'null') from \"PRICES\" order by \"K\""),
            (std::vector<std::string>{
                "1|12345678901234567.89|90071992547409.93|123456789012345678901234.5|"
                "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",
                "2|-92233720368547758.08|0.10|-0.5|null"}));
  for (const std::string& path : {fromTable, fromView}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(SqliteColumn(path, "select K || '|' || M || '|' || M2 || '|' || N || '|' || ifnull(U, 'null') "
                                 "from PRICES order by K"),
              (std::vector<std::string>{
                  "1|12345678901234567.89|90071992547409.93|123456789012345678901234.5|"
                  "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",
                  "2|-92233720368547758.08|0.1|-0.5|null"}));
  }
  OleDBMessages::Close();
}

// A uuid is carried as its text, as PostgreSQL writes it (lower case): a
// uuid key finds its row (row 1 is updated, row 2 inserted), a uuid goes
// into a text column and comes from one, in any case, into a uuid column. A
// text that is no uuid is its object's error with the database's words.
TEST_F(OleDBPostgresTest, AUuidIsCarriedAsItsText) {
  PostgresServer& pg = PostgresServer::Get();
  const char* table = "CREATE TABLE \"TAGS\" (\"U\" uuid PRIMARY KEY, \"K\" int, \"OTHER\" uuid)";
  const std::string from = pg.NewDatabase();
  const std::string into = pg.NewDatabase();
  pg.Execute(from, {table, "INSERT INTO \"TAGS\" VALUES ('a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', 1, NULL), "
                           "('A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A12', 2, '00000000-0000-0000-0000-000000000000')"});
  pg.Execute(into, {table, "INSERT INTO \"TAGS\" VALUES ('a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', 10, NULL)"});
  const std::string sqlite = dir.File("tags.sqlite");
  oledbtest::MakeDatabase(sqlite, {"CREATE TABLE TAGS (U TEXT PRIMARY KEY, K INTEGER, OTHER TEXT)"});

  ZEPClass* source = OpenPostgres("from", from, "TAGS");
  ZEPClass* target = OpenPostgres("into", into, "TAGS");
  ZEPClass* text = OpenSqlite("sqlite", sqlite, "TAGS");
  ASSERT_TRUE(source && target && text);
  EXPECT_EQ(source->GetAttribute("U").GetType(), ZEP::String);
  for (ZEPClass* to : {target, text}) {
    ZEPAlgorithm algo(10, 10);
    ASSERT_NO_FATAL_FAILURE(Transfer(algo, *source, *to, ZEPAlgorithm::NoDelete));
    for (const auto& [key, outcome] : Outcomes(algo))
      EXPECT_EQ(outcome.find("Error"), std::string::npos) << key << ": " << outcome;
  }
  EXPECT_EQ(Column(into, "select \"U\" || '|' || \"K\" || '|' || coalesce(\"OTHER\"::text, 'null') "
                         "from \"TAGS\" order by \"K\""),
            (std::vector<std::string>{"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11|1|null",
                                      "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a12|2|00000000-0000-0000-0000-000000000000"}));
  ado::ConnectionPtr c;
  ado::CreateConnection(&c);
  c->Open(OleDBSqlServerConnectString(sqlite, "main"));
  std::vector<std::string> texts;
  for (ado::RecordsetPtr rs = c->Execute("select U || '|' || K || '|' || ifnull(OTHER, 'null') from TAGS order by K");
       !rs->EndOfFile(); rs->MoveNext())
    texts.push_back(rs->Fields()->Item(0L)->Value().ToString());
  EXPECT_EQ(texts, (std::vector<std::string>{"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11|1|null",
                                             "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a12|2|00000000-0000-0000-0000-"
                                             "000000000000"}));

  // From texts: upper case is a uuid as well; a text that is none is refused.
  const std::string back = pg.NewDatabase();
  pg.Execute(back, {table});
  const std::string texts2 = dir.File("texts.sqlite");
  oledbtest::MakeDatabase(texts2, {"CREATE TABLE TAGS (U TEXT PRIMARY KEY, K INTEGER, OTHER TEXT)",
                                   "INSERT INTO TAGS VALUES ('B0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A13', 3, NULL), "
                                   "('not a uuid', 4, NULL)"});
  ZEPClass* fromText = OpenSqlite("texts", texts2, "TAGS");
  ZEPClass* intoUuid = OpenPostgres("back", back, "TAGS");
  ASSERT_TRUE(fromText && intoUuid);
  ZEPAlgorithm algo(10, 10);
  ASSERT_NE(Match(*fromText, *intoUuid), nullptr) << ZEPAdapter::gGetError(true);
  algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
  algo.DataTransfer(*fromText, *intoUuid);
  const std::map<long, std::string> outcome = Outcomes(algo);
  ASSERT_EQ(outcome.size(), 2u);
  EXPECT_EQ(outcome.at(3).find("Error"), std::string::npos) << outcome.at(3);
  EXPECT_NE(outcome.at(4).find("invalid input syntax for type uuid"), std::string::npos) << outcome.at(4);
  EXPECT_EQ(Column(back, "select \"U\" || '|' || \"K\" from \"TAGS\""),
            std::vector<std::string>{"b0eebc99-9c0b-4ef8-bb6d-6bb9bd380a13|3"});
}

// The types psqlODBC hands over as text (json, arrays, network addresses,
// intervals, ranges, XML and the like) are String attributes carried as
// their text, which the server reads back into the column's type: each
// arrives as it was.
TEST_F(OleDBPostgresTest, TypesTheDriverGivesAsTextAreCarriedAsText) {
  const struct {
    const char* type;
    const char* value;  // a literal
  } cases[] = {{"json", "'{\"a\": [1, 2.50]}'"}, {"jsonb", "'{\"b\": {\"c\": null}}'"},
               {"int[]", "'{1,2,3}'"},             {"text[]", "'{\"a b\",c,NULL}'"},
               {"inet", "'10.0.0.1/8'"},           {"interval", "'1 day 02:03:04.5'"},
               {"int4range", "'[1,5)'"},           {"xml", "'<a x=\"1\">y</a>'"},
               {"bit varying", "B'10110'"},       {"timetz", "'03:04:05+02'"}};
  std::string columns, values, texts;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "\"C" + std::to_string(i) + "\"";
    columns += ", " + name + " " + cases[i].type;
    values += std::string(", ") + cases[i].value;
    texts += " || '|' || " + name + "::text";
  }
  PostgresServer& pg = PostgresServer::Get();
  const std::string table = "CREATE TABLE \"T\" (\"K\" int PRIMARY KEY" + columns + ")";
  const std::string from = pg.NewDatabase();
  const std::string into = pg.NewDatabase();
  pg.Execute(from, {table, "INSERT INTO \"T\" VALUES (1" + values + ")"});
  pg.Execute(into, {table});
  ZEPClass* source = OpenPostgres("from", from, "T");
  ZEPClass* target = OpenPostgres("into", into, "T");
  ASSERT_TRUE(source && target);
  for (const ZEPAttribute* a : target->GetAttributes()) {
    if (a->GetName() != "K") {
      EXPECT_EQ(a->GetType(), ZEP::String) << a->GetName();
    }
  }
  ZEPAlgorithm algo(10, 10);
  ASSERT_NO_FATAL_FAILURE(Transfer(algo, *source, *target, ZEPAlgorithm::NoDelete));
  for (const auto& [key, outcome] : Outcomes(algo)) EXPECT_EQ(outcome.find("Error"), std::string::npos) << outcome;
  const std::string all = "select \"K\"::text" + texts + " from \"T\"";
  EXPECT_EQ(Column(into, all), Column(from, all));
}

// Deletes by condition on a PostgreSQL target, which wants "delete from":
// DeleteAll empties the table before the rows arrive and counts the rows
// its delete removed, DeleteUnreferenced deletes the rows that no source
// row reached, each its own outcome; the source's rows are there afterwards
// either way.
TEST_F(OleDBPostgresTest, DeleteModesRemoveTheRowsTheSourceDoesNotHave) {
  PostgresServer& pg = PostgresServer::Get();
  const std::string sqlite = ThreeRowSource("KIDS");
  for (const DeleteModeCase& c : kDeleteModes) {
    SCOPED_TRACE(c.name);
    const std::string into = pg.NewDatabase();
    pg.Execute(into, {"CREATE TABLE \"KIDS\" (\"K\" int PRIMARY KEY, \"NAME\" text)",
                      "INSERT INTO \"KIDS\" VALUES (1, 'old 1'), (2, 'old 2'), (7, 'old 7'), (8, 'old 8')"});
    ZEPClass* source = OpenSqlite(std::string("sqlite ") + c.name, sqlite, "KIDS");
    ZEPClass* target = OpenPostgres(std::string("pg ") + c.name, into, "KIDS");
    ASSERT_TRUE(source && target);
    ZEPAlgorithm algo(10, 10);
    ASSERT_NO_FATAL_FAILURE(Transfer(algo, *source, *target, c.mode));
    std::vector<std::string> deleted;
    for (const auto& e : algo.GetObjectsStatus().Get()) {
      EXPECT_FALSE(e.second.Status.IsError()) << e.second.Status;
      if (e.second.Action == ZEP::Delete) deleted.push_back(e.second.Target.GetData("K").AsString(""));
    }
    std::sort(deleted.begin(), deleted.end());
    if (c.mode == ZEPAlgorithm::DeleteUnreferenced) {
      EXPECT_EQ(deleted, (std::vector<std::string>{"7", "8"}));
      EXPECT_EQ(algo.GetDeletedAllCount(), 0);
    } else {
      // One delete, no outcome per row: the rows it removed are counted.
      EXPECT_TRUE(deleted.empty());
      EXPECT_EQ(algo.GetDeletedAllCount(), 4);
    }
    EXPECT_EQ(Keys(into, "KIDS"), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(Scalar(into, "select count(*) from \"KIDS\" where \"NAME\" = 'kid ' || \"K\""), "3");
  }
}

// A key PostgreSQL keeps in a form of its own: a money, a numeric, a uuid
// (lower case, with hyphens, whatever form it was given in) and a char(n)
// (blank-padded), each from the texts of a SQLite source. No row the run
// wrote reads back with the text written into it; every one is kept, into an
// empty target and over the rows already there (each matched and updated),
// and only the row the source lacks is deleted, finding targets on demand
// and preloaded alike; the counts say so.
TEST_F(OleDBPostgresTest, DeleteUnreferencedKeepsEveryRowTheRunWroteWhateverFormItsKeyTook) {
  const struct {
    const char* type;
    std::vector<std::string> keys;  // the source's texts, one row each
    const char* unreferenced;       // a literal of the key of a row the source lacks
  } cases[] = {
      {"money", {"12.50", "0.10", "-3.00", "1e3"}, "7"},
      {"numeric", {"12.50", "0.10", "3", "-0.0"}, "7"},
      {"uuid",
       {"A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11", "{a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a12}",
        "a0eebc999c0b4ef8bb6d6bb9bd380a13"},
       "'00000000-0000-0000-0000-000000000000'"},
      {"char(8)", {"abc", "de f"}, "'zz'"},
  };
  PostgresServer& pg = PostgresServer::Get();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string sqlite = dir.File(std::string("keys ") + c.type + ".sqlite");
    std::vector<std::string> rows = {"CREATE TABLE T (K TEXT NOT NULL, NAME TEXT)",
                                     "CREATE UNIQUE INDEX PK_T ON T (K)"};
    for (std::size_t i = 0; i < c.keys.size(); ++i)
      rows.push_back("INSERT INTO T VALUES ('" + c.keys[i] + "', 'name " + std::to_string(i) + "')");
    oledbtest::MakeDatabase(sqlite, rows);
    const std::string into = pg.NewDatabase();
    pg.Execute(into, {std::string("CREATE TABLE \"T\" (\"K\" ") + c.type + " PRIMARY KEY, \"NAME\" text)"});
    ZEPClass* source = OpenSqlite(std::string("sqlite ") + c.type, sqlite, "T");
    ZEPClass* target = OpenPostgres(std::string("pg ") + c.type, into, "T");
    ASSERT_TRUE(source && target);
    ASSERT_NE(Match(*source, *target), nullptr) << ZEPAdapter::gGetError(true);
    const std::string n = std::to_string(c.keys.size());
    for (const ZEPAlgorithm::TargetMatchMode mode : {ZEPAlgorithm::LoadOnDemand, ZEPAlgorithm::LoadAll}) {
      SCOPED_TRACE(mode == ZEPAlgorithm::LoadAll ? "LoadAll" : "LoadOnDemand");
      pg.Execute(into, {"DELETE FROM \"T\"", std::string("INSERT INTO \"T\" VALUES (") + c.unreferenced + ", 'old')"});
      for (const char* name : {"name", "again"}) {
        SCOPED_TRACE(name);
        oledbtest::MakeDatabase(sqlite, {std::string("UPDATE T SET NAME = '") + name + " ' || substr(NAME, -1)"});
        ZEPAlgorithm algo(2, 2);
        algo.SetTargetMatchMode(mode);
        algo.SetDeleteMode(ZEPAlgorithm::DeleteUnreferenced);
        algo.DataTransfer(*source, *target);
        const oledbtest::Done done = oledbtest::DoneBy(algo);
        // The first run inserts every row, the second updates them; each
        // deletes the one row the source lacks.
        EXPECT_EQ(done.counts, std::string(name) == "name" ? n + "|0|1|0" : "0|" + n + "|1|0")
            << ::testing::PrintToString(done.failures);
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < c.keys.size(); ++i) expected.push_back(name + (" " + std::to_string(i)));
        EXPECT_EQ(Column(into, "select \"NAME\" from \"T\" order by \"NAME\""), expected);
        pg.Execute(into, {std::string("INSERT INTO \"T\" VALUES (") + c.unreferenced + ", 'old')"});
      }
    }
  }
}

// The connect property User names the schema whose tables a connection
// reads, and its statements name that schema's tables, whatever the login
// (the connection string's) finds first under the same name: the login etl
// has a schema of its own, which PostgreSQL searches before "public", with
// an "ITEMS" of its own; the schema "sales" is on no search path at all.
// Reading, counting, inserts, updates and both delete modes touch only the
// User schema's table (DeleteAll counts its two rows); the login's own
// table keeps its rows.
TEST_F(OleDBPostgresTest, StatementsNameTheTablesOfTheUserSchemaWhateverTheLoginFindsFirst) {
  PostgresServer& pg = PostgresServer::Get();
  const std::string sqlite = ThreeRowSource("ITEMS");
  // Roles belong to the whole server: made once, whatever ran before.
  pg.Execute("postgres", {"DO $$ BEGIN CREATE ROLE etl LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$"});
  const struct {
    const char* name;
    const char* login;   // empty: the server's own user
    const char* schema;  // the User property
    ZEPAlgorithm::DeleteMode mode;
  } cases[] = {{"the login's own schema first, DeleteUnreferenced", "etl", "public", ZEPAlgorithm::DeleteUnreferenced},
               {"the login's own schema first, DeleteAll", "etl", "public", ZEPAlgorithm::DeleteAll},
               {"a schema off the search path, DeleteUnreferenced", "", "sales", ZEPAlgorithm::DeleteUnreferenced},
               {"a schema off the search path, DeleteAll", "", "sales", ZEPAlgorithm::DeleteAll}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string into = pg.NewDatabase();
    const std::string table = std::string("\"") + c.schema + "\".\"ITEMS\"";
    pg.Execute(into, {"CREATE SCHEMA IF NOT EXISTS " + std::string(c.schema),
                      "CREATE TABLE " + table + " (\"K\" int PRIMARY KEY, \"NAME\" text)",
                      "INSERT INTO " + table + " VALUES (1, 'old 1'), (7, 'old 7')",
                      "GRANT USAGE ON SCHEMA " + std::string(c.schema) + " TO etl",
                      "GRANT ALL ON " + table + " TO etl",
                      "CREATE SCHEMA etl AUTHORIZATION etl",
                      "CREATE TABLE etl.\"ITEMS\" (\"K\" int PRIMARY KEY, \"NAME\" text)",
                      "INSERT INTO etl.\"ITEMS\" VALUES (1, 'etl 1'), (8, 'etl 8')",
                      "ALTER TABLE etl.\"ITEMS\" OWNER TO etl"});
    ZEPClass* source = OpenSqlite(std::string("sqlite ") + c.name, sqlite, "ITEMS");
    ZEPClass* target = OpenPostgres(std::string("pg ") + c.name, into, "ITEMS", "", c.schema, c.login);
    ASSERT_TRUE(source && target);
    // Read and counted: the User schema's two rows.
    EXPECT_EQ(target->vGetCount(""), 2) << ZEPAdapter::gGetError(true);
    std::vector<std::string> read;
    ZEPIterator it = target->GetIterator(10);
    while (it.GetNext().IsOk()) read.push_back(it.GetObject().GetData("NAME").AsString(""));
    EXPECT_EQ(read, (std::vector<std::string>{"old 1", "old 7"}));
    ZEPAdapter::gGetError(true);

    ZEPAlgorithm algo(10, 10);
    ASSERT_NO_FATAL_FAILURE(Transfer(algo, *source, *target, c.mode));
    std::vector<std::string> actions;
    for (const auto& e : algo.GetObjectsStatus().Get()) {
      EXPECT_FALSE(e.second.Status.IsError()) << e.second.Status;
      const ZEPObject& o = e.second.Action == ZEP::Delete ? e.second.Target : e.second.Source;
      actions.push_back(std::string(e.second.Action == ZEP::Insert   ? "insert "
                                    : e.second.Action == ZEP::Update ? "update "
                                    : e.second.Action == ZEP::Delete ? "delete "
                                                                     : "other ") +
                        o.GetData("K").AsString(""));
    }
    std::sort(actions.begin(), actions.end());
    if (c.mode == ZEPAlgorithm::DeleteAll) {
      EXPECT_EQ(actions, (std::vector<std::string>{"insert 1", "insert 2", "insert 3"}));
      EXPECT_EQ(algo.GetDeletedAllCount(), 2);
    } else {
      EXPECT_EQ(actions, (std::vector<std::string>{"delete 7", "insert 2", "insert 3", "update 1"}));
    }
    EXPECT_EQ(Column(into, "select \"K\" || '|' || \"NAME\" from " + table + " order by \"K\""),
              (std::vector<std::string>{"1|kid 1", "2|kid 2", "3|kid 3"}));
    EXPECT_EQ(Column(into, "select \"K\" || '|' || \"NAME\" from etl.\"ITEMS\" order by \"K\""),
              (std::vector<std::string>{"1|etl 1", "8|etl 8"}));
  }
}

// The connect property User names one schema, exactly: "zep_a" is no
// pattern that also reads "zepxa" (whose ITEMS has a column more and a key
// of two), nor is it "ZEP_A", another schema to PostgreSQL. The class is
// zep_a's table alone, and a transfer with either delete mode writes and
// deletes there only; the other schemas keep their rows.
TEST_F(OleDBPostgresTest, UserNamesItsSchemaExactly) {
  PostgresServer& pg = PostgresServer::Get();
  const std::string sqlite = ThreeRowSource("ITEMS");
  for (const DeleteModeCase& c : kDeleteModes) {
    SCOPED_TRACE(c.name);
    const std::string into = pg.NewDatabase();
    pg.Execute(into, {"CREATE SCHEMA zep_a", "CREATE SCHEMA zepxa", "CREATE SCHEMA \"ZEP_A\"",
                      "CREATE TABLE zep_a.\"ITEMS\" (\"K\" int PRIMARY KEY, \"NAME\" text)",
                      "INSERT INTO zep_a.\"ITEMS\" VALUES (1, 'old 1'), (7, 'old 7')",
                      "CREATE TABLE zepxa.\"ITEMS\" (\"K\" int, \"EXTRA\" int, \"NAME\" text, "
                      "PRIMARY KEY (\"K\", \"EXTRA\"))",
                      "INSERT INTO zepxa.\"ITEMS\" VALUES (1, 1, 'x 1'), (8, 1, 'x 8')",
                      "CREATE TABLE \"ZEP_A\".\"ITEMS\" (\"K\" int PRIMARY KEY, \"NAME\" text, \"UPPER\" int)",
                      "INSERT INTO \"ZEP_A\".\"ITEMS\" VALUES (1, 'upper 1', 1), (9, 'upper 9', 1)"});
    ZEPClass* source = OpenSqlite(std::string("sqlite ") + c.name, sqlite, "ITEMS");
    ZEPClass* target = OpenPostgres(std::string("pg ") + c.name, into, "ITEMS", "", "zep_a");
    ASSERT_TRUE(source && target);
    std::vector<std::string> attributes;
    for (const ZEPAttribute* a : target->GetAttributes()) attributes.push_back(a->GetName());
    EXPECT_EQ(attributes, (std::vector<std::string>{"K", "NAME"}));
    ASSERT_GE(target->GetNbKey(), 1u);
    EXPECT_EQ(target->GetKey(0).GetNbAttribute(), 1u);

    ZEPAlgorithm algo(10, 10);
    ASSERT_NO_FATAL_FAILURE(Transfer(algo, *source, *target, c.mode));
    for (const auto& e : algo.GetObjectsStatus().Get()) EXPECT_FALSE(e.second.Status.IsError()) << e.second.Status;
    EXPECT_EQ(Column(into, "select \"K\" || '|' || \"NAME\" from zep_a.\"ITEMS\" order by \"K\""),
              (std::vector<std::string>{"1|kid 1", "2|kid 2", "3|kid 3"}));
    EXPECT_EQ(Column(into, "select \"K\" || '|' || \"NAME\" from zepxa.\"ITEMS\" order by \"K\""),
              (std::vector<std::string>{"1|x 1", "8|x 8"}));
    EXPECT_EQ(Column(into, "select \"K\" || '|' || \"NAME\" from \"ZEP_A\".\"ITEMS\" order by \"K\""),
              (std::vector<std::string>{"1|upper 1", "9|upper 9"}));
  }
}

// A User that names no schema of the database leaves the connection
// unopened with an error that names that schema as unknown, whatever
// schemas of like names exist ("zep_a" for "zepxa" or "ZEP_A"); an
// existing schema without tables opens, with no class. So does a User
// named as the login, in any case: psqlODBC, finding no table in a schema
// so named while the login's current schema is "public", answers with
// public's tables instead, which are no tables of that User.
TEST_F(OleDBPostgresTest, AUserThatNamesNoSchemaIsNamedAsUnknown) {
  PostgresServer& pg = PostgresServer::Get();
  const std::string into = pg.NewDatabase();
  const std::string target = pg.ConnectionString(into);
  const std::size_t uid = target.find(";UID=") + 5;
  const std::string login = target.substr(uid, target.find(';', uid) - uid);  // no schema of its name
  std::string upperLogin = login;
  for (char& ch : upperLogin) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_NE(upperLogin, login);
  pg.Execute(into, {"CREATE SCHEMA zep_a", "CREATE TABLE zep_a.\"ITEMS\" (\"K\" int PRIMARY KEY)",
                    "CREATE TABLE public.\"ITEMS\" (\"K\" int PRIMARY KEY)", "CREATE SCHEMA empty",
                    "CREATE SCHEMA \"" + upperLogin + "\""});
  const auto open = [&](const std::string& prmSchema) {
    ZEPCollection<ZEPProperty> p;
    p.Add(ZEPProperty("Provider", ZEPData("Oracle"), ZEP::ReadWrite));
    p.Add(ZEPProperty("User", ZEPData(prmSchema), ZEP::ReadWrite));
    p.Add(ZEPProperty("DataSource", ZEPData("odbc:" + target), ZEP::ReadWrite));
    return ZEPAdapter::gOpen("OleDB", "pg " + prmSchema, p);
  };
  for (const std::string schema : {"nosuch", "zepxa", "ZEP_A", login.c_str()}) {
    SCOPED_TRACE(schema);
    EXPECT_EQ(open(schema), nullptr);
    std::ostringstream error;
    error << ZEPAdapter::gGetError(true);
    EXPECT_NE(error.str().find("schema '" + schema + "' does not exist"), std::string::npos) << error.str();
  }
  for (const std::string schema : {"empty", upperLogin.c_str()}) {
    SCOPED_TRACE(schema);
    ZEPConnection* empty = open(schema);
    ASSERT_NE(empty, nullptr) << ZEPAdapter::gGetError(true);
    EXPECT_EQ(empty->GetClassP("ITEMS", false), nullptr);
  }
}

// Ends the session of a PostgreSQL connection (its server process, waited
// for) as a delete of a class is about to go: the prmAt-th delete of one
// object, or a delete by condition.
class EndSessionAtDelete : public ZEPClassUE {
 public:
  EndSessionAtDelete(ZEPClass& prmClass, int prmAt) : at(prmAt) {
    auto* db = static_cast<ado::Connection*>(prmClass.GetConnection().vGetPhysicalConnection());
    pid = db->Execute("select pg_backend_pid()")->Fields()->Item(0L)->Value().As(VT_BSTR).ToString();
    prmClass.UE().Advise(*this);
  }
  void OnBeforeDeleteObject(ZEPStatus&, const ZEPClass&, unsigned, const mvvector<ZEPData>&) override {
    if (++deletes == at) End();
  }
  void OnBeforeDeleteObjects(ZEPStatus&, const ZEPClass&, std::string&) override { End(); }
  int deletes = 0;

 private:
  void End() { PostgresServer::Get().Execute("postgres", {"select pg_terminate_backend(" + pid + ", 60000)"}); }
  const int at;
  std::string pid;
};

// The target's connection lost as it deletes is a lost connection, as in
// any other statement of a transaction: the run's status is Fatal 6020 and
// the target keeps its rows. Row by row (DeleteUnreferenced, its session
// ended at the 40th of 100 deletes), every delete sent has its outcome:
// the one that met the loss names it, those before it failed with their
// transaction (3092), as did the objects the run had saved in it; no delete
// is sent after the loss, and the run's status says how many unreferenced
// objects were left undeleted.
TEST_F(OleDBPostgresTest, AConnectionLostWhileDeletingIsFatalAndEveryDeleteSentHasItsOutcome) {
  constexpr int kUnreferenced = 100;
  constexpr int kLostAt = 40;
  OleDBMessages::Open("ENU");
  PostgresServer& pg = PostgresServer::Get();
  const std::string sqlite = ThreeRowSource("KIDS");
  for (const DeleteModeCase& c : kDeleteModes) {
    SCOPED_TRACE(c.name);
    const std::string into = pg.NewDatabase();
    pg.Execute(into, {"CREATE TABLE \"KIDS\" (\"K\" int PRIMARY KEY, \"NAME\" text)",
                      "INSERT INTO \"KIDS\" SELECT x, 'old ' || x FROM generate_series(1, 3) x",
                      "INSERT INTO \"KIDS\" SELECT 1000 + x, 'old ' || x FROM generate_series(1, " +
                          std::to_string(kUnreferenced) + ") x"});
    ZEPClass* source = OpenSqlite(std::string("sqlite ") + c.name, sqlite, "KIDS");
    ZEPClass* target = OpenPostgres(std::string("pg ") + c.name, into, "KIDS");
    ASSERT_TRUE(source && target);
    ASSERT_NE(Match(*source, *target), nullptr) << ZEPAdapter::gGetError(true);
    EndSessionAtDelete ending(*target, kLostAt);
    ZEPAlgorithm algo(10, 10);
    algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
    algo.SetDeleteMode(c.mode);
    const ZEPStatus run = algo.DataTransfer(*source, *target);
    std::ostringstream runText;
    runText << run;
    EXPECT_TRUE(run.IsFatal()) << runText.str();
    EXPECT_NE(runText.str().find("was lost inside a transaction"), std::string::npos) << runText.str();
    EXPECT_EQ(Scalar(into, "select count(*) from \"KIDS\" where \"NAME\" like 'old %'"),
              std::to_string(3 + kUnreferenced));
    ZEPAdapter::gGetError(true);
    if (c.mode == ZEPAlgorithm::DeleteAll) {
      EXPECT_TRUE(algo.GetObjectsStatus().Get().empty()) << runText.str();
      continue;
    }
    EXPECT_EQ(ending.deletes, kLostAt);
    std::map<long, std::string> deletes;
    int saved = 0;
    for (const auto& e : algo.GetObjectsStatus().Get()) {
      std::ostringstream text;
      text << e.second.Status;
      if (e.second.Action != ZEP::Delete) {
        ++saved;
        EXPECT_NE(text.str().find("Error (3092)"), std::string::npos) << text.str();
        continue;
      }
      deletes[e.second.Target.GetData("K").AsInteger(-1)] = text.str();
    }
    EXPECT_EQ(saved, 3);
    ASSERT_EQ(deletes.size(), static_cast<std::size_t>(kLostAt)) << runText.str();
    EXPECT_EQ(deletes.begin()->first, 1001);
    EXPECT_EQ(deletes.rbegin()->first, 1000 + kLostAt);
    for (const auto& [key, text] : deletes) {
      if (key == 1000 + kLostAt)
        EXPECT_NE(text.find("was lost inside a transaction"), std::string::npos) << text;
      else
        EXPECT_NE(text.find("Error (3092)"), std::string::npos) << key << ": " << text;
    }
    EXPECT_NE(runText.str().find(std::to_string(kUnreferenced - kLostAt) + " unreferenced object(s) were not deleted"),
              std::string::npos)
        << runText.str();
  }
  OleDBMessages::Close();
}

// The three ways psqlODBC answers a statement the server refuses inside a
// transaction: statement-level rollback (its default), the whole
// transaction rolled back (Protocol=7.4-1), or the transaction left aborted
// for every later statement (Protocol=7.4-0).
struct Protocol {
  const char* options;  // for psqlODBC
  const char* name;
  bool rollsBackTheTransaction;  // 7.4-1: nothing, not even a savepoint, is left
  bool abortsTheTransaction;     // 7.4-0: a rollback to a savepoint brings it back
};
void PrintTo(const Protocol& prmProtocol, std::ostream* prmOut) { *prmOut << prmProtocol.name; }
const Protocol kProtocols[] = {{"", "StatementRollback", false, false},
                               {"Protocol=7.4-1", "RollbackOnError", true, false},
                               {"Protocol=7.4-0", "AbortedTransaction", false, true}};

class OleDBPostgresProtocolTest : public OleDBPostgresTest, public ::testing::WithParamInterface<Protocol> {
 protected:
  // The source keys whose outcome is an Error, with the outcome's text.
  static std::map<long, std::string> Failed(const ZEPAlgorithm& prmAlgo) {
    std::map<long, std::string> out;
    for (const auto& e : prmAlgo.GetObjectsStatus().Get()) {
      if (!e.second.Status.IsError()) continue;
      std::ostringstream text;
      text << e.second.Status;
      out[e.second.Source.GetData("K").AsInteger(-1)] = text.str();
    }
    return out;
  }
  // The source keys whose outcome says they were written, in order.
  static std::vector<long> Written(const ZEPAlgorithm& prmAlgo) {
    std::vector<long> keys;
    for (const auto& e : prmAlgo.GetObjectsStatus().Get())
      if (!e.second.Status.IsError()) keys.push_back(e.second.Source.GetData("K").AsInteger(-1));
    std::sort(keys.begin(), keys.end());
    return keys;
  }
};

// A row that breaks a CHECK of the target is that object's error, named
// once, and the connection is not said to be lost. Where the transaction
// goes with the refused row (7.4-1, 7.4-0), so does its batch: the objects
// it wrote before are Error 3092 with the database's words, and the batches
// after it arrive; with statement-level rollback every other row arrives.
// Either way the target holds exactly the rows the outcomes call written.
// A rerun updates them and refuses the same row again.
TEST_P(OleDBPostgresProtocolTest, ARefusedRowIsItsErrorAndTakesItsBatchWhereTheTransactionGoesWithIt) {
  constexpr long kRows = 5000;
  constexpr long kBad = 150;
  const bool losesBatch = GetParam().rollsBackTheTransaction || GetParam().abortsTheTransaction;
  PostgresServer& pg = PostgresServer::Get();
  const std::string into = pg.NewDatabase();
  pg.Execute(into, {"CREATE TABLE \"KIDS\" (\"K\" int PRIMARY KEY, \"NAME\" text, CHECK (\"K\" <> " +
                    std::to_string(kBad) + "))"});
  const std::string sqlite = dir.File("kids.sqlite");
  oledbtest::MakeDatabase(sqlite, {"CREATE TABLE KIDS (K INTEGER PRIMARY KEY, NAME TEXT)",
                                   "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                                       std::to_string(kRows) + ") INSERT INTO KIDS SELECT x, 'kid ' || x FROM n"});
  ZEPClass* source = OpenSqlite("sqlite", sqlite, "KIDS");
  ZEPClass* target = OpenPostgres("pg", into, "KIDS", GetParam().options);
  ASSERT_TRUE(source && target);
  ASSERT_NE(Match(*source, *target), nullptr) << ZEPAdapter::gGetError(true);

  // The bad row is in the second write batch, which begins at 101.
  std::vector<long> expectFailed;
  for (long k = losesBatch ? 101 : kBad; k <= kBad; ++k) expectFailed.push_back(k);
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass == 1 ? "first run" : "rerun");
    ZEPAlgorithm algo(100, 100);
    algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
    const ZEPStatus run = algo.DataTransfer(*source, *target);
    std::ostringstream runText;
    runText << run;
    EXPECT_FALSE(run.IsFatal()) << runText.str();
    EXPECT_EQ(runText.str().find("was lost"), std::string::npos) << runText.str();
    ASSERT_EQ(Outcomes(algo).size(), static_cast<std::size_t>(kRows)) << runText.str();
    const std::map<long, std::string> failed = Failed(algo);
    std::vector<long> failedKeys;
    for (const auto& f : failed) failedKeys.push_back(f.first);
    EXPECT_EQ(failedKeys, expectFailed) << (failed.empty() ? std::string() : failed.begin()->second);
    ASSERT_EQ(failed.count(kBad), 1u);
    EXPECT_NE(failed.at(kBad).find("23514"), std::string::npos) << failed.at(kBad);
    for (const auto& [key, text] : failed) {
      if (key == kBad) continue;
      EXPECT_NE(text.find("Error (3092)"), std::string::npos) << key << ": " << text;
      EXPECT_NE(text.find("violates check constraint"), std::string::npos) << key << ": " << text;
    }
    EXPECT_EQ(Keys(into, "KIDS"), Written(algo));
    EXPECT_EQ(Scalar(into, "select count(*) from \"KIDS\" where \"NAME\" <> 'kid ' || \"K\""), "0");
  }
}

// A text longer than its column, written after its row's insert or its
// update's first statement (a long text in the Oracle dialect): the object
// is its own error and leaves no trace, no row for the insert and the old
// values for the update, under every protocol. A long text that fits is
// written whole. On 7.4-1 the transaction goes with the refused text, and
// with it the batch. The target holds exactly the rows the outcomes call
// written, and the row it held before.
TEST_P(OleDBPostgresProtocolTest, ALongTextTheColumnRefusesLeavesNoTraceOfItsObject) {
  PostgresServer& pg = PostgresServer::Get();
  const std::string into = pg.NewDatabase();
  pg.Execute(into, {"CREATE TABLE \"NOTES\" (\"K\" int PRIMARY KEY, \"NAME\" text, \"NOTE\" varchar(4000))",
                    "INSERT INTO \"NOTES\" VALUES (3, 'old 3', 'old note 3')"});
  const std::string sqlite = dir.File("notes.sqlite");
  oledbtest::MakeDatabase(sqlite, {"CREATE TABLE NOTES (K INTEGER PRIMARY KEY, NAME TEXT, NOTE TEXT)",
                                   "INSERT INTO NOTES VALUES (1, 'kid 1', 'short'), (2, 'kid 2', printf('%.5000c', 'x')), "
                                   "(3, 'kid 3', printf('%.5000c', 'y')), (4, 'kid 4', 'short'), "
                                   "(5, 'kid 5', printf('%.3000c', 'z')), (6, 'kid 6', 'short')"});
  ZEPClass* source = OpenSqlite("sqlite", sqlite, "NOTES");
  ZEPClass* target = OpenPostgres("pg", into, "NOTES", GetParam().options);
  ASSERT_TRUE(source && target);
  ASSERT_NE(Match(*source, *target), nullptr) << ZEPAdapter::gGetError(true);

  ZEPAlgorithm algo(10, 2);  // write batches {1,2} {3,...}
  algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
  const ZEPStatus run = algo.DataTransfer(*source, *target);
  std::ostringstream runText;
  runText << run;
  EXPECT_FALSE(run.IsFatal()) << runText.str();
  ASSERT_EQ(Outcomes(algo).size(), 6u) << runText.str();
  const std::map<long, std::string> failed = Failed(algo);
  for (const long refused : {2L, 3L}) {
    ASSERT_EQ(failed.count(refused), 1u) << refused << " " << Outcomes(algo)[refused];
    EXPECT_NE(failed.at(refused).find("22001"), std::string::npos) << failed.at(refused);
  }
  std::vector<long> failedKeys;
  for (const auto& f : failed) failedKeys.push_back(f.first);
  // On 7.4-1, 1 was written in the batch of 2.
  const std::vector<long> expectFailed =
      GetParam().rollsBackTheTransaction ? std::vector<long>{1, 2, 3} : std::vector<long>{2, 3};
  EXPECT_EQ(failedKeys, expectFailed);
  if (GetParam().rollsBackTheTransaction) {
    EXPECT_NE(failed.at(1).find("Error (3092)"), std::string::npos) << failed.at(1);
  }
  // 3 was there before: it keeps its old values.
  std::vector<long> expectKeys = Written(algo);
  expectKeys.insert(std::lower_bound(expectKeys.begin(), expectKeys.end(), 3L), 3L);
  EXPECT_EQ(Keys(into, "NOTES"), expectKeys);
  EXPECT_EQ(Scalar(into, "select \"NAME\" || '|' || \"NOTE\" from \"NOTES\" where \"K\" = 3"), "old 3|old note 3");
  EXPECT_EQ(Scalar(into, "select length(\"NOTE\") from \"NOTES\" where \"K\" = 5"), "3000");
}

INSTANTIATE_TEST_SUITE_P(Protocols, OleDBPostgresProtocolTest, ::testing::ValuesIn(kProtocols),
                         [](const ::testing::TestParamInfo<Protocol>& prmInfo) {
                           return std::string(prmInfo.param.name);
                         });

}  // namespace
