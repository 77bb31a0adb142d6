// ZEP: the scope of the library's plain enumerations.
//
// The numbers are stored and compared (in values, statuses and files), so
// they never change. Every enumeration has int as its fixed underlying type:
// a number outside its list (read back, or handed over by a caller) is then
// a sound value, which the library answers as unknown. Other families of the library add their enumerations
// here as they come.
#ifndef ZEPLIB_ZEP_H
#define ZEPLIB_ZEP_H

class ZEP {
 public:
  // The kind of a ZEPData value. String, Vector, Object and UserType are the
  // pointer kinds: their payload points to data instead of holding it.
  enum DataType : int {
    Undefined = 0,
    Boolean = 1,
    Integer = 2,
    Float = 3,
    DateTime = 4,
    Duration = 5,
    String = 6,
    ValueList = 7,
    Vector = 8,
    Object = 9,
    UserType = 10,
    Other = 11,
    Null = 12
  };

  // How a value reaches pointed-to data: borrowed (the caller keeps it
  // alive), copied into a counted holder, or adopted by a counted holder.
  enum AllocType : int { Reference = 0, Duplicate = 1, TakeOwnership = 2 };

  // The severity of a ZEPStatus; severities compare as these numbers.
  enum StatusType : int { Ok = 0, Warning = 1, Error = 2, Fatal = 3 };

  // The kind of object a catch clause caught (ZEPExceptionHandler).
  enum ExceptionType : int {
    ExceptionZEP = 0,
    ExceptionMV = 1,
    ExceptionOS = 2,
    ExceptionMS = 3,
    ExceptionOSToolkit = 4,
    ExceptionUndef = 5,
    ExceptionCOM = 6
  };

  // The kind of a class: a bit each.
  enum ClassType : int { MainClass = 1, SubClass = 2, View = 4, InternalClass = 8, InternalView = 16 };

  // Which classes of a connection a listing covers: a bit set.
  enum ClassScope : int { Direct = 1, Indirect = 2, Accessible = 3, System = 4, All = 7 };

  // Where an object is looked up by key: the live objects of the class, the
  // backend, or memory first and then the backend.
  enum SearchScope : int { SearchMemory = 1, SearchExternal = 2, SearchBoth = 3 };

  // What a transfer did to a target object (ZEPObjectsStatus).
  enum ActionType : int { Insert = 0, Update = 1, Delete = 2, UndefinedAction = 3 };

  // How a transaction ends: its default action is never Default (Default
  // asks for the stored default action).
  enum TransactionType : int { AutoCommit = 0, AutoRollback = 1, Default = 2 };

  // The life of a service.
  enum ServiceState : int { NotStarted = 0, Running = 1, Completed = 2, Killed = 3 };

  // Flag bits of a property's type word (ZEPProperty).
  enum PropertyType : int {
    Read = 1,
    Write = 2,
    ReadWrite = 3,
    Optional = 4,
    Required = 8,
    Secure = 16,
    Mutable = 32,
    Dynamic = 64,
    Restrictive = 128
  };

  // The direction of a parameter (ZEPParameter); OptionalParameter is added
  // to one of the others.
  enum ParameterType : int {
    Unknown = 0,
    Input = 1,
    Output = 2,
    InputOutput = 3,
    ReturnValue = 4,
    OptionalParameter = 8
  };

  ZEP& operator=(const ZEP&) { return *this; }
};

#endif  // ZEPLIB_ZEP_H
