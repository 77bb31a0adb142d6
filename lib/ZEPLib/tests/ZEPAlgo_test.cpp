// ZEPAlgorithm: transfers between in-memory tables. Each case checks the
// outcomes against what the target table really holds after the run.
#include "ZEPAlgo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPMatch.h"
#include "ZEPObject.h"
#include "ZEPTransaction.h"
#include "ZEPUserExit.h"
#include "mvcore/MVDebug.h"
#include "support/ZEPTableAdapter.h"

namespace {

using zeptest::Names;
using zeptest::Row;
using ztable::TableClass;

// Matches the attributes of the same name; the test chooses them.
class MatchByName : public ZEPMatchContainerUE {
 public:
  explicit MatchByName(std::vector<std::string> prmNames) : names(std::move(prmNames)) {
    ZEPMatchContainer::gInstance.UE().Advise(*this);
  }
  ~MatchByName() override { ZEPMatchContainer::gInstance.UE().UnAdvise(*this); }
  // Only pairs of classes that both have every name.
  void OnBeforeCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder& Builder) override {
    for (const std::string& n : names)
      if (Builder.GetSource().GetAttributeOrder(n) < 0 || Builder.GetTarget().GetAttributeOrder(n) < 0) return;
    for (const std::string& n : names) Stt.Add(Builder.Match(n, n, ZEPMatch::Matched, ZEPMatch::Both, ZEPMatch::Sync));
    // The target's first key, through its key name: what identifies targets.
    const ZEPKey* key = Builder.GetTarget().GetKeyP(0u);
    if (key == nullptr) return;
    for (unsigned i = 0; i < key->GetNbAttribute(); ++i) {
      const std::string n = key->GetAttribute(i).GetName();
      Stt.Add(Builder.Match(n, key->GetName() + "." + n, ZEPMatch::Matched, ZEPMatch::Both, ZEPMatch::Sync));
    }
  }

 private:
  std::vector<std::string> names;
};

// Algorithm exits that run test code and journal what fired.
class Exits : public ZEPAlgorithmUE {
 public:
  typedef std::function<void(ZEPStatus&, ZEPAlgorithm&, const ZEPObject&, ZEPObject&)> ObjectHook;

  void OnBeforeDataTransfer(ZEPStatus& Stt, ZEPAlgorithm&) override {
    events.push_back("before");
    if (beforeTransfer) beforeTransfer(Stt);
  }
  void OnAfterDataTransfer(ZEPStatus&, ZEPAlgorithm& Algo) override {
    events.push_back("after");
    processedAtEnd = Algo.GetObjectProcessed();
  }
  void OnGetFilter(ZEPStatus&, const ZEPClass&, const ZEPClass&, std::string& SourceFilter,
                   std::string& TargetFilter) override {
    SourceFilter = sourceFilter;
    TargetFilter = targetFilter;
  }
  void OnBeforeDataTransferObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source,
                                  ZEPObject& Target) override {
    if (beforeObject) beforeObject(Stt, Algo, Source, Target);
  }
  void OnAfterDataTransferObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source,
                                 ZEPObject& Target) override {
    events.push_back("afterObject:" + Key(Source));
    if (afterObject) afterObject(Stt, Algo, Source, Target);
  }
  void OnManualMatch(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source, ZEPObject& Target) override {
    events.push_back("manual:" + Key(Source));
    if (manualMatch) manualMatch(Stt, Algo, Source, Target);
  }
  void OnBeforeSaveObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source, ZEPObject& Target) override {
    if (beforeSave) beforeSave(Stt, Algo, Source, Target);
  }
  void OnAfterSaveObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source, ZEPObject& Target) override {
    events.push_back("afterSave:" + Key(Source));
    if (afterSave) afterSave(Stt, Algo, Source, Target);
  }
  void OnCheckAbort(ZEPStatus& Stt, ZEPAlgorithm&) override {
    if (checkAbort) checkAbort(Stt);
  }

  static std::string Key(const ZEPObject& prmObject) { return prmObject.GetData(0u).AsCharP(""); }

  std::string sourceFilter;
  std::string targetFilter;
  std::function<void(ZEPStatus&)> beforeTransfer, checkAbort;
  ObjectHook beforeObject, afterObject, manualMatch, beforeSave, afterSave;
  std::vector<std::string> events;
  unsigned processedAtEnd = 0;
};

// One outcome, flattened for comparisons.
struct Outcome {
  std::string source;  // the source's ID, "" without source
  std::string target;  // the recorded target name
  ZEP::ActionType action;
  ZEPStatus status;
};

class AlgoTest : public testing::Test {
 protected:
  void SetUp() override {
    ZEPAdapter::gGetError(true);
    MVSetInDevelopmentEnvironment(false);
    source = world.MakeClass(*world.sourceConnection, "SRC", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
    target = world.MakeClass(*world.targetConnection, "DST", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
    source->Key("PK", Names{"ID"});
    target->Key("PK", Names{"ID"});
    algo.UE().Advise(exits);
  }
  void TearDown() override { ZEPAdapter::gGetError(true); }

  void Source(std::initializer_list<int> prmIds) {
    for (int id : prmIds) source->Put(Row(id, "s" + std::to_string(id)));
  }
  void Target(std::initializer_list<int> prmIds) {
    for (int id : prmIds) target->Put(Row(id, "t" + std::to_string(id)));
  }

  // Transfers the source's rows 1-3 into prmTarget by prmRun, the exits
  // asking for the abort once prmAborted is set. The abort ends the run
  // without failing it; the exits are as before afterwards.
  void TransferAborting(ZEPAlgorithm& prmRun, TableClass& prmTarget, const bool& prmAborted, const char* prmFilter,
                        ZEPAlgorithm::TargetMatchMode prmMatchMode, ZEPAlgorithm::DeleteMode prmDeleteMode) {
    exits.checkAbort = [&prmAborted](ZEPStatus& Stt) {
      if (prmAborted) Stt.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::AbortTransfer));
    };
    exits.targetFilter = prmFilter;
    Source({1, 2, 3});
    prmRun.UE().Advise(exits);
    prmRun.SetTargetMatchMode(prmMatchMode);
    prmRun.SetDeleteMode(prmDeleteMode);
    const ZEPStatus st = prmRun.DataTransfer(*source, prmTarget);
    exits.checkAbort = nullptr;
    exits.targetFilter.clear();
    EXPECT_TRUE(prmAborted);
    EXPECT_FALSE(st.Is(ZEPMsg::AbortTransfer)) << st;
  }

