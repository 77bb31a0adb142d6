// Y4Attribute: one field of a business-object type, an attribute of the
// object model.
//
// The business object exposes a field only through accessor methods named
// after it: get<Name> and set<Name> for a scalar or object field, and for a
// vector size<Name>, get<Name>At, add<Name>, set<Name>At, insert<Name>At,
// removeAll<Name>, remove<Name>At and remove<Name>. The attribute resolves
// the member ids of the accessors it needs once, when its class meets its
// first business object (Y4Class::GetDispatchInfo):
//
//   scalar or object field   get (and set when the class is writable)
//   vector field             size, getAt (and the six writers when writable)
//
// An id that is not resolved stays -1.
//
// Attributes are made by their class (Y4Class::NewAttribute) and typed by
// the definition builder; the class keeps them at stable addresses.
#ifndef ZEPY4_Y4ATTRIBUTE_H
#define ZEPY4_Y4ATTRIBUTE_H

#include <array>
#include <cstdint>
#include <string>

#include "Y4Type.h"
#include "ZEPClass.h"
#include "comrt/dispatch.h"

class Y4Class;

class Y4Attribute : public ZEPAttribute {
 public:
  // The accessors, in the order of their ids.
  enum AccessorId {
    getId = 0,
    setId,
    sizeId,
    getAtId,
    addId,
    setAtId,
    insertAtId,
    removeAllId,
    removeAtId,
    removeId,
    NB_ID,
    FIRST_NORMAL = getId,
    LAST_NORMAL_READABLE = getId,
    LAST_NORMAL = setId,
    FIRST_VECTOR = sizeId,
    LAST_VECTOR_READABLE = getAtId,
    LAST_VECTOR = removeId
  };
  // The member name templates, "get%s" ... "remove%s".
  static const char* const kTemplates[NB_ID];

  // Data type Undefined, no length, no native name, stripped, ids -1.
  Y4Attribute(Y4Class& prmClass, unsigned prmIndex, const std::string& prmName);
  Y4Attribute(const Y4Attribute&) = default;
  ~Y4Attribute() override;

  // The class the field refers to: the element class of a vector, the
  // class of an object field; null otherwise.
  ZEPClass* vGetVectorClassP() const override { return type_.GetClassP(); }
  const ZEPValueList& vGetValueList() const override { return EmptyValueList(); }
  bool vIsReadable() const override { return true; }
  // The class's writability.
  bool vIsWritable() const override;
  bool vIsStripped() const override { return isStripped_; }
  using ZEPAttribute::vSetIsStripped;
  virtual void vSetIsStripped(bool prmStripped) { isStripped_ = prmStripped; }
  // The native name padded to 13 columns, a blank, the library's line.
  void vDump(std::ostream& prmStream) const override;

  // The object model's type of the field, and the type before the mapping
  // of date strings.
  ZEPDatatype GetType() const { return type_.GetType(); }
  ZEPDatatype GetNativeType() const { return type_.GetNativeType(); }
  const Y4Type& GetY4Type() const { return type_; }
  void SetVariantType(VARENUM prmType) { type_.SetVariantType(prmType); }
  VARENUM GetVariantType() const { return type_.GetVariantType(); }
  void SetStringType(Y4Type::StringType prmType);
  // The length of the type and of the library's attribute.
  void SetLength(std::uint16_t prmLength);
  void RefersTo(Y4Type::Y4Cardinality prmCardinality, Y4Class* prmClass);
  Y4Type::Y4Cardinality GetCardinality() const { return type_.GetCardinality(); }
  Y4Class* GetForeignClassP() const;

  const std::string& GetNativeName() const { return nativeName_; }
  void SetNativeName(const std::string& prmName) { nativeName_ = prmName; }
  unsigned GetIndex() const { return index_; }

  // The member id of an accessor; -1 while unresolved.
  DISPID GetDispId(AccessorId prmId) const { return dIds_[prmId]; }

 private:
  friend class Y4Class;
  // Resolves the accessors the field needs on prmObject; the first missing
  // one throws the status of GetIDsOfNames (context "Name"), the ids before
  // it keep their values.
  void GetDispatchInfo(IDispatch* prmObject);

  std::string nativeName_;
  unsigned index_;
  Y4Type type_;
  bool isStripped_ = true;
  std::array<DISPID, NB_ID> dIds_;
};

#endif  // ZEPY4_Y4ATTRIBUTE_H
