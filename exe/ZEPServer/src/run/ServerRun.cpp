// The profile runner of the main process: groups, profiles, step lists and
// their slaves.
#include "ServerRun.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "MessageManager.h"
#include "ServerConfig.h"
#include "ServerProfile.h"
#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPExceptionHandler.h"
#include "ZEPMessage.h"
#include "ZEPOutStream.h"
#include "comrt/apartment.h"
#include "comrt/bstr.h"
#include "comrt/classtable.h"
#include "comrt/remote.h"
#include "comrt/errorinfo.h"
#include "mvcore/MVDebug.h"
#include "mvcore/MVException.h"
#include "mvcore/MVRealStopWatch.h"
#include "mvcore/MVThread.h"
#include "mvcore/os_error.h"

// Every kind of exception becomes a status through the host, which also
// aborts the run.
#define RUN_CATCH_ALL(prmStatus)                                                             \
  catch (const ZEPStatus& caught) {                                                          \
    host.HandleException(__FILE__, __LINE__, ZEP::ExceptionZEP, &caught, prmStatus);         \
  }                                                                                          \
  catch (const com::ComError& caught) {                                                      \
    host.HandleException(__FILE__, __LINE__, ZEP::ExceptionCOM, &caught, prmStatus);         \
  }                                                                                          \
  catch (const MVException& caught) {                                                        \
    host.HandleException(__FILE__, __LINE__, ZEP::ExceptionMV, &caught, prmStatus);          \
  }                                                                                          \
  catch (const os_exception& caught) {                                                       \
    host.HandleException(__FILE__, __LINE__, ZEP::ExceptionOS, &caught, prmStatus);          \
  }                                                                                          \
  catch (const os_toolkit_error& caught) {                                                   \
    host.HandleException(__FILE__, __LINE__, ZEP::ExceptionOSToolkit, &caught, prmStatus);   \
  }                                                                                          \
  catch (const std::exception& caught) {                                                     \
    host.HandleException(__FILE__, __LINE__, ZEP::ExceptionMS, &caught, prmStatus);          \
  }                                                                                          \
  catch (...) {                                                                              \
    host.HandleException(__FILE__, __LINE__, ZEP::ExceptionUndef, nullptr, prmStatus);       \
  }

namespace {

const char kBanner[] = "****************************************";

// The job status a run's status gives its job: only ever raised.
int JobLevel(const ZEPStatus& prmStatus) {
  switch (prmStatus.GetSeverity()) {
    case ZEP::Warning: return ZEPRunStatus::StatusWarning;
    case ZEP::Error: return ZEPRunStatus::StatusError;
    case ZEP::Fatal: return ZEPRunStatus::StatusFatal;
    case ZEP::Ok: break;
  }
  return ZEPRunStatus::StatusNormal;
}

// A job cancelled by an abort from outside says so: its status becomes
// fatal with the cause (once: a group's status holds its members' already).
void AddAbortCause(ZEPServerRunHost& prmHost, ZEPStatus& prmStatus) {
  const ZEPStatus cause = prmHost.GetAbortCause();
  if (cause.IsEmpty() || prmStatus.Is(cause.GetVal())) return;
  prmStatus.Add(cause);
}

// Whether prmGroup holds a status that says what prmOne says, in the same
// words (its context included).
bool HoldsTheSame(const ZEPStatus& prmGroup, const ZEPStatus& prmOne) {
  if (prmGroup.IsEmpty() || !prmGroup.Is(prmOne.GetVal())) return false;
  const auto text = [](const ZEPStatus& prmStatus) {
    std::ostringstream words;
    words << prmStatus;
    return words.str();
  };
  const std::string said = text(prmOne);
  for (unsigned i = 0; i < prmGroup.GetNbStatus(); ++i) {
    const ZEPStatus held = prmGroup.Get(static_cast<int>(i));
    if (held.GetVal() == prmOne.GetVal() && text(held) == said) return true;
  }
  return false;
}

// A group takes what a member's run ended with, when it is not Ok, as its
// own: its job's note and its caller then say why the member failed (a
// member that could not be planned names itself in its status), in a
// concurrent group as in a sequence. Left out: the marker that the
// member's job holds the status already (the group's own job notes it too,
// and marks it as its end does), and what the group holds already in the
// same words (the abort that stopped several members at once).
void TakeMemberStatus(ZEPStatus& prmGroup, const ZEPStatus& prmMember) {
  if (prmMember.IsOk()) return;
  for (unsigned i = 0; i < prmMember.GetNbStatus(); ++i) {
    const ZEPStatus one = prmMember.Get(static_cast<int>(i));
    if (one.GetVal() != ServerMsg::AlreadyLogged && !HoldsTheSame(prmGroup, one)) prmGroup.Add(one);
  }
}

// Runs a function once on a thread of a thread server.
class RunFunction : public MVFunction {
 public:
  explicit RunFunction(std::function<void()> prmBody) : body(std::move(prmBody)) {}
  void Run() override { body(); }

