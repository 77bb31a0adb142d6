// Recordset, Fields and Field: rows streamed from a backend cursor or kept in memory.
#include <cstdio>
#include <cstring>

#include "Session.h"
#include "SqlRewrite.h"
#include "ado/ado.h"
#include "comrt/errorinfo.h"
#include "comrt/safearray.h"

namespace ado {

namespace {

constexpr const char* kRecordsetSource = "ADODB.Recordset";
constexpr const char* kFieldSource = "ADODB.Field";
constexpr const char* kFieldsSource = "ADODB.Fields";
constexpr std::size_t kReadAllBatch = 256;
constexpr std::size_t kKeptRows = 16;  // rows a closed recordset keeps as storage

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The VARIANT of a cell.  `forced` (schema rowsets) names the type to deliver; otherwise the
// value's kind decides, integers taking VT_I4 when they fit and VT_I8 when not.
com::Variant ToVariant(const detail::Value& v, VARTYPE forced) {
  using detail::Value;
  switch (v.kind) {
    case Value::kNull: return com::Variant::Null();
    case Value::kBool: return com::Variant(v.i != 0);
    case Value::kInt:
      switch (forced) {
        case VT_UI4: return com::Variant(static_cast<uint32_t>(v.i));
        case VT_UI2: return com::Variant(static_cast<uint16_t>(v.i));
        case VT_I2: return com::Variant(static_cast<int16_t>(v.i));
        default: break;
      }
      if (v.i >= INT32_MIN && v.i <= INT32_MAX) return com::Variant(static_cast<int32_t>(v.i));
      return com::Variant(static_cast<long long>(v.i));
    case Value::kReal: return com::Variant(v.d);
    case Value::kDate: return com::Variant::Date(v.d);
    case Value::kText: return com::Variant(std::string_view(v.text));
    case Value::kBlob: {
      VARIANT a;
      VariantInit(&a);
      a.vt = VT_ARRAY | VT_UI1;
      a.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(v.text.size()));
      if (!a.parray) throw com::ComError(E_OUTOFMEMORY, "Out of memory", kFieldSource);
      if (!v.text.empty()) {
        void* data = nullptr;
        SafeArrayAccessData(a.parray, &data);
        std::memcpy(data, v.text.data(), v.text.size());
        SafeArrayUnaccessData(a.parray);
      }
      return com::Variant(a, false);
    }
  }
  return com::Variant();
}

// A cell as a bound text parameter of an update.
detail::Value ToParameter(const detail::Value& v) {
  using detail::Value;
  switch (v.kind) {
    case Value::kNull: return Value::Null();
    case Value::kBool:
    case Value::kInt: return Value::Text(std::to_string(v.i));
    case Value::kReal:
    case Value::kDate: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.17g", v.d);
      return Value::Text(buf);
    }
    case Value::kText:
    case Value::kBlob: return Value::Text(v.text);
  }
  return Value::Null();
}

