// ZEPServerOutput: the output and transaction-log queues of a main or slave
// object; ZEPServerSlaveCallback: the callback the main process hands its
// slaves.
//
// Every main and slave object owns one ZEPServerOutput: two first-in
// first-out queues, one of output lines and one of transaction entries, each
// drained by its own worker thread at the lowest priority, so that threads
// that run steps never wait for a client or for the database.
//
//   Slave process: the workers forward lines and entries to the main
//   process through IZEPServerSlaveCallback (fetched for their thread from
//   the global interface table), in groups: one call (OutputLines,
//   LogTransactions) for what was queued while the last call went, made
//   whenever the queue runs empty, so that nothing waits in hand.
//   Main process: a warning or error line goes into the job log when it is
//   queued (the open job action of its slave, else the job of its job id:
//   for a slave's line the job of the run its callback serves, -1 the
//   server job); the output worker fires OnOutput to the clients'
//   sinks (tab -1: not shown) in groups, as a slave's worker calls: what
//   was queued while the last calls went, one call per run of whole lines
//   of one tab and kind, so that a text may hold several lines, each ended
//   by '\n' (FireGroups); the logging worker writes ZEP_Transaction
//   rows on the job action that was open when the entry was queued, each
//   group as it arrives, and a slave's call that carries a group answers
//   once its rows are written: S_OK when every one of them is in the job
//   log, kNotLogged when they are not (the job log broke, the queues had
//   stopped, the worker failed).
//
//   ZEPServerOutput output(&mainHost);            // or (&slaveHost)
//   output.Start();                               // the owner's constructor
//   output.Output(-1, -1, 0, ZEPServerOutput::OutputWarning, text);
//   output.LogTransaction(slaveId, true, seconds, 1, 0, note, src, dst);
//   output.Flush();                               // all queued so far is handed on
//   output.Stop();                                // drains; Output answers S_FALSE
//
// A worker that fails to hand an entry on (the main process is gone, the
// database refuses) loses that entry (with a group, the entries taken for it
// since the last call), writes the failure to the output streams and ends;
// in the main process the run is aborted. The next Output, LogTransaction,
// Stop or ReleaseLogging starts it again. In a slave whose main process is
// gone (SetPeerGone) every entry is dropped; one whose group of transactions
// did not reach the job log (IsLogLost) drops every later transaction, and
// goes on sending its lines.
//
// A client's sink that fails an OnOutput call aborts the run, and says why:
// the abort's cause is the failed call (Fatal 5285: OnOutput, its HRESULT
// and the description the client gave), which the jobs it cancels note and
// Execute answers (ZEPServerOutputMain::AbortRun). The output worker goes
// on: the other texts of the group, and the lines after it, still go to
// every sink. The report of the failure goes to the process's own output
// (its console) but to no client: a line for the failing sink would fail
// again. A sink whose client has gone (RPC_E_DISCONNECTED) is no failure:
// the client's run goes on without it.
//
// Locks. The main object's logCSection and the job-log records come
// before the queue sections: no queue section is held while the job log is
// read or written (a line goes into the job log after it is queued, an
// entry's job action is looked up before it is), so a thread that holds the
// job log's locks and writes a line (a row that failed) can always queue
// it. outputCSection before loggingCSection (Stop). serverMainLock is a
// leaf: nothing is printed, aborted or waited for under it. No queue lock is
// held while a line or entry is handed on, while a failure is printed, or
// while a run is aborted, so a stream handler that queues the printed text,
// and a sink that calls back the main object from OnOutput, find the queues
// free.
#ifndef ZEPSERVER_SERVEROUTPUT_H
#define ZEPSERVER_SERVEROUTPUT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZEPServerInterfaces.h"
#include "ZEPStatus.h"
#include "comrt/hresult.h"
#include "comrt/object.h"
#include "comrt/ptr.h"
#include "mvcore/MVDateTime.h"
#include "mvcore/os_sync.h"

class MVThread;
class ZEPLogJob;
class ZEPLogJobAction;
namespace com {
class ConnectionPoint;
}

