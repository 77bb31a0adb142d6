// OffLineObject, ZEPObjectFactory, OffLineIterator: generated sample objects.
#include "OffLineObject.h"

#include <ctime>
#include <mutex>
#include <random>
#include <string>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPError.h"
#include "ZEPVector.h"
#include "mvcore/MVDebug.h"

namespace {

// One generator for the process, as the C runtime's rand() was; sample
// objects may be made on several threads.
std::mutex gRandomMutex;
std::minstd_rand gRandomEngine;

// The generated value of an attribute of type prmType named prmName.
ZEPData Generate(const std::string& prmName, ZEP::DataType prmType) {
  switch (prmType) {
    case ZEP::Boolean:
      return ZEPData(false);
    case ZEP::Integer:
    case ZEP::Duration:  // a Duration attribute gets an Integer
      return ZEPData(static_cast<long>(OffLineObject::gRandom()), ZEP::Integer);
    case ZEP::Float:
      return ZEPData(static_cast<double>(OffLineObject::gRandom()));
    case ZEP::DateTime:
      return ZEPData(static_cast<long>(std::time(nullptr)), ZEP::DateTime);
    case ZEP::String:
      return ZEPData(prmName + std::to_string(OffLineObject::gRandom()));
    case ZEP::Vector:
      return ZEPData(new ZEPVector(), ZEP::TakeOwnership);
    case ZEP::Object:
      return ZEPData(new ZEPObject(), ZEP::TakeOwnership);
    case ZEP::UserType:
    case ZEP::Other:
    case ZEP::Null:
      return ZEPData(ZEPInternalData(), prmType);
    case ZEP::Undefined:
    case ZEP::ValueList:
    default:
      return ZEPData();
  }
}

}  // namespace

// ===========================================================================
// OffLineObject

int OffLineObject::gRandom() {
  std::lock_guard<std::mutex> lock(gRandomMutex);
  return static_cast<int>(gRandomEngine() % 32768u);
}

void OffLineObject::gSeed(unsigned prmSeed) {
  std::lock_guard<std::mutex> lock(gRandomMutex);
  gRandomEngine.seed(prmSeed);
}

OffLineObject::OffLineObject(ZEPClass& prmClass, bool prmNew)
    : ZEPInternalObject(prmClass), modified(false), newObj(prmNew) {
  data.reserve(prmClass.GetNbAttribute());
  for (const ZEPAttribute* attr : prmClass.GetAttributes()) data.push_back(Generate(attr->GetName(), attr->GetType()));
}

OffLineObject::~OffLineObject() = default;

ZEPVector* OffLineObject::VectorAt(unsigned prmAttrPos) const {
  if (prmAttrPos >= data.size() || data[prmAttrPos].GetType() != ZEP::Vector) return nullptr;
  // The value owns its vector, and no copy of that value leaves the object
  // (reads hand out new vectors), so the object may change it in place.
  return const_cast<ZEPVector*>(&data[prmAttrPos].AsVector());
}

unsigned OffLineObject::vGetCount(unsigned prmAttrPos) const {
  const ZEPVector* vec = VectorAt(prmAttrPos);
  if (vec == nullptr) {
    ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::AttributeUnknown);
    return 0;
  }
  return static_cast<unsigned>(vec->size());
}

ZEPData OffLineObject::vGetData(unsigned prmAttrPos, unsigned prmBegin, unsigned prmNbElm) const {
  if (prmAttrPos >= data.size()) {
    ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::AttributeUnknown);
    return ZEPData();
  }
  const ZEPVector* vec = VectorAt(prmAttrPos);
  if (vec == nullptr) return data[prmAttrPos];
  if (prmBegin > vec->size()) {
    ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::EndOfIteration);
    return ZEPData();
  }
  ZEPVector* part = new ZEPVector();
  for (std::size_t i = prmBegin; i < vec->size() && i - prmBegin < prmNbElm; ++i) part->push_back((*vec)[i]);
  return ZEPData(part, ZEP::TakeOwnership);
}

