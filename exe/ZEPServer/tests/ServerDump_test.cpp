// Tests of the configuration listing (Cfg::Dump): the whole layout against
// texts kept beside the tests (tests/golden), for an empty configuration,
// a small built one, and the demo configuration loaded from its database
// and from the snapshot of that load.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "CfgBuilder.h"
#include "CfgDatabase.h"
#include "MessageManager.h"
#include "ServerConfig.h"
#include "ServerProfile.h"
#include "ServerSnapshot.h"
#include "ServerTable.h"
#include "ZEPAdapter.h"

namespace {

using namespace ServerCfg;

std::string Golden(const std::string& prmName) {
  std::ifstream in(std::string(ZEP_CFG_GOLDEN_DIR) + "/" + prmName, std::ios::binary);
  EXPECT_TRUE(in.good()) << prmName;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Listing(const Cfg& prmCfg) {
  std::ostringstream out;
  out << prmCfg;
  return out.str();
}

// Type rows as the English type tables name them.
void EnglishTypes() {
  ResetTypes();
  AddType(ActionTypeTable, 1, "Script", "Script");
  AddType(ActionTypeTable, 2, "Service", "Service");
  AddType(ActionTypeTable, 3, "DataTransfer", "Data transfer");
  AddType(EditModeTypeTable, 0, "None", "None");
  AddType(EditModeTypeTable, 1, "Insert", "Insert");
  AddType(EditModeTypeTable, 2, "Update", "Update");
  AddType(EditModeTypeTable, 4, "Template", "Template");
  AddType(EditModeTypeTable, 8, "Replication", "Replication");
  AddType(EditModeTypeTable, 16, "Lookup", "Lookup");
  AddType(TransferTypeTable, 1, "Resync", "Resynchronise");
  AddType(DeleteTypeTable, 0, "NoDelete", "No delete");
  AddType(MatchTypeTable, 3, "LoadAll", "Load all");
  AddType(LogLevelTypeTable, 0, "Error", "Errors only");
  AddType(LogLevelTypeTable, 2, "All", "Everything");
  AddType(ExecFlowTypeTable, 1, "Sequence", "In sequence");
  AddType(RunTypeTable, 1, "Once", "Once");
  AddType(SysParamTypeTable, 1, "SCHEMA_VERSION", "Schema version");
}

class CfgDump : public ::testing::Test {
 protected:
  void SetUp() override { EnglishTypes(); }
  void TearDown() override { ResetTypes(); }
};

TEST_F(CfgDump, AnEmptyConfiguration) {
  Cfg cfg;
  EXPECT_EQ(Listing(cfg), Golden("dump-empty.txt"));
}

// Two instances of one type, match modes 1|4 and 32, a nested group, a
// global property, every kind of action, and a profile flag of each kind.
TEST_F(CfgDump, ASmallConfiguration) {
  cfgtest::CfgBuilder b;
  auto& erp = b.Type(1, "Erp", "Y4");
  auto& db = b.Type(2, "Db", "OleDB");
  auto& erp1 = b.Inst(1, erp, "Erp1");
  b.Inst(2, erp, "Erp2");
  auto& db1 = b.Inst(3, db, "Db1");
  auto& types = b.TypeCpl(1, erp, db);
  auto& couple = b.InstCpl(1, types, erp1, db1);
  auto& items = b.ClassCouple(1, types, "ITEM", "ITEMS");
  items.AddMatch("ID", "ID", EDIT_INSERT | EDIT_TEMPLATE, false);
  items.AddMatch("Name & \"x\"", "NAME", 32, true);
  b.ClassCouple(2, types, "ORDERS", "ORDER", false);
  auto& script = b.Script(1, "Cleanup");
  auto& nightly = b.Profile(1, "Nightly", true, LOGLEVEL_ALL, true);
  b.Transfer(nightly, items);
  b.RunScript(nightly, script);
  b.RunService(nightly, "Purge", db);
  b.Attach(nightly, couple);
  b.Attach(nightly, db1);
  auto& quiet = b.Profile(2, "Quiet", false, LOGLEVEL_ERROR, false);
  auto& inner = b.Group(1, "Inner");
  auto& outer = b.Group(2, "Outer");
  b.Member(inner, quiet);
  b.Member(outer, inner);
  b.Member(outer, nightly);
  b.Param(1, 1, ZEPData("2.0"));
  b.Property(1, "", 0, "Company", ZEPData("100"));
  b.Property(2, "ZEP_CompInstance", 3, "Timeout", ZEPData(30));
  EXPECT_EQ(Listing(b.cfg()), Golden("dump-small.txt"));
}

// A value its type table lacks shows as "?<value>"; the listing goes on.
TEST_F(CfgDump, AnUnknownTypeValueShowsItsNumber) {
  cfgtest::CfgBuilder b;
  auto& t = b.Type(1, "T");
  auto& types = b.TypeCpl(1, t, t);
  b.ClassCouple(1, types, "A", "B").AddMatch("X", "Y", EDIT_UPDATE, false);
  b.Param(1, 9, ZEPData(1));
  b.Group(1, "G", EXECFLOW_CONCURENT);
  std::ostringstream out;
  b.cfg().Dump(out, "", true);
  const std::string text = out.str();
  EXPECT_NE(text.find("X --> Y (Update)"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  G, ?2"), std::string::npos) << text;
  EXPECT_NE(text.find("  1-?9: "), std::string::npos) << text;
  ResetTypes();
  EXPECT_NE(Listing(b.cfg()).find("X --> Y (?2)"), std::string::npos);
}

// The demo configuration, loaded from its database and from the snapshot
// of that load: both list as the text kept beside the tests.
TEST(CfgDumpDemo, DatabaseAndSnapshotLoadsListAlike) {
  ResetTypes();
  cfgtest::CfgDatabase db(true);
  SnapshotStream written;
  Cfg main;
  ZEPConnection* c = db.Open();
  ASSERT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
  main.SetSource(c);
  main.SetStream(&written);
  const ZEPStatus s = main.Load();
  ASSERT_TRUE(s.IsOk()) << s;
  const std::string listing = Listing(main);
  EXPECT_EQ(listing, Golden("dump-demo.txt"));

  ResetTypes();
  SnapshotStream copy(written.GetBytes(), written.GetSize());
  Cfg slave;
  slave.SetStream(&copy);
  const ZEPStatus t = slave.Load();
  ASSERT_TRUE(t.IsOk()) << t;
  EXPECT_EQ(Listing(slave), listing);
  ResetTypes();
}

}  // namespace
