// Tests of saving rows: inserts and updates of the modified columns, long
// texts on Oracle, the row an update selects, and failures that keep the
// changes for another try.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "OleDBMessages.h"
#include "OleDBTestDb.h"
#include "ZEPAdapter.h"
#include "ZEPIterator.h"
#include "ado/testing.h"

namespace {

using oledbtest::Backend;

const std::vector<std::string> kFixture = {
    "CREATE TABLE P (ID INT NOT NULL PRIMARY KEY, NAME NVARCHAR(20), NOTE TEXT, N INT, BORN DATETIME)",
    "INSERT INTO P VALUES (1, 'one', NULL, 1, NULL)",
    "CREATE TABLE F (ID FLOAT NOT NULL PRIMARY KEY, R FLOAT)",
    "CREATE TABLE A (ID INT NOT NULL PRIMARY KEY, V NUMERIC(18,4))",
    "INSERT INTO A VALUES (1, 9007199254740993), (2, -99999999999999999), (3, 1234.5678)",
    // Columns of numeric affinity, and one of text.
    "CREATE TABLE W (ID INT NOT NULL PRIMARY KEY, N NUMERIC, D NUMERIC(18,4), R REAL, T TEXT)",
    // A text column that refuses more than 4000 characters.
    "CREATE TABLE L (ID INT NOT NULL PRIMARY KEY, NAME NVARCHAR(20), NOTE TEXT CHECK (length(NOTE) <= 4000))",
    "INSERT INTO L VALUES (2, 'old', 'old note')",
};

struct Param {
  Backend backend;
  const char* provider;
};
void PrintTo(const Param& prmParam, std::ostream* prmOut) { *prmOut << prmParam.backend.name << prmParam.provider; }

class OleDBObjectTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    if (!oledbtest::BackendAvailable(GetParam().backend)) GTEST_SKIP() << "SQLite ODBC driver not installed";
    path = dir.File("p.sqlite");
    oledbtest::MakeDatabase(path, kFixture);
    conn = std::make_unique<oledbtest::ConnectionHolder>(*adapter, GetParam().provider,
                                                         oledbtest::Target(GetParam().backend, path));
    ado::CreateConnection(&check);
    check->Open(OleDBSqlServerConnectString(path, "main"));
  }
  void TearDown() override {
    ado::testing::SetStatementHook(nullptr);
    conn.reset();
    ZEPAdapter::gGetError(true);
    unsetenv("TZ");
    tzset();
  }
  OleDBClass& P() { return (*conn)->Class("P"); }
  bool Oracle() const { return std::string(GetParam().provider) == "Oracle"; }
  // One value read straight from the file, as text ("null" for NULL).
  std::string Scalar(const std::string& prmSql) {
    ado::RecordsetPtr rs = check->Execute(prmSql);
    if (rs->EndOfFile()) return "no row";
    com::Variant v = rs->Fields()->Item(0L)->Value();
    return v.IsNull() ? "null" : v.As(VT_BSTR).ToString();
  }
  ZEPObject Load(long prmId) {
    ZEPIterator it = P().vGetIterator("ID = " + std::to_string(prmId), "", 1);
    EXPECT_TRUE(it.GetNext().IsOk());
    return it.GetObject();
  }

  oledbtest::TempDir dir;
  std::string path;
  MVSmartPtr<oledbtest::TestAdapter> adapter{new oledbtest::TestAdapter};
  std::unique_ptr<oledbtest::ConnectionHolder> conn;
  ado::ConnectionPtr check;
};

