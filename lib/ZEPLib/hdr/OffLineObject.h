// OffLineObject, ZEPObjectFactory, OffLineIterator: sample objects of a
// class that belong to no backend, so that a class can be listed, copied
// and transferred without a database or service behind it.
//
// An OffLineObject generates one value per attribute when it is made, from
// the library's sample generator (gRandom: 0 to 32767, seedable with gSeed
// so that a test can fix its values) and the clock:
//   Integer, Duration  an Integer holding a random number
//   Float              a Float holding a random number
//   DateTime           the current time
//   String             the attribute name followed by a random number
//   Vector             a new empty vector; Object an empty handle
//   Boolean            false; ValueList and Undefined an Undefined value;
//   UserType, Other, Null a value of that type with a zero payload.
// Writes are strict: a value must have exactly the attribute's type (no
// conversion, Null refused too). The objects are never saved (ZEPMsg::NotImplemented, 3011).
//
// A ZEPObjectFactory makes such objects, new or for given key values; an
// adapter derives it to make objects of its own kind. An OffLineIterator
// yields a given or random number of new objects from a factory, once.
//
//   SampleFactory factory;                 // or ZEPObjectFactory itself
//   ZEPIterator it = (new OffLineIterator(factory, cls, 3))->NewIterator();
//   while (it.GetNext().IsOk()) Use(it.GetObject());
#ifndef ZEPLIB_OFFLINEOBJECT_H
#define ZEPLIB_OFFLINEOBJECT_H

#include <string>
#include <vector>

#include "ZEPData.h"
#include "ZEPIterator.h"
#include "ZEPObject.h"
#include "ZEPStatus.h"
#include "mvvector.h"

class ZEPClass;

class OffLineObject : public ZEPInternalObject {
 public:
  typedef std::vector<ZEPData> DataContainer;

  // Generates the values of every attribute of prmClass; prmNew tells
  // whether the object counts as new. Not modified.
  OffLineObject(ZEPClass& prmClass, bool prmNew);

  bool IsValid() const { return true; }

  // The sample generator shared by every sample object and iterator: a
  // number from 0 to 32767. Unseeded it always starts the same sequence.
  static int gRandom();
  static void gSeed(unsigned prmSeed);

 protected:
  ~OffLineObject() override;

  bool vIsNew() const override { return newObj; }
  bool vIsModified() const override { return modified; }
  bool vIsReadable() const override { return true; }
  bool vIsWritable() const override { return true; }

  using ZEPInternalObject::vGetCount;
  // The number of elements of a Vector attribute; any other order puts ZEPMsg::AttributeUnknown (3071)
  // into the error slot and answers 0.
  unsigned vGetCount(unsigned prmAttrPos) const override;
  using ZEPInternalObject::vGetData;
  // A copy of the stored value. For a Vector attribute a new vector of the
  // elements from prmBegin on, at most prmNbElm of them; a prmBegin beyond
  // the end puts ZEPMsg::EndOfIteration (3051) into the error slot and gives Undefined. A bad order
  // puts ZEPMsg::AttributeUnknown (3071) into the error slot and gives Undefined.
  ZEPData vGetData(unsigned prmAttrPos, unsigned prmBegin, unsigned prmNbElm) const override;
  using ZEPInternalObject::vSetData;
  // Error ZEPMsg::AttributeUnknown (3071) for a bad order, Error ZEPMsg::InvalidObject (3021) for
  // a value of another type.
  ZEPStatus vSetData(unsigned prmAttrPos, const ZEPData& prmValue) override;
  using ZEPInternalObject::vAddVectorData;
  // prmObjPos -1 appends, 0 to the number of elements inserts before it;
  // another position gives ZEPMsg::InvalidObject (3021), an attribute that is no vector
  // ZEPMsg::AttributeUnknown (3071). The object does not count as modified by it.
  ZEPStatus vAddVectorData(unsigned prmAttrPos, const ZEPObject& prmObj, int prmObjPos) override;
  using ZEPInternalObject::vDelVectorData;
  // prmObjPos -1 empties the vector, 0 to the number of elements minus one
  // removes that element; another position gives ZEPMsg::InvalidObject (3021), an attribute that
  // is no vector ZEPMsg::AttributeUnknown (3071).
  ZEPStatus vDelVectorData(unsigned prmAttrPos, int prmObjPos) override;

 private:
  OffLineObject& operator=(const OffLineObject&) = delete;

  // The vector held by attribute prmAttrPos, or null (ZEPMsg::AttributeUnknown, 3071) when the order
  // is bad or the attribute is no vector.
  ZEPVector* VectorAt(unsigned prmAttrPos) const;

  DataContainer data;
  bool modified : 1;
  bool newObj : 1;
};

// Makes the sample objects; an adapter derives it to make objects of its
// own kind. Both operations deliver the object through prmObject.
class ZEPObjectFactory {
 public:
  ZEPObjectFactory() = default;
  ZEPObjectFactory(const ZEPObjectFactory&) = default;
  ZEPObjectFactory& operator=(const ZEPObjectFactory&) = default;
  virtual ~ZEPObjectFactory() = default;

  // An existing (not new) object whose key prmKeyPos has the values
  // prmKeyData; values of another type than their attribute keep the
  // generated ones. An empty handle for a bad key index or a wrong number
  // of values.
  virtual void GetObject(ZEPClass& prmClass, unsigned prmKeyPos, const mvvector<ZEPData>& prmKeyData,
                         ZEPObject& prmObject);
  // A new object.
  virtual void NewObject(ZEPClass& prmClass, ZEPObject& prmObject);
};

// Yields prmRecordCount new objects of the factory (Random: a number from
// the sample generator), then ZEPMsg::EndOfIteration (3051). It cannot start over: Reset gives
// ZEPMsg::NotImplemented (3011).
class OffLineIterator : public ZEPInternalIterator {
 public:
  enum Generation { Random = -1 };

  // The factory must outlive the iterator.
  OffLineIterator(ZEPObjectFactory& prmFactory, ZEPClass& prmClass, int prmRecordCount);

  bool isValid() const { return true; }

 protected:
  ~OffLineIterator() override;

  ZEPStatus vGetNext() override;
  // The current object's whole value of that attribute.
  ZEPData vGetData(unsigned prmOrder) const override;
  ZEPObject vGetObject() const override { return data; }
  ZEPStatus vReset() override;

 private:
  ZEPObjectFactory& factory;
  ZEPObject data;
  unsigned count;
  unsigned cursor;
};

#endif  // ZEPLIB_OFFLINEOBJECT_H
