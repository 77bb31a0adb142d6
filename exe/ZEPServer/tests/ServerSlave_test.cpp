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
#include "ZEPService.h"
#include "ZEPTestAdapter.h"
#include "ado/ado.h"
#include "comrt/bstr.h"
#include "comrt/errorinfo.h"

namespace {

// The main process's side: records what the slave sends; Ping answers
// what the test chooses.
class FakeCallback final : public IZEPServerSlaveCallback, public com::RefCount {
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

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IZEPServerSlaveCallback) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IZEPServerSlaveCallback*>(this);
    AddRef_();
    return S_OK;
  }
  ULONG AddRef() override { return AddRef_(); }
  ULONG Release() override { return Release_(); }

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

// A service "Recalc" with one parameter MODE ("full" as its connection
// reports it): it keeps the MODE it was started with and leaves "done".
class Recalc : public ZEPService {
 public:
  explicit Recalc(ZEPConnection* prmConnection) : ZEPService("Recalc", prmConnection) {}
  ZEPStatus vStart(bool, ZEPCollection<ZEPParameter>& prmParameters) override {
    startedWith = prmParameters.Get("MODE").Value().AsString();
    return prmParameters.Get("MODE").Set(ZEPData(std::string("done")));
  }
  ZEPStatus vStop() override { return ZEPStatus(); }
  static inline std::string startedWith;
};

class ServiceConnection : public zeptest::TestConnection {
 public:
  using TestConnection::TestConnection;
  MVSmartPtr<ZEPService> vCreateServiceInstance(const std::string& prmName) override {
    return prmName == "Recalc" ? MVSmartPtr<ZEPService>(new Recalc(this)) : MVSmartPtr<ZEPService>();
  }
  ZEPStatus vGetServiceInfo(const std::string&, bool& prmAsync,
                            ZEPCollection<ZEPParameter>& prmParameters) const override {
    prmAsync = false;
    prmParameters.Add(ZEPParameter("MODE", ZEPData(std::string("full")), ZEP::String, ZEP::InputOutput));
    return ZEPStatus();
  }
};

// The adapter "ServiceDemo", registered in the test's process.
class ServiceAdapter : public zeptest::TestAdapter {
 public:
  ServiceAdapter() : TestAdapter("ServiceDemo") {}

 private:
  ZEPConnection* vNewConnection(const std::string& prmName, const char*) override {
    return new ServiceConnection(*this, prmName);
  }
  ZEPConnection* vNewConnection(const std::string& prmName, const ZEPCollection<ZEPProperty>&) override {
    return new ServiceConnection(*this, prmName);
  }
};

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

  // The profile logs every object (log level ALL): per run its three
  // objects, inserted then updated, each before the run's summary.
  const auto transactions = callback->Transactions();
  ASSERT_EQ(transactions.size(), 8u);
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    const auto& t = transactions[i];
    EXPECT_EQ(t.id, 7);
    if (i % 4 == 3) {
      EXPECT_EQ(t.type, 3);
      EXPECT_EQ(t.status, -1);
      EXPECT_NE(t.note.find("Objects processed: 3"), std::string::npos) << t.note;
    } else {
      EXPECT_EQ(t.type, i < 4 ? 1 : 2) << i;  // insert, then update
      EXPECT_EQ(t.status, 0);
      EXPECT_EQ(t.note, "");
    }
  }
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

TEST_F(ServerSlaveTest, ScriptOnNoInstanceRunsAndAWarningKeepsTheStepGoing) {
  db.Execute(
      "INSERT INTO ZEP_Script VALUES (10, 0, 'Hello', 0, 0, 'Sub RunScript(c1, c2)' || char(10) || "
      "' LogMsg.RaiseWarning TypeName(c1) & \"/\" & TypeName(c2)' || char(10) || 'End Sub' || char(10));"
      "INSERT INTO ZEP_ScriptAction VALUES (1, NULL, NULL, 1, 10);"
      "INSERT INTO ZEP_Action VALUES (1, 1, 1, 1, 2)");
  ASSERT_EQ(NewSlave(), S_OK);
  EXPECT_EQ(slave->ExecuteAction(1, 1, 0, 0), S_OK);
  EXPECT_NE(callback->Text(1).find("Nothing/Nothing"), std::string::npos) << callback->Text(1) << callback->Text(2);
  EXPECT_EQ(callback->Aborts(), 0);
  EXPECT_EQ(callback->Text(2), "");
  // Every line carries the slave's id as its job action.
  for (const auto& line : callback->Lines()) EXPECT_EQ(line.actionId, 7) << line.text;
  // The next step still runs; a transfer after the script moves its rows.
  EXPECT_EQ(slave->ExecuteAction(1, 0, 1, 0), S_OK);
  EXPECT_EQ(ArchiveItems(Archive()).size(), 3u);
}

