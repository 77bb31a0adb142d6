// The live-object cache of ZEPClass: registration and removal driven by the
// handles' reference counts, lookups by key values, and the detaching of
// live objects when the class's connection closes.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPMonitoring.h"
#include "mvcore/MVDebug.h"

namespace {

// Sets the re-entry guard for a scope and clears it on every way out.
class KeyLock {
 public:
  explicit KeyLock(bool& prmFlag) : flag(prmFlag) { flag = true; }
  ~KeyLock() { flag = false; }
  KeyLock(const KeyLock&) = delete;
  KeyLock& operator=(const KeyLock&) = delete;

 private:
  bool& flag;
};

// The cache's monitors. They are never destroyed: objects may still be
// released while the process's static objects go.
ZEPMonitoringInfo& AddMonitor() {
  static ZEPMonitoringInfo* const info = new ZEPMonitoringInfo("ZEPLIB\\ZEPClass\\Add Object To Cache");
  return *info;
}
ZEPMonitoringInfo& RemoveMonitor() {
  static ZEPMonitoringInfo* const info = new ZEPMonitoringInfo("ZEPLIB\\ZEPClass\\Remove Object From Cache");
  return *info;
}
ZEPMonitoringInfo& GetObjectMonitor() {
  static ZEPMonitoringInfo* const info = new ZEPMonitoringInfo("ZEPLIB\\Get Object");
  return *info;
}

}  // namespace

// ===========================================================================
// ZEPObjectCache

namespace {
// The mark of an erased slot: objects are aligned, so no address is 1.
constexpr std::uintptr_t Erased = 1;
}  // namespace

std::size_t ZEPObjectCache::AddressSet::Start(const ZEPInternalObject* prmObject) const {
  // Fibonacci hashing: the high bits of the product decide the slot.
  const std::uint64_t h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(prmObject)) *
                          0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(h >> 32) & (slots.size() - 1);
}

std::size_t ZEPObjectCache::AddressSet::Find(const ZEPInternalObject* prmObject) const {
  if (slots.empty()) return slots.size();
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(prmObject);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = Start(prmObject);; i = (i + 1) & mask) {
    if (slots[i] == address) return i;
    if (slots[i] == 0) return slots.size();
  }
}

bool ZEPObjectCache::AddressSet::contains(const ZEPInternalObject* prmObject) const {
  return Find(prmObject) != slots.size();
}

bool ZEPObjectCache::AddressSet::insert(ZEPInternalObject* prmObject) {
  // At most half of the slots in use, members or erased; a table full of
  // erased slots is cleaned, and made a quarter full of members at most.
  if ((used + 1) * 2 > slots.size()) {
    std::size_t size = 64;
    while ((count + 1) * 4 > size) size *= 2;
    Rehash(size);
  }
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(prmObject);
  const std::size_t mask = slots.size() - 1;
  std::size_t free = slots.size();  // the first erased slot met
  std::size_t i = Start(prmObject);
  for (; slots[i] != 0; i = (i + 1) & mask) {
    if (slots[i] == address) return false;
    if (slots[i] == Erased && free == slots.size()) free = i;
  }
  if (free == slots.size()) {
    free = i;
    ++used;
  }
  slots[free] = address;
  ++count;
  return true;
}

bool ZEPObjectCache::AddressSet::erase(const ZEPInternalObject* prmObject) {
  const std::size_t i = Find(prmObject);
  if (i == slots.size()) return false;
  slots[i] = Erased;
  --count;
  return true;
}

std::vector<ZEPInternalObject*> ZEPObjectCache::AddressSet::Items() const {
  std::vector<ZEPInternalObject*> items;
  items.reserve(count);
  for (const std::uintptr_t slot : slots)
    if (slot != 0 && slot != Erased) items.push_back(reinterpret_cast<ZEPInternalObject*>(slot));
  return items;
}

void ZEPObjectCache::AddressSet::Rehash(std::size_t prmSize) {
  const std::vector<ZEPInternalObject*> items = Items();
  slots.assign(prmSize, 0);
  const std::size_t mask = prmSize - 1;
  for (ZEPInternalObject* obj : items) {
    std::size_t i = Start(obj);
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = reinterpret_cast<std::uintptr_t>(obj);
  }
  used = items.size();
}

ZEPObjectCache::ZEPObjectCache() : lockKeys(false) {}

ZEPObjectCache::~ZEPObjectCache() = default;

namespace {

std::size_t AddressHash(const void* prmAddress) {
  const std::uint64_t h =
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(prmAddress)) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(h >> 32);
}

}  // namespace

