// Y4Connector: the few calls the adapter makes into the backend's business
// connector (its version, directory service, bus properties and date
// converter), each a late-bound call by member name.
//
// Like the calls of Y4ComUtil they throw com::ComError, or a ZEPStatus
// where a member name or a moniker is missing; only
// getDefaultBusComponentName catches, and answers "" on any failure.
//
// The date converter is one object for the process, made on the first date
// conversion and released by ExitDateConverter (the adapter's destructor).
// It is made without a lock: callers serialise their use of a connection.
#ifndef ZEPY4_Y4CONNECTOR_H
#define ZEPY4_Y4CONNECTOR_H

#include <cstdint>
#include <string>

#include "comrt/dispatch.h"
#include "comrt/ptr.h"

// The connector's version object; that it exists proves the connector is
// installed.
com::Ptr<IDispatch> getVersion();
com::Ptr<IDispatch> getDirectoryServiceProvider();
com::Ptr<IDispatch> getDirectoryService(IDispatch* prmProvider);
com::Ptr<IDispatch> retrieveBusComponent(IDispatch* prmDirectoryService, const std::string& prmName);
int32_t getCompanyNumber(IDispatch* prmBusComponent);
com::Ptr<IDispatch> getStaticMethodManager();
com::Ptr<IDispatch> getBusProperties(IDispatch* prmStaticMethodManager);
// The value object of prmKey, or null when the key has none.
com::Ptr<IDispatch> get(IDispatch* prmBusProperties, const std::string& prmKey);
std::string toString(IDispatch* prmObject);
bool hasMoreElements(IDispatch* prmEnumeration);
com::Ptr<IDispatch> nextElement(IDispatch* prmEnumeration);

// The bus component named by the connector's "bus.default.backend"
// property; prmDefault when it has none or an empty one; "" when the
// connector cannot be reached.
std::string getDefaultBusComponentName(const std::string& prmDefault);

// Makes the date converter (releasing an earlier one). Throws the mapped
// status with "Name", "CLSID" and the COM context when the class cannot
// be made or run.
void InitDateConverter();
void ExitDateConverter();
// A Java date as seconds since 1970 UTC, in 64 bits; -1 when the connector
// has none (a null date: callers ask only of a date).
int64_t JavaDateAsTimeT(IDispatch* prmJavaDate);
com::Ptr<IDispatch> TimeTAsJavaDate(int64_t prmSeconds);

#endif  // ZEPY4_Y4CONNECTOR_H
