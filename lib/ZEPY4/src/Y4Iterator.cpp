// Y4Iterator: list, show, multiple-call and DLL list iterators.
#include "Y4Iterator.h"

#include "Y4Adapter.h"
#include "Y4Attribute.h"
#include "Y4Class.h"
#include "Y4ComUtil.h"
#include "Y4Connection.h"
#include "Y4Manager.h"
#include "Y4Operation.h"
#include "Y4Trace.h"
#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPMessageNumbers.h"
#include "ZEPMonitoring.h"

namespace {

// The order must follow MemberId (0, 1, 2), since GetDispatchInfo stores the id of entry i at
// index i.
const char* const kEnumerationMembers[Y4Enumeration::NB_ID] = {"hintNextBufferSize", "hasMoreElements",
                                                                 "nextElement"};

// The completion flag of the last batch.
const std::string kLastBatch = "Y";

ZEPStatus EndOfIteration() { return ZEPError(__FILE__, __LINE__, ZEPMsg::EndOfIteration); }

ZEPStatus MapComError(const char* prmFile, unsigned prmLine, const com::ComError& prmError) {
  return ZEPSetComContext(prmError, ZEPY4MapComStatus(prmFile, prmLine, prmError));
}

}  // namespace

// ---------------------------------------------------------------------------
// Y4Enumeration

void Y4Enumeration::GetDispatchInfo() {
  // Each member is required; the first one missing throws, and the ids found before it stay
  // stored.
  for (int i = 0; i < NB_ID; ++i) dIds_[i] = GetIDsOfNames(ip_.Get(), kEnumerationMembers[i], false);
}

// A count of 0 or less sends nothing; any other count is sent as a 32-bit integer.
void Y4Enumeration::hintNextBufferSize(long prmCount) {
  if (prmCount <= 0) return;
  DispatchCall(ip_.Get(), dIds_[hintNextBufferSizeId], VT_EMPTY, {static_cast<int32_t>(prmCount)});
}

bool Y4Enumeration::hasMoreElements() { return DispatchBool(ip_.Get(), dIds_[hasMoreElementsId]); }

void Y4Enumeration::nextElement(Y4Class& prmClass, ZEPObject& prmObject) {
  com::Ptr<IDispatch> element = DispatchObject(ip_.Get(), dIds_[nextElementId]);
  prmObject = prmClass.NewObject(element.Get(), false);
}

namespace {

// The step of a list or array iterator once the enumeration is there: the
// next element, or the end.
ZEPStatus NextOf(Y4Enumeration& prmEnumeration, Y4Class& prmClass, ZEPObject& prmData,
                 Y4ListIterator::State& prmState) {
  // Over is set before the calls, so a throw from hasMoreElements or nextElement leaves the
  // iterator over.
  prmState = Y4ListIterator::Over;
  // A call that answered no enumeration at all found nothing.
  if (prmEnumeration.IsNull() || !prmEnumeration.hasMoreElements()) return EndOfIteration();
  prmEnumeration.nextElement(prmClass, prmData);
  prmState = Y4ListIterator::NextObject;
  return ZEPStatus();
}

}  // namespace

// ---------------------------------------------------------------------------
// Y4ListIterator

Y4ObjectIterator::Y4ObjectIterator(Y4Class& prmClass) : ZEPInternalIterator(prmClass) {}

// The argument list is copied, so it can be reused after the caller's vector is gone.
Y4ListIterator::Y4ListIterator(Y4Class& prmClass, Y4Operation& prmOperation, const std::vector<ZEPData>& prmValues,
                               unsigned prmReadSize)
    : Y4ObjectIterator(prmClass),
      class_(prmClass),
      op_(prmOperation),
      values_(prmValues),
      setSize_(static_cast<int32_t>(prmReadSize)) {}

Y4ListIterator::~Y4ListIterator() = default;

