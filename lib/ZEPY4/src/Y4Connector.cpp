// Y4Connector: connector calls, monikers and the date converter.
#include "Y4Connector.h"

#include "Y4ComUtil.h"
#include "ZEPError.h"
#include "comrt/classtable.h"
#include "comrt/moniker.h"  // OleRun
#include "erpsim/connector.h"

namespace {

// Released by ExitDateConverter, or with the plug-in when one is still held.
com::Ptr<IDispatch> dateConverter;
// Index 0 holds the id of JavaToC and index 1 the id of CToJava; both stay DISPID_UNKNOWN until
// InitDateConverter resolves them, and ExitDateConverter resets them together with the pointer.
DISPID dateConverterIds[2] = {DISPID_UNKNOWN, DISPID_UNKNOWN};  // JavaToC, CToJava

// Makes the converter on the first conversion only. Testing the pointer alone is enough:
// InitDateConverter stores the pointer and both ids one after another, with nothing that can throw
// between them.
void EnsureDateConverter() {
  if (!dateConverter) InitDateConverter();
}

}  // namespace

com::Ptr<IDispatch> getVersion() { return BindToObject(erpsim::kVersionMoniker); }

com::Ptr<IDispatch> getDirectoryServiceProvider() { return BindToObject(erpsim::kDirectoryServiceProviderMoniker); }

// Like every call below, the member id is looked up by name on each call and then invoked, so a
// missing member throws before any call is made.
com::Ptr<IDispatch> getDirectoryService(IDispatch* prmProvider) {
  return DispatchObject(prmProvider, GetIDsOfNames(prmProvider, "getDirectoryService", false));
}

// The name travels as the one string argument of the call.
com::Ptr<IDispatch> retrieveBusComponent(IDispatch* prmDirectoryService, const std::string& prmName) {
  return DispatchObject(prmDirectoryService, GetIDsOfNames(prmDirectoryService, "retrieveBusComponent", false),
                        {com::Variant(prmName)});
}

int32_t getCompanyNumber(IDispatch* prmBusComponent) {
  return DispatchLong(prmBusComponent, GetIDsOfNames(prmBusComponent, "getCompanyNumber", false));
}

com::Ptr<IDispatch> getStaticMethodManager() { return BindToObject(erpsim::kStaticMethodManagerMoniker); }

com::Ptr<IDispatch> getBusProperties(IDispatch* prmStaticMethodManager) {
  return DispatchObject(prmStaticMethodManager,
                        GetIDsOfNames(prmStaticMethodManager, "BusPropertiesGetProperties", false));
}

com::Ptr<IDispatch> get(IDispatch* prmBusProperties, const std::string& prmKey) {
  return DispatchObject(prmBusProperties, GetIDsOfNames(prmBusProperties, "get", false), {com::Variant(prmKey)});
}

std::string toString(IDispatch* prmObject) {
  return DispatchString(prmObject, GetIDsOfNames(prmObject, "toString", false));
}

bool hasMoreElements(IDispatch* prmEnumeration) {
  return DispatchBool(prmEnumeration, GetIDsOfNames(prmEnumeration, "hasMoreElements", false));
}

com::Ptr<IDispatch> nextElement(IDispatch* prmEnumeration) {
  return DispatchObject(prmEnumeration, GetIDsOfNames(prmEnumeration, "nextElement", false));
}

// Three late-bound calls in a row; a com::ComError or ZEPStatus from any of them is swallowed. A
// property "X" answers "X", an absent or empty one answers prmDefault, and a failed call answers
// "", so callers can tell an unreachable connector from a missing property.
std::string getDefaultBusComponentName(const std::string& prmDefault) {
  try {
    com::Ptr<IDispatch> properties = getBusProperties(getStaticMethodManager());
    com::Ptr<IDispatch> value = get(properties, erpsim::kDefaultBackendProperty);
    const std::string name = value ? toString(value) : std::string();
    return name.empty() ? prmDefault : name;
  } catch (const com::ComError&) {
  } catch (const ZEPStatus&) {
  }
  // Reached only after one of the catches above.
  return std::string();
}

void InitDateConverter() {
  // The old converter is released first, so after a failure below none is held and the next
  // conversion tries to make it again.
  ExitDateConverter();
  com::Ptr<IUnknown> unknown;
  com::Ptr<IDispatch> converter;
  // The error info is cleared first, so the error built from hr below does not carry info left by
  // an earlier call.
  ClearComErrorInfo();
  HRESULT hr = CoCreateInstance(erpsim::kDateConverterClsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                                unknown.GetVoidAddress());
  // Each step runs only when the one before it succeeded, so hr holds the first failure of the
  // three.
  if (SUCCEEDED(hr)) hr = OleRun(unknown);
  if (SUCCEEDED(hr)) hr = unknown->QueryInterface(converter.GetAddressOf());
  if (FAILED(hr)) {
    const com::ComError error = ComErrorOfCall(hr);
    ZEPStatus status = ZEPY4MapComStatus(__FILE__, __LINE__, error);
    status.SetContext("Name", ZEPData("DateConverter"));
    status.SetContext("CLSID", ZEPData(CLSIDAsString(erpsim::kDateConverterClsid)));
    throw ZEPSetComContext(error, status);
  }
  // Both ids are resolved before anything is stored; a missing member throws here and leaves no
  // converter set.
  const DISPID javaToC = GetIDsOfNames(converter, "JavaToC", false);
  const DISPID cToJava = GetIDsOfNames(converter, "CToJava", false);
  dateConverter = converter;
  dateConverterIds[0] = javaToC;
  dateConverterIds[1] = cToJava;
}

void ExitDateConverter() {
  dateConverter = nullptr;
  dateConverterIds[0] = dateConverterIds[1] = DISPID_UNKNOWN;
}

int64_t JavaDateAsTimeT(IDispatch* prmJavaDate) {
  EnsureDateConverter();
  return DispatchCall(dateConverter, dateConverterIds[0], VT_I8, {com::Variant(prmJavaDate)}).llVal;
}

// The cast to long long builds a 64-bit argument for the seconds.
com::Ptr<IDispatch> TimeTAsJavaDate(int64_t prmSeconds) {
  EnsureDateConverter();
  return DispatchObject(dateConverter, dateConverterIds[1], {com::Variant(static_cast<long long>(prmSeconds))});
}
