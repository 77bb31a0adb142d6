// Y4ComUtil: COM failures as statuses, late-bound calls, signatures.
#include "Y4ComUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>

#include "ZEPError.h"
#include "comrt/moniker.h"
#include "comrt/typeinfo.h"

// errno is overwritten so that ZEPGetLastError builds its status from this code and not from
// whatever errno held before.
ZEPStatus Y4SystemError(const char* prmFile, unsigned prmLine, int prmErrno) {
  errno = prmErrno;
  return ZEPGetLastError(prmFile, prmLine);
}

namespace {

// What the connector's error descriptions say, each without its first
// letter so that either case of it matches; the first row found decides.
struct MapRow {
  const char* text;
  ZEP::StatusType severity;
  int number;
  const char* hint;
};
// Rows are tried in order and the first substring found wins. A description that holds both "Table
// does not exists" and "Fatal error" maps to TableMissing, because that row comes first.
const MapRow kMap[] = {
    {"nable to establish a connection with receiver", ZEP::Fatal, Y4Msg::BusComponent,
     "Did you start the bus component?"},
    {"ould not find the object with identifier", ZEP::Fatal, Y4Msg::BusComponent,
     "Did you mispel the bus component name (aka host)?"},
    {"he attribute \"companynumber\" is optional and was not specified", ZEP::Fatal, Y4Msg::BusComponent,
     "Did you choose a ZoltaERP bus component?"},
    {"BusTimeOutException", ZEP::Fatal, Y4Msg::ComError, "Did you specify a sufficient timeout?"},
    {"Did not receive BusDoc before timer expired", ZEP::Fatal, Y4Msg::ComError,
     "Did you specify a sufficient timeout?"},
    {"DirectoryException", ZEP::Fatal, Y4Msg::BusComponent, "Did you specify a valid directory service?"},
    {"able does not exists", ZEP::Fatal, Y4Msg::TableMissing, nullptr},
    {"atal error", ZEP::Fatal, Y4Msg::ComError, nullptr},
};

// The table's severity chooses between a fatal status and a plain error under the same message
// number.
ZEPStatus Raise(ZEP::StatusType prmSeverity, const char* prmFile, unsigned prmLine, int prmNumber) {
  return prmSeverity == ZEP::Fatal ? ZEPFatal(prmFile, prmLine, prmNumber) : ZEPError(prmFile, prmLine, prmNumber);
}

// A status counts as empty only when it is Ok, has value 0, has no context and has an empty
// message.
bool SaysNothing(const ZEPStatus& prmStatus) {
  return prmStatus.GetSeverity() == ZEP::Ok && prmStatus.GetVal() == 0 && !prmStatus.HasContext() &&
         *prmStatus.GetMsg() == '\0';
}

}  // namespace

ZEPStatus ZEPY4MapComStatus(const char* prmFile, unsigned prmLine, const com::ComError& prmError) {
  const std::string& description = prmError.Description();
  for (const MapRow& row : kMap) {
    // The search is case-sensitive. Leaving out the first letter lets "Unable ..." and "unable
    // ..." both match.
    if (description.find(row.text) == std::string::npos) continue;
    ZEPStatus status = Raise(row.severity, prmFile, prmLine, row.number);
    if (row.hint) status.SetContext("Hint", ZEPData(row.hint));
    return status;
  }
  // A description matched by no row gives a plain error with ComError and no hint.
  return ZEPError(prmFile, prmLine, Y4Msg::ComError);
}

ZEPStatus ZEPSetComContext(const com::ComError& prmError, ZEPStatus prmStatus) {
  // A successful code returns the status untouched, without any COM contexts.
  if (SUCCEEDED(prmError.Error())) return prmStatus;
  // An empty status is replaced so that the COM contexts are never attached to a status that
  // reports nothing.
  if (SaysNothing(prmStatus)) prmStatus = ZEPError(__FILE__, __LINE__, Y4Msg::ComError);
  char code[16];
  // For E_POINTER this gives "0x80004003"; the 16 bytes hold "0x", eight hex digits and the
  // terminator.
  std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(prmError.Error()));
  prmStatus.SetContext("Error", ZEPData(code));
  prmStatus.SetContext("ErrorMessage", ZEPData(prmError.ErrorMessage()));
  // Error and ErrorMessage are always set; Description and Source are set only when they are not
  // empty.
  if (!prmError.Description().empty()) prmStatus.SetContext("Description", ZEPData(prmError.Description()));
  if (!prmError.Source().empty()) prmStatus.SetContext("Source", ZEPData(prmError.Source()));
  return prmStatus;
}

ZEPStatus ZEPSetComContext(HRESULT prmHResult, ZEPStatus prmStatus) {
  return ZEPSetComContext(com::ComError(prmHResult), prmStatus);
}

