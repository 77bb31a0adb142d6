// ZEPUserExit: callbacks that run before and after the hookable operations
// of the adapter manager, adapters, connections, classes, the transfer
// algorithm, matches and the match container.
//
// An exit and a list know each other both ways: the list holds the exit,
// the exit holds the set of lists it is on. Whichever goes first detaches
// from the other: a dying exit unadvises itself from all its lists, a dying
// list tells each of its exits through ProviderRemove (an exit may delete
// itself there).
//
// Exits of one list are called in order of priority, lower first, and by
// address among equal priorities. The priority is read once, when the exit
// is advised: while an exit is being destroyed its GetPriority() answers the
// base 0, so a list that re-read it could no longer find the exit.
//
// The calling convention of a hookable operation:
//   1. start the working status Stt (and the result variable, if any);
//   2. FireOnBeforeX(Stt, ...) on the provider's list;
//   3. run the default action only when no exit supplied the result, Stt is
//      neither Error nor Fatal and Stt does not hold ZEPMsg::SkipDefault
//      (see ZEPUserExitAllowsDefault);
//   4. FireOnAfterX(Stt, ...), always;
//   5. remove the SkipDefault marker (ZEPUserExitRemoveMarker) and hand Stt
//      back as the operation says.
//
// Lists take no lock: advising, unadvising and firing on one list are
// serialised by the caller.
#ifndef ZEPLIB_ZEPUSEREXIT_H
#define ZEPLIB_ZEPUSEREXIT_H

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ZEP.h"
#include "mvvector.h"

class ZEPAdapter;
class ZEPAlgorithm;
class ZEPClass;
class ZEPConnection;
class ZEPData;
class ZEPMatch;
class ZEPMatchBuilder;
class ZEPObject;
class ZEPStatus;
class ZEPTransaction;
class ZEPUserExitListBase;

// True when the default action of a hookable operation may run after the
// OnBefore exits left prmStatus: not Error or Fatal, and no SkipDefault.
bool ZEPUserExitAllowsDefault(const ZEPStatus& prmStatus);
// Takes every SkipDefault marker out of prmStatus; other statuses stay.
void ZEPUserExitRemoveMarker(ZEPStatus& prmStatus);

// The base of every exit; the callback interfaces derive from it virtually.
// Exits are not copied: a copy would have to join the lists of its original.
class ZEPUserExit {
 public:
  ZEPUserExit() = default;
  ZEPUserExit(const ZEPUserExit&) = delete;
  ZEPUserExit& operator=(const ZEPUserExit&) = delete;

  // Lower first. Expected to stay fixed while the exit is advised.
  virtual int GetPriority() const { return 0; }

  // The number of lists the exit is on.
  unsigned GetNbProvider() const { return static_cast<unsigned>(providerV.size()); }

  bool operator<(const ZEPUserExit& prmOther) const { return GetPriority() < prmOther.GetPriority(); }
  bool operator==(const ZEPUserExit& prmOther) const { return GetPriority() == prmOther.GetPriority(); }

 protected:
  // Unadvises the exit from every list it is still on.
  virtual ~ZEPUserExit();

  // Called by a list once the exit is on it / off it. An override must call
  // the base version; ProviderRemove may then delete the exit.
  virtual void ProviderAdd(ZEPUserExitListBase* ProviderP);
  virtual void ProviderRemove(ZEPUserExitListBase* ProviderP);

 private:
  friend class ZEPUserExitListBase;
  std::set<ZEPUserExitListBase*> providerV;
};

// Orders exit pointers: lower priority first, then lower address.
struct ZEPUserExitPCmp {
  bool operator()(const ZEPUserExit* prmA, const ZEPUserExit* prmB) const {
    const int pa = prmA->GetPriority();
    const int pb = prmB->GetPriority();
    return pa != pb ? pa < pb : prmA < prmB;
  }
};

