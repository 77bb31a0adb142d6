// ZEPConnection: closing, the class cache, services and the transaction stack.
#include "ZEPConnection.h"

#include <algorithm>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPError.h"
#include "ZEPObjectsStatus.h"
#include "ZEPService.h"
#include "ZEPTransaction.h"
#include "mvcore/MVDebug.h"

ZEPConnection::Transaction::~Transaction() {
  if (autoDelete) delete transP;
}

ZEPConnection::ZEPConnection(ZEPAdapter& Obj, const std::string& Name,
                             const ZEPCollection<ZEPProperty>& prmProperties)
    : name(Name), adapterSP(&Obj) {
  SetConnectionProperties(prmProperties);
}

// A connection destroyed with transactions still on its stack was never
// closed. Its plug-in part is already gone by now (derived destructors run
// first), so the records cannot be asked to roll back: the backend session
// they belonged to ended with that part, which drops its uncommitted work.
// What is left is to delete the records and let the transactions know.
ZEPConnection::~ZEPConnection() {
  DropTransactions();
  // The members go in reverse order of declaration: the adapter reference
  // near the end, after everything that might still use the adapter.
}

bool ZEPConnection::vIsReadable() const { return adapterSP->vIsReadable(); }

bool ZEPConnection::vIsWritable() const { return adapterSP->vIsWritable(); }

void* ZEPConnection::vGetPhysicalConnection() const { return nullptr; }

ZEPStatus ZEPConnection::vGetClassList(mvvector<std::string>& prmList, ZEP::ClassScope prmScope) const {
  for (const auto& entry : classPV) {
    if ((entry.second->vGetScope() & prmScope) != 0) prmList.push_back(entry.first);
  }
  return ZEPStatus();
}

ZEPStatus ZEPConnection::vGetClassList(mvvector<ZEPClass*>& prmList, ZEP::ClassScope prmScope) const {
  mvvector<std::string> names;
  vGetClassList(names, prmScope);
  std::vector<ZEPClass*> classes;
  for (const std::string& n : names) {
    ZEPClass* cls = GetClassP(n, true);
    if (cls != nullptr) classes.push_back(cls);
  }
  std::stable_sort(classes.begin(), classes.end(), ZEPClass::ByLevel);
  for (ZEPClass* cls : classes) prmList.push_back(cls);
  return ZEPStatus();
}

MVSmartPtr<ZEPService> ZEPConnection::vCreateServiceInstance(const std::string&) {
  ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::ServiceUnknown);
  return MVSmartPtr<ZEPService>();
}

ZEPStatus ZEPConnection::vListService(mvvector<std::string>&) const {
  return ZEPError(__FILE__, __LINE__, ZEPMsg::NotImplemented);
}

ZEPStatus ZEPConnection::vGetServiceInfo(const std::string&, bool&, ZEPCollection<ZEPParameter>&) const {
  return ZEPError(__FILE__, __LINE__, ZEPMsg::NotImplemented);
}

ZEPStatus ZEPConnection::vClose() { return ZEPStatus(); }

ZEPClass* ZEPConnection::vNewClass(const std::string&) { return nullptr; }

bool ZEPConnection::vIsValid() const { return true; }

ZEPConnection::Transaction* ZEPConnection::vNewTransaction(ZEPTransaction*) {
  ZEPAdapter::gAddError(__FILE__, __LINE__, ZEPMsg::NotImplemented);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Closing

// While registered, the adapter's Close unregisters the connection, runs the
// close exits and comes back here for the work below.
ZEPStatus ZEPConnection::Close() {
  MV_TRACE_METHOD(ZEPConnection);
  if (!registrationKey.empty()) {
    auto it = ZEPAdapter::gConnectionPV.find(registrationKey);
    if (it == ZEPAdapter::gConnectionPV.end() || it->second != this) registrationKey.clear();
  }
  if (!registrationKey.empty()) {
    // Hold a reference: the adapter's Close drops the registration, which
    // may be the last one apart from ours.
    // The key goes by copy: the adapter's Close clears registrationKey.
    MVSmartPtr<ZEPConnection> hold(this);
    const std::string key = registrationKey;
    return adapterSP->Close(key);
  }
  ZEPStatus stt;
  StopRunningServices();
  for (auto& entry : classPV) stt.Add(entry.second->Disconnect());
  if (!stt.IsError()) stt.Add(vClose());
  DropTransactions();
  ClearClasses();
  return stt;
}

void ZEPConnection::DropTransactions() {
  // Unlink first: deleting a record may delete its (auto-delete)
  // transaction, whose destructor must then find nothing to end.
  // The work of the records still on the stack was never committed and goes
  // with the session. Objects written through them were not kept, unless
  // the adapter keeps each save whatever becomes of the transaction; the
  // others of their batch (skipped, nothing to save) keep their own outcome.
  const bool savesStay = adapterSP->vCommitOnErrors();
  for (Transaction* rec : transactionPV) {
    ZEPTransaction* trans = rec->transP;
    if (trans == nullptr) continue;
    trans->active = false;
    if (savesStay || trans->objectStatusP == nullptr) continue;
    for (auto& entry : trans->objectStatusP->Get())
      if (entry.second.IsWrite()) entry.second.Status.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::CommitFailed));
  }
  for (ZEPTransaction* trans : knownTransactions) trans->connectionP = nullptr;
  knownTransactions.clear();
  mvvector<Transaction*> records;
  records.swap(transactionPV);
  for (auto it = records.rbegin(); it != records.rend(); ++it) delete *it;
  mvvector<ZEPTransaction*> orphans;
  orphans.swap(orphanTransactions);
  for (ZEPTransaction* trans : orphans) {
    trans->active = false;
    delete trans;
  }
}

