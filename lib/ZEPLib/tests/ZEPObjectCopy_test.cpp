// Tests of copying objects through a match: which entries apply to which
// pair of objects, the copy exits, failed writes, the match checks and
// values read through a foreign key of the source.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ZEPMatch.h"
#include "ZEPObject.h"
#include "support/ZEPTestAdapter.h"

namespace {

using zeptest::Names;
using zeptest::Row;
using zeptest::TestClass;

// Fills the matches built while it is advised.
class FillExit : public ZEPMatchContainerUE {
 public:
  FillExit() { ZEPMatchContainer::gInstance.UE().Advise(*this); }
  ~FillExit() override = default;
  void OnBeforeCreateMatch(ZEPStatus&, ZEPMatchBuilder& Builder) override {
    if (fill) fill(Builder);
  }
  std::function<void(ZEPMatchBuilder&)> fill;
};

// Runs a test's code around each copy.
class CopyExit : public ZEPMatchUE {
 public:
  ~CopyExit() override = default;
  void OnBeforeCopyFrom(ZEPStatus& Stt, const ZEPMatch&, const ZEPObject&, ZEPObject&) override {
    ++before;
    if (beforeAdds.GetSeverity() != ZEP::Ok) Stt.Add(beforeAdds);
  }
  void OnAfterCopyFrom(ZEPStatus& Stt, const ZEPMatch&, const ZEPObject&, ZEPObject&) override {
    ++after;
    afterSkip = Stt.Is(ZEPMsg::SkipDefault);
  }
  int before = 0;
  int after = 0;
  bool afterSkip = false;
  ZEPStatus beforeAdds;
};

// A target object whose write of one attribute fails.
class FailingObject : public zeptest::TestObject {
 public:
  FailingObject(ZEPClass& prmClass, zeptest::Counters& prmCounters, unsigned prmFailAt, ZEPStatus prmFailure)
      : zeptest::TestObject(prmClass, mvvector<ZEPData>(), prmCounters), failAt(prmFailAt), failure(prmFailure) {}
  using zeptest::TestObject::vSetData;
  ZEPStatus vSetData(unsigned prmAttrPos, const ZEPData& prmValue) override {
    ++writes;
    if (prmAttrPos == failAt) return failure;
    return zeptest::TestObject::vSetData(prmAttrPos, prmValue);
  }
  unsigned failAt;
  ZEPStatus failure;
  int writes = 0;
};

// A class that counts another class as its parent.
class ChildClass : public TestClass {
 public:
  ChildClass(ZEPConnection& prmConnection, const std::string& prmName, std::initializer_list<AttrDef> prmAttrs,
             zeptest::Counters& prmCounters, const ZEPClass& prmParent)
      : TestClass(prmConnection, prmName, prmAttrs, prmCounters), parentP(&prmParent) {}
  bool vIsDescendentOf(const ZEPClass* prmOther, bool prmDirect) const override {
    return prmOther == parentP || TestClass::vIsDescendentOf(prmOther, prmDirect);
  }
  const ZEPClass* parentP;
};

class ZEPObjectCopyTest : public ::testing::Test {
 protected:
  void SetUp() override { ZEPAdapter::gGetError(true); }
  void TearDown() override { ZEPAdapter::gGetError(true); }

  const ZEPMatch* MatchOf(const ZEPClass& prmSource, const ZEPClass& prmTarget,
                          std::function<void(ZEPMatchBuilder&)> prmFill) {
    filler.fill = std::move(prmFill);
    const ZEPMatch* match = ZEPMatchContainer::gMatchClass(prmSource, prmTarget, false);
    filler.fill = nullptr;
    return match;
  }
  static void Add(ZEPMatchBuilder& prmBuilder, const char* prmSource, const char* prmTarget, int prmActive,
                  ZEPMatch::Status prmStatus = ZEPMatch::Matched) {
    EXPECT_TRUE(
        prmBuilder.Match(prmSource, prmTarget, prmStatus, ZEPMatch::Active(prmActive), ZEPMatch::Sync).IsOk())
        << prmTarget;
  }
  // The attributes of prmObject that were written.
  static std::string Written(const ZEPObject& prmObject) {
    std::string names;
    zeptest::TestObject* objectP = TestClass::Impl(prmObject);
    const ZEPClass& cls = *prmObject.GetClassP();
    for (unsigned i = 0; i < cls.GetNbAttribute(); ++i)
      if (objectP->GetModifiedFields()[i]) names += cls.GetAttribute(i).GetName();
    return names;
  }

