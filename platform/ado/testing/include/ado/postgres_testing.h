// ado/postgres_testing.h: a PostgreSQL server of the tests' own, reached through psqlODBC.
//
// The first call of PostgresServer::Get makes a new cluster (initdb) in a temporary folder and
// starts its server there, listening on a socket in that folder only (no TCP port), so that
// tests of several programs run side by side and no server of the machine is touched.  initdb
// refuses to run as root: a root test process runs the cluster as the user "nobody".  The
// server goes when the program ends: at exit it is shut down and the folder removed; should the
// program die first, the server gets SIGQUIT (an immediate shutdown) as its parent goes.
//
// Where no server can be started (the Debian packages postgresql and odbc-postgresql missing,
// no user to run it as, initdb failing), Available() is false and Reason() says why, for
// GTEST_SKIP.
//
//   auto& pg = ado::testing::PostgresServer::Get();
//   if (!pg.Available()) GTEST_SKIP() << pg.Reason();
//   const std::string db = pg.NewDatabase();
//   pg.Execute(db, {"CREATE TABLE t (d date)"});
//   connection->Open("Provider=MSDAORA; Data Source=odbc:" + pg.ConnectionString(db));
//
// Header only: nothing of it is in the library.  Start-up waits on the server's answer (polled,
// with a generous deadline), never on a fixed time.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ado/ado.h"
#include "ado/odbc_testing.h"
#include "testsupport/TempDir.h"

namespace ado::testing {

class PostgresServer {
 public:
  // The server of this process, started on first use.
  static PostgresServer& Get() {
    static PostgresServer server;
    return server;
  }

  bool Available() const { return reason_.empty(); }
  // Why there is no server; empty when there is one.
  const std::string& Reason() const { return reason_; }

  // A new empty database of the server; its name.
  std::string NewDatabase() {
    const std::string name = "zeptest" + std::to_string(++databases_);
    Execute("postgres", {"CREATE DATABASE " + name});
    return name;
  }

  // The ODBC connection string of prmDatabase through psqlODBC's Unicode driver, with
  // prmOptions (such as "Protocol=7.4-1") after it; put "odbc:" in front for a target.
  std::string ConnectionString(const std::string& prmDatabase, const std::string& prmOptions = {}) const {
    std::string cs = "DRIVER=" + driver_ + ";Servername=" + dir_->Path().string() + ";Port=" + kPort +
                     ";Database=" + prmDatabase + ";UID=" + kUser;
    if (!prmOptions.empty()) cs += ";" + prmOptions;
    return cs;
  }

  // Runs each statement on prmDatabase, each committed by itself.
  void Execute(const std::string& prmDatabase, const std::vector<std::string>& prmSql) const {
    ConnectionPtr c;
    CreateConnection(&c);
    c->Open("Provider=MSDAORA; Data Source=odbc:" + ConnectionString(prmDatabase));
    for (const std::string& sql : prmSql) c->Execute(sql);
  }

  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

 private:
  static constexpr const char* kUser = "zep";
  static constexpr const char* kPort = "5432";  // names the socket file in the folder only

  PostgresServer() {
    // unixODBC reads its configuration at its first use in the process: the
    // tests' own (OdbcEnvironment) is in place before this server's first
    // connection, so that a test of the registered SQLite driver that runs
    // after it still finds the driver.
    OdbcEnvironment::Get();
    const std::string bin = FindServerBinaries();
    driver_ = FindPsqlOdbcDriver();
    if (bin.empty()) {
      reason_ = "no PostgreSQL server under /usr/lib/postgresql (Debian package postgresql): run scripts/setup.sh";
      return;
    }
    if (driver_.empty()) {
      reason_ = "no psqlODBC driver psqlodbcw.so (Debian package odbc-postgresql): run scripts/setup.sh";
      return;
    }
    if (geteuid() == 0) {
      const struct passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr) {
        reason_ = "initdb refuses to run as root and there is no user \"nobody\" to run PostgreSQL as";
        return;
      }
      uid_ = nobody->pw_uid;
      gid_ = nobody->pw_gid;
    }
    try {
      dir_ = std::make_unique<testsupport::TempDir>("zep-postgres");
    } catch (const std::exception& e) {
      reason_ = e.what();
      return;
    }
    const std::string data = dir_->File("data");
    std::filesystem::create_directory(data);
    if (uid_ != static_cast<uid_t>(-1) &&
        (chown(dir_->Path().c_str(), uid_, gid_) != 0 || chown(data.c_str(), uid_, gid_) != 0)) {
      reason_ = "cannot give the cluster's folder to the user \"nobody\"";
      return;
    }
    chmod(data.c_str(), 0700);
    const std::string log = dir_->File("server.log");

