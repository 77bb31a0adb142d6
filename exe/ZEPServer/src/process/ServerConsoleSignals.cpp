// SIGINT and SIGTERM of a console run: a pipe from the handler to a watcher
// thread that aborts the run.
#include "ServerConsoleSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "comrt/apartment.h"

namespace {

// One pipe per process: there is one console run.
int gSignalPipe[2] = {-1, -1};
std::atomic<int> gInterrupts{0};

// Async-signal-safe only: a count, a write, _exit.
extern "C" void OnConsoleSignal(int prmSignal) {
  const int savedErrno = errno;
  if (gInterrupts.fetch_add(1) > 0 && prmSignal == SIGINT) ::_exit(128 + SIGINT);
  const unsigned char number = static_cast<unsigned char>(prmSignal);
  [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &number, 1);
  errno = savedErrno;
}

constexpr unsigned char kStop = 0;

}  // namespace

ServerConsoleSignals::ServerConsoleSignals(std::function<void()> prmAbort) : abort(std::move(prmAbort)) {
  if (::pipe2(gSignalPipe, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "ZEPServer-2.0-mt: no pipe for the signals (%s): SIGINT and SIGTERM end the run at once\n",
                 std::strerror(errno));
    return;
  }
  gInterrupts = 0;
  watcher = std::thread([this] { Watch(); });
  struct sigaction action {};
  action.sa_handler = OnConsoleSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &previousInt);
  ::sigaction(SIGTERM, &action, &previousTerm);
  installed = true;
}

ServerConsoleSignals::~ServerConsoleSignals() {
  if (!installed) return;
  ::sigaction(SIGINT, &previousInt, nullptr);
  ::sigaction(SIGTERM, &previousTerm, nullptr);
  const unsigned char stop = kStop;
  while (::write(gSignalPipe[1], &stop, 1) < 0 && errno == EINTR) {
  }
  watcher.join();
  ::close(gSignalPipe[0]);
  ::close(gSignalPipe[1]);
  gSignalPipe[0] = gSignalPipe[1] = -1;
}

void ServerConsoleSignals::Watch() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (;;) {
    unsigned char number = 0;
    const ssize_t n = ::read(gSignalPipe[0], &number, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || number == kStop) break;
    received = true;
    std::fprintf(stderr, "ZEPServer-2.0-mt: %s received: the run is aborted%s\n",
                 number == SIGINT ? "SIGINT" : "SIGTERM",
                 number == SIGINT ? " (a second SIGINT ends the process at once)" : "");
    std::fflush(stderr);
    if (abort) abort();
  }
  CoUninitialize();
}
