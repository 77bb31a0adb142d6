// Tests of attribute matching: one match per pair of class objects, the
// create-match exits, the checks of Match, automatic matching, key
// identification and the printed form.
#include "ZEPMatch.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <string>

#include "ZEPMessage.h"
#include "support/ZEPTestAdapter.h"

namespace {

using zeptest::Names;

class ReadOnlyAttribute : public zeptest::TestAttribute {
 public:
  using zeptest::TestAttribute::TestAttribute;
  bool vIsWritable() const override { return false; }
};

// A test class that can also hold read-only attributes.
class MatchClass : public zeptest::TestClass {
 public:
  using zeptest::TestClass::TestClass;
  void AddReadOnly(const std::string& prmName) {
    readOnly.emplace_back(*this, prmName, ZEP::Integer);
    AddAttribute(readOnly.back());
  }
  std::deque<ReadOnlyAttribute> readOnly;
};

// Counts the create-match exits and runs a test's filling.
class CreateExit : public ZEPMatchContainerUE {
 public:
  CreateExit() { ZEPMatchContainer::gInstance.UE().Advise(*this); }
  ~CreateExit() override = default;
  void OnBeforeCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder& Builder) override {
    ++before;
    if (fill) fill(Stt, Builder);
  }
  void OnAfterCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder&) override {
    ++after;
    // Copies share the body: what the exit saw is noted now.
    afterNb = Stt.GetNbStatus();
    afterSkip = Stt.Is(ZEPMsg::SkipDefault);
  }

  int before = 0;
  int after = 0;
  unsigned afterNb = 0;
  bool afterSkip = false;
  std::function<void(ZEPStatus&, ZEPMatchBuilder&)> fill;
};

class ZEPMatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ZEPAdapter::gGetError(true); }
  void TearDown() override { ZEPAdapter::gGetError(true); }

  MVSmartPtr<MatchClass> Make(const std::string& prmName, std::initializer_list<zeptest::TestClass::AttrDef> prmAttrs,
                              ZEPConnection* prmConnection = nullptr) {
    return new MatchClass(prmConnection ? *prmConnection : *w.connection, prmName, prmAttrs, w.counters);
  }

  // Builds the match of the pair with prmFill as the before exit.
  const ZEPMatch* Build(const ZEPClass& prmSource, const ZEPClass& prmTarget, bool prmAuto,
                        std::function<void(ZEPStatus&, ZEPMatchBuilder&)> prmFill) {
    exit.fill = std::move(prmFill);
    const ZEPMatch* match = ZEPMatchContainer::gMatchClass(prmSource, prmTarget, prmAuto);
    exit.fill = nullptr;
    return match;
  }

  static std::string Dump(const ZEPMatch* prmMatch) {
    std::ostringstream out;
    out << prmMatch;
    return out.str();
  }

  zeptest::World w;
  CreateExit exit;
};

