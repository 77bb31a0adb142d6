// Y4Iterator: the iterators that turn one call of a business-object
// operation into the object model's stream of objects.
//
//   Y4ListIterator     a list operation: the enumeration it answers
//   Y4ShowIterator     a show or DLL show operation: the one object it answers
//   Y4ArrayIterator    a multiple call: add<operation> once per key tuple, then
//                      the manager's getIterator
//   Y4DllListIterator  a DLL list operation: batches fetched one call at a time
//                      with the CallID / SetComplete / SetSize protocol
//
// The caller steps with GetNext until the end (3051) and reads the current
// object. A list, array or DLL list iterator calls the backend on its first
// step; a failure ends the iteration (the step after it answers 3051). A
// show iterator calls in its constructor and records a failure in the
// library's error slot; it then has no object.
//
// The DLL list protocol, for 120 objects in batches of 50:
//   (SetSize 50, CallID 0, "N") -> "N", 50 objects, CallID c
//   (50, c, "N")                -> "N", 50 objects, c
//   (50, c, "N")                -> "Y", 20 objects
//   then the end without a further call.
// A reset or the destruction while the backend still holds a running call
// ("N" answered, batch not finished) ends it with one call (c, "T").
//
// Iterators are stepped on their connection's thread; they hold their class
// (a counted reference) and point at their operation, which the class's
// manager owns.
#ifndef ZEPY4_Y4ITERATOR_H
#define ZEPY4_Y4ITERATOR_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ZEPData.h"
#include "ZEPIterator.h"
#include "ZEPObject.h"
#include "comrt/dispatch.h"
#include "comrt/ptr.h"

class Y4Attribute;
class Y4Class;
class Y4Operand;
class Y4Operation;

// The connector's enumeration object (hintNextBufferSize, hasMoreElements,
// nextElement), reached late bound. Every call throws com::ComError; the
// resolution of the member ids throws the status of a missing member.
class Y4Enumeration {
 public:
  enum MemberId { hintNextBufferSizeId = 0, hasMoreElementsId = 1, nextElementId = 2, NB_ID = 3 };

  Y4Enumeration() { dIds_.fill(-1); }
  explicit Y4Enumeration(com::Ptr<IDispatch> prmEnumeration) : ip_(std::move(prmEnumeration)) { dIds_.fill(-1); }

  bool IsNull() const { return !ip_; }
  // Resolves the three members; each is required.
  void GetDispatchInfo();
  // Tells the enumeration how many objects the caller reads at a time; a
  // count of 0 sends nothing.
  void hintNextBufferSize(long prmCount);
  bool hasMoreElements();
  // The next element as an object of prmClass (not new).
  void nextElement(Y4Class& prmClass, ZEPObject& prmObject);

 private:
  com::Ptr<IDispatch> ip_;
  std::array<DISPID, NB_ID> dIds_;
};

// The base of the iterators below: the object of the current step, which
// their data and object reads answer from.
class Y4ObjectIterator : public ZEPInternalIterator {
 protected:
  explicit Y4ObjectIterator(Y4Class& prmClass);

  using ZEPInternalIterator::vGetData;
  ZEPData vGetData(unsigned prmOrder) const override { return data_.GetData(prmOrder); }
  ZEPObject vGetObject() const override { return data_; }

  ZEPObject data_;
};

class Y4ListIterator : public Y4ObjectIterator {
 public:
  enum State { InitIterator = 0, NextObject = 1, Over = 2 };

  // prmValues: the argument list (copied); prmReadSize: the enumeration's
  // buffer hint.
  Y4ListIterator(Y4Class& prmClass, Y4Operation& prmOperation, const std::vector<ZEPData>& prmValues,
                 unsigned prmReadSize);
  ~Y4ListIterator() override;

 protected:
  ZEPStatus vGetNext() override;
  // The next step calls the operation again.
  ZEPStatus vReset() override;

 private:
  Y4Class& class_;
  Y4Operation& op_;
  std::vector<ZEPData> values_;
  int32_t setSize_;
  Y4Enumeration iterator_;
  State state_ = InitIterator;
};

// One object, fetched at construction; a reset rewinds to it.
class Y4ShowIterator : public Y4ObjectIterator {
 public:
  Y4ShowIterator(Y4Class& prmClass, Y4Operation& prmOperation, const std::vector<ZEPData>& prmValues);
  ~Y4ShowIterator() override;

 protected:
  ZEPStatus vGetNext() override;
  ZEPStatus vReset() override;

 private:
  bool done_ = true;
};

// The objects of one multiple call over key tuples. The tuples are copied:
// the caller's list may be gone before the first step makes the call.
class Y4ArrayIterator : public Y4ObjectIterator {
 public:
  Y4ArrayIterator(Y4Class& prmClass, Y4Operation& prmOperation, unsigned prmKeyPos,
                  const std::vector<std::vector<ZEPData>>& prmValues, unsigned prmReadSize);
  ~Y4ArrayIterator() override;

 protected:
  ZEPStatus vGetNext() override;
  ZEPStatus vReset() override;

 private:
  Y4Class& class_;
  Y4Operation& op_;
  unsigned keyPos_;
  std::vector<std::vector<ZEPData>> values_;
  int32_t setSize_;
  Y4Enumeration iterator_;
  Y4ListIterator::State state_ = Y4ListIterator::InitIterator;
};

class Y4DllListIterator : public Y4ObjectIterator {
 public:
  static constexpr int32_t DefaultBatchSize = 50;
  enum State { Fetch = 0, NextObject = 1, Over = 2 };

  // prmReadSize: the batch size (0: the connection's, else 50). An
  // operation whose CallID, SetComplete or SetSize is no input, or whose
  // result lacks the batch's fields, records 3059 here and the iterator
  // ends at its first step without a call.
  Y4DllListIterator(Y4Class& prmClass, Y4Operation& prmOperation, const std::vector<ZEPData>& prmValues,
                    unsigned prmReadSize);
  // Ends a running call; its failure goes to the error slot.
  ~Y4DllListIterator() override;

 protected:
  ZEPStatus vGetNext() override;
  ZEPStatus vReset() override;

 private:
  // Ends a running call ("T") and rewinds. Throws the call's failure
  // (com::ComError or ZEPStatus) before rewinding.
  void Reset();
  // One batch: the call, then the check of its answer.
  ZEPStatus FetchBatch();

  Y4Class& class_;
  Y4Operation& op_;
  std::vector<ZEPData> values_;
  int32_t setSize_ = 0;
  const Y4Operand* setSizeO_ = nullptr;
  int32_t callId_ = 0;
  const Y4Operand* callIdO_ = nullptr;
  const Y4Attribute* callIdA_ = nullptr;
  std::string setComplete_;
  const Y4Operand* setCompleteO_ = nullptr;
  const Y4Attribute* setCompleteA_ = nullptr;
  const Y4Attribute* vectorA_ = nullptr;
  const Y4Attribute* objectA_ = nullptr;
  com::Ptr<IDispatch> bd_;
  com::Ptr<IDispatch> vector_;
  // False when the operation has not the shape of a DLL list.
  bool usable_ = false;
  State state_ = Fetch;
  int32_t pos_ = 0;
  int32_t size_ = 0;
};

#endif  // ZEPY4_Y4ITERATOR_H
