// What a console run says about each object it could not write: values a
// target column cannot hold, and objects a user exit skipped. The profiles
// run on the demo configuration with real processes; the targets, the job
// log and the exit code are checked, and the README's counting query is run
// as the README gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "DemoRunTest.h"
#include "HoldPoint.h"
#include "ado/ado.h"
#include "ado/postgres_testing.h"

namespace {

namespace fs = std::filesystem;

using servertest::Outcome;

class ServerRunOutcomes : public servertest::DemoRunTest {
 public:
  // What the set-ups of a table's cases reach.
  using servertest::DemoRunTest::Archive;
  using servertest::DemoRunTest::config;
  using servertest::DemoRunTest::dir;
  using servertest::DemoRunTest::Execute;
  using servertest::DemoRunTest::Shop;

 protected:
  // The query of the README's section on the job log that counts what each
  // action did, as the README gives it.
  static std::string ReadmeCountingQuery() {
    const std::string readme =
        servertest::ReadFile(fs::path(ZEP_MAKE_CONFIG_DB).parent_path() / ".." / "README.md");
    const std::string opening = "sqlite3 -header -column config.sqlite \"";
    const std::size_t start = readme.find(opening);
    if (start == std::string::npos) return std::string();
    const std::size_t from = start + opening.size();
    const std::size_t end = readme.find('"', from);
    return end == std::string::npos ? std::string() : readme.substr(from, end - from);
  }
  // The one step failed, and its note and the job's are led by the loss of
  // a connection inside a transaction.
  void ExpectNotesLedByALostConnection() const {
    const auto firstLine = [](const std::string& prmNote) { return prmNote.substr(0, prmNote.find('\n')); };
    const std::vector<std::string> step = Rows(config, "SELECT JOBSTATUS, NOTE FROM ZEP_JobAction");
    ASSERT_EQ(step.size(), 1u);
    EXPECT_EQ(firstLine(step[0]).rfind("4|Fatal Error", 0), 0u) << step[0];
    EXPECT_NE(firstLine(step[0]).find("was lost inside a transaction"), std::string::npos) << step[0];
    const std::vector<std::string> job = Rows(config, "SELECT NOTE FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer'");
    ASSERT_EQ(job.size(), 1u);
    EXPECT_EQ(firstLine(job[0]).rfind("Fatal Error", 0), 0u) << job[0];
    EXPECT_NE(firstLine(job[0]).find("was lost inside a transaction"), std::string::npos) << job[0];
  }
  // The README's counting query on the test's job log: for each action, last
  // first, its counts "inserted|updated|deleted|skipped|unmatched|failed".
  std::vector<std::string> CountedByReadme() const {
    const std::string query = ReadmeCountingQuery();
    EXPECT_NE(query.find("AS unmatched, "), std::string::npos) << query;
    std::vector<std::string> counted;
    for (const std::string& row : Rows(config, query)) {
      std::size_t at = row.size();
      for (int bars = 0; bars < 6 && at != std::string::npos && at > 0; ++bars) at = row.rfind('|', at - 1);
      counted.push_back(at == std::string::npos ? row : row.substr(at + 1));
    }
    return counted;
  }
};

// Text columns of the shop coupled to an INTEGER and a DATETIME column of
// the archive: a row whose text is no number, no date or a number beyond the
// column's range is not written and has an error naming its value and its
// attribute; the rows around it arrive; the summary counts both, and the
// run exits with the level of errors.
TEST_F(ServerRunOutcomes, ValuesATargetColumnCannotHoldFailTheirObjectAndTheRunGoesOn) {
  Execute(Shop(), {"CREATE TABLE ORDERS (ID INTEGER NOT NULL, QTY VARCHAR(30), DUE VARCHAR(30))",
                   "CREATE UNIQUE INDEX PK_ORDERS ON ORDERS (ID)",
                   "INSERT INTO ORDERS VALUES (1, '5', '2024/01/02 03:04:05')",
                   "INSERT INTO ORDERS VALUES (2, 'abc', '2024/01/02 03:04:05')",
                   "INSERT INTO ORDERS VALUES (3, '7', 'not a date')",
                   "INSERT INTO ORDERS VALUES (4, '99999999999999999999', '2024/01/02 03:04:05')",
                   "INSERT INTO ORDERS VALUES (5, ' 8 ', '2024/03/04 05:06:07')"});
  Execute(Archive(), {"CREATE TABLE ORDERS (ID INTEGER NOT NULL, QTY INTEGER, DUE DATETIME)",
                      "CREATE UNIQUE INDEX PK_ORDERS ON ORDERS (ID)"});
  Execute(config, {"INSERT INTO ZEP_ClassCouple VALUES (3, 1, NULL, 'ORDERS', 'ORDERS', 1, 100, 100, '', '', 0, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'ID', 'PK_ORDERS.ID', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'ID', 'ID', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'QTY', 'QTY', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'DUE', 'DUE', 3, 0)",
                   "INSERT INTO ZEP_Profile VALUES (3, 'Conversions', 0, 2, 0)",
                   "INSERT INTO ZEP_DataTransfer VALUES (3, 1, 0, 3, 3)",
                   "INSERT INTO ZEP_Action VALUES (3, 3, 3, 1, 1)",
                   "INSERT INTO ZEP_CompInstProf VALUES (3, 1, 0, 1)"});

  const Outcome run = Console("Conversions");
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  EXPECT_EQ(Rows(Archive(), "SELECT ID, QTY, DUE IS NOT NULL FROM ORDERS ORDER BY ID"),
            (std::vector<std::string>{"1|5|1", "5|8|1"}));

  struct Refused {
    const char* value;
    const char* attribute;
  };
  const Refused refused[] = {{"abc", "QTY"}, {"not a date", "DUE"}, {"99999999999999999999", "QTY"}};
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Transaction WHERE JOBSTATUS = 3"),
            (std::vector<std::string>{"3"}));
  for (const Refused& r : refused) {
    EXPECT_EQ(Rows(config, std::string("SELECT COUNT(*) FROM ZEP_Transaction WHERE JOBSTATUS = 3 AND TRANSACTYPE = 1 "
                                       "AND instr(NOTE, '\"") +
                               r.value + "\"') > 0 AND instr(NOTE, '\"" + r.attribute + "\"') > 0"),
              (std::vector<std::string>{"1"}))
        << r.value << "\n" << run.out << run.err;
  }
  // The summary counts the two written objects as normal and the three
  // refused ones as errors; the job completed with errors.
  const std::vector<std::string> summary =
      Rows(config, "SELECT NOTE FROM ZEP_Transaction WHERE TRANSACTYPE = 3");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_NE(summary[0].find("\t2\tnormal"), std::string::npos) << summary[0];
  EXPECT_NE(summary[0].find("\t3\terror"), std::string::npos) << summary[0];
  EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job WHERE PROFILENAME = 'Conversions'"),
            (std::vector<std::string>{"2|3"}));
  EXPECT_EQ(CountedByReadme(), (std::vector<std::string>{"2|0|0|0|0|3"}));
}

