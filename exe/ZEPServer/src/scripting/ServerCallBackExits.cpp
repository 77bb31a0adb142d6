// The library callbacks that run the user exits.
#include "ServerCallBackExits.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <sstream>
#include <vector>

#include "MessageManager.h"
#include "ServerApplicationInfo.h"
#include "ServerCache.h"
#include "ServerMessageNumbers.h"
#include "ServerConfig.h"
#include "ServerLog.h"
#include "ServerProfile.h"
#include "ServerSlaveContext.h"
#include "ServerTestPoint.h"
#include "ServerUserExit.h"
#include "ZEPAdapter.h"
#include "ZEPAlgo.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPMatch.h"
#include "ZEPMonitoring.h"
#include "ZEPObjectsStatus.h"
#include "ZEPObject.h"
#include "ZEPOutStream.h"
#include "ZEPTransaction.h"
#include "comrt/variant.h"
#include "mvcore/MVDebug.h"

std::atomic<int> ZEPServerCallBackBase::userExitNum{0};

namespace {

bool Verbose(ZEPVerboseMode prmLevel) { return ZEPCurrentVerboseMode >= prmLevel; }

// ": " and the object's first key joined with "-", when its class has a key.
std::string KeyText(const ZEPObject& prmObject) {
  const ZEPClass* cls = prmObject.GetClassP();
  if (!prmObject.IsValid() || !cls || cls->GetNbKey() == 0) return std::string();
  return ": " + prmObject.GetUniqueKey(0, "-");
}

void Add(ZEPStatus& prmStatus, const ZEPStatus& prmMore) {
  if (!prmMore.IsOk()) prmStatus.Add(prmMore);
}

// The user-exit server of the cache, or null before its first Initialize.
ZEPServerUserExit* Server(ZEPServerCache& prmCache) { return prmCache.GetUserExitServer().get(); }

}  // namespace

// ---------------------------------------------------------------- base

ZEPStatus ZEPServerCallBackBase::WrittenThenFailed(const char* prmExit, const ZEPStatus& prmFailure) {
  if (!prmFailure.IsError()) return prmFailure;
  ZEPStatus said =
      ServerStatus(prmFailure.GetSeverity(), __FILE__, __LINE__, ServerMsg::WrittenThenExitFailed, prmExit);
  said.Add(prmFailure);
  return said;
}

ZEPServerCallBackBase::ZEPServerCallBackBase(ZEPServerCache& prmCache) : serverCache(prmCache) {
  serverCache.AddUECallBack(this);
}

ZEPServerCallBackBase::~ZEPServerCallBackBase() { serverCache.RemoveUECallBack(this); }

ZEPStatus ZEPServerCallBackBase::EvaluateExpression(std::string& prmExpression, const ZEPClass& prmClass) {
  MVExecBlock block("ZEPServerSlave::EvaluateExpression");
  ZEPServerUserExit* server = Server(serverCache);
  if (!server) return ZEPErrorStr(__FILE__, __LINE__, "The script cache has no script server to evaluate filters");
  const std::string name = "InternalFunction" + std::to_string(userExitNum.fetch_add(1));
  const std::string code =
      "Public Function " + name + "(currentClass)\n" + name + " = " + prmExpression + "\nEnd Function\n";
  long module = -1;
  ZEPStatus status = server->AddCode(module, code, "InternalSlaveFunctions");
  if (!status.IsOk()) return status;
  ZEPClass& cls = const_cast<ZEPClass&>(prmClass);
  const com::Ptr<IDispatch> connection = serverCache.GetConnectionCOMObject(&cls.GetConnection());
  const com::Ptr<IDispatch> classObject = serverCache.GetClassCOMObject(&cls, connection.Get());
  const com::Variant argument(classObject.Get());
  const com::Variant* arguments[] = {&argument};
  return server->CallUserExit(module, name, ZEPServerUserExit::RTString, arguments, nullptr, &prmExpression);
}

// ---------------------------------------------------------------- adapter manager

ZEPServerCallBackAdapterManager::~ZEPServerCallBackAdapterManager() = default;

void ZEPServerCallBackAdapterManager::OnAfterLoadAdapter(ZEPStatus& Stt, const std::string&, ZEPAdapter*& Adapter) {
  if (Stt.IsError() || !Adapter) return;
  if (Verbose(ZEPFullVerbose)) OutStream << "Loading adapter: " << Adapter->GetName() << "\n";
  auto* callback = new ZEPServerCallBackAdapter(serverCache);
  Adapter->UE().Advise(*callback);
}

void ZEPServerCallBackAdapterManager::OnBeforeCloseAdapter(ZEPStatus& Stt, const ZEPAdapter& Adapter) {
  if (Stt.IsError()) return;
  if (Verbose(ZEPFullVerbose)) OutStream << "Unloading adapter: " << Adapter.GetName() << "\n";
}

// Deletes the callback when the last list it is on lets it go.
void ZEPServerCallBackAdapterManager::ProviderRemove(ZEPUserExitListBase* ProviderP) {
  ZEPUserExit::ProviderRemove(ProviderP);
  if (GetNbProvider() == 0) delete this;
}

// ---------------------------------------------------------------- adapter

