// A test program in miniature for ProcessTree_test: tied like every test
// program that starts processes, it starts a shell that leaves a process of
// its own, one it abandons (its parent ends at once) and then becomes a long
// sleep itself; it writes their pids to <folder>/pids and waits to be
// killed, or with "exit" ends at once.
//
//   process_tree_probe <folder> wait|exit
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "testsupport/ProcessTree.h"

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string folder = argv[1];
  const std::string script =
      "sleep 600 & echo $! > '" + folder + "/pids.part'; "
      "(sleep 600 & echo $! >> '" + folder + "/pids.part'); "
      "echo $$ >> '" + folder + "/pids.part'; "
      "mv '" + folder + "/pids.part' '" + folder + "/pids'; "
      "exec sleep 600";
  const char* args[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t shell = 0;
  if (::posix_spawn(&shell, "/bin/sh", nullptr, nullptr, const_cast<char**>(args), environ) != 0) return 3;
  // Ready once the shell has written every pid.
  while (::access((folder + "/pids").c_str(), F_OK) != 0) {
    if (::waitpid(shell, nullptr, WNOHANG) != 0) return 4;
    ::usleep(10 * 1000);
  }
  if (std::string(argv[2]) == "exit") return 0;
  for (;;) ::pause();
}
