// zepcom-launch {clsid}: starts the local server of a class for a client on
// another host.  A remote shell runs it; its standard input and output are
// the client's channel.  It reads this host's registry, names the channel in
// the environment (ZEPCOM_CHANNEL=stdio) and starts the registered command
// with "-Embedding", never through a shell.
//
// It waits for the server and ends as the server did, so that the remote
// shell (ssh passes its command's exit code on) tells the client how its
// server ended: with the server's exit code, or, for a server that a signal
// killed, with 128 + the signal's number and a line on standard error that
// says so (ssh itself gives 255 for a remote command killed by a signal,
// which cannot be told from a lost connection).
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comrt/guid.h"
#include "comrt/localserver.h"

extern char** environ;

int main(int argc, char** argv) {
  GUID clsid;
  if (argc != 2 || !com::GuidFromString(argv[1], &clsid)) {
    std::fprintf(stderr, "usage: zepcom-launch {clsid} (started by a remote client's shell)\n");
    return 2;
  }
  std::vector<std::string> args;
  if (!com::LocalServerCommand(clsid, &args) || args.empty()) {
    std::fprintf(stderr, "zepcom-launch: the class %s has no LocalServer32 command in this host's registry\n",
                 argv[1]);
    return 1;
  }
  if (::setenv(com::kChannelVariable, "stdio", 1) != 0) return 1;
  std::vector<char*> av;
  for (std::string& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  pid_t server = 0;
  const int rc = ::posix_spawn(&server, av[0], nullptr, nullptr, av.data(), environ);
  if (rc != 0) {
    std::fprintf(stderr, "zepcom-launch: cannot start %s: %s\n", av[0], std::strerror(rc));
    return 1;
  }
  // The channel is the server's alone: it ends when the server lets it go
  // or ends, whatever this process still does.
  const int none = ::open("/dev/null", O_RDWR);
  if (none >= 0) {
    ::dup2(none, 0);
    ::dup2(none, 1);
    if (none > 1) ::close(none);
  }
  int status = 0;
  while (::waitpid(server, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "zepcom-launch: the server of %s (%s, process %ld) was killed by signal %d\n", argv[1], av[0],
                 static_cast<long>(server), WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
