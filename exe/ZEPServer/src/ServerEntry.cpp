// The process entry of ZEPServer-2.0-mt.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "ZEPServer.h"
#include "comrt/apartment.h"

int main(int argc, char** argv) {
  // A slave started by its main process runs in a single-threaded
  // apartment; every other start in the multithreaded one.
  const bool slave = ServerIsSlaveCommandLine(argc, argv);
  CoInitializeEx(nullptr, slave ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED);
  // Ctrl-C at a terminal reaches every process of the command: a process
  // started by a client (a main process of zepclient, a slave) leaves it to
  // its client, which aborts the run (that stops the slaves at their next
  // object); they end when their client's channel breaks.
  if (ServerReadStart(argc, argv).mode == ServerStart::Embedding) std::signal(SIGINT, SIG_IGN);
  const int result = RealMain(argc, argv);
  CoUninitialize();
  if (slave) {
    // A slave ends at once, without the process clean-up.
    std::fflush(nullptr);
    std::_Exit(result);
  }
  return result;
}
