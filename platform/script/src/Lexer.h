// Splits VBScript source into tokens with their line and column.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vbs/Variant.h"

namespace vbs {

enum class TokenType : uint8_t { Ident, Number, String, Date, Punct, NewLine, Colon, End };

struct Token {
  TokenType type = TokenType::End;
  std::string text;  // identifiers: lower case; punctuation: the operator
  std::string raw;   // identifiers as written
  Variant value;     // literals
  int line = 1, column = 1;
};

// The tokens of source, ending with one of type End.  A line continuation
// (" _" at the end of a line), comments and blanks produce no token; ':'
// is a Colon.  Throws CompileError (1014 invalid character, 1015
// unterminated string, 1033 bad date literal).
std::vector<Token> tokenize(const std::string& source);

}  // namespace vbs
