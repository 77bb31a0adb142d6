// CZEPCOMUtil: value conversions and errors of the COM wrapper objects.
#include "ZEPCOMUtil.h"

#include <cstdint>
#include <vector>

#include "ZEPCOMObject.h"
#include "ZEPData.h"
#include "ZEPObject.h"
#include "ZEPStatus.h"
#include "ZEPVector.h"
#include "comrt/errorinfo.h"
#include "comrt/oledate.h"
#include "comrt/variant.h"
#include "mvcore/MVDateTime.h"

namespace {

// A 64-bit count as scripts see it: Long when it fits, else Double.
void SetWholeNumber(VARIANT* prmOut, long prmValue) {
  // Values in the signed 32-bit range become VT_I4. Any other value becomes VT_R8, which holds
  // integers exactly only up to 2^53.
  if (prmValue >= INT32_MIN && prmValue <= INT32_MAX) {
    prmOut->vt = VT_I4;
    prmOut->lVal = static_cast<int32_t>(prmValue);
  } else {
    prmOut->vt = VT_R8;
    prmOut->dblVal = static_cast<double>(prmValue);
  }
}

HRESULT Converted(const VARIANT& prmIn, VARTYPE prmType, com::Variant& prmOut) {
  HRESULT hr = VariantChangeType(&prmOut, &prmIn, 0, prmType);
  // Every conversion failure except overflow is folded into a type mismatch, so callers pass on
  // only DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW as failures.
  if (FAILED(hr) && hr != DISP_E_OVERFLOW) hr = DISP_E_TYPEMISMATCH;
  return hr;
}

}  // namespace

bool CZEPCOMUtil::VARIANTDate2MVDateTime(MVDateTime& prmOut, DATE prmDate) {
  std::int64_t seconds = 0;
  // The OLE date is read as local time. On failure prmOut is left as it was and false tells the
  // caller the date has no counterpart.
  if (!com::OleDateToSeconds(prmDate, com::TimeZone::Local, &seconds)) return false;
  prmOut = MVDateTime(seconds);
  return true;
}

bool CZEPCOMUtil::MVDateTime2VARIANTDate(DATE& prmOut, const MVDateTime& prmDate) {
  return com::OleDateFromSeconds(prmDate.GetSeconds(), com::TimeZone::Local, &prmOut);
}

bool CZEPCOMUtil::ZEPData2VARIANT(VARIANT* prmOut, const ZEPData& prmValue) {
  // Clearing first releases whatever prmOut held. It also means that a false return from the date
  // branch, or an unlisted type, leaves prmOut Empty.
  VariantClear(prmOut);
  switch (prmValue.GetType()) {
    case ZEP::Null:
      prmOut->vt = VT_NULL;
      return true;
    case ZEP::Boolean:
      prmOut->vt = VT_BOOL;
      prmOut->boolVal = prmValue.AsBoolean() ? VARIANT_TRUE : VARIANT_FALSE;
      return true;
    case ZEP::Integer:
    case ZEP::Duration:
      // A Duration goes out as its integer count, so scripts see seconds as a plain number, not a
      // Date.
      SetWholeNumber(prmOut, prmValue.GetInternal().AsInteger());
      return true;
    case ZEP::Float:
      prmOut->vt = VT_R8;
      prmOut->dblVal = prmValue.GetInternal().AsFloat();
      return true;
    case ZEP::DateTime: {
      const MVDateTime date(prmValue.GetInternal().AsDateTime());
      // A null library date has no OLE counterpart, so it becomes Null instead of being converted.
      if (date.IsNull()) {
        prmOut->vt = VT_NULL;
        return true;
      }
      DATE ole = 0;
      if (!MVDateTime2VARIANTDate(ole, date)) return false;
      prmOut->vt = VT_DATE;
      prmOut->date = ole;
      return true;
    }
    case ZEP::String: {
      com::Variant text(prmValue.AsString());
      *prmOut = text;
      text.vt = VT_EMPTY;  // ownership moved to prmOut
      return true;
    }
    case ZEP::Object: {
      const ZEPObject& object = prmValue.AsObject();
      prmOut->vt = VT_DISPATCH;
      // An invalid handle still yields VT_DISPATCH, but with a null pointer, which scripts see as
      // Nothing.
      prmOut->pdispVal = object.IsValid() ? CZEPCOMObject::New(object, nullptr).Detach() : nullptr;
      return true;
    }
    case ZEP::Vector: {
      const ZEPVector& vector = prmValue.AsVector();
      std::vector<com::Variant> items;
      items.reserve(vector.size());
      for (std::size_t i = 0; i < vector.size(); ++i)
        items.emplace_back(static_cast<IDispatch*>(CZEPCOMObject::New(vector[i], nullptr).Get()));
      prmOut->vt = VT_DISPATCH;
      // Each element is wrapped on its own, and the list object "ZEPObjects" is handed to prmOut
      // with its reference detached into the VARIANT.
      prmOut->pdispVal = CZEPCOMList::New("ZEPObjects", std::move(items), nullptr).Detach();
      return true;
    }
    default:
      return true;  // Empty
  }
}

