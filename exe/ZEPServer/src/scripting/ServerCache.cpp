// ZEPServerCache: the script cache of one server process.
#include "ServerCache.h"

#include "MessageManager.h"
#include "ServerCallBackExits.h"
#include "ServerConfig.h"
#include "ServerProfile.h"  // the configuration holds profiles
#include "ServerScripts.h"
#include "ServerSlaveContext.h"
#include "ServerMessageNumbers.h"
#include "ServerUserExit.h"
#include "ZEPCOMFactory.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPMatch.h"
#include "ZEPNoCase.h"
#include "ZEPObject.h"
#include "ZEPOutStream.h"
#include "mvcore/MVDebug.h"

// Keeps references to the process and the configuration, so both must outlive the cache. The
// factory pointer is set at once, so the wrapper methods work before Initialize. No script server
// exists until Initialize makes one.
ZEPServerCache::ZEPServerCache(Process& prmProcess, const ServerCfg::Cfg& prmConfig)
    : config(prmConfig), process(prmProcess), factoryP(&CZEPCOMFactory::gInstance()) {}

ZEPServerCache::~ZEPServerCache() {
  // The callbacks and the cached module handles go before the server they refer to is released.
  FreeUserExit();
  serverExitRC.reset();
}

ZEPStatus ZEPServerCache::Initialize(bool prmFull) {
  MVExecBlock block("ZEPServerCache::Initialize");
  // A partial initialise with a server already present only re-initialises that server. Callbacks,
  // cached module handles and global scripts all stay as they are.
  if (!prmFull && serverExitRC) {
    serverExitRC->Initialize();
    return ZEPStatus();
  }
  // Made before anything is dropped: when making it throws, the previous
  // server and its module handles stay usable.
  auto server = std::make_shared<ZEPServerUserExit>(this, "VBScript", -1);
  // The interrupt is set before the server is installed, so an abort through the process reaches
  // scripts run by the new server from their first call.
  server->SetInterrupt(process.GetScriptInterrupt());
  // The old callbacks and cached handles belong to the previous server. Without this, the maps
  // would hand out handles of a server that is gone.
  FreeUserExit();
  serverExitRC = std::move(server);
  // Callbacks are registered before the global scripts load. The load's status is the result of
  // Initialize.
  CreateMainUserExit();
  return LoadGlobalScripts();
}

void ZEPServerCache::CreateMainUserExit() {
  MVExecBlock block("ZEPServerCache::CreateMainUserExit");
  // The manager is not deleted here; it is handed to the adapter manager's user-exit list by
  // Advise.
  auto* manager = new ZEPServerCallBackAdapterManager(*this);
  ZEPAdapter::gGetManager().UE().Advise(*manager);
  // Adapters loaded before the cache existed get their callbacks too.
  mvvector<ZEPAdapter*> adapters;
  ZEPAdapter::gGetAdapterList(adapters);
  for (ZEPAdapter* adapter : adapters) {
    // Each adapter's status is discarded, so one adapter failing does not stop the others from
    // being advised.
    ZEPStatus ignored;
    manager->OnAfterLoadAdapter(ignored, adapter->GetName(), adapter);
  }
  auto* matches = new ZEPServerCallBackMatchContainer(*this);
  ZEPMatchContainer::gGetMatchObject().UE().Advise(*matches);
}

void ZEPServerCache::FreeUserExit() {
  MVExecBlock block("ZEPServerCache::FreeUserExit");
  // Each leaves the set as it goes (and every user-exit list it is on).
  while (!serverCallBackSETP.empty()) delete *serverCallBackSETP.begin();
  // Entries holding -1 (no script) are forgotten too, so the next lookup searches the
  // configuration again.
  userExitCoupleModuleMAP.clear();
  userExitClassModuleMAP.clear();
  userExitConnectionModuleMAP.clear();
  userExitServiceModuleMAP.clear();
}

