// Profile runs from end to end with real processes: the program's console
// run and zepclient run the demo profile on a configuration database made
// by scripts/make-config-db.sh, the main process starts its slave processes
// through the registry file of the test, the rows move between the two
// SQLite databases, and the job log holds the run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "ServerConfig.h"
#include "ServerRun.h"
#include "ServerSnapshot.h"
#include "DemoRunTest.h"
#include "HoldPoint.h"
#include "ZEPAdapter.h"
#include "ZEPServer.h"
#include "ZEPServerInterfaces.h"
#include "ado/ado.h"
#include "comrt/bstr.h"
#include "comrt/com.h"
#include "comrt/localserver.h"
#include "comrt/object.h"
#include "comrt/registry_classes.h"
#include "registry/RegistryKey.h"

namespace {

namespace fs = std::filesystem;

using servertest::Outcome;

using servertest::ReadFile;

// A client's sink: keeps every line in the order it arrives, and lets the
// test wait for one. With prmSlowSlaveLines, each line of a slave is held
// for a while before it is kept, as a slow client would.
class RecordingSink final : public com::Object<IZEPServerMainEvents> {
 public:
  explicit RecordingSink(int prmSlowSlaveLinesMs = 0) : slowMs(prmSlowSlaveLinesMs) {}
  HRESULT OnOutput(int32_t prmId, int32_t, BSTR prmText) override {
    if (prmId != 0 && slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
    std::lock_guard<std::mutex> guard(mutex);
    lines.emplace_back(prmId, prmText != nullptr ? std::string(prmText) : std::string());
    changed.notify_all();
    return S_OK;
  }

  // Waits (up to a minute) for a line of tab prmTab that holds prmText.
  bool WaitFor(int prmTab, const std::string& prmText) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, std::chrono::minutes(1), [&] {
      for (const auto& [tab, text] : lines) {
        if (tab == prmTab && text.find(prmText) != std::string::npos) return true;
      }
      return false;
    });
  }
  std::vector<std::pair<int, std::string>> Lines() {
    std::lock_guard<std::mutex> guard(mutex);
    return lines;
  }

 private:
  const int slowMs;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int, std::string>> lines;
};

// This test process as a client of a main process started through the
// test's registry file, with a sink on its output. Everything is undone
// when it goes, the server process ended.
class Client {
 public:
  Client(const fs::path& prmRegistryFile, const std::string& prmInit, int prmSlowSlaveLinesMs = 0)
      : sink(new RecordingSink(prmSlowSlaveLinesMs), false) {
    registry::SetFileOverride(prmRegistryFile.string());
    ::setenv("ZEPREGISTRY", prmRegistryFile.c_str(), 1);
    // The simulated ERP installed beside the registry file.
    ::setenv("ERPSIM_CONFIG", (prmRegistryFile.parent_path() / "erpsim.conf").c_str(), 1);
    ::setenv("ZEPVRXS", (prmRegistryFile.parent_path() / "vrx").c_str(), 1);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    com::UseRegistryClasses();
    ZEPRegisterServerProxies();
    started = CoCreateInstance(CLSID_ZEPServerMain, nullptr, CLSCTX_LOCAL_SERVER, IID_IZEPServerMain,
                               main.GetVoidAddress());
    com::Ptr<IConnectionPointContainer> container(main);
    if (started == S_OK) {
      started = container ? container->FindConnectionPoint(IID_IZEPServerMainEvents, point.GetAddressOf())
                          : E_NOINTERFACE;
    }
    if (started == S_OK) started = point->Advise(static_cast<IZEPServerMainEvents*>(sink.Get()), &cookie);
    if (started == S_OK) started = main->Init(com::Bstr(prmInit).GetBSTR());
  }
  ~Client() {
    if (point) point->Unadvise(cookie);
    point = nullptr;
    main = nullptr;
    com::WaitForLocalServers(30000);
    CoUninitialize();
    ::unsetenv("ZEPREGISTRY");
    ::unsetenv("ERPSIM_CONFIG");
    ::unsetenv("ZEPVRXS");
    registry::SetFileOverride("");
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  HRESULT started = E_FAIL;
  com::Ptr<IZEPServerMain> main;
  com::Ptr<RecordingSink> sink;

 private:
  com::Ptr<IConnectionPoint> point;
  uint32_t cookie = 0;
};

// The process of this test's servers (prmVariable in its environment) that
// has prmFile open; -1 when there is none.
pid_t ProcessWithFileOpen(const std::string& prmVariable, const std::string& prmFile) {
  for (const pid_t pid : servertest::ProcessIdsWith(prmVariable)) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
      std::error_code linkEc;
      if (fs::read_symlink(fd.path(), linkEc) == prmFile) return pid;
    }
  }
  return -1;
}

class ServerRunProcess : public servertest::DemoRunTest {
 protected:
  // The Init option text of a client on the demo database.
  std::string InitText() const {
    return "/ADAPTER:OleDB /Provider:SQLServer /Server:" + config + " /Database:main /User:zep /Password:zep";
  }

  // A further instance database of the demo's ITEMS table, empty.
  std::string MakeItemsDatabase(const std::string& prmName) const {
    const std::string file = (dir / prmName).string();
    const fs::path items = fs::path(ZEP_MAKE_CONFIG_DB).parent_path() / ".." / "exe" / "ZEPServer" / "sql" /
                           "demo-items.sql";
    EXPECT_EQ(std::system(("sqlite3 -bail '" + file + "' < '" + items.string() + "'").c_str()), 0);
    return file;
  }

  // A component instance of the demo's archive type on prmFile, on host
  // prmServer ("" this machine), and an instance couple from the shop to it.
  void AddArchive(int prmInstance, const std::string& prmName, const std::string& prmServer,
                  const std::string& prmFile, int prmCouple) {
    const std::string id = std::to_string(prmInstance);
    Execute(config, {"INSERT INTO ZEP_CompInstance VALUES (" + id + ", 2, '" + prmName + "', '" + prmServer + "')",
                 "INSERT INTO ZEP_ConnectParam VALUES (" + id + ", 'Provider', 'SQLServer')",
                 "INSERT INTO ZEP_ConnectParam VALUES (" + id + ", 'Server', '" + prmFile + "')",
                 "INSERT INTO ZEP_ConnectParam VALUES (" + id + ", 'Database', 'main')",
                 "INSERT INTO ZEP_CompInstCouple VALUES (" + std::to_string(prmCouple) + ", 1, " + id + ", 1)"});
  }
};

