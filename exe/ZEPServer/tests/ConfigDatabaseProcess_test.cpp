// The configuration database through faults of real processes: runs
// killed in every way one can end them, each followed by a check of the
// file, job logs that the database refuses (read-only, a persistent write
// failure, a lock held by another writer), and a configuration the load
// refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DemoRunTest.h"
#include "HoldPoint.h"
#include "SqliteLockHolder.h"

namespace {

using servertest::Outcome;
using Clock = std::chrono::steady_clock;

constexpr char kBrokenLog[] = "The job log cannot be written to the configuration database '";

// The lines of a text that hold prmPart.
int LinesWith(const std::string& prmText, const std::string& prmPart) {
  int count = 0;
  std::size_t start = 0;
  while (start < prmText.size()) {
    std::size_t end = prmText.find('\n', start);
    if (end == std::string::npos) end = prmText.size();
    if (prmText.substr(start, end - start).find(prmPart) != std::string::npos) ++count;
    start = end + 1;
  }
  return count;
}

class ConfigDatabaseProcess : public servertest::DemoRunTest {
 protected:
  // Rows enough that a run is still going when a fault meets it (a
  // transaction logged for each object, which takes the main process far
  // longer than the slave's transfer), few enough that the ten runs of the
  // sequence stay short; and enough that a transfer met by a fault in its
  // job log cannot end first.
  static constexpr int kShopRows = 300;
  static constexpr int kManyShopRows = 100000;
  // Where the slave of a run met by a fault holds: past two batches.
  static constexpr const char* kHeldObject = "slave-object-250";
  // The longest a run or a fault of this test may take.
  static constexpr double kLimitSeconds = 180;

  void FillShop(int prmRows) {
    const std::string sql = "WITH RECURSIVE n(x) AS (SELECT 4 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                            std::to_string(prmRows + 3) + ") INSERT INTO ITEMS SELECT x, 'Item ' || x, 1.5 FROM n";
    ASSERT_EQ(std::system(("sqlite3 -bail '" + Shop() + "' \"" + sql + "\"").c_str()), 0);
  }

