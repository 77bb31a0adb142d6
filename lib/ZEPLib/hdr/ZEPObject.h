// ZEPObject, ZEPInternalObject: a counted handle of one pointer, and the
// object behind it that an adapter implements.
//
// Reference protocol. An object is made with a count of 0 and handed out at
// once as a handle (ZEPInternalObject::NewObject). Every handle that takes
// the object adds a reference; the first one registers the object in its
// class's cache of live objects (ZEPClass::AddObject). Every handle that lets
// go drops one; the last one has the class take the object out of the cache
// and free it (ZEPClass::RemoveObject). Assignment takes the new reference
// before it drops the old one, so a handle that lives inside the released
// object (a vector element, a cached referenced object) is read while it is
// still alive. The count and the cache are guarded by the class's recursive
// lock, so handles on the objects of one class may be copied and dropped on
// several threads.
//
// A class that is disconnected (its connection closed) detaches the objects
// that are still held: they lose their class, GetClassP, GetConnectionP and
// GetAdapterP answer null, and their last handle frees them directly. Using
// a detached object for anything else than releasing it is not supported.
//
// An *empty* handle holds no object; an *unusable* one is empty or holds an
// object whose vIsValid() is false. Operations that return a value, a handle
// or a flag report an empty handle by putting Error ZEPMsg::InvalidObject (3021) into the library's
// error slot (ZEPAdapter::gGetError); those that return a status return
// Error ZEPMsg::InvalidObject (3021) for an unusable handle.
//
// Each foreign key of an object keeps the referenced object it last looked
// up (GetForeignObject). Any write to an attribute of that foreign key
// through this interface forgets it, so the next lookup follows the new
// values. The cached handles keep the referenced objects alive: objects that
// refer to themselves, or to each other, through a looked-up foreign key are
// only freed when the cycle is broken by such a write.
#ifndef ZEPLIB_ZEPOBJECT_H
#define ZEPLIB_ZEPOBJECT_H

#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "MVSmartPtr.h"
#include "ZEPData.h"
#include "ZEPStatus.h"
#include "mvvector.h"

class ZEPAdapter;
class ZEPClass;
class ZEPConnection;
class ZEPForeignKey;
class ZEPInternalObject;
class ZEPIterator;
class ZEPMatch;
class ZEPVector;

class ZEPObject {
 public:
  // The whole of a Vector attribute: GetData(attr, 0, AllElements).
  static constexpr unsigned AllElements = ~0u;

  ZEPObject() noexcept : objectP(nullptr) {}
  ZEPObject(const ZEPObject& prmOther);
  // Moves keep the count: the source becomes empty.
  ZEPObject(ZEPObject&& prmOther) noexcept : objectP(prmOther.objectP) { prmOther.objectP = nullptr; }
  ZEPObject& operator=(const ZEPObject& prmOther);
  ZEPObject& operator=(ZEPObject&& prmOther) noexcept;
  // Most handles that go are empty (moved from, or never set): those cost
  // no call.
  ~ZEPObject() {
    if (objectP != nullptr) DeleteRef();
  }

  // --- State ---
  // False when empty, else the object's vIsValid().
  bool IsValid() const;
  // Empty: ZEPMsg::InvalidObject (3021) into the slot, false. Does not ask vIsValid().
  bool Validate() const;
  ZEPInternalObject* GetInternalObjectP() const { return objectP; }
  // Empty: ZEPMsg::InvalidObject (3021) into the slot, null. Detached objects answer null.
  ZEPClass* GetClassP() const;
  ZEPConnection* GetConnectionP() const;
  ZEPAdapter* GetAdapterP() const;
  // Empty: ZEPMsg::InvalidObject (3021) into the slot; IsNew answers true, the others false.
  bool IsNew() const;
  bool IsModified() const;
  bool IsReadable() const;
  bool IsWritable() const;

