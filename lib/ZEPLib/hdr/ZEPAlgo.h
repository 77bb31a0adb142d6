// ZEPAlgorithm: the data transfer from a source class into a target class.
//
// A run (DataTransfer) reads the source objects in read batches, one
// iteration per source filter; for each source object it finds the target
// object by the match mode or makes a new one, copies the matched values
// into it and saves it, and records the outcome of the pair in
// GetObjectsStatus(). Its write transaction "ResyncData-<pid>" is committed
// and restarted every write batch. The delete mode may empty the target
// (within the target filters) before the transfer, or delete afterwards the
// target objects that the run did not reach. The objects deleted afterwards
// have outcomes; those DeleteAll removed are counted (GetDeletedAllCount).
// The ZEPAlgorithmUE exits of UE() fire around the run, once for the
// filters, and around every object and its save; they may read the
// algorithm as it runs.
//
//   ZEPAlgorithm algo(readBatch, writeBatch);
//   algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
//   algo.UE().Advise(myExits);
//   ZEPStatus st = algo.DataTransfer(source, target);
//
// The run's status says what concerns the run as a whole; the statuses of
// single objects are in their outcomes only. Errors of single objects do
// not stop the run (a failing target lookup is its object's error, and the
// run's status carries it too, in one line that names the source object);
// the error slot, a failing source iterator, a Fatal status or an exit's
// abort (ZEPMsg::AbortTransfer, 3050) stop it, keeping what was committed;
// the status of the object whose exit aborted goes into the run's status
// too (the reason the run stopped). Where no object exit would see an
// abort, the run asks its exits (ZEPAlgorithmUE::OnCheckAbort): after an
// object that failed (a run being stopped fails its calls, so it ends at
// that object instead of failing every one after it), before each target
// filter and each read batch of the LoadAll preload and when it fails,
// before the first source object (a run stopped by then begins none),
// likewise while DeleteUnreferenced reads the rows it may delete, and
// before each delete of DeleteAll (per target filter) and of
// DeleteUnreferenced (what was deleted before is committed). A stop thus
// never waits for a read of the whole target. The markers
// ZEPMsg::SkipObject (3049: skip the object), ZEPMsg::AbortTransfer (3050:
// abort) and ZEPMsg::SkipDefault (3088) (skip a default action) never reach
// the caller; outcomes keep them.
//
// What an adapter says while it reads a row (a value it could not carry
// exactly: a Warning in the error slot) goes into the outcome of the row's
// object: a source row's into its object's, a target row read by a lookup
// or by the LoadAll preload into the outcome of the object that reaches
// it, or of its delete. A preloaded row that no outcome reaches gets one of
// its own when the run ends (no source, UndefinedAction), so that each such
// warning is said once, with its row, and never in the run's status.
//
// The outcome record collects the outcomes of every run of the algorithm
// object; it is never cleared by a run. An outcome says what the run did:
// an object whose save or commit failed carries that failure (a lost
// batch's mark carries the backend's own words), and one whose save or
// delete the class's exits skipped is skipped (ZEPMsg::SkipObject, 3049). An outcome
// holds its objects alive: a long run reads and empties the record at each
// end of a target transaction, from an exit on the target connection (the
// outcomes of a batch enter the record as its transaction ends, before the
// connection's other exits run, so each end sees its own batch, a failed
// commit's marks included), and reads the rest after the run:
//
//   class EmptyOutcomes : public ZEPConnectionUE {
//     void OnAfterCloseTransaction(ZEPStatus&, ZEPTransaction*, bool) override {
//       Log(algo.GetObjectsStatus());
//       algo.GetObjectsStatus().Clear();
//     }
//   };
//
// One thread at a time; the algorithm takes no lock. It does not own the
// classes, objects or exits it points to.
#ifndef ZEPLIB_ZEPALGO_H
#define ZEPLIB_ZEPALGO_H

#include <string>

#include "ZEP.h"
#include "ZEPData.h"
#include "ZEPObjectsStatus.h"
#include "ZEPStatus.h"
#include "ZEPUserExit.h"
#include "mvvector.h"

class ZEPClass;
class ZEPIterator;
class ZEPMatch;
class ZEPObject;