template <class Match>
std::size_t ZEPObjectCache::SlotTable::Find(std::size_t prmHash, Match prmMatch) const {
  if (slots.empty()) return End();
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = prmHash & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = slots[i];
    if (slot == EmptySlot) return End();
    if (slot != ErasedSlot && prmMatch(slot - 2)) return i;
  }
}

// Rebuilt a quarter full of members at most, without erased slots.
template <class HashOf>
void ZEPObjectCache::SlotTable::MakeRoom(HashOf prmHashOf) {
  if ((used + 1) * 2 <= slots.size()) return;
  std::size_t size = 16;
  while ((count + 1) * 4 > size) size *= 2;
  std::vector<std::uint32_t> rebuilt(size, EmptySlot);
  for (const std::uint32_t slot : slots) {
    if (slot == EmptySlot || slot == ErasedSlot) continue;
    std::size_t i = prmHashOf(slot - 2) & (size - 1);
    while (rebuilt[i] != EmptySlot) i = (i + 1) & (size - 1);
    rebuilt[i] = slot;
  }
  slots.swap(rebuilt);
  used = count;
}

void ZEPObjectCache::SlotTable::Place(std::size_t prmHash, std::uint32_t prmEntry) {
  const std::size_t mask = slots.size() - 1;
  std::size_t i = prmHash & mask;
  while (slots[i] != EmptySlot && slots[i] != ErasedSlot) i = (i + 1) & mask;
  if (slots[i] == EmptySlot) ++used;
  slots[i] = prmEntry + 2;
  ++count;
}

void ZEPObjectCache::SlotTable::Erase(std::size_t prmSlot) {
  slots[prmSlot] = ErasedSlot;
  --count;
}

std::size_t ZEPObjectCache::KeySet::TextSlot(const std::string& prmText, std::size_t prmHash) const {
  return byText.Find(prmHash, [&](std::uint32_t prmEntry) {
    const Entry& e = entries[prmEntry];
    return e.hash == prmHash && e.text == prmText;
  });
}

std::size_t ZEPObjectCache::KeySet::ObjectSlot(const ZEPInternalObject* prmObject) const {
  return byObject.Find(AddressHash(prmObject),
                       [&](std::uint32_t prmEntry) { return entries[prmEntry].object == prmObject; });
}

// Cannot fail: the free list has room for every entry.
void ZEPObjectCache::KeySet::FreeEntry(std::uint32_t prmEntry) {
  entries[prmEntry].object = nullptr;
  entries[prmEntry].text.clear();
  freeV.push_back(prmEntry);
}

void ZEPObjectCache::KeySet::File(ZEPInternalObject* prmObject, const std::string& prmText) {
  const std::size_t hash = std::hash<std::string>()(prmText);
  if (TextSlot(prmText, hash) != byText.End()) return;
  // Everything that can fail first: the entry, its text, and room in both
  // indexes; what follows changes the set and cannot fail.
  if (freeV.empty()) {
    entries.emplace_back();
    freeV.reserve(entries.size());
    freeV.push_back(static_cast<std::uint32_t>(entries.size() - 1));
  }
  std::string text(prmText);
  byText.MakeRoom([&](std::uint32_t prmEntry) { return entries[prmEntry].hash; });
  byObject.MakeRoom([&](std::uint32_t prmEntry) { return AddressHash(entries[prmEntry].object); });
  const std::uint32_t e = freeV.back();
  freeV.pop_back();
  Entry& entry = entries[e];
  entry.text.swap(text);
  entry.hash = hash;
  entry.object = prmObject;
  byText.Place(hash, e);
  const std::size_t known = ObjectSlot(prmObject);
  if (known != byObject.End()) byObject.Erase(known);
  byObject.Place(AddressHash(prmObject), e);
}

ZEPInternalObject* ZEPObjectCache::KeySet::Find(const std::string& prmText) const {
  const std::size_t slot = TextSlot(prmText, std::hash<std::string>()(prmText));
  return slot == byText.End() ? nullptr : entries[byText.EntryAt(slot)].object;
}

void ZEPObjectCache::KeySet::EraseText(const std::string& prmText) {
  const std::size_t slot = TextSlot(prmText, std::hash<std::string>()(prmText));
  if (slot == byText.End()) return;
  const std::uint32_t e = byText.EntryAt(slot);
  // The object is known by no text any more, even when it is known by
  // another entry than this one (which stays under its text).
  const std::size_t known = ObjectSlot(entries[e].object);
  if (known != byObject.End()) byObject.Erase(known);
  byText.Erase(slot);
  FreeEntry(e);
}

