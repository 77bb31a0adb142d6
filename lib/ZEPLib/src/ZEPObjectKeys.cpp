// ZEPInternalObject: keys, foreign keys, the cache of referenced objects and
// the unique key text.
#include <charconv>
#include <string>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPError.h"
#include "ZEPIterator.h"
#include "ZEPObject.h"

namespace {

// Adds prmResult to prmStatus unless its severity is Ok.
void AddFailure(ZEPStatus& prmStatus, const ZEPStatus& prmResult) {
  if (prmResult.GetSeverity() != ZEP::Ok) prmStatus.Add(prmResult);
}

// The class order of the i-th attribute of a key.
unsigned FieldOrder(const ZEPKey& prmKey, unsigned i) { return static_cast<unsigned>(prmKey.GetAttributeOrder(i)); }

}  // namespace

// ===========================================================================
// Keys

ZEPStatus ZEPInternalObject::GetKey(unsigned prmKeyPos, mvvector<ZEPData>& prmKeyValues) const {
  const ZEPClass* cls = GetClassP();
  const ZEPKey* key = cls == nullptr ? nullptr : cls->GetKeyP(prmKeyPos);
  if (key == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::KeyIndexInvalid);
  prmKeyValues.clear();
  for (unsigned i = 0; i < key->GetNbAttribute(); ++i) prmKeyValues.push_back(vGetData(FieldOrder(*key, i), 0, 0));
  return ZEPStatus();
}

ZEPStatus ZEPInternalObject::SetKey(unsigned prmKeyPos, const mvvector<ZEPData>& prmKeyValues) {
  const ZEPClass* cls = GetClassP();
  const ZEPKey* key = cls == nullptr ? nullptr : cls->GetKeyP(prmKeyPos);
  if (key == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::KeyIndexInvalid);
  if (prmKeyValues.size() != key->GetNbAttribute()) return ZEPError(__FILE__, __LINE__, ZEPMsg::KeyValueCount);
  ZEPStatus stt;
  for (unsigned i = 0; i < key->GetNbAttribute(); ++i) AddFailure(stt, SetData(FieldOrder(*key, i), prmKeyValues[i]));
  return stt;
}

// Made whenever an object enters or leaves its class's cache and when its
// outcome is recorded: the values are read one by one, without a vector.
std::string ZEPInternalObject::GetUniqueKey(unsigned prmKeyPos, const std::string& prmSep) const {
  const ZEPClass* cls = GetClassP();
  const ZEPKey* key = cls == nullptr ? nullptr : cls->GetKeyP(prmKeyPos);
  // One text returned on every way out: it is built in the caller's place.
  std::string text;
  if (key == nullptr) {
    ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, ZEPMsg::KeyIndexInvalid));
    return text;
  }
  for (unsigned i = 0; i < key->GetNbAttribute(); ++i) {
    if (i != 0) text += prmSep;
    vGetData(FieldOrder(*key, i), 0, 0).AppendText(text);
  }
  return text;
}

// A value's tag, then for a value its text and a NUL, which no text holds
// (a text is cut at its first NUL): the list of values can be read back
// from the identity alone, so two lists share one only when they are equal.
void ZEPAppendKeyIdentity(std::string& prmIdentity, const ZEPData& prmValue) {
  const ZEP::DataType type = prmValue.GetType();
  if (prmValue.IsNull() || (type == ZEP::DateTime && prmValue.GetInternal().AsDateTime() == 0)) {
    prmIdentity += 'N';
    return;
  }
  prmIdentity += 'V';
  if (type == ZEP::Float) {
    // Every digit (the shortest text that reads back as the same number):
    // the text of a Float keeps six decimals, and two numbers that differ
    // beyond them are two keys. -0 is 0.
    double number = prmValue.GetInternal().AsFloat();
    if (number == 0) number = 0;
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, number);
    prmIdentity.append(buffer, static_cast<std::size_t>(r.ptr - buffer));
  } else {
    prmValue.AppendText(prmIdentity);
  }
  prmIdentity += '\0';
}

std::string ZEPKeyIdentity(const mvvector<ZEPData>& prmValues) {
  std::string identity;
  for (const ZEPData& value : prmValues) ZEPAppendKeyIdentity(identity, value);
  return identity;
}

// As GetUniqueKey, and as often: the values are read one by one.
std::string ZEPInternalObject::GetKeyIdentity(unsigned prmKeyPos) const {
  const ZEPClass* cls = GetClassP();
  const ZEPKey* key = cls == nullptr ? nullptr : cls->GetKeyP(prmKeyPos);
  std::string identity;
  if (key == nullptr) {
    ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, ZEPMsg::KeyIndexInvalid));
    return identity;
  }
  for (unsigned i = 0; i < key->GetNbAttribute(); ++i)
    ZEPAppendKeyIdentity(identity, vGetData(FieldOrder(*key, i), 0, 0));
  return identity;
}

