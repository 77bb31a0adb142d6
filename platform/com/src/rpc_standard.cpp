// Proxies and stubs of the runtime's own interfaces: IClassFactory,
// ISupportErrorInfo, the connection points and their enumerators.
#include <algorithm>
#include <vector>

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
  // The reply carries the new object as a reference. Reader::Object turns it into a proxy, or into
  // the object itself when it lives in this process.
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An object in another process cannot be aggregated.
    if (outer) return CLASS_E_NOAGGREGATION;
    return Call(1, [&](Writer& w) { w.Guid(riid); }, [&](Reader& r) { r.Object(riid, ppv); });
  }
  HRESULT LockServer(int lock) override {
    // The lock flag travels as a signed 32-bit value.
    return Call(2, [&](Writer& w) { w.I32(lock); });
  }
};

// The stub always passes a null outer. A successful call with a null object still writes a null
// reference, so every successful reply carries the object field the proxy reads. A failed call
// writes nothing.
HRESULT ClassFactoryStub(IClassFactory* obj, uint32_t method, Reader& in, Writer& out) {
  switch (method) {
    case 1: {
      const IID riid = in.Guid();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      IUnknown* p = nullptr;
      HRESULT hr = obj->CreateInstance(nullptr, riid, reinterpret_cast<void**>(&p));
      if (SUCCEEDED(hr) && p) {
        out.Object(p, riid);
        // The exported reference is separate from this one, so the local one is dropped.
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
    // Method 1 is registered as immediate in RegisterStandardKits.
    return Call(1, [&](Writer& w) { w.Guid(riid); }, {}, kCallKeepsErrorInfo);
  }
};

// Nothing is written back; the HRESULT alone is the answer.
HRESULT SupportErrorInfoStub(ISupportErrorInfo* obj, uint32_t method, Reader& in, Writer&) {
  if (method != 1) return RPC_E_INVALIDMETHOD;
  const IID riid = in.Guid();
  if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
  return obj->InterfaceSupportsErrorInfo(riid);
}

// --- IEnumConnectionPoints and IEnumConnections: 1 Next, 2 Skip, 3 Reset,
//     4 Clone --------------------------------------------------------------
// An enumerator stays in the process of its object and is reached by
// reference, so its position is the one there: a Clone starts where its
// original stands.  What one item is on the wire, for each kind:

struct PointItems {
  using Item = IConnectionPoint*;
  // This is the smallest item on the wire, which Reader::Count uses to bound how many items a peer
  // may claim.
  static constexpr size_t kMinBytes = 1;  // a null reference
  static void Write(Writer& w, Item& p) { w.Object(p); }
  static void Read(Reader& r, Item& p) { r.Object(IID_IConnectionPoint, reinterpret_cast<void**>(&p)); }
  static void Release(Item& p) {
    if (p) p->Release();
    p = nullptr;
  }
};

struct ConnectionItems {
  using Item = CONNECTDATA;
  static constexpr size_t kMinBytes = 1 + 4;  // a null reference and the cookie
  // Write and Read must keep the same field order: the reference first, then the cookie.
  static void Write(Writer& w, Item& cd) {
    w.Object(cd.pUnk, IID_IUnknown);
    w.U32(cd.dwCookie);
  }
  static void Read(Reader& r, Item& cd) {
    r.Object(IID_IUnknown, reinterpret_cast<void**>(&cd.pUnk));
    cd.dwCookie = r.U32();
  }
  static void Release(Item& cd) {
    if (cd.pUnk) cd.pUnk->Release();
    cd = CONNECTDATA{nullptr, 0};
  }
};

template <class Itf, class Items>
class EnumProxy final : public InterfaceProxy<Itf> {
 public:
  using Item = typename Items::Item;
  using InterfaceProxy<Itf>::InterfaceProxy;

  // The items arrive with a reference each; when the call fails, or the
  // reply holds more than was asked for, none is kept.
  HRESULT Next(ULONG count, Item* items, ULONG* fetched) override {
    // fetched may be null only when one item is asked for. Every slot is cleared first, so the
    // caller sees nulls wherever nothing arrived.
    if (!items || (count > 1 && !fetched)) return E_POINTER;
    if (fetched) *fetched = 0;
    for (ULONG i = 0; i < count; ++i) items[i] = Item{};
    ULONG n = 0;
    bool tooMany = false;
    HRESULT hr = this->Call(
        1, [&](Writer& w) { w.U32(count); },
        [&](Reader& r) {
          // Example: asking for 10 and getting a reply that claims 12 sets tooMany, and the call
          // then fails with RPC_X_BAD_STUB_DATA even though the peer reported success.
          const uint32_t sent = r.Count(Items::kMinBytes);
          if (sent > count) {
            tooMany = true;
            return;
          }
          for (; n < sent; ++n) {
            Items::Read(r, items[n]);
            if (!r.Ok()) {
              // The slot that failed is not counted in n, so it is released here. Earlier slots
              // are released below if the call fails.
              Items::Release(items[n]);
              return;
            }
          }
        });
    if (SUCCEEDED(hr) && tooMany) hr = RPC_X_BAD_STUB_DATA;
    if (FAILED(hr)) {
      for (ULONG i = 0; i < n; ++i) Items::Release(items[i]);
      return hr;
    }
    if (fetched) *fetched = n;
    // Fewer items than asked, for example 3 of 10, give S_FALSE with *fetched set to 3.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    return this->Call(2, [&](Writer& w) { w.U32(count); });
  }
  HRESULT Reset() override { return this->Call(3); }
  HRESULT Clone(Itf** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return this->Call(4, {}, [&](Reader& r) { r.Object(Itf::iid, reinterpret_cast<void**>(ppEnum)); });
  }
};

template <class Itf, class Items>
HRESULT EnumStub(Itf* obj, uint32_t method, Reader& in, Writer& out) {
  using Item = typename Items::Item;
  switch (method) {
    case 1: {
      const uint32_t count = in.U32();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      // The count comes from the peer: the items are taken in small steps,
      // so only those that exist are ever held.
      std::vector<Item> items;
      HRESULT hr = S_OK;
      // Example: a count of 150 asks for 64, 64 and 22. If the second Next yields only 10, the
      // loop stops with 74 items and the answer is S_FALSE.
      while (items.size() < count) {
        Item step[64] = {};
        const ULONG ask = static_cast<ULONG>(std::min<size_t>(64, count - items.size()));
        ULONG got = 0;
        hr = obj->Next(ask, step, &got);
        // A failing Next ends the loop. Items from earlier batches are still released below, and
        // nothing is written.
        if (FAILED(hr)) break;
        // got is clamped so that an enumerator reporting more than it was asked for cannot push
        // past the 64 slots of step.
        got = std::min(got, ask);
        items.insert(items.end(), step, step + got);
        if (got < ask) break;
      }
      if (SUCCEEDED(hr)) {
        // The count goes before the items, matching the Reader::Count the proxy reads first.
        out.Count(items.size());
        for (Item& item : items) Items::Write(out, item);
        hr = items.size() == count ? S_OK : S_FALSE;
      }
      // What went out holds references of its own.
      for (Item& item : items) Items::Release(item);
      return hr;
    }
    case 2: {
      const uint32_t count = in.U32();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      return obj->Skip(count);
    }
    case 3:
      return obj->Reset();
    // The clone is sent by reference, so it stays in this process like its original.
    case 4: {
      Ptr<Itf> clone;
      HRESULT hr = obj->Clone(clone.GetAddressOf());
      if (SUCCEEDED(hr)) out.Object(clone.Get());
      return hr;
    }
  }
  return RPC_E_INVALIDMETHOD;
}

using EnumConnectionPointsProxy = EnumProxy<IEnumConnectionPoints, PointItems>;
using EnumConnectionsProxy = EnumProxy<IEnumConnections, ConnectionItems>;

// --- IConnectionPointContainer: 1 EnumConnectionPoints, 2 FindConnectionPoint

class ConnectionPointContainerProxy final : public InterfaceProxy<IConnectionPointContainer> {
 public:
  using InterfaceProxy::InterfaceProxy;
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return Call(1, {}, [&](Reader& r) { r.Object(IID_IEnumConnectionPoints, reinterpret_cast<void**>(ppEnum)); });
  }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    return Call(2, [&](Writer& w) { w.Guid(riid); },
                [&](Reader& r) { r.Object(IID_IConnectionPoint, reinterpret_cast<void**>(ppCP)); });
  }
};