// One ZEP_Transaction row as the logging worker hands it to the job log.
struct ZEPServerTransactionRow {
  MVDateTime transDate;    // TransDate: the seconds the slave reported
  int transacType = 0;     // TransacType: as reported, inside its enumeration or not
  int jobStatus = 0;       // JobStatus column: 1 for a reported -1, else as reported
  int raiseTo = -1;        // the job action (and its job) rise to this when lower; -1: unchanged
  std::string note;        // Note: rolled back: the text of 5104 directly before the note
  std::string source;
  std::string target;
};

// What the queues of the main process need of the main object and its job
// log. GetLogActionP, GetLogJobP, AddNote and WriteTransaction run under
// the main object's logCSection (the host takes it), never under a queue
// section, and may throw the records' statuses; they never call another
// process.
class ZEPServerOutputMain {
 public:
  virtual ~ZEPServerOutputMain() = default;

  // OnOutput(prmId, prmError, prmText) on every connected client sink in
  // connection order; the HRESULT of the last call, S_OK with no sink
  // (ZEPServerOutput::gFireOnOutput does this for a connection point).
  // Called with no lock of the queues held.
  virtual HRESULT Fire_OnOutput(int32_t prmId, int32_t prmError, BSTR prmText) = 0;
  // The open job action of the slave; null when it has none.
  virtual ZEPLogJobAction* GetLogActionP(int prmSlaveId) = 0;
  // The open job of prmKey; for -1 the server job, opened when there is
  // none. Null when there is none (no configuration loaded).
  virtual ZEPLogJob* GetLogJobP(int prmKey) = 0;
  // Appends prmText directly (no separator) to the record's Note and raises
  // its JobStatus to prmLevel when lower (SetJobStatus). An action's row is
  // written at its next flush; a job is flushed at once.
  virtual void AddNote(ZEPLogJobAction& prmActionR, const std::string& prmText, int prmLevel) = 0;
  virtual void AddNote(ZEPLogJob& prmJobR, const std::string& prmText, int prmLevel) = 0;
  // A new ZEPLogTransaction of prmActionR with the columns of prmRow (the
  // action raised to prmRow.raiseTo unless it is -1). Its row is written by
  // the next FlushTransactions, or by ZEPLogJobAction::Flush before that.
  // False, and nothing made, when the job log takes no rows any more (it
  // broke): the row is lost.
  virtual bool WriteTransaction(ZEPLogJobAction& prmActionR, const ZEPServerTransactionRow& prmRow) = 0;
  // ZEPLogJobAction::Flush of every action WriteTransaction gave a row since
  // the last call: the rows reach the job log in one transaction per action
  // and group. The logging worker calls it whenever its queue runs empty (a
  // group is what arrived while the last was written), when it stops, and at
  // least every 1000 rows; a row counts as handed on only once it has run.
  // False when the rows did not all reach the job log (it broke meanwhile).
  virtual bool FlushTransactions() { return true; }
  // Empty while the job log can be written; once it broke, the status that
  // says why (the text a slave's call that lost its rows answers with).
  virtual ZEPStatus GetJobLogBroken() { return ZEPStatus(); }
  // ZEPServerMain::SetAbortExecution(slaveId) and SetAbortExecution(): may
  // call slaves; called with no lock of the queues held.
  virtual void SetAbortExecution(int prmSlaveId) = 0;
  virtual void SetAbortExecution() = 0;
  // A client's call failed: the run is aborted with prmCause (Fatal 5285),
  // which every job the abort cancels notes and Execute answers
  // (ZEPServerMain::AbortRun); a host that keeps no cause aborts as
  // SetAbortExecution() does. Called with no lock of the queues held, once
  // for each group of lines whose call failed.
  virtual void AbortRun(const ZEPStatus& /*prmCause*/) { SetAbortExecution(); }
};

// What the queues of a slave need of the slave object.
class ZEPServerOutputSlave {
 public:
  virtual ~ZEPServerOutputSlave() = default;
  // The main process's callback, valid on the calling thread (fetched from
  // the global interface table); null while the slave has none.
  virtual com::Ptr<IZEPServerSlaveCallback> GetCallBack() = 0;
  // A group of this slave's transactions did not reach the main process's
  // job log while the main process answers: called once, on the logging
  // worker's thread, with no lock of the queues held.
  virtual void OnLogLost() {}
  // A call to the main process found it gone (RPC_E_DISCONNECTED): called
  // on the worker's thread, with no lock of the queues held, before the
  // worker reports anything, so that the slave can fall silent first (the
  // worker then drops what it holds, and reports nothing).
  virtual void OnPeerGone() {}
};

