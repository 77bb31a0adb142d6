#include "ZEPNoCase.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(ZEPNoCase, OrderTable) {
  struct Case {
    const char* x;
    const char* y;
    bool xFirst;
    bool yFirst;
  } cases[] = {
      {"abc", "ABD", true, false},
      {"Abc", "aBC", false, false},  // equal ignoring case
      {"ab", "ABC", true, false},    // a prefix orders first
      {"", "a", true, false},
      {"", "", false, false},
      {"\xE9", "A", true, false},  // bytes of 128 and above order before ASCII
      {"a_", "A[", false, true},   // '_' (95) after '[' (91): folding is to upper case
      {"Z", "a", false, true},
      {"\xC3\xA9", "\xC3\x89", false, true},  // é vs É: not folded, compared as bytes
  };
  ZEPNoCase less;
  for (const Case& c : cases) {
    EXPECT_EQ(less(c.x, c.y), c.xFirst) << c.x << " < " << c.y;
    EXPECT_EQ(less(c.y, c.x), c.yFirst) << c.y << " < " << c.x;
    EXPECT_EQ(ZEPNoCase::IsEqual(c.x, c.y), !c.xFirst && !c.yFirst) << c.x << " = " << c.y;
  }
  EXPECT_TRUE(ZEPNoCase::IsEqual("Name", "NAME"));
  EXPECT_FALSE(ZEPNoCase::IsEqual("Name", "Names"));
}

TEST(ZEPNoCase, OrdersAMapOfNames) {
  std::map<std::string, int, ZEPNoCase> names{{"beta", 2}, {"Alpha", 1}, {"GAMMA", 3}};
  EXPECT_EQ(names.count("ALPHA"), 1u);
  EXPECT_EQ(names.at("Gamma"), 3);
  EXPECT_EQ(names.begin()->first, "Alpha");
  EXPECT_FALSE(names.emplace("BETA", 9).second);
}

}  // namespace
