// Y4Operation and Y4Operand: one query method of a VRX library's manager
// object, and its parameters.
//
// An operation's use follows from the shape of its result alone
// (GetOpType, decided once):
//   List       a vector of objects (DLL queries too)
//   Show       one object
//   DllList    a DLL query answering a batch {CallID, SetComplete, holder}
//              whose holder's one field is the vector of results
//   DllShow    a DLL query answering an object whose one object field
//              holds an object whose one object field is the result
//   Service    any other DLL query answering an object
//   Unknown    no object result
//
// Operands stand in the order In and InOut first, then Out. An argument
// list holds one value for each operand that is not Out, in operand order;
// conditions (ParseCondition) and keys (Order) are turned into one. The
// name of an operand also marks what it stands for: "fromX"/"Xfrom" the
// lower and "toX"/"Xto" the upper bound of X, "Company" the connection's
// company, "SetSize", "CallID" and "SetComplete" the DLL list protocol.
//
// The manager owns its operations; an operation does not own its classes.
#ifndef ZEPY4_Y4OPERATION_H
#define ZEPY4_Y4OPERATION_H

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Y4Text.h"
#include "Y4Type.h"
#include "ZEPData.h"
#include "ZEPIterator.h"
#include "ZEPNoCase.h"
#include "ZEPProperty.h"
#include "comrt/errorinfo.h"
#include "comrt/ptr.h"

class Y4Class;
class Y4Manager;
class ZEPKey;

class Y4Operand {
 public:
  enum Range { From = 0, To = 1, Company = 2, SetSize = 3, CallID = 4, SetComplete = 5, Other = 6 };
  enum Scope { In = 0, InOut = 1, Out = 2 };

  static const std::string fromPrefix;       // "from"
  static const std::string toPrefix;         // "to"
  static const std::string companyName;      // "Company"
  static const std::string setSizeName;      // "SetSize"
  static const std::string callIDName;       // "CallID"
  static const std::string setCompleteName;  // "SetComplete"
  static const std::string setCompleteNo;    // "N": the call goes on
  static const std::string setCompleteEnd;   // "T": end the call

  Y4Operand(unsigned prmIndex, const std::string& prmName, Scope prmScope);

  const std::string& GetName() const { return name_; }
  unsigned GetOrder() const { return index_; }
  Scope GetScope() const { return scope_; }
  Range GetRange() const { return range_; }
  const std::string& GetNativeName() const { return nativeName_; }
  void SetNativeName(const std::string& prmName) { nativeName_ = prmName; }

  ZEP::DataType GetType() const { return type_.GetType(); }
  ZEP::DataType GetNativeType() const { return type_.GetNativeType(); }
  const Y4Type& GetY4Type() const { return type_; }
  std::uint16_t GetLength() const { return type_.GetLength(); }
  void SetLength(std::uint16_t prmLength) { type_.SetLength(prmLength); }
  void SetVariantType(VARENUM prmType) { type_.SetVariantType(prmType); }
  VARENUM GetVariantType() const { return type_.GetVariantType(); }
  void SetStringType(Y4Type::StringType prmType) { type_.SetStringType(prmType); }
  void RefersTo(Y4Type::Y4Cardinality prmCardinality, Y4Class* prmClass);
  Y4Type::Y4Cardinality GetCardinality() const { return type_.GetCardinality(); }
  Y4Class* GetClassP() const;

  // The attribute the operand stands for: the name without "from" (From)
  // or "to" (To) cut from its front, else the whole name.
  std::string GetAttributeName() const;
  // The position within prmKey of the attribute the operand stands for:
  // the attribute of the full name first, else that of GetAttributeName;
  // -1 (all bits) when the key holds neither.
  unsigned GetKeyOrder(const ZEPKey& prmKey) const;
  // The value the operand takes when no one gives one: 0, "", the earliest
  // date, and for a To the largest value of its type.
  ZEPData DefaultValue() const;
  // "i4 CustNo // In CUST.CNUM" (no line end).
  void Dump(std::ostream& prmStream) const;

 private:
  friend class Y4Operation;
  std::string name_;
  std::string nativeName_;
  unsigned index_;
  Y4Type type_;
  Range range_;
  Scope scope_;
};

class Y4Operation {
 public:
  enum OperationType {
    NotAvailable = 0,
    List = 1,
    Show = 2,
    Service = 3,
    Unknown = 4,
    DllCall = 16,
    DllList = 17,
    DllShow = 18,
    DllService = 19,
    TypeMask = 15
  };

  Y4Operation(Y4Manager& prmManager, const std::string& prmName);
  virtual ~Y4Operation();
  Y4Operation(const Y4Operation&) = delete;
  Y4Operation& operator=(const Y4Operation&) = delete;

  const std::string& GetName() const { return name_; }
  Y4Manager& GetManager() const { return manager_; }

