// comrt/ptr.h: com::Ptr<T>, an owning interface pointer.
//
// Ptr holds one reference to the interface it points at.  Built from a
// pointer of another interface type it asks that object for T with
// QueryInterface and stays null when the object does not support T.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "comrt/unknown.h"

namespace com {

// Implemented in classtable.cpp; declared here so that Ptr::CreateInstance
// needs no further header.
HRESULT CreateInstanceByName(const char* progIdOrClsid, IUnknown* outer, uint32_t clsctx, REFIID riid,
                             void** ppv);
HRESULT CreateInstanceById(REFCLSID clsid, IUnknown* outer, uint32_t clsctx, REFIID riid, void** ppv);

template <class T>
class Ptr {
 public:
  typedef T Interface;

  Ptr() noexcept = default;
  Ptr(std::nullptr_t) noexcept {}
  // Takes a new reference on p.
  Ptr(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  // With addRef false, adopts the reference the caller already holds.
  Ptr(T* p, bool addRef) noexcept : p_(p) {
    if (p_ && addRef) p_->AddRef();
  }
  Ptr(const Ptr& o) noexcept : Ptr(o.p_) {}
  Ptr(Ptr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  // From another interface: QueryInterface for T; null when unsupported.
  template <class U>
  explicit Ptr(const Ptr<U>& o) noexcept {
    QueryFrom(o.Get());
  }
  template <class U>
  explicit Ptr(U* p) noexcept
    requires(!std::is_same_v<U, T>)
  {
    QueryFrom(p);
  }
  ~Ptr() { Release(); }

  Ptr& operator=(const Ptr& o) noexcept {
    Ptr(o).Swap(*this);
    return *this;
  }
  Ptr& operator=(Ptr&& o) noexcept {
    Ptr(std::move(o)).Swap(*this);
    return *this;
  }
  Ptr& operator=(T* p) noexcept {
    Ptr(p).Swap(*this);
    return *this;
  }
  Ptr& operator=(std::nullptr_t) noexcept {
    Release();
    return *this;
  }

  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  operator T*() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  T* Get() const noexcept { return p_; }

  // Releases the current pointer and answers the slot an out parameter fills.
  T** GetAddressOf() noexcept {
    Release();
    return &p_;
  }
  void** GetVoidAddress() noexcept { return reinterpret_cast<void**>(GetAddressOf()); }

  // Adopts p without AddRef.
  void Attach(T* p) noexcept {
    Release();
    p_ = p;
  }
  // Hands the reference to the caller.
  T* Detach() noexcept {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  void Release() noexcept {
    if (p_) {
      T* p = p_;
      p_ = nullptr;
      p->Release();
    }
  }
  void Swap(Ptr& o) noexcept { std::swap(p_, o.p_); }

  // Creates an instance of a class by CLSID, or by ProgID or braced CLSID text.
  HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, uint32_t clsctx = 0x17 /* CLSCTX_ALL */) {
    Release();
    return CreateInstanceById(clsid, outer, clsctx, T::iid, reinterpret_cast<void**>(&p_));
  }
  HRESULT CreateInstance(const char* progId, IUnknown* outer = nullptr, uint32_t clsctx = 0x17 /* CLSCTX_ALL */) {
    Release();
    return CreateInstanceByName(progId, outer, clsctx, T::iid, reinterpret_cast<void**>(&p_));
  }

  // Asks for another interface; the result lands in *pp with a reference.
  template <class U>
  HRESULT QueryInterface(REFIID riid, U** pp) const noexcept {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(riid, reinterpret_cast<void**>(pp));
  }
  template <class U>
  HRESULT QueryInterface(U** pp) const noexcept {
    return QueryInterface(U::iid, pp);
  }

 private:
  template <class U>
  void QueryFrom(U* p) noexcept {
    if (p) p->QueryInterface(T::iid, reinterpret_cast<void**>(&p_));
  }

  T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const Ptr<T>& a, const Ptr<U>& b) noexcept {
  return a.Get() == b.Get();
}
template <class T>
bool operator==(const Ptr<T>& a, std::nullptr_t) noexcept {
  return a.Get() == nullptr;
}

}  // namespace com
