// ZEPServerMain: the one COM object of a main process. A client hands it
// an option text with Init and runs a profile with Execute; the console run
// of the program drives it with the process command line.
//
//   IZEPServerMain* main = ...;                 // "ZEPServer.ZEPServerMain"
//   main->Init(Bstr("/ADAPTER:OleDB /User:zep"));   // starts loading at once
//   HRESULT hr = main->Execute(Bstr("/PROFILE:Nightly /VERBOSE:2"));
//   // FAILED(hr): GetErrorInfo holds the run's status as text
//
// Run state. One run at a time: Init, Execute and the configuration load
// refuse (Fatal 5112) while a run is active. A run is active from the moment
// an Execute claims it at its entry (under globalCSection, so two
// concurrent calls cannot both start) until it returns, and while the
// profile runner counts runs in (IsRunning(bool)). The abort flag is set by
// AbortExecution, a slave's SetAbort, every caught exception and every
// Throw, and cleared when an Execute ends and by Init: an abort that comes
// after Init, before or while Execute waits for Init's load, stops the run
// that Execute then starts, before its first step. The runner tests it
// between steps. Execute waits for the load that Init started before it
// claims the run; when that load failed, Execute answers its failure,
// otherwise it loads for itself when needed. What
// aborts a run from outside (AbortExecution, the console's signals, a call
// to a client's sink that failed) is kept with it and noted in the jobs it
// cancels; a failed call also fails the Execute it comes in.
//
// Statuses become HRESULTs in CheckStatus: E_FAIL for Error and Fatal, else
// S_OK; anything not Ok is printed (unless the job log has it already,
// 5162) and set as the thread's error info. Null out-pointers answer
// E_POINTER.
//
// Output. While the object lives, text flushed by OutStream, WrnStream and
// ErrStream reaches the client as OnOutput events (tab 0, kind 0, 1, 2),
// through the output queue that the slaves' lines take too, so a client
// sees every line in the order it was written; a warning or error line also
// goes into the job log (the server job). Execute answers once every line
// of its run has reached the clients.
//
// Configuration. The object keeps one configuration, loaded through the
// adapter named by ADAPTER (default "OleDB") on the connection "ZEPConfig"
// with the adapter's connect properties from the options, together with its
// snapshot, the job log and the script work the options ask for
// (DELETESCRIPT and IMPORTSCRIPT once per process, EXPORTSCRIPT and
// VALIDATE at every load). It is loaded again when none is loaded or the
// database's SCHEMA_VERSION changed (ServerMainLoad.cpp). An abort cuts a
// load's wait for the database (another process holds it locked) as it
// cuts the job log's: a step of the load still waiting two seconds after
// the abort (or after it began, when it began later) gives up, the load
// fails, and its status is led by the abort's cause.
//
// Job log. A run opens a job per profile or group and a job action per
// step; the main process has a job of its own (the server job), opened on
// demand and kept across reloads. Ending a job folds its status into the
// run's error level: Warning 1, Error 2, Fatal 3 (ServerMainLog.cpp).
//
// Scripts. Each load makes the process's script cache (ZEPServerCache) on
// the new configuration; it goes with the configuration. Through it
// ValidateScript and VALIDATE check scripts, and the connections this
// process opens (meta information) run their connection scripts. The profile run is
// the runner's (ServerRun.h, through RunHost in ServerMainRun.cpp); the load
// is ServerMainLoad.cpp's. Tests stand in for the run and the load through
// the hooks ...ForTesting, and for the script work through SetScriptEntries.
//
// Locks, in the order of ZEPLockOrder.h: loaderCSection the loader thread;
// globalCSection the run state, the abort flag's waiters and the verbose
// level of a run (and the configuration load); logCSection the job log;
// csErrorLevel_ the error level; idCSection the slave ids and names,
// slaveCSection the slave set and initCSection the option text of Init
// (leaves). The configuration connection's lock (ZEPLogObject::
// GetDatabaseLock, also taken by the check of the schema version) comes
// after the job log's own lock. No lock is held while a slave is called. The abort flag is
// atomic: setting it never waits for a load that holds globalCSection.
#ifndef ZEPSERVER_SERVERMAIN_H
#define ZEPSERVER_SERVERMAIN_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ServerCache.h"
#include "ServerRunReport.h"
#include "ServerScripts.h"
#include "ZEP.h"
#include "ZEPLockOrder.h"
#include "ZEPOutStream.h"
#include "ZEPServerInterfaces.h"
#include "ZEPStatus.h"
#include "comrt/connpoint.h"
#include "comrt/errorinfo.h"
#include "comrt/object.h"
#include "comrt/ptr.h"
#include "mvcore/os_sync.h"

