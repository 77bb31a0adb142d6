// RunInChild: runs a piece of a test in a child process (fork) and answers
// what it wrote, or nothing when the child had not ended within a bound (it
// is then killed and reaped): a read that never ends, or an open() that
// waits for ever, fails its test instead of hanging it or eating the
// machine's memory.
//
//   std::optional<std::string> said = testsupport::RunInChild([] { return Load("/dev/zero"); }, 5);
//   if (!said) ADD_FAILURE() << "still reading /dev/zero after 5 s";
//
// The child runs only the body and ends with _exit: no destructor and no
// exit handler of the test program runs in it.
#ifndef TESTSUPPORT_RUNINCHILD_H
#define TESTSUPPORT_RUNINCHILD_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

inline std::optional<std::string> RunInChild(const std::function<std::string()>& prmBody, int prmSeconds) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::string("pipe failed");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    const std::string said = prmBody();
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string said;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(prmSeconds);
  bool ended = false;
  while (child > 0 && std::chrono::steady_clock::now() < until) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
      if (n <= 0) {
        ended = true;
        break;
      }
      said.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(pipeFds[0]);
  if (child > 0 && !ended) ::kill(child, SIGKILL);
  if (child > 0) ::waitpid(child, nullptr, 0);
  if (!ended) return std::nullopt;
  return said;
}

}  // namespace testsupport

#endif  // TESTSUPPORT_RUNINCHILD_H
