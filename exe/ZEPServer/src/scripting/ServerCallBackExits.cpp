// The library callbacks that run the user exits.
#include "ServerCallBackExits.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <sstream>

#include "MessageManager.h"
#include "ServerApplicationInfo.h"
#include "ServerCache.h"
#include "ServerMessageNumbers.h"
#include "ServerConfig.h"
#include "ServerLog.h"
#include "ServerProfile.h"
#include "ServerSlaveContext.h"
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

void ZEPServerCallBackClassObject::OnAfterSaveObject(ZEPStatus& Stt, const ZEPClass&, ZEPObject& Object) {
  if (Stt.IsError()) return;
  if (Verbose(ZEPFullVerbose)) OutStream << "After save object" << KeyText(Object) << "\n";
  ZEPServerUserExit* server = Server(serverCache);
  if (!server) return;
  Add(Stt, server->OnAfterSave(moduleH, Object));
  if (Stt.IsError()) return;
  Add(Stt, server->ObjectIsNew() ? server->OnAfterInsert(moduleH, Object) : server->OnAfterUpdate(moduleH, Object));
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
  if (ZEPServerUserExit* server = Server(serverCache))
    Add(Stt, server->OnAfterDataTransferObject(moduleH, Source, &Target));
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
  if (ZEPServerUserExit* server = Server(serverCache)) Add(Stt, server->OnAfterSave(moduleH, Source, &Target));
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

// Takes the transfer's markers (skip the object, abort, skip the default
// action) out of prmStatus; true when it held one.
bool RemoveUnwantedStatus(ZEPStatus& prmStatus) {
  auto unwanted = [](const ZEPStatus& prmEntry) {
    return prmEntry.GetVal() == ZEPMsg::SkipObject || prmEntry.GetVal() == ZEPMsg::AbortTransfer ||
           prmEntry.GetVal() == ZEPMsg::SkipDefault;
  };
  if (prmStatus.IsOk() && prmStatus.GetNbStatus() == 0 && prmStatus.GetVal() <= 0) return false;
  if (prmStatus.GetNbStatus() == 0) {
    if (!unwanted(prmStatus)) return false;
    prmStatus.Clear();
    return true;
  }
  ZEPStatus kept;
  bool skipped = false;
  for (unsigned i = 0; i < prmStatus.GetNbStatus(); ++i) {
    const ZEPStatus entry = prmStatus.Get(static_cast<int>(i));
    if (unwanted(entry))
      skipped = true;
    else
      kept.Add(entry);
  }
  prmStatus = kept;
  return skipped;
}

int TransactionType(ZEP::ActionType prmAction) {
  switch (prmAction) {
    case ZEP::Insert: return 1;
    case ZEP::Update: return 2;
    case ZEP::Delete: return 0;
    default: return 3;
  }
}

std::string ObjectText(const std::string& prmName, const ZEPObject& prmObject) {
  if (!prmName.empty()) return prmName;
  if (!prmObject.IsValid()) return std::string();
  std::ostringstream text;
  text << prmObject;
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

// The note of an object's outcome: its message, then the database's own
// words where its status carries them (the SQLSTATE and message of each
// provider error, and the statement that failed).
// A context value's text; empty when the member has no such value (an
// absent one is Undefined, whose text would be the type's name).
std::string ContextText(const ZEPStatus& prmStatus, const std::string& prmName) {
  const ZEPData value = prmStatus.GetContext(prmName);
  return value.IsNull() ? std::string() : value.AsString("");
}

std::string OutcomeNote(const ZEPStatus& prmStatus) {
  std::string note = prmStatus.GetMsg();
  std::string statement;
  const unsigned n = prmStatus.GetNbStatus();
  for (unsigned i = 0; i < n; ++i) {
    const ZEPStatus member = prmStatus.Get(static_cast<int>(i));
    if (!member.HasContext()) continue;
    const std::string state = ContextText(member, "SQLState");
    const std::string text = ContextText(member, "Description");
    if (!state.empty() || !text.empty()) {
      note += " [";
      if (!state.empty()) note += "SQLSTATE " + state + (text.empty() ? "" : ": ");
      note += text + "]";
    }
    if (statement.empty()) statement = ContextText(member, "SQL Statement");
  }
  if (!statement.empty()) note += " Statement: " + ShownStatement(statement);
  return note;
}

// The transaction level of a close's status: Ok 0, Warning 2, Error 3, Fatal 4.
int TransactionLevel(const ZEPStatus& prmStatus) {
  switch (prmStatus.GetSeverity()) {
    case ZEP::Warning: return 2;
    case ZEP::Error: return 3;
    case ZEP::Fatal: return 4;
    default: return 0;
  }
}

}  // namespace

void ZEPServerReportAlgorithm::LogOutcomes(int prmLevel, bool prmCommit) {
  ZEPSlaveContext* slave = serverCache.GetSlaveContextP();
  const ServerCfg::ProfileAction* profile = slave ? slave->GetRunningProfileP() : nullptr;
  ZEPObjectsStatus& outcomes = algorithmP->GetObjectsStatus();
  std::vector<ZEPSlaveContext::TransactionRecord> records;
  if (slave && profile) {
    const ServerCfg::LOGLEVELTYPE logMode = profile->LogMode();
    for (auto& entry : outcomes.Get()) {
      const ZEPObjectsStatus::ObjectStatus& outcome = entry.second;
      ZEPStatus status = outcome.Status;
      const bool skipped = RemoveUnwantedStatus(status);
      int level = 0;
      bool logged = false;
      switch (status.GetSeverity()) {
        case ZEP::Warning:
          level = 2;
          logged = logMode != ServerCfg::LOGLEVEL_ERROR;
          break;
        case ZEP::Error:
          level = 3;
          logged = true;
          break;
        case ZEP::Fatal:
          level = 4;
          logged = true;
          break;
        default:
          logged = logMode == ServerCfg::LOGLEVEL_ALL;
          break;
      }
      if (prmLevel == 2) {
        level = std::max(level, 2);
        logged = logged || logMode == ServerCfg::LOGLEVEL_WARNERR;
        status.Add(ZEPErrorCondition(ZEP::Warning, -1, __FILE__, __LINE__,
                                     ServerMessage(ServerMsg::TransactionWarning).c_str()));
      } else if (prmLevel >= 3) {
        level = std::max(level, prmLevel);
        logged = true;
        status.Add(ZEPErrorCondition(prmLevel == 3 ? ZEP::Error : ZEP::Fatal, -1, __FILE__, __LINE__,
                                     ServerMessage(ServerMsg::TransactionFailed).c_str()));
      }
      if (!skipped) slave->AddLogStatus(level);
      if (logged) {
        ZEPSlaveContext::TransactionRecord record;
        record.id = slave->GetSlaveId();
        record.commit = prmCommit;
        record.date = static_cast<std::int64_t>(std::time(nullptr));
        record.trnType = skipped ? ServerCfg::TRANSAC_SKIP : TransactionType(outcome.Action);
        record.status = level;
        record.note = status.IsOk() ? std::string() : OutcomeNote(status);
        record.source = ObjectText(outcome.SourceName, outcome.Source);
        record.target = ObjectText(outcome.TargetName, outcome.Target);
        // A failed object reaches the console too, in the same words.
        if (level >= 3 && Verbose(ZEPLightVerbose))
          OutStream << "Object " << record.source << " failed: " << record.note << "\n";
        records.push_back(std::move(record));
      }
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
// at the top of the next object): where the batch's fate is decided.
//
// Before the transfer commits another batch, the records of those committed
// so far are in the job log, so that a main process killed at any moment
// leaves at most the last committed batch out of it (its records on their
// way); they had a whole batch's time to get there, so this seldom waits.
// Once the main process is gone nothing can be logged any more: every
// transaction this transfer has open on its target is set to roll back, and
// the run ends here. (An abort while the main process answers ends the run
// where the couple's exits or the batch's end see it, and the batch commits
// what it finished, its default: each object is logged.)
void ZEPServerReportAlgorithm::OnAfterDataTransferObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject&,
                                                         ZEPObject&) {
  ZEPSlaveContext* slave = serverCache.GetSlaveContextP();
  if (slave == nullptr) return;
  const unsigned batch = Algo.GetWriteBatchSize();
  if (batch != 0 && Algo.GetObjectProcessed() % batch == 0) slave->WaitTransactionsLogged();
  if (!slave->IsMainGone()) return;
  for (ZEPTransaction* trn : openTransactions) trn->SetDefaultAction(ZEP::AutoRollback);
  if (!Stt.Is(ZEPMsg::AbortTransfer)) Stt.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::AbortTransfer));
}

// The commit at the end of the transfer has no object exit before it: the
// records of the batches before it reach the job log here.
void ZEPServerReportAlgorithm::OnBeforeCloseTransaction(ZEPStatus&, ZEPTransaction* Trn, bool Commit) {
  ZEPSlaveContext* slave = serverCache.GetSlaveContextP();
  if (slave != nullptr && Commit && openTransactions.count(Trn) != 0) slave->WaitTransactionsLogged();
}

// Runs whatever the incoming status: the outcomes of a failed transaction
// are what the job log most needs. The record holds the batch that this
// close ends, its commit's marks included.
void ZEPServerReportAlgorithm::OnAfterCloseTransaction(ZEPStatus& Stt, ZEPTransaction* Trn, bool Commit) {
  openTransactions.erase(Trn);
  LogOutcomes(TransactionLevel(Stt), Commit);
  ZEPSlaveContext* slave = serverCache.GetSlaveContextP();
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
