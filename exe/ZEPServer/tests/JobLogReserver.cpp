// A second process for the job-log tests: opens the configuration database
// and reserves blocks of ids, printing the first id of each block; or, with
// "rows:<tag>" in place of the key, writes one job with one step through a
// job log and that many flushes of that many transaction rows each, noted
// "<tag> 0", "<tag> 1", ... in the order they were made.
//
//   JobLogReserver <option text of "ZEPConfig"> <sequence key> <block size> <blocks>
//   JobLogReserver <option text of "ZEPConfig"> rows:<tag> <rows per flush> <flushes>
//
// The plug-in comes from the registry file named by ZEPREGISTRY. Exit code 0
// when every block was reserved (every row written), 1 otherwise (the status
// on standard error).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "ServerLog.h"
#include "ZEPAdapter.h"
#include "ZEPConnection.h"
#include "ZEPStatus.h"

namespace {

// One job with one step, and prmFlushes flushes of prmRows transaction rows
// each, noted "<prmTag> <n>" in the order they are made; 0 when all were
// written.
int WriteRows(ZEPConnection* prmConnection, const std::string& prmTag, long prmRows, long prmFlushes) {
  ZEPServerLog log(prmConnection);
  ZEPLogJob* job = new ZEPLogJob(log, -1);  // owned by the log
  ZEPLogJobAction* action = new ZEPLogJobAction(*job);
  ZEPStatus stt = job->Flush();
  long made = 0;
  for (long i = 0; i < prmFlushes && stt.IsOk(); ++i) {
    for (long r = 0; r < prmRows; ++r) (new ZEPLogTransaction(*action))->SetNote(prmTag + " " + std::to_string(made++));
    stt = action->Flush();
  }
  if (stt.IsOk()) return 0;
  std::cerr << stt << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: " << argv[0] << " <connect text> <key> <block size> <blocks>\n";
    return 2;
  }
  ZEPConnection* connection = ZEPAdapter::gOpen("OleDB", "ZEPConfig", argv[1]);
  if (connection == nullptr) {
    std::cerr << ZEPAdapter::gGetError(true) << "\n";
    return 1;
  }
  const long size = std::atol(argv[3]);
  const long blocks = std::atol(argv[4]);
  const std::string key = argv[2];
  const bool writeRows = key.rfind("rows:", 0) == 0;
  int rc = writeRows ? WriteRows(connection, key.substr(5), size, blocks) : 0;
  for (long i = 0; !writeRows && i < blocks; ++i) {
    long previous = 0;
    const ZEPStatus stt = ZEPLogObject::ReserveIDChunk(connection, argv[2], size, previous);
    if (!stt.IsOk()) {
      std::cerr << stt << "\n";
      rc = 1;
      break;
    }
    std::printf("%ld\n", previous + 1);
  }
  std::fflush(stdout);
  ZEPAdapter::gCloseAll("");
  return rc;
}
