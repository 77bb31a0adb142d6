// comrt/apartment.h: per-thread initialisation of the runtime.
//
// CoInitializeEx records the apartment kind of the calling thread and counts
// nested calls; CoUninitialize undoes one.  In-process objects here are free
// to be called from any thread, so the kind is recorded, not enforced.
#pragma once

#include <cstdint>

#include "comrt/hresult.h"

inline constexpr uint32_t COINIT_MULTITHREADED = 0x0;
inline constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;
inline constexpr uint32_t COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr uint32_t COINIT_SPEED_OVER_MEMORY = 0x8;

// S_OK for the thread's first call, S_FALSE for a nested call of the same
// kind, RPC_E_CHANGED_MODE (nothing counted) for a call of the other kind.
HRESULT CoInitializeEx(void* pvReserved, uint32_t dwCoInit);
HRESULT CoInitialize(void* pvReserved);
// Undoes one successful CoInitializeEx; the last one leaves the thread
// uninitialised.  Calls without a matching CoInitializeEx are ignored.
void CoUninitialize();

namespace com {

enum class Apartment { None, SingleThreaded, MultiThreaded };

// The calling thread's apartment kind, and how many CoInitializeEx calls
// wait for their CoUninitialize.
Apartment CurrentApartment();
int ApartmentInitCount();

// Test hook: while set to a failure code, every CoInitializeEx answers it
// without recording anything.  S_OK switches the hook off.
void SetCoInitializeFailureForTesting(HRESULT hr);

}  // namespace com
