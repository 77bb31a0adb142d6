// Session: the state a connection shares with its recordsets, and the recordset's own state.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Backend.h"
#include "ado/ado.h"

namespace ado::detail {

struct Session {
  std::unique_ptr<Backend> backend;  // null while the connection is closed
  // Held where `backend` is set or taken away, and by Cancel, which comes from another
  // thread: the backend it cancels stays open meanwhile.  The connection's own thread reads
  // `backend` without it, as only that thread changes it.
  std::mutex backendLock;
  std::vector<Diagnostic> errors;    // the Errors collection
  std::string password;              // kept only to blank it out of error texts
  // True from a BeginTrans that succeeded until the caller commits or rolls back: the caller
  // holds a transaction.  While it does, no statement may run outside one: when the database
  // ends the transaction by itself (SQLite after a statement that rolls back, a driver that
  // rolls back on any error, a lost connection), the transaction is lost and stays so until
  // the caller ends it.
  bool holding = false;
  // The SQLSTATE with which the held transaction was lost; empty while none is.  Until the
  // caller ends the transaction, no statement is sent: it would run outside the transaction
  // (in autocommit, or in a new transaction of the server's own), or fail.
  std::string lostTransaction;
  // What the statement that took the transaction with it said (its first message), for the
  // messages of what is refused afterwards; empty when no statement did.
  std::string lostCause;
  // Set when a transaction begins: the backend's transaction mark (TransactionChecks) is
  // still to be set, before the transaction's first statement.
  bool markPending = false;
  // The savepoint of Connection::SetSavepoint: none, set inside the caller's transaction,
  // set as a transaction of its own (no transaction was held), or undone already (a
  // statement failed after it was set: rolling back to it was the check that the
  // transaction still holds its earlier work).
  enum class Savepoint : std::uint8_t { kNone, kSet, kOwnTransaction, kUndone };
  Savepoint savepoint = Savepoint::kNone;
  // The storage of bound values, by their number (up to kKeptParameterCounts), kept so
  // that statements run once per row convert their parameters without allocating (see
  // ParameterValues): a row's lookup and its write each find theirs as they left it.
  static constexpr std::size_t kKeptParameterCounts = 64;
  std::vector<std::vector<Value>> parameterValues;

  // Runs one call into the backend: the Errors collection is emptied first, and a failure
  // fills it and is thrown as com::ComError.
  template <class F>
  decltype(auto) Call(F&& f) {
    errors.clear();
    try {
      return f();
    } catch (BackendError& e) {
      Raise(std::move(e.Diagnostics()));
    } catch (const std::bad_alloc&) {
      Raise({Diagnostic{static_cast<std::int32_t>(0x8007000Eu), "Out of memory", 0, "ADODB", "HY001"}});
    }
  }

  // As Call, for a call that sends a statement or reads its rows.  Inside a held
  // transaction, a failure after which the database no longer holds it (a lost state, a
  // database back in autocommit, a failed transaction check) marks the transaction lost
  // (lostTransaction) and rolls back what is left of it, so that later statements are
  // refused and its commit fails.  A statement the backend did not send (NotSentError)
  // leaves the transaction as it was.
  template <class F>
  decltype(auto) Statement(F&& f) {
    if (!lostTransaction.empty()) RaiseLost(lostTransaction, "this statement was not sent; end the transaction first");
    if (holding) {
      // The database may have ended the transaction since the last statement (a read of
      // rows that failed, a connection that went): nothing may run outside it.
      if (!backend || !backend->InTransaction()) {
        LoseTransaction("40003");
        RaiseLost(lostTransaction, "this statement was not sent; end the transaction first");
      }
      if (markPending) Call([&] { MarkTransaction(); });
    }
    const bool open = holding;
    return Call([&]() -> decltype(auto) {
      try {
        return f();
      } catch (NotSentError&) {
        throw;
      } catch (BackendError& e) {
        if (open) NoteLostTransaction(e.Diagnostics());
        throw;
      }
    });
  }
  // Marks the transaction lost, and rolls back what is left of it, when a diagnostic says
  // the database ended it, when the database is no longer in a transaction, or when the
  // check after the failure fails (rolling back to the savepoint, where one is set, or the
  // backend's transaction check); a diagnostic saying so is added to `diagnostics`.
  void NoteLostTransaction(std::vector<Diagnostic>& diagnostics);
  // Sets the backend's transaction mark; a failure loses the transaction.
  void MarkTransaction();
  // Records the transaction as lost with `state` and rolls back what is left of it.
  void LoseTransaction(const std::string& state);
  // The transaction has ended (committed, rolled back, or forgotten once lost).
  void EndTransaction();
  // Fails an operation on a transaction lost with SQLSTATE `state` (XACT_E_ABORTED),
  // saying what became of it.
  [[noreturn]] void RaiseLost(const std::string& state, const std::string& consequence);

