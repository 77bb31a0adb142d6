// Tests of class descriptions: building (and refusing), lookups by name,
// extended attributes, key conditions, type texts and dumps.
#include "ZEPClass.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPExceptionHandler.h"
#include "ZEPMessage.h"
#include "ZEPProperty.h"

namespace {

// Adapter whose readable and writable answers are fixed at true, so any capability a class
// inherits through its connection comes out true.
class TestAdapter : public ZEPAdapter {
 public:
  TestAdapter() : ZEPAdapter("ClassTest") {}
  bool vIsReadable() const override { return true; }
  bool vIsWritable() const override { return true; }
};

class TestConnection : public ZEPConnection {
 public:
  explicit TestConnection(ZEPAdapter& prmAdapter) : ZEPConnection(prmAdapter, "ClassTestConnection") {}
};

// Attribute whose readability and writability are set per instance, so the dump test can produce
// each of the RW, RO, WO and -- flags.
class TestAttribute : public ZEPAttribute {
 public:
  TestAttribute(ZEPClass& prmClass, const std::string& prmName, ZEP::DataType prmType, unsigned short prmLength,
                unsigned short prmScale, bool prmReadable, bool prmWritable)
      : ZEPAttribute(prmClass, prmName, prmType, prmLength, prmScale),
        readable(prmReadable),
        writable(prmWritable) {}

  ZEPClass* vGetVectorClassP() const override { return vectorClassP; }
  // With no values set, this returns the shared EmptyValueList instead of the empty member.
  // Otherwise the reference points into this attribute, which stays valid because TestClass keeps
  // its attributes in a deque.
  const ZEPValueList& vGetValueList() const override { return values.empty() ? EmptyValueList() : values; }
  bool vIsReadable() const override { return readable; }
  bool vIsWritable() const override { return writable; }

  // TypeTexts fills this in directly after Add, and the "ValueList" text is built from it.
  ZEPValueList values;
  // Stays null unless a test points it at a class; TypeTexts points it at its own class to get
  // "ZEPVector(C)".
  ZEPClass* vectorClassP = nullptr;
  bool readable;
  bool writable;
};

// Keeps its attributes in a deque, whose elements never move.
class TestClass : public ZEPClass {
 public:
  TestClass(ZEPConnection& prmConnection, const std::string& prmName) : ZEPClass(prmConnection, prmName) {}

  // Returns the new attribute rather than a status so tests can fill in its fields afterwards. The
  // status goes to lastStatus instead. A refused attribute still sits in the deque but is not
  // counted by the class: a locked class stays at 3 attributes.
  TestAttribute& Add(const std::string& prmName, ZEP::DataType prmType = ZEP::Integer, unsigned short prmLength = 0,
                     unsigned short prmScale = 0, bool prmReadable = true, bool prmWritable = true) {
    attributes.emplace_back(*this, prmName, prmType, prmLength, prmScale, prmReadable, prmWritable);
    // Each call overwrites lastStatus, so it only ever holds the outcome of the latest Add.
    lastStatus = AddAttribute(attributes.back());
    return attributes.back();
  }

  using ZEPClass::vConditionFromKey;

  // Status of the most recent Add. It is read after a refused addition to a locked class.
  ZEPStatus lastStatus;
  // The dump test sets this to false to get the "Invalid class" header in place of the attribute
  // count.
  bool valid = true;

 protected:
  bool vIsValid() const override { return valid; }
  // Returns a default object; no test here creates objects of a class.
  ZEPObject vNewObject() override { return ZEPObject(); }

 private:
  std::deque<TestAttribute> attributes;
};

// A class with a property collection of its own.
class PropertyClass : public TestClass {
 public:
  using TestClass::TestClass;

 private:
  // Giving the base a collection is what makes the class-property calls succeed. A plain TestClass
  // answers NotImplemented to the same calls.
  const ZEPCollection<ZEPProperty>* vInternalGetClassProperties() const override { return &properties; }
  ZEPCollection<ZEPProperty>* vInternalGetClassProperties() override { return &properties; }
  ZEPCollection<ZEPProperty> properties;
};

class ZEPClassTest : public ::testing::Test {
 protected:
  // Called only for its side effect on the shared error slot, so each test starts and ends without
  // another test's leftover errors.
  void SetUp() override { ZEPAdapter::gGetError(true); }
  void TearDown() override { ZEPAdapter::gGetError(true); }

