// ZEPAlgorithm: a transfer run, the step of one source object, the delete
// modes, and the collection of statuses.
#include "ZEPAlgo.h"

#include <unistd.h>

#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPExceptionHandler.h"
#include "ZEPIndex.h"
#include "ZEPIterator.h"
#include "ZEPMatch.h"
#include "ZEPMessage.h"
#include "ZEPMonitoring.h"
#include "ZEPObject.h"
#include "ZEPTransaction.h"
#include "ZEPUserExit.h"
#include "ZEPVector.h"

namespace {

ZEPMonitoringInfo& DeleteUnreferencedMonitor() {
  static ZEPMonitoringInfo monitor("ZEPLIB\\ZEPAlgo\\Delete Unreferenced");
  return monitor;
}

// A status that carries anything at all: a marker of severity Ok counts.
bool Carries(const ZEPStatus& prmStatus) { return prmStatus.GetNbStatus() != 0; }

const ZEPStatus& Marker(int prmValue) {
  static const ZEPStatus skip(ZEP::Error, ZEPMsg::SkipObject);
  static const ZEPStatus abort(ZEP::Error, ZEPMsg::AbortTransfer);
  static const ZEPStatus skipDefault(ZEP::Error, ZEPMsg::SkipDefault);
  static const ZEPStatus end(ZEP::Error, ZEPMsg::EndOfIteration);
  switch (prmValue) {
    case ZEPMsg::SkipObject: return skip;
    case ZEPMsg::AbortTransfer: return abort;
    case ZEPMsg::SkipDefault: return skipDefault;
    default: return end;
  }
}

bool SlotHoldsError() { return ZEPAdapter::gGetError(false).IsError(); }

// What the adapter said while it read a row (a value it could not carry
// exactly): the warnings of the error slot, taken out of it. An error stays
// in the slot, where it ends the run.
ZEPStatus TakeReadWarnings() {
  const ZEPStatus slot = ZEPAdapter::gGetError(false);
  if (!slot.IsWarning()) return ZEPStatus();
  return ZEPAdapter::gGetError(true);
}

struct StringLess {
  bool operator()(const std::string& a, const std::string& b) const { return a < b; }
};

// The key a class's objects are shown by (ZEPObject::GetUniqueKey with a
// separator): its first key that is not internal, else key 0.
unsigned ShownKey(const ZEPClass& prmClass) {
  for (unsigned i = 0; i < prmClass.GetNbKey(); ++i)
    if (!prmClass.GetKey(i).IsInternal()) return i;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The write batch: the transaction and the outcomes of the objects it holds.
//
// A failed commit marks every outcome of the record the transaction was
// given. Outcomes are therefore recorded per batch and moved into the
// algorithm's record only once their batch has ended: a failure marks the
// objects of its own batch, never those of batches committed before. They
// move as the transaction ends, before the other exits of the target
// connection see that end: an exit that logs the record there logs the
// batch that just ended, with its commit's marks.
class ZEPAlgorithm::Run {
 public:
  Run(ZEPAlgorithm& prmAlgo, const std::string& prmName)
      : algo(prmAlgo), atEnd(*this, prmAlgo.targetClassP->GetConnection()) {
    transaction = std::make_unique<ZEPTransaction>(prmName, &prmAlgo.targetClassP->GetConnection(), ZEP::AutoCommit,
                                                   &prmAlgo.algoStatus, &batch);
    transactionP = transaction.get();
  }
  // The destructor ends an active transaction with its default action
  // (AutoCommit): what the batch did before an abort is kept.
  ~Run() {
    if (NothingToKeep()) transaction->SetDefaultAction(ZEP::AutoRollback);
    transaction.reset();
    Flush();
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  ZEPStatus Restart() {
    ZEPStatus result;
    if (NothingToKeep()) {
      const ZEP::TransactionType previous = transaction->SetDefaultAction(ZEP::AutoRollback);
      result = transaction->Restart();
      transaction->SetDefaultAction(previous);
    } else {
      result = transaction->Restart();
    }
    Flush();
    return result;
  }
  ZEPStatus Commit() {
    ZEPStatus result = NothingToKeep() ? transaction->Rollback() : transaction->Commit();
    Flush();
    return result;
  }
  // A new object group in the transaction's current record, if any.
  void IncObjectGroup() { transaction->IncObjectGroup(); }
  // The database no longer holds the write transaction.
  bool IsLost() const { return transaction->IsLost(); }
  // The database lost the transaction before any object of the batch was
  // written in it (a lookup lost it, say): the batch ends with a rollback.
  // The object that lost it has said so, and a commit would only fail once
  // more, with nothing to lose. Once an object was written in it, the
  // commit's failure marks each such object.
  bool NothingToKeep() const {
    if (!IsLost()) return false;
    for (const auto& entry : batch.Get()) {
      if (entry.second.IsWrite()) return false;
    }
    return true;
  }

  // Where the outcomes of the current batch go.
  ZEPObjectsStatus& Record() { return batch; }

  // Source objects whose target could not be looked up: their targets are
  // unknown, so nothing may be deleted as unreferenced after the run.
  int lookupsFailed = 0;

  // The rows of the LoadAll preload that were read with a warning, by the
  // identity of their shown key (preloadKey), until an outcome takes the
  // warning; null without a preload.
  std::map<std::string, std::pair<ZEPObject, ZEPStatus>>* preloadWarningsP = nullptr;
  unsigned preloadKey = 0;

  // Under DeleteUnreferenced, the key of the target an object step found,
  // as read (kept from step to step for its storage).
  mvvector<ZEPData> foundKey;

 private:
  // Moves the batch's outcomes into the algorithm's record when the batch's
  // transaction ends, first of the target connection's exits. Advised for
  // the run's life; its destruction takes it off the list.
  class EndOfBatch : public ZEPConnectionUE {
   public:
    EndOfBatch(Run& prmRun, ZEPConnection& prmConnection) : run(prmRun) { prmConnection.UE().Advise(*this); }
    int GetPriority() const override { return std::numeric_limits<int>::min(); }
    void OnAfterCloseTransaction(ZEPStatus&, ZEPTransaction* Trn, bool) override {
      // Compared with the address kept at the start: while the destructor
      // ends the transaction, the smart pointer already holds null.
      if (Trn != nullptr && Trn == run.transactionP) run.Flush();
    }

   private:
    Run& run;
  };

  void Flush() { algo.objectsStatus.TakeAll(batch); }

  ZEPAlgorithm& algo;
  ZEPObjectsStatus batch;
  EndOfBatch atEnd;
  std::unique_ptr<ZEPTransaction> transaction;
  const ZEPTransaction* transactionP = nullptr;
};

// ---------------------------------------------------------------------------
// LogStatus

ZEPAlgorithm::LogStatus::LogStatus(ZEPObjectsStatus& prmObjStatus, ZEPStatus& prmStatus, const ZEPObject& prmTarget)
    : status(prmStatus),
      objStatus(prmObjStatus),
      sourceP(nullptr),
      target(prmTarget),
      action(ZEP::UndefinedAction) {}

ZEPAlgorithm::LogStatus::LogStatus(ZEPObjectsStatus& prmObjStatus, ZEPStatus& prmStatus, const ZEPObject& prmSource,
                                   const ZEPObject& prmTarget)
    : status(prmStatus),
      objStatus(prmObjStatus),
      sourceP(&prmSource),
      target(prmTarget),
      action(ZEP::UndefinedAction) {}

ZEPAlgorithm::LogStatus::~LogStatus() {
  try {
    // Both branches lvalues: the source handle is passed, not copied.
    const ZEPObject none;
    objStatus.AddStatus(sourceP != nullptr ? *sourceP : none, sourceName, target, targetName, status, action);
  } catch (...) {
    // Only an allocation can fail here; the outcome is lost, not the run.
  }
}

// ---------------------------------------------------------------------------
// The algorithm object

ZEPAlgorithm::ZEPAlgorithm(unsigned int prmReadBatchSize, unsigned int prmWriteBatchSize)
    : readBatchSize(prmReadBatchSize == 0 ? unsigned(DefaultReadSize) : prmReadBatchSize),
      writeBatchSize(prmWriteBatchSize == 0 ? unsigned(DefaultWriteSize) : prmWriteBatchSize),
      dataTfrMode(Resync),
      deleteMode(NoDelete),
      matchMode(LoadOnDemand),
      sourceClassP(nullptr),
      targetClassP(nullptr),
      sourceFilters(10),
      targetFilters(10),
      sourceObjectP(nullptr),
      targetObjectP(nullptr),
      nbSourceObject(0),
      matchingKey(-1),
      nbObjectProcessed(0),
      nbDeletedAll(0),
      statusLoggerP(nullptr),
      referencedList(10),
      referencedValues(10),
      keyValues(10),
      uniquePublicKey(-1) {}

ZEPAlgorithm::ZEPAlgorithm(const ZEPAlgorithm& prmOther)
    : readBatchSize(prmOther.readBatchSize),
      writeBatchSize(prmOther.writeBatchSize),
      dataTfrMode(prmOther.dataTfrMode),
      deleteMode(prmOther.deleteMode),
      matchMode(prmOther.matchMode),
      sourceClassP(prmOther.sourceClassP),
      targetClassP(prmOther.targetClassP),
      sourceFilters(prmOther.sourceFilters),
      targetFilters(prmOther.targetFilters),
      sourceObjectP(prmOther.sourceObjectP),
      targetObjectP(prmOther.targetObjectP),
      nbSourceObject(prmOther.nbSourceObject),
      matchingKey(prmOther.matchingKey),
      nbObjectProcessed(prmOther.nbObjectProcessed),
      nbDeletedAll(prmOther.nbDeletedAll),
      algoStatus(prmOther.algoStatus),
      objectsStatus(prmOther.objectsStatus),
      statusLoggerP(prmOther.statusLoggerP),
      referencedList(prmOther.referencedList),
      referencedValues(prmOther.referencedValues),
      keyValues(prmOther.keyValues),
      uniquePublicKey(prmOther.uniquePublicKey) {}

ZEPAlgorithm& ZEPAlgorithm::operator=(const ZEPAlgorithm& prmOther) {
  if (this == &prmOther) return *this;
  readBatchSize = prmOther.readBatchSize;
  writeBatchSize = prmOther.writeBatchSize;
  dataTfrMode = prmOther.dataTfrMode;
  deleteMode = prmOther.deleteMode;
  matchMode = prmOther.matchMode;
  sourceClassP = prmOther.sourceClassP;
  targetClassP = prmOther.targetClassP;
  sourceFilters = prmOther.sourceFilters;
  targetFilters = prmOther.targetFilters;
  sourceObjectP = prmOther.sourceObjectP;
  targetObjectP = prmOther.targetObjectP;
  nbSourceObject = prmOther.nbSourceObject;
  matchingKey = prmOther.matchingKey;
  nbObjectProcessed = prmOther.nbObjectProcessed;
  nbDeletedAll = prmOther.nbDeletedAll;
  algoStatus = prmOther.algoStatus;
  objectsStatus = prmOther.objectsStatus;
  statusLoggerP = prmOther.statusLoggerP;
  referencedList = prmOther.referencedList;
  referencedValues = prmOther.referencedValues;
  keyValues = prmOther.keyValues;
  uniquePublicKey = prmOther.uniquePublicKey;
  return *this;
}

ZEPAlgorithm::~ZEPAlgorithm() = default;

void ZEPAlgorithm::SetSourceObjectName(const std::string& prmName) {
  if (statusLoggerP != nullptr) statusLoggerP->SetSourceName(prmName);
}

void ZEPAlgorithm::SetTargetObjectName(const std::string& prmName) {
  if (statusLoggerP != nullptr) statusLoggerP->SetTargetName(prmName);
}

namespace {

// The objects a status is about, as its context. Apart from CheckStatus,
// which runs for every step of every object and mostly finds nothing to
// add: its frame stays small.
[[gnu::noinline]] void AddObjectsContext(ZEPStatus& prmStatus, const ZEPObject* prmSourceP,
                                         const ZEPObject* prmTargetP) {
  if (prmSourceP != nullptr) {
    std::ostringstream text;
    text << *prmSourceP;
    prmStatus.SetContext(ZEPAdapter::GetMessageFile().FetchMessage(ZEPMsg::LabelSource), ZEPData(text.str()));
  }
  if (prmTargetP != nullptr) {
    std::ostringstream text;
    text << *prmTargetP;
    prmStatus.SetContext(ZEPAdapter::GetMessageFile().FetchMessage(ZEPMsg::LabelTarget), ZEPData(text.str()));
  }
}

// A failed lookup as the run's status carries it: one status of the
// failure's severity and value, on one line: the source object, then each
// message of the failure with the values of its context. The run's status is
// shown whole (the step's status, its note): a run whose lookups all fail
// would otherwise show a block of lines for every object. The outcome keeps
// the failure as it came, context and all.
ZEPStatus OneLineFailure(const ZEPStatus& prmFailure, const ZEPObject& prmSource) {
  ZEPMessage& messages = ZEPAdapter::GetMessageFile();
  const std::string sourceLabel = messages.FetchMessage(ZEPMsg::LabelSource);
  const std::string targetLabel = messages.FetchMessage(ZEPMsg::LabelTarget);
  std::ostringstream text;
  text << sourceLabel << " " << prmSource << ":";
  const unsigned n = prmFailure.GetNbStatus();
  for (unsigned i = 0; i < n; ++i) {
    const ZEPStatus member = prmFailure.Get(static_cast<int>(i));
    text << (i == 0 ? " " : "; ") << member.GetMsg();
    if (!member.HasContext(true)) continue;
    const char* open = " [";
    for (const auto& entry : member.GetContext()) {
      // The objects are said once, in front; the target is the one not found.
      if (entry.first == sourceLabel || entry.first == targetLabel) continue;
      text << open << entry.first << " = ";
      entry.second.Dump(text);
      open = "; ";
    }
    if (*open == ';') text << "]";
  }
  std::string line = text.str();
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return ZEPErrorCondition(prmFailure.GetSeverity(), prmFailure.GetVal(), __FILE__, __LINE__, line.c_str());
}

}  // namespace

void ZEPAlgorithm::CheckStatus(ZEPStatus& prmCumul, ZEPStatus prmStatus) {
  if (!Carries(prmStatus)) return;
  AddObjectsContext(prmStatus, sourceObjectP, targetObjectP);
  prmCumul.Add(prmStatus);
}

// The object exits see an abort only for objects that reach them, and a
// write batch only where it ends: the places where the run could go on
// without either (a failed object, a failed preload, each delete) ask here.
bool ZEPAlgorithm::AbortAsked() {
  ZEPStatus asked;
  ueList.FireOnCheckAbort(asked, *this);
  if (!Carries(asked)) return false;
  algoStatus.Add(asked);
  return asked.Is(ZEPMsg::AbortTransfer);
}

void SplitLine(const std::string& text, mvvector<std::string>& lines) {
  lines.clear();
  std::string::size_type begin = 0;
  while (begin <= text.size()) {
    std::string::size_type end = text.find_first_of("\n\r", begin);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(begin, end - begin);
    if (piece.find_first_not_of(" \t") != std::string::npos) lines.push_back(piece);
    begin = end + 1;
  }
  if (lines.empty()) lines.push_back(std::string());
}

// ---------------------------------------------------------------------------
// A run

ZEPStatus ZEPAlgorithm::DataTransfer(ZEPClass& source, ZEPClass& target) {
  if (SlotHoldsError()) {
    ZEPStatus refused = ZEPError(__FILE__, __LINE__, ZEPMsg::ErrorSlotNotEmpty);
    refused.Add(ZEPAdapter::gGetError(true));
    return refused;
  }

  algoStatus.Clear();
  sourceClassP = &source;
  targetClassP = &target;
  sourceObjectP = nullptr;
  targetObjectP = nullptr;

  ueList.FireOnBeforeDataTransfer(algoStatus, *this);
  std::string sourceFilterText;
  std::string targetFilterText;
  ueList.FireOnGetFilter(algoStatus, source, target, sourceFilterText, targetFilterText);
  SplitLine(sourceFilterText, sourceFilters);
  SplitLine(targetFilterText, targetFilters);

  if (!algoStatus.Is(ZEPMsg::SkipDefault) && !algoStatus.IsError()) {
    try {
      DataTransferInternal();
    }
    ZEP_CATCH_ALL(algoStatus)
  }

  sourceObjectP = nullptr;
  targetObjectP = nullptr;
  statusLoggerP = nullptr;
  ueList.FireOnAfterDataTransfer(algoStatus, *this);

  algoStatus.Delete(Marker(ZEPMsg::SkipDefault));
  mvvector<std::string>(10).swap(referencedList);
  mvvector<ZEPData>(10).swap(referencedValues);
  mvvector<ZEPData>(10).swap(keyValues);
  sourceFilters.clear();
  targetFilters.clear();
  sourceClassP = nullptr;
  targetClassP = nullptr;
  uniquePublicKey = -1;

  RemoveUnwantedStatus(algoStatus);
  return algoStatus;
}

ZEPStatus ZEPAlgorithm::DataTransferInternal() {
  ZEPClass& source = *sourceClassP;
  ZEPClass& target = *targetClassP;
  const std::string pid = std::to_string(static_cast<long>(getpid()));

  uniquePublicKey = -1;
  const ZEPMatch* matchP = ZEPMatchContainer::gMatchClass(source, target, false);
  if (matchP == nullptr || SlotHoldsError()) {
    CheckStatus(algoStatus, ZEPAdapter::gGetError(true));
    return algoStatus;
  }

  matchingKey = -1;
  if (matchMode == LoadOnDemand) {
    matchingKey = matchP->GetKeyIndex();
    if (matchingKey < 0 || matchingKey >= static_cast<int>(target.GetNbKey())) {
      algoStatus.Add(ZEPFatal(__FILE__, __LINE__, ZEPMsg::NoKey));
      return algoStatus;
    }
  } else if (matchMode == LoadAll && target.GetNbKey() == 0) {
    algoStatus.Add(ZEPFatal(__FILE__, __LINE__, ZEPMsg::NoKey));
    return algoStatus;
  }

  if (source.vHasFastCountSupport()) {
    nbSourceObject = 0;
    for (const std::string& filter : sourceFilters) nbSourceObject += source.vGetCount(filter);
  } else {
    nbSourceObject = -1;
  }

  nbObjectProcessed = 0;
  nbDeletedAll = 0;
  switch (deleteMode) {
    case NoDelete:
      break;
    case DeleteAll: {
      // The delete transaction gets a record of its own: a failed commit
      // marks the outcomes of the record it is given, and the objects of
      // earlier runs were not part of it.
      ZEPObjectsStatus deleted;
      ZEPTransaction deleting("DeleteData-" + pid, &target.GetConnection(), ZEP::AutoCommit, &algoStatus,
                              &deleted);
      long removed = 0;
      for (const std::string& filter : targetFilters) {
        // No delete is sent once the run is being stopped.
        if (AbortAsked()) break;
        CheckStatus(algoStatus, target.DeleteObjects(filter));
        if (target.GetDeletedCount() > 0) removed += target.GetDeletedCount();
      }
      // Ended here rather than by its destructor, so that the count is kept
      // only when the commit kept the deletes (an abort a close exit asks
      // for after the commit is no failure of it).
      if (deleting.IsActive()) {
        const ZEPStatus ended = deleting.End(ZEP::Default);
        algoStatus.Add(ended);
        ZEPStatus failed = ended;
        failed.Delete(Marker(ZEPMsg::AbortTransfer));
        if (failed.IsError()) removed = 0;
      }
      nbDeletedAll = removed;
      break;
    }
    case DeleteUnreferenced: {
      for (unsigned i = 0; i < target.GetNbKey(); ++i)
        if (!target.GetKey(i).IsInternal()) uniquePublicKey = static_cast<int>(i);
      if (uniquePublicKey == -1) {
        if (target.GetNbKey() == 0)
          algoStatus.Add(ZEPFatal(__FILE__, __LINE__, ZEPMsg::NoKey));
        else if (target.vIsInternalKeyAvailableOnNewObject())
          uniquePublicKey = 0;
        else
          algoStatus.Add(ZEPFatal(__FILE__, __LINE__, ZEPMsg::DeleteUnreferencedNoKey));
      }
      break;
    }
    case NetDelete:
      algoStatus.Add(ZEPFatal(__FILE__, __LINE__, ZEPMsg::NetDeleteUnsupported));
      break;
    default:
      algoStatus.Add(ZEPFatal(__FILE__, __LINE__, ZEPMsg::DeleteModeUnknown));
      break;
  }
  if (algoStatus.IsError()) return algoStatus;

  // LoadAll: the target within its filters, held for the whole run so that
  // its objects stay in the class's cache where the lookups find them. A
  // row read with a warning keeps it: the outcome that reaches the row says
  // it (the object written over it, or its delete), and a row that none
  // reaches gets an outcome of its own at the run's end (no source, no
  // action), so that each warning is said once, with its row, and never in
  // the run's status.
  ZEPVector preload;
  std::map<std::string, std::pair<ZEPObject, ZEPStatus>> preloadWarnings;
  const unsigned preloadKey = ShownKey(target);
  // After the run (its batches ended), on every path.
  struct UnreachedRows {
    ZEPObjectsStatus& outcomes;
    std::map<std::string, std::pair<ZEPObject, ZEPStatus>>* rowsP;
    ~UnreachedRows() {
      if (rowsP == nullptr) return;
      for (const auto& entry : *rowsP)
        outcomes.AddStatus(ZEPObject(), "", entry.second.first, "", entry.second.second, ZEP::UndefinedAction);
    }
  } unreached{objectsStatus, &preloadWarnings};
  // The run asks whether it is being stopped before each target filter and
  // at the end of every read batch: a stop cuts only the calls that wait,
  // so a preload of millions of rows would otherwise read on to its end
  // first. A preload that fails (its statuses are not looked at otherwise)
  // may have failed because the run is being stopped, as every read of a
  // stopped step fails once its calls are cut: the run asks then too.
  if (matchMode == LoadAll) {
    const unsigned int readBatch = GetReadBatchSize();
    for (const std::string& filter : targetFilters) {
      if (AbortAsked()) return algoStatus;
      ZEPIterator it = target.GetIterator(filter, readBatch);
      ZEPStatus next;
      unsigned int inBatch = 0;
      while ((next = it.GetNext()).GetSeverity() == ZEP::Ok) {
        const ZEPObject row = it.GetObject();
        preload.push_back(row);
        const ZEPStatus said = TakeReadWarnings();
        if (!said.IsEmpty()) {
          auto& kept = preloadWarnings[row.GetKeyIdentity(preloadKey)];
          kept.first = row;
          kept.second.Add(said);
        }
        if (++inBatch == readBatch) {
          inBatch = 0;
          if (AbortAsked()) return algoStatus;
        }
      }
      if (!next.Is(ZEPMsg::EndOfIteration) && AbortAsked()) return algoStatus;
    }
  }
  // A stop that came before the first source object (while the target was
  // counted, emptied or preloaded) ends the run before it begins one: an
  // object begun now would only have its exits interrupted.
  if (AbortAsked()) return algoStatus;

  const unsigned int chunk = nbSourceObject >= 0 ? static_cast<unsigned int>(nbSourceObject) : GetReadBatchSize();
  if (chunk != 0) referencedList.set_chunk_size(chunk);

  Run run(*this, "ResyncData-" + pid);
  run.preloadWarningsP = &preloadWarnings;
  run.preloadKey = preloadKey;
  const unsigned int writeBatch = GetWriteBatchSize();

  for (const std::string& filter : sourceFilters) {
    ZEPIterator sourceIt = source.GetIterator(filter, GetReadBatchSize());
    mvvector<ZEPData> search;
    if (matchingKey != -1) search.resize(target.GetKey(static_cast<unsigned>(matchingKey)).GetNbAttribute());

    for (;;) {
      if (SlotHoldsError()) {
        CheckStatus(algoStatus, ZEPAdapter::gGetError(true));
        algoStatus.Add(ZEPFatal(ZEPMsg::AbortTransfer));
        return algoStatus;
      }
      CheckStatus(algoStatus, ZEPAdapter::gGetError(true));
      sourceObjectP = nullptr;
      targetObjectP = nullptr;

      // A write transaction that the database rolled back (a statement that
      // failed took it with it) ends its batch at once: the next objects go
      // into a new transaction instead of failing one by one.
      if ((nbObjectProcessed != 0 && nbObjectProcessed % writeBatch == 0) || run.IsLost()) {
        CheckStatus(algoStatus, run.Restart());
        // A Fatal commit (the target's connection is gone) ends the run as an abort does.
        if (algoStatus.Is(ZEPMsg::AbortTransfer) || algoStatus.IsFatal()) return algoStatus;
      }

      ZEPStatus step;
      CheckStatus(step, sourceIt.GetNext());
      if (step.Is(ZEPMsg::EndOfIteration)) {
        step.Delete(Marker(ZEPMsg::EndOfIteration));
        break;
      }
      if (step.IsError() || SlotHoldsError()) {
        CheckStatus(algoStatus, step);
        CheckStatus(algoStatus, ZEPAdapter::gGetError(true));
        algoStatus.Add(ZEPFatal(ZEPMsg::AbortTransfer));
        return algoStatus;
      }

      if (!ObjectStep(sourceIt, search, *matchP, run)) return algoStatus;
    }
  }

  sourceObjectP = nullptr;
  targetObjectP = nullptr;
  if (deleteMode == DeleteUnreferenced && !algoStatus.IsFatal() && !ZEPAdapter::gGetError(false).IsFatal()) {
    if (run.lookupsFailed > 0)
      algoStatus.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::DeleteUnreferencedSkipped, run.lookupsFailed));
    else
      DeleteUnreferencedPass(run);
  }

  CheckStatus(algoStatus, run.Commit());
  return algoStatus;
}

// ---------------------------------------------------------------------------
// The step of one source object.
//
// The outcome record, the guard that fires the after-object exits and
// records the target's key, and the current-object pointers are torn down
// in this order: guard, record, pointers, handles. An exception thrown by
// an exit or an operation ends the run: it is recorded in the object's
// outcome and in the run's status, after the guard has run.

bool ZEPAlgorithm::ObjectStep(ZEPIterator& prmIterator, mvvector<ZEPData>& prmSearch, const ZEPMatch& prmMatch,
                              Run& prmRun) {
  enum StepEnd { NextObject, EndRun };
  ZEPAlgorithm& a = *this;
  ZEPClass& target = *a.targetClassP;

  ZEPObject Current = prmIterator.GetObject();
  ZEPObject Target;
  ZEPStatus Stt;
  // Clears the current-object pointers however the step ends.
  struct Pointers {
    ZEPAlgorithm& algo;
    ~Pointers() {
      algo.sourceObjectP = nullptr;
      algo.targetObjectP = nullptr;
      algo.statusLoggerP = nullptr;
    }
  } pointers{a};
  a.sourceObjectP = &Current;
  a.targetObjectP = &Target;
  ZEPAlgorithm::LogStatus record(prmRun.Record(), Stt, Current, Target);
  a.statusLoggerP = &record;
  // What the source's adapter reported while it built the object (a value
  // it could not carry exactly) belongs to this object's outcome. An object
  // it could not read whole (an error) is not written; where its target is
  // looked up, it is looked up all the same, so that the outcome names the
  // write the object was meant for: its error comes back after the lookup.
  a.CheckStatus(Stt, ZEPAdapter::gGetError(true));
  ZEPStatus unread;
  if (Stt.IsError() && (a.matchMode == ZEPAlgorithm::LoadOnDemand || a.matchMode == ZEPAlgorithm::LoadAll)) {
    unread = Stt;
    Stt = ZEPStatus();
  }

  bool guarded = false;     // the guard is set up: it runs when the step ends
  ZEPStatus saveStatus;     // the save's status while its after exits run
  bool savePending = false; // saveStatus is not yet in Stt
  bool saved = false;       // the target was written
  ZEPStatus thrown;

  // Under DeleteUnreferenced, the key of a target row as it was found,
  // read from the database: the row keeps it whatever text the copy
  // writes into it (12.50 over the 12.5 the database keeps), unless the
  // copy changes the key itself. And the identity of the values the row
  // was looked up by, when they are values of that key.
  mvvector<ZEPData>& foundKey = prmRun.foundKey;
  bool haveFoundKey = false;
  std::string foundBy;

  // The guard's work: record the target's key, fire the after exits. A key
  // is recorded whatever its values ("-", empty, Null): a target that a
  // source object reached is referenced, even when the object failed. A row
  // that was found is recorded by its key as read; by the key it has at the
  // end as well unless that key holds the values it was found by (the
  // database took them for its key, so the row keeps it).
  auto guard = [&]() {
    if (a.deleteMode == ZEPAlgorithm::DeleteUnreferenced && Target.IsValid()) {
      if (haveFoundKey) a.Reference(foundKey);
      if (!haveFoundKey || foundBy.empty() ||
          Target.GetKeyIdentity(static_cast<unsigned>(a.uniquePublicKey)) != foundBy)
        a.Reference(Target);
    }
    a.ueList.FireOnAfterDataTransferObject(Stt, a, Current, Target);
  };
  auto ends = [&]() { return Stt.Is(ZEPMsg::AbortTransfer) ? EndRun : NextObject; };
  auto stops = [&]() { return Stt.Is(ZEPMsg::AbortTransfer) || Stt.Is(ZEPMsg::SkipObject) || Stt.IsError(); };

  StepEnd result = NextObject;
  try {
    result = [&]() -> StepEnd {
      // Find the target.
      switch (a.matchMode) {
        case ZEPAlgorithm::Manual:
          if (a.deleteMode == ZEPAlgorithm::DeleteAll) break;  // every target is new
          {
            ZEPStatus stt;
            a.ueList.FireOnManualMatch(stt, a, Current, Target);
            a.CheckStatus(Stt, stt);
          }
          if (Stt.IsError()) ++prmRun.lookupsFailed;
          if (stops()) return ends();
          break;
        case ZEPAlgorithm::LoadOnDemand:
        case ZEPAlgorithm::LoadAll: {
          a.CheckStatus(Stt, target.GetObjectKey(prmSearch, Current, &prmMatch,
                                                 static_cast<unsigned>(a.matchingKey)));
          if (Stt.IsError()) ++prmRun.lookupsFailed;
          if (stops()) {
            Stt.Add(unread);
            return ends();
          }
          const int key = a.matchMode == ZEPAlgorithm::LoadOnDemand ? a.matchingKey : prmMatch.GetKeyIndex();
          Target = target.GetObject(static_cast<unsigned>(key), prmSearch, ZEP::SearchBoth);
          if (a.deleteMode == ZEPAlgorithm::DeleteUnreferenced && key == a.uniquePublicKey)
            foundBy = ZEPKeyIdentity(prmSearch);
          a.CheckStatus(Stt, ZEPAdapter::gGetError(true));
          // A failing lookup leaves the target unknown: the object is
          // neither inserted nor updated, and its outcome says why. The run
          // goes on with the next object, so that one failed lookup costs
          // no other object, and nothing may be deleted as unreferenced
          // afterwards. The failure goes into the run's status too: the run
          // did not do all it was asked to. A Fatal failure (the target's
          // connection lost) leaves nothing to go on with and ends the run.
          if (Stt.IsError()) {
            ++prmRun.lookupsFailed;
            a.algoStatus.Add(OneLineFailure(Stt, Current));
            Stt.Add(unread);
            return Stt.IsFatal() ? EndRun : ends();
          }
          // The warning the preload read with the target is this object's.
          if (prmRun.preloadWarningsP != nullptr && !prmRun.preloadWarningsP->empty() && Target.IsValid()) {
            const auto said = prmRun.preloadWarningsP->find(Target.GetKeyIdentity(prmRun.preloadKey));
            if (said != prmRun.preloadWarningsP->end()) {
              a.CheckStatus(Stt, said->second.second);
              prmRun.preloadWarningsP->erase(said);
            }
          }
          break;
        }
        default:
          break;
      }
      // The object that could not be read whole fails now that its write is
      // known. Like a failed lookup, it keeps the delete of unreferenced
      // targets from running: the value it lacks may be what refers to one.
      if (unread.IsError()) {
        ++prmRun.lookupsFailed;
        Stt.Add(unread);
      }

      if (a.deleteMode == ZEPAlgorithm::DeleteUnreferenced && Target.IsValid() && !Target.IsNew())
        haveFoundKey = Target.GetKey(static_cast<unsigned>(a.uniquePublicKey), foundKey).IsOk();
      if (!Target.IsValid()) Target = target.NewObject();
      const bool isNew = !Target.Validate() || Target.IsNew();
      record.SetActionType(isNew ? ZEP::Insert : ZEP::Update);
      ++a.nbObjectProcessed;
      prmRun.IncObjectGroup();

      a.ueList.FireOnBeforeDataTransferObject(Stt, a, Current, Target);
      if (Stt.IsError() || Stt.Is(ZEPMsg::SkipDefault)) {
        a.ueList.FireOnAfterDataTransferObject(Stt, a, Current, Target);
        return ends();
      }

      guarded = true;
      if (stops()) return ends();
      if (!Target.IsValid()) {
        a.CheckStatus(Stt, ZEPError(__FILE__, __LINE__, ZEPMsg::InvalidObject));
        return ends();
      }

      a.CheckStatus(Stt, Target.CopyFrom(Current, true, &prmMatch));
      // A source that reads its values as they are asked for (not as the
      // object is built) says here what it could not carry exactly.
      a.CheckStatus(Stt, TakeReadWarnings());
      if (stops()) return ends();

      a.ueList.FireOnBeforeSaveObject(saveStatus, a, Current, Target);
      if (!saveStatus.IsError() && !saveStatus.Is(ZEPMsg::SkipDefault)) {
        const ZEPStatus result = Target.Save();
        a.CheckStatus(saveStatus, result);
        // A save that the class's exits skipped wrote nothing: the object is
        // skipped, as when an object exit skips it (its warnings, if any,
        // say why).
        if (result.Is(ZEPMsg::SkipDefault)) saveStatus.Add(Marker(ZEPMsg::SkipObject));
        saved = !saveStatus.IsError();
      }
      savePending = true;
      a.ueList.FireOnAfterSaveObject(saveStatus, a, Current, Target);
      savePending = false;
      Stt.Add(saveStatus);
      return ends();
    }();
  }
  ZEP_CATCH_ALL(thrown)

  if (Carries(thrown)) {
    if (savePending) Stt.Add(saveStatus);
    Stt.Add(thrown);
    result = EndRun;
  }
  if (guarded) {
    try {
      guard();
    }
    ZEP_CATCH_ALL(thrown)
    if (Carries(thrown)) result = EndRun;
  }
  if (Carries(thrown)) a.algoStatus.Add(thrown);
  // An abort stops the run for what this object's exits said (a script's
  // run-time error, say): the run's status says why, as its outcome does.
  // The marker itself is taken out when the run ends. An abort asked for
  // once the target was written ends the run, but the object's outcome
  // stays its save's: it was not skipped.
  if (Stt.Is(ZEPMsg::AbortTransfer)) {
    result = EndRun;
    if (!Carries(thrown)) a.algoStatus.Add(Stt);
    if (saved) Stt.Delete(Marker(ZEPMsg::AbortTransfer));
  } else if (Stt.IsFatal() && result == NextObject) {
    // A Fatal outcome (the target's connection lost) leaves nothing the next object
    // could be saved on: the run ends, and its status says why.
    result = EndRun;
    if (!Carries(thrown)) a.algoStatus.Add(Stt);
  }
  // An object that failed may have failed because the run is being stopped
  // (once a stopped step's calls are cut, every call fails at once), and the
  // object exits that would see the abort may not have run (a failed lookup
  // ends the step before them): the run asks, and ends at this object
  // instead of failing every object after it.
  if (result == NextObject && Stt.IsError() && a.AbortAsked()) result = EndRun;
  return result == NextObject;
}

// ---------------------------------------------------------------------------
// Delete modes

void ZEPAlgorithm::AddObjectToReferencedList(const ZEPObject& prmObject) {
  // Outside a delete-unreferenced run there is no key to record by: nothing
  // is recorded, and no failure is left in the error slot, where it would
  // end the run the caller is in.
  if (targetClassP == nullptr || uniquePublicKey < 0) return;
  ZEPClass* cls = prmObject.GetClassP();
  if (cls == nullptr || !cls->vIsDescendentOf(targetClassP, false) || !prmObject.IsValid()) return;
  Reference(prmObject);
}

void ZEPAlgorithm::Reference(const ZEPObject& prmObject) {
  if (prmObject.GetKey(static_cast<unsigned>(uniquePublicKey), keyValues).IsOk()) Reference(keyValues);
}

void ZEPAlgorithm::Reference(const mvvector<ZEPData>& prmValues) {
  std::string identity = ZEPKeyIdentity(prmValues);
  if (!referencedList.empty() && referencedList.back() == identity) return;
  referencedList.push_back(std::move(identity));
  referencedValues.insert(referencedValues.end(), prmValues.begin(), prmValues.end());
}

// The unreferenced objects are all read before the first is deleted (each
// with what reading its row said), so that the pass knows how many it is to
// delete: a delete that fails Fatal (the target's connection lost) ends the
// pass, as nothing more can be deleted or read there, and the run's status
// then counts the objects left undeleted. A read that fails Fatal ends the
// pass before any delete. Either failure is the run's, as in the source
// loop.
//
// A row is referenced when a recorded key has the values its key has as
// read. A key the run wrote may read back in another form than it was
// written in, which the database takes for the same value (12.50 as 12.5,
// an upper-case uuid in lower case, a char(n) blank-padded): each recorded
// key that no row had is looked up as the transfer looks its targets up,
// the database comparing, and the row found is referenced. Keys stored as
// written cost no look-up; the look-ups stop once no row is left to delete.
void ZEPAlgorithm::DeleteUnreferencedPass(Run& prmRun) {
  ZEPMonitoringSection section(DeleteUnreferencedMonitor());
  ZEPClass& target = *targetClassP;
  const unsigned key = static_cast<unsigned>(uniquePublicKey);
  const std::size_t nbValues = targetClassP->GetKey(key).GetNbAttribute();
  ZEPIndex<mvvector<std::string>, StringLess, std::string> index(referencedList);
  // Per recorded key, by its position in the list, whether a row had it as
  // read or it was looked up; marked for every key of the same identity.
  std::vector<bool> reached(referencedList.size(), false);
  // Marks the keys of prmIdentity; false when none is recorded.
  auto reach = [&](const std::string& prmIdentity) {
    if (reached.size() < referencedList.size()) reached.resize(referencedList.size(), false);
    bool any = false;
    for (unsigned int pos = index.lower_bound(prmIdentity); pos < index.size(); ++pos) {
      const std::string& r = index[pos];
      if (r != prmIdentity) break;
      reached[static_cast<std::size_t>(&r - referencedList.data())] = true;
      any = true;
    }
    return any;
  };

  struct Unreferenced {
    ZEPObject object;
    std::string text;      // its key text, as shown
    std::string identity;  // its key's identity
    ZEPStatus read;        // what reading its row said
    bool kept = false;     // a recorded key looked up found its row
  };
  std::vector<Unreferenced> unreferenced;
  std::set<std::string> found;  // key identities, so that filters that overlap give an object once
  // As the preload does, the read asks whether the run is being stopped
  // before each filter and each read batch: nothing is deleted then.
  const unsigned int readBatch = GetWriteBatchSize();
  for (const std::string& filter : targetFilters) {
    if (AbortAsked()) return;
    ZEPIterator it = target.GetIterator(filter, readBatch);
    for (unsigned int inBatch = 0;; ++inBatch) {
      if (inBatch == readBatch) {
        inBatch = 0;
        if (AbortAsked()) return;
      }
      const ZEPStatus next = it.GetNext();
      if (next.IsFatal()) {
        CheckStatus(algoStatus, next);
        return;
      }
      if (Carries(next)) break;
      ZEPObject object = it.GetObject();
      // What reading the row said belongs to its delete; a row that stays
      // was said by the object that reached it.
      ZEPStatus read = TakeReadWarnings();
      std::string identity = object.GetKeyIdentity(key);
      if (reach(identity)) continue;
      if (targetFilters.size() > 1 && !found.insert(identity).second) continue;
      if (prmRun.preloadWarningsP != nullptr) {
        const auto said = prmRun.preloadWarningsP->find(object.GetKeyIdentity(prmRun.preloadKey));
        if (said != prmRun.preloadWarningsP->end()) {
          read = said->second.second;
          prmRun.preloadWarningsP->erase(said);
        }
      }
      std::string text = object.GetUniqueKey(key, "-");
      unreferenced.push_back({std::move(object), std::move(text), std::move(identity), std::move(read)});
    }
  }

  std::size_t left = unreferenced.size();
  if (left > 0) {
    std::unordered_multimap<std::string, std::size_t> byIdentity;  // made at the first look-up
    int failed = 0;
    unsigned int inBatch = 0;
    for (std::size_t i = 0; i < referencedList.size() && left > 0; ++i) {
      if (i < reached.size() && reached[i]) continue;
      reach(referencedList[i]);
      if (++inBatch == readBatch) {
        inBatch = 0;
        if (AbortAsked()) return;
      }
      if (byIdentity.empty())
        for (std::size_t u = 0; u < unreferenced.size(); ++u) byIdentity.emplace(unreferenced[u].identity, u);
      keyValues.assign(referencedValues.begin() + static_cast<std::ptrdiff_t>(i * nbValues),
                       referencedValues.begin() + static_cast<std::ptrdiff_t>((i + 1) * nbValues));
      const ZEPObject row = target.GetObject(key, keyValues, ZEP::SearchExternal);
      // A look-up that fails leaves unknown which row its key is: no row
      // may be deleted then. What a row found said concerns a row that stays.
      const ZEPStatus slot = ZEPAdapter::gGetError(true);
      if (slot.IsError()) {
        CheckStatus(algoStatus, slot);
        if (slot.IsFatal()) return;
        ++failed;
        continue;
      }
      if (!row.IsValid()) continue;
      const auto rows = byIdentity.equal_range(row.GetKeyIdentity(key));
      for (auto r = rows.first; r != rows.second; ++r) {
        Unreferenced& u = unreferenced[r->second];
        if (u.kept) continue;
        u.kept = true;
        --left;
      }
    }
    if (failed > 0) {
      algoStatus.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::DeleteUnreferencedSkipped, failed));
      return;
    }
  }

  for (std::size_t i = 0; i < unreferenced.size(); ++i) {
    Unreferenced& u = unreferenced[i];
    if (u.kept) continue;
    // No delete is sent once the run is being stopped; those sent before
    // are committed with the run's write transaction.
    if (AbortAsked()) return;
    ZEPStatus s = u.read;
    ZEPStatus deleted;
    {
      LogStatus record(prmRun.Record(), s, u.object);
      record.SetTargetName(u.text);
      record.SetActionType(ZEP::Delete);
      statusLoggerP = &record;
      try {
        deleted = u.object.Delete();
      } catch (...) {
        statusLoggerP = nullptr;
        throw;
      }
      CheckStatus(s, deleted);
      // A delete that the class's exits skipped deleted nothing: skipped.
      if (deleted.Is(ZEPMsg::SkipDefault)) s.Add(Marker(ZEPMsg::SkipObject));
      statusLoggerP = nullptr;
    }
    --left;
    if (!deleted.IsFatal()) continue;
    algoStatus.Add(s);
    if (left > 0)
      algoStatus.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::DeleteUnreferencedCut, static_cast<int>(left)));
    return;
  }
}
