// Integration tests of the plug-in loaded by name from a registry file of
// the test's own: connect properties and their evaluation, the connect by
// properties and by text, the version check, transactions and the analysis
// of database errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DBMessage.h"
#include "MessageFile.h"
#include "OleDBAdapter.h"
#include "OleDBConnection.h"
#include "OleDBMessages.h"
#include "OleDBTestDb.h"
#include "ZEPAdapter.h"
#include "ZEPObjectsStatus.h"
#include "ZEPTransaction.h"
#include "ado/testing.h"
#include "comrt/errorinfo.h"
#include "registry/RegistryKey.h"

namespace {

const std::vector<std::string> kFixture = {
    "CREATE TABLE T (ID INT NOT NULL PRIMARY KEY, NAME NVARCHAR(20))",
    "INSERT INTO T VALUES (1, 'one')",
};

ZEPCollection<ZEPProperty> Props(const std::vector<std::pair<std::string, std::string>>& prmValues) {
  ZEPCollection<ZEPProperty> c;
  for (const auto& [name, value] : prmValues) c.Add(ZEPProperty(name, ZEPData(value), ZEP::ReadWrite));
  return c;
}

class OleDBConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry::SetFileOverride(dir.File("registry"));
    ASSERT_TRUE(ZEPAdapter::gRegister("OleDB", ZEPOLEDB_PLUGIN));
    adapter = ZEPAdapter::gGetInstance("OleDB");
    ASSERT_NE(adapter, nullptr) << ZEPAdapter::gGetError(true);
    adapterHold = adapter;
    path = dir.File("t.sqlite");
    oledbtest::MakeDatabase(path, kFixture);
    ZEPAdapter::gGetError(true);
  }
  void TearDown() override {
    ZEPAdapter::gCloseAll("");
    ado::testing::SetVersionHook(nullptr);
    ZEPAdapter::gGetError(true);
    registry::SetFileOverride("");
  }
  ZEPCollection<ZEPProperty> Template() const { return adapter->vGetConnectProperties(); }

  oledbtest::TempDir dir;
  std::string path;
  ZEPAdapter* adapter = nullptr;
  MVSmartPtr<ZEPAdapter> adapterHold;
};

TEST_F(OleDBConnectionTest, TheTemplateHasSixPropertiesInOrder) {
  const ZEPCollection<ZEPProperty> t = Template();
  const struct {
    const char* name;
    const char* value;
    int flags;
  } expected[] = {{"Provider", "", 203}, {"User", "", 11},    {"Password", "", 19},
                  {"DataSource", "2:", 4}, {"Server", "", 4}, {"Database", "", 8}};
  ASSERT_EQ(t.size(), 6u);
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_EQ(t[i].Name(), expected[i].name);
    EXPECT_EQ(t[i].GetType(), expected[i].flags) << expected[i].name;
  }
  EXPECT_EQ(t[0].GetChoice().size(), 2u);
  EXPECT_TRUE(adapter->vIsWritable() && adapter->vIsReadable() && adapter->vHasBatchSupport() &&
              adapter->vHasViewSupport());
}

TEST_F(OleDBConnectionTest, EvaluationSwitchesTheWritablePropertiesByProvider) {
  ZEPCollection<ZEPProperty> t = Template();
  ASSERT_TRUE(t.Set("Provider", ZEPData("ORACLE")).IsOk());
  ASSERT_TRUE(adapter->vEvalConnectProperties(t).IsOk());
  EXPECT_TRUE(t.Get("DataSource").IsWritable() && t.Get("DataSource").IsReadable());
  EXPECT_FALSE(t.Get("Server").IsWritable() || t.Get("Server").IsReadable());
  EXPECT_FALSE(t.Get("Database").IsWritable());

  ASSERT_TRUE(t.Set("Provider", ZEPData("sqlserver")).IsOk());
  ASSERT_TRUE(adapter->vEvalConnectProperties(t).IsOk());
  EXPECT_FALSE(t.Get("DataSource").IsWritable());
  EXPECT_TRUE(t.Get("Server").IsWritable() && t.Get("Database").IsWritable());

  // Another provider, evaluated directly: 6002 and no flag changes.
  ZEPCollection<ZEPProperty> other = Props({{"Provider", "DB2"}, {"DataSource", ""}, {"Server", ""}, {"Database", ""}});
  ZEPStatus s = adapter->vEvalConnectProperties(other);
  EXPECT_TRUE(s.IsError());
  EXPECT_EQ(s.GetVal(), -1);
  EXPECT_EQ(std::string(s.GetMsg()), OleDBMessages::Text(6002));
  EXPECT_NE(std::string(s.GetMsg()).find("Provider"), std::string::npos) << s.GetMsg();  // the catalogue is open
  for (const char* name : {"DataSource", "Server", "Database"}) EXPECT_EQ(other.Get(name).GetType(), ZEP::ReadWrite);

  ZEPCollection<ZEPProperty> noServer = Props({{"Provider", "Oracle"}, {"DataSource", ""}, {"Database", ""}});
  EXPECT_EQ(adapter->vEvalConnectProperties(noServer).GetVal(), 3058);
}

