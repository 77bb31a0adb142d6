// The library callbacks that run the user exits: the server advises them on
// the library's user-exit lists, and each handler calls the VBScript exit
// of the module that the script cache finds for the connection, class or
// class couple concerned.
//
//   adapter manager  -> one ZEPServerCallBackAdapter per loaded adapter
//   adapter          -> OnOpenConnection / OnCloseConnection; per opened
//                       connection one delete-unreferenced recorder on every
//                       class, and a class-object callback on each class
//                       that has a class script
//   class object     -> OnBeforeSave/OnAfterSave (2 arguments), then
//                       Insert or Update by the kept new-object flag; Delete
//   algorithm        -> OnStart/OnTerminateDataTransfer, the object exits,
//                       OnManualMatch, OnBeforeSave/OnAfterSave (3 arguments)
//   match container  -> OnBefore/OnAfterCreateMatch, the configured field
//                       matches, and a match callback per match with a module
//   match            -> OnBeforeCopy / OnAfterCopy
//   report           -> the configured filters (expressions evaluated as
//                       generated functions), then OnGetSource/TargetFilter;
//                       the objects' outcomes at each target transaction
//
// Handlers do nothing when the incoming status is already an error (except
// OnAfterDataTransfer, which always runs), add only statuses that are not
// Ok, and write trace lines to OutStream in verbose mode. The failure of an
// after exit (OnAfterSave, OnAfterInsert, OnAfterUpdate,
// OnAfterDataTransferObject) once its object's row was written is led by a
// status that says so (WrittenThenFailed), and the report counts the object
// as written among the failed ones where its batch was kept.
//
// Ownership: every callback registers itself in the script cache, which
// deletes those still alive at its next full Initialize or at its end. A
// callback also deletes itself when the last user-exit list it is on lets
// it go (an adapter callback with its adapter, a class callback with its
// class, an algorithm callback when it is taken off its algorithm's list).
//
// Threads: the thread that calls the library (a slave's apartment thread,
// the main process's loader); no lock. The number of generated filter
// functions is process-wide and atomic, and names are never reused.
#ifndef ZEPSERVER_SERVERCALLBACKEXITS_H
#define ZEPSERVER_SERVERCALLBACKEXITS_H

#include <atomic>
#include <set>
#include <string>

#include "ZEPStatus.h"
#include "ZEPUserExit.h"

class ZEPServerCache;

class ZEPServerCallBackBase {
 public:
  ZEPServerCallBackBase(const ZEPServerCallBackBase&) = delete;
  ZEPServerCallBackBase& operator=(const ZEPServerCallBackBase&) = delete;
  virtual ~ZEPServerCallBackBase();

  // The number the next generated filter function gets.
  static int NextUserExitNum() { return userExitNum.load(); }

  // The failure prmFailure of the after exit prmExit, which ran once its
  // object's row was written: led by a status that says so (server message
  // 5320, at prmFailure's severity), by which the transfer's report counts
  // the object as written among the failed ones.
  static ZEPStatus WrittenThenFailed(const char* prmExit, const ZEPStatus& prmFailure);

 protected:
  // Registers the callback in prmCache.
  explicit ZEPServerCallBackBase(ZEPServerCache& prmCache);

  // Evaluates prmExpression (VBScript) for prmClass as the body of a new
  // function "InternalFunctionN(currentClass)" of the module
  // "InternalSlaveFunctions", and replaces it with the function's text
  // result.
  ZEPStatus EvaluateExpression(std::string& prmExpression, const ZEPClass& prmClass);

  ZEPServerCache& serverCache;

 private:
  static std::atomic<int> userExitNum;
};

class ZEPServerCallBackAdapterManager : public ZEPServerCallBackBase, public ZEPAdapterManagerUE {
 public:
  explicit ZEPServerCallBackAdapterManager(ZEPServerCache& prmCache) : ZEPServerCallBackBase(prmCache) {}
  ~ZEPServerCallBackAdapterManager() override;
  void OnAfterLoadAdapter(ZEPStatus& Stt, const std::string& AdapterName, ZEPAdapter*& Adapter) override;
  void OnBeforeCloseAdapter(ZEPStatus& Stt, const ZEPAdapter& Adapter) override;

