// MVCommandLine: tokens by blanks and quotes, switches by their first
// character.
#include "mvcore/MVCommandLine.h"

#include <cerrno>
#include <cstdlib>

#include "mvcore/MVString.h"

std::vector<std::string> MVCommandLine::SplitTokens(const std::string& prmText) {
  std::vector<std::string> tokens;
  std::string token;
  bool inToken = false;  // a quote pair makes a token even when empty
  bool quoted = false;
  for (char c : prmText) {
    if (c == '"') {
      quoted = !quoted;
      inToken = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      if (inToken) tokens.push_back(token);
      token.clear();
      inToken = false;
    } else {
      token += c;
      inToken = true;
    }
  }
  if (inToken) tokens.push_back(token);
  return tokens;
}

MVCommandLine::MVCommandLine(const std::string& prmText, const std::string& prmSwitchChars,
                             const std::string& prmSeparators, int prmCaseFlag)
    : switchChars_(prmSwitchChars),
      separators_(prmSeparators),
      caseSensitive_(prmCaseFlag == CaseSensitive) {
  for (const std::string& token : SplitTokens(prmText)) AddToken(token);
}

// The shell has already split and unquoted argv, so each element is one
// token as it stands.
MVCommandLine::MVCommandLine(int prmArgc, const char* const* prmArgv, const std::string& prmSwitchChars,
                             const std::string& prmSeparators, int prmCaseFlag)
    : switchChars_(prmSwitchChars),
      separators_(prmSeparators),
      caseSensitive_(prmCaseFlag == CaseSensitive) {
  for (int i = 1; i < prmArgc; ++i) {
    if (prmArgv[i] != nullptr) AddToken(prmArgv[i]);
  }
}

void MVCommandLine::AddToken(const std::string& prmToken) {
  if (prmToken.size() < 2 || switchChars_.find(prmToken[0]) == std::string::npos) {
    arguments_.push_back(prmToken);
    return;
  }
  std::string::size_type sep = prmToken.find_first_of(separators_, 1);
  if (sep == std::string::npos) {
    switches_.emplace_back(prmToken.substr(1), std::string());
  } else {
    switches_.emplace_back(prmToken.substr(1, sep - 1), prmToken.substr(sep + 1));
  }
}

const std::pair<std::string, std::string>* MVCommandLine::FindSwitch(const std::string& prmName) const {
  int flag = caseSensitive_ ? MVString::CaseSensitive : MVString::NoCaseSensitive;
  for (const auto& s : switches_) {
    if (MVIsEqualText(s.first, prmName, flag)) return &s;
  }
  return nullptr;
}

bool MVCommandLine::ArgPresent(const std::string& prmName) const { return FindSwitch(prmName) != nullptr; }

std::string MVCommandLine::GetArg(const std::string& prmName, const std::string& prmDefault) const {
  const auto* s = FindSwitch(prmName);
  return (s == nullptr || s->second.empty()) ? prmDefault : s->second;
}

std::string MVCommandLine::GetArg(const std::string& prmName, const char* prmDefault) const {
  return GetArg(prmName, std::string(prmDefault ? prmDefault : ""));
}

long MVCommandLine::GetArg(const std::string& prmName, long prmDefault) const {
  const auto* s = FindSwitch(prmName);
  if (s == nullptr || s->second.empty()) return prmDefault;
  const char* text = s->second.c_str();
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE) return prmDefault;
  return value;
}
