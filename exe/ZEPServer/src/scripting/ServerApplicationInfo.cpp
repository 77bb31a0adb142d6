// ZEPApplicationInfo: the "Application" object of scripts.
#include "ServerApplicationInfo.h"

#include <chrono>
#include <ctime>

#include "ServerCache.h"
#include "ServerConfig.h"
#include "ServerProfile.h"
#include "ServerSlaveContext.h"
#include "ServerTable.h"
#include "ZEPAdapter.h"
#include "ZEPAlgo.h"
#include "ZEPCOMParameter.h"
#include "ZEPCOMUtil.h"
#include "ZEPConnection.h"
#include "ZEPData.h"
#include "ZEPMonitoring.h"
#include "ZEPOutStream.h"
#include "comrt/errorinfo.h"
#include "comrt/oledate.h"
#include "comrt/variant.h"
#include "mvcore/MVDateTime.h"
#include "mvcore/MVTimeZone.h"
#include "vbs/ScriptControl.h"

// A process-wide monitor timing every LogTransaction call from entry to return.
ZEPMonitoringInfo gZEPLIB_LOG_TRANSACTIONMonitor("ZEPSERVER\\Log Transaction");

namespace {

using com::DispCall;

// Answered by ProfileName and ActionName when no profile runs or no action is current, so those
// two members never answer Empty.
constexpr const char* kNoProfile = "No Profile";
constexpr const char* kNoAction = "No Action";

// DispCall carries the object the call is made on. The cast matches the table built by Members,
// which this class passes to DispatchObject.
ZEPApplicationInfo& Self(DispCall& prmCall) { return *static_cast<ZEPApplicationInfo*>(prmCall.object); }

// A text result of a member: the text on S_OK, Empty on S_FALSE.
HRESULT TextResult(DispCall& prmCall, HRESULT (ZEPApplicationInfo::*prmGet)(std::string*)) {
  std::string text;
  const HRESULT hr = (Self(prmCall).*prmGet)(&text);
  // Any code other than S_OK, failures included, leaves the result untouched, so for S_FALSE the
  // script sees Empty.
  if (hr == S_OK) prmCall.result = text;
  return hr;
}

// Unlike the text helpers, any success code stores the object. S_FALSE with a null pointer
// therefore gives the script a null object variant rather than Empty.
HRESULT ObjectResult(DispCall& prmCall, HRESULT (ZEPApplicationInfo::*prmGet)(com::Ptr<IDispatch>*)) {
  com::Ptr<IDispatch> object;
  const HRESULT hr = (Self(prmCall).*prmGet)(&object);
  if (SUCCEEDED(hr)) prmCall.result = com::Variant(object.Get());
  return hr;
}

HRESULT LongResult(DispCall& prmCall, HRESULT (ZEPApplicationInfo::*prmGet)(long*)) {
  long value = 0;
  const HRESULT hr = (Self(prmCall).*prmGet)(&value);
  // The long is narrowed to 32 bits to fit a VT_I4 result.
  if (hr == S_OK) prmCall.result = static_cast<int32_t>(value);
  return hr;
}

HRESULT IntResult(DispCall& prmCall, HRESULT (ZEPApplicationInfo::*prmGet)(int*)) {
  int value = 0;
  const HRESULT hr = (Self(prmCall).*prmGet)(&value);
  // Same narrowing to VT_I4 as LongResult, for getters that answer int.
  if (hr == S_OK) prmCall.result = static_cast<int32_t>(value);
  return hr;
}

// A collection property: the collection, or with an index its element
// (Application.SystemParameters("VERSION")), as a type library's dispatch
// passes the index on to the collection's default member.
HRESULT CollectionResult(DispCall& prmCall, HRESULT (ZEPApplicationInfo::*prmGet)(com::Ptr<IDispatch>*)) {
  com::Ptr<IDispatch> collection;
  const HRESULT hr = (Self(prmCall).*prmGet)(&collection);
  // The collection itself is answered, or nothing, when the getter failed, when there is no
  // collection, or when no index was given. For example, Application.Properties answers the
  // collection, while Application.Properties("X") goes on to fetch element X.
  if (FAILED(hr) || !collection || prmCall.IsMissing(0)) {
    if (SUCCEEDED(hr)) prmCall.result = com::Variant(collection.Get());
    return hr;
  }
  // A plain copy of the index variant that shares the argument's data. DISPPARAMS needs a
  // non-const array, and the argument keeps owning that data.
  VARIANT index = prmCall.args[0];
  DISPPARAMS params{&index, nullptr, 1, 0};
  EXCEPINFO info{};
  com::Variant element;
  // DISPID_VALUE with a property get calls the collection's default member, the same as the script
  // writing collection.Item(index).
  const HRESULT itemHr =
      collection->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &element, &info, nullptr);
  // A failed lookup, e.g. an unknown name, is thrown as a ComError. It carries the callee's scode
  // when it set one, otherwise the Invoke result, plus the description and source. The three
  // EXCEPINFO strings belong to the caller after Invoke, so they are freed before the throw.
  if (FAILED(itemHr)) {
    com::ComError error(info.scode ? info.scode : itemHr, info.bstrDescription ? info.bstrDescription : "",
                        info.bstrSource ? info.bstrSource : "");
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
    throw error;
  }
  prmCall.result = element;
  return S_OK;
}