 private:
  std::function<void()> body;
};

// The top-level run's timing: the banner at its start, the elapsed time at
// its end (verbose only).
class PrintInfo {
 public:
  PrintInfo() : title(ServerMessage(ServerMsg::RunTitle)) {
    watch.Start();
    if (ZEPCurrentVerboseMode != ZEPNoVerbose) OutStream << "\n" << kBanner << "\n";
  }
  ~PrintInfo() {
    if (ZEPCurrentVerboseMode == ZEPNoVerbose) return;
    OutStream << "\n" << kBanner << "\n" << title << "\n" << ServerMessage(ServerMsg::ElapsedTime) << ": "
              << MVPrintDuration(watch.Elapsed()) << std::endl;
  }

 private:
  std::string title;
  MVRealStopWatch watch;
};

// "<type>.<instance>" of an instance; "" for none.
std::string InstanceName(const ServerCfg::CompInst* prmInstP) {
  if (prmInstP == nullptr) return std::string();
  return prmInstP->GetCompType().GetName() + "." + prmInstP->GetName();
}

// The instance a step works on, as the slave that runs it is named: the
// instance it writes (or, closing a connection, the one it closes), with its
// host when it names one.
std::string StepInstanceName(const ZEPServerPlanner::ExecutionAction& prmStep) {
  const ServerCfg::CompInst* inst = prmStep.writtenInstP != nullptr ? prmStep.writtenInstP : prmStep.instP;
  std::string name = InstanceName(inst);
  if (inst != nullptr && !inst->GetServer().empty()) name += " (" + inst->GetServer() + ")";
  return name;
}

// The addresses of this machine: its interfaces' and loopback.
bool IsOwnAddress(const sockaddr* prmAddress) {
  if (prmAddress->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(prmAddress);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) return true;
  } else if (prmAddress->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(prmAddress);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool own = false;
  for (ifaddrs* i = list; i != nullptr && !own; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != prmAddress->sa_family) continue;
    if (prmAddress->sa_family == AF_INET) {
      own = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr ==
            reinterpret_cast<const sockaddr_in*>(prmAddress)->sin_addr.s_addr;
    } else {
      own = IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                               &reinterpret_cast<const sockaddr_in6*>(prmAddress)->sin6_addr);
    }
  }
  freeifaddrs(list);
  return own;
}

}  // namespace

std::string ZEPServerRunner::HostKey(const std::string& prmServer) {
  if (prmServer.empty()) return std::string();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(prmServer.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    throw ZEPErrorStr(__FILE__, __LINE__, "The host %s of a component instance cannot be resolved (%s): check its name",
                      prmServer.c_str(), gai_strerror(rc));
  }
  std::string key;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (IsOwnAddress(a->ai_addr)) {
      key.clear();
      break;
    }
    if (key.empty()) {
      char text[NI_MAXHOST] = {};
      getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
      key = text;
    }
  }
  freeaddrinfo(found);
  return key;
}

