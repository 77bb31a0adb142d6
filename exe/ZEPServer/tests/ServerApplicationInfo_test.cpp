// The object "Application": what the main process answers, what a slave's
// run answers, transaction logging by log level, dates across time zones,
// the wrappers it keeps for a step, printing, and what scripts see of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CfgBuilder.h"
#include "ScriptTestObjects.h"
#include "ServerApplicationInfo.h"
#include "ServerCache.h"
#include "ServerSlaveContext.h"
#include "ServerTable.h"
#include "ServerUserExit.h"
#include "ZEPCOMConnection.h"
#include "ZEPOutStream.h"
#include "ZEPTableAdapter.h"
#include "comrt/oledate.h"
#include "mvcore/MVTimeZone.h"

namespace {

using com::Variant;

// The slave as the Application object reads it.
struct FakeSlave : ZEPSlaveContext {
  struct Record {
    long id;
    bool commit;
    int type, status;
    std::string note, source, target;
  };
  const ServerCfg::ProfileAction* GetRunningProfileP() const override { return profile; }
  const ServerCfg::Action* GetCurrentActionP() const override { return action; }
  ZEPAdapter* GetSourceAdapterP() const override { return source ? &source->GetAdapter() : nullptr; }
  ZEPAdapter* GetTargetAdapterP() const override { return target ? &target->GetAdapter() : nullptr; }
  ZEPConnection* GetSourceConnectionP() const override { return source; }
  ZEPConnection* GetTargetConnectionP() const override { return target; }
  // These fixed answers are what other tests check for. TheRunningStepAsConfigured expects 50 from
  // get_WriteBatchSize, and the logging test expects 4 as the id of a queued record, so each
  // constant must change together with its expectation.
  long GetReadSize() const override { return 1024; }
  long GetWriteSize() const override { return 50; }
  long GetSlaveId() const override { return 4; }
  // Only the level is recorded. The logging test asserts this vector stays empty, which is how it
  // shows that a script's transaction counts as no object.
  void CountObject(ZEPObjectOutcome, int prmLevel) override { counted.push_back(prmLevel); }
  // The int64 argument is dropped. A Record keeps the rest in call order, so each queued entry can
  // be compared field by field.
  void LogTransaction(long prmId, bool prmCommit, std::int64_t, int prmType, int prmStatus, const std::string& prmNote,
                      const std::string& prmSource, const std::string& prmTarget) override {
    queued.push_back({prmId, prmCommit, prmType, prmStatus, prmNote, prmSource, prmTarget});
  }

