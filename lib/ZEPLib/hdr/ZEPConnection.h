// ZEPConnection: an adapter's open session with one backend, with its class
// cache, its stack of open transactions and its running services.
//
// Plug-ins derive ZEPConnection and fill the private virtual operations;
// they make connections in their adapter's vNewConnection, and the adapter
// registers them by name (ZEPAdapter::Open). The registration holds the
// references: a connection lives from its open until it is closed and the
// last holder (a service, a transfer) lets go.
//
// Transactions. Every ZEPTransaction started on the connection is known to
// it, and each start pushes a record that the plug-in makes (vNewTransaction)
// on the stack. Transactions end in stack order: ending one ends every one
// above it first. Closing the connection deletes the records, marks their
// transactions inactive and cuts every known transaction's link to the
// connection, so that a transaction never reaches a connection that is gone.
//
// No lock is taken: one thread at a time works with a connection.
#ifndef ZEPLIB_ZEPCONNECTION_H
#define ZEPLIB_ZEPCONNECTION_H

#include <map>
#include <set>
#include <string>

#include "MVSmartPtr.h"
#include "ZEP.h"
#include "ZEPNoCase.h"
#include "ZEPProperty.h"
#include "ZEPStatus.h"
#include "ZEPUserExit.h"
#include "mvcore/MVCounter.h"
#include "mvvector.h"

class ZEPAdapter;
class ZEPClass;
class ZEPObjectsStatus;
class ZEPService;
class ZEPTransaction;

class ZEPConnection {
  MVCORE_DECLARE_REFCOUNT(MVSingleThreadCounter)

 public:
  // The record of one started transaction, made by the plug-in.
  class Transaction {
   public:
    // Deletes the transaction when auto-delete is set.
    virtual ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    virtual ZEPStatus vCommit(ZEPObjectsStatus& prmObjErr) = 0;
    virtual ZEPStatus vRollback() = 0;
    // True when the database no longer holds the transaction (it rolled it
    // back when a statement failed): nothing more can be written in it and
    // its commit fails. False by default.
    virtual bool vIsLost() const { return false; }

    ZEPTransaction* GetTransaction() const { return transP; }
    // The record owns its transaction from now on.
    void SetAutoDelete() { autoDelete = true; }
    // The number of objects the transaction has processed.
    int GetObjectGroup() const { return static_cast<int>(objectGroup); }
    // Adds one and returns the new value.
    int IncObjectGroup() { return static_cast<int>(++objectGroup); }

   protected:
    explicit Transaction(ZEPTransaction* prmTransP) : transP(prmTransP) {}

   private:
    friend class ZEPConnection;
    ZEPTransaction* transP;
    bool autoDelete = false;
    unsigned objectGroup = 0;
  };

  typedef std::map<std::string, MVSmartPtr<ZEPClass>, ZEPNoCase> ClassMap;

  // Ends what the plug-in part could no longer end (see the .cpp), then
  // drops the adapter reference last.
  virtual ~ZEPConnection();
  ZEPConnection(const ZEPConnection&) = delete;
  ZEPConnection& operator=(const ZEPConnection&) = delete;

  // The adapter's answers by default.
  virtual bool vIsReadable() const;
  virtual bool vIsWritable() const;
  // The plug-in's native session; null by default.
  virtual void* vGetPhysicalConnection() const;
  // The cached classes of the scope, by ascending level.
  virtual ZEPStatus vGetClassList(mvvector<ZEPClass*>& prmList, ZEP::ClassScope prmScope) const;
  // The names of the cached classes of the scope.
  virtual ZEPStatus vGetClassList(mvvector<std::string>& prmList, ZEP::ClassScope prmScope) const;
  // A new service object; the default reports Error ZEPMsg::ServiceUnknown (3033) and returns null.
  virtual MVSmartPtr<ZEPService> vCreateServiceInstance(const std::string& prmName);
  // The services offered; Error ZEPMsg::NotImplemented (3011) by default.
  virtual ZEPStatus vListService(mvvector<std::string>& prmList) const;
  // A service's mode and parameters; Error ZEPMsg::NotImplemented (3011) by default.
  virtual ZEPStatus vGetServiceInfo(const std::string& ServiceName, bool& Async,
                                    ZEPCollection<ZEPParameter>& prmParameters) const;

  const std::string& GetName() const { return name; }
  const std::string& GetSchemaType() const { return schemaType; }
  void SetSchemaType(const std::string& prmSchemaType) { schemaType = prmSchemaType; }
  ZEPAdapter& GetAdapter() const { return *adapterSP; }
  ZEPConnectionUEList& UE() const { return _DEF_UELISTNAME; }
  bool IsValid() const { return vIsValid(); }

  // The cached class of that name; with prmCreate, made by the plug-in on
  // first use (an invalid class is discarded). Null when there is none.
  ZEPClass* GetClassP(const std::string& prmClassName, bool prmCreate) const;

  // Called by services as they enter and leave the state Running.
  void RegisterService(ZEPService* prmService);
  void UnregisterService(ZEPService* prmService);

