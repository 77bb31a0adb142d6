// ServerCfg load: Cfg::Load and its five stages.
//
// Every stage reads a fixed list of tables with the table pass, from the
// database (writing the snapshot as it goes) or from the snapshot. Rules
// shared by the stages:
// - a problem of one row that lets the load go on is added to the stage's
//   status, and the pass goes on with the next row;
// - a problem that stops the stage (an unknown table or column, a failed
//   iteration, a type value outside its table, an id no record has, a
//   damaged snapshot) is thrown and caught at the stage's outer level; the
//   first four stages then answer that status alone, the profile stage adds
//   it to what it collected;
// - stages add Errors and Fatals only, never Warnings: a slave takes any
//   result but Ok as a failed load.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>
#include <utility>

#include "MessageManager.h"
#include "ServerConfig.h"
#include "ServerProfile.h"
#include "ServerSnapshot.h"
#include "ServerTable.h"
#include "ServerTestPoint.h"
#include "ZEPError.h"
#include "ZEPMessage.h"
#include "ZEPOutStream.h"
#include "mvcore/MVDebug.h"

namespace ServerCfg {

namespace {

// prmValue checked against type table prmTable and against the values the
// program knows for it (prmLow to prmHigh): a number the type table knows
// but the program does not is refused like one the table lacks (fatal
// 5039), so that no unknown value reaches an enumeration.
int CheckType(TableEnum prmTable, long prmValue, int prmLow, int prmHigh) {
  const int value = static_cast<int>(std::clamp<long>(prmValue, INT_MIN, INT_MAX));
  _GetType(prmTable, value);
  if (value < prmLow || value > prmHigh) {
    throw ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::UnknownTypeValue, gTableName[prmTable], value);
  }
  return value;
}

// An id column. Kept within -INT_MAX to INT_MAX, so that a group's id can
// be negated.
int Id(const ALField& prmField) {
  return static_cast<int>(std::clamp<long>(prmField.GetInteger(), -INT_MAX, INT_MAX));
}

}  // namespace

ZEPStatus Cfg::Load() {
  MVExecBlock block("ZEPConfig - Cfg::Load");
  if (connP == nullptr && streamP == nullptr) {
    return ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NoConfigSource);
  }
  OutStream << ServerMessage(ServerMsg::LoadingConfig) << "..." << std::endl;
  ZEPStatus s = LoadTypes();
  if (!s.IsOk()) return s;
  s = LoadScripts();
  if (!s.IsOk()) return s;
  s = LoadComponents();
  if (!s.IsOk()) return s;
  s = LoadParameters();
  if (!s.IsOk()) return s;
  // The components and parameters are read from the database, the profiles
  // are next.
  if (connP != nullptr) ServerTestPoint("main-loading-profiles");
  OutStream << std::endl << ServerMessage(ServerMsg::LoadingProfiles) << "..." << std::endl;
  s = LoadProfiles();
  if (!s.IsOk() || streamP == nullptr) return s;
  // The end mark tells a whole snapshot from one cut at a record's end.
  if (connP != nullptr) {
    ALStreamEnd(*streamP);
  } else {
    try {
      ALStreamCheckEnd(*streamP);
    } catch (const ZEPStatus& thrown) {
      return thrown;
    }
  }
  return s;
}

// The type tables, in the running language. A table without rows is
// reported (fatal 5048) and the next one is read all the same.
ZEPStatus Cfg::LoadTypes() {
  MVExecBlock block("ZEPConfig - Cfg::LoadTypes");
  ZEPStatus result;
  try {
    ResetTypes();
    const std::string language = MessageManager::GetMsgFile().GetLanguage();
    for (int t = ActionTypeTable; t <= ExecFlowTypeTable; ++t) {
      const auto table = static_cast<TableEnum>(t);
      bool any = false;
      ALTablePass(*this, table, [&](ALFields& f) {
        AddType(table, Id(f[0]), f[1].GetString(), f[2].GetString());
        any = true;
      });
      if (!any) {
        result.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NoTypeRows, gTableName[table],
                                language.c_str()));
      }
    }
  } catch (const ZEPStatus& thrown) {
    return thrown;
  }
  return result;
}

