// Backend: the internal interface between the ADO-shaped objects and a database library.
//
// A backend opens one database, runs one SQL text at a time, streams the rows of a select
// through a Cursor, runs transactions and answers the four schema questions.  Values cross
// this interface in the neutral Value form below; the ADO objects turn them into VARIANTs.
// Every failure is thrown as a BackendError carrying one Diagnostic per database message,
// which the connection copies into its Errors collection.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ado::detail {

// OLE DB type codes (DBTYPE) that the backends report for columns.
enum DbType : std::uint16_t {
  kDbEmpty = 0, kDbNull = 1, kDbI2 = 2, kDbI4 = 3, kDbR4 = 4, kDbR8 = 5, kDbCy = 6,
  kDbDate = 7, kDbBstr = 8, kDbError = 10, kDbBool = 11, kDbVariant = 12, kDbDecimal = 14,
  kDbI1 = 16, kDbUI1 = 17, kDbUI2 = 18, kDbUI4 = 19, kDbI8 = 20, kDbUI8 = 21,
  kDbGuid = 72, kDbBytes = 128, kDbStr = 129, kDbWStr = 130, kDbNumeric = 131,
  kDbDbDate = 133, kDbDbTime = 134, kDbDbTimestamp = 135, kDbVarNumeric = 139,
};

// HRESULTs a backend puts into its diagnostics.
inline constexpr std::int32_t kHrFail = static_cast<std::int32_t>(0x80004005u);            // E_FAIL
inline constexpr std::int32_t kHrErrorsInCommand = static_cast<std::int32_t>(0x80040E14u); // DB_E_ERRORSINCOMMAND
inline constexpr std::int32_t kHrIntegrity = static_cast<std::int32_t>(0x80040E2Fu);       // DB_E_INTEGRITYVIOLATION
inline constexpr std::int32_t kHrConcurrency = static_cast<std::int32_t>(0x80040E38u);     // DB_E_CONCURRENCYVIOLATION
inline constexpr std::int32_t kHrCanceled = static_cast<std::int32_t>(0x80040E4Eu);        // DB_E_CANCELED
inline constexpr std::int32_t kHrAuthFailed = static_cast<std::int32_t>(0x80040E4Du);      // DB_SEC_E_AUTH_FAILED
inline constexpr std::int32_t kHrNoTransaction = static_cast<std::int32_t>(0x8004D00Eu);   // XACT_E_NOTRANSACTION
inline constexpr std::int32_t kHrTransactionExists = static_cast<std::int32_t>(0x8004D013u); // XACT_E_XTIONEXISTS
inline constexpr std::int32_t kHrTransactionAborted = static_cast<std::int32_t>(0x8004D019u); // XACT_E_ABORTED

// One message of the database, as the Errors collection shows it.
struct Diagnostic {
  std::int32_t number = kHrFail;  // HRESULT
  std::string description;
  std::int32_t nativeError = 0;
  std::string source;
  std::string sqlState;
};

// Thrown by every backend operation that fails.  what() is the first description.
class BackendError : public std::runtime_error {
 public:
  explicit BackendError(std::vector<Diagnostic> diagnostics);
  explicit BackendError(Diagnostic diagnostic);
  const std::vector<Diagnostic>& Diagnostics() const { return diagnostics_; }
  std::vector<Diagnostic>& Diagnostics() { return diagnostics_; }

 private:
  std::vector<Diagnostic> diagnostics_;
};

// Thrown for a statement (or a connection) that a backend did not send to the database,
// as a cancel in force refuses it (CancelInForce): the database saw nothing of it, so a
// transaction held meanwhile is as it was.
class NotSentError : public BackendError {
 public:
  using BackendError::BackendError;
};

// The cancel in force for every connection of the process, from
// ado::CancelAllConnectionsUntilWithdrawn until ado::WithdrawCancel: while it is, a backend
// lets no call wait for the database (SQLite: a wait for a lock gives up at once; ODBC: a
// statement or a connection is not sent, NotSentError).  Read and set from any thread.
bool CancelInForce();
void SetCancelInForce(bool prmInForce);

// A cell value.  The backend decides its kind: a date column's text arrives as kDate, a
// boolean column's integer as kBool.  Text and Blob keep their bytes in `text`.
struct Value {
  enum Kind : std::uint8_t { kNull, kBool, kInt, kReal, kDate, kText, kBlob };
  Kind kind = kNull;
  std::int64_t i = 0;  // kInt; kBool as 0 or 1
  double d = 0;        // kReal; kDate as an OLE date
  std::string text;    // kText (UTF-8) and kBlob (bytes)

  static Value Null() { return {}; }
  static Value Int(std::int64_t v) { Value x; x.kind = kInt; x.i = v; return x; }
  static Value Real(double v) { Value x; x.kind = kReal; x.d = v; return x; }
  static Value Text(std::string v) { Value x; x.kind = kText; x.text = std::move(v); return x; }
};

// The text "YYYY-MM-DD HH:MM:SS" of an OLE date (the form SQLite date values have); empty
// outside years 100 to 9999.
std::string DateText(double oleDate);
// The same text written into `out` (kDateTextSize characters, no terminator); false where
// DateText is empty.
inline constexpr std::size_t kDateTextSize = 19;
bool DateChars(double oleDate, char* out);

using Row = std::vector<Value>;

// A column of a result: its name and the DBTYPE its declared type maps to.
struct ColumnInfo {
  std::string name;
  std::uint16_t dbType = kDbWStr;
};