  // Whether prmPid has ended (it is left to be waited for).
  static bool Ended(pid_t prmPid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(prmPid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
  }

  // Waits for prmPid up to the limit; a program still running then is
  // killed (and the test fails).
  Outcome Wait(pid_t prmPid) {
    const Clock::time_point start = Clock::now();
    while (!Ended(prmPid)) {
      if (SecondsSince(start) > kLimitSeconds) {
        ADD_FAILURE() << "a program ran longer than " << kLimitSeconds << " s: killed";
        ::kill(prmPid, SIGKILL);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return servertest::WaitProgram(prmPid, dir);
  }

  // Waits until no process of this test is left.
  void WaitForNoProcess() {
    const Clock::time_point start = Clock::now();
    while (servertest::ProcessesWith(RegistryVariable()) != 0) {
      ASSERT_LT(SecondsSince(start), kLimitSeconds) << "a server of this test is still running";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  long Count(const std::string& prmFile, const std::string& prmSql) {
    try {
      return std::stol(Rows(prmFile, prmSql).at(0));
    } catch (...) {
      return -1;
    }
  }

  // Waits while prmPid runs until its run has logged more transactions than
  // prmBefore: the transfer is under way.
  bool WaitForProgress(pid_t prmPid, long prmBefore) {
    const Clock::time_point start = Clock::now();
    while (SecondsSince(start) < kLimitSeconds) {
      if (Count(config, "SELECT COUNT(*) FROM ZEP_Transaction") > prmBefore + 20) return true;
      if (Ended(prmPid)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The processes of this test but prmMain: its slaves.
  std::vector<pid_t> Slaves(pid_t prmMain) {
    std::vector<pid_t> found = servertest::ProcessIdsWith(RegistryVariable());
    found.erase(std::remove(found.begin(), found.end(), prmMain), found.end());
    return found;
  }

  // Every database the runs wrote is sound.
  void ExpectSound(const char* prmAfter) {
    for (const std::string& file : {config, Archive(), Shop()}) {
      EXPECT_EQ(Rows(file, "PRAGMA integrity_check"), (std::vector<std::string>{"ok"})) << file << " after "
                                                                                       << prmAfter;
    }
  }

  // A console run of the demo transfer, met by prmFault (which kills
  // something) once its transfer is under way: its slave holds near the
  // end of the transfer, which cannot end first, while the main process
  // logs what came before.
  void RunAndFault(const char* prmName, const std::function<void(pid_t)>& prmFault) {
    SCOPED_TRACE(prmName);
    const long before = Count(config, "SELECT COUNT(*) FROM ZEP_Transaction");
    servertest::HoldPoint transferring(dir, kHeldObject);
    const pid_t main = Start(ConsoleArgs("DemoTransfer"), {transferring.Variable()});
    ASSERT_GT(main, 0);
    ASSERT_TRUE(transferring.WaitReached(main)) << Wait(main).err;
    ASSERT_TRUE(WaitForProgress(main, before)) << Wait(main).err;
    prmFault(main);
    transferring.Release();
    Wait(main);
    WaitForNoProcess();
    ExpectSound(prmName);
  }

  void Rerun(const char* prmAfter) {
    const Outcome run = Wait(Start(ConsoleArgs("DemoTransfer")));
    EXPECT_EQ(run.exitCode, 0) << prmAfter << "\n"
                               << ::testing::PrintToString(Rows(config, "SELECT JOBID, JOBSTATUS, NOTE FROM ZEP_Job"))
                               << ::testing::PrintToString(Rows(config, "SELECT JOBID, JOBSTATUS, NOTE FROM ZEP_JobAction"))
                               << run.out << run.err;
    WaitForNoProcess();
    ExpectSound(prmAfter);
  }
};

// The runs of the day the demo database was found damaged, one after the
// other, the database checked after each (in two parts, each on a fresh
// database, so that each stays short): a whole run, a rerun, a slave killed,
// the main process killed, each followed by a rerun; then SIGINT, SIGTERM,
// and a client killed while its run goes on.
TEST_F(ConfigDatabaseProcess, KilledSlavesAndMainProcessesLeaveTheDatabaseSound) {
  FillShop(kShopRows);
  Rerun("a whole run");
  Rerun("a rerun");
  RunAndFault("a slave killed", [&](pid_t prmMain) {
    const std::vector<pid_t> slaves = Slaves(prmMain);
    ASSERT_FALSE(slaves.empty());
    for (pid_t slave : slaves) ::kill(slave, SIGKILL);
  });
  Rerun("a rerun after a killed slave");
  RunAndFault("the main process killed", [](pid_t prmMain) { ::kill(prmMain, SIGKILL); });
  Rerun("a rerun after a killed main process");
}

TEST_F(ConfigDatabaseProcess, SignalsAndAKilledClientLeaveTheDatabaseSound) {
  FillShop(kShopRows);
  RunAndFault("SIGINT", [](pid_t prmMain) { ::kill(prmMain, SIGINT); });
  RunAndFault("SIGTERM", [](pid_t prmMain) { ::kill(prmMain, SIGTERM); });

  const long before = Count(config, "SELECT COUNT(*) FROM ZEP_Transaction");
  servertest::HoldPoint transferring(dir, kHeldObject);
  const pid_t client = Start({ZEPCLIENT_PROGRAM,
                              "-Init:/ADAPTER:OleDB /Provider:SQLServer /Server:" + config +
                                  " /Database:main /User:zep /Password:zep",
                              "-Execute:/PROFILE:DemoTransfer /VERBOSE:1"},
                             {transferring.Variable()});
  ASSERT_GT(client, 0);
  ASSERT_TRUE(transferring.WaitReached(client)) << Wait(client).err;
  ASSERT_TRUE(WaitForProgress(client, before)) << Wait(client).err;
  ::kill(client, SIGKILL);
  Wait(client);
  transferring.Release();
  WaitForNoProcess();
  ExpectSound("a killed client");
  EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS FROM ZEP_Job ORDER BY JOBID DESC LIMIT 1"),
            (std::vector<std::string>{"2"}));
}

// A configuration database that is read-only: the run stops before any
// step, with one line naming the file and why, and the console run's
// "nothing ran" exit code; zepclient's too. No job exists, so neither tells
// the counts of a run that ended with errors.
TEST_F(ConfigDatabaseProcess, AReadOnlyConfigurationDatabaseRunsNothing) {
  const std::string readOnly = "file:" + config + "?mode=ro";
  for (const bool client : {false, true}) {
    SCOPED_TRACE(client ? "zepclient" : "the console");
    const Outcome run =
        Wait(Start(WithServer(client ? ClientArgs("DemoTransfer") : ConsoleArgs("DemoTransfer"), readOnly)));
    EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
    const std::string text = run.out + run.err;
    EXPECT_EQ(LinesWith(text, kBrokenLog + readOnly + "': attempt to write a readonly database"), client ? 2 : 1)
        << text;
    EXPECT_EQ(LinesWith(text, "5190"), 0) << text;
    EXPECT_EQ(LinesWith(text, "The run ended with"), 0) << text;
    WaitForNoProcess();
    EXPECT_EQ(Rows(Archive(), "SELECT COUNT(*) FROM ITEMS"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job"), (std::vector<std::string>{"0"}));
  }
}

// A job log whose table is missing stops the run before any step as well.
TEST_F(ConfigDatabaseProcess, AMissingJobLogTableRunsNothing) {
  Execute(config, {"DROP TABLE ZEP_Transaction"});
  const Outcome run = Wait(Start(ConsoleArgs("DemoTransfer")));
  EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
  const std::string text = run.out + run.err;
  EXPECT_EQ(LinesWith(text, kBrokenLog + config + "': The job log has no table ZEP_Transaction"), 1) << text;
  WaitForNoProcess();
  EXPECT_EQ(Rows(Archive(), "SELECT COUNT(*) FROM ITEMS"), (std::vector<std::string>{"0"}));
}

// A two-way set-up on the demo's one type couple (DemoShop, DemoArchive):
// beside the couple (Shop, Archive), a couple (Archive, Shop) on the same
// type couple, and the profile BtoA on it whose transfer runs from the
// second type to the first. Its instances are not in the order of its type
// couple, so the transfer would run the other way; the load refuses the
// couple by name, the console run exits with "nothing ran", and neither
// side receives a row.
TEST_F(ConfigDatabaseProcess, AnInstanceCoupleAgainstItsTypeCouplesOrderIsRefusedAtLoad) {
  Execute(Archive(), {"INSERT INTO ITEMS VALUES (50, 'Archived', 2.5)"});
  Execute(config, {"INSERT INTO ZEP_CompInstCouple VALUES (3, 2, 1, 1)",
                   "INSERT INTO ZEP_ClassCouple VALUES (3, 1, NULL, 'ITEMS', 'ITEMS', 0, 100, 100, '', '', 0, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'ID', 'PK_ITEMS.ID', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'ID', 'ID', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'NAME', 'NAME', 3, 0)",
                   "INSERT INTO ZEP_Profile VALUES (3, 'BtoA', 0, 2, 0)",
                   "INSERT INTO ZEP_DataTransfer VALUES (3, 1, 0, 3, 3)",
                   "INSERT INTO ZEP_Action VALUES (3, 3, 3, 1, 1)",
                   "INSERT INTO ZEP_CompInstProf VALUES (3, 3, 0, 1)"});
  const Outcome run = Console("BtoA");
  EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
  EXPECT_EQ(LinesWith(run.err,
                      "The instance couple 3 (DemoArchive.Archive, DemoShop.Shop) does not list its instances in the "
                      "order of its type couple (DemoShop, DemoArchive)"),
            1)
      << run.out << run.err;
  WaitForNoProcess();
  EXPECT_EQ(Rows(Archive(), "SELECT ID FROM ITEMS ORDER BY ID"), (std::vector<std::string>{"50"}));
  EXPECT_EQ(Rows(Shop(), "SELECT ID FROM ITEMS ORDER BY ID"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_JobAction"), (std::vector<std::string>{"0"}));
}

// A configuration database whose note columns take only so much (a check
// on each, as a database refuses a text longer than its column): a step
// whose every row warns (a date the source cannot read) writes a warning
// line per row, and every row's note is longer than the transactions' note
// column. The step's note stays bounded (its first lines, then how many
// more), each text is cut to fit its column with a marker, and every row of
// the step is kept.
TEST_F(ConfigDatabaseProcess, TextsTooLongForTheirColumnsAreCutAndEveryRowIsKept) {
  constexpr int kRows = 500;
  Execute(config,
          {"DROP TABLE ZEP_JobAction", "DROP TABLE ZEP_Transaction",
           "CREATE TABLE ZEP_JobAction (JOBACTIONID INTEGER NOT NULL, JOBID INTEGER, JOBSTATUS INTEGER, "
           "JOBACTIONSTART DATETIME, JOBACTIONEND DATETIME, ACTIONTYPE INTEGER, COMPINSTSRCNAME VARCHAR(130), "
           "COMPINSTDSTNAME VARCHAR(130), CLASSSRCNAME VARCHAR(128), CLASSDSTNAME VARCHAR(128), "
           "NOTE VARCHAR(2000) CHECK (length(NOTE) <= 2000))",
           "CREATE UNIQUE INDEX PK_ZEP_JOBACTION ON ZEP_JobAction (JOBACTIONID)",
           "CREATE TABLE ZEP_Transaction (TRANSACTIONID INTEGER NOT NULL, JOBACTIONID INTEGER, JOBSTATUS INTEGER, "
           "TRANSDATE DATETIME, TRANSACTYPE INTEGER, NOTE VARCHAR(60) CHECK (length(NOTE) <= 60), "
           "SOURCE VARCHAR(2000), TARGET VARCHAR(2000))",
           "CREATE UNIQUE INDEX PK_ZEP_TRANSACTION ON ZEP_Transaction (TRANSACTIONID)",
           "INSERT INTO ZEP_ClassCouple VALUES (4, 1, NULL, 'W', 'W', 1, 100, 100, '', '', 0, 0)",
           "INSERT INTO ZEP_FieldCouple VALUES (4, 'ID', 'PK_W.ID', 3, 0)",
           "INSERT INTO ZEP_FieldCouple VALUES (4, 'ID', 'ID', 3, 0)",
           "INSERT INTO ZEP_FieldCouple VALUES (4, 'D', 'D', 3, 0)", "INSERT INTO ZEP_Profile VALUES (4, 'W', 0, 1, 0)",
           "INSERT INTO ZEP_DataTransfer VALUES (4, 1, 0, 2, 4)", "INSERT INTO ZEP_Action VALUES (4, 4, 3, 1, 1)",
           "INSERT INTO ZEP_CompInstProf VALUES (4, 1, 0, 1)"});
  Execute(Archive(), {"CREATE TABLE W (ID INTEGER NOT NULL, D DATETIME)", "CREATE UNIQUE INDEX PK_W ON W (ID)"});
  ASSERT_EQ(std::system(("sqlite3 -bail '" + Shop() +
                         "' \"CREATE TABLE W (ID INTEGER NOT NULL, D DATETIME); CREATE UNIQUE INDEX PK_W ON W (ID); "
                         "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                         std::to_string(kRows) + ") INSERT INTO W SELECT x, 'garbage' FROM n\"")
                            .c_str()),
            0);
  const Outcome run = Wait(Start(ConsoleArgs("W")));
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  WaitForNoProcess();
  EXPECT_EQ(Count(Archive(), "SELECT COUNT(*) FROM W"), kRows);
  // Every row warned is logged, and the summary: each note cut to its column.
  EXPECT_EQ(Count(config, "SELECT COUNT(*) FROM ZEP_Transaction WHERE TRANSACTYPE = 1 AND JOBSTATUS = 2"), kRows);
  EXPECT_EQ(Count(config, "SELECT COUNT(*) FROM ZEP_Transaction WHERE TRANSACTYPE = 3"), 1);
  EXPECT_EQ(Count(config, "SELECT COUNT(*) FROM ZEP_Transaction WHERE NOTE NOT LIKE '%… [cut]'"), 0);
  // The step's note: its first lines, then how many more there were.
  const std::vector<std::string> step = Rows(config, "SELECT JOBSTATUS, NOTE FROM ZEP_JobAction");
  ASSERT_EQ(step.size(), 1u);
  EXPECT_EQ(step[0].substr(0, 2), "2|") << step[0];
  EXPECT_NE(step[0].find("more (see the transactions)"), std::string::npos) << step[0];
  EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job"), (std::vector<std::string>{"2|2"}));
}

// A job log the database stops taking in the middle of a transfer (every
// further transaction row refused, as on a full disk): the run ends at
// once with one Fatal line, the transfer stops, and the exit code is the
// fatal level or "nothing ran".
TEST_F(ConfigDatabaseProcess, AJobLogThatStopsTakingRowsEndsTheRun) {
  FillShop(kManyShopRows);
  // A trigger whose table is gone makes every insert after the first rows
  // fail, as a full disk would.
  Execute(config, {"CREATE TABLE gone (x)",
                   "CREATE TRIGGER full BEFORE INSERT ON ZEP_Transaction WHEN NEW.TRANSACTIONID > 200 "
                   "BEGIN INSERT INTO gone VALUES (1); END",
                   "DROP TABLE gone"});
  const Clock::time_point start = Clock::now();
  const Outcome run = Wait(Start(ConsoleArgs("DemoTransfer")));
  std::printf("the run with a refusing job log ended after %.3f s\n", SecondsSince(start));
  EXPECT_TRUE(run.exitCode == 3 || run.exitCode == 4) << run.exitCode << "\n" << run.out << run.err;
  const std::string text = run.out + run.err;
  EXPECT_EQ(LinesWith(text, kBrokenLog + config + "': no such table: main.gone"), 1) << text;
  WaitForNoProcess();
  EXPECT_LT(Count(Archive(), "SELECT COUNT(*) FROM ITEMS"), kManyShopRows + 3);
  ExpectSound("a refusing job log");
}

// Another process holds the configuration database's write lock: the run
// waits the busy time-out, then stops naming the lock, with no step
// written (none under JobID -1); the same lock taken in the middle of a
// transfer ends the run the same way instead of skipping a step (the
// transfer may have sent its last rows by then: the main process logs
// behind its slave).
TEST_F(ConfigDatabaseProcess, ALockHeldByAnotherWriterIsNamedAndEndsTheRun) {
  FillShop(kManyShopRows);
  const std::string locked = kBrokenLog + config +
                             "': database is locked (could not get its lock within the busy time-out of 5000 ms: "
                             "other connections held it at every try; run again when they let it go)";

  auto before = std::make_unique<servertest::SqliteLockHolder>(config);
  ASSERT_TRUE(before->Held());
  const Outcome first = Wait(Start(ConsoleArgs("DemoTransfer")));
  before.reset();  // the shell ends and lets go
  EXPECT_EQ(first.exitCode, 4) << first.out << first.err;
  EXPECT_EQ(LinesWith(first.out + first.err, locked), 1) << first.out << first.err;
  EXPECT_EQ(first.err.find("No transaction is active"), std::string::npos) << first.err;
  WaitForNoProcess();
  EXPECT_EQ(Rows(Archive(), "SELECT COUNT(*) FROM ITEMS"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_JobAction"), (std::vector<std::string>{"0"}));

  const long logged = Count(config, "SELECT COUNT(*) FROM ZEP_Transaction");
  servertest::HoldPoint transferring(dir, kHeldObject);
  const pid_t main = Start(ConsoleArgs("DemoTransfer"), {transferring.Variable()});
  ASSERT_GT(main, 0);
  ASSERT_TRUE(transferring.WaitReached(main)) << Wait(main).err;
  ASSERT_TRUE(WaitForProgress(main, logged)) << Wait(main).err;
  auto during = std::make_unique<servertest::SqliteLockHolder>(config);
  ASSERT_TRUE(during->Held());
  transferring.Release();
  const Outcome second = Wait(main);
  during.reset();
  EXPECT_TRUE(second.exitCode == 3 || second.exitCode == 4) << second.exitCode << "\n" << second.out << second.err;
  EXPECT_EQ(LinesWith(second.out + second.err, locked), 1) << second.out << second.err;
  EXPECT_EQ((second.out + second.err).find("No transaction is active"), std::string::npos) << second.err;
  WaitForNoProcess();
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_JobAction WHERE JOBID < 1"), (std::vector<std::string>{"0"}));
  ExpectSound("a lock held by another writer");
}

// Another process commits a whole profile in one transaction (its class
// couple, field couples, data transfer, action and instance couple) while a
// run loads the configuration, held between the tables of the components
// (class couples among them) and those of the profiles (data transfers
// among them). The load sees all of that commit or none of it: never the
// data transfer without its class couple, which would refuse the whole
// configuration ("ClassCpl(50)" does not exist). With the write-ahead log
// the commit goes through at once and the load does not see it; with the
// rollback journal the commit waits until the load has read (the test goes
// on once it waits, or has gone through). The run completes, and so does a
// run of the new profile afterwards: the commit is whole.
TEST_F(ConfigDatabaseProcess, ALoadSeesAProfileCommittedMeanwhileWholeOrNotAtAll) {
  const std::vector<std::string> profile = {
      "INSERT INTO ZEP_ClassCouple VALUES (50, 1, NULL, 'ITEMS', 'ITEMS', 1, 100, 100, '', '', 0, 0)",
      "INSERT INTO ZEP_FieldCouple VALUES (50, 'ID', 'PK_ITEMS.ID', 3, 0)",
      "INSERT INTO ZEP_FieldCouple VALUES (50, 'ID', 'ID', 3, 0)",
      "INSERT INTO ZEP_FieldCouple VALUES (50, 'NAME', 'NAME', 3, 0)",
      "INSERT INTO ZEP_DataTransfer VALUES (50, 1, 0, 3, 50)",
      "INSERT INTO ZEP_Profile VALUES (50, 'Copy50', 0, 2, 0)",
      "INSERT INTO ZEP_Action VALUES (50, 50, 3, 1, 1)",
      "INSERT INTO ZEP_CompInstProf VALUES (50, 1, 0, 1)"};
  for (const char* journal : {"WAL", "DELETE"}) {
    SCOPED_TRACE(journal);
    Execute(config, {std::string("PRAGMA journal_mode = ") + journal, "DELETE FROM ZEP_CompInstProf WHERE PROFILEID = 50",
                     "DELETE FROM ZEP_Action WHERE PROFILEID = 50", "DELETE FROM ZEP_Profile WHERE PROFILEID = 50",
                     "DELETE FROM ZEP_DataTransfer WHERE DATATRANSFERID = 50",
                     "DELETE FROM ZEP_FieldCouple WHERE CLASSCOUPLEID = 50",
                     "DELETE FROM ZEP_ClassCouple WHERE CLASSCOUPLEID = 50"});
    servertest::HoldPoint profiles(dir, "main-loading-profiles");
    const pid_t main = Start(ConsoleArgs("DemoTransfer"), {profiles.Variable()});
    ASSERT_GT(main, 0);
    ASSERT_TRUE(profiles.WaitReached(main)) << Wait(main).err;
    std::future<std::string> committed = std::async(std::launch::async, [&] {
      try {
        ado::ConnectionPtr writer;
        ado::CreateConnection(&writer);
        writer->Open("Provider=SQLOLEDB;Server=file:" + config + "?busy_timeout=600000;Database=main");
        writer->BeginTrans();
        for (const std::string& sql : profile) writer->Execute(sql);
        writer->CommitTrans();
        return std::string();
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    });
    // A commit that waits for the readers to go holds the lock that keeps
    // any new reader out: a read that cannot begin at once says so.
    const auto waitsForReaders = [this] {
      try {
        servertest::QueryRows("file:" + config + "?busy_timeout=0", "SELECT COUNT(*) FROM ZEP_Profile");
        return false;
      } catch (const std::exception&) {
        return true;
      }
    };
    if (!WaitWhileRunning(main, [&] {
          return committed.wait_for(std::chrono::seconds(0)) == std::future_status::ready || waitsForReaders();
        })) {
      // The held load lets go of what it holds only once released.
      profiles.Release();
      const Outcome ended = WaitWithin(main, 120);
      FAIL() << "the other writer neither committed nor waited for the load to read: the load holds the write "
                "lock, or ended before it was released\n"
             << ended.out << ended.err;
    }
    std::printf("%s: the commit %s\n", journal,
                committed.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? "went through during the load"
                                                                                          : "waits for the load");
    profiles.Release();
    const Outcome run = Wait(main);
    EXPECT_EQ(committed.get(), "");
    EXPECT_EQ(run.exitCode, 0) << "the load saw a part of a commit\n" << run.out << run.err;
    EXPECT_EQ((run.out + run.err).find("ClassCpl(50)"), std::string::npos) << run.out << run.err;
    WaitForNoProcess();
    const Outcome copy = Wait(Start(ConsoleArgs("Copy50")));
    EXPECT_EQ(copy.exitCode, 0) << copy.out << copy.err;
    WaitForNoProcess();
  }
}

}  // namespace
