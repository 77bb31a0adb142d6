// The main object's job log: the open jobs and job actions of a run, and
// the error level they leave.
#include <limits>
#include <sstream>

#include "MessageManager.h"
#include "ServerLog.h"
#include "ServerMain.h"
#include "ServerTestPoint.h"
#include "ServerProfile.h"
#include "mvcore/MVDebug.h"

namespace {

// The error level of a job of status prmStatus: Warning 1, Error 2,
// Fatal 3, anything else 0.
long ErrorLevel(int prmStatus) {
  switch (prmStatus) {
    case ServerCfg::STATUS_WARNING: return 1;
    case ServerCfg::STATUS_ERROR: return 2;
    case ServerCfg::STATUS_FATAL: return 3;
    default: return 0;
  }
}

}  // namespace

ZEPLogJob* ZEPServerMain::AddLogJob(const ServerCfg::Profile* prmProfile, long prmJobId, int* prmKeyP) {
  MVExecBlock block("ZEPServerMain::AddLogJob");
  ZEPStatus written;
  ZEPLogJob* job = nullptr;
  {
    std::lock_guard guard(logCSection);
    job = OpenLogJob(prmProfile, prmJobId, written, prmKeyP);
  }
  ReportJobLogWrite(written);
  return job;
}

ZEPLogJob* ZEPServerMain::OpenLogJob(const ServerCfg::Profile* prmProfile, long prmJobId, ZEPStatus& prmWritten,
                                     int* prmKeyP) {
  // Each run of a profile or group is a job of its own, whatever else runs
  // the same profile at the same time: its key is its own, not the
  // profile's id (a profile reached through two members of a concurrent
  // group runs twice at once). Keys go from 1 up; -1 is the server job's.
  int key = -1;
  if (prmProfile != nullptr) {
    lastJobKey = lastJobKey == std::numeric_limits<int>::max() ? 1 : lastJobKey + 1;
    key = lastJobKey;
  }
  if (prmKeyP != nullptr) *prmKeyP = key;
  if (!serverLogP) return nullptr;
  // The job of a profile counts as open while its id is reserved (which
  // waits for a database another process holds locked): an end at once
  // then cuts the run.
  struct Opening {
    std::atomic<int>& count;
    const bool profile;
    Opening(std::atomic<int>& prmCount, bool prmProfile) : count(prmCount), profile(prmProfile) {
      if (profile) ++count;
    }
    ~Opening() {
      if (profile) --count;
    }
  } opening(openingProfileJobs, prmProfile != nullptr);
  if (prmProfile != nullptr) ServerTestPoint("main-job-opening");
  ZEPLogJob* job = new ZEPLogJob(*serverLogP, prmJobId);  // owned by the log
  if (prmProfile != nullptr) {
    jobPMAP[key] = job;
    CountOpenProfileJobs();
    runJobsClosed = false;
    job->SetProfileName(prmProfile->GetName());
    job->SetJobStatus(ServerCfg::STATUS_NORMAL);
    job->SetJobExecStatus(ServerCfg::JOB_RUNNING);
  } else {
    jobPMAP[-1] = job;
    job->SetProfileName(ServerMessage(ServerMsg::ServerJobName));
    job->SetJobStatus(ServerCfg::STATUS_INFORMATION);
    job->SetJobExecStatus(ServerCfg::JOB_CANCEL);
  }
  job->SetJobStart(MVDateTime::Now());
  prmWritten = job->Flush();
  if (prmProfile != nullptr && !prmWritten.IsError()) {
    runJobWritten = true;
    jobsWithRow.insert(key);
  }
  return job;
}

std::string ZEPServerMain::JobLeftOpenLine(long prmJobId) {
  return "the run was ended at once, but its job " + std::to_string(prmJobId) +
         " could not be closed (the job log refused its last write): it stays open in the job log, with "
         "JOBEXECSTATUS 0";
}

// A line written to a stream goes into the job log too (the server job
// while no run has one): the failure of a write is reported once the job
// log's locks are released, never under them.
void ZEPServerMain::ReportJobLogWrite(const ZEPStatus& prmWritten) {
  if (prmWritten.IsOk()) return;
  ZEPStatus report = prmWritten;
  {
    std::lock_guard guard(logCSection);
    if (serverLogP && !serverLogP->GetBroken().IsEmpty()) report = serverLogP->TakeBrokenToReport();
  }
  if (!report.IsEmpty()) ZEPStreamStatus(LedByAbort(report));
}

// A failure that an aborted run meets (a job-log call cut once its grace
// has passed, as a rule) says the abort first, as the run's notes and its
// digest do: the operator reads what stopped the run, then what it cut.
ZEPStatus ZEPServerMain::LedByAbort(const ZEPStatus& prmStatus) {
  ZEPStatus led = GetAbortCause();
  if (led.IsEmpty() || prmStatus.IsEmpty() || prmStatus.Is(led.GetVal())) return prmStatus;
  led.Add(prmStatus);
  return led;
}

