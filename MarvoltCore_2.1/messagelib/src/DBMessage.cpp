// DBMessage: one formatted catalogue text.
#include "DBMessage.h"

#include <cstdio>
#include <cstring>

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

bool DBMessage::ArgumentKinds(const std::string& prmFormat, std::string& prmKinds) {
  prmKinds.clear();
  for (std::size_t i = 0; i < prmFormat.size(); ++i) {
    if (prmFormat[i] != '%') continue;
    std::size_t j = i + 1;
    if (j < prmFormat.size() && prmFormat[j] == '%') {
      i = j;
      continue;
    }
    // Flags, width and precision take no argument unless written as '*'.
    while (j < prmFormat.size() && std::string("-+ #0123456789.").find(prmFormat[j]) != std::string::npos) ++j;
    int longs = 0;
    while (j < prmFormat.size() && (prmFormat[j] == 'l' || prmFormat[j] == 'h')) {
      if (prmFormat[j] == 'l') ++longs;
      ++j;
    }
    if (j >= prmFormat.size()) return false;
    const char c = prmFormat[j];
    if (std::string("diouxXc").find(c) != std::string::npos) {
      prmKinds += longs == 0 ? 'i' : longs == 1 ? 'l' : 'L';
    } else if (std::string("fFeEgGaA").find(c) != std::string::npos && longs <= 1) {
      prmKinds += 'f';
    } else if (c == 's' && longs == 0) {
      prmKinds += 's';
    } else if (c == 'p' && longs == 0) {
      prmKinds += 'p';
    } else {
      return false;  // '*', '$', %n, %ls, %Lf and the like
    }
    i = j;
  }
  return true;
}

const char* DBMessage::Read(long prmNumber, const char* prmExpected, va_list prmArguments) {
  fellBack = false;
  if (prmExpected == nullptr || itsMsgFileP == nullptr) return Read(prmNumber, prmArguments);
  const std::string format = itsMsgFileP->FetchMessage(prmNumber);
  std::string textKinds, expectedKinds;
  const bool expectedValid = ArgumentKinds(prmExpected, expectedKinds);
  if (format.empty() || (expectedValid && ArgumentKinds(format, textKinds) && textKinds == expectedKinds))
    return Read(prmNumber, prmArguments);

  // The number, and the arguments formatted with the caller's own
  // conversions: nothing read from the file decides how they are read.
  fellBack = true;
  std::string result = "Message " + std::to_string(prmNumber);
  if (expectedValid && !expectedKinds.empty()) {
    std::string own;
    for (std::size_t i = 0, n = 0; i < std::strlen(prmExpected); ++i) {
      if (prmExpected[i] == '%' && n++ > 0) own += ", ";
      own += prmExpected[i];
    }
    char buffer[kTextBufferSize];
    va_list args;
    va_copy(args, prmArguments);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::vsnprintf(buffer, sizeof buffer, own.c_str(), args);
#pragma GCC diagnostic pop
    va_end(args);
    if (n >= 0) result += std::string(": ") + buffer;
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
