// LocalServerRegistration: a class of a local server entered in the test's
// registry file, as the tests of calls between processes set up their
// servers. The servers activated from the program, and what they start, end
// with it (testsupport/ProcessTree.h).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "comrt/com.h"
#include "registry/RegistryKey.h"
#include "testsupport/ProcessTree.h"

namespace comrt_testing {

// Enters commandLine as the LocalServer32 of clsid and, when progId is not
// empty, progId as the class's name.
inline void RegisterLocalServer(const CLSID& clsid, const std::string& progId, const std::string& commandLine) {
  const std::string braced = com::GuidToString(clsid);
  registry::RegistryKey key;
  ASSERT_TRUE(registry::RegistryKey::Create(registry::Root::kClassesRoot, "CLSID\\" + braced + "\\LocalServer32", &key).Ok());
  ASSERT_TRUE(key.SetString("", commandLine).Ok());
  if (!progId.empty()) {
    ASSERT_TRUE(registry::RegistryKey::Create(registry::Root::kClassesRoot, progId + "\\CLSID", &key).Ok());
    ASSERT_TRUE(key.SetString("", braced).Ok());
  }
}

}  // namespace comrt_testing
