#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/TempDir.h"

#include "registry/RegistryKey.h"

namespace {

namespace fs = std::filesystem;
using registry::Access;
using registry::RegistryKey;
using registry::Root;

struct Outcome {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

class ZepRegSvrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = (dir_ / "registry").string();
    registry::SetFileOverride(file_);
  }
  void TearDown() override {
    registry::SetFileOverride("");
  }

  // Runs the tool with the registry file in the environment, from `workDir`.
  Outcome Run(std::vector<std::string> args, const fs::path& workDir = {}) {
    const std::string outputFile = (dir_ / "output").string();
    args.insert(args.begin(), ZEPREGSVR);
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(100);
      if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(101);
      ::setenv(REGISTRY_ENVIRONMENT_VARIABLE, file_.c_str(), 1);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(102);
    }
    Outcome outcome;
    int wstatus = 0;
    if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
      outcome.exitCode = WEXITSTATUS(wstatus);
    }
    std::ifstream in(outputFile);
    std::stringstream text;
    text << in.rdbuf();
    outcome.output = text.str();
    return outcome;
  }

  bool KeyExists() {
    RegistryKey key;
    return RegistryKey::Open(Root::kLocalMachine, "Software\\RegistryTest\\Modules\\Good",
                             Access::kRead, &key)
        .Ok();
  }

  testsupport::TempDir tmp_{"zepregsvr-test"};
  fs::path dir_ = tmp_.Path();
  std::string file_;
};

TEST_F(ZepRegSvrTest, RegistersAndUnregistersAModule) {
  Outcome done = Run({GOOD_MODULE});
  ASSERT_EQ(done.exitCode, 0) << done.output;
  EXPECT_NE(done.output.find("DllRegisterServer"), std::string::npos) << done.output;
  RegistryKey key;
  ASSERT_TRUE(RegistryKey::Open(Root::kLocalMachine, "Software\\RegistryTest\\Modules\\Good",
                                Access::kRead, &key)
                  .Ok());
  EXPECT_EQ(key.GetString("Path"), fs::canonical(GOOD_MODULE).string());

  done = Run({"-u", GOOD_MODULE});
  ASSERT_EQ(done.exitCode, 0) << done.output;
  EXPECT_FALSE(KeyExists());

  Outcome failed = Run({"-u", GOOD_MODULE});
  EXPECT_EQ(failed.exitCode, 5) << failed.output;
  EXPECT_NE(failed.output.find("DllUnregisterServer"), std::string::npos) << failed.output;
  EXPECT_NE(failed.output.find("0x80004005"), std::string::npos) << failed.output;
}

TEST_F(ZepRegSvrTest, LoadsAModuleNamedWithoutADirectory) {
  const fs::path module = fs::path(GOOD_MODULE);
  Outcome done = Run({module.filename().string()}, module.parent_path());
  ASSERT_EQ(done.exitCode, 0) << done.output;
  EXPECT_TRUE(KeyExists());
}

TEST_F(ZepRegSvrTest, FailuresGiveTheirExitCodeAndSayWhy) {
  const std::string missing = (dir_ / "absent.so").string();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string says;
  };
  const Case cases[] = {
      {{}, 2, "usage: zepregsvr [-u] <module.so>"},
      {{"-x", GOOD_MODULE}, 2, "unexpected argument \"-x\""},
      {{GOOD_MODULE, NOEXPORT_MODULE}, 2, "unexpected argument"},
      {{missing}, 3, "cannot load module: " + missing},
      {{NOEXPORT_MODULE}, 4, "has no export DllRegisterServer"},
      {{"-u", NOEXPORT_MODULE}, 4, "has no export DllUnregisterServer"},
  };
  for (const Case& c : cases) {
    Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.output;
    EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
  }
  EXPECT_FALSE(fs::exists(file_)) << "a failed call must not touch the registry";
}

}  // namespace
