// Connection, Errors and Error, object creation and the seams for the tests' hooks.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <vector>

#include "ConnectionString.h"
#include "Hooks.h"
#include "OdbcBackend.h"
#include "Session.h"
#include "SqliteBackend.h"
#include "ado/ado.h"
#include "comrt/errorinfo.h"
#include "comrt/safearray.h"

namespace ado {

namespace {

constexpr const char* kConnectionSource = "ADODB.Connection";

std::mutex gHookMutex;
std::function<std::string()> gVersionHook;
std::function<std::string()> gDbmsNameHook;
std::function<HRESULT(const char*)> gCreateHook;
std::function<std::string(const std::string&)> gStatementHook;
std::atomic<bool> gStatementHookSet{false};  // spares every statement the lock while none is set
std::function<std::string()> gBeginHook;

// The sessions of every connection of the process, for CancelAllConnections.
std::mutex gSessionsLock;
std::vector<detail::Session*> gSessions;

// The SQLSTATE the test hook fails a transaction's begin with; "" for none.
std::string BeginCheck() {
  std::lock_guard<std::mutex> lock(gHookMutex);
  return gBeginHook ? gBeginHook() : std::string();
}

HRESULT CreateCheck(const char* progId) {
  std::function<HRESULT(const char*)> hook;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    hook = gCreateHook;
  }
  return hook ? hook(progId) : S_OK;
}

// The restriction values of an OpenSchema call: a VARIANT array of texts, where an empty,
// null or missing element restricts nothing.
detail::Restrictions ReadRestrictions(detail::Session& s, const VARIANT& v) {
  detail::Restrictions out;
  VARIANT value;
  VariantInit(&value);
  if (FAILED(VariantCopyInd(&value, &v))) s.RaiseOwn(adErrInvalidArgument, "Bad restrictions argument", kConnectionSource);
  com::Variant holder(value, false);
  if (holder.vt == VT_EMPTY || holder.vt == VT_NULL || holder.vt == VT_ERROR) return out;
  if (holder.vt != (VT_ARRAY | VT_VARIANT) || !holder.parray || SafeArrayGetDim(holder.parray) != 1)
    s.RaiseOwn(adErrInvalidArgument, "The schema restrictions must be a one-dimensional array of VARIANT",
               kConnectionSource);
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(holder.parray, 1, &lo);
  SafeArrayGetUBound(holder.parray, 1, &hi);
  for (LONG i = lo; i <= hi; ++i) {
    com::Variant element;
    SafeArrayGetElement(holder.parray, &i, element.GetAddress());
    if (element.vt == VT_EMPTY || element.vt == VT_NULL || element.vt == VT_ERROR) {
      out.emplace_back();
      continue;
    }
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeType(&text, &element, 0, VT_BSTR)))
      s.RaiseOwn(adErrInvalidArgument, "A schema restriction cannot be read as text", kConnectionSource);
    com::Bstr b(text.bstrVal, false);
    out.emplace_back(b.str());
  }
  return out;
}

detail::Value Text(const std::string& s) { return detail::Value::Text(s); }
detail::Value Number(std::uint64_t n) { return detail::Value::Int(static_cast<std::int64_t>(n)); }
detail::Value Flag(bool b) {
  detail::Value v;
  v.kind = detail::Value::kBool;
  v.i = b;
  return v;
}
template <class T>
detail::Value Maybe(const std::optional<T>& n) {
  return n ? Number(static_cast<std::uint64_t>(*n)) : detail::Value::Null();
}
detail::Value Signed(const std::optional<std::int16_t>& n) {
  return n ? detail::Value::Int(*n) : detail::Value::Null();
}

// Sends a statement of the layer's own (a savepoint's) as a caller's statement goes.
void SendOwn(detail::Session& prmSession, detail::Backend& prmBackend, const std::string& prmSql) {
  prmSession.Statement([&] {
    detail::RunStatementHook(prmBackend, prmSql);
    prmBackend.Execute(prmSql, {}, nullptr);
  });
}