// The untyped list: exits with the priority they had when advised.
class ZEPUserExitListBase {
 public:
  // One exit of the list and the priority recorded when it was advised.
  struct Entry {
    int priority;
    ZEPUserExit* exitP;
    bool operator<(const Entry& prmOther) const {
      return priority != prmOther.priority ? priority < prmOther.priority
                                           : exitP < prmOther.exitP;
    }
  };
  typedef std::set<Entry>::const_iterator iterator;

  ZEPUserExitListBase() = default;
  ZEPUserExitListBase(const ZEPUserExitListBase&) = delete;
  ZEPUserExitListBase& operator=(const ZEPUserExitListBase&) = delete;
  // Tells every exit, in list order, that the list is gone.
  virtual ~ZEPUserExitListBase();

  // Puts the exit on the list (again: no effect) and tells it.
  void Advise(ZEPUserExit& prmUE);
  // Takes the exit off the list (found by address) and tells it; an exit
  // that is not on the list is left alone.
  void UnAdvise(ZEPUserExit& prmUE);

  unsigned size() const { return static_cast<unsigned>(exitV.size()); }
  bool empty() const { return exitV.empty(); }
  bool IsAdvised(const ZEPUserExit& prmUE) const;
  iterator begin() const { return exitV.begin(); }
  iterator end() const { return exitV.end(); }

 protected:
  // Calls prmCall(exit) on every exit of the list, in list order. The list
  // is walked over a copy, and an exit taken off the list by an earlier
  // callback is no longer called.
  template <class F>
  void ForEach(F&& prmCall) const {
    // Most lists are empty, and are fired several times per object moved.
    if (exitV.empty()) return;
    const std::vector<Entry> entries(exitV.begin(), exitV.end());
    for (const Entry& e : entries) {
      if (exitV.count(e) != 0) prmCall(e.exitP);
    }
  }

 private:
  std::set<Entry>::iterator Find(const ZEPUserExit* prmUE) const;

  std::set<Entry> exitV;
};

// The list of exits of one interface T.
template <class T>
class ZEPUserExitList : public ZEPUserExitListBase {
 public:
  void Advise(T& prmUE) { ZEPUserExitListBase::Advise(static_cast<ZEPUserExit&>(prmUE)); }
  void UnAdvise(T& prmUE) { ZEPUserExitListBase::UnAdvise(static_cast<ZEPUserExit&>(prmUE)); }

 protected:
  // Every element was advised as a T.
  static T& Get(iterator prmIt) { return dynamic_cast<T&>(*prmIt->exitP); }

  // Calls the member callback on every exit with the arguments unchanged.
  template <class... P, class... A>
  void Fire(void (T::*prmCallback)(P...), A&&... prmArgs) const {
    ForEach([&](ZEPUserExit* prmExitP) {
      (dynamic_cast<T&>(*prmExitP).*prmCallback)(prmArgs...);
    });
  }
};

// ---------------------------------------------------------------------------
// The callback interfaces. Every callback has an empty body: an exit
// overrides what it needs. The first argument is always the operation's
// working status, which a callback may read, replace, add to or clear.

class ZEPAdapterManagerUE : public virtual ZEPUserExit {
 public:
  ~ZEPAdapterManagerUE() override = default;
  // Setting Adapter supplies the adapter and skips the load.
  virtual void OnBeforeLoadAdapter(ZEPStatus& Stt, const std::string& AdapterName, ZEPAdapter*& Adapter);
  virtual void OnAfterLoadAdapter(ZEPStatus& Stt, const std::string& AdapterName, ZEPAdapter*& Adapter);
  virtual void OnBeforeCloseAdapter(ZEPStatus& Stt, const ZEPAdapter& Adapter);
  virtual void OnAfterCloseAdapter(ZEPStatus& Stt, const ZEPAdapter& Adapter);
};

