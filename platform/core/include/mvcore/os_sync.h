// Locks and events: os_critical_section, os_event_semaphore,
// MVCriticalSection and MVSynchronizedCriticalSection.
//
// Critical sections are recursive: the thread that holds one may lock it
// again (several writers lock a stream they already hold); each lock needs
// its unlock. They fit std::lock_guard / std::unique_lock.
#ifndef MVCORE_OS_SYNC_H
#define MVCORE_OS_SYNC_H

#include <chrono>
#include <condition_variable>
#include <mutex>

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
