// ServerPidFiles: how the tests of calls between processes know that every
// local server they started has ended. A test server leaves a file named by
// its pid in the folder an environment variable names; the test reads those
// pids back and waits for each process to be gone.
//
//   server:  comrt_testing::LeavePidFile("COMTEST_PID_DIR");
//   test:    for (pid_t pid : comrt_testing::ServerPids(pidDir)) EXPECT_TRUE(comrt_testing::WaitGone(pid));
#pragma once

#include <errno.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace comrt_testing {

// Leaves <folder>/<pid> when the environment variable names a folder; nothing
// when it is unset.
inline void LeavePidFile(const char* variable) {
  const char* dir = std::getenv(variable);
  if (!dir) return;
  std::ofstream(std::string(dir) + "/" + std::to_string(::getpid())) << ::getpid() << "\n";
}

// The pids of the files servers left in dir.
inline std::vector<pid_t> ServerPids(const std::filesystem::path& dir) {
  std::vector<pid_t> pids;
  for (const auto& e : std::filesystem::directory_iterator(dir)) pids.push_back(std::stoi(e.path().filename().string()));
  return pids;
}

// True when the process has ended and was reaped.
inline bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Waits (at most a minute) until pid has ended and was reaped.
inline bool WaitGone(pid_t pid) {
  for (int i = 0; i < 6000 && !Gone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Gone(pid);
}

}  // namespace comrt_testing
