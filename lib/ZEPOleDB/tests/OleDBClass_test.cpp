// Tests of a table as a class: its select text, counting and deleting by a
// filter, key conditions, date literals and its dump.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "OleDBTestDb.h"
#include "ZEPAdapter.h"
#include "ZEPMessageNumbers.h"

namespace {

using oledbtest::Backend;

const std::vector<std::string> kFixture = {
    "CREATE TABLE T (ID INT NOT NULL, NAME NVARCHAR(20), BORN DATETIME, PRIMARY KEY (ID, NAME))",
    "INSERT INTO T VALUES (1, 'one', NULL)",
    "INSERT INTO T VALUES (2, 'O''Hara', NULL)",
    "INSERT INTO T VALUES (3, 'three', NULL)",
    "INSERT INTO T VALUES (4, 'four', NULL)",
};

struct Param {
  Backend backend;
  const char* provider;
};
void PrintTo(const Param& prmParam, std::ostream* prmOut) { *prmOut << prmParam.backend.name << prmParam.provider; }

class OleDBClassTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    if (!oledbtest::BackendAvailable(GetParam().backend)) GTEST_SKIP() << "SQLite ODBC driver not installed";
    setenv("TZ", "UTC", 1);
    tzset();
    path = dir.File("t.sqlite");
    oledbtest::MakeDatabase(path, kFixture);
    conn = std::make_unique<oledbtest::ConnectionHolder>(*adapter, GetParam().provider,
                                                         oledbtest::Target(GetParam().backend, path));
    ZEPAdapter::gGetError(true);
  }
  void TearDown() override {
    conn.reset();
    ZEPAdapter::gGetError(true);
    unsetenv("TZ");
    tzset();
  }
  OleDBClass& T() { return (*conn)->Class("T"); }
  bool Oracle() const { return std::string(GetParam().provider) == "Oracle"; }
  // A name as the dialect quotes it.
  std::string Q(const std::string& prmName) const { return Oracle() ? '"' + prmName + '"' : '[' + prmName + ']'; }

  oledbtest::TempDir dir;
  std::string path;
  MVSmartPtr<oledbtest::TestAdapter> adapter{new oledbtest::TestAdapter};
  std::unique_ptr<oledbtest::ConnectionHolder> conn;
};

TEST_P(OleDBClassTest, SelectTextListsTheColumnsInOrderAndIsKept) {
  const std::string& first = T().SelectCommand();
  EXPECT_EQ(first, "select " + Q("ID") + ", " + Q("NAME") + ", " + Q("BORN") + " from " + Q("T"));
  EXPECT_EQ(&T().SelectCommand(), &first);
  T().AddAttribute("EXTRA", ZEP::Integer, DBTYPE_I4, 10, 0, true);
  EXPECT_EQ(T().SelectCommand(),
            "select " + Q("ID") + ", " + Q("NAME") + ", " + Q("BORN") + ", " + Q("EXTRA") + " from " + Q("T"));
}

// A connection that read the tables of a named schema names every table in
// it, the schema quoted like any name, so that each statement reaches the
// table that was read and not one of the same name that the database finds
// first: here the T of a database attached under a name with a quote in
// it, beside the main database's own T.
TEST_P(OleDBClassTest, EveryStatementNamesTheTableInTheSessionsSchema) {
  const std::string other = dir.File("other.sqlite");
  oledbtest::MakeDatabase(other, {kFixture[0], "INSERT INTO T VALUES (7, 'seven', NULL)"});
  ado::Connection* db = T().GetSession();
  ASSERT_NE(db, nullptr);
  db->Execute("ATTACH DATABASE " + OleDBQuote(other) + " AS \"o\"\"ther\"");
  T().GetSessionInfo()->schema = "o\"ther";
  const std::string table = Oracle() ? "\"o\"\"ther\".\"T\"" : "[o\"ther].[T]";

  EXPECT_EQ(T().SelectCommand(), "select " + Q("ID") + ", " + Q("NAME") + ", " + Q("BORN") + " from " + table);
  EXPECT_EQ(T().WriteStatement("immm"),
            "insert into " + table + " (" + Q("ID") + ", " + Q("NAME") + ", " + Q("BORN") + ") values (?, ?, ?)");
  EXPECT_EQ(T().WriteStatement("u--mvv"),
            "update " + table + " set " + Q("BORN") + " = ? where " + Q("ID") + " = ? AND " + Q("NAME") + " = ?");
  EXPECT_EQ(T().vGetCount("NOSUCH = 1"), -1);
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetContext("SQL Statement").AsString(),
            "select count(*) from " + table + " where NOSUCH = 1");
  EXPECT_EQ(T().vDeleteObjects("NOSUCH = 1").GetContext("SQL Statement").AsString(),
            "delete " + table + " where NOSUCH = 1");

  // Read, counted, looked up, inserted, updated and deleted: the attached
  // T's rows alone.
  EXPECT_EQ(T().vGetCount(""), 1);
  ZEPObject seven = T().GetObject(0, oledbtest::Values(7, "seven"), ZEP::SearchExternal);
  ASSERT_TRUE(seven.IsValid()) << ZEPAdapter::gGetError(true);
  ASSERT_TRUE(seven.SetData("BORN", ZEPData(MVDateTime(86400))).IsOk());
  EXPECT_TRUE(seven.Save().IsOk());
  ZEPObject eight = T().vNewObject();
  ASSERT_TRUE(eight.SetData("ID", ZEPData(8)).IsOk());
  ASSERT_TRUE(eight.SetData("NAME", ZEPData("eight")).IsOk());
  EXPECT_TRUE(eight.Save().IsOk());
  EXPECT_EQ(T().vGetCount("BORN is not Null"), 1);
  EXPECT_EQ(T().vGetCount(""), 2);
  EXPECT_TRUE(T().vDeleteObjects("").IsOk());
  EXPECT_EQ(T().vGetCount(""), 0);
  EXPECT_EQ(db->Execute("select count(*) from main.T where BORN is Null")->Fields()->Item(0L)->Value().ToInt32(), 4);
}

