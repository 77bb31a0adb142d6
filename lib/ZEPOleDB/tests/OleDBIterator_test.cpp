// Tests of the row iterator: the select it runs, the end of the rows and
// the next pass, and the values of every type, dates under two time zones.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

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
    "CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME NVARCHAR(20), AMOUNT DECIMAL(10,2), QTY DECIMAL(8,0), "
    "BORN DATETIME, OK BOOLEAN, BIG BIGINT, TAG GUID)",
    "INSERT INTO T VALUES (1, 'Zürich ''A''', 12.5, 7, '1960-05-01 08:30:00', 1, 3000000000, 'x')",
    "INSERT INTO T VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
    "INSERT INTO T VALUES (3, 'c', -0.25, -2, '2040-12-31 23:59:59', 0, -9000000000, NULL)",
    "INSERT INTO T VALUES (4, 'd', 0, 0, '1970-01-01 12:00:00', 0, 0, NULL)",
    // SQLite keeps a text in an INT column: the field fails to convert.
    "CREATE TABLE U (ID INTEGER PRIMARY KEY, N INT)",
    "INSERT INTO U VALUES (1, 5)",
    "INSERT INTO U VALUES (2, 'abc')",
    // Dates no date holds, as PostgreSQL and SQLite keep them.
    "CREATE TABLE W (ID INTEGER PRIMARY KEY, AT DATETIME)",
    "INSERT INTO W VALUES (1, 'infinity')",
    "INSERT INTO W VALUES (2, '-infinity')",
    "INSERT INTO W VALUES (3, 'not a date')",
    "INSERT INTO W VALUES (4, '2024-01-05 13:04:05')",
    "INSERT INTO W VALUES (5, '9999-12-31 23:59:59')",
    // Numbers in a date column, which SQLite keeps as they are.
    "INSERT INTO W VALUES (6, 2460000.5)",
    "INSERT INTO W VALUES (7, 1700000000)",
};

class OleDBIteratorTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (!oledbtest::BackendAvailable(GetParam())) GTEST_SKIP() << "SQLite ODBC driver not installed";
    path = dir.File("t.sqlite");
    oledbtest::MakeDatabase(path, kFixture);
    conn = std::make_unique<oledbtest::ConnectionHolder>(*adapter, "SQLServer", oledbtest::Target(GetParam(), path));
  }
  void TearDown() override {
    conn.reset();
    ZEPAdapter::gGetError(true);
    unsetenv("TZ");
    tzset();
  }
  static void Zone(const char* prmZone) {
    setenv("TZ", prmZone, 1);
    tzset();
  }
  OleDBClass& T() { return (*conn)->Class("T"); }
  // The IDs the iterator yields, up to the end.
  static std::vector<long> Ids(ZEPIterator& prmIt) {
    std::vector<long> ids;
    ZEPStatus s;
    while ((s = prmIt.GetNext()).IsOk()) ids.push_back(prmIt.GetData("ID").AsInteger());
    EXPECT_EQ(s.GetVal(), 3051);
    return ids;
  }

  oledbtest::TempDir dir;
  std::string path;
  MVSmartPtr<oledbtest::TestAdapter> adapter{new oledbtest::TestAdapter};
  std::unique_ptr<oledbtest::ConnectionHolder> conn;
};

TEST_P(OleDBIteratorTest, FilterAndOrderOnlyWhenGivenAndAPassRunsAgainAfterTheEnd) {
  ZEPIterator all = T().vGetIterator("", "", 0);
  EXPECT_EQ(Ids(all), (std::vector<long>{1, 2, 3, 4}));
  EXPECT_EQ(Ids(all), (std::vector<long>{1, 2, 3, 4}));  // the select runs again
  ZEPIterator some = T().vGetIterator("ID > 1", "ID desc", 2);
  EXPECT_EQ(Ids(some), (std::vector<long>{4, 3, 2}));
  ASSERT_TRUE(some.GetNext().IsOk());
  ASSERT_TRUE(some.GetNext().IsOk());
  EXPECT_TRUE(some.Reset().IsOk());
  ASSERT_TRUE(some.GetNext().IsOk());
  EXPECT_EQ(some.GetData("ID").AsInteger(), 4);

  ZEPIterator bad = T().vGetIterator("NOSUCH = 1", "", 10);
  ZEPStatus s = bad.GetNext();
  EXPECT_TRUE(s.Is(3016));
  EXPECT_EQ(s.GetContext("SQL Statement").AsString(),
            "select [ID], [NAME], [AMOUNT], [QTY], [BORN], [OK], [BIG], [TAG] from [T] where NOSUCH = 1");
}

