// The script cache: which module serves a class couple, a class, a
// connection or a service, what is remembered, the global scripts, and the
// check of every script.
#include "ServerCache.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "CfgBuilder.h"
#include "MessageManager.h"
#include "ScriptTestObjects.h"
#include "ServerUserExit.h"
#include "ZEPOutStream.h"
#include "ZEPTestAdapter.h"
#include "vbs/ScriptControl.h"

namespace {

using ServerCfg::SCRIPT_CLASS;
using ServerCfg::SCRIPT_CONNECT;
using ServerCfg::SCRIPT_GLOBAL;
using ServerCfg::SCRIPT_MAPPING;
using ServerCfg::SCRIPT_SCRIPT;
using ServerCfg::SCRIPT_SERVICE;

// A user exit that tells which script answered, and how often its module
// has been called (a module-level variable).
std::string Says(const std::string& prmText) {
  return "Dim calls\n"
         "Function OnBeforeInsert(obj)\n"
         " calls = calls + 1\n"
         " LogMsg.RaiseWarning \"" + prmText + "\" & calls\n"
         "End Function\n";
}

// ERP (instance Prod) feeds DB (instance Copy): the class couple ITEM ->
// ITEMS has a script; the class ITEM of ERP has one, and so have ERP's
// connections and its service "Post".
class ZEPServerCacheTest : public ::testing::Test {
 protected:
  ZEPServerCacheTest()
      : erp(builder.Type(1, "ERP")),
        db(builder.Type(2, "DB")),
        types(builder.TypeCpl(1, erp, db)),
        mapping(builder.Script(10, "ItemMap", SCRIPT_MAPPING, Says("couple"))),
        itemScript(builder.Script(11, "Item", SCRIPT_CLASS, Says("item"))),
        connectScript(builder.Script(12, "ErpConnection", SCRIPT_CONNECT,
                                     "Function OnOpenConnection(c)\nEnd Function\n")),
        serviceScript(builder.Script(13, "Post", SCRIPT_SERVICE,
                                     "Function OnStartService(n, c, p)\nEnd Function\n")),
        couple(builder.ClassCouple(1, types, "ITEM", "ITEMS", true, &mapping)),
        cache(process, builder.cfg()) {
    builder.InstCpl(1, types, builder.Inst(1, erp, "Prod"), builder.Inst(2, db, "Copy"));
    erp.AddClassScript("ITEM", itemScript);
    erp.AddConnectionScript(connectScript);
    erp.AddServiceScript("Post", serviceScript);
    prod = new zeptest::TestConnection(*adapter, "ERP.Prod");
    copy = new zeptest::TestConnection(*adapter, "DB.Copy");
    item = new zeptest::TestClass(*prod, "ITEM", {{"ID", ZEP::Integer}}, counters);
    items = new zeptest::TestClass(*copy, "ITEMS", {{"ID", ZEP::Integer}}, counters);
  }

  // The warning text of OnBeforeInsert in module prmModuleH.
  std::string Insert(long prmModuleH, zeptest::TestClass& prmClass) {
    ZEPObject object = prmClass.Create();
    const ZEPStatus status = cache.GetUserExitServer()->OnBeforeInsert(prmModuleH, object);
    return status.Get(ZEPStatus::Last).GetMsg();
  }
  std::string ModuleName(long prmModuleH) { return cache.GetUserExitServer()->GetModule(prmModuleH)->Name(); }
  long ModuleCount() { return cache.GetUserExitServer()->GetModuleCount(); }