TEST_F(ServerRunProcess, TheDemoProfileInsertsThenUpdatesAndTheJobLogHoldsBothRuns) {
  Outcome first = Console("DemoTransfer");
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  const std::string archive = (dir / "config-archive.sqlite").string();
  EXPECT_EQ(Rows(archive, "SELECT ID, NAME FROM ITEMS ORDER BY ID"),
            (std::vector<std::string>{"1|Pencil", "2|Ruler", "3|Eraser"}));
  Execute(Shop(), {"UPDATE ITEMS SET NAME = 'Pen' WHERE ID = 1"});
  Outcome second = Console("DemoTransfer");
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_EQ(Rows(archive, "SELECT ID, NAME FROM ITEMS ORDER BY ID"),
            (std::vector<std::string>{"1|Pen", "2|Ruler", "3|Eraser"}));

  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer' AND JOBEXECSTATUS = 2"),
            (std::vector<std::string>{"2"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE JOBEXECSTATUS = 0"), (std::vector<std::string>{"0"}));
  // Each job: the two transfers of the profile, each with its summary.
  EXPECT_EQ(Rows(config, "SELECT JOBID, CLASSSRCNAME, CLASSDSTNAME FROM ZEP_JobAction WHERE ACTIONTYPE = 3 "
                         "ORDER BY JOBACTIONID"),
            (std::vector<std::string>{"1|ITEMS|ITEMS", "1|sales.Customer|CUSTOMERS", "2|ITEMS|ITEMS",
                                      "2|sales.Customer|CUSTOMERS"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Transaction WHERE TRANSACTYPE = 3"),
            (std::vector<std::string>{"4"}));
  // The ERP's customers: inserted by the first run, updated by the second.
  const std::string sales = (dir / "config-sales.sqlite").string();
  EXPECT_EQ(Rows(sales, "SELECT COUNT(*), MIN(CustNo), MAX(CustNo) FROM CUSTOMERS"),
            (std::vector<std::string>{"50|1|50"}));
  EXPECT_EQ(Rows(sales, "SELECT CustName, Active FROM CUSTOMERS WHERE CustNo = 7"),
            (std::vector<std::string>{"Customer 7|1"}));
  EXPECT_EQ(Rows(config, "SELECT a.JOBID, t.TRANSACTYPE, COUNT(*) FROM ZEP_Transaction t JOIN ZEP_JobAction a "
                         "ON a.JOBACTIONID = t.JOBACTIONID WHERE a.CLASSSRCNAME = 'sales.Customer' AND "
                         "t.TRANSACTYPE IN (1, 2) GROUP BY a.JOBID, t.TRANSACTYPE"),
            (std::vector<std::string>{"1|1|50", "2|2|50"}));
  // The profile logs every transaction: the inserts (3 items, 50
  // customers), then the updates; the summaries (Information) leave the
  // clean actions at 0.
  EXPECT_EQ(Rows(config, "SELECT TRANSACTYPE, COUNT(*) FROM ZEP_Transaction WHERE TRANSACTYPE IN (1, 2) GROUP BY 1"),
            (std::vector<std::string>{"1|53", "2|53"}));
  EXPECT_EQ(Rows(config, "SELECT JOBSTATUS, COUNT(*) FROM ZEP_JobAction GROUP BY 1"), (std::vector<std::string>{"0|4"}));
  // The slave hands its rows on in groups: each action's rows still have
  // consecutive ids in the order the objects came (by key), its summary last.
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM (SELECT 1 FROM ZEP_Transaction GROUP BY JOBACTIONID "
                         "HAVING MAX(TRANSACTIONID) - MIN(TRANSACTIONID) + 1 = COUNT(*))"),
            (std::vector<std::string>{"4"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Transaction a JOIN ZEP_Transaction b ON a.JOBACTIONID = "
                         "b.JOBACTIONID AND a.TRANSACTIONID < b.TRANSACTIONID WHERE a.TRANSACTYPE = 3 OR "
                         "(b.TRANSACTYPE <> 3 AND CAST(a.SOURCE AS INTEGER) >= CAST(b.SOURCE AS INTEGER))"),
            (std::vector<std::string>{"0"}));
}

// A warning line of the slave raises its job action (and job) to Warning,
// and the summary logged after it does not take that back: the run ends
// with error level 1.
TEST_F(ServerRunProcess, AWarningOfTheSlaveStaysOnItsActionAfterTheSummary) {
  {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open("Provider=SQLOLEDB;Server=" + config + ";Database=main");
    c->Execute("INSERT INTO ZEP_Script VALUES (101, 0, 'Warns', 3, 0, "
               "'Sub OnTerminateDataTransfer(src, dst)' || char(10) || "
               "'  LogMsg.RaiseWarning \"archive checked\"' || char(10) || 'End Sub' || char(10))");
    c->Execute("UPDATE ZEP_ClassCouple SET SCRIPTID = 101 WHERE CLASSCOUPLEID = 1");
    c->Execute("DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2");  // the items only
  }
  const Outcome run = Console("DemoTransfer");
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_EQ(Rows(config, "SELECT JOBSTATUS, NOTE LIKE '%archive checked%' FROM ZEP_JobAction"),
            (std::vector<std::string>{"2|1"}));
  EXPECT_EQ(Rows(config, "SELECT JOBSTATUS FROM ZEP_Job"), (std::vector<std::string>{"2"}));
  // It is the connection's warning, no object's.
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Transaction WHERE NOTE LIKE '%6004%'"),
            (std::vector<std::string>{"0"}));
}

// A binary column has no attribute type that carries it: the class leaves
// it out, and the open of the connection says so with Warning 6004 naming
// the column, once per connection (here two steps of one slave transfer the
// shop's items, which it opens once): on the console, and in the job log on
// the step that opened it (its status and note), which raises its job. The
// rest of the table moves, and the run ends with warnings.
TEST_F(ServerRunProcess, ABinaryColumnLeftOutIsWarnedOncePerConnection) {
  Execute(Shop(), {"ALTER TABLE ITEMS ADD COLUMN PICTURE BLOB"});
  Execute(config, {"UPDATE ZEP_DataTransfer SET CLASSCOUPLEID = 1 WHERE DATATRANSFERID = 2",
                   "DELETE FROM ZEP_CompInstProf WHERE COMPINSTCOUPLEID = 2"});
  const Outcome run = Console("DemoTransfer");
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const std::string warned = "Warning (6004)";
  EXPECT_EQ(servertest::Occurrences(run.out + run.err, warned), 1) << run.out << run.err;
  const std::size_t at = (run.out + run.err).find(warned);
  EXPECT_NE((run.out + run.err).find("PICTURE", at), std::string::npos) << run.out << run.err;
  EXPECT_EQ(Rows(config, "SELECT JOBSTATUS, COALESCE(NOTE, '') LIKE '%6004%PICTURE%' FROM ZEP_JobAction ORDER BY JOBACTIONID"),
            (std::vector<std::string>{"2|1", "0|0"}));
  EXPECT_EQ(Rows(config, "SELECT JOBSTATUS FROM ZEP_Job"), (std::vector<std::string>{"2"}));
  // It is the connection's warning, no object's.
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Transaction WHERE NOTE LIKE '%6004%'"),
            (std::vector<std::string>{"0"}));
  EXPECT_EQ(Rows(Archive(), "SELECT ID, NAME FROM ITEMS ORDER BY ID"),
            (std::vector<std::string>{"1|Pencil", "2|Ruler", "3|Eraser"}));
}

// The demo's VBScript user exits (sql/demo-exits.sql, as scripts/demo.sh
// adds them), run by the slave: an item under 0.60 is skipped by
// OnBeforeDataTransferObject; OnBeforeCopy archives the name in capitals (it
// writes every field and skips the field couples' copy, which would write
// the source's name again) and looks each item up in the archive's class
// through the wrappers; the end of each transfer logs one transaction of
// type 6 with what the lookups found.
TEST_F(ServerRunProcess, TheDemoUserExitsSkipReformatLookUpAndLogOneInformationPerRun) {
  AddDemoExits();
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

// A concurrent group whose member cannot be planned (no instance couple),
// run by the console and by zepclient: the other member runs to its end, the
// failed member's job is cancelled with a fatal status, and the run exits
// non-zero saying why where its operator looks (5116 and the member's
// name), as a sequence group does; the group's job note says the same,
// without the marker that the member's job holds it already.
TEST_F(ServerRunProcess, AConcurrentGroupWithAFailingMemberLetsTheOtherFinishAndSaysWhy) {
  Execute(config, {"INSERT INTO ZEP_Profile VALUES (2, 'Broken', 0, 2, 0)",
                   "INSERT INTO ZEP_Action VALUES (1, 2, 3, 1, 1)",
                   "INSERT INTO ZEP_ProfGroup VALUES (2, 'Both', 2)",
                   "INSERT INTO ZEP_ProfGroupMembr VALUES (2, 1, 0, 1)",
                   "INSERT INTO ZEP_ProfGroupMembr VALUES (2, 2, 0, 2)"});
  const struct {
    const char* program;
    std::vector<std::string> args;
  } cases[] = {{"console", ConsoleArgs("Both")}, {"zepclient", ClientArgs("Both")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string before = Rows(config, "SELECT COALESCE(MAX(JOBID), 0) FROM ZEP_Job").at(0);
    const Outcome run = Run(c.args);
    EXPECT_NE(run.exitCode, 0) << run.out << run.err;
    const std::string said = run.out + run.err;
    EXPECT_NE(said.find("(5116): The profile has no instance couple"), std::string::npos) << said;
    EXPECT_NE(said.find("Broken = Data transfer DemoShop::ITEMS --> DemoArchive::ITEMS"), std::string::npos)
        << said;
    EXPECT_EQ(Rows((dir / "config-archive.sqlite").string(), "SELECT COUNT(*) FROM ITEMS"),
              (std::vector<std::string>{"3"}));
    const std::string since = " AND JOBID > " + before;
    EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job WHERE PROFILENAME = 'Broken'" + since),
              (std::vector<std::string>{"1|4"}));
    const std::vector<std::string> group =
        Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS, COALESCE(NOTE, '') FROM ZEP_Job WHERE PROFILENAME = 'Both'" +
             since);
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0].rfind("2|4|Fatal Error (5116): The profile has no instance couple", 0), 0u) << group[0];
    EXPECT_NE(group[0].find("Broken = Data transfer"), std::string::npos) << group[0];
    EXPECT_EQ(group[0].find("(5162)"), std::string::npos) << group[0];
    EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE JOBEXECSTATUS = 0"), (std::vector<std::string>{"0"}));
  }
}

