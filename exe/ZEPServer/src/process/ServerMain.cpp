// The main object: Init, Execute, the run state and the conversion of
// statuses into HRESULTs.
#include "ServerMain.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "MVMemory.h"
#include "MessageManager.h"
#include "ServerATL.h"
#include "ServerCache.h"
#include "ServerMainCatch.h"
#include "ServerConfig.h"
#include "ServerLog.h"
#include "ServerMetaInfo.h"
#include "ServerOutput.h"
#include "ServerSnapshot.h"
#include "ServerTestPoint.h"
#include "ServerUserExit.h"
#include "ServerVersion.h"
#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPExceptionHandler.h"
#include "comrt/apartment.h"
#include "comrt/bstr.h"
#include "comrt/localserver.h"
#include "comrt/rpc.h"
#include "comrt/ptr.h"
#include "mvcore/MVCommandLine.h"
#include "mvcore/MVDebug.h"
#include "mvcore/MVException.h"

namespace {

std::mutex gHookMutex;
ZEPServerMain::LoadHook gLoadHook;
ZEPServerMain::RunHook gRunHook;

// The verbose level of a number given by an option, kept in its range.
ZEPVerboseMode VerboseLevel(long prmLevel) {
  if (prmLevel <= ZEPNoVerbose) return ZEPNoVerbose;
  if (prmLevel >= ZEPFullVerbose) return ZEPFullVerbose;
  return ZEPLightVerbose;
}

// An option text of Init or Execute: "/NAME:value" pairs.
MVCommandLine OptionText(const std::string& prmText) { return MVCommandLine(prmText, '/', ':'); }

// prmStatus without the marker 5162 and the library's marker statuses, as
// a new list that shares no list with it.
ZEPStatus WithoutMarkers(const ZEPStatus& prmStatus) {
  ZEPStatus result;
  for (unsigned i = 0; !prmStatus.IsEmpty() && i < prmStatus.GetNbStatus(); ++i) {
    const ZEPStatus member = prmStatus.Get(static_cast<int>(i));
    if (member.GetVal() != ServerMsg::AlreadyLogged) result.Add(member);
  }
  RemoveUnwantedStatus(result);
  return result;
}

std::string StatusText(const ZEPStatus& prmStatus) {
  std::ostringstream text;
  text << prmStatus;
  return text.str();
}

// Whether ZEPCONSOLE was set when the process first asked.
bool ConsoleByEnvironment() {
  static const bool set = std::getenv("ZEPCONSOLE") != nullptr;
  return set;
}

}  // namespace

// --- Stream handlers ---

ZEPServerMain::StreamHandler::StreamHandler(ZEPOutStream& prmStream, ZEPServerMain& prmOwner)
    : ZEPOutStream::Handler(prmStream, false), owner(prmOwner) {
  AttachToStream();
}

ZEPServerMain::StreamHandler::~StreamHandler() { DetachFromStream(); }

void ZEPServerMain::StreamHandler::OnOutput(const char* prmText) { owner.OnOutput(GetStream(), prmText); }

// --- Life ---

ZEPServerMain::ZEPServerMain() : eventsPoint(this, IID_IZEPServerMainEvents) {
  CExeModule::Get().Lock();
  // The queues first: the handlers hand every line to them.
  StartRunHosts();
  outMsg = std::make_unique<StreamHandler>(OutStream, *this);
  errMsg = std::make_unique<StreamHandler>(ErrStream, *this);
  wrnMsg = std::make_unique<StreamHandler>(WrnStream, *this);
  MVExecBlock block("ZEPServerMain::ZEPServerMain");
  // A process serves one object: a main process never serves a slave.
  ZEPRevokeClassObject(CLSID_ZEPServerSlave);
}

ZEPServerMain::~ZEPServerMain() {
  MVExecBlock block("ZEPServerMain::~ZEPServerMain");
  ZEPServerMainSingletonForget(this);
  if (MessageManager::IsValid()) {
    OutStream << std::endl << ServerMessage(ServerMsg::ServerStopping) << "..." << std::endl;
    OutStream << ServerMessage(ServerMsg::ServerStopped) << std::endl;
  }
  OutStream.flush();
  WrnStream.flush();
  ErrStream.flush();
  // The handlers go before the loader is waited for, so that the loader's
  // last lines do not reach a half-dismantled object.
  outMsg.reset();
  errMsg.reset();
  wrnMsg.reset();
  // The loader reads the option text and fills the configuration: it ends
  // before either goes; and no abort is still being told. A load that
  // Init started and no Execute waited for is of no use any more: its
  // database calls do not wait (for a configuration database another
  // process holds locked), whether it waits now or is about to.
  if (initLoading.load()) CutLoadsAtOnce();
  JoinLoader();
  JoinTeller();
  // What the slaves' lines and transactions still hold reaches the clients
  // and the job log before the job log goes.
  StopRunHosts();
  try {
    ZEPStatus none;
    EndLogJob(-1, ServerCfg::JOB_COMPLETED, none);
  } catch (const ZEPStatus&) {
    // the server job's row refused a value: nothing is left to tell it to
  }
  ReleaseConfig();
  ZEPAdapter::gClose("ZEPConfig");
  ZEPAdapter::gGetError(true);  // a configuration connection that was never open
  // A process serves one main object: once its client has released it,
  // nothing more can come, and the process ends without a quiet second (its
  // client, which waits for it, is not kept waiting).
  CExeModule::Get().ShutdownAtOnce();
}

