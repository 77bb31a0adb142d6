// ZEPServerOutput and ZEPServerSlaveCallback.
#include "ServerOutput.h"

#include <type_traits>
#include <utility>
#include <vector>

#include "MessageManager.h"
#include "ZEPExceptionHandler.h"
#include "ZEPOutStream.h"
#include "comrt/apartment.h"
#include "comrt/bstr.h"
#include "comrt/connpoint.h"
#include "comrt/errorinfo.h"
#include "comrt/hresult.h"
#include "comrt/ptr.h"
#include "mvcore/MVDebug.h"
#include "mvcore/MVFunction.h"
#include "mvcore/MVThread.h"

namespace {

// A BSTR's bytes as they are (null reads as empty; embedded zeros stay).
std::string Narrow(BSTR prmText) { return prmText ? std::string(prmText, SysStringLen(prmText)) : std::string(); }

// The job status of a warning or error line.
constexpr int kStatusWarning = 2;
constexpr int kStatusError = 3;
constexpr int kStatusInformation = 1;
constexpr int kStatusFatal = 4;

// Set while this thread writes a failure to the output streams: a stream
// handler may queue the text again, and a failure of that queuing must not
// be printed once more (it would never end).
thread_local bool tReporting = false;
// Set while this thread writes a line into the job log.
thread_local bool tNoting = false;
// Set while this thread shows lines the job log holds already.
thread_local bool tUnlogged = false;
// Set while the output worker reports a client's call that failed: the
// warnings and errors it writes reach no client (tab -1), so that none goes
// to the failing sink again. Plain lines pass: the error stream's handler
// flushes the output stream first, which may hand this thread the text of
// others.
thread_local bool tHidden = false;

// The text of the exception being handled: its status's message, and the
// words of an exception that is no status of the system's.
std::string CaughtText() {
  ZEPStatus failure;
  try {
    throw;
  }
  ZEP_CATCH_ALL(failure)
  std::string text = failure.GetMsg() != nullptr ? failure.GetMsg() : "";
  const ZEPData detail = failure.HasContext() ? failure.GetContext("Detail") : ZEPData();
  if (detail.GetType() != ZEP::Undefined && !detail.IsNull()) text += ": " + detail.AsString("");
  return text;
}

}  // namespace

// What became of the rows of one call of a slave. The logging worker marks
// the group lost before it counts the rows handed on; a waiter reads it
// once they are.
class ZEPServerOutput::LoggedGroup {
 public:
  // The first reason stays.
  void Lose(const std::string& prmWhy) {
    if (lost.load()) return;
    why = prmWhy;
    lost.store(true);
  }

  uint64_t mark = 0;    // WaitLogging's mark of its last row
  bool queued = false;  // false: the queues had stopped
  std::atomic<bool> lost{false};
  std::string why;      // written before lost is set, read after
};

ZEPServerOutput::UnloggedLines::UnloggedLines() : previous(tUnlogged) { tUnlogged = true; }
ZEPServerOutput::UnloggedLines::~UnloggedLines() { tUnlogged = previous; }

// One worker and what waits for it. The thread handle is shared so that a
// Stop can join it outside the lock while a restart replaces it.
struct ZEPServerOutput::Worker {
  MVSynchronizedCriticalSection cs;  // outputCSection / loggingCSection: the entries and `queued`
  uint64_t queued = 0;               // entries ever queued, under cs

  std::mutex lock;                   // the fields below
  std::condition_variable changed;   // handed grew or the worker ended
  bool running = false;              // a thread exists that has not ended its loop
  std::shared_ptr<MVThread> thread;
  uint64_t handed = 0;               // entries handed on or dropped
  bool releasing = false;            // ReleaseLogging drains: failures are counted, nothing aborts
  unsigned long failedInRelease = 0;
  uint64_t wakeAt = UINT64_MAX;      // the lowest `handed` a waiter needs
  void (ZEPServerOutput::*body)() = nullptr;

  // One more entry handed on or dropped. Waiters are woken only when one
  // of them has what it waits for, not for every line.
  void HandedOne() {
    bool wake;
    {
      std::lock_guard<std::mutex> guard(lock);
      ++handed;
      wake = handed >= wakeAt;
      if (wake) wakeAt = UINT64_MAX;
    }
    if (wake) changed.notify_all();
  }
  // Returns once `handed` reaches prmTarget (true) or the worker has ended.
  bool WaitHanded(uint64_t prmTarget) {
    std::unique_lock<std::mutex> guard(lock);
    while (handed < prmTarget && running) {
      if (prmTarget < wakeAt) {
        wakeAt = prmTarget;
        // A worker that holds entries back for a group sleeps on cs: woken,
        // it sees that they are needed (cs comes before lock).
        guard.unlock();
        cs.Lock();
        cs.PostUnlock();
        guard.lock();
        continue;
      }
      changed.wait(guard);
    }
    return handed >= prmTarget;
  }
};

// A queue: first in, first out. A deque, because the worker takes from the
// front and a vector would move every other entry each time.
template <class Entry>
struct ZEPServerOutput::Queue {
  std::deque<Entry> entries;  // under the worker's cs
};

