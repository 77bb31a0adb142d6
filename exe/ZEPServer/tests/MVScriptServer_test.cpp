// The script host: construction, module handles, adding code, procedure
// lookup, calls and what the log object holds after each failure.
#include "MVScriptServer.h"

#include <gtest/gtest.h>

#include <string>

#include "MessageManager.h"
#include "mvcore/MVException.h"
#include "vbs/ScriptControl.h"

namespace {

// These prefixes come from the server message table, so the expected texts below follow whatever
// that table holds.
const std::string kModule = ServerMessage(ServerMsg::ScriptErrorModule);
const std::string kProcedure = ServerMessage(ServerMsg::ScriptErrorProcedure);
const std::string kLine = ServerMessage(ServerMsg::ScriptErrorLine);

class MVScriptServerTest : public ::testing::Test {
 protected:
  std::string Text() { return host.GetMsgLogP()->GetStrMsg(); }
  int Type() { return host.GetMsgLogP()->GetMessageType(); }

  // A time-out of -1 is one of the values the constructor accepts.
  MVScriptServer host{"VBScript", -1};
};

// Refused arguments throw MVException whose text is the host message for the code; the language is
// checked before the time-out, so "" with -2 reports the missing language.
TEST(MVScriptServerConstruction, RefusesBadLanguageAndTimeOut) {
  struct Case {
    const char* language;
    long timeout;
    int message;  // -1: accepted
  } cases[] = {
      {"", -1, MVScriptServer::NoScriptingLanguageSpecified},
      {"VBScript", -2, MVScriptServer::InvalidUserExitTimeout},
      {"", -2, MVScriptServer::NoScriptingLanguageSpecified},
      {"JScript", -1, MVScriptServer::UserExitInitFailed},
      {"VBScript", -1, -1},
      {"VBScript", 0, -1},
      {"vbscript", 30000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.timeout));
    if (c.message < 0) {
      MVScriptServer host(c.language, c.timeout);
      EXPECT_EQ(host.GetMsgLogP()->GetMessageType(), MVScriptLogMsg::LOG_OK);
      // An accepted host starts with its Global module at handle 0 and a log at LOG_OK.
      EXPECT_EQ(host.GetModuleHandle("Global"), 0);
      continue;
    }
    try {
      MVScriptServer host(c.language, c.timeout);
      ADD_FAILURE() << "accepted";
    } catch (const MVException& e) {
      // A second, valid host supplies the expected text, since the refused one was never built.
      EXPECT_EQ(std::string(e.what()), MVScriptServer("VBScript", -1).GetMsgString(c.message));
    }
  }
}

TEST_F(MVScriptServerTest, BuiltInTexts) {
  EXPECT_EQ(host.GetMsgString(0), "No scripting language specified for user exit interface.");
  EXPECT_EQ(host.GetMsgString(8),
            "User exit interface initialisation failed (could not access \"Global\" module)");
  EXPECT_EQ(host.GetMsgString(20), "Invalid user exit code module handle in <");
  EXPECT_EQ(host.GetMsgString(23),
            "Could not add \"LogMsg\" to script interface in \"MVScriptServer::MVScriptServer\"");
  // An index past the built-in texts yields an empty string.
  EXPECT_EQ(host.GetMsgString(24), "");
}

TEST_F(MVScriptServerTest, ModulesGetHandlesInOrderAndNamesKeepTheirCase) {
  struct Step {
    const char* module;
    long handle;
  } steps[] = {{"Global", 0}, {"A", 1}, {"B", 2}, {"A", 1}, {"a", 3}, {"Global", 0}, {"B", 2}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.module);
    EXPECT_EQ(host.AddCode("Dim v" + std::to_string(s.handle) + "\n", s.module, ""), s.handle);
  }
  EXPECT_EQ(host.GetModuleHandle("a"), 3);
  // Looking up an unknown name or a null module answers -1 without touching the log, as the LOG_OK
  // checks around these lines show.
  EXPECT_EQ(host.GetModuleHandle("b"), -1);
  EXPECT_EQ(host.GetModule("b"), nullptr);
  EXPECT_NE(host.GetModule("A"), host.GetModule("a"));
  EXPECT_EQ(host.GetModuleHandle(host.GetModule("B")), 2);
  EXPECT_EQ(host.GetModule(2), host.GetModule("B"));
  EXPECT_EQ(Type(), MVScriptLogMsg::LOG_OK);

  EXPECT_EQ(host.GetModuleHandle(static_cast<const vbs::Module*>(nullptr)), -1);
  EXPECT_EQ(Type(), MVScriptLogMsg::LOG_OK);
  MVScriptServer other("VBScript", -1);
  // The 0L literal selects the handle overload; a module that belongs to another host is not found
  // and that failure is logged.
  EXPECT_EQ(host.GetModuleHandle(other.GetModule(0L)), -1);
  EXPECT_EQ(Text(), host.GetMsgString(MVScriptServer::CouldNotFindScriptModule));
  // With four modules, handles 0 to 3, both -1 and 4 are out of range and are logged as fatal.
  for (long bad : {-1L, 4L}) {
    host.GetMsgLogP()->Init();
    EXPECT_EQ(host.GetModule(bad), nullptr);
    EXPECT_EQ(Text(), host.GetMsgString(MVScriptServer::InvalidScriptModuleHandle));
    EXPECT_EQ(Type(), MVScriptLogMsg::LOG_FATAL);
  }
}

