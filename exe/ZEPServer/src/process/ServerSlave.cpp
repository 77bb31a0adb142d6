// The slave object: its life in its process, Init from the snapshot, the
// connection methods, ExecuteAction and the status check that ends every
// method. The steps themselves are in ServerSlaveAction.cpp.
#include "ServerSlave.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "MVMemory.h"
#include "MessageManager.h"
#include "ServerATL.h"
#include "ServerConfig.h"
#include "ServerProfile.h"
#include "ServerSnapshot.h"
#include "ServerTestPoint.h"
#include "ServerVersion.h"
#include "ZEPAdapter.h"
#include "ZEPAlgo.h"
#include "ZEPError.h"
#include "ZEPExceptionHandler.h"
#include "ZEPMonitoring.h"
#include "comrt/bstr.h"
#include "comrt/localserver.h"
#include "mvcore/MVDebug.h"
#include "vbs/ScriptControl.h"

namespace {

// Times the hand-over of every output line of the slave.
ZEPMonitoringInfo gZEPLIB_OUTPUTMonitor("ZEPSERVER\\Output");

// How long a slave whose main process has gone may take to end by itself.
constexpr unsigned kMainGoneSeconds = 3;
// How long a user exit may still run after an abort before it is
// interrupted.
constexpr std::chrono::milliseconds kAbortGrace{1000};

// Async-signal-safe only: the kernel's exit of the whole process, which
// nothing of the process runs before (no library's exit work, which a stuck
// thread could hold up). A database connection the process leaves with an
// open transaction is rolled back by the database. Nothing is written: the
// standard error is the gone main process's (MainGone).
extern "C" void OnMainGoneDeadline(int) { ::syscall(SYS_exit_group, 1); }

// Whatever keeps the slave going after its main process has gone (a
// database that does not answer, a host object that does not return), the
// process ends kMainGoneSeconds later: a timer of the kernel, which no
// busy thread of this process can hold up.
void ArmMainGoneDeadline() {
  struct sigaction action {};
  action.sa_handler = OnMainGoneDeadline;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, nullptr);
  ::alarm(kMainGoneSeconds);
}

}  // namespace

// --- Stream handlers ---

ZEPServerSlave::StreamHandler::StreamHandler(ZEPOutStream& prmStream, ZEPServerSlave& prmOwner)
    : ZEPOutStream::Handler(prmStream, false), owner(prmOwner) {
  AttachToStream();
}

ZEPServerSlave::StreamHandler::~StreamHandler() { DetachFromStream(); }

void ZEPServerSlave::StreamHandler::OnOutput(const char* prmText) { owner.OnOutput(GetStream(), prmText); }

// --- Life ---

ZEPServerSlave::ZEPServerSlave()
    : config(std::make_unique<ServerCfg::Cfg>()),
      scriptInterrupt(std::make_shared<vbs::Interrupt>()),
      serverOutput(this) {
  CExeModule::Get().Lock();
  outMsg = std::make_unique<StreamHandler>(OutStream, *this);
  errMsg = std::make_unique<StreamHandler>(ErrStream, *this);
  wrnMsg = std::make_unique<StreamHandler>(WrnStream, *this);
  MVExecBlock block("ZEPServerSlave::ZEPServerSlave");
  // A process serves one object: a slave process never serves a main object.
  ZEPRevokeClassObject(CLSID_ZEPServerMain);
  ZEPMonitoring::Init();
  serverOutput.Start();
  // A slave whose main process is gone (it ended or was killed) can report
  // nothing and is told nothing: the step in progress aborts at its next
  // object and rolls its open batch back, since the job log could not show
  // it (an abort asked for by a living main process commits what the batch
  // finished instead, and logs it), and the process ends once its object
  // is released. The step keeps the apartment's thread, so the channel's
  // own thread says so.
  if (com::HasActivationChannel()) {
    watchesMain = true;
    com::SetClientGoneHandler([this] {
      // The channel has told of the main process's end.
      ServerTestPoint("slave-main-gone-heard");
      MainGone();
    });
  }
}