void ZEPObjectCache::KeySet::EraseObject(const ZEPInternalObject* prmObject) {
  const std::size_t known = ObjectSlot(prmObject);
  if (known == byObject.End()) return;
  const std::uint32_t e = byObject.EntryAt(known);
  byObject.Erase(known);
  // The entry an object is known by is always under its text.
  const std::size_t slot = byText.Find(entries[e].hash, [&](std::uint32_t prmEntry) { return prmEntry == e; });
  if (slot != byText.End()) byText.Erase(slot);
  FreeEntry(e);
}

void ZEPObjectCache::KeySet::EraseTextAndObject(const std::string& prmText, const ZEPInternalObject* prmObject) {
  const std::size_t known = ObjectSlot(prmObject);
  if (known != byObject.End()) {
    const std::uint32_t e = byObject.EntryAt(known);
    // The entry under prmText is this one (a text has one entry): both
    // erasures come to erasing it.
    if (entries[e].text == prmText) {
      byObject.Erase(known);
      const std::size_t slot = byText.Find(entries[e].hash, [&](std::uint32_t prmEntry) { return prmEntry == e; });
      if (slot != byText.End()) byText.Erase(slot);
      FreeEntry(e);
      return;
    }
  }
  EraseText(prmText);
  EraseObject(prmObject);
}

// ===========================================================================
// ZEPClass: the cache operations

void ZEPClass::ValidateIndex(int prmIndex) {
  std::lock_guard<std::recursive_mutex> lock(cache.mutex);
  const unsigned nbKey = GetNbKey();
  if (!cache.keysVP || cache.keysVP->size() != nbKey) {
    if (!cache.keysVP) {
      cache.keysVP = std::make_unique<mvvector<ZEPObjectCache::KeySet>>(10);
    } else {
      cache.keysVP->clear();
    }
    cache.keysVP->resize(nbKey);
  }
  if (prmIndex < 0 || static_cast<unsigned>(prmIndex) >= nbKey || !cache.objectVP || cache.objectVP->empty())
    return;
  ZEPObjectCache::KeySet& set = (*cache.keysVP)[prmIndex];
  if (!set.empty()) return;
  // Reading a key may release other objects of the class, which leave the
  // registry meanwhile: walk a copy and skip those that left.
  std::vector<ZEPInternalObject*> objects = cache.objectVP->Items();
  // In address order: of two objects with the same text, the same one is filed every time.
  std::sort(objects.begin(), objects.end(), std::less<ZEPInternalObject*>());
  for (ZEPInternalObject* obj : objects) {
    if (!cache.objectVP->contains(obj)) continue;
    set.File(obj, obj->GetKeyIdentity(static_cast<unsigned>(prmIndex)));
  }
}

void ZEPClass::AddObject(ZEPInternalObject* objectP) {
  ZEPMonitoringSection section(AddMonitor());
  // A registration or removal is computing key texts on this thread: the
  // object stays out of the cache (its last handle still frees it).
  if (cache.lockKeys) return;
  KeyLock guard(cache.lockKeys);
  if (!cache.keysVP || cache.keysVP->size() != GetNbKey()) ValidateIndex(-1);
  if (!cache.objectVP) cache.objectVP = std::make_unique<ZEPObjectCache::AddressSet>();
  cache.objectVP->insert(objectP);
  // New objects have no key yet; empty sets are filled by the next lookup.
  if (objectP->vIsNew()) return;
  for (unsigned i = 0; i < cache.keysVP->size(); ++i) {
    ZEPObjectCache::KeySet& set = (*cache.keysVP)[i];
    if (!set.empty()) set.File(objectP, objectP->GetKeyIdentity(i));
  }
}

// Deleting the object can release the last reference on this class (the
// object's own); the class stays alive until this function is done.
void ZEPClass::RemoveObject(ZEPInternalObject* objectP) {
  MVSmartPtr<ZEPClass> self(this);
  std::lock_guard<std::recursive_mutex> lock(cache.mutex);
  RemoveObjectHeld(objectP);
}

