// Tests of Connection, Errors and the connection string, over real SQLite files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "SchemaFixture.h"
#include "ado/ado.h"
#include "ado/odbc_testing.h"
#include "ado/testing.h"
#include "comrt/errorinfo.h"
#include "comrt/safearray.h"
#include "testsupport/TempDir.h"
#include "Thrown.h"

namespace ado {
namespace {

using testsupport::TempDir;

// The ComError that `f` throws; a failure of the test when it throws none.
using ado::testing::Thrown;

ConnectionPtr NewConnection() {
  ConnectionPtr c;
  EXPECT_EQ(CreateConnection(&c), S_OK);
  return c;
}

// A new database file at `path`, made on purpose through a mode=rwc URI.
ConnectionPtr CreateDatabase(const std::string& path) {
  ConnectionPtr c = NewConnection();
  c->Open("Provider=MSDAORA; Data Source=file:" + path + "?mode=rwc");
  return c;
}

TEST(AdoConnection, OpensExistingFilesOnlyAndKeepsThePasswordOutOfErrors) {
  TempDir dir;
  const std::string path = dir.File("db.sqlite");
  CreateDatabase(path)->Execute("create table t (a int)");

  for (const std::string& cs :
       std::vector<std::string>{"Provider=MSDAORA; Data Source=" + path, "Provider=SQLOLEDB;Server=" + path + ";Database=x"}) {
    ConnectionPtr c = NewConnection();
    EXPECT_EQ(c->State(), adStateClosed);
    c->Open(cs, "scott", "tiger");
    EXPECT_EQ(c->State(), adStateOpen);
    EXPECT_EQ(Thrown([&] { c->Open(cs); }).Error(), adErrObjectOpen);
  }

  // The password's letters in the path are the path's: the message names the file as it is.
  const std::string password = "hunter2";
  const std::string missing = dir.File("hunter2-missing.sqlite");
  ConnectionPtr c = NewConnection();
  com::ComError e = Thrown([&] { c->Open("Provider=MSDAORA; Data Source=" + missing, "scott", password); });
  EXPECT_EQ(e.Error(), E_FAIL);
  EXPECT_NE(e.Description().find("'" + missing + "'"), std::string::npos) << e.Description();
  ASSERT_EQ(c->Errors()->Count(), 1);
  ErrorPtr err = c->Errors()->Item(0);
  EXPECT_EQ(err->SQLState(), "08001");
  EXPECT_NE(err->Description().find("'" + missing + "'"), std::string::npos) << err->Description();
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(c->State(), adStateClosed);

  EXPECT_EQ(Thrown([&] { c->Open("Provider=Oracle; Data Source=" + path); }).Error(), adErrProviderNotFound);
  // An ODBC data source that does not exist: the driver manager's message, no password.
  // The driver manager reads its driver list once per process: the tests' own list must be
  // in place before the first ODBC call, whichever test makes it.
  ado::testing::OdbcEnvironment::Get();
  e = Thrown([&] { c->Open("Provider=MSDAORA; Data Source=odbc:DSN=NoSuchAdoDsn", "u", password); });
  EXPECT_EQ(e.Error(), E_FAIL);
  EXPECT_NE(e.Description().find("NoSuchAdoDsn"), std::string::npos) << e.Description();
  EXPECT_EQ(e.Description().find(password), std::string::npos) << e.Description();
  EXPECT_EQ(c->State(), adStateClosed);
  EXPECT_EQ(Thrown([&] { c->Execute("select 1"); }).Error(), adErrObjectClosed);
}

class AdoConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDatabase(path_)->Execute("create table t (k INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)");
    conn_ = Open();
  }
  ConnectionPtr Open() {
    ConnectionPtr c = NewConnection();
    c->Open("Provider=SQLOLEDB;Server=" + path_ + ";Database=main", "sa", "pw");
    return c;
  }
  long Count(const ConnectionPtr& c) {
    RecordsetPtr rs = c->Execute("select count(*) from t");
    return rs->Fields()->Item(0L)->Value().ToInt32();
  }
  TempDir dir_;
  std::string path_ = dir_.File("t.sqlite");
  ConnectionPtr conn_;
};

