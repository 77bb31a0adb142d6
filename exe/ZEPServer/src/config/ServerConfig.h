// ServerCfg: the configuration of one server process and its records.
//
// A configuration (Cfg) holds what the configuration database describes:
// scripts, component types and their instances, the couples between them,
// class couples with their field matches, system parameters, property
// records, and the profiles, groups and actions of ServerProfile.h. It is
// filled once (by the loader, or by a test's builder), then only read.
//
// Ownership. Every record carries its own reference count and is held by
// MVSmartPtr. The id maps of Cfg own the records; the name and pair maps
// hold further counted references. Links from one record to another are
// plain references that do not count: a record never outlives the
// configuration that holds the records it points to. The destructor of Cfg
// releases the maps in an order that drops every record before the records
// it points to (see ~Cfg).
//
// Lookups. By id, each kind has a mandatory form that answers a reference
// and throws the fatal status 5025 ("<text> <kind>(<id>)") for an id it
// does not hold, 0 included, and a pointer form that answers null for id 0
// and throws the same status for any other unknown id. Lookups by name or by
// pair answer null on a miss. GetProfileP(name) never throws: on a miss it
// leaves the fatal status 5089 in the library's error slot, which its caller
// must collect (ZEPAdapter::gGetError(true)); an error left there makes the
// next ZEPAdapter::Open skip its open.
//
//   ServerCfg::Cfg cfg;
//   cfg.AddCompType(new ServerCfg::CompType(1, "ERP", "Y4"));
//   ServerCfg::CompType& erp = cfg.GetCompType(1);          // throws 5025 if absent
//   MVSmartPtr<ServerCfg::CompType> none = cfg.GetCompTypeP(0);   // null
//
// Threads. One thread builds the configuration; afterwards any number of
// threads read it at once. No lookup changes a map, and record counts are
// atomic, so the counted-pointer lookups are safe from several threads.
#ifndef ZEPSERVER_SERVERCONFIG_H
#define ZEPSERVER_SERVERCONFIG_H

#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>

#include "MVSmartPtr.h"
#include "ZEPData.h"
#include "ZEPNoCase.h"
#include "ZEPProperty.h"
#include "ZEPStatus.h"
#include "mvcore/MVCounter.h"
#include "mvvector.h"

class ZEPAdapter;
class ZEPClass;
class ZEPConnection;

namespace ServerCfg {

// The values of the ten type tables of the configuration database.
enum SCRIPTTYPE {
  SCRIPT_SCRIPT = 0,
  SCRIPT_CLASS = 1,
  SCRIPT_SERVICE = 2,
  SCRIPT_MAPPING = 3,
  SCRIPT_GLOBAL = 4,
  SCRIPT_CONNECT = 5
};
enum ACTIONTYPE { ACTION_SCRIPT = 1, ACTION_SERVICE = 2, ACTION_DATATRANSFER = 3 };
enum RUNTYPE { RUN_ONCE = 1, RUN_MANY = 2 };
enum TRANSFERTYPE { TRANSFER_RESYNC = 1, TRANSFER_NETCHANGE = 2 };
enum DELETETYPE { DELETE_NODEL = 0, DELETE_DELUNREF = 1, DELETE_NETDEL = 2, DELETE_DELALL = 3 };
enum MATCHTYPE { MATCH_NONE = 0, MATCH_MANUAL = 1, MATCH_ONDEMAND = 2, MATCH_LOADALL = 3 };
enum EXECFLOWTYPE { EXECFLOW_SEQUENCE = 1, EXECFLOW_CONCURENT = 2 };
// Bits.
enum EDITMODETYPE {
  EDIT_NONE = 0,
  EDIT_INSERT = 1,
  EDIT_UPDATE = 2,
  EDIT_BOTH = 3,
  EDIT_TEMPLATE = 4,
  EDIT_REPLICATION = 8,
  EDIT_LOOKUP = 16
};
enum LOGLEVELTYPE { LOGLEVEL_ERROR = 0, LOGLEVEL_WARNERR = 1, LOGLEVEL_ALL = 2 };

class Cfg;
class CompInst;
class CompInstCpl;
class ClassCpl;
class Profile;
class SnapshotStream;

// Reserves prmCount ids of the sequence prmKey on prmConnectionP; on
// success prmPrevious holds the last id handed out before, and the ids
// prmPrevious + 1 to prmPrevious + prmCount are the caller's.
typedef std::function<ZEPStatus(ZEPConnection* prmConnectionP, const std::string& prmKey, long prmCount,
                                long& prmPrevious)>
    IdReserver;

// Throws the fatal status 5025: "<text of 5025> <prmKind>(<prmId>)".
[[noreturn]] void ThrowUnknownId(const char* prmKind, int prmId);

// An ordered map from id to counted record, iterated in ascending id order.
// Add keeps the first record of an id.
template <class K, class P>
class ExtMap {
 public:
  typedef std::map<K, P> Map;
  typedef typename Map::const_iterator const_iterator;

