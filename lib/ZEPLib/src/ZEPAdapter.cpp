// ZEPAdapter: the error slot. (Minimal form; see ZEPAdapter.h.)
#include "ZEPAdapter.h"

#include <mutex>

namespace {

// Built on first use, so that it exists before any other static of the
// process reports into it.
struct ErrorSlot {
  std::recursive_mutex lock;
  ZEPStatus status;
};

ErrorSlot& Slot() {
  static ErrorSlot slot;
  return slot;
}

}  // namespace

ZEPStatus ZEPAdapter::gAddError(const ZEPStatus& prmError) {
  ErrorSlot& slot = Slot();
  std::lock_guard<std::recursive_mutex> guard(slot.lock);
  slot.status.Add(prmError);
  return prmError;
}

ZEPStatus ZEPAdapter::gGetError(bool prmErase) {
  ErrorSlot& slot = Slot();
  std::lock_guard<std::recursive_mutex> guard(slot.lock);
  ZEPStatus result = slot.status;
  if (prmErase) slot.status.Clear();
  return result;
}
