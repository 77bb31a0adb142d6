// Y4Text: trimming, comparison without regard to case, conditions.
#include "Y4Text.h"

#include <cctype>
#include <cstring>

#include "comrt/errorinfo.h"

namespace {

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The length of the UTF-8 sequence at prmText (at most prmLeft bytes), or
// 0 when it is not a valid sequence.
std::size_t SequenceLength(const unsigned char* prmText, std::size_t prmLeft) {
  const unsigned char c = prmText[0];
  std::size_t n;
  unsigned minimum;
  unsigned code;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    n = 2, minimum = 0x80, code = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, minimum = 0x800, code = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, minimum = 0x10000, code = c & 0x07;
  } else {
    return 0;
  }
  if (prmLeft < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((prmText[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (prmText[i] & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

bool trim(const char* prmText, std::size_t& prmPosition, std::size_t& prmLength) {
  const auto* text = reinterpret_cast<const unsigned char*>(prmText ? prmText : "");
  const std::size_t size = std::strlen(reinterpret_cast<const char*>(text));
  // Walk the characters: white space is always one byte, so the first and
  // the last character that is not white space bound the result.
  std::size_t first = size, end = 0;
  for (std::size_t i = 0; i < size;) {
    const std::size_t n = SequenceLength(text + i, size - i);
    if (n == 0) com::ThrowComError(E_INVALIDARG);
    if (!(n == 1 && IsSpace(text[i]))) {
      if (first == size) first = i;
      end = i + n;
    }
    i += n;
  }
  if (first == size) first = end = 0;
  prmPosition = first;
  prmLength = end - first;
  return prmLength != size;
}

std::string trim(const std::string& prmText) {
  std::size_t position = 0, length = 0;
  trim(prmText.c_str(), position, length);
  return prmText.substr(position, length);
}

bool cmp_nocase(const std::string& prmA, const std::string& prmB) {
  const std::size_t n = prmA.size() < prmB.size() ? prmA.size() : prmB.size();
  for (std::size_t i = 0; i < n; ++i) {
    const int a = std::toupper(static_cast<unsigned char>(prmA[i]));
    const int b = std::toupper(static_cast<unsigned char>(prmB[i]));
    if (a != b) return a < b;
  }
  return prmA.size() < prmB.size();
}

namespace {

// Words of a condition: "=" and "," alone, or a run of other characters up
// to a blank, "=" or ",". Quoted values are read by ReadValue.
class ConditionReader {
 public:
  explicit ConditionReader(const std::string& prmText) : text_(prmText) {}

  // Skips blanks; false at the end of the text.
  bool SkipBlanks() {
    while (pos_ < text_.size() && IsSpace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return pos_ < text_.size();
  }

  std::string Word() {
    const std::size_t start = pos_;
    if (text_[pos_] == '=' || text_[pos_] == ',') return text_.substr(pos_++, 1);
    while (pos_ < text_.size() && !IsSpace(static_cast<unsigned char>(text_[pos_])) && text_[pos_] != '=' &&
           text_[pos_] != ',')
      ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // A value: a quoted one up to its closing quote (a doubled quote is one
  // quote), else a word. An unclosed quote takes the rest of the text as it
  // stands and makes the condition invalid.
  std::string Value(bool& prmValid) {
    const char quote = text_[pos_];
    if (quote != '\'' && quote != '"') return Word();
    const std::size_t start = pos_;
    std::string value;
    for (std::size_t i = pos_ + 1; i < text_.size(); ++i) {
      if (text_[i] != quote) {
        value += text_[i];
      } else if (i + 1 < text_.size() && text_[i + 1] == quote) {
        value += quote;
        ++i;
      } else {
        pos_ = i + 1;
        return value;
      }
    }
    prmValid = false;
    pos_ = text_.size();
    return text_.substr(start);
  }

 private:
  const std::string& text_;
  std::size_t pos_ = 0;
};

}  // namespace

Y4Condition ParseCondition(const std::string& prmText) {
  Y4Condition result;
  ConditionReader reader(prmText);
  for (;;) {
    if (!reader.SkipBlanks()) break;
    const std::string name = reader.Word();  // a word holds no white space
    if (!reader.SkipBlanks()) {
      result.valid = false;
      break;
    }
    if (reader.Word() != "=") result.valid = false;  // taken as if it were "="
    if (!reader.SkipBlanks()) {
      result.valid = false;
      break;
    }
    std::string value = reader.Value(result.valid);
    result.pairs.emplace_back(name, std::move(value));
    if (!reader.SkipBlanks()) break;
    if (reader.Word() != ",") result.valid = false;
  }
  return result;
}
