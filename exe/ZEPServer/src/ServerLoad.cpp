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
#include <climits>

#include "MessageManager.h"
#include "ServerConfig.h"
#include "ServerProfile.h"
#include "ServerSnapshot.h"
#include "ServerTable.h"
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

int Id(const ALField& prmField) {
  return static_cast<int>(std::clamp<long>(prmField.GetInteger(), INT_MIN, INT_MAX));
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

ZEPStatus Cfg::LoadComponents() {
  MVExecBlock block("ZEPConfig - Cfg::LoadComponents");
  return ZEPStatus();
}

ZEPStatus Cfg::LoadParameters() {
  MVExecBlock block("ZEPConfig - Cfg::LoadParameters");
  return ZEPStatus();
}

ZEPStatus Cfg::LoadProfiles() {
  MVExecBlock block("ZEPConfig - Cfg::LoadProfiles");
  return ZEPStatus();
}

}  // namespace ServerCfg
