// What a run stopped from outside keeps, probed at moments of a transfer
// with the demo's user exits, each held until the signal has been taken (a
// hold point of the slave, a pipe its user exit reads, a lock on its
// target), at a randomly chosen object or batch:
//   - between two objects of a batch; as a batch has ended, its commit
//     next; inside a user exit; in a commit that waits for a reader; as the
//     next batch's transaction waits for another writer;
//   - SIGTERM: the run is aborted; the open batch commits what it finished
//     and every object the target holds is in the job log;
//   - SIGTERM to every process of the run (a scheduler's time-out, a service
//     manager's stop), the console run's and zepclient's: the run ends as
//     one whose main process alone had the signal;
//   - the main process killed: its slave rolls its open batch back and ends;
//     the job log lacks at most the last batch committed before
//     (its rows on their way).
// Each test prints its random seed and what it measured.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DemoRunTest.h"
#include "HoldPoint.h"
#include "ProcessGuard.h"
#include "SqliteLockHolder.h"

namespace {

using servertest::Outcome;
using Clock = std::chrono::steady_clock;

// The moments of a transfer at which a run is stopped.
enum class Moment { MidBatch, BatchEnd, InExit, CommitWaits, BeginWaits };
const struct MomentCase {
  const char* what;
  Moment moment;
} kMoments[] = {
    {"between two objects of a batch", Moment::MidBatch},
    {"as a batch has ended, its commit next", Moment::BatchEnd},
    {"inside a user exit", Moment::InExit},
    {"in a commit that waits for a reader of the target", Moment::CommitWaits},
    {"as the next batch's transaction waits for another writer of the target", Moment::BeginWaits},
};

class StoppedRuns : public servertest::DemoRunTest {
 protected:
  // Enough batches that a random moment falls inside one, few enough for a
  // busy two-core machine and the sanitizers.
  static constexpr long kRows = 4000;
  static constexpr long kBatch = 200;

  void SetUp() override {
    DemoRunTest::SetUp();
    if (HasFatalFailure()) return;
    AddDemoExits();
    // Every item is archived (none under 0.60, which the exits skip).
    Execute(Shop(), {"DELETE FROM ITEMS", "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                                              std::to_string(kRows) +
                                              ") INSERT INTO ITEMS SELECT x, 'Item ' || x, 1.5 FROM n"});
    Execute(config, {"UPDATE ZEP_ClassCouple SET READBATCHSIZE = " + std::to_string(kBatch) +
                     ", WRITEBATCHSIZE = " + std::to_string(kBatch) + " WHERE CLASSCOUPLEID = 1"});
    // OnBeforeCopy waits in a read of the pipe at the object whose marker
    // file the test has made (InExit).
    exitPipe = std::make_unique<servertest::HoldPoint>(dir, "exit");
    Execute(config, {"UPDATE ZEP_Script SET TEXT = 'Dim holdFso, holdLine' || char(10) || replace(TEXT, "
                     "'Function OnBeforeCopy(src, tgt, isNew)' || char(10), "
                     "'Function OnBeforeCopy(src, tgt, isNew)' || char(10) || "
                     "'  If IsEmpty(holdFso) Then Set holdFso = CreateObject(\"Scripting.FileSystemObject\")' || "
                     "char(10) || '  If holdFso.FileExists(\"" +
                     (dir / "exit-at-").string() + "\" & src.ID) Then holdLine = holdFso.OpenTextFile(\"" +
                     exitPipe->Fifo() +
                     "\").ReadLine' || char(10)) "
                     "WHERE SCRIPTID = (SELECT SCRIPTID FROM ZEP_ClassCouple WHERE CLASSCOUPLEID = 1)"});
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    RecordProperty("Seed", std::to_string(seed));
    random.seed(seed);
  }

  // An empty archive and job log for the next run.
  void Reset() {
    Execute(Archive(), {"DELETE FROM ITEMS"});
    Execute(config, {"DELETE FROM ZEP_Transaction", "DELETE FROM ZEP_JobAction", "DELETE FROM ZEP_Job"});
  }

