// Tests of the SQLite backend over real database files.
#include "SqliteBackend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <unistd.h>

#include "OleDate.h"
#include "SchemaFixture.h"
#include "testsupport/TempDir.h"

namespace ado::detail {
namespace {

using testsupport::TempDir;

// Creates a database file with `sql` through SQLite directly.
void MakeDatabase(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

std::vector<Row> ReadAll(Backend& b, const std::string& sql, std::size_t batch = 3) {
  std::vector<Row> rows;
  std::size_t used = 0;
  auto c = b.Execute(sql, {}, nullptr);
  if (c)
    while (c->Fetch(rows, used, batch)) {
    }
  rows.resize(used);
  return rows;
}

Diagnostic FailureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const BackendError& e) {
    EXPECT_EQ(e.Diagnostics().size(), 1u);
    return e.Diagnostics().front();
  }
  ADD_FAILURE() << "no failure";
  return {};
}

class AdoSqliteBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDatabase(path_, "CREATE TABLE t (k INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)");
    b_->Open(path_, "user", "secret", "");
  }
  TempDir dir_;
  std::string path_ = dir_.File("db.sqlite");
  std::unique_ptr<Backend> b_ = NewSqliteBackend();
};

// Connections on several threads at once, each with its own database.
TEST(AdoSqliteMemory, ConnectionsOnSeveralThreadsWorkAtOnce) {
  TempDir dir;
  std::vector<std::thread> threads;
  std::vector<long> counts(4, -1);
  for (std::size_t t = 0; t < counts.size(); ++t)
    threads.emplace_back([&, t] {
      const std::string path = dir.File("m" + std::to_string(t) + ".sqlite");
      std::unique_ptr<Backend> b = NewSqliteBackend();
      b->Open("file:" + path + "?mode=rwc", "", "", "");
      b->Execute("create table t (k INTEGER PRIMARY KEY, v TEXT)", {}, nullptr);
      b->Begin();
      for (int k = 0; k < 500; ++k)
        b->Execute("insert into t values (?, ?)", {Value::Int(k), Value::Text(std::string(k % 300, 'x'))}, nullptr);
      b->Commit();
      counts[t] = static_cast<long>(ReadAll(*b, "select k, v from t where length(v) = k % 300", 50).size());
    });
  for (std::thread& t : threads) t.join();
  for (long c : counts) EXPECT_EQ(c, 500);
}

TEST(AdoSqliteBackendOpen, NeverCreatesAFileUnlessAUriAsksFor) {
  TempDir dir;
  for (const std::string& target : std::vector<std::string>{dir.File("missing.db"), "2:", "Undefined"}) {
    auto b = NewSqliteBackend();
    Diagnostic d = FailureOf([&] { b->Open(target, "u", "p", ""); });
    EXPECT_EQ(d.number, kHrFail);
    EXPECT_EQ(d.sqlState, "08001");
    EXPECT_NE(d.description.find(target), std::string::npos) << d.description;
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  // A file that is not a database is refused as well.
  const std::string text = dir.File("notes.txt");
  { std::ofstream(text) << "this is not a database, just some text that fills the header page\n"; }
  Diagnostic d = FailureOf([&] { NewSqliteBackend()->Open(text, "", "", ""); });
  EXPECT_EQ(d.sqlState, "08001");

  NewSqliteBackend()->Open(":memory:", "", "", "");
  const std::string made = dir.File("made.db");
  NewSqliteBackend()->Open("file:" + made + "?mode=rwc", "", "", "");
  EXPECT_TRUE(std::filesystem::exists(made));
}

TEST_F(AdoSqliteBackendTest, KeepsTheJournalModeAndSetsUpForeignKeys) {
  auto rows = ReadAll(*b_, "PRAGMA journal_mode");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].text, "delete");
  rows = ReadAll(*b_, "PRAGMA foreign_keys");
  EXPECT_EQ(rows[0][0].i, 1);
}

