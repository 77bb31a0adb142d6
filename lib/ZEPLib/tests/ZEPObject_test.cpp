// ZEPObject and ZEPInternalObject: the reference protocol, the empty handle,
// saving and deleting with user exits, unique keys, dumps and detaching.
#include "ZEPObject.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPError.h"
#include "ZEPUserExit.h"
#include "ZEPVector.h"
#include "mvcore/MVDebug.h"
#include "support/ZEPTestAdapter.h"

namespace {

using zeptest::Row;
using zeptest::TestClass;

class ObjectTest : public testing::Test {
 protected:
  void SetUp() override {
    ZEPAdapter::gGetError(true);
    MVSetInDevelopmentEnvironment(false);
    cls = world.MakeClass("ORDERS", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
  }
  void TearDown() override {
    ZEPAdapter::gGetError(true);
    MVSetInDevelopmentEnvironment(false);
  }

  // The slot's single status value, or 0 when it is empty; empties it.
  static int SlotValue() {
    const ZEPStatus slot = ZEPAdapter::gGetError(true);
    return slot.GetNbStatus() == 0 ? 0 : slot.GetVal();
  }

  zeptest::World world;
  TestClass* cls = nullptr;
};

// ---------------------------------------------------------------------------
// The empty handle: value forms leave 3021 in the slot, status forms return it.

TEST_F(ObjectTest, EmptyHandleValueFormsReport3021IntoTheSlot) {
  const ZEPObject empty;
  struct Case {
    const char* what;
    bool (*call)(const ZEPObject&);
  };
  const Case cases[] = {
      {"Validate", [](const ZEPObject& o) { return !o.Validate(); }},
      {"GetClassP", [](const ZEPObject& o) { return o.GetClassP() == nullptr; }},
      {"GetConnectionP", [](const ZEPObject& o) { return o.GetConnectionP() == nullptr; }},
      {"GetAdapterP", [](const ZEPObject& o) { return o.GetAdapterP() == nullptr; }},
      {"IsNew", [](const ZEPObject& o) { return o.IsNew(); }},
      {"IsModified", [](const ZEPObject& o) { return !o.IsModified(); }},
      {"IsReadable", [](const ZEPObject& o) { return !o.IsReadable(); }},
      {"IsWritable", [](const ZEPObject& o) { return !o.IsWritable(); }},
      {"GetData", [](const ZEPObject& o) { return o.GetData(0u).GetType() == ZEP::Undefined; }},
      {"GetData by name", [](const ZEPObject& o) { return o.GetData("ID").GetType() == ZEP::Undefined; }},
      {"GetCount", [](const ZEPObject& o) { return o.GetCount(0u) == 0; }},
      {"GetVectorData",
       [](const ZEPObject& o) { return o.GetVectorData(0u, 0, mvvector<ZEPData>()).GetInternalObjectP() == nullptr; }},
      {"GetForeignObject", [](const ZEPObject& o) { return o.GetForeignObject(0u).GetInternalObjectP() == nullptr; }},
      {"GetUniqueKey(pos)", [](const ZEPObject& o) { return o.GetUniqueKey(0u, "-").empty(); }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.call(empty)) << c.what;
    const ZEPStatus slot = ZEPAdapter::gGetError(true);
    ASSERT_EQ(slot.GetNbStatus(), 1u) << c.what;
    EXPECT_EQ(slot.GetVal(), ZEPMsg::InvalidObject) << c.what;
    EXPECT_STREQ(slot.GetFile(), "hdr\\ZEPObject") << c.what;
    EXPECT_EQ(slot.GetLine(), 201u) << c.what;
  }
}

TEST_F(ObjectTest, EmptyHandleStatusFormsReturn3021AndLeaveTheSlotClean) {
  ZEPObject empty;
  mvvector<ZEPData> values;
  const ZEPStatus results[] = {
      empty.SetData(0u, ZEPData(1)),      empty.SetData("ID", ZEPData(1)),
      empty.AddVectorData(0u, ZEPObject()), empty.DelVectorData(0u, 0),
      empty.DelVectorData(0u, 0, values), empty.DeepLoad(),
      empty.GetKey(0, values),            empty.SetKey(0, values),
      empty.GetForeignKey(0, values),     empty.SetForeignKey(0, values),
      empty.SetForeignKey(0, 0, values),  empty.SetForeignKey(0, ZEPObject()),
      empty.SetForeignKey(0, std::string("ID = 1")),
  };
  for (const ZEPStatus& r : results) {
    EXPECT_EQ(r.GetVal(), ZEPMsg::InvalidObject);
    EXPECT_EQ(r.GetSeverity(), ZEP::Error);
    EXPECT_STREQ(r.GetFile(), "");
  }
  // Save and Delete name their own position.
  EXPECT_EQ(empty.Save().GetVal(), ZEPMsg::InvalidObject);
  EXPECT_STRNE(empty.Save().GetFile(), "");
  EXPECT_EQ(empty.Delete().GetVal(), ZEPMsg::InvalidObject);
  EXPECT_EQ(SlotValue(), 0);
  // Operator= and the text forms of an unusable handle add nothing either.
  ZEPObject other;
  other = empty;
  EXPECT_FALSE(empty.IsValid());
  EXPECT_EQ(empty.GetUniqueKey("-"), "");
  std::ostringstream dump;
  dump << empty;
  EXPECT_EQ(dump.str(), "Invalid object\n");
  EXPECT_EQ(SlotValue(), 0);
}

TEST_F(ObjectTest, AnInvalidObjectIsUnusableButStillReadable) {
  ZEPObject o = cls->Load(Row(1, "a"));
  TestClass::Impl(o)->valid = false;
  EXPECT_FALSE(o.IsValid());
  EXPECT_TRUE(o.Validate());
  EXPECT_EQ(o.GetData(0u).AsInteger(), 1);  // no vIsValid test on reads
  EXPECT_EQ(o.SetData(0u, ZEPData(2)).GetVal(), ZEPMsg::InvalidObject);
  EXPECT_EQ(o.GetUniqueKey("-"), "");
  EXPECT_EQ(SlotValue(), 0);
}

// ---------------------------------------------------------------------------
// Reference protocol: every object freed exactly once.

TEST_F(ObjectTest, CopiesMovesAndAssignmentsFreeTheObjectOnce) {
  const zeptest::Counters& n = world.counters;
  {
    ZEPObject a = cls->Load(Row(1, "a"));
    ZEPInternalObject* p = a.GetInternalObjectP();
    EXPECT_EQ(p->GetRefCount(), 1u);
    {
      ZEPObject b(a);
      EXPECT_EQ(p->GetRefCount(), 2u);
      b = b;  // self-assignment
      EXPECT_EQ(p->GetRefCount(), 2u);
      ZEPObject c(std::move(b));
      EXPECT_EQ(p->GetRefCount(), 2u);
      EXPECT_EQ(b.GetInternalObjectP(), nullptr);
      ZEPObject d;
      d = std::move(c);
      EXPECT_EQ(p->GetRefCount(), 2u);
      d = std::move(d);
      EXPECT_EQ(p->GetRefCount(), 2u);
      ZEPObject e = p->NewObject();
      EXPECT_EQ(p->GetRefCount(), 3u);
      e = a;  // same object through another handle
      EXPECT_EQ(p->GetRefCount(), 3u);
    }
    EXPECT_EQ(p->GetRefCount(), 1u);
    EXPECT_EQ(n.objectsFreed, 0);
    a = cls->Load(Row(2, "b"));  // the old object goes
    EXPECT_EQ(n.objectsFreed, 1);
  }
  EXPECT_EQ(n.objectsMade, 2);
  EXPECT_EQ(n.objectsFreed, 2);
}

// Blocks of freed objects are kept by the thread that frees them: objects
// made on one thread and freed on another that then ends, more than a
// thread keeps, leave nothing behind, and later objects hold their own
// values.
TEST_F(ObjectTest, ObjectsFreedOnAnotherThreadAndMadeAgain) {
  const zeptest::Counters& n = world.counters;
  const int count = 5000;
  std::vector<ZEPObject> made;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < count; ++i) made.push_back(cls->Load(Row(i, std::to_string(i + round))));
    std::thread freeing([&made] { made.clear(); });
    freeing.join();
    EXPECT_EQ(n.objectsFreed, count * (round + 1));
  }
  // Made and freed on this thread: the blocks it kept come back.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < count; ++i) made.push_back(cls->Load(Row(i, std::to_string(i * round))));
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(made[i].GetData(0u).AsInteger(), i);
      ASSERT_EQ(made[i].GetData(1u).AsString(), std::to_string(i * round));
    }
    made.clear();
  }
  EXPECT_EQ(n.objectsMade, n.objectsFreed);
}