class MVCommandLine;
class ZEPServerOutput;
class ZEPLogJob;
class ZEPLogJobAction;
class ZEPServerLog;
class ZEPAdapter;
class ZEPData;
template <class T>
class ZEPCollection;
class ZEPProperty;
namespace ServerCfg {
class Action;
class Cfg;
class Profile;
class SnapshotStream;
}  // namespace ServerCfg

class ZEPServerMain final : public com::Object<IZEPServerMain, ISupportErrorInfo, IConnectionPointContainer> {
 public:
  // The ProgID under which error info names the object.
  static constexpr const char* kProgID = "ZEPServer.ZEPServerMain.1";
  // The level of a run that failed as a call (nothing of it ran, or the job
  // log could not record it): the console's exit code 4, Execute's E_FAIL.
  static constexpr long kRunFailed = 4;

  // Attaches the stream handlers and withdraws the slave class of this
  // process. Made with one reference.
  ZEPServerMain();

  // Adds a reference unless the last one is already gone; for the factory
  // that hands out the process's one object.
  bool TryAddRef();

  // IZEPServerMain
  HRESULT Init(BSTR InitStr) override;
  HRESULT Execute(BSTR Profile) override;
  HRESULT GetMetaInformation(int32_t CompInstanceId, ZEPMetaInfo* MetaInfo) override;
  HRESULT GetMetaInformationByName(BSTR CompInstanceName, ZEPMetaInfo* MetaInfo) override;
  HRESULT get_ThreadName(uint32_t prmId, BSTR* prmServerName) override;
  // S_FALSE when every job of the run had closed already: the abort stopped
  // nothing of it.
  HRESULT AbortExecution() override;
  HRESULT ValidateScript(BSTR prmCode, BSTR* prmError) override;
  HRESULT GetVersionInfo(BSTR* prmVersionInfo) override;
  HRESULT IsRunning(VARIANT_BOOL* prmIsRunning) override;
  HRESULT GetJobId(int32_t* prmJobId) override;
  HRESULT GetInternalVersion(int32_t* prmVersionId) override;

  // ISupportErrorInfo: S_OK for IZEPServerMain only.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  // IConnectionPointContainer: one point, IZEPServerMainEvents.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

  // The console run: loads the configuration with prmArgs as options and
  // runs the profile named by PROFILE (nothing when there is none). The run's
  // level goes to prmErrorLevel (kRunFailed when it failed as a call, as
  // ConcludeRun decides); the status is printed as CheckStatus does and
  // returned.
  ZEPStatus Execute(const MVCommandLine& prmArgs, long& prmErrorLevel);

