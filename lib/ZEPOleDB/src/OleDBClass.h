// OleDBAttribute, OleDBClass: a column, and a table or view of a database
// as a class of the object model.
//
// A class is made by the schema read with no attributes, receives its
// columns through AddAttribute and registers them in one step
// (RegisterAttributes); afterwards its description is fixed. The class
// builds the SQL that its iterator and its objects send: the select list, the
// condition of key values and the literals of values. Filters, conditions and
// orderings that callers pass in are SQL by contract and go in as given.
//
// All classes, iterators and objects of a connection share one OleDBSession:
// the database connection (null once the connection is closed, after which
// every database operation fails with a status) and the dialect.
#ifndef ZEPOLEDB_OLEDBCLASS_H
#define ZEPOLEDB_OLEDBCLASS_H

#include <deque>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "OleDBSql.h"
#include "ZEPClass.h"
#include "ZEPIterator.h"
#include "ado/ado.h"

class ZEPConnection;

struct OleDBSession {
  ado::ConnectionPtr connection;  // null once closed
  std::string provider;           // the "Provider" text as given
  // The schema whose tables the connection read, which every statement
  // names its table in: a login may reach tables of the same name in
  // other schemas first (its own, say), or not reach this schema by its
  // search path at all. Empty where the login's own tables were read (a
  // SQLite file, a SQL Server database), which a bare name finds.
  std::string schema;
  // The dialect of `provider`; asked at every row written, so it is worked
  // out again only when the text has changed.
  OleDBProviderKind Kind() const {
    if (kindOf != provider) {
      kind = OleDBProviderFromText(provider);
      kindOf = provider;
    }
    return kind;
  }

 private:
  mutable std::string kindOf;  // the text `kind` belongs to
  mutable OleDBProviderKind kind = OleDBNoProvider;
};
typedef std::shared_ptr<OleDBSession> OleDBSessionPtr;

class OleDBAttribute : public ZEPAttribute {
 public:
  OleDBAttribute(ZEPClass& prmParent, const std::string& prmName, ZEP::DataType prmType, unsigned prmNativeType,
                 unsigned short prmSize, unsigned short prmScale, bool prmNullable, ZEPClass* prmClassP);
  OleDBAttribute(const OleDBAttribute&) = default;
  ~OleDBAttribute() override;

  ZEPClass* vGetVectorClassP() const override { return classP; }
  const ZEPValueList& vGetValueList() const override { return EmptyValueList(); }
  bool vIsReadable() const override { return true; }
  bool vIsWritable() const override { return true; }
  // The base line in 55 columns, the DBTYPE name in 20, a blank, then
  // "    Null" or "Not Null"; no line end.
  void vDump(std::ostream& prmStream) const override;

  unsigned GetNativeType() const { return nativeType; }
  bool IsNullable() const { return nullable; }

 private:
  unsigned nativeType;
  bool nullable;
  ZEPClass* classP;
};

class OleDBClass;

// Bound values lent by a class for one statement (OleDBClass::TakeParameters)
// and given back however the statement ends.
class OleDBParameterLoan {
 public:
  explicit OleDBParameterLoan(const OleDBClass& prmClass);
  ~OleDBParameterLoan();
  OleDBParameterLoan(const OleDBParameterLoan&) = delete;
  OleDBParameterLoan& operator=(const OleDBParameterLoan&) = delete;
  std::vector<com::Variant>& Values() { return values; }

 private:
  const OleDBClass& cls;
  std::vector<com::Variant> values;
};

class OleDBClass : public ZEPClass {
 public:
  // A table (prmIsClass) or a view of the connection.
  OleDBClass(ZEPConnection& prmParent, const std::string& prmClassName, bool prmIsClass, OleDBSessionPtr prmSession);
  ~OleDBClass() override;

  // Appends a column; the select text is built again on next use.
  void AddAttribute(const std::string& prmName, ZEP::DataType prmType, unsigned prmNativeType,
                    unsigned short prmSize, unsigned short prmScale, bool prmNullable);
  // Hands every column, in order, to the class description.
  void RegisterAttributes();

