// A job log that stops taking rows in the middle of a transfer: the
// configuration database locked by another writer, or the disk under it
// full. The slave holds after its first write batch has committed, the test
// brings the fault about, and lets it go on. Whatever the fault, the target
// then holds at most one committed batch that the job log lacks (the one
// whose rows were on their way), and the console says once why the job log
// broke. Each test prints the time it measured.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BusyWriter.h"
#include "DemoRunTest.h"
#include "HoldPoint.h"
#include "SqliteLockHolder.h"

namespace {

using servertest::Outcome;
using Clock = std::chrono::steady_clock;

constexpr char kBrokenLog[] = "The job log cannot be written to the configuration database '";

// The line of prmText that holds prmPart first ("" when none does).
std::string LineWith(const std::string& prmText, const std::string& prmPart) {
  const std::size_t at = prmText.find(prmPart);
  if (at == std::string::npos) return "";
  const std::size_t start = prmText.rfind('\n', at);
  const std::size_t end = prmText.find('\n', at);
  return prmText.substr(start == std::string::npos ? 0 : start + 1,
                        (end == std::string::npos ? prmText.size() : end) - (start == std::string::npos ? 0 : start + 1));
}

class JobLogProcess : public servertest::DemoRunTest {
 protected:
  // Rows enough for many batches: a run that went on after the fault would
  // leave many of them unlogged.
  static constexpr int kShopRows = 3000;
  // The demo's write batch.
  static constexpr long kBatch = 100;

  // The archive holds whole batches, the first one at least (it committed
  // before the fault), and the job log in prmConfig holds every one of its
  // rows as a written object but those of one batch at most.
  void ExpectAtMostOneBatchUnlogged(const std::string& prmConfig) {
    const long archived = ArchiveRows();
    const long logged = Count(prmConfig, "SELECT COUNT(*) FROM ZEP_Transaction WHERE TRANSACTYPE IN (0, 1, 2) "
                                         "AND JOBSTATUS < 3");
    std::printf("archived %ld rows, of which the job log holds %ld\n", archived, logged);
    EXPECT_GE(archived, kBatch);
    EXPECT_EQ(archived % kBatch, 0) << archived;
    EXPECT_GE(logged, 0);
    EXPECT_LE(logged, archived);
    EXPECT_LE(archived - logged, kBatch) << "archived " << archived << ", logged " << logged;
  }

