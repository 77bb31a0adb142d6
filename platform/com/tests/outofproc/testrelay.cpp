// A remote shell's stand-in that spoils the channel: run as
// <relay> -- <host> zepcom-launch {clsid}, it starts $COMTEST_LAUNCH {clsid}
// and relays the frames both ways, but the first reply of the server whose
// body is longer than 1000 bytes is dropped (COMTEST_RELAY=drop), gets
// another call id (damage-id) or a length that announces a megabyte it
// never sends (damage-length); or the first call of the client whose body
// is longer than 1000 bytes reaches the server twice (duplicate-call).
// With COMTEST_RELAY_ERRORS naming a file, the server's standard error is
// appended to it; with COMTEST_RELAY_PID naming one, the relay writes its
// process id there.  Ends when either side closes, as ssh does: with the
// exit code of the program it started, or 255 when a signal killed it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace {

bool ReadFull(int fd, char* p, size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteFull(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[1], "--") != 0) return 9;
  const char* launch = std::getenv("COMTEST_LAUNCH");
  const char* modeText = std::getenv("COMTEST_RELAY");
  if (!launch) return 9;
  const std::string mode = modeText ? modeText : "";
  if (const char* pidFile = std::getenv("COMTEST_RELAY_PID")) {
    const std::string pid = std::to_string(::getpid());
    const int fd = ::open(pidFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || !WriteFull(fd, pid.data(), pid.size())) return 6;
    ::close(fd);
  }
  ::signal(SIGPIPE, SIG_IGN);
  int toChild[2], fromChild[2];
  if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return 8;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawn_file_actions_addclose(&actions, toChild[1]);
  posix_spawn_file_actions_addclose(&actions, fromChild[0]);
  if (const char* errors = std::getenv("COMTEST_RELAY_ERRORS"))
    posix_spawn_file_actions_addopen(&actions, 2, errors, O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::string program = launch, clsid = argv[4];
  char* args[] = {program.data(), clsid.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, launch, &actions, nullptr, args, environ) != 0) return 7;
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);

  // Client to server: frame by frame.
  std::thread([out = toChild[1], duplicate = mode == "duplicate-call"] {
    bool replayed = false;
    for (;;) {
      unsigned char head[4];
      if (!ReadFull(0, reinterpret_cast<char*>(head), 4)) break;
      const uint32_t size = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
      std::string frame(reinterpret_cast<const char*>(head), 4);
      frame.resize(4 + size);
      if (!ReadFull(0, frame.data() + 4, size)) break;
      if (!WriteFull(out, frame.data(), frame.size())) break;
      if (duplicate && !replayed && size > 1000 && frame[4] == 1) {
        replayed = true;
        if (!WriteFull(out, frame.data(), frame.size())) break;
      }
    }
    ::close(out);
  }).detach();

  // Server to client: frame by frame.
  bool spoiled = false;
  for (;;) {
    unsigned char head[4];
    if (!ReadFull(fromChild[0], reinterpret_cast<char*>(head), 4)) break;
    const uint32_t size = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
    std::string body(size, '\0');
    if (!ReadFull(fromChild[0], body.data(), size)) break;
    if (!spoiled && size > 1000 && body[0] == 2) {
      spoiled = true;
      if (mode == "drop") continue;
      if (mode == "damage-id") body[1] = static_cast<char>(body[1] ^ 0x55);
      if (mode == "damage-length") {
        const unsigned char big[4] = {0, 0, 0x10, 0};  // a megabyte
        WriteFull(1, reinterpret_cast<const char*>(big), 4);
        WriteFull(1, body.data(), 16);
        continue;
      }
    }
    if (!WriteFull(1, reinterpret_cast<const char*>(head), 4) || !WriteFull(1, body.data(), body.size())) break;
  }
  ::close(fromChild[0]);
  ::close(1);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}
