// ZEPAdapter: the installation record of plug-ins in the registry, the
// loader that makes an adapter from its plug-in on first use, and the
// process-wide registry of adapters by name.
#include <optional>
#include <string>

#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "mvcore/MVDebug.h"
#include "registry/Module.h"
#include "registry/RegistryKey.h"

// The one registry map of the process, shared by the library and every
// plug-in (which reach it through the library's export).
template <class K, class T, class C>
typename ZEPRegistrationClass<K, T, C>::Map* ZEPRegistrationClass<K, T, C>::elementsV = nullptr;
template class ZEPRegistrationClass<std::string, ZEPAdapter, ZEPNoCase>;

namespace {

using registry::Access;
using registry::RegistryKey;
using registry::Root;

// Where the plug-ins are installed, below HKEY_LOCAL_MACHINE.
const char* const kAdaptersKey = "Software\\Zoltaworks\\Zoltagrp\\Zoltagrp ZEP\\ZEP\\2.0\\Adapters";
// The chain of keys from "Software" down to "Adapters".
const char* const kAdaptersChain[] = {"Zoltaworks", "Zoltagrp", "Zoltagrp ZEP", "ZEP", "2.0", "Adapters"};
// The record of an earlier release.
const char* const kOldProductKey = "Zoltagrp ZEP";

typedef ZEPAdapter* (*NewAdapterFunction)();

// A Fatal of the loader, with what it was loading; added only while the
// status does not already hold an Error or Fatal.
void AddLoadFailure(ZEPStatus& prmStt, const char* prmFile, unsigned prmLine, int prmCode,
                    const std::string& prmAdapter, const std::string& prmPath, const std::string& prmReason) {
  if (prmStt.IsError()) return;
  ZEPStatus failure = ZEPFatal(prmFile, prmLine, prmCode);
  failure.SetContext("Adapter", ZEPData(prmAdapter));
  if (!prmPath.empty()) failure.SetContext("Path", ZEPData(prmPath));
  if (!prmReason.empty()) failure.SetContext("Reason", ZEPData(prmReason));
  prmStt.Add(failure);
}

// Loads the plug-in of prmType and makes its adapter; failures go to prmStt.
ZEPAdapter* LoadAdapter(const std::string& prmType, ZEPStatus& prmStt, void*& prmModule, std::string& prmPath) {
  RegistryKey key;
  const registry::Status opened =
      RegistryKey::Open(Root::kLocalMachine, std::string(kAdaptersKey) + "\\" + prmType, Access::kRead, &key);
  if (!opened.Ok()) {
    AddLoadFailure(prmStt, __FILE__, __LINE__, ZEPMsg::RegistryKeyUnreadable, prmType, "", opened.Message());
    return nullptr;
  }
  // "Path-Debug" stands in when "Path" is missing or empty. A value that
  // cannot be read as text counts as missing, so it is reported too.
  std::optional<std::string> path = key.GetString("Path");
  if (!path || path->empty()) path = key.GetString("Path-Debug");
  if (!path || path->empty()) {
    AddLoadFailure(prmStt, __FILE__, __LINE__, ZEPMsg::NoModulePath, prmType, "", key.FullName());
    return nullptr;
  }
  std::string reason;
  void* module = module_loader::LoadModule(*path, &reason);
  if (module == nullptr) {
    AddLoadFailure(prmStt, __FILE__, __LINE__, ZEPMsg::ModuleNotLoaded, prmType, *path, reason);
    return nullptr;
  }
  // The module stays loaded whatever happens next.
  void* symbol = module_loader::FindExport(module, "DllNewAdapter", &reason);
  if (symbol == nullptr) {
    AddLoadFailure(prmStt, __FILE__, __LINE__, ZEPMsg::NoDllNewAdapter, prmType, *path, reason);
    return nullptr;
  }
  ZEPAdapter* adapter = reinterpret_cast<NewAdapterFunction>(symbol)();
  if (adapter == nullptr) {
    AddLoadFailure(prmStt, __FILE__, __LINE__, ZEPMsg::NoAdapterCreated, prmType, *path, "");
    return nullptr;
  }
  prmModule = module;
  prmPath = *path;
  return adapter;
}

}  // namespace