  // A class with attributes ID, NAME, CUST (in that order) and key PK(ID).
  MVSmartPtr<TestClass> MakeClass(const std::string& prmName) {
    // The smart pointer is the only holder, as the NbRef of 1 in BaseCapabilitiesAndCounts shows.
    MVSmartPtr<TestClass> cls(new TestClass(*connection, prmName));
    cls->Add("ID");
    cls->Add("NAME", ZEP::String, 30);
    cls->Add("CUST");
    const char* pk[] = {"ID"};
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(cls->AddKey("PK", pk, 1, false).IsOk());
    return cls;
  }

  // Scans every attribute, so a refused foreign key that had already marked even one attribute
  // would be caught.
  static bool AnyForeign(const ZEPClass& prmClass) {
    for (unsigned i = 0; i < prmClass.GetNbAttribute(); ++i)
      if (prmClass.GetAttribute(i).IsForeign()) return true;
    return false;
  }

  // Declared before connection so it is built first and destroyed last, since the connection's
  // constructor takes a reference to it.
  MVSmartPtr<ZEPAdapter> adapter{new TestAdapter()};
  MVSmartPtr<ZEPConnection> connection{new TestConnection(*adapter)};
};

TEST_F(ZEPClassTest, RefusedKeysChangeNothing) {
  MVSmartPtr<TestClass> other = MakeClass("OTHER");
  // Gives OTHER a second key, UK(ID, CUST), at index 1. Key index 2 therefore does not exist, and
  // key 1 expects two values.
  unsigned twoOrders[] = {0, 2};
  ASSERT_TRUE(other->AddKey("UK", twoOrders, 2, false).IsOk());

  // ORDERS starts with exactly one key, PK, and no foreign keys; the counts checked below must
  // still match this.
  MVSmartPtr<TestClass> cls = MakeClass("ORDERS");
  const char* unknown[] = {"ID", "NOPE"};
  unsigned tooFar[] = {5};
  const char* partlyUnknown[] = {"CUST", "NOPE"};
  unsigned orders[] = {0};
  const struct Case {
    const char* what;
    int expected;
    ZEPStatus status;
  } cases[] = {
      {"unknown name", ZEPMsg::AttributeUnknown, cls->AddKey("K", unknown, 2, false)},
      {"order out of range", ZEPMsg::AttributeOrderInvalid, cls->AddKey("K", tooFar, 1, false)},
      {"no array", ZEPMsg::KeyIndexInvalid, cls->AddKey("K", static_cast<unsigned*>(nullptr), 1, false)},
      {"no entry", ZEPMsg::KeyIndexInvalid, cls->AddKey("K", orders, 0, false)},
      {"bad referenced key", ZEPMsg::ForeignKeyIndexInvalid, cls->AddForeignKey("FK", *other, 2, orders)},
      {"foreign key, unknown name", ZEPMsg::AttributeUnknown, cls->AddForeignKey("FK", *other, 1, partlyUnknown)},
  };
  // Every status was computed while cases was initialized, in array order, so all refusals
  // happened before any check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status.GetSeverity(), ZEP::Error);
    EXPECT_EQ(c.status.GetVal(), c.expected);
    // Each refusal records a non-empty source file name.
    EXPECT_STRNE(c.status.GetFile(), "");
  }
  // The order and the class name reach the text.
  const std::string text = cases[1].status.GetMsg();
  // The text must equal the message file's own entry for the refused order 5 and the class ORDERS.
  EXPECT_EQ(text, ZEPAdapter::GetMessageFile().FetchMessage(ZEPMsg::AttributeOrderInvalid, 5, "ORDERS"));
  EXPECT_EQ(cls->GetNbKey(), 1u);
  EXPECT_EQ(cls->GetNbForeignKey(), 0u);
  // The "foreign key, unknown name" case found CUST before failing on NOPE. This check shows that
  // no attribute was left marked foreign.
  EXPECT_FALSE(AnyForeign(*cls));
  // Errors returned as statuses are not also placed in the shared error slot.
  EXPECT_TRUE(ZEPAdapter::gGetError(true).IsOk());
}