  // A random object of the transfer, past its first and not too near its end.
  long RandomObject() { return std::uniform_int_distribution<long>(2, kRows * 9 / 10)(random); }
  // The last object of a random write batch.
  long RandomBatchEnd() { return kBatch * std::uniform_int_distribution<long>(1, kRows * 9 / 10 / kBatch)(random); }

  // A moment of the run: what holds it there, and where the slave holds
  // the abort that a signal to its main process sends it.
  class Held {
   public:
    // Names the moment, at a random object or batch where it has one.
    Held(StoppedRuns& prmTest, Moment prmMoment) : test(prmTest), moment(prmMoment) {
      switch (moment) {
        case Moment::MidBatch:
          object = test.RandomObject();
          if (object % kBatch == 0) --object;
          point = test.AtObject(object);
          break;
        case Moment::BatchEnd:
        case Moment::CommitWaits:
          object = test.RandomBatchEnd();
          point = test.AtObject(object);
          break;
        case Moment::InExit:
          object = test.RandomObject();
          std::ofstream(test.dir / ("exit-at-" + std::to_string(object))).put('\n');
          break;
        case Moment::BeginWaits:
          point = std::make_unique<servertest::HoldPoint>(test.dir, "slave-batch-committed");
          break;
      }
      // Between objects the abort is held as it reaches the slave, before
      // its grace begins: the moment ends within the grace. A moment that
      // waits (in an exit, for a lock) is held until the grace has passed
      // and the step's waits are cut: the wait ends cut.
      const bool waits = moment == Moment::InExit || moment == Moment::CommitWaits || moment == Moment::BeginWaits;
      abortHeld = std::make_unique<servertest::HoldPoint>(test.dir, waits ? "slave-calls-cancelled" : "slave-aborting");
    }
    ~Held() {
      Resume();
      Unlock();
      if (abortHeld) abortHeld->Release();
      if (moment == Moment::InExit) std::filesystem::remove(test.dir / ("exit-at-" + std::to_string(object)));
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    // The run's environment: the moment's hold point, and with prmAbort the
    // abort's.
    std::vector<std::string> Environment(bool prmAbort) const {
      std::vector<const servertest::HoldPoint*> points;
      if (point) points.push_back(point.get());
      if (prmAbort) points.push_back(abortHeld.get());
      if (points.empty()) return {};
      return {servertest::HoldPoint::Variable(points)};
    }
    std::string What() const { return object != 0 ? "at object " + std::to_string(object) : "at the first commit"; }
    // The objects that the archive keeps when the abort meets the run at
    // this moment, at least and at most: the open batch commits what it
    // finished, up to the object held or the one after it between objects
    // (the exits after an object see the abort in an order of their own),
    // up to the object held at a batch's end; an exit that the abort
    // interrupts fails its object; a commit whose wait the abort cuts rolls
    // its batch back; a transaction that cannot begin takes nothing.
    std::pair<std::size_t, std::size_t> KeptByAbort() const {
      const auto kept = [](long prmLeast, long prmMost) {
        return std::pair<std::size_t, std::size_t>(static_cast<std::size_t>(prmLeast),
                                                    static_cast<std::size_t>(prmMost));
      };
      switch (moment) {
        case Moment::MidBatch: return kept(object, object + 1);
        case Moment::BatchEnd: return kept(object, object);
        case Moment::InExit: return kept(object - 1, object - 1);
        case Moment::CommitWaits: return kept(object - kBatch, object - kBatch);
        case Moment::BeginWaits: return kept(kBatch, kBatch);
      }
      return kept(0, 0);
    }

    // Waits until the run prmLeader is at the moment, held there.
    ::testing::AssertionResult Reach(pid_t prmLeader) {
      if (moment == Moment::InExit) {
        if (!test.exitPipe->WaitReachedUntaken(prmLeader)) return ::testing::AssertionFailure() << "no exit waited";
        return ::testing::AssertionSuccess();
      }
      if (!point->WaitReached(prmLeader)) return ::testing::AssertionFailure() << "the slave did not hold";
      if (moment != Moment::CommitWaits && moment != Moment::BeginWaits) return ::testing::AssertionSuccess();
      // The target locked while the slave holds: its commit (its next
      // transaction's begin) then waits for the lock, until Unlock.
      lock = std::make_unique<servertest::SqliteLockHolder>(
          test.Archive(), moment == Moment::CommitWaits ? servertest::SqliteLockHolder::Read
                                                        : servertest::SqliteLockHolder::Immediate);
      if (!lock->Held()) return ::testing::AssertionFailure() << "the target could not be locked";
      point->Release();
      return ::testing::AssertionSuccess();
    }
    // Once the run prmLeader has been signalled: waits until the slave
    // holds the abort, lets the run go on from the moment, and then the
    // abort.
    ::testing::AssertionResult Abort(pid_t prmLeader) {
      if (!abortHeld->WaitReached(prmLeader)) return ::testing::AssertionFailure() << "the slave held no abort";
      Resume();
      abortHeld->Release();
      return ::testing::AssertionSuccess();
    }
    // The run goes on from the moment; a wait for the lock goes on until
    // Unlock (so that a wait that the abort cuts ends cut).
    void Resume() {
      if (point) point->Release();
      if (moment == Moment::InExit) test.exitPipe->Release();
    }
    void Unlock() {
      if (lock) lock->Release();
    }

   private:
    StoppedRuns& test;
    Moment moment;
    long object = 0;
    std::unique_ptr<servertest::HoldPoint> point;
    std::unique_ptr<servertest::HoldPoint> abortHeld;
    std::unique_ptr<servertest::SqliteLockHolder> lock;
  };

