// What SIGINT and SIGTERM do to the run of a console run or of a server
// started by a client.
#include "ServerRunSignals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ServerMessageNumbers.h"
#include "comrt/localserver.h"

namespace {

// The exit code of a run that a stop ended: its fatal level.
constexpr int kStoppedExitCode = 3;

const char* SignalName(int prmSignal) { return prmSignal == SIGINT ? "SIGINT" : "SIGTERM"; }

int CauseOf(int prmSignal) {
  return prmSignal == SIGINT ? ServerMsg::AbortedBySigint : ServerMsg::AbortedBySigterm;
}

// One line on the console's standard error.
void Say(int prmSignal, const char* prmWhat) {
  std::fprintf(stderr, "ZEPServer-2.0-mt: %s %s\n", SignalName(prmSignal), prmWhat);
  std::fflush(stderr);
}

}  // namespace

ServerRunSignals::ServerRunSignals(Mode prmMode)
    : mode(prmMode),
      client(prmMode == Mode::Client ? ::getppid() : 0),
      watcher("main", [this](const ServerSignals::Signal& prmSignal) { Handle(prmSignal); }) {
  if (mode == Mode::Client) com::SetClientGoneHandler([this] { ClientGone(); });
}

// The watcher, the last member, stops first, after the handler has gone.
ServerRunSignals::~ServerRunSignals() {
  if (mode == Mode::Client) com::SetClientGoneHandler(nullptr);
}

// A signal that reached the process before the run began, however late the
// watcher reads it, ends the program before the run can begin: none slips
// into a run that its sender meant to prevent.
void ServerRunSignals::Attach(Run prmRun) {
  if (mode == Mode::Console) watcher.Settle();
  std::lock_guard<std::mutex> guard(lock);
  run = std::move(prmRun);
  begun = true;
}

void ServerRunSignals::RunEnded() {
  std::lock_guard<std::mutex> guard(lock);
  ended = true;
  run = Run();
}

void ServerRunSignals::WaitingForSlaves(bool prmWaiting) {
  std::lock_guard<std::mutex> guard(lock);
  waitingForSlaves = prmWaiting;
}

void ServerRunSignals::ClientGone() { watcher.Post(kClientGone); }

void ServerRunSignals::Handle(const ServerSignals::Signal& prmSignal) {
  if (prmSignal.number != 0) received = true;
  std::lock_guard<std::mutex> guard(lock);
  if (mode == Mode::Console) {
    HandleConsole(prmSignal);
  } else {
    HandleClient(prmSignal);
  }
}

void ServerRunSignals::HandleConsole(const ServerSignals::Signal& prmSignal) {
  const int signal = prmSignal.number;
  if (signal != 0 && !begun) EndBeforeTheRun(signal);
  if (ended && waitingForSlaves) {
    // The slaves of the run have been released and have not ended yet: a
    // person who presses Ctrl-C again does not wait for them.
    if (signal == SIGINT && prmSignal.again) {
      const int left = com::SignalLocalServers(SIGKILL);
      std::string said = "received again: no slave process was still running";
      if (left > 0) {
        said = "received again: " + std::to_string(left) +
               (left == 1 ? " slave process still running was" : " slave processes still running were") +
               " ended (SIGKILL)";
      }
      said += "; the program ends with the run's exit code";
      Say(signal, said.c_str());
    } else {
      Say(signal, "received: the run has ended already; the program ends once its slave processes have ended (a "
                  "second SIGINT ends them now)");
    }
    return;
  }
  if (ended) {
    Say(signal, "received: the run has ended already; the program ends with its exit code");
    return;
  }
  if (!prmSignal.again) {
    // Told once the run has it (its slaves are told on a thread of their
    // own): what comes after the line meets an aborted run. A run whose
    // jobs have all closed has ended: the abort stops nothing of it.
    if (run.abort && !Abort(signal)) {
      Say(signal, "received: the run has ended already; the program ends with its exit code");
    } else {
      Say(signal, signal == SIGINT ? "received: the run is aborted (a second SIGINT ends it at once)"
                                   : "received: the run is aborted");
    }
  } else if (signal == SIGINT) {
    Say(signal, "received again: the run ends at once");
  } else {
    Say(signal, "received again: the run is being aborted already");
  }
  if (prmSignal.again && signal == SIGINT) EndAtOnce(signal);
}

// Nothing of a run is there yet: no job, no slave, no database open for it.
// The start-up may wait where no abort reaches (a file that never ends, an
// open that never returns); it is not waited for. The program ends here, on
// the watcher's thread, without its clean-up, as a stopped run would end.
void ServerRunSignals::EndBeforeTheRun(int prmSignal) {
  Say(prmSignal, "received before the run began: the program ends; nothing ran");
  std::fflush(nullptr);
  std::_Exit(kStoppedExitCode);
}

void ServerRunSignals::HandleClient(const ServerSignals::Signal& prmSignal) {
  if (prmSignal.number == 0) {
    if (prmSignal.event != kClientGone || clientGone) return;
    clientGone = true;
    if (held != 0) Abort(held);
    held = 0;
    return;
  }
  const int signal = prmSignal.number;
  const bool clientSays = client > 1 && prmSignal.sender == client && !clientGone;
  if (signal == SIGINT && (prmSignal.again || clientSays)) {
    EndAtOnce(signal);
  } else if (!clientGone) {
    if (held == 0) held = signal;
  } else {
    Abort(signal);
  }
}

bool ServerRunSignals::Abort(int prmSignal) {
  return !run.abort || run.abort(CauseOf(prmSignal));
}

void ServerRunSignals::EndAtOnce(int prmSignal) {
  if (run.endAtOnce && run.endAtOnce(CauseOf(prmSignal))) endedAtOnce = true;
}
