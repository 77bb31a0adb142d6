// zepclient: runs a profile in a server process from the command line.
//
//   zepclient -Init:"<options>" -Execute:"<options>"
//   zepclient -Version
//   zepclient --help
//
// Activates "ZEPServer.ZEPServerMain", connects a sink to its output, calls
// Init and then Execute with the option texts, and prints every output line
// as "<tab>\t<kind>\t<text>" (kind 0 output, 1 warning, 2 error). With
// -Version it prints the server's version report. Exit codes, the first
// two as the console run's:
//   0  every call answered S_OK or S_FALSE and the run wrote no warning or
//      error line
//   1  the calls succeeded and the run wrote warning lines, no error line
//      (a run that ends with warnings tells why in warning lines)
//   2  wrong arguments
//   3  the calls succeeded but the run wrote error lines: an object, a step
//      or the profile failed (Execute answers S_OK for a run whose failure
//      the job log holds, so the lines are what tells the client); or the
//      run was aborted by SIGINT or SIGTERM
//   130 a second SIGINT ended the run at once
//   4  a call failed: the HRESULT in hex and the error description on
//      standard error (nothing ran, or the run ended with a status of its
//      own); or the -Execute text breaks the console's rules (it takes
//      /PROFILE:<name> and /VERBOSE:<0..2>, nothing else), refused with
//      the console's line before a server starts
//
// SIGINT (Ctrl-C) and SIGTERM abort the run: zepclient asks its server to
// (AbortExecution), waits for Execute to answer and exits with 3; a run
// that the abort stopped nothing of keeps its own code. A second SIGINT, a
// moment or more after the first, ends the run at once: zepclient sends
// its server SIGINT, the server ends its slaves' processes (their open
// batches roll back) and closes its jobs cancelled, and zepclient exits
// with 130 once its server has ended. A signal that reaches zepclient twice
// within a moment (`timeout -s INT`) is one signal. The server and its
// slaves leave the Ctrl-C of their terminal and a SIGTERM to every process
// of the run (`timeout`, a service's stop) to their client, which decides;
// zepclient ends after its server, which ends after its slaves.
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "ServerCommandLine.h"
#include "ServerSignals.h"
#include "ZEPServerInterfaces.h"
#include "comrt/com.h"
#include "comrt/object.h"
#include "comrt/localserver.h"
#include "comrt/registry_classes.h"
#include "mvcore/MVCommandLine.h"

namespace {

std::mutex gPrintMutex;
// Warning (kind 1) and error lines (kind 2) the server wrote; sinks run on
// pool threads.
std::atomic<long> gWarningLines{0};
std::atomic<long> gErrorLines{0};

// SIGINT and SIGTERM, read on threads of their own (ServerSignals): the
// first asks the server to abort the run; a second SIGINT, a moment or more
// after the first, ends it at once. A signal that reaches zepclient twice
// within a moment (`timeout -s INT` signals it and then its process group)
// is one signal. Each signal taken is told in one line.
class RunAbort {
 public:
  RunAbort() : watcher("client", [this](const ServerSignals::Signal& prmSignal) { Handle(prmSignal); }) {}
  RunAbort(const RunAbort&) = delete;
  RunAbort& operator=(const RunAbort&) = delete;

  // The server whose run a signal aborts, while its Execute runs; null
  // afterwards (it waits for an abort in progress).
  void Running(IZEPServerMain* prmServer) {
    std::lock_guard<std::mutex> guard(lock);
    server = prmServer;
  }
  // Execute has answered: a signal from now on changes nothing.
  void Ended() {
    std::lock_guard<std::mutex> guard(lock);
    server = nullptr;
    ended = true;
  }
  // Ends the watcher; nothing is handed on after.
  void Stop() { watcher.Stop(); }
  bool Received() const { return received.load(); }
  // Whether a second SIGINT ended the run at once.
  bool EndedAtOnce() const { return endedAtOnce.load(); }

 private:
  void Handle(const ServerSignals::Signal& prmSignal) {
    const char* name = prmSignal.number == SIGINT ? "SIGINT" : "SIGTERM";
    const char* said = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (ended) {
        said = "received: the run has ended already";
      } else if (!prmSignal.again) {
        received = true;
        // The server first: the sink may be printing while standard output
        // does not take more (a reader that lags), and the abort must not
        // wait for that.
        if (server != nullptr) server->AbortExecution();
        said = prmSignal.number == SIGINT ? "received: the run is aborted (a second SIGINT ends it at once)"
                                          : "received: the run is aborted";
      } else if (prmSignal.number == SIGINT) {
        received = true;
        endedAtOnce = true;
        // The server ends its run at once when its client sends it SIGINT:
        // its slaves are ended, their open batches roll back, and its jobs
        // close cancelled. Execute then answers, and zepclient ends after
        // its server, so that nothing of the run writes after it.
        com::SignalLocalServers(SIGINT);
        said = "received again: the run ends at once";
      } else {
        said = "received again: the run is being aborted already";
      }
    }
    std::lock_guard<std::mutex> print(gPrintMutex);
    std::fprintf(stderr, "zepclient: %s %s\n", name, said);
  }

