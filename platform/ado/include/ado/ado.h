// ado/ado.h: the ADO-like database layer: Connection, Recordset, Fields, Field, Errors, Error.
//
// The objects are shaped like ActiveX Data Objects and are handed out as shared pointers;
// the last reference going closes what the object holds.  Values are VARIANTs, converted
// with VariantChangeType; every failure is thrown as com::ComError, and a failure reported
// by the database also fills the connection's Errors collection with one Error per message
// (the collection is emptied at the start of every call that reaches the database).
//
// Which database a connection reaches follows from its connection string:
//   "Provider=MSDAORA; Data Source=<target>"             (the value runs to the end)
//   "Provider=SQLOLEDB;Server=<target>;Database=<name>"  (the Server runs to the last ";Database=")
// A target "odbc:<DSN or ODBC connection string>" goes to ODBC; anything else names a SQLite
// database file (an optional "sqlite:" prefix, ":memory:" and "file:" URIs allowed).  A
// SQLite file is never created by opening it: a mistyped path is an error, not an empty
// database; a "file:<path>?mode=rwc" URI creates one on purpose.
//
// An ODBC target is a data source name (connected with SQLConnect) or an ODBC connection
// string (SQLDriverConnect); the user and password go to ODBC as UID and PWD, and SQLOLEDB's
// Database as DATABASE, unless the connection string names these keys itself.
//
// A connection runs one statement per command.  Connections to SQLite (a file, or an ODBC
// driver whose DBMS is SQLite) understand the two server dialects' date forms,
// CONVERT(datetime, '<text>', 120) and to_date('<text>', 'YYYY/MM/DD HH24:MI:SS'), and
// "delete <table> where ..."; a real server gets the SQL as it is.
//
// Objects are not thread-safe: one connection and its recordsets are used by one thread at a
// time.  Connection::Cancel, CancelAllConnections, CancelAllConnectionsUntilWithdrawn and
// WithdrawCancel are the exception: they are meant for another thread (one that stops a run,
// say) while the connection's thread waits in a call.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ado/constants.h"
#include "comrt/hresult.h"
#include "comrt/variant.h"

namespace ado {

namespace detail {
struct Diagnostic;
struct Value;
struct Session;
struct RecordsetState;
}  // namespace detail

class Connection;
class Recordset;
class Fields;
class Field;
class Errors;
class Error;

using ConnectionPtr = std::shared_ptr<Connection>;
using RecordsetPtr = std::shared_ptr<Recordset>;
using FieldsPtr = std::shared_ptr<Fields>;
using FieldPtr = std::shared_ptr<Field>;
using ErrorsPtr = std::shared_ptr<Errors>;
using ErrorPtr = std::shared_ptr<Error>;

// Connection::Cancel for every open connection of the process; from any thread.
void CancelAllConnections();

// A cancel that stays in force: CancelAllConnections, and from then on until WithdrawCancel
// no call of any connection of the process waits for the database.  What would wait fails
// at once with DB_E_CANCELED (SQLSTATE HY008, "Operation canceled"), as a cancelled call
// does:
//   SQLite: a statement, a fetch, a schema rowset or a commit that finds the database locked
//   by another connection, and an open that cannot read it for that lock, give up at once
//   instead of waiting out their busy time-out; whatever needs no lock (a rollback, a read
//   of a database another connection only writes) runs as usual.
//   ODBC: no statement is sent and no connection is made, as whether the server would make
//   them wait cannot be told beforehand (the layer's own savepoints and transaction checks,
//   which take no lock, still go); a transaction held meanwhile is as it was (nothing of a
//   refused statement reached the database), and its commit and rollback run as usual.
// For a thread that stops work which must not wait any more (a stopped run's step) while
// other threads of the process go on afterwards: withdraw it once that work has ended.
// Not nested: one WithdrawCancel ends it, however often it was put in force.
void CancelAllConnectionsUntilWithdrawn();
// Ends the cancel of CancelAllConnectionsUntilWithdrawn: calls wait for the database again
// (a call that has given up already stays failed).  From any thread; without a cancel in
// force nothing happens.
void WithdrawCancel();

// Creates the objects, as creating "ADODB.Connection" and "ADODB.Recordset" would: S_OK
// and *out set, or a failing HRESULT (only a test hook makes creation fail).
HRESULT CreateConnection(ConnectionPtr* out);
HRESULT CreateRecordset(RecordsetPtr* out);

// One message of the database.
class Error {
 public:
  explicit Error(const detail::Diagnostic& d);
  ~Error();
  HRESULT Number() const;
  const std::string& Description() const;
  long NativeError() const;
  const std::string& Source() const;
  const std::string& SQLState() const;

 private:
  std::unique_ptr<detail::Diagnostic> d_;
};

// The messages of the connection's last failed call (empty after a call that succeeded).
class Errors {
 public:
  long Count() const;
  // Index from 0; adErrItemNotFound outside.
  ErrorPtr Item(long index) const;
  void Clear();

