// OleDBIterator: the row iterator of a table or view.
#include "mvcore/MVDebug.h"
#include "OleDBIterator.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "OleDBClass.h"
#include "OleDBMessages.h"
#include "OleDBSql.h"
#include "OleDBObject.h"
#include "ZEPAdapter.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPOutStream.h"
#include "comrt/errorinfo.h"
#include "comrt/oledate.h"

OleDBIterator::OleDBIterator(OleDBClass& prmClass, const std::string& prmCond, const std::string& prmOrderBy,
                             unsigned prmBatchSize, std::vector<com::Variant> prmParams)
    : ZEPInternalIterator(prmClass),
      condition(prmCond),
      orderBy(prmOrderBy),
      params(std::move(prmParams)),
      dataV(prmClass.GetNbAttribute()),
      batchSize(prmBatchSize == 0 ? 1 : prmBatchSize) {
  dataV.resize(prmClass.GetNbAttribute());
}

OleDBIterator::~OleDBIterator() {
  MV_TRACE_METHOD(OleDBIterator);
  rs.reset();
}

OleDBClass& OleDBIterator::GetOleDBClass() const { return static_cast<OleDBClass&>(GetClass()); }

ZEPStatus OleDBIterator::vGetNext() {
  MV_TRACE_METHOD(OleDBIterator);
  ado::Connection* db = GetOleDBClass().GetSession();
  if (!db) return OleDBClass::ClosedError();
  std::string command;
  try {
    if (initialized) {
      rs->MoveNext();
    } else {
      command = GetOleDBClass().SelectCommand();
      if (!condition.empty()) command += " where " + condition;
      if (!orderBy.empty()) command += " order by " + orderBy;
      rs = params.empty() ? db->Execute(command, nullptr, ado::adCmdText) : db->Execute(command, params);
      rs->SetCacheSize(static_cast<long>(batchSize));
      initialized = true;
    }
    dataBinded = false;
    if (rs->EndOfFile()) {
      initialized = false;
      return ZEPError(__FILE__, __LINE__, ZEPMsg::EndOfIteration);
    }
    return ZEPStatus();
  } catch (const com::ComError& e) {
    ZEPStatus s = AnalyseError(e, db->Errors());
    if (!command.empty()) s.SetContext("SQL Statement", ZEPData(OleDBClass::ShownStatement(command, params)));
    // A lost connection ends the step whichever side it serves: the reader's
    // is as fatal as the writer's.
    AddConnectionLost(s, db->Errors(), GetOleDBClass().GetConnection().GetName());
    return s;
  }
}

ZEPStatus OleDBIterator::vReset() {
  MV_TRACE_METHOD(OleDBIterator);
  initialized = false;
  dataBinded = false;
  return ZEPStatus();
}

bool OleDBIterator::VariantToMVDateTime(MVDateTime& prmDateDst, const double& prmDateSrc) {
  MV_TRACE_STATIC(OleDBIterator);
  std::int64_t seconds = 0;
  if (!com::OleDateToSeconds(prmDateSrc, com::TimeZone::Local, &seconds)) return false;
  prmDateDst = MVDateTime(seconds);
  return true;
}

