// What a console run says about each object it could not write: values a
// target column cannot hold, and objects a user exit skipped. The profiles
// run on the demo configuration with real processes; the targets, the job
// log and the exit code are checked, and the README's counting query is run
// as the README gives it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DemoRunTest.h"

namespace {

namespace fs = std::filesystem;

using servertest::Outcome;

class ServerRunOutcomes : public servertest::DemoRunTest {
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
  // The README's counting query on the test's job log: for each action, last
  // first, its counts "inserted|updated|skipped|failed".
  std::vector<std::string> CountedByReadme() const {
    const std::string query = ReadmeCountingQuery();
    EXPECT_NE(query.find("AS skipped"), std::string::npos) << query;
    std::vector<std::string> counted;
    for (const std::string& row : Rows(config, query)) {
      std::size_t at = row.size();
      for (int bars = 0; bars < 4 && at != std::string::npos && at > 0; ++bars) at = row.rfind('|', at - 1);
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
  EXPECT_EQ(CountedByReadme(), (std::vector<std::string>{"2|0|0|3"}));
}

// Objects a user exit skipped, with a warning and without, are logged as
// skipped in both runs (never as inserted, then updated), and the README's
// counting query shows them apart from the written ones.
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
            (std::vector<std::string>{"1|1|0|", "1|7|2|item 2 held back", "1|7|0|", "2|2|0|",
                                      "2|7|2|item 2 held back", "2|7|0|"}));
  EXPECT_EQ(CountedByReadme(), (std::vector<std::string>{"0|1|2|0", "1|0|2|0"}));
}

}  // namespace