ZEPServerCallBackAdapter::~ZEPServerCallBackAdapter() = default;

void ZEPServerCallBackAdapter::OnAfterOpenConnection(ZEPStatus& Stt, const ZEPAdapter&, ZEPConnection*& ConnP) {
  if (Stt.IsError() || !ConnP) return;
  ZEPConnection& connection = *ConnP;
  if (Verbose(ZEPLightVerbose)) OutStream << "Connection " << connection.GetName() << " opened." << std::endl;

  long module = -1;
  Add(Stt, serverCache.GetConnectionScriptModuleHandle(module, &connection));
  // The connection script runs only on a clean open (a warning stops it).
  if (module != -1 && Stt.IsOk())
    if (ZEPServerUserExit* server = Server(serverCache)) Add(Stt, server->OnOpenConnection(module, &connection));

  auto* recorder = new ZEPServerCallBackClassObjectDeleteUnref(serverCache);
  mvvector<ZEPClass*> classes;
  const ZEPStatus listed = connection.vGetClassList(classes, ZEP::All);
  if (!listed.IsError()) {
    for (ZEPClass* cls : classes) {
      cls->ObjectUE().Advise(*recorder);
      long classModule = -1;
      serverCache.GetUserExitModuleHandle(classModule, cls, nullptr);  // a failed load reports itself
      if (classModule != -1) cls->ObjectUE().Advise(*new ZEPServerCallBackClassObject(serverCache, classModule));
    }
  }
  // A recorder on no class has nothing to record.
  if (recorder->GetNbProvider() == 0) delete recorder;
  Add(Stt, listed);
}

void ZEPServerCallBackAdapter::OnBeforeCloseConnection(ZEPStatus& Stt, ZEPConnection& Conn) {
  if (Stt.IsError()) return;
  if (Verbose(ZEPLightVerbose)) OutStream << "Closing connection: " << Conn.GetName() << "\n";
  long module = -1;
  Add(Stt, serverCache.GetConnectionScriptModuleHandle(module, &Conn));
  if (module != -1 && Stt.IsOk())
    if (ZEPServerUserExit* server = Server(serverCache)) Add(Stt, server->OnCloseConnection(module, &Conn));
}

// Deletes the callback when the last list it is on lets it go.
void ZEPServerCallBackAdapter::ProviderRemove(ZEPUserExitListBase* ProviderP) {
  ZEPUserExit::ProviderRemove(ProviderP);
  if (GetNbProvider() == 0) delete this;
}

// ---------------------------------------------------------------- class object

ZEPServerCallBackClassObject::~ZEPServerCallBackClassObject() = default;

void ZEPServerCallBackClassObject::OnBeforeSaveObject(ZEPStatus& Stt, const ZEPClass&, ZEPObject& Object) {
  if (Stt.IsError()) return;
  if (Verbose(ZEPFullVerbose)) OutStream << "Before save object" << KeyText(Object) << "\n";
  ZEPServerUserExit* server = Server(serverCache);
  if (!server) return;
  Add(Stt, server->OnBeforeSave(moduleH, Object));
  if (Stt.IsError()) return;
  // The flag the two-argument exit kept: the object may no longer say.
  Add(Stt, server->ObjectIsNew() ? server->OnBeforeInsert(moduleH, Object) : server->OnBeforeUpdate(moduleH, Object));
}

// The save wrote the row unless it found nothing to write (an exit that
// took the save over, or a save that failed, leaves an error, and no after
// exit runs then): a failure of these exits cannot undo the write, and says
// that the row was written.
void ZEPServerCallBackClassObject::OnAfterSaveObject(ZEPStatus& Stt, const ZEPClass&, ZEPObject& Object) {
  if (Stt.IsError()) return;
  if (Verbose(ZEPFullVerbose)) OutStream << "After save object" << KeyText(Object) << "\n";
  ZEPServerUserExit* server = Server(serverCache);
  if (!server) return;
  const bool written = !Stt.Is(ZEPMsg::NothingToSave);
  const auto after = [&](ZEPUserExitEnum prmExit, const ZEPStatus& prmStatus) {
    Add(Stt, written ? WrittenThenFailed(gZEPUECalls[prmExit].name, prmStatus) : prmStatus);
  };
  after(OnAfterSaveEnum, server->OnAfterSave(moduleH, Object));
  if (Stt.IsError()) return;
  if (server->ObjectIsNew()) {
    after(OnAfterInsertEnum, server->OnAfterInsert(moduleH, Object));
  } else {
    after(OnAfterUpdateEnum, server->OnAfterUpdate(moduleH, Object));
  }
}

void ZEPServerCallBackClassObject::OnBeforeDeleteObject(ZEPStatus& Stt, const ZEPClass&, ZEPObject& Object) {
  if (Stt.IsError()) return;
  if (Verbose(ZEPFullVerbose)) OutStream << "Before delete object" << KeyText(Object) << "\n";
  if (ZEPServerUserExit* server = Server(serverCache)) Add(Stt, server->OnBeforeDelete(moduleH, Object));
}

