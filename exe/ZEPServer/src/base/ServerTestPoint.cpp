// Named moments at which a process test holds a process (see the header).
#include "ServerTestPoint.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long a point waits for a test to take it, and how long a test may
// hold it once taken; a signal ends either wait.
constexpr std::chrono::seconds kUntakenLongest{60};
constexpr std::chrono::minutes kHeldLongest{10};
// How often a waiting point looks for a signal and at the time.
constexpr int kLookMs = 50;

struct Point {
  std::string name;
  std::string fifo;
  bool held = false;
};

struct Points {
  std::mutex lock;
  std::vector<Point> list;
};

// Counts the signals the program has read (ServerTestPointSignalled).
std::atomic<unsigned> gSignals{0};
// The threads that read the program's signals now (ServerTestPointReader),
// and whether the calling thread is one.
std::atomic<int> gReaders{0};
thread_local bool tReader = false;

// Read once from the environment; empty (the usual case) when the variable
// is not set.
Points* ReadPoints() {
  const char* value = std::getenv(kServerTestHoldVariable);
  if (value == nullptr || *value == '\0') return nullptr;
  auto* points = new Points;  // for the process's life
  std::string text = value;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    const std::size_t equals = entry.find('=');
    if (equals != std::string::npos && equals > 0) {
      points->list.push_back(Point{entry.substr(0, equals), entry.substr(equals + 1)});
    }
    start = end + 1;
  }
  return points;
}

// Whether SIGINT or SIGTERM waits for the process now that did not when
// the point was reached (prmBefore): a process that has not begun to read
// its signals (one still starting, a slave) holds them pending, and so does
// one whose reader is the thread held here.
bool NewSignalPending(const sigset_t& prmBefore) {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  for (const int signal : {SIGINT, SIGTERM}) {
    if (sigismember(&pending, signal) == 1 && sigismember(&prmBefore, signal) != 1) return true;
  }
  return false;
}

// Whether prmFd has something to read (a byte, or the test's end closed).
bool Readable(int prmFd, int prmMs) {
  pollfd p{prmFd, POLLIN, 0};
  const int ready = ::poll(&p, 1, prmMs);
  return ready > 0 && p.revents != 0;
}

// Tells on standard error why the program goes on from a point no test let
// go: whoever set the variable learns why the program paused.
void GoOn(const char* prmName, const char* prmWhat) {
  std::fprintf(stderr, "%s: the hold point %s of %s %s\n", program_invocation_short_name, prmName,
               kServerTestHoldVariable, prmWhat);
}

// Holds at the point prmName until its test lets go (see the header).
void Hold(const char* prmName, const std::string& prmFifo) {
  // What was pending, and how many signals were taken, before the test can
  // know of the hold: a signal it sends once it does is one more.
  sigset_t before;
  if (::sigpending(&before) != 0) sigemptyset(&before);
  const unsigned signals = gSignals.load();
  // Opened without waiting, so that nothing but this wait holds the thread:
  // the test's own open for writing succeeds from now on.
  const int fd = ::open(prmFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) opened = {};
  bool taken = false;
  Clock::time_point since = Clock::now();
  for (;;) {
    if (Readable(fd, kLookMs)) {
      // The descriptor is still the FIFO's: another part of the program that
      // closed it by mistake (and maybe opened something else on its number)
      // would end the hold unexplained.
      struct stat now {};
      if (::fstat(fd, &now) != 0 || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) {
        GoOn(prmName, "lost its FIFO: its descriptor was closed or replaced under the hold; going on");
        return;
      }
      char byte = 0;
      ssize_t n = 0;
      while ((n = ::read(fd, &byte, 1)) < 0 && errno == EINTR) {
      }
      if (n == 1 && byte == kServerTestHoldTaken && !taken) {
        taken = true;
        since = Clock::now();
        continue;
      }
      // Nothing to read, with a writer there: as a writer opens a FIFO,
      // Linux counts the open before it counts the writer, and a poll that
      // looks in between reports a hang-up. The test's end has just opened;
      // the hold waits on.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      // The test's byte, or its end of the FIFO closed; a FIFO that cannot
      // be read (its descriptor closed under the hold by another part of
      // the program) is said, so that the hold never ends unexplained.
      if (n < 0) {
        const std::string what = std::string("could not read its FIFO (") + std::strerror(errno) + "); going on";
        GoOn(prmName, what.c_str());
      }
      break;
    }
    // A signal ends the hold, taken or not: the program goes on to do what
    // the signal asks. Where another thread reads the signals, the hold
    // ends once it has (so a point that the program reaches afterwards holds
    // with the signal taken); where none does, or the reader is the thread
    // held here, as soon as the signal waits for the process.
    const bool readerElsewhere = gReaders.load() > 0 && !tReader;
    if (gSignals.load() != signals || (!readerElsewhere && NewSignalPending(before))) {
      GoOn(prmName, taken ? "was taken by a test; going on at a signal" : "was taken by no test; going on at a signal");
      break;
    }
    const Clock::duration waited = Clock::now() - since;
    if (taken) {
      if (waited < kHeldLongest) continue;
      GoOn(prmName, "was held for 10 min; going on");
      break;
    }
    if (waited < kUntakenLongest) continue;
    // A test that took the point meanwhile has said so before this looks.
    if (Readable(fd, 0)) continue;
    GoOn(prmName, "was taken by no test; going on after 60 s");
    break;
  }
  ::close(fd);
}

}  // namespace

void ServerTestPointSignalled() { gSignals.fetch_add(1); }

void ServerTestPointReader(bool prmReading) {
  if (prmReading == tReader) return;
  tReader = prmReading;
  gReaders.fetch_add(prmReading ? 1 : -1);
}

void ServerTestPoint(const char* prmName) {
  static Points* const points = ReadPoints();
  if (points == nullptr) return;
  std::string fifo;
  {
    std::lock_guard<std::mutex> guard(points->lock);
    for (Point& point : points->list) {
      if (point.name != prmName || point.held) continue;
      point.held = true;
      fifo = point.fifo;
      break;
    }
  }
  if (!fifo.empty()) Hold(prmName, fifo);
}

void ServerTestPointAt(const char* prmName, long prmNumber) {
  static const bool named = std::getenv(kServerTestHoldVariable) != nullptr;
  if (!named) return;
  ServerTestPoint((std::string(prmName) + "-" + std::to_string(prmNumber)).c_str());
}
