// Y4Convert: values to and from the connector's VARIANTs.
#include "Y4Convert.h"

#include <cstdint>
#include <limits>

#include "Y4Connector.h"
#include "ZEPObject.h"
#include "comrt/errorinfo.h"
#include "comrt/oledate.h"
#include "mvcore/MVDateTime.h"
#include "mvcore/MVException.h"

namespace {

// True only inside the signed 32-bit range: 2147483647 fits, 2147483648 does not.
bool FitsInt32(std::int64_t prmValue) {
  return prmValue >= std::numeric_limits<int32_t>::min() && prmValue <= std::numeric_limits<int32_t>::max();
}

// The Java date of a date of the object model; the null date for Null and
// for the "no date" value.
com::Variant JavaDateOf(const ZEPData& prmValue) {
  // Null and MVDateTime::minimum both end as the null dispatch pointer, and the converter is not
  // called for them.
  const MVDateTime date = prmValue.IsNull() ? MVDateTime::minimum : prmValue.AsDateTime(MVDateTime::minimum);
  if (date == MVDateTime::minimum) return com::Variant(static_cast<IDispatch*>(nullptr));
  com::Ptr<IDispatch> java = TimeTAsJavaDate(date.GetSeconds());
  return com::Variant(java.Get());
}

// The dispatch interface of an Object value: null for an empty handle (the
// default of every Object operand), refused for another adapter's object.
IDispatch* ObjectDispatch(const ZEPData& prmValue) {
  // A Null of any other type reads as no object; any other non-Object value is refused.
  if (prmValue.GetType() != ZEP::Object) {
    if (prmValue.IsNull()) return nullptr;
    com::ThrowComError(E_INVALIDARG);
  }
  const ZEPInternalObject* object = prmValue.AsObject().GetInternalObjectP();
  if (!object) return nullptr;
  // The dynamic_cast refuses internal objects that do not come from this adapter's business
  // objects.
  const auto* source = dynamic_cast<const Y4DispatchSource*>(object);
  if (!source) com::ThrowComError(E_INVALIDARG);
  return source->GetDispatch();
}

// The six white-space characters of the C locale, tested without any locale and without passing a
// char to isspace.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

ZEPData NullValue() { return ZEPData(0L, ZEP::Null); }

// Two checks: the year from the fields refuses dates before 1900, for example OLE date 0, which is
// 1899-12-30. Negative seconds refuse dates before 1970, while OLE date 25569.0 (1970-01-01) gives
// 0 and is accepted.
MVDateTime OleDateAsDateTime(DATE prmDate) {
  com::DateFields fields;
  if (!com::OleDateToFields(prmDate, &fields) || fields.year < 1900) com::ThrowComError(E_INVALIDARG);
  // The clock time of the OLE date becomes the same clock time in UTC.
  std::int64_t seconds = 0;
  if (!com::OleDateToSeconds(prmDate, com::TimeZone::Utc, &seconds) || seconds < 0) com::ThrowComError(E_INVALIDARG);
  return MVDateTime(seconds);
}

}  // namespace

// The result is built in a local first, so a refused value throws before prmOut is touched.
void ZEPDataAsVariant(VARIANT& prmOut, const ZEPData& prmValue, ZEP::DataType prmType) {
  com::Variant result;
  switch (prmType) {
    case ZEP::Integer:
    case ZEP::Duration:
    case ZEP::ValueList: {
      if (prmValue.IsNull()) com::ThrowComError(E_INVALIDARG);
      // Null has already been refused, so the -1 default is not sent for it. long can be wider
      // than 32 bits, hence the range check: 3000000000 is refused rather than wrapped.
      const long value = prmValue.AsInteger(-1);
      if (!FitsInt32(value)) com::ThrowComError(E_INVALIDARG);
      result = com::Variant(static_cast<int32_t>(value));
      break;
    }
    case ZEP::Float:
      if (prmValue.IsNull()) com::ThrowComError(E_INVALIDARG);
      result = com::Variant(prmValue.AsFloat(-1.0));
      break;
    case ZEP::DateTime:
      result = JavaDateOf(prmValue);
      break;
    case ZEP::String:
      // A DateTime value sent as a String becomes its date alone, without the time of day.
      if (prmValue.GetType() == ZEP::DateTime)
        result = com::Variant(prmValue.AsDateTime(MVDateTime::minimum).AsString("%Y-%m-%d"));
      else
        result = com::Variant(prmValue.AsString(std::string()));
      break;
    case ZEP::Object:
      result = com::Variant(ObjectDispatch(prmValue), false);
      break;
    default:
      com::ThrowComError(E_INVALIDARG);
  }
  // Only a built result replaces prmOut: its old content is freed, then the result is detached
  // into it without a copy.
  VariantClear(&prmOut);
  prmOut = result.Detach();
}

// The case is chosen by the variant's own type; prmType matters only for a string.
void ZEPVariantAsData(ZEPData& prmOut, const VARIANT& prmValue, ZEP::DataType prmType) {
  switch (prmValue.vt) {
    case VT_BOOL:
      // Any non-zero boolVal counts as true, so VARIANT_TRUE (-1) becomes 1.
      prmOut = ZEPData(prmValue.boolVal != VARIANT_FALSE ? 1L : 0L, ZEP::Integer);
      return;
    case VT_I2:
      prmOut = ZEPData(static_cast<long>(prmValue.iVal), ZEP::Integer);
      return;
    case VT_I4:
      prmOut = ZEPData(static_cast<long>(prmValue.lVal), ZEP::Integer);
      return;
    case VT_R4:
      prmOut = ZEPData(static_cast<double>(prmValue.fltVal));
      return;
    case VT_R8:
      prmOut = ZEPData(prmValue.dblVal);
      return;
    case VT_DATE:
      prmOut = ZEPData(OleDateAsDateTime(prmValue.date));
      return;
    case VT_BSTR: {
      // The length comes from SysStringLen, which answers 0 for a null BSTR, so a null string
      // reads as empty.
      std::string text(prmValue.bstrVal ? prmValue.bstrVal : "", SysStringLen(prmValue.bstrVal));
      if (prmType == ZEP::DateTime) {
        // Null is set first, so an empty text, or one that does not parse as "%Y-%m-%d", leaves
        // Null without any error.
        prmOut = NullValue();
        if (text.empty()) return;
        try {
          prmOut = ZEPData(MVDateTime(text, "%Y-%m-%d"));
        } catch (const MVException&) {
        }
        return;
      }
      // Only trailing white space is cut: "AB \t\r" becomes "AB", while leading spaces stay.
      std::size_t end = text.size();
      while (end > 0 && IsSpace(text[end - 1])) --end;
      text.resize(end);
      prmOut = ZEPData(text);
      return;
    }
    case VT_DISPATCH:
      // The null date is no date, asked of no converter.
      if (!prmValue.pdispVal)
        prmOut = NullValue();
      else
        prmOut = ZEPData(MVDateTime(JavaDateAsTimeT(prmValue.pdispVal)));
      return;
    default:
      // Every other variant type is refused, VT_EMPTY, VT_NULL and VT_I8 among them.
      com::ThrowComError(E_INVALIDARG);
  }
}