// The getter writes straight into the call's result variant, so it alone decides the result's
// type.
HRESULT VariantResult(DispCall& prmCall, HRESULT (ZEPApplicationInfo::*prmGet)(VARIANT*)) {
  return (Self(prmCall).*prmGet)(&prmCall.result);
}

}  // namespace

// Members whose answer may be "nothing" (S_FALSE) are declared VARIANT, so
// that the script receives Empty rather than a converted default.
const com::DispatchObject::SharedTable& ZEPApplicationInfo::Members() {
  using A = ZEPApplicationInfo;
  // Each entry gives the member name, its dispatch id, its kind, its result type, its parameters
  // and a handler. The table is a function-local static, built once on first use and shared by
  // every instance.
  static const SharedTable table(
      "ZEPApplicationInfo", IID_IDispatch,
      {
          {"ProfileName", 1, INVOKE_PROPERTYGET, VT_BSTR, {}, [](DispCall& c) { return TextResult(c, &A::get_ProfileName); }},
          {"Verbose", 2, INVOKE_PROPERTYGET, VT_VARIANT, {},
           [](DispCall& c) {
             VARIANT_BOOL verbose = 0;
             const HRESULT hr = Self(c).get_Verbose(&verbose);
             // The result is cleared and written by hand instead of through a helper, so the
             // boolean keeps exactly the value get_Verbose gave.
             VariantClear(&c.result);
             c.result.vt = VT_BOOL;
             c.result.boolVal = verbose;  // 1, not -1, as the interface always gave it
             return hr;
           }},
          {"ActionName", 10, INVOKE_PROPERTYGET, VT_BSTR, {}, [](DispCall& c) { return TextResult(c, &A::get_ActionName); }},
          {"SourceAdapter", 11, INVOKE_PROPERTYGET, VT_DISPATCH, {}, [](DispCall& c) { return ObjectResult(c, &A::get_SourceAdapter); }},
          {"SourceConnection", 12, INVOKE_PROPERTYGET, VT_DISPATCH, {}, [](DispCall& c) { return ObjectResult(c, &A::get_SourceConnection); }},
          {"DestinationAdapter", 13, INVOKE_PROPERTYGET, VT_DISPATCH, {}, [](DispCall& c) { return ObjectResult(c, &A::get_DestinationAdapter); }},
          {"DestinationConnection", 14, INVOKE_PROPERTYGET, VT_DISPATCH, {}, [](DispCall& c) { return ObjectResult(c, &A::get_DestinationConnection); }},
          {"SourceAdapterName", 15, INVOKE_PROPERTYGET, VT_VARIANT, {}, [](DispCall& c) { return TextResult(c, &A::get_SourceAdapterName); }},
          {"SourceConnectionName", 16, INVOKE_PROPERTYGET, VT_VARIANT, {}, [](DispCall& c) { return TextResult(c, &A::get_SourceConnectionName); }},
          {"DestinationAdapterName", 17, INVOKE_PROPERTYGET, VT_VARIANT, {}, [](DispCall& c) { return TextResult(c, &A::get_DestinationAdapterName); }},
          {"DestinationConnectionName", 18, INVOKE_PROPERTYGET, VT_VARIANT, {}, [](DispCall& c) { return TextResult(c, &A::get_DestinationConnectionName); }},
          {"ReadBatchSize", 19, INVOKE_PROPERTYGET, VT_VARIANT, {}, [](DispCall& c) { return LongResult(c, &A::get_ReadBatchSize); }},
          {"WriteBatchSize", 20, INVOKE_PROPERTYGET, VT_VARIANT, {}, [](DispCall& c) { return LongResult(c, &A::get_WriteBatchSize); }},
          {"SystemParameters", 21, INVOKE_PROPERTYGET, VT_DISPATCH, {{"index", VT_VARIANT, PARAMFLAG_FIN | PARAMFLAG_FOPT}},
           [](DispCall& c) { return CollectionResult(c, &A::get_SystemParameters); }},
          {"Properties", 22, INVOKE_PROPERTYGET, VT_DISPATCH, {{"index", VT_VARIANT, PARAMFLAG_FIN | PARAMFLAG_FOPT}},
           [](DispCall& c) { return CollectionResult(c, &A::get_Properties); }},
          {"Print", 30, INVOKE_FUNC, VT_EMPTY, {{"prmText", VT_BSTR}}, [](DispCall& c) { return Self(c).Print(c.args[0].ToString()); }},
          {"PrintError", 31, INVOKE_FUNC, VT_EMPTY, {{"prmText", VT_BSTR}}, [](DispCall& c) { return Self(c).PrintError(c.args[0].ToString()); }},
          {"GetCurrentDateTimeUTC", 40, INVOKE_FUNC, VT_VARIANT, {}, [](DispCall& c) { return VariantResult(c, &A::GetCurrentDateTimeUTC); }},
          {"GetCurrentDateTimeAsString", 41, INVOKE_FUNC, VT_BSTR, {}, [](DispCall& c) { return TextResult(c, &A::GetCurrentDateTimeAsString); }},
          {"ConvertDateToGMT", 42, INVOKE_FUNC, VT_VARIANT, {{"dateIn", VT_VARIANT}, {"timeZone", VT_I4}},
           [](DispCall& c) { return Self(c).ConvertDateToGMT(c.args[0], c.args[1].lVal, &c.result); }},
          {"ConvertDateToLocal", 43, INVOKE_FUNC, VT_VARIANT, {{"dateIn", VT_VARIANT}, {"timeZone", VT_I4}},
           [](DispCall& c) { return Self(c).ConvertDateToLocal(c.args[0], c.args[1].lVal, &c.result); }},
          {"GetCurrentDateTimeAsTime_tAsString", 44, INVOKE_FUNC, VT_BSTR, {}, [](DispCall& c) { return TextResult(c, &A::GetCurrentDateTimeAsTime_tAsString); }},
          {"GetCurrentDateTimeUTCAsString", 45, INVOKE_FUNC, VT_BSTR, {}, [](DispCall& c) { return TextResult(c, &A::GetCurrentDateTimeUTCAsString); }},
          {"LogTransaction", 50, INVOKE_FUNC, VT_EMPTY,
           {{"prmTrnType", VT_I4}, {"prmStatus", VT_I4}, {"prmNote", VT_BSTR}, {"prmSource", VT_BSTR}, {"prmTarget", VT_BSTR}},
           [](DispCall& c) {
             // Type and status are read as the VT_I4 fields of the first two arguments; the three
             // texts go through ToString.
             return Self(c).LogTransaction(c.args[0].lVal, c.args[1].lVal, c.args[2].ToString(), c.args[3].ToString(),
                                           c.args[4].ToString());
           }},
          {"SetSourceName", 51, INVOKE_FUNC, VT_EMPTY, {{"prmName", VT_BSTR}}, [](DispCall& c) { return Self(c).SetSourceName(c.args[0].ToString()); }},
          {"SetTargetName", 52, INVOKE_FUNC, VT_EMPTY, {{"prmName", VT_BSTR}}, [](DispCall& c) { return Self(c).SetTargetName(c.args[0].ToString()); }},
          {"MatchType", 60, INVOKE_PROPERTYGET, VT_VARIANT, {}, [](DispCall& c) { return IntResult(c, &A::get_MatchType); }},
          {"DeleteType", 61, INVOKE_PROPERTYGET, VT_VARIANT, {}, [](DispCall& c) { return IntResult(c, &A::get_DeleteType); }},
          {"TransferType", 62, INVOKE_PROPERTYGET, VT_VARIANT, {}, [](DispCall& c) { return IntResult(c, &A::get_TransferType); }},
          {"LogLevel", 63, INVOKE_PROPERTYGET, VT_VARIANT, {}, [](DispCall& c) { return IntResult(c, &A::get_LogLevel); }},
          {"GetClocks", 70, INVOKE_FUNC, VT_I4, {}, [](DispCall& c) { return LongResult(c, &A::GetClocks); }},
          {"SleepSeconds", 80, INVOKE_FUNC, VT_EMPTY, {{"n", VT_I4}}, [](DispCall& c) { return Self(c).SleepSeconds(c.args[0].lVal); }},
      });
  return table;
}

