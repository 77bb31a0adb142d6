// The job log: its records, their writing and the reservation of row ids.
#include "ServerLog.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "MessageManager.h"
#include "ServerTestPoint.h"
#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPMessageNumbers.h"
#include "ZEPOutStream.h"
#include "ZEPProperty.h"
#include "ZEPTransaction.h"
#include "mvcore/MVDebug.h"

namespace {

// Serialises every row written by a job log and every id reservation of the
// process: the configuration connection has one writer at a time.
os_critical_section gDbCSection;

// How long a database call of the job log may still run once its run is
// aborted (CutDatabaseWaits): ample for a write of a sound database, short
// against a busy time-out.
constexpr std::chrono::milliseconds kAbortGrace{2000};
// How often a call that outstays it is cancelled again (a cancel meets only
// the statement running at that moment, not the next one of the call).
constexpr std::chrono::milliseconds kCancelAgain{100};

// Knows whether a database call of the job log runs and since when, and,
// while the waits are cut, cancels one that outstays the grace. Its thread
// lives only while the waits are cut; the process's end stops it (the
// watch is made at its first use, as a rule after the adapter whose calls
// it cancels was loaded, and so goes before that adapter).
class DatabaseWatch {
 public:
  static DatabaseWatch& Get() {
    static DatabaseWatch watch;
    return watch;
  }
  ~DatabaseWatch() { Cut(false); }

  void Begin() {
    std::lock_guard guard(mutex);
    running = true;
    ++calls;
    started = Clock::now();
    changed.notify_all();
  }
  void End() {
    std::lock_guard guard(mutex);
    running = false;
  }
  void Cut(bool prmCut) {
    std::unique_lock lock(mutex);
    if (prmCut) {
      if (cutting) return;
      cutting = true;
      cutSince = Clock::now();
      // A thread that an uncut let go may not have seen it yet: the
      // turn tells it that it is no longer the watch's.
      if (!thread.joinable()) thread = std::thread([this, turn = ++turns] { Run(turn); });
      changed.notify_all();
      return;
    }
    cutting = false;
    changed.notify_all();
    std::thread ending = std::move(thread);
    lock.unlock();
    if (ending.joinable()) ending.join();
  }

 private:
  using Clock = std::chrono::steady_clock;

  // The cancel is made under the lock: the call it is meant for cannot end
  // meanwhile, so a call that begins afterwards is never its target.
  void Run(unsigned prmTurn) {
    std::unique_lock lock(mutex);
    while (cutting && turns == prmTurn) {
      if (!running) {
        changed.wait(lock);
        continue;
      }
      const Clock::time_point due = std::max(started, cutSince) + kAbortGrace;
      if (Clock::now() < due) {
        changed.wait_until(lock, due);
        continue;
      }
      // The call has outstayed its grace (a test holds this moment, the
      // lock let go meanwhile): only the same call, still running once the
      // lock is taken again, is cancelled.
      const unsigned outstaying = calls;
      lock.unlock();
      ServerTestPoint("main-joblog-grace-over");
      lock.lock();
      if (!cutting || turns != prmTurn || !running || calls != outstaying) continue;
      ZEPAdapter::gCancelRunningCalls();
      changed.wait_for(lock, kCancelAgain);
    }
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::thread thread;
  unsigned turns = 0;  // threads started
  unsigned calls = 0;  // calls begun
  bool cutting = false;
  Clock::time_point cutSince;
  bool running = false;
  Clock::time_point started;
};

// A database call of the job log: gDbCSection held for it, and the call
// known to the watch (the outermost one of a thread, the lock being
// recursive).
class DatabaseTurn {
 public:
  DatabaseTurn() : guard(gDbCSection) {
    if (tDepth++ == 0) DatabaseWatch::Get().Begin();
  }
  ~DatabaseTurn() {
    if (--tDepth == 0) DatabaseWatch::Get().End();
  }
  DatabaseTurn(const DatabaseTurn&) = delete;
  DatabaseTurn& operator=(const DatabaseTurn&) = delete;

