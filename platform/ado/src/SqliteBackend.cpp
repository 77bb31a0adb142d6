#include "SqliteBackend.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <map>
#include <unordered_map>

#include "OleDate.h"
#include "SqlRewrite.h"
#include "SqliteTypes.h"

namespace ado::detail {

namespace {

constexpr const char* kSource = "SQLite";

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithNoCase(const std::string& s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Upper(s[i]) != Upper(prefix[i])) return false;
  return true;
}

// Number and SQLSTATE of a SQLite result code, as the Errors collection reports them.
Diagnostic MakeDiagnostic(int rc, std::string description) {
  Diagnostic d;
  d.nativeError = rc;
  d.source = kSource;
  d.description = std::move(description);
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT: d.number = kHrIntegrity; d.sqlState = "23000"; break;
    case SQLITE_ERROR: d.number = kHrErrorsInCommand; d.sqlState = "42000"; break;
    case SQLITE_CANTOPEN: d.number = kHrFail; d.sqlState = "08001"; break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: d.number = kHrFail; d.sqlState = "HYT00"; break;
    default: d.number = kHrFail; d.sqlState = "HY000"; break;
  }
  return d;
}

struct Db;

// The wait of this thread for a locked database: the busy handler (WaitWhileBusy) notes
// when it began and when it last looked, so that a statement that gave up can say how
// long it waited, and for which time-out.
struct BusyWait {
  sqlite3* db = nullptr;
  std::chrono::steady_clock::time_point first;
  std::chrono::steady_clock::time_point last;
  std::chrono::milliseconds timeout{0};
};
thread_local BusyWait tBusyWait;

bool GivesUpWaiting(Db& prmDb);
std::chrono::milliseconds BusyTimeoutOf(const Db& prmDb);

// How long the busy handler sleeps between two tries for a lock. SQLite's own handler
// (sqlite3_busy_timeout) sleeps longer the longer it waits, up to 100 ms between tries: a
// writer that takes the lock again within a few tens of milliseconds of letting it go (a
// loop of short transactions, another server's job log) then wins nearly every try, and
// a waiter gives up at its busy time-out although the database was free again and again.
// Nothing tells a waiter that another process has let the lock go (sqlite3_unlock_notify
// serves only connections that share a cache in one process), so it must look, and often:
// a try costs a lock call on the file, a thousand a second cost little beside the wait.
constexpr std::chrono::milliseconds kBusyRetry{1};

// The busy handler of a connection (in the place of sqlite3_busy_timeout): tries again
// every kBusyRetry until the time-out has passed since the wait began, and gives up at
// once when the statement is cancelled, or a cancel is in force for the process
// (sqlite3_interrupt does not end this wait: SQLite only looks at it between the
// handler's calls).
int WaitWhileBusy(void* prmDb, int prmCount) {
  using namespace std::chrono;
  Db& db = *static_cast<Db*>(prmDb);
  if (GivesUpWaiting(db)) return 0;
  const milliseconds timeout = BusyTimeoutOf(db);
  const steady_clock::time_point now = steady_clock::now();
  if (prmCount == 0) tBusyWait = BusyWait{nullptr, now, now, timeout};
  tBusyWait.last = now;
  const milliseconds waited = duration_cast<milliseconds>(now - tBusyWait.first);
  if (waited >= timeout) return 0;
  std::this_thread::sleep_for(std::min(kBusyRetry, timeout - waited));
  tBusyWait.last = steady_clock::now();
  return 1;
}

// The text of a lock that made a statement give up: the database, and what happened. A
// wait that ran out of its busy time-out says so, with how long it tried: no single lock
// need have lasted that long (a busy writer takes the lock again and again), only no try
// found it free. Without the handler's notes SQLite gave up at once, as it does when
// waiting could only deadlock with the other writer.
std::string LockText(sqlite3* db, const std::string& prmWhy) {
  using namespace std::chrono;
  const char* file = sqlite3_db_filename(db, "main");
  const std::string named = prmWhy + ": the SQLite database '" + (file != nullptr ? file : "") + "'";
  // The handler's notes are this statement's when it looked a moment ago.
  if (steady_clock::now() - tBusyWait.last < milliseconds(250)) {
    const long long waited = duration_cast<milliseconds>(tBusyWait.last - tBusyWait.first).count();
    return named + ": could not get its lock within the busy time-out of " + std::to_string(tBusyWait.timeout.count()) +
           " ms (other connections held it at every try, for " + std::to_string(waited) +
           " ms); run again when they let it go";
  }
  return named + " is held by another connection; waited 0 ms; run again once it is released";
}