// A step whose every object the target refuses (a check on the archive's
// AMOUNT) ends in error, and its row in the job log says why where an
// operator reads the steps: its note names the failure in the database's
// words, one line for each failed object, bounded to its first lines however
// many objects failed; the job's note holds the same lines and counts the
// others.
TEST_F(ServerRunOutcomes, AStepWhoseObjectsWereRefusedSaysWhyInItsNote) {
  constexpr int kItems = 25;
  FillShop(kItems - 3);
  Execute(Archive(), {"DROP TABLE ITEMS",
                      "CREATE TABLE ITEMS (ID INTEGER NOT NULL, NAME VARCHAR(40), AMOUNT NUMERIC(10,2) "
                      "CHECK (AMOUNT < 0))",
                      "CREATE UNIQUE INDEX PK_ITEMS ON ITEMS (ID)"});
  Execute(config, {"DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2"});  // the items only

  const Outcome run = Console("DemoTransfer");
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Transaction WHERE TRANSACTYPE = 1 AND JOBSTATUS = 3"),
            (std::vector<std::string>{std::to_string(kItems)}));
  const std::vector<std::string> step = Rows(config, "SELECT JOBSTATUS, COALESCE(NOTE, '') FROM ZEP_JobAction");
  ASSERT_EQ(step.size(), 1u);
  EXPECT_EQ(step[0].substr(0, 2), "3|") << step[0];
  const std::string note = step[0].substr(2);
  int named = 0;
  for (std::size_t at = note.find("CHECK constraint failed"); at != std::string::npos;
       at = note.find("CHECK constraint failed", at + 1))
    ++named;
  EXPECT_GE(named, 1) << "the step's note: \"" << note << "\"";
  EXPECT_LE(named, 20) << note;
  // Each failed object is a line of its own.
  int objects = 0, lines = 0;
  for (std::size_t at = note.find("Object "); at != std::string::npos; at = note.find("Object ", at + 1)) {
    ++objects;
    lines += at == 0 || note[at - 1] == '\n' ? 1 : 0;
  }
  EXPECT_GE(objects, 2) << note;
  EXPECT_EQ(lines, objects) << note;
  // The job's note holds the failed step's lines, and counts the others.
  const std::vector<std::string> job = Rows(config, "SELECT JOBSTATUS, COALESCE(NOTE, '') FROM ZEP_Job");
  ASSERT_EQ(job.size(), 1u);
  EXPECT_EQ(job[0].substr(0, 2), "3|") << job[0];
  EXPECT_EQ(job[0].substr(2, note.find('\n') + 1), note.substr(0, note.find('\n') + 1)) << job[0];
  EXPECT_NE(job[0].find("… and " + std::to_string(kItems - 20) + " more (see the transactions)"), std::string::npos)
      << job[0];
}