TEST_P(OleDBObjectTest, InsertUpdateAndNothingToSave) {
  ZEPObject o = P().vNewObject();
  ASSERT_TRUE(o.IsNew());
  ASSERT_TRUE(o.SetData("ID", ZEPData(2)).IsOk());
  ASSERT_TRUE(o.SetData("NAME", ZEPData("O'Hara")).IsOk());
  ASSERT_TRUE(o.Save().IsOk());
  EXPECT_FALSE(o.IsNew());
  EXPECT_FALSE(o.IsModified());
  EXPECT_EQ(Scalar("select NAME from P where ID = 2"), "O'Hara");
  EXPECT_EQ(Scalar("select N from P where ID = 2"), "null");  // not modified: not written
  EXPECT_EQ(o.Save().GetVal(), 3064);

  // An update writes the modified column only; Null also for a text.
  ASSERT_TRUE(o.SetData("N", ZEPData(7)).IsOk());
  ASSERT_TRUE(o.Save().IsOk());
  EXPECT_EQ(Scalar("select N || '/' || NAME from P where ID = 2"), "7/O'Hara");
  ASSERT_TRUE(o.SetData("NAME", ZEPData(0L, ZEP::Null)).IsOk());
  ASSERT_TRUE(o.Save().IsOk());
  EXPECT_EQ(Scalar("select NAME from P where ID = 2"), "null");
  EXPECT_EQ(Scalar("select count(*) from P"), "2");
}

TEST_P(OleDBObjectTest, ChangingAKeyAttributeMovesTheLoadedRow) {
  ZEPObject o = Load(1);
  ASSERT_TRUE(o.SetData("ID", ZEPData(10)).IsOk());
  ASSERT_TRUE(o.SetData("NAME", ZEPData("ten")).IsOk());
  ASSERT_TRUE(o.Save().IsOk());
  EXPECT_EQ(Scalar("select group_concat(ID || ':' || NAME) from P"), "10:ten");
  // The next update finds the row where it now stands.
  ASSERT_TRUE(o.SetData("N", ZEPData(3)).IsOk());
  ASSERT_TRUE(o.Save().IsOk());
  EXPECT_EQ(Scalar("select N from P where ID = 10"), "3");
}

// A key value set again to what the row is found by is not written again;
// one that differs is, and a statement never ends up with no column.
TEST_P(OleDBObjectTest, AnUpdateLeavesOutAKeyColumnThatKeepsItsValue) {
  std::vector<std::string> updates;
  ado::testing::SetStatementHook([&](const std::string& prmSql) -> std::string {
    if (prmSql.rfind("update", 0) == 0) updates.push_back(prmSql);
    return "";
  });
  ZEPObject o = Load(1);
  ASSERT_TRUE(o.SetData("ID", ZEPData(1)).IsOk());
  ASSERT_TRUE(o.SetData("NAME", ZEPData("uno")).IsOk());
  EXPECT_TRUE(o.Save().IsOk());
  ASSERT_TRUE(o.SetData("ID", ZEPData(1)).IsOk());  // alone: written all the same
  EXPECT_TRUE(o.Save().IsOk());
  ASSERT_TRUE(o.SetData("ID", ZEPData(5)).IsOk());
  ASSERT_TRUE(o.SetData("N", ZEPData(6)).IsOk());
  EXPECT_TRUE(o.Save().IsOk());
  ado::testing::SetStatementHook(nullptr);
  const std::string q = Oracle() ? "\"" : "[", e = Oracle() ? "\"" : "]";
  auto col = [&](const char* prmName) { return q + prmName + e; };
  EXPECT_EQ(updates, (std::vector<std::string>{
                         "update " + col("P") + " set " + col("NAME") + " = ? where " + col("ID") +
                             " = ? with values ('uno', 1)",
                         "update " + col("P") + " set " + col("ID") + " = ? where " + col("ID") +
                             " = ? with values (1, 1)",
                         "update " + col("P") + " set " + col("ID") + " = ?, " + col("N") + " = ? where " +
                             col("ID") + " = ? with values (5, 6, 1)"}));
  EXPECT_EQ(Scalar("select ID || ':' || NAME || ':' || N from P"), "5:uno:6");
}

// An update that matches no row wrote nothing: it fails its object, saying
// why (the object is never counted as updated), and keeps the change.
TEST_P(OleDBObjectTest, AnUpdateThatMatchesNoRowFailsAndKeepsTheChange) {
  ZEPObject o = Load(1);
  check->Execute("delete from P");
  ASSERT_TRUE(o.SetData("N", ZEPData(5)).IsOk());
  ZEPStatus s = o.Save();
  EXPECT_TRUE(s.IsError()) << s;
  EXPECT_EQ(s.GetVal(), OleDBMsgNoRowUpdated) << s;
  EXPECT_TRUE(o.IsModified());
}

