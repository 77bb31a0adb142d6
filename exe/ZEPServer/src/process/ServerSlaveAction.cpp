// The steps of a slave: a data transfer along a class couple, a script on
// no, one or two connections, a service of a connection; and the summary
// transaction that closes every data transfer.
#include <unistd.h>

#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>

#include "MessageManager.h"
#include "ServerApplicationInfo.h"
#include "ServerCallBackExits.h"
#include "ServerConfig.h"
#include "ServerLog.h"
#include "ServerProfile.h"
#include "ServerSlave.h"
#include "ServerTestPoint.h"
#include "ServerUserExit.h"
#include "ZEPCOMParameter.h"
#include "ZEPAdapter.h"
#include "ZEPAlgo.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPMonitoring.h"
#include "ZEPOutStream.h"
#include "ZEPService.h"
#include "ZEPTransaction.h"
#include "mvcore/MVDebug.h"
#include "mvcore/MVRealStopWatch.h"

namespace {

// The summary transaction's type (TRANSAC_INV) and its status: -1 leaves
// the job action's status as it is.
constexpr int kTransacInv = 3;
constexpr int kSummaryStatus = -1;

std::string ProcessId() { return std::to_string(static_cast<long>(getpid())); }

// Adds prmStatus to prmStep only while the step has no error yet, so that
// only the first refusal of the mode table is reported.
void AddFirstError(ZEPStatus& prmStep, const ZEPStatus& prmStatus) {
  if (!prmStep.IsError()) prmStep.Add(prmStatus);
}

// The text of a context value of prmStatus; "" when it has none of that
// name (an absent value is Undefined, whose text would be the type's name).
std::string ContextText(const ZEPStatus& prmStatus, const char* prmName) {
  if (!prmStatus.HasContext()) return std::string();
  const ZEPData value = prmStatus.GetContext(prmName);
  return value.IsNull() ? std::string() : value.AsString("");
}

// What an open that failed said, on one line: among the members of its most
// severe level, the backend's own words where one carries them (a provider
// error's "Description": "database is locked ...", "Data source name not
// found ..."), else the first message (a connection script's error, an
// adapter that is not installed); "" when it said nothing. A library
// status that only points at the context of those after it ("see the
// context") gives way to their words.
std::string OpenReason(const ZEPStatus& prmOpened) {
  const unsigned n = prmOpened.GetNbStatus();
  std::string reason;
  for (const ZEP::StatusType severity : {ZEP::Fatal, ZEP::Error, ZEP::Warning}) {
    std::string message;
    for (unsigned i = 0; i < n && reason.empty(); ++i) {
      const ZEPStatus member = prmOpened.Get(static_cast<int>(i));
      if (member.GetSeverity() != severity) continue;
      reason = ContextText(member, "Description");
      if (message.empty()) message = member.GetMsg();
    }
    if (reason.empty()) reason = message;
    if (!reason.empty()) break;
  }
  for (char& c : reason)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  return reason;
}

}  // namespace

// Connects prmInstance and answers its connection. An instance left without
// one fails the step with prmNoConnection, whose first line names the
// instance and gives the open's own reason; the open's status follows it
// with the details. An open that gave a connection but reported an error
// (a connection script that failed) fails the step as well, and the step
// does not run on it. The warnings of an open that succeeded (a column its
// classes leave out) are said at once, as the step's warning lines, and the
// step goes on: a connection is opened once per slave, so they are said
// once, by the step that opened it. The open is watched for the abort
// (BeginConnect).
ZEPConnection* ZEPServerSlave::Connect(ServerCfg::CompInst& prmInstance, ZEPStatus& prmStep, int prmNoConnection) {
  BeginConnect(prmInstance.GetName());
  // The open is under way: a test holds it here, as an open that does not
  // return would hold it.
  ServerTestPoint("slave-connecting");
  ZEPStatus opened;
  try {
    opened = prmInstance.Connect(*config);
  } catch (...) {
    EndConnect();
    throw;
  }
  EndConnect();
  ZEPConnection* connection = prmInstance.GetConnectionP();
  if (connection != nullptr) {
    if (opened.IsError()) {
      prmStep.Add(opened);
    } else if (!opened.IsOk()) {
      ZEPStreamStatus(opened);
    }
    return connection;
  }
  std::string reason = OpenReason(opened);
  if (reason.empty()) reason = ServerMessage(ServerMsg::NoOpenReason);
  ZEPStatus failed =
      ServerStatus(ZEP::Fatal, __FILE__, __LINE__, prmNoConnection, prmInstance.GetName().c_str(), reason.c_str());
  failed.Add(opened);
  prmStep.Add(failed);
  return nullptr;
}

