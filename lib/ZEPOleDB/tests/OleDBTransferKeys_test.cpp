// End-to-end: how a transfer between two SQLite databases, through the
// plug-in, tells its target rows apart by key. A key is its list of
// values: the texts of values never run together, a value "-", empty or
// Null is a value like any other, and a row the run wrote or matched is
// never deleted as unreferenced, whatever form its key's text took on its
// way into the database. Every count says what the database did.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "OleDBKeyMatch.h"
#include "OleDBTestDb.h"
#include "ZEPAdapter.h"
#include "ZEPAlgo.h"
#include "ZEPClass.h"
#include "ZEPMatch.h"
#include "ZEPUserExit.h"
#include "ado/testing.h"
#include "registry/RegistryKey.h"

namespace {

// The two ways of finding targets by key.
struct MatchCase {
  const char* name;
  ZEPAlgorithm::TargetMatchMode mode;
};
void PrintTo(const MatchCase& prmCase, std::ostream* prmOut) { *prmOut << prmCase.name; }
const MatchCase kMatchCases[] = {{"LoadOnDemand", ZEPAlgorithm::LoadOnDemand}, {"LoadAll", ZEPAlgorithm::LoadAll}};

using oledbtest::Done;

class OleDBTransferKeysTest : public ::testing::TestWithParam<MatchCase> {
 protected:
  void SetUp() override {
    // The no-date instant is 1970-01-01 00:00:00 UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    registry::SetFileOverride(dir.File("registry"));
    ASSERT_TRUE(ZEPAdapter::gRegister("OleDB", ZEPOLEDB_PLUGIN));
    ZEPAdapter::gGetError(true);
  }
  void TearDown() override { oledbtest::ReleaseAdapters(); }

  // The table prmTable of the source and of the target files, opened as
  // classes and matched by name and by the target's key 0.
  void Open(const std::string& prmTable) {
    src = oledbtest::OpenSqliteClass("src", source, prmTable);
    dst = oledbtest::OpenSqliteClass("dst", target, prmTable);
    ASSERT_TRUE(src && dst);
    KeyMatch exit(*dst);
    const ZEPMatch* m = ZEPMatchContainer::gMatchClass(*src, *dst, false);
    ASSERT_NE(m, nullptr) << ZEPAdapter::gGetError(true);
    ASSERT_EQ(m->GetKeyIndex(), 0);
  }
  // One run of the test's match mode and prmMode; what its outcomes say.
  // The key look-ups that reach the target's database once the last
  // source object is done (the delete pass's) are counted in lookupsAfter.
  Done Run(ZEPAlgorithm::DeleteMode prmMode) {
    // Told when each source object is done.
    class Progress : public ZEPAlgorithmUE {
     public:
      void OnAfterDataTransferObject(ZEPStatus&, ZEPAlgorithm& Algo, const ZEPObject&, ZEPObject&) override {
        last = ++done == static_cast<unsigned>(Algo.GetNbSourceObject());
      }
      unsigned done = 0;
      bool last = false;
    } progress;
    lookupsAfter = 0;
    ado::testing::SetStatementHook([&](const std::string& prmSql) -> std::string {
      if (progress.last && prmSql.rfind("select", 0) == 0 && prmSql.find(" where ") != std::string::npos)
        ++lookupsAfter;
      return "";
    });
    ZEPAlgorithm algo(2, 2);
    algo.SetTargetMatchMode(GetParam().mode);
    algo.SetDeleteMode(prmMode);
    algo.UE().Advise(progress);
    algo.DataTransfer(*src, *dst);
    algo.UE().UnAdvise(progress);
    ado::testing::SetStatementHook(nullptr);
    return oledbtest::DoneBy(algo);
  }
  int lookupsAfter = 0;