// The state goes to Over before every call, so that a failure ends the
// iteration instead of calling the backend again at the next step.
ZEPStatus Y4ListIterator::vGetNext() {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_FETCH_DATAMonitor);
  // The previous object is dropped first, so a step that ends or fails answers no stale object.
  data_ = ZEPObject();
  try {
    switch (state_) {
      case InitIterator:
        state_ = Over;
        // Over is set before the call, so a throw here ends the iteration instead of calling again
        // on the next step. A null answer skips the member lookup, and NextOf then reports the
        // end.
        iterator_ = Y4Enumeration(op_.Call(values_));
        if (!iterator_.IsNull()) {
          iterator_.GetDispatchInfo();
          iterator_.hintNextBufferSize(setSize_);
        }
        return NextOf(iterator_, class_, data_, state_);
      case NextObject:
        return NextOf(iterator_, class_, data_, state_);
      case Over:
        break;
    }
    // Only the Over state gets here; it answers the end without calling the backend.
    return EndOfIteration();
  } catch (const com::ComError& e) {
    state_ = Over;
    return MapComError(__FILE__, __LINE__, e);
  } catch (const ZEPStatus& s) {
    state_ = Over;
    return s;
  }
}

// The enumeration is released and the state goes back to InitIterator, so the next step calls the
// operation again.
ZEPStatus Y4ListIterator::vReset() {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_FETCH_DATAMonitor);
  data_ = ZEPObject();
  iterator_ = Y4Enumeration();
  state_ = InitIterator;
  return ZEPStatus();
}

// ---------------------------------------------------------------------------
// Y4ShowIterator

Y4ShowIterator::Y4ShowIterator(Y4Class& prmClass, Y4Operation& prmOperation, const std::vector<ZEPData>& prmValues)
    : Y4ObjectIterator(prmClass) {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_FETCH_DATAMonitor);
  // A failure does not throw out of the constructor; it is recorded in the error slot and the
  // iterator holds no object.
  try {
    com::Ptr<IDispatch> result = prmOperation.Call(prmValues);
    data_ = prmClass.NewObject(result.Get(), false);
  } catch (const com::ComError& e) {
    ZEPAdapter::gAddError(MapComError(__FILE__, __LINE__, e));
  } catch (const ZEPStatus& s) {
    ZEPAdapter::gAddError(s);
  }
  // With no valid object the very first step answers the end.
  done_ = !data_.IsValid();
}

Y4ShowIterator::~Y4ShowIterator() = default;

// One successful step, then the end until a reset.
ZEPStatus Y4ShowIterator::vGetNext() {
  if (done_) return EndOfIteration();
  done_ = true;
  return ZEPStatus();
}

// A reset rewinds to the object fetched at construction and does not call the backend again.
ZEPStatus Y4ShowIterator::vReset() {
  done_ = !data_.IsValid();
  return ZEPStatus();
}

// ---------------------------------------------------------------------------
// Y4ArrayIterator

Y4ArrayIterator::Y4ArrayIterator(Y4Class& prmClass, Y4Operation& prmOperation, unsigned prmKeyPos,
                                 const std::vector<std::vector<ZEPData>>& prmValues, unsigned prmReadSize)
    : Y4ObjectIterator(prmClass),
      class_(prmClass),
      op_(prmOperation),
      keyPos_(prmKeyPos),
      values_(prmValues),
      setSize_(static_cast<int32_t>(prmReadSize)) {}

Y4ArrayIterator::~Y4ArrayIterator() = default;

ZEPStatus Y4ArrayIterator::vGetNext() {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_FETCH_DATAMonitor);
  data_ = ZEPObject();
  try {
    switch (state_) {
      case Y4ListIterator::InitIterator:
        state_ = Y4ListIterator::Over;
        // The whole list of key tuples goes into one call, whose answer is read like a list
        // operation's enumeration.
        iterator_ = Y4Enumeration(op_.Call(values_));
        if (!iterator_.IsNull()) {
          iterator_.GetDispatchInfo();
          iterator_.hintNextBufferSize(setSize_);
        }
        // As in Y4ListIterator, Over is set before the call and NextOf turns a null enumeration
        // into the end.
        return NextOf(iterator_, class_, data_, state_);
      case Y4ListIterator::NextObject:
        return NextOf(iterator_, class_, data_, state_);
      case Y4ListIterator::Over:
        break;
    }
    return EndOfIteration();
  } catch (const com::ComError& e) {
    state_ = Y4ListIterator::Over;
    return MapComError(__FILE__, __LINE__, e);
  } catch (const ZEPStatus& s) {
    state_ = Y4ListIterator::Over;
    return s;
  }
}

// The enumeration is dropped, so the next step makes the multiple call again.
ZEPStatus Y4ArrayIterator::vReset() {
  data_ = ZEPObject();
  iterator_ = Y4Enumeration();
  state_ = Y4ListIterator::InitIterator;
  return ZEPStatus();
}

