// MVReferenceCount: a shared handle for objects without a count of their own.
//
// The count lives in a separate record shared by every handle made from the
// same original; the last handle to go deletes the record, and the record
// deletes the object (through T's destructor, virtual where T has one).
// Counts are plain, not atomic: a handle shared between threads needs a lock.
#ifndef MVCORE_MVREFERENCECOUNT_H
#define MVCORE_MVREFERENCECOUNT_H

template <class T>
class MVReferenceCount {
 public:
  // Takes ownership of prmObjectP (null allowed: the handle is then null,
  // but still has its own record).
  MVReferenceCount(T* prmObjectP = nullptr) : object_(new storage(prmObjectP)) {
    object_->connect();
  }
  MVReferenceCount(const MVReferenceCount& prmOtherR) : object_(prmOtherR.object_) {
    object_->connect();
  }
  MVReferenceCount& operator=(const MVReferenceCount& prmOtherR) {
    if (object_ != prmOtherR.object_) {
      storage* old = object_;
      object_ = prmOtherR.object_;
      object_->connect();
      Disconnect(old);
    }
    return *this;
  }
  ~MVReferenceCount() { Disconnect(object_); }

  T& operator*() const { return *object_->pointer(); }
  T* operator->() const { return object_->pointer(); }
  T* Pointer() const { return object_->pointer(); }
  bool IsNull() const { return object_->pointer() == nullptr; }

  // Handles compare by the object they hold.
  bool operator<(const MVReferenceCount& prmOtherR) const {
    return Pointer() < prmOtherR.Pointer();
  }
  bool operator==(const MVReferenceCount& prmOtherR) const {
    return Pointer() == prmOtherR.Pointer();
  }

  // Number of handles sharing this handle's record.
  unsigned long UseCount() const { return object_->count(); }

 private:
  class storage {
   public:
    explicit storage(T* prmPtr) : count_(0), ptr_(prmPtr) {}
    ~storage() { delete ptr_; }
    storage(const storage&) = delete;
    storage& operator=(const storage&) = delete;

    void connect() { ++count_; }
    unsigned long disconnect() { return --count_; }
    T* pointer() const { return ptr_; }
    unsigned long count() const { return count_; }

   private:
    unsigned long count_;
    T* ptr_;
  };

  // Out of line for the same reason as MV_SmartPtrBase::Release: inlined
  // twice for one record, the delete makes g++ warn about the other count.
  [[gnu::noinline]] static void Disconnect(storage* prmStorageP) {
    if (prmStorageP->disconnect() == 0) delete prmStorageP;
  }

  storage* object_;
};

#endif  // MVCORE_MVREFERENCECOUNT_H
