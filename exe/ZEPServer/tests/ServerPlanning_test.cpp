// Planning of a profile's actions into steps: the steps each action gives,
// whom each step waits for, where connections are closed, and the split of
// an optimised profile into one list per written instance.
#include "ServerPlanning.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <map>
#include <string>
#include <vector>

#include "CfgBuilder.h"
#include "MessageManager.h"
#include "mvcore/MVThread.h"

namespace {

using Planner = ZEPServerPlanner;
using List = ZEPServerPlanner::ExecutionActionList;

// Two component types, ERP (E) and DB (D); E instances A and X, D instances
// B, C, Y and Z; one type couple; a class couple that feeds D from E.
class Plan {
 public:
  // Every member is bound to an object that the builder b creates. b is declared first, so it is
  // constructed before these initialisers call it. Type couple 1 runs from E to D, and the class
  // couple ITEM/ITEMS belongs to it.
  Plan()
      : e(b.Type(1, "E")),
        d(b.Type(2, "D")),
        ed(b.TypeCpl(1, e, d)),
        a(b.Inst(1, e, "A")),
        x(b.Inst(2, e, "X")),
        bb(b.Inst(3, d, "B")),
        c(b.Inst(4, d, "C")),
        y(b.Inst(5, d, "Y")),
        z(b.Inst(6, d, "Z")),
        items(b.ClassCouple(1, ed, "ITEM", "ITEMS")),
        script(b.Script(1, "Tidy")),
        profile(b.Profile(1, "Nightly")) {}

  // Couple ids come from coupleIds, so the first couple is 1 and the next 2. Calling it twice with
  // the same instances, as one case does with A and B, gives two distinct couples, and both are
  // attached to the profile.
  ServerCfg::CompInstCpl& Couple(ServerCfg::CompInst& prmFirst, ServerCfg::CompInst& prmSecond) {
    auto& couple = b.InstCpl(++coupleIds, ed, prmFirst, prmSecond);
    b.Attach(profile, couple);
    return couple;
  }
  // Labels are keyed by the action's address, which Describe looks up. An action that was never
  // labelled shows as an empty label, because the map's operator[] inserts one.
  void Label(const ServerCfg::Action& prmAction, const std::string& prmLabel) { labels[&prmAction] = prmLabel; }

  // Plans every action of the profile; the statuses of the actions that
  // gave no step are collected in `status`.
  List Run() {
    // Each call makes a new planner over the builder's configuration. Steps are appended in the
    // order of the profile's actions, and each AddAction status is added to status, which the
    // tests read as the failures.
    List list;
    Planner planner(b.cfg());
    for (const ServerCfg::ActionSP& action : profile.GetActionSPVectorK())
      status.Add(planner.AddAction(profile, *action, list));
    return list;
  }

  // One line per step: "<label> <what it works on> w<indices of the steps
  // of the list it waits for>"; a close step is "close <instance>".
  std::vector<std::string> Describe(const List& prmList) {
    std::vector<std::string> lines;
    for (const auto& step : prmList) {
      // A step without an action is a close added by AddCloseConnections; it carries only the
      // instance it closes.
      if (step.actionP == nullptr) {
        lines.push_back("close " + step.instP->GetName());
        continue;
      }
      std::string line = labels[step.actionP] + " ";
      // A transfer shows its couple as the action resolves source and destination, so the arrow
      // follows the data. Other actions on a couple show its first and second instance, an action
      // on one instance shows its name, and an action on none shows "*".
      if (step.instCplP && step.actionP->GetActionType() == ServerCfg::ACTION_DATATRANSFER)
        line += step.actionP->GetSrcCompInst(*step.instCplP)->GetName() + ">" +
                step.actionP->GetDstCompInst(*step.instCplP)->GetName();
      else if (step.instCplP)
        line += step.instCplP->GetCompInst1().GetName() + "+" + step.instCplP->GetCompInst2().GetName();
      else if (step.instP)
        line += step.instP->GetName();
      else
        line += "*";
      line += " w";
      std::string waits;
      // Each awaited event is matched through toPostRC to the step of this list that posts it.
      // When several steps post it, the last one wins, and an event posted by no step here shows
      // as "?". For example, "T2 X>Y w0" says T2 waits for the event posted by step 0.
      for (const auto& event : step.waitFor) {
        std::string index = "?";
        for (std::size_t i = 0; i < prmList.size(); ++i)
          if (prmList[i].toPostRC == event) index = std::to_string(i);
        waits += (waits.empty() ? "" : ",") + index;
      }
      // A step that waits for nothing ends in "w-".
      lines.push_back(line + (waits.empty() ? "-" : waits));
    }
    return lines;
  }