class ZEPAdapterUE : public virtual ZEPUserExit {
 public:
  ~ZEPAdapterUE() override = default;
  // Setting ConnP supplies the connection and skips the open.
  virtual void OnBeforeOpenConnection(ZEPStatus& Stt, const ZEPAdapter& Adapter, ZEPConnection*& ConnP);
  virtual void OnAfterOpenConnection(ZEPStatus& Stt, const ZEPAdapter& Adapter, ZEPConnection*& ConnP);
  virtual void OnBeforeCloseConnection(ZEPStatus& Stt, ZEPConnection& Conn);
  virtual void OnAfterCloseConnection(ZEPStatus& Stt, ZEPConnection& Conn);
};

class ZEPConnectionUE : public virtual ZEPUserExit {
 public:
  ~ZEPConnectionUE() override = default;
  virtual void OnBeforeStartTransaction(ZEPStatus& Stt, ZEPConnection& Conn, ZEPTransaction* Trn);
  virtual void OnAfterStartTransaction(ZEPStatus& Stt, ZEPConnection& Conn, ZEPTransaction* Trn);
  // Commit is true for a commit, false for a rollback.
  virtual void OnBeforeCloseTransaction(ZEPStatus& Stt, ZEPTransaction* Trn, bool Commit);
  virtual void OnAfterCloseTransaction(ZEPStatus& Stt, ZEPTransaction* Trn, bool Commit);
};

// The string is the condition of a mass delete; the number and the values
// are a key index and key values.
class ZEPClassUE : public virtual ZEPUserExit {
 public:
  ~ZEPClassUE() override = default;
  virtual void OnBeforeDeleteObjects(ZEPStatus& Stt, const ZEPClass& Class, std::string& Condition);
  virtual void OnAfterDeleteObjects(ZEPStatus& Stt, const ZEPClass& Class, std::string& Condition);
  virtual void OnBeforeDeleteObject(ZEPStatus& Stt, const ZEPClass& Class, unsigned int KeyPos,
                                    const mvvector<ZEPData>& Data);
  virtual void OnAfterDeleteObject(ZEPStatus& Stt, const ZEPClass& Class, unsigned int KeyPos,
                                   const mvvector<ZEPData>& Data);
};

class ZEPClassObjectUE : public virtual ZEPUserExit {
 public:
  ~ZEPClassObjectUE() override = default;
  virtual void OnBeforeGetObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object, unsigned int KeyPos,
                                 const mvvector<ZEPData>& Data, ZEP::SearchScope Scope);
  virtual void OnAfterGetObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object);
  // Nothing fires this form; it keeps its place for implementers.
  virtual void OnBeforeNewObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object, unsigned int KeyPos,
                                 const mvvector<ZEPData>& Data);
  virtual void OnBeforeNewObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object);
  virtual void OnAfterNewObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object);
  virtual void OnBeforeDuplicateObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& NewObject,
                                       const ZEPObject& SourceObject);
  virtual void OnAfterDuplicateObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& NewObject,
                                      const ZEPObject& SourceObject);
  virtual void OnBeforeSaveObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object);
  virtual void OnAfterSaveObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object);
  virtual void OnBeforeDeleteObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object);
  virtual void OnAfterDeleteObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object);
};

class ZEPAlgorithmUE : public virtual ZEPUserExit {
 public:
  ~ZEPAlgorithmUE() override = default;
  virtual void OnBeforeDataTransfer(ZEPStatus& Stt, ZEPAlgorithm& Algo);
  virtual void OnAfterDataTransfer(ZEPStatus& Stt, ZEPAlgorithm& Algo);
  virtual void OnGetFilter(ZEPStatus& Stt, const ZEPClass& Source, const ZEPClass& Target,
                           std::string& SourceFilter, std::string& TargetFilter);
  virtual void OnBeforeDataTransferObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source,
                                          ZEPObject& Target);
  virtual void OnAfterDataTransferObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source,
                                         ZEPObject& Target);
  virtual void OnManualMatch(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source, ZEPObject& Target);
  virtual void OnBeforeSaveObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source, ZEPObject& Target);
  virtual void OnAfterSaveObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source, ZEPObject& Target);
  // Asked, with an empty Stt, where a run can stop and no other exit of the
  // list would see it: after an object that failed, when the preload of the
  // target fails, and before each delete of DeleteAll and DeleteUnreferenced.
  // Leaving ZEPMsg::AbortTransfer (3050) stops the run there (see ZEPAlgo.h).
  virtual void OnCheckAbort(ZEPStatus& Stt, ZEPAlgorithm& Algo);
};

