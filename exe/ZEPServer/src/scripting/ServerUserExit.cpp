// ZEPServerUserExit: the user-exit script server.
#include "ServerUserExit.h"

#include <optional>
#include <string>
#include <vector>

#include "MessageManager.h"
#include "ServerApplicationInfo.h"
#include "ServerCache.h"
#include "ServerConfig.h"
#include "ServerMessageNumbers.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPObject.h"
#include "ZEPNoCase.h"
#include "comrt/bstr.h"
#include "mvcore/MVDebug.h"
#include "vbs/ScriptControl.h"

// One row per ZEPUserExitEnum value, in enum order: the procedure name the server calls and the
// number of arguments it passes. The last row only marks the end and is never called.
// "OnBeforeSave" and "OnAfterSave" each have two rows: the three-argument rows are for mapping
// modules (source, target, new flag) and the two-argument rows are for class modules (object, new
// flag). ValidateScript and the object form of CallUserExit read nbArgs from this table, so a
// count changed here changes what both expect.
const UECalls gZEPUECalls[ZEPUEMaxUserExitCallsEnum + 1] = {
    {"OnOpenConnection", 1},
    {"OnCloseConnection", 1},
    {"OnStartDataTransfer", 2},
    {"OnTerminateDataTransfer", 2},
    {"OnBeforeDataTransferObject", 3},
    {"OnAfterDataTransferObject", 3},
    {"OnBeforeCreateMatch", 2},
    {"OnAfterCreateMatch", 2},
    {"OnStartService", 3},
    {"OnTerminateService", 3},
    {"OnBeforeSave", 3},
    {"OnAfterSave", 3},
    {"OnManualMatch", 1},
    {"OnGetSourceFilter", 2},
    {"OnGetTargetFilter", 2},
    {"OnBeforeCopy", 3},
    {"OnAfterCopy", 3},
    {"OnBeforeDelete", 1},
    {"OnAfterDelete", 1},
    {"OnBeforeSave", 2},
    {"OnAfterSave", 2},
    {"OnBeforeInsert", 1},
    {"OnAfterInsert", 1},
    {"OnBeforeUpdate", 1},
    {"OnAfterUpdate", 1},
    {"RunScript", 2},
    {"ZEPUEMaxUserExitCalls", 0},
};

namespace {

// A status entry whose text is taken as it stands (never as a format).
ZEPStatus TextStatus(ZEP::StatusType prmSeverity, const std::string& prmText, unsigned prmLine) {
  return ZEPErrorCondition(prmSeverity, -1, __FILE__, prmLine, prmText.c_str());
}

// Each wrapped object reaches the script through this helper. An empty prmObject gives a variant
// with a null dispatch pointer, which is the same value the connection form passes for a missing
// connection.
com::Variant DispatchArg(const com::Ptr<IDispatch>& prmObject) { return com::Variant(prmObject.Get()); }

}  // namespace

ZEPServerUserExit::ZEPServerUserExit(ZEPServerCache* prmServerCacheP, const std::string& prmScriptLanguage,
                                     long prmTimeOutDelay)
    : MVScriptServer(prmScriptLanguage, prmTimeOutDelay), serverCacheP(prmServerCacheP) {
  MVExecBlock block("ZEPServerUserExit::ZEPServerUserExit");
  // The base host reports a failed start-up through its log object rather than by throwing, so the
  // log is checked before anything is built on it.
  if (GetMsgLogP()->GetMessageType() != MVScriptLogMsg::LOG_OK)
    throw TextStatus(ZEP::Error, GetMsgLogP()->GetStrMsg(), __LINE__);

  try {
    // Only allocation failure is caught here. It is reported twice: once through the host log as
    // fatal, and once as the thrown status.
    appInfoP = new ZEPApplicationInfo();
  } catch (const std::bad_alloc&) {
    const std::string text = GetMsgString(ErrorCreatingApplicationObject);
    GetMsgLogP()->UEFatal(text);
    throw TextStatus(ZEP::Error, text, __LINE__);
  }
  // From here applicationInfoP holds the COM reference. appInfoP points to the same object and is
  // kept for the calls that are not COM calls (Init, ResetCache).
  applicationInfoP = com::Ptr<IDispatch>(static_cast<IDispatch*>(appInfoP), false);
  // Without a server cache, all three inputs are null, so the Application object has no slave
  // context, cache or configuration.
  appInfoP->Init(serverCacheP ? serverCacheP->GetSlaveContextP() : nullptr, serverCacheP,
                 serverCacheP ? &serverCacheP->GetConfig() : nullptr);
  // Scripts reach the object under the name "Application". If it cannot be registered, the
  // wrappers it may already hold are released before the constructor fails.
  if (!AddObject("Application", applicationInfoP.Get())) {
    appInfoP->ResetCache(true);
    throw TextStatus(ZEP::Error, ServerMessage(ServerMsg::ApplicationNotAdded), __LINE__);
  }
}

// The Application's wrappers name it as their parent: dropping them lets
// it go.
ZEPServerUserExit::~ZEPServerUserExit() {
  // The wrappers go first, while the Application they name as parent still holds its cache.
  connectionObjectMAP.clear();
  if (appInfoP) appInfoP->ResetCache(true);
}

