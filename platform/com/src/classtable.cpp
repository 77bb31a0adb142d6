// The process-wide class table, class objects and CoCreateInstance.
#include "comrt/classtable.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "comrt/git.h"
#include "comrt/object.h"
#include "internal.h"

namespace {

struct ClassEntry {
  uint32_t cookie;
  CLSID clsid;
  IUnknown* classObject;  // holds a reference
  uint32_t clsctx;
  uint32_t flags;
};

struct ProgIdEntry {
  std::string progId;
  CLSID clsid;
};

struct ClassTable {
  std::mutex mutex;
  std::vector<ClassEntry> classes;
  std::vector<ProgIdEntry> progIds;
  uint32_t nextCookie = 1;
  com::ClassResolver classResolver;
  com::ProgIDResolver progIdResolver;
};

// Never destroyed: class objects may still be revoked from static
// destructors of other modules.
ClassTable& Table() {
  static ClassTable* table = new ClassTable;
  return *table;
}

bool SameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The class object behind a FactoryFunction.
class FunctionFactory final : public com::Object<IClassFactory> {
 public:
  explicit FunctionFactory(com::FactoryFunction create) : create_(std::move(create)) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return create_(outer, riid, ppv);
  }
  HRESULT LockServer(int) override { return S_OK; }

 private:
  com::FactoryFunction create_;
};

}  // namespace

void* CoTaskMemAlloc(size_t cb) { return std::malloc(cb ? cb : 1); }
void* CoTaskMemRealloc(void* pv, size_t cb) { return std::realloc(pv, cb ? cb : 1); }
void CoTaskMemFree(void* pv) { std::free(pv); }

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, uint32_t dwClsContext, uint32_t flags,
                              uint32_t* lpdwRegister) {
  if (!pUnk || !lpdwRegister) return E_INVALIDARG;
  ClassTable& t = Table();
  std::lock_guard lock(t.mutex);
  for (const ClassEntry& e : t.classes)
    if (e.clsid == rclsid) return CO_E_OBJISREG;
  pUnk->AddRef();
  const uint32_t cookie = t.nextCookie++;
  t.classes.push_back({cookie, rclsid, pUnk, dwClsContext, flags});
  *lpdwRegister = cookie;
  return S_OK;
}

HRESULT CoRevokeClassObject(uint32_t dwRegister) {
  IUnknown* released = nullptr;
  {
    ClassTable& t = Table();
    std::lock_guard lock(t.mutex);
    auto it = std::find_if(t.classes.begin(), t.classes.end(),
                           [&](const ClassEntry& e) { return e.cookie == dwRegister; });
    if (it == t.classes.end()) return CO_E_OBJNOTREG;
    released = it->classObject;
    t.classes.erase(it);
  }
  // Released outside the lock: the object's destructor may use the table.
  released->Release();
  return S_OK;
}