  // "select [A], [B] from [T]" (names quoted in the dialect's form, the
  // table as QuotedName names it), built once; on PostgreSQL a date column
  // and a uuid as their text, era and all, a money as its number
  // (CAST(... AS numeric)), and after the attributes' columns one more
  // for each time stamp column: its own text where it is past the year
  // 9999 (which the driver cannot hand over), else null.
  const std::string& SelectCommand() const;
  // The column of SelectCommand's rows that holds attribute prmIndex's own
  // text where the driver cannot hand its value over; -1 for none.
  long OwnTextColumn(unsigned prmIndex) const;
  // A name of this class's table or columns quoted in the dialect's form.
  std::string QuoteName(const std::string& prmName) const { return OleDBQuoteName(session->Kind(), prmName); }
  // The table's name quoted, in the session's schema when it has one
  // ("sales"."ITEMS"), made once: what every statement of the class names.
  const std::string& QuotedName() const;
  // The name of attribute prmIndex quoted, made once (a row's insert and
  // update name their columns at every save).
  const std::string& QuotedAttributeName(unsigned prmIndex) const;
  // The dialect's literal of a date; "Null" for the "no date" value 0. For
  // a provider that is neither Oracle nor SQLServer: Fatal with the text of
  // 6002 into the error slot and the empty text.
  std::string DateAsString(const MVDateTime& prmDate) const;
  // The SQL form of a value of an attribute of type prmType: Null, a date
  // literal, a quoted text, or a plain number.
  std::string ValueLiteral(const ZEPData& prmValue, ZEP::DataType prmType) const;

  // Whether prmAttribute is a PostgreSQL money, or uuid, carried as its text
  // (a String attribute of the native type CY, or GUID).
  static bool IsTextOfMoney(const ZEPAttribute& prmAttribute);
  static bool IsTextOfUuid(const ZEPAttribute& prmAttribute);
  // How a statement gives a value of prmAttribute: prmValue (a '?' marker
  // or a literal) as it is, but a money's text through numeric
  // (CAST(CAST(? AS numeric) AS money)): the server reads the text of a
  // money by its monetary locale.
  static std::string ValueExpression(const ZEPAttribute& prmAttribute, std::string_view prmValue);

  // The bound form of a value of an attribute of type prmType: what its
  // literal (ValueLiteral) would put into the database, as a parameter (Null,
  // a date, a text, an integer or a float). False for a value that only a
  // literal can carry (a date outside the years 100 to 9999, any date of a
  // provider that is neither Oracle nor SQLServer).
  bool ValueParameter(const ZEPData& prmValue, ZEP::DataType prmType, com::Variant& prmOut) const;
  // The condition of the key values with a '?' for each value that is not
  // Null (Null and the "no date" value select with " is Null"), the values
  // appended to prmParams; false when a value has no bound form.
  bool BoundConditionFromKey(const ZEPKey& prmKey, const mvvector<ZEPData>& prmFields, std::string& prmCondition,
                             std::vector<com::Variant>& prmParams) const;
  // The two halves of BoundConditionFromKey: the values bound (appended to
  // prmParams) with, appended to prmShape, one character per key attribute,
  // 'n' for a value that selects with " is Null" and 'v' for one bound to a
  // '?'; and the condition text of such a shape. Rows of one transfer share
  // a shape, so the text is made once for them.
  bool KeyParameters(const ZEPKey& prmKey, std::span<const ZEPData> prmFields, std::vector<com::Variant>& prmParams,
                     std::string& prmShape) const;
  std::string BoundCondition(const ZEPKey& prmKey, std::string_view prmShape) const;
  // The insert or update of a row with '?' markers, by its shape: 'i'
  // (insert) or 'u' (update), then a character per attribute, 'm' for one
  // written and '-' for one left out, then for an update the shape of key 0
  // (KeyParameters) that finds the row. Made once per shape and kept.
  const std::string& WriteStatement(const std::string& prmShape) const;
  // Storage for the bound values of one statement, lent by the class so that
  // a row's lookup and write allocate none: TakeParameters gives an empty
  // vector, GiveBackParameters (from a ParameterLoan) keeps it for the next.
  std::vector<com::Variant> TakeParameters() const;
  void GiveBackParameters(std::vector<com::Variant>&& prmParams) const;
  // A statement with its bound values, as an error's "SQL Statement" shows
  // it: "<statement> with values (1, 'text', Null)".
  static std::string ShownStatement(const std::string& prmSql, const std::vector<com::Variant>& prmParams);