// The backend for a target; the one place that knows which backends exist.
std::unique_ptr<detail::Backend> NewBackend(detail::Session& s, detail::ConnectTarget::Kind kind) {
  switch (kind) {
    case detail::ConnectTarget::kSqlite: return detail::NewSqliteBackend();
    case detail::ConnectTarget::kOdbc: return detail::NewOdbcBackend();
  }
  s.RaiseOwn(adErrProviderNotFound, "Unknown kind of database target", kConnectionSource);
}

}  // namespace

namespace detail {

void Session::Raise(std::vector<Diagnostic> diagnostics) {
  if (diagnostics.empty()) diagnostics.push_back(Diagnostic{kHrFail, "Unspecified database error", 0, "ADODB", "HY000"});
  for (Diagnostic& d : diagnostics) MaskSecret(d.description, password);
  errors = std::move(diagnostics);
  const Diagnostic& first = errors.front();
  throw com::ComError(first.number, first.description, first.source);
}

void Session::RaiseOwn(HRESULT hr, const std::string& description, const char* source) {
  errors.clear();
  std::string text = description;
  MaskSecret(text, password);
  throw com::ComError(hr, text, source);
}

bool IsLostTransactionState(const std::string& state) {
  const std::string cls = state.substr(0, 2);
  return cls == "40" || cls == "25" || cls == "08" ||
         (state.size() == 5 && state.compare(0, 4, "57P0") == 0 && state[4] >= '1' && state[4] <= '4');
}

void Session::LoseTransaction(const std::string& state) {
  lostTransaction = state;
  if (savepoint == Savepoint::kSet) savepoint = Savepoint::kUndone;
  // The server may have rolled back already (then this fails, and that is the answer) or
  // may wait for it (an aborted transaction that refuses every statement).
  try {
    if (backend && backend->InTransaction()) backend->Rollback();
  } catch (const BackendError&) {
  }
}

void Session::EndTransaction() {
  holding = false;
  markPending = false;
  savepoint = Savepoint::kNone;
  lostTransaction.clear();
  lostCause.clear();
}

namespace {

// The SQLSTATE a lost transaction is reported with: the failure's own where it names a
// connection or server state, 40003 (statement completion unknown) otherwise.
std::string LostState(const Diagnostic* failure) {
  const std::string state = failure ? failure->sqlState : "HY000";
  return IsLostTransactionState(state) && state.compare(0, 2, "40") != 0 ? state : "40003";
}

// The transaction lost because its check (or mark) failed as `failed` says; the
// diagnostic says so in the words of the failure.
Diagnostic CheckFailed(const BackendError& failed, const char* what) {
  const Diagnostic* first = failed.Diagnostics().empty() ? nullptr : &failed.Diagnostics().front();
  return Diagnostic{kHrTransactionAborted,
                    std::string(what) + " failed with SQLSTATE " + (first ? first->sqlState : "HY000") + " (" +
                        (first ? first->description : "") + "): the transaction is lost, nothing of it will be committed",
                    0, "ADODB", LostState(first)};
}

}  // namespace

void Session::MarkTransaction() {
  markPending = false;
  const std::string mark = backend->TransactionChecks().mark;
  if (mark.empty()) return;
  try {
    RunStatementHook(*backend, mark);
    backend->Execute(mark, {}, nullptr);
  } catch (const BackendError& e) {
    Diagnostic lost = CheckFailed(e, "Setting the transaction's savepoint");
    LoseTransaction(lost.sqlState);
    throw BackendError(std::move(lost));
  }
}

void Session::NoteLostTransaction(std::vector<Diagnostic>& diagnostics) {
  for (const Diagnostic& d : diagnostics) {
    if (!IsLostTransactionState(d.sqlState)) continue;
    lostCause.clear();
    LoseTransaction(d.sqlState);
    return;
  }
  auto lose = [&](Diagnostic lost) {
    lostCause = diagnostics.empty() ? std::string() : diagnostics.front().description;
    diagnostics.push_back(std::move(lost));
    LoseTransaction(diagnostics.back().sqlState);
  };
  // SQLite rolls the whole transaction back after some failures (a conflict clause or a
  // trigger that says ROLLBACK, a full disk, an I/O error), and says so only by being back
  // in autocommit.
  if (!backend || !backend->InTransaction()) {
    lose(Diagnostic{kHrTransactionAborted,
                    "The database rolled back the whole transaction when the statement failed: the transaction is "
                    "lost, nothing of it will be committed",
                    0, "ADODB", "40003"});
    return;
  }
  // Any other failure may still have taken the transaction (a driver that rolls back the
  // whole transaction when a statement fails, a server that ignores every later statement,
  // a connection lost with a vague message).  Where a savepoint is set, rolling back to it
  // says whether the transaction still holds the work before it (and undoes the failed
  // group's, which its caller is about to do anyway); otherwise the backend's check says
  // whether the statements before this one are still held.
  std::vector<std::string> checks;
  const char* what = "The check that the transaction still holds its earlier statements";
  if (savepoint == Savepoint::kSet) {
    checks.push_back(backend->Savepoints().rollback);
    what = "Rolling back to the savepoint";
  } else {
    const Backend::TransactionCheck check = backend->TransactionChecks();
    if (check.check.empty()) return;
    checks.push_back(check.check);
    if (!check.mark.empty()) checks.push_back(check.mark);
  }
  try {
    for (const std::string& sql : checks) {
      RunStatementHook(*backend, sql);
      backend->Execute(sql, {}, nullptr);
    }
    if (savepoint == Savepoint::kSet) savepoint = Savepoint::kUndone;
  } catch (const BackendError& e) {
    Diagnostic lost = CheckFailed(e, what);
    if (backend->ConnectionDead()) lost.sqlState = "08S01";
    lose(std::move(lost));
  }
}

void Session::RaiseLost(const std::string& state, const std::string& consequence) {
  // The statement that took the transaction names the row to blame, where it was one.
  constexpr std::size_t kShownCause = 400;
  std::string cause = lostCause.size() > kShownCause ? lostCause.substr(0, kShownCause) + "..." : lostCause;
  Raise({Diagnostic{kHrTransactionAborted,
                    "The database rolled back the transaction when a statement failed (SQLSTATE " + state +
                        (cause.empty() ? std::string() : "; the statement that failed: " + cause) + "): " +
                        consequence,
                    0, "ADODB", "40000"}});
}

void RunStatementHook(Backend& backend, const std::string& sql, const std::vector<Value>& params) {
  if (!gStatementHookSet) return;
  std::function<std::string(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    hook = gStatementHook;
  }
  if (!hook) return;
  std::string shown = sql;
  if (!params.empty()) {
    shown += " with values (";
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (i > 0) shown += ", ";
      const Value& v = params[i];
      switch (v.kind) {
        case Value::kNull: shown += "Null"; break;
        case Value::kBool:
        case Value::kInt: shown += std::to_string(v.i); break;
        case Value::kReal: {
          char text[32];
          const auto r = std::to_chars(text, text + sizeof text, v.d);
          shown.append(text, r.ptr);
          break;
        }
        case Value::kDate: shown += "'" + DateText(v.d) + "'"; break;
        case Value::kText:
        case Value::kBlob: {
          shown += '\'';
          for (char c : v.text) {
            if (c == '\'') shown += '\'';
            shown += c;
          }
          shown += '\'';
          break;
        }
      }
    }
    shown += ')';
  }
  std::string state = hook(shown);
  if (state.empty()) return;
  const std::size_t space = state.find(' ');
  if (space != std::string::npos) {
    // "<SQLSTATE> rollback": as a driver that rolls the whole transaction back when a
    // statement fails and goes on in a new one.
    const std::string how = state.substr(space + 1);
    if (how == "rollback" && backend.InTransaction()) {
      backend.Rollback();
      backend.Begin();
    } else if (how == "ended" && backend.InTransaction()) {
      // "<SQLSTATE> ended": as SQLite after an I/O error or a full disk, the database rolls
      // the transaction back beneath the driver, which is not told.
      backend.Execute("ROLLBACK", {}, nullptr);
    }
    state.resize(space);
  }
  throw BackendError(Diagnostic{kHrFail, "The statement failed with SQLSTATE " + state + " (test hook)", 0,
                                "ADODB test hook", state});
}

