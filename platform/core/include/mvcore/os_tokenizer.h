// os_tokenizer: splits a text at each of a set of delimiter characters.
#ifndef MVCORE_OS_TOKENIZER_H
#define MVCORE_OS_TOKENIZER_H

#include <string>
#include <vector>

class os_tokenizer {
 public:
  explicit os_tokenizer(const std::string& prmDelimiters) : delimiters_(prmDelimiters) {}

  // Every delimiter ends a token, so two delimiters in a row give an empty
  // token: "a,,b" gives "a", "", "b"; "" gives one empty token.
  std::vector<std::string> tokenize(const std::string& prmText) const {
    std::vector<std::string> tokens;
    std::string::size_type start = 0;
    for (;;) {
      std::string::size_type stop = prmText.find_first_of(delimiters_, start);
      if (stop == std::string::npos) {
        tokens.push_back(prmText.substr(start));
        return tokens;
      }
      tokens.push_back(prmText.substr(start, stop - start));
      start = stop + 1;
    }
  }

 private:
  std::string delimiters_;
};

#endif  // MVCORE_OS_TOKENIZER_H