TEST_F(AdoConnectionTest, ExecuteReturnsAClosedRecordsetForDml) {
  long n = -7;
  RecordsetPtr rs = conn_->Execute("insert into t(name) values ('a'), ('b')", &n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(rs->State(), adStateClosed);
  EXPECT_EQ(Thrown([&] { rs->EndOfFile(); }).Error(), adErrObjectClosed);
  conn_->Execute("delete t where name = 'a'", &n, adCmdText);
  EXPECT_EQ(n, 1);
  rs = conn_->Execute("select name from t", &n);
  EXPECT_EQ(rs->State(), adStateOpen);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(rs->Fields()->Item("NAME")->Value().ToString(), "b");
  EXPECT_EQ(Thrown([&] { conn_->Execute("t", nullptr, adCmdTable); }).Error(), adErrInvalidArgument);

  // adExecuteNoRecords: no recordset at all; the count still comes, and rows are dropped.
  const long noRecords = long{adCmdText} | long{adExecuteNoRecords};
  EXPECT_EQ(conn_->Execute("insert into t(name) values (?)", {com::Variant(std::string_view("c"))}, &n, noRecords),
            nullptr);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(conn_->Execute("delete t where name = 'c'", &n, noRecords), nullptr);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(conn_->Execute("select name from t where name = ?", {com::Variant(std::string_view("b"))}, &n, noRecords),
            nullptr);
  EXPECT_EQ(n, -1);
  // The dropped select holds nothing: the same text reads again.
  rs = conn_->Execute("select name from t where name = ?", {com::Variant(std::string_view("b"))});
  EXPECT_EQ(rs->Collect(0).ToString(), "b");
}

TEST_F(AdoConnectionTest, TransactionsCommitRollBackAndDoNotNest) {
  EXPECT_EQ(conn_->BeginTrans(), 1);
  conn_->Execute("insert into t(name) values ('kept')");
  com::ComError nested = Thrown([&] { conn_->BeginTrans(); });
  EXPECT_EQ(nested.Error(), XACT_E_XTIONEXISTS);
  EXPECT_EQ(conn_->Errors()->Count(), 1);
  conn_->CommitTrans();
  EXPECT_EQ(conn_->Errors()->Count(), 0);  // emptied by the next call

  conn_->BeginTrans();
  conn_->Execute("insert into t(name) values ('dropped')");
  conn_->RollbackTrans();
  EXPECT_EQ(Thrown([&] { conn_->CommitTrans(); }).Error(), XACT_E_NOTRANSACTION);
  EXPECT_EQ(Count(Open()), 1);

  // Releasing the last reference rolls back, even with a recordset still open on it.
  conn_->BeginTrans();
  conn_->Execute("insert into t(name) values ('released')");
  RecordsetPtr open = conn_->Execute("select name from t");
  conn_.reset();
  EXPECT_EQ(Count(Open()), 1);
  EXPECT_FALSE(open->EndOfFile());
}

TEST_F(AdoConnectionTest, ErrorsCollectionDescribesTheLastFailedCall) {
  conn_->Execute("insert into t(name) values ('a')");
  com::ComError e = Thrown([&] { conn_->Execute("insert into t(name) values ('a')"); });
  EXPECT_EQ(e.Error(), DB_E_INTEGRITYVIOLATION);
  ErrorsPtr errors = conn_->Errors();
  ASSERT_EQ(errors->Count(), 1);
  ErrorPtr err = errors->Item(0);
  EXPECT_EQ(err->Number(), DB_E_INTEGRITYVIOLATION);
  EXPECT_NE(err->Description().find("UNIQUE constraint failed: t.name"), std::string::npos) << err->Description();
  EXPECT_EQ(err->NativeError(), 2067);  // SQLITE_CONSTRAINT_UNIQUE
  EXPECT_EQ(err->Source(), "SQLite");
  EXPECT_EQ(err->SQLState(), "23000");
  EXPECT_EQ(e.Description(), err->Description());
  EXPECT_EQ(Thrown([&] { errors->Item(1); }).Error(), adErrItemNotFound);

  e = Thrown([&] { conn_->Execute("selec name from t"); });
  EXPECT_EQ(e.Error(), DB_E_ERRORSINCOMMAND);
  ASSERT_EQ(errors->Count(), 1);  // the collection is live and holds only the last call's messages
  EXPECT_EQ(errors->Item(0)->SQLState(), "42000");
  EXPECT_EQ(errors->Item(0)->NativeError(), 1);

  // The password never shows, even where the database quotes a statement that holds a
  // connection string.
  e = Thrown([&] { conn_->Execute("select 1 from \"DSN=x;PWD=pw\""); });
  EXPECT_NE(e.Description().find("PWD=********"), std::string::npos) << e.Description();
  EXPECT_EQ(e.Description().find("pw"), std::string::npos) << e.Description();

  // A conversion error after a successful call leaves the collection empty.
  RecordsetPtr rs = conn_->Execute("select null");
  EXPECT_EQ(Thrown([&] { rs->Fields()->Item(0L)->Value().ToInt32(); }).Error(), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(errors->Count(), 0);
}

TEST_F(AdoConnectionTest, VersionAndCreationHooks) {
  EXPECT_EQ(conn_->Version(), "2.8");
  ado::testing::SetVersionHook([] { return std::string("2.0"); });
  EXPECT_EQ(conn_->Version(), "2.0");
  ado::testing::SetVersionHook([]() -> std::string { throw com::ComError(E_NOTIMPL, "no version", "test"); });
  EXPECT_EQ(Thrown([&] { conn_->Version(); }).Error(), E_NOTIMPL);
  ado::testing::SetVersionHook({});
  EXPECT_EQ(conn_->Version(), "2.8");

  ado::testing::SetCreateHook([](const char* progId) {
    return std::string(progId) == "ADODB.Recordset" ? REGDB_E_CLASSNOTREG : S_OK;
  });
  ConnectionPtr c;
  RecordsetPtr rs;
  EXPECT_EQ(CreateConnection(&c), S_OK);
  EXPECT_EQ(CreateRecordset(&rs), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(rs, nullptr);
  ado::testing::SetCreateHook({});
  EXPECT_EQ(CreateRecordset(&rs), S_OK);
}

// The database's name as its driver reports it, directly and through ODBC; a hook
// answers for an open connection only.
TEST_F(AdoConnectionTest, DbmsNameNamesTheOpenDatabase) {
  EXPECT_EQ(conn_->DbmsName(), "SQLite");
  if (!ado::testing::OdbcEnvironment::Get().driver().empty()) {
    ConnectionPtr odbc = NewConnection();
    odbc->Open("Provider=MSDAORA; Data Source=odbc:" + ado::testing::OdbcConnectionString(path_));
    EXPECT_EQ(odbc->DbmsName(), "SQLite");
  }
  ConnectionPtr closed = NewConnection();
  ado::testing::SetDbmsNameHook([] { return std::string("PostgreSQL"); });
  EXPECT_EQ(conn_->DbmsName(), "PostgreSQL");
  EXPECT_EQ(closed->DbmsName(), "");
  ado::testing::SetDbmsNameHook({});
  EXPECT_EQ(conn_->DbmsName(), "SQLite");
}

// --- schema rowsets ---

// A restriction array as the adapter builds it: VARIANTs, all empty but the owner.
com::Variant Restrictions(std::size_t count, std::initializer_list<std::pair<LONG, const char*>> set) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_VARIANT;
  v.parray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count));
  for (auto& [at, text] : set) {
    com::Variant value(text);
    SafeArrayPutElement(v.parray, &at, &value);
  }
  return com::Variant(v, false);
}