  // The target table as "ID:NAME" texts, in key order.
  std::vector<std::string> Content() const {
    std::vector<std::string> rows;
    for (const auto& row : target->Rows())
      rows.push_back(std::string(row.second[0].AsCharP("")) + ":" + row.second[1].AsCharP(""));
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // The outcomes, ordered by source ID then target name.
  std::vector<Outcome> Outcomes() const {
    std::vector<Outcome> result;
    for (const auto& entry : algo.GetObjectsStatus().Get()) {
      const ZEPObjectsStatus::ObjectStatus& o = entry.second;
      const std::string sourceId = o.Source.GetInternalObjectP() == nullptr ? "" : o.Source.GetData(0u).AsCharP("");
      result.push_back({sourceId, o.TargetName, o.Action, o.Status});
    }
    std::sort(result.begin(), result.end(), [](const Outcome& a, const Outcome& b) {
      return a.source != b.source ? a.source < b.source : a.target < b.target;
    });
    return result;
  }
  // The content the outcomes claim: the rows of the prior content, with
  // every Ok insert or update written as its source row and every Ok
  // delete removed. A row whose outcome failed must not have changed.
  std::vector<std::string> Claimed(const std::vector<std::string>& prmBefore) const {
    std::map<std::string, std::string> rows;
    for (const std::string& r : prmBefore) rows[r.substr(0, r.find(':'))] = r;
    for (const Outcome& o : Outcomes()) {
      // Markers here come from exits that run before the save.
      if (o.status.IsError() || o.status.Is(ZEPMsg::SkipDefault) || o.status.Is(ZEPMsg::SkipObject) ||
          o.status.Is(ZEPMsg::AbortTransfer))
        continue;
      if (o.action == ZEP::Delete) rows.erase(o.target);
      if (o.action == ZEP::Insert || o.action == ZEP::Update) rows[o.source] = o.source + ":s" + o.source;
    }
    std::vector<std::string> result;
    for (const auto& r : rows) result.push_back(r.second);
    std::sort(result.begin(), result.end());
    return result;
  }

  std::vector<std::string> Journal() const { return world.targetConnection->events; }

  ztable::World world;
  TableClass* source = nullptr;
  TableClass* target = nullptr;
  MatchByName match{{"ID", "NAME"}};
  Exits exits;
  ZEPAlgorithm algo{0, 0};
};

// ---------------------------------------------------------------------------
// The main road

TEST_F(AlgoTest, InsertsAndUpdatesAndTheOutcomesMatchTheTarget) {
  Source({1, 2, 3, 4});
  Target({2, 4, 9});
  const std::vector<std::string> before = Content();

  const ZEPStatus st = algo.DataTransfer(*source, *target);
  EXPECT_EQ(st.GetNbStatus(), 0u) << st;

  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "2:s2", "3:s3", "4:s4", "9:t9"}));
  EXPECT_EQ(Content(), Claimed(before));
  const std::vector<Outcome> outcomes = Outcomes();
  ASSERT_EQ(outcomes.size(), 4u);
  const ZEP::ActionType actions[] = {ZEP::Insert, ZEP::Update, ZEP::Insert, ZEP::Update};
  for (size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i].action, actions[i]) << i;
    EXPECT_EQ(outcomes[i].status.GetNbStatus(), 0u) << outcomes[i].status;
    EXPECT_EQ(outcomes[i].target, std::to_string(i + 1));
  }
  EXPECT_EQ(algo.GetObjectProcessed(), 4u);
  EXPECT_EQ(algo.GetNbSourceObject(), -1);
  EXPECT_EQ(exits.events.front(), "before");
  EXPECT_EQ(exits.events.back(), "after");
  EXPECT_EQ(exits.processedAtEnd, 4u);
  // Between runs the algorithm holds no class, object or filter.
  EXPECT_EQ(algo.GetSourceClassP(), nullptr);
  EXPECT_EQ(algo.GetTargetObjectP(), nullptr);
  EXPECT_TRUE(algo.GetSourceFilter().empty());
}

TEST_F(AlgoTest, WriteBatchesCommitEveryBatchAndOnceAtTheEnd) {
  struct Case {
    unsigned writeBatch;
    int objects;
    std::vector<std::string> journal;
  };
  const std::vector<Case> cases = {
      // The batch test comes before each read: a run whose count ends on a
      // full batch restarts once more before it learns that the source ended.
      {1, 3, {"start:ResyncData", "save:1", "commit:ResyncData", "start:ResyncData", "save:2",
              "commit:ResyncData", "start:ResyncData", "save:3", "commit:ResyncData", "start:ResyncData",
              "commit:ResyncData"}},
      {3, 7, {"start:ResyncData", "save:1", "save:2", "save:3", "commit:ResyncData", "start:ResyncData", "save:4",
              "save:5", "save:6", "commit:ResyncData", "start:ResyncData", "save:7", "commit:ResyncData"}},
      {0, 3, {"start:ResyncData", "save:1", "save:2", "save:3", "commit:ResyncData"}},  // 0 stands for 1024
      {5, 0, {"start:ResyncData", "commit:ResyncData"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "batch " << c.writeBatch << ", " << c.objects << " objects");
    world.targetConnection->events.clear();
    ZEPAlgorithm a(0, 0);
    a.SetWriteBatchSize(c.writeBatch);
    TableClass* src = world.MakeClass(*world.sourceConnection, "S" + std::to_string(c.writeBatch),
                                      {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
    TableClass* dst = world.MakeClass(*world.targetConnection, "T" + std::to_string(c.writeBatch),
                                      {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
    src->Key("PK", Names{"ID"});
    dst->Key("PK", Names{"ID"});
    for (int i = 1; i <= c.objects; ++i) src->Put(Row(i, "s"));
    EXPECT_EQ(a.DataTransfer(*src, *dst).GetNbStatus(), 0u);
    EXPECT_EQ(world.targetConnection->events, c.journal);
    EXPECT_EQ(dst->Rows().size(), static_cast<size_t>(c.objects));
    EXPECT_EQ(a.GetWriteBatchSize(), c.writeBatch == 0 ? 1024u : c.writeBatch);
  }
}

TEST_F(AlgoTest, FiltersSplitAtLineEndsAndSelectTheSourceObjects) {
  Source({1, 2, 3, 7, 8, 9});
  exits.sourceFilter = "ID<3\r\n \t\r\nID>7";
  algo.SetWriteBatchSize(2);
  const ZEPStatus st = algo.DataTransfer(*source, *target);
  EXPECT_EQ(st.GetNbStatus(), 0u) << st;
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "2:s2", "8:s8", "9:s9"}));
  EXPECT_EQ(source->iterators, 2);

  // Split on its own: blank pieces go, kept pieces keep their blanks, no
  // piece gives one empty filter.
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {""}},
      {" \t\r\n\n", {""}},
      {"A\r\n\r\nB", {"A", "B"}},
      {"  A = 1 \nB\r", {"  A = 1 ", "B"}},
  };
  for (const Case& c : cases) {
    mvvector<std::string> lines;
    lines.push_back("stale");
    SplitLine(c.text, lines);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines) << c.text;
  }
}

TEST_F(AlgoTest, ASaveThatFailsInTheMiddleOfABatchFailsOnlyItsObject) {
  Source({1, 2, 3, 4});
  target->failSaves = {"2"};
  algo.SetWriteBatchSize(3);
  const ZEPStatus st = algo.DataTransfer(*source, *target);
  EXPECT_EQ(st.GetNbStatus(), 0u) << st;  // single objects do not fail the run
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "3:s3", "4:s4"}));
  EXPECT_EQ(Content(), Claimed({}));
  const std::vector<Outcome> outcomes = Outcomes();
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_TRUE(outcomes[1].status.Is(ZEPMsg::ProviderError));
  EXPECT_EQ(outcomes[1].action, ZEP::Insert);
  // The failure names the pair it happened to.
  EXPECT_FALSE(outcomes[1].status.GetContext().empty());
}

TEST_F(AlgoTest, AFailedCommitMarksTheObjectsOfItsOwnBatchOnly) {
  Source({1, 2, 3, 4, 5});
  algo.SetWriteBatchSize(2);
  world.targetConnection->failCommits = {2};  // the batch of 3 and 4
  algo.DataTransfer(*source, *target);
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "2:s2", "5:s5"}));
  EXPECT_EQ(Content(), Claimed({}));
  for (const Outcome& o : Outcomes()) {
    const bool lost = o.source == "3" || o.source == "4";
    EXPECT_EQ(o.status.Is(ZEPMsg::CommitFailed), lost) << o.source;
    // Every object of the lost batch carries the database's words.
    bool worded = false;
    for (unsigned i = 0; i < o.status.GetNbStatus(); ++i)
      worded = worded || o.status.Get(static_cast<int>(i)).GetContext("SQLState").AsString("") == "40001";
    EXPECT_EQ(worded, lost) << o.source;
  }
}