// The text of a statement that failed because it was cancelled (Connection::Cancel, or a
// cancel in force) while it waited for a lock or ran.
Diagnostic CancelledDiagnostic(sqlite3* db, int code) {
  const char* file = sqlite3_db_filename(db, "main");
  const bool waited = (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
  Diagnostic d = MakeDiagnostic(code, std::string("Operation canceled: the statement was cancelled while it ") +
                                          (waited ? "waited for the SQLite database '" : "ran on the SQLite database '") +
                                          (file != nullptr ? file : "") +
                                          (waited ? "', which another connection holds locked" : "'"));
  d.number = kHrCanceled;
  d.sqlState = "HY008";
  return d;
}

// The open database whose call runs on this thread (see Running), for Fail to tell a
// cancelled statement from any other failure.
thread_local const Db* tRunning = nullptr;
bool CancelledBy(sqlite3* db, int code);

[[noreturn]] void Fail(sqlite3* db, int rc) {
  const int ext = db ? sqlite3_extended_errcode(db) : rc;
  const int code = ext ? ext : rc;
  if (db != nullptr && CancelledBy(db, code)) throw BackendError(CancelledDiagnostic(db, code));
  std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (db != nullptr && ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED)) why = LockText(db, why);
  throw BackendError(MakeDiagnostic(code, why));
}

// How a column's values are read: its declared type decides before the storage class.
enum class Reading : std::uint8_t { kPlain, kDate, kBool };

// The columns of a select as a cursor reads them, worked out once per prepared statement.
struct Shape {
  std::vector<ColumnInfo> columns;
  std::vector<Reading> readings;
  int reprepared = 0;  // SQLITE_STMTSTATUS_REPREPARE when worked out: a new schema makes it stale
  std::uint64_t id = 0;  // Cursor::ColumnsId: unique to this shape in the process
};

// The ids of shapes, one per shape ever made (never 0).
std::atomic<std::uint64_t> gShapeIds{0};

// The open database, shared by the backend and the cursors it hands out, so that a
// recordset kept after its connection went still reads from an open handle.
//
// Statements with parameters are run again and again with other values (a row's insert,
// update and key lookup): their prepared form is kept, by command text. An entry stays in
// place while its statement runs (marked in use), so that a run costs one look-up of its
// text and no copy of it. A statement not in use has been reset: it holds no lock (its
// parameters are bound afresh before its next step).
struct Db {
  sqlite3* handle = nullptr;
  // How long a statement waits for a database another connection holds locked (the
  // busy handler's; kept here, as the handle may outlive its backend).
  std::chrono::milliseconds busyTimeout{0};
  // Whether a call runs on the handle (kRunning), and whether it was cancelled since it
  // began (kCancelled); set by the call's own thread (Running), and by Cancel from any.
  enum : int { kIdle, kRunning, kCancelled };
  std::atomic<int> run{kIdle};

  // Cancels the call that runs now, if any: the busy handler sees it at its next look,
  // and sqlite3_interrupt ends a statement that runs. A call that begins later is not
  // cancelled (SQLite clears an interrupt when the next statement starts with none
  // running); only a cancel in force for the process (CancelInForce) reaches it, and then
  // only where it would wait for a lock.
  void Cancel() {
    int expected = kRunning;
    if (run.compare_exchange_strong(expected, kCancelled)) sqlite3_interrupt(handle);
  }
  struct Kept {
    sqlite3_stmt* st = nullptr;
    std::shared_ptr<const Shape> shape;  // of a select, once a cursor has worked it out
    bool inUse = false;
  };
  std::unordered_map<std::string, Kept> kept;  // entries keep their address until erased
  static constexpr std::size_t kMaxKept = 64;

  // The kept statement of `sql`, now in use; null when there is none or it is in use.
  Kept* Take(const std::string& sql) {
    auto found = kept.find(sql);
    if (found == kept.end() || found->second.inUse) return nullptr;
    found->second.inUse = true;
    return &found->second;
  }
  // Keeps `st`, just prepared for `sql`, as in use; null (and `st` stays the caller's)
  // when `sql` has a statement already. Too many kept: those not in use are finalized.
  Kept* Add(const std::string& sql, sqlite3_stmt* st) {
    if (kept.size() >= kMaxKept) {
      for (auto it = kept.begin(); it != kept.end();) {
        if (it->second.inUse) {
          ++it;
        } else {
          sqlite3_finalize(it->second.st);
          it = kept.erase(it);
        }
      }
    }
    auto added = kept.emplace(sql, Kept{st, nullptr, true});
    return added.second ? &added.first->second : nullptr;
  }
  // Resets the statement of `k` and marks it free for the next run of its text. Its
  // parameters keep their values (texts bound in place point at storage that may be gone):
  // the next run binds every one before it steps.
  void GiveBack(Kept* k, const std::shared_ptr<const Shape>& shape) {
    sqlite3_reset(k->st);
    // Mostly the shape it has already: kept without a count taken and dropped.
    if (shape && k->shape != shape) k->shape = shape;
    k->inUse = false;
  }
  ~Db() {
    for (auto& k : kept) sqlite3_finalize(k.second.st);
    if (handle) sqlite3_close_v2(handle);
  }
};

