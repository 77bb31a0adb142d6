// ZEPAdapter: the base object (registration, capabilities, the three
// property families), the connections opened through adapters, and the
// process-wide statics (the error slot, the library catalogue and the
// library's load and unload hooks). The installation record and the loader
// live in ZEPAdapterRegistry.cpp.
#include "ZEPAdapter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPMessage.h"
#include "ZEPView.h"
#include "mvcore/MVDebug.h"
#include "mvcore/MVSystem.h"

// ===========================================================================
// Process-wide statics

// Defined in this order, and before the load hook below, so that the slot
// and the catalogue pointer exist when the hook runs.
os_critical_section ZEPAdapter::gErrorCSection;
ZEPStatus ZEPAdapter::gErrorInternal;
std::atomic<bool> ZEPAdapter::gErrorPending{false};
ZEPMessage* ZEPAdapter::gMessageFileP = nullptr;
ZEPCollection<ZEPProperty> ZEPAdapter::gGlobalProperties;
ZEPAdapter::Manager ZEPAdapter::gManager;
ZEPAdapter::ConnectionMap ZEPAdapter::gConnectionPV;
ZEPTraceSwitch ZEPActivateStack;

ZEPTraceSwitch& ZEPTraceSwitch::operator=(bool prmOn) {
  MVDebug::SetTraceActive(prmOn);
  return *this;
}

ZEPTraceSwitch::operator bool() const { return MVDebug::IsTraceActive(); }

ZEPStatus ZEPAdapter::gAddError(int prmError) {
  std::lock_guard<os_critical_section> guard(gErrorCSection);
  gErrorInternal.Add(ZEPError(prmError));
  gErrorPending.store(true, std::memory_order_release);
  return gErrorInternal.Get(ZEPStatus::Last);
}

ZEPStatus ZEPAdapter::gAddError(const char* prmFile, unsigned int prmLine, int prmError) {
  std::lock_guard<os_critical_section> guard(gErrorCSection);
  gErrorInternal.Add(ZEPError(prmFile, prmLine, prmError));
  gErrorPending.store(true, std::memory_order_release);
  return gErrorInternal.Get(ZEPStatus::Last);
}

ZEPStatus ZEPAdapter::gAddError(const ZEPStatus& prmError) {
  // The empty status would be ignored: callers that put back what they took
  // out of the slot (mostly nothing) take no lock for it.
  if (prmError.IsEmpty()) return prmError;
  std::lock_guard<os_critical_section> guard(gErrorCSection);
  gErrorInternal.Add(prmError);
  gErrorPending.store(true, std::memory_order_release);
  return prmError;
}

// A look that finds the flag clear happened before any add still under way
// on another thread, as if it had taken the lock first.
ZEPStatus ZEPAdapter::gGetError(bool prmErase) {
  if (!gErrorPending.load(std::memory_order_acquire)) return ZEPStatus();
  std::lock_guard<os_critical_section> guard(gErrorCSection);
  ZEPStatus result = gErrorInternal;
  if (prmErase) {
    gErrorInternal.Clear();
    gErrorPending.store(false, std::memory_order_relaxed);
  }
  return result;
}

void ZEPAdapter::InitMessageFile(const void* prmModule) {
  CloseMessageFile();
  const std::string modulePath = MVGetModulePath(prmModule);
  const std::string directory = std::filesystem::path(modulePath).parent_path().string();
  gMessageFileP = new ZEPMessage(directory.c_str(), "ZEPLibMsgFile", "ENU", &ZEPMsg::Arguments);
}

void ZEPAdapter::CloseMessageFile() {
  delete gMessageFileP;
  gMessageFileP = nullptr;
}

ZEPMessage& ZEPAdapter::GetMessageFile() {
  if (gMessageFileP != nullptr) return *gMessageFileP;
  // No catalogue: one that has none open answers every fetch as invalid.
  static ZEPMessage closed("", "", "");
  return closed;
}

