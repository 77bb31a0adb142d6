// SERVER_CATCH_ALL: the catch clauses of the main object's methods.
#ifndef ZEPSERVER_SERVERMAINCATCH_H
#define ZEPSERVER_SERVERMAINCATCH_H

#include "ZEPExceptionHandler.h"
#include "comrt/errorinfo.h"
#include "mvcore/MVException.h"

// The catch clauses of every COM method: each kind of exception becomes a
// status through ExceptionHandler, which also aborts the current run.
#define SERVER_CATCH_ALL(prmStatus)                                                      \
  catch (const ZEPStatus& caught) {                                                      \
    ExceptionHandler(__FILE__, __LINE__, ZEP::ExceptionZEP, &caught, prmStatus);        \
  }                                                                                      \
  catch (const com::ComError& caught) {                                                  \
    ExceptionHandler(__FILE__, __LINE__, ZEP::ExceptionCOM, &caught, prmStatus);        \
  }                                                                                      \
  catch (const MVException& caught) {                                                    \
    ExceptionHandler(__FILE__, __LINE__, ZEP::ExceptionMV, &caught, prmStatus);         \
  }                                                                                      \
  catch (const os_exception& caught) {                                                   \
    ExceptionHandler(__FILE__, __LINE__, ZEP::ExceptionOS, &caught, prmStatus);         \
  }                                                                                      \
  catch (const os_toolkit_error& caught) {                                               \
    ExceptionHandler(__FILE__, __LINE__, ZEP::ExceptionOSToolkit, &caught, prmStatus);  \
  }                                                                                      \
  catch (const std::exception& caught) {                                                 \
    ExceptionHandler(__FILE__, __LINE__, ZEP::ExceptionMS, &caught, prmStatus);         \
  }                                                                                      \
  catch (...) {                                                                          \
    ExceptionHandler(__FILE__, __LINE__, ZEP::ExceptionUndef, nullptr, prmStatus);      \
  }

#endif  // ZEPSERVER_SERVERMAINCATCH_H