  // True, with prmOut set to the record, when prmId is present.
  bool Find(const K& prmId, P& prmOut) const {
    const auto it = map.find(prmId);
    if (it == map.end()) return false;
    prmOut = it->second;
    return true;
  }
  // Inserts prmRecord under prmId; when prmId is present the first record
  // stays and prmRecord is dropped (deleted unless held elsewhere). True
  // when it was inserted.
  bool Add(const K& prmId, const P& prmRecord) { return map.emplace(prmId, prmRecord).second; }
  // The record of prmId. With prmMandatory false an id of 0 answers null;
  // any other id that is not present throws the fatal status 5025 naming
  // prmKind and the id.
  P Get(const K& prmId, const char* prmKind, bool prmMandatory) const {
    if (!prmMandatory && prmId == 0) return P();
    const auto it = map.find(prmId);
    if (it == map.end()) ThrowUnknownId(prmKind, static_cast<int>(prmId));
    return it->second;
  }

  const_iterator begin() const { return map.begin(); }
  const_iterator end() const { return map.end(); }
  std::size_t size() const { return map.size(); }
  bool empty() const { return map.empty(); }
  void clear() { map.clear(); }

 private:
  Map map;
};

// A script of the configuration.
class GlobalScript {
  MVCORE_DECLARE_REFCOUNT(MVMultiThreadCounter)

 public:
  // prmExternalyDefined: the text is kept as a file and imported.
  GlobalScript(int prmId, const std::string& prmName, SCRIPTTYPE prmType, const std::string& prmCode,
               bool prmExternalyDefined);

  int GetId() const { return id; }
  const std::string& GetName() const { return name; }
  SCRIPTTYPE GetType() const { return type; }
  const std::string& GetCode() const { return code; }
  void SetCode(const std::string& prmCode) { code = prmCode; }
  bool ExternalyDefined() const { return externalyDefined; }

 private:
  int id;
  std::string name;
  SCRIPTTYPE type;
  std::string code;
  bool externalyDefined;
};

// A component type: one kind of business application or database, reached
// through the adapter plug-in of its adapter name.
class CompType {
  MVCORE_DECLARE_REFCOUNT(MVMultiThreadCounter)

 public:
  typedef std::map<std::string, GlobalScript*, ZEPNoCase> ScriptMap;

  CompType(int prmId, const std::string& prmName, const std::string& prmAdapterName);

  int GetId() const { return id; }
  const std::string& GetName() const { return name; }
  const std::string& GetAdapterName() const { return adapterName; }
  // The adapter registered under the adapter name, asked of the library at
  // every call (the first loads the plug-in); null when there is none, the
  // reason left in the library's error slot.
  ZEPAdapter* GetAdapterP() const;

