// ServerCfg: the configuration records and the configuration's lookups.
#include "ServerConfig.h"

#include <algorithm>

#include "MessageManager.h"
#include "ServerProfile.h"
#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "mvcore/MVDebug.h"

namespace ServerCfg {

void ThrowUnknownId(const char* prmKind, int prmId) {
  const std::string text = ServerMessage(ServerMsg::UnknownRecordId);
  // The text is the server message followed by kind and id, for example "<message> Profile(12)".
  // It is thrown as a fatal library error.
  throw ZEPFatalStr(__FILE__, __LINE__, ServerMsg::UnknownRecordId, "%s %s(%d)", text.c_str(), prmKind, prmId);
}

namespace {

// Removes prmItem from a list of plain pointers, where it is at most once.
template <class T>
void Unlink(mvpointervector<T*>& prmList, const T* prmItem) {
  // Only the first match is erased, which is enough because each object adds itself to the list
  // exactly once.
  const auto it = std::find(prmList.begin(), prmList.end(), prmItem);
  if (it != prmList.end()) prmList.erase(it);
}

std::string ClassCplKey(const std::string& prmSrcName, const std::string& prmDstName, bool prmDirection) {
  std::string key;
  key.reserve(prmSrcName.size() + prmDstName.size() + 3);
  key += prmSrcName;
  key += '-';
  key += prmDstName;
  // For example, "Account", "Customer" and direction true give the key "Account-Customer-1"; the
  // reserve of 3 covers the '-' and the "-1"/"-0".
  key += prmDirection ? "-1" : "-0";
  return key;
}

}  // namespace

// --------------------------------------------------------------- GlobalScript

GlobalScript::GlobalScript(int prmId, const std::string& prmName, SCRIPTTYPE prmType, const std::string& prmCode,
                           bool prmExternalyDefined)
    : id(prmId), name(prmName), type(prmType), code(prmCode), externalyDefined(prmExternalyDefined) {}

// ------------------------------------------------------------------- CompType

CompType::CompType(int prmId, const std::string& prmName, const std::string& prmAdapterName)
    : id(prmId), name(prmName), adapterName(prmAdapterName) {}

// The adapter is looked up by name on every call and may be null, which Connect reports as
// NoAdapter.
ZEPAdapter* CompType::GetAdapterP() const { return ZEPAdapter::gGetInstance(adapterName); }

bool CompType::AddClassScript(const std::string& prmName, GlobalScript& prmScript) {
  // emplace leaves an existing entry in place, so false means the name was already taken and the
  // first script stays. Only the script's address is kept; the Cfg's script table owns it.
  return classesScriptsV.emplace(prmName, &prmScript).second;
}

bool CompType::AddServiceScript(const std::string& prmName, GlobalScript& prmScript) {
  return servicesScriptsV.emplace(prmName, &prmScript).second;
}

GlobalScript* CompType::GetClassScriptP(const std::string& prmName) const {
  // The result is null when no script is registered under that name.
  const auto it = classesScriptsV.find(prmName);
  return it == classesScriptsV.end() ? nullptr : it->second;
}

GlobalScript* CompType::GetServiceScriptP(const std::string& prmName) const {
  const auto it = servicesScriptsV.find(prmName);
  return it == servicesScriptsV.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- CompTypeCpl

CompTypeCpl::CompTypeCpl(int prmId, CompType& prmType1, CompType& prmType2)
    : id(prmId), type1(prmType1), type2(prmType2) {}

CompTypeCpl::~CompTypeCpl() = default;

void CompTypeCpl::AddClassCpl(ClassCpl& prmClassCpl) {
  MVExecBlock block("ZEPConfig - CompTypeCpl::AddClassCpl");
  // Assignment through operator[] means a later class couple with the same source, target and
  // direction replaces the earlier one in this lookup.
  classCplV[ClassCplKey(prmClassCpl.GetSrcClassName(), prmClassCpl.GetDstClassName(),
                        prmClassCpl.GetDirection())] = &prmClassCpl;
}

ClassCpl* CompTypeCpl::GetClassCpl(const std::string& prmSrcName, const std::string& prmDstName,
                                   bool prmDirection) const {
  MVExecBlock block("ZEPConfig - CompTypeCpl::GetClassCpl");
  const auto it = classCplV.find(ClassCplKey(prmSrcName, prmDstName, prmDirection));
  // The key is built exactly as in AddClassCpl, so names and direction must match exactly.
  return it == classCplV.end() ? nullptr : it->second.GetPtr();
}

// ------------------------------------------------------------------- CompInst

CompInst::CompInst(int prmId, const std::string& prmName, CompType& prmType, const std::string& prmServer)
    : id(prmId), name(prmName), server(prmServer), type(prmType) {
  // The instance registers itself in its type's list. The destructor below is its counterpart.
  type.compInstV.push_back(this);
}

// The type outlives its instances (the configuration releases instances
// first), so an instance that is dropped early, such as one whose id was
// taken, leaves no dangling entry in its type's list.
CompInst::~CompInst() { Unlink(type.compInstV, this); }

// Null until Connect succeeds and again after Disconnect.
ZEPConnection* CompInst::GetConnectionP() const { return connectionP.GetPtr(); }

void CompInst::AddParam(const std::string& prmName, const std::string& prmValue) {
  // These become the connection arguments passed to the adapter's Open, so they must be added
  // before Connect. Each is kept as a read-write string property.
  connectV.Add(ZEPProperty(prmName, ZEPData(prmValue), ZEP::ReadWrite));
}

ZEPStatus CompInst::Connect(const Cfg& prmCfg) {
  MVExecBlock block("ZEPConfig - CompInst::Connect");
  // An already open instance is left as it is, and an empty status is returned.
  if (connectionP != nullptr) return ZEPStatus();
  ZEPStatus result;
  ZEPAdapter* adapter = type.GetAdapterP();
  if (adapter == nullptr) {
    // A missing adapter is recorded as a fatal status. The adapter's own errors are still appended
    // below.
    result.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NoAdapter));
  } else {
    // The name under which Cfg::GetCompInst(connection) finds the instance.
    std::string connectionName;
    connectionName.reserve(128);
    // For example, type "Billing" and instance "Main" give "Billing.Main", the same key
    // AddCompInst stores in instV.
    connectionName += type.GetName();
    connectionName += '.';
    connectionName += name;
    connectionP = adapter->Open(connectionName, connectV);
    // When Open fails, no properties are set and the failure reaches the caller only through the
    // adapter's error appended below.
    if (connectionP != nullptr) {
      connectionP->SetSchemaType(type.GetName());
      // The type's properties first, so that the instance's win.
      for (const PropertyCollectionSP& properties :
           {prmCfg.GetPropertiesFor("ZEP_CompType", type.GetId()), prmCfg.GetPropertiesFor("ZEP_CompInstance", id)}) {
        for (const ZEPProperty& p : *properties) connectionP->SetConnectionProperty(p.Name(), p.Value());
      }
    }
  }
  // What the adapter's load or the open reported.
  result.Add(ZEPAdapter::gGetError(true));
  return result;
}

