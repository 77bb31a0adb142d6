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
//      or a profile failed, a step's slave died (Execute answers S_OK for a
//      run of which a step ran, whatever its jobs hold, so the lines are
//      what tells the client); or the run was aborted by SIGINT or SIGTERM
//   130 a second SIGINT ended the run at once while some of it was still to
//      end (the server's answer says so), or zepclient ended a server that
//      did not answer after it
//   4  a call failed: the HRESULT in hex and the error description on
//      standard error (nothing ran: no profile of the name, an empty
//      profile or group, one that cannot be planned; the job log could not
//      record the run; the server did not answer the abort); or the
//      -Execute text breaks the console's rules (it takes
//      /PROFILE:<name> and /VERBOSE:<0..2>, nothing else), or the -Init
//      text holds an option that Init does not read, or ZEPREGISTRY names
//      no registry file that can be read (a directory, a device, a FIFO),
//      refused with one line before a server starts
//
// A SIGINT or SIGTERM before zepclient starts its server ends it at once
// with 3: there is no run to abort yet. From then on, SIGINT (Ctrl-C) and
// SIGTERM abort the run: zepclient says so, asks its server to
// (AbortExecution), says what the server made of it, waits for Execute to
// answer and exits with 3; a run that the abort stopped nothing of keeps
// its own code (one whose jobs had all closed is told as ended already:
// AbortExecution answers S_FALSE); a server that does not answer is gone,
// its run with it, its job open: 4.
// A second SIGINT ends the run at once: zepclient sends its server SIGINT,
// the server ends its slaves' processes (their open batches roll back) and
// closes its jobs cancelled, and zepclient exits with 130 once its server
// has ended, when the server's answer says that the end cut the run (and
// says so when a job could not be closed: ZEPSERVER_E_ENDEDJOBOPEN). A
// server that does not answer meanwhile is ended by zepclient. The same
// sender's signal twice within a moment (`timeout -s INT`) is one signal.
// The server and its slaves leave the Ctrl-C of their terminal and a
// SIGTERM to every process of the run (`timeout`, a service's stop) to
// their client, which decides; zepclient ends after its server, which ends
// after its slaves (those not ended 30 s after the run it ends, and
// zepclient says so).
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <vector>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "ServerCommandLine.h"
#include "ServerSignals.h"
#include "ServerTestPoint.h"
#include "ZEPServerInterfaces.h"
#include "comrt/com.h"
#include "comrt/object.h"
#include "comrt/localserver.h"
#include "comrt/rpc.h"
#include "comrt/apartment.h"
#include "comrt/registry_classes.h"
#include "mvcore/MVCommandLine.h"

namespace {

std::mutex gPrintMutex;
// Warning (kind 1) and error lines (kind 2) the server wrote, and the error
// messages they make; sinks run on pool threads.
std::atomic<long> gWarningLines{0};
std::atomic<long> gErrorLines{0};
std::atomic<long> gErrorMessages{0};

// Whether a line of an error text goes on with the message above it rather
// than beginning one: the lines a message spans after its first are
// indented (a status's context entries, the failures a run's digest lists
// under it) or empty, or the header of a status's context. The server may
// hand several messages on in one text, and a long message in two.
bool GoesOn(std::string_view prmLine) {
  return prmLine.empty() || prmLine.front() == ' ' || prmLine.front() == '\t' || prmLine.rfind("Context:", 0) == 0;
}

// How the server process ended, for a call that failed as disconnected:
// "the server process ended (killed by signal 9)"; "" when it is not known.
std::string ServerEnd(IUnknown* prmServer, HRESULT prmResult) {
  if (prmServer == nullptr || prmResult != RPC_E_DISCONNECTED) return "";
  int status = 0;
  if (!com::rpc::WaitPeerProcessEnd(prmServer, 2000, &status)) return "the server process is gone";
  return "the server process ended (" + com::rpc::DescribeProcessEnd(status) + ")";
}

// SIGINT and SIGTERM, read on threads of their own (ServerSignals): the
// first asks the server to abort the run; a second SIGINT ends it at once.
// A signal that reaches zepclient twice from one sender within a moment
// (`timeout -s INT` signals it and then its process group) is one signal;
// a second Ctrl-C at the terminal is a second, however soon. Each signal
// taken is told in one line, as it is taken, in the order taken.
//
// The server is asked on a thread of its own, so that a server that does
// not answer (stopped, hung) never holds up the next signal nor its line.
// What the server made of the abort is told after: it has taken it, or the
// run had ended already (S_FALSE), or the server did not answer (it is
// gone, and its run with it: its job stays open). After the second, the
// server is asked now and then whether it is there: one that says nothing
// for kServerAnswerMs is ended, and the run with it.
class RunAbort {
 public:
  // How long a server has to answer its channel's question once the run
  // is to end at once.
  static constexpr int64_t kServerAnswerMs = 2000;

