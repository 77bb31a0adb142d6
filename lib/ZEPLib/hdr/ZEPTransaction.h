// ZEPTransaction: a named backend transaction, usually held as a local
// variable. Constructed on a connection it starts at once; it ends by
// Commit, Rollback or End, or, when it goes out of scope still active, by
// its default action.
//
// It rides on its connection's transaction stack: ending it ends every
// transaction started above it on the same connection first. A transaction
// whose connection closed (or that was made on a name no connection has)
// has no connection; its start and its ending then answer Error ZEPMsg::ConnectionUnknown (3030).
#ifndef ZEPLIB_ZEPTRANSACTION_H
#define ZEPLIB_ZEPTRANSACTION_H

#include <string>

#include "ZEPStatus.h"

class ZEPAdapter;
class ZEPConnection;
class ZEPObjectsStatus;

class ZEPTransaction {
 public:
  // What a transaction does with the database. ReadWrite (the default)
  // reads and writes. ReadOnly only reads: every read in it sees one
  // committed state of the database (as it stood at its first read),
  // whatever other connections commit meanwhile, and it takes no write
  // lock, so that a reader of many tables sees another process's change
  // whole or not at all. The plug-in learns it from GetAccess() as the
  // transaction starts; one that has no such transaction begins one of its
  // usual kind.
  enum Access : int { ReadWrite = 0, ReadOnly = 1 };

  // The default action Default is stored as AutoRollback. A failed start
  // goes to the error slot (see IsActive()).
  ZEPTransaction(const std::string& prmName, ZEPConnection* prmConnection,
                 ZEP::TransactionType prmDefAction = ZEP::Default, ZEPStatus* prmStatusP = nullptr,
                 ZEPObjectsStatus* prmObjErrP = nullptr);
  // A transaction of the access given, on a connection.
  ZEPTransaction(const std::string& prmName, ZEPConnection* prmConnection, Access prmAccess,
                 ZEP::TransactionType prmDefAction = ZEP::Default, ZEPStatus* prmStatusP = nullptr,
                 ZEPObjectsStatus* prmObjErrP = nullptr);
  // The connection is the open connection of that name, whatever its adapter.
  ZEPTransaction(const std::string& prmName, const std::string& prmConnection,
                 ZEP::TransactionType prmDefAction = ZEP::Default, ZEPStatus* prmStatusP = nullptr,
                 ZEPObjectsStatus* prmObjErrP = nullptr);
  // An active transaction ends by its default action; the result goes to
  // the status given at construction, else to the error slot.
  ~ZEPTransaction();
  ZEPTransaction(const ZEPTransaction&) = delete;
  ZEPTransaction& operator=(const ZEPTransaction&) = delete;

  // Commits this transaction and every one above it. With an object status
  // given at construction the per-object outcomes go there (and, when the
  // adapter does not commit on errors, a failed commit marks every object
  // with Error ZEPMsg::CommitFailed (3092)); without one, failed objects are added to the result.
  // ZEPMsg::AbortTransfer (3050), which a close exit adds to stop a transfer
  // after a commit, is no failure of the commit: it marks nothing.
  // Error ZEPMsg::TransactionNotActive (3042) when not active.
  ZEPStatus Commit();
  // Rolls back this transaction and every one above it; ZEPMsg::TransactionNotActive (3042) when not active.
  ZEPStatus Rollback();
  // Commit or Rollback as prmAction says (Default: the default action).
  ZEPStatus End(ZEP::TransactionType prmAction);
  // Ends by the default action (ZEPMsg::TransactionNotActive (3042) when not active) and starts again.
  ZEPStatus Restart();

  std::string GetName() const { return name; }
  Access GetAccess() const { return access; }
  ZEPConnection* GetConnectionP() const { return connectionP; }
  // The connection's adapter, or null without a connection.
  ZEPAdapter* GetAdapterP() const;
  bool IsActive() const { return active; }
  // Active, and the top transaction of its connection, which the database
  // no longer holds (ZEPConnection::Transaction::vIsLost).
  bool IsLost() const;
  ZEP::TransactionType GetDefaultAction() const { return defAction; }
  // Returns the previous default action; Default is stored as AutoRollback.
  ZEP::TransactionType SetDefaultAction(ZEP::TransactionType prmAct);

  // The object-group counter of the connection's top record; -1 without
  // a connection or with an empty stack.
  int GetObjectGroup() const;
  int IncObjectGroup();

 private:
  friend class ZEPConnection;

  ZEPStatus Start();
  void Init();

  std::string name;
  ZEPConnection* connectionP;  // cleared by the connection when it closes
  bool active = false;
  Access access = ReadWrite;
  ZEP::TransactionType defAction;
  ZEPStatus* statusP;
  ZEPObjectsStatus* objectStatusP;
};

#endif  // ZEPLIB_ZEPTRANSACTION_H
