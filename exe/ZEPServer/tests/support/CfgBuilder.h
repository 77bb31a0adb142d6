// CfgBuilder: builds a server configuration in memory for tests.
//
// Each call makes one record, adds it to the configuration the way the
// loader does, and answers it by reference; a record whose id the
// configuration already holds is a mistake in the test and throws
// std::logic_error. Defaults give the common case, so that a test spells
// out only what it is about.
//
//   cfgtest::CfgBuilder b;
//   auto& erp = b.Type(1, "ERP");
//   auto& db = b.Type(2, "DB");
//   auto& types = b.TypeCpl(1, erp, db);
//   auto& couple = b.InstCpl(1, types, b.Inst(1, erp, "Prod"), b.Inst(2, db, "Copy"));
//   auto& items = b.ClassCouple(1, types, "ITEM", "ITEMS");      // direction set: ERP -> DB
//   auto& nightly = b.Profile(1, "Nightly");
//   b.Transfer(nightly, items);
//   b.Attach(nightly, couple);
//   const ServerCfg::Cfg& cfg = b.cfg();
//
// Header only: include it from the test file.
#ifndef ZEPSERVER_TESTS_SUPPORT_CFGBUILDER_H
#define ZEPSERVER_TESTS_SUPPORT_CFGBUILDER_H

#include <memory>
#include <stdexcept>
#include <string>

#include "ServerConfig.h"
#include "ServerProfile.h"
#include "ZEPData.h"

namespace cfgtest {

class CfgBuilder {
 public:
  CfgBuilder() : config(new ServerCfg::Cfg) {}

  ServerCfg::Cfg& cfg() { return *config; }
  // Hands the configuration over (the builder is empty afterwards).
  std::unique_ptr<ServerCfg::Cfg> Release() { return std::move(config); }

  ServerCfg::GlobalScript& Script(int prmId, const std::string& prmName,
                                  ServerCfg::SCRIPTTYPE prmType = ServerCfg::SCRIPT_SCRIPT,
                                  const std::string& prmCode = std::string(), bool prmExternal = false) {
    auto* s = new ServerCfg::GlobalScript(prmId, prmName, prmType, prmCode, prmExternal);
    Check(config->AddGlobalScript(s), "GlobalScript", prmId);
    return *s;
  }

  ServerCfg::CompType& Type(int prmId, const std::string& prmName, const std::string& prmAdapter = "OleDB") {
    auto* t = new ServerCfg::CompType(prmId, prmName, prmAdapter);
    Check(config->AddCompType(t), "CompType", prmId);
    return *t;
  }

  ServerCfg::CompTypeCpl& TypeCpl(int prmId, ServerCfg::CompType& prmType1, ServerCfg::CompType& prmType2) {
    auto* c = new ServerCfg::CompTypeCpl(prmId, prmType1, prmType2);
    Check(config->AddCompTypeCpl(c), "CompTypeCpl", prmId);
    return *c;
  }

  ServerCfg::CompInst& Inst(int prmId, ServerCfg::CompType& prmType, const std::string& prmName,
                            const std::string& prmServer = std::string()) {
    auto* i = new ServerCfg::CompInst(prmId, prmName, prmType, prmServer);
    Check(config->AddCompInst(i), "CompInst", prmId);
    return *i;
  }

  ServerCfg::CompInstCpl& InstCpl(int prmId, ServerCfg::CompTypeCpl& prmTypeCpl, ServerCfg::CompInst& prmInst1,
                                  ServerCfg::CompInst& prmInst2) {
    auto* c = new ServerCfg::CompInstCpl(prmId, prmTypeCpl, prmInst1, prmInst2);
    Check(config->AddCompInstCpl(c), "CompInstCpl", prmId);
    return *c;
  }

  // A class couple without filters, batch sizes 0 and no mapping script
  // unless given.
  ServerCfg::ClassCpl& ClassCouple(int prmId, ServerCfg::CompTypeCpl& prmTypeCpl, const std::string& prmSrc,
                                   const std::string& prmDst, bool prmDirection = true,
                                   ServerCfg::GlobalScript* prmScriptP = nullptr) {
    auto* c = new ServerCfg::ClassCpl(prmId, prmTypeCpl, prmSrc, prmDst, prmDirection, 0, 0, "", false, "", false,
                                      prmScriptP);
    Check(config->AddClassCpl(c), "ClassCpl", prmId);
    return *c;
  }

  ServerCfg::SysParam& Param(int prmId, unsigned prmNumber, const ZEPData& prmValue) {
    auto* p = new ServerCfg::SysParam(prmId, prmNumber, prmValue);
    Check(config->AddSysParam(p), "SysParam", prmId);
    return *p;
  }