bool CancelledNow(const Db& prmDb) { return prmDb.run.load(std::memory_order_relaxed) == Db::kCancelled; }

// A cancel in force for the process counts as the running call's own: the call then fails
// as a cancelled one (CancelledBy).
bool GivesUpWaiting(Db& prmDb) {
  if (CancelInForce()) {
    int expected = Db::kRunning;
    prmDb.run.compare_exchange_strong(expected, Db::kCancelled);
    return true;
  }
  return CancelledNow(prmDb);
}
std::chrono::milliseconds BusyTimeoutOf(const Db& prmDb) { return prmDb.busyTimeout; }

bool CancelledBy(sqlite3* db, int code) {
  const int primary = code & 0xff;
  return tRunning != nullptr && tRunning->handle == db && CancelledNow(*tRunning) &&
         (primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_INTERRUPT);
}

// Marks a call on `db` as running for its duration, so that Cancel can reach it.
class Running {
 public:
  explicit Running(Db& prmDb) : db_(prmDb), outer_(tRunning) {
    db_.run.store(Db::kRunning);
    tRunning = &db_;
  }
  ~Running() {
    db_.run.store(Db::kIdle);
    tRunning = outer_;
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  Db& db_;
  const Db* outer_;
};

// Finalizes a statement when it goes out of scope.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() {
    if (s) sqlite3_finalize(s);
  }
};

void Prepare(sqlite3* db, const std::string& sql, Stmt& st) {
  const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st.s, nullptr);
  if (rc != SQLITE_OK) Fail(db, rc);
}


Reading ReadingOf(std::uint16_t dbType) {
  switch (dbType) {
    case kDbDbDate:
    case kDbDbTime:
    case kDbDbTimestamp:
    case kDbDate: return Reading::kDate;
    case kDbBool: return Reading::kBool;
    default: return Reading::kPlain;
  }
}

// Reads a cell into `v`, reusing its text storage.
void ReadValue(sqlite3_stmt* st, int col, Reading how, Value& v) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL:
      v.kind = Value::kNull;
      return;
    case SQLITE_INTEGER:
      v.i = sqlite3_column_int64(st, col);
      if (how == Reading::kBool) {
        v.kind = Value::kBool;
        v.i = v.i != 0;
      } else {
        v.kind = Value::kInt;
      }
      return;
    case SQLITE_FLOAT:
      v.d = sqlite3_column_double(st, col);
      if (how == Reading::kBool) {
        v.kind = Value::kBool;
        v.i = v.d != 0;
      } else {
        v.kind = Value::kReal;
      }
      return;
    case SQLITE_TEXT: {
      const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      const int n = sqlite3_column_bytes(st, col);
      if (how == Reading::kDate) {
        if (auto d = OleDateFromText(std::string_view(p, static_cast<std::size_t>(n)))) {
          v.kind = Value::kDate;
          v.d = *d;
          return;
        }
      }
      v.kind = Value::kText;
      v.text.assign(p, static_cast<std::size_t>(n));
      return;
    }
    default: {
      const void* p = sqlite3_column_blob(st, col);
      const int n = sqlite3_column_bytes(st, col);
      v.kind = Value::kBlob;
      if (n > 0) {
        v.text.assign(static_cast<const char*>(p), static_cast<std::size_t>(n));
      } else {
        v.text.clear();
      }
      return;
    }
  }
}

class SqliteCursor final : public Cursor {
 public:
  // Takes over a statement whose first step has run; `onRow` tells whether it gave a row.
  // A statement of a `kept` entry goes back to it when its rows are done; any other is
  // finalized. `shape` is the statement's shape from an earlier run, if it is still good.
  SqliteCursor(std::shared_ptr<Db> db, sqlite3_stmt* st, bool onRow, Db::Kept* kept = nullptr,
               std::shared_ptr<const Shape> shape = nullptr)
      : db_(std::move(db)), st_(st), onRow_(onRow), kept_(kept) {
    const int reprepared = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (!shape || shape->reprepared != reprepared) {
      auto made = std::make_shared<Shape>();
      made->reprepared = reprepared;
      made->id = gShapeIds.fetch_add(1, std::memory_order_relaxed) + 1;
      const int n = sqlite3_column_count(st);
      made->columns.reserve(static_cast<std::size_t>(n));
      made->readings.reserve(static_cast<std::size_t>(n));
      for (int c = 0; c < n; ++c) {
        const char* decl = sqlite3_column_decltype(st, c);
        ColumnInfo info;
        const char* name = sqlite3_column_name(st, c);
        info.name = name ? name : "";
        info.dbType = MapDeclaredType(decl ? decl : "").dbType;
        made->columns.push_back(std::move(info));
        made->readings.push_back(decl ? ReadingOf(made->columns.back().dbType) : Reading::kPlain);
      }
      shape = std::move(made);
    }
    shape_ = std::move(shape);
    if (!onRow_) Finish();  // no row at all: release the statement now
  }
  ~SqliteCursor() override { Finish(); }