bool RunCommitHook() {
  if (!gStatementHookSet) return false;
  std::function<std::string(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    hook = gStatementHook;
  }
  if (!hook) return false;
  const std::string answer = hook("COMMIT");
  if (answer.empty()) return false;
  if (answer == "dead") return true;
  throw BackendError(Diagnostic{kHrFail, "The commit failed with SQLSTATE " + answer + " (test hook)", 0,
                                "ADODB test hook", answer});
}

ParameterValues::ParameterValues(Session& s, const std::vector<com::Variant>& parameters, const char* source)
    : session(s) {
  const std::size_t n = parameters.size();
  if (n < s.parameterValues.size()) values = std::move(s.parameterValues[n]);
  values.resize(n);
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const com::Variant& p = parameters[i];
    Value& v = values[i];
    switch (p.Type()) {
      case VT_EMPTY:
      case VT_NULL: v.kind = Value::kNull; break;
      // Read from the VARIANT's own member: a conversion would copy the value first.
      case VT_BOOL: v.kind = Value::kInt; v.i = p.boolVal ? 1 : 0; break;
      case VT_I1: v.kind = Value::kInt; v.i = static_cast<signed char>(p.cVal); break;
      case VT_I2: v.kind = Value::kInt; v.i = p.iVal; break;
      case VT_I4: v.kind = Value::kInt; v.i = p.lVal; break;
      case VT_INT: v.kind = Value::kInt; v.i = p.intVal; break;
      case VT_I8: v.kind = Value::kInt; v.i = p.llVal; break;
      case VT_UI1: v.kind = Value::kInt; v.i = p.bVal; break;
      case VT_UI2: v.kind = Value::kInt; v.i = p.uiVal; break;
      case VT_UI4: v.kind = Value::kInt; v.i = p.ulVal; break;
      case VT_UINT: v.kind = Value::kInt; v.i = p.uintVal; break;
      case VT_R4: v.kind = Value::kReal; v.d = p.fltVal; break;
      case VT_R8: v.kind = Value::kReal; v.d = p.dblVal; break;
      case VT_DATE: v.kind = Value::kDate; v.d = p.date; break;
      case VT_BSTR:
        v.kind = Value::kText;
        v.text.assign(p.bstrVal ? p.bstrVal : "", SysStringLen(p.bstrVal));
        break;
      default:
        s.Open(source);
        s.RaiseOwn(adErrInvalidArgument,
                   "Parameter " + std::to_string(i + 1) + " has a type that cannot be bound (VARTYPE " +
                       std::to_string(p.Type()) + ")",
                   source);
    }
  }
}

