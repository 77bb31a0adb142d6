// ZEPAsynchronousIterator: the producer thread, the consumer and the stop
// protocol.
#include "ZEPAsynchronousIterator.h"

#include <mutex>
#include <utility>

#include "mvcore/MVFunction.h"
#include "mvcore/MVReferenceCount.h"
#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPExceptionHandler.h"
#include "ZEPThreadApartment.h"
#include "mvcore/MVThread.h"

namespace {
typedef std::lock_guard<os_critical_section> Lock;
}  // namespace

ZEPAsynchronousIterator::ZEPAsynchronousIterator(ZEPInternalIterator* prmIterP, unsigned prmBatchSize)
    : ZEPAsynchronousIterator(prmIterP->NewIterator(), prmBatchSize) {}

ZEPAsynchronousIterator::ZEPAsynchronousIterator(ZEPIterator&& prmWrapped, unsigned prmBatchSize)
    : ZEPInternalIterator(*prmWrapped.GetClassP()),
      wrapped_(std::move(prmWrapped)),
      readSize_(prmBatchSize),
      async_(true),
      isAtEnd_(false) {
  StartProducer();
}

ZEPAsynchronousIterator::~ZEPAsynchronousIterator() {
  // The producer uses the wrapped iterator: it must be gone before the
  // members (wrapped_ among them) are destroyed.
  StopProducer();
}

ZEPStatus ZEPAsynchronousIterator::SetAsynchronous(bool Async) {
  // Stop first: vReset in the new mode would no longer know that a
  // producer of the old mode is still running over the wrapped iterator.
  StopProducer();
  async_ = Async;
  return vReset();
}

void ZEPAsynchronousIterator::StartProducer() {
  MVReferenceCount<MVFunction> call(
      new MVMethodVoid0Arg<ZEPAsynchronousIterator>(this, &ZEPAsynchronousIterator::GetRecordBatch));
  loadObjectThread_ = std::make_unique<MVThread>(call);
  loadObjectThread_->Start();
}

void ZEPAsynchronousIterator::StopProducer() {
  if (!loadObjectThread_) return;
  stopSemaphore_.post();
  fullSemaphore_.post();  // wakes a producer that waits for room
  os_this_thread::wait_for_thread(*loadObjectThread_);
  loadObjectThread_.reset();

  stopSemaphore_.reset();
  std::deque<ZEPObject> dropped;
  {
    Lock queueLock(queueCS_);
    dropped.swap(internalObjectQueue_);
  }
  ZEPObject oldCurrent;
  {
    Lock currentLock(currentCS_);
    oldCurrent = std::move(current_);
  }
  {
    Lock endLock(isAtEndCS_);
    isAtEnd_ = false;
  }
  fullSemaphore_.reset();
  emptySemaphore_.reset();
  // The dropped handles go here, outside every lock.
}

void ZEPAsynchronousIterator::GetRecordBatch() {
  ZEPStatus status;
  bool entered = false;
  try {
    status = ZEPThreadApartment::gGet().Enter();
    entered = status.IsOk();
    if (entered) {
      {
        Lock endLock(isAtEndCS_);
        isAtEnd_ = false;
      }
      for (;;) {
        ZEPStatus step = wrapped_.GetNext();
        if (!step.IsOk()) {
          status = step;
          break;
        }
        ZEPObject object = wrapped_.GetObject();
        {
          Lock queueLock(queueCS_);
          internalObjectQueue_.push_back(std::move(object));
        }
        emptySemaphore_.post();
        if (stopSemaphore_.posted()) break;
        // Wait for room; every wake looks at the queue again, since the
        // event may have been posted before the consumer made room.
        for (;;) {
          size_t held;
          {
            Lock queueLock(queueCS_);
            held = internalObjectQueue_.size();
          }
          if (readSize_ == 0 || held < readSize_ || stopSemaphore_.posted()) break;
          fullSemaphore_.wait();
          fullSemaphore_.reset();
        }
        if (stopSemaphore_.posted()) break;
      }
    }
  }
  ZEP_CATCH_ALL(status)

  // The failure is in the slot before the end is: a caller that sees the
  // end 3051 finds the failure when it looks.
  status.Delete(ZEPStatus(ZEP::Error, ZEPMsg::EndOfIteration));
  if (!status.IsOk()) ZEPAdapter::gAddError(status);
  {
    Lock endLock(isAtEndCS_);
    isAtEnd_ = true;
  }
  emptySemaphore_.post();
  if (entered) ZEPThreadApartment::gGet().Leave();
}

ZEPStatus ZEPAsynchronousIterator::vGetNext() {
  if (!async_) return wrapped_.GetNext();
  ZEPObject previous;  // the old current object, released after the locks
  for (;;) {
    {
      Lock queueLock(queueCS_);
      if (!internalObjectQueue_.empty()) {
        {
          Lock currentLock(currentCS_);
          previous = std::move(current_);
          current_ = std::move(internalObjectQueue_.front());
        }
        internalObjectQueue_.pop_front();
        if (readSize_ != 0 && internalObjectQueue_.size() <= readSize_ / 2) fullSemaphore_.post();
        emptySemaphore_.reset();
        return ZEPStatus();
      }
    }
    bool atEnd;
    {
      Lock endLock(isAtEndCS_);
      atEnd = isAtEnd_;
    }
    if (atEnd) {
      // The producer queues its last object before it sets the flag: an
      // object that arrived after the look above is still to be taken.
      Lock queueLock(queueCS_);
      if (internalObjectQueue_.empty()) return ZEPError(__FILE__, __LINE__, ZEPMsg::EndOfIteration);
      continue;
    }
    emptySemaphore_.wait();
    emptySemaphore_.reset();
  }
}

ZEPData ZEPAsynchronousIterator::vGetData(unsigned prmOrder) const {
  if (!async_) return wrapped_.GetData(prmOrder);
  Lock currentLock(currentCS_);
  // No current object yet: Undefined, and nothing in the error slot.
  if (current_.GetInternalObjectP() == nullptr) return ZEPData();
  return current_.GetData(prmOrder, 0, ZEPObject::AllElements);
}

ZEPObject ZEPAsynchronousIterator::vGetObject() const {
  if (!async_) return wrapped_.GetObject();
  Lock currentLock(currentCS_);
  return current_;
}

ZEPStatus ZEPAsynchronousIterator::vReset() {
  StopProducer();
  ZEPStatus status = wrapped_.Reset();
  if (async_) StartProducer();
  return status;
}
