// ZEPServerUserExit: the user-exit script server, which runs the 26 user
// exits that the library calls, and checks scripts before they are stored.
//
// A user exit is a VBScript procedure of a fixed name (gZEPUECalls) in the
// module of the class couple, class, connection, service or script action
// concerned. Each exit operation below finds out once per module whether the
// module defines the procedure; when it does not, the exit answers Ok at
// once and makes nothing. Otherwise it wraps its arguments as COM objects
// (through the script cache), calls the procedure with copies of them and
// turns its result and what the script raised through "LogMsg" into a
// status:
//
//   ZEPStatus s = server.OnBeforeDataTransferObject(h, source, &target);
//   // Ok; or 3049 (UE_SKIP_RECORD) / 3088 (the other UE_SKIP_* codes),
//   // Error; or Warning / Error / Fatal entries with the script's text.
//
// Results: an exit that allows "nothing" may end without a value; return
// codes count only as Byte, Integer or Long (a Double 2.0 is ignored, as is
// a code outside 0..6, a Boolean, Null or an array); a code in 0..6 that the
// exit does not allow, or an empty result of a filter exit, is fatal. A
// fatal status also aborts the running work of the process (the cache's
// AbortExecution).
//
// Every exit passes the number of arguments of its row of gZEPUECalls: a
// target object that is not valid yet is passed as Nothing, and
// OnManualMatch receives the source alone (its target is where an object
// result goes).
//
// The server owns the script object "Application" (ZEPApplicationInfo),
// bound to the slave of the process (none in the main process). Connection
// objects are reused within a step: the Application's source and target
// connection objects for classes of those connections, and one object per
// other connection until Initialize, so that a class reached through a
// connection is the same class object at every call.
//
// Threads: one exit call at a time, on the thread of the process that runs
// scripts; a before-call and its after-call share the stored new-object
// flag (ObjectIsNew).
#ifndef ZEPSERVER_SERVERUSEREXIT_H
#define ZEPSERVER_SERVERUSEREXIT_H

#include <map>
#include <span>
#include <string>
#include <vector>

#include "MVScriptServer.h"
#include "ZEPStatus.h"

class ZEPClass;
class ZEPConnection;
class ZEPObject;
class ZEPApplicationInfo;
class ZEPServerCache;

// The rows of gZEPUECalls.
enum ZEPUserExitEnum {
  OnOpenConnectionEnum = 0,
  OnCloseConnectionEnum,
  OnStartDataTransferEnum,
  OnTerminateDataTransferEnum,
  OnBeforeDataTransferObjectEnum,
  OnAfterDataTransferObjectEnum,
  OnBeforeCreateMatchEnum,
  OnAfterCreateMatchEnum,
  OnStartServiceEnum,
  OnTerminateServiceEnum,
  OnBeforeSave2Enum,
  OnAfterSave2Enum,
  OnManualMatchEnum,
  OnGetSourceFilterEnum,
  OnGetTargetFilterEnum,
  OnBeforeCopyEnum,
  OnAfterCopyEnum,
  OnBeforeDeleteEnum,
  OnAfterDeleteEnum,
  OnBeforeSaveEnum,
  OnAfterSaveEnum,
  OnBeforeInsertEnum,
  OnAfterInsertEnum,
  OnBeforeUpdateEnum,
  OnAfterUpdateEnum,
  RunScriptEnum,
  ZEPUEMaxUserExitCallsEnum  // the end row
};

// One user exit: its procedure name and number of arguments.
struct UECalls {
  const char* name;
  int nbArgs;
};

// The 26 user exits and the end row "ZEPUEMaxUserExitCalls". "OnBeforeSave"
// and "OnAfterSave" appear twice: with three arguments for a class couple,
// with two for a class.
extern const UECalls gZEPUECalls[ZEPUEMaxUserExitCallsEnum + 1];

class ZEPServerUserExit : public MVScriptServer {
 public:
  // The kinds of result, as bits; an exit allows a union of them.
  enum ReturnValueType {
    RTInvalid = -1,  // unusable: ignored (every bit set)
    RTNothing = 1,
    RTOK = 2,             // UE_OK 0
    RTSkipAction = 4,     // UE_SKIP_ACTION 1
    RTSkipRecord = 8,     // UE_SKIP_RECORD 2
    RTSkipMapping = 16,   // UE_SKIP_MAPPING 3
    RTSkipDelete = 32,    // UE_SKIP_DELETE 4
    RTSkipInsert = 64,    // UE_SKIP_INSERT 5
    RTSkipUpdate = 128,   // UE_SKIP_UPDATE 6
    RTObject = 256,       // an object became the target
    RTString = 512,       // a text replaced the given one
    RTOKSkipAction = 7,
    RTOKSkipRecord = 11,
    RTOKSkipActionRecord = 15,
    RTOKSkipActionRecordMapping = 31,
    RTOKSkipActionRecordDelete = 47,
    RTOKSkipActionRecordInsert = 79,
    RTOKSkipActionRecordUpdate = 143,
    RTOKSkipRecordObject = 267,
  };