// The handle assigned from may live inside the object that the assignment
// releases (here an element of a vector value that only that object holds):
// it must be read before that object goes.
TEST_F(ObjectTest, ElementOfAVectorAssignedOverTheVectorsOwner) {
  TestClass* box = world.MakeClass("BOX", {{"ITEMS", ZEP::Vector}});
  ZEPVector items;
  items.push_back(cls->Load(Row(1, "a")));
  ZEPObject owner = box->Create();
  ASSERT_TRUE(owner.SetData(0u, ZEPData(&items)).IsOk());
  items.clear();
  const ZEPVector& held = owner.GetData(0u).AsVector();
  ASSERT_EQ(held.size(), 1u);
  owner = held[0];
  EXPECT_EQ(owner.GetData("NAME").AsString(), "a");
  EXPECT_EQ(world.counters.objectsFreed, 1);  // the box only
}

// ---------------------------------------------------------------------------
// Saving and deleting with the class's object user exits.

class RecordingExit : public ZEPClassObjectUE {
 public:
  void OnBeforeSaveObject(ZEPStatus& Stt, const ZEPClass&, ZEPObject&) override {
    calls += "bs;";
    Stt.Add(before);
  }
  void OnAfterSaveObject(ZEPStatus&, const ZEPClass&, ZEPObject&) override { calls += "as;"; }
  void OnBeforeDeleteObject(ZEPStatus& Stt, const ZEPClass&, ZEPObject&) override {
    calls += "bd;";
    Stt.Add(before);
  }
  void OnAfterDeleteObject(ZEPStatus&, const ZEPClass&, ZEPObject&) override { calls += "ad;"; }

