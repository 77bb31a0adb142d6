// Tests of the configuration table reader: the type-name store, and every
// table of a configuration database made by scripts/make-config-db.sh, read
// through the "OleDB" plug-in on the SQLite file and through the SQLite
// ODBC driver.
#include "ServerTable.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "MessageManager.h"
#include "CfgDatabase.h"
#include "ServerConfig.h"
#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ado/ado.h"
#include "registry/RegistryKey.h"
#include "Thrown.h"

namespace {

using namespace ServerCfg;

using cfgtest::Thrown;

// The text a process reads for a type entry: "name/description".
std::string Entry(TableEnum prmTable, int prmValue) {
  const TypeTable t = _GetType(prmTable, prmValue);
  return t.Name + "/" + t.Description;
}

TEST(CfgTableTypes, RowsByNumberWithGapsAndRepeats) {
  ResetTypes();
  // Unordered, with a repeated number: the first row of a number stays.
  AddType(RunTypeTable, 2, "Many", "each");
  AddType(RunTypeTable, 1, "Once", "one");
  AddType(RunTypeTable, 5, "Five", "five");
  AddType(RunTypeTable, 2, "Twice", "again");
  struct Case {
    int value;
    const char* entry;  // null: throws 5039
  };
  const Case cases[] = {{0, nullptr}, {1, "Once/one"}, {2, "Many/each"}, {3, "/"},
                        {4, "/"},     {5, "Five/five"}, {6, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string entry;
    const ZEPStatus s = Thrown([&] { entry = Entry(RunTypeTable, c.value); });
    if (c.entry != nullptr) {
      EXPECT_TRUE(s.IsOk()) << s;
      EXPECT_EQ(entry, c.entry);
    } else {
      EXPECT_EQ(s.GetSeverity(), ZEP::Fatal);
      EXPECT_EQ(s.GetVal(), ServerMsg::UnknownTypeValue);
      EXPECT_EQ(std::string(s.GetMsg()), ServerMessage(ServerMsg::UnknownTypeValue, "ZEP_RunType", c.value));
    }
  }
  // A table without rows knows no value.
  EXPECT_EQ(Thrown([] { _GetType(MatchTypeTable, 0); }).GetVal(), ServerMsg::UnknownTypeValue);
  EXPECT_EQ(Thrown([] { GetActionValue(3); }).GetVal(), ServerMsg::UnknownTypeValue);

  // A second load answers from its own rows only.
  ResetTypes();
  AddType(RunTypeTable, 1, "Once again", "");
  EXPECT_EQ(Entry(RunTypeTable, 1), "Once again/");
  EXPECT_EQ(Thrown([] { _GetType(RunTypeTable, 2); }).GetVal(), ServerMsg::UnknownTypeValue);
  ResetTypes();
}

// The SQLite ODBC driver library, "" when it is not installed.
std::string SqliteOdbcDriver() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                        "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so", "/usr/lib/odbc/libsqlite3odbc.so",
                        "/usr/lib64/libsqlite3odbc.so", "/usr/local/lib/libsqlite3odbc.so"}) {
    if (std::filesystem::exists(p)) return p;
  }
  return "";
}

struct Backend {
  const char* name;
  bool odbc;
};
void PrintTo(const Backend& prmBackend, std::ostream* prmOut) { *prmOut << prmBackend.name; }

// A demo configuration database made by the script, opened as "ZEPConfig"
// with the documented option text.
class CfgTableReader : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam().odbc && SqliteOdbcDriver().empty()) GTEST_SKIP() << "SQLite ODBC driver not installed";
    db = std::make_unique<cfgtest::CfgDatabase>(true);
    ResetTypes();
  }
  void TearDown() override {
    ResetTypes();
    db.reset();
  }

  void Execute(const std::string& prmSql) { db->Execute(prmSql); }

  // Opens "ZEPConfig" on prmDb (default: the demo database) and makes it
  // the configuration's source.
  void Connect(const cfgtest::CfgDatabase* prmDb = nullptr) {
    const cfgtest::CfgDatabase& d = prmDb != nullptr ? *prmDb : *db;
    const std::string target = GetParam().odbc ? "odbc:DRIVER=" + SqliteOdbcDriver() + ";DATABASE=" + d.Path() : "";
    ZEPConnection* c = d.Open("ZEPConfig", target);
    ASSERT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
    cfg.SetSource(c);
  }

  // Every row of a table, each field as text ("|" after each).
  std::vector<std::string> Rows(TableEnum prmTable) {
    std::vector<std::string> rows;
    ALTablePass(cfg, prmTable, [&](ALFields& prmFields) {
      EXPECT_EQ(prmFields.size(), gTableColumns[prmTable].nbColumn);
      std::string row;
      for (const ALField& f : prmFields) row += f.GetString() + "|";
      rows.push_back(row);
    });
    return rows;
  }

  std::unique_ptr<cfgtest::CfgDatabase> db;
  Cfg cfg;
};

