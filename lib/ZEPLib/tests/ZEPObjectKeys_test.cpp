// ZEPInternalObject keys and references: reading and writing keys and
// foreign keys, setting a foreign key from values, objects and iterations,
// and the cached referenced objects.
#include <gtest/gtest.h>

#include <string>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPError.h"
#include "ZEPIterator.h"
#include "ZEPObject.h"
#include "support/ZEPTestAdapter.h"

namespace {

using zeptest::Row;
using zeptest::TestClass;

// CUST(ID, REGION, CODE) with key PK(ID, REGION) and key BY_CODE(CODE);
// ORD(ID, CUST_ID, CUST_REGION, NOTE) with key PK(ID) and foreign key
// CUST_FK(CUST_ID, CUST_REGION) to CUST's PK.
class KeysTest : public testing::Test {
 protected:
  void SetUp() override {
    ZEPAdapter::gGetError(true);
    cust = world.MakeClass("CUST", {{"ID", ZEP::Integer}, {"REGION", ZEP::String}, {"CODE", ZEP::String}});
    ASSERT_TRUE(cust->Key("PK", {"ID", "REGION"}).IsOk());
    ASSERT_TRUE(cust->Key("BY_CODE", {"CODE"}).IsOk());
    ord = world.MakeClass("ORD", {{"ID", ZEP::Integer},
                                  {"CUST_ID", ZEP::Integer},
                                  {"CUST_REGION", ZEP::String},
                                  {"NOTE", ZEP::String}});
    ASSERT_TRUE(ord->Key("PK", {"ID"}).IsOk());
    ASSERT_TRUE(ord->ForeignKey("CUST_FK", *cust, 0, {"CUST_ID", "CUST_REGION"}).IsOk());
    cust->rows.push_back(Row(1, "N", "C1"));
    cust->rows.push_back(Row(2, "S", "C2"));
  }
  void TearDown() override { ZEPAdapter::gGetError(true); }

  static int SlotValue() {
    const ZEPStatus slot = ZEPAdapter::gGetError(true);
    return slot.GetNbStatus() == 0 ? 0 : slot.GetVal();
  }
  static std::string Text(const mvvector<ZEPData>& prmValues) {
    std::string text;
    for (const ZEPData& v : prmValues) text += std::string(v.AsCharP("<null>")) + ";";
    return text;
  }

  zeptest::World world;
  TestClass* cust = nullptr;
  TestClass* ord = nullptr;
};

TEST_F(KeysTest, BadIndexesAndCounts) {
  ZEPObject o = ord->Load(Row(10, 1, "N", "note"));
  mvvector<ZEPData> values = Row("untouched");
  struct Case {
    const char* what;
    ZEPStatus result;
    int value;
  };
  const Case cases[] = {
      {"GetKey", o.GetKey(1, values), ZEPMsg::KeyIndexInvalid},
      {"SetKey index", o.SetKey(1, Row(1)), ZEPMsg::KeyIndexInvalid},
      {"SetKey count", o.SetKey(0, Row()), ZEPMsg::KeyValueCount},
      {"GetForeignKey", o.GetForeignKey(1, values), ZEPMsg::ForeignKeyIndexInvalid},
      {"SetForeignKey values", o.SetForeignKey(1, Row(1, "N")), ZEPMsg::ForeignKeyIndexInvalid},
      {"SetForeignKey other key", o.SetForeignKey(1, 1, Row("C1")), ZEPMsg::ForeignKeyIndexInvalid},
      {"SetForeignKey object", o.SetForeignKey(1, ZEPObject()), ZEPMsg::ForeignKeyIndexInvalid},
      {"SetForeignKey condition", o.SetForeignKey(1, std::string("x")), ZEPMsg::ForeignKeyIndexInvalid},
      {"SetForeignKey count", o.SetForeignKey(0, Row(1)), ZEPMsg::KeyValueCount},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.GetVal(), c.value) << c.what;
    EXPECT_EQ(c.result.GetSeverity(), ZEP::Error) << c.what;
    EXPECT_STRNE(c.result.GetFile(), "") << c.what;
  }
  EXPECT_EQ(Text(values), "untouched;");
  EXPECT_EQ(Text(Row(o.GetData(0u), o.GetData(1u), o.GetData(2u))), "10;1;N;");  // nothing changed
  EXPECT_EQ(o.GetForeignObject(1u).GetInternalObjectP(), nullptr);
  EXPECT_EQ(SlotValue(), ZEPMsg::KeyIndexInvalid);
}

