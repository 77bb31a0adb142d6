// The COM module: lock count and idle monitor, class objects, and the
// modes of the program.
#include "ServerATL.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "MessageManager.h"
#include "ServerMain.h"
#include "ZEPServerInterfaces.h"
#include "ServerRunSignals.h"
#include "ServerTestPoint.h"
#include "ServerRegistration.h"
#include "ServerSlave.h"
#include "ZEPOutStream.h"
#include "comrt/classtable.h"
#include "comrt/localserver.h"
#include "comrt/registry_classes.h"
#include "comrt/rpc.h"
#include "mvcore/MVCommandLine.h"
#include "mvcore/MVSystem.h"

// --- Module ---

CExeModule& CExeModule::Get() {
  static CExeModule module;
  return module;
}

long CExeModule::Lock() { return lockCount.fetch_add(1) + 1; }

long CExeModule::Unlock() {
  // A forced shutdown has set the count to zero already: it never goes
  // below zero, so the monitor still sees the process idle.
  long count = lockCount.load();
  while (count > 0 && !lockCount.compare_exchange_weak(count, count - 1)) {
  }
  const long left = count > 0 ? count - 1 : 0;
  if (left == 0) {
    activity = true;
    ForceShutdown();
  }
  return left;
}

// All is set before the monitor can see the event, and the event is told
// under its lock: once the monitor has let the process end (its main thread
// then destroys the module at exit), the thread that told it has touched
// the module for the last time.
void CExeModule::SignalShutdown(bool prmAtOnce) {
  std::lock_guard<std::mutex> guard(eventMutex);
  if (prmAtOnce) atOnce = true;
  lockCount = 0;
  eventSignalled = true;
  eventCondition.notify_all();
  if (onTold != nullptr) onTold();
}

void CExeModule::ForceShutdown() { SignalShutdown(false); }

void CExeModule::ShutdownAtOnce() { SignalShutdown(true); }