// ---------------------------------------------------------------------------
// Class cache

ZEPClass* ZEPConnection::GetClassP(const std::string& prmClassName, bool prmCreate) const {
  MV_TRACE_METHOD(ZEPConnection);
  auto it = classPV.find(prmClassName);
  if (it != classPV.end()) return it->second;
  if (!prmCreate) return nullptr;
  ZEPConnection* self = const_cast<ZEPConnection*>(this);
  ZEPClass* cls = self->vNewClass(prmClassName);
  if (cls == nullptr) return nullptr;
  if (!cls->vIsValid()) {
    // Counted like any class, so that its connection reference is let go
    // the way the class expects.
    MVSmartPtr<ZEPClass> discard(cls);
    return nullptr;
  }
  self->AddClass(*cls);
  return cls;
}

void ZEPConnection::AddClass(ZEPClass& prmClass) { classPV[prmClass.GetName()] = &prmClass; }

void ZEPConnection::ClearClasses() { classPV.clear(); }

// ---------------------------------------------------------------------------
// Services

void ZEPConnection::RegisterService(ZEPService* prmService) {
  if (prmService != nullptr) runningServices.insert(MVSmartPtr<ZEPService>(prmService));
}

void ZEPConnection::UnregisterService(ZEPService* prmService) {
  // A service that is not in the set is left alone (its count untouched).
  for (auto it = runningServices.begin(); it != runningServices.end(); ++it) {
    if (it->GetPtr() == prmService) {
      runningServices.erase(it);
      return;
    }
  }
}

void ZEPConnection::StopRunningServices() {
  // vStop normally leaves Running, which unregisters the service: walk a copy.
  const std::vector<MVSmartPtr<ZEPService>> running(runningServices.begin(), runningServices.end());
  for (const auto& svc : running) {
    if (svc->GetState() == ZEP::Running) svc->vStop();
  }
  runningServices.clear();
}

// ---------------------------------------------------------------------------
// Transactions

ZEPStatus ZEPConnection::StartTransaction() {
  ZEPStatus stt;
  UE().FireOnBeforeStartTransaction(stt, *this, nullptr);
  ZEPTransaction* trans = nullptr;
  if (ZEPUserExitAllowsDefault(stt)) {
    const size_t depth = transactionPV.size();
    trans = new ZEPTransaction("", this, ZEP::AutoRollback, nullptr, nullptr);
    if (!stt.IsError()) stt.Add(ZEPAdapter::gGetError(true));
    if (!trans->IsActive()) {
      delete trans;
      trans = nullptr;
    } else if (transactionPV.size() > depth && transactionPV.back()->transP == trans) {
      transactionPV.back()->SetAutoDelete();
    } else {
      // An exit skipped the start: no record was pushed to own the
      // transaction, so the connection keeps it until it closes.
      orphanTransactions.push_back(trans);
    }
  }
  UE().FireOnAfterStartTransaction(stt, *this, trans);
  ZEPUserExitRemoveMarker(stt);
  return stt;
}

ZEPStatus ZEPConnection::StartTransaction(ZEPTransaction* prmTrans) {
  knownTransactions.insert(prmTrans);
  ZEPStatus stt;
  UE().FireOnBeforeStartTransaction(stt, *this, prmTrans);
  if (ZEPUserExitAllowsDefault(stt)) {
    Transaction* rec = vNewTransaction(prmTrans);
    if (rec == nullptr) {
      if (!stt.IsError()) stt.Add(ZEPAdapter::gGetError(true));
    } else {
      transactionPV.push_back(rec);
    }
  }
  UE().FireOnAfterStartTransaction(stt, *this, prmTrans);
  ZEPUserExitRemoveMarker(stt);
  return stt;
}