  // A host for prmServerCacheP (which outlives it). Throws what the host
  // throws, or an Error status when the host is unusable.
  ZEPServerUserExit(ZEPServerCache* prmServerCacheP, const std::string& prmScriptLanguage, long prmTimeOutDelay);
  ~ZEPServerUserExit() override;

  // Between the steps of a slave: drops the wrapped adapter and connection
  // objects (the Application's too); modules, their variables and the
  // procedure flags stay.
  void Initialize();

  // The object "Application".
  IDispatch* GetApplicationInfoP() const { return applicationInfoP.Get(); }
  ZEPApplicationInfo* GetNonCOMApplicationInfoP() const { return appInfoP; }

  // Adds code to the named module (made on first use); prmModuleH is its
  // handle, or -1 with the Fatal status of the failure (3050 and the text).
  ZEPStatus AddCode(long& prmModuleH, const std::string& prmScriptCode, const std::string& prmModuleName);

  // The server's texts: server message 5051 + id for the host's ids 0..23,
  // else "".
  std::string GetMsgString(unsigned int prmMsgID) override;

  // A script of no known kind (ValidateScript).
  static constexpr int kAnyScriptType = -1;

  // Checks a script before it is stored: it must compile, and each of the
  // 26 exits it defines must take the number of arguments the server calls
  // it with. prmScriptType is the script's ServerCfg::SCRIPTTYPE: an exit
  // that the server calls in the module of a script of that kind must take
  // that exit's count (OnAfterSave three in a class couple's script, two in
  // a class's); a procedure named like an exit that the server never calls
  // in a script of that kind (OnBeforeCopy in a class's script, anything in
  // a Global one) is a procedure of the script's own and takes any count.
  // An exit of a script of no known kind must take the count of some exit
  // of its name. Refusals are Fatal statuses naming prmModuleName (5109
  // with the exit and both counts); nothing is aborted. Code that does not
  // compile is named as a run names it, by its module and its file, when
  // prmFileName is given (the import: "module DemoShop.ITEMS-DemoArchive.
  // ITEMS; from file .../ITEMS-ITEMS.vbs"); without it as module "Global"
  // from the "file" prmModuleName. None of the script runs: its top-level
  // code, which runs in every process that loads it, with objects
  // (Application) that a check has not, is not run here. Empty code is Ok.
  ZEPStatus ValidateScript(const std::string& prmCode, const std::string& prmModuleName,
                           int prmScriptType = kAnyScriptType, const std::string& prmFileName = "");

  // The user exits; prmModuleH is a handle from the script cache.
  ZEPStatus OnOpenConnection(long prmModuleH, ZEPConnection* prmConnectionP);
  ZEPStatus OnCloseConnection(long prmModuleH, ZEPConnection* prmConnectionP);
  // Either connection may be null: passed as Nothing.
  ZEPStatus RunScript(long prmModuleH, ZEPConnection* prmCnc1P, ZEPConnection* prmCnc2P);
  ZEPStatus OnStartDataTransfer(long prmModuleH, ZEPClass* prmSource, ZEPClass* prmDest);
  ZEPStatus OnTerminateDataTransfer(long prmModuleH, ZEPClass* prmSource, ZEPClass* prmDest);
  ZEPStatus OnBeforeCreateMatch(long prmModuleH, ZEPClass* prmSource, ZEPClass* prmDest);
  ZEPStatus OnAfterCreateMatch(long prmModuleH, ZEPClass* prmSource, ZEPClass* prmDest);
  ZEPStatus OnStartService(long prmModuleH, const std::string& prmServiceName, ZEPConnection* prmCncP,
                           IDispatch* prmParametersR);
  ZEPStatus OnTerminateService(long prmModuleH, const std::string& prmServiceName, ZEPConnection* prmCncP,
                               IDispatch* prmParametersR);
  // Object pairs: the before-call stores the target's new-object flag, the
  // after-call passes it again as stored.
  ZEPStatus OnBeforeDataTransferObject(long prmModuleH, const ZEPObject& prmSource, const ZEPObject* prmDest);
  ZEPStatus OnAfterDataTransferObject(long prmModuleH, const ZEPObject& prmSource, const ZEPObject* prmDest);
  ZEPStatus OnBeforeSave(long prmModuleH, const ZEPObject& prmSource, const ZEPObject* prmDest);
  ZEPStatus OnAfterSave(long prmModuleH, const ZEPObject& prmSource, const ZEPObject* prmDest);
  ZEPStatus OnBeforeCopy(long prmModuleH, const ZEPObject& prmSource, const ZEPObject* prmDest);
  ZEPStatus OnAfterCopy(long prmModuleH, const ZEPObject& prmSource, const ZEPObject* prmDest);
  // One object of a class.
  ZEPStatus OnBeforeSave(long prmModuleH, const ZEPObject& prmObject);
  ZEPStatus OnAfterSave(long prmModuleH, const ZEPObject& prmObject);
  ZEPStatus OnBeforeDelete(long prmModuleH, const ZEPObject& prmObject);
  ZEPStatus OnAfterDelete(long prmModuleH, const ZEPObject& prmObject);
  ZEPStatus OnBeforeInsert(long prmModuleH, const ZEPObject& prmObject);
  ZEPStatus OnAfterInsert(long prmModuleH, const ZEPObject& prmObject);
  ZEPStatus OnBeforeUpdate(long prmModuleH, const ZEPObject& prmObject);
  ZEPStatus OnAfterUpdate(long prmModuleH, const ZEPObject& prmObject);
  // The script may answer the target (Set OnManualMatch = obj) while
  // prmDest is not valid yet.
  ZEPStatus OnManualMatch(long prmModuleH, const ZEPObject& prmSource, ZEPObject& prmDest);
  // The script answers the filter text to use in place of the given one.
  ZEPStatus OnGetSourceFilter(long prmModuleH, ZEPClass* prmSource, std::string& prmSourceFilter);
  ZEPStatus OnGetTargetFilter(long prmModuleH, ZEPClass* prmTarget, std::string& prmTargetFilter);

