// SAFEARRAY: bounds, element access, ownership of elements.
#include <gtest/gtest.h>

#include <string>

#include "comrt/com.h"
#include "describe.h"
#include "testobjects.h"

namespace {

TEST(ComSafeArray, VectorBounds) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 1, 5);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(psa), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(psa), 4u);
  LONG lo = 0, hi = 0;
  ASSERT_EQ(SafeArrayGetLBound(psa, 1, &lo), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(psa, 1, &hi), S_OK);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 5);
  EXPECT_EQ(SafeArrayGetLBound(psa, 0, &lo), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(psa, 2, &hi), DISP_E_BADINDEX);

  for (LONG i = 1; i <= 5; ++i) {
    LONG v = i * 10;
    ASSERT_EQ(SafeArrayPutElement(psa, &i, &v), S_OK);
  }
  struct {
    LONG index;
    HRESULT hr;
    LONG value;
  } const cases[] = {{0, DISP_E_BADINDEX, 0}, {1, S_OK, 10}, {5, S_OK, 50}, {6, DISP_E_BADINDEX, 0}, {-1, DISP_E_BADINDEX, 0}};
  for (const auto& c : cases) {
    LONG v = 0;
    EXPECT_EQ(SafeArrayGetElement(psa, &c.index, &v), c.hr) << c.index;
    EXPECT_EQ(v, c.value) << c.index;
    EXPECT_EQ(SafeArrayPutElement(psa, &c.index, &v), c.hr) << c.index;
  }
  VARTYPE vt;
  ASSERT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
  EXPECT_EQ(vt, VT_I4);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(ComSafeArray, MultiDimensionalWithLowerBounds) {
  // a(-1 To 1, 10 To 13): dimension 1 varies fastest in memory.
  SAFEARRAYBOUND bounds[2] = {{3, -1}, {4, 10}};
  SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 2, bounds);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(psa), 2u);
  LONG lo, hi;
  SafeArrayGetLBound(psa, 1, &lo);
  SafeArrayGetUBound(psa, 1, &hi);
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, 1);
  SafeArrayGetLBound(psa, 2, &lo);
  SafeArrayGetUBound(psa, 2, &hi);
  EXPECT_EQ(lo, 10);
  EXPECT_EQ(hi, 13);
  EXPECT_EQ(SafeArrayGetLBound(psa, 3, &lo), DISP_E_BADINDEX);

  for (LONG j = 10; j <= 13; ++j)
    for (LONG i = -1; i <= 1; ++i) {
      LONG idx[2] = {i, j};
      com::Variant v(std::to_string(i) + "," + std::to_string(j));
      ASSERT_EQ(SafeArrayPutElement(psa, idx, &v), S_OK);
    }
  LONG idx[2] = {1, 12};
  com::Variant got;
  ASSERT_EQ(SafeArrayGetElement(psa, idx, &got), S_OK);
  EXPECT_EQ(comtest::Describe(got), "BSTR:1,12");
  for (auto [i, j] : {std::pair{2, 10}, std::pair{-2, 10}, std::pair{0, 9}, std::pair{0, 14}}) {
    LONG bad[2] = {i, j};
    EXPECT_EQ(SafeArrayGetElement(psa, bad, &got), DISP_E_BADINDEX) << i << "," << j;
  }

  VARIANT* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)), S_OK);
  EXPECT_EQ(comtest::Describe(data[0]), "BSTR:-1,10");
  EXPECT_EQ(comtest::Describe(data[1]), "BSTR:0,10");
  EXPECT_EQ(comtest::Describe(data[3]), "BSTR:-1,11");
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(ComSafeArray, StringsAndObjectsAreOwned) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG i = 0;
  BSTR s = SysAllocString("one");
  ASSERT_EQ(SafeArrayPutElement(psa, &i, s), S_OK);
  SysFreeString(s);  // the array keeps its own copy
  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &out), S_OK);
  EXPECT_STREQ(out, "one");
  SysFreeString(out);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  ASSERT_EQ(SafeArrayDestroy(psa), S_OK);
  ASSERT_EQ(SafeArrayGetElement(copy, &i, &out), S_OK);
  EXPECT_STREQ(out, "one");
  SysFreeString(out);
  ASSERT_EQ(SafeArrayDestroy(copy), S_OK);

  const int live = comtest::gLiveProbes;
  SAFEARRAY* objs = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
  auto* probe = new comtest::Probe;
  ASSERT_EQ(SafeArrayPutElement(objs, &i, static_cast<IUnknown*>(static_cast<comtest::IProbe*>(probe))), S_OK);
  probe->Release();
  EXPECT_EQ(comtest::gLiveProbes, live + 1);
  ASSERT_EQ(SafeArrayDestroy(objs), S_OK);
  EXPECT_EQ(comtest::gLiveProbes, live);
}

TEST(ComSafeArray, RefusedShapes) {
  SAFEARRAYBOUND b{2, 0};
  EXPECT_EQ(SafeArrayCreate(VT_NULL, 1, &b), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &b), nullptr);
  SAFEARRAYBOUND huge[2] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);
  SAFEARRAY* empty = SafeArrayCreateVector(VT_I4, 0, 0);
  ASSERT_NE(empty, nullptr);
  LONG lo, hi;
  SafeArrayGetLBound(empty, 1, &lo);
  SafeArrayGetUBound(empty, 1, &hi);
  EXPECT_EQ(hi, lo - 1);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
}

TEST(ComSafeArray, RedimChangesTheLastDimension) {
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  SAFEARRAY* psa = SafeArrayCreate(VT_BSTR, 2, bounds);
  for (LONG j = 0; j < 2; ++j)
    for (LONG i = 0; i < 2; ++i) {
      LONG idx[2] = {i, j};
      BSTR s = SysAllocString((std::to_string(i) + std::to_string(j)).c_str());
      SafeArrayPutElement(psa, idx, s);
      SysFreeString(s);
    }
  SAFEARRAYBOUND grow{3, 0};
  ASSERT_EQ(SafeArrayRedim(psa, &grow), S_OK);
  LONG hi;
  SafeArrayGetUBound(psa, 2, &hi);
  EXPECT_EQ(hi, 2);
  LONG kept[2] = {1, 1}, added[2] = {1, 2};
  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(psa, kept, &out), S_OK);
  EXPECT_STREQ(out, "11");
  SysFreeString(out);
  ASSERT_EQ(SafeArrayGetElement(psa, added, &out), S_OK);
  EXPECT_EQ(out, nullptr);
  SAFEARRAYBOUND shrink{1, 0};
  ASSERT_EQ(SafeArrayRedim(psa, &shrink), S_OK);
  EXPECT_EQ(SafeArrayGetElement(psa, kept, &out), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(ComSafeArray, VariantsOwnTheirArrays) {
  com::Variant a;
  a.vt = VT_ARRAY | VT_VARIANT;
  a.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  LONG i = 0;
  com::Variant item("x");
  SafeArrayPutElement(a.parray, &i, &item);
  com::Variant b(a);  // deep copy
  ASSERT_NE(b.parray, a.parray);
  a.Clear();
  com::Variant got;
  ASSERT_EQ(SafeArrayGetElement(b.parray, &i, &got), S_OK);
  EXPECT_EQ(comtest::Describe(got), "BSTR:x");
}

}  // namespace