  const std::vector<ColumnInfo>& Columns() const override { return shape_->columns; }
  std::uint64_t ColumnsId() const override { return shape_->id; }

  bool Fetch(std::vector<Row>& rows, std::size_t& used, std::size_t max) override {
    while (st_ && max > 0) {
      if (!onRow_) {
        Running running(*db_);
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_DONE) {
          Finish();
          break;
        }
        if (rc != SQLITE_ROW) {
          // Keep the message before the statement goes: finalizing may overwrite it.
          const int code = sqlite3_extended_errcode(db_->handle);
          Diagnostic d = CancelledBy(db_->handle, code) ? CancelledDiagnostic(db_->handle, code)
                                                        : MakeDiagnostic(code, sqlite3_errmsg(db_->handle));
          Finish();
          throw BackendError(std::move(d));
        }
      }
      onRow_ = false;
      if (used == rows.size()) rows.emplace_back();
      Row& row = rows[used++];
      const std::size_t n = shape_->columns.size();
      row.resize(n);
      for (std::size_t c = 0; c < n; ++c) ReadValue(st_, static_cast<int>(c), shape_->readings[c], row[c]);
      --max;
    }
    return st_ != nullptr;
  }

 private:
  // Ends the statement as soon as its rows are done, so an exhausted recordset that is
  // kept around holds no read lock.
  void Finish() {
    if (st_) {
      if (kept_) {
        db_->GiveBack(kept_, shape_);
        kept_ = nullptr;
      } else {
        sqlite3_finalize(st_);
      }
      st_ = nullptr;
    }
  }

  std::shared_ptr<Db> db_;
  sqlite3_stmt* st_;
  bool onRow_;
  Db::Kept* kept_;
  std::shared_ptr<const Shape> shape_;
};

// The URI parameter mode=rwc asks SQLite to create the file; only then may the open create.
// The "name=value" parameters of a file: URI, as written (none for a plain file name).
std::vector<std::string_view> UriParameters(const std::string& target) {
  std::vector<std::string_view> parameters;
  if (!StartsWithNoCase(target, "file:")) return parameters;
  const std::size_t q = target.find('?');
  if (q == std::string::npos) return parameters;
  std::size_t i = q + 1;
  while (i <= target.size()) {
    std::size_t amp = target.find('&', i);
    if (amp == std::string::npos) amp = target.size();
    std::string_view p(target.data() + i, amp - i);
    parameters.push_back(p.substr(0, p.find('#')));
    i = amp + 1;
  }
  return parameters;
}

bool UriAsksToCreate(const std::string& target) {
  for (std::string_view p : UriParameters(target))
    if (p == "mode=rwc") return true;
  return false;
}

// Why a file: URI's busy time-out cannot be used, or "": it is given once, as a whole
// number of milliseconds from 0 to what SQLite's own busy time-out takes (an int). SQLite
// itself would read a sign, a typo or too many digits as some other wait (or none), and
// take the first of two, without a word: which one was meant would be a guess.
std::string BusyTimeoutRefusal(const std::string& target) {
  constexpr std::string_view kName = "busy_timeout=";
  const std::vector<std::string_view> parameters = UriParameters(target);
  const auto given = std::count_if(parameters.begin(), parameters.end(),
                                   [&](std::string_view p) { return p.substr(0, kName.size()) == kName; });
  if (given > 1) return "busy_timeout is given more than once: give it once, with the wait meant";
  for (std::string_view p : parameters) {
    if (p.substr(0, kName.size()) != kName) continue;
    const std::string_view value = p.substr(kName.size());
    const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
    const std::size_t significant = digits ? value.size() - std::min(value.find_first_not_of('0'), value.size()) : 0;
    if (digits && (significant < 10 || (significant == 10 && value.substr(value.size() - 10) <= "2147483647")))
      continue;
    return std::string(p) + " is no whole number of milliseconds from 0 to 2147483647 (how long a statement " +
           "waits for a lock another connection holds): write, say, busy_timeout=60000";
  }
  return std::string();
}