ZEPServerSlave::~ZEPServerSlave() {
  MVExecBlock block("ZEPServerSlave::~ZEPServerSlave");
  if (watchesMain) com::SetClientGoneHandler(nullptr);
  serverCacheP.reset();
  // Connections of this process close with their slave; what the close
  // reports goes nowhere.
  ZEPAdapter::gCloseAll("");
  ZEPAdapter::gGetError(true);
  ZEPMonitoring::Terminate();
  OutStream.flush();
  WrnStream.flush();
  ErrStream.flush();
  // The lines written so far reach the main process before the handlers
  // and the callback go.
  serverOutput.Stop();
  outMsg.reset();
  errMsg.reset();
  wrnMsg.reset();
  callBack = nullptr;
  config.reset();
  // Released by its main process, its object gone: the process ends next.
  ServerTestPoint("slave-released");
  // Its main process has released it (or is gone): nothing more can come,
  // and the process ends without a quiet second, so that the main process,
  // which waits for its slaves, is not kept waiting.
  CExeModule::Get().ShutdownAtOnce();
}

HRESULT ZEPServerSlave::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IZEPServerSlave ? S_OK : S_FALSE;
}

com::Ptr<IZEPServerSlaveCallback> ZEPServerSlave::GetCallBack() { return callBack.GetPtr(); }

int ZEPServerSlave::GetVerbose() const { return static_cast<int>(ZEPCurrentVerboseMode); }

// --- Methods of IZEPServerSlave ---

HRESULT ZEPServerSlave::Init(int32_t Id, IZEPServerSlaveCallback* CallBack, int32_t Size, unsigned char* ConfigBuffer,
                             BSTR Language, int32_t Verbose, VARIANT_BOOL Console, VARIANT_BOOL Debug) {
  MVExecBlock block("ZEPServerSlave::Init");
  if (Debug != 0) ZEPActivateStack = true;
  id = Id;
  callBack = CallBack;
  ZEPCurrentVerboseMode = Verbose <= 0 ? ZEPNoVerbose : (Verbose >= 2 ? ZEPFullVerbose : ZEPLightVerbose);
  // The slave writes to its main process's console, which shows the
  // banner already: it is not printed a second time.
  if (Console != 0 && !StdConsole.IsOpen()) StdConsole.Open();
  const std::string language = Language != nullptr ? std::string(Language) : std::string();
  if (!MessageManager::Init(language.c_str())) {
    return com::SetError(S_FALSE, "Invalid message file", kProgID, CLSID_ZEPServerSlave);
  }
  ZEPStatus stt;
  try {
    if (Size < 0 || (Size > 0 && ConfigBuffer == nullptr)) {
      throw ZEPErrorStr(__FILE__, __LINE__, "The configuration snapshot handed to the slave is damaged (%d bytes)",
                        static_cast<int>(Size));
    }
    ServerCfg::SnapshotStream stream(ConfigBuffer, static_cast<std::size_t>(Size));
    config = std::make_unique<ServerCfg::Cfg>();
    config->SetStream(&stream);
    // The load's own progress is no news to the main process, which loaded
    // the same configuration; it shows only at the fullest level.
    const bool muted = ZEPCurrentVerboseMode != ZEPFullVerbose;
    // Not when the main process went meanwhile: its end shut the streams.
    const auto unmute = [this] {
      std::lock_guard guard(abortLock);
      if (!mainGone) OutStream.UnPause();
    };
    if (muted) OutStream.Pause();
    ZEPStatus load;
    try {
      load = config->Load();
    } catch (...) {
      if (muted) unmute();
      config->SetStream(nullptr);
      throw;
    }
    if (muted) unmute();
    config->SetStream(nullptr);
    if (!load.IsOk()) {
      // No half configuration stays: every later step fails its lookup.
      config = std::make_unique<ServerCfg::Cfg>();
      return CheckStatus(load);
    }
    if (ZEPCurrentVerboseMode == ZEPFullVerbose) {
      config->Dump(OutStream.RealStream(), "", true);
      OutStream << std::endl;
    }
    serverCacheP = std::make_unique<ZEPServerCache>(*this, *config);
    const ZEPStatus cache = serverCacheP->Initialize(false);
    if (!cache.IsOk()) stt.Add(cache);
  }
  ZEP_CATCH_ALL(stt)
  return CheckStatus(stt);
}

HRESULT ZEPServerSlave::OpenConnection(int32_t CompInstId) {
  MVExecBlock block("ZEPServerSlave::OpenConnection");
  ZEPStatus stt;
  try {
    stt = config->GetCompInst(CompInstId).Connect(*config);
  }
  ZEP_CATCH_ALL(stt)
  return CheckStatus(stt);
}

