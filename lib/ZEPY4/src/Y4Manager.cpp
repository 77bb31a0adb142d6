// Y4Manager: the classes and operations of a VRX library, and its manager
// COM object: creation, late-bound calls, commit and the error documents.
#include "Y4Manager.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Y4Adapter.h"
#include "Y4Class.h"
#include "Y4ComUtil.h"
#include "Y4Connection.h"
#include "Y4Connector.h"
#include "Y4Convert.h"
#include "Y4Object.h"
#include "Y4Operation.h"
#include "Y4Text.h"
#include "Y4Trace.h"
#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPObjectsStatus.h"
#include "comrt/bstr.h"
#include "comrt/classtable.h"
#include "comrt/dispinvoke.h"
#include "comrt/moniker.h"

// Indexed by MemberId, so the order here must follow the enum. Init resolves name i into entry i
// of its id table, and looks up the names from getIteratorId on as optional.
const char* const Y4Manager::kMemberNames[NB_ID] = {
    "getTimeOut",   "setTimeOut",  "initialize", "add",         "remove",        "synchronize", "releaseAll",
    "close",        "getException", "getIterator", "release",   "cancelCalls",   "withdrawCancel"};

namespace {

// The manager objects of the process that a stop reaches (see
// gCancelCalls): those that offer "cancelCalls", from Init to Exit, with
// the cancel in force. The lock is held while one of them is told, so that
// Exit, which waits for it, never releases an object being called.
struct Stoppable {
  // Held raw while the entry is listed. Exit takes the entry out under the lock before it drops
  // ip_, so a stop never reaches an object that is being closed.
  IDispatch* object;
  // The ids are kept with the object, so a stop calls them without a name lookup while the lock is
  // held.
  DISPID cancel, withdraw;
};
std::mutex gStoppableLock;
std::vector<Stoppable> gStoppable;
// Set by gCancelCallsUntilWithdrawn and cleared by gWithdrawCallCancel. Init reads it under the
// lock, so an object made during a cancel in force is told at once.
bool gCancelInForce = false;

// A stop's call; a failure changes nothing of the stop (the wait it was to
// cut ends at its time-out).
void Tell(const Stoppable& prmManager, DISPID prmId, std::initializer_list<com::Variant> prmArgs) {
  try {
    // The result type is VT_EMPTY, so any answer is dropped; only com::ComError is caught here.
    DispatchCall(prmManager.object, prmId, VT_EMPTY, prmArgs);
  } catch (const com::ComError&) {
  }
}

// The locale id given to every Invoke made by invoke.
constexpr LCID kLocale = 0x800;
constexpr uint32_t kClassContext = 0x17;  // in-process server and handler, local and remote server
// Node type codes compared with the answer of getNodeType in GetError: element nodes are walked
// into, text nodes are read.
constexpr short kElementNode = 1;
constexpr short kTextNode = 3;

// The late-bound calls on the connector's node objects, by name.
com::Variant Call(IDispatch* prmObject, const char* prmName, std::initializer_list<com::Variant> prmArgs = {}) {
  // Goes through com::Invoke by name, so each call resolves the member name on that object.
  return com::Invoke(prmObject, prmName, DISPATCH_METHOD, prmArgs);
}
com::Ptr<IDispatch> CallObject(IDispatch* prmObject, const char* prmName,
                               std::initializer_list<com::Variant> prmArgs = {}) {
  com::Variant result = Call(prmObject, prmName, prmArgs);
  // Any answer that is not an object (empty, null or another type) gives a null pointer, which
  // every caller tests.
  if (result.vt != VT_DISPATCH) return nullptr;
  return result.pdispVal;
}
std::string CallString(IDispatch* prmObject, const char* prmName) {
  com::Variant result = Call(prmObject, prmName);
  // Empty and null answers give ""; any other type is converted to a string first.
  if (result.vt == VT_EMPTY || result.vt == VT_NULL) return std::string();
  if (result.vt != VT_BSTR) result.ChangeType(VT_BSTR);
  return result.ToString();
}
bool HasChildNodes(IDispatch* prmNode) {
  com::Variant result = Call(prmNode, "hasChildNodes");
  // Converted to VT_BOOL, so any answer that converts works; anything other than VARIANT_FALSE
  // counts as true.
  result.ChangeType(VT_BOOL);
  return result.boolVal != VARIANT_FALSE;
}
long CallLong(IDispatch* prmObject, const char* prmName) {
  com::Variant result = Call(prmObject, prmName);
  // Converted to a 32-bit integer, as the DOM's getLength and getNodeType answer.
  result.ChangeType(VT_I4);
  return result.lVal;
}

// The error documents of the connector's exception object, in order.
std::vector<com::Ptr<IDispatch>> ErrorsOf(IDispatch* prmException) {
  std::vector<com::Ptr<IDispatch>> errors;
  // A null or non-object enumeration gives an empty list; the elements themselves may be null, and
  // callers skip those.
  com::Ptr<IDispatch> enumeration = CallObject(prmException, "getErrors");
  while (enumeration && hasMoreElements(enumeration.Get())) errors.push_back(nextElement(enumeration.Get()));
  return errors;
}

// The COM error of a failed Invoke: the exception record's wCode when it
// has one, else its scode.
com::ComError InvokeError(HRESULT prmHResult, EXCEPINFO& prmException) {
  // Without DISP_E_EXCEPTION the record carries nothing; it is cleared and the HRESULT itself
  // becomes the error.
  if (prmHResult != DISP_E_EXCEPTION) {
    ClearExcepInfo(&prmException);
    return com::ComError(prmHResult);
  }
  // A deferred record is filled before its fields are read.
  if (prmException.pfnDeferredFillIn) prmException.pfnDeferredFillIn(&prmException);
  // wCode wins when set. When both wCode and scode are 0, the code falls back to prmHResult,
  // DISP_E_EXCEPTION.
  HRESULT code = prmException.wCode ? com::ComError::WCodeToHRESULT(prmException.wCode) : prmException.scode;
  if (code == 0) code = prmHResult;
  // Description and source are read into the error before the record is cleared.
  com::ComError error(code, com::Bstr(prmException.bstrDescription, true).str(),
                      com::Bstr(prmException.bstrSource, true).str());
  ClearExcepInfo(&prmException);
  return error;
}

}  // namespace

