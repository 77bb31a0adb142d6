// A run stops when it is asked to, and nothing of it outlives its main
// process: SIGINT, SIGTERM and zepclient's Ctrl-C on real processes, with a
// user exit that never ends by itself, a signal before the first step and
// one after the job has closed. Each waits on a condition (a file the exit
// writes, a row of the job log), never for a fixed time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "DemoRunTest.h"

namespace {

using servertest::Outcome;

class InterruptProcess : public servertest::DemoRunTest {
 protected:
  // Rows enough that the transfer cannot end before a signal sent at its
  // start meets it (it ends after one batch of 100 at most).
  static constexpr int kShopRows = 30000;

  // The items couple only (the demo's second action needs the ERP), with a
  // script whose OnBeforeCopy writes the file "spinning" in the test's
  // folder and then runs prmBody (by default a loop that never ends).
  void UseEndlessExit(const std::string& prmBody = "  Do While True' || char(10) || '  Loop") {
    const std::string marker = (dir / "spinning").string();
    Execute(config, {"DELETE FROM ZEP_Script WHERE SCRIPTID = 101",
                     "INSERT INTO ZEP_Script VALUES (101, 0, 'Endless', 3, 0, "
                     "'Function OnBeforeCopy(src, tgt, isNew)' || char(10) || "
                     "'  Set f = CreateObject(\"Scripting.FileSystemObject\").CreateTextFile(\"" +
                         marker +
                         "\", True)' || char(10) || "
                         "'  f.WriteLine \"spinning\"' || char(10) || '  f.Close' || char(10) || '" +
                         prmBody + "' || char(10) || 'End Function' || char(10))",
                     "UPDATE ZEP_ClassCouple SET SCRIPTID = 101 WHERE CLASSCOUPLEID = 1",
                     "DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2"});
  }
  bool Spinning() const { return std::filesystem::exists(dir / "spinning"); }