class ZEPServerOutput {
 public:
  // The prmError of OnOutput. Lines travel with their type as a number, so
  // a type outside these three passes unchanged (and is not logged).
  enum OutputType { OutputOK = 0, OutputWarning = 1, OutputError = 2 };
  // Main mode: the most bytes one OnOutput text gathers of several lines
  // (a longer line goes alone, whole).
  static constexpr std::size_t kGroupBytes = 64 * 1024;

  // Main mode: prmServerMainP must outlive the queues (Stop before it goes).
  explicit ZEPServerOutput(ZEPServerOutputMain* prmServerMainP);
  // Slave mode.
  explicit ZEPServerOutput(ZEPServerOutputSlave* prmServerSlaveP);
  // Stop.
  ~ZEPServerOutput();
  ZEPServerOutput(const ZEPServerOutput&) = delete;
  ZEPServerOutput& operator=(const ZEPServerOutput&) = delete;

  // Accepts entries again and starts a worker for each queue that has none
  // (a worker that ended is joined first).
  void Start();
  // Drains both queues (restarting a worker that ended), ends both
  // workers; afterwards Output answers S_FALSE and LogTransaction is ignored.
  void Stop();
  // Return once every entry queued before the call has been handed on or
  // dropped, or the worker that should hand it on has ended. Flush waits
  // for the transaction log, then for the output.
  void Flush();
  void FlushOutput();
  // The transaction log only: what a step's end needs (its rows on its job
  // action), without waiting for the clients to take the lines. True when
  // every entry was handed on, false when the worker ended first.
  bool FlushLogging();
  // For a configuration release, before the job log goes: hands on every
  // queued transaction entry (restarting a dead worker), so that none is
  // left pointing into the records. An entry whose write fails is dropped
  // without aborting anything (no run is active); their number is written
  // to ErrStream (5301). Never waits for the output queue.
  void ReleaseLogging();

  // Queues a copy of prmText (S_OK); S_FALSE when stopped. Main mode: a
  // warning or error with text goes into the job log at once.
  HRESULT Output(int32_t prmJobId, int32_t prmJobActionId, int32_t prmTabId, int32_t prmType, BSTR prmText);
  // Queues prmCount lines as Output does each, in their order and together
  // (no other line comes between them); S_FALSE when stopped.
  HRESULT OutputLines(int32_t prmCount, const ZEPOutputInfo* prmLines);
  // Queues a transaction of slave prmId (main mode: on the job action the
  // slave has open now; none: the entry is dropped when its turn comes).
  // prmDateTime: seconds since 1970. Ignored when stopped.
  void LogTransaction(int32_t prmId, bool prmCommit, int64_t prmDateTime, int32_t prmTrnType, int32_t prmStatus,
                      BSTR prmNote, BSTR prmSource, BSTR prmTarget);
  // Queues prmCount transactions as LogTransaction does each, in their
  // order and together (no other entry comes between them). Answers a mark
  // for WaitLogging: the number of entries queued so far, these included.
  uint64_t LogTransactions(int32_t prmCount, const ZEPTransactionInfo* prmRows);
  // Returns once the transaction entries queued before prmMark (of
  // LogTransactions) have been handed on (main mode: written into the job
  // log) or dropped, or the worker that should hand them on has ended; true
  // in the first case. At once, taking no lock of the queue, when they have.
  bool WaitLogging(uint64_t prmMark);
  // Main mode: the transactions of one call of a slave (LogGroup), and what
  // became of them.
  class LoggedGroup;
  // Main mode: queues prmCount transactions as LogTransactions does, for a
  // call that answers only once they are written (WaitLogged).
  std::shared_ptr<LoggedGroup> LogGroup(int32_t prmCount, const ZEPTransactionInfo* prmRows);
  // Returns once every row of prmGroup is in the job log (true), or cannot
  // be there by now (false, prmWhy says why): the job log broke, the queues
  // had stopped before they were queued, or the logging worker failed before
  // it wrote them.
  bool WaitLogged(const LoggedGroup& prmGroup, std::string& prmWhy);
  // Main mode: the slave's open job action becomes fatal and the run aborts
  // (no lock of the queues held while the slaves are told).
  void SetAbortExecution(int32_t prmSlaveId);
  // Slave mode: the main process is gone. Entries queued and still to come
  // are dropped without a call, so that draining the queues takes no time
  // and no thread per entry. A callback call that fails as disconnected
  // sets it too.
  void SetPeerGone() { peerGone = true; }
  bool IsPeerGone() const { return peerGone.load(); }
  // Slave mode: a group of transactions did not reach the main process's
  // job log (its call failed; the main process may be gone too). Set before
  // the group counts as handed on, so that whoever waited for it sees it;
  // never cleared: the transactions queued from then on are dropped without
  // a call (the lines still go).
  bool IsLogLost() const { return logLost.load(); }

