// ZEPClass, ZEPAttribute, ZEPKey, ZEPForeignKey, ZEPAttributeExt: the
// description of a class of business objects of a connection.
//
// An adapter derives ZEPClass and ZEPAttribute. Its class constructor builds
// the description through the protected operations (AddAttribute, AddKey,
// AddForeignKey) and may Lock() it; afterwards the description only grows
// until locked and is never shrunk. The class does not own its attributes:
// the derived class keeps them in storage that must not move once they are
// registered (attributeV points into it).
//
// Keys stand in the order the adapter added them; key 0 is the key the
// library uses wherever it needs one identifying key. Names of attributes,
// keys and foreign keys are compared without regard to case.
//
// Operations that return a status return their failures; those that return
// a pointer, a value or a text put them into the error slot
// (ZEPAdapter::gGetError).
//
// A class is counted (AddRef/Release/NbRef; MVSmartPtr). The count is atomic
// because iterator threads count classes too; a new class counts 0.
#ifndef ZEPLIB_ZEPCLASS_H
#define ZEPLIB_ZEPCLASS_H

#include <iosfwd>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "MVSmartPtr.h"
#include "ZEP.h"
#include "ZEPData.h"
#include "ZEPIndex.h"
#include "ZEPIterator.h"
#include "ZEPNoCase.h"
#include "ZEPObject.h"
#include "ZEPObjectCache.h"
#include "ZEPStatus.h"
#include "ZEPUserExit.h"
#include "mvcore/MVCounter.h"
#include "mvvector.h"

class ZEPAdapter;
class ZEPClass;
class ZEPConnection;
class ZEPProperty;
template <class T>
class ZEPCollection;
class ZEPMatch;

// The named values of a ValueList attribute.
typedef std::map<std::string, int, ZEPNoCase> ZEPValueList;

// ---------------------------------------------------------------------------
// One attribute of a class. Adapters derive it to answer readability,
// writability, the element class of a Vector attribute and the named values
// of a ValueList attribute.
class ZEPAttribute {
 public:
  // Copies every field (the owning class included).
  ZEPAttribute(const ZEPAttribute& prmOther) = default;
  ZEPAttribute& operator=(const ZEPAttribute&) = delete;
  virtual ~ZEPAttribute();

  // The element class of a Vector attribute (which a Vector must have).
  virtual ZEPClass* vGetVectorClassP() const = 0;
  // The named values of a ValueList attribute.
  virtual const ZEPValueList& vGetValueList() const = 0;
  virtual bool vIsReadable() const = 0;
  virtual bool vIsWritable() const = 0;
  virtual bool vIsAggregate() const;            // true
  virtual bool vIsStripped() const;             // true
  virtual void vSetIsStripped(bool) const;      // Error ZEPMsg::NotImplemented (3011) into the error slot
  // The attribute as `operator<<(ostream&, const ZEPAttribute&)` writes it.
  // The base puts Error ZEPMsg::NotImplemented (3011) into the error slot and writes nothing.
  virtual void vDump(std::ostream& prmStream) const;

  const std::string& GetName() const { return name; }
  unsigned short GetOrder() const { return order; }
  ZEPDatatype GetType() const { return type; }
  unsigned short GetLength() const { return length; }
  unsigned short GetScale() const { return scale; }
  // The attribute belongs to a foreign key of its class.
  bool IsForeign() const { return foreign; }

  void SetType(ZEPDatatype prmType) { type = prmType; }
  void SetLength(unsigned short prmLength) { length = prmLength; }
  void SetScale(unsigned short prmScale) { scale = prmScale; }

  // The type's name with its length and scale, the entries of a value list
  // or the element class of a vector: "String[30]", "Float(10,2)",
  // "ValueList - A(1), B(2)", "ZEPVector(ORDERS)".
  std::string GetTypeName() const;

  // Error ZEPMsg::ValueNotConvertible (3105), raised at prmFile and prmLine,
  // for prmValue refused by this attribute: it names the value (its first
  // 200 characters), the attribute, its class and its type.
  ZEPStatus NotConvertible(const char* prmFile, unsigned prmLine, const ZEPData& prmValue) const;

