#include "mvcore/MVVersionInfo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <elf.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <iterator>

#include "mvcore/MVSystem.h"
#include "testsupport/TempDir.h"

namespace {

TEST(MVVersionInfo, ReadsTheEmbeddedBlock) {
  MVVersionInfo info;
  ASSERT_TRUE(info.Load(MVCORE_TEST_MODULE)) << MVErrnoText(info.GetError());
  EXPECT_EQ(info.GetFixedFileVersion(), (std::array<std::uint16_t, 4>{2, 1, 3, 4}));
  EXPECT_EQ(info.GetFixedProductVersion(), (std::array<std::uint16_t, 4>{2, 0, 0, 7}));
  ASSERT_EQ(info.GetTranslations().size(), 1u);
  EXPECT_EQ(info.GetTranslations()[0].first, MV_USER_DEFAULT_LANGUAGE);
  EXPECT_EQ(info.GetTranslations()[0].second, MV_ANSI_CODE_PAGE);

  std::string value;
  ASSERT_TRUE(info.GetValue("040904E4\\CompanyName", value));
  EXPECT_EQ(value, "Test \"Quoted\" Company");
  ASSERT_TRUE(info.GetValue("040904E4\\Comments", value));
  EXPECT_EQ(value, "back\\slash");
  ASSERT_TRUE(info.GetValue("040904E4\\FileVersion", value));
  EXPECT_EQ(value, "2.1.3.4");
  ASSERT_TRUE(info.GetValue("040904E4\\OriginalFilename", value));
  EXPECT_EQ(value, std::filesystem::path(MVCORE_TEST_MODULE).filename().string());
  EXPECT_FALSE(info.GetValue("040904E4\\SpecialBuild", value));
}

TEST(MVVersionInfo, MissingBlockOrFileSaysWhy) {
  namespace fs = std::filesystem;
  MVVersionInfo info;
  // The test program itself carries no block.
  EXPECT_FALSE(info.Load(MVGetProcessPath()));
  EXPECT_EQ(info.GetError(), ENODATA);
  EXPECT_FALSE(info.Load("/nonexistent/dir/lib.so"));
  EXPECT_EQ(info.GetError(), ENOENT);

  testsupport::TempDir dir("mvcore-versioninfo");
  fs::path text = dir.Path() / "notelf";
  std::ofstream(text) << "not an ELF file at all, but long enough to hold a header...........";
  EXPECT_FALSE(info.Load(text.string()));
  EXPECT_EQ(info.GetError(), ENOEXEC);
  std::ofstream(text, std::ios::trunc) << "\x7f" "ELF";  // truncated header
  EXPECT_FALSE(info.Load(text.string()));
  EXPECT_EQ(info.GetError(), ENOEXEC);
}

// A damaged section header whose size runs past the end of the file is
// refused as not a valid ELF file, without trying to read that much.
TEST(MVVersionInfo, SectionSizeBeyondTheFileIsRefused) {
  namespace fs = std::filesystem;
  std::ifstream in(MVCORE_TEST_MODULE, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  testsupport::TempDir dir("mvcore-versioninfo");
  fs::path damaged = dir.Path() / "damaged";
  // Once the section-name table, once every other section.
  for (int which = 0; which < 2; ++which) {
    std::string copy = bytes;
    for (unsigned i = 1; i < header.e_shnum; ++i) {
      if ((which == 0) != (i == header.e_shstrndx)) continue;
      std::size_t at = header.e_shoff + i * sizeof(Elf64_Shdr) + offsetof(Elf64_Shdr, sh_size);
      ASSERT_LE(at + sizeof(Elf64_Xword), copy.size());
      Elf64_Xword huge = Elf64_Xword(1) << 62;
      std::memcpy(copy.data() + at, &huge, sizeof huge);
    }
    std::ofstream(damaged, std::ios::binary | std::ios::trunc) << copy;
    MVVersionInfo info;
    EXPECT_FALSE(info.Load(damaged.string())) << which;
    EXPECT_EQ(info.GetError(), ENOEXEC) << which;
  }
}

TEST(MVVersionInfo, ParsesTranslationLists) {
  MVVersionInfo info;
  info.LoadText("FixedFileVersion=1.2\r\nTranslation=040704B0 bad 040904E4\nnoequals\n");
  EXPECT_EQ(info.GetFixedFileVersion(), (std::array<std::uint16_t, 4>{1, 2, 0, 0}));
  EXPECT_EQ(info.GetFixedProductVersion(), (std::array<std::uint16_t, 4>{0, 0, 0, 0}));
  auto pairs = info.GetTranslations();
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (std::pair<std::uint16_t, std::uint16_t>{0x0407, 0x04B0}));
  EXPECT_EQ(pairs[1], (std::pair<std::uint16_t, std::uint16_t>{0x0409, 0x04E4}));
}

}  // namespace
