// OleDBAttribute, OleDBClass: columns and tables, and the SQL they build.
#include "mvcore/MVDebug.h"
#include "OleDBClass.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "OleDBIterator.h"
#include "OleDBMessages.h"
#include "OleDBObject.h"
#include "ZEPAdapter.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPUtl.h"
#include "comrt/errorinfo.h"
#include "comrt/oledate.h"

OleDBAttribute::OleDBAttribute(ZEPClass& prmParent, const std::string& prmName, ZEP::DataType prmType,
                               unsigned prmNativeType, unsigned short prmSize, unsigned short prmScale,
                               bool prmNullable, ZEPClass* prmClassP)
    : ZEPAttribute(prmParent, prmName, prmType, prmSize, prmScale),
      nativeType(prmNativeType),
      nullable(prmNullable),
      classP(prmClassP) {
  MV_TRACE_METHOD(OleDBAttribute);
}

OleDBAttribute::~OleDBAttribute() = default;

void OleDBAttribute::vDump(std::ostream& prmStream) const {
  MV_TRACE_METHOD(OleDBAttribute);
  std::ostringstream base;
  Dump(base);
  const auto flags = prmStream.flags();
  prmStream << std::left << std::setw(55) << base.str() << std::setw(20) << OleDBTypeName(nativeType) << ' '
            << (nullable ? "    Null" : "Not Null");
  prmStream.flags(flags);
}

OleDBClass::OleDBClass(ZEPConnection& prmParent, const std::string& prmClassName, bool prmIsClass,
                       OleDBSessionPtr prmSession)
    : ZEPClass(prmParent, prmClassName),
      type(prmIsClass ? ZEP::MainClass : ZEP::View),
      session(std::move(prmSession)) {
  MV_TRACE_METHOD(OleDBClass);
}

OleDBClass::~OleDBClass() { MV_TRACE_METHOD(OleDBClass); }

void OleDBClass::AddAttribute(const std::string& prmName, ZEP::DataType prmType, unsigned prmNativeType,
                              unsigned short prmSize, unsigned short prmScale, bool prmNullable) {
  fieldsV.emplace_back(*this, prmName, prmType, prmNativeType, prmSize, prmScale, prmNullable, nullptr);
  selectCommand.clear();
  ownTextColumnsV.clear();
  quotedNamesV.clear();
}

const std::string& OleDBClass::QuotedName() const {
  if (quotedName.empty()) quotedName = OleDBQualifiedName(session->Kind(), session->schema, GetName());
  return quotedName;
}

const std::string& OleDBClass::QuotedAttributeName(unsigned prmIndex) const {
  const unsigned n = GetNbAttribute();
  if (quotedNamesV.size() != n) {
    quotedNamesV.clear();
    quotedNamesV.reserve(n);
    for (unsigned i = 0; i < n; ++i) quotedNamesV.push_back(QuoteName(GetAttribute(i).GetName()));
  }
  return quotedNamesV.at(prmIndex);
}

void OleDBClass::RegisterAttributes() {
  for (OleDBAttribute& a : fieldsV) ZEPClass::AddAttribute(a);
}

namespace {

// PostgreSQL's money and uuid, carried as their text (String attributes of
// the native types CY and GUID, which only a PostgreSQL column is).
bool IsTextOf(const ZEPAttribute& prmAttribute, unsigned prmNativeType) {
  const auto* a = dynamic_cast<const OleDBAttribute*>(&prmAttribute);
  return a != nullptr && a->GetType() == ZEP::String && a->GetNativeType() == prmNativeType;
}

}  // namespace

bool OleDBClass::IsTextOfMoney(const ZEPAttribute& prmAttribute) { return IsTextOf(prmAttribute, DBTYPE_CY); }
bool OleDBClass::IsTextOfUuid(const ZEPAttribute& prmAttribute) { return IsTextOf(prmAttribute, DBTYPE_GUID); }

// A money value is read and written as a number: the server writes and
// reads the text of a money by its monetary locale ("$1,234.50", and where a
// comma marks the cents, a point is a thousands separator), and takes no
// exponent ("2.5e+15", the shortest text of a float), while the casts
// between money and numeric keep every digit in any locale.
std::string OleDBClass::ValueExpression(const ZEPAttribute& prmAttribute, std::string_view prmValue) {
  if (!IsTextOfMoney(prmAttribute)) return std::string(prmValue);
  return "CAST(CAST(" + std::string(prmValue) + " AS numeric) AS money)";
}