// The global scripts go into "Global" in id order; the first that fails
// ends the load, and the scripts after it are not loaded.
ZEPStatus ZEPServerCache::LoadGlobalScripts() {
  MVExecBlock block("ZEPServerCache::LoadGlobalScripts");
  ZEPStatus status;
  for (const auto& entry : config.GetGlobalScriptMapK()) {
    const ServerCfg::GlobalScript& script = *entry.second;
    // Scripts of any type other than global are skipped here, though ValidateScripts checks them
    // all.
    if (script.GetType() != ServerCfg::SCRIPT_GLOBAL) continue;
    long handle = -1;
    // The handle is not kept, because global code only adds to the shared "Global" module.
    status = serverExitRC->AddCode(handle, script.GetCode(), "Global");
    if (!status.IsOk()) {
      // The failing script's name is attached, so the error says which script stopped the load.
      status.SetContext(ServerMessage(ServerMsg::ActionScript), ZEPData(script.GetName()));
      break;
    }
  }
  return status;
}

ZEPStatus ZEPServerCache::LoadModule(long& prmModuleH, const std::string& prmCode, const std::string& prmModuleName) {
  // The server must exist. The Get...ModuleHandle callers check for it first; the global-script
  // load runs right after Initialize sets it.
  return serverExitRC->AddCode(prmModuleH, prmCode, prmModuleName);
}

std::string ZEPServerCache::TypeModuleName(const ServerCfg::CompType& prmType, const std::string& prmName) {
  // For example, type "Files" and name "Orders" give "Files.Orders".
  return prmType.GetName() + "." + prmName;
}

std::string ZEPServerCache::CoupleModuleName(const ServerCfg::ClassCpl& prmCouple) {
  // For example, "Files.Orders-Db.Orders": source type and class, a dash, then target type and
  // class.
  return prmCouple.GetSrcCompType().GetName() + "." + prmCouple.GetSrcClassName() + "-" +
         prmCouple.GetDstCompType().GetName() + "." + prmCouple.GetDstClassName();
}

std::string ZEPServerCache::SpecificModuleName(const std::string& prmScript) {
  return "ZEPInternalSpecific" + prmScript;
}

namespace {

// prmLine is the caller's __LINE__, so the error points at the check that failed.
ZEPStatus NoServer(unsigned prmLine) {
  return ZEPErrorCondition(ZEP::Error, -1, __FILE__, prmLine,
                           "The script cache has no script server yet: initialise the cache before asking for modules");
}

}  // namespace

const ServerCfg::ClassCpl* ZEPServerCache::GetClassCpl(const ZEPClass& prmSource, const ZEPClass& prmTarget) const {
  const ZEPSlaveContext* slave = GetSlaveContextP();
  // Only a data-transfer action has a class couple; any other action, or no slave, falls through
  // to the configuration lookup.
  const auto* transfer = dynamic_cast<const ServerCfg::DataTfrAction*>(slave ? slave->GetCurrentActionP() : nullptr);
  if (transfer) {
    const ServerCfg::ClassCpl& couple = transfer->GetClassCpl();
    const ServerCfg::CompInst* source = config.GetCompInst(prmSource.GetConnection());
    const ServerCfg::CompInst* target = config.GetCompInst(prmTarget.GetConnection());
    // Component types are compared by identity and class names without case. A couple matching the
    // running transfer is returned without searching the configuration.
    if (source && target && &source->GetCompType() == &couple.GetSrcCompType() &&
        &target->GetCompType() == &couple.GetDstCompType() &&
        ZEPNoCase::IsEqual(couple.GetSrcClassName(), prmSource.GetName()) &&
        ZEPNoCase::IsEqual(couple.GetDstClassName(), prmTarget.GetName()))
      return &couple;
  }
  return config.GetClassCpl(prmSource, prmTarget);
}

