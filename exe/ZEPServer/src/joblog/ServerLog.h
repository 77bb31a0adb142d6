// ZEPServerLog and its records: the job log of the main process, written as
// rows of ZEP_Job, ZEP_JobAction and ZEP_Transaction on the configuration
// connection, with row ids reserved in blocks from ZEP_SEQUENCE.
//
// A job is one run of a profile or group (or the job of the main process
// itself); a job action one executed step of a job; a transaction one logged
// transaction of a step. Each record holds its row as an object of the
// table's class and writes it when flushed:
//
//   ZEPServerLog log(configConnection);
//   ZEPLogJob* job = new ZEPLogJob(log, -1);              // owned by the log
//   job->SetProfileName("Nightly"); job->SetJobStart(MVDateTime::Now());
//   ZEPLogJobAction* step = new ZEPLogJobAction(*job);    // owned by the job
//   ZEPLogTransaction* t = new ZEPLogTransaction(*step);  // owned until written
//   t->SetJobStatus(ServerCfg::STATUS_WARNING);           // raises step and job
//   job->Flush();   // job row, step row, transaction rows; t is freed
//
// Writing. A job row is inserted at its first flush and updated at every
// later one (an unchanged row gives the library's warning 3064, which a
// flush drops). A step row is written only when it changed. A transaction
// row is inserted by the flush of its step, which then frees every pending
// transaction record, written or not: the first one that fails ends the
// writing of the others; the rows of one flush go to the database in one
// library transaction ("FlushJobLog"), with their ids. A flush answers what is not Ok and
// prints nothing: its caller holds the job log's locks, and reports the
// failure once it has released them (a line written to a stream goes into
// the job log again; see ZEPLockOrder.h).
//
// Texts fit their columns: a text longer than its column (the length its
// class gives the column) is cut there and ends with kLogTextCut, so that no
// row is refused, and no step's rows are lost, for the length of a text. The
// note of a job or a step grows by lines (AppendNote) and is bounded
// (ZEPLogNote): its first lines in full, then how many more there were.
//
// Statuses rise: a transaction's status raises its step's, a step's raises
// its job's (never lowers them); a transaction given -1 is written as 1
// (Information) and leaves its step as it is. ZEPLogJob::SetJobStatus sets
// the value as given.
//
// Ids. Jobs and steps take their ids from a block of their own, reserved in
// the sequence "ZEP_JOB" (1 at a time) or "ZEP_JOBACTION" (5) of
// ZEP_SEQUENCE (key first column, last id handed out second); blocks belong
// to the process and survive reloads. A transaction row gets its id when its
// step's flush writes it: the flush reserves as many ids of
// "ZEP_TRANSACTION" as it has rows, inside the transaction that writes them
// (one commit for both; a failed commit keeps neither), and hands them out in
// the order of the rows. Several main processes may share one database: see
// ReserveIDChunk. A record that gets no id is never written with one it did
// not reserve: its flush answers the reservation's error, and its job counts
// as failed (STATUS_ERROR).
//
// A log that cannot be written. A job-log table missing, or a write or a
// reservation that the database refuses (read-only, full, its lock not got
// within the busy time-out), breaks the log: GetBroken
// answers one Fatal status naming the configuration database and the
// reason, every job of the log is raised to Fatal, and from then on nothing
// is reserved or written: a record and a flush answer that status at once
// (printing nothing), and the pending transactions of a step are dropped.
// Whoever reports it takes it with TakeBrokenToReport, which hands it out
// once. A row the database refuses for its own values (a constraint) fails
// alone; only a reservation that lost a race with another process (the
// counter row inserted meanwhile) is tried again, and the database's own
// busy time-out is the only wait for a lock.
//
// Threads. One recursive lock per server log (ZEPLockOrder::JobLogRecords)
// guards every record of that log (a status rises step -> job while a flush walks job -> step, so locks
// per record would invert); the process-wide database lock is taken after it
// and serialises every row written and every reservation. Whatever else
// the process does on the configuration connection while a log may be
// written (the check of the schema version) holds the database lock too
// (GetDatabaseLock): the connection serves one thread at a time. Record
// setters throw the library's status when the row refuses a value.
#ifndef ZEPSERVER_SERVERLOG_H
#define ZEPSERVER_SERVERLOG_H

#include <memory>
#include <string>
#include <vector>

