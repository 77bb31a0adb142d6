// comrt/registry_classes.h: classes and ProgIDs found through the registry.
//
// Once installed, whatever the in-process class table does not know is looked
// up under HKEY_CLASSES_ROOT:
//   <ProgID>\CLSID            default value: the braced CLSID of a ProgID
//   CLSID\{clsid}\InprocServer32  default value: a module that serves the class
//                                 in this process
//   CLSID\{clsid}\LocalServer32   default value: the command line of a program
//                                 that serves the class from its own process
// The in-process entry is tried first when the caller allows both contexts.
#pragma once

#include <string>

#include "comrt/guid.h"
#include "comrt/hresult.h"

namespace com {

// Installs the registry-backed ProgID and class resolvers of the class table.
// Calling it again changes nothing.
void UseRegistryClasses();

namespace detail {

// The default value of HKEY_CLASSES_ROOT\CLSID\{clsid}\<server>, or false when
// the key or its value is missing.
bool ReadServerEntry(REFCLSID clsid, const char* server, std::string* value);

// Hands out the class object of clsid from its in-process module
// (InprocServer32); REGDB_E_CLASSNOTREG when the class has no such entry.
HRESULT GetInprocServerClassObject(REFCLSID clsid, REFIID riid, void** ppv);

// Hands out the class object of clsid from a program started for it
// (LocalServer32); REGDB_E_CLASSNOTREG when the class has no such entry.
HRESULT GetLocalServerClassObject(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace detail
}  // namespace com
