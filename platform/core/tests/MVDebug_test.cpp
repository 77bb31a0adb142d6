#include "mvcore/MVDebug.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "mvcore/MVException.h"
#include "testsupport/TempDir.h"

namespace {

class TraceOn : public ::testing::Test {
 protected:
  void SetUp() override { MVDebug::SetTraceActive(true); }
  void TearDown() override { MVDebug::SetTraceActive(false); }
};

TEST_F(TraceOn, BlocksStackInnermostFirstAndUnlinkOnUnwind) {
  MVExecBlock outer("Outer");
  {
    MVExecBlock inner("Inner");
    EXPECT_EQ(MVDebug::StackText(), "Inner\nOuter\n");
  }
  EXPECT_EQ(MVDebug::StackText(), "Outer\n");
  try {
    MVExecBlock thrower("Thrower");
    throw MVException("boom");
  } catch (const MVException& e) {
    EXPECT_STREQ(e.what(), "boom");
    EXPECT_EQ(e.GetStackText(), "Thrower\nOuter\n");
  }
  EXPECT_EQ(MVDebug::StackText(), "Outer\n");
}

// Labels made from the function itself: "Class::Function", for members,
// static members, constructors and destructors alike.
class Traced {
 public:
  Traced() {
    MV_TRACE_METHOD(Traced);
    seen = MVDebug::StackText();
  }
  ~Traced() {
    MV_TRACE_METHOD(Traced);
    *destroyedSeen = MVDebug::StackText();
  }
  std::string Method() const {
    MV_TRACE_METHOD(Traced);
    return MVDebug::StackText();
  }
  static std::string gStatic() {
    MV_TRACE_STATIC(Traced);
    return MVDebug::StackText();
  }
  std::string seen;
  std::string* destroyedSeen = nullptr;
};

TEST_F(TraceOn, LabelsNameTheirOwnFunction) {
  std::string destroyed;
  {
    Traced traced;
    traced.destroyedSeen = &destroyed;
    EXPECT_EQ(traced.seen, "Traced::Traced\n");
    EXPECT_EQ(traced.Method(), "Traced::Method\n");
    EXPECT_EQ(traced.Method(), "Traced::Method\n");  // the label is made once
    EXPECT_EQ(Traced::gStatic(), "Traced::gStatic\n");
  }
  EXPECT_EQ(destroyed, "Traced::~Traced\n");
}

TEST_F(TraceOn, EachThreadHasItsOwnStack) {
  MVExecBlock mine("Main");
  std::string other;
  std::thread t([&] {
    MVExecBlock theirs("Worker");
    other = MVDebug::StackText();
  });
  t.join();
  EXPECT_EQ(other, "Worker\n");
  EXPECT_EQ(MVDebug::StackText(), "Main\n");
}

// The switch is read when a block opens: a block opened while it was off
// stays out of the stack, and switching off leaves open blocks to close
// cleanly.
TEST(MVDebug, SwitchIsReadWhenABlockOpens) {
  MVDebug::SetTraceActive(false);
  MVExecBlock before("Before");
  EXPECT_FALSE(before.IsActive());
  MVDebug::SetTraceActive(true);
  {
    MVExecBlock during("During");
    EXPECT_TRUE(during.IsActive());
    EXPECT_EQ(MVDebug::StackText(), "During\n");
    MVDebug::SetTraceActive(false);
    MVExecBlock after("After");
    EXPECT_FALSE(after.IsActive());
    EXPECT_EQ(MVException("x").GetStackText(), "During\n");
  }
  EXPECT_EQ(MVDebug::StackText(), "");
  EXPECT_EQ(MVException("x").GetStackText(), "");
}

TEST(MVDebug, DevelopmentEnvironmentIsOffUnlessSet) {
  EXPECT_FALSE(MVIsInDevelopmentEnvironment());
  MVSetInDevelopmentEnvironment(true);
  EXPECT_TRUE(MVIsInDevelopmentEnvironment());
  MVSetInDevelopmentEnvironment(false);
  EXPECT_FALSE(MVIsInDevelopmentEnvironment());
}

TEST(MVException, LogInErrorFileAppendsMessageAndTrace) {
  namespace fs = std::filesystem;
  testsupport::TempDir tmp("mvcore-log");
  const fs::path& dir = tmp.Path();
  MVDebug::Init(dir.string(), "trace.txt", "monit.txt", "error.txt");
  EXPECT_EQ(MVDebug::ErrorFilePath(), (dir / "error.txt").string());
  MVDebug::SetTraceActive(true);
  {
    MVExecBlock block("Failing::Call");
    MVException("first failure").LogInErrorFile();
  }
  MVDebug::SetTraceActive(false);
  MVException("second failure").LogInErrorFile();
  MVDebug::Init("", "", "", "");

  std::ifstream in(dir / "error.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  EXPECT_NE(s.find("first failure\nFailing::Call\n"), std::string::npos) << s;
  EXPECT_NE(s.find("second failure\n"), std::string::npos) << s;
  EXPECT_LT(s.find("first failure"), s.find("second failure"));
}

}  // namespace
