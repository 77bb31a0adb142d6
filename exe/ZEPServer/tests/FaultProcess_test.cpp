// Faults that only real processes show: the main process killed during a
// transfer, the configuration database locked by another process, and the
// client killed while its Execute runs. Each prints the time it measured.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DemoRunTest.h"
#include "SqliteLockHolder.h"
#include "ado/postgres_testing.h"
#include "HoldPoint.h"

namespace {

using servertest::Outcome;
using Clock = std::chrono::steady_clock;

class FaultProcess : public servertest::DemoRunTest {
 protected:
  // Rows enough that a transfer runs for seconds (batches of 100 in the demo,
  // a transaction logged for each object).
  static constexpr int kShopRows = 3000;
  // Rows enough that a transfer killed after its first batch cannot end first, even on a
  // loaded machine (it ends after its first batch, so they cost only the filling).
  static constexpr int kManyShopRows = 30000;
  // What a step whose slave ended during it says of its last batch.
  static constexpr const char* kLastBatchMayBeMissing =
      "The rows of the last batch its slave committed may be missing from the job log";

  // The profile transfers the items only, to an archive whose file: URI
  // gives a busy time-out of an hour: only a cancel ends a wait for its lock.
  void TargetWaitsAnHour() {
    Execute(config, {"DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2",  // the items only
                     "UPDATE ZEP_ConnectParam SET VALUE = 'file:" + Archive() +
                         "?busy_timeout=3600000' WHERE COMPINSTANCEID = 2 AND NAME = 'Server'"});
  }

  // Waits for the run signalled at prmSent to end, and only then lets the
  // archive go: the run has ended while it was locked.
  Outcome WaitWhileLocked(pid_t prmMain, Clock::time_point prmSent, servertest::SqliteLockHolder& prmHolder) {
    Outcome run = WaitWithin(prmMain, 120);
    std::printf("the run ended %.3f s after the signal\n", SecondsSince(prmSent));
    prmHolder.Release();
    return run;
  }

  // A run stopped by SIGTERM while its step waited for the locked archive:
  // it ended as a stopped run does (exit 3, the job and its action ended as
  // cancelled, nothing written that the job log lacks), and not by a busy
  // time-out.
  void ExpectStoppedWhileLocked(const Outcome& prmRun) {
    EXPECT_EQ(prmRun.exitCode, 3) << prmRun.out << prmRun.err;
    EXPECT_NE(prmRun.err.find("SIGTERM received"), std::string::npos) << prmRun.err;
    EXPECT_EQ(prmRun.err.find("busy time-out"), std::string::npos) << prmRun.err;
    EXPECT_GE(WaitForNoProcess(30), 0) << "a slave outlived the run";
    EXPECT_EQ(Rows(Archive(), "SELECT COUNT(*) FROM ITEMS"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Transaction WHERE JOBSTATUS = 0"),
              (std::vector<std::string>{"0"}));
    EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer'"),
              (std::vector<std::string>{"1"}));
    EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_JobAction WHERE JOBACTIONEND IS NULL"),
              (std::vector<std::string>{"0"}));
  }

  // The archive holds the first n rows of the shop, n a whole number of batches.
  void ExpectWholeBatches(int prmRows) {
    const std::vector<std::string> rows =
        Rows(Archive(), "SELECT COUNT(*), COALESCE(MIN(ID), 0), COALESCE(MAX(ID), 0) FROM ITEMS");
    ASSERT_EQ(rows.size(), 1u);
    const long count = std::stol(rows[0]);
    EXPECT_GT(count, 0);
    EXPECT_LT(count, prmRows + 3) << "the transfer ended before the kill";
    EXPECT_EQ(count % 100, 0) << rows[0];
    EXPECT_EQ(rows[0], std::to_string(count) + "|1|" + std::to_string(count));
  }
};

// The slaves' channel to their main process breaks: they end, what they
// committed stays, the batch in flight goes, and the job stays open as the
// killed process left it.
TEST_F(FaultProcess, AKilledMainProcessEndsItsSlavesWithTheCommittedBatchesKept) {
  FillShop(kManyShopRows);
  servertest::HoldPoint transferring(dir, "slave-object-150");
  const pid_t main = Start(ConsoleArgs("DemoTransfer"), {transferring.Variable()});
  ASSERT_GT(main, 0);
  ASSERT_TRUE(transferring.WaitReached(main)) << servertest::WaitProgram(main, dir).err;
  ASSERT_GE(servertest::ProcessesWith(RegistryVariable()), 2);  // the main process and its slave
  ASSERT_EQ(::kill(main, SIGKILL), 0);
  EXPECT_EQ(servertest::WaitProgram(main, dir).exitCode, 128 + SIGKILL);
  transferring.Release();
  const double seconds = WaitForNoProcess(10);
  EXPECT_GE(seconds, 0) << "a slave outlived its main process by 10 s";
  std::printf("slaves ended %.3f s after their main process was killed\n", seconds);
  RecordProperty("SlavesEndedMilliseconds", static_cast<int>(seconds * 1000));
  ExpectWholeBatches(kManyShopRows);
  EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer'"),
            (std::vector<std::string>{"0"}));
}

// SIGTERM (a scheduler's time-out) and SIGINT (Ctrl-C) abort a console run
// the way AbortExecution does: the slave's transfer (no user exits here)
// stops where its batch ends and commits it, the job ends as cancelled with
// its action, the step the abort stopped ends fatal with the abort as its
// note's first line, and the process exits with the fatal level.
TEST_F(FaultProcess, ASignalAbortsTheRunAndCancelsItsJob) {
  FillShop(kManyShopRows);
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    Execute(Archive(), {"DELETE FROM ITEMS"});
    servertest::HoldPoint transferring(dir, "slave-object-150");
    const pid_t main = Start(ConsoleArgs("DemoTransfer"), {transferring.Variable()});
    ASSERT_GT(main, 0);
    ASSERT_TRUE(transferring.WaitReached(main)) << servertest::WaitProgram(main, dir).err;
    const Clock::time_point sent = Clock::now();
    ASSERT_EQ(::kill(main, signal), 0);
    ASSERT_TRUE(WaitWhileRunning(main, [this] {
      return servertest::ReadFile(dir / "err.txt").find(" received: the run is aborted") != std::string::npos;
    })) << WaitWithin(main, 1).err;
    transferring.Release();
    const Outcome run = WaitWithin(main, 120);
    std::printf("the run ended %.3f s after the signal\n", SecondsSince(sent));
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_NE(run.err.find(signal == SIGTERM ? "SIGTERM received" : "SIGINT received"), std::string::npos) << run.err;
    EXPECT_GE(WaitForNoProcess(30), 0) << "a slave outlived the run";
    ExpectWholeBatches(kManyShopRows);
    EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE JOBEXECSTATUS = 0 OR JOBEND IS NULL"),
              (std::vector<std::string>{"0"}));
    EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer' "
                           "ORDER BY JOBID DESC LIMIT 1"),
              (std::vector<std::string>{"1"}));
    EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_JobAction a JOIN ZEP_Job j ON j.JOBID = a.JOBID "
                           "WHERE a.JOBACTIONEND IS NULL"),
              (std::vector<std::string>{"0"}));
    const std::vector<std::string> step =
        Rows(config, "SELECT a.JOBSTATUS, COALESCE(a.NOTE, '') FROM ZEP_JobAction a JOIN ZEP_Job j ON j.JOBID = "
                     "a.JOBID ORDER BY j.JOBID DESC LIMIT 1");
    ASSERT_EQ(step.size(), 1u);
    EXPECT_EQ(step[0].rfind(std::string("4|The run was aborted by ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"), 0),
              0u)
        << step[0];
  }
}