void ZEPServerCallBackClassObject::OnAfterDeleteObject(ZEPStatus& Stt, const ZEPClass&, ZEPObject& Object) {
  if (Stt.IsError()) return;
  if (Verbose(ZEPFullVerbose)) OutStream << "After delete object" << KeyText(Object) << "\n";
  if (ZEPServerUserExit* server = Server(serverCache)) Add(Stt, server->OnAfterDelete(moduleH, Object));
}

// Deletes the callback when the last list it is on lets it go.
void ZEPServerCallBackClassObject::ProviderRemove(ZEPUserExitListBase* ProviderP) {
  ZEPUserExit::ProviderRemove(ProviderP);
  if (GetNbProvider() == 0) delete this;
}

// ---------------------------------------------------------------- delete-unreferenced recorder

ZEPServerCallBackClassObjectDeleteUnref::~ZEPServerCallBackClassObjectDeleteUnref() = default;

void ZEPServerCallBackClassObjectDeleteUnref::OnAfterSaveObject(ZEPStatus& Stt, const ZEPClass&, ZEPObject& Object) {
  if (Stt.IsError()) return;
  const ZEPSlaveContext* slave = serverCache.GetSlaveContextP();
  ZEPAlgorithm* algorithm = slave ? slave->GetAlgorithmP() : nullptr;
  if (algorithm && algorithm->GetDeleteMode() == ZEPAlgorithm::DeleteUnreferenced && Object.IsValid())
    algorithm->AddObjectToReferencedList(Object);
}

// Deletes the callback when the last list it is on lets it go.
void ZEPServerCallBackClassObjectDeleteUnref::ProviderRemove(ZEPUserExitListBase* ProviderP) {
  ZEPUserExit::ProviderRemove(ProviderP);
  if (GetNbProvider() == 0) delete this;
}

// ---------------------------------------------------------------- algorithm

ZEPServerCallBackAlgorithm::~ZEPServerCallBackAlgorithm() = default;

void ZEPServerCallBackAlgorithm::OnBeforeDataTransfer(ZEPStatus& Stt, ZEPAlgorithm& Algo) {
  if (Stt.IsError()) return;
  if (Verbose(ZEPFullVerbose)) OutStream << "Before Data transfer\n";
  if (ZEPServerUserExit* server = Server(serverCache))
    Add(Stt, server->OnStartDataTransfer(moduleH, Algo.GetSourceClassP(), Algo.GetTargetClassP()));
}

// Runs whatever the incoming status: the script may need to clean up.
void ZEPServerCallBackAlgorithm::OnAfterDataTransfer(ZEPStatus& Stt, ZEPAlgorithm& Algo) {
  if (Verbose(ZEPLightVerbose)) OutStream << "After Data transfer\n";
  if (ZEPServerUserExit* server = Server(serverCache))
    Add(Stt, server->OnTerminateDataTransfer(moduleH, Algo.GetSourceClassP(), Algo.GetTargetClassP()));
}

void ZEPServerCallBackAlgorithm::OnBeforeDataTransferObject(ZEPStatus& Stt, ZEPAlgorithm&, const ZEPObject& Source,
                                                            ZEPObject& Target) {
  if (Stt.IsError()) return;
  if (Verbose(ZEPFullVerbose)) OutStream << "Before Data transfer Object\n";
  if (ZEPServerUserExit* server = Server(serverCache))
    Add(Stt, server->OnBeforeDataTransferObject(moduleH, Source, &Target));
}

void ZEPServerCallBackAlgorithm::OnAfterDataTransferObject(ZEPStatus& Stt, ZEPAlgorithm&, const ZEPObject& Source,
                                                           ZEPObject& Target) {
  ZEPSlaveContext* slave = serverCache.GetSlaveContextP();
  if (slave && slave->StopForAbort()) Stt.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::AbortTransfer));
  if (Stt.IsError()) return;
  if (Verbose(ZEPFullVerbose)) OutStream << "After Data transfer Object\n";
  // Without an error the object was saved (a skip, a save taken over or a
  // failure leave one), and written unless its save found nothing to write.
  const bool written = !Stt.Is(ZEPMsg::NothingToSave);
  if (ZEPServerUserExit* server = Server(serverCache)) {
    const ZEPStatus after = server->OnAfterDataTransferObject(moduleH, Source, &Target);
    Add(Stt, written ? WrittenThenFailed(gZEPUECalls[OnAfterDataTransferObjectEnum].name, after) : after);
  }
}

void ZEPServerCallBackAlgorithm::OnManualMatch(ZEPStatus& Stt, ZEPAlgorithm&, const ZEPObject& Source,
                                               ZEPObject& Target) {
  if (Stt.IsError()) return;
  if (Verbose(ZEPFullVerbose)) OutStream << "OnManualMatch\n";
  if (ZEPServerUserExit* server = Server(serverCache)) Add(Stt, server->OnManualMatch(moduleH, Source, Target));
}

void ZEPServerCallBackAlgorithm::OnBeforeSaveObject(ZEPStatus& Stt, ZEPAlgorithm&, const ZEPObject& Source,
                                                    ZEPObject& Target) {
  if (Stt.IsError()) return;
  if (Verbose(ZEPFullVerbose)) OutStream << "Before saving the target object\n";
  if (ZEPServerUserExit* server = Server(serverCache)) Add(Stt, server->OnBeforeSave(moduleH, Source, &Target));
}

