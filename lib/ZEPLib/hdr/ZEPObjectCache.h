// ZEPObjectCache: the state of a class's cache of live objects.
//
// Every ZEPClass holds one. The cache knows every object of the class that
// some handle holds (objectVP; walked in address order) and, per key of the class,
// the objects filed by the text of that key (the identity of its values,
// ZEPKeyIdentity, so that two lists of values share a text only when they
// are equal). A key's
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

  // An open-addressed index of entry numbers (linear probing): a slot holds
  // EmptySlot, ErasedSlot or an entry number plus 2. At most half of the
  // slots are in use, members or erased.
  class SlotTable {
   public:
    static constexpr std::uint32_t EmptySlot = 0;
    static constexpr std::uint32_t ErasedSlot = 1;

    std::size_t size() const { return count; }
    // What Find answers for no slot.
    std::size_t End() const { return slots.size(); }
    std::uint32_t EntryAt(std::size_t prmSlot) const { return slots[prmSlot] - 2; }
    // The slot of the member that prmMatch(entry) accepts, or End().
    template <class Match>
    std::size_t Find(std::size_t prmHash, Match prmMatch) const;
    // Room for one more member; prmHashOf(entry) gives the hash of a member
    // when the table is rebuilt.
    template <class HashOf>
    void MakeRoom(HashOf prmHashOf);
    // Adds prmEntry, which is not in the table, after MakeRoom.
    void Place(std::size_t prmHash, std::uint32_t prmEntry);
    void Erase(std::size_t prmSlot);

   private:
    std::vector<std::uint32_t> slots;
    std::size_t used = 0;   // members and erased slots
    std::size_t count = 0;  // members
  };

  // The objects of one key by the text they were filed under, and the text
  // each filed object was filed under. Entries live in one vector and are
  // found through two flat indexes, by text and by object, so that filing
  // and unfiling an object (done as it enters and leaves the cache, for
  // every object a lookup by key may find) allocates nothing once the set
  // has grown. An object filed anew under another text keeps its older
  // entry under that text, but is known by the new one.
  class KeySet {
   public:
    bool empty() const { return byText.size() == 0; }
    // Files prmObject under prmText unless another object holds that text.
    void File(ZEPInternalObject* prmObject, const std::string& prmText);
    // The object filed under prmText, or null.
    ZEPInternalObject* Find(const std::string& prmText) const;
    // Erases the entry of prmText, whichever object it holds; that object
    // is no longer known by any text.
    void EraseText(const std::string& prmText);
    // Erases the entry prmObject is known by.
    void EraseObject(const ZEPInternalObject* prmObject);
    // EraseText(prmText), then EraseObject(prmObject); one look-up by the
    // object when it is known by prmText (its key unchanged since it was
    // filed, which is what an object leaving the cache mostly finds).
    void EraseTextAndObject(const std::string& prmText, const ZEPInternalObject* prmObject);

   private:
    struct Entry {
      std::string text;
      std::size_t hash = 0;
      ZEPInternalObject* object = nullptr;  // null for a free entry
    };
    // The slot of the entry filed under prmText (hash prmHash), or the end.
    std::size_t TextSlot(const std::string& prmText, std::size_t prmHash) const;
    // The slot of the entry prmObject is known by, or the end.
    std::size_t ObjectSlot(const ZEPInternalObject* prmObject) const;
    void FreeEntry(std::uint32_t prmEntry);

    std::vector<Entry> entries;
    std::vector<std::uint32_t> freeV;  // free entries
    SlotTable byText;                  // every entry
    SlotTable byObject;                // the entry each filed object is known by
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
