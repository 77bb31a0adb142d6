// ZEPUserExit and its lists: the two-way links between exits and lists.
#include "ZEPUserExit.h"

#include <algorithm>

#include "ZEPError.h"
#include "ZEPStatus.h"

bool ZEPUserExitAllowsDefault(const ZEPStatus& prmStatus) {
  return !prmStatus.IsError() && !prmStatus.Is(ZEPMsg::SkipDefault);
}

void ZEPUserExitRemoveMarker(ZEPStatus& prmStatus) {
  if (prmStatus.Is(ZEPMsg::SkipDefault)) prmStatus.Delete(ZEPStatus(ZEP::Error, ZEPMsg::SkipDefault));
}

// ---------------------------------------------------------------------------

ZEPUserExit::~ZEPUserExit() {
  // Each UnAdvise takes the list out of providerV through ProviderRemove
  // (the base version, since the derived part is gone); erasing here too
  // keeps the loop finite whatever a list does.
  while (!providerV.empty()) {
    ZEPUserExitListBase* listP = *providerV.begin();
    listP->UnAdvise(*this);
    providerV.erase(listP);
  }
}

void ZEPUserExit::ProviderAdd(ZEPUserExitListBase* ProviderP) { providerV.insert(ProviderP); }

void ZEPUserExit::ProviderRemove(ZEPUserExitListBase* ProviderP) { providerV.erase(ProviderP); }

// ---------------------------------------------------------------------------

ZEPUserExitListBase::~ZEPUserExitListBase() {
  // The set is emptied first: an exit that deletes itself in ProviderRemove
  // unadvises from this list again, and must then find nothing to erase.
  std::set<Entry> exits;
  exits.swap(exitV);
  for (const Entry& e : exits) e.exitP->ProviderRemove(this);
}

std::set<ZEPUserExitListBase::Entry>::iterator ZEPUserExitListBase::Find(const ZEPUserExit* prmUE) const {
  return std::find_if(exitV.begin(), exitV.end(), [prmUE](const Entry& e) { return e.exitP == prmUE; });
}

bool ZEPUserExitListBase::IsAdvised(const ZEPUserExit& prmUE) const { return Find(&prmUE) != exitV.end(); }

void ZEPUserExitListBase::Advise(ZEPUserExit& prmUE) {
  if (Find(&prmUE) != exitV.end()) return;
  exitV.insert(Entry{prmUE.GetPriority(), &prmUE});
  prmUE.ProviderAdd(this);
}

void ZEPUserExitListBase::UnAdvise(ZEPUserExit& prmUE) {
  auto it = Find(&prmUE);
  if (it == exitV.end()) return;
  exitV.erase(it);
  prmUE.ProviderRemove(this);
}

// ---------------------------------------------------------------------------
// Empty default bodies: an exit overrides only what it needs.

void ZEPAdapterManagerUE::OnBeforeLoadAdapter(ZEPStatus&, const std::string&, ZEPAdapter*&) {}
void ZEPAdapterManagerUE::OnAfterLoadAdapter(ZEPStatus&, const std::string&, ZEPAdapter*&) {}
void ZEPAdapterManagerUE::OnBeforeCloseAdapter(ZEPStatus&, const ZEPAdapter&) {}
void ZEPAdapterManagerUE::OnAfterCloseAdapter(ZEPStatus&, const ZEPAdapter&) {}

void ZEPAdapterUE::OnBeforeOpenConnection(ZEPStatus&, const ZEPAdapter&, ZEPConnection*&) {}
void ZEPAdapterUE::OnAfterOpenConnection(ZEPStatus&, const ZEPAdapter&, ZEPConnection*&) {}
void ZEPAdapterUE::OnBeforeCloseConnection(ZEPStatus&, ZEPConnection&) {}
void ZEPAdapterUE::OnAfterCloseConnection(ZEPStatus&, ZEPConnection&) {}

void ZEPConnectionUE::OnBeforeStartTransaction(ZEPStatus&, ZEPConnection&, ZEPTransaction*) {}
void ZEPConnectionUE::OnAfterStartTransaction(ZEPStatus&, ZEPConnection&, ZEPTransaction*) {}
void ZEPConnectionUE::OnBeforeCloseTransaction(ZEPStatus&, ZEPTransaction*, bool) {}
void ZEPConnectionUE::OnAfterCloseTransaction(ZEPStatus&, ZEPTransaction*, bool) {}