// Every instance dispatches through the one shared table from Members.
ZEPApplicationInfo::ZEPApplicationInfo() : DispatchObject(Members()) {}

ZEPApplicationInfo::~ZEPApplicationInfo() = default;

// Each Init makes new collections and replaces the earlier ones. Cached COM wrappers are not
// touched here; ResetCache(true) drops them.
void ZEPApplicationInfo::Init(ZEPSlaveContext* prmSlave, ZEPServerCache* prmCache, const ServerCfg::Cfg* prmConfig) {
  serverSlaveP = prmSlave;
  cacheP = prmCache;
  systemParametersSP = new ZEPCollection<ZEPProperty>();
  userPropertiesSP = new ZEPCollection<ZEPProperty>();
  // Without a configuration both collections stay present but empty.
  if (!prmConfig) return;
  // System parameters are named by their number (PARAMNUMBER) in the
  // system-parameter type table; a number the table does not name is left
  // out, since a script could not ask for it by name.
  for (const auto& entry : prmConfig->GetSysParamMapK()) {
    const ServerCfg::SysParam& parameter = *entry.second;
    std::string name;
    // A type number the table has no row for throws ZEPStatus. The parameter is then skipped, so
    // it is simply absent from SystemParameters.
    try {
      name = ServerCfg::_GetType(ServerCfg::SysParamTypeTable, static_cast<int>(parameter.GetType())).Name;
    } catch (const ZEPStatus&) {
      continue;
    }
    systemParametersSP->Add(ZEPProperty(name, parameter.GetValue(), ZEP::Read));
  }
  // The user properties are those the configuration gives for an empty name and 0. When it gives
  // none, the empty collection made above stays.
  if (ServerCfg::PropertyCollectionSP properties = prmConfig->GetPropertiesFor("", 0)) userPropertiesSP = properties;
}