namespace {

// Takes the class object of rclsid for the contexts asked from the table
// (a single-use one leaves it); null when there is none, and then *resolver
// receives the resolver (when asked for).
IUnknown* TakeClassObject(REFCLSID rclsid, uint32_t dwClsContext, com::ClassResolver* resolver) {
  ClassTable& t = Table();
  IUnknown* found = nullptr;
  std::lock_guard lock(t.mutex);
  for (auto it = t.classes.begin(); it != t.classes.end(); ++it) {
    if (it->clsid == rclsid && (it->clsctx & dwClsContext)) {
      found = it->classObject;
      if ((it->flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0) {
        // A single-use class object serves one activation and leaves the
        // table; the table's reference passes to the caller.
        t.classes.erase(it);
      } else {
        found->AddRef();
      }
      return found;
    }
  }
  if (resolver) *resolver = t.classResolver;
  return nullptr;
}

}  // namespace

namespace com::internal {

HRESULT GetRegisteredClassObject(REFCLSID rclsid, uint32_t dwClsContext, REFIID riid, void** ppv) {
  *ppv = nullptr;
  IUnknown* found = TakeClassObject(rclsid, dwClsContext, nullptr);
  if (!found) return CLASS_E_CLASSNOTAVAILABLE;
  HRESULT hr = found->QueryInterface(riid, ppv);
  found->Release();
  return hr;
}

}  // namespace com::internal

HRESULT CoGetClassObject(REFCLSID rclsid, uint32_t dwClsContext, COSERVERINFO*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  com::ClassResolver resolver;
  IUnknown* found = TakeClassObject(rclsid, dwClsContext, &resolver);
  if (found) {
    HRESULT hr = found->QueryInterface(riid, ppv);
    found->Release();
    return hr;
  }
  if (rclsid == CLSID_StdGlobalInterfaceTable && (dwClsContext & CLSCTX_INPROC_SERVER))
    return com::internal::GitClassObject()->QueryInterface(riid, ppv);
  if (resolver) return resolver(rclsid, dwClsContext, riid, ppv);
  return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, uint32_t dwClsContext, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregated object must hand out its inner IUnknown.
  if (pUnkOuter && riid != IID_IUnknown) return E_INVALIDARG;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  return hr;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  const std::string name(lpszProgID);
  if (!name.empty() && name.front() == '{') return CLSIDFromString(lpszProgID, lpclsid);
  ClassTable& t = Table();
  com::ProgIDResolver resolver;
  {
    std::lock_guard lock(t.mutex);
    for (const ProgIdEntry& e : t.progIds) {
      if (SameNoCase(e.progId, name)) {
        *lpclsid = e.clsid;
        return S_OK;
      }
    }
    resolver = t.progIdResolver;
  }
  if (resolver) return resolver(name, lpclsid);
  return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
  if (!lplpszProgID) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  ClassTable& t = Table();
  std::lock_guard lock(t.mutex);
  for (const ProgIdEntry& e : t.progIds) {
    if (e.clsid == clsid) {
      char* s = static_cast<char*>(CoTaskMemAlloc(e.progId.size() + 1));
      if (!s) return E_OUTOFMEMORY;
      std::memcpy(s, e.progId.c_str(), e.progId.size() + 1);
      *lplpszProgID = s;
      return S_OK;
    }
  }
  return REGDB_E_CLASSNOTREG;
}

namespace com {

HRESULT CreateInstanceById(REFCLSID clsid, IUnknown* outer, uint32_t clsctx, REFIID riid, void** ppv) {
  return CoCreateInstance(clsid, outer, clsctx, riid, ppv);
}

HRESULT CreateInstanceByName(const char* name, IUnknown* outer, uint32_t clsctx, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(name, &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, outer, clsctx, riid, ppv);
}

IClassFactory* MakeClassFactory(FactoryFunction create) { return new FunctionFactory(std::move(create)); }

uint32_t RegisterClass(REFCLSID clsid, const std::string& progId, FactoryFunction create, uint32_t clsctx,
                       uint32_t flags) {
  IClassFactory* factory = MakeClassFactory(std::move(create));
  uint32_t cookie = 0;
  HRESULT hr = CoRegisterClassObject(clsid, factory, clsctx, flags, &cookie);
  factory->Release();
  if (FAILED(hr)) return 0;
  if (!progId.empty()) RegisterProgID(progId, clsid);
  return cookie;
}

HRESULT RevokeClass(uint32_t cookie) { return CoRevokeClassObject(cookie); }

void RegisterProgID(const std::string& progId, REFCLSID clsid) {
  ClassTable& t = Table();
  std::lock_guard lock(t.mutex);
  for (ProgIdEntry& e : t.progIds) {
    if (SameNoCase(e.progId, progId)) {
      e.clsid = clsid;
      return;
    }
  }
  t.progIds.push_back({progId, clsid});
}

void SetClassResolver(ClassResolver resolver) {
  ClassTable& t = Table();
  std::lock_guard lock(t.mutex);
  t.classResolver = std::move(resolver);
}

void SetProgIDResolver(ProgIDResolver resolver) {
  ClassTable& t = Table();
  std::lock_guard lock(t.mutex);
  t.progIdResolver = std::move(resolver);
}

}  // namespace com
