// Tests of the exception handler at component borders and of the removal of
// the control values.
#include "ZEPExceptionHandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "ZEPError.h"

namespace {

// Runs prmBody inside a border and answers the status it produced.
ZEPStatus Border(const std::function<void()>& prmBody) {
  ZEPStatus st;
  try {
    prmBody();
  }
  ZEP_CATCH_ALL(st)
  return st;
}

ZEPStatus List(std::initializer_list<ZEPStatus> prmMembers) {
  ZEPStatus s;
  for (const ZEPStatus& m : prmMembers) s.Add(m);
  return s;
}

TEST(ZEPExceptionHandlerTest, EachKindBecomesItsStatus) {
  struct Case {
    const char* what;
    std::function<void()> body;
    int value;  // 0: nothing is added
    std::map<std::string, std::string> context;
  };
  const Case cases[] = {
      {"status with a marker", [] { throw List({ZEPStatus(ZEP::Ok, 3049), ZEPError(3021)}); }, 3021, {}},
      {"only 3088", [] { throw List({ZEPStatus(ZEP::Error, 3088)}); }, 0, {}},
      {"only 3049", [] { throw ZEPStatus(ZEP::Warning, 3049); }, 0, {}},
      {"only 3050", [] { throw ZEPStatus(ZEP::Fatal, 3050); }, 0, {}},
      {"Ok status", [] { throw ZEPStatus(ZEP::Ok, 5); }, 0, {}},
      // An empty stack (the trace was off) is left out of the status.
      {"core exception", [] { throw MVException("core failed"); }, 3091, {{"Detail", "core failed"}}},
      {"toolkit exception", [] { throw os_exception("os failed"); }, 3091, {{"Detail", "os failed"}}},
      {"toolkit error", [] { throw os_toolkit_error("kit failed"); }, 3091, {{"Detail", "kit failed"}}},
      {"standard exception", [] { throw std::runtime_error("std failed"); }, 3091, {{"Detail", "std failed"}}},
      {"COM error in the dispatch range",
       [] { throw com::ComError(static_cast<HRESULT>(0x80040205u), nullptr); }, 3016,
       {{"Value", "80040205"}, {"Message", "IDispatch error #5"}}},
      {"COM error with error info",
       [] { throw com::ComError(static_cast<HRESULT>(0x8007ABCDu), "no table", "Provider"); }, 3016,
       {{"Value", "8007abcd"}, {"Message", "Unknown error 0x8007ABCD"},
        {"Description", "no table"}, {"Source", "Provider"}}},
      {"anything else", [] { throw 42; }, 3007, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ZEPStatus st = Border(c.body);
    if (c.value == 0) {
      EXPECT_EQ(st.GetNbStatus(), 0u);
      continue;
    }
    ASSERT_EQ(st.GetNbStatus(), 1u);
    EXPECT_EQ(st.GetVal(), c.value);
    if (c.value != 3021) {
      EXPECT_EQ(st.GetSeverity(), ZEP::Fatal);
      EXPECT_STREQ(st.GetFile(), __FILE__);  // the catch clause's position
      EXPECT_EQ(st.GetContext().size(), c.context.size());
      for (const auto& [name, text] : c.context) EXPECT_EQ(st.GetContext(name).AsString(), text) << name;
    }
  }
}

TEST(ZEPExceptionHandlerTest, UnknownKindOrNoObjectIsFatal3007) {
  const std::runtime_error e("x");
  ZEPStatus st;
  ZEPExceptionHandler("f.cpp", 4, static_cast<ZEP::ExceptionType>(9), &e, st);
  ZEPExceptionHandler("f.cpp", 5, ZEP::ExceptionMV, nullptr, st);
  ASSERT_EQ(st.GetNbStatus(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(st.Get(i).GetVal(), 3007);
    EXPECT_EQ(st.Get(i).GetSeverity(), ZEP::Fatal);
    EXPECT_FALSE(st.Get(i).HasContext());
  }
  EXPECT_EQ(st.Get(1).GetLine(), 5u);
}

TEST(ZEPExceptionHandlerTest, AddsToWhatTheStatusHeld) {
  ZEPStatus st = ZEPWarning(3068);
  try {
    throw std::runtime_error("late");
  }
  ZEP_CATCH_ALL(st)
  ASSERT_EQ(st.GetNbStatus(), 2u);
  EXPECT_EQ(st.Get(0).GetVal(), 3068);
  EXPECT_EQ(st.GetVal(), 3091);  // the most severe answers
}

TEST(RemoveUnwantedStatusTest, RemovesControlValuesFromItsArgument) {
  ZEPStatus st = List({ZEPStatus(ZEP::Warning, 3049), ZEPError(3021), ZEPStatus(ZEP::Fatal, 3088),
                       ZEPStatus(ZEP::Ok, 3050)});
  const ZEPStatus result = RemoveUnwantedStatus(st);
  ASSERT_EQ(st.GetNbStatus(), 1u);
  EXPECT_EQ(st.GetVal(), 3021);
  EXPECT_EQ(result.GetNbStatus(), 1u);
  EXPECT_EQ(result.GetVal(), 3021);

  ZEPStatus single(ZEP::Error, 3088);
  RemoveUnwantedStatus(single);
  EXPECT_EQ(single.GetNbStatus(), 0u);

  ZEPStatus kept(ZEP::Error, 3051);
  RemoveUnwantedStatus(kept);
  EXPECT_EQ(kept.GetVal(), 3051);
}

}  // namespace
