// The check of the server program's command line: known switches in either
// syntax, typos with the nearest name, help forms, and values kept out of
// the refusal.
#include "ServerCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ServerCommandCheck check = Check(c.args);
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

TEST(ServerCommandLineTest, TheHelpNamesModesSwitchesConnectPropertiesAndExitCodes) {
  const std::string text = ServerHelpText("Usage: ZEPServer\n\t/Provider:\"value\"\n");
  for (const char* part : {"-RegServer", "-Version", "-Embedding", "-PROFILE:<name>", "-NoTimeout", "--help",
                           "Usage: ZEPServer\n\t/Provider:\"value\"\n", "ZEPPASSWORD", "Exit codes", "  3  ",
                           "  4  "}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

}  // namespace