  // The fields are public and are read at each call. A test can point profile and action at
  // configured steps after Bind, and app sees them without another Init.
  const ServerCfg::ProfileAction* profile = nullptr;
  const ServerCfg::Action* action = nullptr;
  ZEPConnection* source = nullptr;
  ZEPConnection* target = nullptr;
  std::vector<int> counted;
  std::vector<Record> queued;
};

// Gives the cache, and so the user-exit server it builds, the same fake slave the fixture wires
// up.
struct SlaveProcess : scripttest::Process {
  ZEPSlaveContext* GetSlaveContextP() override { return slave; }
  ZEPSlaveContext* slave = nullptr;
};

// The text flushed to one stream.
struct Capture : ZEPOutStream::Handler {
  explicit Capture(ZEPOutStream& prmStream) : Handler(prmStream) {}
  // Each flushed piece is appended in order, so text holds the concatenation of everything
  // flushed, such as "heard\n".
  void OnOutput(const char* prmText) override { text += prmText; }
  std::string text;
};

// Each test gets its own fresh Application through this helper, so no wrapper or cached object
// carries over from another test.
com::Ptr<ZEPApplicationInfo> NewApplication() {
  return com::Ptr<ZEPApplicationInfo>(new ZEPApplicationInfo(), false);
}

class ZEPApplicationInfoTest : public ::testing::Test {
 protected:
  // cache is built in the initializer list from process and builder.cfg(). Both are declared
  // before cache, so they already exist when it is constructed.
  ZEPApplicationInfoTest() : cache(process, builder.cfg()) {
    auto& erp = builder.Type(1, "ERP");
    auto& db = builder.Type(2, "DB");
    auto& types = builder.TypeCpl(1, erp, db);
    auto& items = builder.ClassCouple(1, types, "ITEM", "ITEMS");
    // The profile's level is LOGLEVEL_ERROR, and get_LogLevel must hand back that same value once
    // this profile is running.
    nightly = &builder.Profile(1, "Nightly", false, ServerCfg::LOGLEVEL_ERROR);
    transfer = &builder.Transfer(*nightly, items, true, ServerCfg::TRANSFER_NETCHANGE, ServerCfg::DELETE_DELUNREF,
                                 ServerCfg::MATCH_MANUAL);
    // Registering type 3 gives parameter 10 a name. The script reads it as
    // SystemParameters("version") in lower case and still gets "2.0.7".
    ServerCfg::AddType(ServerCfg::SysParamTypeTable, 3, "VERSION", "the configuration's version");
    builder.Param(10, 3, ZEPData(std::string("2.0.7")));
    builder.Param(11, 99, ZEPData(1));  // a number no type names
    // Property 1 belongs to no table. Property 2 names a table, and Application.Properties leaves
    // it out.
    builder.Property(1, "", 0, "Region", ZEPData(std::string("North")));
    builder.Property(2, "ZEP_CompInst", 1, "Other", ZEPData(1));
    process.slave = &slave;
    // world is declared before slave, so these connection pointers are valid for the slave's whole
    // life.
    slave.source = world.sourceConnection.GetPtr();
    slave.target = world.targetConnection.GetPtr();
    app = NewApplication();
  }
  // This body runs before any member is destroyed. The wrappers app keeps for a step are therefore
  // dropped while slave, cache and world still exist.
  ~ZEPApplicationInfoTest() override { app->ResetCache(true); }

  // Tests of a slave's run call this. Tests of the main process call Init with three nulls
  // instead.
  void Bind() { app->Init(&slave, &cache, &builder.cfg()); }