// On PostgreSQL a date column is selected as its text: its ODBC driver hands
// a date before Christ over without its era (0500-06-01 BC as 0500-06-01),
// while the text keeps it, and such a text is then no date the system holds
// (Warning 6006) instead of a date 1,000 years off. Time stamps keep their
// era in the driver's text, but of one past the year 9999 the driver makes
// "0000-00-00 00:00:00": such a value's own text comes in a column of its
// own after the attributes (null for every other value), which names it in
// the warning. The attributes' columns come first, in attribute order.
const std::string& OleDBClass::SelectCommand() const {
  if (selectCommand.empty()) {
    const ado::Connection* db = GetSession();
    const bool postgres = db != nullptr && OleDBIsPostgres(db->DbmsName());
    std::string text = "select ";
    std::string ownTexts;
    ownTextColumnsV.assign(fieldsV.size(), -1);
    long next = static_cast<long>(fieldsV.size());
    bool first = true;
    for (std::size_t i = 0; i < fieldsV.size(); ++i) {
      const OleDBAttribute& a = fieldsV[i];
      const std::string name = QuoteName(a.GetName());
      if (!first) text += ", ";
      if (postgres && (a.GetNativeType() == DBTYPE_DBDATE || IsTextOfUuid(a))) {
        text += "CAST(" + name + " AS text)";
      } else if (IsTextOfMoney(a)) {
        text += "CAST(" + name + " AS numeric)";
      } else {
        text += name;
        if (postgres && a.GetNativeType() == DBTYPE_DBTIMESTAMP) {
          ownTexts += ", CASE WHEN isfinite(" + name + ") AND " + name + " >= '10000-01-01' THEN CAST(" + name +
                      " AS text) END";
          ownTextColumnsV[i] = next++;
        }
      }
      first = false;
    }
    text += ownTexts + " from " + QuotedName();
    selectCommand = text;
  }
  return selectCommand;
}

long OleDBClass::OwnTextColumn(unsigned prmIndex) const {
  if (selectCommand.empty()) SelectCommand();
  return prmIndex < ownTextColumnsV.size() ? ownTextColumnsV[prmIndex] : -1;
}

std::string OleDBClass::DateAsString(const MVDateTime& prmDate) const {
  // 0 is the "no date" value: as a literal around an empty text SQL Server
  // would store 1900-01-01, so it is written as Null.
  if (prmDate.IsNull()) return "Null";
  const OleDBProviderKind kind = session->Kind();
  if (kind == OleDBNoProvider) {
    ZEPAdapter::gAddError(ZEPFatalStr(__FILE__, __LINE__, "%s", OleDBMessages::Text(OleDBMsgProvider).c_str()));
    return std::string();
  }
  return OleDBDateLiteral(kind, prmDate);
}

std::string OleDBClass::ValueLiteral(const ZEPData& prmValue, ZEP::DataType prmType) const {
  if (prmValue.GetType() == ZEP::Null || prmValue.GetType() == ZEP::Undefined) return "Null";
  switch (prmType) {
    case ZEP::DateTime:
      return DateAsString(prmValue.AsDateTime(MVDateTime::minimum));
    case ZEP::String:
      return OleDBQuote(prmValue.AsCharP(""));
    default: {
      // The library's text of a Float keeps six decimals only: a value
      // written or matched with it would lose its other digits.
      if (prmValue.GetType() == ZEP::Float) {
        const std::string number = OleDBFloatText(prmValue.AsFloat(0.0));
        return ZEPIsPlainNumber(number.c_str()) ? number : OleDBQuote(number);
      }
      const char* text = prmValue.AsCharP("");
      return ZEPIsPlainNumber(text) ? std::string(text) : OleDBQuote(text);
    }
  }
}

