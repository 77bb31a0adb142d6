// Y4Connection: the VRX directory, the libraries and their managers, the
// company number, commits and services.
#include "Y4Connection.h"
#include "Y4Service.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "Y4Adapter.h"
#include "Y4Class.h"
#include "Y4ComUtil.h"
#include "Y4Connector.h"
#include "Y4Manager.h"
#include "Y4Operation.h"
#include "Y4Platform.h"
#include "Y4TableBuilder.h"
#include "Y4Trace.h"
#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPMonitoring.h"
#include "comrt/bstr.h"
#include "comrt/typelib.h"
#include "erpsim/bundle.h"

// ListLibraries compares directory entries with this name exactly, byte for byte, so an entry
// named "VRX.LST" does not count as the list and the directory is scanned instead.
const char* const Y4Connection::kListFile = "vrx.lst";

namespace {

// FindDirectory reads this key under HKEY_LOCAL_MACHINE with an empty value name, which is the
// key's default value.
constexpr const char* kVrxPackKey = "Software\\Zolta\\Enterprise VRX Pack";
// The message number of the status ListLibraries raises when the directory itself cannot be
// listed.
constexpr int kListingFailed = 3059;

// Adds "/" only between a non-empty directory and a name, and only when the directory does not
// already end in either separator: Join("/opt/vrx", "a.vrx") gives "/opt/vrx/a.vrx",
// Join("C:\\vrx\\", "a.vrx") gives "C:\\vrx\\a.vrx", and Join("", "a.vrx") gives "a.vrx".
std::string Join(const std::string& prmDirectory, const std::string& prmName) {
  if (prmDirectory.empty() || prmDirectory.back() == '/' || prmDirectory.back() == '\\') return prmDirectory + prmName;
  return prmDirectory + "/" + prmName;
}

// A Warning with number -1 and the rejected place as "Path"; FindDirectory raises one for each
// configured place that does not exist, then goes on searching.
ZEPStatus WarningWithPath(const char* prmFile, unsigned prmLine, const char* prmText, const std::string& prmPath) {
  ZEPStatus status = ZEPErrorCondition(ZEP::Warning, -1, prmFile, prmLine, prmText);
  status.SetContext("Path", ZEPData(prmPath));
  return status;
}

// The size test is strict, so a name that is only the extension is refused; strcasecmp makes
// "Sales.VRX" count as well as "Sales.vrx".
bool HasVrxExtension(const std::string& prmName) {
  const std::string extension = erpsim::kBundleExtension;  // ".vrx"
  return prmName.size() > extension.size() &&
         strcasecmp(prmName.c_str() + prmName.size() - extension.size(), extension.c_str()) == 0;
}

// The name of one coclass's single interface's method prmName, when its
// shape is prmParams parameters of type prmParamType and result prmResult.
bool HasMethod(ITypeInfo* prmCoclass, const char* prmName, SHORT prmParams, VARTYPE prmParamType, VARTYPE prmResult) {
  TYPEATTR* attr = nullptr;
  if (FAILED(prmCoclass->GetTypeAttr(&attr))) com::ThrowComError(E_FAIL);
  const USHORT implemented = attr->cImplTypes;
  prmCoclass->ReleaseTypeAttr(attr);
  // A coclass with zero or several implemented interfaces is refused here, before any interface is
  // looked at.
  if (implemented != 1) return false;
  HREFTYPE ref = 0;
  com::Ptr<ITypeInfo> itf;
  HRESULT hr = prmCoclass->GetRefTypeOfImplType(0, &ref);
  if (SUCCEEDED(hr)) hr = prmCoclass->GetRefTypeInfo(ref, itf.GetAddressOf());
  // A failure to reach the interface throws, and NewManager's catch then ends the type library
  // scan for the whole library, leaving its later coclasses unread.
  if (FAILED(hr)) com::ThrowComError(hr);
  if (FAILED(itf->GetTypeAttr(&attr))) com::ThrowComError(E_FAIL);
  const UINT functions = attr->cFuncs;
  itf->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < functions; ++i) {
    FUNCDESC* f = nullptr;
    // A function whose description cannot be read is skipped, not treated as an error.
    if (FAILED(itf->GetFuncDesc(i, &f))) continue;
    com::Bstr name;
    UINT got = 0;
    BSTR names[1] = {};
    itf->GetNames(f->memid, names, 1, &got);
    // When GetNames yields no name, name stays empty and so can match no method.
    if (got) name.Attach(names[0]);
    // The name must match exactly, case included, and the member must be a plain method, not a
    // property. Only the first parameter's type is checked, so initialize(BSTR) returning void
    // matches the call ("initialize", 1, VT_BSTR, VT_VOID).
    const bool match = name.str() == prmName && f->invkind == INVOKE_FUNC && f->cParams == prmParams &&
                       (prmParams == 0 || f->lprgelemdescParam[0].tdesc.vt == prmParamType) &&
                       f->elemdescFunc.tdesc.vt == prmResult;
    // The description is released before the return, so both the matching and the failing path
    // give it back.
    itf->ReleaseFuncDesc(f);
    if (match) return true;
  }
  return false;
}

}  // namespace

