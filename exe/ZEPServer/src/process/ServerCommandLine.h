// ServerCommandLine: the switches the server program knows, the check of a
// command line against them (and of a client's Execute text by the same
// rules), and the help text.
//
// The program refuses a switch it does not know before it loads anything: a
// typo such as "-PROFIL:Nightly" or "--PROFILE=Nightly" must not pass for a
// run that did nothing. Switches begin with "-" or "/", a value follows ":"
// or "=", names ignore case. The known names are the process switches
// (Pause, Debug, NoDebug, VERBOSE, NoTimeout, Embedding, RegServer,
// UnregServer, Version, slave), the run options (PROFILE, NOCONSOLE, CONSOLE,
// LANGUAGE, ADAPTER, DELETESCRIPT, IMPORTSCRIPT, FORCE, DATABASEEDIT,
// EXPORTSCRIPT, VALIDATE) and the writable connect properties of the
// configuration database's adapter. "-h", "-?" and "--help" ask for help.
// A known switch is refused for a value it cannot take: PROFILE without a
// name, VERBOSE with anything but 0, 1 or 2 (VERBOSE alone is level 1); and
// any switch given twice with a value (a second /Server, say), naming it.
//
//   const ServerCommandCheck check = ServerCheckCommandLine(argc, argv, connectNames);
//   if (check.outcome == ServerCommandCheck::Refused) { print check.message, the usage; exit 4 }
//
// A client checks its Init and Execute texts before it starts a server:
//
//   const ServerCommandCheck init = ServerCheckInitText("/ADAPTER:OleDB /Server:/srv/config.sqlite");
//   const ServerCommandCheck execute = ServerCheckExecuteText("/PROFILE:Nightly /VERBOSE:0");
#ifndef ZEPSERVER_SERVERCOMMANDLINE_H
#define ZEPSERVER_SERVERCOMMANDLINE_H

#include <string>
#include <vector>

class MVCommandLine;

struct ServerCommandCheck {
  enum Outcome { Run, Help, Refused };
  Outcome outcome = Run;
  // Refused: one line naming the switch (never its value, which may be a
  // password), with the nearest known name when one is close.
  std::string message;
};

// The names of the process switches and run options (without the connect
// properties, which belong to the adapter).
const std::vector<std::string>& ServerKnownSwitches();

// The connect properties of the default adapter "OleDB", which stand in for
// those of an adapter that is not installed.
const std::vector<std::string>& ServerDefaultConnectNames();

// The first switch of prmCommandLine (as written at its first occurrence)
// that stands more than once with a value at one of them at least, which
// the checks below refuse: only one value could count. "" when there is
// none; a switch without a value may stand any number of times.
std::string ServerRepeatedSwitch(const MVCommandLine& prmCommandLine);

// Whether the command line holds a switch that is neither a known switch nor
// one of prmConnectNames (the adapter's writable connect properties).
bool ServerHasUnknownSwitch(const MVCommandLine& prmCommandLine, const std::vector<std::string>& prmConnectNames);

// Checks the switches of prmArgv (prmArgv[0] is the program). Help wins over
// a refusal; a plain argument (one that is no switch) is refused too.
ServerCommandCheck ServerCheckCommandLine(int prmArgc, const char* const* prmArgv,
                                          const std::vector<std::string>& prmConnectNames);

// Checks the option text of a client's Execute by the same rules, as Execute
// reads it (switches "/NAME", a value after ":"): Execute reads /PROFILE and
// /VERBOSE, so every other switch is refused too, an option of Init saying
// so. Help forms are no options of it. Run or Refused, before a client
// starts a server.
ServerCommandCheck ServerCheckExecuteText(const std::string& prmText);

// Checks the option text of a client's Init as Init reads it: the options
// of the configuration database and its scripts (ADAPTER, LANGUAGE, CONSOLE,
// DELETESCRIPT, IMPORTSCRIPT, FORCE, DATABASEEDIT, EXPORTSCRIPT, VALIDATE;
// NOCONSOLE changes nothing) and the connect properties of "OleDB"; with
// another ADAPTER, names this program does not know are left to that
// adapter. An option of Execute (/PROFILE, /VERBOSE) says so. Run or
// Refused, before a client starts a server.
ServerCommandCheck ServerCheckInitText(const std::string& prmText);

// The known name (or connect property) nearest to prmName when it is close
// enough to be a typo of it; empty when none is.
std::string ServerNearestSwitch(const std::string& prmName, const std::vector<std::string>& prmConnectNames);

// Why the registry file cannot serve the programs, in one line that names
// the setting it came from: "ZEPREGISTRY names "/dev/zero", which is not a
// regular file; ..." (or the default file, when ZEPREGISTRY is not set);
// empty when it can. A file that is no regular file, is larger than any
// registry (registry::CheckFile), or cannot be opened ("which cannot be
// opened: Permission denied"), is refused before anything runs: every
// look-up of a class or plug-in would fail on it. A missing file is no
// refusal: it holds no entries, which the look-ups report.
std::string ServerRegistryRefusal();

// The help text: the modes, the switches, prmConnectUsage (the usage lines
// of the connect properties and run options) and the exit codes.
std::string ServerHelpText(const std::string& prmConnectUsage);

#endif  // ZEPSERVER_SERVERCOMMANDLINE_H