bool ZEPServerMain::TryAddRef() { return TryAddRef_(); }

HRESULT ZEPServerMain::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IZEPServerMain ? S_OK : S_FALSE;
}

HRESULT ZEPServerMain::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  return com::MakeConnectionPointEnum({&eventsPoint}, ppEnum);
}

HRESULT ZEPServerMain::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (ppCP == nullptr) return E_POINTER;
  *ppCP = nullptr;
  if (riid != IID_IZEPServerMainEvents) return CONNECT_E_NOCONNECTION;
  eventsPoint.AddRef();
  *ppCP = &eventsPoint;
  return S_OK;
}

// --- The load and the run, and the hooks that stand in for them in tests ---

void ZEPServerMain::SetLoadHookForTesting(LoadHook prmHook) {
  std::lock_guard<std::mutex> guard(gHookMutex);
  gLoadHook = std::move(prmHook);
}

void ZEPServerMain::SetRunHookForTesting(RunHook prmHook) {
  std::lock_guard<std::mutex> guard(gHookMutex);
  gRunHook = std::move(prmHook);
}

ZEPStatus ZEPServerMain::LoadSchemaIfNeeded(bool prmValidateMeta, const MVCommandLine* prmOptions,
                                            bool prmOwnClaim) {
  MVExecBlock block("ZEPServerMain::LoadSchemaIfNeeded");
  LoadHook hook;
  {
    std::lock_guard<std::mutex> hookGuard(gHookMutex);
    hook = gLoadHook;
  }
  if (!hook) {
    if (prmOptions != nullptr) return LoadSchema(prmValidateMeta, *prmOptions, prmOwnClaim);
    return LoadSchema(prmValidateMeta, OptionText(GetInitString()), prmOwnClaim);
  }
  std::lock_guard guard(globalCSection);
  // A load while a run is active would pull the configuration from under
  // it; only the Execute that holds the claim loads for its own run.
  if (runningProfiles != 0 || (executing && !prmOwnClaim)) {
    return ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::AlreadyRunning);
  }
  return hook();
}

ZEPStatus ZEPServerMain::RunProfile(const std::string& prmProfile) {
  MVExecBlock block("ZEPServerMain::RunProfile");
  // The configuration is loaded, and nothing of the run has begun.
  ServerTestPoint("main-profile-starting");
  RunHook hook;
  {
    std::lock_guard<std::mutex> hookGuard(gHookMutex);
    hook = gRunHook;
  }
  if (hook) return hook(*this, prmProfile);
  return RunProfileWithRunner(prmProfile);
}

void ZEPServerMain::LoadSchemaInThread() {
  std::lock_guard guard(loaderCSection);
  if (loaderThread.joinable()) loaderThread.join();
  initLoading = true;
  loaderThread = std::thread([this] {
    // The outcome is kept by the loader itself; Execute waits for it, and
    // loads again when this one did not succeed. (A run of the console, or
    // an Execute that came before this Init, refuses it: that refusal is no
    // error of the run, and its clients get no line of it.) The load, its
    // lines and what it leaves for Execute to leave out are one step under
    // the lock of the loads.
    ServerTestPoint("main-init-loading");
    {
      std::lock_guard loadGuard(globalCSection);
      ZEPStatus stt;
      try {
        stt = LoadSchemaIfNeeded(false, nullptr, false);
      }
      ZEP_CATCH_ALL(stt)
      if (!stt.IsOk() && !stt.Is(ServerMsg::AlreadyRunning)) ZEPStreamStatus(stt);
      std::lock_guard guard(initCSection);
      initLoadFailure = stt.IsError() && !stt.Is(ServerMsg::AlreadyRunning) ? stt : ZEPStatus();
    }
    initLoading = false;
    MVBaseFactory::CompressAllFactories();
  });
}

// Whoever waits for the loader comes here, so that a test can hold the
// moment (an Execute that came while Init's load had yet to begin).
void ZEPServerMain::JoinLoader() {
  ServerTestPoint("main-loader-joining");
  std::lock_guard guard(loaderCSection);
  if (loaderThread.joinable()) loaderThread.join();
}

ZEPStatus ZEPServerMain::TakeInitLoadFailure() {
  std::lock_guard guard(initCSection);
  ZEPStatus taken = initLoadFailure;
  initLoadFailure = ZEPStatus();
  return taken;
}

// --- Run state ---

