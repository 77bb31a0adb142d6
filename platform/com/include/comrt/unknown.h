// comrt/unknown.h: IUnknown, IClassFactory, task memory and a reference-count
// base for objects implemented in C++.
//
// Every interface declares its identifier as a static member `iid`, which
// com::uuidof<T>() and com::Ptr<T> use in place of a compiler extension.
#pragma once

#include <atomic>
#include <cstddef>

#include "comrt/guid.h"
#include "comrt/hresult.h"

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IUnknown {
  static constexpr IID iid = IID_IUnknown;
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

  // Typed form: ppv receives a T*.
  template <class T>
  HRESULT QueryInterface(T** pp) {
    return QueryInterface(T::iid, reinterpret_cast<void**>(pp));
  }

 protected:
  ~IUnknown() = default;  // objects are destroyed through Release only
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : IUnknown {
  static constexpr IID iid = IID_IClassFactory;
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(int fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Task memory: what a callee allocates and the caller frees.
void* CoTaskMemAlloc(size_t cb);
void* CoTaskMemRealloc(void* pv, size_t cb);
void CoTaskMemFree(void* pv);

namespace com {

template <class T>
constexpr const IID& uuidof() {
  return T::iid;
}

// A thread-safe reference count for objects implemented in C++.  Derive the
// class from its interfaces and from RefCount, then forward AddRef/Release:
//
//   ULONG AddRef() override { return RefCount::AddRef_(); }
//   ULONG Release() override { return RefCount::Release_(); }
//
// The object is deleted when the last reference goes.
class RefCount {
 public:
  RefCount() = default;
  RefCount(const RefCount&) = delete;
  RefCount& operator=(const RefCount&) = delete;

 protected:
  // Pure: a RefCount is always part of an object, never one itself, so the
  // compiler never takes the last Release for the deletion of a bare count.
  virtual ~RefCount() = 0;
  ULONG AddRef_() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release_() {
    ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete this;
    return n;
  }
  // Adds a reference unless the last one is gone already (the object is
  // being destroyed): for a table that hands out an object it holds without
  // a reference. False, with nothing changed, when none is left.
  bool TryAddRef_() {
    ULONG n = refs_.load(std::memory_order_relaxed);
    while (n != 0) {
      if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
    }
    return false;
  }
  ULONG RefCountValue() const { return refs_.load(std::memory_order_relaxed); }

 private:
  std::atomic<ULONG> refs_{1};  // the creator holds the first reference
};

inline RefCount::~RefCount() = default;

}  // namespace com