  // Sets the abort flag, then asks every connected slave to abort. Every
  // slave is called, also when one fails; the failures come back as Fatal
  // 3016 statuses.
  ZEPStatus SetAbortExecution();
  // A slave asks for the abort: its open job action is marked fatal, then
  // everything aborts as above.
  ZEPStatus SetAbortExecution(int prmSlaveId);
  bool GetAbortExecution();
  // The run is aborted from outside: prmCause (ServerMsg::AbortedBySigint,
  // AbortedBySigterm, AbortedByClient) goes into the note of every job the
  // abort cancels, the first cause of a run being the one kept; then
  // everything aborts as SetAbortExecution() does, the slaves told on a
  // thread of their own: the caller (a signal's handler) does not wait for
  // a slave that does not answer, and can end the run at once meanwhile.
  ZEPStatus AbortRun(int prmCause);
  // A client's call failed (an OnOutput of its sink): the run is aborted
  // with prmCause (Fatal 5285, which names the call) as its cause, as
  // above. The failure is kept until an Execute answers it: a run that
  // begins after it stops at once, and Execute fails with it even when it
  // came once the run's jobs had ended (which it leaves as they are).
  ZEPStatus AbortRun(const ZEPStatus& prmCause);
  // The Fatal status of that cause; empty when nothing from outside aborted
  // the run.
  ZEPStatus GetAbortCause();
  // The run ends at once (a second Ctrl-C), not when its steps reach their
  // next object: the run is aborted for prmCause without asking the slaves
  // (they were asked, and are not done), and every slave's process is
  // ended, so that its open batch rolls back (as for a gone main process)
  // and every call on it fails at once; the run's threads then close the
  // steps and jobs still open, cancelled with the cause, as for slaves that
  // ended. Answers whether a job of a profile was still open or the
  // configuration loading: whether the end cut something of the run. From
  // any thread; a second call only answers.
  //
  // Before a slave is ended it is asked to end at once (EndAtOnce): it
  // commits nothing more and hands on the rows of what it committed. A
  // slave that does not answer its channel for a second is ended without
  // them; its step's note says that its last batch may be missing from the
  // job log (LoggedItsBatchesAtEnd). Then a load of the configuration
  // waits no more, and the processes of every slave end, those still
  // starting too. The rows that close the steps and jobs keep the grace
  // that an abort leaves every job-log call (CutDatabaseWaits).
  bool EndRunAtOnce(int prmCause);
  // The run is being ended at once (EndRunAtOnce, until Execute ends).
  bool IsEndingAtOnce();
  // Every job the claimed run opened has closed: an abort from now on stops
  // nothing of it (AbortExecution answers S_FALSE then).
  bool RunJobsClosed() const { return runJobsClosed.load(); }
  // A job of the claimed run has been written to the job log: one that an
  // end at once cut before (its load, its job's first row) has none to
  // point to.
  bool RunJobWritten() const { return runJobWritten.load(); }
  // The id of a job of the claimed run whose row is in the job log but
  // whose end could not be written (the log broke: a database locked past
  // the grace of an aborted run's calls): it stays open there. 0 for none.
  long RunJobLeftOpen() const { return runJobLeftOpen.load(); }
  // The line that says so, without the program's name: "the run was ended
  // at once, but its job <id> could not be closed: ...".
  static std::string JobLeftOpenLine(long prmJobId);
  // Whether prmSlave answered the end at once with every row of its
  // committed batches in the job log.
  bool LoggedItsBatchesAtEnd(IZEPServerSlave* prmSlave);

  // A run is active: claimed by an Execute, or counted in by the runner.
  bool IsRunning();
  // The runner counts a run in (true) or out (false).
  void IsRunning(bool prmRunning);

  // The slaves connected at this moment (borrowed references).
  void AddSlave(IZEPServerSlave* prmSlave);
  void DeleteSlave(IZEPServerSlave* prmSlave);

  // Slave ids of a run: ResetSlaveIds starts a run with id 0, the main
  // process; GetServerName answers the name recorded for an id, "" for none.
  void ResetSlaveIds();
  std::string GetServerName(int prmSlaveId);

  // Turns a failed call on a slave into a raised status (and aborts the
  // run): the slave's own error description as a Fatal status when it
  // gives one, else Error 5090 with the COM error's Fatal 3016.
  void ValidateCOMStatus(HRESULT prmResult, IUnknown* prmObject, REFIID prmIid);