// Builds the name from the end of the path and stops at the nearest "old" or "new". Example:
// {"Errors","new","CUST","CNUM"} gives "CNUM", then "CUST.CNUM", then "new.CUST.CNUM", which is
// returned. An empty path gives "".
std::string keyOfNode(const std::vector<std::string>& prmPath) {
  std::string name;
  for (auto it = prmPath.rbegin(); it != prmPath.rend(); ++it) {
    name = name.empty() ? *it : *it + "." + name;
    if (*it == "old" || *it == "new") return name;
  }
  return std::string();
}

Y4Manager::Y4Manager(Y4Connection& prmConnection, const std::string& prmDllName)
    : connection_(prmConnection), dllName_(prmDllName) {
  // Every id starts at -1, so releaseImplemented and getIteratorImplemented answer false until
  // Init stores the resolved ids.
  dIds_.fill(-1);
}

// "close" may fail; a destructor reports that and never throws it.
Y4Manager::~Y4Manager() {
  try {
    Exit();
  } catch (const com::ComError& e) {
    ZEPAdapter::gAddError(ZEPSetComContext(e, ZEPY4MapComStatus(__FILE__, __LINE__, e)));
  }
  // Slots handed to the connection by RegisterClasses are null here, so only classes still owned
  // are deleted. The classes in classesByNativeName_ are not deleted.
  for (auto& entry : classes_) delete entry.second;
  for (auto& entry : operations_) delete entry.second;
}

Y4Class* Y4Manager::NewClass(const std::string& prmName) {
  // operator[] makes a null slot for a new name, and deleting that null slot does nothing; an
  // existing class of that name is deleted before the new one takes its place.
  Y4Class*& slot = classes_[prmName];
  delete slot;
  slot = new Y4Class(connection_, *this, prmName);
  return slot;
}

Y4Class* Y4Manager::GetClass(const std::string& prmName) const {
  auto it = classes_.find(prmName);
  return it == classes_.end() ? nullptr : it->second;
}

std::vector<Y4Class*> Y4Manager::GetClasses() const {
  std::vector<Y4Class*> classes;
  // Skips the null slots that RegisterClasses leaves.
  for (const auto& entry : classes_)
    if (entry.second) classes.push_back(entry.second);
  return classes;
}

Y4Class* Y4Manager::GetClassByNativeName(const std::string& prmNativeName) const {
  // Once RegisterClasses has filled the native-name map, that map answers alone. Before that,
  // classes_ is scanned, comparing native names with ==.
  if (!classesByNativeName_.empty()) {
    auto it = classesByNativeName_.find(prmNativeName);
    return it == classesByNativeName_.end() ? nullptr : it->second;
  }
  for (const auto& entry : classes_)
    if (entry.second && entry.second->GetNativeName() == prmNativeName) return entry.second;
  return nullptr;
}

