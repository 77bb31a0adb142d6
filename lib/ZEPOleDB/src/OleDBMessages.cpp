// OleDBMessages: the plug-in catalogue and the analysis of database errors.
#include "OleDBMessages.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "ZEPData.h"
#include "ZEPError.h"
#include "ZEPMessage.h"
#include "comrt/errorinfo.h"

namespace {
std::unique_ptr<ZEPMessage>& Catalogue() {
  static std::unique_ptr<ZEPMessage> catalogue;
  return catalogue;
}

// Writes the code as unsigned lowercase hex after "0x"; for example, a code of 255 becomes "0xff".
std::string Hex(HRESULT prmCode) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(prmCode));
  return buffer;
}
}  // namespace

std::string OleDBMessages::ModuleDirectory() {
  Dl_info info{};
  // Looks up the shared object that contains this very function, so the folder is the plug-in's
  // own and not the host program's; if the lookup fails, the current directory is used.
  if (dladdr(reinterpret_cast<const void*>(&OleDBMessages::ModuleDirectory), &info) == 0 ||
      info.dli_fname == nullptr)
    return "./";
  const std::string file = info.dli_fname;
  const std::size_t slash = file.rfind('/');
  // Keeps everything up to and including the last slash, so "/opt/lib/plugin.so" gives
  // "/opt/lib/"; a path with no slash falls back to "./".
  return slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
}

void OleDBMessages::Open(const char* prmLanguage) {
  // Destroys the old catalogue before the new one is built, so two catalogues never exist at once.
  Close();
  // Without the library's catalogue there is no language to follow.
  const char* language = (prmLanguage && *prmLanguage) ? prmLanguage : "ENU";
  // Passes Arguments so the catalogue knows which conversions each message number reads from its
  // variable arguments.
  Catalogue() =
      std::make_unique<ZEPMessage>(ModuleDirectory().c_str(), "OleDBMsgFile", language, &OleDBMessages::Arguments);
}

void OleDBMessages::Close() { Catalogue().reset(); }

ZEPMessage* OleDBMessages::Get() { return Catalogue().get(); }

std::string OleDBMessages::Text(int prmNumber) {
  if (ZEPMessage* m = Get()) return m->FetchMessage(prmNumber);
  return "OleDB message " + std::to_string(prmNumber) + " (no catalogue open)";
}

const char* OleDBMessages::Arguments(int prmNumber) {
  // Each case returns one "%s" per const char* argument listed for that number in the header; an
  // unknown number takes no arguments.
  switch (prmNumber) {
    case OleDBMsgBinaryColumn:
    case OleDBMsgBadDate:
    case OleDBMsgBadFloat:
    case OleDBMsgDateFraction:
    case OleDBMsgDateIsNoDate:
      return "%s%s";
    case OleDBMsgConnectionLost:
      return "%s%s";
    case OleDBMsgNumberRounded:
    case OleDBMsgTypeNotCarried:
      return "%s%s%s";
    case OleDBMsgTextCut:
    case OleDBMsgDateMayBeInfinity:
    case OleDBMsgNoSchema:
      return "%s";
    default:
      return "";
  }
}

// The caller must pass exactly the arguments that Arguments gives for prmNumber; without an open
// catalogue they are never read.
std::string OleDBMessages::Format(int prmNumber, ...) {
  ZEPMessage* m = Get();
  if (!m) return "OleDB message " + std::to_string(prmNumber) + " (no catalogue open)";
  va_list args;
  va_start(args, prmNumber);
  std::string text = m->FetchMessage(prmNumber, args);
  va_end(args);
  return text;
}

ZEPStatus AnalyseError(const com::ComError& prmError, const ado::ErrorsPtr& prmErrors) {
  ZEPStatus ret = ZEPError(__FILE__, __LINE__, ZEPMsg::ComError);
  const long count = prmErrors ? prmErrors->Count() : 0;
  // With no provider errors to list, the details come from the COM error itself.
  if (count == 0) {
    ret.SetContext("Error", ZEPData(Hex(prmError.Error())));
    ret.SetContext("Description", ZEPData(prmError.Description()));
    ret.SetContext("ErrorMessage", ZEPData(std::string(prmError.ErrorMessage())));
    ret.SetContext("Source", ZEPData(prmError.Source()));
    return ret;
  }
  // Each provider error becomes its own sub-status under the Error 3016; every sub-status repeats
  // the same ErrorMessage from prmError.
  for (long i = 0; i < count; ++i) {
    const ado::ErrorPtr e = prmErrors->Item(i);
    ZEPStatus sub = ZEPError(__FILE__, __LINE__, ZEPMsg::ProviderError);
    sub.SetContext("ErrorMessage", ZEPData(std::string(prmError.ErrorMessage())));
    sub.SetContext("Error", ZEPData(Hex(e->Number())));
    sub.SetContext("Description", ZEPData(e->Description()));
    sub.SetContext("NativeError", ZEPData(e->NativeError(), ZEP::Integer));
    sub.SetContext("Source", ZEPData(e->Source()));
    sub.SetContext("SQLState", ZEPData(e->SQLState()));
    ret.Add(sub);
  }
  return ret;
}

void AddConnectionLost(ZEPStatus& prmStatus, const ado::ErrorsPtr& prmErrors, const std::string& prmConnection) {
  const long count = prmErrors ? prmErrors->Count() : 0;
  for (long i = 0; i < count; ++i) {
    const std::string state = prmErrors->Item(i)->SQLState();
    // The connection itself is gone: a transaction the database merely rolled
    // back (40003, 25P02, a deadlock victim) loses its batch, not the step.
    const bool lost = state.compare(0, 2, "08") == 0 ||
                      (state.size() == 5 && state.compare(0, 4, "57P0") == 0 && state[4] >= '1' && state[4] <= '4');
    if (!lost) continue;
    prmStatus.Add(ZEPFatalStr(
        __FILE__, __LINE__, "%s",
        OleDBMessages::Format(OleDBMsgConnectionLost, prmConnection.c_str(), state.c_str()).c_str()));
    // Stops at the first match, so at most one Fatal is added however many errors report a lost
    // connection.
    return;
  }
}