// The scripts; a second script of an id is dropped.
ZEPStatus Cfg::LoadScripts() {
  MVExecBlock block("ZEPConfig - Cfg::LoadScripts");
  try {
    ALTablePass(*this, ScriptTable, [&](ALFields& f) {
      const auto type = static_cast<SCRIPTTYPE>(CheckType(ScriptTypeTable, f[2].GetInteger(), 0, SCRIPT_CONNECT));
      AddGlobalScript(new GlobalScript(Id(f[0]), f[1].GetString(), type, f[4].GetString(), f[3].GetInteger() != 0));
    });
  } catch (const ZEPStatus& thrown) {
    return thrown;
  }
  return ZEPStatus();
}

// Component types and their scripts, type couples, instances with their
// connect parameters, instance couples, class couples and field couples.
// Records link only to records of earlier tables. A row whose id is taken
// already is skipped before its record is made, so it is linked nowhere:
// the first row of an id wins.
ZEPStatus Cfg::LoadComponents() {
  MVExecBlock block("ZEPConfig - Cfg::LoadComponents");
  ZEPStatus result;
  try {
    ALTablePass(*this, CompTypeTable, [&](ALFields& f) {
      AddCompType(new CompType(Id(f[0]), f[1].GetString(), f[2].GetString()));
    });

    ALTablePass(*this, ScriptCompTypeTable, [&](ALFields& f) {
      GlobalScript& script = GetGlobalScript(Id(f[1]));
      const std::string name = f[2].GetString();
      switch (script.GetType()) {
        case SCRIPT_CLASS:
          GetCompType(Id(f[0])).AddClassScript(name, script);
          break;
        case SCRIPT_SERVICE:
          GetCompType(Id(f[0])).AddServiceScript(name, script);
          break;
        case SCRIPT_CONNECT:
          GetCompType(Id(f[0])).AddConnectionScript(script);
          break;
        default: {
          const std::string text = ServerMessage(ServerMsg::ScriptNotForType);
          result.Add(ZEPErrorStr(__FILE__, __LINE__, ServerMsg::ScriptNotForType, "%s: %s: %d", text.c_str(),
                                 name.c_str(), static_cast<int>(script.GetType())));
          break;
        }
      }
    });

    ALTablePass(*this, CompTypeCoupleTable, [&](ALFields& f) {
      const int id = Id(f[0]);
      CompType& type1 = GetCompType(Id(f[1]));
      CompType& type2 = GetCompType(Id(f[2]));
      CompTypeCplSP taken;
      if (compTypeCplV.Find(id, taken)) return;
      AddCompTypeCpl(new CompTypeCpl(id, type1, type2));
    });

    ALTablePass(*this, CompInstanceTable, [&](ALFields& f) {
      const int id = Id(f[0]);
      CompType& type = GetCompType(Id(f[1]));
      CompInstSP taken;
      if (compInstV.Find(id, taken)) return;
      AddCompInst(new CompInst(id, f[2].GetString(), type, f[3].GetString()));
    });

    ALTablePass(*this, ConnectParamTable, [&](ALFields& f) {
      GetCompInst(Id(f[0])).AddParam(f[1].GetString(), f[2].GetString());
    });

    // A transfer takes its source and target instance from the couple by
    // its class couple's direction, which names the type couple's first or
    // second type: a couple whose instances are not of those types in that
    // order would copy the other way, so it is refused and linked nowhere.
    ALTablePass(*this, CompInstCoupleTable, [&](ALFields& f) {
      const int id = Id(f[0]);
      CompTypeCpl& typeCpl = GetCompTypeCpl(Id(f[3]));
      CompInst& inst1 = GetCompInst(Id(f[1]));
      CompInst& inst2 = GetCompInst(Id(f[2]));
      CompInstCplSP taken;
      if (compInstCplV.Find(id, taken)) return;
      const CompType& type1 = typeCpl.GetCompType1();
      const CompType& type2 = typeCpl.GetCompType2();
      if (&inst1.GetCompType() != &type1 || &inst2.GetCompType() != &type2) {
        const auto qualified = [](const CompInst& prmInst) {
          return prmInst.GetCompType().GetName() + "." + prmInst.GetName();
        };
        // Swapping helps only a couple of the type couple's two types.
        const bool swapped = &inst1.GetCompType() == &type2 && &inst2.GetCompType() == &type1;
        result.Add(ServerStatus(ZEP::Error, __FILE__, __LINE__,
                                swapped ? ServerMsg::InstCoupleOutOfOrder : ServerMsg::InstCoupleOtherType, id,
                                qualified(inst1).c_str(), qualified(inst2).c_str(), type1.GetName().c_str(),
                                type2.GetName().c_str()));
        return;
      }
      AddCompInstCpl(new CompInstCpl(id, typeCpl, inst1, inst2));
    });

    ALTablePass(*this, ClassCoupleTable, [&](ALFields& f) {
      const int id = Id(f[0]);
      const bool direction = f[5].GetInteger() == 1;
      CompTypeCpl& typeCpl = GetCompTypeCpl(Id(f[1]));
      const GlobalScriptSP script = GetGlobalScriptP(Id(f[2]));
      const auto size = [](long prmValue) { return static_cast<unsigned>(std::clamp<long>(prmValue, 0, UINT_MAX)); };
      ClassCplSP taken;
      if (classCplV.Find(id, taken)) return;
      AddClassCpl(new ClassCpl(id, typeCpl, f[3].GetString(), f[4].GetString(), direction, size(f[6].GetInteger()),
                               size(f[7].GetInteger()), f[8].GetString(), f[10].GetInteger() != 0, f[9].GetString(),
                               f[11].GetInteger() != 0, script.GetPtr()));
    });

    // The edit mode is kept as configured, unchecked.
    ALTablePass(*this, FieldCoupleTable, [&](ALFields& f) {
      GetClassCpl(Id(f[0])).AddMatch(f[1].GetString(), f[2].GetString(),
                                     static_cast<unsigned>(f[3].GetInteger()), f[4].GetInteger() != 0);
    });
  } catch (const ZEPStatus& thrown) {
    return thrown;
  }
  return result;
}

