// CZEPCOMObject: a library object as scripts see it; CZEPCOMList: a
// read-only collection of values (Count, Item, For Each).
//
// The object wrapper holds a counted copy of the object's handle: it is the
// same object as the transfer's, so what a script writes reaches the object
// the transfer saves.
//
//   tgt.NAME = UCase(src.NAME)        ' attributes by name (attribute names win)
//   tgt("NAME") = Null                ' the same through the default Item
//   If tgt.IsNew Then tgt.Save
//
// Members: Item(name) (default, get/put), Save(), Delete(), IsNew, IsValid,
// IsModified, Class, GetUniqueKey([key [, separator]]). A value that does
// not fit its attribute is refused (error 13 or 6) and leaves the attribute
// as it was; a library failure is error 0xA0400000 + its message number; an
// unknown attribute name is error 438 whose text names it.
//
// Threads: single-threaded, like the scripts that use it.
#ifndef ZEPSERVER_ZEPCOMOBJECT_H
#define ZEPSERVER_ZEPCOMOBJECT_H

#include <string>
#include <vector>

#include "ZEPObject.h"
#include "comrt/dispobject.h"
#include "comrt/ptr.h"

class CZEPCOMClass;

class CZEPCOMObject : public com::DispatchObject {
 public:
  // Attribute n answers to the member id kAttributeBase + n; a name that
  // is neither an attribute nor a member gets an id from kUnknownBase, and
  // a call of it fails with error 438 naming it.
  static constexpr DISPID kAttributeBase = 0x10000;
  static constexpr DISPID kUnknownBase = 0x40000000;

  // A wrapper of prmObject; prmClassObject is its class wrapper, or null to
  // make one when a script asks for Class.
  static com::Ptr<IDispatch> New(const ZEPObject& prmObject, IDispatch* prmClassObject);
  // The wrapper behind prmObject; null for any other COM object.
  static const CZEPCOMObject* FromUnknown(IUnknown* prmObject);

  const ZEPObject& GetObject() const { return object; }

  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  // Attribute names are the object's class's, not the member table's, and
  // unknown names get ids shared by every object: objects wrapped with the
  // wrapper of their own class share the number of that class's attribute
  // names, which the class wrapper keeps.  0 (look names up on every
  // object) without one.
  uint64_t MemberTableId() const override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, uint16_t wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
  HRESULT InvokeInProcess(DISPID dispIdMember, uint16_t wFlags, com::Variant* args, UINT argc, com::Variant* result,
                          EXCEPINFO* pExcepInfo, bool* written) override;
  HRESULT QueryInterface(REFIID riid, void** ppv) override;

 private:
  CZEPCOMObject(const ZEPObject& prmObject, IDispatch* prmClassObject);
  static const SharedTable& Members();
  HRESULT GetAttribute(unsigned prmOrder, VARIANT* prmResult, EXCEPINFO* prmExcepInfo);
  HRESULT PutAttribute(unsigned prmOrder, const VARIANT& prmValue, EXCEPINFO* prmExcepInfo);
  int AttributeOrder(const std::string& prmName) const;
  // The attribute get or put of an attribute or unknown-name id.
  HRESULT InvokeAttribute(DISPID prmId, uint16_t prmFlags, VARIANT* prmArgs, UINT prmArgc, VARIANT* prmResult,
                          EXCEPINFO* prmExcepInfo);

  ZEPObject object;
  com::Ptr<IDispatch> classObject;
  // The wrapper of the object's class behind classObject (namesFor), or
  // null: where MemberTableId finds its number.
  mutable const IDispatch* namesFor = nullptr;
  mutable const CZEPCOMClass* namesClass = nullptr;
};

class CZEPCOMList : public com::DispatchObject {
 public:
  // Count (1), Item(index) (default, 1-based), _NewEnum, Parent (2).
  static com::Ptr<IDispatch> New(const std::string& prmTypeName, std::vector<com::Variant> prmItems,
                                 IDispatch* prmParent);

 private:
  CZEPCOMList(const std::string& prmTypeName, std::vector<com::Variant> prmItems, IDispatch* prmParent);

  std::vector<com::Variant> items;
  com::Ptr<IDispatch> parent;
};

#endif  // ZEPSERVER_ZEPCOMOBJECT_H