// Dropping the four object wrappers makes the next getter ask the slave and cache them again.
// prmAll also drops the two collection wrappers, so the collections of the latest Init are wrapped
// on the next request.
void ZEPApplicationInfo::ResetCache(bool prmAll) {
  srcAdapterP = nullptr;
  dstAdapterP = nullptr;
  srcConnectionP = nullptr;
  dstConnectionP = nullptr;
  if (prmAll) {
    comSystemParametersP = nullptr;
    comUserPropertiesP = nullptr;
  }
}

// ---------------------------------------------------------------- wrappers

const com::Ptr<IDispatch>& ZEPApplicationInfo::GetSrcAdapterP() {
  // Lazy: the wrapper is built on the first request and kept while non-null. With no slave, no
  // cache or no adapter it stays null and is tried again on the next call.
  if (!srcAdapterP && serverSlaveP && cacheP)
    if (ZEPAdapter* adapter = serverSlaveP->GetSourceAdapterP()) srcAdapterP = cacheP->GetAdapterCOMObject(adapter, this);
  return srcAdapterP;
}

const com::Ptr<IDispatch>& ZEPApplicationInfo::GetDstAdapterP() {
  if (!dstAdapterP && serverSlaveP && cacheP)
    if (ZEPAdapter* adapter = serverSlaveP->GetTargetAdapterP()) dstAdapterP = cacheP->GetAdapterCOMObject(adapter, this);
  return dstAdapterP;
}