// ---------------------------------------------------------------------------
// Y4DllListIterator

namespace {

// An operand that takes part in the argument list: present and no output.
const Y4Operand* InputOperand(Y4Operation& prmOperation, const std::string& prmName, std::size_t prmArguments) {
  const Y4Operand* operand = prmOperation.GetOperand(prmName);
  // An operand placed at or past the end of the argument list is refused as well, because its
  // value is written into values_ at that position.
  if (!operand || operand->GetScope() == Y4Operand::Out || operand->GetOrder() >= prmArguments) return nullptr;
  return operand;
}

}  // namespace

// The shape is checked here, before any call: the paging operands are
// written into the argument list at their positions, which only inputs
// have, and the answer is read through the result class's batch fields.
Y4DllListIterator::Y4DllListIterator(Y4Class& prmClass, Y4Operation& prmOperation,
                                     const std::vector<ZEPData>& prmValues, unsigned prmReadSize)
    : Y4ObjectIterator(prmClass),
      class_(prmClass),
      op_(prmOperation),
      values_(prmValues),
      setComplete_(Y4Operand::setCompleteNo) {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_FETCH_DATAMonitor);
  // The batch size falls back twice: a read size of 0 takes the connection's batch size, and if
  // that is 0 as well, 50.
  setSize_ = static_cast<int32_t>(prmReadSize);
  if (setSize_ <= 0) setSize_ = static_cast<int32_t>(op_.GetManager().GetConnection().GetBatchSize());
  if (setSize_ <= 0) setSize_ = DefaultBatchSize;

  setSizeO_ = InputOperand(op_, Y4Operand::setSizeName, values_.size());
  callIdO_ = InputOperand(op_, Y4Operand::callIDName, values_.size());
  setCompleteO_ = InputOperand(op_, Y4Operand::setCompleteName, values_.size());
  if (const Y4Class* result = op_.GetClassP()) {
    callIdA_ = result->GetAttribute(Y4Operand::callIDName);
    setCompleteA_ = result->GetAttribute(Y4Operand::setCompleteName);
    // The first Object attribute of the result class is taken as the batch; attribute 0 of its
    // foreign class supplies the size and getAt ids read in FetchBatch and vGetNext.
    for (unsigned i = 0; i < result->GetNbAttribute() && !vectorA_; ++i)
      if (result->GetAttribute(i)->GetType() == ZEP::Object) vectorA_ = result->GetAttribute(i);
    if (vectorA_ && vectorA_->GetForeignClassP()) objectA_ = vectorA_->GetForeignClassP()->GetAttribute(0u);
  }
  // Any missing piece records the error and leaves usable_ false with the state Over, so no step
  // and no reset ever calls the backend.
  if (!setSizeO_ || !callIdO_ || !setCompleteO_ || !callIdA_ || !setCompleteA_ || !vectorA_ || !objectA_) {
    ZEPAdapter::gAddError(ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::ProviderError,
                                      "List operation \"%s.%s\" cannot page: CallID, SetComplete and SetSize must "
                                      "be input operands and its result must hold CallID, SetComplete and a batch.",
                                      class_.GetName().c_str(), op_.GetName().c_str()));
    state_ = Over;
    return;
  }
  usable_ = true;
  // SetSize is written once here; every later call of this iterator sends the same value.
  values_[setSizeO_->GetOrder()] = ZEPData(static_cast<long>(setSize_), ZEP::Integer);
}

// Reset can call the backend, and a destructor must not throw, so failures go to the error slot.
Y4DllListIterator::~Y4DllListIterator() {
  Y4_TRACE();
  try {
    Reset();
  } catch (const com::ComError& e) {
    ZEPAdapter::gAddError(MapComError(__FILE__, __LINE__, e));
  } catch (const ZEPStatus& s) {
    ZEPAdapter::gAddError(s);
  }
}

