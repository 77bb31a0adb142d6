#include "OdbcBackend.h"

#include <dlfcn.h>
#include <link.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "ConnectionString.h"
#include "OdbcTypes.h"
#include "OleDate.h"
#include "SqlRewrite.h"
#include "SqliteTypes.h"
#include "comrt/oledate.h"

namespace ado::detail {

namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's SQLWCHAR is UTF-16");

constexpr std::size_t kChunkChars = 4096;  // wide characters fetched per SQLGetData call

bool Failed(SQLRETURN rc) { return rc == SQL_ERROR || rc == SQL_INVALID_HANDLE; }

SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

class OdbcCursor;

// The driver's own SQLCancel, found among the loaded libraries by the driver's file name
// (SQL_DRIVER_NAME); null when it is not found. Cancelling through the driver manager
// would clear the statement's diagnostics while the thread that runs it may be writing
// them: the driver's SQLCancel is the call the ODBC contract makes safe from another thread.
using CancelFunction = SQLRETURN (*)(SQLHSTMT);
CancelFunction DriverCancel(const std::string& prmDriverFile) {
  if (prmDriverFile.empty()) return nullptr;
  struct Search {
    const std::string& file;
    std::string path;
  } search{prmDriverFile, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* prmInfo, size_t, void* prmSearch) {
        auto& wanted = *static_cast<Search*>(prmSearch);
        const std::string name = prmInfo->dlpi_name ? prmInfo->dlpi_name : "";
        const std::size_t slash = name.rfind('/');
        if (name.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, wanted.file) != 0) return 0;
        wanted.path = name;
        return 1;
      },
      &search);
  if (search.path.empty()) return nullptr;
  void* library = dlopen(search.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return nullptr;
  // The driver manager keeps the library loaded as long as the connection.
  auto cancel = reinterpret_cast<CancelFunction>(dlsym(library, "SQLCancel"));
  dlclose(library);
  return cancel;
}

// The environment and connection handles, shared by the backend and the cursors it hands
// out, so that a recordset kept after its connection went still reads from open handles.
//
// Statements with parameters are run again and again with other values (a row's insert,
// update and key lookup): their prepared form (SQLPrepare) is kept, by command text, while
// not in use, unless the driver drops prepared statements at a commit or rollback.  A kept
// statement has its cursor closed and its parameters unbound.
struct Conn {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;
  bool inTransaction = false;
  bool sqlite = false;          // the DBMS is SQLite: the server dialects are rewritten for it
  std::string dbms;             // the DBMS's name as the driver reports it
  bool datesAsText = false;     // date columns may hold what no date structure holds
  bool singleStatement = false; // the driver runs one statement at a time per connection
  std::string source = "ODBC";  // the driver's name once connected
  // The driver's escape of "_" and "%" in the search patterns of its catalog functions
  // (SQL_SEARCH_PATTERN_ESCAPE); empty where it has none.
  std::string searchEscape;
  std::string password;         // kept only to blank it out of messages
  OdbcCursor* active = nullptr; // the cursor whose statement is still open
  bool keepPrepared = false;    // prepared statements outlive a commit and a rollback
  // The isolation level to set back once the read transaction that changed it has ended
  // (0: none to set back).
  SQLUINTEGER isolationToRestore = 0;
  std::unordered_map<std::string, SQLHSTMT> kept;
  static constexpr std::size_t kMaxKept = 64;
  // The statement being executed, which Cancel (from another thread) hands to SQLCancel;
  // the statement cannot be freed while `runLock` is held, as it is set and cleared under
  // it. `cancelled`: Cancel reached it.
  // `driverCancel`: the driver's own SQLCancel, which `running` is then the driver's
  // handle for (SQL_DRIVER_HSTMT).
  std::mutex runLock;
  SQLHSTMT running = SQL_NULL_HSTMT;
  bool cancelled = false;
  CancelFunction driverCancel = nullptr;

  void Cancel() {
    std::lock_guard<std::mutex> lock(runLock);
    if (running == SQL_NULL_HSTMT) return;
    cancelled = true;
    if (driverCancel)
      driverCancel(running);
    else
      SQLCancel(running);
  }
  // The handle Cancel passes on for the statement `h` about to run.
  SQLHSTMT CancelHandle(SQLHSTMT h) const {
    if (!driverCancel) return h;
    SQLHSTMT driver = h;  // in: the driver manager's handle; out: the driver's
    return SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HSTMT, &driver, sizeof driver, nullptr)) ? driver : SQL_NULL_HSTMT;
  }

  // The kept statement of `sql`, taken out for use; null when there is none.
  SQLHSTMT Take(const std::string& sql) {
    auto found = kept.find(sql);
    if (found == kept.end()) return SQL_NULL_HSTMT;
    SQLHSTMT h = found->second;
    kept.erase(found);
    return h;
  }
  // Closes the cursor of `h`, unbinds its parameters and keeps it for the next run of
  // `sql` (or frees it when one is kept already, or too many are, or it cannot be reset).
  void Keep(std::string sql, SQLHSTMT h) {
    if (!SQL_SUCCEEDED(SQLFreeStmt(h, SQL_CLOSE)) || !SQL_SUCCEEDED(SQLFreeStmt(h, SQL_RESET_PARAMS))) {
      SQLFreeHandle(SQL_HANDLE_STMT, h);
      return;
    }
    if (kept.size() >= kMaxKept) DropKept();
    if (!kept.emplace(std::move(sql), h).second) SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
  void DropKept() {
    for (auto& k : kept) SQLFreeHandle(SQL_HANDLE_STMT, k.second);
    kept.clear();
  }

  ~Conn() {
    DropKept();
    if (connected) {
      if (inTransaction) SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
      SQLDisconnect(dbc);
    }
    if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }

  // One Diagnostic per diagnostic record of the handle.
  std::vector<Diagnostic> Diagnostics(SQLSMALLINT type, SQLHANDLE h) const {
    std::vector<Diagnostic> out;
    for (SQLSMALLINT i = 1;; ++i) {
      SQLWCHAR state[6] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT len = 0;
      std::u16string text(512, u'\0');
      SQLRETURN rc = SQLGetDiagRecW(type, h, i, state, &native, W(text), static_cast<SQLSMALLINT>(text.size()), &len);
      if (rc == SQL_SUCCESS_WITH_INFO && len >= static_cast<SQLSMALLINT>(text.size())) {
        text.assign(static_cast<std::size_t>(len) + 1, u'\0');
        rc = SQLGetDiagRecW(type, h, i, state, &native, W(text), static_cast<SQLSMALLINT>(text.size()), &len);
      }
      if (!SQL_SUCCEEDED(rc)) break;
      Diagnostic d;
      d.sqlState = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(state), 5));
      d.number = HresultOfSqlState(d.sqlState);
      d.nativeError = native;
      d.description = Utf16ToUtf8(std::u16string_view(text.data(), std::min<std::size_t>(len, text.size())));
      MaskSecret(d.description, password);
      d.source = source;
      out.push_back(std::move(d));
    }
    return out;
  }

  [[noreturn]] void Fail(SQLSMALLINT type, SQLHANDLE h, const char* what) const {
    std::vector<Diagnostic> d = Diagnostics(type, h);
    if (d.empty()) d.push_back(Diagnostic{kHrFail, std::string(what) + " failed without a message from the driver", 0, source, "HY000"});
    throw BackendError(std::move(d));
  }

  void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) const {
    if (Failed(rc)) Fail(type, h, what);
  }

  [[noreturn]] void Own(std::int32_t number, std::string text, const char* state) const {
    throw BackendError(Diagnostic{number, std::move(text), 0, source, state});
  }

  // Refuses a statement that a cancel in force keeps from the database: whether the server
  // would make it wait cannot be told beforehand.
  [[noreturn]] void NotSent() const {
    throw NotSentError(Diagnostic{kHrCanceled,
                                  "Operation canceled: the statement was not sent, as a cancel of this process's "
                                  "database calls is in force",
                                  0, source, "HY008"});
  }

  // Before another statement runs: on a driver that runs one statement at a time, the rows
  // still waiting in an open cursor are read into memory and its statement is closed.
  void MakeRoom();
};