  // The handler entry of the three stream handlers.
  void OnOutput(const ZEPOutStream& prmStream, const char* prmText);

  // The server's name (message 5001).
  static std::string Name();

  // The error level of the current run (0 to 3).
  void SetErrorLevel(long prmLevel);
  long GetErrorLevel();

  // --- Job log (the profile runner, the back channel) ---
  // Opens a job: of one run of a profile or group, or with a null profile
  // the server job (key -1), reopening the row prmJobId when it exists.
  // Written at once. Null while no configuration is loaded. prmKeyP gets
  // the job's key: each run of a profile or group has a key of its own
  // (from 1 up, never -1), so that two runs of one profile at once (a
  // profile reached through two members of a concurrent group) are two
  // jobs, each with its own actions.
  ZEPLogJob* AddLogJob(const ServerCfg::Profile* prmProfile, long prmJobId, int* prmKeyP = nullptr);
  // Ends the open job of prmKey (nothing when none): exec status, end time;
  // a status that is not Ok goes into its Note and gets the marker 5162;
  // the job's status raises the error level; written, then closed.
  void EndLogJob(int prmKey, int prmExecStatus, ZEPStatus& prmStatus);
  // Opens the job action of a step of slave prmSlaveId, under the open job
  // of prmJobKey (the run of the profile the step belongs to); null when
  // that job is not open. A disabled action is recorded as Information
  // with the note 5101.
  ZEPLogJobAction* AddLogAction(int prmJobKey, int prmSlaveId, const ServerCfg::Action& prmAction);
  // Ends the open job action of the slave: end time, written, closed.
  void EndLogAction(int prmSlaveId);
  // The open job of prmKey; for -1 the server job, opened when needed.
  ZEPLogJob* GetLogJobP(int prmKey);
  // The open job action of the slave, or null.
  ZEPLogJobAction* GetLogActionP(int prmSlaveId);
  // AddLogJob for a caller that holds logCSection: prmWritten gets the
  // outcome of the write, which the caller reports (ReportJobLogWrite)
  // once it has released logCSection.
  ZEPLogJob* OpenLogJob(const ServerCfg::Profile* prmProfile, long prmJobId, ZEPStatus& prmWritten,
                        int* prmKeyP = nullptr);
  // Prints a job-log write that failed; called with logCSection released.
  // A log that cannot be written at all (broken) is reported once, by the
  // first caller that meets it, and not again.
  void ReportJobLogWrite(const ZEPStatus& prmWritten);
  // prmStatus led by the cause of the run's abort (GetAbortCause) when the
  // run is aborted and prmStatus does not hold it already; else prmStatus.
  ZEPStatus LedByAbort(const ZEPStatus& prmStatus);

  // --- Configuration (ServerMainLoad.cpp) ---
  // The loaded configuration, null when none (owned by this object).
  ServerCfg::Cfg* GetConfigP() const { return configP.get(); }
  // The configuration snapshot of the loaded configuration, null when none.
  ServerCfg::SnapshotStream* GetSnapshotP() const { return bufferP.get(); }
  // The SCHEMA_VERSION of the loaded configuration; -1: load again.
  int GetCurrentSchema();

  // The script work of a load, done by the script import, export and
  // cache; an entry that is not set answers an error (Ok for the cache).
  // Every entry is set from the start to the real work.
  struct ScriptEntries {
    std::function<ZEPStatus(ServerCfg::Cfg&)> deleteScripts = ServerCfg::DeleteScriptsEntry;
    std::function<ZEPStatus(ServerCfg::Cfg&, const std::string& prmDirectory, bool prmForce, bool prmDatabaseEdit)>
        importScripts = ServerCfg::ImportScriptsEntry;
    std::function<ZEPStatus(ServerCfg::Cfg&, const std::string& prmDirectory)> exportScripts =
        ServerCfg::ExportScriptsEntry;
    // Makes the script cache of a new configuration.
    std::function<ZEPStatus(ZEPServerMain&, ServerCfg::Cfg&)> initializeCache = MakeScriptCache;
    // Checks every cached script (VALIDATE).
    std::function<ZEPStatus(ZEPServerMain&)> validateScripts = ValidateCachedScripts;
  };
  static void SetScriptEntries(const ScriptEntries& prmEntries);
  // Forgets that the scripts were deleted and imported in this process.
  static void ResetScriptOnceForTesting();

