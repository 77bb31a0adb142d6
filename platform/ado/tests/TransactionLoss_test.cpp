// What becomes of a transaction when one of its statements fails, on every database the tests
// have: SQLite files opened directly and through the SQLite ODBC driver, and a PostgreSQL
// server through psqlODBC with each of its ways of handling an error in a transaction (the
// default statement-level rollback, Protocol=7.4-1 that rolls back the whole transaction,
// Protocol=7.4-0 that leaves it aborted).  Whatever the database does, what a caller was
// told is what the database keeps: rows the caller was told went in stay when the commit
// succeeds, a transaction the database took is refused from then on and commits nothing,
// no statement runs outside the caller's transaction, and the next transaction begins.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ado/ado.h"
#include "ado/odbc_testing.h"
#include "ado/postgres_testing.h"
#include "ado/testing.h"
#include "comrt/errorinfo.h"
#include "testsupport/TempDir.h"
#include "Thrown.h"

namespace ado {
namespace {

using testsupport::TempDir;

struct Target {
  const char* name;
  bool postgres;
  bool odbc;
  const char* options;  // psqlODBC's options
  bool wholeRollback;   // every failed statement takes the transaction with it
};
void PrintTo(const Target& prmTarget, std::ostream* prmOut) { *prmOut << prmTarget.name; }

const Target kTargets[] = {
    {"Sqlite", false, false, "", false},
    {"SqliteOdbc", false, true, "", false},
    {"PostgresStatementRollback", true, true, "", false},
    {"PostgresRollbackOnError", true, true, "Protocol=7.4-1", true},
    {"PostgresAbortedTransaction", true, true, "Protocol=7.4-0", true},
};

// A statement that fails inside a transaction, and the tables it fails on. The table t (k,
// v) takes the rows the caller writes around it.
struct Case {
  const char* name;
  const char* sqlite;                 // the tables on SQLite; null: not a case there
  std::vector<std::string> postgres;  // the tables on PostgreSQL; empty: not a case there
  const char* setUp;                  // sent on the connection first (SQLite only), or null
  const char* victim;                 // the statement that fails, or that the commit refuses
  const char* hook;                   // the test hook's answer to the victim, or null
  bool odbcOnly;                      // the failure is a driver's: not a case on SQLite itself
  bool sqliteTakes;                   // on SQLite the failure takes the whole transaction
  bool atCommit;                      // the commit is refused, not the statement
};

const char* const kPgTable = "CREATE TABLE t (k int PRIMARY KEY, v text)";
const char* const kPgRefuse =
    "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN IF NEW.v = 'victim' THEN RAISE "
    "EXCEPTION 'refused'; END IF; RETURN NEW; END$$";
const char* const kPgTrigger = "CREATE TRIGGER refuse BEFORE INSERT ON t FOR EACH ROW EXECUTE FUNCTION refuse()";

const Case kCases[] = {
    {"a trigger that rolls back",
     "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT);"
     "CREATE TRIGGER refuse BEFORE INSERT ON t WHEN NEW.v = 'victim' BEGIN SELECT RAISE(ROLLBACK, 'refused'); END",
     {kPgTable, kPgRefuse, kPgTrigger}, nullptr, "insert into t(k, v) values (2, 'victim')", nullptr, false, true,
     false},
    {"a trigger that aborts its statement",
     "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT);"
     "CREATE TRIGGER refuse BEFORE INSERT ON t WHEN NEW.v = 'victim' BEGIN SELECT RAISE(ABORT, 'refused'); END",
     {}, nullptr, "insert into t(k, v) values (2, 'victim')", nullptr, false, false, false},
    {"a column that rolls back on conflict", "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL ON CONFLICT ROLLBACK)",
     {"CREATE TABLE t (k int PRIMARY KEY, v text NOT NULL)"}, nullptr, "insert into t(k, v) values (2, NULL)", nullptr,
     false, true, false},
    {"a CHECK", "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT CHECK (v <> 'victim'))",
     {"CREATE TABLE t (k int PRIMARY KEY, v text CHECK (v <> 'victim'))"}, nullptr,
     "insert into t(k, v) values (2, 'victim')", nullptr, false, false, false},
    {"a deferred constraint at the commit",
     "CREATE TABLE p (id INTEGER PRIMARY KEY);"
     "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT, p INTEGER REFERENCES p (id) DEFERRABLE INITIALLY DEFERRED)",
     {"CREATE TABLE p (id int PRIMARY KEY)",
      "CREATE TABLE t (k int PRIMARY KEY, v text, p int REFERENCES p (id) DEFERRABLE INITIALLY DEFERRED)"},
     "PRAGMA foreign_keys = ON", "insert into t(k, v, p) values (2, 'victim', 99)", nullptr, false, false, true},
    // A database that may grow no further: SQLite rolls the whole transaction back.
    {"a full disk", "CREATE TABLE t (k INTEGER PRIMARY KEY, v BLOB)", {}, "PRAGMA max_page_count = 8",
     "insert into t(k, v) values (2, zeroblob(1000000))", nullptr, false, true, false},
    {"an I/O error after which SQLite rolled back", "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)", {}, nullptr,
     "insert into t(k, v) values (2, 'victim')", "HY000 ended", false, true, false},
    {"a server that rolls back and goes on in a new transaction (SQL Server's XACT_ABORT)",
     "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)", {}, nullptr, "insert into t(k, v) values (2, 'victim')",
     "23000 rollback", true, true, false},
};

using ado::testing::Thrown;

class AdoTransactionLossTest : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    if (GetParam().postgres && !testing::PostgresServer::Get().Available())
      GTEST_SKIP() << "no PostgreSQL server: " << testing::PostgresServer::Get().Reason();
    if (GetParam().odbc && !GetParam().postgres) {
      ASSERT_FALSE(testing::OdbcEnvironment::Get().driver().empty())
          << "the SQLite ODBC driver (Debian package libsqliteodbc) is not installed: run scripts/setup.sh";
    }
  }
  void TearDown() override { testing::SetStatementHook(nullptr); }