Y4Operation* Y4Manager::NewOperation(const std::string& prmName) {
  Y4Operation*& slot = operations_[prmName];
  delete slot;
  slot = new Y4Operation(*this, prmName);
  return slot;
}

Y4Operation* Y4Manager::GetOperation(const std::string& prmName) const {
  auto it = operations_.find(prmName);
  return it == operations_.end() ? nullptr : it->second;
}

void Y4Manager::GetOperations(const Y4Class& prmClass, std::vector<Y4Operation*>& prmOperations) const {
  for (const auto& entry : operations_) {
    entry.second->GetOpType();
    if (entry.second->GetDllClassP() == &prmClass) prmOperations.push_back(entry.second);
  }
}

std::vector<Y4Operation*> Y4Manager::GetAllOperations() const {
  std::vector<Y4Operation*> operations;
  for (const auto& entry : operations_) operations.push_back(entry.second);
  return operations;
}

void Y4Manager::GetServices(std::vector<std::string>& prmServices) const {
  for (const auto& entry : operations_) {
    const int type = entry.second->GetOpType();
    // Both kinds of service are listed, each as "<manager name>::<operation name>".
    if (type == Y4Operation::Service || type == Y4Operation::DllService)
      prmServices.push_back(name_ + "::" + entry.second->GetName());
  }
}

bool Y4Manager::IsValid() const {
  // A library without a CLSID is never valid.
  if (clsid_ == GUID_NULL) return false;
  for (const auto& entry : classes_) {
    const Y4Class* cls = entry.second;
    if (!cls) continue;
    // A class without a CLSID, or one whose formal name the connection already holds, makes the
    // whole library invalid.
    if (cls->GetClassID() == GUID_NULL || connection_.GetClassP(cls->GetFormalName(), false)) return false;
  }
  return true;
}

void Y4Manager::RegisterClasses() {
  Y4_TRACE();
  // Each class is added to the connection and then registered; its slot is nulled, so the manager
  // no longer deletes it and GetClass answers null for it. It stays reachable by its native name.
  for (auto& entry : classes_) {
    Y4Class* cls = entry.second;
    if (!cls) continue;
    connection_.AddClass(*cls);
    cls->Register();
    entry.second = nullptr;
    classesByNativeName_[cls->GetNativeName()] = cls;
  }
  for (auto& entry : operations_) {
    Y4Operation& operation = *entry.second;
    // TypeMask strips the bits beyond the kind. Operations without an element class are not
    // attached; those of the other kinds are attached as list, show or service operations.
    const int type = operation.GetOpType() & Y4Operation::TypeMask;
    Y4Class* cls = operation.GetDllClassP();
    if (!cls) continue;
    if (type == Y4Operation::List) cls->ListOperation(operation);
    if (type == Y4Operation::Show) cls->ShowOperation(operation);
    if (type == Y4Operation::Service) cls->ServiceOperation(operation);
  }
}

// The object counts as made only once it is initialised: a failure leaves
// no half-made object behind, and the next use tries again.
void Y4Manager::Init() {
  Y4_TRACE();
  // Already made: nothing to do, so callers may call Init before every use.
  if (ip_) return;
  com::Ptr<IUnknown> unknown;
  com::Ptr<IDispatch> object;
  // Clears stale COM error info, so ComErrorOfCall reads only this creation's error.
  ClearComErrorInfo();
  // Create, then OleRun, then QueryInterface for IDispatch. Each step runs only if the one before
  // it succeeded, so hr holds the first failure.
  HRESULT hr = CoCreateInstance(clsid_, nullptr, kClassContext, IID_IUnknown, unknown.GetVoidAddress());
  if (SUCCEEDED(hr)) hr = OleRun(unknown.Get());
  if (SUCCEEDED(hr)) hr = unknown->QueryInterface(IID_IDispatch, object.GetVoidAddress());
  if (FAILED(hr)) {
    const com::ComError error = ComErrorOfCall(hr);
    ZEPStatus status = ZEPY4MapComStatus(__FILE__, __LINE__, error);
    status.SetContext("Name", ZEPData(name_));
    status.SetContext("Path", ZEPData(dllName_));
    status.SetContext("CLSID", ZEPData(CLSIDAsString(clsid_)));
    throw ZEPSetComContext(error, status);
  }
  // The ids go into a local array and the object stays local. A failure below drops both, leaving
  // dIds_ and ip_ untouched.
  std::array<DISPID, NB_ID> ids;
  for (int i = 0; i < NB_ID; ++i)
    ids[i] = GetIDsOfNames(object.Get(), kMemberNames[i], i >= getIteratorId);
  // Each operation resolves its own dispatch information on the new object.
  for (auto& entry : operations_) entry.second->GetDispatchInfo(object.Get());
  try {
    // Time-out and component name are set on the object before it is published. A failure becomes
    // a status with "Name" and "Path".
    DispatchCall(object.Get(), ids[setTimeOutId], VT_EMPTY, {static_cast<int32_t>(connection_.GetTimeout())});
    DispatchCall(object.Get(), ids[initializeId], VT_EMPTY, {com::Variant(connection_.GetComponentName())});
  } catch (const com::ComError& e) {
    ZEPStatus status = ZEPSetComContext(e, ZEPY4MapComStatus(__FILE__, __LINE__, e));
    status.SetContext("Name", ZEPData(name_));
    status.SetContext("Path", ZEPData(dllName_));
    throw status;
  }
  // Publishing both only after the two calls succeeded is what keeps a half-made object out of
  // ip_.
  dIds_ = ids;
  ip_ = object;
  // Only objects with both cancel members are listed. Under the lock, a new one learns of a cancel
  // already in force, with true as the other objects did.
  if (dIds_[cancelCallsId] != -1 && dIds_[withdrawCancelId] != -1) {
    std::lock_guard<std::mutex> lock(gStoppableLock);
    gStoppable.push_back({ip_.Get(), dIds_[cancelCallsId], dIds_[withdrawCancelId]});
    if (gCancelInForce) Tell(gStoppable.back(), dIds_[cancelCallsId], {com::Variant(true)});
  }
}