TEST_F(AdoSqliteBackendTest, ExecuteCountsChangesAndBindsText) {
  long n = -1;
  EXPECT_EQ(b_->Execute("insert into t(name) values ('a'), ('b'), ('c')", {}, &n), nullptr);
  EXPECT_EQ(n, 3);
  b_->Execute("update t set name = ? where name = ?", {Value::Text("x'y"), Value::Text("a")}, &n);
  EXPECT_EQ(n, 1);
  // The same text again runs the kept statement with the new values only.
  b_->Execute("update t set name = ? where name = ?", {Value::Text("q"), Value::Text("nobody")}, &n);
  EXPECT_EQ(n, 0);
  b_->Execute("delete t where name = 'nobody'", {}, &n);
  EXPECT_EQ(n, 0);
  b_->Execute("create table u (a int)", {}, &n);
  EXPECT_EQ(n, 0);  // not the count of the previous statement
  auto rows = ReadAll(*b_, "select name from t order by k");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0].text, "x'y");
}

TEST_F(AdoSqliteBackendTest, ParametersAreBoundAsTheirKindAndStatementsAreKept) {
  // A column without affinity stores what is bound as it is: the kind decides.
  b_->Execute("create table v (k int, a)", {}, nullptr);
  Value date;
  date.kind = Value::kDate;
  date.d = 45292.5;  // 2024-01-01 12:00:00
  const std::vector<Value> values = {Value::Int(1LL << 40), Value::Real(0.1), date, Value::Text("t"), Value::Null()};
  for (std::size_t i = 0; i < values.size(); ++i)
    b_->Execute("insert into v values (?, ?)", {Value::Int(static_cast<std::int64_t>(i)), values[i]}, nullptr);
  auto rows = ReadAll(*b_, "select typeof(a), a from v order by k");
  ASSERT_EQ(rows.size(), values.size());
  EXPECT_EQ(rows[0][0].text, "integer");
  EXPECT_EQ(rows[0][1].i, 1LL << 40);
  EXPECT_EQ(rows[1][0].text, "real");
  EXPECT_EQ(rows[1][1].d, 0.1);
  EXPECT_EQ(rows[2][1].text, "2024-01-01 12:00:00");
  EXPECT_EQ(rows[3][1].text, "t");
  EXPECT_EQ(rows[4][0].text, "null");
  // A kept select reads anew each time, also while an earlier run of it is still open.
  auto first = b_->Execute("select a from v where k = ?", {Value::Int(3)}, nullptr);
  auto second = b_->Execute("select a from v where k = ?", {Value::Int(1)}, nullptr);
  std::vector<Row> r1, r2;
  std::size_t u1 = 0, u2 = 0;
  first->Fetch(r1, u1, 10);
  second->Fetch(r2, u2, 10);
  ASSERT_EQ(u1, 1u);
  ASSERT_EQ(u2, 1u);
  EXPECT_EQ(r1[0][0].text, "t");
  EXPECT_EQ(r2[0][0].d, 0.1);
  first.reset();
  second.reset();
  EXPECT_EQ(ReadAll(*b_, "select count(*) from v")[0][0].i, 5);

  // More texts than are kept, while a kept select is open: the open one stays usable and
  // is kept again when its rows are done.
  auto open = b_->Execute("select a from v where k >= ? order by k", {Value::Int(0)}, nullptr);
  for (int i = 0; i < 100; ++i)
    b_->Execute("select a from v where k = ? and " + std::to_string(i) + " = " + std::to_string(i), {Value::Int(i)},
                nullptr);
  std::vector<Row> all;
  std::size_t used = 0;
  open->Fetch(all, used, 10);
  EXPECT_EQ(used, 5u);
  open.reset();
  auto again = b_->Execute("select a from v where k >= ? order by k", {Value::Int(3)}, nullptr);
  all.clear();
  used = 0;
  again->Fetch(all, used, 10);
  EXPECT_EQ(used, 2u);
}