  // Fills the Errors collection and throws the first message as com::ComError.
  [[noreturn]] void Raise(std::vector<Diagnostic> diagnostics);
  // An error of this layer itself (a bad argument, no current row): the Errors collection is
  // emptied, so that it never shows the messages of an earlier call.
  [[noreturn]] void RaiseOwn(HRESULT hr, const std::string& description, const char* source);

  Backend& Open(const char* source);  // the backend, or adErrObjectClosed
  // Backend::Cancel of the open backend, if any; from any thread.
  void Cancel();
};

// The VARIANT parameters of one call as backend values (VT_EMPTY and VT_NULL bind NULL,
// integers and booleans an integer, VT_R4/VT_R8 a float, VT_DATE a date, VT_BSTR a text;
// any other type fails with adErrInvalidArgument, reported for `source`). The values use
// the session's kept storage while the call runs and give it back when it ends.
struct ParameterValues {
  ParameterValues(Session& s, const std::vector<com::Variant>& parameters, const char* source);
  ~ParameterValues();
  ParameterValues(const ParameterValues&) = delete;
  ParameterValues& operator=(const ParameterValues&) = delete;
  Session& session;
  std::vector<Value> values;
};

// A column of a recordset.  `forced` is the VARIANT type a schema rowset delivers;
// VT_EMPTY lets the value's own kind decide.
struct RecordsetColumn {
  std::string name;
  long type = adWChar;
  VARTYPE forced = VT_EMPTY;
};

struct RecordsetState {
  std::shared_ptr<Session> session;  // null before Open
  long cursorLocation = adUseServer;
  long cacheSize = 1;
  bool open = false;
  std::vector<RecordsetColumn> columns;
  std::uint64_t columnsId = 0;  // Cursor::ColumnsId of the cursor `columns` came from; 0: none
  std::unique_ptr<Cursor> cursor;  // rows still in the database; null once all are here
  std::vector<Row> rows;           // the fetched rows: one cache's worth, or all of them; only
  std::size_t rowCount = 0;        // the first rowCount are rows, the rest is storage to reuse
  std::size_t pos = 0;             // the current row in `rows`

  // Updatable recordsets only.
  bool updatable = false;
  std::string table, condition;
  std::vector<std::string> updateNames;  // column names as the update statement writes them
  std::vector<char> modified, chunked;   // per column, for the current row

  bool AtEnd() const { return !open || pos >= rowCount; }
  [[noreturn]] void Raise(HRESULT hr, const std::string& description, const char* source);
  void RequireOpen(const char* source);
  void RequireRow(const char* source);
};

// True for a SQLSTATE after which the database holds no transaction: class 40
// (transaction rollback), 25 (invalid transaction state), 08 (connection exception) and
// 57P01 to 57P04 (the server shut down or refused the session).
bool IsLostTransactionState(const std::string& state);

// The test hook of ado/testing.h: throws the failure it asks for `sql`, if any (rolling
// back `backend`'s transaction first when the answer asks for it).  The hook sees bound
// values after the text: "<sql> with values (1, 'text', Null)".
void RunStatementHook(Backend& backend, const std::string& sql, const std::vector<Value>& params = {});
// The same hook asked with "COMMIT" before a commit: a SQLSTATE fails the commit, "dead"
// answers true (the commit runs, then the connection is reported dead).
bool RunCommitHook();

// A recordset over a cursor of `session`, streaming (server side) or read to the end.
void OpenOnCursor(RecordsetState& s, const std::shared_ptr<Session>& session, std::unique_ptr<Cursor> cursor,
                  bool readAll);

}  // namespace ado::detail
