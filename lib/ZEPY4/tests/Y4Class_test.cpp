// Classes: keys and default operations, levels, formal names, dumps, member
// resolution on business objects, and conditions from keys.
#include "Y4Class.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Y4ModelSupport.h"
#include "Y4Text.h"
#include "ZEPAdapter.h"
#include "mvcore/MVDateTime.h"

namespace {

using y4test::Model;

// The fields of the small libraries below.
const std::string kFields =
    "<ElementDef Id='Company' Datatype='i4'/><ElementDef Id='K' Type='KK' Datatype='i4'/>"
    "<ElementDef Id='S' Type='SS' Datatype='string' Length='20'/>";

// Builds one document from kFields, the given definitions and the given queries, then reads the
// class list before Model::Register runs. Callers rely on that list's order: the first test takes
// its front as class C.
std::vector<Y4Class*> BuildAndRegister(Model& prmModel, const std::string& prmDefs, const std::string& prmQueries) {
  Y4Manager& manager = prmModel.Build({"<D>" + kFields + prmDefs + prmQueries + "</D>"});
  std::vector<Y4Class*> classes = manager.GetClasses();
  Model::Register(manager);
  return classes;
}

// Parameters are pasted in as raw XML, so a caller can give an operand extra attributes such as
// Scope='Out'. The result is a QueryDef with exactly one return element naming prmClass.
std::string Show(const char* prmName, const char* prmParameters, const char* prmClass) {
  return std::string("<QueryDef Type='") + prmName + "'><Parameters>" + prmParameters +
         "</Parameters><Return><Element>" + prmClass + "</Element></Return></QueryDef>";
}

TEST(Y4Class, ShowOperationsGiveKeysAndTheDefault) {
  const std::string c = "<ElementDef Id='C' Model='Elements'><Group><Element>K</Element><Element>S</Element>"
                        "</Group></ElementDef>";
  // Each case lists its expected keys in GetKey order, printed as "name(attributes)", and names
  // the show that GetShowOperation must pick.
  const struct {
    const char* name;
    std::string queries;
    std::vector<std::string> keys;  // "name(attributes)"
    const char* defaultShow;
  } cases[] = {
      {"only Company: no key, still the default",
       Show("AShow", "<Element>Company</Element>", "C"), {}, "AShow"},
      {"inputs naming attributes, in operand order",
       Show("BShow", "<Element>Company</Element><Element>S</Element><Element>K</Element>", "C"),
       {"BShow(S, K)"}, "BShow"},
      {"an Out operand is no key attribute",
       Show("BShow", "<Element>K</Element><Element Scope='Out'>S</Element>", "C"), {"BShow(K)"}, "BShow"},
      {"two shows with the same inputs: two keys, the first in name order the default",
       Show("XShow", "<Element>K</Element>", "C") + Show("AShow", "<Element>K</Element>", "C"),
       {"AShow(K)", "XShow(K)"}, "AShow"},
  };
  // A fresh Model per case keeps classes and operations from one case out of the next.
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    std::string queries = t.queries + "<ManagerDef Type='M'>";
    // Every case gets the same ManagerDef listing all three show names, whichever of them the case
    // defines.
    for (const char* q : {"AShow", "BShow", "XShow"}) queries += std::string("<Query>") + q + "</Query>";
    queries += "</ManagerDef>";
    Model model;
    // Only C is declared with Model='Elements' here, and the first class returned is taken to be
    // it.
    Y4Class& cls = *BuildAndRegister(model, c, queries).front();
    std::vector<std::string> keys;
    // Each key prints through operator<<, and the operation stored for a key must carry that key's
    // name. For the second case, Company is left out and S, K keep their operand order, giving
    // "BShow(S, K)".
    for (unsigned k = 0; k < cls.GetNbKey(); ++k) {
      std::ostringstream text;
      text << cls.GetKey(k);
      keys.push_back(text.str());
      EXPECT_EQ(cls.GetKeyOperation(k)->GetName(), cls.GetKey(k).GetName());
    }
    EXPECT_EQ(keys, t.keys);
    ASSERT_NE(cls.GetShowOperation(), nullptr);
    EXPECT_EQ(cls.GetShowOperation()->GetName(), t.defaultShow);
    // These two support flags are the same in every case, whatever shows C has.
    EXPECT_FALSE(cls.vHasIteratorSupport());
    EXPECT_TRUE(cls.vHasFilterSupport());
  }
}

