// The main object's side of a profile run: what the runner asks of it
// (RunHost: the configuration, the run state, the job log, slave ids and
// activation) and what its output and transaction-log queues ask of it
// (OutputHost: the client sinks and the job-log records).
#include <sys/wait.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MessageManager.h"
#include "ServerConfig.h"
#include "ServerLog.h"
#include "ServerProfile.h"
#include "ServerMain.h"
#include "ServerOutput.h"
#include "ServerRun.h"
#include "ServerSnapshot.h"
#include "ZEPError.h"
#include "comrt/bstr.h"
#include "comrt/remote.h"
#include "comrt/rpc.h"

class ZEPServerMain::RunHost final : public ZEPServerRunHost {
 public:
  // How long a slave whose call failed as disconnected may take to end.
  static constexpr int64_t kSlaveEndWaitMs = 2000;

  explicit RunHost(ZEPServerMain& prmMain) : main(prmMain) {}

  const ServerCfg::Cfg* GetRunConfigP() override { return main.configP.get(); }
  const unsigned char* GetSnapshotBytes(std::size_t& prmSize) override {
    prmSize = main.bufferP ? main.bufferP->GetSize() : 0;
    return main.bufferP ? main.bufferP->GetBytes() : nullptr;
  }
  bool IsRunning() override {
    std::lock_guard guard(main.globalCSection);
    return main.runningProfiles != 0;
  }
  void IsRunning(bool prmRunning) override { main.IsRunning(prmRunning); }
  bool GetAbortExecution() override { return main.GetAbortExecution(); }
  ZEPStatus SetAbortExecution() override { return main.SetAbortExecution(); }
  ZEPStatus GetAbortCause() override { return main.GetAbortCause(); }
  void HandleException(const char* prmFile, unsigned prmLine, ZEP::ExceptionType prmType, const void* prmException,
                       ZEPStatus& prmStatus) override {
    main.ExceptionHandler(prmFile, prmLine, prmType, prmException, prmStatus);
  }

