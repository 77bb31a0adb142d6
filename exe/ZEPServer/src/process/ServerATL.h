// The COM module of the server program: its lock count and idle monitor,
// the class objects of ZEPServerMain and ZEPServerSlave, and the four ways
// the program runs (ZEPServerATL).
//
// A process started by a client registers both class objects for a single
// use, suspended, then resumes them; the first object made in the process
// withdraws the other class, so a process serves one main or one slave
// object. Every live object and every LockServer holds a module lock; when
// the last goes (or an object's destructor calls ForceShutdown), the
// monitor waits for one quiet second, suspends the class objects and ends
// the message loop. A slave released by its main process, and a main
// object released by its client, end without the quiet second
// (ShutdownAtOnce): a process serves one object, so no call can come after
// its release.
#ifndef ZEPSERVER_SERVERATL_H
#define ZEPSERVER_SERVERATL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "comrt/guid.h"
#include "comrt/hresult.h"
#include "comrt/unknown.h"

class MVCommandLine;
class ServerRunSignals;
class ZEPServerMain;

// What ZEPServerATL does.
enum ATLServerOperation { RegisterATLServer = 0, UnregisterATLServer = 1, RunATLServer = 2, RunInConsoleMode = 3 };

class CExeModule {
 public:
  static CExeModule& Get();

  long Lock();
  // The last unlock sets the activity flag and forces the shutdown.
  long Unlock();
  long GetLockCount() const { return lockCount.load(); }

  // Signals the monitor and sets the lock count to zero.
  void ForceShutdown();
  // As ForceShutdown, for a process whose object has gone and to which
  // nothing more can come (a slave its main process released): the
  // monitor ends the message loop without waiting for a quiet second. The
  // caller's last touch of the module: the process may end as it returns.
  void ShutdownAtOnce();

  // Starts the monitor thread; false when it cannot start.
  bool StartMonitor();
  // Ends the monitor thread (without posting anything) and waits for it.
  void StopMonitor();

  // Quiet time after the last signal before the process may end; tests of
  // the monitor shorten it.
  void SetQuietMillisecondsForTesting(int prmMilliseconds) { quietMs = prmMilliseconds; }
  // Called once the monitor decided to end the process; by default it posts
  // the quit message to the message loop.
  void SetOnQuitForTesting(void (*prmOnQuit)()) { onQuit = prmOnQuit; }
  // Called as the monitor is told (ForceShutdown, ShutdownAtOnce, the last
  // Unlock), under the event's lock, before the monitor can act on it: from
  // there on the process may end at any moment. Tests stand for that end
  // there.
  void SetOnToldForTesting(void (*prmOnTold)()) { onTold = prmOnTold; }

 private:
  CExeModule() = default;
  void MonitorShutdown();
  // ForceShutdown, and with prmAtOnce ShutdownAtOnce.
  void SignalShutdown(bool prmAtOnce);

  std::atomic<long> lockCount{0};
  std::atomic<bool> activity{false};
  std::mutex eventMutex;
  std::condition_variable eventCondition;
  bool eventSignalled = false;  // the auto-reset shutdown event
  bool stopMonitor = false;
  std::thread monitor;
  std::atomic<int> quietMs{1000};
  std::atomic<bool> atOnce{false};  // ShutdownAtOnce: no quiet time
  void (*onQuit)() = nullptr;
  void (*onTold)() = nullptr;
};

// Registers the class objects of both classes (local server, single use,
// suspended), stopping at the first failure, then resumes them all.
HRESULT ZEPRegisterClassObjects();
// Revokes the class object of that class; S_OK when it is not registered.
HRESULT ZEPRevokeClassObject(REFCLSID prmClassId);
// Revokes every class object still registered.
void ZEPRevokeClassObjects();

// Every creation of ZEPServerMain in a process answers the same object
// while it lives (ZEPServerMainSingleton). Its destructor tells the factory
// that it is gone; a creation that meets it on its way out answers
// CO_E_SERVER_STOPPING rather than bringing it back.
HRESULT ZEPServerMainSingletonCreate(IUnknown* prmOuter, REFIID prmIid, void** prmResult);
void ZEPServerMainSingletonForget(ZEPServerMain* prmObject);
// Aborts the run of the process's main object for prmCause (AbortRun), when
// the object lives; nothing otherwise.
void ZEPServerMainSingletonAbort(int prmCause);
// Ends the run of the process's main object at once (EndRunAtOnce), when
// the object lives; answers whether that cut something of the run.
bool ZEPServerMainSingletonEndAtOnce(int prmCause);

// Runs the module in one of its modes; answers the exit code: the HRESULT
// of the (un)registration, 0 for the server mode, the error level or 4 for
// the console mode. The console mode hands SIGINT and SIGTERM of
// prmSignals (when given) to its run (ServerRunSignals), and returns once
// the slave processes it started have ended: it waits 30 s for them after
// the run, then ends those still there (SIGKILL) and says so on standard
// error.
int ZEPServerATL(ATLServerOperation prmMode, const MVCommandLine* prmCommandLine,
                 ServerRunSignals* prmSignals = nullptr);

#endif  // ZEPSERVER_SERVERATL_H
