// OleDBSchema: tables, columns, unique indexes and foreign keys.
#include "mvcore/MVDebug.h"
#include "OleDBSchema.h"

#include <vector>

#include "OleDBMessages.h"
#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "comrt/errorinfo.h"
#include "comrt/safearray.h"

namespace {

// The restriction array of a rowset: prmCount empty elements but the owner,
// at the owner positions of the provider (schema on Oracle, catalog on SQL
// Server; foreign keys restrict both sides).
com::Variant Restrictions(unsigned prmCount, OleDBProviderKind prmProvider, const std::string& prmOwner,
                          bool prmBothSides) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_VARIANT;
  v.parray = SafeArrayCreateVector(VT_VARIANT, 0, prmCount);
  if (v.parray == nullptr) throw com::ComError(E_OUTOFMEMORY);
  com::Variant owner(prmOwner);
  std::vector<LONG> at{prmProvider == OleDBOracle ? 1 : 0};
  if (prmBothSides) at.push_back(prmProvider == OleDBOracle ? 4 : 3);
  for (LONG i : at) {
    const HRESULT hr = SafeArrayPutElement(v.parray, &i, &owner);
    if (FAILED(hr)) {
      VariantClear(&v);
      throw com::ComError(hr);
    }
  }
  return com::Variant(v, false);
}

ado::RecordsetPtr Open(ado::Connection& prmDb, long prmSchema, unsigned prmCount, OleDBProviderKind prmProvider,
                       const std::string& prmOwner, bool prmBothSides = false) {
  return prmDb.OpenSchema(prmSchema, Restrictions(prmCount, prmProvider, prmOwner, prmBothSides),
                          com::Variant::Missing());
}

// A text field; NULL reads as the empty text.
std::string Text(const ado::Fields& prmFields, const char* prmName) {
  com::Variant v = prmFields.Item(std::string(prmName))->Value();
  if (v.IsNull() || v.IsEmpty()) return std::string();
  return v.ToString();
}

bool Flag(const ado::Fields& prmFields, const char* prmName) {
  com::Variant v = prmFields.Item(std::string(prmName))->Value();
  if (v.IsNull() || v.IsEmpty()) return false;
  return v.ToBool();
}

// Lengths and scales are 16-bit: larger values (a text column of 2^31-1
// characters) are capped rather than wrapped.
unsigned short Cap16(long long prmValue) {
  if (prmValue < 0) return 0;
  return prmValue > 65535 ? 65535 : static_cast<unsigned short>(prmValue);
}

}  // namespace

long long GetNumericValue(const ado::Fields& prmFields, const char* prmName, long long prmDefault) {
  com::Variant v = prmFields.Item(std::string(prmName))->Value();
  if (v.IsNull() || v.IsEmpty()) return prmDefault;
  return v.ToInt64();
}

void OleDBSchema::Read(ZEPConnection& prmConnection, const OleDBSessionPtr& prmSession, OleDBClassTable& prmTable,
                       OleDBProviderKind prmProvider, const std::string& prmOwner) {
  ReadClasses(prmConnection, prmSession, prmTable, prmProvider, prmOwner);
  ado::Connection& db = *prmSession->connection;
  ReadAttributes(db, prmTable, prmProvider, prmOwner);
  ReadIndexes(db, prmTable, prmProvider, prmOwner);
  ReadForeignKey(db, prmTable, prmProvider, prmOwner);
}

void OleDBSchema::ReadClasses(ZEPConnection& prmConnection, const OleDBSessionPtr& prmSession,
                              OleDBClassTable& prmTable, OleDBProviderKind prmProvider, const std::string& prmOwner) {
  MV_TRACE_STATIC(OleDBSchema);
  ado::RecordsetPtr rs = Open(*prmSession->connection, ado::adSchemaTables, 4, prmProvider, prmOwner);
  ado::FieldsPtr f = rs->Fields();
  bool any = false;
  while (!rs->EndOfFile()) {
    const std::string name = Text(*f, "TABLE_NAME");
    const std::string type = Text(*f, "TABLE_TYPE");
    rs->MoveNext();
    any = true;
    // Only these two, exactly: system tables, synonyms and the like are not classes.
    if (type == "TABLE")
      prmTable.AddClass(new OleDBClass(prmConnection, name, true, prmSession));
    else if (type == "VIEW")
      prmTable.AddClass(new OleDBClass(prmConnection, name, false, prmSession));
  }
  // Where the owner is a schema that the statements name (the session's
  // schema), a schema without any table may be one the database does not
  // have: a User mistyped, or written in another case than the database
  // writes it. That is said here, by the schema's name, rather than later
  // as a class missing from the connection.
  if (!any && !prmSession->schema.empty() && !SchemaExists(*prmSession->connection, prmSession->schema))
    throw ZEPErrorStr(__FILE__, __LINE__, OleDBMsgNoSchema, "%s",
                      OleDBMessages::Format(OleDBMsgNoSchema, prmSession->schema.c_str()).c_str());
}

