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
// Needs the definitions ZEPSERVER_PROGRAM, ZEPREGSVR_PROGRAM, ZEPOLEDB_PLUGIN,
// ZEP_MAKE_CONFIG_DB, ZEP_DEMO_ERP and ZEP_BUILD_DIR, and the adodb library. Header only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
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
    const Outcome erp = Run({"/bin/bash", ZEP_DEMO_ERP, dir.string()}, {"ZEP_BUILD_DIR=" ZEP_BUILD_DIR});
    ASSERT_EQ(erp.exitCode, 0) << erp.out << erp.err;
  }
  void TearDown() override {
    // No server of this test outlives it.
    for (int i = 0; i < 50 && ProcessesWith(RegistryVariable()) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(ProcessesWith(RegistryVariable()), 0);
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
  pid_t Start(const std::vector<std::string>& prmArgs, const std::vector<std::string>& prmEnv = {}) {
    return StartProgram(prmArgs, (dir / "registry").string(), dir, Environment(prmEnv));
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
