// Tests of Recordset, Fields and Field over real SQLite files.
#include <gtest/gtest.h>

#include <functional>

#include "ado/ado.h"
#include "comrt/errorinfo.h"
#include "comrt/oledate.h"
#include "testsupport/TempDir.h"
#include "Thrown.h"

namespace ado {
namespace {

using testsupport::TempDir;

using ado::testing::Thrown;

// Each test gets a fresh SQLite file in a temporary directory, holding a table n with the ten rows
// (1, 'row 1') to (10, 'row 10').
class AdoRecordsetTest : public ::testing::Test {
 protected:
  // The creation result is checked with EXPECT rather than ASSERT, so the statements after it
  // still run even if it fails; mode=rwc lets SQLite create the file on first open.
  void SetUp() override {
    EXPECT_EQ(CreateConnection(&conn_), S_OK);
    conn_->Open("Provider=MSDAORA; Data Source=file:" + dir_.File("r.sqlite") + "?mode=rwc");
    conn_->Execute("create table n (k INTEGER PRIMARY KEY, v TEXT)");
    // The recursive CTE counts x from 1 while x < 10, so it yields 1..10; for x = 3 the row is (3,
    // 'row 3').
    conn_->Execute(
        "insert into n(k, v) with recursive s(x) as (select 1 union all select x + 1 from s where x < 10) "
        "select x, 'row ' || x from s");
  }
  // Declared before conn_, so it is destroyed after it: members go in reverse order, and the
  // directory outlives the connection.
  TempDir dir_;
  ConnectionPtr conn_;
};

// Rows are fetched CacheSize at a time; the default is 1, and zero and negative sizes are refused,
// each with its own HRESULT.
TEST_F(AdoRecordsetTest, StreamsRowsCacheSizeAtATime) {
  RecordsetPtr rs = conn_->Execute("select k, v from n order by k");
  EXPECT_EQ(rs->CacheSize(), 1);
  EXPECT_EQ(Thrown([&] { rs->SetCacheSize(0); }).Error(), adErrInvalidArgument);
  EXPECT_EQ(Thrown([&] { rs->SetCacheSize(-3); }).Error(), static_cast<HRESULT>(0x800A0BB9u));
  rs->SetCacheSize(3);
  FieldsPtr f = rs->Fields();
  ASSERT_EQ(f->Count(), 2);
  // The lookup ignores case: "K" finds the column named k.
  FieldPtr k = f->Item("K"), v = f->Item("v");
  long expected = 1;
  // expected starts at 1 and rises once per row, so after the tenth row it stands at 11.
  for (; !rs->EndOfFile(); rs->MoveNext(), ++expected) {
    EXPECT_EQ(k->Value().vt, VT_I4);
    EXPECT_EQ(k->Value().lVal, expected);
    EXPECT_EQ(v->Value().ToString(), "row " + std::to_string(expected));
    // Collect reads the same values by position.
    EXPECT_EQ(rs->Collect(0).lVal, expected);
    EXPECT_EQ(rs->Collect(1).ToString(), "row " + std::to_string(expected));
  }
  EXPECT_EQ(expected, 11);
  // Past the end there is no current row, so moving, reading a Field and Collect all report
  // adErrNoCurrentRecord.
  EXPECT_EQ(Thrown([&] { rs->MoveNext(); }).Error(), adErrNoCurrentRecord);
  EXPECT_EQ(Thrown([&] { v->Value(); }).Error(), adErrNoCurrentRecord);
  EXPECT_EQ(Thrown([&] { rs->Collect(1); }).Error(), adErrNoCurrentRecord);
  EXPECT_EQ(Thrown([&] { f->Item("missing"); }).Error(), adErrItemNotFound);
  // With two columns, the valid positions are 0 and 1; 2 and -1 both fall outside them.
  EXPECT_EQ(Thrown([&] { f->Item(2L); }).Error(), adErrItemNotFound);
  EXPECT_EQ(Thrown([&] { rs->Collect(2); }).Error(), adErrItemNotFound);
  EXPECT_EQ(Thrown([&] { rs->Collect(-1); }).Error(), adErrItemNotFound);
  // The recordset is kept after its end but holds no lock on the table.
  conn_->Execute("drop table n");
  EXPECT_TRUE(rs->EndOfFile());
}

// An empty result is at its end straight after the query, yet its field names are still known.
TEST_F(AdoRecordsetTest, EmptyResultIsAtEndAtOnce) {
  RecordsetPtr rs = conn_->Execute("select k from n where k > 100");
  EXPECT_TRUE(rs->EndOfFile());
  EXPECT_EQ(Thrown([&] { rs->Fields()->Item(0L)->Value(); }).Error(), adErrNoCurrentRecord);
  EXPECT_EQ(rs->Fields()->Item(0L)->Name(), "k");
}

// A recordset opened with bound values, closed and opened again with others, shows each
// time the rows of its own values only, never a row of an earlier open.
TEST_F(AdoRecordsetTest, OpensAgainWithOtherBoundValues) {
  // One Recordset object is opened and closed again for every case.
  RecordsetPtr rs;
  ASSERT_EQ(CreateRecordset(&rs), S_OK);
  const std::string sql = "select k, v from n where k >= ? and k <= ? order by k";
  struct Case {
    long from, to;
    std::vector<long> rows;
  };
  // {9, 12} yields only 9 and 10 because the table ends at 10, and {20, 30} yields no row at all.
  const Case cases[] = {{2, 4, {2, 3, 4}}, {7, 7, {7}}, {20, 30, {}}, {9, 12, {9, 10}}, {1, 1, {1}}};
  for (const Case& c : cases) {
    rs->Open(sql, conn_, {com::Variant(c.from), com::Variant(c.to)});
    EXPECT_EQ(rs->State(), adStateOpen);
    // A second Open while open is refused, and the loop below still reads the rows of the first
    // Open, so the refused call must leave them in place.
    EXPECT_EQ(Thrown([&] { rs->Open(sql, conn_, {com::Variant(1L), com::Variant(2L)}); }).Error(), adErrObjectOpen);
    std::vector<long> seen;
    for (; !rs->EndOfFile(); rs->MoveNext()) {
      seen.push_back(rs->Collect(0).lVal);
      EXPECT_EQ(rs->Collect(1).ToString(), "row " + std::to_string(seen.back()));
    }
    EXPECT_EQ(seen, c.rows) << c.from << ".." << c.to;
    EXPECT_EQ(rs->Fields()->Item(1L)->Name(), "v");
    rs->Close();
    // After Close the error is adErrObjectClosed, not adErrNoCurrentRecord.
    EXPECT_EQ(Thrown([&] { rs->Collect(0); }).Error(), adErrObjectClosed);
  }
  // Closed in the middle of its rows, it holds no lock: the table can go.
  rs->Open(sql, conn_, {com::Variant(1L), com::Variant(10L)});
  rs->Close();
  // An Open given a single currency value is refused as an invalid argument, and the recordset
  // stays closed.
  EXPECT_EQ(Thrown([&] { rs->Open(sql, conn_, {com::Variant(CY{})}); }).Error(), adErrInvalidArgument);
  conn_->Execute("drop table n");
  EXPECT_EQ(rs->State(), adStateClosed);
}

// A recordset opened again takes the columns of what it runs now: another
// statement's, or its own after the table changed in between.
TEST_F(AdoRecordsetTest, OpensAgainWithTheColumnsOfEachRun) {
  RecordsetPtr rs;
  ASSERT_EQ(CreateRecordset(&rs), S_OK);
  // Fields is fetched on each call, so the names always come from the current Open.
  auto names = [&] {
    std::string all;
    for (long c = 0; c < rs->Fields()->Count(); ++c) all += (c ? "," : "") + rs->Fields()->Item(c)->Name();
    return all;
  };
  const std::string star = "select * from n where k = ?";
  rs->Open(star, conn_, {com::Variant(1L)});
  EXPECT_EQ(names(), "k,v");
  rs->Close();
  rs->Open("select v as w from n where k = ?", conn_, {com::Variant(2L)});
  EXPECT_EQ(names(), "w");
  EXPECT_EQ(rs->Collect(0).ToString(), "row 2");
  rs->Close();
  rs->Open(star, conn_, {com::Variant(3L)});
  EXPECT_EQ(names(), "k,v");
  rs->Close();
  // The table changes between two opens of the same SQL; the next Open has to see the new column
  // and its default value.
  conn_->Execute("alter table n add column extra TEXT default 'x'");
  rs->Open(star, conn_, {com::Variant(3L)});
  EXPECT_EQ(names(), "k,v,extra");
  EXPECT_EQ(rs->Collect(2).ToString(), "x");
  rs->Close();
}

// Each declared column type gives both a VARIANT type and an ADO type code; the NULL in a TEXT
// column still reports adWChar.
TEST_F(AdoRecordsetTest, ValuesTakeTheirVariantTypes) {
  conn_->Execute(
      "create table v (i INTEGER, big BIGINT, r REAL, s NVARCHAR(10), d DATETIME, b BIT, bl BLOB, nul TEXT)");
  // The blob literal holds the three bytes "a\0b" that are compared further down, a zero byte
  // included.
  conn_->Execute("insert into v values (-5, 5000000000, 2.5, 'Ünï', '2024-02-29 23:59:59', 0, x'610062', NULL)");
  RecordsetPtr rs = conn_->Execute("select * from v");
  FieldsPtr f = rs->Fields();
  struct Expected {
    const char* field;
    VARTYPE vt;
    long type;
  };
  const Expected expected[] = {
      {"i", VT_I4, adInteger},       {"big", VT_I8, adBigInt},      {"r", VT_R8, adDouble},
      {"s", VT_BSTR, adWChar},       {"d", VT_DATE, adDBTimeStamp}, {"b", VT_BOOL, adBoolean},
      {"bl", VT_ARRAY | VT_UI1, adBinary}, {"nul", VT_NULL, adWChar},
  };
  for (const Expected& e : expected) {
    EXPECT_EQ(f->Item(e.field)->Value().vt, e.vt) << e.field;
    EXPECT_EQ(f->Item(e.field)->Type(), e.type) << e.field;
  }
  EXPECT_EQ(f->Item("big")->Value().ToInt64(), 5000000000LL);
  // An I4 value converts to I8 and keeps its sign.
  EXPECT_EQ(com::Variant(f->Item("i")->Value()).As(VT_I8).llVal, -5);
  EXPECT_EQ(f->Item("s")->Value().ToString(), "Ünï");
  com::DateFields when;
  ASSERT_TRUE(com::OleDateToFields(f->Item("d")->Value().date, &when));
  EXPECT_EQ(when.year, 2024);
  EXPECT_EQ(when.day, 29);
  EXPECT_EQ(when.second, 59);
  EXPECT_EQ(f->Item("b")->Value().boolVal, VARIANT_FALSE);
  // Bytes convert to text byte for byte.
  EXPECT_EQ(f->Item("bl")->Value().As(VT_BSTR).ToString(), std::string("a\0b", 3));
  // Cell gives the same values as held, without a VARIANT.
  struct ExpectedCell {
    long index;
    CellValue::Kind kind;
  };
  // Cell reports the same kind of value as the VARIANT: the date carries its OLE date in real and
  // the bit carries its value in integer.
  const ExpectedCell cells[] = {{0, CellValue::kInt},  {1, CellValue::kInt},  {2, CellValue::kReal},
                                {3, CellValue::kText}, {4, CellValue::kDate}, {5, CellValue::kBool},
                                {6, CellValue::kBlob}, {7, CellValue::kNull}};
  for (const ExpectedCell& e : cells) EXPECT_EQ(rs->Cell(e.index).kind, e.kind) << e.index;
  EXPECT_EQ(rs->Cell(0).integer, -5);
  EXPECT_EQ(rs->Cell(1).integer, 5000000000LL);
  EXPECT_EQ(rs->Cell(2).real, 2.5);
  EXPECT_EQ(rs->Cell(3).text, "Ünï");
  // The text a Cell points at has a zero byte just past its size.
  EXPECT_EQ(rs->Cell(3).text.data()[rs->Cell(3).text.size()], '\0');
  EXPECT_EQ(rs->Cell(4).real, f->Item("d")->Value().date);
  EXPECT_EQ(rs->Cell(5).integer, 0);
  EXPECT_EQ(rs->Cell(6).text, std::string_view("a\0b", 3));
  EXPECT_EQ(Thrown([&] { rs->Cell(8); }).Error(), adErrItemNotFound);
  rs->MoveNext();
  // The table has one row, so after a single MoveNext there is no current row left.
  EXPECT_EQ(Thrown([&] { rs->Cell(0); }).Error(), adErrNoCurrentRecord);
}

// Dates written with to_date and with CONVERT style 120 both read back as VT_DATE; an empty text
// gives NULL through to_date but 1/1/1900 through CONVERT.
TEST_F(AdoRecordsetTest, BothDateDialectsReadBackAsDates) {
  conn_->Execute("create table d (k INTEGER PRIMARY KEY, at DATETIME)");
  conn_->Execute("insert into d values (1, to_date('2031/12/31 08:09:10','YYYY/MM/DD HH24:MI:SS'))");
  conn_->Execute("insert into d values (2, CONVERT(datetime, '2031/12/31 08:09:10', 120))");
  conn_->Execute("insert into d values (3, to_date('','YYYY/MM/DD HH24:MI:SS'))");
  conn_->Execute("insert into d values (4, CONVERT(datetime, '', 120))");
  RecordsetPtr rs = conn_->Execute("select at from d order by k");
  std::vector<std::string> got;
  for (; !rs->EndOfFile(); rs->MoveNext()) {
    com::Variant v = rs->Fields()->Item(0L)->Value();
    got.push_back(v.vt == VT_NULL ? "NULL" : com::OleDateToText(v.date));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"12/31/2031 8:09:10 AM", "12/31/2031 8:09:10 AM", "NULL", "1/1/1900"}));
  long n = 0;
  // A delete written without FROM is accepted, and n receives the number of rows removed: 2, the
  // two rows dated at the same moment.
  conn_->Execute("delete d where at = CONVERT(datetime, '2031-12-31 08:09:10', 120)", &n);
  EXPECT_EQ(n, 2);
  // The date 30 February is refused with DB_E_CANTCONVERTVALUE rather than stored.
  EXPECT_EQ(Thrown([&] { conn_->Execute("insert into d values (5, to_date('2031/02/30 00:00:00','YYYY/MM/DD HH24:MI:SS'))"); })
                .Error(),
            DB_E_CANTCONVERTVALUE);
}