  unsigned GetNbOperand() const { return static_cast<unsigned>(operands_.size()); }
  // The number of In and InOut operands.
  unsigned GetNbInOperand() const;
  Y4Operand* GetOperand(const std::string& prmName);
  const Y4Operand* GetOperand(const std::string& prmName) const;
  Y4Operand* GetOperand(unsigned prmIndex);
  const Y4Operand* GetOperand(unsigned prmIndex) const;
  // Adds an operand: an Out one at the end, any other in front of the Out
  // ones. The pointer is valid until the next NewOperand.
  Y4Operand* NewOperand(const std::string& prmName, Y4Operand::Scope prmScope);

  ZEP::DataType GetType() const { return returnType_.GetType(); }
  const Y4Type& GetReturnType() const { return returnType_; }
  void RefersTo(Y4Type::Y4Cardinality prmCardinality, Y4Class* prmClass);
  Y4Type::Y4Cardinality GetCardinality() const { return returnType_.GetCardinality(); }
  // The result class.
  Y4Class* GetClassP() const;
  void SetIsDLL(bool prmIsDLL) { isDLL_ = prmIsDLL; }
  bool IsDLL() const { return isDLL_; }

  OperationType GetOpType();
  bool IsList() { return (GetOpType() & TypeMask) == List; }
  bool IsShow() { return (GetOpType() & TypeMask) == Show; }
  bool IsService() { return (GetOpType() & TypeMask) == Service; }
  // The class of the objects the operation yields (after GetOpType).
  Y4Class* GetDllClassP() const { return dllClass_; }

  // Resolves the method (required) and "add" + name (optional).
  void GetDispatchInfo(IDispatch* prmManagerObject);
  DISPID GetDispId() const { return dId_; }
  DISPID GetAddDispId() const { return dAddId_; }

  // One parameter per operand (defaults, directions) and "ReturnValue".
  void AsParameters(ZEPCollection<ZEPParameter>& prmParameters) const;
  // Every pair names an operand that is not Out.
  bool MatchCondition(const Y4Condition& prmCondition) const;
  // The argument list a condition asks for: defaults, the company, the
  // named operands and, for a list, from/to pairs; a list's from/to operand
  // that the condition does not name is Null (no bound). A text that is no
  // value of its operand's type is refused by name. Failures are recorded
  // in the error slot and give false.
  std::pair<bool, std::vector<ZEPData>> ParseCondition(const Y4Condition& prmCondition);
  // The argument list of the key values prmValues (one per attribute of
  // prmKey); operands outside the key take their defaults, the company
  // operand the connection's company.
  void Order(const ZEPKey& prmKey, const std::vector<ZEPData>& prmValues, std::vector<ZEPData>& prmArguments) const;

  // One call of the method. Throws a ZEPStatus.
  com::Ptr<IDispatch> Call(const std::vector<ZEPData>& prmArguments);
  // "add" + name once per tuple, then the manager's getIterator. Throws
  // ZEPStatus or com::ComError.
  com::Ptr<IDispatch> Call(const std::vector<std::vector<ZEPData>>& prmTuples);
  // A service call: the Input values are the arguments; Output, InputOutput
  // and ReturnValue parameters are written back from the result (Null
  // without one). Throws a ZEPStatus.
  com::Ptr<IDispatch> Call(ZEPCollection<ZEPParameter>& prmParameters);
  // Whether the manager object serves "add" + name and getIterator.
  bool MultipleCallImplemented();
  // The iterator that runs the method over prmArguments: a list iterator
  // for a list, a show iterator for a show or DLL show, a DLL list
  // iterator for a DLL list; the null iterator for any other type.
  ZEPIterator GetIterator(const std::vector<ZEPData>& prmArguments, unsigned prmReadSize);

  // The manager's GetStatus.
  ZEPStatus GetStatus(const ZEPStatus& prmStatus);
  ZEPStatus GetStatus(const com::ComError& prmError, const ZEPStatus& prmStatus);

  // "object(Customer) CustomerShow(...)" with the operands when deep.
  void Dump(std::ostream& prmStream, bool prmDeep) const;

 private:
  bool IsZoltaDLLListMethod(Y4Class*& prmElementClass) const;
  bool IsZoltaDLLShowMethod(Y4Class*& prmElementClass) const;
  com::Ptr<IDispatch> CallDllShow(const std::vector<ZEPData>& prmArguments);

  Y4Manager& manager_;
  std::string name_;
  Y4Type returnType_;
  bool isDLL_ = false;
  OperationType opType_ = NotAvailable;
  Y4Class* dllClass_ = nullptr;
  DISPID dId_ = -1;
  DISPID dAddId_ = -1;
  std::vector<Y4Operand> operands_;
  std::map<std::string, unsigned, ZEPNoCase> operandsIndex_;
};

// "Null operand" / "Null operation" for a null pointer.
void Dump(std::ostream& prmStream, const Y4Operand* prmOperand);
void Dump(std::ostream& prmStream, const Y4Operation* prmOperation, bool prmDeep);

#endif  // ZEPY4_Y4OPERATION_H
