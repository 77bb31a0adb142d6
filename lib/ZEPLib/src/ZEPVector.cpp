// ZEPVector: filling from an iterator, deep loading and the dump;
// ZEPVectorIterator: replaying what it read.
#include "ZEPVector.h"

#include <ostream>

#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "mvcore/MVDebug.h"

// ===========================================================================
// ZEPVector

ZEPVector::ZEPVector(ZEPIterator& prmIterator, unsigned prmMax) : mvvector<ZEPObject>(10), valid(false) {
  MVExecBlock block("ZEPVector::ZEPVector from Iterator");
  const ZEPStatus status = AddObjects(prmIterator, prmMax);
  if (status.GetSeverity() != ZEP::Ok) ZEPAdapter::gAddError(status);
}

ZEPStatus ZEPVector::AddObjects(ZEPIterator& prmIterator, unsigned prmMax) {
  MV_TRACE_METHOD(ZEPVector);
  ZEPStatus status;
  if (prmMax != 0 && capacity() < size() + prmMax) reserve(size() + prmMax);
  do {
    status = prmIterator.GetNext();
    if (status.GetSeverity() != ZEP::Ok) break;
    push_back(prmIterator.GetObject());
  } while (prmMax == 0 || size() < prmMax);
  valid = status.GetSeverity() == ZEP::Ok || status.Is(ZEPMsg::EndOfIteration);
  return valid ? ZEPStatus() : status;
}

ZEPStatus ZEPVector::DeepLoad() {
  MV_TRACE_METHOD(ZEPVector);
  if (empty()) return ZEPError(__FILE__, __LINE__, ZEPMsg::InvalidSourceObject);
  return front().DeepLoad(*this);
}

void ZEPVector::Dump(std::ostream& prmStream, bool prmDeep, int prmLevel) const {
  MV_TRACE_METHOD(ZEPVector);
  for (size_type i = 0; i < size(); ++i) {
    if (i != 0) prmStream << '\n';
    (*this)[i].Dump(prmStream, prmDeep, prmLevel);
  }
}

std::ostream& operator<<(std::ostream& prmStream, const ZEPVector& prmVector) {
  prmVector.Dump(prmStream, false, 0);
  return prmStream;
}

// ===========================================================================
// ZEPVectorIterator

ZEPVectorIterator::ZEPVectorIterator(ZEPIterator& prmIterator, ZEPClass& cls)
    : ZEPInternalIterator(cls), count(0), cursor(0), objects(prmIterator, 0) {
  MV_TRACE_METHOD(ZEPVectorIterator);
  count = static_cast<unsigned>(objects.size());
}

ZEPVectorIterator::~ZEPVectorIterator() = default;

ZEPStatus ZEPVectorIterator::vGetNext() {
  MV_TRACE_METHOD(ZEPVectorIterator);
  data = ZEPObject();
  if (cursor >= count) return ZEPError(__FILE__, __LINE__, ZEPMsg::EndOfIteration);
  data = objects[cursor++];
  return ZEPStatus();
}

ZEPData ZEPVectorIterator::vGetData(const std::string& prmAttrName) const {
  return data.GetData(prmAttrName, 0, ZEPObject::AllElements);
}

ZEPData ZEPVectorIterator::vGetData(unsigned prmOrder) const {
  return data.GetData(prmOrder, 0, ZEPObject::AllElements);
}

ZEPObject ZEPVectorIterator::vGetObject() const { return data; }

ZEPStatus ZEPVectorIterator::vReset() {
  MV_TRACE_METHOD(ZEPVectorIterator);
  cursor = 0;
  return ZEPStatus();
}