  int OpenJob(const ServerCfg::Profile& prmProfile) override {
    ++main.runJobsOpened;
    int key = -1;
    main.AddLogJob(&prmProfile, -1, &key);
    // A run whose job cannot be logged stops here, before any step moves
    // data; its job goes (its row could not be written).
    const ZEPStatus broken = main.JobLogBroken();
    if (broken.IsEmpty()) return key;
    ZEPStatus none;
    main.EndLogJob(key, ServerCfg::JOB_CANCEL, none);
    ThrowReported(broken);
  }
  void RaiseJobStatus(int prmKey, int prmLevel) override {
    std::lock_guard guard(main.logCSection);
    const auto found = main.jobPMAP.find(prmKey);
    if (found != main.jobPMAP.end()) found->second->RaiseJobStatus(prmLevel);
  }
  void EndJob(int prmKey, int prmExecStatus, ZEPStatus& prmStatus) override {
    // The transactions of the job's actions reach their rows first. The
    // lines go on to the clients meanwhile: a job does not wait for them.
    main.serverOutputP->FlushLogging();
    main.EndLogJob(prmKey, prmExecStatus, prmStatus);
  }
  void FailJob(int prmKey, const std::string& prmReason) override {
    {
      std::lock_guard guard(main.logCSection);
      const auto found = main.jobPMAP.find(prmKey);
      if (found != main.jobPMAP.end()) {
        found->second->LeadNote(prmReason);
        found->second->RaiseJobStatus(ServerCfg::STATUS_FATAL);
      }
    }
    main.Report(ZEPServerOutput::OutputError, prmReason);
  }
  void OpenJobAction(int prmJobKey, int prmSlaveId, const ServerCfg::Action& prmAction,
                     const std::string& prmSourceInst, const std::string& prmTargetInst,
                     const std::string& prmSourceClass, const std::string& prmTargetClass) override {
    ++main.runStepsBegun;
    ZEPLogJobAction* action = main.AddLogAction(prmJobKey, prmSlaveId, prmAction);
    if (action == nullptr) return;
    const ServerCfg::ProfileAction* profile = prmAction.GetProfile();
    main.runReport.StepOpened(action, (profile != nullptr ? profile->GetName() + ": " : std::string()) +
                                          prmAction.GetDescription());
    ZEPStatus written;
    {
      std::lock_guard guard(main.logCSection);
      if (!prmSourceInst.empty()) action->SetCompInstSrcName(prmSourceInst);
      if (!prmTargetInst.empty()) action->SetCompInstDstName(prmTargetInst);
      if (!prmSourceClass.empty()) action->SetClassSrcName(prmSourceClass);
      if (!prmTargetClass.empty()) action->SetClassDstName(prmTargetClass);
      written = action->Flush();
    }
    // A step that cannot be logged does not run.
    const ZEPStatus broken = main.JobLogBroken();
    if (!broken.IsEmpty()) ThrowReported(broken);
    main.ReportJobLogWrite(written);
  }
  // The runner raises a step to fatal while it handles what ended the step
  // (a slave whose process ended, a call that failed): that status is the
  // step's reason, kept for its row and its "Step failed:" line when it
  // ends. Its other lines reach the streams and the job's note through the
  // run's status, not the step's note: the step has said nothing of them.
  // That its last batch may be missing from the job log is the step's too,
  // and so is the line of an end at once that stopped it ("Step 1 (...) was
  // stopped: ..."), which says how the step ended.
  void RaiseJobAction(int prmSlaveId, int prmLevel) override {
    StepFailure failure;
    if (prmLevel >= ServerCfg::STATUS_FATAL && std::current_exception()) {
      try {
        std::rethrow_exception(std::current_exception());
      } catch (const ZEPStatus& failed) {
        if (!failed.IsOk()) failure.reason = failed.Get(0).GetMsg();
        failure.lastBatchMissing = failed.Is(ServerMsg::LastBatchMayBeMissing);
        for (unsigned i = 0; !failed.IsEmpty() && i < failed.GetNbStatus(); ++i) {
          const ZEPStatus member = failed.Get(static_cast<int>(i));
          if (member.GetVal() == ServerMsg::StepEndedAtOnce && member.GetMsg() != nullptr)
            failure.endedAtOnce = member.GetMsg();
        }
      } catch (...) {
        // No status of the system's: the run's status says what it was.
      }
    }
    std::lock_guard guard(main.logCSection);
    const auto found = main.jobActionPMAP.find(prmSlaveId);
    if (found == main.jobActionPMAP.end()) return;
    found->second->RaiseJobStatus(prmLevel);
    if (!failure.reason.empty()) stepFailures[prmSlaveId] = failure;
  }
  void EndJobAction(int prmSlaveId, bool prmStopped) override {
    // Every transaction of the step is written on its action before it
    // ends; its lines are in the job log since they were queued, and reach
    // the clients in their time (Execute waits for them, not the step).
    main.serverOutputP->FlushLogging();
    // A step the abort stopped ends fatal, as its job does, and says why
    // first. (An abort of the run's own has its cause in the step that
    // failed.)
    const ZEPStatus abortCause = prmStopped ? main.GetAbortCause() : ZEPStatus();
    ZEPLogJobAction* action = nullptr;
    int status = 0;
    std::string note;
    std::string reason;
    std::string lineReason;  // what leads its "Step failed:" line
    bool lastBatchMissing = false;
    {
      std::lock_guard guard(main.logCSection);
      const auto failure = stepFailures.find(prmSlaveId);
      std::string endedAtOnce;
      if (failure != stepFailures.end()) {
        reason = failure->second.reason;
        lastBatchMissing = failure->second.lastBatchMissing;
        endedAtOnce = failure->second.endedAtOnce;
        stepFailures.erase(failure);
      }
      const auto found = main.jobActionPMAP.find(prmSlaveId);
      if (found != main.jobActionPMAP.end()) {
        action = found->second;
        // What ended the step leads its note: the runner's reason (its
        // slave ended, a call failed), else the abort that stopped it; a
        // fatal line of the step's own from before the abort leads it
        // already, one from after it comes under the abort (AddNote).
        if (!reason.empty()) action->LeadNote(reason);
        if (!endedAtOnce.empty()) action->AppendNote(endedAtOnce);
        if (lastBatchMissing) action->AppendNote(ServerMessage(ServerMsg::LastBatchMayBeMissing));
        if (!abortCause.IsEmpty()) {
          const std::string aborted = abortCause.GetMsg() != nullptr ? abortCause.GetMsg() : "";
          action->LeadNote(aborted);
          action->RaiseJobStatus(ServerCfg::STATUS_FATAL);
          // The step's "Step failed:" line leads with the abort too, when it
          // leads the note.
          if (reason.empty() && !aborted.empty() && action->GetLogNote().LeadLine() == aborted) lineReason = aborted;
        }
        status = action->GetJobStatus();
        note = action->GetNote();
        // A failed step's lines are its job's too (the job's note holds its
        // first ones, and counts the others), and what ended it leads the
        // job's note unless something led it before. The step's note is
        // copied first: no step lock is held under the job's.
        if (status >= ServerCfg::STATUS_ERROR) {
          const ZEPLogNote stepNote = action->GetLogNote();
          action->GetJob().LeadNote(stepNote.LeadLine());
          action->GetJob().AppendNoteLines(stepNote);
        }
      }
    }
    main.EndLogAction(prmSlaveId);
    // A failed step says so where the operator looks, whatever the verbose
    // level: one line.
    if (action != nullptr) {
      const std::string line = main.runReport.StepEnded(action, status, note, reason.empty() ? lineReason : reason);
      if (!line.empty()) main.Report(ZEPServerOutput::OutputError, line);
    }
    // A log that broke during the step ends the run here, unless the run is
    // ending already (the transaction-log queue aborts it when it meets the
    // break, and reports it).
    const ZEPStatus broken = main.JobLogBroken();
    if (!broken.IsEmpty() && !main.GetAbortExecution()) ThrowReported(broken);
  }

