// The slave object: its life in its process, Init from the snapshot, the
// connection methods, ExecuteAction and the status check that ends every
// method. The steps themselves are in ServerSlaveAction.cpp.
#include "ServerSlave.h"

#include <string>

#include "MVMemory.h"
#include "MessageManager.h"
#include "ServerATL.h"
#include "ServerConfig.h"
#include "ServerProfile.h"
#include "ServerSnapshot.h"
#include "ServerVersion.h"
#include "ZEPAdapter.h"
#include "ZEPAlgo.h"
#include "ZEPError.h"
#include "ZEPExceptionHandler.h"
#include "ZEPMonitoring.h"
#include "comrt/bstr.h"
#include "comrt/localserver.h"
#include "mvcore/MVDebug.h"

namespace {

// Times the hand-over of every output line of the slave.
ZEPMonitoringInfo gZEPLIB_OUTPUTMonitor("ZEPSERVER\\Output");

}  // namespace

// --- Stream handlers ---

ZEPServerSlave::StreamHandler::StreamHandler(ZEPOutStream& prmStream, ZEPServerSlave& prmOwner)
    : ZEPOutStream::Handler(prmStream, false), owner(prmOwner) {
  AttachToStream();
}

ZEPServerSlave::StreamHandler::~StreamHandler() { DetachFromStream(); }

void ZEPServerSlave::StreamHandler::OnOutput(const char* prmText) { owner.OnOutput(GetStream(), prmText); }

// --- Life ---

ZEPServerSlave::ZEPServerSlave() : config(std::make_unique<ServerCfg::Cfg>()), serverOutput(this) {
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
  // object, what it has not committed is rolled back, and the process ends
  // once its object is released. The step keeps the apartment's thread, so
  // the channel's own thread says so.
  if (com::HasActivationChannel()) {
    watchesMain = true;
    com::SetClientGoneHandler([this] {
      abort = true;
      serverOutput.SetPeerGone();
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
  CExeModule::Get().ForceShutdown();
  CExeModule::Get().Unlock();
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
    if (muted) OutStream.Pause();
    ZEPStatus load;
    try {
      load = config->Load();
    } catch (...) {
      if (muted) OutStream.UnPause();
      config->SetStream(nullptr);
      throw;
    }
    if (muted) OutStream.UnPause();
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
  abort = true;
  return S_OK;
}

// --- Status, output and abort ---

HRESULT ZEPServerSlave::CheckStatus(ZEPStatus prmStatus) {
  MVExecBlock block("ZEPServerSlave::CheckStatus");
  MVBaseFactory::CompressAllFactories();
  const com::Ptr<IZEPServerSlaveCallback> cb = GetCallBack();
  const HRESULT hr = cb ? cb->Ping() : E_UNEXPECTED;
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
  const int jobId = profileP != nullptr ? profileP->GetId() : lastProfileId;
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