HRESULT ZEPServerSlave::CloseConnection(int32_t CompInstId) {
  MVExecBlock block("ZEPServerSlave::CloseConnection");
  ZEPStatus stt;
  try {
    stt = config->GetCompInst(CompInstId).Disconnect();
  }
  ZEP_CATCH_ALL(stt)
  return CheckStatus(stt);
}

HRESULT ZEPServerSlave::ExecuteAction(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId,
                                      int32_t InstId) {
  MVExecBlock block("ZEPServerSlave::ExecuteAction");
  ZEPStatus stt;
  BeginStep();
  try {
    ServerCfg::Profile& profile = config->GetProfile(ProfileActionId);
    if (profile.IsGroup()) {
      throw ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NotAProfile, profile.GetName().c_str());
    }
    const auto& executable = static_cast<const ServerCfg::ProfileAction&>(profile);
    const ServerCfg::ActionSP action = executable.GetActionSP(ActionIndex);
    profileP = &executable;
    lastProfileId = executable.GetId();
    actionP = action.GetPtr();
    compInstP = nullptr;
    compInstCplP = nullptr;
    objectCounts = ZEPObjectCounts();

    ServerCfg::CompInstCpl* couple = InstCplId != 0 ? &config->GetCompInstCpl(InstCplId) : nullptr;
    ServerCfg::CompInst* instance = InstId != 0 ? &config->GetCompInst(InstId) : nullptr;
    if (ZEPCurrentVerboseMode != ZEPNoVerbose) {
      OutStream << std::endl;
      if (couple != nullptr) {
        OutStream << action->GetDescription(*couple);
      } else if (instance != nullptr) {
        OutStream << action->GetDescription(*instance);
      } else {
        OutStream << action->GetDescription();
      }
      OutStream << std::endl;
    }

    ZEPStatus step;
    switch (action->GetActionType()) {
      case ServerCfg::ACTION_DATATRANSFER:
        if (couple == nullptr) {
          throw ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::UnknownRecordId, "CompInstCpl(0)");
        }
        compInstCplP = couple;
        step = ExecuteDataTransfer(static_cast<const ServerCfg::DataTfrAction&>(*action), *couple);
        break;
      case ServerCfg::ACTION_SERVICE: {
        const auto& service = static_cast<const ServerCfg::ServiceAction&>(*action);
        ServerCfg::CompInst* target = instance;
        if (couple != nullptr) {
          compInstCplP = couple;
          target = service.GetSrcCompInst(*couple);
        } else {
          compInstP = instance;
        }
        if (target == nullptr) {
          throw ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::UnknownRecordId, "CompInst(0)");
        }
        step = ExecuteService(service, *target);
        break;
      }
      case ServerCfg::ACTION_SCRIPT: {
        ServerCfg::CompInst* first = nullptr;
        ServerCfg::CompInst* second = nullptr;
        if (couple != nullptr) {
          compInstCplP = couple;
          first = &couple->GetCompInst1();
          second = &couple->GetCompInst2();
        } else if (instance != nullptr) {
          compInstP = instance;
          first = instance;
        }
        step = ExecuteScript(static_cast<const ServerCfg::ScriptAction&>(*action), first, second);
        break;
      }
      default:
        break;
    }
    if (!step.IsOk()) ZEPAdapter::gAddError(step);
  }
  ZEP_CATCH_ALL(stt)
  EndStep();
  OutStream.flush();
  ErrStream.flush();
  profileP = nullptr;
  actionP = nullptr;
  compInstP = nullptr;
  compInstCplP = nullptr;
  algoP = nullptr;
  if (serverCacheP) {
    // Every step starts with a fresh script host.
    try {
      const ZEPStatus cache = serverCacheP->Initialize(false);
      if (!cache.IsOk()) stt.Add(cache);
    }
    ZEP_CATCH_ALL(stt)
  }
  return CheckStatus(stt);
}

HRESULT ZEPServerSlave::SetAbort() {
  AbortFromMain();
  return S_OK;
}

