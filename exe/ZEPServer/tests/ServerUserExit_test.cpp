// The user-exit script server: every exit with its arguments and allowed
// results, what scripts raise through "LogMsg", wrapped objects that cannot
// be made, and the check of scripts before they are stored.
#include "ServerUserExit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CfgBuilder.h"
#include "MessageManager.h"
#include "ScriptTestObjects.h"
#include "ServerCache.h"
#include "ZEPTestAdapter.h"
#include "testsupport/TempDir.h"
#include "vbs/ScriptControl.h"

namespace {

using UE = ZEPServerUserExit;

// Collects the value of each status entry, first to last, so a whole status can be compared with
// one vector. For example, a refused result 0 gives {ZEPMsg::AbortTransfer, -1}. The count is
// unsigned, so the index is cast back to int for Get.
std::vector<int> Values(const ZEPStatus& prmStatus) {
  std::vector<int> values;
  for (unsigned i = 0; i < prmStatus.GetNbStatus(); ++i) values.push_back(prmStatus.Get(static_cast<int>(i)).GetVal());
  return values;
}

// The text of the last entry: what the script or the engine said.
std::string LastText(const ZEPStatus& prmStatus) { return prmStatus.Get(ZEPStatus::Last).GetMsg(); }

// Fixture that builds one server cache per test and takes its user-exit server. It also makes a
// source and a target class with one fresh object each, which the exits receive through Call.
class ZEPServerUserExitTest : public ::testing::Test {
 protected:
  // The factory is registered before Initialize. The server is read from the cache afterwards, so
  // each test drives the cache's own server. A failed Initialize is only recorded by EXPECT_TRUE;
  // the constructor still goes on.
  ZEPServerUserExitTest() : cache(process, builder.cfg()) {
    cache.SetCOMFactory(&factory);
    EXPECT_TRUE(cache.Initialize(true).IsOk());
    server = cache.GetUserExitServer();
    // Both classes have one Integer field, ID. Their names "SRC" and "TGT" are what scripts read
    // as .Name and what the failure texts of the wrapped-object test quote.
    source = world.MakeClass("SRC", {{"ID", ZEP::Integer}});
    target = world.MakeClass("TGT", {{"ID", ZEP::Integer}});
    // Objects made here are new: ObjectPairsGetTheirCountOfArguments asserts IsNew on targetObject
    // before marking it saved.
    sourceObject = source->Create();
    targetObject = target->Create();
  }

  // A module of its own for prmCode (flags are computed once per module).
  long Module(const std::string& prmCode) {
    // modules is incremented before use, so the first module of a test is "M1", the second "M2",
    // and so on. The refusal texts rebuild that name from modules, which therefore names the
    // latest module. A failed AddCode is recorded, and the handle returned as it stands.
    long handle = -1;
    EXPECT_TRUE(server->AddCode(handle, prmCode, "M" + std::to_string(++modules)).IsOk());
    return handle;
  }

  // One exit with the fixture's connection, classes and objects.
  ZEPStatus Call(int prmRow, long prmModuleH) {
    // Maps an exit row to its server method with the fixture's arguments. Services get the name
    // "Post" and no parameters. match and filter are passed as the fixture's own members, which is
    // how tests see an answered match or a changed filter. Object pairs pass the target by
    // address.
    ZEPConnection* connection = world.connection.GetPtr();
    switch (prmRow) {
      case OnOpenConnectionEnum: return server->OnOpenConnection(prmModuleH, connection);
      case OnCloseConnectionEnum: return server->OnCloseConnection(prmModuleH, connection);
      case OnStartDataTransferEnum: return server->OnStartDataTransfer(prmModuleH, source, target);
      case OnTerminateDataTransferEnum: return server->OnTerminateDataTransfer(prmModuleH, source, target);
      case OnBeforeDataTransferObjectEnum:
        return server->OnBeforeDataTransferObject(prmModuleH, sourceObject, &targetObject);
      case OnAfterDataTransferObjectEnum:
        return server->OnAfterDataTransferObject(prmModuleH, sourceObject, &targetObject);
      case OnBeforeCreateMatchEnum: return server->OnBeforeCreateMatch(prmModuleH, source, target);
      case OnAfterCreateMatchEnum: return server->OnAfterCreateMatch(prmModuleH, source, target);
      case OnStartServiceEnum: return server->OnStartService(prmModuleH, "Post", connection, nullptr);
      case OnTerminateServiceEnum: return server->OnTerminateService(prmModuleH, "Post", connection, nullptr);
      // OnBeforeSave2 and OnBeforeSave share one script name. The table test shows they differ in
      // count, 3 against 2, so the pair form is reached with source and target, the class form
      // with one object.
      case OnBeforeSave2Enum: return server->OnBeforeSave(prmModuleH, sourceObject, &targetObject);
      case OnAfterSave2Enum: return server->OnAfterSave(prmModuleH, sourceObject, &targetObject);
      case OnManualMatchEnum: return server->OnManualMatch(prmModuleH, sourceObject, match);
      case OnGetSourceFilterEnum: return server->OnGetSourceFilter(prmModuleH, source, filter);
      case OnGetTargetFilterEnum: return server->OnGetTargetFilter(prmModuleH, target, filter);
      case OnBeforeCopyEnum: return server->OnBeforeCopy(prmModuleH, sourceObject, &targetObject);
      case OnAfterCopyEnum: return server->OnAfterCopy(prmModuleH, sourceObject, &targetObject);
      case OnBeforeDeleteEnum: return server->OnBeforeDelete(prmModuleH, targetObject);
      case OnAfterDeleteEnum: return server->OnAfterDelete(prmModuleH, targetObject);
      case OnBeforeSaveEnum: return server->OnBeforeSave(prmModuleH, targetObject);
      case OnAfterSaveEnum: return server->OnAfterSave(prmModuleH, targetObject);
      case OnBeforeInsertEnum: return server->OnBeforeInsert(prmModuleH, targetObject);
      case OnAfterInsertEnum: return server->OnAfterInsert(prmModuleH, targetObject);
      case OnBeforeUpdateEnum: return server->OnBeforeUpdate(prmModuleH, targetObject);
      case OnAfterUpdateEnum: return server->OnAfterUpdate(prmModuleH, targetObject);
      // RunScript receives the connection in both of its slots here;
      // ConnectionsAndServicesReachTheScript passes null for them instead.
      case RunScriptEnum: return server->RunScript(prmModuleH, connection, connection);
      // An unknown row fails the test and returns a default status, so the caller's own checks
      // still run.
      default: ADD_FAILURE() << "no exit " << prmRow; return ZEPStatus();
    }
  }