namespace {

// The library's load and unload hooks: the catalogue is opened from the
// library's own directory when the library is loaded and closed when it is
// unloaded.
struct LibraryLoadHook {
  LibraryLoadHook() {
    ZEPAdapter::InitMessageFile(reinterpret_cast<const void*>(&ZEPAdapter::InitMessageFile));
  }
  ~LibraryLoadHook() { ZEPAdapter::CloseMessageFile(); }
};

LibraryLoadHook gLibraryLoadHook;

}  // namespace

// ===========================================================================
// The adapter object and its connections

ZEPAdapter::ZEPAdapter(const std::string& prmName) : name(prmName) { Register(prmName, this); }

ZEPAdapter::~ZEPAdapter() {
  if (moduleHandle != nullptr) {
    ZEPStatus stt;
    gManager.UE().FireOnBeforeCloseAdapter(stt, *this);
    gManager.UE().FireOnAfterCloseAdapter(stt, *this);
    ZEPUserExitRemoveMarker(stt);
    if (!stt.IsOk()) gAddError(stt);
  }
  Unregister(this);
}

bool ZEPAdapter::vIsWritable() const { return false; }
bool ZEPAdapter::vIsReadable() const { return false; }
bool ZEPAdapter::vHasBatchSupport() const { return false; }
bool ZEPAdapter::vHasViewSupport() const { return false; }
bool ZEPAdapter::vCommitOnErrors() const { return true; }

ZEPConnection* ZEPAdapter::vNewConnection(const std::string&, const ZEPCollection<ZEPProperty>&) {
  gAddError(__FILE__, __LINE__, ZEPMsg::NotImplemented);
  return nullptr;
}

