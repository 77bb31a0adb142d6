// OleDBObject: insert and update of one row.
#include "mvcore/MVDebug.h"
#include "OleDBObject.h"

#include <cmath>
#include <utility>
#include <vector>

#include "OleDBClass.h"
#include "OleDBMessages.h"
#include "OleDBSql.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "comrt/errorinfo.h"

OleDBObject::OleDBObject(OleDBClass& prmClass, const mvvector<ZEPData>& prmValues)
    : ZEPInternalObjectImpl(prmClass, prmValues) {
  if (!prmValues.empty() && prmClass.GetNbKey() > 0) storedKeyValid = KeyValues(storedKey);
}

OleDBObject::OleDBObject(OleDBClass& prmClass, mvvector<ZEPData>&& prmValues)
    : ZEPInternalObjectImpl(prmClass, std::move(prmValues)) {
  if (!vIsNew() && prmClass.GetNbKey() > 0) storedKeyValid = KeyValues(storedKey);
}

namespace {

mvvector<ZEPData> KeyVector(std::span<const ZEPData> prmValues) {
  mvvector<ZEPData> values;
  values.reserve(prmValues.size());
  for (const ZEPData& v : prmValues) values.push_back(v);
  return values;
}

}  // namespace

// As GetKey(0, ...), without a heap block for a key of one attribute: every
// row read and every row inserted remembers its key.
bool OleDBObject::KeyValues(KeyStore& prmValues) const {
  const OleDBClass& cls = GetOleDBClass();
  if (cls.GetNbKey() == 0) return false;
  const ZEPKey& key = cls.GetKey(0);
  const unsigned n = key.GetNbAttribute();
  prmValues.single = n == 1;
  if (n == 1) {
    prmValues.one = vGetData(static_cast<unsigned>(key.GetAttributeOrder(0)), 0, 0);
    prmValues.many.clear();
    return true;
  }
  prmValues.many.clear();
  prmValues.many.reserve(n);
  for (unsigned i = 0; i < n; ++i)
    prmValues.many.push_back(vGetData(static_cast<unsigned>(key.GetAttributeOrder(i)), 0, 0));
  return true;
}

OleDBObject::~OleDBObject() = default;

namespace {

// Warning 6011: attribute prmAttribute cannot hold the number prmValue; it
// keeps prmKept.
ZEPStatus NumberRounded(const std::string& prmAttribute, const std::string& prmValue, double prmKept) {
  return ZEPWarningStr(__FILE__, __LINE__, OleDBMsgNumberRounded, "%s",
                       OleDBMessages::Format(OleDBMsgNumberRounded, prmAttribute.c_str(), prmValue.c_str(),
                                             OleDBShortestText(prmKept).c_str())
                           .c_str());
}

// Whether the class's database is SQLite, whose columns of numeric
// affinity turn a number text into a number: asked only of a class with a
// column of no declared precision, whose texts may be such numbers.
bool SqliteKeepsNumbers(const OleDBClass& prmClass) {
  bool any = false;
  for (unsigned i = 0; i < prmClass.GetNbAttribute() && !any; ++i)
    any = static_cast<const OleDBAttribute&>(prmClass.GetAttribute(i)).GetNativeType() == DBTYPE_VARNUMERIC;
  const ado::Connection* db = any ? prmClass.GetSession() : nullptr;
  return db != nullptr && OleDBIsSqlite(db->DbmsName());
}

// The statements of one save, set apart by a savepoint of the database
// (one that begins a transaction of its own where none is held) so that
// they stand or fall together. Undone when left without Keep, so that no
// way out of a save leaves the savepoint set.
class StatementGroup {
 public:
  explicit StatementGroup(ado::Connection& prmDb) : db(prmDb) {}
  ~StatementGroup() {
    if (!open) return;
    try {
      db.RollbackToSavepoint();
    } catch (const com::ComError&) {
      // Left by an unforeseen way out: the save's own status says it failed.
    }
  }
  StatementGroup(const StatementGroup&) = delete;
  StatementGroup& operator=(const StatementGroup&) = delete;

