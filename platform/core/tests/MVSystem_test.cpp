#include "mvcore/MVSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "mvcore/MVDebug.h"

namespace {

int FunctionOfTheProgram() { return 0; }

TEST(MVSystem, ModulePaths) {
  namespace fs = std::filesystem;
  std::string self = MVGetProcessPath();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(fs::path(self).is_absolute());
  EXPECT_EQ(fs::path(self).filename(), "mvcore_test");
  EXPECT_EQ(MVGetModulePath(reinterpret_cast<const void*>(&FunctionOfTheProgram)), self);

  std::string lib = MVGetModulePath(reinterpret_cast<const void*>(&MVIsInDevelopmentEnvironment));
  EXPECT_EQ(fs::path(lib).filename(), "libmvcore-2.1-mt.so");
  EXPECT_TRUE(fs::path(lib).is_absolute());
  EXPECT_EQ(MVGetModulePath(nullptr), "");
}

TEST(MVSystem, TickCountAndErrorTexts) {
  std::uint64_t a = MVGetTickCount();
  EXPECT_LE(a, MVGetTickCount());
  EXPECT_EQ(MVErrnoText(0), "");
  EXPECT_EQ(MVErrnoText(ENOENT), "No such file or directory");
  EXPECT_FALSE(MVErrnoText(123456).empty());
  errno = EACCES;
  EXPECT_EQ(MVGetLastError(), EACCES);
}

}  // namespace
