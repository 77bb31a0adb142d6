// ServerConsoleSignals: SIGINT and SIGTERM during a console run.
//
// A console run is ended from outside by Ctrl-C (SIGINT) or by a scheduler's
// time-out (SIGTERM). Either aborts the run the way AbortExecution does: the
// running steps stop at their next object, their open batches commit what
// they finished (each object logged), and the jobs end as cancelled. A
// second SIGINT ends the process at once (exit code 130), for a run that
// does not come to its end.
//
// The handler only counts the signal and writes its number into a pipe; a
// watcher thread of this object reads it, prints one line on standard error
// and calls the abort. Construct it before the run and destroy it after:
// the destructor stops the watcher and puts the previous handlers back.
//
//   ServerConsoleSignals signals([&] { mainObject.SetAbortExecution(); });
//   ... run ...
//   if (signals.Received()) exitCode = std::max(exitCode, 3);
#ifndef ZEPSERVER_SERVERCONSOLESIGNALS_H
#define ZEPSERVER_SERVERCONSOLESIGNALS_H

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

class ServerConsoleSignals {
 public:
  // prmAbort runs on the watcher thread (in the multithreaded apartment),
  // once per signal.
  explicit ServerConsoleSignals(std::function<void()> prmAbort);
  ~ServerConsoleSignals();
  ServerConsoleSignals(const ServerConsoleSignals&) = delete;
  ServerConsoleSignals& operator=(const ServerConsoleSignals&) = delete;

  // Whether SIGINT or SIGTERM arrived while this object lived.
  bool Received() const { return received.load(); }

 private:
  void Watch();

  std::function<void()> abort;
  std::atomic<bool> received{false};
  struct sigaction previousInt {};
  struct sigaction previousTerm {};
  bool installed = false;
  std::thread watcher;
};

#endif  // ZEPSERVER_SERVERCONSOLESIGNALS_H
