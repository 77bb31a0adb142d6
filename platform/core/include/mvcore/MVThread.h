// MVThread: runs one MVFunction on a thread of its own.
#ifndef MVCORE_MVTHREAD_H
#define MVCORE_MVTHREAD_H

#include <memory>

#include "mvcore/MVFunction.h"
#include "mvcore/MVReferenceCount.h"

class MVThread {
 public:
  // The thread shares prmFunctionRC and calls its Run() once after Start().
  explicit MVThread(const MVReferenceCount<MVFunction>& prmFunctionRC);
  // Waits for the thread when it was started and not yet joined.
  virtual ~MVThread();
  MVThread(const MVThread&) = delete;
  MVThread& operator=(const MVThread&) = delete;

  // Starts the thread; a second Start does nothing. An exception escaping
  // Run() is written to standard error instead of ending the process.
  void Start();
  // Returns when the thread has ended; at once when it never started or
  // was joined before.
  void Join();
  bool IsStarted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Starts any number of threads together; its destruction waits for them all.
class MVThreadServer {
 public:
  explicit MVThreadServer(unsigned int prmCount = 0);
  ~MVThreadServer();
  MVThreadServer(const MVThreadServer&) = delete;
  MVThreadServer& operator=(const MVThreadServer&) = delete;

  void AddThread(const MVReferenceCount<MVFunction>& prmFunctionRC);
  void Start();
  void Join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace os_this_thread {
// Returns when prmThread has ended.
void wait_for_thread(MVThread& prmThread);
// Gives the calling thread the lowest priority of its process: two steps
// below the process's own (the nice value of its first thread plus 2, at
// most 19; the thread alone, never a real-time policy). Relative to the
// process, so that a thread others wait for is never starved by the rest of
// a busy machine. False, with errno set, when the system refuses.
bool set_lowest_priority();
}  // namespace os_this_thread

#endif  // MVCORE_MVTHREAD_H
