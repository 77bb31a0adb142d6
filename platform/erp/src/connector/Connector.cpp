// erpsim-connector: the simulated ERP's business connector as an
// in-process server module: the "java:" moniker class, the date converter
// and the item class, and their registration.
#include <cstring>
#include <filesystem>
#include <string>

#include "JavaObjects.h"
#include "comrt/classtable.h"
#include "comrt/errorinfo.h"
#include "comrt/moniker.h"
#include "comrt/object.h"
#include "erpsim/connector.h"
#include "registry/Module.h"
#include "registry/RegistryKey.h"

namespace erpsim::connector {

namespace {

constexpr const char* kJavaPrefix = "java:";

// A "java:<class>" name; binding makes a new object of the class.
class JavaMoniker final : public com::Object<IMoniker> {
 public:
  explicit JavaMoniker(std::string className) : className_(std::move(className)) {}

  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    HRESULT hr;
    IDispatch* object = NewJavaClassObject(className_, &hr);
    if (!object) return hr;
    hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }

  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* out) override {
    if (!out) return E_POINTER;
    const std::string text = kJavaPrefix + className_;
    *out = static_cast<LPOLESTR>(CoTaskMemAlloc(text.size() + 1));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, text.c_str(), text.size() + 1);
    return S_OK;
  }

 private:
  std::string className_;
};

// A Java class name: dot-separated identifiers.
bool IsJavaClassName(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  char previous = '.';
  for (char ch : name) {
    const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' || ch == '$';
    const bool digit = ch >= '0' && ch <= '9';
    if (ch == '.') {
      if (previous == '.') return false;
    } else if (!letter && !(digit && previous != '.')) {
      return false;
    }
    previous = ch;
  }
  return true;
}

// The class object of the "java" prefix: it parses display names.
class JavaMonikerClass final : public com::Object<IClassFactory, IParseDisplayName> {
 public:

  // The moniker class makes no objects of its own.
  HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  HRESULT LockServer(int) override { return S_OK; }

  HRESULT ParseDisplayName(IBindCtx*, LPOLESTR name, ULONG* eaten, IMoniker** out) override {
    if (!name || !eaten || !out) return E_POINTER;
    *eaten = 0;
    *out = nullptr;
    const std::string text(name);
    if (text.compare(0, std::strlen(kJavaPrefix), kJavaPrefix) != 0 ||
        !IsJavaClassName(text.substr(std::strlen(kJavaPrefix)))) {
      return com::SetError(MK_E_SYNTAX, "\"" + text + "\" is not of the form java:<class name>", "java");
    }
    *out = new JavaMoniker(text.substr(std::strlen(kJavaPrefix)));
    *eaten = static_cast<ULONG>(text.size());
    return S_OK;
  }
};

HRESULT HandOut(IUnknown* object, REFIID riid, void** ppv) {
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

// The registry entries of the connector, written and removed together.
struct ClassEntry {
  const CLSID& clsid;
  const char* progId;  // null: none
};
constexpr ClassEntry kClasses[] = {
    {kJavaMonikerClsid, nullptr},
    {kDateConverterClsid, nullptr},
    {kItemClsid, kItemProgID},
};

std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + com::GuidToString(clsid); }

registry::Status SetDefault(registry::Root root, const std::string& key, const std::string& value,
                            const std::string& name = "") {
  registry::RegistryKey k;
  registry::Status st = registry::RegistryKey::Create(root, key, &k);
  return st.Ok() ? k.SetString(name, value) : st;
}

// Deletes key with all below it; a key that is not there is no failure.
registry::Status DeleteKey(registry::Root root, const std::string& key) {
  registry::RegistryKey rootKey;
  registry::Status st = registry::RegistryKey::Open(root, "", registry::Access::kWrite, &rootKey);
  if (!st.Ok()) return st;
  st = rootKey.DeleteTree(key);
  return st.Code() == registry::StatusCode::kNotFound ? registry::Status() : st;
}

// An address inside this module, to find its own file by.  The exported
// names will not do: where another module that exports the same name is
// loaded globally in the process (a program linked with a plug-in), a
// reference to the name binds to that module, not to this one.
const char gModuleAnchor = 0;

}  // namespace

}  // namespace erpsim::connector

using namespace erpsim;
using namespace erpsim::connector;

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid == kJavaMonikerClsid) return HandOut(static_cast<IClassFactory*>(new JavaMonikerClass), riid, ppv);
  if (clsid == kDateConverterClsid) {
    return HandOut(com::MakeClassFactory([](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
                     if (outer) return CLASS_E_NOAGGREGATION;
                     return HandOut(NewDateConverter(), iid, out);
                   }),
                   riid, ppv);
  }
  if (clsid == kItemClsid) {
    return HandOut(com::MakeClassFactory([](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
                     if (outer) return CLASS_E_NOAGGREGATION;
                     return HandOut(NewItem(), iid, out);
                   }),
                   riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Writes the system directory (this module's folder), the "java" moniker
// prefix, the three classes and the item's ProgID.
extern "C" HRESULT DllRegisterServer() {
  std::string error;
  const std::string self = module_loader::ModulePath(&gModuleAnchor, &error);
  if (self.empty()) return com::SetError(E_FAIL, "cannot find the connector's own file: " + error);
  const std::string folder = std::filesystem::path(self).parent_path().string();
  using registry::Root;
  registry::Status st = SetDefault(Root::kLocalMachine, kPlatformKey, folder, kSystemDirectoryValue);
  if (st.Ok()) st = SetDefault(Root::kClassesRoot, std::string(kJavaMonikerKey) + "\\CLSID", com::GuidToString(kJavaMonikerClsid));
  for (const ClassEntry& c : kClasses) {
    if (st.Ok()) st = SetDefault(Root::kClassesRoot, ClassKey(c.clsid) + "\\InprocServer32", self);
    if (st.Ok() && c.progId) st = SetDefault(Root::kClassesRoot, ClassKey(c.clsid) + "\\ProgID", c.progId);
    if (st.Ok() && c.progId) st = SetDefault(Root::kClassesRoot, std::string(c.progId) + "\\CLSID", com::GuidToString(c.clsid));
  }
  if (!st.Ok()) return com::SetError(E_FAIL, "cannot register the connector: " + st.Message());
  return S_OK;
}

// Removes what DllRegisterServer wrote.
extern "C" HRESULT DllUnregisterServer() {
  using registry::Root;
  registry::Status st;
  {
    registry::RegistryKey platform;
    registry::Status open = registry::RegistryKey::Open(Root::kLocalMachine, kPlatformKey, registry::Access::kWrite, &platform);
    if (open.Ok()) {
      registry::Status del = platform.DeleteValue(kSystemDirectoryValue);
      if (del.Code() != registry::StatusCode::kNotFound) st = del;
    } else if (open.Code() != registry::StatusCode::kNotFound) {
      st = open;
    }
  }
  if (st.Ok()) st = DeleteKey(Root::kClassesRoot, kJavaMonikerKey);
  for (const ClassEntry& c : kClasses) {
    if (st.Ok()) st = DeleteKey(Root::kClassesRoot, ClassKey(c.clsid));
    if (st.Ok() && c.progId) st = DeleteKey(Root::kClassesRoot, c.progId);
  }
  if (!st.Ok()) return com::SetError(E_FAIL, "cannot unregister the connector: " + st.Message());
  return S_OK;
}
