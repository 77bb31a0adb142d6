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
