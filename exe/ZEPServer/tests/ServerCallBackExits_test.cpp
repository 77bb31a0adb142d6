// The library callbacks that run the user exits: a transfer over the
// in-memory tables calls the couple's exits at their hooks, the match
// container builds the configured field matches, class scripts run around
// saves, filters are evaluated as generated functions, trace lines follow
// the verbose mode, and callbacks leave with their lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "CfgBuilder.h"
#include "ScriptTestObjects.h"
#include "ServerCache.h"
#include "ServerCallBackExits.h"
#include "ServerLog.h"
#include "ServerMessageNumbers.h"
#include "ServerSlaveContext.h"
#include "ServerUserExit.h"
#include "ZEPAlgo.h"
#include "ZEPMatch.h"
#include "ZEPOutStream.h"
#include "ZEPTableAdapter.h"
#include "vbs/ScriptControl.h"

namespace {

// The slave as the callbacks read it: the running action and algorithm.
struct Slave : ZEPSlaveContext {
  struct Record {
    int type, status;
    std::string note, source, target;
    bool commit = true;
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
  bool IsAbortSet() const override { return abort || Stopped(); }
  bool IsLogLost() const override { return logLost || (mainGone && Stopped()); }
  // The loseLogAt-th wait finds the job log lost (a group did not reach it).
  void WaitTransactionsLogged() override {
    if (++waits == loseLogAt) logLost = true;
  }
  void CountObject(ZEPObjectOutcome prmOutcome, int prmLevel) override {
    counted.push_back(prmLevel);
    outcomes.push_back(prmOutcome);
  }
  void CountWrittenButFailed() override { ++writtenFailed; }
  void LogTransaction(long, bool prmCommit, std::int64_t, int prmType, int prmStatus, const std::string& prmNote,
                      const std::string& prmSource, const std::string& prmTarget) override {
    records.push_back({prmType, prmStatus, prmNote, prmSource, prmTarget, prmCommit});
  }
  // From the stopAt-th object of the running transfer on the run is aborted,
  // and with mainGone its main process is gone too.
  bool Stopped() const {
    return stopAt > 0 && algorithm != nullptr && algorithm->GetObjectProcessed() >= static_cast<unsigned>(stopAt);
  }
  int stopAt = 0;
  bool mainGone = false;
  int loseLogAt = 0;
  int waits = 0;
  bool logLost = false;
  const ServerCfg::ProfileAction* profile = nullptr;
  std::vector<int> counted;
  std::vector<ZEPObjectOutcome> outcomes;
  int writtenFailed = 0;
  std::vector<Record> records;
  const ServerCfg::Action* action = nullptr;
  ZEPAlgorithm* algorithm = nullptr;
  bool abort = false;
};

// As the slave does, an abort of the running work sets the abort flag.
struct SlaveProcess : scripttest::Process {
  ZEPSlaveContext* GetSlaveContextP() override { return &slave; }
  void AbortExecution() override {
    scripttest::Process::AbortExecution();
    slave.abort = true;
  }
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
  // The target's keys, in order.
  std::vector<std::string> TargetKeys() const {
    std::vector<std::string> keys;
    for (const auto& row : target->Rows()) keys.push_back(row.first);
    return keys;
  }
  void ClearTarget() {
    for (const std::string& key : TargetKeys()) target->Erase(key);
  }
  // Transfers the source to the target with the run's report advised on
  // the transfer and the target's connection, as a slave runs a step.
  ZEPStatus TransferReported(ZEPAlgorithm& prmAlgorithm) {
    auto* report = new ZEPServerReportAlgorithm(cache, prmAlgorithm);
    prmAlgorithm.UE().Advise(*report);
    copy->UE().Advise(*report);
    const ZEPStatus status = prmAlgorithm.DataTransfer(*source, *target);
    copy->UE().UnAdvise(*report);
    prmAlgorithm.UE().UnAdvise(*report);
    return status;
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

// A second couple of the same two instances and classes (no script, its
// own field couples) answers the configuration's lookup by classes; a step
// uses the couples its action names all the same: that couple's script and
// field couples.
TEST_F(ZEPServerCallBackTest, AStepUsesTheCouplesItsActionNames) {
  auto& types = builder.cfg().GetCompTypeCpl(1);
  auto& other = builder.ClassCouple(2, builder.TypeCpl(2, types.GetCompType1(), types.GetCompType2()), "ITEM",
                                    "ITEMS", true);
  other.AddMatch("NAME", "NAME", ZEPMatch::Both, false);
  builder.InstCpl(2, builder.cfg().GetCompTypeCpl(2), builder.cfg().GetCompInst(1), builder.cfg().GetCompInst(2));
  ASSERT_EQ(builder.cfg().GetClassCpl(*source, *target), &other);

  process.slave.action = transfer;
  EXPECT_EQ(cache.GetClassCpl(*source, *target), couple);
  EXPECT_NE(CoupleModule(), -1);
  const ZEPMatch* match = ZEPMatchContainer::gMatchClass(*source, *target, false);
  ASSERT_NE(match, nullptr);
  EXPECT_EQ(match->GetInfo().size(), 2u);  // ID and NAME, the action's couple's

  process.slave.action = &builder.Transfer(*profile, other);
  EXPECT_EQ(cache.GetClassCpl(*source, *target), &other);
  long module = 0;
  EXPECT_TRUE(cache.GetUserExitModuleHandle(module, source, target).IsOk());
  EXPECT_EQ(module, -1);
  process.slave.action = nullptr;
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

// A target that is not in the database yet reaches the object exits as a
// new, empty object of the target class, never as Nothing, and isNew (and
// the object's IsNew) says so. Object 2 is skipped by the couple's
// OnBeforeDataTransferObject.
TEST_F(ZEPServerCallBackTest, ATargetNotYetWrittenReachesTheExitsAsANewEmptyObject) {
  long module = CoupleModule();
  ASSERT_TRUE(server
                  ->AddCode(module,
                            "Function OnBeforeCopy(s, d, isNew)\n"
                            "  If d Is Nothing Then\n"
                            "    Calls = Calls & \"nothing\" & s.ID & \" \"\n"
                            "  Else\n"
                            "    Calls = Calls & \"tgt\" & s.ID & \"=\" & isNew & \"/\" & d.IsNew & \"[\" & d.NAME & \"] \"\n"
                            "  End If\n"
                            "  OnBeforeCopy = 0\n"
                            "End Function\n",
                            server->GetModule(module)->Name())
                  .IsOk());
  ZEPAlgorithm algorithm(0, 0);
  algorithm.SetTargetMatchMode(ZEPAlgorithm::NoMatch);
  process.slave.algorithm = &algorithm;
  process.slave.action = transfer;
  auto* exits = new ZEPServerCallBackAlgorithm(cache, module);
  algorithm.UE().Advise(*exits);
  const ZEPStatus status = algorithm.DataTransfer(*source, *target);
  EXPECT_FALSE(status.IsError()) << status.GetMsg();
  EXPECT_EQ(Calls(module), "start(ITEM>ITEMS) match obj1 tgt1=True/True[] copy1 obj2 obj3 tgt3=True/True[] copy3 end ");
  algorithm.UE().UnAdvise(*exits);
  process.slave.algorithm = nullptr;
  process.slave.action = nullptr;
}

// DeleteAll empties the target by one delete per target filter before the
// transfer writes: no class delete exit runs for the rows it removes, so a
// veto there (UE_SKIP_DELETE) does not hold.
TEST_F(ZEPServerCallBackTest, DeleteAllRunsNoDeleteExits) {
  target->Put(zeptest::Row(7, "old7"));
  target->Put(zeptest::Row(8, "old8"));
  long classModule = -1;
  ASSERT_TRUE(server->AddCode(classModule,
                              "Dim Calls\n"
                              "Function GetCalls(x) : GetCalls = Calls : End Function\n"
                              "Function OnBeforeDelete(o) : Calls = Calls & \"delete\" & o.ID & \" \" : OnBeforeDelete = 4 : End Function\n"
                              "Sub OnAfterDelete(o) : Calls = Calls & \"deleted\" & o.ID & \" \" : End Sub\n"
                              "Sub OnBeforeSave(o, isNew) : Calls = Calls & \"save\" & o.ID & \" \" : End Sub\n",
                              "DB.ITEMS")
                  .IsOk());
  target->ObjectUE().Advise(*new ZEPServerCallBackClassObject(cache, classModule));
  ZEPAlgorithm algorithm(0, 0);
  algorithm.SetTargetMatchMode(ZEPAlgorithm::NoMatch);
  algorithm.SetDeleteMode(ZEPAlgorithm::DeleteAll);
  process.slave.algorithm = &algorithm;
  process.slave.action = transfer;
  const ZEPStatus status = algorithm.DataTransfer(*source, *target);
  EXPECT_FALSE(status.IsError()) << status.GetMsg();
  EXPECT_EQ(TargetKeys(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Calls(classModule), "save1 save2 save3 ");
  process.slave.algorithm = nullptr;
  process.slave.action = nullptr;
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

// What a transfer stopped inside a write batch keeps. Aborted while its
// job log takes its records, it commits the objects the open batch finished
// and logs every one of them (here, with no exits of its couple, the abort
// is seen where that batch ends). Once the job log is lost (the main
// process gone, or a group of records that did not reach its job log)
// nothing more can be logged, so no batch commits after the loss is known:
// the open batch rolls back at the next object, or at the commit that
// waited for the records before it (that of a restart, or the last one of
// the transfer, which no object exit comes before). The target holds only
// objects logged as written, and at most one batch more: the one whose
// records were on their way.
TEST_F(ZEPServerCallBackTest, AStoppedTransferKeepsWhatItsJobLogCanShow) {
  for (int id = 4; id <= 7; ++id) source->Put(zeptest::Row(id, ("item" + std::to_string(id)).c_str()));
  // Batches 1-3, 4-6, 7. The waits for the records, in order: the end of
  // object 3, the commit of batch 1, the end of object 6, the commit of
  // batch 2, the commit of batch 3.
  struct Case {
    const char* what;
    int stopAt;     // the abort from this object on
    bool mainGone;  // with the abort, the main process gone
    int loseLogAt;  // the wait that finds the job log lost
    std::vector<std::string> kept;    // target keys
    std::vector<std::string> logged;  // of these, logged as committed inserts
  } cases[] = {
      {"aborted", 5, false, 0, {"1", "2", "3", "4", "5", "6"}, {"1", "2", "3", "4", "5", "6"}},
      {"the main process gone", 5, true, 0, {"1", "2", "3"}, {"1", "2", "3"}},
      {"the job log lost at the end of a batch", 0, false, 3, {"1", "2", "3"}, {"1", "2", "3"}},
      {"the job log lost at the commit of a restart", 0, false, 4, {"1", "2", "3"}, {"1", "2", "3"}},
      {"the job log lost at the last commit", 0, false, 5, {"1", "2", "3", "4", "5", "6"}, {"1", "2", "3", "4", "5", "6"}},
  };
  int id = 60;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ClearTarget();
    process.slave.profile = &builder.Profile(++id, "P", false, ServerCfg::LOGLEVEL_ALL);
    process.slave.records.clear();
    process.slave.outcomes.clear();
    ZEPAlgorithm algorithm(3, 3);
    algorithm.SetTargetMatchMode(ZEPAlgorithm::NoMatch);
    process.slave.algorithm = &algorithm;
    process.slave.stopAt = k.stopAt;
    process.slave.mainGone = k.mainGone;
    process.slave.loseLogAt = k.loseLogAt;
    process.slave.waits = 0;
    process.slave.logLost = false;
    TransferReported(algorithm);
    process.slave.stopAt = 0;
    process.slave.loseLogAt = 0;
    process.slave.algorithm = nullptr;

    EXPECT_EQ(TargetKeys(), k.kept);
    std::vector<std::string> logged;
    for (const Slave::Record& r : process.slave.records) {
      if (r.commit && r.type == 1 && r.status < ServerCfg::STATUS_ERROR) logged.push_back(r.source);
    }
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, k.logged);
    // An object of a batch that was rolled back counts as failed, not as written.
    const long inserted = std::count(process.slave.outcomes.begin(), process.slave.outcomes.end(),
                                     ZEPObjectOutcome::Inserted);
    EXPECT_EQ(inserted, static_cast<long>(k.kept.size()));
  }
  process.slave.profile = nullptr;
}

// With no exits of its couple a transfer sees an abort where its write
// batch ends. A lookup that fails before that (once a stopped step's calls
// are cut, every one fails) reaches no object exit: the transfer asks the
// report, which stops it at that object, committing what the open batch
// finished; once the job log is lost it rolls that batch back instead. No
// object after it is tried.
TEST_F(ZEPServerCallBackTest, ALookupThatFailsAsTheRunStopsEndsTheTransfer) {
  for (int id = 4; id <= 7; ++id) source->Put(zeptest::Row(id, ("item" + std::to_string(id)).c_str()));
  couple->AddMatch("ID", "PK.ID", ZEPMatch::Both, false);  // targets are looked up by their key
  const struct {
    const char* what;
    bool logLost;                     // with the abort, the job log lost
    std::vector<std::string> kept;    // target keys
  } cases[] = {
      {"aborted", false, {"1", "2", "3", "4"}},
      {"the job log lost", true, {"1", "2", "3"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ClearTarget();
    std::vector<std::string> lookups;
    target->cut = false;
    target->onCall = [&](const std::string& prmCall) {
      if (prmCall.rfind("lookup:", 0) != 0) return;
      lookups.push_back(prmCall.substr(7));
      if (prmCall != "lookup:5") return;
      process.slave.abort = target->cut = true;
      process.slave.logLost = k.logLost;
    };
    ZEPAlgorithm algorithm(3, 3);
    process.slave.algorithm = &algorithm;
    TransferReported(algorithm);
    process.slave.algorithm = nullptr;
    process.slave.abort = process.slave.logLost = false;
    target->onCall = nullptr;
    target->cut = false;
    ZEPAdapter::gGetError(true);

    EXPECT_EQ(lookups, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(TargetKeys(), k.kept);
  }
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

// Each object of a closing transaction counts once, under one outcome and
// its level, and is logged as the log level says. An object a user exit
// skipped on purpose is logged as skipped only when it carries a warning,
// never counted or logged without one, and keeps its own level when its
// transaction fails (it was not part of the write); the others fail with
// the transaction.
TEST_F(ZEPServerCallBackTest, TransactionOutcomesByLogLevel) {
  ZEPAlgorithm algorithm(0, 0);
  auto* report = new ZEPServerReportAlgorithm(cache, algorithm);
  const ZEPObject a = source->GetObject(0, ZEPData(1), ZEP::SearchBoth);
  const ZEPObject b = source->GetObject(0, ZEPData(2), ZEP::SearchBoth);
  const ZEPObject c = source->GetObject(0, ZEPData(3), ZEP::SearchBoth);
  const ZEPObject d = target->NewObject();
  auto fill = [&] {
    algorithm.GetObjectsStatus().AddStatus(a, "A", ZEPObject(), "a", ZEPStatus(), ZEP::Insert);
    algorithm.GetObjectsStatus().AddStatus(b, "B", ZEPObject(), "b", ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::ProviderError, "refused"), ZEP::Update);
    algorithm.GetObjectsStatus().AddStatus(c, "C", ZEPObject(), "c", ZEPError(__FILE__, __LINE__, ZEPMsg::SkipObject), ZEP::Delete);
    ZEPStatus heldBack = ZEPError(__FILE__, __LINE__, ZEPMsg::SkipObject);
    heldBack.Add(ZEPWarningStr(__FILE__, __LINE__, -1, "held back"));
    algorithm.GetObjectsStatus().AddStatus(d, "D", ZEPObject(), "d", heldBack, ZEP::Insert);
  };
  using O = ZEPObjectOutcome;
  struct Case {
    ServerCfg::LOGLEVELTYPE level;
    ZEPStatus closing;
    std::vector<int> counted;
    std::vector<O> outcomes;
    std::vector<std::string> logged;  // "<source>:<level>" of the records
  } cases[] = {
      {ServerCfg::LOGLEVEL_ERROR, ZEPStatus(), {0, 2, 3}, {O::Inserted, O::Skipped, O::Failed}, {"B:3"}},
      {ServerCfg::LOGLEVEL_WARNERR, ZEPStatus(), {0, 2, 3}, {O::Inserted, O::Skipped, O::Failed}, {"B:3", "D:2"}},
      {ServerCfg::LOGLEVEL_ALL, ZEPStatus(), {0, 2, 3}, {O::Inserted, O::Skipped, O::Failed}, {"A:0", "B:3", "D:2"}},
      {ServerCfg::LOGLEVEL_ERROR, ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::CommitFailed, "commit"), {2, 3, 3},
       {O::Skipped, O::Failed, O::Failed}, {"A:3", "B:3"}},
  };
  int id = 10;
  for (const Case& k : cases) {
    SCOPED_TRACE(&k - cases);
    process.slave.profile = &builder.Profile(++id, "P", false, k.level);
    process.slave.counted.clear();
    process.slave.outcomes.clear();
    process.slave.records.clear();
    fill();
    ZEPStatus closing = k.closing;
    report->OnAfterCloseTransaction(closing, nullptr, true);
    const std::size_t atClose = process.slave.records.size();
    ZEPStatus end;
    report->OnAfterDataTransfer(end, algorithm);
    EXPECT_EQ(process.slave.records.size(), atClose);  // nothing left for the end
    std::vector<int> counted = process.slave.counted;  // outcomes come in no set order
    std::sort(counted.begin(), counted.end());
    EXPECT_EQ(counted, k.counted);
    std::vector<O> outcomes = process.slave.outcomes;
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, k.outcomes);
    std::vector<std::string> logged;
    for (const Slave::Record& r : process.slave.records) {
      logged.push_back(r.source + ":" + std::to_string(r.status));
      if (r.source == "D") {
        EXPECT_EQ(r.type, ServerCfg::TRANSAC_SKIP);  // not the insert it was meant for
        EXPECT_EQ(r.note, "held back");
      }
      if (r.source == "B") {
        EXPECT_EQ(r.type, 2);  // an update
        EXPECT_NE(r.note.find("refused"), std::string::npos) << r.note;
      }
      if (k.closing.IsError() && r.source != "D") {
        EXPECT_FALSE(r.note.empty());  // the transaction's own entry
      }
    }
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, k.logged);
    EXPECT_TRUE(algorithm.GetObjectsStatus().Get().empty());
  }
  process.slave.profile = nullptr;
  delete report;
}

// A transaction whose close failed fails the objects of its write, and no
// other: an object a user exit skipped, one whose save an exit took over
// and one whose save found nothing to write keep their own outcome and
// level. One case per object, each alone in its batch.
TEST_F(ZEPServerCallBackTest, AFailedCloseFailsOnlyTheObjectsOfItsWrite) {
  ZEPAlgorithm algorithm(0, 0);
  auto* report = new ZEPServerReportAlgorithm(cache, algorithm);
  const ZEPObject a = source->GetObject(0, ZEPData(1), ZEP::SearchBoth);
  using O = ZEPObjectOutcome;
  ZEPStatus heldBack = ZEPError(__FILE__, __LINE__, ZEPMsg::SkipObject);
  heldBack.Add(ZEPWarningStr(__FILE__, __LINE__, -1, "held back"));
  struct Case {
    const char* name;
    ZEPStatus status;
    ZEP::ActionType action;
    std::vector<O> outcomes;  // none: neither counted nor logged
    std::vector<int> levels;
  } cases[] = {
      {"written", ZEPStatus(), ZEP::Insert, {O::Failed}, {3}},
      {"nothing to save", ZEPWarning(__FILE__, __LINE__, ZEPMsg::NothingToSave), ZEP::Update, {O::Updated}, {2}},
      {"save taken over by an exit", ZEPError(__FILE__, __LINE__, ZEPMsg::SkipDefault), ZEP::Insert, {O::Inserted},
       {0}},
      {"skipped with a warning", heldBack, ZEP::Insert, {O::Skipped}, {2}},
      {"skipped silently", ZEPError(__FILE__, __LINE__, ZEPMsg::SkipObject), ZEP::Insert, {}, {}},
  };
  process.slave.profile = &builder.Profile(42, "P", false, ServerCfg::LOGLEVEL_ALL);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    process.slave.counted.clear();
    process.slave.outcomes.clear();
    process.slave.records.clear();
    algorithm.GetObjectsStatus().AddStatus(a, "A", ZEPObject(), "a", k.status, k.action);
    ZEPStatus closing = ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::CommitFailed, "commit");
    report->OnAfterCloseTransaction(closing, nullptr, true);
    EXPECT_EQ(process.slave.outcomes, k.outcomes);
    EXPECT_EQ(process.slave.counted, k.levels);
    ASSERT_EQ(process.slave.records.size(), k.levels.size());
    if (!k.levels.empty()) {
      EXPECT_EQ(process.slave.records[0].status, k.levels[0]) << process.slave.records[0].note;
    }
  }
  process.slave.profile = nullptr;
  delete report;
}

// A failed object's note carries the database's own words: the SQLSTATE, the
// message and the statement of each provider error of its status; the values
// of a statement that writes a password-like column are masked. The words
// come first: the adapter's "see the context for details", whose context
// the note does not hold, is left out.
TEST_F(ZEPServerCallBackTest, AFailedObjectsNoteCarriesTheDatabasesWords) {
  ZEPAlgorithm algorithm(0, 0);
  auto* report = new ZEPServerReportAlgorithm(cache, algorithm);
  const ZEPObject a = source->GetObject(0, ZEPData(1), ZEP::SearchBoth);
  struct Case {
    std::string statement;
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {"insert into [KIDS] ([K], [NAME]) values (?, ?) with values (1, 'ann')",
       {"23505", "duplicate key value violates unique constraint", "insert into [KIDS]", "'ann'"},
       {}},
      {"update [USERS] set [LOGIN] = ?, [Password] = ? where [K] = 1 with values ('bob', 'hunter2')",
       {"23505", "duplicate key value", "update [USERS] set [LOGIN] = ?, [Password] = ?"},
       {"hunter2", "'bob'"}},
  };
  process.slave.profile = &builder.Profile(40, "P", false, ServerCfg::LOGLEVEL_ERROR);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.statement);
    process.slave.records.clear();
    // As the database adapter reports a failed statement.
    ZEPStatus failed = ZEPError(__FILE__, __LINE__, ZEPMsg::ComError);
    ZEPStatus provider = ZEPError(__FILE__, __LINE__, ZEPMsg::ProviderError);
    provider.SetContext("Description", ZEPData("duplicate key value violates unique constraint \"kids_pkey\""));
    provider.SetContext("SQLState", ZEPData("23505"));
    failed.Add(provider);
    failed.SetContext("SQL Statement", ZEPData(k.statement));
    algorithm.GetObjectsStatus().AddStatus(a, "A", ZEPObject(), "a", failed, ZEP::Insert);
    ZEPStatus closing;
    report->OnAfterCloseTransaction(closing, nullptr, true);
    ASSERT_EQ(process.slave.records.size(), 1u);
    const std::string& note = process.slave.records[0].note;
    for (const std::string& text : k.shown) EXPECT_NE(note.find(text), std::string::npos) << note;
    for (const std::string& text : k.hidden) EXPECT_EQ(note.find(text), std::string::npos) << note;
    EXPECT_EQ(note.rfind("[SQLSTATE 23505: duplicate key value", 0), 0u) << note;
    EXPECT_EQ(note.find("see the context"), std::string::npos) << note;
  }
  process.slave.profile = nullptr;
  delete report;
}

// An object's note holds every warning of its outcome once: values its
// source could not carry exactly, each naming its attribute, and a warning
// raised twice.
TEST_F(ZEPServerCallBackTest, AnObjectsNoteHoldsEachOfItsWarningsOnce) {
  ZEPAlgorithm algorithm(0, 0);
  auto* report = new ZEPServerReportAlgorithm(cache, algorithm);
  const ZEPObject a = source->GetObject(0, ZEPData(1), ZEP::SearchBoth);
  process.slave.profile = &builder.Profile(41, "P", false, ServerCfg::LOGLEVEL_WARNERR);
  process.slave.records.clear();
  ZEPStatus warnings = ZEPWarningStr(__FILE__, __LINE__, -1, "ts became NULL");
  warnings.Add(ZEPWarningStr(__FILE__, __LINE__, -1, "d became NULL"));
  warnings.Add(ZEPWarningStr(__FILE__, __LINE__, -1, "ts became NULL"));
  algorithm.GetObjectsStatus().AddStatus(a, "A", ZEPObject(), "a", warnings, ZEP::Update);
  ZEPStatus closing;
  report->OnAfterCloseTransaction(closing, nullptr, true);
  ASSERT_EQ(process.slave.records.size(), 1u);
  EXPECT_EQ(process.slave.records[0].note, "ts became NULL; d became NULL");
  EXPECT_EQ(process.slave.records[0].status, 2);
  process.slave.profile = nullptr;
  delete report;
}

// An exit that raises a run-time error without On Error fails its object
// with the script's text (exit, line, the error's own words): the error is
// fatal, so the run stops there, and the run's status, the object's outcome
// and its logged transaction all say why. The objects before it stay saved.
// Object 2 is skipped by the couple's OnBeforeDataTransferObject; the error
// is raised for object 3, by the couple's module or by the target class's
// script.
class ZEPServerCallBackScriptErrorTest : public ZEPServerCallBackTest {
 protected:
  void ExpectObject3FailsWith(const std::string& prmExit, const std::string& prmCalls) {
    const long module = CoupleModule();
    ZEPAlgorithm algorithm(0, 0);
    algorithm.SetTargetMatchMode(ZEPAlgorithm::NoMatch);
    process.slave.algorithm = &algorithm;
    process.slave.action = transfer;
    process.slave.profile = &builder.Profile(20, "P", false, ServerCfg::LOGLEVEL_ERROR);
    auto* exits = new ZEPServerCallBackAlgorithm(cache, module);
    auto* report = new ZEPServerReportAlgorithm(cache, algorithm);
    algorithm.UE().Advise(*exits);
    algorithm.UE().Advise(*report);
    copy->UE().Advise(*report);

    const ZEPStatus status = algorithm.DataTransfer(*source, *target);
    auto saysWhy = [&](const std::string& prmText) {
      return prmText.find(prmExit) != std::string::npos && prmText.find("no price for item3") != std::string::npos;
    };
    EXPECT_TRUE(status.IsFatal()) << status.GetMsg();
    EXPECT_TRUE(saysWhy(status.GetMsg())) << status.GetMsg();
    // The abort stops the run at the commit; object 1 was written and says so.
    EXPECT_FALSE(status.Is(ZEPMsg::CommitLostObjects)) << status.GetMsg();
    EXPECT_EQ(process.aborts, 1);
    EXPECT_EQ(target->Rows().size(), 1u);
    EXPECT_EQ(target->Rows().count("1"), 1u);
    // Logged at log level ERROR: the failed object, fatal, with the text.
    EXPECT_EQ(process.slave.records.size(), 1u);
    if (!process.slave.records.empty()) {
      EXPECT_EQ(process.slave.records[0].status, 4);
      EXPECT_TRUE(saysWhy(process.slave.records[0].note)) << process.slave.records[0].note;
      EXPECT_EQ(process.slave.records[0].source, "3");
    }
    EXPECT_EQ(Calls(module), prmCalls);

    copy->UE().UnAdvise(*report);
    algorithm.UE().UnAdvise(*report);
    algorithm.UE().UnAdvise(*exits);
    process.slave.algorithm = nullptr;
    process.slave.profile = nullptr;
    process.slave.abort = false;
  }
};

TEST_F(ZEPServerCallBackScriptErrorTest, InTheCouplesOnBeforeCopy) {
  long module = CoupleModule();
  ASSERT_TRUE(server
                  ->AddCode(module,
                            "Function OnBeforeCopy(s, d, isNew)\n"
                            "  If s.ID = 3 Then Err.Raise 5, \"pricing\", \"no price for item3\"\n"
                            "  OnBeforeCopy = 0\n"
                            "End Function\n",
                            server->GetModule(module)->Name())
                  .IsOk());
  ExpectObject3FailsWith("OnBeforeCopy", "start(ITEM>ITEMS) filter[] match obj1 copy1 obj2 obj3 end ");
}

TEST_F(ZEPServerCallBackScriptErrorTest, InTheTargetClasssOnBeforeSave) {
  long module = -1;
  ASSERT_TRUE(server
                  ->AddCode(module,
                            "Sub OnBeforeSave(o, isNew)\n"
                            "  If o.ID = 3 Then Err.Raise 5, \"pricing\", \"no price for item3\"\n"
                            "End Sub\n",
                            "DB.ITEMS")
                  .IsOk());
  target->ObjectUE().Advise(*new ZEPServerCallBackClassObject(cache, module));
  ExpectObject3FailsWith("OnBeforeSave", "start(ITEM>ITEMS) filter[] match obj1 copy1 obj2 obj3 copy3 end ");
}


// An after exit that fails once its object's row is written cannot undo the
// write: the object fails, its note leads with the row's having been written
// and it is counted as written among the failed. Object 2 is skipped by the
// couple's OnBeforeDataTransferObject; the exits fail for object 3; objects
// 1 and 3 are written in one batch that commits.
struct AfterExitCase {
  const char* name;
  const char* coupleCode;  // added to the couple's module
  const char* classCode;   // the target class's script, if any
};
void PrintTo(const AfterExitCase& prmCase, std::ostream* prmOut) { *prmOut << prmCase.name; }

const AfterExitCase kAfterExitCases[] = {
    {"the couple's OnAfterSave",
     "Function OnAfterSave(s, d, isNew)\n"
     "  If s.ID = 3 Then LogMsg.RaiseError \"item3 refused after its save\"\n"
     "  OnAfterSave = 0\n"
     "End Function\n",
     ""},
    {"OnAfterDataTransferObject",
     "Function OnAfterDataTransferObject(s, d, isNew)\n"
     "  If s.ID = 3 Then LogMsg.RaiseError \"item3 refused after its save\"\n"
     "  OnAfterDataTransferObject = 0\n"
     "End Function\n",
     ""},
    {"the class's OnAfterSave", "",
     "Sub OnAfterSave(o, isNew)\n"
     "  If o.ID = 3 Then LogMsg.RaiseError \"item3 refused after its save\"\n"
     "End Sub\n"},
    {"the class's OnAfterInsert", "",
     "Sub OnAfterInsert(o)\n"
     "  If o.ID = 3 Then LogMsg.RaiseError \"item3 refused after its save\"\n"
     "End Sub\n"},
};

class ZEPServerCallBackAfterExitTest : public ZEPServerCallBackTest,
                                       public ::testing::WithParamInterface<AfterExitCase> {};

TEST_P(ZEPServerCallBackAfterExitTest, AnAfterExitThatFailsOnceTheRowIsWrittenSaysSo) {
  const AfterExitCase& k = GetParam();
  long module = CoupleModule();
  if (*k.coupleCode != '\0') {
    ASSERT_TRUE(server->AddCode(module, k.coupleCode, server->GetModule(module)->Name()).IsOk());
  }
  if (*k.classCode != '\0') {
    long classModule = -1;
    ASSERT_TRUE(server->AddCode(classModule, k.classCode, "DB.ITEMS").IsOk());
    target->ObjectUE().Advise(*new ZEPServerCallBackClassObject(cache, classModule));
  }
  ZEPAlgorithm algorithm(0, 0);
  algorithm.SetTargetMatchMode(ZEPAlgorithm::NoMatch);
  process.slave.algorithm = &algorithm;
  process.slave.action = transfer;
  process.slave.profile = &builder.Profile(30, "P", false, ServerCfg::LOGLEVEL_ALL);
  auto* exits = new ZEPServerCallBackAlgorithm(cache, module);
  algorithm.UE().Advise(*exits);
  TransferReported(algorithm);

  EXPECT_EQ(target->Rows().count("3"), 1u);
  // Object 1 inserted, object 3 failed, and counted as written.
  std::vector<ZEPObjectOutcome> outcomes = process.slave.outcomes;
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<ZEPObjectOutcome>{ZEPObjectOutcome::Inserted, ZEPObjectOutcome::Failed}));
  EXPECT_EQ(process.slave.writtenFailed, 1);
  const auto third = std::find_if(process.slave.records.begin(), process.slave.records.end(),
                                  [](const Slave::Record& r) { return r.source == "3"; });
  ASSERT_NE(third, process.slave.records.end());
  EXPECT_EQ(third->type, ServerCfg::TRANSAC_INS);
  EXPECT_EQ(third->status, 3);
  EXPECT_NE(third->note.find("item3 refused after its save"), std::string::npos) << third->note;
  EXPECT_EQ(third->note.rfind("The row was written to the target; then its exit On", 0), 0u) << third->note;

  algorithm.UE().UnAdvise(*exits);
  process.slave.algorithm = nullptr;
  process.slave.action = nullptr;
  process.slave.profile = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Exits, ZEPServerCallBackAfterExitTest, ::testing::ValuesIn(kAfterExitCases),
                         [](const ::testing::TestParamInfo<AfterExitCase>& prmInfo) {
                           std::string name;
                           for (const char* c = prmInfo.param.name; *c != '\0'; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// An after exit says that the row was written only where the save wrote it:
// not where it found nothing to write (the row stays as it was). The
// couple's OnAfterSave is called as the transfer calls it, after a save
// that wrote or that found nothing to write.
TEST_F(ZEPServerCallBackTest, AnAfterExitSaysTheRowWasWrittenOnlyWhereTheSaveWroteIt) {
  long module = CoupleModule();
  ASSERT_TRUE(server
                  ->AddCode(module,
                            "Function OnAfterSave(s, d, isNew)\n"
                            "  LogMsg.RaiseError \"refused after its save\"\n"
                            "End Function\n",
                            server->GetModule(module)->Name())
                  .IsOk());
  auto* exits = new ZEPServerCallBackAlgorithm(cache, module);
  ZEPAlgorithm algorithm(0, 0);
  const ZEPObject a = source->GetObject(0, ZEPData(1), ZEP::SearchBoth);
  ZEPObject written = target->NewObject();
  struct Case {
    const char* name;
    ZEPStatus saved;  // the save's status as the after exits get it
    bool says;
  } cases[] = {
      {"written", ZEPStatus(), true},
      {"nothing to write", ZEPWarning(__FILE__, __LINE__, ZEPMsg::NothingToSave), false},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    exits->OnAfterSaveObject(k.saved, algorithm, a, written);
    std::string texts;
    for (unsigned i = 0; i < k.saved.GetNbStatus(); ++i) texts += std::string(k.saved.Get(static_cast<int>(i)).GetMsg()) + "|";
    EXPECT_TRUE(k.saved.IsError()) << texts;
    EXPECT_EQ(k.saved.Is(ServerMsg::WrittenThenExitFailed), k.says) << texts;
    EXPECT_NE(texts.find("refused after its save"), std::string::npos) << texts;
  }
  delete exits;
}

// An object whose after exit failed once its row was written, in a batch
// whose commit then failed, kept nothing of its write: it is failed like
// the other objects of the batch, and its note no longer says it was
// written.
TEST_F(ZEPServerCallBackTest, AWriteThatItsBatchLostIsNoWriteOfAnObjectWhoseAfterExitFailed) {
  ZEPAlgorithm algorithm(0, 0);
  auto* report = new ZEPServerReportAlgorithm(cache, algorithm);
  const ZEPObject a = source->GetObject(0, ZEPData(1), ZEP::SearchBoth);
  process.slave.profile = &builder.Profile(43, "P", false, ServerCfg::LOGLEVEL_ALL);
  for (const bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "batch lost" : "batch committed");
    process.slave.outcomes.clear();
    process.slave.records.clear();
    process.slave.writtenFailed = 0;
    // As the couple's OnAfterSave callback reports a failed exit after the write.
    ZEPStatus exit = ZEPErrorStr(__FILE__, __LINE__, -1, "refused after its save");
    ZEPStatus marked = ZEPServerCallBackBase::WrittenThenFailed("OnAfterSave", exit);
    algorithm.GetObjectsStatus().AddStatus(a, "A", ZEPObject(), "a", marked, ZEP::Insert);
    ZEPStatus closing = lost ? ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::CommitFailed, "commit") : ZEPStatus();
    report->OnAfterCloseTransaction(closing, nullptr, true);
    EXPECT_EQ(process.slave.outcomes, std::vector<ZEPObjectOutcome>{ZEPObjectOutcome::Failed});
    EXPECT_EQ(process.slave.writtenFailed, lost ? 0 : 1);
    ASSERT_EQ(process.slave.records.size(), 1u);
    const std::string& note = process.slave.records[0].note;
    EXPECT_EQ(note.find("The row was written to the target") != std::string::npos, !lost) << note;
    EXPECT_NE(note.find("refused after its save"), std::string::npos) << note;
  }
  process.slave.profile = nullptr;
  delete report;
}

}  // namespace