  ZEPClass& GetClass() const { return classR; }
  // The class's connection and that connection's adapter; not after the
  // class was disconnected.
  ZEPConnection& GetConnection() const;
  ZEPAdapter& GetAdapter() const;

  // One line: order (4 columns, right), name (31 columns, left), access
  // (RW, RO, WO or --), a space and the type text.
  void Dump(std::ostream& prmStream) const;

 protected:
  // Order 0, not foreign; the class sets the order when it registers it.
  ZEPAttribute(ZEPClass& prmClass, const std::string& prmName, ZEPDatatype prmType,
               unsigned short prmLength = 0, unsigned short prmScale = 0);

  // One shared empty value list, for attributes that have none.
  static const ZEPValueList& EmptyValueList();

 private:
  friend class ZEPClass;
  void SetOrder(unsigned short prmOrder) { order = prmOrder; }

  std::string name;
  ZEPDatatype type;
  unsigned short order;
  unsigned short length;
  unsigned short scale;
  bool foreign;
  ZEPClass& classR;
};

// Dump(); a null pointer writes nothing.
std::ostream& operator<<(std::ostream& prmStream, const ZEPAttribute* prmAttribute);
// vDump().
std::ostream& operator<<(std::ostream& prmStream, const ZEPAttribute& prmAttribute);

// Orders attributes (and names) by name without regard to case.
struct ZEPAttributeCmp {
  bool operator()(const ZEPAttribute* prmA, const ZEPAttribute* prmB) const {
    return ZEPNoCase::Less(prmA->GetName(), prmB->GetName());
  }
  bool operator()(const ZEPAttribute* prmA, const std::string& prmName) const {
    return ZEPNoCase::Less(prmA->GetName(), prmName);
  }
  bool operator()(const std::string& prmName, const ZEPAttribute* prmB) const {
    return ZEPNoCase::Less(prmName, prmB->GetName());
  }
};

// ---------------------------------------------------------------------------
// A key: a list of attributes of its class that identifies an object. Only
// the class makes keys; they are copied by value inside its key list.
class ZEPKey {
 public:
  ZEPKey(const ZEPKey&) = default;
  ZEPKey& operator=(const ZEPKey&) = default;
  virtual ~ZEPKey();

  const std::string& GetName() const { return name; }
  const std::string& GetHint() const { return hint; }
  void SetHint(const std::string& prmHint) { hint = prmHint; }
  bool IsInternal() const { return internal; }
  void SetInternal(bool prmInternal) { internal = prmInternal; }
  ZEPClass& GetClass() const { return *classP; }
  // The key's index in its class's list.
  unsigned GetOrder() const { return order; }

  unsigned GetNbAttribute() const { return static_cast<unsigned>(fieldsV.size()); }
  // The class order of the key's i-th attribute; -1 out of range.
  int GetAttributeOrder(unsigned i) const;
  // The key's i-th attribute; null when i or its order is out of range.
  ZEPAttribute* GetAttributeP(unsigned i) const;
  // The same as a reference: out of range it throws ZEPMsg::AttributeUnknown
  // (ZEPMsg::AttributeUnknown, 3071) as a ZEPStatus, which ZEP_CATCH_ALL turns into a status.
  ZEPAttribute& GetAttribute(unsigned i) const;
  // The key's attribute of that name (without regard to case); null if none.
  ZEPAttribute* GetAttributeP(const std::string& prmName) const;
  // Throws ZEPMsg::AttributeUnknown (3071) when there is none.
  ZEPAttribute& GetAttribute(const std::string& prmName) const;

 protected:
  friend class ZEPClass;
  ZEPKey(ZEPClass& prmClass, const std::string& prmName, unsigned prmOrder, bool prmInternal,
         const mvvector<unsigned int>& prmFields);

  ZEPClass* classP;
  std::string name;
  std::string hint;
  unsigned int order;
  bool internal;
  mvvector<unsigned int> fieldsV;
};

// A foreign key: attributes of its class that refer to key foreignIndex of
// foreignClassP. Its order is its index in the class's foreign-key list.
class ZEPForeignKey : public ZEPKey {
 public:
  ZEPForeignKey(const ZEPForeignKey&) = default;
  ZEPForeignKey& operator=(const ZEPForeignKey&) = default;
  ~ZEPForeignKey() override;