ParameterValues::~ParameterValues() {
  const std::size_t n = values.size();
  if (n >= Session::kKeptParameterCounts) return;
  // Texts longer than a few hundred bytes are not kept for the next call.
  for (Value& v : values)
    if (v.text.capacity() > 256) std::string().swap(v.text);
  if (session.parameterValues.size() <= n) session.parameterValues.resize(n + 1);
  session.parameterValues[n] = std::move(values);
}

void Session::Cancel() {
  std::lock_guard<std::mutex> lock(backendLock);
  if (backend) backend->Cancel();
}

Backend& Session::Open(const char* source) {
  if (!backend) RaiseOwn(adErrObjectClosed, "Operation is not allowed when the object is closed.", source);
  return *backend;
}

}  // namespace detail

// --- Error, Errors ---

Error::Error(const detail::Diagnostic& d) : d_(std::make_unique<detail::Diagnostic>(d)) {}
Error::~Error() = default;
HRESULT Error::Number() const { return d_->number; }
const std::string& Error::Description() const { return d_->description; }
long Error::NativeError() const { return d_->nativeError; }
const std::string& Error::Source() const { return d_->source; }
const std::string& Error::SQLState() const { return d_->sqlState; }

long Errors::Count() const { return static_cast<long>(session_->errors.size()); }

