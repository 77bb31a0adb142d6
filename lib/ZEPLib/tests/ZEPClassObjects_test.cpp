// Tests of the class's object operations: their checks, their user exits
// and the base lookups, deletes and key-list iterator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPError.h"
#include "ZEPIterator.h"
#include "ZEPMatch.h"
#include "ZEPUserExit.h"
#include "support/ZEPTestAdapter.h"
#include "support/ZEPRowClass.h"

namespace {

using zeptest::Row;
using zeptest::RowClass;

class ClassObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEPAdapter::gGetError(true);
    cls = RowClass::Make(world, "ORDERS", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
    cls->Key("PK", {"ID"});
  }
  void TearDown() override { ZEPAdapter::gGetError(true); }

  // The value of the error slot (0 when empty), emptying it.
  static int TakeError() {
    const ZEPStatus s = ZEPAdapter::gGetError(true);
    return s.GetNbStatus() == 0 ? 0 : s.GetVal();
  }

  zeptest::World world;
  RowClass* cls = nullptr;
};

// An exit that records its calls and can act before the default.
class ObjectExit : public ZEPClassObjectUE {
 public:
  void OnBeforeNewObject(ZEPStatus& Stt, const ZEPClass&, ZEPObject& Object) override {
    ++before;
    if (supply.GetInternalObjectP() != nullptr) Object = supply;
    if (add.GetNbStatus() != 0) Stt.Add(add);
  }
  void OnAfterNewObject(ZEPStatus&, const ZEPClass&, ZEPObject& Object) override {
    ++after;
    seen = Object;
  }
  using ZEPClassObjectUE::OnBeforeNewObject;

  ZEPObject supply;
  ZEPStatus add;
  ZEPObject seen;
  int before = 0;
  int after = 0;
};

class ClassExit : public ZEPClassUE {
 public:
  void OnBeforeDeleteObject(ZEPStatus& Stt, const ZEPClass&, unsigned, const mvvector<ZEPData>&) override {
    ++before;
    if (add.GetNbStatus() != 0) Stt.Add(add);
  }
  void OnAfterDeleteObject(ZEPStatus&, const ZEPClass&, unsigned, const mvvector<ZEPData>&) override { ++after; }
  void OnBeforeDeleteObjects(ZEPStatus& Stt, const ZEPClass&, std::string& Condition) override {
    ++before;
    if (!rewrite.empty()) Condition = rewrite;
    if (add.GetNbStatus() != 0) Stt.Add(add);
  }
  void OnAfterDeleteObjects(ZEPStatus&, const ZEPClass&, std::string& Condition) override {
    ++after;
    afterCondition = Condition;
  }

  std::string rewrite;
  ZEPStatus add;
  std::string afterCondition;
  int before = 0;
  int after = 0;
};

