#include "mvvector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct Bytes16 {
  char b[16];
};
struct Bytes64 {
  char b[64];
};

TEST(mvvector, ChunkOfANewVector) {
  EXPECT_EQ(mvvector<int>().chunk_size(), 10u);
  EXPECT_EQ(mvvector<int>(0).chunk_size(), 10u);
  EXPECT_EQ(mvvector<int>(7).chunk_size(), 7u);
  EXPECT_EQ(mvvector<std::uint32_t>(100000).chunk_size(), 65536u);
  EXPECT_EQ(mvvector<Bytes16>(100000).chunk_size(), 16384u);
  EXPECT_EQ(mvvector<Bytes64>(100000).chunk_size(), 4096u);
  EXPECT_EQ(mvvector<const int*>(100000).chunk_size(), 32768u);  // 8-byte pointers
  EXPECT_EQ(mvpointervector<const int*>(0).chunk_size(), 10u);
  EXPECT_EQ(mvvector<std::uint32_t>(65536).chunk_size(), 65536u);
  EXPECT_EQ(mvvector<std::uint32_t>(65537).chunk_size(), 65536u);
}

TEST(mvvector, FirstBlockIsTheChunkThenDoubles) {
  mvvector<int> v;
  EXPECT_EQ(v.capacity(), 0u);  // no block before the first insertion
  std::size_t expected[] = {10, 20, 40, 80};
  int n = 0;
  for (std::size_t cap : expected) {
    while (v.size() < cap) {
      v.push_back(n++);
      EXPECT_EQ(v.capacity(), cap) << "size " << v.size();
    }
  }
  for (int i = 0; i < n; ++i) ASSERT_EQ(v[i], i);

  // Insertion in the middle follows the same rule and keeps the order.
  mvvector<std::string> s(2);
  s.insert(s.begin(), "b");
  s.insert(s.begin(), "a");
  EXPECT_EQ(s.capacity(), 2u);
  s.insert(s.begin() + 1, "mid");
  EXPECT_EQ(s.capacity(), 4u);
  EXPECT_EQ(s, (std::vector<std::string>{"a", "mid", "b"}));
  s.emplace(s.begin(), "first");
  EXPECT_EQ(s.capacity(), 4u);
  s.emplace_back("c");
  s.emplace_back("d");
  EXPECT_EQ(s.capacity(), 8u);
  EXPECT_EQ(s.front(), "first");
}

TEST(mvvector, CopyHoldsExactlyItsElementsThenDoubles) {
  mvvector<int> src(100);
  for (int i = 0; i < 3; ++i) src.push_back(i);
  mvvector<int> copy(src);
  EXPECT_EQ(copy.capacity(), 3u);
  EXPECT_EQ(copy.chunk_size(), 100u);
  copy.push_back(3);
  EXPECT_EQ(copy.capacity(), 6u);

  mvvector<int> reserved;
  reserved.reserve(5);
  for (int i = 0; i < 6; ++i) reserved.push_back(i);
  EXPECT_EQ(reserved.capacity(), 10u);
}

TEST(mvvector, AssignmentCarriesTheChunk) {
  mvvector<int> a(33), b(5);
  a.push_back(1);
  b = a;
  EXPECT_EQ(b.chunk_size(), 33u);
  EXPECT_EQ(b, a);
  mvvector<int>& alias = b;
  b = alias;  // self-assignment changes nothing
  EXPECT_EQ(b.chunk_size(), 33u);
  EXPECT_EQ(b.size(), 1u);
  mvvector<int> moved(std::move(a));
  EXPECT_EQ(moved.chunk_size(), 33u);
}

TEST(mvvector, SetChunkSizeIsUnclamped) {
  mvvector<std::uint32_t> v;
  v.set_chunk_size(100000);
  EXPECT_EQ(v.chunk_size(), 100000u);
  v.push_back(1);
  EXPECT_EQ(v.capacity(), 100000u);
  v.set_chunk_size(0);
  EXPECT_EQ(v.chunk_size(), 10u);
}

// Growing a full block must not lose a value that lives in that block.
TEST(mvvector, InsertingOwnElementWhenFull) {
  mvvector<std::string> v(1);
  v.push_back("first element, long enough to be on the heap");
  ASSERT_EQ(v.size(), v.capacity());
  v.push_back(v[0]);
  ASSERT_EQ(v.size(), v.capacity());
  v.insert(v.begin(), v[1]);
  EXPECT_EQ(v.size(), 3u);
  for (const auto& s : v) EXPECT_EQ(s, "first element, long enough to be on the heap");
  EXPECT_THROW(v.at(3), std::out_of_range);
}

TEST(mvpointervector, LeavesPointeesAlive) {
  int a = 1, b = 2;
  {
    mvpointervector<const int*> pv;
    pv.push_back(&a);
    pv.insert(pv.begin(), &b);
    pv.erase(pv.begin());
    pv.push_back(&b);
    pv.erase(pv.begin(), pv.end());
    pv.push_back(&a);
    mvpointervector<const int*> copy(pv);
    EXPECT_EQ(copy.size(), 1u);
  }
  EXPECT_EQ(a + b, 3);  // the vector never touched them (ASan would complain)
}

}  // namespace
