// ZEPObjectCache: the state of a class's cache of live objects.
//
// Every ZEPClass holds one. The cache knows every object of the class that
// some handle holds (objectVP; walked in address order) and, per key of the class,
// the objects filed by the text of that key ("-" between the values). A key's
// set is filled from all live objects by the first lookup that needs it;
// afterwards each object that gets its first handle and is not new enters
// every filled set. One object per text is findable.
//
// Each object is filed under the text its key had when it was filed, and the
// set remembers that text: an object whose key changed since is still taken
// out of the set when it goes, and a lookup that meets it under its old text
// takes it for a miss.
//
// The operations are ZEPClass members (AddObject, RemoveObject,
// ValidateIndex, Disconnect, GetObject); this class only holds their state
// and the class's recursive lock, which the handles' reference protocol
// takes too.
#ifndef ZEPLIB_ZEPOBJECTCACHE_H
#define ZEPLIB_ZEPOBJECTCACHE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "mvvector.h"

class ZEPInternalObject;

class ZEPObjectCache {
 public:
  ZEPObjectCache();
  ~ZEPObjectCache();
  ZEPObjectCache(const ZEPObjectCache&) = delete;
  ZEPObjectCache& operator=(const ZEPObjectCache&) = delete;

 private:
  friend class ZEPClass;
  friend class ZEPObject;

  // The objects of one key by the text they were filed under, and the text
  // each filed object was filed under.
  struct KeySet {
    // Hashed: an object enters and leaves at every handle's life, and no
    // walk needs an order.
    std::unordered_map<std::string, ZEPInternalObject*> byText;
    std::unordered_map<const ZEPInternalObject*, std::string> textOf;

    bool empty() const { return byText.empty(); }
    // Files prmObject under prmText unless another object holds that text.
    void File(ZEPInternalObject* prmObject, const std::string& prmText);
    // Erases the entry of prmText, whichever object it holds.
    void EraseText(const std::string& prmText);
    // Erases the entry prmObject was filed under, if it still holds it.
    void EraseObject(const ZEPInternalObject* prmObject);
  };

  // The addresses of the registered objects, in one flat table (open
  // addressing, linear probing, erased slots marked): every object enters
  // and leaves once in its life, which allocates nothing here. Addresses
  // are compared, never followed, so an address may be tested after its
  // object was freed.
  class AddressSet {
   public:
    // False when prmObject is in the set already.
    bool insert(ZEPInternalObject* prmObject);
    // False when prmObject is not in the set.
    bool erase(const ZEPInternalObject* prmObject);
    bool contains(const ZEPInternalObject* prmObject) const;
    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }
    // The members, in no order.
    std::vector<ZEPInternalObject*> Items() const;

   private:
    // The slot that holds prmObject, or the end when it is not there.
    std::size_t Find(const ZEPInternalObject* prmObject) const;
    std::size_t Start(const ZEPInternalObject* prmObject) const;
    // A table of prmSize slots (a power of two) with the members only.
    void Rehash(std::size_t prmSize);

    std::vector<std::uintptr_t> slots;  // 0 empty, Erased, else an address
    std::size_t count = 0;              // members
    std::size_t used = 0;               // members and erased slots
  };

  std::unique_ptr<AddressSet> objectVP;  // registered objects
  bool lockKeys;                                             // re-entry guard
  std::unique_ptr<mvvector<KeySet>> keysVP;                  // one set per key
  std::recursive_mutex mutex;                                // counts and cache
};

#endif  // ZEPLIB_ZEPOBJECTCACHE_H