const com::Ptr<IDispatch>& ZEPApplicationInfo::GetSrcConnectionP() {
  // The connection's wrapper is made with the adapter's wrapper as its parent, so asking for a
  // connection first also builds and caches its adapter.
  if (!srcConnectionP && serverSlaveP && cacheP)
    if (ZEPConnection* connection = serverSlaveP->GetSourceConnectionP())
      srcConnectionP = cacheP->GetConnectionCOMObject(connection, GetSrcAdapterP().Get());
  return srcConnectionP;
}

const com::Ptr<IDispatch>& ZEPApplicationInfo::GetDstConnectionP() {
  if (!dstConnectionP && serverSlaveP && cacheP)
    if (ZEPConnection* connection = serverSlaveP->GetTargetConnectionP())
      dstConnectionP = cacheP->GetConnectionCOMObject(connection, GetDstAdapterP().Get());
  return dstConnectionP;
}

namespace {

// For a null object the null pointer is still copied out, replacing the caller's previous value,
// and S_FALSE is answered.
HRESULT ObjectOut(const com::Ptr<IDispatch>& prmObject, com::Ptr<IDispatch>* prmOut) {
  if (!prmOut) return E_POINTER;
  *prmOut = prmObject;
  return prmObject ? S_OK : S_FALSE;
}

HRESULT NameOut(const std::string* prmName, std::string* prmOut) {
  if (!prmOut) return E_POINTER;
  // With no name, the output is left as it was; through TextResult the script then sees Empty.
  if (!prmName) return S_FALSE;
  *prmOut = *prmName;
  return S_OK;
}

}  // namespace

HRESULT ZEPApplicationInfo::get_SourceAdapter(com::Ptr<IDispatch>* prmObject) {
  // The null check comes first, so a null output pointer builds no wrapper.
  return prmObject ? ObjectOut(GetSrcAdapterP(), prmObject) : E_POINTER;
}
HRESULT ZEPApplicationInfo::get_SourceConnection(com::Ptr<IDispatch>* prmObject) {
  return prmObject ? ObjectOut(GetSrcConnectionP(), prmObject) : E_POINTER;
}
HRESULT ZEPApplicationInfo::get_DestinationAdapter(com::Ptr<IDispatch>* prmObject) {
  return prmObject ? ObjectOut(GetDstAdapterP(), prmObject) : E_POINTER;
}
HRESULT ZEPApplicationInfo::get_DestinationConnection(com::Ptr<IDispatch>* prmObject) {
  return prmObject ? ObjectOut(GetDstConnectionP(), prmObject) : E_POINTER;
}

HRESULT ZEPApplicationInfo::get_SourceAdapterName(std::string* prmName) {
  // Names are read from the slave on every call, not from the wrapper cache.
  const ZEPAdapter* adapter = serverSlaveP ? serverSlaveP->GetSourceAdapterP() : nullptr;
  return NameOut(adapter ? &adapter->GetName() : nullptr, prmName);
}
HRESULT ZEPApplicationInfo::get_DestinationAdapterName(std::string* prmName) {
  const ZEPAdapter* adapter = serverSlaveP ? serverSlaveP->GetTargetAdapterP() : nullptr;
  return NameOut(adapter ? &adapter->GetName() : nullptr, prmName);
}
HRESULT ZEPApplicationInfo::get_SourceConnectionName(std::string* prmName) {
  const ZEPConnection* connection = serverSlaveP ? serverSlaveP->GetSourceConnectionP() : nullptr;
  return NameOut(connection ? &connection->GetName() : nullptr, prmName);
}
HRESULT ZEPApplicationInfo::get_DestinationConnectionName(std::string* prmName) {
  const ZEPConnection* connection = serverSlaveP ? serverSlaveP->GetTargetConnectionP() : nullptr;
  return NameOut(connection ? &connection->GetName() : nullptr, prmName);
}

// ---------------------------------------------------------------- run state

HRESULT ZEPApplicationInfo::get_ProfileName(std::string* prmName) {
  if (!prmName) return E_POINTER;
  const ServerCfg::ProfileAction* profile = serverSlaveP ? serverSlaveP->GetRunningProfileP() : nullptr;
  *prmName = profile ? profile->GetName() : kNoProfile;
  return S_OK;
}