namespace {

// A number, a date or Null written straight into a VARIANT: a value per
// column of every row written goes through here, and a temporary VARIANT
// moved in costs more than the value.
void SetNull(com::Variant& prmOut) {
  if (prmOut.vt != VT_EMPTY) prmOut.Clear();
  prmOut.vt = VT_NULL;
}
void SetInteger(com::Variant& prmOut, long long prmValue) {
  if (prmOut.vt != VT_EMPTY) prmOut.Clear();
  prmOut.vt = VT_I8;
  prmOut.llVal = prmValue;
}
// A text into a new BSTR, without a Variant made and moved in.
void SetText(com::Variant& prmOut, std::string_view prmText) {
  if (prmOut.vt != VT_EMPTY) prmOut.Clear();
  BSTR text = SysAllocStringLen(prmText.data(), static_cast<UINT>(prmText.size()));
  if (!text) com::ThrowComError(E_OUTOFMEMORY);
  prmOut.vt = VT_BSTR;
  prmOut.bstrVal = text;
}
void SetDouble(com::Variant& prmOut, double prmValue, VARTYPE prmType = VT_R8) {
  if (prmOut.vt != VT_EMPTY) prmOut.Clear();
  prmOut.vt = prmType;
  if (prmType == VT_DATE)
    prmOut.date = prmValue;
  else
    prmOut.dblVal = prmValue;
}

}  // namespace

bool OleDBClass::ValueParameter(const ZEPData& prmValue, ZEP::DataType prmType, com::Variant& prmOut) const {
  if (prmValue.GetType() == ZEP::Null || prmValue.GetType() == ZEP::Undefined) {
    SetNull(prmOut);
    return true;
  }
  switch (prmType) {
    case ZEP::DateTime: {
      const MVDateTime date = prmValue.AsDateTime(MVDateTime::minimum);
      if (date.IsNull()) {
        SetNull(prmOut);
        return true;
      }
      DATE local = 0;
      if (session->Kind() == OleDBNoProvider ||
          !com::OleDateFromSeconds(date.GetSeconds(), com::TimeZone::Local, &local))
        return false;
      SetDouble(prmOut, local, VT_DATE);
      return true;
    }
    case ZEP::String:
      SetText(prmOut, prmValue.AsCharP(""));
      return true;
    default: {
      if (prmValue.GetType() == ZEP::Integer) {
        SetInteger(prmOut, static_cast<long long>(prmValue.AsInteger(0)));
        return true;
      }
      // As the literal: a plain number without a point is an integer where
      // it fits, any other plain number a float, anything else a text.
      if (prmValue.GetType() == ZEP::Float) {
        // What the text below decides, without writing it: a finite value
        // with a fraction is a float; a whole one is an integer where it fits.
        const double value = prmValue.AsFloat(0.0);
        if (std::isfinite(value)) {
          if (value != std::trunc(value)) {
            SetDouble(prmOut, value);
            return true;
          }
          if (std::fabs(value) < 9.2e18) {
            SetInteger(prmOut, static_cast<long long>(value));
            return true;
          }
        }
      }
      std::string number;
      const char* text;
      if (prmValue.GetType() == ZEP::Float) {
        number = OleDBFloatText(prmValue.AsFloat(0.0));
        text = number.c_str();
      } else {
        text = prmValue.AsCharP("");
      }
      if (!ZEPIsPlainNumber(text)) {
        prmOut = com::Variant(std::string_view(text));
        return true;
      }
      const std::string_view digits(text);
      if (digits.find('.') == std::string_view::npos) {
        long long whole = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
        if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
          SetInteger(prmOut, whole);
          return true;
        }
      }
      SetDouble(prmOut, prmValue.GetType() == ZEP::Float ? prmValue.AsFloat(0.0) : std::strtod(text, nullptr));
      return true;
    }
  }
}

bool OleDBClass::KeyParameters(const ZEPKey& prmKey, std::span<const ZEPData> prmFields,
                               std::vector<com::Variant>& prmParams, std::string& prmShape) const {
  for (unsigned i = 0; i < prmKey.GetNbAttribute() && i < prmFields.size(); ++i) {
    const ZEPData& v = prmFields[i];
    const ZEP::DataType t = v.GetType();
    if (t == ZEP::Null || t == ZEP::Undefined || (t == ZEP::DateTime && v.AsDateTime(MVDateTime::minimum).IsNull())) {
      prmShape += 'n';
      continue;
    }
    prmParams.emplace_back();
    if (!ValueParameter(v, t == ZEP::DateTime ? ZEP::DateTime : t == ZEP::String ? ZEP::String : ZEP::Integer,
                        prmParams.back()))
      return false;
    prmShape += 'v';
  }
  return true;
}

