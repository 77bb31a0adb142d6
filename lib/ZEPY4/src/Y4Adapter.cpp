// Y4Adapter: the adapter, its installation check, the plug-in's exports and
// its load-time state.
#include "Y4Adapter.h"

#include <cerrno>

#include "Y4ComUtil.h"
#include "Y4Connection.h"
#include "Y4Connector.h"
#include "Y4Manager.h"
#include "Y4Platform.h"
#include "Y4Trace.h"
#include "Y4Version.h"
#include "ZEPError.h"
#include "comrt/apartment.h"
#include "comrt/classtable.h"
#include "erpsim/connector.h"
#include "mvcore/MVCommandLine.h"
#include "registry/Module.h"

const std::string Y4Adapter::Y4HostKey = "Host";
const std::string Y4Adapter::Y4HostDefaultValue = "cn=ERP100,ou=buscomponents,o=zolta";
const std::string Y4Adapter::Y4TimeoutKey = "Timeout";
const ZEPData Y4Adapter::Y4TimeoutDefaultValue(0L, ZEP::Integer);
const std::string Y4Adapter::Y4CompanyNumberKey = "Company";

ZEPMonitoringInfo gY4_OPEN_CONNECTIONMonitor("Y4\\Open Connection");
ZEPMonitoringInfo gY4_FETCH_DATAMonitor("Y4\\Fetch data");
ZEPMonitoringInfo gY4_FIND_OBJECTMonitor("Y4\\Get object");
ZEPMonitoringInfo gY4_CREATE_OBJECTMonitor("Y4\\Create object");
ZEPMonitoringInfo gY4_DELETE_OBJECTMonitor("Y4\\Delete Object");
ZEPMonitoringInfo gY4_SAVE_OBJECTMonitor("Y4\\Save Object");
ZEPMonitoringInfo gY4_COMMITMonitor("Y4\\Commit Transaction");
ZEPMonitoringInfo gY4_ROLLBACKMonitor("Y4\\Rollback Transaction");
ZEPMonitoringInfo gY4_READ_OBJECT_FIELDMonitor("Y4\\Read Field");
ZEPMonitoringInfo gY4_WRITE_OBJECT_FIELDMonitor("Y4\\Write Field");
ZEPMonitoringInfo gY4_RUN_SERVICEMonitor("Y4\\Run Service");

namespace {

constexpr int32_t kFail = static_cast<int32_t>(0x80004005);  // E_FAIL

// The plug-in joins COM on the thread that loads it and leaves when it is
// unloaded.
struct ModuleStart {
  ModuleStart() { initialized = SUCCEEDED(CoInitialize(nullptr)); }
  ~ModuleStart() {
    if (initialized) CoUninitialize();
  }
  bool initialized = false;
} gModuleStart;

// The oldest connector module the adapter works with.
const ZEPVersion kRequiredVersion(5, 0, 3165, 0);

mvvector<std::string> OneChoice(const std::string& prmChoice) {
  mvvector<std::string> choices;
  choices.push_back(prmChoice);
  return choices;
}

}  // namespace

Y4Adapter::Y4Adapter() : ZEPAdapter(Y4AdapterName) {
  Y4_TRACE();
  // A run being stopped cuts the backend's wait for a lock, and keeps its
  // step from waiting again until the step ends (see
  // ZEPAdapter::gCancelRunningCalls and gCancelCallsUntilWithdrawn).
  ZEPAdapter::gAddCallCanceller(&Y4Manager::gCancelCalls, &Y4Manager::gCancelCallsUntilWithdrawn,
                                &Y4Manager::gWithdrawCallCancel);
  const ZEPStatus check = Y4CheckDependants();
  if (check.GetSeverity() > ZEP::Ok) {
    ZEPAdapter::gAddError(check);
    return;
  }
  vAddConnectProperty(ZEPProperty(Y4HostKey, ZEPData(getDefaultBusComponentName(Y4HostDefaultValue)),
                                  ZEP::ReadWrite | ZEP::Required));
  if (ZEPProperty* host = vConnectProperties.GetP(Y4HostKey)) host->SetChoice(OneChoice(std::string()));
  vAddConnectProperty(ZEPProperty(Y4TimeoutKey, Y4TimeoutDefaultValue, ZEP::ReadWrite));
  vConnectProperties.DenyChange();
}

Y4Adapter::~Y4Adapter() { ExitDateConverter(); }

ZEPStatus Y4Adapter::vEvalConnectProperties(ZEPCollection<ZEPProperty>& prmPropList) const {
  Y4_TRACE();
  ZEPProperty* host = prmPropList.GetP(Y4HostKey);
  if (host && host->GetChoice().size() == 1 && host->GetChoice()[0].empty())
    host->SetChoice(OneChoice(getDefaultBusComponentName(Y4HostDefaultValue)));
  return ZEPStatus();
}

ZEPCollection<ZEPProperty> Y4Adapter::MergeConnectProperties(const ZEPCollection<ZEPProperty>& prmGiven) const {
  ZEPCollection<ZEPProperty> merged(vConnectProperties);
  // A frozen template still takes values; new names need the collection open.
  merged.AllowChange();
  merged.Set(prmGiven);
  if (!vConnectProperties.CanChange()) merged.DenyChange();
  return merged;
}