    const int init = Spawn({bin + "/initdb", "-D", data, "-U", kUser, "-A", "trust", "-E", "UTF8", "--no-locale",
                            "--no-sync"},
                           dir_->File("initdb.log"), false);
    if (init < 0 || Wait(init, std::chrono::seconds(180)) != 0) {
      reason_ = "initdb failed: " + Tail(dir_->File("initdb.log"));
      return;
    }
    server_ = Spawn({bin + "/postgres", "-D", data, "-k", dir_->Path().string(), "-p", kPort, "-c",
                     "listen_addresses=", "-c", "shared_buffers=16MB", "-c", "max_connections=40", "-F"},
                    log, true);
    if (server_ < 0) {
      reason_ = "the PostgreSQL server cannot be started";
      return;
    }
    // Ready when it answers; a server that ended meanwhile says why in its log.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      const int ready = Spawn({bin + "/pg_isready", "-q", "-h", dir_->Path().string(), "-p", kPort, "-U", kUser},
                              "/dev/null", false);
      if (ready >= 0 && Wait(ready, std::chrono::seconds(60)) == 0) break;
      int status = 0;
      if (waitpid(server_, &status, WNOHANG) == server_) {
        server_ = -1;
        reason_ = "the PostgreSQL server ended at its start: " + Tail(log);
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        reason_ = "the PostgreSQL server did not answer within 120 s: " + Tail(log);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  ~PostgresServer() {
    if (server_ > 0) {
      kill(server_, SIGQUIT);  // immediate shutdown: the server takes its backends with it
      if (Wait(server_, std::chrono::seconds(60)) == -2) {
        kill(server_, SIGKILL);
        waitpid(server_, nullptr, 0);
      }
    }
  }

  // The folder of the newest installed server version's programs; empty when none.
  static std::string FindServerBinaries() {
    namespace fs = std::filesystem;
    std::error_code ec;
    int best = -1;
    std::string found;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
      const std::string version = entry.path().filename().string();
      if (version.empty() || version.find_first_not_of("0123456789") != std::string::npos) continue;
      if (!fs::exists(entry.path() / "bin" / "initdb") || !fs::exists(entry.path() / "bin" / "postgres")) continue;
      if (std::stoi(version) > best) {
        best = std::stoi(version);
        found = (entry.path() / "bin").string();
      }
    }
    return found;
  }

  static std::string FindPsqlOdbcDriver() {
    for (const char* known : {"/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so", "/usr/lib/aarch64-linux-gnu/odbc/psqlodbcw.so",
                              "/usr/lib/odbc/psqlodbcw.so", "/usr/lib64/psqlodbcw.so", "/usr/local/lib/psqlodbcw.so"})
      if (std::filesystem::exists(known)) return known;
    return {};
  }

  // Starts prmArgs[0] with its output in prmOutput, as the cluster's user; with
  // prmDieWithUs it gets SIGQUIT when this process goes. The child's pid, or -1.
  int Spawn(const std::vector<std::string>& prmArgs, const std::string& prmOutput, bool prmDieWithUs) const {
    std::vector<char*> argv;
    for (const std::string& a : prmArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int out = open(prmOutput.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) return -1;
    if (uid_ != static_cast<uid_t>(-1) && prmOutput != "/dev/null" && fchown(out, uid_, gid_) != 0) {
      close(out);
      return -1;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      // Only system calls from here to exec: the test process may have threads.
      const int in = open("/dev/null", O_RDONLY);
      if (in >= 0) dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      syscall(SYS_close_range, 3u, ~0u, 0u);
      if (uid_ != static_cast<uid_t>(-1) && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0))
        _exit(126);
      if (chdir(dir_->Path().c_str()) != 0) _exit(126);
      // After the change of user, which clears it.
      if (prmDieWithUs && (prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || getppid() != parent)) _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out);
    return pid;
  }

  // The exit code of prmPid once it ends (-1 when it did not exit normally); -2 when it is
  // still running at the deadline, after which it is killed.
  static int Wait(int prmPid, std::chrono::seconds prmLimit) {
    const auto deadline = std::chrono::steady_clock::now() + prmLimit;
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(prmPid, &status, WNOHANG);
      if (done == prmPid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (done < 0) return -1;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(prmPid, SIGKILL);
        waitpid(prmPid, nullptr, 0);
        return -2;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The end of a log file, for a reason.
  static std::string Tail(const std::string& prmFile) {
    std::ifstream in(prmFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 600) text = "..." + text.substr(text.size() - 600);
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  }

  std::unique_ptr<testsupport::TempDir> dir_;
  std::string driver_;
  std::string reason_;
  uid_t uid_ = static_cast<uid_t>(-1);
  gid_t gid_ = static_cast<gid_t>(-1);
  int server_ = -1;
  int databases_ = 0;
};

}  // namespace ado::testing