  cfgtest::CfgBuilder builder;
  ServerCfg::ProfileAction* nightly;
  ServerCfg::DataTfrAction* transfer;
  ztable::World world;
  FakeSlave slave;
  SlaveProcess process;
  ZEPServerCache cache;
  com::Ptr<ZEPApplicationInfo> app;
};

TEST_F(ZEPApplicationInfoTest, MainProcessHasNoProfileNoActionAndNoContext) {
  // With no slave context, names answer S_OK with placeholder text and Verbose is 0. Everything
  // that needs a running step answers S_FALSE and leaves its output as it was.
  app->Init(nullptr, nullptr, nullptr);
  std::string text = "untouched";
  EXPECT_EQ(app->get_ProfileName(&text), S_OK);
  EXPECT_EQ(text, "No Profile");
  EXPECT_EQ(app->get_ActionName(&text), S_OK);
  EXPECT_EQ(text, "No Action");
  // Seeded with -1 so that a getter which left the value untouched would be caught.
  VARIANT_BOOL verbose = -1;
  EXPECT_EQ(app->get_Verbose(&verbose), S_OK);
  EXPECT_EQ(verbose, 0);
  text = "untouched";
  EXPECT_EQ(app->get_SourceConnectionName(&text), S_FALSE);
  EXPECT_EQ(text, "untouched");
  com::Ptr<IDispatch> object;
  EXPECT_EQ(app->get_SourceConnection(&object), S_FALSE);
  EXPECT_EQ(object, nullptr);
  long size = -7;
  EXPECT_EQ(app->get_ReadBatchSize(&size), S_FALSE);
  EXPECT_EQ(size, -7);
  int value = -7;
  EXPECT_EQ(app->get_MatchType(&value), S_FALSE);
  EXPECT_EQ(app->get_LogLevel(&value), S_FALSE);
  EXPECT_EQ(value, -7);
  EXPECT_EQ(app->LogTransaction(1, 3, "n", "s", "t"), S_FALSE);
  // A null out pointer is refused with E_POINTER even without a context.
  EXPECT_EQ(app->get_ProfileName(nullptr), E_POINTER);

  // A script sees Empty where the answer is S_FALSE.
  Variant result;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // The Invoke call itself succeeds. Only the result's type, Empty, shows that the property had no
  // answer.
  ASSERT_EQ(app->Invoke(16, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_EMPTY);
}

TEST_F(ZEPApplicationInfoTest, TheRunningStepAsConfigured) {
  Bind();
  // Set after Bind on purpose: app asks the slave for the profile and action on each call.
  slave.profile = nightly;
  slave.action = transfer;
  std::string text;
  EXPECT_EQ(app->get_ProfileName(&text), S_OK);
  EXPECT_EQ(text, "Nightly");
  // "Source" and "Test" come from the world's source connection and its adapter, not from the
  // configuration.
  EXPECT_EQ(app->get_SourceConnectionName(&text), S_OK);
  EXPECT_EQ(text, "Source");
  EXPECT_EQ(app->get_DestinationAdapterName(&text), S_OK);
  EXPECT_EQ(text, "Test");
  long size = 0;
  EXPECT_EQ(app->get_WriteBatchSize(&size), S_OK);
  EXPECT_EQ(size, 50);
  // The configuration's numbering: delete unreferenced is 1, net change 2.
  int value = 0;
  EXPECT_EQ(app->get_DeleteType(&value), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(app->get_TransferType(&value), S_OK);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(app->get_MatchType(&value), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(app->get_LogLevel(&value), S_OK);
  EXPECT_EQ(value, ServerCfg::LOGLEVEL_ERROR);
}

// The log level decides what is queued; a script's transaction is no object
// of the transfer and counts as none.
TEST_F(ZEPApplicationInfoTest, LogTransactionFiltersByLogLevelAndCountsNoObject) {
  Bind();
  // The rows trace the filter. ERROR drops a warning but queues an error. WARNERR queues a warning
  // but drops a normal status. ALL queues both normal and fatal.
  struct Case {
    ServerCfg::LOGLEVELTYPE level;
    int status;
    bool queued;
  } cases[] = {
      {ServerCfg::LOGLEVEL_ERROR, UE_STATUS_WARNING, false}, {ServerCfg::LOGLEVEL_ERROR, UE_STATUS_ERROR, true},
      {ServerCfg::LOGLEVEL_WARNERR, UE_STATUS_WARNING, true}, {ServerCfg::LOGLEVEL_WARNERR, UE_STATUS_NORMAL, false},
      {ServerCfg::LOGLEVEL_ALL, UE_STATUS_NORMAL, true},      {ServerCfg::LOGLEVEL_ALL, UE_STATUS_FATAL, true},
  };
  int id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + "/" + std::to_string(c.status));
    // The level belongs to the profile, so each case builds its own profile. ++id gives ids 11 to
    // 16, which stay clear of profile 1.
    auto& profile = builder.Profile(++id, "P", false, c.level);
    slave.profile = &profile;
    slave.counted.clear();
    slave.queued.clear();
    EXPECT_EQ(app->LogTransaction(1, c.status, "note", "src", "tgt"), S_OK);
    EXPECT_TRUE(slave.counted.empty());
    ASSERT_EQ(slave.queued.size(), c.queued ? 1u : 0u);
    if (c.queued) {
      const FakeSlave::Record& r = slave.queued[0];
      // The id is the slave's 4, not the 1 passed to LogTransaction. That 1 arrives as the
      // record's type instead.
      EXPECT_EQ(r.id, 4);
      EXPECT_TRUE(r.commit);
      EXPECT_EQ(r.type, 1);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.note + r.source + r.target, "notesrctgt");
    }
  }
}

TEST_F(ZEPApplicationInfoTest, DatesAcrossTimeZones) {
  // Date conversion needs no slave, so the main-process Init is enough.
  app->Init(nullptr, nullptr, nullptr);
  DATE summer = 0, winter = 0;
  ASSERT_TRUE(com::OleDateFromText("2030-07-01 12:00", &summer));
  ASSERT_TRUE(com::OleDateFromText("2030-01-15 12:00", &winter));
  Variant out = Variant("untouched");
  // Zones 63 and -1 are refused with S_FALSE, and so is text that reads as no date. After all
  // three calls out still holds "untouched".
  for (int zone : {63, -1}) EXPECT_EQ(app->ConvertDateToGMT(Variant::Date(summer), zone, &out), S_FALSE) << zone;
  EXPECT_EQ(app->ConvertDateToGMT(Variant("no date at all"), 22, &out), S_FALSE);
  EXPECT_EQ(out.ToString(), "untouched");

  struct Case {
    Variant in;
    int zone;
    const char* gmt;
  } cases[] = {
      {Variant::Date(summer), 22, "2030-07-01 12:00"},
      {Variant::Date(summer), 0, "2030-07-01 12:00"},
      {Variant("2030-07-01 12:00"), 22, "2030-07-01 12:00"},  // text is read as a date
      {Variant::Date(summer), MVTimeZone::ROMANCE, "2030-07-01 10:00"},  // summer time
      {Variant::Date(winter), MVTimeZone::ROMANCE, "2030-01-15 11:00"},  // standard time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Variant(c.in).ToString() + " in zone " + std::to_string(c.zone));
    ASSERT_EQ(app->ConvertDateToGMT(c.in, c.zone, &out), S_OK);
    DATE expected = 0;
    ASSERT_TRUE(com::OleDateFromText(c.gmt, &expected));
    // The result is VT_DATE even when the input was text.
    ASSERT_EQ(out.vt, VT_DATE);
    EXPECT_DOUBLE_EQ(out.date, expected);
  }
  // To the machine's zone: the same instant as the C library shows it.
  ASSERT_EQ(app->ConvertDateToLocal(Variant::Date(summer), 22, &out), S_OK);
  std::int64_t instant = 0;
  ASSERT_TRUE(com::OleDateToSeconds(summer, com::TimeZone::Utc, &instant));
  DATE local = 0;
  ASSERT_TRUE(com::OleDateFromSeconds(instant, com::TimeZone::Local, &local));
  EXPECT_DOUBLE_EQ(out.date, local);
}

TEST_F(ZEPApplicationInfoTest, ConnectionObjectsLastOneStep) {
  Bind();
  com::Ptr<IDispatch> first, again;
  ASSERT_EQ(app->get_SourceConnection(&first), S_OK);
  ASSERT_EQ(app->get_SourceConnection(&again), S_OK);
  // The wrapper is kept for the step, so two reads return the same object.
  EXPECT_EQ(first, again);
  com::Ptr<IDispatch> adapter;
  ASSERT_EQ(app->get_SourceAdapter(&adapter), S_OK);
  Variant parent;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(adapter->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &parent, nullptr, nullptr), S_OK);
  // The property read from the adapter wrapper returns app itself, so wrappers point back to their
  // Application.
  EXPECT_EQ(parent.pdispVal, static_cast<IDispatch*>(app.Get()));
  // Dropping the step's wrappers makes the next read build a new object. first still holds the old
  // one, so the two pointers differ.
  app->ResetCache(false);
  ASSERT_EQ(app->get_SourceConnection(&again), S_OK);
  EXPECT_NE(first, again);
}

