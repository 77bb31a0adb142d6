// Y4Manager: one VRX library: its classes and operations, and the manager
// COM object of the library, through which every call on its business
// objects goes.
//
// The definition builder fills the manager (NewClass, NewOperation); the
// connection names it, gives it and its classes their COM classes, checks
// it (IsValid) and registers its classes (RegisterClasses), which hands the
// classes to the connection. From then on GetClass answers null and classes
// are found by their native names.
//
// The COM object is made on first use (Init): by add, remove, an
// operation's call or the test for multiple calls. It is reached late
// bound; its member ids are looked up once. Failed calls read the
// connector's error documents (getException) into the statuses:
//
//   invoke     throws a status with "Path", "Call" (Sales::CustomerShow(100,
//              7)) and "Signature", enriched by GetStatus
//   Commit     release of each object changed and not saved (see
//              NoteChanged), synchronize then releaseAll; on failure
//              Error 3040 and, per
//              changed object, 3038 (insert), 3039 (update) or 3037
//              (delete) with "Operation", "NativeName" and "ClassName",
//              added to the caller's outcome of that object (the outcome
//              whose target it is), else to the commit's status
//   Rollback   releaseAll
//
// Without a COM object Commit and Rollback have nothing to do.
#ifndef ZEPY4_Y4MANAGER_H
#define ZEPY4_Y4MANAGER_H

#include <array>
#include <map>
#include <string>
#include <vector>

#include "ZEPData.h"
#include "ZEPNoCase.h"
#include "ZEPStatus.h"
#include "comrt/errorinfo.h"
#include "comrt/dispatch.h"
#include "comrt/guid.h"
#include "comrt/ptr.h"

class Y4Class;
class Y4Connection;
class Y4Operation;
class ZEPObjectsStatus;

class Y4Manager {
 public:
  // The manager object's methods, in the order of their ids. Those from
  // getIteratorId on are optional: a member the object lacks has the id -1
  // (no multiple call; a commit that cannot let go of an unsaved object;
  // no stop of its waits).
  enum MemberId {
    getTimeOutId = 0,
    setTimeOutId,
    initializeId,
    addId,
    removeId,
    synchronizeId,
    releaseAllId,
    closeId,
    getExceptionId,
    getIteratorId,
    releaseId,
    cancelCallsId,
    withdrawCancelId,
    NB_ID
  };
  static const char* const kMemberNames[NB_ID];

  Y4Manager(Y4Connection& prmConnection, const std::string& prmDllName);
  // Closes the COM object (a failure goes to the error slot) and deletes
  // the classes still held and the operations.
  virtual ~Y4Manager();
  Y4Manager(const Y4Manager&) = delete;
  Y4Manager& operator=(const Y4Manager&) = delete;

  const std::string& GetDllName() const { return dllName_; }
  const std::string& GetName() const { return name_; }
  void SetName(const std::string& prmName) { name_ = prmName; }
  void SetClassID(const CLSID& prmClsid) { clsid_ = prmClsid; }
  const CLSID& GetClassID() const { return clsid_; }
  Y4Connection& GetConnection() const { return connection_; }

  // A new class of that name, replacing (and deleting) one of the same
  // name.
  Y4Class* NewClass(const std::string& prmName);
  // Null after RegisterClasses.
  Y4Class* GetClass(const std::string& prmName) const;
  // The classes still held, by name (before RegisterClasses).
  std::vector<Y4Class*> GetClasses() const;
  Y4Class* GetClassByNativeName(const std::string& prmNativeName) const;
  // A new operation of that name, replacing one of the same name.
  Y4Operation* NewOperation(const std::string& prmName);
  Y4Operation* GetOperation(const std::string& prmName) const;
  // Appends the operations whose element class is prmClass.
  void GetOperations(const Y4Class& prmClass, std::vector<Y4Operation*>& prmOperations) const;
  // Every operation, by name.
  std::vector<Y4Operation*> GetAllOperations() const;
  // "Manager::operation" of every service operation.
  void GetServices(std::vector<std::string>& prmServices) const;

  // A CLSID, every class with a CLSID, no class's formal name taken in
  // the connection. Before RegisterClasses.
  bool IsValid() const;
  void RegisterClasses();

  // Makes the COM object when there is none. Throws a ZEPStatus.
  void Init();
  // Closes and releases the COM object. Throws com::ComError when "close"
  // fails (the object is released all the same).
  void Exit();
  bool HasObject() const { return static_cast<bool>(ip_); }