  const ZEPClass& GetForeignClass() const { return *foreignClassP; }
  unsigned GetForeignIndex() const { return foreignIndex; }
  // The i-th attribute of the referenced key, in the referenced class; null
  // out of range.
  ZEPAttribute* GetForeignAttributeP(unsigned i) const;
  // Throws ZEPMsg::AttributeUnknown (3071) out of range.
  ZEPAttribute& GetForeignAttribute(unsigned i) const;

 private:
  friend class ZEPClass;
  ZEPForeignKey(ZEPClass& prmClass, const std::string& prmName, unsigned prmOrder,
                const mvvector<unsigned int>& prmFields, const ZEPClass& prmForeignClass,
                unsigned prmForeignIndex);

  const ZEPClass* foreignClassP;
  unsigned int foreignIndex;
};

// "NAME(A, B)".
std::ostream& operator<<(std::ostream& prmStream, const ZEPKey& prmKey);
// "NAME(A, B) on OTHER using unique index PK(ID, X)".
std::ostream& operator<<(std::ostream& prmStream, const ZEPForeignKey& prmKey);

// ---------------------------------------------------------------------------
// An attribute reached through a path of keys and foreign keys, outermost
// first: ORDER_FK.CUSTOMER_NAME is CUSTOMER_NAME of the class ORDER_FK
// refers to; PK.ID is ID of this class through its key PK.
class ZEPAttributeExt {
 public:
  // Bit 1 the attribute name, bit 2 every key of the path, bit 4 the
  // foreign keys of the path.
  enum Format { Name = 1, KeyPath = 2, KeyName = 3, ForeignPath = 4, ForeignName = 5 };

  // Invalid: no attribute.
  ZEPAttributeExt() : attributeP(nullptr), pathV(10) {}
  ZEPAttributeExt(const mvvector<const ZEPKey*>& prmPath, const ZEPAttribute& prmAttribute);

  bool IsValid() const { return attributeP != nullptr; }
  // The path starts with a key that is not a foreign key.
  bool IsKey() const;
  // The path starts with a foreign key.
  bool IsForeignKey() const;
  // Throws ZEPMsg::AttributeUnknown (3071) as a ZEPStatus when invalid.
  const ZEPAttribute& GetAttribute() const;
  const ZEPAttribute* GetAttributeP() const { return attributeP; }
  const mvvector<const ZEPKey*>& GetKeyPath() const { return pathV; }
  // The foreign keys of the path, in path order.
  mvvector<const ZEPForeignKey*> GetForeignPath() const;
  // With '.': KeyName K1.K2.ATTR, KeyPath "K1.K2.", Name ATTR; "" when
  // invalid.
  std::string GetName(Format prmFormat, char prmKeySep) const;

 private:
  const ZEPAttribute* attributeP;
  mvvector<const ZEPKey*> pathV;
  // The path starts with a foreign key: known when the path is made (the
  // keys never change kind), asked for every attribute of every object copied.
  bool foreignFirst = false;
};

// ---------------------------------------------------------------------------
class ZEPClass {
  MVCORE_DECLARE_REFCOUNT(MVMultiThreadCounter)

 public:
  typedef ZEPIndex<mvvector<ZEPAttribute*>, ZEPAttributeCmp, std::string> AttributeIndex;

  // Tells the end listeners first, then deletes the index and the key
  // lists, drops both user-exit lists and releases the connection.
  virtual ~ZEPClass();
  ZEPClass(const ZEPClass&) = delete;
  ZEPClass& operator=(const ZEPClass&) = delete;

  // Who hears of a class's end: every listener is called by the destructor
  // of every class, before anything of the class goes. Stores that refer to
  // classes without counting them (the match cache) drop their entries
  // there. Listeners are added while the library loads and never removed.
  typedef void (*EndListener)(const ZEPClass& prmClass);
  static void gAddEndListener(EndListener prmListener);

