// MSGLibMessageSource: the core library's message source over one catalogue
// file, switching the file's language to the one each request asks for.
//
// Every use of the file runs under the source's lock, so one source may
// serve several threads. A request in another language than the file's
// current one reopens the file in that language first (with the file's
// fall-backs and warnings).
#ifndef MESSAGELIB_MSGLIBMESSAGESOURCE_H
#define MESSAGELIB_MSGLIBMESSAGESOURCE_H

#include <cstdarg>
#include <string>
#include <vector>

#include "MVSmartPtr.h"
#include "MessageFile.h"
#include "mvcore/MVCounter.h"
#include "mvcore/MVMessageSource.h"
#include "mvcore/os_sync.h"

class MSGLibMessageSource : public MVMessageSource {
 public:
  // The answer of every request while no catalogue is open.
  static const char* const kInvalidText;

  // Opens the catalogue "<prmPrefix>.<prmDefaultLanguage>.LAN" of
  // prmDirectory at once (with the fall-backs) when a default is given.
  MSGLibMessageSource(const char* prmDirectory, const char* prmPrefix,
                      const char* prmDefaultLanguage);
  ~MSGLibMessageSource() override;

  MSGLibMessageSource(const MSGLibMessageSource&) = delete;
  MSGLibMessageSource& operator=(const MSGLibMessageSource&) = delete;

  // The text of error prmCode with each conversion replaced by the next
  // argument text; the trailing point is kept.
  std::string AsString(long prmCode, const std::vector<std::string>& prmArguments,
                       const MVFormatContext& prmContext) override;
  // The text of a number formatted with no / with printf-style arguments,
  // without its trailing point. The arguments must match the text.
  std::string GetText(long prmNumber, const MVFormatContext& prmContext) override;
  std::string GetText(long prmNumber, const MVFormatContext& prmContext,
                      va_list prmArguments) override;
  // As GetText for a caller that names the conversions of the arguments it
  // passes (DBMessage::Read): a text that takes other arguments is not used
  // as a format, and *prmFellBack (when given) tells so.
  std::string GetText(long prmNumber, const MVFormatContext& prmContext, const char* prmExpected,
                      bool* prmFellBack, va_list prmArguments);

  // The catalogue file is open.
  bool IsValid() const override;
  // While valid, the file's current language code; otherwise null.
  const char* GetDefaultLanguage() const override;
  // While valid, the language codes of the catalogue directory; else none.
  std::vector<std::string> GetAvailableLanguages() const override;

  unsigned long AddRef() override { return ++_itsCounter; }
  unsigned long Release() override;
  unsigned long NbRef() const { return _itsCounter; }

 private:
  std::string GetTextArgs(long prmNumber, const MVFormatContext& prmContext, ...);
  // Caller holds the lock.
  void SwitchLanguage(const MVFormatContext& prmContext);

  MVMultiThreadCounter _itsCounter;
  MVSmartPtr<MessageFile> itsMessageFileP;
  mutable os_critical_section itsMessageFileP_CS;
};

#endif  // MESSAGELIB_MSGLIBMESSAGESOURCE_H
