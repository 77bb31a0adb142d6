// Bind contexts, display names parsed through the class their prefix names
// in the registry, binding, and OleRun.
#include <gtest/gtest.h>

#include <string>

#include "comrt/com.h"
#include "comrt/moniker.h"
#include "comrt/object.h"
#include "comrt/registry_classes.h"
#include "comrt_testing/RegistrySandbox.h"
#include "testobjects.h"

namespace {

using comrt_testing::RegistrySandbox;
using registry::Root;

constexpr CLSID kParserClass = {0x5B0C1E7A, 0x93D2, 0x4C61, {0x8A, 0x10, 0x2F, 0x4E, 0x6D, 0x71, 0x00, 0x01}};
constexpr CLSID kPlainClass = {0x5B0C1E7A, 0x93D2, 0x4C61, {0x8A, 0x10, 0x2F, 0x4E, 0x6D, 0x71, 0x00, 0x02}};

// A moniker that binds to a Probe whose value is the length of its name.
class NameMoniker final : public com::Object<IMoniker> {
 public:
  explicit NameMoniker(std::string name) : name_(std::move(name)) {}
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (name_ == "nothing") return MK_E_NOOBJECT;
    com::Ptr<comtest::IProbe> probe(new comtest::Probe(static_cast<int>(name_.size())), false);
    return probe->QueryInterface(riid, ppv);
  }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* out) override {
    const std::string text = "probe:" + name_;
    *out = static_cast<LPOLESTR>(CoTaskMemAlloc(text.size() + 1));
    std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
    return S_OK;
  }

 private:
  std::string name_;
};

// The class object of the prefix "probe": parses "probe:<name>".
class ProbeParser final : public com::Object<IParseDisplayName> {
 public:
  HRESULT ParseDisplayName(IBindCtx*, LPOLESTR name, ULONG* eaten, IMoniker** out) override {
    std::string text(name);
    if (text.rfind("probe:", 0) != 0 || text.size() == 6) return MK_E_SYNTAX;
    *eaten = static_cast<ULONG>(text.size());
    *out = new NameMoniker(text.substr(6));
    return S_OK;
  }
};

class ComMoniker : public ::testing::Test {
 protected:
  void SetUp() override {
    com::UseRegistryClasses();
    ProbeParser* parser = new ProbeParser;
    ASSERT_EQ(CoRegisterClassObject(kParserClass, parser, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &parserCookie_),
              S_OK);
    parser->Release();
    plainCookie_ = com::RegisterClass(kPlainClass, "", [](IUnknown*, REFIID riid, void** ppv) {
      com::Ptr<comtest::IProbe> p(new comtest::Probe, false);
      return p->QueryInterface(riid, ppv);
    });
    RegistrySandbox::SetValue(Root::kClassesRoot, "probe\\CLSID", com::GuidToString(kParserClass));
    ASSERT_EQ(CreateBindCtx(0, ctx_.GetAddressOf()), S_OK);
  }
  void TearDown() override {
    CoRevokeClassObject(parserCookie_);
    com::RevokeClass(plainCookie_);
  }

  HRESULT Parse(const char* name, IMoniker** mk, ULONG* eaten) { return MkParseDisplayName(ctx_, name, eaten, mk); }

  RegistrySandbox sandbox_;
  uint32_t parserCookie_ = 0, plainCookie_ = 0;
  com::Ptr<IBindCtx> ctx_;
};

TEST_F(ComMoniker, ParsesADisplayNameThroughThePrefixClassAndBinds) {
  com::Ptr<IMoniker> mk;
  ULONG eaten = 0;
  ASSERT_EQ(Parse("probe:abcd", mk.GetAddressOf(), &eaten), S_OK);
  EXPECT_EQ(eaten, 10u);
  com::Ptr<comtest::IProbe> probe;
  ASSERT_EQ(mk->BindToObject(ctx_, nullptr, comtest::IID_IProbe, probe.GetVoidAddress()), S_OK);
  EXPECT_EQ(probe->Value(), 4);
  LPOLESTR display = nullptr;
  ASSERT_EQ(mk->GetDisplayName(ctx_, nullptr, &display), S_OK);
  EXPECT_STREQ(display, "probe:abcd");
  CoTaskMemFree(display);

  com::Ptr<IMoniker> nothing;
  ASSERT_EQ(Parse("probe:nothing", nothing.GetAddressOf(), &eaten), S_OK);
  com::Ptr<IUnknown> none;
  EXPECT_EQ(nothing->BindToObject(ctx_, nullptr, IID_IUnknown, none.GetVoidAddress()), MK_E_NOOBJECT);
}