TEST_P(OleDBObjectTest, ARefusedStatementKeepsTheObjectForAnotherTry) {
  ZEPObject o = P().vNewObject();
  ASSERT_TRUE(o.SetData("ID", ZEPData(1)).IsOk());  // taken
  ASSERT_TRUE(o.SetData("NAME", ZEPData("dup")).IsOk());
  ZEPStatus s = o.Save();
  EXPECT_TRUE(s.Is(3016));
  EXPECT_EQ(s.GetContext("SQL Statement").AsString(),
            Oracle() ? "insert into \"P\" (\"ID\", \"NAME\") values (?, ?) with values (1, 'dup')"
                     : "insert into [P] ([ID], [NAME]) values (?, ?) with values (1, 'dup')");
  EXPECT_TRUE(o.IsNew());
  EXPECT_TRUE(o.IsModified());
  ASSERT_TRUE(o.SetData("ID", ZEPData(3)).IsOk());
  EXPECT_TRUE(o.Save().IsOk());
  EXPECT_EQ(Scalar("select NAME from P where ID = 3"), "dup");
  // An update refused: its text names the row it looked for, with the
  // values; the next one of another shape gets a text of its own.
  ASSERT_TRUE(o.SetData("ID", ZEPData(1)).IsOk());
  s = o.Save();
  EXPECT_TRUE(s.Is(3016));
  EXPECT_EQ(s.GetContext("SQL Statement").AsString(),
            Oracle() ? "update \"P\" set \"ID\" = ? where \"ID\" = ? with values (1, 3)"
                     : "update [P] set [ID] = ? where [ID] = ? with values (1, 3)");
  ASSERT_TRUE(o.SetData("ID", ZEPData(4)).IsOk());
  ASSERT_TRUE(o.SetData("N", ZEPData(0L, ZEP::Null)).IsOk());
  EXPECT_TRUE(o.Save().IsOk());
  EXPECT_EQ(Scalar("select NAME || '/' || ifnull(N, 'null') from P where ID = 4"), "dup/null");
}

TEST_P(OleDBObjectTest, FloatsAreWrittenAndMatchedWithAllTheirDigits) {
  OleDBClass& f = (*conn)->Class("F");
  ZEPObject o = f.vNewObject();
  ASSERT_TRUE(o.SetData("ID", ZEPData(0.1234567891)).IsOk());
  ASSERT_TRUE(o.SetData("R", ZEPData(1e-9)).IsOk());
  ASSERT_TRUE(o.Save().IsOk());
  EXPECT_EQ(Scalar("select count(*) from F where ID = 0.1234567891 and R = 1e-9"), "1");
  // The update finds its row by the Float key.
  ASSERT_TRUE(o.SetData("R", ZEPData(-2.5e20)).IsOk());
  ASSERT_TRUE(o.Save().IsOk());
  EXPECT_EQ(Scalar("select count(*) from F where R = -2.5e20"), "1");
  // A whole value goes as an integer where it fits, as its literal would.
  for (const double whole : {3.0, -0.0, 9007199254740993.0}) {
    ASSERT_TRUE(o.SetData("R", ZEPData(whole)).IsOk());
    ASSERT_TRUE(o.Save().IsOk());
    EXPECT_EQ(Scalar("select count(*) from F where R = " + OleDBFloatText(whole)), "1") << whole;
  }
}

