// ZEPMatch, ZEPMatchBuilder, ZEPMatchContainer: how the attributes of a
// source class feed the attributes of a target class.
//
// The process keeps one match per pair of class objects in the container
// ZEPMatchContainer::gInstance. The first request for a pair builds it: the
// container's OnBeforeCreateMatch exits fill it (typically with Match calls
// for configured field couples), the builder optionally matches attributes
// by name, the OnAfterCreateMatch exits run, and finally the builder works
// out which key of the target class (and which of its foreign keys) the
// matched attributes resolve. Whatever the building reported goes to the
// library's error slot once; the match is stored all the same and reused
// for the life of the process (or until gUnmatchClass).
//
// Matches refer to their classes without counting them; a class that goes
// away takes the stored matches that name it out of the container.
//
// Nothing here takes a lock: callers serialise all use of matches.
#ifndef ZEPLIB_ZEPMATCH_H
#define ZEPLIB_ZEPMATCH_H

#include <iosfwd>
#include <memory>
#include <set>
#include <string>

#include "MVSmartPtr.h"
#include "ZEPClass.h"
#include "ZEPIndex.h"
#include "ZEPStatus.h"
#include "ZEPUserExit.h"
#include "mvcore/MVCounter.h"
#include "mvvector.h"

class ZEPMatchContainer;

class ZEPMatch {
 public:
  enum Status { Read = 0, ReadOnly = 1, Manual = 2, Matched = 3 };
  // A bit set: the situations in which an attribute match is copied.
  // Lookup alone serves only to identify the target's key.
  enum Active { None = 0, Insert = 1, Update = 2, Both = 3, Template = 4, Replication = 8, Lookup = 16 };
  enum Mode { Sync = 0, SyncDelete = 1, Append = 2, Wipe = 3 };

  // One attribute match. An info that only names a source attribute has an
  // invalid target.
  class Info {
   public:
    Info(const ZEPAttributeExt& prmSource, const ZEPAttributeExt& prmTarget, Status prmStatus, Active prmActive,
         Mode prmMode)
        : status(prmStatus), active(prmActive), mode(prmMode), source(prmSource), target(prmTarget) {}

    Status status;
    Active active;
    Mode mode;
    ZEPAttributeExt source;
    ZEPAttributeExt target;
  };
  typedef mvvector<Info> InfoList;

  // Orders infos by the full name of their target (key and foreign-key
  // names of the path, each followed by '.', then the attribute name; ""
  // without target), byte by byte.
  struct InfoCmp {
    static std::string Name(const Info& prmInfo) { return prmInfo.target.GetName(ZEPAttributeExt::KeyName, '.'); }
    bool operator()(const Info& prmA, const Info& prmB) const { return Name(prmA) < Name(prmB); }
    bool operator()(const Info& prmA, const std::string& prmB) const { return Name(prmA) < prmB; }
    bool operator()(const std::string& prmA, const Info& prmB) const { return prmA < Name(prmB); }
  };
  typedef ZEPIndex<InfoList, InfoCmp, std::string> InfoIndex;

  // What the match resolves of one target key: the key's index (-1 when not
  // resolved) and the indexes into the infos that feed its attributes, in
  // the key's attribute order.
  struct KeyInfo {
    KeyInfo() : key(-1), infoP(10) {}
    int key;
    mvvector<unsigned int> infoP;
  };

  // Member-wise: the same classes, infos and key information; a new count
  // and an empty user-exit list.
  ZEPMatch(const ZEPMatch& prmOther);