class ZEPMatchUE : public virtual ZEPUserExit {
 public:
  ~ZEPMatchUE() override = default;
  virtual void OnBeforeCopyFrom(ZEPStatus& Stt, const ZEPMatch& Match, const ZEPObject& Source, ZEPObject& Target);
  virtual void OnAfterCopyFrom(ZEPStatus& Stt, const ZEPMatch& Match, const ZEPObject& Source, ZEPObject& Target);
};

class ZEPMatchContainerUE : public virtual ZEPUserExit {
 public:
  ~ZEPMatchContainerUE() override = default;
  virtual void OnBeforeCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder& Builder);
  virtual void OnAfterCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder& Builder);
};

// ---------------------------------------------------------------------------
// The lists, one Fire operation per callback: every exit of the list is
// called, in list order, with the arguments passed through unchanged.

class ZEPAdapterManagerUEList : public ZEPUserExitList<ZEPAdapterManagerUE> {
 public:
  void FireOnBeforeLoadAdapter(ZEPStatus& Stt, const std::string& AdapterName, ZEPAdapter*& Adapter) const {
    Fire(&ZEPAdapterManagerUE::OnBeforeLoadAdapter, Stt, AdapterName, Adapter);
  }
  void FireOnAfterLoadAdapter(ZEPStatus& Stt, const std::string& AdapterName, ZEPAdapter*& Adapter) const {
    Fire(&ZEPAdapterManagerUE::OnAfterLoadAdapter, Stt, AdapterName, Adapter);
  }
  void FireOnBeforeCloseAdapter(ZEPStatus& Stt, const ZEPAdapter& Adapter) const {
    Fire(&ZEPAdapterManagerUE::OnBeforeCloseAdapter, Stt, Adapter);
  }
  void FireOnAfterCloseAdapter(ZEPStatus& Stt, const ZEPAdapter& Adapter) const {
    Fire(&ZEPAdapterManagerUE::OnAfterCloseAdapter, Stt, Adapter);
  }
};

class ZEPAdapterUEList : public ZEPUserExitList<ZEPAdapterUE> {
 public:
  void FireOnBeforeOpenConnection(ZEPStatus& Stt, const ZEPAdapter& Adapter, ZEPConnection*& ConnP) const {
    Fire(&ZEPAdapterUE::OnBeforeOpenConnection, Stt, Adapter, ConnP);
  }
  void FireOnAfterOpenConnection(ZEPStatus& Stt, const ZEPAdapter& Adapter, ZEPConnection*& ConnP) const {
    Fire(&ZEPAdapterUE::OnAfterOpenConnection, Stt, Adapter, ConnP);
  }
  void FireOnBeforeCloseConnection(ZEPStatus& Stt, ZEPConnection& Conn) const {
    Fire(&ZEPAdapterUE::OnBeforeCloseConnection, Stt, Conn);
  }
  void FireOnAfterCloseConnection(ZEPStatus& Stt, ZEPConnection& Conn) const {
    Fire(&ZEPAdapterUE::OnAfterCloseConnection, Stt, Conn);
  }
};

