// ZEPServerRunner: runs a profile or profile group of the configuration in
// the main process: groups in sequence or at once, each profile planned
// into steps and its step lists run on their threads, each list with one
// slave process per host.
//
//   ZEPServerRunner runner(host);                 // host: the main object
//   ZEPStatus s = runner.ExecuteProfile("Nightly");
//
// What the runner needs of the main object (the run state, the abort, the
// job log, slave ids and names, slave activation) it asks through
// ZEPServerRunHost, so that it runs against doubles in tests.
//
// A step list runs like this: for each step, while the run is not aborted,
// wait for the events of its predecessors, take (or start and Init) the
// slave of the written instance's host, look at the abort once more (the
// slave was not there to be told while it started), write the heading and
// open the job action, ask the slave to run the step (or close a
// connection), end the job action and post the step's event. A list that stops early
// (abort, a failed slave call, any exception) first sets the abort flag,
// then posts the events of all its remaining steps (a scope guard, so that
// no list waits for ever), then ends the step's job action (fatal when the
// step failed; opened first when the step failed before it was, as when its
// slave could not start), raises the profile's job to fatal, and lets the
// failure continue. A slave that cannot start is reported with what the
// activation said of it (the remote shell that failed, say); a slave whose
// process ended during a call, first with the step and how it ended, then
// with the failed call.
//
// Each run of a profile or group is a job of its own, named by the key the
// host answers when it opens it (a profile reached through two members of
// a concurrent group runs twice at once: two jobs); its steps, the
// callback of its step lists and its end name that key. A group takes the
// status of each member whose run did not end Ok, a concurrent group once
// all its members have ended, so that its job's note and its caller say
// why the member failed; the other members of a concurrent group go on.
//
// Every job is ended on every path, its status raised (never lowered) from
// the run's severity before it ends: a failed profile ends with job status
// 3 or 4, cancelled when the abort stopped some of its work (an action
// running or yet to run); an abort that comes once its actions have all
// ended leaves it the outcome of its work (StoppedWork below keeps that
// rule). A job that an abort from outside cancels ends with the fatal
// status and that cause in its note.
//
// Threads: ExecuteProfile runs on the caller's thread; members of a
// concurrent group and the lists of an optimised profile run on threads of
// their own (in the multithreaded apartment). The runner itself keeps no
// state besides the host and a lock of its headings.
#ifndef ZEPSERVER_SERVERRUN_H
#define ZEPSERVER_SERVERRUN_H

#include <atomic>
#include <cstddef>
#include <set>
#include <string>

#include "ServerPlanning.h"
#include "ZEP.h"
#include "ZEPServerInterfaces.h"
#include "ZEPStatus.h"
#include "comrt/ptr.h"
#include "mvcore/os_sync.h"

namespace ServerCfg {
class Cfg;
class Profile;
class ProfileAction;
}  // namespace ServerCfg

// The job statuses and execution statuses of the job log the runner sets.
namespace ZEPRunStatus {
enum JobStatus { StatusNormal = 0, StatusInformation = 1, StatusWarning = 2, StatusError = 3, StatusFatal = 4 };
enum JobExecStatus { JobRunning = 0, JobCancel = 1, JobCompleted = 2 };
}  // namespace ZEPRunStatus

class ZEPServerRunHost {
 public:
  virtual ~ZEPServerRunHost() = default;

  // The loaded configuration; null when none.
  virtual const ServerCfg::Cfg* GetRunConfigP() = 0;
  // The configuration snapshot handed to every slave.
  virtual const unsigned char* GetSnapshotBytes(std::size_t& prmSize) = 0;

  virtual bool IsRunning() = 0;
  virtual void IsRunning(bool prmRunning) = 0;
  virtual bool GetAbortExecution() = 0;
  // Sets the abort flag (cannot throw), then tells every slave.
  virtual ZEPStatus SetAbortExecution() = 0;
  // What aborted the run from outside (a signal, the client), as the Fatal
  // status that each job the abort cancels notes; empty when nothing did
  // (an abort of the run's own, whose failure its jobs record already).
  virtual ZEPStatus GetAbortCause() { return ZEPStatus(); }
  // Turns a caught exception into a status added to prmStatus, and aborts
  // the run.
  virtual void HandleException(const char* prmFile, unsigned prmLine, ZEP::ExceptionType prmType,
                               const void* prmException, ZEPStatus& prmStatus) = 0;

