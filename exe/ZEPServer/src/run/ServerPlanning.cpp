// ZEPServerPlanner: steps, their dependencies, close steps and the split of
// an optimised profile.
#include "ServerPlanning.h"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <utility>

#include "MessageManager.h"
#include "ServerConfig.h"
#include "ZEPData.h"
#include "ZEPError.h"
#include "mvcore/MVDebug.h"
#include "mvcore/MVThread.h"

namespace {

using ServerCfg::CompInst;

// The fatal status of an action that gives no step: the message's text,
// with the profile's name naming the action's description.
ZEPStatus NotPlanned(int prmNumber, const ServerCfg::ProfileAction& prmProfile, const ServerCfg::Action& prmAction) {
  ZEPStatus status = ZEPFatalStr(__FILE__, __LINE__, prmNumber, "%s", ServerMessage(prmNumber).c_str());
  status.SetContext(prmProfile.GetName(), ZEPData(prmAction.GetDescription()));
  return status;
}

// Whether a step that reads prmRead and writes prmWrite1 and prmWrite2
// must wait for an earlier one that reads prmERead and writes prmEWrite1
// and prmEWrite2. Two readers of one instance never conflict; a step on no
// instance conflicts with every other.
bool Conflicts(const CompInst* prmRead, const CompInst* prmWrite1, const CompInst* prmWrite2,
               const CompInst* prmERead, const CompInst* prmEWrite1, const CompInst* prmEWrite2) {
  if (!prmRead && !prmWrite1 && !prmWrite2) return true;
  if (!prmERead && !prmEWrite1 && !prmEWrite2) return true;
  if (prmRead && (prmRead == prmEWrite1 || prmRead == prmEWrite2)) return true;
  for (const CompInst* w : {prmWrite1, prmWrite2}) {
    if (w && (w == prmERead || w == prmEWrite1 || w == prmEWrite2)) return true;
  }
  return false;
}

}  // namespace

ZEPServerPlanner::ExecutionAction::ExecutionAction(const ServerCfg::Action* prmActionP,
                                                   const ServerCfg::CompInstCpl* prmInstCplP,
                                                   const ServerCfg::CompInst* prmInstP)
    : actionP(prmActionP),
      instCplP(prmInstCplP),
      instP(prmInstP),
      writtenInstP(nullptr),
      toPostRC(new StepEvent),
      waitFor(10) {}

void ZEPServerPlanner::GetInstances(const ExecutionAction& prmStep, const CompInst*& prmReadFrom,
                                    const CompInst*& prmWriteTo1, const CompInst*& prmWriteTo2) {
  if (prmStep.actionP == nullptr) {
    // A close step: it is never planned against, but it does touch its instance.
    if (prmStep.instP) prmWriteTo1 = prmStep.instP;
    return;
  }
  if (prmStep.actionP->GetActionType() == ServerCfg::ACTION_DATATRANSFER) {
    if (prmStep.instCplP) {
      prmReadFrom = prmStep.actionP->GetSrcCompInst(*prmStep.instCplP);
      prmWriteTo1 = prmStep.actionP->GetDstCompInst(*prmStep.instCplP);
    }
    return;
  }
  if (prmStep.instP) {
    prmWriteTo1 = prmStep.instP;
  } else if (prmStep.instCplP) {
    prmWriteTo1 = &prmStep.instCplP->GetCompInst1();
    prmWriteTo2 = &prmStep.instCplP->GetCompInst2();
  }
}

// For every conflicting earlier step E: the waits E already implies are
// dropped, then E's event is added, so each step waits for the nearest
// steps it depends on rather than for all of them.
void ZEPServerPlanner::AddDependants(ExecutionAction& prmStep, const ExecutionActionList& prmList) {
  MVExecBlock block("ZEPServerMain::AddDependants");
  const CompInst* read = nullptr;
  const CompInst* write1 = nullptr;
  const CompInst* write2 = nullptr;
  GetInstances(prmStep, read, write1, write2);
  prmStep.writtenInstP = write1;
  std::unordered_set<const StepEvent*> implied;
  for (const ExecutionAction& earlier : prmList) {
    const CompInst* eRead = nullptr;
    const CompInst* eWrite1 = nullptr;
    const CompInst* eWrite2 = nullptr;
    GetInstances(earlier, eRead, eWrite1, eWrite2);
    if (!Conflicts(read, write1, write2, eRead, eWrite1, eWrite2)) continue;
    if (!earlier.waitFor.empty() && !prmStep.waitFor.empty()) {
      implied.clear();
      for (const StepEventSP& e : earlier.waitFor) implied.insert(e.GetPtr());
      auto& waits = prmStep.waitFor;
      waits.erase(std::remove_if(waits.begin(), waits.end(),
                                 [&](const StepEventSP& e) { return implied.count(e.GetPtr()) != 0; }),
                  waits.end());
    }
    // A step planned again on another couple (RUN_ONCE) meets E twice.
    if (std::find(prmStep.waitFor.begin(), prmStep.waitFor.end(), earlier.toPostRC) == prmStep.waitFor.end())
      prmStep.waitFor.push_back(earlier.toPostRC);
  }
}

