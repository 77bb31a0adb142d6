// The database layer's behaviour on both backends: SQLite files opened directly, and the same
// files reached through unixODBC and the SQLite ODBC driver (so the ODBC backend's catalog
// mapping, transactions and diagnostics run against a real driver).  Where the two differ,
// the test says why.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <thread>

#include "SchemaFixture.h"
#include "ado/ado.h"
#include "ado/odbc_testing.h"
#include "ado/testing.h"
#include "comrt/errorinfo.h"
#include "comrt/oledate.h"
#include "comrt/safearray.h"
#include "testsupport/TempDir.h"
#include "Thrown.h"

namespace ado {
namespace {

using testsupport::TempDir;

struct Target {
  const char* name;
  bool odbc;
  // The connection string of a SQLite file, as the adapter builds it for its provider.
  std::string (*connectionString)(const std::string& path);
};
// A target prints as its name in test listings and failures.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

const Target kTargets[] = {
    {"Sqlite", false, [](const std::string& path) { return "Provider=MSDAORA; Data Source=" + path; }},
    // Oracle's form: the whole ODBC connection string is the Data Source.
    {"OdbcAsOracle", true,
     [](const std::string& path) { return "Provider=MSDAORA; Data Source=odbc:" + ado::testing::OdbcConnectionString(path); }},
    // SQL Server's form: the Server names the driver, the Database goes to ODBC as DATABASE,
    // which for the SQLite driver is the file.
    {"OdbcAsSqlServer", true,
     [](const std::string& path) {
       ado::testing::OdbcEnvironment::Get();
       return std::string("Provider=SQLOLEDB;Server=odbc:DRIVER=") + ado::testing::kOdbcDriver + ";Database=" + path;
     }},
};

using ado::testing::Thrown;

void MakeDatabase(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

class AdoBothBackendsTest : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    if (GetParam().odbc) {
      ASSERT_FALSE(ado::testing::OdbcEnvironment::Get().driver().empty())
          << "the SQLite ODBC driver (Debian package libsqliteodbc) is not installed: run scripts/setup.sh";
    }
    MakeDatabase(path_,
                 "CREATE TABLE n (k INTEGER PRIMARY KEY, v TEXT NOT NULL UNIQUE);"
                 "INSERT INTO n(k, v) WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < 10) "
                 "SELECT x, 'row ' || x FROM s;");
    conn_ = Open();
  }
  ConnectionPtr Open() {
    ConnectionPtr c;
    EXPECT_EQ(CreateConnection(&c), S_OK);
    c->Open(GetParam().connectionString(path_), "scott", "tiger");
    return c;
  }
  long Count(const ConnectionPtr& c, const std::string& table = "n") {
    return c->Execute("select count(*) from " + table)->Fields()->Item(0L)->Value().ToInt32();
  }
  std::string Read(long k) {
    return conn_->Execute("select v from n where k = " + std::to_string(k))->Fields()->Item(0L)->Value().ToString();
  }
  TempDir dir_;
  std::string path_ = dir_.File("both.sqlite");
  ConnectionPtr conn_;
};

TEST_P(AdoBothBackendsTest, ExecuteCountsChangesAndStreamsRows) {
  long n = -7;
  RecordsetPtr rs = conn_->Execute("insert into n(v) values ('a'), ('b')", &n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(rs->State(), adStateClosed);
  conn_->Execute("delete n where v in ('a', 'b')", &n);  // the servers' delete without FROM
  EXPECT_EQ(n, 2);
  conn_->Execute("update n set v = v where k > 100", &n);
  EXPECT_EQ(n, 0);

  rs = conn_->Execute("select k, v from n order by k", &n);
  EXPECT_EQ(n, -1);
  rs->SetCacheSize(3);
  FieldsPtr f = rs->Fields();
  ASSERT_EQ(f->Count(), 2);
  EXPECT_EQ(f->Item(0L)->Name(), "k");
  long expected = 1;
  for (; !rs->EndOfFile(); rs->MoveNext(), ++expected) {
    EXPECT_EQ(f->Item("K")->Value().vt, VT_I4);
    EXPECT_EQ(f->Item("K")->Value().lVal, expected);
    EXPECT_EQ(f->Item("v")->Value().ToString(), "row " + std::to_string(expected));
  }
  EXPECT_EQ(expected, 11);
  // At its end the recordset holds nothing open: the table can go.
  conn_->Execute("drop table n");
  EXPECT_TRUE(rs->EndOfFile());
  EXPECT_TRUE(conn_->Execute("select 1 where 0")->EndOfFile());
}

TEST_P(AdoBothBackendsTest, ValuesTakeTheirVariantTypes) {
  conn_->Execute(
      "create table v (i INTEGER, big BIGINT, r REAL, s NVARCHAR(10), d DATETIME, b BIT, bl BLOB, amount DECIMAL(10,2), "
      "nul TEXT)");
  conn_->Execute(
      "insert into v values (-5, 5000000000, 2.5, 'Ünï', '2024-02-29 23:59:59', 0, x'610062', 12.25, NULL)");
  RecordsetPtr rs = conn_->Execute("select * from v");
  FieldsPtr f = rs->Fields();
  struct Expected {
    const char* field;
    VARTYPE vt;
    long type;
  };
  const Expected expected[] = {
      {"i", VT_I4, adInteger},       {"big", VT_I8, adBigInt},      {"r", VT_R8, adDouble},
      {"s", VT_BSTR, adWChar},       {"d", VT_DATE, adDBTimeStamp}, {"b", VT_BOOL, adBoolean},
      {"bl", VT_ARRAY | VT_UI1, adBinary}, {"amount", VT_R8, 0},   {"nul", VT_NULL, adWChar},
  };
  for (const Expected& e : expected) {
    EXPECT_EQ(f->Item(e.field)->Value().vt, e.vt) << e.field;
    if (e.type) {
      EXPECT_EQ(f->Item(e.field)->Type(), e.type) << e.field;
    }
  }
  // The SQLite ODBC driver names a result column's type without its (10,2), so the decimal
  // is an unqualified one there; its value is the same.
  EXPECT_EQ(f->Item("amount")->Type(), GetParam().odbc ? adVarNumeric : adNumeric);
  EXPECT_DOUBLE_EQ(f->Item("amount")->Value().dblVal, 12.25);
  EXPECT_EQ(f->Item("big")->Value().ToInt64(), 5000000000LL);
  EXPECT_EQ(f->Item("s")->Value().ToString(), "Ünï");
  com::DateFields when;
  ASSERT_TRUE(com::OleDateToFields(f->Item("d")->Value().date, &when));
  EXPECT_EQ(when.year, 2024);
  EXPECT_EQ(when.day, 29);
  EXPECT_EQ(when.second, 59);
  EXPECT_EQ(f->Item("b")->Value().boolVal, VARIANT_FALSE);
  EXPECT_EQ(f->Item("bl")->Value().As(VT_BSTR).ToString(), std::string("a\0b", 3));
}

TEST_P(AdoBothBackendsTest, TransactionsCommitRollBackAndDoNotNest) {
  EXPECT_EQ(conn_->BeginTrans(), 1);
  conn_->Execute("insert into n(v) values ('kept')");
  EXPECT_EQ(Thrown([&] { conn_->BeginTrans(); }).Error(), XACT_E_XTIONEXISTS);
  conn_->CommitTrans();
  EXPECT_EQ(Count(Open()), 11);

  conn_->BeginTrans();
  conn_->Execute("insert into n(v) values ('dropped')");
  conn_->RollbackTrans();
  EXPECT_EQ(Thrown([&] { conn_->CommitTrans(); }).Error(), XACT_E_NOTRANSACTION);
  EXPECT_EQ(Count(Open()), 11);

  // Releasing the last reference rolls back, even with a recordset still open on it.
  conn_->BeginTrans();
  conn_->Execute("insert into n(v) values ('released')");
  RecordsetPtr open = conn_->Execute("select v from n");
  conn_.reset();
  EXPECT_FALSE(open->EndOfFile());
  open.reset();
  EXPECT_EQ(Count(Open()), 11);
}

// A transaction that only reads sees one committed state of the database: a commit of
// another connection after its first read is not seen by its later reads, whatever the
// journal. With the write-ahead log the commit goes through at once (the reading
// transaction takes no write lock); with the rollback journal it waits until the reading
// transaction has ended. Once it has, the connection sees the commit, and a transaction
// that writes begins and commits as before (ODBC: the connection's own isolation level
// is back). It does not nest with another transaction.
TEST_P(AdoBothBackendsTest, AReadTransactionSeesOneCommittedState) {
  const auto direct = [this](const std::string& prmTimeout) {
    ConnectionPtr c;
    EXPECT_EQ(CreateConnection(&c), S_OK);
    c->Open("Provider=MSDAORA; Data Source=file:" + path_ + "?busy_timeout=" + prmTimeout);
    return c;
  };
  for (const char* journal : {"WAL", "DELETE"}) {
    SCOPED_TRACE(journal);
    conn_.reset();
    direct("5000")->Execute(std::string("PRAGMA journal_mode = ") + journal);
    conn_ = Open();
    const long before = Count(conn_);
    EXPECT_EQ(conn_->BeginReadTrans(), 1);
    EXPECT_EQ(Thrown([&] { conn_->BeginTrans(); }).Error(), XACT_E_XTIONEXISTS);
    EXPECT_EQ(Count(conn_), before);
    std::future<std::string> committed = std::async(std::launch::async, [&] {
      try {
        ConnectionPtr writer = direct("60000");
        writer->BeginTrans();
        writer->Execute("insert into n(v) values ('meanwhile " + std::string(journal) + "')");
        writer->CommitTrans();
        return std::string();
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    });
    // A commit that waits for the reading transaction holds the lock that keeps any new
    // reader out: a read that cannot begin at once says so.
    const auto waitsForTheReader = [&] {
      try {
        Count(direct("0"));
        return false;
      } catch (const com::ComError&) {
        return true;
      }
    };
    const bool wal = std::string(journal) == "WAL";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (committed.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready && !waitsForTheReader())
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the other writer neither committed nor waited";
    EXPECT_EQ(committed.wait_for(std::chrono::seconds(0)) == std::future_status::ready, wal)
        << (wal ? "the reading transaction kept another writer from committing"
                : "the commit did not wait for the reading transaction");
    EXPECT_EQ(Count(conn_), before) << "the reading transaction saw another connection's commit";
    EXPECT_EQ(Count(conn_, "n where v = 'meanwhile " + std::string(journal) + "'"), 0);
    conn_->RollbackTrans();
    EXPECT_EQ(committed.get(), "");
    EXPECT_EQ(Count(conn_), before + 1);
    conn_->BeginTrans();
    conn_->Execute("insert into n(v) values ('after " + std::string(journal) + "')");
    conn_->CommitTrans();
    EXPECT_EQ(Count(direct("5000")), before + 2);
  }
}

// A transaction is lost whenever the connection failed inside it or the database no longer
// holds its earlier statements (a driver that rolled the whole transaction back with a
// failed statement): its commit fails and nothing of it is kept.  A statement that merely
// fails leaves the rest of the transaction to be committed.
TEST_P(AdoBothBackendsTest, ATransactionWhoseWorkIsGoneIsLostAndCommitsNothing) {
  struct Case {
    const char* name;
    const char* when;    // the statement the hook fails (a part of its text)
    const char* answer;  // the hook's answer there
    bool odbcOnly;       // the SQLite library itself neither sets savepoints nor drops transactions
    bool lost;
  };
  const Case cases[] = {
      {"communication link failure", "'victim'", "08S01", false, true},
      {"administrator shutdown", "'victim'", "57P01", false, true},
      {"connection failure", "'victim'", "08006", false, true},
      {"failed savepoint", "SAVEPOINT", "HY000", true, true},
      {"transaction-level rollback", "'victim'", "23505 rollback", true, true},
      {"dead connection after the commit", "COMMIT", "dead", false, true},
      {"unique violation, statement-level rollback", "'victim'", "23505", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.odbcOnly && !GetParam().odbc) continue;
    testing::SetStatementHook([&](const std::string& prmSql) -> std::string {
      return prmSql.find(c.when) != std::string::npos ? c.answer : "";
    });
    conn_->BeginTrans();
    bool failed = false;
    try {
      conn_->Execute("insert into n(v) values ('early')");
      conn_->Execute("insert into n(v) values ('victim')");
    } catch (const com::ComError& e) {
      failed = true;
      EXPECT_TRUE(e.Error() != S_OK);
    }
    bool committed = true;
    try {
      conn_->CommitTrans();
    } catch (const com::ComError&) {
      committed = false;
      // A commit answered by a dead connection has ended the transaction: nothing is left
      // to roll back, and saying so is the answer.
      try {
        conn_->RollbackTrans();
      } catch (const com::ComError&) {
        EXPECT_STREQ(c.answer, "dead");
      }
    }
    testing::SetStatementHook(nullptr);
    EXPECT_EQ(committed, !c.lost);
    EXPECT_EQ(failed, std::string(c.when) != "COMMIT");
    if (!c.lost) {
      EXPECT_EQ(Count(Open()), 11);  // 'early' was committed
      conn_->Execute("delete n where v = 'early'");
    } else if (std::string(c.when) != "COMMIT") {
      EXPECT_EQ(Count(Open()), 10);  // 'early' is gone with its transaction
    } else {
      conn_->Execute("delete n where v in ('early', 'victim')");
    }
    // The next transaction starts afresh.
    conn_->BeginTrans();
    conn_->Execute("insert into n(v) values ('next')");
    conn_->CommitTrans();
    EXPECT_EQ(Count(Open()), 11);
    conn_->Execute("delete n where v = 'next'");
  }
}

// A driver that rolls back the whole transaction when a statement fails: the transaction is
// lost with it, nothing of it is sent again, and what is refused afterwards names the
// statement that failed first.
TEST_P(AdoBothBackendsTest, AFailedStatementThatTookTheTransactionLosesIt) {
  if (!GetParam().odbc) GTEST_SKIP() << "the SQLite library rolls back without a driver between";
  int sent = 0;
  testing::SetStatementHook([&](const std::string& prmSql) -> std::string {
    if (prmSql.find("'victim'") != std::string::npos) return "23505 rollback";
    if (prmSql.find("'early ") != std::string::npos) ++sent;
    return "";
  });
  conn_->BeginTrans();
  conn_->Execute("insert into n(v) values ('early 1')");
  conn_->Execute("insert into n(v) values ('early 2')");
  const com::ComError e = Thrown([&] { conn_->Execute("insert into n(v) values ('victim')"); });
  EXPECT_NE(e.Description().find("23505"), std::string::npos) << e.Description();
  ErrorsPtr errors = conn_->Errors();
  ASSERT_EQ(errors->Count(), 2);
  EXPECT_EQ(errors->Item(0)->SQLState(), "23505");
  EXPECT_EQ(errors->Item(1)->SQLState(), "40003");
  EXPECT_TRUE(conn_->TransactionLost());
  const com::ComError refused = Thrown([&] { conn_->Execute("insert into n(v) values ('late')"); });
  EXPECT_NE(refused.Description().find("23505"), std::string::npos) << refused.Description();
  EXPECT_NE(Thrown([&] { conn_->CommitTrans(); }).Error(), S_OK);
  conn_->RollbackTrans();
  testing::SetStatementHook(nullptr);
  EXPECT_EQ(sent, 2);  // each once
  EXPECT_EQ(Count(Open()), 10);
}

// A cancel in force (CancelAllConnectionsUntilWithdrawn) keeps every connection of the
// process from waiting for the database until it is withdrawn: a statement that would wait
// for another writer's lock fails at once as a cancelled one does, and so does the open of
// a database another connection holds in an exclusive transaction (SQLite gives up those
// waits; ODBC sends neither the statement nor the connect, as it cannot tell whether the
// server would make them wait).  Withdrawn, the same calls go to the database again.
TEST_P(AdoBothBackendsTest, ACancelInForceRefusesEveryWaitUntilItIsWithdrawn) {
  const std::string lockedPath = dir_.File("locked.sqlite");
  MakeDatabase(lockedPath, "CREATE TABLE u (k INTEGER PRIMARY KEY)");
  // Other connections, through SQLite itself: one writes in n, one holds the whole other file.
  struct Holder {
    sqlite3* db = nullptr;
    ~Holder() { sqlite3_close(db); }
  } writer, exclusive;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &writer.db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer.db, "BEGIN IMMEDIATE; INSERT INTO n(k, v) VALUES (11, 'held')", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_open(lockedPath.c_str(), &exclusive.db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(exclusive.db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  ConnectionPtr opening;
  ASSERT_EQ(CreateConnection(&opening), S_OK);
  {
    struct InForce {
      InForce() { CancelAllConnectionsUntilWithdrawn(); }
      ~InForce() { WithdrawCancel(); }
    } inForce;
    com::ComError e = Thrown([&] { conn_->Execute("insert into n(k, v) values (12, 'waiter')"); });
    EXPECT_EQ(e.Error(), DB_E_CANCELED) << e.Description();
    EXPECT_EQ(e.Description().rfind("Operation canceled: ", 0), 0u) << e.Description();
    e = Thrown([&] { opening->Open(GetParam().connectionString(lockedPath)); });
    EXPECT_EQ(e.Error(), DB_E_CANCELED) << e.Description();
    EXPECT_EQ(e.Description().rfind("Operation canceled: ", 0), 0u) << e.Description();
    EXPECT_EQ(opening->State(), adStateClosed);
  }
  ASSERT_EQ(sqlite3_exec(writer.db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(exclusive.db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  conn_->Execute("insert into n(k, v) values (12, 'waiter')");
  EXPECT_EQ(Count(conn_), 11);
  opening->Open(GetParam().connectionString(lockedPath));
  EXPECT_EQ(Count(opening, "u"), 0);
}

TEST_P(AdoBothBackendsTest, BothDateDialectsReadBackAsDates) {
  conn_->Execute("create table d (k INTEGER PRIMARY KEY, at DATETIME)");
  conn_->Execute("insert into d values (1, to_date('2031/12/31 08:09:10','YYYY/MM/DD HH24:MI:SS'))");
  conn_->Execute("insert into d values (2, CONVERT(datetime, '2031/12/31 08:09:10', 120))");
  conn_->Execute("insert into d values (3, to_date('','YYYY/MM/DD HH24:MI:SS'))");
  conn_->Execute("insert into d values (4, CONVERT(datetime, '', 120))");
  RecordsetPtr rs = conn_->Execute("select at from d order by k");
  std::vector<std::string> got;
  for (; !rs->EndOfFile(); rs->MoveNext()) {
    com::Variant v = rs->Fields()->Item(0L)->Value();
    got.push_back(v.vt == VT_NULL ? "NULL" : com::OleDateToText(v.date));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"12/31/2031 8:09:10 AM", "12/31/2031 8:09:10 AM", "NULL", "1/1/1900"}));
  long n = 0;
  conn_->Execute("delete d where at = CONVERT(datetime, '2031-12-31 08:09:10', 120)", &n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(Thrown([&] {
              conn_->Execute("insert into d values (5, to_date('2031/02/30 00:00:00','YYYY/MM/DD HH24:MI:SS'))");
            }).Error(),
            DB_E_CANTCONVERTVALUE);
  EXPECT_EQ(conn_->Errors()->Count(), 1);
}

TEST_P(AdoBothBackendsTest, LongTextsGoThroughAnUpdatableRecordset) {
  const std::string big = std::string(70000, 'x') + "'; drop table n; -- é";
  RecordsetPtr rs;
  ASSERT_EQ(CreateRecordset(&rs), S_OK);
  rs->SetCursorLocation(adUseClient);
  rs->Open("select v from n where k = 2", conn_, adOpenStatic, adLockOptimistic, adAsyncFetch);
  FieldPtr v = rs->Fields()->Item(0L);
  v->AppendChunk(com::Variant(big.substr(0, 65535)));
  v->AppendChunk(com::Variant(big.substr(65535)));
  rs->Update();
  EXPECT_EQ(Read(2), big);
  EXPECT_EQ(Read(3), "row 3");
  EXPECT_EQ(Count(conn_), 10);

  rs = nullptr;
  ASSERT_EQ(CreateRecordset(&rs), S_OK);
  rs->Open("select v from n where k = 4", conn_, adOpenStatic, adLockOptimistic);
  conn_->Execute("delete from n where k = 4");
  rs->Fields()->Item("V")->AppendChunk(com::Variant(std::string("late")));
  EXPECT_EQ(Thrown([&] { rs->Update(); }).Error(), DB_E_CONCURRENCYVIOLATION);
}

// A password is hidden where a message quotes a connection string's
// password, and nowhere else: with the password "zep" the names zep_work
// and zep, and a path through a folder zep-demo, read as written.
TEST_P(AdoBothBackendsTest, APasswordIsMaskedInConnectionStringsNeverInOtherWords) {
  ConnectionPtr c;
  ASSERT_EQ(CreateConnection(&c), S_OK);
  c->Open(GetParam().connectionString(path_), "scott", "zep");
  const struct {
    const char* sql;
    const char* shown;   // in the message
    const char* hidden;  // never in the message
  } cases[] = {
      {"select zep_work from n", "zep_work", "********"},
      {"select xzep from n", "xzep", "********"},
      {"select zep from n", "zep", "********"},
      {"select 1 from zep.n", "zep.n", "********"},
      {"attach database '/no/such/zep-demo/x.sqlite' as z", "/no/such/zep-demo/x.sqlite", "********"},
      {"select 1 from \"x;PWD=zep;y\"", "x;PWD=********;y", "PWD=zep"},
      {"select 1 from \"Password=zep\"", "Password=********", "Password=zep"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    const com::ComError e = Thrown([&] { c->Execute(k.sql); });
    EXPECT_NE(e.Description().find(k.shown), std::string::npos) << e.Description();
    EXPECT_EQ(e.Description().find(k.hidden), std::string::npos) << e.Description();
    ASSERT_EQ(c->Errors()->Count(), 1);
    EXPECT_NE(c->Errors()->Item(0)->Description().find(k.shown), std::string::npos);
  }
}

TEST_P(AdoBothBackendsTest, ErrorsCollectionDescribesTheLastFailedCall) {
  com::ComError e = Thrown([&] { conn_->Execute("insert into n(v) values ('row 1')"); });
  ErrorsPtr errors = conn_->Errors();
  ASSERT_EQ(errors->Count(), 1);
  ErrorPtr err = errors->Item(0);
  EXPECT_NE(err->Description().find("UNIQUE constraint failed: n.v"), std::string::npos) << err->Description();
  EXPECT_EQ(e.Description(), err->Description());
  EXPECT_EQ(e.Error(), err->Number());
  // The Source is the library or driver that reported the failure.
  EXPECT_EQ(err->Source(), GetParam().odbc ? "sqlite3odbc.so" : "SQLite");
  if (GetParam().odbc) {
    // The SQLite ODBC driver gives every SQLite failure the SQLSTATE HY000, and the HRESULT
    // follows the SQLSTATE's class; SQLite's own result code is the native error.
    EXPECT_EQ(err->SQLState(), "HY000");
    EXPECT_EQ(err->Number(), E_FAIL);
    EXPECT_EQ(err->NativeError(), 19);  // SQLITE_CONSTRAINT
  } else {
    EXPECT_EQ(err->SQLState(), "23000");
    EXPECT_EQ(err->Number(), DB_E_INTEGRITYVIOLATION);
  }

  e = Thrown([&] { conn_->Execute("selec v from n"); });
  ASSERT_EQ(errors->Count(), 1);  // only the last call's messages
  EXPECT_NE(errors->Item(0)->Description().find("syntax error"), std::string::npos);
  EXPECT_EQ(e.Error(), GetParam().odbc ? E_FAIL : DB_E_ERRORSINCOMMAND);  // HY000 again through ODBC

  // The password never shows, even where the database quotes a statement that holds a
  // connection string.
  e = Thrown([&] { conn_->Execute("select 1 from \"Password=tiger\""); });
  EXPECT_EQ(e.Description().find("tiger"), std::string::npos) << e.Description();
  EXPECT_EQ(errors->Item(0)->Description().find("tiger"), std::string::npos);
  conn_->Execute("select 1");
  EXPECT_EQ(errors->Count(), 0);
}

// --- schema rowsets ---

com::Variant Restrictions(std::size_t count, std::initializer_list<std::pair<LONG, const char*>> set) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_VARIANT;
  v.parray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count));
  for (auto& [at, text] : set) {
    com::Variant value(text);
    SafeArrayPutElement(v.parray, &at, &value);
  }
  return com::Variant(v, false);
}

std::vector<std::string> Dump(const RecordsetPtr& rs) {
  std::vector<std::string> out;
  FieldsPtr f = rs->Fields();
  for (; !rs->EndOfFile(); rs->MoveNext()) {
    std::string line;
    for (long i = 0; i < f->Count(); ++i) {
      com::Variant v = f->Item(i)->Value();
      if (i) line += "|";
      line += (v.vt == VT_NULL ? std::string("null") : v.As(VT_BSTR).ToString()) + ":" + std::to_string(v.vt);
    }
    out.push_back(line);
  }
  return out;
}

class AdoBothBackendsSchemaTest : public AdoBothBackendsTest {
 protected:
  void SetUp() override {
    std::string sql;
    for (const char* statement : ado::testing::kSchemaFixture) sql += std::string(statement) + ";\n";
    MakeDatabase(path_, sql);
    AdoBothBackendsTest::SetUp();
  }
};

TEST_P(AdoBothBackendsSchemaTest, TablesByNameWithTheOwnerIgnored) {
  // The SQLite driver reports SQLite's own tables as plain tables; they are system tables.
  EXPECT_EQ(Dump(conn_->OpenSchema(adSchemaTables, Restrictions(4, {{1, "SCOTT"}}))),
            (std::vector<std::string>{"null:1|null:1|customer:8|TABLE:8", "null:1|null:1|line:8|TABLE:8",
                                      "null:1|null:1|n:8|TABLE:8", "null:1|null:1|orders:8|TABLE:8",
                                      "null:1|null:1|sqlite_sequence:8|SYSTEM TABLE:8",
                                      "null:1|null:1|v_customer:8|VIEW:8"}));
  EXPECT_EQ(Dump(conn_->OpenSchema(adSchemaTables, Restrictions(4, {{0, "sales"}, {3, "VIEW"}}))).size(), 1u);
  EXPECT_TRUE(Dump(conn_->OpenSchema(adSchemaTables, Restrictions(4, {{2, "CUSTOMER"}}))).empty());
}

TEST_P(AdoBothBackendsSchemaTest, ColumnsCarryTheirOleDbTypes) {
  EXPECT_EQ(Dump(conn_->OpenSchema(adSchemaColumns, Restrictions(4, {{1, "SCOTT"}, {2, "orders"}}))),
            (std::vector<std::string>{"orders:8|region:8|1:19|-1:11|129:18|2:19|null:1|null:1",
                                      "orders:8|code:8|2:19|-1:11|129:18|10:19|null:1|null:1",
                                      "orders:8|no:8|3:19|-1:11|3:18|null:1|10:18|null:1",
                                      "orders:8|amount:8|4:19|-1:11|131:18|null:1|10:18|2:2",
                                      "orders:8|note:8|5:19|-1:11|130:18|2147483647:19|null:1|null:1"}));
  std::vector<std::string> customer = Dump(conn_->OpenSchema(adSchemaColumns, Restrictions(4, {{2, "customer"}})));
  ASSERT_EQ(customer.size(), 4u);
  // SQLite never lets an INTEGER PRIMARY KEY hold NULL; the ODBC driver reports the column
  // nullable all the same, as its declaration says nothing else.
  EXPECT_EQ(customer[0], std::string("customer:8|id:8|1:19|") + (GetParam().odbc ? "-1" : "0") +
                             ":11|3:18|null:1|10:18|null:1");
  EXPECT_EQ(customer[1], "customer:8|code:8|2:19|0:11|129:18|10:19|null:1|null:1");
}

TEST_P(AdoBothBackendsSchemaTest, IndexesPrimaryKeyFirstThenUniqueThenOthers) {
  std::vector<std::string> expected = {
      "customer:8|PK_customer:8|id:8|-1:11|-1:11|1:19",
      "customer:8|sqlite_autoindex_customer_1:8|region:8|-1:11|0:11|1:19",
      "customer:8|sqlite_autoindex_customer_1:8|code:8|-1:11|0:11|2:19",
      "customer:8|ux_customer_name_region:8|name:8|-1:11|0:11|1:19",
      "customer:8|ux_customer_name_region:8|region:8|-1:11|0:11|2:19",
      "customer:8|ix_customer_name:8|name:8|0:11|0:11|1:19"};
  // SQLStatistics does not say that an index is partial, so ODBC lists ix_partial among the
  // non-unique indexes, which the adapter does not read.
  if (GetParam().odbc) expected.push_back("customer:8|ix_partial:8|code:8|0:11|0:11|1:19");
  EXPECT_EQ(Dump(conn_->OpenSchema(adSchemaIndexes, Restrictions(5, {{1, "SCOTT"}, {4, "customer"}}))), expected);
  EXPECT_EQ(Dump(conn_->OpenSchema(adSchemaIndexes, Restrictions(5, {{4, "orders"}}))),
            (std::vector<std::string>{"orders:8|PK_orders:8|region:8|-1:11|-1:11|1:19",
                                      "orders:8|PK_orders:8|code:8|-1:11|-1:11|2:19",
                                      "orders:8|PK_orders:8|no:8|-1:11|-1:11|3:19"}));
}

TEST_P(AdoBothBackendsSchemaTest, ForeignKeysByTableKeyAndOrdinal) {
  EXPECT_EQ(Dump(conn_->OpenSchema(adSchemaForeignKeys, Restrictions(6, {{1, "SCOTT"}, {4, "SCOTT"}}))),
            (std::vector<std::string>{
                ":8|line:8|region:8|orders:8|region:8|1:19", ":8|line:8|code:8|orders:8|code:8|2:19",
                ":8|line:8|no:8|orders:8|no:8|3:19", ":8|line:8|cust:8|customer:8|id:8|1:19",
                ":8|orders:8|region:8|customer:8|region:8|1:19", ":8|orders:8|code:8|customer:8|code:8|2:19"}));
  EXPECT_EQ(Dump(conn_->OpenSchema(adSchemaForeignKeys, Restrictions(6, {{2, "customer"}}))).size(), 3u);
  EXPECT_EQ(Dump(conn_->OpenSchema(adSchemaForeignKeys, Restrictions(6, {{5, "orders"}}))).size(), 2u);
}

// A restriction names exactly the object it restricts to: an "_" or a "%" in it is that
// character.  Through ODBC the name goes to the driver as a search pattern escaped with the
// driver's escape (SQL_SEARCH_PATTERN_ESCAPE), which the SQLite driver honours: the table
// named is found, and none that the pattern would also match.
TEST_P(AdoBothBackendsSchemaTest, ARestrictionNamesExactlyTheObjectItRestrictsTo) {
  conn_->Execute("CREATE TABLE \"a_b\" (x INT)");
  conn_->Execute("CREATE TABLE axb (y INT)");
  conn_->Execute("CREATE TABLE \"a%\" (z INT)");
  conn_->Execute("CREATE TABLE \"a\\_b\" (w INT)");
  for (const auto& [name, column] : {std::pair<const char*, const char*>{"a_b", "x"}, {"a%", "z"}, {"a\\_b", "w"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Dump(conn_->OpenSchema(adSchemaTables, Restrictions(4, {{2, name}}))),
              std::vector<std::string>{"null:1|null:1|" + std::string(name) + ":8|TABLE:8"});
    const std::vector<std::string> columns = Dump(conn_->OpenSchema(adSchemaColumns, Restrictions(4, {{2, name}})));
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0].substr(0, columns[0].find('|', columns[0].find('|') + 1)),
              std::string(name) + ":8|" + column + ":8");
  }
}

// The schemata of a SQLite database are its databases, "main" first; the ODBC backend
// gives the same.
TEST_P(AdoBothBackendsSchemaTest, SchemataAreTheDatabasesOfTheConnection) {
  const std::vector<std::string> all = Dump(conn_->OpenSchema(adSchemaSchemata));
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0], "null:1|main:8|null:1");
  EXPECT_EQ(Dump(conn_->OpenSchema(adSchemaSchemata, Restrictions(3, {{1, "main"}}))),
            std::vector<std::string>{"null:1|main:8|null:1"});
  EXPECT_TRUE(Dump(conn_->OpenSchema(adSchemaSchemata, Restrictions(3, {{1, "MAIN"}}))).empty());
}

std::string TargetName(const ::testing::TestParamInfo<Target>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Backends, AdoBothBackendsTest, ::testing::ValuesIn(kTargets), TargetName);
INSTANTIATE_TEST_SUITE_P(Backends, AdoBothBackendsSchemaTest, ::testing::ValuesIn(kTargets), TargetName);

}  // namespace
}  // namespace ado