  // The database connection; null once the connection is closed.
  ado::Connection* GetSession() const { return session->connection.get(); }
  const OleDBSessionPtr& GetSessionInfo() const { return session; }
  // A status for an operation attempted on a closed connection.
  static ZEPStatus ClosedError();

  // The condition SQL of the key values (Null and the "no date" value
  // select with " is Null").
  std::string vConditionFromKey(const ZEPKey& prmKey, const mvvector<ZEPData>& prmFields) const override;

  unsigned int vGetLevel() const override { return 0; }
  ZEP::ClassType vGetType() const override { return type; }
  ZEP::ClassScope vGetScope() const override { return ZEP::Direct; }
  bool vIsReadable() const override { return true; }
  bool vIsWritable() const override { return true; }
  // The row of the key values, by a select with the values bound: one text
  // per key shape, which the database prepares once.
  ZEPObject vGetObject(unsigned prmIndex, const mvvector<ZEPData>& prmFields) override;
  using ZEPClass::vGetObject;
  bool vHasIteratorSupport() const override { return true; }
  bool vHasPerformantCustomIteratorSupport() const override { return false; }
  bool vHasOrderBySupport() const override { return true; }
  bool vHasFilterSupport() const override { return true; }
  bool vHasFastCountSupport() const override { return true; }
  // "select count(*) from T [where filter]"; -1 with the failure in the
  // error slot.
  int vGetCount(const std::string& prmFilter) const override;
  void vDump(std::ostream& prmStream, bool prmAttributes) const override;
  bool vIsValid() const override { return !fieldsV.empty(); }
  ZEPObject vNewObject() override;
  // "delete T [where condition]" ("delete from T ..." on a database that
  // wants the standard form, as PostgreSQL does); the rows it removed, as
  // the database counted them, are the class's GetDeletedCount. A delete
  // that lost the connection is Fatal 6020, as every statement's loss is.
  ZEPStatus vDeleteObjects(const std::string& prmCondition) override;
  // Nothing is sent until the first GetNext.
  ZEPIterator vGetIterator(const std::string& prmCond, const std::string& prmOrderBy, unsigned prmBatchSize) override;

 private:
  ZEP::ClassType type;
  std::deque<OleDBAttribute> fieldsV;  // stable addresses: registered by pointer
  // "delete T" or "delete from T", by the database; made once.
  const std::string& DeleteCommand() const;

  mutable std::string selectCommand;
  mutable std::vector<long> ownTextColumnsV;  // by attribute, made with selectCommand
  mutable std::string deleteCommand;
  mutable std::string quotedName;
  mutable std::vector<std::string> quotedNamesV;  // by attribute; made at first use
  OleDBSessionPtr session;
  // The select of the last lookup (vGetObject): its key, its shape
  // (KeyParameters) and its text; and the recordset a lookup reads with,
  // kept between lookups so that its storage serves the next one.
  mutable std::vector<com::Variant> parameterStorage;  // see TakeParameters
  // The texts of WriteStatement by shape; a few shapes serve a transfer.
  mutable std::vector<std::pair<std::string, std::string>> writeStatementsV;
  unsigned lookupKey = 0;
  std::string lookupShape;
  std::string lookupCommand;
  ado::RecordsetPtr lookupRecordset;
  mvvector<ZEPData> lookupValues;  // the storage a lookup reads its row into
};

#endif  // ZEPOLEDB_OLEDBCLASS_H