TEST_F(AdoSqliteBackendTest, ValuesFollowTheDeclaredTypeThenTheStorageClass) {
  b_->Execute(
      "create table v (i INTEGER, big BIGINT, r REAL, s TEXT, d DATETIME, dd DATE, b BIT, bl BLOB, n NUMBER, "
      "bad DATETIME)",
      {}, nullptr);
  b_->Execute(
      "insert into v values (-7, 5000000000, 1.5, 'héllo', '2024-01-05 13:04:05', '1899-12-29', 2, x'00ff41', NULL, "
      "'not a date')",
      {}, nullptr);
  auto rows = ReadAll(*b_, "select * from v");
  ASSERT_EQ(rows.size(), 1u);
  const Row& r = rows[0];
  EXPECT_EQ(r[0].kind, Value::kInt);
  EXPECT_EQ(r[0].i, -7);
  EXPECT_EQ(r[1].i, 5000000000LL);
  EXPECT_EQ(r[2].kind, Value::kReal);
  EXPECT_EQ(r[3].text, "héllo");
  EXPECT_EQ(r[4].kind, Value::kDate);
  EXPECT_DOUBLE_EQ(r[4].d, OleDateFromFields(2024, 1, 5, 13, 4, 5));
  EXPECT_EQ(r[5].kind, Value::kDate);
  EXPECT_DOUBLE_EQ(r[5].d, -1.0);
  EXPECT_EQ(r[6].kind, Value::kBool);
  EXPECT_EQ(r[6].i, 1);
  EXPECT_EQ(r[7].kind, Value::kBlob);
  EXPECT_EQ(r[7].text, std::string("\0\xff" "A", 3));
  EXPECT_EQ(r[8].kind, Value::kNull);
  EXPECT_EQ(r[9].kind, Value::kText);  // a date column holding other text keeps it
}

// The written form "YYYY-MM-DD HH:MM:SS" is read at once; every field is still
// checked, and other forms read as before.
TEST(AdoOleDateText, ReadsTheWrittenFormAndChecksEveryField) {
  struct Case {
    const char* text;
    bool date;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  };
  const Case cases[] = {
      {"2024-02-29 23:59:59", true, 2024, 2, 29, 23, 59, 59},
      {"2024-01-05T13:04:05", true, 2024, 1, 5, 13, 4, 5},
      {"0100-01-01 00:00:00", true, 100, 1, 1, 0, 0, 0},
      {"9999-12-31 23:59:59", true, 9999, 12, 31, 23, 59, 59},
      {"2024/03/01 10:20:30", true, 2024, 3, 1, 10, 20, 30},
      {" 2024-03-01 10:20:30 ", true, 2024, 3, 1, 10, 20, 30},
      {"2024-03-01 10:20:30.5", true, 2024, 3, 1, 10, 20, 30},  // the half second below
      {"2023-02-29 00:00:00", false},
      {"2024-04-31 00:00:00", false},
      {"2024-13-01 00:00:00", false},
      {"2024-00-01 00:00:00", false},
      {"2024-01-00 00:00:00", false},
      {"0099-12-31 00:00:00", false},
      {"2024-01-01 24:00:00", false},
      {"2024-01-01 00:60:00", false},
      {"2024-01-01 00:00:60", false},
      {"2024-01-01 0a:00:00", false},
      {"2024-01-01+00:00:00", false},
      {"2024-01-01 -1:00:00", false},
  };
  for (const Case& c : cases) {
    const std::optional<double> d = OleDateFromText(c.text);
    ASSERT_EQ(d.has_value(), c.date) << c.text;
    if (!c.date) continue;
    const double half = std::string_view(c.text).find(".5") != std::string_view::npos ? 0.5 : 0.0;
    EXPECT_DOUBLE_EQ(*d, OleDateFromFields(c.y, c.mo, c.d, c.h, c.mi, c.s + half)) << c.text;
  }
}