TEST_P(OleDBClassTest, CountAndDeleteWithAndWithoutFilter) {
  EXPECT_EQ(T().vGetCount(""), 4);
  EXPECT_EQ(T().vGetCount("ID > 2"), 2);
  EXPECT_TRUE(T().vDeleteObjects("NAME = 'O''Hara'").IsOk());
  EXPECT_EQ(T().GetDeletedCount(), 1);  // as the database counted the rows
  EXPECT_EQ(T().vGetCount(""), 3);

  // A bad filter: -1 and the database's complaint, with the statement.
  EXPECT_EQ(T().vGetCount("NOSUCH = 1"), -1);
  ZEPStatus s = ZEPAdapter::gGetError(true);
  EXPECT_TRUE(s.Is(3016));
  EXPECT_EQ(s.GetContext("SQL Statement").AsString(), "select count(*) from " + Q("T") + " where NOSUCH = 1");
  EXPECT_TRUE(T().vDeleteObjects("NOSUCH = 1").Is(3016));

  EXPECT_TRUE(T().vDeleteObjects("").IsOk());
  EXPECT_EQ(T().GetDeletedCount(), 3);
  EXPECT_EQ(T().vGetCount(""), 0);
}

TEST_P(OleDBClassTest, KeyConditionsQuoteTextsAndSelectNulls) {
  EXPECT_EQ(T().ConditionFromKey(0, oledbtest::Values(12, "O'Hara")), Q("ID") + " = 12 AND " + Q("NAME") + " = 'O''Hara'");
  EXPECT_EQ(T().ConditionFromKey(0, oledbtest::Values(-3, ZEPData(0L, ZEP::Null))),
            Q("ID") + " = -3 AND " + Q("NAME") + " is Null");
  // A number-like text stays a text; a text that is no number is quoted.
  EXPECT_EQ(T().ConditionFromKey(0, oledbtest::Values("1 or 1=1", "x")),
            Q("ID") + " = '1 or 1=1' AND " + Q("NAME") + " = 'x'");
}

TEST_P(OleDBClassTest, KeyLookupAndDeleteOfOneObject) {
  ZEPObject o = T().GetObject(0, oledbtest::Values(2, "O'Hara"), ZEP::SearchExternal);
  ASSERT_TRUE(o.IsValid()) << ZEPAdapter::gGetError(true);
  EXPECT_EQ(o.GetData("ID").AsInteger(), 2);
  EXPECT_FALSE(T().GetObject(0, oledbtest::Values(2, "nobody"), ZEP::SearchExternal).IsValid());
  // A missing object is no failure: nothing is left in the error slot.
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetSeverity(), ZEP::Ok);
  ASSERT_TRUE(o.Delete().IsOk());
  EXPECT_EQ(T().vGetCount(""), 3);
  EXPECT_EQ(T().vGetCount("ID = 2"), 0);
}