// System parameters and property records, their values as read.
ZEPStatus Cfg::LoadParameters() {
  MVExecBlock block("ZEPConfig - Cfg::LoadParameters");
  try {
    ALTablePass(*this, SysParamTable, [&](ALFields& f) {
      AddSysParam(new SysParam(Id(f[0]), static_cast<unsigned>(f[1].GetInteger()), f[2].GetValue()));
    });
    ALTablePass(*this, PropertiesTable, [&](ALFields& f) {
      AddProperties(new Properties(Id(f[0]), f[1].GetString(), Id(f[2]), f[3].GetString(), f[4].GetValue()));
    });
  } catch (const ZEPStatus& thrown) {
    return thrown;
  }
  return ZEPStatus();
}

// Profiles, groups and their members, the three kinds of action, service
// parameters, the profiles' action lists and the instances and instance
// couples they run on. Unlike the earlier stages this one collects what
// stops it with what it collected before. Actions are looked up by (id,
// kind): one id may be a transfer, a script and a service at once. An
// action that no profile takes goes with the stage's map.
ZEPStatus Cfg::LoadProfiles() {
  MVExecBlock block("ZEPConfig - Cfg::LoadProfiles");
  ZEPStatus result;
  std::map<std::pair<int, int>, ActionSP> actions;
  const auto enter = [&](int prmId, ACTIONTYPE prmType, Action* prmAction) {
    const ActionSP action(prmAction);
    if (!actions.emplace(std::make_pair(prmId, static_cast<int>(prmType)), action).second) {
      const std::string text = ServerMessage(ServerMsg::DuplicateAction);
      result.Add(ZEPErrorStr(__FILE__, __LINE__, ServerMsg::DuplicateAction, "%s: %ld", text.c_str(),
                             static_cast<long>(prmId)));
    }
  };
  // An action row names its profile, and the id and kind of an action that
  // no row of that kind's table holds: the load fails (nothing runs), and
  // the line says where to mend it.
  const auto unknownAction = [&](const Profile& prmProfile, int prmId, int prmType) {
    const int kind = prmType == ACTION_DATATRANSFER ? ServerMsg::ActionDataTransfer
                     : prmType == ACTION_SERVICE    ? ServerMsg::ActionService
                                                    : ServerMsg::ActionScript;
    const TableEnum table = prmType == ACTION_DATATRANSFER ? DataTransferTable
                            : prmType == ACTION_SERVICE    ? ServiceTable
                                                           : ScriptActionTable;
    result.Add(ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::UnknownAction, prmProfile.GetName().c_str(),
                            prmId, ServerMessage(kind).c_str(), gTableName[table]));
  };
  try {
    ALTablePass(*this, ProfileTable, [&](ALFields& f) {
      const auto log = static_cast<LOGLEVELTYPE>(CheckType(LogLevelTypeTable, f[3].GetInteger(), 0, LOGLEVEL_ALL));
      AddProfile(new ProfileAction(Id(f[0]), f[1].GetString(), f[2].GetInteger() != 0, log, f[4].GetInteger() != 0));
    });

    ALTablePass(*this, ProfGroupTable, [&](ALFields& f) {
      const auto flow = static_cast<EXECFLOWTYPE>(
          CheckType(ExecFlowTypeTable, f[2].GetInteger(), EXECFLOW_SEQUENCE, EXECFLOW_CONCURENT));
      AddProfile(new ProfileGroup(-Id(f[0]), f[1].GetString(), flow));
    });

    // A member row that fails is reported and skipped; the others load. A
    // member id of 0 names no profile or group, and is reported as unknown.
    ALTablePass(*this, ProfGroupMembrTable, [&](ALFields& f) {
      try {
        const bool memberIsGroup = f[2].GetInteger() == 1;
        const int id = Id(f[1]);
        if (id == 0) ThrowUnknownId(memberIsGroup ? "ProfileGroup" : "Profile", 0);
        const ProfileSP member = GetProfileP(memberIsGroup ? -id : id);
        Profile& group = GetProfile(-Id(f[0]));
        group.AddProfile(member);
      } catch (const ZEPStatus& thrown) {
        result.Add(thrown);
      }
    });

    ALTablePass(*this, DataTransferTable, [&](ALFields& f) {
      const auto del = static_cast<DELETETYPE>(CheckType(DeleteTypeTable, f[2].GetInteger(), 0, DELETE_DELALL));
      const auto tfr = static_cast<TRANSFERTYPE>(
          CheckType(TransferTypeTable, f[1].GetInteger(), TRANSFER_RESYNC, TRANSFER_NETCHANGE));
      const auto match = static_cast<MATCHTYPE>(CheckType(MatchTypeTable, f[3].GetInteger(), 0, MATCH_LOADALL));
      ClassCpl& classCpl = GetClassCpl(Id(f[4]));
      enter(Id(f[0]), ACTION_DATATRANSFER, new DataTfrAction(classCpl, tfr, del, match));
    });

    ALTablePass(*this, ScriptActionTable, [&](ALFields& f) {
      const auto run = static_cast<RUNTYPE>(CheckType(RunTypeTable, f[3].GetInteger(), RUN_ONCE, RUN_MANY));
      const CompTypeSP depend2 = GetCompTypeP(Id(f[2]));
      const CompTypeSP depend1 = GetCompTypeP(Id(f[1]));
      GlobalScript& script = GetGlobalScript(Id(f[4]));
      enter(Id(f[0]), ACTION_SCRIPT, new ScriptAction(script, depend1.GetPtr(), depend2.GetPtr(), run));
    });

    ALTablePass(*this, ServiceTable, [&](ALFields& f) {
      const auto run = static_cast<RUNTYPE>(CheckType(RunTypeTable, f[3].GetInteger(), RUN_ONCE, RUN_MANY));
      const CompTypeSP depend = GetCompTypeP(Id(f[2]));
      CompType& type = GetCompType(Id(f[1]));
      enter(Id(f[0]), ACTION_SERVICE, new ServiceAction(f[4].GetString(), type, depend.GetPtr(), run));
    });

    ALTablePass(*this, ServiceParamTable, [&](ALFields& f) {
      const int id = Id(f[0]);
      const auto it = actions.find(std::make_pair(id, static_cast<int>(ACTION_SERVICE)));
      if (it == actions.end()) {
        result.Add(ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::UnknownServiceOfParam,
                                f[1].GetString().c_str(), id));
        return;
      }
      static_cast<ServiceAction&>(*it->second).AddParam(f[1].GetString(), f[2].GetString());
    });

    ALTablePass(*this, ActionTable, [&](ALFields& f) {
      ProfileSP profile;
      if (!FindProfile(Id(f[1]), profile)) return;
      const int type = CheckType(ActionTypeTable, f[2].GetInteger(), ACTION_SCRIPT, ACTION_DATATRANSFER);
      const int id = Id(f[0]);
      const auto it = actions.find(std::make_pair(id, type));
      if (it == actions.end()) {
        unknownAction(*profile, id, type);
        return;
      }
      profile->AddAction(it->second, f[3].GetInteger() != 0);
    });

    // A row of an unknown profile, or of a group, is skipped.
    ALTablePass(*this, CompInstProfTable, [&](ALFields& f) {
      ProfileSP profile;
      if (!FindProfile(Id(f[0]), profile) || profile->IsGroup()) return;
      auto& executable = static_cast<ProfileAction&>(*profile);
      const CompInstCplSP couple = GetCompInstCplP(Id(f[1]));
      if (couple) executable.AddCompInstCplP(*couple);
      const CompInstSP instance = GetCompInstP(Id(f[2]));
      if (instance) executable.AddCompInstP(*instance);
    });
  } catch (const ZEPStatus& thrown) {
    result.Add(thrown);
  }
  result.Add(CheckProfileNames());
  return result;
}

// A run names its profile or group by name, compared without regard to
// case: two that share a name (a group and a profile, say) leave the run
// to take one of them without a word, and the other could never run. Such
// a configuration is refused, each pair named once, with its kinds and ids:
// rename one of the two.
ZEPStatus Cfg::CheckProfileNames() const {
  ZEPStatus result;
  std::map<std::string, const Profile*> seen;
  for (const auto& entry : profileV) {
    const Profile& profile = *entry.second;
    std::string key = profile.GetName();
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto [it, first] = seen.emplace(key, &profile);
    if (first) continue;
    const auto kind = [](const Profile& prmProfile) {
      return ServerMessage(prmProfile.IsGroup() ? ServerMsg::ContextGroup : ServerMsg::ContextProfile);
    };
    const auto id = [](const Profile& prmProfile) { return std::abs(prmProfile.GetId()); };
    const Profile& other = *it->second;
    result.Add(ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::NameShared, kind(other).c_str(),
                            other.GetName().c_str(), id(other), kind(profile).c_str(), profile.GetName().c_str(),
                            id(profile)));
  }
  return result;
}

}  // namespace ServerCfg
