// comrt/object.h: the IUnknown of an object implemented in C++, written once.
//
//   class Sink final : public com::Object<IThingEvents> {
//     HRESULT OnChanged(int32_t) override;   // the interface's own
//   };
//   class Thing : public com::Object<IThing, ISupportErrorInfo> { ... };
//
// QueryInterface answers IUnknown (through the first interface, so that an
// object has one identity) and each listed interface by its iid, with a
// reference added; anything else is E_NOINTERFACE, a null out-pointer
// E_POINTER. AddRef and Release count references as RefCount does: the
// creator holds the first, the last Release deletes the object. A class that
// answers more (an interface a listed one derives from, a private identity)
// overrides QueryExtra.
#pragma once

#include "comrt/unknown.h"

namespace com {

template <class... Interfaces>
class Object : public Interfaces..., public RefCount {
  static_assert(sizeof...(Interfaces) > 0, "an object answers at least one interface");

 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = Find(riid);
    if (*ppv == nullptr) return E_NOINTERFACE;
    AddRef_();
    return S_OK;
  }
  ULONG AddRef() override { return AddRef_(); }
  ULONG Release() override { return Release_(); }

 protected:
  // The object as another interface than the listed ones, or null.
  virtual void* QueryExtra(REFIID) { return nullptr; }

 private:
  template <class First, class...>
  struct FirstOf {
    using type = First;
  };

  void* Find(REFIID riid) {
    using First = typename FirstOf<Interfaces...>::type;
    if (riid == IID_IUnknown) return static_cast<IUnknown*>(static_cast<First*>(this));
    void* found = nullptr;
    (void)((riid == uuidof<Interfaces>() ? (found = static_cast<Interfaces*>(this), true) : false) || ...);
    return found != nullptr ? found : QueryExtra(riid);
  }
};

}  // namespace com