TEST_F(ClassObjectsTest, GetIteratorChecksInOrder) {
  struct Case {
    const char* label;
    bool readable;
    bool filter;
    bool orderBy;
    const char* condition;
    const char* order;
    int expected;  // 0: an iterator
  };
  const Case cases[] = {
      {"plain", true, false, false, "", "", 0},
      {"unreadable first", false, false, false, "ID = 1", "ID", ZEPMsg::ClassNotReadable},
      {"condition without filter", true, false, true, "ID = 1", "", ZEPMsg::FilterNotSupported},
      {"order without order support", true, true, false, "", "ID", ZEPMsg::FilterNotSupported},
      {"both supported", true, true, true, "ID = 1", "ID", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    world.adapter->readable = c.readable;
    cls->filterSupport = c.filter;
    cls->orderBySupport = c.orderBy;
    const ZEPIterator it = cls->GetIterator(c.condition, c.order, 0);
    EXPECT_EQ(it.IsValid(), c.expected == 0);
    EXPECT_EQ(TakeError(), c.expected);
  }
  world.adapter->readable = true;
  mvvector<mvvector<ZEPData>> keys;
  EXPECT_FALSE(cls->GetIterator(1, keys, 0).IsValid());
  EXPECT_EQ(TakeError(), ZEPMsg::KeyIndexInvalid);
}

TEST_F(ClassObjectsTest, NewObjectExits) {
  ObjectExit exit;
  cls->ObjectUE().Advise(exit);

  // No exit action: the default makes the object.
  ZEPObject plain = cls->NewObject();
  EXPECT_TRUE(plain.IsValid());
  EXPECT_EQ(exit.seen, plain);

  // A supplied object suppresses the default; the after exits still run.
  exit.supply = cls->Create();
  const int made = world.counters.objectsMade;
  ZEPObject supplied = cls->NewObject();
  EXPECT_EQ(supplied, exit.supply);
  EXPECT_EQ(world.counters.objectsMade, made);
  EXPECT_EQ(exit.after, 2);
  exit.supply = ZEPObject();

  // The skip marker alone: no object, and nothing reported.
  exit.add = ZEPStatus(ZEP::Ok, ZEPMsg::SkipDefault);
  EXPECT_EQ(cls->NewObject().GetInternalObjectP(), nullptr);
  EXPECT_EQ(TakeError(), 0);

  // An Error skips the default and reaches the error slot.
  exit.add = ZEPErrorStr(__FILE__, __LINE__, 7001, "refused");
  EXPECT_EQ(cls->NewObject().GetInternalObjectP(), nullptr);
  EXPECT_EQ(TakeError(), 7001);
  EXPECT_EQ(exit.after, 4);

  // Not writable: refused before any exit.
  world.adapter->writable = false;
  EXPECT_EQ(cls->NewObject().GetInternalObjectP(), nullptr);
  EXPECT_EQ(TakeError(), ZEPMsg::ClassNotWritable);
  EXPECT_EQ(exit.before, 4);
  cls->ObjectUE().UnAdvise(exit);
}

TEST_F(ClassObjectsTest, NewObjectFromAnExistingOne) {
  cls->rows = {Row(7, "seven")};
  // Native: the adapter's own copy.
  ZEPObject copy = cls->NewObject(0, Row(7), ZEP::SearchBoth, true);
  ASSERT_TRUE(copy.IsValid());
  EXPECT_EQ(cls->duplicates, 1);
  EXPECT_EQ(copy.GetData("NAME").AsString(), "seven");
  // Otherwise a new object through NewObject().
  ZEPObject fresh = cls->NewObject(0, Row(7), ZEP::SearchBoth, false);
  ASSERT_TRUE(fresh.IsValid());
  EXPECT_TRUE(fresh.IsNew());
  EXPECT_EQ(cls->duplicates, 1);
  // The automatic match has no template entries: nothing is copied.
  EXPECT_EQ(fresh.GetData("NAME").GetType(), ZEP::Null);
  EXPECT_EQ(TakeError(), 0);
  // No such object: 3085.
  EXPECT_EQ(cls->NewObject(0, Row(8), ZEP::SearchBoth, true).GetInternalObjectP(), nullptr);
  EXPECT_EQ(TakeError(), ZEPMsg::ObjectNotFound);
  world.adapter->readable = false;
  EXPECT_EQ(cls->NewObject(0, Row(7), ZEP::SearchBoth, true).GetInternalObjectP(), nullptr);
  EXPECT_EQ(TakeError(), ZEPMsg::ClassNotReadable);
}

TEST_F(ClassObjectsTest, DeleteObjectExitsAndChecks) {
  cls->rows = {Row(7, "seven")};
  ClassExit exit;
  cls->UE().Advise(exit);

  // The skip marker alone: nothing deleted, success.
  exit.add = ZEPStatus(ZEP::Ok, ZEPMsg::SkipDefault);
  ZEPStatus result = cls->DeleteObject(0, Row(7));
  EXPECT_EQ(result.GetNbStatus(), 0u) << result;
  EXPECT_TRUE(cls->filters.empty());
  EXPECT_EQ(exit.after, 1);

  // An Error skips the default and reaches the caller.
  exit.add = ZEPErrorStr(__FILE__, __LINE__, 7002, "not today");
  EXPECT_EQ(cls->DeleteObject(0, Row(7)).GetVal(), 7002);
  EXPECT_TRUE(cls->filters.empty());

  // Without action: the default deletes the object of that key.
  exit.add = ZEPStatus();
  result = cls->DeleteObject(0, Row(7));
  EXPECT_EQ(result.GetNbStatus(), 0u) << result;
  ASSERT_EQ(cls->filters.size(), 1u);
  EXPECT_EQ(cls->filters[0], "ID = 7");
  EXPECT_EQ(world.counters.deletes, 1);

  // A bad key index or number of values fails before anything is asked
  // (an empty condition would select every object).
  struct Case {
    unsigned index;
    mvvector<ZEPData> values;
    int expected;
  };
  const Case cases[] = {
      {1, Row(7), ZEPMsg::KeyIndexInvalid},
      {0, Row(7, "seven"), ZEPMsg::KeyValueCount},
      {0, Row(), ZEPMsg::KeyValueCount},
  };
  const int before = exit.before;
  for (const Case& c : cases) EXPECT_EQ(cls->DeleteObject(c.index, c.values).GetVal(), c.expected);
  EXPECT_EQ(exit.before, before);
  EXPECT_EQ(cls->filters.size(), 1u);
  EXPECT_EQ(world.counters.deletes, 1);

  world.adapter->writable = false;
  EXPECT_EQ(cls->DeleteObject(0, Row(7)).GetVal(), ZEPMsg::ClassNotWritable);
  cls->UE().UnAdvise(exit);
}

TEST_F(ClassObjectsTest, DeleteObjectsUsesTheConditionTheExitsLeave) {
  cls->rows = {Row(1, "a"), Row(2, "b"), Row(3, "c")};
  ClassExit exit;
  cls->UE().Advise(exit);
  exit.rewrite = "ID = 2";
  const ZEPStatus result = cls->DeleteObjects("ID = 1");
  EXPECT_EQ(result.GetNbStatus(), 0u) << result;
  ASSERT_EQ(cls->filters.size(), 1u);
  EXPECT_EQ(cls->filters[0], "ID = 2");
  EXPECT_EQ(exit.afterCondition, "ID = 2");
  EXPECT_EQ(world.counters.deletes, 1);
  EXPECT_EQ(cls->GetDeletedCount(), 1);

  cls->filterSupport = false;
  EXPECT_EQ(cls->DeleteObjects("ID = 1").GetVal(), ZEPMsg::FilterNotSupported);
  world.adapter->writable = false;
  EXPECT_EQ(cls->DeleteObjects("").GetVal(), ZEPMsg::ClassNotWritable);
  EXPECT_EQ(exit.before, 1);

  // An exit that skips the delete leaves no count: what it did is its own.
  cls->filterSupport = true;
  world.adapter->writable = true;
  exit.add = ZEPStatus(ZEP::Ok, ZEPMsg::SkipDefault);
  EXPECT_EQ(cls->DeleteObjects("ID = 3").GetNbStatus(), 0u);
  EXPECT_EQ(world.counters.deletes, 1);
  EXPECT_EQ(cls->GetDeletedCount(), -1);
  cls->UE().UnAdvise(exit);
}

TEST_F(ClassObjectsTest, BaseDeleteObjectsCollectsFailuresWithoutTheEnd) {
  cls->rows = {Row(1, "a"), Row(2, "b"), Row(3, "c")};
  // Every object deleted; the end of the iteration is not in the result.
  ZEPStatus result = cls->DeleteObjects("");
  EXPECT_EQ(result.GetNbStatus(), 0u) << result;
  EXPECT_EQ(world.counters.deletes, 3);
  EXPECT_EQ(cls->GetDeletedCount(), 3);

  // What making the iterator left in the slot, and a backend failure that
  // stops the loop.
  ZEPAdapter::gAddError(ZEPWarningStr(__FILE__, __LINE__, 7003, "stale"));
  cls->failAt = 2;
  cls->failure = ZEPErrorStr(__FILE__, __LINE__, 7004, "lost");
  result = cls->DeleteObjects("");
  EXPECT_EQ(world.counters.deletes, 5);
  EXPECT_EQ(cls->GetDeletedCount(), 2);  // the objects deleted before the failure
  EXPECT_TRUE(result.Is(7003));
  EXPECT_TRUE(result.Is(7004));
  EXPECT_FALSE(result.Is(ZEPMsg::EndOfIteration));
  EXPECT_EQ(TakeError(), 0);
}

TEST_F(ClassObjectsTest, DeletesThatOnlyReachEachOtherStop) {
  // Objects that delete through the class, a class that deletes through
  // its objects: the cycle is refused with 3011 instead of recursing.
  cls->rows = {Row(7, "seven")};
  cls->classDeletes = true;
  const ZEPStatus byKey = cls->DeleteObject(0, Row(7));
  EXPECT_TRUE(byKey.Is(ZEPMsg::NotImplemented)) << byKey;
  const ZEPStatus all = cls->DeleteObjects("");
  EXPECT_TRUE(all.Is(ZEPMsg::NotImplemented)) << all;
  // The guard is released: the same call gives the same answer again.
  EXPECT_TRUE(cls->DeleteObject(0, Row(7)).Is(ZEPMsg::NotImplemented));
}

TEST_F(ClassObjectsTest, ObjectDeleteGoesThroughTheClassByKey) {
  ClassExit exit;
  cls->UE().Advise(exit);
  ZEPObject o = (new zeptest::ClassDeletedObject(*cls, Row(9, "nine"), world.counters))->NewObject();
  // The class deletes by condition through an overridden delete in real
  // adapters; here the base one, which deletes each row it selects.
  cls->rows = {Row(9, "nine")};
  EXPECT_EQ(o.Delete().GetNbStatus(), 0u);
  EXPECT_EQ(world.counters.deletes, 1);
  EXPECT_EQ(exit.before, 1);
  ASSERT_EQ(cls->filters.size(), 1u);
  EXPECT_EQ(cls->filters[0], "ID = 9");
  // A delete that finds no row deleted nothing, and fails saying so, with
  // the key.
  cls->rows.clear();
  const ZEPStatus none = o.Delete();
  EXPECT_TRUE(none.IsError()) << none;
  EXPECT_EQ(none.GetVal(), ZEPMsg::ObjectNotFound) << none;
  EXPECT_NE(std::string(none.GetMsg()).find("removed nothing"), std::string::npos) << none;
  EXPECT_NE(std::string(none.GetMsg()).find("object (9) removed nothing"), std::string::npos) << none;
  EXPECT_EQ(world.counters.deletes, 1);
  cls->UE().UnAdvise(exit);
}

TEST_F(ClassObjectsTest, BaseLookupByKey) {
  struct Case {
    const char* label;
    std::vector<mvvector<ZEPData>> rows;
    bool found;
    int slot;
  };
  const Case cases[] = {
      {"no row", {Row(1, "a")}, false, 0},
      {"one row", {Row(7, "first"), Row(1, "a")}, true, 0},
      {"two rows", {Row(7, "first"), Row(7, "second")}, true, ZEPMsg::SeveralObjects},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    cls->rows = c.rows;
    const ZEPObject o = cls->GetObject(0, Row(7), ZEP::SearchExternal);
    EXPECT_EQ(o.IsValid(), c.found);
    if (c.found) {
      EXPECT_EQ(o.GetData("NAME").AsString(), "first");
    }
    const ZEPStatus slot = ZEPAdapter::gGetError(true);
    EXPECT_EQ(slot.GetNbStatus() == 0 ? 0 : slot.GetVal(), c.slot);
    if (c.slot != 0) {
      EXPECT_EQ(slot.GetSeverity(), ZEP::Warning);
    }
    EXPECT_EQ(cls->iteratorsLive, 0);
  }
}

TEST_F(ClassObjectsTest, KeyListIteratorHitMissHitEndRestart) {
  cls->rows = {Row(7, "seven"), Row(12, "twelve")};
  mvvector<mvvector<ZEPData>> keys;
  keys.push_back(Row(7));
  keys.push_back(Row(99));
  keys.push_back(Row(12));
  ZEPIterator it = cls->GetIterator(0, keys, 0);
  ASSERT_TRUE(it.IsValid());
  const char* expected[] = {"seven", nullptr, "twelve"};
  for (const char* name : expected) {
    ASSERT_TRUE(it.GetNext().IsOk());
    if (name == nullptr) {
      EXPECT_EQ(it.GetObject().GetInternalObjectP(), nullptr);
    } else {
      EXPECT_EQ(it.GetObject().GetData("NAME").AsString(), name);
      EXPECT_EQ(it.GetData(1u).AsString(), name);
    }
  }
  EXPECT_EQ(it.GetNext().GetVal(), ZEPMsg::EndOfIteration);
  ASSERT_TRUE(it.GetNext().IsOk());
  EXPECT_EQ(it.GetObject().GetData("ID").AsInteger(), 7);
  ASSERT_TRUE(it.Reset().IsOk());
  EXPECT_EQ(it.GetObject().GetInternalObjectP(), nullptr);

  // A tuple of the wrong size finds nothing and says so in the slot.
  mvvector<mvvector<ZEPData>> bad;
  bad.push_back(Row(7, "x"));
  ZEPIterator odd = cls->GetIterator(0, bad, 0);
  ASSERT_TRUE(odd.GetNext().IsOk());
  EXPECT_EQ(odd.GetObject().GetInternalObjectP(), nullptr);
  EXPECT_EQ(TakeError(), ZEPMsg::KeyValueCount);
}

TEST_F(ClassObjectsTest, ObjectKeyWithoutSourceHasNoMatch) {
  mvvector<ZEPData> key;
  EXPECT_EQ(cls->GetObjectKey(key, ZEPObject(), nullptr, 0).GetVal(), ZEPMsg::NoMatch);
  EXPECT_EQ(TakeError(), ZEPMsg::InvalidObject);
}

// A source class matched by name to the target class ORDERS.
class ObjectKeyTest : public ClassObjectsTest {
 protected:
  void SetUp() override {
    ClassObjectsTest::SetUp();
    // ID is text in the source: the key value is converted to the target's type.
    src = RowClass::Make(world, "SRC", {{"ID", ZEP::String}, {"NAME", ZEP::String}});
    cls->Key("BYNAME", {"NAME"});
    ASSERT_NE(ZEPMatchContainer::gMatchClass(*src, *cls, true), nullptr);
    ZEPAdapter::gGetError(true);
  }
  ZEPObject Source(const ZEPData& prmId, const ZEPData& prmName) { return src->Load(Row(prmId, prmName)); }

  RowClass* src = nullptr;
};

TEST_F(ObjectKeyTest, FillsTheKeyFromTheStoredMatch) {
  mvvector<ZEPData> key = Row(1, 2, 3);  // resized to the key
  ZEPStatus result = cls->GetObjectKey(key, Source(ZEPData("7"), ZEPData("seven")), nullptr, 0);
  EXPECT_EQ(result.GetNbStatus(), 0u) << result;
  ASSERT_EQ(key.size(), 1u);
  EXPECT_EQ(key[0].GetType(), ZEP::Integer);
  EXPECT_EQ(key[0].AsInteger(), 7);

  // Another key than the one the match resolved: its attribute by name.
  result = cls->GetObjectKey(key, Source(ZEPData("7"), ZEPData("seven")), nullptr, 1);
  EXPECT_EQ(result.GetNbStatus(), 0u) << result;
  ASSERT_EQ(key.size(), 1u);
  EXPECT_EQ(key[0].AsString(), "seven");

  // A Null value stays Null (its condition reads "is Null").
  result = cls->GetObjectKey(key, Source(ZEPData(0L, ZEP::Null), ZEPData("x")), nullptr, 0);
  EXPECT_EQ(result.GetNbStatus(), 0u) << result;
  EXPECT_EQ(key[0].GetType(), ZEP::Null);
  EXPECT_EQ(TakeError(), 0);
}

TEST_F(ObjectKeyTest, RefusesOtherClassesMissingKeysAndMissingValues) {
  mvvector<ZEPData> key;
  const ZEPObject source = Source(ZEPData("7"), ZEPData("seven"));
  const ZEPMatch* own = ZEPMatchContainer::gMatchClass(*src, *cls, false);
  // A match of other classes, or any match with an empty source: 3077.
  RowClass* other = RowClass::Make(world, "OTHER", {{"ID", ZEP::Integer}});
  const ZEPMatch* foreign = ZEPMatchContainer::gMatchClass(*src, *other, true);
  EXPECT_EQ(cls->GetObjectKey(key, source, foreign, 0).GetVal(), ZEPMsg::MatchMismatch);
  EXPECT_EQ(cls->GetObjectKey(key, ZEPObject(), own, 0).GetVal(), ZEPMsg::MatchMismatch);
  EXPECT_EQ(TakeError(), ZEPMsg::InvalidObject);
  EXPECT_TRUE(cls->GetObjectKey(key, source, own, 0).IsOk());

  // A target whose keys the match does not feed: no value, an Error, and
  // nothing left in the slot.
  RowClass* coded = RowClass::Make(world, "CODED", {{"CODE", ZEP::String}, {"NAME", ZEP::String}});
  coded->Key("PK", {"CODE"});
  ASSERT_NE(ZEPMatchContainer::gMatchClass(*src, *coded, true), nullptr);
  ZEPAdapter::gGetError(true);
  const ZEPStatus missing = coded->GetObjectKey(key, source, nullptr, 0);
  EXPECT_EQ(missing.GetVal(), ZEPMsg::NoKey);
  EXPECT_TRUE(missing.IsError());
  EXPECT_EQ(TakeError(), 0);
  // No key given and none resolved: 3060.
  EXPECT_EQ(coded->GetObjectKey(key, source, nullptr, 5).GetVal(), ZEPMsg::NoKey);
}

// Adds a test's field couples to every match built while it lives.
class CoupleExit : public ZEPMatchContainerUE {
 public:
  explicit CoupleExit(std::vector<std::pair<const char*, const char*>> prmCouples) : couples(std::move(prmCouples)) {
    ZEPMatchContainer::gInstance.UE().Advise(*this);
  }
  void OnBeforeCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder& Builder) override {
    for (const auto& c : couples)
      Stt.Add(Builder.Match(c.first, c.second, ZEPMatch::Matched, ZEPMatch::Both, ZEPMatch::Sync));
  }
  std::vector<std::pair<const char*, const char*>> couples;
};

