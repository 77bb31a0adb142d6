// ZEPLockOrder: the order in which the server process takes its locks.
//
// A thread takes a lock only when it ranks above every lock the thread
// holds already (os_ranked_mutex checks it in builds with assertions), so
// two threads never each hold what the other waits for. Locks of one rank
// are never held together. Besides the order:
//   - No handler, callback, event sink or slave is called while any lock
//     of this list is held, except where a rank below says what it may
//     call. A stream hands its text to its handlers after releasing its
//     lock, and the job log reports a row it could not write after its
//     callers have released theirs.
//   - A lock is a plain mutex unless its holder must take it again; the
//     recursive ones say why.
//
// A thread may try (try_lock) a lock of any rank: a try never waits.
#ifndef ZEPLIB_ZEPLOCKORDER_H
#define ZEPLIB_ZEPLOCKORDER_H

namespace ZEPLockOrder {

enum Rank : int {
  // ZEPServerMain::loaderCSection: held while the loader thread is started
  // or joined; the loader takes the locks below.
  Loader = 10,
  // ZEPServerMain::globalCSection: the run state and the configuration
  // load. Recursive: Execute reads the verbose level and claims the run
  // (ClaimRun locks it too) under one hold, and a line written during a
  // load tries it again on its way into the job log. A thread may write to
  // a stream while it holds this lock, and no higher one.
  Global = 20,
  // ZEPServerMain::logCSection: the open jobs and job actions of a run.
  // Recursive: the server's own job is looked for and opened under one
  // hold. A line written to a stream reaches the job log under this lock,
  // so nothing is written to a stream while it is held.
  JobLog = 30,
  // ZEPServerLog::GetLock: every record of one job log (the records share
  // it). Recursive: a record's flush saves itself and its children under
  // one hold. The job log's own id blocks and database lock come after it.
  JobLogRecords = 40,
  // ZEPServerMain::csErrorLevel_: the error level the jobs leave.
  ErrorLevel = 50,
  // Leaves: they guard a value or a set, and nothing is called under them.
  // ZEPServerMain's idCSection, slaveCSection, initCSection.
  ServerLeaf = 80,
  // ZEPOutStream's lock: the buffer and the handler set of one stream.
  // Nothing is taken under it.
  OutputStream = 90,
};

}  // namespace ZEPLockOrder

#endif  // ZEPLIB_ZEPLOCKORDER_H