TEST(Y4Class, LevelsCountTheStepsFromAClassThatAnOperationYields) {
  // Top yields; Mid is Top's field and later a result too; Leaf is Mid's;
  // A and B refer to each other; Lone is reached by nothing.
  Model model;
  // Only A, Top and Mid are returned by an operation. Levels are counted from those, following
  // fields from class to class.
  const std::vector<Y4Class*> classes = BuildAndRegister(
      model,
      "<ElementDef Id='Top' Model='Elements'><Group><Element>K</Element><Element>Mid</Element></Group></ElementDef>"
      "<ElementDef Id='Mid' Model='Elements'><Group Occurs='ZeroOrMore'><Element>Leaf</Element></Group>"
      "</ElementDef>"
      "<ElementDef Id='Leaf' Model='Elements'><Group><Element>K</Element></Group></ElementDef>"
      "<ElementDef Id='A' Model='Elements'><Group><Element>B</Element></Group></ElementDef>"
      "<ElementDef Id='B' Model='Elements'><Group><Element>A</Element></Group></ElementDef>"
      "<ElementDef Id='Lone' Model='Elements'><Group><Element>K</Element></Group></ElementDef>",
      // In name order: AList (A, a cycle), MidShow, then TopShow: Mid is
      // met first as a result class.
      Show("TopShow", "<Element>K</Element>", "Top") + Show("ZMidShow", "", "Mid") +
          "<QueryDef Type='AList'><Return><Element Occurs='ZeroOrMore'>A</Element></Return></QueryDef>"
          "<ManagerDef Type='M'><Query>TopShow</Query><Query>ZMidShow</Query><Query>AList</Query></ManagerDef>");
  // Names come back with the "unknown." prefix because no package is set on these classes.
  std::map<std::string, unsigned> levels;
  for (Y4Class* cls : classes) levels[cls->GetName()] = cls->vGetLevel();
  // A is AList's result, so level 0; B is one field away from A, so level 1, even though B also
  // points back to A.
  EXPECT_EQ(levels["unknown.A"], 0u);
  EXPECT_EQ(levels["unknown.B"], 1u);
  EXPECT_EQ(levels["unknown.Top"], 0u);
  EXPECT_EQ(levels["unknown.Mid"], 1u);  // reached through Top's field before its own show
  // Leaf is two steps from Top: Top to Mid, then Mid to Leaf.
  EXPECT_EQ(levels["unknown.Leaf"], 2u);
  // A class no operation reaches, directly or through fields, keeps InvalidLevel. It is also the
  // only class typed InternalClass.
  EXPECT_EQ(levels["unknown.Lone"], Y4Class::InvalidLevel);
  for (Y4Class* cls : classes)
    EXPECT_EQ(cls->vGetType(), cls->GetName() == "unknown.Lone" ? ZEP::InternalClass : ZEP::MainClass);
}

// The common prefix is dropped only when it ends at a dot. A package that is the prefix itself, or
// empty, falls back to "unknown". A package that merely starts with the same letters without the
// dot is kept whole.
TEST(Y4Class, FormalNamesDropTheCommonPackagePrefix) {
  const struct {
    const char* package;
    const char* formal;
  } cases[] = {{"com.zolta.vrx.sales", "sales.C"},
               {"com.zolta.vrx.", "unknown.C"},
               {"org.other", "org.other.C"},
               {"", "unknown.C"},
               {"com.zolta.vrxsales", "com.zolta.vrxsales.C"}};
  Model model;
  Y4Manager& manager = model.Build({"<D/>"});
  // One class is reused for all cases; SetPackageName replaces the package each time.
  Y4Class* cls = manager.NewClass("C");
  for (const auto& c : cases) {
    cls->SetPackageName(c.package);
    EXPECT_EQ(cls->GetFormalName(), c.formal) << c.package;
  }
}

