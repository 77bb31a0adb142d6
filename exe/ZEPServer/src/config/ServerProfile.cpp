// ServerCfg profiles, groups and actions.
#include "ServerProfile.h"

#include <algorithm>
#include <set>
#include <vector>

#include "MessageManager.h"
#include "ZEPError.h"
#include "mvcore/MVDebug.h"

namespace ServerCfg {

namespace {

// A fatal membership status with the names of the profiles involved, each
// under the context name that server text prmContext gives.
ZEPStatus MembershipStatus(const char* prmFile, unsigned prmLine, int prmNumber,
                           std::initializer_list<std::pair<int, const std::string*>> prmContext) {
  // Each pair adds one context entry: the server text of its number names the entry, and the
  // profile name it points to is the data. For example, AlreadyMember carries three entries: the
  // member, the group and the owner.
  ZEPStatus status = ServerStatus(ZEP::Fatal, prmFile, prmLine, prmNumber);
  for (const auto& [number, name] : prmContext) status.SetContext(ServerMessage(number), ZEPData(*name));
  return status;
}

// "<kind>: <name>", then ": <source>" and " (<target>)" for the instances
// given: the description of a script or a service.
std::string NamedDescription(const std::string& prmKind, const std::string& prmName, const CompInst* prmSourceP,
                             const CompInst* prmTargetP) {
  std::string text;
  text.reserve(128);
  text += prmKind;
  text += ": ";
  text += prmName;
  // The source follows ": " and the target goes in parentheses. Kind "Script", name "S", source
  // "A" and target "B" give "Script: S: A (B)". With both null, only "Script: S" remains.
  if (prmSourceP != nullptr) {
    text += ": ";
    text += prmSourceP->GetName();
  }
  if (prmTargetP != nullptr) {
    text += " (";
    text += prmTargetP->GetName();
    text += ")";
  }
  return text;
}

// The couple's first instance when prmFirst, else its second.
CompInst* Pick(const CompInstCpl& prmCouple, bool prmFirst) {
  return prmFirst ? &prmCouple.GetCompInst1() : &prmCouple.GetCompInst2();
}

// Whether the couple's first instance is of prmType.
bool FirstIsOfType(const CompInstCpl& prmCouple, const CompType* prmType) {
  // Types are compared by address, not by name. A null prmType never matches, so the answer is
  // then false and the second instance is picked as source.
  return &prmCouple.GetCompInst1().GetCompType() == prmType;
}

}  // namespace

// -------------------------------------------------------------------- Profile

Profile::Profile(int prmId, const std::string& prmName) : id(prmId), name(prmName), ownerV(10) {}

Profile::~Profile() = default;

Profile* Profile::GetProfileP(unsigned prmIndex) const {
  // Returns the group at that position among those directly holding this profile, or nullptr past
  // the end.
  return prmIndex < ownerV.size() ? ownerV[prmIndex] : nullptr;
}

// Walks depth first from this profile up through its owners, so it returns true for this profile
// itself too. With P in G1 and G1 in G2, P.IsWithin(G2) pops P and pushes G1, then pops G1 and
// pushes G2, then pops G2 and returns true.
bool Profile::IsWithin(const Profile& prmProfile) const {
  // Walks the groups above this profile. Membership is kept free of cycles,
  // but a group reached along two paths is walked once.
  std::set<const Profile*> seen;
  std::vector<const Profile*> pending{this};
  while (!pending.empty()) {
    const Profile* p = pending.back();
    pending.pop_back();
    if (p == &prmProfile) return true;
    // The comparison runs before the seen test, so a profile reached twice is compared again, but
    // its owners are pushed only once.
    if (!seen.insert(p).second) continue;
    pending.insert(pending.end(), p->ownerV.begin(), p->ownerV.end());
  }
  return false;
}

void Profile::AddProfile(const ProfileSP& prmMember) {
  MVExecBlock block("ZEPConfig - Profile::AddProfile");
  // A null member is reported as an unknown profile id 0, the same way the load reports a member
  // id of 0.
  if (prmMember == nullptr) ThrowUnknownId("Profile", 0);
  const Profile& member = *prmMember;
  if (&member == this) {
    throw MembershipStatus(__FILE__, __LINE__, ServerMsg::GroupInItself, {{ServerMsg::ContextProfile, &name}});
  }
  // This group, then each group that directly contains it.
  std::vector<const Profile*> candidates{this};
  // The candidates are checked in two ways. A member that is one of these groups is refused as
  // containing this group. A member already owned by one of them is refused as already a member,
  // either of this group or of a group directly above it.
  candidates.insert(candidates.end(), ownerV.begin(), ownerV.end());
  for (const Profile* candidate : candidates) {
    if (&member == candidate) {
      throw MembershipStatus(__FILE__, __LINE__, ServerMsg::MemberContainsGroup,
                             {{ServerMsg::ContextProfile, &member.name}, {ServerMsg::ContextGroup, &name}});
    }
    for (const Profile* owner : member.ownerV) {
      if (owner == candidate) {
        throw MembershipStatus(__FILE__, __LINE__, ServerMsg::AlreadyMember,
                               {{ServerMsg::ContextProfile, &member.name},
                                {ServerMsg::ContextGroup, &name},
                                {ServerMsg::ContextOwner, &owner->name}});
      }
    }
  }
  // A member that contains this group further up would close a cycle that
  // a run would follow without end.
  if (IsWithin(member)) {
    throw MembershipStatus(__FILE__, __LINE__, ServerMsg::MemberContainsGroup,
                           {{ServerMsg::ContextProfile, &member.name}, {ServerMsg::ContextGroup, &name}});
  }
  // The base AddProfileSP throws NotAGroup, so only a group accepts members. The owner is recorded
  // after that succeeds, so a refused add leaves the member's owners unchanged.
  AddProfileSP(prmMember);
  prmMember->ownerV.push_back(this);
}

void Profile::AddAction(const ActionSP& prmAction, bool prmEnable) {
  MVExecBlock block("ZEPConfig - ProfileAction::AddAction");
  if (prmAction == nullptr) ThrowUnknownId("Action", 0);
  // An action already held by an entry is shared by two positions: each
  // gets its own copy, so that each keeps its own position, owner and flag.
  const ActionSP entry = prmAction->profileP == nullptr ? prmAction : ActionSP(prmAction->Copy());
  // The base AddActionSP throws NotAProfile, so a group refuses actions. The flag is set only
  // after the entry is placed.
  AddActionSP(entry);
  entry->enable = prmEnable;
}

void Profile::AddProfileSP(const ProfileSP&) {
  throw ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NotAGroup, name.c_str());
}