void Y4Manager::gCancelCalls() {
  std::lock_guard<std::mutex> lock(gStoppableLock);
  // false asks each object to cut only the waits under way now; gCancelCallsUntilWithdrawn passes
  // true instead.
  for (const Stoppable& manager : gStoppable) Tell(manager, manager.cancel, {com::Variant(false)});
}

void Y4Manager::gCancelCallsUntilWithdrawn() {
  std::lock_guard<std::mutex> lock(gStoppableLock);
  gCancelInForce = true;
  for (const Stoppable& manager : gStoppable) Tell(manager, manager.cancel, {com::Variant(true)});
}

void Y4Manager::gWithdrawCallCancel() {
  std::lock_guard<std::mutex> lock(gStoppableLock);
  gCancelInForce = false;
  // Clearing the flag under the same lock means no object made afterwards is told to cancel.
  for (const Stoppable& manager : gStoppable) Tell(manager, manager.withdraw, {});
}

void Y4Manager::Exit() {
  // The change lists are forgotten even when there is no object.
  unsaved_.clear();
  saved_.clear();
  if (!ip_) return;
  {
    std::lock_guard<std::mutex> lock(gStoppableLock);
    // Under the lock, this waits for any stop telling this object, then unlists it.
    gStoppable.erase(std::remove_if(gStoppable.begin(), gStoppable.end(),
                                    [this](const Stoppable& m) { return m.object == ip_.Get(); }),
                     gStoppable.end());
  }
  // ip_ is nulled before "close", so a close that throws still leaves the manager without the
  // object. The local copy keeps the object alive through the call.
  com::Ptr<IDispatch> object = ip_;
  ip_ = nullptr;
  DispatchCall(object.Get(), dIds_[closeId], VT_EMPTY);
}

void Y4Manager::setTimeOut(long prmTimeOut) {
  DispatchCall(ip_.Get(), dIds_[setTimeOutId], VT_EMPTY, {static_cast<int32_t>(prmTimeOut)});
}
void Y4Manager::initialize(const std::string& prmComponent) {
  DispatchCall(ip_.Get(), dIds_[initializeId], VT_EMPTY, {com::Variant(prmComponent)});
}
void Y4Manager::add(IDispatch* prmObject) {
  // Only add and remove call Init; the other wrappers use ip_ as it stands.
  Init();
  DispatchCall(ip_.Get(), dIds_[addId], VT_EMPTY, {com::Variant(prmObject)});
}
// A new object may be deleted before anything else used the manager.
void Y4Manager::remove(IDispatch* prmObject) {
  Init();
  DispatchCall(ip_.Get(), dIds_[removeId], VT_EMPTY, {com::Variant(prmObject)});
}
void Y4Manager::synchronize() { DispatchCall(ip_.Get(), dIds_[synchronizeId], VT_EMPTY); }
void Y4Manager::release(IDispatch* prmObject) {
  // When "release" was not found, E_NOTIMPL is thrown without calling the object.
  if (!releaseImplemented()) com::ThrowComError(E_NOTIMPL);
  DispatchCall(ip_.Get(), dIds_[releaseId], VT_EMPTY, {com::Variant(prmObject)});
}
void Y4Manager::releaseAll() { DispatchCall(ip_.Get(), dIds_[releaseAllId], VT_EMPTY); }
void Y4Manager::close() { DispatchCall(ip_.Get(), dIds_[closeId], VT_EMPTY); }
com::Ptr<IDispatch> Y4Manager::getException() { return DispatchObject(ip_.Get(), dIds_[getExceptionId]); }
com::Ptr<IDispatch> Y4Manager::getIterator() { return DispatchObject(ip_.Get(), dIds_[getIteratorId]); }

