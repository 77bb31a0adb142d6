// Bind contexts, MkParseDisplayName and OleRun.
#include "comrt/moniker.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comrt/classtable.h"
#include "comrt/errorinfo.h"
#include "comrt/object.h"
#include "registry/RegistryKey.h"

namespace {

class BindCtx final : public com::Object<IBindCtx> {
 public:
  HRESULT RegisterObjectBound(IUnknown* punk) override {
    if (!punk) return E_INVALIDARG;
    punk->AddRef();
    std::lock_guard lock(mutex_);
    bound_.push_back(punk);
    return S_OK;
  }
  HRESULT RevokeObjectBound(IUnknown* punk) override {
    IUnknown* found = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find(bound_.begin(), bound_.end(), punk);
      if (it == bound_.end()) return MK_E_NOTBOUND;
      found = *it;
      bound_.erase(it);
    }
    found->Release();
    return S_OK;
  }
  HRESULT ReleaseBoundObjects() override {
    std::vector<IUnknown*> bound;
    {
      std::lock_guard lock(mutex_);
      bound.swap(bound_);
    }
    // Released outside the lock: an object's end may use this context.
    for (IUnknown* p : bound) p->Release();
    return S_OK;
  }

 private:
  ~BindCtx() override { ReleaseBoundObjects(); }

  std::mutex mutex_;
  std::vector<IUnknown*> bound_;  // each holds a reference
};

// The class named by a moniker prefix: the default value of
// HKEY_CLASSES_ROOT\<prefix>\CLSID.
std::optional<CLSID> PrefixClass(const std::string& prefix) {
  registry::RegistryKey key;
  if (!registry::RegistryKey::Open(registry::Root::kClassesRoot, prefix + "\\CLSID", registry::Access::kRead, &key)
           .Ok()) {
    return std::nullopt;
  }
  std::optional<std::string> text = key.GetString("");
  CLSID clsid;
  if (!text || FAILED(CLSIDFromString(text->c_str(), &clsid))) return std::nullopt;
  return clsid;
}

}  // namespace

HRESULT CreateBindCtx(uint32_t reserved, IBindCtx** ppbc) {
  if (!ppbc) return E_INVALIDARG;
  *ppbc = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  *ppbc = new BindCtx;
  return S_OK;
}

HRESULT MkParseDisplayName(IBindCtx* pbc, LPCOLESTR szUserName, ULONG* pchEaten, IMoniker** ppmk) {
  if (pchEaten) *pchEaten = 0;
  if (ppmk) *ppmk = nullptr;
  if (!pbc || !szUserName || !pchEaten || !ppmk) return E_INVALIDARG;
  const std::string name(szUserName);
  const size_t colon = name.find(':');
  // A prefix must be a plain key name: a '\' would reach into another key.
  if (colon == std::string::npos || colon == 0 || name.find('\\') < colon) {
    return com::SetError(MK_E_SYNTAX, "\"" + name + "\" is not a display name of the form prefix:name");
  }
  const std::string prefix = name.substr(0, colon);
  std::optional<CLSID> clsid = PrefixClass(prefix);
  if (!clsid) {
    return com::SetError(MK_E_SYNTAX, "no moniker class is registered for the prefix \"" + prefix +
                                          "\" (HKEY_CLASSES_ROOT\\" + prefix + "\\CLSID)");
  }
  IParseDisplayName* parser = nullptr;
  HRESULT hr = CoGetClassObject(*clsid, CLSCTX_ALL, nullptr, IID_IParseDisplayName, reinterpret_cast<void**>(&parser));
  if (hr == E_NOINTERFACE) return MK_E_SYNTAX;  // the class cannot parse names
  if (FAILED(hr)) return hr;
  std::string text = name;  // the parser takes a non-const string
  ULONG eaten = 0;
  IMoniker* moniker = nullptr;
  hr = parser->ParseDisplayName(pbc, text.data(), &eaten, &moniker);
  parser->Release();
  if (FAILED(hr)) {
    if (moniker) moniker->Release();
    return hr;
  }
  if (!moniker) return MK_E_SYNTAX;
  *pchEaten = eaten;
  *ppmk = moniker;
  return hr;
}

HRESULT OleRun(IUnknown* pUnknown) {
  if (!pUnknown) return E_INVALIDARG;
  IRunnableObject* runnable = nullptr;
  if (FAILED(pUnknown->QueryInterface(IID_IRunnableObject, reinterpret_cast<void**>(&runnable))) || !runnable) {
    return S_OK;
  }
  HRESULT hr = runnable->Run(nullptr);
  runnable->Release();
  return hr;
}
