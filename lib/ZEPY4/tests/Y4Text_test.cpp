// Tests of the text functions: trimming over UTF-8, comparison without
// regard to case, and the condition parser over well-formed, broken and
// hostile texts.
#include "Y4Text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "comrt/errorinfo.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(Y4TextTest, TrimCutsWhiteSpaceAtBothEndsOfUtf8Text) {
  const struct {
    const char* text;
    std::size_t position, length;
    bool cut;
  } cases[] = {
      {"abc", 0, 3, false},
      {"  ABC  ", 2, 3, true},
      {"\t\n x y \r\n", 3, 3, true},
      {"", 0, 0, false},
      {"   ", 0, 0, true},
      {" caf\xC3\xA9 ", 1, 5, true},       // a two-byte character at the end
      {"\xE2\x82\xAC", 0, 3, false},        // the euro sign alone
      {"\xF0\x9F\x98\x80 ", 0, 4, true},    // a four-byte character
  };
  for (const auto& c : cases) {
    std::size_t position = 99, length = 99;
    EXPECT_EQ(trim(c.text, position, length), c.cut) << c.text;
    EXPECT_EQ(position, c.position) << c.text;
    EXPECT_EQ(length, c.length) << c.text;
  }
  std::size_t position = 1, length = 1;
  EXPECT_FALSE(trim(nullptr, position, length));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(trim(std::string("  two words \n")), "two words");
}

TEST(Y4TextTest, TrimRefusesInvalidUtf8) {
  for (const char* bad : {"a\xC3", "\xFFz", "\xC0\xAF", "\xED\xA0\x80", "x\x80 "}) {
    std::size_t position = 0, length = 0;
    try {
      trim(bad, position, length);
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const com::ComError& e) {
      EXPECT_EQ(e.Error(), E_INVALIDARG);
    }
  }
}

TEST(Y4TextTest, CmpNocaseOrdersWithoutCase) {
  EXPECT_TRUE(cmp_nocase("abc", "ABD"));
  EXPECT_FALSE(cmp_nocase("ABD", "abc"));
  EXPECT_FALSE(cmp_nocase("Abc", "aBC"));
  EXPECT_FALSE(cmp_nocase("aBC", "Abc"));
  EXPECT_TRUE(cmp_nocase("ab", "ABC"));  // a proper prefix is less
  EXPECT_FALSE(cmp_nocase("ABC", "ab"));
  EXPECT_TRUE(cmp_nocase("", "a"));
}

TEST(Y4TextTest, ParseConditionTable) {
  const struct {
    const char* text;
    bool valid;
    Pairs pairs;
  } cases[] = {
      {"a=1, b='x, y'", true, {{"a", "1"}, {"b", "x, y"}}},
      {"a='it''s'", true, {{"a", "it's"}}},
      {"a=1 b=2", false, {{"a", "1"}}},  // b stands where the comma belongs
      {"a=", false, {}},
      {"", true, {}},
      {"  \n ", true, {}},
      {" CustNo = 10 ,\n Name = \"Smith\" ", true, {{"CustNo", "10"}, {"Name", "Smith"}}},
      {"a=1,a=2", true, {{"a", "1"}, {"a", "2"}}},
      {"a=''", true, {{"a", ""}}},
      {"a='unclosed", false, {{"a", "'unclosed"}}},
      {"a 1", false, {}},          // "1" is taken as the "=", then no value
      {"a 1 2", false, {{"a", "2"}}},
      {"a", false, {}},
      // Quoted values are kept whole, whatever they start with or hold.
      {"a=' x'", true, {{"a", " x"}}},
      {"a=','", true, {{"a", ","}}},
      {"a='='", true, {{"a", "="}}},
      {"b='x'', y'", true, {{"b", "x', y"}}},
      {"a='x'', ', b=2", true, {{"a", "x', "}, {"b", "2"}}},
      {"a=' '", true, {{"a", " "}}},
      {"a='line\nfeed', b='x\n'", true, {{"a", "line\nfeed"}, {"b", "x\n"}}},
      {"a=\"say \"\"hi\"\", 'now'\"", true, {{"a", "say \"hi\", 'now'"}}},
      {"a='''", false, {{"a", "'''"}}},
      {"a='x' b=2", false, {{"a", "x"}}},
  };
  for (const auto& c : cases) {
    const Y4Condition r = ParseCondition(c.text);
    EXPECT_EQ(r.valid, c.valid) << "[" << c.text << "]";
    EXPECT_EQ(r.pairs, c.pairs) << "[" << c.text << "]";
  }
}

// Key conditions are written as name='value' joined by ", ", quotes doubled;
// every such text reads back to its values.
TEST(Y4TextTest, QuotedKeyConditionsReadBack) {
  const std::vector<std::string> values = {"plain",  " lead", "trail ", "a,b", "a=b", "it's", "''",
                                           "x', y", "\n",     "a\nb",   "",    "\"",  "caf\xC3\xA9"};
  std::string text;
  Pairs expected;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::string quoted = "'";
    for (char ch : values[i]) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    quoted += "'";
    const std::string name = "K" + std::to_string(i);
    text += (i ? ", " : "") + name + "=" + quoted;
    expected.emplace_back(name, values[i]);
    const Y4Condition single = ParseCondition(name + "=" + quoted);
    EXPECT_TRUE(single.valid) << quoted;
    EXPECT_EQ(single.pairs, (Pairs{{name, values[i]}})) << quoted;
  }
  const Y4Condition all = ParseCondition(text);
  EXPECT_TRUE(all.valid);
  EXPECT_EQ(all.pairs, expected);
}

}  // namespace
