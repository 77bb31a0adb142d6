// ZEPObjectsStatus: recording, merging and clearing per-object outcomes.
#include "ZEPObjectsStatus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "support/ZEPTestAdapter.h"

namespace {

using zeptest::Row;
using zeptest::TestClass;

class ObjectsStatusTest : public testing::Test {
 protected:
  void SetUp() override {
    ZEPAdapter::gGetError(true);
    cls = world.MakeClass("T", {{"CODE", ZEP::String}, {"ID", ZEP::Integer}});
    ASSERT_TRUE(cls->Key("ROWID", {"CODE"}, true).IsOk());
    ASSERT_TRUE(cls->Key("PK", {"ID"}).IsOk());
  }
  void TearDown() override { ZEPAdapter::gGetError(true); }

  const ZEPObjectsStatus::ObjectStatus& Only() const {
    EXPECT_EQ(record.Get().size(), 1u);
    return record.Get().begin()->second;
  }

  zeptest::World world;
  TestClass* cls = nullptr;
  ZEPObjectsStatus record;
};

TEST_F(ObjectsStatusTest, OutcomesOfOnePairMerge) {
  ZEPObject source = cls->Load(Row("s", 1));
  ZEPObject target = cls->Load(Row("t", 42));
  struct Step {
    ZEPStatus status;
    ZEP::ActionType action;
    ZEP::ActionType recorded;
    unsigned statuses;
  };
  const Step steps[] = {
      {ZEPStatus(), ZEP::Update, ZEP::Update, 0},
      {ZEPError(ZEPMsg::InvalidObject), ZEP::Delete, ZEP::Delete, 1},
      {ZEPStatus(), ZEP::Insert, ZEP::Delete, 1},  // Insert never replaces
      {ZEPWarning(ZEPMsg::NoKey), ZEP::UndefinedAction, ZEP::UndefinedAction, 2},
  };
  for (const Step& s : steps) {
    record.AddStatus(source, target, s.status, s.action);
    EXPECT_EQ(Only().Action, s.recorded);
    EXPECT_EQ(Only().Status.GetNbStatus(), s.statuses);
  }
  EXPECT_EQ(Only().Status.Get(0).GetVal(), ZEPMsg::InvalidObject);
  EXPECT_EQ(Only().SourceName, "1");
  EXPECT_EQ(Only().TargetName, "42");  // the first public key
}

TEST_F(ObjectsStatusTest, TargetOnlyOutcomesAreTheEmptySourcePair) {
  ZEPObject target = cls->Load(Row("t", 7));
  record.AddStatusTarget(target, ZEPStatus(), ZEP::Insert);
  record.AddStatus(ZEPObject(), "", target, "", ZEPError(ZEPMsg::NoKey), ZEP::Delete);
  EXPECT_EQ(Only().Source.GetInternalObjectP(), nullptr);
  EXPECT_EQ(Only().SourceName, "");
  EXPECT_EQ(Only().Action, ZEP::Delete);
  record.AddStatus(ZEPObject(), ZEPObject(), ZEPStatus(), ZEP::Update);
  EXPECT_EQ(record.Get().size(), 2u);
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetNbStatus(), 0u);
}

TEST_F(ObjectsStatusTest, GivenNamesStandAndRecordsKeepObjectsAlive) {
  {
    ZEPObject target = cls->Load(Row("t", 7));
    record.AddStatus(ZEPObject(), "src", target, "my target", ZEPStatus(), ZEP::Insert);
  }
  EXPECT_EQ(Only().TargetName, "my target");
  EXPECT_EQ(Only().SourceName, "src");
  const ZEPObjectsStatus copy(record);
  EXPECT_EQ(world.counters.objectsFreed, 0);
  record.Clear();
  EXPECT_EQ(world.counters.objectsFreed, 0);  // the copy holds it still
  EXPECT_EQ(cls->GetObject(1, ZEPData(7), ZEP::SearchMemory), copy.Get().begin()->second.Target);
  const_cast<ZEPObjectsStatus&>(copy).Clear();
  EXPECT_EQ(world.counters.objectsFreed, 1);
}

// Enough pairs to grow the index several times; the record is emptied and
// used again, and a second record's outcomes are taken over: a pair already
// recorded merges in place, the new ones follow in their order, and the
// other record is left empty.
TEST_F(ObjectsStatusTest, ManyPairsKeepTheirOrderAcrossClearAndTakeAll) {
  std::vector<ZEPObject> objects;
  for (int i = 0; i < 300; ++i) objects.push_back(cls->Load(Row("o" + std::to_string(i), i)));
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) record.AddStatus(objects[i], objects[299 - i], ZEPStatus(), ZEP::Insert);
    for (int i = 0; i < 300; i += 3)
      record.AddStatus(objects[i], objects[299 - i], ZEPWarning(ZEPMsg::NoKey), ZEP::Update);
    ASSERT_EQ(record.Get().size(), 300u);
    for (int i = 0; i < 300; ++i) {
      const auto& entry = record.Get()[i];
      ASSERT_EQ(entry.first.first, objects[i].GetInternalObjectP());
      ASSERT_EQ(entry.second.TargetName, std::to_string(299 - i));
      ASSERT_EQ(entry.second.Action, i % 3 == 0 ? ZEP::Update : ZEP::Insert);
      ASSERT_EQ(entry.second.Status.GetNbStatus(), i % 3 == 0 ? 1u : 0u);
    }
    record.Clear();
    EXPECT_TRUE(record.Get().empty());
  }

  record.AddStatus(objects[0], objects[1], ZEPStatus(), ZEP::Insert);
  ZEPObjectsStatus batch;
  batch.AddStatus(objects[2], "given", objects[3], "", ZEPStatus(), ZEP::Insert);
  batch.AddStatus(objects[0], objects[1], ZEPError(ZEPMsg::InvalidObject), ZEP::Update);
  batch.AddStatusTarget(objects[4], ZEPStatus(), ZEP::Delete);
  record.TakeAll(batch);
  EXPECT_TRUE(batch.Get().empty());
  ASSERT_EQ(record.Get().size(), 3u);
  EXPECT_EQ(record.Get()[0].second.Action, ZEP::Update);
  EXPECT_EQ(record.Get()[0].second.Status.GetVal(), ZEPMsg::InvalidObject);
  EXPECT_EQ(record.Get()[1].second.SourceName, "given");
  EXPECT_EQ(record.Get()[1].second.TargetName, "3");
  EXPECT_EQ(record.Get()[1].second.Target, objects[3]);
  EXPECT_EQ(record.Get()[2].first.first, nullptr);
  EXPECT_EQ(record.Get()[2].second.Action, ZEP::Delete);
  // Taken entries are found again by their pair.
  record.AddStatus(objects[2], objects[3], ZEPWarning(ZEPMsg::NoKey), ZEP::Update);
  EXPECT_EQ(record.Get().size(), 3u);
  EXPECT_EQ(record.Get()[1].second.Action, ZEP::Update);
}

}  // namespace
