// ZEPExceptionHandler and RemoveUnwantedStatus.
#include "ZEPExceptionHandler.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "ZEPError.h"

namespace {

// Fatal 3091 for a caught exception, with the exception's text as "Detail".
ZEPStatus Detailed(const char* prmFile, unsigned prmLine, const char* prmDetail) {
  // A null detail becomes "", so every such status carries a "Detail" entry.
  ZEPStatus s = ZEPFatal(prmFile, prmLine, ZEPMsg::SystemError);
  s.SetContext("Detail", ZEPData(prmDetail ? prmDetail : ""));
  return s;
}

ZEPStatus FromComError(const char* prmFile, unsigned prmLine, const com::ComError& prmError) {
  ZEPStatus s = ZEPFatal(prmFile, prmLine, ZEPMsg::ComError);
  // The HRESULT as the unsigned 32-bit word it is: a long would sign-extend.
  char value[16];
  // E.g. an Error() of -2147467259 prints as "80004005".
  std::snprintf(value, sizeof value, "%x", static_cast<std::uint32_t>(prmError.Error()));
  s.SetContext("Value", ZEPData(value));
  if (!prmError.Description().empty()) s.SetContext("Description", ZEPData(prmError.Description()));
  std::string message = prmError.ErrorMessage();
  // A trailing "\r\n" is stripped one character at a time: '\n' first, since it is the last
  // character, then '\r'. The reverse order would strip nothing.
  if (!message.empty() && message.back() == '\n') message.pop_back();
  if (!message.empty() && message.back() == '\r') message.pop_back();
  s.SetContext("Message", ZEPData(message));
  if (!prmError.Source().empty()) s.SetContext("Source", ZEPData(prmError.Source()));
  return s;
}

// The control values of the transfer and of the user exits.
const ZEPStatus& ControlValues() {
  // Built once, on the first call, as a function-local static.
  static const ZEPStatus list = [] {
    ZEPStatus s;
    s.Add(ZEPStatus(ZEP::Error, ZEPMsg::SkipObject));
    s.Add(ZEPStatus(ZEP::Error, ZEPMsg::AbortTransfer));
    s.Add(ZEPStatus(ZEP::Error, ZEPMsg::SkipDefault));
    return s;
  }();
  return list;
}

}  // namespace

ZEPStatus RemoveUnwantedStatus(ZEPStatus& prmStatus) {
  // The control values are deleted from the caller's status in place, and that same status is also
  // returned.
  prmStatus.Delete(ControlValues());
  return prmStatus;
}

void ZEPExceptionHandler(const char* prmFile, unsigned prmLine, ZEP::ExceptionType prmType,
                         const void* prmObject, ZEPStatus& prmStatus) {
  // A null object, or a type outside the ExceptionZEP..ExceptionCOM range, becomes ExceptionUndef.
  // The casts below then run only on a known kind with an object, and everything else reaches the
  // UnknownException default.
  if (prmObject == nullptr || static_cast<int>(prmType) < ZEP::ExceptionZEP ||
      static_cast<int>(prmType) > ZEP::ExceptionCOM) {
    prmType = ZEP::ExceptionUndef;
  }
  switch (prmType) {
    case ZEP::ExceptionZEP: {
      // A local copy is filtered, so the thrown status itself is left unchanged; only a non-Ok
      // remainder is added.
      ZEPStatus thrown = *static_cast<const ZEPStatus*>(prmObject);
      RemoveUnwantedStatus(thrown);
      if (!thrown.IsOk()) prmStatus.Add(thrown);
      return;
    }
    case ZEP::ExceptionMV: {
      const MVException& e = *static_cast<const MVException*>(prmObject);
      ZEPStatus s = Detailed(prmFile, prmLine, e.what());
      // The stack is known only while the trace runs.
      const std::string stack = e.GetStackText();
      if (!stack.empty()) s.SetContext("Stack", ZEPData(stack));
      prmStatus.Add(s);
      return;
    }
    case ZEP::ExceptionOS:
      // Each cast trusts prmType: prmObject must really point to the type the caller named.
      prmStatus.Add(Detailed(prmFile, prmLine, static_cast<const os_exception*>(prmObject)->what()));
      return;
    case ZEP::ExceptionMS:
      prmStatus.Add(Detailed(prmFile, prmLine, static_cast<const std::exception*>(prmObject)->what()));
      return;
    case ZEP::ExceptionOSToolkit:
      prmStatus.Add(
          Detailed(prmFile, prmLine, static_cast<const os_toolkit_error*>(prmObject)->what()));
      return;
    case ZEP::ExceptionCOM:
      // COM errors carry more than a text: the HRESULT, description, message and source go into
      // the status context.
      prmStatus.Add(FromComError(prmFile, prmLine, *static_cast<const com::ComError*>(prmObject)));
      return;
    default:
      prmStatus.Add(ZEPFatal(prmFile, prmLine, ZEPMsg::UnknownException));
      return;
  }
}