ZEPStatus CompInst::Disconnect() {
  MVExecBlock block("ZEPConfig - CompInst::Disconnect");
  if (connectionP == nullptr) return ZEPStatus();
  // Held here until Close is done: the adapter's maps may hold the last
  // other references.
  const MVSmartPtr<ZEPConnection> connection = connectionP;
  // The member is cleared before Close, so the instance counts as disconnected even when Close
  // reports a failure, and a later Connect opens a new connection.
  connectionP = nullptr;
  return connection->Close();
}

// ---------------------------------------------------------------- CompInstCpl

CompInstCpl::CompInstCpl(int prmId, CompTypeCpl& prmTypeCpl, CompInst& prmInst1, CompInst& prmInst2)
    : id(prmId), typeCpl(prmTypeCpl), inst1(prmInst1), inst2(prmInst2) {
  // Registers the instance couple with its type couple; the destructor unlinks it again.
  typeCpl.compInstCplV.push_back(this);
}

CompInstCpl::~CompInstCpl() { Unlink(typeCpl.compInstCplV, this); }

// ------------------------------------------------------------------- ClassCpl

ClassCpl::ClassCpl(int prmId, CompTypeCpl& prmCompCpl, const std::string& prmClassSrc,
                   const std::string& prmClassDst, bool prmDirection, unsigned prmReadSize, unsigned prmWriteSize,
                   const std::string& prmFilterSrc, bool prmFilterSrcExp, const std::string& prmFilterDst,
                   bool prmFilterDstExp, GlobalScript* prmScriptP)
    : id(prmId),
      compCpl(prmCompCpl),
      compSrc(prmDirection ? prmCompCpl.GetCompType1() : prmCompCpl.GetCompType2()),
      compDst(prmDirection ? prmCompCpl.GetCompType2() : prmCompCpl.GetCompType1()),
      classSrc(prmClassSrc),
      classDst(prmClassDst),
      filterSrc(prmFilterSrc),
      filterDst(prmFilterDst),
      matchV(10),
      readSize(prmReadSize),
      writeSize(prmWriteSize),
      scriptP(prmScriptP),
      filterSrcExp(prmFilterSrcExp),
      filterDstExp(prmFilterDstExp),
      direction(prmDirection) {
  // compSrc and compDst were chosen from direction: true makes type1 the source, false makes type2
  // the source. The couple is then entered into its type couple's lookup under that source, target
  // and direction.
  compCpl.AddClassCpl(*this);
}