  void Begin() {
    db.SetSavepoint();
    open = true;
  }
  // Keeps what the statements did (commits the group's own transaction).
  void Keep() {
    if (!open) return;
    open = false;
    db.ReleaseSavepoint();
  }
  // Undoes what the statements did after a failure reported in prmStatus;
  // the database's messages of that failure stay. A rollback that fails
  // itself is added to prmStatus: the group's rows may then stand until the
  // transaction ends.
  void Undo(ZEPStatus& prmStatus) {
    if (!open) return;
    open = false;
    try {
      db.RollbackToSavepoint();
    } catch (const com::ComError& e) {
      prmStatus.Add(AnalyseError(e, db.Errors()));
    }
  }

 private:
  ado::Connection& db;
  bool open = false;
};

}  // namespace

ZEPStatus OleDBObject::vSetData(unsigned prmAttrPos, const ZEPData& prmValue) {
  ZEPStatus stt = ZEPInternalObjectImpl::vSetData(prmAttrPos, prmValue);
  const ZEP::DataType from = prmValue.GetType();
  if (from != ZEP::String && from != ZEP::Integer && from != ZEP::Float) return stt;
  // (No class: the object outlived its connection, and the write was refused.)
  const ZEPClass* cls = GetClassP();
  if (cls == nullptr || prmAttrPos >= cls->GetNbAttribute()) return stt;
  const ZEPAttribute& a = cls->GetAttribute(prmAttrPos);
  if (a.GetType() == ZEP::DateTime) {
    // The instant 1970-01-01 00:00:00 UTC is the "no date" value, which a
    // date column holds as NULL, as it does when the database gives it: a
    // number naming it goes in so (it is no date already), and so does a
    // text, which the conversion refuses; either is said. (A text is looked
    // at only when refused: a date that converts is no such instant.)
    const bool looked = from == ZEP::String ? stt.IsError() : stt.IsOk();
    if (!looked || !prmValue.NamesNoDate()) return stt;
    if (from == ZEP::String) {
      ZEPStatus noDate = ZEPInternalObjectImpl::vSetData(prmAttrPos, ZEPData(MVDateTime::minimum));
      if (!noDate.IsOk()) return noDate;
    }
    const std::string shown = from == ZEP::Float ? OleDBShortestText(prmValue.AsFloat(0.0)) : prmValue.AsCharP("");
    return ZEPWarningStr(__FILE__, __LINE__, OleDBMsgDateIsNoDate, "%s",
                         OleDBMessages::Format(OleDBMsgDateIsNoDate, a.GetName().c_str(), shown.c_str()).c_str());
  }
  if (!stt.IsOk() || from == ZEP::Float || a.GetType() != ZEP::Float) return stt;
  // The value is in; say so when a double could not take all of it.
  if (from == ZEP::Integer) {
    const long whole = prmValue.AsInteger(0);
    const double kept = static_cast<double>(whole);
    if (kept < 9223372036854775808.0 && static_cast<long>(kept) == whole) return stt;
    return NumberRounded(a.GetName(), prmValue.AsCharP(""), kept);
  }
  double kept = 0;
  if (OleDBNumberOfText(prmValue.AsCharP(""), kept) != OleDBNumberText::kRounded) return stt;
  return NumberRounded(a.GetName(), prmValue.AsCharP(""), kept);
}

OleDBClass& OleDBObject::GetOleDBClass() const { return static_cast<OleDBClass&>(GetClass()); }