TEST_F(ZEPApplicationInfoTest, ParametersByTheirNumbersAndFreeProperties) {
  Bind();
  com::Ptr<IDispatch> parameters, properties;
  ASSERT_EQ(app->get_SystemParameters(&parameters), S_OK);
  ASSERT_EQ(app->get_Properties(&properties), S_OK);
  Variant count, item, value;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(parameters->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &count, nullptr, nullptr), S_OK);
  EXPECT_EQ(count.lVal, 1);  // 99 has no name
  ASSERT_EQ(properties->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &count, nullptr, nullptr), S_OK);
  EXPECT_EQ(count.lVal, 1);  // only the property of no table
  com::Ptr<IDispatch> again;
  // The parameter collection is kept too, so a second read returns the same object.
  ASSERT_EQ(app->get_SystemParameters(&again), S_OK);
  EXPECT_EQ(again, parameters);
}

TEST_F(ZEPApplicationInfoTest, PrintOnlyWhenVerbosePrintErrorAlways) {
  app->Init(nullptr, nullptr, nullptr);
  // ZEPCurrentVerboseMode is a global shared by all tests. It is saved here and restored before
  // the checks.
  const ZEPVerboseMode saved = ZEPCurrentVerboseMode;
  Capture out(OutStream), err(ErrStream);
  ZEPCurrentVerboseMode = ZEPNoVerbose;
  // Under ZEPNoVerbose, Print writes nothing while PrintError still writes. Each call ends its
  // text with a newline.
  app->Print("quiet");
  app->PrintError("loud");
  ZEPCurrentVerboseMode = ZEPLightVerbose;
  app->Print("heard");
  ZEPCurrentVerboseMode = saved;
  EXPECT_EQ(out.text, "heard\n");
  EXPECT_EQ(err.text, "loud\n");
}

