// MessageManager: the server's message catalogue "ZEPServerMsgFile".
//
// Every text and status of the server is fetched by number (ServerMsg) from
// one catalogue per process, read from the folder of the running program.
// The catalogue keeps the language of its first opening; later Init calls
// change only the language of the library's own catalogue.
//
//   if (!MessageManager::Init("ENU")) return ...;           // at start-up
//   std::string name = MessageManager::GetMsgFile().FetchMessage(5114);
//   throw ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NotAGroup, name.c_str());
//
// Threads: Init runs at start-up; fetches may run on any thread.
#ifndef ZEPSERVER_MESSAGEMANAGER_H
#define ZEPSERVER_MESSAGEMANAGER_H

#include <string>

#include "ServerMessageNumbers.h"
#include "ZEP.h"
#include "ZEPStatus.h"

class ZEPMessage;

class MessageManager {
 public:
  // Opens the server catalogue in prmLanguage unless it is open already,
  // then sets the library catalogue's language to prmLanguage. False, with
  // the reason written to ErrStream, when either catalogue is unusable.
  static bool Init(const char* prmLanguage);
  // The server catalogue. Fetching before Init opens it in "ENU", the
  // language every start-up opens it in.
  static ZEPMessage& GetMsgFile();
  // The catalogue exists and has a message file open.
  static bool IsValid();

  // The folder of the running program, with its trailing separator.
  static std::string GetMsgFilePath();
  static const char* GetMsgFileName() { return "ZEPServerMsgFile"; }

 private:
  friend struct MessageManagerCloser;  // deletes the catalogue at process exit
  static ZEPMessage* gMsg;
};

// The text of server message prmNumber formatted with the arguments.
std::string ServerMessage(int prmNumber, ...);

// A status of prmSeverity whose value is prmNumber and whose text is that
// server message formatted with the arguments, raised at prmFile:prmLine.
ZEPStatus ServerStatus(ZEP::StatusType prmSeverity, const char* prmFile, unsigned prmLine, int prmNumber, ...);

#endif  // ZEPSERVER_MESSAGEMANAGER_H