// ===========================================================================
// Foreign keys

ZEPStatus ZEPInternalObject::GetForeignKey(unsigned prmFKeyPos, mvvector<ZEPData>& prmKeyValues) const {
  const ZEPClass* cls = GetClassP();
  const ZEPForeignKey* fkey = cls == nullptr ? nullptr : cls->GetForeignKeyP(prmFKeyPos);
  if (fkey == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::ForeignKeyIndexInvalid);
  prmKeyValues.clear();
  for (unsigned i = 0; i < fkey->GetNbAttribute(); ++i) prmKeyValues.push_back(vGetData(FieldOrder(*fkey, i), 0, 0));
  return ZEPStatus();
}

ZEPStatus ZEPInternalObject::SetForeignKey(unsigned prmFKeyPos, const mvvector<ZEPData>& prmKeyValues) {
  const ZEPClass* cls = GetClassP();
  const ZEPForeignKey* fkey = cls == nullptr ? nullptr : cls->GetForeignKeyP(prmFKeyPos);
  if (fkey == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::ForeignKeyIndexInvalid);
  return vSetForeignKey(prmFKeyPos, fkey->GetForeignIndex(), prmKeyValues);
}

ZEPStatus ZEPInternalObject::SetForeignKey(unsigned prmFKeyPos, unsigned prmFClassKeyPos,
                                           const mvvector<ZEPData>& prmKeyValues) {
  const ZEPClass* cls = GetClassP();
  if (cls == nullptr || cls->GetForeignKeyP(prmFKeyPos) == nullptr)
    return ZEPError(__FILE__, __LINE__, ZEPMsg::ForeignKeyIndexInvalid);
  return vSetForeignKey(prmFKeyPos, prmFClassKeyPos, prmKeyValues);
}

ZEPStatus ZEPInternalObject::SetForeignKey(unsigned prmFKeyPos, const ZEPObject& prmForeignObject) {
  const ZEPClass* cls = GetClassP();
  const ZEPForeignKey* fkey = cls == nullptr ? nullptr : cls->GetForeignKeyP(prmFKeyPos);
  if (fkey == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::ForeignKeyIndexInvalid);
  if (prmForeignObject.IsValid()) {
    const ZEPClass* objectClass = prmForeignObject.GetInternalObjectP()->GetClassP();
    if (objectClass == nullptr || !objectClass->vIsDescendentOf(&fkey->GetForeignClass(), true))
      return ZEPError(__FILE__, __LINE__, ZEPMsg::NoMatch);
  }
  return vSetForeignKey(prmFKeyPos, prmForeignObject);
}

ZEPStatus ZEPInternalObject::SetForeignKey(unsigned prmFKeyPos, const std::string& prmCondition) {
  const ZEPClass* cls = GetClassP();
  if (cls == nullptr || cls->GetForeignKeyP(prmFKeyPos) == nullptr)
    return ZEPError(__FILE__, __LINE__, ZEPMsg::ForeignKeyIndexInvalid);
  return vSetForeignKey(prmFKeyPos, prmCondition);
}

ZEPStatus ZEPInternalObject::vSetForeignKey(unsigned prmFKeyPos, unsigned prmFClassKeyPos,
                                            const mvvector<ZEPData>& prmKeyValues) {
  const ZEPForeignKey& fkey = GetClass().GetForeignKey(prmFKeyPos);
  if (prmFClassKeyPos == fkey.GetForeignIndex()) {
    if (prmKeyValues.size() != fkey.GetNbAttribute()) return ZEPError(__FILE__, __LINE__, ZEPMsg::KeyValueCount);
    ZEPStatus stt;
    for (unsigned i = 0; i < fkey.GetNbAttribute(); ++i)
      AddFailure(stt, SetData(FieldOrder(fkey, i), prmKeyValues[i]));
    return stt;
  }
  // Values of another key of the referenced class: find the object, then
  // copy its referenced key.
  ZEPClass& foreignClass = const_cast<ZEPClass&>(fkey.GetForeignClass());
  const ZEPObject foreignObject = foreignClass.GetObject(prmFClassKeyPos, prmKeyValues, ZEP::SearchBoth);
  return SetForeignKey(prmFKeyPos, foreignObject);
}

