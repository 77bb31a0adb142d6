// ZEPErrorCondition: the one place where raised statuses are made.
#include "ZEPError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "MSGLibMessageSource.h"
#include "ZEPAdapter.h"
#include "ZEPMessage.h"
#include "ZEPStatusInternal.h"
#include "mvcore/MVSystem.h"

// Wraps a new ErrorStatus built from the arguments; the message text is passed on as given, with
// no formatting.
ZEPStatus ZEPErrorCondition(ZEP::StatusType prmType, int prmErrorNum, const char* prmFile,
                            unsigned prmLine, const char* prmErrMsg) {
  return ZEPStatus(new ErrorStatus(prmType, prmErrorNum, prmFile, prmLine, prmErrMsg));
}

ZEPStatus ZEPErrorCondition(ZEP::StatusType prmType, int prmErrorNum, const char* prmFile,
                            unsigned prmLine, const char* prmErrMsg, va_list prmArgs) {
  // A message with no '%' cannot consume arguments, so it goes out unformatted and prmArgs is
  // never read; a null message takes this path too.
  if (prmErrMsg == nullptr || std::strchr(prmErrMsg, '%') == nullptr)
    return ZEPErrorCondition(prmType, prmErrorNum, prmFile, prmLine, prmErrMsg);
  // vsnprintf cuts a longer message rather than overflowing.
  char buffer[4096];
  // Output is capped at 4095 characters plus the terminator.
  std::vsnprintf(buffer, sizeof buffer, prmErrMsg, prmArgs);
  return ZEPErrorCondition(prmType, prmErrorNum, prmFile, prmLine, buffer);
}

// The printf-style argument list that each message number expects, e.g. ValueNotConvertible takes
// four strings; messages without arguments give "".
const char* ZEPMsg::Arguments(int prmNumber) {
  switch (prmNumber) {
    case MatchAttributeUnknown: return "%s%s";
    case AttributeOrderInvalid: return "%d%s";
    case TableUnknown: return "%s";
    case PropertyNotWritable: return "%s";
    case CommitLostObjects: return "%d";
    case DeleteUnreferencedSkipped: return "%d";
    case DeleteUnreferencedCut: return "%d";
    case ValueNotConvertible: return "%s%s%s%s";
    default: return "";
  }
}

std::string ZEPLibraryMessage(int prmCode, va_list prmArgs) {
  ZEPMessage* catalogueP = ZEPAdapter::gMessageFileP;
  // With no catalogue loaded, the placeholder text is returned instead of dereferencing a null
  // pointer.
  if (catalogueP == nullptr) return MSGLibMessageSource::kInvalidText;
  return catalogueP->FetchMessage(prmCode, prmArgs);
}

ZEPStatus ZEPGetLastError(const char* prmFile, unsigned prmLine) {
  // Read first: fetching the catalogue text may change errno.
  const int code = errno;
  // An errno of 0 means no failure, so a default (Ok) status is returned.
  if (code == 0) return ZEPStatus();
  ZEPStatus status = ZEPFatal(prmFile, prmLine, ZEPMsg::SystemError);
  char value[16];
  // Zero-padded to 8 hex digits: errno 2 gives "00000002".
  std::snprintf(value, sizeof value, "%08x", static_cast<unsigned>(code));
  status.SetContext("Value", ZEPData(value));
  status.SetContext("Message", ZEPData(MVErrnoText(code)));
  return status;
}
