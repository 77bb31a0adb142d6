// DBMessage: one formatted catalogue text.
#include "DBMessage.h"

#include <cstdio>

#include "MessageFile.h"
#include "mvcore/MVString.h"

namespace {

const char kNoFileText[] = "Unable to open the message file";

}  // namespace

DBMessage::DBMessage(MessageFile* prmFileP) : itsMsgFileP(prmFileP) {}

DBMessage::DBMessage(const DBMessage& prmOther)
    : msgText(prmOther.msgText), msgID(prmOther.msgID), itsMsgFileP(prmOther.itsMsgFileP) {}

DBMessage& DBMessage::operator=(const DBMessage& prmOther) {
  msgText = prmOther.msgText;
  msgID = prmOther.msgID;
  return *this;
}

DBMessage::~DBMessage() = default;

void DBMessage::SetText(const char* prmText) {
  msgText = prmText ? prmText : "";
  msgID = -1;
}

std::string DBMessage::NotFoundText(long prmNumber) const {
  return "This message cannot be found (" + std::to_string(prmNumber) +
         "), please update your message files (" + itsMsgFileP->GetFileName() + ")";
}

const char* DBMessage::Read(long prmNumber, va_list prmArguments) {
  std::string result;
  if (itsMsgFileP == nullptr) {
    result = kNoFileText;
  } else {
    const std::string format = itsMsgFileP->FetchMessage(prmNumber);
    if (format.empty()) {
      result = NotFoundText(prmNumber);
    } else {
      // Bounded: a text longer than the buffer is cut, never overflows.
      char buffer[kTextBufferSize];
      va_list args;
      va_copy(args, prmArguments);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      const int n = std::vsnprintf(buffer, sizeof buffer, format.c_str(), args);
#pragma GCC diagnostic pop
      va_end(args);
      result = n < 0 ? std::string() : std::string(buffer);
    }
    if (!result.empty() && result.back() == '.') result.pop_back();
  }
  msgText = std::move(result);
  msgID = prmNumber;
  return msgText.c_str();
}

const char* DBMessage::Read(long prmNumber, ...) {
  va_list args;
  va_start(args, prmNumber);
  const char* text = Read(prmNumber, args);
  va_end(args);
  return text;
}

const char* DBMessage::TypeStatusRead(long prmType, long prmSequence) {
  return Read(prmType + prmSequence);
}

const char* DBMessage::CustomRead(long prmNumber, const std::vector<std::string>& prmArguments) {
  if (itsMsgFileP == nullptr) {
    msgText = kNoFileText;
  } else {
    const std::string format = itsMsgFileP->FetchMessage(prmNumber);
    msgText = format.empty() ? NotFoundText(prmNumber) : MVPrintf(format, prmArguments);
  }
  msgID = prmNumber;
  return msgText.c_str();
}
