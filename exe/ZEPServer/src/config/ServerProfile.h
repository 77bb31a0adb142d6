// ServerCfg profiles, profile groups and actions.
//
// A profile is what a client asks the server to run: an executable profile
// (ProfileAction), an ordered list of actions, or a group (ProfileGroup), an
// ordered list of member profiles and groups run in sequence or at once. An
// action is a data transfer along a class couple, a script, or a service of
// a component type. These are records of the configuration (ServerConfig.h):
// counted, owned by the configuration's profile map, read-only once loaded.
//
// Membership. A group holds its members counted; a member points back to
// the groups that took it without counting. AddProfile refuses a member that
// would make a group contain itself, at any depth (5034, 5036), and one that
// already belongs to the group or to a group that directly contains it
// (5035). Every refusal is a thrown fatal status whose context names the
// profiles involved (context names: texts 5019, 5020 and 5037).
//
// Actions. AddAction gives each profile its own entry: an action that no
// profile holds yet is taken as it is; one that another profile (or an
// earlier position of this one) holds already is copied, so that each entry
// answers its own position, owning profile and enable flag.
//
//   ServerCfg::ProfileAction* p = new ServerCfg::ProfileAction(1, "Nightly", true, LOGLEVEL_ALL, false);
//   ServerCfg::ProfileGroup* g = new ServerCfg::ProfileGroup(-1, "All", EXECFLOW_SEQUENCE);
//   cfg.AddProfile(p); cfg.AddProfile(g);
//   g->AddProfile(p);                                           // may throw a ZEPStatus
//   p->AddAction(new ServerCfg::DataTfrAction(classCpl, TRANSFER_RESYNC, DELETE_NODEL, MATCH_LOADALL), true);
#ifndef ZEPSERVER_SERVERPROFILE_H
#define ZEPSERVER_SERVERPROFILE_H

#include <iosfwd>
#include <string>

#include "MVSmartPtr.h"
#include "ServerConfig.h"
#include "ZEPProperty.h"
#include "mvcore/MVCounter.h"
#include "mvvector.h"

namespace ServerCfg {

class Action;
class ProfileAction;
typedef MVSmartPtr<Action> ActionSP;

// The base of executable profiles and groups.
class Profile {
  MVCORE_DECLARE_REFCOUNT(MVMultiThreadCounter)

 public:
  virtual ~Profile();
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  virtual bool IsGroup() const { return false; }
  // Writes prmPrefix and the name; with prmDeep the details of the kind
  // (ServerDump.cpp).
  virtual void Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const;

  // An executable profile's PROFILEID; a group's negated PROFGROUPID.
  int GetId() const { return id; }
  const std::string& GetName() const { return name; }

  // Makes prmMember a member of this group (see the header comment).
  // Throws, in this order: 5034 when prmMember is this group; for this
  // group and then each group that directly contains it, 5036 when
  // prmMember is that group and 5035 when it directly belongs to that
  // group; 5036 when prmMember contains this group at any depth; 5032
  // when this is no group. A null member throws 5025 ("Profile(0)").
  void AddProfile(const ProfileSP& prmMember);
  // Appends prmAction to this executable profile's actions with its
  // position, this profile as owner and prmEnable (copying it when another
  // entry holds it already). Throws 5033 when this is a group.
  void AddAction(const ActionSP& prmAction, bool prmEnable);

  // The groups that took this profile as a direct member, in the order
  // they took it; GetProfileP answers null past the end.
  Profile* GetProfileP(unsigned prmIndex) const;
  const mvpointervector<Profile*>& GetProfilePVectorK() const { return ownerV; }

 protected:
  Profile(int prmId, const std::string& prmName);

  // Only a group takes members: the base throws 5032.
  virtual void AddProfileSP(const ProfileSP& prmMember);
  // Only an executable profile takes actions: the base throws 5033. The
  // override appends prmAction and makes it its entry (position, owner).
  virtual void AddActionSP(const ActionSP& prmAction);

 private:
  friend class ProfileGroup;  // a group leaves its members' owner lists as it goes

  // True when prmProfile is this profile or a group that contains it at
  // any depth.
  bool IsWithin(const Profile& prmProfile) const;

  int id;
  std::string name;
  mvpointervector<Profile*> ownerV;
};

// An executable profile: an ordered list of actions, with the instance
// couples and instances the run works on.
class ProfileAction : public Profile {
 public:
  ProfileAction(int prmId, const std::string& prmName, bool prmOptimizeProcess, LOGLEVELTYPE prmLogMode,
                bool prmErrOnTemplate);
  ~ProfileAction() override;