void ZEPClass::RemoveObjectHeld(ZEPInternalObject* objectP) {
  ZEPMonitoringSection section(RemoveMonitor());
  if (objectP->classSP.GetPtr() != this) return;  // detached
  if (cache.lockKeys) {
    // Released while a registration or removal computes key texts (by a
    // temporary handle, or by the destructor of another object): take it
    // out by address, without computing its text, and free it.
    if (objectP->GetRefCount() != 0) return;
    if (cache.objectVP) cache.objectVP->erase(objectP);
    if (cache.keysVP)
      for (ZEPObjectCache::KeySet& set : *cache.keysVP) set.EraseObject(objectP);
    delete objectP;
    return;
  }
  {
    KeyLock guard(cache.lockKeys);
    if (!cache.keysVP || cache.keysVP->size() != GetNbKey()) ValidateIndex(-1);
    if (cache.objectVP && cache.objectVP->erase(objectP)) {
      for (unsigned i = 0; i < cache.keysVP->size(); ++i) {
        ZEPObjectCache::KeySet& set = (*cache.keysVP)[i];
        if (set.empty()) continue;
        // The entry of the object's current text goes, whichever object it
        // holds; and the entry it was filed under, if its key changed since.
        set.EraseTextAndObject(objectP->GetKeyIdentity(i), objectP);
      }
    }
  }
  // The guard is clear: objects that this destructor releases are removed
  // (and freed) normally.
  if (objectP->GetRefCount() == 0) delete objectP;
}

ZEPStatus ZEPClass::Disconnect() {
  MV_TRACE_METHOD(ZEPClass);
  MVSmartPtr<ZEPClass> self(this);
  ZEPStatus result;
  {
    std::lock_guard<std::recursive_mutex> lock(cache.mutex);
    if (cache.objectVP) {
      std::vector<ZEPInternalObject*> objects = cache.objectVP->Items();
      std::sort(objects.begin(), objects.end(), std::less<ZEPInternalObject*>());
      cache.objectVP.reset();
      cache.keysVP.reset();
      for (ZEPInternalObject* obj : objects) {
        const ZEPStatus status = obj->Disconnect();
        if (status.GetSeverity() != ZEP::Ok) result.Add(status);
      }
    }
  }
  // The connection's class map holds one reference, and this call another.
  if (MVIsInDevelopmentEnvironment() && NbRef() != 2) {
    const std::string text =
        (connectionSP ? connectionSP->GetName() : std::string()) + "::" + GetName();
    result.Add(ZEPWarningStr(ZEPMsg::ClassStillReferenced, "%s", text.c_str()));
  }
  connectionSP = nullptr;
  return result;
}

ZEPObject ZEPClass::GetObject(unsigned prmIndex, const mvvector<ZEPData>& prmFields, ZEP::SearchScope prmScope) {
  MV_TRACE_METHOD(ZEPClass);
  ZEPMonitoringSection section(GetObjectMonitor());
  if (prmIndex >= GetNbKey()) {
    ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::KeyIndexInvalid);
    return ZEPObject();
  }
  if (connectionSP == nullptr || !vIsReadable()) {
    ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::ClassNotReadable);
    return ZEPObject();
  }
  // Neither memory nor the backend can answer for another number of values.
  if (prmFields.size() != GetKey(prmIndex).GetNbAttribute()) {
    ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::KeyValueCount);
    return ZEPObject();
  }
  ZEPStatus stt;
  ZEPObject ret;
  if ((prmScope & ZEP::SearchMemory) != 0) {
    // Filed by the identity of their key values, never by the joined text
    // that GetUniqueKey shows: ("a-b", "c") is not ("a", "b-c").
    const std::string text = ZEPKeyIdentity(prmFields);
    std::lock_guard<std::recursive_mutex> lock(cache.mutex);
    // Filled once; afterwards objects are filed as they enter.
    if (!cache.keysVP || cache.keysVP->size() != GetNbKey() || (*cache.keysVP)[prmIndex].empty())
      ValidateIndex(static_cast<int>(prmIndex));
    const ZEPObjectCache::KeySet& set = (*cache.keysVP)[prmIndex];
    ZEPInternalObject* found = set.Find(text);
    // An object whose key changed since it was filed is not the one sought.
    if (found != nullptr && found->GetKeyIdentity(prmIndex) == text) ret = found->NewObject();
  }
  if ((ret.GetInternalObjectP() == nullptr || !ret.IsValid()) && (prmScope & ZEP::SearchExternal) != 0) {
    section.Stop();  // the backend's time is not the cache's
    ret = vGetObject(prmIndex, prmFields);
  }
  // Only the after exits fire here; what they leave in Stt is not reported.
  ObjectUE().FireOnAfterGetObject(stt, *this, ret);
  return ret;
}

ZEPObject ZEPClass::GetObject(unsigned prmIndex, ZEPData prmField, ZEP::SearchScope prmScope) {
  mvvector<ZEPData> fields;
  fields.push_back(prmField);
  return GetObject(prmIndex, fields, prmScope);
}

ZEPObject ZEPClass::GetObject(const std::string& prmCond, ZEP::SearchScope) {
  MV_TRACE_METHOD(ZEPClass);
  return vGetObject(prmCond);
}
