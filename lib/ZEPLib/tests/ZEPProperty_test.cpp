// Tests of properties, parameters and their case-insensitive collections.
#include "ZEPProperty.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

namespace {

using Properties = ZEPCollection<ZEPProperty>;
using Parameters = ZEPCollection<ZEPParameter>;

const ZEPData kNull(0L, ZEP::Null);

ZEPProperty Restricted(const char* prmName, const char* prmValue, std::initializer_list<const char*> prmChoices) {
  mvvector<std::string> choices;
  for (const char* c : prmChoices) choices.push_back(c);
  return ZEPProperty(prmName, ZEPData(prmValue), ZEP::ReadWrite | ZEP::Restrictive, choices);
}

// The connect properties of a database adapter, more or less.
Properties Sample() {
  Properties c;
  c.Add(ZEPProperty("User", ZEPData("scott"), ZEP::ReadWrite));
  c.Add(ZEPProperty("Password", ZEPData(""), ZEP::ReadWrite | ZEP::Secure));
  c.Add(Restricted("Provider", "Oracle", {"Oracle", "SQLServer"}));
  c.Add(Restricted("Free", "x", {}));
  c.Add(ZEPProperty("Port", ZEPData(1521), ZEP::ReadWrite));
  c.Add(ZEPProperty("Any", ZEPData(1), ZEP::ReadWrite | ZEP::Mutable));
  c.Add(ZEPProperty("Fixed", ZEPData("f"), ZEP::Read));
  c.Add(ZEPProperty("Needed", ZEPData("n"), ZEP::ReadWrite | ZEP::Required));
  c.Add(ZEPProperty("Maybe", ZEPData("m"), ZEP::ReadWrite | ZEP::Optional));
  return c;
}

TEST(ZEPCollectionTest, EdgeCases) {
  enum Op { Add, Set, Erase };
  struct Case {
    const char* what;
    Op op;
    const char* name;
    ZEPData value;
    bool frozen;
    int status;            // 0: Ok
    const char* checkName;  // property read back afterwards (null: none)
    const char* text;       // its value as text
    ZEP::DataType type;     // its value's type
    std::size_t size;       // elements afterwards
  };
  const Case cases[] = {
      {"add a name in other case", Add, "user", ZEPData("x"), false, 3048, "User", "scott", ZEP::String, 9},
      {"set by other case", Set, "password", ZEPData("tiger"), false, 0, "Password", "tiger", ZEP::String, 9},
      {"set an unknown name appends", Set, "password2", ZEPData("p"), false, 0, "PASSWORD2", "p", ZEP::String, 10},
      {"set an unknown name when frozen", Set, "other", ZEPData("p"), true, 3057, nullptr, nullptr, ZEP::Undefined, 9},
      {"set a known name when frozen", Set, "User", ZEPData("adams"), true, 0, "User", "adams", ZEP::String, 9},
      {"add when frozen", Add, "New", ZEPData("x"), true, 3057, nullptr, nullptr, ZEP::Undefined, 9},
      {"erase when frozen", Erase, "User", ZEPData(), true, 3057, "User", "scott", ZEP::String, 9},
      {"choice in other case", Set, "Provider", ZEPData("sqlserver"), false, 0, "Provider", "sqlserver", ZEP::String, 9},
      {"value outside the choices", Set, "Provider", ZEPData("DB2"), false, -1, "Provider", "Oracle", ZEP::String, 9},
      {"no choices: anything", Set, "Free", ZEPData("anything"), false, 0, "Free", "anything", ZEP::String, 9},
      {"converted to the current type", Set, "Port", ZEPData("12"), false, 0, "Port", "12", ZEP::Integer, 9},
      {"mutable keeps the new type", Set, "Any", ZEPData("12"), false, 0, "Any", "12", ZEP::String, 9},
      {"not writable", Set, "Fixed", ZEPData("x"), false, 3053, "Fixed", "f", ZEP::String, 9},
      {"not writable, null", Set, "Fixed", kNull, false, 3053, "Fixed", "f", ZEP::String, 9},
      {"required refuses null", Set, "Needed", kNull, false, 3065, "Needed", "n", ZEP::String, 9},
      {"optional takes null (as its type)", Set, "Maybe", kNull, false, 0, "Maybe", "", ZEP::String, 9},
      {"erase by other case", Erase, "maybe", ZEPData(), false, 0, nullptr, nullptr, ZEP::Undefined, 8},
      {"erase a missing name", Erase, "nothing", ZEPData(), false, 3032, nullptr, nullptr, ZEP::Undefined, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Properties coll = Sample();
    if (c.frozen) coll.DenyChange();
    ZEPStatus s;
    switch (c.op) {
      case Add: s = coll.Add(ZEPProperty(c.name, c.value, ZEP::ReadWrite)); break;
      case Set: s = coll.Set(c.name, c.value); break;
      case Erase: s = coll.Erase(c.name); break;
    }
    if (c.status == 0) {
      EXPECT_TRUE(s.IsOk()) << s;
    } else {
      EXPECT_EQ(s.GetSeverity(), ZEP::Error);
      EXPECT_EQ(s.GetVal(), c.status);
    }
    EXPECT_EQ(coll.size(), c.size);
    if (c.checkName != nullptr) {
      const ZEPProperty* p = coll.GetP(c.checkName);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->Value().AsString(), c.text);
      EXPECT_EQ(static_cast<ZEP::DataType>(p->Value().GetType()), c.type);
    }
  }
}

TEST(ZEPPropertyTest, ChoicesFromTheConstructorOrSetChoice) {
  const ZEPProperty made = Restricted("Provider", "Oracle", {"Oracle", "SQLServer"});
  EXPECT_EQ(made.GetChoice(), (mvvector<std::string>{"Oracle", "SQLServer"}));
  EXPECT_EQ(made.GetType(), ZEP::ReadWrite | ZEP::Restrictive);
  EXPECT_EQ(made.Value().AsString(), "Oracle");

  ZEPProperty changed = made;
  changed.SetChoice(mvvector<std::string>{"DB2"});
  EXPECT_EQ(changed.GetChoice(), (mvvector<std::string>{"DB2"}));
  EXPECT_TRUE(changed.Set(ZEPData("db2")).IsOk());
  EXPECT_EQ(changed.Set(ZEPData("Oracle")).GetSeverity(), ZEP::Error);
  EXPECT_EQ(made.GetChoice().size(), 2u);  // the copy's change stays its own
}

TEST(ZEPCollectionTest, RefusalsNameTheProperty) {
  Properties coll = Sample();
  const ZEPStatus choice = coll.Set("Provider", ZEPData("DB2"));
  EXPECT_NE(std::string(choice.GetMsg()).find("\"Provider\""), std::string::npos) << choice.GetMsg();
  const ZEPStatus locked = coll.Set("Fixed", ZEPData("x"));
  EXPECT_NE(std::string(locked.GetMsg()).find("\"Fixed\""), std::string::npos) << locked.GetMsg();
}

TEST(ZEPCollectionTest, LookupsAndInvalidElements) {
  Properties coll = Sample();
  EXPECT_EQ(coll.GetP("missing"), nullptr);
  EXPECT_EQ(&coll.Get("missing"), &ZEPProperty::gInvalidElement());
  EXPECT_EQ(coll.Get("missing").Name(), "_INVALID_PROPERTY");
  EXPECT_EQ(ZEPProperty::gInvalidElement().GetType(), ZEP::ReadWrite);
  EXPECT_EQ(coll.Get("PORT").Value().AsInteger(), 1521);
  EXPECT_EQ(ZEPParameter::gInvalidElement().Name(), "__InvalidParameter");
  EXPECT_EQ(ZEPParameter::gInvalidElement().GetDirection(), ZEP::Input);

  // An element added behind the index's back is still found.
  coll.push_back(ZEPProperty("Late", ZEPData(1), ZEP::ReadWrite));
  EXPECT_NE(coll.GetP("late"), nullptr);

  // Erasing every element leaves an empty collection.
  Properties one;
  one.Add(ZEPProperty("Only", ZEPData(1), ZEP::ReadWrite));
  EXPECT_TRUE(one.Erase("ONLY").IsOk());
  EXPECT_TRUE(one.empty());
  EXPECT_EQ(one.GetP("Only"), nullptr);

  // A property that may not be read shows no value.
  const ZEPProperty hidden("Secret", ZEPData("s"), ZEP::Write);
  EXPECT_EQ(static_cast<ZEP::DataType>(hidden.Value().GetType()), ZEP::Undefined);
}

TEST(ZEPCollectionTest, SetFromAnotherCollectionGathersEveryFailure) {
  Properties target = Sample();
  Properties source;
  source.Add(ZEPProperty("fixed", ZEPData("a"), ZEP::ReadWrite));     // not writable there
  source.Add(ZEPProperty("USER", ZEPData("adams"), ZEP::ReadWrite));  // fine
  source.Add(ZEPProperty("Provider", ZEPData("DB2"), ZEP::ReadWrite)); // not a choice
  source.Add(ZEPProperty("Extra", ZEPData("e"), ZEP::Read));           // appended
  const ZEPStatus s = target.Set(source);
  ASSERT_EQ(s.GetNbStatus(), 2u);
  EXPECT_EQ(s.Get(0).GetVal(), 3053);
  EXPECT_EQ(s.Get(1).GetVal(), -1);
  EXPECT_EQ(target.Get("User").Value().AsString(), "adams");
  ASSERT_NE(target.GetP("Extra"), nullptr);
  EXPECT_EQ(target.Get("Extra").GetType(), ZEP::ReadWrite);  // flags are not copied

  // A collection set from itself ends, and reports its unwritable property.
  const ZEPStatus self = target.Set(target);
  EXPECT_EQ(self.GetNbStatus(), 1u);
  EXPECT_EQ(self.GetVal(), 3053);
}

TEST(ZEPCollectionTest, NoCollectionAnswers3011WithoutPosition) {
  Properties* none = nullptr;
  for (const ZEPStatus& s : {Properties::gAdd(none, ZEPProperty("a", ZEPData(1), ZEP::ReadWrite)),
                             Properties::gErase(none, "a"), Properties::gSet(none, "a", ZEPData(1)),
                             Properties::gSet(none, Sample())}) {
    EXPECT_EQ(s.GetVal(), 3011);
    EXPECT_EQ(s.GetSeverity(), ZEP::Error);
    EXPECT_STREQ(s.GetFile(), "");
  }
  EXPECT_EQ(Properties::gGetP(none, "a"), nullptr);
  EXPECT_EQ(&Properties::gGet(none, "a"), &ZEPProperty::gInvalidElement());
  Parameters* noParams = nullptr;
  EXPECT_EQ(&Parameters::gGet(noParams, "a"), &ZEPParameter::gInvalidElement());

  Properties coll = Sample();
  EXPECT_TRUE(Properties::gSet(&coll, "User", ZEPData("u")).IsOk());
  EXPECT_EQ(Properties::gGetP(&coll, "user")->Value().AsString(), "u");
}

TEST(ZEPCollectionTest, CopiesStartUncountedAndAssignmentKeepsTheCount) {
  Properties original = Sample();
  original.DenyChange();
  original.AddRef();
  const Properties copy(original);
  EXPECT_EQ(copy.NbRef(), 0u);
  EXPECT_EQ(copy.size(), original.size());
  EXPECT_FALSE(copy.CanChange());

  Properties target;
  target.AddRef();
  target.AddRef();
  target = original;
  EXPECT_EQ(target.NbRef(), 2u);
  EXPECT_FALSE(target.CanChange());
  EXPECT_NE(target.GetP("provider"), nullptr);

  auto* counted = new Properties;
  counted->AddRef();
  EXPECT_EQ(counted->Release(), 0u);  // deleted
}

TEST(ZEPParameterTest, SetDumpAndCompare) {
  Parameters params;
  EXPECT_TRUE(params.Add(ZEPParameter("Count", ZEPData(3), ZEP::Integer, ZEP::Input)).IsOk());
  EXPECT_EQ(params.Add(ZEPParameter("COUNT", ZEPData(3), ZEP::Integer, ZEP::Input)).GetVal(), 3048);
  // A parameter takes any value, unchecked.
  EXPECT_TRUE(params.Set("count", ZEPData("text")).IsOk());
  EXPECT_EQ(params.Get("Count").Value().AsString(), "text");
  EXPECT_TRUE(params.Set("New", ZEPData(1)).IsOk());
  EXPECT_EQ(params.Get("New").GetDirection(), ZEP::InputOutput);

  const ZEPParameter a("Name", ZEPData(1), ZEP::Integer, ZEP::Input);
  EXPECT_TRUE(a == ZEPParameter("Name", ZEPData(2), ZEP::String, ZEP::Output));
  EXPECT_FALSE(a == ZEPParameter("NAME", ZEPData(1), ZEP::Integer, ZEP::Input));

  struct Case {
    long direction;
    const char* text;
  };
  const Case directions[] = {{ZEP::Input, "in"},          {ZEP::Output, "out"},
                             {ZEP::InputOutput, "inout"}, {ZEP::ReturnValue, "ret"},
                             {0, "?"},                    {ZEP::InputOutput | ZEP::OptionalParameter, "[inout]"},
                             {ZEP::Input | ZEP::OptionalParameter, "[in]"}};
  for (const Case& c : directions) {
    std::ostringstream out;
    out << ZEPParameter("P", kNull, ZEP::String, c.direction);
    std::string expected = c.text;
    expected.resize(8, ' ');
    expected += std::string("P") + std::string(31, ' ') + " ";
    std::string type = "String";
    type.resize(40, ' ');
    expected += type + " ";
    EXPECT_EQ(out.str(), expected);
  }

  std::ostringstream withValue;
  ZEPParameter("Count", ZEPData(3), ZEP::Integer, ZEP::Input).Dump(withValue);
  std::ostringstream value;
  ZEPData(3).Dump(value);
  EXPECT_EQ(withValue.str().substr(8 + 33 + 41), " = " + value.str());
  // The stream's own alignment is left as it was.
  withValue << std::setw(4) << 7;
  EXPECT_EQ(withValue.str().substr(withValue.str().size() - 4), "   7");
}

}  // namespace