  // --- Virtual operations of the class (public ones) ---
  virtual unsigned int vGetLevel() const;                 // 0
  virtual ZEP::ClassType vGetType() const;                // MainClass
  virtual ZEP::ClassScope vGetScope() const;              // Direct
  virtual bool vIsReadable() const;                       // the connection's
  virtual bool vIsWritable() const;                       // the connection's
  virtual bool vIsAbstract() const;                       // false
  // True only when prmOther is this class; the flag is not looked at.
  virtual bool vIsDescendentOf(const ZEPClass* prmOther, bool prmDirect) const;
  virtual bool vHasIteratorSupport() const;               // false
  virtual bool vHasPerformantCustomIteratorSupport() const;  // false
  virtual bool vHasOrderBySupport() const;                // false
  virtual bool vHasNetChangeIteratorSupport() const;      // false
  virtual bool vHasFilterSupport() const;                 // false
  virtual bool vHasFastCountSupport() const;              // false
  virtual bool vIsInternalKeyAvailableOnNewObject() const;  // false
  // The number of objects that match prmFilter; the base puts Error ZEPMsg::NotImplemented (3011)
  // into the error slot and answers -1.
  virtual int vGetCount(const std::string& prmFilter) const;
  // What `operator<<(ostream&, const ZEPClass&)` writes; the base nothing.
  virtual void vDump(std::ostream& prmStream, bool prmAttributes) const;

  // --- Building the description ---
  // Error ZEPMsg::ClassLocked (3080) once locked. prmAttributes is an array of prmNbAttr
  // attribute orders (prmResolved) or names (const char*).
  ZEPStatus AddKey(const std::string& prmName, void* prmAttributes, unsigned prmNbAttr, bool prmInternal,
                   bool prmResolved);
  ZEPStatus AddKey(const std::string& KeyName, unsigned int* Attributes, unsigned NbAttr, bool Internal) {
    return AddKey(KeyName, static_cast<void*>(Attributes), NbAttr, Internal, true);
  }
  ZEPStatus AddKey(const std::string& KeyName, const char** Attributes, unsigned NbAttr, bool Internal) {
    return AddKey(KeyName, static_cast<void*>(Attributes), NbAttr, Internal, false);
  }
  // The list has as many entries as key prmForeignIndex of prmForeignClass
  // has attributes. Marks the attributes foreign. Named "FK_" + prmName
  // when the class has an attribute called prmName.
  ZEPStatus AddForeignKey(const std::string& prmName, const ZEPClass& prmForeignClass, unsigned prmForeignIndex,
                          void* prmAttributes, bool prmResolved);
  ZEPStatus AddForeignKey(const std::string& FKeyName, const ZEPClass& FClass, unsigned FIndex,
                          unsigned int* Attributes) {
    return AddForeignKey(FKeyName, FClass, FIndex, static_cast<void*>(Attributes), true);
  }
  ZEPStatus AddForeignKey(const std::string& FKeyName, const ZEPClass& FClass, unsigned FIndex,
                          const char** Attributes) {
    return AddForeignKey(FKeyName, FClass, FIndex, static_cast<void*>(Attributes), false);
  }
  // Checked forms of the array builders: the list's own length counts. A
  // foreign key's list must hold one entry per attribute of the referenced
  // key, else Error ZEPMsg::KeyValueCount (3076) and nothing is added (the array forms above would
  // read past a short array).
  ZEPStatus AddKey(const std::string& KeyName, std::span<const unsigned int> Attributes, bool Internal);
  ZEPStatus AddKey(const std::string& KeyName, std::span<const char* const> Attributes, bool Internal);
  ZEPStatus AddForeignKey(const std::string& FKeyName, const ZEPClass& FClass, unsigned FIndex,
                          std::span<const unsigned int> Attributes);
  ZEPStatus AddForeignKey(const std::string& FKeyName, const ZEPClass& FClass, unsigned FIndex,
                          std::span<const char* const> Attributes);
  // Freezes the description for good.
  void Lock() { locked = true; }
  bool IsLocked() const { return locked; }

  // --- Reading the description ---
  const std::string& GetName() const { return name; }
  bool IsValid() const { return vIsValid(); }
  // False for a null class, else vIsValid(): for callers that hold a
  // pointer that may be null.
  static bool gIsValid(const ZEPClass* prmClass);