 private:
  std::lock_guard<os_critical_section> guard;
  static thread_local int tDepth;
};

thread_local int DatabaseTurn::tDepth = 0;

// How often a reservation is tried before it fails, and the longest pause
// between two tries (another process holds the counter row meanwhile).
constexpr int kReserveAttempts = 20;
constexpr int kReserveMaxPauseMs = 200;

const ZEPStatus& NothingToSave() {
  static const ZEPStatus s(ZEP::Warning, ZEPMsg::NothingToSave);
  return s;
}

// What the library left in its error slot, taken out of it.
ZEPStatus TakeLibraryErrors() { return ZEPAdapter::gGetError(true); }

// The position of the column prmName in prmClassP, -1 when it has none (or
// there is no class). A record sets and reads its columns by name for every
// row of the log, and a lookup by name (without regard to case) costs more
// than the rest of setting a value: a thread looks each name up once per
// class. A position taken from the cache is checked against the column's
// name, so that a class made again at the same address is looked up anew.
int ColumnOrder(const ZEPClass* prmClassP, const char* prmName) {
  if (prmClassP == nullptr) return -1;
  struct Entry {
    const ZEPClass* classP;
    const char* name;  // the caller's text: a name written at two places may take two entries
    int order;
  };
  constexpr std::size_t kMostEntries = 64;  // a few classes of a few logs; then start again
  thread_local std::vector<Entry> cache;
  auto matches = [&](int prmOrder) {
    return prmOrder >= 0 && static_cast<unsigned>(prmOrder) < prmClassP->GetNbAttribute() &&
           ::strcasecmp(prmClassP->GetAttribute(static_cast<unsigned>(prmOrder)).GetName().c_str(), prmName) == 0;
  };
  for (Entry& e : cache) {
    if (e.classP != prmClassP || e.name != prmName) continue;
    if (!matches(e.order)) e.order = prmClassP->GetAttributeOrder(prmName);
    return e.order;
  }
  if (cache.size() >= kMostEntries) cache.clear();
  const int order = prmClassP->GetAttributeOrder(prmName);
  cache.push_back(Entry{prmClassP, prmName, order});
  return order;
}

// The class of prmObject, by which its columns are found; null when it has
// none (an empty handle, or a row whose connection was closed).
const ZEPClass* ClassOf(const ZEPObject& prmObject) {
  return prmObject.IsValid() ? prmObject.GetClassP() : nullptr;
}

// Sets the column prmName of prmObject by its position when its class has
// it (by name otherwise, which reports what is wrong).
ZEPStatus SetByName(ZEPObject& prmObject, const char* prmName, const ZEPData& prmValue) {
  const int order = ColumnOrder(ClassOf(prmObject), prmName);
  return order >= 0 ? prmObject.SetData(static_cast<unsigned>(order), prmValue) : prmObject.SetData(prmName, prmValue);
}

// The column prmName of prmObject (see SetByName).
ZEPData GetByName(const ZEPObject& prmObject, const char* prmName) {
  const int order = ColumnOrder(ClassOf(prmObject), prmName);
  return order >= 0 ? prmObject.GetData(static_cast<unsigned>(order)) : prmObject.GetData(prmName);
}

// The value written for a status: -1 (no status given) is Information.
int WrittenStatus(int prmStatus) { return prmStatus == -1 ? ServerCfg::STATUS_INFORMATION : prmStatus; }

// How far a status raises its owner: never above Fatal.
int RaisedStatus(int prmStatus) { return std::min(prmStatus, static_cast<int>(ServerCfg::STATUS_FATAL)); }

// The first value of the context prmName on prmStatus or one of its
// members; "" when none has it. A database's refusal carries its
// "SQLState" and "Description" there.
std::string FindContext(const ZEPStatus& prmStatus, const char* prmName) {
  const unsigned count = prmStatus.GetNbStatus();
  for (unsigned i = 0; i < count; ++i) {
    const ZEPData value = prmStatus.Get(static_cast<int>(i)).GetContext(prmName);
    if (value.GetType() != ZEP::Undefined && !value.IsNull()) {
      const std::string text = value.AsString("");
      if (!text.empty()) return text;
    }
  }
  return "";
}

// Whether the row was refused for its own values (a constraint): SQLSTATE
// class 23, or a driver that answers a general error with the database's own
// constraint message (the SQLite ODBC driver says HY000, "... constraint
// failed ...").
bool RefusedForItsValues(const ZEPStatus& prmStatus) {
  const std::string state = FindContext(prmStatus, "SQLState");
  if (state.compare(0, 2, "23") == 0) return true;
  if (state != "HY000") return false;
  std::string why = FindContext(prmStatus, "Description");
  for (char& c : why) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return why.find("constraint") != std::string::npos;
}

// Whether a failed reservation only lost a race with another process that
// made or changed the counter row meanwhile (a constraint, or the row gone
// between the read and the write): worth another try. A refusal of the
// database itself (read-only, full, locked past its busy time-out) is not.
bool LostRace(const ZEPStatus& prmStatus) {
  return FindContext(prmStatus, "SQLState").empty() || RefusedForItsValues(prmStatus);
}

// Whether the database itself refused a write (read-only, full, locked past
// its busy time-out), not the row for its own values (a constraint).
bool RefusedByDatabase(const ZEPStatus& prmStatus) {
  if (!prmStatus.IsError()) return false;
  return !FindContext(prmStatus, "SQLState").empty() && !RefusedForItsValues(prmStatus);
}

// The configuration database as a message names it: the file or server
// of its connection; never a connect string, which may hold a password.
std::string DatabaseName(ZEPConnection* prmConnectionP) {
  if (prmConnectionP != nullptr) {
    for (const char* property : {"Server", "DataSource"}) {
      const ZEPProperty& p = prmConnectionP->GetConnectionProperty(property);
      if (&p == &ZEPProperty::gInvalidElement()) continue;
      const ZEPData value = p.Value();
      const std::string text = value.IsNull() ? std::string() : value.AsString("");
      const bool connectText = text.find(';') != std::string::npos || text.find("DRIVER=") != std::string::npos ||
                               text.find("odbc:") == 0 || text.find("ODBC:") == 0;
      if (!text.empty() && !connectText) return "'" + text + "'";
    }
  }
  return "\"ZEPConfig\"";
}

// The one status of a log that cannot be written: the database and why.
ZEPStatus BrokenStatus(ZEPConnection* prmConnectionP, const ZEPStatus& prmCause) {
  std::string why = FindContext(prmCause, "Description");
  if (why.empty()) why = prmCause.GetMsg() != nullptr ? prmCause.GetMsg() : "";
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  if (why.empty()) why = "the write failed";
  std::string text = "The job log cannot be written to the configuration database " +
                     DatabaseName(prmConnectionP) + ": " + why;
  if (FindContext(prmCause, "SQLState") == "HYT00") {
    // The text names the database already: the backend's own naming of it
    // (and of its wait) goes, and what happened and what to do follow, with
    // the busy time-out the backend named, where it named one.
    std::string happened = " (could not get its lock within the busy time-out; run again when the other connections "
                           "let it go)";
    constexpr std::string_view kNamed = "busy time-out of ";
    const std::size_t named = why.find(kNamed);
    if (named != std::string::npos) {
      const std::size_t digits = named + kNamed.size();
      const std::size_t end = why.find_first_not_of("0123456789", digits);
      if (end != std::string::npos && end > digits && why.compare(end, 3, " ms") == 0)
        happened = " (could not get its lock within the busy time-out of " + why.substr(digits, end - digits) +
                   " ms: other connections held it at every try; run again when they let it go)";
    }
    const std::size_t backendsOwn = text.find(": the SQLite database '");
    if (backendsOwn != std::string::npos) text.resize(backendsOwn);
    text += happened;
  }
  return ZEPFatalStr(__FILE__, __LINE__, "%s", text.c_str());
}

// The counter row of prmKey as the handle to lock it by: read outside any
// transaction (see RaiseCounter); invalid when the sequence has no row yet.
ZEPObject CounterHandle(ZEPClass& prmClass, const std::string& prmKey, ZEPStatus& prmStatus) {
  ZEPObject row = prmClass.GetObject(0, ZEPData(prmKey), ZEP::SearchExternal);
  prmStatus = TakeLibraryErrors();
  return row;
}

// Raises the counter of prmKey by prmCount inside the transaction the
// caller holds open; prmRow is the handle of CounterHandle. The first
// statement is a write (the lock: the row's key written onto itself, or the
// insert of a missing row), so that no read of the transaction comes before
// the lock and two processes cannot each wait for the other. Then the
// counter is read from the database and raised. On success prmPrevious holds
// the last id handed out before; otherwise the caller rolls back.
ZEPStatus RaiseCounter(ZEPClass& prmClass, const std::string& prmKey, ZEPObject prmRow, long prmCount,
                       long& prmPrevious) {
  const ZEPData key(prmKey);
  ZEPObject row = std::move(prmRow);
  ZEPStatus stt;
  long previous = 0;
  if (!row.IsValid()) {
    // The first reservation of this sequence makes its row; a process that
    // made it meanwhile makes this insert fail, and the next try finds it.
    row = prmClass.NewObject();
    stt = TakeLibraryErrors();
    if (!row.IsValid()) return stt.IsOk() ? ZEPErrorStr(__FILE__, __LINE__, "No row can be made") : stt;
    stt.Add(row.SetData(0u, key));
    stt.Add(row.SetData(1u, ZEPData(prmCount, ZEP::Integer)));
    if (stt.IsOk()) stt.Add(row.Save());
    if (!stt.IsOk()) return stt;
  } else {
    stt = row.SetData(0u, key);
    if (stt.IsOk()) stt.Add(row.Save());
    if (!stt.IsOk()) return stt;  // 6003: the row went away meanwhile
    row = ZEPObject();
    // The counter as it stands now that no one else can change it.
    row = prmClass.GetObject(0, key, ZEP::SearchExternal);
    stt.Add(TakeLibraryErrors());
    if (!stt.IsOk()) return stt;
    if (!row.IsValid()) return ZEPErrorStr(__FILE__, __LINE__, "The counter row went away");
    const ZEPData counter = row.GetData(1u);
    previous = counter.IsNull() ? -1 : counter.AsInteger(-1);
    stt.Add(row.SetData(1u, ZEPData(previous + prmCount, ZEP::Integer)));
    if (stt.IsOk()) stt.Add(row.Save());
    if (!stt.IsOk()) return stt;
  }
  prmPrevious = previous;
  return ZEPStatus();
}

// Begins prmTransaction's transaction on the database: Ok, or why the
// database did not begin it. The adapter may keep a transaction whose
// begin failed (a lock held past the busy time-out) as active, the failure
// left in the library's error slot: its statements would then run each by
// itself and wait for the same lock once more, so the failure is taken as
// the database's answer.
ZEPStatus BeginFailure(const ZEPTransaction& prmTransaction) {
  ZEPStatus failed = TakeLibraryErrors();
  if (!prmTransaction.IsActive() && failed.IsOk()) {
    failed = ZEPErrorStr(__FILE__, __LINE__, "The transaction %s did not begin", prmTransaction.GetName().c_str());
  }
  return failed;
}

// One try at the reservation, in a transaction of its own: the counter
// raised (RaiseCounter) and committed. Anything short of a committed raise
// fails the try and rolls it back.
ZEPStatus TryReserve(ZEPConnection& prmConnection, ZEPClass& prmClass, const std::string& prmKey, long prmCount,
                     long& prmPrevious) {
  ZEPStatus stt;
  ZEPObject row = CounterHandle(prmClass, prmKey, stt);
  if (!stt.IsOk()) return stt;
  ZEPTransaction transaction("ReserveIDChunk", &prmConnection, ZEP::AutoRollback);
  stt = BeginFailure(transaction);
  if (!stt.IsOk()) return stt;
  long previous = 0;
  stt = RaiseCounter(prmClass, prmKey, std::move(row), prmCount, previous);
  if (!stt.IsOk()) return stt;
  ZEPStatus commit = transaction.Commit();
  commit.Add(TakeLibraryErrors());
  if (!commit.IsOk()) return commit;
  prmPrevious = previous;
  return ZEPStatus();
}

}  // namespace

// --- ZEPLogObject ---

ZEPLogObject::IdBlock ZEPLogObject::gJobIds{"ZEP_JOB", 1};
ZEPLogObject::IdBlock ZEPLogObject::gJobActionIds{"ZEP_JOBACTION", 5};

ZEPLogObject::ZEPLogObject(Lock& prmLock, const char* /*prmTable*/) : cSection(prmLock) {}

ZEPLogObject::~ZEPLogObject() = default;

ZEPStatus ZEPLogObject::ReserveIDChunk(ZEPConnection* prmConnectionP, const std::string& prmKey, long prmCount,
                                       long& prmPrevious) {
  MVExecBlock block("ZEPLogObject::ReserveIDChunk");
  DatabaseTurn turn;
  ZEPStatus last;
  ZEPClass* cls = prmConnectionP != nullptr ? prmConnectionP->GetClassP("ZEP_SEQUENCE", true) : nullptr;
  if (cls == nullptr || cls->GetNbAttribute() < 2 || cls->GetNbKey() == 0) {
    last = TakeLibraryErrors();
  } else {
    std::minstd_rand pause(static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id()) ^
                                                 std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < kReserveAttempts; ++attempt) {
      if (attempt > 0) {
        const int most = std::min(kReserveMaxPauseMs, 5 * attempt);
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + static_cast<int>(pause() % most)));
      }
      ZEPStatus stt = TryReserve(*prmConnectionP, *cls, prmKey, prmCount, prmPrevious);
      if (stt.IsOk()) return stt;
      last = stt;
      // The busy time-out of the connection has been waited already.
      if (!LostRace(stt)) break;
    }
  }
  ZEPStatus failed =
      ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::ReserveIdsFailed, static_cast<int>(prmCount),
                   prmKey.c_str());
  failed.Add(last);
  return failed;
}