  // While one lives, the warning and error lines that its thread queues in
  // the main process reach the clients but not the job log: for a status
  // that the job log holds already and is shown once more.
  class UnloggedLines {
   public:
    UnloggedLines();
    ~UnloggedLines();
    UnloggedLines(const UnloggedLines&) = delete;
    UnloggedLines& operator=(const UnloggedLines&) = delete;

   private:
    bool previous;
  };

  // OnOutput(prmId, prmError, prmText) on every sink of prmPoint in
  // connection order; the HRESULT of the last call (S_OK with no sink),
  // where a sink whose client has gone (RPC_E_DISCONNECTED) is passed over.
  // The calling thread's error info is then what that call's sink gave
  // (none when it gave none).
  static HRESULT gFireOnOutput(const com::ConnectionPoint& prmPoint, int32_t prmId, int32_t prmError, BSTR prmText);
  // The cause of an abort for a client's call prmCall that answered
  // prmResult: Fatal 5285 with the call, the HRESULT and the description of
  // the calling thread's error info (taken), if it holds one.
  static ZEPStatus gCallFailed(const char* prmCall, HRESULT prmResult);

 private:
  struct OutputInfo {
    int32_t jobId;
    int32_t jobActionId;
    int32_t tabId;
    int32_t type;
    std::string text;  // byte for byte, embedded zeros included
  };
  struct LoggingInfoMain {
    ZEPLogJobAction* jobActionP;  // open when queued; null: dropped
    ZEPServerTransactionRow row;
    std::shared_ptr<LoggedGroup> group;  // of the call that carried it; null from LogTransaction
  };
  // A slave's entry travels as it is queued; its worker hands them on in
  // groups (LogTransactions of the callback).
  using LoggingInfoSlave = ZEPTransactionInfo;
  struct Worker;
  template <class Entry>
  struct Queue;

  // Main mode: OnOutput for prmLines in their order, consecutive whole lines
  // ('\n' ends each but the last) of one tab and kind in one text of at
  // most kGroupBytes. Every text goes, whatever the sinks answered to the
  // one before; answers the first call that failed (gCallFailed), empty
  // when none did.
  ZEPStatus FireGroups(const std::vector<OutputInfo>& prmLines);
  // Main mode: a client's call failed. prmCause is written to the process's
  // own output, for no client (not at all when prmRepeated: the failure of
  // the last group, once more), and the run is aborted with it.
  void ClientCallFailed(const ZEPStatus& prmCause, bool prmRepeated);
  // Queues prmLines (moved) unless stopped; main mode: their warnings and
  // errors go into the job log.
  HRESULT QueueOutput(std::vector<OutputInfo>& prmLines);
  // The entry of the main process for one transaction of slave prmId.
  LoggingInfoMain MainEntry(int32_t prmId, bool prmCommit, int64_t prmDateTime, int32_t prmTrnType,
                            int32_t prmStatus, std::string prmNote, std::string prmSource, std::string prmTarget);
  // Appends prmEntries to the queue of this mode, unless stopped (then
  // prmQueuedP, when given, is set false).
  template <class Entry>
  uint64_t QueueLogging(std::deque<Entry>& prmQueue, std::vector<Entry>& prmEntries, bool* prmQueuedP = nullptr);
  // Main mode: why the rows of a group did not reach the job log: the broken
  // job log's status text, else prmOtherwise.
  std::string LostReason(const char* prmOtherwise);
  void StartWorker(Worker& prmWorker);
  void Drain(Worker& prmWorker);
  bool WaitHandedOn(Worker& prmWorker);
  bool WaitHandedUpTo(Worker& prmWorker, uint64_t prmTarget);
  void WorkerMain(Worker& prmWorker);
  void OutputThreadMain();
  void OutputThreadSlave();
  void LoggingThreadMain();
  void LoggingThreadSlave();
  // Writes the status of a caught failure to the output streams and, with
  // prmAbort in the main process, aborts the run; called with no queue lock
  // held (the streams' handlers queue the text again).
  void ExceptionHandler(const ZEPStatus& prmStatus, bool prmAbort);