// Modules, their variables and the procedure flags stay for the next step;
// the wrapped adapters and connections go, so that the next step sees its
// own.
void ZEPServerUserExit::Initialize() {
  // Unlike the destructor, this reset passes false, so the Application stays usable for the next
  // step.
  connectionObjectMAP.clear();
  if (appInfoP) appInfoP->ResetCache(false);
}

std::string ZEPServerUserExit::GetMsgString(unsigned int prmMsgID) {
  // Ids up to ErrorAddingLogMsgToScriptInterface are offsets into the catalogue's script-host
  // texts, starting at ScriptHostTexts. Any higher id gives an empty text.
  if (prmMsgID <= ErrorAddingLogMsgToScriptInterface)
    return ServerMessage(static_cast<int>(ServerMsg::ScriptHostTexts + prmMsgID));
  return "";
}

ZEPStatus ZEPServerUserExit::AddCode(long& prmModuleH, const std::string& prmScriptCode,
                                     const std::string& prmModuleName) {
  ZEPStatus status;
  prmModuleH = MVScriptServer::AddCode(prmScriptCode, prmModuleName, "");
  // A handle of -1 means the code was not added; the host's log holds why, and LogMessage moves
  // that text into the returned status.
  if (prmModuleH == -1) LogMessage(status, nullptr);
  return status;
}

void ZEPServerUserExit::LogMessage(ZEPStatus& prmStatus, MVScriptLogMsg* prmMsgLogP, bool prmAbort) {
  // With no log given, the host's own log is read. ValidateScript passes the log of its scratch
  // host instead.
  MVScriptLogMsg* log = prmMsgLogP ? prmMsgLogP : GetMsgLogP();
  // The level of the log decides the entries. A warning adds only its text. An error adds
  // SkipObject in front of its text. A fatal message adds AbortTransfer in front of its text, and
  // with prmAbort also aborts the running execution through the cache.
  switch (log->GetMessageType()) {
    case MVScriptLogMsg::LOG_WARNING:
      prmStatus.Add(TextStatus(ZEP::Warning, log->GetStrMsg(), __LINE__));
      break;
    case MVScriptLogMsg::LOG_ERROR:
      prmStatus.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::SkipObject));
      prmStatus.Add(TextStatus(ZEP::Error, log->GetStrMsg(), __LINE__));
      break;
    case MVScriptLogMsg::LOG_FATAL:
      prmStatus.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::AbortTransfer));
      prmStatus.Add(TextStatus(ZEP::Fatal, log->GetStrMsg(), __LINE__));
      if (prmAbort && serverCacheP) serverCacheP->AbortExecution();
      break;
    default:
      break;
  }
  // The log is reset whatever its level, so a message is turned into a status once. CallUserExit
  // relies on an empty log before a call to tell whether that call failed.
  log->Init();
}

// ---------------------------------------------------------------- checks

namespace {

// Whether the server calls exit prmRow in the module of a script of
// prmScriptType (a ServerCfg::SCRIPTTYPE). Global scripts share the module
// "Global", whose procedures are never called as exits.
bool CalledIn(int prmScriptType, int prmRow) {
  // Mapping modules get the transfer, match, save and copy rows. Class modules get the delete,
  // save, insert and update rows. Connection, service and standalone modules each get their own
  // rows. Any other type gets none.
  switch (prmScriptType) {
    case ServerCfg::SCRIPT_MAPPING:
      return (prmRow >= OnStartDataTransferEnum && prmRow <= OnAfterCreateMatchEnum) ||
             (prmRow >= OnBeforeSave2Enum && prmRow <= OnAfterCopyEnum);
    case ServerCfg::SCRIPT_CLASS: return prmRow >= OnBeforeDeleteEnum && prmRow <= OnAfterUpdateEnum;
    case ServerCfg::SCRIPT_CONNECT: return prmRow == OnOpenConnectionEnum || prmRow == OnCloseConnectionEnum;
    case ServerCfg::SCRIPT_SERVICE: return prmRow == OnStartServiceEnum || prmRow == OnTerminateServiceEnum;
    case ServerCfg::SCRIPT_SCRIPT: return prmRow == RunScriptEnum;
    default: return false;
  }
}

}  // namespace

