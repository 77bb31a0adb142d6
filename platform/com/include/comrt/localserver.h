// comrt/localserver.h: serving classes to other processes (local servers).
//
// A client that asks for a class in the local-server context, and whose own
// process does not serve it, starts the program registered under
// HKEY_CLASSES_ROOT\CLSID\{clsid}\LocalServer32 (see registry_classes.h)
// with "-Embedding" added to its command line.  The program talks to its
// client over one end of a socket pair at fd 3, named in its environment by
// ZEPCOM_CHANNEL=fd:3.  The client waits for the program's greeting for 60
// seconds (ZEPCOM_ACTIVATION_TIMEOUT, in seconds, overrides it; a value that
// is no number of seconds, refused as ZEPCOM_CALL_TIMEOUT's is below, starts
// no program), then asks the program for the class object.  There is no listening socket: a server
// serves only the client that started it.
//
// A server program, in outline:
//
//   if (started with "-Embedding" && !com::RequireActivationChannel(argv[0])) return 1;
//   CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);   // or COINIT_MULTITHREADED
//   CoRegisterClassObject(CLSID_Thing, factory, CLSCTX_LOCAL_SERVER,
//                         REGCLS_SINGLEUSE | REGCLS_SUSPENDED, &cookie);
//   CoResumeClassObjects();            // greets the client: activation may start
//   com::RunMessageLoop();             // until com::PostQuitMessage (e.g. last object gone)
//   CoRevokeClassObject(cookie);
//
// The program starts with SIGINT and SIGTERM blocked (every other signal
// unblocked): a Ctrl-C or a scheduler's SIGTERM that reaches it while it
// starts waits for its main() to decide what they mean to it.
//
// Calls into a multithreaded server run on pool threads, several at a time.
// Calls into a single-threaded server (the thread that resumed the class
// objects was initialised with COINIT_APARTMENTTHREADED) run one after the
// other on that thread inside RunMessageLoop, except the methods that an
// interface's kit marks immediate, which run at once on pool threads.  When
// the client goes away (it ends, or
// dies), the server releases every object the client held; a server that
// never handed out an object other than a class object quits its message
// loop.
//
// A process that itself activates local servers receives the calls that
// come back from them (callbacks, event sinks) on pool threads.
//
// The pool has at most 128 threads (ZEPCOM_CALL_THREADS, from 2 to 10000,
// overrides it); the calls that find every thread busy wait for one in
// order.  A value below 2 is refused, since a call that waits for a callback
// into its own process holds one thread while the callback needs another,
// and so is one that is no whole number up to 10000 (a typo):
// starting a server then fails (its error info names the variable), and a
// server started with it writes why to standard error, closes its client's
// channel without greeting, ends its message loop and answers
// CO_E_SERVER_EXEC_FAILURE from CoResumeClassObjects.  A call that
// waits for its reply asks the peer every few seconds whether the call is
// still there, and the peer answers at once even while the call runs.  A
// peer that says nothing for 60 seconds (ZEPCOM_CALL_TIMEOUT, in seconds,
// overrides it) - it is stopped, or hangs, or its messages are damaged -
// or that no longer knows a call it has not answered (the reply was lost)
// is treated as gone: its channel closes, a program started for it is
// killed, and the pending and later calls fail with RPC_E_DISCONNECTED.
//
// A server started on another host by a remote shell (see remote.h) finds
// ZEPCOM_CHANNEL=stdio: its standard input and output carry the channel.
// They are moved aside when the program first asks for the channel
// (RequireActivationChannel, HasActivationChannel or CoResumeClassObjects):
// standard input then reads /dev/null and standard output writes to
// standard error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "comrt/guid.h"
#include "comrt/hresult.h"

