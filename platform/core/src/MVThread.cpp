// MVThread and MVThreadServer over std::thread.
#include "mvcore/MVThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

struct MVThread::Impl {
  explicit Impl(const MVReferenceCount<MVFunction>& prmFunctionRC) : functionRC(prmFunctionRC) {}

  MVReferenceCount<MVFunction> functionRC;
  std::thread thread;
  std::mutex mutex;  // guards starting and joining
  bool started = false;
};

namespace {

// An exception leaving a thread would end the process; report it instead.
// The thread gets a plain pointer: the handle's count is not atomic, and the
// MVThread keeps its own handle until the thread has been joined.
void RunGuarded(MVFunction* prmFunctionP) {
  try {
    if (prmFunctionP != nullptr) prmFunctionP->Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "MVThread: the thread's function ended with an exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "MVThread: the thread's function ended with an unknown exception\n");
  }
}

}  // namespace

MVThread::MVThread(const MVReferenceCount<MVFunction>& prmFunctionRC)
    : impl_(std::make_unique<Impl>(prmFunctionRC)) {}

MVThread::~MVThread() { Join(); }

void MVThread::Start() {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  if (impl_->started) return;
  impl_->thread = std::thread(RunGuarded, impl_->functionRC.Pointer());
  impl_->started = true;
}

void MVThread::Join() {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  if (impl_->thread.joinable() && impl_->thread.get_id() != std::this_thread::get_id()) {
    impl_->thread.join();
  }
}

bool MVThread::IsStarted() const {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->started;
}

struct MVThreadServer::Impl {
  std::vector<std::unique_ptr<MVThread>> threads;
};

MVThreadServer::MVThreadServer(unsigned int prmCount) : impl_(std::make_unique<Impl>()) {
  impl_->threads.reserve(prmCount);
}

MVThreadServer::~MVThreadServer() { Join(); }

void MVThreadServer::AddThread(const MVReferenceCount<MVFunction>& prmFunctionRC) {
  impl_->threads.push_back(std::make_unique<MVThread>(prmFunctionRC));
}

void MVThreadServer::Start() {
  for (auto& t : impl_->threads) t->Start();
}

void MVThreadServer::Join() {
  for (auto& t : impl_->threads) t->Join();
}

void os_this_thread::wait_for_thread(MVThread& prmThread) { prmThread.Join(); }

// On Linux a nice value set for a thread id applies to that thread only.
// "Lowest" is the platform's lowest priority within the process: two steps
// below the process's own priority, not the bottom of the machine. Taken from
// the process's first thread, so that a thread started by a lowered thread,
// or a thread that asks twice, goes no further down.
bool os_this_thread::set_lowest_priority() {
  constexpr int kSteps = 2;
  constexpr int kBottom = 19;
  errno = 0;
  const int process = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  if (process == -1 && errno != 0) return false;
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  return ::setpriority(PRIO_PROCESS, tid, std::min(kBottom, process + kSteps)) == 0;
}
