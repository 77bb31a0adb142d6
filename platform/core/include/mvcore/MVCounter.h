// MVSingleThreadCounter, MVMultiThreadCounter: reference counts kept inside
// counted objects (see MVSmartPtr).
//
// Both start at 0. A copy starts at 0 again, and assigning one counted
// object to another leaves the target's count as it was: the count belongs
// to the object's identity, not to its value. Prefix ++ and -- return the new
// value.
#ifndef MVCORE_MVCOUNTER_H
#define MVCORE_MVCOUNTER_H

#include <atomic>

// A plain count, for objects used by one thread at a time.
class MVSingleThreadCounter {
 public:
  MVSingleThreadCounter() : itsCount(0) {}
  MVSingleThreadCounter(const MVSingleThreadCounter&) : itsCount(0) {}
  MVSingleThreadCounter& operator=(const MVSingleThreadCounter&) { return *this; }

  unsigned long operator++() { return ++itsCount; }
  unsigned long operator--() { return --itsCount; }
  operator unsigned long() const { return itsCount; }

 private:
  unsigned long itsCount;
};

// An atomic count, for objects shared between threads.
class MVMultiThreadCounter {
 public:
  MVMultiThreadCounter() : itsCount(0) {}
  MVMultiThreadCounter(const MVMultiThreadCounter&) : itsCount(0) {}
  MVMultiThreadCounter& operator=(const MVMultiThreadCounter&) { return *this; }

  unsigned long operator++() { return itsCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  unsigned long operator--() { return itsCount.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  operator unsigned long() const { return itsCount.load(std::memory_order_acquire); }

 private:
  std::atomic<unsigned long> itsCount;
};

// Declares the counting protocol inside a counted class:
//   class Foo { MVCORE_DECLARE_REFCOUNT(MVSingleThreadCounter) ... };
// Release deletes the object as the class that declared the protocol, so a
// class hierarchy declares it in its root, and the root has a virtual
// destructor. Leaves the access level public.
#define MVCORE_DECLARE_REFCOUNT(CounterType)                   \
 public:                                                       \
  CounterType _itsCounter;                                     \
  unsigned long NbRef() const { return _itsCounter; }          \
  unsigned long AddRef() { return ++_itsCounter; }             \
  [[gnu::noinline]] unsigned long Release() {                  \
    unsigned long n = --_itsCounter;                           \
    if (n == 0) delete this;                                   \
    return n;                                                  \
  }

#endif  // MVCORE_MVCOUNTER_H