// A transaction that commits its own record and did not reach the backend,
// on an adapter that does not commit on errors: no object of its write
// counts as saved, and the status says how many were lost. An object of the
// batch outside its write (a user exit skipped it or took over its save, its
// save found nothing to write) lost nothing and keeps its own outcome: a
// skipped object marked lost would count as failed where it was never to be
// written. Done before the exits see the end of
// the transaction, so that what they log is what happened (and an exit that
// empties the record loses no count). Each object's mark carries the
// members of the failure that hold the backend's own words (their context:
// a database's SQLSTATE and message), so that every lost object says why,
// not only the one that met the failure.
void ZEPConnection::MarkLostObjects(ZEPStatus& prmStatus, ZEPObjectsStatus& prmObjects) const {
  if (prmStatus.IsOk() || adapterSP->vCommitOnErrors()) return;
  ZEPStatus mark = ZEPError(__FILE__, __LINE__, ZEPMsg::CommitFailed);
  for (unsigned i = 0; i < prmStatus.GetNbStatus(); ++i) {
    const ZEPStatus member = prmStatus.Get(static_cast<int>(i));
    if (member.HasContext()) mark.Add(member);
  }
  int lost = 0;
  for (auto& entry : prmObjects.Get()) {
    if (!entry.second.IsWrite()) continue;
    entry.second.Status.Add(mark);
    ++lost;
  }
  if (lost > 0) prmStatus.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::CommitLostObjects, lost));
}

ZEPStatus ZEPConnection::EndTransactions(ZEPTransaction* prmTrans, bool prmCommit, ZEPObjectsStatus& prmObjErr) {
  if (prmTrans == nullptr && !transactionPV.empty()) prmTrans = transactionPV.front()->transP;
  bool found = false;
  for (auto it = transactionPV.rbegin(); it != transactionPV.rend(); ++it) {
    if ((*it)->transP == prmTrans && prmTrans != nullptr) {
      found = true;
      break;
    }
  }
  if (!found) return ZEPError(__FILE__, __LINE__, ZEPMsg::TransactionNotOnStack);

  ZEPStatus stt;
  while (!transactionPV.empty()) {
    Transaction* rec = transactionPV.back();
    ZEPTransaction* trans = rec->transP;
    UE().FireOnBeforeCloseTransaction(stt, trans, prmCommit);
    if (ZEPUserExitAllowsDefault(stt)) {
      if (!stt.IsError()) stt.Add(prmCommit ? rec->vCommit(prmObjErr) : rec->vRollback());
      if (trans != nullptr) trans->active = false;
    }
    if (prmCommit && trans != nullptr && trans->objectStatusP == &prmObjErr) MarkLostObjects(stt, prmObjErr);
    UE().FireOnAfterCloseTransaction(stt, trans, prmCommit);
    ZEPUserExitRemoveMarker(stt);
    transactionPV.pop_back();
    delete rec;
    if (trans == prmTrans) break;
  }
  return stt;
}

ZEPStatus ZEPConnection::CommitTransactions(ZEPTransaction* prmTrans, ZEPObjectsStatus& prmObjErr) {
  return EndTransactions(prmTrans, true, prmObjErr);
}

ZEPStatus ZEPConnection::RollbackTransactions(ZEPTransaction* prmTrans) {
  ZEPObjectsStatus dropped;
  return EndTransactions(prmTrans, false, dropped);
}

ZEPStatus ZEPConnection::CommitTransaction(ZEPObjectsStatus& prmObjErr) {
  if (transactionPV.empty()) return ZEPError(__FILE__, __LINE__, ZEPMsg::TransactionNotActive);
  return EndTransactions(transactionPV.back()->transP, true, prmObjErr);
}

ZEPStatus ZEPConnection::RollbackTransaction() {
  if (transactionPV.empty()) return ZEPError(__FILE__, __LINE__, ZEPMsg::TransactionNotActive);
  ZEPObjectsStatus dropped;
  return EndTransactions(transactionPV.back()->transP, false, dropped);
}

void ZEPConnection::ForgetTransaction(ZEPTransaction* prmTrans) {
  knownTransactions.erase(prmTrans);
  for (Transaction* rec : transactionPV) {
    if (rec->transP == prmTrans) {
      rec->transP = nullptr;
      rec->autoDelete = false;
    }
  }
}

ZEPConnection::Transaction* ZEPConnection::CurrentTransactionP() const {
  return transactionPV.empty() ? nullptr : transactionPV.back();
}

int ZEPConnection::GetObjectGroup() const {
  return transactionPV.empty() ? -1 : transactionPV.back()->GetObjectGroup();
}

int ZEPConnection::IncObjectGroup() {
  return transactionPV.empty() ? -1 : transactionPV.back()->IncObjectGroup();
}

// ---------------------------------------------------------------------------
// Connection properties

ZEPStatus ZEPConnection::AddConnectionProperty(const ZEPProperty& prmProperty) {
  return ConnectionProperties.Add(prmProperty);
}

ZEPStatus ZEPConnection::DelConnectionProperty(const std::string& prmName) {
  return ConnectionProperties.Erase(prmName);
}

ZEPStatus ZEPConnection::SetConnectionProperties(const ZEPCollection<ZEPProperty>& prmProperties) {
  return ConnectionProperties.Set(prmProperties);
}

ZEPStatus ZEPConnection::SetConnectionProperty(const std::string& prmName, const ZEPData& prmValue) {
  return ConnectionProperties.Set(prmName, prmValue);
}

const ZEPProperty& ZEPConnection::GetConnectionProperty(const std::string& prmName) const {
  return ConnectionProperties.Get(prmName);
}

ZEPStatus ZEPConnection::EvalConnectionProperties(ZEPCollection<ZEPProperty>&) const { return ZEPStatus(); }