  // Late-bound calls; they throw com::ComError.
  void setTimeOut(long prmTimeOut);
  void initialize(const std::string& prmComponent);
  // Init first; also throws its status.
  void add(IDispatch* prmObject);
  void remove(IDispatch* prmObject);
  void synchronize();
  // Lets go of the changes of one object (optional: throws E_NOTIMPL when
  // the COM object has no "release").
  void release(IDispatch* prmObject);
  void releaseAll();
  void close();
  com::Ptr<IDispatch> getException();
  com::Ptr<IDispatch> getIterator();
  bool getIteratorImplemented() const { return dIds_[getIteratorId] != -1; }
  bool releaseImplemented() const { return dIds_[releaseId] != -1; }

  // A stop of the run, from any thread (the library's call cancellers,
  // ZEPAdapter::gAddCallCanceller): every manager object of the process
  // that offers "cancelCalls" is told to cut the calls that wait now (the
  // backend's wait for a lock), and with gCancelCallsUntilWithdrawn every
  // wait from then on, a manager object made meanwhile included, until
  // gWithdrawCallCancel. A manager object without the members is left
  // alone.
  static void gCancelCalls();
  static void gCancelCallsUntilWithdrawn();
  static void gWithdrawCallCancel();

  // What the adapter's objects changed and saved since the last commit or
  // rollback, by the business object that is written (the stored object
  // that holds a changed one): a changed object that is not saved by the
  // commit (its transfer failed it, or skipped it) is let go of first, so
  // that nothing of it reaches the backend. A change after the save goes
  // with the save.
  void NoteChanged(IDispatch* prmObject);
  void NoteSaved(IDispatch* prmObject);

  // Calls method prmId of the COM object for prmOperation with one argument
  // per operand that is not Out; a Null argument is omitted (VT_ERROR
  // DISP_E_PARAMNOTFOUND). Throws a ZEPStatus.
  com::Ptr<IDispatch> invoke(DISPID prmId, Y4Operation& prmOperation, const std::vector<ZEPData>& prmArguments);

  ZEPStatus Commit(ZEPObjectsStatus& prmObjectsStatus);
  ZEPStatus Rollback();

  // prmStatus with a status per message of the connector's error
  // documents.
  ZEPStatus GetStatus(const ZEPStatus& prmStatus);
  ZEPStatus GetStatus(const com::ComError& prmError, const ZEPStatus& prmStatus);

 private:
  // Walks one node of an error document into prmStatus.
  void GetError(IDispatch* prmNode, std::vector<std::string>& prmPath, ZEPStatus& prmStatus) const;
  // Reads the change record of one error into a status for its object.
  void CommitError(IDispatch* prmError, ZEPObjectsStatus& prmObjectsStatus, ZEPStatus& prmResult);
  // Adds prmStatus to every outcome of prmObjectsStatus whose target is the
  // business object prmObject of prmClass, or, for a delete (prmDeleted,
  // the object as it was), whose deleted target has its primary key; false
  // when there is none.
  static bool RecordOnTarget(Y4Class& prmClass, IDispatch* prmObject, IDispatch* prmDeleted,
                             const ZEPStatus& prmStatus, ZEPObjectsStatus& prmObjectsStatus);

  std::map<std::string, Y4Class*, ZEPNoCase> classes_;
  std::map<std::string, Y4Class*, ZEPNoCase> classesByNativeName_;
  std::map<std::string, Y4Operation*, ZEPNoCase> operations_;
  Y4Connection& connection_;
  std::string dllName_;
  std::string name_;
  CLSID clsid_ = GUID_NULL;
  // Lets go of every object changed and not saved (NoteChanged), and
  // forgets both lists; a failure (no "release", or its COM error) is an
  // error status, and nothing of the batch is to be written then.
  ZEPStatus ReleaseUnsaved();

  std::array<DISPID, NB_ID> dIds_;
  com::Ptr<IDispatch> ip_;
  std::vector<com::Ptr<IDispatch>> unsaved_;  // changed, not saved
  std::vector<com::Ptr<IDispatch>> saved_;    // saved since the last commit
};

// The dotted name of an error-document path below its "old" or "new"
// element ("new.CUST.CNUM"); "" when the path has neither.
std::string keyOfNode(const std::vector<std::string>& prmPath);

#endif  // ZEPY4_Y4MANAGER_H