ZEPConnection* ZEPAdapter::vNewConnection(const std::string&, const char*) {
  gAddError(__FILE__, __LINE__, ZEPMsg::NotImplemented);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Property families: adapter, connect and global properties share one rule
// set over the family's collection, which may be missing.

namespace {

const ZEPCollection<ZEPProperty>& EmptyProperties() {
  static const ZEPCollection<ZEPProperty> empty;
  return empty;
}

const ZEPCollection<ZEPProperty>& AllOf(const ZEPCollection<ZEPProperty>* prmCollP) {
  return prmCollP != nullptr ? *prmCollP : EmptyProperties();
}

}  // namespace

const ZEPCollection<ZEPProperty>* ZEPAdapter::vInternalGetAdapterProperties() const { return nullptr; }
ZEPCollection<ZEPProperty>* ZEPAdapter::vInternalGetAdapterProperties() { return nullptr; }

ZEPStatus ZEPAdapter::vAddAdapterProperty(const ZEPProperty& prmProperty) {
  return ZEPCollection<ZEPProperty>::gAdd(vInternalGetAdapterProperties(), prmProperty);
}

ZEPStatus ZEPAdapter::vDelAdapterProperty(const std::string& prmName) {
  return ZEPCollection<ZEPProperty>::gErase(vInternalGetAdapterProperties(), prmName);
}

ZEPStatus ZEPAdapter::vSetAdapterProperties(const ZEPCollection<ZEPProperty>& prmProperties) {
  return ZEPCollection<ZEPProperty>::gSet(vInternalGetAdapterProperties(), prmProperties);
}

ZEPStatus ZEPAdapter::vSetAdapterProperty(const std::string& prmName, const ZEPData& prmValue) {
  return ZEPCollection<ZEPProperty>::gSet(vInternalGetAdapterProperties(), prmName, prmValue);
}

const ZEPCollection<ZEPProperty>& ZEPAdapter::vGetAdapterProperties() const {
  return AllOf(vInternalGetAdapterProperties());
}

const ZEPProperty& ZEPAdapter::vGetAdapterProperty(const std::string& prmName) const {
  return ZEPCollection<ZEPProperty>::gGet(vInternalGetAdapterProperties(), prmName);
}

ZEPStatus ZEPAdapter::vEvalAdapterProperties(ZEPCollection<ZEPProperty>&) const { return ZEPStatus(); }

const ZEPCollection<ZEPProperty>* ZEPAdapter::vInternalGetConnectProperties() const { return nullptr; }
ZEPCollection<ZEPProperty>* ZEPAdapter::vInternalGetConnectProperties() { return nullptr; }

ZEPStatus ZEPAdapter::vAddConnectProperty(const ZEPProperty& prmProperty) {
  return ZEPCollection<ZEPProperty>::gAdd(vInternalGetConnectProperties(), prmProperty);
}

ZEPStatus ZEPAdapter::vDelConnectProperty(const std::string& prmName) {
  return ZEPCollection<ZEPProperty>::gErase(vInternalGetConnectProperties(), prmName);
}

ZEPStatus ZEPAdapter::vSetConnectProperties(const ZEPCollection<ZEPProperty>& prmProperties) {
  return ZEPCollection<ZEPProperty>::gSet(vInternalGetConnectProperties(), prmProperties);
}

ZEPStatus ZEPAdapter::vSetConnectProperty(const std::string& prmName, const ZEPData& prmValue) {
  return ZEPCollection<ZEPProperty>::gSet(vInternalGetConnectProperties(), prmName, prmValue);
}

const ZEPCollection<ZEPProperty>& ZEPAdapter::vGetConnectProperties() const {
  return AllOf(vInternalGetConnectProperties());
}

const ZEPProperty& ZEPAdapter::vGetConnectProperty(const std::string& prmName) const {
  return ZEPCollection<ZEPProperty>::gGet(vInternalGetConnectProperties(), prmName);
}

ZEPStatus ZEPAdapter::vEvalConnectProperties(ZEPCollection<ZEPProperty>&) const { return ZEPStatus(); }

ZEPStatus ZEPAdapter::gAddGlobalProperty(const ZEPProperty& prmProperty) {
  return gGlobalProperties.Add(prmProperty);
}

ZEPStatus ZEPAdapter::gDelGlobalProperty(const std::string& prmName) { return gGlobalProperties.Erase(prmName); }

ZEPStatus ZEPAdapter::gSetGlobalProperties(const ZEPCollection<ZEPProperty>& prmProperties) {
  return gGlobalProperties.Set(prmProperties);
}

ZEPStatus ZEPAdapter::gSetGlobalProperty(const std::string& prmName, const ZEPData& prmValue) {
  return gGlobalProperties.Set(prmName, prmValue);
}

const ZEPCollection<ZEPProperty>& ZEPAdapter::gGetGlobalProperties() { return gGlobalProperties; }

const ZEPProperty& ZEPAdapter::gGetGlobalProperty(const std::string& prmName) {
  return gGlobalProperties.Get(prmName);
}

ZEPStatus ZEPAdapter::gEvalGlobalProperties(ZEPCollection<ZEPProperty>&) { return ZEPStatus(); }

// ---------------------------------------------------------------------------
// Opening and closing connections

template <class P>
ZEPConnection* ZEPAdapter::OpenWith(const std::string& prmConnName, const P& prmConnParam) {
  // A freshly loaded adapter has no reference yet: hold one for the call,
  // so that an adapter whose first open fails goes when this returns.
  MVSmartPtr<ZEPAdapter> hold(this);
  ZEPStatus stt = gGetError(true);
  ZEPConnection* connP = nullptr;
  UE().FireOnBeforeOpenConnection(stt, *this, connP);
  if (connP == nullptr && ZEPUserExitAllowsDefault(stt)) {
    connP = Open(prmConnName, vNewConnection(prmConnName, prmConnParam));
  }
  stt.Add(gGetError(true));
  UE().FireOnAfterOpenConnection(stt, *this, connP);
  ZEPUserExitRemoveMarker(stt);
  gAddError(stt);
  return connP;
}

ZEPConnection* ZEPAdapter::Open(const std::string& prmConnName, const ZEPCollection<ZEPProperty>& prmConnParam) {
  return OpenWith(prmConnName, prmConnParam);
}

ZEPConnection* ZEPAdapter::Open(const std::string& prmConnName, const char* prmConnParam) {
  return OpenWith(prmConnName, prmConnParam);
}

ZEPConnection* ZEPAdapter::Open(const std::string& prmConnName, ZEPConnection* prmConnection) {
  MV_TRACE_METHOD(ZEPAdapter);
  static unsigned anonymousCounter = 0;
  std::string key = prmConnName;
  if (key.empty()) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "_AnonymousConnection-%u", anonymousCounter++);
    key = buffer;
  } else if (gConnectionPV.count(key) != 0) {
    // Names are unique in the process: the connection that has it goes first.
    const ZEPStatus closed = gClose(prmConnName);
    if (!closed.IsOk()) gAddError(closed);
    auto it = gConnectionPV.find(key);
    if (it != gConnectionPV.end()) {
      // Still there (an exit kept it open): it loses its registration.
      MVSmartPtr<ZEPConnection> old = it->second;
      old->adapterSP->connectionPV.erase(old->registrationKey);
      gConnectionPV.erase(it);
      old->registrationKey.clear();
    }
  }
  if (prmConnection == nullptr) return nullptr;
  if (!prmConnection->vIsValid()) {
    MVSmartPtr<ZEPConnection> discard(prmConnection);
    return nullptr;
  }
  prmConnection->registrationKey = key;
  connectionPV[key] = prmConnection;
  gConnectionPV[key] = prmConnection;
  return prmConnection;
}

