// ZEPTransaction: starting, ending and restarting a named transaction on its
// connection's stack.
#include "ZEPTransaction.h"

#include "ZEPAdapter.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPObjectsStatus.h"
#include "mvcore/MVDebug.h"

namespace {

// Default is never stored: it stands for the stored action.
ZEP::TransactionType StoredAction(ZEP::TransactionType prmAction) {
  return prmAction == ZEP::Default ? ZEP::AutoRollback : prmAction;
}

// Ok in the sense of a started transaction: empty or of severity Ok.
bool Started(const ZEPStatus& prmStatus) { return prmStatus.IsOk(); }

}  // namespace

ZEPTransaction::ZEPTransaction(const std::string& prmName, ZEPConnection* prmConnection,
                               ZEP::TransactionType prmDefAction, ZEPStatus* prmStatusP,
                               ZEPObjectsStatus* prmObjErrP)
    : name(prmName),
      connectionP(prmConnection),
      defAction(StoredAction(prmDefAction)),
      statusP(prmStatusP),
      objectStatusP(prmObjErrP) {
  MV_TRACE_METHOD(ZEPTransaction);
  Init();
}

ZEPTransaction::ZEPTransaction(const std::string& prmName, ZEPConnection* prmConnection, Access prmAccess,
                               ZEP::TransactionType prmDefAction, ZEPStatus* prmStatusP,
                               ZEPObjectsStatus* prmObjErrP)
    : name(prmName),
      connectionP(prmConnection),
      access(prmAccess),
      defAction(StoredAction(prmDefAction)),
      statusP(prmStatusP),
      objectStatusP(prmObjErrP) {
  MV_TRACE_METHOD(ZEPTransaction);
  Init();
}

ZEPTransaction::ZEPTransaction(const std::string& prmName, const std::string& prmConnection,
                               ZEP::TransactionType prmDefAction, ZEPStatus* prmStatusP,
                               ZEPObjectsStatus* prmObjErrP)
    : name(prmName),
      connectionP(ZEPAdapter::gGetConnectionP(std::string(), prmConnection)),
      defAction(StoredAction(prmDefAction)),
      statusP(prmStatusP),
      objectStatusP(prmObjErrP) {
  MV_TRACE_METHOD(ZEPTransaction);
  Init();
}

// A failed start is not the caller's status: it goes to the error slot, and
// IsActive() tells.
void ZEPTransaction::Init() {
  const ZEPStatus stt = Start();
  if (!stt.IsOk()) ZEPAdapter::gAddError(stt);
}

ZEPTransaction::~ZEPTransaction() {
  MV_TRACE_METHOD(ZEPTransaction);
  if (active) {
    const ZEPStatus stt = End(ZEP::Default);
    if (statusP != nullptr) {
      statusP->Add(stt);
    } else {
      ZEPAdapter::gAddError(stt);
    }
  }
  if (connectionP != nullptr) connectionP->ForgetTransaction(this);
}

ZEPStatus ZEPTransaction::Start() {
  MV_TRACE_METHOD(ZEPTransaction);
  if (active) return ZEPError(__FILE__, __LINE__, ZEPMsg::TransactionStarted);
  if (connectionP == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::ConnectionUnknown);
  const ZEPStatus stt = connectionP->StartTransaction(this);
  if (Started(stt)) active = true;
  return stt;
}

ZEPStatus ZEPTransaction::End(ZEP::TransactionType prmAction) {
  MV_TRACE_METHOD(ZEPTransaction);
  if (!active) return ZEPError(__FILE__, __LINE__, ZEPMsg::TransactionNotActive);
  const ZEP::TransactionType action = prmAction == ZEP::Default ? defAction : prmAction;
  return action == ZEP::AutoCommit ? Commit() : Rollback();
}

ZEPStatus ZEPTransaction::Commit() {
  MV_TRACE_METHOD(ZEPTransaction);
  if (!active) return ZEPError(__FILE__, __LINE__, ZEPMsg::TransactionNotActive);
  active = false;
  if (connectionP == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::ConnectionUnknown);
  ZEPStatus ret;
  if (objectStatusP != nullptr) {
    // A failed commit marks the record's objects (the connection does it,
    // before its exits see the end).
    ret = connectionP->CommitTransactions(this, *objectStatusP);
  } else {
    ZEPObjectsStatus objects;
    ret = connectionP->CommitTransactions(this, objects);
    for (const auto& entry : objects.Get()) {
      if (!entry.second.Status.IsOk()) ret.Add(entry.second.Status);
    }
  }
  return ret;
}

ZEPStatus ZEPTransaction::Rollback() {
  MV_TRACE_METHOD(ZEPTransaction);
  if (!active) return ZEPError(__FILE__, __LINE__, ZEPMsg::TransactionNotActive);
  active = false;
  if (connectionP == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::ConnectionUnknown);
  return connectionP->RollbackTransactions(this);
}

ZEPStatus ZEPTransaction::Restart() {
  MV_TRACE_METHOD(ZEPTransaction);
  ZEPStatus ret;
  const ZEPStatus ended = End(ZEP::Default);
  if (!ended.IsOk()) ret.Add(ended);
  // End leaves the transaction inactive whatever its outcome.
  active = false;
  const ZEPStatus started = Start();
  if (!Started(started)) ret.Add(started);
  return ret;
}

bool ZEPTransaction::IsLost() const {
  const ZEPConnection::Transaction* top = active && connectionP != nullptr ? connectionP->CurrentTransactionP() : nullptr;
  return top != nullptr && top->GetTransaction() == this && top->vIsLost();
}

ZEPAdapter* ZEPTransaction::GetAdapterP() const {
  return connectionP == nullptr ? nullptr : &connectionP->GetAdapter();
}

ZEP::TransactionType ZEPTransaction::SetDefaultAction(ZEP::TransactionType prmAct) {
  const ZEP::TransactionType previous = defAction;
  defAction = StoredAction(prmAct);
  return previous;
}

int ZEPTransaction::GetObjectGroup() const {
  return connectionP == nullptr ? -1 : connectionP->GetObjectGroup();
}

int ZEPTransaction::IncObjectGroup() {
  return connectionP == nullptr ? -1 : connectionP->IncObjectGroup();
}
