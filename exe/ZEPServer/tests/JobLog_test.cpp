// Tests of the job log: its rows in a configuration database made by
// scripts/make-config-db.sh, written through the "OleDB" plug-in, the ids
// reserved from ZEP_SEQUENCE (also by two processes at once), the rise of
// statuses and the rules of a flush.
#include "ServerLog.h"

#include <stdio.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "MessageManager.h"
#include "ZEPAdapter.h"
#include "ZEPConnection.h"
#include "ado/ado.h"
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
// (one job id, five action ids, a hundred transaction ids at a time).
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
  for (int i = 0; i < 100; ++i) {
    ZEPLogTransaction* t = new ZEPLogTransaction(*action);
    t->SetTransacType(TRANSAC_INS);
    t->SetNote("row " + std::to_string(i));
  }
  EXPECT_EQ(Counter("ZEP_TRANSACTION"), "100|");
  new ZEPLogTransaction(*action);  // the 101st reserves again
  EXPECT_EQ(Counter("ZEP_TRANSACTION"), "200|");
  EXPECT_TRUE(first->Flush().IsOk());

  EXPECT_EQ(Query("SELECT COUNT(*), MIN(TRANSACTIONID), MAX(TRANSACTIONID), MIN(JOBACTIONID) FROM ZEP_Transaction"),
            (std::vector<std::string>{"101|1|101|1|"}));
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

// A reservation that cannot write its counter fails after its tries: the
// record gets no id, is never written, and its job counts as failed.
TEST_F(JobLogTest, ReservationThatCannotWriteIsReported) {
  Execute("INSERT INTO ZEP_SEQUENCE VALUES ('ZEP_JOB', 10)");
  Execute("CREATE TRIGGER stuck BEFORE UPDATE ON ZEP_SEQUENCE BEGIN SELECT RAISE(ABORT, 'read only'); END");
  ZEPLogJob* job = new ZEPLogJob(*log, -1);
  EXPECT_EQ(job->GetJobID(), -1);
  EXPECT_EQ(job->GetJobStatus(), STATUS_ERROR);
  job->SetJobStatus(STATUS_NORMAL);
  EXPECT_EQ(job->GetJobStatus(), STATUS_ERROR);
  const ZEPStatus stt = job->Flush();
  EXPECT_TRUE(stt.IsError());
  EXPECT_TRUE(stt.Is(ServerMsg::ReserveIdsFailed)) << stt;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ZEP_Job"), (std::vector<std::string>{"0|"}));
  EXPECT_EQ(Counter("ZEP_JOB"), "10|");

  // An action of a job with an id that gets none fails its job too.
  Execute("DROP TRIGGER stuck");
  ZEPLogJob* good = new ZEPLogJob(*log, -1);
  EXPECT_EQ(good->GetJobID(), 11);
  Execute("CREATE TRIGGER stuck BEFORE UPDATE ON ZEP_SEQUENCE BEGIN SELECT RAISE(ABORT, 'read only'); END");
  Execute("CREATE TRIGGER nofirst BEFORE INSERT ON ZEP_SEQUENCE BEGIN SELECT RAISE(ABORT, 'read only'); END");
  ZEPLogJobAction* action = new ZEPLogJobAction(*good);
  EXPECT_EQ(action->GetJobActionID(), -1);
  EXPECT_EQ(good->GetJobStatus(), STATUS_ERROR);
  EXPECT_TRUE(good->Flush().Is(ServerMsg::ReserveIdsFailed));
  EXPECT_EQ(Query("SELECT JOBID, JOBSTATUS FROM ZEP_Job"), (std::vector<std::string>{"11|3|"}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ZEP_JobAction"), (std::vector<std::string>{"0|"}));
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

INSTANTIATE_TEST_SUITE_P(Backends, JobLogProcesses,
                         ::testing::Values(Backend{"SQLite", false}, Backend{"ODBC", true}),
                         [](const ::testing::TestParamInfo<Backend>& prmInfo) { return prmInfo.param.name; });

}  // namespace