HRESULT ZEPServerRunner::ActivateSlave(const std::string& prmServer, com::Ptr<IZEPServerSlave>& prmSlave) {
  prmSlave = nullptr;
  if (prmServer.empty()) {
    IZEPServerSlave* created = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_ZEPServerSlave, nullptr, CLSCTX_LOCAL_SERVER, IID_IZEPServerSlave,
                                        reinterpret_cast<void**>(&created));
    if (hr == S_OK && created != nullptr) prmSlave = com::Ptr<IZEPServerSlave>(created, false);
    return created != nullptr ? hr : (hr == S_OK ? E_NOINTERFACE : hr);
  }
  COSERVERINFO info{0, prmServer.c_str(), nullptr, 0};
  MULTI_QI request{&IID_IZEPServerSlave, nullptr, S_OK};
  const HRESULT hr = CoCreateInstanceEx(CLSID_ZEPServerSlave, nullptr, CLSCTX_REMOTE_SERVER, &info, 1, &request);
  if (hr == S_OK && request.pItf != nullptr) {
    prmSlave = com::Ptr<IZEPServerSlave>(static_cast<IZEPServerSlave*>(request.pItf), false);
    return S_OK;
  }
  if (request.pItf != nullptr) request.pItf->Release();
  return FAILED(hr) ? hr : E_NOINTERFACE;
}

// --- Profiles and groups ---

ZEPStatus ZEPServerRunner::ExecuteProfile(const std::string& prmName) {
  MVExecBlock block("ZEPServerMain::ExecuteProfile");
  if (host.IsRunning()) return ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::AlreadyRunning);
  const ServerCfg::Cfg* cfg = host.GetRunConfigP();
  if (cfg == nullptr) return ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NoConfiguration);
  const ServerCfg::ProfileSP profile = cfg->GetProfileP(prmName);
  if (profile == nullptr) {
    ZEPStatus missing = ZEPAdapter::gGetError(true);
    if (missing.IsOk()) missing = ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::UnknownProfileName);
    // The name asked for goes with the refusal.
    missing.SetContext(ServerMessage(ServerMsg::ContextProfile), ZEPData(prmName));
    return missing;
  }
  return ExecuteProfile(*profile);
}

// --- What the abort stopped of a job's work ---

ZEPServerRunner::StoppedWork::~StoppedWork() {
  if (group != nullptr) group->Add(ended ? cancelled : true);
}

bool ZEPServerRunner::StoppedWork::EndsCancelled(ZEPServerRunHost& prmHost) {
  cancelled = prmHost.GetAbortExecution() && stopped;
  ended = true;
  return cancelled;
}

// --- Profiles and groups ---

ZEPStatus ZEPServerRunner::ExecuteProfile(const ServerCfg::Profile& prmProfile) {
  std::set<int> visited;
  return ExecuteProfile(prmProfile, visited, nullptr);
}