TEST_F(KeysTest, KeysReadAndWriteInKeyOrder) {
  ZEPObject c = cust->Create();
  ASSERT_TRUE(c.SetKey(0, Row(5, "W")).IsOk());
  mvvector<ZEPData> values;
  ASSERT_TRUE(c.GetKey(0, values).IsOk());
  EXPECT_EQ(Text(values), "5;W;");
  EXPECT_EQ(c.GetUniqueKey(0u, "-"), "5-W");
  // SetKey sets what it can and collects the failures.
  class Picky : public zeptest::TestObject {
   public:
    using TestObject::TestObject;

   protected:
    ZEPStatus vSetData(unsigned prmAttrPos, const ZEPData& prmValue) override {
      if (prmAttrPos == 0) return ZEPError(ZEPMsg::TypeMismatch);
      return TestObject::vSetData(prmAttrPos, prmValue);
    }
  };
  ZEPObject p = (new Picky(*cust, mvvector<ZEPData>(), world.counters))->NewObject();
  EXPECT_EQ(p.SetKey(0, Row(6, "E")).GetVal(), ZEPMsg::TypeMismatch);
  EXPECT_EQ(p.GetData(1u).AsString(), "E");
}

TEST_F(KeysTest, ForeignKeyFromValuesOfTheReferencedKey) {
  ZEPObject o = ord->Create();
  EXPECT_TRUE(o.SetForeignKey(0, Row(2, "S")).IsOk());
  mvvector<ZEPData> values;
  ASSERT_TRUE(o.GetForeignKey(0, values).IsOk());
  EXPECT_EQ(Text(values), "2;S;");
}

TEST_F(KeysTest, ForeignKeyFromAnotherKeyLooksTheObjectUp) {
  ZEPObject o = ord->Create();
  // In memory first.
  ZEPObject live = cust->Load(Row(7, "E", "C7"));
  EXPECT_TRUE(o.SetForeignKey(0, 1, Row("C7")).IsOk());
  EXPECT_EQ(o.GetData("CUST_ID").AsInteger(), 7);
  EXPECT_EQ(world.counters.backendByKey, 0);
  // Then the backend.
  EXPECT_TRUE(o.SetForeignKey(0, 1, Row("C2")).IsOk());
  EXPECT_EQ(o.GetData("CUST_REGION").AsString(), "S");
  EXPECT_EQ(world.counters.backendByKey, 1);
  // No such object: the empty handle's 3021.
  EXPECT_EQ(o.SetForeignKey(0, 1, Row("C9")).GetVal(), ZEPMsg::InvalidObject);
  EXPECT_EQ(o.GetData("CUST_REGION").AsString(), "S");
}

TEST_F(KeysTest, ForeignKeyFromAnObject) {
  ZEPObject o = ord->Create();
  ZEPObject c = cust->Load(Row(3, "X", "C3"));
  EXPECT_TRUE(o.SetForeignKey(0, c).IsOk());
  EXPECT_EQ(o.GetData("CUST_ID").AsInteger(), 3);
  ZEPObject other = ord->Load(Row(1, 1, "N", ""));
  EXPECT_EQ(o.SetForeignKey(0, other).GetVal(), ZEPMsg::NoMatch);
  EXPECT_EQ(o.SetForeignKey(0, ZEPObject()).GetVal(), ZEPMsg::InvalidObject);
  EXPECT_EQ(o.GetData("CUST_ID").AsInteger(), 3);
}