// Clearing the thread's error info stops a later ComErrorOfCall from reporting a description left
// behind by an earlier failure.
void ClearComErrorInfo() { SetErrorInfo(0, nullptr); }

com::ComError ComErrorOfCall(HRESULT prmHResult) {
  IErrorInfo* info = nullptr;
  // GetErrorInfo returns S_FALSE when there is no info; anything but S_OK leaves the error without
  // a description.
  if (GetErrorInfo(0, &info) != S_OK) info = nullptr;
  return com::ComError(prmHResult, info, false);  // adopts the reference
}

DISPID GetIDsOfNames(IDispatch* prmObject, const std::string& prmName, bool prmOptional) {
  if (!prmObject) com::ThrowComError(E_POINTER);
  std::string name = prmName;
  // The name is copied because the names array needs a non-const pointer.
  LPOLESTR names[] = {name.data()};
  DISPID id = DISPID_UNKNOWN;
  // A longer name is no member of the connector's objects: it is never cut
  // down to one that might be.
  const HRESULT hr = prmName.size() > kMaxMemberName
                         ? DISP_E_UNKNOWNNAME
                         : prmObject->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id);
  if (hr == DISP_E_UNKNOWNNAME) {
    // Only an unknown name is optional: it returns -1. Every other failure throws, whether or not
    // prmOptional is set.
    if (prmOptional) return -1;
    const com::ComError error(DISP_E_UNKNOWNNAME);
    // An unknown name goes through the description table and then gets the "Name" context along
    // with the COM contexts.
    ZEPStatus status = ZEPY4MapComStatus(__FILE__, __LINE__, error);
    status.SetContext("Name", ZEPData(prmName));
    throw ZEPSetComContext(error, status);
  }
  if (FAILED(hr)) com::ThrowComError(hr);
  return id;
}

com::Ptr<IDispatch> BindToObject(const std::string& prmDisplayName) {
  com::Ptr<IBindCtx> context;
  com::Ptr<IMoniker> moniker;
  com::Ptr<IDispatch> object;
  ULONG eaten = 0;
  // The error info is cleared first so that a failure reports the info from this bind only.
  ClearComErrorInfo();
  HRESULT hr = CreateBindCtx(0, context.GetAddressOf());
  if (SUCCEEDED(hr)) hr = MkParseDisplayName(context, prmDisplayName.c_str(), &eaten, moniker.GetAddressOf());
  if (SUCCEEDED(hr)) hr = moniker->BindToObject(context, nullptr, IID_IDispatch, object.GetVoidAddress());
  // A bind that succeeds but gives no object is reported as E_NOINTERFACE.
  if (FAILED(hr) || !object) {
    const com::ComError error = ComErrorOfCall(FAILED(hr) ? hr : E_NOINTERFACE);
    ZEPStatus status = ZEPY4MapComStatus(__FILE__, __LINE__, error);
    status.SetContext("Moniker", ZEPData(prmDisplayName));
    throw ZEPSetComContext(error, status);
  }
  return object;
}

com::Variant DispatchCall(IDispatch* prmObject, DISPID prmId, VARTYPE prmResultType,
                          std::initializer_list<com::Variant> prmArgs) {
  com::Variant result = com::Invoke(prmObject, prmId, DISPATCH_METHOD, prmArgs);
  // VT_EMPTY means the caller wants no result: the call is still made, and its result is dropped.
  if (prmResultType == VT_EMPTY) return com::Variant();
  // VT_VARIANT returns the result in whatever type it came; any other type converts the result
  // unless it already has that type.
  if (prmResultType != VT_VARIANT && result.vt != prmResultType) result.ChangeType(prmResultType);
  return result;
}

com::Ptr<IDispatch> DispatchObject(IDispatch* prmObject, DISPID prmId, std::initializer_list<com::Variant> prmArgs) {
  com::Variant result = com::Invoke(prmObject, prmId, DISPATCH_METHOD, prmArgs);
  // An empty or null result gives a null pointer instead of a conversion attempt.
  if (result.vt == VT_EMPTY || result.vt == VT_NULL) return nullptr;
  if (result.vt != VT_DISPATCH) result.ChangeType(VT_DISPATCH);
  return com::Ptr<IDispatch>(result.pdispVal);
}

std::string DispatchString(IDispatch* prmObject, DISPID prmId) {
  com::Variant result = com::Invoke(prmObject, prmId, DISPATCH_METHOD);
  // An empty or null result gives an empty string.
  if (result.vt == VT_EMPTY || result.vt == VT_NULL) return std::string();
  if (result.vt != VT_BSTR) result.ChangeType(VT_BSTR);
  return com::Bstr(result.bstrVal, true).str();
}

