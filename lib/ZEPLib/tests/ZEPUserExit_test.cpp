// Tests of user exits and their lists: order, the calling convention with
// the SkipDefault marker, and the two-way links when either side dies.
#include "ZEPUserExit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ZEPError.h"
#include "ZEPStatus.h"

namespace {

// A connection exit that logs its name on every OnBeforeCloseTransaction
// and can leave a status there.
class LoggingExit : public ZEPConnectionUE {
 public:
  LoggingExit(std::vector<std::string>& prmLog, std::string prmName, int prmPriority)
      : log(prmLog), name(std::move(prmName)), priority(prmPriority) {}
  ~LoggingExit() override = default;

  int GetPriority() const override { return priority; }

  void OnBeforeCloseTransaction(ZEPStatus& Stt, ZEPTransaction*, bool) override {
    log.push_back("before:" + name);
    Stt.Add(before);
  }
  void OnAfterCloseTransaction(ZEPStatus& Stt, ZEPTransaction*, bool) override {
    log.push_back("after:" + name + (Stt.IsError() ? ":error" : "") +
                  (Stt.Is(ZEPMsg::SkipDefault) ? ":skip" : ""));
  }

  ZEPStatus before;

 private:
  std::vector<std::string>& log;
  std::string name;
  int priority;
};

// One hookable operation, as every provider runs it.
ZEPStatus RunHooked(const ZEPConnectionUEList& prmList, bool& prmDefaultRan) {
  ZEPStatus stt;
  prmList.FireOnBeforeCloseTransaction(stt, nullptr, true);
  prmDefaultRan = ZEPUserExitAllowsDefault(stt);
  prmList.FireOnAfterCloseTransaction(stt, nullptr, true);
  ZEPUserExitRemoveMarker(stt);
  return stt;
}

TEST(ZEPUserExitTest, ExitsRunByPriorityThenAddress) {
  std::vector<std::string> log;
  // Three exits in one array, so that their addresses ascend with the index.
  std::vector<std::unique_ptr<LoggingExit>> exits;
  exits.push_back(std::make_unique<LoggingExit>(log, "p5", 5));
  exits.push_back(std::make_unique<LoggingExit>(log, "p0a", 0));
  exits.push_back(std::make_unique<LoggingExit>(log, "p0b", 0));
  const LoggingExit* low = std::min(exits[1].get(), exits[2].get());
  const std::string first = low == exits[1].get() ? "p0a" : "p0b";
  const std::string second = low == exits[1].get() ? "p0b" : "p0a";

  ZEPConnectionUEList list;
  for (auto& e : exits) list.Advise(*e);
  list.Advise(*exits[0]);  // twice: no effect
  EXPECT_EQ(list.size(), 3u);

  ZEPStatus stt;
  list.FireOnBeforeCloseTransaction(stt, nullptr, false);
  EXPECT_EQ(log, (std::vector<std::string>{"before:" + first, "before:" + second, "before:p5"}));
}

TEST(ZEPUserExitTest, CallingConventionHonoursErrorsAndTheSkipMarker) {
  struct Case {
    const char* what;
    ZEPStatus before;
    bool defaultRuns;
    ZEP::StatusType result;
    const char* afterSees;
  };
  const Case cases[] = {
      {"nothing", ZEPStatus(), true, ZEP::Ok, "after:x"},
      {"warning", ZEPStatus(ZEP::Warning, 7), true, ZEP::Warning, "after:x"},
      {"error", ZEPStatus(ZEP::Error, 7), false, ZEP::Error, "after:x:error"},
      {"skip marker", ZEPStatus(ZEP::Error, ZEPMsg::SkipDefault), false, ZEP::Ok, "after:x:error:skip"},
      {"skip as warning", ZEPStatus(ZEP::Warning, ZEPMsg::SkipDefault), false, ZEP::Ok, "after:x:skip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    LoggingExit exit(log, "x", 0);
    exit.before = c.before;
    ZEPConnectionUEList list;
    list.Advise(exit);
    bool ran = false;
    const ZEPStatus result = RunHooked(list, ran);
    EXPECT_EQ(ran, c.defaultRuns);
    EXPECT_EQ(result.GetSeverity(), c.result);
    EXPECT_FALSE(result.Is(ZEPMsg::SkipDefault));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], c.afterSees);
  }
}

