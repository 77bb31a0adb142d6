// Proxies and stubs of the runtime's own interfaces: IClassFactory,
// ISupportErrorInfo, IConnectionPointContainer and IConnectionPoint.
#include "comrt/classtable.h"
#include "comrt/connpoint.h"
#include "comrt/errorinfo.h"
#include "rpc_channel.h"

namespace com::rpc {
namespace {

// --- IClassFactory: 1 CreateInstance, 2 LockServer ---------------------------

class ClassFactoryProxy final : public InterfaceProxy<IClassFactory> {
 public:
  using InterfaceProxy::InterfaceProxy;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An object in another process cannot be aggregated.
    if (outer) return CLASS_E_NOAGGREGATION;
    return Call(1, [&](Writer& w) { w.Guid(riid); }, [&](Reader& r) { r.Object(riid, ppv); });
  }
  HRESULT LockServer(int lock) override {
    return Call(2, [&](Writer& w) { w.I32(lock); });
  }
};

HRESULT ClassFactoryStub(IClassFactory* obj, uint32_t method, Reader& in, Writer& out) {
  switch (method) {
    case 1: {
      const IID riid = in.Guid();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      IUnknown* p = nullptr;
      HRESULT hr = obj->CreateInstance(nullptr, riid, reinterpret_cast<void**>(&p));
      if (SUCCEEDED(hr) && p) {
        out.Object(p, riid);
        p->Release();
      } else if (SUCCEEDED(hr)) {
        out.Object(nullptr, riid);
      }
      return hr;
    }
    case 2: {
      const int32_t lock = in.I32();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      return obj->LockServer(lock);
    }
  }
  return RPC_E_INVALIDMETHOD;
}

// --- ISupportErrorInfo: 1 InterfaceSupportsErrorInfo (immediate) -------------

class SupportErrorInfoProxy final : public InterfaceProxy<ISupportErrorInfo> {
 public:
  using InterfaceProxy::InterfaceProxy;
  // Asked after a failed call: it must leave that call's error info alone.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return Call(1, [&](Writer& w) { w.Guid(riid); }, {}, kCallKeepsErrorInfo);
  }
};

HRESULT SupportErrorInfoStub(ISupportErrorInfo* obj, uint32_t method, Reader& in, Writer&) {
  if (method != 1) return RPC_E_INVALIDMETHOD;
  const IID riid = in.Guid();
  if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
  return obj->InterfaceSupportsErrorInfo(riid);
}

// --- IConnectionPointContainer: 1 EnumConnectionPoints, 2 FindConnectionPoint

class ConnectionPointContainerProxy final : public InterfaceProxy<IConnectionPointContainer> {
 public:
  using InterfaceProxy::InterfaceProxy;
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
  }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    return Call(2, [&](Writer& w) { w.Guid(riid); },
                [&](Reader& r) { r.Object(IID_IConnectionPoint, reinterpret_cast<void**>(ppCP)); });
  }
};

HRESULT ConnectionPointContainerStub(IConnectionPointContainer* obj, uint32_t method, Reader& in, Writer& out) {
  if (method != 2) return method == 1 ? E_NOTIMPL : RPC_E_INVALIDMETHOD;
  const IID riid = in.Guid();
  if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
  Ptr<IConnectionPoint> cp;
  HRESULT hr = obj->FindConnectionPoint(riid, cp.GetAddressOf());
  if (SUCCEEDED(hr)) out.Object(cp.Get());
  return hr;
}

// --- IConnectionPoint: 1 GetConnectionInterface, 2 GetConnectionPointContainer,
//     3 Advise, 4 Unadvise, 5 EnumConnections ---------------------------------

class ConnectionPointProxy final : public InterfaceProxy<IConnectionPoint> {
 public:
  using InterfaceProxy::InterfaceProxy;
  HRESULT GetConnectionInterface(IID*) override { return E_NOTIMPL; }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override {
    if (ppCPC) *ppCPC = nullptr;
    return E_NOTIMPL;
  }
  HRESULT Advise(IUnknown* sink, uint32_t* cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    return Call(3, [&](Writer& w) { w.Object(sink); }, [&](Reader& r) { *cookie = r.U32(); });
  }
  HRESULT Unadvise(uint32_t cookie) override {
    return Call(4, [&](Writer& w) { w.U32(cookie); });
  }
  HRESULT EnumConnections(IEnumConnections** ppEnum) override {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
  }
};

HRESULT ConnectionPointStub(IConnectionPoint* obj, uint32_t method, Reader& in, Writer& out) {
  switch (method) {
    case 1:
    case 2:
    case 5:
      return E_NOTIMPL;
    case 3: {
      Ptr<IUnknown> sink = in.Object<IUnknown>();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      uint32_t cookie = 0;
      HRESULT hr = obj->Advise(sink, &cookie);
      out.U32(cookie);
      return hr;
    }
    case 4: {
      const uint32_t cookie = in.U32();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      return obj->Unadvise(cookie);
    }
  }
  return RPC_E_INVALIDMETHOD;
}

}  // namespace

void RegisterStandardKits() {
  AddKit(MakeInterfaceKit<IClassFactory, ClassFactoryProxy>(ClassFactoryStub));
  AddKit(MakeInterfaceKit<ISupportErrorInfo, SupportErrorInfoProxy>(SupportErrorInfoStub, {1}));
  AddKit(MakeInterfaceKit<IConnectionPointContainer, ConnectionPointContainerProxy>(ConnectionPointContainerStub));
  AddKit(MakeInterfaceKit<IConnectionPoint, ConnectionPointProxy>(ConnectionPointStub));
}

}  // namespace com::rpc
