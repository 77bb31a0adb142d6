// DemoRunTest: the fixture of the process tests that run profiles on the demo
// configuration.
//
// Each test gets a temporary folder with the demo configuration database
// (scripts/make-config-db.sh --demo: "config.sqlite" with its three instance
// databases beside it), the simulated ERP with its Sales sample
// (scripts/demo-erp.sh) and a registry file of its own where the "OleDB" and
// "Y4" plug-ins, the ERP and the server program are registered. When the test ends no process started
// for its registry file may be left; the folder is removed.
//
//   TEST_F(MyRuns, Demo) {
//     const servertest::Outcome run = Console("DemoTransfer");
//     EXPECT_EQ(Rows(Archive(), "SELECT COUNT(*) FROM ITEMS"), (std::vector<std::string>{"3"}));
//   }
//
// A test that starts a run and meets it with a fault waits on conditions,
// never for a fixed time (WaitWhileRunning, WaitWithin, WaitForNoProcess);
// whatever of its processes is still running when it ends is killed.
//
// Needs the definitions ZEPSERVER_PROGRAM, ZEPCLIENT_PROGRAM, ZEPREGSVR_PROGRAM, ZEPOLEDB_PLUGIN,
// ZEP_MAKE_CONFIG_DB, ZEP_DEMO_ERP and ZEP_BUILD_DIR, and the adodb library. Header only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "QueryRows.h"
#include "RunProgram.h"
#include "ado/ado.h"

