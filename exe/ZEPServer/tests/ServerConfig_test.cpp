// Tests of the configuration records and the configuration's lookups.
#include "ServerConfig.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CfgBuilder.h"
#include "MessageManager.h"
#include "ServerProfile.h"
#include "ZEPAdapter.h"
#include "ZEPTestAdapter.h"
#include "Thrown.h"

namespace {

using namespace ServerCfg;

using cfgtest::Thrown;

class CfgModelLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEPAdapter::gGetError(true);
    auto& erp = b.Type(1, "ERP");
    auto& db = b.Type(2, "DB");
    b.Script(1, "Mapping", SCRIPT_MAPPING);
    auto& types = b.TypeCpl(1, erp, db);
    auto& prod = b.Inst(1, erp, "Prod");
    auto& copy = b.Inst(2, db, "Copy");
    b.InstCpl(1, types, prod, copy);
    b.ClassCouple(1, types, "ITEM", "ITEMS");
    b.Profile(1, "Nightly");
    b.Group(1, "All");
  }
  void TearDown() override { ZEPAdapter::gGetError(true); }

  cfgtest::CfgBuilder b;
};

// Every kind, both forms, ids 0, unknown and known: the mandatory form finds
// what is there and throws 5025 naming the kind and the id for the rest; the
// pointer form answers null for 0.
TEST_F(CfgModelLookup, ById) {
  const Cfg& cfg = b.cfg();
  struct Kind {
    const char* kind;
    int known;
    std::function<const void*(int)> mandatory;
    std::function<const void*(int)> pointer;
  };
  const Kind kinds[] = {
      {"GlobalScript", 1, [&](int i) { return static_cast<const void*>(&cfg.GetGlobalScript(i)); },
       [&](int i) { return static_cast<const void*>(cfg.GetGlobalScriptP(i).GetPtr()); }},
      {"CompType", 2, [&](int i) { return static_cast<const void*>(&cfg.GetCompType(i)); },
       [&](int i) { return static_cast<const void*>(cfg.GetCompTypeP(i).GetPtr()); }},
      {"CompTypeCpl", 1, [&](int i) { return static_cast<const void*>(&cfg.GetCompTypeCpl(i)); },
       [&](int i) { return static_cast<const void*>(cfg.GetCompTypeCplP(i).GetPtr()); }},
      {"CompInst", 2, [&](int i) { return static_cast<const void*>(&cfg.GetCompInst(i)); },
       [&](int i) { return static_cast<const void*>(cfg.GetCompInstP(i).GetPtr()); }},
      {"CompInstCpl", 1, [&](int i) { return static_cast<const void*>(&cfg.GetCompInstCpl(i)); },
       [&](int i) { return static_cast<const void*>(cfg.GetCompInstCplP(i).GetPtr()); }},
      {"ClassCpl", 1, [&](int i) { return static_cast<const void*>(&cfg.GetClassCpl(i)); },
       [&](int i) { return static_cast<const void*>(cfg.GetClassCplP(i).GetPtr()); }},
      {"Profile", -1, [&](int i) { return static_cast<const void*>(&cfg.GetProfile(i)); },
       [&](int i) { return static_cast<const void*>(cfg.GetProfileP(i).GetPtr()); }},
  };
  const std::string text = ServerMessage(ServerMsg::UnknownRecordId);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.kind);
    struct Case {
      int id;
      bool mandatory;
      bool throws;
      bool found;
    };
    const Case cases[] = {
        {0, true, true, false}, {0, false, false, false}, {99, true, true, false},
        {99, false, true, false}, {k.known, true, false, true}, {k.known, false, false, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.id) + (c.mandatory ? " mandatory" : " pointer"));
      const void* found = nullptr;
      const ZEPStatus s = Thrown([&] { found = (c.mandatory ? k.mandatory : k.pointer)(c.id); });
      if (c.throws) {
        EXPECT_EQ(s.GetSeverity(), ZEP::Fatal);
        EXPECT_EQ(s.GetVal(), ServerMsg::UnknownRecordId);
        EXPECT_EQ(std::string(s.GetMsg()), text + " " + k.kind + "(" + std::to_string(c.id) + ")");
      } else {
        EXPECT_TRUE(s.IsOk()) << s;
        EXPECT_EQ(found != nullptr, c.found);
      }
    }
  }
  // Id 0 is an id like any other for the mandatory form.
  auto& zero = b.Inst(0, cfg.GetCompType(1), "Zero");
  EXPECT_EQ(&cfg.GetCompInst(0), &zero);
  EXPECT_EQ(cfg.GetCompInstP(0), nullptr);
}

