// ZEPAdapter: the base of every adapter plug-in, with the library's
// process-wide statics.
//
// MINIMAL FORM: only the error slot (gAddError of a status, gGetError) is
// here. The catalogue work adds the message-number forms of gAddError and
// the library globals; the adapter work adds the adapter itself.
#ifndef ZEPLIB_ZEPADAPTER_H
#define ZEPLIB_ZEPADAPTER_H

#include "ZEPStatus.h"

class ZEPAdapter {
 public:
  // The error slot: one status per process where operations that return a
  // pointer, a value or a flag leave their failures. Guarded by a lock.
  //
  // Adds prmError to the slot (ZEPStatus::Add: a status that carries
  // nothing is ignored); returns prmError.
  static ZEPStatus gAddError(const ZEPStatus& prmError);
  // The slot as it stood; prmErase leaves it empty.
  static ZEPStatus gGetError(bool prmErase);
};

#endif  // ZEPLIB_ZEPADAPTER_H
