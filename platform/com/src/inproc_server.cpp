// Classes served by an in-process module named in the registry.
#include <string>

#include "comrt/errorinfo.h"
#include "comrt/registry_classes.h"
#include "registry/Module.h"

namespace com::detail {

namespace {

// The export every in-process server module has.
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace

// Loads the module of the class's InprocServer32 entry (it stays loaded for
// the life of the process, as every module does) and asks its
// DllGetClassObject for the class object.  The reason a module cannot serve
// goes into the thread's error info with the module's path, since the
// HRESULT alone does not say which file failed.
HRESULT GetInprocServerClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::string path;
  if (!ReadServerEntry(clsid, "InprocServer32", &path)) return REGDB_E_CLASSNOTREG;
  if (path.empty()) {
    return SetError(CO_E_DLLNOTFOUND, "class " + GuidToString(clsid) + ": InprocServer32 names no module");
  }
  std::string error;
  void* module = module_loader::LoadModule(path, &error);
  if (!module) {
    return SetError(CO_E_DLLNOTFOUND, "class " + GuidToString(clsid) + ": cannot load " + path + ": " + error);
  }
  auto getClassObject =
      reinterpret_cast<DllGetClassObjectFunction>(module_loader::FindExport(module, "DllGetClassObject", &error));
  if (!getClassObject) {
    return SetError(CO_E_ERRORINDLL, "class " + GuidToString(clsid) + ": " + path +
                                         " has no export DllGetClassObject: " + error);
  }
  HRESULT hr = getClassObject(clsid, riid, ppv);
  if (FAILED(hr) && *ppv) *ppv = nullptr;  // a failing module must not hand out a pointer
  return hr;
}

}  // namespace com::detail