  unsigned GetNbAttribute() const { return static_cast<unsigned>(attributeV.size()); }
  const mvvector<ZEPAttribute*>& GetAttributes() const { return attributeV; }
  // The reference getters below cannot answer "none": where the pointer
  // getter answers null they throw the library's status (a ZEPStatus, which
  // ZEP_CATCH_ALL turns back into a status), in every build.
  ZEPAttribute* GetAttributeP(unsigned prmOrder) const;  // null out of range
  // Throws ZEPMsg::AttributeOrderInvalid (3004) out of range.
  // Read per attribute of every object built, copied or saved: inline.
  ZEPAttribute& GetAttribute(unsigned prmOrder) const {
    if (prmOrder >= attributeV.size()) ThrowAttributeOrder(prmOrder);
    return *attributeV[prmOrder];
  }
  // -1 when unknown; without regard to case.
  int GetAttributeOrder(const std::string& prmName) const;
  ZEPAttribute* GetAttributeP(const std::string& prmName) const;  // null when unknown
  // Throws ZEPMsg::AttributeUnknown (3071) when unknown.
  ZEPAttribute& GetAttribute(const std::string& prmName) const;

  unsigned GetNbKey() const { return keyVP ? static_cast<unsigned>(keyVP->size()) : 0; }
  const ZEPKey* GetKeyP(unsigned prmIndex) const;        // null out of range
  // Throws ZEPMsg::KeyIndexInvalid (3024) out of range.
  const ZEPKey& GetKey(unsigned prmIndex) const;
  int GetKeyOrder(const std::string& prmName) const;     // first of that name; -1
  const ZEPKey* GetKeyP(const std::string& prmName) const;
  // The first key that holds this very attribute object; null when none.
  const ZEPKey* GetKeyP(const ZEPAttribute& prmAttribute) const;
  // Throws ZEPMsg::NoKey (3060) when no key holds the attribute.
  const ZEPKey& GetKey(const ZEPAttribute& prmAttribute) const;

  unsigned GetNbForeignKey() const { return foreignKeyVP ? static_cast<unsigned>(foreignKeyVP->size()) : 0; }
  const ZEPForeignKey* GetForeignKeyP(unsigned prmIndex) const;
  // Throws ZEPMsg::ForeignKeyIndexInvalid (3025) out of range.
  const ZEPForeignKey& GetForeignKey(unsigned prmIndex) const;
  int GetForeignKeyOrder(const std::string& prmName) const;
  const ZEPForeignKey* GetForeignKeyP(const std::string& prmName) const;
  const ZEPForeignKey* GetForeignKeyP(const ZEPAttribute& prmAttribute) const;
  // Throws ZEPMsg::ForeignKeyIndexInvalid (3025) when no foreign key holds
  // the attribute.
  const ZEPForeignKey& GetForeignKey(const ZEPAttribute& prmAttribute) const;

  // The condition that selects the object whose key Index has the values
  // prmFields (one per key attribute, in key order). A bad index (ZEPMsg::KeyIndexInvalid, 3024) or
  // a wrong number of values (ZEPMsg::KeyValueCount, 3076) goes to the error slot and gives "":
  // callers must check before they use the text, since "" means no filter.
  std::string ConditionFromKey(unsigned Index, const mvvector<ZEPData>& prmFields) const;
  // The same over foreign key Index (its own attributes); ZEPMsg::ForeignKeyIndexInvalid (3025) for a bad
  // index.
  std::string ConditionFromForeignKey(unsigned Index, const mvvector<ZEPData>& prmFields) const;
  // True when key prmIndex exists and prmFields holds one value per key
  // attribute; otherwise puts ZEPMsg::KeyIndexInvalid (3024) or ZEPMsg::KeyValueCount (3076) into
  // the error slot.
  bool CheckKeyValues(unsigned prmIndex, const mvvector<ZEPData>& prmFields) const;

  // An attribute by name or by a path of keys and foreign keys.
  ZEPAttributeExt GetAttributeExt(const std::string& prmName) const;

  ZEPClass* GetBaseClassP() { return vGetBaseClassP(); }
  const ZEPClass* GetBaseClassP() const { return vGetBaseClassP(); }

  // The owners; not after the class was disconnected.
  ZEPConnection& GetConnection() const { return *connectionSP; }
  ZEPAdapter& GetAdapter() const;

  // The class's user-exit lists: class operations, and its objects'.
  ZEPClassUEList& UE() const { return _DEF_UELISTNAME; }
  ZEPClassObjectUEList& ObjectUE() const { return _ObjectUE; }

