#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "mvcore/os_directory.h"
#include "mvcore/os_error.h"
#include "mvcore/os_file.h"
#include "mvcore/os_path.h"
#include "mvcore/os_tokenizer.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_{"mvcore-files"};
  fs::path dir_ = tmp_.Path();
};

TEST(os_path, Parts) {
  struct Case {
    const char* text;
    const char* filename;
    const char* base;
    const char* extension;
    const char* directory;
  } cases[] = {
      {"/a/b/name.vbs", "name.vbs", "name", "vbs", "/a/b"},
      {"dir/name.tar.gz", "name.tar.gz", "name.tar", "gz", "dir"},
      {"name", "name", "name", "", ""},
      {"/a/b/", "", "", "", "/a/b"},
      {".profile", ".profile", ".profile", "", ""},
      {"a/b.", "b.", "b", "", "a"},
  };
  for (const Case& c : cases) {
    os_path p(c.text);
    EXPECT_EQ(p.filename(), c.filename) << c.text;
    EXPECT_EQ(p.base(), c.base) << c.text;
    EXPECT_EQ(p.extension(), c.extension) << c.text;
    EXPECT_EQ(p.directory(), c.directory) << c.text;
  }
  EXPECT_EQ(os_path("/a/b/c").last_separator(), 4u);
  EXPECT_EQ(os_path("c").last_separator(), std::string::npos);
  EXPECT_EQ(os_path("/dir", "f.txt").str(), "/dir/f.txt");
  EXPECT_EQ(os_path("/dir/", "f.txt").str(), "/dir/f.txt");
  EXPECT_EQ(os_path("", "f.txt").str(), "f.txt");
}

TEST_F(TempDir, DirectoryListsFilesSortedAndFileWrites) {
  os_file f;
  ASSERT_TRUE(f.open((dir_ / "b.vbs").string()));
  EXPECT_TRUE(f.write("hello", 5));
  EXPECT_TRUE(f.write(std::string(" world")));
  EXPECT_TRUE(f.close());
  EXPECT_FALSE(f.write("x", 1));  // closed
  ASSERT_TRUE(f.open((dir_ / "a.txt").string()));
  f.close();
  ASSERT_TRUE(f.open((dir_ / "b.vbs").string()));  // truncates
  EXPECT_TRUE(f.write("again", 5));
  f.close();
  fs::create_directory(dir_ / "sub");

  std::ifstream in(dir_ / "b.vbs");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "again");

  os_directory d;
  ASSERT_TRUE(d.open(dir_.string()));
  EXPECT_EQ(d.files(), (std::vector<std::string>{"a.txt", "b.vbs"}));
  EXPECT_EQ(d.directories(), (std::vector<std::string>{"sub"}));
  EXPECT_TRUE(os_path(dir_.string()).is_directory());
  EXPECT_TRUE(os_path(dir_.string(), "a.txt").exists());

  EXPECT_FALSE(d.open((dir_ / "missing").string()));
  EXPECT_FALSE(d.is_open());
  EXPECT_TRUE(d.files().empty());
  EXPECT_FALSE(f.open((dir_ / "missing" / "x").string()));
}

TEST(os_tokenizer, KeepsEmptyTokens) {
  struct Case {
    const char* delimiters;
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {",", "a,b,c", {"a", "b", "c"}},
      {",", "a,,b", {"a", "", "b"}},
      {",;", "a;b,c;", {"a", "b", "c", ""}},
      {",", "", {""}},
      {"", "a,b", {"a,b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(os_tokenizer(c.delimiters).tokenize(c.text), c.tokens) << c.text;
}

TEST(os_error, RangeErrorsAreTheStandardOnes) {
  EXPECT_THROW(os_throw_out_of_range("index 5"), std::out_of_range);
  EXPECT_THROW(os_throw_length_error("too long"), std::length_error);
}

}  // namespace