// A profile reached through two members of a concurrent group (GTop holding
// the sequences GA and GB, each holding PA) runs twice at once, by the
// console and by zepclient: the first of its steps to end is held there,
// its job still open, until the other run has its own job and step; then
// both end. Each run is a job of its own, closed, with its own step and
// its own note; no job is left open. A step that fails fails its own run's
// job only, and a line of a slave between steps (its connection's exit
// warns as it closes) goes to its own run's job.
TEST_F(ServerRunProcess, AProfileRunTwiceAtOnceIsTwoClosedJobsEachWithItsOwnStep) {
  Execute(config, {"INSERT INTO ZEP_Script VALUES (301, 0, 'Twice', 0, 0, '')",
                   "INSERT INTO ZEP_ScriptAction VALUES (1, 2, NULL, 1, 301)",
                   "INSERT INTO ZEP_Script VALUES (302, 0, 'Closing', 5, 0, 'Sub OnCloseConnection(cnc)' || char(10) || "
                   "'  LogMsg.RaiseWarning \"closing\"' || char(10) || 'End Sub' || char(10))",
                   "INSERT INTO ZEP_ScriptCompType VALUES (2, 302, 'DEMOARCHIVE.SCRIPT_CONNECT')",
                   "INSERT INTO ZEP_Profile VALUES (2, 'PA', 0, 2, 0)", "INSERT INTO ZEP_Action VALUES (1, 2, 1, 1, 1)",
                   "INSERT INTO ZEP_CompInstProf VALUES (2, 0, 2, 1)",
                   "INSERT INTO ZEP_ProfGroup VALUES (2, 'GA', 1)", "INSERT INTO ZEP_ProfGroup VALUES (3, 'GB', 1)",
                   "INSERT INTO ZEP_ProfGroup VALUES (4, 'GTop', 2)",
                   "INSERT INTO ZEP_ProfGroupMembr VALUES (2, 2, 0, 1)",
                   "INSERT INTO ZEP_ProfGroupMembr VALUES (3, 2, 0, 1)",
                   "INSERT INTO ZEP_ProfGroupMembr VALUES (4, 2, 1, 1)",
                   "INSERT INTO ZEP_ProfGroupMembr VALUES (4, 3, 1, 2)"});
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* body;  // of the script's RunScript
    int exitCode;
    const char* job;   // each PA job: exec status, status, its steps, its note
  } cases[] = {
      {"console, the step succeeds", ConsoleArgs("GTop"), "", 1, "2|2|1|Warning: closing\n"},
      {"zepclient, the step fails", ClientArgs("GTop"), "  LogMsg.RaiseError \"PA fails\"", 3,
       "2|3|1|Error: PA fails (Module ZEPInternalSpecificTwice, Procedure RunScript, Line:2)\nWarning: closing\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Execute(config, {"UPDATE ZEP_Script SET TEXT = 'Sub RunScript(c1, c2)' || char(10) || '" +
                     std::string(c.body) + "' || char(10) || 'End Sub' || char(10) WHERE SCRIPTID = 301"});
    const std::string since = "JOBID > " + Rows(config, "SELECT COALESCE(MAX(JOBID), 0) FROM ZEP_Job").at(0);
    servertest::HoldPoint closing(dir, "main-step-closing");
    const pid_t pid = Start(c.args, {closing.Variable()});
    ASSERT_TRUE(closing.WaitReached(pid)) << "no step of the run came to its end";
    // Held: one run's step is ending, its job open. The other run opens its
    // job and its step meanwhile.
    EXPECT_TRUE(WaitWhileRunning(pid, [&] {
      return Count(config, "SELECT COUNT(*) FROM ZEP_Job WHERE PROFILENAME = 'PA' AND " + since) == 2 &&
             Count(config, "SELECT COUNT(*) FROM ZEP_JobAction WHERE " + since) == 2;
    })) << "the second run of PA did not open its job and its step while the first was held";
    closing.Release();
    const Outcome run = WaitWithin(pid, 120);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_EQ(Rows(config, "SELECT j.JOBEXECSTATUS, j.JOBSTATUS, (SELECT COUNT(*) FROM ZEP_JobAction a WHERE "
                           "a.JOBID = j.JOBID), COALESCE(j.NOTE, '') FROM ZEP_Job j WHERE j.PROFILENAME = 'PA' AND j." +
                               since),
              (std::vector<std::string>{c.job, c.job}));
    EXPECT_EQ(Rows(config, "SELECT PROFILENAME, JOBEXECSTATUS FROM ZEP_Job WHERE PROFILENAME LIKE 'G%' AND " + since +
                               " ORDER BY PROFILENAME"),
              (std::vector<std::string>{"GA|2", "GB|2", "GTop|2"}));
    EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE JOBEXECSTATUS = 0"), (std::vector<std::string>{"0"}));
  }
}

