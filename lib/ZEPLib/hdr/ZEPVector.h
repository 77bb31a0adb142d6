// ZEPVector: an ordered vector of object handles with a validity flag.
//
// MINIMAL FORM: construction, copying and the dump are here; the objects
// work adds filling from an iterator (which sets the flag), DeepLoad and
// ZEPVectorIterator.
#ifndef ZEPLIB_ZEPVECTOR_H
#define ZEPLIB_ZEPVECTOR_H

#include <iosfwd>

#include "ZEPObject.h"
#include "mvvector.h"

class ZEPVector : public mvvector<ZEPObject> {
 public:
  // Empty, growth chunk 10, valid.
  ZEPVector() : mvvector<ZEPObject>(10), valid(true) {}
  ZEPVector(const ZEPVector&) = default;
  ZEPVector& operator=(const ZEPVector&) = default;
  ~ZEPVector() = default;

  bool IsValid() const { return valid; }

  // Each element's Dump, one '\n' between elements, none after the last.
  void Dump(std::ostream& prmStream, bool prmDeep, int prmLevel) const;

 protected:
  bool valid;
};

// Dump(prmStream, false, 0).
std::ostream& operator<<(std::ostream& prmStream, const ZEPVector& prmVector);

#endif  // ZEPLIB_ZEPVECTOR_H