// Binds one parameter as its kind: numbers as numbers, so that a column of any affinity
// stores what a literal would have stored, and a date as SQLite's date text, written into
// `dateText` (kDateTextSize characters). With `copy` false SQLite reads texts where they
// are: the value and `dateText` must then stay until the statement has run and is reset.
void Bind(sqlite3* db, sqlite3_stmt* st, int pos, const Value& v, bool copy, char* dateText) {
  const sqlite3_destructor_type keep = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
  int rc = SQLITE_OK;
  switch (v.kind) {
    case Value::kNull: rc = sqlite3_bind_null(st, pos); break;
    case Value::kBool:
    case Value::kInt: rc = sqlite3_bind_int64(st, pos, v.i); break;
    case Value::kReal: rc = sqlite3_bind_double(st, pos, v.d); break;
    case Value::kDate: {
      if (!DateChars(v.d, dateText))
        throw BackendError(Diagnostic{static_cast<std::int32_t>(0x80040E07u),
                                      "Parameter " + std::to_string(pos) + " is not a date of the years 100 to 9999",
                                      0, kSource, "22007"});
      rc = sqlite3_bind_text(st, pos, dateText, static_cast<int>(kDateTextSize), keep);
      break;
    }
    case Value::kText:
      rc = sqlite3_bind_text(st, pos, v.text.data(), static_cast<int>(v.text.size()), keep);
      break;
    case Value::kBlob:
      rc = sqlite3_bind_blob(st, pos, v.text.data(), static_cast<int>(v.text.size()), keep);
      break;
  }
  if (rc != SQLITE_OK) Fail(db, rc);
}

std::string QuoteName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string ColumnText(sqlite3_stmt* st, int c) {
  const unsigned char* p = sqlite3_column_text(st, c);
  return p ? reinterpret_cast<const char*>(p) : "";
}

class SqliteBackend final : public Backend {
 public:
  explicit SqliteBackend(std::chrono::milliseconds busyTimeout) : busyTimeout_(busyTimeout) {}