// A statement handle freed when it goes out of scope.
struct Stmt {
  SQLHSTMT h = SQL_NULL_HSTMT;
  explicit Stmt(const Conn& c) {
    c.Check(SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &h), SQL_HANDLE_DBC, c.dbc, "Allocating a statement");
    // The adapter's SQL is the server's own: no escape-clause scanning.
    SQLSetStmtAttr(h, SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_NOSCAN_ON)), 0);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() {
    if (h) SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
  // Takes over a statement kept on the connection.
  explicit Stmt(SQLHSTMT kept) : h(kept) {}
  SQLHSTMT Release() {
    SQLHSTMT out = h;
    h = SQL_NULL_HSTMT;
    return out;
  }
};

// How a column's cells are fetched: by the C type that keeps their value whole.
// kDateText reads a date or time as text, for databases whose dates may be what no date
// structure holds: in a date structure, the SQLite driver makes NULL of a text it cannot
// read, and the PostgreSQL driver makes today's date of a date "infinity" or of a year past
// 9999 and drops the era of a date before Christ, while their texts show what it was.
enum class Reading : std::uint8_t { kText, kInt, kReal, kDecimal, kBool, kDate, kTime, kDateText, kBytes };

Reading ReadingOf(std::uint16_t dbType) {
  switch (dbType) {
    case kDbI1: case kDbI2: case kDbI4: case kDbI8: case kDbUI1: case kDbUI2: case kDbUI4: case kDbUI8:
      return Reading::kInt;
    case kDbR4: case kDbR8: return Reading::kReal;
    case kDbCy: case kDbDecimal: case kDbNumeric: case kDbVarNumeric: return Reading::kDecimal;
    case kDbBool: return Reading::kBool;
    case kDbDate: case kDbDbDate: case kDbDbTimestamp: return Reading::kDate;
    case kDbDbTime: return Reading::kTime;
    case kDbBytes: return Reading::kBytes;
    default: return Reading::kText;
  }
}

// Buffers reused from cell to cell, so that reading a row allocates only for its values.
struct Scratch {
  std::vector<char> chunk = std::vector<char>(kChunkChars * sizeof(SQLWCHAR) + sizeof(SQLWCHAR));
  std::u16string wide;
};

// Reads a long value in chunks: wide text (converted to UTF-8) or bytes.  False for NULL.
bool GetLong(const Conn& c, SQLHSTMT st, SQLUSMALLINT col, bool wide, Scratch& scratch, std::string& out) {
  out.clear();
  scratch.wide.clear();
  std::vector<char>& buf = scratch.chunk;
  const SQLSMALLINT ctype = wide ? SQL_C_WCHAR : SQL_C_BINARY;
  const std::size_t terminator = wide ? sizeof(SQLWCHAR) : 0;
  for (;;) {
    SQLLEN ind = 0;
    const SQLRETURN rc = SQLGetData(st, col, ctype, buf.data(), static_cast<SQLLEN>(buf.size()), &ind);
    if (rc == SQL_NO_DATA) break;
    c.Check(rc, SQL_HANDLE_STMT, st, "Reading a value");
    if (ind == SQL_NULL_DATA) return false;
    std::size_t bytes = buf.size() - terminator;  // a full chunk, or the end of the value
    if (rc == SQL_SUCCESS && ind != SQL_NO_TOTAL) bytes = std::min(bytes, static_cast<std::size_t>(ind));
    if (wide) {
      scratch.wide.append(reinterpret_cast<const char16_t*>(buf.data()), bytes / sizeof(SQLWCHAR));
    } else {
      out.append(buf.data(), bytes);
    }
    if (rc == SQL_SUCCESS) break;
  }
  if (wide) AppendUtf16AsUtf8(scratch.wide, out);
  return true;
}

void ReadValue(const Conn& c, SQLHSTMT st, SQLUSMALLINT col, Reading how, Scratch& scratch, Value& v) {
  SQLLEN ind = 0;
  auto check = [&](SQLRETURN rc) {
    c.Check(rc, SQL_HANDLE_STMT, st, "Reading a value");
    return ind != SQL_NULL_DATA;
  };
  v.kind = Value::kNull;
  switch (how) {
    case Reading::kInt: {
      SQLBIGINT n = 0;
      if (check(SQLGetData(st, col, SQL_C_SBIGINT, &n, 0, &ind))) {
        v.kind = Value::kInt;
        v.i = n;
      }
      return;
    }
    case Reading::kReal: {
      double d = 0;
      if (check(SQLGetData(st, col, SQL_C_DOUBLE, &d, 0, &ind))) {
        v.kind = Value::kReal;
        v.d = d;
      }
      return;
    }
    case Reading::kDecimal: {
      char buf[128];
      if (check(SQLGetData(st, col, SQL_C_CHAR, buf, sizeof buf, &ind)))
        ParseDecimalText(std::string_view(buf, std::strlen(buf)), v);
      return;
    }
    case Reading::kBool: {
      unsigned char b = 0;
      if (check(SQLGetData(st, col, SQL_C_BIT, &b, 0, &ind))) {
        v.kind = Value::kBool;
        v.i = b != 0;
      }
      return;
    }
    case Reading::kDate: {
      SQL_TIMESTAMP_STRUCT t{};
      if (check(SQLGetData(st, col, SQL_C_TYPE_TIMESTAMP, &t, sizeof t, &ind))) {
        v.kind = Value::kDate;
        v.d = OleDateFromFields(t.year, t.month, t.day, t.hour, t.minute, t.second + t.fraction / 1e9);
      }
      return;
    }
    case Reading::kTime: {
      SQL_TIME_STRUCT t{};
      if (check(SQLGetData(st, col, SQL_C_TYPE_TIME, &t, sizeof t, &ind))) {
        v.kind = Value::kDate;  // a time of day on day 0, as OLE dates hold it
        v.d = (t.hour * 3600.0 + t.minute * 60.0 + t.second) / 86400.0;
      }
      return;
    }
    case Reading::kDateText:
      if (GetLong(c, st, col, true, scratch, v.text)) ParseDateText(v.text, v);
      return;
    case Reading::kBytes:
      if (GetLong(c, st, col, false, scratch, v.text)) v.kind = Value::kBlob;
      return;
    case Reading::kText:
      if (GetLong(c, st, col, true, scratch, v.text)) v.kind = Value::kText;
      return;
  }
}

