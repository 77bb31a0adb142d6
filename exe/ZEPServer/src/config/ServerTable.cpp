// ServerCfg table reader.
#include "ServerTable.h"

#include <array>
#include <map>
#include <mutex>

#include "MessageManager.h"
#include "ServerConfig.h"
#include "ServerSnapshot.h"
#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPIterator.h"
#include "ZEPMessage.h"
#include "mvcore/MVDebug.h"

namespace ServerCfg {

const char* const gTableName[NbTable] = {
    "ZEP_ActionType",     "ZEP_DeleteType",     "ZEP_TransferType", "ZEP_MatchType",
    "ZEP_LogLevelType",   "ZEP_EditModeType",   "ZEP_RunType",      "ZEP_ScriptType",
    "ZEP_SysParamType",   "ZEP_ExecFlowType",   "ZEP_Script",       "ZEP_CompType",
    "ZEP_ScriptCompType", "ZEP_CompTypeCouple", "ZEP_CompInstance", "ZEP_ConnectParam",
    "ZEP_CompInstCouple", "ZEP_ClassCouple",    "ZEP_FieldCouple",  "ZEP_SysParam",
    "ZEP_Profile",        "ZEP_ProfGroup",      "ZEP_ProfGroupMembr", "ZEP_Action",
    "ZEP_DataTransfer",   "ZEP_ScriptAction",   "ZEP_Service",      "ZEP_ServiceParam",
    "ZEP_CompInstProf",   "ZEP_Properties",
};

namespace {

const char* const kTypeColumns[] = {"TypeNumber", "TypeName", "TypeDescription"};
const char* const kScript[] = {"SCRIPTID", "Name", "ScriptType", "TextReadOnly", "Text"};
const char* const kCompType[] = {"COMPTYPEID", "Name", "AdapterName"};
const char* const kScriptCompType[] = {"CompTypeId", "ScriptId", "Name"};
const char* const kCompTypeCouple[] = {"COMPTYPECOUPLEID", "CompType1Id", "CompType2Id"};
const char* const kCompInstance[] = {"COMPINSTANCEID", "CompTypeId", "Name", "Server"};
const char* const kConnectParam[] = {"CompInstanceId", "Name", "Value"};
const char* const kCompInstCouple[] = {"COMPINSTCOUPLEID", "CompInstance1Id", "CompInstance2Id", "CompTypeCoupleId"};
const char* const kClassCouple[] = {"CLASSCOUPLEID", "CompTypeCoupleId", "ScriptId",      "ClassSrcName",
                                    "ClassDstName",  "Direction",        "ReadBatchSize", "WriteBatchSize",
                                    "FilterSrc",     "FilterDst",        "FilterExpSrc",  "FilterExpDst"};
const char* const kFieldCouple[] = {"ClassCoupleId", "FieldSrcName", "FieldDstName", "EditModeType", "ExpressionSrc"};
const char* const kSysParam[] = {"SYSPARAMID", "PARAMNUMBER", "PARAMVALUE"};
const char* const kProfile[] = {"PROFILEID", "Name", "OptimizeProcess", "LogLevelType", "ErrTemplate"};
const char* const kProfGroup[] = {"PROFGROUPID", "Name", "ExecFlowType"};
const char* const kProfGroupMembr[] = {"ProfGroupId", "MembrId", "MembrType"};
const char* const kAction[] = {"ACTIONID", "ProfileId", "ActionType", "ACTIONENABLE"};
const char* const kDataTransfer[] = {"DATATRANSFERID", "TransferType", "DeleteType", "MatchType", "ClassCoupleId"};
const char* const kScriptAction[] = {"SCRIPTACTIONID", "CompTypeDep1Id", "CompTypeDep2Id", "RunType", "ScriptId"};
const char* const kService[] = {"SERVICEID", "CompTypeId", "CompTypeDepId", "RunType", "Name"};
const char* const kServiceParam[] = {"ServiceId", "Name", "Value"};
const char* const kCompInstProf[] = {"ProfileId", "CompInstCoupleId", "CompInstanceId"};
const char* const kProperties[] = {"PROPERTIESID", "tableName", "recordId", "name", "value"};

template <std::size_t N>
constexpr TableColumns Columns(const char* const (&prmColumns)[N], const char* prmOrderBy = "") {
  return TableColumns{prmColumns, static_cast<unsigned>(N), false, prmOrderBy};
}
constexpr TableColumns kTypeTable{kTypeColumns, 3, true, "TYPENUMBER"};

}  // namespace

const TableColumns gTableColumns[NbTable] = {
    kTypeTable,
    kTypeTable,
    kTypeTable,
    kTypeTable,
    kTypeTable,
    kTypeTable,
    kTypeTable,
    kTypeTable,
    kTypeTable,
    kTypeTable,
    Columns(kScript),
    Columns(kCompType),
    Columns(kScriptCompType),
    Columns(kCompTypeCouple),
    Columns(kCompInstance),
    Columns(kConnectParam),
    Columns(kCompInstCouple),
    Columns(kClassCouple),
    Columns(kFieldCouple),
    Columns(kSysParam),
    Columns(kProfile),
    Columns(kProfGroup),
    Columns(kProfGroupMembr, "RANK"),
    Columns(kAction, "RANK"),
    Columns(kDataTransfer),
    Columns(kScriptAction),
    Columns(kService),
    Columns(kServiceParam),
    Columns(kCompInstProf, "RANK"),
    Columns(kProperties),
};

// ----------------------------------------------------------- type-name store

namespace {

// The rows of the ten type tables by number. Rows are kept by number, not
// by arrival, so that a repeated or unordered row cannot shift the entries
// of the numbers after it.
struct TypeStore {
  std::mutex lock;
  std::array<std::map<int, TypeTable>, 10> tables;
};

TypeStore& Store() {
  static TypeStore store;
  return store;
}

bool IsTypeTable(TableEnum prmTable) { return prmTable >= ActionTypeTable && prmTable <= ExecFlowTypeTable; }

}  // namespace

void ResetTypes() {
  TypeStore& store = Store();
  std::lock_guard<std::mutex> guard(store.lock);
  for (auto& table : store.tables) table.clear();
}

void AddType(TableEnum prmTable, int prmValue, const std::string& prmName, const std::string& prmDescription) {
  if (!IsTypeTable(prmTable)) return;
  TypeStore& store = Store();
  std::lock_guard<std::mutex> guard(store.lock);
  store.tables[prmTable].emplace(prmValue, TypeTable{prmName, prmDescription});
}

TypeTable _GetType(TableEnum prmTable, int prmValue) {
  if (IsTypeTable(prmTable)) {
    TypeStore& store = Store();
    std::lock_guard<std::mutex> guard(store.lock);
    const std::map<int, TypeTable>& table = store.tables[prmTable];
    if (!table.empty() && prmValue >= table.begin()->first && prmValue <= table.rbegin()->first) {
      const auto it = table.find(prmValue);
      return it == table.end() ? TypeTable() : it->second;
    }
  }
  const char* tableName = (prmTable >= 0 && prmTable < NbTable) ? gTableName[prmTable] : "";
  throw ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::UnknownTypeValue, tableName, prmValue);
}