TEST_F(ComMoniker, RefusesNamesWithoutAUsablePrefixClass) {
  RegistrySandbox::SetValue(Root::kClassesRoot, "badguid\\CLSID", "{not-a-guid}");
  RegistrySandbox::SetValue(Root::kClassesRoot, "plain\\CLSID", com::GuidToString(kPlainClass));
  RegistrySandbox::SetValue(Root::kClassesRoot, "gone\\CLSID", "{5B0C1E7A-93D2-4C61-8A10-2F4E6D710099}");
  struct Case {
    const char* name;
    HRESULT expected;
  } cases[] = {
      {"unknown:thing", MK_E_SYNTAX},         // no key for the prefix
      {"no colon at all", MK_E_SYNTAX},
      {":thing", MK_E_SYNTAX},                // empty prefix
      {"probe\\CLSID:x", MK_E_SYNTAX},        // a prefix is one key name
      {"badguid:thing", MK_E_SYNTAX},         // its CLSID is not a GUID
      {"plain:thing", MK_E_SYNTAX},           // the class cannot parse names
      {"gone:thing", REGDB_E_CLASSNOTREG},    // the class is not registered
      {"probe:", MK_E_SYNTAX},                // the class refuses the rest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    com::Ptr<IMoniker> mk;
    ULONG eaten = 99;
    EXPECT_EQ(Parse(c.name, mk.GetAddressOf(), &eaten), c.expected);
    EXPECT_FALSE(mk);
    EXPECT_EQ(eaten, 0u);
  }
  ULONG eaten;
  com::Ptr<IMoniker> mk;
  EXPECT_EQ(MkParseDisplayName(nullptr, "probe:x", &eaten, mk.GetAddressOf()), E_INVALIDARG);
}

TEST_F(ComMoniker, BindContextKeepsBoundObjectsUntilReleased) {
  com::Ptr<comtest::Probe> probe(new comtest::Probe, false);
  ASSERT_EQ(probe->Refs(), 1u);
  ASSERT_EQ(ctx_->RegisterObjectBound(static_cast<comtest::IProbe*>(probe.Get())), S_OK);
  EXPECT_EQ(probe->Refs(), 2u);
  EXPECT_EQ(ctx_->RevokeObjectBound(static_cast<comtest::IProbe*>(probe.Get())), S_OK);
  EXPECT_EQ(probe->Refs(), 1u);
  EXPECT_EQ(ctx_->RevokeObjectBound(static_cast<comtest::IProbe*>(probe.Get())), MK_E_NOTBOUND);
  ASSERT_EQ(ctx_->RegisterObjectBound(static_cast<comtest::IProbe*>(probe.Get())), S_OK);
  ctx_ = nullptr;  // the context's end releases what it holds
  EXPECT_EQ(probe->Refs(), 1u);
  com::Ptr<IBindCtx> ctx;
  EXPECT_EQ(CreateBindCtx(1, ctx.GetAddressOf()), E_INVALIDARG);
}

// An object that must be started, counting its starts.
class Runnable final : public com::Object<IRunnableObject> {
 public:
  explicit Runnable(HRESULT answer) : answer_(answer) {}
  HRESULT GetRunningClass(CLSID* c) override {
    *c = GUID_NULL;
    return S_OK;
  }
  HRESULT Run(IBindCtx*) override {
    ++runs;
    return answer_;
  }
  int IsRunning() override { return runs > 0; }
  HRESULT LockRunning(int, int) override { return S_OK; }
  HRESULT SetContainedObject(int) override { return S_OK; }
  int runs = 0;

 private:
  HRESULT answer_;
};

TEST(ComMonikerOleRun, RunsWhatCanBeRunAndAcceptsWhatIsRunning) {
  com::Ptr<comtest::IProbe> plain(new comtest::Probe, false);
  EXPECT_EQ(OleRun(plain), S_OK);
  com::Ptr<Runnable> ok(new Runnable(S_OK), false);
  EXPECT_EQ(OleRun(static_cast<IRunnableObject*>(ok.Get())), S_OK);
  EXPECT_EQ(ok->runs, 1);
  com::Ptr<Runnable> failing(new Runnable(E_FAIL), false);
  EXPECT_EQ(OleRun(static_cast<IRunnableObject*>(failing.Get())), E_FAIL);
  EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
}

}  // namespace
