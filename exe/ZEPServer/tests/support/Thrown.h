// Thrown: the ZEPStatus a call throws, for tests that check a failure's
// message number and text.
//
//   const ZEPStatus s = cfgtest::Thrown([&] { profile.AddMember(group); });
#ifndef ZEPSERVER_TESTS_SUPPORT_THROWN_H
#define ZEPSERVER_TESTS_SUPPORT_THROWN_H

#include <functional>

#include "ZEPStatus.h"

namespace cfgtest {

// Runs prmCall and answers the ZEPStatus it threw (the empty status when it
// threw none).
inline ZEPStatus Thrown(const std::function<void()>& prmCall) {
  try {
    prmCall();
  } catch (const ZEPStatus& s) {
    return s;
  }
  return ZEPStatus();
}

}  // namespace cfgtest

#endif  // ZEPSERVER_TESTS_SUPPORT_THROWN_H