  ZEPStatus before;
  std::string calls;
};

TEST_F(ObjectTest, SaveRunsTheExitsAroundVSave) {
  struct Case {
    const char* what;
    ZEPStatus before;     // what the before exit adds
    ZEPStatus saveResult; // what vSave answers
    int saves;            // vSave calls expected
    int value;            // value of the returned status, 0 for empty
    bool skipped;         // the status says the exits skipped the save
  };
  ZEPStatus errorAndMarker = ZEPError(ZEPMsg::NoKey);
  errorAndMarker.Add(ZEPError(ZEPMsg::SkipDefault));
  const Case cases[] = {
      {"plain", ZEPStatus(), ZEPStatus(), 1, 0, false},
      // Skipped without an error: not failed, but not written either.
      {"skip marker", ZEPStatus(ZEP::Ok, ZEPMsg::SkipDefault), ZEPStatus(), 0, ZEPMsg::SkipDefault, true},
      {"skip marker as an error", ZEPError(ZEPMsg::SkipDefault), ZEPStatus(), 0, ZEPMsg::SkipDefault, true},
      {"error and skip marker", errorAndMarker, ZEPStatus(), 0, ZEPMsg::NoKey, false},
      {"error before", ZEPError(ZEPMsg::NoKey), ZEPStatus(), 0, ZEPMsg::NoKey, false},
      {"warning before", ZEPWarning(ZEPMsg::NoKey), ZEPStatus(), 1, ZEPMsg::NoKey, false},
      {"vSave fails", ZEPStatus(), ZEPError(ZEPMsg::ProviderError), 1, ZEPMsg::ProviderError, false},
  };
  for (const Case& c : cases) {
    RecordingExit exit;
    exit.before = c.before;
    cls->ObjectUE().Advise(exit);
    ZEPObject o = cls->Create();
    TestClass::Impl(o)->saveResult = c.saveResult;
    const int savesBefore = world.counters.saves;
    const ZEPStatus result = o.Save();
    EXPECT_EQ(world.counters.saves - savesBefore, c.saves) << c.what;
    EXPECT_EQ(exit.calls, "bs;as;") << c.what;
    EXPECT_EQ(result.Is(ZEPMsg::SkipDefault), c.skipped) << c.what;
    if (c.skipped) {
      EXPECT_EQ(result.GetSeverity(), ZEP::Ok) << c.what;
    }
    EXPECT_EQ(result.GetNbStatus() == 0 ? 0 : result.GetVal(), c.value) << c.what;
    cls->ObjectUE().UnAdvise(exit);
  }
}

