// ZEPMessage: one component's message catalogue as the system sees it:
// texts by number, in the chosen language, formatted printf-style.
//
// The catalogue "<prefix>.<language>.LAN" is opened from a directory when the
// object is made (falling back to the default language or to any catalogue
// of that prefix when the language has none). A fetch may run on any thread.
// SetLanguage takes effect at the next fetch and is meant for start-up,
// before fetches run concurrently.
#ifndef ZEPLIB_ZEPMESSAGE_H
#define ZEPLIB_ZEPMESSAGE_H

#include <cstdarg>
#include <string>

class MSGLibMessageSource;
class MVFormatContext;

class ZEPMessage {
 public:
  // The arguments that the callers of a number pass, as a printf format of
  // their conversions alone ("%d%s"; "" for none).
  typedef const char* (*ArgumentTable)(int prmNumber);
  // The table of a catalogue whose texts take no arguments.
  static const char* NoArguments(int prmNumber);

  // Opens the catalogue of prmPrefix in prmLanguage (also the default
  // language) from prmDirectory. At most 4 characters of the code are kept.
  // With an argument table, a text whose conversions do not fit the
  // arguments of its number is never used as a format: the fetch answers
  // "Message <number>" with the arguments, and the warning stream says so
  // once per number. Without one, the callers are trusted.
  ZEPMessage(const char* prmDirectory, const char* prmPrefix, const char* prmLanguage,
             ArgumentTable prmArguments = nullptr);
  ~ZEPMessage();

  ZEPMessage(const ZEPMessage&) = delete;
  ZEPMessage& operator=(const ZEPMessage&) = delete;

  // The text of message prmNumber formatted with the arguments, without its
  // trailing point. The arguments must match the conversions of the text.
  // Without an open catalogue the answer is the message source's "invalid"
  // text; an unknown number names itself and the catalogue file.
  std::string FetchMessage(int prmNumber, ...);
  std::string FetchMessage(int prmNumber, va_list prmArguments);

  // Requests another language (at most 4 characters); the catalogue file
  // switches at the next fetch.
  void SetLanguage(const char* prmLanguage);
  // The language last requested, even when the catalogue fell back to
  // another one.
  const char* GetLanguage() const;
  // A catalogue file is open.
  bool IsValid() const;

 private:
  struct Refused;  // the numbers whose text was refused, reported once each

  MSGLibMessageSource* messageFileP;
  MVFormatContext* formatContextP;
  ArgumentTable arguments;
  std::string prefix;
  Refused* refusedP;
};

#endif  // ZEPLIB_ZEPMESSAGE_H