TEST_F(ZEPApplicationInfoTest, ClocksAndSleep) {
  app->Init(nullptr, nullptr, nullptr);
  long clocks = -1;
  EXPECT_EQ(app->GetClocks(&clocks), S_OK);
  EXPECT_GE(clocks, 0);
  // Zero and negative durations both answer S_OK.
  EXPECT_EQ(app->SleepSeconds(0), S_OK);
  EXPECT_EQ(app->SleepSeconds(-5), S_OK);
  std::string text;
  EXPECT_EQ(app->GetCurrentDateTimeUTCAsString(&text), S_OK);
  EXPECT_EQ(text.size(), 19u);
  EXPECT_EQ(app->GetCurrentDateTimeAsTime_tAsString(&text), S_OK);
  // The time_t text must parse as a number above this fixed bound.
  EXPECT_GT(std::stoll(text), 1700000000LL);
}

// In a script, through the user-exit server of a slave: the class of an
// argument leads to Application.SourceConnection itself, Verbose is 1 and
// ActionName is the kind of the running action.
TEST_F(ZEPApplicationInfoTest, ScriptsSeeTheApplication) {
  Capture out(OutStream);  // the output stream is open
  VARIANT_BOOL verbose = 0;
  // Initialize(true) builds a fresh user-exit server. The steps are set afterwards because the
  // Application behind it reads them when the script runs.
  ASSERT_TRUE(cache.Initialize(true).IsOk());
  auto server = cache.GetUserExitServer();
  slave.profile = nightly;
  slave.action = transfer;
  // These classes match the couple ITEM to ITEMS on the source and target connections. They arrive
  // in the script as s and d.
  ztable::TableClass* cls = world.MakeClass(*world.sourceConnection, "ITEM", {{"ID", ZEP::Integer}});
  ztable::TableClass* dst = world.MakeClass(*world.targetConnection, "ITEMS", {{"ID", ZEP::Integer}});
  long h = -1;
  // Each check raises an error named after what it tested, so a failure message says which check
  // failed.
  ASSERT_TRUE(server->AddCode(h,
                              "Sub OnStartDataTransfer(s, d)\n"
                              "  If Not s.Connection Is Application.SourceConnection Then LogMsg.RaiseError \"source\"\n"
                              "  If Not d.Connection Is Application.DestinationConnection Then LogMsg.RaiseError \"target\"\n"
                              "  If Not CBool(Application.Verbose) Then LogMsg.RaiseError \"verbose\"\n"
                              "  If Application.SystemParameters(\"version\") <> \"2.0.7\" Then LogMsg.RaiseError \"param\"\n"
                              "  If Application.ProfileName <> \"Nightly\" Then LogMsg.RaiseError \"profile\"\n"
                              "  If Application.ActionName <> \"Data transfer\" Then LogMsg.RaiseError \"action\"\n"
                              "End Sub\n",
                              "Check")
                  .IsOk());
  const ZEPStatus status = server->OnStartDataTransfer(h, cls, dst);
  std::string text = status.GetMsg();
  // The top message and every nested message are gathered, so the failure output shows the
  // script's own error text.
  for (unsigned i = 0; i < status.GetNbStatus(); ++i) text += status.Get(static_cast<int>(i)).GetMsg();
  EXPECT_TRUE(status.IsOk()) << text;
  // This reads the server's own Application, the one the script used, not the fixture's app.
  ASSERT_EQ(server->GetNonCOMApplicationInfoP()->get_Verbose(&verbose), S_OK);
  EXPECT_EQ(verbose, 1);  // 1, not -1
}

}  // namespace
