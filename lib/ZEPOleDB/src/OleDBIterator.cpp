// OleDBIterator: the row iterator of a table or view.
#include "mvcore/MVDebug.h"
#include "OleDBIterator.h"

#include <iostream>

#include "OleDBClass.h"
#include "OleDBMessages.h"
#include "OleDBObject.h"
#include "ZEPError.h"
#include "comrt/errorinfo.h"
#include "comrt/oledate.h"

OleDBIterator::OleDBIterator(OleDBClass& prmClass, const std::string& prmCond, const std::string& prmOrderBy,
                             unsigned prmBatchSize)
    : ZEPInternalIterator(prmClass),
      condition(prmCond),
      orderBy(prmOrderBy),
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
      rs = db->Execute(command, nullptr, ado::adCmdText);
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
    if (!command.empty()) s.SetContext("SQL Statement", ZEPData(command));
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
// The value of one field for an attribute of type prmType.
ZEPData ConvertField(const com::Variant& prmValue, ZEP::DataType prmType) {
  if (prmValue.IsNull() || prmValue.IsEmpty()) return ZEPData(0L, ZEP::Null);
  switch (prmType) {
    case ZEP::Boolean:
      return ZEPData(prmValue.ToBool());
    case ZEP::Integer:
      // 64-bit: BIGINT and NUMBER(p,0) values beyond 32 bits are kept whole.
      return ZEPData(static_cast<long>(prmValue.ToInt64()), ZEP::Integer);
    case ZEP::Float:
      return ZEPData(prmValue.ToDouble());
    case ZEP::DateTime: {
      MVDateTime date;
      if (!OleDBIterator::VariantToMVDateTime(date, prmValue.As(VT_R8).dblVal)) {
        std::cerr << "Invalid date field !";
        date = MVDateTime::minimum;
      }
      return ZEPData(date);
    }
    case ZEP::String:
      return ZEPData(prmValue.ToString());
    default:
      return ZEPData();
  }
}
}  // namespace

const ZEPObject& OleDBIterator::GetObject() const {
  MV_TRACE_METHOD(OleDBIterator);
  if (!dataBinded && initialized) {
    OleDBClass& cls = GetOleDBClass();
    ado::Connection* db = cls.GetSession();
    const unsigned n = cls.GetNbAttribute();
    ado::FieldsPtr fields;
    for (unsigned i = 0; i < n; ++i) {
      // A field that cannot be read is Undefined (null in the object), never
      // the previous row's value.
      dataV[i] = ZEPData();
      try {
        if (!fields) fields = rs->Fields();
        dataV[i] = ConvertField(fields->Item(static_cast<long>(i))->Value(), cls.GetAttribute(i).GetType());
      } catch (const com::ComError& e) {
        std::cerr << AnalyseError(e, db ? db->Errors() : nullptr) << std::endl;
      }
    }
    current = (new OleDBObject(cls, dataV))->NewObject();
    dataBinded = true;
  }
  return current;
}

ZEPData OleDBIterator::vGetData(unsigned prmOrder) const { return GetObject().GetData(prmOrder); }

ZEPObject OleDBIterator::vGetObject() const { return GetObject(); }