// The exits on the target connection find each batch's outcomes in the
// transaction that closes (the job log writes them there, batch by batch),
// and an abort one of them asks for after a commit is no failed commit: the
// batch stays committed and its objects are not marked.
TEST_F(AlgoTest, CloseExitsSeeTheirOwnBatchAndAnAbortAtACloseKeepsItCommitted) {
  // Reads and empties the algorithm's record at each close, as a long run
  // does.
  struct CloseExits : ZEPConnectionUE {
    explicit CloseExits(ZEPAlgorithm& prmAlgo) : algoR(prmAlgo) {}
    void OnAfterCloseTransaction(ZEPStatus& Stt, ZEPTransaction*, bool) override {
      std::string seen;
      for (const auto& entry : algoR.GetObjectsStatus().Get()) {
        seen += Exits::Key(entry.second.Source);
        lost = lost || entry.second.Status.Is(ZEPMsg::CommitFailed);
      }
      algoR.GetObjectsStatus().Clear();
      batches.push_back(seen);
      if (batches.size() == 2) Stt.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::AbortTransfer));
    }
    ZEPAlgorithm& algoR;
    std::vector<std::string> batches;
    bool lost = false;
  } closeExits(algo);
  world.targetConnection->UE().Advise(closeExits);
  Source({1, 2, 3, 4, 5});
  algo.SetWriteBatchSize(2);
  algo.DataTransfer(*source, *target);
  world.targetConnection->UE().UnAdvise(closeExits);
  // The third is the transaction the restart began, closed empty as the run ends.
  EXPECT_EQ(closeExits.batches, (std::vector<std::string>{"12", "34", ""}));
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "2:s2", "3:s3", "4:s4"}));
  EXPECT_FALSE(closeExits.lost);
}

// ---------------------------------------------------------------------------
// User exits and markers

TEST_F(AlgoTest, SkipAndAbortMarkersFromTheObjectExits) {
  Source({1, 2, 3, 4, 5});
  algo.SetWriteBatchSize(2);
  exits.beforeObject = [](ZEPStatus& Stt, ZEPAlgorithm&, const ZEPObject& Source, ZEPObject&) {
    if (Exits::Key(Source) == "2") Stt.Add(ZEPStatus(ZEP::Warning, ZEPMsg::SkipObject));
    if (Exits::Key(Source) == "4") {
      Stt.Add(ZEPStatus(ZEP::Warning, ZEPMsg::AbortTransfer));
      Stt.Add(ZEPErrorStr(__FILE__, __LINE__, 4714, "stopped by the exit"));
    }
  };
  const ZEPStatus st = algo.DataTransfer(*source, *target);
  EXPECT_FALSE(st.Is(ZEPMsg::SkipObject));
  EXPECT_FALSE(st.Is(ZEPMsg::AbortTransfer));
  // Why the run stopped is the run's too; the skipped object's marker is not.
  EXPECT_TRUE(st.Is(4714)) << st.GetMsg();
  // 2 is skipped; the run stops at 4, keeping 3, which its batch held.
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "3:s3"}));
  EXPECT_EQ(Content(), Claimed({}));
  const std::vector<Outcome> outcomes = Outcomes();
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_TRUE(outcomes[1].status.Is(ZEPMsg::SkipObject));
  EXPECT_TRUE(outcomes[3].status.Is(ZEPMsg::AbortTransfer));
  EXPECT_EQ(algo.GetObjectProcessed(), 4u);
  // The guard fired the after exits of the skipped and of the aborting
  // object too.
  EXPECT_NE(std::find(exits.events.begin(), exits.events.end(), "afterObject:4"), exits.events.end());
  EXPECT_EQ(std::find(exits.events.begin(), exits.events.end(), "afterSave:2"), exits.events.end());
}

// An abort asked for after an object was written (by its after-save or its
// after-object exits) ends the run; the object's outcome is its save's.
class AbortAfterTheSave : public AlgoTest, public testing::WithParamInterface<bool> {};

TEST_P(AbortAfterTheSave, EndsTheRunAndLeavesTheObjectSaved) {
  Source({1, 2, 3, 4});
  (GetParam() ? exits.afterSave : exits.afterObject) = [](ZEPStatus& Stt, ZEPAlgorithm&, const ZEPObject& Source,
                                                         ZEPObject&) {
    if (Exits::Key(Source) == "2") Stt.Add(ZEPStatus(ZEP::Error, ZEPMsg::AbortTransfer));
  };
  algo.DataTransfer(*source, *target);
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "2:s2"}));
  EXPECT_EQ(Content(), Claimed({}));
  const std::vector<Outcome> outcomes = Outcomes();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[1].status.IsOk()) << outcomes[1].status;
  EXPECT_EQ(outcomes[1].action, ZEP::Insert);
  EXPECT_EQ(algo.GetObjectProcessed(), 2u);
}
INSTANTIATE_TEST_SUITE_P(Exits, AbortAfterTheSave, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& prmInfo) {
                           return prmInfo.param ? "AfterSave" : "AfterObject";
                         });

TEST_F(AlgoTest, SkipDefaultBeforeTheObjectOrBeforeTheSave) {
  Source({1, 2, 3});
  Target({1});
  exits.beforeObject = [](ZEPStatus& Stt, ZEPAlgorithm&, const ZEPObject& Source, ZEPObject&) {
    if (Exits::Key(Source) == "1") Stt.Add(ZEPStatus(ZEP::Ok, ZEPMsg::SkipDefault));
  };
  std::string copiedName;
  exits.beforeSave = [](ZEPStatus& Stt, ZEPAlgorithm&, const ZEPObject& Source, ZEPObject&) {
    if (Exits::Key(Source) == "2") Stt.Add(ZEPStatus(ZEP::Ok, ZEPMsg::SkipDefault));
  };
  exits.afterSave = [&](ZEPStatus&, ZEPAlgorithm&, const ZEPObject& Source, ZEPObject& Target) {
    if (Exits::Key(Source) == "2") copiedName = Target.GetData(1u).AsCharP("");
  };
  algo.DataTransfer(*source, *target);
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:t1", "3:s3"}));
  EXPECT_EQ(copiedName, "s2");  // copied, not saved
  const std::vector<Outcome> outcomes = Outcomes();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].action, ZEP::Update);
  EXPECT_TRUE(outcomes[0].status.Is(ZEPMsg::SkipDefault));
  EXPECT_TRUE(outcomes[1].status.Is(ZEPMsg::SkipDefault));
  EXPECT_EQ(algo.GetObjectProcessed(), 3u);
  // The after-object exit fired for the object skipped before it.
  EXPECT_NE(std::find(exits.events.begin(), exits.events.end(), "afterObject:1"), exits.events.end());
}

// Exits of the target class that skip the default save or delete of an
// object (as a class script's OnBeforeInsert returning 5, OnBeforeUpdate 6
// or OnBeforeDelete 4 does): nothing is written for it, and its outcome is
// the skip it is (3049, with the exit's warning where it gave one), never
// an insert, update or delete that went through.
TEST_F(AlgoTest, AWriteTheClassExitsSkipIsASkippedObject) {
  class SkipWrites : public ZEPClassObjectUE {
   public:
    void OnBeforeSaveObject(ZEPStatus& Stt, const ZEPClass&, ZEPObject& Object) override {
      const std::string id = Object.GetData(0u).AsCharP("");
      if (id == "2") Stt.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::SkipDefault));
      if (id == "3") {
        Stt.Add(ZEPWarningStr(__FILE__, __LINE__, -1, "three held back"));
        Stt.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::SkipDefault));
      }
    }
    void OnBeforeDeleteObject(ZEPStatus& Stt, const ZEPClass&, ZEPObject& Object) override {
      if (std::string(Object.GetData(0u).AsCharP("")) == "8") Stt.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::SkipDefault));
    }
  } skip;
  Source({1, 2, 3, 4});
  Target({3, 4, 8, 9});
  target->ObjectUE().Advise(skip);
  algo.SetDeleteMode(ZEPAlgorithm::DeleteUnreferenced);
  const std::vector<std::string> before = Content();
  const ZEPStatus st = algo.DataTransfer(*source, *target);
  target->ObjectUE().UnAdvise(skip);
  EXPECT_FALSE(st.IsError()) << st;
  // 2 not inserted, 3 not updated, 8 not deleted.
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "3:t3", "4:s4", "8:t8"}));
  EXPECT_EQ(Content(), Claimed(before));
  std::map<std::string, std::string> outcome;  // by source, or by target for a delete
  for (const Outcome& o : Outcomes()) {
    const bool skipped = o.status.Is(ZEPMsg::SkipObject);
    std::ostringstream text;
    text << o.status;
    EXPECT_EQ(text.str().find("three held back") != std::string::npos, o.source == "3") << o.target << text.str();
    outcome[o.source.empty() ? o.target : o.source] =
        std::string(o.action == ZEP::Insert ? "insert" : o.action == ZEP::Update ? "update" : "delete") +
        (skipped ? " skipped" : "");
  }
  EXPECT_EQ(outcome, (std::map<std::string, std::string>{{"1", "insert"},
                                                         {"2", "insert skipped"},
                                                         {"3", "update skipped"},
                                                         {"4", "update"},
                                                         {"8", "delete skipped"},
                                                         {"9", "delete"}}));
}

