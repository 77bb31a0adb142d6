#include "mvcore/MVThread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// The lowest priority is the thread's own: the thread that asked runs at
// nice 19, the thread that made it keeps its value.
TEST(MVThread, LowestPriorityLowersOnlyTheCallingThread) {
  errno = 0;
  const int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  int inside = 0;
  bool lowered = false;
  std::thread t([&] {
    lowered = os_this_thread::set_lowest_priority();
    inside = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  });
  t.join();
  EXPECT_TRUE(lowered);
  EXPECT_EQ(inside, 19);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))), before);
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
