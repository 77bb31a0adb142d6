// Y4Class: one business-object type of a VRX library, a class of the object
// model.
//
// The definition builder makes the class through its manager, adds its
// attributes (NewAttribute) and sets its native name, package and
// writability; the connection sets its COM class. The manager's
// registration then announces the attributes (Register) and hands the
// class every operation whose results are its objects:
//
//   ShowOperation    a key from the operation's inputs that name attributes
//                    (the first such operation gives key 0); the first show
//                    operation is the default one
//   ListOperation    the first is the default list operation
//   ServiceOperation only the levels
//
// Levels: 0 for a class that an operation yields, n+1 for the class of an
// object or vector field of a class of level n; the first level set stays.
// A class without a level is internal.
//
// The member ids of "type" and of the accessors are resolved once, on the
// first business object met (GetDispatchInfo); a resolution that failed is
// tried again, and fails again, on the next object.
//
// Name: the class is made under its definition key ("Customer") and enters
// its connection under its formal name ("sales.Customer").
#ifndef ZEPY4_Y4CLASS_H
#define ZEPY4_Y4CLASS_H

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "Y4Attribute.h"
#include "ZEPClass.h"
#include "ZEPNoCase.h"
#include "comrt/guid.h"

class Y4Connection;
class Y4Manager;
class Y4Operation;

class Y4Class : public ZEPClass {
 public:
  static constexpr unsigned InvalidLevel = static_cast<unsigned>(-1);
  // The common package prefix of the business objects, left out of formal
  // names.
  static const std::string kPackagePrefix;  // "com.zolta.vrx."

  Y4Class(Y4Connection& prmConnection, Y4Manager& prmManager, const std::string& prmName);
  ~Y4Class() override;

  unsigned vGetLevel() const override { return level_; }
  // MainClass once a level is set, else InternalClass.
  ZEP::ClassType vGetType() const override;
  bool vIsWritable() const override { return isWritable_; }
  bool vHasIteratorSupport() const override { return listOp_ != nullptr; }
  bool vHasFilterSupport() const override { return true; }
  // "Name (NATIVE) has n attributes(s)", the attributes when deep, then the
  // class's show and list operations.
  void vDump(std::ostream& prmStream, bool prmDeep) const override;

  Y4Manager& GetManager() const { return manager_; }
  const std::string& GetNativeName() const { return nativeName_; }
  void SetNativeName(const std::string& prmName) { nativeName_ = prmName; }
  const std::string& GetPackageName() const { return packageName_; }
  void SetPackageName(const std::string& prmName) { packageName_ = prmName; }
  void SetIsWritable(bool prmWritable) { isWritable_ = prmWritable; }
  void SetClassID(const CLSID& prmClsid) { clsid_ = prmClsid; }
  const CLSID& GetClassID() const { return clsid_; }
  // The package without the common prefix ("unknown" when that leaves
  // nothing), ".", the class name.
  std::string GetFormalName() const;
  // The connection enters the class under its formal name.
  void Rename(const std::string& prmName) { SetName(prmName); }

  // Appends an attribute; a later one of the same name hides the earlier
  // one from the lookup by name.
  Y4Attribute* NewAttribute(const std::string& prmName);
  // The attribute at prmIndex (below GetNbAttribute), or by name or native
  // name without regard to case (null when none).
  Y4Attribute* GetAttribute(unsigned prmIndex) const;
  Y4Attribute* GetAttribute(const std::string& prmName) const;
  Y4Attribute* GetAttributeByNativeName(const std::string& prmNativeName) const;
  unsigned GetNbAttribute() const { return static_cast<unsigned>(attributes_.size()); }

  // Announces the attributes to the object model, typed.
  void Register();
  void ShowOperation(Y4Operation& prmOperation);
  void ListOperation(Y4Operation& prmOperation);
  void ServiceOperation(Y4Operation& prmOperation);
  Y4Operation* GetListOperation() const { return listOp_; }
  Y4Operation* GetShowOperation() const { return showOp_; }
  // The show operation that defined key prmKeyIndex; null when none.
  Y4Operation* GetKeyOperation(unsigned prmKeyIndex) const;

  // Resolves the member ids of "type" and of every attribute's accessors
  // on a business object of the class; throws the status of the first
  // missing member with the contexts "ClassName" and "Hint".
  void GetDispatchInfo(IDispatch* prmObject);
  bool IsResolved() const { return typeid_ != -1; }

  // The business object wrapped as an object of the class (prmAdded: a new
  // one, not yet in the backend); an empty handle for a null object. Throws
  // what GetDispatchInfo throws.
  ZEPObject NewObject(IDispatch* prmObject, bool prmAdded);

 protected:
  bool vIsValid() const override { return true; }
  // New objects are made through the class's queries, which do not exist
  // yet: Error 3011.
  ZEPObject vNewObject() override;
  // "A=12, B='O''Neil'": every value that is not a plain number quoted, so
  // that the text reads back as the same values. A bad key index (3024) or
  // number of values (3076) gives no condition.
  std::string vConditionFromKey(const ZEPKey& prmKey, const mvvector<ZEPData>& prmFields) const override;

 private:
  void CalcLevels(unsigned prmLevel);

  unsigned level_ = InvalidLevel;
  Y4Manager& manager_;
  std::string nativeName_;
  std::string packageName_;
  bool isWritable_ = true;
  CLSID clsid_ = GUID_NULL;
  DISPID typeid_ = -1;
  Y4Operation* listOp_ = nullptr;
  Y4Operation* showOp_ = nullptr;
  // A deque: the object model and the iterators point at the attributes.
  std::deque<Y4Attribute> attributes_;
  std::map<std::string, Y4Attribute*, ZEPNoCase> attributesByNativeName_;
  std::map<std::string, unsigned, ZEPNoCase> fieldsIndex_;
  std::vector<Y4Operation*> indexes_;
};

#endif  // ZEPY4_Y4CLASS_H