  // A new database holding the case's tables; false when the case is none on this target.
  bool MakeDatabase(const Case& prmCase) {
    if (GetParam().postgres) {
      if (prmCase.postgres.empty()) return false;
      testing::PostgresServer& pg = testing::PostgresServer::Get();
      database_ = pg.NewDatabase();
      pg.Execute(database_, prmCase.postgres);
      return true;
    }
    if (prmCase.sqlite == nullptr || (prmCase.odbcOnly && !GetParam().odbc)) return false;
    database_ = dir_.File("db" + std::to_string(++files_) + ".sqlite");
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(database_.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, prmCase.sqlite, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
    return true;
  }
  ConnectionPtr Open() {
    ConnectionPtr c;
    EXPECT_EQ(CreateConnection(&c), S_OK);
    const Target& t = GetParam();
    if (t.postgres)
      c->Open("Provider=MSDAORA; Data Source=odbc:" + testing::PostgresServer::Get().ConnectionString(database_, t.options));
    else if (t.odbc)
      c->Open("Provider=MSDAORA; Data Source=odbc:" + testing::OdbcConnectionString(database_));
    else
      c->Open("Provider=MSDAORA; Data Source=" + database_);
    return c;
  }
  // The values of t, in key order, as a new connection reads them.
  std::vector<std::string> Rows() {
    ConnectionPtr c = Open();
    std::vector<std::string> out;
    for (RecordsetPtr rs = c->Execute("select v from t order by k"); !rs->EndOfFile(); rs->MoveNext())
      out.push_back(rs->Fields()->Item(0L)->Value().ToString());
    return out;
  }

  TempDir dir_;
  int files_ = 0;
  std::string database_;
};

TEST_P(AdoTransactionLossTest, TheDatabaseKeepsExactlyWhatTheCallerWasToldAndNothingRunsOutsideATransaction) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!MakeDatabase(c)) continue;
    ConnectionPtr conn = Open();
    if (c.setUp && !GetParam().postgres) conn->Execute(c.setUp);
    if (c.hook) {
      const std::string victim = c.victim, answer = c.hook;
      testing::SetStatementHook([victim, answer](const std::string& prmSql) {
        return prmSql == victim ? answer : std::string();
      });
    }
    std::vector<std::string> told;  // the values whose insert the caller was told went in
    bool victimFailed = false, lateRefused = false;
    conn->BeginTrans();
    auto insert = [&](const std::string& prmSql, const std::string& prmValue) {
      try {
        conn->Execute(prmSql);
        told.push_back(prmValue);
        return true;
      } catch (const com::ComError&) {
        return false;
      }
    };
    ASSERT_TRUE(insert("insert into t(k, v) values (1, 'early')", "early"));
    victimFailed = !insert(c.victim, "victim");
    lateRefused = !insert("insert into t(k, v) values (3, 'late')", "late");
    bool committed = true;
    try {
      conn->CommitTrans();
    } catch (const com::ComError&) {
      committed = false;
      conn->RollbackTrans();
    }
    testing::SetStatementHook(nullptr);

    EXPECT_EQ(Rows(), committed ? told : std::vector<std::string>{});
    EXPECT_EQ(victimFailed, !c.atCommit);
    const bool lost = !c.atCommit && (GetParam().wholeRollback || (!GetParam().postgres && c.sqliteTakes));
    EXPECT_EQ(lateRefused, lost);
    EXPECT_EQ(committed, !lost && !c.atCommit);
    EXPECT_FALSE(conn->TransactionLost());

    // The next transactions begin; what one rolls back is not written.
    conn->BeginTrans();
    conn->Execute("insert into t(k, v) values (4, 'rolled back')");
    conn->RollbackTrans();
    conn->BeginTrans();
    conn->Execute("insert into t(k, v) values (5, 'next')");
    conn->CommitTrans();
    std::vector<std::string> after = committed ? told : std::vector<std::string>{};
    after.push_back("next");
    EXPECT_EQ(Rows(), after);
  }
}

