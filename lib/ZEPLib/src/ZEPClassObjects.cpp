// ZEPClass: the object operations (iterators, new, duplicate, delete, the
// target key of a transfer) and the base bodies of the virtual operations
// that an adapter gets for free once it can iterate with a filter.
#include <string>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPError.h"
#include "ZEPIterator.h"
#include "ZEPObject.h"
#include "mvcore/MVDebug.h"

namespace {

// The iterator over a list of key tuples: each step looks the object of one
// tuple up (memory first, then the backend) and stands on it, or on an empty
// handle when there is none. The step past the last tuple answers 3051 and
// starts over.
class CustomIterator : public ZEPInternalIterator {
 public:
  CustomIterator(ZEPClass& prmClass, unsigned prmKeyPos, const mvvector<mvvector<ZEPData>>& prmKeyList)
      : ZEPInternalIterator(prmClass), current(0), keyPos(prmKeyPos), keyList(prmKeyList) {}

 protected:
  ~CustomIterator() override = default;

  ZEPStatus vGetNext() override {
    if (current >= keyList.size()) {
      vReset();
      return ZEPError(__FILE__, __LINE__, ZEPMsg::EndOfIteration);
    }
    object = GetClass().GetObject(keyPos, keyList[current], ZEP::SearchBoth);
    ++current;
    return ZEPStatus();
  }
  ZEPData vGetData(unsigned prmOrder) const override { return object.GetData(prmOrder, 0, ZEPObject::AllElements); }
  ZEPObject vGetObject() const override { return object; }
  ZEPStatus vReset() override {
    current = 0;
    object = ZEPObject();
    return ZEPStatus();
  }

 private:
  unsigned current;
  unsigned keyPos;
  mvvector<mvvector<ZEPData>> keyList;
  ZEPObject object;
};

// The base delete bodies call each other through the object's delete, so an
// adapter that overrides none of them would go round for ever. A body that
// is entered again on the same class while it runs refuses with 3011.
enum : unsigned char { InDeleteObject = 1, InDeleteObjects = 2 };

class DeleteGuard {
 public:
  DeleteGuard(unsigned char& prmFlags, unsigned char prmBit)
      : flags(prmFlags), bit(prmBit), entered((prmFlags & prmBit) == 0) {
    if (entered) flags = static_cast<unsigned char>(flags | bit);
  }
  ~DeleteGuard() {
    if (entered) flags = static_cast<unsigned char>(flags & ~bit);
  }
  DeleteGuard(const DeleteGuard&) = delete;
  DeleteGuard& operator=(const DeleteGuard&) = delete;
  bool Entered() const { return entered; }

 private:
  unsigned char& flags;
  unsigned char bit;
  bool entered;
};

// A failure for the error slot (Warnings too); nothing for success.
void Report(const ZEPStatus& prmStatus) {
  if (prmStatus.GetSeverity() != ZEP::Ok) ZEPAdapter::gAddError(prmStatus);
}

}  // namespace

// ===========================================================================
// Iterators

ZEPIterator ZEPClass::GetIterator(const std::string& prmCondition, const std::string& prmOrderBy, unsigned prmBatch) {
  MVExecBlock block("ZEPClass::GetIterator");
  if (connectionSP == nullptr || !vIsReadable()) {
    ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::ClassNotReadable);
    return ZEPIterator();
  }
  if ((!prmCondition.empty() && !vHasFilterSupport()) || (!prmOrderBy.empty() && !vHasOrderBySupport())) {
    ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::FilterNotSupported);
    return ZEPIterator();
  }
  return vGetIterator(prmCondition, prmOrderBy, prmBatch);
}

ZEPIterator ZEPClass::GetIterator(const std::string& prmCondition, unsigned prmBatch) {
  return GetIterator(prmCondition, std::string(), prmBatch);
}

ZEPIterator ZEPClass::GetIterator(unsigned prmBatch) { return GetIterator(std::string(), std::string(), prmBatch); }

ZEPIterator ZEPClass::GetIterator(unsigned prmKeyPos, const mvvector<mvvector<ZEPData>>& prmKeyList,
                                  unsigned prmBatch) {
  MVExecBlock block("ZEPClass::GetIterator");
  if (connectionSP == nullptr || !vIsReadable()) {
    ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::ClassNotReadable);
    return ZEPIterator();
  }
  if (prmKeyPos >= GetNbKey()) {
    ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::KeyIndexInvalid);
    return ZEPIterator();
  }
  return vGetIterator(prmKeyPos, prmKeyList, prmBatch);
}

// ===========================================================================
// New objects

