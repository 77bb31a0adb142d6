// Tests of a component instance's connection (CompInst::Connect and
// Disconnect): through an in-process adapter that records what it is asked,
// and through the real "OleDB" plug-in on the demo configuration.
#include <gtest/gtest.h>

#include <string>

#include "CfgBuilder.h"
#include "CfgDatabase.h"
#include "MessageManager.h"
#include "ServerConfig.h"
#include "ServerTable.h"
#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "registry/RegistryKey.h"

namespace {

using namespace ServerCfg;

class FakeConnection : public ZEPConnection {
 public:
  FakeConnection(ZEPAdapter& prmAdapter, const std::string& prmName, const ZEPCollection<ZEPProperty>& prmParams)
      : ZEPConnection(prmAdapter, prmName, prmParams) {}
};

// Counts its opens and keeps the last name and parameters; refuses to open
// while `refuse` is set, leaving an error in the library's slot.
class FakeAdapter : public ZEPAdapter {
 public:
  FakeAdapter() : ZEPAdapter("CfgFake") {}

  int opens = 0;
  bool refuse = false;
  std::string lastName;
  ZEPCollection<ZEPProperty> lastParams;

 private:
  ZEPConnection* vNewConnection(const std::string& prmName, const ZEPCollection<ZEPProperty>& prmParams) override {
    ++opens;
    lastName = prmName;
    lastParams = prmParams;
    if (refuse) {
      gAddError(ZEPErrorStr(__FILE__, __LINE__, "refused"));
      return nullptr;
    }
    return new FakeConnection(*this, prmName, prmParams);
  }
};

class CfgConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    registry::SetFileOverride(dir.File("registry"));
    ZEPAdapter::gGetError(true);
  }
  void TearDown() override {
    ZEPAdapter::gCloseAll("");
    ZEPAdapter::gGetError(true);
    registry::SetFileOverride("");
  }

  cfgtest::TempDir dir;
  // Held, so that closing its last connection does not destroy it.
  MVSmartPtr<FakeAdapter> adapter{new FakeAdapter};
};

TEST_F(CfgConnect, OpensOnceWithTheTypesThenTheInstancesProperties) {
  cfgtest::CfgBuilder b;
  auto& erp = b.Type(1, "Erp", "CfgFake");
  auto& prod = b.Inst(1, erp, "Prod");
  auto& other = b.Inst(2, erp, "Other");
  b.Property(1, "ZEP_CompType", 1, "Company", ZEPData("type"));
  b.Property(2, "zep_compinstance", 1, "Company", ZEPData("instance"));
  b.Property(3, "ZEP_CompType", 1, "Only", ZEPData("t"));
  b.Property(4, "ZEP_CompInstance", 2, "Elsewhere", ZEPData("x"));
  b.Property(5, "", 0, "Global", ZEPData("g"));

  const ZEPStatus s = prod.Connect(b.cfg());
  EXPECT_TRUE(s.IsOk()) << s;
  ZEPConnection* c = prod.GetConnectionP();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetName(), "Erp.Prod");
  EXPECT_EQ(c->GetSchemaType(), "Erp");
  EXPECT_EQ(adapter->lastParams.size(), 0u);
  const auto& properties = c->GetConnectionProperties();
  EXPECT_EQ(properties.Get("Company").Value().AsString(), "instance");
  EXPECT_EQ(properties.Get("Only").Value().AsString(), "t");
  EXPECT_EQ(properties.GetP("Elsewhere"), nullptr);
  EXPECT_EQ(properties.GetP("Global"), nullptr);
  EXPECT_EQ(b.cfg().GetCompInst(*c), &prod);

  // Connected already: Ok, no second open, an earlier error left alone.
  ZEPAdapter::gAddError(ZEPErrorStr(__FILE__, __LINE__, "unrelated"));
  EXPECT_TRUE(prod.Connect(b.cfg()).IsOk());
  EXPECT_EQ(adapter->opens, 1);
  EXPECT_EQ(prod.GetConnectionP(), c);
  EXPECT_FALSE(ZEPAdapter::gGetError(true).IsOk());

  EXPECT_TRUE(prod.Disconnect().IsOk());
  EXPECT_EQ(prod.GetConnectionP(), nullptr);
  EXPECT_EQ(ZEPAdapter::gGetConnectionP("Erp.Prod"), nullptr);
  EXPECT_TRUE(prod.Disconnect().IsOk());
  EXPECT_TRUE(other.Disconnect().IsOk());
}