std::string ZEPServerSlave::SummaryTiming(const ZEPObjectCounts& prmCounts, long prmSeconds) {
  const long processed = prmCounts.Processed();
  std::ostringstream timing;
  timing << std::fixed << std::setprecision(4) << ServerMessage(ServerMsg::ElapsedTime) << ": "
         << MVPrintDuration(prmSeconds) << " - " << ServerMessage(ServerMsg::ObjectsProcessed) << ": " << processed;
  if (prmSeconds > 0) {
    timing << " - " << ServerMessage(ServerMsg::ObjectsPerSecond) << ": "
           << static_cast<double>(processed) / static_cast<double>(prmSeconds);
  }
  timing << "\n";
  return timing.str();
}

std::string ZEPServerSlave::SummaryOutcomes(const ZEPObjectCounts& prmCounts) {
  const auto count = [&prmCounts](ZEPObjectOutcome prmOutcome) { return static_cast<int>(prmCounts.Of(prmOutcome)); };
  std::string outcomes =
      ServerMessage(ServerMsg::ObjectOutcomes, count(ZEPObjectOutcome::Inserted), count(ZEPObjectOutcome::Updated),
                    count(ZEPObjectOutcome::Deleted), count(ZEPObjectOutcome::Skipped),
                    count(ZEPObjectOutcome::Unmatched), count(ZEPObjectOutcome::Failed));
  // The failed objects whose rows stay in the target.
  if (prmCounts.writtenFailed > 0)
    outcomes += " (" + ServerMessage(ServerMsg::WrittenButFailed, static_cast<int>(prmCounts.writtenFailed)) + ")";
  return outcomes + "\n";
}

std::string ZEPServerSlave::SummaryNote(const ZEPObjectCounts& prmCounts, long prmSeconds) {
  std::ostringstream note;
  note << ServerMessage(ServerMsg::CountersHeading);
  const int texts[] = {ServerMsg::CountNormal, ServerMsg::CountInformation, ServerMsg::CountWarning,
                       ServerMsg::CountError, ServerMsg::CountFatal};
  for (int i = 0; i < ZEPObjectCounts::kLevels; ++i) note << "\n\t" << prmCounts.levels[i] << "\t" << ServerMessage(texts[i]);
  note << "\n" << SummaryTiming(prmCounts, prmSeconds) << SummaryOutcomes(prmCounts);
  return note.str();
}