Y4Connection::Y4Connection(ZEPAdapter& prmAdapter, const std::string& prmName,
                           const ZEPCollection<ZEPProperty>& prmProperties)
    : ZEPConnection(prmAdapter, prmName, prmProperties) {
  Y4_TRACE();
  // The monitoring section covers the whole of construction, library loading and the bus component
  // lookup included.
  ZEPMonitoringSection section(gY4_OPEN_CONNECTIONMonitor);
  // The bus component is asked only when at least one manager loaded. With none, Init never runs
  // and isValid_ stays false.
  InitManagers();
  if (!owned_.empty()) Init();
}

// The classes go first: they refer to their managers.
Y4Connection::~Y4Connection() {
  ClearClasses();
  // Each unique_ptr is reset in the order ManagersByName gives, so managers are destroyed in
  // case-insensitive name order rather than load order; clear() then drops the empty slots.
  for (Y4Manager* manager : ManagersByName())
    for (auto& owned : owned_)
      if (owned.get() == manager) owned.reset();
  owned_.clear();
}

ZEPStatus Y4Connection::vClose() {
  ZEPStatus result;
  // Every manager is asked to Exit in name order; a ComError from one is joined into the result
  // without stopping the rest. A thrown ZEPStatus is not caught here.
  for (Y4Manager* manager : ManagersByName()) {
    try {
      manager->Exit();
    } catch (const com::ComError& e) {
      result.Add(ZEPSetComContext(e, ZEPY4MapComStatus(__FILE__, __LINE__, e)));
    }
  }
  return result;
}

std::string Y4Connection::GetComponentName() const {
  const ZEPProperty* host = GetConnectionProperties().GetP(Y4Adapter::Y4HostKey);
  // The default host is also passed to AsString, for a property whose value gives no text.
  return host ? host->Value().AsString(Y4Adapter::Y4HostDefaultValue) : Y4Adapter::Y4HostDefaultValue;
}

long Y4Connection::GetTimeout() const {
  const ZEPProperty* timeout = GetConnectionProperties().GetP(Y4Adapter::Y4TimeoutKey);
  // A missing or Undefined timeout is -1, and AsInteger falls back to -1 for any other value it
  // cannot convert.
  if (!timeout || timeout->Value().GetType() == ZEP::Undefined) return -1;
  return timeout->Value().AsInteger(-1);
}

ZEPData Y4Connection::GetCompanyNumber() const {
  const ZEPProperty* company = GetConnectionProperties().GetP(Y4Adapter::Y4CompanyNumberKey);
  // Before Init stores the number, or when reading it failed, this is a Null of 0.
  return company ? company->Value() : ZEPData(0L, ZEP::Null);
}