// Through ODBC, a NUMERIC(18,4) has more digits than a Float holds: its
// values travel as their exact text, read and written (past 2^53 too).
TEST_P(OleDBObjectTest, WideDecimalsRoundTripExactlyThroughOdbc) {
  if (!GetParam().backend.odbc) GTEST_SKIP() << "the exact text is the ODBC path's";
  OleDBClass& a = (*conn)->Class("A");
  EXPECT_EQ(a.GetAttribute("V").GetType(), ZEP::String);
  for (const long id : {1L, 2L, 3L}) {
    SCOPED_TRACE(id);
    ZEPIterator it = a.vGetIterator("ID = " + std::to_string(id), "", 1);
    ASSERT_TRUE(it.GetNext().IsOk());
    const std::string read = it.GetObject().GetData("V").AsString("");
    EXPECT_EQ(read, Scalar("select V from A where ID = " + std::to_string(id)));
    ZEPObject copy = a.vNewObject();
    ASSERT_TRUE(copy.SetData("ID", ZEPData(id + 10, ZEP::Integer)).IsOk());
    ASSERT_TRUE(copy.SetData("V", ZEPData(read)).IsOk());
    ASSERT_TRUE(copy.Save().IsOk());
    EXPECT_EQ(Scalar("select V from A where ID = " + std::to_string(id + 10)), read);
  }
  EXPECT_EQ(Scalar("select V from A where ID = 11"), "9007199254740993");
  EXPECT_EQ(Scalar("select V from A where ID = 12"), "-99999999999999999");
}

// A number a column keeps as a double loses digits beyond a double's: the
// row is written with what the column keeps, and the save or the write into
// the attribute says so, naming the attribute and the value. A number the
// column keeps exactly, and any text in a text column, goes by without a
// word.
TEST_P(OleDBObjectTest, ANumberTheColumnCannotHoldExactlyIsWarned) {
  OleDBMessages::Open("ENU");
  OleDBClass& w = (*conn)->Class("W");
  const struct {
    const char* value;
    bool unsized;  // lost in N, a NUMERIC of no precision
    bool inFloat;  // lost in a Float attribute (R; D where it is one)
  } cases[] = {
      {"12345678901234.5678", true, true},  {"99999999999999.9998", true, true}, {"0.1", false, false},
      {"1.50", false, false},               {"9007199254740993", false, true},  {"1e3", false, false},
  };
  long id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ZEPObject o = w.vNewObject();
    ZEPStatus all;
    all.Add(o.SetData("ID", ZEPData(id++, ZEP::Integer)));
    for (const char* column : {"N", "D", "R", "T"}) all.Add(o.SetData(column, ZEPData(c.value)));
    all.Add(o.Save());
    EXPECT_FALSE(all.IsError()) << all;
    EXPECT_EQ(Scalar("select T from W where ID = " + std::to_string(id - 1)), c.value);
    std::set<std::string> warned;
    for (unsigned i = 0; i < all.GetNbStatus(); ++i) {
      const ZEPStatus member = all.Get(static_cast<int>(i));
      if (!member.Is(OleDBMsgNumberRounded)) continue;
      EXPECT_TRUE(member.IsWarning()) << member;
      const std::string text = member.GetMsg();
      EXPECT_NE(text.find(c.value), std::string::npos) << text;
      for (const char* column : {"N", "D", "R", "T"})
        if (text.find(std::string("Attribute ") + column + " ") != std::string::npos) warned.insert(column);
    }
    std::set<std::string> expected;
    if (c.unsized) expected.insert("N");
    if (c.inFloat) expected.insert("R");
    // D is a Float attribute on SQLite directly, the exact text through ODBC.
    if (w.GetAttribute("D").GetType() == ZEP::Float ? c.inFloat : c.unsized) expected.insert("D");
    EXPECT_EQ(warned, expected) << all;
  }
  // An integer beyond 2^53 into a Float attribute.
  ZEPObject o = w.vNewObject();
  const ZEPStatus big = o.SetData("R", ZEPData(9007199254740993L, ZEP::Integer));
  EXPECT_TRUE(big.Is(OleDBMsgNumberRounded)) << big;
  EXPECT_TRUE(o.SetData("R", ZEPData(9007199254740992L, ZEP::Integer)).IsOk());
  OleDBMessages::Close();
}