// A run that exits 2 at the cron level (-VERBOSE:0) says why on standard
// error: one line for the failed step, then the counts and the first five
// failures, and how many more; nothing of it goes to standard output.
TEST_F(ServerRunOutcomes, AFailedRunSaysWhyOnStandardErrorAtEveryVerboseLevel) {
  std::vector<std::string> rows;
  for (int id = 1; id <= 8; ++id) rows.push_back("INSERT INTO ORDERS VALUES (" + std::to_string(id) + ", 'x" +
                                                  std::to_string(id) + "')");
  rows.insert(rows.begin(), {"CREATE TABLE ORDERS (ID INTEGER NOT NULL, QTY VARCHAR(30))",
                             "CREATE UNIQUE INDEX PK_ORDERS ON ORDERS (ID)"});
  Execute(Shop(), rows);
  Execute(Archive(), {"CREATE TABLE ORDERS (ID INTEGER NOT NULL, QTY INTEGER)",
                      "CREATE UNIQUE INDEX PK_ORDERS ON ORDERS (ID)"});
  Execute(config, {"INSERT INTO ZEP_ClassCouple VALUES (3, 1, NULL, 'ORDERS', 'ORDERS', 1, 100, 100, '', '', 0, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'ID', 'PK_ORDERS.ID', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'ID', 'ID', 3, 0)",
                   "INSERT INTO ZEP_FieldCouple VALUES (3, 'QTY', 'QTY', 3, 0)",
                   "INSERT INTO ZEP_Profile VALUES (3, 'Orders', 0, 0, 0)",
                   "INSERT INTO ZEP_DataTransfer VALUES (3, 1, 0, 2, 3)", "INSERT INTO ZEP_Action VALUES (3, 3, 3, 1, 1)",
                   "INSERT INTO ZEP_CompInstProf VALUES (3, 1, 0, 1)"});
  std::vector<std::string> args = ConsoleArgs("Orders");
  for (std::string& a : args)
    if (a == "-VERBOSE:1") a = "-VERBOSE:0";
  const Outcome run = Run(args);
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  EXPECT_NE(run.err.find("Step failed: Orders: Data transfer DemoShop::ORDERS --> DemoArchive::ORDERS (8 objects "
                         "failed; the first: object 1: The value \"x1\""),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("The run ended with errors: 1 step failed, 8 objects failed, 0 objects with warnings"),
            std::string::npos)
      << run.err;
  for (int id = 1; id <= 8; ++id) {
    const std::string failure = "  failed: object " + std::to_string(id) + ": The value \"x" + std::to_string(id);
    EXPECT_EQ(run.err.find(failure) != std::string::npos, id <= 5) << id << "\n" << run.err;
  }
  EXPECT_NE(run.err.find("  … and 3 more failed"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("failed"), std::string::npos) << run.out;
}

// Objects a user exit skipped are logged as skipped with their warning in
// both runs (never as inserted, then updated), and the README's counting
// query shows them apart from the written ones; one skipped without a word
// is neither counted nor logged.
TEST_F(ServerRunOutcomes, ObjectsAUserExitSkippedAreLoggedAsSkipped) {
  Execute(config, {"DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2",  // the items only
                   "INSERT INTO ZEP_Script VALUES (101, 0, 'Skips', 3, 0, "
                   "'Function OnBeforeDataTransferObject(src, tgt, isNew)' || char(10) || "
                   "'  OnBeforeDataTransferObject = 0' || char(10) || "
                   "'  If src.ID = 2 Then' || char(10) || "
                   "'    LogMsg.RaiseWarning \"item 2 held back\"' || char(10) || "
                   "'    OnBeforeDataTransferObject = 2' || char(10) || "
                   "'  ElseIf src.ID = 3 Then' || char(10) || "
                   "'    OnBeforeDataTransferObject = 2' || char(10) || "
                   "'  End If' || char(10) || 'End Function' || char(10))",
                   "UPDATE ZEP_ClassCouple SET SCRIPTID = 101 WHERE CLASSCOUPLEID = 1"});
  for (int i = 0; i < 2; ++i) {
    const Outcome run = Console("DemoTransfer");
    ASSERT_EQ(run.exitCode, 1) << run.out << run.err;  // the warning
  }
  EXPECT_EQ(Rows(Archive(), "SELECT ID FROM ITEMS ORDER BY ID"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Rows(config, "SELECT a.JOBID, t.TRANSACTYPE, t.JOBSTATUS, t.NOTE FROM ZEP_Transaction t "
                         "JOIN ZEP_JobAction a ON a.JOBACTIONID = t.JOBACTIONID WHERE t.TRANSACTYPE <> 3 "
                         "ORDER BY t.TRANSACTIONID"),
            (std::vector<std::string>{"1|1|0|", "1|7|2|item 2 held back", "2|2|0|", "2|7|2|item 2 held back"}));
  EXPECT_EQ(CountedByReadme(), (std::vector<std::string>{"0|1|0|1|0|0", "1|0|0|1|0|0"}));
  // A skipped object was never written: its transaction names no target.
  EXPECT_EQ(Rows(config, "SELECT DISTINCT '[' || TARGET || ']' FROM ZEP_Transaction WHERE TRANSACTYPE = 7"),
            std::vector<std::string>{"[]"});
}

// A case's name as a test name: its letters and digits.
std::string TestName(const char* prmName) {
  std::string name;
  for (const char* c = prmName; *c != '\0'; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
}

// A language no catalogue is installed in: the run is in English, and one
// line says so, in the main process and in none of its slaves; it is a note,
// not a warning of the run, so a clean run exits 0, on the console and
// through zepclient alike.
TEST_F(ServerRunOutcomes, ALanguageWithoutACatalogueIsSaidOnceAndTheRunIsInEnglish) {
  std::vector<std::string> console = ConsoleArgs("DemoTransfer");
  console.push_back("-LANGUAGE:DEU");
  std::vector<std::string> client = ClientArgs("DemoTransfer");
  client[1] += " /LANGUAGE:DEU";
  for (const auto& args : {console, client}) {
    SCOPED_TRACE(args[0]);
    const Outcome run = Run(args);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string all = run.out + run.err;
    std::size_t lines = 0;
    std::istringstream text(all);
    for (std::string line; std::getline(text, line);) lines += line.find("DEU") != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 1u) << all;
    EXPECT_NE(all.find("There is no message catalogue in the language DEU"), std::string::npos) << all;
    EXPECT_EQ(all.find("MSGLib Warning"), std::string::npos) << all;
  }
}

// A target whose connection is lost in the middle of a transfer (the
// database server ends its session as the first batch commits): the step
// ends there, and what ended it is the first line of its note and of its
// job's, before the lines of the objects its lost batch failed.
TEST_F(ServerRunOutcomes, ALostConnectionLeadsTheNotesOfItsStepAndItsJob) {
  ado::testing::PostgresServer& pg = ado::testing::PostgresServer::Get();
  if (!pg.Available()) GTEST_SKIP() << "no PostgreSQL server: " << pg.Reason();
  const std::string db = pg.NewDatabase();
  pg.Execute(db, {"CREATE TABLE \"ITEMS\" (\"ID\" int NOT NULL, \"NAME\" varchar(40), \"AMOUNT\" numeric(10,2))",
                  "CREATE UNIQUE INDEX \"PK_ITEMS\" ON \"ITEMS\" (\"ID\")"});
  FillShop(3000);
  Execute(config, {"DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2",  // the items only
                   "UPDATE ZEP_ConnectParam SET VALUE = 'Oracle' WHERE COMPINSTANCEID = 2 AND NAME = 'Provider'",
                   "INSERT INTO ZEP_ConnectParam VALUES (2, 'User', 'public')",
                   "INSERT INTO ZEP_ConnectParam VALUES (2, 'DataSource', 'odbc:" + pg.ConnectionString(db) + "')"});
  servertest::HoldPoint committed(dir, "slave-batch-commit");
  const pid_t main = Start(ConsoleArgs("DemoTransfer"), {committed.Variable()});
  ASSERT_GT(main, 0);
  ASSERT_TRUE(committed.WaitReached(main)) << WaitWithin(main, 1).err;
  pg.Execute(db, {"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
                  "AND pid <> pg_backend_pid()"});
  committed.Release();
  const Outcome run = WaitWithin(main, 120);
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  ExpectNotesLedByALostConnection();
}

// The delete modes of a transfer whose target's connection is lost while
// it deletes.
struct LostDelete {
  const char* name;
  int deleteType;      // ZEP_DataTransfer.DELETETYPE: 1 unreferenced, 3 all
  bool rowByRow;       // each row has a delete of its own (and an outcome)
};
void PrintTo(const LostDelete& prmCase, std::ostream* prmOut) { *prmOut << prmCase.name; }
const LostDelete kLostDeletes[] = {{"DeleteAll", 3, false}, {"DeleteUnreferenced", 1, true}};

class ServerRunLostDelete : public ServerRunOutcomes, public ::testing::WithParamInterface<LostDelete> {};

// A target whose connection is lost while it deletes: the database server
// ends the session while a delete waits for a row that another session
// holds locked (the 137th of 1,000 rows the source does not have). It is a
// lost connection as in any other statement: the run is fatal (exit 3), the
// loss leads the notes of its step and of its job, and the target keeps
// every row (the transaction went with the connection). Row by row, every
// delete that went to the server has its outcome in the job log, failed
// with its lost transaction, the one that met the loss naming it; the run's
// status counts the deletes never sent.
TEST_P(ServerRunLostDelete, AConnectionLostWhileDeletingIsALostConnection) {
  ado::testing::PostgresServer& pg = ado::testing::PostgresServer::Get();
  if (!pg.Available()) GTEST_SKIP() << "no PostgreSQL server: " << pg.Reason();
  constexpr int kRows = 1000;
  constexpr int kHeld = 137;  // the row held locked, by its place in the table
  const std::string db = pg.NewDatabase();
  pg.Execute(db, {"CREATE TABLE \"ITEMS\" (\"ID\" int NOT NULL, \"NAME\" varchar(40), \"AMOUNT\" numeric(10,2))",
                  "CREATE UNIQUE INDEX \"PK_ITEMS\" ON \"ITEMS\" (\"ID\")",
                  "INSERT INTO \"ITEMS\" SELECT 10000 + x, 'Old ' || x, 1 FROM generate_series(1, " +
                      std::to_string(kRows) + ") x"});
  Execute(config, {"DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2",  // the items only
                   "UPDATE ZEP_DataTransfer SET DELETETYPE = " + std::to_string(GetParam().deleteType) +
                       " WHERE DATATRANSFERID = 1",
                   "UPDATE ZEP_ConnectParam SET VALUE = 'Oracle' WHERE COMPINSTANCEID = 2 AND NAME = 'Provider'",
                   "INSERT INTO ZEP_ConnectParam VALUES (2, 'User', 'public')",
                   "INSERT INTO ZEP_ConnectParam VALUES (2, 'DataSource', 'odbc:" + pg.ConnectionString(db) + "')"});
  // The moment is held by the lock: the run's delete of the held row waits
  // for it until its session is ended.
  ado::ConnectionPtr holder;
  ado::CreateConnection(&holder);
  holder->Open("Provider=MSDAORA; Data Source=odbc:" + pg.ConnectionString(db));
  holder->BeginTrans();
  holder->Execute("SELECT 1 FROM \"ITEMS\" WHERE \"ID\" = " + std::to_string(10000 + kHeld) + " FOR UPDATE");
  // Watched from outside the holder's transaction, whose view of the
  // server's activity would stay as it first read it.
  ado::ConnectionPtr watcher;
  ado::CreateConnection(&watcher);
  watcher->Open("Provider=MSDAORA; Data Source=odbc:" + pg.ConnectionString(db));
  const auto waiting = [&] {
    ado::RecordsetPtr rs = watcher->Execute(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'");
    return rs->Fields()->Item(0L)->Value().ToInt64() > 0;
  };
  const pid_t main = Start(ConsoleArgs("DemoTransfer"));
  ASSERT_GT(main, 0);
  ASSERT_TRUE(WaitWhileRunning(main, waiting)) << WaitWithin(main, 1).err;
  watcher->Execute("SELECT pg_terminate_backend(pid, 60000) FROM pg_stat_activity WHERE datname = "
                   "current_database() AND wait_event_type = 'Lock'");
  holder->RollbackTrans();
  const Outcome run = WaitWithin(main, 120);

  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  ExpectNotesLedByALostConnection();
  ado::RecordsetPtr left = watcher->Execute("SELECT count(*) FROM \"ITEMS\"");
  EXPECT_EQ(left->Fields()->Item(0L)->Value().ToInt64(), kRows);
  if (!GetParam().rowByRow) {
    // Nothing of the source was written: the run ended before it.
    EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Transaction WHERE TRANSACTYPE IN (0, 1, 2)"),
              std::vector<std::string>{"0"});
    return;
  }
  // The shop's three items were written in the transaction the loss took.
  EXPECT_EQ(Rows(config, "SELECT COUNT(*), MIN(JOBSTATUS) FROM ZEP_Transaction WHERE TRANSACTYPE IN (1, 2)"),
            std::vector<std::string>{"3|3"});
  // The deletes sent: those before the held row, and its own. Each failed
  // with its transaction; the held row's names the loss.
  EXPECT_EQ(Rows(config, "SELECT COUNT(*), MIN(JOBSTATUS) FROM ZEP_Transaction WHERE TRANSACTYPE = 0"),
            std::vector<std::string>{std::to_string(kHeld) + "|3"});
  const std::vector<std::string> held = Rows(
      config, "SELECT NOTE FROM ZEP_Transaction WHERE TRANSACTYPE = 0 AND TARGET LIKE '%" +
                  std::to_string(10000 + kHeld) + "%'");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_NE(held[0].find("was lost inside a transaction"), std::string::npos) << held[0];
  // The run's status says how many were never sent, on standard error as in
  // the step's note (which shows it, or counts it after the objects' lines
  // that reached it first).
  EXPECT_NE(run.err.find(std::to_string(kRows - kHeld) + " unreferenced object(s) were not deleted"),
            std::string::npos)
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(DeleteModes, ServerRunLostDelete, ::testing::ValuesIn(kLostDeletes),
                         [](const ::testing::TestParamInfo<LostDelete>& prmInfo) {
                           return std::string(prmInfo.param.name);
                         });

// What one console run counted, as the four places that say it give it.
struct Counted {
  // The outcomes "inserted|updated|deleted|skipped|unmatched|failed".
  std::string outcomes;
  // The summary's counts by status "normal|information|warning|error|fatal".
  std::string levels;
  long processed = -1;
};

// The counts of a transfer's summary note, or of its console lines.
Counted ParseCounts(const std::string& prmText) {
  Counted counted;
  std::smatch m;
  if (std::regex_search(prmText, m,
                        std::regex("inserted: (\\d+), updated: (\\d+), deleted: (\\d+), skipped: (\\d+), "
                                   "unmatched: (\\d+), failed: (\\d+)"))) {
    counted.outcomes = m.str(1) + "|" + m.str(2) + "|" + m.str(3) + "|" + m.str(4) + "|" + m.str(5) + "|" + m.str(6);
  }
  if (std::regex_search(prmText, m,
                        std::regex("\\t(\\d+)\\tnormal\\n\\t(\\d+)\\tinformation\\n\\t(\\d+)\\twarning\\n\\t(\\d+)"
                                   "\\terror\\n\\t(\\d+)\\tfatal"))) {
    counted.levels = m.str(1) + "|" + m.str(2) + "|" + m.str(3) + "|" + m.str(4) + "|" + m.str(5);
  }
  if (std::regex_search(prmText, m, std::regex("Objects processed: (\\d+)"))) counted.processed = std::stol(m.str(1));
  return counted;
}

// One way an object can end, run on the demo configuration: what the run
// must count, log and print.
struct CountCase {
  const char* name;
  std::function<void(ServerRunOutcomes&)> setUp;
  const char* profile;
  int exitCode;
  const char* outcomes;  // inserted|updated|deleted|skipped|unmatched|failed
  const char* levels;    // normal|information|warning|error|fatal
  std::vector<std::string> rows;  // "type|status|count" of the object rows
  std::map<std::string, std::vector<std::string>> notes;  // texts in the note of a source's row
  // A query of the keys the archive's target table holds after the run,
  // which must be the sources the job log says were inserted or updated;
  // null where the target is not the archive's alone.
  const char* written;
  // What the summary says of the failed objects that were written, where
  // some were.
  const char* writtenFailed = nullptr;
};

// A case is named by its name in a failure.
void PrintTo(const CountCase& prmCase, std::ostream* prmOut) { *prmOut << prmCase.name; }

// A mapping script of these exits on the couple prmCouple.
void SetExits(ServerRunOutcomes& prmTest, int prmCouple, const std::string& prmExits) {
  std::string quoted;
  for (char c : prmExits) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  prmTest.Execute(prmTest.config, {"INSERT INTO ZEP_Script VALUES (101, 0, 'Exits', 3, 0, '" + quoted + "')",
                                   "UPDATE ZEP_ClassCouple SET SCRIPTID = 101 WHERE CLASSCOUPLEID = " +
                                       std::to_string(prmCouple)});
}

// The items' couple with a mapping script of these exits (the demo's three
// items: 1 Pencil, 2 Ruler, 3 Eraser), its ERP action left out.
std::function<void(ServerRunOutcomes&)> ItemsWith(const std::string& prmExits) {
  return [prmExits](ServerRunOutcomes& prmTest) {
    prmTest.Execute(prmTest.config, {"DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2"});
    SetExits(prmTest, 1, prmExits);
  };
}

// The profile "Kids": the shop's kids 1 to prmCount (parent 1, kid
// prmOrphan's parent 99) into the archive's KIDS, whose deferred foreign key
// refuses the commit of the batch that holds the orphan. Batches of
// prmBatch; the couple's mapping script has prmExits, if any.
std::function<void(ServerRunOutcomes&)> KidsWith(int prmCount, int prmOrphan, int prmBatch,
                                                 const std::string& prmExits = std::string()) {
  return [=](ServerRunOutcomes& prmTest) {
    std::string kids;
    for (int k = 1; k <= prmCount; ++k)
      kids += (k == 1 ? "" : ", ") + std::string("(") + std::to_string(k) + ", " + (k == prmOrphan ? "99" : "1") + ")";
    prmTest.Execute(prmTest.Shop(), {"CREATE TABLE KIDS (K INTEGER NOT NULL, P INTEGER)",
                                     "CREATE UNIQUE INDEX PK_KIDS ON KIDS (K)", "INSERT INTO KIDS VALUES " + kids});
    prmTest.Execute(prmTest.Archive(),
                    {"CREATE TABLE PARENTS (ID INTEGER NOT NULL)", "CREATE UNIQUE INDEX PK_PARENTS ON PARENTS (ID)",
                     "INSERT INTO PARENTS VALUES (1)",
                     "CREATE TABLE KIDS (K INTEGER NOT NULL, P INTEGER REFERENCES PARENTS (ID) DEFERRABLE INITIALLY "
                     "DEFERRED)",
                     "CREATE UNIQUE INDEX PK_KIDS ON KIDS (K)"});
    const std::string batch = std::to_string(prmBatch);
    prmTest.Execute(prmTest.config,
                    {"INSERT INTO ZEP_ClassCouple VALUES (6, 1, NULL, 'KIDS', 'KIDS', 1, " + batch + ", " + batch +
                         ", '', '', 0, 0)",
                     "INSERT INTO ZEP_FieldCouple VALUES (6, 'K', 'PK_KIDS.K', 3, 0)",
                     "INSERT INTO ZEP_FieldCouple VALUES (6, 'K', 'K', 3, 0)",
                     "INSERT INTO ZEP_FieldCouple VALUES (6, 'P', 'P', 3, 0)",
                     "INSERT INTO ZEP_Profile VALUES (6, 'Kids', 0, 2, 0)",
                     "INSERT INTO ZEP_DataTransfer VALUES (6, 1, 0, 2, 6)",
                     "INSERT INTO ZEP_Action VALUES (6, 6, 3, 1, 1)", "INSERT INTO ZEP_CompInstProf VALUES (6, 1, 0, 1)"});
    if (!prmExits.empty()) SetExits(prmTest, 6, prmExits);
  };
}

const CountCase kCountCases[] = {
    {"warned and written",
     ItemsWith("Function OnBeforeDataTransferObject(src, tgt, isNew)\n"
               "  If src.ID = 2 Then LogMsg.RaiseWarning \"ruler checked\"\n"
               "  OnBeforeDataTransferObject = 0\n"
               "End Function\n"
               "Function OnAfterSave(src, tgt, isNew)\n"
               "  If src.ID = 2 Then LogMsg.RaiseWarning \"ruler saved\"\n"
               "  OnAfterSave = 0\n"
               "End Function\n"),
     "DemoTransfer", 1, "3|0|0|0|0|0", "2|0|1|0|0", {"1|0|2", "1|2|1"},
     {{"2", {"ruler checked", "ruler saved"}}}, "SELECT ID FROM ITEMS"},
    {"skipped on purpose",
     ItemsWith("Function OnBeforeDataTransferObject(src, tgt, isNew)\n"
               "  OnBeforeDataTransferObject = 0\n"
               "  If src.ID = 2 Then\n"
               "    LogMsg.RaiseWarning \"ruler held back\"\n"
               "    OnBeforeDataTransferObject = 2\n"
               "  ElseIf src.ID = 3 Then\n"
               "    OnBeforeDataTransferObject = 2\n"
               "  End If\n"
               "End Function\n"),
     "DemoTransfer", 1, "1|0|0|1|0|0", "1|0|1|0|0", {"1|0|1", "7|2|1"}, {{"2", {"ruler held back"}}},
     "SELECT ID FROM ITEMS"},
    {"exit failed fatally",
     ItemsWith("Function OnBeforeDataTransferObject(src, tgt, isNew)\n"
               "  If src.ID = 2 Then x = 1 / 0\n"
               "  OnBeforeDataTransferObject = 0\n"
               "End Function\n"),
     "DemoTransfer", 3, "1|0|0|0|0|1", "1|0|0|0|1", {"1|0|1", "1|4|1"}, {{"2", {"Division by zero"}}},
     "SELECT ID FROM ITEMS"},
    {"written, then an after exit failed",
     // The row is written and committed; the exit's error cannot undo it:
     // the object fails, and its note and the summary say it was written.
     ItemsWith("Function OnAfterSave(src, tgt, isNew)\n"
               "  If src.ID = 2 Then LogMsg.RaiseError \"ruler refused after its save\"\n"
               "  OnAfterSave = 0\n"
               "End Function\n"),
     "DemoTransfer", 2, "2|0|0|0|0|1", "2|0|0|1|0", {"1|0|2", "1|3|1"},
     {{"2", {"The row was written to the target; then its exit OnAfterSave failed", "ruler refused after its save"}}},
     "SELECT ID FROM ITEMS",
     "1 of them written"},
    {"written, then the after-object exit answered a code it may not",
     // UE_SKIP_INSERT (5) after the object: fatal, so the run stops there,
     // and the batch commits what it finished, the ruler's row with it.
     ItemsWith("Function OnAfterDataTransferObject(src, tgt, isNew)\n"
               "  OnAfterDataTransferObject = 0\n"
               "  If src.ID = 2 Then OnAfterDataTransferObject = 5\n"
               "End Function\n"),
     "DemoTransfer", 3, "1|0|0|0|0|1", "1|0|0|0|1", {"1|0|1", "1|4|1"},
     {{"2", {"The row was written to the target; then its exit OnAfterDataTransferObject failed",
             "returned UE_SKIP_INSERT (5), which it may not return"}}},
     "SELECT ID FROM ITEMS",
     "1 of them written"},
    {"value refused",
     [](ServerRunOutcomes& prmTest) {
       prmTest.Execute(prmTest.Shop(), {"CREATE TABLE ORDERS (ID INTEGER NOT NULL, QTY VARCHAR(30))",
                                "CREATE UNIQUE INDEX PK_ORDERS ON ORDERS (ID)",
                                "INSERT INTO ORDERS VALUES (1, '5'), (2, 'abc'), (3, '7')"});
       prmTest.Execute(prmTest.Archive(), {"CREATE TABLE ORDERS (ID INTEGER NOT NULL, QTY INTEGER)",
                                   "CREATE UNIQUE INDEX PK_ORDERS ON ORDERS (ID)"});
       prmTest.Execute(prmTest.config,
               {"INSERT INTO ZEP_ClassCouple VALUES (3, 1, NULL, 'ORDERS', 'ORDERS', 1, 100, 100, '', '', 0, 0)",
                "INSERT INTO ZEP_FieldCouple VALUES (3, 'ID', 'PK_ORDERS.ID', 3, 0)",
                "INSERT INTO ZEP_FieldCouple VALUES (3, 'ID', 'ID', 3, 0)",
                "INSERT INTO ZEP_FieldCouple VALUES (3, 'QTY', 'QTY', 3, 0)",
                "INSERT INTO ZEP_Profile VALUES (3, 'Orders', 0, 2, 0)",
                "INSERT INTO ZEP_DataTransfer VALUES (3, 1, 0, 2, 3)", "INSERT INTO ZEP_Action VALUES (3, 3, 3, 1, 1)",
                "INSERT INTO ZEP_CompInstProf VALUES (3, 1, 0, 1)"});
     },
     "Orders", 2, "2|0|0|0|0|1", "2|0|0|1|0", {"1|0|2", "1|3|1"}, {{"2", {"\"abc\"", "QTY"}}},
     "SELECT ID FROM ORDERS"},
    {"lookup failed",
     // The Sales customers into the ERP, each looked up there by its
     // number: the ERP's 50 are updated, 52 is new, and the lookup of 51
     // fails.
     [](ServerRunOutcomes& prmTest) {
       std::vector<std::string> rows;
       for (int n = 1; n <= 52; ++n)
         rows.push_back("INSERT INTO CUSTOMERS (CustNo, CustName, Active) VALUES (" + std::to_string(n) + ", 'Sent " +
                        std::to_string(n) + "', 1)");
       prmTest.Execute((prmTest.dir / "config-sales.sqlite").string(), rows);
       prmTest.Execute(prmTest.config,
               {"INSERT INTO ZEP_ClassCouple VALUES (5, 2, NULL, 'CUSTOMERS', 'sales.Customer', 0, 10, 10, '', '', 0, 0)",
                "INSERT INTO ZEP_FieldCouple VALUES (5, 'CustNo', 'CustomerShow.CustNo', 3, 0)",
                "INSERT INTO ZEP_FieldCouple VALUES (5, 'CustNo', 'CustNo', 3, 0)",
                "INSERT INTO ZEP_FieldCouple VALUES (5, 'CustName', 'CustName', 3, 0)",
                "INSERT INTO ZEP_FieldCouple VALUES (5, 'Active', 'Active', 3, 0)",
                "INSERT INTO ZEP_Profile VALUES (5, 'ToErp', 0, 2, 0)",
                "INSERT INTO ZEP_DataTransfer VALUES (5, 1, 0, 3, 5)", "INSERT INTO ZEP_Action VALUES (5, 5, 3, 1, 1)",
                "INSERT INTO ZEP_CompInstProf VALUES (5, 2, 0, 1)"});
       prmTest.Execute((prmTest.dir / "stores" / "erp100.db").string(),
               {"INSERT INTO \"_faults\" (\"member\", \"class\", \"hresult\", \"description\", \"count\") "
                "VALUES ('CustomerShow', '', -2147467259, 'the bus cannot show the customer', 1)"});
     },
     "ToErp", 2, "1|50|0|0|0|1", "51|0|0|1|0", {"1|0|1", "2|0|50", "8|3|1"},
     {{"51", {"the bus cannot show the customer"}}}, nullptr},
    {"commit failed",
     // Batches of two, {1,2} {3,4} {5,6} {7}: 5 has no parent, and the
     // deferred check refuses the commit of its batch. Both objects of the
     // lost batch say what the database refused.
     KidsWith(7, 5, 2), "Kids", 2, "5|0|0|0|0|2", "5|0|0|2|0", {"1|0|5", "1|3|2"},
     {{"5", {"SQLSTATE"}}, {"6", {"SQLSTATE"}}}, "SELECT K FROM KIDS"},
    {"commit failed under skips",
     // Batches of four, {1,2,3,4} {5,6,7,8} {9}: 7 has no parent, and the
     // commit of its batch is refused. An exit skipped 5 without a word and
     // 6 with a warning: they were no part of the lost write, so 5 is
     // neither counted nor logged and 6 is skipped, not failed.
     KidsWith(9, 7, 4,
              "Function OnBeforeDataTransferObject(src, tgt, isNew)\n"
              "  OnBeforeDataTransferObject = 0\n"
              "  If src.K = 5 Then\n"
              "    OnBeforeDataTransferObject = 2\n"
              "  ElseIf src.K = 6 Then\n"
              "    LogMsg.RaiseWarning \"kid 6 held back\"\n"
              "    OnBeforeDataTransferObject = 2\n"
              "  End If\n"
              "End Function\n"),
     "Kids", 2, "5|0|0|1|0|2", "5|0|1|2|0", {"1|0|5", "1|3|2", "7|2|1"},
     {{"6", {"kid 6 held back"}}, {"7", {"SQLSTATE"}}, {"8", {"SQLSTATE"}}}, "SELECT K FROM KIDS"},
    {"writes the class exits skipped",
     // The archive's class script skips the insert of the ruler (with a
     // warning), the update of the pencil and the delete of row 9, silently
     // (UE_SKIP_INSERT 5, UE_SKIP_UPDATE 6, UE_SKIP_DELETE 4); the eraser is
     // inserted and row 8 deleted (DeleteUnreferenced). Nothing skipped is
     // counted or logged as written: the ruler is skipped, the others are
     // neither counted nor logged.
     [](ServerRunOutcomes& prmTest) {
       prmTest.Execute(prmTest.Archive(), {"INSERT INTO ITEMS VALUES (1, 'kept', 0), (8, 'kept', 0), (9, 'kept', 0)"});
       prmTest.Execute(prmTest.config,
                       {"DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2",
                        "UPDATE ZEP_DataTransfer SET DELETETYPE = 1 WHERE DATATRANSFERID = 1",
                        "INSERT INTO ZEP_Script VALUES (102, 0, 'ArchiveItems', 1, 0, "
                        "'Function OnBeforeInsert(obj)' || char(10) || "
                        "'  OnBeforeInsert = 0' || char(10) || "
                        "'  If obj.ID = 2 Then' || char(10) || "
                        "'    LogMsg.RaiseWarning \"ruler not archived\"' || char(10) || "
                        "'    OnBeforeInsert = 5' || char(10) || "
                        "'  End If' || char(10) || 'End Function' || char(10) || "
                        "'Function OnBeforeUpdate(obj)' || char(10) || "
                        "'  OnBeforeUpdate = 0' || char(10) || "
                        "'  If obj.ID = 1 Then OnBeforeUpdate = 6' || char(10) || 'End Function' || char(10) || "
                        "'Function OnBeforeDelete(obj)' || char(10) || "
                        "'  OnBeforeDelete = 0' || char(10) || "
                        "'  If obj.ID = 9 Then OnBeforeDelete = 4' || char(10) || 'End Function' || char(10))",
                        "INSERT INTO ZEP_ScriptCompType VALUES (2, 102, 'ITEMS')"});
     },
     "DemoTransfer", 1, "1|0|1|1|0|0", "2|0|1|0|0", {"0|0|1", "1|0|1", "7|2|1"}, {{"2", {"ruler not archived"}}},
     "SELECT ID FROM ITEMS WHERE NAME <> 'kept'"},
    {"preloaded rows warned",
     // The whole archive read first (LoadAll): its rows 2 and 5 hold a
     // date it cannot read. Row 2 is updated, and its object says so; row
     // 5, which no source row reaches, says so alone.
     [](ServerRunOutcomes& prmTest) {
       prmTest.Execute(prmTest.Shop(), {"CREATE TABLE T (ID INTEGER NOT NULL, D DATETIME)",
                                        "CREATE UNIQUE INDEX PK_T ON T (ID)",
                                        "INSERT INTO T VALUES (1, '2024-01-01 00:00:00'), (2, '2024-01-02 00:00:00')"});
       prmTest.Execute(prmTest.Archive(),
                       {"CREATE TABLE T (ID INTEGER NOT NULL, D DATETIME)", "CREATE UNIQUE INDEX PK_T ON T (ID)",
                        "INSERT INTO T VALUES (1, '2024-01-01 00:00:00'), (2, 'garbage'), (5, 'garbage')"});
       prmTest.Execute(prmTest.config,
                       {"INSERT INTO ZEP_ClassCouple VALUES (7, 1, NULL, 'T', 'T', 1, 100, 100, '', '', 0, 0)",
                        "INSERT INTO ZEP_FieldCouple VALUES (7, 'ID', 'PK_T.ID', 3, 0)",
                        "INSERT INTO ZEP_FieldCouple VALUES (7, 'ID', 'ID', 3, 0)",
                        "INSERT INTO ZEP_FieldCouple VALUES (7, 'D', 'D', 3, 0)",
                        "INSERT INTO ZEP_Profile VALUES (7, 'LoadT', 0, 2, 0)",
                        "INSERT INTO ZEP_DataTransfer VALUES (7, 1, 0, 3, 7)",
                        "INSERT INTO ZEP_Action VALUES (7, 7, 3, 1, 1)", "INSERT INTO ZEP_CompInstProf VALUES (7, 1, 0, 1)"});
     },
     "LoadT", 1, "0|2|0|0|1|0", "1|0|2|0|0", {"2|0|1", "2|2|1", "8|2|1"}, {{"2", {"attribute D"}}}, nullptr},
};

class ServerRunCounts : public ServerRunOutcomes, public ::testing::WithParamInterface<CountCase> {};

// One console run per way an object can end: the summary's counts, the job
// log's rows by type and status, the README's counting query and the
// console's counts say the same, and every object is logged once. The
// profiles log all, so every counted object has its row.
TEST_P(ServerRunCounts, EveryObjectIsCountedOnceUnderOneOutcomeWhereverTheRunIsRead) {
  const CountCase& k = GetParam();
  k.setUp(*this);
  const Outcome run = Console(k.profile);
  EXPECT_EQ(run.exitCode, k.exitCode) << run.out << run.err;

  // The summary of the transfer.
  const std::vector<std::string> summaries = Rows(config, "SELECT NOTE FROM ZEP_Transaction WHERE TRANSACTYPE = 3");
  ASSERT_EQ(summaries.size(), 1u) << run.out << run.err;
  const Counted summary = ParseCounts(summaries[0]);
  EXPECT_EQ(summary.outcomes, k.outcomes) << summaries[0];
  EXPECT_EQ(summary.levels, k.levels) << summaries[0];
  long sum = 0;
  for (const char* c = k.outcomes; *c != '\0';) {
    char* end = nullptr;
    sum += std::strtol(c, &end, 10);
    c = *end == '|' ? end + 1 : end;
  }
  EXPECT_EQ(summary.processed, sum) << summaries[0];

  // The job log's object rows, one per object.
  EXPECT_EQ(Rows(config, "SELECT TRANSACTYPE, JOBSTATUS, COUNT(*) FROM ZEP_Transaction WHERE TRANSACTYPE IN "
                         "(0, 1, 2, 7, 8) GROUP BY TRANSACTYPE, JOBSTATUS ORDER BY TRANSACTYPE, JOBSTATUS"),
            k.rows);
  EXPECT_EQ(Rows(config, "SELECT SOURCE FROM ZEP_Transaction WHERE TRANSACTYPE IN (0, 1, 2, 7, 8) "
                         "GROUP BY SOURCE HAVING COUNT(*) > 1"),
            std::vector<std::string>{});
  for (const auto& [source, texts] : k.notes) {
    const std::vector<std::string> notes =
        Rows(config, "SELECT NOTE FROM ZEP_Transaction WHERE TRANSACTYPE IN (0, 1, 2, 7, 8) AND SOURCE = '" + source +
                         "'");
    ASSERT_EQ(notes.size(), 1u) << source;
    for (const std::string& text : texts) {
      EXPECT_NE(notes[0].find(text), std::string::npos) << source << ": " << notes[0];
      // Each text once.
      EXPECT_EQ(notes[0].find(text), notes[0].rfind(text)) << source << ": " << notes[0];
    }
  }

  // The failed objects that were written, as the summary says it (nothing
  // of the kind where none was).
  if (k.writtenFailed != nullptr) {
    EXPECT_NE(summaries[0].find(std::string("failed: 1 (") + k.writtenFailed), std::string::npos) << summaries[0];
  } else {
    EXPECT_EQ(summaries[0].find(" written"), std::string::npos) << summaries[0];
  }

  // The target holds exactly what the job log says was written: the rows
  // that did not fail, and those a failed object's note says were written.
  if (k.written != nullptr) {
    std::vector<std::string> held = Rows(Archive(), k.written);
    std::vector<std::string> logged = Rows(config, "SELECT SOURCE FROM ZEP_Transaction WHERE TRANSACTYPE IN (1, 2) "
                                                   "AND (JOBSTATUS < 3 OR NOTE LIKE 'The row was written%')");
    std::sort(held.begin(), held.end());
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(held, logged);
  }

  // The README's query, and what the console printed.
  EXPECT_EQ(CountedByReadme(), std::vector<std::string>{k.outcomes});
  const Counted console = ParseCounts(run.out);
  EXPECT_EQ(console.outcomes, k.outcomes) << run.out;
  EXPECT_EQ(console.processed, sum) << run.out;
}

INSTANTIATE_TEST_SUITE_P(OneRunPerOutcome, ServerRunCounts, ::testing::ValuesIn(kCountCases),
                         [](const ::testing::TestParamInfo<CountCase>& prmInfo) { return TestName(prmInfo.param.name); });

// A row the archive refuses, in batches of 50 over 300 rows, where the
// items' exit skips every seventh row without a word: whether the database
// keeps the failed statement to itself (RAISE(ABORT), a CHECK) or takes the
// whole transaction with it (RAISE(ROLLBACK), ON CONFLICT ROLLBACK), and
// whether the archive is a SQLite file or reached through the SQLite ODBC
// driver, the archive holds exactly the rows the job log reports written:
// none written outside its batch, none reported that did not happen. A lost
// batch fails its written objects only; the skipped rows are neither failed
// nor counted, and every later batch is written.
struct RefusedRowCase {
  const char* name;
  std::vector<std::string> archive;  // the archive's KIDS, refusing K 120 and 230
  bool takesBatch;
  bool odbc;
  const char* postgres = nullptr;  // the archive is a PostgreSQL database, with these psqlODBC options
};
void PrintTo(const RefusedRowCase& prmCase, std::ostream* prmOut) { *prmOut << prmCase.name; }

const char* const kTable = "CREATE TABLE KIDS (K INTEGER NOT NULL, NAME TEXT)";
const char* const kAbortTrigger =
    "CREATE TRIGGER refuse BEFORE INSERT ON KIDS WHEN NEW.K IN (120, 230) BEGIN SELECT RAISE(ABORT, 'refused'); END";
const char* const kRollbackTrigger =
    "CREATE TRIGGER refuse BEFORE INSERT ON KIDS WHEN NEW.K IN (120, 230) BEGIN SELECT RAISE(ROLLBACK, 'refused'); "
    "END";
const char* const kCheck = "CREATE TABLE KIDS (K INTEGER NOT NULL, NAME TEXT CHECK (K NOT IN (120, 230)))";
const char* const kRollbackColumn = "CREATE TABLE KIDS (K INTEGER NOT NULL, NAME TEXT NOT NULL ON CONFLICT ROLLBACK)";

const RefusedRowCase kRefusedRowCases[] = {
    {"RAISE(ABORT)", {kTable, kAbortTrigger}, false, false},
    {"a CHECK", {kCheck}, false, false},
    {"RAISE(ROLLBACK)", {kTable, kRollbackTrigger}, true, false},
    {"ON CONFLICT ROLLBACK", {kRollbackColumn}, true, false},
    {"RAISE(ABORT) through ODBC", {kTable, kAbortTrigger}, false, true},
    {"RAISE(ROLLBACK) through ODBC", {kTable, kRollbackTrigger}, true, true},
    {"ON CONFLICT ROLLBACK through ODBC", {kRollbackColumn}, true, true},
    {"PostgreSQL with statement-level rollback", {}, false, true, ""},
    {"PostgreSQL rolling back on an error", {}, true, true, "Protocol=7.4-1"},
    {"PostgreSQL leaving the transaction aborted", {}, true, true, "Protocol=7.4-0"},
};

// The archive's KIDS on PostgreSQL, refusing K 120 and 230 from a trigger.
const std::vector<std::string> kPostgresKids = {
    "CREATE TABLE \"KIDS\" (\"K\" int NOT NULL, \"NAME\" text)",
    "CREATE UNIQUE INDEX \"PK_KIDS\" ON \"KIDS\" (\"K\")",
    "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN IF NEW.\"K\" IN (120, 230) THEN RAISE "
    "EXCEPTION 'refused'; END IF; RETURN NEW; END$$",
    "CREATE TRIGGER refuse BEFORE INSERT ON \"KIDS\" FOR EACH ROW EXECUTE FUNCTION refuse()"};

class ServerRunRefusedRows : public ServerRunOutcomes, public ::testing::WithParamInterface<RefusedRowCase> {};

TEST_P(ServerRunRefusedRows, TheArchiveHoldsExactlyTheRowsTheJobLogReportsWritten) {
  const RefusedRowCase& k = GetParam();
  std::string odbcDriver;
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                           "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so", "/usr/lib/odbc/libsqlite3odbc.so"})
    if (odbcDriver.empty() && fs::exists(path)) odbcDriver = path;
  if (k.odbc && !k.postgres && odbcDriver.empty())
    GTEST_SKIP() << "the SQLite ODBC driver (libsqliteodbc) is not installed";
  ado::testing::PostgresServer* pg = k.postgres ? &ado::testing::PostgresServer::Get() : nullptr;
  if (pg && !pg->Available()) GTEST_SKIP() << "no PostgreSQL server: " << pg->Reason();
  // The refused rows' names are NULL, for the NOT NULL column.
  Execute(Shop(), {"CREATE TABLE KIDS (K INTEGER NOT NULL, NAME TEXT)", "CREATE UNIQUE INDEX PK_KIDS ON KIDS (K)",
                   "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 300) "
                   "INSERT INTO KIDS SELECT x, CASE WHEN x IN (120, 230) THEN NULL ELSE 'kid ' || x END FROM n"});
  std::string postgresDb;
  if (pg) {
    postgresDb = pg->NewDatabase();
    pg->Execute(postgresDb, kPostgresKids);
  } else {
    std::vector<std::string> archive = k.archive;
    archive.push_back("CREATE UNIQUE INDEX PK_KIDS ON KIDS (K)");
    Execute(Archive(), archive);
  }
  Execute(config,
          {"INSERT INTO ZEP_ClassCouple VALUES (6, 1, NULL, 'KIDS', 'KIDS', 1, 50, 50, '', '', 0, 0)",
           "INSERT INTO ZEP_FieldCouple VALUES (6, 'K', 'PK_KIDS.K', 3, 0)",
           "INSERT INTO ZEP_FieldCouple VALUES (6, 'K', 'K', 3, 0)",
           "INSERT INTO ZEP_FieldCouple VALUES (6, 'NAME', 'NAME', 3, 0)",
           "INSERT INTO ZEP_Profile VALUES (6, 'Kids', 0, 2, 0)", "INSERT INTO ZEP_DataTransfer VALUES (6, 1, 0, 2, 6)",
           "INSERT INTO ZEP_Action VALUES (6, 6, 3, 1, 1)", "INSERT INTO ZEP_CompInstProf VALUES (6, 1, 0, 1)",
           "INSERT INTO ZEP_Script VALUES (101, 0, 'Skips', 3, 0, "
           "'Function OnBeforeDataTransferObject(src, tgt, isNew)' || char(10) || "
           "'  OnBeforeDataTransferObject = 0' || char(10) || "
           "'  If src.K Mod 7 = 0 Then OnBeforeDataTransferObject = 2' || char(10) || 'End Function' || char(10))",
           "UPDATE ZEP_ClassCouple SET SCRIPTID = 101 WHERE CLASSCOUPLEID = 6"});
  if (pg) {
    Execute(config, {"UPDATE ZEP_ConnectParam SET VALUE = 'Oracle' WHERE COMPINSTANCEID = 2 AND NAME = 'Provider'",
                     "INSERT INTO ZEP_ConnectParam VALUES (2, 'User', 'public')",
                     "INSERT INTO ZEP_ConnectParam VALUES (2, 'DataSource', 'odbc:" +
                         pg->ConnectionString(postgresDb, k.postgres) + "')"});
  } else if (k.odbc) {
    Execute(config, {"UPDATE ZEP_ConnectParam SET VALUE = 'odbc:DRIVER=" + odbcDriver + ";DATABASE=" + Archive() +
                         "' WHERE COMPINSTANCEID = 2 AND NAME = 'Server'"});
  }

  const Outcome run = Console("Kids");
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  const std::vector<std::string> written =
      Rows(config, "SELECT SOURCE FROM ZEP_Transaction WHERE TRANSACTYPE = 1 AND JOBSTATUS < 3 "
                   "ORDER BY CAST(SOURCE AS INTEGER)");
  std::vector<std::string> archived;
  if (pg) {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open("Provider=MSDAORA; Data Source=odbc:" + pg->ConnectionString(postgresDb));
    for (ado::RecordsetPtr rs = c->Execute("select \"K\" from \"KIDS\" order by \"K\""); !rs->EndOfFile();
         rs->MoveNext())
      archived.push_back(rs->Fields()->Item(0L)->Value().ToString());
  } else {
    archived = Rows(Archive(), "SELECT K FROM KIDS ORDER BY K");
  }
  EXPECT_EQ(archived, written);
  const std::vector<std::string> failed =
      Rows(config, "SELECT SOURCE FROM ZEP_Transaction WHERE TRANSACTYPE = 1 AND JOBSTATUS >= 3 "
                   "ORDER BY CAST(SOURCE AS INTEGER)");
  // The skipped rows are neither logged nor counted; every other row is, once.
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Transaction WHERE TRANSACTYPE IN (0, 1, 2, 7, 8) "
                         "AND CAST(SOURCE AS INTEGER) % 7 = 0"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(written.size() + failed.size(), 300u - 42u);
  const Counted summary =
      ParseCounts(Rows(config, "SELECT NOTE FROM ZEP_Transaction WHERE TRANSACTYPE = 3").at(0));
  EXPECT_EQ(summary.processed, 300 - 42);
  // The refused rows failed, and, where the database took the transaction,
  // the rows written before them in their batches (101-119 and 201-229):
  // the transfer goes on with the next row in a new transaction at once.
  std::vector<std::string> expectFailed;
  for (int key = 1; key <= 300; ++key) {
    if (key % 7 == 0) continue;
    const bool lostBatch = k.takesBatch && ((key > 100 && key < 120) || (key > 200 && key < 230));
    if (key == 120 || key == 230 || lostBatch) expectFailed.push_back(std::to_string(key));
  }
  EXPECT_EQ(failed, expectFailed);
  if (k.takesBatch) {
    // A lost row says why, in the database's words.
    const std::vector<std::string> note = Rows(config, "SELECT NOTE FROM ZEP_Transaction WHERE SOURCE = '101'");
    ASSERT_EQ(note.size(), 1u);
    EXPECT_NE(note[0].find("SQLSTATE"), std::string::npos) << note[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, ServerRunRefusedRows, ::testing::ValuesIn(kRefusedRowCases),
                         [](const ::testing::TestParamInfo<RefusedRowCase>& prmInfo) {
                           return TestName(prmInfo.param.name);
                         });

}  // namespace