class ZEPConnectionUEList : public ZEPUserExitList<ZEPConnectionUE> {
 public:
  void FireOnBeforeStartTransaction(ZEPStatus& Stt, ZEPConnection& Conn, ZEPTransaction* Trn) const {
    Fire(&ZEPConnectionUE::OnBeforeStartTransaction, Stt, Conn, Trn);
  }
  void FireOnAfterStartTransaction(ZEPStatus& Stt, ZEPConnection& Conn, ZEPTransaction* Trn) const {
    Fire(&ZEPConnectionUE::OnAfterStartTransaction, Stt, Conn, Trn);
  }
  void FireOnBeforeCloseTransaction(ZEPStatus& Stt, ZEPTransaction* Trn, bool Commit) const {
    Fire(&ZEPConnectionUE::OnBeforeCloseTransaction, Stt, Trn, Commit);
  }
  void FireOnAfterCloseTransaction(ZEPStatus& Stt, ZEPTransaction* Trn, bool Commit) const {
    Fire(&ZEPConnectionUE::OnAfterCloseTransaction, Stt, Trn, Commit);
  }
};

class ZEPClassUEList : public ZEPUserExitList<ZEPClassUE> {
 public:
  void FireOnBeforeDeleteObjects(ZEPStatus& Stt, const ZEPClass& Class, std::string& Condition) const {
    Fire(&ZEPClassUE::OnBeforeDeleteObjects, Stt, Class, Condition);
  }
  void FireOnAfterDeleteObjects(ZEPStatus& Stt, const ZEPClass& Class, std::string& Condition) const {
    Fire(&ZEPClassUE::OnAfterDeleteObjects, Stt, Class, Condition);
  }
  void FireOnBeforeDeleteObject(ZEPStatus& Stt, const ZEPClass& Class, unsigned int KeyPos,
                                const mvvector<ZEPData>& Data) const {
    Fire(&ZEPClassUE::OnBeforeDeleteObject, Stt, Class, KeyPos, Data);
  }
  void FireOnAfterDeleteObject(ZEPStatus& Stt, const ZEPClass& Class, unsigned int KeyPos,
                               const mvvector<ZEPData>& Data) const {
    Fire(&ZEPClassUE::OnAfterDeleteObject, Stt, Class, KeyPos, Data);
  }
};

class ZEPClassObjectUEList : public ZEPUserExitList<ZEPClassObjectUE> {
 public:
  void FireOnBeforeGetObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object, unsigned int KeyPos,
                             const mvvector<ZEPData>& Data, ZEP::SearchScope Scope) const {
    Fire(&ZEPClassObjectUE::OnBeforeGetObject, Stt, Class, Object, KeyPos, Data, Scope);
  }
  void FireOnAfterGetObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object) const {
    Fire(&ZEPClassObjectUE::OnAfterGetObject, Stt, Class, Object);
  }
  void FireOnBeforeNewObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object, unsigned int KeyPos,
                             const mvvector<ZEPData>& Data) const {
    void (ZEPClassObjectUE::*callback)(ZEPStatus&, const ZEPClass&, ZEPObject&, unsigned int,
                                       const mvvector<ZEPData>&) = &ZEPClassObjectUE::OnBeforeNewObject;
    Fire(callback, Stt, Class, Object, KeyPos, Data);
  }
  void FireOnBeforeNewObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object) const {
    void (ZEPClassObjectUE::*callback)(ZEPStatus&, const ZEPClass&, ZEPObject&) =
        &ZEPClassObjectUE::OnBeforeNewObject;
    Fire(callback, Stt, Class, Object);
  }
  void FireOnAfterNewObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object) const {
    Fire(&ZEPClassObjectUE::OnAfterNewObject, Stt, Class, Object);
  }
  void FireOnBeforeDuplicateObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& NewObject,
                                   const ZEPObject& SourceObject) const {
    Fire(&ZEPClassObjectUE::OnBeforeDuplicateObject, Stt, Class, NewObject, SourceObject);
  }
  void FireOnAfterDuplicateObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& NewObject,
                                  const ZEPObject& SourceObject) const {
    Fire(&ZEPClassObjectUE::OnAfterDuplicateObject, Stt, Class, NewObject, SourceObject);
  }
  void FireOnBeforeSaveObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object) const {
    Fire(&ZEPClassObjectUE::OnBeforeSaveObject, Stt, Class, Object);
  }
  void FireOnAfterSaveObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object) const {
    Fire(&ZEPClassObjectUE::OnAfterSaveObject, Stt, Class, Object);
  }
  void FireOnBeforeDeleteObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object) const {
    Fire(&ZEPClassObjectUE::OnBeforeDeleteObject, Stt, Class, Object);
  }
  void FireOnAfterDeleteObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object) const {
    Fire(&ZEPClassObjectUE::OnAfterDeleteObject, Stt, Class, Object);
  }
};