  std::mutex lock;  // server, ended; held while the server is asked to abort
  IZEPServerMain* server = nullptr;
  bool ended = false;
  std::atomic<bool> received{false};
  std::atomic<bool> endedAtOnce{false};
  // Last: it starts once everything above is made, and stops first.
  ServerSignals watcher;
};

// The exit code of a call that failed, and of an -Execute text refused
// before any call (the console's code for a wrong command line).
constexpr int kCallFailed = 4;
constexpr int kRefused = 4;

// A text of the server may hold several lines, each ended by '\n' but
// perhaps the last: each is printed with the tab and kind in front and
// counted, and a text without a final line end ends its line here.
class OutputSink final : public com::Object<IZEPServerMainEvents> {
 public:
  HRESULT OnOutput(int32_t prmId, int32_t prmError, BSTR prmText) override {
    const std::string_view text = prmText != nullptr ? std::string_view(prmText, SysStringLen(prmText)) : "";
    char prefix[32];
    const int prefixSize = std::snprintf(prefix, sizeof prefix, "%d\t%d\t", prmId, prmError);
    std::string out;
    long lines = 0;
    std::size_t start = 0;
    do {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      out.append(prefix, static_cast<std::size_t>(prefixSize));
      out.append(text.substr(start, end - start));
      out += '\n';
      ++lines;
      start = end + 1;
    } while (start < text.size());
    if (prmError == 2) gErrorLines.fetch_add(lines);
    if (prmError == 1) gWarningLines.fetch_add(lines);
    std::lock_guard<std::mutex> guard(gPrintMutex);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return S_OK;
  }
};

// S_OK and S_FALSE pass; anything else is reported with its error info.
bool Succeeded(const char* prmWhat, HRESULT prmResult) {
  if (prmResult == S_OK || prmResult == S_FALSE) return true;
  const std::string description = com::TakeErrorDescription();
  std::lock_guard<std::mutex> guard(gPrintMutex);
  std::fprintf(stderr, "zepclient: %s failed: 0x%08X%s%s\n", prmWhat, static_cast<unsigned>(prmResult),
               description.empty() ? "" : ": ", description.c_str());
  return false;
}

// A reply that says S_OK may still bring no interface (a server at fault,
// a frame damaged on its way): it fails as a call does, before it is used.
bool Brought(const char* prmWhat, const void* prmInterface) {
  if (prmInterface != nullptr) return true;
  std::lock_guard<std::mutex> guard(gPrintMutex);
  std::fprintf(stderr, "zepclient: %s answered S_OK without an interface\n", prmWhat);
  return false;
}

int Run(const MVCommandLine& prmArgs, RunAbort& prmAbort) {
  CLSID clsid;
  if (!Succeeded("Looking up ZEPServer.ZEPServerMain", CLSIDFromProgID("ZEPServer.ZEPServerMain", &clsid)))
    return kCallFailed;
  com::Ptr<IZEPServerMain> server;
  if (!Succeeded("Starting the server",
                 CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IZEPServerMain,
                                  server.GetVoidAddress())) ||
      !Brought("Starting the server", server.Get())) {
    return kCallFailed;
  }
  if (prmArgs.ArgPresent("Version")) {
    com::Bstr report;
    if (!Succeeded("GetVersionInfo", server->GetVersionInfo(report.GetAddress()))) return kCallFailed;
    std::printf("%s", report.c_str());
    return 0;
  }

  com::Ptr<IConnectionPointContainer> container;
  com::Ptr<IConnectionPoint> point;
  uint32_t cookie = 0;
  com::Ptr<OutputSink> sink(new OutputSink, false);
  if (!Succeeded("Connecting to the output",
                 server->QueryInterface(IID_IConnectionPointContainer, container.GetVoidAddress())) ||
      !Brought("Connecting to the output", container.Get()) ||
      !Succeeded("Connecting to the output", container->FindConnectionPoint(IID_IZEPServerMainEvents, point.GetAddressOf())) ||
      !Brought("Connecting to the output", point.Get()) ||
      !Succeeded("Connecting to the output", point->Advise(static_cast<IZEPServerMainEvents*>(sink.Get()), &cookie))) {
    return kCallFailed;
  }
  const com::Bstr initText(prmArgs.GetArg("Init", ""));
  const com::Bstr executeText(prmArgs.GetArg("Execute", ""));
  const bool initialised = Succeeded("Init", server->Init(initText.GetBSTR()));
  bool ok = initialised;
  bool ran = false;
  if (ok) {
    // A signal from here on aborts the run; one that came before means
    // that it does not start.
    prmAbort.Running(server.Get());
    if (!prmAbort.Received()) {
      ran = true;
      ok = Succeeded("Execute", server->Execute(executeText.GetBSTR()));
    }
    prmAbort.Ended();
  }
  // Every line of the run has reached the sink before Execute answers.
  point->Unadvise(cookie);
  const long errors = gErrorLines.load();
  if (initialised && ran && prmAbort.EndedAtOnce()) {
    std::lock_guard<std::mutex> guard(gPrintMutex);
    std::fprintf(stderr, "zepclient: the run was ended at once; the job log holds its outcome\n");
    return 128 + SIGINT;
  }
  if (initialised && prmAbort.Received() && (!ran || !ok || errors != 0)) {
    std::lock_guard<std::mutex> guard(gPrintMutex);
    std::fprintf(stderr, "zepclient: the run was aborted; the job log holds its outcome\n");
    return 3;
  }
  if (!ok) return kCallFailed;
  if (errors != 0) {
    std::lock_guard<std::mutex> guard(gPrintMutex);
    std::fprintf(stderr, "zepclient: the run wrote %ld error line(s); the job log holds its outcome\n", errors);
    return 3;
  }
  // A run that ended with warnings is no clean run: its caller can tell.
  if (gWarningLines.load() != 0) return 1;
  return 0;
}

