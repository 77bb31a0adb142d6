// Per-thread apartment bookkeeping for CoInitializeEx/CoUninitialize.
#include "comrt/apartment.h"

#include <atomic>

namespace {

struct ThreadApartment {
  com::Apartment kind = com::Apartment::None;
  int count = 0;
};
thread_local ThreadApartment tApartment;

std::atomic<HRESULT> gFailure{S_OK};

}  // namespace

HRESULT CoInitializeEx(void*, uint32_t dwCoInit) {
  const HRESULT failure = gFailure.load();
  if (FAILED(failure)) return failure;
  const com::Apartment kind = (dwCoInit & COINIT_APARTMENTTHREADED) ? com::Apartment::SingleThreaded
                                                                     : com::Apartment::MultiThreaded;
  ThreadApartment& a = tApartment;
  if (a.count > 0) {
    if (a.kind != kind) return RPC_E_CHANGED_MODE;
    ++a.count;
    return S_FALSE;
  }
  a.kind = kind;
  a.count = 1;
  return S_OK;
}

HRESULT CoInitialize(void* pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  ThreadApartment& a = tApartment;
  if (a.count == 0) return;
  if (--a.count == 0) a.kind = com::Apartment::None;
}

namespace com {

Apartment CurrentApartment() { return tApartment.kind; }
int ApartmentInitCount() { return tApartment.count; }
void SetCoInitializeFailureForTesting(HRESULT hr) { gFailure.store(FAILED(hr) ? hr : S_OK); }

}  // namespace com