ZEPStatus OleDBObject::vSave() {
  MV_TRACE_METHOD(OleDBObject);
  ZEPStatus stt;
  if (!vIsModified()) return ZEPWarning(__FILE__, __LINE__, ZEPMsg::NothingToSave);
  OleDBClass& cls = GetOleDBClass();
  const bool isNew = vIsNew();
  const bool oracle = cls.GetSessionInfo()->Kind() == OleDBOracle;
  BoolVector& modified = GetModifiedFields();
  BoolVector& nulls = GetNullFields();
  const unsigned n = cls.GetNbAttribute();

  // The values go bound to '?' markers, so that one text per class and shape of
  // change is sent (prepared once, and made once: OleDBClass::WriteStatement);
  // a value that only a literal carries sends the whole statement with
  // literals.
  if (!isNew && cls.GetNbKey() == 0) return ZEPError(__FILE__, __LINE__, ZEPMsg::NoKey);
  std::string literalSql;
  const std::string* sql = &literalSql;
  OleDBParameterLoan loan(cls);
  std::vector<com::Variant>& params = loan.Values();
  std::vector<unsigned> longTexts;
  const ZEPKey* key0 = cls.GetNbKey() > 0 ? &cls.GetKey(0) : nullptr;
  const unsigned nbKeyAttributes = key0 ? key0->GetNbAttribute() : 0;
  params.reserve(n + nbKeyAttributes);
  // The row an update writes is the one the object was loaded from or last
  // saved to, whatever key values the object holds now.
  mvvector<ZEPData> currentKeyValues;
  std::span<const ZEPData> keyValues;
  bool haveKeyValues = false;
  auto findKeyValues = [&]() -> ZEPStatus {
    if (haveKeyValues) return ZEPStatus();
    if (storedKeyValid) {
      keyValues = storedKey.View();
      haveKeyValues = true;
      return ZEPStatus();
    }
    ZEPStatus k = GetKey(0, currentKeyValues);
    if (k.IsOk()) {
      keyValues = currentKeyValues;
      haveKeyValues = true;
    }
    return k;
  };
  // An update leaves out a key column whose value is the one the row is found
  // by (the same type and value): writing it again changes nothing, and the
  // database would rewrite the key's index entry. At least one column is
  // always written.
  if (!isNew) findKeyValues();  // a failure is reported below, after the values' own
  // Key 0's attributes by their order in the class, with the stored value
  // that each one's column is found by (-1: none to compare with), worked out
  // once: the checks below are asked for every attribute written.
  struct KeyAttribute {
    int order;
    int storedAt;
  };
  constexpr unsigned kFewKeyAttributes = 8;
  KeyAttribute fewKeyAttributes[kFewKeyAttributes];
  std::vector<KeyAttribute> manyKeyAttributes;
  KeyAttribute* keyAttributes = fewKeyAttributes;
  if (nbKeyAttributes > kFewKeyAttributes) {
    manyKeyAttributes.resize(nbKeyAttributes);
    keyAttributes = manyKeyAttributes.data();
  }
  for (unsigned j = 0; j < nbKeyAttributes; ++j) {
    const int order = key0->GetAttributeOrder(j);
    const bool stored = !isNew && haveKeyValues && j < keyValues.size() && order >= 0 &&
                        static_cast<unsigned>(order) < n &&
                        &cls.GetAttribute(static_cast<unsigned>(order)) == &key0->GetAttribute(j);
    keyAttributes[j] = {order, stored ? static_cast<int>(j) : -1};
  }
  auto sameKeyValue = [&](unsigned prmAttr, const ZEPData& prmValue) {
    for (unsigned j = 0; j < nbKeyAttributes; ++j) {
      if (keyAttributes[j].order != static_cast<int>(prmAttr) || keyAttributes[j].storedAt < 0) continue;
      const ZEPData& stored = keyValues[static_cast<std::size_t>(keyAttributes[j].storedAt)];
      const ZEP::DataType t = prmValue.GetType();
      return t == stored.GetType() && (t == ZEP::Integer || t == ZEP::String || t == ZEP::Float || t == ZEP::DateTime) &&
             prmValue == stored;
    }
    return false;
  };
  // The shape: 'i' or 'u', a character per attribute ('m' written, '-' not)
  // and, for an update, one per key attribute (OleDBClass::KeyParameters).
  auto isKeyAttribute = [&](unsigned prmAttr) {
    for (unsigned j = 0; j < nbKeyAttributes; ++j)
      if (keyAttributes[j].order == static_cast<int>(prmAttr)) return true;
    return false;
  };
  std::string shape;
  shape.reserve(1 + n + nbKeyAttributes);
  bool bound = true;
  bool keyWritten = false;  // a column of key 0 is in the statement
  for (int skipSameKey = 1; skipSameKey >= 0; --skipSameKey) {
    shape.assign(1, isNew ? 'i' : 'u');
    params.clear();
    longTexts.clear();
    bound = true;
    keyWritten = false;
    unsigned written = 0, skipped = 0;
    for (unsigned i = 0; i < n; ++i) {
      if (!modified[i]) {
        shape += '-';
        continue;
      }
      if (nulls[i]) {
        shape += 'm';
        ++written;
        keyWritten = keyWritten || isKeyAttribute(i);
        params.emplace_back(com::Variant::Null());
        continue;
      }
      const ZEPAttribute& a = cls.GetAttribute(i);
      const ZEPData value = vGetData(i, 0, ZEPObject::AllElements);
      if (value.GetType() == ZEP::Float && !std::isfinite(value.AsFloat(0.0))) {
        // No database column holds infinity or NaN as a number: refused, and
        // the row is not written.
        const std::string shown = OleDBShortestText(value.AsFloat(0.0));
        return ZEPErrorStr(__FILE__, __LINE__, OleDBMsgBadFloat, "%s",
                           OleDBMessages::Format(OleDBMsgBadFloat, a.GetName().c_str(), shown.c_str()).c_str());
      }
      if (skipSameKey && sameKeyValue(i, value)) {
        shape += '-';
        ++skipped;
        continue;
      }
      shape += 'm';
      ++written;
      keyWritten = keyWritten || isKeyAttribute(i);
      // On Oracle a text whose literal is too long is written after the
      // statement, through an updatable recordset.
      const bool longText = oracle && a.GetType() == ZEP::String &&
                            OleDBCharCount(OleDBQuote(value.AsCharP(""))) >= LongLiteral;
      if (!bound) continue;  // every value is still checked above
      if (longText) longTexts.push_back(i);
      params.emplace_back();
      if (longText)
        params.back() = com::Variant(std::string_view());
      else if (!cls.ValueParameter(value, a.GetType(), params.back()))
        bound = false;
    }
    if (written > 0 || skipped == 0) break;
  }
  // SQLite stores a number text in a column of numeric affinity (NUMERIC
  // without precision, a String attribute) as a number: a 64-bit integer
  // exactly, any other as a double, which may lose digits.
  if (SqliteKeepsNumbers(cls)) {
    for (unsigned i = 0; i < n; ++i) {
      const bool written = bound ? shape[1 + i] == 'm' : static_cast<bool>(modified[i]);
      if (!written || nulls[i]) continue;
      const ZEPAttribute& a = cls.GetAttribute(i);
      if (a.GetType() != ZEP::String || static_cast<const OleDBAttribute&>(a).GetNativeType() != DBTYPE_VARNUMERIC)
        continue;
      const ZEPData value = vGetData(i, 0, ZEPObject::AllElements);
      const char* text = value.AsCharP("");
      double kept = 0;
      if (!OleDBIsInteger64Text(text) && OleDBNumberOfText(text, kept) == OleDBNumberText::kRounded)
        stt.Add(NumberRounded(a.GetName(), text, kept));
    }
  }
  if (bound && !isNew) {
    ZEPStatus k = findKeyValues();
    if (!k.IsOk()) {
      stt.Add(k);
      return stt;
    }
    bound = cls.KeyParameters(*key0, keyValues, params, shape);
  }
  if (bound) {
    sql = &cls.WriteStatement(shape);
  } else {
    // The statement with literals.
    params.clear();
    longTexts.clear();
    if (isNew) {
      literalSql = "insert into " + cls.QuotedName() + " (";
      bool first = true;
      for (unsigned i = 0; i < n; ++i) {
        if (!modified[i]) continue;
        if (!first) literalSql += ", ";
        literalSql += cls.QuotedAttributeName(i);
        first = false;
      }
      literalSql += ") values (";
    } else {
      literalSql = "update " + cls.QuotedName() + " set ";
    }
    bool first = true;
    for (unsigned i = 0; i < n; ++i) {
      if (!modified[i]) continue;
      if (!first) literalSql += ", ";
      first = false;
      const ZEPAttribute& a = cls.GetAttribute(i);
      if (!isNew) {
        literalSql += cls.QuotedAttributeName(i);
        literalSql += " = ";
      }
      if (nulls[i]) {
        literalSql += "Null";
        continue;
      }
      const ZEPData value = vGetData(i, 0, ZEPObject::AllElements);
      const bool longText = oracle && a.GetType() == ZEP::String &&
                            OleDBCharCount(OleDBQuote(value.AsCharP(""))) >= LongLiteral;
      if (longText) longTexts.push_back(i);
      literalSql +=
          longText ? std::string("''") : OleDBClass::ValueExpression(a, cls.ValueLiteral(value, a.GetType()));
    }
    if (isNew) {
      literalSql += ")";
    } else {
      ZEPStatus k = findKeyValues();
      if (!k.IsOk()) {
        stt.Add(k);
        return stt;
      }
      literalSql += " where " + cls.ConditionFromKey(0, KeyVector(keyValues));
    }
  }

  ado::Connection* db = cls.GetSession();
  if (!db) return OleDBClass::ClosedError();
  // A save of more than one statement (a long text written after the row)
  // stands or falls whole: otherwise a text the column refuses would leave
  // its row inserted, or half updated, for the transaction to commit.
  StatementGroup group(*db);
  if (!longTexts.empty()) {
    try {
      group.Begin();
    } catch (const com::ComError& e) {
      stt.Add(AnalyseError(e, db->Errors()));
      AddConnectionLost(stt, db->Errors(), cls.GetConnection().GetName());
      return stt;
    }
  }
  try {
    long affected = -1;
    if (params.empty()) {
      db->Execute(*sql, &affected, long{ado::adCmdText} | long{ado::adExecuteNoRecords});
    } else {
      db->Execute(*sql, params, &affected, long{ado::adCmdText} | long{ado::adExecuteNoRecords});
    }
    if (!isNew && affected == 0) {
      // Nothing was written: the object fails, saying why, and keeps its
      // changes for another try.
      ZEPStatus none = ZEPErrorStr(__FILE__, __LINE__, OleDBMsgNoRowUpdated, "%s",
                                   OleDBMessages::Text(OleDBMsgNoRowUpdated).c_str());
      group.Undo(none);
      return none;
    }
  } catch (const com::ComError& e) {
    ZEPStatus t = AnalyseError(e, db->Errors());
    t.SetContext("SQL Statement", ZEPData(OleDBClass::ShownStatement(*sql, params)));
    if (!stt.IsError()) stt.Add(t);
    AddConnectionLost(stt, db->Errors(), cls.GetConnection().GetName());
    group.Undo(stt);
    return stt;
  }

  // The row now stands under the current key values; an update that wrote
  // no key column left it under the stored ones.
  const bool keyKept = !isNew && bound && storedKeyValid && !keyWritten;
  KeyStore currentKey;
  const bool haveKey = keyKept || KeyValues(currentKey);

  if (!longTexts.empty()) {
    if (!haveKey) {
      ZEPStatus k = cls.GetNbKey() > 0 ? GetKey(0, currentKey.many) : ZEPError(__FILE__, __LINE__, ZEPMsg::NoKey);
      stt.Add(k);
      group.Undo(stt);
      return stt;
    }
    const std::string condition = cls.ConditionFromKey(0, KeyVector(keyKept ? storedKey.View() : currentKey.View()));
    std::string select = "select ";
    for (std::size_t j = 0; j < longTexts.size(); ++j) {
      if (j > 0) select += ", ";
      select += cls.QuoteName(cls.GetAttribute(longTexts[j]).GetName());
    }
    select += " from " + cls.QuotedName() + " where " + condition;
    try {
      ado::RecordsetPtr rs;
      const HRESULT hr = ado::CreateRecordset(&rs);
      if (FAILED(hr)) throw com::ComError(hr);
      rs->SetCursorLocation(ado::adUseClient);
      rs->Open(select, cls.GetSessionInfo()->connection, ado::adOpenStatic, ado::adLockOptimistic,
               ado::adAsyncFetch);
      ado::FieldsPtr fields = rs->Fields();
      for (std::size_t j = 0; j < longTexts.size(); ++j) {
        const std::string text = vGetData(longTexts[j], 0, ZEPObject::AllElements).AsCharP("");
        const std::string_view head = OleDBCharHead(text, MaxLongText);
        fields->Item(static_cast<long>(j))->AppendChunk(com::Variant(head));
        if (head.size() < text.size() && !stt.IsError())
          stt.Add(ZEPWarningStr(__FILE__, __LINE__, "BLOB size Exceed 64K for object %s.%s", cls.GetName().c_str(),
                                condition.c_str()));
      }
      rs->Update();
    } catch (const com::ComError& e) {
      ZEPStatus t = AnalyseError(e, db->Errors());
      t.SetContext("SQL Statement", ZEPData(select));
      if (!stt.IsError()) stt.Add(t);
      AddConnectionLost(stt, db->Errors(), cls.GetConnection().GetName());
      group.Undo(stt);
      return stt;
    }
    try {
      group.Keep();
    } catch (const com::ComError& e) {
      stt.Add(AnalyseError(e, db->Errors()));
      AddConnectionLost(stt, db->Errors(), cls.GetConnection().GetName());
      return stt;
    }
  }

  SetSaved();
  if (!keyKept) {
    storedKeyValid = haveKey;
    if (haveKey) storedKey = std::move(currentKey);
  }
  return stt;
}