TEST_F(AlgoTest, TheRunIsRefusedOrSkippedBeforeItStarts) {
  // An Error in the slot: 3098 carrying it, no exit, the slot emptied.
  ZEPAdapter::gAddError(ZEPErrorStr(__FILE__, __LINE__, 4711, "left over"));
  Source({1});
  ZEPStatus st = algo.DataTransfer(*source, *target);
  EXPECT_TRUE(st.Is(ZEPMsg::ErrorSlotNotEmpty));
  EXPECT_TRUE(st.Is(4711));
  EXPECT_TRUE(exits.events.empty());
  EXPECT_EQ(ZEPAdapter::gGetError(false).GetNbStatus(), 0u);

  // SkipDefault before the transfer: nothing read, the after exit fires,
  // the marker does not come back.
  exits.beforeTransfer = [](ZEPStatus& Stt) { Stt.Add(ZEPStatus(ZEP::Ok, ZEPMsg::SkipDefault)); };
  st = algo.DataTransfer(*source, *target);
  EXPECT_EQ(st.GetNbStatus(), 0u) << st;
  EXPECT_EQ(exits.events, (std::vector<std::string>{"before", "after"}));
  EXPECT_TRUE(target->Rows().empty());
  EXPECT_EQ(source->iterators, 0);
}

TEST_F(AlgoTest, AnErrorLandingInTheSlotMidRunEndsIt) {
  Source({1, 2, 3, 4});
  exits.afterSave = [](ZEPStatus&, ZEPAlgorithm&, const ZEPObject& Source, ZEPObject&) {
    if (Exits::Key(Source) == "2") ZEPAdapter::gAddError(ZEPErrorStr(__FILE__, __LINE__, 4712, "backend gone"));
  };
  const ZEPStatus st = algo.DataTransfer(*source, *target);
  EXPECT_TRUE(st.Is(4712));
  EXPECT_FALSE(st.Is(ZEPMsg::AbortTransfer));
  EXPECT_EQ(ZEPAdapter::gGetError(false).GetNbStatus(), 0u);
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "2:s2"}));
  EXPECT_EQ(Content(), Claimed({}));
}

TEST_F(AlgoTest, AWriteTransactionThatCannotStartEndsTheRunBeforeTheFirstObject) {
  Source({1, 2});
  world.targetConnection->failStart = true;
  const ZEPStatus st = algo.DataTransfer(*source, *target);
  EXPECT_TRUE(st.Is(ZEPMsg::ProviderError)) << st;
  EXPECT_FALSE(st.Is(ZEPMsg::AbortTransfer));
  EXPECT_EQ(ZEPAdapter::gGetError(false).GetNbStatus(), 0u);
  EXPECT_TRUE(Content().empty());
  EXPECT_TRUE(algo.GetObjectsStatus().Get().empty());
}

TEST_F(AlgoTest, AFailingSourceIteratorEndsTheRunKeepingWhatWasWritten) {
  Source({1, 2, 3, 4});
  source->failIteratorAt = 3;
  source->iteratorFailure = ZEPErrorStr(__FILE__, __LINE__, 4713, "cursor lost");
  const ZEPStatus st = algo.DataTransfer(*source, *target);
  EXPECT_TRUE(st.Is(4713));
  EXPECT_FALSE(st.Is(ZEPMsg::AbortTransfer));
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "2:s2"}));
  EXPECT_EQ(Content(), Claimed({}));
}

TEST_F(AlgoTest, AFailingLookupIsItsObjectsErrorAndAThrowingExitEndsTheRun) {
  // A lookup that fails is the error of its object alone: that object is
  // neither inserted nor counted, the others of the run are written, and
  // the run's status carries the failure, in one line that names the object
  // (a run whose lookups all fail shows no block of lines per object); the
  // outcome keeps it as it came.
  Source({1, 2, 3});
  target->failLookups = {"2"};
  ZEPStatus st = algo.DataTransfer(*source, *target);
  EXPECT_TRUE(st.Is(ZEPMsg::ProviderError)) << st;
  EXPECT_FALSE(st.IsFatal()) << st;
  std::ostringstream said;
  said << st;
  EXPECT_EQ(said.str(), "Error (3059): Source object 2,s2: lookup refused by the test [SQLState = 42501]");
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "3:s3"}));
  std::vector<Outcome> outcomes = Outcomes();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(outcomes[1].status.Is(ZEPMsg::ProviderError));
  EXPECT_EQ(outcomes[1].status.GetContext("SQLState").AsString(""), "42501");
  EXPECT_NE(outcomes[1].status.GetContext("Source object").AsString(""), "");
  EXPECT_EQ(outcomes[1].action, ZEP::UndefinedAction);
  EXPECT_FALSE(outcomes[2].status.IsError()) << outcomes[2].status;
  EXPECT_EQ(outcomes[2].action, ZEP::Insert);
  EXPECT_EQ(algo.GetObjectProcessed(), 2u);

  // An exit that throws after a save: the save stays (its batch is
  // committed), the outcome carries the exception, the run ends.
  ZEPAlgorithm other(0, 0);
  other.UE().Advise(exits);
  target->failLookups.clear();
  target->Erase("3");  // written by the run above
  exits.afterSave = [](ZEPStatus&, ZEPAlgorithm&, const ZEPObject& Source, ZEPObject&) {
    if (Exits::Key(Source) == "2") throw std::runtime_error("script failed");
  };
  exits.events.clear();
  st = other.DataTransfer(*source, *target);
  EXPECT_TRUE(st.IsFatal()) << st;
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "2:s2"}));
  bool found = false;
  for (const auto& e : other.GetObjectsStatus().Get()) {
    if (Exits::Key(e.second.Source) != "2") continue;
    found = true;
    EXPECT_TRUE(e.second.Status.IsFatal());
  }
  EXPECT_TRUE(found);
  EXPECT_NE(std::find(exits.events.begin(), exits.events.end(), "afterObject:2"), exits.events.end());
  EXPECT_EQ(std::find(exits.events.begin(), exits.events.end(), "afterObject:3"), exits.events.end());
  EXPECT_EQ(exits.events.back(), "after");
}

