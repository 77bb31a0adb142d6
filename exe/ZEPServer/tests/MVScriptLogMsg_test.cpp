// The script object "LogMsg": what scripts raise through it and the texts it
// builds from engine errors.
#include "MVScriptLogMsg.h"

#include <gtest/gtest.h>

#include <string>

#include "MessageManager.h"
#include "comrt/ptr.h"
#include "vbs/ScriptControl.h"

namespace {

// The fixture owns one log object and one VBScript control that sees it under the name LogMsg;
// every case below reads the outcome from that same object.
class MVScriptLogMsgTest : public ::testing::Test {
 protected:
  MVScriptLogMsgTest() : log(new MVScriptLogMsg(), false) {
    control.SetLanguage("VBScript");
    control.AddObject("LogMsg", static_cast<IDispatch*>(log.Get()));
  }
  // Runs prmBody as the body of a Sub; true when it ended without error.
  bool Run(const std::string& prmBody) {
    // After each Reset the object is added again, so every run talks to the same log instance and
    // nothing else carries over between runs.
    control.Reset();
    control.AddObject("LogMsg", static_cast<IDispatch*>(log.Get()));
    control.AddCode("Sub P()\n" + prmBody + "\nEnd Sub\n");
    try {
      control.Run("P");
      return true;
    } catch (const vbs::ControlError&) {
      return false;
    }
  }