// Runs on a thread of its own while the step may still run: the step is
// not waited for, only a commit that has begun. Its database calls stop
// waiting, so that a commit waiting for a lock fails (and rolls back) at
// once; the process is ended next, so nothing withdraws that.
HRESULT ZEPServerSlave::EndAtOnce() {
  MVExecBlock block("ZEPServerSlave::EndAtOnce");
  {
    std::lock_guard guard(abortLock);
    endingAtOnce = true;
    abort = true;
  }
  // Asked to end at once: no commit begins from here on; those begun are
  // still to be waited for.
  ServerTestPoint("slave-ending-at-once");
  ZEPAdapter::gCancelCallsUntilWithdrawn();
  {
    std::unique_lock guard(abortLock);
    commitEnded.wait(guard, [this] { return committing == 0; });
  }
  const bool logged = serverOutput.FlushLogging() && !IsLogLost();
  return logged ? S_OK : S_FALSE;
}

bool ZEPServerSlave::CommitBegins() {
  std::lock_guard guard(abortLock);
  if (endingAtOnce) return false;
  ++committing;
  return true;
}

void ZEPServerSlave::CommitEnded() {
  {
    std::lock_guard guard(abortLock);
    if (committing > 0) --committing;
  }
  commitEnded.notify_all();
}

// Only the first abort interrupts: the main process tells every slave again
// at each abort it meets, and a slave that aborted itself (a fatal status)
// has its step stopping already. The grace lets a step that is between
// objects, or in an exit that ends soon, stop at its next object without
// an error.
void ZEPServerSlave::AbortFromMain() {
  std::lock_guard guard(abortLock);
  const bool first = !abort.exchange(true);
  if (first && stepRunning) {
    // A test holds the abort here, before its grace begins: the step runs
    // on (an exit that is to end within the grace ends) but cannot stop for
    // the abort, which takes this lock, until the test lets it go.
    ServerTestPoint("slave-aborting");
    scriptInterrupt->Request(kAbortGrace);
    ArmCallCanceller();
  }
}

// Under abortLock. A step still running when the grace has passed waits in
// a call, or is about to (its transfer stops at its next object, and ends
// its batch on the way): from then on until the step ends, no database call
// of the process waits. The call it waits in is cancelled, and so is every
// wait that begins later (a lock the batch's transaction waits for, the
// open of a locked target); each fails as any failed call of its object
// does. The abort's own rollback afterwards runs as usual, and so does its
// commit unless it would wait for a lock: it then fails, and the batch
// rolls back. EndStep withdraws the cut.
// An open of a connection that is still under way a grace after the cut
// (or that began after it and is still under way a grace later) waits
// where no cut reaches: the slave ends there (EndStuckConnecting).
void ZEPServerSlave::ArmCallCanceller() {
  if (callCanceller.joinable()) return;
  callCanceller = std::thread([this] {
    std::unique_lock lock(abortLock);
    const bool ended = stepEnded.wait_for(lock, kAbortGrace, [this] { return !stepRunning; });
    if (ended) return;
    callsCut = true;
    lock.unlock();
    ZEPAdapter::gCancelCallsUntilWithdrawn();
    // The grace of an abort has passed and the step's database calls are cut.
    ServerTestPoint("slave-calls-cancelled");
    lock.lock();
    while (stepRunning) {
      if (!connecting) {
        stepEnded.wait(lock, [this] { return !stepRunning || connecting; });
        continue;
      }
      const unsigned long open = connectChanges;
      if (stepEnded.wait_for(lock, kAbortGrace, [&] { return !stepRunning || connectChanges != open; })) continue;
      const std::string instance = connectingTo;
      lock.unlock();
      EndStuckConnecting(instance);
    }
  });
}

void ZEPServerSlave::BeginConnect(const std::string& prmInstance) {
  {
    std::lock_guard guard(abortLock);
    connecting = true;
    connectingTo = prmInstance;
    ++connectChanges;
  }
  stepEnded.notify_all();
}

void ZEPServerSlave::EndConnect() {
  {
    std::lock_guard guard(abortLock);
    connecting = false;
    ++connectChanges;
  }
  stepEnded.notify_all();
}

// On the canceller's thread, while the step's thread waits in the open: the
// step's line says why it stops and reaches the main process, then the
// process ends at once, without its clean-up (a thread of it waits where
// nothing ends the wait). The step has opened no transaction yet: nothing
// of it is lost. Its main process takes the exit code as a stopped step.
void ZEPServerSlave::EndStuckConnecting(const std::string& prmInstance) {
  ZEPStreamStatus(ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::StoppedConnecting, prmInstance.c_str()));
  ErrStream.flush();
  serverOutput.Flush();
  ::syscall(SYS_exit_group, ZEPSERVER_EXIT_STOPPEDCONNECTING);
  std::abort();
}