  int GetSlaveId() override {
    std::lock_guard guard(main.idCSection);
    return ++main.currentSlaveId;  // 0 is the main process
  }
  void AddServerName(int prmId, const std::string& prmName) override {
    std::lock_guard guard(main.idCSection);
    main.serverNameMAP[prmId] = prmName;
  }
  void DeleteServerName(int prmId) override {
    std::lock_guard guard(main.idCSection);
    main.serverNameMAP.erase(prmId);
  }
  com::Ptr<IZEPServerSlaveCallback> CreateCallBack(int prmJobKey) override {
    com::Ptr<ZEPServerSlaveCallback> callBack(new ZEPServerSlaveCallback, false);
    callBack->SetJob(prmJobKey);
    callBack->SetOutput(main.serverOutputP);
    return com::Ptr<IZEPServerSlaveCallback>(callBack.Get());
  }
  HRESULT CreateSlaveObject(const std::string& prmServer, com::Ptr<IZEPServerSlave>& prmSlave) override {
    return ZEPServerRunner::ActivateSlave(prmServer, prmSlave);
  }
  void AddSlave(IZEPServerSlave* prmSlave) override { main.AddSlave(prmSlave); }
  void DeleteSlave(IZEPServerSlave* prmSlave) override { main.DeleteSlave(prmSlave); }
  void ValidateCOMStatus(HRESULT prmResult, IUnknown* prmObject, REFIID prmIid) override {
    main.ValidateCOMStatus(prmResult, prmObject, prmIid);
  }
  bool IsEndingAtOnce() override { return main.IsEndingAtOnce(); }
  bool LoggedItsBatchesAtEnd(IZEPServerSlave* prmSlave) override { return main.LoggedItsBatchesAtEnd(prmSlave); }
  std::string SlaveProcessEnd(IZEPServerSlave* prmSlave) override {
    if (!com::rpc::IsProxy(prmSlave)) return "";
    // A process that died is reaped at once; one whose channel broke while
    // it lives (a stopped or hanging one is killed) soon after.
    int status = 0;
    const bool reaped = com::rpc::WaitPeerProcessEnd(prmSlave, kSlaveEndWaitMs, &status);
    // A slave that did not answer was killed by this process: the kill is
    // no news to the operator, the silence is.
    const std::string givenUp = com::rpc::PeerGivenUpReason(prmSlave);
    if (!givenUp.empty()) return givenUp + "; the main process ended it";
    if (!reaped) return "its channel closed";
    // On another host the process this one started is the remote shell:
    // how it ended tells a lost connection from the slave's own end, as the
    // host passed it on.
    if (com::rpc::PeerIsRelayed(prmSlave)) return com::DescribeRemoteServerEnd(status).how;
    return com::rpc::DescribeProcessEnd(status);
  }
  bool SlaveStoppedConnecting(IZEPServerSlave* prmSlave) override {
    if (!com::rpc::IsProxy(prmSlave)) return false;
    int status = 0;
    return com::rpc::WaitPeerProcessEnd(prmSlave, kSlaveEndWaitMs, &status) && WIFEXITED(status) &&
           WEXITSTATUS(status) == ZEPSERVER_EXIT_STOPPEDCONNECTING;
  }
  bool SlaveConnectionLost(IZEPServerSlave* prmSlave) override {
    if (!com::rpc::PeerIsRelayed(prmSlave) || !com::rpc::PeerGivenUpReason(prmSlave).empty()) return false;
    int status = 0;
    return com::rpc::WaitPeerProcessEnd(prmSlave, 0, &status) && com::DescribeRemoteServerEnd(status).connectionLost;
  }