  // The script cache of the loaded configuration, null when none (owned by
  // this object; used under the lock of the loads).
  ZEPServerCache* GetScriptCacheP() const { return serverCacheP.get(); }
  // The real script work of a load: makes the script cache of prmCfg
  // (fully initialised: its server, its callbacks, the global scripts), and
  // checks every script of the configuration through it.
  static ZEPStatus MakeScriptCache(ZEPServerMain& prmMain, ServerCfg::Cfg& prmCfg);
  static ZEPStatus ValidateCachedScripts(ZEPServerMain& prmMain);

  // Test hooks standing in for the configuration load and the profile run;
  // an empty function removes the hook.
  using LoadHook = std::function<ZEPStatus()>;
  using RunHook = std::function<ZEPStatus(ZEPServerMain&, const std::string& prmProfile)>;
  static void SetLoadHookForTesting(LoadHook prmHook);
  static void SetRunHookForTesting(RunHook prmHook);
  // Init's background load, started now and waited for.
  void LoadInBackgroundForTesting() {
    LoadSchemaInThread();
    JoinLoader();
  }
  // Waits for the load that Init started.
  void JoinLoaderForTesting() { JoinLoader(); }

  // The usage lines of the connect properties and the run options: a line
  // "Usage: <server name>", then a tab-indented line per option.
  static std::string UsageText(const ZEPCollection<ZEPProperty>& prmProperties);
  // The environment variable that gives the configuration database's
  // password when the options hold none.
  static constexpr const char* kPasswordVariable = "ZEPPASSWORD";

 private:
  // Hands the text of one stream to OnOutput.
  class StreamHandler : public ZEPOutStream::Handler {
   public:
    StreamHandler(ZEPOutStream& prmStream, ZEPServerMain& prmOwner);
    ~StreamHandler() override;
    void OnOutput(const char* prmText) override;

   private:
    ZEPServerMain& owner;
  };

  // What the script cache asks of the main process: its abort.
  class CacheProcess final : public ZEPServerCache::Process {
   public:
    explicit CacheProcess(ZEPServerMain& prmOwner) : owner(prmOwner) {}
    void AbortExecution() override { owner.SetAbortExecution(); }

   private:
    ZEPServerMain& owner;
  };

  ~ZEPServerMain();