  // The moment the run's transfer has processed object prmObject: its
  // slave holds there until the test has done what it does at that moment
  // (Release), however fast or slow the machine runs the transfer.
  std::unique_ptr<servertest::HoldPoint> AtObject(long prmObject) {
    return std::make_unique<servertest::HoldPoint>(dir, "slave-object-" + std::to_string(prmObject));
  }
  // Waits until the console run prmMain has written prmLine on standard
  // error (it has taken its signal); false when it ended first.
  bool WaitForLine(pid_t prmMain, const std::string& prmLine) {
    return WaitWhileRunning(prmMain,
                            [&] { return servertest::ReadFile(dir / "err.txt").find(prmLine) != std::string::npos; });
  }

  // The ids of a query's first column.
  static std::set<long> Ids(const std::string& prmFile, const std::string& prmSql) {
    std::set<long> ids;
    for (const std::string& row : Rows(prmFile, prmSql)) ids.insert(std::stol(row));
    return ids;
  }
  std::set<long> Archived() { return Ids(Archive(), "SELECT ID FROM ITEMS"); }
  // The exec status, status and note of the demo profile's jobs.
  std::vector<std::string> DemoJobs() {
    return Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS, COALESCE(NOTE, '') FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer'");
  }
  // The items the job log records as inserted by the transfer.
  std::set<long> Logged() {
    return Ids(config,
               "SELECT t.SOURCE FROM ZEP_Transaction t JOIN ZEP_JobAction a ON a.JOBACTIONID = t.JOBACTIONID "
               "WHERE a.CLASSSRCNAME = 'ITEMS' AND t.TRANSACTYPE = 1 AND t.JOBSTATUS < 3");
  }
  // The ids of prmA not in prmB, the first few as text.
  static std::vector<long> Minus(const std::set<long>& prmA, const std::set<long>& prmB) {
    std::vector<long> out;
    std::set_difference(prmA.begin(), prmA.end(), prmB.begin(), prmB.end(), std::back_inserter(out));
    return out;
  }
  static std::string Show(const std::vector<long>& prmIds) {
    std::string text = std::to_string(prmIds.size()) + ":";
    for (std::size_t i = 0; i < prmIds.size() && i < 5; ++i) text += " " + std::to_string(prmIds[i]);
    return text;
  }