TEST_F(CfgModelLookup, ByPairAndByName) {
  const Cfg& cfg = b.cfg();
  CompType& erp = cfg.GetCompType(1);
  CompType& db = cfg.GetCompType(2);
  CompInst& prod = cfg.GetCompInst(1);
  CompInst& copy = cfg.GetCompInst(2);
  EXPECT_EQ(cfg.GetCompTypeCpl(erp, db), &cfg.GetCompTypeCpl(1));
  EXPECT_EQ(cfg.GetCompTypeCpl(db, erp), &cfg.GetCompTypeCpl(1));
  EXPECT_EQ(cfg.GetCompTypeCpl(erp, erp), nullptr);
  EXPECT_EQ(cfg.GetCompInstCpl(copy, prod), &cfg.GetCompInstCpl(1));
  EXPECT_EQ(cfg.GetCompInst("erp.PROD"), &prod);
  EXPECT_EQ(cfg.GetCompInst("Prod"), nullptr);
  EXPECT_EQ(cfg.GetCompInst(std::string("DB.Copy")), &copy);
}

// A later type couple of the same pair, or a later instance of the same
// name (ignoring case), replaces the earlier one in the pair and name maps;
// the id maps keep the first record of an id.
TEST_F(CfgModelLookup, LaterPairsAndNamesReplaceButIdsKeepTheFirst) {
  Cfg& cfg = b.cfg();
  CompType& erp = cfg.GetCompType(1);
  CompType& db = cfg.GetCompType(2);
  auto& reversed = b.TypeCpl(2, db, erp);
  EXPECT_EQ(cfg.GetCompTypeCpl(erp, db), &reversed);
  auto& later = b.Inst(3, erp, "PROD");
  EXPECT_EQ(cfg.GetCompInst("ERP.Prod"), &later);
  EXPECT_EQ(&cfg.GetCompInst(1), cfg.GetCompInstP(1).GetPtr());

  EXPECT_FALSE(cfg.AddCompType(new CompType(1, "Other", "Y4")));
  EXPECT_EQ(cfg.GetCompType(1).GetName(), "ERP");
  EXPECT_FALSE(cfg.AddProfile(new ProfileAction(1, "Second", false, LOGLEVEL_ALL, false)));
  EXPECT_EQ(cfg.GetProfile(1).GetName(), "Nightly");
  EXPECT_EQ(cfg.GetCompTypeMapK().size(), 2u);
}

// Groups come first (most negative key first), so a group answers for a
// name it shares with a profile; a miss leaves 5089 in the error slot.
TEST_F(CfgModelLookup, ProfileByName) {
  Cfg& cfg = b.cfg();
  auto& low = b.Group(2, "Nightly");
  auto& high = b.Group(5, "NIGHTLY");
  EXPECT_EQ(cfg.GetProfileP("nightly").GetPtr(), &high);
  EXPECT_NE(cfg.GetProfileP("nightly").GetPtr(), &low);
  EXPECT_EQ(cfg.GetProfileP("all").GetPtr(), &cfg.GetProfile(-1));
  EXPECT_TRUE(ZEPAdapter::gGetError(false).IsOk());

  EXPECT_EQ(cfg.GetProfileP("Weekly"), nullptr);
  const ZEPStatus pending = ZEPAdapter::gGetError(true);
  EXPECT_EQ(pending.GetSeverity(), ZEP::Fatal);
  EXPECT_EQ(pending.GetVal(), ServerMsg::UnknownProfileName);
  EXPECT_EQ(std::string(pending.GetMsg()), ServerMessage(ServerMsg::UnknownProfileName));
  EXPECT_TRUE(ZEPAdapter::gGetError(false).IsOk());
}