int GetActionValue(int prmValue) {
  _GetType(ActionTypeTable, prmValue);
  return prmValue;
}

// -------------------------------------------------------------------- ALField

ALField::ALField(const ZEPClass* prmClassP, const ZEPObject* prmRowP, const std::string& prmColumn)
    : objectP(nullptr), order(-1) {
  if (prmClassP == nullptr) return;
  order = prmClassP->GetAttributeOrder(prmColumn);
  if (order < 0) {
    ZEPStatus s = ZEPError(__FILE__, __LINE__, ZEPMsg::AttributeUnknown);
    s.SetContext("Class", ZEPData(prmClassP->GetName()));
    s.SetContext("Attribute", ZEPData(prmColumn));
    throw s;
  }
  objectP = prmRowP;
}

ZEPData ALField::GetValue() const {
  if (order < 0) return data;
  return objectP->GetData(static_cast<unsigned>(order), 0, ZEPObject::AllElements);
}

void ALField::SetValue(const ZEPData& prmValue) {
  if (order < 0) {
    data = prmValue;
    return;
  }
  // The row is the pass's own copy of a read object: a refused value only
  // means the loader reads the old one.
  const_cast<ZEPObject*>(objectP)->SetData(static_cast<unsigned>(order), prmValue);
}

// ---------------------------------------------------------------- the reading

