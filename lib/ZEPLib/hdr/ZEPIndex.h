// ZEPIndex: a sorted index of pointers into another list, for lookups by
// key while the list keeps its own order.
//
// ZEPIndex<L, C, K> indexes a list L (mvvector-like, elements of type V) by
// the comparator C, which answers less-than for (V, V), (V, K) and (K, V).
// The index never copies or owns elements. It notices by itself when the
// list has changed size or moved to new storage and rebuilds at the next
// search; a change made in place (renaming an element without adding,
// removing or reallocating) goes unnoticed until something else makes the
// index stale. Elements that compare equal keep list order (stable sort),
// so a search finds the first one declared.
//
// Copying an index copies its binding to the same list: an owner that
// copies both list and index re-binds the copy with Init.
#ifndef ZEPLIB_ZEPINDEX_H
#define ZEPLIB_ZEPINDEX_H

#include <algorithm>

#include "mvvector.h"

template <class L, class C, class K>
class ZEPIndex : public mvpointervector<const typename L::value_type*> {
 public:
  using V = typename L::value_type;
  using Base = mvpointervector<const V*>;

  static constexpr unsigned int npos = static_cast<unsigned int>(-1);

  ZEPIndex() : listP(nullptr), listBegin(nullptr), pred() {}
  explicit ZEPIndex(const L& prmList, const C& prmPred = C())
      : listP(&prmList), listBegin(nullptr), pred(prmPred) {}

  // Binds to another list; the index is rebuilt at its next use.
  void Init(const L& prmList, const C& prmPred = C()) {
    listP = &prmList;
    pred = prmPred;
    Invalidate();
  }

  // Rebuilds when the list's size or storage differs from the index's.
  void Validate() {
    if (listP == nullptr) {
      if (!Base::empty()) Invalidate();
      return;
    }
    if (Base::size() != listP->size() || listBegin != listP->data()) Rebuild();
  }

  // Empties the index so that the next use rebuilds it.
  void Invalidate() {
    Base::clear();
    listBegin = nullptr;
  }

  void Rebuild() {
    Base::clear();
    listBegin = nullptr;
    if (listP == nullptr) return;
    listBegin = listP->data();
    Base::reserve(listP->size());
    for (const V& element : *listP) Base::push_back(&element);
    std::stable_sort(Base::begin(), Base::end(), InternalPred(pred));
  }

  // The element equal to the key; null when none.
  const V* find(const K& prmKey) {
    unsigned int pos = find_pos(prmKey);
    return pos == npos ? nullptr : Base::operator[](pos);
  }

  // The element's position in the index; npos when none.
  unsigned int find_pos(const K& prmKey) {
    unsigned int pos = lower_bound(prmKey);
    if (pos == Base::size() || pred(prmKey, *Base::operator[](pos))) return npos;
    return pos;
  }

  // The first position whose element is not less than / greater than the key.
  unsigned int lower_bound(const K& prmKey) {
    Validate();
    auto it = std::lower_bound(Base::begin(), Base::end(), prmKey, InternalPred(pred));
    return static_cast<unsigned int>(it - Base::begin());
  }
  unsigned int upper_bound(const K& prmKey) {
    Validate();
    auto it = std::upper_bound(Base::begin(), Base::end(), prmKey, InternalPred(pred));
    return static_cast<unsigned int>(it - Base::begin());
  }

  // The element at a position of the index (no bounds check).
  const V& operator[](unsigned int prmPos) {
    Validate();
    return *Base::operator[](prmPos);
  }
  // The element equal to the key; null when none.
  const V* operator[](const K& prmKey) { return find(prmKey); }

  // Adds an element (normally the one just appended to the list) in sorted
  // position, after those equal to it. When the list's storage has moved,
  // the index's pointers are dangling: it is emptied instead, to be rebuilt
  // from the list at the next search.
  void insert(const V& prmElement) {
    if (listP == nullptr || listBegin != listP->data() || Base::size() + 1 != listP->size()) {
      Invalidate();
      return;
    }
    auto it = std::upper_bound(Base::begin(), Base::end(), &prmElement, InternalPred(pred));
    Base::insert(it, &prmElement);
  }

 private:
  // The comparator over the index's pointers: two pointers compare the
  // elements they point to; a pointer and a key compare element and key.
  class InternalPred {
   public:
    explicit InternalPred(const C& prmPred) : predR(prmPred) {}
    bool operator()(const V* a, const V* b) const { return predR(*a, *b); }
    bool operator()(const V* a, const K& k) const { return predR(*a, k); }
    bool operator()(const K& k, const V* b) const { return predR(k, *b); }

   private:
    const C& predR;
  };

  const L* listP;        // the indexed list, not owned
  const V* listBegin;    // the list's storage start at the last rebuild
  C pred;
};

#endif  // ZEPLIB_ZEPINDEX_H