ErrorPtr Errors::Item(long index) const {
  if (index < 0 || index >= Count())
    throw com::ComError(adErrItemNotFound, "Item cannot be found in the collection corresponding to the requested name or ordinal.",
                        "ADODB.Errors");
  return std::make_shared<Error>(session_->errors[static_cast<std::size_t>(index)]);
}

void Errors::Clear() { session_->errors.clear(); }

// --- creation and hooks ---

HRESULT CreateConnection(ConnectionPtr* out) {
  if (!out) return E_POINTER;
  const HRESULT hr = CreateCheck("ADODB.Connection");
  if (FAILED(hr)) return hr;
  *out = std::make_shared<Connection>();
  return S_OK;
}

HRESULT CreateRecordset(RecordsetPtr* out) {
  if (!out) return E_POINTER;
  const HRESULT hr = CreateCheck("ADODB.Recordset");
  if (FAILED(hr)) return hr;
  *out = std::make_shared<Recordset>();
  return S_OK;
}

void detail::SetVersionHook(std::function<std::string()> hook) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  gVersionHook = std::move(hook);
}

void detail::SetDbmsNameHook(std::function<std::string()> hook) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  gDbmsNameHook = std::move(hook);
}

void detail::SetCreateHook(std::function<HRESULT(const char*)> hook) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  gCreateHook = std::move(hook);
}

void detail::SetBeginHook(std::function<std::string()> hook) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  gBeginHook = std::move(hook);
}

void detail::SetStatementHook(std::function<std::string(const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  gStatementHookSet = static_cast<bool>(hook);
  gStatementHook = std::move(hook);
}

// --- Connection ---

Connection::Connection() : session_(std::make_shared<detail::Session>()) {
  std::lock_guard<std::mutex> lock(gSessionsLock);
  gSessions.push_back(session_.get());
}

Connection::~Connection() {
  try {
    Close();
  } catch (...) {
    // Closing never fails the release of the last reference.
  }
  std::lock_guard<std::mutex> lock(gSessionsLock);
  gSessions.erase(std::find(gSessions.begin(), gSessions.end(), session_.get()));
}

void Connection::Cancel() { session_->Cancel(); }

void CancelAllConnections() {
  std::lock_guard<std::mutex> lock(gSessionsLock);
  for (detail::Session* s : gSessions) s->Cancel();
}

// In force first, so that a call that begins while the running ones are being cancelled
// meets it: a backend looks at it whenever a call would wait (SQLite) or before it sends a
// statement (ODBC, under the lock its Cancel takes).
void CancelAllConnectionsUntilWithdrawn() {
  detail::SetCancelInForce(true);
  CancelAllConnections();
}

void WithdrawCancel() { detail::SetCancelInForce(false); }

std::string Connection::Version() const {
  std::function<std::string()> hook;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    hook = gVersionHook;
  }
  return hook ? hook() : std::string("2.8");
}

std::string Connection::DbmsName() const {
  if (!session_->backend) return {};
  std::function<std::string()> hook;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    hook = gDbmsNameHook;
  }
  return hook ? hook() : session_->backend->DbmsName();
}

bool Connection::TransactionLost() const { return !session_->lostTransaction.empty(); }

void Connection::Open(const std::string& connectionString, const std::string& userId, const std::string& password,
                      long) {
  if (session_->backend)
    session_->RaiseOwn(adErrObjectOpen, "Operation is not allowed when the object is open.", kConnectionSource);
  session_->password = password;
  detail::ConnectTarget target;
  try {
    target = detail::ParseConnectionString(connectionString);
  } catch (const com::ComError& e) {
    session_->RaiseOwn(e.Error(), e.Description(), kConnectionSource);
  }
  std::unique_ptr<detail::Backend> backend = NewBackend(*session_, target.kind);
  session_->Call([&] { backend->Open(target.target, userId, password, target.database); });
  std::lock_guard<std::mutex> lock(session_->backendLock);
  session_->backend = std::move(backend);
}