bool OleDBSchema::SchemaExists(ado::Connection& prmDb, const std::string& prmSchema) {
  MV_TRACE_STATIC(OleDBSchema);
  // The schemata rowset restricted to the schema's name (element 1).
  ado::RecordsetPtr rs = Open(prmDb, ado::adSchemaSchemata, 3, OleDBOracle, prmSchema);
  return !rs->EndOfFile();
}

void OleDBSchema::ReadAttributes(ado::Connection& prmDb, OleDBClassTable& prmTable, OleDBProviderKind prmProvider,
                                 const std::string& prmOwner) {
  MV_TRACE_STATIC(OleDBSchema);
  ado::RecordsetPtr rs = Open(prmDb, ado::adSchemaColumns, 4, prmProvider, prmOwner);
  ado::FieldsPtr f = rs->Fields();
  const bool postgres = OleDBIsPostgres(prmDb.DbmsName());
  std::string currentName;
  OleDBClass* current = nullptr;
  while (!rs->EndOfFile()) {
    const std::string className = Text(*f, "TABLE_NAME");
    const std::string column = Text(*f, "COLUMN_NAME");
    const bool nullable = Flag(*f, "IS_NULLABLE");
    const long long precision = GetNumericValue(*f, "NUMERIC_PRECISION", 0);
    const long long scale = GetNumericValue(*f, "NUMERIC_SCALE", 0);
    const long long type = GetNumericValue(*f, "DATA_TYPE", 0);
    const long long maxLength = GetNumericValue(*f, "CHARACTER_MAXIMUM_LENGTH", 0);
    rs->MoveNext();
    if (className != currentName) {
      if (current) current->RegisterAttributes();
      currentName = className;
      current = prmTable.FindClass(className);
    }
    if (current) {
      const unsigned dbType = static_cast<unsigned>(type);
      if (dbType == DBTYPE_BYTES) {
        // Binary values have no attribute type that carries them byte for
        // byte: the column stays out of the class, and the caller is told.
        ZEPAdapter::gAddError(ZEPWarningStr(
            __FILE__, __LINE__, OleDBMsgBinaryColumn, "%s",
            OleDBMessages::Format(OleDBMsgBinaryColumn, className.c_str(), column.c_str()).c_str()));
        continue;
      }
      const ZEP::DataType attributeType = postgres ? OleDBPostgresDataTypeOf(dbType, static_cast<long>(scale))
                                                   : OleDBDataTypeOf(dbType, static_cast<long>(scale));
      if (attributeType == ZEP::Other || attributeType == ZEP::Undefined) {
        // No attribute type holds such values (a GUID outside PostgreSQL):
        // the attribute reads as null, and a match refuses it as of a type
        // that does not agree. Said here, by the column and its type.
        ZEPAdapter::gAddError(ZEPWarningStr(__FILE__, __LINE__, OleDBMsgTypeNotCarried, "%s",
                                            OleDBMessages::Format(OleDBMsgTypeNotCarried, className.c_str(),
                                                                  column.c_str(), OleDBTypeName(dbType).c_str())
                                                .c_str()));
      }
      current->AddAttribute(column, attributeType, dbType, Cap16(maxLength != 0 ? maxLength : precision),
                            Cap16(scale), nullable);
    }
  }
  if (current) current->RegisterAttributes();
}