// The class couple of two classes: direction set when the source class
// lives on the instance couple's first instance.
TEST_F(CfgModelLookup, ClassCoupleOfTwoClassesBothWays) {
  Cfg& cfg = b.cfg();
  CompTypeCpl& types = cfg.GetCompTypeCpl(1);
  ClassCpl& forward = cfg.GetClassCpl(1);  // ERP ITEM --> DB ITEMS, direction set
  auto& backward = b.ClassCouple(2, types, "ITEMS", "ITEM", false);  // DB ITEMS --> ERP ITEM
  EXPECT_EQ(&backward.GetSrcCompType(), &cfg.GetCompType(2));
  EXPECT_EQ(&backward.GetDstCompType(), &cfg.GetCompType(1));
  EXPECT_EQ(types.GetClassCpl("items", "item", false), &backward);
  EXPECT_EQ(types.GetClassCpl("ITEMS", "ITEM", true), nullptr);

  zeptest::Counters counters;
  MVSmartPtr<zeptest::TestAdapter> adapter(new zeptest::TestAdapter("CfgModelTest"));
  MVSmartPtr<zeptest::TestConnection> prod(new zeptest::TestConnection(*adapter, "ERP.Prod"));
  MVSmartPtr<zeptest::TestConnection> copy(new zeptest::TestConnection(*adapter, "DB.Copy"));
  MVSmartPtr<zeptest::TestConnection> stray(new zeptest::TestConnection(*adapter, "DB.Stray"));
  MVSmartPtr<zeptest::TestClass> erpItem(new zeptest::TestClass(*prod, "ITEM", {{"ID", ZEP::Integer}}, counters));
  MVSmartPtr<zeptest::TestClass> dbItems(new zeptest::TestClass(*copy, "Items", {{"ID", ZEP::Integer}}, counters));
  MVSmartPtr<zeptest::TestClass> strayItems(
      new zeptest::TestClass(*stray, "ITEMS", {{"ID", ZEP::Integer}}, counters));

  EXPECT_EQ(cfg.GetCompInst(*prod), &cfg.GetCompInst(1));
  EXPECT_EQ(cfg.GetClassCpl(*erpItem, *dbItems), &forward);
  EXPECT_EQ(cfg.GetClassCpl(*dbItems, *erpItem), &backward);
  EXPECT_EQ(cfg.GetClassCpl(*erpItem, *strayItems), nullptr);  // no such instance
  b.Inst(3, cfg.GetCompType(2), "Stray");
  EXPECT_EQ(cfg.GetClassCpl(*erpItem, *strayItems), nullptr);  // no instance couple
  EXPECT_EQ(cfg.GetClassCpl(*erpItem, *erpItem), nullptr);
}

// Two-way synchronisation: a type couple and an instance couple each way,
// a class couple on each. Each transfer finds the class couple of the
// instance couple that runs its own way; the couple of the other way
// changes nothing for it.
TEST_F(CfgModelLookup, ClassCoupleOfTwoClassesOverACoupleEachWay) {
  Cfg& cfg = b.cfg();
  CompType& erp = cfg.GetCompType(1);
  CompType& db = cfg.GetCompType(2);
  ClassCpl& forward = cfg.GetClassCpl(1);  // ERP ITEM --> DB ITEMS on the couple ERP -> DB
  auto& backTypes = b.TypeCpl(2, db, erp);
  auto& backward = b.ClassCouple(2, backTypes, "ITEMS", "ITEM", true);  // DB ITEMS --> ERP ITEM
  auto& backCouple = b.InstCpl(2, backTypes, cfg.GetCompInst(2), cfg.GetCompInst(1));

  zeptest::Counters counters;
  MVSmartPtr<zeptest::TestAdapter> adapter(new zeptest::TestAdapter("CfgModelTest"));
  MVSmartPtr<zeptest::TestConnection> prod(new zeptest::TestConnection(*adapter, "ERP.Prod"));
  MVSmartPtr<zeptest::TestConnection> copy(new zeptest::TestConnection(*adapter, "DB.Copy"));
  MVSmartPtr<zeptest::TestClass> erpItem(new zeptest::TestClass(*prod, "ITEM", {{"ID", ZEP::Integer}}, counters));
  MVSmartPtr<zeptest::TestClass> dbItems(new zeptest::TestClass(*copy, "ITEMS", {{"ID", ZEP::Integer}}, counters));

  EXPECT_EQ(cfg.GetClassCpl(*erpItem, *dbItems), &forward);
  EXPECT_EQ(cfg.GetClassCpl(*dbItems, *erpItem), &backward);
  // Each instance couple answers for its own order first.
  EXPECT_EQ(cfg.GetCompInstCpl(cfg.GetCompInst(1), cfg.GetCompInst(2)), &cfg.GetCompInstCpl(1));
  EXPECT_EQ(cfg.GetCompInstCpl(cfg.GetCompInst(2), cfg.GetCompInst(1)), &backCouple);
}