  // --- Attributes (empty: ZEPMsg::InvalidObject (3021) into the slot and Undefined, 0, or empty) ---
  // prmBegin and prmNbElm select elements of a Vector attribute.
  ZEPData GetData(const std::string& prmAttrName, unsigned prmBegin = 0, unsigned prmNbElm = AllElements) const;
  ZEPData GetData(unsigned prmAttrPos, unsigned prmBegin = 0, unsigned prmNbElm = AllElements) const;
  unsigned GetCount(const std::string& prmAttrName) const;
  unsigned GetCount(unsigned prmAttrPos) const;
  // The element of a Vector attribute whose key prmKeyPos has prmValues.
  ZEPObject GetVectorData(const std::string& prmAttrName, unsigned prmKeyPos,
                          const mvvector<ZEPData>& prmValues) const;
  ZEPObject GetVectorData(unsigned prmAttrPos, unsigned prmKeyPos, const mvvector<ZEPData>& prmValues) const;

  // --- Operations that return a status (unusable: Error ZEPMsg::InvalidObject (3021)) ---
  // Writing an attribute of a foreign key forgets that key's cached object.
  ZEPStatus SetData(const std::string& prmAttrName, const ZEPData& prmValue);
  ZEPStatus SetData(unsigned prmAttrPos, const ZEPData& prmValue);
  // prmObjPos -1 means the end.
  ZEPStatus AddVectorData(const std::string& prmAttrName, const ZEPObject& prmObj, int prmObjPos = -1);
  ZEPStatus AddVectorData(unsigned prmAttrPos, const ZEPObject& prmObj, int prmObjPos = -1);
  ZEPStatus DelVectorData(const std::string& prmAttrName, int prmObjPos);
  ZEPStatus DelVectorData(unsigned prmAttrPos, int prmObjPos);
  ZEPStatus DelVectorData(const std::string& prmAttrName, unsigned prmKeyPos, const mvvector<ZEPData>& prmValues);
  ZEPStatus DelVectorData(unsigned prmAttrPos, unsigned prmKeyPos, const mvvector<ZEPData>& prmValues);
  // Loads the sub-objects of this object, or of every object of prmVector
  // in one request.
  ZEPStatus DeepLoad() const;
  ZEPStatus DeepLoad(const ZEPVector& prmVector) const;

  // --- Keys and references (see ZEPInternalObject) ---
  ZEPStatus GetKey(unsigned prmKeyPos, mvvector<ZEPData>& prmKeyValues) const;
  ZEPStatus SetKey(unsigned prmKeyPos, const mvvector<ZEPData>& prmKeyValues);
  ZEPStatus GetForeignKey(unsigned prmFKeyPos, mvvector<ZEPData>& prmKeyValues) const;
  ZEPStatus SetForeignKey(unsigned prmFKeyPos, const mvvector<ZEPData>& prmKeyValues);
  ZEPStatus SetForeignKey(unsigned prmFKeyPos, unsigned prmFClassKeyPos, const mvvector<ZEPData>& prmKeyValues);
  ZEPStatus SetForeignKey(unsigned prmFKeyPos, const ZEPObject& prmForeignObject);
  ZEPStatus SetForeignKey(unsigned prmFKeyPos, const std::string& prmCondition);
  // Empty: ZEPMsg::InvalidObject (3021) into the slot and an empty handle.
  ZEPObject GetForeignObject(unsigned prmKeyPos) const;
  ZEPObject GetForeignObject(const mvvector<const ZEPForeignKey*>& prmPath) const;

  // --- Copying (ZEPObjectCopy.cpp) ---
  // Fills this object with the values of prmSource through prmMatching (by
  // default the stored or new match of the two classes), entry by entry as
  // the match's active bits allow for this pair of objects, between the
  // match's OnBeforeCopyFrom and OnAfterCopyFrom exits. prmDeep false
  // leaves Vector attributes alone. Errors ZEPMsg::InvalidSourceObject (3027: source unusable),
  // ZEPMsg::InvalidObject (3021) (this object unusable), ZEPMsg::NoMatch (3061: no match),
  // ZEPMsg::MatchMismatch (3077: a match of other classes); failed writes are collected, and a
  // Fatal one ends the copy.
  ZEPStatus CopyFrom(const ZEPObject& prmSource, bool prmDeep, const ZEPMatch* prmMatching);
  // The same from the iterator's current object.
  ZEPStatus CopyFrom(const ZEPIterator& prmSource, bool prmDeep, const ZEPMatch* prmMatching);