// The script is compiled, not run: its top-level code runs in every process
// that loads it, with the objects of that process, and may act on the world
// (write a file); a check in the main process can do neither.
ZEPStatus ZEPServerUserExit::ValidateScript(const std::string& prmCode, const std::string& prmModuleName,
                                            int prmScriptType, const std::string& prmFileName) {
  MVExecBlock block("ZEPServerUserExit::ValidateScript");
  ZEPStatus status;
  // An empty script declares no procedure, so there is nothing to compile or check.
  if (prmCode.empty()) return status;

  // A plain host of its own: nothing of the checked script stays anywhere.
  MVScriptServer scratch("VBScript", -1);
  // Without a file name, the code is compiled as module "Global", with prmModuleName in the file
  // name's place.
  const std::optional<std::vector<vbs::ProcedureInfo>> procedures =
      prmFileName.empty() ? scratch.CompileCode(prmCode, "Global", prmModuleName)
                          : scratch.CompileCode(prmCode, prmModuleName, prmFileName);
  // The compile error is in the scratch host's log, not in this server's log.
  if (!procedures) {
    // A client's check must not stop the work that is running: no abort.
    LogMessage(status, scratch.GetMsgLogP(), false);
    return status;
  }
  // Matches names regardless of case and returns the first procedure so named.
  const auto declared = [&](const char* prmName) -> const vbs::ProcedureInfo* {
    for (const vbs::ProcedureInfo& procedure : *procedures)
      if (ZEPNoCase::IsEqual(procedure.Name, prmName)) return &procedure;
    return nullptr;
  };
  // The end-marker row is left out.
  for (int row = 0; row < ZEPUEMaxUserExitCallsEnum; ++row) {
    const UECalls& exit = gZEPUECalls[row];
    const vbs::ProcedureInfo* procedure = declared(exit.name);
    if (procedure == nullptr || procedure->NumArgs == exit.nbArgs) continue;
    // "OnBeforeSave" and "OnAfterSave" have two rows: the one the module is
    // called with decides. A script of a kind that is called with neither
    // is never called by that name (the procedure is its own); where the
    // kind is unknown, either fits.
    int called = -1;
    bool fits = false;
    for (int other = 0; other < ZEPUEMaxUserExitCallsEnum; ++other) {
      if (std::string(gZEPUECalls[other].name) != exit.name) continue;
      if (CalledIn(prmScriptType, other)) called = other;
      if (other != row && gZEPUECalls[other].nbArgs == procedure->NumArgs) fits = true;
    }
    // Take a class script that declares OnBeforeSave with three arguments. It fits the
    // three-argument row, but for the two-argument row "called" becomes that row, so that row
    // reports it. A script whose type calls neither row is never checked. When the type is
    // unknown, the script is reported only if no other row of that name accepts its count.
    if (called >= 0 ? called != row : (prmScriptType != kAnyScriptType || fits)) continue;
    // With its number, as the server's other messages are shown; the declared count is
    // worded by the catalogue, one parameter or several.
    const std::string declared =
        ServerMessage(procedure->NumArgs == 1 ? ServerMsg::OneParameter : ServerMsg::Parameters, procedure->NumArgs);
    // A wrong count is reported as Fatal: the name, the declared count and the expected count.
    ZEPStatus refused = ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::UserExitArgumentCount, exit.name,
                                     declared.c_str(), exit.nbArgs);
    // The context names the module and restates the expected count, for example "OnAfterCopy: (3
    // …)", followed by the catalogue's wording.
    refused.SetContext(prmModuleName, ZEPData(std::string(exit.name) + ": (" + std::to_string(exit.nbArgs) + " " +
                                              ServerMessage(ServerMsg::ArgumentsExpected) + ")"));
    status.Add(refused);
  }
  return status;
}

// ---------------------------------------------------------------- flags

void ZEPServerUserExit::InitializeUEProcedureVector(long prmModuleH) {
  MVExecBlock block("ZEPServerUserExit::InitializeUEProcedureVector");
  // operator[] creates the module's entry if it is missing. assign then sets one false flag per
  // real row before the module is asked.
  std::vector<bool>& flags = userExitModuleProcedureMap[prmModuleH];
  flags.assign(ZEPUEMaxUserExitCallsEnum, false);
  vbs::Module* module = GetModule(prmModuleH);
  for (int row = 0; row < ZEPUEMaxUserExitCallsEnum; ++row)
    flags[static_cast<std::size_t>(row)] = GetProcedure(module, gZEPUECalls[row].name).has_value();
}

// Whether the module itself defines the exit; computed once per module, so
// that an absent exit costs one lookup. An exit defined in "Global" only is
// not the module's. A handle of no module (-1: no script) defines nothing.
bool ZEPServerUserExit::IsImplemented(long prmModuleH, ZEPUserExitEnum prmFunctionID) {
  if (prmModuleH < 0 || prmModuleH >= GetModuleCount()) return false;
  auto it = userExitModuleProcedureMap.find(prmModuleH);
  // A missing entry or an empty one is filled on demand, so the first question about a module
  // costs one lookup per exit.
  if (it == userExitModuleProcedureMap.end() || it->second.empty()) {
    InitializeUEProcedureVector(prmModuleH);
    it = userExitModuleProcedureMap.find(prmModuleH);
  }
  // at() throws if prmFunctionID is not a real row, the end marker included.
  return it->second.at(static_cast<std::size_t>(prmFunctionID));
}

// ---------------------------------------------------------------- wrapped objects

ZEPStatus ZEPServerUserExit::InitialisationFailed(const std::string& prmText) {
  // The failing exit reports its own failure at once (and aborts), rather
  // than leaving the text to the next exit called.
  ZEPStatus status;
  // Writing the text into the host's log as fatal first lets LogMessage turn it into AbortTransfer
  // plus a Fatal entry, exactly like a fatal error raised by a script.
  GetMsgLogP()->UEFatal(prmText);
  LogMessage(status, nullptr);
  return status;
}

