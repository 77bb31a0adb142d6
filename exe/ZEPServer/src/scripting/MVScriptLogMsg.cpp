// MVScriptLogMsg: the script object "LogMsg".
#include "MVScriptLogMsg.h"

#include "MessageManager.h"
#include "ServerMessageNumbers.h"
#include "vbs/ScriptControl.h"

namespace {

// Characters of a UTF-8 text: every byte that does not continue a sequence.
std::size_t CharacterCount(const std::string& prmText) {
  std::size_t count = 0;
  for (unsigned char c : prmText)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace

MVScriptLogMsg::MVScriptLogMsg() : DispatchObject("IMVScriptLogMsg") {
  // Each member takes its text as BSTR; the dispatch layer converts whatever
  // the script passes (a number arrives as its text, Null is refused).
  AddMethod("RaiseError", 1, VT_EMPTY, {{"prmDescription", VT_BSTR}}, [this](com::DispCall& c) {
    RaiseError(c.args[0].ToString());
    return E_FAIL;
  });
  AddMethod("RaiseFatal", 2, VT_EMPTY, {{"prmDescription", VT_BSTR}}, [this](com::DispCall& c) {
    RaiseFatal(c.args[0].ToString());
    return E_FAIL;
  });
  AddMethod("RaiseWarning", 3, VT_EMPTY, {{"prmDescription", VT_BSTR}}, [this](com::DispCall& c) {
    RaiseWarning(c.args[0].ToString());
    return S_OK;
  });
}

void MVScriptLogMsg::Init() {
  message.clear();
  messageType = LOG_OK;
}

void MVScriptLogMsg::UEFatal(const std::string& prmText) {
  message = prmText;
  messageType = LOG_FATAL;
}

void MVScriptLogMsg::RaiseError(const std::string& prmDescription) {
  message = prmDescription;
  messageType = LOG_ERROR;
}

void MVScriptLogMsg::RaiseFatal(const std::string& prmDescription) {
  message = prmDescription;
  messageType = LOG_FATAL;
}

// Warnings collect in one comma-separated text of bounded length; a warning
// that does not fit is dropped from the text but still sets the type.
void MVScriptLogMsg::RaiseWarning(const std::string& prmDescription) {
  if (CharacterCount(message) + CharacterCount(prmDescription) < MaxWarningLength) {
    if (!message.empty()) message += ",";
    message += prmDescription;
  }
  messageType = LOG_WARNING;
}

void MVScriptLogMsg::AddError(const vbs::ErrorInfo& prmError, const std::string& prmName1,
                              const std::string& prmName2) {
  const std::string kept = message;
  std::string location;
  if (!prmName1.empty()) location += ServerMessage(ServerMsg::ScriptErrorModule) + prmName1 + ", ";
  if (!prmName2.empty()) location += ServerMessage(ServerMsg::ScriptErrorProcedure) + prmName2 + ", ";
  if (prmError.Line != 0) {
    location += ServerMessage(ServerMsg::ScriptErrorLine) + ":" + std::to_string(prmError.Line);
  } else {
    location += ServerMessage(ServerMsg::ScriptErrorNoLine);
  }

  // The script said what went wrong itself: keep its words, add where.
  if (messageType == LOG_ERROR || messageType == LOG_FATAL) {
    message = kept + " (" + location + ")";
    return;
  }

  message = location;
  for (const std::string* part : {&prmError.Source, &prmError.Description, &prmError.Text})
    if (!part->empty()) message += ", " + *part;
  messageType = LOG_FATAL;
}