  // A later connection script replaces an earlier one.
  void AddConnectionScript(GlobalScript& prmScript) { connectionScriptP = &prmScript; }
  // False, and nothing changes, when the name (ignoring case) has a script
  // already: the first one stays.
  bool AddClassScript(const std::string& prmName, GlobalScript& prmScript);
  bool AddServiceScript(const std::string& prmName, GlobalScript& prmScript);

  GlobalScript* GetConnectionScriptP() const { return connectionScriptP; }
  // Null when the name has no script.
  GlobalScript* GetClassScriptP(const std::string& prmName) const;
  GlobalScript* GetServiceScriptP(const std::string& prmName) const;
  const ScriptMap& GetClassScriptList() const { return classesScriptsV; }
  const ScriptMap& GetServiceScriptList() const { return servicesScriptsV; }
  // The instances of this type in the order they were made.
  const mvpointervector<CompInst*>& GetCompInstPVectorK() const { return compInstV; }

  // Writes prmPrefix, "<name> (<adapter name>)"; with prmDeep its
  // instances, one a line under prmPrefix and two blanks, and a line end.
  void Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const;

 private:
  friend class CompInst;  // enters and leaves compInstV

  int id;
  std::string name;
  std::string adapterName;
  GlobalScript* connectionScriptP = nullptr;
  ScriptMap classesScriptsV;
  ScriptMap servicesScriptsV;
  mvpointervector<CompInst*> compInstV;
};

// A couple of two component types between which data is transferred.
class CompTypeCpl {
  MVCORE_DECLARE_REFCOUNT(MVMultiThreadCounter)

 public:
  CompTypeCpl(int prmId, CompType& prmType1, CompType& prmType2);
  ~CompTypeCpl();

  int GetId() const { return id; }
  CompType& GetCompType1() const { return type1; }
  CompType& GetCompType2() const { return type2; }
  // The instance couples of this type couple in the order they were made.
  const mvpointervector<CompInstCpl*>& GetCompInstCplPVectorK() const { return compInstCplV; }

  // Stores prmClassCpl under its key (source class "-" target class "-1"
  // or "-0" by direction, ignoring case); a later class couple of an equal
  // key replaces the earlier one.
  void AddClassCpl(ClassCpl& prmClassCpl);
  // The class couple of that key; null when none.
  ClassCpl* GetClassCpl(const std::string& prmSrcName, const std::string& prmDstName, bool prmDirection) const;

  // Writes prmPrefix, "<type1> <--> <type2>"; with prmDeep its instance
  // couples, then its class couples (with their field couples), each list
  // one a line under prmPrefix and two blanks, followed by a line end when
  // it is not empty.
  void Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const;

 private:
  friend class CompInstCpl;  // enters and leaves compInstCplV

  int id;
  CompType& type1;
  CompType& type2;
  // Counted: a class couple replaced here may still be held by the id map,
  // and one the id map refused stays reachable by its key.
  std::map<std::string, MVSmartPtr<ClassCpl>, ZEPNoCase> classCplV;
  mvpointervector<CompInstCpl*> compInstCplV;
};

// A component instance: one installation or database of a component type.
class CompInst {
  MVCORE_DECLARE_REFCOUNT(MVMultiThreadCounter)

 public:
  // Appends the instance to its type's instance list.
  CompInst(int prmId, const std::string& prmName, CompType& prmType, const std::string& prmServer);
  // Leaves its type's list; drops its connection without closing it.
  ~CompInst();
  CompInst(const CompInst&) = delete;
  CompInst& operator=(const CompInst&) = delete;

  int GetId() const { return id; }
  const std::string& GetName() const { return name; }
  // The host the engine places this instance's slave process on.
  const std::string& GetServer() const { return server; }
  CompType& GetCompType() const { return type; }
  // One ReadWrite string property per connect parameter.
  const ZEPCollection<ZEPProperty>& GetConnectProperties() const { return connectV; }
  // The open connection, null until connected.
  ZEPConnection* GetConnectionP() const;