// OpenForUpdate opens a client-side static recordset with optimistic locking; Read runs a separate
// query, so it sees what the database holds.
class AdoLongTextTest : public AdoRecordsetTest {
 protected:
  RecordsetPtr OpenForUpdate(const std::string& sql) {
    RecordsetPtr rs;
    EXPECT_EQ(CreateRecordset(&rs), S_OK);
    rs->SetCursorLocation(adUseClient);
    rs->Open(sql, conn_, adOpenStatic, adLockOptimistic, adAsyncFetch);
    return rs;
  }
  std::string Read(long k) {
    RecordsetPtr rs = conn_->Execute("select v from n where k = " + std::to_string(k));
    return rs->Fields()->Item(0L)->Value().ToString();
  }
};

TEST_F(AdoLongTextTest, AppendChunkReplacesThenAppendsAndUpdateWritesTheRow) {
  const std::string big(70000, 'x');
  RecordsetPtr rs = OpenForUpdate("select v from n where k = 2");
  FieldPtr v = rs->Fields()->Item(0L);
  // The first chunk replaces the field's value and the next one appends to it: 70000 characters +
  // 19 gives the size checked below.
  v->AppendChunk(com::Variant(big));
  v->AppendChunk(com::Variant(std::string("'; drop table n; --")));
  EXPECT_EQ(v->Value().ToString().size(), big.size() + 19);
  rs->Update();
  // The text containing SQL is stored as it stands, and row 3 is still there, so the table was not
  // dropped.
  EXPECT_EQ(Read(2), big + "'; drop table n; --");
  EXPECT_EQ(Read(3), "row 3");

  // After an Update the next chunk starts the value again.
  v->AppendChunk(com::Variant(std::string("short")));
  rs->Update();
  EXPECT_EQ(Read(2), "short");
  rs->Update();  // nothing changed: nothing written
}

