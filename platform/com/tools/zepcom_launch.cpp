// zepcom-launch {clsid}: starts the local server of a class for a client on
// another host.  A remote shell runs it; its standard input and output are
// the client's channel.  It reads this host's registry, names the channel in
// the environment (ZEPCOM_CHANNEL=stdio) and executes the registered command
// with "-Embedding", never through a shell.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comrt/guid.h"
#include "comrt/localserver.h"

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
  ::execv(av[0], av.data());
  std::fprintf(stderr, "zepcom-launch: cannot start %s: %s\n", av[0], std::strerror(errno));
  return 1;
}