  // Appends a connect parameter; a second one of the same name (ignoring
  // case) is dropped and the first one stays.
  void AddParam(const std::string& prmName, const std::string& prmValue);

  // Opens the instance's connection, once: through its type's adapter,
  // under "<type name>.<instance name>", with the connect parameters; then
  // sets the schema type to the type's name and the connection properties
  // of the type's and then the instance's property records of prmCfg (so
  // the instance's value wins; refusals are ignored). Answers Ok at once
  // when connected already. Otherwise the answer holds the fatal 5022 when
  // the type has no adapter, and whatever the library's error slot held,
  // which it empties. A failed open leaves the instance unconnected (test
  // GetConnectionP), and the next call tries again.
  ZEPStatus Connect(const Cfg& prmCfg);
  // Drops the instance's connection and answers the connection's Close;
  // Ok when it has none.
  ZEPStatus Disconnect();

  // Writes prmPrefix and the name.
  void Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const;

 private:
  int id;
  std::string name;
  std::string server;
  CompType& type;
  ZEPCollection<ZEPProperty> connectV;
  MVSmartPtr<ZEPConnection> connectionP;
};

// A couple of two component instances, belonging to a type couple.
class CompInstCpl {
  MVCORE_DECLARE_REFCOUNT(MVMultiThreadCounter)

 public:
  // Appends the couple to its type couple's list. The instances' types are
  // not compared with the type couple's here: the load refuses a couple
  // whose first instance is not of the type couple's first type and its
  // second of the second, since a transfer takes its source and target by
  // that order.
  CompInstCpl(int prmId, CompTypeCpl& prmTypeCpl, CompInst& prmInst1, CompInst& prmInst2);
  // Leaves its type couple's list.
  ~CompInstCpl();
  CompInstCpl(const CompInstCpl&) = delete;
  CompInstCpl& operator=(const CompInstCpl&) = delete;

  int GetId() const { return id; }
  CompTypeCpl& GetCompTypeCpl() const { return typeCpl; }
  CompInst& GetCompInst1() const { return inst1; }
  CompInst& GetCompInst2() const { return inst2; }

  // Writes prmPrefix, "<inst1> <--> <inst2>".
  void Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const;

 private:
  int id;
  CompTypeCpl& typeCpl;
  CompInst& inst1;
  CompInst& inst2;
};

// A class couple: which class of one component type feeds which class of
// the other. With the direction set the source is the type couple's first
// type and the target its second; with it clear, the reverse.
class ClassCpl {
  MVCORE_DECLARE_REFCOUNT(MVMultiThreadCounter)

 public:
  // One field couple.
  struct MatchInfo {
    std::string Source;  // the source field, or an expression when Expression
    std::string Target;  // the target field
    unsigned Mode;       // EDITMODETYPE bits, as configured
    bool Expression;
  };

  // Stores the class couple in its type couple (AddClassCpl).
  ClassCpl(int prmId, CompTypeCpl& prmCompCpl, const std::string& prmClassSrc, const std::string& prmClassDst,
           bool prmDirection, unsigned prmReadSize, unsigned prmWriteSize, const std::string& prmFilterSrc,
           bool prmFilterSrcExp, const std::string& prmFilterDst, bool prmFilterDstExp, GlobalScript* prmScriptP);

  int GetId() const { return id; }
  CompTypeCpl& GetCompTypeCpl() const { return compCpl; }
  bool GetDirection() const { return direction; }
  const std::string& GetSrcClassName() const { return classSrc; }
  CompType& GetSrcCompType() const { return compSrc; }
  const std::string& GetSrcFilter() const { return filterSrc; }
  bool GetSrcFilterExpression() const { return filterSrcExp; }
  const std::string& GetDstClassName() const { return classDst; }
  CompType& GetDstCompType() const { return compDst; }
  const std::string& GetDstFilter() const { return filterDst; }
  bool GetDstFilterExpression() const { return filterDstExp; }
  unsigned GetReadSize() const { return readSize; }
  unsigned GetWriteSize() const { return writeSize; }
  // The mapping script; null when none.
  GlobalScript* GetScript() const { return scriptP; }
  void SetScript(GlobalScript* prmScriptP) { scriptP = prmScriptP; }
  // The field couples in the order they were added.
  const mvvector<MatchInfo>& GetMatchList() const { return matchV; }
  void AddMatch(const std::string& prmSource, const std::string& prmTarget, unsigned prmMode, bool prmExpression);

