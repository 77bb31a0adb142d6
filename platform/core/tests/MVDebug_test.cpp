#include "mvcore/MVDebug.h"

#include <gtest/gtest.h>

#include "mvcore/MVException.h"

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

}  // namespace