  // The run ended by the broken job log (or by its abort) says once, in one
  // line, that the job log broke and why, and leaves no process behind.
  // With prmLedBy (a run aborted from outside), the line just before it
  // says the abort: what stopped the run, then what it cut.
  void ExpectEndedByTheBrokenLog(const Outcome& prmRun, const std::string& prmWhy, const std::string& prmLedBy = "") {
    const std::string text = prmRun.out + prmRun.err;
    EXPECT_TRUE(prmRun.exitCode == 3 || prmRun.exitCode == 4) << prmRun.exitCode << "\n" << text;
    EXPECT_EQ(servertest::Occurrences(text, kBrokenLog), 1) << text;
    EXPECT_NE(LineWith(text, kBrokenLog).find(prmWhy), std::string::npos) << text;
    if (!prmLedBy.empty()) {
      const std::size_t broken = prmRun.err.find(kBrokenLog);
      const std::size_t lineStart = broken == std::string::npos ? 0 : prmRun.err.rfind('\n', broken);
      const std::size_t before = lineStart == std::string::npos || lineStart == 0 ? std::string::npos
                                                                                  : prmRun.err.rfind('\n', lineStart - 1);
      const std::string previous =
          lineStart == std::string::npos || lineStart == 0
              ? std::string()
              : prmRun.err.substr(before == std::string::npos ? 0 : before + 1,
                                  lineStart - (before == std::string::npos ? 0 : before + 1));
      EXPECT_NE(previous.find(prmLedBy), std::string::npos) << "the broken job log is not led by the abort\n"
                                                            << prmRun.err;
    }
    EXPECT_GE(WaitForNoProcess(30), 0) << "a slave outlived the run";
  }
};

// Another writer locks the configuration database once the first batch has
// committed: the rows of that batch wait one busy time-out for it, the job
// log breaks, the slave learns that its rows did not reach it and rolls its
// open batch back, and the run ends.
TEST_F(JobLogProcess, ALockTakenDuringATransferLeavesAtMostOneBatchUnlogged) {
  FillShop(kShopRows);
  servertest::HoldPoint committed(dir, "slave-batch-committed");
  const pid_t main = Start(ConsoleArgs("DemoTransfer"), {committed.Variable()});
  ASSERT_GT(main, 0);
  ASSERT_TRUE(committed.WaitReached(main)) << servertest::WaitProgram(main, dir).err;
  servertest::SqliteLockHolder lock(config);
  ASSERT_TRUE(lock.Held());
  const Clock::time_point locked = Clock::now();
  committed.Release();
  const Outcome run = WaitWithin(main, 120);
  std::printf("the run ended %.3f s after the configuration database was locked\n", SecondsSince(locked));
  lock.Release();
  ExpectEndedByTheBrokenLog(run, "database is locked");
  ExpectAtMostOneBatchUnlogged(config);
}

// The same lock, through either program: the job log holds no outcome of
// the run, so neither says that it does; the run ends as one whose job log
// cannot be written, with 4, and zepclient's Execute fails with why.
TEST_F(JobLogProcess, ARunWhoseJobLogBreaksEndsWithFourWhicheverProgramRunsIt) {
  FillShop(kShopRows);
  for (const bool client : {false, true}) {
    SCOPED_TRACE(client ? "zepclient" : "the console run");
    Execute(Archive(), {"DELETE FROM ITEMS"});
    servertest::HoldPoint committed(dir, "slave-batch-committed");
    const pid_t leader = Start(client ? ClientArgs("DemoTransfer") : ConsoleArgs("DemoTransfer"),
                               {committed.Variable()});
    ASSERT_GT(leader, 0);
    ASSERT_TRUE(committed.WaitReached(leader)) << servertest::WaitProgram(leader, dir).err;
    servertest::SqliteLockHolder lock(config);
    ASSERT_TRUE(lock.Held());
    committed.Release();
    const Outcome run = WaitWithin(leader, 120);
    lock.Release();
    EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
    const std::string text = run.out + run.err;
    EXPECT_NE(LineWith(text, kBrokenLog).find("database is locked"), std::string::npos) << text;
    EXPECT_EQ(text.find("holds its outcome"), std::string::npos) << text;
    if (client) {
      EXPECT_NE(LineWith(run.err, "zepclient: Execute failed: 0x80004005").find(kBrokenLog), std::string::npos)
          << run.err;
    }
    EXPECT_GE(WaitForNoProcess(30), 0) << "a slave outlived the run";
  }
}

// Another writer holds the configuration database locked before the run
// begins: the job's first id cannot be reserved (the transaction of the
// reservation cannot begin), and the run ends as the database refuses it,
// after one busy time-out, not after a second one spent on writing the
// counter without its transaction. The run is held just before its job's
// first row and timed from there to its end (its slaves and the main
// object gone), so that nothing of a slow start or load counts.
TEST_F(JobLogProcess, ALockHeldBeforeTheRunCostsOneBusyTimeOut) {
  // A run before: the counters have their rows, as in any database that
  // has run a profile.
  const Outcome before = Console("DemoTransfer");
  ASSERT_EQ(before.exitCode, 0) << before.out << before.err;
  const long jobs = Count(config, "SELECT COUNT(*) FROM ZEP_Job");
  servertest::SqliteLockHolder lock(config);
  ASSERT_TRUE(lock.Held());
  constexpr double kBusySeconds = 10;
  servertest::HoldPoint opening(dir, "main-job-opening");
  servertest::HoldPoint ended(dir, "main-slaves-ended");
  const pid_t main = Start(WithServer(ConsoleArgs("DemoTransfer"), "file:" + config + "?busy_timeout=10000"),
                           {servertest::HoldPoint::Variable({&opening, &ended})});
  ASSERT_GT(main, 0);
  ASSERT_TRUE(opening.WaitReached(main)) << servertest::WaitProgram(main, dir).err;
  const Clock::time_point start = Clock::now();
  opening.Release();
  ASSERT_TRUE(ended.WaitReached(main)) << servertest::WaitProgram(main, dir).err;
  const double seconds = SecondsSince(start);
  ended.Release();
  const Outcome run = WaitWithin(main, 120);
  std::printf("the run ended %.3f s after its job's first row was begun, the lock held\n", seconds);
  lock.Release();
  EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
  const std::string text = run.out + run.err;
  EXPECT_EQ(servertest::Occurrences(text, kBrokenLog), 1) << text;
  EXPECT_NE(LineWith(text, kBrokenLog).find("database is locked"), std::string::npos) << text;
  // One busy time-out, and code that takes milliseconds on any machine:
  // a second time-out would add ten seconds.
  EXPECT_LT(seconds, 1.5 * kBusySeconds) << "the lock cost more than one busy time-out";
  EXPECT_EQ(Count(config, "SELECT COUNT(*) FROM ZEP_Job"), jobs) << "the locked run wrote a job";
}

// Another process writes the configuration database all the time, in
// transactions of 300 to 400 ms, 20 ms apart (a second server's job log, a
// loop in a shell): no lock is held for long, but the database is free only
// in those gaps. A run beside it completes: each write of its job log waits
// for a gap and takes it, within a busy time-out of 2 s (five gaps or so).
// Its job and step close, and the job log holds every row the archive took.
TEST_F(JobLogProcess, ARunBesideAWriterOfShortTransactionsCompletes) {
  constexpr int kRows = 2000;  // twenty batches: twenty writes of the job log at least
  FillShop(kRows);
  Execute(config, {"DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2"});  // the items only
  servertest::BusyWriter writer(config);
  ASSERT_TRUE(writer.WaitHolding()) << writer.Failure();
  const Clock::time_point start = Clock::now();
  const Outcome run = Run(WithServer(ConsoleArgs("DemoTransfer"), "file:" + config + "?busy_timeout=2000"));
  const double seconds = SecondsSince(start);
  const int holds = writer.Holds();
  writer.Stop();
  std::printf("the run ended after %.3f s, beside %d transactions of the other writer\n", seconds, holds);
  EXPECT_EQ(writer.Failure(), "");
  ASSERT_EQ(run.exitCode, 0) << "a write of the run gave up on the lock while the other writer left the database "
                                "free 20 ms between its transactions: a wait for a lock does not try often enough\n"
                             << run.out << run.err;
  EXPECT_GT(holds, 1) << "the other writer did not keep the database busy";
  const std::vector<std::string> job = DemoJob();
  ASSERT_EQ(job.size(), 1u);
  EXPECT_EQ(job[0].substr(0, 2), "2|") << job[0];
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_JobAction WHERE JOBACTIONEND IS NULL"),
            (std::vector<std::string>{"0"}));
  EXPECT_EQ(ArchiveRows(), kRows + 3);
  EXPECT_EQ(LoggedRows(), kRows + 3);
}