ZEPStatus ZEPServerPlanner::AddAction(const ServerCfg::ProfileAction& prmProfile, const ServerCfg::Action& prmAction,
                                      ExecutionActionList& prmList) const {
  switch (prmAction.GetActionType()) {
    case ServerCfg::ACTION_DATATRANSFER:
      return AddAction(prmProfile, static_cast<const ServerCfg::DataTfrAction&>(prmAction), prmList);
    case ServerCfg::ACTION_SERVICE:
      return AddAction(prmProfile, static_cast<const ServerCfg::ServiceAction&>(prmAction), prmList);
    case ServerCfg::ACTION_SCRIPT:
      return AddAction(prmProfile, static_cast<const ServerCfg::ScriptAction&>(prmAction), prmList);
  }
  return ZEPStatus();
}

ZEPStatus ZEPServerPlanner::AddAction(const ServerCfg::ProfileAction& prmProfile,
                                      const ServerCfg::DataTfrAction& prmAction, ExecutionActionList& prmList) const {
  MVExecBlock block("ZEPServerMain::AddAction");
  const int typeCplId = prmAction.GetClassCpl().GetCompTypeCpl().GetId();
  bool any = false;
  for (const ServerCfg::CompInstCpl* couple : prmProfile.GetCompInstCplPVectorK()) {
    if (couple->GetCompTypeCpl().GetId() != typeCplId) continue;
    ExecutionAction step(&prmAction, couple, nullptr);
    AddDependants(step, prmList);
    prmList.push_back(std::move(step));
    any = true;
  }
  if (!any) return NotPlanned(ServerMsg::TransferNotPlanned, prmProfile, prmAction);
  return ZEPStatus();
}

ZEPStatus ZEPServerPlanner::AddAction(const ServerCfg::ProfileAction& prmProfile,
                                      const ServerCfg::ServiceAction& prmAction, ExecutionActionList& prmList) const {
  MVExecBlock block("ZEPServerMain::AddAction");
  if (!AddAction(prmProfile, prmAction, &prmAction.GetCompType(), prmAction.GetDependP(), prmAction.GetRunMode(),
                 prmList))
    return NotPlanned(ServerMsg::ServiceNotPlanned, prmProfile, prmAction);
  return ZEPStatus();
}

ZEPStatus ZEPServerPlanner::AddAction(const ServerCfg::ProfileAction& prmProfile,
                                      const ServerCfg::ScriptAction& prmAction, ExecutionActionList& prmList) const {
  MVExecBlock block("ZEPServerMain::AddAction");
  const ServerCfg::CompType* target = prmAction.GetDepend1P() ? prmAction.GetDepend1P() : prmAction.GetDepend2P();
  const ServerCfg::CompType* source = prmAction.GetDepend1P() ? prmAction.GetDepend2P() : nullptr;
  if (!AddAction(prmProfile, prmAction, target, source, prmAction.GetRunMode(), prmList))
    return NotPlanned(ServerMsg::ScriptNotPlanned, prmProfile, prmAction);
  return ZEPStatus();
}

