// Y4Class: description, keys, levels and member resolution of a
// business-object type.
#include "Y4Class.h"

#include <cstdio>
#include <ostream>

#include "Y4Adapter.h"
#include "Y4ComUtil.h"
#include "Y4Iterator.h"
#include "Y4Text.h"
#include "Y4Connection.h"
#include "Y4Manager.h"
#include "Y4Object.h"
#include "Y4Operation.h"
#include "Y4Trace.h"
#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPMessageNumbers.h"
#include "ZEPMonitoring.h"
#include "comrt/classtable.h"

const std::string Y4Class::kPackagePrefix = "com.zolta.vrx.";

namespace {
// The first pair of a condition that names the operation to call.
const char* const kMethodName = "methodName";
// In-process server and handler, local and remote server.
constexpr uint32_t kClassContext = 0x17;
}  // namespace

Y4Class::Y4Class(Y4Connection& prmConnection, Y4Manager& prmManager, const std::string& prmName)
    : ZEPClass(prmConnection, prmName), manager_(prmManager) {}

Y4Class::~Y4Class() = default;

ZEP::ClassType Y4Class::vGetType() const { return level_ == InvalidLevel ? ZEP::InternalClass : ZEP::MainClass; }

std::string Y4Class::GetFormalName() const {
  std::string package = packageName_;
  if (package.compare(0, kPackagePrefix.size(), kPackagePrefix) == 0) package.erase(0, kPackagePrefix.size());
  if (package.empty()) package = "unknown";
  return package + "." + GetName();
}

Y4Attribute* Y4Class::NewAttribute(const std::string& prmName) {
  const unsigned index = GetNbAttribute();
  attributes_.emplace_back(*this, index, prmName);
  fieldsIndex_[prmName] = index;
  return &attributes_.back();
}

Y4Attribute* Y4Class::GetAttribute(unsigned prmIndex) const {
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
    attribute.SetType(attribute.GetType());
    AddAttribute(attribute);
    attributesByNativeName_[attribute.GetNativeName()] = &attribute;
  }
}

void Y4Class::ShowOperation(Y4Operation& prmOperation) {
  Y4_TRACE();
  std::vector<unsigned> key;
  for (unsigned i = 0; i < prmOperation.GetNbOperand(); ++i) {
    const Y4Operand& operand = *prmOperation.GetOperand(i);
    if (operand.GetScope() == Y4Operand::Out) continue;
    const int order = GetAttributeOrder(operand.GetName());
    if (order >= 0) key.push_back(static_cast<unsigned>(order));
  }
  if (!key.empty()) {
    AddKey(prmOperation.GetName(), std::span<const unsigned>(key), false);
    indexes_.push_back(&prmOperation);
  }
  if (!showOp_) {
    showOp_ = &prmOperation;
    CalcLevels(0);
  }
}

void Y4Class::ListOperation(Y4Operation& prmOperation) {
  Y4_TRACE();
  CalcLevels(0);
  if (!listOp_) listOp_ = &prmOperation;
}

void Y4Class::ServiceOperation(Y4Operation& prmOperation) {
  Y4_TRACE();
  for (unsigned i = 0; i < prmOperation.GetNbOperand(); ++i) {
    const Y4Operand& operand = *prmOperation.GetOperand(i);
    const ZEP::DataType type = operand.GetType();
    if ((type == ZEP::Object || type == ZEP::Vector) && operand.GetClassP()) operand.GetClassP()->CalcLevels(0);
  }
  CalcLevels(0);
}

// The first level set stays, so a cycle of references ends at a class that
// has one.
void Y4Class::CalcLevels(unsigned prmLevel) {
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
  if (typeid_ != -1) return;
  try {
    const DISPID type = GetIDsOfNames(prmObject, "type", false);
    for (Y4Attribute& attribute : attributes_) attribute.GetDispatchInfo(prmObject);
    typeid_ = type;
  } catch (ZEPStatus& status) {
    status.SetContext("ClassName", ZEPData(GetName()));
    status.SetContext("Hint", ZEPData("You may have outdated java classes in your CLASSPATH."));
    throw;
  }
}