// An order line keyed by (ORDERID, LINENO), ORDERID referring to the key of
// ORDERS: the couples feed ORDERID as the line's own attribute or through the
// foreign key, and the lookup values are the source's.
TEST_F(ClassObjectsTest, AKeyHoldingAForeignKeyIsFedThroughItsCouples) {
  RowClass* lines = RowClass::Make(world, "LINES", {{"ORDERID", ZEP::Integer}, {"LINENO", ZEP::Integer}});
  ASSERT_TRUE(lines->ForeignKey("TO_ORDER", *cls, 0, {"ORDERID"}).IsOk());
  ASSERT_TRUE(lines->Key("PK_LINES", {"ORDERID", "LINENO"}).IsOk());
  RowClass* src = RowClass::Make(world, "SRC", {{"OID", ZEP::String}, {"NO", ZEP::Integer}});
  const ZEPObject source = src->Load(Row(ZEPData("12"), 3));

  struct Case {
    const char* what;
    const char* orderTarget;
  } const cases[] = {
      {"the line's own attribute through its key", "PK_LINES.ORDERID"},
      {"the referenced key's attribute through the foreign key", "PK_LINES.TO_ORDER.PK.ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CoupleExit couples({{"OID", c.orderTarget}, {"NO", "PK_LINES.LINENO"}});
    const ZEPMatch* match = ZEPMatchContainer::gMatchClass(*src, *lines, false);
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(TakeError(), 0);
    EXPECT_EQ(match->GetKeyIndex(), 0);
    mvvector<ZEPData> key;
    const ZEPStatus result = lines->GetObjectKey(key, source, nullptr, static_cast<unsigned>(-1));
    EXPECT_EQ(result.GetNbStatus(), 0u) << result;
    ASSERT_EQ(key.size(), 2u);
    EXPECT_EQ(key[0].GetType(), ZEP::Integer);
    EXPECT_EQ(key[0].AsInteger(), 12);
    EXPECT_EQ(key[1].AsInteger(), 3);
    ZEPMatchContainer::gUnmatchClass(*src, *lines);
  }
}

TEST_F(ClassObjectsTest, DuplicateObjectIsHookable) {
  cls->rows = {Row(7, "seven")};
  const ZEPObject source = cls->GetObject(0, Row(7), ZEP::SearchBoth);
  const ZEPObject copy = cls->DuplicateObject(source);
  ASSERT_TRUE(copy.IsValid());
  EXPECT_NE(copy, source);
  EXPECT_EQ(copy.GetData("NAME").AsString(), "seven");
  world.adapter->writable = false;
  EXPECT_EQ(cls->DuplicateObject(source).GetInternalObjectP(), nullptr);
  EXPECT_EQ(TakeError(), ZEPMsg::ClassNotWritable);
}

}  // namespace

namespace {

// A lookup whose iterator fails is not "no such object": the failure reaches
// the error slot, where a transfer takes it for that object's error instead
// of inserting a new one.
TEST_F(ClassObjectsTest, FailedLookupLeavesItsFailureInTheSlot) {
  cls->rows = {Row(7, "first")};
  cls->failAt = 0;
  cls->failure = ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::ProviderError, "the server went away");
  const ZEPObject o = cls->GetObject(0, Row(7), ZEP::SearchExternal);
  EXPECT_FALSE(o.IsValid());
  const ZEPStatus slot = ZEPAdapter::gGetError(true);
  EXPECT_TRUE(slot.IsError()) << slot;
  EXPECT_TRUE(slot.Is(ZEPMsg::ProviderError)) << slot;
  // The end of the rows is no failure.
  cls->failAt = static_cast<std::size_t>(-1);
  EXPECT_FALSE(cls->GetObject(0, Row(8), ZEP::SearchExternal).IsValid());
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetNbStatus(), 0u);
}

}  // namespace