void Connection::Close() {
  if (!session_->backend) return;
  std::unique_ptr<detail::Backend> backend;
  {
    std::lock_guard<std::mutex> lock(session_->backendLock);
    backend = std::move(session_->backend);
  }
  session_->EndTransaction();
  if (backend->InTransaction()) session_->Call([&] { backend->Rollback(); });
}

long Connection::State() const { return session_->backend ? adStateOpen : adStateClosed; }

RecordsetPtr Connection::Execute(const std::string& commandText, long* recordsAffected, long options) {
  const long kind = options == adCmdUnspecified ? adCmdText : (options & 0x0F);
  if (kind != adCmdText && kind != adCmdUnknown) {
    session_->Open(kConnectionSource);
    session_->RaiseOwn(adErrInvalidArgument, "Only command text can be executed (adCmdText)", kConnectionSource);
  }
  return Run(commandText, {}, recordsAffected, options);
}

RecordsetPtr Connection::Execute(const std::string& commandText, const std::vector<com::Variant>& parameters,
                                 long* recordsAffected, long options) {
  detail::ParameterValues values(*session_, parameters, kConnectionSource);
  return Run(commandText, values.values, recordsAffected, options);
}

RecordsetPtr Connection::Run(const std::string& commandText, const std::vector<detail::Value>& parameters,
                             long* recordsAffected, long options) {
  detail::Backend& backend = session_->Open(kConnectionSource);
  long affected = -1;
  std::unique_ptr<detail::Cursor> cursor = session_->Statement([&] {
    detail::RunStatementHook(backend, commandText, parameters);
    return backend.Execute(commandText, parameters, &affected);
  });
  if (options != adOptionUnspecified && (options & adExecuteNoRecords) != 0) {
    if (cursor) {
      cursor.reset();
      affected = -1;
    }
    if (recordsAffected) *recordsAffected = affected;
    return nullptr;
  }
  auto rs = std::make_shared<Recordset>();
  if (cursor) {
    affected = -1;
    detail::OpenOnCursor(*rs->state_, session_, std::move(cursor), false);
  }
  if (recordsAffected) *recordsAffected = affected;
  return rs;
}

long Connection::BeginTrans() { return Begin(false); }
long Connection::BeginReadTrans() { return Begin(true); }

// Transactions do not nest: while one is held, lost or not, another is refused.
long Connection::Begin(bool readOnly) {
  detail::Backend& backend = session_->Open(kConnectionSource);
  session_->Call([&] {
    if (session_->holding || backend.InTransaction())
      throw detail::BackendError(detail::Diagnostic{detail::kHrTransactionExists,
                                                    "Only one transaction can be active on this session", 0,
                                                    kConnectionSource, "25000"});
    const std::string refused = BeginCheck();
    if (!refused.empty())
      throw detail::BackendError(detail::Diagnostic{detail::kHrFail,
                                                    "The transaction could not begin: SQLSTATE " + refused +
                                                        " (test hook)",
                                                    0, "ADODB test hook", refused});
    if (readOnly)
      backend.BeginRead();
    else
      backend.Begin();
  });
  session_->EndTransaction();
  session_->holding = true;
  session_->markPending = true;
  return 1;
}

// The commit of a transaction the database dropped fails: nothing of it was kept.  As after
// any other failed commit, the transaction is held until it is rolled back.
void Connection::CommitTrans() {
  detail::Backend& backend = session_->Open(kConnectionSource);
  if (session_->holding && session_->lostTransaction.empty() && !backend.InTransaction())
    session_->LoseTransaction("40003");
  if (!session_->lostTransaction.empty()) session_->RaiseLost(session_->lostTransaction, "nothing of it was committed");
  session_->Call([&] {
    const bool reportedDead = detail::RunCommitHook();
    backend.Commit();
    session_->EndTransaction();
    // A driver may answer a commit on a connection it has lost with success.
    if (reportedDead || backend.ConnectionDead())
      throw detail::BackendError(detail::Diagnostic{
          detail::kHrFail,
          "The commit was answered with success, but the driver reports the connection dead: what the transaction "
          "wrote may not have been saved",
          0, "ADODB", "08S01"});
  });
}