os_critical_section& ZEPLogObject::GetDatabaseLock() { return gDbCSection; }

void ZEPLogObject::CutDatabaseWaits(bool prmCut) { DatabaseWatch::Get().Cut(prmCut); }

void ZEPLogObject::ResetIdBlocksForTesting() {
  for (IdBlock* b : {&gJobIds, &gJobActionIds}) {
    std::lock_guard guard(b->cSection);
    b->current = 0;
    b->max = 0;
  }
}

ZEPStatus ZEPLogObject::GetNextID(IdBlock& prmBlock, long& prmId) {
  ZEPStatus broken = GetServerLog().GetBroken();
  if (!broken.IsEmpty()) return broken;
  std::lock_guard guard(prmBlock.cSection);
  if (prmBlock.current >= prmBlock.max) {
    long previous = 0;
    ZEPStatus stt = ReserveIDChunk(GetConnectionP(), prmBlock.key, prmBlock.size, previous);
    if (!stt.IsOk()) {
      GetServerLog().Break(stt);
      return GetServerLog().GetBroken();
    }
    prmBlock.current = previous;
    prmBlock.max = previous + prmBlock.size;
  }
  prmId = ++prmBlock.current;
  return ZEPStatus();
}

void ZEPLogObject::SetColumn(const char* prmName, const ZEPData& prmValue) {
  std::lock_guard guard(cSection);
  ZEPStatus stt;
  const ZEPClass* cls = ClassOf(object_);
  const int order = ColumnOrder(cls, prmName);
  if (order >= 0 && prmValue.GetType() == ZEP::String) {
    // A text longer than its column would make the database refuse the row
    // (or the adapter warn and drop what is beyond): it is cut with a marker.
    const std::size_t length = cls->GetAttribute(static_cast<unsigned>(order)).GetLength();
    const std::string text = prmValue.AsString("");
    stt = object_.SetData(static_cast<unsigned>(order),
                          text.size() > length && length > 0 ? ZEPData(CutToFit(text, length)) : prmValue);
  } else {
    stt = SetByName(object_, prmName, prmValue);
  }
  if (!stt.IsOk()) throw stt;
}