// A source row the adapter could not read whole (an Error in the slot as the
// row is taken, as a database adapter leaves for a value it cannot read) is
// not written, but its target is looked up all the same: its
// outcome keeps the write it was meant for and the read's error. Like a
// failed lookup, it keeps DeleteUnreferenced from deleting.
TEST_F(AlgoTest, ASourceThatCouldNotBeReadWholeFailsAsTheWriteItWasMeantFor) {
  for (const ZEPAlgorithm::TargetMatchMode mode : {ZEPAlgorithm::LoadOnDemand, ZEPAlgorithm::LoadAll}) {
    SCOPED_TRACE(mode);
    source = world.MakeClass(*world.sourceConnection, "SRC" + std::to_string(mode),
                             {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
    target = world.MakeClass(*world.targetConnection, "DST" + std::to_string(mode),
                             {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
    source->Key("PK", Names{"ID"});
    target->Key("PK", Names{"ID"});
    Source({1, 2, 3});
    Target({2, 9});
    source->failReads = {"1", "2"};
    ZEPAlgorithm run(0, 0);
    run.SetTargetMatchMode(mode);
    run.SetDeleteMode(ZEPAlgorithm::DeleteUnreferenced);
    const ZEPStatus st = run.DataTransfer(*source, *target);
    EXPECT_TRUE(st.Is(ZEPMsg::DeleteUnreferencedSkipped)) << st;
    EXPECT_FALSE(st.IsFatal()) << st;
    std::vector<std::pair<ZEP::ActionType, bool>> outcomes;  // by source ID
    std::vector<std::string> sources;
    for (const auto& entry : run.GetObjectsStatus().Get()) {
      sources.push_back(entry.second.Source.GetData(0u).AsCharP(""));
      outcomes.emplace_back(entry.second.Action, entry.second.Status.IsError());
    }
    EXPECT_EQ(sources, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(outcomes, (std::vector<std::pair<ZEP::ActionType, bool>>{
                            {ZEP::Insert, true}, {ZEP::Update, true}, {ZEP::Insert, false}}));
    EXPECT_EQ(Content(), (std::vector<std::string>{"2:t2", "3:s3", "9:t9"}));
    EXPECT_EQ(ZEPAdapter::gGetError(false).GetNbStatus(), 0u);
  }
}

// A source that reads its values as they are asked for (not as the object
// is built) says what it could not carry exactly while they are copied:
// that warning is the outcome of the object it was read for, and the
// object is written; the run's status does not take it.
TEST_F(AlgoTest, AWarningOfAValueReadWhileItIsCopiedIsItsObjects) {
  Source({1, 2, 3});
  struct Warner : ZEPMatchUE {
    void OnAfterCopyFrom(ZEPStatus&, const ZEPMatch&, const ZEPObject& Source, ZEPObject&) override {
      if (Exits::Key(Source) == "2") ZEPAdapter::gAddError(ZEPWarningStr(__FILE__, __LINE__, 4715, "read inexactly"));
    }
  } warner;
  const ZEPMatch* matching = ZEPMatchContainer::gMatchClass(*source, *target, false);
  ASSERT_NE(matching, nullptr);
  matching->UE().Advise(warner);
  const ZEPStatus st = algo.DataTransfer(*source, *target);
  matching->UE().UnAdvise(warner);
  EXPECT_FALSE(st.Is(4715)) << st;
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "2:s2", "3:s3"}));
  const std::vector<Outcome> outcomes = Outcomes();
  ASSERT_EQ(outcomes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(outcomes[i].status.Is(4715), i == 1) << outcomes[i].status;
  EXPECT_EQ(outcomes[1].status.GetSeverity(), ZEP::Warning);
}

TEST_F(AlgoTest, RefusedModesStopBeforeAnyObjectIsRead) {
  struct Case {
    const char* what;
    ZEPAlgorithm::DeleteMode deleteMode;
    ZEPAlgorithm::TargetMatchMode matchMode;
    std::vector<const char*> keys;  // of the target: "name" or "*name" (internal)
    int expected;
  };
  const Case cases[] = {
      {"net delete", ZEPAlgorithm::NetDelete, ZEPAlgorithm::LoadOnDemand, {"PK"}, ZEPMsg::NetDeleteUnsupported},
      {"unknown delete mode", static_cast<ZEPAlgorithm::DeleteMode>(7), ZEPAlgorithm::LoadOnDemand, {"PK"},
       ZEPMsg::DeleteModeUnknown},
      {"internal keys only", ZEPAlgorithm::DeleteUnreferenced, ZEPAlgorithm::NoMatch, {"*PK"},
       ZEPMsg::DeleteUnreferencedNoKey},
      {"no key to keep", ZEPAlgorithm::DeleteUnreferenced, ZEPAlgorithm::NoMatch, {}, ZEPMsg::NoKey},
      {"no key to look up", ZEPAlgorithm::NoDelete, ZEPAlgorithm::LoadOnDemand, {}, ZEPMsg::NoKey},
      {"no key to load", ZEPAlgorithm::NoDelete, ZEPAlgorithm::LoadAll, {}, ZEPMsg::NoKey},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableClass* dst = world.MakeClass(*world.targetConnection, "R" + std::to_string(++n),
                                      {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
    for (const char* k : c.keys) dst->Key(k[0] == '*' ? k + 1 : k, Names{"ID"}, k[0] == '*');
    Source({1});
    exits.events.clear();
    ZEPAlgorithm a(0, 0);
    a.UE().Advise(exits);
    a.SetDeleteMode(c.deleteMode);
    a.SetTargetMatchMode(c.matchMode);
    const int before = source->iterators;
    const ZEPStatus st = a.DataTransfer(*source, *dst);
    EXPECT_TRUE(st.Is(c.expected)) << st;
    EXPECT_TRUE(st.IsFatal());
    EXPECT_EQ(source->iterators, before);
    EXPECT_EQ(exits.events, (std::vector<std::string>{"before", "after"}));
  }
}

// An abort reaches the run where its exits are asked (OnCheckAbort: here,
// as in a run whose class couple has no exits of its own, no object exit
// answers it). It comes during a call of the target: within its grace, the
// calls go on; once the grace has passed, the calls of a step being stopped
// are cut, and every call fails from then on, that one included. The run
// stops where it is: at most the object in hand fails, no later object is
// tried (a lookup, a save, a delete), and the outcomes say what the target
// holds.
TEST_F(AlgoTest, AnAbortStopsTheRunWhereItIsWithAtMostTheObjectInHandFailed) {
  const struct {
    const char* name;
    ZEPAlgorithm::TargetMatchMode matchMode;
    ZEPAlgorithm::DeleteMode deleteMode;
    const char* targetFilter;
    std::vector<int> target;          // the rows before the run
    const char* abortAt;              // the call of the target during which the abort comes
    bool cut;                         // its grace has passed: that call and every later one fail
    std::vector<std::string> tried;   // the lookups, saves and deletes the target saw
    std::vector<std::string> failed;  // the failed outcomes: a source ID, or a deleted target's name
    std::vector<std::string> content;
  } cases[] = {
      {"a failed lookup", ZEPAlgorithm::LoadOnDemand, ZEPAlgorithm::NoDelete, "", {}, "lookup:2", true,
       {"lookup:1", "save:1", "lookup:2"}, {"2"}, {"1:s1"}},
      {"a failed save", ZEPAlgorithm::LoadOnDemand, ZEPAlgorithm::NoDelete, "", {}, "save:2", true,
       {"lookup:1", "save:1", "lookup:2", "save:2"}, {"2"}, {"1:s1"}},
      {"a failed preload", ZEPAlgorithm::LoadAll, ZEPAlgorithm::NoDelete, "", {1, 2, 3}, "read:2", true, {}, {},
       {"1:t1", "2:t2", "3:t3"}},
      {"DeleteUnreferenced's deletes", ZEPAlgorithm::LoadOnDemand, ZEPAlgorithm::DeleteUnreferenced, "",
       {1, 5, 6, 7}, "delete:5", false,
       {"lookup:1", "save:1", "lookup:2", "save:2", "lookup:3", "save:3", "delete:5"}, {},
       {"1:s1", "2:s2", "3:s3", "6:t6", "7:t7"}},
      {"DeleteAll", ZEPAlgorithm::LoadOnDemand, ZEPAlgorithm::DeleteAll, "ID>5\nID<2", {1, 6, 7}, "delete:6", false,
       {"delete:6", "delete:7"}, {}, {"1:t1"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableClass* dst = world.MakeClass(*world.targetConnection, "ABORT" + std::to_string(++n),
                                      {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
    dst->Key("PK", Names{"ID"});
    for (int id : c.target) dst->Put(Row(id, "t" + std::to_string(id)));
    std::map<std::string, std::string> claimed;  // what the outcomes say the target holds
    for (const auto& row : dst->Rows()) claimed[row.first] = row.first + ":" + row.second[1].AsCharP("");
    bool aborted = false;
    std::vector<std::string> tried;
    dst->onCall = [&](const std::string& prmCall) {
      if (prmCall == c.abortAt) {
        aborted = true;
        dst->cut = c.cut;
      }
      if (prmCall.rfind("read:", 0) != 0) tried.push_back(prmCall);
    };
    ZEPAlgorithm run(0, 0);
    TransferAborting(run, *dst, aborted, c.targetFilter, c.matchMode, c.deleteMode);
    EXPECT_EQ(tried, c.tried);
    std::vector<std::string> failed;
    for (const auto& entry : run.GetObjectsStatus().Get()) {
      const ZEPObjectsStatus::ObjectStatus& o = entry.second;
      const std::string id = o.Source.GetInternalObjectP() != nullptr ? Exits::Key(o.Source) : o.TargetName;
      if (o.Status.IsError()) {
        failed.push_back(id);
      } else if (o.Action == ZEP::Delete) {
        claimed.erase(id);
      } else {
        claimed[id] = id + ":s" + id;
      }
    }
    EXPECT_EQ(failed, c.failed);
    std::vector<std::string> content;
    for (const auto& row : dst->Rows())
      content.push_back(std::string(row.second[0].AsCharP("")) + ":" + row.second[1].AsCharP(""));
    EXPECT_EQ(content, c.content);
    // DeleteAll's deletes have no outcomes (a delete by condition names no object).
    if (c.deleteMode != ZEPAlgorithm::DeleteAll) {
      std::vector<std::string> said;
      for (const auto& row : claimed) said.push_back(row.second);
      EXPECT_EQ(content, said);
    }
    ZEPAdapter::gGetError(true);
  }
}

// ---------------------------------------------------------------------------
// Match modes

TEST_F(AlgoTest, NoMatchAlwaysInsertsAndManualAsksTheExit) {
  Source({1, 2});
  Target({1});
  algo.SetTargetMatchMode(ZEPAlgorithm::NoMatch);
  algo.DataTransfer(*source, *target);
  for (const Outcome& o : Outcomes()) EXPECT_EQ(o.action, ZEP::Insert) << o.source;

  // Manual: the exit's target is updated; one it leaves empty is new.
  target->Put(Row(1, "t1"));
  ZEPAlgorithm manual(0, 0);
  manual.UE().Advise(exits);
  manual.SetTargetMatchMode(ZEPAlgorithm::Manual);
  exits.manualMatch = [&](ZEPStatus&, ZEPAlgorithm&, const ZEPObject& Source, ZEPObject& Target) {
    if (Exits::Key(Source) == "1") Target = target->GetObject(0, ZEPData(1), ZEP::SearchBoth);
  };
  manual.DataTransfer(*source, *target);
  std::vector<ZEP::ActionType> actions;
  for (const auto& e : manual.GetObjectsStatus().Get()) actions.push_back(e.second.Action);
  std::sort(actions.begin(), actions.end());
  EXPECT_EQ(actions, (std::vector<ZEP::ActionType>{ZEP::Insert, ZEP::Update}));
  EXPECT_NE(std::find(exits.events.begin(), exits.events.end(), "manual:1"), exits.events.end());

  // Manual with DeleteAll: every target is new, the exit is not asked.
  exits.events.clear();
  manual.SetDeleteMode(ZEPAlgorithm::DeleteAll);
  manual.DataTransfer(*source, *target);
  for (const std::string& e : exits.events) EXPECT_EQ(e.rfind("manual:", 0), std::string::npos) << e;
}

TEST_F(AlgoTest, LoadAllFindsTheTargetsAmongThePreloadedObjects) {
  Source({1, 2, 3});
  Target({1, 3, 5});
  algo.SetTargetMatchMode(ZEPAlgorithm::LoadAll);
  const int lookupsBefore = world.counters.backendByKey.load();
  const ZEPStatus st = algo.DataTransfer(*source, *target);
  EXPECT_EQ(st.GetNbStatus(), 0u) << st;
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "2:s2", "3:s3", "5:t5"}));
  EXPECT_EQ(target->iterators, 1);
  // The objects that exist came from the preload; only 2 was asked for.
  EXPECT_EQ(world.counters.backendByKey.load() - lookupsBefore, 1);
  EXPECT_EQ(Content(), Claimed({"1:t1", "3:t3", "5:t5"}));
}

// What the preload of LoadAll reads with a warning (a value the adapter
// could not carry exactly) is said once, with its row: in the outcome of the
// object that reaches the row, or, reached by none, in an outcome of the row
// alone (no source, no action); a row the run deletes as unreferenced says
// it with its delete. The run's own status does not repeat it.
TEST_F(AlgoTest, LoadAllGivesEachPreloadWarningToItsRowOnce) {
  for (bool deleting : {false, true}) {
    SCOPED_TRACE(deleting);
    ZEPAlgorithm run(0, 0);
    Source({1, 2});
    Target({1, 2, 5});
    target->warnReads = {"2", "5"};
    run.SetTargetMatchMode(ZEPAlgorithm::LoadAll);
    if (deleting) run.SetDeleteMode(ZEPAlgorithm::DeleteUnreferenced);
    const ZEPStatus st = run.DataTransfer(*source, *target);
    EXPECT_EQ(st.GetNbStatus(), 0u) << st;
    std::map<std::string, std::pair<ZEP::ActionType, ZEPStatus>> outcomes;  // by target name
    for (const auto& entry : run.GetObjectsStatus().Get()) {
      EXPECT_EQ(outcomes.count(entry.second.TargetName), 0u) << entry.second.TargetName;
      outcomes[entry.second.TargetName] = {entry.second.Action, entry.second.Status};
    }
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes["1"].first, ZEP::Update);
    EXPECT_TRUE(outcomes["1"].second.IsOk()) << outcomes["1"].second;
    EXPECT_EQ(outcomes["2"].first, ZEP::Update);
    EXPECT_TRUE(outcomes["2"].second.IsWarning()) << outcomes["2"].second;
    EXPECT_STREQ(outcomes["2"].second.GetMsg(), "row 2 read with a warning");
    EXPECT_EQ(outcomes["5"].first, deleting ? ZEP::Delete : ZEP::UndefinedAction);
    EXPECT_TRUE(outcomes["5"].second.IsWarning()) << outcomes["5"].second;
    EXPECT_STREQ(outcomes["5"].second.GetMsg(), "row 5 read with a warning");
    EXPECT_FALSE(ZEPAdapter::gGetError(true).IsWarning());
    target->warnReads.clear();
  }
}

// A stop that comes while the transfer reads its target in a loop (the
// LoadAll preload, DeleteUnreferenced's read of the rows it may delete),
// within its grace so that every read still succeeds, is seen where the next
// read batch would begin: a target of millions of rows does not hold it. It
// is asked before each target filter too, so a stop that comes with a
// filter's last read begins no other, and before the first source object,
// so a stopped preload begins none and none fails. A stopped delete pass
// deletes nothing.
TEST_F(AlgoTest, AStopIsSeenAtTheNextBatchOfALoopOfTargetReads) {
  const unsigned batch = 4;
  const struct {
    const char* what;
    ZEPAlgorithm::TargetMatchMode matchMode;
    ZEPAlgorithm::DeleteMode deleteMode;
    const char* targetFilter;
    int abortAtRead;                // the read (from 1) during which the abort comes
    int readsAfter;                 // the reads made after it: the rest of its batch
    std::vector<std::string> tried; // the lookups, saves and deletes the target saw
  } cases[] = {
      {"the preload, within a batch", ZEPAlgorithm::LoadAll, ZEPAlgorithm::NoDelete, "ID<11\nID>10", 6, 2, {}},
      {"the preload, with a filter's last read", ZEPAlgorithm::LoadAll, ZEPAlgorithm::NoDelete, "ID<7\nID>6", 6, 0,
       {}},
      {"the preload, with its last read", ZEPAlgorithm::LoadAll, ZEPAlgorithm::NoDelete, "ID<7", 6, 0, {}},
      {"the delete pass, within a batch", ZEPAlgorithm::LoadOnDemand, ZEPAlgorithm::DeleteUnreferenced,
       "ID<11\nID>10", 6, 2, {"lookup:1", "save:1", "lookup:2", "save:2", "lookup:3", "save:3"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TableClass* dst = world.MakeClass(*world.targetConnection, "READS" + std::to_string(++n),
                                      {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
    dst->Key("PK", Names{"ID"});
    for (int id = 1; id <= 20; ++id) dst->Put(Row(id, "t" + std::to_string(id)));
    int reads = 0;
    int readsAfter = 0;
    bool aborted = false;
    std::vector<std::string> tried;
    dst->onCall = [&](const std::string& prmCall) {
      if (prmCall.rfind("read:", 0) != 0) {
        tried.push_back(prmCall);
        return;
      }
      if (aborted) ++readsAfter;
      if (++reads == c.abortAtRead) aborted = true;
    };
    ZEPAlgorithm run(batch, batch);
    TransferAborting(run, *dst, aborted, c.targetFilter, c.matchMode, c.deleteMode);
    EXPECT_EQ(readsAfter, c.readsAfter);
    EXPECT_EQ(dst->iterators, 1);
    EXPECT_EQ(tried, c.tried);
    // Only the objects that were transferred have outcomes, and none failed.
    EXPECT_EQ(run.GetObjectsStatus().Get().size(), c.tried.size() / 2);
    for (const auto& entry : run.GetObjectsStatus().Get()) EXPECT_FALSE(entry.second.Status.IsError());
  }
}

// ---------------------------------------------------------------------------
// Delete modes

TEST_F(AlgoTest, DeleteAllEmptiesTheFilteredTargetFirst) {
  Source({1, 2});
  Target({1, 5, 6});
  exits.targetFilter = "ID>5";
  algo.SetDeleteMode(ZEPAlgorithm::DeleteAll);
  const ZEPStatus st = algo.DataTransfer(*source, *target);
  EXPECT_EQ(st.GetNbStatus(), 0u) << st;
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "2:s2", "5:t5"}));
  const std::vector<std::string> journal = Journal();
  ASSERT_GE(journal.size(), 3u);
  EXPECT_EQ(journal[0], "start:DeleteData");
  EXPECT_EQ(journal[1], "delete:6");
  EXPECT_EQ(journal[2], "commit:DeleteData");
}

// The objects DeleteAll removes have no outcomes (one delete per filter
// names none of them): the run counts them, as the target's deletes
// counted them, over every target filter; a delete whose commit failed
// removed nothing. Each run counts its own.
TEST_F(AlgoTest, DeleteAllCountsTheObjectsItsCommittedDeletesRemoved) {
  const struct {
    const char* name;
    const char* filter;
    bool failCommit;  // the delete's commit, the run's first, fails
    long counted;
    std::vector<std::string> content;
  } cases[] = {
      {"one filter", "ID>5", false, 2, {"1:s1", "2:s2", "5:t5"}},
      {"two filters", "ID>5\nID<2", false, 3, {"1:s1", "2:s2", "5:t5"}},
      {"nothing selected", "ID>50", false, 0, {"1:s1", "2:s2", "5:t5", "6:t6", "7:t7"}},
      {"the delete's commit fails", "ID>5", true, 0, {"1:t1", "5:t5", "6:t6", "7:t7"}},
  };
  Source({1, 2});
  algo.SetDeleteMode(ZEPAlgorithm::DeleteAll);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableClass* dst = world.MakeClass(*world.targetConnection, std::string("DST ") + c.name,
                                      {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
    dst->Key("PK", Names{"ID"});
    for (int id : {1, 5, 6, 7}) dst->Put(Row(id, "t" + std::to_string(id)));
    world.targetConnection->commits = 0;
    world.targetConnection->failCommits = c.failCommit ? std::set<int>{1} : std::set<int>{};
    exits.targetFilter = c.filter;
    const ZEPStatus st = algo.DataTransfer(*source, *dst);
    EXPECT_EQ(st.IsError(), c.failCommit) << st;
    EXPECT_EQ(algo.GetDeletedAllCount(), c.counted);
    std::vector<std::string> content;
    for (const auto& row : dst->Rows())
      content.push_back(std::string(row.second[0].AsCharP("")) + ":" + row.second[1].AsCharP(""));
    std::sort(content.begin(), content.end());
    EXPECT_EQ(content, c.content);
    for (const Outcome& o : Outcomes()) EXPECT_NE(o.action, ZEP::Delete) << o.target;
    algo.GetObjectsStatus().Clear();
    ZEPAdapter::gGetError(true);
  }
  world.targetConnection->failCommits.clear();
  algo.SetDeleteMode(ZEPAlgorithm::NoDelete);
  algo.DataTransfer(*source, *target);
  EXPECT_EQ(algo.GetDeletedAllCount(), 0);
}

TEST_F(AlgoTest, DeleteUnreferencedRemovesWhatTheRunDidNotReach) {
  Source({1, 2, 3});
  Target({1, 3, 7, 8, 20});
  exits.targetFilter = "ID<10";
  // 3 is skipped before the object: its target is not referenced.
  exits.beforeObject = [](ZEPStatus& Stt, ZEPAlgorithm&, const ZEPObject& Source, ZEPObject&) {
    if (Exits::Key(Source) == "3") Stt.Add(ZEPStatus(ZEP::Ok, ZEPMsg::SkipDefault));
  };
  target->failDeletes = {"8"};
  algo.SetDeleteMode(ZEPAlgorithm::DeleteUnreferenced);
  algo.SetWriteBatchSize(2);
  const std::vector<std::string> before = Content();
  const ZEPStatus st = algo.DataTransfer(*source, *target);
  EXPECT_EQ(st.GetNbStatus(), 0u) << st;
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "20:t20", "2:s2", "8:t8"}));
  EXPECT_EQ(Content(), Claimed(before));
  std::vector<std::string> deleted;
  for (const Outcome& o : Outcomes()) {
    if (o.action != ZEP::Delete) continue;
    EXPECT_EQ(o.source, "");
    deleted.push_back(o.target);
    EXPECT_EQ(o.status.IsError(), o.target == "8");
  }
  EXPECT_EQ(deleted, (std::vector<std::string>{"3", "7", "8"}));
  // The deletes ran inside the write transaction, committed after them.
  EXPECT_EQ(Journal().back(), "commit:ResyncData");
}

// A delete of the pass that fails Fatal (the target's connection lost)
// ends the pass there: nothing is deleted after it, the run is Fatal with
// that failure, and its status counts the unreferenced objects left
// undeleted (3106). Each delete tried has its outcome.
TEST_F(AlgoTest, AFatalDeleteEndsTheDeleteOfUnreferencedObjectsAndTheRestAreCounted) {
  Source({1});
  Target({1, 3, 4, 5, 6});
  target->fatalDeletes = {"4"};
  algo.SetDeleteMode(ZEPAlgorithm::DeleteUnreferenced);
  const ZEPStatus st = algo.DataTransfer(*source, *target);
  EXPECT_TRUE(st.IsFatal()) << st;
  ASSERT_TRUE(st.Is(ZEPMsg::DeleteUnreferencedCut)) << st;
  for (unsigned i = 0; i < st.GetNbStatus(); ++i) {
    const ZEPStatus member = st.Get(static_cast<int>(i));
    if (member.GetVal() == ZEPMsg::DeleteUnreferencedCut) {
      EXPECT_NE(std::string(member.GetMsg()).find("2 unreferenced object(s)"), std::string::npos) << member;
    }
  }
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "4:t4", "5:t5", "6:t6"}));
  std::vector<std::string> deleted;
  for (const Outcome& o : Outcomes())
    if (o.action == ZEP::Delete) deleted.push_back(o.target + (o.status.IsFatal() ? " fatal" : ""));
  EXPECT_EQ(deleted, (std::vector<std::string>{"3", "4 fatal"}));
  for (const std::string& e : Journal()) EXPECT_TRUE(e != "delete:5" && e != "delete:6") << e;
}

// A read of the pass that fails Fatal (the target's connection lost while
// the unreferenced objects are read) ends the pass before any delete: the
// run is Fatal with that failure.
TEST_F(AlgoTest, AFatalReadOfTheTargetEndsTheDeleteOfUnreferencedObjectsBeforeAnyDelete) {
  Source({1});
  Target({1, 3, 4, 5});
  target->failIteratorAt = 3;
  target->iteratorFailure = ZEPFatalStr(__FILE__, __LINE__, 4713, "the connection was lost at the read");
  algo.SetDeleteMode(ZEPAlgorithm::DeleteUnreferenced);
  const ZEPStatus st = algo.DataTransfer(*source, *target);
  EXPECT_TRUE(st.IsFatal()) << st;
  EXPECT_TRUE(st.Is(4713)) << st;
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "3:t3", "4:t4", "5:t5"}));
  for (const Outcome& o : Outcomes()) EXPECT_NE(o.action, ZEP::Delete) << o.target;
}

