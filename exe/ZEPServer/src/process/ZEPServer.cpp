// The server program's start-up and its closing count-down.
#include "ZEPServer.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include "MessageManager.h"
#include "ServerATL.h"
#include "ServerCommandLine.h"
#include "ServerRunSignals.h"
#include "ServerMain.h"
#include "ServerVersion.h"
#include "ZEPAdapter.h"
#include "ZEPOutStream.h"
#include "comrt/apartment.h"
#include "comrt/localserver.h"
#include "comrt/registry_classes.h"
#include "mvcore/MVCommandLine.h"
#include "mvcore/MVDebug.h"
#include "mvcore/MVString.h"
#include "mvcore/MVSystem.h"

namespace {

constexpr int kWaitSeconds = 30;

const char* ModeName(ServerStart::Mode prmMode) {
  switch (prmMode) {
    case ServerStart::Embedding: return "Embedding";
    case ServerStart::RegServer: return "RegServer";
    case ServerStart::UnregServer: return "UnregServer";
    case ServerStart::Version: return "Version";
    case ServerStart::Console: break;
  }
  return "Console";
}

// Puts a terminal into key-by-key input without echo for its lifetime.
class RawTerminal {
 public:
  explicit RawTerminal(int prmFd) : fd(prmFd) {
    if (::isatty(fd) == 0 || ::tcgetattr(fd, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active = ::tcsetattr(fd, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() { Restore(); }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  void Restore() {
    if (active) ::tcsetattr(fd, TCSANOW, &saved);
    active = false;
  }

 private:
  int fd;
  termios saved{};
  bool active = false;
};

// Reads one character when one is waiting; false when none is (or at the
// end of the input).
bool ReadKey(int prmFd, char& prmKey) {
  pollfd p{prmFd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP)) == 0) return false;
  return ::read(prmFd, &prmKey, 1) == 1;
}

// Waits until a line end, or the end of the input.
void WaitForEnter(int prmFd) {
  char c = 0;
  while (::read(prmFd, &c, 1) == 1 && c != '\n') {
  }
}

// Start-up messages reach standard error before any console is open. A
// console run without a console (-NOCONSOLE) keeps them there to its end,
// with its warnings, as a console would have them: a run that fails says
// why, whoever started it.
class StartupErrors {
 public:
  StartupErrors() : handler(new ZEPOutStreamStd(ErrStream, std::cerr)) {}
  ~StartupErrors() { Close(); }
  StartupErrors(const StartupErrors&) = delete;
  StartupErrors& operator=(const StartupErrors&) = delete;
  // Warnings go to standard error too, until Close.
  void AddWarnings() {
    if (warnings == nullptr) warnings = new ZEPOutStreamStd(WrnStream, std::cerr);
  }
  void Close() {
    delete handler;
    handler = nullptr;
    delete warnings;
    warnings = nullptr;
  }

 private:
  ZEPOutStreamStd* handler;
  ZEPOutStreamStd* warnings = nullptr;
};

// A failed (un)registration: exit 1, the HRESULT on standard error (an
// 8-bit exit code could read a failure as success).
int RegistrationExit(const char* prmSwitch, HRESULT prmResult) {
  if (SUCCEEDED(prmResult)) return 0;
  std::fprintf(stderr, "ZEPServer: %s failed: 0x%08X\n", prmSwitch, static_cast<unsigned>(prmResult));
  return 1;
}

// The adapter of the configuration database, found by the ADAPTER switch
// (default "OleDB"); null when it is not installed, or when the registry
// file is one the program refuses (ServerRegistryRefusal): it is not
// looked into, so that the refusal is the one line said of it.
ZEPAdapter* ConfigAdapter(const MVCommandLine& prmCommandLine) {
  if (!ServerRegistryRefusal().empty()) return nullptr;
  return ZEPAdapter::gGetInstance(prmCommandLine.GetArg("ADAPTER", "OleDB"));
}

// Every connect property of the template: which of them are writable
// depends on the values of the others (a database kind, say).
std::vector<std::string> PropertyNames(const ZEPCollection<ZEPProperty>& prmProperties) {
  std::vector<std::string> names;
  for (unsigned i = 0; i < prmProperties.size(); ++i) names.push_back(prmProperties[i].Name());
  return names;
}

// The help text with the usage lines of the adapter's connect properties
// (none when the adapter is not installed). A property that decides which
// others apply takes its value from the command line, else its first choice.
std::string HelpText(const MVCommandLine& prmCommandLine) {
  ZEPAdapter* adapter = ConfigAdapter(prmCommandLine);
  ZEPAdapter::gGetError(true);
  ZEPCollection<ZEPProperty> properties;
  if (adapter != nullptr) {
    properties = adapter->vGetConnectProperties();
    for (unsigned i = 0; i < properties.size(); ++i) {
      ZEPProperty& property = properties[i];
      if (!property.IsDynamic()) continue;
      std::string value = prmCommandLine.GetArg(property.Name(), "");
      if (value.empty() && property.HasChoice() && !property.GetChoice().empty()) value = property.GetChoice()[0];
      if (value.empty()) continue;
      property.Set(ZEPData(value));
      adapter->vEvalConnectProperties(properties);
    }
    ZEPAdapter::gGetError(true);
  }
  std::string usage = ZEPServerMain::UsageText(properties);
  // Said beside the usage, which then lacks them.
  const std::string refusal = ServerRegistryRefusal();
  if (!refusal.empty()) usage += "The adapter's connect properties are not listed: " + refusal + "\n";
  return ServerHelpText(usage);
}

// Checks the switches before anything loads: answers -1 when the program
// goes on, else its exit code (0 after help, 4 after a refusal or for a
// command line without arguments).
int CheckCommandLine(int prmArgc, char** prmArgv, const MVCommandLine& prmCommandLine) {
  if (prmArgc <= 1) {
    std::fputs(HelpText(prmCommandLine).c_str(), stderr);
    return 4;
  }
  // The adapter is asked for its names only when a switch is not one of the
  // program's own. When it is not installed, the names of "OleDB" stand in
  // (the run then reports the missing adapter).
  std::vector<std::string> connectNames;
  if (ServerHasUnknownSwitch(prmCommandLine, connectNames)) {
    ZEPAdapter* adapter = ConfigAdapter(prmCommandLine);
    ZEPAdapter::gGetError(true);
    connectNames = adapter != nullptr ? PropertyNames(adapter->vGetConnectProperties()) : ServerDefaultConnectNames();
  }
  const ServerCommandCheck check = ServerCheckCommandLine(prmArgc, prmArgv, connectNames);
  switch (check.outcome) {
    case ServerCommandCheck::Run:
      return -1;
    case ServerCommandCheck::Help:
      std::fputs(HelpText(prmCommandLine).c_str(), stdout);
      return 0;
    case ServerCommandCheck::Refused:
      break;
  }
  std::fprintf(stderr, "ZEPServer-2.0-mt: %s\n\n%s", check.message.c_str(), HelpText(prmCommandLine).c_str());
  return 4;
}

}  // namespace

bool ServerIsSlaveCommandLine(int prmArgc, const char* const* prmArgv) {
  std::string joined;
  for (int i = 1; i < prmArgc; ++i) {
    if (i > 1) joined += ' ';
    joined += prmArgv[i];
  }
  return MVString::MVstricmp(joined.c_str(), "-slave -Embedding") == 0;
}

ServerStart ServerReadStart(int prmArgc, const char* const* prmArgv) {
  ServerStart start;
  start.singleThreaded = ServerIsSlaveCommandLine(prmArgc, prmArgv);
  const MVCommandLine cmd(prmArgc, prmArgv);
  start.pause = cmd.ArgPresent("Pause");
  if (cmd.ArgPresent("Debug")) start.trace = true;
  if (cmd.ArgPresent("NoDebug")) start.trace = false;
  const long verbose = cmd.GetArg("VERBOSE", 1L);
  start.verbose = verbose < 0 ? 0 : (verbose > 2 ? 2 : verbose);
  start.noTimeout = cmd.ArgPresent("NoTimeout");
  if (cmd.ArgPresent("Embedding")) {
    start.mode = ServerStart::Embedding;
  } else if (cmd.ArgPresent("RegServer")) {
    start.mode = ServerStart::RegServer;
  } else if (cmd.ArgPresent("UnregServer")) {
    start.mode = ServerStart::UnregServer;
  } else if (cmd.ArgPresent("Version")) {
    start.mode = ServerStart::Version;
  }
  return start;
}

std::string ServerTraceDirectory(const std::string& prmProgramDirectory) {
  if (::access(prmProgramDirectory.c_str(), W_OK) == 0) return prmProgramDirectory;
  const char* other = std::getenv("ZEPTRACEDIR");
  if (other != nullptr && *other != '\0') return other;
  return prmProgramDirectory;
}

void ServerCountDown(int prmInputFd, int prmSeconds, MVRealStopWatch::Clock prmClock,
                     const std::function<bool()>& prmStop) {
  RawTerminal terminal(prmInputFd);
  OutStream << std::endl;
  MVRealStopWatch watch(prmClock);
  watch.Start();
  long elapsed = 0;
  while ((elapsed = watch.Elapsed()) < prmSeconds && !(prmStop && prmStop())) {
    OutStream << ServerMessage(ServerMsg::CountDown) << ": " << (prmSeconds - elapsed) << " sec   \r" << std::flush;
    char key = 0;
    if (ReadKey(prmInputFd, key)) {
      if (key == ' ') break;
      if (key == 's' || key == 'S') {
        OutStream << std::endl << ServerMessage(ServerMsg::PressEnter) << std::endl;
        terminal.Restore();
        WaitForEnter(prmInputFd);
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

int RealMain(int prmArgc, char** prmArgv, ServerRunSignals* prmSignals) {
  const std::string program = MVGetProcessPath();
  std::string directory = std::filesystem::path(program).parent_path().string();
  MVDebug::Init(ServerTraceDirectory(directory), "ZEPSERVER-2.0-DEBUG.TXT", "ZEPSERVER-2.0-MONIT.TXT",
                "ZEPSERVER-2.0-ERROR.TXT");

  StartupErrors startupErrors;
  if (!MessageManager::Init("ENU")) {
    // Nothing is served and nothing runs: a client that started the
    // process sees it end before it greets.
    ErrStream << "Invalid message file\n";
    return 4;
  }

  const ServerStart start = ServerReadStart(prmArgc, prmArgv);
  const MVCommandLine cmd(prmArgc, prmArgv);
  ZEPActivateStack = start.trace;
  ZEPCurrentVerboseMode = static_cast<ZEPVerboseMode>(start.verbose);

  // Tests read what the process made of its command line, and nothing runs.
  if (std::getenv("ZEPSERVER_TEST_SHOW_START") != nullptr) {
    std::printf("apartment=%s mode=%s verbose=%ld trace=%d\n", start.singleThreaded ? "STA" : "MTA",
                ModeName(start.mode), start.verbose, start.trace ? 1 : 0);
    return 0;
  }

  const int checked = CheckCommandLine(prmArgc, prmArgv, cmd);
  if (checked >= 0) return checked;
  // A run would start slaves: a setting that cannot serve them is told now,
  // before anything runs, as a wrong command line is. So is, in every mode,
  // a registry file that no look-up or registration could read (a
  // directory, a device, a FIFO, one this user may not read): one line, exit
  // 4, and before -Pause waits, since nothing would follow the wait.
  std::string refusal = ServerRegistryRefusal();
  if (start.mode == ServerStart::Console) {
    if (refusal.empty()) refusal = com::CallThreadsRefusal();
    if (refusal.empty()) refusal = com::CallTimeoutRefusal();
    if (refusal.empty()) refusal = com::ActivationTimeoutRefusal();
  }
  if (!refusal.empty()) {
    std::fprintf(stderr, "ZEPServer-2.0-mt: %s\n", refusal.c_str());
    return 4;
  }
  if (start.pause) {
    std::fprintf(stderr, "Attached to process then press Enter\n");
    WaitForEnter(STDIN_FILENO);
  }

  int exitCode = 0;
  switch (start.mode) {
    case ServerStart::Embedding:
      startupErrors.Close();
      if (!com::RequireActivationChannel(program.c_str())) return 1;
      exitCode = ZEPServerATL(RunATLServer, &cmd);
      break;
    case ServerStart::RegServer:
      exitCode = RegistrationExit("RegServer", ZEPServerATL(RegisterATLServer, &cmd));
      break;
    case ServerStart::UnregServer:
      exitCode = RegistrationExit("UnregServer", ZEPServerATL(UnregisterATLServer, &cmd));
      break;
    case ServerStart::Version:
      startupErrors.Close();
      StdConsole.Open();
      // The installation checks of the plug-ins look their classes up in
      // the registry file.
      com::UseRegistryClasses();
      OutStream << ZEPServerGetVersionInfo() << std::endl;
      break;
    case ServerStart::Console:
      // The run opens its console unless told not to; without one its
      // errors and warnings still reach standard error (and nothing else
      // is written).
      if (cmd.ArgPresent("NOCONSOLE")) {
        startupErrors.AddWarnings();
      } else {
        startupErrors.Close();
      }
      exitCode = ZEPServerATL(RunInConsoleMode, &cmd, prmSignals);
      // A run ended at once by a second SIGINT ends as a Ctrl-C ends a
      // command.
      if (prmSignals != nullptr && prmSignals->EndedAtOnce()) exitCode = 128 + SIGINT;
      break;
  }
  // The count-down waits for a person at a terminal only: one who types
  // there and reads its prompt there. Output redirected to a file (or a
  // pipe) would take its prompts while nobody sees them. It ends at a signal.
  const auto signalled = [prmSignals] { return prmSignals != nullptr && prmSignals->Received(); };
  if (StdConsole.IsOpen() && !start.noTimeout && ::isatty(STDIN_FILENO) != 0 && ::isatty(STDOUT_FILENO) != 0 &&
      !signalled()) {
    ServerCountDown(STDIN_FILENO, kWaitSeconds, nullptr, signalled);
  }
  OutStream.flush();
  return exitCode;
}
