// SqliteLockHolder: another writer that holds a SQLite database's write
// lock, for the process tests of a locked configuration database: the
// sqlite3 shell inside a transaction begun IMMEDIATE, so that no other
// connection can write the file until the shell lets go (reading goes on:
// a connection that holds a read open meanwhile does not keep the lock
// from being taken). Exclusive: in exclusive locking mode inside a
// transaction begun EXCLUSIVE, so that no other connection can even read
// it (taken only while no other connection has it open). Read: inside a
// transaction that has read, so that no other connection can commit a
// write (its commit waits for the read to end) until the shell lets go.
//
//   servertest::SqliteLockHolder lock(config);
//   ASSERT_TRUE(lock.Held());   // every other writer waits, then fails
//   ...
//   lock.Release();             // the shell ends; the destructor does it too
//
// Header only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace servertest {

class SqliteLockHolder {
 public:
  enum Kind { Immediate, Exclusive, Read };
  // Starts the shell and waits (at most 60 s) until it holds the lock.
  explicit SqliteLockHolder(const std::string& prmFile, Kind prmKind = Immediate) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {"sqlite3", prmFile};
    std::vector<char*> argv = {args[0].data(), args[1].data(), nullptr};
    const int spawned = ::posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toShell = in[1];
    fromShell = out[0];
    if (spawned != 0) {
      pid = 0;
      return;
    }
    // The shell waits for the lock as long as another writer holds it, then
    // keeps it until its input ends.
    const std::string lock =
        prmKind == Immediate ? ".timeout 60000\nBEGIN IMMEDIATE;\nSELECT 'held';\n"
        : prmKind == Read    ? ".timeout 60000\nBEGIN;\nSELECT COUNT(*) FROM sqlite_master;\nSELECT 'held';\n"
                             : ".timeout 60000\nPRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\nSELECT 'held';\n";
    if (::write(toShell, lock.data(), lock.size()) != static_cast<ssize_t>(lock.size())) return;
    std::string said;
    while (said.find("held") == std::string::npos) {
      pollfd p{fromShell, POLLIN, 0};
      if (::poll(&p, 1, 60000) != 1) return;
      char buffer[256];
      const ssize_t n = ::read(fromShell, buffer, sizeof buffer);
      if (n <= 0) return;
      said.append(buffer, static_cast<size_t>(n));
    }
    held = true;
  }
  ~SqliteLockHolder() { Release(); }
  SqliteLockHolder(const SqliteLockHolder&) = delete;
  SqliteLockHolder& operator=(const SqliteLockHolder&) = delete;

  bool Held() const { return held; }

  // Ends the shell, which lets the database go, and waits for it.
  void Release() {
    if (toShell >= 0) ::close(toShell);
    if (fromShell >= 0) ::close(fromShell);
    toShell = fromShell = -1;
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    pid = 0;
    held = false;
  }

 private:
  pid_t pid = 0;
  int toShell = -1;
  int fromShell = -1;
  bool held = false;
};

}  // namespace servertest