  zeptest::Counters counters;  // first: outlives every object
  MVSmartPtr<zeptest::TestAdapter> adapter{new zeptest::TestAdapter("ScriptCacheTest")};
  MVSmartPtr<zeptest::TestConnection> prod, copy;
  MVSmartPtr<zeptest::TestClass> item, items;
  cfgtest::CfgBuilder builder;
  ServerCfg::CompType& erp;
  ServerCfg::CompType& db;
  ServerCfg::CompTypeCpl& types;
  ServerCfg::GlobalScript& mapping;
  ServerCfg::GlobalScript& itemScript;
  ServerCfg::GlobalScript& connectScript;
  ServerCfg::GlobalScript& serviceScript;
  ServerCfg::ClassCpl& couple;
  scripttest::Process process;
  ZEPServerCache cache;
};

TEST_F(ZEPServerCacheTest, NoModulesBeforeTheFirstInitialize) {
  EXPECT_EQ(cache.GetUserExitServer(), nullptr);
  long h = 5;
  EXPECT_EQ(cache.GetUserExitModuleHandle(h, item.GetPtr(), items.GetPtr()).GetSeverity(), ZEP::Error);
  EXPECT_EQ(h, -1);
  // Initialize(false) without a server is a full one.
  ASSERT_TRUE(cache.Initialize(false).IsOk());
  ASSERT_NE(cache.GetUserExitServer(), nullptr);
  EXPECT_TRUE(cache.GetUserExitModuleHandle(h, item.GetPtr(), items.GetPtr()).IsOk());
  EXPECT_EQ(h, 1);
}

// A module is loaded once; its handle, and the absence of a script, are
// remembered.
TEST_F(ZEPServerCacheTest, CoupleModulesAreRemembered) {
  ASSERT_TRUE(cache.Initialize(true).IsOk());
  long h = -1;
  ASSERT_TRUE(cache.GetUserExitModuleHandle(h, item.GetPtr(), items.GetPtr()).IsOk());
  EXPECT_EQ(h, 1);
  EXPECT_EQ(ModuleName(h), "ERP.ITEM-DB.ITEMS");
  EXPECT_EQ(Insert(h, *items), "couple1");
  // The engine is not asked again: a changed script would not even compile.
  mapping.SetCode("If\n");
  long again = -1;
  EXPECT_TRUE(cache.GetUserExitModuleHandle(again, item.GetPtr(), items.GetPtr()).IsOk());
  EXPECT_EQ(again, h);
  EXPECT_EQ(ModuleCount(), 2);

  // The reverse couple has no script: -1, remembered too.
  auto& reverse = builder.ClassCouple(2, types, "ITEMS", "ITEM", false);
  ASSERT_TRUE(cache.GetUserExitModuleHandle(h, items.GetPtr(), item.GetPtr()).IsOk());
  EXPECT_EQ(h, -1);
  reverse.SetScript(&itemScript);
  ASSERT_TRUE(cache.GetUserExitModuleHandle(h, items.GetPtr(), item.GetPtr()).IsOk());
  EXPECT_EQ(h, -1);
  EXPECT_EQ(ModuleCount(), 2);
}

// A class whose connection belongs to no instance is looked at again at
// every call.
TEST_F(ZEPServerCacheTest, AMissingInstanceIsLookedUpEveryCall) {
  ASSERT_TRUE(cache.Initialize(true).IsOk());
  MVSmartPtr<zeptest::TestConnection> later(new zeptest::TestConnection(*adapter, "ERP.Later"));
  MVSmartPtr<zeptest::TestClass> laterItem(new zeptest::TestClass(*later, "Item", {{"ID", ZEP::Integer}}, counters));
  long h = 7;
  EXPECT_TRUE(cache.GetUserExitModuleHandle(h, laterItem.GetPtr(), nullptr).IsOk());
  EXPECT_EQ(h, -1);
  builder.Inst(3, erp, "Later");
  EXPECT_TRUE(cache.GetUserExitModuleHandle(h, laterItem.GetPtr(), nullptr).IsOk());
  EXPECT_EQ(h, 1);
  EXPECT_EQ(ModuleName(h), "ERP.Item");
  EXPECT_EQ(Insert(h, *laterItem), "item1");
}

TEST_F(ZEPServerCacheTest, AScriptThatFailsToLoadIsReportedOnce) {
  mapping.SetCode("Function OnBeforeInsert(obj)\n If\nEnd Function\n");
  ASSERT_TRUE(cache.Initialize(true).IsOk());
  long h = 0;
  ZEPStatus status = cache.GetUserExitModuleHandle(h, item.GetPtr(), items.GetPtr());
  EXPECT_EQ(h, -1);
  EXPECT_EQ(status.GetSeverity(), ZEP::Fatal);
  EXPECT_TRUE(status.Is(ZEPMsg::AbortTransfer));
  EXPECT_NE(std::string(status.Get(ZEPStatus::Last).GetMsg()).find("ERP.ITEM-DB.ITEMS; "), std::string::npos);
  EXPECT_EQ(process.aborts, 1);
  status = cache.GetUserExitModuleHandle(h, item.GetPtr(), items.GetPtr());
  EXPECT_TRUE(status.IsOk());
  EXPECT_EQ(h, -1);
  EXPECT_EQ(process.aborts, 1);
}

TEST_F(ZEPServerCacheTest, ConnectionsOfOneTypeShareTheirModule) {
  ASSERT_TRUE(cache.Initialize(true).IsOk());
  builder.Inst(3, erp, "Test");
  MVSmartPtr<zeptest::TestConnection> test(new zeptest::TestConnection(*adapter, "ERP.Test"));
  long first = -1, second = -1, none = 0;
  ASSERT_TRUE(cache.GetConnectionScriptModuleHandle(first, prod.GetPtr()).IsOk());
  ASSERT_TRUE(cache.GetConnectionScriptModuleHandle(second, test.GetPtr()).IsOk());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, first);
  EXPECT_EQ(ModuleName(first), "ERP.Connection");
  ASSERT_TRUE(cache.GetConnectionScriptModuleHandle(none, copy.GetPtr()).IsOk());  // DB has no script
  EXPECT_EQ(none, -1);
  EXPECT_TRUE(cache.GetUserExitServer()->OnOpenConnection(first, test.GetPtr()).IsOk());
}

