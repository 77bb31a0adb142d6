// Y4TransferBench: N Sales customers with addresses (20000, or --rows=N)
// moved from the simulated ERP into an empty SQLite table through the "Y4"
// and "OleDB" plug-ins with key matching (an insert run, then an update
// run after every customer changed), and in the same run the same rows
// moved from SQLite to SQLite through "OleDB" alone. The target side is the
// same in both; prints objects per second of each and their ratio.
//
//   Y4TransferBench [--rows=N]
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "ZEPAdapter.h"
#include "ZEPAlgo.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPMatch.h"
#include "ZEPUserExit.h"
#include "comrt/com.h"
#include "comrt/registry_classes.h"
#include "erpsim/connector.h"
#include "erpsim/store.h"
#include "registry/Module.h"
#include "registry/RegistryKey.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kTable =
    "CREATE TABLE CUSTOMERS (CustNo INTEGER NOT NULL PRIMARY KEY, CustName NVARCHAR(30), Since DATETIME, "
    "Active INT)";

int Run(const std::string& prmCommand) { return std::system((prmCommand + " >/dev/null").c_str()); }

bool Exec(const std::string& prmPath, const std::string& prmSql, bool prmCreate = false) {
  std::string error;
  std::unique_ptr<erpsim::Store> db = erpsim::Store::Open(prmPath, prmCreate, &error);
  if (!db || !db->Exec(prmSql, &error)) {
    std::cerr << "Y4TransferBench: " << prmPath << ": " << error << "\n";
    return false;
  }
  return true;
}

// The count a query answers; -1 when it fails.
long Count(const std::string& prmPath, const std::string& prmSql) {
  std::string error;
  std::unique_ptr<erpsim::Store> db = erpsim::Store::Open(prmPath, false, &error);
  sqlite3_stmt* st = nullptr;
  if (!db || sqlite3_prepare_v2(db->Db(), prmSql.c_str(), -1, &st, nullptr) != SQLITE_OK) return -1;
  const long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  return n;
}

// Matches the target's scalar attributes by name, key 0 through the key.
class SharedMatch : public ZEPMatchContainerUE {
 public:
  SharedMatch(const ZEPClass& prmSource, const ZEPClass& prmTarget) : source(prmSource), target(prmTarget) {
    ZEPMatchContainer::gInstance.UE().Advise(*this);
  }
  ~SharedMatch() override { ZEPMatchContainer::gInstance.UE().UnAdvise(*this); }
  void OnBeforeCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder& Builder) override {
    const ZEPKey& key = target.GetKey(0);
    for (ZEPAttribute* a : target.GetAttributes()) {
      if (source.GetAttributeOrder(a->GetName()) < 0) continue;
      Stt.Add(Builder.Match(a->GetName(), a->GetName(), ZEPMatch::Matched, ZEPMatch::Both, ZEPMatch::Sync));
      if (key.GetAttributeP(a->GetName()))
        Stt.Add(Builder.Match(a->GetName(), key.GetName() + "." + a->GetName(), ZEPMatch::Matched, ZEPMatch::Both,
                              ZEPMatch::Sync));
    }
  }
  const ZEPClass& source;
  const ZEPClass& target;
};

ZEPConnection* OpenDatabase(const char* prmName, const std::string& prmPath) {
  return ZEPAdapter::gOpen("OleDB", prmName, ("/Provider:SQLServer /Database:main /Server:\"" + prmPath + "\"").c_str());
}

