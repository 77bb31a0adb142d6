// ZEPAsynchronousIterator: reads the objects of another iterator ahead on a
// producer thread into a bounded queue, so that a slow backend fetches while
// the caller works on the objects it already has.
//
//   ZEPIterator it = (new ZEPAsynchronousIterator(slowImplP, 64))->NewIterator();
//   while (it.GetNext().IsOk()) { ZEPObject o = it.GetObject(); ... }
//
// It follows the ordinary iterator protocol: GetNext until the end ZEPMsg::EndOfIteration (3051). The
// producer starts at construction and keeps at most the read size objects
// ahead (0: no bound); once the queue is full it sleeps until the caller has
// taken it down to half, so it refills in batches rather than one object at
// a time. A failure of the wrapped iterator (or an exception in the
// producer, or a failure to enter the thread's apartment) ends the
// prefetching: the caller gets the objects read before it, then the end
// ZEPMsg::EndOfIteration (3051), and the failure itself is in the library's error slot.
//
// SetAsynchronous(false) switches to plain pass-through: the running producer
// is stopped and the iteration starts over on the caller's thread. Reset and
// destruction stop the producer too, and return only once it has ended.
//
// Threads: the wrapper belongs to one caller thread (GetNext, GetObject,
// GetData, Reset, SetAsynchronous and destruction); the wrapped iterator is
// used only by the producer while one runs. Object handles are made on the
// producer thread and released on the caller's; the class's live-object
// cache guards its counts with its own lock, so no other hand-over is needed.
// Whether the wrapped iterator may be driven from another thread than the
// one that made it is the adapter's matter.
#ifndef ZEPLIB_ZEPASYNCHRONOUSITERATOR_H
#define ZEPLIB_ZEPASYNCHRONOUSITERATOR_H

#include <deque>
#include <memory>

#include "ZEPIterator.h"
#include "ZEPObject.h"
#include "ZEPStatus.h"
#include "mvcore/os_sync.h"

class MVThread;

class ZEPAsynchronousIterator : public ZEPInternalIterator {
 public:
  // Takes ownership of prmIterP (not null) and iterates over its class;
  // starts prefetching at once, at most prmBatchSize objects ahead.
  ZEPAsynchronousIterator(ZEPInternalIterator* prmIterP, unsigned prmBatchSize);

  // Stops a running producer, sets the mode and starts the iteration over
  // (vReset): true prefetches, false passes every call straight through.
  ZEPStatus SetAsynchronous(bool Async);
  bool IsAsynchronous() const { return async_; }

 protected:
  // Stops the producer, then deletes the wrapped iterator.
  ~ZEPAsynchronousIterator() override;

  // The next object of the queue, waiting for the producer when it is
  // empty; ZEPMsg::EndOfIteration (3051) once the producer has finished and the queue is drained.
  ZEPStatus vGetNext() override;
  // Attribute prmOrder of the current object; Undefined before the first.
  ZEPData vGetData(unsigned prmOrder) const override;
  ZEPObject vGetObject() const override;
  // Stops the producer, resets the wrapped iterator (its status is the
  // result) and, when prefetching, starts a new producer.
  ZEPStatus vReset() override;

 private:
  ZEPAsynchronousIterator(ZEPIterator&& prmWrapped, unsigned prmBatchSize);

  // The producer thread's routine.
  void GetRecordBatch();
  void StartProducer();
  // Asks the producer to stop, waits for its thread, then empties the
  // queue and the current object and clears the end flag and the events.
  void StopProducer();

  ZEPIterator wrapped_;  // owns the wrapped implementation
  const unsigned readSize_;
  bool async_;

  std::deque<ZEPObject> internalObjectQueue_;  // queueCS_
  ZEPObject current_;                           // currentCS_
  bool isAtEnd_;                                // isAtEndCS_

  os_event_semaphore fullSemaphore_;   // room in the queue
  os_event_semaphore emptySemaphore_;  // a new object, or the producer's end
  os_event_semaphore stopSemaphore_;   // the producer is asked to stop

  std::unique_ptr<MVThread> loadObjectThread_;  // caller's thread only

  // Lock order: queueCS_ may be followed by currentCS_; isAtEndCS_ is never
  // taken while queueCS_ is held; no thread waits on an event holding one.
  mutable os_critical_section queueCS_;
  mutable os_critical_section currentCS_;
  mutable os_critical_section isAtEndCS_;
};

#endif  // ZEPLIB_ZEPASYNCHRONOUSITERATOR_H