TEST_F(ObjectTest, DeleteTakesTheObjectOutOfTheCacheUnlessAnExitStopsIt) {
  ASSERT_TRUE(cls->Key("PK", {"ID"}).IsOk());
  ZEPObject o = cls->Load(Row(5, "five"));
  ASSERT_EQ(cls->GetObject(0, ZEPData(5), ZEP::SearchMemory), o);

  RecordingExit exit;
  exit.before = ZEPError(ZEPMsg::NoKey);
  cls->ObjectUE().Advise(exit);
  EXPECT_EQ(o.Delete().GetVal(), ZEPMsg::NoKey);
  EXPECT_EQ(world.counters.deletes, 0);
  EXPECT_EQ(cls->GetObject(0, ZEPData(5), ZEP::SearchMemory), o);  // still cached
  // Skipped by the exit's marker: no failure, but the status says nothing
  // was deleted.
  exit.before = ZEPError(ZEPMsg::SkipDefault);
  const ZEPStatus skipped = o.Delete();
  EXPECT_TRUE(skipped.Is(ZEPMsg::SkipDefault)) << skipped;
  EXPECT_EQ(skipped.GetSeverity(), ZEP::Ok) << skipped;
  EXPECT_EQ(world.counters.deletes, 0);
  EXPECT_EQ(cls->GetObject(0, ZEPData(5), ZEP::SearchMemory), o);

  exit.before = ZEPStatus();
  exit.calls.clear();
  TestClass::Impl(o)->deleteResult = ZEPError(ZEPMsg::ProviderError);
  EXPECT_EQ(o.Delete().GetVal(), ZEPMsg::ProviderError);
  EXPECT_EQ(exit.calls, "bd;ad;");
  EXPECT_EQ(world.counters.deletes, 1);
  // Out of the cache although vDelete failed; the handle still works.
  EXPECT_EQ(cls->GetObject(0, ZEPData(5), ZEP::SearchMemory).GetInternalObjectP(), nullptr);
  EXPECT_EQ(o.GetData(0u).AsInteger(), 5);
  cls->ObjectUE().UnAdvise(exit);
  o = ZEPObject();
  EXPECT_EQ(world.counters.objectsFreed, 1);
}

TEST_F(ObjectTest, DefaultDeleteNeedsAKey) {
  // A plain generic object keeps the base vDelete.
  class Plain : public ZEPInternalObjectImpl {
   public:
    explicit Plain(ZEPClass& c) : ZEPInternalObjectImpl(c, mvvector<ZEPData>()) {}
  };
  ZEPObject o = (new Plain(*cls))->NewObject();
  const ZEPStatus result = o.Delete();
  EXPECT_EQ(result.GetVal(), ZEPMsg::NoKey);
  EXPECT_STRNE(result.GetFile(), "");
}

// ---------------------------------------------------------------------------
// Unique keys and dumps.

TEST_F(ObjectTest, UniqueKeyTakesTheFirstPublicKey) {
  TestClass* c = world.MakeClass("T", {{"A", ZEP::Integer}, {"B", ZEP::String}, {"C", ZEP::Integer}});
  ZEPObject o = c->Load(Row(1, "x", 3));
  EXPECT_EQ(o.GetUniqueKey("-"), "1,x,3");  // no keys: the dump row
  ASSERT_TRUE(c->Key("K0", {"C"}, true).IsOk());
  EXPECT_EQ(o.GetUniqueKey("-"), "3");  // every key internal: key 0
  ASSERT_TRUE(c->Key("K1", {"A", "B"}).IsOk());
  EXPECT_EQ(o.GetUniqueKey("/"), "1/x");
  EXPECT_EQ(o.GetUniqueKey(1u, "+"), "1+x");
  EXPECT_EQ(o.GetUniqueKey(2u, "+"), "");
  EXPECT_EQ(SlotValue(), ZEPMsg::KeyIndexInvalid);
}

