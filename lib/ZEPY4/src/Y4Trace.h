// Y4Trace: call-stack trace blocks named after the function that opens them,
// so that no label is typed by hand.
//
//   ZEPStatus Y4Adapter::vEvalConnectProperties(...) const {
//     Y4_TRACE();  // the block "Y4Adapter::vEvalConnectProperties"
#ifndef ZEPY4_Y4TRACE_H
#define ZEPY4_Y4TRACE_H

#include <cstddef>
#include <string_view>

#include "mvcore/MVDebug.h"

struct Y4TraceName {
  char text[128];
};

// "Class::function" out of the compiler's full function text ("ZEPStatus
// Class::function(args) const"); cut at 127 characters.
consteval Y4TraceName Y4MakeTraceName(std::string_view prmFunction) {
  std::size_t end = prmFunction.find('(');
  if (end == std::string_view::npos) end = prmFunction.size();
  std::size_t start = prmFunction.rfind(' ', end);
  start = start == std::string_view::npos ? 0 : start + 1;
  Y4TraceName name{};
  for (std::size_t i = 0; start + i < end && i + 1 < sizeof name.text; ++i) name.text[i] = prmFunction[start + i];
  return name;
}

#define Y4_TRACE()                                                                        \
  static constexpr Y4TraceName y4TraceName_ = Y4MakeTraceName(__PRETTY_FUNCTION__);       \
  MVExecBlock y4TraceBlock_(y4TraceName_.text)

#endif  // ZEPY4_Y4TRACE_H
