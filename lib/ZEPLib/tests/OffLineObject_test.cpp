// Tests of the sample objects, their factory and their iterator.
#include "OffLineObject.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPError.h"
#include "ZEPVector.h"
#include "support/ZEPTestAdapter.h"

namespace {

using zeptest::Row;

class OffLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEPAdapter::gGetError(true);
    OffLineObject::gSeed(42);
    cls = world.MakeClass("SAMPLE", {{"ID", ZEP::Integer},
                                     {"NAME", ZEP::String},
                                     {"ITEMS", ZEP::Vector},
                                     {"FLAG", ZEP::Boolean},
                                     {"SPAN", ZEP::Duration},
                                     {"PRICE", ZEP::Float},
                                     {"WHEN", ZEP::DateTime},
                                     {"KIND", ZEP::ValueList},
                                     {"REF", ZEP::Object},
                                     {"BLOB", ZEP::UserType},
                                     {"NOTHING", ZEP::Null}});
    cls->Key("PK", {"ID", "NAME"});
  }
  void TearDown() override { ZEPAdapter::gGetError(true); }

  ZEPObject Make(bool prmNew) { return (new OffLineObject(*cls, prmNew))->NewObject(); }
  static int TakeError() {
    const ZEPStatus s = ZEPAdapter::gGetError(true);
    return s.GetNbStatus() == 0 ? 0 : s.GetVal();
  }

  zeptest::World world;
  zeptest::TestClass* cls = nullptr;
  ZEPObjectFactory factory;
};

TEST_F(OffLineTest, GeneratedValuesFollowTheAttributeTypes) {
  const long before = static_cast<long>(std::time(nullptr));
  ZEPObject o = Make(true);
  EXPECT_TRUE(o.IsNew());
  EXPECT_FALSE(o.IsModified());
  EXPECT_TRUE(o.IsReadable());
  EXPECT_TRUE(o.IsWritable());

  struct Case {
    const char* attr;
    ZEP::DataType type;
  };
  const Case cases[] = {
      {"ID", ZEP::Integer},  {"NAME", ZEP::String},    {"ITEMS", ZEP::Vector},   {"FLAG", ZEP::Boolean},
      {"SPAN", ZEP::Integer}, {"PRICE", ZEP::Float},   {"WHEN", ZEP::DateTime},  {"KIND", ZEP::Undefined},
      {"REF", ZEP::Object},  {"BLOB", ZEP::UserType}, {"NOTHING", ZEP::Null},
  };
  for (const Case& c : cases) EXPECT_EQ(o.GetData(c.attr).GetType(), c.type) << c.attr;

  const long id = o.GetData("ID").AsInteger();
  EXPECT_GE(id, 0);
  EXPECT_LE(id, 32767);
  const std::string name = o.GetData("NAME").AsString();
  ASSERT_GT(name.size(), 4u);
  EXPECT_EQ(name.substr(0, 4), "NAME");
  EXPECT_EQ(name.find_first_not_of("0123456789", 4), std::string::npos) << name;
  EXPECT_FALSE(o.GetData("FLAG").AsBoolean());
  EXPECT_GE(o.GetData("WHEN").GetInternal().AsDateTime(), before);
  EXPECT_EQ(o.GetCount("ITEMS"), 0u);
  EXPECT_TRUE(o.GetData("ITEMS").AsVector().IsValid());
  EXPECT_EQ(o.GetData("REF").AsObject().GetInternalObjectP(), nullptr);
  EXPECT_EQ(TakeError(), 0);

  EXPECT_FALSE(Make(false).IsNew());
}

TEST_F(OffLineTest, TheSeedFixesTheValues) {
  OffLineObject::gSeed(7);
  const ZEPObject a = Make(true);
  OffLineObject::gSeed(7);
  const ZEPObject b = Make(true);
  EXPECT_EQ(a.GetData("ID").AsInteger(), b.GetData("ID").AsInteger());
  EXPECT_EQ(a.GetData("NAME").AsString(), b.GetData("NAME").AsString());
}

