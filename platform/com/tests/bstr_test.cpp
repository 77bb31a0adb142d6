// BSTR and com::Bstr: null reads as empty, lengths count bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

// Short texts reuse the blocks of dropped ones: every length keeps its
// bytes, whichever thread makes a text and whichever drops it, and across
// the end of the threads that kept blocks.
TEST(ComBstr, ShortAndLongTextsAcrossThreads) {
  auto text = [](size_t n) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += static_cast<char>('a' + (i * 7 + n) % 26);
    return t;
  };
  auto make = [&](std::vector<BSTR>& out) {
    for (size_t n = 0; n <= 80; ++n) out.push_back(SysAllocStringLen(text(n).data(), static_cast<UINT>(n)));
  };
  auto check = [&](const std::vector<BSTR>& in) {
    for (size_t n = 0; n < in.size(); ++n) {
      ASSERT_EQ(SysStringLen(in[n]), n);
      EXPECT_EQ(std::string(in[n], n), text(n)) << n;
      EXPECT_EQ(in[n][n], '\0') << n;
    }
  };
  std::vector<BSTR> made;
  make(made);
  check(made);
  // Dropped on another thread, which keeps some of the blocks and ends.
  std::thread([&] {
    for (BSTR b : made) SysFreeString(b);
    made.clear();
    make(made);
  }).join();
  check(made);
  for (BSTR b : made) SysFreeString(b);
  // Made again here from what this thread keeps, and changed in place.
  std::vector<BSTR> again;
  make(again);
  for (BSTR& b : again) ASSERT_EQ(SysReAllocString(&b, "short"), 1);
  for (BSTR b : again) EXPECT_STREQ(b, "short");
  for (BSTR b : again) SysFreeString(b);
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
