// ZEPServerSlave: the one COM object of a slave process, which runs the
// steps of a profile for its main process.
//
// The main process creates the slave, hands it in Init its id, the callback
// through which it reports back, the configuration snapshot and the run
// settings, then gives it steps one at a time:
//
//   slave->Init(id, callBack, size, bytes, Bstr("ENU"), verbose, console, trace);
//   slave->ExecuteAction(profileId, actionIndex, coupleId, instanceId);  // transfer, script, service
//   slave->CloseConnection(instanceId);
//
// Statuses never cross the process: whatever a step raises becomes output
// lines (ErrStream, WrnStream, OutStream through the stream handlers and the
// output queue) and, for a fatal one, a request to the main process to
// abort the run. Every method answers the HRESULT of Ping on the callback,
// so a method fails only when the main process no longer answers; Init
// answers S_FALSE ("Invalid message file") when the catalogue of the
// language cannot be opened.
//
// Its construction withdraws the main class of its process (a process
// serves one object), holds a module lock and starts the queues; its
// destruction closes every connection, drains the queues and lets the
// process end at once (no quiet second: nothing can come after its main
// process released it, and the main process waits for its slaves).
//
// Threads: the methods run on the slave's apartment thread one at a time;
// the queue threads reach the callback through the global interface table.
// SetAbort may come at any moment; the abort flag is atomic and never
// cleared. An abort that comes while a step runs (or before it starts)
// also reaches the step's scripts: a user exit still running 1 s after it
// (or starting after that) fails at its next statement with "Script
// execution was interrupted", so that an exit that never ends by itself
// cannot keep the step going; once one exit was interrupted, or the step
// stopped for the abort by itself (StopForAbort), the exits that end the
// step run as usual. Likewise no database call of a step still running 1 s
// after the abort waits any more (a lock another writer holds, the open of
// a locked database): each fails at once as cancelled, until the step
// ends. When the main process is gone (the channel that
// started this process closes) the slave aborts itself, every script of it
// is interrupted, and its queues drop what they hold: the step in progress
// ends at its next object, rolling its open batch back (nothing is written
// that the job log cannot show), and the process ends. A main process whose
// job log stops taking this slave's transactions (it broke: locked, full,
// refused) loses the job log for the slave in the same way: the slave rolls
// its open batch back, ends its transfer and asks its main process to
// abort, but goes on writing its lines (they reach the console and the
// clients), and the main process reports why its job log broke. A slave
// that has not ended 3 s after its main process went ends there, whatever
// it was doing; what it had not committed is not committed. From the moment
// its main process is gone the slave writes nothing (the standard error it
// shares is the gone run's), and a SIGTERM, which the slave leaves to its
// main process while that lives, ends it.
#ifndef ZEPSERVER_SERVERSLAVE_H
#define ZEPSERVER_SERVERSLAVE_H

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "MVComGitPtr.h"
#include "MVScriptLogMsg.h"
#include "ServerCache.h"
#include "ServerOutput.h"
#include "ServerSlaveContext.h"
#include "ZEPOutStream.h"
#include "ZEPServerInterfaces.h"
#include "comrt/object.h"
#include "ZEPStatus.h"
#include "comrt/errorinfo.h"

class MVRealStopWatch;
class ZEPAlgorithm;
class ZEPAdapter;
class ZEPConnection;
namespace vbs {
class Interrupt;
}

namespace ServerCfg {
class Action;
class Cfg;
class CompInst;
class CompInstCpl;
class DataTfrAction;
class ProfileAction;
class ScriptAction;
class ServiceAction;
}  // namespace ServerCfg