ZEPServerOutput::ZEPServerOutput(ZEPServerOutputMain* prmServerMainP)
    : serverMainP(prmServerMainP),
      serverSlaveP(nullptr),
      outputQ(std::make_unique<Queue<OutputInfo>>()),
      loggingMainQ(std::make_unique<Queue<LoggingInfoMain>>()),
      loggingSlaveQ(std::make_unique<Queue<LoggingInfoSlave>>()),
      outputW(std::make_unique<Worker>()),
      loggingW(std::make_unique<Worker>()) {
  outputW->body = &ZEPServerOutput::OutputThreadMain;
  loggingW->body = &ZEPServerOutput::LoggingThreadMain;
}

ZEPServerOutput::ZEPServerOutput(ZEPServerOutputSlave* prmServerSlaveP)
    : serverMainP(nullptr),
      serverSlaveP(prmServerSlaveP),
      outputQ(std::make_unique<Queue<OutputInfo>>()),
      loggingMainQ(std::make_unique<Queue<LoggingInfoMain>>()),
      loggingSlaveQ(std::make_unique<Queue<LoggingInfoSlave>>()),
      outputW(std::make_unique<Worker>()),
      loggingW(std::make_unique<Worker>()) {
  outputW->body = &ZEPServerOutput::OutputThreadSlave;
  loggingW->body = &ZEPServerOutput::LoggingThreadSlave;
}

ZEPServerOutput::~ZEPServerOutput() { Stop(); }

// Starts a thread for prmWorker unless one runs. A thread that ended is
// joined before its handle is replaced: it has left its loop and takes no
// lock any more, so the join is short and safe under the queue's section.
void ZEPServerOutput::StartWorker(Worker& prmWorker) {
  std::shared_ptr<MVThread> old;
  {
    std::lock_guard<std::mutex> guard(prmWorker.lock);
    if (prmWorker.running) return;
    old = prmWorker.thread;
  }
  if (old) old->Join();
  std::lock_guard<std::mutex> guard(prmWorker.lock);
  if (prmWorker.running) return;
  prmWorker.running = true;
  prmWorker.thread = std::make_shared<MVThread>(
      MVReferenceCount<MVFunction>(new MVMethodVoid0Arg<ZEPServerOutput>(this, prmWorker.body)));
  prmWorker.thread->Start();
}

void ZEPServerOutput::Start() {
  MVExecBlock block("ZEPServerOutput::Start");
  {
    std::lock_guard<std::mutex> guard(serverMainLock);
    stopped = false;
  }
  StartWorker(*outputW);
  StartWorker(*loggingW);
}

// Hands on what is queued and ends the worker: starts it again when it
// ended with entries left (each failure costs one entry, so this ends),
// wakes it and joins it. `stopped` is set, so the worker leaves once its
// queue is empty.
void ZEPServerOutput::Drain(Worker& prmWorker) {
  for (;;) {
    prmWorker.cs.Lock();
    bool pending;
    {
      std::lock_guard<std::mutex> guard(prmWorker.lock);
      pending = prmWorker.handed < prmWorker.queued;
    }
    if (pending) StartWorker(prmWorker);
    prmWorker.cs.PostUnlock();
    std::shared_ptr<MVThread> thread;
    {
      std::lock_guard<std::mutex> guard(prmWorker.lock);
      thread = prmWorker.thread;
    }
    if (thread) thread->Join();
    if (!pending) return;
  }
}

void ZEPServerOutput::Stop() {
  MVExecBlock block("ZEPServerOutput::Stop");
  // Both sections, in their order, so that nothing is queued meanwhile.
  outputW->cs.Lock();
  loggingW->cs.Lock();
  {
    std::lock_guard<std::mutex> guard(serverMainLock);
    stopped = true;
  }
  outputW->cs.PostUnlock();
  loggingW->cs.PostUnlock();
  Drain(*outputW);
  Drain(*loggingW);
}

// Waits until everything queued before the call has been handed on or
// dropped, or the worker has ended (what it left waits for a restart).
// Counting, not "the queue is empty": under steady producers the queue is
// never empty, but the entries before the call are handed on in time.
bool ZEPServerOutput::WaitHandedOn(Worker& prmWorker) {
  prmWorker.cs.Lock();
  const uint64_t target = prmWorker.queued;
  prmWorker.cs.Unlock();
  return WaitHandedUpTo(prmWorker, target);
}

bool ZEPServerOutput::WaitHandedUpTo(Worker& prmWorker, uint64_t prmTarget) {
  {
    // Asked for before the worker is woken: a worker that holds entries back
    // for a group settles them at once. Nothing to wait for: no lock of the
    // queue is taken (a transfer asks at every object).
    std::lock_guard<std::mutex> guard(prmWorker.lock);
    if (prmWorker.handed >= prmTarget || !prmWorker.running) return prmWorker.handed >= prmTarget;
    if (prmTarget < prmWorker.wakeAt) prmWorker.wakeAt = prmTarget;
  }
  prmWorker.cs.Lock();
  prmWorker.cs.PostUnlock();
  return prmWorker.WaitHanded(prmTarget);
}