TEST_F(OleDBConnectionTest, ConnectsByPropertiesServerBeforeProviderStillUsed) {
  // Server comes before Provider: the provider is checked first, so the
  // checked Server names the database. An unknown property passes.
  ZEPConnection* c = ZEPAdapter::gOpen(
      "OleDB", "c1",
      Props({{"Server", path}, {"Provider", "SqlServer"}, {"Database", "main"}, {"User", "u"}, {"Colour", "red"}}));
  ASSERT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
  auto& oc = static_cast<OleDBConnection&>(*c);
  EXPECT_EQ(oc.GetConnectString(), "Provider=SQLOLEDB;Server=" + path + ";Database=main");
  EXPECT_EQ(oc.GetProvider(), OleDBConnection::SQLSERVER);
  ASSERT_NE(c->GetClassP("t", false), nullptr);
  EXPECT_EQ(c->GetClassP("T", false)->vGetCount(""), 1);
  EXPECT_NE(c->vGetPhysicalConnection(), nullptr);
}

TEST_F(OleDBConnectionTest, ConnectsByTextAsOracle) {
  ZEPConnection* c = ZEPAdapter::gOpen("OleDB", "c2", ("/Provider:oracle /User:SCOTT /DataSource:" + path).c_str());
  ASSERT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
  auto& oc = static_cast<OleDBConnection&>(*c);
  EXPECT_EQ(oc.GetConnectString(), "Provider=MSDAORA; Data Source=" + path);
  EXPECT_EQ(oc.GetProvider(), OleDBConnection::ORACLE);
  // The text's six properties, those not given empty.
  const ZEPCollection<ZEPProperty>& given = c->GetConnectionProperties();
  ASSERT_EQ(given.size(), 6u);
  EXPECT_EQ(given.Get("Server").Value().AsString(), "");
  EXPECT_EQ(given.Get("User").Value().AsString(), "SCOTT");
}

TEST_F(OleDBConnectionTest, RefusedConnectsLeaveTheFailureInTheSlot) {
  // A provider outside the choices: refused before any connect.
  EXPECT_EQ(ZEPAdapter::gOpen("OleDB", "bad", Props({{"Provider", "DB2"}, {"Server", path}})), nullptr);
  EXPECT_TRUE(ZEPAdapter::gGetError(true).IsError());
  // A file that does not exist is not made: the database's error.
  EXPECT_EQ(ZEPAdapter::gOpen("OleDB", "bad", ("/Provider:SQLServer /Database:main /Server:" + dir.File("none.sqlite")).c_str()),
            nullptr);
  EXPECT_TRUE(ZEPAdapter::gGetError(true).Is(3016));
  // Oracle without a DataSource: "Provider=MSDAORA" alone, which names no database.
  EXPECT_EQ(ZEPAdapter::gOpen("OleDB", "bad", "/Provider:Oracle /User:u"), nullptr);
  EXPECT_TRUE(ZEPAdapter::gGetError(true).Is(3016));
}

