// Y4Type: the type of one value of the business-object interface (a field,
// an operand, a result): the VARIANT type it travels as through COM,
// whether a string holds a date, a string's length, and for object values
// the referenced class and the cardinality. GetType maps it to the object
// model's data type.
//
// Held by value and copied freely; the class is not owned.
#ifndef ZEPY4_Y4TYPE_H
#define ZEPY4_Y4TYPE_H

#include <cstdint>
#include <iosfwd>

#include "ZEP.h"
#include "comrt/variant.h"

class ZEPClass;

class Y4Type {
 public:
  enum StringType { String = 0, Date = 1 };
  enum Y4Cardinality { Optional = 0, Required = 1, OneOrMore = 2, ZeroOrMore = 3 };

  // VT_EMPTY: Undefined for the object model.
  Y4Type() = default;

  // The object model's type: Integer for the integer types and VT_BOOL,
  // Float, DateTime for VT_DATE and date strings, String, Object or Vector
  // for a VT_DISPATCH with a class (by cardinality), Null for VT_NULL, and
  // Undefined for everything else (VT_DISPATCH without a class included).
  ZEP::DataType GetType() const;
  // As GetType, except that every VT_BSTR is a String.
  ZEP::DataType GetNativeType() const;

  void SetVariantType(VARENUM prmType) { type_ = prmType; }
  VARENUM GetVariantType() const { return type_; }

  // VT_BSTR only: Date also sets the length to 10. On another type nothing
  // changes and Error 3071 goes to the library's error slot.
  void SetStringType(StringType prmType);
  StringType GetStringType() const { return stype_; }
  // VT_BSTR only (0: no length); otherwise as SetStringType.
  void SetLength(std::uint16_t prmLength);
  std::uint16_t GetLength() const { return length_; }

  // Makes the type a VT_DISPATCH reference to prmClass (may be null).
  void RefersTo(Y4Cardinality prmCardinality, ZEPClass* prmClass);
  Y4Cardinality GetCardinality() const { return cardinality_; }
  ZEPClass* GetClassP() const { return class_; }

  // Readable form: "i4", "string(30)", "date(10)", "object(Cls)",
  // "vector(Cls)", "????" for a type without a name.
  void Dump(std::ostream& prmStream) const;

 private:
  VARENUM type_ = VT_EMPTY;
  StringType stype_ = String;
  std::uint16_t length_ = 0;
  Y4Cardinality cardinality_ = Required;
  ZEPClass* class_ = nullptr;
};

#endif  // ZEPY4_Y4TYPE_H
