// The server program's start-up: the apartment, the trace files, the
// message catalogue, the process switches and the closing count-down.
//
// Switches begin with "-" or "/", a value follows ":" or "=", names ignore
// case: Pause, Debug, NoDebug, VERBOSE[:level] (1 when absent), then the
// first present of Embedding, RegServer, UnregServer and Version, else a
// console run; NoTimeout skips the count-down that follows Version or a
// console run while a console is open (it runs only when standard input and
// standard output are both a terminal).
//
// Before anything loads, every switch must be one the program knows (see
// ServerCommandLine.h): an unknown one is refused with the usage and exit
// code 4; -h, -?, --help print the usage and exit 0; no argument at all
// prints it and exits 4.
//
// Exit codes: a console run's error level (0 to 3; 3 also for a run
// interrupted by SIGINT or SIGTERM, whose jobs end fatal, and for a program
// that one of them ended before its run began) or 4 when it ends with an
// error status that no job recorded, or refuses a setting before anything
// runs (ZEPCOM_CALL_THREADS, ZEPCOM_CALL_TIMEOUT, ZEPCOM_ACTIVATION_TIMEOUT);
// 1 when RegServer or UnregServer fails (the HRESULT goes to standard
// error); 4 when the message catalogue cannot be read. A registry file that
// cannot be read (no regular file, too large, not readable to this user) is
// refused in every mode, in one line before -Pause waits, with exit code 4
// (ServerRegistryRefusal); the help names it beside the usage, which then
// lacks the adapter's connect properties.
//
// Test hook: with the environment variable ZEPSERVER_TEST_SHOW_START set,
// the program prints what it made of its command line ("apartment=MTA
// mode=Console verbose=1 trace=0") and ends with 0 before doing anything.
#ifndef ZEPSERVER_ZEPSERVER_H
#define ZEPSERVER_ZEPSERVER_H

#include <functional>
#include <string>

#include "mvcore/MVRealStopWatch.h"

// What a command line asks of the process.
struct ServerStart {
  enum Mode { Embedding, RegServer, UnregServer, Version, Console };

  bool singleThreaded = false;  // the slave's apartment
  Mode mode = Console;
  long verbose = 1;             // ZEPCurrentVerboseMode, in 0..2
  bool trace = false;           // ZEPActivateStack
  bool pause = false;
  bool noTimeout = false;
};

// The apartment: single-threaded exactly when the arguments, joined by
// blanks, are "-slave -Embedding" (ignoring case).
bool ServerIsSlaveCommandLine(int prmArgc, const char* const* prmArgv);

// Reads the switches of the program's arguments (prmArgv[0] is the program).
ServerStart ServerReadStart(int prmArgc, const char* const* prmArgv);

// The folder of the trace files: the program's own folder, or the value of
// ZEPTRACEDIR when that folder is not writable and ZEPTRACEDIR is set.
std::string ServerTraceDirectory(const std::string& prmProgramDirectory);

// The closing count-down: prmSeconds seconds shown on OutStream (message
// 5119), polling prmInputFd every 100 ms. A blank ends it; "s" or "S"
// shows message 5120 and waits for Enter; prmStop, when given, ends it as
// soon as it answers true. A terminal is read key by key.
void ServerCountDown(int prmInputFd, int prmSeconds, MVRealStopWatch::Clock prmClock = nullptr,
                     const std::function<bool()>& prmStop = nullptr);

class ServerRunSignals;

// The process body; answers the exit code. A console run takes SIGINT and
// SIGTERM from prmSignals (made first in main()), and exits with 130 when a
// second SIGINT ended it at once.
int RealMain(int prmArgc, char** prmArgv, ServerRunSignals* prmSignals = nullptr);

#endif  // ZEPSERVER_ZEPSERVER_H
