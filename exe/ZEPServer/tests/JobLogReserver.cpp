// A second process for the job-log tests: opens the configuration database
// and reserves blocks of ids, printing the first id of each block.
//
//   JobLogReserver <option text of "ZEPConfig"> <sequence key> <block size> <blocks>
//
// The plug-in comes from the registry file named by ZEPREGISTRY. Exit code 0
// when every block was reserved, 1 otherwise (the status on standard error).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "ServerLog.h"
#include "ZEPAdapter.h"
#include "ZEPConnection.h"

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
  int rc = 0;
  for (long i = 0; i < blocks; ++i) {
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