#include "ServerLogNote.h"
#include "ZEPLockOrder.h"
#include "ZEPObject.h"
#include "ZEPStatus.h"
#include "mvcore/MVDateTime.h"
#include "mvcore/os_sync.h"

class ZEPClass;
class ZEPConnection;

namespace ServerCfg {
// The status of a job, step or transaction row (JobStatus).
enum JOBSTATUS { STATUS_NORMAL = 0, STATUS_INFORMATION = 1, STATUS_WARNING = 2, STATUS_ERROR = 3, STATUS_FATAL = 4 };
// How a job ended (JobExecStatus).
enum JOBEXECSTATUS { JOB_RUNNING = 0, JOB_CANCEL = 1, JOB_COMPLETED = 2 };
// The kind of a logged transaction (TransacType).
enum TRANSACTYPE {
  TRANSAC_DEL = 0,
  TRANSAC_INS = 1,
  TRANSAC_UPD = 2,
  TRANSAC_INV = 3,
  TRANSAC_SCRIPT = 4,
  TRANSAC_SERVICE = 5,
  TRANSAC_INFO = 6,
  TRANSAC_SKIP = 7,      // an object a user exit skipped on purpose: neither inserted nor updated
  TRANSAC_UNMATCHED = 8  // an object whose counterpart was never found: a source object whose
                         // target lookup failed, or a target row read with a warning that no
                         // source object reached; neither inserted nor updated
};
// Whether a transaction of prmType is an object of a transfer (not its
// summary, nor what a script, a service or the run logged).
inline bool IsObjectTransaction(int prmType) {
  switch (prmType) {
    case TRANSAC_DEL:
    case TRANSAC_INS:
    case TRANSAC_UPD:
    case TRANSAC_SKIP:
    case TRANSAC_UNMATCHED:
      return true;
    default:
      return false;
  }
}
}  // namespace ServerCfg

class ZEPServerLog;
class ZEPLogJob;
class ZEPLogJobAction;
class ZEPLogTransaction;

// The base of the records: the row, its id and the reservation of ids.
class ZEPLogObject {
 public:
  virtual ~ZEPLogObject();
  ZEPLogObject(const ZEPLogObject&) = delete;
  ZEPLogObject& operator=(const ZEPLogObject&) = delete;

  // The connection through which the record's table is reached.
  virtual ZEPConnection* GetConnectionP() const = 0;
  // The log the record belongs to.
  virtual ZEPServerLog& GetServerLog() const = 0;

  // The process-wide lock of the configuration connection: held by every
  // row written, every reservation, and every other use of the connection
  // that can meet a log being written. Taken after the log's own lock.
  static os_critical_section& GetDatabaseLock();
  // For a run that is aborted (true) and until the next run (false): a
  // database call of the job log (a row written, ids reserved) still
  // running two seconds after the abort, or after it began when it began
  // later, is cancelled (ZEPAdapter::gCancelRunningCalls), and again every
  // tenth of a second while it goes on. A wait for a lock that another
  // connection holds then gives up at once: the call fails and breaks the
  // log as a lock held past the busy time-out does, and the run ends
  // without waiting for it. From any thread; never waits for a call.
  static void CutDatabaseWaits(bool prmCut);
  // The lock of the record: its server log's.
  using Lock = os_ranked_mutex<std::recursive_mutex>;
  Lock& GetLock() const { return cSection; }

  // Reserves prmCount ids of the sequence prmKey on prmConnectionP, in the
  // library transaction "ReserveIDChunk": the counter row is locked first
  // (its key written onto itself), then read from the database and raised
  // by prmCount, so that processes sharing the database never get the same
  // ids. A missing row is inserted with prmCount. A failed attempt is rolled
  // back and tried again, a bounded number of times. On success prmPrevious
  // holds the last id handed out before: the ids prmPrevious + 1 to
  // prmPrevious + prmCount are the caller's. Otherwise an Error status, and
  // prmPrevious is not changed.
  static ZEPStatus ReserveIDChunk(ZEPConnection* prmConnectionP, const std::string& prmKey, long prmCount,
                                  long& prmPrevious);

  // Forgets the id blocks of this process, so that the next job and step
  // reserve again (tests that make a fresh database).
  static void ResetIdBlocksForTesting();

 protected:
  // One id block of a record kind.
  struct IdBlock {
    IdBlock(const char* prmKey, long prmSize) : key(prmKey), size(prmSize) {}
    const char* key;
    long size;
    os_critical_section cSection;
    long current = 0;
    long max = 0;
  };

