#include "mvcore/MVReferenceCount.h"

#include <gtest/gtest.h>

#include "mvcore/MVFunction.h"

namespace {

int gDeleted = 0;

struct Base {
  virtual ~Base() { ++gDeleted; }
  int calls = 0;
  void Call() { ++calls; }
};
struct Derived : Base {
  ~Derived() override { ++gDeleted; }
};

TEST(MVReferenceCount, LastHandleDeletesTheObjectOnce) {
  gDeleted = 0;
  {
    MVReferenceCount<Base> a(new Derived);  // deleted through the virtual destructor
    MVReferenceCount<Base> b(a);
    MVReferenceCount<Base> c;
    EXPECT_TRUE(c.IsNull());
    c = a;
    EXPECT_EQ(a.UseCount(), 3u);
    c = c;
    EXPECT_EQ(a.UseCount(), 3u);
    EXPECT_TRUE(a == c);
    EXPECT_FALSE(a < c);
    a->calls = 2;
    EXPECT_EQ((*b).calls, 2);
    EXPECT_EQ(b.Pointer(), a.Pointer());
    c = MVReferenceCount<Base>();  // c leaves, the object stays
    EXPECT_EQ(a.UseCount(), 2u);
    EXPECT_EQ(gDeleted, 0);
  }
  EXPECT_EQ(gDeleted, 2);  // ~Derived and ~Base, once
}

TEST(MVReferenceCount, NullHandleDeletesOnlyItsRecord) {
  gDeleted = 0;
  {
    MVReferenceCount<Base> n(nullptr);
    MVReferenceCount<Base> m(n);
    EXPECT_TRUE(m.IsNull());
    EXPECT_EQ(n.UseCount(), 2u);
  }
  EXPECT_EQ(gDeleted, 0);
}

TEST(MVMethodVoid0Arg, RunCallsTheMethodOnTheObject) {
  Base target;
  MVReferenceCount<MVFunction> fn(new MVMethodVoid0Arg<Base>(&target, &Base::Call));
  fn->Run();
  fn->Run();
  EXPECT_EQ(target.calls, 2);
}

}  // namespace