  // Declared before the references below, which the constructor fills from it.
  cfgtest::CfgBuilder b;
  ServerCfg::CompType& e;
  ServerCfg::CompType& d;
  ServerCfg::CompTypeCpl& ed;
  ServerCfg::CompInst& a;
  ServerCfg::CompInst& x;
  ServerCfg::CompInst& bb;
  ServerCfg::CompInst& c;
  ServerCfg::CompInst& y;
  ServerCfg::CompInst& z;
  ServerCfg::ClassCpl& items;
  ServerCfg::GlobalScript& script;
  ServerCfg::ProfileAction& profile;
  std::map<const ServerCfg::Action*, std::string> labels;
  // Holds one status per AddAction call made in Run.
  ZEPStatus status;
  // Incremented before use, so couple ids start at 1.
  int coupleIds = 0;
};

struct Case {
  const char* name;
  std::function<void(Plan&)> build;
  bool closeConnections;
  std::vector<std::string> steps;
  std::vector<int> failures;  // message numbers of the actions that gave no step
};

// Steps are listed in planning order, and a wait index is a position in that same list as Describe
// numbers it.
const Case kCases[] = {
    {"two transfers into one target: the second waits for the first",
     [](Plan& p) {
       p.Couple(p.x, p.y);
       p.Label(p.b.Transfer(p.profile, p.items), "T1");
       p.Label(p.b.Transfer(p.profile, p.items), "T2");
     },
     false, {"T1 X>Y w-", "T2 X>Y w0"}, {}},
    {"one source, two targets: the readers do not wait for each other",
     [](Plan& p) {
       p.Couple(p.x, p.y);
       p.Couple(p.x, p.z);
       p.Label(p.b.Transfer(p.profile, p.items), "T");
     },
     false, {"T X>Y w-", "T X>Z w-"}, {}},
    {"a script on no type waits for all before it, all after wait for it (and no further)",
     [](Plan& p) {
       p.Couple(p.x, p.y);
       p.Couple(p.a, p.z);
       p.Label(p.b.Transfer(p.profile, p.items), "T1");
       p.Label(p.b.RunScript(p.profile, p.script), "S");
       p.Label(p.b.Transfer(p.profile, p.items), "T2");
     },
     false, {"T1 X>Y w-", "T1 A>Z w-", "S * w0,1", "T2 X>Y w2", "T2 A>Z w2"}, {}},
    {"a RUN_MANY service on two types runs once per ordered pair",
     [](Plan& p) {
       p.Couple(p.a, p.bb);
       p.Couple(p.a, p.c);
       p.Couple(p.a, p.bb);
       p.Label(p.b.Transfer(p.profile, p.items), "T");
       p.Label(p.b.RunService(p.profile, "Post", p.e, &p.d, ServerCfg::RUN_MANY), "V");
     },
     false, {"T A>B w-", "T A>C w-", "T A>B w0", "V A+B w1,2", "V A+C w1,2"}, {}},
    {"a RUN_ONCE script on two types: one step on the last couple, waiting for all three",
     [](Plan& p) {
       p.Couple(p.a, p.bb);
       p.Couple(p.a, p.c);
       p.Couple(p.x, p.y);
       p.Label(p.b.Transfer(p.profile, p.items), "T");
       p.Label(p.b.RunScript(p.profile, p.script, &p.e, &p.d, ServerCfg::RUN_ONCE), "S");
     },
     false, {"T A>B w-", "T A>C w-", "T X>Y w-", "S X+Y w0,1,2"}, {}},
    {"a RUN_ONCE service on one type: a step per instance of that type",
     [](Plan& p) {
       p.b.Attach(p.profile, p.bb);
       p.b.Attach(p.profile, p.a);
       p.b.Attach(p.profile, p.c);
       p.b.Attach(p.profile, p.y);
       p.Label(p.b.RunService(p.profile, "Check", p.d, nullptr, ServerCfg::RUN_ONCE), "V");
     },
     false, {"V B w-", "V C w-", "V Y w-"}, {}},
    {"closing: D1 on (X,Y), D2 on (X,Z) gives D1, close Y, D2, close Z, close X",
     [](Plan& p) {
       p.Couple(p.x, p.y);
       p.Label(p.b.Transfer(p.profile, p.items), "D1");
       // Couple 50 lies on a second type couple from E to D. Class couple 2 is made on that type
       // couple, so D2 transfers only from X to Z, never over X and Y.
       auto& xz = p.b.InstCpl(50, p.b.TypeCpl(2, p.e, p.d), p.x, p.z);
       p.b.Attach(p.profile, xz);
       p.Label(p.b.Transfer(p.profile, p.b.ClassCouple(2, p.b.cfg().GetCompTypeCpl(2), "ORDER", "ORDERS")), "D2");
     },
     true, {"D1 X>Y w-", "close Y", "D2 X>Z w-", "close Z", "close X"}, {}},
    {"a profile with no instance: transfers and typed actions fail, an untyped script waits for all",
     [](Plan& p) {
       p.Label(p.b.Transfer(p.profile, p.items), "T");
       p.Label(p.b.RunService(p.profile, "Post", p.e, &p.d), "V");
       p.Label(p.b.RunScript(p.profile, p.script, &p.d), "S1");
       p.Label(p.b.RunScript(p.profile, p.script), "S2");
       p.Label(p.b.RunScript(p.profile, p.script), "S3");
     },
     true, {"S2 * w-", "S3 * w0"},
     {ServerMsg::TransferNotPlanned, ServerMsg::ServiceNotPlanned, ServerMsg::ScriptNotPlanned}},
    {"two-way type couples: a script on the two types runs on the couple of either",
     [](Plan& p) {
       p.Couple(p.a, p.bb);
       // Type couple 2 runs from D back to E and backs no couple of the profile.
       p.b.TypeCpl(2, p.d, p.e);  // the way back, on no couple of the profile
       p.Label(p.b.Transfer(p.profile, p.items), "T");
       p.Label(p.b.RunScript(p.profile, p.script, &p.e, &p.d, ServerCfg::RUN_MANY), "S");
     },
     false, {"T A>B w-", "S A+B w0"}, {}},
    {"a service whose two types have no type couple fails",
     [](Plan& p) {
       p.Couple(p.a, p.bb);
       // Type 3 shares no type couple with E, so the service has no couple to run on.
       auto& other = p.b.Type(3, "O");
       p.Label(p.b.RunService(p.profile, "Post", p.e, &other), "V");
     },
     false, {}, {ServerMsg::ServiceNotPlanned}},
};

// A fresh Plan per case keeps labels, statuses and couple ids from leaking between cases, and
// SCOPED_TRACE names the case that fails.
TEST(ActionPlanning, EdgeCasesAsATable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Plan plan;
    c.build(plan);
    List list = plan.Run();
    // Closes are added only for cases that ask for them, after the whole list has been planned.
    if (c.closeConnections) Planner::AddCloseConnections(list);
    EXPECT_EQ(plan.Describe(list), c.steps);
    std::vector<int> failures;
    // Every collected status must be fatal. Their values are compared with the case's message
    // numbers, in the order the actions failed.
    for (unsigned i = 0; i < plan.status.GetNbStatus(); ++i) {
      const ZEPStatus s = plan.status.Get(static_cast<int>(i));
      EXPECT_TRUE(s.IsFatal());
      failures.push_back(s.GetVal());
    }
    EXPECT_EQ(failures, c.failures);
  }
}