namespace servertest {

class DemoRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zep-serverrun-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    config = (dir / "config.sqlite").string();
    ASSERT_EQ(std::system(("'" + std::string(ZEP_MAKE_CONFIG_DB) + "' '" + config + "' --demo >/dev/null").c_str()),
              0);
    ASSERT_EQ(Run({ZEPREGSVR_PROGRAM, ZEPOLEDB_PLUGIN}).exitCode, 0);
    ASSERT_EQ(Run({ZEPSERVER_PROGRAM, "-RegServer"}).exitCode, 0);
    const Outcome erp = Run({"/bin/bash", ZEP_DEMO_ERP, dir.string()}, {std::string("ZEP_BUILD_DIR=") + ZEP_BUILD_DIR});
    ASSERT_EQ(erp.exitCode, 0) << erp.out << erp.err;
  }
  void TearDown() override {
    // No server of this test outlives it. A slave ends a second after its
    // last call, which a busy machine (or a sanitizer's exit) can stretch
    // far beyond that: a minute. Those left then are killed, so that a
    // failed test leaves nothing running.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (ProcessesWith(RegistryVariable()) != 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::vector<pid_t> left = ProcessIdsWith(RegistryVariable());
    EXPECT_EQ(left.size(), 0u);
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
    std::filesystem::remove_all(dir);
  }

  // The environment entry that every process of this test carries.
  std::string RegistryVariable() const { return "ZEPREGISTRY=" + (dir / "registry").string(); }
  std::string Shop() const { return (dir / "config-shop.sqlite").string(); }
  std::string Archive() const { return (dir / "config-archive.sqlite").string(); }

  // Runs a program with the test's registry file and the ERP's settings.
  Outcome Run(const std::vector<std::string>& prmArgs, const std::vector<std::string>& prmEnv = {}) {
    return RunProgram(prmArgs, (dir / "registry").string(), dir, Environment(prmEnv));
  }
  // Started now, left to be waited for (WaitWithin); with prmOwnGroup as a
  // terminal's command (StartProgram).
  pid_t Start(const std::vector<std::string>& prmArgs, const std::vector<std::string>& prmEnv = {},
              bool prmOwnGroup = false) {
    return StartProgram(prmArgs, (dir / "registry").string(), dir, Environment(prmEnv), prmOwnGroup);
  }
  // prmEnv and the settings of the simulated ERP installed in the folder.
  std::vector<std::string> Environment(std::vector<std::string> prmEnv) const {
    prmEnv.push_back("ERPSIM_CONFIG=" + (dir / "erpsim.conf").string());
    prmEnv.push_back("ZEPVRXS=" + (dir / "vrx").string());
    return prmEnv;
  }

  // The console run of a profile on the demo database.
  std::vector<std::string> ConsoleArgs(const std::string& prmProfile) const {
    return {ZEPSERVER_PROGRAM, "-PROFILE:" + prmProfile, "-VERBOSE:1", "-NoTimeout", "/Provider:SQLServer",
            "/Server:" + config, "/Database:main", "/User:zep", "/Password:zep"};
  }
  Outcome Console(const std::string& prmProfile) { return Run(ConsoleArgs(prmProfile)); }
  // prmArgs (a console run's or zepclient's) with the configuration database
  // named by prmServer instead (a file: URI with a busy time-out of its own).
  std::vector<std::string> WithServer(std::vector<std::string> prmArgs, const std::string& prmServer) const {
    const std::string named = "/Server:" + config;
    for (std::string& a : prmArgs) {
      const std::size_t at = a.find(named);
      if (at != std::string::npos) a.replace(at, named.size(), "/Server:" + prmServer);
    }
    return prmArgs;
  }
  // zepclient running prmProfile at verbose level 1 on the demo configuration.
  std::vector<std::string> ClientArgs(const std::string& prmProfile) const {
    return {ZEPCLIENT_PROGRAM,
            "-Init:/ADAPTER:OleDB /Provider:SQLServer /Server:" + config + " /Database:main /User:zep /Password:zep",
            "-Execute:/PROFILE:" + prmProfile + " /VERBOSE:1"};
  }

  // Adds prmRows items (ids 4 and up) to the shop's ITEMS, so that a
  // transfer of them runs for seconds.
  void FillShop(int prmRows) {
    const std::string sql = "WITH RECURSIVE n(x) AS (SELECT 4 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                            std::to_string(prmRows + 3) +
                            ") INSERT INTO ITEMS SELECT x, 'Item ' || x, 1.5 FROM n";
    ASSERT_EQ(std::system(("sqlite3 -bail '" + Shop() + "' \"" + sql + "\"").c_str()), 0);
  }

  // The first column of the first row of a query as a number, or -1 while
  // the file cannot be read (a writer holds it).
  static long Count(const std::string& prmFile, const std::string& prmSql) {
    try {
      return std::stol(Rows(prmFile, prmSql).at(0));
    } catch (...) {
      return -1;
    }
  }
  long ArchiveRows() const { return Count(Archive(), "SELECT COUNT(*) FROM ITEMS"); }
  // The objects the job log records as written (inserted, updated, deleted)
  // and not failed.
  long LoggedRows() const {
    return Count(config, "SELECT COUNT(*) FROM ZEP_Transaction WHERE TRANSACTYPE IN (0, 1, 2) AND JOBSTATUS < 3");
  }
  // A closed job of the demo profile hides no batch: every row the archive
  // holds is in the job log, or the job's note says that the last batch of
  // a step may be missing from it. (A job left open says by itself that its
  // run did not end as runs do.)
  void ExpectNoHiddenBatch() const {
    const std::vector<std::string> job = DemoJob();
    if (job.empty() || job[0].rfind("0|", 0) == 0) return;
    if (job[0].find("may be missing from the job log") != std::string::npos) return;
    EXPECT_EQ(ArchiveRows(), LoggedRows()) << "a closed job hides rows of the archive: " << job[0];
  }
  // The last job of the demo profile: exec status, status and note.
  std::vector<std::string> DemoJob() const {
    return Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS, COALESCE(NOTE, '') FROM ZEP_Job WHERE PROFILENAME = "
                        "'DemoTransfer' ORDER BY JOBID DESC LIMIT 1");
  }
  // Whether a job of the demo profile has the exec status (0 open, 1
  // cancelled, 2 completed).
  bool DemoJobIs(int prmExecStatus) const {
    return Count(config, "SELECT COUNT(*) FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer' AND JOBEXECSTATUS = " +
                             std::to_string(prmExecStatus)) > 0;
  }

  // Waits until prmCondition holds while prmPid runs (left to be waited
  // for): false when prmPid ends first or prmSeconds pass.
  bool WaitWhileRunning(pid_t prmPid, const std::function<bool()>& prmCondition, double prmSeconds = 120) {
    const auto start = std::chrono::steady_clock::now();
    while (SecondsSince(start) < prmSeconds) {
      if (prmCondition()) return true;
      if (Ended(prmPid)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits until the archive holds a committed batch while prmPid runs.
  bool WaitForFirstBatch(pid_t prmPid) {
    return WaitWhileRunning(prmPid, [this] { return ArchiveRows() > 0; });
  }

  // Waits for prmPid to end, at most prmSeconds; a program that does not
  // end is killed, so that the test fails instead of hanging.
  Outcome WaitWithin(pid_t prmPid, double prmSeconds) {
    const auto start = std::chrono::steady_clock::now();
    while (!Ended(prmPid) && SecondsSince(start) < prmSeconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!Ended(prmPid)) {
      ADD_FAILURE() << "the program did not end within " << prmSeconds << " s";
      ::kill(prmPid, SIGKILL);
    }
    return WaitProgram(prmPid, dir);
  }

  // Waits up to prmSeconds until no process of this test is left; answers
  // the seconds it took, or a negative number when some are left.
  double WaitForNoProcess(double prmSeconds) {
    const auto start = std::chrono::steady_clock::now();
    while (ProcessesWith(RegistryVariable()) != 0) {
      if (SecondsSince(start) > prmSeconds) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return SecondsSince(start);
  }

  static double SecondsSince(std::chrono::steady_clock::time_point prmStart) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - prmStart).count();
  }
  // Whether prmPid has ended (it is left to be waited for).
  static bool Ended(pid_t prmPid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(prmPid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
  }

  // The demo's user exits (sql/demo-exits.sql, as scripts/demo.sh adds
  // them) on the class couple ITEMS -> ITEMS.
  void AddDemoExits() {
    const std::filesystem::path exits = std::filesystem::path(ZEP_MAKE_CONFIG_DB).parent_path() / ".." / "exe" /
                                        "ZEPServer" / "sql" / "demo-exits.sql";
    ASSERT_EQ(std::system(("sqlite3 -bail '" + config + "' < '" + exits.string() + "'").c_str()), 0);
  }

  // Runs statements on a SQLite file.
  static void Execute(const std::string& prmFile, const std::vector<std::string>& prmSql) {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open("Provider=SQLOLEDB;Server=" + prmFile + ";Database=main");
    for (const std::string& sql : prmSql) c->Execute(sql);
  }

  // The rows of a query, one text per row, columns joined by "|".
  static std::vector<std::string> Rows(const std::string& prmFile, const std::string& prmSql) {
    return QueryRows(prmFile, prmSql);
  }

  std::filesystem::path dir;
  std::string config;
};

}  // namespace servertest
