// Text helpers of the core library: ASCII-only case rules and MVPrintf.
#include "mvcore/MVString.h"

#include <cstring>

namespace {

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

bool MVIsEqualText(std::string_view prmA, std::string_view prmB, int prmCaseFlag) {
  if (prmA.size() != prmB.size()) return false;
  if (prmCaseFlag == MVString::CaseSensitive) return prmA == prmB;
  for (std::size_t i = 0; i < prmA.size(); ++i) {
    if (AsciiLower(prmA[i]) != AsciiLower(prmB[i])) return false;
  }
  return true;
}

std::string MVToLower(std::string_view prmText) {
  std::string out(prmText);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string MVTrim(std::string_view prmText) {
  std::size_t first = 0, last = prmText.size();
  while (first < last && IsBlank(prmText[first])) ++first;
  while (last > first && IsBlank(prmText[last - 1])) --last;
  return std::string(prmText.substr(first, last - first));
}

bool MVString::IsEqual(std::string_view prmOther, int prmCaseFlag) const {
  return MVIsEqualText(*this, prmOther, prmCaseFlag);
}

int MVString::MVstricmp(const char* prmA, const char* prmB) {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(prmA ? prmA : "");
  const unsigned char* b = reinterpret_cast<const unsigned char*>(prmB ? prmB : "");
  for (;; ++a, ++b) {
    int ca = static_cast<unsigned char>(AsciiLower(static_cast<char>(*a)));
    int cb = static_cast<unsigned char>(AsciiLower(static_cast<char>(*b)));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

MVString& MVString::Lower() {
  for (char& c : *this) c = AsciiLower(c);
  return *this;
}

MVString::size_type MVString::Find(std::string_view prmWhat, size_type prmFrom) const {
  return std::string_view(*this).find(prmWhat, prmFrom);
}

MVString MVString::SubStr(size_type prmPos, size_type prmCount) const {
  if (prmPos >= size()) return MVString();
  return MVString(substr(prmPos, prmCount));
}

MVString& MVString::LTrim() {
  size_type n = 0;
  while (n < size() && IsBlank((*this)[n])) ++n;
  erase(0, n);
  return *this;
}

MVString& MVString::RTrim() {
  size_type n = size();
  while (n > 0 && IsBlank((*this)[n - 1])) --n;
  erase(n);
  return *this;
}

// A conversion is '%', then flags, width, precision, length modifiers (and a
// positional "n$"), then one conversion letter. A '%' at the very end is
// kept as it stands.
std::string MVPrintf(std::string_view prmFormat, const std::vector<std::string>& prmArguments) {
  static const char kModifiers[] = "0123456789.-+ #'$*hlLqjzt";
  std::string out;
  out.reserve(prmFormat.size());
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < prmFormat.size()) {
    char c = prmFormat[i];
    if (c != '%' || i + 1 >= prmFormat.size()) {
      out += c;
      ++i;
      continue;
    }
    if (prmFormat[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    std::size_t j = i + 1;
    while (j < prmFormat.size() && std::strchr(kModifiers, prmFormat[j]) != nullptr) ++j;
    if (j >= prmFormat.size()) {  // unfinished conversion: keep the text
      out.append(prmFormat.substr(i));
      break;
    }
    if (next < prmArguments.size()) out += prmArguments[next];
    ++next;
    i = j + 1;
  }
  return out;
}