void ZEPLogObject::WriteNote() {
  std::lock_guard guard(cSection);
  if (!noteUnwritten || !object_.IsValid()) return;
  noteUnwritten = false;
  try {
    SetColumn("Note", ZEPData(note.Text()));
  } catch (const ZEPStatus&) {
    // A Note column that takes no text: the row is written without it.
  }
}

long ZEPLogObject::GetInteger(const char* prmName) const {
  std::lock_guard guard(cSection);
  if (!object_.IsValid()) return -1;
  const ZEPData value = GetByName(object_, prmName);
  return value.IsNull() ? -1 : value.AsInteger(-1);
}

ZEPStatus ZEPLogObject::SaveRow() {
  std::lock_guard guard(cSection);
  ZEPStatus broken = GetServerLog().GetBroken();
  if (!broken.IsEmpty()) return broken;
  if (!idStatus.IsOk()) return idStatus;
  DatabaseTurn turn;
  ZEPStatus saved = object_.Save();
  // A row refused for its own values fails alone; a refusal of the
  // database breaks the log.
  if (!RefusedByDatabase(saved)) return saved;
  GetServerLog().Break(saved);
  return GetServerLog().GetBroken();
}

// --- ZEPServerLog ---

ZEPServerLog::ZEPServerLog(ZEPConnection* prmConnectionP) : connP_(prmConnectionP) { CheckTables(); }

