// ZEPIterator and ZEPInternalIterator: ownership and the protocol calls.
// (Minimal form; see ZEPIterator.h.)
#include "ZEPIterator.h"

#include "ZEPClass.h"
#include "ZEPError.h"
#include "mvcore/MVDebug.h"

ZEPIterator::ZEPIterator(const ZEPIterator& prmOther) noexcept : internalIteratorP(prmOther.internalIteratorP) {
  prmOther.internalIteratorP = nullptr;
}

ZEPIterator::ZEPIterator(ZEPIterator&& prmOther) noexcept : internalIteratorP(prmOther.internalIteratorP) {
  prmOther.internalIteratorP = nullptr;
}

ZEPIterator& ZEPIterator::operator=(const ZEPIterator& prmOther) {
  if (this != &prmOther) {
    ZEPInternalIterator* taken = prmOther.internalIteratorP;
    prmOther.internalIteratorP = nullptr;
    delete internalIteratorP;
    internalIteratorP = taken;
  }
  return *this;
}

ZEPIterator& ZEPIterator::operator=(ZEPIterator&& prmOther) {
  return *this = static_cast<const ZEPIterator&>(prmOther);
}

ZEPIterator::~ZEPIterator() { delete internalIteratorP; }

ZEPClass* ZEPIterator::GetClassP() const {
  return internalIteratorP == nullptr ? nullptr : internalIteratorP->classSP.GetPtr();
}

ZEPStatus ZEPIterator::GetNext() {
  if (internalIteratorP == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::EmptyIterator);
  return internalIteratorP->vGetNext();
}

ZEPStatus ZEPIterator::Reset() {
  if (internalIteratorP == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::EmptyIterator);
  return internalIteratorP->vReset();
}

ZEPObject ZEPIterator::GetObject() const {
  return internalIteratorP == nullptr ? ZEPObject() : internalIteratorP->vGetObject();
}

ZEPData ZEPIterator::GetData(const std::string& prmAttrName) const {
  return internalIteratorP == nullptr ? ZEPData() : internalIteratorP->vGetData(prmAttrName);
}

ZEPData ZEPIterator::GetData(unsigned prmOrder) const {
  return internalIteratorP == nullptr ? ZEPData() : internalIteratorP->vGetData(prmOrder);
}

ZEPInternalIterator::ZEPInternalIterator(ZEPClass& prmClass) : classSP(&prmClass) {}

ZEPInternalIterator::~ZEPInternalIterator() = default;

ZEPData ZEPInternalIterator::vGetData(const std::string& prmAttrName) const {
  return vGetData(static_cast<unsigned>(classSP->GetAttributeOrder(prmAttrName)));
}

ZEPObject ZEPInternalIterator::vGetObject() const { return ZEPObject(); }
