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

}  // namespace