// What the slave would still say goes nowhere: the job log is out of reach,
// and the terminal or log file it shares with its main process is the
// gone run's, whose last line has been written; a line from here on would
// come after it, from no process of the run. The streams are shut before
// the step is interrupted, so that the interruption's error is not shown.
// (With -Debug an unexpected error still goes to the error trace file.)
// Nobody is left to decide on a SIGTERM for the slave now: it ends it.
void ZEPServerSlave::MainGone() {
  {
    std::lock_guard guard(abortLock);
    // Told once: by the channel, or by a call that found the main process
    // gone, whichever came first.
    if (mainGone) return;
    mainGone = true;
    OutStream.Pause();
    WrnStream.Pause();
    ErrStream.Pause();
    abort = true;
    scriptInterrupt->RequestAlways();
  }
  serverOutput.SetPeerGone();
  ::signal(SIGTERM, SIG_DFL);
  ArmMainGoneDeadline();
}

void ZEPServerSlave::BeginStep() {
  std::lock_guard guard(abortLock);
  stepRunning = true;
  if (abort && !mainGone) {
    scriptInterrupt->Request(kAbortGrace);
    ArmCallCanceller();
  }
}

// The calls after the step (closing its connections, the next step's
// before its own grace) wait as usual again.
void ZEPServerSlave::EndStep() {
  {
    std::lock_guard guard(abortLock);
    stepRunning = false;
    if (!mainGone) scriptInterrupt->Withdraw();
  }
  stepEnded.notify_all();
  if (callCanceller.joinable()) callCanceller.join();
  if (callsCut) {
    callsCut = false;
    ZEPAdapter::gWithdrawCallCancel();
  }
}

// Not once the job log is lost (the main process gone, or its job log
// broken): then the report of the transfer stops it at the end of the
// object, where it also rolls its open batch back (an exit that sees this
// abort first, and stops the transfer here, would have the batch commit
// what no job log can show).
bool ZEPServerSlave::StopForAbort() {
  if (!abort || IsLogLost()) return false;
  std::lock_guard guard(abortLock);
  if (IsLogLost()) return false;
  scriptInterrupt->Withdraw();
  return true;
}

// --- Status, output and abort ---

HRESULT ZEPServerSlave::CheckStatus(ZEPStatus prmStatus) {
  MVExecBlock block("ZEPServerSlave::CheckStatus");
  MVBaseFactory::CompressAllFactories();
  const com::Ptr<IZEPServerSlaveCallback> cb = GetCallBack();
  const HRESULT hr = cb ? cb->Ping() : E_UNEXPECTED;
  // The main process is gone: the slave falls silent before it says
  // anything (the channel may not have said so yet).
  if (hr == RPC_E_DISCONNECTED) MainGone();
  if (hr != S_OK || prmStatus.IsFatal() || ZEPAdapter::gGetError(false).IsFatal()) {
    AbortExecution();
  }
  prmStatus.Add(ZEPAdapter::gGetError(true));
  if (!prmStatus.IsOk()) {
    RemoveUnwantedStatus(prmStatus);
    ZEPStreamStatus(prmStatus);
  }
  // Every line and entry of the method reaches the main process before it
  // answers: also text still held by the streams (a closed connection's
  // line ends without a flush), which would otherwise arrive with a later
  // step.
  OutStream.flush();
  WrnStream.flush();
  ErrStream.flush();
  serverOutput.Flush();
  return hr;
}

void ZEPServerSlave::AbortExecution() {
  abort = true;
  const com::Ptr<IZEPServerSlaveCallback> cb = GetCallBack();
  if (cb) cb->SetAbort(id);
}

void ZEPServerSlave::OnOutput(const ZEPOutStream& prmStream, const char* prmText) {
  ZEPMonitoringSection timed(gZEPLIB_OUTPUTMonitor);
  int type = ZEPServerOutput::OutputOK;
  if (&prmStream == &ErrStream) {
    type = ZEPServerOutput::OutputError;
  } else if (&prmStream == &WrnStream) {
    type = ZEPServerOutput::OutputWarning;
  }
  // Normal text written earlier goes first.
  if (type != ZEPServerOutput::OutputOK) OutStream.flush();
  if (prmText == nullptr || *prmText == '\0') return;
  // Lines come from any thread (a queue worker reports its failure), while
  // the step's thread sets and clears profileP: the id is read from an atomic
  // copy, which also names the job between steps.
  const int jobId = lastProfileId.load();
  com::Bstr text(prmText);
  if (serverOutput.Output(jobId, id, id, type, text.GetBSTR()) != S_OK) AbortExecution();
}