HRESULT ZEPApplicationInfo::get_ActionName(std::string* prmName) {
  if (!prmName) return E_POINTER;
  const ServerCfg::Action* action = serverSlaveP ? serverSlaveP->GetCurrentActionP() : nullptr;
  *prmName = action ? action->GetName() : kNoAction;
  return S_OK;
}

HRESULT ZEPApplicationInfo::get_Verbose(VARIANT_BOOL* prmVerbose) {
  if (!prmVerbose) return E_POINTER;
  *prmVerbose = serverSlaveP && OutStream.IsOpen() ? 1 : 0;
  return S_OK;
}

HRESULT ZEPApplicationInfo::get_ReadBatchSize(long* prmSize) {
  if (!prmSize) return E_POINTER;
  // Without a slave the answer is S_FALSE, which the script sees as Empty.
  if (!serverSlaveP) return S_FALSE;
  *prmSize = serverSlaveP->GetReadSize();
  return S_OK;
}

HRESULT ZEPApplicationInfo::get_WriteBatchSize(long* prmSize) {
  if (!prmSize) return E_POINTER;
  if (!serverSlaveP) return S_FALSE;
  *prmSize = serverSlaveP->GetWriteSize();
  return S_OK;
}

const ServerCfg::DataTfrAction* ZEPApplicationInfo::CurrentTransferP() const {
  const ServerCfg::Action* action = serverSlaveP ? serverSlaveP->GetCurrentActionP() : nullptr;
  // dynamic_cast answers null for a current action that is not a DataTfrAction, so MatchType,
  // DeleteType and TransferType then answer Empty.
  return dynamic_cast<const ServerCfg::DataTfrAction*>(action);
}

// The configuration's numbering, unchanged (for deletes and transfers it is
// not the UE_DELETE_* / UE_TRANSFER_* numbering).
HRESULT ZEPApplicationInfo::get_MatchType(int* prmType) {
  if (!prmType) return E_POINTER;
  const ServerCfg::DataTfrAction* transfer = CurrentTransferP();
  if (!transfer) return S_FALSE;
  *prmType = transfer->GetMatchType();
  return S_OK;
}

HRESULT ZEPApplicationInfo::get_DeleteType(int* prmType) {
  if (!prmType) return E_POINTER;
  const ServerCfg::DataTfrAction* transfer = CurrentTransferP();
  if (!transfer) return S_FALSE;
  *prmType = transfer->GetDeleteType();
  return S_OK;
}

HRESULT ZEPApplicationInfo::get_TransferType(int* prmType) {
  if (!prmType) return E_POINTER;
  const ServerCfg::DataTfrAction* transfer = CurrentTransferP();
  if (!transfer) return S_FALSE;
  *prmType = transfer->GetTransferType();
  return S_OK;
}

HRESULT ZEPApplicationInfo::get_LogLevel(int* prmLevel) {
  if (!prmLevel) return E_POINTER;
  const ServerCfg::ProfileAction* profile = serverSlaveP ? serverSlaveP->GetRunningProfileP() : nullptr;
  // Without a running profile LogLevel answers Empty.
  if (!profile) return S_FALSE;
  *prmLevel = profile->LogMode();
  return S_OK;
}

// ---------------------------------------------------------------- collections

HRESULT ZEPApplicationInfo::get_SystemParameters(com::Ptr<IDispatch>* prmCollection) {
  if (!prmCollection) return E_POINTER;
  HRESULT hr = S_OK;
  // The wrapper is built once over the collection Init made and then reused. On failure, hr is
  // returned together with whatever pointer the creation left, and CollectionResult stores
  // nothing.
  if (!comSystemParametersP)
    hr = CDefaultPropertyDelegate::CreatePropertyCollection(this, systemParametersSP, comSystemParametersP);
  *prmCollection = comSystemParametersP;
  return hr;
}

HRESULT ZEPApplicationInfo::get_Properties(com::Ptr<IDispatch>* prmCollection) {
  if (!prmCollection) return E_POINTER;
  HRESULT hr = S_OK;
  if (!comUserPropertiesP)
    hr = CDefaultPropertyDelegate::CreatePropertyCollection(this, userPropertiesSP, comUserPropertiesP);
  *prmCollection = comUserPropertiesP;
  return hr;
}

// ---------------------------------------------------------------- output