namespace com {

// The environment variables of the activation.
inline constexpr const char* kChannelVariable = "ZEPCOM_CHANNEL";
inline constexpr const char* kActivationTimeoutVariable = "ZEPCOM_ACTIVATION_TIMEOUT";
inline constexpr const char* kCallTimeoutVariable = "ZEPCOM_CALL_TIMEOUT";
inline constexpr const char* kCallThreadsVariable = "ZEPCOM_CALL_THREADS";

// True when this process was started by a client and holds its channel.
bool HasActivationChannel();

// For a program started with "-Embedding": true when the channel is there;
// otherwise writes one line to standard error that says the program must be
// started by a COM client, and answers false (the program then exits 1).
bool RequireActivationChannel(const char* program);

// Sets the function called once the client that started this process has
// gone (its channel closed: it said goodbye, ended or died), on the thread
// that found out, before the client's objects are released; at once when
// the client has gone already. A single-threaded server learns of it here
// while a long call keeps its thread, which the releases have to wait for.
// An empty function clears it; clearing waits for a call in progress.
void SetClientGoneHandler(std::function<void()> handler);

// Runs the process's message loop on the calling thread (the apartment's
// thread of a single-threaded server) until PostQuitMessage; answers the
// code given there.  A quit posted before the loop starts ends it at once.
int RunMessageLoop();
// Ends the message loop; may be called from any thread.
void PostQuitMessage(int code);

// Waits up to timeoutMs until every program this process started for its
// own activations has ended and been reaped; false when some still run.  A
// server calls it before it exits, so that no server it started is orphaned.
bool WaitForLocalServers(int64_t timeoutMs);

// Sets the function called as each program this process started for its
// own activations is reaped, with its process id and wait status (as
// waitpid gives it), so that a client can tell how its server ended; an
// empty function clears it (a call in progress is waited for).  It runs on
// the thread that reaped the program, under the runtime's lock of its
// programs: it must not call back into the runtime.  WaitForLocalServers
// answers true only once it has run for every program.
void SetLocalServerEndHandler(std::function<void(pid_t pid, int status)> handler);

// Why the value of ZEPCOM_CALL_THREADS is refused, in one line that names
// the variable; "" when it is unset or good.  A program that will start
// servers checks it before it does anything else, so that a typo is told
// before any work begins rather than when the first server starts.
std::string CallThreadsRefusal();

// Why the value of ZEPCOM_CALL_TIMEOUT is refused, in one line that names
// the variable; "" when it is unset or good: a number of seconds above 0
// and below 1000000, written as digits with a fraction after a point if need
// be ("30", "2.5").  Refused like a count of call threads, and checked where
// it is.
std::string CallTimeoutRefusal();

// Why the value of ZEPCOM_ACTIVATION_TIMEOUT is refused, in one line that
// names the variable; "" when it is unset or good, by the rules of
// ZEPCOM_CALL_TIMEOUT.  Refused like it, and checked where it is.
std::string ActivationTimeoutRefusal();

// Sends signal to every program this process started for its own
// activations that has not been reaped yet (a program that ended and waits
// to be reaped takes it harmlessly; no other process can have its number
// meanwhile); answers how many were sent one.  A program is started with
// SIGINT and SIGTERM blocked: what they do there is for its main() to say.
int SignalLocalServers(int signal);

// Waits up to timeoutMs for the programs this process started for its own
// activations to end (WaitForLocalServers); ends those still running then
// with SIGKILL (stopped or hung, they would not end by themselves) and waits
// for them to be reaped.  Answers how many it ended.
int EndLocalServers(int64_t timeoutMs);

// The arguments that start the local server of clsid: its registered
// LocalServer32 command line split into arguments (double quotes group) and
// "-Embedding".  False when the class has no such entry.
bool LocalServerCommand(REFCLSID clsid, std::vector<std::string>* args);

}  // namespace com

// Lets clients activate the class objects registered for CLSCTX_LOCAL_SERVER:
// the first call greets the client that started this process.
HRESULT CoResumeClassObjects();
// Turns later activation requests away (CO_E_SERVER_STOPPING) until the next
// CoResumeClassObjects.
HRESULT CoSuspendClassObjects();