// A source whose connection is lost while it is read ends the step as a
// lost target does: Fatal 6020 (naming the connection and the SQLSTATE).
TEST_P(OleDBIteratorTest, ALostConnectionIsFatalForAReaderToo) {
  for (const char* state : {"08S01", "57P01"}) {
    SCOPED_TRACE(state);
    ado::testing::SetStatementHook(
        [state](const std::string& prmSql) { return prmSql.rfind("select", 0) == 0 ? std::string(state) : ""; });
    ZEPIterator it = T().vGetIterator("", "", 10);
    const ZEPStatus s = it.GetNext();
    ado::testing::SetStatementHook(nullptr);
    EXPECT_TRUE(s.IsFatal()) << s;
    // The Fatal of a lost connection (no catalogue is open here: its number).
    std::ostringstream text;
    text << s;
    EXPECT_NE(text.str().find("Fatal Error: OleDB message 6020"), std::string::npos) << text.str();
  }
}

TEST_P(OleDBIteratorTest, ValuesOfEveryTypeAndNullsOfEveryType) {
  Zone("UTC");
  ZEPIterator it = T().vGetIterator("", "ID", 10);
  ASSERT_TRUE(it.GetNext().IsOk());
  ZEPObject first = it.GetObject();
  EXPECT_EQ(first, it.GetObject());  // built once per row
  EXPECT_FALSE(first.IsNew());
  EXPECT_EQ(first.GetData("NAME").AsString(), "Zürich 'A'");
  EXPECT_EQ(first.GetData("AMOUNT").GetType(), ZEP::Float);
  EXPECT_DOUBLE_EQ(first.GetData("AMOUNT").AsFloat(), 12.5);
  EXPECT_EQ(first.GetData("QTY").GetType(), ZEP::Integer);
  EXPECT_EQ(first.GetData("QTY").AsInteger(), 7);
  EXPECT_EQ(first.GetData("OK").GetType(), ZEP::Boolean);
  EXPECT_TRUE(first.GetData("OK").AsBoolean());
  // Integers are 64-bit: a BIGINT above 2^31 stays whole.
  EXPECT_EQ(first.GetData("BIG").AsInteger(), 3000000000L);
  // A GUID column is an Other attribute: always null.
  EXPECT_TRUE(first.GetData("TAG").IsNull());
  // 1960 is kept (no 1970-2037 window).
  EXPECT_EQ(first.GetData("BORN").AsDateTime().GetSeconds(), -305134200L);  // 1960-05-01 08:30:00 UTC

  ASSERT_TRUE(it.GetNext().IsOk());
  ZEPObject second = it.GetObject();
  for (const char* name : {"NAME", "AMOUNT", "QTY", "BORN", "OK", "BIG", "TAG"})
    EXPECT_EQ(second.GetData(name).GetType(), ZEP::Null) << name;

  ASSERT_TRUE(it.GetNext().IsOk());
  EXPECT_EQ(it.GetData("BIG").AsInteger(), -9000000000L);
  EXPECT_EQ(it.GetData("BORN").AsDateTime().GetSeconds(), 2240611199L);  // 2040-12-31 23:59:59 UTC
}

TEST_P(OleDBIteratorTest, DatesAreReadAsLocalTime) {
  for (const char* zone : {"UTC", "America/New_York"}) {
    Zone(zone);
    const long offset = std::string(zone) == "UTC" ? 0 : 5 * 3600;  // EST, no daylight saving in January
    ZEPIterator it = T().vGetIterator("ID = 4", "", 1);
    ASSERT_TRUE(it.GetNext().IsOk());
    EXPECT_EQ(it.GetData("BORN").AsDateTime().GetSeconds(), 12 * 3600 + offset) << zone;
  }
}

TEST_P(OleDBIteratorTest, AFieldThatFailsReadsAsNullNotAsThePreviousRowsValue) {
  ZEPIterator it = (*conn)->Class("U").vGetIterator("", "ID", 1);
  ASSERT_TRUE(it.GetNext().IsOk());
  EXPECT_EQ(it.GetData("N").AsInteger(), 5);
  ASSERT_TRUE(it.GetNext().IsOk());
  ZEPAdapter::gGetError(true);
  const ZEPData n = it.GetData("N");
  const ZEPStatus err = ZEPAdapter::gGetError(true);
  EXPECT_TRUE(n.IsNull()) << n.AsString();
  // The SQLite ODBC driver hands the text over as a NULL integer itself.
  // Otherwise the reader of the object finds the failure, naming the attribute.
  if (!GetParam().odbc) {
    EXPECT_TRUE(err.Is(3016)) << err;
    EXPECT_EQ(err.GetContext("Attribute").AsString(), "N") << err;
  }
  EXPECT_EQ(it.GetData("ID").AsInteger(), 2);
}

