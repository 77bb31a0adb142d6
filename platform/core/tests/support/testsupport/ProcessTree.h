// ProcessTree: every process a test program starts, and every process those
// start in turn, ends with the test program, however the program ends: at its
// normal end, on a failed assertion, or killed by a signal nobody can catch
// (CTest's time-out sends SIGKILL).
//
// Including this header is all it takes (the test support that starts
// processes includes it). Before main, the program
//   - puts an entry of its own into its environment, ZEP_TEST_TREE=<token>,
//     which every program started from it inherits, through comrt's
//     activation, a console run's slaves or a shell alike;
//   - starts a watcher: a process in a session of its own, no child of the
//     program (so that a signal to the program's group or a kill of its tree
//     does not reach it), which holds the read end of a pipe whose write end
//     only the program holds. When the program has ended, in whatever way,
//     the pipe reads its end: the watcher kills (SIGKILL) every process whose
//     environment holds the entry, until none is left, and ends.
// A process left running by its parent (a server whose client was killed, a
// slave whose main process was) is found the same way: by its environment,
// not by its place in the tree, which the kernel changes when a parent dies.
//
// Programs that replace the environment of what they start (rather than
// adding to it) cut the tie for that branch; nothing in this code base does.
#ifndef TESTSUPPORT_PROCESSTREE_H
#define TESTSUPPORT_PROCESSTREE_H

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

// The environment entry that marks the processes of one test program.
inline constexpr const char* kProcessTreeVariable = "ZEP_TEST_TREE";

namespace detail {

// Whether /proc/<prmPid>/environ holds the entry prmEntry ("NAME=value").
// Plain calls only: this runs in the watcher, forked from the program.
inline bool EnvironmentHolds(const char* prmPid, const char* prmEntry) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%s/environ", prmPid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const size_t entryLength = strlen(prmEntry);
  // The entries one after the other, each ended by a zero byte; an entry
  // split by the end of a read carries over to the next.
  char buffer[8192];
  size_t kept = 0;
  bool found = false;
  for (;;) {
    const ssize_t got = ::read(fd, buffer + kept, sizeof buffer - kept);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size_t filled = kept + static_cast<size_t>(got);
    size_t start = 0;
    for (size_t i = 0; i < filled; ++i) {
      if (buffer[i] != '\0') continue;
      if (i - start == entryLength && memcmp(buffer + start, prmEntry, entryLength) == 0) found = true;
      start = i + 1;
    }
    if (found) break;
    // What is left is the start of an entry; one longer than the buffer
    // is no entry of ours and is dropped.
    kept = filled - start;
    if (kept == sizeof buffer) kept = 0;
    memmove(buffer, buffer + start, kept);
  }
  ::close(fd);
  return found;
}

// Kills every process but this one whose environment holds prmEntry; answers
// how many it found.
inline int KillMarked(const char* prmEntry) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  const pid_t self = ::getpid();
  int found = 0;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    if (!EnvironmentHolds(entry->d_name, prmEntry)) continue;
    ++found;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  ::closedir(proc);
  return found;
}

// The watcher's life: waits for the program's end, then clears its processes.
[[noreturn]] inline void Watch(int prmEndFd, const char* prmEntry) {
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    // Nothing of the program's output: CTest reads it until every holder
    // has closed it.
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != prmEndFd) ::close(fd);
  }
  char byte;
  while (::read(prmEndFd, &byte, 1) != 0 && errno == EINTR) {
  }
  // Again until a round finds none: a process may start another while the
  // first ones are killed. A killed process no longer shows its environment
  // (a zombie has none), so a round that finds some was not in vain.
  for (int round = 0; round < 200 && KillMarked(prmEntry) > 0; ++round) {
    const timespec pause{0, 50 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  ::_exit(0);
}

// Marks the environment and starts the watcher; false when that failed (the
// program then runs as it would without: its processes are not tied).
inline bool TieProcessTree() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  static char entry[96];
  snprintf(entry, sizeof entry, "%s=%ld-%lld-%ld", kProcessTreeVariable, static_cast<long>(::getpid()),
           static_cast<long long>(now.tv_sec), static_cast<long>(now.tv_nsec));
  const char* value = strchr(entry, '=') + 1;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    perror("testsupport: the processes of this test are not tied to it (pipe)");
    return false;
  }
  const pid_t first = ::fork();
  if (first < 0) {
    perror("testsupport: the processes of this test are not tied to it (fork)");
    ::close(ends[0]);
    ::close(ends[1]);
    return false;
  }
  if (first == 0) {
    // The watcher is the child of a child that ends at once: no child of
    // the program, in a session of its own.
    ::setsid();
    ::close(ends[1]);
    const pid_t watcher = ::fork();
    if (watcher == 0) Watch(ends[0], entry);
    ::_exit(watcher > 0 ? 0 : 1);
  }
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fputs("testsupport: the processes of this test are not tied to it (no watcher)\n", stderr);
    ::close(ends[1]);
    return false;
  }
  // The write end stays open, unseen by the programs started (close-on-exec),
  // until this program ends. Set last, so that nothing is marked that no
  // watcher looks after.
  ::setenv(kProcessTreeVariable, value, 1);
  return true;
}

}  // namespace detail

// Whether this program's processes are tied to it (see above); made once,
// before main.
inline const bool kProcessTreeTied = detail::TieProcessTree();

}  // namespace testsupport

#endif  // TESTSUPPORT_PROCESSTREE_H