TEST_F(ZEPMatchTest, OneMatchPerPairOfClassObjects) {
  auto src = Make("ITEM", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
  auto dst = Make("ITEM", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
  EXPECT_EQ(ZEPMatchContainer::gFindMatch(*src, *dst), nullptr);
  const ZEPMatch* first = ZEPMatchContainer::gMatchClass(*src, *dst, true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetInfo().size(), 2u);
  EXPECT_EQ(&first->GetSource(), src.GetPtr());
  // The second request finds the stored match: no exit, no new matching.
  EXPECT_EQ(ZEPMatchContainer::gMatchClass(*src, *dst, false), first);
  EXPECT_EQ(ZEPMatchContainer::gFindMatch(*src, *dst), first);
  EXPECT_EQ(exit.before, 1);
  EXPECT_EQ(exit.after, 1);

  // The reverse pair, and a class of the same name in another connection,
  // are other pairs.
  MVSmartPtr<zeptest::TestConnection> other(new zeptest::TestConnection(*w.adapter, "Other"));
  auto twin = Make("ITEM", {{"ID", ZEP::Integer}}, other);
  const ZEPMatch* reverse = ZEPMatchContainer::gMatchClass(*dst, *src, false);
  const ZEPMatch* toTwin = ZEPMatchContainer::gMatchClass(*src, *twin, false);
  EXPECT_NE(reverse, first);
  EXPECT_NE(toTwin, first);
  EXPECT_NE(toTwin, reverse);
  EXPECT_TRUE(reverse->GetInfo().empty());  // stored although empty
  EXPECT_EQ(exit.before, 3);

  // Names that name no class build nothing.
  EXPECT_EQ(ZEPMatchContainer::gMatchClass("NoConn::ITEM", "NoConn::OTHER", true), nullptr);
  EXPECT_EQ(ZEPMatchContainer::gFindMatch("NoConn::ITEM", "NoConn::OTHER"), nullptr);
  EXPECT_EQ(exit.before, 3);
  ZEPAdapter::gGetError(true);

  ZEPMatchContainer::gUnmatchClass(*src, *dst);
  EXPECT_EQ(ZEPMatchContainer::gFindMatch(*src, *dst), nullptr);
  EXPECT_EQ(ZEPMatchContainer::gFindMatch(*dst, *src), reverse);
}

TEST_F(ZEPMatchTest, MatchChecksAndRefusals) {
  auto src = Make("SRC", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}, {"KIDS", ZEP::Vector}, {"RAW", ZEP::Other},
                          {"OBJ", ZEP::Object}});
  auto dst = Make("DST", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}, {"NOTE", ZEP::String}, {"KIDS", ZEP::Vector},
                          {"RAW", ZEP::Other}, {"OBJ", ZEP::Object}});
  ASSERT_TRUE(dst->Key("PK", Names{"ID"}).IsOk());

  struct Case {
    const char* source;
    const char* target;
    ZEPMatch::Status status;
    int expected;  // 0: accepted
  };
  const Case cases[] = {
      {"NOPE", "NAME", ZEPMatch::Matched, ZEPMsg::MatchAttributeUnknown},
      {"NAME", "NOPE", ZEPMatch::Matched, ZEPMsg::MatchAttributeUnknown},
      {"NAME", "NAME", ZEPMatch::Matched, 0},
      {"ID", "name", ZEPMatch::Matched, ZEPMsg::TargetMatched},  // same target, other source and case
      {"KIDS", "NOTE", ZEPMatch::Matched, ZEPMsg::TypeMismatch},
      {"OBJ", "KIDS", ZEPMatch::Matched, ZEPMsg::TypeMismatch},
      {"NAME", "KIDS", ZEPMatch::Matched, ZEPMsg::TypeMismatch},  // a text into a vector
      {"ID", "OBJ", ZEPMatch::Matched, ZEPMsg::TypeMismatch},     // a number into an object
      {"RAW", "NOTE", ZEPMatch::Matched, ZEPMsg::TypeMismatch},
      {"ID", "RAW", ZEPMatch::Matched, ZEPMsg::TypeMismatch},
      {"KIDS", "KIDS", ZEPMatch::Matched, 0},
      {"ID", "NOTE", ZEPMatch::Matched, 0},  // converted when copied
      {"NAME", "", ZEPMatch::Matched, 0},     // no target
      {"ID", "NOPE", ZEPMatch::Read, 0},      // Read resolves no target
      {"ID", "PK.ID", ZEPMatch::Matched, 0},
  };
  std::vector<ZEPStatus> results;
  const ZEPMatch* match = Build(*src, *dst, false, [&](ZEPStatus&, ZEPMatchBuilder& b) {
    for (const Case& c : cases) results.push_back(b.Match(c.source, c.target, c.status, ZEPMatch::Both, ZEPMatch::Sync));
  });
  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].source) + " -> " + cases[i].target);
    if (cases[i].expected == 0) {
      EXPECT_TRUE(results[i].IsOk());
    } else {
      EXPECT_EQ(results[i].GetSeverity(), ZEP::Error);
      EXPECT_EQ(results[i].GetVal(), cases[i].expected);
      EXPECT_EQ(std::string(results[i].GetContext("Function").AsCharP("")), "ZEPMatchBuilder::Match");
      EXPECT_EQ(std::string(results[i].GetContext("Source Attribute").AsCharP("")), cases[i].source);
      EXPECT_EQ(std::string(results[i].GetContext("Target Class").AsCharP("")), "DST");
    }
  }
  EXPECT_EQ(results[1].GetMsg(),
            ZEPAdapter::GetMessageFile().FetchMessage(ZEPMsg::MatchAttributeUnknown, "NOPE", "DST"));

  // Refusals added nothing; the exits' own statuses are theirs to report.
  const ZEPMatch::InfoList& infos = match->GetInfo();
  ASSERT_EQ(infos.size(), 6u);
  EXPECT_EQ(&infos[0].target.GetAttribute(), dst->GetAttributeP("NAME"));
  EXPECT_FALSE(infos[3].target.IsValid());
  EXPECT_FALSE(infos[4].target.IsValid());
  EXPECT_EQ(infos[4].status, ZEPMatch::Read);
  // A target reached through a key of the target class only finds objects.
  EXPECT_EQ(infos[5].active, ZEPMatch::Lookup);
  EXPECT_EQ(infos[0].active, ZEPMatch::Both);
  EXPECT_TRUE(ZEPAdapter::gGetError(true).IsOk());
}

