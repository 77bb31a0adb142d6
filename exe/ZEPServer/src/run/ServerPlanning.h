// ZEPServerPlanner: plans the actions of a profile into ordered steps.
//
// A step (ExecutionAction) is one unit of work for one slave: a data
// transfer on one instance couple, a script or service on one instance or
// one instance couple, or the closing of one connection. Each step owns an
// event that it posts when it ends and lists the events of the earlier steps
// it must wait for. Which earlier steps those are follows from the instances
// each step reads and writes (GetInstances, AddDependants): a step waits for
// an earlier one that writes what it reads or touches what it writes, and a
// step on no instance waits for, and is waited for by, every other.
//
//   ZEPServerPlanner planner(cfg);
//   ZEPServerPlanner::ExecutionActionListSP list(new ZEPServerPlanner::ExecutionActionList);
//   ZEPStatus status;
//   for (each action of the profile) status.Add(planner.AddAction(profile, action, *list));
//   if (!profile.OptimizeProcess()) planner.AddCloseConnections(*list);
//   else planner.OptimizeActions(*list, threads, [&](const ExecutionActionListSP& piece) {
//          return MVReferenceCount<MVFunction>(new RunPiece(piece)); });
//
// The main object uses the planner's types and operations as its own
// (ZEPServerMain::ExecutionAction). Planning runs on the thread of the run
// and only reads the configuration; the lists it makes are then shared by
// the threads that run their pieces: events and lists carry atomic counts.
#ifndef ZEPSERVER_SERVERPLANNING_H
#define ZEPSERVER_SERVERPLANNING_H

#include <functional>

#include "mvcore/MVFunction.h"
#include "mvcore/MVReferenceCount.h"
#include "MVSmartPtr.h"
#include "ServerProfile.h"
#include "ZEPStatus.h"
#include "mvcore/MVCounter.h"
#include "mvcore/os_sync.h"
#include "mvvector.h"

class MVThreadServer;

class ZEPServerPlanner {
 public:
  // A manual-reset event that stays posted once posted; shared by the step
  // that posts it and the steps that wait for it, on any thread.
  class StepEvent : public os_event_semaphore {
    MVCORE_DECLARE_REFCOUNT(MVMultiThreadCounter)
  };
  typedef MVSmartPtr<StepEvent> StepEventSP;

  // One step. A new step has a new event and waits for nothing; a copy
  // shares the event and copies the waits.
  struct ExecutionAction {
    ExecutionAction(const ServerCfg::Action* prmActionP, const ServerCfg::CompInstCpl* prmInstCplP,
                    const ServerCfg::CompInst* prmInstP);

    const ServerCfg::Action* actionP;          // null for a close-connection step
    const ServerCfg::CompInstCpl* instCplP;    // the couple it works on, or null
    const ServerCfg::CompInst* instP;          // the one instance it works on (or closes), or null
    const ServerCfg::CompInst* writtenInstP;   // what it writes first: its list and its slave's host
    StepEventSP toPostRC;                      // posted when the step ends
    mvvector<StepEventSP> waitFor;             // posted before the step starts
  };

  // A step list, shared by the run and the threads that run its pieces.
  class ExecutionActionList : public mvvector<ExecutionAction> {
    MVCORE_DECLARE_REFCOUNT(MVMultiThreadCounter)
  };
  typedef MVSmartPtr<ExecutionActionList> ExecutionActionListSP;

  // Makes the body of the thread that runs one piece of an optimised list.
  typedef std::function<MVReferenceCount<MVFunction>(const ExecutionActionListSP&)> ThreadBodyMaker;

  // prmCfg is the loaded configuration; it must outlive the planner.
  explicit ZEPServerPlanner(const ServerCfg::Cfg& prmCfg) : cfg(prmCfg) {}

  // Appends the steps of one action of prmProfile to prmList. A data
  // transfer makes one step per instance couple of its type couple (none:
  // Fatal 5116); a service or script one step per instance or pair of
  // instances of its types (none: Fatal 5093 or 5094). A failure carries the
  // context entry "<profile name>" = the action's description, and appends
  // nothing. Another kind of action, or none, adds nothing.
  ZEPStatus AddAction(const ServerCfg::ProfileAction& prmProfile, const ServerCfg::Action& prmAction,
                      ExecutionActionList& prmList) const;
  ZEPStatus AddAction(const ServerCfg::ProfileAction& prmProfile, const ServerCfg::DataTfrAction& prmAction,
                      ExecutionActionList& prmList) const;
  ZEPStatus AddAction(const ServerCfg::ProfileAction& prmProfile, const ServerCfg::ServiceAction& prmAction,
                      ExecutionActionList& prmList) const;
  ZEPStatus AddAction(const ServerCfg::ProfileAction& prmProfile, const ServerCfg::ScriptAction& prmAction,
                      ExecutionActionList& prmList) const;
  // The planner of services and scripts: steps of prmAction on the couples
  // of (prmTargetTypeP, prmSourceTypeP), on the instances of prmTargetTypeP
  // alone, or one step on nothing. False when no step could be made.
  bool AddAction(const ServerCfg::ProfileAction& prmProfile, const ServerCfg::Action& prmAction,
                 const ServerCfg::CompType* prmTargetTypeP, const ServerCfg::CompType* prmSourceTypeP,
                 ServerCfg::RUNTYPE prmRunMode, ExecutionActionList& prmList) const;

  // Sets prmStep's written instance and the events of the steps of prmList
  // it must wait for (see the header comment).
  static void AddDependants(ExecutionAction& prmStep, const ExecutionActionList& prmList);
  // The instance a step reads and the ones it writes; each out-parameter is
  // set only where the step has one (callers pass them null).
  static void GetInstances(const ExecutionAction& prmStep, const ServerCfg::CompInst*& prmReadFrom,
                           const ServerCfg::CompInst*& prmWriteTo1, const ServerCfg::CompInst*& prmWriteTo2);
  // Inserts, right after the last step that uses each instance, one step
  // that closes its connection (run by the slave of that step's written
  // instance).
  static void AddCloseConnections(ExecutionActionList& prmList);
  // Splits prmList into one list per written instance, in plan order, adds
  // one thread per list to prmThreads (its body made by prmMakeBody) and
  // puts the close steps into each list. The threads are started by the
  // caller. Answers the lists, in the order their threads were added.
  static mvvector<ExecutionActionListSP> OptimizeActions(const ExecutionActionList& prmList,
                                                         MVThreadServer& prmThreads,
                                                         const ThreadBodyMaker& prmMakeBody);

 private:
  const ServerCfg::Cfg& cfg;
};

#endif  // ZEPSERVER_SERVERPLANNING_H