TEST_F(OleDBConnectionTest, TheDatabaseLayerVersionIsChecked) {
  const std::string text = "/Provider:SQLServer /Database:main /Server:" + path;
  const struct {
    const char* version;
    bool accepted;
  } cases[] = {{"2.0", false}, {"2.1", true}, {"2.5", true}};
  for (const auto& c : cases) {
    ado::testing::SetVersionHook([&] { return std::string(c.version); });
    ZEPConnection* conn = ZEPAdapter::gOpen("OleDB", "v", text.c_str());
    EXPECT_EQ(conn != nullptr, c.accepted) << c.version;
    ZEPStatus s = ZEPAdapter::gGetError(true);
    if (!c.accepted) {
      EXPECT_EQ(std::string(s.GetMsg()), OleDBMessages::Text(6001));
    }
  }
  // Oracle replaces a failed read by 6001 as well.
  ado::testing::SetVersionHook([]() -> std::string { throw com::ComError(E_FAIL); });
  EXPECT_EQ(ZEPAdapter::gOpen("OleDB", "v", ("/Provider:Oracle /DataSource:" + path).c_str()), nullptr);
  EXPECT_EQ(std::string(ZEPAdapter::gGetError(true).GetMsg()), OleDBMessages::Text(6001));
}

TEST_F(OleDBConnectionTest, TransactionsCommitAndRollBack) {
  ZEPConnection* c = ZEPAdapter::gOpen("OleDB", "tx", ("/Provider:SQLServer /Database:main /Server:" + path).c_str());
  ASSERT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
  ado::Connection* db = static_cast<OleDBConnection*>(c)->GetSession();
  ZEPObjectsStatus objects;
  ASSERT_TRUE(c->StartTransaction().IsOk());
  db->Execute("insert into T values (2, 'two')");
  ASSERT_TRUE(c->RollbackTransaction().IsOk());
  EXPECT_EQ(c->GetClassP("T", false)->vGetCount(""), 1);
  ASSERT_TRUE(c->StartTransaction().IsOk());
  db->Execute("insert into T values (3, 'three')");
  ASSERT_TRUE(c->CommitTransaction(objects).IsOk());
  EXPECT_EQ(c->GetClassP("T", false)->vGetCount(""), 2);
}

// A library transaction that only reads begins the database's read
// transaction: a commit of another connection between two of its reads is
// not seen (with the write-ahead log the commit goes through at once: the
// reading transaction holds no write lock), on the file and through ODBC.
// Once it has ended, the connection sees the commit.
TEST_F(OleDBConnectionTest, ATransactionThatOnlyReadsSeesOneCommittedState) {
  ado::ConnectionPtr writer;
  ado::CreateConnection(&writer);
  writer->Open("Provider=SQLOLEDB;Server=" + path + ";Database=main");
  writer->Execute("PRAGMA journal_mode = WAL");
  for (const oledbtest::Backend& backend : oledbtest::kBackends) {
    SCOPED_TRACE(backend.name);
    if (!oledbtest::BackendAvailable(backend)) continue;
    ZEPConnection* c = ZEPAdapter::gOpen(
        "OleDB", std::string("read") + backend.name,
        ("/Provider:Oracle /DataSource:" + oledbtest::Target(backend, path)).c_str());
    ASSERT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
    ZEPClass* table = c->GetClassP("T", false);
    ASSERT_NE(table, nullptr);
    const long before = table->vGetCount("");
    {
      ZEPTransaction reads("Read", c, ZEPTransaction::ReadOnly);
      ASSERT_TRUE(reads.IsActive()) << ZEPAdapter::gGetError(true);
      EXPECT_EQ(table->vGetCount(""), before);
      writer->Execute("insert into T values (" + std::to_string(before + 1) + ", 'meanwhile')");
      EXPECT_EQ(table->vGetCount(""), before) << "the reading transaction saw another connection's commit";
      EXPECT_TRUE(reads.Rollback().IsOk());
    }
    EXPECT_EQ(table->vGetCount(""), before + 1);
  }
}

// A transaction the database could not begin (its lock held by another
// connection) reports that once, as the start's failure: ending it, by a
// commit or a rollback, ends nothing and reports nothing more (no "no
// transaction is active").
TEST_F(OleDBConnectionTest, ATransactionThatNeverBeganEndsWithoutAFollowUpError) {
  ZEPConnection* c = ZEPAdapter::gOpen("OleDB", "tx", ("/Provider:SQLServer /Database:main /Server:" + path).c_str());
  ASSERT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit);
    ado::testing::SetBeginHook([] { return std::string("HYT00"); });
    const ZEPStatus started = c->StartTransaction();
    ado::testing::SetBeginHook(nullptr);
    ZEPStatus said = started;
    said.Add(ZEPAdapter::gGetError(true));
    EXPECT_TRUE(said.IsError());
    bool hyt00 = false;
    for (unsigned i = 0; i < said.GetNbStatus(); ++i)
      hyt00 = hyt00 || said.Get(static_cast<int>(i)).GetContext("SQLState").AsString("") == "HYT00";
    EXPECT_TRUE(hyt00) << said;
    ZEPObjectsStatus objects;
    const ZEPStatus ended = commit ? c->CommitTransaction(objects) : c->RollbackTransaction();
    EXPECT_TRUE(ended.IsOk()) << ended;
    EXPECT_TRUE(ZEPAdapter::gGetError(true).IsOk());
  }
  // The next transaction begins and commits as any other.
  ZEPObjectsStatus objects;
  ASSERT_TRUE(c->StartTransaction().IsOk());
  static_cast<OleDBConnection*>(c)->GetSession()->Execute("insert into T values (2, 'two')");
  ASSERT_TRUE(c->CommitTransaction(objects).IsOk());
  EXPECT_EQ(c->GetClassP("T", false)->vGetCount(""), 2);
}

