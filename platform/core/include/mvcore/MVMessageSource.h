// MVMessageSource, MVFormatContext: the interface of a source of message
// texts by number, and the language in which they are asked for.
#ifndef MVCORE_MVMESSAGESOURCE_H
#define MVCORE_MVMESSAGESOURCE_H

#include <cstdarg>
#include <string>
#include <vector>

// What a text is asked for in: a language code of up to four characters
// ("ENU"), NUL-terminated; empty means the source's current language.
class MVFormatContext {
 public:
  char languageCode[5] = {0, 0, 0, 0, 0};

  // Copies at most four characters of prmCode.
  void SetLanguageCode(const char* prmCode) {
    int i = 0;
    for (; prmCode != nullptr && i < 4 && prmCode[i] != '\0'; ++i) languageCode[i] = prmCode[i];
    for (; i < 5; ++i) languageCode[i] = '\0';
  }
};

// A catalogue of message texts, reference counted by its implementation.
class MVMessageSource {
 public:
  virtual ~MVMessageSource() = default;

  // The text of error number prmCode, formatted with prmArguments in order.
  virtual std::string AsString(long prmCode, const std::vector<std::string>& prmArguments,
                               const MVFormatContext& prmContext) = 0;
  // The text of message prmNumber without / with printf-style arguments.
  virtual std::string GetText(long prmNumber, const MVFormatContext& prmContext) = 0;
  virtual std::string GetText(long prmNumber, const MVFormatContext& prmContext,
                              va_list prmArguments) = 0;
  virtual bool IsValid() const = 0;
  // The current language code; null when not valid.
  virtual const char* GetDefaultLanguage() const = 0;
  virtual std::vector<std::string> GetAvailableLanguages() const = 0;
  virtual unsigned long AddRef() = 0;
  virtual unsigned long Release() = 0;
};

#endif  // MVCORE_MVMESSAGESOURCE_H
