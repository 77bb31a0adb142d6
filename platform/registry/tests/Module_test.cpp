#include "registry/Module.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Answer = int32_t (*)();
using testsupport::TempDir;

std::string RealPath(const std::string& path) { return fs::canonical(path).string(); }

class ModuleLoaderTest : public ::testing::Test {
 protected:
  TempDir tmp_{"module-test"};
  fs::path dir_ = tmp_.Path();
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

// A module stays loaded for the life of the process under the name it was
// first loaded by: a link to it must outlive every test, not just its own.
const TempDir& ProgramDir() {
  static const TempDir dir("module-test-program");
  return dir;
}

TEST_F(ModuleLoaderTest, ModulePathResolvesLinksAndKnowsTheProgram) {
  // Loaded only through a symbolic link, the module still names its real file.
  const fs::path link = ProgramDir().Path() / "link-to-module.so";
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
