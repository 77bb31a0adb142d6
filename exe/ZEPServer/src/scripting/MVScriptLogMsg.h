// MVScriptLogMsg: the script object "LogMsg", where the message of one
// script run accumulates.
//
// Scripts raise messages through its dispatch members:
//
//   LogMsg.RaiseWarning "no e-mail address"   ' appended, the script goes on
//   LogMsg.RaiseError "customer unknown"      ' replaces, ends the procedure
//   LogMsg.RaiseFatal "target unreachable"    ' replaces, ends the procedure
//
// RaiseError and RaiseFatal answer E_FAIL, which the script engine turns into
// a run-time error of the calling procedure (trappable with On Error Resume
// Next). Every raise sets the message type, so the last one decides it.
//
// The script host (MVScriptServer) writes the engine's errors into the same
// object (AddError, UEFatal); the host's owner reads the text and type after
// each call, turns them into statuses and resets the object (Init).
//
// A raised message counts for nothing by itself: it becomes part of the
// status of the exit that raised it, and so of the object's outcome, which
// the transfer counts once.
//
// Ownership and threads: reference-counted (the host keeps one reference,
// the script engine another); used on its host's thread only, no lock.
#ifndef ZEPSERVER_MVSCRIPTLOGMSG_H
#define ZEPSERVER_MVSCRIPTLOGMSG_H

#include <string>

#include "comrt/dispobject.h"

namespace vbs {
struct ErrorInfo;
}

class MVScriptLogMsg : public com::DispatchObject {
 public:
  enum MessageType { LOG_OK = 0, LOG_WARNING = 1, LOG_ERROR = 2, LOG_FATAL = 3 };

  // A warning is appended only while the message and the new text together
  // stay below this many characters.
  static constexpr std::size_t MaxWarningLength = 254;

  // Empty message, LOG_OK. Made with one reference held by the
  // caller (com::Ptr<MVScriptLogMsg>(new MVScriptLogMsg(), false)).
  MVScriptLogMsg();

  // Empty message, LOG_OK.
  void Init();
  std::string GetStrMsg() const { return message; }
  void SetStrMsg(const std::string& prmMessage) { message = prmMessage; }
  int GetMessageType() const { return messageType; }
  void SetMessageType(MessageType prmType) { messageType = prmType; }
  // Replaces the message with prmText and makes it fatal.
  void UEFatal(const std::string& prmText);

  // Builds the text of an engine error. The location is made of the two
  // names (module, procedure; each only when not empty) and the line. After
  // a script raised an error or a fatal error through this object, the
  // raised text is kept and the location follows in parentheses; otherwise
  // the message becomes fatal: location, then source, description and line
  // of code where the engine gave them.
  void AddError(const vbs::ErrorInfo& prmError, const std::string& prmName1, const std::string& prmName2);

 protected:
  ~MVScriptLogMsg() override = default;

 private:
  void RaiseError(const std::string& prmDescription);
  void RaiseFatal(const std::string& prmDescription);
  void RaiseWarning(const std::string& prmDescription);

  std::string message;
  MessageType messageType = LOG_OK;
};

#endif  // ZEPSERVER_MVSCRIPTLOGMSG_H