ZEPStatus ZEPServerUserExit::GetCOMConnectionP(ZEPConnection* prmConnectionP, com::Ptr<IDispatch>& prmCOMCncP) {
  MVExecBlock block("ZEPServerUserExit::GetCOMConnectionP");
  prmCOMCncP = nullptr;
  // No cache, no COM factory or no connection: the status is Ok and the object stays empty, so the
  // script receives a null object and not an error.
  if (!serverCacheP || !serverCacheP->HasCOMFactory() || !prmConnectionP) return ZEPStatus();
  // The Application's connection objects first: a class of the current
  // source or target connection leads to Application.SourceConnection (or
  // DestinationConnection) itself.
  if (appInfoP) {
    // The source connection is tried before the destination. The match is decided by the cache, so
    // one connection can lead to the Application's own wrapper.
    for (const com::Ptr<IDispatch>* own : {&appInfoP->GetSrcConnectionP(), &appInfoP->GetDstConnectionP()}) {
      if (*own && serverCacheP->IsConnectionCOMObject(own->Get(), prmConnectionP)) {
        prmCOMCncP = *own;
        return ZEPStatus();
      }
    }
  }
  // Other connections are wrapped once per step. The map is keyed by the connection's address and
  // is emptied by Initialize.
  const auto known = connectionObjectMAP.find(prmConnectionP);
  if (known != connectionObjectMAP.end()) {
    prmCOMCncP = known->second;
    return ZEPStatus();
  }
  prmCOMCncP = serverCacheP->GetConnectionCOMObject(prmConnectionP);
  if (!prmCOMCncP) return InitialisationFailed("Connection initialisation failed for \"" + prmConnectionP->GetName() + "\"");
  // Only wrappers that were created are stored; a failed creation has already returned.
  connectionObjectMAP.emplace(prmConnectionP, prmCOMCncP);
  return ZEPStatus();
}

ZEPStatus ZEPServerUserExit::GetCOMClassP(ZEPClass* prmClassP, com::Ptr<IDispatch>& prmCOMClassP) {
  MVExecBlock block("ZEPServerUserExit::GetCOMClassP");
  prmCOMClassP = nullptr;
  // Unlike a missing connection, a missing class is an error even without a COM factory, because
  // it is checked first.
  if (!prmClassP) return ZEPErrorStr(__FILE__, __LINE__, "prmClassP == 0");
  if (!serverCacheP || !serverCacheP->HasCOMFactory()) return ZEPStatus();
  com::Ptr<IDispatch> connection;
  // A class wrapper is built on its connection's wrapper, so the connection is resolved, and
  // stored, first.
  ZEPStatus status = GetCOMConnectionP(&prmClassP->GetConnection(), connection);
  if (!status.IsOk()) return status;
  // Class wrappers are not stored here; each call asks the cache again.
  prmCOMClassP = serverCacheP->GetClassCOMObject(prmClassP, connection.Get());
  if (!prmCOMClassP) return InitialisationFailed("Class initialisation failed for \"" + prmClassP->GetName() + "\"");
  return ZEPStatus();
}

ZEPStatus ZEPServerUserExit::GetCOMObjectP(const ZEPObject& prmObject, com::Ptr<IDispatch>& prmCOMObjectP) {
  prmCOMObjectP = nullptr;
  if (!serverCacheP || !serverCacheP->HasCOMFactory()) return ZEPStatus();
  com::Ptr<IDispatch> cls;
  // The object's class goes through GetCOMClassP, so a null class returns that method's error.
  ZEPStatus status = GetCOMClassP(prmObject.GetClassP(), cls);
  if (!status.IsOk()) return status;
  prmCOMObjectP = serverCacheP->GetObjectCOMObject(prmObject, cls.Get());
  if (!prmCOMObjectP) {
    const std::string name = prmObject.GetClassP() ? prmObject.GetClassP()->GetName() : std::string();
    return InitialisationFailed("Object initialisation failed for \"" + name + "\"");
  }
  return ZEPStatus();
}

// ---------------------------------------------------------------- call forms

ZEPStatus ZEPServerUserExit::CallUserExit(long prmModuleH, ZEPUserExitEnum prmFunction, int prmReturnType,
                                          ZEPConnection* prmSourceP, ZEPConnection* prmDestP, bool prmSendNullCNC) {
  MVExecBlock block("ZEPServerUserExit::CallUserExit [ZEPConnection]");
  // An exit the module does not define costs nothing: no wrapper is built and the status is Ok.
  if (!IsImplemented(prmModuleH, prmFunction)) return ZEPStatus();
  com::Variant args[2];
  const com::Variant* argPV[2];
  std::size_t count = 0;
  // Arguments are packed in order. A null connection is either passed as a null object
  // (prmSendNullCNC) or dropped. OnOpenConnection(c) with no destination passes one argument, and
  // RunScript(c, null) passes two, the second one null.
  for (ZEPConnection* connection : {prmSourceP, prmDestP}) {
    if (connection) {
      com::Ptr<IDispatch> object;
      ZEPStatus status = GetCOMConnectionP(connection, object);
      if (!status.IsOk()) return status;
      args[count] = DispatchArg(object);
    } else if (prmSendNullCNC) {
      args[count] = com::Variant(static_cast<IDispatch*>(nullptr));
    } else {
      continue;
    }
    argPV[count] = &args[count];
    ++count;
  }
  // Only the first count entries are passed.
  return CallUserExit(prmModuleH, gZEPUECalls[prmFunction].name, prmReturnType, {argPV, count}, nullptr, nullptr);
}

