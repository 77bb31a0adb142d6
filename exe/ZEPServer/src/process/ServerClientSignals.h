// ServerClientSignals: SIGTERM of a server process started by a client.
//
// A scheduler's time-out (`timeout`) or a service manager's stop sends
// SIGTERM to every process of a run: to the client (zepclient), which asks
// this server to abort its run (AbortExecution) and waits for the run's end,
// and to this server. While its client is there the decision is the
// client's: the signal is held, and the run ends as the client's abort ends
// it. Once the client has gone (it ended or died), nobody else can decide:
// a SIGTERM that comes then, or one held from before, aborts the run as a
// console run's SIGTERM does (the jobs end cancelled, their notes naming
// the signal), and the process ends as it does when its run is over. A
// server that runs nothing ends by itself once its client has gone.
//
// Nothing is printed: this process's standard error is its client's, whose
// own output says that the run was aborted.
//
// The object lives from the program's start to its end, made before the
// program starts threads: SIGTERM is blocked in the constructing thread and
// so in every thread started after it, and a watcher thread of this object
// reads it from a signal descriptor (a thread running before takes it
// through a handler, which hands it to the same watcher). The destructor
// stops the watcher, waiting for an abort in progress, and ignores SIGTERM
// from then on: the process is ending.
//
//   ServerClientSignals signals([] { ZEPServerMainSingletonAbort(ServerMsg::AbortedBySigterm); });
//   ... serve the client ...
#ifndef ZEPSERVER_SERVERCLIENTSIGNALS_H
#define ZEPSERVER_SERVERCLIENTSIGNALS_H

#include <signal.h>

#include <functional>
#include <thread>

class ServerClientSignals {
 public:
  // prmAbort runs on the watcher thread (in the multithreaded apartment),
  // for each SIGTERM that comes once the client has gone, and once when the
  // client goes after a SIGTERM came.
  explicit ServerClientSignals(std::function<void()> prmAbort);
  ~ServerClientSignals();
  ServerClientSignals(const ServerClientSignals&) = delete;
  ServerClientSignals& operator=(const ServerClientSignals&) = delete;

 private:
  void Watch();

  std::function<void()> abort;
  bool installed = false;
  sigset_t previousMask{};  // of the constructing thread, given back at the end
  int signalFd = -1;        // SIGTERM, blocked in the process's threads
  std::thread watcher;
};

#endif  // ZEPSERVER_SERVERCLIENTSIGNALS_H