ZEPStatus ZEPServerSlave::ExecuteDataTransfer(const ServerCfg::DataTfrAction& prmAction,
                                              const ServerCfg::CompInstCpl& prmCouple) {
  MVExecBlock block("ZEPServerSlave::ExecuteDataTransfer");
  ZEPStatus stt;
  ServerCfg::CompInst* source = prmAction.GetSrcCompInst(prmCouple);
  ServerCfg::CompInst* target = prmAction.GetDstCompInst(prmCouple);
  ZEPConnection* sourceCnc = nullptr;
  ZEPConnection* targetCnc = nullptr;
  // A missing connection stops the step, and so does an open that failed.
  if (source != nullptr) sourceCnc = Connect(*source, stt, ServerMsg::NoSourceConnection);
  // A transfer whose source is open is about to open its target.
  ServerTestPoint("slave-target-connect");
  if (target != nullptr) targetCnc = Connect(*target, stt, ServerMsg::NoTargetConnection);
  // An action without an instance on a side (none to open) names none.
  if (source == nullptr) {
    stt.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NoSourceConnection, "",
                         ServerMessage(ServerMsg::NoOpenReason).c_str()));
  }
  if (target == nullptr) {
    stt.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NoTargetConnection, "",
                         ServerMessage(ServerMsg::NoOpenReason).c_str()));
  }
  if (!stt.IsOk()) return stt;

  const ServerCfg::ClassCpl& classCpl = prmAction.GetClassCpl();
  ZEPClass* sourceClass = sourceCnc->GetClassP(classCpl.GetSrcClassName(), true);
  ZEPClass* targetClass = targetCnc->GetClassP(classCpl.GetDstClassName(), true);
  if (sourceClass == nullptr) {
    stt.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NoClass, classCpl.GetSrcClassName().c_str()));
  }
  if (targetClass == nullptr) {
    stt.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NoClass, classCpl.GetDstClassName().c_str()));
  }
  if (!stt.IsOk()) return stt;

  ZEPAlgorithm algo(classCpl.GetReadSize(), classCpl.GetWriteSize());
  // The object "Application" reaches the algorithm for the transfer
  // (SetSourceName, SetTargetName name the objects of the transaction log).
  std::shared_ptr<ZEPServerUserExit> server;
  if (serverCacheP) server = serverCacheP->GetUserExitServer();
  ZEPApplicationInfo* application = server ? server->GetNonCOMApplicationInfoP() : nullptr;
  algoP = &algo;
  if (application != nullptr) application->SetAlgorithmP(&algo);
  // The algorithm is the step's: its pointer goes with it on every path.
  struct AlgoReset {
    ZEPAlgorithm*& slot;
    ZEPApplicationInfo* application;
    ~AlgoReset() {
      slot = nullptr;
      if (application != nullptr) application->SetAlgorithmP(nullptr);
    }
  } algoReset{algoP, application};

  switch (prmAction.GetMatchType()) {
    case ServerCfg::MATCH_NONE: algo.SetTargetMatchMode(ZEPAlgorithm::NoMatch); break;
    case ServerCfg::MATCH_MANUAL: algo.SetTargetMatchMode(ZEPAlgorithm::Manual); break;
    case ServerCfg::MATCH_ONDEMAND: algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand); break;
    case ServerCfg::MATCH_LOADALL: algo.SetTargetMatchMode(ZEPAlgorithm::LoadAll); break;
    default: AddFirstError(stt, ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::BadMatchType)); break;
  }
  switch (prmAction.GetDeleteType()) {
    case ServerCfg::DELETE_NODEL: algo.SetDeleteMode(ZEPAlgorithm::NoDelete); break;
    case ServerCfg::DELETE_DELUNREF: algo.SetDeleteMode(ZEPAlgorithm::DeleteUnreferenced); break;
    case ServerCfg::DELETE_NETDEL:
      AddFirstError(stt, ZEPFatalStr(__FILE__, __LINE__, "Net delete not implemented"));
      algo.SetDeleteMode(ZEPAlgorithm::NetDelete);
      break;
    case ServerCfg::DELETE_DELALL: algo.SetDeleteMode(ZEPAlgorithm::DeleteAll); break;
    default: AddFirstError(stt, ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::BadDeleteType)); break;
  }
  switch (prmAction.GetTransferType()) {
    case ServerCfg::TRANSFER_RESYNC: algo.SetDataTransferMode(ZEPAlgorithm::Resync); break;
    case ServerCfg::TRANSFER_NETCHANGE:
      AddFirstError(stt, ZEPFatalStr(__FILE__, __LINE__, "Net change mode not implemented"));
      algo.SetDataTransferMode(ZEPAlgorithm::NetChange);
      break;
    default: AddFirstError(stt, ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::BadTransferType)); break;
  }

  if (ZEPCurrentVerboseMode == ZEPFullVerbose) {
    OutStream << ServerMessage(ServerMsg::SourceClassLabel) << ": " << *sourceClass << std::endl;
    OutStream << ServerMessage(ServerMsg::TargetClassLabel) << ": " << *targetClass << std::endl;
  }
  long module = -1;
  if (!stt.IsError() && serverCacheP) {
    const ZEPStatus cache = serverCacheP->GetUserExitModuleHandle(module, sourceClass, targetClass);
    if (!cache.IsOk()) stt.Add(cache);
  }
  // The exits of the class couple's module, and the report that counts and
  // logs every object's outcome at each target transaction. Each deletes
  // itself when the last list it is on lets it go.
  ZEPServerCallBackAlgorithm* callBackP = nullptr;
  ZEPServerReportAlgorithm* reportP = nullptr;
  if (serverCacheP) {
    if (stt.IsOk() && module != -1) {
      callBackP = new ZEPServerCallBackAlgorithm(*serverCacheP, module);
      algo.UE().Advise(*callBackP);
    }
    reportP = new ZEPServerReportAlgorithm(*serverCacheP, algo);
    algo.UE().Advise(*reportP);
    targetCnc->UE().Advise(*reportP);
  }
  struct ExitsOff {
    ZEPAlgorithm& algo;
    ZEPConnection& target;
    ZEPServerCallBackAlgorithm* callBackP;
    ZEPServerReportAlgorithm* reportP;
    ~ExitsOff() {
      if (reportP != nullptr) {
        target.UE().UnAdvise(*reportP);
        algo.UE().UnAdvise(*reportP);
      }
      if (callBackP != nullptr) algo.UE().UnAdvise(*callBackP);
    }
  } exitsOff{algo, *targetCnc, callBackP, reportP};

  ZEPMonitoring::Reset();
  MVRealStopWatch watch;
  watch.Start();
  if (!stt.IsError()) {
    const ZEPStatus transfer = algo.DataTransfer(*sourceClass, *targetClass);
    if (!transfer.IsOk()) stt.Add(transfer);
    // DeleteAll's one delete leaves no outcome to count: the rows it
    // removed are deleted objects all the same.
    objectCounts.Count(ZEPObjectOutcome::Deleted, ServerCfg::STATUS_NORMAL, algo.GetDeletedAllCount());
  }
  watch.Pause();
  LogSummaryTransaction(watch);
  ZEPMonitoring::DumpSummarizedInformation();
  return stt;
}