// The span overloads take the list length from the span itself, not from the referenced key's
// attribute count.
TEST_F(ZEPClassTest, CheckedListsTakeTheirOwnLength) {
  MVSmartPtr<TestClass> other = MakeClass("OTHER");
  unsigned twoOrders[] = {0, 2};
  ASSERT_TRUE(other->AddKey("UK", twoOrders, 2, false).IsOk());
  MVSmartPtr<TestClass> cls = MakeClass("ORDERS");

  const unsigned one[] = {2};
  const unsigned three[] = {0, 1, 2};
  const char* const none[] = {"ID"};
  const struct Case {
    const char* what;
    int expected;
    ZEPStatus status;
  } cases[] = {
      {"foreign key, too few", ZEPMsg::KeyValueCount, cls->AddForeignKey("FK", *other, 1, std::span(one))},
      {"foreign key, too many", ZEPMsg::KeyValueCount, cls->AddForeignKey("FK", *other, 1, std::span(three))},
      {"bad referenced key first", ZEPMsg::ForeignKeyIndexInvalid,
       cls->AddForeignKey("FK", *other, 2, std::span(one))},
      {"empty key", ZEPMsg::KeyIndexInvalid, cls->AddKey("K", std::span<const char* const>(none, 0), false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status.GetSeverity(), ZEP::Error);
    EXPECT_EQ(c.status.GetVal(), c.expected);
  }
  EXPECT_EQ(cls->GetNbKey(), 1u);
  EXPECT_EQ(cls->GetNbForeignKey(), 0u);
  EXPECT_FALSE(AnyForeign(*cls));

  const char* const names[] = {"name", "CUST"};
  // "name" resolves to NAME regardless of case, and true makes K2 internal. K2 is (NAME, CUST), so
  // its second entry has order 2.
  ASSERT_TRUE(cls->AddKey("K2", std::span(names), true).IsOk());
  EXPECT_EQ(cls->GetKey(1).GetNbAttribute(), 2u);
  EXPECT_EQ(cls->GetKey(1).GetAttributeOrder(1), 2);
  // Two names match the two attributes of OTHER's key 1, so the count check passes and both
  // attributes become foreign.
  ASSERT_TRUE(cls->AddForeignKey("FK", *other, 1, std::span(names)).IsOk());
  EXPECT_TRUE(cls->GetAttribute("NAME").IsForeign());
  EXPECT_TRUE(cls->GetAttribute("CUST").IsForeign());
  cls->Lock();
  // The list is too short, yet ClassLocked is reported, so the lock is checked before the value
  // count.
  EXPECT_EQ(cls->AddForeignKey("FK2", *other, 1, std::span(one)).GetVal(), ZEPMsg::ClassLocked);
  EXPECT_TRUE(ZEPAdapter::gGetError(true).IsOk());
}

// The reference getters check their bounds in every build: out of range they
// throw the library's status, which ZEP_CATCH_ALL turns into a status.
TEST_F(ZEPClassTest, ReferenceGettersThrowTheStatusOutOfRange) {
  MVSmartPtr<TestClass> customer = MakeClass("CUSTOMER");
  MVSmartPtr<TestClass> orders = MakeClass("ORDERS");
  const char* fk[] = {"CUST"};
  // References CUSTOMER's key 0, PK(ID), through ORDERS's CUST. The plain-array overload reads one
  // name, as many as PK has.
  ASSERT_TRUE(orders->AddForeignKey("TO_CUSTOMER", *customer, 0, fk).IsOk());
  // A const view, so the const overloads of every getter below are the ones under test.
  const ZEPClass& cls = *orders;
  const ZEPKey& pk = cls.GetKey(0u);
  const ZEPForeignKey& toCustomer = cls.GetForeignKey(0u);
  EXPECT_EQ(&pk.GetAttribute(0u), &cls.GetAttribute("ID"));
  EXPECT_EQ(&toCustomer.GetForeignAttribute(0u), &customer->GetAttribute(0u));
  EXPECT_EQ(&cls.GetForeignKey(cls.GetAttribute("CUST")), &toCustomer);

  const struct Case {
    const char* what;
    std::function<void()> call;
    int expected;
  } cases[] = {
      {"attribute order", [&] { cls.GetAttribute(3u); }, ZEPMsg::AttributeOrderInvalid},
      {"attribute name", [&] { cls.GetAttribute("NOPE"); }, ZEPMsg::AttributeUnknown},
      {"key index", [&] { cls.GetKey(1u); }, ZEPMsg::KeyIndexInvalid},
      {"key of an attribute", [&] { cls.GetKey(cls.GetAttribute("NAME")); }, ZEPMsg::NoKey},
      {"foreign key index", [&] { cls.GetForeignKey(1u); }, ZEPMsg::ForeignKeyIndexInvalid},
      {"foreign key of an attribute", [&] { cls.GetForeignKey(cls.GetAttribute("ID")); },
       ZEPMsg::ForeignKeyIndexInvalid},
      {"key attribute", [&] { pk.GetAttribute(1u); }, ZEPMsg::AttributeUnknown},
      {"key attribute name", [&] { pk.GetAttribute("NAME"); }, ZEPMsg::AttributeUnknown},
      {"referenced attribute", [&] { toCustomer.GetForeignAttribute(1u); }, ZEPMsg::AttributeUnknown},
      {"invalid extended attribute", [&] { ZEPAttributeExt().GetAttribute(); }, ZEPMsg::AttributeUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Stays a default status unless the call throws. If a getter returned normally, IsError fails
    // and the case is reported.
    ZEPStatus caught;
    try {
      c.call();
    }
    // The macro supplies the catch clauses that store whatever was thrown into caught.
    ZEP_CATCH_ALL(caught)
    EXPECT_TRUE(caught.IsError()) << caught;
    EXPECT_EQ(caught.GetVal(), c.expected) << caught;
  }
  // Throwing getters leave nothing in the shared error slot.
  EXPECT_TRUE(ZEPAdapter::gGetError(false).IsOk());
}

TEST_F(ZEPClassTest, LockedClassRefusesEveryAddition) {
  MVSmartPtr<TestClass> cls = MakeClass("LOCKED");
  cls->Lock();
  EXPECT_TRUE(cls->IsLocked());
  unsigned orders[] = {0};
  // Refused: the attribute sits in TestClass's deque, but the count below stays 3 and only
  // lastStatus records the refusal.
  cls->Add("LATE");
  EXPECT_EQ(cls->lastStatus.GetVal(), ZEPMsg::ClassLocked);
  EXPECT_EQ(cls->AddKey("K", orders, 1, false).GetVal(), ZEPMsg::ClassLocked);
  // Even a foreign key on the class itself is refused once it is locked.
  EXPECT_EQ(cls->AddForeignKey("FK", *cls, 0, orders).GetVal(), ZEPMsg::ClassLocked);
  EXPECT_EQ(cls->GetNbAttribute(), 3u);
  EXPECT_EQ(cls->GetNbKey(), 1u);
  EXPECT_EQ(cls->GetNbForeignKey(), 0u);
  EXPECT_FALSE(AnyForeign(*cls));
  // Lookups by name still work, and still ignore case, on a locked class.
  EXPECT_EQ(cls->GetAttributeOrder("name"), 1);
}

TEST_F(ZEPClassTest, LookupsIgnoreCaseAndSeeLateAttributes) {
  MVSmartPtr<TestClass> cls = MakeClass("C");
  EXPECT_EQ(cls->GetAttributeOrder("name"), 1);
  EXPECT_EQ(cls->GetAttributeOrder("NOPE"), -1);
  EXPECT_EQ(cls->GetAttributeP("nope"), nullptr);
  // The pointer getters answer null out of range; the reference getters throw instead.
  EXPECT_EQ(cls->GetAttributeP(3u), nullptr);
  cls->Add("Late");
  // An attribute added after earlier lookups is still found by name at its order, 3.
  EXPECT_EQ(cls->GetAttributeOrder("LATE"), 3);
  EXPECT_EQ(&cls->GetAttribute("late"), cls->GetAttributeP(3u));

  const char* second[] = {"id"};
  ASSERT_TRUE(cls->AddKey("pk", second, 1, true).IsOk());  // same name: the first wins
  // Both keys are named PK without regard to case, and the lookup returns the first, at order 0.
  EXPECT_EQ(cls->GetKeyOrder("Pk"), 0);
  EXPECT_EQ(cls->GetNbKey(), 2u);
  EXPECT_EQ(cls->GetKey(1).GetOrder(), 1u);
  EXPECT_TRUE(cls->GetKey(1).IsInternal());
  // ID belongs to both keys, and the lookup by attribute returns key 0.
  EXPECT_EQ(cls->GetKeyP(cls->GetAttribute(0u)), cls->GetKeyP(0u));
  EXPECT_EQ(cls->GetKeyP(cls->GetAttribute(1u)), nullptr);
  EXPECT_EQ(cls->GetKeyP(5u), nullptr);
  EXPECT_EQ(cls->GetKey(0).GetAttributeP("ID"), cls->GetAttributeP(0u));
  // A one-attribute key has no entry 1, so -1 is returned rather than an error.
  EXPECT_EQ(cls->GetKey(0).GetAttributeOrder(1), -1);
}

TEST_F(ZEPClassTest, ForeignKeysMarkTheirAttributesAndAvoidAttributeNames) {
  MVSmartPtr<TestClass> customer = MakeClass("CUSTOMER");
  MVSmartPtr<TestClass> orders = MakeClass("ORDERS");
  const char* cust[] = {"CUST"};
  ASSERT_TRUE(orders->AddForeignKey("cust", *customer, 0, cust).IsOk());
  ASSERT_EQ(orders->GetNbForeignKey(), 1u);
  const ZEPForeignKey& fk = orders->GetForeignKey(0);
  // "cust" matches the attribute CUST without regard to case, so the foreign key is given the
  // "FK_" prefix. Lookups then use the new name, again ignoring case.
  EXPECT_EQ(fk.GetName(), "FK_cust");
  EXPECT_EQ(&fk.GetForeignClass(), customer.GetPtr());
  EXPECT_EQ(fk.GetForeignAttributeP(0), customer->GetAttributeP(0u));
  EXPECT_EQ(fk.GetForeignAttributeP(1), nullptr);
  EXPECT_TRUE(orders->GetAttribute("CUST").IsForeign());
  EXPECT_FALSE(orders->GetAttribute("ID").IsForeign());
  EXPECT_EQ(orders->GetForeignKeyP(orders->GetAttribute("cust")), &fk);
  EXPECT_EQ(orders->GetForeignKeyOrder("fk_CUST"), 0);

  unsigned id[] = {0};
  // A foreign key may reference its own class. "PARENT" matches no attribute, so it keeps its name
  // and takes order 1.
  ASSERT_TRUE(orders->AddForeignKey("PARENT", *orders, 0, id).IsOk());
  EXPECT_EQ(orders->GetForeignKey(1).GetName(), "PARENT");
  EXPECT_EQ(orders->GetForeignKey(1).GetOrder(), 1u);
}

TEST_F(ZEPClassTest, ExtendedAttributes) {
  MVSmartPtr<TestClass> customer = MakeClass("CUSTOMER");
  MVSmartPtr<TestClass> orders = MakeClass("ORDERS");
  // A name containing the path separator. The case "a.b" shows it is found as a whole attribute
  // name rather than split into a path.
  orders->Add("A.B");
  const char* cust[] = {"CUST"};
  ASSERT_TRUE(orders->AddForeignKey("CUST_FK", *customer, 0, cust).IsOk());

  const struct Case {
    const char* path;
    const ZEPAttribute* attribute;
    std::vector<std::string> keys;
    const char* keyName;
    const char* keyPath;
    const char* foreignName;
    bool isKey;
    bool isForeign;
  } cases[] = {
      {"a.b", orders->GetAttributeP(3u), {}, "A.B", "", "A.B", false, false},
      {"cust_fk.name", customer->GetAttributeP(1u), {"CUST_FK"}, "CUST_FK.NAME", "CUST_FK.", "CUST_FK.NAME", false,
       true},
      {"CUST_FK.PK.ID", customer->GetAttributeP(0u), {"CUST_FK", "PK"}, "CUST_FK.PK.ID", "CUST_FK.PK.",
       "CUST_FK.ID", false, true},
      {"PK.ID", orders->GetAttributeP(0u), {"PK"}, "PK.ID", "PK.", "ID", true, false},
      {"NOPE.ID", nullptr, {}, "", "", "", false, false},
      {"CUST_FK.NOPE", nullptr, {}, "", "", "", false, false},
      {"NOPE", nullptr, {}, "", "", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ZEPAttributeExt ext = orders->GetAttributeExt(c.path);
    EXPECT_EQ(ext.GetAttributeP(), c.attribute);
    EXPECT_EQ(ext.IsValid(), c.attribute != nullptr);
    std::vector<std::string> keys;
    for (const ZEPKey* k : ext.GetKeyPath()) keys.push_back(k->GetName());
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(ext.GetName(ZEPAttributeExt::KeyName, '.'), c.keyName);
    EXPECT_EQ(ext.GetName(ZEPAttributeExt::KeyPath, '.'), c.keyPath);
    EXPECT_EQ(ext.GetName(ZEPAttributeExt::ForeignName, '.'), c.foreignName);
    EXPECT_EQ(ext.IsKey(), c.isKey);
    EXPECT_EQ(ext.IsForeignKey(), c.isForeign);
  }
  // The Name form gives only the final attribute name, so the '/' separator never appears.
  EXPECT_EQ(orders->GetAttributeExt("CUST_FK.PK.ID").GetName(ZEPAttributeExt::Name, '/'), "ID");
  // Only CUST_FK counts as a foreign step; PK is a key step.
  EXPECT_EQ(orders->GetAttributeExt("CUST_FK.PK.ID").GetForeignPath().size(), 1u);
}

TEST_F(ZEPClassTest, ConditionTexts) {
  MVSmartPtr<TestClass> cls = MakeClass("C");
  const struct Case {
    const char* what;
    ZEPData value;
    const char* condition;
  } cases[] = {
      {"string with a quote", ZEPData("O'Hara"), "ID = 'O''Hara'"},
      {"null", ZEPData(0L, ZEP::Null), "ID is Null"},
      {"integer", ZEPData(7), "ID = 7"},
      {"negative float", ZEPData(-2.5), "ID = -2.500000"},
      {"boolean", ZEPData(true), "ID = 1"},
      {"undefined", ZEPData(), "ID = 'Undefined'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cls->ConditionFromKey(0, mvvector<ZEPData>{c.value}), c.condition);
  }
  // A date's text is no plain number: quoted.
  const ZEPData date(MVDateTime(86400 * 365));
  // The expected text is built from the date's own AsCharP output, so only the quoting is checked,
  // not the date format.
  EXPECT_EQ(cls->ConditionFromKey(0, mvvector<ZEPData>{date}), std::string("ID = '") + date.AsCharP("") + "'");

  unsigned three[] = {0, 1, 2};
  ASSERT_TRUE(cls->AddKey("K3", three, 3, false).IsOk());
  // Key K3 is at order 1. Its attribute conditions follow the key's order and are joined by " AND
  // ".
  EXPECT_EQ(cls->ConditionFromKey(1, mvvector<ZEPData>{ZEPData("x'y"), ZEPData(0L, ZEP::Null), ZEPData(3)}),
            "ID = 'x''y' AND NAME is Null AND CUST = 3");
  // A successful condition leaves nothing in the shared error slot.
  EXPECT_TRUE(ZEPAdapter::gGetError(true).IsOk());
}

TEST_F(ZEPClassTest, NoConditionFromABadIndexOrAShortValueList) {
  MVSmartPtr<TestClass> cls = MakeClass("C");
  unsigned two[] = {0, 1};
  ASSERT_TRUE(cls->AddKey("K2", two, 2, false).IsOk());
  MVSmartPtr<TestClass> parent = MakeClass("P");
  // The plain-array overload reads as many entries as the referenced key has. P's PK has one, so
  // only ID is used, which the final "ID = 1" confirms.
  ASSERT_TRUE(cls->AddForeignKey("FK", *parent, 0, two).IsOk());
  const struct Case {
    const char* what;
    std::string condition;
    int error;
  } cases[] = {
      {"bad key index", cls->ConditionFromKey(2, mvvector<ZEPData>{ZEPData(1)}), ZEPMsg::KeyIndexInvalid},
      {"too few values", cls->ConditionFromKey(1, mvvector<ZEPData>{ZEPData(1)}), ZEPMsg::KeyValueCount},
      {"too many values", cls->ConditionFromKey(0, mvvector<ZEPData>{ZEPData(1), ZEPData(2)}),
       ZEPMsg::KeyValueCount},
      {"bad foreign key index", cls->ConditionFromForeignKey(1, mvvector<ZEPData>{ZEPData(1)}),
       ZEPMsg::ForeignKeyIndexInvalid},
      {"foreign key, no values", cls->ConditionFromForeignKey(0, mvvector<ZEPData>{}), ZEPMsg::KeyValueCount},
      {"direct call, short list", cls->vConditionFromKey(cls->GetKey(1), mvvector<ZEPData>{ZEPData(1)}),
       ZEPMsg::KeyValueCount},
  };
  // The conditions were all built before the slot is read: take them in order.
  const ZEPStatus slot = ZEPAdapter::gGetError(true);
  // Each failed call returns an empty text and adds one error to the shared slot, so all six are
  // still there in call order.
  ASSERT_EQ(slot.GetNbStatus(), 6u);
  for (unsigned i = 0; i < 6; ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(cases[i].condition, "");
    EXPECT_EQ(slot.Get(static_cast<int>(i)).GetVal(), cases[i].error);
  }
  // With one value for the one-attribute foreign key, a condition is built on the local attribute
  // ID.
  EXPECT_EQ(cls->ConditionFromForeignKey(0, mvvector<ZEPData>{ZEPData(1)}), "ID = 1");
}

TEST_F(ZEPClassTest, TypeTexts) {
  MVSmartPtr<TestClass> cls = MakeClass("C");
  TestAttribute& small = cls->Add("VL", ZEP::ValueList);
  // Listed as name(value) with A before b, not in the order the values were given.
  small.values = {{"b", 2}, {"A", 1}};
  TestAttribute& big = cls->Add("VL26", ZEP::ValueList);
  // 26 values are not listed; the text gives their count followed by the message file's label
  // instead.
  for (int i = 0; i < 26; ++i) big.values["V" + std::to_string(100 + i)] = i;
  TestAttribute& vec = cls->Add("LINES", ZEP::Vector);
  vec.vectorClassP = cls.GetPtr();
  const struct Case {
    const ZEPAttribute& attribute;
    std::string text;
  } cases[] = {
      {cls->GetAttribute("NAME"), "String[30]"},
      {cls->GetAttribute("ID"), "Integer"},
      {cls->Add("F", ZEP::Float, 10, 2), "Float(10,2)"},
      {cls->Add("G", ZEP::Float, 0, 3), "Float(0,3)"},
      {cls->Add("H", ZEP::Float, 8, 0), "Float(8)"},
      {small, "ValueList - A(1), b(2)"},
      {big, "ValueList (26 " + ZEPAdapter::GetMessageFile().FetchMessage(ZEPMsg::LabelManyValues)},
      {vec, "ZEPVector(C)"},
  };
  // With no length, ID's text is just "Integer", whereas NAME's String[30] carries its length.
  for (const Case& c : cases) EXPECT_EQ(c.attribute.GetTypeName(), c.text);
}

TEST_F(ZEPClassTest, Dumps) {
  MVSmartPtr<TestClass> customer = MakeClass("CUSTOMER");
  MVSmartPtr<TestClass> orders = MakeClass("ORDERS");
  // The last two arguments, readable and writable, decide the RW/RO/WO/-- column of the dump.
  orders->Add("RO", ZEP::Integer, 0, 0, true, false);
  orders->Add("WO", ZEP::Integer, 0, 0, false, true);
  orders->Add("NONE", ZEP::Integer, 0, 0, false, false);
  const char* cust[] = {"CUST"};
  ASSERT_TRUE(orders->AddForeignKey("TO_CUST", *customer, 0, cust).IsOk());

  // Builds one attribute line: three spaces, the order, a space, the name padded to 31 characters,
  // then the flags and type. Names must be shorter than 31 characters.
  auto line = [](int prmOrder, const std::string& prmName, const char* prmRest) {
    std::ostringstream out;
    out << "   " << prmOrder << ' ' << prmName << std::string(31 - prmName.size(), ' ') << prmRest << '\n';
    return out.str();
  };
  const std::string keys = "-Unique index:\n   0 PK(ID)\n";
  const std::string expected = "ORDERS has 6 attributes(s)\n" + line(0, "ID", "RW Integer") +
                               line(1, "NAME", "RW String[30]") + line(2, "CUST", "RW Integer") +
                               line(3, "RO", "RO Integer") + line(4, "WO", "WO Integer") +
                               line(5, "NONE", "-- Integer") + keys +
                               "-Foreign key:\n   0 TO_CUST(CUST) on CUSTOMER using unique index PK(ID)\n";
  std::ostringstream full;
  // The pointer overload of << writes the full dump: attributes, unique keys and foreign keys.
  full << static_cast<const ZEPClass*>(orders.GetPtr());
  EXPECT_EQ(full.str(), expected);
  // The dump must not leave the left-alignment flag set on the caller's stream.
  EXPECT_EQ(full.flags() & std::ios::left, std::ios::fmtflags());

  std::ostringstream brief;
  // false leaves out the attribute lines, but the keys are still written.
  customer->Dump(brief, false);
  EXPECT_EQ(brief.str(), "CUSTOMER has 3 attributes(s)\n" + keys);

  customer->valid = false;
  std::ostringstream invalid;
  customer->Dump(invalid, false);
  EXPECT_EQ(invalid.str(), "CUSTOMER - Invalid class\n" + keys);

  std::ostringstream none;
  // A null class pointer prints a fixed line instead of being dereferenced.
  none << static_cast<const ZEPClass*>(nullptr);
  EXPECT_EQ(none.str(), "Null class\n");

  // The base vDump of a class writes nothing; that of an attribute reports
  // that it is not implemented.
  std::ostringstream base;
  // The reference overloads go through the virtual vDump methods of the class and the attribute.
  base << *orders << orders->GetAttribute(0u);
  EXPECT_EQ(base.str(), "");
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetVal(), ZEPMsg::NotImplemented);
}

TEST_F(ZEPClassTest, BaseCapabilitiesAndCounts) {
  MVSmartPtr<TestClass> cls = MakeClass("C");
  // Only the test's smart pointer holds the class.
  EXPECT_EQ(cls->NbRef(), 1u);
  EXPECT_TRUE(cls->IsValid());
  EXPECT_TRUE(ZEPClass::gIsValid(cls.GetPtr()));
  EXPECT_FALSE(ZEPClass::gIsValid(nullptr));  // callers may hold a null pointer
  EXPECT_TRUE(cls->vIsReadable());  // the connection's, which asks the adapter
  EXPECT_EQ(cls->vGetType(), ZEP::MainClass);
  // A class counts as a descendent of itself.
  EXPECT_TRUE(cls->vIsDescendentOf(cls.GetPtr(), false));
  EXPECT_EQ(cls->GetBaseClassP(), nullptr);
  EXPECT_EQ(&cls->GetAdapter(), adapter.GetPtr());
  EXPECT_EQ(&cls->GetAttribute(0u).GetConnection(), connection.GetPtr());
  // The base class cannot count, so it answers -1 and puts NotImplemented in the shared slot.
  EXPECT_EQ(cls->vGetCount(""), -1);
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetVal(), ZEPMsg::NotImplemented);
  // One more than the fixture's own pointer while the class is alive.
  EXPECT_EQ(connection->NbRef(), 2u);
}

TEST_F(ZEPClassTest, ClassProperties) {
  MVSmartPtr<TestClass> plain = MakeClass("PLAIN");
  // Every missing property yields the same shared invalid element, compared here by address.
  EXPECT_EQ(&plain->vGetClassProperty("ANY"), &ZEPProperty::gInvalidElement());
  EXPECT_TRUE(plain->vGetClassProperties().empty());
  const ZEPProperty property("Depth", ZEPData(3), ZEP::Read | ZEP::Write);
  EXPECT_EQ(plain->vAddClassProperty(property).GetVal(), ZEPMsg::NotImplemented);
  EXPECT_EQ(plain->vSetClassProperty("Depth", ZEPData(4)).GetVal(), ZEPMsg::NotImplemented);
  EXPECT_EQ(plain->vDelClassProperty("Depth").GetVal(), ZEPMsg::NotImplemented);
  EXPECT_EQ(plain->vSetClassProperties(ZEPCollection<ZEPProperty>()).GetVal(), ZEPMsg::NotImplemented);

  // Held through a TestClass pointer; the virtual calls still reach PropertyClass's collection.
  MVSmartPtr<TestClass> owner(new PropertyClass(*connection, "OWNER"));
  ASSERT_TRUE(owner->vAddClassProperty(property).IsOk());
  // Property names are matched without regard to case, in gets, sets and deletes alike.
  EXPECT_EQ(owner->vGetClassProperty("depth").Value().AsInteger(), 3);
  ASSERT_TRUE(owner->vSetClassProperty("DEPTH", ZEPData(5)).IsOk());
  EXPECT_EQ(owner->vGetClassProperty("Depth").Value().AsInteger(), 5);
  EXPECT_EQ(owner->vGetClassProperties().size(), 1u);
  ZEPCollection<ZEPProperty> scratch;
  EXPECT_TRUE(owner->vEvalClassProperties(scratch).IsOk());
  ASSERT_TRUE(owner->vDelClassProperty("depth").IsOk());
  EXPECT_EQ(&owner->vGetClassProperty("Depth"), &ZEPProperty::gInvalidElement());
}

}  // namespace