// The plug-in gives the library its database layer's cancellers: while the library cuts
// the process's calls (a stopped run's step), a transaction whose begin would wait for
// another writer, and the open of a database another connection holds exclusively, fail
// at once as cancelled (SQLSTATE HY008) instead of waiting out the busy time-out; once
// the cut is withdrawn, they reach the database again.
TEST_F(OleDBConnectionTest, WhileTheLibraryCutsCallsNoneWaitsForALock) {
  ZEPConnection* c = ZEPAdapter::gOpen("OleDB", "cut", ("/Provider:SQLServer /Database:main /Server:" + path).c_str());
  ASSERT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
  const std::string lockedPath = dir.File("locked.sqlite");
  oledbtest::MakeDatabase(lockedPath, kFixture);
  ado::ConnectionPtr writer, exclusive;
  ado::CreateConnection(&writer);
  writer->Open("Provider=SQLOLEDB;Server=" + path + ";Database=main");
  writer->BeginTrans();
  writer->Execute("insert into T values (2, 'held')");
  ado::CreateConnection(&exclusive);
  exclusive->Open("Provider=SQLOLEDB;Server=" + lockedPath + ";Database=main");
  exclusive->Execute("BEGIN EXCLUSIVE");
  const auto said = [](ZEPStatus prmStatus) {
    prmStatus.Add(ZEPAdapter::gGetError(true));
    std::string states;
    for (unsigned i = 0; i < prmStatus.GetNbStatus(); ++i)
      states += prmStatus.Get(static_cast<int>(i)).GetContext("SQLState").AsString("") + " ";
    return states;
  };
  {
    struct Cut {
      Cut() { ZEPAdapter::gCancelCallsUntilWithdrawn(); }
      ~Cut() { ZEPAdapter::gWithdrawCallCancel(); }
    } cut;
    EXPECT_NE(said(c->StartTransaction()).find("HY008"), std::string::npos);
    EXPECT_TRUE(c->RollbackTransaction().IsOk());
    ZEPConnection* locked =
        ZEPAdapter::gOpen("OleDB", "locked", ("/Provider:SQLServer /Database:main /Server:" + lockedPath).c_str());
    EXPECT_EQ(locked, nullptr);
    EXPECT_NE(said(ZEPStatus()).find("HY008"), std::string::npos);
  }
  exclusive->Execute("ROLLBACK");
  writer->RollbackTrans();
  ZEPObjectsStatus objects;
  ASSERT_TRUE(c->StartTransaction().IsOk()) << ZEPAdapter::gGetError(true);
  ASSERT_TRUE(c->CommitTransaction(objects).IsOk());
  EXPECT_NE(ZEPAdapter::gOpen("OleDB", "locked", ("/Provider:SQLServer /Database:main /Server:" + lockedPath).c_str()),
            nullptr)
      << ZEPAdapter::gGetError(true);
}

