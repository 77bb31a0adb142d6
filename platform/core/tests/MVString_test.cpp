#include "mvcore/MVString.h"

#include <gtest/gtest.h>

#include "mvcore/MVStringStream.h"

namespace {

TEST(MVString, CaseRulesFoldAsciiOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool equalNoCase;
    bool equalCase;
  } cases[] = {
      {"Name", "NAME", true, false},
      {"Name", "Name", true, true},
      {"Name", "Names", false, false},
      {"", "", true, true},
      {"\xC3\xA9", "\xC3\x89", false, false},  // é and É: not folded
      {"a_1", "A_1", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MVString(c.a).IsEqual(c.b, MVString::NoCaseSensitive), c.equalNoCase) << c.a << " " << c.b;
    EXPECT_EQ(MVString(c.a).IsEqual(c.b, MVString::CaseSensitive), c.equalCase) << c.a << " " << c.b;
    EXPECT_EQ(MVString::MVstricmp(c.a, c.b) == 0, c.equalNoCase) << c.a << " " << c.b;
  }
  EXPECT_LT(MVString::MVstricmp("abc", "ABD"), 0);
  EXPECT_GT(MVString::MVstricmp("abcd", "ABC"), 0);
  EXPECT_EQ(MVString::MVstricmp(nullptr, ""), 0);
}

TEST(MVString, EditingHelpers) {
  MVString s("  Hello World \t\r\n");
  EXPECT_EQ(MVString(s).LTrim(), "Hello World \t\r\n");
  EXPECT_EQ(MVString(s).RTrim(), "  Hello World");
  EXPECT_EQ(MVString(s).LTrim().RTrim().Lower(), "hello world");
  EXPECT_EQ(MVString("   ").LTrim(), "");
  EXPECT_EQ(MVTrim("  x y  "), "x y");
  EXPECT_EQ(MVToLower("ÀBC"), "Àbc");

  MVString t("abcabc");
  EXPECT_EQ(t.Find("bc"), 1u);
  EXPECT_EQ(t.Find("bc", 2), 4u);
  EXPECT_EQ(t.Find("x"), MVString::npos);
  EXPECT_EQ(t.SubStr(3), "abc");
  EXPECT_EQ(t.SubStr(1, 2), "bc");
  EXPECT_EQ(t.SubStr(6), "");
  EXPECT_EQ(t.SubStr(100), "");
  EXPECT_STREQ(t.AsChar(), "abcabc");
  EXPECT_EQ(MVString(static_cast<const char*>(nullptr)), "");
}

TEST(MVString, PrintfReplacesConversionsInOrder) {
  struct Case {
    const char* format;
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {"File %s not found (%d)", {"a.txt", "42"}, "File a.txt not found (42)"},
      {"100%% of %s", {"x"}, "100% of x"},
      {"%-10s|%5.2f|%ld", {"a", "b", "c"}, "a|b|c"},
      {"%s and %s", {"one"}, "one and "},     // missing text: empty
      {"no conversions", {"unused"}, "no conversions"},
      {"ends with %", {}, "ends with %"},
      {"bad %-", {}, "bad %-"},
      {"", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MVPrintf(c.format, c.args), c.expected) << c.format;
}

TEST(MVStringStream, GetStrGivesTheTextWritten) {
  MVStringStream out;
  out << "n=" << 3;
  EXPECT_EQ(out.GetStr(), "n=3");
}

}  // namespace
