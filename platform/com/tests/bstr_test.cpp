// BSTR and com::Bstr: null reads as empty, lengths count bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "comrt/bstr.h"

namespace {

TEST(ComBstr, AllocationAndLength) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);

  BSTR s = SysAllocString("héllo");  // UTF-8: six bytes
  EXPECT_EQ(SysStringLen(s), 6u);
  EXPECT_STREQ(s, "héllo");
  SysFreeString(s);

  BSTR z = SysAllocStringLen(nullptr, 3);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(SysStringLen(z), 3u);
  EXPECT_EQ(std::memcmp(z, "\0\0\0", 4), 0);
  SysFreeString(z);

  BSTR n = SysAllocStringLen("a\0b", 3);  // embedded NUL kept
  EXPECT_EQ(SysStringLen(n), 3u);
  EXPECT_EQ(n[2], 'b');
  ASSERT_EQ(SysReAllocString(&n, "longer text"), 1);
  EXPECT_STREQ(n, "longer text");
  SysFreeString(n);
}

TEST(ComBstr, HelperValueSemantics) {
  com::Bstr null;
  EXPECT_TRUE(null.IsNull());
  EXPECT_STREQ(null.c_str(), "");
  EXPECT_EQ(null.length(), 0u);
  EXPECT_TRUE(null == "");

  com::Bstr a("abc");
  com::Bstr b = a;
  b += com::Bstr("def");
  EXPECT_EQ(a, "abc");
  EXPECT_EQ(b.str(), "abcdef");
  EXPECT_EQ((a + null).str(), "abc");

  BSTR raw = b.Detach();
  EXPECT_TRUE(b.IsNull());
  com::Bstr adopted(raw, false);
  EXPECT_EQ(adopted.GetBSTR(), raw);

  com::Bstr out;
  *out.GetAddress() = SysAllocString("filled");
  EXPECT_EQ(out, "filled");

  com::Bstr bytes(std::string_view("x\0y", 3));
  EXPECT_EQ(bytes.length(), 3u);
  EXPECT_EQ(bytes.view(), std::string_view("x\0y", 3));
}

}  // namespace