  // Starts an anonymous transaction (default action AutoRollback) owned by
  // its stack record. Runs the start exits around it.
  ZEPStatus StartTransaction();
  // Commit or roll back the top transaction; Error ZEPMsg::TransactionNotActive (3042) on an empty stack.
  ZEPStatus CommitTransaction(ZEPObjectsStatus& prmObjErr);
  ZEPStatus RollbackTransaction();
  // The top record, or null.
  Transaction* CurrentTransactionP() const;
  // The top record's object-group counter; -1 with no record.
  int GetObjectGroup() const;
  int IncObjectGroup();

  // Closes the connection: through its adapter's Close while registered
  // (with the close exits), else stops its services, disconnects its
  // classes, closes the backend and drops its transactions and classes.
  ZEPStatus Close();

  // --- Connection properties ---
  ZEPStatus SetConnectionProperty(const std::string& prmName, const ZEPData& prmValue);
  const ZEPCollection<ZEPProperty>& GetConnectionProperties() const { return ConnectionProperties; }
  // The property or ZEPProperty::gInvalidElement().
  const ZEPProperty& GetConnectionProperty(const std::string& prmName) const;
  // Ok; changes nothing.
  ZEPStatus EvalConnectionProperties(ZEPCollection<ZEPProperty>& prmProperties) const;

 protected:
  // Takes a counted reference to the adapter and sets the properties from
  // prmProperties (the status of that is dropped); count 0.
  ZEPConnection(ZEPAdapter& Obj, const std::string& Name,
                const ZEPCollection<ZEPProperty>& prmProperties = ZEPCollection<ZEPProperty>());

  // Enters the class counted under its own name, releasing one that stood there.
  void AddClass(ZEPClass& prmClass);
  void ClearClasses();
  // Every Running service gets vStop() (status dropped); the set is emptied.
  void StopRunningServices();

  // Ends the transactions from the top of the stack down to prmTrans (null:
  // the whole stack). Error ZEPMsg::TransactionNotOnStack (3022) when prmTrans is not on the stack.
  ZEPStatus EndTransactions(ZEPTransaction* prmTrans, bool prmCommit, ZEPObjectsStatus& prmObjErr);
  // After a failed commit of a transaction's own record: marks the objects
  // it wrote (ZEPObjectsStatus::ObjectStatus::IsWrite) Error
  // ZEPMsg::CommitFailed (3092) and adds ZEPMsg::CommitLostObjects (3103,
  // their number) to prmStatus, unless the adapter commits on errors.
  void MarkLostObjects(ZEPStatus& prmStatus, ZEPObjectsStatus& prmObjects) const;

  ZEPStatus AddConnectionProperty(const ZEPProperty& prmProperty);
  ZEPStatus DelConnectionProperty(const std::string& prmName);
  ZEPStatus SetConnectionProperties(const ZEPCollection<ZEPProperty>& prmProperties);

 private:
  friend class ZEPAdapter;
  friend class ZEPTransaction;

  // Every plug-in overrides these four. The defaults (Ok, no class, the
  // Error ZEPMsg::NotImplemented (3011) below, valid) only let a connection be made bare in tests.
  // Closes the backend session.
  virtual ZEPStatus vClose();
  // A new description of the backend's class of that name, or null.
  virtual ZEPClass* vNewClass(const std::string& prmName);
  // The plug-in's record of a new transaction; the default reports Error
  // ZEPMsg::NotImplemented (3011) and returns null.
  virtual Transaction* vNewTransaction(ZEPTransaction* prmTransP);
  // Whether the connect succeeded; an invalid connection is never registered.
  virtual bool vIsValid() const;

  // Called by ZEPTransaction when it starts.
  ZEPStatus StartTransaction(ZEPTransaction* prmTrans);
  ZEPStatus CommitTransactions(ZEPTransaction* prmTrans, ZEPObjectsStatus& prmObjErr);
  ZEPStatus RollbackTransactions(ZEPTransaction* prmTrans);
  // Called by a dying transaction: forgets it and any record's link to it.
  void ForgetTransaction(ZEPTransaction* prmTrans);
  // Deletes every record, marking its transaction inactive, and cuts every
  // known transaction's link to this connection. Unless the adapter commits
  // on errors, the objects each record's transaction wrote are marked Error
  // ZEPMsg::CommitFailed (3092).
  void DropTransactions();

  std::string name;
  std::string schemaType;
  MVSmartPtr<ZEPAdapter> adapterSP;
  mvvector<Transaction*> transactionPV{10};
  mutable ClassMap classPV;
  std::set<MVSmartPtr<ZEPService>> runningServices;
  mutable ZEPConnectionUEList _DEF_UELISTNAME;
  ZEPCollection<ZEPProperty> ConnectionProperties;
  // The key this connection is registered under (its name, or a generated
  // key for an anonymous connection); empty while it is not registered.
  std::string registrationKey;
  // Every transaction started on this connection that is still alive.
  std::set<ZEPTransaction*> knownTransactions;
  // Anonymous transactions whose start an exit skipped: no record owns them.
  mvvector<ZEPTransaction*> orphanTransactions{10};
};

#endif  // ZEPLIB_ZEPCONNECTION_H
