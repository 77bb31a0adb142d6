// ZEPPtrHandler: the counted holders that keep the data of a ZEPData alive.
//
// A holder either carries a copy of the data inside its own allocation
// (ZEP::Duplicate: one allocation for holder and data together) or adopts a
// buffer that the caller allocated (ZEP::TakeOwnership). Every value that
// owns a holder holds one reference on it; the last Release deletes it.
// Holders exist for three element types: char (text), ZEPVector and
// ZEPObject. Elements are always copied through their copy constructors.
//
// GetPtrHandler is the factory. Instantiating it for ZEPVector or ZEPObject
// needs those classes complete (ZEPVector.h, ZEPObject.h).
#ifndef ZEPLIB_ZEPPTRHANDLER_H
#define ZEPLIB_ZEPPTRHANDLER_H

#include <cstddef>
#include <cstring>
#include <new>
#include <ostream>
#include <type_traits>

#include "ZEP.h"
#include "mvcore/MVCounter.h"

class ZEPPtrHandler {
 public:
  // Atomic, because values cross threads (error slot, queues).
  MVMultiThreadCounter _itsCounter;
  unsigned long NbRef() const { return _itsCounter; }
  unsigned long AddRef() { return ++_itsCounter; }
  // Deletes the holder when the last reference goes.
  unsigned long Release() {
    unsigned long n = --_itsCounter;
    if (n == 0) delete this;
    return n;
  }

  unsigned GetTotalSize() const { return vGetNbElement() * vGetElementSize(); }
  void* GetPointer() const { return vGetPointer(); }
  void Dump(std::ostream& prmStream) const { vDump(prmStream); }
  const char* GetUserType() const { return vGetUserType(); }

  virtual ~ZEPPtrHandler() = default;
  virtual void* vGetPointer() const = 0;
  // The elements with a line end between them (a text: one character a line).
  virtual void vDump(std::ostream& prmStream) const = 0;
  // For text the length of the text, not the size given at construction.
  virtual unsigned vGetNbElement() const = 0;
  virtual unsigned vGetElementSize() const = 0;
  // The caller's user-type name pointer itself, or null.
  virtual const char* vGetUserType() const { return nullptr; }
  virtual ZEP::AllocType vGetAllocType() const = 0;

 protected:
  ZEPPtrHandler() = default;
  ZEPPtrHandler(const ZEPPtrHandler&) = delete;
  ZEPPtrHandler& operator=(const ZEPPtrHandler&) = delete;
};

// How a holder counts and writes its elements, per element type.
template <class T>
struct ZEPPtrHandlerTraits {
  // Every element of a vector or object holder counts.
  static unsigned Count(const T*, unsigned prmNbElm) { return prmNbElm; }
  // Vectors and objects write themselves with their stream operators.
  static void DumpOne(std::ostream& prmStream, const T& prmElm) { prmStream << prmElm; }
};

template <>
struct ZEPPtrHandlerTraits<char> {
  static unsigned Count(const char* prmText, unsigned) {
    return prmText == nullptr ? 0 : static_cast<unsigned>(std::strlen(prmText));
  }
  static void DumpOne(std::ostream& prmStream, const char& prmElm) {
    prmStream << static_cast<unsigned char>(prmElm);
  }
};

template <class T>
class ZEPPtrHandlerTemplate : public ZEPPtrHandler {
 public:
  unsigned vGetElementSize() const override { return sizeof(T); }
  unsigned vGetNbElement() const override { return ZEPPtrHandlerTraits<T>::Count(Elements(), nbElm); }
  void* vGetPointer() const override { return const_cast<T*>(Elements()); }
  const char* vGetUserType() const override { return userType; }
  void vDump(std::ostream& prmStream) const override {
    const T* elm = Elements();
    unsigned n = vGetNbElement();
    for (unsigned i = 0; i < n; ++i) {
      if (i != 0) prmStream << std::endl;
      ZEPPtrHandlerTraits<T>::DumpOne(prmStream, elm[i]);
    }
  }

 protected:
  ZEPPtrHandlerTemplate(unsigned prmNbElm, const char* prmUserType)
      : nbElm(prmNbElm), userType(prmUserType) {}
  virtual const T* Elements() const = 0;

  unsigned nbElm;        // elements held (for text: bytes, NUL included)
  const char* userType;  // the caller's pointer, never copied
};