  // The job log. OpenJob: the job of one run of a profile or group; its
  // answer is the job's key, which the job's steps and its end name (two
  // runs of one profile at once are two jobs with two keys).
  // RaiseJobStatus: raises the open job's status to prmLevel when lower.
  // EndJob: the end of the job of prmKey (nothing when none).
  virtual int OpenJob(const ServerCfg::Profile& prmProfile) = 0;
  virtual void RaiseJobStatus(int prmKey, int prmLevel) = 0;
  virtual void EndJob(int prmKey, int prmExecStatus, ZEPStatus& prmStatus) = 0;
  // The job of prmKey is fatal for a reason the run itself found (a profile
  // with nothing to run): prmReason, one line, leads the job's note and
  // goes to the operator and the clients as an error line, whatever the
  // verbose level.
  virtual void FailJob(int prmKey, const std::string& prmReason) = 0;
  // The job action of a step of the job prmJobKey run by slave prmSlaveId,
  // with the names of its instances and classes ("" where none), written
  // at once.
  virtual void OpenJobAction(int prmJobKey, int prmSlaveId, const ServerCfg::Action& prmAction,
                             const std::string& prmSourceInst, const std::string& prmTargetInst,
                             const std::string& prmSourceClass, const std::string& prmTargetClass) = 0;
  // Raises the slave's open job action (and its job) to prmLevel.
  virtual void RaiseJobAction(int prmSlaveId, int prmLevel) = 0;
  // Writes what the queues still hold for the job log, then ends the
  // slave's open job action (nothing when none). prmStopped: the run's
  // abort stopped the step (it came while the step ran), which then ends
  // fatal, its note led by the abort's cause.
  virtual void EndJobAction(int prmSlaveId, bool prmStopped = false) = 0;

  // Slave ids and display names.
  virtual int GetSlaveId() = 0;
  virtual void AddServerName(int prmId, const std::string& prmName) = 0;
  virtual void DeleteServerName(int prmId) = 0;
  // The callback of a step list of the job prmJobKey (its slaves report
  // through it, their lines that job's); throws a fatal 5105 when it cannot
  // be made.
  virtual com::Ptr<IZEPServerSlaveCallback> CreateCallBack(int prmJobKey) = 0;
  // Activates a slave object, locally (prmServer empty) or on that host.
  virtual HRESULT CreateSlaveObject(const std::string& prmServer, com::Ptr<IZEPServerSlave>& prmSlave) = 0;
  // The slaves told on an abort.
  virtual void AddSlave(IZEPServerSlave* prmSlave) = 0;
  virtual void DeleteSlave(IZEPServerSlave* prmSlave) = 0;
  // Throws (and aborts the run) for a failed slave call.
  virtual void ValidateCOMStatus(HRESULT prmResult, IUnknown* prmObject, REFIID prmIid) = 0;
  // How the process of a slave whose call failed as disconnected ended, in
  // an operator's words ("killed by signal 9", "exit 3"); "" when the slave
  // is no process of this one's.
  virtual std::string SlaveProcessEnd(IZEPServerSlave*) { return ""; }
  // Whether the slave whose call failed as disconnected ended itself for
  // the run's abort, its step stuck opening a connection
  // (ZEPSERVER_EXIT_STOPPEDCONNECTING): its step was stopped.
  virtual bool SlaveStoppedConnecting(IZEPServerSlave*) { return false; }
  // Whether that end was the loss of the connection to a slave on another
  // host (its remote shell killed, or failed by itself), which
  // SlaveProcessEnd then describes, rather than the slave's own end.
  virtual bool SlaveConnectionLost(IZEPServerSlave*) { return false; }
  // The run is being ended at once (a second Ctrl-C): a slave whose call
  // fails as disconnected was ended for it.
  virtual bool IsEndingAtOnce() { return false; }
  // Whether the slave, ended at once, answered with every row of its
  // committed batches in the job log.
  virtual bool LoggedItsBatchesAtEnd(IZEPServerSlave*) { return false; }
};

class ZEPServerRunner {
 public:
  typedef ZEPServerPlanner::ExecutionAction ExecutionAction;
  typedef ZEPServerPlanner::ExecutionActionList ExecutionActionList;
  typedef ZEPServerPlanner::ExecutionActionListSP ExecutionActionListSP;

  explicit ZEPServerRunner(ZEPServerRunHost& prmHost) : host(prmHost) {}

  // Runs the profile or group of that name: fatal 5112 while a run is
  // active, 5088 without a configuration, 5089 (with the name) for a name
  // that names nothing.
  ZEPStatus ExecuteProfile(const std::string& prmName);
  // Runs one profile or group.
  ZEPStatus ExecuteProfile(const ServerCfg::Profile& prmProfile);
  // Runs a profile of actions: plans it and runs its steps.
  ZEPStatus ExecuteProfileAction(const ServerCfg::ProfileAction& prmProfile);
  // Runs one step list of the job prmJobKey on the calling thread; throws
  // when a slave call fails. True when the abort stopped an action of the
  // list: one whose call returned with the abort set, or one it kept from
  // starting; false when every action had ended before it (it stopped
  // nothing of the list).
  bool ExecuteActions(const ExecutionActionListSP& prmList, int prmJobKey);