  // Loads the configuration when none is loaded or it changed; prmOptions
  // null: the options of the last Init. prmOwnClaim: the caller is the
  // Execute that holds the run claim.
  ZEPStatus LoadSchemaIfNeeded(bool prmValidateMeta, const MVCommandLine* prmOptions, bool prmOwnClaim);
  // The load itself, under globalCSection.
  ZEPStatus LoadSchema(bool prmValidateMeta, const MVCommandLine& prmOptions, bool prmOwnClaim);
  // Whether the configuration must be loaded: none loaded, or the
  // database's SCHEMA_VERSION differs from the loaded one.
  bool IsNewSchema(bool prmValidateMeta);
  // A system parameter's value (PARAMVALUE of the row whose type is named
  // prmKey); with prmUpdate raised by one in the database. Throws (and
  // aborts) a Fatal 5135 or 5136 when the rows are missing.
  ZEPData GetSchemaVersion(const std::string& prmKey, bool prmUpdate);
  // The same without the throw: what went wrong is added to prmStatus,
  // with the library's pending errors.
  ZEPData ReadSystemParameter(const std::string& prmKey, bool prmUpdate, ZEPStatus& prmStatus);
  // Throws Fatal 5125 unless the database's VERSION is this server's.
  void ValidateSchemaVersion();
  // Drops the configuration, its snapshot, the job log and the script cache.
  void ReleaseConfig();
  // The usage lines of a console run (UsageText a line at a time, then an
  // empty one), as the load tells them on ErrStream.
  static std::vector<std::string> UsageLines(const ZEPCollection<ZEPProperty>& prmProperties);
  // Writes the lines that say why a load failed to ErrStream, once: a
  // run's load (prmOwnClaim) that fails with the very lines of the load
  // before it, made for no run (Init's, a meta request's), leaves them out,
  // as Execute leaves out the status they explain.
  void TellLoadLines(const std::vector<std::string>& prmLines, bool prmOwnClaim);
  // Starts the background load of Init (waiting for an earlier one first).
  void LoadSchemaInThread();
  void JoinLoader();
  // The failure of Init's load, taken by the Execute that follows it
  // (empty when that load did not fail, or another load came since).
  ZEPStatus TakeInitLoadFailure();
  // The waits of a load, cut once the run is aborted: an outermost load
  // begins (WatchLoad) and ends (UnwatchLoad); each of its steps begins
  // (LoadStepBegins). A step that has not ended kLoadGrace after it
  // began, or after the abort when that came later, waits for the
  // database (another process holds it locked): from then on until the
  // load ends no database call of the process waits
  // (ZEPAdapter::gCancelCallsUntilWithdrawn), so the load fails at once.
  // That lasting cancel is the load's: no other part of this process puts
  // one in force, so nothing else can withdraw it under the load, nor the
  // load withdraw another's. CutLoadsAtOnce leaves a load no grace (an end
  // at once, the process's end), until ClearAbort.
  void WatchLoad();
  void LoadStepBegins();
  void UnwatchLoad();
  void CutLoadsAtOnce();
  // Under loadWatchCSection: starts the thread that cuts the load's
  // waits once its grace has passed (one per load).
  void ArmLoadCutter();
  // Runs the profile or profile group of that name.
  ZEPStatus RunProfile(const std::string& prmProfile);
  // The profile runner, and the hosts it and the queues use
  // (ServerMainRun.cpp): made by the constructor, stopped (the queues
  // drained) and deleted by the destructor before the job log goes.
  class RunHost;
  class OutputHost;
  ZEPStatus RunProfileWithRunner(const std::string& prmProfile);
  // Why the job log cannot be written; empty while it can (or there is none).
  ZEPStatus JobLogBroken();
  void StartRunHosts();
  void StopRunHosts();
  // Claims the run for an Execute; false (nothing changed) when one is active.
  bool ClaimRun();
  void ReleaseRun();

