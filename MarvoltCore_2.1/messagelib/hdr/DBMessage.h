// DBMessage: reads one text by number from a message catalogue file and
// formats it, remembering the last text and number it produced.
#ifndef MESSAGELIB_DBMESSAGE_H
#define MESSAGELIB_DBMESSAGE_H

#include <cstdarg>
#include <string>
#include <vector>

class MessageFile;

class DBMessage {
 public:
  // Formatted texts are cut to this many bytes, terminator included.
  static constexpr std::size_t kTextBufferSize = 3000;

  // prmFileP is borrowed and may be null (every read then answers
  // "Unable to open the message file").
  explicit DBMessage(MessageFile* prmFileP);
  DBMessage(const DBMessage& prmOther);
  // Copies the text and the number; the target keeps its own catalogue.
  DBMessage& operator=(const DBMessage& prmOther);
  virtual ~DBMessage();

  // The text of a number formatted printf-style with the arguments, without
  // one trailing point. An unknown number answers "This message cannot be
  // found (<number>), please update your message files (<catalogue path>)".
  // The arguments must match the conversions of the catalogue text.
  const char* Read(long prmNumber, va_list prmArguments);
  const char* Read(long prmNumber, ...);
  // As Read, for a caller that names the arguments it passes: prmExpected
  // is a printf format of their conversions alone ("%d%s"; "" for none).
  // A catalogue text whose conversions take other arguments (a damaged
  // file, a translation with "%s" where a number is passed) is never used
  // as a format: the answer is then "Message <number>", followed by ": "
  // and the arguments when there are any, and FellBack() says so.
  const char* Read(long prmNumber, const char* prmExpected, va_list prmArguments);
  // The last Read could not use the catalogue text as its format.
  bool FellBack() const { return fellBack; }
  // The kinds of the arguments that the conversions of prmFormat take, one
  // letter each: 'i' int, 'l' long, 'L' long long, 'f' double, 's' text,
  // 'p' pointer. False for a conversion that this reader never formats
  // (%n, a '*' width or precision, a numbered argument, an unknown letter).
  static bool ArgumentKinds(const std::string& prmFormat, std::string& prmKinds);
  // The text of a number with each conversion replaced by the next argument
  // text (MVPrintf); a trailing point is kept.
  const char* CustomRead(long prmNumber, const std::vector<std::string>& prmArguments);
  // Read of the sum of the two numbers, without arguments.
  const char* TypeStatusRead(long prmType, long prmSequence);

  const char* GetText() const { return msgText.c_str(); }
  virtual const char* what() const { return msgText.c_str(); }
  long GetID() const { return msgID; }
  // Replaces the text; the number becomes -1.
  void SetText(const char* prmText);

 private:
  std::string NotFoundText(long prmNumber) const;

  std::string msgText;
  long msgID = -1;
  bool fellBack = false;
  MessageFile* itsMsgFileP;
};

#endif  // MESSAGELIB_DBMESSAGE_H