TEST_F(ZEPServerCacheTest, ServiceScriptsByTypeAndName) {
  ASSERT_TRUE(cache.Initialize(true).IsOk());
  long h = -1, again = -1, other = 0;
  ASSERT_TRUE(cache.GetServiceScriptModuleHandle(h, &erp, "Post").IsOk());
  EXPECT_EQ(ModuleName(h), "ERP.Post");
  ASSERT_TRUE(cache.GetServiceScriptModuleHandle(again, &erp, "Post").IsOk());
  EXPECT_EQ(again, h);
  ASSERT_TRUE(cache.GetServiceScriptModuleHandle(other, &db, "Post").IsOk());
  EXPECT_EQ(other, -1);
  EXPECT_EQ(ModuleCount(), 2);
}

// Global scripts load in id order; the first that fails ends the load.
TEST_F(ZEPServerCacheTest, GlobalScriptsLoadUntilOneFails) {
  builder.Script(1, "First", SCRIPT_GLOBAL, "Function FromFirst()\nEnd Function\n");
  builder.Script(2, "Action", SCRIPT_SCRIPT, "This is no global script");
  builder.Script(3, "Second", SCRIPT_GLOBAL, "Function FromSecond(\nEnd Function\n");
  builder.Script(4, "Third", SCRIPT_GLOBAL, "Function FromThird()\nEnd Function\n");
  const ZEPStatus status = cache.Initialize(true);
  EXPECT_EQ(status.GetSeverity(), ZEP::Fatal);
  EXPECT_EQ(static_cast<std::string>(status.GetContext(ServerMessage(ServerMsg::ActionScript))), "Second");
  auto server = cache.GetUserExitServer();
  vbs::Module* global = server->GetModule(0L);
  EXPECT_TRUE(server->GetProcedure(global, "FromFirst"));
  EXPECT_FALSE(server->GetProcedure(global, "FromSecond"));
  EXPECT_FALSE(server->GetProcedure(global, "FromThird"));
}

// Modules and their variables stay between the steps of a slave; a full
// initialisation starts a new server.
TEST_F(ZEPServerCacheTest, ModulesSurviveBetweenSteps) {
  builder.Script(1, "Helpers", SCRIPT_GLOBAL, "Function Twice(n)\n Twice = 2 * n\nEnd Function\n");
  ASSERT_TRUE(cache.Initialize(true).IsOk());
  long h = -1;
  ASSERT_TRUE(cache.GetUserExitModuleHandle(h, item.GetPtr(), nullptr).IsOk());
  EXPECT_EQ(ModuleName(h), "ERP.ITEM");
  EXPECT_EQ(Insert(h, *item), "item1");
  auto before = cache.GetUserExitServer();
  ASSERT_TRUE(cache.Initialize(false).IsOk());
  EXPECT_EQ(cache.GetUserExitServer(), before);
  long again = -1;
  ASSERT_TRUE(cache.GetUserExitModuleHandle(again, item.GetPtr(), nullptr).IsOk());
  EXPECT_EQ(again, h);
  EXPECT_EQ(Insert(h, *item), "item2");

  ASSERT_TRUE(cache.Initialize(true).IsOk());
  EXPECT_NE(cache.GetUserExitServer(), before);
  EXPECT_EQ(before->GetModuleCount(), 2);  // a holder keeps the old server whole
  ASSERT_TRUE(cache.GetUserExitModuleHandle(again, item.GetPtr(), nullptr).IsOk());
  EXPECT_EQ(Insert(again, *item), "item1");
  EXPECT_TRUE(cache.GetUserExitServer()->GetProcedure(cache.GetUserExitServer()->GetModule(0L), "Twice"));
}

