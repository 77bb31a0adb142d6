// Y4Operation and Y4Operand: classification, argument lists and calls of
// the query methods of a manager.
#include "Y4Operation.h"

#include <strings.h>

#include <climits>
#include <ostream>

#include "Y4Class.h"
#include "Y4ComUtil.h"
#include "Y4Connection.h"
#include "Y4Convert.h"
#include "Y4Iterator.h"
#include "Y4Manager.h"
#include "Y4Object.h"
#include "Y4Trace.h"
#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPError.h"
#include "mvcore/MVDateTime.h"

// Used in three ways: RangeOfName matches them to classify an operand as a lower or upper bound,
// GetAttributeName strips them, and ParseCondition puts them before a condition's name to find a
// bound pair.
const std::string Y4Operand::fromPrefix = "from";
const std::string Y4Operand::toPrefix = "to";
const std::string Y4Operand::companyName = "Company";
const std::string Y4Operand::setSizeName = "SetSize";
const std::string Y4Operand::callIDName = "CallID";
const std::string Y4Operand::setCompleteName = "SetComplete";
const std::string Y4Operand::setCompleteNo = "N";
const std::string Y4Operand::setCompleteEnd = "T";

namespace {

// Compares the first prmPart.size() characters without regard to case, e.g. "FROMDate" has the
// head "from". A name shorter than prmPart fails because strncasecmp stops at its end.
bool HeadIs(const std::string& prmName, const std::string& prmPart) {
  return strncasecmp(prmName.c_str(), prmPart.c_str(), prmPart.size()) == 0;
}
// Compares the last prmPart.size() characters without regard to case. Precondition: prmName is at
// least as long as prmPart; RangeOfName only calls it for a name strictly longer.
bool TailIs(const std::string& prmName, const std::string& prmPart) {
  return strcasecmp(prmName.c_str() + prmName.size() - prmPart.size(), prmPart.c_str()) == 0;
}

// The order of the tests decides the result. A bound needs more than the prefix itself: "DateTo"
// and "toDate" are To, while "to" alone is Other. "Total" also reads as To, which is why
// GetKeyOrder tries the full name first. Company, SetSize, CallID and SetComplete are whole-name
// matches without regard to case.
Y4Operand::Range RangeOfName(const std::string& prmName) {
  const std::string& from = Y4Operand::fromPrefix;
  const std::string& to = Y4Operand::toPrefix;
  if (prmName.size() > from.size() && (HeadIs(prmName, from) || TailIs(prmName, from))) return Y4Operand::From;
  if (prmName.size() > to.size() && (HeadIs(prmName, to) || TailIs(prmName, to))) return Y4Operand::To;
  if (ZEPNoCase::IsEqual(prmName, Y4Operand::companyName)) return Y4Operand::Company;
  if (ZEPNoCase::IsEqual(prmName, Y4Operand::setSizeName)) return Y4Operand::SetSize;
  if (ZEPNoCase::IsEqual(prmName, Y4Operand::callIDName)) return Y4Operand::CallID;
  if (ZEPNoCase::IsEqual(prmName, Y4Operand::setCompleteName)) return Y4Operand::SetComplete;
  return Y4Operand::Other;
}

// The number of statuses in the library's error slot.
unsigned ErrorCount() { return ZEPAdapter::gGetError(false).GetNbStatus(); }

// prmFormat must hold one %s, which is filled with the operand's name. Each call adds one status
// to the error slot, so ParseCondition's count check also sees it.
void RecordOperandError(const char* prmFile, unsigned prmLine, const char* prmFormat, const std::string& prmName) {
  ZEPAdapter::gAddError(ZEPErrorStr(prmFile, prmLine, Y4Msg::OperandError, prmFormat, prmName.c_str()));
}

// Any scope other than InOut and Out prints as "In".
const char* ScopeName(Y4Operand::Scope prmScope) {
  switch (prmScope) {
    case Y4Operand::InOut:
      return "InOut";
    case Y4Operand::Out:
      return "Out";
    default:
      return "In";
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Y4Operand

Y4Operand::Y4Operand(unsigned prmIndex, const std::string& prmName, Scope prmScope)
    : name_(prmName), index_(prmIndex), range_(RangeOfName(prmName)), scope_(prmScope) {}

void Y4Operand::RefersTo(Y4Type::Y4Cardinality prmCardinality, Y4Class* prmClass) {
  type_.RefersTo(prmCardinality, prmClass);
}

// Assumes the class held by the operand's type is a Y4Class.
Y4Class* Y4Operand::GetClassP() const { return static_cast<Y4Class*>(type_.GetClassP()); }

// For a bound, removes as many leading characters as the prefix has: "fromDate" gives "Date". Any
// other operand keeps its own name.
std::string Y4Operand::GetAttributeName() const {
  if (range_ == From) return name_.substr(fromPrefix.size());
  if (range_ == To) return name_.substr(toPrefix.size());
  return name_;
}

// The full name first: an operand such as "Total" or "ToolNo" is the key
// attribute of its own name, not a bound of "tal" or "olNo".
unsigned Y4Operand::GetKeyOrder(const ZEPKey& prmKey) const {
  // Returns the index of the first key attribute that matches, trying the full name over all
  // attributes before the stripped name.
  for (const std::string& name : {name_, GetAttributeName()}) {
    for (unsigned i = 0; i < prmKey.GetNbAttribute(); ++i) {
      const ZEPAttribute* attribute = prmKey.GetAttributeP(i);
      if (attribute && ZEPNoCase::IsEqual(attribute->GetName(), name)) return i;
    }
  }
  // The largest unsigned: Order's check against the number of values fails for it, so the operand
  // gets the company or its default.
  return static_cast<unsigned>(-1);
}

// Feeds AsParameters, ParseCondition and Order. A lower bound and a plain operand get the type's
// smallest or empty value. An upper bound gets the largest value its variant type holds, so a pair
// of defaults spans every value.
ZEPData Y4Operand::DefaultValue() const {
  switch (GetType()) {
    case ZEP::Integer: {
      if (range_ != To) return ZEPData(0L, ZEP::Integer);
      // The upper bound for VT_I4 and for any variant type not listed below: the 32-bit signed
      // maximum.
      long value = 2147483647L;
      switch (type_.GetVariantType()) {
        case VT_I1:
          value = 127;
          break;
        case VT_UI1:
          value = 255;
          break;
        case VT_I2:
          value = 32767;
          break;
        case VT_UI2:
          value = 65535;
          break;
        case VT_UI4:
        case VT_UINT:
          value = -1;  // all 32 bits set: 4294967295 to the connector
          break;
        default:
          break;
      }
      return ZEPData(value, ZEP::Integer);
    }
    // A Duration defaults to Integer 0 whatever its range.
    case ZEP::Duration:
      return ZEPData(0L, ZEP::Integer);
    case ZEP::Float:
      return ZEPData(0.0);
    case ZEP::DateTime:
      // The "no date" value goes to the connector as its null date (a date
      // held in text: the empty text).
      if (range_ == To) return ZEPData(MVDateTime::maximum);
      return ZEPData(MVDateTime::minimum);
    case ZEP::String:
      // The upper bound of a text is the field's length in 'z' characters, e.g. a length of 4
      // gives "zzzz".
      if (range_ == To) return ZEPData(std::string(type_.GetLength(), 'z'));
      // A SetComplete operand starts at "N".
      if (range_ == SetComplete) return ZEPData(setCompleteNo);
      return ZEPData(std::string());
    case ZEP::Object: {
      // The value holds an empty object handle.
      const ZEPObject none;
      return ZEPData(&none);
    }
    default:
      // Undefined, which ParseCondition reports as "has no value" unless the condition supplies
      // one.
      return ZEPData();
  }
}

void Y4Operand::Dump(std::ostream& prmStream) const {
  type_.Dump(prmStream);
  // Prints the type, the name and the scope as a trailing // remark, then the native name when one
  // is set.
  prmStream << ' ' << name_ << " // " << ScopeName(scope_);
  if (!nativeName_.empty()) prmStream << ' ' << nativeName_;
}

void Dump(std::ostream& prmStream, const Y4Operand* prmOperand) {
  if (!prmOperand) {
    prmStream << "Null operand" << std::endl;
    return;
  }
  prmOperand->Dump(prmStream);
}

// ---------------------------------------------------------------------------
// Y4Operation

Y4Operation::Y4Operation(Y4Manager& prmManager, const std::string& prmName) : manager_(prmManager), name_(prmName) {
  // Pointers handed out by NewOperand and GetOperand point into operands_; an insert that moves or
  // reallocates elements leaves them dangling.
  operands_.reserve(10);
}

Y4Operation::~Y4Operation() = default;

// Counts up to the trailing run of Out operands, which NewOperand keeps at the end. Example: In,
// InOut, Out, Out gives 2.
unsigned Y4Operation::GetNbInOperand() const {
  unsigned n = GetNbOperand();
  while (n > 0 && operands_[n - 1].GetScope() == Y4Operand::Out) --n;
  return n;
}

Y4Operand* Y4Operation::GetOperand(const std::string& prmName) {
  auto it = operandsIndex_.find(prmName);
  // Null for a name that was never added.
  return it == operandsIndex_.end() ? nullptr : &operands_[it->second];
}

const Y4Operand* Y4Operation::GetOperand(const std::string& prmName) const {
  // Reuses the non-const lookup; nothing is modified.
  return const_cast<Y4Operation*>(this)->GetOperand(prmName);
}

Y4Operand* Y4Operation::GetOperand(unsigned prmIndex) {
  return prmIndex < operands_.size() ? &operands_[prmIndex] : nullptr;
}

const Y4Operand* Y4Operation::GetOperand(unsigned prmIndex) const {
  return prmIndex < operands_.size() ? &operands_[prmIndex] : nullptr;
}

// An In or InOut operand is inserted before the first Out one, and the index entries at or after
// that place move up by one. An Out operand is appended. Example: a(In), r(Out) plus b(In) puts b
// at 1 and moves r to 2.
Y4Operand* Y4Operation::NewOperand(const std::string& prmName, Y4Operand::Scope prmScope) {
  unsigned position = GetNbOperand();
  if (prmScope != Y4Operand::Out) {
    position = GetNbInOperand();
    for (auto& entry : operandsIndex_)
      if (entry.second >= position) ++entry.second;
  }
  // Grows the capacity by 10 at a time.
  if (operands_.size() == operands_.capacity()) operands_.reserve(operands_.size() + 10);
  operands_.insert(operands_.begin() + position, Y4Operand(position, prmName, prmScope));
  // A name added twice takes the newer position, so the older operand can be reached only by
  // position.
  operandsIndex_[prmName] = position;
  return &operands_[position];
}

void Y4Operation::RefersTo(Y4Type::Y4Cardinality prmCardinality, Y4Class* prmClass) {
  returnType_.RefersTo(prmCardinality, prmClass);
}

Y4Class* Y4Operation::GetClassP() const { return static_cast<Y4Class*>(returnType_.GetClassP()); }

// Computed once and cached; NotAvailable means not yet computed. It also sets dllClass_, the class
// whose objects the iterators of GetIterator make. A DLL operation's object result is tested for
// the list shape before the show shape; neither gives Service.
Y4Operation::OperationType Y4Operation::GetOpType() {
  if (opType_ != NotAvailable) return opType_;
  Y4Class* element = nullptr;
  switch (GetType()) {
    case ZEP::Vector:
      opType_ = List;
      dllClass_ = GetClassP();
      break;
    case ZEP::Object:
      if (!isDLL_) {
        opType_ = Show;
        dllClass_ = GetClassP();
      } else if (IsZoltaDLLListMethod(element)) {
        opType_ = DllList;
        dllClass_ = element;
      } else if (IsZoltaDLLShowMethod(element)) {
        opType_ = DllShow;
        dllClass_ = element;
      } else {
        opType_ = Service;
        dllClass_ = GetClassP();
      }
      break;
    default:
      opType_ = Unknown;
      break;
  }
  return opType_;
}

// The list shape: operands CallID, SetComplete and SetSize; a result class of three attributes (an
// integer CallID, a one-character text SetComplete, an object field); and that field's class
// holding one vector. prmElementClass, the vector's class, is written only on success.
bool Y4Operation::IsZoltaDLLListMethod(Y4Class*& prmElementClass) const {
  if (!GetOperand(Y4Operand::callIDName) || !GetOperand(Y4Operand::setCompleteName) ||
      !GetOperand(Y4Operand::setSizeName))
    return false;
  const Y4Class* result = GetClassP();
  if (!result || result->GetNbAttribute() != 3) return false;
  bool callId = false, setComplete = false;
  const Y4Attribute* holder = nullptr;
  // Attributes of other names or types are passed over. With several object fields, the last one
  // becomes the holder.
  for (unsigned i = 0; i < 3; ++i) {
    const Y4Attribute* attribute = result->GetAttribute(i);
    if (ZEPNoCase::IsEqual(attribute->GetName(), Y4Operand::callIDName) && attribute->GetType() == ZEP::Integer)
      callId = true;
    else if (ZEPNoCase::IsEqual(attribute->GetName(), Y4Operand::setCompleteName) &&
             attribute->GetType() == ZEP::String && attribute->ZEPAttribute::GetLength() == 1)
      setComplete = true;
    else if (attribute->GetType() == ZEP::Object)
      holder = attribute;
  }
  if (!callId || !setComplete || !holder) return false;
  const Y4Class* holderClass = holder->GetForeignClassP();
  if (!holderClass || holderClass->GetNbAttribute() != 1) return false;
  const Y4Attribute* vector = holderClass->GetAttribute(0u);
  if (vector->GetType() != ZEP::Vector) return false;
  prmElementClass = vector->GetForeignClassP();
  return true;
}

// The show shape: a result with one object field, whose class has one object field in turn. That
// inner field's class, possibly null, is the element. GetIterator then returns an empty iterator
// for a null class.
bool Y4Operation::IsZoltaDLLShowMethod(Y4Class*& prmElementClass) const {
  const Y4Class* result = GetClassP();
  if (!result || result->GetNbAttribute() != 1) return false;
  const Y4Attribute* outer = result->GetAttribute(0u);
  if (outer->GetType() != ZEP::Object || !outer->GetForeignClassP()) return false;
  const Y4Class* wrapper = outer->GetForeignClassP();
  if (wrapper->GetNbAttribute() != 1) return false;
  const Y4Attribute* inner = wrapper->GetAttribute(0u);
  if (inner->GetType() != ZEP::Object) return false;
  prmElementClass = inner->GetForeignClassP();
  return true;
}

void Y4Operation::GetDispatchInfo(IDispatch* prmManagerObject) {
  // MultipleCallImplemented counts an add id of -1 as no batch method.
  dId_ = GetIDsOfNames(prmManagerObject, name_, false);
  dAddId_ = GetIDsOfNames(prmManagerObject, "add" + name_, true);
}

// Adds one parameter per operand, in operand order, with DefaultValue as its start value. Then,
// when the operation has a type, it adds a Null "ReturnValue" parameter.
void Y4Operation::AsParameters(ZEPCollection<ZEPParameter>& prmParameters) const {
  for (const Y4Operand& operand : operands_) {
    long direction = ZEP::Input;
    if (operand.GetScope() == Y4Operand::InOut) direction = ZEP::InputOutput;
    if (operand.GetScope() == Y4Operand::Out) direction = ZEP::Output;
    prmParameters.Add(ZEPParameter(operand.GetName(), operand.DefaultValue(), operand.GetType(), direction));
  }
  if (GetType() != ZEP::Undefined)
    prmParameters.Add(ZEPParameter("ReturnValue", ZEPData(0L, ZEP::Null), GetType(), ZEP::ReturnValue));
}

// True only if each name in the condition is an exact non-Out operand; an empty condition matches.
// Unlike ParseCondition, it does not split a name into from/to bounds.
bool Y4Operation::MatchCondition(const Y4Condition& prmCondition) const {
  for (const auto& pair : prmCondition.pairs) {
    const Y4Operand* operand = GetOperand(pair.first);
    if (!operand || operand->GetScope() == Y4Operand::Out) return false;
  }
  return true;
}

// An Out operand has no place in the argument list: a pair that names one
// is refused rather than written past the arguments.
std::pair<bool, std::vector<ZEPData>> Y4Operation::ParseCondition(const Y4Condition& prmCondition) {
  Y4_TRACE();
  // An invalid condition fails even if every pair parses.
  bool success = prmCondition.valid;
  // Any status added while parsing, conversion warnings included, turns the result to failure at
  // the end.
  const unsigned before = ErrorCount();
  const unsigned n = GetNbInOperand();
  // A bound of a list's range that the condition does not name has no value
  // (the connector's omitted argument), and so restricts nothing: a default
  // bound would leave out the objects whose field is empty or lies beyond it.
  const bool list = (GetOpType() & TypeMask) == List;
  std::vector<ZEPData> arguments;
  arguments.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    const Y4Operand& operand = operands_[i];
    const Y4Operand::Range range = operand.GetRange();
    // The company operand always takes the connection's company, and a pair naming it overwrites
    // that.
    if (range == Y4Operand::Company)
      arguments.push_back(manager_.GetConnection().GetCompanyNumber());
    else if (list && (range == Y4Operand::From || range == Y4Operand::To))
      arguments.push_back(ZEPData(0L, ZEP::Null));
    else
      arguments.push_back(operand.DefaultValue());
  }
  // Writes the converted text to the operand's argument slot, or records why not and marks
  // failure. Later pairs for the same operand overwrite earlier ones.
  auto take = [&](const Y4Operand& prmOperand, const std::string& prmText) {
    if (prmOperand.GetOrder() >= n || prmOperand.GetScope() == Y4Operand::Out) {
      RecordOperandError(__FILE__, __LINE__, "Operand \"%s\" is an output operand", prmOperand.GetName());
      success = false;
      return;
    }
    // The empty text is no value (a key's Null reads back so, see
    // vConditionFromKey) but for a text. Another text that is no value of
    // the operand's type is refused by name: the conversion's fallback (-1,
    // 0) or a number's leading digits ("2O" as 2) would ask for other
    // objects without a word.
    ZEPData value;
    const ZEP::DataType type = prmOperand.GetType();
    if (prmText.empty() && type != ZEP::String) {
      arguments[prmOperand.GetOrder()] = ZEPData(0L, ZEP::Null);
      return;
    }
    const bool integral = type == ZEP::Integer || type == ZEP::Duration || type == ZEP::ValueList;
    // Beyond the conversion itself, an integral operand must fit 32 bits: "3000000000" for an
    // Integer is refused.
    if (!value.AssignConvertedValueOf(ZEPData(prmText), type) ||
        (integral && (value.AsInteger(0) < INT32_MIN || value.AsInteger(0) > INT32_MAX))) {
      ZEPAdapter::gAddError(ZEPErrorStr(__FILE__, __LINE__, Y4Msg::OperandError,
                                        "Operand \"%s\" takes a value of type %s: \"%s\" is none, or lies outside "
                                        "its range",
                                        prmOperand.GetName().c_str(), ZEPDatatype(type).GetName(), prmText.c_str()));
      success = false;
      return;
    }
    arguments[prmOperand.GetOrder()] = value;
  };
  // An exact operand name wins. For a list, a name with both bounds, e.g. "Date" with fromDate and
  // toDate, sets both to the same text, which asks for that one value.
  for (const auto& [name, text] : prmCondition.pairs) {
    if (const Y4Operand* operand = GetOperand(name)) {
      take(*operand, text);
      continue;
    }
    const Y4Operand* from = GetOperand(Y4Operand::fromPrefix + name);
    const Y4Operand* to = GetOperand(Y4Operand::toPrefix + name);
    if ((GetOpType() & TypeMask) == List && from && to) {
      take(*from, text);
      take(*to, text);
      continue;
    }
    RecordOperandError(__FILE__, __LINE__, "Unknown operand \"%s\"", name);
    success = false;
  }
  // Only operands whose default is Undefined can still be empty here.
  for (unsigned i = 0; i < n; ++i) {
    if (arguments[i].GetType() != ZEP::Undefined) continue;
    RecordOperandError(__FILE__, __LINE__, "Operand \"%s\" has no value", operands_[i].GetName());
    success = false;
  }
  if (ErrorCount() > before) success = false;
  return {success, std::move(arguments)};
}

// The company operand takes the connection's company, as in a condition:
// its default 0 names no company, and a key lookup would find nothing.
void Y4Operation::Order(const ZEPKey& prmKey, const std::vector<ZEPData>& prmValues,
                        std::vector<ZEPData>& prmArguments) const {
  // One argument per non-Out operand, in operand order. A key value is found by GetKeyOrder, else
  // the company, else the operand's default.
  prmArguments.clear();
  for (const Y4Operand& operand : operands_) {
    if (operand.GetScope() == Y4Operand::Out) continue;
    const unsigned position = operand.GetKeyOrder(prmKey);
    if (position < prmValues.size())
      prmArguments.push_back(prmValues[position]);
    else if (operand.GetRange() == Y4Operand::Company)
      prmArguments.push_back(manager_.GetConnection().GetCompanyNumber());
    else
      prmArguments.push_back(operand.DefaultValue());
  }
}

com::Ptr<IDispatch> Y4Operation::Call(const std::vector<ZEPData>& prmArguments) {
  Y4_TRACE();
  // Init runs before each call, so the manager is prepared before dId_ is used.
  manager_.Init();
  try {
    if (GetOpType() == DllShow) return CallDllShow(prmArguments);
    return manager_.invoke(dId_, *this, prmArguments);
  } catch (const com::ComError& e) {
    // A COM error leaves as the manager's ZEPStatus, thrown.
    throw GetStatus(e, ZEPY4MapComStatus(__FILE__, __LINE__, e));
  }
}

// Unwraps two levels: the result's single field gives the wrapper, and the wrapper's single field
// gives the object returned. A missing result, class or wrapper gives null. Each class resolves
// its accessors on the object first, so its getter ids exist.
com::Ptr<IDispatch> Y4Operation::CallDllShow(const std::vector<ZEPData>& prmArguments) {
  com::Ptr<IDispatch> result = manager_.invoke(dId_, *this, prmArguments);
  Y4Class* outerClass = GetClassP();
  if (!result || !outerClass) return nullptr;
  outerClass->GetDispatchInfo(result.Get());
  const Y4Attribute* outer = outerClass->GetAttribute(0u);
  com::Ptr<IDispatch> wrapper = DispatchObject(result.Get(), outer->GetDispId(Y4Attribute::getId));
  Y4Class* wrapperClass = outer->GetForeignClassP();
  if (!wrapper || !wrapperClass) return nullptr;
  wrapperClass->GetDispatchInfo(wrapper.Get());
  return DispatchObject(wrapper.Get(), wrapperClass->GetAttribute(0u)->GetDispId(Y4Attribute::getId));
}

// Invokes the add method once per tuple, then returns the manager's iterator. No catch here, so a
// COM error leaves as com::ComError.
com::Ptr<IDispatch> Y4Operation::Call(const std::vector<std::vector<ZEPData>>& prmTuples) {
  Y4_TRACE();
  manager_.Init();
  for (const std::vector<ZEPData>& tuple : prmTuples) manager_.invoke(dAddId_, *this, tuple);
  return manager_.getIterator();
}

bool Y4Operation::MultipleCallImplemented() {
  manager_.Init();
  // Needs both the manager's iterator and the add method.
  return manager_.getIteratorImplemented() && dAddId_ != -1;
}

// Arguments are the parameters with the Input bit, in collection order. With no result, each
// non-input parameter becomes Null.
com::Ptr<IDispatch> Y4Operation::Call(ZEPCollection<ZEPParameter>& prmParameters) {
  Y4_TRACE();
  std::vector<ZEPData> arguments;
  for (const ZEPParameter& parameter : prmParameters)
    if (parameter.GetDirection() & ZEP::Input) arguments.push_back(parameter.Value());
  com::Ptr<IDispatch> result = Call(arguments);
  if (!result) {
    for (ZEPParameter& parameter : prmParameters)
      if (!(parameter.GetDirection() & ZEP::Input)) parameter.Set(ZEPData(0L, ZEP::Null));
    return result;
  }
  Y4Class* resultClass = GetClassP();
  // Resolves the result's accessors before GetData reads them by dispatch id.
  if (resultClass) resultClass->GetDispatchInfo(result.Get());
  try {
    for (ZEPParameter& parameter : prmParameters) {
      const long direction = parameter.GetDirection();
      if (direction & ZEP::Output) {
        const Y4Attribute* attribute = resultClass ? resultClass->GetAttribute(parameter.Name()) : nullptr;
        if (!attribute) {
          // Nothing to read it from: Null, and the caller learns why.
          parameter.Set(ZEPData(0L, ZEP::Null));
          ZEPAdapter::gAddError(ZEPWarningStr(__FILE__, __LINE__, Y4Msg::OperandError,
                                              "Output parameter \"%s\" is no field of class \"%s\"",
                                              parameter.Name().c_str(),
                                              resultClass ? resultClass->GetName().c_str() : ""));
          continue;
        }
        // Reads the field of the same name from the result; a no-date value also leaves its
        // warning in the error slot.
        parameter.Set(Y4Object::GetData(result.Get(), *attribute));
      } else if ((direction & ZEP::ReturnValue) && resultClass) {
        // The return value wraps the result itself as an object of the result class, not as a new
        // one (added is false).
        const ZEPObject object = resultClass->NewObject(result.Get(), false);
        parameter.Set(ZEPData(&object));
      }
    }
  } catch (const com::ComError& e) {
    throw GetStatus(e, ZEPY4MapComStatus(__FILE__, __LINE__, e));
  }
  return result;
}

ZEPIterator Y4Operation::GetIterator(const std::vector<ZEPData>& prmArguments, unsigned prmReadSize) {
  Y4_TRACE();
  // Calls GetOpType first because it sets dllClass_. Service and Unknown give an empty iterator.
  const OperationType type = GetOpType();
  if (!dllClass_) return ZEPIterator();
  switch (type) {
    case List:
      return (new Y4ListIterator(*dllClass_, *this, prmArguments, prmReadSize))->NewIterator();
    case Show:
    case DllShow:
      return (new Y4ShowIterator(*dllClass_, *this, prmArguments))->NewIterator();
    case DllList:
      return (new Y4DllListIterator(*dllClass_, *this, prmArguments, prmReadSize))->NewIterator();
    default:
      return ZEPIterator();
  }
}

ZEPStatus Y4Operation::GetStatus(const ZEPStatus& prmStatus) { return manager_.GetStatus(prmStatus); }

ZEPStatus Y4Operation::GetStatus(const com::ComError& prmError, const ZEPStatus& prmStatus) {
  return manager_.GetStatus(prmError, prmStatus);
}

// A shallow dump gives the return type, name and operand count. A deep one lists each operand on
// its own line inside parentheses.
void Y4Operation::Dump(std::ostream& prmStream, bool prmDeep) const {
  returnType_.Dump(prmStream);
  prmStream << ' ' << name_;
  if (!prmDeep) {
    prmStream << " has " << GetNbOperand() << " operand(s)" << std::endl;
    return;
  }
  prmStream << '(';
  for (std::size_t i = 0; i < operands_.size(); ++i) {
    prmStream << (i == 0 ? "\n      " : "\n    , ");
    operands_[i].Dump(prmStream);
  }
  prmStream << "\n)" << std::endl;
}

void Dump(std::ostream& prmStream, const Y4Operation* prmOperation, bool prmDeep) {
  // A null operation prints a line instead of dereferencing it.
  if (!prmOperation) {
    prmStream << "Null operation" << std::endl;
    return;
  }
  prmOperation->Dump(prmStream, prmDeep);
}