// A date that no date holds is no date, and the reader of the object finds a
// Warning naming the attribute and the value; it never becomes another date.
TEST_P(OleDBIteratorTest, ADateNoDateHoldsIsNoDateWithAWarningNamingTheAttribute) {
  Zone("UTC");
  // The plug-in's catalogue, for the warning's text; closed again after.
  struct Catalogue {
    Catalogue() { OleDBMessages::Open("ENU"); }
    ~Catalogue() { OleDBMessages::Close(); }
  } catalogue;
  const struct {
    long id;
    const char* stored;
  } unreadable[] = {{1, "infinity"}, {2, "-infinity"}, {3, "not a date"}};
  ZEPIterator it = (*conn)->Class("W").vGetIterator("", "ID", 10);
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(it.GetNext().IsOk());
    ZEPAdapter::gGetError(true);
    const ZEPData at = it.GetData("AT");
    const ZEPStatus warnings = ZEPAdapter::gGetError(true);
    EXPECT_EQ(it.GetData("ID").AsInteger(), c.id);
    EXPECT_TRUE(at.IsNull() || at.AsDateTime().IsNull()) << at.AsString();
    ASSERT_TRUE(warnings.Is(6006)) << warnings;
    EXPECT_TRUE(warnings.IsWarning()) << warnings;
    const std::string text = warnings.Get(0).GetMsg();
    EXPECT_NE(text.find("AT"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("'") + c.stored + "'"), std::string::npos) << text;
  }
  ASSERT_TRUE(it.GetNext().IsOk());
  ZEPAdapter::gGetError(true);
  EXPECT_EQ(it.GetData("AT").AsDateTime().GetSeconds(), 1704459845L);  // 2024-01-05 13:04:05 UTC
  const ZEPStatus none = ZEPAdapter::gGetError(true);
  EXPECT_FALSE(none.Is(6006)) << none;
}

// A number in a date column names no date of its own (days since 1899, a
// Julian day, seconds since 1970?): no date, with the warning naming the
// attribute and the number, on both backends alike.
TEST_P(OleDBIteratorTest, ANumberInADateColumnIsNoDateWithAWarning) {
  Zone("UTC");
  struct Catalogue {
    Catalogue() { OleDBMessages::Open("ENU"); }
    ~Catalogue() { OleDBMessages::Close(); }
  } catalogue;
  ZEPIterator it = (*conn)->Class("W").vGetIterator("ID >= 6", "ID", 10);
  for (const char* stored : {"2460000.5", "1700000000"}) {
    SCOPED_TRACE(stored);
    ASSERT_TRUE(it.GetNext().IsOk());
    ZEPAdapter::gGetError(true);
    const ZEPData at = it.GetData("AT");
    const ZEPStatus warnings = ZEPAdapter::gGetError(true);
    EXPECT_TRUE(at.IsNull() || at.AsDateTime().IsNull()) << at.AsString();
    ASSERT_TRUE(warnings.Is(6006)) << warnings;
    const std::string text = warnings.Get(0).GetMsg();
    EXPECT_NE(text.find("AT"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("'") + stored + "'"), std::string::npos) << text;
  }
}

// The PostgreSQL ODBC driver hands infinity over as 9999-12-31 23:59:59: from
// PostgreSQL that date is kept, with a Warning naming the attribute; from
// another database it is the date and nothing more.
TEST_P(OleDBIteratorTest, TheLastSecondFromPostgreSqlWarnsThatItMayBeInfinity) {
  Zone("UTC");
  struct Catalogue {
    Catalogue() { OleDBMessages::Open("ENU"); }
    ~Catalogue() {
      OleDBMessages::Close();
      ado::testing::SetDbmsNameHook(nullptr);
    }
  } catalogue;
  constexpr long kLastSecond = 253402300799L;  // 9999-12-31 23:59:59 UTC
  for (const char* dbms : {"", "PostgreSQL"}) {
    SCOPED_TRACE(dbms);
    if (*dbms) ado::testing::SetDbmsNameHook([dbms] { return std::string(dbms); });
    ZEPIterator it = (*conn)->Class("W").vGetIterator("ID >= 4", "ID", 10);
    ASSERT_TRUE(it.GetNext().IsOk());
    ZEPAdapter::gGetError(true);
    EXPECT_EQ(it.GetData("AT").AsDateTime().GetSeconds(), 1704459845L);  // any other date: no warning
    EXPECT_TRUE(ZEPAdapter::gGetError(true).IsEmpty());
    ASSERT_TRUE(it.GetNext().IsOk());
    EXPECT_EQ(it.GetData("AT").AsDateTime().GetSeconds(), kLastSecond);
    const ZEPStatus warnings = ZEPAdapter::gGetError(true);
    if (!*dbms) {
      EXPECT_TRUE(warnings.IsEmpty()) << warnings;
      continue;
    }
    ASSERT_TRUE(warnings.Is(6010)) << warnings;
    EXPECT_TRUE(warnings.IsWarning()) << warnings;
    const std::string text = warnings.Get(0).GetMsg();
    EXPECT_NE(text.find("attribute AT is 9999-12-31 23:59:59"), std::string::npos) << text;
    EXPECT_NE(text.find("infinity"), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, OleDBIteratorTest, ::testing::ValuesIn(oledbtest::kBackends),
                         [](const ::testing::TestParamInfo<Backend>& prmInfo) { return std::string(prmInfo.param.name); });

}  // namespace