  RunAbort() : watcher("client", [this](const ServerSignals::Signal& prmSignal) { Handle(prmSignal); }) {}
  RunAbort(const RunAbort&) = delete;
  RunAbort& operator=(const RunAbort&) = delete;
  ~RunAbort() { Stop(); }

  // zepclient is about to start its server: a signal from now on is the
  // run's (zepclient asks the server to abort it, or does not ask for it).
  // Before, there is no run to abort and nothing that must end first: a
  // signal ends zepclient at once, whatever it waits in. One that came
  // before this call, however late its watcher reads it, has ended
  // zepclient by the time it returns.
  void StartingServer() {
    watcher.Settle("signals-settling-before-start");
    std::lock_guard<std::mutex> guard(lock);
    startingServer = true;
  }
  // The server whose run a signal aborts, while its Execute runs; null
  // afterwards.
  void Running(IZEPServerMain* prmServer) {
    std::lock_guard<std::mutex> guard(lock);
    server = prmServer;
  }
  // Execute has answered: a signal from now on changes nothing.
  void Ended() {
    {
      std::lock_guard<std::mutex> guard(lock);
      server = nullptr;
      ended = true;
    }
    answered.notify_all();
    JoinHelpers();
  }
  // Ends the watcher and the threads it started; nothing is handed on after.
  void Stop() {
    watcher.Stop();
    JoinHelpers();
  }
  bool Received() const { return received.load(); }
  // The server said that the signal came once every job of the run had
  // closed: it stopped nothing.
  bool CameAfterTheRun() const { return afterTheRun.load(); }
  // Every signal that reached zepclient so far has been taken.
  void Settle() { watcher.Settle(); }
  // Whether zepclient ended its server itself, for not answering once the
  // run was to end at once.
  bool EndedTheServer() const { return endedServer.load(); }
  // The server did not answer the abort: it is gone, and the run with it,
  // unaborted (its job stays open).
  bool AbortUnanswered() const { return abortUnanswered.load(); }

