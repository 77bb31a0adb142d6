// Y4Class: description, keys, levels and member resolution of a
// business-object type.
#include "Y4Class.h"

#include <cstdio>
#include <ostream>

#include "Y4ComUtil.h"
#include "Y4Connection.h"
#include "Y4Manager.h"
#include "Y4Object.h"
#include "Y4Operation.h"
#include "Y4Trace.h"
#include "ZEPAdapter.h"
#include "ZEPError.h"

const std::string Y4Class::kPackagePrefix = "com.zolta.vrx.";

Y4Class::Y4Class(Y4Connection& prmConnection, Y4Manager& prmManager, const std::string& prmName)
    : ZEPClass(prmConnection, prmName), manager_(prmManager) {}

Y4Class::~Y4Class() = default;

// Levels are set only through CalcLevels, so a class that no operation reaches, directly or
// through fields, stays internal.
ZEP::ClassType Y4Class::vGetType() const { return level_ == InvalidLevel ? ZEP::InternalClass : ZEP::MainClass; }

std::string Y4Class::GetFormalName() const {
  std::string package = packageName_;
  // The prefix is removed only when the package starts with it. A package of kPackagePrefix plus
  // "sales" gives "sales.Customer", and an empty package gives "unknown.Customer".
  if (package.compare(0, kPackagePrefix.size(), kPackagePrefix) == 0) package.erase(0, kPackagePrefix.size());
  if (package.empty()) package = "unknown";
  return package + "." + GetName();
}

Y4Attribute* Y4Class::NewAttribute(const std::string& prmName) {
  // The index is the count before the append, so it equals the attribute's position in the deque.
  // Appending to a deque leaves the addresses of earlier attributes valid.
  const unsigned index = GetNbAttribute();
  attributes_.emplace_back(*this, index, prmName);
  fieldsIndex_[prmName] = index;
  return &attributes_.back();
}

Y4Attribute* Y4Class::GetAttribute(unsigned prmIndex) const {
  // An index past the end gives null. The attributes are held by value, so the const lookup casts
  // const away to hand out a mutable pointer.
  return prmIndex < attributes_.size() ? const_cast<Y4Attribute*>(&attributes_[prmIndex]) : nullptr;
}

Y4Attribute* Y4Class::GetAttribute(const std::string& prmName) const {
  auto it = fieldsIndex_.find(prmName);
  return it == fieldsIndex_.end() ? nullptr : GetAttribute(it->second);
}

Y4Attribute* Y4Class::GetAttributeByNativeName(const std::string& prmNativeName) const {
  auto it = attributesByNativeName_.find(prmNativeName);
  return it == attributesByNativeName_.end() ? nullptr : it->second;
}

Y4Operation* Y4Class::GetKeyOperation(unsigned prmKeyIndex) const {
  return prmKeyIndex < indexes_.size() ? indexes_[prmKeyIndex] : nullptr;
}

void Y4Class::Register() {
  Y4_TRACE();
  for (Y4Attribute& attribute : attributes_) {
    // The library attribute was built as Undefined; this passes it the type worked out by the
    // Y4Type before the attribute is added.
    attribute.SetType(attribute.GetType());
    AddAttribute(attribute);
    // The native-name map is filled only here, so GetAttributeByNativeName finds nothing before
    // Register. Of two attributes with one native name, the later one wins.
    attributesByNativeName_[attribute.GetNativeName()] = &attribute;
  }
}

void Y4Class::ShowOperation(Y4Operation& prmOperation) {
  Y4_TRACE();
  std::vector<unsigned> key;
  for (unsigned i = 0; i < prmOperation.GetNbOperand(); ++i) {
    const Y4Operand& operand = *prmOperation.GetOperand(i);
    // Only inputs take part, and only those that name an attribute, in operand order. An operation
    // without such inputs defines no key but can still become the default.
    if (operand.GetScope() == Y4Operand::Out) continue;
    const int order = GetAttributeOrder(operand.GetName());
    if (order >= 0) key.push_back(static_cast<unsigned>(order));
  }
  if (!key.empty()) {
    AddKey(prmOperation.GetName(), std::span<const unsigned>(key), false);
    // The operation is pushed in the same step as the key is added, which is what GetKeyOperation
    // relies on when it reads indexes_ by key index.
    indexes_.push_back(&prmOperation);
  }
  // Only the first show operation becomes the default one, whether or not it gave a key.
  if (!showOp_) {
    showOp_ = &prmOperation;
    CalcLevels(0);
  }
}

void Y4Class::ListOperation(Y4Operation& prmOperation) {
  Y4_TRACE();
  // CalcLevels returns at once when a level is already set, so calling it for every list operation
  // changes nothing after the first.
  CalcLevels(0);
  if (!listOp_) listOp_ = &prmOperation;
}

void Y4Class::ServiceOperation(Y4Operation& prmOperation) {
  Y4_TRACE();
  for (unsigned i = 0; i < prmOperation.GetNbOperand(); ++i) {
    const Y4Operand& operand = *prmOperation.GetOperand(i);
    const ZEP::DataType type = operand.GetType();
    // The class of an object or vector operand also gets level 0, unless it already has a level.
    if ((type == ZEP::Object || type == ZEP::Vector) && operand.GetClassP()) operand.GetClassP()->CalcLevels(0);
  }
  CalcLevels(0);
}