// The data lives right after the holder's fields, in the same allocation.
template <class T>
class ZEPPtrHandlerDuplicate final : public ZEPPtrHandlerTemplate<T> {
 public:
  // Copies prmNbElm elements of prmValue. Text copies prmNbElm-1 characters
  // and ends them with a NUL, so a shorter count cuts the text.
  static ZEPPtrHandlerDuplicate* Make(const T* prmValue, unsigned prmNbElm, const char* prmUserType) {
    unsigned room = prmNbElm == 0 ? 1 : prmNbElm;
    void* mem = ::operator new(DataOffset() + room * sizeof(T));
    try {
      return new (mem) ZEPPtrHandlerDuplicate(prmValue, prmNbElm, prmUserType);
    } catch (...) {
      ::operator delete(mem);
      throw;
    }
  }
  ~ZEPPtrHandlerDuplicate() override { vDestroy(); }
  static void operator delete(void* prmMem) { ::operator delete(prmMem); }

  ZEP::AllocType vGetAllocType() const override { return ZEP::Duplicate; }

  // Destroys the elements from the last to the first.
  void vDestroy() {
    if constexpr (!std::is_same_v<T, char>) {
      while (this->nbElm > 0) Data()[--this->nbElm].~T();
    }
  }

 private:
  static constexpr std::size_t DataOffset() {
    return (sizeof(ZEPPtrHandlerDuplicate) + alignof(T) - 1) / alignof(T) * alignof(T);
  }
  T* Data() const {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(const_cast<ZEPPtrHandlerDuplicate*>(this)) +
                                DataOffset());
  }
  const T* Elements() const override { return Data(); }

  ZEPPtrHandlerDuplicate(const T* prmValue, unsigned prmNbElm, const char* prmUserType)
      : ZEPPtrHandlerTemplate<T>(0, prmUserType) {
    T* dst = Data();
    if constexpr (std::is_same_v<T, char>) {
      // At most prmNbElm-1 characters, stopping at the text's own end.
      std::size_t len = prmNbElm > 1 ? strnlen(prmValue, prmNbElm - 1) : 0;
      std::memcpy(dst, prmValue, len);
      dst[len] = '\0';
      this->nbElm = prmNbElm;
    } else {
      // Count as we go, so that a throwing copy destroys only what was made.
      try {
        for (unsigned i = 0; i < prmNbElm; ++i) {
          new (dst + i) T(prmValue[i]);
          ++this->nbElm;
        }
      } catch (...) {
        vDestroy();
        throw;
      }
    }
  }
};

// Adopts a buffer: text from new char[]; one vector or object from new,
// several from new[].
template <class T>
class ZEPPtrHandlerTakeOwnership final : public ZEPPtrHandlerTemplate<T> {
 public:
  ZEPPtrHandlerTakeOwnership(T* prmValue, unsigned prmNbElm, const char* prmUserType)
      : ZEPPtrHandlerTemplate<T>(prmNbElm, prmUserType), data(prmValue) {}
  ~ZEPPtrHandlerTakeOwnership() override {
    if constexpr (std::is_same_v<T, char>) {
      delete[] data;
    } else if (this->nbElm > 1) {
      delete[] data;
    } else if (this->nbElm == 1) {
      delete data;
    }
    data = nullptr;
    this->nbElm = 0;
  }

  ZEP::AllocType vGetAllocType() const override { return ZEP::TakeOwnership; }

 private:
  const T* Elements() const override { return data; }

  T* data;
};

// The holder for prmValue, or prmValue itself with Reference, or null for an
// alloc type outside the three. A new holder has no reference yet: the value
// that stores it adds the first.
template <class T>
void* GetPtrHandler(const T* prmValue, unsigned prmNbElm, ZEP::AllocType prmAlloc,
                    const char* prmUserType) {
  switch (prmAlloc) {
    case ZEP::Reference:
      return const_cast<T*>(prmValue);
    case ZEP::Duplicate:
      return static_cast<ZEPPtrHandler*>(ZEPPtrHandlerDuplicate<T>::Make(prmValue, prmNbElm, prmUserType));
    case ZEP::TakeOwnership:
      return static_cast<ZEPPtrHandler*>(
          new ZEPPtrHandlerTakeOwnership<T>(const_cast<T*>(prmValue), prmNbElm, prmUserType));
  }
  return nullptr;
}

#endif  // ZEPLIB_ZEPPTRHANDLER_H