void ZEPServerLog::CheckTables() {
  if (connP_ == nullptr) return;
  for (const char* table : {"ZEP_Job", "ZEP_JobAction", "ZEP_Transaction", "ZEP_SEQUENCE"}) {
    if (connP_->GetClassP(table, true) != nullptr) continue;
    TakeLibraryErrors();
    Break(ZEPErrorStr(__FILE__, __LINE__, "The job log has no table %s", table));
    return;
  }
}

ZEPServerLog::~ZEPServerLog() {
  Flush();
  std::lock_guard guard(cSection);
  logJobV_.clear();
}

void ZEPServerLog::AddNew(ZEPLogJob* prmJob) {
  std::lock_guard guard(cSection);
  logJobV_.emplace_back(prmJob);
}

ZEPStatus ZEPServerLog::GetBroken() {
  std::lock_guard guard(cSection);
  return broken_;
}

void ZEPServerLog::Break(const ZEPStatus& prmCause) {
  std::lock_guard guard(cSection);
  if (!broken_.IsEmpty()) return;
  broken_ = BrokenStatus(connP_, prmCause);
  for (const auto& job : logJobV_) job->RaiseJobStatus(ServerCfg::STATUS_FATAL);
}

ZEPStatus ZEPServerLog::TakeBrokenToReport() {
  std::lock_guard guard(cSection);
  if (reported_) return ZEPStatus();
  reported_ = !broken_.IsEmpty();
  return broken_;
}

void ZEPServerLog::Mend() {
  std::lock_guard guard(cSection);
  broken_.Clear();
  reported_ = false;
  CheckTables();
}

ZEPStatus ZEPServerLog::Flush() {
  MVExecBlock block("ZEPServerLog::Flush");
  std::lock_guard guard(cSection);
  ZEPStatus stt;
  for (const auto& job : logJobV_) {
    if (stt.IsError()) break;
    stt.Add(job->Flush());
  }
  return stt;
}

// --- ZEPLogJob ---

ZEPLogJob::ZEPLogJob(ZEPServerLog& prmLog, long prmJobId)
    : ZEPLogObject(prmLog.GetLock(), "ZEP_Job"), serverLogP_(&prmLog) {
  MVExecBlock block("ZEPLogJob::ZEPLogJob");
  std::lock_guard guard(cSection);
  ZEPConnection* connection = GetConnectionP();
  classP_ = connection != nullptr ? connection->GetClassP("ZEP_Job", true) : nullptr;
  if (classP_ == nullptr) {
    idStatus = TakeLibraryErrors();
    if (idStatus.IsOk()) idStatus = ZEPErrorStr(__FILE__, __LINE__, "The job log has no table ZEP_Job");
    prmLog.Break(idStatus);
  } else {
    if (prmJobId != -1) {
      // The job of the main process keeps its row across reloads.
      DatabaseTurn turn;
      object_ = classP_->GetObject(0, ZEPData(prmJobId, ZEP::Integer), ZEP::SearchBoth);
      TakeLibraryErrors();  // not found, or unreadable: a new row follows
      if (object_.IsValid()) note.Set(GetByName(object_, "Note").AsString(""));
    }
    if (!object_.IsValid()) {
      object_ = classP_->NewObject();
      TakeLibraryErrors();
      long id = 0;
      idStatus = GetNextID(gJobIds, id);
      if (idStatus.IsOk()) SetByName(object_, "JobID", ZEPData(id, ZEP::Integer));
    }
  }
  if (!idStatus.IsOk()) failed = true;
  prmLog.AddNew(this);
  if (!prmLog.GetBroken().IsEmpty()) RaiseJobStatus(ServerCfg::STATUS_FATAL);
}

ZEPLogJob::~ZEPLogJob() = default;

void ZEPLogJob::AddNew(ZEPLogJobAction* prmAction) {
  std::lock_guard guard(cSection);
  jobActionV_.emplace_back(prmAction);
}