// A slave killed during its transfer: the main process says so once on
// standard error, even at verbose level 0, naming the step and how its slave
// ended before the COM detail, and "Step failed:" gives that as the step's
// reason; the step's row holds the fatal status and the reason, the job of
// the run holds it once in its note (no job of the server repeats it); the
// run exits with the fatal level.
TEST_F(FaultProcess, AKilledSlaveIsReportedOnceOnTheConsoleAndInTheJobLog) {
  FillShop(kManyShopRows);
  std::vector<std::string> args = ConsoleArgs("DemoTransfer");
  args[2] = "-VERBOSE:0";
  servertest::HoldPoint transferring(dir, "slave-object-150");
  const pid_t main = Start(args, {transferring.Variable()});
  ASSERT_GT(main, 0);
  ASSERT_TRUE(transferring.WaitReached(main)) << servertest::WaitProgram(main, dir).err;
  pid_t slave = 0;
  for (const pid_t pid : servertest::ProcessIdsWith(RegistryVariable())) {
    if (pid != main) slave = pid;
  }
  ASSERT_GT(slave, 0);
  ASSERT_EQ(::kill(slave, SIGKILL), 0);
  const Outcome run = WaitWithin(main, 120);
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  const std::string ended = "The slave process of step 1 (DemoArchive.Archive) ended unexpectedly (killed by signal 9)";
  const std::string stepFailed = "Step failed: DemoTransfer: Data transfer DemoShop::ITEMS --> DemoArchive::ITEMS: " + ended + "\n";
  EXPECT_EQ(servertest::Occurrences(run.err, stepFailed), 1) << run.err;
  EXPECT_EQ(servertest::Occurrences(run.err, ended), 2) << run.err;  // the status, and the step's reason
  EXPECT_EQ(servertest::Occurrences(run.err, "A call to a slave process failed"), 1) << run.err;
  EXPECT_EQ(servertest::Occurrences(run.err, "disconnected from its clients"), 1) << run.err;
  EXPECT_LT(run.err.find(ended), run.err.find("A call to a slave process failed")) << run.err;
  // The slave writes to the same console: the banner is there once.
  EXPECT_EQ(servertest::Occurrences(run.out, "Internal version 2.0.2"), 1) << run.out;
  ExpectWholeBatches(kManyShopRows);
  EXPECT_EQ(Rows(config, "SELECT PROFILENAME, JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job"),
            (std::vector<std::string>{"DemoTransfer|1|4"}));
  const std::vector<std::string> note = Rows(config, "SELECT COALESCE(NOTE, '') FROM ZEP_Job");
  ASSERT_EQ(note.size(), 1u);
  EXPECT_EQ(servertest::Occurrences(note[0], ended), 1) << note[0];
  EXPECT_EQ(servertest::Occurrences(note[0], "A call to a slave process failed"), 1) << note[0];
  // It may have committed a batch whose rows were on their way: the step and
  // the job say so.
  EXPECT_EQ(servertest::Occurrences(note[0], kLastBatchMayBeMissing), 1) << note[0];
  EXPECT_EQ(Rows(config, "SELECT JOBSTATUS, COALESCE(NOTE, '') FROM ZEP_JobAction"),
            (std::vector<std::string>{"4|" + ended + "\n" + kLastBatchMayBeMissing + "\n"}));
}

// A slave that stops answering (stopped, hung) is ended by its main process
// once its call has gone unanswered for the call time-out: the step's
// failure says so, and not that the slave was killed, which was the main's
// own doing.
TEST_F(FaultProcess, ASlaveThatDoesNotAnswerIsReportedAsNotAnswering) {
  FillShop(kManyShopRows);
  std::vector<std::string> args = ConsoleArgs("DemoTransfer");
  args[2] = "-VERBOSE:0";
  servertest::HoldPoint transferring(dir, "slave-object-150");
  const pid_t main = Start(args, {"ZEPCOM_CALL_TIMEOUT=3", transferring.Variable()});
  ASSERT_GT(main, 0);
  ASSERT_TRUE(transferring.WaitReached(main)) << servertest::WaitProgram(main, dir).err;
  pid_t slave = 0;
  for (const pid_t pid : servertest::ProcessIdsWith(RegistryVariable())) {
    if (pid != main) slave = pid;
  }
  ASSERT_GT(slave, 0);
  ASSERT_EQ(::kill(slave, SIGSTOP), 0);
  transferring.Release();  // the byte waits in the FIFO: the slave stays where it is
  const Outcome run = WaitWithin(main, 120);
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  const std::string ended = "The slave process of step 1 (DemoArchive.Archive) ended unexpectedly (did not answer "
                            "for 3 s; the main process ended it)";
  EXPECT_EQ(servertest::Occurrences(run.err, "Step failed: DemoTransfer: Data transfer DemoShop::ITEMS --> "
                                             "DemoArchive::ITEMS: " + ended + "\n"),
            1)
      << run.err;
  EXPECT_EQ(servertest::Occurrences(run.err, "killed by signal"), 0) << run.err;
  ExpectWholeBatches(kManyShopRows);
  EXPECT_EQ(Rows(config, "SELECT JOBSTATUS, COALESCE(NOTE, '') FROM ZEP_JobAction"),
            (std::vector<std::string>{"4|" + ended + "\n" + kLastBatchMayBeMissing + "\n"}));
  ExpectNoHiddenBatch();
}