ZEPStatus ZEPAdapter::Close(const std::string& prmConnName) {
  MV_TRACE_METHOD(ZEPAdapter);
  // Our reference keeps the connection, and through it this adapter, alive
  // until the end; dropping it may destroy both.
  MVSmartPtr<ZEPConnection> conn(GetConnectionP(prmConnName));
  if (conn == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::ConnectionUnknown);
  ZEPStatus stt;
  UE().FireOnBeforeCloseConnection(stt, *conn);
  if (ZEPUserExitAllowsDefault(stt)) {
    auto it = gConnectionPV.find(prmConnName);
    if (it != gConnectionPV.end() && it->second == conn) gConnectionPV.erase(it);
    ConnectionMap& own = conn->adapterSP->connectionPV;
    auto mine = own.find(conn->registrationKey);
    if (mine != own.end() && mine->second == conn) own.erase(mine);
    conn->registrationKey.clear();
    if (!stt.IsError()) stt.Add(conn->Close());
  }
  UE().FireOnAfterCloseConnection(stt, *conn);
  ZEPUserExitRemoveMarker(stt);
  return stt;
}

// ---------------------------------------------------------------------------
// Lookups

ZEPConnection* ZEPAdapter::GetConnectionP(const std::string& prmConnName) const {
  MV_TRACE_METHOD(ZEPAdapter);
  auto it = gConnectionPV.find(prmConnName);
  return it == gConnectionPV.end() ? nullptr : it->second.GetPtr();
}

ZEPStatus ZEPAdapter::GetConnectionList(mvvector<ZEPConnection*>& prmList) const {
  MV_TRACE_METHOD(ZEPAdapter);
  for (const auto& entry : connectionPV) prmList.push_back(entry.second);
  return ZEPStatus();
}

ZEPStatus ZEPAdapter::GetConnectionList(mvvector<std::string>& prmList) const {
  mvvector<ZEPConnection*> connections;
  const ZEPStatus stt = GetConnectionList(connections);
  if (stt.IsError()) return stt;
  for (const ZEPConnection* conn : connections) prmList.push_back(conn->GetName());
  return stt;
}

ZEPClass* ZEPAdapter::GetClassP(const std::string& prmConnName, const std::string& prmClassName) const {
  MV_TRACE_METHOD(ZEPAdapter);
  ZEPConnection* conn = GetConnectionP(prmConnName);
  return conn == nullptr ? nullptr : conn->GetClassP(prmClassName, true);
}

ZEPClass* ZEPAdapter::GetClassP(const std::string& prmClassName) const { return gGetClassP(name, prmClassName); }