namespace {

// The text of a field for a message; "?" when it has none.
std::string ShownValue(const com::Variant& prmValue) {
  try {
    return prmValue.As(VT_BSTR).ToString();
  } catch (const com::ComError&) {
    return "?";
  }
}

// The value of a date field read as the OLE date prmOleDate (prmRead false:
// not readable as a date); prmValue is the field as it came, for messages
// (null: it came as that date).
ZEPData DateField(bool prmRead, double prmOleDate, const com::Variant* prmValue, const char* prmName,
                  ZEPStatus& prmWarnings) {
  auto shown = [&] { return prmValue ? ShownValue(*prmValue) : ShownValue(com::Variant::Date(prmOleDate)); };
  MVDateTime date;
  if (!prmRead || !OleDBIterator::VariantToMVDateTime(date, prmOleDate)) {
    prmWarnings.Add(ZEPWarningStr(__FILE__, __LINE__, OleDBMsgBadDate, "%s",
                                  OleDBMessages::Format(OleDBMsgBadDate, prmName, shown().c_str()).c_str()));
    return ZEPData(MVDateTime::minimum);
  }
  // Dates are whole seconds; 0 is the "no date" value.
  double whole;
  const double seconds = std::fabs(std::modf(prmOleDate, &whole)) * 86400.0;
  const double off = seconds - std::round(seconds);  // what rounding to the second took away
  if (std::fabs(off) > 0.0005) {
    // The time as the database has it, to the millisecond.
    const double below = std::floor(off);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(std::lround((off - below) * 1000.0)) % 1000);
    const std::string shown =
        MVDateTime(date.GetSeconds() + static_cast<std::int64_t>(below)).AsString("%Y-%m-%d %H:%M:%S") + millis;
    prmWarnings.Add(ZEPWarningStr(__FILE__, __LINE__, OleDBMsgDateFraction, "%s",
                                  OleDBMessages::Format(OleDBMsgDateFraction, prmName, shown.c_str()).c_str()));
  }
  if (date.IsNull())
    prmWarnings.Add(ZEPWarningStr(__FILE__, __LINE__, OleDBMsgDateIsNoDate, "%s",
                                  OleDBMessages::Format(OleDBMsgDateIsNoDate, prmName, shown().c_str()).c_str()));
  return ZEPData(date);
}

// True when prmValue, read from prmDb, is a time stamp -infinity: the
// PostgreSQL ODBC driver hands it over as the text 9999-01-01 00:00:00 BC,
// a date that no PostgreSQL time stamp holds (they begin in 4713 BC).
bool IsMinusInfinity(const com::Variant& prmValue, ado::Connection* prmDb) {
  if (prmValue.vt != VT_BSTR || !prmDb) return false;
  const std::string text = prmValue.ToString();
  constexpr std::string_view kFirst = "9999-01-01 00:00:00", kLast = " BC";
  if (text.size() < kFirst.size() + kLast.size() || text.compare(0, kFirst.size(), kFirst) != 0 ||
      text.compare(text.size() - kLast.size(), kLast.size(), kLast) != 0)
    return false;
  return OleDBIsPostgres(prmDb->DbmsName());
}