class ZEPAlgorithmUEList : public ZEPUserExitList<ZEPAlgorithmUE> {
 public:
  void FireOnBeforeDataTransfer(ZEPStatus& Stt, ZEPAlgorithm& Algo) const {
    Fire(&ZEPAlgorithmUE::OnBeforeDataTransfer, Stt, Algo);
  }
  void FireOnAfterDataTransfer(ZEPStatus& Stt, ZEPAlgorithm& Algo) const {
    Fire(&ZEPAlgorithmUE::OnAfterDataTransfer, Stt, Algo);
  }
  void FireOnGetFilter(ZEPStatus& Stt, const ZEPClass& Source, const ZEPClass& Target, std::string& SourceFilter,
                       std::string& TargetFilter) const {
    Fire(&ZEPAlgorithmUE::OnGetFilter, Stt, Source, Target, SourceFilter, TargetFilter);
  }
  void FireOnBeforeDataTransferObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source,
                                      ZEPObject& Target) const {
    Fire(&ZEPAlgorithmUE::OnBeforeDataTransferObject, Stt, Algo, Source, Target);
  }
  void FireOnAfterDataTransferObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source,
                                     ZEPObject& Target) const {
    Fire(&ZEPAlgorithmUE::OnAfterDataTransferObject, Stt, Algo, Source, Target);
  }
  void FireOnManualMatch(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source, ZEPObject& Target) const {
    Fire(&ZEPAlgorithmUE::OnManualMatch, Stt, Algo, Source, Target);
  }
  void FireOnBeforeSaveObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source,
                              ZEPObject& Target) const {
    Fire(&ZEPAlgorithmUE::OnBeforeSaveObject, Stt, Algo, Source, Target);
  }
  void FireOnAfterSaveObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source,
                             ZEPObject& Target) const {
    Fire(&ZEPAlgorithmUE::OnAfterSaveObject, Stt, Algo, Source, Target);
  }
  void FireOnCheckAbort(ZEPStatus& Stt, ZEPAlgorithm& Algo) const { Fire(&ZEPAlgorithmUE::OnCheckAbort, Stt, Algo); }
};

class ZEPMatchUEList : public ZEPUserExitList<ZEPMatchUE> {
 public:
  void FireOnBeforeCopyFrom(ZEPStatus& Stt, const ZEPMatch& Match, const ZEPObject& Source,
                            ZEPObject& Target) const {
    Fire(&ZEPMatchUE::OnBeforeCopyFrom, Stt, Match, Source, Target);
  }
  void FireOnAfterCopyFrom(ZEPStatus& Stt, const ZEPMatch& Match, const ZEPObject& Source,
                           ZEPObject& Target) const {
    Fire(&ZEPMatchUE::OnAfterCopyFrom, Stt, Match, Source, Target);
  }
};

class ZEPMatchContainerUEList : public ZEPUserExitList<ZEPMatchContainerUE> {
 public:
  void FireOnBeforeCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder& Builder) const {
    Fire(&ZEPMatchContainerUE::OnBeforeCreateMatch, Stt, Builder);
  }
  void FireOnAfterCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder& Builder) const {
    Fire(&ZEPMatchContainerUE::OnAfterCreateMatch, Stt, Builder);
  }
};

#endif  // ZEPLIB_ZEPUSEREXIT_H