 private:
  void Handle(const ServerSignals::Signal& prmSignal) {
    const char* name = prmSignal.number == SIGINT ? "SIGINT" : "SIGTERM";
    const char* said = nullptr;
    // Set once the signal's line is out: the server's answer is told after
    // it. (The line may wait for standard output, which a client that
    // lags holds; the server is asked first.)
    std::promise<void> toldSignal;
    bool asking = false;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (!startingServer) {
        Say(std::string("zepclient: ") + name + " received before the run began: zepclient ends; nothing ran\n");
        std::fflush(nullptr);
        std::_Exit(kStoppedBeforeTheRun);
      }
      if (ended) {
        said = "received: the run has ended already";
      } else if (!prmSignal.again) {
        received = true;
        said = prmSignal.number == SIGINT ? "received: the run is aborted (a second SIGINT ends it at once)"
                                          : "received: the run is aborted";
        if (server != nullptr) {
          // Told now, and the server's answer after: the server has the
          // abort; or a run whose jobs had all closed (its Execute yet to
          // answer) has ended, and the abort stopped nothing of it
          // (S_FALSE); or the server does not answer: it is gone.
          said = prmSignal.number == SIGINT
                     ? "received: asking the server to abort the run (a second SIGINT ends it at once)"
                     : "received: asking the server to abort the run";
          com::Ptr<IZEPServerMain> asked(server);
          std::shared_future<void> told = toldSignal.get_future().share();
          asking = true;
          helpers.emplace_back([this, asked, name, told] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            const HRESULT hr = asked->AbortExecution();
            std::string description = com::TakeErrorDescription();
            std::string line;
            if (hr == S_OK) {
              line = "zepclient: the server has taken the abort\n";
            } else if (hr == S_FALSE) {
              afterTheRun = true;
              line = std::string("zepclient: the run had ended already: the ") + name + " stopped nothing of it\n";
            } else if (hr == RPC_E_DISCONNECTED) {
              abortUnanswered = true;
              if (description.empty()) description = ServerEnd(asked.Get(), hr);
              line = "zepclient: the server did not answer the abort" +
                     (description.empty() ? std::string() : " (" + description + ")") +
                     ": its run ended with it, not aborted: the run's job stays open, and the job log may lack the "
                     "rows of the last batch it committed\n";
            } else {
              char code[16];
              std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
              line = std::string("zepclient: AbortExecution failed: ") + code +
                     (description.empty() ? std::string() : ": " + description) + "\n";
            }
            told.wait();
            Say(line);
            CoUninitialize();
          });
        }
      } else if (prmSignal.number == SIGINT) {
        received = true;
        // The server ends its run at once when its client sends it SIGINT:
        // its slaves are ended once what they committed is in the job log
        // (their open batches roll back), and its jobs close cancelled.
        // Execute then answers, and zepclient ends after its server, so
        // that nothing of the run writes after it.
        com::SignalLocalServers(SIGINT);
        said = "received again: the run ends at once";
        if (server != nullptr && !watching) {
          watching = true;
          com::Ptr<IZEPServerMain> watched(server);
          helpers.emplace_back([this, watched] { WatchServer(watched); });
        }
      } else {
        said = "received again: the run is being aborted already";
      }
    }
    Say(std::string("zepclient: ") + name + " " + said + "\n");
    if (asking) toldSignal.set_value();
  }

  // Until Execute answers, the server must answer its channel: one that
  // does not is ended (the run's open batches roll back with it and its
  // slaves end, having lost their main process).
  void WatchServer(const com::Ptr<IZEPServerMain>& prmServer) {
    std::unique_lock<std::mutex> guard(lock);
    while (!ended) {
      guard.unlock();
      const bool there = com::rpc::PeerAnswers(prmServer.Get(), kServerAnswerMs);
      guard.lock();
      if (ended) break;
      if (!there) {
        endedServer = true;
        guard.unlock();
        com::rpc::EndPeerProcess(prmServer.Get(), "did not answer its client's second SIGINT");
        return;
      }
      answered.wait_for(guard, std::chrono::milliseconds(500));
    }
  }

  void JoinHelpers() {
    std::vector<std::thread> started;
    {
      std::lock_guard<std::mutex> guard(lock);
      started.swap(helpers);
    }
    for (std::thread& t : started) t.join();
  }

  static void Say(const std::string& prmLine) {
    std::lock_guard<std::mutex> print(gPrintMutex);
    std::fputs(prmLine.c_str(), stderr);
  }

  // As a run that a stop kept from beginning (Run).
  static constexpr int kStoppedBeforeTheRun = 3;

  std::mutex lock;  // the fields below
  std::condition_variable answered;  // Execute has answered (ended)
  bool startingServer = false;
  IZEPServerMain* server = nullptr;
  bool ended = false;
  bool watching = false;
  std::vector<std::thread> helpers;
  std::atomic<bool> received{false};
  std::atomic<bool> afterTheRun{false};
  std::atomic<bool> endedServer{false};
  std::atomic<bool> abortUnanswered{false};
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
    long messages = 0;
    std::size_t start = 0;
    do {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      out.append(prefix, static_cast<std::size_t>(prefixSize));
      out.append(text.substr(start, end - start));
      out += '\n';
      ++lines;
      if (!GoesOn(text.substr(start, end - start))) ++messages;
      start = end + 1;
    } while (start < text.size());
    if (prmError == 2) {
      // A run's first error line begins a message whatever it looks like.
      if (gErrorLines.fetch_add(lines) == 0 && messages == 0) messages = 1;
      gErrorMessages.fetch_add(messages);
    }
    if (prmError == 1) gWarningLines.fetch_add(lines);
    std::lock_guard<std::mutex> guard(gPrintMutex);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return S_OK;
  }
};

