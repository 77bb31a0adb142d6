// SIGINT and SIGTERM read from a signal descriptor (or passed on by the
// handler of a thread that does not block them) and handed to the program
// one at a time.
#include "ServerSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ServerTestPoint.h"
#include "comrt/apartment.h"

namespace {

// One pipe per process (there is one watcher): what the handler passes on,
// and the stop, as records of two numbers. Its write end never waits: a
// record that does not fit (nobody reads any more) is dropped.
struct Record {
  int32_t number;  // the signal; 0 to stop, kSettleRecord for Settle
  int32_t sender;  // the signal's sender; Settle's ask
};
constexpr int32_t kSettleRecord = -1;
// The event under which a settle ask travels the queue to the dispatcher.
constexpr int kSettleEvent = -1;
static_assert(sizeof(Record) <= PIPE_BUF, "a record is written whole");
int gPipe[2] = {-1, -1};

// Async-signal-safe only: one write.
extern "C" void OnSignal(int prmSignal, siginfo_t* prmInfo, void*) {
  const int savedErrno = errno;
  const Record record{prmSignal, prmInfo != nullptr ? static_cast<int32_t>(prmInfo->si_pid) : 0};
  [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &record, sizeof record);
  errno = savedErrno;
}

void Send(const Record& prmRecord) {
  while (::write(gPipe[1], &prmRecord, sizeof prmRecord) < 0 && errno == EINTR) {
  }
}

}  // namespace

ServerSignals::ServerSignals(std::string prmProcess, Handler prmHandler)
    : process(std::move(prmProcess)), handler(std::move(prmHandler)) {
  sigset_t both;
  sigemptyset(&both);
  sigaddset(&both, SIGINT);
  sigaddset(&both, SIGTERM);
  // Blocked first: from here on a signal waits for the reader, whatever
  // fails below.
  ::pthread_sigmask(SIG_BLOCK, &both, nullptr);
  if (::pipe2(gPipe, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "%s: no pipe for the signals (%s): SIGINT and SIGTERM are held until the program ends\n",
                 process.c_str(), std::strerror(errno));
    stopped = true;
    return;
  }
  ::fcntl(gPipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction action {};
  action.sa_sigaction = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // Without a descriptor only the handler's way is left: the signals are
  // unblocked in this thread again, which then takes them.
  signalFd = ::signalfd(-1, &both, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd < 0) ::pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
  reader = std::thread([this] { Read(); });
  dispatcher = std::thread([this] { Dispatch(); });
}

ServerSignals::~ServerSignals() { Stop(); }

void ServerSignals::Post(int prmEvent) { Queue(Signal{0, prmEvent, false, 0}); }

// The ask goes through the pipe, so that the reader takes every signal
// pending now (it reads the descriptor before the pipe) before it queues
// the ask behind them; the dispatcher answers it when it gets there.
void ServerSignals::Settle(const char* prmMoment) {
  ServerTestPoint((process + "-" + prmMoment).c_str());
  std::unique_lock<std::mutex> guard(lock);
  if (stopped || stopping) return;
  const uint64_t ask = ++settleAsked;
  guard.unlock();
  Send(Record{kSettleRecord, static_cast<int32_t>(ask)});
  guard.lock();
  settled.wait(guard, [&] { return settleReached >= ask || stopping; });
}

void ServerSignals::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock);
    if (stopped) return;
    stopped = true;
  }
  ServerTestPoint((process + "-signals-stopping").c_str());
  Send(Record{0, 0});
  ServerTestPoint((process + "-signals-joining").c_str());
  reader.join();
  {
    std::lock_guard<std::mutex> guard(lock);
    stopping = true;
  }
  queued.notify_all();
  settled.notify_all();
  dispatcher.join();
  if (signalFd >= 0) ::close(signalFd);
  signalFd = -1;
  // The pipe stays open, the signals blocked and the handler installed: a
  // handler still writing finds its pipe, and the process is ending.
}

// The descriptor is read until it has nothing (it never waits), so a
// signal seen by poll and gone by the read costs nothing; the pipe carries
// the handler's signals and the stop.
void ServerSignals::Read() {
  // A hold point of a test ends once this thread has taken a signal.
  ServerTestPointReader(true);
  for (;;) {
    pollfd fds[2] = {{gPipe[0], POLLIN, 0}, {signalFd, POLLIN, 0}};
    const int ready = ::poll(fds, signalFd >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (signalFd >= 0 && fds[1].revents != 0) {
      ServerTestPoint((process + "-signal-seen").c_str());
      signalfd_siginfo info{};
      while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        Take(static_cast<int>(info.ssi_signo), static_cast<pid_t>(info.ssi_pid));
      }
    }
    if (fds[0].revents != 0) {
      Record record{};
      const ssize_t n = ::read(gPipe[0], &record, sizeof record);
      if (n < 0 && errno == EINTR) continue;
      if (n != static_cast<ssize_t>(sizeof record) || record.number == 0) break;
      if (record.number == kSettleRecord) {
        Queue(Signal{0, kSettleEvent, false, static_cast<pid_t>(record.sender)});
        continue;
      }
      Take(record.number, static_cast<pid_t>(record.sender));
    }
  }
  ServerTestPointReader(false);
}

void ServerSignals::Take(int prmNumber, pid_t prmSender) {
  if (prmNumber != SIGINT && prmNumber != SIGTERM) return;
  ServerTestPointSignalled();
  const auto now = std::chrono::steady_clock::now();
  Last& last = prmNumber == SIGINT ? lastInt : lastTerm;
  // The same sender's copy (a process that signals this one and then its
  // group): one signal. The kernel (a terminal's Ctrl-C, sender 0) sends
  // each once, so a second press is a second signal however soon it comes.
  if (last.seen && prmSender != 0 && prmSender == last.sender && now - last.at < kSameSignal) return;
  const bool again = last.seen;
  last.seen = true;
  last.at = now;
  last.sender = prmSender;
  Queue(Signal{prmNumber, 0, again, prmSender});
  // Read and queued: a signal that comes from now on is one more (while a
  // signal waits unread, the kernel makes one of two of a kind).
  ServerTestPoint((process + "-signal-taken").c_str());
}

void ServerSignals::Queue(const Signal& prmSignal) {
  {
    std::lock_guard<std::mutex> guard(lock);
    if (stopping) return;
    pending.push_back(prmSignal);
  }
  queued.notify_all();
}

void ServerSignals::Dispatch() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    queued.wait(guard, [this] { return !pending.empty() || stopping; });
    if (pending.empty()) break;
    const Signal next = pending.front();
    pending.pop_front();
    if (next.number == 0 && next.event == kSettleEvent) {
      settleReached = static_cast<uint64_t>(next.sender);
      settled.notify_all();
      continue;
    }
    guard.unlock();
    if (handler) handler(next);
    guard.lock();
  }
  guard.unlock();
  CoUninitialize();
}