// The objects processed are those the transfer counted, whatever way each
// ended: a step that failed counts what it read as well as one that did not.
void ZEPServerSlave::LogSummaryTransaction(const MVRealStopWatch& prmWatch) {
  const long seconds = prmWatch.Elapsed();
  if (ZEPCurrentVerboseMode != ZEPNoVerbose)
    OutStream << SummaryTiming(objectCounts, seconds) << SummaryOutcomes(objectCounts) << std::endl;
  ZEPMonitoringSection timed(gZEPLIB_LOG_TRANSACTIONMonitor);
  LogTransaction(id, true, static_cast<int64_t>(std::time(nullptr)), kTransacInv, kSummaryStatus,
                 SummaryNote(objectCounts, seconds), "", "");
}

ZEPStatus ZEPServerSlave::ExecuteScript(const ServerCfg::ScriptAction& prmAction, ServerCfg::CompInst* prmFirstP,
                                        ServerCfg::CompInst* prmSecondP) {
  MVExecBlock block("ZEPServerSlave::ExecuteScript");
  ZEPStatus stt;
  ZEPMonitoring::Reset();
  std::shared_ptr<ZEPServerUserExit> server = serverCacheP ? serverCacheP->GetUserExitServer() : nullptr;
  ZEPConnection* first = nullptr;
  ZEPConnection* second = nullptr;
  for (auto [instance, connection] : {std::pair{prmFirstP, &first}, std::pair{prmSecondP, &second}}) {
    if (instance != nullptr) *connection = Connect(*instance, stt, ServerMsg::NoScriptConnection);
  }
  if (stt.IsOk() && server == nullptr) {
    stt.Add(ZEPFatalStr(__FILE__, __LINE__, "The script %s cannot run: this slave has no script host",
                        prmAction.GetScript().GetName().c_str()));
  }
  if (stt.IsOk()) {
    const std::string moduleName = ZEPServerCache::SpecificModuleName(prmAction.GetScript().GetName());
    long module = server->GetModuleHandle(moduleName);
    if (module == -1) stt = server->AddCode(module, prmAction.GetScript().GetCode(), moduleName);
    if (prmAction.GetRunMode() == ServerCfg::RUN_ONCE) {
      first = nullptr;
      second = nullptr;
    }
    const std::string pid = ProcessId();
    std::unique_ptr<ZEPTransaction> firstTrn;
    std::unique_ptr<ZEPTransaction> secondTrn;
    if (first != nullptr) {
      firstTrn = std::make_unique<ZEPTransaction>("ExecuteScript CNC1-" + pid, first, ZEP::AutoCommit, &stt);
    }
    if (second != nullptr) {
      secondTrn = std::make_unique<ZEPTransaction>("ExecuteScript CNC2-" + pid, second, ZEP::AutoCommit, &stt);
    }
    if (!stt.IsError()) {
      const ZEPStatus run = server->RunScript(module, first, second);
      if (!run.IsOk()) stt.Add(run);
    }
    // Each commits at its end, also after a failed script; the commit's
    // own failure joins the step's status.
    secondTrn.reset();
    firstTrn.reset();
  }
  ZEPMonitoring::DumpSummarizedInformation();
  return stt;
}