class OdbcCursor final : public Cursor {
 public:
  // Takes over a statement that has run.  A statement with a `keepAs` text goes back to the
  // connection's kept statements when its rows are done.
  OdbcCursor(std::shared_ptr<Conn> conn, SQLHSTMT st, std::vector<ColumnInfo> columns, std::string keepAs = {})
      : conn_(std::move(conn)), st_(st), columns_(std::move(columns)), keepAs_(std::move(keepAs)) {
    for (const ColumnInfo& col : columns_) {
      Reading how = ReadingOf(col.dbType);
      if (conn_->datesAsText && (how == Reading::kDate || how == Reading::kTime)) how = Reading::kDateText;
      readings_.push_back(how);
    }
    conn_->active = this;
  }
  ~OdbcCursor() override { Finish(); }

  const std::vector<ColumnInfo>& Columns() const override { return columns_; }

  bool Fetch(std::vector<Row>& rows, std::size_t& used, std::size_t max) override {
    for (; max > 0; --max) {
      if (used == rows.size()) rows.emplace_back();
      Row& row = rows[used];
      if (!buffered_.empty()) {
        row = std::move(buffered_.front());
        buffered_.pop_front();
      } else if (!st_ || !ReadRow(row)) {
        break;
      }
      ++used;
    }
    return st_ || !buffered_.empty();
  }

  // Reads the remaining rows into memory and closes the statement.
  void Drain() {
    while (st_) {
      Row row;
      if (ReadRow(row)) buffered_.push_back(std::move(row));
    }
  }

 private:
  // The next row of the statement; false (and the statement closed) after the last.
  bool ReadRow(Row& row) {
    const SQLRETURN rc = SQLFetch(st_);
    if (rc == SQL_NO_DATA) {
      Finish();
      return false;
    }
    try {
      conn_->Check(rc, SQL_HANDLE_STMT, st_, "Fetching a row");
      row.resize(columns_.size());
      for (std::size_t c = 0; c < columns_.size(); ++c)
        ReadValue(*conn_, st_, static_cast<SQLUSMALLINT>(c + 1), readings_[c], scratch_, row[c]);
    } catch (...) {
      Finish();
      throw;
    }
    return true;
  }

  // Closes the statement as soon as its rows are done, so an exhausted recordset that is
  // kept around holds nothing open on the server.
  void Finish() {
    if (st_) {
      if (keepAs_.empty()) {
        SQLFreeHandle(SQL_HANDLE_STMT, st_);
      } else {
        conn_->Keep(std::move(keepAs_), st_);
      }
      st_ = SQL_NULL_HSTMT;
    }
    if (conn_->active == this) conn_->active = nullptr;
  }

  std::shared_ptr<Conn> conn_;
  SQLHSTMT st_;
  std::vector<ColumnInfo> columns_;
  std::vector<Reading> readings_;
  std::deque<Row> buffered_;
  Scratch scratch_;
  std::string keepAs_;
};

void Conn::MakeRoom() {
  if (singleStatement && active) active->Drain();
}

// A restriction value for a catalog function: absent (null), or the text.
struct Arg {
  std::optional<std::u16string> text;
  explicit Arg(const std::optional<std::string>& v = std::nullopt) {
    if (v) text = Utf8ToUtf16(*v);
  }
  SQLWCHAR* Ptr() { return text ? W(*text) : nullptr; }
  SQLSMALLINT Len() const { return text ? static_cast<SQLSMALLINT>(text->size()) : 0; }
};

using CatalogRow = std::vector<std::optional<std::string>>;

std::optional<std::int64_t> Integer(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::int64_t v = 0;
  auto r = std::from_chars(s->data(), s->data() + s->size(), v);
  if (r.ec != std::errc()) return std::nullopt;
  return v;
}

std::string Text(const std::optional<std::string>& s) { return s.value_or(std::string()); }

const std::optional<std::string>& At(const Restrictions& r, std::size_t pos) {
  static const std::optional<std::string> none;
  return pos < r.size() ? r[pos] : none;
}

// A table of the data source, with the catalog and schema the per-table calls need.
struct SourceTable {
  std::optional<std::string> catalog, schema;
  TableRow row;
};

class OdbcBackend final : public Backend {
 public:
  explicit OdbcBackend(OdbcOptions options) : options_(options) {}

