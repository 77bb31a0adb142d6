// Where incoming calls run: the pool of the multithreaded apartment and the
// message loop of the process's single-threaded apartment.
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "comrt/apartment.h"
#include "comrt/localserver.h"
#include "rpc_channel.h"

namespace com {
namespace {

// Pool threads are never ended: an idle one waits for the next call.  They
// are grown whenever a task finds no idle thread, so a call that waits (for
// a callback, or a lock) does not hold up the next one, up to a limit: a
// flood of calls waits in the queue instead of starting a thread each until
// the process runs out of them.
struct Pool {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  size_t waiting = 0;  // threads idle or starting
  size_t threads = 0;  // threads started
};

// Read once, when the pool first grows (never below 2: see CallThreads).
size_t MaxPoolThreads() {
  static const size_t limit = rpc::CallThreads().limit;
  return limit;
}

Pool& ThePool() {
  static Pool* pool = new Pool;  // outlives every static destructor
  return *pool;
}

void PoolThread() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  Pool& p = ThePool();
  std::unique_lock lock(p.mutex);
  for (;;) {
    p.cv.wait(lock, [&] { return !p.tasks.empty(); });
    std::function<void()> task = std::move(p.tasks.front());
    p.tasks.pop_front();
    --p.waiting;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    ++p.waiting;
  }
}

// The message queue of the apartment's thread.  A quit is a marker in the
// queue, so what was posted before it still runs.
struct ApartmentQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  std::deque<std::optional<int>> quits;  // one entry per task: the quit code or nothing
};

ApartmentQueue& TheApartment() {
  static ApartmentQueue* q = new ApartmentQueue;
  return *q;
}

void Enqueue(std::function<void()> task, std::optional<int> quit) {
  ApartmentQueue& q = TheApartment();
  std::lock_guard lock(q.mutex);
  q.tasks.push_back(std::move(task));
  q.quits.push_back(quit);
  q.cv.notify_all();
}

}  // namespace

int RunMessageLoop() {
  ApartmentQueue& q = TheApartment();
  std::unique_lock lock(q.mutex);
  for (;;) {
    q.cv.wait(lock, [&] { return !q.tasks.empty(); });
    std::function<void()> task = std::move(q.tasks.front());
    std::optional<int> quit = q.quits.front();
    q.tasks.pop_front();
    q.quits.pop_front();
    if (quit) return *quit;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

void PostQuitMessage(int code) { Enqueue(nullptr, code); }

namespace rpc {

// A value that is no whole number from 2 to 10000 is refused rather than
// read as the default: a typo ("1x", "10001") would otherwise go unnoticed,
// and a count below 2 would leave a call that waits for a callback into its
// own process waiting for good.
CallThreadsSetting CallThreads() {
  CallThreadsSetting setting;
  const char* value = std::getenv(kCallThreadsVariable);
  if (!value || !*value) return setting;
  const char* digits = value[0] == '-' ? value + 1 : value;
  const bool whole = *digits != '\0' && std::strspn(digits, "0123456789") == std::strlen(digits);
  errno = 0;
  const long n = whole ? std::strtol(value, nullptr, 10) : 0;
  if (whole && errno == 0 && n >= 2 && n <= 10000) {
    setting.limit = static_cast<size_t>(n);
    return setting;
  }
  setting.limit = 2;
  if (whole && errno == 0 && n < 2) {
    setting.refusal = std::string(kCallThreadsVariable) + " is " + value +
                      ", but a process needs at least 2 threads for the calls of other processes (a call that "
                      "waits for a callback into its own process holds one while the callback needs another): "
                      "set it from 2 to 10000, or unset it for 128";
  } else {
    setting.refusal = std::string(kCallThreadsVariable) + " is " + value +
                      ", which is no whole number of threads from 2 to 10000: set it from 2 to 10000, or unset "
                      "it for 128";
  }
  return setting;
}

}  // namespace rpc

std::string CallThreadsRefusal() { return rpc::CallThreads().refusal; }

namespace rpc {

void PostToPool(std::function<void()> task) {
  Pool& p = ThePool();
  std::lock_guard lock(p.mutex);
  p.tasks.push_back(std::move(task));
  if (p.waiting < p.tasks.size() && p.threads < MaxPoolThreads()) {
    try {
      std::thread(PoolThread).detach();
      ++p.waiting;
      ++p.threads;
      return;
    } catch (const std::system_error&) {
      // No thread to be had now: the task waits for a running one.
    }
  }
  p.cv.notify_one();
}

void PostToApartment(std::function<void()> task) { Enqueue(std::move(task), std::nullopt); }

}  // namespace rpc
}  // namespace com
