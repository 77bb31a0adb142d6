// Tests of the library's process-wide statics: the error slot, the library
// catalogue, the trace switch and the call cancellers of the plug-ins.
#include "ZEPAdapter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ZEPError.h"
#include "ZEPMessage.h"
#include "mvcore/MVDebug.h"

namespace {

class ErrorSlotTest : public testing::Test {
 protected:
  void SetUp() override { ZEPAdapter::gGetError(true); }
  void TearDown() override { ZEPAdapter::gGetError(true); }
};

TEST_F(ErrorSlotTest, EmptySlotStaysEmpty) {
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetNbStatus(), 0u);
  EXPECT_EQ(ZEPAdapter::gGetError(false).GetNbStatus(), 0u);
  // A status that carries nothing is ignored and returned as it is.
  EXPECT_EQ(ZEPAdapter::gAddError(ZEPStatus()).GetNbStatus(), 0u);
  EXPECT_EQ(ZEPAdapter::gAddError(ZEPStatus(ZEP::Ok, 0)).GetNbStatus(), 0u);
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetNbStatus(), 0u);
}

TEST_F(ErrorSlotTest, AddsKeepTheirOrderAndEachFormAnswersWhatItAdded) {
  const ZEPStatus first = ZEPAdapter::gAddError(ZEPMsg::NotImplemented);
  EXPECT_EQ(first.GetVal(), 3011);
  EXPECT_EQ(first.GetSeverity(), ZEP::Error);
  EXPECT_STREQ(first.GetFile(), "");

  const ZEPStatus second = ZEPAdapter::gAddError("a.cpp", 5, ZEPMsg::ConnectionUnknown);
  EXPECT_EQ(second.GetVal(), 3030);  // the status just added, not the whole slot
  EXPECT_EQ(second.GetNbStatus(), 1u);
  EXPECT_STREQ(second.GetFile(), "a.cpp");
  EXPECT_EQ(second.GetLine(), 5u);

  const ZEPStatus own = ZEPWarningStr(7, "%s", "w");
  const ZEPStatus third = ZEPAdapter::gAddError(own);
  EXPECT_STREQ(third.GetMsg(), "w");
  EXPECT_EQ(third.GetNbStatus(), 1u);  // its argument, not the slot

  const ZEPStatus slot = ZEPAdapter::gGetError(false);
  ASSERT_EQ(slot.GetNbStatus(), 3u);
  EXPECT_EQ(slot.Get(0).GetVal(), 3011);
  EXPECT_EQ(slot.Get(1).GetVal(), 3030);
  EXPECT_EQ(slot.Get(2).GetVal(), 7);

  EXPECT_EQ(ZEPAdapter::gGetError(true).GetNbStatus(), 3u);
  EXPECT_EQ(ZEPAdapter::gGetError(false).GetNbStatus(), 0u);
}

TEST_F(ErrorSlotTest, ThreadsShareOneSlotWithoutLosingAnAdd) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) ZEPAdapter::gAddError(ZEPMsg::EndOfIteration);
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetNbStatus(), 400u);
}

TEST(LibraryCatalogueTest, OpenedFromTheLibraryDirectoryAtLoad) {
  ASSERT_NE(ZEPAdapter::gMessageFileP, nullptr);
  EXPECT_EQ(&ZEPAdapter::GetMessageFile(), ZEPAdapter::gMessageFileP);
  EXPECT_TRUE(ZEPAdapter::gMessageFileP->IsValid());
  EXPECT_STREQ(ZEPAdapter::gMessageFileP->GetLanguage(), "ENU");

  ZEPAdapter::CloseMessageFile();
  EXPECT_EQ(ZEPAdapter::gMessageFileP, nullptr);
  EXPECT_FALSE(ZEPAdapter::GetMessageFile().IsValid());
  EXPECT_EQ(ZEPAdapter::GetMessageFile().FetchMessage(3011),
            "The MSGLibMessageSource specified is invalid or invalid language code. ");
  ZEPAdapter::InitMessageFile(reinterpret_cast<const void*>(&ZEPAdapter::InitMessageFile));
  EXPECT_TRUE(ZEPAdapter::GetMessageFile().IsValid());
}

TEST(LibraryGlobalsTest, GlobalPropertiesStartEmptyAndChangeable) {
  EXPECT_TRUE(ZEPAdapter::gGlobalProperties.CanChange());
  EXPECT_TRUE(ZEPAdapter::gGlobalProperties.Set("Trace", ZEPData(1)).IsOk());
  EXPECT_EQ(ZEPAdapter::gGlobalProperties.Get("TRACE").Value().AsInteger(), 1);
  EXPECT_TRUE(ZEPAdapter::gGlobalProperties.Erase("Trace").IsOk());
}

