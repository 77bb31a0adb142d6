// ZEPExceptionHandler: turns an exception caught at a component border into
// a status added to the caller's status; RemoveUnwantedStatus strips the
// transfer's and the user exits' control values from a status.
//
// A border runs its body in one try block followed by ZEP_CATCH_ALL(status),
// which catches every kind in an order where each class is caught before
// the classes it derives from:
//
//   ZEPStatus st;
//   try {
//     ...
//   }
//   ZEP_CATCH_ALL(st)
#ifndef ZEPLIB_ZEPEXCEPTIONHANDLER_H
#define ZEPLIB_ZEPEXCEPTIONHANDLER_H

#include <exception>

#include "ZEP.h"
#include "ZEPStatus.h"
#include "comrt/errorinfo.h"
#include "mvcore/MVException.h"
#include "mvcore/os_error.h"

// prmObject is the caught object, of the class that prmType names (null for
// a catch-all clause); prmFile and prmLine are those of the catch clause.
// Adds to prmStatus:
//   ExceptionZEP        the thrown status without its control values, when
//                       anything but Ok is left;
//   ExceptionMV         Fatal ZEPMsg::SystemError (3091), contexts "Detail" (text) and "Stack";
//   ExceptionOS, ExceptionMS, ExceptionOSToolkit
//                       Fatal ZEPMsg::SystemError (3091), context "Detail";
//   ExceptionCOM        Fatal ZEPMsg::ComError (3016), contexts "Value" (the HRESULT in hex),
//                       "Message" (its text), and "Description" and
//                       "Source" when the error carries them;
//   anything else, a null object or an unknown kind: Fatal ZEPMsg::UnknownException (3007).
void ZEPExceptionHandler(const char* prmFile, unsigned prmLine, ZEP::ExceptionType prmType,
                         const void* prmObject, ZEPStatus& prmStatus);

// Removes from prmStatus itself every member of value ZEPMsg::SkipObject (3049),
// ZEPMsg::AbortTransfer (3050) or ZEPMsg::SkipDefault (3088), whatever its severity (a single
// such status is cleared), and returns a second handle to it.
ZEPStatus RemoveUnwantedStatus(ZEPStatus& prmStatus);

// The catch clauses of a component border, adding to prmStatus.
#define ZEP_CATCH_ALL(prmStatus)                                                      \
  catch (const ZEPStatus& zepCaught) {                                                \
    ZEPExceptionHandler(__FILE__, __LINE__, ZEP::ExceptionZEP, &zepCaught, prmStatus); \
  }                                                                                   \
  catch (const com::ComError& zepCaught) {                                            \
    ZEPExceptionHandler(__FILE__, __LINE__, ZEP::ExceptionCOM, &zepCaught, prmStatus); \
  }                                                                                   \
  catch (const MVException& zepCaught) {                                              \
    ZEPExceptionHandler(__FILE__, __LINE__, ZEP::ExceptionMV, &zepCaught, prmStatus);  \
  }                                                                                   \
  catch (const os_exception& zepCaught) {                                             \
    ZEPExceptionHandler(__FILE__, __LINE__, ZEP::ExceptionOS, &zepCaught, prmStatus);  \
  }                                                                                   \
  catch (const os_toolkit_error& zepCaught) {                                         \
    ZEPExceptionHandler(__FILE__, __LINE__, ZEP::ExceptionOSToolkit, &zepCaught,       \
                        prmStatus);                                                   \
  }                                                                                   \
  catch (const std::exception& zepCaught) {                                           \
    ZEPExceptionHandler(__FILE__, __LINE__, ZEP::ExceptionMS, &zepCaught, prmStatus);  \
  }                                                                                   \
  catch (...) {                                                                       \
    ZEPExceptionHandler(__FILE__, __LINE__, ZEP::ExceptionUndef, nullptr, prmStatus);  \
  }

#endif  // ZEPLIB_ZEPEXCEPTIONHANDLER_H