  com::Ptr<MVScriptLogMsg> log;
  vbs::ScriptControl control;
};

TEST_F(MVScriptLogMsgTest, RaisedMessagesSetTextAndType) {
  const std::string t240(240, 't');
  std::string e240;
  for (int i = 0; i < 240; ++i) e240 += "\xC3\xA9";  // 240 characters, 480 bytes
  struct Case {
    const char* name;
    std::string before;  // message already held
    std::string body;
    bool completes;
    std::string message;
    int type;
  } cases[] = {
      {"warnings join with a comma", "", "LogMsg.RaiseWarning \"a\"\nLogMsg.RaiseWarning \"b\"", true, "a,b",
       MVScriptLogMsg::LOG_WARNING},
      {"a number arrives as text", "", "LogMsg.RaiseWarning 5", true, "5", MVScriptLogMsg::LOG_WARNING},
      {"250 + 10 characters: dropped", std::string(250, 'm'), "LogMsg.RaiseWarning \"0123456789\"",
       true, std::string(250, 'm'), MVScriptLogMsg::LOG_WARNING},
      {"243 + 10 characters: appended", std::string(243, 'm'), "LogMsg.RaiseWarning \"0123456789\"", true,
       std::string(243, 'm') + ",0123456789", MVScriptLogMsg::LOG_WARNING},
      {"244 + 10 characters: dropped", std::string(244, 'm'), "LogMsg.RaiseWarning \"0123456789\"", true,
       std::string(244, 'm'), MVScriptLogMsg::LOG_WARNING},
      {"characters, not bytes, are counted", e240, "LogMsg.RaiseWarning \"0123456789\"", true,
       e240 + ",0123456789", MVScriptLogMsg::LOG_WARNING},
      {"bytes beyond the limit are not", t240 + t240, "LogMsg.RaiseWarning \"0123456789\"", true, t240 + t240,
       MVScriptLogMsg::LOG_WARNING},
      {"an error replaces and ends the procedure", "old", "LogMsg.RaiseError \"x\"\nLogMsg.RaiseWarning \"never\"",
       false, "x", MVScriptLogMsg::LOG_ERROR},
      {"a fatal error replaces and ends the procedure", "old", "LogMsg.RaiseFatal \"f\"", false, "f",
       MVScriptLogMsg::LOG_FATAL},
      {"a trapped error lets the script go on", "",
       "On Error Resume Next\nLogMsg.RaiseError \"x\"\nLogMsg.RaiseWarning \"w\"", true, "x,w",
       MVScriptLogMsg::LOG_WARNING},
      {"a trapped error keeps its type", "", "On Error Resume Next\nLogMsg.RaiseWarning \"w\"\nLogMsg.RaiseError \"x\"",
       true, "x", MVScriptLogMsg::LOG_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Init clears the text and resets the type to LOG_OK, so each case starts clean before its
    // prepared text is set.
    log->Init();
    log->SetStrMsg(c.before);
    EXPECT_EQ(Run(c.body), c.completes);
    EXPECT_EQ(log->GetStrMsg(), c.message);
    EXPECT_EQ(log->GetMessageType(), c.type);
  }
}

TEST_F(MVScriptLogMsgTest, ARaisedErrorReachesTheEngineAsARunTimeError) {
  EXPECT_FALSE(Run("LogMsg.RaiseFatal \"stop\""));
  // Every raise reaches the engine as E_FAIL, and the line is that of the raising statement inside
  // the Sub P wrapper.
  EXPECT_EQ(control.Error().Number, static_cast<int32_t>(E_FAIL));
  EXPECT_EQ(control.Error().Line, 2);
}

// AddError either adds a location to text raised by the script or builds the whole text from the
// engine error, depending on the type held.
TEST(MVScriptLogMsgAddError, BuildsTheTextOfAnEngineError) {
  const std::string module = ServerMessage(ServerMsg::ScriptErrorModule);
  const std::string procedure = ServerMessage(ServerMsg::ScriptErrorProcedure);
  const std::string line = ServerMessage(ServerMsg::ScriptErrorLine);
  const std::string noLine = ServerMessage(ServerMsg::ScriptErrorNoLine);
  vbs::ErrorInfo runtime;
  runtime.Number = 11;
  runtime.Source = "VBScript runtime error";
  runtime.Description = "Division by zero";
  runtime.Line = 7;
  vbs::ErrorInfo compile;
  compile.Number = 1002;
  compile.Source = "VBScript compilation error";
  compile.Description = "Syntax error";
  compile.Text = "x = ";
  compile.Line = 2;
  compile.Column = 5;
  vbs::ErrorInfo bare;

  struct Case {
    const char* name;
    MVScriptLogMsg::MessageType type;
    std::string before;
    const vbs::ErrorInfo& error;
    std::string name1, name2;
    std::string message;
    int typeAfter;
  } cases[] = {
      {"raised error keeps its text", MVScriptLogMsg::LOG_ERROR, "x", runtime, "M", "P",
       "x (" + module + "M, " + procedure + "P, " + line + ":7)", MVScriptLogMsg::LOG_ERROR},
      {"raised fatal keeps its text", MVScriptLogMsg::LOG_FATAL, "f", bare, "", "", "f (" + noLine + ")",
       MVScriptLogMsg::LOG_FATAL},
      {"run-time error in P of M", MVScriptLogMsg::LOG_OK, "", runtime, "M", "P",
       module + "M, " + procedure + "P, " + line + ":7, VBScript runtime error, Division by zero",
       MVScriptLogMsg::LOG_FATAL},
      {"compile error, no names: the line comes first", MVScriptLogMsg::LOG_OK, "", compile, "", "",
       line + ":2, VBScript compilation error, Syntax error, x = ", MVScriptLogMsg::LOG_FATAL},
      {"only the second name", MVScriptLogMsg::LOG_OK, "", runtime, "", "P",
       procedure + "P, " + line + ":7, VBScript runtime error, Division by zero", MVScriptLogMsg::LOG_FATAL},
      {"nothing known", MVScriptLogMsg::LOG_OK, "", bare, "M", "", module + "M, " + noLine,
       MVScriptLogMsg::LOG_FATAL},
      // Warnings raised before the error are replaced by it (counted already).
      {"warnings give way", MVScriptLogMsg::LOG_WARNING, "a,b", bare, "", "", noLine, MVScriptLogMsg::LOG_FATAL},
  };
  // One log is reused across cases because each case sets both text and type before AddError.
  com::Ptr<MVScriptLogMsg> log(new MVScriptLogMsg(), false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log->SetStrMsg(c.before);
    log->SetMessageType(c.type);
    log->AddError(c.error, c.name1, c.name2);
    EXPECT_EQ(log->GetStrMsg(), c.message);
    EXPECT_EQ(log->GetMessageType(), c.typeAfter);
  }
  log->Init();
  EXPECT_EQ(log->GetStrMsg(), "");
  EXPECT_EQ(log->GetMessageType(), MVScriptLogMsg::LOG_OK);
  // UEFatal replaces the text and forces LOG_FATAL without any engine error.
  log->UEFatal("broken");
  EXPECT_EQ(log->GetStrMsg(), "broken");
  EXPECT_EQ(log->GetMessageType(), MVScriptLogMsg::LOG_FATAL);
}

}  // namespace