// A class is known by its component type and name, not by where it lives:
// after its connection was closed and another opened, a class of another
// name runs its own script, and the class of the same name finds its
// module again.
TEST_F(ZEPServerCacheTest, AClassReachedAgainRunsItsOwnModule) {
  auto& other = builder.Script(14, "Other", SCRIPT_CLASS, Says("other"));
  erp.AddClassScript("OTHER", other);
  ASSERT_TRUE(cache.Initialize(true).IsOk());
  long itemH = -1;
  ASSERT_TRUE(cache.GetUserExitModuleHandle(itemH, item.GetPtr(), nullptr).IsOk());
  EXPECT_EQ(Insert(itemH, *item), "item1");

  item = nullptr;
  items = nullptr;
  prod = new zeptest::TestConnection(*adapter, "ERP.Prod");
  MVSmartPtr<zeptest::TestClass> otherClass(new zeptest::TestClass(*prod, "Other", {{"ID", ZEP::Integer}}, counters));
  long otherH = -1;
  ASSERT_TRUE(cache.GetUserExitModuleHandle(otherH, otherClass.GetPtr(), nullptr).IsOk());
  EXPECT_NE(otherH, itemH);
  EXPECT_EQ(Insert(otherH, *otherClass), "other1");

  MVSmartPtr<zeptest::TestClass> itemAgain(new zeptest::TestClass(*prod, "item", {{"ID", ZEP::Integer}}, counters));
  long againH = -1;
  ASSERT_TRUE(cache.GetUserExitModuleHandle(againH, itemAgain.GetPtr(), nullptr).IsOk());
  EXPECT_EQ(againH, itemH);
  EXPECT_EQ(Insert(againH, *itemAgain), "item2");
}

// Every script of the configuration is checked; names are shown only with
// a verbose mode.
TEST_F(ZEPServerCacheTest, ValidateScriptsChecksEveryScript) {
  builder.Script(1, "Broken", SCRIPT_GLOBAL, "Function F(\nEnd Function\n");
  builder.Script(2, "WrongCount", SCRIPT_SCRIPT, "Function RunScript(a)\nEnd Function\n");
  const ZEPVerboseMode saved = ZEPCurrentVerboseMode;
  for (ZEPVerboseMode mode : {ZEPNoVerbose, ZEPLightVerbose}) {
    SCOPED_TRACE(mode);
    ZEPCurrentVerboseMode = mode;
    std::ostringstream out;
    ZEPStatus status;
    {
      ZEPOutStreamStd handler(OutStream, out);
      status = cache.ValidateScripts();
    }
    EXPECT_EQ(status.GetSeverity(), ZEP::Fatal);
    // Broken: 3050 and its text; WrongCount: one refusal.
    EXPECT_EQ(status.GetNbStatus(), 3u);
    const std::string line = ServerMessage(ServerMsg::ValidatingScript) + ": ";
    const std::string expected = line + "Broken\n" + line + "WrongCount\n" + line + "ItemMap\n" + line + "Item\n" +
                                 line + "ErpConnection\n" + line + "Post\n";
    EXPECT_EQ(out.str(), mode == ZEPNoVerbose ? "" : expected);
  }
  ZEPCurrentVerboseMode = saved;
  EXPECT_EQ(process.aborts, 0);
}

TEST_F(ZEPServerCacheTest, AbortsThroughItsProcess) {
  cache.AbortExecution();
  EXPECT_EQ(process.aborts, 1);
}

}  // namespace