TEST_F(MVScriptServerTest, AnEmptyModuleNameIsRefused) {
  EXPECT_EQ(host.AddCode("Dim x\n", "", ""), -1);
  EXPECT_EQ(Text(), host.GetMsgString(MVScriptServer::CouldNotGetScriptModule));
  EXPECT_EQ(Type(), MVScriptLogMsg::LOG_FATAL);
  // The refused name leaves no module behind.
  EXPECT_EQ(host.GetModuleHandle(""), -1);
}

TEST_F(MVScriptServerTest, CodeThatDoesNotCompileAddsNothing) {
  ASSERT_EQ(host.AddCode("Function Kept()\n Kept = 1\nEnd Function\n", "Exits", ""), 1);
  const std::string bad = "Function Lost()\n Lost = \nEnd Function\n";
  struct Case {
    const char* file;
    std::string prefix;
  } cases[] = {
      {"", host.GetMsgString(14) + " Exits; " + kLine + ":2, "},
      {"exits.vbs", host.GetMsgString(14) + " Exits; " + host.GetMsgString(15) + " exits.vbs; " + kLine + ":2, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    host.GetMsgLogP()->Init();
    EXPECT_EQ(host.AddCode(bad, "Exits", c.file), -1);
    EXPECT_EQ(Text().substr(0, c.prefix.size()), c.prefix) << Text();
    EXPECT_NE(Text().find("VBScript compilation error"), std::string::npos) << Text();
    EXPECT_EQ(Type(), MVScriptLogMsg::LOG_FATAL);
  }
  // The module keeps its earlier function and gains none from the failed text, so a rejected text
  // adds nothing.
  vbs::Module* exits = host.GetModule("Exits");
  EXPECT_TRUE(host.GetProcedure(exits, "Kept"));
  EXPECT_FALSE(host.GetProcedure(exits, "Lost"));

  // A run-time error of top-level code refuses the code too.
  host.GetMsgLogP()->Init();
  // Adding code also runs its top-level statements, and their run-time error rejects the text.
  EXPECT_EQ(host.AddCode("Dim z\nz = 1 / 0\n", "Top", ""), -1);
  EXPECT_NE(Text().find("Division by zero"), std::string::npos) << Text();
}

TEST_F(MVScriptServerTest, AnyTextIsAcceptedAsCode) {
  static const char kBytes[] = "Dim b\n\x01\xff\xfe\x00\x80 = 3\n";
  // Dropping only the terminating NUL keeps the embedded zero byte inside the code text.
  const std::string binary(kBytes, sizeof kBytes - 1);
  EXPECT_EQ(host.AddCode(binary, "Bytes", ""), -1);
  EXPECT_EQ(Type(), MVScriptLogMsg::LOG_FATAL);
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "Function F" + std::to_string(i) + "()\n F" + std::to_string(i) + " = " +
                                         std::to_string(i) + "\nEnd Function\n";
  host.GetMsgLogP()->Init();
  const long h = host.AddCode(big, "Big", "");
  // Handle 2 shows that the module Bytes took handle 1 even though its code was refused, unlike an
  // empty name, which creates none.
  ASSERT_EQ(h, 2);
  com::Variant result;
  EXPECT_TRUE(host.CallScript("F4999", h, {}, result));
  EXPECT_EQ(result.ToString(), "4999");
}

TEST_F(MVScriptServerTest, ProceduresAreFoundWithoutRegardToCase) {
  const long h = host.AddCode(
      "Function OnOpenConnection(cnc)\n OnOpenConnection = 0\nEnd Function\n"
      "Sub RunScript(a, b)\nEnd Sub\n",
      "Conn", "");
  vbs::Module* m = host.GetModule(h);
  // Procedure lookup ignores case but reports the name as declared, with its argument count and
  // whether it returns a value.
  auto p = host.GetProcedure(m, "onopenconnection");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Name, "OnOpenConnection");
  EXPECT_EQ(p->NumArgs, 1);
  EXPECT_TRUE(p->HasReturnValue);
  p = host.GetProcedure(m, "RUNSCRIPT");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->NumArgs, 2);
  EXPECT_FALSE(p->HasReturnValue);
  // A missing procedure or a null module yields no procedure and no log entry.
  EXPECT_FALSE(host.GetProcedure(m, "OnCloseConnection"));
  EXPECT_FALSE(host.GetProcedure(nullptr, "OnOpenConnection"));
  EXPECT_EQ(Type(), MVScriptLogMsg::LOG_OK);
}