void Profile::AddActionSP(const ActionSP&) {
  throw ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NotAProfile, name.c_str());
}

// -------------------------------------------------------------- ProfileAction

ProfileAction::ProfileAction(int prmId, const std::string& prmName, bool prmOptimizeProcess, LOGLEVELTYPE prmLogMode,
                             bool prmErrOnTemplate)
    : Profile(prmId, prmName),
      logMode(prmLogMode),
      optimizeProcess(prmOptimizeProcess),
      errOnTemplate(prmErrOnTemplate),
      actionV(10),
      coupleV(10),
      instanceV(10) {}

ProfileAction::~ProfileAction() = default;

void ProfileAction::AddActionSP(const ActionSP& prmAction) {
  actionV.push_back(prmAction);
  // The position and owner set here are what AddAction tests on the next placement of this action.
  // The third action added gets index 2.
  prmAction->index = static_cast<unsigned>(actionV.size() - 1);
  prmAction->profileP = this;
}

ActionSP ProfileAction::GetActionSP(unsigned prmIndex) const {
  // Unlike the other positional getters, which answer null, a position past the end here is a
  // thrown fatal status naming the position and the count.
  if (prmIndex >= actionV.size()) {
    const std::string text = ServerMessage(ServerMsg::NoActionAtPosition);
    throw ZEPFatalStr(__FILE__, __LINE__, ServerMsg::NoActionAtPosition, "%s %s(%u/%u)", text.c_str(), "ActionSP",
                      prmIndex, GetNbAction());
  }
  return actionV[prmIndex];
}

