// ZEPExceptionHandler. (Minimal form; see ZEPExceptionHandler.h.)
#include "ZEPExceptionHandler.h"

#include <exception>

#include "ZEPError.h"
#include "mvcore/MVException.h"

void ZEPExceptionHandler(const char* prmFile, unsigned prmLine, ZEP::ExceptionType prmType,
                         const void* prmObject, ZEPStatus& prmStatus) {
  if (prmObject == nullptr) prmType = ZEP::ExceptionUndef;
  switch (prmType) {
    case ZEP::ExceptionZEP: {
      const ZEPStatus& thrown = *static_cast<const ZEPStatus*>(prmObject);
      if (!thrown.IsOk()) prmStatus.Add(thrown);
      return;
    }
    case ZEP::ExceptionMV: {
      const MVException& e = *static_cast<const MVException*>(prmObject);
      ZEPStatus s = ZEPErrorCondition(ZEP::Fatal, 3091, prmFile, prmLine, nullptr);
      s.SetContext("Detail", ZEPData(e.what()));
      s.SetContext("Stack", ZEPData(e.GetStackText()));
      prmStatus.Add(s);
      return;
    }
    case ZEP::ExceptionMS: {
      const std::exception& e = *static_cast<const std::exception*>(prmObject);
      ZEPStatus s = ZEPErrorCondition(ZEP::Fatal, 3091, prmFile, prmLine, nullptr);
      s.SetContext("Detail", ZEPData(e.what()));
      prmStatus.Add(s);
      return;
    }
    default:
      prmStatus.Add(ZEPErrorCondition(ZEP::Fatal, 3007, prmFile, prmLine, nullptr));
      return;
  }
}