// A forward-only stream of rows.  Fetch writes up to `max` rows into rows[used], rows[used+1]...
// (reusing the storage of the Rows already there, growing the vector when needed), advances
// `used`, and answers false once the last row was delivered (the backend then releases its
// read state at once, so a cursor kept after its end holds no lock).
class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual const std::vector<ColumnInfo>& Columns() const = 0;
  // A number that stands for Columns() exactly: two cursors answering the same
  // number other than 0 have the same columns, so that a recordset opened again
  // on the same statement keeps its columns without comparing them. 0: not known.
  virtual std::uint64_t ColumnsId() const { return 0; }
  virtual bool Fetch(std::vector<Row>& rows, std::size_t& used, std::size_t max) = 0;
};

// Rows of the four schema rowsets, in the order the rowsets deliver them.
struct TableRow {
  std::string name, type;  // type: "TABLE", "VIEW", "SYSTEM TABLE"
};
struct ColumnRow {
  std::string table, column;
  std::uint32_t ordinal = 0;
  bool nullable = true;
  std::uint16_t dbType = kDbWStr;
  std::optional<std::uint32_t> maxLength;
  std::optional<std::uint16_t> precision;
  std::optional<std::int16_t> scale;
};
struct IndexRow {
  std::string table, index, column;
  bool unique = false, primaryKey = false;
  std::uint32_t ordinal = 0;
};
struct ForeignKeyRow {
  std::string name, fkTable, fkColumn, pkTable, pkColumn;
  std::uint32_t ordinal = 0;
};
struct SchemaRow {
  std::optional<std::string> catalog;  // absent where the database has no catalogs
  std::string schema;
};

// Restriction values by OLE DB position; an absent value does not restrict.
using Restrictions = std::vector<std::optional<std::string>>;

class Backend {
 public:
  virtual ~Backend() = default;

  // Opens `target` (the text after any backend prefix).  user and password are for
  // backends that authenticate; they never appear in a diagnostic.
  virtual void Open(const std::string& target, const std::string& user, const std::string& password,
                    const std::string& database) = 0;

  // Runs one SQL statement with `params` bound in order to its '?' markers, each as its
  // kind (kNull binds NULL; a kDate goes as the date text "YYYY-MM-DD HH:MM:SS" or the
  // server's timestamp type).  A statement that returns columns gives a cursor; anything
  // else gives nullptr and sets *affected to the number of changed rows.  A backend may
  // keep the prepared form of a statement with parameters for its next run.
  virtual std::unique_ptr<Cursor> Execute(const std::string& sql, const std::vector<Value>& params,
                                          long* affected) = 0;

  // Begins a transaction that may write (Begin), or one that only reads (BeginRead): every
  // read in it sees one committed state of the database, and it takes no write lock (see
  // Connection::BeginReadTrans).
  virtual void Begin() = 0;
  virtual void BeginRead() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;

  // How this database shows that a transaction still holds its earlier statements after
  // one of them failed (some drivers roll the whole transaction back on a statement error,
  // and a lost connection takes it too).  `mark` runs before the transaction's first
  // statement and again after each check; `check` fails when the work since the mark is
  // gone.  Both empty: the database keeps a transaction whatever statement fails.
  struct TransactionCheck {
    std::string mark, check;
  };
  virtual TransactionCheck TransactionChecks() const { return {}; }
  // The statements of the savepoint that Connection::SetSavepoint sets inside a
  // transaction: set it, roll back to it, release it (empty where the database has no
  // release: the savepoint then stays until the transaction ends).
  struct SavepointStatements {
    std::string set, rollback, release;
  };
  virtual SavepointStatements Savepoints() const {
    return {"SAVEPOINT zep_object", "ROLLBACK TO SAVEPOINT zep_object", "RELEASE SAVEPOINT zep_object"};
  }
  // Cancels what the backend runs or waits on at this moment (a statement waiting for a
  // lock another connection holds, a long query): it fails with SQLSTATE HY008.  Nothing
  // runs: nothing happens, and the next statement runs as usual (unless a cancel is in
  // force for the process, CancelInForce, which every backend looks at by itself).  The one call of a backend
  // that may come from another thread than the one using it, while that one is inside a
  // call; never while the backend is being opened or destroyed (Session keeps that apart).
  virtual void Cancel() {}
  // True when the driver reports the connection dead (asked after a commit it answered
  // with success, which a driver may do on a connection it has lost).
  virtual bool ConnectionDead() const { return false; }
  // The database's product name as its driver reports it ("PostgreSQL"); empty when the
  // backend does not say.
  virtual std::string DbmsName() const { return {}; }

  // Schema rowsets; restrictions use the OLE DB positions of each rowset, and each names
  // exactly what it restricts to.
  virtual std::vector<TableRow> Tables(const Restrictions& r) = 0;
  virtual std::vector<ColumnRow> Columns(const Restrictions& r) = 0;
  virtual std::vector<IndexRow> Indexes(const Restrictions& r) = 0;
  virtual std::vector<ForeignKeyRow> ForeignKeys(const Restrictions& r) = 0;
  // The schemas of the database (restrictions: catalog, schema, owner).
  virtual std::vector<SchemaRow> Schemata(const Restrictions& r) = 0;
};

// True when restriction `pos` is absent or equals `value` exactly.
bool RestrictionMatches(const Restrictions& r, std::size_t pos, const std::string& value);

// Orders one table's indexes as the index rowset lists them: the primary key first, then the
// unique indexes, then the others, each group by name.  Index is a backend's own record with
// `name`, `unique` and `primary` members.
template <class Index>
void RankIndexes(std::vector<Index>& indexes) {
  auto rank = [](const Index& x) { return x.primary ? 0 : x.unique ? 1 : 2; };
  std::stable_sort(indexes.begin(), indexes.end(), [&rank](const Index& a, const Index& b) {
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return a.name < b.name;
  });
}

}  // namespace ado::detail
