// ZEPMessage: a component's message catalogue.
#include "ZEPMessage.h"

#include "MSGLibMessageSource.h"
#include "mvcore/MVDebug.h"
#include "mvcore/MVMessageSource.h"

ZEPMessage::ZEPMessage(const char* prmDirectory, const char* prmPrefix, const char* prmLanguage)
    : messageFileP(nullptr), formatContextP(nullptr) {
  MV_TRACE_METHOD(ZEPMessage);
  messageFileP = new MSGLibMessageSource(prmDirectory, prmPrefix, prmLanguage);
  formatContextP = new MVFormatContext;
  formatContextP->SetLanguageCode(prmLanguage);
}

ZEPMessage::~ZEPMessage() {
  MV_TRACE_METHOD(ZEPMessage);
  delete messageFileP;
  delete formatContextP;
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
  return messageFileP->GetText(prmNumber, *formatContextP, prmArguments);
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