ZEPClass* GetClass(ZEPConnection* prmConnectionP, const std::string& prmTableName) {
  MVExecBlock block("ZEPConfig - GetClass");
  if (prmConnectionP == nullptr) return nullptr;
  ZEPClass* cls = prmConnectionP->GetClassP(prmTableName, true);
  if (cls == nullptr) throw ZEPError(__FILE__, __LINE__, ZEPMsg::TableUnknown, prmTableName.c_str());
  return cls;
}

// A row whose values the adapter could not read (a text in a number
// column, written by hand) comes with an Error in the library's error slot
// and the value left out: loading it would turn it into the id 0 or a
// flag unseen, so the table's load fails with that Error instead. What the
// slot held before, and the warnings of the rows, stay in it.
void ALLoadTable(mvvector<ZEPObject>& prmRows, ZEPClass& prmClass, const std::string& prmFilter,
                 const std::string& prmOrderBy) {
  MVExecBlock block("ZEPConfig - ALLoadTable");
  prmRows.clear();
  const ZEPStatus before = ZEPAdapter::gGetError(true);
  ZEPStatus warnings;
  const auto restore = [&] {
    if (!before.IsOk()) ZEPAdapter::gAddError(before);
    if (!warnings.IsOk()) ZEPAdapter::gAddError(warnings);
  };
  ZEPIterator it = prmClass.GetIterator(prmFilter, prmOrderBy, 0);
  ZEPStatus s;
  while ((s = it.GetNext()).IsOk()) {
    prmRows.push_back(it.GetObject());
    ZEPStatus read = ZEPAdapter::gGetError(true);
    if (read.IsError()) {
      restore();
      read.SetContext("Table", ZEPData(prmClass.GetName()));
      throw read;
    }
    if (!read.IsOk()) warnings.Add(read);
  }
  restore();
  if (s.GetVal() != ZEPMsg::EndOfIteration) throw s;
}

std::string TypeLanguageFilter() {
  // The language code is the catalogue's own, but goes into SQL quoted all
  // the same.
  std::string language = MessageManager::GetMsgFile().GetLanguage();
  std::string quoted;
  for (char c : language) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return "TYPELANGUAGE = '" + quoted + "'";
}

// In the main process each row is read from the database and at once
// appended to the snapshot; in a slave each row is read from the snapshot.
// The loader's code for a row is the same in both.
void ALTablePass(const Cfg& prmCfg, TableEnum prmTable, const std::function<void(ALFields&)>& prmRow) {
  ZEPClass* cls = GetClass(prmCfg.GetSource(), gTableName[prmTable]);
  SnapshotStream* stream = prmCfg.GetStream();
  if (cls == nullptr && stream == nullptr) return;
  const TableColumns& table = gTableColumns[prmTable];
  ZEPObject row;
  ALFields fields(10);
  for (unsigned i = 0; i < table.nbColumn; ++i) fields.push_back(ALField(cls, &row, table.columns[i]));
  if (cls == nullptr) {
    while (ALStream(prmTable, stream, fields, false)) prmRow(fields);
    return;
  }
  mvvector<ZEPObject> rows(10);
  ALLoadTable(rows, *cls, table.languageFilter ? TypeLanguageFilter() : std::string(), table.orderBy);
  for (const ZEPObject& r : rows) {
    row = r;
    ALStream(prmTable, stream, fields, true);
    prmRow(fields);
  }
}

}  // namespace ServerCfg