// A slave that does not end once its main process has released it (it is
// stopped just as its object went, its step done and its job closing) does
// not keep the console: once the console's wait for its slaves has passed
// it ends the slave, says so on standard error, and exits with the run's
// own code; nothing of the run is left.
TEST_F(FaultProcess, ASlaveThatDoesNotEndAfterTheRunIsEndedByItsMainProcess) {
  Execute(config, {"DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2"});  // the items only: one slave
  // The console says so; a server started by zepclient ends it too, says
  // nothing itself (its standard error is its client's) and tells zepclient
  // by its exit code, and zepclient says so.
  for (const bool client : {false, true}) {
    SCOPED_TRACE(client ? "zepclient's server" : "the console");
    Execute(config, {"DELETE FROM ZEP_Job"});
    servertest::HoldPoint released(dir, "slave-released");
    const pid_t main =
        Start(client ? ClientArgs("DemoTransfer") : ConsoleArgs("DemoTransfer"), {released.Variable()});
    ASSERT_GT(main, 0);
    ASSERT_TRUE(released.WaitReached(main)) << servertest::WaitProgram(main, dir).err;
    pid_t slave = 0;
    const pid_t server = client ? servertest::ChildWith(main, RegistryVariable()) : main;
    for (const pid_t pid : servertest::ProcessIdsWith(RegistryVariable())) {
      if (pid != main && pid != server) slave = pid;
    }
    ASSERT_GT(slave, 0);
    ASSERT_EQ(::kill(slave, SIGSTOP), 0);
    released.Release();  // the byte waits in the FIFO: the slave stays where it is
    const Clock::time_point stopped = Clock::now();
    const Outcome run = WaitWithin(main, 120);
    std::printf("the program ended %.3f s after its slave was stopped\n", SecondsSince(stopped));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(servertest::Occurrences(run.err, "ZEPServer-2.0-mt: 1 slave process had not ended 30 s after the run: "
                                               "it was ended (SIGKILL)\n"),
              client ? 0 : 1)
        << run.err;
    EXPECT_EQ(servertest::Occurrences(run.err, "zepclient: the server ended the run's slave processes that had not "
                                               "ended 30 s after the run (SIGKILL)\n"),
              client ? 1 : 0)
        << run.err;
    EXPECT_EQ(servertest::ProcessesWith(RegistryVariable()), 0) << "the stopped slave outlived the run";
    EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer'"),
              (std::vector<std::string>{"2|0"}));
  }
}

// A server that does not end once zepclient has released it (held on its
// way out, after its last object went) does not keep zepclient: after its
// wait of 45 s zepclient ends it, says so, and exits with the run's code;
// nothing of the run is left.
TEST_F(FaultProcess, AServerThatDoesNotEndAfterTheRunIsEndedByZepclient) {
  Execute(config, {"DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2"});  // the items only: one slave
  servertest::HoldPoint ending(dir, "main-server-ending");
  const pid_t client = Start(ClientArgs("DemoTransfer"), {ending.Variable()});
  ASSERT_GT(client, 0);
  ASSERT_TRUE(ending.WaitReached(client)) << servertest::WaitProgram(client, dir).err;
  const Clock::time_point held = Clock::now();
  const Outcome run = WaitWithin(client, 120);  // the hold is never released
  std::printf("zepclient ended %.3f s after its server was held\n", SecondsSince(held));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(servertest::Occurrences(run.err, "zepclient: the server had not ended 45 s after its run: it was ended "
                                             "(SIGKILL)\n"),
            1)
      << run.err;
  EXPECT_GE(WaitForNoProcess(10), 0) << "the held server outlived zepclient";
  EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer'"),
            (std::vector<std::string>{"2|0"}));
}

