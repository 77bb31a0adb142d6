// ZEPRegistrationClass: a process-wide map from a key to the live objects of
// one class, which the objects enter and leave themselves.
//
// The map holds plain pointers and no references. It exists only while it
// has entries: the first registration makes it, the last removal deletes it.
// The map of each instantiation is defined once, in the library, and every
// module that links the library (plug-ins included) reaches that one copy:
// an instantiation used across modules is declared `extern template` beside
// its user and instantiated explicitly in the library.
#ifndef ZEPLIB_ZEPREGISTRATION_H
#define ZEPLIB_ZEPREGISTRATION_H

#include <map>

#include "mvvector.h"

template <class K, class T, class C>
class ZEPRegistrationClass {
 public:
  typedef std::map<K, T*, C> Map;

  // Appends every registered object in map order.
  static void GetList(mvvector<T*>& prmList) {
    if (elementsV == nullptr) return;
    for (const auto& entry : *elementsV) prmList.push_back(entry.second);
  }

 protected:
  ZEPRegistrationClass() = default;
  ZEPRegistrationClass(const ZEPRegistrationClass&) = delete;
  ZEPRegistrationClass& operator=(const ZEPRegistrationClass&) = delete;
  virtual ~ZEPRegistrationClass() = default;

  // The object registered under prmKey, or null.
  static T* Get(const K& prmKey) {
    if (elementsV == nullptr) return nullptr;
    auto it = elementsV->find(prmKey);
    return it == elementsV->end() ? nullptr : it->second;
  }

  // Enters prmObjectP under prmKey, replacing what stood there.
  static void Register(const K& prmKey, T* prmObjectP) {
    if (elementsV == nullptr) elementsV = new Map;
    (*elementsV)[prmKey] = prmObjectP;
  }

  // Erases the first entry that points to prmObjectP (an entry that a newer
  // object took over under the same key stays) and deletes the map when it
  // becomes empty.
  static void Unregister(const T* prmObjectP) {
    if (elementsV == nullptr) return;
    for (auto it = elementsV->begin(); it != elementsV->end(); ++it) {
      if (it->second == prmObjectP) {
        elementsV->erase(it);
        break;
      }
    }
    if (elementsV->empty()) {
      delete elementsV;
      elementsV = nullptr;
    }
  }

  // Null while no object is registered.
  static Map* elementsV;
};

#endif  // ZEPLIB_ZEPREGISTRATION_H
