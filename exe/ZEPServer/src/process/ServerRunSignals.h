// ServerRunSignals: what SIGINT and SIGTERM do to the run of a main process
// of the server: a console run, or a server started by a client.
//
// Console run (Mode::Console). A Ctrl-C (SIGINT) or a scheduler's time-out
// (SIGTERM) aborts the run the way AbortExecution does: the running steps
// stop at their next object (a user exit that does not end is interrupted),
// their open batches commit the objects they finished (each one logged),
// and the jobs end as cancelled, their notes naming the signal. A second
// SIGINT ends the run at once, wherever it waits (ZEPServerMain::
// EndRunAtOnce): the slaves' processes are ended (their open batches roll
// back), the steps and jobs still open close cancelled, and the program
// exits with 130 once they have, when the end cut something of the run. The
// same sender's signal twice within a moment (`timeout -s INT`) is one
// signal (ServerSignals). Each signal taken is told in one line on standard
// error; one that comes once every job of the run has closed is told as
// ended already (it stops nothing, as AbortExecution's S_FALSE says). The
// run's abort tells the slaves on a thread of its own, so a slave that does
// not answer never holds up the second SIGINT.
// A signal that comes before the run has begun (before Attach: the program
// still starts up, and nothing of a run is there to abort) ends the program
// at once, with a stopped run's exit code (3) and one line that says so:
// whatever the start-up waits in, no stop is kept for a run it may never
// reach. Attach takes every signal that came before it first. One that
// comes after the run has ended changes nothing: the program ends with the
// run's exit code. While the program then waits for slaves that have not
// ended (up to 30 s), a second SIGINT ends them at once (WaitingForSlaves).
//
// Server started by a client (Mode::Client). While its client is there the
// decision is the client's: a SIGINT or SIGTERM is held (zepclient, which
// gets the same signals, asks the server to abort its run). A second SIGINT
// (a person's second Ctrl-C at the terminal, which reaches every process of
// the command), or a SIGINT that the client sends
// itself (zepclient at its own second Ctrl-C), ends the run at once, as on
// the console. Once the client has gone (it ended or died) nobody else can
// decide: a signal held from before, or one that comes then, aborts the run
// as the console's does (the jobs end cancelled, their notes naming the
// signal), and the process ends when its run is over. Nothing is printed:
// the process's standard error is its client's.
//
//   ServerRunSignals signals(ServerRunSignals::Mode::Console);  // first in main()
//   signals.Attach({[&](int cause) {
//                     const bool going = !mainObject.RunJobsClosed();
//                     mainObject.AbortRun(cause);
//                     return going;
//                   },
//                   [&](int cause) { return mainObject.EndRunAtOnce(cause); }});
//   ... the run ...
//   signals.RunEnded();
//   exitCode = signals.EndedAtOnce() ? 130 : runExitCode;
//
// Threads: the run's functions are called on the watcher's thread, one at a
// time, under this object's lock, so that RunEnded, once it returns, knows
// that none of them runs any more.
#ifndef ZEPSERVER_SERVERRUNSIGNALS_H
#define ZEPSERVER_SERVERRUNSIGNALS_H

#include <atomic>
#include <functional>
#include <mutex>

#include <sys/types.h>

#include "ServerSignals.h"

class ServerRunSignals {
 public:
  enum class Mode { Console, Client };
  // The run the signals reach. The causes are the server's messages
  // ServerMsg::AbortedBySigint and AbortedBySigterm.
  struct Run {
    // Aborts the run; answers false when every job of it had closed
    // already, so that the abort stopped nothing of it.
    std::function<bool(int prmCause)> abort;
    // Ends the run at once; answers whether it cut something of it (a job
    // of a profile was still open).
    std::function<bool(int prmCause)> endAtOnce;
  };

  explicit ServerRunSignals(Mode prmMode);
  ~ServerRunSignals();
  ServerRunSignals(const ServerRunSignals&) = delete;
  ServerRunSignals& operator=(const ServerRunSignals&) = delete;

  // The run from now on: the run has begun. Console: a signal that came
  // before has ended the program by the time this returns. An empty Run
  // detaches it.
  void Attach(Run prmRun);
  // The run is over: later signals change nothing of it.
  void RunEnded();
  // Console: the program waits (true) for the slave processes of its ended
  // run to end, or no more (false). A second SIGINT meanwhile ends those
  // still running at once (SIGKILL), and the wait with them.
  void WaitingForSlaves(bool prmWaiting);

  // Whether SIGINT or SIGTERM has been taken.
  bool Received() const { return received.load(); }
  // Whether a second SIGINT ended the run at once, cutting some of it: the
  // program's exit code is then 130.
  bool EndedAtOnce() const { return endedAtOnce.load(); }

 private:
  enum Event { kClientGone = 1 };
  // Client mode: the client has gone (the channel's handler, from any
  // thread).
  void ClientGone();
  void Handle(const ServerSignals::Signal& prmSignal);
  void HandleConsole(const ServerSignals::Signal& prmSignal);
  void HandleClient(const ServerSignals::Signal& prmSignal);
  // Console: a signal before the run has begun; ends the program.
  [[noreturn]] static void EndBeforeTheRun(int prmSignal);
  // Under lock. Abort answers false when the run had ended already.
  bool Abort(int prmSignal);
  void EndAtOnce(int prmSignal);

  const Mode mode;
  const pid_t client;  // client mode: the process that started this one
  std::mutex lock;  // the fields below; held while a function of the run runs
  Run run;
  bool begun = false;    // Attach
  bool ended = false;    // RunEnded
  bool waitingForSlaves = false;
  bool clientGone = false;
  int held = 0;          // client mode: a signal held while the client was there
  std::atomic<bool> received{false};
  std::atomic<bool> endedAtOnce{false};
  // Last: it starts once everything above is made, and stops first.
  ServerSignals watcher;
};

#endif  // ZEPSERVER_SERVERRUNSIGNALS_H
