#include "ZEPUtl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

namespace {

TEST(ZEPUtl, LastErrorString) {
  errno = ENOENT;
  EXPECT_EQ(ZEPGetLastErrorString(), "No such file or directory");
  errno = 0;
  EXPECT_EQ(ZEPGetLastErrorString(), "");
}

TEST(ZEPUtl, WritesEachTextOnItsOwnLine) {
  mvvector<std::string> texts;
  std::ostringstream empty;
  empty << texts;
  EXPECT_EQ(empty.str(), "");
  texts.push_back("one");
  texts.push_back("");
  texts.push_back("three");
  std::ostringstream out;
  out << texts;
  EXPECT_EQ(out.str(), "one\n\nthree\n");
}

TEST(ZEPUtl, PlainNumbers) {
  const struct {
    const char* text;
    bool plain;
  } cases[] = {{"12", true},     {"-12", true},  {"1.5", true},   {"-0.25", true}, {".5", true},
               {"", false},      {"-", false},   {".", false},    {"1.2.3", false}, {"1e5", false},
               {"+1", false},    {"1 ", false},  {"12'", false},  {"0x10", false}, {"--1", false}};
  for (const auto& c : cases) EXPECT_EQ(ZEPIsPlainNumber(c.text), c.plain) << c.text;
  EXPECT_FALSE(ZEPIsPlainNumber(nullptr));
}

// Each text with the offset of its first byte that begins no character;
// npos where the whole text is UTF-8. The edges of each range of the
// well-formed sequences are taken from both sides.
TEST(ZEPUtl, FindsTheFirstByteThatIsNotUtf8) {
  constexpr std::size_t whole = std::string_view::npos;
  const struct {
    const char* what;
    std::string text;
    std::size_t invalid;
  } cases[] = {
      {"empty", "", whole},
      {"ASCII with a NUL", std::string("a\0b", 3), whole},
      {"a byte-order mark", "\xEF\xBB\xBFx", whole},
      {"U+0080, U+07FF", "\xC2\x80\xDF\xBF", whole},
      {"U+0800, U+FFFF", "\xE0\xA0\x80\xEF\xBF\xBF", whole},
      {"U+D7FF, U+E000", "\xED\x9F\xBF\xEE\x80\x80", whole},
      {"U+10000, U+10FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", whole},
      {"Latin-1 e acute", "Caf\xE9\"", 3},
      {"a stray FF", "' \xFF", 2},
      {"C0, an overlong NUL", "ab\xC0\x80", 2},
      {"C1, an overlong '['", "\xC1\x9B", 0},
      {"an overlong three-byte form", "x\xE0\x9F\xBF", 1},
      {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", 0},
      {"the first surrogate", "ok\xED\xA0\x80", 2},
      {"the last surrogate", "\xED\xBF\xBF", 0},
      {"U+110000", "\xF4\x90\x80\x80", 0},
      {"F5", "\xF5\x80\x80\x80", 0},
      {"FE", "a\xFE", 1},
      {"a continuation byte alone", "a\x80z", 1},
      {"a continuation byte after a whole character", "\xC3\xA9\xA9", 2},
      {"a two-byte sequence cut by the end", "ab\xC3", 2},
      {"a three-byte sequence cut by the end", "\xE2\x82", 0},
      {"a four-byte sequence cut by the end", "x\xF0\x9F\x98", 1},
      {"a sequence cut by ASCII", "\xE2\x82" "a", 0},
      {"a sequence cut by a new lead byte", "\xE2\xC3\xA9", 0},
      {"the first bad byte of two", "\xC3\xA9 \xE9 \xFF", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(ZEPFindInvalidUtf8(c.text), c.invalid) << c.what;
}

}  // namespace