// A bound date goes as the text SQLite date values have: every field with
// its leading zeros; nothing outside the years 100 to 9999.
TEST(AdoOleDateText, BoundDatesWriteEveryFieldWithItsZeros) {
  const struct {
    int y, mo, d, h, mi, s;
    const char* text;
  } cases[] = {
      {100, 1, 1, 0, 0, 0, "0100-01-01 00:00:00"},     {999, 9, 9, 9, 9, 9, "0999-09-09 09:09:09"},
      {1899, 12, 30, 0, 0, 0, "1899-12-30 00:00:00"},  {1899, 12, 29, 23, 59, 59, "1899-12-29 23:59:59"},
      {2024, 2, 29, 12, 30, 5, "2024-02-29 12:30:05"}, {9999, 12, 31, 23, 59, 59, "9999-12-31 23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(DateText(OleDateFromFields(c.y, c.mo, c.d, c.h, c.mi, c.s)), c.text) << c.text;
  EXPECT_EQ(DateText(OleDateFromFields(99, 12, 31, 23, 59, 59)), "");
  EXPECT_EQ(DateText(OleDateFromFields(10000, 1, 1, 0, 0, 0)), "");
}

TEST_F(AdoSqliteBackendTest, DateFunctionsOfBothDialectsStoreTheSameText) {
  b_->Execute("create table d (k INTEGER PRIMARY KEY, src TEXT, v DATETIME)", {}, nullptr);
  b_->Execute("insert into d values (1, '2024/03/01 10:20:30', to_date('2024/03/01 10:20:30','YYYY/MM/DD HH24:MI:SS'))",
              {}, nullptr);
  b_->Execute("insert into d values (2, '', CONVERT(datetime, '', 120))", {}, nullptr);
  b_->Execute("insert into d values (3, '', to_date('','YYYY/MM/DD HH24:MI:SS'))", {}, nullptr);
  // Arguments that are not literals are checked by SQLite as the statement runs.
  b_->Execute("insert into d select 4, src, to_date(src,'YYYY/MM/DD HH24:MI:SS') from d where k = 1", {}, nullptr);
  b_->Execute("insert into d select 5, src, CONVERT(datetime, src, 120) from d where k = 2", {}, nullptr);
  b_->Execute("insert into d select 6, src, to_date(src,'YYYY/MM/DD HH24:MI:SS') from d where k = 2", {}, nullptr);
  auto rows = ReadAll(*b_, "select k, typeof(v), v from d order by k");
  const char* expected[] = {"2024-03-01 10:20:30", "1900-01-01 00:00:00", nullptr,
                            "2024-03-01 10:20:30", "1900-01-01 00:00:00", nullptr};
  ASSERT_EQ(rows.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    if (expected[i]) {
      EXPECT_EQ(rows[i][1].text, "text") << i;
      EXPECT_EQ(ReadAll(*b_, "select v from d where k = " + std::to_string(i + 1) + " and v = '" + expected[i] + "'").size(), 1u) << i;
    } else {
      EXPECT_EQ(rows[i][1].text, "null") << i;
    }
  }
  b_->Execute("insert into d values (7, '2024-02-30 00:00:00', NULL)", {}, nullptr);
  Diagnostic bad = FailureOf([&] { ReadAll(*b_, "select CONVERT(datetime, src, 120) from d where k = 7"); });
  EXPECT_EQ(bad.number, kHrErrorsInCommand);
  EXPECT_NE(bad.description.find("2024-02-30"), std::string::npos) << bad.description;
}

TEST_F(AdoSqliteBackendTest, ErrorsMapResultCodes) {
  b_->Execute("insert into t(name) values ('a')", {}, nullptr);
  Diagnostic d = FailureOf([&] { b_->Execute("insert into t(name) values ('a')", {}, nullptr); });
  EXPECT_EQ(d.number, kHrIntegrity);
  EXPECT_EQ(d.sqlState, "23000");
  EXPECT_EQ(d.nativeError, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_NE(d.description.find("UNIQUE"), std::string::npos);
  EXPECT_EQ(d.source, "SQLite");
  d = FailureOf([&] { b_->Execute("selec name from t", {}, nullptr); });
  EXPECT_EQ(d.number, kHrErrorsInCommand);
  EXPECT_EQ(d.sqlState, "42000");
  EXPECT_EQ(d.nativeError, SQLITE_ERROR);
  d = FailureOf([&] { b_->Execute("select 1; select 2", {}, nullptr); });
  EXPECT_EQ(d.number, kHrErrorsInCommand);
  EXPECT_EQ(d.source, "SQLite");
}

// A second writer waits up to its busy timeout (short here), then fails
// with HYT00, naming the database, the time-out and how long it tried: a
// lock held by another connection is no fault of the statement, and the
// text says what happened (no try found the lock free), not that one lock
// lasted that long.
TEST_F(AdoSqliteBackendTest, BusyDatabaseGivesTimeoutStateNamingTheDatabaseAndTheWait) {
  auto other = NewSqliteBackend();
  other->Open(path_, "", "", "");
  other->Begin();
  auto waiting = NewSqliteBackend(std::chrono::milliseconds(50));
  waiting->Open(path_, "", "", "");
  Diagnostic d = FailureOf([&] { waiting->Begin(); });
  EXPECT_EQ(d.sqlState, "HYT00");
  const std::string said = "database is locked: the SQLite database '" + path_ +
                           "': could not get its lock within the busy time-out of 50 ms (other connections held it "
                           "at every try, for ";
  ASSERT_EQ(d.description.rfind(said, 0), 0u) << d.description;
  EXPECT_GE(std::atol(d.description.c_str() + said.size()), 50) << d.description;
  EXPECT_NE(d.description.find(" ms); run again when they let it go"), std::string::npos) << d.description;
  // A file: URI gives its own time-out.
  auto byUri = NewSqliteBackend();
  byUri->Open("file:" + path_ + "?busy_timeout=60", "", "", "");
  d = FailureOf([&] { byUri->Begin(); });
  EXPECT_NE(d.description.find("busy time-out of 60 ms"), std::string::npos) << d.description;
  other->Rollback();
}

// A file: URI's busy time-out is a whole number of milliseconds from 0 to
// 2147483647 (what SQLite's own busy time-out takes). Any other value (a sign,
// a typo, more digits than a wait can use) is refused at the open, naming the
// parameter and its value, before any file is made: it would otherwise be
// read as another wait without a word.
TEST(AdoSqliteBackendOpen, ABusyTimeOutThatIsNoWholeNumberOfMillisecondsIsRefused) {
  TempDir dir;
  const std::string path = dir.File("db.sqlite");
  MakeDatabase(path, "CREATE TABLE t (k INTEGER PRIMARY KEY)");
  for (const char* value : {"-5", "12345678901234567890", "2147483648", "abc", "", "1.5", "+5", " 5", "5ms"}) {
    SCOPED_TRACE(std::string("busy_timeout=") + value);
    Diagnostic d = FailureOf([&] { NewSqliteBackend()->Open("file:" + path + "?busy_timeout=" + value, "", "", ""); });
    EXPECT_EQ(d.sqlState, "08001");
    EXPECT_NE(d.description.find(std::string("busy_timeout=") + value + " is no whole number of milliseconds"),
              std::string::npos)
        << d.description;
    const std::string made = dir.File("made.sqlite");
    FailureOf([&] { NewSqliteBackend()->Open("file:" + made + "?mode=rwc&busy_timeout=" + value, "", "", ""); });
    EXPECT_FALSE(std::filesystem::exists(made));
  }
  for (const char* value : {"0", "70", "2147483647"}) {
    SCOPED_TRACE(std::string("busy_timeout=") + value);
    NewSqliteBackend()->Open("file:" + path + "?busy_timeout=" + value, "", "", "");
  }
}

// A file: URI that gives its busy time-out twice is refused at the open, naming the
// parameter, before any file is made: which wait counts would be a guess (SQLite would
// take the first without a word). The same value twice too: one is meant.
TEST(AdoSqliteBackendOpen, ABusyTimeOutGivenTwiceIsRefusedByName) {
  TempDir dir;
  const std::string path = dir.File("db.sqlite");
  MakeDatabase(path, "CREATE TABLE t (k INTEGER PRIMARY KEY)");
  for (const char* parameters : {"busy_timeout=100&busy_timeout=60000", "busy_timeout=70&cache=private&busy_timeout=70",
                                 "busy_timeout=-5&busy_timeout=70"}) {
    SCOPED_TRACE(parameters);
    Diagnostic d = FailureOf([&] { NewSqliteBackend()->Open("file:" + path + "?" + parameters, "", "", ""); });
    EXPECT_EQ(d.sqlState, "08001");
    EXPECT_NE(d.description.find("busy_timeout is given more than once: give it once, with the wait meant"),
              std::string::npos)
        << d.description;
    const std::string made = dir.File("made.sqlite");
    FailureOf([&] { NewSqliteBackend()->Open("file:" + made + "?mode=rwc&" + parameters, "", "", ""); });
    EXPECT_FALSE(std::filesystem::exists(made));
  }
}

// An open that finds the database locked for reading (another connection's exclusive
// transaction) waits the busy time-out in force and says which: the backend's own, or the
// one a file: URI gives, and that no try got the lock within it.
TEST_F(AdoSqliteBackendTest, AnOpenOfALockedDatabaseNamesTheBusyTimeOutInForce) {
  auto holder = NewSqliteBackend();
  holder->Open(path_, "", "", "");
  holder->Execute("BEGIN EXCLUSIVE", {}, nullptr);
  const struct {
    const char* what;
    std::chrono::milliseconds backendTimeout;
    std::string target;
    const char* says;
  } cases[] = {
      {"the backend's time-out", std::chrono::milliseconds(50), path_,
       "could not get its lock within the busy time-out of 50 ms"},
      {"a file: URI's time-out", std::chrono::milliseconds(50), "file:" + path_ + "?busy_timeout=70",
       "could not get its lock within the busy time-out of 70 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Diagnostic d = FailureOf([&] { NewSqliteBackend(c.backendTimeout)->Open(c.target, "", "", ""); });
    EXPECT_EQ(d.sqlState, "08001");
    EXPECT_NE(d.description.find("database is locked"), std::string::npos) << d.description;
    EXPECT_NE(d.description.find(c.says), std::string::npos) << d.description;
  }
  holder->Execute("ROLLBACK", {}, nullptr);
}

// While a cancel is in force for the process, a wait for a lock gives up at once, as a
// cancelled statement does, instead of waiting out its busy time-out: a statement's (here
// a transaction's begin, which waits for the other writer) and an open's (which cannot
// read a database held in an exclusive transaction). What needs no lock runs as usual.
// Withdrawn, both wait out their time-outs again.
TEST_F(AdoSqliteBackendTest, ACancelInForceCutsEveryWaitForALockUntilWithdrawn) {
  auto writer = NewSqliteBackend();
  writer->Open(path_, "", "", "");
  writer->Begin();
  writer->Execute("insert into t(name) values ('held')", {}, nullptr);
  const std::string lockedPath = dir_.File("locked.sqlite");
  MakeDatabase(lockedPath, "CREATE TABLE u (k INTEGER PRIMARY KEY)");
  auto exclusive = NewSqliteBackend();
  exclusive->Open(lockedPath, "", "", "");
  exclusive->Execute("BEGIN EXCLUSIVE", {}, nullptr);
  auto waiting = NewSqliteBackend();
  waiting->Open(path_, "", "", "");
  {
    struct InForce {
      InForce() { SetCancelInForce(true); }
      ~InForce() { SetCancelInForce(false); }
    } inForce;
    Diagnostic d = FailureOf([&] { waiting->Begin(); });
    EXPECT_EQ(d.number, kHrCanceled);
    EXPECT_EQ(d.sqlState, "HY008");
    EXPECT_EQ(d.description.rfind("Operation canceled: the statement was cancelled while it waited for the SQLite "
                                  "database '" + path_ + "'", 0),
              0u)
        << d.description;
    EXPECT_FALSE(waiting->InTransaction());
    EXPECT_EQ(ReadAll(*waiting, "select count(*) from t")[0][0].i, 0);  // a read waits for nothing
    d = FailureOf([&] { NewSqliteBackend()->Open(lockedPath, "", "", ""); });
    EXPECT_EQ(d.number, kHrCanceled);
    EXPECT_EQ(d.sqlState, "HY008");
    EXPECT_NE(d.description.find("'" + lockedPath + "' was not opened"), std::string::npos) << d.description;
  }
  Diagnostic d = FailureOf([&] { NewSqliteBackend(std::chrono::milliseconds(50))->Open(lockedPath, "", "", ""); });
  EXPECT_EQ(d.sqlState, "08001");
  EXPECT_NE(d.description.find("busy time-out of 50 ms"), std::string::npos) << d.description;
  auto waitingAgain = NewSqliteBackend(std::chrono::milliseconds(50));
  waitingAgain->Open(path_, "", "", "");
  d = FailureOf([&] { waitingAgain->Begin(); });
  EXPECT_EQ(d.sqlState, "HYT00");
  EXPECT_NE(d.description.find("busy time-out of 50 ms"), std::string::npos) << d.description;
  exclusive->Execute("ROLLBACK", {}, nullptr);
  writer->Rollback();
  waiting->Begin();  // the same connection, now that the lock is gone
  waiting->Rollback();
}

TEST_F(AdoSqliteBackendTest, TransactionsRefuseNestingAndUnmatchedEnds) {
  EXPECT_EQ(FailureOf([&] { b_->Commit(); }).number, kHrNoTransaction);
  b_->Begin();
  EXPECT_TRUE(b_->InTransaction());
  EXPECT_EQ(FailureOf([&] { b_->Begin(); }).number, kHrTransactionExists);
  b_->Execute("insert into t(name) values ('gone')", {}, nullptr);
  b_->Rollback();
  EXPECT_FALSE(b_->InTransaction());
  EXPECT_TRUE(ReadAll(*b_, "select * from t").empty());
  EXPECT_EQ(FailureOf([&] { b_->Rollback(); }).number, kHrNoTransaction);
}

TEST_F(AdoSqliteBackendTest, CursorStreamsInBatchesAndReleasesItsStatementAtTheEnd) {
  b_->Execute("insert into t(name) with recursive s(x) as (select 1 union all select x + 1 from s where x < 10) select 'n' || x from s", {}, nullptr);
  auto c = b_->Execute("select name from t order by k", {}, nullptr);
  std::vector<Row> rows;
  std::size_t used = 0;
  EXPECT_TRUE(c->Fetch(rows, used, 4));
  EXPECT_EQ(used, 4u);
  // A second batch written over the first reuses its rows.
  used = 0;
  EXPECT_TRUE(c->Fetch(rows, used, 4));
  EXPECT_EQ(rows[0][0].text, "n5");
  EXPECT_FALSE(c->Fetch(rows, used, 4));
  EXPECT_EQ(used, 6u);
  EXPECT_EQ(rows[5][0].text, "n10");
  // The cursor is still alive but holds no statement: the table can be dropped.
  b_->Execute("drop table t", {}, nullptr);
  auto empty = b_->Execute("select 1 where 0", {}, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Columns().size(), 1u);
  used = 0;
  EXPECT_FALSE(empty->Fetch(rows, used, 1));
  EXPECT_EQ(used, 0u);
}

class AdoSqliteSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string sql;
    for (const char* statement : ado::testing::kSchemaFixture) sql += std::string(statement) + ";\n";
    MakeDatabase(path_, sql.c_str());
    b_->Open(path_, "", "", "");
  }
  TempDir dir_;
  std::string path_ = dir_.File("schema.sqlite");
  std::unique_ptr<Backend> b_ = NewSqliteBackend();
};

TEST_F(AdoSqliteSchemaTest, TablesByNameWithTheirTypes) {
  std::vector<std::pair<std::string, std::string>> got;
  for (const TableRow& t : b_->Tables({})) got.emplace_back(t.name, t.type);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"customer", "TABLE"}, {"line", "TABLE"}, {"orders", "TABLE"},
      {"sqlite_sequence", "SYSTEM TABLE"}, {"v_customer", "VIEW"}};
  EXPECT_EQ(got, expected);
  // Owner restrictions are accepted and ignored; the others compare exactly.
  EXPECT_EQ(b_->Tables({std::string("main"), std::string("SCOTT"), std::nullopt, std::string("VIEW")}).size(), 1u);
  EXPECT_TRUE(b_->Tables({std::nullopt, std::nullopt, std::string("CUSTOMER")}).empty());
}