TEST_F(MVScriptServerTest, CallsKeepTheSubtypeOfTheResult) {
  const long h = host.AddCode(
      "Function Int()\n Int = 2\nEnd Function\n"
      "Function Lng()\n Lng = 100000\nEnd Function\n"
      "Function Dbl()\n Dbl = 4 / 2\nEnd Function\n"
      "Function Byt()\n Byt = CByte(2)\nEnd Function\n"
      "Function Txt()\n Txt = \"t\"\nEnd Function\n"
      "Function Bool()\n Bool = True\nEnd Function\n"
      "Function Nothing_()\n Set Nothing_ = Nothing\nEnd Function\n"
      "Function Obj()\n Set Obj = LogMsg\nEnd Function\n"
      "Function Nul()\n Nul = Null\nEnd Function\n"
      "Function None()\nEnd Function\n"
      "Sub Proc()\nEnd Sub\n",
      "Types", "");
  struct Case {
    const char* procedure;
    VARTYPE vt;
  } cases[] = {{"Int", VT_I2},      {"Lng", VT_I4},          {"Dbl", VT_R8},      {"Byt", VT_UI1},
               {"Txt", VT_BSTR},    {"Bool", VT_BOOL},       {"Nothing_", VT_DISPATCH}, {"Obj", VT_DISPATCH},
               {"Nul", VT_NULL},    {"None", VT_EMPTY},      {"Proc", VT_EMPTY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procedure);
    // The result starts as a 32-bit integer so the check proves that every call, even of a Sub or
    // a function that assigns nothing, overwrites it.
    com::Variant result(int32_t(99));
    EXPECT_TRUE(host.CallScript(c.procedure, h, {}, result));
    EXPECT_EQ(result.vt, c.vt);
  }
  EXPECT_EQ(Type(), MVScriptLogMsg::LOG_OK);
}

TEST_F(MVScriptServerTest, ArgumentsArePassedAsCopies) {
  const long h = host.AddCode(
      "Function Change(a, b)\n a = a + 1\n b = \"changed\"\n Change = a & b\nEnd Function\n", "Args", "");
  com::Variant a(int32_t(41)), b("b");
  const com::Variant* args[] = {&a, &b};
  com::Variant result;
  ASSERT_TRUE(host.CallScript("Change", h, args, result));
  // The script adds 1 to 41 and concatenates "changed", yet the caller's variants keep 41 and "b",
  // so arguments go in as copies.
  EXPECT_EQ(result.ToString(), "42changed");
  EXPECT_EQ(a.lVal, 41);
  EXPECT_EQ(b.ToString(), "b");
}

TEST_F(MVScriptServerTest, FailedCallsAnswerFalseWithTheReason) {
  const long h = host.AddCode(
      "Function Two(a, b)\n Two = a + b\nEnd Function\n"
      "Function Divide(a)\n Divide = a / 0\nEnd Function\n"
      "Function Raised()\n LogMsg.RaiseError \"x\"\n Raised = 1\nEnd Function\n",
      "M", "");
  ASSERT_EQ(h, 1);
  com::Variant one(int32_t(1));
  const com::Variant* oneArg[] = {&one};
  struct Case {
    const char* procedure;
    long handle;
    int args;
    std::string prefix;  // of the log text
    bool whole;          // the prefix is the whole text
    int type;
  } cases[] = {
      {"Two", -1, 0, host.GetMsgString(20) + "Two>", true, MVScriptLogMsg::LOG_FATAL},
      {"Two", 2, 0, host.GetMsgString(20) + "Two>", true, MVScriptLogMsg::LOG_FATAL},
      {"Missing", h, 0, kModule + "M, " + kProcedure + "Missing, ", false, MVScriptLogMsg::LOG_FATAL},
      {"Two", h, 1, kModule + "M, " + kProcedure + "Two, ", false, MVScriptLogMsg::LOG_FATAL},
      {"Divide", h, 1, kModule + "M, " + kProcedure + "Divide, " + kLine + ":5, VBScript runtime error, Division by zero",
       true, MVScriptLogMsg::LOG_FATAL},
      {"Raised", h, 0, "x (" + kModule + "M, " + kProcedure + "Raised, " + kLine + ":8)", true,
       MVScriptLogMsg::LOG_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.procedure) + " " + std::to_string(c.handle));
    host.GetMsgLogP()->Init();
    com::Variant result;
    // Both branches of the conditional must have the span type, so the empty branch is spelled out
    // and the one-element array converts to it.
    EXPECT_FALSE(host.CallScript(c.procedure, c.handle, c.args ? oneArg : std::span<const com::Variant* const>(),
                                 result));
    if (c.whole) {
      EXPECT_EQ(Text(), c.prefix);
    } else {
      EXPECT_EQ(Text().substr(0, c.prefix.size()), c.prefix) << Text();
    }
    EXPECT_EQ(Type(), c.type);
  }
}