TEST(TraceSwitchTest, SwitchesTheCallStackTrace) {
  EXPECT_FALSE(ZEPActivateStack);
  ZEPActivateStack = true;
  EXPECT_TRUE(MVDebug::IsTraceActive());
  {
    MVExecBlock block("ZEPAdapter::gOpen");
    EXPECT_NE(MVDebug::StackText().find("ZEPAdapter::gOpen"), std::string::npos);
  }
  ZEPActivateStack = false;
  EXPECT_FALSE(MVDebug::IsTraceActive());
  EXPECT_FALSE(ZEPActivateStack);
}

// Two plug-ins' cancellers, which count their calls: one with a lasting cancel, one
// with only the cancel of what runs. The library keeps what is added for the life of the
// process, so these are added once, whatever test runs first, and each test counts from
// where the counts stand.
struct CancellerCalls {
  int cancel = 0, cancelUntilWithdrawn = 0, withdraw = 0;
};
CancellerCalls gLasting, gOneShot;

void AddCancellers() {
  static const bool added = [] {
    ZEPAdapter::gAddCallCanceller([] { ++gLasting.cancel; }, [] { ++gLasting.cancelUntilWithdrawn; },
                                  [] { ++gLasting.withdraw; });
    void (*oneShot)() = [] { ++gOneShot.cancel; };
    ZEPAdapter::gAddCallCanceller(oneShot);
    ZEPAdapter::gAddCallCanceller(oneShot);  // counts once
    // Half a lasting cancel (no withdrawal) would cut calls for good: it is a one-shot cancel.
    ZEPAdapter::gAddCallCanceller(oneShot, [] { ++gOneShot.cancelUntilWithdrawn; });
    return true;
  }();
  (void)added;
}

// Each hook reaches each plug-in's function for it: a lasting cancel where the plug-in has
// one (and only its withdrawal ends it), the cancel of what runs where it has not.
TEST(CallCancellerTest, EachHookCallsWhatEachPlugInHasForIt) {
  AddCancellers();
  const struct {
    const char* hook;
    void (*call)();
    CancellerCalls lasting, oneShot;  // what one call adds to each plug-in's counts
  } cases[] = {
      {"gCancelRunningCalls", &ZEPAdapter::gCancelRunningCalls, {1, 0, 0}, {1, 0, 0}},
      {"gCancelCallsUntilWithdrawn", &ZEPAdapter::gCancelCallsUntilWithdrawn, {0, 1, 0}, {1, 0, 0}},
      {"gWithdrawCallCancel", &ZEPAdapter::gWithdrawCallCancel, {0, 0, 1}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hook);
    const CancellerCalls lasting = gLasting, oneShot = gOneShot;
    c.call();
    EXPECT_EQ(gLasting.cancel - lasting.cancel, c.lasting.cancel);
    EXPECT_EQ(gLasting.cancelUntilWithdrawn - lasting.cancelUntilWithdrawn, c.lasting.cancelUntilWithdrawn);
    EXPECT_EQ(gLasting.withdraw - lasting.withdraw, c.lasting.withdraw);
    EXPECT_EQ(gOneShot.cancel - oneShot.cancel, c.oneShot.cancel);
    EXPECT_EQ(gOneShot.cancelUntilWithdrawn, 0);
  }
}

// A plug-in loaded while a lasting cancel is in force (by a load that begins after the
// cancel) is cancelled as it is added; after the withdrawal, one added is not.
TEST(CallCancellerTest, APlugInAddedWhileCallsAreCancelledIsCancelledAtOnce) {
  // Counted from where they stand: a repeat finds these added already, and the hooks reach
  // them as they reach any plug-in.
  static CancellerCalls late, oneShotLate, afterWithdrawal;
  AddCancellers();
  const CancellerCalls lateBefore = late, oneShotBefore = oneShotLate;
  ZEPAdapter::gCancelCallsUntilWithdrawn();
  ZEPAdapter::gAddCallCanceller([] { ++late.cancel; }, [] { ++late.cancelUntilWithdrawn; }, [] { ++late.withdraw; });
  ZEPAdapter::gAddCallCanceller([] { ++oneShotLate.cancel; });
  EXPECT_EQ(late.cancelUntilWithdrawn - lateBefore.cancelUntilWithdrawn, 1);
  EXPECT_EQ(late.cancel - lateBefore.cancel, 0);
  EXPECT_EQ(oneShotLate.cancel - oneShotBefore.cancel, 1);
  ZEPAdapter::gWithdrawCallCancel();
  EXPECT_EQ(late.withdraw - lateBefore.withdraw, 1);
  const CancellerCalls afterBefore = afterWithdrawal;
  ZEPAdapter::gAddCallCanceller([] { ++afterWithdrawal.cancel; }, [] { ++afterWithdrawal.cancelUntilWithdrawn; },
                                [] { ++afterWithdrawal.withdraw; });
  EXPECT_EQ(afterWithdrawal.cancel - afterBefore.cancel, 0);
  EXPECT_EQ(afterWithdrawal.cancelUntilWithdrawn - afterBefore.cancelUntilWithdrawn, 0);
}

}  // namespace
