// ZEPMessage: a component's message catalogue.
#include "ZEPMessage.h"

#include <mutex>
#include <set>
#include <sstream>

#include "MSGLibMessageSource.h"
#include "ZEPOutStream.h"
#include "mvcore/MVDebug.h"
#include "mvcore/MVMessageSource.h"

struct ZEPMessage::Refused {
  std::mutex lock;
  std::set<int> numbers;
};

const char* ZEPMessage::NoArguments(int) { return ""; }

ZEPMessage::ZEPMessage(const char* prmDirectory, const char* prmPrefix, const char* prmLanguage,
                       ArgumentTable prmArguments)
    : messageFileP(nullptr),
      formatContextP(nullptr),
      arguments(prmArguments),
      prefix(prmPrefix ? prmPrefix : ""),
      refusedP(new Refused) {
  MV_TRACE_METHOD(ZEPMessage);
  messageFileP = new MSGLibMessageSource(prmDirectory, prmPrefix, prmLanguage);
  formatContextP = new MVFormatContext;
  formatContextP->SetLanguageCode(prmLanguage);
}

ZEPMessage::~ZEPMessage() {
  MV_TRACE_METHOD(ZEPMessage);
  delete messageFileP;
  delete formatContextP;
  delete refusedP;
}

std::string ZEPMessage::FetchMessage(int prmNumber, ...) {
  MV_TRACE_METHOD(ZEPMessage);
  va_list args;
  va_start(args, prmNumber);
  std::string text = FetchMessage(prmNumber, args);
  va_end(args);
  return text;
}

std::string ZEPMessage::FetchMessage(int prmNumber, va_list prmArguments) {
  MV_TRACE_METHOD(ZEPMessage);
  if (messageFileP == nullptr) return MSGLibMessageSource::kInvalidText;
  if (arguments == nullptr) return messageFileP->GetText(prmNumber, *formatContextP, prmArguments);
  const char* expected = arguments(prmNumber);
  bool fellBack = false;
  std::string text =
      messageFileP->GetText(prmNumber, *formatContextP, expected ? expected : "", &fellBack, prmArguments);
  if (fellBack) {
    bool first;
    {
      std::lock_guard<std::mutex> guard(refusedP->lock);
      first = refusedP->numbers.insert(prmNumber).second;
    }
    if (first) {
      // One write: the stream hands on each write as a line of its own.
      std::ostringstream line;
      line << "Message " << prmNumber << " of the catalogue " << prefix
           << ": its text does not take the arguments its callers pass (" << (expected ? expected : "")
           << "); the number is shown in its place. Install an undamaged catalogue\n";
      WrnStream << line.str();
    }
  }
  return text;
}

void ZEPMessage::SetLanguage(const char* prmLanguage) {
  MV_TRACE_METHOD(ZEPMessage);
  formatContextP->SetLanguageCode(prmLanguage);
}

const char* ZEPMessage::GetLanguage() const {
  MV_TRACE_METHOD(ZEPMessage);
  return formatContextP->languageCode;
}

bool ZEPMessage::IsValid() const { return messageFileP != nullptr && messageFileP->IsValid(); }