CompInstCpl* ProfileAction::GetCompInstCplP(unsigned prmIndex) const {
  return prmIndex < coupleV.size() ? coupleV[prmIndex] : nullptr;
}

CompInst* ProfileAction::GetCompInstP(unsigned prmIndex) const {
  return prmIndex < instanceV.size() ? instanceV[prmIndex] : nullptr;
}

// --------------------------------------------------------------- ProfileGroup

ProfileGroup::ProfileGroup(int prmId, const std::string& prmName, EXECFLOWTYPE prmFlow)
    : Profile(prmId, prmName), flow(prmFlow), profileV(10) {}

// The members are still held here, so each is alive to forget this group.
ProfileGroup::~ProfileGroup() {
  // std::remove drops every entry equal to this group from the member's owners, not only the
  // first.
  for (const ProfileSP& member : profileV) {
    auto& owners = member->ownerV;
    owners.erase(std::remove(owners.begin(), owners.end(), this), owners.end());
  }
}

ProfileSP ProfileGroup::GetProfileSP(unsigned prmIndex) const {
  // An empty ProfileSP past the end, as the other getters answer nullptr.
  return prmIndex < profileV.size() ? profileV[prmIndex] : ProfileSP();
}

void ProfileGroup::AddProfileSP(const ProfileSP& prmMember) { profileV.push_back(prmMember); }

// --------------------------------------------------------------------- Action

Action::Action(const Action&) : index(0), enable(true), profileP(nullptr) {}

Action::~Action() = default;

// An action kind that does not override these gets an empty text, and null for its source and
// target instances.
std::string Action::GetDescription(const CompInstCpl&) const { return std::string(); }
std::string Action::GetDescription(const CompInst&) const { return std::string(); }
std::string Action::GetDescription() const { return std::string(); }
CompInst* Action::GetSrcCompInst(const CompInstCpl&) const { return nullptr; }
CompInst* Action::GetDstCompInst(const CompInstCpl&) const { return nullptr; }

// -------------------------------------------------------------- DataTfrAction

DataTfrAction::DataTfrAction(ClassCpl& prmClassCpl, TRANSFERTYPE prmTfrType, DELETETYPE prmDelType,
                             MATCHTYPE prmMatchType)
    : classCpl(prmClassCpl), tfrType(prmTfrType), delType(prmDelType), matchType(prmMatchType) {}

// The kind's name in the running language, the same for every transfer, not a name of its own.
std::string DataTfrAction::GetName() const { return ServerMessage(ServerMsg::ActionDataTransfer); }

CompTypeCpl& DataTfrAction::GetCompTypeCpl() const { return classCpl.GetCompTypeCpl(); }

namespace {

// The text reads "<kind> <source>::<source class> --> <target>::<target class>". Source "A",
// target "B" and classes "X" and "Y" give "<kind> A::X --> B::Y".
std::string TransferDescription(const std::string& prmKind, const std::string& prmSource,
                                const std::string& prmTarget, const ClassCpl& prmClassCpl) {
  std::string text;
  text.reserve(128);
  text += prmKind;
  text += ' ';
  text += prmSource;
  text += "::";
  text += prmClassCpl.GetSrcClassName();
  text += " --> ";
  text += prmTarget;
  text += "::";
  text += prmClassCpl.GetDstClassName();
  return text;
}

}  // namespace

std::string DataTfrAction::GetDescription(const CompInstCpl& prmCouple) const {
  MVExecBlock block("ZEPConfig - DataTfrAction::GetDescription");
  // The names come from the couple's instances, picked by the class couple's direction.
  return TransferDescription(GetName(), GetSrcCompInst(prmCouple)->GetName(), GetDstCompInst(prmCouple)->GetName(),
                             classCpl);
}

std::string DataTfrAction::GetDescription() const {
  MVExecBlock block("ZEPConfig - DataTfrAction::GetDescription");
  // Without a couple, the class couple's component types stand in for the instances.
  return TransferDescription(GetName(), classCpl.GetSrcCompType().GetName(), classCpl.GetDstCompType().GetName(),
                             classCpl);
}

