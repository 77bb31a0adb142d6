// End-to-end: the library's data transfer between two SQLite databases
// through the plug-in loaded by name, in both dialects and two time zones;
// the target's rows must match the source's exactly.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "OleDBKeyMatch.h"
#include "OleDBTestDb.h"
#include "ZEPAdapter.h"
#include "ZEPAlgo.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPMatch.h"
#include "ZEPUserExit.h"
#include "ado/testing.h"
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
  void TearDown() override { oledbtest::ReleaseAdapters(); }
  ZEPClass* Open(const std::string& prmName, const std::string& prmPath, const std::string& prmClass = "ITEMS") {
    const bool oracle = std::string(GetParam().provider) == "Oracle";
    // The path in quotes: it may hold blanks.
    const std::string text = std::string("/Provider:") + GetParam().provider +
                             (oracle ? " /User:SCOTT /DataSource:\"" : " /Database:main /Server:\"") + prmPath + "\"";
    ZEPConnection* c = ZEPAdapter::gOpen("OleDB", prmName, text.c_str());
    EXPECT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
    return c ? c->GetClassP(prmClass, false) : nullptr;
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

// ---------------------------------------------------------------------------
// Fidelity: tricky values through the plug-in, compared value by value.

// A table whose names need quoting, with a column of every kind.
const char* const kOddTable =
    "CREATE TABLE [odd table] (K INTEGER NOT NULL PRIMARY KEY, [ORDER] TEXT, I BIGINT, R REAL, N NUMERIC, "
    "D DECIMAL(10,2), DT DATETIME, B BOOLEAN, BIN BLOB, [x\"y] NVARCHAR(50))";
const char* const kOddColumns[] = {"ORDER", "I", "R", "N", "D", "DT", "B", "x\"y"};

const std::vector<std::string> kOddRows = {
    "INSERT INTO [odd table] VALUES (1, 'O''Hara', 9223372036854775807, 1e-300, 9007199254740993, 12.5, "
    "'1582-10-15 00:00:00', 1, X'00FF10', '''); DROP TABLE [odd table]; --')",
    "INSERT INTO [odd table] VALUES (2, '😀 Zürich', -9223372036854775807 - 1, -0.0, 1.5, -0.25, "
    "'9999-12-31 23:59:59', 0, X'', 'a\"b')",
    "INSERT INTO [odd table] VALUES (3, CAST(X'41FF42' AS TEXT), 0, 123456.7890123, 123456789012345678, 0.1, "
    "'0100-01-01 00:00:00', NULL, NULL, '')",
    // Values the system cannot carry: each must be reported in its outcome.
    "INSERT INTO [odd table] VALUES (4, CAST(X'610062' AS TEXT), 1, 2.5, -7, 1, 'not a date', 1, NULL, 'nul')",
    "INSERT INTO [odd table] VALUES (5, 'inf', 2, 9e999, 2, 2, '2023-10-29 02:30:00', 0, NULL, 'infinity')",
    "INSERT INTO [odd table] VALUES (6, 'gap', 3, 1.7976931348623157e308, 3, 3, '2023-03-26 02:30:00', 1, NULL, "
    "'spring')",
    "INSERT INTO [odd table] VALUES (7, 'year 1', 4, 5e-324, 4, 4, '0001-01-01 00:00:00', 0, NULL, 'x')",
    "INSERT INTO [odd table] VALUES (8, 'fraction', 5, 4.0, 5, 5, '2024-01-01 10:00:00.5', 1, NULL, 'y')",
    "INSERT INTO [odd table] VALUES (9, 'epoch', 6, 0.5, 6, 6, '1970-01-01 00:00:00', 0, NULL, 'z')",
    "INSERT INTO [odd table] VALUES (10, 'autumn', 7, 1e21, 7, 7, '2023-10-29 01:59:59', 1, NULL, 'w')",
};

// One value of a file as stored: its storage class and bytes; a REAL also
// by the bits of the number the database layer reads.
struct Stored {
  std::string storage;
  std::string bytes;
  std::string realBits;
  bool operator==(const Stored&) const = default;
};
std::ostream& operator<<(std::ostream& prmOut, const Stored& prmValue) {
  return prmOut << prmValue.storage << ":" << prmValue.bytes << (prmValue.realBits.empty() ? "" : "/")
                << prmValue.realBits;
}

// Every value of [odd table] by key and column.
std::map<long, std::map<std::string, Stored>> StoredValues(const std::string& prmPath) {
  ado::ConnectionPtr c;
  ado::CreateConnection(&c);
  c->Open(OleDBSqlServerConnectString(prmPath, "main"));
  std::string sql = "select K";
  for (const char* column : kOddColumns) {
    const std::string q = OleDBQuoteName(OleDBSqlServer, column);
    sql += ", typeof(" + q + "), hex(" + q + "), (CASE WHEN typeof(" + q + ") = 'real' THEN " + q + " END)";
  }
  ado::RecordsetPtr rs = c->Execute(sql + " from [odd table]");
  std::map<long, std::map<std::string, Stored>> out;
  for (; !rs->EndOfFile(); rs->MoveNext()) {
    const long key = static_cast<long>(rs->Fields()->Item(0L)->Value().ToInt64());
    long i = 1;
    for (const char* column : kOddColumns) {
      Stored v;
      v.storage = rs->Fields()->Item(i++)->Value().ToString();
      v.bytes = rs->Fields()->Item(i++)->Value().ToString();
      const com::Variant real = rs->Fields()->Item(i++)->Value();
      if (!real.IsNull()) {
        char bits[32];
        std::snprintf(bits, sizeof bits, "%016llx",
                      static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(real.ToDouble())));
        v.realBits = bits;
      }
      out[key][column] = v;
    }
  }
  return out;
}

