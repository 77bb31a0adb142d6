// The library callbacks that run the user exits: a transfer over the
// in-memory tables calls the couple's exits at their hooks, the match
// container builds the configured field matches, class scripts run around
// saves, filters are evaluated as generated functions, trace lines follow
// the verbose mode, and callbacks leave with their lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CfgBuilder.h"
#include "ScriptTestObjects.h"
#include "ServerCache.h"
#include "ServerCallBackExits.h"
#include "ServerSlaveContext.h"
#include "ServerUserExit.h"
#include "ZEPAlgo.h"
#include "ZEPMatch.h"
#include "ZEPOutStream.h"
#include "ZEPTableAdapter.h"

namespace {

// The slave as the callbacks read it: the running action and algorithm.
struct Slave : ZEPSlaveContext {
  struct Record {
    int type, status;
    std::string note, source, target;
    bool operator==(const Record&) const = default;
  };
  const ServerCfg::ProfileAction* GetRunningProfileP() const override { return profile; }
  const ServerCfg::Action* GetCurrentActionP() const override { return action; }
  ZEPAdapter* GetSourceAdapterP() const override { return nullptr; }
  ZEPAdapter* GetTargetAdapterP() const override { return nullptr; }
  ZEPConnection* GetSourceConnectionP() const override { return nullptr; }
  ZEPConnection* GetTargetConnectionP() const override { return nullptr; }
  long GetReadSize() const override { return 0; }
  long GetWriteSize() const override { return 0; }
  long GetSlaveId() const override { return 1; }
  ZEPAlgorithm* GetAlgorithmP() const override { return algorithm; }
  bool IsAbortSet() const override { return abort; }
  void AddLogStatus(long prmStatus) override { counted.push_back(static_cast<int>(prmStatus)); }
  void LogTransaction(long, bool, std::int64_t, int prmType, int prmStatus, const std::string& prmNote,
                      const std::string& prmSource, const std::string& prmTarget) override {
    records.push_back({prmType, prmStatus, prmNote, prmSource, prmTarget});
  }
  const ServerCfg::ProfileAction* profile = nullptr;
  std::vector<int> counted;
  std::vector<Record> records;
  const ServerCfg::Action* action = nullptr;
  ZEPAlgorithm* algorithm = nullptr;
  bool abort = false;
};

struct SlaveProcess : scripttest::Process {
  ZEPSlaveContext* GetSlaveContextP() override { return &slave; }
  Slave slave;
};

// A connection whose classes are its own (as a plug-in's class map holds them).
struct OpenConnection : ztable::TableConnection {
  OpenConnection(ZEPAdapter& prmAdapter, const std::string& prmName) : TableConnection(prmAdapter, prmName) {}
  using ZEPConnection::AddClass;
};

struct Capture : ZEPOutStream::Handler {
  explicit Capture(ZEPOutStream& prmStream) : Handler(prmStream) {}
  void OnOutput(const char* prmText) override { text += prmText; }
  std::string text;
};

// Every exit appends its name and its objects' IDs to Calls.
const char kCoupleScript[] =
    "Dim Calls\n"
    "Function GetCalls(x) : GetCalls = Calls : End Function\n"
    "Sub OnStartDataTransfer(s, d) : Calls = Calls & \"start(\" & s.Name & \">\" & d.Name & \") \" : End Sub\n"
    "Sub OnTerminateDataTransfer(s, d) : Calls = Calls & \"end \" : End Sub\n"
    "Function OnBeforeDataTransferObject(s, d, isNew)\n"
    "  Calls = Calls & \"obj\" & s.ID & \" \"\n"
    "  If s.ID = 2 Then OnBeforeDataTransferObject = 2 Else OnBeforeDataTransferObject = 0\n"
    "End Function\n"
    "Function OnAfterCopy(s, d, isNew) : d.NAME = UCase(s.NAME) : Calls = Calls & \"copy\" & s.ID & \" \" : OnAfterCopy = 0 : End Function\n"
    "Sub OnBeforeCreateMatch(s, d) : Calls = Calls & \"match \" : End Sub\n"
    "Function OnGetSourceFilter(c, f) : Calls = Calls & \"filter[\" & f & \"] \" : OnGetSourceFilter = f : End Function\n";

class ZEPServerCallBackTest : public ::testing::Test {
 protected:
  ZEPServerCallBackTest() : cache(process, builder.cfg()) {
    auto& erp = builder.Type(1, "ERP");
    erpType = &erp;
    auto& db = builder.Type(2, "DB");
    auto& types = builder.TypeCpl(1, erp, db);
    builder.InstCpl(1, types, builder.Inst(1, erp, "Prod"), builder.Inst(2, db, "Copy"));
    auto& mapping = builder.Script(1, "Mapping", ServerCfg::SCRIPT_MAPPING, kCoupleScript);
    couple = &builder.ClassCouple(1, types, "ITEM", "ITEMS", true, &mapping);
    couple->AddMatch("ID", "ID", ZEPMatch::Both, false);
    couple->AddMatch("NAME", "NAME", ZEPMatch::Both, false);
    profile = &builder.Profile(1, "Nightly");
    transfer = &builder.Transfer(*profile, *couple);
    prod = new ztable::TableConnection(*world.adapter, "ERP.Prod");
    copy = new ztable::TableConnection(*world.adapter, "DB.Copy");
    source = world.MakeClass(*prod, "ITEM", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
    target = world.MakeClass(*copy, "ITEMS", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
    source->Key("PK", {"ID"});
    target->Key("PK", {"ID"});
    for (int id = 1; id <= 3; ++id) source->Put(zeptest::Row(id, ("item" + std::to_string(id)).c_str()));
    EXPECT_TRUE(cache.Initialize(true).IsOk());
    server = cache.GetUserExitServer();
  }

  long CoupleModule() {
    long h = -1;
    EXPECT_TRUE(cache.GetUserExitModuleHandle(h, source, target).IsOk());
    return h;
  }
  std::string Calls(long prmModule) {
    std::string calls;
    const com::Variant none;
    const com::Variant* args[] = {&none};
    server->CallUserExit(prmModule, "GetCalls", ZEPServerUserExit::RTString | ZEPServerUserExit::RTNothing, args,
                         nullptr, &calls);
    return calls;
  }

  cfgtest::CfgBuilder builder;
  ServerCfg::CompType* erpType;
  ServerCfg::ClassCpl* couple;
  ServerCfg::ProfileAction* profile;
  ServerCfg::DataTfrAction* transfer;
  ztable::World world;
  MVSmartPtr<ztable::TableConnection> prod, copy;
  ztable::TableClass* source;
  ztable::TableClass* target;
  SlaveProcess process;
  ZEPServerCache cache;
  std::shared_ptr<ZEPServerUserExit> server;
};

// One transfer: the couple's exits at their hooks, the object that
// OnBeforeDataTransferObject skips (2) left out, the field matches built
// from the configuration, and the write of the exit after the copy in the
// target.
TEST_F(ZEPServerCallBackTest, ATransferCallsTheCoupleExitsAtTheirHooks) {
  const long module = CoupleModule();
  ASSERT_NE(module, -1);
  ZEPAlgorithm algorithm(0, 0);
  algorithm.SetTargetMatchMode(ZEPAlgorithm::NoMatch);
  process.slave.algorithm = &algorithm;
  process.slave.action = transfer;
  auto* exits = new ZEPServerCallBackAlgorithm(cache, module);
  auto* filters = new ZEPServerReportAlgorithm(cache, algorithm);
  algorithm.UE().Advise(*exits);
  algorithm.UE().Advise(*filters);
  const ZEPStatus status = algorithm.DataTransfer(*source, *target);
  EXPECT_FALSE(status.IsError()) << status.GetMsg();
  EXPECT_EQ(Calls(module), "start(ITEM>ITEMS) filter[] match obj1 copy1 obj2 obj3 copy3 end ");
  EXPECT_EQ(target->Rows().size(), 2u);
  EXPECT_EQ(std::string(target->Rows().at("1")[1].AsCharP("")), "ITEM1");
  // Taken off its list, a callback goes (and leaves the cache).
  const std::size_t before = cache.GetUECallBackCount();
  algorithm.UE().UnAdvise(*exits);
  algorithm.UE().UnAdvise(*filters);
  EXPECT_EQ(cache.GetUECallBackCount(), before - 2);
  process.slave.algorithm = nullptr;
}

// A filter flagged as expression becomes a generated function, called with
// the class; OnGetSourceFilter sees its result. Names are never reused.
TEST_F(ZEPServerCallBackTest, ExpressionFiltersBecomeGeneratedFunctions) {
  auto& erp2 = builder.Type(3, "ERP2");
  auto& db2 = builder.Type(4, "DB2");
  auto& types2 = builder.TypeCpl(2, erp2, db2);
  auto& filtered = *new ServerCfg::ClassCpl(2, types2, "ITEM", "ITEMS", true, 0, 0, "\"ID>\" & Len(currentClass.Name)",
                                            true, "", false, nullptr);
  builder.cfg().AddClassCpl(&filtered);
  auto& action = builder.Transfer(*profile, filtered);
  process.slave.action = &action;
  const long module = CoupleModule();
  ZEPAlgorithm algorithm(0, 0);
  auto* filters = new ZEPServerReportAlgorithm(cache, algorithm);
  std::string sourceFilter = "ignored", targetFilter = "ignored";
  const int first = ZEPServerCallBackBase::NextUserExitNum();
  ZEPStatus status;
  filters->OnGetFilter(status, *source, *target, sourceFilter, targetFilter);
  EXPECT_TRUE(status.IsOk()) << status.GetMsg();
  EXPECT_EQ(sourceFilter, "ID>4");  // Len("ITEM")
  EXPECT_EQ(targetFilter, "");
  EXPECT_EQ(Calls(module), "filter[ID>4] ");
  filters->OnGetFilter(status, *source, *target, sourceFilter, targetFilter);
  EXPECT_EQ(ZEPServerCallBackBase::NextUserExitNum(), first + 2);
  EXPECT_NE(server->GetModuleHandle("InternalSlaveFunctions"), -1);
  delete filters;
}

// Class scripts run around saves: OnBeforeSave, then Insert or Update by
// the kept flag; the delete-unreferenced recorder records saved objects
// only when the running transfer deletes unreferenced objects.
TEST_F(ZEPServerCallBackTest, ClassScriptsAndTheDeleteUnreferencedRecorder) {
  long module = -1;
  ASSERT_TRUE(server->AddCode(module,
                              "Dim Calls\n"
                              "Function GetCalls(x) : GetCalls = Calls : End Function\n"
                              "Sub OnBeforeSave(o, isNew) : Calls = Calls & \"save \" : End Sub\n"
                              "Sub OnBeforeInsert(o) : Calls = Calls & \"insert \" : End Sub\n"
                              "Sub OnBeforeUpdate(o) : Calls = Calls & \"update \" : End Sub\n"
                              "Function OnBeforeDelete(o) : Calls = Calls & \"delete \" : OnBeforeDelete = 4 : End Function\n",
                              "ERP.ITEM")
                  .IsOk());
  source->ObjectUE().Advise(*new ZEPServerCallBackClassObject(cache, module));
  auto* recorder = new ZEPServerCallBackClassObjectDeleteUnref(cache);
  source->ObjectUE().Advise(*recorder);
  ZEPAlgorithm algorithm(0, 0);
  process.slave.algorithm = &algorithm;

  ZEPObject made = source->NewObject();
  ASSERT_TRUE(made.SetData("ID", ZEPData(9)).IsOk());
  EXPECT_TRUE(made.Save().IsOk());
  ZEPObject loaded = source->GetObject(0, ZEPData(1), ZEP::SearchBoth);
  ASSERT_TRUE(loaded.SetData("NAME", ZEPData(std::string("x"))).IsOk());
  algorithm.SetDeleteMode(ZEPAlgorithm::DeleteUnreferenced);
  EXPECT_TRUE(loaded.Save().IsOk());
  loaded.Delete();  // the exit answers UE_SKIP_DELETE: the row stays
  EXPECT_EQ(Calls(module), "save insert save update delete ");
  EXPECT_EQ(source->Rows().count("1"), 1u);
  process.slave.algorithm = nullptr;
}

TEST_F(ZEPServerCallBackTest, TraceLinesFollowTheVerboseMode) {
  const ZEPVerboseMode saved = ZEPCurrentVerboseMode;
  const long module = CoupleModule();
  ZEPAlgorithm algorithm(0, 0);
  auto* exits = new ZEPServerCallBackAlgorithm(cache, module);
  for (ZEPVerboseMode mode : {ZEPLightVerbose, ZEPFullVerbose}) {
    Capture out(OutStream);
    ZEPCurrentVerboseMode = mode;
    ZEPObject object = source->GetObject(0, ZEPData(1), ZEP::SearchBoth), none;
    ZEPStatus first, second, third;
    exits->OnBeforeDataTransfer(first, algorithm);  // (no classes outside a run: the exit fails)
    exits->OnBeforeDataTransferObject(second, algorithm, object, none);
    exits->OnAfterDataTransfer(third, algorithm);
    OutStream.flush();
    ZEPCurrentVerboseMode = saved;
    EXPECT_EQ(out.text, mode == ZEPLightVerbose
                            ? "After Data transfer\n"
                            : "Before Data transfer\nBefore Data transfer Object\nAfter Data transfer\n");
  }
  delete exits;
}

// The abort flag ends the next object with 3050; an error status keeps the
// handlers quiet, except the end of the transfer.
TEST_F(ZEPServerCallBackTest, AbortAndErrorStatuses) {
  const long module = CoupleModule();
  ZEPAlgorithm algorithm(0, 0);
  auto* exits = new ZEPServerCallBackAlgorithm(cache, module);
  ZEPObject object = source->GetObject(0, ZEPData(1), ZEP::SearchBoth), none;
  process.slave.abort = true;
  ZEPStatus status;
  exits->OnAfterDataTransferObject(status, algorithm, object, none);
  EXPECT_TRUE(status.Is(ZEPMsg::AbortTransfer));
  process.slave.abort = false;
  const ZEPVerboseMode saved = ZEPCurrentVerboseMode;
  Capture out(OutStream);
  ZEPCurrentVerboseMode = ZEPFullVerbose;
  exits->OnBeforeDataTransferObject(status, algorithm, object, none);
  exits->OnAfterDataTransfer(status, algorithm);
  OutStream.flush();
  ZEPCurrentVerboseMode = saved;
  EXPECT_EQ(out.text, "After Data transfer\n");
  EXPECT_EQ(Calls(module), "");
  delete exits;
}

// The cache's own callbacks: the adapter manager's and the match
// container's, made again at each full initialisation, gone with the cache.
TEST_F(ZEPServerCallBackTest, TheCacheOwnsItsCallbacks) {
  const std::size_t count = cache.GetUECallBackCount();
  EXPECT_GE(count, 2u);
  new ZEPServerCallBackMatch(cache, -1);  // never advised: the cache frees it
  EXPECT_TRUE(cache.Initialize(true).IsOk());
  EXPECT_EQ(cache.GetUECallBackCount(), count);
}

// An opened connection runs its connection script only on a clean open;
// every class gets the delete-unreferenced recorder, and a class with a
// class script its class callback, whatever the status.
TEST_F(ZEPServerCallBackTest, AConnectionOpensWithItsScriptAndClassCallbacks) {
  auto& connect = builder.Script(2, "Connect", ServerCfg::SCRIPT_CONNECT,
                                 "Dim Calls\n"
                                 "Function GetCalls(x) : GetCalls = Calls : End Function\n"
                                 "Sub OnOpenConnection(c) : Calls = Calls & \"open \" & c.Name & \" \" : End Sub\n");
  auto& itemScript = builder.Script(3, "Item", ServerCfg::SCRIPT_CLASS, "Sub OnBeforeDelete(o) : End Sub\n");
  erpType->AddConnectionScript(connect);
  erpType->AddClassScript("ITEM", itemScript);
  MVSmartPtr<OpenConnection> connection(new OpenConnection(*world.adapter, "ERP.Prod"));
  ztable::TableClass* item = world.MakeClass(*connection, "ITEM", {{"ID", ZEP::Integer}});
  ztable::TableClass* other = world.MakeClass(*connection, "OTHER", {{"ID", ZEP::Integer}});
  connection->AddClass(*item);
  connection->AddClass(*other);
  long module = -1;
  ASSERT_TRUE(cache.GetConnectionScriptModuleHandle(module, connection.GetPtr()).IsOk());
  ASSERT_NE(module, -1);

  auto* adapterExits = new ZEPServerCallBackAdapter(cache);
  ZEPConnection* opened = connection.GetPtr();
  const ZEPVerboseMode saved = ZEPCurrentVerboseMode;
  {
    Capture out(OutStream);
    ZEPCurrentVerboseMode = ZEPLightVerbose;
    ZEPStatus warning(ZEP::Warning, 1);
    adapterExits->OnAfterOpenConnection(warning, *world.adapter, opened);  // no script: not a clean open
    ZEPStatus ok;
    adapterExits->OnAfterOpenConnection(ok, *world.adapter, opened);
    EXPECT_TRUE(ok.IsOk()) << ok.GetMsg();
    ZEPCurrentVerboseMode = saved;
    EXPECT_EQ(out.text, "Connection ERP.Prod opened.\nConnection ERP.Prod opened.\n");
  }
  EXPECT_EQ(Calls(module), "open ERP.Prod ");
  // Two opens: two recorders on each class, and two class callbacks on ITEM.
  EXPECT_EQ(item->ObjectUE().size(), 4u);
  EXPECT_EQ(other->ObjectUE().size(), 2u);
  delete adapterExits;
  connection->Close();
}

// The outcomes of a batch reach the record after its transaction closed:
// the next close, or LogRest() after the run, counts and logs them by the
// log level, with the status their own transaction closed with. Skipped
// objects are not counted; a transaction that closed with an error marks
// every object of it.
TEST_F(ZEPServerCallBackTest, TransactionOutcomesByLogLevel) {
  ZEPAlgorithm algorithm(0, 0);
  auto* report = new ZEPServerReportAlgorithm(cache, algorithm);
  const ZEPObject a = source->GetObject(0, ZEPData(1), ZEP::SearchBoth);
  const ZEPObject b = source->GetObject(0, ZEPData(2), ZEP::SearchBoth);
  const ZEPObject c = source->GetObject(0, ZEPData(3), ZEP::SearchBoth);
  auto fill = [&] {
    algorithm.GetObjectsStatus().AddStatus(a, "A", ZEPObject(), "a", ZEPStatus(), ZEP::Insert);
    algorithm.GetObjectsStatus().AddStatus(b, "B", ZEPObject(), "b", ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::ProviderError, "refused"), ZEP::Update);
    algorithm.GetObjectsStatus().AddStatus(c, "C", ZEPObject(), "c", ZEPError(__FILE__, __LINE__, ZEPMsg::SkipObject), ZEP::Delete);
  };
  const ZEPStatus commitFailed = ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::CommitFailed, "commit");
  struct Case {
    ServerCfg::LOGLEVELTYPE level;
    ZEPStatus closing;  // how the batch's own transaction closed
    bool byNextClose;   // logged by the next close (closing well), else by LogRest()
    std::vector<int> counted;
    std::vector<std::string> logged;  // "<source>:<level>" of the records
  } cases[] = {
      {ServerCfg::LOGLEVEL_ERROR, ZEPStatus(), true, {0, 3}, {"B:3"}},
      {ServerCfg::LOGLEVEL_ALL, ZEPStatus(), false, {0, 3}, {"A:0", "B:3"}},
      {ServerCfg::LOGLEVEL_ERROR, commitFailed, true, {3, 3}, {"A:3", "B:3", "C:3"}},
      {ServerCfg::LOGLEVEL_ALL, commitFailed, false, {3, 3}, {"A:3", "B:3", "C:3"}},
  };
  int id = 10;
  for (const Case& k : cases) {
    SCOPED_TRACE(&k - cases);
    process.slave.profile = &builder.Profile(++id, "P", false, k.level);
    process.slave.counted.clear();
    process.slave.records.clear();
    ZEPStatus closing = k.closing;
    report->OnAfterCloseTransaction(closing, nullptr, true);
    EXPECT_TRUE(process.slave.records.empty());
    fill();  // the batch enters the record after its close
    if (k.byNextClose) {
      ZEPStatus next;
      report->OnAfterCloseTransaction(next, nullptr, true);
    } else {
      report->LogRest();
    }
    std::vector<int> counted = process.slave.counted;  // outcomes come in no set order
    std::sort(counted.begin(), counted.end());
    EXPECT_EQ(counted, k.counted);
    std::vector<std::string> logged;
    for (const Slave::Record& r : process.slave.records) {
      logged.push_back(r.source + ":" + std::to_string(r.status));
      if (r.source == "B") {
        EXPECT_EQ(r.type, 2);  // an update
        EXPECT_NE(r.note.find("refused"), std::string::npos) << r.note;
      }
      if (k.closing.IsError()) {
        EXPECT_FALSE(r.note.empty());  // the transaction's own entry
      }
    }
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, k.logged);
    EXPECT_TRUE(algorithm.GetObjectsStatus().Get().empty());
    report->LogRest();  // nothing left for the next case
  }
  process.slave.profile = nullptr;
  delete report;
}

}  // namespace