// Every row of a recordset as "v1|v2|..." with each value's VARIANT type: "name:8"
// (a BOOL reads "-1" or "0").
std::vector<std::string> Dump(const RecordsetPtr& rs) {
  std::vector<std::string> out;
  FieldsPtr f = rs->Fields();
  for (; !rs->EndOfFile(); rs->MoveNext()) {
    std::string line;
    for (long i = 0; i < f->Count(); ++i) {
      com::Variant v = f->Item(i)->Value();
      if (i) line += "|";
      line += (v.vt == VT_NULL ? std::string("null") : v.As(VT_BSTR).ToString()) + ":" + std::to_string(v.vt);
    }
    out.push_back(line);
  }
  return out;
}

// A statement failing with a SQLSTATE of class 40 or 25 inside a transaction: the
// database has dropped the transaction, so nothing more is sent into it and its commit
// fails; the next transaction starts afresh.
TEST_F(AdoConnectionTest, LostTransactionRefusesItsStatementsAndItsCommit) {
  for (const char* state : {"40001", "25P02"}) {
    SCOPED_TRACE(state);
    std::vector<std::string> sent;
    testing::SetStatementHook([&](const std::string& prmSql) -> std::string {
      sent.push_back(prmSql);
      return prmSql.find("'victim'") != std::string::npos ? state : "";
    });
    conn_->BeginTrans();
    conn_->Execute("insert into t(name) values ('early')");
    com::ComError failed = Thrown([&] { conn_->Execute("insert into t(name) values ('victim')"); });
    EXPECT_EQ(conn_->Errors()->Item(0)->SQLState(), state);
    com::ComError refused = Thrown([&] { conn_->Execute("insert into t(name) values ('late')"); });
    EXPECT_EQ(refused.Error(), static_cast<HRESULT>(0x8004D019u));  // XACT_E_ABORTED
    EXPECT_EQ(sent.size(), 2u);                                      // 'late' was not sent
    EXPECT_EQ(Thrown([&] { conn_->CommitTrans(); }).Error(), static_cast<HRESULT>(0x8004D019u));
    conn_->RollbackTrans();  // forgets it: the work was rolled back when it was lost
    testing::SetStatementHook(nullptr);
    EXPECT_EQ(Count(Open()), 0);
    conn_->BeginTrans();
    conn_->Execute("insert into t(name) values ('next')");
    conn_->CommitTrans();
    EXPECT_EQ(Count(Open()), 1);
    conn_->Execute("delete t");
  }
  // Class 25 outside a statement (a nested BeginTrans) loses nothing.
  conn_->BeginTrans();
  conn_->Execute("insert into t(name) values ('kept')");
  Thrown([&] { conn_->BeginTrans(); });
  conn_->CommitTrans();
  EXPECT_EQ(Count(Open()), 1);
}

class AdoSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConnectionPtr c = CreateDatabase(dir_.File("s.sqlite"));
    for (const char* statement : ado::testing::kSchemaFixture) c->Execute(statement);
    conn_ = NewConnection();
    conn_->Open("Provider=MSDAORA; Data Source=" + dir_.File("s.sqlite"), "SCOTT", "tiger");
  }
  std::vector<std::string> Names(const RecordsetPtr& rs) {
    std::vector<std::string> out;
    for (long i = 0; i < rs->Fields()->Count(); ++i) out.push_back(rs->Fields()->Item(i)->Name());
    return out;
  }
  TempDir dir_;
  ConnectionPtr conn_;
};

TEST_F(AdoSchemaTest, TablesWithTheOwnerRestrictionIgnored) {
  RecordsetPtr rs = conn_->OpenSchema(adSchemaTables, Restrictions(4, {{1, "SCOTT"}}));
  EXPECT_EQ(Names(rs), (std::vector<std::string>{"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"}));
  EXPECT_EQ(Dump(rs), (std::vector<std::string>{
                          "null:1|null:1|customer:8|TABLE:8", "null:1|null:1|line:8|TABLE:8",
                          "null:1|null:1|orders:8|TABLE:8", "null:1|null:1|sqlite_sequence:8|SYSTEM TABLE:8",
                          "null:1|null:1|v_customer:8|VIEW:8"}));
  rs = conn_->OpenSchema(adSchemaTables, Restrictions(4, {{0, "main"}, {3, "VIEW"}}));
  EXPECT_EQ(Dump(rs).size(), 1u);
}