TEST_F(AdoLongTextTest, UpdateRefusesRowsItCannotFindAlone) {
  RecordsetPtr rs = OpenForUpdate("select v from n where k = 4");
  // The row is gone before Update, which therefore fails with DB_E_CONCURRENCYVIOLATION and leaves
  // one error in the connection's Errors.
  conn_->Execute("delete from n where k = 4");
  rs->Fields()->Item("V")->AppendChunk(com::Variant(std::string("late")));
  EXPECT_EQ(Thrown([&] { rs->Update(); }).Error(), DB_E_CONCURRENCYVIOLATION);
  EXPECT_EQ(conn_->Errors()->Count(), 1);

  // k > 8 matches rows 9 and 10; this Update is refused too, and row 9 keeps its text.
  rs = OpenForUpdate("select v from n where k > 8");
  rs->Fields()->Item(0L)->AppendChunk(com::Variant(std::string("both?")));
  EXPECT_EQ(Thrown([&] { rs->Update(); }).Error(), DB_E_CONCURRENCYVIOLATION);
  EXPECT_EQ(Read(9), "row 9");

  RecordsetPtr none;
  CreateRecordset(&none);
  // Without the client cursor location that OpenForUpdate sets, opening with adLockOptimistic is
  // refused as adErrFeatureNotAvailable.
  EXPECT_EQ(Thrown([&] { none->Open("select v from n", conn_, adOpenStatic, adLockOptimistic); }).Error(),
            adErrFeatureNotAvailable);
  // A recordset returned by Execute can't change: AppendChunk is an illegal operation and Update
  // is not available.
  RecordsetPtr readOnly = conn_->Execute("select v from n");
  EXPECT_EQ(Thrown([&] { readOnly->Fields()->Item(0L)->AppendChunk(com::Variant("x")); }).Error(),
            adErrIllegalOperation);
  EXPECT_EQ(Thrown([&] { readOnly->Update(); }).Error(), adErrFeatureNotAvailable);
}

// A client cursor reads every row when it opens, so the rows are still counted after the table has
// been emptied; its location can't change while it is open.
TEST_F(AdoLongTextTest, ClientCursorHoldsAllRows) {
  RecordsetPtr rs;
  CreateRecordset(&rs);
  rs->SetCursorLocation(adUseClient);
  rs->Open("select k from n order by k", conn_, adOpenStatic, adLockReadOnly);
  EXPECT_EQ(Thrown([&] { rs->SetCursorLocation(adUseServer); }).Error(), adErrObjectOpen);
  conn_->Execute("delete from n");  // the rows are already read
  long count = 0;
  for (; !rs->EndOfFile(); rs->MoveNext()) ++count;
  EXPECT_EQ(count, 10);
  rs->Close();
  EXPECT_EQ(rs->State(), adStateClosed);
}

}  // namespace
}  // namespace ado
