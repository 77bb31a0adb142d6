// The check of the server program's command line: known switches in either
// syntax, typos with the nearest name, help forms, and values kept out of
// the refusal.
#include "ServerCommandLine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "registry/RegistryKey.h"
#include "testsupport/TempDir.h"

namespace {

ServerCommandCheck Check(std::vector<std::string> prmArgs) {
  prmArgs.insert(prmArgs.begin(), "ZEPServer-2.0-mt");
  std::vector<const char*> argv;
  for (const std::string& a : prmArgs) argv.push_back(a.c_str());
  return ServerCheckCommandLine(static_cast<int>(argv.size()), argv.data(), ServerDefaultConnectNames());
}

TEST(ServerCommandLineTest, CommandLinesAreRunHelpOrRefused) {
  using O = ServerCommandCheck;
  const struct Case {
    std::vector<std::string> args;
    ServerCommandCheck::Outcome outcome;
    const char* message;
  } cases[] = {
      {{"-PROFILE:Demo", "-VERBOSE:2", "-NoTimeout", "/Provider:SQLServer", "/Server:/x.sqlite", "/Database:main",
        "/User:zep", "/Password:zep"},
       O::Run, ""},
      {{"/profile=Demo", "-verbose=0", "-noconsole", "-IMPORTSCRIPT:dir", "-FORCE", "-DATABASEEDIT", "-EXPORTSCRIPT",
        "-DELETESCRIPT", "-VALIDATE", "-LANGUAGE:ENU", "-ADAPTER:OleDB", "-Debug", "-NoDebug", "-Pause"},
       O::Run, ""},
      {{"-slave", "-Embedding"}, O::Run, ""},
      {{"-RegServer"}, O::Run, ""},
      {{"-h"}, O::Help, ""},
      {{"-?"}, O::Help, ""},
      {{"/?"}, O::Help, ""},
      {{"--help"}, O::Help, ""},
      {{"-PROFIL:X", "--help"}, O::Help, ""},
      {{"-PROFIL:DemoTransfer"}, O::Refused, "unknown switch -PROFIL (did you mean -PROFILE?)"},
      {{"--PROFILE=DemoTransfer"}, O::Refused, "unknown switch --PROFILE (did you mean -PROFILE?)"},
      {{"/Versoin"}, O::Refused, "unknown switch /Versoin (did you mean /Version?)"},
      {{"-NoTimeOut", "-Frobnicate"}, O::Refused, "unknown switch -Frobnicate"},
      // The value of a mistyped switch may be the password: it is never repeated.
      {{"/Pasword:s3cret"}, O::Refused, "unknown switch /Pasword (did you mean /Password?)"},
      {{"DemoTransfer"}, O::Refused,
       "an argument that is no switch: write switches as -NAME or /NAME, a value after \":\" or \"=\""},
      // A profile without a name (an unset variable) or a verbose level the
      // program does not have runs nothing: refused, as a typo is.
      {{"-PROFILE:", "-NoTimeout"}, O::Refused, "-PROFILE needs the name of a profile or group: -PROFILE:<name>"},
      {{"/PROFILE"}, O::Refused, "/PROFILE needs the name of a profile or group: /PROFILE:<name>"},
      {{"-PROFILE:Demo", "-VERBOSE:5"}, O::Refused, "-VERBOSE takes 0, 1 or 2, not \"5\""},
      {{"-VERBOSE:x"}, O::Refused, "-VERBOSE takes 0, 1 or 2, not \"x\""},
      {{"-verbose=-1"}, O::Refused, "-verbose takes 0, 1 or 2, not \"-1\""},
      {{"-VERBOSE:"}, O::Refused, "-VERBOSE takes 0, 1 or 2, not \"\""},
      {{"-VERBOSE:2 "}, O::Refused, "-VERBOSE takes 0, 1 or 2, not \"2 \""},
      // VERBOSE alone is the default level.
      {{"-PROFILE:Demo", "-VERBOSE"}, O::Run, ""},
      {{"-VERBOSE:0"}, O::Run, ""},
      // One run runs one profile or group: a second would be dropped.
      {{"-PROFILE:Demo", "-PROFILE:Other"}, O::Refused,
       "-PROFILE is given more than once: a run runs one profile or group (a group of profiles runs several)"},
      {{"/PROFILE:Demo", "-profile=Demo"}, O::Refused,
       "/PROFILE is given more than once: a run runs one profile or group (a group of profiles runs several)"},
      // Any other switch given twice with a value: which value counts would
      // be a guess. The values are never repeated (one may be the password).
      {{"-PROFILE:Demo", "/Server:/x.sqlite", "/Database:main", "/Server:/missing.sqlite"}, O::Refused,
       "/Server is given more than once: give it once, with the value meant"},
      {{"/Password:s3cret", "-password=other"}, O::Refused,
       "/Password is given more than once: give it once, with the value meant"},
      {{"-VERBOSE:1", "-VERBOSE:2"}, O::Refused, "-VERBOSE is given more than once: give it once, with the value meant"},
      {{"-IMPORTSCRIPT:dir", "-IMPORTSCRIPT"}, O::Refused,
       "-IMPORTSCRIPT is given more than once: give it once, with the value meant"},
      // A switch without a value says the same however often it stands.
      {{"-PROFILE:Demo", "-NoTimeout", "-NoTimeout", "-FORCE", "-force", "-VERBOSE", "-VERBOSE"}, O::Run, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ServerCommandCheck check = Check(c.args);
    EXPECT_EQ(check.outcome, c.outcome);
    EXPECT_EQ(check.message, c.message);
  }
}

// A client's Execute text, by the same rules as the console's command line:
// Execute reads /PROFILE and /VERBOSE, and a switch it would drop is refused.
TEST(ServerCommandLineTest, ExecuteTextsAreCheckedByTheConsolesRules) {
  using O = ServerCommandCheck;
  const struct Case {
    const char* text;
    ServerCommandCheck::Outcome outcome;
    const char* message;
  } cases[] = {
      {"/PROFILE:DemoTransfer", O::Run, ""},
      {"/profile:\"Demo Transfer\" /verbose:2", O::Run, ""},
      {"/VERBOSE:0 /PROFILE:Demo", O::Run, ""},
      {"/PROFILE:Demo /VERBOSE", O::Run, ""},
      // A text without a profile would start a server to run nothing.
      {"", O::Refused, "the text names no profile: -Execute needs /PROFILE:<name>"},
      {"/VERBOSE:1", O::Refused, "the text names no profile: -Execute needs /PROFILE:<name>"},
      {"/PROFILE:Demo /PROFILE:Other", O::Refused,
       "/PROFILE is given more than once: a run runs one profile or group (a group of profiles runs several)"},
      {"/PROFILE:Demo /VERBOSE:0 /VERBOSE:2", O::Refused,
       "/VERBOSE is given more than once: give it once, with the value meant"},
      {"/PROFILE:Demo /VERBOSE:5", O::Refused, "/VERBOSE takes 0, 1 or 2, not \"5\""},
      {"/PROFILE:Demo /VERBOSE:x", O::Refused, "/VERBOSE takes 0, 1 or 2, not \"x\""},
      {"/PROFILE:Demo /VERBOSE:", O::Refused, "/VERBOSE takes 0, 1 or 2, not \"\""},
      {"/PROFILE:Demo /Bogus:1", O::Refused, "unknown switch /Bogus"},
      {"/PROFIL:x", O::Refused, "unknown switch /PROFIL (did you mean /PROFILE?)"},
      {"/PROFILE", O::Refused, "/PROFILE needs the name of a profile or group: /PROFILE:<name>"},
      {"/PROFILE: /VERBOSE:1", O::Refused, "/PROFILE needs the name of a profile or group: /PROFILE:<name>"},
      // The value of a mistyped switch may be the password: it is never repeated.
      {"/PROFILE:Demo /Pasword:s3cret", O::Refused, "unknown switch /Pasword (did you mean /Password?)"},
      // Options that Init reads, and switches of the program, would be dropped.
      {"/PROFILE:Demo /ADAPTER:OleDB", O::Refused, "/ADAPTER belongs in -Init: -Execute reads /PROFILE and /VERBOSE"},
      {"/PROFILE:Demo /Password:s3cret", O::Refused,
       "/Password belongs in -Init: -Execute reads /PROFILE and /VERBOSE"},
      {"/IMPORTSCRIPT /PROFILE:Demo", O::Refused,
       "/IMPORTSCRIPT belongs in -Init: -Execute reads /PROFILE and /VERBOSE"},
      {"/PROFILE:Demo /NoTimeout", O::Refused, "/NoTimeout is no option of -Execute, which reads /PROFILE and /VERBOSE"},
      {"/?", O::Refused, "/? is no option of -Execute, which reads /PROFILE and /VERBOSE"},
      // Only "/" begins an option and only ":" gives its value there.
      {"-PROFILE:Demo", O::Refused, "an argument that is no option: write options as /NAME, a value after \":\""},
      {"/PROFILE=Demo", O::Refused, "/PROFILE takes its value after \":\", not \"=\""},
      {"/PROFILE:Demo /Pasword=s3cret", O::Refused, "/Pasword takes its value after \":\", not \"=\""},
      {"Demo", O::Refused, "an argument that is no option: write options as /NAME, a value after \":\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ServerCommandCheck check = ServerCheckExecuteText(c.text);
    EXPECT_EQ(check.outcome, c.outcome);
    EXPECT_EQ(check.message, c.message);
  }
}

// A client's Init text holds the options of the configuration database and
// its scripts; anything else would be dropped by the server without a word.
TEST(ServerCommandLineTest, InitTextsAreCheckedAsInitReadsThem) {
  using O = ServerCommandCheck::Outcome;
  const struct Case {
    const char* text;
    ServerCommandCheck::Outcome outcome;
    const char* message;
  } cases[] = {
      {"", O::Run, ""},
      {"/ADAPTER:OleDB /Provider:SQLServer /Server:/srv/config.sqlite /Database:main /User:zep /Password:s3cret",
       O::Run, ""},
      {"/server:file:/srv/c.sqlite?busy_timeout=60000 /LANGUAGE:DEU /CONSOLE /NOCONSOLE", O::Run, ""},
      {"/IMPORTSCRIPT:exits /FORCE /DATABASEEDIT /EXPORTSCRIPT:out /DELETESCRIPT /VALIDATE", O::Run, ""},
      // Another adapter's connect properties are its own.
      {"/ADAPTER:Y4 /Host:erp1 /Timeout:30", O::Run, ""},
      {"/ADAPTER:Y4 /Host:erp1 /PROFILE:Demo", O::Refused,
       "/PROFILE belongs in -Execute: -Init reads the options of the configuration database and its scripts"},
      {"/Server:c.sqlite /Bogus:1", O::Refused, "unknown switch /Bogus"},
      {"/Servr:c.sqlite", O::Refused, "unknown switch /Servr (did you mean /Server?)"},
      // The value of a mistyped option may be the password: it is never repeated.
      {"/Pasword:s3cret", O::Refused, "unknown switch /Pasword (did you mean /Password?)"},
      {"/Server:c.sqlite /VERBOSE:2", O::Refused,
       "/VERBOSE belongs in -Execute: -Init reads the options of the configuration database and its scripts"},
      {"/Server:c.sqlite /NoTimeout", O::Refused,
       "/NoTimeout is no option of -Init, which reads the options of the configuration database and its scripts"},
      // A connect property or option given twice with a value, as on the console.
      {"/Server:a.sqlite /Database:main /Server:b.sqlite", O::Refused,
       "/Server is given more than once: give it once, with the value meant"},
      {"/Password:s3cret /password:s3cret", O::Refused,
       "/Password is given more than once: give it once, with the value meant"},
      {"/ADAPTER:Y4 /Host:erp1 /Host:erp2", O::Refused,
       "/Host is given more than once: give it once, with the value meant"},
      {"/Server:c.sqlite /CONSOLE /CONSOLE /VALIDATE /VALIDATE", O::Run, ""},
      {"/Password=s3cret", O::Refused, "/Password takes its value after \":\", not \"=\""},
      {"/Password:my s3cret", O::Refused, "an argument that is no option: write options as /NAME, a value after \":\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ServerCommandCheck check = ServerCheckInitText(c.text);
    EXPECT_EQ(check.outcome, c.outcome);
    EXPECT_EQ(check.message, c.message);
  }
}

TEST(ServerCommandLineTest, OnlyCloseNamesAreOffered) {
  const struct {
    const char* name;
    const char* nearest;
  } cases[] = {
      {"PROFIL", "PROFILE"}, {"-PROFILE", "PROFILE"}, {"verbos", "VERBOSE"}, {"Databse", "Database"},
      {"x", ""},             {"Frobnicate", ""},      {"ab", ""},           {"ProfileName", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServerNearestSwitch(c.name, ServerDefaultConnectNames()), c.nearest) << c.name;
  }
}

// A registry file that no look-up could read is refused by the setting it
// came from: ZEPREGISTRY when it is set, else the registry's own choice (an
// override stands in for the default file here, which lies outside the
// test's reach). A regular file passes, and so does a missing one, which
// holds no entries yet.
TEST(ServerCommandLineTest, ARegistryThatIsNoRegularFileIsRefusedByItsSetting) {
  testsupport::TempDir dir("registry-refusal");
  const std::string folder = dir.File("folder");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string regular = dir.File("registry");
  std::ofstream(regular) << "Registry File Version 1\n";
  const char* saved = std::getenv("ZEPREGISTRY");
  const std::optional<std::string> kept = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
  const struct {
    std::optional<std::string> variable;
    std::string override;
    std::string refusal;
  } cases[] = {
      {folder, "",
       "ZEPREGISTRY names \"" + folder + "\", which is not a regular file; set ZEPREGISTRY to the path of the "
       "registry file"},
      {std::nullopt, folder,
       "the registry file \"" + folder + "\" (ZEPREGISTRY is not set), which is not a regular file; set ZEPREGISTRY "
       "to the path of the registry file"},
      {std::string(), folder,
       "the registry file \"" + folder + "\" (ZEPREGISTRY is empty), which is not a regular file; set ZEPREGISTRY "
       "to the path of the registry file"},
      {regular, "", ""},
      {dir.File("missing"), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable.value_or("(not set)") + " " + c.override);
    if (c.variable) {
      ::setenv("ZEPREGISTRY", c.variable->c_str(), 1);
    } else {
      ::unsetenv("ZEPREGISTRY");
    }
    registry::SetFileOverride(c.override);
    EXPECT_EQ(ServerRegistryRefusal(), c.refusal);
  }
  registry::SetFileOverride("");
  if (kept) {
    ::setenv("ZEPREGISTRY", kept->c_str(), 1);
  } else {
    ::unsetenv("ZEPREGISTRY");
  }
}

TEST(ServerCommandLineTest, TheHelpNamesModesSwitchesConnectPropertiesAndExitCodes) {
  const std::string text = ServerHelpText("Usage: ZEPServer\n\t/Provider:\"value\"\n");
  for (const char* part : {"-RegServer", "-Version", "-Embedding", "-PROFILE:<name>", "-NoTimeout", "--help",
                           "Usage: ZEPServer\n\t/Provider:\"value\"\n", "ZEPPASSWORD", "Exit codes", "  3  ",
                           "  4  "}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

}  // namespace
