// MessageManager: the server catalogue and the statuses built from it.
#include "MessageManager.h"

#include <cstdarg>
#include <filesystem>
#include <mutex>

#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPMessage.h"
#include "ZEPOutStream.h"
#include "mvcore/MVString.h"
#include "mvcore/MVSystem.h"

ZEPMessage* MessageManager::gMsg = nullptr;

namespace {

// Guards the opening of the catalogue, which Init and the first fetch may race.
std::mutex& OpenMutex() {
  static std::mutex m;
  return m;
}

// Whether the server's catalogue exists in prmLanguage in prmDirectory (its
// file name in any letter case, as the catalogues themselves are found).
bool CatalogueExists(const std::string& prmDirectory, const std::string& prmLanguage) {
  const std::string wanted = std::string(MessageManager::GetMsgFileName()) + "." + prmLanguage + ".LAN";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(prmDirectory, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (MVIsEqualText(it->path().filename().string(), wanted, MVString::NoCaseSensitive)) return true;
  }
  return false;
}

}  // namespace

struct MessageManagerCloser {
  // The lock is made first, so that it is destroyed after this closer.
  MessageManagerCloser() { OpenMutex(); }
  ~MessageManagerCloser() {
    std::lock_guard<std::mutex> lock(OpenMutex());
    delete MessageManager::gMsg;
    MessageManager::gMsg = nullptr;
  }
};
static MessageManagerCloser gMessageManagerCloser;

std::string MessageManager::GetMsgFilePath() {
  const std::filesystem::path program(MVGetProcessPath());
  std::string directory = program.parent_path().string();
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

// A language whose catalogue is not installed runs in English, and one line
// says so (once a process): asked in that language, each catalogue would
// fall back, and say it, at every message it fetches. The line is a note of
// the installation, not a warning of the run: a run that went well ends with
// code 0 on the console and through a client alike. It is written in one
// piece, so that a client gets it as one line.
bool MessageManager::Init(const char* prmLanguage) {
  std::string requested = (prmLanguage != nullptr && *prmLanguage != '\0') ? prmLanguage : "ENU";
  if (!MVIsEqualText(requested, "ENU", MVString::NoCaseSensitive) && !CatalogueExists(GetMsgFilePath(), requested)) {
    static std::once_flag said;
    std::call_once(said, [&] {
      const std::string line = "There is no message catalogue in the language " + requested + " (" +
                               GetMsgFileName() + "." + requested + ".LAN in " + GetMsgFilePath() +
                               "): the messages are in English (ENU)\n";
      OutStream << line << std::flush;
    });
    requested = "ENU";
  }
  const char* language = requested.c_str();
  {
    std::lock_guard<std::mutex> lock(OpenMutex());
    if (gMsg == nullptr) gMsg = new ZEPMessage(GetMsgFilePath().c_str(), GetMsgFileName(), language);
  }
  if (!IsValid()) {
    // One write: the stream hands on each write as a line of its own.
    ErrStream << "Unable to read the message file:\n    Path:     " + GetMsgFilePath() +
                     "\n    File:     " + GetMsgFileName() + "\n    Language: " + language + "\n";
    return false;
  }
  ZEPAdapter::GetMessageFile().SetLanguage(language);
  if (!ZEPAdapter::GetMessageFile().IsValid()) {
    ErrStream << "Unable to initialize message file for ZEPLib\n";
    return false;
  }
  return true;
}

ZEPMessage& MessageManager::GetMsgFile() {
  std::lock_guard<std::mutex> lock(OpenMutex());
  if (gMsg == nullptr) gMsg = new ZEPMessage(GetMsgFilePath().c_str(), GetMsgFileName(), "ENU");
  return *gMsg;
}

bool MessageManager::IsValid() {
  std::lock_guard<std::mutex> lock(OpenMutex());
  return gMsg != nullptr && gMsg->IsValid();
}

std::string ServerMessage(int prmNumber, ...) {
  va_list args;
  va_start(args, prmNumber);
  std::string text = MessageManager::GetMsgFile().FetchMessage(prmNumber, args);
  va_end(args);
  return text;
}

ZEPStatus ServerStatus(ZEP::StatusType prmSeverity, const char* prmFile, unsigned prmLine, int prmNumber, ...) {
  va_list args;
  va_start(args, prmNumber);
  const std::string text = MessageManager::GetMsgFile().FetchMessage(prmNumber, args);
  va_end(args);
  return ZEPErrorCondition(prmSeverity, prmNumber, prmFile, prmLine, text.c_str());
}