ZEPConnection* ZEPAdapter::gOpen(const std::string& prmAdapter, const std::string& prmConnName,
                                 const ZEPCollection<ZEPProperty>& prmConnParam) {
  MV_TRACE_STATIC(ZEPAdapter);
  ZEPAdapter* adapter = gGetInstance(prmAdapter);
  if (adapter == nullptr) {
    gAddError(__FILE__, __LINE__, ZEPMsg::OpenOnNoAdapter);
    return nullptr;
  }
  return adapter->Open(prmConnName, prmConnParam);
}

ZEPConnection* ZEPAdapter::gOpen(const std::string& prmAdapter, const std::string& prmConnName,
                                 const char* prmConnParam) {
  MV_TRACE_STATIC(ZEPAdapter);
  ZEPAdapter* adapter = gGetInstance(prmAdapter);
  if (adapter == nullptr) {
    gAddError(__FILE__, __LINE__, ZEPMsg::OpenOnNoAdapter);
    return nullptr;
  }
  return adapter->Open(prmConnName, prmConnParam);
}

ZEPStatus ZEPAdapter::gClose(const std::string& prmAdapter, const std::string& prmConnName) {
  MV_TRACE_STATIC(ZEPAdapter);
  ZEPConnection* conn = gGetConnectionP(prmAdapter, prmConnName);
  if (conn == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::ConnectionUnknown);
  return conn->Close();
}

ZEPStatus ZEPAdapter::gClose(const std::string& prmConnName) { return gClose(std::string(), prmConnName); }

ZEPStatus ZEPAdapter::gCloseAll(const std::string& prmAdapter) {
  MV_TRACE_STATIC(ZEPAdapter);
  mvvector<ZEPConnection*> connections;
  gGetConnectionList(connections, prmAdapter);
  // Each close may drop the last reference of a connection further down the
  // list (and of its adapter): hold them all first.
  std::vector<MVSmartPtr<ZEPConnection>> held(connections.begin(), connections.end());
  ZEPStatus stt;
  for (const auto& conn : held) stt.Add(conn->Close());
  return stt;
}

namespace {
// The cancellers of gAddCallCanceller; plug-ins stay loaded for the life of the process,
// so their functions stay valid.
struct CallCanceller {
  void (*cancel)();
  void (*cancelUntilWithdrawn)();  // with withdraw, or both null
  void (*withdraw)();
  bool operator==(const CallCanceller&) const = default;
};
std::mutex gCancellersLock;
// A lasting cancel is in force (until its withdrawal): a plug-in loaded meanwhile is
// cancelled as it is added, so that its first call does not wait either.
bool gCancelledUntilWithdrawn = false;
std::vector<CallCanceller>& Cancellers() {
  static std::vector<CallCanceller> cancellers;
  return cancellers;
}
}  // namespace

void ZEPAdapter::gAddCallCanceller(void (*prmCancel)(), void (*prmCancelUntilWithdrawn)(), void (*prmWithdraw)()) {
  if (prmCancel == nullptr) return;
  // A lasting cancel that could not be withdrawn would cut the process's calls for good.
  if (prmCancelUntilWithdrawn == nullptr || prmWithdraw == nullptr) prmCancelUntilWithdrawn = prmWithdraw = nullptr;
  const CallCanceller added{prmCancel, prmCancelUntilWithdrawn, prmWithdraw};
  std::lock_guard<std::mutex> lock(gCancellersLock);
  std::vector<CallCanceller>& cancellers = Cancellers();
  if (std::find(cancellers.begin(), cancellers.end(), added) != cancellers.end()) return;
  cancellers.push_back(added);
  if (gCancelledUntilWithdrawn) (added.cancelUntilWithdrawn != nullptr ? added.cancelUntilWithdrawn : added.cancel)();
}

void ZEPAdapter::gCancelRunningCalls() {
  std::lock_guard<std::mutex> lock(gCancellersLock);
  for (const CallCanceller& canceller : Cancellers()) canceller.cancel();
}