TEST(Y4Class, ShallowDumpHasTheHeadlineAndTheOperations) {
  Model model;
  Y4Manager& manager = model.Build(y4test::SalesDocuments());
  Model::Register(manager);
  std::ostringstream out;
  // The shallow dump is a headline with formal name, native name in parentheses and attribute
  // count, then one line per default operation the class has.
  model.connection->GetClassP("sales.Customer", false)->vDump(out, false);
  EXPECT_EQ(out.str(),
            "sales.Customer (CUST) has 5 attributes(s)\n"
            "and has a default \"show\" operation\n"
            "and has a default \"list\" operation\n");
  std::ostringstream noNative;
  // A class built by name alone has no native name, attributes or operations. Even with the flag
  // true it prints only the headline, without parentheses.
  manager.NewClass("Bare")->vDump(noNative, true);
  EXPECT_EQ(noNative.str(), "Bare has 0 attributes(s)\n");
}

// A class "C" with one field F of the given kind.
Y4Class& MakeClass(Model& prmModel, bool prmWritable, const char* prmKind) {
    // "scalar" makes F an i4 field; any other kind makes F an element class. Only "vector" marks
    // C's group as repeating.
    const std::string field = std::string(prmKind) == "scalar" ? "<ElementDef Id='F' Type='FF' Datatype='i4'/>"
                                                               : "<ElementDef Id='F' Type='FF' Model='Elements'/>";
    const std::string occurs = std::string(prmKind) == "vector" ? " Occurs='ZeroOrMore'" : "";
    Y4Manager& manager = prmModel.Build({"<D>" + field + "<ElementDef Id='C' Type='CT' Model='Elements'" +
                                       (prmWritable ? "" : " ReadOnly='True'") + "><Group" + occurs +
                                       "><Element>F</Element></Group></ElementDef></D>"});
    std::vector<Y4Class*> classes = manager.GetClasses();
    Model::Register(manager);
    // F is also a class in the object and vector kinds, so C is found by its native name CT rather
    // than by position.
    for (Y4Class* cls : classes)
      if (cls->GetNativeName() == "CT") return *cls;
    throw std::logic_error("no class C");
}

// Business objects with chosen members stand in for the connector's.
TEST(Y4Class, AccessorsResolveByKindAndWritability) {
  // Every member a business object may expose. Each case removes at most one of them.
  const std::vector<std::string> all = {"type",   "getF",    "setF",       "sizeF",       "getFAt",
                                        "addF",   "setFAt",  "insertFAt",  "removeAllF",  "removeFAt",
                                        "removeF"};
  // A missing member fails only when the case needs it. For example, an object without setF still
  // resolves when C is read-only, but fails when C is writable with a scalar F.
  const struct {
    bool writable;
    const char* kind;
    const char* omitted;        // a member the object lacks ("" none)
    const char* missing;        // the member the failure names ("" success)
    std::vector<int> resolved;  // accessor ids that resolve
  } cases[] = {
      {false, "scalar", "", "", {0}},
      {true, "scalar", "", "", {0, 1}},
      {false, "object", "setF", "", {0}},
      {true, "object", "", "", {0, 1}},
      {false, "vector", "getF", "", {2, 3}},
      {true, "vector", "", "", {2, 3, 4, 5, 6, 7, 8, 9}},
      {true, "scalar", "setF", "setF", {}},
      {true, "vector", "removeAllF", "removeAllF", {}},
      {false, "vector", "addF", "", {2, 3}},
      {true, "scalar", "type", "type", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.writable ? " writable" : " read-only") + ", without " + c.omitted);
    Model model;
    Y4Class& cls = MakeClass(model, c.writable, c.kind);
    std::vector<std::string> members;
    for (const std::string& m : all)
      if (m != c.omitted) members.push_back(m);
    // The object exposes exactly the listed members, so resolution sees which accessors exist.
    com::Ptr<IDispatch> object(static_cast<IDispatch*>(new y4test::MemberObject(members)), false);
    const Y4Attribute& f = *cls.GetAttribute(0u);
    if (*c.missing) {
      // Trying twice checks that a failed resolution leaves the class unresolved and fails the
      // same way again.
      for (int attempt = 0; attempt < 2; ++attempt) {  // an unresolved class fails again
        try {
          cls.GetDispatchInfo(object.Get());
          ADD_FAILURE() << "no failure";
        } catch (const ZEPStatus& s) {
          // The status carries the missing member, the class name and a fixed hint as context
          // values.
          EXPECT_EQ(s.GetContext("Name").AsString(), c.missing);
          EXPECT_EQ(s.GetContext("ClassName").AsString(), cls.GetName());
          EXPECT_EQ(s.GetContext("Hint").AsString(), "You may have outdated java classes in your CLASSPATH.");
        }
        EXPECT_FALSE(cls.IsResolved());
      }
      continue;
    }
    cls.GetDispatchInfo(object.Get());
    EXPECT_TRUE(cls.IsResolved());
    // An accessor that did not resolve has dispatch id -1. Every id outside the expected list must
    // be -1 and every id in it must not.
    for (int id = 0; id < Y4Attribute::NB_ID; ++id) {
      const bool expected = std::find(c.resolved.begin(), c.resolved.end(), id) != c.resolved.end();
      EXPECT_EQ(f.GetDispId(static_cast<Y4Attribute::AccessorId>(id)) != -1, expected) << "accessor " << id;
    }
    // Object and vector fields have a vector class; a scalar field has none.
    EXPECT_EQ(f.vGetVectorClassP() != nullptr, std::string(c.kind) != "scalar");
  }
}

