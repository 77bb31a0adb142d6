// Error info per thread and com::ComError.
#include <gtest/gtest.h>

#include <thread>

#include "comrt/com.h"
#include "testobjects.h"

namespace {

TEST(ComErrorInfo, MessagesOfHResults) {
  struct {
    HRESULT hr;
    const char* text;
  } const cases[] = {
      {E_FAIL, "Unspecified error"},
      {E_NOINTERFACE, "No such interface supported"},
      {DISP_E_TYPEMISMATCH, "Type mismatch."},
      {REGDB_E_CLASSNOTREG, "Class not registered"},
      {static_cast<HRESULT>(0x80040201u), "IDispatch error #1"},
      {static_cast<HRESULT>(0x80040A00u), "IDispatch error #2048"},
      {static_cast<HRESULT>(0x8004FFFFu), "IDispatch error #65023"},
      {static_cast<HRESULT>(0x80050000u), "Unknown error 0x80050000"},
      {static_cast<HRESULT>(0x80001234u), "Unknown error 0x80001234"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(com::HResultMessage(c.hr), c.text);
    EXPECT_STREQ(com::ComError(c.hr).ErrorMessage(), c.text);
  }
  EXPECT_EQ(com::ComError(static_cast<HRESULT>(0x80040205u)).WCode(), 5);
  EXPECT_EQ(com::ComError::WCodeToHRESULT(5), static_cast<HRESULT>(0x80040205u));
  EXPECT_EQ(com::ComError(E_FAIL).WCode(), 0);
}

TEST(ComErrorInfo, ErrorInfoCrossesACall) {
  com::Ptr<comtest::IProbe> probe(new comtest::Probe, false);
  HRESULT hr = probe->Fail("the widget is jammed");
  ASSERT_EQ(hr, E_INVALIDARG);
  try {
    com::ThrowComError(hr, probe, comtest::IID_IProbe);
  } catch (const com::ComError& e) {
    EXPECT_EQ(e.Error(), E_INVALIDARG);
    EXPECT_EQ(e.Description(), "the widget is jammed");
    EXPECT_EQ(e.Source(), "Probe");
    EXPECT_EQ(e.Guid(), comtest::IID_IProbe);
    EXPECT_STREQ(e.ErrorMessage(), "The parameter is incorrect.");
    EXPECT_STREQ(e.what(), "the widget is jammed");
    com::ComError copy = e;  // copies share the error object
    EXPECT_EQ(copy.ErrorInfo(), e.ErrorInfo());
  }
  // Taken once: the slot is empty afterwards.
  IErrorInfo* info = reinterpret_cast<IErrorInfo*>(1);
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
  EXPECT_EQ(info, nullptr);
}

TEST(ComErrorInfo, ErrorInfoIsTakenOnlyWhenTheObjectSaysSo) {
  com::Ptr<comtest::IProbe> probe(new comtest::Probe, false);
  probe->Fail("not for IUnknown");
  try {
    com::ThrowComError(E_FAIL, probe, IID_IUnknown);
  } catch (const com::ComError& e) {
    EXPECT_EQ(e.Description(), "");
    EXPECT_STREQ(e.what(), "Unspecified error");
  }
  SetErrorInfo(0, nullptr);
}

TEST(ComErrorInfo, ErrorInfoIsPerThread) {
  com::SetError(E_FAIL, "main thread");
  IErrorInfo* other = reinterpret_cast<IErrorInfo*>(1);
  std::thread t([&] { GetErrorInfo(0, &other); });
  t.join();
  EXPECT_EQ(other, nullptr);
  IErrorInfo* mine = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &mine), S_OK);
  BSTR desc = nullptr;
  mine->GetDescription(&desc);
  EXPECT_STREQ(desc, "main thread");
  SysFreeString(desc);
  mine->Release();
}

}  // namespace
