// Thrown: the com::ComError a call throws, for the layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "comrt/errorinfo.h"

namespace ado::testing {

// The error prmCall throws; a test failure, and an error of S_OK, when it throws none.
inline com::ComError Thrown(const std::function<void()>& prmCall) {
  try {
    prmCall();
  } catch (const com::ComError& e) {
    return e;
  }
  ADD_FAILURE() << "no com::ComError";
  return com::ComError(S_OK, "", "");
}

}  // namespace ado::testing
