// The hold of a test point against what the kernel reports of its FIFO.
//
// As a writer opens a FIFO, Linux counts the open before it counts the
// writer: a poll of the reading end that looks in between reports a
// hang-up, and the read that follows finds the writer there and nothing
// written (EAGAIN). A busy machine stretches that moment. This program's poll
// answers so at the moment the test chooses, so that the test meets it
// every time.
#include "ServerTestPoint.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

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

// A hang-up reported for a moment while the test's writer opens is no
// release: the point holds on, says nothing, and goes on when the test
// lets it go.
TEST(ServerTestPointTest, AHangUpReportedAsTheTestOpensItsEndIsNoRelease) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zep-testpoint-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string fifo = (dir / "hold").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct stat info {};
  ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
  ASSERT_EQ(::setenv(kServerTestHoldVariable, ("test-held=" + fifo).c_str(), 1), 0);
  {
    std::lock_guard<std::mutex> guard(gFake.lock);
    gFake.fifo = info.st_ino;
  }

  // A point that went on has closed its end: the test's writes then fail
  // instead of ending the test.
  ::signal(SIGPIPE, SIG_IGN);
  testing::internal::CaptureStderr();
  std::thread held([] {
    ServerTestPoint("test-held");
    std::lock_guard<std::mutex> guard(gFake.lock);
    gFake.returned = true;
    gFake.changed.notify_all();
  });
  // A failed assertion below still waits for the thread (a point nobody
  // takes goes on after its time).
  struct Joined {
    std::thread& thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } joined{held};
  // The test's end opens once the point has the FIFO open.
  int writer = -1;
  while ((writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(writer, 0) << std::strerror(errno);

  // The moment: the point's next poll reports a hang-up. It then polls on
  // (it holds), or it has gone on (the fault). The wait's bound only
  // keeps a broken point from hanging the test.
  std::unique_lock<std::mutex> guard(gFake.lock);
  gFake.armed = true;
  gFake.pollsAfter = 0;
  ASSERT_TRUE(gFake.changed.wait_for(guard, std::chrono::minutes(1), [] {
    return gFake.returned || (!gFake.armed && gFake.pollsAfter > 0);
  }));
  EXPECT_FALSE(gFake.returned) << "the point went on at a hang-up reported while the test's end opened";
  guard.unlock();

  const char take = kServerTestHoldTaken;
  const char go = 'g';
  EXPECT_EQ(::write(writer, &take, 1), 1);
  EXPECT_EQ(::write(writer, &go, 1), 1);
  held.join();
  ::close(writer);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ::unsetenv(kServerTestHoldVariable);
  std::filesystem::remove_all(dir);
}

}  // namespace
