// unprivileged: runs a program without the power to pass over the
// permissions of files (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so that a
// test that runs as root meets a file's mode as any other user does: a
// file of mode 000 cannot be opened, a folder of mode 555 takes no new file.
//
//   unprivileged <program> [<argument>...]   runs the program so (execv)
//   unprivileged --check <file>              exit 0 when a program run so
//                                            cannot open the file (EACCES)
//
// The two capabilities leave the bounding set, which every program started
// from here on inherits; a process that is not root has neither, and runs
// as it is. Test support: built for the tests, never installed.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: unprivileged <program> [<argument>...] | --check <file>\n", stderr);
    return 2;
  }
  // Refused (EPERM) to a process that cannot change its bounding set: one
  // that is not root has nothing to drop.
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
  if (std::strcmp(argv[1], "--check") == 0) {
    if (argc != 3) return 2;
    // The bounding set limits the next program only: the check runs as one.
    execl(argv[0], argv[0], "--open", argv[2], static_cast<char*>(nullptr));
    return 127;
  }
  if (std::strcmp(argv[1], "--open") == 0) {
    if (argc != 3) return 2;
    const int fd = ::open(argv[2], O_RDONLY | O_NONBLOCK);
    return fd < 0 && errno == EACCES ? 0 : 1;
  }
  ::execv(argv[1], argv + 1);
  std::fprintf(stderr, "unprivileged: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
