// Profile runs from end to end with real processes: the program's console
// run and zepclient run the demo profile on a configuration database made
// by scripts/make-config-db.sh, the simulated ERP installed beside it by
// scripts/demo-erp.sh; the main process starts its slave processes through
// the registry file of the test, the rows move between the two SQLite
// databases and from the ERP into the third, and the job log holds the run.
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
#include "QueryRows.h"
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
    const Outcome erp = Run({"/bin/bash", ZEP_DEMO_ERP, dir.string()}, {"ZEP_BUILD_DIR=" ZEP_BUILD_DIR});
    ASSERT_EQ(erp.exitCode, 0) << erp.out << erp.err;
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

  // Runs a program with the test's registry file and the ERP's settings.
  Outcome Run(const std::vector<std::string>& prmArgs, std::vector<std::string> prmEnv = {}) {
    prmEnv.push_back("ERPSIM_CONFIG=" + (dir / "erpsim.conf").string());
    prmEnv.push_back("ZEPVRXS=" + (dir / "vrx").string());
    return servertest::RunProgram(prmArgs, (dir / "registry").string(), dir, prmEnv);
  }

  // The console run of a profile on the demo database.
  Outcome Console(const std::string& prmProfile) {
    return Run({ZEPSERVER_PROGRAM, "-PROFILE:" + prmProfile, "-VERBOSE:1", "-NoTimeout",
                "/Provider:SQLServer", "/Server:" + config, "/Database:main", "/User:zep", "/Password:zep"});
  }

  // The rows of a query, one text per row, columns joined by "|".
  static std::vector<std::string> Rows(const std::string& prmFile, const std::string& prmSql) {
    return servertest::QueryRows(prmFile, prmSql);
  }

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
  EXPECT_EQ(Rows((dir / "config-sales.sqlite").string(), "SELECT COUNT(*) FROM CUSTOMERS"),
            (std::vector<std::string>{"50"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE JOBEXECSTATUS = 0"), (std::vector<std::string>{"0"}));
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