 protected:
  void ProviderRemove(ZEPUserExitListBase* ProviderP) override;
};

class ZEPServerCallBackAdapter : public ZEPServerCallBackBase, public ZEPAdapterUE {
 public:
  explicit ZEPServerCallBackAdapter(ZEPServerCache& prmCache) : ZEPServerCallBackBase(prmCache) {}
  ~ZEPServerCallBackAdapter() override;
  void OnAfterOpenConnection(ZEPStatus& Stt, const ZEPAdapter& Adapter, ZEPConnection*& ConnP) override;
  void OnBeforeCloseConnection(ZEPStatus& Stt, ZEPConnection& Conn) override;

 protected:
  void ProviderRemove(ZEPUserExitListBase* ProviderP) override;
};

class ZEPServerCallBackClassObject : public ZEPServerCallBackBase, public ZEPClassObjectUE {
 public:
  ZEPServerCallBackClassObject(ZEPServerCache& prmCache, long prmModuleH)
      : ZEPServerCallBackBase(prmCache), moduleH(prmModuleH) {}
  ~ZEPServerCallBackClassObject() override;
  void OnBeforeSaveObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object) override;
  void OnAfterSaveObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object) override;
  void OnBeforeDeleteObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object) override;
  void OnAfterDeleteObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object) override;

 protected:
  void ProviderRemove(ZEPUserExitListBase* ProviderP) override;

 private:
  const long moduleH;
};

// Records the objects saved during a transfer that deletes unreferenced
// objects (the slave's running algorithm, in DeleteUnreferenced mode).
class ZEPServerCallBackClassObjectDeleteUnref : public ZEPServerCallBackBase, public ZEPClassObjectUE {
 public:
  explicit ZEPServerCallBackClassObjectDeleteUnref(ZEPServerCache& prmCache) : ZEPServerCallBackBase(prmCache) {}
  ~ZEPServerCallBackClassObjectDeleteUnref() override;
  void OnAfterSaveObject(ZEPStatus& Stt, const ZEPClass& Class, ZEPObject& Object) override;

 protected:
  void ProviderRemove(ZEPUserExitListBase* ProviderP) override;
};

class ZEPServerCallBackAlgorithm : public ZEPServerCallBackBase, public ZEPAlgorithmUE {
 public:
  ZEPServerCallBackAlgorithm(ZEPServerCache& prmCache, long prmModuleH)
      : ZEPServerCallBackBase(prmCache), moduleH(prmModuleH) {}
  ~ZEPServerCallBackAlgorithm() override;
  void OnBeforeDataTransfer(ZEPStatus& Stt, ZEPAlgorithm& Algo) override;
  void OnAfterDataTransfer(ZEPStatus& Stt, ZEPAlgorithm& Algo) override;
  void OnBeforeDataTransferObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source,
                                  ZEPObject& Target) override;
  void OnAfterDataTransferObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source,
                                 ZEPObject& Target) override;
  void OnManualMatch(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source, ZEPObject& Target) override;
  void OnBeforeSaveObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source, ZEPObject& Target) override;
  void OnAfterSaveObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source, ZEPObject& Target) override;

 protected:
  void ProviderRemove(ZEPUserExitListBase* ProviderP) override;

 private:
  const long moduleH;
};

class ZEPServerCallBackMatchContainer : public ZEPServerCallBackBase, public ZEPMatchContainerUE {
 public:
  explicit ZEPServerCallBackMatchContainer(ZEPServerCache& prmCache) : ZEPServerCallBackBase(prmCache) {}
  ~ZEPServerCallBackMatchContainer() override;
  void OnBeforeCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder& Builder) override;
  void OnAfterCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder& Builder) override;

 protected:
  void ProviderRemove(ZEPUserExitListBase* ProviderP) override;

 private:
  long moduleH = -1;
};