  oledbtest::TempDir dir;
  std::string source = dir.File("source.sqlite");
  std::string target = dir.File("target.sqlite");
  ZEPClass* src = nullptr;
  ZEPClass* dst = nullptr;
};

// A NUMERIC key fed from texts: the database keeps 12.50 as 12.5 and 0.10 as
// 0.1, so no row of the target reads back with the text that was written
// into it. Every source row is in the target after the run, into an empty
// target and over the rows already there; only the row the source lacks is
// deleted, and the counts say so. The keys written in another form are
// looked up once before anything is deleted; a row matched and updated is
// known by its key as it was read, with no look-up.
TEST_P(OleDBTransferKeysTest, ARowTheRunWroteIsNeverDeletedWhateverFormItsKeyTook) {
  oledbtest::MakeDatabase(source, {"CREATE TABLE T (K TEXT NOT NULL, NAME TEXT)", "CREATE UNIQUE INDEX PK_T ON T (K)",
                                   "INSERT INTO T VALUES ('12.50', 'a'), ('3', 'b'), ('0.10', 'c')"});
  oledbtest::MakeDatabase(target, {"CREATE TABLE T (K NUMERIC NOT NULL, NAME TEXT)",
                                   "CREATE UNIQUE INDEX PK_T ON T (K)", "INSERT INTO T VALUES (7, 'old 7')"});
  ASSERT_NO_FATAL_FAILURE(Open("T"));
  const std::string rows = "SELECT K, NAME FROM T ORDER BY K";

  Done done = Run(ZEPAlgorithm::DeleteUnreferenced);
  EXPECT_EQ(done.counts, "3|0|1|0") << ::testing::PrintToString(done.failures);
  EXPECT_EQ(oledbtest::Query(target, rows), (std::vector<std::string>{"0.1|c", "3|b", "12.5|a"}));
  EXPECT_EQ(lookupsAfter, 2);  // 12.50 and 0.10

  // Again over the rows now there, each matched and updated; a row the
  // source lacks has come meanwhile.
  oledbtest::MakeDatabase(source, {"UPDATE T SET NAME = NAME || NAME"});
  oledbtest::MakeDatabase(target, {"INSERT INTO T VALUES (8, 'old 8')"});
  done = Run(ZEPAlgorithm::DeleteUnreferenced);
  EXPECT_EQ(done.counts, "0|3|1|0") << ::testing::PrintToString(done.failures);
  EXPECT_EQ(oledbtest::Query(target, rows), (std::vector<std::string>{"0.1|cc", "3|bb", "12.5|aa"}));
  EXPECT_EQ(lookupsAfter, 0);
}

// Two source rows whose key values joined with "-" give the same text,
// ('a-b', 'c') and ('a', 'b-c'), and ('', '') beside (Null, Null): each
// reaches its own target row, with and without the delete of unreferenced
// rows. The row ('a-b', 'c') there already is updated by its own source row,
// not overwritten by the source row ('a', 'b-c') that comes first. A second
// run finds each row again.
TEST_P(OleDBTransferKeysTest, AKeyIsItsValuesNotTheirJoinedText) {
  const std::string table = "CREATE TABLE P (A TEXT, B TEXT, V INTEGER)";
  const std::string index = "CREATE UNIQUE INDEX PK_P ON P (A, B)";
  oledbtest::MakeDatabase(source, {table, index,
                                   "INSERT INTO P VALUES ('a', 'b-c', 2), ('a-b', 'c', 1), ('', '', 3), "
                                   "(NULL, NULL, 4)"});
  // The rows as "A|B|V", in the order of these texts.
  const auto rows = [this] {
    std::vector<std::string> held = oledbtest::Query(target, "SELECT ifnull(A, 'null'), ifnull(B, 'null'), V FROM P");
    std::sort(held.begin(), held.end());
    return held;
  };
  const std::vector<std::string> all = {"||3", "a|b-c|2", "a-b|c|1", "null|null|4"};
  for (const ZEPAlgorithm::DeleteMode mode : {ZEPAlgorithm::NoDelete, ZEPAlgorithm::DeleteUnreferenced}) {
    SCOPED_TRACE(mode == ZEPAlgorithm::NoDelete ? "NoDelete" : "DeleteUnreferenced");
    std::filesystem::remove(target);
    oledbtest::MakeDatabase(target, {table, index, "INSERT INTO P VALUES ('a-b', 'c', 0), ('x', 'y', 9)"});
    ASSERT_NO_FATAL_FAILURE(Open("P"));
    const bool deletes = mode == ZEPAlgorithm::DeleteUnreferenced;
    std::vector<std::string> expected = all;
    if (!deletes) expected.push_back("x|y|9");
    std::sort(expected.begin(), expected.end());

    Done done = Run(mode);
    EXPECT_EQ(done.counts, deletes ? "3|1|1|0" : "3|1|0|0") << ::testing::PrintToString(done.failures);
    EXPECT_EQ(rows(), expected);

    done = Run(mode);
    EXPECT_EQ(done.counts, "0|4|0|0") << ::testing::PrintToString(done.failures);
    EXPECT_EQ(rows(), expected);
    ZEPAdapter::gCloseAll("");
  }
}

// Two target rows whose keys join to the same text, each read with a
// warning (a date the column holds as no date): each warning goes to the
// outcome of the source object that reaches its own row, never to the
// other's.
TEST_P(OleDBTransferKeysTest, EachRowReadWithAWarningGivesItToItsOwnObject) {
  const std::string table = "CREATE TABLE W (A TEXT, B TEXT, D DATETIME)";
  const std::string index = "CREATE UNIQUE INDEX PK_W ON W (A, B)";
  oledbtest::MakeDatabase(source, {table, index,
                                   "INSERT INTO W VALUES ('a-b', 'c', '2024-01-01 00:00:00'), "
                                   "('a', 'b-c', '2024-01-02 00:00:00')"});
  oledbtest::MakeDatabase(target, {table, index, "INSERT INTO W VALUES ('a-b', 'c', 'first'), ('a', 'b-c', 'second')"});
  ASSERT_NO_FATAL_FAILURE(Open("W"));
  ZEPAlgorithm algo(2, 2);
  algo.SetTargetMatchMode(GetParam().mode);
  algo.DataTransfer(*src, *dst);
  std::map<std::string, std::string> notes;  // by the source's "A|B"
  for (const auto& e : algo.GetObjectsStatus().Get()) {
    std::ostringstream note;
    note << e.second.Status;
    notes[std::string(e.second.Source.GetData("A").AsCharP("")) + "|" + e.second.Source.GetData("B").AsCharP("")] =
        note.str();
  }
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes["a-b|c"].find("'first'"), std::string::npos) << notes["a-b|c"];
  EXPECT_EQ(notes["a-b|c"].find("'second'"), std::string::npos) << notes["a-b|c"];
  EXPECT_NE(notes["a|b-c"].find("'second'"), std::string::npos) << notes["a|b-c"];
  EXPECT_EQ(notes["a|b-c"].find("'first'"), std::string::npos) << notes["a|b-c"];
  EXPECT_EQ(oledbtest::Query(target, "SELECT A || '|' || B || '|' || D FROM W ORDER BY D"),
            (std::vector<std::string>{"a-b|c|2024-01-01 00:00:00", "a|b-c|2024-01-02 00:00:00"}));
}