void ClassCpl::AddMatch(const std::string& prmSource, const std::string& prmTarget, unsigned prmMode,
                        bool prmExpression) {
  // Matches are kept in the order they are added.
  matchV.push_back(MatchInfo{prmSource, prmTarget, prmMode, prmExpression});
}

// ------------------------------------------------------------------------ Cfg

Cfg::Cfg() : propertiesPV(10) {}

Cfg::~Cfg() {
  // The lookup maps hold shared pointers as well, so they are emptied first. After them come class
  // couples, instance couples, instances, type couples, types and scripts. Couples and instances
  // unlink themselves from their type couple or type when destroyed, so those must still exist at
  // that point.
  propertiesPV.clear();
  instV.clear();
  instCplV.clear();
  typeCplV.clear();
  sysParamV.clear();
  profileV.clear();
  classCplV.clear();
  compInstCplV.clear();
  compInstV.clear();
  compTypeCplV.clear();
  compTypeV.clear();
  scriptV.clear();
}

// False when the id is already taken, and the record is then not stored under that id.
bool Cfg::AddGlobalScript(const GlobalScriptSP& prmScript) { return scriptV.Add(prmScript->GetId(), prmScript); }

bool Cfg::AddCompType(const CompTypeSP& prmType) { return compTypeV.Add(prmType->GetId(), prmType); }

// The type pair is entered in both orders, so GetCompTypeCpl finds the couple whichever type is
// passed first. A later couple of the same two types replaces it there.
bool Cfg::AddCompTypeCpl(const CompTypeCplSP& prmTypeCpl) {
  const bool added = compTypeCplV.Add(prmTypeCpl->GetId(), prmTypeCpl);
  const CompType* t1 = &prmTypeCpl->GetCompType1();
  const CompType* t2 = &prmTypeCpl->GetCompType2();
  typeCplV[TypePair(t1, t2)] = prmTypeCpl;
  typeCplV[TypePair(t2, t1)] = prmTypeCpl;
  return added;
}

