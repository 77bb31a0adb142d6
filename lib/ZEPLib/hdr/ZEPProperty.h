// ZEPProperty, ZEPParameter, ZEPCollection: named values with flags, and
// the case-insensitive collections that hold them.
//
// A property is a named, typed value with flag bits (ZEP::PropertyType): who
// may read and write it, whether it may be null, whether a new value keeps
// its own type, whether it is restricted to a list of choices. A parameter
// is a named value with a direction (ZEP::ParameterType) and a type. Both
// live in a ZEPCollection: a vector in insertion order with a name index
// that ignores case. Names are unique in a collection, ignoring case.
//
// Nothing here locks: a collection is used by one thread at a time.
#ifndef ZEPLIB_ZEPPROPERTY_H
#define ZEPLIB_ZEPPROPERTY_H

#include <iosfwd>
#include <map>
#include <string>

#include "ZEP.h"
#include "ZEPData.h"
#include "ZEPNoCase.h"
#include "ZEPStatus.h"
#include "mvcore/MVCounter.h"
#include "mvvector.h"

class ZEPProperty {
 public:
  // A property without choices. prmType is a word of ZEP::PropertyType bits.
  ZEPProperty(const std::string& prmName, const ZEPData& prmValue, int prmType);
  // A property with a list of choices (a Restrictive one accepts only these).
  ZEPProperty(const std::string& prmName, const ZEPData& prmValue, int prmType,
              const mvvector<std::string>& prmChoice);

  const std::string& Name() const { return name; }
  // A copy of the value; Undefined when the property is not readable.
  ZEPData Value() const;
  int GetType() const { return type; }
  void SetType(int prmType) { type = prmType; }

  bool IsReadable() const { return (type & ZEP::Read) != 0; }
  bool IsWritable() const { return (type & ZEP::Write) != 0; }
  bool IsOptional() const { return (type & ZEP::Optional) != 0; }
  bool IsMandatory() const { return !IsOptional(); }
  bool IsRequired() const { return (type & ZEP::Required) != 0; }
  bool NullAllowed() const { return !IsRequired(); }
  bool IsSecure() const { return (type & ZEP::Secure) != 0; }
  bool IsMutable() const { return (type & ZEP::Mutable) != 0; }
  bool IsDynamic() const { return (type & ZEP::Dynamic) != 0; }
  bool IsRestrictive() const { return (type & ZEP::Restrictive) != 0; }

  bool HasChoice() const { return !choice.empty(); }
  const mvvector<std::string>& GetChoice() const { return choice; }
  void SetChoice(const mvvector<std::string>& prmChoice) { choice = prmChoice; }

  // Sets the value, checking in order: not writable: Error ZEPMsg::PropertyNotWritable (3053); Required
  // and null: Error ZEPMsg::NullNotAllowed (3065); Restrictive with choices and the value's text
  // matching none of them (ignoring case): Error -1 with the text of ZEPMsg::PropertyNotWritable (3053);
  // then the value is converted to the current value's type, unless the
  // property is Mutable. A refused value leaves the property as it was.
  ZEPStatus Set(const ZEPData& prmValue);

  // The process-wide "_INVALID_PROPERTY" (ReadWrite, undefined value) that
  // lookups answer for a missing name. Callers must not change it.
  static ZEPProperty& gInvalidElement();
  // The element that setting an unknown name appends: ReadWrite, no choices.
  static ZEPProperty gNewElement(const std::string& prmName, const ZEPData& prmValue);

 private:
  std::string name;
  ZEPData value;
  int type;
  mvvector<std::string> choice;
};

class ZEPParameter {
 public:
  // prmDirection is a ZEP::ParameterType, OptionalParameter possibly added.
  ZEPParameter(const std::string& prmName, const ZEPData& prmValue, ZEP::DataType prmType,
               long prmDirection);

  std::string Name() const { return name; }
  ZEPData Value() const { return value; }
  long GetDirection() const { return direction; }
  ZEP::DataType GetType() const { return type; }

  // Same name, letter case included; the values are not compared.
  bool operator==(const ZEPParameter& prmOther) const { return name == prmOther.name; }

  // Replaces the value without any check.
  ZEPStatus Set(const ZEPData& prmValue);