  // Writes prmPrefix, "<source type>.<source class> --> <target
  // type>.<target class>"; with prmDeep one line per field couple:
  // two blanks, prmPrefix, "<source> --> <target> (<edit modes>)", and a
  // line end when there is one.
  void Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const;

 private:
  int id;
  CompTypeCpl& compCpl;
  CompType& compSrc;
  CompType& compDst;
  std::string classSrc;
  std::string classDst;
  std::string filterSrc;
  std::string filterDst;
  mvvector<MatchInfo> matchV;
  unsigned readSize;
  unsigned writeSize;
  GlobalScript* scriptP;
  bool filterSrcExp;
  bool filterDstExp;
  bool direction;
};

// A system parameter: its number (a value of the system-parameter type
// table) and its value as read.
class SysParam {
  MVCORE_DECLARE_REFCOUNT(MVMultiThreadCounter)

 public:
  SysParam(int prmId, unsigned prmType, const ZEPData& prmValue) : id(prmId), type(prmType), value(prmValue) {}

  int GetId() const { return id; }
  unsigned GetType() const { return type; }
  const ZEPData& GetValue() const { return value; }

  // Writes prmPrefix, "<id>-<type name>: <value>".
  void Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const;

 private:
  int id;
  unsigned type;
  ZEPData value;
};

// A property attached to one record of another table (by table name and
// record id), or to none (empty table name, record id 0).
class Properties {
  MVCORE_DECLARE_REFCOUNT(MVMultiThreadCounter)

 public:
  Properties(int prmId, const std::string& prmTableName, int prmRecordId, const std::string& prmName,
             const ZEPData& prmValue)
      : id(prmId), tableName(prmTableName), recordId(prmRecordId), name(prmName), value(prmValue) {}

  int GetId() const { return id; }
  const std::string& GetTableName() const { return tableName; }
  int GetRecordId() const { return recordId; }
  const std::string& GetName() const { return name; }
  const ZEPData& GetValue() const { return value; }

  // Writes prmPrefix, "<id>-<table name>: <name>= <value>", the text 5102
  // in place of an empty table name.
  void Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const;

 private:
  int id;
  std::string tableName;
  int recordId;
  std::string name;
  ZEPData value;
};

typedef MVSmartPtr<GlobalScript> GlobalScriptSP;
typedef MVSmartPtr<CompType> CompTypeSP;
typedef MVSmartPtr<CompTypeCpl> CompTypeCplSP;
typedef MVSmartPtr<CompInst> CompInstSP;
typedef MVSmartPtr<CompInstCpl> CompInstCplSP;
typedef MVSmartPtr<ClassCpl> ClassCplSP;
typedef MVSmartPtr<Profile> ProfileSP;
typedef MVSmartPtr<SysParam> SysParamSP;
typedef MVSmartPtr<Properties> PropertiesSP;
typedef MVSmartPtr<ZEPCollection<ZEPProperty>> PropertyCollectionSP;

// The configuration of one server process.
class Cfg {
 public:
  typedef ExtMap<int, GlobalScriptSP> GlobalScriptMap;
  typedef ExtMap<int, CompTypeSP> CompTypeMap;
  typedef ExtMap<int, CompTypeCplSP> CompTypeCplMap;
  typedef ExtMap<int, CompInstSP> CompInstMap;
  typedef ExtMap<int, CompInstCplSP> CompInstCplMap;
  typedef ExtMap<int, ClassCplSP> ClassCplMap;
  typedef ExtMap<int, ProfileSP> ProfileMap;
  typedef ExtMap<int, SysParamSP> SysParamMap;