  ServerCfg::Properties& Property(int prmId, const std::string& prmTable, int prmRecordId, const std::string& prmName,
                                  const ZEPData& prmValue) {
    auto* p = new ServerCfg::Properties(prmId, prmTable, prmRecordId, prmName, prmValue);
    config->AddProperties(p);
    return *p;
  }

  ServerCfg::ProfileAction& Profile(int prmId, const std::string& prmName, bool prmOptimize = false,
                                    ServerCfg::LOGLEVELTYPE prmLog = ServerCfg::LOGLEVEL_ALL,
                                    bool prmErrOnTemplate = false) {
    auto* p = new ServerCfg::ProfileAction(prmId, prmName, prmOptimize, prmLog, prmErrOnTemplate);
    Check(config->AddProfile(p), "Profile", prmId);
    return *p;
  }

  // prmGroupId is the PROFGROUPID: the group lives at its negation.
  ServerCfg::ProfileGroup& Group(int prmGroupId, const std::string& prmName,
                                 ServerCfg::EXECFLOWTYPE prmFlow = ServerCfg::EXECFLOW_SEQUENCE) {
    auto* g = new ServerCfg::ProfileGroup(-prmGroupId, prmName, prmFlow);
    Check(config->AddProfile(g), "Profile", -prmGroupId);
    return *g;
  }

  // prmGroup takes prmMember (AddProfile: may throw its ZEPStatus).
  void Member(ServerCfg::Profile& prmGroup, ServerCfg::Profile& prmMember) { prmGroup.AddProfile(&prmMember); }

  // Actions, added to prmProfile at its next position; the answer is the
  // profile's entry.
  ServerCfg::DataTfrAction& Transfer(ServerCfg::ProfileAction& prmProfile, ServerCfg::ClassCpl& prmClassCpl,
                                     bool prmEnable = true,
                                     ServerCfg::TRANSFERTYPE prmTransfer = ServerCfg::TRANSFER_RESYNC,
                                     ServerCfg::DELETETYPE prmDelete = ServerCfg::DELETE_NODEL,
                                     ServerCfg::MATCHTYPE prmMatch = ServerCfg::MATCH_LOADALL) {
    return Take<ServerCfg::DataTfrAction>(
        prmProfile, new ServerCfg::DataTfrAction(prmClassCpl, prmTransfer, prmDelete, prmMatch), prmEnable);
  }
  ServerCfg::ScriptAction& RunScript(ServerCfg::ProfileAction& prmProfile, ServerCfg::GlobalScript& prmScript,
                                     ServerCfg::CompType* prmDepend1P = nullptr,
                                     ServerCfg::CompType* prmDepend2P = nullptr,
                                     ServerCfg::RUNTYPE prmRun = ServerCfg::RUN_MANY, bool prmEnable = true) {
    return Take<ServerCfg::ScriptAction>(
        prmProfile, new ServerCfg::ScriptAction(prmScript, prmDepend1P, prmDepend2P, prmRun), prmEnable);
  }
  ServerCfg::ServiceAction& RunService(ServerCfg::ProfileAction& prmProfile, const std::string& prmName,
                                       ServerCfg::CompType& prmType, ServerCfg::CompType* prmDependP = nullptr,
                                       ServerCfg::RUNTYPE prmRun = ServerCfg::RUN_MANY, bool prmEnable = true) {
    return Take<ServerCfg::ServiceAction>(
        prmProfile, new ServerCfg::ServiceAction(prmName, prmType, prmDependP, prmRun), prmEnable);
  }

  // Instance couples and instances a profile runs on.
  void Attach(ServerCfg::ProfileAction& prmProfile, ServerCfg::CompInstCpl& prmCouple) {
    prmProfile.AddCompInstCplP(prmCouple);
  }
  void Attach(ServerCfg::ProfileAction& prmProfile, ServerCfg::CompInst& prmInstance) {
    prmProfile.AddCompInstP(prmInstance);
  }

 private:
  static void Check(bool prmAdded, const char* prmKind, int prmId) {
    if (!prmAdded) throw std::logic_error(std::string("CfgBuilder: ") + prmKind + " id used twice: " + std::to_string(prmId));
  }

  template <class A>
  static A& Take(ServerCfg::ProfileAction& prmProfile, A* prmAction, bool prmEnable) {
    const ServerCfg::ActionSP held(prmAction);
    prmProfile.AddAction(held, prmEnable);
    return static_cast<A&>(*prmProfile.GetActionSP(prmProfile.GetNbAction() - 1));
  }

  std::unique_ptr<ServerCfg::Cfg> config;
};

}  // namespace cfgtest

#endif  // ZEPSERVER_TESTS_SUPPORT_CFGBUILDER_H