bool ZEPServerMain::ClaimRun() {
  std::lock_guard guard(globalCSection);
  if (runningProfiles != 0 || executing) return false;
  executing = true;
  runJobsClosed = false;
  runJobWritten = false;
  runJobLeftOpen = 0;
  runJobsOpened = 0;
  runStepsBegun = 0;
  return true;
}

void ZEPServerMain::ReleaseRun() {
  std::lock_guard guard(globalCSection);
  executing = false;
}

bool ZEPServerMain::IsRunning() {
  std::lock_guard guard(globalCSection);
  return runningProfiles != 0 || executing;
}

void ZEPServerMain::IsRunning(bool prmRunning) {
  std::lock_guard guard(globalCSection);
  if (prmRunning) {
    ++runningProfiles;
  } else if (runningProfiles > 0) {
    --runningProfiles;
  }
}

bool ZEPServerMain::GetAbortExecution() { return abort.load(); }

void ZEPServerMain::ClearAbort() {
  abortCause = 0;
  abort = false;
  runJobsClosed = false;
  endingAtOnce = false;
  cutAtOnce = false;
  {
    // A load from now on has its grace again (one that runs keeps the cut
    // it has, until it ends).
    std::lock_guard guard(loadWatchCSection);
    loadsCutAtOnce = false;
  }
  std::lock_guard guard(slaveCSection);
  loggedAtEnd.clear();
}

void ZEPServerMain::MarkAborted(int prmCause) {
  int none = 0;
  if (prmCause != 0) abortCause.compare_exchange_strong(none, prmCause);
  // Never waits for globalCSection: a load holds it while it waits for the
  // database, and its failures abort through here.
  abort = true;
  // Nor does its end wait for a job log whose database another holds
  // locked, nor for a load that waits for it.
  ZEPLogObject::CutDatabaseWaits(true);
  std::lock_guard guard(loadWatchCSection);
  if (loadsWatched > 0) ArmLoadCutter();
}

// Calls go out across processes: the set is copied with a reference each,
// so that no lock is held while a slave answers.
std::vector<com::Ptr<IZEPServerSlave>> ZEPServerMain::SlavesNow() {
  std::lock_guard guard(slaveCSection);
  return {slaveSet.begin(), slaveSet.end()};
}

ZEPStatus ZEPServerMain::SetAbortExecution() {
  MVExecBlock block("ZEPServerMain::SetAbortExecution");
  MarkAborted(0);
  // Every slave is asked, also when one fails.
  ZEPStatus stt;
  for (const com::Ptr<IZEPServerSlave>& slave : SlavesNow()) {
    const HRESULT hr = slave->SetAbort();
    // A slave whose process has gone has stopped: nothing to tell it, and
    // the call that found it gone reports it.
    if (hr != S_OK && hr != RPC_E_DISCONNECTED) {
      try {
        com::ThrowComError(hr, slave.Get(), IID_IZEPServerSlave);
      } catch (const com::ComError& error) {
        ZEPExceptionHandler(__FILE__, __LINE__, ZEP::ExceptionCOM, &error, stt);
      }
    }
  }
  return stt;
}

ZEPStatus ZEPServerMain::AbortRun(int prmCause) {
  // A stop from outside, before it reaches the run.
  ServerTestPoint("main-run-aborting");
  MarkAborted(prmCause);
  TellSlavesToAbort();
  return ZEPStatus();
}

// One thread tells the slaves at a time; an abort that comes while it does
// has it tell them again once it is through (a slave that came meanwhile).
void ZEPServerMain::TellSlavesToAbort() {
  std::lock_guard guard(tellerCSection);
  if (tellerRunning) {
    tellAgain = true;
    return;
  }
  if (teller.joinable()) teller.join();
  tellerRunning = true;
  teller = std::thread([this] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (;;) {
      SetAbortExecution();
      std::lock_guard again(tellerCSection);
      if (!tellAgain) {
        tellerRunning = false;
        break;
      }
      tellAgain = false;
    }
    CoUninitialize();
  });
}

// The thread is taken out before it is waited for: a teller still running
// takes the lock once more before it ends.
void ZEPServerMain::JoinTeller() {
  std::thread running;
  {
    std::lock_guard guard(tellerCSection);
    running = std::move(teller);
  }
  if (running.joinable()) running.join();
}

