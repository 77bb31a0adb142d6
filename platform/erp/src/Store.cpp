// erpsim::Store: the schema of the stored classes and the SQLite file.
#include "erpsim/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

namespace erpsim {

namespace {

// True only for a non-empty run of ASCII letters, digits and underscores that does not start with
// a digit: "item_2" passes, while "2item", "a-b" and "a b" fail. CreateSchema pastes these names
// between double quotes into SQL text, so this check keeps quotes and other characters out of that
// text.
bool PlainName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }) && !(name[0] >= '0' && name[0] <= '9');
}

// A datatype whose argument type is none of these four gets an empty declared type, and SQLite
// then gives the column no type affinity.
std::string SqlType(const std::string& datatype) {
  switch (ArgumentType(datatype)) {
    case VT_I4: return "INTEGER";
    case VT_R8: return "REAL";
    case VT_DISPATCH: return "INTEGER";  // dateTime: seconds since 1970 UTC
    case VT_BSTR: return "TEXT";
    default: return "";  // any value SQLite holds
  }
}

// Appends the table of cls and then, depth first, the child tables of the classes its object and
// vector fields hold, so each parent comes before its children. seen is keyed by native name, so a
// class reached twice yields one table and a cycle of held classes ends. On the first bad name it
// returns false with error set, and the tables appended so far stay in the list.
bool AddTable(const Definitions& defs, const ClassDefinition& cls, bool child, std::vector<StoreTable>* tables,
              std::set<std::string>* seen, std::string* error) {
  if (!PlainName(cls.nativeName)) {
    *error = cls.definedAt + ": class " + cls.name + ": its native name \"" + cls.nativeName + "\" is not a plain name (letters, digits, _)";
    return false;
  }
  if (!seen->insert(cls.nativeName).second) return true;  // already there
  StoreTable t;
  t.name = cls.nativeName;
  t.className = cls.name;
  t.child = child;
  std::vector<const ClassDefinition*> held;
  // Object and vector fields become no columns. The held class is found by the field's name, and a
  // field whose name matches no class is skipped without an error.
  for (const FieldDefinition& f : cls.fields) {
    if (f.object || f.vector) {
      const ClassDefinition* d = defs.FindClass(f.name);
      if (d) held.push_back(d);
      continue;
    }
    if (!PlainName(f.column)) {
      *error = f.definedAt + ": class " + cls.name + ", field " + f.name + ": column \"" + f.column + "\" is not a plain name (letters, digits, _)";
      return false;
    }
    t.columns.push_back({f.column, f.name, f.datatype, f.length});
  }
  // Only top-level tables get a key. It is taken from the first query that is not a dll query and
  // returns one object of this class. Each of its input operands other than Company that names a
  // field adds that field's column, in operand order. Without such a query the key stays empty and
  // CreateSchema makes no unique index.
  if (!child) {
    // The key of the class's show query.
    for (const QueryDefinition& q : defs.queries) {
      if (q.dll || q.returnsMany || q.returnClass != cls.name) continue;
      for (const OperandDefinition& o : q.operands) {
        if (o.name == "Company" || o.scope == "Out") continue;
        for (const StoreColumn& c : t.columns)
          if (c.field == o.name) t.key.push_back(c.name);
      }
      break;
    }
  }
  tables->push_back(std::move(t));
  for (const ClassDefinition* d : held)
    if (!AddTable(defs, *d, true, tables, seen, error)) return false;
  return true;
}

}  // namespace

// Rebuilds the list from scratch, in the order of the stored classes. Any failure stops at once
// and leaves a partial list.
bool StoreSchema(const Definitions& definitions, std::vector<StoreTable>* tables, std::string* error) {
  tables->clear();
  std::set<std::string> seen;
  for (const std::string& name : definitions.storedClasses) {
    const ClassDefinition* cls = definitions.FindClass(name);
    if (!cls) {
      *error = "backend.xml stores the class \"" + name + "\", which the definitions do not describe";
      return false;
    }
    if (!AddTable(definitions, *cls, false, tables, &seen, error)) return false;
  }
  return true;
}