bool ZEPServerOutput::WaitLogging(uint64_t prmMark) {
  MVExecBlock block("ZEPServerOutput::WaitLogging");
  return WaitHandedUpTo(*loggingW, prmMark);
}

bool ZEPServerOutput::WaitLogged(const LoggedGroup& prmGroup, std::string& prmWhy) {
  MVExecBlock block("ZEPServerOutput::WaitLogged");
  if (!prmGroup.queued) {
    prmWhy = LostReason("The main process takes no more transactions: its queues are stopped");
    return false;
  }
  // A worker that ended leaves the rows it did not reach queued: they are
  // not in the job log now, whatever its restart does with them.
  const bool handed = WaitLogging(prmGroup.mark);
  if (prmGroup.lost.load()) {
    prmWhy = prmGroup.why.empty() ? LostReason("The transactions were not written to the job log") : prmGroup.why;
    return false;
  }
  if (handed) return true;
  prmWhy = LostReason("The transactions were not written: the job log's writer failed before them");
  return false;
}

std::string ZEPServerOutput::LostReason(const char* prmOtherwise) {
  if (serverMainP != nullptr) {
    const ZEPStatus broken = serverMainP->GetJobLogBroken();
    const char* text = broken.IsEmpty() ? nullptr : broken.GetMsg();
    if (text != nullptr && *text != '\0') return text;
  }
  return prmOtherwise;
}

void ZEPServerOutput::Flush() {
  MVExecBlock block("ZEPServerOutput::Flush");
  WaitHandedOn(*loggingW);
  WaitHandedOn(*outputW);
}

void ZEPServerOutput::FlushOutput() {
  MVExecBlock block("ZEPServerOutput::FlushOutput");
  WaitHandedOn(*outputW);
}

bool ZEPServerOutput::FlushLogging() {
  MVExecBlock block("ZEPServerOutput::FlushLogging");
  return WaitHandedOn(*loggingW);
}

void ZEPServerOutput::ReleaseLogging() {
  MVExecBlock block("ZEPServerOutput::ReleaseLogging");
  Worker& w = *loggingW;
  {
    std::lock_guard<std::mutex> guard(w.lock);
    w.releasing = true;
    w.failedInRelease = 0;
  }
  for (;;) {
    w.cs.Lock();
    const uint64_t target = w.queued;
    bool done;
    {
      std::lock_guard<std::mutex> guard(w.lock);
      done = w.handed >= target;
      // Asked for before the worker is woken (see WaitHandedOn).
      if (!done && target < w.wakeAt) w.wakeAt = target;
    }
    if (!done) StartWorker(w);
    w.cs.PostUnlock();
    if (done) break;
    w.WaitHanded(target);
  }
  unsigned long failed;
  {
    std::lock_guard<std::mutex> guard(w.lock);
    w.releasing = false;
    failed = w.failedInRelease;
  }
  if (failed > 0) ErrStream << ServerMessage(ServerMsg::TransactionsNotWritten, static_cast<int>(failed)) + "\n";
}

HRESULT ZEPServerOutput::Output(int32_t prmJobId, int32_t prmJobActionId, int32_t prmTabId, int32_t prmType,
                                BSTR prmText) {
  MVExecBlock block("ZEPServerOutput::Output");
  std::vector<OutputInfo> lines;
  lines.push_back(OutputInfo{prmJobId, prmJobActionId, prmTabId, prmType, Narrow(prmText)});
  return QueueOutput(lines);
}

HRESULT ZEPServerOutput::OutputLines(int32_t prmCount, const ZEPOutputInfo* prmLines) {
  MVExecBlock block("ZEPServerOutput::OutputLines");
  std::vector<OutputInfo> lines;
  if (prmCount > 0 && prmLines != nullptr) {
    lines.reserve(static_cast<std::size_t>(prmCount));
    for (int32_t i = 0; i < prmCount; ++i) {
      const ZEPOutputInfo& line = prmLines[i];
      lines.push_back(OutputInfo{line.JobId, line.JobActionId, line.TabId, line.Type, line.Text});
    }
  }
  return QueueOutput(lines);
}