TEST_P(OleDBObjectTest, NoDateIsStoredAsNullAndDatesOutside1970To2037RoundTrip) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const MVDateTime dates[] = {MVDateTime(-305134200), MVDateTime(2240611199), MVDateTime(12 * 3600)};
  long id = 100;
  for (const MVDateTime& d : dates) {
    ZEPObject o = P().vNewObject();
    ASSERT_TRUE(o.SetData("ID", ZEPData(static_cast<int>(id))).IsOk());
    ASSERT_TRUE(o.SetData("BORN", ZEPData(d)).IsOk());
    ASSERT_TRUE(o.Save().IsOk());
    EXPECT_EQ(Load(id).GetData("BORN").AsDateTime(), d);
    ++id;
  }
  ZEPObject none = P().vNewObject();
  ASSERT_TRUE(none.SetData("ID", ZEPData(200)).IsOk());
  ASSERT_TRUE(none.SetData("BORN", ZEPData(MVDateTime::minimum)).IsOk());
  ASSERT_TRUE(none.Save().IsOk());
  EXPECT_EQ(Scalar("select BORN from P where ID = 200"), "null");
}

// The instant 1970-01-01 00:00:00 UTC is the "no date" value: a text or a
// number naming it, written into a date attribute (here over a date the row
// holds), goes in as NULL, and the write says so (Warning 6009 naming the
// attribute and the value), as a date read from the database does. The text
// of that local time where the zone is not UTC, and the second after the
// instant, are dates like any other.
TEST_P(OleDBObjectTest, TheNoDateInstantFromATextOrANumberIsWrittenAsNullWithAWarning) {
  setenv("TZ", "Europe/Berlin", 1);  // UTC+1 in January 1970
  tzset();
  OleDBMessages::Open("ENU");
  const struct {
    ZEPData value;
    const char* shown;  // as Warning 6009 names it; null: no warning, a date
    long seconds;       // the date stored when it is one
  } cases[] = {
      {ZEPData("1970-01-01 01:00:00"), "1970-01-01 01:00:00", 0},
      {ZEPData("1970-01-01T00:00:00Z"), "1970-01-01T00:00:00Z", 0},
      {ZEPData("1970-01-01 03:00:00+03:00"), "1970-01-01 03:00:00+03:00", 0},
      {ZEPData("1970/01/01 01:00:00"), "1970/01/01 01:00:00", 0},
      {ZEPData(0L, ZEP::Integer), "'0'", 0},
      {ZEPData(0.0), "'0'", 0},
      {ZEPData("1970-01-01 00:00:00"), nullptr, -3600},
      {ZEPData(1L, ZEP::Integer), nullptr, 1},
      {ZEPData(MVDateTime::minimum), nullptr, 0},  // no date already: nothing to say
  };
  long id = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.AsCharP());
    ZEPObject row = P().vNewObject();
    ASSERT_TRUE(row.SetData("ID", ZEPData(id, ZEP::Integer)).IsOk());
    ASSERT_TRUE(row.SetData("BORN", ZEPData(MVDateTime(1704164645))).IsOk());
    ASSERT_TRUE(row.Save().IsOk());
    ZEPObject o = Load(id);
    const ZEPStatus set = o.SetData("BORN", c.value);
    if (c.shown != nullptr) {
      EXPECT_TRUE(set.IsWarning() && set.Is(OleDBMsgDateIsNoDate)) << set;
      std::ostringstream text;
      text << set;
      EXPECT_NE(text.str().find("attribute BORN"), std::string::npos) << text.str();
      EXPECT_NE(text.str().find(c.shown), std::string::npos) << text.str();
    } else {
      EXPECT_TRUE(set.IsOk()) << set;
    }
    const ZEPStatus saved = o.Save();
    EXPECT_TRUE(saved.IsOk()) << saved;
    const bool noDate = c.seconds == 0;
    EXPECT_EQ(Scalar("select BORN is null from P where ID = " + std::to_string(id)), noDate ? "1" : "0");
    if (!noDate) {
      EXPECT_EQ(Load(id).GetData("BORN").AsDateTime(), MVDateTime(c.seconds));
    }
    ++id;
  }
  OleDBMessages::Close();
}

