#include "registry/Module.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using Answer = int32_t (*)();

std::string RealPath(const std::string& path) { return fs::canonical(path).string(); }

class ModuleLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "module-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ModuleLoaderTest, LoadsAModuleOnceAndCallsItsExport) {
  std::string error;
  void* module = module_loader::LoadModule(GOOD_MODULE, &error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_EQ(module_loader::LoadModule(GOOD_MODULE, &error), module);
  void* address = module_loader::FindExport(module, "TestModuleAnswer", &error);
  ASSERT_NE(address, nullptr) << error;
  EXPECT_EQ(reinterpret_cast<Answer>(address)(), 42);
  EXPECT_NE(module_loader::FindExport(module, "DllRegisterServer", &error), nullptr);

  EXPECT_EQ(module_loader::ModulePath(address, &error), RealPath(GOOD_MODULE));
}

TEST_F(ModuleLoaderTest, ReportsWhyAModuleOrExportIsMissing) {
  std::string error;
  void* module = module_loader::LoadModule(NOEXPORT_MODULE, &error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_EQ(module_loader::FindExport(module, "DllRegisterServer", &error), nullptr);
  EXPECT_NE(error.find("DllRegisterServer"), std::string::npos) << error;

  const std::string missing = (dir_ / "absent.so").string();
  error.clear();
  EXPECT_EQ(module_loader::LoadModule(missing, &error), nullptr);
  EXPECT_NE(error.find(missing), std::string::npos) << error;

  const std::string text = (dir_ / "text.so").string();
  std::ofstream(text) << "not a module\n";
  error.clear();
  EXPECT_EQ(module_loader::LoadModule(text, &error), nullptr);
  EXPECT_NE(error.find(text), std::string::npos) << error;

  error.clear();
  EXPECT_EQ(module_loader::FindExport(nullptr, "DllRegisterServer", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST_F(ModuleLoaderTest, ModulePathResolvesLinksAndKnowsTheProgram) {
  // Loaded only through a symbolic link, the module still names its real file.
  const fs::path link = dir_ / "link-to-module.so";
  fs::create_symlink(GOOD_MODULE, link);
  std::string error;
  void* module = module_loader::LoadModule(link.string(), &error);
  ASSERT_NE(module, nullptr) << error;
  void* address = module_loader::FindExport(module, "TestModuleAnswer", &error);
  ASSERT_NE(address, nullptr) << error;
  EXPECT_EQ(module_loader::ModulePath(address, &error), RealPath(GOOD_MODULE));

  static int inProgram = 0;
  EXPECT_EQ(module_loader::ModulePath(&inProgram, &error), RealPath("/proc/self/exe"));

  int onStack = 0;
  error.clear();
  EXPECT_EQ(module_loader::ModulePath(&onStack, &error), "");
  EXPECT_FALSE(error.empty());
}

}  // namespace
