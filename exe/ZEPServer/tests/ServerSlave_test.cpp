// The slave object in the test's own process: Init from a snapshot of the
// demo configuration, data transfers on the demo's SQLite databases through
// the "OleDB" plug-in, scripts, the mode table of a transfer, and what the
// main process sees through its callback (lines, transactions, aborts,
// the Ping that decides every answer).
#include "ServerSlave.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "CfgDatabase.h"
#include "ServerConfig.h"
#include "ServerSnapshot.h"
#include "ZEPAdapter.h"
#include "ado/ado.h"
#include "comrt/bstr.h"
#include "comrt/errorinfo.h"
#include "comrt/object.h"

namespace {

// The main process's side: records what the slave sends; Ping answers
// what the test chooses.
class FakeCallback final : public com::Object<IZEPServerSlaveCallback> {
 public:
  struct Line {
    int type;
    int jobId;
    int actionId;
    std::string text;
  };
  struct Transaction {
    int id;
    int type;
    int status;
    std::string note;
  };


  HRESULT LogTransaction(int32_t prmId, VARIANT_BOOL, int64_t, int32_t prmTrnType, int32_t prmStatus, BSTR prmNote,
                         BSTR, BSTR) override {
    std::lock_guard<std::mutex> guard(mutex);
    transactions.push_back({prmId, prmTrnType, prmStatus, prmNote != nullptr ? std::string(prmNote) : ""});
    return S_OK;
  }
  HRESULT Output(int32_t prmJobId, int32_t prmJobActionId, int32_t, int32_t prmType, BSTR prmText) override {
    std::lock_guard<std::mutex> guard(mutex);
    lines.push_back({prmType, prmJobId, prmJobActionId, prmText != nullptr ? std::string(prmText) : ""});
    return S_OK;
  }
  HRESULT SetAbort(int32_t) override {
    std::lock_guard<std::mutex> guard(mutex);
    ++aborts;
    return S_OK;
  }
  HRESULT Ping() override { return ping; }

  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> guard(mutex);
    return lines;
  }
  std::vector<Transaction> Transactions() {
    std::lock_guard<std::mutex> guard(mutex);
    return transactions;
  }
  int Aborts() {
    std::lock_guard<std::mutex> guard(mutex);
    return aborts;
  }
  // The text of every line of that type, joined.
  std::string Text(int prmType) {
    std::string text;
    for (const Line& line : Lines()) {
      if (line.type == prmType) text += line.text;
    }
    return text;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex);
    lines.clear();
    transactions.clear();
    aborts = 0;
  }

  std::atomic<HRESULT> ping{S_OK};

 private:
  std::mutex mutex;
  std::vector<Line> lines;
  std::vector<Transaction> transactions;
  int aborts = 0;
};

// Rows of the demo's archive table ITEMS, "ID:NAME" in ID order.
std::vector<std::string> ArchiveItems(const std::string& prmFile) {
  ado::ConnectionPtr c;
  ado::CreateConnection(&c);
  c->Open("Provider=SQLOLEDB;Server=" + prmFile + ";Database=main");
  std::vector<std::string> rows;
  ado::RecordsetPtr rs = c->Execute("SELECT ID, NAME FROM ITEMS ORDER BY ID");
  while (!rs->EndOfFile()) {
    rows.push_back(rs->Fields()->Item(0L)->Value().ToString() + ":" + rs->Fields()->Item(1L)->Value().ToString());
    rs->MoveNext();
  }
  return rows;
}

class ServerSlaveTest : public ::testing::Test {
 protected:
  ServerSlaveTest() : db(true) {}