ZEPStatus ZEPServerUserExit::CallUserExit(long prmModuleH, ZEPUserExitEnum prmFunction, int prmReturnType,
                                          const std::string& prmServiceName, ZEPConnection* prmCncP,
                                          IDispatch* prmParametersR) {
  MVExecBlock block("ZEPServerUserExit::CallUserExit [Service]");
  if (!IsImplemented(prmModuleH, prmFunction)) return ZEPStatus();
  com::Ptr<IDispatch> connection;
  // A null prmCncP leaves the connection empty, so the second argument is a null object.
  ZEPStatus status = GetCOMConnectionP(prmCncP, connection);
  if (!status.IsOk()) return status;
  // The order is always service name, connection, parameters.
  const com::Variant args[3] = {com::Variant(prmServiceName), DispatchArg(connection), com::Variant(prmParametersR)};
  const com::Variant* argPV[3] = {&args[0], &args[1], &args[2]};
  return CallUserExit(prmModuleH, gZEPUECalls[prmFunction].name, prmReturnType, argPV, nullptr, nullptr);
}

ZEPStatus ZEPServerUserExit::CallUserExit(long prmModuleH, ZEPUserExitEnum prmFunction, int prmReturnType,
                                          ZEPClass* prmSource, ZEPClass* prmDest) {
  MVExecBlock block("ZEPServerUserExit::CallUserExit [ZEPClass]");
  if (!IsImplemented(prmModuleH, prmFunction)) return ZEPStatus();
  com::Ptr<IDispatch> source, dest;
  // The source wrapper is resolved before the destination. A failure of either ends the call
  // before the script runs.
  ZEPStatus status = GetCOMClassP(prmSource, source);
  if (!status.IsOk()) return status;
  status = GetCOMClassP(prmDest, dest);
  if (!status.IsOk()) return status;
  const com::Variant args[2] = {DispatchArg(source), DispatchArg(dest)};
  const com::Variant* argPV[2] = {&args[0], &args[1]};
  return CallUserExit(prmModuleH, gZEPUECalls[prmFunction].name, prmReturnType, argPV, nullptr, nullptr);
}

// The procedure always receives its row's number of arguments: the source,
// then the target unless the row has no place for it (Nothing while the
// target is not valid), then the new-object flag when asked for.
ZEPStatus ZEPServerUserExit::CallUserExit(long prmModuleH, ZEPUserExitEnum prmFunction, int prmReturnType,
                                          const ZEPObject& prmSourceP, const ZEPObject* prmDestP,
                                          bool prmThirdParam, bool prmInsert, ZEPObject* prmResultP) {
  MVExecBlock block("ZEPServerUserExit::CallUserExit [ZEPObjectP]");
  if (!IsImplemented(prmModuleH, prmFunction)) return ZEPStatus();
  com::Variant args[3];
  const com::Variant* argPV[3];
  std::size_t count = 0;

  com::Ptr<IDispatch> object;
  ZEPStatus status = GetCOMObjectP(prmSourceP, object);
  if (!status.IsOk()) return status;
  args[count] = DispatchArg(object);
  argPV[count] = &args[count];
  ++count;

  // The source takes one slot, and the new flag takes another when asked for; any slot left over
  // holds the target. OnBeforeDataTransferObject: 3-1-1=1, so a target is passed. The class
  // OnBeforeSave: 2-1-1=0, so none is passed. OnManualMatch: 1-1-0=0, so the script sees only the
  // source.
  const bool targetSlot = gZEPUECalls[prmFunction].nbArgs - 1 - (prmThirdParam ? 1 : 0) > 0;
  if (targetSlot) {
    object = nullptr;
    // An invalid or missing target still takes its slot, as a null object, so the argument
    // positions do not shift.
    if (prmDestP && prmDestP->IsValid()) {
      status = GetCOMObjectP(*prmDestP, object);
      if (!status.IsOk()) return status;
    }
    args[count] = DispatchArg(object);
    argPV[count] = &args[count];
    ++count;
  }
  if (prmThirdParam) {
    args[count] = com::Variant(prmInsert);
    argPV[count] = &args[count];
    ++count;
  }
  return CallUserExit(prmModuleH, gZEPUECalls[prmFunction].name, prmReturnType, {argPV, count}, prmResultP, nullptr);
}

ZEPStatus ZEPServerUserExit::CallUserExit(long prmModuleH, ZEPUserExitEnum prmFunction, ZEPClass* prmClass,
                                          std::string& prmString) {
  MVExecBlock block("ZEPServerUserExit::CallUserExit [ZEPStringR]");
  if (!IsImplemented(prmModuleH, prmFunction)) return ZEPStatus();
  com::Ptr<IDispatch> cls;
  ZEPStatus status = GetCOMClassP(prmClass, cls);
  if (!status.IsOk()) return status;
  // The current filter is passed in. A text the script returns is written back into prmString by
  // the general form.
  const com::Variant args[2] = {DispatchArg(cls), com::Variant(prmString)};
  const com::Variant* argPV[2] = {&args[0], &args[1]};
  // Only a text is allowed as the result.
  return CallUserExit(prmModuleH, gZEPUECalls[prmFunction].name, RTString, argPV, nullptr, &prmString);
}

