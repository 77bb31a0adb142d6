// OleDBKeyMatch: the match of a transfer between two tables of the same
// columns, for the tests and the benchmark of the plug-in's transfers.
//
// Header only.
#ifndef ZEPOLEDB_TESTS_OLEDBKEYMATCH_H
#define ZEPOLEDB_TESTS_OLEDBKEYMATCH_H

#include "ZEPClass.h"
#include "ZEPMatch.h"
#include "ZEPUserExit.h"

// Matches every attribute by name, those of key 0 also through the key, so
// that the transfer finds its targets by key. Advised while it lives.
class KeyMatch : public ZEPMatchContainerUE {
 public:
  explicit KeyMatch(const ZEPClass& prmTarget) : target(prmTarget) { ZEPMatchContainer::gInstance.UE().Advise(*this); }
  ~KeyMatch() override { ZEPMatchContainer::gInstance.UE().UnAdvise(*this); }
  KeyMatch(const KeyMatch&) = delete;
  KeyMatch& operator=(const KeyMatch&) = delete;
  void OnBeforeCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder& Builder) override {
    const ZEPKey& key = target.GetKey(0);
    for (ZEPAttribute* a : target.GetAttributes()) {
      Stt.Add(Builder.Match(a->GetName(), a->GetName(), ZEPMatch::Matched, ZEPMatch::Both, ZEPMatch::Sync));
      if (key.GetAttributeP(a->GetName()))
        Stt.Add(Builder.Match(a->GetName(), key.GetName() + "." + a->GetName(), ZEPMatch::Matched, ZEPMatch::Both,
                              ZEPMatch::Sync));
    }
  }
  const ZEPClass& target;
};

#endif  // ZEPOLEDB_TESTS_OLEDBKEYMATCH_H