ZEPStatus ZEPServerCache::GetUserExitModuleHandle(long& prmModuleH, ZEPClass* prmClassP, ZEPClass* prmDestP) {
  MVExecBlock block("ZEPServerCache::GetUserExitModuleHandle");
  // -1 means "no module". A null class gives -1 with an OK status.
  prmModuleH = -1;
  if (!prmClassP) return ZEPStatus();
  if (!serverExitRC) return NoServer(__LINE__);
  ZEPStatus status;

  if (prmDestP) {
    const ServerCfg::ClassCpl* couple = GetClassCpl(*prmClassP, *prmDestP);
    // The key is the couple pointer, which may be null when no couple matches. That null result is
    // cached like any other.
    const auto known = userExitCoupleModuleMAP.find(couple);
    if (known != userExitCoupleModuleMAP.end()) {
      prmModuleH = known->second;
      return status;
    }
    if (couple && couple->GetScript()) {
      status = LoadModule(prmModuleH, couple->GetScript()->GetCode(), CoupleModuleName(*couple));
    }
    // Stored whether no script was found, loading failed or it worked. Later calls return the
    // stored handle with an OK status and never retry a failed load.
    userExitCoupleModuleMAP[couple] = prmModuleH;
    return status;
  }

  // A class whose connection belongs to no instance is looked at again at
  // every call.
  const ServerCfg::CompInst* instance = config.GetCompInst(prmClassP->GetConnection());
  if (!instance) return status;
  const ServerCfg::CompType& type = instance->GetCompType();
  // The key is the component type plus the class name, so classes of different instances of one
  // type share one module.
  const TypeAndName key(&type, prmClassP->GetName());
  const auto known = userExitClassModuleMAP.find(key);
  if (known != userExitClassModuleMAP.end()) {
    prmModuleH = known->second;
    return status;
  }
  if (const ServerCfg::GlobalScript* script = type.GetClassScriptP(prmClassP->GetName()))
    status = LoadModule(prmModuleH, script->GetCode(), TypeModuleName(type, prmClassP->GetName()));
  userExitClassModuleMAP[key] = prmModuleH;
  return status;
}

ZEPStatus ZEPServerCache::GetConnectionScriptModuleHandle(long& prmModuleH, ZEPConnection* prmConnectionP) {
  MVExecBlock block("ZEPServerCache::GetConnectionScriptModuleHandle");
  prmModuleH = -1;
  if (!prmConnectionP) return ZEPStatus();
  if (!serverExitRC) return NoServer(__LINE__);
  ZEPStatus status;
  const ServerCfg::CompInst* instance = config.GetCompInst(*prmConnectionP);
  if (!instance) return status;
  const ServerCfg::CompType* type = &instance->GetCompType();
  // One connection module per component type, shared by all its instances.
  const auto known = userExitConnectionModuleMAP.find(type);
  if (known != userExitConnectionModuleMAP.end()) {
    prmModuleH = known->second;
    return status;
  }
  if (const ServerCfg::GlobalScript* script = type->GetConnectionScriptP())
    status = LoadModule(prmModuleH, script->GetCode(), TypeModuleName(*type, ServerCfg::ConnectStr));
  userExitConnectionModuleMAP[type] = prmModuleH;
  return status;
}

ZEPStatus ZEPServerCache::GetServiceScriptModuleHandle(long& prmModuleH, const ServerCfg::CompType* prmTypeP,
                                                       const std::string& prmServiceName) {
  MVExecBlock block("ZEPServerCache::GetServiceScriptModuleHandle");
  prmModuleH = -1;
  if (!prmTypeP) return ZEPStatus();
  if (!serverExitRC) return NoServer(__LINE__);
  ZEPStatus status;
  // The key is the type plus the service name. A null type gives -1 with an OK status, like a null
  // class.
  const TypeAndName key(prmTypeP, prmServiceName);
  const auto known = userExitServiceModuleMAP.find(key);
  if (known != userExitServiceModuleMAP.end()) {
    prmModuleH = known->second;
    return status;
  }
  if (const ServerCfg::GlobalScript* script = prmTypeP->GetServiceScriptP(prmServiceName))
    status = LoadModule(prmModuleH, script->GetCode(), TypeModuleName(*prmTypeP, prmServiceName));
  userExitServiceModuleMAP[key] = prmModuleH;
  return status;
}