  void Open(const std::string& target, const std::string&, const std::string&, const std::string&) override {
    auto db = std::make_shared<Db>();
    db->busyTimeout = busyTimeout_;
    // Serialized: SQLite locks the handle around every call on it. A connection and its
    // recordsets are meant for one thread at a time (ado.h), but a caller that breaks that
    // rule must not be able to damage the file: two threads inside the pager of one handle
    // at once can write a page that another thread was filling (a page of zeros, say).
    // The lock costs an uncontended mutex per call.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI;
    // Before the open, which may make the file.
    const std::string refusal = BusyTimeoutRefusal(target);
    if (!refusal.empty()) {
      Diagnostic d = MakeDiagnostic(SQLITE_MISUSE, "Cannot open the SQLite database '" + target + "': " + refusal);
      d.number = kHrFail;
      d.sqlState = "08001";
      throw BackendError(std::move(d));
    }
    if (UriAsksToCreate(target)) flags |= SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(target.c_str(), &db->handle, flags, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_extended_result_codes(db->handle, 1);
      // A file: URI may give its own time-out (busy_timeout=<ms>), which SQLite passes by.
      db->busyTimeout = std::chrono::milliseconds(
          sqlite3_uri_int64(sqlite3_db_filename(db->handle, "main"), "busy_timeout", db->busyTimeout.count()));
      sqlite3_busy_handler(db->handle, &WaitWhileBusy, db.get());
      // The first read of the file happens here: a file that is not a database fails now.
      // The file's journal mode is its owner's and stays as it is; a file that cannot be
      // written (read-only medium or file mode) has been opened read-only and serves reads.
      // A wait for a lock here gives up at once while a cancel is in force.
      Running running(*db);
      rc = sqlite3_exec(db->handle, "PRAGMA foreign_keys=ON; PRAGMA schema_version;", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK && CancelledBy(db->handle, sqlite3_extended_errcode(db->handle))) {
        Diagnostic d = CancelledDiagnostic(db->handle, sqlite3_extended_errcode(db->handle));
        d.description = "Operation canceled: the SQLite database '" + target +
                        "' was not opened: the open was cancelled while it waited for the lock another "
                        "connection holds on it";
        throw BackendError(std::move(d));
      }
    }
    if (rc != SQLITE_OK) {
      std::string why = db->handle ? sqlite3_errmsg(db->handle) : sqlite3_errstr(rc);
      const int code = db->handle ? sqlite3_extended_errcode(db->handle) : rc;
      // A lock held elsewhere is no fault of the file: say what to wait for.
      const bool locked = (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
      const std::string hint =
          locked ? " (could not get its lock within the busy time-out of " + std::to_string(db->busyTimeout.count()) +
                       " ms: other connections held it at every try; run again when they let it go)"
                 : " (the file must exist; it is never created, except by a file: URI with mode=rwc)";
      Diagnostic d = MakeDiagnostic(code, "Cannot open the SQLite database '" + target + "': " + why + hint);
      d.number = kHrFail;
      d.sqlState = "08001";
      throw BackendError(std::move(d));
    }
    db_ = std::move(db);
  }

  std::unique_ptr<Cursor> Execute(const std::string& sql, const std::vector<Value>& params, long* affected) override {
    sqlite3* db = Handle();
    Running running(*db_);
    if (affected) *affected = 0;
    // A statement with parameters is kept for its next run (see Db); one without is
    // prepared each time, as its values are in its text.
    const bool keep = !params.empty();
    Stmt st;
    Db::Kept* kept = keep ? db_->Take(sql) : nullptr;
    if (kept) {
      st.s = kept->st;
    } else {
      std::string text;
      try {
        text = RewriteForSqlite(sql);
      } catch (BackendError& e) {
        for (Diagnostic& d : e.Diagnostics()) d.source = kSource;
        throw;
      }
      Prepare(db, text, st);
      if (!st.s) return nullptr;  // only blanks and comments
      if (keep) kept = db_->Add(sql, st.s);
    }
    // Hands a kept statement back however this call ends (st.s is then its entry's, not
    // this call's to finalize).
    struct Giveback {
      Db* db;
      Stmt& st;
      Db::Kept* kept;
      ~Giveback() {
        if (kept && st.s) {
          db->GiveBack(kept, nullptr);
          st.s = nullptr;
        }
      }
    } giveback{db_.get(), st, kept};
    // A statement without columns runs to its end in this call, and its texts are read in
    // place; a select's later steps run after the call, so SQLite copies its texts. Every
    // marker gets a value at every run (the ones beyond `params` Null), so that no value of
    // an earlier run is read.
    const bool select = sqlite3_column_count(st.s) != 0;
    const int markers = sqlite3_bind_parameter_count(st.s);
    if (dateText_.size() < params.size() * kDateTextSize) dateText_.resize(params.size() * kDateTextSize);
    for (std::size_t i = 0; i < params.size(); ++i)
      Bind(db, st.s, static_cast<int>(i + 1), params[i], select, dateText_.data() + i * kDateTextSize);
    for (int i = static_cast<int>(params.size()) + 1; i <= markers; ++i) {
      const int rc = sqlite3_bind_null(st.s, i);
      if (rc != SQLITE_OK) Fail(db, rc);
    }
    if (!select) {
      const sqlite3_int64 before = sqlite3_total_changes64(db);
      int rc;
      while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) Fail(db, rc);
      // sqlite3_changes keeps the count of the last DML, so a DDL statement would repeat it.
      if (affected) *affected = sqlite3_total_changes64(db) == before ? 0 : static_cast<long>(sqlite3_changes64(db));
      return nullptr;
    }
    // A select: its first step runs now, so that its errors belong to Execute.
    const int rc = sqlite3_step(st.s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(db, rc);
    auto cursor = std::make_unique<SqliteCursor>(db_, st.s, rc == SQLITE_ROW, kept,
                                                 kept ? kept->shape : nullptr);
    st.s = nullptr;
    return cursor;
  }

  // A transaction that may write takes the write lock at once: one that took it only at its
  // first write, having read, could not wait for it (SQLite gives up at once where waiting
  // could deadlock with the other writer).
  void Begin() override {
    RequireNoTransaction();
    Exec("BEGIN IMMEDIATE");
  }
  // A transaction that only reads takes no lock until its first read, and then a read lock
  // to its end: with the write-ahead log a snapshot that writers pass by, with a rollback
  // journal the shared lock, which keeps another connection's commit waiting until this
  // transaction ends. Every read in it sees the database as it stood at that first read.
  void BeginRead() override {
    RequireNoTransaction();
    Exec("BEGIN DEFERRED");
  }
  void Commit() override {
    RequireTransaction();
    Exec("COMMIT");
  }
  void Rollback() override {
    RequireTransaction();
    Exec("ROLLBACK");
  }
  bool InTransaction() const override { return db_ && db_->handle && !sqlite3_get_autocommit(db_->handle); }
  std::string DbmsName() const override { return "SQLite"; }
  void Cancel() override {
    if (db_) db_->Cancel();
  }

  std::vector<TableRow> Tables(const Restrictions& r) override {
    Running running(OpenDb());
    std::vector<TableRow> out;
    for (TableRow& t : AllTables())
      if (RestrictionMatches(r, 2, t.name) && RestrictionMatches(r, 3, t.type)) out.push_back(std::move(t));
    return out;
  }

  std::vector<ColumnRow> Columns(const Restrictions& r) override {
    Running running(OpenDb());
    std::vector<ColumnRow> out;
    for (const TableRow& t : AllTables()) {
      if (!RestrictionMatches(r, 2, t.name)) continue;
      Stmt st;
      Prepare(Handle(), "PRAGMA table_info(" + QuoteName(t.name) + ")", st);
      std::vector<ColumnRow> cols;
      int pkCount = 0;
      int rc;
      while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        ColumnRow c;
        c.table = t.name;
        c.column = ColumnText(st.s, 1);
        c.ordinal = static_cast<std::uint32_t>(sqlite3_column_int(st.s, 0) + 1);
        const std::string decl = ColumnText(st.s, 2);
        c.nullable = sqlite3_column_int(st.s, 3) == 0;
        if (sqlite3_column_int(st.s, 5) > 0) ++pkCount;
        const DeclaredType type = MapDeclaredType(decl);
        c.dbType = type.dbType;
        c.maxLength = type.maxLength;
        c.precision = type.precision;
        c.scale = type.scale;
        cols.push_back(std::move(c));
      }
      if (rc != SQLITE_DONE) Fail(Handle(), rc);
      // A rowid alias (INTEGER PRIMARY KEY) can never hold NULL, whatever its declaration.
      if (pkCount == 1 && t.type != "VIEW") {
        if (auto key = RowidAlias(t.name))
          for (ColumnRow& c : cols)
            if (c.column == *key) c.nullable = false;
      }
      for (ColumnRow& c : cols)
        if (RestrictionMatches(r, 3, c.column)) out.push_back(std::move(c));
    }
    return out;
  }