 private:
  // Prints a broken log's status once, aborts the run and throws the
  // status marked as reported, so that no later stage prints it again.
  [[noreturn]] void ThrowReported(const ZEPStatus& prmBroken) {
    ZEPStatus report;
    {
      std::lock_guard guard(main.logCSection);
      if (main.serverLogP) report = main.serverLogP->TakeBrokenToReport();
    }
    if (!report.IsEmpty()) ZEPStreamStatus(main.LedByAbort(report));
    main.SetAbortExecution();
    ZEPStatus thrown = main.LedByAbort(prmBroken);
    thrown.Add(ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::AlreadyLogged));
    throw thrown;
  }

  ZEPServerMain& main;
  // The reason of each step the runner raised to fatal, by slave id, until
  // the step ends, whether the step's last batch may be missing from the
  // job log, and the line of an end at once that stopped it; guarded by the
  // main object's logCSection.
  struct StepFailure {
    std::string reason;
    bool lastBatchMissing = false;
    std::string endedAtOnce;  // "Step 1 (...) was stopped: the run was ended at once ..."
  };
  std::map<int, StepFailure> stepFailures;
};

class ZEPServerMain::OutputHost final : public ZEPServerOutputMain {
 public:
  // How a fatal status begins as the streams write it ("Fatal Error (n): "
  // with a message number, "Fatal Error: " without).
  static constexpr const char* kFatalStatus = "Fatal Error";

  explicit OutputHost(ZEPServerMain& prmMain) : main(prmMain) {}