  bool OptimizeProcess() const { return optimizeProcess; }
  bool ErrOnTemplate() const { return errOnTemplate; }
  LOGLEVELTYPE LogMode() const { return logMode; }

  // With prmDeep: the flags and log level, then the actions and then the
  // instance couples and instances, each list under its heading.
  void Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const override;

  unsigned GetNbAction() const { return static_cast<unsigned>(actionV.size()); }
  // The action at prmIndex; a position not below GetNbAction() throws the
  // fatal status 5026 ("<text> ActionSP(<position>/<count>)").
  ActionSP GetActionSP(unsigned prmIndex) const;
  const mvvector<ActionSP>& GetActionSPVectorK() const { return actionV; }

  // Null past the end.
  CompInstCpl* GetCompInstCplP(unsigned prmIndex) const;
  const mvpointervector<CompInstCpl*>& GetCompInstCplPVectorK() const { return coupleV; }
  CompInst* GetCompInstP(unsigned prmIndex) const;
  const mvpointervector<CompInst*>& GetCompInstPVectorK() const { return instanceV; }

  // Attach an instance couple or an instance to the profile (the loader).
  void AddCompInstCplP(CompInstCpl& prmCouple) { coupleV.push_back(&prmCouple); }
  void AddCompInstP(CompInst& prmInstance) { instanceV.push_back(&prmInstance); }

 protected:
  void AddActionSP(const ActionSP& prmAction) override;

 private:
  LOGLEVELTYPE logMode;
  bool optimizeProcess;
  bool errOnTemplate;
  mvvector<ActionSP> actionV;
  mvpointervector<CompInstCpl*> coupleV;
  mvpointervector<CompInst*> instanceV;
};

// A group: member profiles and groups run in sequence or concurrently.
class ProfileGroup : public Profile {
 public:
  // prmId is the negated PROFGROUPID.
  ProfileGroup(int prmId, const std::string& prmName, EXECFLOWTYPE prmFlow);
  // Leaves the owner list of each member.
  ~ProfileGroup() override;

  bool IsGroup() const override { return true; }
  EXECFLOWTYPE GetExecutionFlow() const { return flow; }
  // With prmDeep: the execution flow, then the members (their names only).
  void Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const override;
  // The members in member order; GetProfileSP answers null past the end.
  ProfileSP GetProfileSP(unsigned prmIndex) const;
  const mvvector<ProfileSP>& GetProfileSPVectorK() const { return profileV; }

 protected:
  void AddProfileSP(const ProfileSP& prmMember) override;

 private:
  EXECFLOWTYPE flow;
  mvvector<ProfileSP> profileV;
};

// The base of the three kinds of action.
class Action {
  MVCORE_DECLARE_REFCOUNT(MVMultiThreadCounter)

 public:
  virtual ~Action();
  Action& operator=(const Action&) = delete;

  // The kind's name (server texts 5158, 5114, 5157).
  virtual std::string GetName() const = 0;
  virtual ACTIONTYPE GetActionType() const = 0;
  // The action described on an instance couple, on one instance, or alone;
  // the base answers "".
  virtual std::string GetDescription(const CompInstCpl& prmCouple) const;
  virtual std::string GetDescription(const CompInst& prmInstance) const;
  virtual std::string GetDescription() const;
  // The instance of prmCouple the action reads from and the one it writes
  // to; the base answers null.
  virtual CompInst* GetSrcCompInst(const CompInstCpl& prmCouple) const;
  virtual CompInst* GetDstCompInst(const CompInstCpl& prmCouple) const;
  // Writes prmPrefix and one line that describes the action.
  virtual void Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const = 0;

  // Position in the owning profile's action list.
  unsigned GetIndex() const { return index; }
  // The owning executable profile; null until added to one.
  ProfileAction* GetProfile() const { return profileP; }
  bool IsEnable() const { return enable; }

 protected:
  Action() = default;
  // A copy not yet added to any profile.
  Action(const Action& prmOther);
  // A new copy of this action, for another profile entry.
  virtual Action* Copy() const = 0;

 private:
  friend class Profile;
  friend class ProfileAction;

  unsigned index = 0;
  bool enable = true;
  ProfileAction* profileP = nullptr;
};

// A data transfer along a class couple.
class DataTfrAction : public Action {
 public:
  DataTfrAction(ClassCpl& prmClassCpl, TRANSFERTYPE prmTfrType, DELETETYPE prmDelType, MATCHTYPE prmMatchType);