// The value of one field for the attribute prmAttribute. A value that
// cannot be carried exactly leaves a Warning naming the attribute and the
// value in prmWarnings. prmDb (may be null) is the database the row comes
// from; prmOwnText (may be null) the value's own text where the driver
// could not hand it over (OleDBClass::OwnTextColumn), which the warning
// names.
ZEPData ConvertField(const com::Variant& prmValue, const ZEPAttribute& prmAttribute, ado::Connection* prmDb,
                     ZEPStatus& prmWarnings, const com::Variant* prmOwnText = nullptr) {
  if (prmValue.IsNull() || prmValue.IsEmpty()) return ZEPData(0L, ZEP::Null);
  const char* name = prmAttribute.GetName().c_str();
  switch (prmAttribute.GetType()) {
    // A value that arrives in the attribute's own type is taken as it is (a
    // conversion to the same type would copy it first).
    case ZEP::Boolean:
      if (prmValue.vt == VT_BOOL) return ZEPData(prmValue.boolVal != VARIANT_FALSE);
      return ZEPData(prmValue.ToBool());
    case ZEP::Integer:
      // 64-bit: BIGINT and NUMBER(p,0) values beyond 32 bits are kept whole.
      if (prmValue.vt == VT_I8) return ZEPData(static_cast<long>(prmValue.llVal), ZEP::Integer);
      if (prmValue.vt == VT_I4) return ZEPData(static_cast<long>(prmValue.lVal), ZEP::Integer);
      return ZEPData(static_cast<long>(prmValue.ToInt64()), ZEP::Integer);
    case ZEP::Float:
      if (prmValue.vt == VT_R8) return ZEPData(prmValue.dblVal);
      // A whole number in a column of numeric affinity arrives as an integer.
      if (prmValue.vt == VT_I4) return ZEPData(static_cast<double>(prmValue.lVal));
      return ZEPData(prmValue.ToDouble());
    case ZEP::DateTime: {
      // A text the database layer could not read as a date, a date outside
      // the OLE range or a local time that the spring change skips: no date,
      // and the object's outcome says so. So is a number, which SQLite keeps
      // in a date column as it was given: whether it counts days since 1899,
      // Julian days or seconds since 1970, nothing tells.
      double oleDate = 0;
      bool read = false;
      if (prmValue.vt == VT_DATE) {
        oleDate = prmValue.date;
        read = true;
      } else if (prmValue.vt == VT_BSTR) {
        try {
          oleDate = prmValue.As(VT_DATE).date;
          read = true;
        } catch (const com::ComError&) {
        }
      }
      if (!read && prmOwnText != nullptr) return DateField(false, 0, prmOwnText, name, prmWarnings);
      if (!read && IsMinusInfinity(prmValue, prmDb)) {
        // The warning names the value the column holds, not the driver's text of it.
        const com::Variant minusInfinity(std::string_view("-infinity"));
        return DateField(false, 0, &minusInfinity, name, prmWarnings);
      }
      return DateField(read, oleDate, &prmValue, name, prmWarnings);
    }
    case ZEP::String: {
      // Numbers read into a text attribute keep every digit.
      if (prmValue.vt == VT_R8 || prmValue.vt == VT_R4) return ZEPData(OleDBShortestText(prmValue.ToDouble()));
      std::string converted;
      std::string_view text;
      if (prmValue.vt == VT_BSTR) {
        text = std::string_view(prmValue.bstrVal ? prmValue.bstrVal : "", SysStringLen(prmValue.bstrVal));
      } else {
        converted = prmValue.ToString();
        text = converted;
      }
      if (text.find('\0') != std::string_view::npos)
        prmWarnings.Add(ZEPWarningStr(__FILE__, __LINE__, OleDBMsgTextCut, "%s",
                                      OleDBMessages::Format(OleDBMsgTextCut, name).c_str()));
      // A BSTR ends with a terminator, which the value copies with it.
      return converted.empty() ? ZEPData(text.data(), static_cast<unsigned>(text.size())) : ZEPData(converted);
    }
    default:
      return ZEPData();
  }
}

// True when prmOleDate, read from prmDb, may stand for infinity: the
// PostgreSQL ODBC driver hands its time stamp "infinity" over as 9999-12-31
// 23:59:59, the same date as that instant, and nothing tells the two apart.
bool MayBeInfinity(double prmOleDate, ado::Connection* prmDb) {
  constexpr double kLastDay = 2958465.0;  // 9999-12-31, the last OLE date
  if (prmOleDate < kLastDay || !prmDb) return false;
  com::DateFields f;
  if (!com::OleDateToFields(prmOleDate, &f) || f.hour != 23 || f.minute != 59 || f.second != 59) return false;
  return OleDBIsPostgres(prmDb->DbmsName());
}