HRESULT ZEPServerOutput::QueueOutput(std::vector<OutputInfo>& prmLines) {
  // A failure written while a line is noted comes back here: it is queued
  // like any line, but not noted again (that could fail again, for ever).
  std::vector<OutputInfo> notes;
  if (serverMainP != nullptr && !tNoting && !tReporting && !tUnlogged) {
    for (const OutputInfo& line : prmLines) {
      if ((line.type == OutputWarning || line.type == OutputError) && !line.text.empty()) notes.push_back(line);
    }
  }
  if (tHidden) {
    for (OutputInfo& line : prmLines) {
      if (line.type != OutputOK) line.tabId = -1;
    }
  }
  outputW->cs.Lock();
  // Tested under the section: Stop sets it while holding it, so nothing is
  // queued after Stop has drained.
  if (stopped) {
    outputW->cs.Unlock();
    return S_FALSE;
  }
  for (OutputInfo& line : prmLines) outputQ->entries.push_back(std::move(line));
  outputW->queued += prmLines.size();
  StartWorker(*outputW);
  outputW->cs.PostUnlock();
  // Into the job log with no queue section held: the thread that writes
  // may hold the job log's locks already (a failed row it reports), and
  // the job log's locks come before the queues'. A line that cannot be
  // noted stays queued.
  for (const OutputInfo& line : notes) {
    const int level = line.type == OutputWarning ? kStatusWarning : kStatusError;
    ZEPStatus failure;
    bool failed = false;
    tNoting = true;
    try {
      if (ZEPLogJobAction* action = serverMainP->GetLogActionP(line.jobActionId)) {
        serverMainP->AddNote(*action, line.text, level);
      } else if (ZEPLogJob* job = serverMainP->GetLogJobP(line.jobId)) {
        serverMainP->AddNote(*job, line.text, level);
      }
    } catch (...) {
      failed = true;
      try {
        throw;
      }
      ZEP_CATCH_ALL(failure)
    }
    tNoting = false;
    if (failed) ExceptionHandler(failure, true);
  }
  return S_OK;
}

ZEPServerOutput::LoggingInfoMain ZEPServerOutput::MainEntry(int32_t prmId, bool prmCommit, int64_t prmDateTime,
                                                            int32_t prmTrnType, int32_t prmStatus,
                                                            std::string prmNote, std::string prmSource,
                                                            std::string prmTarget) {
  LoggingInfoMain entry{nullptr, {}, nullptr};
  ZEPServerTransactionRow& row = entry.row;
  row.transDate = MVDateTime(prmDateTime);
  row.transacType = prmTrnType;
  // -1 ("no status") shows as Information and leaves the action as it
  // is; a value above Fatal is written as it came but raises no further
  // than Fatal.
  row.jobStatus = prmStatus == -1 ? kStatusInformation : prmStatus;
  row.raiseTo = prmStatus < 0 ? -1 : (prmStatus > kStatusFatal ? kStatusFatal : prmStatus);
  row.note = prmCommit ? std::move(prmNote) : ServerMessage(ServerMsg::TransactionRolledBack) + prmNote;
  row.source = std::move(prmSource);
  row.target = std::move(prmTarget);
  // The step the slave has open now: by the time the worker writes, the
  // slave may be on its next step. Looked up before the section is taken
  // (the job log's locks come first).
  entry.jobActionP = serverMainP->GetLogActionP(prmId);
  return entry;
}

template <class Entry>
uint64_t ZEPServerOutput::QueueLogging(std::deque<Entry>& prmQueue, std::vector<Entry>& prmEntries,
                                       bool* prmQueuedP) {
  loggingW->cs.Lock();
  if (prmQueuedP != nullptr) *prmQueuedP = !stopped;
  if (stopped || prmEntries.empty()) {
    const uint64_t mark = loggingW->queued;
    loggingW->cs.Unlock();
    return mark;
  }
  for (Entry& entry : prmEntries) prmQueue.push_back(std::move(entry));
  loggingW->queued += prmEntries.size();
  const uint64_t mark = loggingW->queued;
  StartWorker(*loggingW);
  loggingW->cs.PostUnlock();
  return mark;
}

void ZEPServerOutput::LogTransaction(int32_t prmId, bool prmCommit, int64_t prmDateTime, int32_t prmTrnType,
                                     int32_t prmStatus, BSTR prmNote, BSTR prmSource, BSTR prmTarget) {
  MVExecBlock block("ZEPServerOutput::LogTransaction");
  if (serverMainP != nullptr) {
    std::vector<LoggingInfoMain> entries;
    entries.push_back(MainEntry(prmId, prmCommit, prmDateTime, prmTrnType, prmStatus, Narrow(prmNote),
                                Narrow(prmSource), Narrow(prmTarget)));
    QueueLogging(loggingMainQ->entries, entries);
  } else {
    std::vector<LoggingInfoSlave> entries;
    entries.push_back(LoggingInfoSlave{prmId, prmCommit ? VARIANT_TRUE : VARIANT_FALSE, prmDateTime, prmTrnType,
                                       prmStatus, Narrow(prmNote), Narrow(prmSource), Narrow(prmTarget)});
    QueueLogging(loggingSlaveQ->entries, entries);
  }
}

uint64_t ZEPServerOutput::LogTransactions(int32_t prmCount, const ZEPTransactionInfo* prmRows) {
  MVExecBlock block("ZEPServerOutput::LogTransactions");
  if (serverMainP != nullptr) return LogGroup(prmCount, prmRows)->mark;
  if (prmCount <= 0 || prmRows == nullptr) prmCount = 0;
  std::vector<LoggingInfoSlave> entries(prmRows, prmRows + prmCount);
  return QueueLogging(loggingSlaveQ->entries, entries);
}

