// ZEPApplicationInfo: the object every script and user exit sees as
// "Application". It reads the running profile and action, the source and
// target adapters and connections (as wrapper objects and as names), the
// batch sizes, the system parameters and free properties of the
// configuration, the match, delete and transfer types and the log level;
// it prints, gives the date and time in several forms, converts dates
// between time zones, logs transactions, names the objects of the running
// transfer, reads processor time and sleeps.
//
//   If Application.LogLevel = 2 Then Application.Print "copying " & src.NAME
//   Application.LogTransaction 6, 1, "checked", src.NAME, ""
//   d = Application.ConvertDateToGMT(Now, 25)        ' a Paris time as GMT
//
// One object per user-exit script server, hence one per process. It is
// bound (Init) to the slave of its process, or to nothing in the main
// process, where most members answer S_FALSE and leave their result
// untouched (a script sees Empty): "No Profile", "No Action", Verbose 0.
//
// Every member is a C++ method answering an HRESULT as the interface does,
// and a dispatch member of the id the script interface gives it:
//   1 ProfileName, 2 Verbose, 10 ActionName, 11 SourceAdapter,
//   12 SourceConnection, 13 DestinationAdapter, 14 DestinationConnection,
//   15-18 the four names, 19 ReadBatchSize, 20 WriteBatchSize,
//   21 SystemParameters, 22 Properties, 30 Print, 31 PrintError,
//   40-45 dates, 50 LogTransaction, 51 SetSourceName, 52 SetTargetName,
//   60 MatchType, 61 DeleteType, 62 TransferType, 63 LogLevel,
//   70 GetClocks, 80 SleepSeconds.
//
// Time zones: 0 and 22 (GMT) are UTC without daylight saving; 1 to 62 are
// the zones of MVTimeZone::TimeZoneType, read from the system's zone
// database; other numbers answer S_FALSE.
//
// Caches: the adapter and connection wrappers are made on first use and
// kept until ResetCache (the script cache resets them after every step);
// the two property collections until ResetCache(true). The adapter
// wrappers name this object as their parent, so the owner must call
// ResetCache(true) before it lets the object go (the user-exit server does).
//
// Threads: single-threaded, on the thread of its user-exit server.
// SleepSeconds blocks that thread and with it every script of the process,
// until the script that asked for it is to stop (vbs::WaitInCall): an abort
// (the process's script interrupt, ZEPServerCache::Process) or
// the exit's time-out ends the sleep as it ends a loop.
#ifndef ZEPSERVER_SERVERAPPLICATIONINFO_H
#define ZEPSERVER_SERVERAPPLICATIONINFO_H

#include <cstdint>
#include <string>

#include "MVSmartPtr.h"
#include "ZEPProperty.h"
#include "comrt/dispobject.h"
#include "comrt/ptr.h"

class ZEPAlgorithm;
class ZEPMonitoringInfo;
class ZEPServerCache;
class ZEPSlaveContext;

namespace ServerCfg {
class Cfg;
class DataTfrAction;
}  // namespace ServerCfg

// Times every queued transaction record ("ZEPSERVER\Log Transaction").
extern ZEPMonitoringInfo gZEPLIB_LOG_TRANSACTIONMonitor;

// Transaction statuses, match, transfer and delete constants published to
// script writers (LogTransaction's prmStatus; the library's numbering).
enum {
  UE_STATUS_NORMAL = 0,
  UE_STATUS_INFORMATION = 1,
  UE_STATUS_WARNING = 2,
  UE_STATUS_ERROR = 3,
  UE_STATUS_FATAL = 4,
  UE_MATCH_NOMATCH = 0,
  UE_MATCH_MANUAL = 1,
  UE_MATCH_LOADONDEMAND = 2,
  UE_MATCH_LOADALL = 3,
  UE_TRANSFER_RESYNC = 0,
  UE_TRANSFER_NETCHANGE = 1,
  UE_DELETE_NODELETE = 0,
  UE_DELETE_DELETEALL = 1,
  UE_DELETE_DELETEUNREFERENCED = 2,
  UE_DELETE_NETDELETE = 3,
};

class ZEPApplicationInfo : public com::DispatchObject {
 public:
  // Made with one reference (com::Ptr<...>(new ZEPApplicationInfo(), false)).
  ZEPApplicationInfo();

