// ZEPSlaveContext: what the scripting objects of a slave process read of the
// slave that runs them: the running profile and action, its source and
// target adapters and connections, the batch sizes, the counts of the
// running transfer's objects and its transaction-log queue.
//
// The slave object implements it; the main process has none (scripts there
// see "No Profile", "No Action"). Tests give a double of their own.
//
// Threads: called on the thread that runs scripts (the slave's apartment
// thread), like the slave's own steps.
#ifndef ZEPSERVER_SERVERSLAVECONTEXT_H
#define ZEPSERVER_SERVERSLAVECONTEXT_H

#include <cstdint>
#include <string>
#include <vector>

class ZEPAdapter;
class ZEPAlgorithm;
class ZEPConnection;

namespace ServerCfg {
class Action;
class ProfileAction;
}  // namespace ServerCfg

// What became of one object of a transfer. Every object a transfer handles
// counts once, under exactly one of these, and the objects it processed are
// their sum. An object a user exit skips without a word (Ok) is none of
// them: it is neither counted nor logged.
enum class ZEPObjectOutcome {
  Inserted,   // written as a new target
  Updated,    // written over its target
  Deleted,    // a target deleted by the transfer's delete mode
  Skipped,    // skipped on purpose by a user exit, with a warning
  Unmatched,  // not written, not failed: a target row read with a warning that no source object reached
  Failed,     // Error or Fatal: not written (or not kept: its batch was lost), or written and then failed by an
              // after exit (counted besides as written: ZEPObjectCounts::writtenFailed)
};

// The counts of one transfer's objects: by outcome, and by level (0 normal,
// 1 information, 2 warning, 3 error, 4 fatal). Both sum to the objects
// processed.
struct ZEPObjectCounts {
  static constexpr int kOutcomes = 6;
  static constexpr int kLevels = 5;
  long outcomes[kOutcomes] = {};
  long levels[kLevels] = {};
  // Of the failed objects, those whose row was written and kept before an
  // after exit failed them.
  long writtenFailed = 0;

  // One object, or prmObjects of them; a level outside 0..4 counts as fatal.
  void Count(ZEPObjectOutcome prmOutcome, int prmLevel, long prmObjects = 1) {
    outcomes[static_cast<int>(prmOutcome)] += prmObjects;
    levels[prmLevel >= 0 && prmLevel < kLevels ? prmLevel : kLevels - 1] += prmObjects;
  }
  long Of(ZEPObjectOutcome prmOutcome) const { return outcomes[static_cast<int>(prmOutcome)]; }
  long Processed() const {
    long sum = 0;
    for (long n : outcomes) sum += n;
    return sum;
  }
};

class ZEPSlaveContext {
 public:
  // The profile being run, null between runs; its LogMode decides which
  // transactions are logged.
  virtual const ServerCfg::ProfileAction* GetRunningProfileP() const = 0;
  // The action being run, null between steps.
  virtual const ServerCfg::Action* GetCurrentActionP() const = 0;
  // The adapters and connections of the current step; null when it has none.
  virtual ZEPAdapter* GetSourceAdapterP() const = 0;
  virtual ZEPAdapter* GetTargetAdapterP() const = 0;
  virtual ZEPConnection* GetSourceConnectionP() const = 0;
  virtual ZEPConnection* GetTargetConnectionP() const = 0;
  // The running transfer's batch sizes (1024 for 0); without a transfer the
  // current data-transfer action's class couple's; else 0.
  virtual long GetReadSize() const = 0;
  virtual long GetWriteSize() const = 0;
  // The data transfer being run, null otherwise.
  virtual ZEPAlgorithm* GetAlgorithmP() const { return nullptr; }
  // Whether the run has been told to abort.
  virtual bool IsAbortSet() const { return false; }
  // The same, asked where a step can stop for the abort: when the run has
  // been told, the step stops there, and the scripts it runs on its way out
  // (OnTerminateDataTransfer, say) are no longer interrupted.
  virtual bool StopForAbort() { return IsAbortSet(); }
  // The slave's id (its tab and job-action id).
  virtual long GetSlaveId() const = 0;
  // Counts one object of the running transfer (the report of its
  // outcomes calls it once per object).
  virtual void CountObject(ZEPObjectOutcome prmOutcome, int prmLevel) = 0;
  // Counts one of the failed objects as written: its row was written and
  // kept before an after exit failed it (CountObject counts it as failed).
  virtual void CountWrittenButFailed() {}
  // Queues a transaction-log record for the main process (the slave's
  // output queue).
  virtual void LogTransaction(long prmId, bool prmCommit, std::int64_t prmDate, int prmTrnType, int prmStatus,
                              const std::string& prmNote, const std::string& prmSource,
                              const std::string& prmTarget) = 0;
  // One record of LogTransactions: the arguments of LogTransaction.
  struct TransactionRecord {
    long id = 0;
    bool commit = true;
    std::int64_t date = 0;
    int trnType = 0;
    int status = 0;
    std::string note;
    std::string source;
    std::string target;
  };
  // Queues prmRecords (moved from) together and in their order: the
  // outcomes of one closed write batch travel to the main process, and into
  // its job log, as one group.
  virtual void LogTransactions(std::vector<TransactionRecord>& prmRecords) {
    for (TransactionRecord& r : prmRecords)
      LogTransaction(r.id, r.commit, r.date, r.trnType, r.status, r.note, r.source, r.target);
  }
  // Returns once the groups of LogTransactions queued so far are in the main
  // process's job log, or can no longer get there (IsLogLost tells).
  virtual void WaitTransactionsLogged() {}
  // Whether the job log is lost to this slave: a group of its transactions
  // did not reach it (the main process's job log broke, or the main process
  // is gone). From then on nothing this slave does can be logged, so nothing
  // more may be committed: the open batch rolls back and the transfer stops.
  virtual bool IsLogLost() const { return false; }
  // A write batch of the running transfer is about to commit: false when
  // nothing may be committed any more (the run ends at once, and the slave
  // is about to end), and the batch rolls back instead. Each true is paired
  // with a CommitEnded once the batch's records are queued, whatever became
  // of the commit: until then the end of the run waits, so that a batch
  // that committed reaches the job log before the slave ends.
  virtual bool CommitBegins() { return true; }
  virtual void CommitEnded() {}

 protected:
  ~ZEPSlaveContext() = default;
};

#endif  // ZEPSERVER_SERVERSLAVECONTEXT_H
