// The hold of a test point against what the kernel reports of its FIFO,
// and against the signals of its program.
//
// As a writer opens a FIFO, Linux counts the open before it counts the
// writer: a poll of the reading end that looks in between reports a
// hang-up, and the read that follows finds the writer there and nothing
// written (EAGAIN). A busy machine stretches that moment. This program's poll
// answers so at the moment the test chooses, so that the test meets it
// every time; and it counts the polls of the point's FIFO, by which a test
// tells a point that holds on from one that has gone on (it looks at its
// FIFO every 50 ms while it holds), without a timing guess.
#include "ServerTestPoint.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the poll below does for the test: once armed, the next poll of the
// FIFO (its inode) answers a hang-up, as the kernel does for a moment;
// the polls of it after that are counted.
struct FakeHangUp {
  std::mutex lock;
  std::condition_variable changed;
  ino_t fifo = 0;
  bool armed = false;
  int pollsAfter = 0;
  bool returned = false;  // the held thread went on
};
FakeHangUp gFake;

bool OnFifo(int prmFd) {
  struct stat info {};
  return gFake.fifo != 0 && ::fstat(prmFd, &info) == 0 && info.st_ino == gFake.fifo;
}

}  // namespace

extern "C" int poll(struct pollfd* prmFds, nfds_t prmCount, int prmMs) {
  using Poll = int (*)(struct pollfd*, nfds_t, int);
  static const Poll real = reinterpret_cast<Poll>(::dlsym(RTLD_NEXT, "poll"));
  if (prmCount == 1) {
    std::lock_guard<std::mutex> guard(gFake.lock);
    if (OnFifo(prmFds[0].fd)) {
      if (gFake.armed) {
        gFake.armed = false;
        prmFds[0].revents = POLLHUP;
        gFake.changed.notify_all();
        return 1;
      }
      ++gFake.pollsAfter;
      gFake.changed.notify_all();
    }
  }
  return real(prmFds, prmCount, prmMs);
}

namespace {

// Who reads the program's signals while a point holds: nobody (a program
// still starting, a slave), another thread (the usual case), or the thread
// that holds (a point on the signals' own reader).
enum class Reader { None, Another, Held };

// A taken hold meets SIGINT or SIGTERM. The signal goes on the held thread
// itself and waits there, blocked, as one that the program has not read
// yet; with nobody to read it, or with the reader held, the point goes on
// at once; with another thread to read it, it goes on once that thread has
// (the program has taken the signal before the thread goes on).
const struct SignalCase {
  int signal;
  Reader reader;
} kSignalCases[] = {
    {SIGINT, Reader::None},  {SIGINT, Reader::Another},  {SIGINT, Reader::Held},
    {SIGTERM, Reader::None}, {SIGTERM, Reader::Another}, {SIGTERM, Reader::Held},
};

std::string SignalPointName(std::size_t prmCase) { return "test-signal-" + std::to_string(prmCase); }

// The program reads its variable once: every point of this program is
// named before the first test runs, each with a FIFO of its own.
class Points {
 public:
  Points() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zep-testpoint-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir = pattern;
    std::vector<std::string> names{"test-held"};
    for (std::size_t i = 0; i < std::size(kSignalCases); ++i) names.push_back(SignalPointName(i));
    std::string value;
    for (const std::string& name : names) {
      const std::string fifo = Fifo(name);
      if (::mkfifo(fifo.c_str(), 0600) != 0) return;
      value += (value.empty() ? "" : ",") + name + "=" + fifo;
    }
    ::setenv(kServerTestHoldVariable, value.c_str(), 1);
  }
  ~Points() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string Fifo(const std::string& prmName) const { return (dir / ("hold-" + prmName)).string(); }

 private:
  std::filesystem::path dir;
};
const Points gPoints;

// One point held on a thread of its own, and the test's end of its FIFO.
class Held {
 public:
  // prmBody runs on the thread and calls ServerTestPoint(prmName).
  Held(const std::string& prmName, std::function<void()> prmBody) : fifo(gPoints.Fifo(prmName)) {
    struct stat info {};
    EXPECT_EQ(::stat(fifo.c_str(), &info), 0) << fifo;
    {
      std::lock_guard<std::mutex> guard(gFake.lock);
      gFake.fifo = info.st_ino;
      gFake.armed = false;
      gFake.returned = false;
    }
    // A point that went on has closed its end: the test's writes then fail
    // instead of ending the test.
    ::signal(SIGPIPE, SIG_IGN);
    thread = std::thread([prmBody] {
      prmBody();
      std::lock_guard<std::mutex> guard(gFake.lock);
      gFake.returned = true;
      gFake.changed.notify_all();
    });
  }
  // A failed assertion lets the point go, and waits for the thread.
  ~Held() { End(); }

