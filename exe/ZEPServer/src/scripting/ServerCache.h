// ZEPServerCache: the script cache of one server process.
//
// The cache owns the process's user-exit script server (ZEPServerUserExit)
// and the modules made in it from the configuration's scripts. A module is
// loaded the first time it is asked for, and the answer is remembered,
// including the answer that there is no script (handle -1):
//
//   ZEPServerCache cache(process, cfg);
//   ZEPStatus s = cache.Initialize(true);            // new server, global scripts
//   long h = -1;
//   s = cache.GetUserExitModuleHandle(h, &source, &target);   // class couple
//   if (s.IsOk() && h != -1) s = cache.GetUserExitServer()->OnBeforeSave(h, src, tgt);
//
// Module names: a class couple's "SrcType.SrcClass-DstType.DstClass", a
// class's "Type.Class", a component type's connection script
// "Type.Connection", a service script "Type.Service"; the global scripts
// (script type 4) all go into "Global". Modules and the variables their code
// declares live as long as the server: between the steps of one slave only
// the wrapped connection objects are dropped (Initialize(false)).
//
// Class scripts are keyed by component type and class name (ignoring case),
// so a class made again after its connection was closed and reopened finds
// its own module.
//
// The COM objects scripts receive for adapters, connections, classes and
// objects come from the cache's factory: the wrapper objects of the server
// (CZEPCOMFactory) unless SetCOMFactory sets another; with none (null),
// scripts receive Nothing in their place.
//
// Threads: used by one thread at a time (the slave's apartment thread, the
// main process's loader thread); AbortExecution may come from a client's
// call thread and only forwards to the process object.
#ifndef ZEPSERVER_SERVERCACHE_H
#define ZEPSERVER_SERVERCACHE_H

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "ZEPNoCase.h"
#include "ZEPStatus.h"
#include "comrt/ptr.h"

struct IDispatch;
struct IUnknown;
class ZEPAdapter;
class ZEPClass;
class ZEPConnection;
class ZEPSlaveContext;
class ZEPObject;
class ZEPServerCallBackBase;
class ZEPServerUserExit;
namespace vbs {
class Interrupt;
}

namespace ServerCfg {
class Cfg;
class ClassCpl;
class CompType;
}  // namespace ServerCfg

class ZEPServerCache {
 public:
  // What the cache asks of the main or slave object of its process.
  class Process {
   public:
    // Stops the running work of the process: in the main process the main
    // object's abort; in a slave its own abort flag and the main process's
    // abort of the run.
    virtual void AbortExecution() = 0;
    // What the object "Application" reads of the slave; null in the main
    // process.
    virtual ZEPSlaveContext* GetSlaveContextP() { return nullptr; }
    // The interrupt that the process requests, from any thread, to stop
    // its running scripts; every script server of the cache watches it.
    // Null: scripts run to their end.
    virtual std::shared_ptr<vbs::Interrupt> GetScriptInterrupt() { return nullptr; }

   protected:
    ~Process() = default;
  };

  // Makes the COM objects that scripts receive for library values. Every
  // call makes a new object; null when it cannot be made.
  class COMFactory {
   public:
    virtual ~COMFactory() = default;
    // prmParent: the Application object.
    virtual com::Ptr<IDispatch> NewAdapter(ZEPAdapter& prmAdapter, IDispatch* prmParent) = 0;
    // prmAdapterObject: the adapter's object, or null to make one.
    virtual com::Ptr<IDispatch> NewConnection(ZEPConnection& prmConnection, IDispatch* prmAdapterObject) = 0;
    virtual com::Ptr<IDispatch> NewClass(ZEPClass& prmClass, IDispatch* prmConnectionObject) = 0;
    virtual com::Ptr<IDispatch> NewObject(const ZEPObject& prmObject, IDispatch* prmClassObject) = 0;
    // The library object behind an object made by NewObject; false for any
    // other COM object.
    virtual bool GetObjectOf(IUnknown* prmObject, ZEPObject& prmOut) = 0;
    // The library connection behind an object made by NewConnection; false
    // for any other COM object.
    virtual bool GetConnectionOf(IDispatch* prmObject, ZEPConnection*& prmOut) = 0;
  };

  // prmConfig outlives the cache. No server until the first Initialize.
  ZEPServerCache(Process& prmProcess, const ServerCfg::Cfg& prmConfig);
  ~ZEPServerCache();
  ZEPServerCache(const ZEPServerCache&) = delete;
  ZEPServerCache& operator=(const ZEPServerCache&) = delete;

  // With prmFull, or before any server exists: forgets every module handle,
  // makes a new server and loads the global scripts into "Global" in id
  // order, stopping at the first that fails (its status, with the context
  // "Script" -> its name). A server whose making throws leaves the
  // previous one in place, and the exception leaves Initialize. Without
  // prmFull: only the server's wrapped connection objects are dropped.
  ZEPStatus Initialize(bool prmFull);

  // Checks every global script of the configuration, of every type, with
  // the server's ValidateScript for its kind; with a verbose mode, names
  // each on the output first. The statuses of all refused scripts.
  ZEPStatus ValidateScripts();