TEST(CfgModelRecords, ScriptsParametersAndLists) {
  cfgtest::CfgBuilder b;
  auto& erp = b.Type(1, "ERP");
  auto& first = b.Script(1, "Item", SCRIPT_CLASS);
  auto& second = b.Script(2, "ITEM", SCRIPT_CLASS);
  EXPECT_TRUE(erp.AddClassScript("Item", first));
  EXPECT_FALSE(erp.AddClassScript("ITEM", second));
  EXPECT_EQ(erp.GetClassScriptP("item"), &first);
  EXPECT_EQ(erp.GetServiceScriptP("item"), nullptr);
  EXPECT_TRUE(erp.AddServiceScript("item", second));
  EXPECT_EQ(erp.GetServiceScriptP("ITEM"), &second);

  EXPECT_EQ(erp.GetConnectionScriptP(), nullptr);
  erp.AddConnectionScript(first);
  erp.AddConnectionScript(second);
  EXPECT_EQ(erp.GetConnectionScriptP(), &second);

  auto& prod = b.Inst(1, erp, "Prod", "host1");
  auto& test = b.Inst(2, erp, "Test");
  prod.AddParam("User", "scott");
  prod.AddParam("USER", "adams");
  prod.AddParam("Password", "tiger");
  ASSERT_EQ(prod.GetConnectProperties().size(), 2u);
  EXPECT_EQ(prod.GetConnectProperties().Get("user").Value().AsString(), "scott");
  EXPECT_EQ(prod.GetConnectProperties().Get("User").GetType(), ZEP::ReadWrite);
  EXPECT_EQ(prod.GetServer(), "host1");
  EXPECT_EQ(prod.GetConnectionP(), nullptr);
  EXPECT_EQ(erp.GetCompInstPVectorK(), (mvvector<CompInst*>{&prod, &test}));

  auto& db = b.Type(2, "DB");
  auto& types = b.TypeCpl(1, erp, db);
  auto& copy = b.Inst(3, db, "Copy");
  auto& c1 = b.InstCpl(1, types, prod, copy);
  auto& c2 = b.InstCpl(2, types, test, copy);
  EXPECT_EQ(types.GetCompInstCplPVectorK(), (mvvector<CompInstCpl*>{&c1, &c2}));

  // A later class couple of the same key replaces the earlier one there.
  auto& cc1 = b.ClassCouple(1, types, "ITEM", "ITEMS");
  cc1.AddMatch("ID", "ITEM_ID", EDIT_BOTH, false);
  cc1.AddMatch("NAME & ' ' & CODE", "LABEL", EDIT_INSERT, true);
  ASSERT_EQ(cc1.GetMatchList().size(), 2u);
  EXPECT_EQ(cc1.GetMatchList()[1].Source, "NAME & ' ' & CODE");
  EXPECT_TRUE(cc1.GetMatchList()[1].Expression);
  EXPECT_EQ(types.GetClassCpl("ITEM", "ITEMS", true), &cc1);
  auto& cc2 = b.ClassCouple(2, types, "item", "items");
  EXPECT_EQ(types.GetClassCpl("ITEM", "ITEMS", true), &cc2);
  EXPECT_EQ(&b.cfg().GetClassCpl(1), &cc1);
}

