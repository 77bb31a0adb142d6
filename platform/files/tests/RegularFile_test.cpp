// What a reader of a file named by a setting is given: a regular file within
// the bound is read whole; anything else is refused at once, unread, and
// told as what it is.
#include "files/RegularFile.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/RunInChild.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;
using files::RegularFile;
using Outcome = RegularFile::Outcome;

TEST(RegularFileTest, AFileWithinTheBoundIsReadWhole) {
  testsupport::TempDir dir("regularfile");
  const std::string file = dir.File("settings");
  std::ofstream(file) << "key=value\n";
  RegularFile opened = RegularFile::Open(file, 10);
  EXPECT_EQ(opened.GetOutcome(), Outcome::kOpened);
  EXPECT_EQ(opened.Bytes(), 10u);
  std::string text;
  ASSERT_TRUE(opened.ReadAll(&text)) << opened.Problem();
  EXPECT_EQ(text, "key=value\n");
  EXPECT_EQ(opened.Problem(), "");
}

// Each case runs in a child process ended at a bound that a refusal never
// comes near: /dev/zero read whole never ends, and the FIFO's open() would
// wait for a writer for ever; either fails its case instead of hanging.
TEST(RegularFileTest, WhatIsNoRegularFileOfTheBoundIsRefusedUnread) {
  testsupport::TempDir dir("regularfile");
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.File("folder");
  ASSERT_TRUE(fs::create_directory(folder));
  const std::string socketFile = dir.File("socket");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketFile.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string large = dir.File("large");
  std::ofstream(large).close();
  ASSERT_EQ(::truncate(large.c_str(), 1025), 0);
  const std::string loop = dir.File("loop");
  fs::create_symlink(loop, loop);
  const struct {
    std::string file;
    Outcome outcome;
    std::string problem;
  } cases[] = {
      {"/dev/zero", Outcome::kNotRegular, "is a character device, not a regular file"},
      {fifo, Outcome::kNotRegular, "is a FIFO, not a regular file"},
      {folder, Outcome::kNotRegular, "is a directory, not a regular file"},
      {socketFile, Outcome::kNotRegular, "is a socket, not a regular file"},
      {large, Outcome::kTooLarge, "holds 1025 bytes, more than 1 KiB"},
      {loop, Outcome::kCannotOpen, "cannot be opened: Too many levels of symbolic links"},
      {dir.File("missing"), Outcome::kMissing, "does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::optional<std::string> said = testsupport::RunInChild(
        [&c] {
          RegularFile opened = RegularFile::Open(c.file, 1024);
          std::string text;
          const bool read = opened.ReadAll(&text);
          return std::to_string(static_cast<int>(opened.GetOutcome())) + " " + (read ? "read " : "") +
                 (opened.IsOpen() ? "open " : "") + opened.Problem();
        },
        5);
    if (!said.has_value()) {
      ADD_FAILURE() << "still opening or reading " << c.file << " after 5 s";
      continue;
    }
    EXPECT_EQ(*said, std::to_string(static_cast<int>(c.outcome)) + " " + c.problem);
  }
  ::close(sock);
}

// A file that grows past the bound while it is read is refused there: what
// was read is dropped, and its size then counts what had been read.
TEST(RegularFileTest, AFileThatGrowsPastTheBoundWhileReadIsRefused) {
  testsupport::TempDir dir("regularfile");
  const std::string file = dir.File("growing");
  std::ofstream(file) << "12345";
  RegularFile opened = RegularFile::Open(file, 8);
  ASSERT_EQ(opened.GetOutcome(), Outcome::kOpened);
  std::ofstream(file, std::ios::app) << "6789";
  std::string text;
  EXPECT_FALSE(opened.ReadAll(&text));
  EXPECT_EQ(opened.GetOutcome(), Outcome::kTooLarge);
  EXPECT_EQ(opened.Problem(), "holds 9 bytes, more than 8 bytes");
  EXPECT_EQ(text, "");
}

TEST(RegularFileTest, SizesAreToldInTheLargestExactUnit) {
  EXPECT_EQ(files::SizeText(64u << 20), "64 MiB");
  EXPECT_EQ(files::SizeText(1536u << 10), "1536 KiB");
  EXPECT_EQ(files::SizeText(1000), "1000 bytes");
  EXPECT_EQ(files::SizeText(1), "1 byte");
}

}  // namespace
