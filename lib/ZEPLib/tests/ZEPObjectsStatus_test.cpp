// ZEPObjectsStatus: recording, merging and clearing per-object outcomes.
#include "ZEPObjectsStatus.h"

#include <gtest/gtest.h>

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

}  // namespace