ZEPStatus ZEPServerRunner::ExecuteProfile(const ServerCfg::Profile& prmProfile, std::set<int>& prmVisited,
                                          StoppedWork* prmGroup) {
  MVExecBlock block("ZEPServerMain::ExecuteProfile");
  std::unique_ptr<PrintInfo> info;
  if (!host.IsRunning()) info = std::make_unique<PrintInfo>();
  host.IsRunning(true);
  ZEPStatus stt;
  // Until the profile's work has run, an abort stops it.
  StoppedWork stopped(prmGroup);
  try {
    if (host.GetRunConfigP() == nullptr) {
      stt.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NoConfiguration));
    } else if (!prmVisited.insert(prmProfile.GetId()).second) {
      // Refused at load; kept as a second guard against a group that
      // contains itself.
      stt.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::GroupInItself));
    } else {
      if (ZEPCurrentVerboseMode != ZEPNoVerbose) {
        OutStream << "\n" << ServerMessage(ServerMsg::ProfileLabel) << ": " << prmProfile.GetName() << "\n";
      }
      if (prmProfile.IsGroup()) {
        const auto& group = static_cast<const ServerCfg::ProfileGroup&>(prmProfile);
        const int jobKey = host.OpenJob(group);
        // The group's job ends on every path, raised first from its status;
        // cancelled when the abort stopped a member's work or kept a member
        // from starting (an empty group, or one thrown out of its members,
        // did not run them all).
        struct JobEnd {
          ZEPServerRunHost& host;
          const int key;
          ZEPStatus& stt;
          StoppedWork& stopped;
          ~JobEnd() {
            const bool cancelled = stopped.EndsCancelled(host);
            if (cancelled) AddAbortCause(host, stt);
            host.RaiseJobStatus(key, JobLevel(stt));
            host.EndJob(key, cancelled ? ZEPRunStatus::JobCancel : ZEPRunStatus::JobCompleted, stt);
          }
        } jobEnd{host, jobKey, stt, stopped};
        const auto& members = group.GetProfileSPVectorK();
        if (members.empty()) {
          // One write: the stream hands on each write as a line of its own.
          ErrStream << ServerMessage(ServerMsg::NothingToRun, group.GetName().c_str()) + "\n";
        } else if (group.GetExecutionFlow() == ServerCfg::EXECFLOW_SEQUENCE) {
          stopped.Begin();
          for (const ServerCfg::ProfileSP& member : members) {
            if (host.GetAbortExecution()) {
              stopped.Add(true);
              break;
            }
            // The member's work tells the group's how its job ended.
            TakeMemberStatus(stt, ExecuteProfile(*member, prmVisited, &stopped));
            if (stt.IsError()) break;
          }
        } else {
          MVThreadServer threads(static_cast<unsigned>(members.size()));
          // What each member's run ended with, in member order: the group
          // takes them once all have ended, as a sequence takes each.
          std::vector<ZEPStatus> memberStt(members.size());
          stopped.Begin();
          for (std::size_t i = 0; i < members.size(); ++i) {
            if (host.GetAbortExecution()) {
              stopped.Add(true);
              break;
            }
            const ServerCfg::Profile* memberP = members[i].GetPtr();
            ZEPStatus* memberSttP = &memberStt[i];
            // Each member has its own visited set, copied from this path.
            threads.AddThread(MVReferenceCount<MVFunction>(
                new RunFunction([this, memberP, memberSttP, visited = prmVisited, &stopped]() mutable {
                  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                  ZEPStatus threadStt;
                  try {
                    // The group goes on whatever a member ends with.
                    *memberSttP = ExecuteProfile(*memberP, visited, &stopped);
                  }
                  RUN_CATCH_ALL(threadStt)
                  if (!threadStt.IsOk()) ZEPStreamStatus(threadStt);
                  CoUninitialize();
                })));
          }
          if (group.GetExecutionFlow() == ServerCfg::EXECFLOW_CONCURENT) threads.Start();
          threads.Join();
          for (const ZEPStatus& one : memberStt) TakeMemberStatus(stt, one);
        }
      } else {
        stt.Add(ExecuteProfileAction(static_cast<const ServerCfg::ProfileAction&>(prmProfile), stopped));
      }
    }
  }
  RUN_CATCH_ALL(stt)
  prmVisited.erase(prmProfile.GetId());
  host.IsRunning(false);
  info.reset();
  return stt;
}

ZEPStatus ZEPServerRunner::ExecuteProfileAction(const ServerCfg::ProfileAction& prmProfile) {
  StoppedWork stopped;
  return ExecuteProfileAction(prmProfile, stopped);
}

