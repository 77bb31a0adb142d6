// ZEPObjectsStatus: what a data transfer did to each pair of a source object
// and a target object, and how it went.
//
// Outcomes are keyed by the identity of the two objects (their addresses;
// null for an empty handle); a pair without source stands for an action on
// the target alone, such as a delete. They are kept in the order they were
// first recorded, in one vector, with a hashed index of the pairs (open
// addressing in a flat table: a transfer records every object it moves, and
// the record is emptied at every transaction's end, so no entry costs a heap
// node and emptying keeps the table). An outcome holds handles on both
// objects, so every recorded object stays alive, and in its class's cache,
// until Clear or the record goes.
#ifndef ZEPLIB_ZEPOBJECTSSTATUS_H
#define ZEPLIB_ZEPOBJECTSSTATUS_H

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "ZEP.h"
#include "ZEPObject.h"
#include "ZEPStatus.h"

class ZEPObjectsStatus {
 public:
  // One outcome.
  class ObjectStatus {
   public:
    ObjectStatus(const ZEPObject& prmSource, std::string prmSourceName, const ZEPObject& prmTarget,
                 std::string prmTargetName, const ZEPStatus& prmStatus, ZEP::ActionType prmAction)
        : Source(prmSource),
          SourceName(std::move(prmSourceName)),
          Target(prmTarget),
          TargetName(std::move(prmTargetName)),
          Status(prmStatus),
          Action(prmAction) {}

    // Whether the object is part of the write of the batch that recorded
    // it: an insert, update or delete the batch made or tried, so that a
    // lost batch takes it with it. Not an object a user exit skipped
    // (ZEPMsg::SkipObject, 3049) or whose save an exit took over
    // (ZEPMsg::SkipDefault, 3088), not one whose save found nothing to write
    // (Warning ZEPMsg::NothingToSave, 3064), not a row no action reached
    // (UndefinedAction): those keep their own outcome whatever becomes of
    // the batch. An object that failed is part of it: its failure may be the
    // batch's own (a statement that took the transaction with it).
    bool IsWrite() const;

    ZEPObject Source;        // empty when there is none
    std::string SourceName;  // readable name of the source
    ZEPObject Target;
    std::string TargetName;
    ZEPStatus Status;        // empty for success, a list when several met
    ZEP::ActionType Action;
  };
  // Source object, then target object.
  typedef std::pair<const ZEPInternalObject*, const ZEPInternalObject*> ObjectsPair;
  // Each pair with its outcome, in the order the pairs were first recorded.
  typedef std::vector<std::pair<ObjectsPair, ObjectStatus>> List;

  ZEPObjectsStatus() = default;
  ZEPObjectsStatus(const ZEPObjectsStatus&) = default;
  ZEPObjectsStatus& operator=(const ZEPObjectsStatus&) = default;
  ~ZEPObjectsStatus() = default;

  // Records an outcome. An empty name is the object's GetUniqueKey("-")
  // (computed on every call). A pair already recorded keeps its handles and
  // names, gets prmStatus added and its action replaced, unless prmAction
  // is Insert.
  void AddStatus(const ZEPObject& prmSource, const std::string& prmSourceName, const ZEPObject& prmTarget,
                 const std::string& prmTargetName, ZEPStatus prmStatus, ZEP::ActionType prmAction);
  // The same with both names empty.
  void AddStatus(const ZEPObject& Source, const ZEPObject& Target, ZEPStatus Status, ZEP::ActionType Action);
  // The same with no source.
  void AddStatusTarget(const ZEPObject& prmObject, ZEPStatus prmStatus, ZEP::ActionType prmAction);
  // Records every outcome of prmOther, in its order, as AddStatus would with
  // its handles, names, status and action (an empty name is computed now),
  // and empties prmOther. New pairs are moved over, not copied.
  void TakeAll(ZEPObjectsStatus& prmOther);

  // The outcomes; the non-const one is for changing their statuses and
  // actions, not for adding or removing entries.
  const List& Get() const { return statusV; }
  List& Get() { return statusV; }
  // Forgets every outcome, releasing its handles.
  // The index keeps its size.
  void Clear() {
    statusV.clear();
    std::fill(slotV.begin(), slotV.end(), std::size_t{0});
  }

 private:
  // The slot that holds prmPair, or the empty slot where it would go. The
  // table must not be empty.
  std::size_t Find(const ObjectsPair& prmPair) const;
  // Makes room in the index for prmCount outcomes, at most half full.
  void Reserve(std::size_t prmCount);
  // Appends a new outcome for the empty slot prmSlot found for its pair.
  void Append(std::size_t prmSlot, const ObjectsPair& prmPair, ObjectStatus&& prmOutcome);

  List statusV;
  // The index: per slot the position in statusV plus 1, 0 when empty. Its
  // size is 0 or a power of two; linear probing.
  std::vector<std::size_t> slotV;
};

#endif  // ZEPLIB_ZEPOBJECTSSTATUS_H
