// The class's live-object cache: registration through handles, lookups by
// key in memory and in the backend, removal, and disconnecting.
#include "ZEPObjectCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPError.h"
#include "ZEPIterator.h"
#include "ZEPUserExit.h"
#include "mvcore/MVDebug.h"
#include "support/ZEPTestAdapter.h"

namespace {

using zeptest::Row;
using zeptest::TestClass;

class CacheTest : public testing::Test {
 protected:
  void SetUp() override {
    ZEPAdapter::gGetError(true);
    MVSetInDevelopmentEnvironment(false);
    cls = world.MakeClass("ORDERS", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
    ASSERT_TRUE(cls->Key("PK", {"ID"}).IsOk());
  }
  void TearDown() override {
    ZEPAdapter::gGetError(true);
    MVSetInDevelopmentEnvironment(false);
  }

  ZEPObject Find(const ZEPData& prmId, ZEP::SearchScope prmScope = ZEP::SearchMemory) {
    return cls->GetObject(0, prmId, prmScope);
  }
  static int SlotValue() {
    const ZEPStatus slot = ZEPAdapter::gGetError(true);
    return slot.GetNbStatus() == 0 ? 0 : slot.GetVal();
  }

  zeptest::World world;
  TestClass* cls = nullptr;
};

TEST_F(CacheTest, ObjectsLoadedBeforeTheFirstLookupAreFound) {
  ZEPObject a = cls->Load(Row(1, "a"));
  ZEPObject b = cls->Load(Row(2, "b"));
  ZEPObject fresh = cls->Create();  // new objects enter the first filling too
  ASSERT_TRUE(fresh.SetData(0u, ZEPData(3)).IsOk());
  EXPECT_EQ(Find(2), b);
  EXPECT_EQ(Find(ZEPData("1")), a);  // key texts, not typed values
  EXPECT_EQ(Find(3), fresh);
  EXPECT_EQ(world.counters.backendByKey, 0);
}

TEST_F(CacheTest, AfterTheFirstLookupOnlyLoadedObjectsEnter) {
  ZEPObject a = cls->Load(Row(1, "a"));
  ASSERT_EQ(Find(1), a);
  ZEPObject fresh = cls->Create();
  ASSERT_TRUE(fresh.SetData(0u, ZEPData(2)).IsOk());
  ZEPObject loaded = cls->Load(Row(3, "c"));
  EXPECT_EQ(Find(2).GetInternalObjectP(), nullptr);
  EXPECT_EQ(Find(3), loaded);
}

// A key is its values: two lists are one key only when every value is
// equal, whatever their texts joined with "-" give. Each object below is
// found by its own values and by no other list, filed before the first
// lookup and after it alike; its shown key is still the joined text.
TEST_F(CacheTest, AKeyIsItsValuesNotTheirJoinedText) {
  const ZEPData null(0L, ZEP::Null);
  // Pairs of lists whose joined texts are equal.
  const mvvector<ZEPData> keys[] = {Row("1-2", "3"), Row("1", "2-3"), Row("", ""), Row(null, null),
                                    Row("-", ""),    Row("", "-"),    Row("", null), Row(null, "")};
  for (const bool filedFirst : {true, false}) {
    SCOPED_TRACE(filedFirst ? "filled by the first lookup" : "filed as they come");
    TestClass* pair = world.MakeClass(filedFirst ? "PAIR1" : "PAIR2", {{"A", ZEP::String}, {"B", ZEP::String}});
    ASSERT_TRUE(pair->Key("PK", {"A", "B"}).IsOk());
    std::vector<ZEPObject> objects;
    if (!filedFirst) pair->GetObject(0, Row("none", "none"), ZEP::SearchMemory);
    for (const mvvector<ZEPData>& key : keys) objects.push_back(pair->Load(key));
    for (std::size_t i = 0; i < std::size(keys); ++i)
      EXPECT_EQ(pair->GetObject(0, keys[i], ZEP::SearchMemory), objects[i]) << i;
    EXPECT_EQ(objects[0].GetUniqueKey("-"), "1-2-3");
    EXPECT_EQ(objects[1].GetUniqueKey("-"), "1-2-3");
    EXPECT_EQ(world.counters.backendByKey, 0);
  }
  // Two numbers whose texts (six decimals) are alike.
  TestClass* prices = world.MakeClass("PRICES", {{"P", ZEP::Float}});
  ASSERT_TRUE(prices->Key("PK", {"P"}).IsOk());
  const ZEPObject low = prices->Load(Row(1.00000001));
  const ZEPObject high = prices->Load(Row(1.00000002));
  EXPECT_EQ(prices->GetObject(0, Row(1.00000001), ZEP::SearchMemory), low);
  EXPECT_EQ(prices->GetObject(0, Row(1.00000002), ZEP::SearchMemory), high);
}

// An integer and its text are the same value; a Float is its number, to
// the last digit; a DateTime of no date is no value, as a key condition
// takes it (" is Null").
TEST_F(CacheTest, AKeyValueIsComparedByItsValueAndNoValueByItself) {
  EXPECT_EQ(ZEPKeyIdentity(Row(12, -3)), ZEPKeyIdentity(Row("12", "-3")));
  EXPECT_NE(ZEPKeyIdentity(Row(1.00000001)), ZEPKeyIdentity(Row(1.00000002)));
  EXPECT_EQ(ZEPKeyIdentity(Row(2.5)), ZEPKeyIdentity(Row(2.5)));
  EXPECT_EQ(ZEPKeyIdentity(Row(-0.0)), ZEPKeyIdentity(Row(0.0)));
  EXPECT_EQ(ZEPKeyIdentity(Row(ZEPData(MVDateTime(0L)))), ZEPKeyIdentity(Row(ZEPData(0L, ZEP::Null))));
  EXPECT_EQ(ZEPKeyIdentity(Row(ZEPData())), ZEPKeyIdentity(Row(ZEPData(0L, ZEP::Null))));
  EXPECT_NE(ZEPKeyIdentity(Row(ZEPData(MVDateTime(1L)))), ZEPKeyIdentity(Row(ZEPData(0L, ZEP::Null))));
  EXPECT_NE(ZEPKeyIdentity(Row("")), ZEPKeyIdentity(Row(ZEPData(0L, ZEP::Null))));
  EXPECT_NE(ZEPKeyIdentity(Row("a")), ZEPKeyIdentity(Row("a", "")));
}

TEST_F(CacheTest, ObjectsOfTheSameTextShareOneEntry) {
  ZEPObject first = cls->Load(Row(5, "first"));
  ZEPObject second = cls->Load(Row(5, "second"));
  ZEPObject other = cls->Load(Row(6, "keeps the set filled"));
  const ZEPObject found = Find(5);
  ASSERT_TRUE(found == first || found == second);
  // Removing either takes the entry of that text: the survivor is not found
  // until the set empties and is filled again.
  (found == first ? second : first) = ZEPObject();
  EXPECT_EQ(Find(5).GetInternalObjectP(), nullptr);
  EXPECT_EQ(world.counters.objectsFreed, 1);
  other = ZEPObject();
  EXPECT_TRUE(Find(5).IsValid());
}

// Objects come and go in waves larger than the registry's and the key
// set's tables: those still held are found, the others are freed and gone.
// Run with the key set filled before the waves (every object is filed as it
// comes and unfiled as it goes) and after them (a lookup files the held ones).
TEST_F(CacheTest, ManyObjectsComingAndGoing) {
  for (const bool filedEarly : {true, false}) {
    SCOPED_TRACE(filedEarly ? "key set filled first" : "key set filled last");
    world.counters.objectsFreed = 0;
    std::vector<ZEPObject> held;
    if (filedEarly) {
      held.push_back(cls->Load(Row(-1, "anchor")));
      ASSERT_EQ(Find(-1), held.front());
    }
    for (int wave = 0; wave < 4; ++wave) {
      std::vector<ZEPObject> objects;
      for (int i = 0; i < 300; ++i) objects.push_back(cls->Load(Row(wave * 1000 + i, "x")));
      for (int i = 0; i < 300; i += 7) held.push_back(objects[i]);
    }
    EXPECT_EQ(world.counters.objectsFreed, 4 * 300 + (filedEarly ? 1 : 0) - static_cast<int>(held.size()));
    for (const ZEPObject& o : held) EXPECT_EQ(Find(o.GetData(0u)), o);
    EXPECT_EQ(Find(1).GetInternalObjectP(), nullptr);
    EXPECT_EQ(world.counters.backendByKey, 0);
    held.clear();
    EXPECT_EQ(world.counters.objectsFreed, 4 * 300 + (filedEarly ? 1 : 0));
    EXPECT_EQ(Find(0).GetInternalObjectP(), nullptr);
  }
}

TEST_F(CacheTest, ScopesDecideWhereToLook) {
  cls->rows.push_back(Row(1, "backend one"));
  cls->rows.push_back(Row(2, "backend two"));
  ZEPObject live = cls->Load(Row(1, "live one"));
  struct Case {
    int scope;
    int id;
    int backendCalls;  // expected vGetObject calls
    const char* name;  // expected NAME, nullptr for an empty handle
  };
  const Case cases[] = {
      {0, 1, 0, nullptr},
      {ZEP::SearchMemory, 1, 0, "live one"},
      {ZEP::SearchMemory, 2, 0, nullptr},
      {ZEP::SearchExternal, 1, 1, "backend one"},
      {ZEP::SearchBoth, 1, 0, "live one"},
      {ZEP::SearchBoth, 2, 1, "backend two"},
      {ZEP::SearchBoth, 3, 1, nullptr},
  };
  for (const Case& c : cases) {
    const int before = world.counters.backendByKey;
    const ZEPObject found = Find(c.id, static_cast<ZEP::SearchScope>(c.scope));
    EXPECT_EQ(world.counters.backendByKey - before, c.backendCalls) << c.scope << "/" << c.id;
    if (c.name == nullptr) {
      EXPECT_EQ(found.GetInternalObjectP(), nullptr) << c.scope << "/" << c.id;
    } else {
      EXPECT_EQ(found.GetData("NAME").AsString(), c.name) << c.scope << "/" << c.id;
    }
  }
  EXPECT_EQ(SlotValue(), 0);
}

TEST_F(CacheTest, AnInvalidObjectInMemoryFallsThroughToTheBackend) {
  cls->rows.push_back(Row(1, "backend"));
  ZEPObject live = cls->Load(Row(1, "live"));
  TestClass::Impl(live)->valid = false;
  EXPECT_EQ(Find(1, ZEP::SearchBoth).GetData("NAME").AsString(), "backend");
  EXPECT_EQ(world.counters.backendByKey, 1);
}

TEST_F(CacheTest, BadLookupsReportWithoutAskingTheBackend) {
  struct Case {
    const char* what;
    unsigned index;
    mvvector<ZEPData> values;
    bool readable;
    int error;
  };
  const Case cases[] = {
      {"key index", 1, Row(1), true, ZEPMsg::KeyIndexInvalid},
      {"not readable", 0, Row(1), false, ZEPMsg::ClassNotReadable},
      {"too many values", 0, Row(1, 2), true, ZEPMsg::KeyValueCount},
      {"no values", 0, Row(), true, ZEPMsg::KeyValueCount},
  };
  for (const Case& c : cases) {
    world.adapter->readable = c.readable;
    EXPECT_EQ(cls->GetObject(c.index, c.values, ZEP::SearchBoth).GetInternalObjectP(), nullptr) << c.what;
    EXPECT_EQ(SlotValue(), c.error) << c.what;
  }
  EXPECT_EQ(world.counters.backendByKey, 0);
}

class AfterGetExit : public ZEPClassObjectUE {
 public:
  void OnBeforeGetObject(ZEPStatus&, const ZEPClass&, ZEPObject&, unsigned int, const mvvector<ZEPData>&,
                         ZEP::SearchScope) override {
    ++before;
  }
  void OnAfterGetObject(ZEPStatus& Stt, const ZEPClass&, ZEPObject& Object) override {
    ++after;
    seen = Object;
    Stt.Add(ZEPError(ZEPMsg::NoKey));  // dropped by the lookup
  }
  int before = 0;
  int after = 0;
  ZEPObject seen;
};

TEST_F(CacheTest, OnlyTheAfterExitFiresAndItsStatusIsDropped) {
  AfterGetExit exit;
  cls->ObjectUE().Advise(exit);
  ZEPObject a = cls->Load(Row(1, "a"));
  EXPECT_EQ(Find(1), a);
  EXPECT_EQ(Find(2).GetInternalObjectP(), nullptr);
  EXPECT_EQ(exit.before, 0);
  EXPECT_EQ(exit.after, 2);
  EXPECT_EQ(SlotValue(), 0);
  cls->ObjectUE().UnAdvise(exit);
}

// A cached object whose key changes must leave the cache when it goes; the
// old text must not find it while it lives.
TEST_F(CacheTest, ChangingTheKeyOfACachedObject) {
  ZEPObject o = cls->Load(Row(1, "a"));
  ASSERT_EQ(Find(1), o);
  ASSERT_TRUE(o.SetKey(0, Row(9)).IsOk());
  EXPECT_EQ(Find(1).GetInternalObjectP(), nullptr);
  o = ZEPObject();
  EXPECT_EQ(world.counters.objectsFreed, 1);
  // A new object filed under the old text is found, not the freed one.
  ZEPObject again = cls->Load(Row(1, "b"));
  EXPECT_EQ(Find(1).GetData("NAME").AsString(), "b");
  EXPECT_EQ(Find(9).GetInternalObjectP(), nullptr);
}

// Freeing an object can release another object of the same class (here its
// referenced parent); that one is freed too, not left without handles in
// the cache.
TEST_F(CacheTest, ObjectsReleasedByAFreedObjectAreFreed) {
  TestClass* emp = world.MakeClass("EMP", {{"ID", ZEP::Integer}, {"BOSS", ZEP::Integer}});
  ASSERT_TRUE(emp->Key("PK", {"ID"}).IsOk());
  ASSERT_TRUE(emp->ForeignKey("BOSS_FK", *emp, 0, {"BOSS"}).IsOk());
  emp->rows.push_back(Row(1, 1));
  {
    ZEPObject worker = emp->Load(Row(2, 1));
    ASSERT_EQ(emp->GetObject(0, ZEPData(2), ZEP::SearchMemory), worker);  // fills the key set
    ASSERT_TRUE(worker.GetForeignObject(0u).IsValid());                    // loads the boss
    EXPECT_EQ(world.counters.objectsMade, 2);
  }
  EXPECT_EQ(world.counters.objectsFreed, 2);
  EXPECT_EQ(emp->GetObject(0, ZEPData(1), ZEP::SearchMemory).GetInternalObjectP(), nullptr);
}

TEST_F(CacheTest, DisconnectDetachesEveryObjectAndWarnsOnlyInDevelopment) {
  struct Case {
    bool development;
    bool iterator;  // an iterator still holds the class
    unsigned warnings;
  };
  const Case cases[] = {{false, true, 0}, {true, false, 1}, {true, true, 2}};
  for (const Case& c : cases) {
    zeptest::World w;
    TestClass* k = w.MakeClass("K", {{"ID", ZEP::Integer}});
    ASSERT_TRUE(k->Key("PK", {"ID"}).IsOk());
    ZEPObject held = k->Load(Row(1));
    ZEPIterator it;
    if (c.iterator) it = zeptest::TestIterator::Make(*k, {});
    MVSetInDevelopmentEnvironment(c.development);
    const ZEPStatus result = ZEPClassTestHook::Disconnect(*k);
    MVSetInDevelopmentEnvironment(false);
    EXPECT_EQ(result.GetNbStatus(), c.warnings);
    if (c.iterator && c.development) {
      EXPECT_TRUE(result.Is(ZEPMsg::ClassStillReferenced));
    }
    EXPECT_EQ(held.GetClassP(), nullptr);
    held = ZEPObject();
    EXPECT_EQ(w.counters.objectsFreed, 1);
  }
}

TEST_F(CacheTest, TheClassOutlivesItsObjectsWhateverTheOrder) {
  ZEPObject a = cls->Load(Row(1, "a"));
  ZEPObject b = cls->Load(Row(2, "b"));
  ASSERT_EQ(Find(1), a);
  world.classes.clear();  // the connection's hold goes first
  EXPECT_EQ(a.GetClassP()->NbRef(), 2u);
  a = ZEPObject();
  b = ZEPObject();  // the last object frees the class from inside the cache
  EXPECT_EQ(world.counters.objectsFreed, 2);
}

// Handles on the objects of one class may be copied and dropped on several
// threads while lookups run.
TEST_F(CacheTest, ConcurrentHandlesAndLookups) {
  std::vector<ZEPObject> objects;
  for (int i = 0; i < 20; ++i) objects.push_back(cls->Load(Row(i, "x")));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, &objects, t] {
      for (int round = 0; round < 2000; ++round) {
        ZEPObject copy = objects[(round + t) % objects.size()];
        ZEPObject made = cls->Load(Row(1000 + t, "tmp"));
        ZEPObject found = cls->GetObject(0, ZEPData(round % 20), ZEP::SearchMemory);
        if (found.GetInternalObjectP() == nullptr) ADD_FAILURE() << "lost " << round % 20;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const ZEPObject& o : objects) EXPECT_EQ(o.GetInternalObjectP()->GetRefCount(), 1u);
  objects.clear();
  EXPECT_EQ(world.counters.objectsFreed, world.counters.objectsMade);
}

// Handles copied and dropped on several threads without the class's lock:
// whichever thread drops the last one frees the object once, and it leaves
// the cache; counts that go up and down beside the last handle stay exact.
TEST_F(CacheTest, TheLastHandleOfAnObjectSharedByThreadsFreesItOnce) {
  constexpr int kThreads = 4;
  for (int round = 0; round < 50; ++round) {
    const int freedBefore = world.counters.objectsFreed;
    ZEPObject shared = cls->Load(Row(round, "shared"));
    ASSERT_EQ(Find(round), shared);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&shared, &ready, &go] {
        ZEPObject mine = shared;
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 500; ++i) {
          ZEPObject a = mine;
          ZEPObject b = a;
          a = ZEPObject();
        }
      });  // mine goes here, in any order with the others and the main handle
    }
    while (ready.load() != kThreads) std::this_thread::yield();
    EXPECT_EQ(shared.GetInternalObjectP()->GetRefCount(), 1u + kThreads);
    go.store(true);
    shared = ZEPObject();
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(world.counters.objectsFreed, freedBefore + 1) << round;
    EXPECT_EQ(Find(round).GetInternalObjectP(), nullptr) << round;
  }
}

}  // namespace