TEST_F(ZEPMatchTest, AutoMatchAndTheErrorSlot) {
  auto src = Make("SRC", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
  auto ref = Make("REF", {{"RID", ZEP::Integer}});
  ASSERT_TRUE(ref->Key("PK", Names{"RID"}).IsOk());
  auto dst = Make("DST", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}, {"MISSING", ZEP::String}, {"RID", ZEP::Integer}});
  dst->AddReadOnly("STAMP");
  ASSERT_TRUE(dst->ForeignKey("REF_FK", *ref, 0, Names{"RID"}).IsOk());

  // The exit feeds NAME first: the automatic matching meets 3078 there,
  // 3001 for MISSING, and skips the read-only and the foreign attribute.
  const ZEPMatch* match = Build(*src, *dst, true, [](ZEPStatus&, ZEPMatchBuilder& b) {
    EXPECT_TRUE(b.Match("ID", "NAME", ZEPMatch::Manual, ZEPMatch::Insert, ZEPMatch::Append).IsOk());
  });
  ASSERT_EQ(match->GetInfo().size(), 2u);
  EXPECT_EQ(match->GetInfo()[1].target.GetAttribute().GetName(), "ID");
  const ZEPStatus slot = ZEPAdapter::gGetError(true);
  EXPECT_EQ(slot.GetNbStatus(), 2u);
  EXPECT_TRUE(slot.Is(ZEPMsg::TargetMatched));
  EXPECT_TRUE(slot.Is(ZEPMsg::MatchAttributeUnknown));
  EXPECT_EQ(exit.afterNb, 2u);  // the after exits see them

  // A before exit that leaves 3088 suppresses the automatic matching; the
  // after exits run and the marker never reaches the slot.
  auto dst2 = Make("DST2", {{"ID", ZEP::Integer}});
  const ZEPMatch* skipped = Build(*src, *dst2, true, [](ZEPStatus& stt, ZEPMatchBuilder&) {
    stt.Add(ZEPWarning(__FILE__, __LINE__, ZEPMsg::SkipDefault));
  });
  EXPECT_TRUE(skipped->GetInfo().empty());
  EXPECT_EQ(exit.after, 2);
  EXPECT_TRUE(exit.afterSkip);
  EXPECT_TRUE(ZEPAdapter::gGetError(true).IsOk());

  // An exit that turns the automatic matching off.
  auto dst3 = Make("DST3", {{"ID", ZEP::Integer}});
  const ZEPMatch* manual = Build(*src, *dst3, true, [](ZEPStatus&, ZEPMatchBuilder& b) { b.SetAutoMatch(false); });
  EXPECT_TRUE(manual->GetInfo().empty());
}

// ORDERS: keys PK(ID) and ALT(CODE), and a key BYCUST(CNO) made of the
// foreign key CUST to CUSTOMER(NO, NAME) with keys PK(NO) and UK(NAME).
class ZEPMatchKeyTest : public ZEPMatchTest {
 protected:
  void SetUp() override {
    ZEPMatchTest::SetUp();
    customer = Make("CUSTOMER", {{"NO", ZEP::Integer}, {"NAME", ZEP::String}});
    ASSERT_TRUE(customer->Key("PK", Names{"NO"}).IsOk());
    ASSERT_TRUE(customer->Key("UK", Names{"NAME"}).IsOk());
    orders = Make("ORDERS", {{"ID", ZEP::Integer}, {"CODE", ZEP::String}, {"CNO", ZEP::Integer}, {"QTY", ZEP::Integer}});
    ASSERT_TRUE(orders->Key("PK", Names{"ID"}).IsOk());
    ASSERT_TRUE(orders->Key("ALT", Names{"CODE"}).IsOk());
    ASSERT_TRUE(orders->ForeignKey("CUST", *customer, 0, Names{"CNO"}).IsOk());
    ASSERT_TRUE(orders->Key("BYCUST", Names{"CNO"}).IsOk());
    source = Make("SRC", {{"ID", ZEP::Integer}, {"CODE", ZEP::String}, {"CUSTNAME", ZEP::String},
                          {"QTY", ZEP::Integer}});
  }

  const ZEPMatch* Match(std::vector<std::pair<const char*, const char*>> prmPairs) {
    return Build(*source, *orders, false, [&](ZEPStatus&, ZEPMatchBuilder& b) {
      for (const auto& p : prmPairs)
        EXPECT_TRUE(b.Match(p.first, p.second, ZEPMatch::Matched, ZEPMatch::Both, ZEPMatch::Sync).IsOk()) << p.second;
    });
  }