void ZEPServerCallBackAlgorithm::OnAfterSaveObject(ZEPStatus& Stt, ZEPAlgorithm&, const ZEPObject& Source,
                                                   ZEPObject& Target) {
  if (Stt.IsError()) return;
  if (Verbose(ZEPFullVerbose)) OutStream << "After saving the target object\n";
  // As for the class's exits: the save wrote unless it found nothing to write.
  const bool written = !Stt.Is(ZEPMsg::NothingToSave);
  if (ZEPServerUserExit* server = Server(serverCache)) {
    const ZEPStatus after = server->OnAfterSave(moduleH, Source, &Target);
    Add(Stt, written ? WrittenThenFailed(gZEPUECalls[OnAfterSave2Enum].name, after) : after);
  }
}

// Deletes the callback when the last list it is on lets it go.
void ZEPServerCallBackAlgorithm::ProviderRemove(ZEPUserExitListBase* ProviderP) {
  ZEPUserExit::ProviderRemove(ProviderP);
  if (GetNbProvider() == 0) delete this;
}

// ---------------------------------------------------------------- match container

ZEPServerCallBackMatchContainer::~ZEPServerCallBackMatchContainer() = default;

void ZEPServerCallBackMatchContainer::OnBeforeCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder& Builder) {
  if (Stt.IsError()) return;
  if (Verbose(ZEPFullVerbose)) OutStream << "Before Create Match\n";
  ZEPClass& source = const_cast<ZEPClass&>(Builder.GetSource());
  ZEPClass& target = const_cast<ZEPClass&>(Builder.GetTarget());
  Add(Stt, serverCache.GetUserExitModuleHandle(moduleH, &source, &target));
  if (moduleH != -1 && Builder.GetMatchP()) {
    Builder.GetMatchP()->UE().Advise(*new ZEPServerCallBackMatch(serverCache, moduleH));
    if (!Stt.IsError())
      if (ZEPServerUserExit* server = Server(serverCache))
        Add(Stt, server->OnBeforeCreateMatch(moduleH, &source, &target));
  }
  // The configured field matches, whether or not the couple has a module.
  if (const ServerCfg::ClassCpl* couple = serverCache.GetClassCpl(source, target)) {
    for (const ServerCfg::ClassCpl::MatchInfo& field : couple->GetMatchList())
      Add(Stt, Builder.Match(field.Source, field.Target, ZEPMatch::Matched, static_cast<ZEPMatch::Active>(field.Mode & 31u),
                             ZEPMatch::Sync));
  }
}

void ZEPServerCallBackMatchContainer::OnAfterCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder& Builder) {
  if (Stt.IsError()) return;
  if (Verbose(ZEPFullVerbose)) OutStream << "After Create Match\n";
  if (moduleH == -1) return;
  if (ZEPServerUserExit* server = Server(serverCache))
    Add(Stt, server->OnAfterCreateMatch(moduleH, const_cast<ZEPClass*>(&Builder.GetSource()),
                                        const_cast<ZEPClass*>(&Builder.GetTarget())));
}

// Deletes the callback when the last list it is on lets it go.
void ZEPServerCallBackMatchContainer::ProviderRemove(ZEPUserExitListBase* ProviderP) {
  ZEPUserExit::ProviderRemove(ProviderP);
  if (GetNbProvider() == 0) delete this;
}

// ---------------------------------------------------------------- match

ZEPServerCallBackMatch::~ZEPServerCallBackMatch() = default;

void ZEPServerCallBackMatch::OnBeforeCopyFrom(ZEPStatus& Stt, const ZEPMatch&, const ZEPObject& Source,
                                              ZEPObject& Target) {
  if (Stt.IsError()) return;
  if (Verbose(ZEPFullVerbose)) OutStream << "On Before Copy From" << KeyText(Source) << "\n";
  if (ZEPServerUserExit* server = Server(serverCache)) Add(Stt, server->OnBeforeCopy(moduleH, Source, &Target));
}

void ZEPServerCallBackMatch::OnAfterCopyFrom(ZEPStatus& Stt, const ZEPMatch&, const ZEPObject& Source,
                                             ZEPObject& Target) {
  if (Stt.IsError()) return;
  if (Verbose(ZEPFullVerbose)) OutStream << "On After Copy From" << KeyText(Source) << "\n";
  if (ZEPServerUserExit* server = Server(serverCache)) Add(Stt, server->OnAfterCopy(moduleH, Source, &Target));
}

// Deletes the callback when the last list it is on lets it go.
void ZEPServerCallBackMatch::ProviderRemove(ZEPUserExitListBase* ProviderP) {
  ZEPUserExit::ProviderRemove(ProviderP);
  if (GetNbProvider() == 0) delete this;
}

// ---------------------------------------------------------------- report

ZEPServerReportAlgorithm::~ZEPServerReportAlgorithm() = default;

