// The slave object's life in its process.
#include "ServerSlave.h"

#include "ServerATL.h"

ZEPServerSlave::ZEPServerSlave() {
  // The module lock keeps the process running while this object lives; the Unlock in the
  // destructor balances it.
  CExeModule::Get().Lock();
  // A process serves one object: a slave process never serves a main object.
  ZEPRevokeClassObject(CLSID_ZEPServerMain);
}

// The destructor is private, so it runs only from Release when the count reaches zero; the process
// is told to shut down before the lock is given back.
ZEPServerSlave::~ZEPServerSlave() {
  CExeModule::Get().ForceShutdown();
  CExeModule::Get().Unlock();
}

HRESULT ZEPServerSlave::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IZEPServerSlave) {
    *ppv = static_cast<IZEPServerSlave*>(this);
  } else if (riid == IID_ISupportErrorInfo) {
    *ppv = static_cast<ISupportErrorInfo*>(this);
  } else {
    *ppv = nullptr;
    // On failure the out-pointer is set to null, so the caller never sees a stale value.
    return E_NOINTERFACE;
  }
  // Only a successful query adds a reference, which the caller must release.
  AddRef();
  return S_OK;
}

// fetch_add returns the old count, so adding 1 gives the new one: a count of 1 returns 2.
ULONG ZEPServerSlave::AddRef() { return refCount.fetch_add(1) + 1; }

ULONG ZEPServerSlave::Release() {
  // The count left is taken from fetch_sub's result, not from the member, because the member is
  // gone after delete: from 1, left is 0 and the object deletes itself.
  const ULONG left = refCount.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT ZEPServerSlave::Init(int32_t, IZEPServerSlaveCallback*, int32_t, unsigned char*, BSTR, int32_t, VARIANT_BOOL,
                             VARIANT_BOOL) {
  return E_NOTIMPL;
}
HRESULT ZEPServerSlave::OpenConnection(int32_t) { return E_NOTIMPL; }
HRESULT ZEPServerSlave::CloseConnection(int32_t) { return E_NOTIMPL; }
HRESULT ZEPServerSlave::ExecuteAction(int32_t, uint32_t, int32_t, int32_t) { return E_NOTIMPL; }

HRESULT ZEPServerSlave::SetAbort() {
  abort = true;
  return S_OK;
}

HRESULT ZEPServerSlave::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IZEPServerSlave ? S_OK : S_FALSE;
}
