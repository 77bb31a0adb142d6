#include "ZEPUtl.h"

#include <cerrno>
#include <ostream>

#include "mvcore/MVSystem.h"

std::string ZEPGetLastErrorString() {
  int error = errno;  // before anything else can change it
  return MVErrnoText(error);
}

std::ostream& operator<<(std::ostream& prmOut, const mvvector<std::string>& prmTexts) {
  for (const std::string& text : prmTexts) prmOut << text << '\n';
  return prmOut;
}

bool ZEPIsPlainNumber(const char* prmText) {
  if (prmText == nullptr) return false;
  const char* p = prmText;
  if (*p == '-') ++p;
  bool digit = false;
  bool point = false;
  for (; *p != '\0'; ++p) {
    if (*p >= '0' && *p <= '9') {
      digit = true;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}