// When no place names a folder, the Fatal says what each place held, so
// that an operator whose ZEPVRXS is not set reads so by name.
std::string Y4Connection::FindDirectory() {
  const Y4Platform& platform = Y4Platform::Get();
  std::string searched;
  std::string value;
  if (platform.GetEnvironment("ZEPVRXS", value)) {
    // A ZEPVRXS that names nothing existing is only a Warning: the search goes on to the registry
    // and then to the plug-in's folder.
    if (platform.FindFile(value)) return value;
    ZEPAdapter::gAddError(
        WarningWithPath(__FILE__, __LINE__, "Invalid value for the ZEPVRXS environment variable.", value));
    searched = "the environment variable ZEPVRXS names \"" + value + "\", which does not exist";
  } else {
    searched = "the environment variable ZEPVRXS is not set";
  }
  std::string registered;
  // Only a string names a folder; anything else goes on without a word.
  if (platform.ReadRegistryString(registry::Root::kLocalMachine, kVrxPackKey, "", registered)) {
    const std::string pack = Join(registered, "Enterprise VRX Pack");
    // The "Enterprise VRX Pack" subfolder is preferred when it exists. For a registered "D:\\Apps"
    // this tries "D:\\Apps/Enterprise VRX Pack/com", and "D:\\Apps/com" when that subfolder is
    // absent.
    const std::string directory = Join(platform.FindFile(pack) ? pack : registered, "com");
    if (platform.FindFile(directory)) return directory;
    ZEPAdapter::gAddError(
        WarningWithPath(__FILE__, __LINE__, "Invalid value in the registry for the Enterprise VRX Pack.", registered));
    searched += ", the registry's Enterprise VRX Pack \"" + directory + "\" does not exist";
  } else {
    searched += ", the registry names no Enterprise VRX Pack";
  }
  std::string module = platform.ModulePath();
  // Both separators are searched; a module path without one makes the candidate "./vrx".
  const std::size_t slash = module.find_last_of("/\\");
  const std::string directory = Join(slash == std::string::npos ? std::string(".") : module.substr(0, slash), "vrx");
  if (platform.FindFile(directory)) return directory;
  searched += " and the plug-in's folder has no \"" + directory + "\"";
  // After this Fatal, the empty result makes InitManagers skip listing, so no library loads.
  ZEPStatus fatal = ZEPErrorCondition(ZEP::Fatal, -1, __FILE__, __LINE__, "No VRX directory found.");
  fatal.SetContext("Description", ZEPData(searched));
  fatal.SetContext("Hint", ZEPData("Did you install the Enterprise VRX Pack?"));
  ZEPAdapter::gAddError(fatal);
  return std::string();
}

