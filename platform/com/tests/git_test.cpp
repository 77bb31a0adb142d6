// The Global Interface Table, reached through CoCreateInstance and used
// from two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "comrt/com.h"
#include "testobjects.h"

namespace {

com::Ptr<IGlobalInterfaceTable> Table() {
  com::Ptr<IGlobalInterfaceTable> git;
  EXPECT_EQ(git.CreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  return git;
}

TEST(ComGit, RegisterGetRevoke) {
  com::Ptr<IGlobalInterfaceTable> git = Table();
  ASSERT_TRUE(git);
  EXPECT_EQ(Table().Get(), git.Get());  // one table per process

  auto* probe = new comtest::Probe(5);
  uint32_t cookie = 0;
  ASSERT_EQ(git->RegisterInterfaceInGlobal(static_cast<comtest::IProbe*>(probe), comtest::IID_IProbe, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  uint32_t none = 0;
  EXPECT_EQ(git->RegisterInterfaceInGlobal(static_cast<comtest::IProbe*>(probe), IID_IDispatch, &none), E_NOINTERFACE);
  probe->Release();  // the table holds it now
  EXPECT_EQ(probe->Refs(), 1u);

  comtest::IProbe* got = nullptr;
  ASSERT_EQ(git->GetInterfaceFromGlobal(cookie, comtest::IID_IProbe, reinterpret_cast<void**>(&got)), S_OK);
  EXPECT_EQ(got->Value(), 5);
  got->Release();

  const int live = comtest::gLiveProbes;
  ASSERT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(comtest::gLiveProbes, live - 1);  // the last reference went with the cookie
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, comtest::IID_IProbe, &p), E_INVALIDARG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
}

TEST(ComGit, TwoThreadsShareACookie) {
  com::Ptr<IGlobalInterfaceTable> git = Table();
  auto* raw = new comtest::Probe(9);
  com::Ptr<comtest::IProbe> probe(raw, false);
  uint32_t cookie = 0;
  ASSERT_EQ(git->RegisterInterfaceInGlobal(probe, comtest::IID_IProbe, &cookie), S_OK);

  // Two threads fetch and call the object many times while the main thread
  // registers and revokes other cookies.
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      for (int i = 0; i < 2000; ++i) {
        com::Ptr<comtest::IProbe> p;
        if (git->GetInterfaceFromGlobal(cookie, comtest::IID_IProbe, p.GetVoidAddress()) == S_OK && p->Value() == 9) ++calls;
      }
      CoUninitialize();
    });
  }
  for (int i = 0; i < 500; ++i) {
    com::Ptr<comtest::IProbe> other(new comtest::Probe(i), false);
    uint32_t c = 0;
    ASSERT_EQ(git->RegisterInterfaceInGlobal(other, comtest::IID_IProbe, &c), S_OK);
    ASSERT_NE(c, cookie);
    ASSERT_EQ(git->RevokeInterfaceFromGlobal(c), S_OK);
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(calls, 4000);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(raw->Refs(), 1u);
}

TEST(ComGit, RevokeWhileAnotherThreadHoldsThePointer) {
  com::Ptr<IGlobalInterfaceTable> git = Table();
  auto* probe = new comtest::Probe(1);
  uint32_t cookie = 0;
  ASSERT_EQ(git->RegisterInterfaceInGlobal(static_cast<comtest::IProbe*>(probe), comtest::IID_IProbe, &cookie), S_OK);
  probe->Release();
  com::Ptr<comtest::IProbe> held;
  std::thread t([&] { git->GetInterfaceFromGlobal(cookie, comtest::IID_IProbe, held.GetVoidAddress()); });
  t.join();
  ASSERT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(held->Value(), 1);  // still alive through the thread's reference
}

}  // namespace