TEST_F(AdoSqliteSchemaTest, ColumnsByTableThenOrdinalWithTypes) {
  struct Expected {
    const char* table;
    const char* column;
    std::uint32_t ordinal;
    bool nullable;
    std::uint16_t type;
    std::optional<std::uint32_t> length;
    std::optional<std::uint16_t> precision;
    std::optional<std::int16_t> scale;
  };
  const Expected expected[] = {
      {"orders", "region", 1, true, kDbStr, 2, {}, {}},
      {"orders", "code", 2, true, kDbStr, 10, {}, {}},
      {"orders", "no", 3, true, kDbI4, {}, 10, {}},
      {"orders", "amount", 4, true, kDbNumeric, {}, 10, 2},
      {"orders", "note", 5, true, kDbWStr, 2147483647u, {}, {}},
  };
  auto rows = b_->Columns({std::nullopt, std::nullopt, std::string("orders")});
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Expected& e = expected[i];
    EXPECT_EQ(rows[i].table, e.table);
    EXPECT_EQ(rows[i].column, e.column);
    EXPECT_EQ(rows[i].ordinal, e.ordinal);
    EXPECT_EQ(rows[i].nullable, e.nullable) << e.column;
    EXPECT_EQ(rows[i].dbType, e.type) << e.column;
    EXPECT_EQ(rows[i].maxLength, e.length) << e.column;
    EXPECT_EQ(rows[i].precision, e.precision) << e.column;
    EXPECT_EQ(rows[i].scale, e.scale) << e.column;
  }
  // All tables, views and system tables, grouped by table in name order.
  std::vector<std::string> order;
  for (const ColumnRow& c : b_->Columns({}))
    if (order.empty() || order.back() != c.table) order.push_back(c.table);
  EXPECT_EQ(order, (std::vector<std::string>{"customer", "line", "orders", "sqlite_sequence", "v_customer"}));
  // An INTEGER PRIMARY KEY cannot hold NULL.
  auto id = b_->Columns({std::nullopt, std::nullopt, std::string("customer"), std::string("id")});
  ASSERT_EQ(id.size(), 1u);
  EXPECT_FALSE(id[0].nullable);
}