  ZEPLogObject(Lock& prmLock, const char* prmTable);

  // The next id of prmBlock, reserving a new block when it is used up.
  ZEPStatus GetNextID(IdBlock& prmBlock, long& prmId);
  // Sets a column of the row, a text cut to fit the column; throws the
  // library's status unless it is Ok.
  void SetColumn(const char* prmName, const ZEPData& prmValue);
  // The note's text into the Note column when it changed since (the
  // record's Save).
  void WriteNote();
  // A column of the row as an integer, -1 when null or missing.
  long GetInteger(const char* prmName) const;
  // Writes the row (insert or update); the id's error when it has no id.
  ZEPStatus SaveRow();

  Lock& cSection;  // the server log's lock
  ZEPClass* classP_ = nullptr;
  ZEPObject object_;
  ZEPStatus idStatus;  // why the row has no id; Ok when it has one
  ZEPLogNote note;     // the Note column as it grows (jobs and steps)
  bool noteUnwritten = false;  // the note changed since the column was set

  static IdBlock gJobIds;
  static IdBlock gJobActionIds;
};

// The job log of one configuration connection.
class ZEPServerLog {
 public:
  // prmConnectionP: the configuration connection (borrowed). A log whose
  // tables are not all there is broken from the start.
  explicit ZEPServerLog(ZEPConnection* prmConnectionP);
  // Flushes (result dropped), then deletes every job record.
  ~ZEPServerLog();
  ZEPServerLog(const ZEPServerLog&) = delete;
  ZEPServerLog& operator=(const ZEPServerLog&) = delete;

  // Takes ownership of prmJob (its constructor calls this).
  void AddNew(ZEPLogJob* prmJob);
  // Flushes the jobs in order while the result is Ok; answers what is not
  // Ok.
  ZEPStatus Flush();
  ZEPConnection* GetConnectionP() const { return connP_; }
  // The lock of every record of this log.
  ZEPLogObject::Lock& GetLock() { return cSection; }

  // Empty while the log can be written; once broken, the Fatal status that
  // names the configuration database and why it refused (see the top).
  ZEPStatus GetBroken();
  // The status of GetBroken the first time it is asked for; empty after.
  ZEPStatus TakeBrokenToReport();
  // Breaks the log for prmCause (the database's refusal, or the record's
  // own reason); the first cause stays. Raises every job to Fatal.
  void Break(const ZEPStatus& prmCause);
  // Lets the log try the database again (a new run), its tables checked
  // first.
  void Mend();

 private:
  ZEPLogObject::Lock cSection{ZEPLockOrder::JobLogRecords};
  // Breaks the log unless every job-log table is there.
  void CheckTables();

  ZEPConnection* connP_;
  ZEPStatus broken_;
  bool reported_ = false;
  std::vector<std::unique_ptr<ZEPLogJob>> logJobV_;
};

// One ZEP_Job row.
class ZEPLogJob : public ZEPLogObject {
 public:
  // prmJobId -1: a new row with a new JobID. Another id: the row of that
  // JobID with its values when it exists, else a new row with a new JobID.
  // Registers with prmLog, which owns the record.
  ZEPLogJob(ZEPServerLog& prmLog, long prmJobId);
  ~ZEPLogJob() override;

  ZEPConnection* GetConnectionP() const override { return serverLogP_->GetConnectionP(); }
  ZEPServerLog& GetServerLog() const override { return *serverLogP_; }

  // Takes ownership of prmAction (its constructor calls this).
  void AddNew(ZEPLogJobAction* prmAction);
  // Writes the row, then each step while the result is Ok; 3064 dropped,
  // what is not Ok answered. The steps stay with the job.
  ZEPStatus Flush();

  // -1 when null.
  long GetJobID() const;
  // The row's JobStatus (-1 when null); at least STATUS_ERROR when the row
  // or one of its records got no id.
  int GetJobStatus() const;
  // Raises JobStatus to prmStatus when it is lower (never throws).
  void RaiseJobStatus(int prmStatus);