// Rolling back a transaction the database no longer holds only forgets it: it was rolled
// back when it was lost.  A rollback the database refuses still ends the transaction here,
// so that the next one can begin.
void Connection::RollbackTrans() {
  detail::Backend& backend = session_->Open(kConnectionSource);
  const bool held = session_->holding;
  session_->EndTransaction();
  if (held && !backend.InTransaction()) {
    session_->errors.clear();
    return;
  }
  session_->Call([&] { backend.Rollback(); });
}

void Connection::SetSavepoint() {
  detail::Backend& backend = session_->Open(kConnectionSource);
  using Savepoint = detail::Session::Savepoint;
  if (session_->savepoint != Savepoint::kNone)
    session_->RaiseOwn(adErrInvalidArgument, "A savepoint is set already: release it or roll back to it first",
                       kConnectionSource);
  if (!session_->holding) {
    BeginTrans();
    session_->savepoint = Savepoint::kOwnTransaction;
    return;
  }
  const std::string sql = backend.Savepoints().set;
  SendOwn(*session_, backend, sql);
  session_->savepoint = Savepoint::kSet;
}

void Connection::ReleaseSavepoint() {
  detail::Backend& backend = session_->Open(kConnectionSource);
  using Savepoint = detail::Session::Savepoint;
  const Savepoint was = session_->savepoint;
  session_->savepoint = Savepoint::kNone;
  switch (was) {
    case Savepoint::kNone:
      session_->RaiseOwn(adErrInvalidArgument, "No savepoint is set", kConnectionSource);
    case Savepoint::kUndone:
      return;
    case Savepoint::kOwnTransaction:
      try {
        CommitTrans();
      } catch (const com::ComError&) {
        // The group's own transaction ends here either way; the commit's messages stay.
        std::vector<detail::Diagnostic> failed = session_->errors;
        try {
          RollbackTrans();
        } catch (const com::ComError&) {
        }
        session_->errors = std::move(failed);
        throw;
      }
      return;
    case Savepoint::kSet: {
      const std::string sql = backend.Savepoints().release;
      if (sql.empty()) return;
      SendOwn(*session_, backend, sql);
      return;
    }
  }
}

void Connection::RollbackToSavepoint() {
  detail::Backend& backend = session_->Open(kConnectionSource);
  using Savepoint = detail::Session::Savepoint;
  const Savepoint was = session_->savepoint;
  session_->savepoint = Savepoint::kNone;
  // The Errors collection keeps the messages of the failure that led here, unless this
  // fails itself.
  std::vector<detail::Diagnostic> failed = session_->errors;
  switch (was) {
    case Savepoint::kNone:
      session_->RaiseOwn(adErrInvalidArgument, "No savepoint is set", kConnectionSource);
    case Savepoint::kUndone:
      return;
    case Savepoint::kOwnTransaction:
      RollbackTrans();
      break;
    case Savepoint::kSet: {
      if (!session_->lostTransaction.empty()) return;  // the whole transaction went already
      const std::string sql = backend.Savepoints().rollback;
      SendOwn(*session_, backend, sql);
      break;
    }
  }
  session_->errors = std::move(failed);
}

ErrorsPtr Connection::Errors() const { return ErrorsPtr(new ado::Errors(session_)); }

