// Locks and events: os_critical_section, os_ranked_mutex, os_event_semaphore,
// MVCriticalSection and MVSynchronizedCriticalSection.
//
// Critical sections are recursive: the thread that holds one may lock it
// again; each lock needs its unlock. They fit std::lock_guard /
// std::unique_lock. A lock that is never taken again by its holder is a
// plain mutex: re-entry is then a fault that shows, not one that hides.
#ifndef MVCORE_OS_SYNC_H
#define MVCORE_OS_SYNC_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <type_traits>

// The lock order of a process, checked per thread. Every ranked lock has a
// rank; a thread takes a lock only when its rank is above that of every
// lock the thread holds, so no two threads can each hold what the other
// waits for. A try_lock never waits and is not checked against the order.
// Taking a plain (non-recursive) lock that the thread holds already is a
// fault too. Checked in builds with assertions (NDEBUG not set), where a
// fault stops the process with both ranks; the ranks themselves are the
// user's (the server's are in ZEPLockOrder.h).
namespace os_lock_order {
#ifdef NDEBUG
constexpr bool kChecked = false;
#else
constexpr bool kChecked = true;
#endif
// What is wrong with this thread taking prmLock of prmRank now; empty when
// nothing is. prmRecursive: the lock may be taken again by its holder.
std::string Check(const void* prmLock, int prmRank, bool prmRecursive);
// This thread took prmLock (once more) / released it once.
void Taken(const void* prmLock, int prmRank);
void Released(const void* prmLock);
// Writes the fault and aborts.
[[noreturn]] void Fail(const std::string& prmFault);
}  // namespace os_lock_order

// A std::mutex or std::recursive_mutex with a rank in the lock order.
template <class Mutex>
class os_ranked_mutex {
 public:
  explicit os_ranked_mutex(int prmRank) : rank_(prmRank) {}
  os_ranked_mutex(const os_ranked_mutex&) = delete;
  os_ranked_mutex& operator=(const os_ranked_mutex&) = delete;

  void lock() {
    if constexpr (os_lock_order::kChecked) {
      const std::string fault = os_lock_order::Check(this, rank_, kRecursive);
      if (!fault.empty()) os_lock_order::Fail(fault);
    }
    mutex_.lock();
    if constexpr (os_lock_order::kChecked) os_lock_order::Taken(this, rank_);
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    if constexpr (os_lock_order::kChecked) os_lock_order::Taken(this, rank_);
    return true;
  }
  void unlock() {
    if constexpr (os_lock_order::kChecked) os_lock_order::Released(this);
    mutex_.unlock();
  }
  // The critical section's spelling.
  void Lock() { lock(); }
  void Unlock() { unlock(); }
  int rank() const { return rank_; }

 private:
  static constexpr bool kRecursive = std::is_same_v<Mutex, std::recursive_mutex>;
  const int rank_;
  Mutex mutex_;
};

class os_critical_section {
 public:
  os_critical_section() = default;
  os_critical_section(const os_critical_section&) = delete;
  os_critical_section& operator=(const os_critical_section&) = delete;

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

// The core library's critical section, with its own spelling.
class MVCriticalSection : public os_critical_section {
 public:
  void Lock() { lock(); }
  void Unlock() { unlock(); }
};

// A manual-reset event: made unposted; post() wakes every waiter and the
// event stays posted until reset().
class os_event_semaphore {
 public:
  os_event_semaphore() = default;
  os_event_semaphore(const os_event_semaphore&) = delete;
  os_event_semaphore& operator=(const os_event_semaphore&) = delete;

  void post() {
    std::lock_guard<std::mutex> guard(mutex_);
    posted_ = true;
    cv_.notify_all();
  }
  void reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    posted_ = false;
  }
  // Returns once the event is posted.
  void wait() {
    std::unique_lock<std::mutex> guard(mutex_);
    cv_.wait(guard, [this] { return posted_; });
  }
  // Waits at most prmMilliseconds; true when the event is posted.
  bool wait(long prmMilliseconds) {
    std::unique_lock<std::mutex> guard(mutex_);
    return cv_.wait_for(guard, std::chrono::milliseconds(prmMilliseconds),
                        [this] { return posted_; });
  }
  bool posted() {
    std::lock_guard<std::mutex> guard(mutex_);
    return posted_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool posted_ = false;
};

// A lock with a wake-up: UnlockWait releases the lock, sleeps until the
// next PostUnlock of another thread and takes the lock again; PostUnlock
// wakes the waiters and releases the lock. Not recursive: the holder locks
// it once.
class MVSynchronizedCriticalSection {
 public:
  MVSynchronizedCriticalSection() = default;
  MVSynchronizedCriticalSection(const MVSynchronizedCriticalSection&) = delete;
  MVSynchronizedCriticalSection& operator=(const MVSynchronizedCriticalSection&) = delete;

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

  // Caller holds the lock; holds it again on return.
  void UnlockWait() {
    std::unique_lock<std::mutex> guard(mutex_, std::adopt_lock);
    unsigned long seen = generation_;
    cv_.wait(guard, [&] { return generation_ != seen; });
    guard.release();
  }
  // Caller holds the lock; does not hold it on return.
  void PostUnlock() {
    ++generation_;
    cv_.notify_all();
    mutex_.unlock();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  unsigned long generation_ = 0;
};

#endif  // MVCORE_OS_SYNC_H