// A slave that answers EndAtOnce has nothing committed on its way to the
// job log any more, and one that does not answer its channel's question
// (stopped, hung) never will: it is ended at once, and its step's note says
// that its last batch may be missing from the job log. A slave that is
// alive gets the time it takes: its rows wait for the job log at most the
// 2 s that an abort leaves a job-log call. Then a load of the
// configuration waits no more (a database another process holds locked),
// and every slave's process ends, those still starting too. The job log's
// calls keep the grace of the abort: the rows that close the steps and
// jobs wait for a lock another writer holds for a moment (a second run, a
// backup) as every job-log call of an aborted run does, so that only a
// database locked past that grace leaves a job open.
bool ZEPServerMain::EndRunAtOnce(int prmCause) {
  MVExecBlock block("ZEPServerMain::EndRunAtOnce");
  MarkAborted(prmCause);
  const bool cut = openProfileJobs.load() > 0 || openingProfileJobs.load() > 0 || loadsRunning.load() > 0 ||
                   initLoading.load();
  if (cut) cutAtOnce = true;
  if (endingAtOnce.exchange(true)) return cut;

  struct Asked {
    com::Ptr<IZEPServerSlave> slave;
    std::thread call;
    std::atomic<bool> answered{false};
    HRESULT result = E_FAIL;
  };
  std::vector<std::unique_ptr<Asked>> asked;
  for (const com::Ptr<IZEPServerSlave>& slave : SlavesNow()) {
    auto one = std::make_unique<Asked>();
    one->slave = slave;
    Asked* a = one.get();
    a->call = std::thread([a] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      a->result = a->slave->EndAtOnce();
      a->answered = true;
      CoUninitialize();
    });
    asked.push_back(std::move(one));
  }
  const std::string reason = ServerMessage(ServerMsg::EndedAtOnce);
  const auto until = std::chrono::steady_clock::now() + kEndAtOnceLongest;
  for (bool waiting = true; waiting && std::chrono::steady_clock::now() < until;) {
    waiting = false;
    for (const std::unique_ptr<Asked>& a : asked) {
      if (a->answered) continue;
      // Not there: its call fails at once, and so does every later one.
      if (!com::rpc::PeerAnswers(a->slave.Get(), kSlaveAnswerMs)) {
        com::rpc::EndPeerProcess(a->slave.Get(), reason);
      } else {
        waiting = true;
      }
    }
    if (waiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  {
    // Known before any slave ends: its step's end asks.
    std::lock_guard guard(slaveCSection);
    for (const std::unique_ptr<Asked>& a : asked) {
      if (a->answered && a->result == S_OK) loggedAtEnd.insert(a->slave.Get());
    }
  }
  CutLoadsAtOnce();
  for (const std::unique_ptr<Asked>& a : asked) com::rpc::EndPeerProcess(a->slave.Get(), reason);
  com::SignalLocalServers(SIGKILL);
  for (const std::unique_ptr<Asked>& a : asked) a->call.join();
  return cut;
}

bool ZEPServerMain::IsEndingAtOnce() { return endingAtOnce.load(); }

bool ZEPServerMain::LoggedItsBatchesAtEnd(IZEPServerSlave* prmSlave) {
  std::lock_guard guard(slaveCSection);
  return loggedAtEnd.count(prmSlave) != 0;
}

// The cause is kept as a status of its own (no list shares its body), and
// each caller gets a new one made from it.
ZEPStatus ZEPServerMain::AbortRun(const ZEPStatus& prmCause) {
  {
    std::lock_guard guard(causeCSection);
    if (failedCall.IsEmpty())
      failedCall = ZEPErrorCondition(ZEP::Fatal, prmCause.GetVal(), prmCause.GetFile(), prmCause.GetLine(),
                                     prmCause.GetMsg());
  }
  return AbortRun(ServerMsg::ClientCallFailed);
}

ZEPStatus ZEPServerMain::TakeFailedCall() {
  std::lock_guard guard(causeCSection);
  ZEPStatus taken = failedCall;
  failedCall.Clear();
  return taken;
}

ZEPStatus ZEPServerMain::GetAbortCause() {
  const int cause = abortCause.load();
  if (cause == 0) return ZEPStatus();
  if (cause == ServerMsg::ClientCallFailed) {
    std::lock_guard guard(causeCSection);
    if (failedCall.IsEmpty()) return ZEPStatus();
    return ZEPErrorCondition(ZEP::Fatal, failedCall.GetVal(), failedCall.GetFile(), failedCall.GetLine(),
                             failedCall.GetMsg());
  }
  return ServerStatus(ZEP::Fatal, __FILE__, __LINE__, cause);
}

ZEPStatus ZEPServerMain::SetAbortExecution(int prmSlaveId) {
  {
    std::lock_guard guard(logCSection);
    const auto found = jobActionPMAP.find(prmSlaveId);
    if (found != jobActionPMAP.end()) found->second->SetJobStatus(ServerCfg::STATUS_FATAL);
  }
  // logCSection is released first: the end of Execute takes it while it
  // holds globalCSection, which the abort takes.
  return SetAbortExecution();
}

void ZEPServerMain::AddSlave(IZEPServerSlave* prmSlave) {
  std::lock_guard guard(slaveCSection);
  slaveSet.insert(prmSlave);
}

void ZEPServerMain::DeleteSlave(IZEPServerSlave* prmSlave) {
  std::lock_guard guard(slaveCSection);
  slaveSet.erase(prmSlave);
}

void ZEPServerMain::ResetSlaveIds() {
  std::lock_guard guard(idCSection);
  currentSlaveId = 0;
  serverNameMAP.clear();
  serverNameMAP[0] = ServerMessage(ServerMsg::MainThreadName);
}

std::string ZEPServerMain::GetServerName(int prmSlaveId) {
  std::lock_guard guard(idCSection);
  const auto found = serverNameMAP.find(prmSlaveId);
  return found == serverNameMAP.end() ? std::string() : found->second;
}

void ZEPServerMain::SetErrorLevel(long prmLevel) {
  std::lock_guard guard(csErrorLevel_);
  lErrorLevel_ = prmLevel;
}

long ZEPServerMain::GetErrorLevel() {
  std::lock_guard guard(csErrorLevel_);
  return lErrorLevel_;
}

std::string ZEPServerMain::Name() { return ServerMessage(ServerMsg::ServerName); }

std::string ZEPServerMain::GetInitString() {
  std::lock_guard guard(initCSection);
  return initStr;
}

// --- Statuses, exceptions and errors of slaves ---

HRESULT ZEPServerMain::CheckStatus(const ZEPStatus& prmStatus) {
  MVExecBlock block("ZEPServerMain::CheckStatus");
  MVBaseFactory::CompressAllFactories();
  ZEPStatus stt;
  stt.Add(prmStatus);
  stt.Add(ZEPAdapter::gGetError(true));
  const HRESULT hr = stt.IsError() ? E_FAIL : S_OK;
  if (!stt.IsOk()) {
    RemoveUnwantedStatus(stt);
    if (stt.Is(ServerMsg::AlreadyLogged)) {
      // The job log has recorded it already: the marker goes, nothing is printed.
      stt.Delete(ZEPErrorCondition(ZEP::Error, ServerMsg::AlreadyLogged, nullptr, 0, ""));
    } else {
      ZEPStreamStatus(stt);
    }
    com::SetError(hr, StatusText(stt), kProgID, CLSID_ZEPServerMain);
  } else {
    SetErrorInfo(0, nullptr);
  }
  return hr;
}

void ZEPServerMain::ExceptionHandler(const char* prmFile, unsigned prmLine, ZEP::ExceptionType prmType,
                                     const void* prmException, ZEPStatus& prmStatus) {
  ZEPExceptionHandler(prmFile, prmLine, prmType, prmException, prmStatus);
  if (prmType == ZEP::ExceptionMV && prmException != nullptr) {
    static_cast<const MVException*>(prmException)->LogInErrorFile();
  }
  prmStatus.Add(SetAbortExecution());
}

void ZEPServerMain::Throw(const ZEPStatus& prmStatus) {
  ZEPStatus stt = prmStatus;
  stt.Add(SetAbortExecution());
  throw stt;
}

void ZEPServerMain::ValidateCOMStatus(HRESULT prmResult, IUnknown* prmObject, REFIID prmIid) {
  if (prmResult == S_OK) return;
  com::Ptr<ISupportErrorInfo> support(prmObject);
  if (support && support->InterfaceSupportsErrorInfo(IID_IZEPServerSlave) == S_OK) {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
      com::Bstr description;
      info->GetDescription(description.GetAddress());
      info->Release();
      // The slave's text is taken as it stands, percent signs included.
      Throw(ZEPErrorCondition(ZEP::Fatal, -1, __FILE__, __LINE__, (description.str() + "\n").c_str()));
    }
  }
  ZEPStatus stt = ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::SlaveCallFailed);
  try {
    com::ThrowComError(prmResult, prmObject, prmIid);
  } catch (const com::ComError& error) {
    ExceptionHandler(__FILE__, __LINE__, ZEP::ExceptionCOM, &error, stt);
  }
  throw stt;
}