  // zepclient running the demo profile, as a terminal runs a command: in a
  // process group of its own, which Ctrl-C there reaches as a whole.
  pid_t StartClient() { return Start(ClientArgs("DemoTransfer"), {}, true); }
};

// Ctrl-C (SIGINT) and SIGTERM reach a user exit that loops for ever: it
// fails with the abort at its next statement, the step stops, the job ends
// cancelled with the fatal status and names the signal, and no process of
// the run is left.
TEST_F(InterruptProcess, ASignalStopsAnExitInAnEndlessLoop) {
  UseEndlessExit();
  for (const int signal : {SIGINT, SIGTERM}) {
    const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    SCOPED_TRACE(name);
    std::filesystem::remove(dir / "spinning");
    const pid_t main = Start(ConsoleArgs("DemoTransfer"));
    ASSERT_GT(main, 0);
    ASSERT_TRUE(WaitWhileRunning(main, [this] { return Spinning(); })) << WaitWithin(main, 1).err;
    ASSERT_EQ(::kill(main, signal), 0);
    const Outcome run = WaitWithin(main, 120);
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_NE(run.err.find(name + " received"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Script execution was interrupted"), std::string::npos) << run.err;
    EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
    const std::vector<std::string> job = DemoJob();
    ASSERT_EQ(job.size(), 1u);
    EXPECT_EQ(job[0].substr(0, 4), "1|4|") << job[0];
    EXPECT_NE(job[0].find("The run was aborted by " + name), std::string::npos) << job[0];
    EXPECT_EQ(ArchiveRows(), 0);
  }
}

// The main process killed while its slave's exit never returns, looping
// for ever or waiting for a read that never comes: the slave ends within
// seconds all the same, its write transaction with it, and writes nothing
// on the standard error it shares with its main process (what it would say
// could be told from no line of the run's, and would come after its end).
TEST_F(InterruptProcess, AKilledMainProcessEndsItsSlaveWhateverItsExitDoes) {
  const std::string pipe = (dir / "never-written").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"an endless loop", "  Do While True' || char(10) || '  Loop"},
      {"a read that never returns",
       "  x = CreateObject(\"Scripting.FileSystemObject\").OpenTextFile(\"" + pipe + "\").ReadLine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseEndlessExit(c.body);
    std::filesystem::remove(dir / "spinning");
    const pid_t main = Start(ConsoleArgs("DemoTransfer"));
    ASSERT_GT(main, 0);
    ASSERT_TRUE(WaitWhileRunning(main, [this] { return Spinning(); })) << WaitWithin(main, 1).err;
    const std::string errBefore = servertest::ReadFile(dir / "err.txt");
    ASSERT_EQ(::kill(main, SIGKILL), 0);
    EXPECT_EQ(WaitWithin(main, 60).exitCode, 128 + SIGKILL);
    const double seconds = WaitForNoProcess(5);
    EXPECT_GE(seconds, 0) << "the slave outlived its main process by 5 s";
    EXPECT_EQ(servertest::ReadFile(dir / "err.txt"), errBefore);
    std::printf("%s: the slave ended %.3f s after its main process was killed\n", c.what, seconds);
    EXPECT_EQ(Rows(Archive(), "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
    EXPECT_EQ(ArchiveRows(), 0);
  }
}

// A signal that comes before the first step has begun stops the run all
// the same: while the configuration loads (the console's banner is out),
// and once the job is open (its slave starting). The transfer moves one
// batch at most, and the job ends cancelled with the fatal status.
TEST_F(InterruptProcess, ASignalBeforeTheFirstStepStopsIt) {
  FillShop(kShopRows);
  const struct Moment {
    const char* what;
    std::function<bool()> reached;
  } moments[] = {
      {"the configuration loads",
       [this] { return servertest::ReadFile(dir / "out.txt").find("Internal version") != std::string::npos; }},
      {"the job is open", [this] { return DemoJobIs(0); }},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.what);
    Execute(Archive(), {"DELETE FROM ITEMS"});
    const pid_t main = Start(ConsoleArgs("DemoTransfer"));
    ASSERT_GT(main, 0);
    ASSERT_TRUE(WaitWhileRunning(main, moment.reached)) << WaitWithin(main, 1).err;
    ASSERT_EQ(::kill(main, SIGTERM), 0);
    const Outcome run = WaitWithin(main, 120);
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
    EXPECT_LE(ArchiveRows(), 100) << "the first step ran on after the signal";
    const std::vector<std::string> job = DemoJob();
    ASSERT_EQ(job.size(), 1u);
    EXPECT_EQ(job[0].substr(0, 4), "1|4|") << job[0];
    EXPECT_NE(job[0].find("The run was aborted by SIGTERM"), std::string::npos) << job[0];
  }
}

// A signal after the job has closed, while the program ends: the program
// exits with the job's level, not by the signal, and the job stays as it
// closed.
TEST_F(InterruptProcess, ASignalAfterTheJobClosedLeavesTheJobsExitCode) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
    Execute(config, {"DELETE FROM ZEP_Job"});
    const pid_t main = Start(ConsoleArgs("DemoTransfer"));
    ASSERT_GT(main, 0);
    ASSERT_TRUE(WaitWhileRunning(main, [this] { return DemoJobIs(2); })) << WaitWithin(main, 1).err;
    ASSERT_EQ(::kill(main, signal), 0);
    const Outcome run = WaitWithin(main, 120);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer'"),
              (std::vector<std::string>{"2|0"}));
  }
}

// Ctrl-C on zepclient (SIGINT to its process group, its server and slave
// included) and SIGTERM to zepclient alone: zepclient asks its server to
// abort the run, the exit that loops for ever stops, the job ends cancelled
// and names the client's abort, zepclient exits with the run's fatal level,
// and no process of the run is left.
TEST_F(InterruptProcess, ASignalToZepclientCancelsTheRun) {
  UseEndlessExit();
  const struct {
    const char* what;
    int signal;
    bool group;
  } cases[] = {{"Ctrl-C", SIGINT, true}, {"SIGTERM", SIGTERM, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "spinning");
    const pid_t client = StartClient();
    ASSERT_GT(client, 0);
    ASSERT_TRUE(WaitWhileRunning(client, [this] { return Spinning(); })) << WaitWithin(client, 1).err;
    ASSERT_EQ(::kill(c.group ? -client : client, c.signal), 0);
    const Outcome run = WaitWithin(client, 120);
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
    const std::vector<std::string> job = DemoJob();
    ASSERT_EQ(job.size(), 1u);
    EXPECT_EQ(job[0].substr(0, 4), "1|4|") << job[0];
    EXPECT_NE(job[0].find("The run was aborted by its client"), std::string::npos) << job[0];
  }
}

}  // namespace