TEST_F(AdoSqliteSchemaTest, IndexesPrimaryKeyFirstThenUniqueThenOthers) {
  std::vector<std::string> got;
  for (const IndexRow& r : b_->Indexes({}))
    got.push_back(r.table + " " + r.index + " " + r.column + " " + (r.unique ? "U" : "-") + (r.primaryKey ? "P" : "-") +
                  std::to_string(r.ordinal));
  const std::vector<std::string> expected = {
      "customer PK_customer id UP1",
      "customer sqlite_autoindex_customer_1 region U-1",
      "customer sqlite_autoindex_customer_1 code U-2",
      "customer ux_customer_name_region name U-1",
      "customer ux_customer_name_region region U-2",
      "customer ix_customer_name name --1",
      "line PK_line id UP1",
      "orders PK_orders region UP1",
      "orders PK_orders code UP2",
      "orders PK_orders no UP3",
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(b_->Indexes({std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string("orders")}).size(), 3u);
}

TEST_F(AdoSqliteSchemaTest, ForeignKeysByTableKeyAndOrdinal) {
  std::vector<std::string> got;
  for (const ForeignKeyRow& r : b_->ForeignKeys({}))
    got.push_back("[" + r.name + "] " + r.fkTable + "." + r.fkColumn + " -> " + r.pkTable + "." + r.pkColumn + " " +
                  std::to_string(r.ordinal));
  const std::vector<std::string> expected = {
      "[] line.region -> orders.region 1",
      "[] line.code -> orders.code 2",
      "[] line.no -> orders.no 3",
      "[] line.cust -> customer.id 1",
      "[] orders.region -> customer.region 1",
      "[] orders.code -> customer.code 2",
  };
  EXPECT_EQ(got, expected);
  Restrictions onlyCustomer(6);
  onlyCustomer[2] = "customer";
  EXPECT_EQ(b_->ForeignKeys(onlyCustomer).size(), 3u);
}


TEST(AdoSqliteBackendOpen, LeavesTheJournalModeAndReadsAFileItCannotWrite) {
  TempDir dir;
  const std::string path = dir.File("owner.db");
  MakeDatabase(path, "CREATE TABLE t (k INTEGER PRIMARY KEY); INSERT INTO t VALUES (1);");
  {
    auto b = NewSqliteBackend();
    b->Open(path, "", "", "");
    EXPECT_EQ(ReadAll(*b, "select k from t").size(), 1u);
  }
  // The owner's journal mode is still the file's.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "delete");
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));

  // A file whose mode forbids writing opens read-only: reads work, a write fails.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  std::filesystem::permissions(dir.File(""), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  if (access(path.c_str(), W_OK) == 0) {
    std::filesystem::permissions(dir.File(""), std::filesystem::perms::owner_all);
    GTEST_SKIP() << "file modes do not hold for this user";
  }
  auto b = NewSqliteBackend();
  b->Open(path, "", "", "");
  EXPECT_EQ(ReadAll(*b, "select k from t").size(), 1u);
  Diagnostic d = FailureOf([&] { b->Execute("insert into t values (2)", {}, nullptr); });
  EXPECT_NE(d.description.find("readonly"), std::string::npos) << d.description;
  std::filesystem::permissions(dir.File(""), std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace ado::detail
