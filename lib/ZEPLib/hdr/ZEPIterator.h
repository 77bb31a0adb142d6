// ZEPIterator, ZEPInternalIterator: a handle that owns an adapter's iterator
// over the objects of a class, and the base of those iterators.
//
// MINIMAL FORM: the handle with its ownership transfer and the protocol
// operations, and the base with its virtual operations. The iterators work
// completes it: the constructors from a class, the tabular dump with its
// row callbacks, ZEPIteratorRange and GetAttributeOrder.
//
// Protocol: a new iterator stands before its first object; GetNext moves to
// the next one and returns the empty status, or Error 3051 at the end (the
// normal end, not a failure); GetObject and GetData then read the current
// object; Reset goes back before the first object.
//
// The handle owns its implementation. Copying, even from a constant handle,
// takes the implementation over and leaves the source empty (like the old
// auto_ptr): pass handles by reference unless ownership is meant to move.
#ifndef ZEPLIB_ZEPITERATOR_H
#define ZEPLIB_ZEPITERATOR_H

#include <string>

#include "MVSmartPtr.h"
#include "ZEPData.h"
#include "ZEPObject.h"
#include "ZEPStatus.h"

class ZEPClass;
class ZEPInternalIterator;

class ZEPIterator {
 public:
  ZEPIterator() noexcept : internalIteratorP(nullptr) {}
  // Take the implementation over; prmOther becomes empty.
  ZEPIterator(const ZEPIterator& prmOther) noexcept;
  ZEPIterator(ZEPIterator&& prmOther) noexcept;
  // Deletes the implementation held, then takes prmOther's over; assigning
  // a handle to itself does nothing.
  ZEPIterator& operator=(const ZEPIterator& prmOther);
  ZEPIterator& operator=(ZEPIterator&& prmOther);
  ~ZEPIterator();

  bool IsValid() const { return internalIteratorP != nullptr; }
  // The iterated class; null for an empty handle.
  ZEPClass* GetClassP() const;

  // Empty handle: Error 3020.
  ZEPStatus GetNext();
  ZEPStatus Reset();
  // Empty handle: an empty object handle, an Undefined value.
  ZEPObject GetObject() const;
  ZEPData GetData(const std::string& prmAttrName) const;
  ZEPData GetData(unsigned prmOrder) const;

 private:
  friend class ZEPInternalIterator;
  explicit ZEPIterator(ZEPInternalIterator* prmIteratorP) noexcept : internalIteratorP(prmIteratorP) {}

  mutable ZEPInternalIterator* internalIteratorP;
};

// The base of every iterator implementation. It holds a counted reference
// to the iterated class for its whole life.
class ZEPInternalIterator {
 public:
  // A handle that takes ownership of this implementation.
  ZEPIterator NewIterator() { return ZEPIterator(this); }

 protected:
  explicit ZEPInternalIterator(ZEPClass& prmClass);
  virtual ~ZEPInternalIterator();

  virtual ZEPStatus vGetNext() = 0;
  // The order of the attribute (the class's GetAttributeOrder), then the
  // order form.
  virtual ZEPData vGetData(const std::string& prmAttrName) const;
  virtual ZEPData vGetData(unsigned prmOrder) const = 0;
  // An empty handle.
  virtual ZEPObject vGetObject() const;
  virtual ZEPStatus vReset() = 0;

  ZEPClass& GetClass() const { return *classSP; }

 private:
  friend class ZEPIterator;
  ZEPInternalIterator(const ZEPInternalIterator&) = delete;
  ZEPInternalIterator& operator=(const ZEPInternalIterator&) = delete;

  MVSmartPtr<ZEPClass> classSP;
};

#endif  // ZEPLIB_ZEPITERATOR_H