ZEPCollection<ZEPProperty> Y4Adapter::ConnectTextProperties(const char* prmConnParam) {
  const MVCommandLine line(std::string("dummy ") + (prmConnParam ? prmConnParam : ""), '/', ':',
                           MVCommandLine::NoCaseSensitive);
  ZEPCollection<ZEPProperty> properties;
  if (line.ArgPresent(Y4HostKey)) {
    std::string host = line.GetArg(Y4HostKey, "");
    if (host.empty()) host = getDefaultBusComponentName(Y4HostDefaultValue);
    properties.Add(ZEPProperty(Y4HostKey, ZEPData(host), ZEP::ReadWrite));
  }
  if (line.ArgPresent(Y4TimeoutKey)) {
    const long timeout = line.GetArg(Y4TimeoutKey, Y4TimeoutDefaultValue.AsInteger(0));
    properties.Add(ZEPProperty(Y4TimeoutKey, ZEPData(timeout, ZEP::Integer), ZEP::ReadWrite));
  }
  return properties;
}

// A connection that could not read its company number is discarded: its
// reasons are in the error slot. Until then the only references to it are
// those of its own classes, so it is held before they go: otherwise the
// last class would destroy it from inside the clearing of its own class
// map, and the hold taken afterwards would destroy it a second time.
ZEPConnection* Y4Adapter::vNewConnection(const std::string& prmConnName,
                                         const ZEPCollection<ZEPProperty>& prmConnParam) {
  Y4_TRACE();
  auto* connection = new Y4Connection(*this, prmConnName, MergeConnectProperties(prmConnParam));
  if (connection->IsValid()) return connection;
  const MVSmartPtr<Y4Connection> discard(connection);
  connection->RemoveAllClasses();
  return nullptr;
}

ZEPConnection* Y4Adapter::vNewConnection(const std::string& prmConnName, const char* prmConnParam) {
  Y4_TRACE();
  return vNewConnection(prmConnName, ConnectTextProperties(prmConnParam));
}

ZEPStatus Y4CheckDependants() {
  Y4_TRACE();
  const Y4Platform& platform = Y4Platform::Get();
  std::string directory;
  int error = 0;
  if (!platform.SystemDirectory(directory, error)) return Y4SystemError(__FILE__, __LINE__, error ? error : ENOENT);

  ZEPStatus status;
  std::string path = directory;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '/';
  path += erpsim::kConnectorFileName;

  if (!platform.FindFile(path))
    status.Add(ZEPErrorStr(__FILE__, __LINE__, Y4Msg::InstallationProblem,
                           "The Microsoft Java Virtual Machine \"%s\" is not installed.", path.c_str()));
  if (!platform.RegistryKeyExists(registry::Root::kClassesRoot, erpsim::kJavaMonikerKey))
    status.Add(ZEPErrorStr(__FILE__, __LINE__, Y4Msg::InstallationProblem,
                           "The installed Microsoft Java Virtual Machine \"%s\" is obsolete. Support for java "
                           "monikers is required.",
                           path.c_str()));
  try {
    const ZEPVersion version(path);
    if (version < kRequiredVersion) {
      ZEPStatus old = ZEPErrorStr(__FILE__, __LINE__, Y4Msg::InstallationProblem,
                                  "The installed Microsoft Java Virtual Machine \"%s\" is obsolete. ", path.c_str());
      old.SetContext("CurrentFileVersion", static_cast<ZEPData>(version));
      old.SetContext("RequiredFileVersion", static_cast<ZEPData>(kRequiredVersion));
      status.Add(old);
    }
  } catch (const ZEPStatus& s) {
    status.Add(s);
  }

  try {
    getVersion();
  } catch (const ZEPStatus& s) {
    ZEPStatus hinted = s;
    hinted.SetContext("Hint",
                      ZEPData("The ZoltaEAI Enterprise Connector is not installed properly. Check the CLASSPATH "
                              "environment variable."));
    status.Add(hinted);
  } catch (const com::ComError& e) {
    status.Add(ZEPSetComContext(e, ZEPY4MapComStatus(__FILE__, __LINE__, e)));
  }

  com::Ptr<IDispatch> item;
  ClearComErrorInfo();
  const HRESULT hr = com::CreateInstanceByName(erpsim::kItemProgID, nullptr, CLSCTX_ALL, IID_IDispatch,
                                               item.GetVoidAddress());
  if (FAILED(hr) && hr != E_NOINTERFACE) {
    const com::ComError e = ComErrorOfCall(hr);
    ZEPStatus s = ZEPSetComContext(e, ZEPY4MapComStatus(__FILE__, __LINE__, e));
    s.SetContext("Name", ZEPData(erpsim::kItemProgID));
    s.SetContext("Hint", ZEPData("Did you install the Enterprise VRX Pack?"));
    status.Add(s);
  }
  return status;
}

extern "C" ZEPAdapter* DllNewAdapter() {
  try {
    return new Y4Adapter();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

extern "C" int32_t DllRegisterServer() {
  std::string error;
  // The address of an object of this module's own: an exported name may
  // resolve to another module's export of the same name.
  const std::string self = module_loader::ModulePath(static_cast<const void*>(&gModuleStart), &error);
  if (self.empty()) return kFail;
  return ZEPAdapter::gRegister(Y4AdapterName, self.c_str()) ? 0 : kFail;
}

// Unregistering leaves the installation record as it is.
extern "C" int32_t DllUnregisterServer() { return 0; }