// One transfer run; its time in seconds, negative on failure.
double Transfer(ZEPConnection* prmFrom, const char* prmClass, ZEPConnection* prmTo) {
  if (!prmFrom || !prmTo) {
    std::cerr << ZEPAdapter::gGetError(true) << "\n";
    return -1;
  }
  ZEPClass* src = prmFrom->GetClassP(prmClass, false);
  ZEPClass* dst = prmTo->GetClassP("CUSTOMERS", false);
  if (!src || !dst) {
    std::cerr << ZEPAdapter::gGetError(true) << "\n";
    return -1;
  }
  double seconds = 0;
  {
    SharedMatch match(*src, *dst);
    ZEPMatchContainer::gMatchClass(*src, *dst, false);
    ZEPAlgorithm algo(1024, 1024);
    algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
    const Clock::time_point start = Clock::now();
    const ZEPStatus s = algo.DataTransfer(*src, *dst);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (s.IsError()) {
      std::cerr << s << "\n";
      seconds = -1;
    }
  }
  ZEPMatchContainer::gUnmatchClass(*src, *dst);
  ZEPAdapter::gCloseAll("");
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 20000;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--rows=", 7) == 0) rows = std::atol(argv[i] + 7);
  if (rows <= 0) rows = 20000;
  std::string pattern = (fs::temp_directory_path() / "zep-y4-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  const std::string registryFile = (dir / "registry").string();
  registry::SetFileOverride(registryFile);
  ::setenv(registry::EnvironmentVariable(), registryFile.c_str(), 1);
  const std::string config = (dir / "erpsim.conf").string();
  {
    FILE* f = std::fopen(config.c_str(), "w");
    std::fputs("[cn=BENCH]\ncompany=100\nstore=bench.db\n", f);
    std::fclose(f);
  }
  ::setenv(erpsim::kConfigEnvironmentVariable, config.c_str(), 1);
  const fs::path vrx = dir / "vrx";
  fs::create_directories(vrx);
  const std::string bundle = (vrx / "Sales.vrx").string();
  fs::copy(SALES_BUNDLE, bundle, fs::copy_options::recursive);
  ::setenv("ZEPVRXS", vrx.c_str(), 1);
  com::UseRegistryClasses();
  // The connector registers itself in a process of its own, as an
  // installation does.
  if (Run("env " + std::string(registry::EnvironmentVariable()) + "='" + registryFile + "' '" + ZEPREGSVR + "' '" +
          CONNECTOR_MODULE + "'") != 0 ||
      Run(std::string(ERPSIM_ADMIN) + " init " + config + " " + bundle) != 0 ||
      Run(std::string(ERPSIM_ADMIN) + " register " + bundle + " " + ENGINE_MODULE) != 0 ||
      !ZEPAdapter::gRegister("Y4", ZEPY4_PLUGIN) || !ZEPAdapter::gRegister("OleDB", ZEPOLEDB_PLUGIN)) {
    std::cerr << "Y4TransferBench: cannot set up the simulated ERP and the plug-ins\n";
    return 1;
  }
  const std::string store = (dir / "bench.db").string();
  const std::string target = (dir / "target.sqlite").string();
  const std::string copy = (dir / "copy.sqlite").string();
  const std::string n = std::to_string(rows);
  if (!Exec(store,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
                ") INSERT INTO CUST (_oid, _company, CNUM, CNAM, SINC, ACTV) SELECT i, 100, i, 'Customer ' || i, "
                "'2001-01-31', i % 2 FROM n;"
                "INSERT INTO ADDR (_parent, _field, _pos, STRT, ZIPC, TOWN) SELECT _oid, 'Address', 0, "
                "'Street ' || CNUM, '10000', 'Town' FROM CUST;") ||
      !Exec(target, kTable, true) || !Exec(copy, kTable, true))
    return 1;

  double erp = 0;
  double oledb = 0;
  for (int round = 0; round < 2; ++round) {
    if (round == 1 && !Exec(store, "UPDATE CUST SET CNAM = 'Customer ' || CNUM || ' round 1', ACTV = 1 - ACTV"))
      return 1;
    const double t = Transfer(ZEPAdapter::gOpen("Y4", "erp", "/Host:cn=BENCH"), "sales.Customer",
                              OpenDatabase("target", target));
    // The same rows, now in SQLite, into a second table of the same shape.
    const double u = Transfer(OpenDatabase("source", target), "CUSTOMERS", OpenDatabase("copy", copy));
    if (t < 0 || u < 0) return 1;
    // Both transfers must have written every customer of this round.
    const std::string written = "SELECT count(*) FROM CUSTOMERS WHERE CustName " +
                                std::string(round == 0 ? "NOT LIKE '% round 1'" : "LIKE '% round 1'");
    for (const std::string& file : {target, copy}) {
      if (Count(file, written) != rows) {
        std::cerr << "Y4TransferBench: " << file << " holds " << Count(file, written) << " of " << rows
                  << " customers after the " << (round == 0 ? "insert" : "update") << " run\n";
        return 1;
      }
    }
    std::cout << (round == 0 ? "insert run" : "update run") << ": ERP " << rows / t << " objects/s, OLE DB "
              << rows / u << " objects/s\n";
    erp += t;
    oledb += u;
  }
  std::cout << rows << " customers, insert and update runs: ERP " << 2 * rows / erp << " objects/s, OLE DB "
            << 2 * rows / oledb << " objects/s, ratio " << erp / oledb << "\n";
  fs::remove_all(dir);
  return 0;
}