  // The key of the host a server name places a slave on: "" for this
  // machine (no name, or a name that resolves to this machine), else the
  // name's address. Throws an Error status for a name that does not
  // resolve.
  static std::string HostKey(const std::string& prmServer);
  // Activates a slave object of the registered program: on this machine
  // for an empty prmServer, else on that host (a host that names this
  // machine is served locally; others through the remote shell of the COM
  // layer, which checks the name first).
  static HRESULT ActivateSlave(const std::string& prmServer, com::Ptr<IZEPServerSlave>& prmSlave);

 private:
  // Whether the abort stopped some of a job's work: an action that was
  // running when it came, or one it kept from starting (itself, or by
  // keeping a member of a group from starting). The one rule of how a job
  // ends (EndsCancelled): cancelled only when the run is aborted and the
  // abort stopped some of its work; an abort that comes once its actions
  // have all ended (its connections closing, the job ending) leaves the job
  // the outcome of its work.
  //
  // Work counts as stopped until it begins (Begin, Ran), so that whatever
  // ends it early (an exception, an abort before it starts, a group that
  // contains itself) leaves it so. Its parts on threads of their own (step
  // lists, members of a concurrent group) Add theirs. The work of a member
  // of a group tells its group, when it goes, how its job ended: stopped
  // when cancelled, or when it never came to end a job.
  class StoppedWork {
   public:
    // prmGroup: the work of the group this work's profile is a member of;
    // null for a profile run by itself.
    explicit StoppedWork(StoppedWork* prmGroup = nullptr) : group(prmGroup) {}
    ~StoppedWork();
    StoppedWork(const StoppedWork&) = delete;
    StoppedWork& operator=(const StoppedWork&) = delete;

    // The work begins in parts: nothing of it is stopped yet.
    void Begin() { stopped = false; }
    // A part of the work that the abort stopped (true) or did not (false).
    void Add(bool prmStopped) {
      if (prmStopped) stopped = true;
    }
    // The work has run in one piece: the abort stopped some of it or none.
    void Ran(bool prmStopped) { stopped = prmStopped; }
    // Whether the job ends cancelled: the run is aborted and the abort
    // stopped some of this work. Asked once, as the job ends.
    bool EndsCancelled(ZEPServerRunHost& prmHost);

   private:
    StoppedWork* group;
    std::atomic<bool> stopped{true};
    bool ended = false;      // EndsCancelled was asked
    bool cancelled = false;  // and answered this
  };

  // prmGroup: the work of the group whose member prmProfile is (null for
  // the profile a run names).
  ZEPStatus ExecuteProfile(const ServerCfg::Profile& prmProfile, std::set<int>& prmVisited, StoppedWork* prmGroup);
  // prmStopped: the profile's work, which its job's end reads.
  ZEPStatus ExecuteProfileAction(const ServerCfg::ProfileAction& prmProfile, StoppedWork& prmStopped);
  // ExecuteActions on a thread of the profile's, adding to prmStopped what
  // the abort stopped of the list (all of it when the list failed).
  void ExecuteActionsThread(const ExecutionActionListSP& prmList, int prmJobKey, StoppedWork& prmStopped);
  // Throws (and aborts the run) for a failed call of the slave prmName that
  // runs step prmStep (1-based in its list). prmRunsStep: the call ran the
  // step (ExecuteAction), so a slave whose process ended in it may have
  // committed a batch whose rows never reached the job log.
  void ValidateSlaveCall(HRESULT prmResult, IZEPServerSlave* prmSlave, unsigned prmStep, const std::string& prmName,
                         bool prmRunsStep = false);
  // Throws the status of a step that the end of the run at once stopped (its
  // slave ended by this process, or kept from starting).
  [[noreturn]] void ThrowEndedAtOnce(unsigned prmStep, const std::string& prmName, IZEPServerSlave* prmSlave,
                                     bool prmRunsStep);
  // The heading of a step and its job action (under the job prmJobKey).
  void OutputActionInfo(int prmJobKey, int prmSlaveId, const ExecutionAction& prmStep, unsigned prmIndex);

  ZEPServerRunHost& host;
  os_critical_section headingCSection;
};

#endif  // ZEPSERVER_SERVERRUN_H