  // The snapshot of the configuration database as it is now.
  std::vector<unsigned char> Snapshot() {
    ZEPConnection* connection = db.Open();
    if (connection == nullptr) throw std::runtime_error("cannot open the configuration database");
    ServerCfg::SnapshotStream out;
    {
      ServerCfg::Cfg cfg;
      cfg.SetSource(connection);
      cfg.SetStream(&out);
      const ZEPStatus load = cfg.Load();
      if (!load.IsOk()) throw std::runtime_error("the configuration does not load");
    }
    ZEPAdapter::gClose("ZEPConfig");
    ZEPAdapter::gGetError(true);
    return std::vector<unsigned char>(out.GetBytes(), out.GetBytes() + out.GetSize());
  }

  // A new slave, initialised with the current configuration.
  HRESULT NewSlave(int prmVerbose = 0) {
    std::vector<unsigned char> bytes = Snapshot();
    slave = com::Ptr<ZEPServerSlave>(new ZEPServerSlave, false);
    com::Bstr language("ENU");
    return slave->Init(7, callback.Get(), static_cast<int32_t>(bytes.size()), bytes.data(), language.GetBSTR(),
                       prmVerbose, 0, 0);
  }

  std::string Archive() const { return db.Dir().File("config-archive.sqlite"); }

  void TearDown() override {
    slave = nullptr;  // closes its connections and drains its queues
    ZEPCurrentVerboseMode = ZEPNoVerbose;
  }

  cfgtest::CfgDatabase db;
  com::Ptr<FakeCallback> callback{new FakeCallback, false};
  com::Ptr<ZEPServerSlave> slave;
};

TEST_F(ServerSlaveTest, TransferInsertsThenUpdatesAndLogsOneSummaryPerRun) {
  ASSERT_EQ(NewSlave(), S_OK);
  ASSERT_EQ(slave->ExecuteAction(1, 0, 1, 0), S_OK) << callback->Text(2);
  EXPECT_EQ(ArchiveItems(Archive()), (std::vector<std::string>{"1:Pencil", "2:Ruler", "3:Eraser"}));
  // The source changes; the second run finds the targets by key and updates.
  {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open("Provider=SQLOLEDB;Server=" + db.Dir().File("config-shop.sqlite") + ";Database=main");
    c->Execute("UPDATE ITEMS SET NAME = 'Pen' WHERE ID = 1");
  }
  ASSERT_EQ(slave->ExecuteAction(1, 0, 1, 0), S_OK) << callback->Text(2);
  EXPECT_EQ(ArchiveItems(Archive()), (std::vector<std::string>{"1:Pen", "2:Ruler", "3:Eraser"}));
  EXPECT_EQ(callback->Text(2), "");
  EXPECT_EQ(callback->Aborts(), 0);

  // The demo logs every object: three inserts (1), a summary (3), three
  // updates (2), a summary.
  const auto transactions = callback->Transactions();
  std::string types;
  for (const auto& t : transactions) {
    EXPECT_EQ(t.id, 7);
    types += std::to_string(t.type);
    if (t.type != 3) continue;
    EXPECT_EQ(t.status, -1);
    EXPECT_NE(t.note.find("Objects processed: 3"), std::string::npos) << t.note;
    EXPECT_NE(t.note.find("\n\t3\t"), std::string::npos) << t.note;  // three normal outcomes counted
  }
  EXPECT_EQ(types, "11132223");
}