ZEPStatus ZEPServerRunner::ExecuteProfileAction(const ServerCfg::ProfileAction& prmProfile,
                                                StoppedWork& prmStopped) {
  MVExecBlock block("ZEPServerMain::ExecuteProfileAction");
  ZEPStatus stt;
  const int jobKey = host.OpenJob(prmProfile);
  // The job ends on every path, its status raised from the run's first
  // (so that EndJob's error level sees it); cancelled by an abort that
  // stopped some of its steps or kept them from starting, not by one that
  // came after they had all ended. A profile that could not be planned, or
  // whose steps the abort kept from starting, ends cancelled in any case.
  int execStatus = ZEPRunStatus::JobCancel;
  struct JobEnd {
    ZEPServerRunHost& host;
    const int key;
    ZEPStatus& stt;
    int& execStatus;
    StoppedWork& stopped;
    ~JobEnd() {
      if (stopped.EndsCancelled(host)) {
        execStatus = ZEPRunStatus::JobCancel;
        AddAbortCause(host, stt);
      }
      host.RaiseJobStatus(key, JobLevel(stt));
      host.EndJob(key, execStatus, stt);
    }
  } jobEnd{host, jobKey, stt, execStatus, prmStopped};
  try {
    const ServerCfg::Cfg* cfg = host.GetRunConfigP();
    if (cfg == nullptr) throw ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NoConfiguration);
    ZEPServerPlanner planner(*cfg);
    ExecutionActionListSP steps(new ExecutionActionList);
    for (const ServerCfg::ActionSP& action : prmProfile.GetActionSPVectorK()) {
      const ZEPStatus planned = planner.AddAction(prmProfile, *action, *steps);
      if (!planned.IsOk()) stt.Add(planned);
    }
    if (!stt.IsError() && !host.GetAbortExecution()) {
      if (steps->empty()) {
        // The job is fatal and says why; what the run returns stays as
        // planning left it.
        host.FailJob(jobKey, ServerMessage(ServerMsg::NothingToRun, prmProfile.GetName().c_str()));
        prmStopped.Ran(false);
      } else if (prmProfile.OptimizeProcess()) {
        MVThreadServer threads(static_cast<unsigned>(steps->size()));
        prmStopped.Begin();
        ZEPServerPlanner::OptimizeActions(
            *steps, threads, [this, jobKey, &prmStopped](const ExecutionActionListSP& piece) {
              return MVReferenceCount<MVFunction>(new RunFunction(
                  [this, piece, jobKey, &prmStopped] { ExecuteActionsThread(piece, jobKey, prmStopped); }));
            });
        threads.Start();
        threads.Join();
      } else {
        ZEPServerPlanner::AddCloseConnections(*steps);
        prmStopped.Ran(ExecuteActions(steps, jobKey));
      }
      execStatus = ZEPRunStatus::JobCompleted;
    }
  }
  RUN_CATCH_ALL(stt)
  return stt;
}

// --- Step lists ---

void ZEPServerRunner::ExecuteActionsThread(const ExecutionActionListSP& prmList, int prmJobKey,
                                           StoppedWork& prmStopped) {
  MVExecBlock block("ZEPServerMain::ExecuteActionsThread");
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ZEPStatus stt;
  bool stopped = true;  // a list that fails did not run to its end
  try {
    stopped = ExecuteActions(prmList, prmJobKey);
  }
  RUN_CATCH_ALL(stt)
  prmStopped.Add(stopped);
  if (!stt.IsOk()) ZEPStreamStatus(stt);
  CoUninitialize();
}