std::string OleDBClass::BoundCondition(const ZEPKey& prmKey, std::string_view prmShape) const {
  std::string condition;
  for (unsigned i = 0; i < prmKey.GetNbAttribute() && i < prmShape.size(); ++i) {
    if (i > 0) condition += " AND ";
    const int order = prmKey.GetAttributeOrder(i);
    if (order >= 0 && static_cast<unsigned>(order) < GetNbAttribute() &&
        &GetAttribute(static_cast<unsigned>(order)) == &prmKey.GetAttribute(i))
      condition += QuotedAttributeName(static_cast<unsigned>(order));
    else
      condition += QuoteName(prmKey.GetAttribute(i).GetName());
    condition += prmShape[i] == 'n' ? " is Null" : " = " + ValueExpression(prmKey.GetAttribute(i), "?");
  }
  return condition;
}

std::vector<com::Variant> OleDBClass::TakeParameters() const {
  std::vector<com::Variant> values = std::move(parameterStorage);
  values.clear();
  return values;
}

void OleDBClass::GiveBackParameters(std::vector<com::Variant>&& prmParams) const {
  // Numbers, dates and Null hold nothing to free: they are emptied in place,
  // which spares each the clearing call; a text frees its BSTR.
  for (com::Variant& v : prmParams) {
    switch (v.vt) {
      case VT_NULL:
      case VT_I4:
      case VT_I8:
      case VT_R8:
      case VT_DATE:
        v.vt = VT_EMPTY;
        break;
      default:
        break;
    }
  }
  prmParams.clear();
  parameterStorage = std::move(prmParams);
}

OleDBParameterLoan::OleDBParameterLoan(const OleDBClass& prmClass)
    : cls(prmClass), values(prmClass.TakeParameters()) {}

OleDBParameterLoan::~OleDBParameterLoan() { cls.GiveBackParameters(std::move(values)); }

const std::string& OleDBClass::WriteStatement(const std::string& prmShape) const {
  for (const auto& entry : writeStatementsV)
    if (entry.first == prmShape) return entry.second;
  // Shapes that change from row to row are not kept without end.
  constexpr std::size_t kKeptShapes = 16;
  if (writeStatementsV.size() >= kKeptShapes) writeStatementsV.clear();
  const unsigned n = GetNbAttribute();
  const bool isNew = !prmShape.empty() && prmShape[0] == 'i';
  std::string sql;
  bool first = true;
  if (isNew) {
    sql = "insert into " + QuotedName() + " (";
    std::string markers;
    for (unsigned i = 0; i < n && i + 1 < prmShape.size(); ++i) {
      if (prmShape[i + 1] != 'm') continue;
      if (!first) {
        sql += ", ";
        markers += ", ";
      }
      sql += QuotedAttributeName(i);
      markers += ValueExpression(GetAttribute(i), "?");
      first = false;
    }
    sql += ") values (" + markers + ")";
  } else {
    sql = "update " + QuotedName() + " set ";
    for (unsigned i = 0; i < n && i + 1 < prmShape.size(); ++i) {
      if (prmShape[i + 1] != 'm') continue;
      if (!first) sql += ", ";
      sql += QuotedAttributeName(i);
      sql += " = " + ValueExpression(GetAttribute(i), "?");
      first = false;
    }
    const std::string_view keyShape =
        prmShape.size() > n + 1 ? std::string_view(prmShape).substr(n + 1) : std::string_view();
    sql += " where " + BoundCondition(GetKey(0), keyShape);
  }
  writeStatementsV.emplace_back(prmShape, std::move(sql));
  return writeStatementsV.back().second;
}

bool OleDBClass::BoundConditionFromKey(const ZEPKey& prmKey, const mvvector<ZEPData>& prmFields,
                                       std::string& prmCondition, std::vector<com::Variant>& prmParams) const {
  std::string shape;
  if (!KeyParameters(prmKey, prmFields, prmParams, shape)) return false;
  prmCondition += BoundCondition(prmKey, shape);
  return true;
}