ZEPStatus OffLineObject::vSetData(unsigned prmAttrPos, const ZEPData& prmValue) {
  // A detached object (its connection closed) has no class to check with.
  const ZEPClass* cls = GetClassP();
  if (prmAttrPos >= data.size() || cls == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::AttributeUnknown);
  if (prmValue.GetType() != cls->GetAttribute(prmAttrPos).GetType())
    return ZEPError(__FILE__, __LINE__, ZEPMsg::InvalidObject);
  // The vector operations change a vector attribute in place: keep a copy
  // of the object's own, not the caller's vector (shared or only borrowed).
  data[prmAttrPos] = prmValue.GetType() == ZEP::Vector ? prmValue.As(ZEP::Vector) : prmValue;
  modified = true;
  return ZEPStatus();
}

ZEPStatus OffLineObject::vAddVectorData(unsigned prmAttrPos, const ZEPObject& prmObj, int prmObjPos) {
  ZEPVector* vec = VectorAt(prmAttrPos);
  if (vec == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::AttributeUnknown);
  if (prmObjPos == -1) {
    vec->push_back(prmObj);
  } else if (prmObjPos >= 0 && static_cast<std::size_t>(prmObjPos) <= vec->size()) {
    vec->insert(vec->begin() + prmObjPos, prmObj);
  } else {
    return ZEPError(__FILE__, __LINE__, ZEPMsg::InvalidObject);
  }
  return ZEPStatus();
}

ZEPStatus OffLineObject::vDelVectorData(unsigned prmAttrPos, int prmObjPos) {
  ZEPVector* vec = VectorAt(prmAttrPos);
  if (vec == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::AttributeUnknown);
  if (prmObjPos == -1) {
    vec->clear();
  } else if (prmObjPos >= 0 && static_cast<std::size_t>(prmObjPos) < vec->size()) {
    vec->erase(vec->begin() + prmObjPos);
  } else {
    return ZEPError(__FILE__, __LINE__, ZEPMsg::InvalidObject);
  }
  return ZEPStatus();
}

// ===========================================================================
// ZEPObjectFactory

void ZEPObjectFactory::GetObject(ZEPClass& prmClass, unsigned prmKeyPos, const mvvector<ZEPData>& prmKeyData,
                                 ZEPObject& prmObject) {
  const ZEPKey* key = prmClass.GetKeyP(prmKeyPos);
  if (key == nullptr || key->GetNbAttribute() != prmKeyData.size()) {
    prmObject = ZEPObject();
    return;
  }
  prmObject = (new OffLineObject(prmClass, false))->NewObject();
  // A value of another type is refused and the generated one stays.
  for (unsigned i = 0; i < key->GetNbAttribute(); ++i)
    prmObject.SetData(static_cast<unsigned>(key->GetAttributeOrder(i)), prmKeyData[i]);
}

void ZEPObjectFactory::NewObject(ZEPClass& prmClass, ZEPObject& prmObject) {
  prmObject = (new OffLineObject(prmClass, true))->NewObject();
}

// ===========================================================================
// OffLineIterator

OffLineIterator::OffLineIterator(ZEPObjectFactory& prmFactory, ZEPClass& prmClass, int prmRecordCount)
    : ZEPInternalIterator(prmClass),
      factory(prmFactory),
      count(prmRecordCount >= 0 ? static_cast<unsigned>(prmRecordCount)
                                : static_cast<unsigned>(OffLineObject::gRandom())),
      cursor(0) {}

OffLineIterator::~OffLineIterator() = default;

ZEPStatus OffLineIterator::vGetNext() {
  data = ZEPObject();
  if (cursor >= count) return ZEPError(__FILE__, __LINE__, ZEPMsg::EndOfIteration);
  factory.NewObject(GetClass(), data);
  ++cursor;
  return ZEPStatus();
}

ZEPData OffLineIterator::vGetData(unsigned prmOrder) const { return data.GetData(prmOrder, 0, ZEPObject::AllElements); }

ZEPStatus OffLineIterator::vReset() { return ZEPError(__FILE__, __LINE__, ZEPMsg::NotImplemented); }
