// ZEPVector: an ordered vector of object handles with a validity flag;
// ZEPVectorIterator: an iterator that reads another one whole and replays
// its objects.
//
// The elements own their references: copying a vector copies the handles,
// destroying it releases them. A vector filled from an iterator is valid
// only when the iteration ended normally (empty status or ZEPMsg::EndOfIteration (3051)).
#ifndef ZEPLIB_ZEPVECTOR_H
#define ZEPLIB_ZEPVECTOR_H

#include <iosfwd>
#include <string>

#include "ZEPIterator.h"
#include "ZEPObject.h"
#include "ZEPStatus.h"
#include "mvvector.h"

class ZEPClass;

class ZEPVector : public mvvector<ZEPObject> {
 public:
  // Empty, growth chunk 10, valid.
  ZEPVector() : mvvector<ZEPObject>(10), valid(true) {}
  // Empty and invalid, then AddObjects(prmIterator, prmMax); a failure goes
  // to the library's error slot.
  ZEPVector(ZEPIterator& prmIterator, unsigned prmMax);
  ZEPVector(const ZEPVector&) = default;
  ZEPVector& operator=(const ZEPVector&) = default;
  ~ZEPVector() = default;

  bool IsValid() const { return valid; }

  // Appends the iterator's objects until it ends or fails, or until the
  // vector holds prmMax elements (0: no limit). The test follows each
  // append, so one object is appended even to a vector that already holds
  // prmMax. Room for prmMax more is reserved once. The vector becomes valid
  // when the iteration ended normally; the empty status then, else the
  // status that stopped it (a Warning too).
  ZEPStatus AddObjects(ZEPIterator& prmIterator, unsigned prmMax);
  // Loads the sub-objects of every element in one request through the
  // first element; Error ZEPMsg::InvalidSourceObject (3027) for an empty vector.
  ZEPStatus DeepLoad();

  // Each element's Dump, one '\n' between elements, none after the last.
  void Dump(std::ostream& prmStream, bool prmDeep, int prmLevel) const;

 protected:
  bool valid;
};

// Dump(prmStream, false, 0).
std::ostream& operator<<(std::ostream& prmStream, const ZEPVector& prmVector);

// Reads every object of another iterator at construction, then returns them
// in order; ZEPMsg::EndOfIteration (3051) after the last, and Reset replays them.
class ZEPVectorIterator : public ZEPInternalIterator {
 public:
  ZEPVectorIterator(ZEPIterator& prmIterator, ZEPClass& cls);

  bool isValid() const { return true; }

 protected:
  ~ZEPVectorIterator() override;

  ZEPStatus vGetNext() override;
  // The current object's whole value of that attribute.
  ZEPData vGetData(const std::string& prmAttrName) const override;
  ZEPData vGetData(unsigned prmOrder) const override;
  // The current object; empty before the first step and after the end.
  ZEPObject vGetObject() const override;
  // Back to the first object; the current one stays until the next step.
  ZEPStatus vReset() override;

 private:
  ZEPObject data;
  unsigned count;
  unsigned cursor;
  ZEPVector objects;
};

#endif  // ZEPLIB_ZEPVECTOR_H