bool Cfg::AddCompInst(const CompInstSP& prmInst) {
  const bool added = compInstV.Add(prmInst->GetId(), prmInst);
  // The key is "<type name>.<instance name>", matching the connection name built in Connect.
  instV[prmInst->GetCompType().GetName() + "." + prmInst->GetName()] = prmInst;
  return added;
}

bool Cfg::AddCompInstCpl(const CompInstCplSP& prmInstCpl) {
  const bool added = compInstCplV.Add(prmInstCpl->GetId(), prmInstCpl);
  // Under its own order only: a couple of the same two instances the other
  // way round (two-way synchronisation) must not take its place.
  instCplV[InstPair(&prmInstCpl->GetCompInst1(), &prmInstCpl->GetCompInst2())] = prmInstCpl;
  return added;
}

bool Cfg::AddClassCpl(const ClassCplSP& prmClassCpl) { return classCplV.Add(prmClassCpl->GetId(), prmClassCpl); }

bool Cfg::AddProfile(const ProfileSP& prmProfile) { return profileV.Add(prmProfile->GetId(), prmProfile); }

bool Cfg::AddSysParam(const SysParamSP& prmParam) { return sysParamV.Add(prmParam->GetId(), prmParam); }

// Properties are kept in one flat list that GetPropertiesFor scans in full on every call.
void Cfg::AddProperties(const PropertiesSP& prmProperties) { propertiesPV.push_back(prmProperties); }

GlobalScript& Cfg::GetGlobalScript(int prmId) const { return *scriptV.Get(prmId, "GlobalScript", true); }
GlobalScriptSP Cfg::GetGlobalScriptP(int prmId) const { return scriptV.Get(prmId, "GlobalScript", false); }
CompType& Cfg::GetCompType(int prmId) const { return *compTypeV.Get(prmId, "CompType", true); }
CompTypeSP Cfg::GetCompTypeP(int prmId) const { return compTypeV.Get(prmId, "CompType", false); }
CompTypeCpl& Cfg::GetCompTypeCpl(int prmId) const { return *compTypeCplV.Get(prmId, "CompTypeCpl", true); }
CompTypeCplSP Cfg::GetCompTypeCplP(int prmId) const { return compTypeCplV.Get(prmId, "CompTypeCpl", false); }
CompInst& Cfg::GetCompInst(int prmId) const { return *compInstV.Get(prmId, "CompInst", true); }
CompInstSP Cfg::GetCompInstP(int prmId) const { return compInstV.Get(prmId, "CompInst", false); }
CompInstCpl& Cfg::GetCompInstCpl(int prmId) const { return *compInstCplV.Get(prmId, "CompInstCpl", true); }
CompInstCplSP Cfg::GetCompInstCplP(int prmId) const { return compInstCplV.Get(prmId, "CompInstCpl", false); }
ClassCpl& Cfg::GetClassCpl(int prmId) const { return *classCplV.Get(prmId, "ClassCpl", true); }
ClassCplSP Cfg::GetClassCplP(int prmId) const { return classCplV.Get(prmId, "ClassCpl", false); }
// A group is kept at its negated id, but the configuration names it by its
// own: a missing one is named "ProfileGroup(<id>)", not "Profile(-<id>)".
ProfileSP Cfg::GetProfileP(int prmId) const {
  // Id 0 stands for no profile and yields an empty pointer instead of an error.
  if (prmId == 0) return ProfileSP();
  ProfileSP found;
  if (!profileV.Find(prmId, found)) ThrowUnknownId(prmId < 0 ? "ProfileGroup" : "Profile", prmId < 0 ? -prmId : prmId);
  return found;
}
Profile& Cfg::GetProfile(int prmId) const {
  // The reference form cannot return an empty profile, so id 0 is an error here.
  if (prmId == 0) ThrowUnknownId("Profile", 0);
  return *GetProfileP(prmId);
}
// Unlike GetProfileP, a missing id is reported only by the false result.
bool Cfg::FindProfile(int prmId, ProfileSP& prmOut) const { return profileV.Find(prmId, prmOut); }