  // "NAME has 3 attributes(s)" (or " - Invalid class"), the attribute lines
  // when prmAttributes, then the key and foreign-key sections.
  void Dump(std::ostream& prmStream, bool prmAttributes) const;

  // --- Live objects (ZEPObjectCache.cpp) ---
  // The object whose key prmIndex has the values prmFields (one per key
  // attribute, in key order): with SearchMemory among the live objects, with
  // SearchExternal from the backend (vGetObject), with SearchBoth the backend
  // only when memory has no valid one. Fires OnAfterGetObject. An empty
  // handle when none; a bad index (ZEPMsg::KeyIndexInvalid, 3024), an unreadable class
  // (ZEPMsg::ClassNotReadable, 3054) or a wrong number of values (ZEPMsg::KeyValueCount, 3076)
  // go to the error slot.
  ZEPObject GetObject(unsigned prmIndex, const mvvector<ZEPData>& prmFields, ZEP::SearchScope prmScope);
  ZEPObject GetObject(unsigned prmIndex, ZEPData prmField, ZEP::SearchScope prmScope);
  // vGetObject(prmCond); never searches memory.
  ZEPObject GetObject(const std::string& prmCond, ZEP::SearchScope prmScope);

  // --- Object operations (ZEPClassObjects.cpp) ---
  // Each checks the class first: an unreadable class answers ZEPMsg::ClassNotReadable (3054), an
  // unwritable one ZEPMsg::ClassNotWritable (3055); operations that return a handle put their failure
  // into the error slot and return an empty handle.
  //
  // The objects that prmCondition selects (all for ""), ordered by
  // prmOrderBy, read prmBatch at a time by the backend. A condition needs
  // vHasFilterSupport(), an order vHasOrderBySupport() (ZEPMsg::FilterNotSupported, 3056).
  ZEPIterator GetIterator(const std::string& prmCondition, const std::string& prmOrderBy, unsigned prmBatch);
  ZEPIterator GetIterator(const std::string& prmCondition, unsigned prmBatch);
  ZEPIterator GetIterator(unsigned prmBatch);
  // One step per tuple of key values of key prmKeyPos (ZEPMsg::KeyIndexInvalid (3024) for a bad
  // index): the object found (memory, then backend) or an empty handle.
  ZEPIterator GetIterator(unsigned prmKeyPos, const mvvector<mvvector<ZEPData>>& prmKeyList, unsigned prmBatch);
  // A new object, through the object user exits: an OnBeforeNewObject exit
  // may supply it, which skips vNewObject; the OnAfter exits always run.
  // A status that is not Ok goes to the error slot.
  ZEPObject NewObject();
  // A new object made from the one that key prmIndex with prmFields
  // designates (ZEPMsg::ObjectNotFound (3085) when there is none): with prmNative the adapter's own
  // copy (vDuplicateObject, no user exits), else NewObject() and a deep
  // copy through the automatic same-class match, whose entries copy nothing
  // from a template unless the create-match exits add template entries.
  ZEPObject NewObject(unsigned prmIndex, const mvvector<ZEPData>& prmFields, ZEP::SearchScope prmScope,
                      bool prmNative);
  // A copy of prmSource, hookable like NewObject().
  ZEPObject DuplicateObject(const ZEPObject& prmSource);
  // Deletes the object that key prmIndex with prmFields designates, through
  // the class user exits (ZEPClassUE). A bad index (ZEPMsg::KeyIndexInvalid, 3024) or a wrong number
  // of values (ZEPMsg::KeyValueCount, 3076) fails before anything is asked. The live objects are
  // not touched. The base delete fails with ZEPMsg::ObjectNotFound (3085) when the backend says
  // it removed nothing: no object has those values as the backend compares them.
  ZEPStatus DeleteObject(unsigned prmIndex, const mvvector<ZEPData>& prmFields);
  // Deletes the objects that prmCondition selects ("" for all of them),
  // through the class user exits; an OnBefore exit may rewrite the
  // condition, and the delete and the OnAfter exits see its text.
  ZEPStatus DeleteObjects(std::string prmCondition);
  // How many objects the last DeleteObjects removed, as the backend counted
  // them: a delete by condition is one statement, which names no object,
  // so this is all its caller learns of what went. -1 when it was not said
  // (an exit skipped the default delete, or the adapter does not count).
  long GetDeletedCount() const { return deletedCount; }
  // Fills prmKeyData with the key values by which the target of prmSource
  // is looked up in this class: chooses the key (prmKeyPos, else the key
  // the match resolved; ZEPMsg::NoKey (3060) when neither is a key of this class), sizes
  // prmKeyData to it and reads each value from prmSource through the info
  // of the match that feeds that key attribute, converted to its type. A
  // value that cannot be read (no info, a broken foreign path) fails with
  // ZEPMsg::NoKey (3060) rather than leave a value that finds nothing. The match is
  // prmMatchP, which must join prmSource's class to this class (ZEPMsg::MatchMismatch, 3077), or
  // the stored match of the two classes (ZEPMsg::NoMatch (3061) when there is none; an
  // empty prmSource puts ZEPMsg::InvalidObject (3021) into the error slot and has none).
  ZEPStatus GetObjectKey(mvvector<ZEPData>& prmKeyData, const ZEPObject& prmSource, const ZEPMatch* prmMatchP,
                         unsigned prmKeyPos);