// A lost transaction refuses every statement until it is rolled back, and its commit fails,
// naming the statement that took it.
TEST_P(AdoTransactionLossTest, ALostTransactionRefusesItsStatementsUntilItIsRolledBack) {
  if (!MakeDatabase(kCases[0])) GTEST_SKIP() << "no trigger case here";
  ConnectionPtr conn = Open();
  conn->BeginTrans();
  conn->Execute("insert into t(k, v) values (1, 'early')");
  EXPECT_NE(Thrown([&] { conn->Execute("insert into t(k, v) values (2, 'victim')"); }).Error(), S_OK);
  if (!GetParam().wholeRollback && GetParam().postgres) {
    EXPECT_FALSE(conn->TransactionLost());  // psqlODBC rolled back the statement only
    conn->RollbackTrans();
    return;
  }
  EXPECT_TRUE(conn->TransactionLost());
  const com::ComError refused = Thrown([&] { conn->Execute("select count(*) from t"); });
  EXPECT_EQ(refused.Error(), XACT_E_ABORTED);
  EXPECT_NE(refused.Description().find("refused"), std::string::npos) << refused.Description();
  EXPECT_EQ(Thrown([&] { conn->CommitTrans(); }).Error(), XACT_E_ABORTED);
  EXPECT_EQ(Thrown([&] { conn->BeginTrans(); }).Error(), XACT_E_XTIONEXISTS);
  conn->RollbackTrans();
  EXPECT_FALSE(conn->TransactionLost());
  EXPECT_EQ(Rows(), std::vector<std::string>{});
}

// A savepoint groups statements: when one of them fails, what the group wrote before it is
// undone and the transaction's earlier work stays (where the database still holds it: with
// the savepoint, PostgreSQL's aborted transaction is brought back too); without a
// transaction, the group is a transaction of its own.
TEST_P(AdoTransactionLossTest, AGroupUnderASavepointStandsOrFallsTogether) {
  if (!MakeDatabase(kCases[3])) GTEST_SKIP();
  ConnectionPtr conn = Open();
  conn->BeginTrans();
  conn->Execute("insert into t(k, v) values (1, 'early')");
  conn->SetSavepoint();
  EXPECT_EQ(Thrown([&] { conn->SetSavepoint(); }).Error(), adErrInvalidArgument);
  conn->Execute("insert into t(k, v) values (2, 'group')");
  const com::ComError failed = Thrown([&] { conn->Execute("insert into t(k, v) values (3, 'victim')"); });
  conn->RollbackToSavepoint();
  ASSERT_GE(conn->Errors()->Count(), 1);  // still the failure's
  EXPECT_EQ(conn->Errors()->Item(0)->Description(), failed.Description());
  const bool lost = GetParam().postgres && std::string(GetParam().options) == "Protocol=7.4-1";
  EXPECT_EQ(conn->TransactionLost(), lost);
  if (lost) {
    conn->RollbackTrans();
    EXPECT_EQ(Rows(), std::vector<std::string>{});
  } else {
    conn->SetSavepoint();
    conn->Execute("insert into t(k, v) values (4, 'kept')");
    conn->ReleaseSavepoint();
    conn->CommitTrans();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"early", "kept"}));
  }

  // Without a transaction.
  conn->Execute("delete from t");
  conn->SetSavepoint();
  conn->Execute("insert into t(k, v) values (1, 'alone')");
  EXPECT_NE(Thrown([&] { conn->Execute("insert into t(k, v) values (3, 'victim')"); }).Error(), S_OK);
  conn->RollbackToSavepoint();
  EXPECT_EQ(Rows(), std::vector<std::string>{});
  conn->SetSavepoint();
  conn->Execute("insert into t(k, v) values (1, 'alone')");
  conn->ReleaseSavepoint();
  EXPECT_EQ(Rows(), std::vector<std::string>{"alone"});
  EXPECT_EQ(Thrown([&] { conn->ReleaseSavepoint(); }).Error(), adErrInvalidArgument);
}