TEST_F(AlgoTest, DeleteUnreferencedKeysAndTheReferencedList) {
  // Every key internal, but new objects get one: key 0 identifies them.
  TableClass* dst = world.MakeClass(*world.targetConnection, "INTERNAL", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
  dst->Key("PK", Names{"ID"}, true);
  dst->internalKeyOnNew = true;
  dst->Put(Row(1, "t1"));
  dst->Put(Row(9, "t9"));
  Source({1});
  // An object recorded by the caller (as the server does after a save) is
  // kept, the same text twice is recorded once, and "-" is recorded too.
  exits.afterObject = [&](ZEPStatus&, ZEPAlgorithm& Algo, const ZEPObject&, ZEPObject&) {
    ZEPObject nine = dst->GetObject(0, ZEPData(9), ZEP::SearchBoth);
    Algo.AddObjectToReferencedList(nine);
    Algo.AddObjectToReferencedList(nine);
  };
  algo.SetDeleteMode(ZEPAlgorithm::DeleteUnreferenced);
  const ZEPStatus st = algo.DataTransfer(*source, *dst);
  EXPECT_EQ(st.GetNbStatus(), 0u) << st;
  EXPECT_EQ(dst->Rows().size(), 2u);
  for (const auto& e : algo.GetObjectsStatus().Get()) EXPECT_NE(e.second.Action, ZEP::Delete);
  // Outside a run nothing is recorded.
  ZEPObject one = dst->GetObject(0, ZEPData(1), ZEP::SearchBoth);
  algo.AddObjectToReferencedList(one);
  ZEPAdapter::gGetError(true);
}

// A target key of two empty values (shown as "-") is a key like any other:
// the row the run wrote under it is recorded and kept.
TEST_F(AlgoTest, ATargetKeyOfEmptyValuesIsRecordedAndKept) {
  TableClass* src = world.MakeClass(*world.sourceConnection, "S2", {{"A", ZEP::String}, {"B", ZEP::String}});
  TableClass* dst = world.MakeClass(*world.targetConnection, "T2", {{"A", ZEP::String}, {"B", ZEP::String}});
  src->Key("PK", Names{"A", "B"});
  dst->Key("PK", Names{"A", "B"});
  MatchByName ab({"A", "B"});
  src->Put(Row("", ""));
  src->Put(Row("x", "y"));
  ZEPAlgorithm a(0, 0);
  a.SetDeleteMode(ZEPAlgorithm::DeleteUnreferenced);
  const ZEPStatus st = a.DataTransfer(*src, *dst);
  EXPECT_EQ(st.GetNbStatus(), 0u) << st;
  EXPECT_EQ(dst->Rows().size(), 2u);
  EXPECT_EQ(dst->Rows().count("-"), 1u);
  EXPECT_EQ(dst->Rows().count("x-y"), 1u);
  for (const auto& e : a.GetObjectsStatus().Get()) EXPECT_NE(e.second.Action, ZEP::Delete) << e.second.TargetName;
}

// A recorded key that no row of the target has as read is looked up, as
// targets are, before anything is deleted (the row it was written into may
// read back in another form). A look-up that fails leaves unknown which
// row that is: nothing is deleted, and the run says why (3104); one that
// fails Fatal ends the pass there, and the run, with its failure.
TEST_F(AlgoTest, AFailedLookUpOfARecordedKeyKeepsEveryRow) {
  struct Case {
    const char* name;
    ZEPStatus failure;
    int value;  // a number the run's status holds
  };
  const Case cases[] = {
      {"error", ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::ProviderError, "lookup refused"),
       ZEPMsg::DeleteUnreferencedSkipped},
      {"fatal", ZEPFatalStr(__FILE__, __LINE__, 4713, "the connection was lost at the lookup"), 4713},
  };
  Source({1});
  Target({1, 9});
  algo.SetTargetMatchMode(ZEPAlgorithm::NoMatch);
  // An object saved elsewhere during the run, under a key the target does
  // not hold as read.
  exits.afterObject = [&](ZEPStatus&, ZEPAlgorithm& Algo, const ZEPObject&, ZEPObject&) {
    ZEPObject elsewhere = target->NewObject();
    ASSERT_TRUE(elsewhere.SetData(0u, ZEPData(42)).IsOk());
    Algo.AddObjectToReferencedList(elsewhere);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lookups;
    target->onCall = [&](const std::string& prmCall) {
      if (prmCall.rfind("lookup:", 0) != 0) return;
      lookups.push_back(prmCall);
      ZEPAdapter::gAddError(c.failure);
    };
    algo.SetDeleteMode(ZEPAlgorithm::DeleteUnreferenced);
    const ZEPStatus st = algo.DataTransfer(*source, *target);
    target->onCall = nullptr;
    EXPECT_EQ(lookups, std::vector<std::string>{"lookup:42"});
    EXPECT_TRUE(st.Is(c.value)) << st;
    EXPECT_EQ(st.IsFatal(), c.value == 4713) << st;
    EXPECT_EQ(target->Rows().count("9"), 1u);
    for (const Outcome& o : Outcomes()) EXPECT_NE(o.action, ZEP::Delete) << o.target;
  }
}