void ZEPServerReportAlgorithm::OnBeforeDataTransferObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source,
                                                          ZEPObject&) {
  if (Stt.IsError() || !Verbose(ZEPLightVerbose)) return;
  OutStream << "Before data transfer Object";
  if (Algo.GetNbSourceObject() > 0)
    OutStream << " (" << Algo.GetObjectProcessed() << "/" << Algo.GetNbSourceObject() << ")";
  else
    OutStream << " " << Algo.GetObjectProcessed();
  const ZEPClass* cls = Source.GetClassP();
  if (Source.IsValid() && cls && cls->GetNbKey() > 0) OutStream << " : " << Source.GetUniqueKey(0, "-");
  OutStream << std::endl;
}

void ZEPServerReportAlgorithm::OnGetFilter(ZEPStatus& Stt, const ZEPClass& Source, const ZEPClass& Target,
                                           std::string& SourceFilter, std::string& TargetFilter) {
  if (Stt.IsError()) return;
  if (Verbose(ZEPFullVerbose)) OutStream << "OnGetFilter\n";
  const ZEPSlaveContext* slave = serverCache.GetSlaveContextP();
  const auto* transfer = dynamic_cast<const ServerCfg::DataTfrAction*>(slave ? slave->GetCurrentActionP() : nullptr);
  if (transfer) {
    const ServerCfg::ClassCpl& couple = transfer->GetClassCpl();
    SourceFilter = couple.GetSrcFilter();
    TargetFilter = couple.GetDstFilter();
    if (couple.GetSrcFilterExpression()) Add(Stt, EvaluateExpression(SourceFilter, Source));
    if (couple.GetDstFilterExpression() && !Stt.IsError()) Add(Stt, EvaluateExpression(TargetFilter, Target));
  }
  if (moduleH == -2)
    Add(Stt, serverCache.GetUserExitModuleHandle(moduleH, const_cast<ZEPClass*>(&Source), const_cast<ZEPClass*>(&Target)));
  if (moduleH == -1) return;
  ZEPServerUserExit* server = Server(serverCache);
  if (!server) return;
  if (!Stt.IsError()) Add(Stt, server->OnGetSourceFilter(moduleH, const_cast<ZEPClass*>(&Source), SourceFilter));
  if (!Stt.IsError()) Add(Stt, server->OnGetTargetFilter(moduleH, const_cast<ZEPClass*>(&Target), TargetFilter));
}

namespace {

// What the transfer made of one object's recorded status: the status
// without the transfer's markers (skip the object, abort, skip the default
// action), and whether a user exit skipped the object on purpose: it
// carries the skip marker and nothing of its own at Error or above. The
// marks of a lost commit are no failure of a skipped object (it was not
// part of the write) and go with the markers.
struct CleanOutcome {
  ZEPStatus status;
  bool skipped = false;
};

CleanOutcome Clean(const ZEPStatus& prmStatus) {
  CleanOutcome clean;
  if (prmStatus.IsEmpty()) return clean;
  bool skipMarker = false;
  ZEP::StatusType own = ZEP::Ok;
  ZEPStatus kept;
  std::vector<ZEPStatus> commitMarks;
  const unsigned n = prmStatus.GetNbStatus();
  for (unsigned i = 0; i < n; ++i) {
    const ZEPStatus entry = prmStatus.Get(static_cast<int>(i));
    const int value = entry.GetVal();
    if (value == ZEPMsg::SkipObject) {
      skipMarker = true;
    } else if (value == ZEPMsg::AbortTransfer || value == ZEPMsg::SkipDefault) {
      // markers only
    } else if (value == ZEPMsg::CommitFailed) {
      commitMarks.push_back(entry);
    } else {
      kept.Add(entry);
      if (entry.GetSeverity() > own) own = entry.GetSeverity();
    }
  }
  clean.skipped = skipMarker && own < ZEP::Error;
  if (!clean.skipped)
    for (const ZEPStatus& mark : commitMarks) kept.Add(mark);
  clean.status = kept;
  return clean;
}

int TransactionType(ZEP::ActionType prmAction) {
  switch (prmAction) {
    case ZEP::Insert: return ServerCfg::TRANSAC_INS;
    case ZEP::Update: return ServerCfg::TRANSAC_UPD;
    case ZEP::Delete: return ServerCfg::TRANSAC_DEL;
    default: return ServerCfg::TRANSAC_UNMATCHED;
  }
}

// The outcome of an object that was not skipped: what its action did, unless
// it failed.
ZEPObjectOutcome WrittenOutcome(ZEP::ActionType prmAction, int prmLevel) {
  if (prmLevel >= ServerCfg::STATUS_ERROR) return ZEPObjectOutcome::Failed;
  switch (prmAction) {
    case ZEP::Insert: return ZEPObjectOutcome::Inserted;
    case ZEP::Update: return ZEPObjectOutcome::Updated;
    case ZEP::Delete: return ZEPObjectOutcome::Deleted;
    default: return ZEPObjectOutcome::Unmatched;
  }
}

// The job status of a severity: Ok 0, Warning 2, Error 3, Fatal 4.
int LevelOf(ZEP::StatusType prmSeverity) {
  switch (prmSeverity) {
    case ZEP::Warning: return ServerCfg::STATUS_WARNING;
    case ZEP::Error: return ServerCfg::STATUS_ERROR;
    case ZEP::Fatal: return ServerCfg::STATUS_FATAL;
    default: return ServerCfg::STATUS_NORMAL;
  }
}

std::string ObjectText(const std::string& prmName, const ZEPObject& prmObject) {
  if (!prmName.empty()) return prmName;
  if (!prmObject.IsValid()) return std::string();
  std::ostringstream text;
  text << prmObject;
  // A target the transfer never filled (that of a skipped object) prints as its empty
  // values joined by commas: it names nothing, so it is logged as no text.
  if (text.str().find_first_not_of(',') == std::string::npos) return std::string();
  return text.str();
}

// A statement as the note shows it: its bound values (" with values (...)")
// masked when it names a column that may hold a password.
std::string ShownStatement(const std::string& prmStatement) {
  const std::size_t values = prmStatement.find(" with values (");
  if (values == std::string::npos) return prmStatement;
  std::string lower = prmStatement.substr(0, values);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* secret : {"pass", "pwd", "secret", "credential"})
    if (lower.find(secret) != std::string::npos) return prmStatement.substr(0, values) + " with values (masked)";
  return prmStatement;
}

