// ZEPAdapter's process-wide statics: the error slot, the library catalogue
// and the library's load and unload hooks.
#include "ZEPAdapter.h"

#include <filesystem>
#include <mutex>

#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPMessage.h"
#include "mvcore/MVDebug.h"
#include "mvcore/MVSystem.h"

// Defined in this order, and before the load hook below, so that the slot
// and the catalogue pointer exist when the hook runs.
os_critical_section ZEPAdapter::gErrorCSection;
ZEPStatus ZEPAdapter::gErrorInternal;
ZEPMessage* ZEPAdapter::gMessageFileP = nullptr;
ZEPCollection<ZEPProperty> ZEPAdapter::gGlobalProperties;
ZEPAdapter::Manager ZEPAdapter::gManager;
ZEPAdapter::ConnectionMap ZEPAdapter::gConnectionPV;
ZEPTraceSwitch ZEPActivateStack;

ZEPTraceSwitch& ZEPTraceSwitch::operator=(bool prmOn) {
  MVDebug::SetTraceActive(prmOn);
  return *this;
}

ZEPTraceSwitch::operator bool() const { return MVDebug::IsTraceActive(); }

ZEPStatus ZEPAdapter::gAddError(int prmError) {
  std::lock_guard<os_critical_section> guard(gErrorCSection);
  gErrorInternal.Add(ZEPError(prmError));
  return gErrorInternal.Get(ZEPStatus::Last);
}

ZEPStatus ZEPAdapter::gAddError(const char* prmFile, unsigned int prmLine, int prmError) {
  std::lock_guard<os_critical_section> guard(gErrorCSection);
  gErrorInternal.Add(ZEPError(prmFile, prmLine, prmError));
  return gErrorInternal.Get(ZEPStatus::Last);
}

ZEPStatus ZEPAdapter::gAddError(const ZEPStatus& prmError) {
  std::lock_guard<os_critical_section> guard(gErrorCSection);
  gErrorInternal.Add(prmError);
  return prmError;
}

ZEPStatus ZEPAdapter::gGetError(bool prmErase) {
  std::lock_guard<os_critical_section> guard(gErrorCSection);
  ZEPStatus result = gErrorInternal;
  if (prmErase) gErrorInternal.Clear();
  return result;
}

void ZEPAdapter::InitMessageFile(const void* prmModule) {
  CloseMessageFile();
  const std::string modulePath = MVGetModulePath(prmModule);
  const std::string directory = std::filesystem::path(modulePath).parent_path().string();
  gMessageFileP = new ZEPMessage(directory.c_str(), "ZEPLibMsgFile", "ENU", &ZEPMsg::Arguments);
}

void ZEPAdapter::CloseMessageFile() {
  delete gMessageFileP;
  gMessageFileP = nullptr;
}

ZEPMessage& ZEPAdapter::GetMessageFile() {
  if (gMessageFileP != nullptr) return *gMessageFileP;
  // No catalogue: one that has none open answers every fetch as invalid.
  static ZEPMessage closed("", "", "");
  return closed;
}

namespace {

// The library's load and unload hooks: the catalogue is opened from the
// library's own directory when the library is loaded and closed when it is
// unloaded.
struct LibraryLoadHook {
  LibraryLoadHook() {
    ZEPAdapter::InitMessageFile(reinterpret_cast<const void*>(&ZEPAdapter::InitMessageFile));
  }
  ~LibraryLoadHook() { ZEPAdapter::CloseMessageFile(); }
};

LibraryLoadHook gLibraryLoadHook;

}  // namespace
