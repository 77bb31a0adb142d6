// ZEPObject: the handle's reference protocol, its checked forwarding
// operations, saving and deleting with user exits, unique keys and dumps;
// ZEPInternalObject: construction, detaching and the base virtual operations.
// Keys and references are in ZEPObjectKeys.cpp.
#include "ZEPObject.h"

#include <mutex>
#include <ostream>
#include <sstream>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPUserExit.h"
#include "ZEPVector.h"
#include "mvcore/MVDebug.h"

namespace {

// The position an empty handle reports: the handle's validity check.
const char* const kHandleFile = "hdr\\ZEPObject";
const unsigned kHandleLine = 201;

ZEPStatus InvalidObject() { return ZEPError(ZEPMsg::InvalidObject); }

// The order of an attribute name; the largest unsigned (never an order)
// when the name is unknown or the object has no class.
unsigned OrderOf(const ZEPClass* prmClass, const std::string& prmName) {
  return static_cast<unsigned>(prmClass == nullptr ? -1 : prmClass->GetAttributeOrder(prmName));
}

}  // namespace

// ===========================================================================
// ZEPObject: reference protocol

ZEPObject::ZEPObject(ZEPInternalObject* prmObjectP) : objectP(prmObjectP) { AddRef(); }

ZEPObject::ZEPObject(const ZEPObject& prmOther) : objectP(prmOther.objectP) { AddRef(); }

// The new reference is taken before the old one goes: prmOther may live in
// the object released (a vector element, a cached referenced object).
ZEPObject& ZEPObject::operator=(const ZEPObject& prmOther) {
  if (objectP != prmOther.objectP) {
    ZEPInternalObject* old = objectP;
    objectP = prmOther.objectP;
    AddRef();
    if (old != nullptr) Release(old);
  }
  return *this;
}

ZEPObject& ZEPObject::operator=(ZEPObject&& prmOther) noexcept {
  if (this != &prmOther) {
    ZEPInternalObject* old = objectP;
    objectP = prmOther.objectP;
    prmOther.objectP = nullptr;
    if (old != nullptr) Release(old);
  }
  return *this;
}

