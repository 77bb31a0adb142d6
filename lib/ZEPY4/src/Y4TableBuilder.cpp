// Y4TableBuilder: reading the definition documents of a VRX library.
#include "Y4TableBuilder.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "XMLParser.h"
#include "Y4Class.h"
#include "Y4Manager.h"
#include "Y4Operation.h"
#include "Y4Trace.h"
#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPNoCase.h"

namespace {

// Built once and shared by every lookup; its keys are ordered with ZEPNoCase, which gives GetType
// its case-blind lookup, so "I4" finds "i4". Every date and time name except "dateTime" maps to
// VT_BSTR.
const std::map<std::string, VARENUM, ZEPNoCase>& TypeToCom() {
  static const std::map<std::string, VARENUM, ZEPNoCase> kMap = {
      {"string", VT_BSTR},      {"dateTime.tz", VT_BSTR}, {"date", VT_BSTR}, {"time", VT_BSTR},
      {"time.tz", VT_BSTR},     {"bin.base64", VT_BSTR},  {"boolean", VT_BOOL}, {"i1", VT_I1},
      {"ui1", VT_UI1},          {"i2", VT_I2},            {"ui2", VT_UI2},   {"enumeration", VT_I4},
      {"int", VT_I4},           {"i4", VT_I4},            {"ui4", VT_UI4},   {"i8", VT_I8},
      {"ui8", VT_UI8},          {"r4", VT_R4},            {"r8", VT_R8},     {"dateTime", VT_DATE},
      {"number", VT_DECIMAL}};
  return kMap;
}

// Each helper below goes through here, so a null element gives the default, which is "" unless
// another is passed.
std::string Attribute(const XMLElement* prmElement, const char* prmName, const std::string& prmDefault = "") {
  return prmElement ? prmElement->GetAttributeValue(prmName, prmDefault) : prmDefault;
}

// "Name" of an AttributeDef, "Type" of anything else.
std::string GetTypeName(const XMLElement* prmElement) {
  if (!prmElement) return std::string();
  return Attribute(prmElement, prmElement->GetTag() == "AttributeDef" ? "Name" : "Type");
}

std::string GetIdName(const XMLElement* prmElement) {
  // An Id wins even when it is empty: Id="Customer" Type="CUST" gives "Customer", and Type="CUST"
  // alone gives "CUST".
  if (prmElement && prmElement->HasAttribute("Id")) return Attribute(prmElement, "Id");
  return GetTypeName(prmElement);
}

// Only the exact, case-sensitive "Elements" marks a class; a null element gives false.
bool IsClassDef(const XMLElement* prmElement) { return Attribute(prmElement, "Model") == "Elements"; }

Y4Type::Y4Cardinality GetCardinality(const XMLElement* prmElement) {
  // Compared case-sensitively, so a missing or unknown Occurs, "optional" included, gives
  // Required.
  const std::string occurs = Attribute(prmElement, "Occurs");
  if (occurs == "Optional") return Y4Type::Optional;
  if (occurs == "ZeroOrMore") return Y4Type::ZeroOrMore;
  if (occurs == "OneOrMore") return Y4Type::OneOrMore;
  return Y4Type::Required;
}

Y4Operand::Scope GetScope(const XMLElement* prmElement) {
  const std::string scope = Attribute(prmElement, "Scope");
  if (scope == "InOut") return Y4Operand::InOut;
  if (scope == "Out") return Y4Operand::Out;
  return Y4Operand::In;
}

std::string GetLanguage(const XMLElement* prmElement) { return Attribute(prmElement, "Language", "ZoltaSQL"); }

// The table defaults to the class's native name and the column to the definition's Type. So
// RelatedTable="CUST" RelatedColumn="CNUM" gives "CUST.CNUM", and so does a bare Type="CNUM" on a
// class whose native name is "CUST".
void SetNativeName(Y4Attribute& prmAttribute, Y4Class& prmClass, const XMLElement* prmDef) {
  std::string table = Attribute(prmDef, "RelatedTable");
  if (table.empty()) table = prmClass.GetNativeName();
  std::string column = Attribute(prmDef, "RelatedColumn");
  if (column.empty()) column = GetTypeName(prmDef);
  prmAttribute.SetNativeName(table + "." + column);
}

void SetNativeName(Y4Operand& prmOperand, const XMLElement* prmDef) {
  const std::string table = Attribute(prmDef, "RelatedTable");
  // Only an operand with a RelatedTable gets a native name; without RelatedColumn the name ends in
  // a bare ".".
  if (!table.empty()) prmOperand.SetNativeName(table + "." + Attribute(prmDef, "RelatedColumn"));
}

// Definitions stand a few levels deep; the readers below walk the tree by
// recursion, so a document nested deeper is refused before they see it.
constexpr std::size_t kMaxDefinitionDepth = 256;

// The depth of the tree below prmRoot (the root counts 1), counted without
// recursion.
std::size_t DepthOf(const XMLElement* prmRoot) {
  // An explicit stack keeps a deep document from exhausting the call stack while it is measured; a
  // root with a child that has a child gives 3.
  std::size_t deepest = 0;
  std::vector<std::pair<const XMLElement*, std::size_t>> stack{{prmRoot, 1}};
  while (!stack.empty()) {
    const auto [element, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    for (const XMLElement* child : element->GetElements()) stack.emplace_back(child, depth + 1);
  }
  return deepest;
}

}  // namespace

// Only a reference is kept, so the caller's vector and the texts it points to must outlive
// BuildManagerData.
Y4TableBuilder::Y4TableBuilder(Y4Manager& prmManager, const std::vector<RscEntry>& prmEntries)
    : manager_(prmManager), mbrRscEntryV(prmEntries) {}

bool Y4TableBuilder::GetType(const std::string& prmName, VARENUM& prmType) {
  const auto& map = TypeToCom();
  auto it = map.find(prmName);
  if (it == map.end()) return false;
  prmType = it->second;
  return true;
}

// The trees live until the definitions are processed: the maps point into
// them.
bool Y4TableBuilder::BuildManagerData() {
  Y4_TRACE();
  // The parsers live until the maps below are cleared, since the maps point into their documents.
  std::vector<std::unique_ptr<XMLParser>> parsers;
  for (std::size_t i = 0; i < mbrRscEntryV.size(); ++i) {
    auto parser = std::make_unique<XMLParser>(mbrRscEntryV[i].first, mbrRscEntryV[i].second);
    const bool parsed = parser->Parse();
    // Checked before CollectDefs, whose recursion this bounds; a deeper document adds no
    // definitions at all.
    if (parsed && DepthOf(&parser->GetDocument()) > kMaxDefinitionDepth) {
      ZEPAdapter::gAddError(ZEPWarningStr(
          __FILE__, __LINE__,
          "Definition document %u of VRX library \"%s\" nests its elements more than %u deep; it is skipped.",
          static_cast<unsigned>(i + 1), manager_.GetDllName().c_str(), static_cast<unsigned>(kMaxDefinitionDepth)));
    } else if (parsed) {
      CollectDefs(&parser->GetDocument());
    } else {
      const XMLParserError* error = parser->GetErrors().empty() ? nullptr : parser->GetErrors().front();
      ZEPAdapter::gAddError(ZEPWarningStr(
          __FILE__, __LINE__,
          "Definition document %u of VRX library \"%s\" is not well-formed (line %d, column %d: %s); it is skipped.",
          static_cast<unsigned>(i + 1), manager_.GetDllName().c_str(), error ? error->GetLine() : 0,
          error ? error->GetColumn() : 0, error ? error->GetText().c_str() : ""));
    }
    parsers.push_back(std::move(parser));
  }
  // Runs only after every document is collected, so a definition may name one in a later document.
  ProcessDefs();
  // Emptied before the parsers are destroyed on return, so no member points into a freed document.
  elementDefs_.clear();
  attributeDefs_.clear();
  queryDefs_.clear();
  managerDefs_.clear();
  return true;
}

void Y4TableBuilder::CollectDefs(const XMLElement* prmElement) {
  const std::string tag = prmElement->GetTag();
  if (tag == "ElementDef") {
    const std::string key = GetIdName(prmElement);
    // A later definition with the same key replaces the earlier one.
    elementDefs_[key] = prmElement;
    // Classes exist before ProcessDefs runs, so a field may refer to a class defined after it.
    if (IsClassDef(prmElement)) manager_.NewClass(key);
  } else if (tag == "AttributeDef") {
    attributeDefs_[GetTypeName(prmElement)] = prmElement;
  } else if (tag == "QueryDef") {
    queryDefs_[GetTypeName(prmElement)] = prmElement;
  } else if (tag == "ManagerDef") {
    managerDefs_[GetTypeName(prmElement)] = prmElement;
  }
  // Every element is visited, so definitions are found at any depth, even inside other
  // definitions.
  for (const XMLElement* child : prmElement->GetElements()) CollectDefs(child);
}

void Y4TableBuilder::ProcessDefs() {
  // The maps iterate in byte order of their keys; every class is filled before any manager's
  // operations are built.
  for (const auto& [key, def] : elementDefs_) ProcessElementDef(key, def);
  for (const auto& entry : managerDefs_) ProcessManagerDef(entry.second);
}

void Y4TableBuilder::ProcessElementDef(const std::string& prmKey, const XMLElement* prmDef) {
  // A non-class ElementDef is used only when a Group or a query names it.
  if (!IsClassDef(prmDef)) return;
  Y4Class* cls = manager_.GetClass(prmKey);
  if (!cls) return;
  // Set before ProcessGroup because each field's default table is this native name, which comes
  // from Type, not Id.
  cls->SetNativeName(GetTypeName(prmDef));
  cls->SetPackageName(Attribute(prmDef, "JavaPackage"));
  // Only the exact text "True" makes the class read-only.
  if (Attribute(prmDef, "ReadOnly") == "True") cls->SetIsWritable(false);
  const std::vector<XMLElement*> groups = prmDef->FindAllSubElements("Group");
  // Zero Groups or several Groups leave the class without fields and record no message.
  if (groups.size() == 1) ProcessGroup(*cls, groups.front());
}

void Y4TableBuilder::ProcessGroup(Y4Class& prmClass, const XMLElement* prmGroup) {
  // This applies to the Elements directly in this Group; a nested Group uses only its own Occurs.
  // So the Elements of an inner Occurs="Optional" Group are Optional, while the outer Group's
  // Elements stay Required.
  const Y4Type::Y4Cardinality cardinality = GetCardinality(prmGroup);
  for (const XMLElement* child : prmGroup->GetElements()) {
    if (child->GetTag() == "Element") ProcessAttribute(prmClass, child, cardinality);
    if (child->GetTag() == "Group") ProcessGroup(prmClass, child);
  }
}

void Y4TableBuilder::ProcessAttribute(Y4Class& prmClass, const XMLElement* prmElement,
                                      Y4Type::Y4Cardinality prmCardinality) {
  // The Element's text is the key; a name without a definition is skipped with no message.
  auto it = elementDefs_.find(prmElement->GetText());
  if (it == elementDefs_.end()) return;
  Y4Attribute* attribute = prmClass.NewAttribute(prmElement->GetText());
  SetType(*attribute, it->second, prmCardinality);
  SetNativeName(*attribute, prmClass, it->second);
}

template <class T>
void Y4TableBuilder::SetType(T& prmTarget, const XMLElement* prmDef, Y4Type::Y4Cardinality prmCardinality) {
  // The class is found by the same key CollectDefs created it under; the cardinality comes from
  // the caller.
  if (IsClassDef(prmDef)) {
    prmTarget.RefersTo(prmCardinality, manager_.GetClass(GetIdName(prmDef)));
    return;
  }
  // A missing Datatype gives "String", which the case-blind map finds as VT_BSTR.
  const std::string name = Attribute(prmDef, "Datatype", "String");
  VARENUM type = VT_EMPTY;
  if (!GetType(name, type)) {
    // The target keeps its earlier type and gets no string kind or length.
    mbrErrorV.push_back("Invalid type: \"" + name + "\".");
    return;
  }
  prmTarget.SetVariantType(type);
  if (type != VT_BSTR) return;
  // This comparison uses case, unlike the map: "date" gives a Date string of length 10, while
  // "Date" gives a plain String.
  prmTarget.SetStringType(name == "date" ? Y4Type::Date : Y4Type::String);
  const std::string length = Attribute(prmDef, "Length");
  // Applied after SetStringType, so it overrides a date's 10; atoi gives 0 for text that is not a
  // number, and the cast wraps "70000" to 4464.
  if (!length.empty()) prmTarget.SetLength(static_cast<std::uint16_t>(std::atoi(length.c_str())));
}

void Y4TableBuilder::ProcessManagerDef(const XMLElement* prmDef) {
  for (const XMLElement* query : prmDef->FindAllSubElements("Query")) ProcessQuery(query);
}

void Y4TableBuilder::ProcessQuery(const XMLElement* prmQuery) {
  // An unknown query name is skipped with no message.
  auto it = queryDefs_.find(prmQuery->GetText());
  if (it == queryDefs_.end()) return;
  const XMLElement* def = it->second;
  const bool isDLL = GetLanguage(def) == "ZoltaDLL";
  // Checked before NewOperation, so such a query leaves no operation behind.
  if (isDLL && (def->FindAllSubElements("DLL").size() != 1 || def->FindAllSubElements("Method").size() != 1)) return;
  Y4Operation* operation = manager_.NewOperation(prmQuery->GetText());
  operation->SetIsDLL(isDLL);
  // Only direct children count; several Parameters blocks all add operands, in document order.
  for (const XMLElement* child : def->GetElements()) {
    if (child->GetTag() == "Parameters") {
      for (const XMLElement* operand : child->FindAllSubElements("Element")) ProcessOperand(*operation, operand);
    } else if (child->GetTag() == "Return") {
      const std::vector<XMLElement*> results = child->FindAllSubElements("Element");
      // Without exactly one Element, the operation gets no result reference.
      if (results.size() == 1) ProcessReturnValue(*operation, results.front());
    }
  }
}

void Y4TableBuilder::ProcessOperand(Y4Operation& prmOperation, const XMLElement* prmElement) {
  auto it = elementDefs_.find(prmElement->GetText());
  if (it == elementDefs_.end()) return;
  // The scope comes from the referring Element, so one definition can be In for one query and Out
  // for another.
  Y4Operand* operand = prmOperation.NewOperand(prmElement->GetText(), GetScope(prmElement));
  SetType(*operand, it->second, Y4Type::Required);
  SetNativeName(*operand, it->second);
}

void Y4TableBuilder::ProcessReturnValue(Y4Operation& prmOperation, const XMLElement* prmElement) {
  auto it = elementDefs_.find(prmElement->GetText());
  if (it == elementDefs_.end()) return;
  // The cardinality comes from the referring Element's Occurs, and the class comes from the
  // definition's key.
  prmOperation.RefersTo(GetCardinality(prmElement), manager_.GetClass(GetIdName(it->second)));
}