TEST_F(OffLineTest, SetDataIsStrict) {
  ZEPObject o = Make(false);
  const long id = o.GetData("ID").AsInteger();
  struct Case {
    const char* label;
    unsigned attr;
    ZEPData value;
    int expected;
  };
  const Case cases[] = {
      {"Float into Integer", 0, ZEPData(1.5), ZEPMsg::InvalidObject},
      {"Null into Integer", 0, ZEPData(0L, ZEP::Null), ZEPMsg::InvalidObject},
      {"Duration into Integer", 0, ZEPData(5L, ZEP::Duration), ZEPMsg::InvalidObject},
      {"text into Integer", 0, ZEPData("12"), ZEPMsg::InvalidObject},
      {"bad order", 99, ZEPData(1), ZEPMsg::AttributeUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(o.SetData(c.attr, c.value).GetVal(), c.expected);
  }
  EXPECT_EQ(o.GetData("ID").AsInteger(), id);
  EXPECT_FALSE(o.IsModified());

  EXPECT_TRUE(o.SetData("ID", ZEPData(5L, ZEP::Integer)).IsOk());
  EXPECT_EQ(o.GetData("ID").AsInteger(), 5);
  EXPECT_TRUE(o.IsModified());
  // A Duration attribute takes a Duration only (it was generated as Integer).
  EXPECT_TRUE(o.SetData("SPAN", ZEPData(60L, ZEP::Duration)).IsOk());
}

TEST_F(OffLineTest, VectorPositions) {
  ZEPObject o = Make(true);
  const unsigned items = 2;
  ZEPObject e[4] = {Make(true), Make(true), Make(true), Make(true)};
  // Append, append, insert at the front, insert at the end (= count).
  struct Add {
    int pos;
    int expected;
  };
  const Add adds[] = {{-1, 0}, {-1, 0}, {0, 0}, {3, 0}, {5, ZEPMsg::InvalidObject}, {-2, ZEPMsg::InvalidObject}};
  const ZEPObject* which[] = {&e[0], &e[1], &e[2], &e[3], &e[0], &e[0]};
  for (unsigned i = 0; i < sizeof adds / sizeof adds[0]; ++i) {
    const ZEPStatus s = o.AddVectorData(items, *which[i], adds[i].pos);
    EXPECT_EQ(s.GetNbStatus() == 0 ? 0 : s.GetVal(), adds[i].expected) << i;
  }
  EXPECT_FALSE(o.IsModified());
  ASSERT_EQ(o.GetCount(items), 4u);
  const ZEPData wholeValue = o.GetData(items);
  const ZEPVector& whole = wholeValue.AsVector();
  const ZEPObject order[] = {e[2], e[0], e[1], e[3]};
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(whole[i], order[i]) << i;

  // Reading a part: from 1, two elements; from the end: empty; beyond: 3051.
  const ZEPData part = o.GetData(items, 1, 2);
  ASSERT_EQ(part.AsVector().size(), 2u);
  EXPECT_EQ(part.AsVector()[0], e[0]);
  EXPECT_EQ(o.GetData(items, 4, ZEPObject::AllElements).AsVector().size(), 0u);
  EXPECT_EQ(o.GetData(items, 4, ZEPObject::AllElements).GetType(), ZEP::Vector);
  EXPECT_EQ(TakeError(), 0);
  EXPECT_EQ(o.GetData(items, 5, ZEPObject::AllElements).GetType(), ZEP::Undefined);
  EXPECT_EQ(TakeError(), ZEPMsg::EndOfIteration);

  // Deleting: the count itself is out of range; a position; -1 empties.
  EXPECT_EQ(o.DelVectorData(items, 4).GetVal(), ZEPMsg::InvalidObject);
  EXPECT_TRUE(o.DelVectorData(items, 0).IsOk());
  EXPECT_EQ(o.GetData(items).AsVector()[0], e[0]);
  EXPECT_TRUE(o.DelVectorData(items, -1).IsOk());
  EXPECT_EQ(o.GetCount(items), 0u);

  // Not a vector, or no attribute at all: 3071.
  EXPECT_EQ(o.AddVectorData(0u, e[0], -1).GetVal(), ZEPMsg::AttributeUnknown);
  EXPECT_EQ(o.DelVectorData(0u, -1).GetVal(), ZEPMsg::AttributeUnknown);
  EXPECT_EQ(o.GetCount(0u), 0u);
  EXPECT_EQ(TakeError(), ZEPMsg::AttributeUnknown);
  EXPECT_EQ(o.GetData(99u).GetType(), ZEP::Undefined);
  EXPECT_EQ(TakeError(), ZEPMsg::AttributeUnknown);
}

// A vector written into the object becomes the object's own: adding to the
// attribute must not change the caller's value, and a vector the value only
// borrowed may go away.
TEST_F(OffLineTest, AWrittenVectorIsTheObjectsOwn) {
  ZEPObject o = Make(true);
  const unsigned items = 2;
  const ZEPObject element = Make(true);
  const ZEPData mine(new ZEPVector(), ZEP::TakeOwnership);
  ASSERT_TRUE(o.SetData(items, mine).IsOk());
  ASSERT_TRUE(o.AddVectorData(items, element, -1).IsOk());
  EXPECT_EQ(mine.AsVector().size(), 0u);
  EXPECT_EQ(o.GetCount(items), 1u);
  {
    ZEPVector borrowed;
    borrowed.push_back(element);
    ASSERT_TRUE(o.SetData(items, ZEPData(&borrowed, ZEP::Reference)).IsOk());
  }
  ASSERT_TRUE(o.AddVectorData(items, element, -1).IsOk());
  EXPECT_EQ(o.GetCount(items), 2u);
  EXPECT_EQ(o.GetData(items).AsVector()[0], element);
}

// An object still held when its connection closes has no class any more: a
// write is refused instead of reaching for the class's attributes.
TEST_F(OffLineTest, ADetachedObjectRefusesWrites) {
  ZEPObject o = Make(false);
  const long id = o.GetData(0u).AsInteger();
  EXPECT_TRUE(ZEPClassTestHook::Disconnect(*cls).IsOk());
  EXPECT_EQ(o.SetData(0u, ZEPData(5L, ZEP::Integer)).GetVal(), ZEPMsg::AttributeUnknown);
  EXPECT_EQ(o.GetData(0u).AsInteger(), id);
  EXPECT_FALSE(o.IsModified());
}

TEST_F(OffLineTest, FactoryMakesNewAndKeyedObjects) {
  ZEPObject made;
  factory.NewObject(*cls, made);
  ASSERT_TRUE(made.IsValid());
  EXPECT_TRUE(made.IsNew());

  ZEPObject keyed;
  factory.GetObject(*cls, 0, Row(17, "seventeen"), keyed);
  ASSERT_TRUE(keyed.IsValid());
  EXPECT_FALSE(keyed.IsNew());
  EXPECT_EQ(keyed.GetData("ID").AsInteger(), 17);
  EXPECT_EQ(keyed.GetData("NAME").AsString(), "seventeen");

  // A value of another type keeps the generated one.
  ZEPObject mixed;
  factory.GetObject(*cls, 0, Row(1.5, "x"), mixed);
  ASSERT_TRUE(mixed.IsValid());
  EXPECT_EQ(mixed.GetData("ID").GetType(), ZEP::Integer);
  EXPECT_EQ(mixed.GetData("NAME").AsString(), "x");

  struct Case {
    unsigned key;
    mvvector<ZEPData> values;
  };
  const Case refused[] = {{0, Row(17)}, {0, Row(17, "a", "b")}, {1, Row(17, "a")}};
  for (const Case& c : refused) {
    ZEPObject out = Make(true);
    factory.GetObject(*cls, c.key, c.values, out);
    EXPECT_EQ(out.GetInternalObjectP(), nullptr);
  }
}

// A factory of an adapter's own, deleted through the base.
class CountingFactory : public ZEPObjectFactory {
 public:
  explicit CountingFactory(int& prmCount) : count(prmCount) {}
  void NewObject(ZEPClass& prmClass, ZEPObject& prmObject) override {
    ++count;
    ZEPObjectFactory::NewObject(prmClass, prmObject);
  }
  int& count;
};

TEST_F(OffLineTest, IteratorYieldsItsCountOnce) {
  int made = 0;
  ZEPObjectFactory* own = new CountingFactory(made);
  {
    ZEPIterator it = (new OffLineIterator(*own, *cls, 3))->NewIterator();
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(it.GetNext().IsOk());
      EXPECT_TRUE(it.GetObject().IsValid());
      EXPECT_EQ(it.GetData("ID").GetType(), ZEP::Integer);
    }
    EXPECT_EQ(it.GetNext().GetVal(), ZEPMsg::EndOfIteration);
    EXPECT_EQ(it.GetObject().GetInternalObjectP(), nullptr);
    EXPECT_EQ(it.Reset().GetVal(), ZEPMsg::NotImplemented);
    EXPECT_EQ(it.GetNext().GetVal(), ZEPMsg::EndOfIteration);
  }
  EXPECT_EQ(made, 3);
  delete own;  // through the base: the derived destructor runs

  ZEPIterator none = (new OffLineIterator(factory, *cls, 0))->NewIterator();
  EXPECT_EQ(none.GetNext().GetVal(), ZEPMsg::EndOfIteration);
}

TEST_F(OffLineTest, RandomCountIsWithinTheGeneratorsRange) {
  // Seeded so that the count is small enough to walk.
  unsigned seed = 0;
  int expected = 0;
  for (; seed < 10000; ++seed) {
    OffLineObject::gSeed(seed);
    expected = OffLineObject::gRandom();
    if (expected < 200) break;
  }
  ASSERT_LT(expected, 200);
  OffLineObject::gSeed(seed);
  ZEPIterator it = (new OffLineIterator(factory, *cls, OffLineIterator::Random))->NewIterator();
  int n = 0;
  while (it.GetNext().IsOk()) ++n;
  EXPECT_EQ(n, expected);
  for (int i = 0; i < 1000; ++i) {
    const int r = OffLineObject::gRandom();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 32767);
  }
}

}  // namespace
