// ServerTransferBench: N rows (100000, or --rows=N) moved SQLite -> SQLite
// by key through the server: a client asks a main process to run a profile
// of one data transfer, which a slave process runs (an insert run into the
// empty target, then an update run after every source row changed). The
// same rows go through OleDBTransferBench's direct transfer (the library
// and the plug-in in one process) in the same run. Prints the objects per
// second of each and the ratio of the times.
//
// The server's time is what the client waits for in Execute: the slave
// process started and given the configuration, the connections opened, the
// transfer, its summary in the job log. The profile logs errors only, as a
// bulk move would; --log=all logs every object (a job-log row each, as the
// demo profile does) and --log=warnerr warnings and errors. Wall-clock times suffer on a loaded machine (a main and
// a slave process, and their queue threads at the lowest priority, compete
// for the processors), so the processor time of each side is printed too:
// the direct transfer's process, and the main process with its slaves
// (both runs, and their starts and configuration loads).
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ZEPServer.h"
#include "ZEPServerInterfaces.h"
#include "TransferBenchData.h"
#include "ado/ado.h"
#include "comrt/bstr.h"
#include "comrt/com.h"
#include "comrt/localserver.h"
#include "comrt/registry_classes.h"
#include "registry/RegistryKey.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using transferbench::kTable;
using transferbench::MakeSource;
using transferbench::Open;

std::string Quoted(const std::string& prmText) {
  std::string out = "'";
  for (char c : prmText) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The profile "Bench": ITEMS of the source into ITEMS of the target, keyed
// by the target's primary key, batches of 1024, targets looked up on demand
// (as the direct transfer does), errors logged only.
void MakeConfiguration(const std::string& prmConfig, const std::string& prmSource, const std::string& prmTarget,
                       int prmLogLevel) {
  ado::ConnectionPtr c = Open(prmConfig);
  const std::vector<std::string> statements = {
      "INSERT INTO ZEP_CompType VALUES (1, 'BenchSource', 'OleDB')",
      "INSERT INTO ZEP_CompType VALUES (2, 'BenchTarget', 'OleDB')",
      "INSERT INTO ZEP_CompTypeCouple VALUES (1, 1, 2)",
      "INSERT INTO ZEP_CompInstance VALUES (1, 1, 'Source', '')",
      "INSERT INTO ZEP_CompInstance VALUES (2, 2, 'Target', '')",
      "INSERT INTO ZEP_ConnectParam VALUES (1, 'Provider', 'SQLServer')",
      "INSERT INTO ZEP_ConnectParam VALUES (1, 'Server', " + Quoted(prmSource) + ")",
      "INSERT INTO ZEP_ConnectParam VALUES (1, 'Database', 'main')",
      "INSERT INTO ZEP_ConnectParam VALUES (2, 'Provider', 'SQLServer')",
      "INSERT INTO ZEP_ConnectParam VALUES (2, 'Server', " + Quoted(prmTarget) + ")",
      "INSERT INTO ZEP_ConnectParam VALUES (2, 'Database', 'main')",
      "INSERT INTO ZEP_CompInstCouple VALUES (1, 1, 2, 1)",
      "INSERT INTO ZEP_ClassCouple VALUES (1, 1, NULL, 'ITEMS', 'ITEMS', 1, 1024, 1024, '', '', 0, 0)",
      "INSERT INTO ZEP_FieldCouple VALUES (1, 'ID', 'PK_ITEMS.ID', 3, 0)",
      "INSERT INTO ZEP_FieldCouple VALUES (1, 'ID', 'ID', 3, 0)",
      "INSERT INTO ZEP_FieldCouple VALUES (1, 'NAME', 'NAME', 3, 0)",
      "INSERT INTO ZEP_FieldCouple VALUES (1, 'AMOUNT', 'AMOUNT', 3, 0)",
      "INSERT INTO ZEP_FieldCouple VALUES (1, 'QTY', 'QTY', 3, 0)",
      "INSERT INTO ZEP_FieldCouple VALUES (1, 'CHANGED', 'CHANGED', 3, 0)",
      "INSERT INTO ZEP_Profile VALUES (1, 'Bench', 0, " + std::to_string(prmLogLevel) + ", 0)",
      "INSERT INTO ZEP_DataTransfer VALUES (1, 1, 0, 2, 1)",
      "INSERT INTO ZEP_Action VALUES (1, 1, 3, 1, 1)",
      "INSERT INTO ZEP_CompInstProf VALUES (1, 1, 0, 1)"};
  for (const std::string& sql : statements) c->Execute(sql);
}

// The "insert run" and "update run" times of OleDBTransferBench for the same
// number of rows, read from its output; false when it fails.
bool DirectTransfer(long prmRows, double prmSeconds[2]) {
  const std::string command = std::string("'") + OLEDB_TRANSFER_BENCH + "' --rows=" + std::to_string(prmRows);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  if (::pclose(pipe) != 0) {
    std::cerr << output;
    return false;
  }
  int found = 0;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    for (int round = 0; round < 2; ++round) {
      const std::string label = round == 0 ? "insert run: transfer " : "update run: transfer ";
      if (line.rfind(label, 0) == 0) {
        prmSeconds[round] = std::atof(line.c_str() + label.size());
        ++found;
      }
    }
  }
  if (found != 2) std::cerr << "OleDBTransferBench said:\n" << output;
  return found == 2;
}

