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

// By the table of well-formed byte sequences: the lead byte decides the
// length and the range of the second byte (narrower after E0, ED, F0 and F4,
// which shuts out overlong forms, surrogates and code points past
// U+10FFFF); every later byte is 80 to BF.
std::size_t ZEPFindInvalidUtf8(std::string_view prmText) {
  const std::size_t size = prmText.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = static_cast<unsigned char>(prmText[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return i;  // 80 to C1 and F5 to FF begin no character
    }
    if (size - i < length) return i;
    const unsigned char second = static_cast<unsigned char>(prmText[i + 1]);
    if (second < low || second > high) return i;
    for (std::size_t k = 2; k < length; ++k) {
      if ((static_cast<unsigned char>(prmText[i + k]) & 0xC0) != 0x80) return i;
    }
    i += length;
  }
  return std::string_view::npos;
}