  zeptest::World w;
  FillExit filler;
};

TEST_F(ZEPObjectCopyTest, EntriesApplyByTheirActiveBits) {
  enum { I = ZEPMatch::Insert, U = ZEPMatch::Update, B = ZEPMatch::Both, T = ZEPMatch::Template,
         R = ZEPMatch::Replication };
  // One attribute per kind of entry: A insert only, B update only, C both
  // but Manual, D a key lookup, E both with Template, F both with
  // Replication, G both with both, V a vector.
  const std::initializer_list<TestClass::AttrDef> attrs = {{"A", ZEP::String}, {"B", ZEP::String}, {"C", ZEP::String}, {"D", ZEP::Integer},
                {"E", ZEP::String}, {"F", ZEP::String}, {"G", ZEP::String},
                                                             {"V", ZEP::Vector}};
  auto fill = [&](ZEPMatchBuilder& b) {
    Add(b, "A", "A", I);
    Add(b, "B", "B", U);
    Add(b, "C", "C", B, ZEPMatch::Manual);
    Add(b, "D", "PK.D", B);
    Add(b, "E", "E", B | T);
    Add(b, "F", "F", B | R);
    Add(b, "G", "G", B | T | R);
    Add(b, "V", "V", B);
  };
  auto make = [&](const std::string& prmName, ZEPConnection& prmConnection) {
    MVSmartPtr<TestClass> cls(new TestClass(prmConnection, prmName, attrs, w.counters));
    EXPECT_TRUE(cls->Key("PK", Names{"D"}).IsOk());
    return cls;
  };
  MVSmartPtr<zeptest::TestConnection> replica(new zeptest::TestConnection(*w.adapter, "Replica"));
  w.connection->SetSchemaType("ERP");
  replica->SetSchemaType("ERP");
  MVSmartPtr<TestClass> source = make("ITEM", *w.connection);
  MVSmartPtr<TestClass> other = make("OTHER", *w.connection);
  MVSmartPtr<TestClass> twin = make("ITEM", *replica);
  const auto values = Row("a", "b", "c", 4, "e", "f", "g", ZEPData(0L, ZEP::Null));
  const ZEPObject src = source->Load(values);

  const struct Case {
    const char* what;
    TestClass* target;
    bool loaded;
    bool deep;
    const char* written;
  } cases[] = {
      {"new target", other, false, true, "AEFGV"},
      {"loaded target", other, true, true, "BEFGV"},
      {"not deep", other, false, false, "AEFG"},
      // In one connection with a schema type, both flags hold.
      {"same class object: Template and Replication entries", source, false, true, "G"},
      {"same name and schema type: Replication entries", twin, false, true, "FG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MatchOf(*source, *c.target, fill);
    ZEPObject target = c.loaded ? c.target->Load(Row("", "", "", 9, "", "", "", ZEPData(0L, ZEP::Null)))
                                : c.target->Create();
    EXPECT_TRUE(target.CopyFrom(src, c.deep, nullptr).IsOk());
    EXPECT_EQ(Written(target), c.written);
  }
  // The values arrive converted to the target's type.
  ZEPObject target = other->Create();
  ASSERT_TRUE(target.CopyFrom(src, true, nullptr).IsOk());
  EXPECT_STREQ(target.GetData("A").AsCharP(""), "a");
  EXPECT_TRUE(ZEPAdapter::gGetError(true).IsOk());

  // With the schema types cleared the twin is a plain other class.
  ZEPMatchContainer::gUnmatchClass(*source, *twin);
  w.connection->SetSchemaType("");
  replica->SetSchemaType("");
  MatchOf(*source, *twin, fill);
  ZEPObject plain = twin->Create();
  ASSERT_TRUE(plain.CopyFrom(src, true, nullptr).IsOk());
  EXPECT_EQ(Written(plain), "AEFGV");
}

TEST_F(ZEPObjectCopyTest, ExitsSkipMarkerAndFailedWrites) {
  TestClass* source = w.MakeClass("SRC", {{"X", ZEP::String}, {"Y", ZEP::String}, {"Z", ZEP::String}});
  TestClass* target = w.MakeClass("DST", {{"X", ZEP::String}, {"Y", ZEP::String}, {"Z", ZEP::String}});
  const ZEPMatch* match = MatchOf(*source, *target, [](ZEPMatchBuilder& b) { b.AutoMatch(); });
  CopyExit exit;
  match->UE().Advise(exit);
  const ZEPObject src = source->Load(Row("x", "y", "z"));

  // A before exit that leaves 3088: nothing copied, the after exits run,
  // and the marker does not come back.
  exit.beforeAdds = ZEPWarning(__FILE__, __LINE__, ZEPMsg::SkipDefault);
  ZEPObject skipped = target->Create();
  EXPECT_TRUE(skipped.CopyFrom(src, true, nullptr).IsOk());
  EXPECT_EQ(Written(skipped), "");
  EXPECT_EQ(exit.after, 1);
  EXPECT_TRUE(exit.afterSkip);
  exit.beforeAdds = ZEPStatus();

  // An Error write is collected and the copy goes on; a Fatal one ends it.
  const struct Case {
    ZEPStatus failure;
    int writes;
  } cases[] = {
      {ZEPError(__FILE__, __LINE__, ZEPMsg::NotImplemented), 3},
      {ZEPFatal(__FILE__, __LINE__, ZEPMsg::NotImplemented), 2},
  };
  for (const Case& c : cases) {
    auto* objectP = new FailingObject(*target, w.counters, 1, c.failure);
    ZEPObject failing = objectP->NewObject();
    const ZEPStatus result = failing.CopyFrom(src, true, match);
    EXPECT_EQ(result.GetSeverity(), c.failure.GetSeverity());
    EXPECT_EQ(result.GetVal(), ZEPMsg::NotImplemented);
    EXPECT_EQ(objectP->writes, c.writes);
  }
  EXPECT_EQ(exit.before, 3);
  EXPECT_EQ(exit.after, 3);

  // The iterator form copies the current object.
  ZEPIterator it = zeptest::TestIterator::Make(*source, {src});
  ASSERT_TRUE(it.GetNext().IsOk());
  ZEPObject fromIterator = target->Create();
  EXPECT_TRUE(fromIterator.CopyFrom(it, true, match).IsOk());
  EXPECT_EQ(Written(fromIterator), "XYZ");
}

// A value the target attribute refuses fails the copy with an error that
// also names the source attribute; the other values are copied.
TEST_F(ZEPObjectCopyTest, ARefusedValueNamesItsSourceAttribute) {
  TestClass* source = w.MakeClass("SRC", {{"Q", ZEP::String}, {"N", ZEP::String}});
  TestClass* target = w.MakeClass("DST", {{"Q", ZEP::Integer}, {"N", ZEP::String}});
  const ZEPMatch* match = MatchOf(*source, *target, [](ZEPMatchBuilder& b) { b.AutoMatch(); });
  ZEPObject copied = target->Create();
  const ZEPStatus result = copied.CopyFrom(source->Load(Row("abc", "kept")), true, match);
  EXPECT_EQ(result.GetSeverity(), ZEP::Error);
  EXPECT_EQ(result.GetVal(), ZEPMsg::ValueNotConvertible);
  EXPECT_EQ(result.GetContext("Source Attribute").AsString(), "Q");
  EXPECT_EQ(copied.GetData("Q").GetType(), ZEP::Null);
  EXPECT_EQ(copied.GetData("N").AsString(), "kept");
}

TEST_F(ZEPObjectCopyTest, TheMatchMustFitBothObjects) {
  TestClass* source = w.MakeClass("SRC", {{"X", ZEP::String}});
  TestClass* parent = w.MakeClass("PARENT", {{"X", ZEP::String}});
  TestClass* stranger = w.MakeClass("STRANGER", {{"X", ZEP::String}});
  MVSmartPtr<ChildClass> child(new ChildClass(*w.connection, "CHILD", {{"X", ZEP::String}}, w.counters, *parent));
  const ZEPMatch* toParent = MatchOf(*source, *parent, [](ZEPMatchBuilder& b) { b.AutoMatch(); });
  const ZEPObject src = source->Load(Row("x"));

  ZEPObject ofChild = child->Create();
  EXPECT_TRUE(ofChild.CopyFrom(src, true, toParent).IsOk());
  EXPECT_STREQ(ofChild.GetData("X").AsCharP(""), "x");

  const struct Case {
    const char* what;
    ZEPObject source;
    ZEPObject target;
    int expected;
  } cases[] = {
      {"a match of other classes", src, stranger->Create(), ZEPMsg::MatchMismatch},
      {"the classes swapped", parent->Create(), src, ZEPMsg::MatchMismatch},
      {"empty source", ZEPObject(), parent->Create(), ZEPMsg::InvalidSourceObject},
      {"empty target", src, ZEPObject(), ZEPMsg::InvalidObject},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZEPObject target = c.target;
    const ZEPStatus result = target.CopyFrom(c.source, true, toParent);
    EXPECT_EQ(result.GetSeverity(), ZEP::Error);
    EXPECT_EQ(result.GetVal(), c.expected);
  }
  // Invalid objects are refused like empty ones.
  ZEPObject invalid = parent->Create();
  TestClass::Impl(invalid)->valid = false;
  EXPECT_EQ(invalid.CopyFrom(src, true, toParent).GetVal(), ZEPMsg::InvalidObject);
}

TEST_F(ZEPObjectCopyTest, ValuesThroughAForeignKeyOfTheSource) {
  TestClass* customer = w.MakeClass("CUSTOMER", {{"NO", ZEP::Integer}, {"NAME", ZEP::String}});
  ASSERT_TRUE(customer->Key("PK", Names{"NO"}).IsOk());
  customer->rows.push_back(Row(1, "Ann"));
  TestClass* order = w.MakeClass("ORDER", {{"ID", ZEP::Integer}, {"CNO", ZEP::Integer}});
  ASSERT_TRUE(order->Key("PK", Names{"ID"}).IsOk());
  ASSERT_TRUE(order->ForeignKey("CUST", *customer, 0, Names{"CNO"}).IsOk());
  TestClass* flat = w.MakeClass("FLAT", {{"ID", ZEP::Integer}, {"CUSTNAME", ZEP::String}, {"NO", ZEP::Integer}});
  // NO stands at order 2 in both classes: a wrong write would show.
  TestClass* account = w.MakeClass("ACCOUNT", {{"A", ZEP::Integer}, {"B", ZEP::Integer}, {"NO", ZEP::Integer}});
  ASSERT_TRUE(account->Key("PK", Names{"NO"}).IsOk());
  ASSERT_TRUE(flat->ForeignKey("ACC", *account, 0, Names{"NO"}).IsOk());
  // ACC.NO names an attribute of ACCOUNT: an entry that reaches it is not
  // written into FLAT.
  MatchOf(*order, *flat, [](ZEPMatchBuilder& b) {
    Add(b, "ID", "ID", ZEPMatch::Both);
    Add(b, "CUST.NAME", "CUSTNAME", ZEPMatch::Both);
    Add(b, "ID", "ACC.NO", ZEPMatch::Both);
  });

  const struct Case {
    const char* what;
    mvvector<ZEPData> row;
    ZEP::DataType type;
    const char* text;
  } cases[] = {
      {"the referenced object", Row(7, 1), ZEP::String, "Ann"},
      {"no referenced object", Row(8, 2), ZEP::Null, ""},
      {"a null foreign key", Row(9, ZEPData(0L, ZEP::Null)), ZEP::Null, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZEPObject target = flat->Create();
    const ZEPStatus result = target.CopyFrom(order->Load(c.row), true, nullptr);
    EXPECT_TRUE(result.IsOk());
    EXPECT_EQ(Written(target), "IDCUSTNAME");
    EXPECT_EQ(ZEP::DataType(target.GetData("CUSTNAME").GetType()), c.type);
    if (c.type == ZEP::String) {
      EXPECT_STREQ(target.GetData("CUSTNAME").AsCharP(""), c.text);
    }
    // The broken path leaves no 3021 that would stop a transfer.
    EXPECT_FALSE(ZEPAdapter::gGetError(true).Is(ZEPMsg::InvalidObject));
  }
}

}  // namespace