  // --- Saving and deleting, with the class's object user exits ---
  // OnBeforeSaveObject exits, vSave() unless they left an Error, a Fatal
  // or the skip marker ZEPMsg::SkipDefault (3088), OnAfterSaveObject exits.
  // The exits' marker is removed; when it skipped vSave() and no error
  // came, the status holds ZEPMsg::SkipDefault (3088) at severity Ok: not a
  // failure, but nothing was written (the transfer counts the object as
  // skipped).
  ZEPStatus Save();
  // The same with the delete exits; the default takes the object out of
  // its class's cache (for good) before vDelete().
  ZEPStatus Delete();

  // --- Texts ---
  // The values of key prmKeyPos joined with prmSep. Empty: ZEPMsg::InvalidObject (3021), "".
  std::string GetUniqueKey(unsigned prmKeyPos, const std::string& prmSep) const;
  // The first key that is not internal (key 0 when all are), or the dump
  // row when the class has no key. Unusable: "".
  std::string GetUniqueKey(const std::string& prmSep) const;
  // What the values of key prmKeyPos are compared by (ZEPKeyIdentity); for
  // comparing, never for showing. Empty: ZEPMsg::InvalidObject (3021), "".
  std::string GetKeyIdentity(unsigned prmKeyPos) const;
  // prmLevel tabs, then the values of the attributes that are not vectors,
  // comma-separated by position, with CR and LF written as '\'; with
  // prmDeep each Vector attribute follows as a block one level deeper.
  // No end of line after the row. Unusable: the line "Invalid object".
  void Dump(std::ostream& prmStream, bool prmDeep = false, int prmLevel = 0) const;

  // Identity, and order by address.
  bool operator==(const ZEPObject& prmOther) const { return objectP == prmOther.objectP; }
  bool operator!=(const ZEPObject& prmOther) const { return objectP != prmOther.objectP; }
  bool operator<(const ZEPObject& prmOther) const { return objectP < prmOther.objectP; }

 private:
  friend class ZEPInternalObject;
  // Takes a reference on prmObjectP (made only through NewObject).
  explicit ZEPObject(ZEPInternalObject* prmObjectP);
  void AddRef();
  void DeleteRef();
  // Drops one reference on prmObject: the last one has the class take it
  // out of the cache and free it, or frees a detached object directly.
  static void Release(ZEPInternalObject* prmObject);
  // False for an empty handle, after putting ZEPMsg::InvalidObject (3021) into the error slot.
  bool Check() const;
  // True when the handle holds an object that answers vIsValid().
  bool Usable() const;

  ZEPInternalObject* objectP;
};

// Dump(prmStream, false, 0).
std::ostream& operator<<(std::ostream& prmStream, const ZEPObject& prmObject);

// The identity of a list of key values: a text that two lists share only
// when they hold as many values and each value equals the one at its place
// in the other list. A value without one (Null, Undefined, and the no-date
// DateTime, which a key condition takes for Null) equals only another such;
// a Float equals the same number (all its digits, where its text keeps six
// decimals); any other value equals one of the same text, whatever its type
// (12 and "12"). Unlike the joined text of GetUniqueKey, which messages, logs and
// scripts show, ("a-b", "c") and ("a", "b-c") differ, and so do ("", "")
// and (Null, Null). Keys are filed, looked up and compared by it; it is
// not for showing (it holds NUL characters).
std::string ZEPKeyIdentity(const mvvector<ZEPData>& prmValues);
// Appends the identity of one value of a key to prmIdentity.
void ZEPAppendKeyIdentity(std::string& prmIdentity, const ZEPData& prmValue);