// Another process holds the configuration database under an exclusive lock
// (the sqlite3 shell, in exclusive locking mode inside a transaction) for
// longer than the busy time-out. The database lies as in the README's demo,
// in a folder "zep-demo" reached with the password "zep": every line names
// the file as it is, and none shows the password.
TEST_F(FaultProcess, ALockedConfigurationDatabaseEndsTheRunNamingItAndTheLock) {
  const std::filesystem::path demo = dir / "zep-demo";
  ASSERT_TRUE(std::filesystem::create_directory(demo));
  std::filesystem::rename(config, demo / "config.sqlite");
  config = (demo / "config.sqlite").string();
  servertest::SqliteLockHolder holder(config, servertest::SqliteLockHolder::Exclusive);
  ASSERT_TRUE(holder.Held());

  const Clock::time_point start = Clock::now();
  const Outcome locked = Console("DemoTransfer");
  const double seconds = SecondsSince(start);
  std::printf("the locked run ended after %.3f s\n", seconds);
  RecordProperty("LockedRunMilliseconds", static_cast<int>(seconds * 1000));
  EXPECT_EQ(locked.exitCode, 4) << locked.out << locked.err;
  const std::string text = locked.out + locked.err;
  // The database by its path, and the lock.
  EXPECT_NE(text.find("'" + config + "': database is locked (could not get its lock within the busy time-out of 5000 ms"),
            std::string::npos)
      << text;
  // Nothing of the run is a password, so nothing reads masked; and once the
  // folders holding "zep" in their names are taken out, no line holds the
  // password as a word of its own.
  EXPECT_EQ(text.find("********"), std::string::npos) << text;
  std::string rest = text;
  for (const std::string& folder : {demo.string(), dir.string()}) {
    for (std::size_t at = rest.find(folder); at != std::string::npos; at = rest.find(folder, at))
      rest.erase(at, folder.size());
  }
  const auto inWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  for (std::size_t at = rest.find("zep"); at != std::string::npos; at = rest.find("zep", at + 1)) {
    const bool alone = (at == 0 || !inWord(rest[at - 1])) && (at + 3 >= rest.size() || !inWord(rest[at + 3]));
    EXPECT_FALSE(alone) << "the password stands in: " << rest.substr(rest.rfind('\n', at) + 1, 200);
  }

  holder.Release();  // the shell ends and lets go
  EXPECT_EQ(Rows(Archive(), "SELECT COUNT(*) FROM ITEMS"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job"), (std::vector<std::string>{"0"}));

  const Outcome next = Console("DemoTransfer");
  EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
  EXPECT_EQ(Rows(Archive(), "SELECT COUNT(*) FROM ITEMS"), (std::vector<std::string>{"3"}));
}

// The same lock met through zepclient: its Execute comes while the load that
// Init started waits for the lock (held before its open until Execute waits
// for it), and answers that load's failure instead of loading again: one
// load, one busy time-out, exit 4.
TEST_F(FaultProcess, ZepclientLoadsALockedConfigurationDatabaseOnce) {
  servertest::SqliteLockHolder holder(config, servertest::SqliteLockHolder::Exclusive);
  ASSERT_TRUE(holder.Held());
  servertest::HoldPoint loading(dir, "main-loading");
  servertest::HoldPoint joining(dir, "main-loader-joining");
  const pid_t client = Start(WithServer(ClientArgs("DemoTransfer"), "file:" + config + "?busy_timeout=1000"),
                             {servertest::HoldPoint::Variable({&loading, &joining})});
  ASSERT_GT(client, 0);
  ASSERT_TRUE(loading.WaitReached(client)) << WaitWithin(client, 1).err;
  ASSERT_TRUE(joining.WaitReached(client)) << WaitWithin(client, 1).err;
  joining.Release();
  loading.Release();
  const Outcome run = WaitWithin(client, 120);
  EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
  EXPECT_EQ(servertest::Occurrences(run.out, "Loading the configuration"), 1) << run.out;
  EXPECT_NE(run.err.find("database is locked"), std::string::npos) << run.err;
}

// Another writer holds the target database locked for the whole run: the
// step waits the busy time-out, then fails with one error that names the
// database and the wait, and no follow-up of the transaction that never
// began; the run exits 2 and says so on standard error.
TEST_F(FaultProcess, ALockedTargetFailsItsStepNamingTheDatabaseAndTheWait) {
  Execute(config, {"DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2"});  // the items only
  servertest::SqliteLockHolder holder(Archive());
  ASSERT_TRUE(holder.Held());
  std::vector<std::string> args = ConsoleArgs("DemoTransfer");
  for (std::string& a : args)
    if (a == "-VERBOSE:1") a = "-VERBOSE:0";
  const Outcome run = Run(args);
  holder.Release();
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  const std::string said = "database is locked: the SQLite database '" + Archive() +
                           "': could not get its lock within the busy time-out of 5000 ms (other connections held it "
                           "at every try, for ";
  EXPECT_NE(run.err.find("Step failed: DemoTransfer: Data transfer DemoShop::ITEMS --> DemoArchive::ITEMS: " + said),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("No transaction is active"), std::string::npos) << run.err;
  const std::vector<std::string> step = Rows(config, "SELECT JOBSTATUS, NOTE FROM ZEP_JobAction");
  ASSERT_EQ(step.size(), 1u);
  EXPECT_NE(step[0].find(said), std::string::npos) << step[0];
  EXPECT_EQ(step[0].find("No transaction is active"), std::string::npos) << step[0];
  EXPECT_EQ(Rows(Archive(), "SELECT COUNT(*) FROM ITEMS"), (std::vector<std::string>{"0"}));
}

// A target that cannot be opened (another process holds it under an
// exclusive lock past its busy time-out; an ODBC data source that does not
// exist) fails its step with the open's own reason first: "Step failed:"
// gives it after the instance it names, and the same line (with its
// message number) leads the step's note and the job's; the provider's
// error with its context follows in the step's note.
TEST_F(FaultProcess, ATargetThatCannotBeOpenedFailsItsStepWithTheOpensReason) {
  Execute(config, {"DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2"});  // the items only
  // A busy time-out of 200 ms: the open gives up soon.
  const std::string locked = "file:" + Archive() + "?busy_timeout=200";
  const struct Case {
    const char* what;
    std::string server;
    bool holdLock;
    std::string reason;
  } cases[] = {
      {"locked by another process", locked, true,
       "Cannot open the SQLite database '" + locked +
           "': database is locked (could not get its lock within the busy time-out of 200 ms: other connections "
           "held it at every try; run again when they let it go)"},
      {"an ODBC data source that does not exist", "odbc:ZEPNoSuchDataSource", false,
       "Cannot connect to the ODBC data source 'ZEPNoSuchDataSource': [unixODBC][Driver Manager]Data source name "
       "not found"},
  };
  // No ODBC data source of the machine's or the user's is read.
  const std::vector<std::string> noDataSources = {"ODBCSYSINI=" + dir.string(),
                                                  "ODBCINI=" + (dir / "odbc.ini").string()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Execute(config, {"DELETE FROM ZEP_Transaction", "DELETE FROM ZEP_JobAction", "DELETE FROM ZEP_Job",
                     "UPDATE ZEP_ConnectParam SET VALUE = '" + c.server +
                         "' WHERE COMPINSTANCEID = 2 AND NAME = 'Server'"});
    std::optional<servertest::SqliteLockHolder> holder;
    if (c.holdLock) {
      holder.emplace(Archive(), servertest::SqliteLockHolder::Exclusive);
      ASSERT_TRUE(holder->Held());
    }
    std::vector<std::string> args = ConsoleArgs("DemoTransfer");
    for (std::string& a : args)
      if (a == "-VERBOSE:1") a = "-VERBOSE:0";
    const Outcome run = Run(args, noDataSources);
    holder.reset();
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    const std::string first = "The instance Archive cannot be opened: " + c.reason;
    EXPECT_NE(
        run.err.find("Step failed: DemoTransfer: Data transfer DemoShop::ITEMS --> DemoArchive::ITEMS: " + first),
        std::string::npos)
        << run.err;
    const std::vector<std::string> step = Rows(config, "SELECT JOBSTATUS, NOTE FROM ZEP_JobAction");
    ASSERT_EQ(step.size(), 1u);
    EXPECT_EQ(step[0].rfind("4|Fatal Error (5164): " + first, 0), 0u) << step[0];
    EXPECT_NE(step[0].find("Description = " + c.reason), std::string::npos) << step[0];
    const std::vector<std::string> job = Rows(config, "SELECT NOTE FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer'");
    ASSERT_EQ(job.size(), 1u);
    EXPECT_EQ(job[0].rfind("Fatal Error (5164): " + first, 0), 0u) << job[0];
    EXPECT_EQ(Rows(Archive(), "SELECT COUNT(*) FROM ITEMS"), (std::vector<std::string>{"0"}));
  }
}

// A run stopped while its step waits for a target another writer holds
// locked, with a busy time-out far longer than the test: the abort cancels
// the statement that waits once its grace has passed, and the run ends as a
// stopped run does (exit 3, the job cancelled, nothing written that the job
// log lacks) while the lock is still held; the lock goes only afterwards.
TEST_F(FaultProcess, AStopReachesAStepThatWaitsForALockedTarget) {
  TargetWaitsAnHour();
  servertest::SqliteLockHolder holder(Archive());
  ASSERT_TRUE(holder.Held());
  const pid_t main = Start(ConsoleArgs("DemoTransfer"));
  ASSERT_GT(main, 0);
  // The step has begun: it reads the shop and waits for the archive.
  ASSERT_TRUE(WaitWhileRunning(main, [this] { return Count(config, "SELECT COUNT(*) FROM ZEP_JobAction") > 0; }))
      << servertest::WaitProgram(main, dir).err;
  const Clock::time_point sent = Clock::now();
  ASSERT_EQ(::kill(main, SIGTERM), 0);
  const Outcome run = WaitWhileLocked(main, sent, holder);
  ExpectStoppedWhileLocked(run);
}

// The abort's grace has passed before the step first waits: the
// transaction of its DeleteAll begins only then (a transfer stopped by
// then begins no batch of its own), finds the target locked by another
// writer, and gives up at once instead of waiting out the hour. The run
// ends as above while the lock is still held.
TEST_F(FaultProcess, AStopReachesAWaitForALockedTargetThatBeginsAfterTheGrace) {
  TargetWaitsAnHour();
  Execute(config, {"UPDATE ZEP_DataTransfer SET DELETETYPE = 3 WHERE DATATRANSFERID = 1"});
  servertest::SqliteLockHolder holder(Archive());
  ASSERT_TRUE(holder.Held());
  servertest::HoldPoint connect(dir, "slave-target-connect");
  servertest::HoldPoint cancelled(dir, "slave-calls-cancelled");
  const pid_t main = Start(ConsoleArgs("DemoTransfer"), {servertest::HoldPoint::Variable({&connect, &cancelled})});
  ASSERT_GT(main, 0);
  ASSERT_TRUE(connect.WaitReached(main)) << servertest::WaitProgram(main, dir).err;
  const Clock::time_point sent = Clock::now();
  ASSERT_EQ(::kill(main, SIGTERM), 0);
  // The step is held before its target while the grace passes.
  ASSERT_TRUE(cancelled.WaitReached(main)) << servertest::WaitProgram(main, dir).err;
  cancelled.Release();
  connect.Release();
  const Outcome run = WaitWhileLocked(main, sent, holder);
  ExpectStoppedWhileLocked(run);
  EXPECT_NE(run.err.find("Operation canceled"), std::string::npos) << run.err;
}

// Another writer holds the target so that it cannot even be read: the
// step's open of the target waits for the lock as the abort comes, and
// gives up once the grace has passed. The run ends as above while the lock
// is still held.
TEST_F(FaultProcess, AStopReachesAnOpenOfALockedTarget) {
  TargetWaitsAnHour();
  // Not even read: the open, which reads the schema, waits too.
  servertest::SqliteLockHolder holder(Archive(), servertest::SqliteLockHolder::Exclusive);
  ASSERT_TRUE(holder.Held());
  servertest::HoldPoint connect(dir, "slave-target-connect");
  const pid_t main = Start(ConsoleArgs("DemoTransfer"), {connect.Variable()});
  ASSERT_GT(main, 0);
  ASSERT_TRUE(connect.WaitReached(main)) << servertest::WaitProgram(main, dir).err;
  const Clock::time_point sent = Clock::now();
  ASSERT_EQ(::kill(main, SIGTERM), 0);
  connect.Release();  // the open begins and waits while the abort comes
  const Outcome run = WaitWhileLocked(main, sent, holder);
  ExpectStoppedWhileLocked(run);
  // The step's line says that the abort cut it, then which open it cut.
  EXPECT_NE(run.err.find("Step failed: DemoTransfer: Data transfer DemoShop::ITEMS --> DemoArchive::ITEMS: The run "
                         "was aborted by SIGTERM: The instance Archive cannot be opened: Operation canceled: "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("the open was cancelled"), std::string::npos) << run.err;
}

// A run stopped while its transfer waits for a PostgreSQL target that
// another session holds locked (LOCK TABLE ... IN ACCESS EXCLUSIVE MODE: not
// even read), with no user exits. Once the abort's grace has passed the wait
// is cancelled, and no later statement of the step would reach the
// database: the transfer sees the abort at the read that failed instead of
// failing every source object after it. Waiting in the preload of the whole
// target (LoadAll, the demo's), it fails no object; waiting in the lookup of
// its first object (LoadOnDemand), that one. At verbose level 0 standard
// error says each failure in one line, with no block of context.
TEST_F(FaultProcess, AStopWhileTheTargetIsLockedFailsAtMostTheObjectInHand) {
  ado::testing::PostgresServer& pg = ado::testing::PostgresServer::Get();
  if (!pg.Available()) GTEST_SKIP() << "no PostgreSQL server: " << pg.Reason();
  const std::string db = pg.NewDatabase();
  pg.Execute(db, {"CREATE TABLE \"ITEMS\" (\"ID\" int NOT NULL, \"NAME\" varchar(40), \"AMOUNT\" numeric(10,2))",
                  "CREATE UNIQUE INDEX \"PK_ITEMS\" ON \"ITEMS\" (\"ID\")"});
  FillShop(kShopRows);
  Execute(config, {"DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2",  // the items only
                   "UPDATE ZEP_ConnectParam SET VALUE = 'Oracle' WHERE COMPINSTANCEID = 2 AND NAME = 'Provider'",
                   "INSERT INTO ZEP_ConnectParam VALUES (2, 'User', 'public')",
                   "INSERT INTO ZEP_ConnectParam VALUES (2, 'DataSource', 'odbc:" + pg.ConnectionString(db) + "')"});
  const struct {
    const char* name;
    int matchType;
    int failed;  // the objects in hand as the abort comes
  } cases[] = {{"waiting in the preload", 3, 0}, {"waiting in a lookup", 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Execute(config, {"DELETE FROM ZEP_Transaction", "DELETE FROM ZEP_JobAction", "DELETE FROM ZEP_Job",
                     "UPDATE ZEP_DataTransfer SET MATCHTYPE = " + std::to_string(c.matchType) +
                         " WHERE DATATRANSFERID = 1"});
    // Another session holds the archive's table until the run has ended.
    ado::ConnectionPtr holder;
    ado::CreateConnection(&holder);
    holder->Open("Provider=MSDAORA; Data Source=odbc:" + pg.ConnectionString(db));
    holder->BeginTrans();
    holder->Execute("LOCK TABLE \"ITEMS\" IN ACCESS EXCLUSIVE MODE");
    std::vector<std::string> args = ConsoleArgs("DemoTransfer");
    args[2] = "-VERBOSE:0";
    const pid_t main = Start(args);
    ASSERT_GT(main, 0);
    // The transfer waits for the table: its first read of it is there to stay
    // until the lock goes or the abort cancels it.
    ado::ConnectionPtr watch;
    ado::CreateConnection(&watch);
    watch->Open("Provider=MSDAORA; Data Source=odbc:" + pg.ConnectionString(db));
    ASSERT_TRUE(WaitWhileRunning(main, [&] {
      return watch->Execute("SELECT COUNT(*) FROM pg_locks WHERE NOT granted AND relation = '\"ITEMS\"'::regclass")
                 ->Fields()->Item(0L)->Value().ToString() != "0";
    })) << servertest::WaitProgram(main, dir).err;
    watch->Close();
    const Clock::time_point sent = Clock::now();
    ASSERT_EQ(::kill(main, SIGINT), 0);
    const Outcome run = WaitWithin(main, 120);
    std::printf("the run ended %.3f s after the signal\n", SecondsSince(sent));
    holder->RollbackTrans();
    holder->Close();
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_NE(run.err.find("SIGINT received"), std::string::npos) << run.err;
    EXPECT_GE(WaitForNoProcess(30), 0) << "a slave outlived the run";
    EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Transaction WHERE JOBSTATUS >= 3 AND TRANSACTYPE <> 3"),
              (std::vector<std::string>{std::to_string(c.failed)}));
    // The run's own lines and the failed object's one: no block of context,
    // and nothing for the objects the run did not try.
    EXPECT_EQ(run.err.find("Context:"), std::string::npos) << run.err;
    EXPECT_LT(servertest::Occurrences(run.err, "\n"), 20) << run.err;
  }
}

// A client that goes away does not abort the run: its Execute goes on to
// the end, the job log records the outcome, and the server process ends.
TEST_F(FaultProcess, AKilledClientLeavesItsRunToFinish) {
  FillShop(kShopRows);
  servertest::HoldPoint transferring(dir, "slave-object-150");
  const pid_t client = Start({ZEPCLIENT_PROGRAM,
                              "-Init:/ADAPTER:OleDB /Provider:SQLServer /Server:" + config +
                                  " /Database:main /User:zep /Password:zep",
                              "-Execute:/PROFILE:DemoTransfer /VERBOSE:1"},
                             {transferring.Variable()});
  ASSERT_GT(client, 0);
  ASSERT_TRUE(transferring.WaitReached(client)) << servertest::WaitProgram(client, dir).err;
  ASSERT_EQ(::kill(client, SIGKILL), 0);
  servertest::WaitProgram(client, dir);
  transferring.Release();
  const Clock::time_point killed = Clock::now();
  EXPECT_GE(WaitForNoProcess(240), 0) << "the server is still running";
  std::printf("the run and its server ended %.3f s after the client was killed\n", SecondsSince(killed));
  EXPECT_EQ(Rows(Archive(), "SELECT COUNT(*) FROM ITEMS"), (std::vector<std::string>{std::to_string(kShopRows + 3)}));
  EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer'"),
            (std::vector<std::string>{"2|0"}));
}

// The version report of a correct installation (the program, "OleDB", "Y4"
// and the ERP registered): the plug-ins' installation checks find their
// classes in the registry file, so no error is reported.
class InstalledVersionReport : public servertest::DemoRunTest {};

TEST_F(InstalledVersionReport, ListsEveryPlugInWithoutAnInstallationError) {
  const Outcome report = Run({ZEPSERVER_PROGRAM, "-Version", "-NoTimeout"});
  EXPECT_EQ(report.exitCode, 0) << report.err;
  EXPECT_EQ(report.err, "");
  EXPECT_NE(report.out.find("libZEPY4-2.0-mt.so"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("libZEPOleDB-2.0-mt.so"), std::string::npos) << report.out;
}

// Command lines of the console run and of zepclient that name nothing
// sound: each ends with a clear line and a failing exit code, runs no
// step and logs no job.
class FaultCommandLine : public servertest::DemoRunTest {};

TEST_F(FaultCommandLine, MalformedCommandLinesFailClearlyAndRunNothing) {
  const std::string connect = "/Provider:SQLServer /Server:" + config + " /Database:main /User:zep /Password:zep";
  const auto console = [](const std::string& prmProfile, const std::string& prmProvider,
                          const std::string& prmServer) {
    return std::vector<std::string>{ZEPSERVER_PROGRAM, "-PROFILE:" + prmProfile, "-NoTimeout", "/Provider:" + prmProvider,
                                    "/Server:" + prmServer, "/Database:main", "/User:zep", "/Password:zep"};
  };
  const struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    std::string says;
  } cases[] = {
      {"no configuration database",
       {ZEPSERVER_PROGRAM, "-PROFILE:DemoTransfer", "-NoTimeout", "/Provider:SQLServer", "/Database:main"},
       4,
       "connect properties are missing"},
      {"a configuration database that does not exist",
       console("DemoTransfer", "SQLServer", (dir / "none.sqlite").string()),
       4,
       "none.sqlite"},
      {"an unknown provider", console("DemoTransfer", "Nope", config), 4, "neither Oracle nor SQLServer"},
      {"an oversized profile name", console(std::string(100000, 'P'), "SQLServer", config), 4, "PPPP"},
      {"a profile name that reads as SQL", console("x' OR '1'='1", "SQLServer", config), 4, "x' OR '1'='1"},
      {"zepclient with an unknown adapter",
       {ZEPCLIENT_PROGRAM, "-Init:/ADAPTER:Nope " + connect, "-Execute:/PROFILE:DemoTransfer"},
       4,
       "Nope"},
      {"zepclient with an empty option text",
       {ZEPCLIENT_PROGRAM, "-Init", "-Execute:/PROFILE:DemoTransfer"},
       4,
       "connect properties are missing"},
      // A profile without a name (an unset variable) and a verbose level
      // the program does not have are refused before anything loads.
      {"an empty profile name", console("", "SQLServer", config), 4,
       "-PROFILE needs the name of a profile or group"},
      {"a profile switch without its name",
       {ZEPSERVER_PROGRAM, "-PROFILE", "-NoTimeout", "/Provider:SQLServer", "/Server:" + config, "/Database:main",
        "/User:zep", "/Password:zep"},
       4,
       "-PROFILE needs the name of a profile or group"},
      {"a verbose level the program does not have",
       {ZEPSERVER_PROGRAM, "-PROFILE:DemoTransfer", "-VERBOSE:5", "-NoTimeout", "/Provider:SQLServer",
        "/Server:" + config, "/Database:main", "/User:zep", "/Password:zep"},
       4,
       "-VERBOSE takes 0, 1 or 2, not \"5\""},
      {"a verbose level that is no number",
       {ZEPSERVER_PROGRAM, "-PROFILE:DemoTransfer", "-VERBOSE:x", "-NoTimeout", "/Provider:SQLServer",
        "/Server:" + config, "/Database:main", "/User:zep", "/Password:zep"},
       4,
       "-VERBOSE takes 0, 1 or 2, not \"x\""},
      // zepclient's -Execute text by the same rules, refused before a
      // server starts.
      {"zepclient with a verbose level the program does not have",
       {ZEPCLIENT_PROGRAM, "-Init:" + connect, "-Execute:/PROFILE:DemoTransfer /VERBOSE:5"},
       4,
       "zepclient: -Execute: /VERBOSE takes 0, 1 or 2, not \"5\"\n"},
      {"zepclient with a verbose level that is no number",
       {ZEPCLIENT_PROGRAM, "-Init:" + connect, "-Execute:/PROFILE:DemoTransfer /VERBOSE:x"},
       4,
       "zepclient: -Execute: /VERBOSE takes 0, 1 or 2, not \"x\"\n"},
      {"zepclient with an unknown option",
       {ZEPCLIENT_PROGRAM, "-Init:" + connect, "-Execute:/PROFILE:DemoTransfer /Bogus:1"},
       4,
       "zepclient: -Execute: unknown switch /Bogus\n"},
      {"zepclient with a mistyped profile option",
       {ZEPCLIENT_PROGRAM, "-Init:" + connect, "-Execute:/PROFIL:DemoTransfer"},
       4,
       "zepclient: -Execute: unknown switch /PROFIL (did you mean /PROFILE?)\n"},
      {"zepclient with an option of -Init in -Execute",
       {ZEPCLIENT_PROGRAM, "-Init:" + connect, "-Execute:/PROFILE:DemoTransfer /ADAPTER:OleDB"},
       4,
       "zepclient: -Execute: /ADAPTER belongs in -Init: -Execute reads /PROFILE and /VERBOSE\n"},
      {"zepclient with no profile to run",
       {ZEPCLIENT_PROGRAM, "-Init:" + connect, "-Execute:/VERBOSE:1"},
       4,
       "zepclient: -Execute: the text names no profile: -Execute needs /PROFILE:<name>\n"},
      // One run runs one profile or group: a second name is not dropped.
      {"two profiles", [&] {
         std::vector<std::string> args = console("DemoTransfer", "SQLServer", config);
         args.push_back("-PROFILE:DemoAll");
         return args;
       }(),
       4, "-PROFILE is given more than once"},
      {"zepclient with two profiles",
       {ZEPCLIENT_PROGRAM, "-Init:" + connect, "-Execute:/PROFILE:DemoTransfer /PROFILE:DemoAll"},
       4,
       "zepclient: -Execute: /PROFILE is given more than once"},
      // Nor is any other switch given twice with a value: which one counts
      // would be a guess (the first, so far, without a word).
      {"a configuration database given twice, the second missing", [&] {
         std::vector<std::string> args = console("DemoTransfer", "SQLServer", config);
         args.push_back("/Server:" + (dir / "none.sqlite").string());
         return args;
       }(),
       4, "ZEPServer-2.0-mt: /Server is given more than once: give it once, with the value meant\n"},
      {"zepclient with two -Execute",
       {ZEPCLIENT_PROGRAM, "-Init:" + connect, "-Execute:/PROFILE:DemoTransfer", "-Execute:/PROFILE:DemoAll"},
       2,
       "zepclient: -Execute is given more than once: give it once, with the value meant\n"},
      {"zepclient with two -Init",
       {ZEPCLIENT_PROGRAM, "-Init:" + connect, "-Init:/ADAPTER:OleDB", "-Execute:/PROFILE:DemoTransfer"},
       2,
       "zepclient: -Init is given more than once: give it once, with the value meant\n"},
      {"zepclient with a configuration database given twice in -Init",
       {ZEPCLIENT_PROGRAM, "-Init:" + connect + " /Server:" + (dir / "none.sqlite").string(),
        "-Execute:/PROFILE:DemoTransfer"},
       4,
       "zepclient: -Init: /Server is given more than once: give it once, with the value meant\n"},
      // Its -Init text by the options the server reads there (those of the
      // configuration database and its scripts), refused before a server
      // starts: an option it does not read would be dropped without a word.
      {"zepclient with an unknown option of -Init",
       {ZEPCLIENT_PROGRAM, "-Init:" + connect + " /Bogus:1", "-Execute:/PROFILE:DemoTransfer"},
       4,
       "zepclient: -Init: unknown switch /Bogus\n"},
      {"zepclient with a mistyped option of -Init",
       {ZEPCLIENT_PROGRAM, "-Init:" + connect + " /IMPORTSCRIP", "-Execute:/PROFILE:DemoTransfer"},
       4,
       "zepclient: -Init: unknown switch /IMPORTSCRIP (did you mean /IMPORTSCRIPT?)\n"},
      {"zepclient with an option of -Execute in -Init",
       {ZEPCLIENT_PROGRAM, "-Init:" + connect + " /VERBOSE:2", "-Execute:/PROFILE:DemoTransfer"},
       4,
       "zepclient: -Init: /VERBOSE belongs in -Execute: -Init reads the options of the configuration database "
       "and its scripts\n"},
      // A busy time-out of a file: name that is no whole number of
      // milliseconds: the configuration database is not opened, and the
      // line names the parameter.
      {"a busy time-out below 0",
       console("DemoTransfer", "SQLServer", "file:" + config + "?busy_timeout=-5"),
       4,
       "busy_timeout=-5 is no whole number of milliseconds"},
      {"zepclient with a busy time-out of 20 digits",
       {ZEPCLIENT_PROGRAM,
        "-Init:/Provider:SQLServer /Server:file:" + config +
            "?busy_timeout=12345678901234567890 /Database:main /User:zep /Password:zep",
        "-Execute:/PROFILE:DemoTransfer"},
       4,
       "busy_timeout=12345678901234567890 is no whole number of milliseconds"},
      // Given twice: which wait counts would be a guess.
      {"a busy time-out given twice",
       console("DemoTransfer", "SQLServer", "file:" + config + "?busy_timeout=100&busy_timeout=60000"),
       4,
       "busy_timeout is given more than once: give it once, with the wait meant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome run = Run(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
  }
  EXPECT_EQ(Rows(Archive(), "SELECT COUNT(*) FROM ITEMS"), (std::vector<std::string>{"0"}));
  // No profile ran: the only jobs are the server's own, which hold the errors
  // of the main process.
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE PROFILENAME NOT IN ('', 'Server')"),
            (std::vector<std::string>{"0"}));
  // zepclient's server loads at Init and again at Execute: a load that fails
  // as Init's did is told in its lines once (and in Execute's answer).
  const Outcome missing =
      Run({ZEPCLIENT_PROGRAM,
           "-Init:/Provider:SQLServer /Server:" + (dir / "none.sqlite").string() + " /Database:main /User:zep /Password:zep",
           "-Execute:/PROFILE:DemoTransfer"});
  EXPECT_EQ(missing.exitCode, 4) << missing.out << missing.err;
  EXPECT_EQ(servertest::Occurrences(missing.out, "Error (5086)"), 1) << missing.out;
  EXPECT_NE(missing.err.find("zepclient: Execute failed: 0x80004005: Error (5086)"), std::string::npos) << missing.err;
}

// A console run without a console (-NOCONSOLE, as a scheduler runs it)
// prints nothing on standard output, but one that fails says why on
// standard error, once, as the run with a console does.
TEST_F(FaultCommandLine, ARunWithoutAConsoleSaysWhyItFailsOnStandardError) {
  const auto console = [this](const std::string& prmProfile, const std::string& prmServer) {
    return std::vector<std::string>{ZEPSERVER_PROGRAM, "-PROFILE:" + prmProfile, "-NOCONSOLE", "-NoTimeout",
                                    "/Provider:SQLServer", "/Server:" + prmServer, "/Database:main", "/User:zep",
                                    "/Password:zep"};
  };
  const struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"an unknown profile", console("NoSuchProfile", config),
       "Fatal Error (5089): No profile or group of this name exists in the configuration\nContext:\n\tProfile = "
       "NoSuchProfile\n"},
      {"a configuration database that does not exist", console("DemoTransfer", (dir / "none.sqlite").string()),
       "Error (5086): The configuration database cannot be opened with the connect properties given"},
      {"a connect property left out",
       {ZEPSERVER_PROGRAM, "-PROFILE:DemoTransfer", "-NOCONSOLE", "-NoTimeout", "/Provider:SQLServer", "/Database:main"},
       "A connect property of the configuration database is missing: User"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome run = Run(c.args);
    EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(servertest::Occurrences(run.err, c.says), 1) << run.err;
  }
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE PROFILENAME NOT IN ('', 'Server')"),
            (std::vector<std::string>{"0"}));
}

