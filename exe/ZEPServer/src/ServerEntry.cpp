// The process entry of ZEPServer-2.0-mt.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "ServerATL.h"
#include "ServerRunSignals.h"
#include "ServerTestPoint.h"
#include "ServerMessageNumbers.h"
#include "ZEPServer.h"
#include "comrt/apartment.h"

int main(int argc, char** argv) {
  // SIGINT and SIGTERM first, before any thread starts: a Ctrl-C at a
  // terminal, or the SIGTERM of a scheduler's time-out or of a service
  // manager's stop, reaches every process of the command. A console run
  // aborts its run at either; a main process started by a client leaves
  // them to its client, which aborts the run, until the client has gone
  // (ServerRunSignals). A slave leaves them to its main process, which
  // aborts the run (that stops the slave at its next object, its finished
  // objects committed and logged): it ignores both, and a slave whose main
  // process is gone ends by itself and takes SIGTERM again
  // (ZEPServerSlave::MainGone). A program started by a client starts with
  // both held, so that one that comes while it starts waits for this.
  const ServerStart start = ServerReadStart(argc, argv);
  const bool slave = ServerIsSlaveCommandLine(argc, argv);
  // The program has just started: nothing of it is set up.
  ServerTestPoint(slave ? "slave-starting" : "main-starting");
  std::optional<ServerRunSignals> signals;
  if (start.mode == ServerStart::Console) {
    signals.emplace(ServerRunSignals::Mode::Console);
  } else if (start.mode == ServerStart::Embedding && !slave) {
    signals.emplace(ServerRunSignals::Mode::Client);
    signals->Attach({[](int prmCause) {
                       ZEPServerMainSingletonAbort(prmCause);
                       return true;
                     },
                     [](int prmCause) { return ZEPServerMainSingletonEndAtOnce(prmCause); }});
  } else {
    if (start.mode == ServerStart::Embedding) {
      ::signal(SIGINT, SIG_IGN);
      ::signal(SIGTERM, SIG_IGN);
    }
    // What its starter held is the program's again (a signal held meanwhile
    // was ignored above, or ends the program now as it would have).
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGINT);
    sigaddset(&both, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
  }
  // A slave started by its main process runs in a single-threaded
  // apartment; every other start in the multithreaded one.
  CoInitializeEx(nullptr, slave ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED);
  const int result = RealMain(argc, argv, signals && start.mode == ServerStart::Console ? &*signals : nullptr);
  signals.reset();
  CoUninitialize();
  if (slave) {
    // A slave ends at once, without the process clean-up.
    std::fflush(nullptr);
    std::_Exit(result);
  }
  return result;
}