// Without create, a file that is missing, or whose existence cannot be checked, is an error. With
// create, the parent folders are made first, and any failure there is ignored, so it surfaces as a
// failure to open.
std::unique_ptr<Store> Store::Open(const std::string& file, bool create, std::string* error, const WaitCut* cut) {
  std::error_code ec;
  if (!create && !std::filesystem::exists(file, ec)) {
    *error = "the store " + file + " does not exist (erpsim-admin init makes it)";
    return nullptr;
  }
  if (create) std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  sqlite3* db = nullptr;
  // Serialized: the statements are handed to several users (Take), and a handle used by
  // two threads at once without SQLite's own lock can damage the file.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
  // SQLite may hand back a handle even when opening fails, so that handle is closed. A null handle
  // means SQLite could not allocate one.
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    *error = "cannot open the store " + file + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<Store> store(new Store(db, file, cut));
  // The handler keeps a raw pointer to the store. That pointer is valid for as long as the handle
  // is, because the destructor closes the handle.
  sqlite3_busy_handler(db, &Store::WaitWhileBusy, store.get());
  if (!store->Exec("PRAGMA journal_mode=WAL", error) || !store->Exec("PRAGMA foreign_keys=ON", error)) return nullptr;
  return store;
}

// Busy handler: count is the number of calls already made for this lock wait. Returning 0 makes
// SQLite give up with SQLITE_BUSY, and returning 1 makes it try again. The first call records the
// start time and the cut's cancel count. A later cut or cancel sets waitCut_ and ends the wait.
// Example: with a 30 ms timeout it sleeps about 1, 2, 5 and 10 ms, then the rest up to 30 ms,
// after which the next call returns 0.
int Store::WaitWhileBusy(void* store, int count) {
  using namespace std::chrono;
  Store& self = *static_cast<Store*>(store);
  const long long now = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
  if (count == 0) {
    self.waitBegan_.store(now);
    self.waitCancels_.store(self.cut_ ? self.cut_->Cancels() : 0);
  }
  if (self.cut_ && (self.cut_->InForce() || self.cut_->Cancels() != self.waitCancels_.load())) {
    self.waitCut_.store(true);
    return 0;
  }
  const milliseconds timeout(self.busyTimeout_.load());
  const milliseconds waited = duration_cast<milliseconds>(nanoseconds(now - self.waitBegan_.load()));
  if (waited >= timeout) return 0;
  // The first twelve sleeps add up to 328 ms, and every later sleep is 100 ms.
  static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  const milliseconds step(count < 12 ? kSteps[count] : 100);
  std::this_thread::sleep_for(std::min(step, timeout - waited));
  return 1;
}

std::string Store::Failure() const {
  std::string text = file_ + ": " + sqlite3_errmsg(db_);
  // The extended code is masked down to its primary code, so variants of BUSY and LOCKED also get
  // the note.
  const int code = sqlite3_extended_errcode(db_) & 0xFF;
  if ((code == SQLITE_BUSY || code == SQLITE_LOCKED) && waitCut_.load())
    text += " (the wait for the lock another connection holds was cancelled: the program is being stopped)";
  return text;
}

Store::~Store() {
  // Pooled statements are finalized before the close, since SQLite refuses to close a connection
  // that still has unfinalized statements.
  for (auto& entry : idle_)
    for (sqlite3_stmt* st : entry.second) sqlite3_finalize(st);
  sqlite3_close(db_);
}

// Gives out a pooled statement prepared from exactly this SQL text, or prepares a new one. The
// caller gives it back through Return with the same text.
sqlite3_stmt* Store::Take(const std::string& sql, std::string* error) const {
  waitCut_.store(false);  // a new statement: no wait of it was cut yet
  {
    // The mutex guards only the pool, so preparing a statement happens outside the lock.
    std::lock_guard<std::mutex> guard(idleMutex_);
    auto found = idle_.find(sql);
    if (found != idle_.end() && !found->second.empty()) {
      sqlite3_stmt* st = found->second.back();
      found->second.pop_back();
      return st;
    }
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
    *error = file_ + ": " + sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    return nullptr;
  }
  return st;
}

