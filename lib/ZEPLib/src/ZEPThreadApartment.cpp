// ZEPThreadApartment: the default hook and the installed one.
#include "ZEPThreadApartment.h"

#include <atomic>

namespace {
std::atomic<ZEPThreadApartment*> gInstalled{nullptr};
}  // namespace

ZEPThreadApartment::~ZEPThreadApartment() = default;

ZEPStatus ZEPThreadApartment::Enter() { return ZEPStatus(); }

void ZEPThreadApartment::Leave() {}

ZEPThreadApartment& ZEPThreadApartment::gGet() {
  static ZEPThreadApartment defaultHook;
  ZEPThreadApartment* installed = gInstalled.load();
  return installed != nullptr ? *installed : defaultHook;
}

ZEPThreadApartment* ZEPThreadApartment::gSet(ZEPThreadApartment* prmHook) {
  return gInstalled.exchange(prmHook);
}
