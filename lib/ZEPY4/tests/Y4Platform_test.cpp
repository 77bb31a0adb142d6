// Tests of the real platform services behind the adapter's seam, and of
// installing a double in their place.
#include "Y4Platform.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "erpsim/connector.h"
#include "registry/RegistryKey.h"

namespace {

class Y4PlatformTest : public ::testing::Test {
 protected:
  // Each test gets its own directory from mkdtemp, and the registry is redirected to a file inside
  // it, so registry writes vanish with the directory. TearDown drops the override before it
  // deletes the files.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "y4platform-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    registry::SetFileOverride(dir + "/registry");
  }
  void TearDown() override {
    registry::SetFileOverride("");
    std::filesystem::remove_all(dir);
  }
  std::string dir;
};

TEST_F(Y4PlatformTest, FilesAndDirectories) {
  const Y4Platform& p = Y4Platform::Get();
  std::ofstream(dir + "/b.dll") << "x";
  std::ofstream(dir + "/a.txt") << "y";
  std::filesystem::create_directory(dir + "/sub");
  EXPECT_TRUE(p.FindFile(dir + "/b.dll"));
  EXPECT_TRUE(p.FindFile(dir + "/sub"));
  // A trailing slash is searched as "sub/.", which a directory matches and a plain file does not.
  EXPECT_TRUE(p.FindFile(dir + "/sub/"));  // searched as "sub/."
  EXPECT_FALSE(p.FindFile(dir + "/b.dll/"));
  EXPECT_FALSE(p.FindFile(dir + "/none"));
  EXPECT_FALSE(p.FindFile(""));

  std::vector<std::string> names;
  int error = 0;
  ASSERT_TRUE(p.ListDirectory(dir, names, error));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.dll", "sub"}));
  names.clear();
  // A failed listing reports the errno value through error.
  EXPECT_FALSE(p.ListDirectory(dir + "/none", names, error));
  EXPECT_EQ(error, ENOENT);

  std::array<std::uint16_t, 4> version{};
  EXPECT_FALSE(p.ReadFileVersion(dir + "/none", version, error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(p.ReadFileVersion(dir + "/a.txt", version, error));
  EXPECT_NE(error, 0);
  // The module's own file carries a version block, while a text file has none and sets a nonzero
  // error.
  EXPECT_TRUE(p.ReadFileVersion(p.ModulePath(), version, error));  // the plug-in's own block
  EXPECT_EQ(std::filesystem::path(p.ModulePath()).filename(), "libZEPY4-2.0-mt.so");
}

TEST_F(Y4PlatformTest, RegistryEnvironmentAndSystemDirectory) {
  const Y4Platform& p = Y4Platform::Get();
  std::string value;
  int error = 0;
  // Until the value is written under the platform key, the lookup fails with ENOENT.
  EXPECT_FALSE(p.SystemDirectory(value, error));
  EXPECT_EQ(error, ENOENT);
  registry::RegistryKey key;
  ASSERT_TRUE(registry::RegistryKey::Create(registry::Root::kLocalMachine, erpsim::kPlatformKey, &key).Ok());
  ASSERT_TRUE(key.SetString(erpsim::kSystemDirectoryValue, "/opt/sys").Ok());
  ASSERT_TRUE(p.SystemDirectory(value, error));
  EXPECT_EQ(value, "/opt/sys");
  // The value is found by "systemdirectory" after the write, while "Other" is not found.
  EXPECT_TRUE(p.ReadRegistryString(registry::Root::kLocalMachine, erpsim::kPlatformKey, "systemdirectory", value));
  EXPECT_FALSE(p.ReadRegistryString(registry::Root::kLocalMachine, erpsim::kPlatformKey, "Other", value));
  EXPECT_TRUE(p.RegistryKeyExists(registry::Root::kLocalMachine, erpsim::kPlatformKey));
  EXPECT_FALSE(p.RegistryKeyExists(registry::Root::kClassesRoot, "java"));

  ::setenv("Y4PLATFORM_TEST_VALUE", "v", 1);
  EXPECT_TRUE(p.GetEnvironment("Y4PLATFORM_TEST_VALUE", value));
  EXPECT_EQ(value, "v");
  ::unsetenv("Y4PLATFORM_TEST_VALUE");
  EXPECT_FALSE(p.GetEnvironment("Y4PLATFORM_TEST_VALUE", value));
}

// The expected result places A.xml and B.xml before 100.xml, so the order is not a plain byte sort
// of the names. 250.xml and C.txt are left out.
TEST_F(Y4PlatformTest, DefinitionsOfALibraryInEnumerationOrder) {
  const std::string library = dir + "/Sales.vrx";
  std::filesystem::create_directories(library + "/rcdata");
  const struct {
    const char* name;
    const char* text;
  } files[] = {{"100.xml", "<n100/>"}, {"B.xml", "<b/>"}, {"A.xml", "<a/>"}, {"250.xml", "<skip/>"}, {"C.txt", "<skip/>"}};
  for (const auto& f : files) std::ofstream(library + "/rcdata/" + f.name) << f.text;
  std::vector<std::string> texts;
  std::string error;
  ASSERT_TRUE(Y4Platform::Get().ReadDefinitions(library, texts, error)) << error;
  EXPECT_EQ(texts, (std::vector<std::string>{"<a/>", "<b/>", "<n100/>"}));
  texts.clear();
  EXPECT_FALSE(Y4Platform::Get().ReadDefinitions(dir + "/None.vrx", texts, error));
  EXPECT_FALSE(error.empty());
}

// Set installs a replacement and returns the one it replaced. Set(nullptr) removes the double and
// returns it, after which Get answers the real platform again. This must happen before the stack
// double goes out of scope.
TEST_F(Y4PlatformTest, DoubleStandsInUntilRemoved) {
  struct Double : Y4Platform {
    bool FindFile(const std::string&) const override { return true; }
  } fake;
  const Y4Platform* real = Y4Platform::Set(&fake);
  EXPECT_TRUE(Y4Platform::Get().FindFile(dir + "/none"));
  EXPECT_EQ(Y4Platform::Set(nullptr), &fake);
  EXPECT_EQ(&Y4Platform::Get(), real);
  EXPECT_FALSE(Y4Platform::Get().FindFile(dir + "/none"));
}

}  // namespace
