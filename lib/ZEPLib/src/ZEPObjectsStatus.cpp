// ZEPObjectsStatus: recording and merging per-object outcomes.
#include "ZEPObjectsStatus.h"

#include "mvcore/MVDebug.h"

void ZEPObjectsStatus::AddStatus(const ZEPObject& prmSource, const std::string& prmSourceName,
                                 const ZEPObject& prmTarget, const std::string& prmTargetName,
                                 ZEPStatus prmStatus, ZEP::ActionType prmAction) {
  MV_TRACE_METHOD(ZEPObjectsStatus);
  const ObjectsPair key(prmSource.GetInternalObjectP(), prmTarget.GetInternalObjectP());
  const auto found = indexV.emplace(key, statusV.size());
  if (found.second) {
    // The names of a pair are made once, when it is first recorded.
    try {
      const std::string sourceName = prmSourceName.empty() ? prmSource.GetUniqueKey("-") : prmSourceName;
      const std::string targetName = prmTargetName.empty() ? prmTarget.GetUniqueKey("-") : prmTargetName;
      statusV.emplace_back(key, ObjectStatus(prmSource, sourceName, prmTarget, targetName, prmStatus, prmAction));
    } catch (...) {
      indexV.erase(found.first);
      throw;
    }
    return;
  }
  ObjectStatus& outcome = statusV[found.first->second].second;
  outcome.Status.Add(prmStatus);
  if (prmAction != ZEP::Insert) outcome.Action = prmAction;
}

void ZEPObjectsStatus::AddStatus(const ZEPObject& Source, const ZEPObject& Target, ZEPStatus Status,
                                 ZEP::ActionType Action) {
  AddStatus(Source, std::string(), Target, std::string(), Status, Action);
}

void ZEPObjectsStatus::AddStatusTarget(const ZEPObject& prmObject, ZEPStatus prmStatus, ZEP::ActionType prmAction) {
  AddStatus(ZEPObject(), std::string(), prmObject, std::string(), prmStatus, prmAction);
}