  // The test's end opens once the point has the FIFO open; false when the
  // thread went on without holding (a point holds once per process).
  bool Open() {
    while ((writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO) {
      {
        std::lock_guard<std::mutex> guard(gFake.lock);
        if (gFake.returned) return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return writer >= 0;
  }
  bool Write(char prmByte) { return ::write(writer, &prmByte, 1) == 1; }

  // Counts the point's looks at its FIFO from now on.
  void CountLooks() {
    std::lock_guard<std::mutex> guard(gFake.lock);
    gFake.pollsAfter = 0;
  }
  // Until the point has gone on, or has looked prmLooks times since
  // CountLooks (it holds on); true when it has gone on. The bound only
  // keeps a broken point from hanging the test.
  bool WentOnBefore(int prmLooks) {
    std::unique_lock<std::mutex> guard(gFake.lock);
    const bool ended = gFake.changed.wait_for(guard, std::chrono::minutes(1), [prmLooks] {
      return gFake.returned || gFake.pollsAfter >= prmLooks;
    });
    EXPECT_TRUE(ended) << "the point neither went on nor looked at its FIFO for a minute";
    return gFake.returned;
  }

  std::thread::native_handle_type Thread() { return thread.native_handle(); }
  // Lets the point go (if it holds still) and waits for the thread.
  void End() {
    if (writer >= 0) {
      Write('g');
      ::close(writer);
      writer = -1;
    }
    if (thread.joinable()) thread.join();
  }

 private:
  std::string fifo;
  std::thread thread;
  int writer = -1;
};

// A hang-up reported for a moment while the test's writer opens is no
// release: the point holds on, says nothing, and goes on when the test
// lets it go.
TEST(ServerTestPointTest, AHangUpReportedAsTheTestOpensItsEndIsNoRelease) {
  testing::internal::CaptureStderr();
  Held held("test-held", [] { ServerTestPoint("test-held"); });
  ASSERT_TRUE(held.Open()) << std::strerror(errno);

  // The moment: the point's next poll reports a hang-up. It then polls on
  // (it holds), or it has gone on (the fault).
  {
    std::unique_lock<std::mutex> guard(gFake.lock);
    gFake.armed = true;
    gFake.pollsAfter = 0;
    ASSERT_TRUE(gFake.changed.wait_for(guard, std::chrono::minutes(1), [] {
      return gFake.returned || (!gFake.armed && gFake.pollsAfter > 0);
    }));
    EXPECT_FALSE(gFake.returned) << "the point went on at a hang-up reported while the test's end opened";
  }

  EXPECT_TRUE(held.Write(kServerTestHoldTaken));
  held.End();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A hold that a test has taken ends at a signal all the same: the program
// is never kept past a SIGINT or a SIGTERM, whoever holds it. It says so on
// standard error, as a hold that no test took does.
TEST(ServerTestPointTest, ATakenHoldEndsAtASignal) {
  for (std::size_t i = 0; i < std::size(kSignalCases); ++i) {
    const SignalCase& c = kSignalCases[i];
    const std::string name = SignalPointName(i);
    SCOPED_TRACE(name + ": " + ::strsignal(c.signal) +
                 (c.reader == Reader::None      ? ", nobody reads signals"
                  : c.reader == Reader::Another ? ", another thread reads signals"
                                                : ", the held thread reads signals"));
    if (c.reader == Reader::Another) ServerTestPointReader(true);
    testing::internal::CaptureStderr();
    Held held(name, [&c, name] {
      // The signal waits for the thread, as one that its program has not
      // read yet; it goes with the thread's end.
      sigset_t both;
      sigemptyset(&both);
      sigaddset(&both, SIGINT);
      sigaddset(&both, SIGTERM);
      ::pthread_sigmask(SIG_BLOCK, &both, nullptr);
      if (c.reader == Reader::Held) ServerTestPointReader(true);
      ServerTestPoint(name.c_str());
      if (c.reader == Reader::Held) ServerTestPointReader(false);
      const timespec now{0, 0};
      while (::sigtimedwait(&both, nullptr, &now) > 0) {
      }
    });
    ASSERT_TRUE(held.Open()) << std::strerror(errno);
    held.CountLooks();
    ASSERT_TRUE(held.Write(kServerTestHoldTaken));
    // Taken: the point has read the byte and looks on.
    EXPECT_FALSE(held.WentOnBefore(2));

    held.CountLooks();
    ASSERT_EQ(::pthread_kill(held.Thread(), c.signal), 0);
    if (c.reader == Reader::Another) {
      EXPECT_FALSE(held.WentOnBefore(3)) << "the point went on before the program read the signal";
      held.CountLooks();
      ServerTestPointSignalled();
    }
    EXPECT_TRUE(held.WentOnBefore(4)) << "the taken point held on past the signal";
    held.End();
    if (c.reader == Reader::Another) ServerTestPointReader(false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("the hold point " + name + " of ZEPSERVER_TEST_HOLD was taken by a test; going on at a signal"),
              std::string::npos)
        << err;
  }
}

}  // namespace
