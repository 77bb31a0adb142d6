// The processes a test program starts end with it: killed with SIGKILL (as
// CTest's time-out does) or ending by itself, a program leaves no process
// behind, not even one whose parent had abandoned it before.
#include "testsupport/ProcessTree.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/TempDir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Whether pid is gone: no such process, or one that has ended and waits
// only to be reaped.
bool Gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || (paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

std::vector<pid_t> ReadPids(const std::string& file) {
  std::ifstream in(file);
  std::vector<pid_t> pids;
  for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

TEST(ProcessTree, TheProcessesOfAProgramEndWithItHoweverItEnds) {
  EXPECT_TRUE(testsupport::kProcessTreeTied);
  for (const char* how : {"wait", "exit"}) {
    SCOPED_TRACE(how);
    testsupport::TempDir dir("process-tree");
    const std::string folder = dir.Path().string();
    const char* args[] = {PROCESS_TREE_PROBE, folder.c_str(), how, nullptr};
    pid_t probe = 0;
    ASSERT_EQ(::posix_spawn(&probe, PROCESS_TREE_PROBE, nullptr, nullptr, const_cast<char**>(args), environ), 0);
    std::vector<pid_t> started;
    const Clock::time_point start = Clock::now();
    while (started.size() < 3 && Clock::now() - start < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      started = ReadPids(dir.File("pids"));
    }
    if (std::string(how) == "wait") ::kill(probe, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(probe, &status, 0), probe);
    ASSERT_EQ(started.size(), 3u) << "the probe's shell did not say what it started";

    std::vector<pid_t> left = started;
    const Clock::time_point killed = Clock::now();
    while (!left.empty() && Clock::now() - killed < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::erase_if(left, Gone);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " of the probe's processes outlived it by 30 s";
    for (pid_t pid : left) ::kill(pid, SIGKILL);
  }
}

}  // namespace
