// The class table: registration, creation, ProgIDs and the resolver hook.
#include <gtest/gtest.h>

#include "comrt/com.h"
#include "testobjects.h"

namespace {

constexpr CLSID kProbeClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
constexpr CLSID kOtherClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};
constexpr CLSID kResolvedClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x03}};

HRESULT CreateProbe(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  com::Ptr<comtest::IProbe> p(new comtest::Probe(42), false);
  return p->QueryInterface(riid, ppv);
}

class ComClassTable : public ::testing::Test {
 protected:
  void SetUp() override { cookie_ = com::RegisterClass(kProbeClass, "Test.Probe", CreateProbe); }
  void TearDown() override {
    if (cookie_) com::RevokeClass(cookie_);
  }
  uint32_t cookie_ = 0;
};

TEST_F(ComClassTable, CreatesRegisteredClasses) {
  ASSERT_NE(cookie_, 0u);
  comtest::IProbe* p = nullptr;
  ASSERT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, comtest::IID_IProbe, reinterpret_cast<void**>(&p)),
            S_OK);
  EXPECT_EQ(p->Value(), 42);
  p->Release();

  CLSID c;
  ASSERT_EQ(CLSIDFromProgID("test.PROBE", &c), S_OK);  // case-insensitive
  EXPECT_EQ(c, kProbeClass);
  ASSERT_EQ(CLSIDFromProgID(com::GuidToString(kProbeClass).c_str(), &c), S_OK);
  EXPECT_EQ(c, kProbeClass);
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(kProbeClass, &progId), S_OK);
  EXPECT_STREQ(progId, "Test.Probe");
  CoTaskMemFree(progId);

  com::Ptr<comtest::IProbe> byName;
  ASSERT_EQ(byName.CreateInstance("Test.Probe"), S_OK);
  EXPECT_EQ(byName->Value(), 42);
}

TEST_F(ComClassTable, Refusals) {
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_ALL, IID_IDispatch, &p), E_NOINTERFACE);
  com::Ptr<comtest::IProbe> outer(new comtest::Probe, false);
  EXPECT_EQ(CoCreateInstance(kProbeClass, outer, CLSCTX_ALL, comtest::IID_IProbe, &p), E_INVALIDARG);
  EXPECT_EQ(CoCreateInstance(kProbeClass, outer, CLSCTX_ALL, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
  CLSID c;
  EXPECT_EQ(CLSIDFromProgID("No.Such.Class", &c), CO_E_CLASSSTRING);
  EXPECT_EQ(com::RegisterClass(kProbeClass, "", CreateProbe), 0u);  // already there
  EXPECT_EQ(com::RevokeClass(0xFFFFFF), CO_E_OBJNOTREG);
}

TEST_F(ComClassTable, ResolverAnswersWhatTheTableDoesNotKnow) {
  int classCalls = 0, progIdCalls = 0;
  com::SetClassResolver([&](REFCLSID clsid, uint32_t, REFIID riid, void** ppv) -> HRESULT {
    ++classCalls;
    if (clsid != kResolvedClass) return REGDB_E_CLASSNOTREG;
    com::Ptr<IClassFactory> f(com::MakeClassFactory(CreateProbe), false);
    return f->QueryInterface(riid, ppv);
  });
  com::SetProgIDResolver([&](const std::string& progId, CLSID* clsid) -> HRESULT {
    ++progIdCalls;
    if (progId != "Registry.Probe") return CO_E_CLASSSTRING;
    *clsid = kResolvedClass;
    return S_OK;
  });
  com::Ptr<comtest::IProbe> p;
  EXPECT_EQ(p.CreateInstance("Registry.Probe"), S_OK);
  EXPECT_EQ(p->Value(), 42);
  EXPECT_EQ(p.CreateInstance(kProbeClass), S_OK);  // the table first
  EXPECT_EQ(p.CreateInstance(kOtherClass), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(classCalls, 2);
  EXPECT_EQ(progIdCalls, 1);
  com::SetClassResolver(nullptr);
  com::SetProgIDResolver(nullptr);
}

TEST_F(ComClassTable, SingleUseClassObjectServesOnce) {
  uint32_t cookie = 0;
  com::Ptr<IClassFactory> f(com::MakeClassFactory(CreateProbe), false);
  ASSERT_EQ(CoRegisterClassObject(kOtherClass, f, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie), S_OK);
  EXPECT_EQ(CoRegisterClassObject(kOtherClass, f, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie), CO_E_OBJISREG);
  void* p = nullptr;
  ASSERT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), S_OK);
  static_cast<IUnknown*>(p)->Release();
  EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
}

}  // namespace
