// Profile runs from end to end with real processes: the program's console
// run and zepclient run the demo profile on a configuration database made
// by scripts/make-config-db.sh, the main process starts its slave processes
// through the registry file of the test, the rows move between the two
// SQLite databases, and the job log holds the run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ServerConfig.h"
#include "ServerRun.h"
#include "ServerSnapshot.h"
#include "DemoRunTest.h"
#include "ZEPAdapter.h"
#include "ZEPServer.h"
#include "ZEPServerInterfaces.h"
#include "ado/ado.h"
#include "comrt/bstr.h"
#include "comrt/com.h"
#include "comrt/registry_classes.h"
#include "registry/RegistryKey.h"

namespace {

namespace fs = std::filesystem;

using servertest::Outcome;

class ServerRunProcess : public servertest::DemoRunTest {};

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
  Execute(config, {"INSERT INTO ZEP_Profile VALUES (2, 'Broken', 0, 2, 0)",
                   "INSERT INTO ZEP_Action VALUES (1, 2, 3, 1, 1)",
                   "INSERT INTO ZEP_ProfGroup VALUES (2, 'Both', 2)",
                   "INSERT INTO ZEP_ProfGroupMembr VALUES (2, 1, 0, 1)",
                   "INSERT INTO ZEP_ProfGroupMembr VALUES (2, 2, 0, 2)"});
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
