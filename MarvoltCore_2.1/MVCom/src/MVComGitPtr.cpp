// MVComGitPtr over the runtime's global interface table.
#include "MVComGitPtr.h"

#include "comrt/classtable.h"

namespace {
std::atomic<bool> gGITMade{false};
}  // namespace

bool MVComGitPtrBase::gHasGIT() { return gGITMade.load(std::memory_order_acquire); }

// Made once, by the first thread that needs it, under the guard of a
// function-local static; the reference is released when the program ends.
IGlobalInterfaceTable* MVComGitPtrBase::GetGITP() {
  static const com::Ptr<IGlobalInterfaceTable> table = [] {
    com::Ptr<IGlobalInterfaceTable> made;
    if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IGlobalInterfaceTable, made.GetVoidAddress())))
      made = nullptr;
    gGITMade.store(true, std::memory_order_release);
    return made;
  }();
  return table.Get();
}

void MVComGitPtrBase::Assign(IUnknown* prmUnknownP, REFIID prmIid) {
  Unlink();
  if (prmUnknownP == nullptr) return;
  IGlobalInterfaceTable* git = GetGITP();
  if (git == nullptr) return;
  uint32_t cookie = kNoCookie;
  if (SUCCEEDED(git->RegisterInterfaceInGlobal(prmUnknownP, prmIid, &cookie)))
    itsCookie.store(cookie, std::memory_order_release);
}

void MVComGitPtrBase::Unlink() {
  const uint32_t cookie = itsCookie.exchange(kNoCookie, std::memory_order_acq_rel);
  if (cookie == kNoCookie) return;
  if (IGlobalInterfaceTable* git = GetGITP()) git->RevokeInterfaceFromGlobal(cookie);
}

IUnknown* MVComGitPtrBase::GetP(REFIID prmIid) const {
  const uint32_t cookie = itsCookie.load(std::memory_order_acquire);
  if (cookie == kNoCookie) return nullptr;
  IGlobalInterfaceTable* git = GetGITP();
  if (git == nullptr) return nullptr;
  void* p = nullptr;
  if (FAILED(git->GetInterfaceFromGlobal(cookie, prmIid, &p))) return nullptr;
  return static_cast<IUnknown*>(p);
}
