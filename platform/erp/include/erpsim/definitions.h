// erpsim/definitions.h: what a bundle's definition documents describe, as
// the simulated ERP reads them, and the type library made from it.
//
// The definition format is the VRX library's: ElementDef (key "Id", else
// "Type"; "Model"="Elements" makes a class, "ReadOnly"="True" a read-only
// one, "Datatype" a field's data type), Group ("Occurs") and Element
// entries naming fields, QueryDef (key "Type") with Parameters/Element
// ("Scope" In, InOut or Out) and Return, and ManagerDef (key "Type") with
// Query entries.  Definitions may stand at any depth of any document; a
// later definition of the same key replaces an earlier one.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "comrt/variant.h"
#include "erpsim/bundle.h"

namespace erpsim {

struct FieldDefinition {
  std::string name;
  std::string datatype;  // of a scalar field ("string" when not given)
  bool object = false;   // refers to a class: one object
  bool vector = false;   // refers to a class: a vector of objects
  std::string column;    // the column part of its native name ("RelatedColumn", else "Type")
  int length = 0;        // "Length" of a text field; 0 when not given
  std::string definedAt;  // "<document path>: line <n>" of the field's ElementDef
};

struct ClassDefinition {
  std::string name;        // the ElementDef's key
  std::string nativeName;  // its "Type"
  bool writable = true;
  std::vector<FieldDefinition> fields;
  std::string definedAt;   // "<document path>: line <n>" of its ElementDef
};

struct OperandDefinition {
  std::string name;
  std::string scope;  // "In", "InOut" or "Out"
  VARTYPE vt = VT_VARIANT;  // the type the caller passes (ArgumentType)
  std::string datatype;     // of a scalar operand ("string" when not given)
  std::string nativeName;   // "RelatedTable.RelatedColumn" when RelatedTable is given
};

struct QueryDefinition {
  std::string name;
  bool dll = false;          // of the language "ZoltaDLL"
  std::vector<OperandDefinition> operands;
  std::string returnClass;   // empty when the query names no class as its result
  bool returnsMany = false;  // a vector of returnClass
};

struct Definitions {
  std::vector<ClassDefinition> classes;  // in key order
  std::vector<QueryDefinition> queries;  // in the order the managers name them
  // From backend.xml: the queries that may also be called once per key
  // through add<query>, the answers read through the manager's getIterator.
  std::vector<std::string> multipleCallQueries;
  // From backend.xml: the classes kept in tables of their own, in order.
  std::vector<std::string> storedClasses;
  // From backend.xml: the SQL of each service query (its operands bound as
  // :<name>, the company as :Company; the columns named as the fields of
  // the result class), and the SQL that fills a store with sample rows.
  std::map<std::string, std::string> serviceSql;
  std::vector<std::string> seedSql;

  const ClassDefinition* FindClass(const std::string& name) const;
  const QueryDefinition* FindQuery(const std::string& name) const;
};

// Reads the documents.  A document that is not well-formed XML fails the
// whole reading with "<path>: line L, column C: <what>".
bool ReadDefinitions(const std::vector<DefinitionDocument>& documents, Definitions* out, std::string* error);

// Reads a bundle's backend.xml (<Backend> with <Store Class="..."/>,
// <MultipleCall Query="..."/>, <Service Query="...">SQL</Service> and
// <Seed>SQL</Seed> entries) into *out.  A document that is
// not well-formed fails as ReadDefinitions does.
bool ReadBackend(const DefinitionDocument& backend, Definitions* out, std::string* error);

// Reads a whole bundle: its definition documents and, when it has one, its
// backend.xml.  A bundle without definition documents is refused.
bool ReadBundle(const std::string& bundle, Definitions* out, std::string* error);

// The VARIANT type a caller passes for a value of a data type: VT_BSTR for
// texts and dates, VT_DISPATCH for dateTime (a Java date) and objects,
// VT_I4 for booleans and integers, VT_R8 for r4 and r8, VT_VARIANT for
// "number" and unknown names.
VARTYPE ArgumentType(const std::string& datatype);

// The type library of a bundle named libraryName, in the XML form that
// LoadTypeLib reads: the coclass "<Name>Manager" with the manager's members
// and one method per query (its operands except the Out ones), add<query>
// and getIterator for the queries backend.xml allows that for, then one
// coclass per class with isSynchronizable, type and the field accessors.
// GUIDs are derived from the names, so the same definitions always give
// the same type library. False, with the reason in *error, when two
// coclasses, or two members of one coclass, would have names that differ
// in case only (a query named like a member of the manager, two fields
// whose accessors meet): the library's names are compared without regard
// to case, so one of them would answer for both.
bool TypeLibraryXml(const std::string& libraryName, const Definitions& definitions, std::string* xml,
                    std::string* error);

}  // namespace erpsim
