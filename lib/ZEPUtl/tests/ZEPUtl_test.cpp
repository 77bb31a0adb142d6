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

}  // namespace