com::Ptr<IDispatch> Y4Manager::invoke(DISPID prmId, Y4Operation& prmOperation,
                                      const std::vector<ZEPData>& prmArguments) {
  Y4_TRACE();
  const unsigned count = prmOperation.GetNbInOperand();
  // The call's text is built before any check, so every status thrown below carries it in "Call".
  std::string call = name_ + "::" + prmOperation.GetName() + "(";
  for (std::size_t i = 0; i < prmArguments.size(); ++i) {
    if (i) call += ", ";
    call += prmArguments[i].AsString(std::string(), '"', '"');
  }
  call += ")";
  // A short list would leave arguments unset, a long one would be cut.
  if (prmArguments.size() != count) {
    ZEPStatus status = ZEPErrorStr(__FILE__, __LINE__, Y4Msg::OperandError, "Operation \"%s\" expects %d arguments, %d given",
                                   prmOperation.GetName().c_str(), static_cast<int>(count),
                                   static_cast<int>(prmArguments.size()));
    status.SetContext("Path", ZEPData(dllName_));
    status.SetContext("Call", ZEPData(call));
    throw status;
  }
  com::ComError error(S_OK);
  try {
    // Invoke takes its arguments last first, so operand k goes to slot count-1-k. Example: with
    // count 3, argument 0 fills arguments[2].
    std::vector<com::Variant> arguments(count);
    // An argument without a value (Null) is omitted: the connector's way of
    // asking for nothing by that operand, where any value would ask for
    // something.
    for (unsigned k = 0; k < count; ++k) {
      const ZEPData& value = prmArguments[k];
      if (value.GetType() == ZEP::Null || value.GetType() == ZEP::Undefined)
        arguments[count - 1 - k] = com::Variant::Missing();
      else
        ZEPDataAsVariant(arguments[count - 1 - k], value, prmOperation.GetOperand(k)->GetNativeType());
    }
    // No named arguments; the argument pointer is null when the operation has no in-operands.
    DISPPARAMS params = {count ? static_cast<VARIANT*>(arguments.data()) : nullptr, nullptr, count, 0};
    com::Variant result;
    EXCEPINFO exception = {};
    UINT argError = 0;
    // With no object, the call becomes an E_POINTER failure rather than a call through null.
    const HRESULT hr = ip_ ? ip_->Invoke(prmId, IID_NULL, kLocale, DISPATCH_METHOD, &params, &result, &exception,
                                         &argError)
                           : E_POINTER;
    if (SUCCEEDED(hr)) {
      // A result that is not an object gives null.
      if (result.vt != VT_DISPATCH) return nullptr;
      return result.pdispVal;
    }
    IErrorInfo* stale = nullptr;
    // GetErrorInfo hands over and clears the thread's error object, which is released. The error
    // is built from the EXCEPINFO instead.
    if (GetErrorInfo(0, &stale) == S_OK && stale) stale->Release();
    error = InvokeError(hr, exception);
  } catch (const com::ComError& e) {
    // A conversion or COM failure thrown while building the arguments takes the same path as a
    // failed Invoke, and gets the same context.
    error = e;
  }
  ZEPStatus status = ZEPSetComContext(error, ZEPY4MapComStatus(__FILE__, __LINE__, error));
  status.SetContext("Path", ZEPData(dllName_));
  status.SetContext("Call", ZEPData(call));
  status.SetContext("Signature", ZEPData(MethodSignature(ip_.Get(), prmId)));
  // The status is enriched with the connector's error documents before it is thrown.
  throw GetStatus(status);
}

ZEPStatus Y4Manager::GetStatus(const com::ComError& prmError, const ZEPStatus& prmStatus) {
  return GetStatus(ZEPSetComContext(prmError, prmStatus));
}