  // "Function <exit>(p1, .., pn)" of the row's count with prmBody inside.
  static std::string Exit(int prmRow, const std::string& prmBody) {
    // Builds "p1, p2, .." for the row's count. For a row with three arguments the header is
    // "Function <name>(p1, p2, p3)"; for a count of 0 it is "Function <name>()". With an empty
    // prmBody the function assigns nothing, so it returns no value.
    std::string params;
    for (int i = 1; i <= gZEPUECalls[prmRow].nbArgs; ++i) params += (i > 1 ? ", p" : "p") + std::to_string(i);
    const std::string name = gZEPUECalls[prmRow].name;
    return "Function " + name + "(" + params + ")\n" + prmBody + "\nEnd Function\n";
  }

  zeptest::World world;  // first: outlives the objects and the scripts' wrappers
  cfgtest::CfgBuilder builder;
  scripttest::Process process;
  scripttest::Factory factory;
  // Declared after builder and process because its initializer reads both; members are built in
  // declaration order, so moving it above them would hand it unbuilt objects.
  ZEPServerCache cache;
  std::shared_ptr<ZEPServerUserExit> server;
  zeptest::TestClass* source;
  zeptest::TestClass* target;
  ZEPObject sourceObject, targetObject, match;
  // The starting filter text. OnGetSourceFilter scripts receive it and their answer replaces it,
  // as ConnectionsAndServicesReachTheScript shows with "ID > 0 AND SRC.ID < 9".
  std::string filter = "ID > 0";
  // Counts the modules made by Module in this test; it names each one and the refusal texts are
  // checked against it.
  int modules = 0;
};

// The two save rows share a script name and differ only in count. The end row, named like its enum
// with no arguments, is the bound that AnAbsentExitCostsNothing loops up to and excludes.
TEST(ZEPServerUserExitTable, TwentySixExitsAndTheEndRow) {
  EXPECT_STREQ(gZEPUECalls[OnBeforeSave2Enum].name, gZEPUECalls[OnBeforeSaveEnum].name);
  EXPECT_EQ(gZEPUECalls[OnBeforeSave2Enum].nbArgs, 3);
  EXPECT_EQ(gZEPUECalls[OnBeforeSaveEnum].nbArgs, 2);
  EXPECT_STREQ(gZEPUECalls[OnAfterSave2Enum].name, gZEPUECalls[OnAfterSaveEnum].name);
  EXPECT_STREQ(gZEPUECalls[RunScriptEnum].name, "RunScript");
  EXPECT_STREQ(gZEPUECalls[ZEPUEMaxUserExitCallsEnum].name, "ZEPUEMaxUserExitCalls");
  EXPECT_EQ(gZEPUECalls[ZEPUEMaxUserExitCallsEnum].nbArgs, 0);
}

// Every exit called with its row's count of arguments, with each result it
// allows and some it does not: the status entries, the severity and
// whether the run was aborted. A result an exit may not give is refused in
// one line that names the exit, its module, the result and the results the
// exit may give.
TEST_F(ZEPServerUserExitTest, EveryExitWithItsResults) {
  // The codes shared by most allowed-result lists, so each entry of mayGive only adds its own
  // codes.
  const std::string codes01 = "no value, UE_OK (0), UE_SKIP_ACTION (1)";
  // For each exit, the tail of its refusal line: the results it may give. Only fatal cases read
  // it, through at(), so an exit missing here would throw in that case.
  const std::map<int, std::string> mayGive = {
      {OnOpenConnectionEnum, "no value"},
      {OnCloseConnectionEnum, "no value"},
      {OnStartDataTransferEnum, "no value"},
      {OnTerminateDataTransferEnum, "no value"},
      {OnBeforeCreateMatchEnum, "no value"},
      {OnAfterCreateMatchEnum, "no value"},
      {OnTerminateServiceEnum, "no value"},
      {OnAfterDeleteEnum, "no value"},
      {OnAfterInsertEnum, "no value"},
      {OnAfterUpdateEnum, "no value"},
      {RunScriptEnum, "no value"},
      {OnStartServiceEnum, "no value, UE_OK (0) or UE_SKIP_ACTION (1)"},
      {OnBeforeDataTransferObjectEnum, codes01 + ", UE_SKIP_RECORD (2) or UE_SKIP_MAPPING (3)"},
      {OnAfterDataTransferObjectEnum, "no value, UE_OK (0) or UE_SKIP_RECORD (2)"},
      {OnBeforeSave2Enum, codes01 + ", UE_SKIP_RECORD (2) or UE_SKIP_MAPPING (3)"},
      {OnAfterSave2Enum, "no value, UE_OK (0) or UE_SKIP_RECORD (2)"},
      {OnManualMatchEnum, "no value, UE_OK (0), UE_SKIP_RECORD (2) or an object"},
      {OnGetSourceFilterEnum, "a text"},
      {OnGetTargetFilterEnum, "a text"},
      {OnBeforeCopyEnum, codes01 + ", UE_SKIP_RECORD (2) or UE_SKIP_MAPPING (3)"},
      {OnAfterCopyEnum, codes01 + " or UE_SKIP_RECORD (2)"},
      {OnBeforeDeleteEnum, codes01 + ", UE_SKIP_RECORD (2) or UE_SKIP_DELETE (4)"},
      {OnBeforeSaveEnum, codes01 + " or UE_SKIP_RECORD (2)"},
      {OnAfterSaveEnum, codes01 + " or UE_SKIP_RECORD (2)"},
      {OnBeforeInsertEnum, codes01 + ", UE_SKIP_RECORD (2) or UE_SKIP_INSERT (5)"},
      {OnBeforeUpdateEnum, codes01 + ", UE_SKIP_RECORD (2) or UE_SKIP_UPDATE (6)"},
  };
  // A refused result as the line names it: none, or a code.
  const auto given = [](const std::string& prmResult) {
    // Turns a numeric result into its name by index: "2" gives stoi 2 and thus "UE_SKIP_RECORD
    // (2)". Only fatal cases call it, and their results are all empty or a digit from 0 to 6, so
    // stoi and the index stay in range.
    static const char* const kCodes[] = {"UE_OK",          "UE_SKIP_ACTION", "UE_SKIP_RECORD", "UE_SKIP_MAPPING",
                                         "UE_SKIP_DELETE", "UE_SKIP_INSERT", "UE_SKIP_UPDATE"};
    if (prmResult.empty()) return std::string("no value");
    return std::string(kCodes[std::stoi(prmResult)]) + " (" + prmResult + ")";
  };
  const std::vector<int> none;
  // Codes a script may give become entries: 2 yields SkipObject, and accepted 1, 3 and the exit's
  // own higher code yield SkipDefault. All are of severity Error without an abort.
  const std::vector<int> skip = {ZEPMsg::SkipObject};
  const std::vector<int> other = {ZEPMsg::SkipDefault};
  // A refused 0 adds only the abort entries. A refused nonzero code first adds its own entry,
  // SkipObject for 2 and SkipDefault for the others, and then the abort entries, as otherFatal and
  // skipFatal show. For example, OnAfterCreateMatch = 1 gives {SkipDefault, AbortTransfer, -1}.
  const std::vector<int> fatal = {ZEPMsg::AbortTransfer, -1};
  const std::vector<int> otherFatal = {ZEPMsg::SkipDefault, ZEPMsg::AbortTransfer, -1};
  const std::vector<int> skipFatal = {ZEPMsg::SkipObject, ZEPMsg::AbortTransfer, -1};
  // One exit call with the script's result, the entries and the severity it must give. Fatal rows
  // also fix the refusal text and one abort.
  struct Case {
    int row;
    const char* result;  // VBScript expression assigned to the function; "" none
    std::vector<int> values;
    ZEP::StatusType severity;
  } cases[] = {
      // Exits that allow nothing but "nothing".
      {OnOpenConnectionEnum, "", none, ZEP::Ok},
      {OnOpenConnectionEnum, "0", fatal, ZEP::Fatal},
      {OnCloseConnectionEnum, "", none, ZEP::Ok},
      {OnCloseConnectionEnum, "0", fatal, ZEP::Fatal},
      {OnStartDataTransferEnum, "", none, ZEP::Ok},
      {OnStartDataTransferEnum, "0", fatal, ZEP::Fatal},
      {OnTerminateDataTransferEnum, "", none, ZEP::Ok},
      {OnTerminateDataTransferEnum, "2", skipFatal, ZEP::Fatal},
      {OnBeforeCreateMatchEnum, "", none, ZEP::Ok},
      {OnBeforeCreateMatchEnum, "0", fatal, ZEP::Fatal},
      {OnAfterCreateMatchEnum, "", none, ZEP::Ok},
      {OnAfterCreateMatchEnum, "1", otherFatal, ZEP::Fatal},
      {OnTerminateServiceEnum, "", none, ZEP::Ok},
      {OnTerminateServiceEnum, "0", fatal, ZEP::Fatal},
      {OnAfterDeleteEnum, "", none, ZEP::Ok},
      {OnAfterDeleteEnum, "0", fatal, ZEP::Fatal},
      {OnAfterInsertEnum, "", none, ZEP::Ok},
      {OnAfterInsertEnum, "0", fatal, ZEP::Fatal},
      {OnAfterUpdateEnum, "", none, ZEP::Ok},
      {OnAfterUpdateEnum, "0", fatal, ZEP::Fatal},
      {RunScriptEnum, "", none, ZEP::Ok},
      {RunScriptEnum, "0", fatal, ZEP::Fatal},
      // Before an object is transferred: 0 to 3.
      {OnBeforeDataTransferObjectEnum, "", none, ZEP::Ok},
      {OnBeforeDataTransferObjectEnum, "0", none, ZEP::Ok},
      {OnBeforeDataTransferObjectEnum, "1", other, ZEP::Error},
      {OnBeforeDataTransferObjectEnum, "2", skip, ZEP::Error},
      {OnBeforeDataTransferObjectEnum, "CByte(2)", skip, ZEP::Error},
      {OnBeforeDataTransferObjectEnum, "CLng(2)", skip, ZEP::Error},
      {OnBeforeDataTransferObjectEnum, "3", other, ZEP::Error},
      {OnBeforeDataTransferObjectEnum, "4", otherFatal, ZEP::Fatal},
      // Unusable results are ignored: other codes, Booleans, Doubles, texts,
      // Null, arrays and objects where no object is taken.
      {OnBeforeDataTransferObjectEnum, "7", none, ZEP::Ok},
      {OnBeforeDataTransferObjectEnum, "-1", none, ZEP::Ok},
      {OnBeforeDataTransferObjectEnum, "True", none, ZEP::Ok},
      {OnBeforeDataTransferObjectEnum, "4 / 2", none, ZEP::Ok},
      {OnBeforeDataTransferObjectEnum, "\"2\"", none, ZEP::Ok},
      {OnBeforeDataTransferObjectEnum, "Null", none, ZEP::Ok},
      {OnBeforeDataTransferObjectEnum, "Array(2)", none, ZEP::Ok},
      {OnBeforeDataTransferObjectEnum, "Set p1", none, ZEP::Ok},
      {OnAfterDataTransferObjectEnum, "", none, ZEP::Ok},
      {OnAfterDataTransferObjectEnum, "0", none, ZEP::Ok},
      {OnAfterDataTransferObjectEnum, "2", skip, ZEP::Error},
      {OnAfterDataTransferObjectEnum, "1", otherFatal, ZEP::Fatal},
      {OnStartServiceEnum, "", none, ZEP::Ok},
      {OnStartServiceEnum, "0", none, ZEP::Ok},
      {OnStartServiceEnum, "1", other, ZEP::Error},
      {OnStartServiceEnum, "2", skipFatal, ZEP::Fatal},
      {OnBeforeSave2Enum, "", none, ZEP::Ok},
      {OnBeforeSave2Enum, "0", none, ZEP::Ok},
      {OnBeforeSave2Enum, "1", other, ZEP::Error},
      {OnBeforeSave2Enum, "2", skip, ZEP::Error},
      {OnBeforeSave2Enum, "3", other, ZEP::Error},
      {OnBeforeSave2Enum, "5", otherFatal, ZEP::Fatal},
      {OnAfterSave2Enum, "", none, ZEP::Ok},
      {OnAfterSave2Enum, "0", none, ZEP::Ok},
      {OnAfterSave2Enum, "2", skip, ZEP::Error},
      {OnAfterSave2Enum, "3", otherFatal, ZEP::Fatal},
      {OnManualMatchEnum, "", none, ZEP::Ok},
      {OnManualMatchEnum, "0", none, ZEP::Ok},
      {OnManualMatchEnum, "2", skip, ZEP::Error},
      {OnManualMatchEnum, "Set Nothing", none, ZEP::Ok},
      {OnManualMatchEnum, "1", otherFatal, ZEP::Fatal},
      {OnGetSourceFilterEnum, "\"ID > 7\"", none, ZEP::Ok},
      {OnGetSourceFilterEnum, "", fatal, ZEP::Fatal},
      {OnGetSourceFilterEnum, "0", fatal, ZEP::Fatal},
      {OnGetTargetFilterEnum, "\"\"", none, ZEP::Ok},
      {OnGetTargetFilterEnum, "", fatal, ZEP::Fatal},
      {OnBeforeCopyEnum, "", none, ZEP::Ok},
      {OnBeforeCopyEnum, "1", other, ZEP::Error},
      {OnBeforeCopyEnum, "2", skip, ZEP::Error},
      {OnBeforeCopyEnum, "0", none, ZEP::Ok},
      {OnBeforeCopyEnum, "3", other, ZEP::Error},
      {OnBeforeCopyEnum, "6", otherFatal, ZEP::Fatal},
      {OnAfterCopyEnum, "", none, ZEP::Ok},
      {OnAfterCopyEnum, "0", none, ZEP::Ok},
      {OnAfterCopyEnum, "1", other, ZEP::Error},
      {OnAfterCopyEnum, "2", skip, ZEP::Error},
      {OnAfterCopyEnum, "3", otherFatal, ZEP::Fatal},
      {OnBeforeDeleteEnum, "", none, ZEP::Ok},
      {OnBeforeDeleteEnum, "0", none, ZEP::Ok},
      {OnBeforeDeleteEnum, "1", other, ZEP::Error},
      {OnBeforeDeleteEnum, "2", skip, ZEP::Error},
      {OnBeforeDeleteEnum, "4", other, ZEP::Error},
      {OnBeforeDeleteEnum, "5", otherFatal, ZEP::Fatal},
      {OnBeforeSaveEnum, "", none, ZEP::Ok},
      {OnBeforeSaveEnum, "0", none, ZEP::Ok},
      {OnBeforeSaveEnum, "1", other, ZEP::Error},
      {OnBeforeSaveEnum, "2", skip, ZEP::Error},
      {OnBeforeSaveEnum, "3", otherFatal, ZEP::Fatal},
      {OnAfterSaveEnum, "", none, ZEP::Ok},
      {OnAfterSaveEnum, "0", none, ZEP::Ok},
      {OnAfterSaveEnum, "1", other, ZEP::Error},
      {OnAfterSaveEnum, "2", skip, ZEP::Error},
      {OnAfterSaveEnum, "4", otherFatal, ZEP::Fatal},
      {OnBeforeInsertEnum, "", none, ZEP::Ok},
      {OnBeforeInsertEnum, "0", none, ZEP::Ok},
      {OnBeforeInsertEnum, "1", other, ZEP::Error},
      {OnBeforeInsertEnum, "2", skip, ZEP::Error},
      {OnBeforeInsertEnum, "5", other, ZEP::Error},
      {OnBeforeInsertEnum, "6", otherFatal, ZEP::Fatal},
      {OnBeforeUpdateEnum, "", none, ZEP::Ok},
      {OnBeforeUpdateEnum, "0", none, ZEP::Ok},
      {OnBeforeUpdateEnum, "1", other, ZEP::Error},
      {OnBeforeUpdateEnum, "2", skip, ZEP::Error},
      {OnBeforeUpdateEnum, "6", other, ZEP::Error},
      {OnBeforeUpdateEnum, "4", otherFatal, ZEP::Fatal},
  };
  // Each case gets a module of its own with one exit, so the result flags of an earlier case do
  // not carry over.
  for (const Case& c : cases) {
    const std::string name = gZEPUECalls[c.row].name;
    SCOPED_TRACE(name + " = " + c.result);
    const std::string result = c.result;
    std::string body;
    // rfind from position 0 is a starts-with test. An object result such as "Set p1" must be
    // assigned with Set, so "Set" is moved in front of the function name: " Set
    // OnBeforeDataTransferObject = p1". An empty result leaves the body empty.
    if (result.rfind("Set ", 0) == 0) {
      body = " Set " + name + " = " + result.substr(4);
    } else if (!result.empty()) {
      body = " " + name + " = " + result;
    }
    const long h = Module(Exit(c.row, body));
    // Abort count, filter and match are reset because earlier cases change them: filter exits
    // overwrite filter, and OnManualMatch may store an object in match.
    process.aborts = 0;
    filter = "ID > 0";
    match = ZEPObject();
    const ZEPStatus status = Call(c.row, h);
    EXPECT_EQ(Values(status), c.values);
    EXPECT_EQ(status.GetSeverity(), c.severity);
    // A fatal result aborts the run exactly once; Error and Ok results never abort.
    EXPECT_EQ(process.aborts, c.severity == ZEP::Fatal ? 1 : 0);
    if (c.severity == ZEP::Fatal) {
      // The refusal is the last entry and names the exit, the module "M<modules>" of this case,
      // the result as given renders it, and the row's mayGive text.
      EXPECT_EQ(LastText(status), "The user exit " + name + " of the script module M" + std::to_string(modules) +
                                      " returned " + given(c.result) +
                                      ", which it may not return: it may return " + mayGive.at(c.row));
    }
    // An accepted text replaces the filter rather than adding to it: "ID > 0" becomes "ID > 7".
    if (c.row == OnGetSourceFilterEnum && c.severity == ZEP::Ok) {
      EXPECT_EQ(filter, "ID > 7");
    }
    // An empty text is a text and is accepted, which clears the filter. The empty result of the
    // case above, no value at all, is refused.
    if (c.row == OnGetTargetFilterEnum && c.severity == ZEP::Ok) {
      EXPECT_EQ(filter, "");
    }
    EXPECT_EQ(server->GetMsgLogP()->GetMessageType(), MVScriptLogMsg::LOG_OK);  // reset after each call
  }
}

// A refused result leads what the exit said before it (a warning), so that
// the step's first line names it; when the call itself failed (a script
// error left the result empty), the failure leads: it is the cause.
TEST_F(ZEPServerUserExitTest, ARefusedResultLeadsUnlessTheCallFailed) {
  // The script warns and then returns 0, which OnTerminateDataTransfer may not return. The refusal
  // comes first in the last entry and the warning follows after a newline.
  const long warned = Module(Exit(OnTerminateDataTransferEnum,
                                  " LogMsg.RaiseWarning \"careful\"\n OnTerminateDataTransfer = 0"));
  const ZEPStatus refused = Call(OnTerminateDataTransferEnum, warned);
  EXPECT_TRUE(refused.IsFatal());
  EXPECT_EQ(LastText(refused), "The user exit OnTerminateDataTransfer of the script module M" +
                                   std::to_string(modules) +
                                   " returned UE_OK (0), which it may not return: it may return no value\ncareful");

  // The division fails at run time, so the function returns no value. The engine's error leads the
  // text and the refusal of "no value" ends it.
  const long failing = Module(Exit(OnGetSourceFilterEnum, " OnGetSourceFilter = 1 / 0"));
  const ZEPStatus failed = Call(OnGetSourceFilterEnum, failing);
  EXPECT_TRUE(failed.IsFatal());
  const std::string text = LastText(failed);
  const std::string refusal = "The user exit OnGetSourceFilter of the script module M" + std::to_string(modules) +
                              " returned no value, which it may not return: it may return a text";
  EXPECT_NE(text.find("Division by zero"), std::string::npos) << text;
  // Ensures the substr start below is in range. If text were no longer than refusal, size() -
  // refusal.size() - 1 would wrap around.
  ASSERT_GT(text.size(), refusal.size());
  EXPECT_EQ(text.substr(text.size() - refusal.size() - 1), "\n" + refusal) << text;
}

// An object answered by OnManualMatch becomes the target while there is
// none; once there is one, the exit receives the source alone and an
// object answer is ignored.
TEST_F(ZEPServerUserExitTest, ManualMatchMayAnswerTheTarget) {
  // Answers the source object itself, but only when the source is "SRC". The first call stores it
  // in the empty match. The second call already has a target, so the answer is dropped and
  // targetObject stays distinct from the source.
  const long h = Module(
      "Function OnManualMatch(src)\n"
      " If src.Name <> \"SRC\" Then Exit Function\n"
      " Set OnManualMatch = src\n"
      "End Function\n");
  EXPECT_TRUE(server->OnManualMatch(h, sourceObject, match).IsOk());
  EXPECT_TRUE(match == sourceObject);
  EXPECT_TRUE(server->OnManualMatch(h, sourceObject, targetObject).IsOk());
  EXPECT_TRUE(targetObject != sourceObject);
  EXPECT_EQ(process.aborts, 0);
}

// The target slot of an object pair is always there: Nothing while the
// target is not valid. The new-object flag of the before-call is passed
// again by the after-call, even after the target was saved.
TEST_F(ZEPServerUserExitTest, ObjectPairsGetTheirCountOfArguments) {
  // Each exit raises its arguments as warnings. Warnings of one call are joined with commas into
  // the last entry, so "none,True" is two warnings: no valid target, and a new object.
  const long h = Module(
      "Function OnBeforeDataTransferObject(src, tgt, isNew)\n"
      " If tgt Is Nothing Then LogMsg.RaiseWarning \"none\" Else LogMsg.RaiseWarning tgt.Name\n"
      " LogMsg.RaiseWarning CStr(isNew)\n"
      "End Function\n"
      "Function OnAfterDataTransferObject(src, tgt, isNew)\n"
      " LogMsg.RaiseWarning CStr(isNew)\n"
      "End Function\n");
  // A default ZEPObject is not valid, so the script sees Nothing in the target slot. A null target
  // address gives the same.
  ZEPObject invalid;
  ZEPStatus status = server->OnBeforeDataTransferObject(h, sourceObject, &invalid);
  EXPECT_EQ(status.GetSeverity(), ZEP::Warning);
  EXPECT_EQ(LastText(status), "none,True");
  status = server->OnBeforeDataTransferObject(h, sourceObject, nullptr);
  EXPECT_EQ(LastText(status), "none,True");

  ASSERT_TRUE(targetObject.IsNew());
  status = server->OnBeforeDataTransferObject(h, sourceObject, &targetObject);
  EXPECT_EQ(LastText(status), "TGT,True");
  // After SetSaved the target is no longer new, yet the server still holds the flag from the
  // before-call. The after-call passes True from that flag, not from the object. The next
  // before-call takes the flag afresh and passes False.
  zeptest::TestClass::Impl(targetObject)->SetSaved();
  ASSERT_FALSE(targetObject.IsNew());
  EXPECT_TRUE(server->ObjectIsNew());
  status = server->OnAfterDataTransferObject(h, sourceObject, &targetObject);
  EXPECT_EQ(LastText(status), "True");
  status = server->OnBeforeDataTransferObject(h, sourceObject, &targetObject);
  EXPECT_EQ(LastText(status), "TGT,False");

  // The one-object pair of a class.
  const long c = Module(
      "Function OnBeforeSave(obj, isNew)\n LogMsg.RaiseWarning obj.Name & \",\" & isNew\nEnd Function\n"
      "Function OnAfterSave(obj, isNew)\n LogMsg.RaiseWarning CStr(isNew)\nEnd Function\n");
  // The class form has two arguments, obj and isNew. Here one warning holds both, joined in the
  // script, so "SRC,True". After the object is saved, the after-call still receives True.
  EXPECT_EQ(LastText(server->OnBeforeSave(c, sourceObject)), "SRC,True");
  zeptest::TestClass::Impl(sourceObject)->SetSaved();
  EXPECT_EQ(LastText(server->OnAfterSave(c, sourceObject)), "True");
  EXPECT_EQ(process.aborts, 0);
}

// Connections, service parameters, classes and filters as scripts see them, through the TypeName,
// Kind and Name the script raises.
TEST_F(ZEPServerUserExitTest, ConnectionsAndServicesReachTheScript) {
  const long h = Module(
      "Function RunScript(c1, c2)\n"
      " LogMsg.RaiseWarning TypeName(c1) & \"/\" & TypeName(c2)\n"
      " If Not c1 Is Nothing Then LogMsg.RaiseWarning c1.Kind & \" \" & c1.Name\n"
      "End Function\n"
      "Function OnStartService(name, cnc, params)\n"
      " LogMsg.RaiseWarning name & \" \" & cnc.Name & \" \" & (params Is Nothing)\n"
      "End Function\n"
      "Function OnStartDataTransfer(src, tgt)\n"
      " LogMsg.RaiseWarning src.Kind & \" \" & src.Name & \" \" & tgt.Name\n"
      "End Function\n"
      "Function OnGetSourceFilter(cls, text)\n"
      " OnGetSourceFilter = text & \" AND \" & cls.Name & \".ID < 9\"\n"
      "End Function\n");
  ZEPConnection* connection = world.connection.GetPtr();
  // The null second connection arrives as Nothing. The first is a wrapped connection whose Kind
  // and Name the script can read; its two warnings are joined by a comma.
  EXPECT_EQ(LastText(server->RunScript(h, connection, nullptr)), "TestConnection/Nothing,Connection TestConn");
  EXPECT_EQ(LastText(server->RunScript(h, nullptr, nullptr)), "Nothing/Nothing");
  // Null service parameters arrive as Nothing, so "params Is Nothing" is True.
  EXPECT_EQ(LastText(server->OnStartService(h, "Post", connection, nullptr)), "Post TestConn True");
  EXPECT_EQ(LastText(server->OnStartDataTransfer(h, source, target)), "Class SRC TGT");
  // The script gets the current filter text and the class, and its answer becomes the filter: "ID
  // > 0" plus " AND SRC.ID < 9".
  EXPECT_TRUE(server->OnGetSourceFilter(h, source, filter).IsOk());
  EXPECT_EQ(filter, "ID > 0 AND SRC.ID < 9");
}

// What a script raises through "LogMsg", and its run-time errors.
TEST_F(ZEPServerUserExitTest, ScriptMessagesBecomeStatuses) {
  const long h = Module(
      "Function OnBeforeInsert(obj)\n LogMsg.RaiseWarning \"a\"\n LogMsg.RaiseWarning \"b\"\nEnd Function\n"
      "Function OnBeforeUpdate(obj)\n LogMsg.RaiseError \"bad row\"\n OnBeforeUpdate = 0\nEnd Function\n"
      "Function OnBeforeDelete(obj)\n LogMsg.RaiseFatal \"stop\"\nEnd Function\n"
      "Function OnAfterInsert(obj)\n x = 1 / 0\nEnd Function\n");
  const std::string where = ServerMessage(ServerMsg::ScriptErrorModule) + "M1, " +
                            ServerMessage(ServerMsg::ScriptErrorProcedure);
  const std::string line = ServerMessage(ServerMsg::ScriptErrorLine);

  // Two warnings and no result give one entry of value -1, Warning severity and the warnings
  // joined by commas.
  ZEPStatus status = server->OnBeforeInsert(h, targetObject);
  EXPECT_EQ(Values(status), std::vector<int>{-1});
  EXPECT_EQ(status.GetSeverity(), ZEP::Warning);
  EXPECT_EQ(LastText(status), "a,b");

  // A raised error turns the accepted result 0 into SkipObject of severity Error. The text adds
  // module, procedure and line in parentheses, and nothing is aborted.
  status = server->OnBeforeUpdate(h, targetObject);
  EXPECT_EQ(Values(status), (std::vector<int>{ZEPMsg::SkipObject, -1}));
  EXPECT_EQ(status.GetSeverity(), ZEP::Error);
  EXPECT_EQ(LastText(status), "bad row (" + where + "OnBeforeUpdate, " + line + ":6)");
  EXPECT_EQ(process.aborts, 0);

  // A raised fatal gives AbortTransfer and aborts once. The abort count is not reset, so it
  // reaches 2 at the run-time error below.
  status = server->OnBeforeDelete(h, targetObject);
  EXPECT_EQ(Values(status), (std::vector<int>{ZEPMsg::AbortTransfer, -1}));
  EXPECT_EQ(status.GetSeverity(), ZEP::Fatal);
  EXPECT_EQ(LastText(status), "stop (" + where + "OnBeforeDelete, " + line + ":10)");
  EXPECT_EQ(process.aborts, 1);

  // A run-time error gives the place first, then the engine's kind of error and its text, and
  // aborts.
  status = server->OnAfterInsert(h, targetObject);
  EXPECT_EQ(status.GetSeverity(), ZEP::Fatal);
  EXPECT_EQ(LastText(status), where + "OnAfterInsert, " + line + ":13, VBScript runtime error, Division by zero");
  EXPECT_EQ(process.aborts, 2);
}

// A module without the exit: Ok, the engine is not called, nothing is
// wrapped. An exit defined only in "Global" is not the module's.
TEST_F(ZEPServerUserExitTest, AnAbsentExitCostsNothing) {
  // A module named "Global" whose OnBeforeInsert would answer 2. Since every call below is Ok,
  // exits of another module never fall back to it.
  long global = -1;
  ASSERT_TRUE(server->AddCode(global, "Function OnBeforeInsert(obj)\n OnBeforeInsert = 2\nEnd Function\n", "Global")
                  .IsOk());
  // A module that defines no exit at all. Every row of the table then returns Ok, and the factory
  // makes no wrapper, so no argument was built for the script.
  const long h = Module("Dim unrelated\n");
  for (int row = 0; row < ZEPUEMaxUserExitCallsEnum; ++row) {
    SCOPED_TRACE(gZEPUECalls[row].name);
    EXPECT_TRUE(Call(row, h).IsOk());
  }
  // Handle -1, no module: still Ok and nothing made.
  EXPECT_TRUE(Call(OnBeforeInsertEnum, -1).IsOk());  // no script at all
  EXPECT_EQ(factory.made, 0);

  // Flags are computed at the first call and not refreshed.
  long again = -1;
  // Adding code under the existing name "M1" returns the same handle, so the code joins that
  // module. The module's flags were computed by the calls above, so the new OnBeforeInsert is not
  // seen and the call stays Ok.
  ASSERT_TRUE(server->AddCode(again, "Function OnBeforeInsert(obj)\n OnBeforeInsert = 2\nEnd Function\n", "M1").IsOk());
  EXPECT_EQ(again, h);
  EXPECT_TRUE(Call(OnBeforeInsertEnum, h).IsOk());
}

// A user exit's time-out cuts a sleep its script asked for
// (Application.SleepSeconds) as an abort does: the exit fails fatally with
// the time-out when that falls due, and the script goes no further. Uncut,
// the sleep of 60 s runs out and the exit ends with the script's warning.
TEST_F(ZEPServerUserExitTest, AUserExitsTimeOutCutsItsSleep) {
  // A server of its own on the fixture's cache, built with 1000 as its time-out argument. Its
  // script would sleep 60 s and then warn.
  ZEPServerUserExit timed(&cache, "VBScript", 1000);
  long h = -1;
  ASSERT_TRUE(timed
                  .AddCode(h,
                           "Function OnBeforeInsert(obj)\n Application.SleepSeconds 60\n"
                           " LogMsg.RaiseWarning \"slept\"\nEnd Function\n",
                           "Timed")
                  .IsOk());
  const auto begun = std::chrono::steady_clock::now();
  const ZEPStatus status = timed.OnBeforeInsert(h, targetObject);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
  // The time-out is reported as a fatal status containing the engine's time-out text, and the
  // warning after the sleep is never raised.
  EXPECT_EQ(status.GetSeverity(), ZEP::Fatal) << status;
  EXPECT_NE(LastText(status).find("Script execution time was exceeded"), std::string::npos) << status;
  // Under 30 s means the sleep was cut; an uncut sleep would take the full 60 s.
  EXPECT_LT(took.count(), 30) << "the sleep ran out";
}

// A wrapped object that cannot be made fails its own exit at once. Each
// case is a step of its own: within a step, a connection object once made
// is used again.
TEST_F(ZEPServerUserExitTest, WrappedObjectsThatCannotBeMade) {
  // One module with three empty exits, so the factory's wrappers are the only thing that can fail.
  const long h = Module(Exit(OnBeforeInsertEnum, "") + Exit(OnStartDataTransferEnum, "") +
                        Exit(OnOpenConnectionEnum, ""));
  struct Case {
    // A pointer to one of the factory's failure switches, so each case turns on its own kind of
    // wrapper failure.
    bool scripttest::Factory::*fail;
    int row;
    std::string text;
  } cases[] = {
      {&scripttest::Factory::failObject, OnBeforeInsertEnum, "Object initialisation failed for \"TGT\""},
      {&scripttest::Factory::failClass, OnBeforeInsertEnum, "Class initialisation failed for \"TGT\""},
      {&scripttest::Factory::failClass, OnStartDataTransferEnum, "Class initialisation failed for \"SRC\""},
      {&scripttest::Factory::failConnection, OnOpenConnectionEnum, "Connection initialisation failed for \"TestConn\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Initialize is called before each case, and the cases' comment says wrapped connection
    // objects are reused within a step. Without it, a connection made by an earlier case could
    // spare the connection case its failing creation.
    server->Initialize();
    process.aborts = 0;
    // The switch is on for the first call only. The second call below must then succeed, showing
    // no failed wrapper is left behind.
    factory.*(c.fail) = true;
    const ZEPStatus status = Call(c.row, h);
    factory.*(c.fail) = false;
    EXPECT_EQ(Values(status), (std::vector<int>{ZEPMsg::AbortTransfer, -1}));
    EXPECT_EQ(status.GetSeverity(), ZEP::Fatal);
    // Each failure names the class or connection whose wrapper could not be made: "TGT" for the
    // inserted object and its class, "SRC" for the first class of a transfer.
    EXPECT_EQ(LastText(status), c.text);
    EXPECT_EQ(process.aborts, 1);
    // Nothing is left over for the next exit.
    EXPECT_TRUE(Call(c.row, h).IsOk());
  }
}

// Without a wrapper factory scripts receive Nothing for wrapped values.
TEST_F(ZEPServerUserExitTest, WithoutAFactoryScriptsReceiveNothing) {
  // The factory is removed after Initialize, and scripts still run. Objects arrive as Nothing,
  // while isNew is not a wrapped value and still arrives as True.
  cache.SetCOMFactory(nullptr);
  const long h = Module(
      "Function OnBeforeCopy(src, tgt, isNew)\n"
      " LogMsg.RaiseWarning TypeName(src) & TypeName(tgt) & isNew\n"
      "End Function\n");
  EXPECT_EQ(LastText(server->OnBeforeCopy(h, sourceObject, &targetObject)), "NothingNothingTrue");
}

TEST_F(ZEPServerUserExitTest, TextsComeFromTheServerCatalogue) {
  // Every host text id from 0 up to ErrorAddingLogMsgToScriptInterface maps to
  // ServerMessage(ScriptHostTexts + id), and none is empty. Id 24 gives an empty text.
  for (unsigned id = 0; id <= MVScriptServer::ErrorAddingLogMsgToScriptInterface; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(server->GetMsgString(id), ServerMessage(static_cast<int>(ServerMsg::ScriptHostTexts + id)));
    EXPECT_FALSE(server->GetMsgString(id).empty());
  }
  EXPECT_EQ(server->GetMsgString(24), "");
  // The catalogue keeps the host's own texts.
  MVScriptServer host("VBScript", -1);
  EXPECT_EQ(server->GetMsgString(20), host.GetMsgString(20));
  EXPECT_EQ(server->GetMsgString(22), host.GetMsgString(22));
}

TEST_F(ZEPServerUserExitTest, AddCodeReportsAFailedScript) {
  // h starts at 0 so the test can see AddCode set it to -1 on failure. The parameter list is never
  // closed, so compiling fails.
  long h = 0;
  const ZEPStatus status = server->AddCode(h, "Function F(\nEnd Function\n", "Broken");
  EXPECT_EQ(h, -1);
  EXPECT_EQ(Values(status), (std::vector<int>{ZEPMsg::AbortTransfer, -1}));
  // The failure text names the module, followed by "; ". Unlike ValidateScript, a failed AddCode
  // aborts once.
  EXPECT_NE(LastText(status).find("Broken; "), std::string::npos) << LastText(status);
  EXPECT_EQ(process.aborts, 1);
}

// The check of a script before it is stored: it must compile, and each
// exit it defines must take the count the server calls it with (a
// procedure named like an exit that scripts of its kind are never called
// with is its own). It never aborts and never runs the script.
TEST_F(ZEPServerUserExitTest, ValidateScript) {
  // Refusals of a count carry "<count> " plus this text in their context under the name passed to
  // ValidateScript.
  const std::string expected = ServerMessage(ServerMsg::ArgumentsExpected);
  struct Case {
    const char* name;
    int type;  // the script's ServerCfg::SCRIPTTYPE, or UE::kAnyScriptType
    std::string code;
    // Where the kind is kAnyScriptType, an exit with two forms is checked against both. So a
    // four-argument OnBeforeSave is refused twice, first for 3 and then for 2, and either count
    // passes.
    std::vector<std::string> contexts;  // of the refusals, in order
  } cases[] = {
      {"empty", UE::kAnyScriptType, "", {}},
      {"other procedures take any count", ServerCfg::SCRIPT_MAPPING,
       "Function Helper(a, b, c, d)\nEnd Function\nSub Other()\nEnd Sub\n", {}},
      {"either form of OnBeforeSave where the kind is unknown", UE::kAnyScriptType,
       "Function OnBeforeSave(a, b, c)\nEnd Function\nFunction OnAfterSave(a, b)\nEnd Function\n", {}},
      {"OnBeforeSave with four", UE::kAnyScriptType, "Function OnBeforeSave(a, b, c, d)\nEnd Function\n",
       {"OnBeforeSave: (3 " + expected + ")", "OnBeforeSave: (2 " + expected + ")"}},
      {"a class couple calls OnAfterSave with three", ServerCfg::SCRIPT_MAPPING,
       "Function OnAfterSave(src, tgt)\nEnd Function\n", {"OnAfterSave: (3 " + expected + ")"}},
      {"a class calls OnAfterSave with two", ServerCfg::SCRIPT_CLASS,
       "Function OnBeforeSave(obj, isNew)\nEnd Function\nFunction OnAfterSave(src, tgt, isNew)\nEnd Function\n",
       {"OnAfterSave: (2 " + expected + ")"}},
      {"a class couple's exits at their counts", ServerCfg::SCRIPT_MAPPING,
       Exit(OnStartDataTransferEnum, "") + Exit(OnBeforeSave2Enum, "") + Exit(OnAfterSave2Enum, "") +
           Exit(OnManualMatchEnum, "") + Exit(OnGetSourceFilterEnum, ""),
       {}},
      // A procedure named like an exit that no script of its kind is called
      // with is the script's own, of any count.
      {"a connection script is never called with OnStartService", ServerCfg::SCRIPT_CONNECT,
       "Function OnStartService(a)\nEnd Function\n", {}},
      {"a class's script is never called with OnBeforeCopy", ServerCfg::SCRIPT_CLASS,
       "Function OnBeforeCopy(x)\nEnd Function\n", {}},
      {"the Global module is called with no exit", ServerCfg::SCRIPT_GLOBAL,
       "Function OnBeforeSave(a)\nEnd Function\nSub OnOpenConnection()\nEnd Sub\n", {}},
      {"a service's script is called with OnStartService", ServerCfg::SCRIPT_SERVICE,
       "Function OnStartService(a)\nEnd Function\n", {"OnStartService: (3 " + expected + ")"}},
      {"names without regard to case", ServerCfg::SCRIPT_CONNECT, "Sub onopenconnection()\nEnd Sub\n",
       {"OnOpenConnection: (1 " + expected + ")"}},
      {"OnManualMatch takes the source only", ServerCfg::SCRIPT_MAPPING,
       "Function OnManualMatch(src, tgt)\nEnd Function\n", {"OnManualMatch: (1 " + expected + ")"}},
      {"the later of two definitions counts", ServerCfg::SCRIPT_SCRIPT,
       "Sub RunScript(a)\nEnd Sub\nSub RunScript(a, b)\nEnd Sub\n", {}},
      {"top-level code needs nothing it uses", ServerCfg::SCRIPT_GLOBAL,
       "x = Application.ProfileName\nCall NoSuchProcedure(1 / 0)\n", {}},
  };
  // The status holds exactly one entry per refusal and nothing else, each fatal with its context
  // under "Items".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZEPStatus status = server->ValidateScript(c.code, "Items", c.type);
    ASSERT_EQ(status.GetNbStatus(), c.contexts.size()) << status;
    for (std::size_t i = 0; i < c.contexts.size(); ++i) {
      const ZEPStatus refusal = status.Get(static_cast<int>(i));
      EXPECT_EQ(refusal.GetSeverity(), ZEP::Fatal);
      EXPECT_EQ(static_cast<std::string>(refusal.GetContext("Items")), c.contexts[i]);
    }
  }
  // The refusal's words, one parameter or several.
  const struct {
    const char* code;
    int type;
    const char* text;
  } refusals[] = {
      {"Function OnBeforeSave(a, b, c, d)\nEnd Function\n", UE::kAnyScriptType,
       "The user exit OnBeforeSave is declared with 4 parameters but is called with 3: correct its parameter list"},
      {"Function OnAfterSave(src, tgt)\nEnd Function\n", ServerCfg::SCRIPT_MAPPING,
       "The user exit OnAfterSave is declared with 2 parameters but is called with 3: correct its parameter list"},
      {"Function OnStartService(a)\nEnd Function\n", ServerCfg::SCRIPT_SERVICE,
       "The user exit OnStartService is declared with 1 parameter but is called with 3: correct its parameter list"},
      {"Sub OnOpenConnection()\nEnd Sub\n", ServerCfg::SCRIPT_CONNECT,
       "The user exit OnOpenConnection is declared with 0 parameters but is called with 1: correct its parameter list"},
  };
  for (const auto& r : refusals) {
    const ZEPStatus refused = server->ValidateScript(r.code, "Items", r.type);
    // Each of these scripts is refused with the argument-count message, and the first entry holds
    // the sentence.
    ASSERT_TRUE(refused.Is(ServerMsg::UserExitArgumentCount)) << r.code << refused;
    EXPECT_EQ(std::string(refused.Get(0).GetMsg()), r.text);
  }

  // A script that does not compile: 3050 and the text with its line.
  const ZEPStatus broken = server->ValidateScript("Dim a\nIf a Then\n", "Broken");
  EXPECT_EQ(Values(broken), (std::vector<int>{ZEPMsg::AbortTransfer, -1}));
  EXPECT_EQ(broken.GetSeverity(), ZEP::Fatal);
  EXPECT_NE(LastText(broken).find("Broken; " + ServerMessage(ServerMsg::ScriptErrorLine) + ":"), std::string::npos)
      << LastText(broken);
  EXPECT_EQ(process.aborts, 0);
  // Nothing of a checked script stays in the server.
  EXPECT_EQ(server->GetModuleCount(), 1);
  EXPECT_FALSE(server->GetProcedure(server->GetModule(0L), "Helper"));
}

// The check runs none of the script: a file its top-level code would write
// is not written.
TEST_F(ZEPServerUserExitTest, ValidateScriptRunsNothing) {
  // A temporary directory, so the file's existence shows only what this test's code did.
  testsupport::TempDir dir("zep-validate");
  const std::string file = dir.File("written.txt");
  // The script's top-level code opens the file for appending, creating it if missing, and writes
  // one line.
  const std::string code = "Set fso = CreateObject(\"Scripting.FileSystemObject\")\n"
                           "Set f = fso.OpenTextFile(\"" + file + "\", 8, True)\nf.WriteLine \"top level\"\nf.Close\n";
  // The check succeeds and the file does not exist, so none of the top-level code ran.
  EXPECT_TRUE(server->ValidateScript(code, "Writer", ServerCfg::SCRIPT_MAPPING).IsOk());
  EXPECT_FALSE(std::filesystem::exists(file));
  // The same code added to a module does run: the check is what differs.
  long handle = -1;
  // AddCode runs the same top-level code, so the file now exists.
  EXPECT_TRUE(server->AddCode(handle, code, "Writer").IsOk());
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