TEST_F(MVScriptServerTest, ObjectsAreSeenByEveryModuleButNotTheirMembers) {
  com::Ptr<MVScriptLogMsg> other(new MVScriptLogMsg(), false);
  EXPECT_TRUE(host.AddObject("Other", other.Get()));
  // A second object whose name differs only in case is refused and logged as fatal; the text
  // starts with the module prefix and then the refused name.
  EXPECT_FALSE(host.AddObject("other", other.Get()));
  EXPECT_EQ(Type(), MVScriptLogMsg::LOG_FATAL);
  EXPECT_EQ(Text().substr(0, kModule.size() + 5), kModule + "other") << Text();
  host.GetMsgLogP()->Init();
  const long h = host.AddCode(
      "Sub Warn()\n Other.RaiseWarning \"w\"\nEnd Sub\n"
      "Sub Bare()\n RaiseWarning \"w\"\nEnd Sub\n",
      "Objects", "");
  com::Variant result;
  EXPECT_TRUE(host.CallScript("Warn", h, {}, result));
  EXPECT_EQ(other->GetStrMsg(), "w");
  // Objects are visible from a module added later, but their members are not global names, so the
  // bare RaiseWarning makes the call fail.
  EXPECT_FALSE(host.CallScript("Bare", h, {}, result));
}

TEST(MVScriptServerUI, MessageBoxesFollowTheSwitch) {
  for (bool disabled : {true, false}) {
    SCOPED_TRACE(disabled);
    // The switch is set before the host is built; the last pass sets it back to false, leaving
    // message boxes enabled for later tests.
    MVScriptServer::gSetUIDisabled(disabled);
    MVScriptServer host("VBScript", -1);
    const long h = host.AddCode("Function Ask()\n Ask = MsgBox(\"Continue?\")\nEnd Function\n", "UI", "");
    com::Variant result;
    testing::internal::CaptureStdout();
    EXPECT_EQ(host.CallScript("Ask", h, {}, result), !disabled);
    const std::string out = testing::internal::GetCapturedStdout();
    // With message boxes enabled the prompt goes to standard output with a newline; disabled,
    // MsgBox makes the call fail and prints nothing.
    EXPECT_EQ(out, disabled ? "" : "Continue?\n");
  }
}

TEST(MVScriptServerValidate, ChecksInAHostOfItsOwnOrInTheGivenOneWithoutRunning) {
  std::string error;
  // With a null host the check uses a host of its own, and the error pointer may be null when no
  // text is wanted.
  EXPECT_TRUE(MVScriptServer::ValidateScriptSyntax("Function F()\n F = 1\nEnd Function\n", "Good", &error, nullptr));
  EXPECT_EQ(error, "");
  EXPECT_FALSE(MVScriptServer::ValidateScriptSyntax("If\n", "Bad", &error, nullptr));
  // The reported module is Global, and the second argument appears as the file name.
  const std::string prefix = "Failed to add code to module Global; from file Bad; " + kLine + ":1, ";
  EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
  EXPECT_FALSE(MVScriptServer::ValidateScriptSyntax("If\n", "Bad", nullptr, nullptr));

  // The check adds nothing to the given host and runs nothing: top-level
  // code that would fail there passes.
  MVScriptServer host("VBScript", -1);
  EXPECT_TRUE(MVScriptServer::ValidateScriptSyntax("Function F()\n F = 1\nEnd Function\nx = 1 / 0\n", "Good",
                                                   nullptr, &host));
  // Checking in a given host runs no top-level code and adds no procedure or module there, so the
  // host still has only Global.
  EXPECT_FALSE(host.GetProcedure(host.GetModule(0L), "f"));
  EXPECT_EQ(host.GetModuleCount(), 1);
}

}  // namespace