TEST_F(ServerRunProcess, ZepclientRunsTheDemoGroup) {
  const Outcome run = Run({ZEPCLIENT_PROGRAM,
                           "-Init:/ADAPTER:OleDB /Provider:SQLServer /Server:" + config +
                               " /Database:main /User:zep /Password:zep",
                           "-Execute:/PROFILE:DemoAll /VERBOSE:1"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(Rows((dir / "config-archive.sqlite").string(), "SELECT COUNT(*) FROM ITEMS"),
            (std::vector<std::string>{"3"}));
  EXPECT_EQ(Rows((dir / "config-sales.sqlite").string(), "SELECT COUNT(*) FROM CUSTOMERS"),
            (std::vector<std::string>{"50"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE JOBEXECSTATUS = 0"), (std::vector<std::string>{"0"}));
}

// Execute waits for the load that Init started, also when that load has
// yet to begin (its thread held before it takes the lock of the loads, so
// that no lock of the load holds Execute). Let go into that wait while the
// load is held, Execute begins nothing: no load of its own, no job, no
// row. Once the load has ended the run takes the configuration it read,
// loading no second time. An Execute that did not wait would be in a load
// of its own within milliseconds; the two seconds it is given to show it
// are the one bound here, since a wait that goes on marks no moment a hold
// point could.
TEST_F(ServerRunProcess, ExecuteWaitsForTheLoadInitStartedBeforeItRunsAnything) {
  servertest::HoldPoint initLoading(dir, "main-init-loading");
  servertest::HoldPoint joining(dir, "main-loader-joining");
  servertest::HoldPoint loading(dir, "main-loading");  // in the first load that begins
  const pid_t client =
      Start(ClientArgs("DemoTransfer"), {servertest::HoldPoint::Variable({&initLoading, &joining, &loading})});
  ASSERT_GT(client, 0);
  ASSERT_TRUE(initLoading.WaitReached(client)) << WaitWithin(client, 1).err;
  ASSERT_TRUE(joining.WaitReached(client)) << WaitWithin(client, 1).err;
  joining.Release();
  ASSERT_FALSE(loading.WaitReached(client, 2)) << "Execute began a load before the one that Init started";
  EXPECT_EQ(ArchiveRows(), 0) << "the run began before the load that Init started";
  EXPECT_TRUE(DemoJob().empty()) << "the run began before the load that Init started";
  initLoading.Release();
  // The load that begins now is Init's, which Execute waits for.
  ASSERT_TRUE(loading.WaitReached(client)) << WaitWithin(client, 1).err;
  loading.Release();
  const Outcome run = WaitWithin(client, 120);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(ArchiveRows(), 3);
  EXPECT_EQ(servertest::Occurrences(run.out, "Loading the configuration"), 1) << run.out;
}

// Execute answers S_OK for a run whose failure the job log holds; zepclient
// tells that from the run's error lines and exits 3, so that a scheduler
// sees the failure, and says how many error messages the run wrote. A run
// whose objects only warned (no line of its steps says so) ends with
// warning lines that name them, and zepclient exits 1, as the console run
// does.
TEST_F(ServerRunProcess, ZepclientExitsWithTheRunsLevelAndItsWarningLines) {
  const std::vector<std::string> client = {ZEPCLIENT_PROGRAM,
                                           "-Init:/ADAPTER:OleDB /Provider:SQLServer /Server:" + config +
                                               " /Database:main /User:zep /Password:zep",
                                           "-Execute:/PROFILE:DemoTransfer /VERBOSE:0"};
  Execute(config, {"DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2",  // the items only
                   "INSERT INTO ZEP_Script VALUES (101, 0, 'Warns', 3, 0, "
                   "'Function OnBeforeDataTransferObject(src, tgt, isNew)' || char(10) || "
                   "'  If src.ID = 2 Then LogMsg.RaiseWarning \"ruler checked\"' || char(10) || "
                   "'  OnBeforeDataTransferObject = 0' || char(10) || 'End Function' || char(10))",
                   "UPDATE ZEP_ClassCouple SET SCRIPTID = 101 WHERE CLASSCOUPLEID = 1"});
  const Outcome warned = Run(client);
  EXPECT_EQ(warned.exitCode, 1) << warned.out << warned.err;
  EXPECT_NE(warned.out.find("\t1\t  warning: object 2: ruler checked"), std::string::npos) << warned.out;
  EXPECT_EQ(warned.out.find("\t2\t"), std::string::npos) << warned.out;

  Execute(config, {"UPDATE ZEP_DataTransfer SET DELETETYPE = 2"});  // net delete: refused, the job fatal
  const Outcome failed = Run(client);
  EXPECT_EQ(failed.exitCode, 3) << failed.out << failed.err;
  EXPECT_NE(failed.out.find("\t2\tFatal Error: Net delete not implemented"), std::string::npos) << failed.out;
  // The step's own line, the failed step's and the run's end.
  EXPECT_NE(failed.out.find("\t2\tStep failed: DemoTransfer: Data transfer"), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find("\t2\tThe run ended fatally: 1 step failed"), std::string::npos) << failed.out;
  EXPECT_NE(failed.err.find("zepclient: the run wrote 3 error messages;"), std::string::npos) << failed.err;
  EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job ORDER BY JOBID"),
            (std::vector<std::string>{"2|2", "1|4"}));

  // A message that spans lines counts once: the objects that failed, which
  // the run's digest lists in lines under it, and a status's context.
  Execute(config, {"UPDATE ZEP_DataTransfer SET DELETETYPE = 0"});
  Execute(Archive(), {"DELETE FROM ITEMS",
                      "CREATE TRIGGER refused BEFORE INSERT ON ITEMS BEGIN SELECT RAISE(ABORT, 'refused'); END"});
  const struct {
    const char* what;
    std::vector<std::string> config;
    const char* under;  // a line under a message
    long messages;
  } counted[] = {
      // The step's line, and the digest with the three objects.
      {"a target that refuses every row", {}, "\t2\t  failed: object 3: ", 2},
      // The step's status (its three entries, then their context), the
      // step's line and the digest.
      {"a target that cannot be opened",
       {"UPDATE ZEP_ConnectParam SET VALUE = 'odbc:ZEPNoSuchDataSource' WHERE COMPINSTANCEID = 2 AND NAME = 'Server'"},
       "\t2\t\tSQLState = IM002\n",
       5},
  };
  // No ODBC data source of the machine's or the user's is read.
  const std::vector<std::string> noDataSources = {"ODBCSYSINI=" + dir.string(),
                                                  "ODBCINI=" + (dir / "odbc.ini").string()};
  for (const auto& c : counted) {
    SCOPED_TRACE(c.what);
    Execute(config, c.config);
    const Outcome run = Run(client, noDataSources);
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_NE(run.out.find(c.under), std::string::npos) << run.out;
    EXPECT_GT(servertest::Occurrences(run.out, "\t2\t"), c.messages) << run.out;
    EXPECT_NE(run.err.find("zepclient: the run wrote " + std::to_string(c.messages) + " error messages;"),
              std::string::npos)
        << run.err;
  }
}

// One run, one exit code, whichever program runs it: a run of which nothing
// ran (an empty profile, an empty group, a profile that cannot be planned)
// is 4 on both, and zepclient's call fails; a run of which a part ran and which then failed fatally (a group
// whose second member cannot be planned, a step whose slave is killed) is 3
// on both, and zepclient's calls succeed: its error lines say why, the
// killed slave's among them, and the job log holds the outcome.
TEST_F(ServerRunProcess, TheConsoleAndZepclientGiveARunOneExitCode) {
  FillShop(300);  // the killed slave is held at its object 150
  Execute(config, {"INSERT INTO ZEP_Profile VALUES (2, 'PEmpty', 0, 2, 0)",
                   "INSERT INTO ZEP_ProfGroup VALUES (2, 'GEmpty', 1)",
                   // No instance couple: it cannot be planned.
                   "INSERT INTO ZEP_Profile VALUES (3, 'Broken', 0, 2, 0)", "INSERT INTO ZEP_Action VALUES (1, 3, 3, 1, 1)",
                   "INSERT INTO ZEP_Profile VALUES (4, 'Items', 0, 2, 0)", "INSERT INTO ZEP_Action VALUES (1, 4, 3, 1, 1)",
                   "INSERT INTO ZEP_CompInstProf VALUES (4, 1, 0, 1)",
                   "INSERT INTO ZEP_ProfGroup VALUES (3, 'ItemsThenBroken', 1)",
                   "INSERT INTO ZEP_ProfGroupMembr VALUES (3, 4, 0, 1)",
                   "INSERT INTO ZEP_ProfGroupMembr VALUES (3, 3, 0, 2)"});
  const struct {
    const char* what;
    const char* profile;
    bool killSlave;  // at its object 150
    int code;
    const char* said;  // in what the program wrote
  } cases[] = {
      {"an empty profile", "PEmpty", false, 4, "Nothing to run in "},
      {"an empty group", "GEmpty", false, 4, "Nothing to run in "},
      {"a profile that cannot be planned", "Broken", false, 4, "Fatal Error (5116)"},
      {"a group whose second member cannot be planned", "ItemsThenBroken", false, 3, "Fatal Error (5116)"},
      {"a step whose slave is killed", "Items", true, 3,
       "The slave process of step 1 (DemoArchive.Archive) ended unexpectedly (killed by signal 9)"},
  };
  for (const auto& c : cases) {
    for (const bool client : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (client ? ", zepclient" : ", the console run"));
      Execute(Archive(), {"DELETE FROM ITEMS"});
      servertest::HoldPoint object(dir, "slave-object-150");
      std::vector<std::string> holds;
      if (c.killSlave) holds.push_back(object.Variable());
      const pid_t leader = Start(client ? ClientArgs(c.profile) : ConsoleArgs(c.profile), holds);
      ASSERT_GT(leader, 0);
      if (c.killSlave) {
        ASSERT_TRUE(object.WaitReached(leader)) << WaitWithin(leader, 1).err;
        const pid_t server = client ? servertest::ChildWith(leader, RegistryVariable()) : leader;
        pid_t slave = 0;
        for (const pid_t pid : servertest::ProcessIdsWith(RegistryVariable())) {
          if (pid != leader && pid != server) slave = pid;
        }
        ASSERT_GT(slave, 0);
        ASSERT_EQ(::kill(slave, SIGKILL), 0);
      }
      const Outcome run = WaitWithin(leader, 120);
      EXPECT_EQ(run.exitCode, c.code) << run.out << run.err;
      EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << run.out << run.err;
      if (client) {
        // Nothing ran: the call failed. A run that ran: its calls succeeded,
        // and its outcome is in the job log.
        EXPECT_EQ(run.err.find("zepclient: Execute failed: 0x80004005") != std::string::npos, c.code == 4) << run.err;
        EXPECT_EQ(run.err.find("; the job log holds its outcome") != std::string::npos, c.code == 3) << run.err;
      }
      if (c.code == 3) {
        EXPECT_GE(ArchiveRows(), 100) << "no part of the run ran";
      }
      if (c.code == 4) {
        EXPECT_EQ(ArchiveRows(), 0);
      }
      EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE JOBEXECSTATUS = 0"), (std::vector<std::string>{"0"}));
      EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
    }
  }
}

// The lines zepclient printed ("<tab>\t<kind>\t<text>"), one entry per
// event: its tab and its text (which may span lines).
std::vector<std::pair<int, std::string>> ClientLines(const std::string& prmOut) {
  std::vector<std::pair<int, std::string>> lines;
  std::istringstream in(prmOut);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find('\t');
    const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    bool event = second != std::string::npos && first > 0;
    for (std::size_t i = 0; event && i < first; ++i) event = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (event) {
      lines.emplace_back(std::stoi(line.substr(0, first)), line.substr(second + 1));
    } else if (!lines.empty()) {
      lines.back().second += "\n" + line;
    }
  }
  return lines;
}

// Two steps whose target instances name two hosts: the first runs on a
// slave of this machine, the second on a slave started on the other host
// through the remote shell (here a stand-in that drops the host and runs
// the launch tool locally). The slaves are numbered in the order they are
// first used, both report their lines and summaries back, and both targets
// hold the rows.
TEST_F(ServerRunProcess, StepsForTwoHostsUseTwoSlavesInOrderTheSecondThroughTheRemoteShell) {
  const std::string far = MakeItemsDatabase("far.sqlite");
  // A documentation address: never this machine, and no name lookup.
  const std::string host = "192.0.2.1";
  AddArchive(13, "Far", host, far, 12);
  Execute(config, {"INSERT INTO ZEP_CompInstProf VALUES (1, 12, 0, 3)"});
  const fs::path shell = dir / "remote-shell";
  const fs::path shellLog = dir / "remote-shell.log";
  std::ofstream(shell) << "#!/bin/sh\n"
                          "# ssh's stand-in: <shell> -- <host> zepcom-launch {clsid}\n"
                          "[ \"$1\" = -- ] && [ \"$3\" = zepcom-launch ] || exit 9\n"
                          "echo \"$2\" >> '" + shellLog.string() + "'\n"
                          "exec '" + ZEPCOM_LAUNCH_PROGRAM + "' \"$4\"\n";
  fs::permissions(shell, fs::perms::owner_all);

  const Outcome run = Run(
      {ZEPCLIENT_PROGRAM,
       "-Init:/ADAPTER:OleDB /Provider:SQLServer /Server:" + config + " /Database:main /User:zep /Password:zep",
       "-Execute:/PROFILE:DemoTransfer /VERBOSE:1"},
      {"ZEPCOM_REMOTE_SHELL=\"" + shell.string() + "\""});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(ReadFile(shellLog), host + "\n") << "one slave, started on the other host";
  for (const std::string& target : {(dir / "config-archive.sqlite").string(), far}) {
    EXPECT_EQ(Rows(target, "SELECT ID, NAME FROM ITEMS ORDER BY ID"),
              (std::vector<std::string>{"1|Pencil", "2|Ruler", "3|Eraser"}))
        << target;
  }

  // The headings name slave 1 for the local step and slave 2, with its
  // host, for the remote one; each slave's own lines come back on its tab.
  const auto lines = ClientLines(run.out);
  std::vector<std::string> headings;
  std::set<int> tabs;
  for (const auto& [tab, text] : lines) {
    std::istringstream in(text);
    std::string line;
    while (tab == 0 && std::getline(in, line)) {
      if (line.find(" / Step ") != std::string::npos) headings.push_back(line.substr(0, line.find(':')));
    }
    tabs.insert(tab);
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"Slave #1 / Step 1", "Slave #1 / Step 2",
                                                "Slave #2 (" + host + ") / Step 3", "Slave #2 (" + host + ") / Step 4",
                                                "Slave #2 (" + host + ") / Step 5", "Slave #1 / Step 6",
                                                "Slave #1 / Step 7", "Slave #1 / Step 8"}))
      << run.out;
  EXPECT_EQ(tabs, (std::set<int>{0, 1, 2})) << run.out;

  // The job log: one completed job, a job action per step of a transfer,
  // each with the summary its slave sent.
  EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS < 2 FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer'"),
            (std::vector<std::string>{"2|1"}));
  EXPECT_EQ(Rows(config,
                 "SELECT a.COMPINSTDSTNAME, COUNT(t.TRANSACTIONID) FROM ZEP_JobAction a LEFT JOIN ZEP_Transaction t "
                 "ON t.JOBACTIONID = a.JOBACTIONID AND t.TRANSACTYPE = 3 WHERE a.ACTIONTYPE = 3 "
                 "GROUP BY a.JOBACTIONID ORDER BY a.JOBACTIONID"),
            (std::vector<std::string>{"DemoArchive.Archive|1", "DemoArchive.Far|1", "DemoSales.Sales|1"}));
}