bool ZEPServerPlanner::AddAction(const ServerCfg::ProfileAction& prmProfile, const ServerCfg::Action& prmAction,
                                 const ServerCfg::CompType* prmTargetTypeP, const ServerCfg::CompType* prmSourceTypeP,
                                 ServerCfg::RUNTYPE prmRunMode, ExecutionActionList& prmList) const {
  MVExecBlock block("ZEPServerMain::AddAction");
  if (prmSourceTypeP != nullptr && prmTargetTypeP != nullptr) {
    // Two types: the steps wait on the list as it stood before this action.
    // Every couple of the profile between instances of the two types counts,
    // whichever type couple it belongs to: with a type couple each way (two-
    // way synchronisation) the pair map holds only one of them.
    auto joinsTheTypes = [&](const ServerCfg::CompTypeCpl& prmTypeCpl) {
      const ServerCfg::CompType* first = &prmTypeCpl.GetCompType1();
      const ServerCfg::CompType* second = &prmTypeCpl.GetCompType2();
      return (first == prmTargetTypeP && second == prmSourceTypeP) ||
             (first == prmSourceTypeP && second == prmTargetTypeP);
    };
    mvvector<ExecutionAction> local(10);
    ExecutionAction once(&prmAction, nullptr, nullptr);
    bool any = false;
    for (const ServerCfg::CompInstCpl* couple : prmProfile.GetCompInstCplPVectorK()) {
      if (!joinsTheTypes(couple->GetCompTypeCpl())) continue;
      any = true;
      if (prmRunMode == ServerCfg::RUN_ONCE) {
        // One step on the last couple, waiting for what every couple needs.
        once.instCplP = couple;
        AddDependants(once, prmList);
      } else {
        ExecutionAction step(&prmAction, couple, nullptr);
        AddDependants(step, prmList);
        local.push_back(std::move(step));
      }
    }
    if (!any) return false;
    if (prmRunMode == ServerCfg::RUN_ONCE) {
      prmList.push_back(std::move(once));
      return true;
    }
    // At most one step per ordered pair of instances: a repeated pair adds
    // its waits to the first step of the pair.
    std::map<std::pair<const CompInst*, const CompInst*>, std::size_t> firstOfPair;
    for (ExecutionAction& step : local) {
      const std::pair<const CompInst*, const CompInst*> key(prmAction.GetSrcCompInst(*step.instCplP),
                                                            prmAction.GetDstCompInst(*step.instCplP));
      auto found = firstOfPair.find(key);
      if (found == firstOfPair.end()) {
        firstOfPair.emplace(key, prmList.size());
        prmList.push_back(std::move(step));
        continue;
      }
      mvvector<StepEventSP>& waits = prmList[found->second].waitFor;
      for (const StepEventSP& e : step.waitFor) {
        if (std::find(waits.begin(), waits.end(), e) == waits.end()) waits.push_back(e);
      }
    }
    return true;
  }
  if (prmTargetTypeP != nullptr) {
    // One type: a step per instance of that type, in either run mode.
    bool any = false;
    for (const CompInst* instance : prmProfile.GetCompInstPVectorK()) {
      if (&instance->GetCompType() != prmTargetTypeP) continue;
      ExecutionAction step(&prmAction, nullptr, instance);
      AddDependants(step, prmList);
      prmList.push_back(std::move(step));
      any = true;
    }
    return any;
  }
  // No type: one step, after everything before it.
  ExecutionAction step(&prmAction, nullptr, nullptr);
  AddDependants(step, prmList);
  prmList.push_back(std::move(step));
  return true;
}

// From the last step backwards, so that each instance is closed right after
// the last step that uses it. The second instance of a couple is inserted
// second, right after the step, and so comes before the first one's close.
void ZEPServerPlanner::AddCloseConnections(ExecutionActionList& prmList) {
  MVExecBlock block("ZEPServerMain::AddCloseConnections");
  std::unordered_set<const CompInst*> closed;
  for (std::size_t i = prmList.size(); i-- > 0;) {
    const CompInst* candidates[2] = {nullptr, nullptr};
    if (prmList[i].instP) {
      candidates[0] = prmList[i].instP;
    } else if (prmList[i].instCplP) {
      candidates[0] = &prmList[i].instCplP->GetCompInst1();
      candidates[1] = &prmList[i].instCplP->GetCompInst2();
    }
    const CompInst* written = prmList[i].writtenInstP;
    for (const CompInst* instance : candidates) {
      if (instance == nullptr || !closed.insert(instance).second) continue;
      ExecutionAction close(nullptr, nullptr, instance);
      close.writtenInstP = written;
      prmList.insert(prmList.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(close));
    }
  }
}

mvvector<ZEPServerPlanner::ExecutionActionListSP> ZEPServerPlanner::OptimizeActions(
    const ExecutionActionList& prmList, MVThreadServer& prmThreads, const ThreadBodyMaker& prmMakeBody) {
  MVExecBlock block("ZEPServerMain::OptimizeActions");
  mvvector<ExecutionActionListSP> lists(10);
  std::map<const CompInst*, ExecutionActionList*> byWritten;  // a null written instance is a key too
  for (const ExecutionAction& step : prmList) {
    auto found = byWritten.find(step.writtenInstP);
    if (found == byWritten.end()) {
      ExecutionActionListSP piece(new ExecutionActionList);
      lists.push_back(piece);
      prmThreads.AddThread(prmMakeBody(piece));
      found = byWritten.emplace(step.writtenInstP, piece.GetPtr()).first;
    }
    found->second->push_back(step);
  }
  for (const ExecutionActionListSP& piece : lists) AddCloseConnections(*piece);
  return lists;
}