// The value of field prmIndex of the current row for prmAttribute, read
// from the recordset's own cell where it already is of the attribute's type
// (no VARIANT made, no text copied twice); any other field goes through its
// VARIANT and ConvertField, as before. prmDb (may be null) is the database
// the row comes from; prmOwnText the field of the value's own text, or -1.
ZEPData ReadField(ado::Recordset& prmRecordset, long prmIndex, const ZEPAttribute& prmAttribute,
                  ado::Connection* prmDb, ZEPStatus& prmWarnings, long prmOwnText) {
  const ado::CellValue cell = prmRecordset.Cell(prmIndex);
  switch (cell.kind) {
    case ado::CellValue::kNull:
      return ZEPData(0L, ZEP::Null);
    case ado::CellValue::kInt:
      if (prmAttribute.GetType() == ZEP::Integer) return ZEPData(static_cast<long>(cell.integer), ZEP::Integer);
      if (prmAttribute.GetType() == ZEP::Float) return ZEPData(static_cast<double>(cell.integer));
      break;
    case ado::CellValue::kBool:
      if (prmAttribute.GetType() == ZEP::Boolean) return ZEPData(cell.integer != 0);
      break;
    case ado::CellValue::kReal:
      if (prmAttribute.GetType() == ZEP::Float) return ZEPData(cell.real);
      break;
    case ado::CellValue::kDate:
      if (prmAttribute.GetType() == ZEP::DateTime) {
        const char* name = prmAttribute.GetName().c_str();
        ZEPData date = DateField(true, cell.real, nullptr, name, prmWarnings);
        if (MayBeInfinity(cell.real, prmDb))
          prmWarnings.Add(ZEPWarningStr(__FILE__, __LINE__, OleDBMsgDateMayBeInfinity, "%s",
                                        OleDBMessages::Format(OleDBMsgDateMayBeInfinity, name).c_str()));
        return date;
      }
      break;
    case ado::CellValue::kText:
      if (prmAttribute.GetType() == ZEP::String) {
        if (cell.text.find('\0') != std::string_view::npos)
          prmWarnings.Add(ZEPWarningStr(__FILE__, __LINE__, OleDBMsgTextCut, "%s",
                                        OleDBMessages::Format(OleDBMsgTextCut, prmAttribute.GetName().c_str()).c_str()));
        // The cell's text ends with a NUL, which the value copies with it.
        return ZEPData(cell.text.data(), static_cast<unsigned>(cell.text.size()));
      }
      break;
    case ado::CellValue::kBlob:
      break;
  }
  if (prmOwnText >= 0 && prmAttribute.GetType() == ZEP::DateTime) {
    const com::Variant ownText = prmRecordset.Collect(prmOwnText);
    if (!ownText.IsNull() && !ownText.IsEmpty())
      return ConvertField(prmRecordset.Collect(prmIndex), prmAttribute, prmDb, prmWarnings, &ownText);
  }
  return ConvertField(prmRecordset.Collect(prmIndex), prmAttribute, prmDb, prmWarnings);
}
}  // namespace

// The values are read by position (Collect), so that reading a row makes no
// field objects.
ZEPObject OleDBIterator::ReadRow(OleDBClass& prmClass, ado::Recordset& prmRecordset, mvvector<ZEPData>& prmValues) {
  ado::Connection* db = prmClass.GetSession();
  const unsigned n = prmClass.GetNbAttribute();
  if (prmValues.size() != n) prmValues.resize(n);
  ZEPStatus warnings;
  for (unsigned i = 0; i < n; ++i) {
    try {
      prmValues[i] = ReadField(prmRecordset, static_cast<long>(i), prmClass.GetAttribute(i), db, warnings,
                               prmClass.OwnTextColumn(i));
    } catch (const com::ComError& e) {
      // A field that cannot be read is Undefined (null in the object), never
      // the previous row's value.
      prmValues[i] = ZEPData();
      // Not read at all: an Error, so that no one writes the row without it.
      ZEPStatus failed = AnalyseError(e, db ? db->Errors() : nullptr);
      failed.SetContext("Attribute", ZEPData(prmClass.GetAttribute(i).GetName()));
      warnings.Add(failed);
    }
  }
  // The values that did not arrive exactly go to the error slot, where the
  // reader of the object (a transfer: the object's outcome) takes them, and
  // to the library's streams.
  if (warnings.GetNbStatus() != 0) {
    ZEPStreamStatus(warnings);
    ZEPAdapter::gAddError(warnings);
  }
  // The values go into the object; prmValues keeps its size for the next row.
  return (new OleDBObject(prmClass, std::move(prmValues)))->NewObject();
}

const ZEPObject& OleDBIterator::GetObject() const {
  MV_TRACE_METHOD(OleDBIterator);
  if (!dataBinded && initialized) {
    current = ReadRow(GetOleDBClass(), *rs, dataV);
    dataBinded = true;
  }
  return current;
}

ZEPData OleDBIterator::vGetData(unsigned prmOrder) const { return GetObject().GetData(prmOrder); }

ZEPObject OleDBIterator::vGetObject() const { return GetObject(); }
