// Y4Text: the adapter's small text functions: trimming, comparison without
// regard to case, and the parser of name=value conditions.
#ifndef ZEPY4_Y4TEXT_H
#define ZEPY4_Y4TEXT_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The position of the first character of prmText that is not white space
// and the length up to the last such character; true when anything was
// cut. prmText is UTF-8: an invalid sequence throws com::ComError
// E_INVALIDARG. A null text is empty.
bool trim(const char* prmText, std::size_t& prmPosition, std::size_t& prmLength);
// prmText without leading and trailing white space; same errors.
std::string trim(const std::string& prmText);

// Less-than without regard to (ASCII) case; a proper prefix is less.
bool cmp_nocase(const std::string& prmA, const std::string& prmB);

// The result of ParseCondition: whether the text was well-formed, and the
// (name, value) pairs read, in order (a name may come more than once).
struct Y4Condition {
  bool valid = true;
  std::vector<std::pair<std::string, std::string>> pairs;
};

// Reads a condition of the form  name = value , name = value ...  Blanks
// (line feeds included) separate words; "=" and "," are words of their
// own. A value that starts with a single or a double quote runs to the
// matching closing quote, blanks, commas, "=" and line feeds included; a
// doubled quote inside stands for one quote. A text that breaks the form
// gives valid false with the pairs read before and at the break; it never
// throws.
Y4Condition ParseCondition(const std::string& prmText);

#endif  // ZEPY4_Y4TEXT_H
