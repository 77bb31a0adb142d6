// A profile that moves the Sales customers of the simulated ERP into a
// SQLite database, run from end to end with real processes: the console run
// of the program plans it onto a slave process, which loads the "Y4" and
// "OleDB" plug-ins through the registry file of the test (the ERP installed
// there by scripts/demo-erp.sh) and runs the class couple's VBScript user
// exit on every customer; the job log holds the run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "QueryRows.h"
#include "RunProgram.h"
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

}  // namespace