const char kUsage[] =
    "usage: zepclient -Init:\"<options>\" -Execute:\"<options>\"\n"
    "       zepclient -Version\n"
    "       zepclient -h | -? | --help\n"
    "\n"
    "Starts a server process (ZEPServer.ZEPServerMain in the registry file of ZEPREGISTRY), hands it\n"
    "the option text of -Init (the configuration database: /ADAPTER, /Provider, /Server, ...; the\n"
    "password may come from the environment variable ZEPPASSWORD instead of /Password), runs -Execute\n"
    "(/PROFILE:<name> /VERBOSE:<0..2>) and prints each output line of the run as\n"
    "<id> tab <kind> tab <text> (kind 0 output, 1 warning, 2 error). -Version prints the server's\n"
    "version report.\n"
    "\n"
    "Exit codes:\n"
    "  0  the calls succeeded and the run wrote no warning or error line\n"
    "  1  the calls succeeded and the run wrote warning lines, no error line\n"
    "  2  wrong arguments\n"
    "  3  the calls succeeded but the run wrote error lines (the job log holds the outcome), or\n"
    "     the run was aborted by SIGINT (Ctrl-C) or SIGTERM\n"
    "  4  a call failed (the HRESULT and its description on standard error), or the -Execute\n"
    "     text was refused as the console refuses its command line (nothing started)\n"
    "  130  a second SIGINT (Ctrl-C) ended the run at once\n";

bool IsHelp(const std::string& prmName) {
  return prmName == "?" || strcasecmp(prmName.c_str(), "h") == 0 || strcasecmp(prmName.c_str(), "help") == 0 ||
         strcasecmp(prmName.c_str(), "-help") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const MVCommandLine args(argc, argv);
  for (const auto& entry : args.GetSwitches()) {
    if (IsHelp(entry.first)) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  // Every switch is one of the three; a value is never repeated (an
  // option text may hold a password).
  for (const auto& entry : args.GetSwitches()) {
    if (strcasecmp(entry.first.c_str(), "Init") != 0 && strcasecmp(entry.first.c_str(), "Execute") != 0 &&
        strcasecmp(entry.first.c_str(), "Version") != 0) {
      std::fprintf(stderr, "zepclient: unknown switch -%s\n\n%s", entry.first.c_str(), kUsage);
      return 2;
    }
  }
  if (!args.GetArguments().empty() ||
      (!args.ArgPresent("Version") && !args.ArgPresent("Init") && !args.ArgPresent("Execute"))) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  // Init alone names no run: its server would only fail on an empty
  // profile name. Nothing is started.
  if (args.ArgPresent("Init") && !args.ArgPresent("Execute") && !args.ArgPresent("Version")) {
    std::fprintf(stderr,
                 "zepclient: -Init needs -Execute:\"/PROFILE:<name>\" (the run to make); nothing was started\n\n%s",
                 kUsage);
    return 2;
  }
  // The run's options by the console's own rules, before a server starts: a
  // typo in a scheduled line is refused here as on the console, never run
  // as some other run.
  if (args.ArgPresent("Execute")) {
    const ServerCommandCheck check = ServerCheckExecuteText(args.GetArg("Execute", ""));
    if (check.outcome == ServerCommandCheck::Refused) {
      std::fprintf(stderr, "zepclient: -Execute: %s\n", check.message.c_str());
      return kRefused;
    }
  }
  // Made before any other thread (it blocks the two signals for all).
  RunAbort abort;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  com::UseRegistryClasses();
  ZEPRegisterServerProxies();
  const int code = Run(args, abort);
  // The server this client started ends before the client does, and it
  // waits for its slaves: nothing of the run outlives zepclient.
  com::WaitForLocalServers(30000);
  abort.Stop();
  CoUninitialize();
  return code;
}
