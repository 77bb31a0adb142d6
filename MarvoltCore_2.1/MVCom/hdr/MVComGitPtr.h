// MVComGitPtr: an interface pointer kept in the process's global interface
// table and fetched for the calling thread at every use.
//
// An interface received on one thread may be called from others only
// through a pointer that the global interface table hands to each of them.
// MVComGitPtr registers the interface once and answers, on whichever thread
// asks, a counted pointer valid on that thread. The table itself is made on
// first use (by whichever thread comes first) and lives until the process
// ends; a pointer that was never assigned does not touch it.
//
//   MVComGitPtr<IZEPServerSlaveCallback> callBack;   // null: nothing registered
//   callBack = prmCallBackP;                         // on the thread that received it
//   ...                                              // on any other thread:
//   com::Ptr<IZEPServerSlaveCallback> cb = callBack.GetPtr();
//   if (cb) cb->Ping();
//   callBack->Ping();                                // a counted temporary: test IsNull first
//
// Assigning again revokes the earlier registration first; assigning null
// leaves the pointer null. Threads: the table may be used from any thread;
// the pointer is assigned by one thread (the one that initialises or tears
// down its owner) while others fetch through it.
#ifndef MVCOM_MVCOMGITPTR_H
#define MVCOM_MVCOMGITPTR_H

#include <atomic>
#include <cstdint>

#include "comrt/git.h"
#include "comrt/ptr.h"

// The interface-independent part: the cookie and the table.
class MVComGitPtrBase {
 public:
  // The cookie of no registration.
  static constexpr uint32_t kNoCookie = 0xFFFFFFFFu;

  // Nothing is registered.
  bool IsNull() const { return itsCookie.load(std::memory_order_acquire) == kNoCookie; }
  // The table's cookie of the registered interface; kNoCookie when none.
  uint32_t GetCookie() const { return itsCookie.load(std::memory_order_acquire); }

  // Whether this process has made its table yet (for diagnostics and tests).
  static bool gHasGIT();

 protected:
  MVComGitPtrBase() = default;
  ~MVComGitPtrBase() { Unlink(); }
  MVComGitPtrBase(const MVComGitPtrBase&) = delete;
  MVComGitPtrBase& operator=(const MVComGitPtrBase&) = delete;

  // Revokes the current registration, then registers prmUnknownP (when not
  // null) under prmIid. A table that cannot be made, or an object that does
  // not answer prmIid, leaves the pointer null.
  void Assign(IUnknown* prmUnknownP, REFIID prmIid);
  // A pointer valid on the calling thread with one reference for the
  // caller, or null: nothing registered (the table is then not touched) or
  // the table refuses.
  IUnknown* GetP(REFIID prmIid) const;

 private:
  void Unlink();
  // The process's table, made on first use; null when it cannot be made.
  static IGlobalInterfaceTable* GetGITP();

  std::atomic<uint32_t> itsCookie{kNoCookie};
};

template <class I>
class MVComGitPtr : public MVComGitPtrBase {
 public:
  MVComGitPtr() = default;
  MVComGitPtr(I* prmInterfaceP) { Assign(prmInterfaceP, I::iid); }
  // A second registration of the same object.
  MVComGitPtr(const MVComGitPtr& prmOther) : MVComGitPtrBase() { Assign(prmOther.GetPtr().Get(), I::iid); }

  MVComGitPtr& operator=(I* prmInterfaceP) {
    Assign(prmInterfaceP, I::iid);
    return *this;
  }
  MVComGitPtr& operator=(const MVComGitPtr& prmOther) {
    if (this != &prmOther) {
      const com::Ptr<I> held = prmOther.GetPtr();  // fetched before our own registration goes
      Assign(held.Get(), I::iid);
    }
    return *this;
  }

  // A counted pointer valid on the calling thread; null when nothing is
  // registered.
  com::Ptr<I> GetPtr() const { return com::Ptr<I>(static_cast<I*>(GetP(I::iid)), false); }
  operator com::Ptr<I>() const { return GetPtr(); }
  // For one call: the temporary holds its reference until the call is
  // done. A null pointer gives a null temporary.
  com::Ptr<I> operator->() const { return GetPtr(); }
};

#endif  // MVCOM_MVCOMGITPTR_H
