// OleDBSchema: the four passes that read a database's schema once into
// classes: tables and views, their columns, unique indexes as keys and
// foreign keys, restricted to one owner (the user on Oracle, the database on
// SQL Server).
//
// The passes rely on the rows of one table, index or foreign key being
// consecutive, columns in ordinal order, as the schema rowsets deliver them.
// Every pass throws the com::ComError of a failing database call. Where the
// owner is a schema that the statements name (OleDBSession::schema) and the
// database has no schema of that name, the read of the tables throws Error
// 6012 naming it (a ZEPStatus).
#ifndef ZEPOLEDB_OLEDBSCHEMA_H
#define ZEPOLEDB_OLEDBSCHEMA_H

#include <string>

#include "OleDBClass.h"

class ZEPConnection;

// Where the schema read puts its classes: the connection's class cache.
class OleDBClassTable {
 public:
  virtual ~OleDBClassTable() = default;
  // Enters a new class, replacing one of the same name.
  virtual void AddClass(OleDBClass* prmClass) = 0;
  // The class of that name (without regard to case), or null; never makes one.
  virtual OleDBClass* FindClass(const std::string& prmName) = 0;
};

class OleDBSchema {
 public:
  // Runs the four passes in order.
  static void Read(ZEPConnection& prmConnection, const OleDBSessionPtr& prmSession, OleDBClassTable& prmTable,
                   OleDBProviderKind prmProvider, const std::string& prmOwner);

  static void ReadClasses(ZEPConnection& prmConnection, const OleDBSessionPtr& prmSession,
                          OleDBClassTable& prmTable, OleDBProviderKind prmProvider, const std::string& prmOwner);
  static void ReadAttributes(ado::Connection& prmDb, OleDBClassTable& prmTable, OleDBProviderKind prmProvider,
                             const std::string& prmOwner);
  static void ReadIndexes(ado::Connection& prmDb, OleDBClassTable& prmTable, OleDBProviderKind prmProvider,
                          const std::string& prmOwner);
  static void ReadForeignKey(ado::Connection& prmDb, OleDBClassTable& prmTable, OleDBProviderKind prmProvider,
                             const std::string& prmOwner);
  // Whether the database has a schema of exactly that name.
  static bool SchemaExists(ado::Connection& prmDb, const std::string& prmSchema);
};

// The named field of the current row as a number: prmDefault for NULL,
// else converted; a value beyond the range of long long is an error.
long long GetNumericValue(const ado::Fields& prmFields, const char* prmName, long long prmDefault);

#endif  // ZEPOLEDB_OLEDBSCHEMA_H
