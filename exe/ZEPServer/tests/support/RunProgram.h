// RunProgram: runs one of the server's programs for a process test, with standard
// input empty, its output and errors in files, and ZEPREGISTRY naming the test's own
// registry file; to its end (RunProgram), or started now and waited for later
// (StartProgram, WaitProgram), killed when it outlives its time limit. ProcessIdsWith lists, and ProcessesWith counts, the
// live processes of one test by an entry of their environment; Occurrences counts a text in an
// output. Every program started here, and whatever it starts, ends with the test program
// (testsupport/ProcessTree.h).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ProcessTree.h"

extern char** environ;

namespace servertest {

struct Outcome {
  int exitCode = -1;  // 128 + the signal when the program was killed; -1 when it never ran
  std::string out;
  std::string err;
  bool timedOut = false;  // killed at its time limit: it hung or was far too slow
};

// Long enough for a loaded machine and the sanitizers; short enough that a
// program that hangs is named by its test before CTest's own time-out.
constexpr std::chrono::seconds kProgramTimeLimit{180};

inline std::string ReadFile(const std::filesystem::path& prmPath) {
  std::ifstream in(prmPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The variables by which the system's programs, plug-ins and the simulated ERP are set up:
// names, and prefixes ending in '_'. A caller's shell may hold them (the README's demo
// folder exports three); a test's program must see only what the test sets.
inline constexpr const char* kSystemVariables[] = {
    "ZEPREGISTRY", "ERPSIM_CONFIG", "ZEPVRXS",      "ZEPPASSWORD",     "ZEPSCRIPTS",
    "ZEPCONSOLE",  "ZEPTRACEDIR",   "ZEPMONITORING", "ZEPMONITORINGPATH", "ZEPSERVER_TEST_SHOW_START",
    "ZEPSERVER_TEST_HOLD", "MVUSEREXITNOUI", "ZEPCOM_"};

inline bool IsSystemVariable(const std::string& prmName) {
  for (const char* name : kSystemVariables) {
    const std::string variable = name;
    if (variable.back() == '_' ? prmName.rfind(variable, 0) == 0 : prmName == variable) return true;
  }
  return false;
}

// The environment of a test's program: prmInherited ("NAME=value" entries, null-ended) without
// the system's variables, with ZEPREGISTRY naming prmRegistryFile, and with prmEnv's entries,
// which replace any entry of the same name. Without the first step a setting of the caller's
// shell would win over the test's (the first of two entries is the one getenv finds), and a
// test could run against, and write into, the caller's own registry or ERP. TZ passes as it
// is: a program reads times in the zone its test reads them in.
inline std::vector<std::string> ChildEnvironment(char* const* prmInherited, const std::string& prmRegistryFile,
                                                 const std::vector<std::string>& prmEnv) {
  std::vector<std::string> added{"ZEPREGISTRY=" + prmRegistryFile};
  added.insert(added.end(), prmEnv.begin(), prmEnv.end());
  const auto nameOf = [](const std::string& prmEntry) { return prmEntry.substr(0, prmEntry.find('=')); };
  std::vector<std::string> env;
  for (char* const* e = prmInherited; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = nameOf(entry);
    if (IsSystemVariable(name)) continue;
    bool replaced = false;
    for (const std::string& a : added) replaced = replaced || nameOf(a) == name;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

// Where a program's standard input comes from and where its standard output goes: by
// default nothing to read and prmFolder/out.txt; a terminal (a pseudo-terminal's name) for
// a test of what the program does at one.
struct StandardStreams {
  std::string input = "/dev/null";
  std::string output;  // empty: prmFolder/out.txt
};

// prmArgs[0] is the program's path; its environment is ChildEnvironment's: this process's
// without the system's variables, with prmEnv's "NAME=value" entries. The program's output
// goes to prmFolder/out.txt and err.txt (standard input and output as prmStreams says).
// With prmOwnGroup it leads a process group of its own, as a shell runs a command at a
// terminal (kill(-pid, SIGINT) is then Ctrl-C there), with SIGINT and SIGTERM at their
// default actions. Answers the started process's id, or 0 when it could not be started.
inline pid_t StartProgram(const std::vector<std::string>& prmArgs, const std::string& prmRegistryFile,
                          const std::filesystem::path& prmFolder, const std::vector<std::string>& prmEnv = {},
                          bool prmOwnGroup = false, const StandardStreams& prmStreams = {}) {
  std::vector<std::string> env = ChildEnvironment(environ, prmRegistryFile, prmEnv);
  std::vector<char*> argv, envp;
  std::vector<std::string> args = prmArgs;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::filesystem::path outFile =
      prmStreams.output.empty() ? prmFolder / "out.txt" : std::filesystem::path(prmStreams.output);
  const std::filesystem::path errFile = prmFolder / "err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, prmStreams.input.c_str(), O_RDONLY | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (prmOwnGroup) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : 0;
}

// Waits for a program of StartProgram to end and reads what it wrote; a
// program still running after prmLimit is killed (SIGKILL) and reaped, and
// its outcome says so.
inline Outcome WaitProgram(pid_t prmPid, const std::filesystem::path& prmFolder,
                           std::chrono::milliseconds prmLimit = kProgramTimeLimit) {
  Outcome outcome;
  if (prmPid <= 0) return outcome;
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + prmLimit;
  pid_t done = 0;
  while ((done = ::waitpid(prmPid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    ::kill(prmPid, SIGKILL);
    ::waitpid(prmPid, &status, 0);
    outcome.timedOut = true;
  }
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = ReadFile(prmFolder / "out.txt");
  outcome.err = ReadFile(prmFolder / "err.txt");
  if (outcome.timedOut) {
    outcome.err += "\n[killed: still running after " + std::to_string(prmLimit.count()) + " ms]\n";
  }
  return outcome;
}

inline Outcome RunProgram(const std::vector<std::string>& prmArgs, const std::string& prmRegistryFile,
                          const std::filesystem::path& prmFolder, const std::vector<std::string>& prmEnv = {}) {
  return WaitProgram(StartProgram(prmArgs, prmRegistryFile, prmFolder, prmEnv), prmFolder);
}

// The live processes (zombies left out) whose environment holds the entry
// prmVariable ("NAME=value"): the servers started for one test's registry file.
inline std::vector<pid_t> ProcessIdsWith(const std::string& prmVariable) {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::filesystem::path folder = std::filesystem::path("/proc") / entry->d_name;
    const std::string env = ReadFile(folder / "environ");
    const std::string stat = ReadFile(folder / "stat");
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
    std::size_t start = 0;
    while (start < env.size()) {
      const std::size_t end = env.find('\0', start);
      if (env.compare(start, (end == std::string::npos ? env.size() : end) - start, prmVariable) == 0) {
        pids.push_back(pid);
        break;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  ::closedir(proc);
  return pids;
}

inline int ProcessesWith(const std::string& prmVariable) { return static_cast<int>(ProcessIdsWith(prmVariable).size()); }

// The parent of a live process, from /proc; 0 when it cannot be read.
inline pid_t ParentOf(pid_t prmPid) {
  const std::string stat = ReadFile(std::filesystem::path("/proc") / std::to_string(prmPid) / "stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return 0;
  return static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
}

// The first live child of prmParent whose environment holds prmVariable (a
// server zepclient started, a console run's slave); 0 when it has none.
inline pid_t ChildWith(pid_t prmParent, const std::string& prmVariable) {
  for (const pid_t pid : ProcessIdsWith(prmVariable))
    if (ParentOf(pid) == prmParent) return pid;
  return 0;
}

// How often prmPart occurs in prmText (occurrences that do not overlap).
inline int Occurrences(const std::string& prmText, const std::string& prmPart) {
  int count = 0;
  if (prmPart.empty()) return 0;
  for (std::size_t at = prmText.find(prmPart); at != std::string::npos; at = prmText.find(prmPart, at + prmPart.size())) {
    ++count;
  }
  return count;
}

}  // namespace servertest