bool IsPlainName(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::string QuoteNameIfNeeded(const std::string& name) {
  if (IsPlainName(name)) return name;
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Splits "select <columns> from <table> where <condition>".  The column texts are kept when
// every column is a plain (possibly quoted or qualified) name; false when the text has
// another shape.
bool SplitUpdatableSelect(const std::string& sql, std::vector<std::string>& columns, std::string& table,
                          std::string& condition) {
  using detail::Token;
  const std::vector<Token> tokens = detail::Tokenize(sql);
  std::vector<const Token*> sig;
  for (const Token& t : tokens)
    if (t.type != Token::kSpace && t.type != Token::kComment) sig.push_back(&t);
  auto text = [&](const Token* t) { return sql.substr(t->begin, t->end - t->begin); };
  auto isWord = [&](const Token* t, const char* w) { return t->type == Token::kWord && EqualsNoCase(text(t), w); };
  if (sig.empty() || !isWord(sig[0], "select")) return false;
  std::size_t i = 1;
  std::vector<std::string> cols;
  std::string current;
  bool plain = true;
  int depth = 0;
  for (; i < sig.size(); ++i) {
    const Token* t = sig[i];
    if (depth == 0 && isWord(t, "from")) break;
    const std::string s = text(t);
    if (s == "(") ++depth;
    if (s == ")") --depth;
    if (depth == 0 && s == ",") {
      cols.push_back(current);
      current.clear();
      continue;
    }
    if (!(t->type == Token::kWord || t->type == Token::kQuotedName || s == ".")) plain = false;
    current += s;
  }
  cols.push_back(current);
  // <table>: one name, possibly qualified, then "where".
  if (i + 2 >= sig.size()) return false;
  std::size_t k = i + 1;
  std::string name;
  while (k < sig.size() && !isWord(sig[k], "where")) {
    const std::string s = text(sig[k]);
    if (!(sig[k]->type == Token::kWord || sig[k]->type == Token::kQuotedName || s == ".")) return false;
    name += s;
    ++k;
  }
  if (name.empty() || k + 1 >= sig.size()) return false;
  std::size_t end = sql.size();
  while (end > sig[k + 1]->begin && (sql[end - 1] == ';' || sql[end - 1] == ' ' || sql[end - 1] == '\n')) --end;
  condition = sql.substr(sig[k]->end, end - sig[k]->end);
  table = name;
  if (plain) columns = std::move(cols);
  return true;
}

void ResetEdits(detail::RecordsetState& s) {
  // Only an updatable recordset records its edits.
  if (!s.updatable) {
    s.modified.clear();
    s.chunked.clear();
    return;
  }
  s.modified.assign(s.columns.size(), 0);
  s.chunked.assign(s.columns.size(), 0);
}

// Raises unless a closed recordset may be opened on prmConnection.
void CheckCanOpen(detail::RecordsetState& s, const ConnectionPtr& connection) {
  if (s.open) s.Raise(adErrObjectOpen, "Operation is not allowed when the object is open.", kRecordsetSource);
  if (!connection || connection->State() != adStateOpen)
    s.Raise(adErrInvalidConnection, "The connection cannot be used to perform this operation. It is either closed or "
                                    "invalid in this context.",
            kRecordsetSource);
}

// Raises unless the recordset is open on a row and has a column numbered index.
void RequireCell(detail::RecordsetState& s, long index) {
  s.RequireOpen(kFieldsSource);
  if (index < 0 || static_cast<std::size_t>(index) >= s.columns.size())
    s.Raise(adErrItemNotFound,
            "Item cannot be found in the collection corresponding to the requested name or ordinal (" +
                std::to_string(index) + ").",
            kFieldsSource);
  s.RequireRow(kFieldSource);
}

}  // namespace

namespace detail {

void RecordsetState::Raise(HRESULT hr, const std::string& description, const char* source) {
  if (session) session->RaiseOwn(hr, description, source);
  throw com::ComError(hr, description, source);
}

void RecordsetState::RequireOpen(const char* source) {
  if (!open) Raise(adErrObjectClosed, "Operation is not allowed when the object is closed.", source);
}

void RecordsetState::RequireRow(const char* source) {
  RequireOpen(source);
  if (AtEnd())
    Raise(adErrNoCurrentRecord,
          "Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a "
          "current record.",
          source);
}

void OpenOnCursor(RecordsetState& s, const std::shared_ptr<Session>& session, std::unique_ptr<Cursor> cursor,
                  bool readAll) {
  // A recordset opened again on its connection keeps its hold of the session.
  if (s.session != session) s.session = session;
  // The storage of a recordset opened before is reused: its columns' names, and its rows.
  // A statement run again (a lookup per row) has the columns of its last run.
  const std::uint64_t columnsId = cursor->ColumnsId();
  if (columnsId == 0 || columnsId != s.columnsId) {
    const std::vector<ColumnInfo>& columns = cursor->Columns();
    s.columns.resize(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (s.columns[c].name != columns[c].name) s.columns[c].name = columns[c].name;
      s.columns[c].type = columns[c].dbType;
      s.columns[c].forced = VT_EMPTY;
    }
    s.columnsId = columnsId;
  }
  s.rowCount = 0;
  s.pos = 0;
  s.session->Statement([&] {
    bool more = true;
    if (readAll) {
      while (more) more = cursor->Fetch(s.rows, s.rowCount, kReadAllBatch);
    } else {
      more = cursor->Fetch(s.rows, s.rowCount, static_cast<std::size_t>(s.cacheSize));
    }
    if (more) s.cursor = std::move(cursor);
  });
  s.open = true;
  ResetEdits(s);
}

}  // namespace detail

// --- Recordset ---

Recordset::Recordset() : state_(std::make_shared<detail::RecordsetState>()) {}
Recordset::~Recordset() = default;

long Recordset::CursorLocation() const { return state_->cursorLocation; }

void Recordset::SetCursorLocation(long location) {
  if (state_->open)
    state_->Raise(adErrObjectOpen, "Operation is not allowed when the object is open.", kRecordsetSource);
  if (location != adUseServer && location != adUseClient)
    state_->Raise(adErrInvalidArgument, "CursorLocation must be adUseServer (2) or adUseClient (3)", kRecordsetSource);
  state_->cursorLocation = location;
}

long Recordset::CacheSize() const { return state_->cacheSize; }

void Recordset::SetCacheSize(long rows) {
  if (rows < 1)
    state_->Raise(adErrInvalidArgument,
                  "Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another "
                  "(CacheSize " + std::to_string(rows) + "; it must be at least 1)",
                  kRecordsetSource);
  state_->cacheSize = rows;
}

long Recordset::State() const { return state_->open ? adStateOpen : adStateClosed; }

void Recordset::Open(const std::string& source, const ConnectionPtr& connection, long, long lockType, long) {
  detail::RecordsetState& s = *state_;
  CheckCanOpen(s, connection);
  const std::shared_ptr<detail::Session>& session = connection->session_;
  const bool updatable = lockType == adLockOptimistic || lockType == adLockPessimistic;
  std::vector<std::string> names;
  std::string table, condition;
  if (updatable && !SplitUpdatableSelect(source, names, table, condition))
    session->RaiseOwn(adErrFeatureNotAvailable,
                      "An updatable recordset needs a command of the form 'select <columns> from <table> where "
                      "<condition>'",
                      kRecordsetSource);
  detail::Backend& backend = session->Open(kRecordsetSource);
  std::unique_ptr<detail::Cursor> cursor = session->Statement([&] {
    detail::RunStatementHook(backend, source);
    return backend.Execute(source, {}, nullptr);
  });
  if (!cursor) {
    // Not a row-returning command: the recordset stays closed, as ADO leaves it.
    return;
  }
  detail::OpenOnCursor(s, session, std::move(cursor), updatable || s.cursorLocation == adUseClient);
  s.updatable = updatable;
  ResetEdits(s);
  if (updatable) {
    s.table = std::move(table);
    s.condition = std::move(condition);
    s.updateNames.clear();
    for (std::size_t c = 0; c < s.columns.size(); ++c)
      s.updateNames.push_back(names.size() == s.columns.size() ? names[c] : QuoteNameIfNeeded(s.columns[c].name));
  }
}

void Recordset::Open(const std::string& source, const ConnectionPtr& connection,
                     const std::vector<com::Variant>& parameters) {
  detail::RecordsetState& s = *state_;
  CheckCanOpen(s, connection);
  const std::shared_ptr<detail::Session>& session = connection->session_;
  detail::Backend& backend = session->Open(kRecordsetSource);
  std::unique_ptr<detail::Cursor> cursor;
  {
    detail::ParameterValues values(*session, parameters, kRecordsetSource);
    cursor = session->Statement([&] {
      detail::RunStatementHook(backend, source, values.values);
      return backend.Execute(source, values.values, nullptr);
    });
  }
  // Not a row-returning command: the recordset stays closed, as ADO leaves it.
  if (!cursor) return;
  detail::OpenOnCursor(s, session, std::move(cursor), s.cursorLocation == adUseClient);
  s.updatable = false;
  ResetEdits(s);
}

void Recordset::Close() {
  detail::RecordsetState& s = *state_;
  s.RequireOpen(kRecordsetSource);
  s.cursor.reset();
  // A few rows stay as storage for the next Open; more are freed.
  if (s.rows.size() > kKeptRows) std::vector<detail::Row>().swap(s.rows);
  s.rowCount = 0;
  s.pos = 0;
  s.open = false;
  s.updatable = false;
}

bool Recordset::EndOfFile() const {
  state_->RequireOpen(kRecordsetSource);
  return state_->AtEnd();
}

void Recordset::MoveNext() {
  detail::RecordsetState& s = *state_;
  s.RequireRow(kRecordsetSource);
  ++s.pos;
  ResetEdits(s);
  if (s.pos < s.rowCount || !s.cursor) return;
  // The next batch reuses the storage of this one.
  s.rowCount = 0;
  s.pos = 0;
  try {
    const bool more =
        s.session->Statement([&] { return s.cursor->Fetch(s.rows, s.rowCount, static_cast<std::size_t>(s.cacheSize)); });
    if (!more) s.cursor.reset();
  } catch (...) {
    // A failed fetch ends the recordset: no half-read batch is offered as rows.
    s.rowCount = 0;
    s.cursor.reset();
    throw;
  }
}

FieldsPtr Recordset::Fields() const {
  state_->RequireOpen(kRecordsetSource);
  return FieldsPtr(new ado::Fields(state_));
}

com::Variant Recordset::Collect(long index) const {
  detail::RecordsetState& s = *state_;
  RequireCell(s, index);
  const std::size_t c = static_cast<std::size_t>(index);
  return ToVariant(s.rows[s.pos][c], s.columns[c].forced);
}

CellValue Recordset::Cell(long index) const {
  detail::RecordsetState& s = *state_;
  // Asked for every column of every row read: one test for the usual case,
  // the checks one by one (and their errors) otherwise.
  if (!(s.open && index >= 0 && static_cast<std::size_t>(index) < s.columns.size() && s.pos < s.rowCount)) {
    RequireCell(s, index);
  }
  const detail::Value& v = s.rows[s.pos][static_cast<std::size_t>(index)];
  CellValue out;
  switch (v.kind) {
    case detail::Value::kNull: out.kind = CellValue::kNull; break;
    case detail::Value::kBool: out.kind = CellValue::kBool; break;
    case detail::Value::kInt: out.kind = CellValue::kInt; break;
    case detail::Value::kReal: out.kind = CellValue::kReal; break;
    case detail::Value::kDate: out.kind = CellValue::kDate; break;
    case detail::Value::kText: out.kind = CellValue::kText; break;
    case detail::Value::kBlob: out.kind = CellValue::kBlob; break;
  }
  out.integer = v.i;
  out.real = v.d;
  if (v.kind == detail::Value::kText || v.kind == detail::Value::kBlob) out.text = v.text;
  return out;
}

void Recordset::Update() {
  detail::RecordsetState& s = *state_;
  s.RequireOpen(kRecordsetSource);
  if (!s.updatable)
    s.Raise(adErrFeatureNotAvailable,
            "Current Recordset does not support updating. Open it with adLockOptimistic on "
            "'select <columns> from <table> where <condition>'.",
            kRecordsetSource);
  s.RequireRow(kRecordsetSource);
  std::string sql = "update " + s.table + " set ";
  std::vector<detail::Value> params;
  const detail::Row& row = s.rows[s.pos];
  for (std::size_t c = 0; c < s.columns.size(); ++c) {
    if (!s.modified[c]) continue;
    if (!params.empty()) sql += ", ";
    sql += s.updateNames[c] + " = ?";
    params.push_back(ToParameter(row[c]));
  }
  if (params.empty()) return;
  sql += " where" + s.condition;
  detail::Session& session = *s.session;
  detail::Backend& backend = session.Open(kRecordsetSource);
  const std::size_t selected = s.rowCount;
  session.Statement([&] {
    // The row is found again by the recordset's condition, which must select it alone.
    if (selected != 1)
      throw detail::BackendError(detail::Diagnostic{
          detail::kHrConcurrency,
          "Row cannot be located for updating: the condition selects " + std::to_string(selected) +
              " rows; Update writes exactly one",
          0, "ADODB.Recordset", "HY000"});
    long affected = 0;
    detail::RunStatementHook(backend, sql);
    backend.Execute(sql, params, &affected);
    if (affected == 0)
      throw detail::BackendError(detail::Diagnostic{
          detail::kHrConcurrency,
          "Row cannot be located for updating. Some values may have been changed since it was last read.", 0,
          "ADODB.Recordset", "HY000"});
  });
  ResetEdits(s);
}

// --- Fields, Field ---

long Fields::Count() const {
  state_->RequireOpen(kFieldsSource);
  return static_cast<long>(state_->columns.size());
}

FieldPtr Fields::Item(long index) const {
  if (index < 0 || index >= Count())
    state_->Raise(adErrItemNotFound,
                  "Item cannot be found in the collection corresponding to the requested name or ordinal (" +
                      std::to_string(index) + ").",
                  kFieldsSource);
  return FieldPtr(new Field(state_, index));
}

FieldPtr Fields::Item(const std::string& name) const {
  state_->RequireOpen(kFieldsSource);
  for (std::size_t c = 0; c < state_->columns.size(); ++c)
    if (EqualsNoCase(state_->columns[c].name, name)) return FieldPtr(new Field(state_, static_cast<long>(c)));
  state_->Raise(adErrItemNotFound,
                "Item cannot be found in the collection corresponding to the requested name or ordinal ('" + name +
                    "').",
                kFieldsSource);
}

const std::string& Field::Name() const {
  state_->RequireOpen(kFieldSource);
  return state_->columns.at(static_cast<std::size_t>(index_)).name;
}

long Field::Type() const {
  state_->RequireOpen(kFieldSource);
  return state_->columns.at(static_cast<std::size_t>(index_)).type;
}

com::Variant Field::Value() const {
  detail::RecordsetState& s = *state_;
  s.RequireRow(kFieldSource);
  const std::size_t c = static_cast<std::size_t>(index_);
  if (c >= s.columns.size()) s.Raise(adErrItemNotFound, "The field no longer exists", kFieldSource);
  return ToVariant(s.rows[s.pos][c], s.columns[c].forced);
}

void Field::AppendChunk(const VARIANT& data) {
  detail::RecordsetState& s = *state_;
  s.RequireRow(kFieldSource);
  if (!s.updatable)
    s.Raise(adErrIllegalOperation, "Operation is not allowed in this context: the recordset is read-only.",
            kFieldSource);
  const std::size_t c = static_cast<std::size_t>(index_);
  if (c >= s.columns.size()) s.Raise(adErrItemNotFound, "The field no longer exists", kFieldSource);
  std::string bytes;
  VARIANT text;
  VariantInit(&text);
  const HRESULT hr = VariantChangeType(&text, &data, 0, VT_BSTR);
  if (FAILED(hr)) s.Raise(hr, "AppendChunk takes text or bytes", kFieldSource);
  com::Bstr b(text.bstrVal, false);
  detail::Value& cell = s.rows[s.pos][c];
  const bool bytesIn = data.vt == (VT_ARRAY | VT_UI1);
  if (!s.chunked[c] || (cell.kind != detail::Value::kText && cell.kind != detail::Value::kBlob)) {
    cell = detail::Value::Text(b.str());
  } else {
    cell.text.append(b.view());
  }
  if (bytesIn && !s.chunked[c]) cell.kind = detail::Value::kBlob;
  s.chunked[c] = 1;
  s.modified[c] = 1;
}

}  // namespace ado
