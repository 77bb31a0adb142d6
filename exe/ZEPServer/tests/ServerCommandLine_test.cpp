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