  HRESULT Fire_OnOutput(int32_t prmId, int32_t prmError, BSTR prmText) override {
    return ZEPServerOutput::gFireOnOutput(main.eventsPoint, prmId, prmError, prmText);
  }
  ZEPLogJobAction* GetLogActionP(int prmSlaveId) override {
    std::lock_guard guard(main.logCSection);
    const auto found = main.jobActionPMAP.find(prmSlaveId);
    return found != main.jobActionPMAP.end() ? found->second : nullptr;
  }
  ZEPLogJob* GetLogJobP(int prmKey) override { return main.GetLogJobP(prmKey); }
  // The note is bounded (ZEPLogNote): a step that writes a line per failed
  // row notes them in linear time, and its row is written with its next
  // flush.
  void AddNote(ZEPLogJobAction& prmActionR, const std::string& prmText, int prmLevel) override {
    std::lock_guard guard(main.logCSection);
    // A step's first fatal status is what ended it (a lost connection, a
    // refused commit): its line leads the note, however many lines came
    // before; the rest of the text it came in (the statuses around it,
    // their context) is noted as any line is.
    std::string text = prmText;
    if (prmLevel >= ServerCfg::STATUS_ERROR) {
      std::size_t fatal = text.rfind(kFatalStatus, 0) == 0 ? 0 : text.find(std::string("\n") + kFatalStatus);
      if (fatal != std::string::npos && fatal != 0) ++fatal;
      // Once the run is aborted from outside, a step's fatal line is the
      // abort's doing (an exit it interrupted, a call it cut): the abort
      // leads the note, and the line comes under it.
      if (fatal != std::string::npos) {
        const ZEPStatus cause = main.GetAbortCause();
        if (!cause.IsEmpty() && cause.GetMsg() != nullptr) prmActionR.LeadNote(cause.GetMsg());
      }
      if (fatal != std::string::npos && prmActionR.LeadNote(text.substr(fatal))) {
        const std::size_t end = text.find('\n', fatal);
        text.erase(fatal, end == std::string::npos ? std::string::npos : end - fatal + 1);
      }
    }
    prmActionR.AppendNote(text);
    prmActionR.RaiseJobStatus(prmLevel);
  }
  void AddNote(ZEPLogJob& prmJobR, const std::string& prmText, int prmLevel) override {
    // The server's own job is written outside a run, when a load on another
    // thread may be reading the same connection: during a load the line is
    // not noted (see GetLogJobP).
    bool serverJob = false;
    {
      std::lock_guard guard(main.logCSection);
      serverJob = &prmJobR == main.serverLogJobP;
    }
    std::unique_lock loadGuard(main.globalCSection, std::defer_lock);
    if (serverJob && !loadGuard.try_lock()) return;
    ZEPStatus written;
    {
      std::lock_guard guard(main.logCSection);
      // The job's row is written at once when what it shows changed; a
      // line only counted waits for the job's next flush (its end at the
      // latest), so that many lines do not each cost a write.
      const int before = prmJobR.GetJobStatus();
      const bool shown = prmJobR.AppendNote(prmText);
      prmJobR.RaiseJobStatus(prmLevel);
      if (shown || prmJobR.GetJobStatus() != before) written = prmJobR.Flush();
    }
    main.ReportJobLogWrite(written);
  }
  bool WriteTransaction(ZEPLogJobAction& prmActionR, const ZEPServerTransactionRow& prmRow) override {
    main.runReport.Row(&prmActionR, prmRow);
    std::lock_guard guard(main.logCSection);
    // A log that cannot be written takes nothing more.
    ZEPServerLog& log = prmActionR.GetServerLog();
    if (Broken(log)) return false;
    auto* transaction = new ZEPLogTransaction(prmActionR);  // owned by the action until written
    transaction->SetTransDate(prmRow.transDate);
    transaction->SetTransacType(prmRow.transacType);
    // The record writes the status and raises its action to it when lower,
    // so that the summary of a step (Information) never takes back the
    // warning of a line before it; an entry that leaves the action as it is
    // (raiseTo -1, written as Information) goes as -1.
    const bool leavesAction = prmRow.raiseTo == -1 && prmRow.jobStatus == ServerCfg::STATUS_INFORMATION;
    transaction->SetJobStatus(leavesAction ? -1 : prmRow.jobStatus);
    transaction->SetNote(prmRow.note);
    transaction->SetSource(prmRow.source);
    transaction->SetTarget(prmRow.target);
    if (prmRow.raiseTo != -1) prmActionR.RaiseJobStatus(prmRow.raiseTo);
    // An object that failed is one of its step's errors: the step's note
    // (bounded) says so in the words of its row. Its warnings reach the
    // note as the lines that raised them.
    if (ServerCfg::IsObjectTransaction(prmRow.transacType) && prmRow.jobStatus >= ServerCfg::STATUS_ERROR)
      prmActionR.AppendNote("Object " + (prmRow.source.empty() ? prmRow.target : prmRow.source) +
                            " failed: " + prmRow.note);
    if (std::find(unflushed.begin(), unflushed.end(), &prmActionR) == unflushed.end())
      unflushed.push_back(&prmActionR);
    return true;
  }
  bool FlushTransactions() override {
    std::lock_guard guard(main.logCSection);
    ZEPStatus written;
    ZEPServerLog* log = nullptr;
    for (ZEPLogJobAction* action : unflushed) {
      log = &action->GetServerLog();
      written.Add(action->Flush());
    }
    unflushed.clear();
    if (log != nullptr && Broken(*log)) return false;
    // A warning of a row (its text cut, say) is no failure of the log.
    if (written.IsError()) throw written;
    return true;
  }
  ZEPStatus GetJobLogBroken() override { return main.JobLogBroken(); }
  void SetAbortExecution(int prmSlaveId) override { main.SetAbortExecution(prmSlaveId); }
  void SetAbortExecution() override { main.SetAbortExecution(); }
  void AbortRun(const ZEPStatus& prmCause) override { main.AbortRun(prmCause); }

