// Classes created through the registry: in-process server modules named by
// InprocServer32 and ProgIDs under HKEY_CLASSES_ROOT.
#include <gtest/gtest.h>

#include <string>

#include "comrt/com.h"
#include "comrt/registry_classes.h"
#include "comrt_testing/ErrorDescription.h"
#include "comrt_testing/RegistrySandbox.h"

namespace {

using comrt_testing::RegistrySandbox;
using registry::Root;

// Served by SERVER_MODULE.
constexpr CLSID kServedClass = {0x3F1B8E52, 0x6C0A, 0x4D57, {0x9E, 0x21, 0x7A, 0x5C, 0x9B, 0x0D, 0x4E, 0x11}};
constexpr CLSID kOtherClass = {0x3F1B8E52, 0x6C0A, 0x4D57, {0x9E, 0x21, 0x7A, 0x5C, 0x9B, 0x0D, 0x4E, 0x12}};

std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + com::GuidToString(clsid); }

using comrt_testing::ErrorDescription;

class ComClassRegistry : public ::testing::Test {
 protected:
  void SetUp() override { com::UseRegistryClasses(); }
  void Register(REFCLSID clsid, const std::string& module) {
    RegistrySandbox::SetValue(Root::kClassesRoot, ClassKey(clsid) + "\\InprocServer32", module);
  }
  RegistrySandbox sandbox_;
};

TEST_F(ComClassRegistry, CreatesAClassOfARegisteredModuleByClsidAndByProgID) {
  Register(kServedClass, SERVER_MODULE);
  RegistrySandbox::SetValue(Root::kClassesRoot, "Test.Answerer\\CLSID", com::GuidToString(kServedClass));

  com::Ptr<IDispatch> byClsid;
  ASSERT_EQ(byClsid.CreateInstance(kServedClass), S_OK);
  EXPECT_EQ(com::Invoke(byClsid, "answer", DISPATCH_METHOD).ToInt32(), 42);

  CLSID found;
  ASSERT_EQ(CLSIDFromProgID("test.answerer", &found), S_OK);
  EXPECT_EQ(found, kServedClass);
  com::Ptr<IDispatch> byProgId;
  ASSERT_EQ(byProgId.CreateInstance("Test.Answerer"), S_OK);
  EXPECT_EQ(com::Invoke(byProgId, "answer", DISPATCH_METHOD).ToInt32(), 42);

  // Only the in-process context finds an in-process server.
  com::Ptr<IDispatch> local;
  EXPECT_EQ(CoCreateInstance(kServedClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, local.GetVoidAddress()),
            REGDB_E_CLASSNOTREG);
}

TEST_F(ComClassRegistry, RefusesClassesItCannotServe) {
  const std::string missing = sandbox_.File("missing-module.so");
  const std::string notAModule = sandbox_.Write("plain.so", "not a shared object\n");
  struct Case {
    const char* what;
    std::string module;  // empty: not registered at all
    CLSID clsid;
    HRESULT expected;
    const char* inError;  // a text the error info holds, or null
  } cases[] = {
      {"unregistered", "", kOtherClass, REGDB_E_CLASSNOTREG, nullptr},
      {"module without DllGetClassObject", NOCLASSOBJECT_MODULE, kOtherClass, CO_E_ERRORINDLL, "DllGetClassObject"},
      {"module that does not serve the class", SERVER_MODULE, kOtherClass, CLASS_E_CLASSNOTAVAILABLE, nullptr},
      {"missing module file", missing, kOtherClass, CO_E_DLLNOTFOUND, "missing-module.so"},
      {"file that is no module", notAModule, kOtherClass, CO_E_DLLNOTFOUND, "plain.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    registry::RegistryKey root;
    ASSERT_TRUE(registry::RegistryKey::Open(Root::kClassesRoot, "", registry::Access::kWrite, &root).Ok());
    root.DeleteTree("CLSID");
    if (!c.module.empty()) Register(c.clsid, c.module);
    SetErrorInfo(0, nullptr);
    com::Ptr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.GetVoidAddress()), c.expected);
    EXPECT_FALSE(object);
    if (c.inError) {
      const std::string error = ErrorDescription();
      EXPECT_NE(error.find(c.inError), std::string::npos) << error;
    }
  }
}

TEST_F(ComClassRegistry, AnUnknownProgIDIsAClassStringError) {
  CLSID found;
  EXPECT_EQ(CLSIDFromProgID("Test.Nobody", &found), CO_E_CLASSSTRING);
  RegistrySandbox::SetValue(Root::kClassesRoot, "Test.Broken\\CLSID", "not a guid");
  EXPECT_EQ(CLSIDFromProgID("Test.Broken", &found), CO_E_CLASSSTRING);
}

}  // namespace