  HRESULT CheckStatus(const ZEPStatus& prmStatus);
  void ExceptionHandler(const char* prmFile, unsigned prmLine, ZEP::ExceptionType prmType, const void* prmException,
                        ZEPStatus& prmStatus);
  [[noreturn]] void Throw(const ZEPStatus& prmStatus);
  void OpenConsole();
  std::string GetInitString();
  // Queues one line for the clients (job, job action, tab, kind, text).
  void Output(int prmJobId, int prmJobActionId, int prmTabId, int prmType, const char* prmText);
  // The run is aborted: prmCause kept when it is the first (0: none given),
  // the flag set, the waits of the job log and of a load cut (once their
  // grace has passed). Calls no slave.
  void MarkAborted(int prmCause);
  // The slaves connected now, each with a reference of its own.
  std::vector<com::Ptr<IZEPServerSlave>> SlavesNow();
  void CountOpenProfileJobs() { openProfileJobs = static_cast<int>(jobPMAP.size() - jobPMAP.count(-1)); }
  // The abort of a run that has ended (or of a request Init replaces) is
  // forgotten: the flag and its cause.
  void ClearAbort();
  // SetAbortExecution() on the teller thread (AbortRun); JoinTeller waits
  // for it.
  void TellSlavesToAbort();
  void JoinTeller();
  // The failed call of AbortRun(status), taken: Execute answers it once.
  ZEPStatus TakeFailedCall();
  // One line of what a run that did not end cleanly tells (kind 1 warning,
  // 2 error): on standard error in the console run, whatever the verbose
  // level, and to the clients; never into a job's note (the job log holds
  // what it tells).
  void Report(int prmKind, const std::string& prmLine);
  // The lines that end a run of error level prmLevel (ZEPServerRunReport);
  // none when the job log could not be written.
  void ReportRun(long prmLevel);
  // How a run ends for its caller, decided here for both Executes (the
  // console's exit code, a client's HRESULT): the run fails as a call
  // (answers 4; Execute E_FAIL) when nothing of it ran (its configuration
  // could not be loaded, no profile of its name, no step of its jobs began:
  // an empty profile or group, a profile that cannot be planned), when its
  // status is an error that no job holds, when a call to its client failed,
  // or when the job log could not record it. Otherwise it answers the
  // run's level, its jobs' (0 to 3), and the call succeeds: what a job holds
  // of a failed run is shown once as error lines, then the run's closing
  // lines (ReportRun), so that a client reads from the lines what the
  // console's operator reads. prmRan: the run's profile was run. Takes the
  // library's pending errors and the failed call into prmStatus.
  long ConcludeRun(ZEPStatus& prmStatus, bool prmRan);

  using PlainLock = os_ranked_mutex<std::mutex>;
  using RecursiveLock = os_ranked_mutex<std::recursive_mutex>;

  PlainLock initCSection{ZEPLockOrder::ServerLeaf};  // guards initStr, initLoadFailure, shownLoadLines
  std::string initStr;
  // The failure of Init's load, as it was told, for the Execute that
  // follows: one that waited for that load answers it instead of loading
  // again (a database locked from the start costs one busy time-out), and
  // one whose own load fails the same way does not tell it again. Empty
  // when it did not fail, or a later load has been made.
  ZEPStatus initLoadFailure;
  // The lines that said why the last load made for no run failed (the
  // missing connect property and the usage lines); empty when it told none
  // or a run's load has been told since (TellLoadLines).
  std::vector<std::string> shownLoadLines;

  PlainLock loaderCSection{ZEPLockOrder::Loader};  // guards loaderThread
  std::thread loaderThread;

  PlainLock tellerCSection{ZEPLockOrder::ServerLeaf};  // guards the three below
  std::thread teller;
  bool tellerRunning = false;
  bool tellAgain = false;

  PlainLock idCSection{ZEPLockOrder::ServerLeaf};
  int currentSlaveId = 0;
  std::map<int, std::string> serverNameMAP;

