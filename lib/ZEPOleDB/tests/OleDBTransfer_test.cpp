// End-to-end: the library's data transfer between two SQLite databases
// through the plug-in loaded by name, in both dialects and two time zones;
// the target's rows must match the source's exactly.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "OleDBTestDb.h"
#include "ZEPAdapter.h"
#include "ZEPAlgo.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPMatch.h"
#include "ZEPUserExit.h"
#include "comrt/variant.h"
#include "registry/RegistryKey.h"

namespace {

const char* const kTable =
    "CREATE TABLE ITEMS (K DATETIME NOT NULL PRIMARY KEY, ID BIGINT, NAME NVARCHAR(40), AMOUNT DECIMAL(10,2), "
    "QTY INT, OK BOOLEAN, BORN DATETIME, NOTE TEXT)";

const std::vector<std::string> kSource = {
    kTable,
    "INSERT INTO ITEMS VALUES ('1960-05-01 08:30:00', 3000000000, 'O''Hara', 12.5, 7, 1, '1899-12-31 23:00:00', "
    "'first')",
    "INSERT INTO ITEMS VALUES ('2040-12-31 23:59:59', -9000000000, 'Zürich ''Ost'' – Straße', -0.25, -2, 0, "
    "'2100-02-28 12:00:00', 'second')",
    "INSERT INTO ITEMS VALUES ('1999-06-15 12:00:00', NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
    "INSERT INTO ITEMS VALUES ('2024-03-31 03:30:00', 1, 'x', 0, 0, 0, '2024-10-27 02:30:00', '')",
};

struct Param {
  const char* provider;
  const char* zone;
};
void PrintTo(const Param& prmParam, std::ostream* prmOut) { *prmOut << prmParam.provider << prmParam.zone; }

// Aborts the run at the object of that number (from 1).
class AbortAt : public ZEPAlgorithmUE {
 public:
  explicit AbortAt(int prmAt) : at(prmAt) {}
  void OnBeforeDataTransferObject(ZEPStatus& Stt, ZEPAlgorithm&, const ZEPObject&, ZEPObject&) override {
    if (++seen == at) Stt.Add(ZEPWarning(ZEPMsg::AbortTransfer));
  }
  int at;
  int seen = 0;
};

// Matches every attribute by name, those of key 0 through the key, so that
// the transfer finds targets by key.
class KeyMatch : public ZEPMatchContainerUE {
 public:
  explicit KeyMatch(const ZEPClass& prmTarget) : target(prmTarget) { ZEPMatchContainer::gInstance.UE().Advise(*this); }
  ~KeyMatch() override { ZEPMatchContainer::gInstance.UE().UnAdvise(*this); }
  void OnBeforeCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder& Builder) override {
    const ZEPKey& key = target.GetKey(0);
    for (ZEPAttribute* a : target.GetAttributes()) {
      Stt.Add(Builder.Match(a->GetName(), a->GetName(), ZEPMatch::Matched, ZEPMatch::Both, ZEPMatch::Sync));
      if (key.GetAttributeP(a->GetName()))
        Stt.Add(Builder.Match(a->GetName(), key.GetName() + "." + a->GetName(), ZEPMatch::Matched, ZEPMatch::Both,
                              ZEPMatch::Sync));
    }
  }
  const ZEPClass& target;
};

class OleDBTransferTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    setenv("TZ", GetParam().zone, 1);
    tzset();
    registry::SetFileOverride(dir.File("registry"));
    ASSERT_TRUE(ZEPAdapter::gRegister("OleDB", ZEPOLEDB_PLUGIN));
    source = dir.File("source.sqlite");
    target = dir.File("target.sqlite");
    oledbtest::MakeDatabase(source, kSource);
    oledbtest::MakeDatabase(target, {kTable});
    ZEPAdapter::gGetError(true);
  }
  void TearDown() override {
    ZEPAdapter::gCloseAll("");
    ZEPAdapter::gGetError(true);
    registry::SetFileOverride("");
    unsetenv("TZ");
    tzset();
  }
  ZEPClass* Open(const std::string& prmName, const std::string& prmPath) {
    const bool oracle = std::string(GetParam().provider) == "Oracle";
    const std::string text = std::string("/Provider:") + GetParam().provider +
                             (oracle ? " /User:SCOTT /DataSource:" : " /Database:main /Server:") + prmPath;
    ZEPConnection* c = ZEPAdapter::gOpen("OleDB", prmName, text.c_str());
    EXPECT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
    return c ? c->GetClassP("ITEMS", false) : nullptr;
  }
  // Opens both databases and matches their classes attribute by name.
  void OpenBoth() {
    src = Open("src", source);
    dst = Open("dst", target);
    ASSERT_TRUE(src && dst);
    KeyMatch exit(*dst);
    const ZEPMatch* m = ZEPMatchContainer::gMatchClass(*src, *dst, false);
    ASSERT_NE(m, nullptr) << ZEPAdapter::gGetError(true);
    ASSERT_EQ(m->GetKeyIndex(), 0);
  }
  // Every row of a file, each value as the database layer reads it.
  static std::vector<std::string> Rows(const std::string& prmPath) {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open(OleDBSqlServerConnectString(prmPath, "main"));
    ado::RecordsetPtr rs = c->Execute("select * from ITEMS order by K");
    std::vector<std::string> rows;
    for (; !rs->EndOfFile(); rs->MoveNext()) {
      std::string row;
      for (long i = 0; i < rs->Fields()->Count(); ++i) {
        com::Variant v = rs->Fields()->Item(i)->Value();
        row += (v.IsNull() ? std::string("NULL") : v.As(VT_BSTR).ToString()) + "|";
      }
      rows.push_back(row);
    }
    return rows;
  }
  static void Execute(const std::string& prmPath, const std::string& prmSql) {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open(OleDBSqlServerConnectString(prmPath, "main"));
    c->Execute(prmSql);
  }

  oledbtest::TempDir dir;
  std::string source;
  std::string target;
  ZEPClass* src = nullptr;
  ZEPClass* dst = nullptr;
};

TEST_P(OleDBTransferTest, InsertRunThenUpdateRunMatchTheSourceExactly) {
  OpenBoth();
  ZEPAlgorithm algo(2, 2);
  algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
  ZEPStatus s = algo.DataTransfer(*src, *dst);
  EXPECT_FALSE(s.IsError()) << s;
  EXPECT_EQ(Rows(target), Rows(source));
  ASSERT_EQ(Rows(target).size(), 4u);

  // Changes, a new row and a value set to NULL: the second run updates.
  Execute(source, "UPDATE ITEMS SET NAME = 'changed ''again''', QTY = NULL WHERE ID = 1");
  Execute(source, "INSERT INTO ITEMS VALUES ('1970-01-02 00:00:00', 5, 'new', 1.5, 3, 1, NULL, 'n')");
  ZEPAlgorithm again(2, 2);
  again.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
  s = again.DataTransfer(*src, *dst);
  EXPECT_FALSE(s.IsError()) << s;
  EXPECT_EQ(Rows(target), Rows(source));
  EXPECT_EQ(Rows(target).size(), 5u);
}

TEST_P(OleDBTransferTest, AnAbortedRunKeepsTheCommittedBatches) {
  OpenBoth();
  ZEPAlgorithm algo(1, 2);
  algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
  AbortAt exit(4);
  algo.UE().Advise(exit);
  algo.DataTransfer(*src, *dst);
  algo.UE().UnAdvise(exit);
  const std::vector<std::string> all = Rows(source);
  const std::vector<std::string> kept = Rows(target);
  ASSERT_EQ(kept.size(), 3u);  // the three objects before the abort
  for (const std::string& row : kept) EXPECT_NE(std::find(all.begin(), all.end(), row), all.end()) << row;
}

const Param kParams[] = {{"SQLServer", "UTC"}, {"Oracle", "UTC"},
                         {"SQLServer", "America/New_York"}, {"Oracle", "Europe/Berlin"}};
INSTANTIATE_TEST_SUITE_P(Dialects, OleDBTransferTest, ::testing::ValuesIn(kParams),
                         [](const ::testing::TestParamInfo<Param>& prmInfo) {
                           std::string zone = prmInfo.param.zone;
                           for (char& c : zone)
                             if (c == '/') c = '_';
                           return std::string(prmInfo.param.provider) + "_" + zone;
                         });

}  // namespace