  void SetJobStart(const MVDateTime& prmDate);
  void SetJobEnd(const MVDateTime& prmDate);
  void SetProfileName(const std::string& prmName);
  void SetJobExecStatus(int prmStatus);
  void SetJobStatus(int prmStatus);
  // Replaces the note; AppendNote adds prmText to it as a line and
  // answers whether its shown text changed (false: the line was only
  // counted). The Note column is written with the row.
  void SetNote(const std::string& prmNote);
  bool AppendNote(const std::string& prmText);
  // Appends the lines of prmNote (a failed step's) and counts the ones it
  // only counted.
  void AppendNoteLines(const ZEPLogNote& prmNote);
  // Ends the note with the status the run ended with: shown whatever the
  // lines before it were.
  void EndNote(const std::string& prmText);
  // What ended the job's run: the note's first line (ZEPLogNote::Lead).
  bool LeadNote(const std::string& prmText);
  std::string GetNote() const;
  // A record of this job got no id.
  void SetFailed() { failed = true; }

 private:
  ZEPStatus Save();

  std::vector<std::unique_ptr<ZEPLogJobAction>> jobActionV_;
  ZEPServerLog* serverLogP_;
  bool failed = false;
};

// One ZEP_JobAction row.
class ZEPLogJobAction : public ZEPLogObject {
 public:
  // A new row with a new JobActionID, the job's JobID and JobStatus 0;
  // registers with prmJob, which owns the record. A job without a JobID
  // gets steps that are never written (no row names JobID -1).
  explicit ZEPLogJobAction(ZEPLogJob& prmJob);
  ~ZEPLogJobAction() override;

  ZEPConnection* GetConnectionP() const override { return logJobP_->GetConnectionP(); }
  ZEPServerLog& GetServerLog() const override { return logJobP_->GetServerLog(); }
  ZEPLogJob& GetJob() const { return *logJobP_; }

  // Takes ownership of prmTransaction until the next flush.
  void AddNew(ZEPLogTransaction* prmTransaction);
  // Writes the row when it changed, then each pending transaction while
  // the result is Ok; frees every pending transaction; 3064 dropped, what
  // is not Ok answered.
  ZEPStatus Flush();

  long GetJobActionID() const;
  int GetJobStatus() const;
  // Sets JobStatus and raises the job's to it (never throws).
  void SetJobStatus(int prmStatus);
  // The same, only when prmStatus is above the row's JobStatus: what the
  // step met later never hides what it met before.
  void RaiseJobStatus(int prmStatus);

  void SetCompInstSrcName(const std::string& prmName);
  void SetCompInstDstName(const std::string& prmName);
  void SetClassSrcName(const std::string& prmName);
  void SetClassDstName(const std::string& prmName);
  void SetJobActionStart(const MVDateTime& prmDate);
  void SetJobActionEnd(const MVDateTime& prmDate);
  // As the job's (ZEPLogJob::SetNote, AppendNote, LeadNote).
  void SetNote(const std::string& prmNote);
  bool AppendNote(const std::string& prmText);
  bool LeadNote(const std::string& prmText);
  void SetActionType(int prmType);
  std::string GetNote() const;
  // A copy of the note, for the job's (ZEPLogJob::AppendNoteLines).
  ZEPLogNote GetLogNote() const;

 private:
  ZEPStatus Save();
  // Writes the pending transactions with their ids (see the top); the
  // first that fails ends the writing of the others.
  ZEPStatus WriteTransactions();

  std::vector<std::unique_ptr<ZEPLogTransaction>> transactionV_;
  ZEPLogJob* logJobP_;
};

// One ZEP_Transaction row; written once by its step's flush, then freed.
class ZEPLogTransaction : public ZEPLogObject {
 public:
  // A new row with the step's JobActionID (its TransactionID comes when it
  // is written); registers with prmAction, which owns the record until its
  // next flush.
  explicit ZEPLogTransaction(ZEPLogJobAction& prmAction);
  ~ZEPLogTransaction() override;

  ZEPConnection* GetConnectionP() const override { return logJobActionP_->GetConnectionP(); }
  ZEPServerLog& GetServerLog() const override { return logJobActionP_->GetServerLog(); }

  // Writes -1 as 1 (Information); raises the step to prmStatus unless it
  // is -1 (never throws).
  void SetJobStatus(int prmStatus);

  void SetTransDate(const MVDateTime& prmDate);
  void SetTransacType(int prmType);
  void SetNote(const std::string& prmNote);
  void SetSource(const std::string& prmSource);
  void SetTarget(const std::string& prmTarget);

 private:
  friend class ZEPLogJobAction;
  // Writes the row with the TransactionID prmId.
  ZEPStatus Flush(long prmId);

  ZEPLogJobAction* logJobActionP_;
};

#endif  // ZEPSERVER_SERVERLOG_H