// What the main process writes itself and what its slaves send travel
// through one queue, so a client sees them in the order they were written:
// the slave's lines of its Init before the heading of its first step, the
// lines of a close step before the heading of the next one, however slowly
// the client takes the slave's lines.
TEST_F(ServerRunProcess, AClientGetsTheMainProcessLinesAndTheSlavesLinesInTheOrderTheyWereWritten) {
  Client client(dir / "registry", InitText(), 100);
  ASSERT_EQ(client.started, S_OK);
  ASSERT_EQ(client.main->Execute(com::Bstr("/PROFILE:DemoTransfer /VERBOSE:2").GetBSTR()), S_OK);
  const auto lines = client.sink->Lines();
  // The index of the first line of prmTab holding prmText, or -1.
  auto find = [&](int prmTab, const std::string& prmText) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].first == prmTab && lines[i].second.find(prmText) != std::string::npos) return static_cast<long>(i);
    }
    return -1L;
  };
  std::string all;
  for (const auto& [tab, text] : lines) all += std::to_string(tab) + ": " + text + "\n";
  const long initLoad = find(1, "Loading the configuration");
  const long firstHeading = find(0, "Slave #1 / Step 1: ");
  const long closeArchive = find(1, "Closing connection: DemoArchive.Archive");
  const long lastHeading = find(0, "Slave #1 / Step 3: Close Connection: Shop");
  ASSERT_NE(initLoad, -1) << all;
  ASSERT_NE(closeArchive, -1) << all;
  EXPECT_LT(initLoad, firstHeading) << all;
  EXPECT_LT(closeArchive, lastHeading) << all;
}

