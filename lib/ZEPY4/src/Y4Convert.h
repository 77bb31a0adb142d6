// Y4Convert: values of the object model to and from the VARIANTs that
// travel through the connector.
//
// The connector's integers and dates are 32-bit: an Integer or a DateTime
// that does not fit is refused, never wrapped. The "no date" value of the
// object model (MVDateTime::minimum) travels as 0 seconds, its latest date
// (MVDateTime::maximum, the default of "to" operands) as the connector's
// latest date, kY4LatestDate seconds; "from" operands of Java dates default
// to the connector's earliest date, kY4EarliestDate. Dates travel as the
// connector's Java date objects, made and read by its date converter
// (Y4Connector).
//
// Refused values throw com::ComError E_INVALIDARG; the date converter's
// failures throw as Y4Connector says.
#ifndef ZEPY4_Y4CONVERT_H
#define ZEPY4_Y4CONVERT_H

#include <cstdint>

#include "ZEP.h"
#include "ZEPData.h"
#include "comrt/variant.h"

// The connector's latest date in seconds since 1970: one day short of the
// 32-bit limit.
inline constexpr int32_t kY4LatestDate = 0x7FFEAE7F;
// Its earliest date: the 32-bit limit, in December 1901.
inline constexpr int32_t kY4EarliestDate = INT32_MIN;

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
//   Integer, Duration, ValueList  VT_I4 (-1 for Null)
//   Float                         VT_R8 (-1.0 for Null)
//   DateTime                      VT_DISPATCH, a Java date
//   String                        VT_BSTR; a DateTime as "%Y-%m-%d" (its local date)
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
//   VT_DISPATCH          a Java date: Null for the connector's "no date",
//                        else DateTime, at most kY4LatestDate
// Any other type is refused.
void ZEPVariantAsData(ZEPData& prmOut, const VARIANT& prmValue, ZEP::DataType prmType);

#endif  // ZEPY4_Y4CONVERT_H
