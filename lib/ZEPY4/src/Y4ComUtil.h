// Y4ComUtil: COM failures as statuses, and late-bound calls by member name.
//
// Every call of the adapter into the backend is late bound (IDispatch). A
// failed call throws com::ComError; the helpers here that must say more
// (which name, which moniker) throw a ZEPStatus instead. Callers catch
// both: a ComError becomes ZEPY4MapComStatus(__FILE__, __LINE__, e) with
// ZEPSetComContext(e, ...) on top; a ZEPStatus is passed on as it is.
//
//   try {
//     com::Ptr<IDispatch> provider = BindToObject(erpsim::kDirectoryServiceProviderMoniker);
//     ...
//   } catch (const com::ComError& e) {
//     status.Add(ZEPSetComContext(e, ZEPY4MapComStatus(__FILE__, __LINE__, e)));
//   } catch (const ZEPStatus& s) {
//     status.Add(s);
//   }
#ifndef ZEPY4_Y4COMUTIL_H
#define ZEPY4_Y4COMUTIL_H

#include <cstddef>
#include <initializer_list>
#include <string>

#include "ZEPStatus.h"
#include "comrt/dispinvoke.h"
#include "comrt/ptr.h"

// The library messages the adapter raises (catalogue "ZEPLibMsgFile"), and
// the number the database adapter gives the "no date" instant; none takes
// arguments: the adapter's own text, where there is one, is the status's
// message.
namespace Y4Msg {
enum Number {
  InstallationProblem = 3009,  // a needed component is missing or too old
  ComError = 3016,             // the backend's interface failed
  TableMissing = 3018,         // the backend reports a table that does not exist
  BusComponent = 3034,         // the bus component cannot be reached
  NotImplemented = 3011,
  OperandError = 3028,         // texts of the adapter's own, in the code
  DeleteFailed = 3037,         // the backend refused to delete an object
  InsertFailed = 3038,         // the backend refused to insert an object
  UpdateFailed = 3039,         // the backend refused to update an object
  CommitFailed = 3040,         // the backend refused the changes of a commit
  NullNotWritten = 3065,       // a null the field has no form for, with the adapter's text
  ServiceStop = 3066,          // a service cannot be stopped
  ServiceAsync = 3067,         // a service cannot run asynchronously
  InvalidObject = 3021,        // an empty or foreign object
  AttributeUnknown = 3071,
  VectorStart = 3081,          // a start beyond the end of a vector
  SystemError = 3091,
  DateIsNoDate = 6009          // the instant 1970-01-01 00:00:00 UTC read: the no-date value (a
                               // warning of the adapter's own text, as the database adapter's)
};
}

// Fatal 3091 for the system error prmErrno, with the contexts "Value" and
// "Message" (as ZEPGetLastError gives them).
ZEPStatus Y4SystemError(const char* prmFile, unsigned prmLine, int prmErrno);

// The status for a COM error, chosen from the text of its description: the
// connector's failures to reach a bus component are Fatal 3034, its time-outs
// and fatal errors Fatal 3016, a missing table Fatal 3018, each with a
// "Hint" for the operator where one helps; anything else Error 3016. The
// COM error's own contexts are not added (see ZEPSetComContext).
ZEPStatus ZEPY4MapComStatus(const char* prmFile, unsigned prmLine, const com::ComError& prmError);

// prmStatus with the contexts of a failed COM call: "Error" (the HRESULT as
// "0x%x"), "ErrorMessage" (its system text), and "Description" and
// "Source" of the error information when they are not empty. A status that
// says nothing becomes Error 3016 first. An HRESULT that is no failure
// leaves prmStatus as it is.
ZEPStatus ZEPSetComContext(const com::ComError& prmError, ZEPStatus prmStatus);
ZEPStatus ZEPSetComContext(HRESULT prmHResult, ZEPStatus prmStatus);

// The COM error of a failed platform call (object creation, monikers):
// prmHResult with the error information that the call left on this thread.
// ClearComErrorInfo() before the call keeps an earlier call's out of it.
void ClearComErrorInfo();
com::ComError ComErrorOfCall(HRESULT prmHResult);

// The member id of prmName. An unknown name gives -1 when prmOptional, else
// throws the status of DISP_E_UNKNOWNNAME with the context "Name"; other
// failures throw com::ComError (E_POINTER for a null object). A name longer
// than kMaxMemberName characters counts as unknown.
inline constexpr std::size_t kMaxMemberName = 127;
DISPID GetIDsOfNames(IDispatch* prmObject, const std::string& prmName, bool prmOptional);

// Binds the moniker of prmDisplayName and answers the object's IDispatch.
// Throws the mapped status with the context "Moniker" when parsing or
// binding fails.
com::Ptr<IDispatch> BindToObject(const std::string& prmDisplayName);

// Calls the method prmId with positional arguments and answers its result
// converted to prmResultType (VT_VARIANT: as it came; VT_EMPTY: nothing).
// Throws com::ComError with the callee's error information.
com::Variant DispatchCall(IDispatch* prmObject, DISPID prmId, VARTYPE prmResultType,
                          std::initializer_list<com::Variant> prmArgs = {});
// The same for the usual result kinds. A null object result is a null
// pointer; a null string result the empty text.
com::Ptr<IDispatch> DispatchObject(IDispatch* prmObject, DISPID prmId, std::initializer_list<com::Variant> prmArgs = {});
std::string DispatchString(IDispatch* prmObject, DISPID prmId);
bool DispatchBool(IDispatch* prmObject, DISPID prmId);
int32_t DispatchLong(IDispatch* prmObject, DISPID prmId, std::initializer_list<com::Variant> prmArgs = {});

// The signature of method prmId from the object's type information, e.g.
// "VT_BSTR getName(VT_I4 p0)"; "<not found>" when the object has not
// exactly one type information or no such method.
std::string MethodSignature(IDispatch* prmObject, DISPID prmId);

// The braced registry form of a CLSID.
std::string CLSIDAsString(const CLSID& prmClsid);

// The VARENUM name of a type ("VT_I4"), its flags masked off; "" when the
// value names none.
std::string getTypeName(VARTYPE prmType);

#endif  // ZEPY4_Y4COMUTIL_H