// The service exits receive the service's parameters as the connection
// reports them: what OnStartService writes is what the service starts
// with, and OnTerminateService reads what the service left. The
// collection's parent is the Application object.
TEST_F(ServerSlaveTest, ServiceExitsReceiveTheServiceParameters) {
  MVSmartPtr<ZEPAdapter> adapter(new ServiceAdapter());
  Recalc::startedWith.clear();
  db.Execute(
      "INSERT INTO ZEP_CompType VALUES (3, 'Jobs', 'ServiceDemo');"
      "INSERT INTO ZEP_CompInstance VALUES (3, 3, 'Nightly', '');"
      "INSERT INTO ZEP_Script VALUES (11, 0, 'RecalcExits', 2, 0, "
      "'Function OnStartService(name, cnc, prms)' || char(10) || "
      "' LogMsg.RaiseWarning \"start \" & name & \" \" & cnc.Name & \" \" & prms.Count & \" \" & prms(\"mode\").Value'"
      " || char(10) || ' prms(1).Value = \"quick\"' || char(10) || ' OnStartService = 0' || char(10) || "
      "'End Function' || char(10) || "
      "'Sub OnTerminateService(name, cnc, prms)' || char(10) || "
      "' LogMsg.RaiseWarning \"end \" & prms(\"MODE\") & \" \" & (prms.Parent Is Application)' || char(10) || "
      "'End Sub' || char(10));"
      "INSERT INTO ZEP_ScriptCompType VALUES (3, 11, 'Recalc');"
      "INSERT INTO ZEP_Service VALUES (1, 3, NULL, 1, 'Recalc');"
      "INSERT INTO ZEP_Action VALUES (1, 1, 2, 1, 2)");
  ASSERT_EQ(NewSlave(), S_OK);
  EXPECT_EQ(slave->ExecuteAction(1, 1, 0, 3), S_OK);
  EXPECT_EQ(callback->Text(2), "");
  const std::string warnings = callback->Text(1);
  EXPECT_NE(warnings.find("start Recalc Jobs.Nightly 1 full"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("end done True"), std::string::npos) << warnings;
  EXPECT_EQ(Recalc::startedWith, "quick");
  slave = nullptr;  // closes the connection before its adapter goes
}

// A connection script that raises a run-time error in OnOpenConnection
// fails the open with the script's text: the step reports it, asks for the
// abort (the error is fatal) and moves nothing.
TEST_F(ServerSlaveTest, AConnectionScriptErrorFailsTheOpenWithItsText) {
  db.Execute(
      "INSERT INTO ZEP_Script VALUES (12, 0, 'ShopConnect', 5, 0, "
      "'Sub OnOpenConnection(c)' || char(10) || ' Err.Raise 5, \"login\", \"no session for \" & c.Name' || char(10) || "
      "'End Sub' || char(10));"
      "INSERT INTO ZEP_ScriptCompType VALUES (1, 12, 'Connection')");
  ASSERT_EQ(NewSlave(), S_OK);
  EXPECT_EQ(slave->ExecuteAction(1, 0, 1, 0), S_OK);
  const std::string errors = callback->Text(2);
  EXPECT_NE(errors.find("OnOpenConnection"), std::string::npos) << errors;
  EXPECT_NE(errors.find("no session for DemoShop.Shop"), std::string::npos) << errors;
  EXPECT_GE(callback->Aborts(), 1);
  EXPECT_TRUE(ArchiveItems(Archive()).empty());
}

// A run-time error in OnBeforeCopy (no On Error) fails its object with the
// script's text: an error line and the object's logged transaction say it,
// the run stops there, and the object before it stays written (not "not
// saved").
TEST_F(ServerSlaveTest, AnExitsRunTimeErrorReachesTheLinesAndTheJobLog) {
  db.Execute(
      "INSERT INTO ZEP_Script VALUES (13, 0, 'ItemsExits', 3, 0, "
      "'Function OnBeforeCopy(src, tgt, isNew)' || char(10) || "
      "' If src.ID = 2 Then Err.Raise 5, \"pricing\", \"no price for \" & src.NAME' || char(10) || "
      "' OnBeforeCopy = 0' || char(10) || 'End Function' || char(10));"
      "UPDATE ZEP_ClassCouple SET SCRIPTID = 13 WHERE CLASSCOUPLEID = 1");
  ASSERT_EQ(NewSlave(), S_OK);
  EXPECT_EQ(slave->ExecuteAction(1, 0, 1, 0), S_OK);
  const std::string errors = callback->Text(2);
  EXPECT_NE(errors.find("no price for Ruler"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("not saved"), std::string::npos) << errors;
  EXPECT_GE(callback->Aborts(), 1);
  EXPECT_EQ(ArchiveItems(Archive()), (std::vector<std::string>{"1:Pencil"}));
  bool logged = false;
  for (const auto& t : callback->Transactions())
    logged = logged || (t.status == 4 && t.note.find("no price for Ruler") != std::string::npos);
  EXPECT_TRUE(logged);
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

TEST_F(ServerSlaveTest, AnIdleAbortIsSeenByTheNextStepWhichStillRuns) {
  ASSERT_EQ(NewSlave(), S_OK);
  EXPECT_EQ(slave->SetAbort(), S_OK);
  EXPECT_TRUE(slave->GetAbort());
  EXPECT_EQ(slave->ExecuteAction(1, 0, 1, 0), S_OK);
  EXPECT_EQ(ArchiveItems(Archive()).size(), 3u);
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

TEST(ServerSlaveRate, SummaryRate) {
  EXPECT_DOUBLE_EQ(ZEPServerSlave::SummaryRate(500, 0), 500.0);
  EXPECT_DOUBLE_EQ(ZEPServerSlave::SummaryRate(500, 4), 125.0);
  EXPECT_DOUBLE_EQ(ZEPServerSlave::SummaryRate(0, 3), 0.0);
}

TEST(ServerSlaveErrorInfo, OnlyTheSlaveInterfaceSupportsErrorInfo) {
  com::Ptr<ZEPServerSlave> slave(new ZEPServerSlave, false);
  EXPECT_EQ(slave->InterfaceSupportsErrorInfo(IID_IZEPServerSlave), S_OK);
  EXPECT_EQ(slave->InterfaceSupportsErrorInfo(IID_ISupportErrorInfo), S_FALSE);
}

}  // namespace