void ZEPClassUE::OnBeforeDeleteObjects(ZEPStatus&, const ZEPClass&, std::string&) {}
void ZEPClassUE::OnAfterDeleteObjects(ZEPStatus&, const ZEPClass&, std::string&) {}
void ZEPClassUE::OnBeforeDeleteObject(ZEPStatus&, const ZEPClass&, unsigned int, const mvvector<ZEPData>&) {}
void ZEPClassUE::OnAfterDeleteObject(ZEPStatus&, const ZEPClass&, unsigned int, const mvvector<ZEPData>&) {}

void ZEPClassObjectUE::OnBeforeGetObject(ZEPStatus&, const ZEPClass&, ZEPObject&, unsigned int,
                                         const mvvector<ZEPData>&, ZEP::SearchScope) {}
void ZEPClassObjectUE::OnAfterGetObject(ZEPStatus&, const ZEPClass&, ZEPObject&) {}
void ZEPClassObjectUE::OnBeforeNewObject(ZEPStatus&, const ZEPClass&, ZEPObject&, unsigned int,
                                         const mvvector<ZEPData>&) {}
void ZEPClassObjectUE::OnBeforeNewObject(ZEPStatus&, const ZEPClass&, ZEPObject&) {}
void ZEPClassObjectUE::OnAfterNewObject(ZEPStatus&, const ZEPClass&, ZEPObject&) {}
void ZEPClassObjectUE::OnBeforeDuplicateObject(ZEPStatus&, const ZEPClass&, ZEPObject&, const ZEPObject&) {}
void ZEPClassObjectUE::OnAfterDuplicateObject(ZEPStatus&, const ZEPClass&, ZEPObject&, const ZEPObject&) {}
void ZEPClassObjectUE::OnBeforeSaveObject(ZEPStatus&, const ZEPClass&, ZEPObject&) {}
void ZEPClassObjectUE::OnAfterSaveObject(ZEPStatus&, const ZEPClass&, ZEPObject&) {}
void ZEPClassObjectUE::OnBeforeDeleteObject(ZEPStatus&, const ZEPClass&, ZEPObject&) {}
void ZEPClassObjectUE::OnAfterDeleteObject(ZEPStatus&, const ZEPClass&, ZEPObject&) {}

void ZEPAlgorithmUE::OnBeforeDataTransfer(ZEPStatus&, ZEPAlgorithm&) {}
void ZEPAlgorithmUE::OnAfterDataTransfer(ZEPStatus&, ZEPAlgorithm&) {}
void ZEPAlgorithmUE::OnGetFilter(ZEPStatus&, const ZEPClass&, const ZEPClass&, std::string&, std::string&) {}
void ZEPAlgorithmUE::OnBeforeDataTransferObject(ZEPStatus&, ZEPAlgorithm&, const ZEPObject&, ZEPObject&) {}
void ZEPAlgorithmUE::OnAfterDataTransferObject(ZEPStatus&, ZEPAlgorithm&, const ZEPObject&, ZEPObject&) {}
void ZEPAlgorithmUE::OnManualMatch(ZEPStatus&, ZEPAlgorithm&, const ZEPObject&, ZEPObject&) {}
void ZEPAlgorithmUE::OnBeforeSaveObject(ZEPStatus&, ZEPAlgorithm&, const ZEPObject&, ZEPObject&) {}
void ZEPAlgorithmUE::OnAfterSaveObject(ZEPStatus&, ZEPAlgorithm&, const ZEPObject&, ZEPObject&) {}
void ZEPAlgorithmUE::OnCheckAbort(ZEPStatus&, ZEPAlgorithm&) {}

void ZEPMatchUE::OnBeforeCopyFrom(ZEPStatus&, const ZEPMatch&, const ZEPObject&, ZEPObject&) {}
void ZEPMatchUE::OnAfterCopyFrom(ZEPStatus&, const ZEPMatch&, const ZEPObject&, ZEPObject&) {}

void ZEPMatchContainerUE::OnBeforeCreateMatch(ZEPStatus&, ZEPMatchBuilder&) {}
void ZEPMatchContainerUE::OnAfterCreateMatch(ZEPStatus&, ZEPMatchBuilder&) {}
