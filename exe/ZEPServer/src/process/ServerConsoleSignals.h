// ServerConsoleSignals: SIGINT and SIGTERM of a console run.
//
// A console run is ended from outside by Ctrl-C (SIGINT) or by a scheduler's
// time-out (SIGTERM). Either aborts the run the way AbortExecution does: the
// running steps stop at their next object (a user exit that does not end is
// interrupted), their open batches commit the objects they finished (each
// one logged), and the jobs end as cancelled, their notes naming the
// signal. A second SIGINT during the run ends the process at once (exit code
// 130), for a run that does not come to its end.
//
// The object lives from the program's start to its end. A signal that comes
// before the run can be told (the main object is not made yet) is kept and
// handed on as soon as it can; one that comes after the run has ended
// changes nothing, and the program ends with the run's exit code (the
// closing count-down ends at once).
//
// The handler only counts the signal and writes its number into a pipe; a
// watcher thread of this object reads it, prints one line on standard error
// and calls the abort. The destructor stops the watcher and ignores both
// signals from then on: the process is ending with its exit code.
//
//   ServerConsoleSignals signals;                   // before anything runs
//   signals.Attach([&](int s) { mainObject.AbortRun(...); });
//   ... run ...
//   signals.RunEnded();
//   if (signals.Received()) ...                     // skip the count-down
#ifndef ZEPSERVER_SERVERCONSOLESIGNALS_H
#define ZEPSERVER_SERVERCONSOLESIGNALS_H

#include <signal.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class ServerConsoleSignals {
 public:
  ServerConsoleSignals();
  ~ServerConsoleSignals();
  ServerConsoleSignals(const ServerConsoleSignals&) = delete;
  ServerConsoleSignals& operator=(const ServerConsoleSignals&) = delete;

  // prmAbort(signal number) runs on the watcher thread (in the
  // multithreaded apartment), once per signal that comes during the run; a
  // signal that came before runs it now, on the calling thread. An empty
  // function detaches it.
  void Attach(std::function<void(int)> prmAbort);
  // The run is over: later signals abort and end nothing. Once it returns,
  // no call of the abort is going on any more.
  void RunEnded();

  // Whether SIGINT or SIGTERM has arrived while this object lived.
  bool Received() const { return received.load(); }

 private:
  void Watch();
  // The signal handed on: to the run's abort while it runs, else kept.
  void HandOn(int prmSignal);

  std::mutex lock;  // abort, pending; held while abort runs
  std::function<void(int)> abort;
  int pending = 0;  // a signal that came before Attach, 0 for none
  std::atomic<bool> received{false};
  bool installed = false;
  sigset_t previousMask{};  // of the constructing thread, given back at the end
  int signalFd = -1;        // SIGINT and SIGTERM, blocked in the run's threads
  std::thread watcher;
};

#endif  // ZEPSERVER_SERVERCONSOLESIGNALS_H
