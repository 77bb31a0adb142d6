// ZEPInternalObjectImpl: the generic in-memory object, one value per
// attribute of its class with null and modified flags and a "new" flag.
//
// Adapters whose backend delivers plain rows derive it and only add saving:
// they read IsNew and the null and modified bits to build the write, then
// call SetSaved. The number of values is the class's number of attributes
// when the object is made; the class must not gain attributes while it
// lives. A null attribute holds no value.
#ifndef ZEPLIB_ZEPINTERNALOBJECTIMPL_H
#define ZEPLIB_ZEPINTERNALOBJECTIMPL_H

#include <memory>

#include "BoolVector.h"
#include "ZEPData.h"
#include "ZEPObject.h"
#include "mvvector.h"

class ZEPClass;

class ZEPInternalObjectImpl : public ZEPInternalObject {
 public:
  // With no values: a new object whose attributes are all null. Otherwise a
  // loaded object: value i for attribute i, null when it is Null or not of
  // the attribute's type (no conversion); extra values are ignored, and a
  // list shorter than the attributes throws std::out_of_range.
  ZEPInternalObjectImpl(ZEPClass& prmParent, const mvvector<ZEPData>& prmValues);
  // The same, taking the values kept over: prmValues keeps its size, its
  // elements moved from (an adapter reads every row into the same vector).
  ZEPInternalObjectImpl(ZEPClass& prmParent, mvvector<ZEPData>&& prmValues);
  // The same values and flags, in a new object with no handle yet.
  ZEPInternalObjectImpl(const ZEPInternalObjectImpl& prmOther);

 protected:
  ~ZEPInternalObjectImpl() override;

  bool vIsNew() const override;
  // Any modified bit set.
  bool vIsModified() const override;
  // The class's answers.
  bool vIsReadable() const override;
  bool vIsWritable() const override;

  using ZEPInternalObject::vGetCount;
  // The number of elements of a Vector attribute; 0 for any other.
  unsigned vGetCount(unsigned prmAttrPos) const override;
  using ZEPInternalObject::vGetData;
  // Undefined for a bad order, Null for a null attribute, else the value.
  // A Vector attribute always yields the whole vector.
  ZEPData vGetData(unsigned prmAttrPos, unsigned prmBegin, unsigned prmNbElm) const override;
  using ZEPInternalObject::vSetData;
  // Converts to the attribute's type (ZEPData::As); Null makes it null.
  // Sets the modified bit; Error ZEPMsg::AttributeUnknown (3071) for a bad order.
  ZEPStatus vSetData(unsigned prmAttrPos, const ZEPData& prmValue) override;
  // Sub-objects are not kept: an empty handle, and success without change.
  using ZEPInternalObject::vGetVectorData;
  ZEPObject vGetVectorData(unsigned prmAttrPos, unsigned prmKeyPos,
                           const mvvector<ZEPData>& prmValues) const override;
  using ZEPInternalObject::vAddVectorData;
  ZEPStatus vAddVectorData(unsigned prmAttrPos, const ZEPObject& prmObj, int prmObjPos) override;
  using ZEPInternalObject::vDelVectorData;
  ZEPStatus vDelVectorData(unsigned prmAttrPos, unsigned prmKeyPos, const mvvector<ZEPData>& prmValues) override;
  ZEPStatus vDelVectorData(unsigned prmAttrPos, int prmObjPos) override;

  // The bit vectors themselves. The undefined bits are never sized here.
  BoolVector& GetModifiedFields() { return modifiedV; }
  BoolVector& GetNullFields() { return nullV; }
  BoolVector& GetUndefinedFields() { return undefV; }
  // Stored: no longer new, nothing modified.
  void SetSaved();

 private:
  ZEPInternalObjectImpl& operator=(const ZEPInternalObjectImpl&) = delete;

  // Where the values live: inside the object for a class of up to
  // InlineCount attributes (one allocation less for every object an adapter
  // builds), else in an array of their own.
  static constexpr unsigned InlineCount = 8;
  void PlaceValues();
  // Places the values and sets the null bits, as the constructors say;
  // Values is mvvector<ZEPData> (moved from) or its const form (copied).
  template <class Values>
  void TakeValues(const ZEPClass& prmParent, Values& prmValues);

  ZEPData inlineV[InlineCount];
  std::unique_ptr<ZEPData[]> heapV;
  ZEPData* dataV = nullptr;  // nbAttribute values, in inlineV or heapV
  bool newObject;
  BoolVector nullV;
  BoolVector undefV;
  BoolVector modifiedV;
  unsigned nbAttribute;
};

#endif  // ZEPLIB_ZEPINTERNALOBJECTIMPL_H
