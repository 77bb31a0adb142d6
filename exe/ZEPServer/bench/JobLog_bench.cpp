// JobLog_bench: N transaction rows (100000, or --rows=N) of one job action
// written to a fresh SQLite configuration database through the job log and
// the "OleDB" plug-in, flushed every 100 rows as the transaction-log queue
// does at most. Prints the time and the rows per second.
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "ServerLog.h"
#include "ZEPAdapter.h"
#include "ZEPConnection.h"
#include "registry/RegistryKey.h"

int main(int argc, char** argv) {
  long rows = 100000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) rows = std::atol(argv[i] + 7);
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "joblog-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  const std::string database = (dir / "config.sqlite").string();
  const std::string command = std::string("'") + ZEP_MAKE_CONFIG_DB + "' '" + database + "' >/dev/null";
  int rc = 1;
  if (std::system(command.c_str()) == 0) {
    registry::SetFileOverride((dir / "registry").string());
    ZEPAdapter::gRegister("OleDB", ZEPOLEDB_PLUGIN);
    const std::string text = "/Provider:SQLServer /Server:" + database + " /Database:main";
    ZEPConnection* connection = ZEPAdapter::gOpen("OleDB", "ZEPConfig", text.c_str());
    if (connection == nullptr) {
      std::cerr << ZEPAdapter::gGetError(true) << "\n";
    } else {
      const auto start = std::chrono::steady_clock::now();
      {
        ZEPServerLog log(connection);
        ZEPLogJob* job = new ZEPLogJob(log, -1);
        ZEPLogJobAction* action = new ZEPLogJobAction(*job);
        job->Flush();
        for (long i = 0; i < rows; ++i) {
          ZEPLogTransaction* t = new ZEPLogTransaction(*action);
          t->SetJobStatus(-1);
          t->SetTransDate(MVDateTime::Now());
          t->SetTransacType(ServerCfg::TRANSAC_INS);
          t->SetNote("Inserted");
          t->SetSource("ITEMS " + std::to_string(i));
          t->SetTarget("ITEMS " + std::to_string(i));
          if ((i + 1) % 100 == 0) action->Flush();
        }
        action->Flush();
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::cout << "JobLog_bench: " << rows << " transaction rows in " << seconds << " s, "
                << static_cast<long>(rows / seconds) << " rows/s\n";
      rc = 0;
    }
    ZEPAdapter::gCloseAll("");
    registry::SetFileOverride("");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