TEST_P(OleDBObjectTest, LongTextsAreWrittenWholeUpTo65535Characters) {
  // 3000 characters of two bytes each: inline on SQL Server, through the
  // long-text recordset on Oracle; stored whole either way.
  std::string medium;
  for (int i = 0; i < 3000; ++i) medium += "é";
  ZEPObject o = P().vNewObject();
  ASSERT_TRUE(o.SetData("ID", ZEPData(5)).IsOk());
  ASSERT_TRUE(o.SetData("NOTE", ZEPData(medium)).IsOk());
  ASSERT_TRUE(o.Save().IsOk());
  EXPECT_EQ(Scalar("select length(NOTE) from P where ID = 5"), "3000");
  // The SQLite ODBC driver re-encodes non-ASCII statement text (é arrives
  // as the byte E9), so the exact text is checked on the direct backend and
  // on the Oracle path, whose long texts go as parameters.
  if (!GetParam().backend.odbc || Oracle()) {
    EXPECT_EQ(Scalar("select NOTE = '" + medium + "' from P where ID = 5"), "1");
  }

  std::string huge(69999, 'x');
  huge = "'" + huge;
  ASSERT_TRUE(o.SetData("NOTE", ZEPData(huge)).IsOk());
  ZEPStatus s = o.Save();
  if (Oracle()) {
    EXPECT_TRUE(s.IsWarning());
    EXPECT_EQ(std::string(s.GetMsg()), "BLOB size Exceed 64K for object P.\"ID\" = 5");
    EXPECT_EQ(Scalar("select length(NOTE) from P where ID = 5"), "65535");
    EXPECT_EQ(Scalar("select substr(NOTE, 1, 2) from P where ID = 5"), "'x");
  } else {
    EXPECT_TRUE(s.IsOk());
    EXPECT_EQ(Scalar("select length(NOTE) from P where ID = 5"), "70000");
  }
  EXPECT_FALSE(o.IsModified());
}

