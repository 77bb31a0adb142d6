// erpsim/store.h: the data store of one bus component: a SQLite file with
// one table per stored class and tables beside them for the objects those
// classes hold.
//
// A stored class C of native name N has the table N: a hidden "_oid"
// (INTEGER PRIMARY KEY), "_company" (the company number), and one column
// per scalar field, named by the column part of the field's native name.
// An object or vector field of C that refers to class D puts D's objects in
// the table named by D's native name, with "_oid", "_parent" (the owner's
// _oid), "_field" (the field's name) and "_pos" (0 for an object, the
// position in a vector).  The key of C's show query (its operands except
// Company) is unique per company.
//
// Values: integers and booleans as INTEGER, r4/r8 as REAL, texts and dates
// ("YYYY-MM-DD") as TEXT, dateTime as INTEGER seconds since 1970 UTC.
// Two tables serve tests across processes: "_faults" (member, class,
// hresult, description, count): a manager call of that member (and
// class, when given) fails with that HRESULT and description, count
// times; "_calls" (seq, member, class, args): the calls of managers of a
// bus component with log=yes.
//
// Table and column names come from the definitions and must be letters,
// digits and '_'.  Stores are opened in WAL mode, as several processes use
// one store: a statement waits for a lock that another connection holds up
// to the store's busy time-out (5 s unless set), and no longer once the
// WaitCut it was opened with cuts it (a stop of the program that uses the
// store).
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "erpsim/definitions.h"

struct sqlite3;
struct sqlite3_stmt;

namespace erpsim {

struct StoreColumn {
  std::string name;      // the column
  std::string field;     // the field it holds
  std::string datatype;  // the field's data type
  int length = 0;
};

struct StoreTable {
  std::string name;       // the native name of its class
  std::string className;
  bool child = false;     // holds objects of other classes' fields
  std::vector<StoreColumn> columns;  // the field columns, in field order
  std::vector<std::string> key;      // unique per company (top tables only)
};

// The tables of a bundle's definitions.  False with the reason in *error
// when a stored class is unknown or a name is not a plain name (the reason
// then names the document and line that define it).
bool StoreSchema(const Definitions& definitions, std::vector<StoreTable>* tables, std::string* error);

// What cuts the waits of stores for a lock (Store::Open), shared by the
// stores of one user (the engine's managers) and told from any thread:
// Cancel ends the waits under way (each gives up at its next look, within
// 100 ms), and, with untilWithdrawn, every one that begins later at once,
// until Withdraw. The statement that gave up fails as "database is locked",
// its Store::Failure() saying that the wait was cancelled.
class WaitCut {
 public:
  void Cancel(bool untilWithdrawn) {
    if (untilWithdrawn) inForce_.store(true);
    cancels_.fetch_add(1);
  }
  void Withdraw() { inForce_.store(false); }
  bool InForce() const { return inForce_.load(); }
  unsigned long long Cancels() const { return cancels_.load(); }

 private:
  std::atomic<bool> inForce_{false};
  std::atomic<unsigned long long> cancels_{0};
};

class Store {
 public:
  // Opens the store file; with create, makes it (and its folder) when it is
  // missing.  False with the reason in *error. cut (may be null; it must
  // outlive the store) cuts its waits for a lock.
  static std::unique_ptr<Store> Open(const std::string& file, bool create, std::string* error,
                                     const WaitCut* cut = nullptr);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  sqlite3* Db() const { return db_; }
  const std::string& File() const { return file_; }
  // How long a statement waits for a lock another connection holds.
  void SetBusyTimeout(std::chrono::milliseconds timeout) { busyTimeout_.store(timeout.count()); }
  // Runs SQL that has no parameters and answers no rows.
  bool Exec(const std::string& sql, std::string* error);
  // The text of the last failure of a statement of this store: the file
  // and SQLite's message, and, for a wait for a lock that was cut, that it
  // was.
  std::string Failure() const;
  // Creates the tables and indexes (those that exist are kept).
  bool CreateSchema(const std::vector<StoreTable>& tables, std::string* error);

  // A prepared statement of sql for one user at a time, prepared once and
  // kept until the store closes, as the engine runs the same few texts for
  // every object: give it back with Return, which resets it and clears its
  // bindings. While one is out, the next user of the same text gets another.
  // Null with the reason in *error.
  sqlite3_stmt* Take(const std::string& sql, std::string* error) const;
  void Return(const std::string& sql, sqlite3_stmt* st) const;

 private:
  Store(sqlite3* db, std::string file, const WaitCut* cut) : db_(db), file_(std::move(file)), cut_(cut) {}
  // SQLite's busy handler: waits in growing steps, as sqlite3_busy_timeout
  // does, until the time-out, or the cut.
  static int WaitWhileBusy(void* store, int count);
  sqlite3* db_;
  std::string file_;
  const WaitCut* cut_;
  std::atomic<long long> busyTimeout_{5000};  // milliseconds
  // The wait under way: when it began (steady clock, in nanoseconds), the
  // cancels of the cut then, and whether the last one was cut.
  std::atomic<long long> waitBegan_{0};
  std::atomic<unsigned long long> waitCancels_{0};
  mutable std::atomic<bool> waitCut_{false};
  mutable std::mutex idleMutex_;
  mutable std::map<std::string, std::vector<sqlite3_stmt*>> idle_;  // by text; a few each
};

}  // namespace erpsim