// --- Output ---

void ZEPServerMain::OnOutput(const ZEPOutStream& prmStream, const char* prmText) {
  int kind = 0;
  if (&prmStream == &ErrStream) {
    kind = 2;
  } else if (&prmStream == &WrnStream) {
    kind = 1;
  }
  // Earlier output lines go first.
  if (kind != 0) OutStream.flush();
  if (prmText != nullptr && *prmText != '\0') Output(-1, -1, 0, kind, prmText);
}

// The process's own lines take the queue that the slaves' lines take, so a
// client gets all of them in the order they were written (and warnings and
// errors reach the job log). Before the queue is made and after it has
// stopped, a line goes to the clients at once.
void ZEPServerMain::Output(int prmJobId, int prmJobActionId, int prmTabId, int prmType, const char* prmText) {
  com::Bstr text(prmText);
  if (serverOutputP != nullptr &&
      serverOutputP->Output(prmJobId, prmJobActionId, prmTabId, prmType, text.GetBSTR()) == S_OK) {
    return;
  }
  eventsPoint.Fire([&](IUnknown* sink) {
    return static_cast<IZEPServerMainEvents*>(sink)->OnOutput(prmTabId, prmType, text.GetBSTR());
  });
}

void ZEPServerMain::OpenConsole() {
  if (StdConsole.IsOpen()) return;
  StdConsole.Open();
  OutputVersionInfo();
}

// --- COM methods ---