// Target rows whose keys are "-", empty, and a plain text, each reached by
// a source object that fails (its value does not fit the INTEGER column):
// no row is written, and none of them is deleted as unreferenced. Only the
// row no source object reached is.
TEST_P(OleDBTransferKeysTest, ATargetReachedByAFailingObjectIsKeptWhateverItsKey) {
  oledbtest::MakeDatabase(source, {"CREATE TABLE D (K TEXT NOT NULL, V TEXT)", "CREATE UNIQUE INDEX PK_D ON D (K)",
                                   "INSERT INTO D VALUES ('-', 'abc'), ('', 'abc'), ('b', 'abc')"});
  oledbtest::MakeDatabase(target, {"CREATE TABLE D (K TEXT NOT NULL, V INTEGER)", "CREATE UNIQUE INDEX PK_D ON D (K)",
                                   "INSERT INTO D VALUES ('-', 1), ('', 2), ('b', 3), ('gone', 4)"});
  ASSERT_NO_FATAL_FAILURE(Open("D"));
  const Done done = Run(ZEPAlgorithm::DeleteUnreferenced);
  EXPECT_EQ(done.counts, "0|0|1|3") << ::testing::PrintToString(done.failures);
  EXPECT_EQ(oledbtest::Query(target, "SELECT '[' || K || ']', V FROM D ORDER BY K"),
            (std::vector<std::string>{"[]|2", "[-]|1", "[b]|3"}));
}

// A DATETIME key stored as the no-date instant (1970-01-01 00:00:00 UTC)
// reads as Null, and a key condition on Null names no row: the delete of
// that row as unreferenced, and its update by a source row of the same key,
// touch nothing. Neither is counted as deleted or updated: each fails its
// object, saying why, and the row stays as it was.
TEST_P(OleDBTransferKeysTest, ANoDateKeyIsNeverCountedDeletedOrUpdated) {
  const std::string table = "CREATE TABLE N (K DATETIME NOT NULL, V INTEGER)";
  const std::string index = "CREATE UNIQUE INDEX PK_N ON N (K)";
  const std::string rows = "SELECT K || '|' || V FROM N ORDER BY K";
  const struct {
    const char* name;
    ZEPAlgorithm::DeleteMode mode;
    const char* source;  // the source's rows
    const char* why;     // in the note of the object that fails, for LoadAll ("" for any)
  } cases[] = {
      {"the delete", ZEPAlgorithm::DeleteUnreferenced, "('2024-01-01 00:00:00', 20)", "removed nothing"},
      {"the update", ZEPAlgorithm::NoDelete, "('1970-01-01 00:00:00', 10), ('2024-01-01 00:00:00', 20)",
       "changed no row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(source);
    std::filesystem::remove(target);
    oledbtest::MakeDatabase(source, {table, index, std::string("INSERT INTO N VALUES ") + c.source});
    oledbtest::MakeDatabase(target,
                            {table, index, "INSERT INTO N VALUES ('1970-01-01 00:00:00', 1), ('2024-01-01 00:00:00', 2)"});
    ASSERT_NO_FATAL_FAILURE(Open("N"));
    const Done done = Run(c.mode);
    EXPECT_EQ(done.counts, "0|1|0|1") << ::testing::PrintToString(done.failures);
    if (GetParam().mode == ZEPAlgorithm::LoadAll || c.mode == ZEPAlgorithm::DeleteUnreferenced) {
      ASSERT_EQ(done.failures.size(), 1u);
      EXPECT_NE(done.failures[0].find(c.why), std::string::npos) << done.failures[0];
    }
    EXPECT_EQ(oledbtest::Query(target, rows),
              (std::vector<std::string>{"1970-01-01 00:00:00|1", "2024-01-01 00:00:00|20"}));
    ZEPAdapter::gCloseAll("");
  }
}

INSTANTIATE_TEST_SUITE_P(MatchModes, OleDBTransferKeysTest, ::testing::ValuesIn(kMatchCases),
                         [](const ::testing::TestParamInfo<MatchCase>& prmInfo) {
                           return std::string(prmInfo.param.name);
                         });

}  // namespace