  // Binds the object: prmSlave (null in the main process) and the script
  // cache that makes wrappers (may be null: no wrappers). The system
  // parameters are named by their numbers' names in the system-parameter
  // type table (read-only); the free properties are copies of the
  // configuration's properties of no table. prmConfig may be null (empty
  // collections).
  void Init(ZEPSlaveContext* prmSlave, ZEPServerCache* prmCache, const ServerCfg::Cfg* prmConfig);
  // Drops the adapter and connection wrappers; with prmAll also the two
  // property collections.
  void ResetCache(bool prmAll);
  void SetAlgorithmP(ZEPAlgorithm* prmAlgorithm) { algoP = prmAlgorithm; }

  // The wrappers of the current step's adapters and connections, made on
  // first use (null when there is none).
  const com::Ptr<IDispatch>& GetSrcAdapterP();
  const com::Ptr<IDispatch>& GetDstAdapterP();
  const com::Ptr<IDispatch>& GetSrcConnectionP();
  const com::Ptr<IDispatch>& GetDstConnectionP();

  // --- the interface (BSTRs as std::string; results untouched on S_FALSE) ---
  HRESULT get_ProfileName(std::string* prmName);
  HRESULT get_Verbose(VARIANT_BOOL* prmVerbose);
  HRESULT get_ActionName(std::string* prmName);
  HRESULT get_SourceAdapter(com::Ptr<IDispatch>* prmObject);
  HRESULT get_SourceConnection(com::Ptr<IDispatch>* prmObject);
  HRESULT get_DestinationAdapter(com::Ptr<IDispatch>* prmObject);
  HRESULT get_DestinationConnection(com::Ptr<IDispatch>* prmObject);
  HRESULT get_SourceAdapterName(std::string* prmName);
  HRESULT get_SourceConnectionName(std::string* prmName);
  HRESULT get_DestinationAdapterName(std::string* prmName);
  HRESULT get_DestinationConnectionName(std::string* prmName);
  HRESULT get_ReadBatchSize(long* prmSize);
  HRESULT get_WriteBatchSize(long* prmSize);
  HRESULT get_SystemParameters(com::Ptr<IDispatch>* prmCollection);
  HRESULT get_Properties(com::Ptr<IDispatch>* prmCollection);
  HRESULT Print(const std::string& prmText);
  HRESULT PrintError(const std::string& prmText);
  HRESULT GetCurrentDateTimeUTC(VARIANT* prmDate);
  HRESULT GetCurrentDateTimeAsString(std::string* prmText);
  HRESULT ConvertDateToGMT(const VARIANT& prmDateIn, int prmTimeZone, VARIANT* prmDateOut);
  HRESULT ConvertDateToLocal(const VARIANT& prmDateIn, int prmTimeZone, VARIANT* prmDateOut);
  HRESULT GetCurrentDateTimeAsTime_tAsString(std::string* prmText);
  HRESULT GetCurrentDateTimeUTCAsString(std::string* prmText);
  HRESULT LogTransaction(int prmTrnType, int prmStatus, const std::string& prmNote, const std::string& prmSource,
                         const std::string& prmTarget);
  HRESULT SetSourceName(const std::string& prmName);
  HRESULT SetTargetName(const std::string& prmName);
  HRESULT get_MatchType(int* prmType);
  HRESULT get_DeleteType(int* prmType);
  HRESULT get_TransferType(int* prmType);
  HRESULT get_LogLevel(int* prmLevel);
  // Processor time of the process in milliseconds.
  HRESULT GetClocks(long* prmClocks);
  HRESULT SleepSeconds(long prmSeconds);

 protected:
  ~ZEPApplicationInfo() override;

 private:
  static const SharedTable& Members();
  const ServerCfg::DataTfrAction* CurrentTransferP() const;
  HRESULT ConvertDate(const VARIANT& prmDateIn, int prmFrom, int prmTo, VARIANT* prmDateOut);

  ZEPSlaveContext* serverSlaveP = nullptr;
  ZEPServerCache* cacheP = nullptr;
  MVSmartPtr<ZEPCollection<ZEPProperty>> systemParametersSP;
  MVSmartPtr<ZEPCollection<ZEPProperty>> userPropertiesSP;
  ZEPAlgorithm* algoP = nullptr;
  com::Ptr<IDispatch> srcAdapterP, dstAdapterP;
  com::Ptr<IDispatch> srcConnectionP, dstConnectionP;
  com::Ptr<IDispatch> comSystemParametersP, comUserPropertiesP;
};

#endif  // ZEPSERVER_SERVERAPPLICATIONINFO_H