void Y4DllListIterator::Reset() {
  // Only a running call is ended: a batch answered "N" and the iteration has not ended. After a
  // failure the state is Over and no end call is sent.
  if (state_ == NextObject && setComplete_ == Y4Operand::setCompleteNo) {
    values_[callIdO_->GetOrder()] = ZEPData(static_cast<long>(callId_), ZEP::Integer);
    values_[setCompleteO_->GetOrder()] = ZEPData(Y4Operand::setCompleteEnd);
    // If this call throws, the rewind below does not run, and the iterator keeps its state.
    op_.Call(values_);
  }
  // A shape refused at construction stays over: nothing can be called.
  if (!usable_) return;
  // CallID 0 with "N" makes the next step start a new call.
  callId_ = 0;
  setComplete_ = Y4Operand::setCompleteNo;
  state_ = Fetch;
  data_ = ZEPObject();
  bd_ = nullptr;
  vector_ = nullptr;
  pos_ = size_ = 0;
}

ZEPStatus Y4DllListIterator::vReset() {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_FETCH_DATAMonitor);
  try {
    Reset();
    return ZEPStatus();
  } catch (const com::ComError& e) {
    return MapComError(__FILE__, __LINE__, e);
  } catch (const ZEPStatus& s) {
    return s;
  }
}

ZEPStatus Y4DllListIterator::FetchBatch() {
  // Over is set before anything else, so a throw from the call or from a member read leaves the
  // iterator over.
  state_ = Over;
  // After a "Y" batch, or after an invalid answer that forced "Y", the end comes without another
  // call.
  if (setComplete_ != Y4Operand::setCompleteNo) return EndOfIteration();
  values_[callIdO_->GetOrder()] = ZEPData(static_cast<long>(callId_), ZEP::Integer);
  values_[setCompleteO_->GetOrder()] = ZEPData(setComplete_);
  pos_ = size_ = 0;
  vector_ = nullptr;
  bd_ = op_.Call(values_);
  if (bd_) {
    // The member ids are resolved on each answer object before its fields are read.
    op_.GetClassP()->GetDispatchInfo(bd_.Get());
    callId_ = DispatchLong(bd_.Get(), callIdA_->GetDispId(Y4Attribute::getId));
    setComplete_ = DispatchString(bd_.Get(), setCompleteA_->GetDispId(Y4Attribute::getId));
    vector_ = DispatchObject(bd_.Get(), vectorA_->GetDispId(Y4Attribute::getId));
    if (vector_) {
      vectorA_->GetForeignClassP()->GetDispatchInfo(vector_.Get());
      size_ = DispatchLong(vector_.Get(), objectA_->GetDispId(Y4Attribute::sizeId));
    }
  }
  // A "Y" batch is valid with any size, even 0. An "N" batch needs a non-zero CallID and at least
  // one object: "N" with CallID 0 is refused.
  const bool valid = bd_ && (setComplete_ == kLastBatch || (setComplete_ == Y4Operand::setCompleteNo && callId_ != 0 &&
                                                     size_ > 0));
  if (!valid) {
    ZEPStatus status = ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::ProviderError,
                                   "List operation \"%s.%s\" returned unexpected data.", class_.GetName().c_str(),
                                   op_.GetName().c_str());
    status.SetContext("bd", ZEPData(static_cast<bool>(bd_)));
    status.SetContext("callId", ZEPData(static_cast<long>(callId_), ZEP::Integer));
    status.SetContext("setComplete", ZEPData(setComplete_));
    status.SetContext("size", ZEPData(static_cast<long>(size_), ZEP::Integer));
    // Forcing size 0 and "Y" makes the next step end without a call, and Reset sends no end call
    // for it.
    size_ = 0;
    setComplete_ = kLastBatch;
    return status;
  }
  state_ = NextObject;
  return ZEPStatus();
}

ZEPStatus Y4DllListIterator::vGetNext() {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_FETCH_DATAMonitor);
  data_ = ZEPObject();
  try {
    if (state_ == Over) return EndOfIteration();
    // The next batch when this one is used up; after a "Y" batch that is
    // the end. An "N" batch holds at least one object.
    while (state_ == Fetch || pos_ >= size_) {
      ZEPStatus status = FetchBatch();
      if (!status.IsOk()) return status;
    }
    state_ = NextObject;
    // The position is zero-based and advances before the read, so a failed read does not fetch the
    // same element again.
    const int32_t position = pos_++;
    com::Ptr<IDispatch> element =
        DispatchObject(vector_.Get(), objectA_->GetDispId(Y4Attribute::getAtId), {position});
    data_ = class_.NewObject(element.Get(), false);
    return ZEPStatus();
  } catch (const com::ComError& e) {
    return MapComError(__FILE__, __LINE__, e);
  } catch (const ZEPStatus& s) {
    return s;
  }
}