// An abort while a step of another list waits for its predecessor: the
// waiting list is released and starts nothing, the run ends cancelled and
// Execute returns.
TEST_F(ServerRunProcess, AnAbortWhileAStepWaitsForAnotherListFreesItAndTheRunEndsCancelled) {
  // "Wait" (optimised): the shop into the archive, then the archive back
  // into the shop, which reads what the first writes and so waits for it
  // on a list of its own.
  Execute(config, {"INSERT INTO ZEP_ClassCouple VALUES (22, 1, NULL, 'ITEMS', 'ITEMS', 0, 100, 100, '', '', 0, 0)",
               "INSERT INTO ZEP_FieldCouple VALUES (22, 'ID', 'PK_ITEMS.ID', 3, 0)",
               "INSERT INTO ZEP_FieldCouple VALUES (22, 'ID', 'ID', 3, 0)",
               "INSERT INTO ZEP_DataTransfer VALUES (22, 1, 0, 3, 22)",
               "INSERT INTO ZEP_Profile VALUES (2, 'Wait', 1, 2, 0)",
               "INSERT INTO ZEP_Action VALUES (1, 2, 3, 1, 1)",
               "INSERT INTO ZEP_Action VALUES (22, 2, 3, 1, 2)",
               "INSERT INTO ZEP_CompInstProf VALUES (2, 1, 0, 1)"});
  // The archive stays locked until the abort is made, so that the first
  // step is still running then.
  ado::ConnectionPtr lock;
  ado::CreateConnection(&lock);
  lock->Open("Provider=SQLOLEDB;Server=" + (dir / "config-archive.sqlite").string() + ";Database=main");
  lock->Execute("BEGIN IMMEDIATE");
  {
    Client client(dir / "registry", InitText());
    ASSERT_EQ(client.started, S_OK);
    std::atomic<HRESULT> executed{E_PENDING};
    std::thread run([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      executed = client.main->Execute(com::Bstr("/PROFILE:Wait /VERBOSE:1").GetBSTR());
      CoUninitialize();
    });
    // The slave of the first step has begun it.
    const bool begun = client.sink->WaitFor(1, "Data transfer Shop::ITEMS --> Archive::ITEMS");
    EXPECT_EQ(client.main->AbortExecution(), S_OK);
    lock->Execute("ROLLBACK");
    run.join();
    ASSERT_TRUE(begun);
    EXPECT_NE(executed.load(), E_PENDING);
    std::string all;
    for (const auto& [tab, text] : client.sink->Lines()) {
      all += std::to_string(tab) + ": " + text + "\n";
      EXPECT_EQ(text.find("Archive::ITEMS --> Shop::ITEMS"), std::string::npos) << "the waiting step started";
      EXPECT_NE(tab, 2) << "a slave started for the waiting list";
    }
    EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS FROM ZEP_Job WHERE PROFILENAME = 'Wait'"),
              (std::vector<std::string>{"1"}))
        << all;
  }
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_JobAction"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE JOBEXECSTATUS = 0"), (std::vector<std::string>{"0"}));
}