// Every script is checked, whatever the earlier ones gave.
ZEPStatus ZEPServerCache::ValidateScripts() {
  MVExecBlock block("ZEPServerCache::ValidateScripts");
  // The check needs no module of the server; a cache not yet initialised
  // checks with a server of its own.
  std::shared_ptr<ZEPServerUserExit> server = serverExitRC;
  // A temporary server is used only for this check. It is dropped on return and never becomes
  // serverExitRC.
  if (!server) server = std::make_shared<ZEPServerUserExit>(this, "VBScript", -1);
  ZEPStatus result;
  for (const auto& entry : config.GetGlobalScriptMapK()) {
    const ServerCfg::GlobalScript& script = *entry.second;
    if (ZEPCurrentVerboseMode != ZEPNoVerbose)
      OutStream << ServerMessage(ServerMsg::ValidatingScript) << ": " << script.GetName() << std::endl;
    const ZEPStatus status = server->ValidateScript(script.GetCode(), script.GetName(), script.GetType());
    // Failures are added to one combined status. Scripts that pass add nothing.
    if (!status.IsOk()) result.Add(status);
  }
  return result;
}

void ZEPServerCache::AbortExecution() {
  MVExecBlock block("ZEPServerCache::AbortExecution");
  // The abort goes to the process, which owns the script interrupt set on the server in
  // Initialize.
  process.AbortExecution();
}

com::Ptr<IDispatch> ZEPServerCache::GetAdapterCOMObject(ZEPAdapter* prmAdapterP, IDispatch* prmParent) {
  // A null adapter or a missing factory gives a null pointer instead of an error.
  if (!prmAdapterP || !factoryP) return nullptr;
  return factoryP->NewAdapter(*prmAdapterP, prmParent);
}

com::Ptr<IDispatch> ZEPServerCache::GetConnectionCOMObject(ZEPConnection* prmConnectionP, IDispatch* prmAdapterObject) {
  if (!prmConnectionP || !factoryP) return nullptr;
  return factoryP->NewConnection(*prmConnectionP, prmAdapterObject);
}

bool ZEPServerCache::IsConnectionCOMObject(IDispatch* prmObject, const ZEPConnection* prmConnectionP) {
  ZEPConnection* connection = nullptr;
  // True only when the factory recognises the object as a connection wrapper whose connection is
  // this very pointer. Equal content in another connection object does not count.
  return prmObject && factoryP && factoryP->GetConnectionOf(prmObject, connection) && connection == prmConnectionP;
}

com::Ptr<IDispatch> ZEPServerCache::GetClassCOMObject(ZEPClass* prmClassP, IDispatch* prmConnectionObject) {
  if (!prmClassP || !factoryP) return nullptr;
  return factoryP->NewClass(*prmClassP, prmConnectionObject);
}

com::Ptr<IDispatch> ZEPServerCache::GetObjectCOMObject(const ZEPObject& prmObject, IDispatch* prmClassObject) {
  // An invalid object gives a null pointer rather than a wrapper.
  if (!prmObject.IsValid() || !factoryP) return nullptr;
  return factoryP->NewObject(prmObject, prmClassObject);
}

bool ZEPServerCache::GetObjectFromCOMObject(IUnknown* prmObject, ZEPObject& prmOut) {
  // False for a null object, a missing factory, or an object the factory does not recognise.
  // prmOut is written only by the factory.
  return prmObject && factoryP && factoryP->GetObjectOf(prmObject, prmOut);
}