ZEPStatus ZEPLogJob::Save() {
  std::lock_guard guard(cSection);
  // A job some record of which got no id is a failed job, whatever it was
  // set to since.
  if (failed && object_.IsValid() && GetInteger("JobStatus") < ServerCfg::STATUS_ERROR) {
    SetByName(object_, "JobStatus", ZEPData(static_cast<long>(ServerCfg::STATUS_ERROR), ZEP::Integer));
  }
  WriteNote();
  return SaveRow();
}

ZEPStatus ZEPLogJob::Flush() {
  MVExecBlock block("ZEPLogJob::Flush");
  std::lock_guard guard(cSection);
  ZEPStatus stt = Save();
  // An unchanged job row, or any warning of its row, does not stop the
  // writing of its steps.
  stt.Delete(NothingToSave());
  for (const auto& action : jobActionV_) {
    if (stt.IsError()) break;
    stt.Add(action->Flush());
  }
  stt.Delete(NothingToSave());
  return stt;
}

long ZEPLogJob::GetJobID() const { return GetInteger("JobID"); }

int ZEPLogJob::GetJobStatus() const {
  std::lock_guard guard(cSection);
  const int status = static_cast<int>(GetInteger("JobStatus"));
  return failed ? std::max(status, static_cast<int>(ServerCfg::STATUS_ERROR)) : status;
}

void ZEPLogJob::RaiseJobStatus(int prmStatus) {
  std::lock_guard guard(cSection);
  if (GetInteger("JobStatus") < prmStatus) {
    SetByName(object_, "JobStatus", ZEPData(static_cast<long>(prmStatus), ZEP::Integer));
  }
}

void ZEPLogJob::SetJobStart(const MVDateTime& prmDate) { SetColumn("JobStart", ZEPData(prmDate)); }
void ZEPLogJob::SetJobEnd(const MVDateTime& prmDate) { SetColumn("JobEnd", ZEPData(prmDate)); }
void ZEPLogJob::SetProfileName(const std::string& prmName) { SetColumn("ProfileName", ZEPData(prmName)); }
void ZEPLogJob::SetJobExecStatus(int prmStatus) {
  SetColumn("JobExecStatus", ZEPData(static_cast<long>(prmStatus), ZEP::Integer));
}
void ZEPLogJob::SetJobStatus(int prmStatus) {
  SetColumn("JobStatus", ZEPData(static_cast<long>(prmStatus), ZEP::Integer));
}
void ZEPLogJob::SetNote(const std::string& prmNote) {
  std::lock_guard guard(cSection);
  note.Set(prmNote);
  noteUnwritten = true;
  WriteNote();
}

bool ZEPLogJob::AppendNote(const std::string& prmText) {
  std::lock_guard guard(cSection);
  noteUnwritten = true;
  return note.Append(prmText);
}

void ZEPLogJob::AppendNoteLines(const ZEPLogNote& prmNote) {
  std::lock_guard guard(cSection);
  noteUnwritten = true;
  note.AppendLines(prmNote);
}

void ZEPLogJob::EndNote(const std::string& prmText) {
  std::lock_guard guard(cSection);
  noteUnwritten = true;
  note.End(prmText);
}

bool ZEPLogJob::LeadNote(const std::string& prmText) {
  std::lock_guard guard(cSection);
  const bool led = note.Lead(prmText);
  if (led) noteUnwritten = true;
  return led;
}

std::string ZEPLogJob::GetNote() const {
  std::lock_guard guard(cSection);
  return note.Text();
}

// --- ZEPLogJobAction ---

ZEPLogJobAction::ZEPLogJobAction(ZEPLogJob& prmJob)
    : ZEPLogObject(prmJob.GetLock(), "ZEP_JobAction"), logJobP_(&prmJob) {
  MVExecBlock block("ZEPLogJobAction::ZEPLogJobAction");
  std::lock_guard guard(cSection);
  ZEPConnection* connection = GetConnectionP();
  classP_ = connection != nullptr ? connection->GetClassP("ZEP_JobAction", true) : nullptr;
  if (classP_ != nullptr) object_ = classP_->NewObject();
  idStatus = TakeLibraryErrors();
  if (!object_.IsValid() && idStatus.IsOk()) {
    idStatus = ZEPErrorStr(__FILE__, __LINE__, "The job log has no table ZEP_JobAction");
  }
  if (!object_.IsValid()) GetServerLog().Break(idStatus);
  if (idStatus.IsOk() && prmJob.GetJobID() == -1) {
    // The job's own row was never written: no step names a job that is not there.
    idStatus = ZEPErrorStr(__FILE__, __LINE__, "The job of this step has no JobID");
  }
  if (idStatus.IsOk()) {
    long id = 0;
    idStatus = GetNextID(gJobActionIds, id);
    if (idStatus.IsOk()) {
      SetByName(object_, "JobActionID", ZEPData(id, ZEP::Integer));
      SetByName(object_, "JobID", ZEPData(prmJob.GetJobID(), ZEP::Integer));
    }
  }
  if (!idStatus.IsOk()) prmJob.SetFailed();
  SetJobStatus(ServerCfg::STATUS_NORMAL);
  prmJob.AddNew(this);
}

