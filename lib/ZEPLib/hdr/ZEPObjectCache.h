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

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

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

  std::unique_ptr<std::unordered_set<ZEPInternalObject*>> objectVP;  // registered objects
  bool lockKeys;                                             // re-entry guard
  std::unique_ptr<mvvector<KeySet>> keysVP;                  // one set per key
  std::recursive_mutex mutex;                                // counts and cache
};

#endif  // ZEPLIB_ZEPOBJECTCACHE_H