// A context value's text; empty when the member has no such value (an
// absent one is Undefined, whose text would be the type's name).
std::string ContextText(const ZEPStatus& prmStatus, const std::string& prmName) {
  const ZEPData value = prmStatus.GetContext(prmName);
  return value.IsNull() ? std::string() : value.AsString("");
}

// The note of an object's outcome: every message of its status once, the
// most severe first (an object that failed after a warning keeps the
// warning too), then the database's own words where its status carries
// them (the SQLSTATE and message of each provider error, each once; where
// the backend gave none, the system's text of the error and the attribute
// it concerns) and the statement that failed. A provider error is told by its words, not by its
// message, unless the status has no other message. The adapter's COM error
// that heads its provider errors without words of its own ("see the
// context for details": the note holds no context) is told by their words
// too: the note then begins with them.
std::string OutcomeNote(const ZEPStatus& prmStatus) {
  std::vector<std::string> messages;
  std::vector<std::string> words;
  std::vector<std::string> heads;
  auto once = [](std::vector<std::string>& prmList, const std::string& prmText) {
    if (!prmText.empty() && std::find(prmList.begin(), prmList.end(), prmText) == prmList.end())
      prmList.push_back(prmText);
  };
  std::string statement;
  const unsigned n = prmStatus.GetNbStatus();
  for (const ZEP::StatusType severity : {ZEP::Fatal, ZEP::Error, ZEP::Warning, ZEP::Ok}) {
    for (unsigned i = 0; i < n; ++i) {
      const ZEPStatus member = prmStatus.Get(static_cast<int>(i));
      if (member.GetSeverity() != severity) continue;
      const std::string state = member.HasContext() ? ContextText(member, "SQLState") : std::string();
      std::string text = member.HasContext() ? ContextText(member, "Description") : std::string();
      // A failure the backend gave no words for (a value the adapter could
      // not read) is told by the system's text of its error, and by the
      // attribute it concerns.
      if (state.empty() && text.empty() && member.HasContext()) {
        const std::string attribute = ContextText(member, "Attribute");
        text = ContextText(member, "ErrorMessage");
        if (!text.empty() && !attribute.empty()) text = "attribute " + attribute + ": " + text;
      }
      if (state.empty() && text.empty()) {
        if (member.GetVal() == ZEPMsg::ComError) once(heads, member.GetMsg());
        once(messages, member.GetMsg());
      } else {
        once(words, " [" + (state.empty() ? std::string() : "SQLSTATE " + state + (text.empty() ? "" : ": ")) + text +
                        "]");
      }
      if (statement.empty() && member.HasContext()) statement = ContextText(member, "SQL Statement");
    }
  }
  if (!words.empty()) {
    for (const std::string& head : heads) messages.erase(std::find(messages.begin(), messages.end(), head));
  } else if (messages.empty()) {
    once(messages, prmStatus.GetMsg());
  }
  std::string note;
  for (const std::string& message : messages) note += (note.empty() ? "" : "; ") + message;
  for (const std::string& word : words) note += note.empty() ? word.substr(1) : word;
  if (!statement.empty()) note += " Statement: " + ShownStatement(statement);
  return note;
}

// The transaction level of a close's status: Ok 0, Warning 2, Error 3, Fatal 4.
int TransactionLevel(const ZEPStatus& prmStatus) { return LevelOf(prmStatus.GetSeverity()); }

}  // namespace