ZEPLogJobAction::~ZEPLogJobAction() = default;

void ZEPLogJobAction::AddNew(ZEPLogTransaction* prmTransaction) {
  std::lock_guard guard(cSection);
  transactionV_.emplace_back(prmTransaction);
}

ZEPStatus ZEPLogJobAction::Save() {
  std::lock_guard guard(cSection);
  WriteNote();
  if (idStatus.IsOk() && !object_.IsModified()) return ZEPStatus();
  return SaveRow();
}

ZEPStatus ZEPLogJobAction::Flush() {
  MVExecBlock block("ZEPLogJobAction::Flush");
  std::lock_guard guard(cSection);
  ZEPStatus broken = GetServerLog().GetBroken();
  if (!broken.IsEmpty()) {
    // Nothing is written any more: what is pending goes.
    transactionV_.clear();
    return broken;
  }
  ZEPStatus stt = Save();
  // A warning of the step's row (an adapter's) never costs its transactions.
  if (!stt.IsError() && !transactionV_.empty()) stt.Add(WriteTransactions());
  // Written or not, the transactions go: a failed one is not tried again.
  transactionV_.clear();
  stt.Delete(NothingToSave());
  return stt;
}

// The pending rows go to the database in one transaction of their own (a
// commit per row would cost the database a sync per row), and their ids are
// reserved in the same transaction, as many as there are rows: the counter
// of "ZEP_TRANSACTION" is raised first (its lock keeps processes that share
// the database apart until the commit), so one commit (one sync) writes the
// rows and their ids, and a failed commit keeps neither. When the raise
// fails inside it because another process made the counter row meanwhile,
// nothing has been written yet: the transaction is rolled back, the ids are
// reserved by ReserveIDChunk (which tries again), and the rows get a
// transaction of their own. When the database itself refused (locked past
// its busy time-out, full, read-only, the wait cancelled), the log breaks
// there: another try would only wait for the same lock once more.
ZEPStatus ZEPLogJobAction::WriteTransactions() {
  DatabaseTurn turn;
  static const std::string kKey = "ZEP_TRANSACTION";
  ZEPConnection* connection = GetConnectionP();
  const long count = static_cast<long>(transactionV_.size());
  ZEPClass* sequence = connection != nullptr ? connection->GetClassP("ZEP_SEQUENCE", true) : nullptr;
  TakeLibraryErrors();  // missing: ReserveIDChunk below says so
  std::optional<ZEPTransaction> batch;
  long previous = 0;
  bool reserved = false;
  ZEPStatus refused;
  if (sequence != nullptr && sequence->GetNbAttribute() >= 2 && sequence->GetNbKey() > 0) {
    ZEPStatus tried;
    ZEPObject counter = CounterHandle(*sequence, kKey, tried);
    if (tried.IsOk()) {
      batch.emplace("FlushJobLog", connection, ZEP::AutoCommit);
      tried = BeginFailure(*batch);
      if (tried.IsOk()) tried = RaiseCounter(*sequence, kKey, std::move(counter), count, previous);
      reserved = batch->IsActive() && tried.IsOk();
      if (!reserved && batch->IsActive()) batch->Rollback();
    }
    TakeLibraryErrors();
    if (RefusedByDatabase(tried)) refused = tried;
  }
  if (!refused.IsOk()) {
    batch.reset();
    GetJob().SetFailed();
    GetServerLog().Break(refused);
    return GetServerLog().GetBroken();
  }
  if (!reserved) {
    batch.reset();
    const ZEPStatus stt = ReserveIDChunk(connection, kKey, count, previous);
    if (!stt.IsOk()) {
      GetJob().SetFailed();
      GetServerLog().Break(stt);
      return GetServerLog().GetBroken();
    }
    batch.emplace("FlushJobLog", connection, ZEP::AutoCommit);
    // A database that refuses the transaction (locked again meanwhile)
    // breaks the log as above; without a transaction to be had otherwise,
    // each row commits by itself.
    const ZEPStatus begun = BeginFailure(*batch);
    if (RefusedByDatabase(begun)) {
      batch.reset();
      TakeLibraryErrors();
      GetJob().SetFailed();
      GetServerLog().Break(begun);
      return GetServerLog().GetBroken();
    }
  }
  ZEPStatus stt;
  for (const auto& transaction : transactionV_) {
    if (stt.IsError()) break;
    stt.Add(transaction->Flush(++previous));
  }
  if (batch->IsActive()) {
    const ZEPStatus commit = batch->Commit();
    if (!commit.IsOk()) stt.Add(commit);
    if (RefusedByDatabase(commit)) GetServerLog().Break(commit);
  }
  return stt;
}

long ZEPLogJobAction::GetJobActionID() const { return GetInteger("JobActionID"); }

int ZEPLogJobAction::GetJobStatus() const { return static_cast<int>(GetInteger("JobStatus")); }