 private:
  friend class Connection;
  explicit Errors(std::shared_ptr<detail::Session> s) : session_(std::move(s)) {}
  std::shared_ptr<detail::Session> session_;
};

class Connection {
 public:
  Connection();
  // Rolls back an open transaction and closes the connection.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The ADO version this layer stands for: "2.8".
  std::string Version() const;
  // The open database's product name as its driver reports it (ADO's "DBMS Name"
  // property): "SQLite", "PostgreSQL"...; empty while closed.
  std::string DbmsName() const;
  // True while the held transaction is one the database no longer holds (a statement that
  // failed took it with it): its statements are refused and its commit fails until it is
  // rolled back.
  bool TransactionLost() const;

  // Opens the database named by the connection string (see the top of this file).  The user
  // and password are passed to ODBC and ignored by SQLite; no error text contains the password.
  void Open(const std::string& connectionString, const std::string& userId = {}, const std::string& password = {},
            long options = adOptionUnspecified);
  void Close();
  long State() const;

  // Runs one statement.  A statement that returns rows gives an open, forward-only,
  // read-only recordset that streams its rows CacheSize at a time; any other gives a closed
  // recordset and, when recordsAffected is given, the number of rows it changed.  With
  // adExecuteNoRecords in options no recordset is made: the answer is null (and rows a
  // statement returns are dropped).
  RecordsetPtr Execute(const std::string& commandText, long* recordsAffected = nullptr, long options = adCmdText);
  // As Execute, with `parameters` bound in order to the statement's '?' markers (a
  // Command's Parameters in one call): VT_EMPTY and VT_NULL bind NULL, integers and
  // booleans an integer, VT_R4/VT_R8 a float, VT_DATE a date, VT_BSTR a text; any other
  // type is adErrInvalidArgument.  The text is the same for every run of a statement, and
  // the connection keeps the prepared statement for the next run.
  RecordsetPtr Execute(const std::string& commandText, const std::vector<com::Variant>& parameters,
                       long* recordsAffected = nullptr, long options = adCmdText);

  // Cancels what the connection runs or waits on at this moment: a statement that waits
  // for a lock another connection holds, a long query, a fetch.  That call fails with
  // DB_E_CANCELED (SQLSTATE HY008, or the driver's own message first where it has one);
  // the connection stays usable.  A transaction held meanwhile follows the rules below:
  // where the database rolled it back with the cancelled statement (SQLite may, for a
  // write), it is lost.  With nothing running, nothing happens: the cancel is not kept for
  // the next statement (CancelAllConnectionsUntilWithdrawn is the cancel that is).  SQLite:
  // sqlite3_interrupt, and a wait for a lock gives up at once; ODBC: SQLCancel on the
  // running statement.  An Open under way is not reached.  Safe from any thread, at any time.
  void Cancel();

  // Transactions do not nest: a second BeginTrans is refused (XACT_E_XTIONEXISTS).  While a
  // transaction is held, no statement runs outside it: when the database ends it by itself
  // (a statement that rolls the whole transaction back, a driver that does so on any error,
  // a lost connection), it is lost (TransactionLost): every later statement is refused with
  // XACT_E_ABORTED and its commit fails, until RollbackTrans ends it.  A rollback the
  // database refuses still ends the transaction for the next BeginTrans.
  long BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  // Begins a transaction that only reads: every statement in it sees the database as one
  // committed state (as it stood at the transaction's first read), whatever other
  // connections commit meanwhile, and it takes no write lock.  SQLite: BEGIN DEFERRED, a
  // read lock from the first read to the end (with the write-ahead log a snapshot that
  // writers pass by; with a rollback journal the shared lock, which keeps another
  // connection's commit waiting until this transaction ends).  ODBC: the isolation level
  // SERIALIZABLE for its duration where the driver offers it (a snapshot on Oracle and
  // PostgreSQL, read locks kept to its end on SQL Server), the connection's own level
  // again after it.  It ends with CommitTrans or RollbackTrans and follows the rules above.
  // It is not meant for writes: SQLite cannot wait for the write lock of a transaction
  // that has read (a write then fails at once while another connection writes).
  long BeginReadTrans();

  // A savepoint, so that the statements sent after it stand or fall together: after
  // SetSavepoint, ReleaseSavepoint keeps what they did and RollbackToSavepoint undoes it,
  // leaving the transaction's earlier work.  Without a transaction held, SetSavepoint begins
  // one for the group, which ReleaseSavepoint commits and RollbackToSavepoint rolls back.
  // One at a time: a second SetSavepoint is refused (adErrInvalidArgument), as are the
  // other two without one.  A statement that fails while the savepoint is set is undone
  // with the group's work at once (rolling back to the savepoint is how the layer learns
  // that the database still holds the transaction; when it cannot, the transaction is
  // lost); RollbackToSavepoint then only forgets the savepoint, and keeps the Errors of the
  // failure that led to it.
  void SetSavepoint();
  void ReleaseSavepoint();
  void RollbackToSavepoint();