  ZEPServerOutputMain* serverMainP;
  ZEPServerOutputSlave* serverSlaveP;
  std::atomic<bool> stopped{false};
  std::atomic<bool> peerGone{false};
  std::atomic<bool> logLost{false};
  std::mutex serverMainLock;  // serialises setting `stopped` (read without it: atomic)
  std::unique_ptr<Queue<OutputInfo>> outputQ;
  std::unique_ptr<Queue<LoggingInfoMain>> loggingMainQ;
  std::unique_ptr<Queue<LoggingInfoSlave>> loggingSlaveQ;
  std::unique_ptr<Worker> outputW;
  std::unique_ptr<Worker> loggingW;
};

// The callback object of the main process: what its slaves call. Each
// method but SetAbort runs under mainLock, so lines and transactions of the
// slaves enter the queues one call at a time and Ping waits for a call in
// progress; SetAbort tells the slaves without it (it calls them).
class ZEPServerSlaveCallback final : public com::Object<IZEPServerSlaveCallback> {
 public:
  // The answer of LogTransactions whose rows are not in the job log; its
  // error info says why (the broken job log's status, as a rule). The main
  // process reports that itself: a slave that gets this answer says nothing
  // of it.
  static constexpr HRESULT kNotLogged = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0201);

  // Made with one reference, not yet connected (CreateCallBack connects it).
  ZEPServerSlaveCallback();
  void SetOutput(ZEPServerOutput* prmOutputP);
  // The job whose steps the slaves of this callback run (those of one step
  // list): their lines are that job's. A slave names its lines by the
  // profile it runs, which two runs of one profile at once share; the
  // callback knows which run it serves. Before SetJob a line keeps the job
  // id it came with.
  void SetJob(int prmJobKey) {
    jobKey = prmJobKey;
    hasJob = true;
  }

  // LogTransaction of the queues with commit = (prmCommit != 0); S_OK.
  HRESULT LogTransaction(int32_t prmId, VARIANT_BOOL prmCommit, int64_t prmDateTime, int32_t prmTrnType,
                         int32_t prmStatus, BSTR prmNote, BSTR prmSource, BSTR prmTarget) override;
  // The answer of Output of the queues (E_UNEXPECTED before SetOutput).
  HRESULT Output(int32_t prmJobId, int32_t prmJobActionId, int32_t prmTabId, int32_t prmType, BSTR prmText) override;
  // SetAbortExecution of the queues; S_OK.
  HRESULT SetAbort(int32_t prmSlaveId) override;
  // S_OK once no other call of this object is in progress.
  HRESULT Ping() override;
  // LogTransactions of the queues: the rows in their order, none of another
  // call between them; S_OK once they are in the job log, kNotLogged once
  // they cannot be (WaitLogged), E_UNEXPECTED before SetOutput. A slave
  // commits no further batch until it has this answer.
  HRESULT LogTransactions(int32_t prmCount, const ZEPTransactionInfo* prmRows) override;
  // OutputLines of the queues: the lines in their order, none of another
  // call between them; its answer (E_UNEXPECTED before SetOutput).
  HRESULT OutputLines(int32_t prmCount, const ZEPOutputInfo* prmLines) override;

 private:
  ~ZEPServerSlaveCallback() override = default;

  std::atomic<ZEPServerOutput*> outputP{nullptr};
  std::mutex mainLock;
  std::atomic<bool> hasJob{false};
  std::atomic<int> jobKey{0};
};

#endif  // ZEPSERVER_SERVEROUTPUT_H