// The error documents may be unreadable themselves; the status in hand
// is reported then as it is.
ZEPStatus Y4Manager::GetStatus(const ZEPStatus& prmStatus) {
  ZEPStatus result = prmStatus;
  // Without an object there is no exception object to read, so the status is returned as given.
  if (!ip_) return result;
  try {
    com::Ptr<IDispatch> exception = getException();
    if (exception) {
      for (const com::Ptr<IDispatch>& document : ErrorsOf(exception.Get())) {
        if (!document || !HasChildNodes(document.Get())) continue;
        com::Ptr<IDispatch> children = CallObject(document.Get(), "getChildNodes");
        const long length = CallLong(children.Get(), "getLength");
        for (long i = 0; i < length; ++i) {
          com::Ptr<IDispatch> child = CallObject(children.Get(), "item", {static_cast<int32_t>(i)});
          if (!child) continue;
          // Each child node of an error document becomes a status of its own.
          ZEPStatus status = ZEPErrorCondition(ZEP::Error, Y4Msg::ComError, __FILE__, __LINE__, "ZoltaERP Error.");
          std::vector<std::string> path;
          // A child with no children of its own is read as the text of "MessageDescription".
          if (!HasChildNodes(child.Get())) path.push_back("MessageDescription");
          GetError(child.Get(), path, status);
          // A status that gathered exactly one value is replaced by one whose message is that
          // value. Example: only MessageDescription "Customer locked" gives the message "Customer
          // locked" with no context.
          if (status.GetContext().size() == 1) {
            const std::string text = status.GetContext().begin()->second.AsString();
            status = ZEPErrorCondition(ZEP::Error, Y4Msg::ComError, __FILE__, __LINE__, text.c_str());
          }
          result.Add(status);
        }
      }
    }
  } catch (const com::ComError&) {
  } catch (const ZEPStatus&) {
  }
  // Once document statuses were added, the original "Description" is dropped from the context.
  if (result.GetNbStatus() > 1) result.DelContext("Description");
  return result;
}

void Y4Manager::GetError(IDispatch* prmNode, std::vector<std::string>& prmPath, ZEPStatus& prmStatus) const {
  // Recursive walk. prmPath holds the names of the element ancestors and is restored by pop_back
  // after each element.
  const long type = CallLong(prmNode, "getNodeType");
  if (type == kTextNode) {
    const std::string name = prmPath.empty() ? std::string() : prmPath.back();
    const std::string value = CallString(prmNode, "getNodeValue");
    // FieldName and MessageCode are trimmed and skipped when blank; MessageDescription is kept as
    // is. Other text is stored only under an "old" or "new" path, keyed by keyOfNode.
    if (name == "FieldName" || name == "MessageCode") {
      const std::string trimmed = trim(value);
      if (!trimmed.empty()) prmStatus.SetContext(name, ZEPData(trimmed));
    } else if (name == "MessageDescription") {
      prmStatus.SetContext(name, ZEPData(value));
    } else {
      const std::string key = keyOfNode(prmPath);
      std::string suffix;
      // For a four-character leaf, the parent is looked up as a class's native name and
      // "PARENT.LEAF" as an attribute's. Example: path {"new","CUST","CNUM"} with value "7" and an
      // attribute named Number gives "new.CUST.CNUM (Number)" = "7".
      if (name.size() == 4 && prmPath.size() >= 2) {
        const std::string& table = prmPath[prmPath.size() - 2];
        if (const Y4Class* cls = GetClassByNativeName(table))
          if (const Y4Attribute* attribute = cls->GetAttributeByNativeName(table + "." + name))
            suffix = " (" + attribute->GetName() + ")";
      }
      if (!key.empty()) prmStatus.SetContext(key + suffix, ZEPData(value));
    }
  } else if (type == kElementNode && HasChildNodes(prmNode)) {
    prmPath.push_back(CallString(prmNode, "getNodeName"));
    com::Ptr<IDispatch> children = CallObject(prmNode, "getChildNodes");
    const long length = CallLong(children.Get(), "getLength");
    for (long i = 0; i < length; ++i) {
      com::Ptr<IDispatch> child = CallObject(children.Get(), "item", {static_cast<int32_t>(i)});
      if (child) GetError(child.Get(), prmPath, prmStatus);
    }
    prmPath.pop_back();
  }
}

namespace {
// Objects match by pointer identity only.
bool Holds(const std::vector<com::Ptr<IDispatch>>& prmList, IDispatch* prmObject) {
  for (const com::Ptr<IDispatch>& o : prmList)
    if (o.Get() == prmObject) return true;
  return false;
}
}  // namespace

void Y4Manager::NoteChanged(IDispatch* prmObject) {
  // Null is ignored, and an object already noted as changed or saved is not listed again.
  if (!prmObject || Holds(saved_, prmObject) || Holds(unsaved_, prmObject)) return;
  unsaved_.emplace_back(prmObject);
}