ZEPStatus ZEPInternalObject::vSetForeignKey(unsigned prmFKeyPos, const ZEPObject& prmForeignObject) {
  const ZEPForeignKey& fkey = GetClass().GetForeignKey(prmFKeyPos);
  ZEPStatus stt;
  mvvector<ZEPData> values;
  // An unusable handle answers 3021 here.
  AddFailure(stt, prmForeignObject.GetKey(fkey.GetForeignIndex(), values));
  if (!stt.IsError()) AddFailure(stt, SetForeignKey(prmFKeyPos, fkey.GetForeignIndex(), values));
  return stt;
}

ZEPStatus ZEPInternalObject::vSetForeignKey(unsigned prmFKeyPos, const std::string& prmCondition) {
  // The referenced class is reached through a constant description; making
  // an iterator over it changes nothing of that description.
  ZEPClass& foreignClass = const_cast<ZEPClass&>(GetClass().GetForeignKey(prmFKeyPos).GetForeignClass());
  ZEPIterator iterator = foreignClass.GetIterator(prmCondition, 0);
  return SetForeignKeyFromIterator(prmFKeyPos, iterator);
}

ZEPStatus ZEPInternalObject::SetForeignKeyFromIterator(unsigned prmFKeyPos, ZEPIterator& prmIterator) {
  if (!prmIterator.IsValid() || prmIterator.GetNext().GetSeverity() != ZEP::Ok)
    return ZEPError(__FILE__, __LINE__, ZEPMsg::ObjectNotFound);
  const ZEPObject first = prmIterator.GetObject();
  if (!first.IsValid()) return SetForeignKey(prmFKeyPos, first);
  if (prmIterator.GetNext().GetSeverity() == ZEP::Ok) return ZEPError(__FILE__, __LINE__, ZEPMsg::SeveralObjects);
  return SetForeignKey(prmFKeyPos, first);
}

// ===========================================================================
// Referenced objects

ZEPObject ZEPInternalObject::GetForeignObject(unsigned prmKeyPos) const {
  ZEPClass* cls = GetClassP();
  const ZEPForeignKey* fkey = cls == nullptr ? nullptr : cls->GetForeignKeyP(prmKeyPos);
  if (fkey == nullptr) {
    ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::KeyIndexInvalid);
    return ZEPObject();
  }
  if (!objectsP) objectsP = std::make_unique<ForeignObjects>();
  // Sized to the class's foreign keys, which only grow.
  if (objectsP->size() < cls->GetNbForeignKey()) objectsP->resize(cls->GetNbForeignKey());
  std::unique_ptr<ZEPObject>& entry = (*objectsP)[prmKeyPos];
  if (!entry) {
    mvvector<ZEPData> values;
    const ZEPStatus status = GetForeignKey(prmKeyPos, values);
    if (status.GetSeverity() != ZEP::Ok) ZEPAdapter::gAddError(status);
    if (status.IsError()) return ZEPObject();
    ZEPClass& foreignClass = const_cast<ZEPClass&>(fkey->GetForeignClass());
    ZEPObject found = foreignClass.GetObject(fkey->GetForeignIndex(), values, ZEP::SearchBoth);
    // The lookup may have run user exits that wrote this object's key.
    std::unique_ptr<ZEPObject>& slot = (*objectsP)[prmKeyPos];
    if (!slot) slot = std::make_unique<ZEPObject>(std::move(found));
    return *slot;
  }
  return *entry;
}

ZEPObject ZEPInternalObject::GetForeignObject(const mvvector<const ZEPForeignKey*>& prmPath) const {
  ZEPObject current = const_cast<ZEPInternalObject*>(this)->NewObject();
  for (const ZEPForeignKey* fkey : prmPath) {
    current = current.GetForeignObject(fkey->GetOrder());
    if (!current.IsValid()) return ZEPObject();
  }
  return current;
}

ZEPStatus ZEPInternalObject::SetData(unsigned prmAttrPos, const ZEPData& prmValue) {
  const ZEPStatus result = vSetData(prmAttrPos, prmValue);
  // Most objects never looked a referenced object up.
  if (objectsP) ForgetForeignObjects(prmAttrPos);
  return result;
}

void ZEPInternalObject::ForgetForeignObjects(unsigned prmAttrPos) const {
  const ZEPClass* cls = GetClassP();
  if (!objectsP || cls == nullptr) return;
  for (unsigned i = 0; i < objectsP->size(); ++i) {
    if (!(*objectsP)[i]) continue;
    const ZEPForeignKey* fkey = cls->GetForeignKeyP(i);
    if (fkey == nullptr) continue;
    for (unsigned j = 0; j < fkey->GetNbAttribute(); ++j) {
      if (FieldOrder(*fkey, j) != prmAttrPos) continue;
      // Out of the array before it is released: releasing may come back here.
      std::unique_ptr<ZEPObject> forgotten = std::move((*objectsP)[i]);
      break;
    }
  }
}