TEST(Y4Attribute, DumpPadsTheNativeNameTo13Columns) {
  Model model;
  Y4Manager& manager = model.Build({"<D><ElementDef Id='A' Type='AAAA' Datatype='i4'/>"
                                    "<ElementDef Id='Long' Type='ABCDEFGHI' Datatype='i4'/>"
                                    "<ElementDef Id='C' Type='CT' Model='Elements'><Group><Element>A</Element>"
                                    "<Element>Long</Element></Group></ElementDef></D>"});
  Y4Class& cls = *manager.GetClass("C");
  Model::Register(manager);
  std::ostringstream a, wide;
  cls.GetAttribute(0u)->vDump(a);
  // "CT.AAAA" is 7 characters, so it is followed by blanks up to column 13, then a separating
  // blank.
  EXPECT_EQ(a.str().substr(0, 14), "CT.AAAA       ");
  cls.GetAttribute(1u)->vDump(wide);
  EXPECT_EQ(wide.str().substr(0, 14), "CT.ABCDEFGHI  ");
  // A 14-character name is longer than the padding width. It is printed whole and still followed
  // by a blank.
  cls.GetAttribute(1u)->SetNativeName("TABLE.COLUMN12");
  std::ostringstream whole;
  cls.GetAttribute(1u)->vDump(whole);
  EXPECT_EQ(whole.str().substr(0, 16), "TABLE.COLUMN12 " + std::string(1, whole.str()[15]));
  EXPECT_EQ(whole.str()[14], ' ');
}