std::shared_ptr<ZEPServerOutput::LoggedGroup> ZEPServerOutput::LogGroup(int32_t prmCount,
                                                                         const ZEPTransactionInfo* prmRows) {
  MVExecBlock block("ZEPServerOutput::LogGroup");
  if (prmCount <= 0 || prmRows == nullptr) prmCount = 0;
  auto group = std::make_shared<LoggedGroup>();
  std::vector<LoggingInfoMain> entries;
  entries.reserve(static_cast<std::size_t>(prmCount));
  for (int32_t i = 0; i < prmCount; ++i) {
    const ZEPTransactionInfo& row = prmRows[i];
    entries.push_back(MainEntry(row.Id, row.Commit != 0, row.DateTime, row.TrnType, row.Status, row.Note,
                                row.Source, row.Target));
    entries.back().group = group;
  }
  group->mark = QueueLogging(loggingMainQ->entries, entries, &group->queued);
  return group;
}

void ZEPServerOutput::SetAbortExecution(int32_t prmSlaveId) {
  MVExecBlock block("ZEPServerOutput::SetAbortExecution");
  // No lock: the main object tells every slave, across processes.
  if (serverMainP != nullptr) serverMainP->SetAbortExecution(prmSlaveId);
}

// The error info of each call is taken as the call returns: the next sink's
// call replaces it (across processes) or leaves an earlier one standing (a
// sink in this process that succeeds sets none).
HRESULT ZEPServerOutput::gFireOnOutput(const com::ConnectionPoint& prmPoint, int32_t prmId, int32_t prmError,
                                       BSTR prmText) {
  const std::vector<IUnknown*> sinks = prmPoint.Sinks();
  HRESULT hr = S_OK;
  com::Ptr<IErrorInfo> said;  // what the sink whose answer is hr gave
  for (IUnknown* sink : sinks) {
    SetErrorInfo(0, nullptr);
    // The sink of a client that has gone (ended or died) no longer counts:
    // a client that goes away does not abort the run it started.
    const HRESULT fired = static_cast<IZEPServerMainEvents*>(sink)->OnOutput(prmId, prmError, prmText);
    if (fired == RPC_E_DISCONNECTED) continue;
    hr = fired;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK) info = nullptr;
    said = com::Ptr<IErrorInfo>(info, false);
    if (fired == S_OK) said = nullptr;
  }
  for (IUnknown* sink : sinks) sink->Release();
  SetErrorInfo(0, said.Get());
  return hr;
}

ZEPStatus ZEPServerOutput::gCallFailed(const char* prmCall, HRESULT prmResult) {
  const std::string description = com::TakeErrorDescription();
  const std::string said = description.empty() ? std::string() : ": " + description;
  return ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::ClientCallFailed, prmCall,
                      static_cast<unsigned>(prmResult), said.c_str());
}

// The loop that every worker runs: take the first entry under the section,
// hand it on without it. A failure loses the entry in hand, is reported
// (with no lock held) and ends the worker; what is left waits for a restart.
//
// With a prmSettle other than nullptr, entries handed on are settled in
// groups: prmSettle runs when a waiter needs the entries in hand (see
// WaitHandedOn), after kSettleEvery of them, or when the queue is stopped,
// and only then do they count as handed on (a waiter for them waits for what
// prmSettle writes). With prmSettleWhenIdle they are settled also whenever
// the queue runs empty: a group is then what came while the last was being
// settled, and nothing waits in hand while its producer does something else.
constexpr uint64_t kSettleEvery = 1000;

template <class W, class Entry, class HandOn, class Settle>
static bool RunQueue(W& prmWorker, std::deque<Entry>& prmEntries, const std::atomic<bool>& prmStopped,
                     HandOn&& prmHandOn, Settle&& prmSettle, ZEPStatus& prmFailure, bool prmSettleWhenIdle = false) {
  constexpr bool kGroups = !std::is_same_v<std::decay_t<Settle>, std::nullptr_t>;
  MVSynchronizedCriticalSection& prmSection = prmWorker.cs;
  uint64_t unsettled = 0;  // handed on, not yet settled nor counted
  // False when prmSettle failed (reported in prmFailure, unless one is there).
  auto settle = [&]() -> bool {
    bool ok = true;
    if constexpr (kGroups) {
      if (unsettled == 0) return true;
      try {
        prmSettle();
      } catch (...) {
        ok = false;
        ZEPStatus failure;
        try {
          throw;
        }
        ZEP_CATCH_ALL(failure)
        if (prmFailure.IsOk()) prmFailure = failure;
      }
      for (; unsettled > 0; --unsettled) prmWorker.HandedOne();
    }
    return ok;
  };
  // Whether a waiter needs what is in hand (prmWorker.cs held).
  auto needed = [&]() {
    std::lock_guard<std::mutex> guard(prmWorker.lock);
    return prmWorker.handed + unsettled >= prmWorker.wakeAt;
  };
  for (;;) {
    prmSection.Lock();
    while (prmEntries.empty()) {
      if (unsettled > 0 && (prmStopped || prmSettleWhenIdle || needed())) break;
      if (prmStopped) {
        prmSection.Unlock();
        return false;
      }
      prmSection.UnlockWait();
    }
    if (prmEntries.empty()) {
      prmSection.Unlock();
      if (!settle()) return true;
      continue;
    }
    Entry entry = std::move(prmEntries.front());
    prmEntries.pop_front();
    prmSection.Unlock();
    bool failed = false;
    try {
      prmHandOn(entry);
    } catch (...) {
      failed = true;
      try {
        throw;
      }
      ZEP_CATCH_ALL(prmFailure)
    }
    if constexpr (kGroups) {
      ++unsettled;
      const bool waited = needed();
      if (failed) {
        settle();
        return true;
      }
      if ((waited || unsettled >= kSettleEvery) && !settle()) return true;
    } else {
      prmWorker.HandedOne();
      if (failed) return true;
    }
  }
}