HRESULT ZEPServerMain::Init(BSTR InitStr) {
  MVExecBlock block("ZEPServerMain::Init");
  ZEPStatus stt;
  try {
    if (IsRunning()) return CheckStatus(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::AlreadyRunning));
    const std::string text = InitStr != nullptr ? std::string(InitStr) : std::string();
    {
      std::lock_guard guard(initCSection);
      initStr = text;
    }
    // A new request: an abort that came for an earlier one is no abort of
    // the run it asks for.
    ClearAbort();
    const bool console = ConsoleByEnvironment();
    if (console || OptionText(text).ArgPresent("CONSOLE")) OpenConsole();
    LoadSchemaInThread();
  }
  SERVER_CATCH_ALL(stt)
  return CheckStatus(stt);
}

HRESULT ZEPServerMain::Execute(BSTR Profile) {
  MVExecBlock block("ZEPServerMain::Execute");
  // The level is read under the lock that every run's change of it holds.
  ZEPVerboseMode verbose = ZEPNoVerbose;
  bool claimed = false;
  // The load that Init started comes first, whatever it does: the run loads
  // after it (once, when it failed), its failure is told once, and an abort
  // that comes meanwhile is the run's. (While a run is active no loader
  // runs: Init refuses to start one.) The wait takes no lock of the run
  // state, which the load holds.
  ServerTestPoint("main-execute-starting");
  const bool initsLoad = initLoading.load();
  JoinLoader();
  {
    std::lock_guard guard(globalCSection);
    verbose = ZEPCurrentVerboseMode;
    claimed = ClaimRun();
  }
  if (!claimed) return CheckStatus(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::AlreadyRunning));
  ZEPStatus stt;
  bool ran = false;
  try {
    // An abort that came since Init (or since the last run) is not cleared:
    // it stops this run before its first step, as a signal that comes
    // before a console run does.
    {
      // A client's call that failed before the run began (a line of the
      // load that Init started) stops the run before its first step.
      std::lock_guard guard(causeCSection);
      if (!failedCall.IsEmpty()) {
        abortCause = ServerMsg::ClientCallFailed;
        abort = true;
      }
    }
    ResetSlaveIds();
    // Init's load that failed while this Execute waited for it was this
    // run's load: loading again would wait a second time for a database
    // locked from the start. One that had failed before Execute came is
    // tried again. Either way a failure that Init's load told already
    // (its lines, its status) is not told again: the answer's error info
    // says it.
    const ZEPStatus initFailed = TakeInitLoadFailure();
    if (initsLoad && !initFailed.IsEmpty()) {
      stt.Add(initFailed);
      TellLoadLines({}, true);
    } else {
      stt.Add(LoadSchemaIfNeeded(false, nullptr, true));
    }
    if (stt.IsError() && !initFailed.IsEmpty() && StatusText(stt) == StatusText(initFailed)) {
      stt.Add(ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::AlreadyLogged));
    }
    const MVCommandLine options = OptionText(Profile != nullptr ? std::string(Profile) : std::string());
    {
      std::lock_guard guard(globalCSection);
      ZEPCurrentVerboseMode = VerboseLevel(options.GetArg("VERBOSE", static_cast<long>(verbose)));
    }
    SetErrorLevel(0);
    if (!stt.IsError()) {
      ran = true;
      stt.Add(RunProfile(options.GetArg("PROFILE", "")));
    }
  }
  SERVER_CATCH_ALL(stt)
  // A run that did not end cleanly tells its clients why, in warning or
  // error lines; a run of which nothing ran fails the call.
  const long level = ConcludeRun(stt, ran);
  HRESULT hr = S_OK;
  {
    std::lock_guard guard(globalCSection);
    ZEPCurrentVerboseMode = verbose;
    ZEPStatus written;
    {
      std::lock_guard logGuard(logCSection);
      if (serverLogJobP != nullptr) written = serverLogJobP->Flush();
    }
    ReportJobLogWrite(written);
    hr = CheckStatus(stt);
    // A run that ran answers S_OK whatever its jobs hold: its lines said it
    // (the error info still holds its status).
    if (level != kRunFailed) hr = S_OK;
    // A run that a second Ctrl-C ended at once, cutting some of it, says so
    // by its answer: its client ends as a Ctrl-C ends a command, pointing to
    // the job log only when a job of the run is there, closed.
    if (cutAtOnce.load()) {
      const long leftOpen = runJobLeftOpen.load();
      if (leftOpen != 0) {
        hr = com::SetError(ZEPSERVER_E_ENDEDJOBOPEN, JobLeftOpenLine(leftOpen), kProgID, CLSID_ZEPServerMain);
      } else {
        hr = runJobWritten.load() ? ZEPSERVER_E_ENDEDATONCE : ZEPSERVER_E_ENDEDBEFOREJOB;
      }
    }
    executing = false;
  }
  // The abort was this run's: the next one begins without it.
  ClearAbort();
  // The status's own lines reach the clients before Execute answers too.
  if (serverOutputP != nullptr) serverOutputP->FlushOutput();
  return hr;
}

