// VARIANT life cycle: clear, copy, copy through references, com::Variant.
#include <gtest/gtest.h>

#include "comrt/com.h"
#include "describe.h"
#include "testobjects.h"

namespace {

using com::Variant;
using comtest::Describe;

TEST(ComVariant, ClearAndCopyOwnership) {
  const int live = comtest::gLiveProbes;
  {
    auto* probe = new comtest::Probe;
    Variant a(static_cast<IUnknown*>(static_cast<comtest::IProbe*>(probe)), false);
    Variant b = a;  // AddRef
    EXPECT_EQ(probe->Refs(), 2u);
    a.Clear();
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_EQ(probe->Refs(), 1u);
  }
  EXPECT_EQ(comtest::gLiveProbes, live);

  Variant s("text");
  Variant t;
  ASSERT_EQ(VariantCopy(&t, &s), S_OK);
  EXPECT_NE(t.bstrVal, s.bstrVal);  // deep copy
  EXPECT_EQ(Describe(t), "BSTR:text");

  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x7F;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(&t, &bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(Describe(t), "BSTR:text");
}

TEST(ComVariant, ByRefIsBorrowedAndCopiedThrough) {
  BSTR text = SysAllocString("shared");
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_BSTR;
  ref.pbstrVal = &text;

  Variant shallow;
  ASSERT_EQ(VariantCopy(&shallow, &ref), S_OK);
  EXPECT_EQ(shallow.vt, VT_BYREF | VT_BSTR);
  EXPECT_EQ(shallow.pbstrVal, &text);

  Variant deep;
  ASSERT_EQ(VariantCopyInd(&deep, &ref), S_OK);
  EXPECT_EQ(Describe(deep), "BSTR:shared");
  EXPECT_NE(deep.bstrVal, text);

  shallow.Clear();  // never frees what it points at
  EXPECT_STREQ(text, "shared");
  SysFreeString(text);

  double d = 2.5;
  VARIANT refd;
  VariantInit(&refd);
  refd.vt = VT_BYREF | VT_R8;
  refd.pdblVal = &d;
  ASSERT_EQ(VariantCopyInd(&deep, &refd), S_OK);
  EXPECT_EQ(Describe(deep), "R8:2.5");
}

TEST(ComVariant, HelperConstructorsPickTheirTypes) {
  struct {
    Variant v;
    const char* expect;
  } const cases[] = {
      {Variant(true), "BOOL:-1"},
      {Variant(uint8_t(200)), "UI1:200"},
      {Variant(int16_t(-2)), "I2:-2"},
      {Variant(int32_t(-3)), "I4:-3"},
      {Variant(uint32_t(3)), "UI4:3"},
      {Variant(int64_t(-4)), "I8:-4"},
      {Variant(1.5f), "R4:1.5"},
      {Variant(2.5), "R8:2.5"},
      {Variant(std::string("s")), "BSTR:s"},
      {Variant(com::Bstr("b")), "BSTR:b"},
      {Variant::Null(), "NULL"},
      {Variant::Date(1.5), "DATE:1.5"},
      {Variant::Missing(), "ERROR:80020004"},
      {Variant(12.5, VT_CY), "CY:125000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Describe(c.v), c.expect);

  Variant moved(Variant("m"));
  Variant target;
  target = std::move(moved);
  EXPECT_EQ(Describe(target), "BSTR:m");
  EXPECT_EQ(moved.vt, VT_EMPTY);

  VARIANT raw = target.Detach();
  EXPECT_EQ(target.vt, VT_EMPTY);
  Variant adopted(raw, false);
  EXPECT_EQ(Describe(adopted), "BSTR:m");
  EXPECT_EQ(raw.vt, VT_EMPTY);
}

TEST(ComPtr, QueriesAndCounts) {
  auto* probe = new comtest::Probe(3);
  com::Ptr<comtest::IProbe> p(probe, false);
  EXPECT_EQ(probe->Refs(), 1u);
  {
    com::Ptr<IUnknown> unk(p);  // QueryInterface
    EXPECT_TRUE(unk);
    EXPECT_EQ(probe->Refs(), 2u);
    com::Ptr<IDispatch> none(unk);
    EXPECT_FALSE(none);
    com::Ptr<comtest::IProbe> back(unk);
    EXPECT_EQ(back->Value(), 3);
  }
  EXPECT_EQ(probe->Refs(), 1u);
  com::Ptr<comtest::IProbe> copy = p;
  EXPECT_EQ(probe->Refs(), 2u);
  copy = nullptr;
  EXPECT_EQ(probe->Refs(), 1u);
  comtest::IProbe* raw = p.Detach();
  EXPECT_FALSE(p);
  p.Attach(raw);
  EXPECT_EQ(probe->Refs(), 1u);
}

}  // namespace
