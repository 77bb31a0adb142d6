// ZEPExceptionHandler: turns an exception caught at a component border into
// a status added to the caller's status.
//
// MINIMAL FORM: a thrown ZEPStatus, the core library's MVException, a
// standard exception and everything else are handled; the catalogue texts
// of 3007 and 3091, the removal of the control values 3049, 3050 and 3088
// (RemoveUnwantedStatus), and the toolkit and COM kinds come with the
// catalogues.
#ifndef ZEPLIB_ZEPEXCEPTIONHANDLER_H
#define ZEPLIB_ZEPEXCEPTIONHANDLER_H

#include "ZEP.h"

class ZEPStatus;

// prmObject is the caught object (null for a catch-all clause). prmFile and
// prmLine are those of the catch clause.
void ZEPExceptionHandler(const char* prmFile, unsigned prmLine, ZEP::ExceptionType prmType,
                         const void* prmObject, ZEPStatus& prmStatus);

#endif  // ZEPLIB_ZEPEXCEPTIONHANDLER_H
