// A run stops when it is asked to, and nothing of it outlives its main
// process: SIGINT, SIGTERM and zepclient's Ctrl-C on real processes, with a
// user exit that never ends by itself, a signal before the first step and
// one after the job has closed. Each waits on a condition (a file the exit
// writes, a row of the job log), never for a fixed time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BusyWriter.h"
#include "DemoRunTest.h"
#include "HoldPoint.h"
#include "SqliteLockHolder.h"
#include "ServerSignals.h"

namespace {

using servertest::Outcome;
using Clock = std::chrono::steady_clock;

class InterruptProcess : public servertest::DemoRunTest {
 protected:
  // Rows enough that the transfer cannot end before a signal sent at its
  // start meets it (it ends after one batch of 100 at most).
  static constexpr int kShopRows = 30000;

  // The items couple only (the demo's second action needs the ERP), with a
  // script whose OnBeforeCopy writes the file "spinning" in the test's
  // folder and then runs prmBody (by default a loop that never ends);
  // prmDeclarations (classes it uses) come before the function.
  void UseEndlessExit(const std::string& prmBody = "  Do While True' || char(10) || '  Loop",
                      const std::string& prmDeclarations = "") {
    const std::string marker = (dir / "spinning").string();
    Execute(config, {"DELETE FROM ZEP_Script WHERE SCRIPTID = 101",
                     "INSERT INTO ZEP_Script VALUES (101, 0, 'Endless', 3, 0, " +
                         (prmDeclarations.empty() ? std::string() : "'" + prmDeclarations + "' || char(10) || ") +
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

  // The step rows of the last job of the demo profile: status, whether it
  // has ended (1), and note.
  std::vector<std::string> DemoStep() const {
    return Rows(config,
                "SELECT JOBSTATUS, JOBACTIONEND IS NOT NULL, COALESCE(NOTE, '') FROM ZEP_JobAction WHERE JOBID = "
                "(SELECT MAX(JOBID) FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer') ORDER BY JOBACTIONID");
  }

  // Starts the demo run (zepclient's when prmClient) with an exit that
  // never ends, the configuration database's busy time-out ten minutes
  // (prmHolds in its environment), and ends it at once: a SIGINT, then,
  // once it has been told, a second from another process. The leader, or
  // -1 when the run did not get there.
  pid_t StartEndedAtOnce(bool prmClient, const std::string& prmHolds) {
    const std::string pipe = (dir / "never-written").string();
    std::filesystem::remove(pipe);
    std::filesystem::remove(dir / "spinning");
    if (::mkfifo(pipe.c_str(), 0600) != 0) return -1;
    UseEndlessExit("  x = CreateObject(\"Scripting.FileSystemObject\").OpenTextFile(\"" + pipe + "\").ReadLine");
    const std::vector<std::string> args = WithServer(
        prmClient ? ClientArgs("DemoTransfer") : ConsoleArgs("DemoTransfer"), "file:" + config + "?busy_timeout=600000");
    const pid_t leader = Start(args, {prmHolds}, true);
    const std::string told = FirstSigintTold(prmClient);
    if (leader <= 0 || !WaitWhileRunning(leader, [this] { return Spinning(); }) || ::kill(leader, SIGINT) != 0 ||
        !WaitWhileRunning(leader,
                          [&] { return servertest::ReadFile(dir / "err.txt").find(told) != std::string::npos; }) ||
        SigintFromAnotherProcess(leader) != 0) {
      if (leader > 0) ADD_FAILURE() << WaitWithin(leader, 1).err;
      return -1;
    }
    return leader;
  }

  // prmSignal to prmTo (a process, or a group as -pgid) from a process
  // other than this one (a child that sends it and ends): never a copy of
  // one this process sent. 0 when it was sent.
  static int SignalFromAnotherProcess(pid_t prmTo, int prmSignal) {
    const pid_t sender = ::fork();
    if (sender == 0) ::_exit(::kill(prmTo, prmSignal) == 0 ? 0 : 1);
    int status = -1;
    if (sender < 0 || ::waitpid(sender, &status, 0) != sender) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static int SigintFromAnotherProcess(pid_t prmTo) { return SignalFromAnotherProcess(prmTo, SIGINT); }

  // The line by which the program (zepclient's when prmClient) tells that it
  // took a first SIGINT during the run.
  static std::string FirstSigintTold(bool prmClient) {
    return prmClient ? "zepclient: SIGINT received: asking the server to abort the run"
                     : "ZEPServer-2.0-mt: SIGINT received: the run is aborted";
  }
};

// Ctrl-C (SIGINT) and SIGTERM reach a user exit that does not end by
// itself: one that loops for ever, one that sleeps an hour
// (Application.SleepSeconds), which the abort ends as it ends a loop, one
// that loops making and dropping objects whose class has a (empty)
// Class_Terminate, and one whose object's Class_Terminate sleeps an hour
// before the exit loops: the abort that falls due in a Class_Terminate stops
// the exit all the same. Once its grace of a second has passed, the exit
// fails with the abort at its next statement, the step stops, the job ends
// cancelled with the fatal status, and no process of the run is left; the
// run ends within seconds, not when the sleep would have, nor never. The
// abort leads the job's and the step's notes and the step's "Step failed:"
// line and the run's digest; the exit it interrupted, and the object in
// hand, come under it.
TEST_F(InterruptProcess, ASignalStopsAnExitThatDoesNotEndByItself) {
  const struct {
    const char* what;
    const char* body;
    const char* declarations;
  } exits[] = {
      {"an endless loop", "  Do While True' || char(10) || '  Loop", ""},
      {"a sleep of an hour", "  Application.SleepSeconds 3600", ""},
      {"objects with a Class_Terminate made and dropped in a loop",
       "  Do While True' || char(10) || '    Set o = New Dropped' || char(10) || '    Set o = Nothing' || char(10) || "
       "'  Loop",
       "Class Dropped' || char(10) || ' Private Sub Class_Terminate()' || char(10) || ' End Sub' || char(10) || "
       "'End Class"},
      {"a Class_Terminate that sleeps an hour, then a loop",
       "  Set o = New Napper' || char(10) || '  Set o = Nothing' || char(10) || '  Do While True' || char(10) || "
       "'  Loop",
       "Class Napper' || char(10) || ' Private Sub Class_Terminate()' || char(10) || "
       "'  Application.SleepSeconds 3600' || char(10) || ' End Sub' || char(10) || 'End Class"},
  };
  for (const auto& exit : exits) {
    UseEndlessExit(exit.body, exit.declarations);
    for (const int signal : {SIGINT, SIGTERM}) {
      const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
      SCOPED_TRACE(std::string(exit.what) + ", " + name);
      Execute(config, {"DELETE FROM ZEP_Job"});
      std::filesystem::remove(dir / "spinning");
      const pid_t main = Start(ConsoleArgs("DemoTransfer"));
      ASSERT_GT(main, 0);
      ASSERT_TRUE(WaitWhileRunning(main, [this] { return Spinning(); })) << WaitWithin(main, 1).err;
      const auto sent = std::chrono::steady_clock::now();
      ASSERT_EQ(::kill(main, signal), 0);
      const Outcome run = WaitWithin(main, 120);
      const double seconds = SecondsSince(sent);
      std::printf("%s, %s: the run ended %.3f s after the signal\n", exit.what, name.c_str(), seconds);
      // Cut, the exit ends a second (the grace) and the run's wind-down
      // after the signal. The bound leaves a machine at a quarter speed its
      // room and still tells a cut sleep from a whole one.
      EXPECT_LT(seconds, 10) << "the exit held the abort";
      EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
      EXPECT_NE(run.err.find(name + " received"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("Script execution was interrupted"), std::string::npos) << run.err;
      EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
      const std::string aborted =
          std::string("The run was aborted by ") + (signal == SIGINT ? "SIGINT (Ctrl-C)" : "SIGTERM");
      const std::vector<std::string> job = DemoJob();
      ASSERT_EQ(job.size(), 1u);
      EXPECT_EQ(job[0].rfind("1|4|" + aborted, 0), 0u) << job[0];
      const std::vector<std::string> step =
          Rows(config, "SELECT COALESCE(NOTE, '') FROM ZEP_JobAction ORDER BY JOBACTIONID DESC LIMIT 1");
      ASSERT_EQ(step.size(), 1u);
      EXPECT_EQ(step[0].rfind(aborted, 0), 0u) << step[0];
      for (const std::string& note : {job[0], step[0]}) {
        EXPECT_NE(note.find("Script execution was interrupted", aborted.size()), std::string::npos) << note;
      }
      EXPECT_NE(run.err.find("Step failed: DemoTransfer: Data transfer DemoShop::ITEMS --> DemoArchive::ITEMS: " +
                             aborted + " (1 object failed; the first: object 1: "),
                std::string::npos)
          << run.err;
      // The run's digest leads with the abort too, its counts after it.
      EXPECT_NE(run.err.find("\n" + aborted + ": 1 step failed, "), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("The run ended"), std::string::npos) << run.err;
      EXPECT_EQ(ArchiveRows(), 0);
    }
  }
}

// A step whose slave is stuck opening a connection (an open that waits
// where no abort reaches it: a file that never ends, a host that does not
// answer; here the slave is held there, as long as the test keeps it): one
// SIGTERM ends the run all the same. Once the stop's grace has passed the
// slave says which connection it was still opening and ends; the step ends
// stopped, the job cancelled with the abort leading its note, and no process
// of the run is left. The bound names the fault: such a run stayed until a
// second SIGINT ended it.
TEST_F(InterruptProcess, OneStopEndsAStepWhoseSlaveIsStuckOpeningItsConnection) {
  servertest::HoldPoint connecting(dir, "slave-connecting");
  const pid_t main = Start(ConsoleArgs("DemoTransfer"), {connecting.Variable()});
  ASSERT_GT(main, 0);
  ASSERT_TRUE(connecting.WaitReached(main)) << WaitWithin(main, 1).err;
  ASSERT_EQ(::kill(main, SIGTERM), 0);
  const Outcome run = WaitWithin(main, 60);
  EXPECT_FALSE(run.timedOut) << "one SIGTERM did not end a run whose slave is stuck opening its connection";
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  EXPECT_NE(run.err.find("SIGTERM received: the run is aborted"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("The connection of Shop was still being opened when the abort's grace had passed: the "
                         "step stops, and its slave process ends"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("ended unexpectedly"), std::string::npos) << run.err;
  EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
  const std::vector<std::string> job = DemoJob();
  ASSERT_EQ(job.size(), 1u);
  EXPECT_EQ(job[0].rfind("1|4|The run was aborted by SIGTERM", 0), 0u) << job[0];
  EXPECT_EQ(ArchiveRows(), 0);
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

// The main process killed during a transfer while the slave's channel is
// slow to say so (its handler held): the slave learns of it first from a
// call of its own, and falls silent all the same: nothing of it reaches the
// standard error it shared with its main process, and it ends within
// seconds, its open batch rolled back.
TEST_F(InterruptProcess, ASlaveThatLearnsOfItsGoneMainFromACallWritesNothing) {
  FillShop(kShopRows);
  servertest::HoldPoint heard(dir, "slave-main-gone-heard");
  servertest::HoldPoint transferring(dir, "slave-object-150");
  const pid_t main = Start(ConsoleArgs("DemoTransfer"), {servertest::HoldPoint::Variable({&heard, &transferring})});
  ASSERT_GT(main, 0);
  ASSERT_TRUE(transferring.WaitReached(main)) << WaitWithin(main, 1).err;
  const std::string errBefore = servertest::ReadFile(dir / "err.txt");
  ASSERT_EQ(::kill(main, SIGKILL), 0);
  EXPECT_EQ(WaitWithin(main, 60).exitCode, 128 + SIGKILL);
  transferring.Release();
  const double seconds = WaitForNoProcess(10);
  EXPECT_GE(seconds, 0) << "the slave outlived its main process by 10 s";
  EXPECT_EQ(servertest::ReadFile(dir / "err.txt"), errBefore);
  heard.Release();
  EXPECT_EQ(ArchiveRows() % 100, 0);
}

// A signal that comes before the first step has begun stops the run all
// the same: while the configuration loads, once the job is open (its
// slave starting), and as the transfer is about to preload its target (the
// demo's LoadAll) or, looking its targets up one by one (LoadOnDemand), to
// begin its first object. The program is held until it has said what the
// signal did: past the load, where it goes on once it has taken the
// signal; in the slave, which the signal does not reach; before the
// transfer until the slave has had the abort for its grace. The transfer
// reads nothing of its target (a row of it that warns as it is read is
// told nowhere) and begins no object, so none fails and nothing is
// written, and the job ends cancelled, the abort leading its note.
TEST_F(InterruptProcess, ASignalBeforeTheFirstStepStopsIt) {
  FillShop(kShopRows);
  const struct Moment {
    const char* what;
    std::vector<const char*> points;  // the signal goes at the first; the last is held until it is taken
    int matchType;                    // of the items' transfer: 3 LoadAll, 2 LoadOnDemand
  } moments[] = {
      {"the configuration loads", {"main-loading", "main-profile-starting"}, 3},
      {"the job is open, its slave starting", {"slave-starting"}, 3},
      {"the transfer's preload is ahead", {"slave-target-connect", "slave-calls-cancelled"}, 3},
      {"the transfer's first lookup is ahead", {"slave-target-connect", "slave-calls-cancelled"}, 2},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.what);
    // A row of the target whose text holds a NUL warns as it is read (the
    // text is cut there): a preload that reads the target tells it.
    Execute(Archive(), {"DELETE FROM ITEMS", "INSERT INTO ITEMS VALUES (100000, 'cut' || char(0) || 'here', 1.5)"});
    Execute(config, {"DELETE FROM ZEP_Transaction", "UPDATE ZEP_DataTransfer SET MATCHTYPE = " +
                                                        std::to_string(moment.matchType) +
                                                        " WHERE DATATRANSFERID = 1"});
    std::vector<std::unique_ptr<servertest::HoldPoint>> points;
    for (const char* name : moment.points) points.push_back(std::make_unique<servertest::HoldPoint>(dir, name));
    const pid_t main = Start(ConsoleArgs("DemoTransfer"), {servertest::HoldPoint::Variable(points)});
    ASSERT_GT(main, 0);
    ASSERT_TRUE(points.front()->WaitReached(main)) << WaitWithin(main, 1).err;
    ASSERT_EQ(::kill(main, SIGTERM), 0);
    if (points.size() > 1) {
      ASSERT_TRUE(points.back()->WaitReached(main)) << WaitWithin(main, 1).err;
    }
    ASSERT_TRUE(WaitWhileRunning(main, [this] {
      return servertest::ReadFile(dir / "err.txt").find("SIGTERM received: the run is aborted") != std::string::npos;
    })) << WaitWithin(main, 1).err;
    for (auto point = points.rbegin(); point != points.rend(); ++point) (*point)->Release();
    const Outcome run = WaitWithin(main, 120);
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
    EXPECT_EQ(ArchiveRows(), 1) << "the first step ran after the signal";
    EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Transaction WHERE JOBSTATUS >= 2"),
              (std::vector<std::string>{"0"}))
        << "the target was read, or an object the run had not begun warned or failed";
    const std::string text = run.out + run.err;
    EXPECT_EQ(text.find("NUL character"), std::string::npos) << "the target was read after the signal: " << text;
    const std::vector<std::string> job = DemoJob();
    ASSERT_EQ(job.size(), 1u);
    EXPECT_EQ(job[0].rfind("1|4|The run was aborted by SIGTERM", 0), 0u) << job[0];
  }
}

// A stop that comes before the run has begun ends the program at once, with
// a stopped run's exit code and one line that says so: the console run held
// as its run is about to take its signals, zepclient as it is about to start
// its server. Nothing of a run is there to abort, and whatever the program
// waits in meanwhile (it once read its registry file for ever) must not keep
// it: it must not go on towards the run, where it is held again at the run's
// first moment (the console's load, zepclient asking its server for the
// run) and would stay until the hold's 10 minutes had passed.
TEST_F(InterruptProcess, AStopBeforeTheRunBeginsEndsTheProgramAtOnce) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* before;  // held there, the signal comes
    const char* run;     // the run's first moment, never reached
    const char* said;
  } programs[] = {{"console run", ConsoleArgs("DemoTransfer"), "main-run-attaching", "main-loading",
                   "ZEPServer-2.0-mt: %s received before the run began: the program ends; nothing ran\n"},
                  {"zepclient", ClientArgs("DemoTransfer"), "client-server-starting", "client-run-asking",
                   "zepclient: %s received before the run began: zepclient ends; nothing ran\n"}};
  for (const auto& program : programs) {
    for (const int signal : {SIGINT, SIGTERM}) {
      const char* name = signal == SIGINT ? "SIGINT" : "SIGTERM";
      SCOPED_TRACE(std::string(program.what) + ", " + name);
      servertest::HoldPoint before(dir, program.before);
      servertest::HoldPoint run(dir, program.run);
      const pid_t pid = Start(program.args, {servertest::HoldPoint::Variable({&before, &run})}, true);
      ASSERT_GT(pid, 0);
      ASSERT_TRUE(before.WaitReached(pid)) << WaitWithin(pid, 1).err;
      const Clock::time_point sent = Clock::now();
      ASSERT_EQ(::kill(pid, signal), 0);
      EXPECT_FALSE(run.WaitReached(pid, 60)) << "the program went on towards the run after the stop";
      run.Release();
      const Outcome outcome = WaitWithin(pid, 60);
      const double seconds = SecondsSince(sent);
      std::printf("%s, %s: the program ended %.3f s after the signal\n", program.what, name, seconds);
      EXPECT_LT(seconds, 10) << "at once, not when a hold or a wait of the start-up let it go";
      EXPECT_EQ(outcome.exitCode, 3) << outcome.out << outcome.err;
      char said[160];
      std::snprintf(said, sizeof said, program.said, name);
      EXPECT_NE(outcome.err.find(said), std::string::npos) << outcome.err;
      EXPECT_EQ(outcome.err.find("aborted"), std::string::npos) << "no run was there to abort:\n" << outcome.err;
      EXPECT_TRUE(DemoJob().empty()) << DemoJob()[0];
      EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
    }
  }
}

// zepclient stopped after its server's Init, before the server's Execute
// has begun its run, while Execute waits for the load that Init started
// (held there). The stop is the run's: it is cancelled before its first
// step, and zepclient exits 3. (A load that waits for a configuration
// database another process holds locked is given up instead:
// OneStopOneExitCodeWhileTheConfigurationDatabaseIsLocked.)
TEST_F(InterruptProcess, AStopBeforeTheServersRunBeginsCancelsIt) {
  FillShop(kShopRows);
  servertest::HoldPoint loading(dir, "main-init-loading");
  servertest::HoldPoint starting(dir, "main-execute-starting");
  const pid_t client =
      Start(ClientArgs("DemoTransfer"), {servertest::HoldPoint::Variable({&loading, &starting})}, true);
  ASSERT_GT(client, 0);
  ASSERT_TRUE(loading.WaitReached(client)) << WaitWithin(client, 1).err;
  ASSERT_TRUE(starting.WaitReached(client)) << WaitWithin(client, 1).err;
  ASSERT_EQ(::kill(client, SIGTERM), 0);
  ASSERT_TRUE(WaitWhileRunning(client, [this] {
    return servertest::ReadFile(dir / "err.txt").find("zepclient: the server has taken the abort") !=
           std::string::npos;
  })) << WaitWithin(client, 1).err;
  // Execute goes on into its wait for the load, which then ends.
  starting.Release();
  loading.Release();
  const Outcome run = WaitWithin(client, 120);
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  EXPECT_EQ(ArchiveRows(), 0) << "the run went on after the stop";
  const std::vector<std::string> job = DemoJob();
  ASSERT_EQ(job.size(), 1u);
  EXPECT_EQ(job[0].substr(0, 4), "1|4|") << job[0];
  EXPECT_NE(job[0].find("The run was aborted by its client"), std::string::npos) << job[0];
  EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
}

// zepclient stopped before it asks its server for the run, while the load
// that Init started waits for a configuration database another process
// holds locked (a busy time-out of an hour), or has yet to begin when the
// released server gives it up: nothing runs, and the server gives up its
// load and ends at once, so zepclient ends too, with nothing of the run
// left.
TEST_F(InterruptProcess, AStopBeforeZepclientAsksForTheRunEndsItsWaitingServer) {
  for (const bool loadBegun : {true, false}) {
    SCOPED_TRACE(loadBegun ? "the load waits for the lock" : "the load begins after the server gave it up");
    servertest::HoldPoint asking(dir, "client-run-asking");
    servertest::HoldPoint loading(dir, "main-init-loading");
    servertest::HoldPoint joining(dir, "main-loader-joining");
    servertest::SqliteLockHolder lock(config, servertest::SqliteLockHolder::Exclusive);
    ASSERT_TRUE(lock.Held());
    const std::string holds =
        loadBegun ? asking.Variable() : servertest::HoldPoint::Variable({&asking, &loading, &joining});
    const pid_t client =
        Start(WithServer(ClientArgs("DemoTransfer"), "file:" + config + "?busy_timeout=3600000"), {holds}, true);
    ASSERT_GT(client, 0);
    if (!loadBegun) {
      ASSERT_TRUE(loading.WaitReached(client)) << WaitWithin(client, 1).err;
    }
    ASSERT_TRUE(asking.WaitReached(client)) << WaitWithin(client, 1).err;
    ASSERT_EQ(::kill(client, SIGTERM), 0);
    ASSERT_TRUE(WaitWhileRunning(client, [this] {
      return servertest::ReadFile(dir / "err.txt").find("zepclient: SIGTERM received") != std::string::npos;
    })) << WaitWithin(client, 1).err;
    const Clock::time_point released = Clock::now();
    asking.Release();
    if (!loadBegun) {
      // The released server has given the load up; only then does it begin.
      ASSERT_TRUE(joining.WaitReached(client)) << WaitWithin(client, 1).err;
      loading.Release();
      joining.Release();
    }
    const Outcome run = WaitWithin(client, 120);
    const double seconds = SecondsSince(released);
    std::printf("zepclient ended %.3f s after it went on\n", seconds);
    // Its server would wait for the lock for an hour, and zepclient for it
    // 45 s: the bound tells an end at once from either, with room to spare.
    EXPECT_LT(seconds, 20);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.err.find("zepclient: the run was aborted before it began; nothing ran"), std::string::npos)
        << run.err;
    EXPECT_GE(WaitForNoProcess(10), 0) << "a process of the run outlived it";
    lock.Release();
    EXPECT_TRUE(DemoJob().empty());
  }
}

// A signal at any moment of the run's end, held there: once the job has
// closed, once Execute has returned, once the run has ended, as the
// signals' watcher stops, and one that the watcher has seen but not read
// when the watcher is told to stop. The program ends, with the job's exit
// code, and the job stays as it closed. A signal taken once the job has
// closed, and told before the run ends (the console's run held there until
// it is), and zepclient's, signalled once its server's job has closed, say
// that the run has ended already; no line calls the run aborted.
TEST_F(InterruptProcess, ASignalAtAnyMomentOfTheRunsEndLeavesItsOutcome) {
  enum How {
    Released,      // the signal goes at the point, which is let go
    Stopping,      // the watcher has seen the signal as it is told to stop
    TakenAndTold,  // the watcher takes it once the job has closed; the run waits for its line
    Client,        // to zepclient, its server held
  };
  const struct Moment {
    const char* what;
    std::vector<const char*> points;  // held in this order; the signal goes at the first
    How how = Released;
  } moments[] = {
      {"the job has closed", {"main-job-closed"}},
      {"Execute has returned", {"main-run-returned"}},
      {"the run has ended", {"main-run-ended"}},
      {"the watcher stops", {"main-signals-stopping"}},
      {"seen by the watcher as it is told to stop",
       {"main-signals-stopping", "main-signal-seen", "main-signals-joining"},
       Stopping},
      {"taken once the job has closed, told before Execute returns",
       {"main-job-closed", "main-signal-seen", "main-run-returned"},
       TakenAndTold},
      {"zepclient, its server's job has closed", {"main-job-closed"}, Client},
  };
  for (const Moment& moment : moments) {
    for (const int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(moment.what) + (signal == SIGINT ? ", SIGINT" : ", SIGTERM"));
      Execute(config, {"DELETE FROM ZEP_Job"});
      std::vector<std::unique_ptr<servertest::HoldPoint>> points;
      for (const char* name : moment.points) points.push_back(std::make_unique<servertest::HoldPoint>(dir, name));
      const bool client = moment.how == Client;
      const pid_t main = Start(client ? ClientArgs("DemoTransfer") : ConsoleArgs("DemoTransfer"),
                               {servertest::HoldPoint::Variable(points)});
      ASSERT_GT(main, 0);
      ASSERT_TRUE(points[0]->WaitReached(main)) << WaitWithin(main, 1).err;
      ASSERT_EQ(::kill(main, signal), 0);
      const std::string said =
          std::string(client ? "zepclient: " : "ZEPServer-2.0-mt: ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
          " received";
      // zepclient tells the signal, then its server's answer: the run had
      // ended.
      const std::string endedAlready =
          client ? std::string("zepclient: the run had ended already: the ") +
                       (signal == SIGINT ? "SIGINT" : "SIGTERM") + " stopped nothing of it"
                 : said + ": the run has ended already";
      const auto told = [&] {
        return WaitWhileRunning(main, [&] {
          return servertest::ReadFile(dir / "err.txt").find(client ? endedAlready : said) != std::string::npos;
        });
      };
      switch (moment.how) {
        case Released:
          points[0]->Release();
          break;
        case Stopping:
          // The watcher holds with the signal seen and not read; the main
          // thread goes on to stop it, and holds before it waits for it.
          ASSERT_TRUE(points[1]->WaitReached(main)) << WaitWithin(main, 1).err;
          points[0]->Release();
          ASSERT_TRUE(points[2]->WaitReached(main)) << WaitWithin(main, 1).err;
          points[1]->Release();
          points[2]->Release();
          break;
        case TakenAndTold:
          // The watcher holds with the signal seen, the run with its job
          // closed. Let go, the watcher takes it, which ends the job's hold:
          // the run then holds before Execute returns (a point reached once
          // the signal was taken holds) until the signal has been told.
          ASSERT_TRUE(points[1]->WaitReached(main)) << WaitWithin(main, 1).err;
          points[1]->Release();
          ASSERT_TRUE(points[2]->WaitReached(main)) << WaitWithin(main, 1).err;
          ASSERT_TRUE(told()) << WaitWithin(main, 1).err;
          points[2]->Release();
          points[0]->Release();
          break;
        case Client:
          // zepclient has asked its server, held with the job closed, and
          // told what it made of the answer.
          ASSERT_TRUE(told()) << WaitWithin(main, 1).err;
          points[0]->Release();
          break;
      }
      const Outcome run = WaitWithin(main, 60);
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      if (moment.how == Client || moment.how == TakenAndTold) {
        EXPECT_NE(run.err.find(endedAlready), std::string::npos) << run.err;
      }
      if (moment.how == Client) {
        EXPECT_LT(run.err.find(said), run.err.find(endedAlready)) << run.err;
      }
      EXPECT_EQ(run.err.find("aborted"), std::string::npos) << run.err;
      EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer'"),
                (std::vector<std::string>{"2|0"}));
      EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
    }
  }
}

// A test hold point does not hold a program past a signal, whether a test
// took it or not (a FIFO nobody writes: the variable left set by mistake,
// or its test gone): the console's main process held as its job closed
// (it reads its signals), and a slave held as it starts while zepclient's
// run gets SIGTERM at every process (the slave has not read its signals
// yet). The program goes on at the signal, says why on standard error, and
// ends as the signal makes it end.
TEST_F(InterruptProcess, AHoldPointEndsAtASignalTakenOrNot) {
  const struct {
    const char* what;
    const char* point;
    bool client;
    int signal;
    int exitCode;
  } cases[] = {
      {"the console's main process, SIGINT", "main-job-closed", false, SIGINT, 0},
      {"the console's main process, SIGTERM", "main-job-closed", false, SIGTERM, 0},
      {"zepclient's starting slave, SIGTERM to every process", "slave-starting", true, SIGTERM, 3},
  };
  for (const auto& c : cases) {
    for (const bool taken : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (taken ? ", taken" : ", taken by no test"));
      servertest::HoldPoint point(dir, c.point);
      const pid_t leader =
          Start(c.client ? ClientArgs("DemoTransfer") : ConsoleArgs("DemoTransfer"), {point.Variable()}, true);
      ASSERT_GT(leader, 0);
      ASSERT_TRUE(taken ? point.WaitReached(leader) : point.WaitReachedUntaken(leader)) << WaitWithin(leader, 1).err;
      ASSERT_EQ(::kill(c.client ? -leader : leader, c.signal), 0);
      // The bound only ends a test whose hold outlived the signal (it would
      // hold for 10 min) before CTest's time-out does.
      const Outcome run = WaitWithin(leader, 60);
      EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
      EXPECT_NE(run.err.find(std::string("the hold point ") + c.point + " of ZEPSERVER_TEST_HOLD was taken by " +
                             (taken ? "a test" : "no test") + "; going on at a signal"),
                std::string::npos)
          << run.err;
      EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
    }
  }
}

// A run that does not stop for the abort (its user exit waits in a read
// that never returns) and a second SIGINT, a moment after the first: the
// run ends at once. Its slave is ended, the job closes cancelled, fatal,
// naming the abort and the end, the program exits with 130, and nothing of
// the run is left when it does: on the console; for zepclient as a
// terminal's Ctrl-C reaches it (its whole process group) and as a SIGINT to
// zepclient alone reaches it (it passes the second on to its server).
// zepclient points to the job log, which holds the run.
TEST_F(InterruptProcess, ASecondSigintEndsARunThatDoesNotStopAtOnce) {
  const std::string pipe = (dir / "never-written").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  UseEndlessExit("  x = CreateObject(\"Scripting.FileSystemObject\").OpenTextFile(\"" + pipe + "\").ReadLine");
  const struct {
    const char* what;
    bool client;
    bool group;
    bool fromAnother;  // the second from another process, at once: no copy of the first
    const char* abortedBy;
  } cases[] = {
      {"the console run", false, false, false, "The run was aborted by SIGINT"},
      {"zepclient, Ctrl-C", true, true, false, "The run was aborted by its client"},
      {"zepclient alone", true, false, false, "The run was aborted by its client"},
      {"the console run, the second from another process", false, false, true, "The run was aborted by SIGINT"},
      {"zepclient, the second from another process", true, false, true, "The run was aborted by its client"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "spinning");
    const std::string name = c.client ? "zepclient: " : "ZEPServer-2.0-mt: ";
    const pid_t leader = c.client ? StartClient() : Start(ConsoleArgs("DemoTransfer"), {}, true);
    ASSERT_GT(leader, 0);
    ASSERT_TRUE(WaitWhileRunning(leader, [this] { return Spinning(); })) << WaitWithin(leader, 1).err;
    const pid_t to = c.group ? -leader : leader;
    ASSERT_EQ(::kill(to, SIGINT), 0);
    // zepclient tells the first as it takes it, before its server has the
    // abort: the run has it once zepclient says that the server took it (a
    // second SIGINT that reached the server first would be the run's first).
    const std::string taken = c.client ? "zepclient: the server has taken the abort" : FirstSigintTold(false);
    ASSERT_TRUE(WaitWhileRunning(leader, [&] {
      return servertest::ReadFile(dir / "err.txt").find(taken) != std::string::npos;
    })) << WaitWithin(leader, 1).err;
    // The first is taken; the second comes from this process more than a
    // moment after it, or from another process at once.
    if (c.fromAnother) {
      ASSERT_EQ(SigintFromAnotherProcess(to), 0);
    } else {
      std::this_thread::sleep_for(ServerSignals::kSameSignal + std::chrono::milliseconds(200));
      ASSERT_EQ(::kill(to, SIGINT), 0);
    }
    const Outcome run = WaitWithin(leader, 60);
    EXPECT_EQ(servertest::ProcessesWith(RegistryVariable()), 0) << "a process of the run outlived it";
    EXPECT_EQ(run.exitCode, 128 + SIGINT) << run.out << run.err;
    EXPECT_NE(run.err.find(name + "SIGINT received again: the run ends at once"), std::string::npos) << run.err;
    if (c.client) {
      EXPECT_NE(run.err.find("zepclient: the run was ended at once; the job log holds its outcome\n"), std::string::npos)
          << run.err;
    }
    EXPECT_EQ(run.err.find("before its job was written"), std::string::npos) << run.err;
    const std::vector<std::string> job = DemoJob();
    ASSERT_EQ(job.size(), 1u);
    EXPECT_EQ(job[0].substr(0, 4), "1|4|") << job[0];
    EXPECT_NE(job[0].find(c.abortedBy), std::string::npos) << job[0];
    EXPECT_NE(job[0].find("the run was ended at once by a second SIGINT"), std::string::npos) << job[0];
    EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_JobAction WHERE JOBACTIONEND IS NULL"),
              (std::vector<std::string>{"0"}));
    // The step's note says how it ended, as its job's does: led by the
    // abort, then the end at once.
    const std::vector<std::string> step = DemoStep();
    ASSERT_EQ(step.size(), 1u);
    const std::size_t stopped = step[0].find("Step 1 (DemoArchive.Archive) was stopped: the run was ended at once");
    EXPECT_NE(stopped, std::string::npos) << step[0];
    EXPECT_LT(step[0].find(c.abortedBy), stopped) << step[0];
    EXPECT_EQ(ArchiveRows(), 0);
    EXPECT_GE(WaitForNoProcess(30), 0);
  }
}

// An end at once closes its step and job while another writer commits to
// the configuration database now and then (a second run, a backup): their
// closing rows wait for its lock as any job-log call does after an abort.
// The writer takes the lock just as the step closes and keeps it until the
// step's row has waited out its grace (held there, before it is
// cancelled); then lets go. The step and the job close cancelled, with
// their notes, and the client hears that the job log holds the outcome.
TEST_F(InterruptProcess, AnEndAtOnceClosesItsJobBehindAnotherWriter) {
  for (const bool client : {false, true}) {
    SCOPED_TRACE(client ? "zepclient" : "the console run");
    Execute(config, {"DELETE FROM ZEP_Transaction", "DELETE FROM ZEP_JobAction", "DELETE FROM ZEP_Job"});
    servertest::HoldPoint closing(dir, "main-step-closing");
    servertest::HoldPoint graceOver(dir, "main-joblog-grace-over");
    const pid_t leader = StartEndedAtOnce(client, servertest::HoldPoint::Variable({&closing, &graceOver}));
    ASSERT_GT(leader, 0);
    ASSERT_TRUE(closing.WaitReached(leader)) << WaitWithin(leader, 1).err;
    servertest::SqliteLockHolder writer(config);
    ASSERT_TRUE(writer.Held());
    closing.Release();
    // A row that failed at the lock at once would never get here.
    ASSERT_TRUE(graceOver.WaitReached(leader)) << "a closing row did not wait for the lock: "
                                               << WaitWithin(leader, 1).err;
    writer.Release();
    ASSERT_TRUE(WaitWhileRunning(leader, [this] {
      const std::vector<std::string> step = DemoStep();
      return step.size() == 1 && step[0].rfind("4|1|", 0) == 0;
    })) << WaitWithin(leader, 1).err;
    graceOver.Release();
    const Outcome run = WaitWithin(leader, 60);
    EXPECT_EQ(run.exitCode, 128 + SIGINT) << run.out << run.err;
    EXPECT_EQ(run.err.find("cannot be written"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("could not be closed"), std::string::npos) << run.err;
    if (client) {
      EXPECT_NE(run.err.find("zepclient: the run was ended at once; the job log holds its outcome\n"),
                std::string::npos)
          << run.err;
    }
    const std::vector<std::string> job = DemoJob();
    ASSERT_EQ(job.size(), 1u);
    EXPECT_EQ(job[0].substr(0, 4), "1|4|") << job[0];
    EXPECT_NE(job[0].find("the run was ended at once by a second SIGINT"), std::string::npos) << job[0];
    const std::vector<std::string> step = DemoStep();
    ASSERT_EQ(step.size(), 1u);
    EXPECT_EQ(step[0].substr(0, 4), "4|1|") << step[0];
    EXPECT_NE(step[0].find("was stopped: the run was ended at once"), std::string::npos) << step[0];
    EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
  }
}

// A configuration database that another writer keeps locked past the
// grace of the closing rows (taken as the step closes, never let go)
// leaves the job open: the console and zepclient say that the job could
// not be closed, naming it, never that the job log holds the outcome. The
// busy time-out is ten minutes: the run ends once the grace has passed.
TEST_F(InterruptProcess, AnEndAtOnceThatCannotCloseItsJobSaysSo) {
  for (const bool client : {false, true}) {
    SCOPED_TRACE(client ? "zepclient" : "the console run");
    Execute(config, {"DELETE FROM ZEP_Transaction", "DELETE FROM ZEP_JobAction", "DELETE FROM ZEP_Job"});
    servertest::HoldPoint closing(dir, "main-step-closing");
    const pid_t leader = StartEndedAtOnce(client, closing.Variable());
    ASSERT_GT(leader, 0);
    ASSERT_TRUE(closing.WaitReached(leader)) << WaitWithin(leader, 1).err;
    servertest::SqliteLockHolder writer(config);
    ASSERT_TRUE(writer.Held());
    closing.Release();
    const Clock::time_point released = Clock::now();
    const Outcome run = WaitWithin(leader, 120);
    EXPECT_LT(SecondsSince(released), 60) << "the closing rows waited for the busy time-out, not their grace";
    writer.Release();
    EXPECT_EQ(run.exitCode, 128 + SIGINT) << run.out << run.err;
    const std::vector<std::string> id =
        Rows(config, "SELECT JOBID FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer' AND JOBEXECSTATUS = 0");
    ASSERT_EQ(id.size(), 1u) << "the job did not stay open";
    const std::string name = client ? "zepclient: " : "ZEPServer-2.0-mt: ";
    EXPECT_NE(run.err.find(name + "the run was ended at once, but its job " + id[0] + " could not be closed"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("the job log holds"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("before its job was written"), std::string::npos) << run.err;
    EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
  }
}

// A run stopped while another process writes the configuration database
// all the time, in transactions of 300 to 400 ms 20 ms apart (a second
// server's job log, a loop in a shell), closes its step and its job: each
// closing row waits for a gap between two of those transactions, within its
// grace of two seconds, and takes it. The run is held as its step is about
// to close until the writer holds the lock; a SIGTERM and an end at once (a
// second SIGINT), of the console run and of zepclient.
TEST_F(InterruptProcess, AStopBesideAWriterOfShortTransactionsClosesItsJobs) {
  const struct {
    const char* what;
    bool endAtOnce;
    bool client;
  } cases[] = {
      {"a SIGTERM to the console run", false, false},
      {"a SIGTERM to zepclient", false, true},
      {"an end at once of the console run", true, false},
      {"an end at once of zepclient", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Execute(config, {"DELETE FROM ZEP_Transaction", "DELETE FROM ZEP_JobAction", "DELETE FROM ZEP_Job"});
    servertest::HoldPoint closing(dir, "main-step-closing");
    pid_t leader = -1;
    if (c.endAtOnce) {
      leader = StartEndedAtOnce(c.client, closing.Variable());
    } else {
      UseEndlessExit();
      std::filesystem::remove(dir / "spinning");
      leader = Start(WithServer(c.client ? ClientArgs("DemoTransfer") : ConsoleArgs("DemoTransfer"),
                                "file:" + config + "?busy_timeout=600000"),
                     {closing.Variable()}, true);
      ASSERT_GT(leader, 0);
      ASSERT_TRUE(WaitWhileRunning(leader, [this] { return Spinning(); })) << WaitWithin(leader, 1).err;
      ASSERT_EQ(::kill(leader, SIGTERM), 0);
    }
    ASSERT_GT(leader, 0);
    ASSERT_TRUE(closing.WaitReached(leader)) << WaitWithin(leader, 1).err;
    servertest::BusyWriter writer(config);
    ASSERT_TRUE(writer.WaitHolding()) << writer.Failure();
    closing.Release();
    const Outcome run = WaitWithin(leader, 120);
    writer.Stop();
    EXPECT_EQ(writer.Failure(), "");
    EXPECT_EQ(run.exitCode, c.endAtOnce ? 128 + SIGINT : 3) << run.out << run.err;
    const std::string missed =
        "a closing row gave up on the lock while the other writer left the database free 20 ms between its "
        "transactions: a wait for a lock does not try often enough\n";
    EXPECT_EQ(run.err.find("could not be closed"), std::string::npos) << missed << run.err;
    EXPECT_EQ(run.err.find("cannot be written"), std::string::npos) << missed << run.err;
    const std::vector<std::string> job = DemoJob();
    ASSERT_EQ(job.size(), 1u);
    EXPECT_EQ(job[0].substr(0, 4), "1|4|") << missed << job[0];
    const std::vector<std::string> step = DemoStep();
    ASSERT_EQ(step.size(), 1u);
    EXPECT_EQ(step[0].substr(0, 4), "4|1|") << missed << step[0];
    EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
  }
}

// A slave that does not end once the run is over (held as its object went)
// keeps the console waiting for it, up to 30 s. A Ctrl-C then says that the
// run has ended and the program waits for its slaves; a second ends them at
// once, and says so: the program exits with the run's own code, and nothing
// of the run is left.
TEST_F(InterruptProcess, ASecondSigintEndsTheWaitForSlavesThatDoNotEnd) {
  servertest::HoldPoint released(dir, "slave-released");
  servertest::HoldPoint waiting(dir, "main-slaves-waiting");
  const pid_t main = Start(ConsoleArgs("DemoTransfer"), {servertest::HoldPoint::Variable({&released, &waiting})});
  ASSERT_GT(main, 0);
  ASSERT_TRUE(released.WaitReached(main)) << WaitWithin(main, 1).err;
  ASSERT_TRUE(waiting.WaitReached(main)) << WaitWithin(main, 1).err;
  waiting.Release();  // the slave stays where it is
  ASSERT_EQ(::kill(main, SIGINT), 0);
  ASSERT_TRUE(WaitWhileRunning(main, [&] {
    return servertest::ReadFile(dir / "err.txt").find("ZEPServer-2.0-mt: SIGINT received: the run has ended already") !=
           std::string::npos;
  })) << WaitWithin(main, 1).err;
  ASSERT_EQ(SigintFromAnotherProcess(main), 0);
  const Outcome run = WaitWithin(main, 120);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("ZEPServer-2.0-mt: SIGINT received: the run has ended already; the program ends once its "
                         "slave processes have ended (a second SIGINT ends them now)\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("ZEPServer-2.0-mt: SIGINT received again: 1 slave process still running was ended "
                         "(SIGKILL); the program ends with the run's exit code\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("had not ended 30 s after the run"), std::string::npos) << run.err;
  EXPECT_EQ(servertest::ProcessesWith(RegistryVariable()), 0) << "a slave outlived the run";
  const std::vector<std::string> job = DemoJob();
  ASSERT_EQ(job.size(), 1u);
  EXPECT_EQ(job[0].substr(0, 4), "2|0|") << job[0];
}

// A second SIGINT ends the run at once wherever it waits, and nothing of it
// is left when the program has ended: a slave that does not answer
// (stopped), a slave that hangs as it starts (held there), and, through
// zepclient, a server that does not answer (stopped). (The main process
// waiting for a configuration database another process holds locked:
// OneStopOneExitCodeWhileTheConfigurationDatabaseIsLocked.) Each exits 130,
// and a job that closed hides no batch of the archive from the job log. The
// time bound protects against the waits the end must cut (the 60 s call
// and activation time-outs), with room for a slow machine.
TEST_F(InterruptProcess, ASecondSigintEndsTheRunWhereverItWaits) {
  FillShop(kShopRows);
  enum Where { StoppedSlave, StartingSlave, StoppedServer };
  const struct {
    const char* what;
    Where where;
    bool client;
  } cases[] = {
      {"the console run, its slave stopped", StoppedSlave, false},
      {"the console run, its slave hanging as it starts", StartingSlave, false},
      {"zepclient, its server stopped", StoppedServer, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Execute(Archive(), {"DELETE FROM ITEMS"});
    Execute(config, {"DELETE FROM ZEP_Transaction", "DELETE FROM ZEP_JobAction", "DELETE FROM ZEP_Job"});
    servertest::HoldPoint starting(dir, "slave-starting");
    servertest::HoldPoint taken(dir, "client-signal-taken");
    servertest::HoldPoint transferring(dir, "slave-object-150");
    const std::vector<std::string> args = c.client ? ClientArgs("DemoTransfer") : ConsoleArgs("DemoTransfer");
    std::vector<std::string> env;
    if (c.where == StartingSlave) env.push_back(starting.Variable());
    if (c.where == StoppedSlave) env.push_back(transferring.Variable());
    if (c.where == StoppedServer) env.push_back(servertest::HoldPoint::Variable({&taken, &transferring}));
    const std::string name = c.client ? "zepclient: " : "ZEPServer-2.0-mt: ";
    const pid_t leader = Start(args, env, true);
    ASSERT_GT(leader, 0);
    switch (c.where) {
      case StoppedSlave: {
        ASSERT_TRUE(transferring.WaitReached(leader)) << WaitWithin(leader, 1).err;
        const pid_t slave = servertest::ChildWith(leader, RegistryVariable());
        ASSERT_GT(slave, 0);
        ASSERT_EQ(::kill(slave, SIGSTOP), 0);
        transferring.Release();  // the byte waits in the FIFO: the slave stays where it is
        break;
      }
      case StartingSlave:
        ASSERT_TRUE(starting.WaitReached(leader)) << WaitWithin(leader, 1).err;
        break;
      case StoppedServer: {
        ASSERT_TRUE(transferring.WaitReached(leader)) << WaitWithin(leader, 1).err;
        const pid_t server = servertest::ChildWith(leader, RegistryVariable());
        ASSERT_GT(server, 0);
        ASSERT_EQ(::kill(server, SIGSTOP), 0);
        transferring.Release();
        break;
      }
    }
    ASSERT_EQ(::kill(leader, SIGINT), 0);
    // The second follows once the program has read the first (two SIGINTs
    // that wait unread are one), from another process.
    if (c.where != StoppedServer) {
      ASSERT_TRUE(WaitWhileRunning(leader, [&] {
        return servertest::ReadFile(dir / "err.txt").find(FirstSigintTold(c.client)) != std::string::npos;
      })) << WaitWithin(leader, 1).err;
    } else {
      ASSERT_TRUE(taken.WaitReached(leader)) << WaitWithin(leader, 1).err;
    }
    const Clock::time_point sent = Clock::now();
    ASSERT_EQ(SigintFromAnotherProcess(leader), 0);
    taken.Release();
    const Outcome run = WaitWithin(leader, 90);
    const double seconds = SecondsSince(sent);
    std::printf("%s: ended %.3f s after the second SIGINT\n", c.what, seconds);
    EXPECT_LT(seconds, 20) << "the end waited for what it should have cut";
    EXPECT_EQ(run.exitCode, 128 + SIGINT) << run.out << run.err;
    EXPECT_NE(run.err.find(name + "SIGINT received again: the run ends at once"), std::string::npos) << run.err;
    EXPECT_GE(WaitForNoProcess(10), 0) << "a process of the run outlived it";
    EXPECT_EQ(run.err.find("cannot be started"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("ended unexpectedly"), std::string::npos) << run.err;
    ExpectNoHiddenBatch();
    const std::vector<std::string> job = DemoJob();
    if (c.where == StoppedSlave || c.where == StartingSlave) {
      ASSERT_EQ(job.size(), 1u);
      EXPECT_EQ(job[0].substr(0, 4), "1|4|") << job[0];
      EXPECT_NE(job[0].find("The run was aborted by SIGINT"), std::string::npos) << job[0];
      EXPECT_NE(job[0].find("the run was ended at once by a second SIGINT"), std::string::npos) << job[0];
    }
    if (c.where == StoppedSlave) {
      // It could not say that what it committed is in the job log.
      EXPECT_NE(job[0].find("may be missing from the job log"), std::string::npos) << job[0];
    }
    if (c.where == StoppedServer) {
      EXPECT_NE(run.err.find("server did not answer"), std::string::npos) << run.err;
    }
  }
}

// A slave that has committed a batch whose rows are not yet on their way to
// the job log (held just after the commit) when a second SIGINT ends the
// run at once: asked to end, it hands those rows on before it is ended, and
// the job closes with every row of the archive in its log. A slave stopped
// there cannot: the job's note says that its last batch may be missing.
TEST_F(InterruptProcess, AnEndAtOnceLeavesNoCommittedBatchUnsaid) {
  FillShop(kShopRows);
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "the slave stopped" : "the slave answers");
    Execute(Archive(), {"DELETE FROM ITEMS"});
    Execute(config, {"DELETE FROM ZEP_Transaction", "DELETE FROM ZEP_JobAction", "DELETE FROM ZEP_Job"});
    servertest::HoldPoint committed(dir, "slave-batch-committed");
    servertest::HoldPoint ending(dir, "slave-ending-at-once");
    const pid_t main = Start(ConsoleArgs("DemoTransfer"), {servertest::HoldPoint::Variable({&committed, &ending})}, true);
    ASSERT_GT(main, 0);
    ASSERT_TRUE(committed.WaitReached(main)) << WaitWithin(main, 1).err;
    ASSERT_EQ(ArchiveRows(), 100) << "the first batch has committed";
    const pid_t slave = servertest::ChildWith(main, RegistryVariable());
    ASSERT_GT(slave, 0);
    ASSERT_EQ(::kill(main, SIGINT), 0);
    ASSERT_TRUE(WaitWhileRunning(main, [this] {
      return servertest::ReadFile(dir / "err.txt").find("SIGINT received: the run is aborted") != std::string::npos;
    })) << WaitWithin(main, 1).err;
    ASSERT_EQ(SigintFromAnotherProcess(main), 0);
    if (stopped) {
      ASSERT_EQ(::kill(slave, SIGSTOP), 0);
    } else {
      // Asked to end while its rows wait: it waits for them.
      ASSERT_TRUE(ending.WaitReached(main)) << WaitWithin(main, 1).err;
      ending.Release();
    }
    committed.Release();
    const Outcome run = WaitWithin(main, 90);
    EXPECT_EQ(run.exitCode, 128 + SIGINT) << run.out << run.err;
    EXPECT_GE(WaitForNoProcess(10), 0) << "a process of the run outlived it";
    const std::vector<std::string> job = DemoJob();
    ASSERT_EQ(job.size(), 1u);
    EXPECT_EQ(job[0].substr(0, 4), "1|4|") << job[0];
    EXPECT_EQ(ArchiveRows(), 100);
    if (stopped) {
      EXPECT_NE(job[0].find("may be missing from the job log"), std::string::npos) << job[0];
    } else {
      EXPECT_EQ(job[0].find("may be missing"), std::string::npos) << job[0];
      EXPECT_EQ(LoggedRows(), 100) << "the committed batch is in the job log";
    }
    ExpectNoHiddenBatch();
  }
}

// A slave asked to end at once while a write batch is about to commit (held
// before its commit begins) lets that commit begin no more: the batch rolls
// back instead, and neither the archive nor the job log gets its rows.
TEST_F(InterruptProcess, AnEndAtOnceRefusesACommitThatHasNotBegun) {
  FillShop(kShopRows);
  servertest::HoldPoint commit(dir, "slave-batch-commit");
  servertest::HoldPoint ending(dir, "slave-ending-at-once");
  servertest::HoldPoint refused(dir, "slave-batch-refused");
  const pid_t main =
      Start(ConsoleArgs("DemoTransfer"), {servertest::HoldPoint::Variable({&commit, &ending, &refused})}, true);
  ASSERT_GT(main, 0);
  ASSERT_TRUE(commit.WaitReached(main)) << WaitWithin(main, 1).err;
  ASSERT_EQ(::kill(main, SIGINT), 0);
  ASSERT_TRUE(WaitWhileRunning(main, [this] {
    return servertest::ReadFile(dir / "err.txt").find("SIGINT received: the run is aborted") != std::string::npos;
  })) << WaitWithin(main, 1).err;
  ASSERT_EQ(SigintFromAnotherProcess(main), 0);
  // The slave has been asked to end at once; its batch goes on to commit.
  ASSERT_TRUE(ending.WaitReached(main)) << WaitWithin(main, 1).err;
  commit.Release();
  ASSERT_TRUE(refused.WaitReached(main)) << WaitWithin(main, 1).err;
  EXPECT_EQ(ArchiveRows(), 0);
  refused.Release();
  ending.Release();
  const Outcome run = WaitWithin(main, 90);
  EXPECT_EQ(run.exitCode, 128 + SIGINT) << run.out << run.err;
  EXPECT_GE(WaitForNoProcess(10), 0) << "a process of the run outlived it";
  EXPECT_EQ(ArchiveRows(), 0);
  EXPECT_EQ(LoggedRows(), 0);
}

// A SIGINT late in the run, and a second one while the job has closed and
// Execute is still to answer: the first finds the run ended, the end at
// once cuts nothing of it, so zepclient exits as the run did (0), not 130.
TEST_F(InterruptProcess, ALateSecondSigintLeavesACompletedRunItsExitCode) {
  servertest::HoldPoint closed(dir, "main-job-closed");
  const pid_t client = Start(ClientArgs("DemoTransfer"), {closed.Variable()}, true);
  ASSERT_GT(client, 0);
  ASSERT_TRUE(closed.WaitReached(client)) << WaitWithin(client, 1).err;
  ASSERT_EQ(::kill(client, SIGINT), 0);
  ASSERT_TRUE(WaitWhileRunning(client, [this] {
    return servertest::ReadFile(dir / "err.txt").find(
               "zepclient: the run had ended already: the SIGINT stopped nothing of it") != std::string::npos;
  })) << WaitWithin(client, 1).err;
  ASSERT_EQ(SigintFromAnotherProcess(client), 0);
  ASSERT_TRUE(WaitWhileRunning(client, [this] {
    return servertest::ReadFile(dir / "err.txt").find("zepclient: SIGINT received again") != std::string::npos;
  })) << WaitWithin(client, 1).err;
  closed.Release();
  const Outcome run = WaitWithin(client, 60);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer'"),
            (std::vector<std::string>{"2|0"}));
  EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
}

// zepclient whose server is killed during the run: the failed Execute says
// how the server ended, not only its HRESULT; the run's slave ends too.
TEST_F(InterruptProcess, ZepclientSaysHowItsServerEnded) {
  FillShop(kShopRows);
  servertest::HoldPoint transferring(dir, "slave-object-150");
  const pid_t client = Start(ClientArgs("DemoTransfer"), {transferring.Variable()}, true);
  ASSERT_GT(client, 0);
  ASSERT_TRUE(transferring.WaitReached(client)) << WaitWithin(client, 1).err;
  const pid_t server = servertest::ChildWith(client, RegistryVariable());
  ASSERT_GT(server, 0);
  ASSERT_EQ(::kill(server, SIGKILL), 0);
  transferring.Release();
  const Outcome run = WaitWithin(client, 120);
  EXPECT_EQ(run.exitCode, 4) << run.err;
  EXPECT_NE(run.err.find("zepclient: Execute failed: 0x80010108: the server process ended (killed by signal 9)"),
            std::string::npos)
      << run.err;
  EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
}

// A scheduler's SIGTERM to every process of a zepclient run while a process
// of it is still starting (the server zepclient starts, the slave the
// server starts): the process holds it until it has decided what it means,
// so the run is aborted by its client as when the signal comes later; no
// process is ended by it, and none is reported as one that cannot start.
TEST_F(InterruptProcess, AGroupSigtermWhileAProcessStartsIsAnAbort) {
  FillShop(kShopRows);
  for (const char* point : {"main-starting", "slave-starting"}) {
    SCOPED_TRACE(point);
    Execute(Archive(), {"DELETE FROM ITEMS"});
    servertest::HoldPoint starting(dir, point);
    const pid_t client = Start(ClientArgs("DemoTransfer"), {starting.Variable()}, true);
    ASSERT_GT(client, 0);
    ASSERT_TRUE(starting.WaitReached(client)) << WaitWithin(client, 1).err;
    ASSERT_EQ(::kill(-client, SIGTERM), 0);
    starting.Release();
    const Outcome run = WaitWithin(client, 120);
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_EQ(run.err.find("cannot be started"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("ended unexpectedly"), std::string::npos) << run.err;
    EXPECT_EQ(servertest::ProcessesWith(RegistryVariable()), 0) << "a process of the run outlived zepclient";
    EXPECT_LE(ArchiveRows(), 100) << "the first step ran on after the signal";
    const std::vector<std::string> job = DemoJob();
    if (std::string(point) == "main-starting") {
      // zepclient had the signal before it asked for the run: none ran.
      EXPECT_TRUE(job.empty()) << job[0];
    } else {
      ASSERT_EQ(job.size(), 1u);
      EXPECT_EQ(job[0].substr(0, 4), "1|4|") << job[0];
      EXPECT_NE(job[0].find("The run was aborted by its client"), std::string::npos) << job[0];
    }
    EXPECT_GE(WaitForNoProcess(30), 0);
  }
}

// A console run that ends as usual ends after its slave: nothing of the run
// is left when the program has ended.
TEST_F(InterruptProcess, AConsoleRunEndsAfterItsSlaves) {
  const Outcome run = Console("DemoTransfer");
  EXPECT_EQ(servertest::ProcessesWith(RegistryVariable()), 0) << "a slave outlived the console run";
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

// Ctrl-C on zepclient (SIGINT to its process group, its server and slave
// included) and SIGTERM to zepclient alone: zepclient asks its server to
// abort the run, the exit that loops for ever stops, the job ends cancelled
// and names the client's abort, as the run's digest does, zepclient exits
// with the run's fatal level, and no process of the run is left.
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
    // The run's digest, an error line, leads with the abort as the job does.
    EXPECT_NE(run.out.find("\t2\tThe run was aborted by its client (AbortExecution): 1 step failed, "),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("The run ended"), std::string::npos) << run.out;
  }
}

// zepclient tells each signal as it takes it, in the order taken, while its
// server has yet to answer the abort (held as it takes the call): the first
// SIGTERM, then a second one from another process. Once the server answers,
// zepclient says that it has taken the abort, and the run ends aborted.
TEST_F(InterruptProcess, ZepclientTellsEachSignalAsItTakesIt) {
  UseEndlessExit();
  servertest::HoldPoint aborting(dir, "main-run-aborting");
  const pid_t client = Start(ClientArgs("DemoTransfer"), {aborting.Variable()}, true);
  ASSERT_GT(client, 0);
  ASSERT_TRUE(WaitWhileRunning(client, [this] { return Spinning(); })) << WaitWithin(client, 1).err;
  ASSERT_EQ(::kill(client, SIGTERM), 0);
  ASSERT_TRUE(aborting.WaitReached(client)) << WaitWithin(client, 1).err;
  const std::string first = "zepclient: SIGTERM received: asking the server to abort the run\n";
  const std::string second = "zepclient: SIGTERM received again: the run is being aborted already\n";
  const auto told = [&](const std::string& prmLine) {
    return WaitWhileRunning(client, [&] { return servertest::ReadFile(dir / "err.txt").find(prmLine) != std::string::npos; },
                            60);
  };
  ASSERT_TRUE(told(first)) << "the signal was not told while the server had yet to answer the abort\n"
                           << servertest::ReadFile(dir / "err.txt");
  ASSERT_EQ(SignalFromAnotherProcess(client, SIGTERM), 0);
  ASSERT_TRUE(told(second)) << "the second signal was not told while the server had yet to answer the first\n"
                            << servertest::ReadFile(dir / "err.txt");
  aborting.Release();
  const Outcome run = WaitWithin(client, 120);
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  const std::size_t answered = run.err.find("zepclient: the server has taken the abort\n");
  EXPECT_NE(answered, std::string::npos) << run.err;
  EXPECT_LT(run.err.find(first), run.err.find(second)) << run.err;
  EXPECT_LT(run.err.find(second), answered) << run.err;
  EXPECT_EQ(servertest::Occurrences(run.err, "SIGTERM received"), 2) << run.err;
  const std::vector<std::string> job = DemoJob();
  ASSERT_EQ(job.size(), 1u);
  EXPECT_EQ(job[0].substr(0, 4), "1|4|") << job[0];
  EXPECT_NE(job[0].find("The run was aborted by its client"), std::string::npos) << job[0];
  EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
}

// zepclient whose server stops (SIGSTOP) once it has the abort, before it
// takes it: zepclient has told the signal; the call goes unanswered for the
// call time-out (ZEPCOM_CALL_TIMEOUT, 3 s here), the server is treated as
// gone and ended, and its run with it, unaborted: zepclient says that the
// server did not answer and that the job stays open, never that the run was
// aborted, and exits as for a call that failed. The job is open.
TEST_F(InterruptProcess, ZepclientWhoseServerDoesNotAnswerTheAbortSaysSo) {
  UseEndlessExit();
  servertest::HoldPoint aborting(dir, "main-run-aborting");
  const pid_t client = Start(ClientArgs("DemoTransfer"), {"ZEPCOM_CALL_TIMEOUT=3", aborting.Variable()}, true);
  ASSERT_GT(client, 0);
  ASSERT_TRUE(WaitWhileRunning(client, [this] { return Spinning(); })) << WaitWithin(client, 1).err;
  const pid_t server = servertest::ChildWith(client, RegistryVariable());
  ASSERT_GT(server, 0);
  ASSERT_EQ(::kill(client, SIGINT), 0);
  ASSERT_TRUE(aborting.WaitReached(client)) << WaitWithin(client, 1).err;
  ASSERT_EQ(::kill(server, SIGSTOP), 0);
  aborting.Release();  // the byte waits in the FIFO: the server stays where it is
  const Outcome run = WaitWithin(client, 120);
  EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
  const std::size_t told = run.err.find(FirstSigintTold(true));
  const std::size_t unanswered = run.err.find("zepclient: the server did not answer the abort");
  EXPECT_NE(told, std::string::npos) << run.err;
  ASSERT_NE(unanswered, std::string::npos) << run.err;
  EXPECT_LT(told, unanswered) << run.err;
  EXPECT_NE(run.err.find("the run's job stays open", unanswered), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("the run was aborted"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("holds its outcome"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("the server has taken the abort"), std::string::npos) << run.err;
  EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
  const std::vector<std::string> job = DemoJob();
  ASSERT_EQ(job.size(), 1u);
  EXPECT_EQ(job[0].substr(0, 2), "0|") << job[0];
}

// One stop, one exit code, on the console and through zepclient, while
// another process holds the configuration database locked for the whole
// test with a busy time-out of ten minutes: a SIGTERM while the load waits
// for the lock (held exclusively: nothing can be read), or while the job's
// first row does (held for writing), ends the run two seconds later with
// exit code 3; a second SIGINT there (sent while the first is held on its
// way to the run, so that it comes before the first's grace) ends it at
// once, 130 (a load at once, the job's first row after the grace every
// job-log write of an aborted run has), and both programs say that it ended before its job was
// written (no job log holds it). Nothing is written, and no line of the run
// names the busy time-out: the load's failure is led by the stop and says
// that its wait was cancelled, and the job log's (its first write cut) is
// led by the stop too.
TEST_F(InterruptProcess, OneStopOneExitCodeWhileTheConfigurationDatabaseIsLocked) {
  enum Where { Loading, OpeningTheJob };
  const struct {
    const char* what;
    Where where;
    bool twice;
    bool client;
    int exitCode;
  } cases[] = {
      {"SIGTERM to the console run while the configuration loads", Loading, false, false, 3},
      {"SIGTERM to zepclient while the configuration loads", Loading, false, true, 3},
      {"SIGTERM to the console run while the job's first row waits", OpeningTheJob, false, false, 3},
      {"SIGTERM to zepclient while the job's first row waits", OpeningTheJob, false, true, 3},
      {"a second SIGINT to the console run while the configuration loads", Loading, true, false, 130},
      {"a second SIGINT to zepclient while the configuration loads", Loading, true, true, 130},
      {"a second SIGINT to the console run while the job's first row waits", OpeningTheJob, true, false, 130},
      {"a second SIGINT to zepclient while the job's first row waits", OpeningTheJob, true, true, 130},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    servertest::SqliteLockHolder lock(config, c.where == Loading ? servertest::SqliteLockHolder::Exclusive
                                                                 : servertest::SqliteLockHolder::Immediate);
    ASSERT_TRUE(lock.Held());
    // The moment of the stop: the load about to open the database (for
    // zepclient: its Execute asked, Init's load under way), or the job's
    // first row about to be written.
    const char* point = c.where == OpeningTheJob ? "main-job-opening"
                        : c.client             ? "main-execute-starting"
                                               : "main-loading";
    servertest::HoldPoint moment(dir, point);
    servertest::HoldPoint aborting(dir, "main-run-aborting");
    const std::vector<std::string> args = WithServer(c.client ? ClientArgs("DemoTransfer") : ConsoleArgs("DemoTransfer"),
                                                     "file:" + config + "?busy_timeout=600000");
    const std::string holds = c.twice ? servertest::HoldPoint::Variable({&moment, &aborting}) : moment.Variable();
    const pid_t leader = Start(args, {holds}, true);
    ASSERT_GT(leader, 0);
    ASSERT_TRUE(moment.WaitReached(leader)) << WaitWithin(leader, 1).err;
    const Clock::time_point sent = Clock::now();
    ASSERT_EQ(::kill(leader, c.twice ? SIGINT : SIGTERM), 0);
    if (c.twice) {
      ASSERT_TRUE(aborting.WaitReached(leader)) << WaitWithin(leader, 1).err;
      ASSERT_EQ(SigintFromAnotherProcess(leader), 0);
    }
    aborting.Release();
    moment.Release();
    const Outcome run = WaitWithin(leader, 120);
    const double seconds = SecondsSince(sent);
    std::printf("%s: ended %.3f s after the stop\n", c.what, seconds);
    // A stop cuts the wait two seconds after it comes (the grace it leaves a
    // step of the load and a write of the job log), a second SIGINT a load's
    // at once and a job-log write's at the same grace.
    // Measured from the signal, 6 s leave a loaded two-core machine room for
    // the run's wind-down, and still fail a grace grown beyond a few seconds
    // (30 s) as they fail a wait the stop does not cut (the ten minutes).
    EXPECT_LT(seconds, 6) << "the stop did not cut the wait for the lock within its grace of 2 s";
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    const std::string text = run.out + run.err;
    EXPECT_EQ(text.find("busy time-out"), std::string::npos) << text;
    if (c.twice) {
      const std::string name = c.client ? "zepclient" : "ZEPServer-2.0-mt";
      EXPECT_NE(run.err.find(name + ": SIGINT received again: the run ends at once"), std::string::npos) << run.err;
      // No job holds the run: neither program points to one.
      EXPECT_NE(run.err.find(name + ": the run was ended at once before its job was written\n"), std::string::npos)
          << run.err;
      EXPECT_EQ(run.err.find("the job log holds"), std::string::npos) << run.err;
    } else if (c.where == Loading) {
      const std::string stop = c.client ? "The run was aborted by its client" : "The run was aborted by SIGTERM";
      const std::size_t failed = run.err.find("cannot be opened");
      EXPECT_LT(run.err.find(stop), failed) << run.err;
      EXPECT_NE(run.err.find("cancelled while it waited", failed), std::string::npos) << run.err;
    } else {
      // The job log's first write, cut by the stop: the stop leads the
      // failure, the first error line naming it.
      const std::string stop = c.client ? "The run was aborted by its client" : "The run was aborted by SIGTERM";
      const std::size_t firstError = run.err.find("Error");
      ASSERT_NE(firstError, std::string::npos) << run.err;
      const std::size_t lineEnd = run.err.find('\n', firstError);
      EXPECT_NE(run.err.substr(firstError, lineEnd - firstError).find(stop), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("cannot be written", firstError), std::string::npos) << run.err;
    }
    EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
    lock.Release();
    EXPECT_TRUE(DemoJob().empty()) << DemoJob()[0];
    EXPECT_EQ(ArchiveRows(), 0);
  }
}

// zepclient takes every signal that came before it asks for the run, even
// one its watcher has yet to read (held there): the run does not start.
TEST_F(InterruptProcess, ASignalBeforeZepclientAsksForTheRunIsTakenFirst) {
  servertest::HoldPoint asking(dir, "client-run-asking");
  servertest::HoldPoint seen(dir, "client-signal-seen");
  servertest::HoldPoint settling(dir, "client-signals-settling");
  const pid_t client = Start(ClientArgs("DemoTransfer"), {servertest::HoldPoint::Variable({&asking, &seen, &settling})}, true);
  ASSERT_GT(client, 0);
  ASSERT_TRUE(asking.WaitReached(client)) << WaitWithin(client, 1).err;
  ASSERT_EQ(::kill(client, SIGTERM), 0);
  ASSERT_TRUE(seen.WaitReached(client)) << WaitWithin(client, 1).err;
  asking.Release();
  // The signal is there, unread: zepclient waits for its watcher before it
  // decides whether to ask for the run.
  ASSERT_TRUE(settling.WaitReached(client, 60)) << "zepclient went on without the signal";
  settling.Release();
  seen.Release();
  const Outcome run = WaitWithin(client, 120);
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  EXPECT_NE(run.err.find("zepclient: the run was aborted before it began; nothing ran"), std::string::npos) << run.err;
  EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
  EXPECT_TRUE(DemoJob().empty()) << DemoJob()[0];
}

}  // namespace