ZEPStatus ZEPServerSlave::ExecuteService(const ServerCfg::ServiceAction& prmAction, ServerCfg::CompInst& prmInstance) {
  MVExecBlock block("ZEPServerSlave::ExecuteService");
  ZEPStatus stt;
  ZEPMonitoring::Reset();
  std::shared_ptr<ZEPServerUserExit> server = serverCacheP ? serverCacheP->GetUserExitServer() : nullptr;
  ZEPConnection* connection = Connect(prmInstance, stt, ServerMsg::NoTargetConnection);
  if (stt.IsOk()) {
    const std::string& name = prmAction.GetServiceName();
    ZEPTransaction transaction("ExecuteService-" + ProcessId(), connection, ZEP::AutoCommit, &stt);
    MVSmartPtr<ZEPService> service = connection->vCreateServiceInstance(name);
    if (!service) {
      ZEPAdapter::gGetError(true);  // the connection's own "no such service" says less
      stt.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NoService, name.c_str()));
    } else {
      bool async = false;
      // Counted: the script's collection works on this very copy, so what
      // OnStartService writes is what the service starts with, and what the
      // service leaves is what OnTerminateService reads.
      MVSmartPtr<ZEPCollection<ZEPParameter>> parameters(new ZEPCollection<ZEPParameter>());
      connection->vGetServiceInfo(name, async, *parameters);
      long module = -1;
      if (serverCacheP) {
        stt = serverCacheP->GetServiceScriptModuleHandle(module, &prmAction.GetCompType(), name);
      }
      if (stt.IsOk()) {
        com::Ptr<IDispatch> scriptParameters;
        if (module != -1 && server != nullptr) {
          const HRESULT made = CDefaultPropertyDelegate::CreateParameterCollection(server->GetApplicationInfoP(),
                                                                                   parameters, scriptParameters);
          if (FAILED(made)) {
            stt.Add(ZEPFatalStr(__FILE__, __LINE__, "The parameters of the service %s could not be given to its script",
                                name.c_str()));
          }
        }
        if (module != -1 && server != nullptr && !stt.IsError()) {
          stt.Add(server->OnStartService(module, name, connection, scriptParameters.Get()));
        }
        if (!stt.IsError()) {
          const ZEPStatus run = service->vStart(false, *parameters);
          if (!run.IsOk()) stt.Add(run);
        }
        if (module != -1 && server != nullptr && scriptParameters) {
          stt.Add(server->OnTerminateService(module, name, connection, scriptParameters.Get()));
        }
      }
    }
    service = nullptr;
    // The transaction commits as it goes, also after a failed service.
  }
  ZEPMonitoring::DumpSummarizedInformation();
  return stt;
}
