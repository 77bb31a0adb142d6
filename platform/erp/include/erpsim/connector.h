// erpsim/connector.h: the names under which the simulated ERP's business
// connector is installed and found.
//
// The connector is one shared module, erpsim-connector.so.  Registering it
// (zepregsvr erpsim-connector.so, which calls its DllRegisterServer) writes:
//
//   HKEY_LOCAL_MACHINE\Software\ZEP\Platform   "SystemDirectory" = the module's folder
//   HKEY_CLASSES_ROOT\java\CLSID               @ = the "java:" moniker class
//   HKEY_CLASSES_ROOT\ZoltaItem.ZoltaItem\CLSID @ = the item class
//   HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32 @ = the module, for each of
//                                                the three classes below
//
// and DllUnregisterServer removes the same entries again, so that each piece
// can also be removed alone (a test of an installation check does that).
//
// What the connector serves, reached through IDispatch:
//   "java:com.velnix.version.Version"                          toString()
//   "java:com.velnix.services.directory.DirectoryServiceProvider"
//        getDirectoryService() -> retrieveBusComponent(BSTR dn)
//        -> getCompanyNumber() -> VT_I4
//   "java:com.velnix.services.runtime.StaticMethodManager"
//        BusPropertiesGetProperties() -> get(BSTR key) -> object or a null
//        VT_DISPATCH -> toString()
//   the date converter (kDateConverterClsid): JavaToC(VT_DISPATCH) -> VT_I8
//        seconds since 1970 UTC (-1 for a null date), CToJava(VT_I8) -> a
//        Java date object; seconds in 64 bits both ways
//   "ZoltaItem.ZoltaItem": an object with toString()
// Every object answers toString().  Failures answer DISP_E_EXCEPTION with a
// description in the connector's words (see ErpSimConfig in erpsim/config.h
// for the bus components behind the directory).
#pragma once

#include "comrt/guid.h"

namespace erpsim {

// The connector's file, and the version its version block carries.
inline constexpr const char* kConnectorFileName = "erpsim-connector.so";
inline constexpr const char* kConnectorVersion = "5.0.3165.0";

// The environment variable that names the connector's configuration file.
inline constexpr const char* kConfigEnvironmentVariable = "ERPSIM_CONFIG";
// The bus property that names the default bus component.
inline constexpr const char* kDefaultBackendProperty = "bus.default.backend";

// Under HKEY_LOCAL_MACHINE: the platform's system directory, where the
// connector module lies.
inline constexpr const char* kPlatformKey = "Software\\ZEP\\Platform";
inline constexpr const char* kSystemDirectoryValue = "SystemDirectory";

// Under HKEY_CLASSES_ROOT: the moniker prefix key and the item's ProgID.
inline constexpr const char* kJavaMonikerKey = "java";
inline constexpr const char* kItemProgID = "ZoltaItem.ZoltaItem";

// Display names of the connector's Java classes.
inline constexpr const char* kVersionMoniker = "java:com.velnix.version.Version";
inline constexpr const char* kDirectoryServiceProviderMoniker =
    "java:com.velnix.services.directory.DirectoryServiceProvider";
inline constexpr const char* kStaticMethodManagerMoniker = "java:com.velnix.services.runtime.StaticMethodManager";

// {602EA84F-8659-403A-BA2E-EB4577408087}: the date converter.
inline constexpr CLSID kDateConverterClsid = {
    0x602EA84F, 0x8659, 0x403A, {0xBA, 0x2E, 0xEB, 0x45, 0x77, 0x40, 0x80, 0x87}};
// {E7EAC7D5-B9A1-4DF8-A5CD-13C077B95279}: the class that parses "java:" names.
inline constexpr CLSID kJavaMonikerClsid = {
    0xE7EAC7D5, 0xB9A1, 0x4DF8, {0xA5, 0xCD, 0x13, 0xC0, 0x77, 0xB9, 0x52, 0x79}};
// {4BA04D47-5072-489D-97CB-827A19CA78DE}: "ZoltaItem.ZoltaItem".
inline constexpr CLSID kItemClsid = {
    0x4BA04D47, 0x5072, 0x489D, {0x97, 0xCB, 0x82, 0x7A, 0x19, 0xCA, 0x78, 0xDE}};

}  // namespace erpsim
