// Y4Object: a business object of the backend as an object of the object
// model. It holds the business object's dispatch interface and nothing
// else: every value is read from and written to the business object when it
// is asked for, through the accessors of its class's attributes.
//
//   reads    get<Name> (scalar and object fields), size<Name> and
//            get<Name>At (vectors); failures go to the error slot
//   writes   set<Name>, add<Name> (an element of this adapter),
//            remove<Name>At; failures are returned
//   Save     a new object is handed to the manager (add) once; an existing
//            one sends nothing
//   Delete   the manager's remove
//
// Changes reach the backend with the manager's commit, those of an object
// that was changed and not saved (its transfer failed it) excepted: the
// manager lets go of them first (Y4Manager::NoteChanged). An object read
// through a field of another (an address, an order's line) is written with
// the stored object that holds it, and its changes count as that object's.
// Objects are made by their class (Y4Class::NewObject), which resolves the
// accessors on the first object it meets.
#ifndef ZEPY4_Y4OBJECT_H
#define ZEPY4_Y4OBJECT_H

#include "Y4Convert.h"
#include "ZEPObject.h"
#include "comrt/ptr.h"

class Y4Attribute;
class Y4Class;

class Y4Object : public ZEPInternalObject, public Y4DispatchSource {
 public:
  // Throws what the class's member resolution throws.
  Y4Object(Y4Class& prmClass, IDispatch* prmObject, bool prmAdded);

  IDispatch* GetDispatch() const override;
  // The business object's own interface, borrowed.
  IDispatch* GetObjectP() const { return object_.Get(); }
  // The business object that is written with this one's changes: the
  // stored object it was read from, else its own.
  IDispatch* GetWrittenP() const { return written_ ? written_.Get() : object_.Get(); }

  // Reads a scalar or object field of prmObject through get<Name>: Null for
  // no object, an object of the field's class otherwise. A date at the
  // instant 1970-01-01 00:00:00 UTC (the "no date" value) leaves Warning
  // 6009 naming the field in the error slot. Throws com::ComError
  // (E_INVALIDARG for an object answered for a field that refers to no
  // class) or a ZEPStatus.
  static ZEPData GetData(IDispatch* prmObject, const Y4Attribute& prmAttribute);

 protected:
  ~Y4Object() override;
  bool vIsNew() const override { return added_; }
  // Values go to the business object at once: never modified here.
  bool vIsModified() const override { return modified_; }
  bool vIsReadable() const override { return true; }
  bool vIsWritable() const override;
  ZEPStatus vDelete() override;
  ZEPStatus vSave() override;
  using ZEPInternalObject::vGetCount;
  // The size of a vector field; 3021 or 3071 recorded, 0.
  unsigned vGetCount(unsigned prmAttrPos) const override;
  using ZEPInternalObject::vGetData;
  // A vector from prmBegin, at most prmNbElm elements (a start beyond the
  // size records 3081), or a scalar or object field; failures are recorded
  // and give Undefined. An order beyond the attributes gives Undefined.
  ZEPData vGetData(unsigned prmAttrPos, unsigned prmBegin, unsigned prmNbElm) const override;
  using ZEPInternalObject::vSetData;
  ZEPStatus vSetData(unsigned prmAttrPos, const ZEPData& prmValue) override;
  using ZEPInternalObject::vGetVectorData;
  ZEPObject vGetVectorData(unsigned prmAttrPos, unsigned prmKeyPos, const mvvector<ZEPData>& prmValues) const override;
  using ZEPInternalObject::vAddVectorData;
  // Appends the element wherever the business object puts it; prmObjPos is
  // not used.
  ZEPStatus vAddVectorData(unsigned prmAttrPos, const ZEPObject& prmObj, int prmObjPos) override;
  using ZEPInternalObject::vDelVectorData;
  ZEPStatus vDelVectorData(unsigned prmAttrPos, unsigned prmKeyPos, const mvvector<ZEPData>& prmValues) override;
  ZEPStatus vDelVectorData(unsigned prmAttrPos, int prmObjPos) override;

 private:
  // The attribute of an order; null beyond the attributes or without class.
  const Y4Attribute* Attribute(unsigned prmAttrPos) const;
  Y4Class* Class() const;
  // prmHeld, read through a field of this object, is written with it.
  void Holds(const ZEPObject& prmHeld) const;
  // Tells the manager that this object's written object changed.
  void Changed() const;

  com::Ptr<IDispatch> object_;
  com::Ptr<IDispatch> written_;  // the object that holds this one; null: itself
  bool added_;
  bool modified_ = false;
};

#endif  // ZEPY4_Y4OBJECT_H