void Y4Manager::NoteSaved(IDispatch* prmObject) {
  if (!prmObject) return;
  // At most one entry matches, since NoteChanged lists each object once.
  for (auto it = unsaved_.begin(); it != unsaved_.end(); ++it) {
    if (it->Get() != prmObject) continue;
    unsaved_.erase(it);
    break;
  }
  if (!Holds(saved_, prmObject)) saved_.emplace_back(prmObject);
}

// The backend writes every object it holds that changed: an object that
// failed (a value refused after others were written into it, an exit's
// error) would go with the batch unless it is let go of first.
ZEPStatus Y4Manager::ReleaseUnsaved() {
  std::vector<com::Ptr<IDispatch>> unsaved;
  // The swap empties unsaved_, so both lists are forgotten whatever the outcome below.
  unsaved.swap(unsaved_);
  saved_.clear();
  if (unsaved.empty()) return ZEPStatus();
  // Example: with 2 unsaved objects and no "release", the status reports 2.
  if (!releaseImplemented()) {
    return ZEPErrorStr(__FILE__, __LINE__, Y4Msg::CommitFailed,
                       "The backend of library \"%s\" offers no \"release\": %d changed object(s) that were not saved "
                       "would be written with the batch, so nothing of the batch is written",
                       name_.c_str(), static_cast<int>(unsaved.size()));
  }
  try {
    // The first failing release ends the loop; Commit then drops the whole batch with releaseAll.
    for (const com::Ptr<IDispatch>& object : unsaved) release(object.Get());
  } catch (const com::ComError& e) {
    return ZEPSetComContext(e, ZEPError(__FILE__, __LINE__, Y4Msg::CommitFailed));
  }
  return ZEPStatus();
}

ZEPStatus Y4Manager::Commit(ZEPObjectsStatus& prmObjectsStatus) {
  Y4_TRACE();
  // The monitoring section spans the whole commit, failures included.
  ZEPMonitoringSection section(gY4_COMMITMonitor);
  // No object means nothing was added to the backend, so there is nothing to write.
  if (!ip_) {
    unsaved_.clear();
    saved_.clear();
    return ZEPStatus();
  }
  // Nothing is written when a changed object that was not saved cannot be
  // let go of: the batch is dropped as a failed one is.
  ZEPStatus released = ReleaseUnsaved();
  // On a failed release there is no synchronize; the batch is dropped and the release's error
  // returned.
  if (released.IsError()) {
    try {
      releaseAll();
    } catch (const com::ComError& inner) {
      released.Add(ZEPSetComContext(inner, ZEPY4MapComStatus(__FILE__, __LINE__, inner)));
    }
    return released;
  }
  try {
    // synchronize writes the batch; releaseAll runs only after it succeeded.
    synchronize();
    releaseAll();
    return ZEPStatus();
  } catch (const com::ComError& e) {
    // The commit's error status; CommitError then adds one status per error document found.
    ZEPStatus result = ZEPSetComContext(e, ZEPError(__FILE__, __LINE__, Y4Msg::CommitFailed));
    try {
      com::Ptr<IDispatch> exception = getException();
      if (exception)
        for (const com::Ptr<IDispatch>& error : ErrorsOf(exception.Get()))
          if (error) CommitError(error.Get(), prmObjectsStatus, result);
    } catch (const com::ComError& inner) {
      result.Add(ZEPSetComContext(inner, ZEPY4MapComStatus(__FILE__, __LINE__, inner)));
    } catch (const ZEPStatus& inner) {
      result.Add(inner);
    }
    // The batch was not written: the connector must let go of it, or the
    // next synchronize would write it with the next batch, which the
    // outcomes above report as not saved.
    try {
      releaseAll();
    } catch (const com::ComError& inner) {
      result.Add(ZEPSetComContext(inner, ZEPY4MapComStatus(__FILE__, __LINE__, inner)));
    }
    return result;
  }
}

