// Tests of the status builders and of ZEPGetLastError.
#include "ZEPError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

#include "ZEPAdapter.h"
#include "ZEPMessage.h"

namespace {

std::string Text(const ZEPStatus& prmStatus) {
  std::ostringstream out;
  out << prmStatus;
  return out.str();
}

std::string Catalogue(int prmCode) { return ZEPAdapter::GetMessageFile().FetchMessage(prmCode); }

TEST(ZEPErrorTest, ConditionIsNeverEmpty) {
  const ZEPStatus s = ZEPErrorCondition(ZEP::Ok, 0, nullptr, 0, nullptr);
  EXPECT_EQ(s.GetNbStatus(), 1u);
  EXPECT_TRUE(s.IsOk());
  EXPECT_STREQ(s.GetFile(), "");
  EXPECT_STREQ(s.GetMsg(), "");
  EXPECT_EQ(Text(s), "OK");
}

TEST(ZEPErrorTest, StrBuildersFormatOnlyTextsWithConversions) {
  const ZEPStatus s = ZEPErrorStr("f.cpp", 12, "value %d", 5);
  EXPECT_EQ(s.GetSeverity(), ZEP::Error);
  EXPECT_EQ(s.GetVal(), -1);
  EXPECT_STREQ(s.GetFile(), "f.cpp");
  EXPECT_EQ(s.GetLine(), 12u);
  EXPECT_STREQ(s.GetMsg(), "value 5");
  EXPECT_EQ(Text(s), "Error: value 5");

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-extra-args"
  // No '%': the arguments are not read (a stray one must not be formatted).
  EXPECT_STREQ(ZEPWarningStr("f.cpp", 1, "100 done", 5).GetMsg(), "100 done");
#pragma GCC diagnostic pop

  const ZEPStatus coded = ZEPFatalStr("g.cpp", 7, 42, "%s-%d", "a", 1);
  EXPECT_EQ(coded.GetSeverity(), ZEP::Fatal);
  EXPECT_EQ(coded.GetVal(), 42);
  EXPECT_STREQ(coded.GetMsg(), "a-1");
  const ZEPStatus plain = ZEPWarningStr(43, "%s", "b");
  EXPECT_EQ(plain.GetVal(), 43);
  EXPECT_STREQ(plain.GetFile(), "");
  EXPECT_EQ(plain.GetLine(), 0u);
  EXPECT_EQ(Text(plain), "Warning (43): b");

  // A message longer than the buffer is cut, not overflowed.
  const std::string longText(5000, 'x');
  EXPECT_EQ(std::strlen(ZEPErrorStr("f", 1, "%s", longText.c_str()).GetMsg()), 4095u);
}

TEST(ZEPErrorTest, CodeBuildersTakeTheCatalogueText) {
  ASSERT_TRUE(ZEPAdapter::GetMessageFile().IsValid());
  const ZEPStatus w = ZEPWarning(3068);
  EXPECT_EQ(w.GetSeverity(), ZEP::Warning);
  EXPECT_EQ(w.GetVal(), 3068);
  EXPECT_STREQ(w.GetFile(), "");
  EXPECT_EQ(w.GetLine(), 0u);
  EXPECT_EQ(w.GetMsg(), Catalogue(3068));
  EXPECT_NE(std::string(w.GetMsg()).find("More than one object"), std::string::npos);

  const ZEPStatus e = ZEPError("f.cpp", 9, ZEPMsg::PropertyNotWritable, "Password");
  EXPECT_EQ(e.GetSeverity(), ZEP::Error);
  EXPECT_STREQ(e.GetFile(), "f.cpp");
  EXPECT_EQ(e.GetLine(), 9u);
  EXPECT_NE(std::string(e.GetMsg()).find("\"Password\""), std::string::npos);

  const ZEPStatus f = ZEPFatal("f.cpp", 10, ZEPMsg::MatchAttributeUnknown, "NAME", "Customer");
  EXPECT_EQ(f.GetSeverity(), ZEP::Fatal);
  EXPECT_EQ(std::string(f.GetMsg()), "Attribute \"NAME\" does not exist in class \"Customer\"; "
                                     "check the attribute names of the match");
}

TEST(ZEPErrorTest, CodeBuildersWithoutCatalogueAnswerTheInvalidText) {
  ZEPAdapter::CloseMessageFile();
  const ZEPStatus s = ZEPError(ZEPMsg::NotImplemented);
  ZEPAdapter::InitMessageFile(reinterpret_cast<const void*>(&ZEPAdapter::InitMessageFile));
  EXPECT_EQ(s.GetVal(), 3011);
  EXPECT_STREQ(s.GetMsg(), "The MSGLibMessageSource specified is invalid or invalid language code. ");
  EXPECT_TRUE(ZEPAdapter::GetMessageFile().IsValid());
}

TEST(ZEPErrorTest, LastErrorReadsErrno) {
  errno = 0;
  EXPECT_EQ(ZEPGetLastError("f.cpp", 3).GetNbStatus(), 0u);

  errno = ENOENT;
  const ZEPStatus s = ZEPGetLastError("f.cpp", 3);
  EXPECT_EQ(s.GetSeverity(), ZEP::Fatal);
  EXPECT_EQ(s.GetVal(), 3091);
  EXPECT_STREQ(s.GetFile(), "f.cpp");
  EXPECT_EQ(s.GetContext("Value").AsString(), "00000002");
  EXPECT_EQ(s.GetContext("Message").AsString(), std::strerror(ENOENT));
}

}  // namespace
