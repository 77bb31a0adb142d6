// The process entry of ZEPServer-2.0-mt.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "ServerATL.h"
#include "ServerClientSignals.h"
#include "ServerMessageNumbers.h"
#include "ZEPServer.h"
#include "comrt/apartment.h"

int main(int argc, char** argv) {
  // A slave started by its main process runs in a single-threaded
  // apartment; every other start in the multithreaded one.
  const bool slave = ServerIsSlaveCommandLine(argc, argv);
  CoInitializeEx(nullptr, slave ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED);
  // Ctrl-C at a terminal, and the SIGTERM of a scheduler's time-out or of a
  // service manager's stop, reach every process of the command. A process
  // started by a client (a main process of zepclient, a slave) leaves them
  // to its client, which aborts the run (that stops the slaves at their
  // next object, their finished objects committed and logged); they end
  // when their client's channel breaks. A slave whose main process is gone
  // ends by itself, and takes SIGTERM again (ZEPServerSlave::MainGone); a
  // server whose client is gone aborts its run at a SIGTERM
  // (ServerClientSignals).
  std::optional<ServerClientSignals> clientSignals;
  if (ServerReadStart(argc, argv).mode == ServerStart::Embedding) {
    std::signal(SIGINT, SIG_IGN);
    if (slave) {
      std::signal(SIGTERM, SIG_IGN);
    } else {
      clientSignals.emplace([] { ZEPServerMainSingletonAbort(ServerMsg::AbortedBySigterm); });
    }
  }
  const int result = RealMain(argc, argv);
  clientSignals.reset();
  CoUninitialize();
  if (slave) {
    // A slave ends at once, without the process clean-up.
    std::fflush(nullptr);
    std::_Exit(result);
  }
  return result;
}
