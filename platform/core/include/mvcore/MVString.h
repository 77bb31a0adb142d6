// MVString: a std::string with the core library's text helpers, and MVPrintf.
//
// Text is UTF-8 bytes. Case rules fold ASCII letters only; other bytes are
// compared as they are.
#ifndef MVCORE_MVSTRING_H
#define MVCORE_MVSTRING_H

#include <string>
#include <string_view>
#include <vector>

class MVString : public std::string {
 public:
  enum { CaseSensitive = 0, NoCaseSensitive = 1 };
  static constexpr size_type npos = std::string::npos;

  MVString() = default;
  MVString(const char* prmText) : std::string(prmText ? prmText : "") {}
  MVString(const char* prmText, size_type prmLength) : std::string(prmText, prmLength) {}
  MVString(const std::string& prmText) : std::string(prmText) {}
  MVString(std::string&& prmText) : std::string(std::move(prmText)) {}
  MVString(std::string_view prmText) : std::string(prmText) {}

  const char* AsChar() const { return c_str(); }

  // Equal texts; with NoCaseSensitive, ASCII letters match either case.
  bool IsEqual(std::string_view prmOther, int prmCaseFlag = CaseSensitive) const;

  // strcmp ignoring the case of ASCII letters: <0, 0, >0. Null counts as "".
  static int MVstricmp(const char* prmA, const char* prmB);

  // Lower-cases ASCII letters in place.
  MVString& Lower();
  // Position of prmWhat at or after prmFrom; npos when absent.
  size_type Find(std::string_view prmWhat, size_type prmFrom = 0) const;
  // Up to prmCount bytes from prmPos; "" when prmPos is past the end.
  MVString SubStr(size_type prmPos, size_type prmCount = npos) const;
  // Remove leading / trailing blanks (space, tab, CR, LF, VT, FF) in place.
  MVString& LTrim();
  MVString& RTrim();
};

// Free forms of the same rules, for plain std::string.
bool MVIsEqualText(std::string_view prmA, std::string_view prmB, int prmCaseFlag);
std::string MVToLower(std::string_view prmText);
std::string MVTrim(std::string_view prmText);

// Replaces each printf-style conversion of prmFormat ("%s", "%d", "%-10s",
// "%1$s" ...) by the next text of prmArguments, in order, whatever its type
// letter; "%%" gives "%". A conversion without a text left gives "".
std::string MVPrintf(std::string_view prmFormat, const std::vector<std::string>& prmArguments);

#endif  // MVCORE_MVSTRING_H