TEST_P(OleDBTransferTest, EveryValueArrivesExactlyOrItsOutcomeNamesIt) {
  const std::string oddSource = dir.File("odd source.sqlite");
  const std::string oddTarget = dir.File("odd target.sqlite");
  std::vector<std::string> rows = {kOddTable};
  rows.insert(rows.end(), kOddRows.begin(), kOddRows.end());
  oledbtest::MakeDatabase(oddSource, rows);
  oledbtest::MakeDatabase(oddTarget, {kOddTable});

  // The binary column stays out of the class, and opening says so.
  src = Open("src", oddSource, "odd table");
  std::ostringstream opened;
  opened << ZEPAdapter::gGetError(true);
  EXPECT_NE(opened.str().find("BIN"), std::string::npos) << opened.str();
  dst = Open("dst", oddTarget, "odd table");
  ZEPAdapter::gGetError(true);
  ASSERT_TRUE(src && dst);
  EXPECT_EQ(src->GetAttributeOrder("BIN"), -1);
  {
    KeyMatch exit(*dst);
    ASSERT_NE(ZEPMatchContainer::gMatchClass(*src, *dst, false), nullptr) << ZEPAdapter::gGetError(true);
  }

  ZEPAlgorithm algo(3, 4);
  algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
  const ZEPStatus run = algo.DataTransfer(*src, *dst);
  std::map<long, std::string> outcome;
  std::map<long, bool> failed;
  for (const auto& e : algo.GetObjectsStatus().Get()) {
    const long key = e.second.Source.GetData("K").AsInteger(-1);
    std::ostringstream text;
    text << e.second.Status;
    outcome[key] = text.str();
    failed[key] = e.second.Status.IsError();
  }
  ASSERT_EQ(outcome.size(), kOddRows.size()) << run;

  const auto before = StoredValues(oddSource);
  const auto after = StoredValues(oddTarget);
  ASSERT_EQ(before.size(), kOddRows.size());
  for (const auto& [key, values] : before) {
    SCOPED_TRACE("K=" + std::to_string(key));
    const auto row = after.find(key);
    if (row == after.end()) {
      EXPECT_TRUE(failed[key]) << "row lost without an Error: " << outcome[key];
      continue;
    }
    for (const auto& [column, value] : values) {
      if (row->second.at(column) == value) continue;
      // Changed on its way: the object's outcome names the attribute.
      EXPECT_NE(outcome[key].find(column), std::string::npos)
          << column << ": " << value << " arrived as " << row->second.at(column) << "; outcome: " << outcome[key];
    }
  }
  // The rows built to be lost or changed were reported: the checks above
  // are not vacuous.
  EXPECT_TRUE(failed[5]) << outcome[5];                                   // infinity
  EXPECT_NE(outcome[4].find("ORDER"), std::string::npos) << outcome[4];  // the NUL
  EXPECT_NE(outcome[4].find("DT"), std::string::npos) << outcome[4];     // not a date
  EXPECT_NE(outcome[7].find("DT"), std::string::npos) << outcome[7];     // year 1
  EXPECT_NE(outcome[8].find("DT"), std::string::npos) << outcome[8];     // half a second
  // And every value of the first three rows arrived.
  for (long key : {1L, 2L, 3L}) EXPECT_EQ(after.at(key), before.at(key)) << "K=" << key << " " << outcome[key];
}