  // --- Class properties (ZEPClassProperties.cpp) ---
  // Changes go to the class's own collection (vInternalGetClassProperties);
  // a class without one answers every change with Error ZEPMsg::NotImplemented (3011).
  virtual ZEPStatus vAddClassProperty(const ZEPProperty& prmProperty);
  virtual ZEPStatus vDelClassProperty(const std::string& prmName);
  virtual ZEPStatus vSetClassProperties(const ZEPCollection<ZEPProperty>& prmProperties);
  virtual ZEPStatus vSetClassProperty(const std::string& prmName, const ZEPData& prmValue);
  // The class's properties, or one shared empty collection.
  virtual const ZEPCollection<ZEPProperty>& vGetClassProperties() const;
  // The property of that name (without regard to case), else
  // ZEPProperty::gInvalidElement().
  virtual const ZEPProperty& vGetClassProperty(const std::string& prmName) const;
  // Success; nothing changed.
  virtual ZEPStatus vEvalClassProperties(ZEPCollection<ZEPProperty>& prmProperties) const;

  // True when C1's level is below C2's.
  static bool ByLevel(const ZEPClass* C1, const ZEPClass* C2) { return C1->vGetLevel() < C2->vGetLevel(); }

 protected:
  // Takes a counted reference to the connection. No attributes, keys or
  // objects; unlocked; count 0.
  ZEPClass(ZEPConnection& prmConnection, const std::string& prmName);

  void SetName(const std::string& prmName) { name = prmName; }
  // Appends the attribute and sets its order; Error ZEPMsg::ClassLocked (3080) once locked.
  ZEPStatus AddAttribute(ZEPAttribute& prmAttribute);

  // --- Virtual operations reached through public wrappers ---
  virtual bool vIsValid() const = 0;
  // A new object of the class; the base body puts Error ZEPMsg::NotImplemented (3011) into the error
  // slot and returns an empty handle.
  virtual ZEPObject vNewObject() = 0;
  // The base puts Error ZEPMsg::NotImplemented (3011) into the error slot, returns an empty handle.
  virtual ZEPObject vDuplicateObject(const ZEPObject& prmSource);
  // The backend's object by key values (checked by the caller) and by
  // condition.
  virtual ZEPObject vGetObject(unsigned prmIndex, const mvvector<ZEPData>& prmFields);
  virtual ZEPObject vGetObject(const std::string& prmCond);
  // The base bodies of these four build on the filtered iterator (the next
  // slot) and the condition of key values: lookups take the first object
  // the iterator yields (Warning ZEPMsg::SeveralObjects (3068) into the error slot when there are
  // more), deletes delete each object it yields through the object's own
  // Delete. An adapter overrides the object's vDelete or one of the class's
  // deletes, or a delete would reach itself again: that is refused with
  // ZEPMsg::NotImplemented (3011). An adapter's vDeleteObjects tells how
  // many objects it removed through SetDeletedCount; the base body counts
  // the objects whose delete succeeded.
  virtual ZEPStatus vDeleteObject(unsigned prmIndex, const mvvector<ZEPData>& prmFields);
  virtual ZEPStatus vDeleteObjects(const std::string& prmCondition);
  void SetDeletedCount(long prmCount) { deletedCount = prmCount; }
  virtual ZEPIterator vGetIterator(unsigned prmKeyPos, const mvvector<mvvector<ZEPData>>& prmKeyList,
                                   unsigned prmBatch);
  // The adapter's iterator over the objects that prmFilter selects; the
  // base puts Error ZEPMsg::NotImplemented (3011) into the error slot and returns an empty handle.
  virtual ZEPIterator vGetIterator(const std::string& prmFilter, const std::string& prmOrderBy,
                                   unsigned prmReadSize);
  // The condition text of key values: "ID = 7 AND NAME = 'O''Hara'". The
  // caller has checked that prmFields holds one value per key attribute.
  virtual std::string vConditionFromKey(const ZEPKey& prmKey, const mvvector<ZEPData>& prmFields) const;
  virtual ZEPClass* vGetBaseClassP();                     // null
  virtual const ZEPClass* vGetBaseClassP() const;         // slot above