bool DispatchBool(IDispatch* prmObject, DISPID prmId) {
  // The result is converted to VT_BOOL, and any value other than VARIANT_FALSE counts as true.
  return DispatchCall(prmObject, prmId, VT_BOOL).boolVal != VARIANT_FALSE;
}

int32_t DispatchLong(IDispatch* prmObject, DISPID prmId, std::initializer_list<com::Variant> prmArgs) {
  return DispatchCall(prmObject, prmId, VT_I4, prmArgs).lVal;
}

std::string MethodSignature(IDispatch* prmObject, DISPID prmId) {
  const std::string notFound = "<not found>";
  UINT count = 0;
  // Only an object with exactly one type info is described; every failure along the way gives
  // "<not found>".
  if (!prmObject || FAILED(prmObject->GetTypeInfoCount(&count)) || count != 1) return notFound;
  com::Ptr<ITypeInfo> info;
  if (FAILED(prmObject->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.GetAddressOf())) || !info) return notFound;
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr)) || !attr) return notFound;
  const unsigned functions = attr->cFuncs;
  // The attributes are released right after the function count is read, since only the count is
  // needed.
  info->ReleaseTypeAttr(attr);
  for (unsigned i = 0; i < functions; ++i) {
    FUNCDESC* desc = nullptr;
    if (FAILED(info->GetFuncDesc(i, &desc)) || !desc) continue;
    // Only a method whose member id matches is described; each other description is released
    // before moving on.
    if (desc->invkind != INVOKE_FUNC || desc->memid != prmId) {
      info->ReleaseFuncDesc(desc);
      continue;
    }
    com::Bstr name;
    // This yields text such as "VT_DISPATCH getLineAt(VT_I4 p0)"; a type missing from the table
    // prints as an empty name.
    std::string text = getTypeName(desc->elemdescFunc.tdesc.vt) + " ";
    if (SUCCEEDED(info->GetDocumentation(desc->memid, name.GetAddress(), nullptr, nullptr, nullptr)) && !name.IsNull())
      text += name.str();
    else
      text += "????";
    text += "(";
    for (SHORT p = 0; p < desc->cParams; ++p) {
      if (p) text += ", ";
      text += getTypeName(desc->lprgelemdescParam[p].tdesc.vt) + " p" + std::to_string(p);
    }
    text += ")";
    info->ReleaseFuncDesc(desc);
    return text;
  }
  return notFound;
}

std::string CLSIDAsString(const CLSID& prmClsid) { return com::GuidToString(prmClsid); }

std::string getTypeName(VARTYPE prmType) {
  static const struct {
    unsigned value;
    const char* name;
  } kNames[] = {
      {0, "VT_EMPTY"},     {1, "VT_NULL"},          {2, "VT_I2"},           {3, "VT_I4"},
      {4, "VT_R4"},        {5, "VT_R8"},            {6, "VT_CY"},           {7, "VT_DATE"},
      {8, "VT_BSTR"},      {9, "VT_DISPATCH"},      {10, "VT_ERROR"},       {11, "VT_BOOL"},
      {12, "VT_VARIANT"},  {13, "VT_UNKNOWN"},      {14, "VT_DECIMAL"},     {16, "VT_I1"},
      {17, "VT_UI1"},      {18, "VT_UI2"},          {19, "VT_UI4"},         {20, "VT_I8"},
      {21, "VT_UI8"},      {22, "VT_INT"},          {23, "VT_UINT"},        {24, "VT_VOID"},
      {25, "VT_HRESULT"},  {26, "VT_PTR"},          {27, "VT_SAFEARRAY"},   {28, "VT_CARRAY"},
      {29, "VT_USERDEFINED"}, {30, "VT_LPSTR"},     {31, "VT_LPWSTR"},      {36, "VT_RECORD"},
      {64, "VT_FILETIME"}, {65, "VT_BLOB"},         {66, "VT_STREAM"},      {67, "VT_STORAGE"},
      {68, "VT_STREAMED_OBJECT"}, {69, "VT_STORED_OBJECT"}, {70, "VT_BLOB_OBJECT"}, {71, "VT_CF"},
      {72, "VT_CLSID"},    {4095, "VT_BSTR_BLOB"},
  };
  // The mask drops the VT_VECTOR, VT_ARRAY and VT_BYREF flags, so VT_ARRAY|VT_BSTR (0x2008) looks
  // up 8 and gives "VT_BSTR".
  const unsigned value = prmType & 0xFFFu;
  // lower_bound needs the table sorted by value, as it is. A value missing from the table, such as
  // 15, gives an empty string.
  const auto it = std::lower_bound(std::begin(kNames), std::end(kNames), value,
                                   [](const auto& e, unsigned v) { return e.value < v; });
  return it != std::end(kNames) && it->value == value ? it->name : "";
}