bool ZEPServerRunner::ExecuteActions(const ExecutionActionListSP& prmList, int prmJobKey) {
  MVExecBlock block("ZEPServerMain::ExecuteActions");
  ExecutionActionList& list = *prmList;
  // One slave per host of this list; each goes (and its process ends) when
  // the list ends.
  struct SlavePtr {
    ZEPServerRunHost& host;
    int id;
    com::Ptr<IZEPServerSlave> ptr;
    SlavePtr(ZEPServerRunHost& prmHost, int prmId, com::Ptr<IZEPServerSlave> prmPtr)
        : host(prmHost), id(prmId), ptr(std::move(prmPtr)) {
      host.AddSlave(ptr.Get());
    }
    ~SlavePtr() {
      host.DeleteServerName(id);
      host.DeleteSlave(ptr.Get());
    }
  };
  std::map<std::string, std::unique_ptr<SlavePtr>> slaves;
  std::size_t next = 0;  // the first step whose event is not posted yet
  int slaveId = 0;
  bool actionOpen = false;
  bool stopped = false;  // the abort stopped an action of the list
  // Whatever ends the list early: the run is aborted first (so that the
  // lists released below stop after their wait), then every remaining
  // event is posted, so that no list waits for ever.
  struct PostRest {
    ZEPServerRunHost& host;
    ExecutionActionList& list;
    std::size_t& next;
    ~PostRest() {
      if (next < list.size()) host.SetAbortExecution();
      for (; next < list.size(); ++next) list[next].toPostRC->post();
    }
  } postRest{host, list, next};

  com::Ptr<IZEPServerSlaveCallback> callBack = host.CreateCallBack(prmJobKey);
  try {
    for (; next < list.size() && !host.GetAbortExecution();) {
      ExecutionAction& step = list[next];
      for (const ZEPServerPlanner::StepEventSP& event : step.waitFor) event->wait();
      if (host.GetAbortExecution()) break;

      const std::string server = step.writtenInstP != nullptr ? step.writtenInstP->GetServer() : std::string();
      const std::string key = HostKey(server);
      auto found = slaves.find(key);
      if (found != slaves.end()) {
        slaveId = found->second->id;
      } else {
        std::string name = step.writtenInstP != nullptr ? InstanceName(step.writtenInstP) : std::string();
        if (!server.empty()) name += " (" + server + ")";
        const int id = host.GetSlaveId();
        // The step's job action, should the slave fail to start, is filed
        // under this id.
        slaveId = id;
        host.AddServerName(id, name);
        com::Ptr<IZEPServerSlave> created;
        const HRESULT hr = host.CreateSlaveObject(server, created);
        // A slave that the end of the run at once ended while it started.
        if ((hr != S_OK || !created) && host.IsEndingAtOnce()) {
          host.DeleteServerName(id);
          ThrowEndedAtOnce(static_cast<unsigned>(next) + 1, name, nullptr, false);
        }
        if (hr != S_OK || !created) {
          // What the activation said of the failure (the host's shell, say).
          IErrorInfo* info = nullptr;
          if (GetErrorInfo(0, &info) != S_OK) info = nullptr;
          const com::ComError reason(FAILED(hr) ? hr : E_NOINTERFACE, info, false);
          host.DeleteServerName(id);
          std::ostringstream code;
          code << std::hex << static_cast<unsigned long>(static_cast<uint32_t>(hr));
          ZEPStatus failed =
              server.empty()
                  ? ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::LocalSlaveFailed)
                  : ZEPFatalStr(__FILE__, __LINE__, "%s%s", ServerMessage(ServerMsg::RemoteSlaveFailed).c_str(),
                                server.c_str());
          failed.SetContext(ServerMessage(ServerMsg::ContextHResult), ZEPData(code.str()));
          if (!reason.Description().empty()) {
            ZEPExceptionHandler(__FILE__, __LINE__, ZEP::ExceptionCOM, &reason, failed);
          }
          throw failed;
        }
        found = slaves.emplace(key, std::make_unique<SlavePtr>(host, id, created)).first;
        std::size_t size = 0;
        const unsigned char* bytes = host.GetSnapshotBytes(size);
        std::vector<unsigned char> copy(bytes, bytes + size);
        const std::string language =
            ZEPAdapter::gMessageFileP != nullptr ? ZEPAdapter::gMessageFileP->GetLanguage() : std::string("ENU");
        com::Bstr languageText(language);
        const HRESULT init = created->Init(id, callBack.Get(), static_cast<int32_t>(copy.size()), copy.data(),
                                           languageText.GetBSTR(), static_cast<int32_t>(ZEPCurrentVerboseMode),
                                           StdConsole.IsOpen() ? 1 : 0, ZEPActivateStack ? 1 : 0);
        ValidateSlaveCall(init, created.Get(), static_cast<unsigned>(next) + 1, name);
      }
      IZEPServerSlave* slave = found->second->ptr.Get();
      // A slave that ends is told by the step it ran and that step's
      // instance, not by the instance the slave was started for: one slave
      // runs every step of its host.
      const std::string stepName = StepInstanceName(step);
      // An abort that came while the slave started found it not yet among
      // the slaves it tells: the step does not begin. One that comes from
      // here on reaches the slave, which stops the step.
      if (host.GetAbortExecution()) break;

      OutputActionInfo(prmJobKey, slaveId, step, static_cast<unsigned>(next));
      if (step.actionP != nullptr) {
        actionOpen = true;
        if (step.actionP->IsEnable()) {
          const ServerCfg::ProfileAction* owner = step.actionP->GetProfile();
          const HRESULT hr =
              slave->ExecuteAction(owner != nullptr ? owner->GetId() : 0, step.actionP->GetIndex(),
                                   step.instCplP != nullptr ? step.instCplP->GetId() : 0,
                                   step.instP != nullptr ? step.instP->GetId() : 0);
          // A slave that ended itself for the abort, its step stuck opening
          // a connection, has said so: its step was stopped.
          const bool stoppedConnecting =
              hr == RPC_E_DISCONNECTED && host.GetAbortExecution() && host.SlaveStoppedConnecting(slave);
          if (!stoppedConnecting) ValidateSlaveCall(hr, slave, static_cast<unsigned>(next) + 1, stepName, true);
          // Whether the abort came before the slave had ended the step or
          // just after cannot be told apart: it stopped the step.
          const bool stepStopped = host.GetAbortExecution();
          if (stepStopped) stopped = true;
          host.EndJobAction(slaveId, stepStopped);
        } else {
          host.EndJobAction(slaveId);
        }
        actionOpen = false;
      } else {
        const HRESULT hr = slave->CloseConnection(step.instP != nullptr ? step.instP->GetId() : 0);
        ValidateSlaveCall(hr, slave, static_cast<unsigned>(next) + 1, stepName);
      }
      step.toPostRC->post();
      ++next;
      OutStream.flush();
      ErrStream.flush();
    }
    // The actions the abort kept from starting (what is left besides them
    // closes connections, which the slaves' end does too).
    for (std::size_t i = next; i < list.size(); ++i) {
      if (list[i].actionP != nullptr && list[i].actionP->IsEnable()) stopped = true;
    }
    return stopped;
  } catch (...) {
    // The abort first (it cannot throw), then the events of the rest of
    // the list, then the step's job action, marked fatal before it ends. A
    // step that failed before its job action was opened (its slave did not
    // start) gets one now, so that the log shows which step failed; and the
    // job is raised to fatal in any case: a list of an optimised profile
    // has no other way to tell its job that it failed.
    const std::size_t failedStep = next;
    host.SetAbortExecution();
    for (; next < list.size(); ++next) list[next].toPostRC->post();
    try {
      if (!actionOpen && failedStep < list.size() && list[failedStep].actionP != nullptr) {
        OutputActionInfo(prmJobKey, slaveId, list[failedStep], static_cast<unsigned>(failedStep));
        actionOpen = true;
      }
    } catch (...) {
      // The job log cannot take the record: the job is still raised below.
    }
    if (actionOpen) {
      host.RaiseJobAction(slaveId, ZEPRunStatus::StatusFatal);
      host.EndJobAction(slaveId);
    }
    host.RaiseJobStatus(prmJobKey, ZEPRunStatus::StatusFatal);
    throw;
  }
}

