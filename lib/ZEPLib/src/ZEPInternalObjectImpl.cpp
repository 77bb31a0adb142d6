// ZEPInternalObjectImpl: values in memory, with null, modified and new flags.
#include "ZEPInternalObjectImpl.h"

#include <type_traits>
#include <utility>

#include "ZEPClass.h"
#include "ZEPError.h"
#include "ZEPVector.h"

// Up to InlineCount attributes live in the object's own array, more in a heap array of nbAttribute
// elements; dataV points at whichever is in use. nbAttribute must be set before this runs.
void ZEPInternalObjectImpl::PlaceValues() {
  if (nbAttribute <= InlineCount) {
    dataV = inlineV;
  } else {
    heapV.reset(new ZEPData[nbAttribute]);
    dataV = heapV.get();
  }
}

// Shared by both constructors: a const vector has its values copied, a non-const one has each
// value moved out.
template <class Values>
void ZEPInternalObjectImpl::TakeValues(const ZEPClass& prmParent, Values& prmValues) {
  modifiedV.Init(nbAttribute);
  nullV.Init(nbAttribute);
  PlaceValues();
  for (unsigned i = 0; i < nbAttribute; ++i) {
    // An empty vector, as for a new object, leaves every attribute null. A non-empty one needs at
    // least nbAttribute elements, or at() throws.
    if (prmValues.empty()) {
      nullV.Set(i, true);
      continue;
    }
    auto& value = prmValues.at(i);
    const ZEP::DataType type = prmParent.GetAttribute(i).GetType();
    // No conversion is tried here: a Null value, or one whose type differs from the attribute's,
    // leaves the attribute null with default data.
    if (value.GetType() == ZEP::Null || value.GetType() != type) {
      nullV.Set(i, true);
    } else if constexpr (std::is_const_v<Values>) {
      dataV[i] = value;
    } else {
      dataV[i] = std::move(value);
    }
  }
}

ZEPInternalObjectImpl::ZEPInternalObjectImpl(ZEPClass& prmParent, const mvvector<ZEPData>& prmValues)
    : ZEPInternalObject(prmParent), newObject(prmValues.empty()), nbAttribute(prmParent.GetNbAttribute()) {
  TakeValues(prmParent, prmValues);
}

ZEPInternalObjectImpl::ZEPInternalObjectImpl(ZEPClass& prmParent, mvvector<ZEPData>&& prmValues)
    : ZEPInternalObject(prmParent), newObject(prmValues.empty()), nbAttribute(prmParent.GetNbAttribute()) {
  TakeValues(prmParent, prmValues);
}

ZEPInternalObjectImpl::ZEPInternalObjectImpl(const ZEPInternalObjectImpl& prmOther)
    : ZEPInternalObject(prmOther),
      newObject(prmOther.newObject),
      nullV(prmOther.nullV),
      undefV(prmOther.undefV),
      modifiedV(prmOther.modifiedV),
      nbAttribute(prmOther.nbAttribute) {
  // Storage is placed afresh so that dataV points into this object, not into the other object's
  // inline array; the values are then copied one by one.
  PlaceValues();
  for (unsigned i = 0; i < nbAttribute; ++i) dataV[i] = prmOther.dataV[i];
}

ZEPInternalObjectImpl::~ZEPInternalObjectImpl() = default;

bool ZEPInternalObjectImpl::vIsNew() const { return newObject; }

bool ZEPInternalObjectImpl::vIsModified() const { return static_cast<bool>(modifiedV); }

bool ZEPInternalObjectImpl::vIsReadable() const {
  const ZEPClass* cls = GetClassP();
  return cls != nullptr && cls->vIsReadable();
}

bool ZEPInternalObjectImpl::vIsWritable() const {
  const ZEPClass* cls = GetClassP();
  return cls != nullptr && cls->vIsWritable();
}

unsigned ZEPInternalObjectImpl::vGetCount(unsigned prmAttrPos) const {
  const ZEPClass* cls = GetClassP();
  // Only Vector attributes have a count: an out-of-range position, a missing class or any other
  // type gives 0.
  if (prmAttrPos >= nbAttribute || cls == nullptr || cls->GetAttribute(prmAttrPos).GetType() != ZEP::Vector)
    return 0;
  return static_cast<unsigned>(vGetData(prmAttrPos, 0, 0).AsVector().size());
}

ZEPData ZEPInternalObjectImpl::vGetData(unsigned prmAttrPos, unsigned, unsigned) const {
  if (prmAttrPos >= nbAttribute) return ZEPData();
  // A null attribute reads as a Null-typed value, whatever is stored; an out-of-range position
  // gives a default ZEPData. The two trailing parameters are ignored.
  if (nullV[prmAttrPos]) return ZEPData(0L, ZEP::Null);
  return dataV[prmAttrPos];
}

ZEPStatus ZEPInternalObjectImpl::vSetData(unsigned prmAttrPos, const ZEPData& prmValue) {
  const ZEPClass* cls = GetClassP();
  // The bounds check must come before any indexing of dataV or the bit sets.
  if (prmAttrPos >= nbAttribute || cls == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::AttributeUnknown);
  if (prmValue.GetType() == ZEP::Null) {
    // Writing Null resets the stored data and sets the null bit; the attribute is still marked
    // modified below.
    dataV[prmAttrPos] = ZEPData();
    nullV.Set(prmAttrPos, true);
  } else {
    // A value the attribute cannot hold is refused: the attribute keeps its
    // value and bits, and the writer learns which value it was.
    const ZEPAttribute& attribute = cls->GetAttribute(prmAttrPos);
    if (!dataV[prmAttrPos].AssignConvertedValueOf(prmValue, attribute.GetType()))
      return attribute.NotConvertible(__FILE__, __LINE__, prmValue);
    nullV.Set(prmAttrPos, false);
  }
  // Reached for both null and converted writes, but not for a refused conversion, which returned
  // early.
  modifiedV.Set(prmAttrPos, true);
  return ZEPStatus();
}

// The vector operations here do nothing: they return an empty object or an Ok status.
ZEPObject ZEPInternalObjectImpl::vGetVectorData(unsigned, unsigned, const mvvector<ZEPData>&) const {
  return ZEPObject();
}

ZEPStatus ZEPInternalObjectImpl::vAddVectorData(unsigned, const ZEPObject&, int) { return ZEPStatus(); }

ZEPStatus ZEPInternalObjectImpl::vDelVectorData(unsigned, unsigned, const mvvector<ZEPData>&) { return ZEPStatus(); }

ZEPStatus ZEPInternalObjectImpl::vDelVectorData(unsigned, int) { return ZEPStatus(); }

// After a save the object is no longer new and no attribute is modified; null bits are kept.
void ZEPInternalObjectImpl::SetSaved() {
  newObject = false;
  modifiedV.Reset();
}