void OleDBSchema::ReadIndexes(ado::Connection& prmDb, OleDBClassTable& prmTable, OleDBProviderKind prmProvider,
                              const std::string& prmOwner) {
  MV_TRACE_STATIC(OleDBSchema);
  ado::RecordsetPtr rs = Open(prmDb, ado::adSchemaIndexes, 5, prmProvider, prmOwner);
  ado::FieldsPtr f = rs->Fields();
  std::vector<unsigned> orders;
  OleDBClass* previous = nullptr;
  std::string previousIndex;
  for (;;) {
    const bool atEnd = rs->EndOfFile();
    if (atEnd && orders.empty()) break;
    OleDBClass* cls = nullptr;
    std::string indexName;
    std::string column;
    if (!atEnd) {
      const std::string className = Text(*f, "TABLE_NAME");
      indexName = Text(*f, "INDEX_NAME");
      column = Text(*f, "COLUMN_NAME");
      const bool unique = Flag(*f, "UNIQUE");
      cls = prmTable.FindClass(className);
      rs->MoveNext();
      if (!unique || cls == nullptr) continue;
    }
    if ((cls != previous || indexName != previousIndex) && previous != nullptr) {
      // A column that is no attribute gives an order the class refuses,
      // which drops that key; its status is of no further use.
      previous->AddKey(previousIndex, orders.data(), static_cast<unsigned>(orders.size()), false);
      orders.clear();
    }
    if (cls) {
      previous = cls;
      previousIndex = indexName;
      orders.push_back(static_cast<unsigned>(cls->GetAttributeOrder(column)));
    } else {
      break;
    }
  }
}

void OleDBSchema::ReadForeignKey(ado::Connection& prmDb, OleDBClassTable& prmTable, OleDBProviderKind prmProvider,
                                 const std::string& prmOwner) {
  MV_TRACE_STATIC(OleDBSchema);
  ado::RecordsetPtr rs = Open(prmDb, ado::adSchemaForeignKeys, 6, prmProvider, prmOwner, true);
  ado::FieldsPtr f = rs->Fields();
  std::vector<unsigned> fkOrders;
  std::vector<unsigned> pkOrders;
  std::string fkName;
  OleDBClass* previous = nullptr;
  OleDBClass* previousRef = nullptr;
  for (;;) {
    const bool atEnd = rs->EndOfFile();
    std::string name, column, refColumn;
    OleDBClass* cls = nullptr;
    OleDBClass* ref = nullptr;
    long long ordinal = 0;
    if (!atEnd) {
      name = Text(*f, "FK_NAME");
      const std::string className = Text(*f, "FK_TABLE_NAME");
      column = Text(*f, "FK_COLUMN_NAME");
      const std::string refName = Text(*f, "PK_TABLE_NAME");
      refColumn = Text(*f, "PK_COLUMN_NAME");
      ordinal = GetNumericValue(*f, "ORDINAL", 0);
      cls = prmTable.FindClass(className);
      ref = prmTable.FindClass(refName);
      rs->MoveNext();
    }
    if (atEnd || ordinal == 1) {
      if (previous) {
        // The referenced key: the first key of the referenced class with
        // exactly these attributes in this order; none gives the key count,
        // which AddForeignKey refuses.
        unsigned keyIndex = previousRef->GetNbKey();
        for (unsigned k = 0; k < previousRef->GetNbKey(); ++k) {
          const ZEPKey& key = previousRef->GetKey(k);
          if (key.GetNbAttribute() != pkOrders.size()) continue;
          bool same = true;
          for (unsigned i = 0; i < key.GetNbAttribute() && same; ++i)
            same = key.GetAttributeOrder(i) == static_cast<int>(pkOrders[i]);
          if (same) {
            keyIndex = k;
            break;
          }
        }
        std::string keyName;
        if (fkOrders.size() == 1) {
          const ZEPAttribute* a = previous->GetAttributeP(fkOrders[0]);
          keyName = a ? a->GetName() : fkName;
        } else if (!fkName.empty()) {
          keyName = fkName;
        } else {
          for (std::size_t i = 0; i < fkOrders.size(); ++i) {
            const ZEPAttribute* a = previous->GetAttributeP(fkOrders[i]);
            if (i) keyName += "_";
            if (a) keyName += a->GetName();
          }
        }
        previous->AddForeignKey(keyName, *previousRef, keyIndex, fkOrders.data());
        fkOrders.clear();
        pkOrders.clear();
        previous = nullptr;
        previousRef = nullptr;
      }
      if (atEnd) return;
    }
    if (cls && ref) {
      previous = cls;
      previousRef = ref;
      if (ordinal == 1) fkName = name;
      fkOrders.push_back(static_cast<unsigned>(cls->GetAttributeOrder(column)));
      pkOrders.push_back(static_cast<unsigned>(ref->GetAttributeOrder(refColumn)));
    }
  }
}