CompInst* DataTfrAction::GetSrcCompInst(const CompInstCpl& prmCouple) const {
  // A true direction makes the couple's first instance the source and its second the target; false
  // makes it the reverse. The load refuses instance couples whose instances are not of the type
  // couple's first and second types in that order.
  return Pick(prmCouple, classCpl.GetDirection());
}

CompInst* DataTfrAction::GetDstCompInst(const CompInstCpl& prmCouple) const {
  return Pick(prmCouple, !classCpl.GetDirection());
}

// --------------------------------------------------------------- ScriptAction

ScriptAction::ScriptAction(GlobalScript& prmScript, CompType* prmDepend1P, CompType* prmDepend2P, RUNTYPE prmRunMode)
    : script(prmScript), depend1P(prmDepend1P), depend2P(prmDepend2P), runMode(prmRunMode) {}

std::string ScriptAction::GetName() const { return ServerMessage(ServerMsg::ActionScript); }

std::string ScriptAction::GetDescription(const CompInstCpl& prmCouple) const {
  MVExecBlock block("ZEPConfig - ScriptAction::GetDescription");
  return NamedDescription(GetName(), script.GetName(), GetSrcCompInst(prmCouple), GetDstCompInst(prmCouple));
}

std::string ScriptAction::GetDescription(const CompInst& prmInstance) const {
  MVExecBlock block("ZEPConfig - ScriptAction::GetDescription");
  return NamedDescription(GetName(), script.GetName(), &prmInstance, nullptr);
}

std::string ScriptAction::GetDescription() const {
  MVExecBlock block("ZEPConfig - ScriptAction::GetDescription");
  return NamedDescription(GetName(), script.GetName(), nullptr, nullptr);
}

CompInst* ScriptAction::GetSrcCompInst(const CompInstCpl& prmCouple) const {
  // The source is the first instance when it is of depend1P's type, and otherwise the second. With
  // depend1P null, the second instance is the source and the first is the target.
  return Pick(prmCouple, FirstIsOfType(prmCouple, depend1P));
}

CompInst* ScriptAction::GetDstCompInst(const CompInstCpl& prmCouple) const {
  return Pick(prmCouple, !FirstIsOfType(prmCouple, depend1P));
}

// -------------------------------------------------------------- ServiceAction

ServiceAction::ServiceAction(const std::string& prmName, CompType& prmCompType, CompType* prmDependP,
                             RUNTYPE prmRunMode)
    : name(prmName), compType(prmCompType), dependP(prmDependP), runMode(prmRunMode) {}

std::string ServiceAction::GetName() const { return ServerMessage(ServerMsg::ActionService); }

std::string ServiceAction::GetDescription(const CompInstCpl& prmCouple) const {
  MVExecBlock block("ZEPConfig - ServiceAction::GetDescription");
  return NamedDescription(GetName(), name, GetSrcCompInst(prmCouple), GetDstCompInst(prmCouple));
}

std::string ServiceAction::GetDescription(const CompInst& prmInstance) const {
  MVExecBlock block("ZEPConfig - ServiceAction::GetDescription");
  return NamedDescription(GetName(), name, &prmInstance, nullptr);
}

std::string ServiceAction::GetDescription() const {
  MVExecBlock block("ZEPConfig - ServiceAction::GetDescription");
  return NamedDescription(GetName(), name, nullptr, nullptr);
}

CompInst* ServiceAction::GetSrcCompInst(const CompInstCpl& prmCouple) const {
  // The source is the first instance when it is of the service's component type. Otherwise it is
  // the second, whatever that instance's type.
  return Pick(prmCouple, FirstIsOfType(prmCouple, &compType));
}

CompInst* ServiceAction::GetDstCompInst(const CompInstCpl& prmCouple) const {
  return Pick(prmCouple, !FirstIsOfType(prmCouple, &compType));
}

void ServiceAction::AddParam(const std::string& prmName, const std::string& prmValue) {
  // Each parameter is kept as a read-write property holding its value as a string.
  paramV.Add(ZEPProperty(prmName, ZEPData(prmValue), ZEP::ReadWrite));
}

}  // namespace ServerCfg
