// A profile that moves the Sales customers of the simulated ERP into a
// SQLite database, run from end to end with real processes: the console run
// of the program plans it onto a slave process, which loads the "Y4" and
// "OleDB" plug-ins through the registry file of the test (the ERP installed
// there by scripts/demo-erp.sh) and runs the class couple's VBScript user
// exit on every customer; the job log holds the run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "HoldPoint.h"
#include "ProcessGuard.h"
#include "QueryRows.h"
#include "RunProgram.h"
#include "SqliteLockHolder.h"
#include "ado/ado.h"

namespace {

namespace fs = std::filesystem;

using servertest::Outcome;
using servertest::QueryRows;

// The configuration of the run: the ERP's bus component ERP100 and the
// database Sales, the couple sales.Customer -> CUSTOMERS with a mapping
// script, and the profile "ErpCustomers". @SALES_DB@ stands for the
// database's path.
const char* const kConfig = R"(
INSERT INTO ZEP_CompType VALUES (1, 'Erp', 'Y4');
INSERT INTO ZEP_CompType VALUES (2, 'SalesDb', 'OleDB');
INSERT INTO ZEP_CompTypeCouple VALUES (1, 1, 2);
INSERT INTO ZEP_CompInstance VALUES (1, 1, 'ERP100', '');
INSERT INTO ZEP_CompInstance VALUES (2, 2, 'Sales', '');
INSERT INTO ZEP_ConnectParam VALUES (1, 'Host', 'cn=ERP100,ou=buscomponents,o=zolta');
INSERT INTO ZEP_ConnectParam VALUES (2, 'Provider', 'SQLServer');
INSERT INTO ZEP_ConnectParam VALUES (2, 'Server', '@SALES_DB@');
INSERT INTO ZEP_ConnectParam VALUES (2, 'Database', 'main');
INSERT INTO ZEP_CompInstCouple VALUES (1, 1, 2, 1);
INSERT INTO ZEP_Script VALUES (101, 0, 'CustomerExits', 3, 0, '
Function OnAfterCopy(src, tgt, isNew)
  tgt.CustName = UCase(src.CustName)
  tgt.Town = src.Address.Town
  OnAfterCopy = 0
End Function
');
INSERT INTO ZEP_ClassCouple VALUES (1, 1, 101, 'sales.Customer', 'CUSTOMERS', 1, 20, 20, '', '', 0, 0);
INSERT INTO ZEP_FieldCouple VALUES (1, 'CustNo', 'PK_CUSTOMERS.CustNo', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (1, 'CustNo', 'CustNo', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (1, 'CustName', 'CustName', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (1, 'Since', 'Since', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (1, 'Active', 'Active', 3, 0);
INSERT INTO ZEP_Profile VALUES (1, 'ErpCustomers', 0, 2, 0);
INSERT INTO ZEP_DataTransfer VALUES (1, 1, 0, 3, 1);
INSERT INTO ZEP_Action VALUES (1, 1, 3, 1, 1);
INSERT INTO ZEP_CompInstProf VALUES (1, 1, 0, 1)
)";

const char* const kCustomers =
    "CREATE TABLE CUSTOMERS (CustNo INTEGER NOT NULL, CustName VARCHAR(30), Since DATETIME, Active INT, "
    "Town VARCHAR(30));"
    "CREATE UNIQUE INDEX PK_CUSTOMERS ON CUSTOMERS (CustNo)";

// Runs the statements of prmSql, separated by ";" outside quotes.
void Execute(const std::string& prmFile, const std::string& prmSql) {
  ado::ConnectionPtr c;
  ado::CreateConnection(&c);
  c->Open("Provider=SQLOLEDB;Server=" + prmFile + ";Database=main");
  std::string statement;
  bool quoted = false;
  for (char ch : prmSql + ";") {
    if (ch == '\'') quoted = !quoted;
    if (ch == ';' && !quoted) {
      if (statement.find_first_not_of(" \t\n") != std::string::npos) c->Execute(statement);
      statement.clear();
    } else {
      statement += ch;
    }
  }
}

std::string Replace(std::string prmText, const std::string& prmFrom, const std::string& prmTo) {
  for (std::size_t at = prmText.find(prmFrom); at != std::string::npos; at = prmText.find(prmFrom, at + prmTo.size()))
    prmText.replace(at, prmFrom.size(), prmTo);
  return prmText;
}

class ServerRunY4 : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zep-serverrun-y4-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    config = (dir / "config.sqlite").string();
    sales = (dir / "sales.sqlite").string();
    ASSERT_EQ(std::system(("'" + std::string(ZEP_MAKE_CONFIG_DB) + "' '" + config + "' >/dev/null").c_str()), 0);
    Execute(config, Replace(kConfig, "@SALES_DB@", Replace(sales, "'", "''")));
    ASSERT_EQ(std::system(("sqlite3 -bail '" + sales + "' '" + kCustomers + "'").c_str()), 0);
    ASSERT_EQ(Run({ZEPREGSVR_PROGRAM, ZEPOLEDB_PLUGIN}).exitCode, 0);
    ASSERT_EQ(Run({ZEPSERVER_PROGRAM, "-RegServer"}).exitCode, 0);
    const Outcome erp = Run({"/bin/bash", ZEP_DEMO_ERP, dir.string()}, {std::string("ZEP_BUILD_DIR=") + ZEP_BUILD_DIR});
    ASSERT_EQ(erp.exitCode, 0) << erp.out << erp.err;
  }
  void TearDown() override { fs::remove_all(dir); }

  Outcome Run(const std::vector<std::string>& prmArgs, const std::vector<std::string>& prmEnv = {}) {
    return servertest::RunProgram(prmArgs, (dir / "registry").string(), dir, prmEnv);
  }
  // The ERP's settings.
  std::vector<std::string> ErpSettings() const {
    return {"ERPSIM_CONFIG=" + (dir / "erpsim.conf").string(), "ZEPVRXS=" + (dir / "vrx").string()};
  }
  // The console run of a profile, the ERP's settings (or prmEnv) in its
  // environment.
  Outcome Console(const std::string& prmProfile = "ErpCustomers") { return Console(prmProfile, ErpSettings()); }
  Outcome Console(const std::string& prmProfile, const std::vector<std::string>& prmEnv) {
    return Run({ZEPSERVER_PROGRAM, "-PROFILE:" + prmProfile, "-VERBOSE:1", "-NoTimeout", "/Provider:SQLServer",
                "/Server:" + config, "/Database:main", "/User:zep", "/Password:zep"},
               prmEnv);
  }

  fs::path dir;
  std::string config;
  std::string sales;
};

// An insert run, then an update run after the ERP changed one customer:
// every customer arrives with its name in capitals and its address's town
// (both written by the exit), and the job log holds two completed jobs,
// each with one data-transfer action, the outcome of every customer and a
// summary.
TEST_F(ServerRunY4, CustomersMoveFromTheErpIntoSqliteThroughTheCouplesUserExit) {
  const Outcome first = Console();
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_EQ(QueryRows(sales, "SELECT COUNT(*) FROM CUSTOMERS"), std::vector<std::string>{"50"});
  EXPECT_EQ(QueryRows(sales, "SELECT CustNo, CustName, Since || '', Active, Town FROM CUSTOMERS WHERE CustNo IN (1, 2) "
                             "ORDER BY CustNo"),
            (std::vector<std::string>{"1|CUSTOMER 1|2001-02-02 00:00:00|1|Town 1",
                                      "2|CUSTOMER 2|2001-03-03 00:00:00|0|Town 2"}));

  Execute((dir / "stores" / "erp100.db").string(), "UPDATE CUST SET CNAM = 'Renamed' WHERE CNUM = 2");
  const Outcome second = Console();
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_EQ(QueryRows(sales, "SELECT COUNT(*) FROM CUSTOMERS"), std::vector<std::string>{"50"});
  EXPECT_EQ(QueryRows(sales, "SELECT CustName FROM CUSTOMERS WHERE CustNo = 2"), std::vector<std::string>{"RENAMED"});

  EXPECT_EQ(QueryRows(config, "SELECT JOBEXECSTATUS FROM ZEP_Job WHERE PROFILENAME = 'ErpCustomers'"),
            (std::vector<std::string>{"2", "2"}));
  EXPECT_EQ(QueryRows(config, "SELECT ACTIONTYPE, COMPINSTSRCNAME, COMPINSTDSTNAME, CLASSSRCNAME, CLASSDSTNAME "
                              "FROM ZEP_JobAction ORDER BY JOBACTIONID"),
            (std::vector<std::string>{"3|Erp.ERP100|SalesDb.Sales|sales.Customer|CUSTOMERS",
                                      "3|Erp.ERP100|SalesDb.Sales|sales.Customer|CUSTOMERS"}));
  // Every customer's outcome (the profile logs all): inserts, then updates,
  // the last write batch's too, and one summary per run that counts them.
  EXPECT_EQ(QueryRows(config, "SELECT a.JOBID, t.TRANSACTYPE, COUNT(*) FROM ZEP_Transaction t JOIN ZEP_JobAction a "
                              "ON a.JOBACTIONID = t.JOBACTIONID GROUP BY a.JOBID, t.TRANSACTYPE"),
            (std::vector<std::string>{"1|1|50", "1|3|1", "2|2|50", "2|3|1"}));
  for (const std::string& note : QueryRows(config, "SELECT NOTE FROM ZEP_Transaction WHERE TRANSACTYPE = 3"))
    EXPECT_NE(note.find("\n\t50\t"), std::string::npos) << note;
}


// A customer that the database refuses, in the last write batch: the others
// arrive, and the job log holds its error transaction, a summary that counts
// it, and a job and an action whose status says so.
TEST_F(ServerRunY4, ACustomerRefusedInTheLastBatchIsLoggedAndCounted) {
  ASSERT_EQ(std::system(("sqlite3 -bail '" + sales +
                         "' \"CREATE TRIGGER refuse50 BEFORE INSERT ON CUSTOMERS WHEN NEW.CustNo = 50 "
                         "BEGIN SELECT RAISE(ABORT, 'customer 50 refused'); END\"")
                            .c_str()),
            0);
  const Outcome run = Console();
  EXPECT_EQ(QueryRows(sales, "SELECT COUNT(*), MAX(CustNo) FROM CUSTOMERS"), std::vector<std::string>{"49|49"});
  const std::vector<std::string> errors =
      QueryRows(config, "SELECT JOBSTATUS, SOURCE, NOTE FROM ZEP_Transaction WHERE TRANSACTYPE = 1 AND JOBSTATUS >= 3");
  ASSERT_EQ(errors.size(), 1u) << run.out << run.err;
  EXPECT_EQ(errors[0].rfind("3|50|", 0), 0u) << errors[0];
  const std::vector<std::string> summary = QueryRows(config, "SELECT NOTE FROM ZEP_Transaction WHERE TRANSACTYPE = 3");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_NE(summary[0].find("\n\t49\t"), std::string::npos) << summary[0];
  EXPECT_NE(summary[0].find("\n\t1\t"), std::string::npos) << summary[0];
  EXPECT_EQ(QueryRows(config, "SELECT j.JOBSTATUS >= 3, a.JOBSTATUS >= 3 FROM ZEP_Job j JOIN ZEP_JobAction a "
                              "ON a.JOBID = j.JOBID"),
            std::vector<std::string>{"1|1"})
      << run.out;
}

// The ERP's "close" fails as the step closes its connection: the run says
// so in its output and in the job's status.
TEST_F(ServerRunY4, AFailingCloseOfTheErpRaisesTheJobsStatus) {
  Execute((dir / "stores" / "erp100.db").string(),
          "INSERT INTO \"_faults\" (\"member\", \"class\", \"hresult\", \"description\", \"count\") "
          "VALUES ('close', '', -2147467259, 'the bus cannot close', 1)");
  const Outcome run = Console();
  EXPECT_EQ(QueryRows(sales, "SELECT COUNT(*) FROM CUSTOMERS"), std::vector<std::string>{"50"});
  EXPECT_NE((run.out + run.err).find("the bus cannot close"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(QueryRows(config, "SELECT JOBSTATUS >= 3 FROM ZEP_Job WHERE PROFILENAME = 'ErpCustomers'"),
            std::vector<std::string>{"1"})
      << run.out << run.err;
}

// An ERP that cannot be reached, whether before its classes are loaded (no
// VRX directory) or after (the bus component's directory, its configuration
// file, or the component itself): the step fails on its "Step failed:" line with the reason in the
// component's own words, the slave ends as a slave does (it does not crash),
// and the run ends fatally with nothing written.
TEST_F(ServerRunY4, AnErpThatCannotBeReachedFailsItsStepWithItsReason) {
  const std::string vrx = "ZEPVRXS=" + (dir / "vrx").string();
  const std::string erpsim = "ERPSIM_CONFIG=" + (dir / "erpsim.conf").string();
  const std::string fifo = (dir / "erpsim.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::vector<std::string> env;
    const char* host;  // null: the instance's own
    std::string reason;
  } cases[] = {
      {"no ERPSIM_CONFIG", {vrx}, nullptr,
       "the environment variable ERPSIM_CONFIG does not name the configuration file"},
      {"a mistyped host", {vrx, erpsim}, "cn=ERP1OO,ou=buscomponents,o=zolta",
       "Could not find the object with identifier \"cn=ERP1OO,ou=buscomponents,o=zolta\""},
      {"no ZEPVRXS", {erpsim}, nullptr, "the environment variable ZEPVRXS is not set"},
      // Read whole, /dev/zero never ended; a FIFO that no writer opens held
      // the slave in its open().
      {"ERPSIM_CONFIG naming /dev/zero", {vrx, "ERPSIM_CONFIG=/dev/zero"}, nullptr,
       "ERPSIM_CONFIG names \"/dev/zero\", which is a character device, not a regular file; set ERPSIM_CONFIG to the "
       "path of the configuration file"},
      {"ERPSIM_CONFIG naming a FIFO", {vrx, "ERPSIM_CONFIG=" + fifo}, nullptr,
       "ERPSIM_CONFIG names \"" + fifo + "\", which is a FIFO, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Execute(config, std::string("UPDATE ZEP_ConnectParam SET VALUE = '") +
                        (c.host ? c.host : "cn=ERP100,ou=buscomponents,o=zolta") +
                        "' WHERE COMPINSTANCEID = 1 AND NAME = 'Host'");
    const Outcome run = Console("ErpCustomers", c.env);
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    const std::string stepFailed = "Step failed: ErpCustomers: Data transfer Erp::sales.Customer --> SalesDb::CUSTOMERS: ";
    const std::size_t line = run.err.find(stepFailed);
    ASSERT_NE(line, std::string::npos) << run.out << run.err;
    EXPECT_NE(run.err.substr(line, run.err.find('\n', line) - line).find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("ended unexpectedly"), std::string::npos) << run.err;
    EXPECT_EQ(QueryRows(sales, "SELECT COUNT(*) FROM CUSTOMERS"), std::vector<std::string>{"0"});
  }
}

// The profile "CustomersToErp": the table's customers into the ERP in write
// batches of ten, each looked up in the ERP by its number (the ERP's own
// customers loaded first, new ones asked for one by one).
const char* const kToErp = R"(
INSERT INTO ZEP_ClassCouple VALUES (2, 1, NULL, 'CUSTOMERS', 'sales.Customer', 0, 10, 10, '', '', 0, 0);
INSERT INTO ZEP_FieldCouple VALUES (2, 'CustNo', 'CustomerShow.CustNo', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (2, 'CustNo', 'CustNo', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (2, 'CustName', 'CustName', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (2, 'Active', 'Active', 3, 0);
INSERT INTO ZEP_Profile VALUES (2, 'CustomersToErp', 0, 2, 0);
INSERT INTO ZEP_DataTransfer VALUES (2, 1, 0, 3, 2);
INSERT INTO ZEP_Action VALUES (2, 2, 3, 1, 1);
INSERT INTO ZEP_CompInstProf VALUES (2, 1, 0, 1)
)";

// A lookup of a new customer in the ERP fails: that customer's outcome says
// so, and every other customer of the table, the other new one of its
// write batch too, reaches the ERP and is counted.
TEST_F(ServerRunY4, AFailedLookupInTheErpReportsItsOwnCustomerAndLosesNoOther) {
  Execute(config, kToErp);
  std::string rows;
  for (int n = 1; n <= 52; ++n)
    rows += "INSERT INTO CUSTOMERS (CustNo, CustName, Active) VALUES (" + std::to_string(n) + ", 'Sent " +
            std::to_string(n) + "', 1);";
  Execute(sales, rows);
  Execute((dir / "stores" / "erp100.db").string(),
          "INSERT INTO \"_faults\" (\"member\", \"class\", \"hresult\", \"description\", \"count\") "
          "VALUES ('CustomerShow', '', -2147467259, 'the bus cannot show the customer', 1)");
  const Outcome run = Console("CustomersToErp");
  const std::string erp = (dir / "stores" / "erp100.db").string();
  // The one customer whose lookup failed, by the fault's own words.
  const std::vector<std::string> failed =
      QueryRows(config, "SELECT SOURCE, NOTE FROM ZEP_Transaction WHERE SOURCE <> '' AND JOBSTATUS >= 3");
  ASSERT_EQ(failed.size(), 1u) << run.out << run.err;
  EXPECT_NE(failed[0].find("the bus cannot show the customer"), std::string::npos) << failed[0];
  // The fault carries no state or statement of a database: the note names none.
  EXPECT_EQ(failed[0].find("Undefined"), std::string::npos) << failed[0];
  // The first customer looked up in the ERP is the first new one.
  const std::string lost = failed[0].substr(0, failed[0].find('|'));
  EXPECT_EQ(lost, "51");
  // Every other customer is in the ERP with the table's name.
  std::vector<std::string> expected;
  for (int n = 1; n <= 52; ++n)
    if (std::to_string(n) != lost) expected.push_back(std::to_string(n) + "|Sent " + std::to_string(n));
  EXPECT_EQ(QueryRows(erp, "SELECT CNUM, CNAM FROM CUST WHERE CNAM LIKE 'Sent %' ORDER BY CNUM"), expected)
      << run.out << run.err;
  // All 52 have an outcome, and the summary counts them: 51 written, one
  // error, 52 processed.
  EXPECT_EQ(QueryRows(config, "SELECT COUNT(*) FROM ZEP_Transaction WHERE SOURCE <> ''"),
            std::vector<std::string>{"52"});
  const std::vector<std::string> summary =
      QueryRows(config, "SELECT NOTE FROM ZEP_Transaction WHERE SOURCE = '' AND TRANSACTYPE = 3");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_NE(summary[0].find("\n\t51\t"), std::string::npos) << summary[0];
  EXPECT_NE(summary[0].find("\n\t1\t"), std::string::npos) << summary[0];
  EXPECT_NE(summary[0].find("Objects processed: 52"), std::string::npos) << summary[0];
  EXPECT_EQ(QueryRows(config, "SELECT j.JOBSTATUS >= 3, a.JOBSTATUS >= 3 FROM ZEP_Job j JOIN ZEP_JobAction a "
                              "ON a.JOBID = j.JOBID"),
            std::vector<std::string>{"1|1"})
      << run.out;
}

// The last transfer's objects in the job log: "<source>|<write type>|<failed>"
// by source, and the summary's counts by outcome.
std::vector<std::string> LastObjects(const std::string& prmConfig) {
  return QueryRows(prmConfig,
                   "SELECT COALESCE(SOURCE, ''), TRANSACTYPE, JOBSTATUS >= 3 FROM ZEP_Transaction WHERE TRANSACTYPE <> 3 "
                   "AND JOBACTIONID = (SELECT MAX(JOBACTIONID) FROM ZEP_JobAction) ORDER BY SOURCE, TRANSACTYPE");
}
std::string LastCounts(const std::string& prmConfig) {
  const std::vector<std::string> notes =
      QueryRows(prmConfig, "SELECT NOTE FROM ZEP_Transaction WHERE TRANSACTYPE = 3 AND JOBACTIONID = "
                           "(SELECT MAX(JOBACTIONID) FROM ZEP_JobAction)");
  if (notes.empty()) return "no summary";
  const std::string& note = notes[0];
  const std::size_t counts = note.find("inserted: ");
  const std::size_t processed = note.find("Objects processed: ");
  if (counts == std::string::npos || processed == std::string::npos) return note;
  return note.substr(counts, note.find('\n', counts) - counts) + "; " +
         note.substr(processed, note.find_first_of(" \n", processed + 19) - processed);
}
// The note of a source object's row in the last transfer.
std::string NoteOf(const std::string& prmConfig, const std::string& prmSource) {
  const std::vector<std::string> notes =
      QueryRows(prmConfig, "SELECT NOTE FROM ZEP_Transaction WHERE SOURCE = '" + prmSource +
                               "' AND JOBACTIONID = (SELECT MAX(JOBACTIONID) FROM ZEP_JobAction)");
  return notes.empty() ? std::string("no row") : notes[0];
}

// Three customers into the ERP, the second with a name longer than the
// ERP's field, which the ERP refuses at commit. Each customer is counted
// once, under its own row, and the refused one's note gives the ERP's
// reason: in a write batch of one the refused customer alone fails; in one
// batch with the others the ERP keeps none of the batch, and each of the
// three fails.
TEST_F(ServerRunY4, ACustomerTheErpRefusesAtCommitIsCountedOnceUnderItsOwnRow) {
  Execute(config, kToErp);
  Execute(sales, "INSERT INTO CUSTOMERS (CustNo, CustName, Active) VALUES (101, 'Fine', 1);"
                 "INSERT INTO CUSTOMERS (CustNo, CustName, Active) VALUES (102, '" + std::string(31, 'x') + "', 1);"
                 "INSERT INTO CUSTOMERS (CustNo, CustName, Active) VALUES (103, 'Also fine', 0)");
  const std::string erp = (dir / "stores" / "erp100.db").string();
  const struct {
    int batch;
    const char* counts;
    std::vector<std::string> rows;
  } cases[] = {
      {1, "inserted: 2, updated: 0, deleted: 0, skipped: 0, unmatched: 0, failed: 1; Objects processed: 3",
       {"101|1|0", "102|1|1", "103|1|0"}},
      {100, "inserted: 0, updated: 0, deleted: 0, skipped: 0, unmatched: 0, failed: 3; Objects processed: 3",
       {"101|1|1", "102|1|1", "103|1|1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("write batch " + std::to_string(c.batch));
    Execute(erp, "DELETE FROM CUST WHERE CNUM > 100");
    Execute(config, "UPDATE ZEP_ClassCouple SET WRITEBATCHSIZE = " + std::to_string(c.batch) +
                        " WHERE CLASSCOUPLEID = 2");
    const Outcome run = Console("CustomersToErp");
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_EQ(LastCounts(config), c.counts);
    EXPECT_EQ(LastObjects(config), c.rows);
    EXPECT_NE(NoteOf(config, "102").find("CustName holds 31 characters, more than its 30"), std::string::npos)
        << NoteOf(config, "102");
    EXPECT_EQ(QueryRows(erp, "SELECT COUNT(*) FROM CUST WHERE CNUM = 102"), std::vector<std::string>{"0"});
  }
}

// A filter value that is no number for a number operand is refused by its
// operand's name and value, as an unknown operand is: the step fails and
// the target is left alone, DeleteUnreferenced deleting nothing.
TEST_F(ServerRunY4, AFilterValueThatIsNoNumberIsRefusedByName) {
  const Outcome first = Console();
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  Execute(config, "UPDATE ZEP_DataTransfer SET DELETETYPE = 1 WHERE DATATRANSFERID = 1");
  const struct {
    const char* filter;
    const char* named;  // what the step's failure names
  } cases[] = {
      {"toCustNo=2O", "\"toCustNo\" takes a value of type Integer: \"2O\" is none"},
      {"fromCustNo=abc", "\"fromCustNo\" takes a value of type Integer: \"abc\" is none"},
      {"fromCustNo=7, toCustNo=1e3", "\"toCustNo\" takes a value of type Integer: \"1e3\" is none"},
      {"fromCustNumber=1", "\"fromCustNumber=1\""},  // an unknown operand
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    Execute(config, std::string("UPDATE ZEP_ClassCouple SET FILTERSRC = '") + c.filter + "' WHERE CLASSCOUPLEID = 1");
    const Outcome run = Console();
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    const std::size_t line = run.err.find("Step failed:");
    ASSERT_NE(line, std::string::npos) << run.err;
    const std::string failed = run.err.substr(line, run.err.find('\n', line) - line);
    EXPECT_NE(failed.find(c.named), std::string::npos) << failed;
    EXPECT_EQ(QueryRows(sales, "SELECT COUNT(*) FROM CUSTOMERS"), std::vector<std::string>{"50"});
  }
}

// The customers of a table with a column of its own for their key, into the
// ERP by the profile "CustomersToErp".
void NewCustomers(const std::string& prmConfig, const std::string& prmSales, const std::string& prmRows) {
  Execute(prmConfig, kToErp);
  Execute(prmSales, "CREATE TABLE NEWCUSTOMERS (Id INTEGER NOT NULL, CustNo INTEGER, CustName VARCHAR(30), Active INT);"
                    "CREATE UNIQUE INDEX PK_NEWCUSTOMERS ON NEWCUSTOMERS (Id);" + prmRows);
  Execute(prmConfig, "UPDATE ZEP_ClassCouple SET CLASSSRCNAME = 'NEWCUSTOMERS' WHERE CLASSCOUPLEID = 2");
}

// A customer without a number: the ERP's numbers have no null, so it fails,
// its note naming the field, and no number is made up for it (no customer
// -1, none without a number). The other customer arrives.
TEST_F(ServerRunY4, ANullNumberIntoTheErpMakesNoNumberUp) {
  NewCustomers(config, sales, "INSERT INTO NEWCUSTOMERS VALUES (1, NULL, 'Nobody', 1);"
                              "INSERT INTO NEWCUSTOMERS VALUES (3, 105, 'Fine', 0)");
  const Outcome run = Console("CustomersToErp");
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  EXPECT_EQ(LastCounts(config),
            "inserted: 1, updated: 0, deleted: 0, skipped: 0, unmatched: 0, failed: 1; Objects processed: 2");
  EXPECT_EQ(LastObjects(config), (std::vector<std::string>{"1|1|1", "3|1|0"}));
  EXPECT_NE(NoteOf(config, "1").find("\"CustNo\""), std::string::npos) << NoteOf(config, "1");
  const std::string erp = (dir / "stores" / "erp100.db").string();
  EXPECT_EQ(QueryRows(erp, "SELECT COUNT(*) FROM CUST WHERE CNUM IS NULL OR CNUM < 0 OR CNAM = 'Nobody'"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(QueryRows(erp, "SELECT CNAM FROM CUST WHERE CNUM = 105"), std::vector<std::string>{"Fine"});
}

// The profile "ErpOrders": the ERP's orders into the table ORDERS, the
// target's orders that no order of the ERP refers to deleted.
const char* const kErpOrders = R"(
INSERT INTO ZEP_ClassCouple VALUES (4, 1, NULL, 'sales.Order', 'ORDERS', 1, 20, 20, '', '', 0, 0);
INSERT INTO ZEP_FieldCouple VALUES (4, 'OrderNo', 'PK_ORDERS.OrderNo', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (4, 'OrderNo', 'OrderNo', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (4, 'CustNo', 'CustNo', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (4, 'OrderDate', 'OrderDate', 3, 0);
INSERT INTO ZEP_Profile VALUES (4, 'ErpOrders', 0, 2, 0);
INSERT INTO ZEP_DataTransfer VALUES (4, 1, 1, 3, 4);
INSERT INTO ZEP_Action VALUES (4, 4, 3, 1, 1);
INSERT INTO ZEP_CompInstProf VALUES (4, 1, 0, 1)
)";

// A transfer without a filter reads every object of the class: orders
// without a date and dated after 2038, a customer with a negative number.
// So DeleteUnreferenced keeps the target's rows of those objects, and the
// run deletes nothing.
TEST_F(ServerRunY4, AnEmptyFilterListsEveryObjectAndDeleteUnreferencedKeepsTheirRows) {
  Execute(config, kErpOrders);
  Execute(config, "UPDATE ZEP_DataTransfer SET DELETETYPE = 1 WHERE DATATRANSFERID = 1");
  const std::string erp = (dir / "stores" / "erp100.db").string();
  // 2038-01-19 03:14:08 (one second past 32 bits) and 2040-01-01.
  Execute(erp, "UPDATE ORDH SET ODAT = NULL WHERE ONUM = 1001; UPDATE ORDH SET ODAT = 2147483648 WHERE ONUM = 1002;"
               "UPDATE ORDH SET ODAT = 2208988800 WHERE ONUM = 1003;"
               "INSERT INTO CUST (_company, CNUM, CNAM, ACTV) VALUES (100, -5, 'Minus five', 1);"
               "INSERT INTO ADDR (_parent, _field, _pos, STRT, ZIPC, TOWN) "
               "SELECT _oid, 'Address', 0, 'Street', '00000', 'Town' FROM CUST WHERE CNUM = -5");
  // The target holds those objects already.
  Execute(sales, "CREATE TABLE ORDERS (OrderNo INTEGER NOT NULL, CustNo INT, OrderDate DATETIME);"
                 "CREATE UNIQUE INDEX PK_ORDERS ON ORDERS (OrderNo);"
                 "INSERT INTO ORDERS (OrderNo, CustNo) VALUES (1001, 1);"
                 "INSERT INTO ORDERS (OrderNo, CustNo) VALUES (1002, 2);"
                 "INSERT INTO ORDERS (OrderNo, CustNo) VALUES (1003, 3);"
                 "INSERT INTO CUSTOMERS (CustNo, CustName) VALUES (-5, 'Minus five')");
  const struct {
    const char* profile;
    const char* table;
    const char* key;
    const char* column;
    long count;
    std::vector<std::string> special;
  } cases[] = {
      {"ErpOrders", "ORDERS", "OrderNo", "COALESCE(OrderDate || '', '')", 40,
       {"1001|", "1002|2038-01-19 03:14:08", "1003|2040-01-01 00:00:00"}},
      {"ErpCustomers", "CUSTOMERS", "CustNo", "CustName", 51, {"-5|MINUS FIVE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    const Outcome run = Console(c.profile, {"TZ=UTC", ErpSettings()[0], ErpSettings()[1]});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(QueryRows(sales, std::string("SELECT COUNT(*) FROM ") + c.table),
              std::vector<std::string>{std::to_string(c.count)});
    EXPECT_NE(LastCounts(config).find("deleted: 0,"), std::string::npos) << LastCounts(config);
    std::vector<std::string> special;
    for (const std::string& row : c.special) {
      const std::string id = row.substr(0, row.find('|'));
      const std::vector<std::string> found = QueryRows(sales, std::string("SELECT ") + c.key + ", " + c.column +
                                                                  " FROM " + c.table + " WHERE " + c.key + " = " + id);
      special.push_back(found.empty() ? id + " missing" : found[0]);
    }
    EXPECT_EQ(special, c.special);
  }
}

// The profile "OrdersToErp": the table ORDERS into the ERP's orders, each
// looked up by its number, its customer number coupled before its status.
const char* const kOrdersToErp = R"(
INSERT INTO ZEP_ClassCouple VALUES (3, 1, NULL, 'ORDERS', 'sales.Order', 0, 10, 10, '', '', 0, 0);
INSERT INTO ZEP_FieldCouple VALUES (3, 'OrderNo', 'OrderShow.OrderNo', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (3, 'OrderNo', 'OrderNo', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (3, 'CustNo', 'CustNo', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (3, 'Status', 'Status', 3, 0);
INSERT INTO ZEP_Profile VALUES (3, 'OrdersToErp', 0, 2, 0);
INSERT INTO ZEP_DataTransfer VALUES (3, 1, 0, 3, 3);
INSERT INTO ZEP_Action VALUES (3, 3, 3, 1, 1);
INSERT INTO ZEP_CompInstProf VALUES (3, 1, 0, 1)
)";

// An existing order whose customer number the ERP cannot take fails, and
// nothing of it reaches the ERP: not its status, coupled after the refused
// number. The other order is updated.
TEST_F(ServerRunY4, NothingOfAnExistingOrderThatFailsReachesTheErp) {
  Execute(config, kOrdersToErp);
  Execute(sales, "CREATE TABLE ORDERS (OrderNo INTEGER NOT NULL, CustNo INTEGER, Status INT);"
                 "CREATE UNIQUE INDEX PK_ORDERS ON ORDERS (OrderNo);"
                 "INSERT INTO ORDERS VALUES (1001, 3000000000, 3);"
                 "INSERT INTO ORDERS VALUES (1002, 7, 3)");
  const std::string erp = (dir / "stores" / "erp100.db").string();
  ASSERT_EQ(QueryRows(erp, "SELECT ONUM, CNUM, STAT FROM ORDH WHERE ONUM IN (1001, 1002) ORDER BY ONUM"),
            (std::vector<std::string>{"1001|1|1", "1002|2|2"}));
  const Outcome run = Console("OrdersToErp");
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  EXPECT_EQ(LastObjects(config), (std::vector<std::string>{"1001|2|1", "1002|2|0"}));
  EXPECT_NE(NoteOf(config, "1001").find("3000000000"), std::string::npos) << NoteOf(config, "1001");
  EXPECT_EQ(QueryRows(erp, "SELECT ONUM, CNUM, STAT FROM ORDH WHERE ONUM IN (1001, 1002) ORDER BY ONUM"),
            (std::vector<std::string>{"1001|1|1", "1002|7|3"}));
}

// A field couple into the ERP's vector of order lines is one the adapter
// cannot write: the step refuses it as it sets up, as the read side refuses
// the same couple, and the ERP is left as it was.
TEST_F(ServerRunY4, ACoupleIntoAVectorIsRefusedAsTheStepSetsUp) {
  Execute(config, kOrdersToErp);
  Execute(config, "INSERT INTO ZEP_FieldCouple VALUES (3, 'Lines', 'Lines', 3, 0)");
  Execute(sales, "CREATE TABLE ORDERS (OrderNo INTEGER NOT NULL, CustNo INTEGER, Status INT, Lines VARCHAR(30));"
                 "CREATE UNIQUE INDEX PK_ORDERS ON ORDERS (OrderNo);"
                 "INSERT INTO ORDERS VALUES (1001, 9, 3, 'two lines')");
  const Outcome run = Console("OrdersToErp");
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  const std::size_t line = run.err.find("Step failed:");
  ASSERT_NE(line, std::string::npos) << run.err;
  EXPECT_NE(run.err.substr(line, run.err.find('\n', line) - line).find("The types of the two attributes do not agree"),
            std::string::npos)
      << run.err;
  const std::string erp = (dir / "stores" / "erp100.db").string();
  EXPECT_EQ(QueryRows(erp, "SELECT CNUM, STAT FROM ORDH WHERE ONUM = 1001"), std::vector<std::string>{"1|1"});
}

// A value of the wrong type (a text in the number column Active) fails its
// customer, which keeps the write it was meant for (an insert) and says in
// its note which field and why. The other customer arrives.
TEST_F(ServerRunY4, AValueOfTheWrongTypeKeepsItsWriteAndNamesTheField) {
  NewCustomers(config, sales, "INSERT INTO NEWCUSTOMERS VALUES (2, 104, 'Yes man', 'yes');"
                              "INSERT INTO NEWCUSTOMERS VALUES (3, 105, 'Fine', 0)");
  const Outcome run = Console("CustomersToErp");
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  EXPECT_EQ(LastCounts(config),
            "inserted: 1, updated: 0, deleted: 0, skipped: 0, unmatched: 0, failed: 1; Objects processed: 2");
  EXPECT_EQ(LastObjects(config), (std::vector<std::string>{"2|1|1", "3|1|0"}));
  const std::string yes = NoteOf(config, "2");
  EXPECT_NE(yes.find("Active"), std::string::npos) << yes;
  EXPECT_NE(yes.find("Type mismatch"), std::string::npos) << yes;
  const std::string erp = (dir / "stores" / "erp100.db").string();
  EXPECT_EQ(QueryRows(erp, "SELECT COUNT(*) FROM CUST WHERE CNUM = 104"), std::vector<std::string>{"0"});
}

// SIGTERM while the step's commit waits for the ERP store's lock, which
// another connection holds: the stop cuts that wait, as it cuts a
// database's, where the wait would last the ERP connection's time-out (ten
// minutes here). The step is held at its tenth object while the test locks
// the store, so that the commit of those ten, when the step goes on, must
// wait; the signal comes then. The run ends aborted (exit 3), its step
// saying that the wait was cancelled, and nothing of the batch is written.
TEST_F(ServerRunY4, AStopCutsTheWaitForTheErpStoresLock) {
  Execute(config, kToErp);
  Execute(config, "INSERT INTO ZEP_ConnectParam VALUES (1, 'Timeout', '600')");
  std::string rows;
  for (int n = 101; n <= 130; ++n)
    rows += "INSERT INTO CUSTOMERS (CustNo, CustName, Active) VALUES (" + std::to_string(n) + ", 'New', 1);";
  Execute(sales, rows);
  const std::string registryVariable = "ZEPREGISTRY=" + (dir / "registry").string();
  servertest::ProcessTreeGuard guard(registryVariable);
  servertest::HoldPoint tenth(dir, "slave-object-10");
  std::vector<std::string> env = ErpSettings();
  env.push_back(tenth.Variable());
  const pid_t main = servertest::StartProgram(
      {ZEPSERVER_PROGRAM, "-PROFILE:CustomersToErp", "-VERBOSE:1", "-NoTimeout", "/Provider:SQLServer",
       "/Server:" + config, "/Database:main", "/User:zep", "/Password:zep"},
      (dir / "registry").string(), dir, env);
  ASSERT_GT(main, 0);
  guard.Own(main);
  ASSERT_TRUE(tenth.WaitReached(main)) << servertest::ReadFile(dir / "err.txt");
  const std::string erp = (dir / "stores" / "erp100.db").string();
  servertest::SqliteLockHolder lock(erp);
  ASSERT_TRUE(lock.Held());
  tenth.Release();
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(main, SIGTERM), 0);
  const Outcome run = servertest::WaitProgram(main, dir, std::chrono::seconds(120));
  guard.Reaped(main);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  lock.Release();
  EXPECT_LT(seconds, 60) << "the stop did not cut the ERP store's wait for its lock: the run waited for the "
                            "lock's time-out of 600 s";
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  EXPECT_NE(run.err.find("The run was aborted by SIGTERM"), std::string::npos) << run.err;
  EXPECT_NE((run.out + run.err).find("the wait for the lock another connection holds was cancelled"),
            std::string::npos)
      << run.out << run.err;
  EXPECT_EQ(QueryRows(erp, "SELECT COUNT(*) FROM CUST WHERE CNUM > 100"), std::vector<std::string>{"0"});
  EXPECT_GE(servertest::SecondsUntilNoneWith(registryVariable, 30), 0) << "a process of the run outlived it";
}

// A service action takes its values from its script: the parameters come to
// OnStartService with their own values (the order number 0, not the 1001 of
// the row of ZEP_ServiceParam, which is not read), what it writes into them
// is what the service starts with, and what the service answers is what
// OnTerminateService reads.
TEST_F(ServerRunY4, AServiceTakesItsValuesFromItsScript) {
  // The profile "Recalc": the ERP's service Sales::RecalcOrder, with a row
  // of ZEP_ServiceParam for the order 1001, and the service's script.
  Execute(config, "INSERT INTO ZEP_Service VALUES (5, 1, NULL, 1, 'Sales::RecalcOrder');"
                  "INSERT INTO ZEP_ServiceParam VALUES (5, 'OrderNo', '1001');"
                  "INSERT INTO ZEP_Profile VALUES (5, 'Recalc', 0, 2, 0);"
                  "INSERT INTO ZEP_Action VALUES (5, 5, 2, 1, 1);"
                  "INSERT INTO ZEP_CompInstProf VALUES (5, 0, 1, 1);"
                  "INSERT INTO ZEP_ScriptCompType VALUES (1, 201, 'Sales::RecalcOrder')");
  Execute(config, R"(INSERT INTO ZEP_Script VALUES (201, 0, 'RecalcExits', 2, 0, '
Function OnStartService(name, cnc, params)
  Application.LogTransaction 6, 1, "given " & params.Item("OrderNo").Value, "", ""
  params.Item("OrderNo").Value = 1002
  OnStartService = 0
End Function
Sub OnTerminateService(name, cnc, params)
  Application.LogTransaction 6, 1, "total of " & params.Item("OrderNo").Value & ": " & params.Item("Total").Value, "", ""
End Sub
'))");
  const Outcome run = Console("Recalc");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  // Order 1002: two lines, 1 x 9.5 and 2 x 10.5.
  EXPECT_EQ(QueryRows(config, "SELECT NOTE FROM ZEP_Transaction WHERE TRANSACTYPE = 6 ORDER BY TRANSACTIONID"),
            (std::vector<std::string>{"given 0", "total of 1002: 30.5"}));
}

}  // namespace