std::string OleDBClass::ShownStatement(const std::string& prmSql, const std::vector<com::Variant>& prmParams) {
  if (prmParams.empty()) return prmSql;
  std::string shown = prmSql + " with values (";
  for (std::size_t i = 0; i < prmParams.size(); ++i) {
    if (i > 0) shown += ", ";
    const com::Variant& p = prmParams[i];
    switch (p.Type()) {
      case VT_NULL:
      case VT_EMPTY:
        shown += "Null";
        break;
      case VT_BSTR:
        shown += OleDBQuote(p.ToString());
        break;
      case VT_R8:
        shown += OleDBShortestText(p.ToDouble());
        break;
      case VT_DATE: {
        com::DateFields f;
        char text[32] = "?";
        if (com::OleDateToFields(p.date, &f))
          std::snprintf(text, sizeof text, "'%04d/%02d/%02d %02d:%02d:%02d'", f.year, f.month, f.day, f.hour,
                        f.minute, f.second);
        shown += text;
        break;
      }
      default:
        shown += std::to_string(p.ToInt64());
        break;
    }
  }
  return shown + ")";
}

ZEPObject OleDBClass::vGetObject(unsigned prmIndex, const mvvector<ZEPData>& prmFields) {
  // Check before building: an empty condition would select every object.
  if (!CheckKeyValues(prmIndex, prmFields)) return ZEPObject();
  const ZEPKey& key = GetKey(prmIndex);
  OleDBParameterLoan loan(*this);
  std::vector<com::Variant>& params = loan.Values();
  std::string shape;
  if (!KeyParameters(key, prmFields, params, shape)) return ZEPClass::vGetObject(prmIndex, prmFields);
  // The select of the iterator, read here directly: a lookup runs once per
  // object of a transfer, and needs neither an iterator nor a status for the
  // end of its one row.
  ado::Connection* db = GetSession();
  if (!db) {
    ZEPAdapter::gAddError(ClosedError());
    return ZEPObject();
  }
  if (lookupCommand.empty() || lookupKey != prmIndex || lookupShape != shape) {
    lookupCommand = SelectCommand() + " where " + BoundCondition(key, shape);
    lookupKey = prmIndex;
    lookupShape = shape;
  }
  // The kept recordset is taken for this lookup (a lookup made while it is
  // in use gets a new one).
  ado::RecordsetPtr rs = std::move(lookupRecordset);
  try {
    if (!rs) {
      const HRESULT hr = ado::CreateRecordset(&rs);
      if (FAILED(hr)) throw com::ComError(hr);
    }
    rs->Open(lookupCommand, session->connection, params);
  } catch (const com::ComError& e) {
    // A lookup that failed leaves its failure in the error slot, or the
    // caller would take it for a missing object (and insert one).
    ZEPStatus s = AnalyseError(e, db->Errors());
    s.SetContext("SQL Statement", ZEPData(ShownStatement(lookupCommand, params)));
    AddConnectionLost(s, db->Errors(), GetConnection().GetName());
    ZEPAdapter::gAddError(s);
    return ZEPObject();
  }
  ZEPObject obj;
  bool more = false;
  const bool open = rs->State() == ado::adStateOpen;
  if (open && !rs->EndOfFile()) {
    mvvector<ZEPData> values;
    values.swap(lookupValues);  // the storage of the last lookup's row
    obj = OleDBIterator::ReadRow(*this, *rs, values);
    values.swap(lookupValues);
    try {
      rs->MoveNext();
      more = !rs->EndOfFile();
    } catch (const com::ComError&) {
      // The object was read; only the check for a second one failed.
    }
  }
  try {
    if (open) rs->Close();
    lookupRecordset = std::move(rs);
  } catch (const com::ComError&) {
    // Not kept: the next lookup makes a new one.
  }
  if (obj.IsValid() && more) ZEPAdapter::gAddError(ZEPWarning(__FILE__, __LINE__, ZEPMsg::SeveralObjects));
  return obj;
}

ZEPStatus OleDBClass::ClosedError() {
  return AnalyseError(com::ComError(ado::adErrObjectClosed, "The database connection is closed", "OleDB"), nullptr);
}

