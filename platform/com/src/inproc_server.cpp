// Classes served by an in-process module named in the registry.
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "comrt/errorinfo.h"
#include "comrt/registry_classes.h"
#include "registry/Module.h"
#include "registry/RegistryKey.h"

namespace com::detail {

namespace {

// The export every in-process server module has.
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID riid, void** ppv);

// Which registry file, in which version: every change of the registry
// replaces its file, so a new file identity or time means new contents.
struct FileStamp {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t mtimeNs = 0;
  off_t size = -1;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOfRegistry() {
  FileStamp s;
  s.path = registry::RegistryFile();
  struct stat st;
  if (::stat(s.path.c_str(), &st) == 0) {
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.size = st.st_size;
  }
  return s;
}

// The InprocServer32 entries read from the registry file as it is now.
// Creating objects reads them again and again, and the registry reads its
// whole file at every look-up; the entries are read anew once the file has
// changed.
std::optional<std::string> InprocServerEntry(REFCLSID clsid) {
  static std::mutex mutex;
  static auto* entries = new std::map<CLSID, std::optional<std::string>>;
  static auto* stamp = new FileStamp;
  const FileStamp now = StampOfRegistry();
  {
    std::lock_guard lock(mutex);
    if (!(now == *stamp)) {
      entries->clear();
      *stamp = now;
    }
    if (auto it = entries->find(clsid); it != entries->end()) return it->second;
  }
  std::string path;
  std::optional<std::string> entry;
  if (ReadServerEntry(clsid, "InprocServer32", &path)) entry = path;
  std::lock_guard lock(mutex);
  if (*stamp == now) (*entries)[clsid] = entry;
  return entry;
}

}  // namespace

// Loads the module of the class's InprocServer32 entry (it stays loaded for
// the life of the process, as every module does) and asks its
// DllGetClassObject for the class object.  The reason a module cannot serve
// goes into the thread's error info with the module's path, since the
// HRESULT alone does not say which file failed.
HRESULT GetInprocServerClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  const std::optional<std::string> entry = InprocServerEntry(clsid);
  if (!entry) return REGDB_E_CLASSNOTREG;
  const std::string& path = *entry;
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