  // Calls prmExitName of the module with the arguments, whether or not the
  // module defines it, and classifies the result against prmReturnType (an
  // object result goes to *prmObjectP, a text to *prmStringP).
  ZEPStatus CallUserExit(long prmModuleH, const std::string& prmExitName, int prmReturnType,
                         std::span<const com::Variant* const> prmArgPV, ZEPObject* prmObjectP,
                         std::string* prmStringP);

  bool ObjectIsNew() const { return isNew; }

 private:
  // The kinds of result of prmKinds in words ("no value", "UE_OK (0)", ...).
  static std::string ResultWords(int prmKinds);

  ZEPStatus CallUserExit(long prmModuleH, ZEPUserExitEnum prmFunction, int prmReturnType, ZEPConnection* prmSourceP,
                         ZEPConnection* prmDestP, bool prmSendNullCNC);
  ZEPStatus CallUserExit(long prmModuleH, ZEPUserExitEnum prmFunction, int prmReturnType,
                         const std::string& prmServiceName, ZEPConnection* prmCncP, IDispatch* prmParametersR);
  ZEPStatus CallUserExit(long prmModuleH, ZEPUserExitEnum prmFunction, int prmReturnType, ZEPClass* prmSource,
                         ZEPClass* prmDest);
  // prmResultP: where an object result goes (OnManualMatch), else null.
  ZEPStatus CallUserExit(long prmModuleH, ZEPUserExitEnum prmFunction, int prmReturnType, const ZEPObject& prmSourceP,
                         const ZEPObject* prmDestP, bool prmThirdParam, bool prmInsert, ZEPObject* prmResultP);
  ZEPStatus CallUserExit(long prmModuleH, ZEPUserExitEnum prmFunction, ZEPClass* prmClass, std::string& prmString);

  void InitializeUEProcedureVector(long prmModuleH);
  bool IsImplemented(long prmModuleH, ZEPUserExitEnum prmFunctionID);
  // Turns the log object's message into entries of prmStatus (Warning;
  // 3049 and Error; 3050 and Fatal, then the abort when prmAbort) and
  // resets the log object.
  void LogMessage(ZEPStatus& prmStatus, MVScriptLogMsg* prmMsgLogP, bool prmAbort = true);
  // A fatal text of a wrapped object that could not be made: the status
  // with 3050 and the text.
  ZEPStatus InitialisationFailed(const std::string& prmText);
  ZEPStatus GetCOMClassP(ZEPClass* prmClassP, com::Ptr<IDispatch>& prmCOMClassP);
  ZEPStatus GetCOMConnectionP(ZEPConnection* prmConnectionP, com::Ptr<IDispatch>& prmCOMCncP);
  ZEPStatus GetCOMObjectP(const ZEPObject& prmObject, com::Ptr<IDispatch>& prmCOMObjectP);

  // Per module handle: which of the 26 exits the module defines itself.
  std::map<long, std::vector<bool>> userExitModuleProcedureMap;
  ZEPServerCache* serverCacheP;
  com::Ptr<IDispatch> applicationInfoP;
  ZEPApplicationInfo* appInfoP = nullptr;
  // Connection objects made in this step (the objects hold their
  // connections, so an address cannot be reused while it is a key here).
  std::map<const ZEPConnection*, com::Ptr<IDispatch>> connectionObjectMAP;
  bool isNew = false;
};

#endif  // ZEPSERVER_SERVERUSEREXIT_H