// A text the column refuses, which on Oracle is written after the row's
// insert or update: the save fails whole, leaving no row for an insert and
// the old values for an update, and the object keeps its changes; once the
// text fits, the same object saves.
TEST_P(OleDBObjectTest, ALongTextTheColumnRefusesLeavesNoTraceOfTheSave) {
  OleDBClass& l = (*conn)->Class("L");
  const struct {
    const char* name;
    long id;
    bool isNew;
  } cases[] = {{"insert", 1, true}, {"update", 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::to_string(c.id);
    ZEPObject o;
    if (c.isNew) {
      o = l.vNewObject();
      ASSERT_TRUE(o.SetData("ID", ZEPData(c.id, ZEP::Integer)).IsOk());
    } else {
      ZEPIterator it = l.vGetIterator("ID = " + id, "", 1);
      ASSERT_TRUE(it.GetNext().IsOk());
      o = it.GetObject();
    }
    const std::string before = Scalar("select NAME || '|' || NOTE from L where ID = " + id);
    ASSERT_TRUE(o.SetData("NAME", ZEPData("new")).IsOk());
    ASSERT_TRUE(o.SetData("NOTE", ZEPData(std::string(5000, 'x'))).IsOk());
    const ZEPStatus s = o.Save();
    EXPECT_TRUE(s.IsError()) << s;
    EXPECT_EQ(Scalar("select NAME || '|' || NOTE from L where ID = " + id), before);
    EXPECT_EQ(o.IsNew(), c.isNew);
    EXPECT_TRUE(o.IsModified());

    ASSERT_TRUE(o.SetData("NOTE", ZEPData(std::string(3000, 'y'))).IsOk());
    const ZEPStatus again = o.Save();
    EXPECT_TRUE(again.IsOk()) << again;
    EXPECT_EQ(Scalar("select NAME || '|' || length(NOTE) from L where ID = " + id), "new|3000");
  }
}

// Only a save of more than one statement (a long text on Oracle) sets a
// savepoint; one the database refuses is the object's error, and nothing
// of the object is written.
TEST_P(OleDBObjectTest, OnlyASaveOfSeveralStatementsSetsASavepointAndItsFailureIsTheObjectsError) {
  OleDBClass& l = (*conn)->Class("L");
  ado::Connection& db = *(*conn)->session->connection;
  const struct {
    const char* name;
    long id;
    std::size_t noteLength;
    bool grouped;
  } cases[] = {{"short text", 7, 10, false}, {"long text", 8, 3000, Oracle()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int savepoints = 0;
    ado::testing::SetStatementHook([&](const std::string& prmSql) -> std::string {
      if (prmSql.rfind("SAVEPOINT zep_object", 0) != 0) return "";
      ++savepoints;
      return "HY000";
    });
    db.BeginTrans();
    ZEPObject o = l.vNewObject();
    ASSERT_TRUE(o.SetData("ID", ZEPData(c.id, ZEP::Integer)).IsOk());
    ASSERT_TRUE(o.SetData("NOTE", ZEPData(std::string(c.noteLength, 'n'))).IsOk());
    const ZEPStatus s = o.Save();
    ado::testing::SetStatementHook(nullptr);
    EXPECT_EQ(savepoints, c.grouped ? 1 : 0);
    EXPECT_EQ(s.IsError(), c.grouped) << s;
    EXPECT_EQ(o.IsNew(), c.grouped);
    ado::RecordsetPtr rs = db.Execute("select count(*) from L where ID = " + std::to_string(c.id));
    EXPECT_EQ(rs->Fields()->Item(0L)->Value().ToInt32(), c.grouped ? 0 : 1);
    rs.reset();
    db.RollbackTrans();
  }
}

TEST_P(OleDBObjectTest, NamesFromTheSchemaAreQuotedAndKeepTheirCase) {
  // A table with a blank, columns with quotes, brackets, keywords and case.
  check->Execute(
      "CREATE TABLE [my table] ([ORDER] INT NOT NULL PRIMARY KEY, [x\"y] TEXT, [USER] TEXT, [DATE] DATETIME, "
      "[Mixed Case] INT, [a]]b] INT, [GROUP] TEXT)");
  oledbtest::ConnectionHolder odd(*adapter, GetParam().provider, oledbtest::Target(GetParam().backend, path));
  OleDBClass& c = odd->Class("my table");
  ASSERT_EQ(c.GetNbAttribute(), 7u);
  ASSERT_EQ(c.GetNbKey(), 1u);
  ZEPObject o = c.vNewObject();
  ASSERT_TRUE(o.SetData("ORDER", ZEPData(7)).IsOk());
  ASSERT_TRUE(o.SetData("x\"y", ZEPData("quote")).IsOk());
  ASSERT_TRUE(o.SetData("USER", ZEPData("scott")).IsOk());
  ASSERT_TRUE(o.SetData("Mixed Case", ZEPData(3)).IsOk());
  ASSERT_TRUE(o.SetData("a]b", ZEPData(4)).IsOk());
  ZEPStatus s = o.Save();
  ASSERT_TRUE(s.IsOk()) << s;
  ASSERT_TRUE(o.SetData("GROUP", ZEPData("g")).IsOk());
  s = o.Save();  // an update found by its key
  ASSERT_TRUE(s.IsOk()) << s;
  EXPECT_EQ(Scalar("select [x\"y] || [USER] || [Mixed Case] || [a]]b] || [GROUP] from [my table]"), "quotescott34g");
  EXPECT_EQ(c.vGetCount(""), 1);
  ZEPObject found = c.GetObject(0, oledbtest::Values(7), ZEP::SearchExternal);
  ASSERT_TRUE(found.IsValid()) << ZEPAdapter::gGetError(true);
  EXPECT_EQ(std::string(found.GetData("USER").AsCharP("")), "scott");
  EXPECT_TRUE(c.vDeleteObjects("").IsOk());
  EXPECT_EQ(c.vGetCount(""), 0);
}

const Param kParams[] = {{oledbtest::kBackends[0], "SQLServer"}, {oledbtest::kBackends[0], "Oracle"},
                         {oledbtest::kBackends[1], "SQLServer"}, {oledbtest::kBackends[1], "Oracle"}};
std::string ParamName(const ::testing::TestParamInfo<Param>& prmInfo) {
  return std::string(prmInfo.param.backend.name) + prmInfo.param.provider;
}
INSTANTIATE_TEST_SUITE_P(Backends, OleDBObjectTest, ::testing::ValuesIn(kParams), ParamName);

}  // namespace