// Every outcome counts once, under one outcome and one level, and is logged
// as the profile's log level says: errors always, warnings from
// LOGLEVEL_WARNERR, everything at LOGLEVEL_ALL. An object a user exit
// skipped on purpose is logged as skipped (with its warning), or, skipped
// without a word, neither counted nor logged; its transaction's fate is not
// its own. The objects of the transaction's write
// (ZEPObjectsStatus::ObjectStatus::IsWrite) take its level when it is
// higher (a lost batch fails every object it wrote); the others, a save an
// exit took over or one that found nothing to write, keep their own. A
// transaction rolled back (prmCommit false: the transfer rolls its open
// batch back once the job log is lost) kept nothing of its write: its
// objects fail as those of a failed one do.
void ZEPServerReportAlgorithm::LogOutcomes(int prmLevel, bool prmCommit) {
  if (!prmCommit) prmLevel = std::max(prmLevel, static_cast<int>(ServerCfg::STATUS_ERROR));
  ZEPSlaveContext* slave = serverCache.GetSlaveContextP();
  const ServerCfg::ProfileAction* profile = slave ? slave->GetRunningProfileP() : nullptr;
  ZEPObjectsStatus& outcomes = algorithmP->GetObjectsStatus();
  std::vector<ZEPSlaveContext::TransactionRecord> records;
  if (slave && profile) {
    const ServerCfg::LOGLEVELTYPE logMode = profile->LogMode();
    for (auto& entry : outcomes.Get()) {
      const ZEPObjectsStatus::ObjectStatus& outcome = entry.second;
      CleanOutcome clean = Clean(outcome.Status);
      ZEPStatus& status = clean.status;
      int level = LevelOf(status.GetSeverity());
      int type = 0;
      ZEPObjectOutcome counted = ZEPObjectOutcome::Skipped;
      bool writtenButFailed = false;
      if (clean.skipped) {
        if (level == ServerCfg::STATUS_NORMAL) continue;
        type = ServerCfg::TRANSAC_SKIP;
      } else {
        if (outcome.IsWrite() && prmLevel == ServerCfg::STATUS_WARNING) {
          level = std::max(level, prmLevel);
          status.Add(ZEPErrorCondition(ZEP::Warning, -1, __FILE__, __LINE__,
                                       ServerMessage(ServerMsg::TransactionWarning).c_str()));
        } else if (outcome.IsWrite() && prmLevel >= ServerCfg::STATUS_ERROR) {
          level = std::max(level, prmLevel);
          status.Add(ZEPErrorCondition(prmLevel == ServerCfg::STATUS_ERROR ? ZEP::Error : ZEP::Fatal, -1, __FILE__,
                                       __LINE__, ServerMessage(ServerMsg::TransactionFailed).c_str()));
        }
        // An object an after exit failed once its row was written: the
        // row stays where its batch was kept, and the object counts as
        // written among the failed; a lost batch kept nothing of it.
        if (status.Is(ServerMsg::WrittenThenExitFailed)) {
          if (prmLevel >= ServerCfg::STATUS_ERROR) {
            status.Delete(ZEPStatus(ZEP::Error, ServerMsg::WrittenThenExitFailed));
          } else {
            writtenButFailed = level >= ServerCfg::STATUS_ERROR;
          }
        }
        type = TransactionType(outcome.Action);
        counted = WrittenOutcome(outcome.Action, level);
      }
      slave->CountObject(counted, level);
      if (writtenButFailed) slave->CountWrittenButFailed();
      const bool logged = level >= ServerCfg::STATUS_ERROR ||
                          (level == ServerCfg::STATUS_WARNING && logMode != ServerCfg::LOGLEVEL_ERROR) ||
                          logMode == ServerCfg::LOGLEVEL_ALL;
      if (!logged) continue;
      ZEPSlaveContext::TransactionRecord record;
      record.id = slave->GetSlaveId();
      record.commit = prmCommit;
      record.date = static_cast<std::int64_t>(std::time(nullptr));
      record.trnType = type;
      record.status = level;
      record.note = status.IsOk() ? std::string() : OutcomeNote(status);
      record.source = ObjectText(outcome.SourceName, outcome.Source);
      record.target = ObjectText(outcome.TargetName, outcome.Target);
      // What did not go as asked reaches the console too, in the same words.
      if (level >= ServerCfg::STATUS_WARNING && Verbose(ZEPLightVerbose)) {
        const std::string& name = record.source.empty() ? record.target : record.source;
        if (level >= ServerCfg::STATUS_ERROR)
          OutStream << "Object " << name << " failed: " << record.note << "\n";
        else if (clean.skipped)
          OutStream << "Object " << name << " skipped: " << record.note << "\n";
        else
          OutStream << "Object " << name << " warned: " << record.note << "\n";
      }
      records.push_back(std::move(record));
    }
  }
  outcomes.Clear();
  if (!records.empty()) {
    // The batch's records go together: the job log gets them as one group.
    ZEPMonitoringSection timing(gZEPLIB_LOG_TRANSACTIONMonitor);
    slave->LogTransactions(records);
  }
}

void ZEPServerReportAlgorithm::OnAfterStartTransaction(ZEPStatus&, ZEPConnection&, ZEPTransaction* Trn) {
  if (Trn != nullptr) openTransactions.insert(Trn);
}

