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

  // Runs the tool with the registry file in the environment, from `workDir`;
  // with `unprivileged` through testsupport_unprivileged, which meets the
  // modes of files also when the test runs as root.
  Outcome Run(std::vector<std::string> args, const fs::path& workDir = {}, bool unprivileged = false) {
    const std::string outputFile = (dir_ / "output").string();
    args.insert(args.begin(), ZEPREGSVR);
    if (unprivileged) args.insert(args.begin(), UNPRIVILEGED);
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

// ZEPREGISTRY naming a symbolic link: zepregsvr writes the file the link
// leads to, the link stays a link, and the change is locked there (a writer
// that names the file itself takes the same lock), whether that file exists
// already or the change makes it.
TEST_F(ZepRegSvrTest, ALinkedRegistryFileIsUpdatedWhereTheLinkLeads) {
  fs::create_directory(dir_ / "real");
  const fs::path existing = dir_ / "real" / "registry";
  std::ofstream(existing) << "Registry File Version 1\n\n[HKEY_LOCAL_MACHINE\\Software\\Kept]\n\"Value\"=\"kept\"\n";
  fs::create_symlink("real/registry", dir_ / "link");
  fs::create_symlink(dir_ / "real" / "new-registry", dir_ / "dangling");
  const struct {
    fs::path link;
    fs::path target;
  } cases[] = {{dir_ / "link", existing}, {dir_ / "dangling", dir_ / "real" / "new-registry"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link.string());
    file_ = c.link.string();
    const Outcome done = Run({GOOD_MODULE});
    ASSERT_EQ(done.exitCode, 0) << done.output;
    EXPECT_TRUE(fs::is_symlink(c.link));
    EXPECT_TRUE(fs::exists(c.target.string() + ".lock"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.link.string() + ".lock")));
    registry::SetFileOverride(c.target.string());
    EXPECT_TRUE(KeyExists());
  }
  RegistryKey kept;
  registry::SetFileOverride(existing.string());
  EXPECT_TRUE(RegistryKey::Open(Root::kLocalMachine, "Software\\Kept", Access::kRead, &kept).Ok());
}

// A registration that fails because the registry file cannot be written
// names why, after the export's code: a folder this user may not write (the
// tool runs through testsupport_unprivileged, so that a test running as root
// meets the folder's mode too), a folder that does not exist.
TEST_F(ZepRegSvrTest, AFailedRegistrationNamesWhyTheRegistryCannotBeWritten) {
  const fs::path readOnly = dir_ / "read-only";
  fs::create_directory(readOnly);
  const std::string probe = (dir_ / "probe").string();
  std::ofstream(probe).close();
  fs::permissions(probe, fs::perms::none);
  const bool modesHold = std::system(("'" + std::string(UNPRIVILEGED) + "' --check '" + probe + "'").c_str()) == 0;
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  const struct {
    fs::path file;
    const char* reason;
    bool needsModes;
  } cases[] = {{readOnly / "registry", "Permission denied", true},
               {dir_ / "missing" / "registry", "No such file or directory", false}};
  for (const auto& c : cases) {
    if (c.needsModes && !modesHold) continue;
    SCOPED_TRACE(c.file.string());
    file_ = c.file.string();
    const Outcome failed = Run({GOOD_MODULE}, {}, true);
    EXPECT_EQ(failed.exitCode, 5) << failed.output;
    EXPECT_NE(failed.output.find("failed with 0x80004005: cannot open lock file " + c.file.string() + ".lock: " +
                                 c.reason + "\n"),
              std::string::npos)
        << failed.output;
  }
  fs::permissions(readOnly, fs::perms::owner_all);
  if (!modesHold) GTEST_SKIP() << "a program here writes into a folder of mode 500: its case was left out";
}

}  // namespace