TEST_F(KeysTest, ForeignKeyFromAnIteration) {
  ZEPObject o = ord->Create();
  auto* impl = TestClass::Impl(o);
  ZEPObject c1 = cust->Load(Row(1, "N", "C1"));
  ZEPObject c2 = cust->Load(Row(2, "S", "C2"));
  struct Case {
    std::vector<ZEPObject> objects;
    int value;  // 0: set from the first object
  };
  const Case cases[] = {
      {{}, ZEPMsg::ObjectNotFound},
      {{c1, c2}, ZEPMsg::SeveralObjects},
      {{ZEPObject()}, ZEPMsg::InvalidObject},
      {{c2}, 0},
  };
  for (const Case& c : cases) {
    ZEPIterator it = zeptest::TestIterator::Make(*cust, c.objects);
    const ZEPStatus result = impl->SetForeignKeyFromIterator(0, it);
    EXPECT_EQ(result.GetNbStatus() == 0 ? 0 : result.GetVal(), c.value);
  }
  EXPECT_EQ(o.GetData("CUST_ID").AsInteger(), 2);
  ZEPIterator none;
  EXPECT_EQ(impl->SetForeignKeyFromIterator(0, none).GetVal(), ZEPMsg::ObjectNotFound);
  // Until classes make iterators, a condition selects nothing.
  EXPECT_EQ(o.SetForeignKey(0, std::string("CODE = 'C1'")).GetVal(), ZEPMsg::ObjectNotFound);
}

TEST_F(KeysTest, ReferencedObjectIsLookedUpOnceAndForgottenByWrites) {
  ZEPObject o = ord->Load(Row(10, 1, "N", "note"));
  const ZEPObject first = o.GetForeignObject(0u);
  ASSERT_TRUE(first.IsValid());
  EXPECT_EQ(o.GetForeignObject(0u), first);
  EXPECT_EQ(world.counters.backendByKey, 1);
  // Writing another attribute keeps it.
  ASSERT_TRUE(o.SetData("NOTE", ZEPData("n2")).IsOk());
  EXPECT_EQ(o.GetForeignObject(0u), first);
  // Every way of writing the foreign key's attributes forgets it.
  struct Case {
    const char* what;
    ZEPStatus (*write)(ZEPObject&);
    int id;
  };
  const Case cases[] = {
      {"SetForeignKey", [](ZEPObject& x) { return x.SetForeignKey(0, Row(2, "S")); }, 2},
      {"SetData by name", [](ZEPObject& x) { return x.SetData("CUST_ID", ZEPData(1)); }, 0},
      {"SetData", [](ZEPObject& x) { return x.SetData(2u, ZEPData("N")); }, 1},
  };
  for (const Case& c : cases) {
    o.GetForeignObject(0u);
    ASSERT_TRUE(c.write(o).IsOk()) << c.what;
    const ZEPObject now = o.GetForeignObject(0u);
    EXPECT_EQ(now.GetData(0u).AsInteger(0), c.id) << c.what;  // 0: no such customer
  }
}

TEST_F(KeysTest, AnEmptyReferenceStaysEmpty) {
  ZEPObject o = ord->Load(Row(10, 9, "Z", ""));
  EXPECT_EQ(o.GetForeignObject(0u).GetInternalObjectP(), nullptr);
  cust->rows.push_back(Row(9, "Z", "C9"));
  EXPECT_EQ(o.GetForeignObject(0u).GetInternalObjectP(), nullptr);
  EXPECT_EQ(world.counters.backendByKey, 1);
  EXPECT_EQ(SlotValue(), 0);
}

TEST_F(KeysTest, PathsFollowForeignKeys) {
  TestClass* line = world.MakeClass("LINE", {{"ID", ZEP::Integer}, {"ORD_ID", ZEP::Integer}});
  ASSERT_TRUE(line->ForeignKey("ORD_FK", *ord, 0, {"ORD_ID"}).IsOk());
  ord->rows.push_back(Row(10, 1, "N", "ok"));
  ord->rows.push_back(Row(11, 8, "Q", "no customer"));
  const mvvector<const ZEPForeignKey*> path{line->GetForeignKeyP(0u), ord->GetForeignKeyP(0u)};

  ZEPObject good = line->Load(Row(1, 10));
  EXPECT_EQ(good.GetForeignObject(path).GetData("CODE").AsString(), "C1");
  ZEPObject broken = line->Load(Row(2, 11));
  EXPECT_EQ(broken.GetForeignObject(path).GetInternalObjectP(), nullptr);
  EXPECT_EQ(good.GetForeignObject(mvvector<const ZEPForeignKey*>()), good);
  EXPECT_EQ(SlotValue(), 0);
}

}  // namespace