  std::mt19937 random;
  // The pipe that OnBeforeCopy reads at the object of an InExit moment.
  std::unique_ptr<servertest::HoldPoint> exitPipe;
};

// SIGTERM at each moment of the transfer: the run ends aborted (exit 3),
// nothing of it outlives it, the archive keeps what the moment lets it
// keep, and every object the archive holds, the part of its open batch that
// an abort commits included, is in the job log, and only those.
TEST_F(StoppedRuns, SigtermsAtMomentsOfTheTransferLeaveEveryCommittedObjectInTheJobLog) {
  double slowest = 0;
  for (const MomentCase& m : kMoments) {
    Held held(*this, m.moment);
    SCOPED_TRACE(std::string("SIGTERM ") + m.what + ", " + held.What());
    Reset();
    servertest::ProcessTreeGuard guard(RegistryVariable());
    const pid_t main = Start(ConsoleArgs("DemoTransfer"), held.Environment(true));
    ASSERT_GT(main, 0);
    guard.Own(main);
    ASSERT_TRUE(held.Reach(main)) << servertest::ReadFile(dir / "err.txt");
    const Clock::time_point sent = Clock::now();
    ASSERT_EQ(::kill(main, SIGTERM), 0);
    ASSERT_TRUE(held.Abort(main)) << servertest::ReadFile(dir / "err.txt");
    const Outcome run = servertest::WaitProgram(main, dir, std::chrono::seconds(120));
    guard.Reaped(main);
    held.Unlock();
    slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - sent).count());
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_GE(servertest::SecondsUntilNoneWith(RegistryVariable(), 30), 0) << "a slave outlived the run";

    const std::set<long> archived = Archived(), logged = Logged();
    EXPECT_GE(archived.size(), held.KeptByAbort().first);
    EXPECT_LE(archived.size(), held.KeptByAbort().second);
    EXPECT_TRUE(Minus(archived, logged).empty()) << "archived, not logged: " << Show(Minus(archived, logged));
    EXPECT_TRUE(Minus(logged, archived).empty()) << "logged, not archived: " << Show(Minus(logged, archived));
  }
  std::printf("the slowest run ended %.2f s after its signal\n", slowest);
}