// Counts its lists and deletes itself when the last one goes, as the
// server's exits do.
class SelfDeletingExit : public ZEPClassUE {
 public:
  explicit SelfDeletingExit(bool& prmDeleted) : deleted(prmDeleted) {}
  ~SelfDeletingExit() override { deleted = true; }

 protected:
  void ProviderRemove(ZEPUserExitListBase* ProviderP) override {
    ZEPUserExit::ProviderRemove(ProviderP);
    if (GetNbProvider() == 0) delete this;
  }

 private:
  bool& deleted;
};

TEST(ZEPUserExitTest, ExitMayDeleteItselfWhenItsListsDie) {
  bool deleted = false;
  auto* exitP = new SelfDeletingExit(deleted);
  {
    ZEPClassUEList one;
    {
      ZEPClassUEList two;
      one.Advise(*exitP);
      two.Advise(*exitP);
      EXPECT_EQ(exitP->GetNbProvider(), 2u);
    }
    EXPECT_FALSE(deleted);
    EXPECT_EQ(exitP->GetNbProvider(), 1u);
  }
  EXPECT_TRUE(deleted);
}

TEST(ZEPUserExitTest, DestroyedExitLeavesEveryListWhateverItsPriority) {
  std::vector<std::string> log;
  LoggingExit keep(log, "keep", 0);
  ZEPConnectionUEList one;
  ZEPConnectionUEList two;
  {
    // Priority 5: while it is destroyed its GetPriority() answers 0, so a
    // list that sorted by the live priority would not find it.
    LoggingExit gone(log, "gone", 5);
    one.Advise(keep);
    one.Advise(gone);
    two.Advise(gone);
    EXPECT_EQ(one.size(), 2u);
  }
  EXPECT_EQ(one.size(), 1u);
  EXPECT_TRUE(two.empty());
  EXPECT_TRUE(one.IsAdvised(keep));

  ZEPStatus stt;
  one.FireOnBeforeCloseTransaction(stt, nullptr, true);
  two.FireOnBeforeCloseTransaction(stt, nullptr, true);
  EXPECT_EQ(log, std::vector<std::string>{"before:keep"});
}

TEST(ZEPUserExitTest, UnAdviseDetachesBothWays) {
  std::vector<std::string> log;
  LoggingExit exit(log, "x", 3);
  LoggingExit other(log, "y", 3);
  ZEPConnectionUEList list;
  list.Advise(exit);
  EXPECT_EQ(exit.GetNbProvider(), 1u);
  list.UnAdvise(other);  // not on the list: nothing happens
  EXPECT_EQ(list.size(), 1u);
  list.UnAdvise(exit);
  EXPECT_EQ(exit.GetNbProvider(), 0u);
  EXPECT_TRUE(list.empty());
}

// An exit that takes another exit off the list while the list fires: the
// removed exit is not called any more.
class RemovingExit : public ZEPConnectionUE {
 public:
  RemovingExit(ZEPConnectionUEList& prmList, ZEPConnectionUE& prmVictim) : list(prmList), victim(prmVictim) {}
  int GetPriority() const override { return -1; }
  void OnBeforeCloseTransaction(ZEPStatus&, ZEPTransaction*, bool) override { list.UnAdvise(victim); }

 private:
  ZEPConnectionUEList& list;
  ZEPConnectionUE& victim;
};

TEST(ZEPUserExitTest, ExitRemovedDuringFireIsNotCalled) {
  std::vector<std::string> log;
  LoggingExit victim(log, "victim", 0);
  ZEPConnectionUEList list;
  RemovingExit remover(list, victim);
  list.Advise(victim);
  list.Advise(remover);
  ZEPStatus stt;
  list.FireOnBeforeCloseTransaction(stt, nullptr, true);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(list.size(), 1u);
}

}  // namespace