// The processor time (user and system) of the children this process has
// waited for, and of theirs.
double ChildrenCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Seconds(Clock::time_point prmStart) { return std::chrono::duration<double>(Clock::now() - prmStart).count(); }

// Asks the main process to run "Bench" and waits for its answer; the time
// in seconds, or -1 when it failed.
double ServerTransfer(IZEPServerMain& prmMain) {
  const com::Bstr options("/PROFILE:Bench /VERBOSE:0");
  const Clock::time_point start = Clock::now();
  const HRESULT hr = prmMain.Execute(options.GetBSTR());
  const double seconds = Seconds(start);
  if (hr != S_OK) {
    std::cerr << "Execute failed: 0x" << std::hex << static_cast<unsigned>(hr) << std::dec << "\n";
    return -1;
  }
  return seconds;
}

int Run(long prmRows, int prmLogLevel, const fs::path& prmDir) {
  const std::string config = (prmDir / "config.sqlite").string();
  const std::string source = (prmDir / "source.sqlite").string();
  const std::string target = (prmDir / "target.sqlite").string();
  const std::string registryFile = (prmDir / "registry").string();
  if (std::system(("'" + std::string(ZEP_MAKE_CONFIG_DB) + "' '" + config + "' >/dev/null").c_str()) != 0) return 1;
  Open(target)->Execute(kTable);
  MakeConfiguration(config, source, target, prmLogLevel);
  registry::SetFileOverride(registryFile);
  ::setenv("ZEPREGISTRY", registryFile.c_str(), 1);
  if (std::system(("'" + std::string(ZEPREGSVR_PROGRAM) + "' '" + ZEPOLEDB_PLUGIN + "' >/dev/null").c_str()) != 0 ||
      std::system(("'" + std::string(ZEPSERVER_PROGRAM) + "' -RegServer >/dev/null").c_str()) != 0) {
    return 1;
  }

  double direct[2] = {0, 0};
  const double beforeDirect = ChildrenCpuSeconds();
  if (!DirectTransfer(prmRows, direct)) return 1;
  const double directCpu = ChildrenCpuSeconds() - beforeDirect;

  double server[2] = {0, 0};
  const double beforeServer = ChildrenCpuSeconds();
  {
    com::Ptr<IZEPServerMain> main;
    HRESULT hr = CoCreateInstance(CLSID_ZEPServerMain, nullptr, CLSCTX_LOCAL_SERVER, IID_IZEPServerMain,
                                  main.GetVoidAddress());
    if (hr == S_OK) {
      hr = main->Init(com::Bstr("/ADAPTER:OleDB /Provider:SQLServer /Server:" + config +
                                " /Database:main /User:zep /Password:zep")
                          .GetBSTR());
    }
    if (hr != S_OK) {
      std::cerr << "the server did not start: 0x" << std::hex << static_cast<unsigned>(hr) << "\n";
      return 1;
    }
    for (int round = 0; round < 2; ++round) {
      MakeSource(source, prmRows, round);
      server[round] = ServerTransfer(*main);
      if (server[round] < 0) return 1;
      // Every row of this round reached the target.
      ado::RecordsetPtr rs = Open(target)->Execute("SELECT count(*) FROM ITEMS WHERE NAME LIKE '% round " +
                                                   std::to_string(round) + "'");
      const long written = rs->Fields()->Item(0L)->Value().ToInt32();
      if (written != prmRows) {
        std::cerr << "the server wrote " << written << " of " << prmRows << " rows\n";
        return 1;
      }
    }
  }
  // The main process ends (and has waited for its slaves): its time counts.
  com::WaitForLocalServers(30000);
  const double serverCpu = ChildrenCpuSeconds() - beforeServer;

  std::printf("%ld rows             server (main + slave)      direct (OleDBTransferBench)   server / direct\n",
              prmRows);
  for (int round = 0; round < 2; ++round) {
    std::printf("%-18s %8.3f s %10.0f objects/s   %8.3f s %10.0f objects/s   %6.3f\n",
                round == 0 ? "insert run" : "update run", server[round], prmRows / server[round], direct[round],
                prmRows / direct[round], server[round] / direct[round]);
  }
  const double serverAll = server[0] + server[1];
  const double directAll = direct[0] + direct[1];
  std::printf("%-18s %8.3f s %10.0f objects/s   %8.3f s %10.0f objects/s   %6.3f\n", "both runs", serverAll,
              2 * prmRows / serverAll, directAll, 2 * prmRows / directAll, serverAll / directAll);
  std::printf("%-18s %8.3f s %10.0f objects/s   %8.3f s %10.0f objects/s   %6.3f\n", "processor time", serverCpu,
              2 * prmRows / serverCpu, directCpu, 2 * prmRows / directCpu, serverCpu / directCpu);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 100000;
  int logLevel = 0;  // errors only; 1 warnings and errors; 2 all
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) rows = std::atol(argv[i] + 7);
    if (std::strcmp(argv[i], "--log=warnerr") == 0) logLevel = 1;
    if (std::strcmp(argv[i], "--log=all") == 0) logLevel = 2;
  }
  std::string pattern = (fs::temp_directory_path() / "zep-serverbench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  com::UseRegistryClasses();
  ZEPRegisterServerProxies();
  const int code = Run(rows, logLevel, dir);
  CoUninitialize();
  registry::SetFileOverride("");
  fs::remove_all(dir);
  return code;
}
