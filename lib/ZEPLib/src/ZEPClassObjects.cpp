// ZEPClass: the object operations (iterators, new, duplicate, delete, the
// target key of a transfer) and the base bodies of the virtual operations
// that an adapter gets for free once it can iterate with a filter.
#include <string>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPError.h"
#include "ZEPIterator.h"
#include "ZEPMatch.h"
#include "ZEPMatchInternal.h"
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

// The info of prmMatch that feeds attribute prmAttr of key prmKey: when
// prmKey is the key the match resolved, the one of its key information that
// targets that very attribute (or, through a foreign key in the key, the
// attribute it holds); else the info that targets "<key>.<attr>",
// failing that the automatic one that targets "<attr>". Null when none.
const ZEPMatch::Info* KeyValueInfo(const ZEPMatch& prmMatch, const ZEPKey& prmKey, const ZEPAttribute& prmAttr) {
  const ZEPMatch::InfoList& infos = prmMatch.GetInfo();
  const ZEPMatch::KeyInfo* keyInfoP = prmMatch.GetKeyInfoP(0);
  if (keyInfoP != nullptr && prmMatch.GetKeyIndex() == static_cast<int>(prmKey.GetOrder())) {
    for (unsigned index : keyInfoP->infoP) {
      if (index >= infos.size()) continue;
      // A key column that refers to another class may be fed through its
      // foreign key (K.F.RK.A): the value lands in the column that holds A.
      const ZEPAttributeExt& target = infos[index].target;
      const ZEPAttribute* targetAttrP = target.GetAttributeP();
      if (targetAttrP == &prmAttr ||
          (targetAttrP != nullptr && ZEPKeyHeldAttributeP(target.GetKeyPath(), *targetAttrP) == &prmAttr))
        return &infos[index];
    }
  }
  const std::string keyed = prmKey.GetName() + "." + prmAttr.GetName();
  for (const ZEPMatch::Info& info : infos)
    if (ZEPMatch::InfoCmp::Name(info) == keyed) return &info;
  for (const ZEPMatch::Info& info : infos)
    if (info.status == ZEPMatch::Matched && ZEPMatch::InfoCmp::Name(info) == prmAttr.GetName()) return &info;
  return nullptr;
}

// Reads the source value that prmInfo names, through its foreign-key path,
// as a value of prmType (Null stays Null). False when the path is broken or
// names no attribute. The error slot is left as it was: the caller reports
// the failure for this object alone.
bool ReadKeyValue(const ZEPObject& prmSource, const ZEPMatch::Info& prmInfo, ZEP::DataType prmType,
                  ZEPData& prmValue) {
  const ZEPAttribute* sourceAttrP = prmInfo.source.GetAttributeP();
  if (sourceAttrP == nullptr) return false;
  const ZEPStatus saved = ZEPAdapter::gGetError(true);
  // A value of the source itself (the usual case) is read from it, without
  // a handle made and dropped for the empty path.
  ZEPObject holder;
  if (!prmInfo.source.GetKeyPath().empty()) holder = prmSource.GetForeignObject(prmInfo.source.GetForeignPath());
  const ZEPObject& from = prmInfo.source.GetKeyPath().empty() ? prmSource : holder;
  const bool found = from.IsValid();
  if (found) {
    const ZEPData value = from.GetData(sourceAttrP->GetOrder(), 0, ZEPObject::AllElements);
    if (value.GetType() == ZEP::Null)
      prmValue = value;
    else
      prmValue.AssignValueOf(value, prmType);
  }
  ZEPAdapter::gGetError(true);
  ZEPAdapter::gAddError(saved);
  return found;
}

}  // namespace

// ===========================================================================
// Iterators

ZEPIterator ZEPClass::GetIterator(const std::string& prmCondition, const std::string& prmOrderBy, unsigned prmBatch) {
  MV_TRACE_METHOD(ZEPClass);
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
  MV_TRACE_METHOD(ZEPClass);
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
  MV_TRACE_METHOD(ZEPClass);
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
  MV_TRACE_METHOD(ZEPClass);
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
  MV_TRACE_METHOD(ZEPClass);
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
  // A deep copy through the automatic match of the class with itself. Its
  // entries copy on insert and update but not from a template, so values
  // are copied only when the create-match exits add template entries.
  if (obj.IsValid()) Report(obj.CopyFrom(templateObj, true, nullptr));
  return obj;
}

// ===========================================================================
// Deletes

