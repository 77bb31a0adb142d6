// Tests of the job log: its rows in a configuration database made by
// scripts/make-config-db.sh, written through the "OleDB" plug-in, the ids
// reserved from ZEP_SEQUENCE (also by two processes at once), the rise of
// statuses and the rules of a flush.
#include "ServerLog.h"

#include <stdio.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MessageManager.h"
#include "ZEPAdapter.h"
#include "ZEPConnection.h"
#include "ado/ado.h"
#include "ado/testing.h"
#include "CfgDatabase.h"

namespace {

using namespace ServerCfg;

// The SQLite ODBC driver library, "" when it is not installed.
std::string SqliteOdbcDriver() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                        "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so", "/usr/lib/odbc/libsqlite3odbc.so",
                        "/usr/lib64/libsqlite3odbc.so", "/usr/local/lib/libsqlite3odbc.so"}) {
    if (std::filesystem::exists(p)) return p;
  }
  return "";
}

// The first row of a query on a database file, each field as text and "|"
// after it; "" when there is none.
std::string FirstRow(const std::string& prmFile, const std::string& prmSql) {
  ado::ConnectionPtr c;
  ado::CreateConnection(&c);
  c->Open("Provider=SQLOLEDB;Server=" + prmFile + ";Database=main");
  ado::RecordsetPtr rs = c->Execute(prmSql);
  std::string row;
  if (rs->EndOfFile()) return row;
  ado::FieldsPtr f = rs->Fields();
  for (long i = 0; i < f->Count(); ++i) {
    const com::Variant v = f->Item(i)->Value();
    row += (v.IsNull() ? std::string("NULL") : v.ToString()) + "|";
  }
  return row;
}

// A fresh configuration database opened as "ZEPConfig", with a job log on it.
class JobLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEPLogObject::ResetIdBlocksForTesting();
    connection = db.Open();
    ASSERT_NE(connection, nullptr) << ZEPAdapter::gGetError(true);
    log = std::make_unique<ZEPServerLog>(connection);
  }
  void TearDown() override {
    log.reset();
    ZEPLogObject::ResetIdBlocksForTesting();
  }

  std::string ConnectText(bool prmOdbc) const {
    const std::string target =
        prmOdbc ? "odbc:DRIVER=" + SqliteOdbcDriver() + ";DATABASE=" + db.Path() : db.Path();
    return "/Provider:SQLServer /Server:" + target + " /Database:main";
  }

  // Runs one statement on the database file directly (a trigger's body
  // holds semicolons).
  void Execute(const std::string& prmSql) {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open("Provider=SQLOLEDB;Server=" + db.Path() + ";Database=main");
    c->Execute(prmSql);
  }
  // The rows of a query, each field as text and "|" after it; NULL for null.
  std::vector<std::string> Query(const std::string& prmSql) {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open("Provider=SQLOLEDB;Server=" + db.Path() + ";Database=main");
    ado::RecordsetPtr rs = c->Execute(prmSql);
    std::vector<std::string> rows;
    for (; !rs->EndOfFile(); rs->MoveNext()) {
      std::string row;
      ado::FieldsPtr f = rs->Fields();
      for (long i = 0; i < f->Count(); ++i) {
        const com::Variant v = f->Item(i)->Value();
        row += (v.IsNull() ? std::string("NULL") : v.ToString()) + "|";
      }
      rows.push_back(row);
    }
    return rows;
  }
  std::string Counter(const std::string& prmKey) {
    const auto rows = Query("SELECT LASTID FROM ZEP_SEQUENCE WHERE SEQUENCEKEY = '" + prmKey + "'");
    return rows.empty() ? "none" : rows[0];
  }

  cfgtest::CfgDatabase db{false};
  ZEPConnection* connection = nullptr;
  std::unique_ptr<ZEPServerLog> log;
};

