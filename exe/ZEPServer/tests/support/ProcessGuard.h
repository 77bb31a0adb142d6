// ProcessGuard: what a process test needs to stop the processes it started,
// on every exit path, and to see that none outlives what it should.
//
// A test's processes are found by an entry of their environment
// (ProcessIdsWith of RunProgram.h): the programs a test starts carry its
// own ZEPREGISTRY, and so do the slaves those programs start.
//
//   servertest::ProcessTreeGuard guard(RegistryVariable());
//   const pid_t main = Start(args);
//   guard.Own(main);                       // reaped too
//   ASSERT_...;                            // an early return kills the lot
//   ::kill(main, SIGKILL);
//   const double gone = servertest::SecondsUntilNoneWith(RegistryVariable(), 30);  // -1: some are left
//
// Header only.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "RunProgram.h"

namespace servertest {

// SIGKILL to every live process whose environment holds prmVariable.
inline void KillAllWith(const std::string& prmVariable) {
  for (const pid_t pid : ProcessIdsWith(prmVariable)) ::kill(pid, SIGKILL);
}

// Waits until no live process holds prmVariable, at most prmLimit seconds;
// the seconds it took, or -1 when some are still there.
inline double SecondsUntilNoneWith(const std::string& prmVariable, double prmLimit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (;;) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (ProcessesWith(prmVariable) == 0) return seconds;
    if (seconds > prmLimit) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Kills, when it goes, every process of the test (the children it owns,
// which it also reaps, and every other process with the variable: slaves,
// whose parent is the runtime of their main process or nobody).
class ProcessTreeGuard {
 public:
  explicit ProcessTreeGuard(std::string prmVariable) : variable(std::move(prmVariable)) {}
  ~ProcessTreeGuard() {
    for (const pid_t pid : children) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    KillAllWith(variable);
  }
  ProcessTreeGuard(const ProcessTreeGuard&) = delete;
  ProcessTreeGuard& operator=(const ProcessTreeGuard&) = delete;

  // A child of this process that the test has not reaped yet.
  void Own(pid_t prmPid) {
    if (prmPid > 0) children.push_back(prmPid);
  }
  // The child was reaped (WaitProgram): it is no longer the guard's.
  void Reaped(pid_t prmPid) { std::erase(children, prmPid); }

 private:
  std::string variable;
  std::vector<pid_t> children;
};

}  // namespace servertest
