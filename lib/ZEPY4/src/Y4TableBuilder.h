// Y4TableBuilder: turns the definition documents of a VRX library into its
// manager's classes, attributes, operations and operands.
//
// The documents are XML; definitions may stand at any depth of any of the
// library's documents, and one may name a definition of another:
//
//   <ElementDef Id="Customer" Type="CUST" Model="Elements"
//               JavaPackage="com.zolta.vrx.sales" ReadOnly="True">
//     <Group> <Element>CustNo</Element> <Group Occurs="Optional">...</Group> </Group>
//   </ElementDef>
//   <ElementDef Id="CustNo" Type="CNUM" Datatype="i4" Length="10"
//               RelatedTable="CUST" RelatedColumn="CNUM"/>
//   <QueryDef Type="CustomerShow" Language="ZoltaSQL|ZoltaDLL">
//     <DLL>..</DLL> <Method>..</Method>            (ZoltaDLL: exactly one each)
//     <Parameters> <Element Scope="In|InOut|Out">CustNo</Element> </Parameters>
//     <Return> <Element Occurs="...">Customer</Element> </Return>
//   </QueryDef>
//   <ManagerDef Type="SalesManager"> <Query>CustomerShow</Query> </ManagerDef>
//
// Definitions are keyed (ElementDef by Id, else Type; QueryDef and
// ManagerDef by Type), compared byte for byte; a later one of the same key
// replaces an earlier one. Every class exists before any field is read.
// What does not fit is skipped: an unknown data type (the field stays
// untyped and the builder notes "Invalid type"), a name without a
// definition, a class without exactly one Group, a DLL query without
// exactly one DLL and one Method. A document that is not well-formed is
// skipped with a Warning in the library's error slot.
#ifndef ZEPY4_Y4TABLEBUILDER_H
#define ZEPY4_Y4TABLEBUILDER_H

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Y4Type.h"

class XMLElement;
class Y4Attribute;
class Y4Class;
class Y4Manager;
class Y4Operand;
class Y4Operation;

class Y4TableBuilder {
 public:
  // One definition document: its first byte and its length. The texts stay
  // the caller's.
  typedef std::pair<const char*, std::size_t> RscEntry;

  Y4TableBuilder(Y4Manager& prmManager, const std::vector<RscEntry>& prmEntries);

  // Reads every document and fills the manager; always true.
  bool BuildManagerData();
  const std::vector<std::string>& GetErrorMessages() const { return mbrErrorV; }

  // The VARIANT type of a data-type name (without regard to case);
  // false when there is none.
  static bool GetType(const std::string& prmName, VARENUM& prmType);

 private:
  void CollectDefs(const XMLElement* prmElement);
  void ProcessDefs();
  void ProcessElementDef(const std::string& prmKey, const XMLElement* prmDef);
  void ProcessGroup(Y4Class& prmClass, const XMLElement* prmGroup);
  void ProcessAttribute(Y4Class& prmClass, const XMLElement* prmElement, Y4Type::Y4Cardinality prmCardinality);
  void ProcessManagerDef(const XMLElement* prmDef);
  void ProcessQuery(const XMLElement* prmQuery);
  void ProcessOperand(Y4Operation& prmOperation, const XMLElement* prmElement);
  void ProcessReturnValue(Y4Operation& prmOperation, const XMLElement* prmElement);
  // Types a field or an operand; false when the data type is unknown.
  template <class T>
  void SetType(T& prmTarget, const XMLElement* prmDef, Y4Type::Y4Cardinality prmCardinality);

  Y4Manager& manager_;
  const std::vector<RscEntry>& mbrRscEntryV;
  std::vector<std::string> mbrErrorV;
  std::map<std::string, const XMLElement*> elementDefs_;
  std::map<std::string, const XMLElement*> attributeDefs_;
  std::map<std::string, const XMLElement*> queryDefs_;
  std::map<std::string, const XMLElement*> managerDefs_;
};

#endif  // ZEPY4_Y4TABLEBUILDER_H