HRESULT ZEPApplicationInfo::Print(const std::string& prmText) {
  // Text is written only when the verbose mode is not ZEPNoVerbose. Otherwise it is dropped and
  // the call still succeeds, unlike PrintError, which always writes.
  if (ZEPCurrentVerboseMode != ZEPNoVerbose) OutStream << prmText << std::endl;
  return S_OK;
}

HRESULT ZEPApplicationInfo::PrintError(const std::string& prmText) {
  // One write: the stream hands on each write as a line of its own.
  ErrStream << prmText + "\n";
  return S_OK;
}

// ---------------------------------------------------------------- dates

HRESULT ZEPApplicationInfo::GetCurrentDateTimeUTC(VARIANT* prmDate) {
  if (!prmDate) return E_POINTER;
  // std::time counts seconds since the epoch in UTC, so the date built from it does not depend on
  // the machine's zone. A failed conversion answers S_FALSE.
  const ZEPData now{MVDateTime(static_cast<std::int64_t>(std::time(nullptr)))};
  return CZEPCOMUtil::ZEPData2VARIANT(prmDate, now) ? S_OK : S_FALSE;
}

HRESULT ZEPApplicationInfo::GetCurrentDateTimeAsString(std::string* prmText) {
  if (!prmText) return E_POINTER;
  *prmText = MVDateTime::Now().AsString(MVDateTime::defaultStringFormat);
  return S_OK;
}

HRESULT ZEPApplicationInfo::GetCurrentDateTimeAsTime_tAsString(std::string* prmText) {
  if (!prmText) return E_POINTER;
  *prmText = std::to_string(static_cast<long long>(std::time(nullptr)));
  return S_OK;
}

HRESULT ZEPApplicationInfo::GetCurrentDateTimeUTCAsString(std::string* prmText) {
  if (!prmText) return E_POINTER;
  const std::time_t now = std::time(nullptr);
  std::tm fields{};
  // gmtime_r is the re-entrant POSIX form and fills fields without a shared static buffer. The
  // format gives year/month/day hours:minutes:seconds, 19 characters for a four-digit year, well
  // within the buffer. strftime answers 0 when the text does not fit, which makes the result
  // empty.
  gmtime_r(&now, &fields);
  char buffer[30];
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S", &fields);
  prmText->assign(buffer, length);
  return S_OK;
}

// The date is a wall-clock time in zone prmFrom; the answer shows the same
// instant on the clock of prmTo. Dates are compared as clock readings
// (seconds counted as if UTC), so the machine's own zone plays no part
// unless it is one of the two.
HRESULT ZEPApplicationInfo::ConvertDate(const VARIANT& prmDateIn, int prmFrom, int prmTo, VARIANT* prmDateOut) {
  if (!prmDateOut) return E_POINTER;
  // Only the source zone is checked against NONE .. LAST_ZONE; the two callers always pass GMT or
  // LOCAL as the target. An out-of-range zone answers S_FALSE with the output untouched.
  if (prmFrom < MVTimeZone::NONE || prmFrom > MVTimeZone::LAST_ZONE) return S_FALSE;
  com::Variant date;
  // Other input types, such as a string or a number, are coerced with VariantChangeType.
  // VARIANT_NOVALUEPROP keeps an object argument from being read through its default value.
  if (prmDateIn.vt == VT_DATE) {
    date = prmDateIn;
  } else if (FAILED(VariantChangeType(&date, &prmDateIn, VARIANT_NOVALUEPROP, VT_DATE))) {
    return S_FALSE;
  }
  MVDateTime check;
  std::int64_t wall = 0;
  // check is only used to test that the date fits an MVDateTime. The seconds come from reading the
  // DATE as if it were UTC, so the clock reading passes over unshifted.
  if (!CZEPCOMUtil::VARIANTDate2MVDateTime(check, date.date) ||
      !com::OleDateToSeconds(date.date, com::TimeZone::Utc, &wall))
    return S_FALSE;
  // Convert rewrites wall in place from the clock of prmFrom to that of prmTo, and the shifted
  // seconds are then read back as a DATE in the same as-if-UTC way.
  if (!MVTimeZone::Convert(wall, prmFrom, prmTo)) return S_FALSE;
  DATE out = 0;
  if (!com::OleDateFromSeconds(wall, com::TimeZone::Utc, &out)) return S_FALSE;
  // Whatever the output held is freed before the date is written.
  VariantClear(prmDateOut);
  prmDateOut->vt = VT_DATE;
  prmDateOut->date = out;
  return S_OK;
}

