// MVComGitPtr: registration, replacement and fetches on other threads.
#include "MVComGitPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "comrt/com.h"
#include "comrt/object.h"

namespace {

inline constexpr IID IID_ICounter = {0x6A1C3E52, 0x0D4B, 0x4F1E, {0x9C, 0x11, 0x52, 0x7B, 0x30, 0x8E, 0x11, 0x01}};

struct ICounter : IUnknown {
  static constexpr IID iid = IID_ICounter;
  virtual int Next() = 0;

 protected:
  ~ICounter() = default;
};

std::atomic<int> gLive{0};

class Counter final : public com::Object<ICounter> {
 public:
  Counter() { ++gLive; }
  ~Counter() override { --gLive; }
  int Next() override { return ++calls; }
  ULONG Refs() const { return RefCountValue(); }

  std::atomic<int> calls{0};
};

com::Ptr<Counter> MakeCounter() { return com::Ptr<Counter>(new Counter, false); }

// In a process of its own (the table is process-wide and other tests make
// it): a pointer never assigned answers null and makes no table.
TEST(MVComGitPtrDeathTest, GetPBeforeAssignIsNullAndMakesNoTable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        MVComGitPtr<ICounter> p;
        const bool ok = p.IsNull() && !p.GetPtr() && !p.operator->() && !MVComGitPtrBase::gHasGIT();
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(MVComGitPtr, AssignRegistersAndTheDestructorRevokes) {
  const int live = gLive;
  {
    com::Ptr<Counter> c = MakeCounter();
    MVComGitPtr<ICounter> p(c.Get());
    EXPECT_FALSE(p.IsNull());
    EXPECT_NE(p.GetCookie(), MVComGitPtrBase::kNoCookie);
    EXPECT_EQ(c->Refs(), 2u);  // ours and the table's
    EXPECT_EQ(p->Next(), 1);
    EXPECT_EQ(c->Refs(), 2u);  // the temporary of the call is gone
    com::Ptr<ICounter> held = p;
    EXPECT_EQ(held.Get(), static_cast<ICounter*>(c.Get()));
  }
  EXPECT_EQ(gLive, live);  // revoked: the table let go of it
}

TEST(MVComGitPtr, ASecondAssignRevokesTheFirstAndNullClears) {
  com::Ptr<Counter> a = MakeCounter();
  com::Ptr<Counter> b = MakeCounter();
  MVComGitPtr<ICounter> p(a.Get());
  const uint32_t first = p.GetCookie();
  p = b.Get();
  EXPECT_NE(p.GetCookie(), first);
  EXPECT_EQ(a->Refs(), 1u);  // the first registration is gone
  EXPECT_EQ(b->Refs(), 2u);
  p->Next();
  EXPECT_EQ(b->calls, 1);
  EXPECT_EQ(a->calls, 0);

  p = static_cast<ICounter*>(nullptr);
  EXPECT_TRUE(p.IsNull());
  EXPECT_EQ(p.GetCookie(), MVComGitPtrBase::kNoCookie);
  EXPECT_EQ(b->Refs(), 1u);
  EXPECT_FALSE(p.GetPtr());
}

TEST(MVComGitPtr, CopiesRegisterTheObjectAgain) {
  com::Ptr<Counter> a = MakeCounter();
  MVComGitPtr<ICounter> p(a.Get());
  MVComGitPtr<ICounter> q(p);
  EXPECT_NE(q.GetCookie(), p.GetCookie());
  MVComGitPtr<ICounter> r;
  r = q;
  q = static_cast<ICounter*>(nullptr);
  EXPECT_EQ(r->Next(), 1);
  p = p;  // self-assignment keeps the registration
  EXPECT_FALSE(p.IsNull());
  EXPECT_EQ(a->Refs(), 3u);
}

// Assigned on one thread, used on others while the owner reassigns it: a
// fetch sees either object or null, never a dangling one.
TEST(MVComGitPtr, AssignedOnOneThreadUsedOnOthers) {
  com::Ptr<Counter> a = MakeCounter();
  com::Ptr<Counter> b = MakeCounter();
  MVComGitPtr<ICounter> p;
  std::thread owner([&] { p = a.Get(); });
  owner.join();

  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 3; ++t) {
    users.emplace_back([&] {
      while (!stop) {
        if (com::Ptr<ICounter> c = p.GetPtr()) {
          c->Next();
          ++seen;
        }
      }
    });
  }
  for (int i = 0; i < 200; ++i) p = (i % 2) ? static_cast<ICounter*>(a.Get()) : static_cast<ICounter*>(b.Get());
  while (seen < 100) std::this_thread::yield();
  stop = true;
  for (auto& u : users) u.join();
  EXPECT_EQ(a->calls + b->calls, seen.load());
  p = static_cast<ICounter*>(nullptr);
  EXPECT_EQ(a->Refs(), 1u);
  EXPECT_EQ(b->Refs(), 1u);
}

}  // namespace