// Every table of the demo database, with what the loaders find in it.
TEST_P(CfgTableReader, EveryTableOfTheDemoDatabase) {
  // Rows that only the filter or the order can keep out or put in place.
  Execute("INSERT INTO ZEP_RunType VALUES (1, 'DEU', 'Einmal', 'Einmal')");
  Execute("INSERT INTO ZEP_Action VALUES (7, 1, 2, 0, 4)");
  Execute("INSERT INTO ZEP_Action VALUES (8, 1, 1, 1, 3)");
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::size_t counts[NbTable] = {3, 4, 2, 4, 3, 7, 2, 6, 3, 2,   // type tables, ENU only
                                       0, 4, 0, 2, 4, 10, 2, 2, 9, 3,  // 10 to 19
                                       1, 1, 1, 4, 2, 0, 0, 0, 2, 1};  // 20 to 29
  for (int t = 0; t < NbTable; ++t) {
    SCOPED_TRACE(gTableName[t]);
    EXPECT_EQ(Rows(static_cast<TableEnum>(t)).size(), counts[t]);
  }
  EXPECT_EQ(Rows(RunTypeTable), (std::vector<std::string>{"1|Once|Runs once|", "2|Many|Runs once per instance or couple|"}));
  // Field couples in the order they were written; actions by RANK.
  EXPECT_EQ(Rows(FieldCoupleTable),
            (std::vector<std::string>{"1|ID|PK_ITEMS.ID|3|0|", "1|ID|ID|3|0|", "1|NAME|NAME|3|0|",
                                      "1|AMOUNT|AMOUNT|3|0|", "2|CustNo|PK_CUSTOMERS.CustNo|3|0|", "2|CustNo|CustNo|3|0|",
                                      "2|CustName|CustName|3|0|", "2|Since|Since|3|0|", "2|Active|Active|3|0|"}));
  EXPECT_EQ(Rows(ActionTable), (std::vector<std::string>{"1|1|3|1|", "2|1|3|1|", "8|1|1|1|", "7|1|2|0|"}));
  EXPECT_EQ(Rows(CompInstanceTable),
            (std::vector<std::string>{"1|1|Shop||", "2|2|Archive||", "3|3|ERP100||", "4|4|Sales||"}));
  EXPECT_EQ(Rows(SysParamTable), (std::vector<std::string>{"1|1|1|", "2|2|1|", "3|3|2.0.2|"}));
  EXPECT_TRUE(ZEPAdapter::gGetError(false).IsOk()) << ZEPAdapter::gGetError(false);
}

// Without --demo the database holds the type rows and the system
// parameters of a fresh configuration, and nothing else.
TEST_P(CfgTableReader, AFreshDatabase) {
  cfgtest::CfgDatabase fresh(false, "fresh.sqlite");
  EXPECT_FALSE(std::filesystem::exists(fresh.Dir().File("fresh-shop.sqlite")));
  ASSERT_NO_FATAL_FAILURE(Connect(&fresh));
  for (int t = 0; t < NbTable; ++t) {
    SCOPED_TRACE(gTableName[t]);
    const std::size_t rows = Rows(static_cast<TableEnum>(t)).size();
    if (t <= ExecFlowTypeTable || t == SysParamTable) {
      EXPECT_GT(rows, 0u);
    } else {
      EXPECT_EQ(rows, 0u);
    }
  }
}

// The demo's field couples name the key of the archive's ITEMS as the
// plug-in reads it, so that a transfer finds target rows by ID.
TEST_P(CfgTableReader, DemoFieldCouplesNameTheTargetKey) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::string archive;
  ALTablePass(cfg, ConnectParamTable, [&](ALFields& f) {
    if (f[0].GetInteger() == 2 && f[1].GetString() == "Server") archive = f[2].GetString();
  });
  ASSERT_EQ(archive, db->Dir().File("config-archive.sqlite"));
  const std::string text = "/Provider:SQLServer /Server:" + archive + " /Database:main";
  ZEPConnection* c = ZEPAdapter::gOpen("OleDB", "DemoArchive.Archive", text.c_str());
  ASSERT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
  ZEPClass* items = c->GetClassP("ITEMS", true);
  ASSERT_NE(items, nullptr);
  ASSERT_GE(items->GetNbKey(), 1u);
  EXPECT_EQ(items->GetKey(0).GetName(), "PK_ITEMS");
  int keyed = 0;
  ALTablePass(cfg, FieldCoupleTable, [&](ALFields& f) {
    if (f[2].GetString() == "PK_ITEMS.ID") ++keyed;
  });
  EXPECT_EQ(keyed, 1);
}