// A slave whose process ended (killed, crashed) fails its call as
// disconnected: an operator reads which step's slave ended and how before
// the failed call's COM detail.
void ZEPServerRunner::ValidateSlaveCall(HRESULT prmResult, IZEPServerSlave* prmSlave, unsigned prmStep,
                                        const std::string& prmName, bool prmRunsStep) {
  if (prmResult == S_OK) return;
  // A slave that was asked to end, and whose last rows came (or may not
  // have come) before it was ended, when its step ran.
  const auto lastBatch = [&](ZEPStatus& prmSaid) {
    if (prmRunsStep && !host.LoggedItsBatchesAtEnd(prmSlave))
      prmSaid.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::LastBatchMayBeMissing));
  };
  if (prmResult == RPC_E_DISCONNECTED && host.IsEndingAtOnce())
    ThrowEndedAtOnce(prmStep, prmName, prmSlave, prmRunsStep);
  try {
    host.ValidateCOMStatus(prmResult, prmSlave, IID_IZEPServerSlave);
  } catch (const ZEPStatus& failed) {
    const std::string how = prmResult == RPC_E_DISCONNECTED ? host.SlaveProcessEnd(prmSlave) : std::string();
    if (how.empty()) throw;
    // A slave on another host that lost its connection did not end itself.
    const int what = host.SlaveConnectionLost(prmSlave) ? ServerMsg::SlaveConnectionLost : ServerMsg::SlaveEnded;
    ZEPStatus said =
        ServerStatus(ZEP::Fatal, __FILE__, __LINE__, what, static_cast<int>(prmStep), prmName.c_str(), how.c_str());
    lastBatch(said);
    said.Add(failed);
    throw said;
  }
}

