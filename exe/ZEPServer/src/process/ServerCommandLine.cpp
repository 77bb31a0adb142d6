// The known switches of the server program, the check of a command line
// and the help text.
#include "ServerCommandLine.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "mvcore/MVCommandLine.h"
#include "mvcore/MVString.h"
#include "files/RegularFile.h"
#include "registry/RegistryKey.h"

namespace {

bool SameName(const std::string& prmA, const std::string& prmB) {
  return MVIsEqualText(prmA, prmB, MVString::NoCaseSensitive);
}

bool IsHelp(const std::string& prmName) {
  return prmName == "?" || SameName(prmName, "h") || SameName(prmName, "help") || SameName(prmName, "-help");
}

bool IsKnown(const std::string& prmName, const std::vector<std::string>& prmConnectNames) {
  const auto same = [&prmName](const std::string& prmKnown) { return SameName(prmName, prmKnown); };
  const std::vector<std::string>& known = ServerKnownSwitches();
  return std::any_of(known.begin(), known.end(), same) ||
         std::any_of(prmConnectNames.begin(), prmConnectNames.end(), same);
}

// The edit distance of two names, ignoring case.
std::size_t Distance(const std::string& prmA, const std::string& prmB) {
  std::vector<std::size_t> row(prmB.size() + 1);
  for (std::size_t j = 0; j <= prmB.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= prmA.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= prmB.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(prmA[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(prmB[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[prmB.size()];
}

// The name of prmKnown nearest to prmName when it is close enough to be a
// typo of it; empty when none is.
std::string NearestOf(const std::string& prmName, const std::vector<std::string>& prmKnown) {
  std::string bare = prmName;
  bare.erase(0, bare.find_first_not_of("-/"));
  std::string nearest;
  std::size_t best = std::string::npos;
  for (const std::string& known : prmKnown) {
    const std::size_t d = Distance(bare, known);
    if (d < best) {
      best = d;
      nearest = known;
    }
  }
  // Close: the leading dashes aside, a letter or two off, and never more
  // than a third of the name.
  if (best == std::string::npos || best > 2 || best * 3 > std::max(bare.size(), nearest.size())) return {};
  return nearest;
}

// How a command line or an option text was written: its tokens, the
// characters that begin a switch and those that separate its value. The
// refusals quote a switch as the user typed it.
struct Written {
  std::vector<std::string> tokens;
  std::string switchChars;
  std::string separators;
};

Written WrittenArgv(int prmArgc, const char* const* prmArgv) {
  Written written{{}, "-/", ":="};
  for (int i = 1; i < prmArgc; ++i) written.tokens.emplace_back(prmArgv[i] != nullptr ? prmArgv[i] : "");
  return written;
}

// The first token that is the switch prmName, or null.
const std::string* TokenOf(const Written& prmWritten, const std::string& prmName) {
  for (const std::string& token : prmWritten.tokens) {
    if (token.size() > prmName.size() && prmWritten.switchChars.find(token[0]) != std::string::npos &&
        token.compare(1, prmName.size(), prmName) == 0) {
      return &token;
    }
  }
  return nullptr;
}

// The switch character the user typed before prmName ("-" or "/").
char SwitchCharOf(const Written& prmWritten, const std::string& prmName) {
  const std::string* token = TokenOf(prmWritten, prmName);
  return token != nullptr ? (*token)[0] : prmWritten.switchChars[0];
}

// Whether the switch prmName was written with a value separator, be the
// value empty: "-VERBOSE:" gives a value, "-VERBOSE" none.
bool WrittenWithValue(const Written& prmWritten, const std::string& prmName) {
  const std::string* token = TokenOf(prmWritten, prmName);
  return token != nullptr && token->size() > prmName.size() + 1 &&
         prmWritten.separators.find((*token)[prmName.size() + 1]) != std::string::npos;
}

// The refusal of a known switch's value, or "": a profile needs a name (an
// unset variable in a scheduled command line gives none, and the run would
// do nothing), a verbose level is 0, 1 or 2 (another number or a text would
// quietly run at some other level).
std::string ValueRefusal(const Written& prmWritten, const std::string& prmName, const std::string& prmValue) {
  const std::string written = std::string(1, SwitchCharOf(prmWritten, prmName)) + prmName;
  if (SameName(prmName, "PROFILE") && prmValue.empty()) {
    return written + " needs the name of a profile or group: " + written + ":<name>";
  }
  if (SameName(prmName, "VERBOSE") && (!prmValue.empty() || WrittenWithValue(prmWritten, prmName)) &&
      prmValue != "0" && prmValue != "1" && prmValue != "2") {
    return written + " takes 0, 1 or 2, not \"" + prmValue + "\"";
  }
  return std::string();
}

// A switch given more than once with a value is refused, naming the switch
// (never its values, one of which may be the password): only one value can
// count, and whichever it were, the other would be dropped without a word
// (a second /Server, say, that names a file which does not exist). A run
// runs one profile or group, so a second PROFILE says so. A switch without
// a value says the same however often it stands.
bool RepeatRefused(const MVCommandLine& prmCmd, const Written& prmWritten, ServerCommandCheck& prmCheck) {
  const std::string repeated = ServerRepeatedSwitch(prmCmd);
  if (repeated.empty()) return false;
  const std::string written = std::string(1, SwitchCharOf(prmWritten, repeated)) + repeated;
  prmCheck.outcome = ServerCommandCheck::Refused;
  prmCheck.message =
      written + " is given more than once: " +
      (SameName(repeated, "PROFILE") ? "a run runs one profile or group (a group of profiles runs several)"
                                     : "give it once, with the value meant");
  return true;
}

// The console's rules, for a command line or an option text: help wins, then
// an unknown switch, a value a known switch cannot take, a plain argument
// (prmArgumentRefusal says how switches are written there).
ServerCommandCheck CheckSwitches(const MVCommandLine& prmCmd, const Written& prmWritten,
                                 const std::vector<std::string>& prmConnectNames, const char* prmArgumentRefusal) {
  ServerCommandCheck check;
  for (const auto& entry : prmCmd.GetSwitches()) {
    if (IsHelp(entry.first)) {
      check.outcome = ServerCommandCheck::Help;
      return check;
    }
  }
  for (const auto& entry : prmCmd.GetSwitches()) {
    if (IsKnown(entry.first, prmConnectNames)) continue;
    check.outcome = ServerCommandCheck::Refused;
    const char switchChar = SwitchCharOf(prmWritten, entry.first);
    check.message = "unknown switch " + std::string(1, switchChar) + entry.first;
    const std::string nearest = ServerNearestSwitch(entry.first, prmConnectNames);
    if (!nearest.empty()) check.message += " (did you mean " + std::string(1, switchChar) + nearest + "?)";
    return check;
  }
  for (const auto& entry : prmCmd.GetSwitches()) {
    const std::string refusal = ValueRefusal(prmWritten, entry.first, entry.second);
    if (refusal.empty()) continue;
    check.outcome = ServerCommandCheck::Refused;
    check.message = refusal;
    return check;
  }
  if (RepeatRefused(prmCmd, prmWritten, check)) return check;
  if (!prmCmd.GetArguments().empty()) {
    // A plain word may be a value meant for a switch, or a password: it is
    // not repeated.
    check.outcome = ServerCommandCheck::Refused;
    check.message = prmArgumentRefusal;
  }
  return check;
}

// The run options that a client's Init reads (without the connect
// properties): the configuration database, its language and scripts, the
// console.
const std::vector<std::string>& InitOptions() {
  static const std::vector<std::string> names = {"ADAPTER",      "LANGUAGE", "CONSOLE",      "DELETESCRIPT",
                                                 "IMPORTSCRIPT", "FORCE",    "DATABASEEDIT", "EXPORTSCRIPT",
                                                 "VALIDATE"};
  return names;
}

// An option of Init, or a connect property of the default adapter.
bool IsInitOption(const std::string& prmName) {
  const auto same = [&prmName](const std::string& prmKnown) { return SameName(prmName, prmKnown); };
  const std::vector<std::string>& connect = ServerDefaultConnectNames();
  return std::any_of(InitOptions().begin(), InitOptions().end(), same) ||
         std::any_of(connect.begin(), connect.end(), same);
}

// An option text takes its values after ":": "/Password=x" reads as a
// switch named "Password=x", whose value must not be repeated, and the
// only fault is the separator.
bool SeparatorRefused(const MVCommandLine& prmCmd, ServerCommandCheck& prmCheck) {
  for (const auto& entry : prmCmd.GetSwitches()) {
    const std::string::size_type equals = entry.first.find('=');
    if (equals == std::string::npos) continue;
    prmCheck.outcome = ServerCommandCheck::Refused;
    prmCheck.message = "/" + entry.first.substr(0, equals) + " takes its value after \":\", not \"=\"";
    return true;
  }
  return false;
}

}  // namespace

const std::vector<std::string>& ServerKnownSwitches() {
  static const std::vector<std::string> names = {
      "Pause",   "Debug",        "NoDebug", "VERBOSE",      "NoTimeout",    "Embedding",    "RegServer",
      "UnregServer", "Version",  "slave",   "PROFILE",      "NOCONSOLE",    "CONSOLE",      "LANGUAGE",
      "ADAPTER", "DELETESCRIPT", "IMPORTSCRIPT", "FORCE",   "DATABASEEDIT", "EXPORTSCRIPT", "VALIDATE"};
  return names;
}

const std::vector<std::string>& ServerDefaultConnectNames() {
  static const std::vector<std::string> names = {"Provider", "User", "Password", "DataSource", "Server", "Database"};
  return names;
}

std::string ServerRepeatedSwitch(const MVCommandLine& prmCommandLine) {
  const auto& switches = prmCommandLine.GetSwitches();
  for (std::size_t i = 0; i < switches.size(); ++i) {
    bool again = false;
    bool valued = !switches[i].second.empty();
    for (std::size_t j = i + 1; j < switches.size(); ++j) {
      if (!SameName(switches[i].first, switches[j].first)) continue;
      again = true;
      valued = valued || !switches[j].second.empty();
    }
    // A name seen before was judged with its first occurrence.
    if (again && valued) return switches[i].first;
  }
  return std::string();
}

bool ServerHasUnknownSwitch(const MVCommandLine& prmCommandLine, const std::vector<std::string>& prmConnectNames) {
  for (const auto& entry : prmCommandLine.GetSwitches()) {
    if (!IsHelp(entry.first) && !IsKnown(entry.first, prmConnectNames)) return true;
  }
  return false;
}

std::string ServerNearestSwitch(const std::string& prmName, const std::vector<std::string>& prmConnectNames) {
  std::vector<std::string> known = ServerKnownSwitches();
  known.insert(known.end(), prmConnectNames.begin(), prmConnectNames.end());
  return NearestOf(prmName, known);
}

ServerCommandCheck ServerCheckCommandLine(int prmArgc, const char* const* prmArgv,
                                          const std::vector<std::string>& prmConnectNames) {
  return CheckSwitches(MVCommandLine(prmArgc, prmArgv), WrittenArgv(prmArgc, prmArgv), prmConnectNames,
                       "an argument that is no switch: write switches as -NAME or /NAME, a value after \":\" or \"=\"");
}

// Execute reads /PROFILE and /VERBOSE of its text and nothing else: any
// other switch, known to the console or not, would be dropped without a
// word, and a typo would pass for a run that did something else.
ServerCommandCheck ServerCheckExecuteText(const std::string& prmText) {
  const MVCommandLine cmd(prmText, '/', ':');
  const Written written{MVCommandLine::SplitTokens(prmText), "/", ":"};
  ServerCommandCheck separator;
  if (SeparatorRefused(cmd, separator)) return separator;
  ServerCommandCheck check = CheckSwitches(cmd, written, ServerDefaultConnectNames(),
                                           "an argument that is no option: write options as /NAME, a value after \":\"");
  if (check.outcome == ServerCommandCheck::Refused) return check;
  check.outcome = ServerCommandCheck::Run;
  for (const auto& entry : cmd.GetSwitches()) {
    if (SameName(entry.first, "PROFILE") || SameName(entry.first, "VERBOSE")) continue;
    const std::string name = std::string(1, SwitchCharOf(written, entry.first)) + entry.first;
    check.outcome = ServerCommandCheck::Refused;
    check.message = IsInitOption(entry.first) ? name + " belongs in -Init: -Execute reads /PROFILE and /VERBOSE"
                                              : name + " is no option of -Execute, which reads /PROFILE and /VERBOSE";
    return check;
  }
  // Execute runs the profile its text names: without one a server would
  // start only to fail on an empty name.
  if (!cmd.ArgPresent("PROFILE")) {
    check.outcome = ServerCommandCheck::Refused;
    check.message = "the text names no profile: -Execute needs /PROFILE:<name>";
    return check;
  }
  return check;
}

// Init reads the options of the configuration database and of its scripts,
// and the connect properties of its adapter: any other option would be
// dropped without a word. The connect properties zepclient knows are those
// of "OleDB"; another adapter's are its own, and its load says what it
// lacks.
ServerCommandCheck ServerCheckInitText(const std::string& prmText) {
  const MVCommandLine cmd(prmText, '/', ':');
  const Written written{MVCommandLine::SplitTokens(prmText), "/", ":"};
  ServerCommandCheck check;
  if (SeparatorRefused(cmd, check)) return check;
  const bool defaultAdapter = SameName(cmd.GetArg("ADAPTER", "OleDB"), "OleDB");
  static const char* const reads = "-Init reads the options of the configuration database and its scripts";
  for (const auto& entry : cmd.GetSwitches()) {
    // NOCONSOLE asks for what a client's server does anyway.
    if (IsInitOption(entry.first) || SameName(entry.first, "NOCONSOLE")) continue;
    const bool console = IsKnown(entry.first, {});
    if (!defaultAdapter && !console) continue;
    const std::string name = std::string(1, SwitchCharOf(written, entry.first)) + entry.first;
    check.outcome = ServerCommandCheck::Refused;
    if (SameName(entry.first, "PROFILE") || SameName(entry.first, "VERBOSE")) {
      check.message = name + " belongs in -Execute: " + reads;
    } else if (console) {
      check.message = name + " is no option of -Init, which reads the options of the configuration database and "
                             "its scripts";
    } else {
      check.message = "unknown switch " + name;
      std::vector<std::string> known = InitOptions();
      known.insert(known.end(), ServerDefaultConnectNames().begin(), ServerDefaultConnectNames().end());
      const std::string nearest = NearestOf(entry.first, known);
      if (!nearest.empty()) check.message += " (did you mean /" + nearest + "?)";
    }
    return check;
  }
  if (RepeatRefused(cmd, written, check)) return check;
  if (!cmd.GetArguments().empty()) {
    // A plain word may be a value meant for an option, or a password: it
    // is not repeated.
    check.outcome = ServerCommandCheck::Refused;
    check.message = "an argument that is no option: write options as /NAME, a value after \":\"";
  }
  return check;
}

// The registry's own check (files::RegularFile with the registry's bound),
// told in the words of the setting.
std::string ServerRegistryRefusal() {
  const std::string file = registry::RegistryFile();
  const files::RegularFile opened = files::RegularFile::Open(file, registry::kMaxFileBytes);
  std::string what;
  std::string mend = "the path of the registry file";
  switch (opened.GetOutcome()) {
    case files::RegularFile::Outcome::kNotRegular:
      what = "which is not a regular file";
      break;
    case files::RegularFile::Outcome::kTooLarge:
      what = "which is larger than a registry file may be (" + files::SizeText(registry::kMaxFileBytes) + ")";
      break;
    case files::RegularFile::Outcome::kCannotOpen:
    case files::RegularFile::Outcome::kCannotRead:
      // Not an empty registry: registering again would not help.
      what = "which " + opened.Problem();
      mend = "the path of a registry file this user can read";
      break;
    case files::RegularFile::Outcome::kOpened:
    case files::RegularFile::Outcome::kMissing:
      return "";
  }
  const std::string variable = registry::EnvironmentVariable();
  const char* value = std::getenv(variable.c_str());
  const std::string named = value != nullptr && file == value
                                ? variable + " names \"" + file + "\""
                                : "the registry file \"" + file + "\" (" + variable +
                                      (value != nullptr && *value == '\0' ? " is empty)" : " is not set)");
  return named + ", " + what + "; set " + variable + " to " + mend;
}

std::string ServerHelpText(const std::string& prmConnectUsage) {
  std::string text;
  text += "ZEPServer-2.0-mt [switches]: the ZEP integration server\n";
  text += "\n";
  text += "Modes (the first present wins):\n";
  text += "  -Embedding            started by a client's runtime: serve that client's server object\n";
  text += "  -RegServer            register the program in the registry file\n";
  text += "  -UnregServer          remove the program from the registry file\n";
  text += "  -Version              print the version report\n";
  text += "  (none of them)        the console run: run -PROFILE on the configuration database\n";
  text += "\n";
  text += "Switches begin with \"-\" or \"/\", a value follows \":\" or \"=\"; names ignore case:\n";
  text += "  -PROFILE:<name>       the profile or profile group to run\n";
  text += "  -VERBOSE:<0|1|2>      how much the run prints (default 1)\n";
  text += "  -NoTimeout            no count-down at the end\n";
  text += "  -NOCONSOLE            no console for the run\n";
  text += "  -LANGUAGE:<code>      language of the messages (default ENU)\n";
  text += "  -ADAPTER:<name>       adapter of the configuration database (default OleDB)\n";
  text += "  -IMPORTSCRIPT[:dir]   import the script files (-FORCE: also scripts edited in the database;\n";
  text += "                        -DATABASEEDIT: mark them as edited there)\n";
  text += "  -EXPORTSCRIPT[:dir]   write every script to files\n";
  text += "  -DELETESCRIPT         delete every script of the configuration first\n";
  text += "  -VALIDATE             check the syntax of every script after the load\n";
  text += "  -Debug, -NoDebug      switch the trace on or off\n";
  text += "  -Pause                wait for Enter (to attach a debugger), make the server object\n";
  text += "                        and wait for Enter again; no profile runs (exit 0)\n";
  text += "  -h, -?, --help        print this text\n";
  text += "\n";
  text += "The configuration database (its password may come from the environment variable\n";
  text += "ZEPPASSWORD instead of /Password):\n";
  text += prmConnectUsage;
  text += "\n";
  text += "Exit codes of the console run (the highest of its jobs):\n";
  text += "  0  every job ended normally\n";
  text += "  1  a job ended with warnings\n";
  text += "  2  a job ended with errors\n";
  text += "  3  a job ended fatally, or the run was interrupted (SIGINT, SIGTERM)\n";
  text += "  4  nothing ran: a wrong command line, a registry file or configuration database that\n";
  text += "     cannot be read, an unknown profile, a profile or group that has no step to run or\n";
  text += "     cannot be planned; or the job log cannot be written\n";
  text += "  130  a second SIGINT (Ctrl-C) ended the run at once\n";
  text += "-RegServer and -UnregServer exit 0, or 1 when they fail. Every mode exits 4 when the\n";
  text += "registry file cannot be read.\n";
  return text;
}