// A count above 0 means the object is in its class's cache (or detached)
// and another handle holds it: one more changes nothing else, so it is taken
// without the class's lock. An object reaches a handle with a count of 0 only
// from the cache, under the lock, so the count cannot drop to 0 and the
// object go between the load and the exchange here: the exchange fails then.
void ZEPObject::AddRef() {
  if (objectP == nullptr) return;
  unsigned count = objectP->counter.load(std::memory_order_relaxed);
  while (count != 0)
    if (objectP->counter.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) return;
  ZEPClass* cls = objectP->classSP.GetPtr();
  if (cls == nullptr) {
    objectP->AddRef();
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(cls->cache.mutex);
  if (objectP->AddRef() == 1) cls->AddObject(objectP);
}

void ZEPObject::DeleteRef() {
  ZEPInternalObject* obj = objectP;
  objectP = nullptr;
  if (obj != nullptr) Release(obj);
}

// The class is held for the call, since freeing its last object may release
// it; the lock is taken inside that hold and let go before it.
//
// A handle dropped while others remain takes its count off without the lock
// (release order, so that whoever frees the object sees this thread's
// writes); the last one goes the locked way, which the cache needs.
void ZEPObject::Release(ZEPInternalObject* prmObject) {
  unsigned count = prmObject->counter.load(std::memory_order_relaxed);
  while (count > 1)
    if (prmObject->counter.compare_exchange_weak(count, count - 1, std::memory_order_release,
                                                 std::memory_order_relaxed))
      return;
  MVSmartPtr<ZEPClass> cls(prmObject->classSP);
  if (cls == nullptr) {
    if (prmObject->DeleteRef() == 0) delete prmObject;
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(cls->cache.mutex);
  if (prmObject->DeleteRef() == 0) cls->RemoveObjectHeld(prmObject);
}

// ===========================================================================
// ZEPObject: checks and state

bool ZEPObject::Check() const {
  if (objectP != nullptr) return true;
  ZEPAdapter::gAddError(kHandleFile, kHandleLine, ZEPMsg::InvalidObject);
  return false;
}

bool ZEPObject::IsValid() const { return Usable(); }

bool ZEPObject::Validate() const { return Check(); }

ZEPClass* ZEPObject::GetClassP() const { return Check() ? objectP->classSP.GetPtr() : nullptr; }

ZEPConnection* ZEPObject::GetConnectionP() const {
  const ZEPClass* cls = GetClassP();
  return cls == nullptr ? nullptr : cls->connectionSP.GetPtr();
}

ZEPAdapter* ZEPObject::GetAdapterP() const {
  const ZEPConnection* conn = GetConnectionP();
  return conn == nullptr ? nullptr : &conn->GetAdapter();
}

// An empty handle is "new": the transfer finds an empty target this way.
bool ZEPObject::IsNew() const { return Check() ? objectP->vIsNew() : true; }
bool ZEPObject::IsModified() const { return Check() && objectP->vIsModified(); }
bool ZEPObject::IsReadable() const { return Check() && objectP->vIsReadable(); }
bool ZEPObject::IsWritable() const { return Check() && objectP->vIsWritable(); }

// ===========================================================================
// ZEPObject: attributes

ZEPData ZEPObject::GetData(const std::string& prmAttrName, unsigned prmBegin, unsigned prmNbElm) const {
  return Check() ? objectP->vGetData(prmAttrName, prmBegin, prmNbElm) : ZEPData();
}

ZEPData ZEPObject::GetData(unsigned prmAttrPos, unsigned prmBegin, unsigned prmNbElm) const {
  return Check() ? objectP->vGetData(prmAttrPos, prmBegin, prmNbElm) : ZEPData();
}

unsigned ZEPObject::GetCount(const std::string& prmAttrName) const {
  return Check() ? objectP->vGetCount(prmAttrName) : 0;
}

unsigned ZEPObject::GetCount(unsigned prmAttrPos) const { return Check() ? objectP->vGetCount(prmAttrPos) : 0; }

ZEPObject ZEPObject::GetVectorData(const std::string& prmAttrName, unsigned prmKeyPos,
                                   const mvvector<ZEPData>& prmValues) const {
  return Check() ? objectP->vGetVectorData(prmAttrName, prmKeyPos, prmValues) : ZEPObject();
}

ZEPObject ZEPObject::GetVectorData(unsigned prmAttrPos, unsigned prmKeyPos,
                                   const mvvector<ZEPData>& prmValues) const {
  return Check() ? objectP->vGetVectorData(prmAttrPos, prmKeyPos, prmValues) : ZEPObject();
}

ZEPStatus ZEPObject::SetData(const std::string& prmAttrName, const ZEPData& prmValue) {
  if (!Usable()) return InvalidObject();
  const ZEPStatus result = objectP->vSetData(prmAttrName, prmValue);
  objectP->ForgetForeignObjects(OrderOf(objectP->GetClassP(), prmAttrName));
  return result;
}

ZEPStatus ZEPObject::SetData(unsigned prmAttrPos, const ZEPData& prmValue) {
  return Usable() ? objectP->SetData(prmAttrPos, prmValue) : InvalidObject();
}

ZEPStatus ZEPObject::AddVectorData(const std::string& prmAttrName, const ZEPObject& prmObj, int prmObjPos) {
  return Usable() ? objectP->vAddVectorData(prmAttrName, prmObj, prmObjPos) : InvalidObject();
}

ZEPStatus ZEPObject::AddVectorData(unsigned prmAttrPos, const ZEPObject& prmObj, int prmObjPos) {
  return Usable() ? objectP->vAddVectorData(prmAttrPos, prmObj, prmObjPos) : InvalidObject();
}

ZEPStatus ZEPObject::DelVectorData(const std::string& prmAttrName, int prmObjPos) {
  return Usable() ? objectP->vDelVectorData(prmAttrName, prmObjPos) : InvalidObject();
}

ZEPStatus ZEPObject::DelVectorData(unsigned prmAttrPos, int prmObjPos) {
  return Usable() ? objectP->vDelVectorData(prmAttrPos, prmObjPos) : InvalidObject();
}

ZEPStatus ZEPObject::DelVectorData(const std::string& prmAttrName, unsigned prmKeyPos,
                                   const mvvector<ZEPData>& prmValues) {
  return Usable() ? objectP->vDelVectorData(prmAttrName, prmKeyPos, prmValues) : InvalidObject();
}

ZEPStatus ZEPObject::DelVectorData(unsigned prmAttrPos, unsigned prmKeyPos, const mvvector<ZEPData>& prmValues) {
  return Usable() ? objectP->vDelVectorData(prmAttrPos, prmKeyPos, prmValues) : InvalidObject();
}

ZEPStatus ZEPObject::DeepLoad() const { return Usable() ? objectP->vDeepLoad() : InvalidObject(); }

ZEPStatus ZEPObject::DeepLoad(const ZEPVector& prmVector) const {
  return Usable() ? objectP->vDeepLoad(prmVector) : InvalidObject();
}

// ===========================================================================
// ZEPObject: keys and references

ZEPStatus ZEPObject::GetKey(unsigned prmKeyPos, mvvector<ZEPData>& prmKeyValues) const {
  return Usable() ? objectP->GetKey(prmKeyPos, prmKeyValues) : InvalidObject();
}

ZEPStatus ZEPObject::SetKey(unsigned prmKeyPos, const mvvector<ZEPData>& prmKeyValues) {
  return Usable() ? objectP->SetKey(prmKeyPos, prmKeyValues) : InvalidObject();
}

ZEPStatus ZEPObject::GetForeignKey(unsigned prmFKeyPos, mvvector<ZEPData>& prmKeyValues) const {
  return Usable() ? objectP->GetForeignKey(prmFKeyPos, prmKeyValues) : InvalidObject();
}

ZEPStatus ZEPObject::SetForeignKey(unsigned prmFKeyPos, const mvvector<ZEPData>& prmKeyValues) {
  return Usable() ? objectP->SetForeignKey(prmFKeyPos, prmKeyValues) : InvalidObject();
}

ZEPStatus ZEPObject::SetForeignKey(unsigned prmFKeyPos, unsigned prmFClassKeyPos,
                                   const mvvector<ZEPData>& prmKeyValues) {
  return Usable() ? objectP->SetForeignKey(prmFKeyPos, prmFClassKeyPos, prmKeyValues) : InvalidObject();
}

ZEPStatus ZEPObject::SetForeignKey(unsigned prmFKeyPos, const ZEPObject& prmForeignObject) {
  return Usable() ? objectP->SetForeignKey(prmFKeyPos, prmForeignObject) : InvalidObject();
}

ZEPStatus ZEPObject::SetForeignKey(unsigned prmFKeyPos, const std::string& prmCondition) {
  return Usable() ? objectP->SetForeignKey(prmFKeyPos, prmCondition) : InvalidObject();
}

ZEPObject ZEPObject::GetForeignObject(unsigned prmKeyPos) const {
  return Check() ? objectP->GetForeignObject(prmKeyPos) : ZEPObject();
}

ZEPObject ZEPObject::GetForeignObject(const mvvector<const ZEPForeignKey*>& prmPath) const {
  return Check() ? objectP->GetForeignObject(prmPath) : ZEPObject();
}

// ===========================================================================
// ZEPObject: saving and deleting

namespace {

// The status of a save or delete once its after exits have run. The exits'
// marker that skipped the default action (ZEPMsg::SkipDefault, at the
// severity they gave it) is taken out; when they skipped it without an
// error, the marker stays at severity Ok: the caller is not failed, and one
// that counts what was written knows that nothing was.
ZEPStatus SkippedByExits(ZEPStatus& prmStatus, bool prmSkipped) {
  const bool marked = prmSkipped && prmStatus.Is(ZEPMsg::SkipDefault);
  ZEPUserExitRemoveMarker(prmStatus);
  if (marked && !prmStatus.IsError()) prmStatus.Add(ZEPStatus(ZEP::Ok, ZEPMsg::SkipDefault));
  return prmStatus;
}

}  // namespace

ZEPStatus ZEPObject::Save() {
  MV_TRACE_METHOD(ZEPObject);
  if (!Usable() || objectP->GetClassP() == nullptr)
    return ZEPError(__FILE__, __LINE__, ZEPMsg::InvalidObject);
  // The exits get this handle and may change it; the object and its class
  // stay alive and are the ones saved.
  const ZEPObject self(*this);
  ZEPClass& cls = *self.objectP->classSP;
  const MVSmartPtr<ZEPClass> clsHold(&cls);
  ZEPStatus stt;
  cls.ObjectUE().FireOnBeforeSaveObject(stt, cls, *this);
  const bool runs = ZEPUserExitAllowsDefault(stt);
  if (runs) {
    const ZEPStatus result = self.objectP->vSave();
    if (result.GetSeverity() != ZEP::Ok) stt.Add(result);
  }
  cls.ObjectUE().FireOnAfterSaveObject(stt, cls, *this);
  return SkippedByExits(stt, !runs);
}

ZEPStatus ZEPObject::Delete() {
  MV_TRACE_METHOD(ZEPObject);
  if (!Usable() || objectP->GetClassP() == nullptr)
    return ZEPError(__FILE__, __LINE__, ZEPMsg::InvalidObject);
  const ZEPObject self(*this);
  ZEPClass& cls = *self.objectP->classSP;
  const MVSmartPtr<ZEPClass> clsHold(&cls);
  ZEPStatus stt;
  cls.ObjectUE().FireOnBeforeDeleteObject(stt, cls, *this);
  const bool runs = ZEPUserExitAllowsDefault(stt);
  if (runs) {
    // Out of the cache first, for good: a lookup must not find an object
    // that the backend is deleting. Handles keep it alive.
    cls.RemoveObject(self.objectP);
    const ZEPStatus result = self.objectP->vDelete();
    if (result.GetSeverity() != ZEP::Ok) stt.Add(result);
  }
  cls.ObjectUE().FireOnAfterDeleteObject(stt, cls, *this);
  return SkippedByExits(stt, !runs);
}

// ===========================================================================
// ZEPObject: texts

std::string ZEPObject::GetUniqueKey(unsigned prmKeyPos, const std::string& prmSep) const {
  return Check() ? objectP->GetUniqueKey(prmKeyPos, prmSep) : std::string();
}

std::string ZEPObject::GetKeyIdentity(unsigned prmKeyPos) const {
  return Check() ? objectP->GetKeyIdentity(prmKeyPos) : std::string();
}

std::string ZEPObject::GetUniqueKey(const std::string& prmSep) const {
  if (!Usable()) return std::string();
  const ZEPClass* cls = objectP->GetClassP();
  if (cls == nullptr) return std::string();
  const unsigned nbKey = cls->GetNbKey();
  if (nbKey > 0) {
    unsigned keyPos = 0;
    for (unsigned i = 0; i < nbKey; ++i) {
      if (!cls->GetKey(i).IsInternal()) {
        keyPos = i;
        break;
      }
    }
    return objectP->GetUniqueKey(keyPos, prmSep);
  }
  std::ostringstream row;
  row << *this;
  return row.str();
}

namespace {

// The value as one line: CR and LF become '\'.
std::string OneLine(std::string prmText) {
  for (char& c : prmText)
    if (c == '\r' || c == '\n') c = '\\';
  return prmText;
}

}  // namespace

void ZEPObject::Dump(std::ostream& prmStream, bool prmDeep, int prmLevel) const {
  const ZEPClass* cls = Usable() ? objectP->GetClassP() : nullptr;
  if (cls == nullptr) {
    prmStream << "Invalid object" << std::endl;
    return;
  }
  for (int i = 0; i < prmLevel; ++i) prmStream << '\t';
  const unsigned nbAttr = cls->GetNbAttribute();
  for (unsigned i = 0; i < nbAttr; ++i) {
    if (cls->GetAttribute(i).GetType() == ZEP::Vector) continue;
    if (i != 0) prmStream << ',';
    prmStream << OneLine(GetData(i, 0, AllElements).AsString());
  }
  if (!prmDeep) return;
  for (unsigned i = 0; i < nbAttr; ++i) {
    const ZEPAttribute& attr = cls->GetAttribute(i);
    if (attr.GetType() != ZEP::Vector) continue;
    const ZEPData value = GetData(i, 0, AllElements);
    const ZEPVector& vector = value.AsVector();
    prmStream << '\n';
    for (int t = 0; t <= prmLevel; ++t) prmStream << '\t';
    prmStream << "- " << attr.GetName() << " has " << vector.size() << " attribute"
              << (vector.size() == 1 ? "" : "s") << '\n';
    vector.Dump(prmStream, prmDeep, prmLevel + 1);
  }
}

std::ostream& operator<<(std::ostream& prmStream, const ZEPObject& prmObject) {
  prmObject.Dump(prmStream, false, 0);
  return prmStream;
}

// ===========================================================================
// ZEPInternalObject: life

ZEPInternalObject::ZEPInternalObject(ZEPClass& prmClass) : counter(0), classSP(&prmClass) {}

ZEPInternalObject::ZEPInternalObject(const ZEPInternalObject& prmOther)
    : counter(0), classSP(prmOther.classSP) {}

ZEPInternalObject::~ZEPInternalObject() = default;

ZEPConnection& ZEPInternalObject::GetConnection() const { return GetClass().GetConnection(); }

ZEPAdapter& ZEPInternalObject::GetAdapter() const { return GetClass().GetAdapter(); }

// Called by the class under its lock, for each live object, before it
// releases its connection.
ZEPStatus ZEPInternalObject::Disconnect() {
  ZEPStatus result;
  ZEPClass* cls = GetClassP();
  if (cls == nullptr) return result;
  if (MVIsInDevelopmentEnvironment()) {
    const ZEPConnection* conn = cls->connectionSP.GetPtr();
    std::string text = (conn != nullptr ? conn->GetName() : std::string()) + "::" + cls->GetName() + ": ";
    {
      const ZEPObject self(NewObject());
      text += self.GetUniqueKey("-");
    }
    result = ZEPWarningStr(ZEPMsg::LiveObjectRemains, "%s", text.c_str());
  }
  classSP = nullptr;
  return result;
}

// ===========================================================================
// ZEPInternalObject: base virtual operations

bool ZEPInternalObject::vIsValid() const { return true; }
bool ZEPInternalObject::vIsReadable() const { return false; }
bool ZEPInternalObject::vIsWritable() const { return false; }

// Deletes through the class by the values of key 0. The class's delete by
// key defaults to deleting each object it finds through this operation, so
// an adapter overrides one of the two.
ZEPStatus ZEPInternalObject::vDelete() {
  ZEPClass* cls = GetClassP();
  if (cls == nullptr || cls->GetNbKey() == 0) return ZEPError(__FILE__, __LINE__, ZEPMsg::NoKey);
  mvvector<ZEPData> values;
  GetKey(0, values);
  return cls->DeleteObject(0, values);
}

ZEPStatus ZEPInternalObject::vSave() { return ZEPError(ZEPMsg::NotImplemented); }
ZEPStatus ZEPInternalObject::vDeepLoad(const ZEPVector&) const { return ZEPError(ZEPMsg::NotImplemented); }
ZEPStatus ZEPInternalObject::vDeepLoad() const { return ZEPError(ZEPMsg::NotImplemented); }

unsigned ZEPInternalObject::vGetCount(const std::string& prmAttrName) const {
  return vGetCount(OrderOf(GetClassP(), prmAttrName));
}

unsigned ZEPInternalObject::vGetCount(unsigned) const { return 0; }

ZEPData ZEPInternalObject::vGetData(const std::string& prmAttrName, unsigned prmBegin, unsigned prmNbElm) const {
  return vGetData(OrderOf(GetClassP(), prmAttrName), prmBegin, prmNbElm);
}

ZEPStatus ZEPInternalObject::vSetData(const std::string& prmAttrName, const ZEPData& prmValue) {
  return vSetData(OrderOf(GetClassP(), prmAttrName), prmValue);
}

ZEPStatus ZEPInternalObject::vSetData(unsigned, const ZEPData&) { return ZEPError(ZEPMsg::NotImplemented); }

ZEPObject ZEPInternalObject::vGetVectorData(const std::string& prmAttrName, unsigned prmKeyPos,
                                            const mvvector<ZEPData>& prmValues) const {
  return vGetVectorData(OrderOf(GetClassP(), prmAttrName), prmKeyPos, prmValues);
}

ZEPObject ZEPInternalObject::vGetVectorData(unsigned, unsigned, const mvvector<ZEPData>&) const {
  return ZEPObject();
}

ZEPStatus ZEPInternalObject::vAddVectorData(const std::string& prmAttrName, const ZEPObject& prmObj,
                                            int prmObjPos) {
  return vAddVectorData(OrderOf(GetClassP(), prmAttrName), prmObj, prmObjPos);
}

ZEPStatus ZEPInternalObject::vAddVectorData(unsigned, const ZEPObject&, int) {
  return ZEPError(ZEPMsg::NotImplemented);
}

ZEPStatus ZEPInternalObject::vDelVectorData(const std::string& prmAttrName, unsigned prmKeyPos,
                                            const mvvector<ZEPData>& prmValues) {
  return vDelVectorData(OrderOf(GetClassP(), prmAttrName), prmKeyPos, prmValues);
}

ZEPStatus ZEPInternalObject::vDelVectorData(unsigned, unsigned, const mvvector<ZEPData>&) {
  return ZEPError(ZEPMsg::NotImplemented);
}

ZEPStatus ZEPInternalObject::vDelVectorData(const std::string& prmAttrName, int prmObjPos) {
  return vDelVectorData(OrderOf(GetClassP(), prmAttrName), prmObjPos);
}

ZEPStatus ZEPInternalObject::vDelVectorData(unsigned, int) { return ZEPError(ZEPMsg::NotImplemented); }
