// ZEPObject: a counted handle of one pointer on a ZEPInternalObject, the
// object that an adapter implements.
//
// MINIMAL FORM: only the handle, the reference count and the queries that
// values and value holders use are here. The objects work completes it: the
// class cache protocol (ZEPClass::AddObject/RemoveObject), the attribute,
// key, save and delete operations, the error-slot reports of an empty
// handle, the dump of the attribute row and the unique key.
#ifndef ZEPLIB_ZEPOBJECT_H
#define ZEPLIB_ZEPOBJECT_H

#include <iosfwd>
#include <string>

class ZEPClass;
class ZEPInternalObject;

class ZEPObject {
 public:
  ZEPObject() : objectP(nullptr) {}
  ZEPObject(const ZEPObject& prmOther);
  ZEPObject& operator=(const ZEPObject& prmOther);
  ~ZEPObject();

  // False for an empty handle, else the object's vIsValid().
  bool IsValid() const;
  ZEPInternalObject* GetInternalObjectP() const { return objectP; }
  // The object's class; null for an empty handle.
  ZEPClass* GetClassP() const;
  // The values of key prmKeyPos joined with prmSep; "" for an empty handle.
  std::string GetUniqueKey(unsigned prmKeyPos, const std::string& prmSep) const;
  void Dump(std::ostream& prmStream, bool prmDeep, int prmLevel) const;

  // Identity, and order by address.
  bool operator==(const ZEPObject& prmOther) const { return objectP == prmOther.objectP; }
  bool operator<(const ZEPObject& prmOther) const { return objectP < prmOther.objectP; }

 private:
  friend class ZEPInternalObject;
  explicit ZEPObject(ZEPInternalObject* prmObjectP);
  void AddRef();
  void DeleteRef();

  ZEPInternalObject* objectP;
};

// Dump(prmStream, false, 0).
std::ostream& operator<<(std::ostream& prmStream, const ZEPObject& prmObject);

// The object behind handles; adapters derive it. Made with a count of 0; the
// first handle takes the first reference and the last one frees it.
class ZEPInternalObject {
 public:
  ZEPObject NewObject() { return ZEPObject(this); }
  unsigned AddRef() { return ++counter; }
  unsigned GetRefCount() const { return counter; }
  virtual unsigned DeleteRef() { return --counter; }
  std::string GetUniqueKey(unsigned prmKeyPos, const std::string& prmSep) const;

 protected:
  explicit ZEPInternalObject(ZEPClass& prmClass) : counter(0), classP(&prmClass) {}
  virtual ~ZEPInternalObject() = default;
  ZEPInternalObject(const ZEPInternalObject&) = delete;
  ZEPInternalObject& operator=(const ZEPInternalObject&) = delete;

  virtual bool vIsValid() const { return true; }
  ZEPClass& GetClass() const { return *classP; }

 private:
  friend class ZEPObject;

  unsigned counter;
  ZEPClass* classP;
};

#endif  // ZEPLIB_ZEPOBJECT_H