// SIGTERM to the whole process group of a run, as `timeout` and a service
// manager send it, at random moments of the transfer: the slaves (and the
// server zepclient started) leave the signal to their main process (to the
// client), which aborts the run; so the run ends as one whose main process
// alone had the signal: cancelled, every object the archive holds in the
// job log, exit 3, no process left. A server whose client was killed before
// has nobody to leave it to: the signal aborts its run, which ends the same
// way, its jobs naming the signal.
TEST_F(StoppedRuns, SigtermsToTheWholeGroupEndTheRunAsOneToItsMainProcess) {
  const std::vector<std::string> client = ClientArgs("DemoTransfer");
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool clientKilledFirst;
    int exitCode;
    std::string note;
  } cases[] = {
      {"the console run", ConsoleArgs("DemoTransfer"), false, 3, "The run was aborted by SIGTERM"},
      {"zepclient", client, false, 3, "The run was aborted by its client"},
      {"zepclient killed first", client, true, 128 + SIGKILL, "The run was aborted by SIGTERM"},
  };
  for (const auto& c : cases) {
    // The run of a killed client goes on until the signal: it must not end
    // first.
    const long object = c.clientKilledFirst ? RandomObject() / 2 : RandomObject();
    SCOPED_TRACE(std::string(c.what) + ", SIGTERM to the group at object " + std::to_string(object));
    Reset();
    servertest::ProcessTreeGuard guard(RegistryVariable());
    const auto at = AtObject(object);
    const pid_t leader = Start(c.args, {at->Variable()}, true);
    ASSERT_GT(leader, 0);
    guard.Own(leader);
    ASSERT_TRUE(at->WaitReached(leader)) << servertest::ReadFile(dir / "err.txt");
    if (c.clientKilledFirst) {
      ASSERT_EQ(::kill(leader, SIGKILL), 0);
    }
    const auto terminate = [&] { EXPECT_EQ(::kill(-leader, SIGTERM), 0); };
    if (!c.clientKilledFirst) {
      terminate();
      ASSERT_TRUE(WaitForLine(leader, "SIGTERM received")) << servertest::ReadFile(dir / "err.txt");
      at->Release();
    }
    const Outcome run = servertest::WaitProgram(leader, dir, std::chrono::seconds(120));
    guard.Reaped(leader);
    if (c.clientKilledFirst) {
      // The server goes on without its client until the signal.
      terminate();
      at->Release();
    }
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_GE(servertest::SecondsUntilNoneWith(RegistryVariable(), 30), 0) << "a process of the run outlived it";
    const std::string out = servertest::ReadFile(dir / "out.txt") + servertest::ReadFile(dir / "err.txt");
    EXPECT_EQ(out.find("ended unexpectedly"), std::string::npos) << out;

    const std::set<long> archived = Archived(), logged = Logged();
    EXPECT_FALSE(archived.empty());
    EXPECT_TRUE(Minus(archived, logged).empty()) << "archived, not logged: " << Show(Minus(archived, logged));
    EXPECT_TRUE(Minus(logged, archived).empty()) << "logged, not archived: " << Show(Minus(logged, archived));
    const std::vector<std::string> jobs = DemoJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].substr(0, 4), "1|4|") << jobs[0];
    EXPECT_NE(jobs[0].find(c.note), std::string::npos) << jobs[0];
  }
}

// A SIGINT that reaches a run twice within a moment, at random moments of
// the transfer: as `timeout -s INT` sends it (to its command, then to the
// command's process group), two sent 5 ms apart, and from `timeout` itself.
// It is one Ctrl-C: the run is aborted once and ends as an aborted run does
// (exit 3, the job cancelled naming the abort, every object the archive
// holds in the job log and only those), and no process of the run is left
// when the program, or `timeout`, has ended.
TEST_F(StoppedRuns, ASigintDeliveredTwiceAtOnceIsOneSigint) {
  const struct {
    const char* what;
    bool client;
    int delivery;  // 0 as timeout does, 1 twice 5 ms apart, 2 by timeout
  } cases[] = {
      {"the console run, to it and its group", false, 0}, {"zepclient, to it and its group", true, 0},
      {"the console run, twice in 5 ms", false, 1},       {"zepclient, twice in 5 ms", true, 1},
      {"the console run under timeout", false, 2},        {"zepclient under timeout", true, 2},
  };
  for (const auto& c : cases) {
    const long object = RandomObject();
    SCOPED_TRACE(std::string(c.what) + ", at object " + std::to_string(object));
    Reset();
    servertest::ProcessTreeGuard guard(RegistryVariable());
    std::vector<std::string> args = c.client ? ClientArgs("DemoTransfer") : ConsoleArgs("DemoTransfer");
    // Under timeout, timeout itself gets the signal: it passes it on as
    // when its time runs out, to its command and then to the command's
    // process group (and exits with the command's code, as it was not its
    // time that ran out).
    const auto at = AtObject(object);
    if (c.delivery == 2) args.insert(args.begin(), {"/usr/bin/timeout", "-s", "INT", "3600"});
    const pid_t leader = Start(args, {at->Variable()}, true);
    ASSERT_GT(leader, 0);
    guard.Own(leader);
    ASSERT_TRUE(at->WaitReached(leader)) << servertest::ReadFile(dir / "err.txt");
    EXPECT_EQ(::kill(leader, SIGINT), 0);
    if (c.delivery == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(::kill(leader, SIGINT), 0);
    } else if (c.delivery == 0) {
      EXPECT_EQ(::kill(-leader, SIGINT), 0);
    }
    ASSERT_TRUE(WaitForLine(leader, "SIGINT received")) << servertest::ReadFile(dir / "err.txt");
    at->Release();
    const Outcome run = servertest::WaitProgram(leader, dir, std::chrono::seconds(120));
    guard.Reaped(leader);
    EXPECT_EQ(servertest::ProcessesWith(RegistryVariable()), 0) << "a process of the run outlived it";
    const std::string err = servertest::ReadFile(dir / "err.txt");
    const std::vector<std::string> jobs = DemoJobs();
    ASSERT_EQ(jobs.size(), 1u) << err;
    EXPECT_EQ(run.exitCode, 3) << err;
    EXPECT_EQ(servertest::Occurrences(err, "SIGINT received"), 1) << err;
    EXPECT_EQ(err.find("again"), std::string::npos) << err;
    EXPECT_EQ(jobs[0].substr(0, 4), "1|4|") << jobs[0];
    EXPECT_NE(jobs[0].find(c.client ? "The run was aborted by its client" : "The run was aborted by SIGINT"),
              std::string::npos)
        << jobs[0];
    const std::set<long> archived = Archived(), logged = Logged();
    EXPECT_TRUE(Minus(archived, logged).empty()) << "archived, not logged: " << Show(Minus(archived, logged));
    EXPECT_TRUE(Minus(logged, archived).empty()) << "logged, not archived: " << Show(Minus(logged, archived));
  }
}