// The status of an action that gives no step names the profile and
// describes the action.
TEST(ActionPlanning, AFailureNamesTheProfileAndTheAction) {
  Plan plan;
  // No couple or instance is attached, so the transfer has nothing to run on and gives no step.
  const ServerCfg::DataTfrAction& transfer = plan.b.Transfer(plan.profile, plan.items);
  plan.Run();
  ASSERT_TRUE(plan.status.IsFatal());
  EXPECT_EQ(plan.status.GetVal(), ServerMsg::TransferNotPlanned);
  EXPECT_EQ(std::string(plan.status.GetMsg()), ServerMessage(ServerMsg::TransferNotPlanned));
  // The context is looked up by the profile's name and holds the failing action's description.
  EXPECT_EQ(plan.status.GetContext("Nightly").AsString(), transfer.GetDescription());
}

// Transfers into Y, Y and Z: two lists with their own closes and two
// threads; the events planned across the lists carry over.
TEST(ActionPlanning, AnOptimisedProfileGetsOneListPerWrittenInstance) {
  Plan plan;
  plan.Couple(plan.x, plan.y);
  plan.Label(plan.b.Transfer(plan.profile, plan.items), "T1");
  plan.Label(plan.b.Transfer(plan.profile, plan.items), "T2");
  // Couple 50 on type couple 2, together with class couple 2, gives T3 its only path, from X to Z,
  // so Y and Z are the two written instances.
  auto& xz = plan.b.InstCpl(50, plan.b.TypeCpl(2, plan.e, plan.d), plan.x, plan.z);
  plan.b.Attach(plan.profile, xz);
  plan.Label(plan.b.Transfer(plan.profile, plan.b.ClassCouple(2, plan.b.cfg().GetCompTypeCpl(2), "O", "OS")), "T3");
  List list = plan.Run();

  std::vector<const List*> ran;
  std::mutex ranLock;
  {
    // Functions returned by the factory wait in this thread server until Start.
    MVThreadServer threads;
    const mvvector<Planner::ExecutionActionListSP> lists =
        Planner::OptimizeActions(list, threads, [&](const Planner::ExecutionActionListSP& prmPiece) {
          class Body : public MVFunction {
           public:
            Body(Planner::ExecutionActionListSP prmPiece, std::vector<const List*>& prmRan, std::mutex& prmLock)
                : piece(std::move(prmPiece)), ran(prmRan), lock(prmLock) {}
            void Run() override {
              // The mutex guards ran, because the pieces may run on separate threads at the same
              // time.
              std::lock_guard<std::mutex> guard(lock);
              ran.push_back(piece.GetPtr());
            }
            Planner::ExecutionActionListSP piece;
            std::vector<const List*>& ran;
            std::mutex& lock;
          };
          // Ownership of Body passes to the reference-counted handle that the factory returns.
          return MVReferenceCount<MVFunction>(new Body(prmPiece, ran, ranLock));
        });
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(plan.Describe(*lists[0]), (std::vector<std::string>{"T1 X>Y w-", "T2 X>Y w0", "close Y", "close X"}));
    EXPECT_EQ(plan.Describe(*lists[1]), (std::vector<std::string>{"T3 X>Z w-", "close Z", "close X"}));
    EXPECT_EQ((*lists[0])[0].writtenInstP, &plan.y);
    EXPECT_EQ((*lists[1])[2].writtenInstP, &plan.z);  // a close runs on the slave of its list
    EXPECT_EQ((*lists[0])[0].toPostRC, list[0].toPostRC);  // the same events as planned
    // Start runs the queued functions and Join waits for them, so ran is complete before it is
    // counted.
    threads.Start();
    threads.Join();
    std::lock_guard<std::mutex> guard(ranLock);
    EXPECT_EQ(ran.size(), 2u);
  }
}

}  // namespace