void ZEPAdapter::gCancelCallsUntilWithdrawn() {
  std::lock_guard<std::mutex> lock(gCancellersLock);
  gCancelledUntilWithdrawn = true;
  for (const CallCanceller& canceller : Cancellers()) {
    if (canceller.cancelUntilWithdrawn != nullptr) {
      canceller.cancelUntilWithdrawn();
    } else {
      canceller.cancel();
    }
  }
}

void ZEPAdapter::gWithdrawCallCancel() {
  std::lock_guard<std::mutex> lock(gCancellersLock);
  gCancelledUntilWithdrawn = false;
  for (const CallCanceller& canceller : Cancellers())
    if (canceller.withdraw != nullptr) canceller.withdraw();
}

ZEPConnection* ZEPAdapter::gGetConnectionP(const std::string& prmAdapter, const std::string& prmConnName) {
  MV_TRACE_STATIC(ZEPAdapter);
  if (prmAdapter.empty()) {
    auto it = gConnectionPV.find(prmConnName);
    return it == gConnectionPV.end() ? nullptr : it->second.GetPtr();
  }
  ZEPAdapter* adapter = gGetInstance(prmAdapter);
  return adapter == nullptr ? nullptr : adapter->GetConnectionP(prmConnName);
}

ZEPConnection* ZEPAdapter::gGetConnectionP(const std::string& prmConnName) {
  return gGetConnectionP(std::string(), prmConnName);
}

ZEPStatus ZEPAdapter::gGetConnectionList(mvvector<ZEPConnection*>& prmList, const std::string& prmAdapter) {
  MV_TRACE_STATIC(ZEPAdapter);
  if (prmAdapter.empty()) {
    for (const auto& entry : gConnectionPV) prmList.push_back(entry.second);
    return ZEPStatus();
  }
  ZEPAdapter* adapter = gGetInstance(prmAdapter);
  if (adapter == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::ListOnNoAdapter);
  return adapter->GetConnectionList(prmList);
}

ZEPStatus ZEPAdapter::gGetConnectionList(mvvector<std::string>& prmList, const std::string& prmAdapter) {
  mvvector<ZEPConnection*> connections;
  const ZEPStatus stt = gGetConnectionList(connections, prmAdapter);
  if (stt.IsError()) return stt;
  for (const ZEPConnection* conn : connections) prmList.push_back(conn->GetName());
  return stt;
}

ZEPClass* ZEPAdapter::gGetClassP(const std::string& prmAdapter, const std::string& prmConnName,
                                 const std::string& prmClassName) {
  MV_TRACE_STATIC(ZEPAdapter);
  ZEPConnection* conn = gGetConnectionP(prmAdapter, prmConnName);
  return conn == nullptr ? nullptr : conn->GetClassP(prmClassName, true);
}

ZEPClass* ZEPAdapter::gGetClassP(const std::string& prmAdapter, const std::string& prmClassName) {
  const std::string::size_type sep = prmClassName.find("::");
  if (sep == std::string::npos) return nullptr;
  return gGetClassP(prmAdapter, prmClassName.substr(0, sep), prmClassName.substr(sep + 2));
}

ZEPClass* ZEPAdapter::gGetClassP(const std::string& prmClassName) { return gGetClassP(std::string(), prmClassName); }

namespace {

template <class L>
ZEPStatus ClassList(L& prmList, const std::string& prmConnection, ZEP::ClassScope prmScope) {
  if (prmConnection.empty()) {
    for (const auto& entry : ZEPAdapter::gConnectionPV) entry.second->vGetClassList(prmList, prmScope);
    return ZEPStatus();
  }
  ZEPConnection* conn = ZEPAdapter::gGetConnectionP(prmConnection);
  if (conn == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::ConnectionUnknown);
  return conn->vGetClassList(prmList, prmScope);
}

}  // namespace

