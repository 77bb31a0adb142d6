// MVCommandLine: switches of a command line or an option text.
//
// Blanks split the text into tokens; double quotes group blanks into a
// token and are removed. A token that starts with one of the switch
// characters is a switch: its name runs from after that character to the
// first value-separator character, and the rest is its value
// ("/VERBOSE:2" is VERBOSE with "2"; "-Debug" is Debug with ""). Other
// tokens are plain arguments. When a switch is given twice, the first one
// counts. Names ignore case unless case-sensitivity is asked for.
#ifndef MVCORE_MVCOMMANDLINE_H
#define MVCORE_MVCOMMANDLINE_H

#include <string>
#include <utility>
#include <vector>

class MVCommandLine {
 public:
  enum { NoCaseSensitive = 0, CaseSensitive = 1 };

  explicit MVCommandLine(const std::string& prmText, const std::string& prmSwitchChars = "-/",
                         const std::string& prmSeparators = ":=", int prmCaseFlag = NoCaseSensitive);
  // One switch character and one value separator ('/' and ':').
  MVCommandLine(const std::string& prmText, char prmSwitchChar, char prmSeparator,
                int prmCaseFlag = NoCaseSensitive)
      : MVCommandLine(prmText, std::string(1, prmSwitchChar), std::string(1, prmSeparator), prmCaseFlag) {}
  // argv[0], the program, is not an argument.
  MVCommandLine(int prmArgc, const char* const* prmArgv, const std::string& prmSwitchChars = "-/",
                const std::string& prmSeparators = ":=", int prmCaseFlag = NoCaseSensitive);

  bool ArgPresent(const std::string& prmName) const;
  // The switch's value; prmDefault when the switch is absent or has no value.
  std::string GetArg(const std::string& prmName, const std::string& prmDefault) const;
  std::string GetArg(const std::string& prmName, const char* prmDefault) const;
  // The value read as a decimal integer; prmDefault when the switch is
  // absent, has no value, or its value is not a whole number.
  long GetArg(const std::string& prmName, long prmDefault) const;
  long GetArg(const std::string& prmName, int prmDefault) const {
    return GetArg(prmName, static_cast<long>(prmDefault));
  }

  // The switches in order of appearance (name, value), and the plain
  // arguments.
  const std::vector<std::pair<std::string, std::string>>& GetSwitches() const { return switches_; }
  const std::vector<std::string>& GetArguments() const { return arguments_; }

  // Splits a text into tokens by the blank and quote rules above.
  static std::vector<std::string> SplitTokens(const std::string& prmText);

 private:
  void AddToken(const std::string& prmToken);
  const std::pair<std::string, std::string>* FindSwitch(const std::string& prmName) const;

  std::string switchChars_;
  std::string separators_;
  bool caseSensitive_;
  std::vector<std::pair<std::string, std::string>> switches_;
  std::vector<std::string> arguments_;
};

#endif  // MVCORE_MVCOMMANDLINE_H
