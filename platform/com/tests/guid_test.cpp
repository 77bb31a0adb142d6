// GUID text form and parsing.
#include <gtest/gtest.h>

#include "comrt/com.h"

namespace {

TEST(ComGuid, TextFormRoundTrips) {
  EXPECT_EQ(com::GuidToString(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
  char buf[39];
  EXPECT_EQ(StringFromGUID2(IID_IDispatch, buf, 38), 0);
  EXPECT_EQ(StringFromGUID2(IID_IDispatch, buf, 39), 39);
  EXPECT_STREQ(buf, "{00020400-0000-0000-C000-000000000046}");

  GUID g;
  ASSERT_TRUE(com::GuidFromString("{b196b284-bab4-101a-b69c-00aa00341d07}", &g));
  EXPECT_EQ(g, IID_IConnectionPointContainer);
  ASSERT_TRUE(com::GuidFromString("B196B284-BAB4-101A-B69C-00AA00341D07", &g));
  EXPECT_EQ(g, IID_IConnectionPointContainer);

  CLSID c;
  EXPECT_EQ(CLSIDFromString("{00000323-0000-0000-C000-000000000046}", &c), S_OK);
  EXPECT_EQ(c, CLSID_StdGlobalInterfaceTable);
}

TEST(ComGuid, MalformedTextIsRefused) {
  GUID g;
  for (const char* bad : {"", "{}", "{00020400-0000-0000-C000-00000000004}", "{00020400-0000-0000-C000-0000000000467}",
                          "{00020400+0000-0000-C000-000000000046}", "{0002040G-0000-0000-C000-000000000046}",
                          "(00020400-0000-0000-C000-000000000046)"})
    EXPECT_FALSE(com::GuidFromString(bad, &g)) << bad;
  CLSID c;
  EXPECT_EQ(CLSIDFromString("00020400-0000-0000-C000-000000000046", &c), CO_E_CLASSSTRING);  // braces required
  EXPECT_EQ(CLSIDFromString("{junk}", &c), CO_E_CLASSSTRING);
  IID i;
  EXPECT_EQ(IIDFromString("{junk}", &i), E_INVALIDARG);
}

}  // namespace