ZEPObject Y4Class::NewObject(IDispatch* prmObject, bool prmAdded) {
  Y4_TRACE();
  if (!prmObject) return ZEPObject();
  Y4Object* object = new Y4Object(*this, prmObject, prmAdded);
  return object->NewObject();
}

// E_NOINTERFACE (a COM class without a dispatch interface) gives no
// object like any other failure; its status is recorded all the same, so
// that the caller learns why there is none.
ZEPObject Y4Class::vNewObject() {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_CREATE_OBJECTMonitor);
  try {
    com::Ptr<IDispatch> object;
    ClearComErrorInfo();
    const HRESULT hr = CoCreateInstance(clsid_, nullptr, kClassContext, IID_IDispatch, object.GetVoidAddress());
    if (FAILED(hr)) throw ComErrorOfCall(hr);
    return NewObject(object.Get(), true);
  } catch (const com::ComError& e) {
    ZEPStatus status = ZEPSetComContext(e, ZEPY4MapComStatus(__FILE__, __LINE__, e));
    status.SetContext("ClassName", ZEPData(GetName()));
    ZEPAdapter::gAddError(status);
  } catch (const ZEPStatus& s) {
    ZEPAdapter::gAddError(s);
  }
  return ZEPObject();
}

bool Y4Class::GetOperation(Y4Operation*& prmOperation, Y4Condition& prmCondition) {
  if (prmCondition.pairs.empty() || !ZEPNoCase::IsEqual(prmCondition.pairs.front().first, kMethodName)) return false;
  const std::string& name = prmCondition.pairs.front().second;
  prmOperation = manager_.GetOperation(name);
  if (!prmOperation) {
    ZEPAdapter::gAddError(ZEPErrorStr(__FILE__, __LINE__, Y4Msg::OperandError,
                                      "Operation \"%s\" not defined for class \"%s\".", name.c_str(),
                                      GetName().c_str()));
    return true;
  }
  prmOperation->GetOpType();
  if (prmOperation->GetDllClassP() != this) {
    ZEPAdapter::gAddError(ZEPErrorStr(__FILE__, __LINE__, Y4Msg::OperandError,
                                      "Operation \"%s\" does not return objects of class \"%s\".", name.c_str(),
                                      GetName().c_str()));
    prmOperation = nullptr;
    return true;
  }
  prmCondition.pairs.erase(prmCondition.pairs.begin());
  return true;
}

Y4Operation* Y4Class::GetOperation(const ZEPKey& prmKey) {
  if (prmKey.GetHint().empty()) return nullptr;
  Y4Condition condition = ParseCondition(prmKey.GetHint());
  Y4Operation* operation = nullptr;
  GetOperation(operation, condition);
  return operation;
}

Y4Operation* Y4Class::KeyOperation(unsigned prmKeyPos) {
  if (prmKeyPos < indexes_.size()) return indexes_[prmKeyPos];
  const ZEPKey* key = GetKeyP(prmKeyPos);
  return key ? GetOperation(*key) : nullptr;
}

ZEPIterator Y4Class::vGetIterator(const std::string& prmFilter, const std::string&, unsigned prmReadSize) {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_FETCH_DATAMonitor);
  Y4Condition condition = ParseCondition(prmFilter);
  Y4Operation* operation = nullptr;
  if (GetOperation(operation, condition)) {
    if (!operation) return ZEPIterator();
  } else if (listOp_ && listOp_->MatchCondition(condition)) {
    operation = listOp_;
  } else if (showOp_ && showOp_->MatchCondition(condition)) {
    operation = showOp_;
  } else {
    ZEPAdapter::gAddError(ZEPErrorStr(__FILE__, __LINE__, Y4Msg::OperandError,
                                      "Invalid condition \"%s\". No operation found.", prmFilter.c_str()));
    return ZEPIterator();
  }
  auto [success, arguments] = operation->ParseCondition(condition);
  if (!success) {
    ZEPAdapter::gAddError(
        ZEPErrorStr(__FILE__, __LINE__, Y4Msg::OperandError, "Invalid condition \"%s\"", prmFilter.c_str()));
    return ZEPIterator();
  }
  return operation->GetIterator(arguments, prmReadSize);
}