  ErrorsPtr Errors() const;

  // The schema rowsets adSchemaTables, adSchemaColumns, adSchemaIndexes,
  // adSchemaForeignKeys and adSchemaSchemata.  restrictions is a one-dimensional VARIANT
  // array (VT_ARRAY | VT_VARIANT) in the OLE DB order of each rowset, empty elements not
  // restricting; a restriction names exactly what it restricts to (an "_" or "%" in it is
  // that character, never a pattern).  The catalog and schema restrictions of a SQLite
  // database are accepted and ignored; its schemata are its databases (main, temp and
  // those attached).
  RecordsetPtr OpenSchema(long schema, const VARIANT& restrictions = com::Variant::Missing(),
                          const VARIANT& schemaId = com::Variant::Missing());

 private:
  friend class Recordset;
  RecordsetPtr Run(const std::string& commandText, const std::vector<detail::Value>& parameters,
                   long* recordsAffected, long options);
  long Begin(bool readOnly);
  std::shared_ptr<detail::Session> session_;
};

// A value of a recordset's current row as the recordset holds it (Recordset::Cell): the
// kind decides which member carries it.  `text` (UTF-8 for kText, the bytes for kBlob)
// points into the recordset and ends with a NUL; it is good until the recordset moves or
// closes.
struct CellValue {
  enum Kind { kNull, kBool, kInt, kReal, kDate, kText, kBlob };
  Kind kind = kNull;
  long long integer = 0;  // kInt; kBool as 0 or 1
  double real = 0;        // kReal; kDate as an OLE date
  std::string_view text;  // kText, kBlob
};

class Recordset {
 public:
  Recordset();
  ~Recordset();
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  long CursorLocation() const;
  void SetCursorLocation(long location);  // adUseServer or adUseClient, while closed
  long CacheSize() const;
  void SetCacheSize(long rows);           // at least 1; adErrInvalidArgument otherwise
  long State() const;

  // Opens `source` on `connection`.  With adLockOptimistic or adLockPessimistic the recordset
  // is updatable: `source` must then be "select <columns> from <table> where <condition>";
  // its rows are kept in memory and Update writes the current row back.  adAsyncFetch is
  // accepted; all rows are there when Open returns.
  void Open(const std::string& source, const ConnectionPtr& connection, long cursorType = adOpenUnspecified,
            long lockType = adLockUnspecified, long options = adCmdUnspecified);
  // Opens the read-only recordset of `source` with `parameters` bound in order to its '?'
  // markers as Connection::Execute binds them (a Command with Parameters as the source);
  // streaming, or read to the end with adUseClient.  A recordset closed and opened again
  // reuses the storage of its rows, so that a select run once per row allocates little.
  void Open(const std::string& source, const ConnectionPtr& connection, const std::vector<com::Variant>& parameters);
  // Closes the recordset; it may be opened again.
  void Close();

  // ADO's EOF: true when there is no current row.
  bool EndOfFile() const;
  void MoveNext();
  FieldsPtr Fields() const;
  // ADO's Collect: the value of field `index` (from 0) in the current row, as
  // Fields()->Item(index)->Value() gives it, without making the field objects; the same
  // errors.
  com::Variant Collect(long index) const;
  // The value of field `index` as the recordset holds it, without making a VARIANT (no
  // text is copied): what Collect converts.  Columns of the schema rowsets, which Collect
  // delivers in fixed VARIANT types, come as held too.  The same errors as Collect.
  CellValue Cell(long index) const;

  // Writes the changed fields of the current row with
  // "update <table> set <column> = ?, ... where <condition>"; DB_E_CONCURRENCYVIOLATION
  // when that changes no row, or when the recordset holds more than one row.
  void Update();

 private:
  friend class Connection;
  std::shared_ptr<detail::RecordsetState> state_;
};

class Fields {
 public:
  long Count() const;
  // By position from 0, or by name without regard to case; adErrItemNotFound when there is none.
  FieldPtr Item(long index) const;
  FieldPtr Item(const std::string& name) const;

 private:
  friend class Recordset;
  explicit Fields(std::shared_ptr<detail::RecordsetState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::RecordsetState> state_;
};

class Field {
 public:
  const std::string& Name() const;
  long Type() const;  // DataTypeEnum
  // The value in the current row; adErrNoCurrentRecord when there is none.  Integers come
  // as VT_I4, or VT_I8 when they do not fit; dates as VT_DATE; byte data as VT_ARRAY|VT_UI1.
  com::Variant Value() const;
  // Updatable recordsets: the first call on a field replaces its value, later calls append.
  void AppendChunk(const VARIANT& data);

 private:
  friend class Fields;
  Field(std::shared_ptr<detail::RecordsetState> s, long index) : state_(std::move(s)), index_(index) {}
  std::shared_ptr<detail::RecordsetState> state_;
  long index_;
};

}  // namespace ado