// "vrx.lst" names the bundles to load, in order. Its entries are names in
// the directory: one that would reach elsewhere is refused.
bool Y4Connection::ListLibraries(std::vector<std::string>& prmLibraries) {
  const Y4Platform& platform = Y4Platform::Get();
  const std::string list = Join(directory_, kListFile);
  std::vector<std::string> names;
  int error = 0;
  // InitManagers ignores the false return. The failure reaches the caller through this status and,
  // since nothing loads, through the Fatal that no VRXs were found.
  if (!platform.ListDirectory(directory_, names, error)) {
    ZEPStatus status = ZEPErrorStr(__FILE__, __LINE__, kListingFailed, "The VRX directory cannot be listed.");
    status.SetContext("code", ZEPData(static_cast<long>(error), ZEP::Integer));
    status.SetContext("native", ZEPData(static_cast<long>(error), ZEP::Integer));
    status.SetContext("symbol", ZEPData(strerrorname_np(error) ? strerrorname_np(error) : ""));
    status.SetContext("description", ZEPData(std::strerror(error)));
    status.SetContext("Path", ZEPData(directory_));
    ZEPAdapter::gAddError(status);
    return false;
  }
  // Without a list, every ".vrx" entry loads, sorted by std::sort on std::string, that is byte
  // order: "B.vrx" comes before "a.vrx".
  if (std::find(names.begin(), names.end(), kListFile) == names.end()) {
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
      if (HasVrxExtension(name)) prmLibraries.push_back(Join(directory_, name));
    return true;
  }
  std::string text;
  std::string readError;
  // An unreadable list returns true with nothing added; the directory is not scanned in its place.
  if (!platform.ReadTextFile(list, text, readError)) {
    ZEPStatus status = ZEPErrorStr(__FILE__, __LINE__, Y4Msg::InstallationProblem, "The list of VRX libraries cannot be read.");
    status.SetContext("Path", ZEPData(list));
    status.SetContext("Description", ZEPData(readError));
    ZEPAdapter::gAddError(status);
    return true;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    line = trim(line);
    // Comments are recognised only by a '#' at the start of the trimmed line.
    if (line.empty() || line[0] == '#') continue;
    // Any separator or ".." refuses the entry, so "sub/a.vrx" and "..\\x.vrx" are refused, and so
    // is "a..b.vrx". A refused or missing entry is reported and skipped while the rest of the list
    // still loads.
    if (line.find('/') != std::string::npos || line.find('\\') != std::string::npos ||
        line.find("..") != std::string::npos) {
      ZEPStatus status =
          ZEPErrorStr(__FILE__, __LINE__, Y4Msg::InstallationProblem, "The list of VRX libraries names \"%s\", which is not a library of its directory.", line.c_str());
      status.SetContext("Path", ZEPData(list));
      ZEPAdapter::gAddError(status);
      continue;
    }
    const std::string library = Join(directory_, line);
    if (!platform.FindFile(library)) {
      ZEPStatus status =
          ZEPErrorStr(__FILE__, __LINE__, Y4Msg::InstallationProblem, "The VRX library \"%s\" of the list is missing.", line.c_str());
      status.SetContext("Path", ZEPData(library));
      ZEPAdapter::gAddError(status);
      continue;
    }
    // Entries keep the list's order and duplicates are kept, so a library listed twice loads twice
    // and meets NewManager's same-name warning.
    prmLibraries.push_back(library);
  }
  return true;
}

void Y4Connection::InitManagers() {
  Y4_TRACE();
  directory_ = FindDirectory();
  if (!directory_.empty()) {
    std::vector<std::string> libraries;
    ListLibraries(libraries);
    for (const std::string& library : libraries) {
      // The Y4Manager's construction and the registration after NewManager's own catch are outside
      // that catch; this per-library catch keeps their failures from stopping the remaining
      // libraries.
      try {
        NewManager(library);
      } catch (const com::ComError& e) {
        ZEPAdapter::gAddError(ZEPSetComContext(e, ZEPY4MapComStatus(__FILE__, __LINE__, e)));
      } catch (const ZEPStatus& s) {
        ZEPAdapter::gAddError(s);
      }
    }
  }
  // Raised whenever no manager was kept, whether the directory was missing (then the text shows
  // ""), empty, unreadable, or all its libraries failed.
  if (owned_.empty())
    ZEPAdapter::gAddError(ZEPFatalStr(__FILE__, __LINE__, Y4Msg::InstallationProblem,
                                      "No VRXs were found in directory \"%s\".", directory_.c_str()));
}