// Runs the procedure and classifies its result. A result of a kind the exit
// does not allow is fatal; an unusable one (RTInvalid, all bits set) is
// ignored.
ZEPStatus ZEPServerUserExit::CallUserExit(long prmModuleH, const std::string& prmExitName, int prmReturnType,
                                          std::span<const com::Variant* const> prmArgPV, ZEPObject* prmObjectP,
                                          std::string* prmStringP) {
  MVExecBlock block("ZEPServerUserExit::CallUserExit [CallScript]");
  ZEPStatus status;
  com::Variant answer;
  // A failed call leaves the result empty and its text in the log object.
  CallScript(prmExitName, prmModuleH, prmArgPV, answer);

  com::Variant result;
  // If the script returns a value by reference, the value it points to is classified.
  VariantCopyInd(&result, &answer);  // a reference counts as what it points to
  // RTInvalid stays the kind unless a case below recognises the value.
  int kind = RTInvalid;
  switch (result.vt) {
    case VT_EMPTY:
      kind = RTNothing;
      break;
    case VT_UI1:
    case VT_I2:
    // Codes 0 to 6 become bit 1<<(code+1); for example, 2 (UE_SKIP_RECORD) becomes bit 8. Code 2
    // sets SkipObject, any other code above 0 sets SkipDefault, and 0 sets nothing. Codes outside
    // 0 to 6 stay RTInvalid and so are ignored.
    case VT_I4: {
      const long code = result.vt == VT_UI1 ? result.bVal : result.vt == VT_I2 ? result.iVal : result.lVal;
      if (code >= 0 && code <= 6) {
        kind = 1 << (code + 1);
        if (code == 2) {
          status = ZEPError(__FILE__, __LINE__, ZEPMsg::SkipObject);
        } else if (code != 0) {
          status = ZEPError(__FILE__, __LINE__, ZEPMsg::SkipDefault);
        }
      }
      break;
    }
    case VT_BSTR:
      // A text is taken only if the exit allows text and gives a place for it. Otherwise the kind
      // stays RTInvalid.
      if ((prmReturnType & RTString) && prmStringP) {
        *prmStringP = result.ToString();
        kind = RTString;
      }
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      // An object is taken only if the exit allows one and its target is not yet valid. A target
      // that is already valid is never replaced.
      if (prmObjectP && (prmReturnType & RTObject) && !prmObjectP->IsValid()) {
        IUnknown* object = result.vt == VT_DISPATCH ? static_cast<IUnknown*>(result.pdispVal) : result.punkVal;
        // A null object counts as no value.
        if (!object) {
          kind = RTNothing;
        } else {
          ZEPObject found;
          // The object is mapped back through the cache. An object the cache does not know leaves
          // the target invalid, so the kind is RTInvalid.
          if (serverCacheP && serverCacheP->GetObjectFromCOMObject(object, found)) *prmObjectP = found;
          kind = prmObjectP->IsValid() ? RTObject : RTInvalid;
        }
      }
      break;
    default:
      break;
  }

  // Refused only if the result's kind is not among the kinds the exit allows.
  if ((prmReturnType & kind) == 0) {
    // The handle is checked before the module is looked up; with no module, the message names an
    // empty module.
    vbs::Module* module = prmModuleH >= 0 && prmModuleH < GetModuleCount() ? GetModule(prmModuleH) : nullptr;
    const std::string moduleName = module ? module->Name() : std::string();
    const std::string refused =
        ServerMessage(ServerMsg::InvalidUserExitResult, prmExitName.c_str(), moduleName.c_str(),
                      ResultWords(kind).c_str(), ResultWords(prmReturnType).c_str());
    // One line that the step's "Step failed:" line can give: the refusal,
    // or the failure of the call that left the result empty (a script
    // error), which is the cause, with the refusal under it.
    MVScriptLogMsg* log = GetMsgLogP();
    // The refusal is written as fatal in every case. A script error already in the log comes
    // first, because it is the cause; a weaker message comes after the refusal.
    const std::string before = log->GetStrMsg();
    if (before.empty()) {
      log->UEFatal(refused);
    } else if (log->GetMessageType() >= MVScriptLogMsg::LOG_ERROR) {
      log->UEFatal(before + "\n" + refused);
    } else {
      log->UEFatal(refused + "\n" + before);
    }
  }
  // This runs for every call, so a script error, a warning or a refusal in the log is added after
  // any skip status set above.
  LogMessage(status, nullptr);
  return status;
}