// A statement that waits for a lock another connection holds is cancelled from another
// thread (as a run that is stopped cancels its database work): it fails with the cancel's
// own error, not the lock's time-out, the connection goes on working, and a transaction it
// ran in is kept or lost as the database decided (PostgreSQL keeps it with statement-level
// rollback; on SQLite the wait is the transaction's begin, so none is held).
TEST_P(AdoTransactionLossTest, AStatementWaitingForALockIsCancelledFromAnotherThread) {
  if (GetParam().odbc && !GetParam().postgres)
    GTEST_SKIP() << "the SQLite ODBC driver waits out its own busy time-out: SQLCancel returns only once the "
                    "statement has ended";
  const struct {
    const char* name;
    bool inTransaction;  // the waiting statement runs after an earlier insert in a transaction
  } cases[] = {{"outside a transaction", false}, {"inside a transaction", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(MakeDatabase(kCases[3]));
    ConnectionPtr holder = Open();
    holder->BeginTrans();
    holder->Execute("insert into t(k, v) values (5, 'holder')");

    ConnectionPtr waiter = Open();
    std::vector<std::string> told;
    std::atomic<bool> done{false};
    HRESULT failure = S_OK;
    std::string said;
    std::thread thread([&] {
      try {
        if (c.inTransaction) {
          waiter->BeginTrans();
          waiter->Execute("insert into t(k, v) values (1, 'early')");
          told.push_back("early");
        }
        waiter->Execute("insert into t(k, v) values (5, 'waiter')");
      } catch (const com::ComError& e) {
        failure = e.Error();
        said = e.Description();
      }
      done = true;
    });
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    if (GetParam().postgres) {
      // PostgreSQL says when the statement waits for the holder's lock.
      ConnectionPtr watcher = Open();
      const std::string waiting = "select count(*) from pg_stat_activity where wait_event_type = 'Lock' and datname = '" +
                                  database_ + "'";
      while (!done && Clock::now() < deadline && watcher->Execute(waiting)->Collect(0).ToString() == "0")
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A cancel reaches only what runs at that moment: it is sent until the statement ended.
    while (!done && Clock::now() < deadline) {
      waiter->Cancel();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool cancelled = done;
    holder->RollbackTrans();  // only now: the statement ended while the lock was held
    thread.join();
    EXPECT_TRUE(cancelled) << "the waiting statement did not end while the lock was held";
    EXPECT_EQ(failure, DB_E_CANCELED) << said;
    EXPECT_NE(said.find("Operation canceled"), std::string::npos) << said;

    bool committed = false;
    if (c.inTransaction && !told.empty()) {
      EXPECT_EQ(waiter->TransactionLost(), GetParam().wholeRollback);
      if (!waiter->TransactionLost()) {
        waiter->CommitTrans();
        committed = true;
      } else {
        waiter->RollbackTrans();
      }
    }
    // The connection goes on.
    waiter->Execute("insert into t(k, v) values (6, 'after')");
    std::vector<std::string> rows = committed ? told : std::vector<std::string>{};
    rows.push_back("after");
    EXPECT_EQ(Rows(), rows);
  }
}

// A cancel in force (as a stopped run puts it, CancelAllConnectionsUntilWithdrawn) ends the
// statement that waits for a lock at that moment, as Cancel does, and keeps every later
// statement of the caller from the database until it is withdrawn, so that nothing waits
// again: the transaction stays what the database made of the cancelled statement (nothing
// of the refused ones reached it), and its commit runs as usual meanwhile.
TEST_P(AdoTransactionLossTest, ACancelInForceEndsTheWaitUnderWayAndRefusesTheNextUntilWithdrawn) {
  if (!GetParam().postgres)
    GTEST_SKIP() << "SQLite: the wait is the transaction's begin, which AdoBothBackendsTest and "
                    "AdoSqliteBackendTest cut; the SQLite ODBC driver waits out its own busy time-out";
  ASSERT_TRUE(MakeDatabase(kCases[3]));
  ConnectionPtr holder = Open();
  holder->BeginTrans();
  holder->Execute("insert into t(k, v) values (5, 'holder')");
  ConnectionPtr waiter = Open();
  waiter->BeginTrans();
  waiter->Execute("insert into t(k, v) values (1, 'early')");
  std::atomic<bool> done{false};
  HRESULT failure = S_OK;
  std::thread thread([&] {
    try {
      waiter->Execute("insert into t(k, v) values (5, 'waiter')");
    } catch (const com::ComError& e) {
      failure = e.Error();
    }
    done = true;
  });
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  {
    // PostgreSQL says when the statement waits for the holder's lock.
    ConnectionPtr watcher = Open();
    const std::string waiting =
        "select count(*) from pg_stat_activity where wait_event_type = 'Lock' and datname = '" + database_ + "'";
    while (!done && Clock::now() < deadline && watcher->Execute(waiting)->Collect(0).ToString() == "0")
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  struct InForce {
    InForce() { CancelAllConnectionsUntilWithdrawn(); }
    ~InForce() { WithdrawCancel(); }
  };
  auto inForce = std::make_unique<InForce>();
  while (!done && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool cancelled = done;
  if (!cancelled) holder->RollbackTrans();  // lets the statement end, so that the test can
  thread.join();
  ASSERT_TRUE(cancelled) << "the waiting statement did not end while the lock was held";
  EXPECT_EQ(failure, DB_E_CANCELED);

  EXPECT_EQ(waiter->TransactionLost(), GetParam().wholeRollback);
  // Refused as the cancel's, or as the statement of a lost transaction.
  const com::ComError refused = testing::Thrown([&] { waiter->Execute("insert into t(k, v) values (2, 'late')"); });
  EXPECT_EQ(refused.Error(), GetParam().wholeRollback ? XACT_E_ABORTED : DB_E_CANCELED) << refused.Description();
  EXPECT_NE(refused.Description().find("not sent"), std::string::npos) << refused.Description();
  EXPECT_EQ(waiter->TransactionLost(), GetParam().wholeRollback);
  std::vector<std::string> rows;
  if (!waiter->TransactionLost()) {
    waiter->CommitTrans();
    rows.push_back("early");
  } else {
    waiter->RollbackTrans();
  }
  inForce.reset();
  holder->RollbackTrans();
  waiter->Execute("insert into t(k, v) values (6, 'after')");
  rows.push_back("after");
  EXPECT_EQ(Rows(), rows);
}

// A transaction that only reads, on PostgreSQL (the SQLite cases are AdoBothBackendsTest's):
// a commit of another connection after its first read is not seen by its later reads, nor
// does it wait for the reading transaction. The connection's own isolation level is back
// once the reading transaction has ended, for a transaction that writes as for a statement
// outside one.
TEST_P(AdoTransactionLossTest, AReadTransactionSeesOneCommittedStateAndLeavesTheIsolationLevelAsItWas) {
  if (!GetParam().postgres) GTEST_SKIP() << "the SQLite targets are AdoBothBackendsTest's";
  const Case table{"a table", nullptr, {kPgTable}, nullptr, nullptr, nullptr, false, false, false};
  ASSERT_TRUE(MakeDatabase(table));
  ConnectionPtr reader = Open();
  const auto isolation = [&] {
    return reader->Execute("show transaction_isolation")->Fields()->Item(0L)->Value().ToString();
  };
  const std::string own = isolation();
  reader->BeginReadTrans();
  EXPECT_EQ(isolation(), "serializable");
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(reader->Execute("select v from t")->EndOfFile());
  Open()->Execute("insert into t(k, v) values (1, 'meanwhile')");
  EXPECT_TRUE(reader->Execute("select v from t")->EndOfFile()) << "the reading transaction saw another's commit";
  reader->CommitTrans();
  EXPECT_EQ(isolation(), own);
  EXPECT_FALSE(reader->Execute("select v from t")->EndOfFile());
  reader->BeginTrans();
  EXPECT_EQ(isolation(), own);
  reader->Execute("insert into t(k, v) values (2, 'after')");
  reader->CommitTrans();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"meanwhile", "after"}));
}

INSTANTIATE_TEST_SUITE_P(Databases, AdoTransactionLossTest, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& prmInfo) { return std::string(prmInfo.param.name); });

}  // namespace
}  // namespace ado
