// comrt/classtable.h: the process-wide table of creatable classes and
// object creation.
//
// Classes are registered in the table by CLSID (and optionally a ProgID)
// with a class object.  What the table does not know is asked of the
// resolver, where one is installed (the registry-backed lookup and, later,
// out-of-process servers plug in there).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "comrt/guid.h"
#include "comrt/hresult.h"
#include "comrt/unknown.h"

typedef uint32_t CLSCTX;
inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
inline constexpr uint32_t CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr uint32_t CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr uint32_t CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr uint32_t CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr uint32_t CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// How often a registered class object may be handed out.
inline constexpr uint32_t REGCLS_SINGLEUSE = 0;    // once, then it leaves the table
inline constexpr uint32_t REGCLS_MULTIPLEUSE = 1;
inline constexpr uint32_t REGCLS_MULTI_SEPARATE = 2;
inline constexpr uint32_t REGCLS_SUSPENDED = 4;

struct COSERVERINFO;  // remote activation; not used in-process

// Registers a class object (usually an IClassFactory) for clsid in the
// contexts dwClsContext; *lpdwRegister receives a cookie from 1 for
// CoRevokeClassObject.  CO_E_OBJISREG when clsid is already registered.
HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, uint32_t dwClsContext, uint32_t flags,
                              uint32_t* lpdwRegister);
HRESULT CoRevokeClassObject(uint32_t dwRegister);
HRESULT CoGetClassObject(REFCLSID rclsid, uint32_t dwClsContext, COSERVERINFO* pServerInfo, REFIID riid,
                         void** ppv);
// Creates an object: REGDB_E_CLASSNOTREG when neither the table nor the
// resolver knows clsid.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, uint32_t dwClsContext, REFIID riid, void** ppv);
// Looks up a ProgID (case-insensitive), and also accepts braced CLSID text.
// CO_E_CLASSSTRING when the name is unknown.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid);
// *lplpszProgID is task memory (CoTaskMemFree).
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);

namespace com {

// Creates an object of an in-process class: outer is the aggregating outer
// object (null when not aggregated).
using FactoryFunction = std::function<HRESULT(IUnknown* outer, REFIID riid, void** ppv)>;

// Registers an in-process class from a creation function; progId may be
// empty.  Answers the cookie for RevokeClass (0 and no change when clsid is
// already registered).
uint32_t RegisterClass(REFCLSID clsid, const std::string& progId, FactoryFunction create,
                       uint32_t clsctx = CLSCTX_INPROC_SERVER, uint32_t flags = REGCLS_MULTIPLEUSE);
HRESULT RevokeClass(uint32_t cookie);
// Adds or replaces a ProgID for a CLSID without registering a class.
void RegisterProgID(const std::string& progId, REFCLSID clsid);

// Asked when the table has no entry.  Class resolver: hand out the class
// object of clsid for the contexts asked (REGDB_E_CLASSNOTREG if unknown).
// ProgID resolver: the CLSID of a ProgID (CO_E_CLASSSTRING if unknown).
using ClassResolver = std::function<HRESULT(REFCLSID clsid, uint32_t clsctx, REFIID riid, void** ppv)>;
using ProgIDResolver = std::function<HRESULT(const std::string& progId, CLSID* clsid)>;
void SetClassResolver(ClassResolver resolver);
void SetProgIDResolver(ProgIDResolver resolver);

// A class object that forwards CreateInstance to a creation function.
// Answers it with one reference.
IClassFactory* MakeClassFactory(FactoryFunction create);

}  // namespace com