ZEPStatus ZEPClass::DeleteObject(unsigned prmIndex, const mvvector<ZEPData>& prmFields) {
  MV_TRACE_METHOD(ZEPClass);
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
  MV_TRACE_METHOD(ZEPClass);
  if (connectionSP == nullptr || !vIsWritable()) return ZEPError(__FILE__, __LINE__, ZEPMsg::ClassNotWritable);
  if (!prmCondition.empty() && !vHasFilterSupport())
    return ZEPError(__FILE__, __LINE__, ZEPMsg::FilterNotSupported);
  ZEPStatus stt;
  deletedCount = -1;  // until the delete says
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
  MV_TRACE_METHOD(ZEPClass);
  // An empty source has no class (3021 into the error slot): no match can
  // join it to this class.
  const ZEPClass* sourceClassP = prmSource.GetClassP();
  const ZEPMatch* matchP = prmMatchP;
  if (matchP == nullptr) {
    if (sourceClassP == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::NoMatch);
    matchP = ZEPMatchContainer::gMatchClass(*sourceClassP, *this, false);
    if (matchP == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::NoMatch);
  } else if (sourceClassP == nullptr || &matchP->GetSource() != sourceClassP || &matchP->GetTarget() != this) {
    return ZEPError(__FILE__, __LINE__, ZEPMsg::MatchMismatch);
  }

  // The key: prmKeyPos, else the one the match resolved.
  const int matchKey = matchP->GetKeyIndex();
  const ZEPKey* keyP = GetKeyP(prmKeyPos);
  if (keyP == nullptr && matchKey >= 0) keyP = GetKeyP(static_cast<unsigned>(matchKey));
  if (keyP == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::NoKey);

  const unsigned nbValues = keyP->GetNbAttribute();
  if (prmKeyData.size() != nbValues) {
    prmKeyData.clear();
    for (unsigned i = 0; i < nbValues; ++i) prmKeyData.push_back(ZEPData());
  }
  for (unsigned i = 0; i < nbValues; ++i) {
    const ZEPAttribute* attrP = keyP->GetAttributeP(i);
    const ZEPMatch::Info* infoP = attrP == nullptr ? nullptr : KeyValueInfo(*matchP, *keyP, *attrP);
    // An undefined value would make a condition that finds nothing, and the
    // transfer would insert a duplicate: a value that cannot be had fails.
    if (infoP == nullptr || !ReadKeyValue(prmSource, *infoP, attrP->GetType(), prmKeyData[i]))
      return ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::NoKey, "No value for key attribute %s of %s in the source object",
                         attrP != nullptr ? attrP->GetName().c_str() : "?", GetName().c_str());
  }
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
  if (!it.IsValid()) return ZEPObject();
  // Only the end of the iteration means "no such object"; a lookup that
  // failed leaves its failure in the error slot, or the caller would take
  // it for a missing object (and insert one).
  const ZEPStatus first = it.GetNext();
  if (first.GetSeverity() != ZEP::Ok) {
    if (!first.Is(ZEPMsg::EndOfIteration)) ZEPAdapter::gAddError(first);
    return ZEPObject();
  }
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
  SetDeletedCount(-1);
  ZEPStatus stt = vDeleteObjects(ConditionFromKey(prmIndex, prmFields));
  // A delete that removed nothing did not delete the object: its key names
  // no object as the backend compares (a value read as Null, such as the
  // no-date instant of a date, names none).
  if (!stt.IsError() && GetDeletedCount() == 0) {
    // The values as a list, a text in quotes, no value as Null.
    std::string key = "(";
    for (std::size_t i = 0; i < prmFields.size(); ++i) {
      const ZEPData& v = prmFields[i];
      if (i != 0) key += ", ";
      const bool none = v.IsNull() || (v.GetType() == ZEP::DateTime && v.GetInternal().AsDateTime() == 0);
      key += none ? std::string("Null") : v.AsString("", '\'');
    }
    key += ")";
    stt.Add(ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::ObjectNotFound,
                        "The delete of %s object %s removed nothing: no object has that key as the database compares it "
                        "(a key value read as Null, such as a date at the no-date instant 1970-01-01 00:00:00 UTC, "
                        "names none); correct the key in the target to delete it",
                        GetName().c_str(), key.c_str()));
  }
  return stt;
}

ZEPStatus ZEPClass::vDeleteObjects(const std::string& prmCondition) {
  DeleteGuard guard(deleteGuard, InDeleteObjects);
  if (!guard.Entered()) return ZEPError(__FILE__, __LINE__, ZEPMsg::NotImplemented);
  ZEPIterator it = vGetIterator(prmCondition, std::string(), 0);
  // Whatever making the iterator left in the slot is part of the result.
  ZEPStatus ret = ZEPAdapter::gGetError(true);
  long removed = 0;
  for (;;) {
    const ZEPStatus step = it.GetNext();
    if (step.Is(ZEPMsg::EndOfIteration)) break;
    if (step.GetSeverity() != ZEP::Ok) {
      ret.Add(step);
      if (step.IsError()) break;
    }
    const ZEPStatus deleted = it.GetObject().Delete();
    if (deleted.GetSeverity() != ZEP::Ok) ret.Add(deleted);
    // Not one whose delete an exit skipped.
    if (!deleted.IsError() && !deleted.Is(ZEPMsg::SkipDefault)) ++removed;
  }
  // After the objects' own deletes, which may have counted one each.
  SetDeletedCount(removed);
  return ret;
}

ZEPIterator ZEPClass::vGetIterator(unsigned prmKeyPos, const mvvector<mvvector<ZEPData>>& prmKeyList, unsigned) {
  return (new CustomIterator(*this, prmKeyPos, prmKeyList))->NewIterator();
}

ZEPIterator ZEPClass::vGetIterator(const std::string&, const std::string&, unsigned) {
  ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, ZEPMsg::NotImplemented));
  return ZEPIterator();
}