RecordsetPtr Connection::OpenSchema(long schema, const VARIANT& restrictions, const VARIANT&) {
  detail::Backend& backend = session_->Open(kConnectionSource);
  const detail::Restrictions r = ReadRestrictions(*session_, restrictions);
  using detail::RecordsetColumn;
  std::vector<RecordsetColumn> columns;
  std::vector<detail::Row> rows;
  auto bstr = [](const char* n) { return RecordsetColumn{n, adWChar, VT_BSTR}; };
  switch (schema) {
    case adSchemaTables: {
      columns = {bstr("TABLE_CATALOG"), bstr("TABLE_SCHEMA"), bstr("TABLE_NAME"), bstr("TABLE_TYPE")};
      for (auto& t : session_->Call([&] { return backend.Tables(r); }))
        rows.push_back({detail::Value::Null(), detail::Value::Null(), Text(t.name), Text(t.type)});
      break;
    }
    case adSchemaColumns: {
      columns = {bstr("TABLE_NAME"),
                 bstr("COLUMN_NAME"),
                 {"ORDINAL_POSITION", adUnsignedInt, VT_UI4},
                 {"IS_NULLABLE", adBoolean, VT_BOOL},
                 {"DATA_TYPE", adUnsignedSmallInt, VT_UI2},
                 {"CHARACTER_MAXIMUM_LENGTH", adUnsignedInt, VT_UI4},
                 {"NUMERIC_PRECISION", adUnsignedSmallInt, VT_UI2},
                 {"NUMERIC_SCALE", adSmallInt, VT_I2}};
      for (auto& c : session_->Call([&] { return backend.Columns(r); })) {
        std::optional<std::uint32_t> length = c.maxLength;
        if (length && *length > 2147483647u) length = 2147483647u;
        rows.push_back({Text(c.table), Text(c.column), Number(c.ordinal), Flag(c.nullable), Number(c.dbType),
                        Maybe(length), Maybe(c.precision), Signed(c.scale)});
      }
      break;
    }
    case adSchemaIndexes: {
      columns = {bstr("TABLE_NAME"), bstr("INDEX_NAME"), bstr("COLUMN_NAME"), {"UNIQUE", adBoolean, VT_BOOL},
                 {"PRIMARY_KEY", adBoolean, VT_BOOL}, {"ORDINAL_POSITION", adUnsignedInt, VT_UI4}};
      for (auto& i : session_->Call([&] { return backend.Indexes(r); }))
        rows.push_back({Text(i.table), Text(i.index), Text(i.column), Flag(i.unique), Flag(i.primaryKey),
                        Number(i.ordinal)});
      break;
    }
    case adSchemaForeignKeys: {
      columns = {bstr("FK_NAME"),        bstr("FK_TABLE_NAME"), bstr("FK_COLUMN_NAME"),
                 bstr("PK_TABLE_NAME"), bstr("PK_COLUMN_NAME"), {"ORDINAL", adUnsignedInt, VT_UI4}};
      for (auto& f : session_->Call([&] { return backend.ForeignKeys(r); }))
        rows.push_back({Text(f.name), Text(f.fkTable), Text(f.fkColumn), Text(f.pkTable), Text(f.pkColumn),
                        Number(f.ordinal)});
      break;
    }
    case adSchemaSchemata: {
      columns = {bstr("CATALOG_NAME"), bstr("SCHEMA_NAME"), bstr("SCHEMA_OWNER")};
      for (auto& s : session_->Call([&] { return backend.Schemata(r); }))
        rows.push_back({s.catalog ? Text(*s.catalog) : detail::Value::Null(), Text(s.schema), detail::Value::Null()});
      break;
    }
    default:
      session_->RaiseOwn(adErrFeatureNotAvailable,
                         "Schema rowset " + std::to_string(schema) +
                             " is not available: this layer answers adSchemaTables, adSchemaColumns, "
                             "adSchemaIndexes, adSchemaForeignKeys and adSchemaSchemata",
                         kConnectionSource);
  }
  auto rs = std::make_shared<Recordset>();
  detail::RecordsetState& s = *rs->state_;
  s.session = session_;
  s.columns = std::move(columns);
  s.rows = std::move(rows);
  s.rowCount = s.rows.size();
  s.open = true;
  s.cursorLocation = adUseClient;
  return rs;
}

}  // namespace ado