// A slave killed while it transfers: its step fails, the action is marked
// fatal, the run is aborted (the other list's slave stops its transfer
// after the batch in hand), the job ends cancelled with the error level of
// a fatal run, no job is left running, and the killed slave's target holds
// exactly the batches it had committed.
TEST_F(ServerRunProcess, ASlaveKilledDuringATransferFailsItsActionAbortsTheOthersAndCancelsTheJob) {
  constexpr int kRows = 20000;
  const std::string shop = (dir / "config-shop.sqlite").string();
  const std::string archive = (dir / "config-archive.sqlite").string();
  const std::string second = MakeItemsDatabase("second.sqlite");
  Execute(shop, {"DELETE FROM ITEMS",
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows) +
                 ") INSERT INTO ITEMS SELECT i, 'item ' || i, i * 0.25 FROM n"});
  // Each row written to the archive takes a few milliseconds, so that its
  // slave is still at its transfer when it is killed.
  Execute(archive, {"CREATE TRIGGER SLOW AFTER INSERT ON ITEMS BEGIN SELECT length(hex(randomblob(300000))); END"});
  // "Kill" (optimised, errors logged only): the shop's items into the
  // archive and into a second archive, each on a list and slave of its own.
  // The second archive's busy time-out is an hour: only the abort ends its
  // slave's wait for the lock below.
  AddArchive(13, "Second", "", "file:" + second + "?busy_timeout=3600000", 12);
  Execute(config, {"INSERT INTO ZEP_Profile VALUES (2, 'Kill', 1, 0, 0)", "INSERT INTO ZEP_Action VALUES (1, 2, 3, 1, 1)",
               "INSERT INTO ZEP_CompInstProf VALUES (2, 1, 0, 1)", "INSERT INTO ZEP_CompInstProf VALUES (2, 12, 0, 2)"});
  // The second archive is locked from the start, so that its slave is
  // still at its transfer when the run is aborted.
  auto open = [](const std::string& prmFile) {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open("Provider=SQLOLEDB;Server=" + prmFile + ";Database=main");
    return c;
  };
  ado::ConnectionPtr secondLock = open(second);
  secondLock->Execute("BEGIN IMMEDIATE");

  // The archive's slave holds once it has committed its first batch.
  servertest::HoldPoint committedBatch(dir, "slave-batch-committed");
  const pid_t run = Start({ZEPSERVER_PROGRAM, "-PROFILE:Kill", "-VERBOSE:0", "-NoTimeout", "/Provider:SQLServer",
                           "/Server:" + config, "/Database:main", "/User:zep", "/Password:zep"},
                          {committedBatch.Variable()});
  ASSERT_GT(run, 0);
  // Ends the run if the test stops early.
  struct EndRun {
    pid_t pid;
    ~EndRun() {
      if (pid != -1) ::kill(pid, SIGKILL);
    }
  } endRun{run};
  // Once the archive's slave has committed a batch, it is killed.
  ASSERT_TRUE(committedBatch.WaitReached(run)) << servertest::WaitProgram(run, dir).err;
  const long committed = std::stol(Rows(archive, "SELECT COUNT(*) FROM ITEMS").at(0));
  const pid_t slave = ProcessWithFileOpen("ZEPREGISTRY=" + (dir / "registry").string(), archive);
  ASSERT_NE(slave, -1);
  ASSERT_EQ(::kill(slave, SIGKILL), 0);
  // The second list's slave is released once the killed step's action is
  // written as fatal (the abort has reached every slave by then).
  bool marked = false;
  for (int i = 0; i < 6000 && !marked; ++i) {
    marked = Rows(config, "SELECT COUNT(*) FROM ZEP_JobAction WHERE JOBSTATUS = 4 AND JOBACTIONEND IS NOT NULL "
                          "AND COMPINSTDSTNAME = 'DemoArchive.Archive'") == std::vector<std::string>{"1"};
    if (!marked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  secondLock->Execute("ROLLBACK");
  const Outcome outcome = servertest::WaitProgram(run, dir);
  endRun.pid = -1;
  EXPECT_TRUE(marked);

  EXPECT_EQ(outcome.exitCode, 3) << outcome.out << outcome.err;
  // The batch in hand when the slave was killed is not there; every batch
  // committed before is.
  const long archiveRows = std::stol(Rows(archive, "SELECT COUNT(*) FROM ITEMS").at(0));
  EXPECT_GE(archiveRows, committed);
  EXPECT_LT(archiveRows, kRows);
  EXPECT_EQ(archiveRows % 100, 0) << "whole batches only";
  const long secondRows = std::stol(Rows(second, "SELECT COUNT(*) FROM ITEMS").at(0));
  EXPECT_LT(secondRows, kRows) << "the second slave was not aborted";
  EXPECT_EQ(secondRows % 100, 0);
  EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job WHERE PROFILENAME = 'Kill'"),
            (std::vector<std::string>{"1|4"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE JOBEXECSTATUS = 0"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_JobAction WHERE JOBACTIONEND IS NULL"),
            (std::vector<std::string>{"0"}));
}


// A slave that cannot be started on its host: the run is aborted, the
// step's action is recorded as fatal, the job ends cancelled and fatal, the
// run exits with the error level of a fatal run, and the error names the
// host and why it failed: a remote shell that fails, or one that writes a
// line to standard output before the server greets (what came is named as
// unexpected output on the channel, not as a shell that ended).
TEST_F(ServerRunProcess, ASlaveThatCannotStartOnItsHostFailsItsActionAndCancelsTheJob) {
  const std::string far = MakeItemsDatabase("far.sqlite");
  AddArchive(13, "Far", "192.0.2.1", far, 12);
  // "Far" (optimised): the shop into the archive here and into the far one.
  Execute(config, {"INSERT INTO ZEP_Profile VALUES (2, 'Far', 1, 2, 0)", "INSERT INTO ZEP_Action VALUES (1, 2, 3, 1, 1)",
               "INSERT INTO ZEP_CompInstProf VALUES (2, 12, 0, 1)"});
  struct Case {
    const char* name;
    std::string shell;
    std::vector<std::string> says;
  } cases[] = {
      {"a shell that fails", "echo 'no route to host' >&2\nexit 255\n", {"remote-shell ended before the server greeted"}},
      {"a shell that writes a line first",
       "echo 'Welcome to far'\nexec '" + std::string(ZEPCOM_LAUNCH_PROGRAM) + "' \"$4\"\n",
       {"Unexpected output on the channel from ",
        "remote-shell before the server greeted its client: \"Welcome to far\\n\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Execute(config, {"DELETE FROM ZEP_Transaction", "DELETE FROM ZEP_JobAction", "DELETE FROM ZEP_Job"});
    const fs::path shell = dir / "remote-shell";
    std::ofstream(shell) << "#!/bin/sh\n" << c.shell;
    fs::permissions(shell, fs::perms::owner_all);
    const Outcome run = Run({ZEPSERVER_PROGRAM, "-PROFILE:Far", "-VERBOSE:1", "-NoTimeout", "/Provider:SQLServer",
                             "/Server:" + config, "/Database:main", "/User:zep", "/Password:zep"},
                            {"ZEPCOM_REMOTE_SHELL=\"" + shell.string() + "\""});
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_NE(run.err.find("192.0.2.1"), std::string::npos) << run.err;
    for (const std::string& text : c.says) EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
    EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job WHERE PROFILENAME = 'Far'"),
              (std::vector<std::string>{"1|4"}));
    EXPECT_EQ(Rows(config, "SELECT JOBSTATUS, COMPINSTDSTNAME, JOBACTIONEND IS NOT NULL FROM ZEP_JobAction"),
              (std::vector<std::string>{"4|DemoArchive.Far|1"}));
    EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE JOBEXECSTATUS = 0"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(Rows(far, "SELECT COUNT(*) FROM ITEMS"), (std::vector<std::string>{"0"}));
  }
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
  Execute(config, {"INSERT INTO ZEP_ClassCouple VALUES (22, 1, NULL, 'ORDERS', 'ORDERS', 1, 100, 100, '', '', 0, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (22, 'ORDERID', 'PK_ORDERS.ORDERID', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (22, 'ORDERID', 'ORDERID', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (22, 'CUSTOMER', 'CUSTOMER', 3, 0)",
                   "INSERT INTO ZEP_ClassCouple VALUES (23, 1, NULL, 'ORDERLINES', 'ORDERLINES', 1, 100, 100, '', '', "
                   "0, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (23, 'ORDERID', 'PK_ORDERLINES.ORDERID', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (23, 'LINENO', 'PK_ORDERLINES.LINENO', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (23, 'ORDERID', 'ORDERID', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (23, 'LINENO', 'LINENO', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (23, 'QTY', 'QTY', 3, 0)",
                   "INSERT INTO ZEP_Profile VALUES (2, 'Orders', 0, 2, 0)",
                   "INSERT INTO ZEP_DataTransfer VALUES (22, 1, 0, 3, 22)",
                   "INSERT INTO ZEP_DataTransfer VALUES (23, 1, 0, 2, 23)",
                   "INSERT INTO ZEP_Action VALUES (22, 2, 3, 1, 1)",
                   "INSERT INTO ZEP_Action VALUES (23, 2, 3, 1, 2)",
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
            (std::vector<std::string>{"2|0", "2|0"}));
  EXPECT_EQ(Rows(config, "SELECT a.CLASSDSTNAME, t.TRANSACTYPE FROM ZEP_Transaction t JOIN ZEP_JobAction a "
                         "ON a.JOBACTIONID = t.JOBACTIONID JOIN ZEP_Job j ON j.JOBID = a.JOBID "
                         "WHERE j.PROFILENAME = 'Orders' ORDER BY t.TRANSACTIONID"),
            (std::vector<std::string>{"ORDERS|1", "ORDERS|1", "ORDERS|3", "ORDERLINES|1", "ORDERLINES|1",
                                      "ORDERLINES|1", "ORDERLINES|3", "ORDERS|2", "ORDERS|2", "ORDERS|3",
                                      "ORDERLINES|2", "ORDERLINES|2", "ORDERLINES|2", "ORDERLINES|3"}));
}

// Two-way synchronisation between the shop and the archive: a type couple,
// an instance couple and a class couple each way (the demo's own forward,
// one added back), and a profile each way. Each profile copies its own way,
// found by key through its own field couples; the couple of the other way
// changes nothing for it.
TEST_F(ServerRunProcess, TwoWayCouplesLetEachProfileCopyItsOwnWay) {
  Execute(config, {"INSERT INTO ZEP_CompTypeCouple VALUES (3, 2, 1)",
                   "INSERT INTO ZEP_CompInstCouple VALUES (3, 2, 1, 3)",
                   "INSERT INTO ZEP_ClassCouple VALUES (3, 3, NULL, 'ITEMS', 'ITEMS', 1, 100, 100, '', '', 0, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'ID', 'PK_ITEMS.ID', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'ID', 'ID', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'NAME', 'NAME', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'AMOUNT', 'AMOUNT', 3, 0)",
                   "INSERT INTO ZEP_Profile VALUES (3, 'AtoB', 0, 2, 0)",
                   "INSERT INTO ZEP_DataTransfer VALUES (3, 1, 0, 2, 1)",
                   "INSERT INTO ZEP_Action VALUES (3, 3, 3, 1, 1)",
                   "INSERT INTO ZEP_CompInstProf VALUES (3, 1, 0, 1)",
                   "INSERT INTO ZEP_Profile VALUES (4, 'BtoA', 0, 2, 0)",
                   "INSERT INTO ZEP_DataTransfer VALUES (4, 1, 0, 2, 3)",
                   "INSERT INTO ZEP_Action VALUES (4, 4, 3, 1, 1)",
                   "INSERT INTO ZEP_CompInstProf VALUES (4, 3, 0, 1)"});
  Execute(Archive(), {"INSERT INTO ITEMS VALUES (10, 'Stapler', 2.5)"});

  const Outcome forth = Console("AtoB");
  ASSERT_EQ(forth.exitCode, 0) << forth.out << forth.err;
  EXPECT_EQ(Rows(Archive(), "SELECT ID, NAME FROM ITEMS ORDER BY ID"),
            (std::vector<std::string>{"1|Pencil", "2|Ruler", "3|Eraser", "10|Stapler"}));
  EXPECT_EQ(Rows(Shop(), "SELECT ID FROM ITEMS ORDER BY ID"), (std::vector<std::string>{"1", "2", "3"}));

  Execute(Archive(), {"UPDATE ITEMS SET NAME = 'Pen' WHERE ID = 1"});
  const Outcome back = Console("BtoA");
  ASSERT_EQ(back.exitCode, 0) << back.out << back.err;
  EXPECT_EQ(Rows(Shop(), "SELECT ID, NAME FROM ITEMS ORDER BY ID"),
            (std::vector<std::string>{"1|Pen", "2|Ruler", "3|Eraser", "10|Stapler"}));
  // The way back found the three items by key (updated) and inserted one.
  EXPECT_EQ(Rows(config, "SELECT t.TRANSACTYPE, COUNT(*) FROM ZEP_Transaction t JOIN ZEP_JobAction a "
                         "ON a.JOBACTIONID = t.JOBACTIONID JOIN ZEP_Job j ON j.JOBID = a.JOBID "
                         "WHERE j.PROFILENAME = 'BtoA' AND t.TRANSACTYPE IN (1, 2) GROUP BY t.TRANSACTYPE"),
            (std::vector<std::string>{"1|1", "2|3"}));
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
  Execute(config, {"INSERT INTO ZEP_ClassCouple VALUES (22, 1, NULL, 'KIDS', 'KIDS', 1, 2, 2, '', '', 0, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (22, 'K', 'PK_KIDS.K', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (22, 'K', 'K', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (22, 'P', 'P', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (22, 'NAME', 'NAME', 3, 0)",
                   "INSERT INTO ZEP_Profile VALUES (2, 'Kids', 0, 2, 0)",
                   "INSERT INTO ZEP_DataTransfer VALUES (22, 1, 0, 2, 22)",
                   "INSERT INTO ZEP_Action VALUES (22, 2, 3, 1, 1)",
                   "INSERT INTO ZEP_CompInstProf VALUES (2, 1, 0, 1)"});

  const Outcome run = Console("Kids");
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;  // the error level of an error
  EXPECT_EQ(Rows(Archive(), "SELECT K FROM KIDS ORDER BY K"), (std::vector<std::string>{"1", "2", "3", "4", "7"}));
  // The job completed with an error level; none is left running.
  EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job"), (std::vector<std::string>{"2|3"}));
  EXPECT_EQ(Rows(config, "SELECT JOBSTATUS, NOTE LIKE '%(3103): 2 object(s) were not saved%' FROM ZEP_JobAction"),
            (std::vector<std::string>{"3|1"}));
  // Each object is logged with its own batch's outcome: the lost batch's
  // two with the failed commit and the database's words, the others as
  // saved.
  const std::string kLost =
      "The commit failed and the adapter does not commit on errors; The transaction of this object failed: its "
      "changes were not committed [SQLSTATE 23000: FOREIGN KEY constraint failed]";
  EXPECT_EQ(Rows(config, "SELECT SOURCE, JOBSTATUS, COALESCE(NOTE, '') FROM ZEP_Transaction WHERE TRANSACTYPE <> 3 "
                         "ORDER BY TRANSACTIONID"),
            (std::vector<std::string>{"1|0|", "2|0|", "3|0|", "4|0|",
                                      "5|3|" + kLost, "6|3|" + kLost, "7|0|"}));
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
    const char* processed;  // by the summary: every object written or deleted
  } const cases[] = {
      {1, 2, 3, 3, "Net delete not implemented", "Net change", {"9"}, "0"},
      {2, 2, 3, 3, "Net delete not implemented", "Net change", {"9"}, "0"},
      {2, 0, 3, 3, "Net change mode not implemented", "Net delete", {"9"}, "0"},
      {1, 3, 0, 0, "", "Net ", {"1", "2", "3"}, "4"},  // DeleteAll's removed row counts too
      {1, 1, 2, 0, "", "Net ", {"1", "2", "3"}, "4"},
  };
  Execute(config, {"DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2"});  // the items only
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
              (std::vector<std::string>{refused ? "1|4" : "2|0"}));
    const std::vector<std::string> step = Rows(config, "SELECT JOBSTATUS, COALESCE(NOTE, '') FROM ZEP_JobAction");
    ASSERT_EQ(step.size(), 1u);
    EXPECT_EQ(step[0].substr(0, 2), refused ? "4|" : "0|") << step[0];
    EXPECT_NE(step[0].find(c.reported), std::string::npos) << step[0];
    EXPECT_EQ(step[0].find(c.notReported), std::string::npos) << step[0];
    EXPECT_EQ(Rows(config, "SELECT NOTE GLOB '*Objects processed: " + std::string(c.processed) +
                               "[^0-9]*' FROM ZEP_Transaction WHERE TRANSACTYPE = 3"),
              (std::vector<std::string>{"1"}));
  }
}

// The main process's side of one slave: counts the lines and summaries.
class CountingCallback final : public com::Object<IZEPServerSlaveCallback> {
 public:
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