// Each returned object goes out as a reference only when the call succeeded.
HRESULT ConnectionPointContainerStub(IConnectionPointContainer* obj, uint32_t method, Reader& in, Writer& out) {
  switch (method) {
    case 1: {
      Ptr<IEnumConnectionPoints> points;
      HRESULT hr = obj->EnumConnectionPoints(points.GetAddressOf());
      if (SUCCEEDED(hr)) out.Object(points.Get());
      return hr;
    }
    case 2: {
      const IID riid = in.Guid();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      Ptr<IConnectionPoint> cp;
      HRESULT hr = obj->FindConnectionPoint(riid, cp.GetAddressOf());
      if (SUCCEEDED(hr)) out.Object(cp.Get());
      return hr;
    }
  }
  return RPC_E_INVALIDMETHOD;
}

// --- IConnectionPoint: 1 GetConnectionInterface, 2 GetConnectionPointContainer,
//     3 Advise, 4 Unadvise, 5 EnumConnections ---------------------------------

class ConnectionPointProxy final : public InterfaceProxy<IConnectionPoint> {
 public:
  using InterfaceProxy::InterfaceProxy;
  HRESULT GetConnectionInterface(IID* pIID) override {
    if (!pIID) return E_POINTER;
    // The interface id comes back by value as a GUID, not as a reference.
    return Call(1, {}, [&](Reader& r) { *pIID = r.Guid(); });
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override {
    if (!ppCPC) return E_POINTER;
    *ppCPC = nullptr;
    return Call(2, {},
                [&](Reader& r) { r.Object(IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC)); });
  }
  // The sink is exported to the peer, so the connection point calls back into this process through
  // a proxy.
  HRESULT Advise(IUnknown* sink, uint32_t* cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    return Call(3, [&](Writer& w) { w.Object(sink); }, [&](Reader& r) { *cookie = r.U32(); });
  }
  HRESULT Unadvise(uint32_t cookie) override {
    return Call(4, [&](Writer& w) { w.U32(cookie); });
  }
  HRESULT EnumConnections(IEnumConnections** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return Call(5, {}, [&](Reader& r) { r.Object(IID_IEnumConnections, reinterpret_cast<void**>(ppEnum)); });
  }
};