  // The module of the class couple prmClassP -> prmDestP, or with prmDestP
  // null of the class script of prmClassP. prmModuleH is -1 when there is
  // no script (or it failed to load; its status is then returned once).
  ZEPStatus GetUserExitModuleHandle(long& prmModuleH, ZEPClass* prmClassP, ZEPClass* prmDestP);
  // The module of the connection script of the connection's component type.
  ZEPStatus GetConnectionScriptModuleHandle(long& prmModuleH, ZEPConnection* prmConnectionP);
  // The module of the service script prmServiceName of the component type.
  ZEPStatus GetServiceScriptModuleHandle(long& prmModuleH, const ServerCfg::CompType* prmTypeP,
                                         const std::string& prmServiceName);

  // The server; null before the first Initialize. Holders keep it alive
  // across a later full Initialize.
  std::shared_ptr<ZEPServerUserExit> GetUserExitServer() const { return serverExitRC; }
  const ServerCfg::Cfg& GetConfig() const { return config; }
  // The class couple of a transfer from prmSource to prmTarget: the running
  // data-transfer action's own when it names these two classes of these two
  // component types (a step uses exactly the couple its action names, also
  // where couples of the other way join the same instances), else the
  // configuration's (ServerCfg::Cfg::GetClassCpl). Null when there is none.
  const ServerCfg::ClassCpl* GetClassCpl(const ZEPClass& prmSource, const ZEPClass& prmTarget) const;

  // The library callbacks of the process (ServerCallBackExits.h): each
  // registers itself as it is made and leaves as it goes; those still
  // registered are deleted at the next full Initialize and at the cache's
  // end.
  void AddUECallBack(ZEPServerCallBackBase* prmCallBackP) { serverCallBackSETP.insert(prmCallBackP); }
  void RemoveUECallBack(ZEPServerCallBackBase* prmCallBackP) { serverCallBackSETP.erase(prmCallBackP); }
  std::size_t GetUECallBackCount() const { return serverCallBackSETP.size(); }

  // Aborts the running work of the process (Process::AbortExecution).
  void AbortExecution();

  // The COM objects of library values; null for a null value or without a
  // factory. A new object on every call (a class's object comes from its
  // connection object, which may keep it).
  void SetCOMFactory(COMFactory* prmFactoryP) { factoryP = prmFactoryP; }
  bool HasCOMFactory() const { return factoryP != nullptr; }
  com::Ptr<IDispatch> GetAdapterCOMObject(ZEPAdapter* prmAdapterP, IDispatch* prmParent);
  com::Ptr<IDispatch> GetConnectionCOMObject(ZEPConnection* prmConnectionP, IDispatch* prmAdapterObject = nullptr);
  com::Ptr<IDispatch> GetClassCOMObject(ZEPClass* prmClassP, IDispatch* prmConnectionObject);
  com::Ptr<IDispatch> GetObjectCOMObject(const ZEPObject& prmObject, IDispatch* prmClassObject);
  bool GetObjectFromCOMObject(IUnknown* prmObject, ZEPObject& prmOut);
  // Whether prmObject is the object of the connection prmConnectionP.
  bool IsConnectionCOMObject(IDispatch* prmObject, const ZEPConnection* prmConnectionP);
  ZEPSlaveContext* GetSlaveContextP() const { return process.GetSlaveContextP(); }

  // The modules the scripts run in, whose names tell a script in what its
  // failures say: "<type>.<name>" for a component type's class, service
  // and connection ("Connection") scripts, "<srcType>.<srcClass>-<dstType>.
  // <dstClass>" for a class couple's mapping script, "ZEPInternalSpecific"
  // and its name for a standalone script; global scripts share "Global".
  static std::string TypeModuleName(const ServerCfg::CompType& prmType, const std::string& prmName);
  static std::string CoupleModuleName(const ServerCfg::ClassCpl& prmCouple);
  static std::string SpecificModuleName(const std::string& prmScript);

 private:
  typedef std::pair<const ServerCfg::CompType*, std::string> TypeAndName;
  // Component type by address, then the name without regard to case.
  struct TypeAndNameNoCase {
    bool operator()(const TypeAndName& prmA, const TypeAndName& prmB) const {
      if (prmA.first != prmB.first) return std::less<const ServerCfg::CompType*>()(prmA.first, prmB.first);
      return ZEPNoCase::Less(prmA.second, prmB.second);
    }
  };

  void FreeUserExit();
  // Advises the process-wide callbacks: the adapter manager's (and its
  // adapter callbacks for the adapters loaded already) and the match
  // container's.
  void CreateMainUserExit();
  ZEPStatus LoadGlobalScripts();
  // Adds a script's code to a module of the server: the handle, or -1.
  ZEPStatus LoadModule(long& prmModuleH, const std::string& prmCode, const std::string& prmModuleName);

  const ServerCfg::Cfg& config;
  Process& process;
  std::shared_ptr<ZEPServerUserExit> serverExitRC;
  // Module handles (-1: no script). The configuration's records stay where
  // they are while the configuration lives, so they may key the maps; a
  // library class may not (a new class can take a closed one's address).
  std::map<const ServerCfg::ClassCpl*, long> userExitCoupleModuleMAP;
  std::map<TypeAndName, long, TypeAndNameNoCase> userExitClassModuleMAP;
  std::map<const ServerCfg::CompType*, long> userExitConnectionModuleMAP;
  std::map<TypeAndName, long> userExitServiceModuleMAP;
  COMFactory* factoryP;
  std::set<ZEPServerCallBackBase*> serverCallBackSETP;
};

#endif  // ZEPSERVER_SERVERCACHE_H