// The same lock with a busy time-out far longer than the test, and a SIGTERM
// once the lock is held: the abort cuts the main process's wait for the
// lock, the job log breaks as at the end of a busy time-out, and the run
// ends without waiting for the lock again. The transaction queue meets the
// break first (the slave's next batch waits for the rows of the one before
// it), and its report says the abort first, then the break.
TEST_F(JobLogProcess, ASignalCutsTheWaitForALockedJobLog) {
  FillShop(kShopRows);
  servertest::HoldPoint committed(dir, "slave-batch-committed");
  const std::vector<std::string> args =
      WithServer(ConsoleArgs("DemoTransfer"), "file:" + config + "?busy_timeout=3600000");
  const pid_t main = Start(args, {committed.Variable()});
  ASSERT_GT(main, 0);
  ASSERT_TRUE(committed.WaitReached(main)) << servertest::WaitProgram(main, dir).err;
  servertest::SqliteLockHolder lock(config);
  ASSERT_TRUE(lock.Held());
  committed.Release();
  const Clock::time_point sent = Clock::now();
  ASSERT_EQ(::kill(main, SIGTERM), 0);
  const Outcome run = WaitWithin(main, 120);
  std::printf("the run ended %.3f s after the signal, the lock still held\n", SecondsSince(sent));
  lock.Release();
  EXPECT_NE(run.err.find("SIGTERM received"), std::string::npos) << run.err;
  ExpectEndedByTheBrokenLog(run, "cancel", "The run was aborted by SIGTERM");
  ExpectAtMostOneBatchUnlogged(config);
}

// The disk under the configuration database fills once the first batch has
// committed: the database refuses the rows, the job log breaks, and the
// slave rolls its open batch back. The database lies on a small tmpfs in a
// mount namespace of the run's own, which a shell makes around the console
// run; the test fills it through the main process's view of the files, and
// the shell copies the database out when the run has ended.
TEST_F(JobLogProcess, AFullDiskDuringATransferLeavesAtMostOneBatchUnlogged) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs in a mount namespace of its own needs root";
  FillShop(kShopRows);
  const std::filesystem::path small = dir / "small";
  const std::filesystem::path after = dir / "after";
  std::filesystem::create_directory(small);
  std::filesystem::create_directory(after);
  const auto size = std::filesystem::file_size(config) + 8 * 1024 * 1024;
  const std::string script =
      "size=$1 mnt=$2 src=$3 out=$4; shift 4\n"
      "mount -t tmpfs -o size=$size tmpfs \"$mnt\" && cp \"$src\" \"$mnt/config.sqlite\" || exit 90\n"
      "\"$@\"; rc=$?\n"
      "cp \"$mnt\"/config.sqlite* \"$out\"/ || exit 91\n"
      "exit $rc\n";
  std::vector<std::string> args = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script, "sh",
                                   std::to_string(size), small.string(), config, after.string()};
  for (const std::string& a : WithServer(ConsoleArgs("DemoTransfer"), (small / "config.sqlite").string()))
    args.push_back(a);
  servertest::HoldPoint committed(dir, "slave-batch-committed");
  const pid_t run = Start(args, {committed.Variable()});
  ASSERT_GT(run, 0);
  ASSERT_TRUE(committed.WaitReached(run)) << servertest::WaitProgram(run, dir).err;
  // The shell is in the run's mount namespace: its root shows the tmpfs.
  const std::string filler = "/proc/" + std::to_string(run) + "/root" + (small / "filler").string();
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << filler;
  const std::vector<char> block(64 * 1024, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  const int full = errno;
  ::close(fd);
  ASSERT_EQ(full, ENOSPC);
  const Clock::time_point filled = Clock::now();
  committed.Release();
  const Outcome ended = WaitWithin(run, 120);
  std::printf("the run ended %.3f s after the disk filled\n", SecondsSince(filled));
  ASSERT_NE(ended.exitCode, 90) << ended.err;
  ASSERT_NE(ended.exitCode, 91) << ended.err;
  ExpectEndedByTheBrokenLog(ended, "full");
  ExpectAtMostOneBatchUnlogged((after / "config.sqlite").string());
}

}  // namespace