ProfileSP Cfg::GetProfileP(const std::string& prmName) const {
  MVExecBlock block("ZEPConfig - Cfg::GetProfileP");
  for (const auto& entry : profileV) {
    // The comparison ignores case, and the first match in the table's order wins.
    if (ZEPNoCase::IsEqual(entry.second->GetName(), prmName)) return entry.second;
  }
  // A missing name adds a fatal status to the adapter's error list and returns an empty pointer,
  // without throwing.
  ZEPAdapter::gAddError(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::UnknownProfileName));
  return ProfileSP();
}

// The connection name is "<type>.<instance>", as set in Connect, so only connections opened
// through CompInst::Connect are found.
CompInst* Cfg::GetCompInst(const ZEPConnection& prmConnection) const { return GetCompInst(prmConnection.GetName()); }

CompInst* Cfg::GetCompInst(const std::string& prmName) const {
  const auto it = instV.find(prmName);
  return it == instV.end() ? nullptr : it->second.GetPtr();
}

CompTypeCpl* Cfg::GetCompTypeCpl(const CompType& prmType1, const CompType& prmType2) const {
  const auto it = typeCplV.find(TypePair(&prmType1, &prmType2));
  // Null when the two types have no couple, in either order.
  return it == typeCplV.end() ? nullptr : it->second.GetPtr();
}

CompInstCpl* Cfg::FindInstCpl(const CompInst& prmInst1, const CompInst& prmInst2) const {
  const auto it = instCplV.find(InstPair(&prmInst1, &prmInst2));
  return it == instCplV.end() ? nullptr : it->second.GetPtr();
}

CompInstCpl* Cfg::GetCompInstCpl(const CompInst& prmInst1, const CompInst& prmInst2) const {
  // The couple in the requested order is preferred. Only when there is none is the reversed couple
  // returned.
  if (CompInstCpl* own = FindInstCpl(prmInst1, prmInst2)) return own;
  return FindInstCpl(prmInst2, prmInst1);
}

// Each instance couple is asked with its own direction: first the couple
// whose first instance is the source's (the class couple's direction set),
// then the couple the other way round (direction clear). With a couple
// each way, each transfer thus finds the class couple of its own couple.
ClassCpl* Cfg::GetClassCpl(const ZEPClass& prmSourceClass, const ZEPClass& prmTargetClass) const {
  MVExecBlock block("ZEPConfig - Cfg::GetClassCpl");
  const CompInst* source = GetCompInst(prmSourceClass.GetConnection());
  const CompInst* target = GetCompInst(prmTargetClass.GetConnection());
  // A class whose connection belongs to no configured instance has no class couple.
  if (source == nullptr || target == nullptr) return nullptr;
  for (const bool direction : {true, false}) {
    const CompInstCpl* couple = direction ? FindInstCpl(*source, *target) : FindInstCpl(*target, *source);
    if (couple == nullptr) continue;
    if (ClassCpl* found =
            couple->GetCompTypeCpl().GetClassCpl(prmSourceClass.GetName(), prmTargetClass.GetName(), direction))
      return found;
  }
  return nullptr;
}

PropertyCollectionSP Cfg::GetPropertiesFor(const std::string& prmTableName, int prmRecordId) const {
  MVExecBlock block("ZEPConfig - Cfg::GetPropertiesFor");
  // Each call builds a new collection, which is empty when no record matches.
  PropertyCollectionSP result(new ZEPCollection<ZEPProperty>);
  for (const PropertiesSP& p : propertiesPV) {
    // The record id must match exactly, while the table name is compared without regard to case.
    if (p->GetRecordId() != prmRecordId || !ZEPNoCase::IsEqual(p->GetTableName(), prmTableName)) continue;
    // A refusal cannot happen here: the collection is open and every
    // property it makes is writable.
    result->Set(p->GetName(), p->GetValue());
  }
  return result;
}

}  // namespace ServerCfg
