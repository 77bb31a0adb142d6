// Profile runs from end to end with real processes: the program's console
// run and zepclient run the demo profile on a configuration database made
// by scripts/make-config-db.sh, the main process starts its slave processes
// through the registry file of the test, the rows move between the two
// SQLite databases, and the job log holds the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServerConfig.h"
#include "ServerRun.h"
#include "ServerSnapshot.h"
#include "ZEPAdapter.h"
#include "RunProgram.h"
#include "ZEPServer.h"
#include "ZEPServerInterfaces.h"
#include "ado/ado.h"
#include "comrt/bstr.h"
#include "comrt/com.h"
#include "comrt/registry_classes.h"
#include "registry/RegistryKey.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using servertest::Outcome;
using servertest::ReadFile;

// The processes that run with prmVariable in their environment (the
// servers started for one test's registry file).
int ProcessesWith(const std::string& prmVariable) {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* entry = ::readdir(proc)) {
    if (std::atoi(entry->d_name) <= 0) continue;
    const std::string env = ReadFile(fs::path("/proc") / entry->d_name / "environ");
    std::string stat = ReadFile(fs::path("/proc") / entry->d_name / "stat");
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
    std::size_t start = 0;
    while (start < env.size()) {
      const std::size_t end = env.find('\0', start);
      if (env.compare(start, (end == std::string::npos ? env.size() : end) - start, prmVariable) == 0) {
        ++count;
        break;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  ::closedir(proc);
  return count;
}

class ServerRunProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zep-serverrun-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    config = (dir / "config.sqlite").string();
    ASSERT_EQ(std::system(("'" + std::string(ZEP_MAKE_CONFIG_DB) + "' '" + config + "' --demo >/dev/null").c_str()),
              0);
    ASSERT_EQ(Run({ZEPREGSVR_PROGRAM, ZEPOLEDB_PLUGIN}).exitCode, 0);
    ASSERT_EQ(Run({ZEPSERVER_PROGRAM, "-RegServer"}).exitCode, 0);
  }
  void TearDown() override {
    // No server of this test outlives it.
    const std::string variable = "ZEPREGISTRY=" + (dir / "registry").string();
    for (int i = 0; i < 50 && ProcessesWith(variable) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(ProcessesWith(variable), 0);
    fs::remove_all(dir);
  }

  Outcome Run(const std::vector<std::string>& prmArgs) {
    return servertest::RunProgram(prmArgs, (dir / "registry").string(), dir);
  }

  // The console run of a profile on the demo database.
  Outcome Console(const std::string& prmProfile) {
    return Run({ZEPSERVER_PROGRAM, "-PROFILE:" + prmProfile, "-VERBOSE:1", "-NoTimeout",
                "/Provider:SQLServer", "/Server:" + config, "/Database:main", "/User:zep", "/Password:zep"});
  }

  // The rows of a query, one text per row, columns joined by "|".
  static std::vector<std::string> Rows(const std::string& prmFile, const std::string& prmSql) {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open("Provider=SQLOLEDB;Server=" + prmFile + ";Database=main");
    std::vector<std::string> rows;
    ado::RecordsetPtr rs = c->Execute(prmSql);
    while (!rs->EndOfFile()) {
      std::string row;
      for (long i = 0; i < rs->Fields()->Count(); ++i) {
        row += (i != 0 ? "|" : "") + rs->Fields()->Item(i)->Value().ToString();
      }
      rows.push_back(row);
      rs->MoveNext();
    }
    return rows;
  }

  // Runs each statement on a SQLite file.
  static void Execute(const std::string& prmFile, std::initializer_list<const char*> prmSql) {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open("Provider=SQLOLEDB;Server=" + prmFile + ";Database=main");
    for (const char* sql : prmSql) c->Execute(sql);
  }

  std::string Shop() const { return (dir / "config-shop.sqlite").string(); }
  std::string Archive() const { return (dir / "config-archive.sqlite").string(); }

  fs::path dir;
  std::string config;
};

TEST_F(ServerRunProcess, TheDemoProfileInsertsThenUpdatesAndTheJobLogHoldsBothRuns) {
  Outcome first = Console("DemoTransfer");
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  const std::string archive = (dir / "config-archive.sqlite").string();
  EXPECT_EQ(Rows(archive, "SELECT ID, NAME FROM ITEMS ORDER BY ID"),
            (std::vector<std::string>{"1|Pencil", "2|Ruler", "3|Eraser"}));
  {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open("Provider=SQLOLEDB;Server=" + (dir / "config-shop.sqlite").string() + ";Database=main");
    c->Execute("UPDATE ITEMS SET NAME = 'Pen' WHERE ID = 1");
  }
  Outcome second = Console("DemoTransfer");
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_EQ(Rows(archive, "SELECT ID, NAME FROM ITEMS ORDER BY ID"),
            (std::vector<std::string>{"1|Pen", "2|Ruler", "3|Eraser"}));

  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer' AND JOBEXECSTATUS = 2"),
            (std::vector<std::string>{"2"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE JOBEXECSTATUS = 0"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_JobAction WHERE ACTIONTYPE = 3"),
            (std::vector<std::string>{"2"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Transaction WHERE TRANSACTYPE = 3"),
            (std::vector<std::string>{"2"}));
}

// The demo's VBScript user exits (sql/demo-exits.sql, as scripts/demo.sh
// adds them), run by the slave: an item under 0.60 is skipped by
// OnBeforeDataTransferObject; OnBeforeCopy archives the name in capitals (it
// writes every field and skips the field couples' copy, which would write
// the source's name again) and looks each item up in the archive's class
// through the wrappers; the end of each transfer logs one transaction of
// type 6 with what the lookups found.
TEST_F(ServerRunProcess, TheDemoUserExitsSkipReformatLookUpAndLogOneInformationPerRun) {
  const fs::path exits = fs::path(ZEP_MAKE_CONFIG_DB).parent_path() / ".." / "exe" / "ZEPServer" / "sql" /
                         "demo-exits.sql";
  ASSERT_EQ(std::system(("sqlite3 -bail '" + config + "' < '" + exits.string() + "'").c_str()), 0);
  const std::string archive = (dir / "config-archive.sqlite").string();
  for (int run = 0; run < 2; ++run) {
    const Outcome outcome = Console("DemoTransfer");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    EXPECT_EQ(Rows(archive, "SELECT ID, NAME, AMOUNT FROM ITEMS ORDER BY ID"),
              (std::vector<std::string>{"2|RULER|1.25", "3|ERASER|0.75"}));
  }
  EXPECT_EQ(Rows(config,
                 "SELECT t.JOBSTATUS, t.NOTE, t.SOURCE, t.TARGET, a.ACTIONTYPE FROM ZEP_Transaction t "
                 "JOIN ZEP_JobAction a ON a.JOBACTIONID = t.JOBACTIONID WHERE t.TRANSACTYPE = 6 "
                 "ORDER BY t.TRANSACTIONID"),
            (std::vector<std::string>{"1|Demo exits: 2 new, 0 known|ITEMS|ITEMS|3",
                                      "1|Demo exits: 0 new, 2 known|ITEMS|ITEMS|3"}));
}

TEST_F(ServerRunProcess, AnUnknownProfileExitsFourAndLogsNoJob) {
  const Outcome run = Console("NoSuchProfile");
  EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
  EXPECT_NE((run.out + run.err).find("NoSuchProfile"), std::string::npos) << run.out << "\n---\n" << run.err;
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE PROFILENAME = 'NoSuchProfile'"),
            (std::vector<std::string>{"0"}));
}

// A concurrent group whose member cannot be planned (no instance couple):
// the other member runs to its end, the failed member's job is cancelled
// with a fatal status, and the run exits non-zero.
TEST_F(ServerRunProcess, AConcurrentGroupWithAFailingMemberLetsTheOtherFinishAndExitsNonZero) {
  {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open("Provider=SQLOLEDB;Server=" + config + ";Database=main");
    for (const char* sql : {"INSERT INTO ZEP_Profile VALUES (2, 'Broken', 0, 2, 0)",
                            "INSERT INTO ZEP_Action VALUES (1, 2, 3, 1, 1)",
                            "INSERT INTO ZEP_ProfGroup VALUES (2, 'Both', 2)",
                            "INSERT INTO ZEP_ProfGroupMembr VALUES (2, 1, 0, 1)",
                            "INSERT INTO ZEP_ProfGroupMembr VALUES (2, 2, 0, 2)"}) {
      c->Execute(sql);
    }
  }
  const Outcome run = Console("Both");
  EXPECT_NE(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(Rows((dir / "config-archive.sqlite").string(), "SELECT COUNT(*) FROM ITEMS"),
            (std::vector<std::string>{"3"}));
  EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job WHERE PROFILENAME = 'Broken'"),
            (std::vector<std::string>{"1|4"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE JOBEXECSTATUS = 0"), (std::vector<std::string>{"0"}));
}

TEST_F(ServerRunProcess, ZepclientRunsTheDemoGroup) {
  const Outcome run = Run({ZEPCLIENT_PROGRAM,
                           "-Init:/ADAPTER:OleDB /Provider:SQLServer /Server:" + config +
                               " /Database:main /User:zep /Password:zep",
                           "-Execute:/PROFILE:DemoAll /VERBOSE:1"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(Rows((dir / "config-archive.sqlite").string(), "SELECT COUNT(*) FROM ITEMS"),
            (std::vector<std::string>{"3"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE JOBEXECSTATUS = 0"), (std::vector<std::string>{"0"}));
}

// Order lines keyed by (ORDERID, LINENO), ORDERID referring to ORDERS: the
// couples name the line's key columns as they name any key column, the
// profile moves the orders (targets loaded at once), then the lines (looked
// up one by one); the first run inserts, the second finds every row by its
// key and updates it.
TEST_F(ServerRunProcess, OrderLinesKeyedThroughTheirOrderAreInsertedThenUpdated) {
  for (const std::string& db : {Shop(), Archive()}) {
    Execute(db, {"CREATE TABLE ORDERS (ORDERID INTEGER NOT NULL, CUSTOMER VARCHAR(40))",
                 "CREATE UNIQUE INDEX PK_ORDERS ON ORDERS (ORDERID)",
                 "CREATE TABLE ORDERLINES (ORDERID INTEGER NOT NULL REFERENCES ORDERS (ORDERID), "
                 "LINENO INTEGER NOT NULL, QTY INTEGER)",
                 "CREATE UNIQUE INDEX PK_ORDERLINES ON ORDERLINES (ORDERID, LINENO)"});
  }
  Execute(Shop(), {"INSERT INTO ORDERS VALUES (10, 'Ann'), (11, 'Bob')",
                   "INSERT INTO ORDERLINES VALUES (10, 1, 5), (10, 2, 6), (11, 1, 7)"});
  Execute(config, {"INSERT INTO ZEP_ClassCouple VALUES (2, 1, NULL, 'ORDERS', 'ORDERS', 1, 100, 100, '', '', 0, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (2, 'ORDERID', 'PK_ORDERS.ORDERID', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (2, 'ORDERID', 'ORDERID', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (2, 'CUSTOMER', 'CUSTOMER', 3, 0)",
                   "INSERT INTO ZEP_ClassCouple VALUES (3, 1, NULL, 'ORDERLINES', 'ORDERLINES', 1, 100, 100, '', '', "
                   "0, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'ORDERID', 'PK_ORDERLINES.ORDERID', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'LINENO', 'PK_ORDERLINES.LINENO', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'ORDERID', 'ORDERID', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'LINENO', 'LINENO', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'QTY', 'QTY', 3, 0)",
                   "INSERT INTO ZEP_Profile VALUES (2, 'Orders', 0, 2, 0)",
                   "INSERT INTO ZEP_DataTransfer VALUES (2, 1, 0, 3, 2)",
                   "INSERT INTO ZEP_DataTransfer VALUES (3, 1, 0, 2, 3)",
                   "INSERT INTO ZEP_Action VALUES (2, 2, 3, 1, 1)",
                   "INSERT INTO ZEP_Action VALUES (3, 2, 3, 1, 2)",
                   "INSERT INTO ZEP_CompInstProf VALUES (2, 1, 0, 1)"});

  const Outcome first = Console("Orders");
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_EQ(Rows(Archive(), "SELECT ORDERID, CUSTOMER FROM ORDERS ORDER BY ORDERID"),
            (std::vector<std::string>{"10|Ann", "11|Bob"}));
  EXPECT_EQ(Rows(Archive(), "SELECT ORDERID, LINENO, QTY FROM ORDERLINES ORDER BY ORDERID, LINENO"),
            (std::vector<std::string>{"10|1|5", "10|2|6", "11|1|7"}));

  Execute(Shop(), {"UPDATE ORDERS SET CUSTOMER = 'Bea' WHERE ORDERID = 11",
                   "UPDATE ORDERLINES SET QTY = 60 WHERE ORDERID = 10 AND LINENO = 2"});
  const Outcome second = Console("Orders");
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_EQ(Rows(Archive(), "SELECT ORDERID, CUSTOMER FROM ORDERS ORDER BY ORDERID"),
            (std::vector<std::string>{"10|Ann", "11|Bea"}));
  EXPECT_EQ(Rows(Archive(), "SELECT ORDERID, LINENO, QTY FROM ORDERLINES ORDER BY ORDERID, LINENO"),
            (std::vector<std::string>{"10|1|5", "10|2|60", "11|1|7"}));

  // Two completed jobs; each object logged as inserted (1), then updated
  // (2), each action closed by its summary (3).
  EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job WHERE PROFILENAME = 'Orders'"),
            (std::vector<std::string>{"2|1", "2|1"}));
  EXPECT_EQ(Rows(config, "SELECT a.CLASSDSTNAME, t.TRANSACTYPE FROM ZEP_Transaction t JOIN ZEP_JobAction a "
                         "ON a.JOBACTIONID = t.JOBACTIONID JOIN ZEP_Job j ON j.JOBID = a.JOBID "
                         "WHERE j.PROFILENAME = 'Orders' ORDER BY t.TRANSACTIONID"),
            (std::vector<std::string>{"ORDERS|1", "ORDERS|1", "ORDERS|3", "ORDERLINES|1", "ORDERLINES|1",
                                      "ORDERLINES|1", "ORDERLINES|3", "ORDERS|2", "ORDERS|2", "ORDERS|3",
                                      "ORDERLINES|2", "ORDERLINES|2", "ORDERLINES|2", "ORDERLINES|3"}));
}

// A COMMIT that SQLite refuses (a deferred foreign key of the target): the
// objects of that batch alone are lost and logged as such, the summary
// counts them as errors, and the job ends with an error level.
TEST_F(ServerRunProcess, AFailedCommitLosesItsBatchAndTheJobEndsInError) {
  Execute(Shop(), {"CREATE TABLE KIDS (K INTEGER NOT NULL, P INTEGER, NAME VARCHAR(20))",
                   "CREATE UNIQUE INDEX PK_KIDS ON KIDS (K)",
                   "INSERT INTO KIDS VALUES (1, 1, 'a'), (2, 1, 'b'), (3, 1, 'c'), (4, 1, 'd'), (5, 99, 'orphan'), "
                   "(6, 1, 'f'), (7, 1, 'g')"});
  Execute(Archive(), {"CREATE TABLE PARENTS (ID INTEGER NOT NULL)", "CREATE UNIQUE INDEX PK_PARENTS ON PARENTS (ID)",
                      "INSERT INTO PARENTS VALUES (1)",
                      "CREATE TABLE KIDS (K INTEGER NOT NULL, P INTEGER REFERENCES PARENTS (ID) DEFERRABLE INITIALLY "
                      "DEFERRED, NAME VARCHAR(20))",
                      "CREATE UNIQUE INDEX PK_KIDS ON KIDS (K)"});
  // Batches of two: {1,2} {3,4} {5,6} {7}.
  Execute(config, {"INSERT INTO ZEP_ClassCouple VALUES (2, 1, NULL, 'KIDS', 'KIDS', 1, 2, 2, '', '', 0, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (2, 'K', 'PK_KIDS.K', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (2, 'K', 'K', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (2, 'P', 'P', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (2, 'NAME', 'NAME', 3, 0)",
                   "INSERT INTO ZEP_Profile VALUES (2, 'Kids', 0, 2, 0)",
                   "INSERT INTO ZEP_DataTransfer VALUES (2, 1, 0, 2, 2)",
                   "INSERT INTO ZEP_Action VALUES (2, 2, 3, 1, 1)",
                   "INSERT INTO ZEP_CompInstProf VALUES (2, 1, 0, 1)"});

  const Outcome run = Console("Kids");
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;  // the error level of an error
  EXPECT_EQ(Rows(Archive(), "SELECT K FROM KIDS ORDER BY K"), (std::vector<std::string>{"1", "2", "3", "4", "7"}));
  // The job completed with an error level; none is left running.
  EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job"), (std::vector<std::string>{"2|3"}));
  EXPECT_EQ(Rows(config, "SELECT JOBSTATUS, NOTE LIKE '%(3103): 2 object(s) were not saved%' FROM ZEP_JobAction"),
            (std::vector<std::string>{"3|1"}));
  // Each object is logged with its own batch's outcome: the lost batch's
  // two with the failed commit, the others as saved.
  EXPECT_EQ(Rows(config, "SELECT SOURCE, JOBSTATUS, COALESCE(NOTE, '') FROM ZEP_Transaction WHERE TRANSACTYPE <> 3 "
                         "ORDER BY TRANSACTIONID"),
            (std::vector<std::string>{"1|0|", "2|0|", "3|0|", "4|0|",
                                      "5|3|The commit failed and the adapter does not commit on errors",
                                      "6|3|The commit failed and the adapter does not commit on errors", "7|0|"}));
  const std::vector<std::string> summary = Rows(config, "SELECT NOTE FROM ZEP_Transaction WHERE TRANSACTYPE = 3");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_NE(summary[0].find("\t5\tnormal\n"), std::string::npos) << summary[0];
  EXPECT_NE(summary[0].find("\t2\terror\n"), std::string::npos) << summary[0];
}

// The modes of a data transfer as the slave sets them: net delete and net
// change are refused (only the first refusal is reported) before anything
// moves, the summary still logged, the job cancelled as fatal; the other
// modes run: delete all without matching empties the archive, then fills
// it; delete unreferenced with targets looked up one by one drops the
// archive's row that no source row reached. (The configuration's load
// refuses a type its type tables do not hold.)
TEST_F(ServerRunProcess, TheTransferModesRefuseNetDeleteAndNetChange) {
  struct Case {
    int transferType, deleteType, matchType;
    int exitCode;
    const char* reported;  // in the step's note; "" when the step runs
    const char* notReported;
    std::vector<std::string> archive;
  } const cases[] = {
      {1, 2, 3, 3, "Net delete not implemented", "Net change", {"9"}},
      {2, 2, 3, 3, "Net delete not implemented", "Net change", {"9"}},
      {2, 0, 3, 3, "Net change mode not implemented", "Net delete", {"9"}},
      {1, 3, 0, 0, "", "Net ", {"1", "2", "3"}},
      {1, 1, 2, 0, "", "Net ", {"1", "2", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.transferType) + "/" + std::to_string(c.deleteType) + "/" +
                 std::to_string(c.matchType));
    Execute(config, {"DELETE FROM ZEP_Transaction", "DELETE FROM ZEP_JobAction", "DELETE FROM ZEP_Job"});
    Execute(config, {("UPDATE ZEP_DataTransfer SET TRANSFERTYPE = " + std::to_string(c.transferType) +
                      ", DELETETYPE = " + std::to_string(c.deleteType) + ", MATCHTYPE = " + std::to_string(c.matchType))
                         .c_str()});
    Execute(Archive(), {"DELETE FROM ITEMS", "INSERT INTO ITEMS VALUES (9, 'Old', 1)"});

    const Outcome run = Console("DemoTransfer");
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_EQ(Rows(Archive(), "SELECT ID FROM ITEMS ORDER BY ID"), c.archive);
    const bool refused = c.reported[0] != '\0';
    EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job"),
              (std::vector<std::string>{refused ? "1|4" : "2|1"}));
    const std::vector<std::string> step = Rows(config, "SELECT JOBSTATUS, COALESCE(NOTE, '') FROM ZEP_JobAction");
    ASSERT_EQ(step.size(), 1u);
    EXPECT_EQ(step[0].substr(0, 2), refused ? "4|" : "1|") << step[0];
    EXPECT_NE(step[0].find(c.reported), std::string::npos) << step[0];
    EXPECT_EQ(step[0].find(c.notReported), std::string::npos) << step[0];
    EXPECT_EQ(Rows(config, "SELECT NOTE LIKE '%Objects processed: " + std::string(refused ? "0" : "3") +
                               " %' FROM ZEP_Transaction WHERE TRANSACTYPE = 3"),
              (std::vector<std::string>{"1"}));
  }
}

// The main process's side of one slave: counts the lines and summaries.
class CountingCallback final : public IZEPServerSlaveCallback, public com::RefCount {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IZEPServerSlaveCallback) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IZEPServerSlaveCallback*>(this);
    AddRef_();
    return S_OK;
  }
  ULONG AddRef() override { return AddRef_(); }
  ULONG Release() override { return Release_(); }
  HRESULT LogTransaction(int32_t, VARIANT_BOOL, int64_t, int32_t prmTrnType, int32_t, BSTR, BSTR, BSTR) override {
    if (prmTrnType == 3) ++summaries;
    return S_OK;
  }
  HRESULT Output(int32_t, int32_t, int32_t, int32_t prmType, BSTR prmText) override {
    if (prmType == 2) {
      std::lock_guard<std::mutex> guard(mutex);
      errors += prmText != nullptr ? std::string(prmText) : "";
    }
    return S_OK;
  }
  HRESULT SetAbort(int32_t) override {
    ++aborts;
    return S_OK;
  }
  HRESULT Ping() override { return S_OK; }

  std::atomic<int> summaries{0};
  std::atomic<int> aborts{0};
  std::mutex mutex;
  std::string errors;
};

// One real slave process, activated through the registry file and given
// the demo configuration's snapshot: it moves the rows and its process
// ends when it is released.
TEST_F(ServerRunProcess, ASlaveProcessRunsATransferFromItsSnapshot) {
  const std::string registryFile = (dir / "registry").string();
  registry::SetFileOverride(registryFile);
  ::setenv("ZEPREGISTRY", registryFile.c_str(), 1);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  com::UseRegistryClasses();
  ZEPRegisterServerProxies();
  ServerCfg::SnapshotStream snapshot;
  {
    ZEPConnection* connection = ZEPAdapter::gOpen(
        "OleDB", "ZEPConfig", ("/Provider:SQLServer /Server:" + config + " /Database:main /User:zep /Password:zep").c_str());
    ASSERT_NE(connection, nullptr);
    ServerCfg::Cfg cfg;
    cfg.SetSource(connection);
    cfg.SetStream(&snapshot);
    ASSERT_TRUE(cfg.Load().IsOk());
    ZEPAdapter::gCloseAll("");
    ZEPAdapter::gGetError(true);
  }
  {
    com::Ptr<IZEPServerSlave> slave;
    ASSERT_EQ(ZEPServerRunner::ActivateSlave("", slave), S_OK);
    com::Ptr<CountingCallback> callBack(new CountingCallback, false);
    std::vector<unsigned char> bytes(snapshot.GetBytes(), snapshot.GetBytes() + snapshot.GetSize());
    com::Bstr language("ENU");
    ASSERT_EQ(slave->Init(1, callBack.Get(), static_cast<int32_t>(bytes.size()), bytes.data(), language.GetBSTR(), 0,
                          0, 0),
              S_OK);
    EXPECT_EQ(slave->ExecuteAction(1, 0, 1, 0), S_OK);
    EXPECT_EQ(callBack->summaries, 1);
    EXPECT_EQ(callBack->aborts, 0) << callBack->errors;
    EXPECT_EQ(Rows((dir / "config-archive.sqlite").string(), "SELECT COUNT(*) FROM ITEMS"),
              (std::vector<std::string>{"3"}));
    // An id the configuration does not hold: error lines and an abort,
    // while the call itself succeeds.
    EXPECT_EQ(slave->ExecuteAction(99, 0, 0, 0), S_OK);
    EXPECT_EQ(callBack->aborts, 1);
  }
  CoUninitialize();
  ::unsetenv("ZEPREGISTRY");
  registry::SetFileOverride("");
}

}  // namespace
