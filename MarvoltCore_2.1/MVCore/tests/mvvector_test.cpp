#include "mvvector.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(mvvector, GrowsByChunkThenDoubles) {
  mvvector<int> v;
  v.push_back(1);
  EXPECT_EQ(v.capacity(), 10u);
}

}  // namespace