// The last exit before the transfer may commit its write batch (the restart
// at the top of the next object, or the commit of an abort that ends the
// transfer at this object): where the batch's fate is decided.
//
// Before the transfer commits another batch, the records of those committed
// so far are in the job log, so that a job log lost at any moment (the main
// process killed, its job log broken) leaves at most the last committed
// batch out of it (its records on their way); they had a whole batch's time
// to get there, so this seldom waits. Once the job log is lost nothing can
// be logged any more: every transaction this transfer has open on its
// target is set to roll back, and the run ends here. (An abort while the
// job log takes the records ends the run where the couple's exits or the
// batch's end see it, and the batch commits what it finished, its default:
// each object is logged.)
void ZEPServerReportAlgorithm::OnAfterDataTransferObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject&,
                                                         ZEPObject&) {
  ZEPSlaveContext* slave = serverCache.GetSlaveContextP();
  if (slave == nullptr) return;
  // A test holds the transfer as it has processed a chosen object.
  ServerTestPointAt("slave-object", static_cast<long>(Algo.GetObjectProcessed()));
  const unsigned batch = Algo.GetWriteBatchSize();
  const bool batchEnds = batch != 0 && Algo.GetObjectProcessed() % batch == 0;
  if (batchEnds || Stt.Is(ZEPMsg::AbortTransfer)) slave->WaitTransactionsLogged();
  if (!slave->IsLogLost()) return;
  for (ZEPTransaction* trn : openTransactions) trn->SetDefaultAction(ZEP::AutoRollback);
  if (!Stt.Is(ZEPMsg::AbortTransfer)) Stt.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::AbortTransfer));
}

// Where the transfer could go on without an object exit or the end of a
// write batch seeing the abort (an object that failed, the read batches of
// its preload and of its deletes, its first object, its deletes), it stops
// for the abort here; and once the job log is lost, as
// at the end of an object, its open transactions roll back and it stops.
void ZEPServerReportAlgorithm::OnCheckAbort(ZEPStatus& Stt, ZEPAlgorithm&) {
  ZEPSlaveContext* slave = serverCache.GetSlaveContextP();
  if (slave == nullptr) return;
  if (slave->IsLogLost()) {
    for (ZEPTransaction* trn : openTransactions) trn->SetDefaultAction(ZEP::AutoRollback);
  } else if (!slave->StopForAbort()) {
    return;
  }
  if (!Stt.Is(ZEPMsg::AbortTransfer)) Stt.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::AbortTransfer));
}

// The commits that no object exit comes before (the end of the transfer, a
// run that ends on a failure) wait here for the records of the batches
// before them. When those did not reach the job log, this exit ends the
// transaction itself, rolling it back, and its error keeps the commit from
// running; the library then counts the batch's objects as not saved (none
// of them is), and the transfer stops.
void ZEPServerReportAlgorithm::OnBeforeCloseTransaction(ZEPStatus& Stt, ZEPTransaction* Trn, bool Commit) {
  ZEPSlaveContext* slave = serverCache.GetSlaveContextP();
  if (slave == nullptr || !Commit || Trn == nullptr || openTransactions.count(Trn) == 0) return;
  // A transfer's write batch is about to commit.
  ServerTestPoint("slave-batch-commit");
  slave->WaitTransactionsLogged();
  const char* why = "The write batch is rolled back: the job log did not take the records of the batches before it";
  if (!slave->IsLogLost()) {
    if (slave->CommitBegins()) {
      committing.insert(Trn);
      return;
    }
    why = "The write batch is rolled back: the run ends at once";
  }
  // The transaction that closes now is the connection's current one.
  ZEPConnection* connection = Trn->GetConnectionP();
  ZEPConnection::Transaction* record = connection != nullptr ? connection->CurrentTransactionP() : nullptr;
  if (record != nullptr && record->GetTransaction() == Trn) Add(Stt, record->vRollback());
  Stt.Add(ZEPErrorStr(__FILE__, __LINE__, "%s", why));
  if (!Stt.Is(ZEPMsg::AbortTransfer)) Stt.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::AbortTransfer));
  // The write batch has rolled back instead of committing.
  ServerTestPoint("slave-batch-refused");
}

// Runs whatever the incoming status: the outcomes of a failed transaction
// are what the job log most needs. The record holds the batch that this
// close ends, its commit's marks included.
void ZEPServerReportAlgorithm::OnAfterCloseTransaction(ZEPStatus& Stt, ZEPTransaction* Trn, bool Commit) {
  openTransactions.erase(Trn);
  // A transaction of the transfer (its first write batch, as a rule) has
  // committed; its objects' records are not yet on their way to the job log.
  if (Commit && Stt.IsOk()) ServerTestPoint("slave-batch-committed");
  LogOutcomes(TransactionLevel(Stt), Commit);
  ZEPSlaveContext* slave = serverCache.GetSlaveContextP();
  // The batch's records are queued: an end of the run at once may go on.
  if (committing.erase(Trn) != 0 && slave != nullptr) slave->CommitEnded();
  if (slave && slave->StopForAbort()) Stt.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::AbortTransfer));
}

// Runs whatever the incoming status: outcomes recorded outside a write
// batch (none is open when the run ends) are logged with the run.
void ZEPServerReportAlgorithm::OnAfterDataTransfer(ZEPStatus&, ZEPAlgorithm&) { LogOutcomes(0, true); }

// Deletes the callback when the last list it is on lets it go.
void ZEPServerReportAlgorithm::ProviderRemove(ZEPUserExitListBase* ProviderP) {
  ZEPUserExit::ProviderRemove(ProviderP);
  if (GetNbProvider() == 0) delete this;
}
