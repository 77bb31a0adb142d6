// ServerSignals: SIGINT and SIGTERM of a program of the server (a console
// run, a server started by a client) and of zepclient, read on threads of
// their own and handed to the program one at a time.
//
// Made first in main(), before any other thread: it blocks both signals in
// the constructing thread, and so in every thread started after it, and
// reads them from a signal descriptor that never waits (a signal that is
// gone by the time it is read is no signal). A thread that ran before takes
// one through a handler, which passes it on the same way. A reader thread
// takes each signal as it comes and notes when; a second thread hands the
// signals, and the events the program posts (Post), to the program's
// handler in their order, so that a handler that takes its time (an abort
// that tells the slaves) never holds up the reading of the next signal.
//
// One signal, doubled. `timeout -s INT` signals its child and then the
// child's process group, and so may a scheduler: the program gets the same
// sender's signal twice within a moment. A signal that comes from the same
// process within kSameSignal of the last one of its kind that was handed
// on is that signal again, and is not handed on. Any other is handed on
// with `again` set when one of its kind came before: a second Ctrl-C that a
// person meant (the terminal's comes from the kernel, sender 0, once per
// press, however soon the second follows), or a second process's stop.
//
// Stop (and the destructor) ends both threads, after the handler has taken
// what was read before; a call of the handler in progress is waited for.
// Signals that come afterwards stay blocked and go with the process, which
// is ending: the program ends with its own exit code.
//
//   ServerSignals signals("main", [](const ServerSignals::Signal& s) { ... });
//   ... the run ...
//   signals.Stop();
//
// Threads: the handler runs on the second thread, in the multithreaded
// apartment; Post and Stop may be called from any thread but the handler's
// own (Stop waits for it).
#ifndef ZEPSERVER_SERVERSIGNALS_H
#define ZEPSERVER_SERVERSIGNALS_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class ServerSignals {
 public:
  // A signal, or an event of Post, as the handler gets it.
  struct Signal {
    int number = 0;      // SIGINT or SIGTERM; 0 for an event of Post
    int event = 0;       // the event of Post
    bool again = false;  // one of its kind was handed on before, more than a moment earlier
    pid_t sender = 0;    // the process that sent it; 0 for the kernel (a terminal's Ctrl-C)
  };
  using Handler = std::function<void(const Signal&)>;

  // How close two signals of a kind come to be one.
  static constexpr std::chrono::milliseconds kSameSignal{1000};

  // prmProcess names the program's test points ("main", "client"):
  // "<process>-signal-seen", "-signals-settling", "-signals-stopping",
  // "-signals-joining".
  ServerSignals(std::string prmProcess, Handler prmHandler);
  ~ServerSignals();
  ServerSignals(const ServerSignals&) = delete;
  ServerSignals& operator=(const ServerSignals&) = delete;

  // Hands prmEvent (not 0) to the handler after what came before it.
  void Post(int prmEvent);
  // Returns once every signal that reached the process before the call has
  // been through the handler: what the program decides next (whether to
  // start a run) sees what those signals did. At once once stopped.
  // prmMoment names its test point, "<process>-<prmMoment>": a program that
  // settles at two moments names them apart.
  void Settle(const char* prmMoment = "signals-settling");
  // Ends the threads; once it returns the handler is not called any more.
  void Stop();

 private:
  void Read();
  void Dispatch();
  // A signal read now: handed on unless it is the last one again.
  void Take(int prmNumber, pid_t prmSender);
  void Queue(const Signal& prmSignal);

  std::string process;
  Handler handler;

  std::mutex lock;  // the fields below
  std::condition_variable queued;
  std::deque<Signal> pending;
  bool stopping = false;
  bool stopped = false;
  // Settle: the asks sent through the pipe, and the last one the
  // dispatcher reached (after everything queued before it).
  uint64_t settleAsked = 0;
  uint64_t settleReached = 0;
  std::condition_variable settled;

  // The reader's own: the last SIGINT and SIGTERM handed on.
  struct Last {
    bool seen = false;
    std::chrono::steady_clock::time_point at;
    pid_t sender = 0;
  };
  Last lastInt, lastTerm;

  int signalFd = -1;
  std::thread reader;
  std::thread dispatcher;
};

#endif  // ZEPSERVER_SERVERSIGNALS_H