// ---------------------------------------------------------------------------
// The object behind handles; adapters derive it (or ZEPInternalObjectImpl)
// and override the protected v operations. Every attribute operation exists
// by name and by order: the base of the name form turns the name into the
// order with the class's GetAttributeOrder and calls the order form, so an
// override of the order form serves both. A class that overrides an order
// form adds `using ZEPInternalObject::vX;` to keep the name form visible.
//
// The defaults: vIsValid true, vIsReadable/vIsWritable false, vGetCount 0,
// vGetVectorData an empty handle, vDelete deletes through the class by key
// 0 (Error ZEPMsg::NoKey (3060) without keys), and Error ZEPMsg::NotImplemented (3011: not
// implemented) for vSave, vDeepLoad, vSetData and the vector operations.
class ZEPInternalObject {
 public:
  // A new handle on this object.
  ZEPObject NewObject() { return ZEPObject(this); }
  // The count of handles. AddRef is the raw count, without the cache: use
  // handles instead.
  unsigned AddRef() { return counter.fetch_add(1, std::memory_order_relaxed) + 1; }
  unsigned GetRefCount() const { return counter.load(std::memory_order_relaxed); }
  // Drops one count and returns the new one. Handles call it under the
  // class's lock for a count that may reach 0 only; a handle dropped while
  // others remain takes its count off directly.
  virtual unsigned DeleteRef() { return counter.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  // --- Keys ---
  // The values of key prmKeyPos, in key order (Error ZEPMsg::KeyIndexInvalid (3024) for a bad index,
  // prmKeyValues untouched then).
  ZEPStatus GetKey(unsigned prmKeyPos, mvvector<ZEPData>& prmKeyValues) const;
  // Sets every attribute of the key it can and returns all failures (ZEPMsg::KeyIndexInvalid (3024),
  // ZEPMsg::KeyValueCount (3076) for a wrong number of values: nothing is set then).
  ZEPStatus SetKey(unsigned prmKeyPos, const mvvector<ZEPData>& prmKeyValues);
  // The values of foreign key prmFKeyPos (Error ZEPMsg::ForeignKeyIndexInvalid (3025) for a bad index).
  ZEPStatus GetForeignKey(unsigned prmFKeyPos, mvvector<ZEPData>& prmKeyValues) const;
  // From the values of the referenced key.
  ZEPStatus SetForeignKey(unsigned prmFKeyPos, const mvvector<ZEPData>& prmKeyValues);
  // From the values of key prmFClassKeyPos of the referenced class: another
  // key than the referenced one is looked up (memory, then the backend).
  ZEPStatus SetForeignKey(unsigned prmFKeyPos, unsigned prmFClassKeyPos, const mvvector<ZEPData>& prmKeyValues);
  // From a referenced object (Error ZEPMsg::NoMatch (3061) for an object of another class).
  ZEPStatus SetForeignKey(unsigned prmFKeyPos, const ZEPObject& prmForeignObject);
  // From the one object that a backend condition selects (ZEPMsg::ObjectNotFound (3085) none,
  // ZEPMsg::SeveralObjects (3068) several).
  ZEPStatus SetForeignKey(unsigned prmFKeyPos, const std::string& prmCondition);
  // The object that foreign key prmKeyPos refers to, looked up once and
  // kept until an attribute of the key is written; empty when none. A bad
  // index puts ZEPMsg::KeyIndexInvalid (3024) into the error slot.
  virtual ZEPObject GetForeignObject(unsigned prmKeyPos) const;
  // Follows the foreign keys of prmPath (the first one of this object's
  // class, each next one of the class the previous one refers to); an
  // empty handle as soon as the path breaks; this object for an empty path.
  ZEPObject GetForeignObject(const mvvector<const ZEPForeignKey*>& prmPath) const;

  // The values of key prmKeyPos as text ("" for Null) joined with prmSep;
  // "" with the failure in the error slot when the key cannot be read.
  std::string GetUniqueKey(unsigned prmKeyPos, const std::string& prmSep) const;
  // The identity of the values of key prmKeyPos (ZEPKeyIdentity); "" with
  // the failure in the error slot when the key cannot be read.
  std::string GetKeyIdentity(unsigned prmKeyPos) const;

  // Writes one attribute (vSetData) and forgets the cached referenced
  // object of every foreign key that holds it. Code that writes attributes
  // of an object goes through here (or the handle's SetData).
  ZEPStatus SetData(unsigned prmAttrPos, const ZEPData& prmValue);
  // Forgets the cached referenced object of every foreign key that holds
  // the attribute prmAttrPos; for writers that call vSetData directly.
  void ForgetForeignObjects(unsigned prmAttrPos) const;

 protected:
  // Counts a reference on the class; count 0, no referenced objects yet.
  explicit ZEPInternalObject(ZEPClass& prmClass);
  // A new object of the same class: count 0, no referenced objects.
  ZEPInternalObject(const ZEPInternalObject& prmOther);
  // Releases the cached referenced objects, then the class.
  virtual ~ZEPInternalObject();

  // --- Virtual operations, in slot order ---
  virtual bool vIsValid() const;
  virtual bool vIsNew() const = 0;
  virtual bool vIsModified() const = 0;
  virtual bool vIsReadable() const;
  virtual bool vIsWritable() const;
  virtual ZEPStatus vDelete();
  virtual ZEPStatus vSave();
  virtual ZEPStatus vDeepLoad(const ZEPVector& prmVector) const;
  virtual ZEPStatus vDeepLoad() const;
  virtual unsigned vGetCount(const std::string& prmAttrName) const;
  virtual unsigned vGetCount(unsigned prmAttrPos) const;
  virtual ZEPData vGetData(const std::string& prmAttrName, unsigned prmBegin, unsigned prmNbElm) const;
  virtual ZEPData vGetData(unsigned prmAttrPos, unsigned prmBegin, unsigned prmNbElm) const = 0;
  virtual ZEPStatus vSetData(const std::string& prmAttrName, const ZEPData& prmValue);
  virtual ZEPStatus vSetData(unsigned prmAttrPos, const ZEPData& prmValue);
  virtual ZEPObject vGetVectorData(const std::string& prmAttrName, unsigned prmKeyPos,
                                   const mvvector<ZEPData>& prmValues) const;
  virtual ZEPObject vGetVectorData(unsigned prmAttrPos, unsigned prmKeyPos,
                                   const mvvector<ZEPData>& prmValues) const;
  virtual ZEPStatus vAddVectorData(const std::string& prmAttrName, const ZEPObject& prmObj, int prmObjPos);
  virtual ZEPStatus vAddVectorData(unsigned prmAttrPos, const ZEPObject& prmObj, int prmObjPos);
  virtual ZEPStatus vDelVectorData(const std::string& prmAttrName, unsigned prmKeyPos,
                                   const mvvector<ZEPData>& prmValues);
  virtual ZEPStatus vDelVectorData(unsigned prmAttrPos, unsigned prmKeyPos, const mvvector<ZEPData>& prmValues);
  virtual ZEPStatus vDelVectorData(const std::string& prmAttrName, int prmObjPos);
  virtual ZEPStatus vDelVectorData(unsigned prmAttrPos, int prmObjPos);
  // The three ways of setting a foreign key, after the index check.
  virtual ZEPStatus vSetForeignKey(unsigned prmFKeyPos, const std::string& prmCondition);
  virtual ZEPStatus vSetForeignKey(unsigned prmFKeyPos, const ZEPObject& prmForeignObject);
  virtual ZEPStatus vSetForeignKey(unsigned prmFKeyPos, unsigned prmFClassKeyPos,
                                   const mvvector<ZEPData>& prmKeyValues);

  // The owners. Not on a detached object (GetClassP() is null then).
  ZEPClass& GetClass() const { return *classSP; }
  ZEPConnection& GetConnection() const;
  ZEPAdapter& GetAdapter() const;
  ZEPClass* GetClassP() const { return classSP.GetPtr(); }

  // The rest of the condition form of SetForeignKey once the iterator over
  // the referenced class is made: the one object it yields sets the key.
  ZEPStatus SetForeignKeyFromIterator(unsigned prmFKeyPos, ZEPIterator& prmIterator);

 private:
  friend class ZEPObject;
  friend class ZEPClass;
  ZEPInternalObject& operator=(const ZEPInternalObject&) = delete;

  // Detaches the object from its class; in the development environment a
  // Warning ZEPMsg::LiveObjectRemains (3094) that names the object.
  ZEPStatus Disconnect();

  // One cached referenced object per foreign key; made by the first lookup.
  typedef std::vector<std::unique_ptr<ZEPObject>> ForeignObjects;

  // Changed without the class's lock while it stays above 0 (a handle
  // copied or dropped beside others); its steps from 0 to 1 and from 1 to 0
  // enter and leave the cache, under the lock.
  std::atomic<unsigned> counter;
  MVSmartPtr<ZEPClass> classSP;
  mutable std::unique_ptr<ForeignObjects> objectsP;
};

// Asked before nearly every operation of a handle.
inline bool ZEPObject::Usable() const { return objectP != nullptr && objectP->vIsValid(); }

#endif  // ZEPLIB_ZEPOBJECT_H