// A fresh database hands out 1, 2, 3; blocks are reserved as they run out
// (one job id, five action ids at a time); transaction ids come with the
// flush that writes the rows, as many as it writes, in their order.
TEST_F(JobLogTest, FreshDatabaseIdsAndBlocks) {
  std::vector<long> jobIds;
  ZEPLogJob* first = nullptr;
  for (int i = 0; i < 3; ++i) {
    ZEPLogJob* job = new ZEPLogJob(*log, -1);
    if (first == nullptr) first = job;
    job->SetProfileName("P" + std::to_string(i));
    job->SetJobStart(MVDateTime(1700000000 + i));
    EXPECT_TRUE(job->Flush().IsOk());
    jobIds.push_back(job->GetJobID());
  }
  EXPECT_EQ(jobIds, (std::vector<long>{1, 2, 3}));
  EXPECT_EQ(Counter("ZEP_JOB"), "3|");

  ZEPLogJobAction* action = new ZEPLogJobAction(*first);
  EXPECT_EQ(action->GetJobActionID(), 1);
  EXPECT_EQ(Counter("ZEP_JOBACTION"), "5|");
  for (int i = 0; i < 101; ++i) {
    ZEPLogTransaction* t = new ZEPLogTransaction(*action);
    t->SetTransacType(TRANSAC_INS);
    t->SetNote("row " + std::to_string(i));
  }
  EXPECT_EQ(Counter("ZEP_TRANSACTION"), "none");  // nothing reserved before the rows are written
  EXPECT_TRUE(first->Flush().IsOk());
  EXPECT_EQ(Counter("ZEP_TRANSACTION"), "101|");
  EXPECT_EQ(Query("SELECT COUNT(*), MIN(TRANSACTIONID), MAX(TRANSACTIONID), MIN(JOBACTIONID) FROM ZEP_Transaction"),
            (std::vector<std::string>{"101|1|101|1|"}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ZEP_Transaction WHERE NOTE <> 'row ' || (TRANSACTIONID - 1)"),
            (std::vector<std::string>{"0|"}));
  for (int i = 0; i < 3; ++i) new ZEPLogTransaction(*action);
  EXPECT_TRUE(action->Flush().IsOk());
  EXPECT_EQ(Counter("ZEP_TRANSACTION"), "104|");
  EXPECT_EQ(Query("SELECT MIN(TRANSACTIONID), MAX(TRANSACTIONID) FROM ZEP_Transaction WHERE NOTE IS NULL"),
            (std::vector<std::string>{"102|104|"}));
  EXPECT_EQ(Query("SELECT JOBACTIONID, JOBID, JOBSTATUS FROM ZEP_JobAction"), (std::vector<std::string>{"1|1|0|"}));
  // An open job has a start and no end (the no-date value is written as NULL).
  const auto jobs = Query("SELECT JOBID, PROFILENAME, JOBSTART IS NOT NULL, JOBEND FROM ZEP_Job ORDER BY JOBID");
  EXPECT_EQ(jobs, (std::vector<std::string>{"1|P0|1|NULL|", "2|P1|1|NULL|", "3|P2|1|NULL|"}));
}

// A job opened with the id of an existing row takes that row and its
// values; an id without a row gets a fresh id.
TEST_F(JobLogTest, ExistingJobIdIsReused) {
  Execute("INSERT INTO ZEP_Job (JOBID, PROFILENAME, JOBSTATUS, NOTE) VALUES (42, 'Server', 1, 'earlier')");
  ZEPLogJob* old = new ZEPLogJob(*log, 42);
  EXPECT_EQ(old->GetJobID(), 42);
  EXPECT_EQ(old->GetNote(), "earlier");
  EXPECT_EQ(old->GetJobStatus(), 1);
  EXPECT_EQ(Counter("ZEP_JOB"), "none");  // no id was reserved

  ZEPLogJob* fresh = new ZEPLogJob(*log, 77);
  EXPECT_EQ(fresh->GetJobID(), 1);
  old->SetNote("earlier, then later");
  EXPECT_TRUE(log->Flush().IsOk());
  EXPECT_EQ(Query("SELECT JOBID, NOTE FROM ZEP_Job ORDER BY JOBID"),
            (std::vector<std::string>{"1|NULL|", "42|earlier, then later|"}));
}

// Statuses rise transaction -> action -> job and never fall; -1 is written
// as 1 and raises nothing; a value above Fatal raises to Fatal only.
TEST_F(JobLogTest, StatusesRiseAndNeverFall) {
  struct Case {
    const char* name;
    int job;          // the job's status first
    int action;       // the action's status set next (-2: none)
    int transaction;  // a transaction's status last (-2: none)
    int written;      // the transaction's JobStatus written
    int actionAfter;
    int jobAfter;
  };
  const Case cases[] = {
      {"action 3 raises job 1", 1, 3, -2, -2, 3, 3},
      {"action 1 leaves job 3", 3, 1, -2, -2, 1, 3},
      {"transaction -1 is Information, raises nothing", 0, 0, -1, 1, 0, 0},
      {"transaction 4 raises action and job", 1, 2, 4, 4, 4, 4},
      {"transaction 2 under action 3 changes nothing", 0, 3, 2, 2, 3, 3},
      {"transaction 7 raises to Fatal only", 0, 0, 7, 7, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZEPLogJob* job = new ZEPLogJob(*log, -1);
    job->SetJobStatus(c.job);
    ZEPLogJobAction* action = new ZEPLogJobAction(*job);
    if (c.action != -2) action->SetJobStatus(c.action);
    if (c.transaction != -2) {
      ZEPLogTransaction* t = new ZEPLogTransaction(*action);
      t->SetJobStatus(c.transaction);
    }
    EXPECT_EQ(action->GetJobStatus(), c.actionAfter);
    EXPECT_EQ(job->GetJobStatus(), c.jobAfter);
    EXPECT_TRUE(job->Flush().IsOk());
    if (c.transaction != -2) {
      EXPECT_EQ(Query("SELECT JOBSTATUS FROM ZEP_Transaction WHERE JOBACTIONID = " +
                      std::to_string(action->GetJobActionID())),
                (std::vector<std::string>{std::to_string(c.written) + "|"}));
    }
  }
  // Setting a job's status sets it as given, lower or not.
  ZEPLogJob* job = new ZEPLogJob(*log, -1);
  job->SetJobStatus(4);
  job->SetJobStatus(2);
  EXPECT_EQ(job->GetJobStatus(), 2);
}

// A job flush goes on past its own unchanged row: later changes of its
// actions are written, and the warning 3064 does not reach the caller.
TEST_F(JobLogTest, UnchangedJobFlushStillWritesItsActions) {
  ZEPLogJob* job = new ZEPLogJob(*log, -1);
  ZEPLogJobAction* action = new ZEPLogJobAction(*job);
  EXPECT_TRUE(job->Flush().IsOk());
  action->SetNote("late news");
  new ZEPLogTransaction(*action);
  const ZEPStatus stt = job->Flush();  // the job row itself has not changed
  EXPECT_TRUE(stt.IsOk()) << stt;
  EXPECT_EQ(Query("SELECT NOTE FROM ZEP_JobAction"), (std::vector<std::string>{"late news|"}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ZEP_Transaction"), (std::vector<std::string>{"1|"}));
  // An unchanged action is not written again: nothing to report either.
  EXPECT_TRUE(action->Flush().IsOk());
}

// The first transaction that cannot be written ends the writing of the
// others; all of them are freed, and the next flush writes only new ones.
TEST_F(JobLogTest, FirstFailingTransactionDiscardsTheRest) {
  Execute("CREATE TRIGGER refuse BEFORE INSERT ON ZEP_Transaction WHEN NEW.NOTE = 'bad' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ZEPLogJob* job = new ZEPLogJob(*log, -1);
  ZEPLogJobAction* second = new ZEPLogJobAction(*job);
  ZEPLogTransaction* a = new ZEPLogTransaction(*second);
  a->SetNote("one");
  ZEPLogTransaction* b = new ZEPLogTransaction(*second);
  b->SetNote("bad");
  ZEPLogTransaction* c = new ZEPLogTransaction(*second);
  c->SetNote("three");
  const ZEPStatus stt = second->Flush();
  EXPECT_TRUE(stt.IsError()) << stt;
  EXPECT_EQ(Query("SELECT NOTE FROM ZEP_Transaction ORDER BY TRANSACTIONID"), (std::vector<std::string>{"one|"}));
  // The failed ones are gone; a new one is written alone.
  ZEPLogTransaction* d = new ZEPLogTransaction(*second);
  d->SetNote("four");
  EXPECT_TRUE(second->Flush().IsOk());
  EXPECT_EQ(Query("SELECT NOTE FROM ZEP_Transaction ORDER BY TRANSACTIONID"),
            (std::vector<std::string>{"one|", "four|"}));
}

// A reservation that cannot write its counter fails after its tries and
// breaks the log: the record gets no id, is never written, its job is
// Fatal, and the flush answers the database and the reason. Nothing is
// written until the log is mended (a new run).
TEST_F(JobLogTest, ReservationThatCannotWriteIsReported) {
  Execute("INSERT INTO ZEP_SEQUENCE VALUES ('ZEP_JOB', 10)");
  Execute("CREATE TRIGGER stuck BEFORE UPDATE ON ZEP_SEQUENCE BEGIN SELECT RAISE(ABORT, 'read only'); END");
  ZEPLogJob* job = new ZEPLogJob(*log, -1);
  EXPECT_EQ(job->GetJobID(), -1);
  EXPECT_EQ(job->GetJobStatus(), STATUS_FATAL);
  job->SetJobStatus(STATUS_NORMAL);
  EXPECT_EQ(job->GetJobStatus(), STATUS_ERROR);
  const ZEPStatus stt = job->Flush();
  EXPECT_TRUE(stt.IsFatal()) << stt;
  EXPECT_EQ(stt.GetNbStatus(), 1u) << stt;
  EXPECT_EQ(std::string(stt.GetMsg()),
            "The job log cannot be written to the configuration database '" + db.Path() + "': read only")
      << stt;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ZEP_Job"), (std::vector<std::string>{"0|"}));
  EXPECT_EQ(Counter("ZEP_JOB"), "10|");

  // Mended, the log writes again; an action of a job with an id that gets
  // none breaks it again.
  Execute("DROP TRIGGER stuck");
  log->Mend();
  ZEPLogJob* good = new ZEPLogJob(*log, -1);
  EXPECT_EQ(good->GetJobID(), 11);
  EXPECT_TRUE(good->Flush().IsOk());
  Execute("CREATE TRIGGER stuck BEFORE UPDATE ON ZEP_SEQUENCE BEGIN SELECT RAISE(ABORT, 'read only'); END");
  Execute("CREATE TRIGGER nofirst BEFORE INSERT ON ZEP_SEQUENCE BEGIN SELECT RAISE(ABORT, 'read only'); END");
  ZEPLogJobAction* action = new ZEPLogJobAction(*good);
  EXPECT_EQ(action->GetJobActionID(), -1);
  EXPECT_EQ(good->GetJobStatus(), STATUS_FATAL);
  EXPECT_TRUE(good->Flush().IsFatal());
  EXPECT_EQ(Query("SELECT JOBID, JOBSTATUS FROM ZEP_Job"), (std::vector<std::string>{"11|NULL|"}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ZEP_JobAction"), (std::vector<std::string>{"0|"}));
}

// A job log the database refuses to take (read-only, full, locked past the
// busy time-out, a table missing) ends with one Fatal status naming the
// database and why; from then on nothing is sent to the database (no try
// again, no wait again: the refused statement is the only one of its kind,
// also where the transaction rows' ids are reserved), the transactions
// pending are dropped without a word, and no step is ever written under a
// job that has no row.
TEST_F(JobLogTest, ARefusingDatabaseBreaksTheLogOnce) {
  struct Case {
    const char* name;
    const char* setup;        // run on the file before the log is opened ("" none; "lock": held meanwhile)
    const char* target;       // the log's connection: "ro" read-only, else the file
    const char* failing;      // what the inserts the adapter's hook fails hold ("" none)
    const char* state;        // ... with this SQLSTATE
    bool jobWritten;          // the job's own row gets written before the break
    const char* why;          // the end of the Fatal's text
  };
  const Case cases[] = {
      {"read-only database", "", "ro", "", "", false, ": attempt to write a readonly database"},
      {"disk full under the transactions", "", "file", "ZEP_Transaction", "HY000", true,
       ": The statement failed with SQLSTATE HY000 (test hook)"},
      {"lock met by the transaction rows' ids", "", "file", "'ZEP_TRANSACTION'", "HYT00", true,
       " (could not get its lock within the busy time-out; run again when the other connections let it go)"},
      {"lock held by another writer", "lock", "file", "", "", false,
       ": database is locked (could not get its lock within the busy time-out of 5000 ms: other connections held it "
       "at every try; run again when they let it go)"},
      {"job action table missing", "DROP TABLE ZEP_JobAction", "file", "", "", false,
       ": The job log has no table ZEP_JobAction"},
  };
  log.reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfgtest::CfgDatabase fresh{false};
    ZEPLogObject::ResetIdBlocksForTesting();
    ado::ConnectionPtr holder;
    if (std::string(c.setup) == "lock") {
      ado::CreateConnection(&holder);
      holder->Open("Provider=SQLOLEDB;Server=" + fresh.Path() + ";Database=main");
      holder->BeginTrans();
    } else if (*c.setup != '\0') {
      fresh.Execute(c.setup);
    }
    const std::string ro = "file:" + fresh.Path() + "?mode=ro";
    ZEPConnection* cnc = fresh.Open("ZEPConfigCase", std::string(c.target) == "ro" ? ro : std::string());
    ASSERT_NE(cnc, nullptr) << ZEPAdapter::gGetError(true);
    ZEPServerLog caseLog(cnc);
    std::atomic<int> sent{0};
    std::atomic<int> refusals{0};
    const std::string failing = c.failing;
    const std::string state = c.state;
    ado::testing::SetStatementHook([&](const std::string& prmSql) {
      ++sent;
      const bool refused = !failing.empty() && prmSql.rfind("insert", 0) == 0 && prmSql.find(failing) != std::string::npos;
      if (refused) ++refusals;
      return refused ? state : std::string();
    });
    ZEPLogJob* job = new ZEPLogJob(caseLog, -1);
    const ZEPStatus first = job->Flush();
    ZEPLogJobAction* action = new ZEPLogJobAction(*job);
    for (int i = 0; i < 3; ++i) new ZEPLogTransaction(*action);
    const ZEPStatus second = action->Flush();
    const ZEPStatus broken = caseLog.GetBroken();
    ASSERT_FALSE(broken.IsEmpty());
    EXPECT_TRUE(broken.IsFatal());
    const std::string text = broken.GetMsg();
    EXPECT_EQ(text.rfind("The job log cannot be written to the configuration database '" +
                             (std::string(c.target) == "ro" ? ro : fresh.Path()) + "'",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
    EXPECT_TRUE(first.IsOk() == c.jobWritten) << first;
    EXPECT_EQ(job->GetJobStatus(), STATUS_FATAL);
    EXPECT_EQ(refusals.load(), *c.failing != '\0' ? 1 : 0);

    // Broken: nothing more reaches the database, and what is pending goes.
    const int before = sent;
    ZEPLogJobAction* later = new ZEPLogJobAction(*job);
    new ZEPLogTransaction(*later);
    EXPECT_TRUE(later->Flush().IsFatal());
    EXPECT_TRUE(job->Flush().IsFatal());
    EXPECT_EQ(sent.load(), before);
    ado::testing::SetStatementHook(nullptr);
    if (holder) holder->RollbackTrans();
    holder = nullptr;
    ZEPAdapter::gClose("ZEPConfigCase");
    ZEPAdapter::gGetError(true);
    // No transaction was written, and no row names JobID -1.
    EXPECT_EQ(FirstRow(fresh.Path(), "SELECT COUNT(*) FROM ZEP_Transaction"), "0|");
    EXPECT_EQ(FirstRow(fresh.Path(), "SELECT COUNT(*) FROM ZEP_Job WHERE JOBID < 1"), "0|");
    if (std::string(c.setup).rfind("DROP", 0) != 0) {
      EXPECT_EQ(FirstRow(fresh.Path(), "SELECT COUNT(*) FROM ZEP_JobAction WHERE JOBID < 1"), "0|");
    }
    EXPECT_TRUE(second.IsOk() || second.IsFatal()) << second;
  }
  ZEPLogObject::ResetIdBlocksForTesting();
}

// The waits are cut by an abort from any thread while the run that ends
// uncuts them: an uncut never waits for a watch that a cut made meanwhile
// kept going (it would wait until the next run's uncut).
TEST(JobLogWaits, CutsFromAnotherThreadNeverHoldAnUncut) {
  std::atomic<bool> done{false};
  std::thread aborts([&done] {
    while (!done) ZEPLogObject::CutDatabaseWaits(true);
  });
  for (int i = 0; i < 200000; ++i) ZEPLogObject::CutDatabaseWaits(false);
  done = true;
  aborts.join();
  ZEPLogObject::CutDatabaseWaits(false);
}

struct Backend {
  const char* name;
  bool odbc;
};
void PrintTo(const Backend& prmBackend, std::ostream* prmOut) { *prmOut << prmBackend.name; }

class JobLogProcesses : public JobLogTest, public ::testing::WithParamInterface<Backend> {};

// Two processes reserving at the same time never get the same ids, and
// every block they got is counted in ZEP_SEQUENCE.
TEST_P(JobLogProcesses, TwoProcessesNeverShareIds) {
  if (GetParam().odbc && SqliteOdbcDriver().empty()) GTEST_SKIP() << "SQLite ODBC driver not installed";
  log.reset();
  ZEPAdapter::gCloseAll("");
  constexpr int kBlocks = 200;
  constexpr int kSize = 5;
  std::vector<FILE*> pipes;
  const std::string command = "ZEPREGISTRY='" + db.Dir().File("registry") + "' '" + JOBLOG_RESERVER + "' '" +
                              ConnectText(GetParam().odbc) + "' ZEP_JOBACTION " + std::to_string(kSize) + " " +
                              std::to_string(kBlocks);
  for (int p = 0; p < 2; ++p) pipes.push_back(popen(command.c_str(), "r"));
  std::vector<long> firsts;
  for (FILE* pipe : pipes) {
    ASSERT_NE(pipe, nullptr);
    char line[64];
    while (fgets(line, sizeof line, pipe) != nullptr) firsts.push_back(std::atol(line));
    const int rc = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc;
  }
  ASSERT_EQ(firsts.size(), 2u * kBlocks);
  std::sort(firsts.begin(), firsts.end());
  for (std::size_t i = 0; i < firsts.size(); ++i) EXPECT_EQ(firsts[i], static_cast<long>(i) * kSize + 1);
  EXPECT_EQ(Counter("ZEP_JOBACTION"), std::to_string(2 * kBlocks * kSize) + "|");
}

// Two processes writing transaction rows at the same time, each flush
// reserving its ids with its rows, never get the same ids: every id from 1
// to the counter is written once, and each process's rows have ids that rise
// in the order the process made them.
TEST_P(JobLogProcesses, TwoProcessesWritingRowsNeverShareIds) {
  if (GetParam().odbc && SqliteOdbcDriver().empty()) GTEST_SKIP() << "SQLite ODBC driver not installed";
  log.reset();
  ZEPAdapter::gCloseAll("");
  constexpr int kFlushes = 60;
  constexpr int kRows = 7;
  constexpr int kAll = 2 * kFlushes * kRows;
  std::vector<FILE*> pipes;
  for (const char* tag : {"A", "B"}) {
    const std::string command = "ZEPREGISTRY='" + db.Dir().File("registry") + "' '" + JOBLOG_RESERVER + "' '" +
                                ConnectText(GetParam().odbc) + "' rows:" + tag + " " + std::to_string(kRows) + " " +
                                std::to_string(kFlushes) + " 2>&1";
    pipes.push_back(popen(command.c_str(), "r"));
  }
  for (FILE* pipe : pipes) {
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) said += line;
    const int rc = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc << ": " << said;
  }
  EXPECT_EQ(Query("SELECT COUNT(*), COUNT(DISTINCT TRANSACTIONID), MIN(TRANSACTIONID), MAX(TRANSACTIONID) "
                  "FROM ZEP_Transaction"),
            (std::vector<std::string>{std::to_string(kAll) + "|" + std::to_string(kAll) + "|1|" +
                                      std::to_string(kAll) + "|"}));
  EXPECT_EQ(Counter("ZEP_TRANSACTION"), std::to_string(kAll) + "|");
  std::map<std::string, long> next;  // per process, the number its next row must carry
  for (const std::string& row : Query("SELECT NOTE FROM ZEP_Transaction ORDER BY TRANSACTIONID")) {
    const std::string tag = row.substr(0, row.find(' '));
    const long made = std::atol(row.c_str() + tag.size() + 1);
    EXPECT_EQ(made, next[tag]) << row;
    next[tag] = made + 1;
  }
  EXPECT_EQ(next, (std::map<std::string, long>{{"A", kFlushes * kRows}, {"B", kFlushes * kRows}}));
}

INSTANTIATE_TEST_SUITE_P(Backends, JobLogProcesses,
                         ::testing::Values(Backend{"SQLite", false}, Backend{"ODBC", true}),
                         [](const ::testing::TestParamInfo<Backend>& prmInfo) { return prmInfo.param.name; });

}  // namespace