void ZEPServerMain::EndLogJob(int prmKey, int prmExecStatus, ZEPStatus& prmStatus) {
  MVExecBlock block("ZEPServerMain::EndLogJob");
  ZEPStatus written;
  {
    std::lock_guard guard(logCSection);
    const auto found = jobPMAP.find(prmKey);
    if (found == jobPMAP.end()) return;
    ZEPLogJob* job = found->second;
    job->SetJobExecStatus(prmExecStatus);
    job->SetJobEnd(MVDateTime::Now());
    const ZEPStatus cause = GetAbortCause();
    if (!prmStatus.IsOk()) {
      // A job that an abort from outside cancelled (its status holds the
      // cause) says so first, unless what ended it led its note before.
      if (!cause.IsEmpty() && cause.GetMsg() != nullptr && prmStatus.Is(cause.GetVal())) job->LeadNote(cause.GetMsg());
      std::ostringstream text;
      text << prmStatus;
      job->EndNote(text.str());
      // The job log holds the status: CheckStatus prints it no more.
      prmStatus.Add(ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::AlreadyLogged));
    }
    const long level = ErrorLevel(job->GetJobStatus());
    {
      std::lock_guard levelGuard(csErrorLevel_);
      lErrorLevel_ = std::max(lErrorLevel_, level);
    }
    // A job whose note the abort from outside leads (it ended the job, by
    // whichever way) has the run's digest led by it too.
    if (prmKey != -1 && !cause.IsEmpty() && cause.GetMsg() != nullptr) {
      const std::string aborted = cause.GetMsg();
      const std::string note = job->GetNote();
      if (note == aborted || note.rfind(aborted + "\n", 0) == 0) runReport.Aborted(aborted);
    }
    written = job->Flush();
    if (prmKey != -1 && !written.IsError()) runJobWritten = true;
    // A job whose row is there and whose end is not stays open in the job
    // log: the first such job of the run is told when the run ends.
    if (jobsWithRow.erase(prmKey) != 0 && written.IsError()) {
      long none = 0;
      runJobLeftOpen.compare_exchange_strong(none, job->GetJobID());
    }
    jobPMAP.erase(found);
    CountOpenProfileJobs();
    if (prmKey != -1 && openProfileJobs.load() == 0) runJobsClosed = true;
    if (job == serverLogJobP) serverLogJobP = nullptr;
  }
  ReportJobLogWrite(written);
  // A job of a profile has closed: its row is written.
  if (prmKey != -1) ServerTestPoint("main-job-closed");
}

ZEPLogJobAction* ZEPServerMain::AddLogAction(int prmJobKey, int prmSlaveId, const ServerCfg::Action& prmAction) {
  MVExecBlock block("ZEPServerMain::AddLogAction");
  std::lock_guard guard(logCSection);
  // The step is filed under the job of the run it belongs to (never the
  // server job's).
  const auto job = prmJobKey != -1 ? jobPMAP.find(prmJobKey) : jobPMAP.end();
  if (job == jobPMAP.end()) return nullptr;
  ZEPLogJobAction* action = new ZEPLogJobAction(*job->second);  // owned by the job
  jobActionPMAP[prmSlaveId] = action;
  action->SetJobActionStart(MVDateTime::Now());
  action->SetActionType(prmAction.GetActionType());
  if (!prmAction.IsEnable()) {
    action->SetJobStatus(ServerCfg::STATUS_INFORMATION);
    action->SetNote(ServerMessage(ServerMsg::DisabledAction));
  }
  return action;
}

void ZEPServerMain::EndLogAction(int prmSlaveId) {
  MVExecBlock block("ZEPServerMain::EndLogAction");
  // A step's row is about to be closed.
  ServerTestPoint("main-step-closing");
  ZEPStatus written;
  {
    std::lock_guard guard(logCSection);
    const auto found = jobActionPMAP.find(prmSlaveId);
    if (found == jobActionPMAP.end()) return;
    ZEPLogJobAction* action = found->second;
    jobActionPMAP.erase(found);
    action->SetJobActionEnd(MVDateTime::Now());
    written = action->Flush();
  }
  ReportJobLogWrite(written);
}

ZEPLogJob* ZEPServerMain::GetLogJobP(int prmKey) {
  // The server's own job is made on the configuration database's
  // connection, which a load on another thread may be reading (it holds
  // globalCSection throughout). Waiting for it could deadlock (the load
  // writes lines while a line being written here holds the stream), so a
  // line of another thread during a load is not noted in the job log; its
  // clients still get it.
  std::unique_lock loadGuard(globalCSection, std::defer_lock);
  if (prmKey == -1 && !loadGuard.try_lock()) return nullptr;
  ZEPStatus written;
  ZEPLogJob* job = nullptr;
  {
    std::lock_guard guard(logCSection);
    const auto found = jobPMAP.find(prmKey);
    if (found != jobPMAP.end()) return found->second;
    if (prmKey != -1) return nullptr;
    serverLogJobP = OpenLogJob(nullptr, -1, written);
    job = serverLogJobP;
  }
  ReportJobLogWrite(written);
  return job;
}

ZEPLogJobAction* ZEPServerMain::GetLogActionP(int prmSlaveId) {
  std::lock_guard guard(logCSection);
  const auto found = jobActionPMAP.find(prmSlaveId);
  return found != jobActionPMAP.end() ? found->second : nullptr;
}