void ZEPLogJobAction::SetJobStatus(int prmStatus) {
  std::lock_guard guard(cSection);
  if (object_.IsValid()) SetByName(object_, "JobStatus", ZEPData(static_cast<long>(prmStatus), ZEP::Integer));
  logJobP_->RaiseJobStatus(RaisedStatus(prmStatus));
}

void ZEPLogJobAction::RaiseJobStatus(int prmStatus) {
  if (GetJobStatus() < prmStatus) SetJobStatus(prmStatus);
}

void ZEPLogJobAction::SetCompInstSrcName(const std::string& prmName) { SetColumn("CompInstSrcName", ZEPData(prmName)); }
void ZEPLogJobAction::SetCompInstDstName(const std::string& prmName) { SetColumn("CompInstDstName", ZEPData(prmName)); }
void ZEPLogJobAction::SetClassSrcName(const std::string& prmName) { SetColumn("ClassSrcName", ZEPData(prmName)); }
void ZEPLogJobAction::SetClassDstName(const std::string& prmName) { SetColumn("ClassDstName", ZEPData(prmName)); }
void ZEPLogJobAction::SetJobActionStart(const MVDateTime& prmDate) { SetColumn("JobActionStart", ZEPData(prmDate)); }
void ZEPLogJobAction::SetJobActionEnd(const MVDateTime& prmDate) { SetColumn("JobActionEnd", ZEPData(prmDate)); }
void ZEPLogJobAction::SetNote(const std::string& prmNote) {
  std::lock_guard guard(cSection);
  note.Set(prmNote);
  noteUnwritten = true;
  WriteNote();
}

bool ZEPLogJobAction::AppendNote(const std::string& prmText) {
  std::lock_guard guard(cSection);
  noteUnwritten = true;
  return note.Append(prmText);
}

bool ZEPLogJobAction::LeadNote(const std::string& prmText) {
  std::lock_guard guard(cSection);
  const bool led = note.Lead(prmText);
  if (led) noteUnwritten = true;
  return led;
}
void ZEPLogJobAction::SetActionType(int prmType) {
  SetColumn("ActionType", ZEPData(static_cast<long>(prmType), ZEP::Integer));
}

std::string ZEPLogJobAction::GetNote() const {
  std::lock_guard guard(cSection);
  return note.Text();
}

ZEPLogNote ZEPLogJobAction::GetLogNote() const {
  std::lock_guard guard(cSection);
  return note;
}

// --- ZEPLogTransaction ---

ZEPLogTransaction::ZEPLogTransaction(ZEPLogJobAction& prmAction)
    : ZEPLogObject(prmAction.GetLock(), "ZEP_Transaction"), logJobActionP_(&prmAction) {
  std::lock_guard guard(cSection);
  ZEPConnection* connection = GetConnectionP();
  classP_ = connection != nullptr ? connection->GetClassP("ZEP_Transaction", true) : nullptr;
  if (classP_ != nullptr) object_ = classP_->NewObject();
  idStatus = TakeLibraryErrors();
  if (!object_.IsValid() && idStatus.IsOk()) {
    idStatus = ZEPErrorStr(__FILE__, __LINE__, "The job log has no table ZEP_Transaction");
  }
  if (!object_.IsValid()) GetServerLog().Break(idStatus);
  // The id comes with the flush that writes the row (WriteTransactions).
  if (idStatus.IsOk()) {
    const ZEPStatus broken = GetServerLog().GetBroken();
    if (!broken.IsEmpty()) idStatus = broken;
  }
  if (idStatus.IsOk()) SetByName(object_, "JobActionID", ZEPData(prmAction.GetJobActionID(), ZEP::Integer));
  if (!idStatus.IsOk()) prmAction.GetJob().SetFailed();
  prmAction.AddNew(this);
}

ZEPLogTransaction::~ZEPLogTransaction() = default;

void ZEPLogTransaction::SetJobStatus(int prmStatus) {
  std::lock_guard guard(cSection);
  if (object_.IsValid()) {
    SetByName(object_, "JobStatus", ZEPData(static_cast<long>(WrittenStatus(prmStatus)), ZEP::Integer));
  }
  if (logJobActionP_->GetJobStatus() < prmStatus) logJobActionP_->SetJobStatus(RaisedStatus(prmStatus));
}

void ZEPLogTransaction::SetTransDate(const MVDateTime& prmDate) { SetColumn("TransDate", ZEPData(prmDate)); }
void ZEPLogTransaction::SetTransacType(int prmType) {
  SetColumn("TransacType", ZEPData(static_cast<long>(prmType), ZEP::Integer));
}
void ZEPLogTransaction::SetNote(const std::string& prmNote) { SetColumn("Note", ZEPData(prmNote)); }
void ZEPLogTransaction::SetSource(const std::string& prmSource) { SetColumn("Source", ZEPData(prmSource)); }
void ZEPLogTransaction::SetTarget(const std::string& prmTarget) { SetColumn("Target", ZEPData(prmTarget)); }

ZEPStatus ZEPLogTransaction::Flush(long prmId) {
  std::lock_guard guard(cSection);
  if (idStatus.IsOk()) SetByName(object_, "TransactionID", ZEPData(prmId, ZEP::Integer));
  return SaveRow();
}