class ZEPAlgorithm {
 public:
  enum { DefaultReadSize = 1024, DefaultWriteSize = 1024 };
  // Kept for the caller; the run itself does not read it.
  enum DataTransferMode { Resync = 0, NetChange = 1 };
  // Fixed underlying type: a number outside the list is a sound value,
  // which the run refuses (DeleteModeUnknown).
  enum DeleteMode : int { NoDelete = 0, DeleteAll = 1, DeleteUnreferenced = 2, NetDelete = 3 };
  // How the target of a source object is found: never (every source object
  // makes a new target), by the OnManualMatch exits, by key lookup through
  // the class's live objects and then the backend, or by key lookup in the
  // target read whole before the transfer.
  enum TargetMatchMode { NoMatch = 0, Manual = 1, LoadOnDemand = 2, LoadAll = 3 };

  typedef mvvector<std::string> Filters;

  // The outcome of one object pair, recorded into the outcome list when the
  // record is destroyed. It holds references, so what exits do to the
  // status, the names or the target before then is what gets recorded.
  class LogStatus {
   public:
    // Without source (the deletes after a transfer).
    LogStatus(ZEPObjectsStatus& prmObjStatus, ZEPStatus& prmStatus, const ZEPObject& prmTarget);
    LogStatus(ZEPObjectsStatus& prmObjStatus, ZEPStatus& prmStatus, const ZEPObject& prmSource,
              const ZEPObject& prmTarget);
    ~LogStatus();
    LogStatus(const LogStatus&) = delete;
    LogStatus& operator=(const LogStatus&) = delete;

    void SetActionType(ZEP::ActionType prmAction) { action = prmAction; }
    ZEP::ActionType GetActionType() const { return action; }
    // An empty name records the object's key text.
    void SetSourceName(const std::string& prmName) { sourceName = prmName; }
    void SetTargetName(const std::string& prmName) { targetName = prmName; }

   private:
    ZEPStatus& status;
    ZEPObjectsStatus& objStatus;
    const ZEPObject* sourceP;
    const ZEPObject& target;
    std::string sourceName;
    std::string targetName;
    ZEP::ActionType action;
  };

  // A size of 0 stands for 1024.
  explicit ZEPAlgorithm(unsigned int readBatchSize = 0, unsigned int writeBatchSize = 0);
  // Copy every member but the exits: an exit belongs to the lists it was
  // advised on, so a copy starts without any.
  ZEPAlgorithm(const ZEPAlgorithm& prmOther);
  ZEPAlgorithm& operator=(const ZEPAlgorithm& prmOther);
  ~ZEPAlgorithm();

  // One run; see the file comment. An Error or Fatal already in the error
  // slot refuses the run with Error ZEPMsg::ErrorSlotNotEmpty (3098) holding it (the slot is emptied)
  // and fires no exit.
  ZEPStatus DataTransfer(ZEPClass& source, ZEPClass& target);

  // The effective sizes (1024 for a stored 0); the setters store the value
  // unchanged.
  unsigned int GetReadBatchSize() const { return readBatchSize == 0 ? unsigned(DefaultReadSize) : readBatchSize; }
  unsigned int GetWriteBatchSize() const { return writeBatchSize == 0 ? unsigned(DefaultWriteSize) : writeBatchSize; }
  void SetReadBatchSize(unsigned int prmSize) { readBatchSize = prmSize; }
  void SetWriteBatchSize(unsigned int prmSize) { writeBatchSize = prmSize; }

  DataTransferMode GetDataTransferMode() const { return dataTfrMode; }
  void SetDataTransferMode(DataTransferMode prmMode) { dataTfrMode = prmMode; }
  DeleteMode GetDeleteMode() const { return deleteMode; }
  void SetDeleteMode(DeleteMode prmMode) { deleteMode = prmMode; }
  TargetMatchMode GetTargetMatchMode() const { return matchMode; }
  void SetTargetMatchMode(TargetMatchMode prmMode) { matchMode = prmMode; }

  // The classes and filter lines of the current run; null and empty between
  // runs. An index beyond the list throws std::out_of_range.
  ZEPClass* GetSourceClassP() const { return sourceClassP; }
  ZEPClass* GetTargetClassP() const { return targetClassP; }
  const Filters& GetSourceFilter() const { return sourceFilters; }
  const Filters& GetTargetFilter() const { return targetFilters; }
  const std::string& GetSourceFilter(unsigned int i) const { return sourceFilters.at(i); }
  const std::string& GetTargetFilter(unsigned int i) const { return targetFilters.at(i); }

  // The current pair during an object step; null otherwise.
  const ZEPObject* GetSourceObjectP() const { return sourceObjectP; }
  ZEPObject* GetTargetObjectP() const { return targetObjectP; }

