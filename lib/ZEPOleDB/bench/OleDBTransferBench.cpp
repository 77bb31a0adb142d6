// OleDBTransferBench: N rows (100000, or 1000000 with --large, or --rows=N)
// transferred between two SQLite files through the OleDB plug-in with key
// matching (an insert run into the empty target, then an update run after
// every source row changed), timed against SQLite's own
// INSERT INTO ... SELECT ... ON CONFLICT DO UPDATE over ATTACH on the same
// data. Prints both times and their ratio.
//
// --delete-unreferenced[=N] runs the transfer with the delete type
// DeleteUnreferenced, the target holding before each run N rows (0 unless
// given) that the source lacks, which the run deletes: beside the runs
// without it, and with N rows or none, what the mode costs per row it keeps
// and per row it deletes.
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "OleDBAdapter.h"
#include "OleDBKeyMatch.h"
#include "ZEPAdapter.h"
#include "ZEPAlgo.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPMatch.h"
#include "ZEPUserExit.h"
#include "TransferBenchData.h"
#include "ado/ado.h"
#include "registry/RegistryKey.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using transferbench::kTable;
using transferbench::MakeSource;
using transferbench::Open;

// Empties the algorithm's outcome record at each end of a target
// transaction, as a server does once it has logged them: the outcomes hold
// their objects, so a record kept for the whole run would hold every row.
class EmptyOutcomes : public ZEPConnectionUE {
 public:
  EmptyOutcomes(ZEPConnection& prmConnection, ZEPAlgorithm& prmAlgo) : connection(prmConnection), algo(prmAlgo) {
    connection.UE().Advise(*this);
  }
  ~EmptyOutcomes() override { connection.UE().UnAdvise(*this); }
  void OnAfterCloseTransaction(ZEPStatus&, ZEPTransaction*, bool) override { algo.GetObjectsStatus().Clear(); }

 private:
  ZEPConnection& connection;
  ZEPAlgorithm& algo;
};

double Seconds(Clock::time_point prmStart) {
  return std::chrono::duration<double>(Clock::now() - prmStart).count();
}

// The processor time of this process in seconds: on a shared machine the
// wall time of a run swings with the load, its own work much less.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One transfer run through the plug-in; its time in seconds, and its
// processor time in prmCpu.
double Transfer(const std::string& prmSource, const std::string& prmTarget, ZEPAlgorithm::DeleteMode prmMode,
                double& prmCpu) {
  ZEPConnection* from =
      ZEPAdapter::gOpen("OleDB", "source", ("/Provider:SQLServer /Database:main /Server:" + prmSource).c_str());
  ZEPConnection* to =
      ZEPAdapter::gOpen("OleDB", "target", ("/Provider:SQLServer /Database:main /Server:" + prmTarget).c_str());
  if (!from || !to) {
    std::cerr << ZEPAdapter::gGetError(true) << "\n";
    exit(1);
  }
  ZEPClass* src = from->GetClassP("ITEMS", false);
  ZEPClass* dst = to->GetClassP("ITEMS", false);
  double seconds = 0;
  {
    KeyMatch match(*dst);
    ZEPMatchContainer::gMatchClass(*src, *dst, false);
    ZEPAlgorithm algo(1024, 1024);
    algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
    algo.SetDeleteMode(prmMode);
    EmptyOutcomes empty(*to, algo);
    const Clock::time_point start = Clock::now();
    const double cpu = CpuSeconds();
    const ZEPStatus s = algo.DataTransfer(*src, *dst);
    seconds = Seconds(start);
    prmCpu = CpuSeconds() - cpu;
    if (s.IsError()) std::cerr << s << "\n";
  }
  ZEPMatchContainer::gUnmatchClass(*src, *dst);
  ZEPAdapter::gCloseAll("");
  return seconds;
}

// The same two runs in SQLite alone; its time in seconds.
double Upsert(const std::string& prmSource, const std::string& prmTarget) {
  ado::ConnectionPtr c = Open(prmTarget);
  c->Execute("ATTACH DATABASE '" + prmSource + "' AS src");
  const Clock::time_point start = Clock::now();
  c->BeginTrans();
  c->Execute(
      "INSERT INTO main.ITEMS SELECT * FROM src.ITEMS WHERE true ON CONFLICT(ID) DO UPDATE SET NAME = excluded.NAME, "
      "AMOUNT = excluded.AMOUNT, QTY = excluded.QTY, CHANGED = excluded.CHANGED");
  c->CommitTrans();
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 100000;
  ZEPAlgorithm::DeleteMode mode = ZEPAlgorithm::NoDelete;
  long unreferenced = 0;  // target rows the source lacks, before each run
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--large") == 0) rows = 1000000;
    if (std::strncmp(argv[i], "--rows=", 7) == 0) rows = std::atol(argv[i] + 7);
    if (std::strncmp(argv[i], "--delete-unreferenced", 21) == 0) {
      mode = ZEPAlgorithm::DeleteUnreferenced;
      if (argv[i][21] == '=') unreferenced = std::atol(argv[i] + 22);
    }
  }
  std::string pattern = (fs::temp_directory_path() / "zep-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  const std::string source = (dir / "source.sqlite").string();
  const std::string target = (dir / "target.sqlite").string();
  const std::string plain = (dir / "plain.sqlite").string();
  registry::SetFileOverride((dir / "registry").string());
  if (DllRegisterServer() != 0) return 1;

  // Both targets write ahead to a log, as the Python scripts that compare.sh runs beside
  // this benchmark set theirs: the mode stays with the file, and a commit then syncs
  // one log file instead of a journal, the database and the folder.
  for (const std::string& path : {target, plain}) {
    ado::ConnectionPtr c = Open(path);
    c->Execute("PRAGMA journal_mode=WAL");
    c->Execute(kTable);
  }
  double zep = 0;
  double sqlite = 0;
  for (int round = 0; round < 2; ++round) {
    MakeSource(source, rows, round);
    if (unreferenced > 0)
      Open(target)->Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                            std::to_string(unreferenced) + ") INSERT INTO ITEMS SELECT " + std::to_string(rows) +
                            " + i, 'unreferenced ' || i, 0, 0, NULL FROM n");
    double cpu = 0;
    const double t = Transfer(source, target, mode, cpu);
    const double u = Upsert(source, plain);
    std::cout << (round == 0 ? "insert run" : "update run") << ": transfer " << t << " s, SQLite upsert " << u
              << " s (transfer processor time " << cpu << " s)\n";
    // The transfer must have written every row of this round.
    ado::RecordsetPtr rs = Open(target)->Execute("SELECT count(*) FROM ITEMS WHERE NAME LIKE '% round " +
                                                 std::to_string(round) + "'");
    const long written = rs->Fields()->Item(0L)->Value().ToInt32();
    if (written != rows) {
      std::cerr << "the transfer wrote " << written << " of " << rows << " rows\n";
      return 1;
    }
    // And deleted every row the source lacks.
    const long left = Open(target)->Execute("SELECT count(*) FROM ITEMS WHERE ID > " + std::to_string(rows))
                          ->Fields()->Item(0L)->Value().ToInt32();
    if (left != 0) {
      std::cerr << "the transfer left " << left << " of " << unreferenced << " unreferenced rows\n";
      return 1;
    }
    zep += t;
    sqlite += u;
  }
  std::cout << rows << " rows, insert and update runs: transfer " << zep << " s, SQLite upsert " << sqlite
            << " s, ratio " << (sqlite > 0 ? zep / sqlite : 0) << "\n";
  fs::remove_all(dir);
  return 0;
}
