#include "mvcore/os_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(os_critical_section, ReentersAndExcludesOtherThreads) {
  os_critical_section cs;
  cs.lock();
  cs.lock();  // the holder may lock again
  std::atomic<bool> otherGotIt{true};
  std::thread t([&] { otherGotIt = cs.try_lock(); });
  t.join();
  EXPECT_FALSE(otherGotIt);
  cs.unlock();
  cs.unlock();
  std::thread u([&] {
    otherGotIt = cs.try_lock();
    if (otherGotIt) cs.unlock();
  });
  u.join();
  EXPECT_TRUE(otherGotIt);
}

TEST(os_event_semaphore, StaysPostedUntilReset) {
  os_event_semaphore ev;
  EXPECT_FALSE(ev.posted());
  EXPECT_FALSE(ev.wait(1L));
  std::atomic<int> woke{0};
  std::thread a([&] { ev.wait(); ++woke; });
  std::thread b([&] { ev.wait(); ++woke; });
  ev.post();
  a.join();
  b.join();
  EXPECT_EQ(woke, 2);
  EXPECT_TRUE(ev.posted());
  ev.wait();  // still posted: returns at once
  ev.reset();
  EXPECT_FALSE(ev.posted());
}

TEST(MVSynchronizedCriticalSection, UnlockWaitSleepsUntilPost) {
  MVSynchronizedCriticalSection cs;
  bool ready = false;  // guarded by cs
  std::thread producer([&] {
    cs.Lock();
    ready = true;
    cs.PostUnlock();
  });
  cs.Lock();
  while (!ready) cs.UnlockWait();
  cs.Unlock();
  producer.join();
  EXPECT_TRUE(ready);
}

}  // namespace
