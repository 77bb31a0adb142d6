// The lexer of VBScript.
#include "Lexer.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "Parser.h"
#include "vbs/Ops.h"
#include "vbs/RuntimeError.h"

namespace vbs {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class Lexer {
 public:
  explicit Lexer(const std::string& src) : s_(src) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    for (;;) {
      Token t = next(out);
      out.push_back(t);
      if (t.type == TokenType::End) break;
    }
    return out;
  }

  [[noreturn]] void fail(int number, int line, int col) {
    throw CompileError{number, errorText(number), line, col, {}};
  }

 private:
  char peek(size_t k = 0) const { return pos_ + k < s_.size() ? s_[pos_ + k] : '\0'; }
  void advance() {
    if (s_[pos_] == '\n' || (s_[pos_] == '\r' && peek(1) != '\n')) {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
    ++pos_;
  }

  Token next(const std::vector<Token>& prev) {
    for (;;) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
        advance();
        continue;
      }
      if (c == '_' && !(std::isalnum(static_cast<unsigned char>(peek(1))) || peek(1) == '_')) {
        // Line continuation: "_" then only blanks up to the end of the line.
        size_t k = 1;
        while (peek(k) == ' ' || peek(k) == '\t') ++k;
        if (peek(k) == '\r' || peek(k) == '\n') {
          for (size_t i = 0; i < k; ++i) advance();
          if (peek() == '\r' && peek(1) == '\n') advance();
          advance();
          continue;
        }
      }
      if (c == '\'') {
        skipLine();
        continue;
      }
      break;
    }
    Token t;
    t.line = line_;
    t.column = col_;
    char c = peek();
    if (c == '\0') {
      t.type = TokenType::End;
      return t;
    }
    if (c == '\r' || c == '\n') {
      if (c == '\r' && peek(1) == '\n') advance();
      advance();
      t.type = TokenType::NewLine;
      return t;
    }
    if (c == ':') {
      advance();
      t.type = TokenType::Colon;
      return t;
    }
    if (std::isalpha(static_cast<unsigned char>(c))) {
      size_t st = pos_;
      while (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_') advance();
      t.raw = s_.substr(st, pos_ - st);
      t.text = lower(t.raw);
      t.type = TokenType::Ident;
      bool afterDot = !prev.empty() && prev.back().type == TokenType::Punct && prev.back().text == ".";
      if (t.text == "rem" && !afterDot) {
        skipLine();
        return next(prev);
      }
      return t;
    }
    if (c == '[') {
      advance();
      size_t st = pos_;
      while (peek() != ']' && peek() != '\0' && peek() != '\n' && peek() != '\r') advance();
      if (peek() != ']') fail(1010, t.line, t.column);
      t.raw = s_.substr(st, pos_ - st);
      advance();
      t.text = lower(t.raw);
      t.type = TokenType::Ident;
      return t;
    }
    bool prevIsOperand = !prev.empty() && ((prev.back().type == TokenType::Ident) ||
                                           (prev.back().type == TokenType::Punct && prev.back().text == ")"));
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && std::isdigit(static_cast<unsigned char>(peek(1))) && !prevIsOperand)) {
      return number(t);
    }
    if (c == '&' && (peek(1) == 'h' || peek(1) == 'H' || peek(1) == 'o' || peek(1) == 'O') &&
        std::isxdigit(static_cast<unsigned char>(peek(2)))) {
      return radixNumber(t);
    }
    if (c == '"') {
      advance();
      std::string v;
      for (;;) {
        char d = peek();
        if (d == '\0' || d == '\n' || d == '\r') fail(1015, t.line, t.column);
        advance();
        if (d == '"') {
          if (peek() == '"') {
            advance();
            v += '"';
            continue;
          }
          break;
        }
        v += d;
      }
      t.type = TokenType::String;
      t.value = Variant::str(std::move(v));
      return t;
    }
    if (c == '#') {
      advance();
      size_t st = pos_;
      while (peek() != '#' && peek() != '\0' && peek() != '\n' && peek() != '\r') advance();
      if (peek() != '#') fail(1033, t.line, t.column);
      std::string text = s_.substr(st, pos_ - st);
      advance();
      double d;
      if (!parseDate(text, d)) fail(1033, t.line, t.column);
      t.type = TokenType::Date;
      t.value = Variant::date(d);
      return t;
    }
    static const char* const two[] = {"<>", "<=", ">=", "=<", "=>", "><"};
    for (const char* op : two) {
      if (c == op[0] && peek(1) == op[1]) {
        advance();
        advance();
        t.type = TokenType::Punct;
        t.text = op;
        if (t.text == "=<") t.text = "<=";
        if (t.text == "=>") t.text = ">=";
        if (t.text == "><") t.text = "<>";
        return t;
      }
    }
    if (std::string("+-*/\\^&=<>(),.").find(c) != std::string::npos) {
      advance();
      t.type = TokenType::Punct;
      t.text = std::string(1, c);
      return t;
    }
    fail(1014, t.line, t.column);
  }

  void skipLine() {
    while (peek() != '\0' && peek() != '\n' && peek() != '\r') advance();
  }

  Token number(Token& t) {
    size_t st = pos_;
    bool isFloat = false;
    while (std::isdigit(static_cast<unsigned char>(peek()))) advance();
    if (peek() == '.' && std::isdigit(static_cast<unsigned char>(peek(1)))) {
      isFloat = true;
      advance();
      while (std::isdigit(static_cast<unsigned char>(peek()))) advance();
    } else if (peek() == '.' && !std::isalpha(static_cast<unsigned char>(peek(1)))) {
      isFloat = true;
      advance();
    }
    if ((peek() == 'e' || peek() == 'E') &&
        (std::isdigit(static_cast<unsigned char>(peek(1))) ||
         ((peek(1) == '+' || peek(1) == '-') && std::isdigit(static_cast<unsigned char>(peek(2)))))) {
      isFloat = true;
      advance();
      if (peek() == '+' || peek() == '-') advance();
      while (std::isdigit(static_cast<unsigned char>(peek()))) advance();
    }
    std::string text = s_.substr(st, pos_ - st);
    double d = std::strtod(text.c_str(), nullptr);
    if (std::isinf(d)) fail(1002, t.line, t.column);
    t.type = TokenType::Number;
    t.value = isFloat ? Variant::dbl(d) : numberLiteral(d);
    if (std::isalpha(static_cast<unsigned char>(peek()))) fail(1025, line_, col_);
    return t;
  }

  Token radixNumber(Token& t) {
    advance();  // &
    int base = (peek() == 'h' || peek() == 'H') ? 16 : 8;
    advance();
    uint64_t acc = 0;
    int digits = 0;
    for (;;) {
      int c = std::tolower(static_cast<unsigned char>(peek()));
      int d = std::isdigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : 99;
      if (d >= base) break;
      acc = acc * base + d;
      ++digits;
      if (acc > 0xFFFFFFFFull) fail(1002, t.line, t.column);
      advance();
    }
    bool forceLong = false;
    if (peek() == '&') {
      advance();
      forceLong = true;
    }
    t.type = TokenType::Number;
    // Without the suffix four hex digits are an Integer's 16 bits (&HFFFF is
    // -1); with it the digits are a Long's 32 bits, an Integer all the same
    // when the number fits one (&H10& is 16, an Integer).
    const int32_t asLong = static_cast<int32_t>(static_cast<uint32_t>(acc));
    if (!forceLong && acc <= 0xFFFF && digits <= (base == 16 ? 4 : 6))
      t.value = Variant::integer(static_cast<int16_t>(static_cast<uint16_t>(acc)));
    else if (forceLong && asLong >= -32768 && asLong <= 32767)
      t.value = Variant::integer(static_cast<int16_t>(asLong));
    else
      t.value = Variant::lng(asLong);
    return t;
  }

  const std::string& s_;
  size_t pos_ = 0;
  int line_ = 1, col_ = 1;
};

}  // namespace

std::vector<Token> tokenize(const std::string& source) {
  Lexer lx(source);
  return lx.run();
}

}  // namespace vbs
