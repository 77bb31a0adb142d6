// OleDBAttribute, OleDBClass: columns and tables, and the SQL they build.
#include "mvcore/MVDebug.h"
#include "OleDBClass.h"

#include <iomanip>
#include <ostream>
#include <sstream>

#include "OleDBIterator.h"
#include "OleDBMessages.h"
#include "OleDBObject.h"
#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPUtl.h"
#include "comrt/errorinfo.h"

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
}

void OleDBClass::RegisterAttributes() {
  for (OleDBAttribute& a : fieldsV) ZEPClass::AddAttribute(a);
}

const std::string& OleDBClass::SelectCommand() const {
  if (selectCommand.empty()) {
    std::string text = "select ";
    bool first = true;
    for (const OleDBAttribute& a : fieldsV) {
      if (!first) text += ", ";
      text += QuoteName(a.GetName());
      first = false;
    }
    text += " from " + QuotedName();
    selectCommand = text;
  }
  return selectCommand;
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
      text += " = " + ValueLiteral(v, t == ZEP::String ? ZEP::String : ZEP::Integer);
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

ZEPStatus OleDBClass::vDeleteObjects(const std::string& prmCondition) {
  std::string sql = "delete " + QuotedName();
  if (!prmCondition.empty()) sql += " where " + prmCondition;
  ado::Connection* db = GetSession();
  if (!db) return ClosedError();
  try {
    db->Execute(sql, nullptr, ado::adCmdText);
    return ZEPStatus();
  } catch (const com::ComError& e) {
    ZEPStatus s = AnalyseError(e, db->Errors());
    s.SetContext("SQL Statement", ZEPData(sql));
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