// Conditions built from key values read back as the same values, whatever
// the texts hold.
TEST(Y4Class, KeyConditionsReadBackAsTheirValues) {
  Model model;
  // CShow's parameters are Company followed by the four fields of C, so C gets one key made of S,
  // D, F and I.
  Y4Manager& manager = model.Build(
      {"<D><ElementDef Id='Company' Datatype='i4'/><ElementDef Id='S' Type='S' Datatype='string'/>"
       "<ElementDef Id='D' Type='D' Datatype='dateTime'/><ElementDef Id='F' Type='F' Datatype='r8'/>"
       "<ElementDef Id='I' Type='I' Datatype='i4'/>"
       "<ElementDef Id='C' Type='CT' Model='Elements'><Group><Element>S</Element><Element>D</Element>"
       "<Element>F</Element><Element>I</Element></Group></ElementDef>"
       "<QueryDef Type='CShow'><Parameters><Element>Company</Element><Element>S</Element><Element>D</Element>"
       "<Element>F</Element><Element>I</Element></Parameters><Return><Element>C</Element></Return></QueryDef>"
       "<ManagerDef Type='M'><Query>CShow</Query></ManagerDef></D>"});
  Y4Class& cls = *manager.GetClass("C");
  Model::Register(manager);
  Y4Operation& show = *manager.GetOperation("CShow");
  ASSERT_EQ(cls.GetNbKey(), 1u);
  const struct {
    const char* name;
    // The values cover texts with quotes, leading blanks, commas, equals signs, line feeds and
    // nothing at all. They also include the minimum date and extreme numbers.
    ZEPData s, d, f, i;
  } cases[] = {
      {"O'Neil", ZEPData("O'Neil"), ZEPData(MVDateTime(86400 * 365)), ZEPData(1.0 / 3.0), ZEPData(-7L, ZEP::Integer)},
      {"leading blank", ZEPData(" x"), ZEPData(MVDateTime::minimum), ZEPData(-0.1), ZEPData(0L, ZEP::Integer)},
      {"comma and equals", ZEPData("a, b=c"), ZEPData(MVDateTime(1000000000)), ZEPData(1e300),
       ZEPData(2147483647L, ZEP::Integer)},
      {"line feed and quotes", ZEPData("l1\nl2 \"q\" ''"), ZEPData(MVDateTime::minimum), ZEPData(0.0),
       ZEPData(1L, ZEP::Integer)},
      {"empty text", ZEPData(""), ZEPData(MVDateTime::minimum), ZEPData(2.5), ZEPData(3L, ZEP::Integer)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZEPAdapter::gGetError(true);
    mvvector<ZEPData> values;
    for (const ZEPData& v : {c.s, c.d, c.f, c.i}) values.push_back(v);
    // Key 0 takes one value per key attribute, in the order S, D, F, I.
    const std::string text = cls.ConditionFromKey(0, values);
    const Y4Condition condition = ParseCondition(text);
    ASSERT_TRUE(condition.valid) << text;
    ASSERT_EQ(condition.pairs.size(), 4u) << text;
    // Parsing yields five arguments, Company at index 0 and the four key values at 1 to 4. That is
    // why the checks start at index 1.
    const auto [success, arguments] = show.ParseCondition(condition);
    ASSERT_TRUE(success) << text << ": " << ZEPAdapter::gGetError(true);
    ASSERT_EQ(arguments.size(), 5u);
    EXPECT_EQ(arguments[1].AsString(), c.s.AsString()) << text;
    EXPECT_EQ(arguments[2].AsDateTime(), c.d.AsDateTime()) << text;
    // Floats are compared exactly, so 1.0/3.0 and 1e300 must come back unchanged after the text
    // round trip.
    EXPECT_EQ(arguments[3].AsFloat(), c.f.AsFloat()) << text;
    EXPECT_EQ(arguments[4].AsInteger(), c.i.AsInteger()) << text;
  }
  // A Null value keeps the condition readable: it is the empty text.
  mvvector<ZEPData> nulls;
  // Four Null values, one per key attribute.
  for (int k = 0; k < 4; ++k) nulls.push_back(ZEPData(0L, ZEP::Null));
  const Y4Condition condition = ParseCondition(cls.ConditionFromKey(0, nulls));
  EXPECT_TRUE(condition.valid);
  ASSERT_EQ(condition.pairs.size(), 4u);
  for (const auto& pair : condition.pairs) EXPECT_EQ(pair.second, "");
}

TEST(Y4Class, KeyConditionsNeedAKeyAndItsValues) {
  Model model;
  Y4Manager& manager = model.Build(y4test::SalesDocuments());
  Model::Register(manager);
  ZEPClass& customer = *model.connection->GetClassP("sales.Customer", false);
  // Clears any earlier error so each following read sees only the call before it.
  ZEPAdapter::gGetError(true);
  mvvector<ZEPData> none;
  // With no values the condition is empty and error 3076 is set.
  EXPECT_EQ(customer.ConditionFromKey(0, none), "");
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetVal(), 3076);
  mvvector<ZEPData> one;
  one.push_back(ZEPData(7L, ZEP::Integer));
  // Key index 3 with one value also gives an empty condition, with error 3024.
  EXPECT_EQ(customer.ConditionFromKey(3, one), "");
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetVal(), 3024);
  // Key 0 of the customer class takes one integer value and writes it as CustNo=7.
  EXPECT_EQ(customer.ConditionFromKey(0, one), "CustNo=7");
}

}  // namespace