  bool IsValid() const { return true; }
  const ZEPClass& GetSource() const { return source; }
  const ZEPClass& GetTarget() const { return target; }
  const InfoList& GetInfo() const { return infoV; }
  // The index of the target key the match resolves; -1 when none.
  int GetKeyIndex() const;
  // The key of the referenced class resolved for foreign key i of the
  // target; -1 when none, or when i is not a foreign key of the target.
  int GetForeignKeyIndex(unsigned i) const;
  // Element 0: the target's key; element 1 + i: foreign key i. Null before
  // the key identification or out of range.
  const KeyInfo* GetKeyInfoP(unsigned i) const;
  // Not implemented: Error ZEPMsg::NotImplemented (3011), the values untouched.
  ZEPStatus GetKey(const ZEPObject& prmObject, mvvector<ZEPData>& prmValues) const;
  ZEPStatus GetForeignKey(const ZEPObject& prmObject, unsigned prmIndex, mvvector<ZEPData>& prmValues) const;

  // One line per info, then the key information.
  void Dump(std::ostream& prmStream) const;

  // The identity of a match: the addresses of its source class, then of its
  // target class.
  bool operator<(const ZEPMatch& prmOther) const;

  unsigned long NbRef() const { return _itsCounter; }
  unsigned long AddRef() const { return ++_itsCounter; }
  unsigned long Release() const;

  // The exits that ZEPObject::CopyFrom fires around each copy made through
  // this match.
  ZEPMatchUEList& UE() const { return ue; }

  mutable MVSingleThreadCounter _itsCounter;

 private:
  friend class ZEPMatchBuilder;
  friend class ZEPMatchContainer;
  friend class MV_SmartPtrBase<ZEPMatch, ZEPMatch>;
  friend class MV_SmartPtrBase<const ZEPMatch, ZEPMatch>;

  ZEPMatch(const ZEPClass& prmSource, const ZEPClass& prmTarget);
  ~ZEPMatch();
  ZEPMatch& operator=(const ZEPMatch&) = delete;

  const ZEPClass& source;
  const ZEPClass& target;
  InfoList infoV;
  InfoIndex infoIV;
  std::unique_ptr<KeyInfo[]> keyP;
  unsigned nbKeyInfo;
  mutable ZEPMatchUEList ue;
};

std::ostream& operator<<(std::ostream& prmStream, const ZEPMatch& prmMatch);
// Nothing for a null pointer.
std::ostream& operator<<(std::ostream& prmStream, const ZEPMatch* prmMatch);

// ---------------------------------------------------------------------------
// Builds one match; only the container makes builders. The container's
// create-match exits receive it to fill the match.
class ZEPMatchBuilder {
 public:
  // Shares the match under construction.
  ZEPMatchBuilder(const ZEPMatchBuilder& prmOther) = default;
  ZEPMatchBuilder& operator=(const ZEPMatchBuilder& prmOther) = default;

  // Adds one attribute match: sourceName in the source class and
  // targetName in the target class, by name or by a dotted path of keys and
  // foreign keys. Error ZEPMsg::MatchAttributeUnknown (3001) for an unknown name,
  // ZEPMsg::TargetMatched (3078) when the target is already fed, ZEPMsg::TypeMismatch (3079) when
  // the types cannot be matched (either is Other, or a Vector or an Object meets a type other
  // than its own); a refusal adds nothing. An empty targetName or the status Read
  // adds an info without target. A target reached through one of the target's keys is used only
  // to find objects: its active value becomes Lookup.
  ZEPStatus Match(const std::string& sourceName, const std::string& targetName, ZEPMatch::Status prmStatus,
                  ZEPMatch::Active prmActive, ZEPMatch::Mode prmMode);
  // Matches every writable, non-foreign attribute of the target with the
  // source attribute of the same name (Matched, Both, Sync); returns every
  // refusal, and matches the rest.
  ZEPStatus AutoMatch();
  void SetAutoMatch(bool prmAutoMatch) { autoMatch = prmAutoMatch; }
  bool GetAutoMatch() const { return autoMatch; }

