// Tests of the environment that RunProgram gives a test's program.
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using servertest::ChildEnvironment;

// The entries of prmEnv whose name is prmName, in their order.
std::vector<std::string> Entries(const std::vector<std::string>& prmEnv, const std::string& prmName) {
  std::vector<std::string> found;
  for (const std::string& e : prmEnv)
    if (e.rfind(prmName + "=", 0) == 0) found.push_back(e);
  return found;
}

// A shell set up as the README's demo folder leaves it (and more of the
// system's settings): none of it reaches the program, whose environment
// holds exactly what the test gives it, and the rest of the shell's.
TEST(RunProgramEnvironment, TheCallersSettingsOfTheSystemNeverReachTheProgram) {
  const char* shell[] = {"ZEPREGISTRY=/home/u/zep-demo/registry", "ERPSIM_CONFIG=/home/u/zep-demo/erpsim.conf",
                         "ZEPVRXS=/home/u/zep-demo/vrx", "ZEPPASSWORD=secret", "ZEPCOM_CALL_TIMEOUT=1",
                         "MVUSEREXITNOUI=1", "ZEPSCRIPTS=/home/u/scripts", "ZEPTRACEDIR=/home/u/traces",
                         "PATH=/usr/bin", "HOME=/home/u", "TZ=Europe/Berlin", "ZEPREGISTRYX=kept", nullptr};
  const std::vector<std::string> env =
      ChildEnvironment(const_cast<char* const*>(shell), "/tmp/t/registry", {"ZEPVRXS=/tmp/t/vrx"});
  const struct {
    const char* name;
    std::vector<std::string> entries;
  } cases[] = {
      {"ZEPREGISTRY", {"ZEPREGISTRY=/tmp/t/registry"}},
      {"ZEPVRXS", {"ZEPVRXS=/tmp/t/vrx"}},
      {"ERPSIM_CONFIG", {}},
      {"ZEPPASSWORD", {}},
      {"ZEPCOM_CALL_TIMEOUT", {}},
      {"MVUSEREXITNOUI", {}},
      {"ZEPSCRIPTS", {}},
      {"ZEPTRACEDIR", {}},
      {"PATH", {"PATH=/usr/bin"}},
      {"HOME", {"HOME=/home/u"}},
      {"TZ", {"TZ=Europe/Berlin"}},
      {"ZEPREGISTRYX", {"ZEPREGISTRYX=kept"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Entries(env, c.name), c.entries) << c.name;
}

// An entry the test gives replaces the shell's entry of that name, whatever
// it is: the program never sees two.
TEST(RunProgramEnvironment, AnEntryOfTheTestReplacesTheShellsOfThatName) {
  const char* shell[] = {"LANG=de_DE.UTF-8", "PATH=/usr/bin", nullptr};
  const std::vector<std::string> env =
      ChildEnvironment(const_cast<char* const*>(shell), "/tmp/t/registry", {"LANG=C", "ZEPPASSWORD=pw"});
  EXPECT_EQ(Entries(env, "LANG"), std::vector<std::string>{"LANG=C"});
  EXPECT_EQ(Entries(env, "ZEPPASSWORD"), std::vector<std::string>{"ZEPPASSWORD=pw"});
  EXPECT_EQ(Entries(env, "PATH"), std::vector<std::string>{"PATH=/usr/bin"});
}

}  // namespace