void Y4Connection::NewManager(const std::string& prmLibrary) {
  Y4_TRACE();
  // The manager exists before any step that can fail. A failure inside the try is recorded and the
  // manager still reaches the IsValid check with whatever it got so far.
  auto manager = std::make_unique<Y4Manager>(*this, prmLibrary);
  try {
    std::vector<std::string> texts;
    std::string error;
    if (!Y4Platform::Get().ReadDefinitions(prmLibrary, texts, error)) {
      ZEPStatus status = ZEPErrorStr(__FILE__, __LINE__, Y4Msg::InstallationProblem,
                                     "The definitions of the VRX library cannot be read.");
      status.SetContext("Path", ZEPData(prmLibrary));
      status.SetContext("Description", ZEPData(error));
      throw status;
    }
    std::vector<Y4TableBuilder::RscEntry> entries;
    for (const std::string& text : texts) {
      // Each definition text is cut just after its last '>'; a text without '>' is dropped. The
      // entries point into texts, which lives until the builder has run.
      const std::size_t end = text.rfind('>');
      if (end != std::string::npos) entries.emplace_back(text.data(), end + 1);
    }
    if (!entries.empty()) Y4TableBuilder(*manager, entries).BuildManagerData();

    com::Ptr<ITypeLib> library;
    // The type library is a file inside the library's path, so each library path is treated as a
    // folder.
    const HRESULT hr = LoadTypeLib(Join(prmLibrary, erpsim::kTypeLibFile).c_str(), library.GetAddressOf());
    if (FAILED(hr)) com::ThrowComError(hr);
    for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
      com::Ptr<ITypeInfo> info;
      if (FAILED(library->GetTypeInfo(i, info.GetAddressOf()))) continue;
      TYPEATTR* attr = nullptr;
      if (FAILED(info->GetTypeAttr(&attr))) continue;
      const bool coclass = attr->typekind == TKIND_COCLASS;
      const GUID guid = attr->guid;
      info->ReleaseTypeAttr(attr);
      if (!coclass) continue;
      com::Bstr name;
      info->GetDocumentation(MEMBERID_NIL, name.GetAddress(), nullptr, nullptr, nullptr);
      // The manager's name is the coclass name cut at its first "Manager": "SalesManager" gives
      // "Sales", "OrderManagerImpl" gives "Order". When several coclasses match, the last one read
      // sets the name and class id.
      if (HasMethod(info.Get(), "initialize", 1, VT_BSTR, VT_VOID)) {
        std::string managerName = name.str();
        const std::size_t cut = managerName.find("Manager");
        if (cut != std::string::npos) managerName.erase(cut);
        manager->SetName(managerName);
        manager->SetClassID(guid);
      } else if (HasMethod(info.Get(), "isSynchronizable", 0, VT_EMPTY, VT_BOOL)) {
        if (Y4Class* cls = manager->GetClass(name.str())) cls->SetClassID(guid);
      }
    }
  } catch (const com::ComError& e) {
    ZEPStatus status = ZEPSetComContext(e, ZEPY4MapComStatus(__FILE__, __LINE__, e));
    status.SetContext("Path", ZEPData(prmLibrary));
    ZEPAdapter::gAddError(status);
  } catch (const ZEPStatus& s) {
    ZEPAdapter::gAddError(s);
  }
  // A manager that fails its check is destroyed here with its unique_ptr and never registered.
  if (!manager->IsValid()) return;
  manager->RegisterClasses();
  // managers_ compares with ZEPNoCase, so "Sales" and "SALES" take the same slot.
  Y4Manager*& slot = managers_[manager->GetName()];
  if (slot) {
    ZEPStatus warning = ZEPErrorCondition(ZEP::Warning, -1, __FILE__, __LINE__,
                                          "Two VRX libraries have a manager of the same name; the name reaches the later one.");
    warning.SetContext("Name", ZEPData(manager->GetName()));
    warning.SetContext("Path", ZEPData(slot->GetDllName()));
    warning.SetContext("LaterPath", ZEPData(prmLibrary));
    ZEPAdapter::gAddError(warning);
  }
  // The later manager takes the name, while the earlier one stays in owned_, so commits, rollbacks
  // and closes still reach both.
  slot = manager.get();
  owned_.push_back(std::move(manager));
}

void Y4Connection::Init() {
  Y4_TRACE();
  const std::string host = GetComponentName();
  try {
    // Each step needs the one before it; the first failure ends the chain, the company number is
    // not stored and the connection stays invalid.
    com::Ptr<IDispatch> provider = getDirectoryServiceProvider();
    com::Ptr<IDispatch> service = getDirectoryService(provider.Get());
    com::Ptr<IDispatch> component = retrieveBusComponent(service.Get(), host);
    const int32_t company = getCompanyNumber(component.Get());
    // Stored as an Integer connection property, which is where GetCompanyNumber reads it from.
    SetConnectionProperty(Y4Adapter::Y4CompanyNumberKey, ZEPData(static_cast<long>(company), ZEP::Integer));
    isValid_ = true;
  } catch (const com::ComError& e) {
    ZEPStatus status = ZEPSetComContext(e, ZEPY4MapComStatus(__FILE__, __LINE__, e));
    status.SetContext("Host", ZEPData(host));
    ZEPAdapter::gAddError(status);
  } catch (const ZEPStatus& s) {
    ZEPStatus status = s;
    status.SetContext("Host", ZEPData(host));
    ZEPAdapter::gAddError(status);
  }
}

