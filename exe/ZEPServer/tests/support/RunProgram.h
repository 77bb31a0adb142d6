// RunProgram: runs one of the server's programs to its end for a process test, with
// standard input empty, its output and errors in files, and ZEPREGISTRY naming the
// test's own registry file.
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

// prmArgs[0] is the program's path; prmEnv adds "NAME=value" entries to this process's
// environment. The program's output goes to prmFolder/out.txt and err.txt.
inline Outcome RunProgram(const std::vector<std::string>& prmArgs, const std::string& prmRegistryFile,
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
  const std::filesystem::path outFile = prmFolder / "out.txt";
  const std::filesystem::path errFile = prmFolder / "err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Outcome outcome;
  if (rc != 0) return outcome;
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = ReadFile(outFile);
  outcome.err = ReadFile(errFile);
  return outcome;
}

}  // namespace servertest