TEST_F(AdoSchemaTest, ColumnsCarryTheirOleDbTypes) {
  RecordsetPtr rs = conn_->OpenSchema(adSchemaColumns, Restrictions(4, {{1, "SCOTT"}, {2, "orders"}}));
  EXPECT_EQ(Names(rs), (std::vector<std::string>{"TABLE_NAME", "COLUMN_NAME", "ORDINAL_POSITION", "IS_NULLABLE",
                                                 "DATA_TYPE", "CHARACTER_MAXIMUM_LENGTH", "NUMERIC_PRECISION",
                                                 "NUMERIC_SCALE"}));
  EXPECT_EQ(Dump(rs), (std::vector<std::string>{
                          "orders:8|region:8|1:19|-1:11|129:18|2:19|null:1|null:1",
                          "orders:8|code:8|2:19|-1:11|129:18|10:19|null:1|null:1",
                          "orders:8|no:8|3:19|-1:11|3:18|null:1|10:18|null:1",
                          "orders:8|amount:8|4:19|-1:11|131:18|null:1|10:18|2:2",
                          "orders:8|note:8|5:19|-1:11|130:18|2147483647:19|null:1|null:1"}));
}

TEST_F(AdoSchemaTest, IndexesPrimaryKeyFirst) {
  RecordsetPtr rs = conn_->OpenSchema(adSchemaIndexes, Restrictions(5, {{1, "SCOTT"}, {4, "customer"}}));
  EXPECT_EQ(Names(rs), (std::vector<std::string>{"TABLE_NAME", "INDEX_NAME", "COLUMN_NAME", "UNIQUE", "PRIMARY_KEY",
                                                 "ORDINAL_POSITION"}));
  EXPECT_EQ(Dump(rs), (std::vector<std::string>{
                          "customer:8|PK_customer:8|id:8|-1:11|-1:11|1:19",
                          "customer:8|sqlite_autoindex_customer_1:8|region:8|-1:11|0:11|1:19",
                          "customer:8|sqlite_autoindex_customer_1:8|code:8|-1:11|0:11|2:19",
                          "customer:8|ux_customer_name_region:8|name:8|-1:11|0:11|1:19",
                          "customer:8|ux_customer_name_region:8|region:8|-1:11|0:11|2:19",
                          "customer:8|ix_customer_name:8|name:8|0:11|0:11|1:19"}));
}

TEST_F(AdoSchemaTest, ForeignKeysWithBothOwnerPositions) {
  RecordsetPtr rs = conn_->OpenSchema(adSchemaForeignKeys, Restrictions(6, {{1, "SCOTT"}, {4, "SCOTT"}}));
  EXPECT_EQ(Names(rs), (std::vector<std::string>{"FK_NAME", "FK_TABLE_NAME", "FK_COLUMN_NAME", "PK_TABLE_NAME",
                                                 "PK_COLUMN_NAME", "ORDINAL"}));
  EXPECT_EQ(Dump(rs), (std::vector<std::string>{
                          ":8|line:8|region:8|orders:8|region:8|1:19", ":8|line:8|code:8|orders:8|code:8|2:19",
                          ":8|line:8|no:8|orders:8|no:8|3:19", ":8|line:8|cust:8|customer:8|id:8|1:19",
                          ":8|orders:8|region:8|customer:8|region:8|1:19",
                          ":8|orders:8|code:8|customer:8|code:8|2:19"}));
  EXPECT_EQ(Thrown([&] { conn_->OpenSchema(adSchemaTables, com::Variant(5)); }).Error(), adErrInvalidArgument);
  EXPECT_EQ(Thrown([&] { conn_->OpenSchema(32); }).Error(), adErrFeatureNotAvailable);
}

}  // namespace
}  // namespace ado