 private:
  // Whether prmLog cannot be written; the first entry that meets the break
  // throws it (the queue reports it and aborts the run), led by the abort
  // that cut it if any; the later ones are dropped without a word.
  bool Broken(ZEPServerLog& prmLog) {
    if (prmLog.GetBroken().IsEmpty()) return false;
    const ZEPStatus report = prmLog.TakeBrokenToReport();
    if (!report.IsEmpty()) throw main.LedByAbort(report);
    return true;
  }

  ZEPServerMain& main;
  // The actions with rows that wait for FlushTransactions, in the order of
  // their first row; only the logging worker touches it.
  std::vector<ZEPLogJobAction*> unflushed;
};

ZEPStatus ZEPServerMain::JobLogBroken() {
  std::lock_guard guard(logCSection);
  return serverLogP ? serverLogP->GetBroken() : ZEPStatus();
}

ZEPStatus ZEPServerMain::RunProfileWithRunner(const std::string& prmProfile) {
  if (runHostP == nullptr) return ZEPErrorStr(__FILE__, __LINE__, "The server is stopping: no profile runs");
  {
    // A run tries the job log again, whatever broke it in an earlier run.
    std::lock_guard guard(logCSection);
    if (serverLogP) serverLogP->Mend();
  }
  // Its calls take their time again, unless this run is aborted already
  // (an abort from now on cuts them itself).
  ZEPLogObject::CutDatabaseWaits(false);
  if (GetAbortExecution()) ZEPLogObject::CutDatabaseWaits(true);
  runReport.Start();
  ZEPServerRunner runner(*runHostP);
  return runner.ExecuteProfile(prmProfile);
}

void ZEPServerMain::Report(int prmKind, const std::string& prmLine) {
  const std::string text = prmLine + "\n";
  if (consoleRun) {
    // After what the run printed before, on the console's standard error.
    OutStream.flush();
    std::cout.flush();
    std::cerr << text << std::flush;
  }
  // A job id no job has: the line goes to the clients, into no note.
  constexpr int kNoJob = -2;
  Output(kNoJob, -1, 0, prmKind, text.c_str());
}

void ZEPServerMain::ReportRun(long prmLevel) {
  if (prmLevel < 1 || prmLevel > 3) return;
  // A job log that cannot be written holds no job to point to: the run was
  // told why where it met it, and its counts would tell of a run that
  // never ran.
  if (!JobLogBroken().IsEmpty()) return;
  const int kind = prmLevel == 1 ? ZEPServerOutput::OutputWarning : ZEPServerOutput::OutputError;
  for (const std::string& line : runReport.Digest(prmLevel)) Report(kind, line);
}

void ZEPServerMain::StartRunHosts() {
  runHostP = new RunHost(*this);
  outputHostP = new OutputHost(*this);
  serverOutputP = new ZEPServerOutput(outputHostP);
  serverOutputP->Start();
}

void ZEPServerMain::StopRunHosts() {
  if (serverOutputP != nullptr) serverOutputP->Stop();
  delete serverOutputP;
  serverOutputP = nullptr;
  delete outputHostP;
  outputHostP = nullptr;
  delete runHostP;
  runHostP = nullptr;
}