// The kinds of result of prmKinds (ReturnValueType bits) as a user exit's
// author knows them: "no value", the UE_* codes with their numbers, "an
// object", "a text"; several joined by commas and a last "or".
std::string ZEPServerUserExit::ResultWords(int prmKinds) {
  // The order of this table is the order of the words. The kinds go in numeric order, then object,
  // then text.
  static const struct {
    int kind;
    const char* words;
  } kWords[] = {
      {RTNothing, "no value"},
      {RTOK, "UE_OK (0)"},
      {RTSkipAction, "UE_SKIP_ACTION (1)"},
      {RTSkipRecord, "UE_SKIP_RECORD (2)"},
      {RTSkipMapping, "UE_SKIP_MAPPING (3)"},
      {RTSkipDelete, "UE_SKIP_DELETE (4)"},
      {RTSkipInsert, "UE_SKIP_INSERT (5)"},
      {RTSkipUpdate, "UE_SKIP_UPDATE (6)"},
      {RTObject, "an object"},
      {RTString, "a text"},
  };
  std::vector<const char*> named;
  for (const auto& w : kWords) {
    if ((prmKinds & w.kind) != 0) named.push_back(w.words);
  }
  std::string text;
  for (std::size_t i = 0; i < named.size(); ++i) {
    // Three kinds read "A, B or C", two read "A or B", and no kinds give an empty text.
    if (i != 0) text += i + 1 == named.size() ? " or " : ", ";
    text += named[i];
  }
  return text;
}

// ---------------------------------------------------------------- the exits

ZEPStatus ZEPServerUserExit::OnOpenConnection(long prmModuleH, ZEPConnection* prmConnectionP) {
  // The destination is null and prmSendNullCNC is false, so the exit receives exactly one
  // connection.
  return CallUserExit(prmModuleH, OnOpenConnectionEnum, RTNothing, prmConnectionP, nullptr, false);
}
ZEPStatus ZEPServerUserExit::OnCloseConnection(long prmModuleH, ZEPConnection* prmConnectionP) {
  return CallUserExit(prmModuleH, OnCloseConnectionEnum, RTNothing, prmConnectionP, nullptr, false);
}
ZEPStatus ZEPServerUserExit::RunScript(long prmModuleH, ZEPConnection* prmCnc1P, ZEPConnection* prmCnc2P) {
  // Both positions are always passed, so a standalone script sees a missing connection as a null
  // object.
  return CallUserExit(prmModuleH, RunScriptEnum, RTNothing, prmCnc1P, prmCnc2P, true);
}

ZEPStatus ZEPServerUserExit::OnStartDataTransfer(long prmModuleH, ZEPClass* prmSource, ZEPClass* prmDest) {
  return CallUserExit(prmModuleH, OnStartDataTransferEnum, RTNothing, prmSource, prmDest);
}
ZEPStatus ZEPServerUserExit::OnTerminateDataTransfer(long prmModuleH, ZEPClass* prmSource, ZEPClass* prmDest) {
  return CallUserExit(prmModuleH, OnTerminateDataTransferEnum, RTNothing, prmSource, prmDest);
}
ZEPStatus ZEPServerUserExit::OnBeforeCreateMatch(long prmModuleH, ZEPClass* prmSource, ZEPClass* prmDest) {
  return CallUserExit(prmModuleH, OnBeforeCreateMatchEnum, RTNothing, prmSource, prmDest);
}
ZEPStatus ZEPServerUserExit::OnAfterCreateMatch(long prmModuleH, ZEPClass* prmSource, ZEPClass* prmDest) {
  return CallUserExit(prmModuleH, OnAfterCreateMatchEnum, RTNothing, prmSource, prmDest);
}

ZEPStatus ZEPServerUserExit::OnStartService(long prmModuleH, const std::string& prmServiceName,
                                            ZEPConnection* prmCncP, IDispatch* prmParametersR) {
  // Only this service exit lets the script return a code, UE_OK or UE_SKIP_ACTION. The closing
  // exit must return nothing.
  return CallUserExit(prmModuleH, OnStartServiceEnum, RTOKSkipAction, prmServiceName, prmCncP, prmParametersR);
}
ZEPStatus ZEPServerUserExit::OnTerminateService(long prmModuleH, const std::string& prmServiceName,
                                                ZEPConnection* prmCncP, IDispatch* prmParametersR) {
  return CallUserExit(prmModuleH, OnTerminateServiceEnum, RTNothing, prmServiceName, prmCncP, prmParametersR);
}