HRESULT CZEPCOMUtil::VARIANT2ZEPData(const VARIANT& prmIn, ZEP::DataType prmType, ZEPData& prmOut) {
  com::Variant in;
  // VariantCopyInd dereferences VT_BYREF arguments, so a variable passed by reference from a
  // script converts like a plain value.
  if (FAILED(VariantCopyInd(&in, &prmIn))) return DISP_E_TYPEMISMATCH;
  // Empty and Null become a library Null whatever prmType asks for, so a script can always clear
  // an attribute.
  if (in.vt == VT_EMPTY || in.vt == VT_NULL) {
    prmOut = ZEPData(0L, ZEP::Null);
    return S_OK;
  }
  com::Variant v;
  HRESULT hr = S_OK;
  switch (prmType) {
    case ZEP::Boolean:
      if (FAILED(hr = Converted(in, VT_BOOL, v))) return hr;
      prmOut = ZEPData(v.boolVal != VARIANT_FALSE);
      return S_OK;
    case ZEP::Integer:
    case ZEP::Duration:
      // Objects are rejected before conversion because VariantChangeType would otherwise read an
      // IDispatch's default property. The Boolean and DateTime branches do not reject them and let
      // the conversion decide.
      if (in.vt == VT_DISPATCH || in.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
      if (FAILED(hr = Converted(in, VT_I8, v))) return hr;
      prmOut = ZEPData(static_cast<long>(v.llVal), prmType);
      return S_OK;
    case ZEP::Float:
      if (in.vt == VT_DISPATCH || in.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
      if (FAILED(hr = Converted(in, VT_R8, v))) return hr;
      prmOut = ZEPData(v.dblVal);
      return S_OK;
    case ZEP::DateTime: {
      if (FAILED(hr = Converted(in, VT_DATE, v))) return hr;
      MVDateTime date;
      // A date that converted to VT_DATE but falls outside the library's range is reported as an
      // overflow, not a mismatch.
      if (!VARIANTDate2MVDateTime(date, v.date)) return DISP_E_OVERFLOW;
      prmOut = ZEPData(date);
      return S_OK;
    }
    case ZEP::String:
      if (in.vt == VT_DISPATCH || in.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
      if (FAILED(hr = Converted(in, VT_BSTR, v))) return hr;
      prmOut = ZEPData(v.ToString());
      return S_OK;
    case ZEP::Object: {
      ZEPObject object;
      IUnknown* unknown = in.vt == VT_DISPATCH ? static_cast<IUnknown*>(in.pdispVal)
                          : in.vt == VT_UNKNOWN ? in.punkVal
                                                : nullptr;
      // Only objects that unwrap to a library object are accepted. Any other COM object, or a
      // non-object variant, is a type mismatch.
      if (!unknown || !GetZEPObjectFromIUnknown(unknown, object)) return DISP_E_TYPEMISMATCH;
      prmOut = ZEPData(&object, ZEP::Duplicate);
      return S_OK;
    }
    case ZEP::Undefined:
    case ZEP::Null:
      // No type to convert to: the value's own.
      switch (in.vt) {
        // The concrete type is picked from the variant's own kind, and the call recurses into the
        // matching branch. For example, VT_I2 holding 5 takes the Integer branch, is widened
        // through VT_I8, and ends as ZEPData(5, Integer).
        case VT_BOOL: return VARIANT2ZEPData(in, ZEP::Boolean, prmOut);
        case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
        case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
          return VARIANT2ZEPData(in, ZEP::Integer, prmOut);
        // Currency and Decimal have no library counterpart of their own, so they are converted to
        // Float.
        case VT_R4: case VT_R8: case VT_CY: case VT_DECIMAL: return VARIANT2ZEPData(in, ZEP::Float, prmOut);
        case VT_DATE: return VARIANT2ZEPData(in, ZEP::DateTime, prmOut);
        case VT_BSTR: return VARIANT2ZEPData(in, ZEP::String, prmOut);
        case VT_DISPATCH: case VT_UNKNOWN: return VARIANT2ZEPData(in, ZEP::Object, prmOut);
        // Arrays, errors and every other variant kind have no library type and are refused.
        default: return DISP_E_TYPEMISMATCH;
      }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

DataTypeEnum ZEPDataType2DataTypeEnum(ZEP::DataType prmType) {
  switch (prmType) {
    case ZEP::Integer: return cInteger;
    case ZEP::Boolean: return cBoolean;
    case ZEP::Float: return cFloat;
    case ZEP::DateTime: return cDateTime;
    case ZEP::String: return cString;
    case ZEP::Object: return cObject;
    case ZEP::ValueList: return cValueList;
    case ZEP::Vector: return cObjectVector;
    case ZEP::UserType: return cUserDefined;
    case ZEP::Undefined:
    case ZEP::Duration:
    case ZEP::Other:
    case ZEP::Null: break;
  }
  // Duration also lands here, even though ZEPData2VARIANT hands it out as a number.
  return cUndefined;
}

DataTypeEnum CZEPCOMUtil::ZEPDataType2DataTypeEnum(ZEP::DataType prmType) {
  // The scope qualifier sends the call to the free function of the same name, not back into this
  // member.
  return ::ZEPDataType2DataTypeEnum(prmType);
}

bool CZEPCOMUtil::GetZEPObjectFromIUnknown(IUnknown* prmObject, ZEPObject& prmOut) {
  if (!prmObject) return false;
  const CZEPCOMObject* wrapper = CZEPCOMObject::FromUnknown(prmObject);
  if (!wrapper) return false;
  prmOut = wrapper->GetObject();
  return true;
}

HRESULT CZEPCOMUtil::StatusHResult(const ZEPStatus& prmStatus) {
  const int value = prmStatus.GetVal();
  // Only values 1 to 0xFFFF fit in the code field without touching the facility bits. For example,
  // 3081 (0xC09) gives 0xA0400C09, while 0 or 70000 gives E_FAIL.
  if (value <= 0 || value > 0xFFFF) return E_FAIL;
  return static_cast<HRESULT>(static_cast<std::uint32_t>(kLibraryError) | static_cast<std::uint32_t>(value));
}

void CZEPCOMUtil::ThrowStatus(const ZEPStatus& prmStatus, const std::string& prmSource) {
  std::string text = prmStatus.GetMsg();
  // The library's message is replaced when empty so the script error always carries a description.
  if (text.empty()) text = "The library reported a failure without a text";
  throw com::ComError(StatusHResult(prmStatus), text, prmSource);
}