 private:
  // The handles' reference protocol and the connection's close reach the
  // cache; tests reach Disconnect through ZEPClassTestHook. The iterator
  // handle reads the connection, which a closed connection leaves null.
  friend class ZEPIterator;
  friend class ZEPObject;
  friend class ZEPInternalObject;
  friend class ZEPConnection;
  friend struct ZEPClassTestHook;

  // --- Live-object cache (ZEPObjectCache.cpp) ---
  // Registers an object that got its first handle (not while lockKeys).
  // The caller holds the cache's lock (the handle that took the reference).
  void AddObject(ZEPInternalObject* objectP);
  // Unregisters an object, and frees it when its count is 0.
  void RemoveObject(ZEPInternalObject* objectP);
  // The same for a caller that holds this class and the cache's lock (the
  // handle that dropped the last reference).
  void RemoveObjectHeld(ZEPInternalObject* objectP);
  // Sizes the key sets to the keys and fills the set of key prmIndex from
  // every live object when it is empty (none for -1).
  void ValidateIndex(int prmIndex);
  // Detaches every live object, empties the cache and releases the
  // connection; Warnings ZEPMsg::LiveObjectRemains (3094) and ZEPMsg::ClassStillReferenced (3093)
  // in the development environment.
  ZEPStatus Disconnect();

  // The failure of GetAttribute for an order beyond the attributes.
  [[noreturn]] void ThrowAttributeOrder(unsigned prmOrder) const;

  // The class's own property collection; null (the base) when it has none.
  virtual const ZEPCollection<ZEPProperty>* vInternalGetClassProperties() const;
  virtual ZEPCollection<ZEPProperty>* vInternalGetClassProperties();

  // The attribute orders of a new key, or the first failure.
  ZEPStatus CreateAttributeVector(mvvector<unsigned int>& prmResult, void* prmAttributes, unsigned prmNbAttr,
                                  bool prmResolved) const;
  // False when a checked foreign-key list has not one entry per attribute
  // of the referenced key (true when an earlier check refuses anyway).
  bool ForeignListFits(const ZEPClass& prmForeignClass, unsigned prmForeignIndex, std::size_t prmSize) const;

  MVSmartPtr<ZEPConnection> connectionSP;
  std::string name;
  mvvector<ZEPAttribute*> attributeV;
  mutable std::unique_ptr<AttributeIndex> attrIndexP;
  std::unique_ptr<mvvector<ZEPKey>> keyVP;
  std::unique_ptr<mvvector<ZEPForeignKey>> foreignKeyVP;
  bool locked;
  mutable ZEPClassUEList _DEF_UELISTNAME;
  mutable ZEPClassObjectUEList _ObjectUE;
  ZEPObjectCache cache;
  // The base delete bodies that are running on this class (DeleteGuard in
  // ZEPClassObjects.cpp).
  unsigned char deleteGuard = 0;
  // See GetDeletedCount.
  long deletedCount = -1;
};

// Dump(prmStream, true); "Null class" for a null pointer.
std::ostream& operator<<(std::ostream& prmStream, const ZEPClass* prmClass);
// vDump(prmStream, true).
std::ostream& operator<<(std::ostream& prmStream, const ZEPClass& prmClass);

#endif  // ZEPLIB_ZEPCLASS_H
