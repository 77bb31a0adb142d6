// ServerCfg table reader: the configuration tables, the type-name store and
// the record reader the loaders use.
//
// The configuration lives in 30 tables of the configuration database, each a
// class of the configuration connection "ZEPConfig" named as the table. A
// table pass reads every row of one table and hands it to the loader as one
// ALField per column, in the column order of the table's entry in
// gTableColumns:
//
//   ALTablePass(cfg, ServerCfg::CompTypeTable, [&](ALFields& f) {
//     AddCompType(new CompType(f[0].GetInteger(), f[1].GetString(), f[2].GetString()));
//   });
//
// The ten type tables name the values of the enumerations in the language
// of the server's catalogue; the type-name store keeps them per table and
// number, and _GetType answers the entry of a value or throws 5039.
//
// Failures are thrown: an unknown table (library message 3005), an unknown
// column (3071 with the contexts "Class" and "Attribute"), an iteration that
// does not end with 3051 (its status), a type value outside its table
// (server message 5039).
//
// Threads: one thread loads; the type-name store is shared by the process
// and guarded, so that readers see either the old or the new set of rows.
#ifndef ZEPSERVER_SERVERTABLE_H
#define ZEPSERVER_SERVERTABLE_H

#include <functional>
#include <string>

#include "ZEPData.h"
#include "ZEPObject.h"
#include "mvvector.h"

class ZEPClass;
class ZEPConnection;

namespace ServerCfg {

class Cfg;

// The tables of the configuration database. The numbers are written into
// the configuration snapshot: they never change.
enum TableEnum {
  ActionTypeTable = 0,
  DeleteTypeTable = 1,
  TransferTypeTable = 2,
  MatchTypeTable = 3,
  LogLevelTypeTable = 4,
  EditModeTypeTable = 5,
  RunTypeTable = 6,
  ScriptTypeTable = 7,
  SysParamTypeTable = 8,
  ExecFlowTypeTable = 9,
  ScriptTable = 10,
  CompTypeTable = 11,
  ScriptCompTypeTable = 12,
  CompTypeCoupleTable = 13,
  CompInstanceTable = 14,
  ConnectParamTable = 15,
  CompInstCoupleTable = 16,
  ClassCoupleTable = 17,
  FieldCoupleTable = 18,
  SysParamTable = 19,
  ProfileTable = 20,
  ProfGroupTable = 21,
  ProfGroupMembrTable = 22,
  ActionTable = 23,
  DataTransferTable = 24,
  ScriptActionTable = 25,
  ServiceTable = 26,
  ServiceParamTable = 27,
  CompInstProfTable = 28,
  PropertiesTable = 29,
  NbTable = 30
};

// The table names, by TableEnum.
extern const char* const gTableName[NbTable];

// What a table pass reads of one table.
struct TableColumns {
  const char* const* columns;  // column names, in the order the fields are made
  unsigned nbColumn;
  bool languageFilter;         // the type tables: only the rows of the catalogue's language
  const char* orderBy;         // "" for none
};
extern const TableColumns gTableColumns[NbTable];

// --- Type-name store ---

// The name and description of one type number.
struct TypeTable {
  std::string Name;
  std::string Description;
};

// Forgets every type row (at the start of each load).
void ResetTypes();
// Records the row of type number prmValue in type table prmTable (0 to 9).
// A number already recorded keeps its first row. Rows may come in any
// order: the table covers every number from its lowest to its highest.
void AddType(TableEnum prmTable, int prmValue, const std::string& prmName, const std::string& prmDescription);
// The entry of prmValue in type table prmTable: the row of that number, or
// an empty entry for a number between the lowest and the highest that has
// no row. Outside that range, or for a table without rows, throws the fatal
// status 5039 (table name, value).
TypeTable _GetType(TableEnum prmTable, int prmValue);
// prmValue, checked against the action-type table (_GetType).
int GetActionValue(int prmValue);

// --- Record reader ---

// The accessor of one column of the current row: bound to the row object of
// a table pass (reading the database), or holding a value of its own
// (reading the configuration snapshot).
class ALField {
 public:
  // Bound: the column prmColumn of prmClass, read from *prmRowP. Throws
  // Error 3071 with the contexts "Class" and "Attribute" when the class has
  // no such column. Without a class: a value of its own, Undefined.
  ALField(const ZEPClass* prmClassP, const ZEPObject* prmRowP, const std::string& prmColumn);

  ZEPData GetValue() const;
  // Null reads as 0; a Float is truncated, a String parsed.
  long GetInteger() const { return GetValue().AsInteger(0); }
  // Null reads as "", without quotes.
  std::string GetString() const { return GetValue().AsString(""); }

  // Bound: writes the row object's column (its status is not kept);
  // otherwise replaces the value.
  void SetValue(const ZEPData& prmValue);
  void SetInteger(long prmValue) { SetValue(ZEPData(prmValue, ZEP::Integer)); }

  operator ZEPData() const { return GetValue(); }
  explicit operator long() const { return GetInteger(); }
  explicit operator std::string() const { return GetString(); }

 private:
  const ZEPObject* objectP;  // the row, when bound
  int order;                 // the column's attribute position; -1 when not bound
  ZEPData data;              // the value, when not bound
};

typedef mvvector<ALField> ALFields;

// The class of prmTableName on prmConnectionP, made on first use; null
// without a connection. Throws Error 3005 (the table name) when the
// connection has no such class.
ZEPClass* GetClass(ZEPConnection* prmConnectionP, const std::string& prmTableName);

// Every object of prmClass that prmFilter selects, in prmOrderBy's order,
// into prmRows. Throws the iteration's status unless it ends with 3051.
void ALLoadTable(mvvector<ZEPObject>& prmRows, ZEPClass& prmClass, const std::string& prmFilter,
                 const std::string& prmOrderBy);

// The type tables' filter: the rows of the server catalogue's language.
std::string TypeLanguageFilter();

// Reads every row of prmTable and hands each to prmRow. With a source
// connection the rows come from the database, the fields bound to the row,
// and each row is also written to the configuration's snapshot stream when
// it has one; without a connection they come from the snapshot stream
// (ALStream), the fields holding the row's values. With neither no row is
// read. Throws what GetClass, ALField, ALLoadTable and ALStream throw.
void ALTablePass(const Cfg& prmCfg, TableEnum prmTable, const std::function<void(ALFields&)>& prmRow);

}  // namespace ServerCfg

#endif  // ZEPSERVER_SERVERTABLE_H
