// MVSmartPtr, MVSmartPtrToConst: one-word smart pointers over objects that
// carry their own reference count.
//
// A counted class has a public counter member `_itsCounter` (an
// MVSingleThreadCounter or MVMultiThreadCounter; MVCORE_DECLARE_REFCOUNT in
// mvcore/MVCounter.h declares it with NbRef/AddRef/Release). A new object
// starts at count 0; the smart pointer that brings the count back to 0
// deletes it. An object whose count never rose is never deleted by a smart
// pointer, so any plain pointer can be wrapped at any time without a second
// count. The object is deleted as the class the pointer names: a class
// without a virtual destructor must be held by a pointer to exactly its class.
#ifndef MVCORE_MVSMARTPTR_H
#define MVCORE_MVSMARTPTR_H

#include <cstddef>

// T is the type seen through the pointer, U the counted class (T is U or
// const U). The held pointer is always to a modifiable U, so that the
// reference can be dropped through a pointer to const.
template <class T, class U>
class MV_SmartPtrBase {
 public:
  T* GetPtr() const { return itsPtr; }
  T& operator*() const { return *itsPtr; }
  bool IsNull() const { return itsPtr == nullptr; }

  bool operator==(int prmNull) const {
    return prmNull == 0 ? itsPtr == nullptr : false;
  }
  bool operator!=(int prmNull) const { return !(*this == prmNull); }
  bool operator==(std::nullptr_t) const { return itsPtr == nullptr; }
  bool operator!=(std::nullptr_t) const { return itsPtr != nullptr; }
  bool operator==(const U* prmObjP) const { return itsPtr == prmObjP; }
  bool operator!=(const U* prmObjP) const { return itsPtr != prmObjP; }
  bool operator==(U* prmObjP) const { return itsPtr == prmObjP; }
  bool operator!=(U* prmObjP) const { return itsPtr != prmObjP; }
  bool operator==(const MV_SmartPtrBase& prmOtherR) const {
    return itsPtr == prmOtherR.itsPtr;
  }
  bool operator!=(const MV_SmartPtrBase& prmOtherR) const {
    return itsPtr != prmOtherR.itsPtr;
  }
  bool operator<(const U* prmObjP) const { return itsPtr < prmObjP; }
  bool operator<(U* prmObjP) const { return itsPtr < prmObjP; }
  bool operator<(const MV_SmartPtrBase& prmOtherR) const {
    return itsPtr < prmOtherR.itsPtr;
  }

 protected:
  // initPointer false is taken as a null pointer.
  explicit MV_SmartPtrBase(T* prmObjP = nullptr, bool prmInitPointer = true)
      : itsPtr(nullptr) {
    if (prmInitPointer) Link(prmObjP);
  }
  ~MV_SmartPtrBase() { Unlink(); }

  // Holds prmObjP and takes one reference on it.
  void Link(T* prmObjP) {
    itsPtr = const_cast<U*>(prmObjP);
    if (itsPtr != nullptr) ++itsPtr->_itsCounter;
  }
  // Drops the reference on the held object, deleting it at 0. Leaves
  // itsPtr as it was: callers overwrite or drop it.
  void Unlink() { Release(itsPtr); }

  // The new reference is taken before the old one is dropped, so that
  // assigning a pointer that the old object itself holds stays sound.
  void Assign(T* prmObjP) {
    U* newP = const_cast<U*>(prmObjP);
    if (newP == itsPtr) return;
    U* oldP = itsPtr;
    Link(prmObjP);
    Release(oldP);
  }

  void SwapWith(MV_SmartPtrBase& prmOtherR) {
    U* p = itsPtr;
    itsPtr = prmOtherR.itsPtr;
    prmOtherR.itsPtr = p;
  }

  // Kept out of line: inlined into a caller that releases the same object
  // twice (two pointers, one count), the delete on one path makes g++ warn
  // about the count read on the other.
  [[gnu::noinline]] static void Release(U* prmObjP) {
    if (prmObjP != nullptr && --prmObjP->_itsCounter == 0) delete prmObjP;
  }

  U* itsPtr;
};

template <class T>
class MVSmartPtr : public MV_SmartPtrBase<T, T> {
  using Base = MV_SmartPtrBase<T, T>;

 public:
  MVSmartPtr(T* prmObjP = nullptr, bool prmInitPointer = true)
      : Base(prmObjP, prmInitPointer) {}
  MVSmartPtr(const MVSmartPtr& prmObjR) : Base(prmObjR.itsPtr) {}
  ~MVSmartPtr() = default;

  MVSmartPtr& operator=(T* prmObjP) {
    this->Assign(prmObjP);
    return *this;
  }
  MVSmartPtr& operator=(const MVSmartPtr& prmObjR) {
    this->Assign(prmObjR.itsPtr);
    return *this;
  }

  // Exchanges the held pointers; no count changes.
  void Swap(MVSmartPtr& prmOtherR) { this->SwapWith(prmOtherR); }

  operator T*() const { return this->itsPtr; }
  T* operator->() const { return this->itsPtr; }
};

template <class T>
class MVSmartPtrToConst : public MV_SmartPtrBase<const T, T> {
  using Base = MV_SmartPtrBase<const T, T>;

 public:
  MVSmartPtrToConst(const T* prmObjP = nullptr, bool prmInitPointer = true)
      : Base(prmObjP, prmInitPointer) {}
  MVSmartPtrToConst(const MVSmartPtr<T>& prmObjR) : Base(prmObjR.GetPtr()) {}
  MVSmartPtrToConst(const MVSmartPtrToConst& prmObjR) : Base(prmObjR.itsPtr) {}
  ~MVSmartPtrToConst() = default;

  MVSmartPtrToConst& operator=(const T* prmObjP) {
    this->Assign(prmObjP);
    return *this;
  }
  MVSmartPtrToConst& operator=(const MVSmartPtr<T>& prmObjR) {
    this->Assign(prmObjR.GetPtr());
    return *this;
  }
  MVSmartPtrToConst& operator=(const MVSmartPtrToConst& prmObjR) {
    this->Assign(prmObjR.itsPtr);
    return *this;
  }

  void Swap(MVSmartPtrToConst& prmOtherR) { this->SwapWith(prmOtherR); }

  operator const T*() const { return this->itsPtr; }
  const T* operator->() const { return this->itsPtr; }
};

#endif  // MVCORE_MVSMARTPTR_H
