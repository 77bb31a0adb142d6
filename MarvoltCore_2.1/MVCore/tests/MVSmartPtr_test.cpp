#include "MVSmartPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mvcore/MVCounter.h"
#include "mvvector.h"

namespace {

int gDeleted = 0;

struct Counted {
  MVCORE_DECLARE_REFCOUNT(MVSingleThreadCounter)
  Counted() = default;
  Counted(const Counted&) = default;
  Counted& operator=(const Counted&) = default;
  ~Counted() { ++gDeleted; }
  int value = 0;
  MVSmartPtr<Counted> child;  // a smart pointer held inside a counted object
};

class SmartPtr : public ::testing::Test {
 protected:
  void SetUp() override { gDeleted = 0; }
};

TEST_F(SmartPtr, TwoFromTheSamePointerShareOneCount) {
  Counted* raw = new Counted;
  {
    MVSmartPtr<Counted> a(raw);
    MVSmartPtr<Counted> b(raw);
    EXPECT_EQ(raw->NbRef(), 2u);
    MVSmartPtr<Counted> c(a);
    EXPECT_EQ(raw->NbRef(), 3u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.GetPtr(), raw);
    EXPECT_EQ(a->value, 0);
    (*b).value = 5;
    EXPECT_EQ(raw->value, 5);
  }
  EXPECT_EQ(gDeleted, 1);
}

TEST_F(SmartPtr, AssigningTheHeldObjectChangesNothing) {
  MVSmartPtr<Counted> p(new Counted);
  Counted* raw = p;
  p = raw;
  EXPECT_EQ(raw->NbRef(), 1u);
  MVSmartPtr<Counted>& alias = p;
  p = alias;
  EXPECT_EQ(raw->NbRef(), 1u);
  EXPECT_EQ(gDeleted, 0);
  MVSmartPtr<Counted> q(raw);
  p = q;
  EXPECT_EQ(raw->NbRef(), 2u);
}

// The new reference is taken before the old object goes, so assigning a
// pointer that only the old object holds keeps the new object alive.
TEST_F(SmartPtr, AssignFromAPointerHeldByTheReleasedObject) {
  MVSmartPtr<Counted> p(new Counted);
  p->child = new Counted;
  p->child->value = 42;
  p = p->child;
  EXPECT_EQ(gDeleted, 1);
  ASSERT_FALSE(p.IsNull());
  EXPECT_EQ(p->value, 42);
  EXPECT_EQ(p->NbRef(), 1u);
}

TEST_F(SmartPtr, NullPointers) {
  MVSmartPtr<Counted> n;
  MVSmartPtr<Counted> copy(n);
  copy = n;
  EXPECT_TRUE(n.IsNull());
  EXPECT_TRUE(n == 0);
  EXPECT_FALSE(n != 0);
  EXPECT_TRUE(n == nullptr);
  EXPECT_FALSE(static_cast<bool>(n));
  MVSmartPtr<Counted> p(new Counted);
  EXPECT_TRUE(p != 0);
  p = static_cast<Counted*>(nullptr);
  EXPECT_EQ(gDeleted, 1);
  EXPECT_TRUE(p.IsNull());
  Counted ignored;
  MVSmartPtr<Counted> notInit(&ignored, false);  // taken as null
  EXPECT_TRUE(notInit.IsNull());
  EXPECT_EQ(ignored.NbRef(), 0u);
}

TEST_F(SmartPtr, ObjectThatWasNeverCountedIsNotDeleted) {
  Counted onStack;
  EXPECT_EQ(onStack.NbRef(), 0u);
  Counted* heap = new Counted;
  heap->AddRef();
  {
    MVSmartPtr<Counted> p(heap);
    EXPECT_EQ(heap->NbRef(), 2u);
  }
  EXPECT_EQ(gDeleted, 0);
  EXPECT_EQ(heap->Release(), 0u);
  EXPECT_EQ(gDeleted, 1);
}

TEST_F(SmartPtr, SwapOrderAndConst) {
  MVSmartPtr<Counted> a(new Counted), b(new Counted);
  Counted* ra = a;
  Counted* rb = b;
  a.Swap(b);
  EXPECT_EQ(a.GetPtr(), rb);
  EXPECT_EQ(b.GetPtr(), ra);
  EXPECT_EQ(ra->NbRef(), 1u);
  EXPECT_EQ(a < b, rb < ra);
  EXPECT_EQ(a < ra, rb < ra);

  MVSmartPtrToConst<Counted> c(a);
  EXPECT_EQ(rb->NbRef(), 2u);
  const Counted* cp = c;
  EXPECT_EQ(cp, rb);
  c = b;
  EXPECT_EQ(rb->NbRef(), 1u);
  EXPECT_EQ(ra->NbRef(), 2u);
  MVSmartPtrToConst<Counted> d(c);
  d = static_cast<const Counted*>(rb);
  EXPECT_EQ(d->value, 0);
  d.Swap(c);
  EXPECT_EQ(c.GetPtr(), rb);
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(gDeleted, 0);  // both still held through pointers to const
  c = static_cast<const Counted*>(nullptr);
  d = static_cast<const Counted*>(nullptr);
  EXPECT_EQ(gDeleted, 2);
}

TEST_F(SmartPtr, InAVectorOfSmartPointers) {
  {
    mvvector<MVSmartPtr<Counted>> v(1);
    MVSmartPtr<Counted> p(new Counted);
    for (int i = 0; i < 5; ++i) v.push_back(p);
    EXPECT_EQ(p->NbRef(), 6u);
  }
  EXPECT_EQ(gDeleted, 1);
}

TEST(MVCounter, CopyStartsAtZeroAssignmentKeepsTheCount) {
  Counted a, b;
  a.AddRef();
  a.AddRef();
  b.AddRef();
  Counted copy(a);
  EXPECT_EQ(copy.NbRef(), 0u);
  b = a;
  EXPECT_EQ(b.NbRef(), 1u);

  MVMultiThreadCounter m;
  EXPECT_EQ(++m, 1u);
  MVMultiThreadCounter mc(m);
  EXPECT_EQ(static_cast<unsigned long>(mc), 0u);
  mc = m;
  EXPECT_EQ(static_cast<unsigned long>(mc), 0u);
  EXPECT_EQ(--m, 0u);
}

TEST(MVCounter, MultiThreadCounterCountsEveryIncrement) {
  MVMultiThreadCounter c;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&c] {
      for (int i = 0; i < 10000; ++i) ++c;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(static_cast<unsigned long>(c), 40000u);
}

}  // namespace
