// RunProgram: runs one of the server's programs to its end for a process test, with
// standard input empty, its output and errors in files, and ZEPREGISTRY naming the
// test's own registry file. StartProgram and WaitProgram do the same in two halves, for
// a test that acts on the program while it runs.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace servertest {

struct Outcome {
  int exitCode = -1;  // 128 + the signal when the program was killed; -1 when it never ran
  std::string out;
  std::string err;
};

inline std::string ReadFile(const std::filesystem::path& prmPath) {
  std::ifstream in(prmPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A program started by StartProgram; WaitProgram waits for its end.
struct Started {
  pid_t pid = -1;  // -1: it never ran
  std::filesystem::path outFile;
  std::filesystem::path errFile;
};

// prmArgs[0] is the program's path; prmEnv adds "NAME=value" entries to this process's
// environment. The program's output goes to prmFolder/out.txt and err.txt.
inline Started StartProgram(const std::vector<std::string>& prmArgs, const std::string& prmRegistryFile,
                            const std::filesystem::path& prmFolder, const std::vector<std::string>& prmEnv = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("ZEPREGISTRY=", 0) != 0) env.emplace_back(*e);
  }
  env.push_back("ZEPREGISTRY=" + prmRegistryFile);
  env.insert(env.end(), prmEnv.begin(), prmEnv.end());
  std::vector<char*> argv, envp;
  std::vector<std::string> args = prmArgs;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  Started started;
  started.outFile = prmFolder / "out.txt";
  started.errFile = prmFolder / "err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, started.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, started.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) started.pid = pid;
  return started;
}

inline Outcome WaitProgram(const Started& prmStarted) {
  Outcome outcome;
  if (prmStarted.pid == -1) return outcome;
  int status = 0;
  ::waitpid(prmStarted.pid, &status, 0);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = ReadFile(prmStarted.outFile);
  outcome.err = ReadFile(prmStarted.errFile);
  return outcome;
}

inline Outcome RunProgram(const std::vector<std::string>& prmArgs, const std::string& prmRegistryFile,
                          const std::filesystem::path& prmFolder, const std::vector<std::string>& prmEnv = {}) {
  return WaitProgram(StartProgram(prmArgs, prmRegistryFile, prmFolder, prmEnv));
}

}  // namespace servertest