  void Open(const std::string& target, const std::string& user, const std::string& password,
            const std::string& database) override {
    // A connect may wait for the server as long as a statement can.
    if (CancelInForce())
      throw NotSentError(Diagnostic{kHrCanceled,
                                    "Operation canceled: no connection to the ODBC data source '" +
                                        MaskOdbcSecrets(target) +
                                        "' was made, as a cancel of this process's database calls is in force",
                                    0, "ODBC", "HY008"});
    auto c = std::make_shared<Conn>();
    c->password = password;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c->env)))
      c->Own(kHrFail, "The ODBC driver manager cannot be initialised", "HY001");
    c->Check(SQLSetEnvAttr(c->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
             SQL_HANDLE_ENV, c->env, "Choosing ODBC 3");
    c->Check(SQLAllocHandle(SQL_HANDLE_DBC, c->env, &c->dbc), SQL_HANDLE_ENV, c->env, "Allocating a connection");

    SQLRETURN rc;
    if (IsPlainDsn(target) && database.empty()) {
      std::u16string dsn = Utf8ToUtf16(target), uid = Utf8ToUtf16(user), pwd = Utf8ToUtf16(password);
      rc = SQLConnectW(c->dbc, W(dsn), static_cast<SQLSMALLINT>(dsn.size()), W(uid),
                       static_cast<SQLSMALLINT>(uid.size()), W(pwd), static_cast<SQLSMALLINT>(pwd.size()));
    } else {
      std::u16string cs = Utf8ToUtf16(BuildOdbcConnectionString(target, user, password, database));
      SQLSMALLINT outLen = 0;
      rc = SQLDriverConnectW(c->dbc, nullptr, W(cs), static_cast<SQLSMALLINT>(cs.size()), nullptr, 0, &outLen,
                             SQL_DRIVER_NOPROMPT);
    }
    if (Failed(rc)) {
      std::vector<Diagnostic> d = c->Diagnostics(SQL_HANDLE_DBC, c->dbc);
      const std::string where = "Cannot connect to the ODBC data source '" + MaskOdbcSecrets(target) + "'";
      if (d.empty()) d.push_back(Diagnostic{kHrFail, where, 0, c->source, "08001"});
      else d.front().description = where + ": " + d.front().description;
      // The driver manager may repeat part of the connection string (a brace never
      // closed makes the rest of it a driver's name): MaskSecret takes its password
      // values too.
      for (Diagnostic& x : d) MaskSecret(x.description, password);
      throw BackendError(std::move(d));
    }
    c->connected = true;
    c->source = Info(*c, SQL_DRIVER_NAME);
    if (c->source.empty()) c->source = "ODBC";
    c->dbms = Info(*c, SQL_DBMS_NAME);
    c->searchEscape = Info(*c, SQL_SEARCH_PATTERN_ESCAPE);
    c->driverCancel = DriverCancel(c->source);
    c->sqlite = c->dbms == "SQLite";
    c->datesAsText = c->sqlite || c->dbms.find("PostgreSQL") != std::string::npos;
    SQLUSMALLINT active = 0;
    SQLGetInfo(c->dbc, SQL_MAX_CONCURRENT_ACTIVITIES, &active, sizeof active, nullptr);
    c->singleStatement = options_.singleActiveStatement || active == 1;
    SQLUSMALLINT onCommit = SQL_CB_DELETE, onRollback = SQL_CB_DELETE;
    if (SQL_SUCCEEDED(SQLGetInfo(c->dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &onCommit, sizeof onCommit, nullptr)) &&
        SQL_SUCCEEDED(SQLGetInfo(c->dbc, SQL_CURSOR_ROLLBACK_BEHAVIOR, &onRollback, sizeof onRollback, nullptr)))
      c->keepPrepared = onCommit != SQL_CB_DELETE && onRollback != SQL_CB_DELETE;
    conn_ = std::move(c);
  }

  std::unique_ptr<Cursor> Execute(const std::string& sql, const std::vector<Value>& params, long* affected) override {
    Conn& c = Ready();
    c.MakeRoom();
    // A statement with parameters is prepared once and kept for its next run (see Conn);
    // one without runs directly, as its values are in its text.
    const bool keep = !params.empty() && c.keepPrepared;
    const SQLHSTMT taken = keep ? c.Take(sql) : SQL_NULL_HSTMT;
    Stmt st = taken ? Stmt(taken) : Stmt(c);
    std::u16string direct;
    if (!taken) {
      std::string text = sql;
      if (c.sqlite) {
        try {
          text = RewriteForSqlite(sql);
        } catch (BackendError& e) {
          for (Diagnostic& d : e.Diagnostics()) d.source = c.source;
          throw;
        }
      }
      std::u16string wide = Utf8ToUtf16(text);
      if (keep)
        c.Check(SQLPrepareW(st.h, W(wide), static_cast<SQLINTEGER>(wide.size())), SQL_HANDLE_STMT, st.h,
                "Preparing a statement");
      else
        direct = std::move(wide);
    }
    // Hands a kept statement back to the connection however this call ends, unless a
    // cursor took it over.
    struct Giveback {
      Conn& c;
      Stmt& st;
      const std::string* sql;
      ~Giveback() {
        if (sql && st.h) c.Keep(*sql, st.Release());
      }
    } giveback{c, st, keep ? &sql : nullptr};
    // The parameters stay where they were bound until the statement has run: texts as
    // UTF-16, numbers as numbers, dates as timestamps (a date text would be read by the
    // server's language settings).
    std::vector<std::u16string> values(params.size());
    std::vector<SQLLEN> lengths(params.size());
    std::vector<std::int64_t> integers(params.size());
    std::vector<double> reals(params.size());
    std::vector<SQL_TIMESTAMP_STRUCT> stamps(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Value& v = params[i];
      const auto pos = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN bound;
      if (v.kind == Value::kInt || v.kind == Value::kBool) {
        integers[i] = v.i;
        lengths[i] = 0;
        bound = SQLBindParameter(st.h, pos, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &integers[i], 0,
                                 &lengths[i]);
      } else if (v.kind == Value::kReal) {
        reals[i] = v.d;
        lengths[i] = 0;
        bound = SQLBindParameter(st.h, pos, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &reals[i], 0, &lengths[i]);
      } else if (v.kind == Value::kDate && !c.sqlite) {
        com::DateFields f;
        if (!com::OleDateToFields(v.d, &f))
          c.Own(static_cast<std::int32_t>(0x80040E07u),
                "Parameter " + std::to_string(pos) + " is not a date of the years 100 to 9999", "22007");
        stamps[i] = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(f.year), static_cast<SQLUSMALLINT>(f.month),
                                         static_cast<SQLUSMALLINT>(f.day), static_cast<SQLUSMALLINT>(f.hour),
                                         static_cast<SQLUSMALLINT>(f.minute), static_cast<SQLUSMALLINT>(f.second), 0};
        lengths[i] = 0;
        bound = SQLBindParameter(st.h, pos, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0,
                                 &stamps[i], 0, &lengths[i]);
      } else {
        SQLULEN size = 1;
        SQLSMALLINT type = SQL_WVARCHAR;
        if (v.kind == Value::kNull) {
          lengths[i] = SQL_NULL_DATA;
        } else {
          // A SQLite database behind the driver keeps dates as their text.
          values[i] = Utf8ToUtf16(v.kind == Value::kDate ? DateText(v.d) : v.text);
          lengths[i] = static_cast<SQLLEN>(values[i].size() * sizeof(SQLWCHAR));
          size = std::max<SQLULEN>(values[i].size(), 1);
          if (values[i].size() > 4000) type = SQL_WLONGVARCHAR;
        }
        bound = SQLBindParameter(st.h, pos, SQL_PARAM_INPUT, SQL_C_WCHAR, type, size, 0, W(values[i]),
                                 static_cast<SQLLEN>(values[i].size() * sizeof(SQLWCHAR)), &lengths[i]);
      }
      c.Check(bound, SQL_HANDLE_STMT, st.h, "Binding a parameter");
    }
    const SQLHSTMT cancelHandle = c.CancelHandle(st.h);
    {
      // A cancel put in force from here on finds the statement running; one in force
      // already keeps it from the database.
      std::lock_guard<std::mutex> lock(c.runLock);
      if (CancelInForce() && !IsOwnStatement(sql)) c.NotSent();
      c.running = cancelHandle;
      c.cancelled = false;
    }
    const SQLRETURN rc =
        keep ? SQLExecute(st.h) : SQLExecDirectW(st.h, W(direct), static_cast<SQLINTEGER>(direct.size()));
    bool cancelled;
    {
      std::lock_guard<std::mutex> lock(c.runLock);
      c.running = SQL_NULL_HSTMT;
      cancelled = c.cancelled;
    }
    if (affected) *affected = 0;
    if (rc == SQL_NO_DATA) return nullptr;  // a searched update or delete that matched nothing
    if (Failed(rc) && cancelled) {
      // The driver's own words follow (a server's "canceling statement due to user request").
      std::vector<Diagnostic> d = c.Diagnostics(SQL_HANDLE_STMT, st.h);
      d.insert(d.begin(), Diagnostic{kHrCanceled,
                                     "Operation canceled: the statement was cancelled while it ran or waited on the "
                                     "database (a lock another session holds, say)",
                                     0, c.source, "HY008"});
      throw BackendError(std::move(d));
    }
    c.Check(rc, SQL_HANDLE_STMT, st.h, "Running a statement");
    SQLSMALLINT count = 0;
    c.Check(SQLNumResultCols(st.h, &count), SQL_HANDLE_STMT, st.h, "Reading the result columns");
    if (count == 0) {
      SQLLEN rows = 0;
      if (SQL_SUCCEEDED(SQLRowCount(st.h, &rows)) && rows > 0 && affected) *affected = static_cast<long>(rows);
      return nullptr;
    }
    std::vector<ColumnInfo> columns;
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) columns.push_back(Describe(c, st.h, i));
    auto cursor = std::make_unique<OdbcCursor>(conn_, st.h, std::move(columns), keep ? sql : std::string());
    st.Release();
    return cursor;
  }

  void Begin() override {
    Conn& c = Ready();
    if (c.inTransaction)
      c.Own(kHrTransactionExists, "Only one transaction can be active on this session", "25000");
    c.MakeRoom();
    RestoreIsolation(c, true);
    SetAutocommit(c, false);
    c.inTransaction = true;
  }
  // A transaction that only reads, and sees one committed state from its first statement to
  // its end: the isolation level SERIALIZABLE for its duration, where the driver offers it
  // (a snapshot on Oracle and PostgreSQL, read locks kept to its end on SQL Server); the
  // connection's own level is set back when it ends. A driver without the level begins the
  // transaction at the one it has.
  void BeginRead() override {
    Conn& c = Ready();
    if (c.inTransaction)
      c.Own(kHrTransactionExists, "Only one transaction can be active on this session", "25000");
    c.MakeRoom();
    RestoreIsolation(c, true);
    SQLUINTEGER offered = 0, level = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(c.dbc, SQL_TXN_ISOLATION_OPTION, &offered, sizeof offered, nullptr)) &&
        (offered & SQL_TXN_SERIALIZABLE) != 0 &&
        SQL_SUCCEEDED(SQLGetConnectAttr(c.dbc, SQL_ATTR_TXN_ISOLATION, &level, sizeof level, nullptr)) &&
        level != SQL_TXN_SERIALIZABLE) {
      c.Check(SQLSetConnectAttr(c.dbc, SQL_ATTR_TXN_ISOLATION,
                                reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_TXN_SERIALIZABLE)), SQL_IS_UINTEGER),
              SQL_HANDLE_DBC, c.dbc, "Setting the isolation level SERIALIZABLE for a transaction that reads");
      c.isolationToRestore = level;
    }
    try {
      SetAutocommit(c, false);
    } catch (const BackendError&) {
      RestoreIsolation(c, false);
      throw;
    }
    c.inTransaction = true;
  }
  void Commit() override { End(SQL_COMMIT); }
  void Rollback() override { End(SQL_ROLLBACK); }
  bool InTransaction() const override { return conn_ && conn_->inTransaction; }
  void Cancel() override {
    if (conn_) conn_->Cancel();
  }

  // Where the database has savepoints that can be released, a savepoint set at the start
  // of the transaction is released and set again: its release fails once the transaction
  // is gone.  SQL Server has no release, but counts its open transactions.  Oracle rolls
  // back only the failed statement; other databases are not checked.
  TransactionCheck TransactionChecks() const override {
    if (!conn_) return {};
    const std::string& name = conn_->dbms;
    for (const char* known : {"PostgreSQL", "SQLite", "MySQL", "MariaDB", "Firebird", "HDB"})
      if (name.find(known) != std::string::npos) return {"SAVEPOINT zep_work", "RELEASE SAVEPOINT zep_work"};
    if (name.find("SQL Server") != std::string::npos)
      return {"", "IF @@TRANCOUNT = 0 RAISERROR('The transaction is no longer open', 16, 1)"};
    return {};
  }

  // SQL Server names its savepoints with SAVE TRANSACTION; it and Oracle have no release.
  SavepointStatements Savepoints() const override {
    const std::string name = conn_ ? conn_->dbms : std::string();
    if (name.find("SQL Server") != std::string::npos)
      return {"SAVE TRANSACTION zep_object", "ROLLBACK TRANSACTION zep_object", ""};
    if (name.find("Oracle") != std::string::npos) return {"SAVEPOINT zep_object", "ROLLBACK TO SAVEPOINT zep_object", ""};
    return Backend::Savepoints();
  }

  std::string DbmsName() const override { return conn_ ? conn_->dbms : std::string(); }

  // The layer's own statements of a transaction (its mark and check, the savepoint of a
  // group) take no lock a server could make them wait for: a cancel in force lets them go
  // through, so that a transaction whose statement was cancelled can still be checked,
  // and stays what the database says it is.
  bool IsOwnStatement(const std::string& sql) const {
    const TransactionCheck check = TransactionChecks();
    const SavepointStatements savepoint = Savepoints();
    for (const std::string* own : {&check.mark, &check.check, &savepoint.set, &savepoint.rollback, &savepoint.release})
      if (!own->empty() && *own == sql) return true;
    return false;
  }

  bool ConnectionDead() const override {
    if (!conn_ || !conn_->connected) return true;
    SQLUINTEGER dead = SQL_CD_FALSE;
    return SQL_SUCCEEDED(SQLGetConnectAttr(conn_->dbc, SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER, nullptr)) &&
           dead == SQL_CD_TRUE;
  }

  std::vector<TableRow> Tables(const Restrictions& r) override {
    std::vector<TableRow> out;
    for (SourceTable& t : SourceTables(r))
      if (RestrictionMatches(r, 2, t.row.name) && RestrictionMatches(r, 3, t.row.type)) out.push_back(std::move(t.row));
    return out;
  }

  std::vector<ColumnRow> Columns(const Restrictions& r) override {
    Conn& c = Ready();
    Arg cat(Owner(r, 0)), schema(Pattern(Owner(r, 1))), table(Pattern(At(r, 2))), column(Pattern(At(r, 3)));
    const bool postgres = c.dbms.find("PostgreSQL") != std::string::npos;
    std::map<ColumnName, DomainBase> domains;
    if (postgres) domains = PostgresDomains(c, Owner(r, 1));
    std::vector<ColumnRow> out;
    for (const CatalogRow& row : Catalog(c, "Reading the columns", [&](SQLHSTMT st) {
           return SQLColumnsW(st, cat.Ptr(), cat.Len(), schema.Ptr(), schema.Len(), table.Ptr(), table.Len(),
                              column.Ptr(), column.Len());
         })) {
      if (!SameSchema(Owner(r, 1), row[1])) continue;
      ColumnRow col;
      col.table = Text(row[2]);
      col.column = Text(row[3]);
      if (!RestrictionMatches(r, 2, col.table) || !RestrictionMatches(r, 3, col.column)) continue;
      const std::string typeName = Text(row[5]);
      // SQLite's driver names the declared type but reports most of them as VARCHAR, losing
      // the scale of a DECIMAL: the declared type is read as the SQLite backend reads it.
      DeclaredType type = c.sqlite ? ExactNumeric(MapDeclaredType(typeName))
                                   : MapOdbcType(static_cast<int>(Integer(row[4]).value_or(SQL_VARCHAR)),
                                                 Integer(row[6]), Integer(row[8]));
      // psqlODBC reports PostgreSQL's money as SQL_FLOAT, a double, which keeps 15 to 17 of
      // the up to 19 digits of its 64-bit count of cents: it is the currency it is
      // (DBTYPE_CY, as a declared MONEY of SQLite), which a reader can select as its exact
      // number (CAST(... AS numeric), free of the monetary locale its text is written in).
      // A column of a domain is its base type's, which the driver, naming the domain,
      // knows only for a domain directly over it.
      if (postgres && typeName == "money") type = {kDbCy, {}, 19, {}};
      if (!domains.empty()) {
        const auto domain = domains.find({Text(row[1]), col.table, col.column});
        if (domain != domains.end())
          type = PostgresDomainType(domain->second.base, domain->second.typmod, domain->second.depth, type);
      }
      col.dbType = type.dbType;
      col.maxLength = type.maxLength;
      col.precision = type.precision;
      col.scale = type.scale;
      col.nullable = Integer(row[10]).value_or(SQL_NULLABLE_UNKNOWN) != SQL_NO_NULLS;
      col.ordinal = static_cast<std::uint32_t>(Integer(row.size() > 16 ? row[16] : std::nullopt).value_or(0));
      out.push_back(std::move(col));
    }
    std::stable_sort(out.begin(), out.end(), [](const ColumnRow& a, const ColumnRow& b) {
      return a.table != b.table ? a.table < b.table : a.ordinal < b.ordinal;
    });
    return out;
  }

  std::vector<IndexRow> Indexes(const Restrictions& r) override {
    Conn& c = Ready();
    std::vector<IndexRow> out;
    for (const SourceTable& t : SourceTables({At(r, 0), At(r, 1), At(r, 4)})) {
      if (t.row.type == "VIEW" || !RestrictionMatches(r, 4, t.row.name)) continue;
      struct Index {
        std::string name;
        bool unique = false, primary = false, expression = false;
        std::vector<std::pair<std::int64_t, std::string>> columns;  // by ORDINAL_POSITION
      };
      std::vector<Index> indexes;
      Arg cat(t.catalog), schema(t.schema), table(t.row.name);
      for (const CatalogRow& row : Catalog(c, "Reading the indexes", [&](SQLHSTMT st) {
             return SQLStatisticsW(st, cat.Ptr(), cat.Len(), schema.Ptr(), schema.Len(), table.Ptr(), table.Len(),
                                   SQL_INDEX_ALL, SQL_QUICK);
           })) {
        if (Integer(row[6]).value_or(SQL_TABLE_STAT) == SQL_TABLE_STAT || !row[5]) continue;
        const std::string name = *row[5];
        auto it = std::find_if(indexes.begin(), indexes.end(), [&](const Index& x) { return x.name == name; });
        if (it == indexes.end()) {
          indexes.push_back({name, Integer(row[3]).value_or(1) == 0, false, false, {}});
          it = indexes.end() - 1;
        }
        if (!row[8]) it->expression = true;  // an index on an expression names no column
        it->columns.emplace_back(Integer(row[7]).value_or(0), Text(row[8]));
      }
      std::erase_if(indexes, [](const Index& x) { return x.expression; });
      for (Index& ix : indexes)
        std::stable_sort(ix.columns.begin(), ix.columns.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });

      // The primary key: the unique index over exactly its columns, or its own entry when the
      // database keeps it without an index of that shape.
      std::vector<std::pair<std::int64_t, std::string>> keyColumns;
      std::string keyName;
      for (const CatalogRow& row : Catalog(c, "Reading the primary key", [&](SQLHSTMT st) {
             return SQLPrimaryKeysW(st, cat.Ptr(), cat.Len(), schema.Ptr(), schema.Len(), table.Ptr(), table.Len());
           })) {
        keyColumns.emplace_back(Integer(row[4]).value_or(0), Text(row[3]));
        if (row[5]) keyName = *row[5];
      }
      if (!keyColumns.empty()) {
        std::stable_sort(keyColumns.begin(), keyColumns.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        auto sameColumns = [&](const Index& x) {
          if (!x.unique || x.columns.size() != keyColumns.size()) return false;
          for (std::size_t k = 0; k < keyColumns.size(); ++k)
            if (x.columns[k].second != keyColumns[k].second) return false;
          return true;
        };
        auto it = std::find_if(indexes.begin(), indexes.end(), [&](const Index& x) { return sameColumns(x) && x.name == keyName; });
        if (it == indexes.end()) it = std::find_if(indexes.begin(), indexes.end(), sameColumns);
        if (it == indexes.end()) {
          indexes.push_back({"", true, true, false, keyColumns});
          it = indexes.end() - 1;
        }
        it->primary = true;
        it->name = keyName.empty() ? "PK_" + t.row.name : keyName;
      }
      RankIndexes(indexes);
      for (const Index& ix : indexes) {
        if (!RestrictionMatches(r, 2, ix.name) || !RestrictionMatches(r, 3, "1")) continue;
        for (std::size_t k = 0; k < ix.columns.size(); ++k)
          out.push_back({t.row.name, ix.name, ix.columns[k].second, ix.unique, ix.primary,
                         static_cast<std::uint32_t>(k + 1)});
      }
    }
    return out;
  }

  // SQLTables lists the schemas when asked for SQL_ALL_SCHEMAS with empty catalog and table
  // names.  The SQLite driver lists none; a SQLite database's are its databases (main,
  // temp and those attached), as the SQLite backend gives them.
  std::vector<SchemaRow> Schemata(const Restrictions& r) override {
    Conn& c = Ready();
    std::u16string all = u"%", none, databases = u"PRAGMA database_list";
    std::vector<SchemaRow> out;
    for (const CatalogRow& row : Catalog(c, "Reading the schemas", [&](SQLHSTMT st) {
           if (c.sqlite) return SQLExecDirectW(st, W(databases), static_cast<SQLINTEGER>(databases.size()));
           return SQLTablesW(st, W(none), 0, W(all), static_cast<SQLSMALLINT>(all.size()), W(none), 0, nullptr, 0);
         })) {
      if (c.sqlite) {
        if (row[1] && RestrictionMatches(r, 1, *row[1])) out.push_back({std::nullopt, *row[1]});
        continue;
      }
      if (!row[1]) continue;
      SchemaRow s{row[0], *row[1]};
      if ((!s.catalog || RestrictionMatches(r, 0, *s.catalog)) && RestrictionMatches(r, 1, s.schema))
        out.push_back(std::move(s));
    }
    std::stable_sort(out.begin(), out.end(), [](const SchemaRow& a, const SchemaRow& b) { return a.schema < b.schema; });
    return out;
  }

  std::vector<ForeignKeyRow> ForeignKeys(const Restrictions& r) override {
    Conn& c = Ready();
    std::vector<ForeignKeyRow> out;
    // The catalog functions need a table: every table of the owner is asked in turn.
    for (const SourceTable& t : SourceTables({At(r, 3), At(r, 4), At(r, 5)})) {
      if (t.row.type == "VIEW" || !RestrictionMatches(r, 5, t.row.name)) continue;
      Arg pkCat(Owner(r, 0)), pkSchema(Owner(r, 1)), pkTable(At(r, 2));
      Arg fkCat(t.catalog), fkSchema(t.schema), fkTable(t.row.name);
      std::vector<ForeignKeyRow> rows;
      for (const CatalogRow& row : Catalog(c, "Reading the foreign keys", [&](SQLHSTMT st) {
             return SQLForeignKeysW(st, pkCat.Ptr(), pkCat.Len(), pkSchema.Ptr(), pkSchema.Len(), pkTable.Ptr(),
                                    pkTable.Len(), fkCat.Ptr(), fkCat.Len(), fkSchema.Ptr(), fkSchema.Len(),
                                    fkTable.Ptr(), fkTable.Len());
           })) {
        ForeignKeyRow f;
        f.pkTable = Text(row[2]);
        f.pkColumn = Text(row[3]);
        f.fkTable = Text(row[6]);
        f.fkColumn = Text(row[7]);
        f.ordinal = static_cast<std::uint32_t>(Integer(row[8]).value_or(0));
        f.name = Text(row[11]);
        if (!RestrictionMatches(r, 2, f.pkTable) || f.fkTable != t.row.name) continue;
        rows.push_back(std::move(f));
      }
      // A reference that names no referenced column is to the referenced table's primary key.
      std::map<std::string, std::vector<std::string>> keys;
      for (ForeignKeyRow& f : rows)
        if (f.pkColumn.empty()) {
          auto key = keys.find(f.pkTable);
          if (key == keys.end()) key = keys.emplace(f.pkTable, PrimaryKeyColumns(c, t, f.pkTable)).first;
          if (f.ordinal >= 1 && f.ordinal <= key->second.size()) f.pkColumn = key->second[f.ordinal - 1];
        }
      for (ForeignKeyRow& f : GroupForeignKeys(rows)) out.push_back(std::move(f));
    }
    return out;
  }

 private:
  Conn& Ready() {
    if (!conn_ || !conn_->connected)
      throw BackendError(Diagnostic{kHrFail, "The ODBC connection is not open", 0, "ODBC", "08003"});
    return *conn_;
  }

  static std::string Info(Conn& c, SQLUSMALLINT what) {
    SQLWCHAR buf[256] = {};
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetInfoW(c.dbc, what, buf, sizeof buf - sizeof(SQLWCHAR), &len))) return {};
    return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf),
                                           std::min<std::size_t>(static_cast<std::size_t>(len) / sizeof(SQLWCHAR), 255)));
  }

  static ColumnInfo Describe(Conn& c, SQLHSTMT st, SQLUSMALLINT i) {
    std::u16string name(256, u'\0');
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    c.Check(SQLDescribeColW(st, i, W(name), static_cast<SQLSMALLINT>(name.size()), &nameLen, &type, &size, &digits,
                            &nullable),
            SQL_HANDLE_STMT, st, "Describing a result column");
    ColumnInfo info;
    info.name = Utf16ToUtf8(std::u16string_view(name.data(), std::min<std::size_t>(nameLen, name.size() - 1)));
    // A result column always has its decimal digits; only the catalog says "no scale".
    info.dbType = MapOdbcType(type, static_cast<std::int64_t>(size), digits).dbType;
    if (c.sqlite) {
      // The SQLite driver reports the declared type; with one, the column reads as the SQLite
      // backend reads it.  An expression (count(*)) has none and keeps the driver's type.
      SQLWCHAR decl[128] = {};
      SQLSMALLINT declLen = 0;
      if (SQL_SUCCEEDED(SQLColAttributeW(st, i, SQL_DESC_TYPE_NAME, decl, sizeof decl - sizeof(SQLWCHAR), &declLen,
                                         nullptr)) &&
          declLen > 0) {
        const std::string declared = Utf16ToUtf8(std::u16string_view(
            reinterpret_cast<const char16_t*>(decl), std::min<std::size_t>(declLen / sizeof(SQLWCHAR), 127)));
        info.dbType = ExactNumeric(MapDeclaredType(declared)).dbType;
      }
    }
    return info;
  }

  // Runs a catalog function and reads every row as texts (null stays absent).
  std::vector<CatalogRow> Catalog(Conn& c, const char* what, const std::function<SQLRETURN(SQLHSTMT)>& call) {
    if (CancelInForce()) c.NotSent();
    c.MakeRoom();
    Stmt st(c);
    c.Check(call(st.h), SQL_HANDLE_STMT, st.h, what);
    SQLSMALLINT count = 0;
    c.Check(SQLNumResultCols(st.h, &count), SQL_HANDLE_STMT, st.h, what);
    std::vector<CatalogRow> rows;
    Scratch scratch;
    for (;;) {
      const SQLRETURN rc = SQLFetch(st.h);
      if (rc == SQL_NO_DATA) break;
      c.Check(rc, SQL_HANDLE_STMT, st.h, what);
      CatalogRow row(static_cast<std::size_t>(count));
      for (SQLSMALLINT k = 0; k < count; ++k) {
        std::string v;
        if (GetLong(c, st.h, static_cast<SQLUSMALLINT>(k + 1), true, scratch, v)) row[static_cast<std::size_t>(k)] = std::move(v);
      }
      row.resize(std::max<std::size_t>(row.size(), 18));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // A column by its schema, table and column names.
  using ColumnName = std::tuple<std::string, std::string, std::string>;
  // The base type of a domain: its name when PostgreSQL's own, the modifier the domains
  // give it, and how many domains lie over it.
  struct DomainBase {
    std::string base;
    std::int64_t typmod = -1;
    int depth = 1;
  };

  // The columns of the tables and views of the schema prmSchema (of every schema when it
  // is absent) whose type is a domain, with the base type under their domain: one
  // query for the whole schema, the schema's name bound to it.
  std::map<ColumnName, DomainBase> PostgresDomains(Conn& c, const std::optional<std::string>& prmSchema) {
    std::string sql =
        "WITH RECURSIVE chain (domain, base, typmod, depth) AS ("
        "SELECT t.oid, t.typbasetype, t.typtypmod, 1 FROM pg_catalog.pg_type t WHERE t.typtype = 'd' "
        "UNION ALL SELECT chain.domain, t.typbasetype, t.typtypmod, chain.depth + 1 "
        "FROM chain JOIN pg_catalog.pg_type t ON t.oid = chain.base WHERE t.typtype = 'd') "
        "SELECT n.nspname, r.relname, a.attname, CASE WHEN bn.nspname = 'pg_catalog' THEN b.typname END, "
        "chain.typmod, chain.depth "
        "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class r ON r.oid = a.attrelid "
        "JOIN pg_catalog.pg_namespace n ON n.oid = r.relnamespace JOIN chain ON chain.domain = a.atttypid "
        "JOIN pg_catalog.pg_type b ON b.oid = chain.base AND b.typtype <> 'd' "
        "JOIN pg_catalog.pg_namespace bn ON bn.oid = b.typnamespace "
        "WHERE a.attnum > 0 AND NOT a.attisdropped";
    if (prmSchema) sql += " AND n.nspname = ?";
    std::u16string text = Utf8ToUtf16(sql);
    std::u16string schema = prmSchema ? Utf8ToUtf16(*prmSchema) : std::u16string();
    SQLLEN schemaBytes = static_cast<SQLLEN>(schema.size() * sizeof(SQLWCHAR));
    std::map<ColumnName, DomainBase> out;
    for (const CatalogRow& row : Catalog(c, "Reading the base types of the domains", [&](SQLHSTMT st) {
           if (prmSchema) {
             const SQLRETURN bound = SQLBindParameter(
                 st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, std::max<SQLULEN>(schema.size(), 1), 0,
                 W(schema), schemaBytes, &schemaBytes);
             if (!SQL_SUCCEEDED(bound)) return bound;
           }
           return SQLExecDirectW(st, W(text), static_cast<SQLINTEGER>(text.size()));
         })) {
      DomainBase d{Text(row[3]), Integer(row[4]).value_or(-1), static_cast<int>(Integer(row[5]).value_or(1))};
      out.emplace(ColumnName{Text(row[0]), Text(row[1]), Text(row[2])}, std::move(d));
    }
    return out;
  }

  // The owner restrictions go to the server as catalog (SQL Server's database) and schema
  // (Oracle's user); a SQLite database has neither, so they are ignored as the SQLite
  // backend ignores them.
  std::optional<std::string> Owner(const Restrictions& r, std::size_t pos) const {
    return conn_->sqlite ? std::nullopt : At(r, pos);
  }

  // A restriction for an argument that a catalog function takes as a search pattern
  // (the schema, table and column names of SQLTables and SQLColumns): a restriction names
  // one object, so its "_" and "%" (and the escape itself) are escaped with the driver's
  // search-pattern escape, which psqlODBC and the SQLite driver both honour ("zep_a" would
  // also match "zepxa").  (SQL_ATTR_METADATA_ID, which would take the names as
  // identifiers, the SQLite driver accepts and ignores.)  A driver without an escape gets
  // the name as it is.
  std::optional<std::string> Pattern(const std::optional<std::string>& prmName) const {
    const std::string& escape = conn_->searchEscape;
    if (!prmName || escape.empty()) return prmName;
    std::string out;
    out.reserve(prmName->size() + 4);
    for (std::size_t i = 0; i < prmName->size();) {
      if (prmName->compare(i, escape.size(), escape) == 0) {
        out += escape + escape;
        i += escape.size();
        continue;
      }
      const char ch = (*prmName)[i++];
      if (ch == '_' || ch == '%') out += escape;
      out += ch;
    }
    return out;
  }

  // Whether a catalog row's schema (TABLE_SCHEM) is the schema asked for, exactly: a
  // driver may answer for another schema than the one named.  psqlODBC, asked for a schema
  // named as its login (in any case) that holds no table, while the login's current schema
  // is "public", answers with public's tables, columns and indexes instead; a driver
  // without an escape matches the name as a pattern.  A row that names no schema (a
  // database without schemas) is kept.
  static bool SameSchema(const std::optional<std::string>& prmAsked, const std::optional<std::string>& prmRow) {
    return !prmAsked || !prmRow || *prmAsked == *prmRow;
  }

  // The tables and views of the owner named by r[0] (catalog) and r[1] (schema), with the
  // name r[2] when given (the caller compares names exactly), by name.  SQLite's own
  // tables, which its driver reports as plain tables, are system tables.
  std::vector<SourceTable> SourceTables(const Restrictions& r) {
    Conn& c = Ready();
    Arg cat(Owner(r, 0)), schema(Pattern(Owner(r, 1))), table(Pattern(At(r, 2)));
    std::vector<SourceTable> out;
    for (const CatalogRow& row : Catalog(c, "Reading the tables", [&](SQLHSTMT st) {
           return SQLTablesW(st, cat.Ptr(), cat.Len(), schema.Ptr(), schema.Len(), table.Ptr(), table.Len(), nullptr, 0);
         })) {
      if (!SameSchema(Owner(r, 1), row[1])) continue;
      SourceTable t{row[0], row[1], {Text(row[2]), Text(row[3])}};
      if (c.sqlite && t.row.type == "TABLE" && t.row.name.rfind("sqlite_", 0) == 0) t.row.type = "SYSTEM TABLE";
      out.push_back(std::move(t));
    }
    std::stable_sort(out.begin(), out.end(), [](const SourceTable& a, const SourceTable& b) { return a.row.name < b.row.name; });
    return out;
  }

  std::vector<std::string> PrimaryKeyColumns(Conn& c, const SourceTable& near, const std::string& table) {
    Arg cat(near.catalog), schema(near.schema), name(table);
    std::vector<std::pair<std::int64_t, std::string>> keys;
    for (const CatalogRow& row : Catalog(c, "Reading the primary key", [&](SQLHSTMT st) {
           return SQLPrimaryKeysW(st, cat.Ptr(), cat.Len(), schema.Ptr(), schema.Len(), name.Ptr(), name.Len());
         }))
      keys.emplace_back(Integer(row[4]).value_or(0), Text(row[3]));
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& k : keys) out.push_back(std::move(k.second));
    return out;
  }

  // Sets back the isolation level a read transaction changed, once no transaction is open.
  // At the end of the transaction a failure is left for the next begin (prmReport false),
  // which reports it and begins nothing: a transaction must not run at a level it did not
  // ask for.
  void RestoreIsolation(Conn& c, bool prmReport) {
    if (c.isolationToRestore == 0) return;
    const SQLRETURN rc = SQLSetConnectAttr(c.dbc, SQL_ATTR_TXN_ISOLATION,
                                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(c.isolationToRestore)),
                                           SQL_IS_UINTEGER);
    if (SQL_SUCCEEDED(rc)) {
      c.isolationToRestore = 0;
      return;
    }
    if (prmReport) c.Check(rc, SQL_HANDLE_DBC, c.dbc, "Setting the isolation level back after a transaction that read");
  }

  void SetAutocommit(Conn& c, bool on) {
    c.Check(SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                              SQL_IS_UINTEGER),
            SQL_HANDLE_DBC, c.dbc, on ? "Switching autocommit on" : "Switching autocommit off");
  }

  // Commits or rolls back, then the connection commits each statement again.  A failed
  // commit leaves the transaction open, so that it can still be rolled back.  A rollback
  // always ends it here: a driver that refuses it because the database holds no
  // transaction any more (the SQLite driver after SQLite rolled back by itself) has nothing
  // left to roll back, and that refusal is no failure; any other refusal is reported, and
  // the next transaction can begin all the same.
  void End(SQLSMALLINT how) {
    Conn& c = Ready();
    if (!c.inTransaction) c.Own(kHrNoTransaction, "No transaction is active on this session", "25000");
    c.MakeRoom();
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, c.dbc, how);
    if (how == SQL_COMMIT || !Failed(rc)) {
      c.Check(rc, SQL_HANDLE_DBC, c.dbc, "Committing");
      c.inTransaction = false;
      SetAutocommit(c, true);
      RestoreIsolation(c, false);
      return;
    }
    std::vector<Diagnostic> refused = c.Diagnostics(SQL_HANDLE_DBC, c.dbc);
    c.inTransaction = false;
    if (c.sqlite) ResyncSqlite(c);
    try {
      SetAutocommit(c, true);
    } catch (const BackendError&) {
    }
    RestoreIsolation(c, false);
    const bool nothingToRollBack =
        std::any_of(refused.begin(), refused.end(), [](const Diagnostic& d) {
          std::string text = d.description;
          std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
          return d.sqlState == "25000" || d.sqlState == "25P01" || text.find("no transaction is active") != std::string::npos;
        });
    if (nothingToRollBack) return;
    if (refused.empty()) refused.push_back(Diagnostic{kHrFail, "Rolling back failed without a message from the driver", 0, c.source, "HY000"});
    throw BackendError(std::move(refused));
  }

  // The SQLite driver keeps its own note that a transaction is open, which a rollback that
  // SQLite refuses (it rolled back by itself) leaves set: the driver would then send the
  // next transaction's statements without beginning it, each committed by itself.  A
  // transaction begun under the driver and rolled back through it clears the note.
  void ResyncSqlite(Conn& c) {
    Stmt st(c);
    std::u16string text = u"BEGIN";
    // Should SQLite still hold a transaction, BEGIN fails and the rollback is tried again.
    SQLExecDirectW(st.h, W(text), SQL_NTS);
    SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_ROLLBACK);
  }

  OdbcOptions options_;
  std::shared_ptr<Conn> conn_;
};

}  // namespace

std::unique_ptr<Backend> NewOdbcBackend(OdbcOptions options) { return std::make_unique<OdbcBackend>(options); }

}  // namespace ado::detail
