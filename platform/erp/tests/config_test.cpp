// The connector's configuration file: bus properties, bus components, and
// the refusal of lines it cannot read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "comrt_testing/RegistrySandbox.h"
#include "erpsim/config.h"
#include "testsupport/RunInChild.h"

namespace {

using comrt_testing::RegistrySandbox;

TEST(ErpConnectorConfig, ReadsPropertiesAndBusComponents) {
  RegistrySandbox sandbox;
  const std::string file = sandbox.Write("conf/erpsim.conf",
                                         "  # comment\n"
                                         "bus.default.backend = cn=ERP100,ou=bus \n"
                                         "bus.empty=\n"
                                         "[ cn=ERP100,ou=bus ]\n"
                                         "company=-2147483648\n"
                                         "store=../stores/erp100.db\n"
                                         "log=yes\n"
                                         "[cn=DOWN]\n"
                                         "running=no\n");
  erpsim::Config config;
  std::string error;
  ASSERT_TRUE(config.Load(file, &error)) << error;
  EXPECT_EQ(config.Property("bus.default.backend"), "cn=ERP100,ou=bus");
  EXPECT_EQ(config.Property("bus.empty"), "");
  EXPECT_FALSE(config.Property("bus.none"));
  ASSERT_EQ(config.Components().size(), 2u);
  const erpsim::BusComponent* erp = config.Find("cn=ERP100,ou=bus");
  ASSERT_NE(erp, nullptr);
  EXPECT_EQ(erp->company, INT32_MIN);
  EXPECT_TRUE(erp->running);
  EXPECT_TRUE(erp->log);
  EXPECT_EQ(erp->store, (sandbox.Path() / "stores" / "erp100.db").string());
  const erpsim::BusComponent* down = config.Find("cn=DOWN");
  ASSERT_NE(down, nullptr);
  EXPECT_FALSE(down->company);
  EXPECT_FALSE(down->running);
  EXPECT_FALSE(down->log);
  EXPECT_TRUE(down->store.empty());
  EXPECT_EQ(config.Find("cn=down"), nullptr);
}

TEST(ErpConnectorConfig, RefusesWhatItCannotReadNamingTheLine) {
  struct Case {
    const char* text;
    const char* error;  // after "<file>:"
  } cases[] = {
      {"bus.default.backend\n", "1: expected key=value"},
      {"=x\n", "1: expected key=value"},
      {"[cn=A]\ncompany=12x\n", "2: company \"12x\" is not a 32-bit number"},
      {"[cn=A]\ncompany=2147483648\n", "2: company \"2147483648\" is not a 32-bit number"},
      {"[cn=A]\nrunning=true\n", "2: running must be yes or no"},
      {"[cn=A]\nlog=1\n", "2: log must be yes or no"},
      {"[cn=A]\nstore=\n", "2: store names no file"},
      {"[cn=A]\ncolour=red\n", "2: unknown key \"colour\""},
      {"[cn=A]\n\n[cn=A]\n", "3: bus component \"cn=A\" is described twice"},
      {"[]\n", "1: a section must read"},
      {"[cn=A\n", "1: a section must read"},
  };
  RegistrySandbox sandbox;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string file = sandbox.Write("erpsim.conf", c.text);
    erpsim::Config config;
    std::string error;
    EXPECT_FALSE(config.Load(file, &error));
    EXPECT_EQ(error.rfind(file + ":" + c.error, 0), 0u) << error;
    EXPECT_TRUE(config.Components().empty());
  }
  erpsim::Config config;
  std::string error;
  EXPECT_FALSE(config.Load(sandbox.File("missing.conf"), &error));
  EXPECT_NE(error.find("missing.conf does not exist"), std::string::npos) << error;
}

// An ERPSIM_CONFIG that names no configuration file a connector could read
// (a device that never ends, a FIFO that no writer opens, a directory, a
// file larger than any configuration) is refused by the setting's name and
// what the file is, before a byte of it is read. Each case runs in a child
// process ended at a bound that a refusal never comes near; the bound names
// the fault, a read of /dev/zero that never ended, or the FIFO's open() that
// waited for a writer for ever.
TEST(ErpConnectorConfig, AnErpsimConfigThatIsNoRegularFileIsRefusedByName) {
  RegistrySandbox sandbox;
  const std::string fifo = sandbox.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = sandbox.File("folder");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string large = sandbox.Write("large.conf", "");
  ASSERT_EQ(::truncate(large.c_str(), (16 << 20) + 1), 0);
  const struct {
    std::string file;
    std::string what;
  } cases[] = {
      {"/dev/zero", "which is a character device, not a regular file"},
      {fifo, "which is a FIFO, not a regular file"},
      {folder, "which is a directory, not a regular file"},
      {large, "which holds 16777217 bytes, more than a configuration file may hold (16 MiB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::optional<std::string> said = testsupport::RunInChild(
        [&c] {
          ::setenv("ERPSIM_CONFIG", c.file.c_str(), 1);
          erpsim::Config config;
          std::string error;
          return config.LoadFromEnvironment(&error) ? std::string("loaded") : error;
        },
        5);
    if (!said.has_value()) {
      ADD_FAILURE() << "still opening or reading " << c.file << " after 5 s";
      continue;
    }
    const std::string expected =
        "ERPSIM_CONFIG names \"" + c.file + "\", " + c.what + "; set ERPSIM_CONFIG to the path of the configuration file";
    // A file read whole would be quoted in the message: only its start is shown.
    EXPECT_TRUE(*said == expected) << said->substr(0, 200) << "\nis not\n" << expected;
  }
}

}  // namespace