void ZEPServerSlave::LogTransaction(long prmId, bool prmCommit, std::int64_t prmDateTime, int prmTrnType,
                                    int prmStatus, const std::string& prmNote, const std::string& prmSource,
                                    const std::string& prmTarget) {
  com::Bstr note(prmNote);
  com::Bstr source(prmSource);
  com::Bstr target(prmTarget);
  serverOutput.LogTransaction(static_cast<int32_t>(prmId), prmCommit, prmDateTime, prmTrnType, prmStatus, note.GetBSTR(), source.GetBSTR(),
                              target.GetBSTR());
}

void ZEPServerSlave::LogTransactions(std::vector<TransactionRecord>& prmRecords) {
  std::vector<ZEPTransactionInfo> rows;
  rows.reserve(prmRecords.size());
  for (TransactionRecord& r : prmRecords) {
    rows.push_back(ZEPTransactionInfo{static_cast<int32_t>(r.id), r.commit ? VARIANT_TRUE : VARIANT_FALSE, r.date,
                                      r.trnType, r.status, std::move(r.note), std::move(r.source),
                                      std::move(r.target)});
  }
  loggedMark = serverOutput.LogTransactions(static_cast<int32_t>(rows.size()), rows.data());
}

// The main process answers a group once it has written it, so this returns
// when the groups are in the job log, or when one did not get there (the
// queue marks the job log lost before it lets this return, and drops the
// rest).
void ZEPServerSlave::WaitTransactionsLogged() { serverOutput.WaitLogging(loggedMark); }

// --- Getters of the current step ---

ZEPAdapter* ZEPServerSlave::GetSourceAdapterP() const {
  if (compInstP != nullptr) return compInstP->GetCompType().GetAdapterP();
  if (compInstCplP != nullptr && actionP != nullptr) {
    const ServerCfg::CompInst* source = actionP->GetSrcCompInst(*compInstCplP);
    return source != nullptr ? source->GetCompType().GetAdapterP() : nullptr;
  }
  return nullptr;
}

ZEPAdapter* ZEPServerSlave::GetTargetAdapterP() const {
  if (compInstCplP != nullptr && actionP != nullptr) {
    const ServerCfg::CompInst* target = actionP->GetDstCompInst(*compInstCplP);
    return target != nullptr ? target->GetCompType().GetAdapterP() : nullptr;
  }
  return nullptr;
}

ZEPConnection* ZEPServerSlave::GetSourceConnectionP() const {
  if (compInstP != nullptr) return compInstP->GetConnectionP();
  if (compInstCplP != nullptr && actionP != nullptr) {
    const ServerCfg::CompInst* source = actionP->GetSrcCompInst(*compInstCplP);
    return source != nullptr ? source->GetConnectionP() : nullptr;
  }
  return nullptr;
}

ZEPConnection* ZEPServerSlave::GetTargetConnectionP() const {
  if (compInstCplP != nullptr && actionP != nullptr) {
    const ServerCfg::CompInst* target = actionP->GetDstCompInst(*compInstCplP);
    return target != nullptr ? target->GetConnectionP() : nullptr;
  }
  return nullptr;
}

long ZEPServerSlave::GetReadSize() const {
  if (algoP != nullptr) return algoP->GetReadBatchSize();
  if (actionP != nullptr && actionP->GetActionType() == ServerCfg::ACTION_DATATRANSFER) {
    return static_cast<long>(static_cast<const ServerCfg::DataTfrAction*>(actionP)->GetClassCpl().GetReadSize());
  }
  return 0;
}

long ZEPServerSlave::GetWriteSize() const {
  if (algoP != nullptr) return algoP->GetWriteBatchSize();
  if (actionP != nullptr && actionP->GetActionType() == ServerCfg::ACTION_DATATRANSFER) {
    return static_cast<long>(static_cast<const ServerCfg::DataTfrAction*>(actionP)->GetClassCpl().GetWriteSize());
  }
  return 0;
}
