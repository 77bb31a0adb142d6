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
  // Ctrl-C at a terminal reaches the slaves too: their main process decides
  // (it aborts the run, which stops them at their next object), and they end
  // when its channel breaks.
  if (slave) std::signal(SIGINT, SIG_IGN);
  const int result = RealMain(argc, argv);
  CoUninitialize();
  if (slave) {
    // A slave ends at once, without the process clean-up.
    std::fflush(nullptr);
    std::_Exit(result);
  }
  return result;
}
