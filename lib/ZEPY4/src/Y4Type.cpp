// Y4Type: type mapping and readable form.
#include "Y4Type.h"

#include <ostream>

#include "Y4ComUtil.h"
#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPError.h"

ZEP::DataType Y4Type::GetType() const {
  // For example, VT_BSTR with the Date kind gives DateTime, and VT_DISPATCH with a class and
  // OneOrMore gives Vector.
  switch (type_) {
    case VT_NULL:
      return ZEP::Null;
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return ZEP::Integer;
    case VT_R4:
    case VT_R8:
      return ZEP::Float;
    case VT_DATE:
      return ZEP::DateTime;
    case VT_BSTR:
      return stype_ == Date ? ZEP::DateTime : ZEP::String;
    case VT_DISPATCH:
      if (!class_) return ZEP::Undefined;
      // Optional and Required mean a single object; OneOrMore and ZeroOrMore mean a vector.
      return cardinality_ == Optional || cardinality_ == Required ? ZEP::Object : ZEP::Vector;
    default:
      return ZEP::Undefined;
  }
}

// Date strings still travel natively as strings, so VT_BSTR is the only case that differs from
// GetType.
ZEP::DataType Y4Type::GetNativeType() const { return type_ == VT_BSTR ? ZEP::String : GetType(); }

void Y4Type::SetStringType(StringType prmType) {
  // SetVariantType(VT_BSTR) must come first; otherwise the call only reports the error.
  if (type_ != VT_BSTR) {
    ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, Y4Msg::AttributeUnknown));
    return;
  }
  stype_ = prmType;
  // A later SetLength overrides this 10.
  if (prmType == Date) length_ = 10;
}

void Y4Type::SetLength(std::uint16_t prmLength) {
  if (type_ != VT_BSTR) {
    ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, Y4Msg::AttributeUnknown));
    return;
  }
  length_ = prmLength;
}

void Y4Type::RefersTo(Y4Cardinality prmCardinality, ZEPClass* prmClass) {
  // stype_ and length_ stay as they were; GetType and Dump ignore them for VT_DISPATCH.
  type_ = VT_DISPATCH;
  cardinality_ = prmCardinality;
  class_ = prmClass;
}

void Y4Type::Dump(std::ostream& prmStream) const {
  switch (type_) {
    case VT_BSTR:
      prmStream << (stype_ == Date ? "date" : "string");
      // A length of 0 is left out: the result is "string", or "string(30)" for a length of 30.
      if (length_ != 0) prmStream << '(' << length_ << ')';
      return;
    case VT_DISPATCH:
      prmStream << (cardinality_ == Optional || cardinality_ == Required ? "object(" : "vector(")
                << (class_ ? class_->GetName() : std::string("????")) << ')';
      return;
    default:
      break;
  }
  // Names for the remaining types; VT_R4 and VT_R8 print as "float" and "double".
  static const struct {
    VARENUM type;
    const char* name;
  } kNames[] = {{VT_NULL, "null"}, {VT_I2, "i2"},   {VT_I4, "i4"},   {VT_R4, "float"},  {VT_R8, "double"},
                {VT_DATE, "date"}, {VT_BOOL, "bool"}, {VT_I1, "i1"}, {VT_UI1, "ui1"},   {VT_UI2, "ui2"},
                {VT_UI4, "ui4"},   {VT_I8, "i8"},   {VT_UI8, "ui8"}, {VT_INT, "int"},   {VT_UINT, "uint"}};
  for (const auto& n : kNames)
    if (n.type == type_) {
      prmStream << n.name;
      return;
    }
  prmStream << "????";
}