TEST_F(ServerSlaveTest, ModeTableRefusesNetDeleteAndNetChangeButLogsTheSummary) {
  struct Case {
    int transferType, deleteType, matchType;
    const char* reported;  // "" when the step runs
  } cases[] = {
      {2, 2, 3, "Net delete not implemented"},       // both refused: only the first is reported
      {2, 0, 3, "Net change mode not implemented"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    db.Execute("UPDATE ZEP_DataTransfer SET TRANSFERTYPE = " + std::to_string(c.transferType) +
               ", DELETETYPE = " + std::to_string(c.deleteType) + ", MATCHTYPE = " + std::to_string(c.matchType));
    callback->Clear();
    ASSERT_EQ(NewSlave(), S_OK);
    // The main process still answers: the step's failure is lines and an abort.
    EXPECT_EQ(slave->ExecuteAction(1, 0, 1, 0), S_OK);
    const std::string errors = callback->Text(2);
    EXPECT_NE(errors.find(c.reported), std::string::npos) << errors;
    if (c.deleteType == 2) {
      EXPECT_EQ(errors.find("Net change"), std::string::npos) << errors;
    }
    EXPECT_GE(callback->Aborts(), 1);
    EXPECT_TRUE(slave->GetAbort());
    const auto transactions = callback->Transactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_NE(transactions[0].note.find("Objects processed: 0"), std::string::npos);
    EXPECT_TRUE(ArchiveItems(Archive()).empty());
    slave = nullptr;
  }
}

// DeleteAll empties the target with one delete, which names no row: the
// rows it removed are the step's deleted objects all the same, in the
// summary on the console and in the job log.
TEST_F(ServerSlaveTest, DeleteAllCountsTheRowsItRemovedInTheSummary) {
  ASSERT_EQ(NewSlave(), S_OK);
  ASSERT_EQ(slave->ExecuteAction(1, 0, 1, 0), S_OK) << callback->Text(2);
  db.Execute("UPDATE ZEP_DataTransfer SET DELETETYPE = 3");  // DeleteAll
  slave = nullptr;
  callback->Clear();
  ASSERT_EQ(NewSlave(1), S_OK);
  ASSERT_EQ(slave->ExecuteAction(1, 0, 1, 0), S_OK) << callback->Text(2);
  EXPECT_EQ(ArchiveItems(Archive()), (std::vector<std::string>{"1:Pencil", "2:Ruler", "3:Eraser"}));
  const char* outcomes = "Objects inserted: 3, updated: 0, deleted: 3, skipped: 0, unmatched: 0, failed: 0";
  EXPECT_NE(callback->Text(0).find(outcomes), std::string::npos) << callback->Text(0);  // the console
  int summaries = 0;
  for (const auto& t : callback->Transactions()) {
    if (t.type != 3) continue;
    ++summaries;
    EXPECT_NE(t.note.find(outcomes), std::string::npos) << t.note;
    EXPECT_NE(t.note.find("Objects processed: 6"), std::string::npos) << t.note;
    EXPECT_NE(t.note.find("\n\t6\tnormal"), std::string::npos) << t.note;
  }
  EXPECT_EQ(summaries, 1);
}

TEST_F(ServerSlaveTest, ScriptOnNoInstanceRunsAndAWarningKeepsTheStepGoing) {
  db.Execute(
      "INSERT INTO ZEP_Script VALUES (10, 0, 'Hello', 0, 0, 'Sub RunScript(c1, c2)' || char(10) || "
      "' LogMsg.RaiseWarning TypeName(c1) & \"/\" & TypeName(c2)' || char(10) || 'End Sub' || char(10));"
      "INSERT INTO ZEP_ScriptAction VALUES (1, NULL, NULL, 1, 10);"
      "INSERT INTO ZEP_Action VALUES (1, 1, 1, 1, 3)");
  ASSERT_EQ(NewSlave(), S_OK);
  // The demo profile's third step, after its two transfers.
  EXPECT_EQ(slave->ExecuteAction(1, 2, 0, 0), S_OK);
  EXPECT_NE(callback->Text(1).find("Nothing/Nothing"), std::string::npos) << callback->Text(1) << callback->Text(2);
  EXPECT_EQ(callback->Aborts(), 0);
  EXPECT_EQ(callback->Text(2), "");
  // Every line carries the slave's id as its job action.
  for (const auto& line : callback->Lines()) EXPECT_EQ(line.actionId, 7) << line.text;
  // The next step still runs; a transfer after the script moves its rows.
  EXPECT_EQ(slave->ExecuteAction(1, 0, 1, 0), S_OK);
  EXPECT_EQ(ArchiveItems(Archive()).size(), 3u);
}

// An instance that cannot be opened fails the transfer and the script on
// it with one first line that names the instance and gives the open's own
// reason: the database's words (a file that is not there), else the
// message of the open's status (an adapter that is not installed). The
// open's status follows with its details; the main process is asked to
// abort.
TEST_F(ServerSlaveTest, AnInstanceThatCannotBeOpenedFailsItsStepsWithTheOpensReason) {
  db.Execute(
      "INSERT INTO ZEP_Script VALUES (10, 0, 'Hello', 0, 0, 'Sub RunScript(c1, c2)' || char(10) || 'End Sub' || "
      "char(10));"
      "INSERT INTO ZEP_ScriptAction VALUES (1, 2, NULL, 2, 10);"
      "INSERT INTO ZEP_Action VALUES (1, 1, 1, 1, 3)");
  const std::string missing = db.Dir().File("none.sqlite");
  const struct Case {
    const char* what;
    std::string sql;
    std::string reason;
  } cases[] = {
      {"a database file that is not there",
       "UPDATE ZEP_ConnectParam SET VALUE = '" + missing + "' WHERE COMPINSTANCEID = 2 AND NAME = 'Server'",
       "Cannot open the SQLite database '" + missing + "': "},
      {"an adapter that is not installed", "UPDATE ZEP_CompType SET ADAPTERNAME = 'NoSuchAdapter' WHERE COMPTYPEID = 2",
       "The adapter is not installed or cannot be loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db.Execute(c.sql);
    ASSERT_EQ(NewSlave(), S_OK);
    const struct Step {
      int index, couple, instance;
      std::string first;
    } steps[] = {
        {0, 1, 0, "Fatal Error (5164): The instance Archive cannot be opened: " + c.reason},
        {2, 0, 2, "Fatal Error (5172): The script cannot run: the instance Archive cannot be opened: " + c.reason},
    };
    for (const Step& s : steps) {
      callback->Clear();
      EXPECT_EQ(slave->ExecuteAction(1, s.index, s.couple, s.instance), S_OK);
      const std::string errors = callback->Text(2);
      EXPECT_EQ(errors.rfind(s.first, 0), 0u) << errors;
      EXPECT_EQ(errors.find("has no connection"), std::string::npos) << errors;
      EXPECT_EQ(callback->Aborts(), 1);
    }
    slave = nullptr;
  }
  EXPECT_EQ(ArchiveItems(Archive()).size(), 0u);
}

TEST_F(ServerSlaveTest, UnknownIdsAreFatalLinesAndAnAbortNotAFailedCall) {
  ASSERT_EQ(NewSlave(), S_OK);
  EXPECT_EQ(slave->ExecuteAction(99, 0, 1, 0), S_OK);
  EXPECT_NE(callback->Text(2), "");
  EXPECT_EQ(callback->Aborts(), 1);
  callback->Clear();
  EXPECT_EQ(slave->CloseConnection(42), S_OK);
  EXPECT_NE(callback->Text(2), "");
  callback->Clear();
  EXPECT_EQ(slave->OpenConnection(1), S_OK);
  EXPECT_EQ(slave->CloseConnection(1), S_OK);
  EXPECT_EQ(callback->Text(2), "");
}

TEST_F(ServerSlaveTest, AMainProcessThatNoLongerAnswersFailsTheCallAndAbortsTheSlave) {
  ASSERT_EQ(NewSlave(), S_OK);
  callback->ping = E_FAIL;
  EXPECT_EQ(slave->ExecuteAction(1, 0, 1, 0), E_FAIL);
  EXPECT_TRUE(slave->GetAbort());
  EXPECT_EQ(callback->Aborts(), 1);
}

// An abort that comes while no step runs is seen by the next step: the
// step still runs (it opens its connections and logs its summary), and its
// transfer, which asks before it reads its target and before its first
// object, stops there: nothing is read into the archive, no object fails.
TEST_F(ServerSlaveTest, AnIdleAbortIsSeenByTheNextStepWhichStillRuns) {
  ASSERT_EQ(NewSlave(), S_OK);
  EXPECT_EQ(slave->SetAbort(), S_OK);
  EXPECT_TRUE(slave->GetAbort());
  EXPECT_EQ(slave->ExecuteAction(1, 0, 1, 0), S_OK);
  EXPECT_EQ(ArchiveItems(Archive()).size(), 0u);
  EXPECT_EQ(callback->Text(2), "");
  std::vector<int> types;
  for (const auto& t : callback->Transactions()) types.push_back(t.type);
  EXPECT_EQ(types, std::vector<int>{3});  // the summary alone
}

TEST_F(ServerSlaveTest, InitLoadsQuietlyUnlessFullyVerboseAndADamagedSnapshotIsAnErrorLine) {
  ASSERT_EQ(NewSlave(1), S_OK);
  EXPECT_EQ(callback->Text(0), "");
  slave = nullptr;
  callback->Clear();
  ASSERT_EQ(NewSlave(2), S_OK);
  EXPECT_NE(callback->Text(0).find("DemoTransfer"), std::string::npos);  // the configuration written out
  slave = nullptr;
  callback->Clear();

  slave = com::Ptr<ZEPServerSlave>(new ZEPServerSlave, false);
  unsigned char cut[] = {1, 2, 3};
  com::Bstr language("ENU");
  EXPECT_EQ(slave->Init(3, callback.Get(), 3, cut, language.GetBSTR(), 0, 0, 0), S_OK);
  EXPECT_NE(callback->Text(2), "");
  // Output works again after the failed load.
  callback->Clear();
  OutStream << "after" << std::endl;
  slave->ExecuteAction(1, 0, 1, 0);
  EXPECT_NE(callback->Text(0).find("after"), std::string::npos);
}

// The summary's lines: the objects processed are the sum of the outcomes;
// a rate is given for a time that is not 0 s only (the rate of an instant
// says nothing).
TEST(ServerSlaveSummary, CountsEveryOutcomeAndARateOnlyForTime) {
  ZEPObjectCounts counts;
  for (int i = 0; i < 480; ++i) counts.Count(ZEPObjectOutcome::Inserted, 0);
  for (int i = 0; i < 12; ++i) counts.Count(ZEPObjectOutcome::Updated, 2);
  for (int i = 0; i < 5; ++i) counts.Count(ZEPObjectOutcome::Skipped, 2);
  for (int i = 0; i < 3; ++i) counts.Count(ZEPObjectOutcome::Failed, 3);
  struct Case {
    long seconds;
    const char* timing;
  } cases[] = {
      {0, "Objects processed: 500\n"},
      {4, "Objects processed: 500 - Objects per second: 125.0000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const std::string timing = ZEPServerSlave::SummaryTiming(counts, c.seconds);
    EXPECT_EQ(timing.substr(timing.find("Objects processed")), c.timing);
  }
  EXPECT_EQ(ZEPServerSlave::SummaryOutcomes(counts),
            "Objects inserted: 480, updated: 12, deleted: 0, skipped: 5, unmatched: 0, failed: 3\n");
  const std::string note = ZEPServerSlave::SummaryNote(counts, 0);
  for (const char* line : {"\n\t480\tnormal\n", "\n\t0\tinformation\n", "\n\t17\twarning\n", "\n\t3\terror\n",
                           "\n\t0\tfatal\n", "Objects processed: 500\n", "inserted: 480,"})
    EXPECT_NE(note.find(line), std::string::npos) << line << "\n" << note;
}

TEST(ServerSlaveErrorInfo, OnlyTheSlaveInterfaceSupportsErrorInfo) {
  com::Ptr<ZEPServerSlave> slave(new ZEPServerSlave, false);
  EXPECT_EQ(slave->InterfaceSupportsErrorInfo(IID_IZEPServerSlave), S_OK);
  EXPECT_EQ(slave->InterfaceSupportsErrorInfo(IID_ISupportErrorInfo), S_FALSE);
}

}  // namespace
