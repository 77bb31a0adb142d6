// SIGTERM of a server process started by a client: held while the client
// is there, an abort of the run once it has gone.
#include "ServerClientSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "comrt/apartment.h"
#include "comrt/localserver.h"

namespace {

// One pipe per process: what the handler and the channel's thread hand to
// the watcher, one byte each.
int gPipe[2] = {-1, -1};
constexpr unsigned char kStop = 0;
constexpr unsigned char kTerm = 1;
constexpr unsigned char kClientGone = 2;

void Send(unsigned char prmWhat) {
  while (::write(gPipe[1], &prmWhat, 1) < 0 && errno == EINTR) {
  }
}

// Async-signal-safe only: a write.
extern "C" void OnClientServerSignal(int) {
  const int savedErrno = errno;
  const unsigned char term = kTerm;
  [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &term, 1);
  errno = savedErrno;
}

}  // namespace

ServerClientSignals::ServerClientSignals(std::function<void()> prmAbort) : abort(std::move(prmAbort)) {
  // Without a pipe SIGTERM keeps its default action: it ends the process.
  if (::pipe2(gPipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnClientServerSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &previousMask);
  signalFd = ::signalfd(-1, &term, SFD_CLOEXEC);
  if (signalFd < 0) ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);  // the handler takes it
  watcher = std::thread([this] { Watch(); });
  // The channel's thread tells of the client's end; the handler only
  // writes, so that a slow abort never holds the channel up.
  com::SetClientGoneHandler([] { Send(kClientGone); });
  installed = true;
}

ServerClientSignals::~ServerClientSignals() {
  if (!installed) return;
  com::SetClientGoneHandler(nullptr);
  ::signal(SIGTERM, SIG_IGN);
  Send(kStop);
  watcher.join();
  ::close(gPipe[0]);
  ::close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
  if (signalFd >= 0) ::close(signalFd);
  signalFd = -1;
  // What is still pending is ignored as it is unblocked.
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

void ServerClientSignals::Watch() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  bool held = false;
  bool clientGone = false;
  for (;;) {
    pollfd fds[2] = {{gPipe[0], POLLIN, 0}, {signalFd, POLLIN, 0}};
    const int ready = ::poll(fds, signalFd >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    unsigned char what = kTerm;
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(gPipe[0], &what, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || what == kStop) break;
    } else if (fds[1].revents != 0) {
      signalfd_siginfo info{};
      if (::read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    } else {
      continue;
    }
    if (what == kClientGone) {
      clientGone = true;
      if (!held) continue;
    } else if (!clientGone) {
      held = true;
      continue;
    }
    held = false;
    if (abort) abort();
  }
  CoUninitialize();
}