TEST_F(CfgConnect, ConnectParametersGoToTheOpen) {
  cfgtest::CfgBuilder b;
  auto& erp = b.Type(1, "Erp", "CfgFake");
  auto& prod = b.Inst(1, erp, "Prod");
  prod.AddParam("Host", "h1");
  prod.AddParam("Timeout", "5");
  ASSERT_TRUE(prod.Connect(b.cfg()).IsOk());
  ASSERT_EQ(adapter->lastParams.size(), 2u);
  EXPECT_EQ(adapter->lastParams.Get("host").Value().AsString(), "h1");
  EXPECT_EQ(adapter->lastName, "Erp.Prod");
}

// A failed open answers the adapter's error, leaves the instance without
// a connection, and the next Connect tries again.
TEST_F(CfgConnect, AFailedOpenIsReportedAndTriedAgain) {
  cfgtest::CfgBuilder b;
  auto& prod = b.Inst(1, b.Type(1, "Erp", "CfgFake"), "Prod");
  adapter->refuse = true;
  const ZEPStatus s = prod.Connect(b.cfg());
  EXPECT_TRUE(s.IsError()) << s;
  EXPECT_EQ(prod.GetConnectionP(), nullptr);
  EXPECT_TRUE(ZEPAdapter::gGetError(false).IsOk());
  adapter->refuse = false;
  EXPECT_TRUE(prod.Connect(b.cfg()).IsOk());
  EXPECT_NE(prod.GetConnectionP(), nullptr);
  EXPECT_EQ(adapter->opens, 2);
}

TEST_F(CfgConnect, AnUnknownAdapterGives5022WithTheLoadersError) {
  cfgtest::CfgBuilder b;
  auto& prod = b.Inst(1, b.Type(1, "Erp", "NoSuchAdapter"), "Prod");
  const ZEPStatus s = prod.Connect(b.cfg());
  ASSERT_TRUE(s.IsContainer()) << s;
  ASSERT_EQ(s.GetNbStatus(), 2u) << s;
  EXPECT_EQ(s.Get(0).GetVal(), ServerMsg::NoAdapter);
  EXPECT_TRUE(s.Get(0).IsFatal());
  EXPECT_TRUE(s.Get(1).IsError()) << s;
  EXPECT_EQ(prod.GetConnectionP(), nullptr);
  EXPECT_TRUE(ZEPAdapter::gGetError(false).IsOk());
}

// An instance of the demo configuration reaches its SQLite file through the
// installed plug-in; the type asks the library each time and gets the one
// adapter loaded.
TEST(CfgConnectDemo, AnInstanceConnectsThroughThePlugin) {
  ResetTypes();
  cfgtest::CfgDatabase db(true);
  Cfg cfg;
  ZEPConnection* config = db.Open();
  ASSERT_NE(config, nullptr) << ZEPAdapter::gGetError(true);
  cfg.SetSource(config);
  const ZEPStatus loaded = cfg.Load();
  ASSERT_TRUE(loaded.IsOk()) << loaded;
  CompInst& shop = cfg.GetCompInst(1);
  EXPECT_EQ(shop.GetCompType().GetAdapterP(), shop.GetCompType().GetAdapterP());
  EXPECT_EQ(shop.GetCompType().GetAdapterP(), cfg.GetCompInst(2).GetCompType().GetAdapterP());
  const ZEPStatus s = shop.Connect(cfg);
  ASSERT_TRUE(s.IsOk()) << s;
  ZEPConnection* c = shop.GetConnectionP();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetName(), "DemoShop.Shop");
  ZEPClass* items = c->GetClassP("ITEMS", true);
  ASSERT_NE(items, nullptr);
  EXPECT_GE(items->GetNbAttribute(), 3u);
  EXPECT_TRUE(shop.Disconnect().IsOk());
  ResetTypes();
}

}  // namespace