TEST_F(ObjectTest, UniqueKeyWithoutKeysIsTheDumpRow) {
  ZEPObject o = cls->Load(Row(7, ZEPData(0L, ZEP::Null)));
  EXPECT_EQ(o.GetUniqueKey("-"), "7,");
}

TEST_F(ObjectTest, DumpWritesTheRowAndTheVectorBlocks) {
  TestClass* c = world.MakeClass("HEAD", {{"LINES", ZEP::Vector}, {"N", ZEP::Integer}, {"TEXT", ZEP::String}});
  ZEPVector lines;
  lines.push_back(cls->Load(Row(1, "one")));
  lines.push_back(cls->Load(Row(2, "two\r\nlines")));
  ZEPObject o = c->Load(Row(&lines, 5, "a\nb"));
  std::ostringstream flat;
  o.Dump(flat, false, 0);
  EXPECT_EQ(flat.str(), ",5,a\\b");
  std::ostringstream deep;
  o.Dump(deep, true, 1);
  EXPECT_EQ(deep.str(), "\t,5,a\\b\n\t\t- LINES has 2 attributes\n\t\t1,one\n\t\t2,two\\\\lines");

  ZEPVector none;
  ZEPObject empty = c->Load(Row(&none, 0, ""));
  std::ostringstream zero;
  empty.Dump(zero, true, 0);
  EXPECT_EQ(zero.str(), ",0,\n\t- LINES has 0 attributes\n");

  ZEPVector single;
  single.push_back(cls->Load(Row(3, "three")));
  ZEPObject one = c->Load(Row(&single, 1, ""));
  std::ostringstream only;
  one.Dump(only, true, 0);
  EXPECT_EQ(only.str(), ",1,\n\t- LINES has 1 attribute\n\t3,three");
}

// ---------------------------------------------------------------------------
// Detaching.

TEST_F(ObjectTest, DetachedObjectsAreFreedByTheirLastHandle) {
  ASSERT_TRUE(cls->Key("PK", {"ID"}).IsOk());
  ZEPObject a = cls->Load(Row(1, "a"));
  ZEPObject b = cls->Load(Row(2, "b"));
  ZEPObject copy = a;
  EXPECT_TRUE(ZEPClassTestHook::Disconnect(*cls).IsOk());
  EXPECT_EQ(a.GetClassP(), nullptr);
  EXPECT_EQ(a.GetConnectionP(), nullptr);
  EXPECT_EQ(a.GetAdapterP(), nullptr);
  EXPECT_EQ(SlotValue(), 0);
  EXPECT_EQ(a.GetData(1u).AsString(), "a");
  a = ZEPObject();
  EXPECT_EQ(world.counters.objectsFreed, 0);
  copy = b;  // the last handle on the first object goes
  EXPECT_EQ(world.counters.objectsFreed, 1);
  // The class goes with its last holder, the objects after it.
  world.classes.clear();
  b = ZEPObject();
  copy = ZEPObject();
  EXPECT_EQ(world.counters.objectsFreed, 2);
}

TEST_F(ObjectTest, DisconnectWarnsInTheDevelopmentEnvironment) {
  ASSERT_TRUE(cls->Key("PK", {"ID"}).IsOk());
  ZEPObject a = cls->Load(Row(42, "a"));
  MVSetInDevelopmentEnvironment(true);
  const ZEPStatus result = ZEPClassTestHook::Disconnect(*cls);
  ASSERT_EQ(result.GetNbStatus(), 1u);
  EXPECT_EQ(result.GetVal(), ZEPMsg::LiveObjectRemains);
  EXPECT_EQ(result.GetSeverity(), ZEP::Warning);
  EXPECT_STREQ(result.GetMsg(), "TestConn::ORDERS: 42");
  EXPECT_STREQ(result.GetFile(), "");
}

}  // namespace
