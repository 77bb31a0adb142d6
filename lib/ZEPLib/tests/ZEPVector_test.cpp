// ZEPVector and ZEPVectorIterator: filling from iterators, validity, deep
// loading, dumps and replaying.
#include "ZEPVector.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "support/ZEPTestAdapter.h"

namespace {

using zeptest::Row;
using zeptest::TestClass;
using zeptest::TestIterator;

class VectorTest : public testing::Test {
 protected:
  void SetUp() override {
    ZEPAdapter::gGetError(true);
    cls = world.MakeClass("T", {{"ID", ZEP::Integer}});
    for (int i = 0; i < 5; ++i) objects.push_back(cls->Load(Row(i)));
  }
  void TearDown() override { ZEPAdapter::gGetError(true); }

  std::vector<ZEPObject> First(std::size_t prmCount) {
    return std::vector<ZEPObject>(objects.begin(), objects.begin() + prmCount);
  }
  static std::string Ids(const ZEPVector& prmVector) {
    std::ostringstream out;
    out << prmVector;
    return out.str();
  }

  zeptest::World world;
  TestClass* cls = nullptr;
  std::vector<ZEPObject> objects;  // loaded objects with IDs 0 to 4
};

TEST_F(VectorTest, AddObjectsStopsAtTheEndTheLimitOrAFailure) {
  struct Case {
    const char* what;
    std::size_t held;     // elements before
    std::size_t source;   // objects the iterator yields
    ZEPStatus failure;    // after them, instead of the end
    unsigned max;
    std::size_t after;    // elements after
    bool valid;
    int value;            // returned status, 0 for empty
  };
  const Case cases[] = {
      {"all", 0, 3, ZEPStatus(), 0, 3, true, 0},
      {"empty source", 0, 0, ZEPStatus(), 0, 0, true, 0},
      {"limit", 0, 5, ZEPStatus(), 2, 2, true, 0},
      {"limit already reached", 5, 3, ZEPStatus(), 3, 6, true, 0},
      {"error", 0, 2, ZEPError(ZEPMsg::ProviderError), 0, 2, false, ZEPMsg::ProviderError},
      {"warning", 0, 1, ZEPWarning(ZEPMsg::ProviderError), 0, 1, false, ZEPMsg::ProviderError},
  };
  for (const Case& c : cases) {
    ZEPVector vector;
    for (std::size_t i = 0; i < c.held; ++i) vector.push_back(objects[i]);
    ZEPIterator it = TestIterator::Make(*cls, First(c.source), c.failure, c.failure.GetNbStatus() ? c.source : -1);
    const ZEPStatus result = vector.AddObjects(it, c.max);
    EXPECT_EQ(vector.size(), c.after) << c.what;
    EXPECT_EQ(vector.IsValid(), c.valid) << c.what;
    EXPECT_EQ(result.GetNbStatus() == 0 ? 0 : result.GetVal(), c.value) << c.what;
  }
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetNbStatus(), 0u);
}

TEST_F(VectorTest, ReservesOnceForTheLimit) {
  ZEPVector vector;
  ZEPIterator it = TestIterator::Make(*cls, First(5));
  ASSERT_TRUE(vector.AddObjects(it, 4).IsOk());
  EXPECT_EQ(vector.capacity(), 4u);
}

TEST_F(VectorTest, ConstructionFromAFailingIteratorFillsTheSlot) {
  ZEPIterator it = TestIterator::Make(*cls, First(2), ZEPError(ZEPMsg::ProviderError), 2);
  const ZEPVector vector(it, 0);
  EXPECT_EQ(vector.size(), 2u);
  EXPECT_FALSE(vector.IsValid());
  const ZEPStatus slot = ZEPAdapter::gGetError(true);
  EXPECT_EQ(slot.GetVal(), ZEPMsg::ProviderError);

  ZEPIterator full = TestIterator::Make(*cls, First(3));
  const ZEPVector ok(full, 0);
  EXPECT_TRUE(ok.IsValid());
  EXPECT_EQ(Ids(ok), "0\n1\n2");
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetNbStatus(), 0u);
}

TEST_F(VectorTest, CopiesShareTheObjects) {
  ZEPVector a;
  a.push_back(objects[0]);
  const ZEPVector b(a);
  EXPECT_EQ(objects[0].GetInternalObjectP()->GetRefCount(), 3u);
  EXPECT_TRUE(b.IsValid());
  EXPECT_EQ(b[0], objects[0]);
}

TEST_F(VectorTest, DumpsAndDeepLoads) {
  ZEPVector empty;
  EXPECT_EQ(Ids(empty), "");
  const ZEPStatus none = empty.DeepLoad();
  EXPECT_EQ(none.GetVal(), ZEPMsg::InvalidSourceObject);
  EXPECT_STRNE(none.GetFile(), "");
  ZEPVector one;
  one.push_back(objects[1]);
  EXPECT_EQ(one.DeepLoad().GetVal(), ZEPMsg::NotImplemented);  // the base object's answer
}

TEST_F(VectorTest, VectorIteratorReplaysWhatItRead) {
  ZEPIterator source = TestIterator::Make(*cls, First(3));
  ZEPIterator replay = (new ZEPVectorIterator(source, *cls))->NewIterator();
  EXPECT_EQ(replay.GetNext().GetNbStatus(), 0u);  // reads nothing more from the source
  EXPECT_EQ(source.GetNext().GetVal(), ZEPMsg::EndOfIteration);
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      EXPECT_TRUE(replay.Reset().IsOk());
      ASSERT_TRUE(replay.GetNext().IsOk());
    }
    EXPECT_EQ(replay.GetObject(), objects[0]);
    EXPECT_EQ(replay.GetData(0u).AsInteger(), 0);
    EXPECT_EQ(replay.GetData("ID").AsInteger(), 0);
    ASSERT_TRUE(replay.GetNext().IsOk());
    ASSERT_TRUE(replay.GetNext().IsOk());
    EXPECT_EQ(replay.GetObject(), objects[2]);
    const ZEPStatus end = replay.GetNext();
    EXPECT_EQ(end.GetVal(), ZEPMsg::EndOfIteration);
    EXPECT_EQ(end.GetSeverity(), ZEP::Error);
    EXPECT_EQ(replay.GetObject().GetInternalObjectP(), nullptr);
  }
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetNbStatus(), 0u);
}

}  // namespace