class ZEPServerCallBackMatch : public ZEPServerCallBackBase, public ZEPMatchUE {
 public:
  ZEPServerCallBackMatch(ZEPServerCache& prmCache, long prmModuleH)
      : ZEPServerCallBackBase(prmCache), moduleH(prmModuleH) {}
  ~ZEPServerCallBackMatch() override;
  void OnBeforeCopyFrom(ZEPStatus& Stt, const ZEPMatch& Match, const ZEPObject& Source, ZEPObject& Target) override;
  void OnAfterCopyFrom(ZEPStatus& Stt, const ZEPMatch& Match, const ZEPObject& Source, ZEPObject& Target) override;

 protected:
  void ProviderRemove(ZEPUserExitListBase* ProviderP) override;

 private:
  const long moduleH;
};

// The report of one data transfer, advised on the algorithm's list and the
// target connection's: a progress line per object, the transfer's filters
// (the configured ones of the running action, expressions evaluated, then
// the couple module's OnGetSourceFilter and OnGetTargetFilter; the module
// is looked up at the first call and kept), and the objects' outcomes:
// counted for the slave and logged as transaction records as the profile's
// log level says, then cleared.
//
// What a stop keeps: an abort ends the transfer where its write batch ends
// (at its next object when the couple has exits, which see the abort there),
// or sooner where the transfer asks (OnCheckAbort): at an object that failed
// (once the step's calls are cut every call fails at once, and no object
// after it is tried), at each read batch of its preload (and a preload that
// failed), before its first object, and at each read batch and before each
// delete of its deletes.
// Its open batch commits what it finished, every object logged; once the
// main process is gone (nothing can be logged any more) the open batch is
// rolled back instead. Before the transfer commits another batch, the records of
// those committed so far are in the job log (the slave waits for them).
//
// The outcomes of a write batch enter the algorithm's record as its
// transaction ends (a failed commit marks them first), so each close of a
// target transaction logs its own batch with its own level; the end of the
// transfer (OnAfterDataTransfer, whatever its status) logs what is left.
class ZEPServerReportAlgorithm : public ZEPServerCallBackBase, public ZEPAlgorithmUE, public ZEPConnectionUE {
 public:
  ZEPServerReportAlgorithm(ZEPServerCache& prmCache, ZEPAlgorithm& prmAlgorithm)
      : ZEPServerCallBackBase(prmCache), algorithmP(&prmAlgorithm) {}
  ~ZEPServerReportAlgorithm() override;
  void OnAfterDataTransfer(ZEPStatus& Stt, ZEPAlgorithm& Algo) override;
  void OnBeforeDataTransferObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source,
                                  ZEPObject& Target) override;
  void OnGetFilter(ZEPStatus& Stt, const ZEPClass& Source, const ZEPClass& Target, std::string& SourceFilter,
                   std::string& TargetFilter) override;
  void OnAfterDataTransferObject(ZEPStatus& Stt, ZEPAlgorithm& Algo, const ZEPObject& Source,
                                 ZEPObject& Target) override;
  void OnCheckAbort(ZEPStatus& Stt, ZEPAlgorithm& Algo) override;
  void OnAfterStartTransaction(ZEPStatus& Stt, ZEPConnection& Conn, ZEPTransaction* Trn) override;
  void OnBeforeCloseTransaction(ZEPStatus& Stt, ZEPTransaction* Trn, bool Commit) override;
  void OnAfterCloseTransaction(ZEPStatus& Stt, ZEPTransaction* Trn, bool Commit) override;

 protected:
  void ProviderRemove(ZEPUserExitListBase* ProviderP) override;

 private:
  // Counts and logs the outcomes in the record as objects of a transaction
  // of prmLevel (Ok 0, Warning 2, Error 3, Fatal 4), then empties it; the
  // records logged go to the slave as one group.
  void LogOutcomes(int prmLevel, bool prmCommit);

  long moduleH = -2;  // -2: not looked up yet
  ZEPAlgorithm* algorithmP;
  // The transactions started on the target connection and not yet closed
  // (the transfer's write batch among them).
  std::set<ZEPTransaction*> openTransactions;
  // Those of them whose commit the slave let begin (CommitBegins), until
  // their records are queued (CommitEnded).
  std::set<ZEPTransaction*> committing;
};

#endif  // ZEPSERVER_SERVERCALLBACKEXITS_H