// ---------------------------------------------------------------------------
// Names and counters

TEST_F(AlgoTest, ExitsNameTheObjectsOfTheOutcome) {
  Source({1});
  exits.afterObject = [](ZEPStatus&, ZEPAlgorithm& Algo, const ZEPObject&, ZEPObject&) {
    Algo.SetSourceObjectName("source one");
    Algo.SetTargetObjectName("target one");
  };
  source->fastCount = true;
  algo.DataTransfer(*source, *target);
  const std::vector<Outcome> outcomes = Outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].target, "target one");
  EXPECT_EQ(algo.GetObjectsStatus().Get().begin()->second.SourceName, "source one");
  EXPECT_EQ(algo.GetNbSourceObject(), 1);
  algo.SetTargetObjectName("outside a step");  // nothing to name
  EXPECT_EQ(algo.GetObjectsStatus().Get().begin()->second.TargetName, "target one");
}

// ---------------------------------------------------------------------------
// A failed lookup and the delete of unreferenced objects

TEST_F(AlgoTest, AFailedLookupKeepsTheDeleteOfUnreferencedObjectsFromRunning) {
  // The target of source 2 cannot be found: it is not known to be
  // referenced, so no target may be deleted as unreferenced.
  Source({1, 2, 3});
  Target({1, 2, 3, 9});
  algo.SetTargetMatchMode(ZEPAlgorithm::Manual);
  exits.manualMatch = [&](ZEPStatus& Stt, ZEPAlgorithm&, const ZEPObject& Source, ZEPObject& Target) {
    if (Exits::Key(Source) == "2") {
      Stt.Add(ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::ProviderError, "lookup failed"));
      return;
    }
    Target = target->GetObject(0, Source.GetData(0u), ZEP::SearchBoth);
  };
  algo.SetDeleteMode(ZEPAlgorithm::DeleteUnreferenced);
  const ZEPStatus st = algo.DataTransfer(*source, *target);
  EXPECT_TRUE(st.Is(ZEPMsg::DeleteUnreferencedSkipped)) << st;
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "2:t2", "3:s3", "9:t9"}));
  for (const Outcome& o : Outcomes()) EXPECT_NE(o.action, ZEP::Delete) << o.target;
}

// The same when the key lookup itself fails: the run goes on, and nothing
// is deleted as unreferenced.
TEST_F(AlgoTest, AFailedKeyLookupKeepsTheDeleteOfUnreferencedObjectsFromRunning) {
  Source({1, 2, 3});
  Target({1, 3, 9});
  target->failLookups = {"2"};
  algo.SetDeleteMode(ZEPAlgorithm::DeleteUnreferenced);
  const ZEPStatus st = algo.DataTransfer(*source, *target);
  EXPECT_TRUE(st.Is(ZEPMsg::DeleteUnreferencedSkipped)) << st;
  EXPECT_TRUE(st.Is(ZEPMsg::ProviderError)) << st;
  EXPECT_EQ(Content(), (std::vector<std::string>{"1:s1", "3:s3", "9:t9"}));
  for (const Outcome& o : Outcomes()) EXPECT_NE(o.action, ZEP::Delete) << o.target;
}

}  // namespace
