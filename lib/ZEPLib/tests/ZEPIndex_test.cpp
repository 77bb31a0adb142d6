#include "ZEPIndex.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ZEPNoCase.h"
#include "mvvector.h"

namespace {

// An element with a name and a declaration number, indexed by name without
// regard to case, like a class's attributes.
struct Attr {
  std::string name;
  int declared;
};
struct AttrCmp {
  bool operator()(const Attr& a, const Attr& b) const { return ZEPNoCase::Less(a.name, b.name); }
  bool operator()(const Attr& a, const std::string& k) const { return ZEPNoCase::Less(a.name, k); }
  bool operator()(const std::string& k, const Attr& b) const { return ZEPNoCase::Less(k, b.name); }
};
using AttrIndex = ZEPIndex<mvvector<Attr>, AttrCmp, std::string>;
using TextIndex = ZEPIndex<mvvector<std::string>, std::less<const std::string>, std::string>;

TEST(ZEPIndex, EmptyListFindsNothing) {
  mvvector<std::string> list;
  TextIndex index(list);
  EXPECT_EQ(index.find("a"), nullptr);
  EXPECT_EQ(index.find_pos("a"), TextIndex::npos);
  EXPECT_EQ(index.lower_bound("a"), 0u);
  EXPECT_EQ(index.upper_bound("a"), 0u);
  EXPECT_EQ(index["a"], nullptr);
  TextIndex unbound;
  EXPECT_EQ(unbound.find("a"), nullptr);
}

TEST(ZEPIndex, FindsByKeyAndKeepsTheListsOrder) {
  mvvector<std::string> list;
  for (const char* s : {"pear", "apple", "fig", "Zebra"}) list.push_back(s);
  TextIndex index(list);
  EXPECT_EQ(index.find_pos("apple"), 1u);  // "Zebra" sorts first in byte order
  EXPECT_EQ(index["fig"], &list[2]);
  EXPECT_EQ(index.find("zebra"), nullptr);   // case matters here
  EXPECT_EQ(index.find("zzz"), nullptr);     // after every element
  EXPECT_EQ(index.find_pos("zzz"), TextIndex::npos);
  EXPECT_EQ(index.find("a"), nullptr);       // between elements
  EXPECT_EQ(list[0], "pear");                // the list is untouched
  ASSERT_EQ(index.size(), 4u);
  EXPECT_EQ(index[0u], "Zebra");
  EXPECT_EQ(index[3u], "pear");
  EXPECT_EQ(index.lower_bound("b"), 2u);
  EXPECT_EQ(index.upper_bound("fig"), 3u);
  EXPECT_EQ(index.lower_bound("fig"), 2u);
}

TEST(ZEPIndex, NoticesAppendsAndReallocation) {
  mvvector<std::string> list(2);
  list.push_back("b");
  list.push_back("a");
  TextIndex index(list);
  ASSERT_NE(index.find("a"), nullptr);
  list.push_back("c");  // the block of 2 is full: the list moves to new storage
  EXPECT_EQ(index.find("c"), &list[2]);
  EXPECT_EQ(index.find("a"), &list[1]);  // old pointers were replaced
  list.reserve(100);                     // moved again, same size
  EXPECT_EQ(index.find("b"), &list[0]);
  list.pop_back();                       // shrunk
  EXPECT_EQ(index.find("c"), nullptr);
}

TEST(ZEPIndex, InsertAddsInSortedPositionOrInvalidates) {
  mvvector<std::string> list(10);
  list.push_back("m");
  TextIndex index(list);
  ASSERT_EQ(index.find_pos("m"), 0u);
  list.push_back("a");  // room in the block: same storage
  index.insert(list.back());
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.find_pos("a"), 0u);
  EXPECT_EQ(index.find_pos("m"), 1u);

  // A reallocation before insert: the index must not keep dangling pointers.
  list.set_chunk_size(10);
  while (list.size() < list.capacity()) list.push_back("x" + std::to_string(list.size()));
  index.Validate();
  list.push_back("b");  // full: moves
  index.insert(list.back());
  EXPECT_EQ(index.find("b"), &list.back());
  EXPECT_EQ(index.find("m"), &list[0]);
}

// Equal keys resolve to the first element declared, whatever the order
// of the list around them.
TEST(ZEPIndex, NamesDifferingOnlyInCaseFindTheFirstDeclared) {
  mvvector<Attr> attrs;
  const char* names[] = {"zeta", "Name", "alpha", "NAME", "name", "beta"};
  for (int i = 0; i < 6; ++i) attrs.push_back({names[i], i});
  AttrIndex index(attrs);
  const Attr* found = index.find("nAmE");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->declared, 1);
  EXPECT_EQ(index.upper_bound("name") - index.lower_bound("NAME"), 3u);
  EXPECT_EQ(index.find("ALPHA")->declared, 2);

  attrs.push_back({"Name", 6});
  index.insert(attrs.back());  // after the equal ones
  EXPECT_EQ(index.find("name")->declared, 1);
  index.Rebuild();
  EXPECT_EQ(index.find("name")->declared, 1);
}

// A change in place is not noticed; Invalidate makes the next search see it.
TEST(ZEPIndex, ChangeInPlaceNeedsInvalidate) {
  mvvector<std::string> list;
  for (const char* s : {"a", "b", "c"}) list.push_back(s);
  TextIndex index(list);
  ASSERT_EQ(index.find_pos("a"), 0u);
  list[0] = "z";
  EXPECT_EQ(index.find("z"), nullptr);  // the old order misses it
  index.Invalidate();
  EXPECT_EQ(index.find("z"), &list[0]);
  EXPECT_EQ(index.find("a"), nullptr);

  mvvector<std::string> other;
  other.push_back("only");
  index.Init(other);
  EXPECT_EQ(index.find("only"), &other[0]);
  EXPECT_EQ(index.find("b"), nullptr);
}

}  // namespace