// The type rows of the database fill the store; a second load reads the
// rows as they are then.
TEST_P(CfgTableReader, TypeRowsFillTheStore) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const auto load = [&] {
    ResetTypes();
    ALTablePass(cfg, EditModeTypeTable, [](ALFields& f) {
      AddType(EditModeTypeTable, static_cast<int>(f[0].GetInteger()), f[1].GetString(), f[2].GetString());
    });
  };
  load();
  EXPECT_EQ(_GetType(EditModeTypeTable, 16).Name, "Lookup");
  EXPECT_EQ(_GetType(EditModeTypeTable, 5).Name, "");
  EXPECT_EQ(Thrown([] { _GetType(EditModeTypeTable, 17); }).GetVal(), ServerMsg::UnknownTypeValue);

  Execute("UPDATE ZEP_EditModeType SET TYPENAME = 'Seek' WHERE TYPENUMBER = 16");
  load();
  EXPECT_EQ(_GetType(EditModeTypeTable, 16).Name, "Seek");
}

// Null columns read as 0 and "".
TEST_P(CfgTableReader, NullColumns) {
  Execute("INSERT INTO ZEP_CompInstance VALUES (9, NULL, NULL, NULL)");
  ASSERT_NO_FATAL_FAILURE(Connect());
  int seen = 0;
  ALTablePass(cfg, CompInstanceTable, [&](ALFields& f) {
    if (f[0].GetInteger() != 9) return;
    ++seen;
    EXPECT_EQ(f[1].GetInteger(), 0);
    EXPECT_EQ(f[2].GetString(), "");
    EXPECT_EQ(f[3].GetString(), "");
    EXPECT_TRUE(ZEPData(f[3]).IsNull());
  });
  EXPECT_EQ(seen, 1);
  // The demo class couples have no mapping script: SCRIPTID is NULL.
  ALTablePass(cfg, ClassCoupleTable, [&](ALFields& f) { EXPECT_EQ(f[2].GetInteger(), 0); });
}

// An unknown table (3005), an unknown column (3071, naming both), a failed
// iteration (its own status).
TEST_P(CfgTableReader, Failures) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const ZEPStatus table = Thrown([&] { GetClass(cfg.GetSource(), "ZEP_Nothing"); });
  EXPECT_EQ(table.GetSeverity(), ZEP::Error);
  EXPECT_EQ(table.GetVal(), 3005);
  EXPECT_NE(std::string(table.GetMsg()).find("ZEP_Nothing"), std::string::npos) << table;
  EXPECT_TRUE(ZEPAdapter::gGetError(false).IsOk()) << ZEPAdapter::gGetError(false);

  ZEPClass* cls = GetClass(cfg.GetSource(), "ZEP_CompType");
  ASSERT_NE(cls, nullptr);
  ZEPObject row;
  const ZEPStatus column = Thrown([&] { ALField(cls, &row, "NOPE"); });
  EXPECT_EQ(column.GetVal(), 3071);
  EXPECT_EQ(column.GetContext("Class").AsString(), cls->GetName());
  EXPECT_EQ(column.GetContext("Attribute").AsString(), "NOPE");

  mvvector<ZEPObject> rows;
  const ZEPStatus failed = Thrown([&] { ALLoadTable(rows, *cls, "NOSUCHCOLUMN = 1", ""); });
  EXPECT_TRUE(failed.IsError()) << failed;
  EXPECT_NE(failed.GetVal(), 3051);
  EXPECT_TRUE(ZEPAdapter::gGetError(false).IsOk()) << ZEPAdapter::gGetError(false);

  // Without a connection there is no class and no row.
  EXPECT_EQ(GetClass(nullptr, "ZEP_CompType"), nullptr);
  Cfg none;
  int calls = 0;
  ALTablePass(none, CompTypeTable, [&](ALFields&) { ++calls; });
  EXPECT_EQ(calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, CfgTableReader,
                         ::testing::Values(Backend{"SQLite", false}, Backend{"ODBC", true}),
                         [](const ::testing::TestParamInfo<Backend>& prmInfo) { return prmInfo.param.name; });

// A field of the snapshot holds its own value.
TEST(CfgTableField, PrivateValue) {
  ALField f(nullptr, nullptr, "Name");
  EXPECT_EQ(ZEPData(f).GetType(), ZEP::Undefined);
  f.SetInteger(42);
  EXPECT_EQ(f.GetInteger(), 42);
  EXPECT_EQ(f.GetString(), "42");
  f.SetValue(ZEPData("7 dwarfs"));
  EXPECT_EQ(f.GetInteger(), 7);
  f.SetValue(ZEPData(0L, ZEP::Null));
  EXPECT_EQ(f.GetInteger(), 0);
  EXPECT_EQ(f.GetString(), "");
}

// The script refuses a file that exists and leaves it as it was.
TEST(CfgTableScript, RefusesAnExistingFile) {
  cfgtest::TempDir dir;
  const std::string file = dir.File("config.sqlite");
  { std::ofstream(file) << "keep me"; }
  const std::string command = std::string("'") + ZEP_MAKE_CONFIG_DB + "' '" + file + "' 2>/dev/null";
  const int rc = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << rc;
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep me");
}

}  // namespace
