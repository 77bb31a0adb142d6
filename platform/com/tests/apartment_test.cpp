// Apartments: per-thread kind and nesting, and the failure hook.
#include <gtest/gtest.h>

#include <thread>

#include "comrt/com.h"

namespace {

// Runs f on a fresh thread so that no apartment state leaks between tests.
template <class F>
void OnNewThread(F f) {
  std::thread t(f);
  t.join();
}

TEST(ComApartment, NestingAndModes) {
  OnNewThread([] {
    EXPECT_EQ(com::CurrentApartment(), com::Apartment::None);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(com::CurrentApartment(), com::Apartment::SingleThreaded);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(com::ApartmentInitCount(), 2);
    CoUninitialize();
    EXPECT_EQ(com::CurrentApartment(), com::Apartment::SingleThreaded);
    CoUninitialize();
    EXPECT_EQ(com::CurrentApartment(), com::Apartment::None);
    CoUninitialize();  // unmatched: ignored
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(com::CurrentApartment(), com::Apartment::MultiThreaded);
    CoUninitialize();
  });
  OnNewThread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    std::thread other([] {  // each thread has its own apartment
      EXPECT_EQ(com::CurrentApartment(), com::Apartment::None);
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
      CoUninitialize();
    });
    other.join();
    CoUninitialize();
  });
}

TEST(ComApartment, FailureHook) {
  OnNewThread([] {
    com::SetCoInitializeFailureForTesting(E_OUTOFMEMORY);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), E_OUTOFMEMORY);
    EXPECT_EQ(com::CurrentApartment(), com::Apartment::None);
    com::SetCoInitializeFailureForTesting(S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  });
}

}  // namespace