// S_OK and S_FALSE pass; anything else is reported with its error info (or,
// for a server that is gone, with how it ended).
bool Succeeded(const char* prmWhat, HRESULT prmResult, IUnknown* prmServer = nullptr) {
  if (prmResult == S_OK || prmResult == S_FALSE) return true;
  std::string description = com::TakeErrorDescription();
  if (description.empty()) description = ServerEnd(prmServer, prmResult);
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
  // Until here a signal ends zepclient at once; from here on it is the
  // run's, which zepclient's server must hear of.
  ServerTestPoint("client-server-starting");
  prmAbort.StartingServer();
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
  const bool initialised = Succeeded("Init", server->Init(initText.GetBSTR()), server.Get());
  bool ok = initialised;
  bool ran = false;
  bool endedAtOnce = false;
  bool jobWritten = false;  // of a run ended at once: a job of it is in the job log
  std::string jobLeftOpen;  // of a run ended at once: the server's line on a job it could not close
  if (ok) {
    // A signal from here on aborts the run; one that came before means
    // that it does not start.
    ServerTestPoint("client-run-asking");
    prmAbort.Running(server.Get());
    // A signal that reached zepclient before this point, however late its
    // watcher takes it, keeps the run from starting.
    prmAbort.Settle();
    if (!prmAbort.Received()) {
      ran = true;
      const HRESULT executed = server->Execute(executeText.GetBSTR());
      // The server's answer says whether a second SIGINT cut the run; a
      // server that zepclient ended (it did not answer) had its run cut.
      if (executed == ZEPSERVER_E_ENDEDATONCE || executed == ZEPSERVER_E_ENDEDBEFOREJOB ||
          executed == ZEPSERVER_E_ENDEDJOBOPEN || (executed == RPC_E_DISCONNECTED && prmAbort.EndedTheServer())) {
        const std::string said = com::TakeErrorDescription();
        endedAtOnce = true;
        jobWritten = executed != ZEPSERVER_E_ENDEDBEFOREJOB;
        if (executed == ZEPSERVER_E_ENDEDJOBOPEN) {
          jobLeftOpen = !said.empty() ? said : "the run was ended at once, but its job could not be closed: it stays "
                                               "open in the job log, with JOBEXECSTATUS 0";
        }
      } else {
        ok = Succeeded("Execute", executed, server.Get());
      }
    }
    prmAbort.Ended();
  }
  // Every line of the run has reached the sink before Execute answers.
  point->Unadvise(cookie);
  const long errors = gErrorLines.load();
  const long messages = gErrorMessages.load();
  if (endedAtOnce) {
    std::lock_guard<std::mutex> guard(gPrintMutex);
    if (!jobLeftOpen.empty() && !prmAbort.EndedTheServer()) {
      std::fprintf(stderr, "zepclient: %s\n", jobLeftOpen.c_str());
      return 128 + SIGINT;
    }
    std::fprintf(stderr, "%s",
                 prmAbort.EndedTheServer()
                     ? "zepclient: the server did not answer; zepclient ended it, and its run with it: the run's "
                       "job stays open, and the job log may lack the rows of the last batch it committed\n"
                 : jobWritten ? "zepclient: the run was ended at once; the job log holds its outcome\n"
                              : "zepclient: the run was ended at once before its job was written\n");
    return 128 + SIGINT;
  }
  if (initialised && prmAbort.Received() && !ran) {
    std::lock_guard<std::mutex> guard(gPrintMutex);
    std::fprintf(stderr, "zepclient: the run was aborted before it began; nothing ran\n");
    return 3;
  }
  // A server that did not answer the abort is gone, its run unaborted (its
  // job open): the calls failed, as said above.
  if (!ok && prmAbort.AbortUnanswered()) return kCallFailed;
  if (initialised && prmAbort.Received() && !prmAbort.CameAfterTheRun() && (!ok || errors != 0)) {
    // A run whose Execute failed has said why above (its jobs, if any, hold
    // the rest); one that answered has its outcome in the job log.
    std::lock_guard<std::mutex> guard(gPrintMutex);
    std::fprintf(stderr, "%s", ok ? "zepclient: the run was aborted; the job log holds its outcome\n"
                                  : "zepclient: the run was aborted\n");
    return 3;
  }
  if (!ok) return kCallFailed;
  if (errors != 0) {
    std::lock_guard<std::mutex> guard(gPrintMutex);
    std::fprintf(stderr, "zepclient: the run wrote %ld error message%s; the job log holds its outcome\n", messages,
                 messages == 1 ? "" : "s");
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
    "  3  the calls succeeded but the run wrote error lines (a step ran; the job log holds the\n"
    "     outcome), or the run was aborted by SIGINT (Ctrl-C) or SIGTERM\n"
    "  4  a call failed (the HRESULT and its description on standard error): nothing ran (an\n"
    "     unknown, empty or unplannable profile or group), the job log could not record the run,\n"
    "     or the server did not answer the abort; or the -Execute text was refused as the\n"
    "     console refuses its command line, or the -Init text holds an option Init does not\n"
    "     read, or ZEPREGISTRY names no regular file (nothing started)\n"
    "  130  a second SIGINT (Ctrl-C) ended the run at once (or zepclient ended a server that did\n"
    "       not answer after it)\n";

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
  // One -Init and one -Execute: a second text would be dropped without a
  // word, as a second /PROFILE in the -Execute text would be. The texts
  // are not repeated (one may hold a password).
  const std::string repeated = ServerRepeatedSwitch(args);
  if (!repeated.empty()) {
    std::fprintf(stderr, "zepclient: -%s is given more than once: give it once, with the value meant\n\n%s",
                 repeated.c_str(), kUsage);
    return 2;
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
  // The server's options as Init reads them, and the run's by the console's
  // own rules, before a server starts: a typo in a scheduled line is refused
  // here as on the console, never dropped or run as some other run.
  if (args.ArgPresent("Init")) {
    const ServerCommandCheck check = ServerCheckInitText(args.GetArg("Init", ""));
    if (check.outcome == ServerCommandCheck::Refused) {
      std::fprintf(stderr, "zepclient: -Init: %s\n", check.message.c_str());
      return kRefused;
    }
  }
  if (args.ArgPresent("Execute")) {
    const ServerCommandCheck check = ServerCheckExecuteText(args.GetArg("Execute", ""));
    if (check.outcome == ServerCommandCheck::Refused) {
      std::fprintf(stderr, "zepclient: -Execute: %s\n", check.message.c_str());
      return kRefused;
    }
  }
  // Made before any other thread (it blocks the two signals for all).
  RunAbort abort;
  // Every look-up of the server's class reads the registry file: one that
  // cannot be read (a directory, a device, a FIFO, one this user may not read) is refused before any.
  const std::string registryRefusal = ServerRegistryRefusal();
  if (!registryRefusal.empty()) {
    std::fprintf(stderr, "zepclient: %s\n", registryRefusal.c_str());
    return kRefused;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  com::UseRegistryClasses();
  ZEPRegisterServerProxies();
  // A server that had to end slaves of the run says so by its exit code.
  bool slavesEnded = false;
  com::SetLocalServerEndHandler([&slavesEnded](pid_t, int prmStatus) {
    if (WIFEXITED(prmStatus) && WEXITSTATUS(prmStatus) == ZEPSERVER_EXIT_SLAVESENDED) slavesEnded = true;
  });
  const int code = Run(args, abort);
  // The server this client started ends before the client does, and it
  // waits for its slaves (30 s, then it ends them): nothing of the run
  // outlives zepclient. A server that has not ended by then is ended.
  if (com::EndLocalServers(45000) > 0)
    std::fprintf(stderr, "zepclient: the server had not ended 45 s after its run: it was ended (SIGKILL)\n");
  com::SetLocalServerEndHandler(nullptr);
  if (slavesEnded) {
    std::fprintf(stderr, "zepclient: the server ended the run's slave processes that had not ended 30 s after the "
                         "run (SIGKILL)\n");
  }
  abort.Stop();
  CoUninitialize();
  return code;
}
