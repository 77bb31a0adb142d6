// Tests of trace blocks named after their function.
#include "Y4Trace.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// Y4_TRACE opens a block named after this function, and StackText is read while that block is
// still open.
struct TraceProbe {
  std::string Stack() const {
    Y4_TRACE();
    return MVDebug::StackText();
  }
};

// The static_asserts prove the name is made at compile time, without return type, parameters or
// qualifiers. Tracing is switched on only around the call, so later tests run without it.
TEST(Y4TraceTest, BlocksAreNamedAfterTheirFunction) {
  static_assert(std::string_view(Y4MakeTraceName("ZEPStatus Y4Adapter::vEval(ZEPCollection<ZEPProperty>&) const").text) ==
                "Y4Adapter::vEval");
  static_assert(std::string_view(Y4MakeTraceName("Y4Adapter::Y4Adapter()").text) == "Y4Adapter::Y4Adapter");
  static_assert(std::string_view(Y4MakeTraceName("void f()").text) == "f");
  MVDebug::SetTraceActive(true);
  const std::string stack = TraceProbe().Stack();
  MVDebug::SetTraceActive(false);
  EXPECT_NE(stack.find("TraceProbe::Stack"), std::string::npos) << stack;
}

}  // namespace