ZEPStatus ZEPServerUserExit::OnBeforeDataTransferObject(long prmModuleH, const ZEPObject& prmSource,
                                                        const ZEPObject* prmDest) {
  // isNew is kept in the object so that the matching After exit, which does not compute it,
  // receives the same flag. Each Before call must therefore come before its After call.
  isNew = prmDest ? prmDest->IsNew() : true;  // no target yet: it will be new
  return CallUserExit(prmModuleH, OnBeforeDataTransferObjectEnum, RTOKSkipActionRecordMapping, prmSource,
                      prmDest, true, isNew, nullptr);
}
ZEPStatus ZEPServerUserExit::OnAfterDataTransferObject(long prmModuleH, const ZEPObject& prmSource,
                                                       const ZEPObject* prmDest) {
  // The flag comes from the last Before exit that set isNew.
  return CallUserExit(prmModuleH, OnAfterDataTransferObjectEnum, RTOKSkipRecord, prmSource,
                      prmDest, true, isNew, nullptr);
}
ZEPStatus ZEPServerUserExit::OnBeforeSave(long prmModuleH, const ZEPObject& prmSource, const ZEPObject* prmDest) {
  isNew = prmDest ? prmDest->IsNew() : true;  // no target yet: it will be new
  return CallUserExit(prmModuleH, OnBeforeSave2Enum, RTOKSkipActionRecordMapping, prmSource,
                      prmDest, true, isNew, nullptr);
}
ZEPStatus ZEPServerUserExit::OnAfterSave(long prmModuleH, const ZEPObject& prmSource, const ZEPObject* prmDest) {
  return CallUserExit(prmModuleH, OnAfterSave2Enum, RTOKSkipRecord, prmSource, prmDest, true, isNew, nullptr);
}
ZEPStatus ZEPServerUserExit::OnBeforeCopy(long prmModuleH, const ZEPObject& prmSource, const ZEPObject* prmDest) {
  isNew = prmDest ? prmDest->IsNew() : true;  // no target yet: it will be new
  return CallUserExit(prmModuleH, OnBeforeCopyEnum, RTOKSkipActionRecordMapping, prmSource,
                      prmDest, true, isNew, nullptr);
}
ZEPStatus ZEPServerUserExit::OnAfterCopy(long prmModuleH, const ZEPObject& prmSource, const ZEPObject* prmDest) {
  return CallUserExit(prmModuleH, OnAfterCopyEnum, RTOKSkipActionRecord, prmSource, prmDest, true, isNew,
                      nullptr);
}

ZEPStatus ZEPServerUserExit::OnBeforeSave(long prmModuleH, const ZEPObject& prmObject) {
  // For the single-object save, the object's own state gives the flag.
  isNew = prmObject.IsNew();
  return CallUserExit(prmModuleH, OnBeforeSaveEnum, RTOKSkipActionRecord, prmObject, nullptr, true, isNew, nullptr);
}
ZEPStatus ZEPServerUserExit::OnAfterSave(long prmModuleH, const ZEPObject& prmObject) {
  return CallUserExit(prmModuleH, OnAfterSaveEnum, RTOKSkipActionRecord, prmObject, nullptr, true, isNew, nullptr);
}
ZEPStatus ZEPServerUserExit::OnBeforeDelete(long prmModuleH, const ZEPObject& prmObject) {
  // Delete, insert and update exits pass only the object, with no new flag.
  return CallUserExit(prmModuleH, OnBeforeDeleteEnum, RTOKSkipActionRecordDelete, prmObject, nullptr, false, false, nullptr);
}
ZEPStatus ZEPServerUserExit::OnAfterDelete(long prmModuleH, const ZEPObject& prmObject) {
  return CallUserExit(prmModuleH, OnAfterDeleteEnum, RTNothing, prmObject, nullptr, false, false, nullptr);
}
ZEPStatus ZEPServerUserExit::OnBeforeInsert(long prmModuleH, const ZEPObject& prmObject) {
  return CallUserExit(prmModuleH, OnBeforeInsertEnum, RTOKSkipActionRecordInsert, prmObject, nullptr, false, false, nullptr);
}
ZEPStatus ZEPServerUserExit::OnAfterInsert(long prmModuleH, const ZEPObject& prmObject) {
  return CallUserExit(prmModuleH, OnAfterInsertEnum, RTNothing, prmObject, nullptr, false, false, nullptr);
}
ZEPStatus ZEPServerUserExit::OnBeforeUpdate(long prmModuleH, const ZEPObject& prmObject) {
  return CallUserExit(prmModuleH, OnBeforeUpdateEnum, RTOKSkipActionRecordUpdate, prmObject, nullptr, false, false, nullptr);
}
ZEPStatus ZEPServerUserExit::OnAfterUpdate(long prmModuleH, const ZEPObject& prmObject) {
  return CallUserExit(prmModuleH, OnAfterUpdateEnum, RTNothing, prmObject, nullptr, false, false, nullptr);
}

ZEPStatus ZEPServerUserExit::OnManualMatch(long prmModuleH, const ZEPObject& prmSource, ZEPObject& prmDest) {
  // prmDest is both the candidate target and where a found object goes. The row has one argument,
  // so the script receives only the source, and an object it returns is taken only while prmDest
  // is not yet valid.
  return CallUserExit(prmModuleH, OnManualMatchEnum, RTOKSkipRecordObject, prmSource, &prmDest, false, false, &prmDest);
}

ZEPStatus ZEPServerUserExit::OnGetSourceFilter(long prmModuleH, ZEPClass* prmSource, std::string& prmSourceFilter) {
  // The source filter is read and written in place through prmSourceFilter.
  return CallUserExit(prmModuleH, OnGetSourceFilterEnum, prmSource, prmSourceFilter);
}
ZEPStatus ZEPServerUserExit::OnGetTargetFilter(long prmModuleH, ZEPClass* prmTarget, std::string& prmTargetFilter) {
  return CallUserExit(prmModuleH, OnGetTargetFilterEnum, prmTarget, prmTargetFilter);
}