ZEPIterator Y4Class::vGetIterator(unsigned prmKeyPos, const mvvector<mvvector<ZEPData>>& prmKeyList,
                                  unsigned prmBatch) {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_FETCH_DATAMonitor);
  Y4Operation* operation = KeyOperation(prmKeyPos);
  if (!operation) return ZEPIterator();
  try {
    if (operation->MultipleCallImplemented()) {
      // Each tuple becomes the operation's argument list, as a key lookup's
      // values do.
      const ZEPKey& key = GetKey(prmKeyPos);
      std::vector<std::vector<ZEPData>> tuples;
      tuples.reserve(prmKeyList.size());
      for (const mvvector<ZEPData>& values : prmKeyList) {
        std::vector<ZEPData> arguments;
        operation->Order(key, values, arguments);
        tuples.push_back(std::move(arguments));
      }
      return (new Y4ArrayIterator(*this, *operation, prmKeyPos, tuples, prmBatch))->NewIterator();
    }
  } catch (const com::ComError& e) {
    ZEPAdapter::gAddError(ZEPSetComContext(e, ZEPY4MapComStatus(__FILE__, __LINE__, e)));
    return ZEPIterator();
  } catch (const ZEPStatus& s) {
    ZEPAdapter::gAddError(s);
    return ZEPIterator();
  }
  return ZEPClass::vGetIterator(prmKeyPos, prmKeyList, prmBatch);
}

ZEPObject Y4Class::vGetObject(unsigned prmIndex, const mvvector<ZEPData>& prmFields) {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_FIND_OBJECTMonitor);
  const ZEPKey* key = GetKeyP(prmIndex);
  Y4Operation* operation = key && key->GetNbAttribute() == prmFields.size() ? KeyOperation(prmIndex) : nullptr;
  if (!operation) {
    ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::KeyIndexInvalid);
    return ZEPObject();
  }
  const std::vector<ZEPData> values(prmFields.begin(), prmFields.end());
  switch (operation->GetOpType()) {
    case Y4Operation::Show:
    case Y4Operation::DllShow:
      return Show(*operation, *key, values);
    case Y4Operation::List:
    case Y4Operation::DllList: {
      ZEPIterator iterator = List(*operation, *key, values);
      ZEPObject found;
      unsigned count = 0;
      for (ZEPStatus status = iterator.GetNext(); !status.Is(ZEPMsg::EndOfIteration); status = iterator.GetNext()) {
        if (!status.IsOk()) {
          ZEPAdapter::gAddError(status);
          break;
        }
        if (++count > 1) break;
        found = iterator.GetObject();
      }
      if (count > 1) {
        ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::SeveralObjects);
        return ZEPObject();
      }
      return found;
    }
    default:
      return ZEPObject();
  }
}

ZEPObject Y4Class::Show(Y4Operation& prmOperation, const ZEPKey& prmKey, const std::vector<ZEPData>& prmValues) {
  std::vector<ZEPData> arguments;
  prmOperation.Order(prmKey, prmValues, arguments);
  try {
    com::Ptr<IDispatch> result = prmOperation.Call(arguments);
    return NewObject(result.Get(), false);
  } catch (const com::ComError& e) {
    ZEPAdapter::gAddError(ZEPSetComContext(e, ZEPY4MapComStatus(__FILE__, __LINE__, e)));
  } catch (const ZEPStatus& s) {
    ZEPAdapter::gAddError(s);
  }
  return ZEPObject();
}

// Read two at a time: a second object is all a key lookup needs to know
// that the key is not unique.
ZEPIterator Y4Class::List(Y4Operation& prmOperation, const ZEPKey& prmKey, const std::vector<ZEPData>& prmValues) {
  std::vector<ZEPData> arguments;
  prmOperation.Order(prmKey, prmValues, arguments);
  return prmOperation.GetIterator(arguments, 2);
}

std::string Y4Class::vConditionFromKey(const ZEPKey& prmKey, const mvvector<ZEPData>& prmFields) const {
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
  manager_.GetOperations(*this, operations);
  for (Y4Operation* operation : operations) {
    if (operation == listOp_) continue;
    const int type = operation->GetOpType();
    if (type != Y4Operation::List && type != Y4Operation::DllList) continue;
    prmStream << "and has a \"list\" operation" << std::endl;
    if (prmDeep) operation->Dump(prmStream, true);
  }
}