bool ZEPAdapter::gRegister(const std::string& prmAdapterName, const char* prmPath) {
  MV_TRACE_STATIC(ZEPAdapter);
  // The record of an earlier release goes first; failing that is no reason
  // not to write the new one.
  RegistryKey vendor;
  if (RegistryKey::Open(Root::kLocalMachine, "Software\\Zoltaworks", Access::kWrite, &vendor).Ok()) {
    RegistryKey old;
    if (vendor.Open(kOldProductKey, Access::kRead, &old).Ok()) vendor.DeleteTree(kOldProductKey);
  }
  // "Software" is always there on a real installation; a fresh registry
  // file does not have it yet.
  RegistryKey key;
  if (!RegistryKey::Create(Root::kLocalMachine, "Software", &key).Ok()) return false;
  for (const char* level : kAdaptersChain) {
    RegistryKey child;
    if (!key.Create(level, &child).Ok()) return false;
    key = child;
  }
  RegistryKey adapterKey;
  if (!key.Create(prmAdapterName, &adapterKey).Ok()) return false;
  return adapterKey.SetString("Path", prmPath == nullptr ? "" : prmPath).Ok();
}

bool ZEPAdapter::gUnRegister(const std::string& prmAdapterName) {
  MV_TRACE_STATIC(ZEPAdapter);
  RegistryKey adapters;
  if (!RegistryKey::Open(Root::kLocalMachine, kAdaptersKey, Access::kWrite, &adapters).Ok()) return false;
  RegistryKey adapterKey;
  if (!adapters.Open(prmAdapterName, Access::kRead, &adapterKey).Ok()) return false;
  return adapters.DeleteTree(prmAdapterName).Ok();
}

ZEPStatus ZEPAdapter::gGetRegisteredAdapterList(mvvector<std::string>& prmList) {
  MV_TRACE_STATIC(ZEPAdapter);
  RegistryKey adapters;
  const registry::Status opened = RegistryKey::Open(Root::kLocalMachine, kAdaptersKey, Access::kRead, &adapters);
  if (!opened.Ok()) {
    ZEPStatus failure = ZEPFatal(__FILE__, __LINE__, ZEPMsg::RegistryKeyUnreadable);
    failure.SetContext("Reason", ZEPData(opened.Message()));
    return failure;
  }
  for (const std::string& name : adapters.SubKeys()) prmList.push_back(name);
  return ZEPStatus();
}

// Only the requested name is looked up: an adapter that registers under
// another name than its installation key is made again on every call.
ZEPAdapter* ZEPAdapter::gGetInstance(const std::string& prmType) {
  if (ZEPAdapter* loaded = Get(prmType)) return loaded;
  ZEPStatus stt;
  ZEPAdapter* adapterP = nullptr;
  gManager.UE().FireOnBeforeLoadAdapter(stt, prmType, adapterP);
  if (adapterP == nullptr && ZEPUserExitAllowsDefault(stt)) {
    void* module = nullptr;
    std::string path;
    adapterP = LoadAdapter(prmType, stt, module, path);
    if (adapterP != nullptr) {
      adapterP->moduleHandle = module;
      adapterP->dllPath = path;
    }
  }
  gManager.UE().FireOnAfterLoadAdapter(stt, prmType, adapterP);
  ZEPUserExitRemoveMarker(stt);
  if (!stt.IsOk()) gAddError(stt);
  return adapterP;
}

ZEPStatus ZEPAdapter::gGetAdapterList(mvvector<ZEPAdapter*>& prmList) {
  MV_TRACE_STATIC(ZEPAdapter);
  GetList(prmList);
  return ZEPStatus();
}

ZEPStatus ZEPAdapter::gGetAdapterList(mvvector<std::string>& prmList) {
  MV_TRACE_STATIC(ZEPAdapter);
  mvvector<ZEPAdapter*> adapters;
  GetList(adapters);
  for (const ZEPAdapter* adapter : adapters) prmList.push_back(adapter->GetName());
  return ZEPStatus();
}