bool CExeModule::StartMonitor() {
  std::lock_guard<std::mutex> guard(eventMutex);
  if (monitor.joinable()) return true;
  eventSignalled = false;
  stopMonitor = false;
  atOnce = false;
  try {
    monitor = std::thread([this] { MonitorShutdown(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CExeModule::StopMonitor() {
  {
    std::lock_guard<std::mutex> guard(eventMutex);
    stopMonitor = true;
  }
  eventCondition.notify_all();
  if (monitor.joinable() && monitor.get_id() != std::this_thread::get_id()) monitor.join();
}

// Waits for the shutdown event; then, while it is signalled again within
// the quiet time, waits on. After a quiet period with no activity and no
// lock, the class objects are suspended and the condition tested again;
// when it still holds, the message loop is told to quit. After
// ShutdownAtOnce the quiet time is none.
void CExeModule::MonitorShutdown() {
  std::unique_lock<std::mutex> lock(eventMutex);
  for (;;) {
    eventCondition.wait(lock, [this] { return eventSignalled || stopMonitor; });
    if (stopMonitor) return;
    eventSignalled = false;  // auto-reset
    bool signalled = true;
    while (signalled) {
      activity = false;
      const int quiet = atOnce ? 0 : quietMs.load();
      signalled = eventCondition.wait_for(lock, std::chrono::milliseconds(quiet),
                                          [this] { return eventSignalled || stopMonitor; });
      if (stopMonitor) return;
      if (signalled) eventSignalled = false;
    }
    if (!activity && lockCount == 0) {
      lock.unlock();
      CoSuspendClassObjects();
      const bool idle = !activity && lockCount == 0;
      if (idle) {
        if (onQuit != nullptr) {
          onQuit();
        } else {
          com::PostQuitMessage(0);
        }
        return;
      }
      CoResumeClassObjects();
      lock.lock();
    }
  }
}

// --- Class objects ---

namespace {

std::mutex gClassMutex;
struct ClassObject {
  const CLSID& clsid;
  uint32_t cookie;
};
ClassObject gClassObjects[] = {{CLSID_ZEPServerMain, 0}, {CLSID_ZEPServerSlave, 0}};

// Recursive: an object that does not answer the asked interface goes at
// once, and its destructor tells the factory while the factory holds it.
std::recursive_mutex gSingletonMutex;
ZEPServerMain* gMainObject = nullptr;  // the process's one main object, borrowed

HRESULT CreateSlave(IUnknown* prmOuter, REFIID prmIid, void** prmResult) {
  if (prmResult == nullptr) return E_POINTER;
  *prmResult = nullptr;
  if (prmOuter != nullptr) return CLASS_E_NOAGGREGATION;
  auto* slave = new ZEPServerSlave;
  const HRESULT hr = slave->QueryInterface(prmIid, prmResult);
  slave->Release();
  return hr;
}

}  // namespace

HRESULT ZEPServerMainSingletonCreate(IUnknown* prmOuter, REFIID prmIid, void** prmResult) {
  if (prmResult == nullptr) return E_POINTER;
  *prmResult = nullptr;
  if (prmOuter != nullptr) return CLASS_E_NOAGGREGATION;
  std::lock_guard<std::recursive_mutex> guard(gSingletonMutex);
  if (gMainObject == nullptr) {
    gMainObject = new ZEPServerMain;  // the reference goes to the caller
    const HRESULT hr = gMainObject->QueryInterface(prmIid, prmResult);
    gMainObject->Release();
    return hr;
  }
  // The object may be on its way out, its destructor waiting for this lock.
  if (!gMainObject->TryAddRef()) return CO_E_SERVER_STOPPING;
  const HRESULT hr = gMainObject->QueryInterface(prmIid, prmResult);
  gMainObject->Release();
  return hr;
}

void ZEPServerMainSingletonAbort(int prmCause) {
  ZEPServerMain* mainObject = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(gSingletonMutex);
    if (gMainObject != nullptr && gMainObject->TryAddRef()) mainObject = gMainObject;
  }
  if (mainObject == nullptr) return;
  mainObject->AbortRun(prmCause);
  // Perhaps the last reference: the object goes, and tells the factory.
  mainObject->Release();
}

bool ZEPServerMainSingletonEndAtOnce(int prmCause) {
  ZEPServerMain* mainObject = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(gSingletonMutex);
    if (gMainObject != nullptr && gMainObject->TryAddRef()) mainObject = gMainObject;
  }
  if (mainObject == nullptr) return false;
  const bool cut = mainObject->EndRunAtOnce(prmCause);
  mainObject->Release();
  return cut;
}

void ZEPServerMainSingletonForget(ZEPServerMain* prmObject) {
  std::lock_guard<std::recursive_mutex> guard(gSingletonMutex);
  if (gMainObject == prmObject) gMainObject = nullptr;
}

HRESULT ZEPRegisterClassObjects() {
  HRESULT hr = S_OK;
  {
    std::lock_guard<std::mutex> guard(gClassMutex);
    for (ClassObject& entry : gClassObjects) {
      HRESULT (*create)(IUnknown*, REFIID, void**) =
          entry.clsid == CLSID_ZEPServerMain ? &ZEPServerMainSingletonCreate : &CreateSlave;
      com::Ptr<IClassFactory> factory(com::MakeClassFactory(create), false);
      hr = CoRegisterClassObject(entry.clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE | REGCLS_SUSPENDED,
                                 &entry.cookie);
      if (FAILED(hr)) {
        entry.cookie = 0;
        break;
      }
    }
  }
  // Resumed even after a failure: the loop serves what was registered.
  CoResumeClassObjects();
  return hr;
}

HRESULT ZEPRevokeClassObject(REFCLSID prmClassId) {
  std::lock_guard<std::mutex> guard(gClassMutex);
  for (ClassObject& entry : gClassObjects) {
    if (entry.clsid != prmClassId || entry.cookie == 0) continue;
    const HRESULT hr = CoRevokeClassObject(entry.cookie);
    entry.cookie = 0;
    return hr;
  }
  return S_OK;
}

void ZEPRevokeClassObjects() {
  std::lock_guard<std::mutex> guard(gClassMutex);
  for (ClassObject& entry : gClassObjects) {
    if (entry.cookie != 0) CoRevokeClassObject(entry.cookie);
    entry.cookie = 0;
  }
}

// --- Modes ---

namespace {

// How long a main process waits for its slaves to end after its run.
constexpr int kSlavesEndSeconds = 30;

// Ends the slave processes still there after the wait for them: their
// jobs are closed and their objects released, so nothing of the run is
// lost with them. The console tells it on standard error, as it tells a
// signal; a server started by a client says nothing (its standard error is
// its client's) and tells its client by its exit code. Answers how many
// were ended.
int EndLeftSlaves(bool prmTell) {
  const int ended = com::SignalLocalServers(SIGKILL);
  if (ended > 0 && prmTell) {
    std::fprintf(stderr, "ZEPServer-2.0-mt: %d slave process%s had not ended %d s after the run: %s ended (SIGKILL)\n",
                 ended, ended == 1 ? "" : "es", kSlavesEndSeconds, ended == 1 ? "it was" : "they were");
  }
  // Reaped: a killed process ends at once, stopped or not.
  com::WaitForLocalServers(5000);
  return ended;
}

// The console run: the process's own class object serves its main object,
// which runs the profile of the command line.
int RunInConsole(const MVCommandLine& prmCommandLine, ServerRunSignals* prmSignals) {
  ZEPRegisterClassObjects();
  IZEPServerMain* mainItf = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_ZEPServerMain, nullptr,
                                      CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                      IID_IZEPServerMain, reinterpret_cast<void**>(&mainItf));
  int result = 0;
  if (FAILED(hr) || mainItf == nullptr || com::rpc::IsProxy(mainItf)) {
    // Only this process's own object can run the command line.
    std::fprintf(stderr, "ZEPServer: the main object cannot be created: 0x%08X\n", static_cast<unsigned>(hr));
    result = 4;
  } else if (prmCommandLine.ArgPresent("Pause")) {
    std::fprintf(stderr, "Press Enter to terminate\n");
    char c = 0;
    while (std::cin.get(c) && c != '\n') {
    }
  } else {
    long errorLevel = 0;
    ZEPServerMain* mainObject = static_cast<ZEPServerMain*>(mainItf);
    // A signal aborts the run; its jobs end fatal and cancelled, naming it,
    // so the exit code follows from them: a signal that came once every job
    // had ended changes nothing. A second SIGINT ends it at once. One that
    // came before this ends the program at once (ServerRunSignals).
    ServerTestPoint("main-run-attaching");
    if (prmSignals != nullptr) {
      prmSignals->Attach({[mainObject](int prmCause) {
                            const bool going = !mainObject->RunJobsClosed();
                            mainObject->AbortRun(prmCause);
                            return going;
                          },
                          [mainObject](int prmCause) { return mainObject->EndRunAtOnce(prmCause); }});
    }
    const ZEPStatus stt = mainObject->Execute(prmCommandLine, errorLevel);
    ServerTestPoint("main-run-returned");
    if (prmSignals != nullptr) prmSignals->RunEnded();
    ServerTestPoint("main-run-ended");
    // A run ended at once before any job of it was written has no job to
    // look up: said as zepclient says it.
    if (prmSignals != nullptr && prmSignals->EndedAtOnce() && !mainObject->RunJobWritten()) {
      std::fprintf(stderr, "ZEPServer-2.0-mt: the run was ended at once before its job was written\n");
    } else if (prmSignals != nullptr && prmSignals->EndedAtOnce() && mainObject->RunJobLeftOpen() != 0) {
      // Nor is one whose job could not be closed there to be read as its
      // outcome.
      std::fprintf(stderr, "ZEPServer-2.0-mt: %s\n",
                   ZEPServerMain::JobLeftOpenLine(mainObject->RunJobLeftOpen()).c_str());
    }
    // Execute has printed the status already, and decided the run's level:
    // kRunFailed (4) for a run that failed as a call (ConcludeRun), else its
    // jobs'. A warning that no job holds (of the script import) ends an
    // otherwise clean console run with 4 too.
    result = static_cast<int>(errorLevel);
    if (result == 0 && !stt.IsOk() && !stt.Is(ServerMsg::AlreadyLogged)) result = 4;
    // A run that a signal stopped before any job could record it (its
    // load, or its first job-log write, cut by the abort) ends as every
    // stopped run does, as through zepclient.
    if (result == 4 && !mainObject->GetAbortCause().IsEmpty()) result = 3;
  }
  // No pause before the end: the run is over and its jobs are closed, and a
  // scheduler that stopped the run waits for the program to end.
  ZEPRevokeClassObjects();
  if (mainItf != nullptr) mainItf->Release();
  return result;
}

}  // namespace

int ZEPServerATL(ATLServerOperation prmMode, const MVCommandLine* prmCommandLine, ServerRunSignals* prmSignals) {
  com::UseRegistryClasses();
  ZEPRegisterServerProxies();
  int result = 0;
  std::string message;
  switch (prmMode) {
    case RegisterATLServer: {
      const HRESULT hr = ZEPServerRegister(MVGetProcessPath(), &message);
      if (FAILED(hr)) std::fprintf(stderr, "ZEPServer: %s\n", message.c_str());
      result = hr;
      break;
    }
    case UnregisterATLServer: {
      const HRESULT hr = ZEPServerUnregister(&message);
      if (FAILED(hr)) std::fprintf(stderr, "ZEPServer: %s\n", message.c_str());
      result = hr;
      break;
    }
    case RunATLServer:
      CExeModule::Get().StartMonitor();
      ZEPRegisterClassObjects();
      com::RunMessageLoop();
      ZEPRevokeClassObjects();
      ServerTestPoint(prmCommandLine != nullptr && prmCommandLine->ArgPresent("slave") ? "slave-process-ending"
                                                                                        : "main-server-ending");
      // No pause here: the loop ends a quiet second after the last object
      // went, so no call of a client is still on its way, and a client that
      // waits for the server it started (zepclient after an abort) is not
      // kept a second longer.
      CExeModule::Get().StopMonitor();
      // Slave processes this one started end before it does: those not
      // ended by the end of the wait are ended.
      if (!com::WaitForLocalServers(kSlavesEndSeconds * 1000) && EndLeftSlaves(false) > 0) {
        result = ZEPSERVER_EXIT_SLAVESENDED;
      }
      break;
    case RunInConsoleMode:
      CExeModule::Get().StartMonitor();
      if (prmCommandLine != nullptr) {
        result = RunInConsole(*prmCommandLine, prmSignals);
      } else {
        result = RunInConsole(MVCommandLine(""), prmSignals);
      }
      CExeModule::Get().StopMonitor();
      // Nothing of the run outlives it: a slave ends once its object is
      // released (or, ended at once, has been killed), and the program
      // waits for it, so that a scheduler that sees the program end sees the
      // run's end. A slave that has not ended by the end of the wait
      // (stopped, or hung on its way out) is ended, and so are those left
      // at a second Ctrl-C meanwhile.
      if (prmSignals != nullptr) prmSignals->WaitingForSlaves(true);
      ServerTestPoint("main-slaves-waiting");
      if (!com::WaitForLocalServers(kSlavesEndSeconds * 1000)) EndLeftSlaves(true);
      if (prmSignals != nullptr) prmSignals->WaitingForSlaves(false);
      ServerTestPoint("main-slaves-ended");
      break;
  }
  return result;
}