// Properties of a table record, found ignoring the table name's case; a
// later record of an equal name overwrites the value, converted to the type
// of the first one.
TEST(CfgModelProperties, ForATableRecord) {
  cfgtest::CfgBuilder b;
  b.Property(1, "ZEP_CompType", 7, "Timeout", ZEPData(30));
  b.Property(2, "ZEP_CompInstance", 7, "Timeout", ZEPData(60));
  b.Property(3, "ZEP_CompType", 8, "Timeout", ZEPData(90));
  b.Property(4, "ZEP_COMPTYPE", 7, "Mode", ZEPData("fast"));
  b.Property(5, "zep_comptype", 7, "TIMEOUT", ZEPData("abc"));
  b.Property(6, "", 0, "Trace", ZEPData("on"));
  b.Property(7, "ZEP_CompInstance", 7, "Retries", ZEPData("3"));
  b.Property(8, "ZEP_CompInstance", 7, "Retries", ZEPData(4));
  struct Case {
    const char* table;
    int record;
    const char* expected;  // name=value(type) in order
  };
  const Case cases[] = {
      {"zep_comptype", 7, "Timeout=0(2) Mode=fast(6) "},
      {"ZEP_CompInstance", 7, "Timeout=60(2) Retries=4(6) "},
      {"ZEP_CompType", 8, "Timeout=90(2) "},
      {"", 0, "Trace=on(6) "},
      {"ZEP_CompType", 9, ""},
      {"ZEP_Other", 7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.record));
    const PropertyCollectionSP props = b.cfg().GetPropertiesFor(c.table, c.record);
    ASSERT_NE(props, nullptr);
    std::string text;
    for (const ZEPProperty& p : *props)
      text += p.Name() + "=" + p.Value().AsString() + "(" + std::to_string(int(p.Value().GetType())) + ") ";
    EXPECT_EQ(text, c.expected);
  }
}

// Several step threads look the same record up by counted pointer at once:
// the counts stay exact.
TEST(CfgModelLifetime, CountedLookupsFromSeveralThreads) {
  cfgtest::CfgBuilder b;
  auto& erp = b.Type(1, "ERP");
  auto& prod = b.Inst(1, erp, "Prod");
  const unsigned long before = prod.NbRef();
  const Cfg& cfg = b.cfg();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CompInstSP p = cfg.GetCompInstP(1);
        CompTypeSP type = cfg.GetCompTypeP(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(prod.NbRef(), before);
  EXPECT_EQ(erp.NbRef(), 1u);
}

// A whole configuration goes in one piece, each record before the records
// it points to (the sanitizers check the order).
TEST(CfgModelLifetime, DestroysAWholeConfiguration) {
  auto b = std::make_unique<cfgtest::CfgBuilder>();
  auto& erp = b->Type(1, "ERP");
  auto& db = b->Type(2, "DB");
  auto& script = b->Script(1, "Cleanup");
  auto& types = b->TypeCpl(1, erp, db);
  auto& couple = b->InstCpl(1, types, b->Inst(1, erp, "Prod"), b->Inst(2, db, "Copy"));
  auto& items = b->ClassCouple(1, types, "ITEM", "ITEMS", true, &script);
  auto& nightly = b->Profile(1, "Nightly");
  b->Transfer(nightly, items);
  b->RunScript(nightly, script, &erp);
  b->RunService(nightly, "Post", db).AddParam("Batch", "10");
  b->Attach(nightly, couple);
  b->Attach(nightly, b->cfg().GetCompInst(1));
  auto& all = b->Group(1, "All");
  b->Member(all, nightly);
  b->Param(1, 1, ZEPData("7"));
  b->Property(1, "ZEP_Profile", 1, "Owner", ZEPData("ops"));
  // An instance dropped before the configuration took it leaves its type's
  // list as it was.
  { CompInstSP dropped(new CompInst(9, "Dropped", erp, "")); }
  EXPECT_EQ(erp.GetCompInstPVectorK().size(), 1u);
  b.reset();
}

}  // namespace