// A SQLite target that refuses the COMMIT of one batch (a deferred foreign
// key): the objects of exactly that batch are 3092, the run counts them, and
// the batches after it are written.
TEST_P(OleDBTransferTest, AFailedCommitMarksExactlyTheLostBatch) {
  const std::string kidsSource = dir.File("kids-source.sqlite");
  const std::string kidsTarget = dir.File("kids-target.sqlite");
  oledbtest::MakeDatabase(kidsSource, {"CREATE TABLE KIDS (K INTEGER NOT NULL PRIMARY KEY, P INTEGER, NAME TEXT)",
                                       "INSERT INTO KIDS VALUES (1, 1, 'a'), (2, 1, 'b'), (3, 1, 'c'), "
                                       "(4, 1, 'd'), (5, 99, 'orphan'), (6, 1, 'f'), (7, 1, 'g')"});
  oledbtest::MakeDatabase(kidsTarget, {"CREATE TABLE PARENTS (ID INTEGER PRIMARY KEY)", "INSERT INTO PARENTS VALUES (1)",
                                       "CREATE TABLE KIDS (K INTEGER NOT NULL PRIMARY KEY, P INTEGER REFERENCES "
                                       "PARENTS(ID) DEFERRABLE INITIALLY DEFERRED, NAME TEXT)"});
  src = Open("src", kidsSource, "KIDS");
  dst = Open("dst", kidsTarget, "KIDS");
  ASSERT_TRUE(src && dst);
  {
    KeyMatch exit(*dst);
    ASSERT_NE(ZEPMatchContainer::gMatchClass(*src, *dst, false), nullptr) << ZEPAdapter::gGetError(true);
  }
  ZEPAlgorithm algo(2, 2);  // batches {1,2} {3,4} {5,6} {7}
  algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
  // Each end of a target transaction sees its own batch, marked when lost,
  // and empties the record as a long run does.
  struct AtEnd : ZEPConnectionUE {
    explicit AtEnd(ZEPAlgorithm& prmAlgo) : algo(prmAlgo) {}
    void OnAfterCloseTransaction(ZEPStatus& Stt, ZEPTransaction*, bool) override {
      std::string text;
      for (const auto& e : algo.GetObjectsStatus().Get())
        text += std::to_string(e.second.Source.GetData("K").AsInteger(-1)) +
                (e.second.Status.Is(ZEPMsg::CommitFailed) ? "x" : "");
      seen.push_back(text + (Stt.Is(ZEPMsg::CommitLostObjects) ? " lost" : ""));
      algo.GetObjectsStatus().Clear();
    }
    ZEPAlgorithm& algo;
    std::vector<std::string> seen;
  } atEnd(algo);
  dst->GetConnection().UE().Advise(atEnd);
  const ZEPStatus run = algo.DataTransfer(*src, *dst);
  dst->GetConnection().UE().UnAdvise(atEnd);
  std::ostringstream runText;
  runText << run;
  EXPECT_TRUE(run.IsError()) << runText.str();
  EXPECT_TRUE(run.Is(ZEPMsg::CommitLostObjects)) << runText.str();
  EXPECT_NE(runText.str().find("2 object(s)"), std::string::npos) << runText.str();
  EXPECT_EQ(atEnd.seen, (std::vector<std::string>{"12", "34", "5x6x lost", "7"}));

  ado::ConnectionPtr c;
  ado::CreateConnection(&c);
  c->Open(OleDBSqlServerConnectString(kidsTarget, "main"));
  std::vector<long> kept;
  for (ado::RecordsetPtr rs = c->Execute("select K from KIDS order by K"); !rs->EndOfFile(); rs->MoveNext())
    kept.push_back(static_cast<long>(rs->Fields()->Item(0L)->Value().ToInt64()));
  EXPECT_EQ(kept, (std::vector<long>{1, 2, 3, 4, 7}));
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

// ---------------------------------------------------------------------------
// Real servers: a transaction the server dropped, a lookup that failed.

// Two databases reached directly or through ODBC, and a transfer of KIDS
// between them whose statements a test hook may fail with a SQLSTATE.
class OleDBServerFailureTest : public ::testing::TestWithParam<oledbtest::Backend> {
 protected:
  void SetUp() override {
    if (!oledbtest::BackendAvailable(GetParam())) GTEST_SKIP() << "SQLite ODBC driver not installed";
    registry::SetFileOverride(dir.File("registry"));
    ASSERT_TRUE(ZEPAdapter::gRegister("OleDB", ZEPOLEDB_PLUGIN));
    const std::string table = "CREATE TABLE KIDS (K INTEGER NOT NULL PRIMARY KEY, NAME TEXT)";
    oledbtest::MakeDatabase(source, {table, "INSERT INTO KIDS VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), "
                                            "(5, 'e'), (6, 'f'), (7, 'g')"});
    oledbtest::MakeDatabase(target, {table});
    ZEPAdapter::gGetError(true);
    src = Open("src", source);
    dst = Open("dst", target);
    ASSERT_TRUE(src && dst);
    KeyMatch exit(*dst);
    ASSERT_NE(ZEPMatchContainer::gMatchClass(*src, *dst, false), nullptr) << ZEPAdapter::gGetError(true);
  }
  void TearDown() override {
    ado::testing::SetStatementHook(nullptr);
    ZEPAdapter::gCloseAll("");
    ZEPAdapter::gGetError(true);
    registry::SetFileOverride("");
  }
  ZEPClass* Open(const std::string& prmName, const std::string& prmPath) {
    ZEPCollection<ZEPProperty> p;
    p.Add(ZEPProperty("Provider", ZEPData("SQLServer"), ZEP::ReadWrite));
    p.Add(ZEPProperty("Server", ZEPData(oledbtest::Target(GetParam(), prmPath)), ZEP::ReadWrite));
    p.Add(ZEPProperty("Database", ZEPData("main"), ZEP::ReadWrite));
    ZEPConnection* c = ZEPAdapter::gOpen("OleDB", prmName, p);
    EXPECT_NE(c, nullptr) << ZEPAdapter::gGetError(true);
    return c ? c->GetClassP("KIDS", false) : nullptr;
  }
  // The keys the target holds, in order.
  std::vector<long> Kept() const {
    ado::ConnectionPtr c;
    ado::CreateConnection(&c);
    c->Open(OleDBSqlServerConnectString(target, "main"));
    std::vector<long> kept;
    for (ado::RecordsetPtr rs = c->Execute("select K from KIDS order by K"); !rs->EndOfFile(); rs->MoveNext())
      kept.push_back(static_cast<long>(rs->Fields()->Item(0L)->Value().ToInt64()));
    return kept;
  }
  // The source keys whose outcome is an error, in order.
  static std::vector<long> Failed(const ZEPAlgorithm& prmAlgo) {
    std::vector<long> keys;
    for (const auto& e : prmAlgo.GetObjectsStatus().Get())
      if (e.second.Status.IsError()) keys.push_back(e.second.Source.GetData("K").AsInteger(-1));
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  // The source keys whose outcome carries prmNumber, in order.
  static std::vector<long> Marked(const ZEPAlgorithm& prmAlgo, int prmNumber) {
    std::vector<long> keys;
    for (const auto& e : prmAlgo.GetObjectsStatus().Get())
      if (e.second.Status.Is(prmNumber)) keys.push_back(e.second.Source.GetData("K").AsInteger(-1));
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  oledbtest::TempDir dir;
  std::string source = dir.File("source.sqlite");
  std::string target = dir.File("target.sqlite");
  ZEPClass* src = nullptr;
  ZEPClass* dst = nullptr;
};

class OleDBLostTransactionTest : public OleDBServerFailureTest {};
class OleDBFailedLookupTest : public OleDBServerFailureTest {};

// A deadlock victim (class 40) and an aborted transaction (class 25): the
// server has dropped the transaction with the batch's earlier rows. They are
// 3092, the row that met it is its own error too, and the objects after it
// go into a new transaction at once instead of failing one by one.
TEST_P(OleDBLostTransactionTest, TheLostBatchIs3092AndTheNextObjectsGoIntoANewTransaction) {
  for (const char* state : {"40001", "25P02"}) {
    SCOPED_TRACE(state);
    oledbtest::MakeDatabase(target, {"DELETE FROM KIDS"});
    ado::testing::SetStatementHook([&](const std::string& prmSql) -> std::string {
      return prmSql.rfind("insert", 0) == 0 && prmSql.find("values (5,") != std::string::npos ? state : "";
    });
    ZEPAlgorithm algo(3, 3);  // batches {1,2,3} {4,5 lost} {6} {7}
    algo.SetTargetMatchMode(ZEPAlgorithm::NoMatch);
    const ZEPStatus run = algo.DataTransfer(*src, *dst);
    ado::testing::SetStatementHook(nullptr);
    std::ostringstream runText;
    runText << run;
    EXPECT_TRUE(run.IsError()) << runText.str();
    EXPECT_FALSE(run.IsFatal()) << runText.str();
    EXPECT_TRUE(run.Is(ZEPMsg::CommitLostObjects)) << runText.str();
    EXPECT_NE(runText.str().find("2 object(s)"), std::string::npos) << runText.str();
    EXPECT_EQ(Marked(algo, ZEPMsg::CommitFailed), (std::vector<long>{4, 5}));
    // Nothing of the lost batch is reported saved.
    for (const auto& e : algo.GetObjectsStatus().Get()) {
      const long k = e.second.Source.GetData("K").AsInteger(-1);
      EXPECT_EQ(e.second.Status.IsError(), k >= 4 && k <= 5) << k << ": " << e.second.Status;
    }
    EXPECT_EQ(Kept(), (std::vector<long>{1, 2, 3, 6, 7}));
  }
}

// A transaction the database rolled back on a live connection ends no step,
// but loses its batch: a statement that failed and took the transaction
// with it is its object's error, the objects of the batch written before it
// are 3092 (their statements are never sent again), and the objects after
// it go on in a new transaction; a savepoint that cannot be set loses its
// batch the same way.
TEST_P(OleDBLostTransactionTest, ATransactionRolledBackOnALiveConnectionLosesItsBatchAndEndsNoStep) {
  if (!GetParam().odbc) GTEST_SKIP() << "savepoints and driver rollbacks: the ODBC path only";
  struct Case {
    const char* name;
    const char* when;    // a part of the statement the hook fails
    const char* answer;  // the hook's answer there
    std::vector<long> kept;
    std::vector<long> failed;
    std::vector<long> lost;  // 3092
  };
  const Case cases[] = {
      {"transaction-level rollback", "values (5,", "23505 rollback", {1, 2, 3, 6, 7}, {4, 5}, {4, 5}},
      {"failed savepoint", "SAVEPOINT", "HY000", {1, 2, 3, 5, 6, 7}, {4}, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oledbtest::MakeDatabase(target, {"DELETE FROM KIDS"});
    int savepoints = 0;
    ado::testing::SetStatementHook([&](const std::string& prmSql) -> std::string {
      if (prmSql.rfind("SAVEPOINT", 0) == 0) return ++savepoints == 2 && std::string(c.when) == "SAVEPOINT" ? c.answer : "";
      return prmSql.find(c.when) != std::string::npos ? c.answer : "";
    });
    ZEPAlgorithm algo(3, 3);
    algo.SetTargetMatchMode(ZEPAlgorithm::NoMatch);
    const ZEPStatus run = algo.DataTransfer(*src, *dst);
    ado::testing::SetStatementHook(nullptr);
    std::ostringstream runText;
    runText << run;
    EXPECT_FALSE(run.IsFatal()) << runText.str();
    EXPECT_EQ(runText.str().find("was lost"), std::string::npos) << runText.str();
    EXPECT_EQ(Failed(algo), c.failed);
    EXPECT_EQ(Marked(algo, ZEPMsg::CommitFailed), c.lost);
    EXPECT_EQ(Kept(), c.kept);
  }
}

// A transaction lost with its connection: exactly its batch is 3092, no
// object of it counts as saved, and the step ends there with a Fatal naming
// the connection and the SQLSTATE (the batch after it is never tried).
TEST_P(OleDBLostTransactionTest, ALostConnectionMarksItsBatchAndEndsTheStep) {
  struct Case {
    const char* name;
    const char* when;    // a part of the statement the hook fails
    const char* answer;  // the hook's answer there
    const char* state;   // the SQLSTATE the Fatal names
  };
  const Case cases[] = {
      {"communication link failure", "values (5,", "08S01", "08S01"},
      {"administrator shutdown", "values (5,", "57P01", "57P01"},
      {"dead connection after the commit", "COMMIT", "dead", "08S01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oledbtest::MakeDatabase(target, {"DELETE FROM KIDS"});
    int commits = 0;
    ado::testing::SetStatementHook([&](const std::string& prmSql) -> std::string {
      // The second batch {4,5,6} is the one that is lost.
      if (prmSql == "COMMIT") return ++commits == 2 && std::string(c.when) == "COMMIT" ? c.answer : "";
      return prmSql.find(c.when) != std::string::npos ? c.answer : "";
    });
    ZEPAlgorithm algo(3, 3);  // batches {1,2,3} {4,5,6} {7}
    algo.SetTargetMatchMode(ZEPAlgorithm::NoMatch);
    const ZEPStatus run = algo.DataTransfer(*src, *dst);
    ado::testing::SetStatementHook(nullptr);
    std::ostringstream runText;
    runText << run;
    EXPECT_TRUE(run.IsFatal()) << runText.str();
    EXPECT_NE(runText.str().find("'dst'"), std::string::npos) << runText.str();
    EXPECT_NE(runText.str().find(c.state), std::string::npos) << runText.str();
    EXPECT_TRUE(run.Is(ZEPMsg::CommitLostObjects)) << runText.str();
    // A failed row is the batch's last one tried; a dead commit comes after
    // the whole batch.
    const std::string when = c.when;
    const std::vector<long> lost = when == "COMMIT" ? std::vector<long>{4, 5, 6} : std::vector<long>{4, 5};
    EXPECT_EQ(Marked(algo, ZEPMsg::CommitFailed), lost);
    for (const auto& e : algo.GetObjectsStatus().Get()) {
      const long k = e.second.Source.GetData("K").AsInteger(-1);
      EXPECT_LE(k, lost.back()) << "tried after the lost connection: " << k;
      EXPECT_EQ(e.second.Status.IsError(), k >= 4) << k << ": " << e.second.Status;
    }
    if (when != "COMMIT") {
      EXPECT_EQ(Kept(), (std::vector<long>{1, 2, 3}));
    }
  }
}

TEST_P(OleDBFailedLookupTest, AFailedLookupIsTheObjectsErrorNeverAnInsert) {
  // The key lookup of 3 fails: with an error of the statement (3 alone is
  // the error, the run goes on with the others), or because the connection
  // to the server broke (the run ends, the batch is lost with it, and
  // nothing of it counts as saved).
  struct Case {
    const char* state;
    std::vector<long> kept;
    bool fatal;
  };
  const Case cases[] = {{"HY000", {1, 2, 4, 5, 6, 7}, false}, {"08S01", {}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    oledbtest::MakeDatabase(target, {"DELETE FROM KIDS"});
    ado::testing::SetStatementHook([&](const std::string& prmSql) -> std::string {
      return prmSql.rfind("select", 0) == 0 && prmSql.find("[K] = ? with values (3)") != std::string::npos ? c.state
                                                                                                            : "";
    });
    ZEPAlgorithm algo(10, 10);
    algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
    const ZEPStatus run = algo.DataTransfer(*src, *dst);
    ado::testing::SetStatementHook(nullptr);
    EXPECT_TRUE(run.IsError()) << run;
    EXPECT_EQ(run.IsFatal(), c.fatal) << run;
    bool failedThree = false;
    for (const auto& e : algo.GetObjectsStatus().Get()) {
      const long k = e.second.Source.GetData("K").AsInteger(-1);
      if (k == 3) failedThree = e.second.Status.IsError() && e.second.Action != ZEP::Insert;
      // Nothing that is not in the target counts as saved.
      if (k < 3 && c.kept.empty()) {
        EXPECT_TRUE(e.second.Status.Is(ZEPMsg::CommitFailed)) << k;
      }
    }
    EXPECT_TRUE(failedThree);
    EXPECT_EQ(Kept(), c.kept);
  }
}

// A lookup that fails and takes the batch's transaction with it, as the
// first object of its batch: the object's error says so, and nothing was
// saved in the transaction, so its end is no failed commit. Whether the run
// goes on (the next objects in a new transaction) or an abort ends it
// there (the transfer asks at a failed object).
TEST_P(OleDBFailedLookupTest, ALookupThatLosesAnEmptyBatchIsNoFailedCommit) {
  // Asks the abort at every failed object (the run asks with the object in
  // hand; before its first object it asks with none).
  class AbortAsked : public ZEPAlgorithmUE {
   public:
    void OnCheckAbort(ZEPStatus& Stt, ZEPAlgorithm& Algo) override {
      if (Algo.GetSourceObjectP() != nullptr) Stt.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::AbortTransfer));
    }
  };
  struct Case {
    const char* name;
    bool abort;
    std::vector<long> kept;
  };
  const Case cases[] = {{"the run goes on", false, {1, 2, 3, 5, 6, 7}}, {"an abort ends the run", true, {1, 2, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oledbtest::MakeDatabase(target, {"DELETE FROM KIDS"});
    ado::testing::SetStatementHook([&](const std::string& prmSql) -> std::string {
      return prmSql.rfind("select", 0) == 0 && prmSql.find("[K] = ? with values (4)") != std::string::npos ? "25P02"
                                                                                                            : "";
    });
    ZEPAlgorithm algo(3, 3);  // batches {1,2,3} {4 lost, ...}
    algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
    AbortAsked exit;
    if (c.abort) algo.UE().Advise(exit);
    const ZEPStatus run = algo.DataTransfer(*src, *dst);
    if (c.abort) algo.UE().UnAdvise(exit);
    ado::testing::SetStatementHook(nullptr);
    std::ostringstream runText;
    runText << run;
    EXPECT_FALSE(run.IsFatal()) << runText.str();
    EXPECT_FALSE(run.Is(ZEPMsg::CommitLostObjects)) << runText.str();
    EXPECT_EQ(runText.str().find("nothing of it was committed"), std::string::npos) << runText.str();
    EXPECT_EQ(Marked(algo, ZEPMsg::CommitFailed), std::vector<long>{});
    EXPECT_EQ(Failed(algo), std::vector<long>{4});
    EXPECT_EQ(Kept(), c.kept);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, OleDBLostTransactionTest, ::testing::ValuesIn(oledbtest::kBackends),
                         [](const ::testing::TestParamInfo<oledbtest::Backend>& prmInfo) {
                           return std::string(prmInfo.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Backends, OleDBFailedLookupTest, ::testing::ValuesIn(oledbtest::kBackends),
                         [](const ::testing::TestParamInfo<oledbtest::Backend>& prmInfo) {
                           return std::string(prmInfo.param.name);
                         });

}  // namespace