  // The expected number of source objects (-1 when the source class cannot
  // count fast), and the source objects that reached the target stage.
  int GetNbSourceObject() const { return nbSourceObject; }
  unsigned int GetObjectProcessed() const { return nbObjectProcessed; }
  // The target objects that DeleteAll removed before the run's transfer,
  // as the backend counted them (ZEPClass::GetDeletedCount of each filter's
  // delete; 0 when it did not say, or when the commit of the delete
  // failed). They have no outcomes: a delete by condition names no object.
  long GetDeletedAllCount() const { return nbDeletedAll; }

  const ZEPStatus& GetStatus() const { return algoStatus; }
  ZEPStatus& GetStatus() { return algoStatus; }
  const ZEPObjectsStatus& GetObjectsStatus() const { return objectsStatus; }
  ZEPObjectsStatus& GetObjectsStatus() { return objectsStatus; }

  // Names of the current pair in its outcome, for exits that run during an
  // object step or a delete after the transfer; nothing otherwise.
  void SetSourceObjectName(const std::string& prmName);
  void SetTargetObjectName(const std::string& prmName);

  // Records the key of a target object as referenced, so that the
  // delete-unreferenced pass keeps the row that has it: an object of the
  // run's target class (or a class descending from it) that is valid; the
  // same key twice in a row is recorded once. A key is its values, as the
  // object holds them now (whatever they are: "-", empty or Null).
  void AddObjectToReferencedList(const ZEPObject& prmObject);

  ZEPAlgorithmUEList& UE() const { return ueList; }

 private:
  class Run;
  friend class Run;

  ZEPStatus DataTransferInternal();
  // The step of the iterator's current source object; false ends the run.
  bool ObjectStep(ZEPIterator& prmIterator, mvvector<ZEPData>& prmSearch, const ZEPMatch& prmMatch, Run& prmRun);
  // Deletes the target objects (within the target filters) whose key the
  // run did not record, all read first. A row is compared by the values of
  // its key as read; a recorded key that no row has as read is looked up as
  // the transfer looks targets up (the database compares), which finds the
  // row a key was written into when the database keeps it in a form of its
  // own (12.50 as 12.5, a uuid in lower case). A Fatal delete, read or
  // look-up ends it, and the run (the objects left undeleted are counted,
  // 3106); a look-up that fails keeps every row (3104).
  void DeleteUnreferencedPass(Run& prmRun);
  // Records key uniquePublicKey of prmObject (its values now) as referenced.
  void Reference(const ZEPObject& prmObject);
  // Records a key's values as referenced, unless they are the key recorded last.
  void Reference(const mvvector<ZEPData>& prmValues);
  // Adds a status that is not Ok to prmCumul, with the current source and
  // target objects printed into its context.
  void CheckStatus(ZEPStatus& prmCumul, ZEPStatus prmStatus);
  // Asks the exits whether the run is being stopped (OnCheckAbort); what
  // they leave goes into the run's status. True for an abort.
  bool AbortAsked();

  unsigned int readBatchSize;
  unsigned int writeBatchSize;
  DataTransferMode dataTfrMode;
  DeleteMode deleteMode;
  TargetMatchMode matchMode;
  ZEPClass* sourceClassP;
  ZEPClass* targetClassP;
  Filters sourceFilters;
  Filters targetFilters;
  const ZEPObject* sourceObjectP;
  ZEPObject* targetObjectP;
  int nbSourceObject;
  int matchingKey;
  unsigned int nbObjectProcessed;
  long nbDeletedAll;
  ZEPStatus algoStatus;
  ZEPObjectsStatus objectsStatus;
  LogStatus* statusLoggerP;
  // The keys the run reached (key uniquePublicKey), in the order recorded:
  // their identities (ZEPKeyIdentity), and their values, the key's number
  // of them per key, one after the other.
  mvvector<std::string> referencedList;
  mvvector<ZEPData> referencedValues;
  mvvector<ZEPData> keyValues;  // one key's values, as recorded or looked up (kept for its storage)
  int uniquePublicKey;
  mutable ZEPAlgorithmUEList ueList;
};

// Splits filter text at every CR and LF; pieces that are blank (spaces and
// tabs only) are dropped, the others kept untrimmed; no piece at all gives
// one empty filter (all objects).
void SplitLine(const std::string& text, mvvector<std::string>& lines);

#endif  // ZEPLIB_ZEPALGO_H