  // One line, no line end: the direction ("in", "out", "inout", "ret", "?";
  // in brackets when optional) in 8 columns, the name in 32 columns and a
  // blank, the type name in 40 columns and a blank, then " = " and the
  // value's dump when the value is not null.
  void Dump(std::ostream& prmStream) const;

  // The process-wide "__InvalidParameter" (Input, Undefined).
  static ZEPParameter& gInvalidElement();
  // The element that setting an unknown name appends: input and output,
  // of the value's type.
  static ZEPParameter gNewElement(const std::string& prmName, const ZEPData& prmValue);

 private:
  std::string name;
  long direction;
  ZEP::DataType type;
  ZEPData value;
};

std::ostream& operator<<(std::ostream& prmStream, const ZEPParameter& prmParameter);

// A collection of ZEPProperty or ZEPParameter. Elements are reached by
// position through the vector and by name (ignoring case) through the
// index, which is rebuilt whenever its size differs from the vector's.
//
// The operations that may meet no collection at all (a null pointer) have
// class-wide forms taking the pointer: on null they answer Error ZEPMsg::NotImplemented (3011)
// (gAdd, gErase, gSet), null (gGetP) or the invalid element (gGet).
template <class T>
class ZEPCollection : public mvvector<T> {
 public:
  ZEPCollection() : mvvector<T>(10) {}
  // Copies the elements, the index and the change flag; the count is 0.
  ZEPCollection(const ZEPCollection& prmOther);
  // Copies the elements, the index and the change flag; the count stays.
  ZEPCollection& operator=(const ZEPCollection& prmOther);
  virtual ~ZEPCollection();

  bool CanChange() const { return canChange; }
  void AllowChange() { canChange = true; }
  // Freezes the membership; values can still be set.
  void DenyChange() { canChange = false; }

  // Appends a copy. Error ZEPMsg::CollectionFrozen (3057) when the collection may not change,
  // ZEPMsg::PropertyExists (3048) when an element of that name (ignoring case) is there.
  ZEPStatus Add(const T& prmElement);
  // Removes the element of that name (ignoring case). Error ZEPMsg::CollectionFrozen (3057) when the
  // collection may not change, ZEPMsg::PropertyUnknown (3032) when there is no such element.
  ZEPStatus Erase(const std::string& prmName);

  // The element of that name (ignoring case), or null.
  T* GetP(const std::string& prmName);
  const T* GetP(const std::string& prmName) const;
  // The element of that name, or the element type's invalid element.
  T& Get(const std::string& prmName);
  const T& Get(const std::string& prmName) const;

  // Sets the element of that name, or appends a new one (ReadWrite) when
  // there is none.
  ZEPStatus Set(const std::string& prmName, const ZEPData& prmValue);
  // Sets every element of prmOther by name, in order, and answers every
  // failure in one status; a failure does not stop the others. Flags and
  // choices are not copied.
  ZEPStatus Set(const ZEPCollection& prmOther);

  static ZEPStatus gAdd(ZEPCollection* prmCollP, const T& prmElement);
  static ZEPStatus gErase(ZEPCollection* prmCollP, const std::string& prmName);
  static ZEPStatus gSet(ZEPCollection* prmCollP, const std::string& prmName, const ZEPData& prmValue);
  static ZEPStatus gSet(ZEPCollection* prmCollP, const ZEPCollection& prmOther);
  static T* gGetP(ZEPCollection* prmCollP, const std::string& prmName);
  static const T* gGetP(const ZEPCollection* prmCollP, const std::string& prmName);
  static T& gGet(ZEPCollection* prmCollP, const std::string& prmName);
  static const T& gGet(const ZEPCollection* prmCollP, const std::string& prmName);

  // Plain reference count; the Release that reaches 0 deletes.
  MVCORE_DECLARE_REFCOUNT(MVSingleThreadCounter)

 private:
  // Position of the element of that name, or -1; rebuilds a stale index.
  long Find(const std::string& prmName) const;

  mutable std::map<std::string, unsigned, ZEPNoCase> propertyIndexPV;
  bool canChange = true;
};

extern template class ZEPCollection<ZEPProperty>;
extern template class ZEPCollection<ZEPParameter>;

#endif  // ZEPLIB_ZEPPROPERTY_H
