// ServerCfg dump: the configuration as readable text.
//
// Each record writes its own first line without ending it; the list that
// holds the records writes the line end before each one. With prmDeep a
// record adds its details (its instances, couples, matches, members or
// actions) on further lines, indented two more blanks than its prefix.
#include <climits>
#include <ostream>

#include "MessageManager.h"
#include "ServerConfig.h"
#include "ServerProfile.h"
#include "ServerTable.h"

namespace ServerCfg {

namespace {

// The description (or the name) of a type value; "?<value>" when its type
// table does not know it, so that a listing never fails.
std::string TypeText(TableEnum prmTable, long prmValue, bool prmName = false) {
  if (prmValue >= INT_MIN && prmValue <= INT_MAX) {
    try {
      const TypeTable entry = _GetType(prmTable, static_cast<int>(prmValue));
      return prmName ? entry.Name : entry.Description;
    } catch (const ZEPStatus&) {
    }
  }
  return "?" + std::to_string(prmValue);
}

std::string Text(int prmNumber) { return ServerMessage(prmNumber); }

template <class T>
const T* Ptr(const T* prmP) {
  return prmP;
}
template <class T>
const T* Ptr(const MVSmartPtr<T>& prmP) {
  return prmP.GetPtr();
}

// Each element of a list: a line end when prmNewLine, then the element's
// Dump unless it is null.
template <class List>
void StreamDump(std::ostream& prmStream, const List& prmList, const std::string& prmPrefix, bool prmNewLine,
                bool prmDeep) {
  for (const auto& element : prmList) {
    if (prmNewLine) prmStream << '\n';
    const auto* p = Ptr(element);
    if (p != nullptr) p->Dump(prmStream, prmPrefix, prmDeep);
  }
}

// The same over the values of a map.
template <class Map>
void StreamDumpMap(std::ostream& prmStream, const Map& prmMap, const std::string& prmPrefix, bool prmNewLine,
                   bool prmDeep) {
  for (const auto& entry : prmMap) {
    if (prmNewLine) prmStream << '\n';
    const auto* p = Ptr(entry.second);
    if (p != nullptr) p->Dump(prmStream, prmPrefix, prmDeep);
  }
}

// The descriptions of the edit-mode bits set in prmMode, joined by ", ";
// other bits are not shown.
std::string EditModes(unsigned prmMode) {
  std::string text;
  for (unsigned bit : {EDIT_INSERT, EDIT_UPDATE, EDIT_TEMPLATE, EDIT_REPLICATION, EDIT_LOOKUP}) {
    if ((prmMode & bit) == 0) continue;
    if (!text.empty()) text += ", ";
    text += TypeText(EditModeTypeTable, bit);
  }
  return text;
}

}  // namespace

void CompType::Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const {
  prmStream << prmPrefix << name << " (" << adapterName << ")";
  if (!prmDeep) return;
  StreamDump(prmStream, compInstV, prmPrefix + "  ", true, prmDeep);
  prmStream << '\n';
}

void CompInst::Dump(std::ostream& prmStream, const std::string& prmPrefix, bool) const {
  prmStream << prmPrefix << name;
}

void CompTypeCpl::Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const {
  prmStream << prmPrefix << type1.GetName() << " <--> " << type2.GetName();
  if (!prmDeep) return;
  const std::string prefix2 = prmPrefix + "  ";
  StreamDump(prmStream, compInstCplV, prefix2, true, prmDeep);
  if (!compInstCplV.empty()) prmStream << '\n';
  StreamDumpMap(prmStream, classCplV, prefix2, true, prmDeep);
  if (!classCplV.empty()) prmStream << '\n';
}

void CompInstCpl::Dump(std::ostream& prmStream, const std::string& prmPrefix, bool) const {
  prmStream << prmPrefix << inst1.GetName() << " <--> " << inst2.GetName();
}

void ClassCpl::Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const {
  prmStream << prmPrefix << compSrc.GetName() << "." << classSrc << " --> " << compDst.GetName() << "." << classDst;
  if (!prmDeep) return;
  for (const MatchInfo& m : matchV) {
    prmStream << "\n  " << prmPrefix << m.Source << " --> " << m.Target << " (" << EditModes(m.Mode) << ")";
  }
  if (!matchV.empty()) prmStream << '\n';
}

void SysParam::Dump(std::ostream& prmStream, const std::string& prmPrefix, bool) const {
  prmStream << prmPrefix << id << "-" << TypeText(SysParamTypeTable, type, true) << ": ";
  value.Dump(prmStream);
}

void Properties::Dump(std::ostream& prmStream, const std::string& prmPrefix, bool) const {
  prmStream << prmPrefix << id << "-" << (tableName.empty() ? Text(ServerMsg::GlobalProperty) : tableName) << ": "
            << name << "= ";
  value.Dump(prmStream);
}

void Profile::Dump(std::ostream& prmStream, const std::string& prmPrefix, bool) const {
  prmStream << prmPrefix << name;
}

void ProfileAction::Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const {
  Profile::Dump(prmStream, prmPrefix, prmDeep);
  if (!prmDeep) return;
  if (optimizeProcess) prmStream << ", " << Text(ServerMsg::FlagOptimized);
  if (errOnTemplate) prmStream << ", " << Text(ServerMsg::FlagErrOnTemplate);
  prmStream << ", " << TypeText(LogLevelTypeTable, logMode);
  const std::string prefix2 = prmPrefix + "  ";
  prmStream << '\n' << prefix2 << Text(ServerMsg::HeadActions) << ":";
  for (const ActionSP& a : actionV) {
    prmStream << '\n';
    a->Dump(prmStream, prefix2, prmDeep);
  }
  if (!actionV.empty()) prmStream << '\n';
  prmStream << '\n' << prefix2 << Text(ServerMsg::HeadInstances) << ":";
  for (const CompInstCpl* c : coupleV) {
    prmStream << '\n';
    c->Dump(prmStream, prefix2, prmDeep);
  }
  for (const CompInst* i : instanceV) {
    prmStream << '\n';
    i->Dump(prmStream, prefix2, prmDeep);
  }
  if (!coupleV.empty() || !instanceV.empty()) prmStream << '\n';
}

// Members show their names only: their own members are listed where they
// appear themselves.
void ProfileGroup::Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const {
  Profile::Dump(prmStream, prmPrefix, prmDeep);
  if (!prmDeep) return;
  prmStream << ", " << TypeText(ExecFlowTypeTable, flow);
  StreamDump(prmStream, profileV, prmPrefix + "  ", true, false);
  if (!profileV.empty()) prmStream << '\n';
}

void DataTfrAction::Dump(std::ostream& prmStream, const std::string& prmPrefix, bool) const {
  prmStream << prmPrefix << GetDescription() << ", " << TypeText(TransferTypeTable, tfrType) << ", "
            << TypeText(MatchTypeTable, matchType) << ", " << TypeText(DeleteTypeTable, delType);
}

void ServiceAction::Dump(std::ostream& prmStream, const std::string& prmPrefix, bool) const {
  prmStream << prmPrefix << TypeText(ActionTypeTable, ACTION_SERVICE) << ": " << name;
}

void ScriptAction::Dump(std::ostream& prmStream, const std::string& prmPrefix, bool) const {
  prmStream << prmPrefix << TypeText(ActionTypeTable, ACTION_SCRIPT) << ": " << script.GetName();
}

void Cfg::Dump(std::ostream& prmStream, const std::string&, bool) const {
  const std::string prefix = "  ";
  prmStream << '\n' << Text(ServerMsg::HeadCompTypes) << ":";
  StreamDumpMap(prmStream, compTypeV, prefix, true, true);
  prmStream << '\n' << Text(ServerMsg::HeadCompTypeCpls) << ":";
  StreamDumpMap(prmStream, compTypeCplV, prefix, true, true);
  // Groups live at negative ids: they come first, the highest group id first.
  prmStream << '\n' << Text(ServerMsg::HeadProfiles) << ":";
  StreamDumpMap(prmStream, profileV, prefix, true, true);
  prmStream << '\n' << Text(ServerMsg::HeadSysParams) << ":";
  StreamDumpMap(prmStream, sysParamV, prefix, true, true);
  prmStream << "\n\n" << Text(ServerMsg::HeadProperties) << ":";
  StreamDump(prmStream, propertiesPV, prefix, true, true);
  prmStream << '\n';
}

std::ostream& operator<<(std::ostream& prmStream, const Cfg& prmCfg) {
  prmCfg.Dump(prmStream, "", true);
  return prmStream;
}

}  // namespace ServerCfg