// Two rows under one key (SQLite keeps Null key parts apart): the first is
// the object, with Warning 3068; a lookup the database refuses leaves its
// failure and the statement sent, and no object.
TEST_P(OleDBClassTest, KeyLookupOfSeveralRowsWarnsAndAFailedLookupSaysWhy) {
  ado::Connection* db = T().GetSession();
  ASSERT_NE(db, nullptr);
  db->Execute("INSERT INTO T VALUES (5, NULL, NULL)");
  db->Execute("INSERT INTO T VALUES (5, NULL, NULL)");
  ZEPObject o = T().GetObject(0, oledbtest::Values(5, ZEPData(0L, ZEP::Null)), ZEP::SearchExternal);
  EXPECT_TRUE(o.IsValid());
  EXPECT_TRUE(ZEPAdapter::gGetError(true).Is(ZEPMsg::SeveralObjects));

  db->Execute("DROP TABLE T");
  EXPECT_FALSE(T().GetObject(0, oledbtest::Values(1, "one"), ZEP::SearchExternal).IsValid());
  const ZEPStatus s = ZEPAdapter::gGetError(true);
  EXPECT_TRUE(s.IsError()) << s;
  EXPECT_EQ(s.GetContext("SQL Statement").AsString(), T().SelectCommand() + " where " + Q("ID") + " = ? AND " +
                                                          Q("NAME") + " = ? with values (1, 'one')");
}

TEST_P(OleDBClassTest, DateLiteralsFollowTheProvider) {
  const MVDateTime noon(12 * 3600);
  EXPECT_EQ(T().DateAsString(noon), Oracle() ? "to_date('1970/01/01 12:00:00','YYYY/MM/DD HH24:MI:SS')"
                                             : "CONVERT(datetime, '1970/01/01 12:00:00', 120)");
  // The "no date" value is stored as Null and found with "is Null".
  EXPECT_EQ(T().DateAsString(MVDateTime::minimum), "Null");
  EXPECT_EQ(T().ValueLiteral(ZEPData(MVDateTime::minimum), ZEP::DateTime), "Null");
  // A DateTime key value takes the date literal; the "no date" value "is Null".
  EXPECT_EQ(T().ConditionFromKey(0, oledbtest::Values(noon, "a")),
            Q("ID") + " = " + T().DateAsString(noon) + " AND " + Q("NAME") + " = 'a'");
  EXPECT_EQ(T().ConditionFromKey(0, oledbtest::Values(MVDateTime::minimum, "a")),
            Q("ID") + " is Null AND " + Q("NAME") + " = 'a'");
}

TEST_P(OleDBClassTest, UnknownProviderGivesFatalAndNoLiteral) {
  T().GetSessionInfo()->provider = "DB2";
  EXPECT_EQ(T().DateAsString(MVDateTime(86400)), "");
  ZEPStatus s = ZEPAdapter::gGetError(true);
  EXPECT_TRUE(s.IsFatal());
  EXPECT_EQ(s.GetVal(), -1);
}

TEST_P(OleDBClassTest, DumpShowsColumnsWithTheirTypes) {
  std::ostringstream out;
  T().vDump(out, true);
  const std::string text = out.str();
  EXPECT_EQ(text.substr(0, text.find('\n')), "T has 3 field(s)");
  std::ostringstream line;
  static_cast<const OleDBAttribute&>(T().GetAttribute("NAME")).vDump(line);
  EXPECT_EQ(line.str().size(), 55u + 20u + 1u + 8u);
  EXPECT_EQ(line.str().substr(55), "DBTYPE_WSTR          " "    Null");
  EXPECT_NE(text.find(line.str() + "\n"), std::string::npos);
  std::ostringstream id;
  static_cast<const OleDBAttribute&>(T().GetAttribute("ID")).vDump(id);
  EXPECT_EQ(id.str().substr(55), "DBTYPE_I4            Not Null");
}

TEST_P(OleDBClassTest, ClosedSessionFailsWithAStatus) {
  T().GetSessionInfo()->connection.reset();
  EXPECT_TRUE(T().vDeleteObjects("").Is(3016));
  EXPECT_EQ(T().vGetCount(""), -1);
  EXPECT_TRUE(ZEPAdapter::gGetError(true).Is(3016));
}

const Param kParams[] = {{oledbtest::kBackends[0], "SQLServer"}, {oledbtest::kBackends[0], "Oracle"},
                         {oledbtest::kBackends[1], "SQLServer"}, {oledbtest::kBackends[1], "Oracle"}};
std::string ParamName(const ::testing::TestParamInfo<Param>& prmInfo) {
  return std::string(prmInfo.param.backend.name) + prmInfo.param.provider;
}
INSTANTIATE_TEST_SUITE_P(Backends, OleDBClassTest, ::testing::ValuesIn(kParams), ParamName);

}  // namespace