void Y4Manager::CommitError(IDispatch* prmError, ZEPObjectsStatus& prmObjectsStatus, ZEPStatus& prmResult) {
  // The error's parent node is the one read for it. A parent without "getOriginal" is read as a
  // plain commit failure.
  com::Ptr<IDispatch> parent = CallObject(prmError, "getParentNode");
  if (!parent) return;
  std::vector<std::string> path;
  if (GetIDsOfNames(parent.Get(), "getOriginal", true) == -1) {
    ZEPStatus status = ZEPError(__FILE__, __LINE__, Y4Msg::CommitFailed);
    GetError(parent.Get(), path, status);
    prmResult.Add(status);
    return;
  }
  com::Ptr<IDispatch> original = CallObject(parent.Get(), "getOriginal");
  com::Ptr<IDispatch> current = CallObject(parent.Get(), "getCurrent");
  // Both copies make an update, described by the original. No original makes an insert, described
  // by the current. No current makes a delete, described by the original.
  const char* action = "update";
  int number = Y4Msg::UpdateFailed;
  IDispatch* described = original.Get();
  if (!original) {
    action = "insert";
    number = Y4Msg::InsertFailed;
    described = current.Get();
  } else if (!current) {
    action = "delete";
    number = Y4Msg::DeleteFailed;
  }
  // The native class name comes from the "type" member of the described copy, or "" when there is
  // none.
  const std::string nativeName = described ? CallString(described, "type") : std::string();
  ZEPStatus status = ZEPError(__FILE__, __LINE__, number);
  status.SetContext("Operation", ZEPData(action));
  status.SetContext("NativeName", ZEPData(nativeName));
  Y4Class* cls = GetClassByNativeName(nativeName);
  if (cls) status.SetContext("ClassName", ZEPData(cls->GetName()));
  GetError(parent.Get(), path, status);
  // The job log shows a status's text alone: a refused update says why in it.
  const ZEPData reason = status.GetContext("MessageDescription");
  // Only a refused update with a non-empty string reason gets a new message, "<message>:
  // <reason>", with every context value copied over.
  if (number == Y4Msg::UpdateFailed && reason.GetType() == ZEP::String && *reason.AsCharP() != '\0') {
    ZEPStatus described =
        ZEPErrorStr(__FILE__, __LINE__, number, "%s", (std::string(status.GetMsg()) + ": " + reason.AsCharP()).c_str());
    for (const auto& [name, value] : status.GetContext()) described.SetContext(name, value);
    status = described;
  }
  // The refusal is the outcome of the caller's own object: added to the
  // outcome whose target is the refused business object (for a delete, the
  // object of its key, since the error document answers a copy of it as it
  // was), never recorded as one more object. Where no outcome holds it (a
  // commit outside a transfer), it is the commit's own.
  if (!cls || !RecordOnTarget(*cls, current.Get(), current ? nullptr : original.Get(), status, prmObjectsStatus))
    prmResult.Add(status);
}

bool Y4Manager::RecordOnTarget(Y4Class& prmClass, IDispatch* prmObject, IDispatch* prmDeleted,
                               const ZEPStatus& prmStatus, ZEPObjectsStatus& prmObjectsStatus) {
  // For a delete, the attributes of the class's first key are collected; a class without keys
  // cannot match a delete.
  std::vector<const Y4Attribute*> key;
  if (prmDeleted) {
    if (prmClass.GetNbKey() == 0) return false;
    // The class reads its dispatch information from the deleted copy before that copy's attributes
    // are read.
    prmClass.GetDispatchInfo(prmDeleted);
    const ZEPKey& primary = prmClass.GetKey(0);
    for (unsigned i = 0; i < primary.GetNbAttribute(); ++i)
      key.push_back(prmClass.GetAttribute(static_cast<unsigned>(primary.GetAttributeOrder(i))));
  }
  bool recorded = false;
  for (auto& entry : prmObjectsStatus.Get()) {
    ZEPObjectsStatus::ObjectStatus& outcome = entry.second;
    // Outcomes of other classes, and targets that are not Y4Object or hold no object, are skipped.
    if (outcome.Target.GetClassP() != &prmClass) continue;
    const auto* target = dynamic_cast<const Y4Object*>(outcome.Target.GetInternalObjectP());
    if (!target || !target->GetObjectP()) continue;
    // The first test is identity. For a delete outcome it falls back to equality of every key
    // attribute between the target and the deleted copy.
    bool same = target->GetObjectP() == prmObject;
    if (!same && prmDeleted && outcome.Action == ZEP::Delete) {
      same = true;
      for (const Y4Attribute* attribute : key)
        if (!(Y4Object::GetData(target->GetObjectP(), *attribute) == Y4Object::GetData(prmDeleted, *attribute)))
          same = false;
    }
    if (!same) continue;
    // Every matching outcome gets the status, not only the first.
    outcome.Status.Add(prmStatus);
    recorded = true;
  }
  return recorded;
}

ZEPStatus Y4Manager::Rollback() {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_ROLLBACKMonitor);
  // The change lists are forgotten even without an object.
  unsaved_.clear();
  saved_.clear();
  if (!ip_) return ZEPStatus();
  try {
    // releaseAll drops what the backend holds; a failure is returned as a status rather than
    // thrown.
    releaseAll();
  } catch (const com::ComError& e) {
    return ZEPSetComContext(e, ZEPY4MapComStatus(__FILE__, __LINE__, e));
  }
  return ZEPStatus();
}