ZEPObject ZEPClass::NewObject() {
  MVExecBlock block("ZEPClass::NewObject");
  if (connectionSP == nullptr || !vIsWritable()) {
    ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::ClassNotWritable);
    return ZEPObject();
  }
  ZEPStatus stt;
  ZEPObject obj;
  ObjectUE().FireOnBeforeNewObject(stt, *this, obj);
  if (!obj.IsValid() && ZEPUserExitAllowsDefault(stt)) obj = vNewObject();
  ObjectUE().FireOnAfterNewObject(stt, *this, obj);
  ZEPUserExitRemoveMarker(stt);
  Report(stt);
  return obj;
}

ZEPObject ZEPClass::DuplicateObject(const ZEPObject& prmSource) {
  MVExecBlock block("ZEPClass::DuplicateObject");
  if (connectionSP == nullptr || !vIsWritable()) {
    ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::ClassNotWritable);
    return ZEPObject();
  }
  ZEPStatus stt;
  ZEPObject obj;
  ObjectUE().FireOnBeforeDuplicateObject(stt, *this, obj, prmSource);
  if (!obj.IsValid() && ZEPUserExitAllowsDefault(stt)) obj = vDuplicateObject(prmSource);
  ObjectUE().FireOnAfterDuplicateObject(stt, *this, obj, prmSource);
  ZEPUserExitRemoveMarker(stt);
  Report(stt);
  return obj;
}

ZEPObject ZEPClass::NewObject(unsigned prmIndex, const mvvector<ZEPData>& prmFields, ZEP::SearchScope prmScope,
                              bool prmNative) {
  MVExecBlock block("ZEPClass::NewObject");
  if (connectionSP == nullptr || !vIsWritable()) {
    ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::ClassNotWritable);
    return ZEPObject();
  }
  if (!vIsReadable()) {
    ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::ClassNotReadable);
    return ZEPObject();
  }
  const ZEPObject templateObj = GetObject(prmIndex, prmFields, prmScope);
  if (!templateObj.IsValid()) {
    ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::ObjectNotFound);
    return ZEPObject();
  }
  if (prmNative) return vDuplicateObject(templateObj);
  ZEPObject obj = NewObject();
  // HOOK (copying objects): when obj is valid, copy templateObj into it
  // through the automatic same-class match (a deep copy) and report a copy
  // status that is not Ok:
  //   if (obj.IsValid()) Report(obj.CopyFrom(templateObj, true, nullptr));
  // The automatic match copies no value unless its exits add entries, so
  // until copying exists the new object is what NewObject() made.
  return obj;
}

// ===========================================================================
// Deletes

ZEPStatus ZEPClass::DeleteObject(unsigned prmIndex, const mvvector<ZEPData>& prmFields) {
  MVExecBlock block("ZEPClass::DeleteObject");
  if (connectionSP == nullptr || !vIsWritable()) return ZEPError(__FILE__, __LINE__, ZEPMsg::ClassNotWritable);
  // Without a usable key no condition can be built, and an empty one would
  // select every object of the class.
  if (prmIndex >= GetNbKey()) return ZEPError(__FILE__, __LINE__, ZEPMsg::KeyIndexInvalid);
  if (prmFields.size() != GetKey(prmIndex).GetNbAttribute())
    return ZEPError(__FILE__, __LINE__, ZEPMsg::KeyValueCount);
  ZEPStatus stt;
  UE().FireOnBeforeDeleteObject(stt, *this, prmIndex, prmFields);
  if (ZEPUserExitAllowsDefault(stt)) stt.Add(vDeleteObject(prmIndex, prmFields));
  UE().FireOnAfterDeleteObject(stt, *this, prmIndex, prmFields);
  ZEPUserExitRemoveMarker(stt);
  return stt;
}

ZEPStatus ZEPClass::DeleteObjects(std::string prmCondition) {
  MVExecBlock block("ZEPClass::DeleteObjects");
  if (connectionSP == nullptr || !vIsWritable()) return ZEPError(__FILE__, __LINE__, ZEPMsg::ClassNotWritable);
  if (!prmCondition.empty() && !vHasFilterSupport())
    return ZEPError(__FILE__, __LINE__, ZEPMsg::FilterNotSupported);
  ZEPStatus stt;
  // The exits work on this copy: what the OnBefore exits leave is what the
  // delete and the OnAfter exits see.
  UE().FireOnBeforeDeleteObjects(stt, *this, prmCondition);
  if (ZEPUserExitAllowsDefault(stt)) stt.Add(vDeleteObjects(prmCondition));
  UE().FireOnAfterDeleteObjects(stt, *this, prmCondition);
  ZEPUserExitRemoveMarker(stt);
  return stt;
}

// ===========================================================================
// The target key of a transfer

