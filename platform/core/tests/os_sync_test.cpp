#include "mvcore/os_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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

namespace lockorder {

// What taking a lock of rank `rank` says, with locks of `held` ranks held
// (the lock taken is new unless `again`).
TEST(os_lock_order, RisingRanksOnlyAndNoPlainReentry) {
  struct Case {
    std::vector<int> held;
    int rank;
    bool recursive;
    bool again;  // the lock taken is the last one held
    bool fine;
  };
  const Case cases[] = {
      {{}, 10, false, false, true},        {{10}, 20, false, false, true},
      {{10, 20}, 30, false, false, true},  {{20}, 10, false, false, false},
      {{20}, 20, false, false, false},     {{10, 30}, 20, false, false, false},
      {{20}, 20, true, true, true},        {{20}, 20, false, true, false},
      {{20, 30}, 20, true, false, false},
  };
  for (const Case& c : cases) {
    std::vector<int> locks(c.held.size() + 1);  // addresses standing for locks
    for (std::size_t i = 0; i < c.held.size(); ++i) os_lock_order::Taken(&locks[i], c.held[i]);
    const void* taken = c.again ? &locks[c.held.size() - 1] : &locks.back();
    const std::string fault = os_lock_order::Check(taken, c.rank, c.recursive);
    EXPECT_EQ(fault.empty(), c.fine) << c.rank << " after " << c.held.size() << " locks: " << fault;
    for (std::size_t i = 0; i < c.held.size(); ++i) os_lock_order::Released(&locks[i]);
  }
  // Released in any order, nothing is left held.
  EXPECT_EQ(os_lock_order::Check(&cases, 1, false), "");
}

TEST(os_ranked_mutex, ExcludesAndChecksTheOrder) {
  os_ranked_mutex<std::mutex> low(10);
  os_ranked_mutex<std::recursive_mutex> high(20);
  {
    std::lock_guard a(low);
    std::lock_guard b(high);
    std::lock_guard c(high);  // recursive: taken again by its holder
    std::atomic<bool> otherGotIt{true};
    std::thread t([&] { otherGotIt = low.try_lock(); });
    t.join();
    EXPECT_FALSE(otherGotIt);
  }
  if (!os_lock_order::kChecked) GTEST_SKIP() << "the order is checked in builds with assertions";
  EXPECT_DEATH(
      {
        std::lock_guard b(high);
        std::lock_guard a(low);
      },
      "lock order: a lock of rank 10 taken while holding one of rank 20");
  EXPECT_DEATH(
      {
        std::lock_guard a(low);
        low.lock();
      },
      "taken again by the thread that holds it");
}

}  // namespace lockorder