ZEPStatus ZEPServerMain::Execute(const MVCommandLine& prmArgs, long& prmErrorLevel) {
  MVExecBlock block("ZEPServerMain::Execute [MVCommandLine]");
  consoleRun = true;
  if (!prmArgs.ArgPresent("NOCONSOLE")) OpenConsole();
  ZEPStatus stt;
  bool ran = false;
  const bool claimed = ClaimRun();
  if (!claimed) stt.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::AlreadyRunning));
  try {
    if (!stt.IsError()) stt.Add(LoadSchemaIfNeeded(false, &prmArgs, true));
    const std::string profile = prmArgs.GetArg("PROFILE", "");
    SetErrorLevel(0);
    if (!profile.empty() && !stt.IsError()) {
      ran = true;
      stt.Add(RunProfile(profile));
    }
  }
  SERVER_CATCH_ALL(stt)
  // The exit code is the run's level, 4 when it failed as a call.
  prmErrorLevel = ConcludeRun(stt, ran);
  CheckStatus(stt);
  if (claimed) ReleaseRun();
  return stt;
}

long ZEPServerMain::ConcludeRun(ZEPStatus& prmStatus, bool prmRan) {
  MVExecBlock block("ZEPServerMain::ConcludeRun");
  // The run's lines reach the clients first: a call of theirs that failed,
  // with the last lines too, makes the run fail.
  if (serverOutputP != nullptr) serverOutputP->FlushOutput();
  prmStatus.Add(ZEPAdapter::gGetError(true));
  const ZEPStatus logged = ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::AlreadyLogged);
  // A broken job log's answer is led by the abort, which a failed call of
  // the client may be (its cause is read before the call is taken); a list
  // of its own, so that the marker added to it is none of the log's.
  const ZEPStatus broken = JobLogBroken();
  const ZEPStatus brokenAnswer = broken.IsEmpty() ? ZEPStatus() : WithoutMarkers(LedByAbort(broken));
  const ZEPStatus failedCall = TakeFailedCall();
  if (!failedCall.IsEmpty() && !prmStatus.Is(failedCall.GetVal())) prmStatus.Add(failedCall);
  if (!broken.IsEmpty()) {
    // The job log holds no outcome of the run: it was told why where the
    // run met the break, once, and the call fails with it.
    prmStatus = brokenAnswer;
    prmStatus.Add(logged);
    return kRunFailed;
  }
  // Nothing ran (the load failed, no profile of the name) or no job holds
  // the failure: CheckStatus tells it.
  if (prmStatus.IsError() && (!prmRan || !prmStatus.Is(ServerMsg::AlreadyLogged))) return kRunFailed;
  if (!failedCall.IsEmpty()) return kRunFailed;
  long level = GetErrorLevel();
  if (prmStatus.Is(ServerMsg::AlreadyLogged)) {
    // A job recorded the failure (a step whose slave died, a member that
    // cannot be planned): shown here, once, whatever the verbose level, not
    // noted in the job log a second time; the level is at least that of its
    // severity. The status shown is a list of its own: deleting from a copy
    // would delete from the run's status too, which CheckStatus would then
    // print again.
    ZEPStatus shown = WithoutMarkers(prmStatus);
    if (!shown.IsOk()) {
      ZEPServerOutput::UnloggedLines unlogged;
      ZEPStreamStatus(shown);
      WrnStream.flush();
      ErrStream.flush();
    }
    level = std::max(level, shown.IsFatal() ? 3L : (shown.IsError() ? 2L : (shown.IsWarning() ? 1L : 0L)));
  }
  if (runJobsOpened.load() != 0 && runStepsBegun.load() == 0) {
    // Its jobs began no step: they said why (nothing to run in a profile or
    // group, a planning error).
    if (!prmStatus.IsError()) {
      prmStatus.Add(ZEPFatalStr(__FILE__, __LINE__,
                                "Nothing ran: no step of the run began (its lines above and its jobs in the "
                                "job log say why)"));
      prmStatus.Add(logged);
    }
    return kRunFailed;
  }
  // A run that did not end cleanly says why, after the status: the failed
  // steps have had their line, now the counts and the first texts.
  ReportRun(level);
  return level;
}

// The configuration is read under the lock of the loads: a reload by
// another client call cannot drop it while the request reads it.
HRESULT ZEPServerMain::GetMetaInformation(int32_t CompInstanceId, ZEPMetaInfo* MetaInfo) {
  MVExecBlock block("ZEPServerMain::GetMetaInformation");
  if (MetaInfo == nullptr) return E_POINTER;
  if (IsRunning()) return CheckStatus(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::AlreadyRunning));
  ZEPStatus stt;
  try {
    std::lock_guard guard(globalCSection);
    stt.Add(LoadSchemaIfNeeded(false, nullptr, false));
    if (!stt.IsError()) stt.Add(InternalGetMetaInfo(GetConfigP(), CompInstanceId, *MetaInfo));
  }
  SERVER_CATCH_ALL(stt)
  return CheckStatus(stt);
}