  Cfg();
  // Releases the property list, the instance-name map, the instance-pair
  // map, the type-pair map, then the id maps from system parameters back to
  // scripts: profiles and actions go before the couples and instances they
  // point to, and each record before the records it links to.
  ~Cfg();
  Cfg(const Cfg&) = delete;
  Cfg& operator=(const Cfg&) = delete;

  // The configuration connection "ZEPConfig" (not owned), null when none.
  void SetSource(ZEPConnection* prmConnectionP) { connP = prmConnectionP; }
  ZEPConnection* GetSource() const { return connP; }
  // The snapshot stream (not owned), null when none: with a source the load
  // writes every row it reads into it, without one it reads the rows from it.
  void SetStream(SnapshotStream* prmStreamP) { streamP = prmStreamP; }
  SnapshotStream* GetStream() const { return streamP; }

  // Fills this empty configuration from its source connection or its
  // snapshot stream, stage by stage: the type tables, the scripts, the
  // components, the parameters, then the profiles. A stage that ends with
  // any status but Ok (a Warning included) stops the load, and the
  // configuration keeps what was loaded until then. Row problems that let a
  // stage go on are collected; a problem that stops a stage ends it with
  // that status alone (the profile stage adds it to what it collected).
  // Fatal 5201 when the configuration has neither source nor stream. Called
  // once per configuration.
  ZEPStatus Load();

  // Writes the whole configuration as text: component types with their
  // instances, type couples with their instance and class couples, groups
  // and profiles with their members and actions, system parameters and
  // property records, each under its heading. prmPrefix and prmDeep are
  // not used. A type value that its type table lacks shows as "?<value>".
  void Dump(std::ostream& prmStream, const std::string& prmPrefix, bool prmDeep) const;

  // --- Scripts as files (the tree: ServerScripts.h) ---
  // Imports the script files of the tree under prmDir (FindBaseScript()
  // when empty) into the source connection's script tables, each file in a
  // transaction "CreateScript" of its own, and updates this model: a file
  // whose place matches a script of the model rewrites its text (unless it
  // was edited in the database and prmForceOverwrite is false: Warning
  // 5156), any other makes a new script with an id of the sequence
  // "ZEP_SCRIPT" (prmReserveIds), linked to its component type or class
  // couple. TEXTREADONLY is written as !prmDatabaseEdit. Fatal 5161 when the
  // base directory does not exist. Each text is checked as a script before
  // it is stored (it must be UTF-8 without a byte-order mark and hold no NUL
  // byte, it must compile, and each user exit must take its number of
  // arguments): a refused file is not imported, the database keeps its
  // version, and Warning 5260 names the file and the refusal (for a byte
  // that is not UTF-8, its offset and value). Only regular files inside the
  // tree are read (Warning 5261 for any other); two files that name one
  // script are refused (5263). A file that fails is reported and rolled
  // back; the import goes on with the next. The form without prmReserveIds
  // reserves through the job log.
  ZEPStatus ImportScripts(const std::string& prmDir, bool prmForceOverwrite, bool prmDatabaseEdit);
  ZEPStatus ImportScripts(const std::string& prmDir, bool prmForceOverwrite, bool prmDatabaseEdit,
                          const IdReserver& prmReserveIds);
  // Writes every script of the model into the tree under prmDir
  // (FindBaseScript() when empty; made with its parents when missing). The
  // model and the database are not changed. A file that fails is reported
  // and the export goes on; a directory that cannot be made ends it.
  ZEPStatus ExportScripts(const std::string& prmDir) const;
  // Deletes every script and script link of the source connection's
  // database, and sets every class couple's SCRIPTID to Null, in one
  // transaction "DeleteScript" that commits in any case. The model is not
  // changed.
  ZEPStatus DeleteScripts();
  // The text with every LF that does not follow a CR written CR LF; a CR
  // and the character after it are copied as they stand.
  static std::string ConvertLFtoCRLF(const std::string& prmText);