// The run ends at once, and this process ended the slave (or kept it from
// starting): no failure of the slave's, and nothing of the call to tell.
// The abort leads, then how the step ended, then whether its last batch
// may be missing from the job log.
void ZEPServerRunner::ThrowEndedAtOnce(unsigned prmStep, const std::string& prmName, IZEPServerSlave* prmSlave,
                                       bool prmRunsStep) {
  SetErrorInfo(0, nullptr);
  ZEPStatus said = host.GetAbortCause();
  said.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::StepEndedAtOnce, static_cast<int>(prmStep),
                        prmName.c_str()));
  if (prmRunsStep && !host.LoggedItsBatchesAtEnd(prmSlave))
    said.Add(ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::LastBatchMayBeMissing));
  host.SetAbortExecution();
  throw said;
}

void ZEPServerRunner::OutputActionInfo(int prmJobKey, int prmSlaveId, const ExecutionAction& prmStep,
                                       unsigned prmIndex) {
  MVExecBlock block("ZEPServerMain::OutputActionInfo");
  std::lock_guard<os_critical_section> guard(headingCSection);
  const bool verbose = ZEPCurrentVerboseMode != ZEPNoVerbose;
  const std::string server = prmStep.writtenInstP != nullptr ? prmStep.writtenInstP->GetServer() : std::string();
  std::ostringstream line;
  line << ServerMessage(ServerMsg::StepSlaveLabel) << " #" << prmSlaveId;
  if (!server.empty()) line << " (" << server << ")";
  line << " / " << ServerMessage(ServerMsg::StepLabel) << " " << prmIndex + 1 << ": ";
  if (prmStep.actionP != nullptr) {
    const ServerCfg::Action& action = *prmStep.actionP;
    if (!action.IsEnable()) line << ServerMessage(ServerMsg::DisabledAction) << ": ";
    std::string source, target, sourceClass, targetClass;
    if (prmStep.instCplP != nullptr) {
      line << action.GetDescription(*prmStep.instCplP);
      const ServerCfg::CompInst* first = &prmStep.instCplP->GetCompInst1();
      const ServerCfg::CompInst* sourceInst =
          first != prmStep.writtenInstP ? first : &prmStep.instCplP->GetCompInst2();
      source = InstanceName(sourceInst);
      target = InstanceName(prmStep.writtenInstP);
      if (action.GetActionType() == ServerCfg::ACTION_DATATRANSFER) {
        const auto& transfer = static_cast<const ServerCfg::DataTfrAction&>(action);
        sourceClass = transfer.GetClassCpl().GetSrcClassName();
        targetClass = transfer.GetClassCpl().GetDstClassName();
      }
    } else if (prmStep.instP != nullptr) {
      line << action.GetDescription(*prmStep.instP);
      source = InstanceName(prmStep.instP);
    } else {
      line << action.GetDescription();
    }
    if (verbose) OutStream << line.str() << std::endl;
    host.OpenJobAction(prmJobKey, prmSlaveId, action, source, target, sourceClass, targetClass);
  } else if (verbose) {
    OutStream << line.str() << "Close Connection: " << (prmStep.instP != nullptr ? prmStep.instP->GetName() : "")
              << std::endl;
  }
}
