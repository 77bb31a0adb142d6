// CZEPCOMUtil: what the COM wrapper objects share: library values to and
// from VARIANTs, OLE dates to and from library dates, the library object
// behind a wrapper, and library failures as dispatch errors.
//
// Values as scripts see them:
//   Undefined -> Empty, Null -> Null, Boolean -> Boolean,
//   Integer -> Long, or Double outside 32 bits (exact up to 2^53),
//   Float -> Double, DateTime -> Date (the local time; the "no date" 0 -> Null),
//   Duration -> Long seconds (Double outside 32 bits), String -> String,
//   Object -> an object wrapper (Nothing for an empty handle),
//   Vector -> a collection of object wrappers, anything else -> Empty.
// Back into an attribute of a given type, a value is converted as
// VariantChangeType converts it; Empty and Null become Null. A value of the
// wrong kind is DISP_E_TYPEMISMATCH (script error 13), one out of range
// DISP_E_OVERFLOW (error 6).
//
// A library failure reaches a script as the HRESULT 0xA0400000 plus the
// status's message number, with the status text as the description.
#ifndef ZEPSERVER_ZEPCOMUTIL_H
#define ZEPSERVER_ZEPCOMUTIL_H

#include <string>

#include "ZEP.h"
#include "ZEPServerInterfaces.h"
#include "comrt/variant.h"

struct IUnknown;
class MVDateTime;
class ZEPData;
class ZEPObject;
class ZEPStatus;

class CZEPCOMUtil {
 public:
  static constexpr HRESULT kLibraryError = static_cast<HRESULT>(0xA0400000u);

  // The VARIANT of a library value (prmOut is cleared first); false, Empty
  // left, when a date is outside the range of OLE dates.
  static bool ZEPData2VARIANT(VARIANT* prmOut, const ZEPData& prmValue);
  // prmIn as a value for an attribute of prmType: S_OK, DISP_E_TYPEMISMATCH
  // or DISP_E_OVERFLOW (prmOut untouched on failure). With Undefined or
  // Null as the type, the value keeps the kind it has.
  static HRESULT VARIANT2ZEPData(const VARIANT& prmIn, ZEP::DataType prmType, ZEPData& prmOut);

  // An OLE date read as the local time; false outside the range that both
  // can hold.
  static bool VARIANTDate2MVDateTime(MVDateTime& prmOut, DATE prmDate);
  static bool MVDateTime2VARIANTDate(DATE& prmOut, const MVDateTime& prmDate);

  static DataTypeEnum ZEPDataType2DataTypeEnum(ZEP::DataType prmType);

  // The library object behind an object wrapper; false (prmOut untouched)
  // for a null pointer or any other COM object.
  static bool GetZEPObjectFromIUnknown(IUnknown* prmObject, ZEPObject& prmOut);

  // The HRESULT of a library failure, 0xA0400000 plus its message number
  // (E_FAIL for a status without one).
  static HRESULT StatusHResult(const ZEPStatus& prmStatus);
  // Throws the failure as a dispatch error from prmSource (the member's
  // handler turns it into the script's error).
  [[noreturn]] static void ThrowStatus(const ZEPStatus& prmStatus, const std::string& prmSource);
};

// The type library's data type of a library data type: Undefined 1,
// Integer 2, Boolean 3, Float 4, DateTime 5, String 6, Object 7,
// ValueList 8, Vector 9, UserType 10; Duration, Other and Null give 1.
DataTypeEnum ZEPDataType2DataTypeEnum(ZEP::DataType prmType);

#endif  // ZEPSERVER_ZEPCOMUTIL_H