ZEPStatus ZEPAdapter::gGetClassList(mvvector<std::string>& prmList, const std::string& prmConnection,
                                    ZEP::ClassScope prmScope) {
  MV_TRACE_STATIC(ZEPAdapter);
  return ClassList(prmList, prmConnection, prmScope);
}

ZEPStatus ZEPAdapter::gGetClassList(mvvector<ZEPClass*>& prmList, const std::string& prmConnection,
                                    ZEP::ClassScope prmScope) {
  MV_TRACE_STATIC(ZEPAdapter);
  return ClassList(prmList, prmConnection, prmScope);
}

// ---------------------------------------------------------------------------
// Views by name

ZEPView* ZEPAdapter::CreateView(const std::string& prmViewName, const std::string& prmSourceName,
                                const char** prmFieldList, const char** prmFieldDef, bool prmStrict) {
  MV_TRACE_METHOD(ZEPAdapter);
  auto it = viewPV.find(prmViewName);
  if (it != viewPV.end()) {
    if (prmStrict) {
      gAddError(__FILE__, __LINE__, ZEPMsg::ViewExists);
      return nullptr;
    }
    viewPV.erase(it);
  }
  ZEPView* view = new ZEPView(*this, prmViewName, prmSourceName, prmFieldList, prmFieldDef);
  viewPV[prmViewName] = view;
  return view;
}

ZEPView* ZEPAdapter::ReplaceView(const std::string& prmViewName, const std::string& prmSourceName,
                                 const char** prmFieldList, const char** prmFieldDef, bool prmStrict) {
  MV_TRACE_METHOD(ZEPAdapter);
  if (prmStrict && viewPV.count(prmViewName) == 0) {
    gAddError(__FILE__, __LINE__, ZEPMsg::ViewUnknown);
    return nullptr;
  }
  return CreateView(prmViewName, prmSourceName, prmFieldList, prmFieldDef, false);
}

ZEPView* ZEPAdapter::GetViewP(const std::string& prmViewName) const {
  MV_TRACE_METHOD(ZEPAdapter);
  auto it = viewPV.find(prmViewName);
  return it == viewPV.end() ? nullptr : it->second.GetPtr();
}

ZEPStatus ZEPAdapter::DeleteView(const std::string& prmViewName) {
  MV_TRACE_METHOD(ZEPAdapter);
  auto it = viewPV.find(prmViewName);
  if (it == viewPV.end()) return gAddError(__FILE__, __LINE__, ZEPMsg::ViewUnknown);
  viewPV.erase(it);
  return ZEPStatus();
}

ZEPView* ZEPAdapter::gCreateView(const std::string& prmAdapterName, const std::string& prmViewName,
                                 const std::string& prmSourceName, const char** prmFieldList,
                                 const char** prmFieldDef, bool prmStrict) {
  ZEPAdapter* adapter = gGetInstance(prmAdapterName);
  return adapter == nullptr ? nullptr
                            : adapter->CreateView(prmViewName, prmSourceName, prmFieldList, prmFieldDef, prmStrict);
}

ZEPView* ZEPAdapter::gReplaceView(const std::string& prmAdapterName, const std::string& prmViewName,
                                  const std::string& prmSourceName, const char** prmFieldList,
                                  const char** prmFieldDef, bool prmStrict) {
  ZEPAdapter* adapter = gGetInstance(prmAdapterName);
  return adapter == nullptr ? nullptr
                            : adapter->ReplaceView(prmViewName, prmSourceName, prmFieldList, prmFieldDef, prmStrict);
}

ZEPView* ZEPAdapter::gGetViewP(const std::string& prmAdapterName, const std::string& prmViewName) {
  ZEPAdapter* adapter = gGetInstance(prmAdapterName);
  return adapter == nullptr ? nullptr : adapter->GetViewP(prmViewName);
}

ZEPStatus ZEPAdapter::gDeleteView(const std::string& prmAdapterName, const std::string& prmViewName) {
  ZEPAdapter* adapter = gGetInstance(prmAdapterName);
  return adapter == nullptr ? ZEPStatus() : adapter->DeleteView(prmViewName);
}