std::vector<Y4Manager*> Y4Connection::ManagersByName() const {
  std::vector<Y4Manager*> managers;
  for (const auto& manager : owned_) managers.push_back(manager.get());
  // stable_sort keeps load order among names equal without case, so ties are always visited in the
  // order their libraries loaded.
  std::stable_sort(managers.begin(), managers.end(),
                   [](const Y4Manager* a, const Y4Manager* b) { return ZEPNoCase::Less(a->GetName(), b->GetName()); });
  return managers;
}

ZEPStatus Y4Connection::Commit(ZEPObjectsStatus& prmObjectsStatus) {
  ZEPStatus result;
  // Every manager commits even after an earlier one fails; the statuses are joined into one.
  for (Y4Manager* manager : ManagersByName()) result.Add(manager->Commit(prmObjectsStatus));
  return result;
}

ZEPStatus Y4Connection::Rollback() {
  ZEPStatus result;
  for (Y4Manager* manager : ManagersByName()) result.Add(manager->Rollback());
  return result;
}

void Y4Connection::AddClass(Y4Class& prmClass) {
  // The class is renamed before the base registers it, so the base enters it under its formal
  // name.
  prmClass.Rename(prmClass.GetFormalName());
  ZEPConnection::AddClass(prmClass);
}

Y4Manager* Y4Connection::GetManager(const std::string& prmName) const {
  auto it = managers_.find(prmName);
  return it == managers_.end() ? nullptr : it->second;
}

Y4Operation* Y4Connection::GetService(const std::string& prmName) const {
  const std::size_t separator = prmName.find("::");
  // The name is split at its first "::": "Sales::post" asks the manager "Sales" for "post", and
  // "A::B::c" asks "A" for "B::c".
  if (prmName.empty() || separator == std::string::npos) return nullptr;
  Y4Manager* manager = GetManager(prmName.substr(0, separator));
  if (!manager) return nullptr;
  Y4Operation* operation = manager->GetOperation(prmName.substr(separator + 2));
  // An operation that exists but is not a Service gives null, as an unknown name does.
  return operation && operation->GetOpType() == Y4Operation::Service ? operation : nullptr;
}

ZEPStatus Y4Connection::vListService(mvvector<std::string>& prmList) const {
  for (Y4Manager* manager : ManagersByName()) {
    std::vector<std::string> services;
    manager->GetServices(services);
    for (const std::string& service : services) prmList.push_back(service);
  }
  return ZEPStatus();
}

MVSmartPtr<ZEPService> Y4Connection::vCreateServiceInstance(const std::string& prmName) {
  Y4Operation* operation = GetService(prmName);
  // Any name that is not a known service is handed to the base connection.
  if (!operation) return ZEPConnection::vCreateServiceInstance(prmName);
  return MVSmartPtr<ZEPService>(new Y4Service(prmName, this, *operation));
}

ZEPStatus Y4Connection::vGetServiceInfo(const std::string& prmName, bool& prmAsync,
                                        ZEPCollection<ZEPParameter>& prmParameters) const {
  Y4Operation* operation = GetService(prmName);
  if (!operation) return ZEPError(__FILE__, __LINE__, ZEPMsg::ServiceUnknown);
  // A Y4 service is always reported as synchronous.
  prmAsync = false;
  operation->AsParameters(prmParameters);
  return ZEPStatus();
}

ZEPConnection::Transaction* Y4Connection::vNewTransaction(ZEPTransaction* prmTransP) {
  // The transaction keeps a reference to this connection and must not outlive it.
  return new Y4Transaction(*this, prmTransP);
}
