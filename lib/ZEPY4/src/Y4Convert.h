// Y4Convert: values of the object model to and from the VARIANTs that
// travel through the connector.
//
// The connector's integers are 32-bit: an Integer that does not fit is
// refused, never wrapped. Its dates are seconds since 1970 in 64 bits, made
// and read by its date converter (Y4Connector) as Java date objects; the
// "no date" value of the object model (MVDateTime::minimum) and Null travel
// as its null date, and its null date reads as Null. A Null has no number:
// it is refused where a number is declared, never sent as -1.
//
// Refused values throw com::ComError E_INVALIDARG; the date converter's
// failures throw as Y4Connector says.
#ifndef ZEPY4_Y4CONVERT_H
#define ZEPY4_Y4CONVERT_H

#include "ZEP.h"
#include "ZEPData.h"
#include "comrt/variant.h"

// Implemented by the adapter's business objects: the object's own dispatch
// interface, which an Object argument of an operation carries.
class Y4DispatchSource {
 public:
  // A new reference.
  virtual IDispatch* GetDispatch() const = 0;

 protected:
  ~Y4DispatchSource() = default;
};

// prmValue as an argument of declared type prmType:
//   Integer, Duration, ValueList  VT_I4 (Null refused)
//   Float                         VT_R8 (Null refused)
//   DateTime                      VT_DISPATCH, a Java date; the null date
//                                 for Null and for the "no date" value
//   String                        VT_BSTR; a DateTime as "%Y-%m-%d" (its local
//                                 date); "" for Null
//   Object                        VT_DISPATCH of the business object; null for
//                                 an empty handle; another adapter's object
//                                 is refused
// Any other declared type is refused.
void ZEPDataAsVariant(VARIANT& prmOut, const ZEPData& prmValue, ZEP::DataType prmType);

// A connector result as a value:
//   VT_BOOL              Integer 1 or 0
//   VT_I2, VT_I4         Integer
//   VT_R4, VT_R8         Float
//   VT_DATE              DateTime of its clock time read as UTC (before 1970
//                        or 1900 refused)
//   VT_BSTR              for prmType DateTime: the date "%Y-%m-%d", Null when
//                        empty or unreadable; otherwise String without its
//                        trailing white space
//   VT_DISPATCH          a Java date: Null for the null date, else DateTime
//                        of its seconds, whatever their year
// Any other type is refused.
void ZEPVariantAsData(ZEPData& prmOut, const VARIANT& prmValue, ZEP::DataType prmType);

#endif  // ZEPY4_Y4CONVERT_H