// zepclient tells what its server says of the connect properties its -Init
// leaves out once, though the server loads at Init and again at Execute;
// and -Init without -Execute (nothing to run) is refused before any server
// starts.
TEST_F(FaultCommandLine, ZepclientTellsMissingConnectPropertiesOnceAndNeedsExecute) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{ZEPCLIENT_PROGRAM, "-Init:/Provider:SQLServer", "-Execute:/PROFILE:DemoTransfer"},
        std::vector<std::string>{ZEPCLIENT_PROGRAM, "-Execute:/PROFILE:DemoTransfer"}}) {
    SCOPED_TRACE(args[1]);
    const Outcome run = Run(args);
    EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
    for (const char* said : {"A connect property of the configuration database is missing: ", "\tUsage: ZEPServer\n",
                             "\tError (5084): "}) {
      EXPECT_EQ(servertest::Occurrences(run.out, said), 1) << said << " in " << run.out;
    }
  }
  const Outcome alone = Run({ZEPCLIENT_PROGRAM, "-Init:/Provider:SQLServer /Server:" + config +
                                                    " /Database:main /User:zep /Password:zep"});
  EXPECT_EQ(alone.exitCode, 2) << alone.out << alone.err;
  EXPECT_EQ(alone.out, "");  // no server, no line of one
  EXPECT_EQ(
      alone.err.rfind("zepclient: -Init needs -Execute:\"/PROFILE:<name>\" (the run to make); nothing was started\n", 0),
      0u)
      << alone.err;
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job"), (std::vector<std::string>{"0"}));
}