std::string OleDBClass::vConditionFromKey(const ZEPKey& prmKey, const mvvector<ZEPData>& prmFields) const {
  std::string text;
  for (unsigned i = 0; i < prmKey.GetNbAttribute() && i < prmFields.size(); ++i) {
    if (i > 0) text += " AND ";
    text += QuoteName(prmKey.GetAttribute(i).GetName());
    const ZEPData& v = prmFields[i];
    const ZEP::DataType t = v.GetType();
    if (t == ZEP::Null || t == ZEP::Undefined || (t == ZEP::DateTime && v.AsDateTime(MVDateTime::minimum).IsNull())) {
      text += " is Null";
    } else if (t == ZEP::DateTime) {
      text += " = " + DateAsString(v.AsDateTime(MVDateTime::minimum));
    } else {
      const std::string literal = ValueLiteral(v, t == ZEP::String ? ZEP::String : ZEP::Integer);
      text += " = " + ValueExpression(prmKey.GetAttribute(i), literal);
    }
  }
  return text;
}

int OleDBClass::vGetCount(const std::string& prmFilter) const {
  MV_TRACE_METHOD(OleDBClass);
  std::string sql = "select count(*) from " + QuotedName();
  if (!prmFilter.empty()) sql += " where " + prmFilter;
  ado::Connection* db = GetSession();
  if (!db) {
    ZEPAdapter::gAddError(ClosedError());
    return -1;
  }
  try {
    ado::RecordsetPtr rs = db->Execute(sql, nullptr, ado::adCmdText);
    return rs->Fields()->Item(0L)->Value().ToInt32();
  } catch (const com::ComError& e) {
    ZEPStatus s = AnalyseError(e, db->Errors());
    s.SetContext("SQL Statement", ZEPData(sql));
    ZEPAdapter::gAddError(s);
    return -1;
  }
}

// "delete T" is the dialects' own form: SQL Server and Oracle take it, and
// the database layer rewrites it for SQLite; callers and traces know the
// statements by it. Any other database (PostgreSQL) wants the standard
// "delete from T", which it is sent instead.
const std::string& OleDBClass::DeleteCommand() const {
  if (deleteCommand.empty()) {
    const ado::Connection* db = GetSession();
    const std::string dbms = db != nullptr ? db->DbmsName() : std::string();
    bool bare = dbms.empty();
    for (const char* known : {"SQL Server", "Oracle", "SQLite"}) bare = bare || dbms.find(known) != std::string::npos;
    deleteCommand = (bare ? "delete " : "delete from ") + QuotedName();
  }
  return deleteCommand;
}

ZEPStatus OleDBClass::vDeleteObjects(const std::string& prmCondition) {
  ado::Connection* db = GetSession();
  if (!db) return ClosedError();
  std::string sql = DeleteCommand();
  if (!prmCondition.empty()) sql += " where " + prmCondition;
  try {
    long removed = -1;
    db->Execute(sql, &removed, ado::adCmdText);
    SetDeletedCount(removed);
    return ZEPStatus();
  } catch (const com::ComError& e) {
    ZEPStatus s = AnalyseError(e, db->Errors());
    s.SetContext("SQL Statement", ZEPData(sql));
    // A delete that lost the connection ends the step as any other
    // statement that loses it does.
    AddConnectionLost(s, db->Errors(), GetConnection().GetName());
    return s;
  }
}

void OleDBClass::vDump(std::ostream& prmStream, bool prmAttributes) const {
  MV_TRACE_METHOD(OleDBClass);
  prmStream << GetName();
  if (vIsValid())
    prmStream << " has " << fieldsV.size() << " field(s)";
  else
    prmStream << "Invalid object";
  prmStream << '\n';
  if (prmAttributes) {
    for (const OleDBAttribute& a : fieldsV) {
      a.vDump(prmStream);
      prmStream << '\n';
    }
  }
}

ZEPObject OleDBClass::vNewObject() {
  MV_TRACE_METHOD(OleDBClass);
  return (new OleDBObject(*this, mvvector<ZEPData>()))->NewObject(); }

ZEPIterator OleDBClass::vGetIterator(const std::string& prmCond, const std::string& prmOrderBy,
                                     unsigned prmBatchSize) {
  MV_TRACE_METHOD(OleDBClass);
  return (new OleDBIterator(*this, prmCond, prmOrderBy, prmBatchSize))->NewIterator();
}