// Reset and cleared bindings let the next Take of this text start clean. A null statement is
// ignored, so a failed Take can be handed back.
void Store::Return(const std::string& sql, sqlite3_stmt* st) const {
  if (st == nullptr) return;
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  std::lock_guard<std::mutex> guard(idleMutex_);
  std::vector<sqlite3_stmt*>& kept = idle_[sql];
  // Nested loads of one class may take a few at once; more are not kept.
  if (kept.size() >= 4) {
    sqlite3_finalize(st);
    return;
  }
  kept.push_back(st);
}

// sqlite3_exec runs each ;-separated statement in turn and stops at the first failure.
bool Store::Exec(const std::string& sql, std::string* error) {
  waitCut_.store(false);
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    *error = Failure();
    return false;
  }
  return true;
}

// The whole script runs between BEGIN IMMEDIATE and COMMIT, which takes the write lock at the
// start so that all tables appear or none do. IF NOT EXISTS makes a rerun harmless, but it adds no
// new columns to a table that already exists. When a statement fails, the transaction stays open,
// so ROLLBACK follows and its own error is ignored.
bool Store::CreateSchema(const std::vector<StoreTable>& tables, std::string* error) {
  std::string sql = "BEGIN IMMEDIATE;\n";
  for (const StoreTable& t : tables) {
    // _oid is the rowid. A child row carries _parent (the oid of the owning row), _field (the name
    // of the holding field) and _pos (its place in that field). A top-level row carries _company.
    sql += "CREATE TABLE IF NOT EXISTS \"" + t.name + "\" (\"_oid\" INTEGER PRIMARY KEY";
    sql += t.child ? ", \"_parent\" INTEGER NOT NULL, \"_field\" TEXT NOT NULL, \"_pos\" INTEGER NOT NULL"
                   : ", \"_company\" INTEGER";
    for (const StoreColumn& c : t.columns) sql += ", \"" + c.name + "\" " + SqlType(c.datatype);
    sql += ");\n";
    if (t.child) {
      // This index matches the lookup in LoadObject: _parent and _field by equality, ordered by
      // _pos.
      sql += "CREATE INDEX IF NOT EXISTS \"" + t.name + "_parent\" ON \"" + t.name + "\" (\"_parent\", \"_field\", \"_pos\");\n";
    } else if (!t.key.empty()) {
      // For a key of {"code"}, the index covers ("_company", "code"), so a second row of the same
      // company with the same code is refused. SQLite treats NULLs in a unique index as distinct,
      // so rows with NULL values never collide.
      sql += "CREATE UNIQUE INDEX IF NOT EXISTS \"" + t.name + "_key\" ON \"" + t.name + "\" (\"_company\"";
      for (const std::string& k : t.key) sql += ", \"" + k + "\"";
      sql += ");\n";
    }
  }
  // Test aids that work across processes: faults a matching call meets
  // (count times), and the log of calls.
  sql += "CREATE TABLE IF NOT EXISTS \"_faults\" (\"member\" TEXT NOT NULL, \"class\" TEXT, \"hresult\" INTEGER NOT NULL, "
         "\"description\" TEXT, \"count\" INTEGER NOT NULL);\n";
  sql += "CREATE TABLE IF NOT EXISTS \"_calls\" (\"seq\" INTEGER PRIMARY KEY, \"member\" TEXT, \"class\" TEXT, \"args\" TEXT);\n";
  sql += "COMMIT;\n";
  if (!Exec(sql, error)) {
    std::string ignored;
    Exec("ROLLBACK", &ignored);
    return false;
  }
  return true;
}

}  // namespace erpsim