// The first level set stays, so a cycle of references ends at a class that
// has one.
void Y4Class::CalcLevels(unsigned prmLevel) {
  // For example, if A gets 0 and has a vector of B, then B gets 1; a field of B that points back
  // at A stops here because A already has 0.
  if (level_ != InvalidLevel) return;
  level_ = prmLevel;
  for (Y4Attribute& attribute : attributes_) {
    const ZEP::DataType type = attribute.GetType();
    if ((type == ZEP::Vector || type == ZEP::Object) && attribute.GetForeignClassP())
      attribute.GetForeignClassP()->CalcLevels(prmLevel + 1);
  }
}

// The class counts as resolved only once every member is: a class whose
// resolution failed fails again on the next object instead of making
// objects whose accessors were never looked up.
void Y4Class::GetDispatchInfo(IDispatch* prmObject) {
  Y4_TRACE();
  // typeid_ doubles as the resolved flag: -1 means the class has not been resolved yet.
  if (typeid_ != -1) return;
  try {
    const DISPID type = GetIDsOfNames(prmObject, "type", false);
    for (Y4Attribute& attribute : attributes_) attribute.GetDispatchInfo(prmObject);
    // typeid_ is set only after every attribute has resolved; a throw before this leaves it at -1.
    typeid_ = type;
  } catch (ZEPStatus& status) {
    status.SetContext("ClassName", ZEPData(GetName()));
    status.SetContext("Hint", ZEPData("You may have outdated java classes in your CLASSPATH."));
    throw;
  }
}

ZEPObject Y4Class::NewObject(IDispatch* prmObject, bool prmAdded) {
  Y4_TRACE();
  // A null object gives an empty handle and resolves nothing.
  if (!prmObject) return ZEPObject();
  Y4Object* object = new Y4Object(*this, prmObject, prmAdded);
  return object->NewObject();
}

ZEPObject Y4Class::vNewObject() {
  // Every call records the error and returns an empty object.
  ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, ZEPMsg::NotImplemented));
  return ZEPObject();
}

std::string Y4Class::vConditionFromKey(const ZEPKey& prmKey, const mvvector<ZEPData>& prmFields) const {
  // When the key or its values do not check out, no condition is built; the empty string is the
  // only sign of that.
  if (!CheckKeyValues(prmKey.GetOrder(), prmFields)) return std::string();
  std::string text;
  text.reserve(128);
  for (unsigned i = 0; i < prmKey.GetNbAttribute(); ++i) {
    if (i) text += ", ";
    text += prmKey.GetAttribute(i).GetName();
    text += "=";
    const ZEPData& value = prmFields[i];
    const ZEP::DataType type = value.GetType();
    if (type == ZEP::Float) {
      // Every digit: the condition must find the object of exactly this key.
      char number[32];
      std::snprintf(number, sizeof number, "%.17g", value.AsFloat());
      text += number;
    } else if (type == ZEP::Integer || type == ZEP::Boolean || type == ZEP::Duration) {
      text += value.AsString();
    } else {
      // All other types, strings and dates among them, are quoted, and each quote inside is
      // doubled.
      text += '\'';
      for (char ch : value.AsString()) text += ch == '\'' ? std::string("''") : std::string(1, ch);
      text += '\'';
    }
  }
  return text;
}

void Y4Class::vDump(std::ostream& prmStream, bool prmDeep) const {
  prmStream << GetName();
  if (!nativeName_.empty()) prmStream << " (" << nativeName_ << ")";
  prmStream << " has " << GetNbAttribute() << " attributes(s)" << std::endl;
  if (prmDeep)
    for (const Y4Attribute& attribute : attributes_) attribute.vDump(prmStream);  // a line each
  // The default show operation is printed first, and the loop below skips it so that it is not
  // printed twice.
  if (showOp_) {
    prmStream << "and has a default \"show\" operation" << std::endl;
    if (prmDeep) showOp_->Dump(prmStream, true);
  }
  for (Y4Operation* operation : indexes_) {
    if (operation == showOp_) continue;
    prmStream << "and has a \"show\" operation" << std::endl;
    if (prmDeep) operation->Dump(prmStream, true);
  }
  if (listOp_) {
    prmStream << "and has a default \"list\" operation" << std::endl;
    if (prmDeep) listOp_->Dump(prmStream, true);
  }
  std::vector<Y4Operation*> operations;
  // The manager supplies the class's operations; only those of type List or DllList are printed,
  // apart from the default one already shown.
  manager_.GetOperations(*this, operations);
  for (Y4Operation* operation : operations) {
    if (operation == listOp_) continue;
    const int type = operation->GetOpType();
    if (type != Y4Operation::List && type != Y4Operation::DllList) continue;
    prmStream << "and has a \"list\" operation" << std::endl;
    if (prmDeep) operation->Dump(prmStream, true);
  }
}
