// ZEPObjectsStatus: what a data transfer did to each pair of a source object
// and a target object, and how it went.
//
// Outcomes are keyed by the identity of the two objects (their addresses;
// null for an empty handle); a pair without source stands for an action on
// the target alone, such as a delete. They are kept in the order they were
// first recorded, in one vector, with a hashed index of the pairs. An
// outcome holds handles on both objects, so every recorded object stays
// alive, and in its class's cache, until Clear or the record goes.
#ifndef ZEPLIB_ZEPOBJECTSSTATUS_H
#define ZEPLIB_ZEPOBJECTSSTATUS_H

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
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
    ObjectStatus(const ZEPObject& prmSource, const std::string& prmSourceName, const ZEPObject& prmTarget,
                 const std::string& prmTargetName, const ZEPStatus& prmStatus, ZEP::ActionType prmAction)
        : Source(prmSource),
          SourceName(prmSourceName),
          Target(prmTarget),
          TargetName(prmTargetName),
          Status(prmStatus),
          Action(prmAction) {}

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

  // The outcomes; the non-const one is for changing their statuses and
  // actions, not for adding or removing entries.
  const List& Get() const { return statusV; }
  List& Get() { return statusV; }
  // Forgets every outcome, releasing its handles.
  void Clear() {
    statusV.clear();
    indexV.clear();
  }

 private:
  struct PairHash {
    std::size_t operator()(const ObjectsPair& prmPair) const noexcept {
      const std::hash<const void*> h;
      return h(prmPair.first) * 31u ^ h(prmPair.second);
    }
  };
  List statusV;
  std::unordered_map<ObjectsPair, std::size_t, PairHash> indexV;  // the position of each pair in statusV
};

#endif  // ZEPLIB_ZEPOBJECTSSTATUS_H