ZEPStatus ZEPClass::GetObjectKey(mvvector<ZEPData>& prmKeyData, const ZEPObject& prmSource,
                                 const ZEPMatch* prmMatchP, unsigned prmKeyPos) {
  MVExecBlock block("ZEPClass::GetObjectKey");
  // An empty source has no class (3021 into the error slot): no match can
  // join it to this class.
  const ZEPClass* sourceClassP = prmSource.GetClassP();
  const ZEPMatch* matchP = prmMatchP;
  if (matchP == nullptr) {
    if (sourceClassP == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::NoMatch);
    // HOOK (attribute matching): the automatic match of the two classes,
    //   matchP = ZEPMatchContainer::gMatchClass(*sourceClassP, *this, false);
    // Until classes can be matched there is none.
  } else if (sourceClassP == nullptr) {
    return ZEPError(__FILE__, __LINE__, ZEPMsg::MatchMismatch);
  }
  // HOOK (attribute matching): a given match whose source class is not
  // sourceClassP or whose target class is not this class answers 3077.
  if (matchP == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::NoMatch);

  // The key: prmKeyPos, else the one the match's key information records.
  // HOOK (attribute matching): the match's key when prmKeyPos is no key.
  const ZEPKey* keyP = GetKeyP(prmKeyPos);
  if (keyP == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::NoKey);

  if (prmKeyData.size() != keyP->GetNbAttribute()) {
    prmKeyData.clear();
    for (unsigned i = 0; i < keyP->GetNbAttribute(); ++i) prmKeyData.push_back(ZEPData());
  }
  // HOOK (attribute matching): fill each value from prmSource through the
  // match's key information, converted to the target attribute's type; a
  // value that cannot be obtained answers an Error for this object rather
  // than an Undefined value, whose condition would find nothing.
  return ZEPStatus();
}

// ===========================================================================
// Base bodies of the virtual object operations

ZEPObject ZEPClass::vGetObject(unsigned prmIndex, const mvvector<ZEPData>& prmFields) {
  // Check before building: an empty condition would select every object.
  if (!CheckKeyValues(prmIndex, prmFields)) return ZEPObject();
  return vGetObject(ConditionFromKey(prmIndex, prmFields));
}

ZEPObject ZEPClass::vGetObject(const std::string& prmCond) {
  ZEPIterator it = vGetIterator(prmCond, std::string(), 0);
  if (!it.IsValid() || it.GetNext().GetSeverity() != ZEP::Ok) return ZEPObject();
  ZEPObject obj = it.GetObject();
  if (obj.IsValid() && it.GetNext().GetSeverity() == ZEP::Ok)
    ZEPAdapter::gAddError(ZEPWarning(__FILE__, __LINE__, ZEPMsg::SeveralObjects));
  return obj;
}

ZEPStatus ZEPClass::vDeleteObject(unsigned prmIndex, const mvvector<ZEPData>& prmFields) {
  if (prmIndex >= GetNbKey()) return ZEPError(__FILE__, __LINE__, ZEPMsg::KeyIndexInvalid);
  if (prmFields.size() != GetKey(prmIndex).GetNbAttribute())
    return ZEPError(__FILE__, __LINE__, ZEPMsg::KeyValueCount);
  DeleteGuard guard(deleteGuard, InDeleteObject);
  if (!guard.Entered()) return ZEPError(__FILE__, __LINE__, ZEPMsg::NotImplemented);
  return vDeleteObjects(ConditionFromKey(prmIndex, prmFields));
}

ZEPStatus ZEPClass::vDeleteObjects(const std::string& prmCondition) {
  DeleteGuard guard(deleteGuard, InDeleteObjects);
  if (!guard.Entered()) return ZEPError(__FILE__, __LINE__, ZEPMsg::NotImplemented);
  ZEPIterator it = vGetIterator(prmCondition, std::string(), 0);
  // Whatever making the iterator left in the slot is part of the result.
  ZEPStatus ret = ZEPAdapter::gGetError(true);
  for (;;) {
    const ZEPStatus step = it.GetNext();
    if (step.Is(ZEPMsg::EndOfIteration)) break;
    if (step.GetSeverity() != ZEP::Ok) {
      ret.Add(step);
      if (step.IsError()) break;
    }
    const ZEPStatus deleted = it.GetObject().Delete();
    if (deleted.GetSeverity() != ZEP::Ok) ret.Add(deleted);
  }
  return ret;
}

ZEPIterator ZEPClass::vGetIterator(unsigned prmKeyPos, const mvvector<mvvector<ZEPData>>& prmKeyList, unsigned) {
  return (new CustomIterator(*this, prmKeyPos, prmKeyList))->NewIterator();
}

ZEPIterator ZEPClass::vGetIterator(const std::string&, const std::string&, unsigned) {
  ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, ZEPMsg::NotImplemented));
  return ZEPIterator();
}