  ZEPMatch* GetMatchP() const { return matchP.GetPtr(); }
  bool IsValid() const { return true; }
  const ZEPClass& GetSource() const { return matchP->GetSource(); }
  const ZEPClass& GetTarget() const { return matchP->GetTarget(); }
  const ZEPMatch::InfoList& GetInfo() const { return matchP->GetInfo(); }
  int GetKeyIndex() const { return matchP->GetKeyIndex(); }
  int GetForeignKey(unsigned i) const { return matchP->GetForeignKeyIndex(i); }
  void Dump(std::ostream& prmStream) const { matchP->Dump(prmStream); }

 private:
  friend class ZEPMatchContainer;
  // Fires the create-match exits and the automatic matching.
  ZEPMatchBuilder(const ZEPClass& source, const ZEPClass& target, bool autoMatch);
  // Identifies the target keys (once per match) and lets the match go.
  ~ZEPMatchBuilder();

  ZEPMatch::InfoList& Info() { return matchP->infoV; }
  ZEPMatch::InfoIndex& Index() { return matchP->infoIV; }
  void IdentifyKeys();

  MVSmartPtr<ZEPMatch> matchP;
  bool autoMatch;
};

// ---------------------------------------------------------------------------
// The process's matches, one per pair of class objects.
class ZEPMatchContainer {
 public:
  // The stored match of the pair, built and stored when there is none (the
  // autoMatch argument counts only then). The container keeps the
  // reference.
  static const ZEPMatch* gMatchClass(const ZEPClass& source, const ZEPClass& target, bool autoMatch);
  // Both classes by "connection::class" (ZEPAdapter::gGetClassP); null when
  // either is unknown, and nothing is built.
  static const ZEPMatch* gMatchClass(const std::string& source, const std::string& target, bool autoMatch);
  // The stored match, or null; never builds.
  static const ZEPMatch* gFindMatch(const ZEPClass& source, const ZEPClass& target);
  static const ZEPMatch* gFindMatch(const std::string& source, const std::string& target);
  // Removes the stored match of the pair, if any.
  static void gUnmatchClass(const ZEPClass& source, const ZEPClass& target);
  static void gUnmatchClass(const std::string& source, const std::string& target);
  // Removes every stored match that names prmClass, as source or target.
  // The container hears of every class's end (ZEPClass::gAddEndListener)
  // and calls it then: matches refer to their classes without counting
  // them, and none may be found through a class that is gone (or a new
  // one made at its address).
  static void gUnmatchClass(const ZEPClass& prmClass);

  static ZEPMatchContainer& gGetMatchObject() { return gInstance; }
  ZEPMatchContainerUEList& UE() const { return ue; }

  static ZEPMatchContainer gInstance;

  ZEPMatchContainer(const ZEPMatchContainer&) = delete;
  ZEPMatchContainer& operator=(const ZEPMatchContainer&) = delete;

 private:
  ZEPMatchContainer();
  ~ZEPMatchContainer();

  // Orders matches by their identity; a pair of classes finds its match.
  struct Less {
    using is_transparent = void;
    typedef std::pair<const ZEPClass*, const ZEPClass*> Pair;
    static Pair Key(const MVSmartPtr<ZEPMatch>& prmMatch) { return {&prmMatch->GetSource(), &prmMatch->GetTarget()}; }
    static bool Before(const Pair& prmA, const Pair& prmB);
    bool operator()(const MVSmartPtr<ZEPMatch>& prmA, const MVSmartPtr<ZEPMatch>& prmB) const {
      return Before(Key(prmA), Key(prmB));
    }
    bool operator()(const MVSmartPtr<ZEPMatch>& prmA, const Pair& prmB) const { return Before(Key(prmA), prmB); }
    bool operator()(const Pair& prmA, const MVSmartPtr<ZEPMatch>& prmB) const { return Before(prmA, Key(prmB)); }
  };

  std::set<MVSmartPtr<ZEPMatch>, Less> matchV;
  mutable ZEPMatchContainerUEList ue;
};

#endif  // ZEPLIB_ZEPMATCH_H