HRESULT ConnectionPointStub(IConnectionPoint* obj, uint32_t method, Reader& in, Writer& out) {
  switch (method) {
    case 1: {
      // GUID_NULL is written when the object leaves iid unset, so the reply always holds its 16
      // bytes.
      IID iid = GUID_NULL;
      HRESULT hr = obj->GetConnectionInterface(&iid);
      out.Guid(iid);
      return hr;
    }
    case 2: {
      Ptr<IConnectionPointContainer> container;
      HRESULT hr = obj->GetConnectionPointContainer(container.GetAddressOf());
      if (SUCCEEDED(hr)) out.Object(container.Get());
      return hr;
    }
    case 3: {
      // The sink arrives as the peer's export, or as an object of this process when the peer hands
      // one back.
      Ptr<IUnknown> sink = in.Object<IUnknown>();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      // The cookie is written even when Advise fails; it stays 0 unless the object set it.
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
    case 5: {
      Ptr<IEnumConnections> connections;
      HRESULT hr = obj->EnumConnections(connections.GetAddressOf());
      if (SUCCEEDED(hr)) out.Object(connections.Get());
      return hr;
    }
  }
  return RPC_E_INVALIDMETHOD;
}

}  // namespace

// AddKit is called directly because this runs inside EnsureStandardKits's call_once. The {1} marks
// InterfaceSupportsErrorInfo as immediate for IsImmediate.
void RegisterStandardKits() {
  AddKit(MakeInterfaceKit<IClassFactory, ClassFactoryProxy>(ClassFactoryStub));
  AddKit(MakeInterfaceKit<ISupportErrorInfo, SupportErrorInfoProxy>(SupportErrorInfoStub, {1}));
  AddKit(MakeInterfaceKit<IConnectionPointContainer, ConnectionPointContainerProxy>(ConnectionPointContainerStub));
  AddKit(MakeInterfaceKit<IConnectionPoint, ConnectionPointProxy>(ConnectionPointStub));
  // Both enumerator kinds share one proxy and one stub template and differ only in their Items
  // traits.
  AddKit(MakeInterfaceKit<IEnumConnectionPoints, EnumConnectionPointsProxy>(
      EnumStub<IEnumConnectionPoints, PointItems>));
  AddKit(MakeInterfaceKit<IEnumConnections, EnumConnectionsProxy>(EnumStub<IEnumConnections, ConnectionItems>));
}

}  // namespace com::rpc
