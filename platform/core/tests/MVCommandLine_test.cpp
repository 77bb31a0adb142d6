#include "mvcore/MVCommandLine.h"

#include <gtest/gtest.h>

namespace {

TEST(MVCommandLine, ProcessSwitches) {
  MVCommandLine cmd("prog -Debug /VERBOSE:2 -Profile=\"Night Run\" /empty: plain \"two words\" -debug:x");
  EXPECT_TRUE(cmd.ArgPresent("debug"));
  EXPECT_TRUE(cmd.ArgPresent("DEBUG"));
  EXPECT_EQ(cmd.GetArg("Debug", "dflt"), "dflt");  // present without value
  EXPECT_EQ(cmd.GetArg("verbose", 1L), 2);
  EXPECT_EQ(cmd.GetArg("verbose", "1"), "2");
  EXPECT_EQ(cmd.GetArg("profile", ""), "Night Run");
  EXPECT_TRUE(cmd.ArgPresent("EMPTY"));
  EXPECT_EQ(cmd.GetArg("empty", "d"), "d");
  EXPECT_FALSE(cmd.ArgPresent("missing"));
  EXPECT_EQ(cmd.GetArg("missing", 7), 7);
  EXPECT_EQ(cmd.GetArg("missing", std::string("dft")), "dft");
  EXPECT_EQ(cmd.GetArguments(), (std::vector<std::string>{"prog", "plain", "two words"}));
  ASSERT_EQ(cmd.GetSwitches().size(), 5u);
  EXPECT_EQ(cmd.GetSwitches().back().first, "debug");  // kept, but the first wins
}

TEST(MVCommandLine, OptionTextsAndCase) {
  // Connect texts: '/' and ':' only, a value may hold further separators.
  MVCommandLine opts("dummy /Host:srv:8080 /Timeout:abc -x:1 /URL:http://h/p", "/", ":",
                     MVCommandLine::NoCaseSensitive);
  EXPECT_EQ(opts.GetArg("host", ""), "srv:8080");
  EXPECT_EQ(opts.GetArg("timeout", 5L), 5);  // not a number: default
  EXPECT_FALSE(opts.ArgPresent("x"));         // '-' is no switch here
  EXPECT_EQ(opts.GetArg("url", ""), "http://h/p");

  MVCommandLine exact("/Name:a /NAME:b", '/', ':', MVCommandLine::CaseSensitive);
  EXPECT_EQ(exact.GetArg("Name", ""), "a");
  EXPECT_EQ(exact.GetArg("NAME", ""), "b");
  EXPECT_FALSE(exact.ArgPresent("name"));
}

TEST(MVCommandLine, ArgvAndTokenRules) {
  const char* argv[] = {"/usr/bin/prog", "-Verbose=3", "a b", "/"};
  MVCommandLine cmd(4, argv);
  EXPECT_EQ(cmd.GetArg("verbose", 0L), 3);
  EXPECT_EQ(cmd.GetArguments(), (std::vector<std::string>{"a b", "/"}));

  EXPECT_EQ(MVCommandLine::SplitTokens("  a\t\"b c\"d \"\"  e "),
            (std::vector<std::string>{"a", "b cd", "", "e"}));
  EXPECT_TRUE(MVCommandLine::SplitTokens("   ").empty());
  EXPECT_EQ(MVCommandLine::SplitTokens("\"unclosed quote"), (std::vector<std::string>{"unclosed quote"}));
  EXPECT_EQ(MVCommandLine("-n:-12").GetArg("n", 0L), -12);
}

}  // namespace