// Fewer than two call threads would leave a zepclient run waiting for good:
// its Execute holds one in the main process while the slave's callbacks
// wait for another; a value that is no whole number up to 10000 is a typo,
// and so is a call or activation time-out that is no number of seconds (0
// would give up at once). Each is refused before anything runs (zepclient
// where its server would start, the console run before it loads its
// configuration), with a first line that names the variable and its value;
// no job is logged.
TEST_F(FaultCommandLine, CallThreadsAndCallTimeOutsOutOfRangeAreRefusedByName) {
  const std::string connect = "/Provider:SQLServer /Server:" + config + " /Database:main /User:zep /Password:zep";
  const struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* firstLine;
  } programs[] = {
      {"zepclient", {ZEPCLIENT_PROGRAM, "-Init:" + connect, "-Execute:/PROFILE:DemoTransfer"}, "zepclient: "},
      {"a console run", ConsoleArgs("DemoTransfer"), "ZEPServer-2.0-mt: "},
  };
  const struct Setting {
    const char* variable;
    std::vector<const char*> values;
  } settings[] = {
      {"ZEPCOM_CALL_THREADS", {"1", "abc", "1x", "10001"}},
      {"ZEPCOM_CALL_TIMEOUT", {"abc", "0", "12345678901234567890", "-5", "1e3"}},
      {"ZEPCOM_ACTIVATION_TIMEOUT", {"abc", "0", "-1", "12345678901234567890"}},
  };
  for (const Setting& setting : settings) {
    for (const char* value : setting.values) {
      const std::string is = std::string(setting.variable) + " is " + value + ",";
      for (const Case& c : programs) {
        SCOPED_TRACE(std::string(c.what) + " with " + setting.variable + "=" + value);
        const Outcome run = Run(c.args, {std::string(setting.variable) + "=" + value});
        EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
        EXPECT_EQ(run.err.rfind(c.firstLine, 0), 0u) << run.err;
        EXPECT_NE(run.err.find(is), std::string::npos) << run.out << run.err;
        EXPECT_LT(run.err.find(is), run.err.find('\n')) << "the first line names the setting\n" << run.err;
      }
    }
  }
  EXPECT_EQ(Rows(Archive(), "SELECT COUNT(*) FROM ITEMS"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job"), (std::vector<std::string>{"0"}));
}

// A file that is some other application's database: the first error line
// says that it is not a configuration database, and nothing is written to it.
TEST_F(FaultCommandLine, AFileThatIsNoConfigurationDatabaseSaysSoFirst) {
  const Outcome run = Run({ZEPSERVER_PROGRAM, "-PROFILE:DemoTransfer", "-NoTimeout", "/Provider:SQLServer",
                           "/Server:" + Shop(), "/Database:main", "/User:zep", "/Password:zep"});
  EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
  EXPECT_EQ(run.err.rfind("Fatal Error (5135): The configuration database has no table ZEP_SYSPARAMTYPE", 0), 0u)
      << run.err;
  EXPECT_EQ(run.err.find("Stack = "), std::string::npos) << run.err;
  EXPECT_EQ(Rows(Shop(), "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'ZEP%'"),
            (std::vector<std::string>{"0"}));
}

}  // namespace
