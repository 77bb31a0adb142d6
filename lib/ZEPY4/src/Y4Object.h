// Y4Object: a business object of the backend as an object of the object
// model, read through the accessors of its dispatch interface.
//
// Made by its class (Y4Class::NewObject), which resolves the accessors on
// the first object it meets. "added" marks a new object that the backend
// does not hold yet.
//
// Reads of scalar and object fields go through get<Name>; the other reads
// and all writes, saves and deletes are not part of the adapter yet and
// answer Error 3011.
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

  // Reads a scalar or object field of prmObject through get<Name>: Null for
  // a null object, an object of the field's class otherwise. Throws
  // com::ComError (E_INVALIDARG for an object field without a class) or a
  // ZEPStatus.
  static ZEPData GetData(IDispatch* prmObject, const Y4Attribute& prmAttribute);

 protected:
  ~Y4Object() override;
  bool vIsNew() const override { return added_; }
  bool vIsModified() const override { return modified_; }
  // A scalar or object field; failures are recorded and give Undefined.
  ZEPData vGetData(unsigned prmAttrPos, unsigned prmBegin, unsigned prmNbElm) const override;

 private:
  com::Ptr<IDispatch> object_;
  bool added_;
  bool modified_ = false;
};

#endif  // ZEPY4_Y4OBJECT_H