  // --- Building (the loader, and tests) ---
  // Each takes a new record (or one already counted) and answers whether its
  // id map took it; a record whose id is present already is dropped there,
  // and is deleted unless another map below keeps it.
  bool AddGlobalScript(const GlobalScriptSP& prmScript);
  bool AddCompType(const CompTypeSP& prmType);
  // Also enters the couple in the type-pair map under both orders of its
  // types, replacing any couple entered for that pair.
  bool AddCompTypeCpl(const CompTypeCplSP& prmTypeCpl);
  // Also enters the instance in the instance-name map under "<type
  // name>.<instance name>" (ignoring case), replacing an earlier one.
  bool AddCompInst(const CompInstSP& prmInst);
  // Also enters the couple in the instance-pair map under the order of its
  // instances, replacing any couple entered for that order.
  bool AddCompInstCpl(const CompInstCplSP& prmInstCpl);
  bool AddClassCpl(const ClassCplSP& prmClassCpl);
  // Executable profiles at their ids, groups at their (negated) ids.
  bool AddProfile(const ProfileSP& prmProfile);
  bool AddSysParam(const SysParamSP& prmParam);
  // Appends to the property list, in load order.
  void AddProperties(const PropertiesSP& prmProperties);

  // --- Lookups by id (see the header comment) ---
  GlobalScript& GetGlobalScript(int prmId) const;
  GlobalScriptSP GetGlobalScriptP(int prmId) const;
  CompType& GetCompType(int prmId) const;
  CompTypeSP GetCompTypeP(int prmId) const;
  CompTypeCpl& GetCompTypeCpl(int prmId) const;
  CompTypeCplSP GetCompTypeCplP(int prmId) const;
  CompInst& GetCompInst(int prmId) const;
  CompInstSP GetCompInstP(int prmId) const;
  CompInstCpl& GetCompInstCpl(int prmId) const;
  CompInstCplSP GetCompInstCplP(int prmId) const;
  ClassCpl& GetClassCpl(int prmId) const;
  ClassCplSP GetClassCplP(int prmId) const;
  // Groups at their negated ids; an unknown group is named as the
  // configuration names it: "ProfileGroup(<its id>)".
  Profile& GetProfile(int prmId) const;
  ProfileSP GetProfileP(int prmId) const;

  bool FindGlobalScript(int prmId, GlobalScriptSP& prmOut) const { return scriptV.Find(prmId, prmOut); }
  bool FindCompType(int prmId, CompTypeSP& prmOut) const { return compTypeV.Find(prmId, prmOut); }
  bool FindCompTypeCpl(int prmId, CompTypeCplSP& prmOut) const { return compTypeCplV.Find(prmId, prmOut); }
  bool FindCompInst(int prmId, CompInstSP& prmOut) const { return compInstV.Find(prmId, prmOut); }
  bool FindCompInstCpl(int prmId, CompInstCplSP& prmOut) const { return compInstCplV.Find(prmId, prmOut); }
  bool FindClassCpl(int prmId, ClassCplSP& prmOut) const { return classCplV.Find(prmId, prmOut); }
  bool FindProfile(int prmId, ProfileSP& prmOut) const;
  bool FindSysParam(int prmId, SysParamSP& prmOut) const { return sysParamV.Find(prmId, prmOut); }