HRESULT ZEPServerMain::GetMetaInformationByName(BSTR CompInstanceName, ZEPMetaInfo* MetaInfo) {
  MVExecBlock block("ZEPServerMain::GetMetaInformationByName");
  if (MetaInfo == nullptr) return E_POINTER;
  if (IsRunning()) return CheckStatus(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::AlreadyRunning));
  ZEPStatus stt;
  try {
    const std::string name = CompInstanceName != nullptr ? std::string(CompInstanceName) : std::string();
    std::lock_guard guard(globalCSection);
    stt.Add(LoadSchemaIfNeeded(false, nullptr, false));
    if (!stt.IsError()) stt.Add(InternalGetMetaInfo(GetConfigP(), name, *MetaInfo));
  }
  SERVER_CATCH_ALL(stt)
  return CheckStatus(stt);
}

HRESULT ZEPServerMain::get_ThreadName(uint32_t prmId, BSTR* prmServerName) {
  MVExecBlock block("ZEPServerMain::get_ThreadName");
  if (prmServerName == nullptr) return E_POINTER;
  ZEPStatus stt;
  try {
    stt.Add(LoadSchemaIfNeeded(false, nullptr, false));
    const std::string name = prmId <= static_cast<uint32_t>(INT32_MAX) ? GetServerName(static_cast<int>(prmId)) : "";
    if (!name.empty()) {
      *prmServerName = com::Bstr(name).Detach();
    } else {
      stt.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::UnknownThreadId));
    }
  }
  SERVER_CATCH_ALL(stt)
  return CheckStatus(stt);
}

// The client hears how the slaves took it: the slaves are told before it
// answers. An abort that comes once every job of the run has closed (its
// Execute has yet to answer) stops nothing of it: the client hears that too.
HRESULT ZEPServerMain::AbortExecution() {
  MVExecBlock block("ZEPServerMain::AbortExecution");
  ServerTestPoint("main-run-aborting");
  const bool ended = runJobsClosed.load();
  MarkAborted(ServerMsg::AbortedByClient);
  const HRESULT hr = CheckStatus(SetAbortExecution());
  return hr == S_OK && ended ? S_FALSE : hr;
}

// The check runs under the lock of the loads, so that no reload drops the
// cache under it. A refusal is an answer, not a failure: S_FALSE with the
// text, nothing printed and no error info.
HRESULT ZEPServerMain::ValidateScript(BSTR prmCode, BSTR* prmError) {
  MVExecBlock block("ZEPServerMain::ValidateScript");
  ZEPStatus stt;
  try {
    std::lock_guard guard(globalCSection);
    stt.Add(LoadSchemaIfNeeded(false, nullptr, false));
    // Scripts are checked by the script cache of a loaded configuration;
    // without one (or without a place for the answer) the status is dropped.
    std::shared_ptr<ZEPServerUserExit> server;
    if (serverCacheP) server = serverCacheP->GetUserExitServer();
    if (prmError == nullptr || !server) return E_POINTER;
    if (!stt.IsError()) {
      const std::string code = prmCode != nullptr ? std::string(prmCode) : std::string();
      const ZEPStatus checked = server->ValidateScript(code, "");
      if (!checked.IsOk()) stt.Add(checked);
    }
    if (!stt.IsOk()) {
      RemoveUnwantedStatus(stt);  // the markers of an aborted transfer say nothing here
      *prmError = com::Bstr(StatusText(stt)).Detach();
      return S_FALSE;
    }
  }
  SERVER_CATCH_ALL(stt)
  return CheckStatus(stt);
}

HRESULT ZEPServerMain::GetVersionInfo(BSTR* prmVersionInfo) {
  MVExecBlock block("ZEPServerMain::GetVersionInfo");
  if (prmVersionInfo == nullptr) return E_POINTER;
  ZEPStatus stt;
  try {
    *prmVersionInfo = com::Bstr(ZEPServerGetVersionInfo()).Detach();
  }
  SERVER_CATCH_ALL(stt)
  return CheckStatus(stt);
}

HRESULT ZEPServerMain::IsRunning(VARIANT_BOOL* prmIsRunning) {
  if (prmIsRunning == nullptr) return E_POINTER;
  *prmIsRunning = IsRunning() ? 1 : 0;
  return CheckStatus(ZEPStatus());
}

HRESULT ZEPServerMain::GetJobId(int32_t* prmJobId) {
  if (prmJobId == nullptr) return E_POINTER;
  {
    std::lock_guard guard(logCSection);
    *prmJobId = serverLogJobP != nullptr ? static_cast<int32_t>(serverLogJobP->GetJobID()) : -1;
  }
  return CheckStatus(ZEPStatus());
}

HRESULT ZEPServerMain::GetInternalVersion(int32_t* prmVersionId) {
  if (prmVersionId == nullptr) return E_POINTER;
  *prmVersionId = 0;
  return CheckStatus(ZEPStatus());
}
