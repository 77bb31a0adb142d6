// The process-wide Global Interface Table.
//
// Objects in this runtime are called directly from any thread, so handing
// an interface to another thread needs no proxy: the table keeps a reference
// and answers the interface itself, asked again with QueryInterface.
#include "comrt/git.h"

#include <map>
#include <mutex>

#include "internal.h"

namespace {

class GlobalInterfaceTable final : public IGlobalInterfaceTable {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IGlobalInterfaceTable) {
      *ppv = static_cast<IGlobalInterfaceTable*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // One table per process that is never destroyed.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, uint32_t* pdwCookie) override {
    if (!pUnk || !pdwCookie) return E_INVALIDARG;
    *pdwCookie = 0;
    IUnknown* itf = nullptr;
    HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void**>(&itf));
    if (FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    uint32_t cookie = next_++;
    if (next_ == 0) next_ = 1;
    entries_[cookie] = Entry{itf, riid};
    *pdwCookie = cookie;
    return S_OK;
  }

  HRESULT RevokeInterfaceFromGlobal(uint32_t dwCookie) override {
    IUnknown* itf = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(dwCookie);
      if (it == entries_.end()) return E_INVALIDARG;
      itf = it->second.itf;
      entries_.erase(it);
    }
    itf->Release();  // outside the lock: the object may go away here
    return S_OK;
  }

  HRESULT GetInterfaceFromGlobal(uint32_t dwCookie, REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    IUnknown* itf = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(dwCookie);
      if (it == entries_.end()) return E_INVALIDARG;
      itf = it->second.itf;
      itf->AddRef();  // keeps it alive across a concurrent revoke
    }
    HRESULT hr = itf->QueryInterface(riid, ppv);
    itf->Release();
    return hr;
  }

 private:
  struct Entry {
    IUnknown* itf;  // of interface iid, with a reference
    IID iid;
  };
  std::mutex mutex_;
  std::map<uint32_t, Entry> entries_;
  uint32_t next_ = 1;
};

class GitFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    static GlobalInterfaceTable* table = new GlobalInterfaceTable;
    return table->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(int) override { return S_OK; }
};

}  // namespace

namespace com::internal {

IClassFactory* GitClassObject() {
  static GitFactory* factory = new GitFactory;
  return factory;
}

}  // namespace com::internal
