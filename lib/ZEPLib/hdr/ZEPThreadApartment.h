// ZEPThreadApartment: the hook through which a thread that the library
// starts enters and leaves the apartment of its platform's component model.
//
// The library's own threads (the producer of ZEPAsynchronousIterator) call
// Enter when they start and Leave, only after a successful Enter, when they
// end. The default hook does nothing and succeeds, so the library needs no
// component runtime; a program that runs on one installs a hook that joins a
// single-threaded apartment there. Install it once, before the library
// starts threads, and keep it alive while it is installed.
#ifndef ZEPLIB_ZEPTHREADAPARTMENT_H
#define ZEPLIB_ZEPTHREADAPARTMENT_H

#include "ZEPStatus.h"

class ZEPThreadApartment {
 public:
  ZEPThreadApartment() = default;
  ZEPThreadApartment(const ZEPThreadApartment&) = delete;
  ZEPThreadApartment& operator=(const ZEPThreadApartment&) = delete;
  virtual ~ZEPThreadApartment();

  // Joins the calling thread to an apartment; the empty status on success.
  virtual ZEPStatus Enter();
  // Leaves the apartment that Enter joined.
  virtual void Leave();

  // The installed hook; the default one while none is.
  static ZEPThreadApartment& gGet();
  // Installs prmHook (null: the default again) and returns the previous
  // hook (null when it was the default). The caller keeps prmHook alive
  // while it is installed.
  static ZEPThreadApartment* gSet(ZEPThreadApartment* prmHook);
};

#endif  // ZEPLIB_ZEPTHREADAPARTMENT_H