class ZEPServerSlave final : public com::Object<IZEPServerSlave, ISupportErrorInfo>,
                             public ZEPServerOutputSlave,
                             public ZEPServerCache::Process,
                             public ZEPSlaveContext {
 public:
  // The ProgID under which error info names the object.
  static constexpr const char* kProgID = "ZEPServer.ZEPServerSlave.1";

  // Made with one reference.
  ZEPServerSlave();

  HRESULT Init(int32_t Id, IZEPServerSlaveCallback* CallBack, int32_t Size, unsigned char* ConfigBuffer, BSTR Language,
               int32_t Verbose, VARIANT_BOOL Console, VARIANT_BOOL Debug) override;
  // Connects (Open) or disconnects (Close) the instance of that id.
  HRESULT OpenConnection(int32_t CompInstId) override;
  HRESULT CloseConnection(int32_t CompInstId) override;
  // Runs the action at ActionIndex of the profile ProfileActionId on the
  // couple InstCplId or the instance InstId (0: none).
  HRESULT ExecuteAction(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId, int32_t InstId) override;
  // Sets the abort flag; a step that runs (or starts next) stops for it,
  // its scripts interrupted until it does.
  HRESULT SetAbort() override;
  // The run ends at once: nothing more is committed, a commit under way
  // ends (no database call waits any more), and the records of every batch
  // committed reach the main process's job log; S_OK once they have,
  // S_FALSE when the job log did not take them. The main process then ends
  // this process, which rolls back the batch still open.
  HRESULT EndAtOnce() override;

  // S_OK for IZEPServerSlave only.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  // ZEPServerOutputSlave: the callback for the calling thread.
  com::Ptr<IZEPServerSlaveCallback> GetCallBack() override;
  // ZEPServerOutputSlave: the job log lost; the slave asks for the abort.
  void OnLogLost() override { AbortExecution(); }
  // A call of a queue found the main process gone: as when the channel
  // says so (MainGone), whichever comes first.
  void OnPeerGone() override { MainGone(); }
  // ZEPServerCache::Process: the slave aborts itself and asks the main
  // process to abort the run.
  void AbortExecution() override;
  ZEPSlaveContext* GetSlaveContextP() override { return this; }
  std::shared_ptr<vbs::Interrupt> GetScriptInterrupt() override { return scriptInterrupt; }

  // ZEPSlaveContext: what the script objects read of the current step.
  const ServerCfg::ProfileAction* GetRunningProfileP() const override { return profileP; }
  const ServerCfg::Action* GetCurrentActionP() const override { return actionP; }
  ZEPAlgorithm* GetAlgorithmP() const override { return algoP; }
  bool IsAbortSet() const override { return abort.load(); }
  bool StopForAbort() override;
  long GetSlaveId() const override { return id; }
  long GetReadSize() const override;
  long GetWriteSize() const override;
  void LogTransaction(long prmId, bool prmCommit, std::int64_t prmDate, int prmTrnType, int prmStatus,
                      const std::string& prmNote, const std::string& prmSource,
                      const std::string& prmTarget) override;
  void LogTransactions(std::vector<TransactionRecord>& prmRecords) override;
  void WaitTransactionsLogged() override;
  bool IsLogLost() const override {
    return mainGone || serverOutput.IsPeerGone() || serverOutput.IsLogLost();
  }
  bool CommitBegins() override;
  void CommitEnded() override;
  // Counts one object of the current step's transfer.
  void CountObject(ZEPObjectOutcome prmOutcome, int prmLevel) override { objectCounts.Count(prmOutcome, prmLevel); }
  void CountWrittenButFailed() override { ++objectCounts.writtenFailed; }

  // The handler entry of the three stream handlers: each flushed text
  // becomes an output line of this slave (type 2 ErrStream, 1 WrnStream,
  // else 0); a line that cannot be queued aborts the slave.
  void OnOutput(const ZEPOutStream& prmStream, const char* prmText);

  // What the callbacks and script objects read of the current step.
  int GetId() const { return id; }
  int GetVerbose() const;
  bool GetAbort() const { return abort.load(); }
  const ServerCfg::ProfileAction* GetProfileP() const { return profileP; }
  const ServerCfg::Action* GetActionP() const { return actionP; }
  ZEPAlgorithm* GetAlgoP() const { return algoP; }
  ZEPServerCache* GetServerCache() const { return serverCacheP.get(); }
  const ServerCfg::Cfg& GetConfig() const { return *config; }
  ZEPAdapter* GetSourceAdapterP() const override;
  ZEPAdapter* GetTargetAdapterP() const override;
  ZEPConnection* GetSourceConnectionP() const override;
  ZEPConnection* GetTargetConnectionP() const override;
  const ZEPObjectCounts& GetObjectCounts() const { return objectCounts; }

  // The note of a transfer's summary: the counts by level, the timing line
  // (SummaryTiming) and the counts by outcome (SummaryOutcomes).
  static std::string SummaryNote(const ZEPObjectCounts& prmCounts, long prmSeconds);
  // "Elapsed time: <duration> - Objects processed: <n>", then
  // " - Objects per second: <rate>" when the time is not 0 s (a rate of an
  // instant says nothing), and a line end.
  static std::string SummaryTiming(const ZEPObjectCounts& prmCounts, long prmSeconds);
  // The counts by outcome, in one line with its line end.
  static std::string SummaryOutcomes(const ZEPObjectCounts& prmCounts);

 private:
  class StreamHandler : public ZEPOutStream::Handler {
   public:
    StreamHandler(ZEPOutStream& prmStream, ZEPServerSlave& prmOwner);
    ~StreamHandler() override;
    void OnOutput(const char* prmText) override;

   private:
    ZEPServerSlave& owner;
  };

  ~ZEPServerSlave();

  // The end of every method: aborts on a failed Ping or a fatal status,
  // writes the status as output lines, waits for the queues; the Ping's
  // HRESULT.
  HRESULT CheckStatus(ZEPStatus prmStatus);

  // The three kinds of step (ServerSlaveAction.cpp).
  ZEPStatus ExecuteDataTransfer(const ServerCfg::DataTfrAction& prmAction, const ServerCfg::CompInstCpl& prmCouple);
  ZEPStatus ExecuteScript(const ServerCfg::ScriptAction& prmAction, ServerCfg::CompInst* prmFirstP,
                          ServerCfg::CompInst* prmSecondP);
  ZEPStatus ExecuteService(const ServerCfg::ServiceAction& prmAction, ServerCfg::CompInst& prmInstance);
  void LogSummaryTransaction(const MVRealStopWatch& prmWatch);

  // The abort of the main process (SetAbort): the first one interrupts the
  // scripts of the running step, and cuts its database calls, after a grace.
  void AbortFromMain();
  // The main process has gone: everything stops, and the process ends
  // within 3 s.
  void MainGone();
  // A step begins: an abort that came before interrupts its scripts and
  // cuts its database calls after the grace. It ends: its scripts run
  // freely again, and the calls of the slave wait as usual.
  void BeginStep();
  void EndStep();
  // The step opens the connection of prmInstance (ServerSlaveAction.cpp);
  // what the open said goes into prmStep.
  ZEPConnection* Connect(ServerCfg::CompInst& prmInstance, ZEPStatus& prmStep, int prmNoConnection);
  // An open under way past the abort's grace waits where no abort reaches
  // (a file that never ends, a host that does not answer): it is watched
  // from BeginConnect to EndConnect, and one that has not returned a grace
  // after the step's database calls were cut never will; the slave then
  // says so and ends (EndStuckConnecting), and its main process takes the
  // step as stopped.
  void BeginConnect(const std::string& prmInstance);
  void EndConnect();
  [[noreturn]] void EndStuckConnecting(const std::string& prmInstance);


  int id = 0;
  // The objects of the current step's transfer; read and written on the
  // apartment thread only.
  ZEPObjectCounts objectCounts;
  const ServerCfg::ProfileAction* profileP = nullptr;
  // The profile of the current or last step: what is written between steps
  // (a closing connection's failure) belongs to its job. Atomic: read by
  // whichever thread writes a line.
  std::atomic<int> lastProfileId{0};
  const ServerCfg::Action* actionP = nullptr;
  const ServerCfg::CompInst* compInstP = nullptr;
  const ServerCfg::CompInstCpl* compInstCplP = nullptr;
  ZEPAlgorithm* algoP = nullptr;
  // Always present: empty until Init loads it, and emptied again when that
  // load fails (so that every lookup of a later step fails).
  std::unique_ptr<ServerCfg::Cfg> config;
  std::unique_ptr<ZEPServerCache> serverCacheP;
  MVComGitPtr<IZEPServerSlaveCallback> callBack;
  std::atomic<bool> abort{false};
  bool watchesMain = false;  // the process's client-gone handler is this object's
  // Requested to stop the scripts of a step that an abort meets. Under
  // abortLock with whether a step runs and whether the main process is
  // gone (then it stays requested).
  std::shared_ptr<vbs::Interrupt> scriptInterrupt;
  std::mutex abortLock;
  bool stepRunning = false;
  // Cuts the database calls of a step still running once the grace of an
  // abort has passed: the one it waits in, and every wait that begins
  // later until the step ends (a statement waiting for a lock another
  // session holds would otherwise wait out its time-out): a thread of its
  // own, as the step holds its thread and the channel's thread that brings
  // the abort must not wait. Woken through abortLock when the step ends,
  // and joined by EndStep, which withdraws the cut (callsCut: the thread
  // made one; read by EndStep once the thread is joined).
  std::thread callCanceller;
  std::condition_variable stepEnded;
  bool callsCut = false;
  void ArmCallCanceller();
  // Under abortLock: an open of the step is under way (its instance's
  // name), and how many have begun or ended (the canceller tells one open
  // from the next by it). stepEnded is told of each change.
  bool connecting = false;
  std::string connectingTo;
  unsigned long connectChanges = 0;
  // Set before the abort flag, so that whatever sees the abort of a gone
  // main process also sees that it is gone (and rolls its batch back).
  std::atomic<bool> mainGone{false};
  // EndAtOnce came: no batch commits any more. The commits under way (begun
  // and their records not yet queued) are counted, so that EndAtOnce waits
  // for them. Both under abortLock.
  bool endingAtOnce = false;
  int committing = 0;
  std::condition_variable commitEnded;

  // The queues before the handlers: handlers detach first, queues stop last.
  ZEPServerOutput serverOutput;
  // The logging queue's mark after the last group of LogTransactions (the
  // step's thread only).
  uint64_t loggedMark = 0;
  std::unique_ptr<StreamHandler> outMsg;
  std::unique_ptr<StreamHandler> errMsg;
  std::unique_ptr<StreamHandler> wrnMsg;
};

#endif  // ZEPSERVER_SERVERSLAVE_H
