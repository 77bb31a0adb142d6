// SIGINT and SIGTERM of a console run: a pipe from the handler to a watcher
// thread that aborts the run.
#include "ServerConsoleSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "comrt/apartment.h"

namespace {

// One pipe per process: there is one console run.
int gSignalPipe[2] = {-1, -1};
std::atomic<int> gInterrupts{0};
std::atomic<bool> gRunEnded{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads them");

// Async-signal-safe only: atomics, a write, _exit. Once the run has ended
// no signal ends the process: it is ending with the run's exit code.
extern "C" void OnConsoleSignal(int prmSignal) {
  const int savedErrno = errno;
  if (!gRunEnded.load() && gInterrupts.fetch_add(1) > 0 && prmSignal == SIGINT) ::_exit(128 + SIGINT);
  const unsigned char number = static_cast<unsigned char>(prmSignal);
  [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &number, 1);
  errno = savedErrno;
}

constexpr unsigned char kStop = 0;

const char* SignalName(int prmSignal) { return prmSignal == SIGINT ? "SIGINT" : "SIGTERM"; }

}  // namespace

ServerConsoleSignals::ServerConsoleSignals() {
  if (::pipe2(gSignalPipe, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "ZEPServer-2.0-mt: no pipe for the signals (%s): SIGINT and SIGTERM end the run at once\n",
                 std::strerror(errno));
    return;
  }
  gInterrupts = 0;
  gRunEnded = false;
  struct sigaction action {};
  action.sa_handler = OnConsoleSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // The two signals are blocked in this thread, and so in every thread
  // started after it: the watcher reads them from a signal descriptor,
  // never in the middle of a call of the run. A thread that was running
  // before (none should) still takes one through the handler. The
  // processes the run starts begin with no signal blocked.
  sigset_t both;
  sigemptyset(&both);
  sigaddset(&both, SIGINT);
  sigaddset(&both, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &both, &previousMask);
  signalFd = ::signalfd(-1, &both, SFD_CLOEXEC);
  if (signalFd < 0) ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);  // the handler takes them
  watcher = std::thread([this] { Watch(); });
  installed = true;
}

ServerConsoleSignals::~ServerConsoleSignals() {
  if (!installed) return;
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  const unsigned char stop = kStop;
  while (::write(gSignalPipe[1], &stop, 1) < 0 && errno == EINTR) {
  }
  watcher.join();
  ::close(gSignalPipe[0]);
  ::close(gSignalPipe[1]);
  gSignalPipe[0] = gSignalPipe[1] = -1;
  if (signalFd >= 0) ::close(signalFd);
  signalFd = -1;
  // What is still pending is ignored as it is unblocked.
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

// The abort is called under the lock, so that RunEnded, once it returns,
// knows that no call of it is still going on (the main object it reaches
// may go then).
void ServerConsoleSignals::Attach(std::function<void(int)> prmAbort) {
  std::lock_guard<std::mutex> guard(lock);
  abort = std::move(prmAbort);
  if (abort && pending != 0 && !gRunEnded.load()) abort(pending);
  pending = 0;
}

void ServerConsoleSignals::RunEnded() {
  std::lock_guard<std::mutex> guard(lock);
  gRunEnded = true;
  abort = nullptr;
}

void ServerConsoleSignals::HandOn(int prmSignal) {
  std::lock_guard<std::mutex> guard(lock);
  if (gRunEnded.load()) {
    std::fprintf(stderr, "ZEPServer-2.0-mt: %s received: the run has ended already; the program ends with its exit code\n",
                 SignalName(prmSignal));
    std::fflush(stderr);
    return;
  }
  std::fprintf(stderr, "ZEPServer-2.0-mt: %s received: the run is aborted%s\n", SignalName(prmSignal),
               prmSignal == SIGINT ? " (a second SIGINT ends the process at once)" : "");
  std::fflush(stderr);
  if (abort) {
    abort(prmSignal);
  } else if (pending == 0) {
    pending = prmSignal;
  }
}

// Signals come from the descriptor (the usual way) or from the handler
// through the pipe, which also carries the stop.
void ServerConsoleSignals::Watch() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (;;) {
    pollfd fds[2] = {{gSignalPipe[0], POLLIN, 0}, {signalFd, POLLIN, 0}};
    const int ready = ::poll(fds, signalFd >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    unsigned char number = 0;
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(gSignalPipe[0], &number, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || number == kStop) break;
    } else if (fds[1].revents != 0) {
      signalfd_siginfo info{};
      if (::read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      number = static_cast<unsigned char>(info.ssi_signo);
      // As the handler does: a second SIGINT during the run ends the
      // process at once.
      if (!gRunEnded.load() && gInterrupts.fetch_add(1) > 0 && number == SIGINT) ::_exit(128 + SIGINT);
    } else {
      continue;
    }
    received = true;
    HandOn(number);
  }
  CoUninitialize();
}