  RecursiveLock globalCSection{ZEPLockOrder::Global};
  std::atomic<bool> abort{false};
  std::atomic<int> abortCause{0};  // the message of AbortRun's cause, 0 for none
  // The end at once: under way, and whether it cut something of the run
  // (Execute answers ZEPSERVER_E_ENDEDATONCE then, ZEPSERVER_E_ENDEDBEFOREJOB
  // when no job of it was written); both cleared with the abort. The loads
  // running now, which it cuts.
  std::atomic<bool> endingAtOnce{false};
  std::atomic<bool> cutAtOnce{false};
  std::atomic<int> loadsRunning{0};
  // The load that Init started has not ended (from before its thread runs).
  std::atomic<bool> initLoading{false};
  // Jobs of profiles being opened (their first row waits for the database).
  std::atomic<int> openingProfileJobs{0};
  // The grace an abort leaves a step of a load (as a call of the job log).
  static constexpr std::chrono::milliseconds kLoadGrace{2000};
  PlainLock loadWatchCSection{ZEPLockOrder::ServerLeaf};  // guards the six below
  std::condition_variable_any loadWatchChanged;
  int loadsWatched = 0;  // the nesting of the load that runs (0: none)
  bool loadsCutAtOnce = false;  // CutLoadsAtOnce, until ClearAbort
  std::chrono::steady_clock::time_point loadStepBegan;
  bool loadWaitsCut = false;  // the cutter has cut the calls of the load
  std::thread loadCutter;
  // How long a slave has to answer its channel's question before an end at
  // once ends it; how long the end waits for slaves that are there.
  static constexpr int64_t kSlaveAnswerMs = 1000;
  static constexpr std::chrono::seconds kEndAtOnceLongest{30};
  // Jobs of profiles open now: jobPMAP but the server job, read without
  // logCSection; CountOpenProfileJobs sets it after each change of the map.
  std::atomic<int> openProfileJobs{0};
  // Every job the claimed run opened has closed: nothing of the run is left
  // to abort. Set as its last job closes; cleared as a job opens, as a run
  // is claimed and with the abort.
  std::atomic<bool> runJobsClosed{false};
  // A job of the claimed run has a row in the job log (a write of it
  // succeeded): cleared as a run is claimed.
  std::atomic<bool> runJobWritten{false};
  // RunJobLeftOpen: cleared as a run is claimed.
  std::atomic<long> runJobLeftOpen{0};
  // The jobs the claimed run opened, and the steps it began (a step whose
  // slave could not start began too): a run whose jobs began no step ran
  // nothing (ConcludeRun). Cleared as a run is claimed.
  std::atomic<int> runJobsOpened{0};
  std::atomic<int> runStepsBegun{0};
  PlainLock causeCSection{ZEPLockOrder::ServerLeaf};  // guards failedCall
  ZEPStatus failedCall;  // a client's call that failed, until an Execute answers it
  int currentSchema = -1;
  int currentMetaSchema = -1;
  std::unique_ptr<ServerCfg::Cfg> configP;
  std::unique_ptr<ServerCfg::SnapshotStream> bufferP;
  // After configP: it refers to the configuration, and goes first.
  CacheProcess cacheProcess{*this};
  std::unique_ptr<ZEPServerCache> serverCacheP;
  int runningProfiles = 0;
  bool executing = false;  // an Execute holds the run

  RecursiveLock logCSection{ZEPLockOrder::JobLog};
  std::map<int, ZEPLogJob*> jobPMAP;              // open jobs by key (borrowed from the log)
  int lastJobKey = 0;                             // the key of the last job of a run opened
  std::map<int, ZEPLogJobAction*> jobActionPMAP;  // open job actions by slave id
  std::set<int> jobsWithRow;  // the open jobs of jobPMAP whose first row was written
  std::unique_ptr<ZEPServerLog> serverLogP;
  ZEPLogJob* serverLogJobP = nullptr;

  PlainLock slaveCSection{ZEPLockOrder::ServerLeaf};  // also guards loggedAtEnd
  std::set<IZEPServerSlave*> slaveSet;
  // The slaves that answered an end at once with their rows in the job log.
  std::set<IZEPServerSlave*> loggedAtEnd;

  PlainLock csErrorLevel_{ZEPLockOrder::ErrorLevel};
  long lErrorLevel_ = 0;

  // What the current run tells when it does not end cleanly.
  ZEPServerRunReport runReport;
  // The process is the console run: its report goes to standard error.
  std::atomic<bool> consoleRun{false};

  com::ConnectionPoint eventsPoint;

  // Owned; ServerMainRun.cpp makes and deletes them.
  RunHost* runHostP = nullptr;
  OutputHost* outputHostP = nullptr;
  ZEPServerOutput* serverOutputP = nullptr;

  // Last, so that they attach when everything else is made and detach first.
  std::unique_ptr<StreamHandler> outMsg;
  std::unique_ptr<StreamHandler> errMsg;
  std::unique_ptr<StreamHandler> wrnMsg;
};

#endif  // ZEPSERVER_SERVERMAIN_H