  std::vector<IndexRow> Indexes(const Restrictions& r) override {
    Running running(OpenDb());
    std::vector<IndexRow> out;
    for (const TableRow& t : AllTables()) {
      if (t.type == "VIEW" || !RestrictionMatches(r, 4, t.name)) continue;
      struct Index {
        std::string name;
        bool unique, primary;
        std::vector<std::string> columns;
      };
      std::vector<Index> indexes;
      {
        Stmt st;
        Prepare(Handle(), "PRAGMA index_list(" + QuoteName(t.name) + ")", st);
        int rc;
        while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
          if (sqlite3_column_int(st.s, 4) != 0) continue;  // partial index
          Index ix;
          ix.name = ColumnText(st.s, 1);
          ix.unique = sqlite3_column_int(st.s, 2) != 0;
          ix.primary = ColumnText(st.s, 3) == "pk";
          indexes.push_back(std::move(ix));
        }
        if (rc != SQLITE_DONE) Fail(Handle(), rc);
      }
      for (auto it = indexes.begin(); it != indexes.end();) {
        Stmt st;
        Prepare(Handle(), "PRAGMA index_info(" + QuoteName(it->name) + ")", st);
        bool expression = false;
        int rc;
        while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
          if (sqlite3_column_type(st.s, 2) == SQLITE_NULL) expression = true;
          it->columns.push_back(ColumnText(st.s, 2));
        }
        if (rc != SQLITE_DONE) Fail(Handle(), rc);
        it = expression ? indexes.erase(it) : it + 1;
      }
      bool hasPrimary = false;
      for (Index& ix : indexes)
        if (ix.primary) {
          ix.name = "PK_" + t.name;
          hasPrimary = true;
        }
      if (!hasPrimary)
        if (auto key = RowidAlias(t.name)) indexes.push_back({"PK_" + t.name, true, true, {*key}});
      RankIndexes(indexes);
      for (const Index& ix : indexes) {
        if (!RestrictionMatches(r, 2, ix.name) || !RestrictionMatches(r, 3, "1")) continue;
        for (std::size_t k = 0; k < ix.columns.size(); ++k)
          out.push_back({t.name, ix.name, ix.columns[k], ix.unique, ix.primary, static_cast<std::uint32_t>(k + 1)});
      }
    }
    return out;
  }

  std::vector<ForeignKeyRow> ForeignKeys(const Restrictions& r) override {
    Running running(OpenDb());
    std::vector<ForeignKeyRow> out;
    for (const TableRow& t : AllTables()) {
      if (t.type == "VIEW" || !RestrictionMatches(r, 5, t.name)) continue;
      struct Part {
        int id, seq;
        std::string parent, from, to;
      };
      std::vector<Part> parts;
      Stmt st;
      Prepare(Handle(), "PRAGMA foreign_key_list(" + QuoteName(t.name) + ")", st);
      int rc;
      while ((rc = sqlite3_step(st.s)) == SQLITE_ROW)
        parts.push_back({sqlite3_column_int(st.s, 0), sqlite3_column_int(st.s, 1), ColumnText(st.s, 2),
                         ColumnText(st.s, 3), ColumnText(st.s, 4)});
      if (rc != SQLITE_DONE) Fail(Handle(), rc);
      std::stable_sort(parts.begin(), parts.end(),
                       [](const Part& a, const Part& b) { return a.id != b.id ? a.id < b.id : a.seq < b.seq; });
      std::map<std::string, std::vector<std::string>> parentKeys;
      for (const Part& p : parts) {
        if (!RestrictionMatches(r, 2, p.parent)) continue;
        std::string to = p.to;
        if (to.empty()) {
          // No parent columns named: the reference is to the parent's primary key.
          auto found = parentKeys.find(p.parent);
          if (found == parentKeys.end()) found = parentKeys.emplace(p.parent, PrimaryKeyColumns(p.parent)).first;
          if (static_cast<std::size_t>(p.seq) < found->second.size()) to = found->second[static_cast<std::size_t>(p.seq)];
        }
        out.push_back({"", t.name, p.from, p.parent, to, static_cast<std::uint32_t>(p.seq + 1)});
      }
    }
    return out;
  }

  // The schemas of a SQLite connection are its databases (main, temp and those attached),
  // by name.
  std::vector<SchemaRow> Schemata(const Restrictions& r) override {
    Running running(OpenDb());
    std::vector<SchemaRow> out;
    Stmt st;
    Prepare(Handle(), "PRAGMA database_list", st);
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
      SchemaRow s{std::nullopt, ColumnText(st.s, 1)};
      if (RestrictionMatches(r, 1, s.schema)) out.push_back(std::move(s));
    }
    if (rc != SQLITE_DONE) Fail(Handle(), rc);
    std::stable_sort(out.begin(), out.end(), [](const SchemaRow& a, const SchemaRow& b) { return a.schema < b.schema; });
    return out;
  }

 private:
  sqlite3* Handle() const {
    if (!db_ || !db_->handle)
      throw BackendError(Diagnostic{kHrFail, "The SQLite database is not open", 0, kSource, "08003"});
    return db_->handle;
  }
  // The open database, for a call to mark as running (a schema rowset's, whose statements
  // may wait for a lock like any other).
  Db& OpenDb() {
    Handle();
    return *db_;
  }

  void Exec(const char* sql) {
    sqlite3* db = Handle();
    Running running(*db_);
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(db, rc);
  }

  void RequireNoTransaction() {
    if (InTransaction())
      throw BackendError(Diagnostic{kHrTransactionExists, "Only one transaction can be active on this session", 0,
                                    kSource, "25000"});
  }
  void RequireTransaction() {
    if (!InTransaction())
      throw BackendError(Diagnostic{kHrNoTransaction, "No transaction is active on this session", 0, kSource, "25000"});
  }

  // Tables and views of the main database, by name; sqlite_ tables are system tables.
  std::vector<TableRow> AllTables() {
    Stmt st;
    Prepare(Handle(), "SELECT name, type FROM main.sqlite_schema WHERE type IN ('table','view') ORDER BY name", st);
    std::vector<TableRow> out;
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
      TableRow t{ColumnText(st.s, 0), ColumnText(st.s, 1) == "view" ? "VIEW" : "TABLE"};
      if (t.type == "TABLE" && StartsWithNoCase(t.name, "sqlite_")) t.type = "SYSTEM TABLE";
      out.push_back(std::move(t));
    }
    if (rc != SQLITE_DONE) Fail(Handle(), rc);
    return out;
  }

  // The primary-key columns of a table in key order.
  std::vector<std::string> PrimaryKeyColumns(const std::string& table) {
    Stmt st;
    Prepare(Handle(), "PRAGMA table_info(" + QuoteName(table) + ")", st);
    std::vector<std::pair<int, std::string>> keys;
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW)
      if (int pk = sqlite3_column_int(st.s, 5); pk > 0) keys.emplace_back(pk, ColumnText(st.s, 1));
    if (rc != SQLITE_DONE) Fail(Handle(), rc);
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> out;
    for (auto& k : keys) out.push_back(std::move(k.second));
    return out;
  }

  // The column that is the table's rowid alias (an INTEGER PRIMARY KEY), if any.  Such a
  // key has no index of its own; index_list shows a "pk" index for every other primary key.
  std::optional<std::string> RowidAlias(const std::string& table) {
    std::string key;
    {
      Stmt st;
      Prepare(Handle(), "PRAGMA table_info(" + QuoteName(table) + ")", st);
      int count = 0;
      int rc;
      while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        if (sqlite3_column_int(st.s, 5) == 0) continue;
        ++count;
        std::string decl = ColumnText(st.s, 2);
        for (char& c : decl) c = Upper(c);
        key = decl == "INTEGER" ? ColumnText(st.s, 1) : std::string();
      }
      if (rc != SQLITE_DONE) Fail(Handle(), rc);
      if (count != 1 || key.empty()) return std::nullopt;
    }
    Stmt st;
    Prepare(Handle(), "PRAGMA index_list(" + QuoteName(table) + ")", st);
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW)
      if (ColumnText(st.s, 3) == "pk") return std::nullopt;  // INTEGER PRIMARY KEY DESC, WITHOUT ROWID
    if (rc != SQLITE_DONE) Fail(Handle(), rc);
    return key;
  }

  std::chrono::milliseconds busyTimeout_;
  std::shared_ptr<Db> db_;
  std::vector<char> dateText_;  // the texts of the date parameters of the running statement
};

}  // namespace

std::unique_ptr<Backend> NewSqliteBackend(std::chrono::milliseconds busyTimeout) {
  // SQLite counts every allocation under a process-wide lock for its memory statistics,
  // which nothing here reads: switched off before the library starts. Once SQLite is
  // started, by this layer or another, the call is refused and changes nothing.
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
  return std::make_unique<SqliteBackend>(busyTimeout);
}

}  // namespace ado::detail
