#include "mvcore/MVThread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// Several threads may run one worker at once: the thread id is written under
// a lock, the count is atomic.
struct Worker {
  std::atomic<int> runs{0};
  void Work() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ranOn = std::this_thread::get_id();
    }
    ++runs;
  }
  std::thread::id RanOn() {
    std::lock_guard<std::mutex> lock(mutex);
    return ranOn;
  }
  void Fail() { throw std::runtime_error("worker failed"); }

 private:
  std::mutex mutex;
  std::thread::id ranOn;
};

TEST(MVThread, RunsTheBoundMethodOnceOnItsOwnThread) {
  Worker w;
  MVReferenceCount<MVFunction> fn(new MVMethodVoid0Arg<Worker>(&w, &Worker::Work));
  MVReferenceCount<MVThread> thread(new MVThread(fn));
  EXPECT_FALSE(thread->IsStarted());
  thread->Start();
  thread->Start();  // no second thread
  os_this_thread::wait_for_thread(*thread);
  thread->Join();  // joining again returns at once
  EXPECT_EQ(w.runs, 1);
  EXPECT_NE(w.RanOn(), std::this_thread::get_id());
  EXPECT_EQ(fn.UseCount(), 2u);  // the thread keeps its own handle
}

TEST(MVThread, AnEscapingExceptionDoesNotEndTheProcess) {
  Worker w;
  MVThread thread(MVReferenceCount<MVFunction>(new MVMethodVoid0Arg<Worker>(&w, &Worker::Fail)));
  thread.Start();
  thread.Join();
  SUCCEED();
}

TEST(MVThread, NeverStartedThreadDestroysCleanly) {
  Worker w;
  { MVThread thread(MVReferenceCount<MVFunction>(new MVMethodVoid0Arg<Worker>(&w, &Worker::Work))); }
  EXPECT_EQ(w.runs, 0);
}

int ThreadNice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

// The lowest priority is the thread's own and relative to its process: two
// steps below the process's priority (its first thread's nice value), never
// the bottom of the machine, so that a busy machine does not starve the
// threads a run waits for. A thread started by a lowered thread, and a
// thread that asks twice, go no further down; the thread that made it keeps
// its value.
TEST(MVThread, LowestPriorityIsTwoStepsBelowTheProcess) {
  errno = 0;
  const int process = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  ASSERT_EQ(errno, 0);
  const int before = ThreadNice();
  const int expected = std::min(19, process + 2);
  int inside = 0, again = 0, nested = 0;
  bool lowered = false, loweredAgain = false, loweredNested = false;
  std::thread t([&] {
    lowered = os_this_thread::set_lowest_priority();
    inside = ThreadNice();
    loweredAgain = os_this_thread::set_lowest_priority();
    again = ThreadNice();
    std::thread inner([&] {
      loweredNested = os_this_thread::set_lowest_priority();
      nested = ThreadNice();
    });
    inner.join();
  });
  t.join();
  EXPECT_TRUE(lowered);
  EXPECT_TRUE(loweredAgain);
  EXPECT_TRUE(loweredNested);
  EXPECT_EQ(inside, expected);
  EXPECT_EQ(again, expected);
  EXPECT_EQ(nested, expected);
  EXPECT_EQ(ThreadNice(), before);
}

TEST(MVThreadServer, StartsAllAndWaitsForAll) {
  Worker w;
  {
    MVThreadServer server(4);
    for (int i = 0; i < 4; ++i) {
      server.AddThread(MVReferenceCount<MVFunction>(new MVMethodVoid0Arg<Worker>(&w, &Worker::Work)));
    }
    server.Start();
  }
  EXPECT_EQ(w.runs, 4);
}

}  // namespace