// The parts every worker body shares around its loop: the apartment (the
// main process's multithreaded one, a single-threaded one in a slave), the
// lowest priority, the failure report and the end of the running flag,
// which frees every Flush that waits for this worker.
void ZEPServerOutput::WorkerMain(Worker& prmWorker) {
  CoInitializeEx(nullptr, serverMainP != nullptr ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
  os_this_thread::set_lowest_priority();
  ZEPStatus failure;
  bool failed = false;
  if (&prmWorker == outputW.get()) {
    if (serverMainP != nullptr) {
      // The lines go to the clients in groups, as they go from a slave: the
      // lines taken since the last call, made whenever the queue runs empty,
      // and there one call per run of whole lines of a tab and a kind
      // (FireGroups). A client across processes answers each call after a
      // round trip: one per line would hold every Flush, and with it the
      // end of the run, for as long as the client takes.
      //
      // A call that fails ends nothing: the run is aborted with it as its
      // cause, and the worker goes on with the next lines (the other sinks
      // get them; a sink that fails every call is reported once).
      std::vector<OutputInfo> held;
      std::string lastFailure;  // the text of the failure the last group met
      failed = RunQueue(
          prmWorker, outputQ->entries, stopped,
          [&held](OutputInfo& prmInfo) {
            if (prmInfo.tabId != -1) held.push_back(std::move(prmInfo));
          },
          [this, &held, &lastFailure] {
            std::vector<OutputInfo> lines;
            lines.swap(held);
            if (lines.empty()) return;  // lines for no client only
            ZEPStatus cause;
            try {
              cause = FireGroups(lines);
            }
            ZEP_CATCH_ALL(cause)
            const std::string text = cause.IsOk() ? std::string() : cause.GetMsg();
            if (!text.empty()) ClientCallFailed(cause, text == lastFailure);
            lastFailure = text;
          },
          failure, true);
    } else {
      // The lines go to the main process in groups, as the rows do (below):
      // one call for all that were handed on since the last.
      com::Ptr<IZEPServerSlaveCallback> callBack;  // fetched once for this thread
      std::vector<ZEPOutputInfo> group;
      failed = RunQueue(
          prmWorker, outputQ->entries, stopped,
          [this, &group](OutputInfo& prmInfo) {
            if (!peerGone)
              group.push_back(ZEPOutputInfo{prmInfo.jobId, prmInfo.jobActionId, prmInfo.tabId, prmInfo.type,
                                            std::move(prmInfo.text)});
          },
          [this, &callBack, &group] {
            std::vector<ZEPOutputInfo> lines;
            lines.swap(group);  // a group that fails is lost, as a line was
            if (peerGone || lines.empty()) return;
            if (!callBack) callBack = serverSlaveP->GetCallBack();
            if (!callBack) com::ThrowComError(E_POINTER);
            const HRESULT hr = callBack->OutputLines(static_cast<int32_t>(lines.size()), lines.data());
            if (hr == RPC_E_DISCONNECTED) {
              peerGone = true;
              serverSlaveP->OnPeerGone();
              return;
            }
            if (hr != S_OK) com::ThrowComError(hr, callBack.Get(), IID_IZEPServerSlaveCallback);
          },
          failure, true);
    }
  } else if (serverMainP != nullptr) {
    // The groups of the rows handed on since the last flush: a row that is
    // not written loses its group, a flush that fails loses all of them, and
    // only then do their rows count as handed on (their callers wait).
    std::vector<std::shared_ptr<LoggedGroup>> inHand;
    failed = RunQueue(
        prmWorker, loggingMainQ->entries, stopped,
        [this, &inHand](const LoggingInfoMain& prmInfo) {
          if (prmInfo.group && (inHand.empty() || inHand.back() != prmInfo.group)) inHand.push_back(prmInfo.group);
          // A slave that had no step open: nothing to write it on.
          if (prmInfo.jobActionP == nullptr) return;
          bool written = false;
          try {
            written = serverMainP->WriteTransaction(*prmInfo.jobActionP, prmInfo.row);
          } catch (...) {
            if (prmInfo.group) prmInfo.group->Lose(CaughtText());
            throw;
          }
          if (!written && prmInfo.group) prmInfo.group->Lose(LostReason("The job log takes no more rows"));
        },
        // The rows go to the job log as they arrive, in one transaction per
        // action for all that came while the last were written (a slave's
        // group, or several): a main process killed meanwhile loses only
        // the group on its way.
        [this, &inHand] {
          std::vector<std::shared_ptr<LoggedGroup>> groups;
          groups.swap(inHand);
          bool flushed = false;
          try {
            flushed = serverMainP->FlushTransactions();
          } catch (...) {
            const std::string why = CaughtText();
            for (const auto& group : groups) group->Lose(why);
            throw;
          }
          if (flushed) return;
          const std::string why = LostReason("The job log takes no more rows");
          for (const auto& group : groups) group->Lose(why);
        },
        failure, true);
  } else {
    // The rows go to the main process in groups: one call for all that were
    // handed on since the last, made whenever the queue runs empty (so a
    // step that waits, or a slave killed meanwhile, keeps none in hand), at
    // every kSettleEvery rows, when a Flush needs them (every method of the
    // slave ends with one, so a step's rows are all there before the main
    // process ends its job action), and when the queue stops. Until then a
    // row counts as queued.
    //
    // A group that does not reach the job log (any answer but S_OK) loses
    // the log for this slave: the later rows could only show a job log with
    // a hole, so they are dropped without a call, and the slave, told once,
    // keeps nothing more that the job log lacks (see ZEPServerSlave).
    com::Ptr<IZEPServerSlaveCallback> callBack;
    std::vector<ZEPTransactionInfo> group;
    failed = RunQueue(
        prmWorker, loggingSlaveQ->entries, stopped,
        [this, &group](LoggingInfoSlave& prmInfo) {
          if (!peerGone && !logLost) group.push_back(std::move(prmInfo));
        },
        [this, &callBack, &group] {
          std::vector<ZEPTransactionInfo> rows;
          rows.swap(group);  // a group that fails is lost, as a row was
          if (peerGone || logLost || rows.empty()) return;
          if (!callBack) callBack = serverSlaveP->GetCallBack();
          const HRESULT hr =
              callBack ? callBack->LogTransactions(static_cast<int32_t>(rows.size()), rows.data()) : E_POINTER;
          if (hr == S_OK) return;
          const bool first = !logLost.exchange(true);
          if (hr == RPC_E_DISCONNECTED) {
            // Nobody is left to tell: the slave falls silent, and this is
            // no failure to report.
            peerGone = true;
            serverSlaveP->OnPeerGone();
            return;
          }
          if (first) {
            serverSlaveP->OnLogLost();
          }
          // The main process reports why its job log took no rows.
          if (hr == ZEPServerSlaveCallback::kNotLogged) return;
          if (!callBack) com::ThrowComError(E_POINTER);
          com::ThrowComError(hr, callBack.Get(), IID_IZEPServerSlaveCallback);
        },
        failure, true);
  }
  if (failed) {
    bool releasing;
    {
      std::lock_guard<std::mutex> guard(prmWorker.lock);
      releasing = prmWorker.releasing;
      if (releasing) ++prmWorker.failedInRelease;
    }
    // A failure while a configuration release drains the log aborts
    // nothing: no run is active, and the release waits for this worker.
    ExceptionHandler(failure, !releasing);
  }
  {
    std::lock_guard<std::mutex> guard(prmWorker.lock);
    prmWorker.running = false;
  }
  prmWorker.changed.notify_all();
  CoUninitialize();
}

// One text runs on into the next only where it ends a line, so that a
// client that splits a text at its line ends reads the lines as they were
// queued, and one that shows each text as it comes shows the same bytes.
ZEPStatus ZEPServerOutput::FireGroups(const std::vector<OutputInfo>& prmLines) {
  ZEPStatus failure;
  for (std::size_t first = 0; first < prmLines.size();) {
    const OutputInfo& head = prmLines[first];
    std::size_t end = first + 1;
    std::size_t bytes = head.text.size();
    while (end < prmLines.size() && prmLines[end].tabId == head.tabId && prmLines[end].type == head.type &&
           !prmLines[end].text.empty() &&
           !prmLines[end - 1].text.empty() && prmLines[end - 1].text.back() == '\n' &&
           bytes + prmLines[end].text.size() <= kGroupBytes) {
      bytes += prmLines[end].text.size();
      ++end;
    }
    std::string text;
    text.reserve(bytes);
    for (std::size_t i = first; i < end; ++i) text += prmLines[i].text;
    const com::Bstr group(text);
    const HRESULT hr = serverMainP->Fire_OnOutput(head.tabId, head.type, group.GetBSTR());
    if (hr != S_OK && failure.IsEmpty()) failure = gCallFailed("OnOutput", hr);
    first = end;
  }
  return failure;
}

void ZEPServerOutput::OutputThreadMain() { WorkerMain(*outputW); }
void ZEPServerOutput::OutputThreadSlave() { WorkerMain(*outputW); }
void ZEPServerOutput::LoggingThreadMain() { WorkerMain(*loggingW); }
void ZEPServerOutput::LoggingThreadSlave() { WorkerMain(*loggingW); }

void ZEPServerOutput::ExceptionHandler(const ZEPStatus& prmStatus, bool prmAbort) {
  MVExecBlock block("ZEPServerOutput::ExceptionHandler");
  // A slave whose main process is gone has nobody to say it to, and its
  // standard error is the gone run's.
  if (serverSlaveP != nullptr && peerGone) return;
  if (!tReporting) {
    tReporting = true;
    ZEPStreamStatus(prmStatus);
    tReporting = false;
  }
  if (prmAbort && serverMainP != nullptr) serverMainP->SetAbortExecution();
}

// The report is the failure's only line that the process writes: to the
// streams, whose lines go into the queue like any other, but marked for no
// client (tHidden), so that the console has it and no sink gets a line
// that would fail once more.
void ZEPServerOutput::ClientCallFailed(const ZEPStatus& prmCause, bool prmRepeated) {
  MVExecBlock block("ZEPServerOutput::ClientCallFailed");
  if (!prmRepeated && !tReporting) {
    tReporting = true;
    tHidden = true;
    ZEPStreamStatus(prmCause);
    tHidden = false;
    tReporting = false;
  }
  serverMainP->AbortRun(prmCause);
}

// ----- ZEPServerSlaveCallback -----

ZEPServerSlaveCallback::ZEPServerSlaveCallback() = default;

void ZEPServerSlaveCallback::SetOutput(ZEPServerOutput* prmOutputP) { outputP = prmOutputP; }

HRESULT ZEPServerSlaveCallback::LogTransaction(int32_t prmId, VARIANT_BOOL prmCommit, int64_t prmDateTime,
                                               int32_t prmTrnType, int32_t prmStatus, BSTR prmNote, BSTR prmSource,
                                               BSTR prmTarget) {
  MVExecBlock block("ZEPServerSlaveCallback::LogTransaction");
  std::lock_guard<std::mutex> guard(mainLock);
  if (ZEPServerOutput* output = outputP)
    output->LogTransaction(prmId, prmCommit != 0, prmDateTime, prmTrnType, prmStatus, prmNote, prmSource, prmTarget);
  return S_OK;
}

// Answers once the rows are in the job log (S_OK) or cannot get there (the
// log broke, the queues stopped, the writer failed: kNotLogged, with why):
// the slave waits on this answer before it commits another batch, and a
// batch whose predecessors' rows are not known to be in the job log is
// rolled back. The wait is outside mainLock, so that the other slaves'
// calls go on meanwhile; the rows' order was fixed under it.
HRESULT ZEPServerSlaveCallback::LogTransactions(int32_t prmCount, const ZEPTransactionInfo* prmRows) {
  MVExecBlock block("ZEPServerSlaveCallback::LogTransactions");
  if (prmCount < 0 || (prmCount > 0 && prmRows == nullptr)) return E_INVALIDARG;
  ZEPServerOutput* output = nullptr;
  std::shared_ptr<ZEPServerOutput::LoggedGroup> group;
  {
    std::lock_guard<std::mutex> guard(mainLock);
    output = outputP;
    if (output != nullptr) group = output->LogGroup(prmCount, prmRows);
  }
  if (output == nullptr) return E_UNEXPECTED;
  std::string why;
  if (output->WaitLogged(*group, why)) return S_OK;
  return com::SetError(kNotLogged, why, "ZEPServer.ZEPServerSlaveCallback", IID_IZEPServerSlaveCallback);
}

HRESULT ZEPServerSlaveCallback::Output(int32_t prmJobId, int32_t prmJobActionId, int32_t prmTabId, int32_t prmType,
                                       BSTR prmText) {
  MVExecBlock block("ZEPServerSlaveCallback::Output");
  std::lock_guard<std::mutex> guard(mainLock);
  ZEPServerOutput* output = outputP;
  if (output == nullptr) return E_UNEXPECTED;
  return output->Output(hasJob ? jobKey.load() : prmJobId, prmJobActionId, prmTabId, prmType, prmText);
}

HRESULT ZEPServerSlaveCallback::OutputLines(int32_t prmCount, const ZEPOutputInfo* prmLines) {
  MVExecBlock block("ZEPServerSlaveCallback::OutputLines");
  if (prmCount < 0 || (prmCount > 0 && prmLines == nullptr)) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(mainLock);
  ZEPServerOutput* output = outputP;
  if (output == nullptr) return E_UNEXPECTED;
  if (!hasJob || prmCount == 0) return output->OutputLines(prmCount, prmLines);
  std::vector<ZEPOutputInfo> lines(prmLines, prmLines + prmCount);
  for (ZEPOutputInfo& line : lines) line.JobId = jobKey;
  return output->OutputLines(prmCount, lines.data());
}

HRESULT ZEPServerSlaveCallback::SetAbort(int32_t prmSlaveId) {
  MVExecBlock block("ZEPServerSlaveCallback::SetAbort");
  // Not under mainLock: the abort calls every slave, and a slave that is
  // itself calling Output here would wait for this call to end.
  if (ZEPServerOutput* output = outputP) output->SetAbortExecution(prmSlaveId);
  return S_OK;
}

HRESULT ZEPServerSlaveCallback::Ping() {
  std::lock_guard<std::mutex> guard(mainLock);
  return S_OK;
}
