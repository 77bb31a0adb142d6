// Connection points: sinks attached by Advise and called in connection order.
#include "comrt/connpoint.h"

#include <algorithm>
#include <mutex>

#include "comrt/object.h"
#include "comrt/ptr.h"

namespace {

// Enumerates a snapshot of connections or points; T is CONNECTDATA or
// IConnectionPoint*. Its position is guarded: a free-threaded object takes
// the calls of one client on whichever pool thread is free, one after the
// other or at once.
template <class Itf, class T>
class SnapshotEnum final : public com::Object<Itf> {
 public:
  explicit SnapshotEnum(std::vector<T> items) : items_(std::move(items)) {
    for (T& t : items_) Ref(t)->AddRef();
  }
  ~SnapshotEnum() override {
    for (T& t : items_) Ref(t)->Release();
  }
  HRESULT Next(ULONG count, T* out, ULONG* fetched) override {
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    ULONG n = 0;
    for (; n < count && pos_ < items_.size(); ++n, ++pos_) {
      out[n] = items_[pos_];
      Ref(out[n])->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    std::lock_guard<std::mutex> guard(lock_);
    pos_ = std::min(items_.size(), pos_ + count);
    return pos_ < items_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    std::lock_guard<std::mutex> guard(lock_);
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(Itf** pp) override {
    if (!pp) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    auto* copy = new SnapshotEnum(items_);
    copy->pos_ = pos_;
    *pp = copy;
    return S_OK;
  }

 private:
  static IUnknown* Ref(CONNECTDATA& cd) { return cd.pUnk; }
  static IUnknown* Ref(IConnectionPoint* cp) { return cp; }
  std::vector<T> items_;
  std::mutex lock_;  // pos_
  size_t pos_ = 0;
};

}  // namespace

namespace com {

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, REFIID sinkIid)
    : container_(container), iid_(sinkIid) {}

ConnectionPoint::~ConnectionPoint() {
  for (Connection& c : connections_) c.sink->Release();
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG ConnectionPoint::AddRef() { return container_->AddRef(); }
ULONG ConnectionPoint::Release() { return container_->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* pIID) {
  if (!pIID) return E_POINTER;
  *pIID = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (!ppCPC) return E_POINTER;
  container_->AddRef();
  *ppCPC = container_;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* pUnkSink, uint32_t* pdwCookie) {
  if (!pdwCookie) return E_POINTER;
  *pdwCookie = 0;
  if (!pUnkSink) return E_POINTER;
  IUnknown* sink = nullptr;
  if (FAILED(pUnkSink->QueryInterface(iid_, reinterpret_cast<void**>(&sink))) || !sink)
    return CONNECT_E_CANNOTCONNECT;
  std::lock_guard lock(mutex_);
  if (nextCookie_ == 0) {  // all cookies used once: refuse rather than reuse
    sink->Release();
    return CONNECT_E_ADVISELIMIT;
  }
  const uint32_t cookie = nextCookie_++;
  connections_.push_back({cookie, sink});
  *pdwCookie = cookie;
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(uint32_t dwCookie) {
  IUnknown* sink = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [&](const Connection& c) { return c.cookie == dwCookie; });
    if (it == connections_.end()) return CONNECT_E_NOCONNECTION;
    sink = it->sink;
    connections_.erase(it);
  }
  sink->Release();  // outside the lock: the sink may call back
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (!ppEnum) return E_POINTER;
  std::vector<CONNECTDATA> items;
  {
    std::lock_guard lock(mutex_);
    for (const Connection& c : connections_) items.push_back({c.sink, c.cookie});
  }
  *ppEnum = new SnapshotEnum<IEnumConnections, CONNECTDATA>(std::move(items));
  return S_OK;
}

std::vector<IUnknown*> ConnectionPoint::Sinks() const {
  std::lock_guard lock(mutex_);
  std::vector<IUnknown*> sinks;
  sinks.reserve(connections_.size());
  for (const Connection& c : connections_) {
    c.sink->AddRef();
    sinks.push_back(c.sink);
  }
  return sinks;
}

HRESULT ConnectionPoint::Fire(const std::function<HRESULT(IUnknown* sink)>& fire) const {
  std::vector<Ptr<IUnknown>> sinks;
  for (IUnknown* sink : Sinks()) sinks.emplace_back(sink, false);
  HRESULT first = S_OK;
  for (const Ptr<IUnknown>& sink : sinks) {
    HRESULT hr = fire(sink.Get());
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  return first;
}

size_t ConnectionPoint::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

HRESULT MakeConnectionPointEnum(const std::vector<IConnectionPoint*>& points, IEnumConnectionPoints** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*>(points);
  return S_OK;
}

}  // namespace com
