#include "BoolVector.h"

#include <gtest/gtest.h>

namespace {

TEST(BoolVector, SizesInlineAndInWords) {
  struct Case {
    unsigned size;
    bool inlineBits;
  } cases[] = {{0, true}, {1, true}, {10, true}, {32, true}, {33, false}, {64, false}, {65, false}, {1000, false}};
  for (const Case& c : cases) {
    BoolVector v;
    v.Init(c.size);
    EXPECT_EQ(v.IsInline(), c.inlineBits) << c.size;
    EXPECT_EQ(v.Size(), c.size);
    EXPECT_FALSE(static_cast<bool>(v));
    EXPECT_EQ(v.CountOf(false), c.size);
    EXPECT_EQ(v.CountOf(true), 0u);
    // First, last, and the positions at and beyond the size.
    if (c.size > 0) {
      v.Set(0, true);
      v.Set(c.size - 1, true);
      EXPECT_TRUE(v[0]);
      EXPECT_TRUE(v[c.size - 1]);
      EXPECT_TRUE(static_cast<bool>(v));
      EXPECT_EQ(v.CountOf(true), c.size == 1 ? 1u : 2u);
      EXPECT_EQ(v.CountOf(false), c.size - v.CountOf(true));
    }
    v.Set(c.size, true);
    v.Set(c.size + 40, true);
    EXPECT_FALSE(v[c.size]);
    EXPECT_FALSE(v[c.size + 40]);
    EXPECT_EQ(v.CountOf(true), c.size == 0 ? 0u : (c.size == 1 ? 1u : 2u)) << c.size;
    v.Set(0, false);
    EXPECT_FALSE(v[0]);
  }
}

TEST(BoolVector, InitAndReset) {
  BoolVector v;
  v.Init(40);
  v.Set(35, true);
  v.Init(40);  // same size: bits cleared
  EXPECT_FALSE(v[35]);
  v.Set(3, true);
  v.Reset();
  EXPECT_EQ(v.CountOf(false), 40u);
  v.Set(39, true);
  v.Init(8);  // back to inline, all 0
  EXPECT_TRUE(v.IsInline());
  EXPECT_EQ(v.CountOf(false), 8u);
}

TEST(BoolVector, EqualityNeedsTheSameSize) {
  BoolVector a, b;
  a.Init(10);
  b.Init(11);
  EXPECT_FALSE(a == b);  // both all 0, sizes differ
  b.Init(10);
  EXPECT_TRUE(a == b);
  a.Set(9, true);
  EXPECT_TRUE(a != b);
  b.Set(9, true);
  EXPECT_TRUE(a == b);
  BoolVector big1, big2;
  big1.Init(100);
  big2.Init(100);
  big2.Set(99, true);
  EXPECT_FALSE(big1 == big2);
}

// Copies own their words: changing or destroying one leaves the other.
TEST(BoolVector, CopiesAreIndependent) {
  for (unsigned size : {20u, 200u}) {
    BoolVector original;
    original.Init(size);
    original.Set(5, true);
    {
      BoolVector copy(original);
      EXPECT_TRUE(copy == original);
      copy.Set(6, true);
      EXPECT_FALSE(original[6]);
      BoolVector assigned;
      assigned.Init(3);
      assigned = original;
      EXPECT_TRUE(assigned == original);
      assigned.Set(5, false);
      EXPECT_TRUE(original[5]);
      assigned = assigned;
      EXPECT_EQ(assigned.Size(), size);
    }  // the copies' words are freed here; the original's stay
    original.Set(7, true);
    EXPECT_EQ(original.CountOf(true), 2u);
  }
}

}  // namespace