  std::string GetName() const override;
  ACTIONTYPE GetActionType() const override { return ACTION_DATATRANSFER; }
  // "<name> <source>::<source class> --> <target>::<target class>", with
  // the couple's instances.
  std::string GetDescription(const CompInstCpl& prmCouple) const override;
  // The same with the class couple's component types.
  std::string GetDescription() const override;
  using Action::GetDescription;
  // The couple's first instance when the class couple's direction is set,
  // else its second; the target is the other one.
  CompInst* GetSrcCompInst(const CompInstCpl& prmCouple) const override;
  CompInst* GetDstCompInst(const CompInstCpl& prmCouple) const override;
  void Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const override;

  ClassCpl& GetClassCpl() const { return classCpl; }
  CompTypeCpl& GetCompTypeCpl() const;
  TRANSFERTYPE GetTransferType() const { return tfrType; }
  DELETETYPE GetDeleteType() const { return delType; }
  MATCHTYPE GetMatchType() const { return matchType; }

 protected:
  Action* Copy() const override { return new DataTfrAction(*this); }

 private:
  DataTfrAction(const DataTfrAction&) = default;

  ClassCpl& classCpl;
  TRANSFERTYPE tfrType;
  DELETETYPE delType;
  MATCHTYPE matchType;
};

// A script run on no, one or two component types.
class ScriptAction : public Action {
 public:
  ScriptAction(GlobalScript& prmScript, CompType* prmDepend1P, CompType* prmDepend2P, RUNTYPE prmRunMode);

  std::string GetName() const override;
  ACTIONTYPE GetActionType() const override { return ACTION_SCRIPT; }
  // "<name>: <script>[: <source>][ (<target>)]".
  std::string GetDescription(const CompInstCpl& prmCouple) const override;
  std::string GetDescription(const CompInst& prmInstance) const override;
  std::string GetDescription() const override;
  // The couple's first instance when its type is the first dependency,
  // else its second; the target is the other one.
  CompInst* GetSrcCompInst(const CompInstCpl& prmCouple) const override;
  CompInst* GetDstCompInst(const CompInstCpl& prmCouple) const override;
  void Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const override;

  GlobalScript& GetScript() const { return script; }
  CompType* GetDepend1P() const { return depend1P; }
  CompType* GetDepend2P() const { return depend2P; }
  RUNTYPE GetRunMode() const { return runMode; }

 protected:
  Action* Copy() const override { return new ScriptAction(*this); }

 private:
  ScriptAction(const ScriptAction&) = default;

  GlobalScript& script;
  CompType* depend1P;
  CompType* depend2P;
  RUNTYPE runMode;
};

// A service of a component type, with its parameters.
class ServiceAction : public Action {
 public:
  ServiceAction(const std::string& prmName, CompType& prmCompType, CompType* prmDependP, RUNTYPE prmRunMode);

  std::string GetName() const override;
  ACTIONTYPE GetActionType() const override { return ACTION_SERVICE; }
  // "<name>: <service>[: <source>][ (<target>)]".
  std::string GetDescription(const CompInstCpl& prmCouple) const override;
  std::string GetDescription(const CompInst& prmInstance) const override;
  std::string GetDescription() const override;
  // The couple's first instance when its type is the service's type, else
  // its second; the target is the other one.
  CompInst* GetSrcCompInst(const CompInstCpl& prmCouple) const override;
  CompInst* GetDstCompInst(const CompInstCpl& prmCouple) const override;
  void Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const override;

  const std::string& GetServiceName() const { return name; }
  CompType& GetCompType() const { return compType; }
  CompType* GetDependP() const { return dependP; }
  RUNTYPE GetRunMode() const { return runMode; }
  // One ReadWrite string property per parameter.
  const ZEPCollection<ZEPProperty>& GetParam() const { return paramV; }
  // A second parameter of the same name (ignoring case) is dropped.
  void AddParam(const std::string& prmName, const std::string& prmValue);

 protected:
  Action* Copy() const override { return new ServiceAction(*this); }

 private:
  ServiceAction(const ServiceAction&) = default;

  std::string name;
  CompType& compType;
  CompType* dependP;
  RUNTYPE runMode;
  ZEPCollection<ZEPProperty> paramV;
};

}  // namespace ServerCfg

#endif  // ZEPSERVER_SERVERPROFILE_H