HRESULT ZEPApplicationInfo::ConvertDateToGMT(const VARIANT& prmDateIn, int prmTimeZone, VARIANT* prmDateOut) {
  return ConvertDate(prmDateIn, prmTimeZone, MVTimeZone::GMT, prmDateOut);
}

HRESULT ZEPApplicationInfo::ConvertDateToLocal(const VARIANT& prmDateIn, int prmTimeZone, VARIANT* prmDateOut) {
  return ConvertDate(prmDateIn, prmTimeZone, MVTimeZone::LOCAL, prmDateOut);
}

// ---------------------------------------------------------------- transactions

HRESULT ZEPApplicationInfo::LogTransaction(int prmTrnType, int prmStatus, const std::string& prmNote,
                                           const std::string& prmSource, const std::string& prmTarget) {
  ZEPMonitoringSection timing(gZEPLIB_LOG_TRANSACTIONMonitor);
  const ServerCfg::ProfileAction* profile = serverSlaveP ? serverSlaveP->GetRunningProfileP() : nullptr;
  // Without a running profile nothing is logged and S_FALSE is answered; the monitor still times
  // the call.
  if (!profile) return S_FALSE;
  // A transaction a script logs is no object of the transfer: the summary's
  // counts leave it out; its status still raises the step's when logged.
  int lowest = UE_STATUS_NORMAL;
  // The profile's log mode sets the lowest status that is written: errors only, warnings and
  // errors, or all. Any other mode keeps UE_STATUS_NORMAL, so everything is written. Statuses
  // compare as numbers: under LOGLEVEL_WARNERR a UE_STATUS_NORMAL entry is dropped, while
  // UE_STATUS_WARNING and above are written.
  switch (profile->LogMode()) {
    case ServerCfg::LOGLEVEL_ERROR: lowest = UE_STATUS_ERROR; break;
    case ServerCfg::LOGLEVEL_WARNERR: lowest = UE_STATUS_WARNING; break;
    case ServerCfg::LOGLEVEL_ALL: lowest = UE_STATUS_NORMAL; break;
  }
  if (prmStatus >= lowest)
    serverSlaveP->LogTransaction(serverSlaveP->GetSlaveId(), true, static_cast<std::int64_t>(std::time(nullptr)),
                                 prmTrnType, prmStatus, prmNote, prmSource, prmTarget);
  return S_OK;
}

HRESULT ZEPApplicationInfo::SetSourceName(const std::string& prmName) {
  // Without an algorithm object the name is dropped and the call still succeeds.
  if (algoP) algoP->SetSourceObjectName(prmName);
  return S_OK;
}

HRESULT ZEPApplicationInfo::SetTargetName(const std::string& prmName) {
  if (algoP) algoP->SetTargetObjectName(prmName);
  return S_OK;
}

// ---------------------------------------------------------------- process

HRESULT ZEPApplicationInfo::GetClocks(long* prmClocks) {
  if (!prmClocks) return E_POINTER;
  std::timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  // CPU time of the whole process in milliseconds: seconds times 1000 plus nanoseconds divided by
  // a million. For example, 2 s and 345,600,000 ns give 2345.
  const std::uint64_t ms = static_cast<std::uint64_t>(used.tv_sec) * 1000u + static_cast<std::uint64_t>(used.tv_nsec) / 1000000u;
  // A 32-bit count, as scripts always had it: it wraps after 24.8 days.
  *prmClocks = static_cast<int32_t>(static_cast<std::uint32_t>(ms));
  return S_OK;
}

// The sleep holds the thread that runs every script of the process: the
// stop of the script that asked for it ends it, as it would end a loop (an
// abort that interrupts the scripts, after its grace, or the exit's
// time-out), and the script then stops as the sleep returns.
HRESULT ZEPApplicationInfo::SleepSeconds(long prmSeconds) {
  // Zero or negative counts return at once without waiting.
  if (prmSeconds <= 0) return S_OK;
  vbs::WaitInCall(std::chrono::seconds(prmSeconds));
  return S_OK;
}