TEST(OleDBAnalyseErrorTest, ContextsWithoutAndWithProviderErrors) {
  ZEPStatus s = AnalyseError(com::ComError(static_cast<HRESULT>(0x80040E14u), "bad thing", "src"), nullptr);
  EXPECT_TRUE(s.IsError());
  EXPECT_EQ(s.GetVal(), 3016);
  EXPECT_EQ(s.GetContext("Error").AsString(), "0x80040e14");
  EXPECT_EQ(s.GetContext("Description").AsString(), "bad thing");
  EXPECT_EQ(s.GetContext("Source").AsString(), "src");
  EXPECT_FALSE(s.GetContext("ErrorMessage").AsString().empty());

  oledbtest::TempDir dir;
  oledbtest::MakeDatabase(dir.File("e.sqlite"), {"CREATE TABLE X (A INT)"});
  ado::ConnectionPtr c;
  ado::CreateConnection(&c);
  c->Open("Provider=SQLOLEDB;Server=" + dir.File("e.sqlite") + ";Database=main");
  try {
    c->Execute("select NOSUCH from X");
    FAIL() << "no error";
  } catch (const com::ComError& e) {
    ZEPStatus t = AnalyseError(e, c->Errors());
    EXPECT_TRUE(t.Is(3016));
    ASSERT_GE(t.GetNbStatus(), 2u);
    ZEPStatus member = t.Get(1);
    EXPECT_EQ(member.GetVal(), 3059);
    EXPECT_FALSE(member.GetContext("Description").AsString().empty());
    EXPECT_EQ(member.GetContext("NativeError").GetType(), ZEP::Integer);
    EXPECT_FALSE(member.GetContext("SQLState").AsString().empty());
  }
}

// The plug-in's catalogue against its callers: every number has a text, and
// each text takes exactly the arguments its callers pass.
TEST(OleDBCatalogueTest, EveryTextTakesTheArgumentsOfItsCallers) {
  MessageFile file(OleDBMessages::ModuleDirectory().c_str(), "OleDBMsgFile", nullptr);
  ASSERT_TRUE(file.SetLanguage("ENU"));
  for (int n : {OleDBMsgVersion, OleDBMsgProvider, OleDBMsgNoRowUpdated, OleDBMsgBinaryColumn, OleDBMsgTextCut,
                OleDBMsgBadDate, OleDBMsgBadFloat, OleDBMsgDateFraction, OleDBMsgDateIsNoDate,
                OleDBMsgDateMayBeInfinity, OleDBMsgNumberRounded, OleDBMsgNoSchema, OleDBMsgTypeNotCarried,
                OleDBMsgConnectionLost}) {
    SCOPED_TRACE(n);
    const std::string text = file.FetchMessage(n);
    ASSERT_FALSE(text.empty());
    std::string textKinds, callerKinds;
    ASSERT_TRUE(DBMessage::ArgumentKinds(text, textKinds)) << text;
    ASSERT_TRUE(DBMessage::ArgumentKinds(OleDBMessages::Arguments(n), callerKinds));
    EXPECT_EQ(textKinds, callerKinds) << text;
  }
}

// Connect texts as a configuration or a command line may hand them over:
// cut short, oversized, of the wrong kind or with hostile names. Each is
// refused with a status in the library's slot; no file is made and none
// of the test's is touched.
class FaultConnectText : public OleDBConnectionTest {};

TEST_F(FaultConnectText, MalformedTextsAreRefusedAndMakeNoFile) {
  const std::string absent = dir.File("absent.sqlite");
  const struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"a switch without a value", "/Provider:"},
      {"a provider of the wrong kind", "/Provider:42 /Server:" + path},
      {"an oversized provider", "/Provider:" + std::string(1 << 20, 'P') + " /Server:" + path},
      {"an oversized server name", "/Provider:SQLServer /Database:main /Server:" + std::string(1 << 20, 's')},
      {"a server that does not exist", "/Provider:SQLServer /Database:main /Server:" + absent},
      {"a server name that adds a connect keyword", "/Provider:SQLServer /Database:main /Server:" + absent +
                                                       ";Data Source=" + path},
      {"a server URI that asks to create", "/Provider:SQLServer /Database:main /Server:file:" + absent + "?mode=ro"},
      {"control characters and quotes", "/Provider:SQLServer /Database:main /Server:'\x01\x7f\"; DROP TABLE T;--"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ZEPAdapter::gOpen("OleDB", "fault", c.text.c_str()), nullptr);
    EXPECT_TRUE(ZEPAdapter::gGetError(true).IsError());
    EXPECT_FALSE(std::filesystem::exists(absent));
  }
  ZEPConnection* c = ZEPAdapter::gOpen("OleDB", "sound", ("/Provider:SQLServer /Database:main /Server:" + path).c_str());
  ASSERT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
  EXPECT_EQ(c->GetClassP("T", false)->vGetCount(""), 1);
}

}  // namespace