  MVSmartPtr<MatchClass> customer, orders, source;
};

TEST_F(ZEPMatchKeyTest, TheFirstCompleteKeyIsResolved) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> pairs;
    int key;
    std::vector<unsigned> infos;  // element 0's info indexes
    int foreignKey;
  };
  const Case cases[] = {
      {"nothing of a key", {{"QTY", "QTY"}}, -1, {}, -1},
      {"both keys: the first in key order", {{"CODE", "ALT.CODE"}, {"ID", "PK.ID"}}, 0, {1}, -1},
      {"the second key", {{"QTY", "QTY"}, {"CODE", "ALT.CODE"}}, 1, {1}, -1},
      {"a key through another key of the referenced class",
       {{"CUSTNAME", "BYCUST.CUST.UK.NAME"}},
       2,
       {0},
       -1},
      {"a key holding a foreign key, through its own attribute", {{"ID", "BYCUST.CNO"}}, 2, {0}, -1},
      {"a key holding a foreign key, through the key the foreign key holds", {{"ID", "BYCUST.CUST.PK.NO"}}, 2, {0}, -1},
      {"a foreign key", {{"CUSTNAME", "CUST.UK.NAME"}}, -1, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ZEPMatch* match = Match(c.pairs);
    EXPECT_EQ(match->GetKeyIndex(), c.key);
    ASSERT_NE(match->GetKeyInfoP(0), nullptr);
    EXPECT_EQ(std::vector<unsigned>(match->GetKeyInfoP(0)->infoP.begin(), match->GetKeyInfoP(0)->infoP.end()),
              c.infos);
    EXPECT_EQ(match->GetForeignKeyIndex(0), c.foreignKey);
    EXPECT_EQ(match->GetForeignKeyIndex(1), -1);  // ORDERS has one foreign key
    EXPECT_EQ(match->GetKeyInfoP(2), nullptr);
    ZEPMatchContainer::gUnmatchClass(*source, *orders);
  }
}

TEST_F(ZEPMatchKeyTest, PrintedForm) {
  const ZEPMatch* match = Build(*source, *orders, false, [](ZEPStatus&, ZEPMatchBuilder& b) {
    b.Match("ID", "PK.ID", ZEPMatch::Matched, ZEPMatch::Both, ZEPMatch::Sync);
    b.Match("QTY", "QTY", ZEPMatch::Manual, ZEPMatch::Active(ZEPMatch::Insert | ZEPMatch::Replication),
            ZEPMatch::SyncDelete);
    b.Match("CODE", "", ZEPMatch::Read, ZEPMatch::None, ZEPMatch::Wipe);
  });
  std::ostringstream expected;
  expected << std::left << std::setw(40) << "Matched, On lookup, Sync" << ": " << std::setw(25) << "ID" << " --> "
           << std::setw(25) << "PK.ID" << "\n"
           << std::setw(40) << "Manual, On insert, On replication, Sync & Delete" << ": " << std::setw(25) << "QTY"
           << " --> " << std::setw(25) << "QTY" << "\n"
           << std::setw(40) << "Read, Wipe" << ": " << std::setw(25) << "CODE" << "\n"
           << "\nMatching used to resolve unique key: " << orders->GetKey(0) << "\n"
           << "    ID --> PK.ID\n"
           << "\nMatching used to resolve foreign key CUST: No match\n";
  EXPECT_EQ(Dump(match), expected.str());
  EXPECT_EQ(Dump(nullptr), "");

  // The stream's alignment is given back.
  std::ostringstream out;
  out << std::right << *match << std::setw(3) << 7;
  EXPECT_EQ(out.str().substr(out.str().size() - 3), "  7");
}

TEST_F(ZEPMatchTest, AGoingClassTakesItsMatchesAlong) {
  auto keep = Make("KEEP", {{"ID", ZEP::Integer}});
  MVSmartPtrToConst<ZEPMatch> asSource;
  MVSmartPtrToConst<ZEPMatch> asTarget;
  {
    auto gone = Make("GONE", {{"ID", ZEP::Integer}});
    asSource = ZEPMatchContainer::gMatchClass(*gone, *keep, true);
    asTarget = ZEPMatchContainer::gMatchClass(*keep, *gone, true);
    EXPECT_EQ(asSource->NbRef(), 2u);
  }
  // Only this test's references are left: the container let both go.
  EXPECT_EQ(asSource->NbRef(), 1u);
  EXPECT_EQ(asTarget->NbRef(), 1u);
}

}  // namespace