// The main process killed at each moment of the transfer: its slave ends
// (its channel broke), rolling its open batch back, so the archive holds
// whole batches; the job log lacks at most the last of them, whose rows
// were on their way, and logs nothing the archive does not hold.
TEST_F(StoppedRuns, MainKillsAtMomentsOfTheTransferLoseAtMostTheLastCommittedBatchFromTheJobLog) {
  double slowest = 0;
  for (const MomentCase& m : kMoments) {
    Held held(*this, m.moment);
    SCOPED_TRACE(std::string("kill ") + m.what + ", " + held.What());
    Reset();
    servertest::ProcessTreeGuard guard(RegistryVariable());
    const pid_t main = Start(ConsoleArgs("DemoTransfer"), held.Environment(false));
    ASSERT_GT(main, 0);
    guard.Own(main);
    ASSERT_TRUE(held.Reach(main)) << servertest::ReadFile(dir / "err.txt");
    ASSERT_EQ(::kill(main, SIGKILL), 0);
    EXPECT_EQ(servertest::WaitProgram(main, dir, std::chrono::seconds(30)).exitCode, 128 + SIGKILL);
    guard.Reaped(main);
    held.Resume();
    const double gone = servertest::SecondsUntilNoneWith(RegistryVariable(), 30);
    held.Unlock();
    EXPECT_GE(gone, 0) << "a slave outlived its main process";
    slowest = std::max(slowest, gone);

    const std::set<long> archived = Archived(), logged = Logged();
    EXPECT_EQ(archived.size() % kBatch, 0u) << "the open batch was not rolled back: " << archived.size();
    EXPECT_TRUE(Minus(logged, archived).empty()) << "logged, not archived: " << Show(Minus(logged, archived));
    const std::vector<long> missing = Minus(archived, logged);
    EXPECT_LE(missing.size(), static_cast<std::size_t>(kBatch)) << "archived, not logged: " << Show(missing);
    if (!missing.empty() && !logged.empty()) {
      EXPECT_LT(*logged.rbegin(), missing.front()) << "an earlier batch is missing from the job log";
    }
    EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer'"),
              (std::vector<std::string>{"0"}));
  }
  std::printf("the slowest slave ended %.2f s after its main process was killed\n", slowest);
  RecordProperty("SlowestSlaveEndMilliseconds", static_cast<int>(slowest * 1000));
}

}  // namespace
