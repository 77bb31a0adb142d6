// MSGLibMessageSource: message texts by number from one catalogue file.
#include "MSGLibMessageSource.h"

#include <mutex>

#include "DBMessage.h"
#include "mvcore/MVString.h"

const char* const MSGLibMessageSource::kInvalidText =
    "The MSGLibMessageSource specified is invalid or invalid language code. ";

MSGLibMessageSource::MSGLibMessageSource(const char* prmDirectory, const char* prmPrefix,
                                         const char* prmDefaultLanguage)
    : itsMessageFileP(new MessageFile(prmDirectory, prmPrefix, prmDefaultLanguage)) {
  if (prmDefaultLanguage != nullptr && *prmDefaultLanguage != '\0' && !itsMessageFileP->IsOpen()) {
    itsMessageFileP->SetLanguage(prmDefaultLanguage);
  }
}

MSGLibMessageSource::~MSGLibMessageSource() = default;

unsigned long MSGLibMessageSource::Release() {
  const unsigned long n = --_itsCounter;
  if (n == 0) delete this;
  return n;
}

void MSGLibMessageSource::SwitchLanguage(const MVFormatContext& prmContext) {
  const char* code = prmContext.languageCode;
  if (*code != '\0' && !MVIsEqualText(code, itsMessageFileP->GetLanguage(), MVString::NoCaseSensitive)) {
    itsMessageFileP->SetLanguage(code);
  }
}

std::string MSGLibMessageSource::GetText(long prmNumber, const MVFormatContext& prmContext,
                                         va_list prmArguments) {
  std::lock_guard<os_critical_section> guard(itsMessageFileP_CS);
  SwitchLanguage(prmContext);
  if (!itsMessageFileP->IsOpen()) return kInvalidText;
  DBMessage reader(itsMessageFileP);
  return reader.Read(prmNumber, prmArguments);
}

std::string MSGLibMessageSource::GetText(long prmNumber, const MVFormatContext& prmContext,
                                         const char* prmExpected, bool* prmFellBack, va_list prmArguments) {
  std::lock_guard<os_critical_section> guard(itsMessageFileP_CS);
  if (prmFellBack != nullptr) *prmFellBack = false;
  SwitchLanguage(prmContext);
  if (!itsMessageFileP->IsOpen()) return kInvalidText;
  DBMessage reader(itsMessageFileP);
  std::string text = reader.Read(prmNumber, prmExpected, prmArguments);
  if (prmFellBack != nullptr) *prmFellBack = reader.FellBack();
  return text;
}

std::string MSGLibMessageSource::GetTextArgs(long prmNumber, const MVFormatContext& prmContext, ...) {
  va_list args;
  va_start(args, prmContext);
  std::string text = GetText(prmNumber, prmContext, args);
  va_end(args);
  return text;
}

std::string MSGLibMessageSource::GetText(long prmNumber, const MVFormatContext& prmContext) {
  return GetTextArgs(prmNumber, prmContext);
}

std::string MSGLibMessageSource::AsString(long prmCode, const std::vector<std::string>& prmArguments,
                                          const MVFormatContext& prmContext) {
  std::lock_guard<os_critical_section> guard(itsMessageFileP_CS);
  SwitchLanguage(prmContext);
  if (!itsMessageFileP->IsOpen()) return kInvalidText;
  DBMessage reader(itsMessageFileP);
  return reader.CustomRead(prmCode, prmArguments);
}

bool MSGLibMessageSource::IsValid() const {
  std::lock_guard<os_critical_section> guard(itsMessageFileP_CS);
  return itsMessageFileP->IsOpen();
}

const char* MSGLibMessageSource::GetDefaultLanguage() const {
  std::lock_guard<os_critical_section> guard(itsMessageFileP_CS);
  return itsMessageFileP->IsOpen() ? itsMessageFileP->GetLanguage().c_str() : nullptr;
}

std::vector<std::string> MSGLibMessageSource::GetAvailableLanguages() const {
  std::lock_guard<os_critical_section> guard(itsMessageFileP_CS);
  if (!itsMessageFileP->IsOpen()) return {};
  return itsMessageFileP->GetAvailableLanguages();
}