  // The maps, for iteration in ascending id order.
  const GlobalScriptMap& GetGlobalScriptMapK() const { return scriptV; }
  const CompTypeMap& GetCompTypeMapK() const { return compTypeV; }
  const CompTypeCplMap& GetCompTypeCplMapK() const { return compTypeCplV; }
  const CompInstMap& GetCompInstMapK() const { return compInstV; }
  const CompInstCplMap& GetCompInstCplMapK() const { return compInstCplV; }
  const ClassCplMap& GetClassCplMapK() const { return classCplV; }
  const ProfileMap& GetProfileMapK() const { return profileV; }
  const SysParamMap& GetSysParamMapK() const { return sysParamV; }
  // The property records in load order.
  const mvvector<PropertiesSP>& GetPropertiesVectorK() const { return propertiesPV; }

  // --- Other lookups ---
  // The first profile or group, in ascending id order (so groups first, the
  // highest group id first), whose name equals prmName ignoring case. On a
  // miss: null, and the fatal status 5089 left in the library's error slot.
  ProfileSP GetProfileP(const std::string& prmName) const;
  // The instance whose connection this is (a connection is opened under
  // the instance's "<type name>.<instance name>"); null when none.
  CompInst* GetCompInst(const ZEPConnection& prmConnection) const;
  // The instance of the instance-name map under prmName; null when none.
  CompInst* GetCompInst(const std::string& prmName) const;
  // The couple of the pair, in either order; null when none.
  CompTypeCpl* GetCompTypeCpl(const CompType& prmType1, const CompType& prmType2) const;
  // The couple whose first instance is prmInst1 and second prmInst2, else
  // the couple of the two the other way round; null when none.
  CompInstCpl* GetCompInstCpl(const CompInst& prmInst1, const CompInst& prmInst2) const;
  // The class couple that feeds prmTargetClass from prmSourceClass: the
  // instances of the two classes' connections, then in the type couple of
  // the instance couple from the source's instance to the target's the
  // class couple of the two class names with the direction set, else in
  // that of the couple the other way round the one with the direction
  // clear. Null when none of them is there.
  ClassCpl* GetClassCpl(const ZEPClass& prmSourceClass, const ZEPClass& prmTargetClass) const;
  // A new collection of the properties of the records whose table name
  // equals prmTableName (ignoring case) and whose record id is prmRecordId,
  // set in load order: a later record of an equal name overwrites the value
  // of the earlier one, converted to that one's type.
  PropertyCollectionSP GetPropertiesFor(const std::string& prmTableName, int prmRecordId) const;

 private:
  typedef std::pair<const CompType*, const CompType*> TypePair;
  typedef std::pair<const CompInst*, const CompInst*> InstPair;

  // Id maps, in the order the destructor releases them backwards.
  GlobalScriptMap scriptV;
  CompTypeMap compTypeV;
  CompTypeCplMap compTypeCplV;
  CompInstMap compInstV;
  CompInstCplMap compInstCplV;
  ClassCplMap classCplV;
  ProfileMap profileV;
  SysParamMap sysParamV;

  std::map<TypePair, CompTypeCplSP> typeCplV;
  std::map<InstPair, CompInstCplSP> instCplV;  // by (first, second) instance
  CompInstCpl* FindInstCpl(const CompInst& prmInst1, const CompInst& prmInst2) const;
  std::map<std::string, CompInstSP, ZEPNoCase> instV;

  // The stages of Load (ServerLoad.cpp).
  ZEPStatus LoadTypes();
  ZEPStatus LoadScripts();
  ZEPStatus LoadComponents();
  ZEPStatus LoadParameters();
  ZEPStatus LoadProfiles();
  // An Error (server message 5323) for each profile or group whose name
  // another one has already (names compared without regard to case).
  ZEPStatus CheckProfileNames() const;

  SnapshotStream* streamP = nullptr;
  ZEPConnection* connP = nullptr;
  mvvector<PropertiesSP> propertiesPV;
};

// Writes prmCfg.Dump(prmStream, "", true).
std::ostream& operator<<(std::ostream& prmStream, const Cfg& prmCfg);

}  // namespace ServerCfg

#endif  // ZEPSERVER_SERVERCONFIG_H
