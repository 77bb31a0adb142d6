// The marshalling kit: writers, readers, interface kits and proxies.
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "rpc_channel.h"
#include "rpc_wire.h"

namespace com::rpc {

namespace {

// Answered by a proxy manager (and so by every proxy) to find out whether an
// interface pointer is one of ours.
constexpr IID IID_ProxyManagerInternal = {0x5E0C2A91, 0x7B3D, 0x4C8E, {0x9A, 0x14, 0x62, 0xD0, 0x3F, 0x81, 0xB7, 0x25}};

// Adding at a deque's front keeps references to the existing entries valid, and the pointers
// FindKit returns rely on this. The mutex guards every access to kits.
struct KitTable {
  std::mutex mutex;
  // Entries are never removed, so a found kit stays valid; a later
  // registration of the same interface is found first.
  std::deque<InterfaceKit> kits;
};

// The table is allocated once and never freed, so it stays usable by code that runs during static
// destruction.
KitTable& Kits() {
  static KitTable* table = new KitTable;
  return *table;
}

// RegisterStandardKits adds its kits through AddKit, not RegisterInterface, because calling back
// into this same once_flag from inside call_once would never return.
void EnsureStandardKits() {
  static std::once_flag once;
  std::call_once(once, RegisterStandardKits);
}

}  // namespace

// New kits go first: FindKit scans from the front, so the last kit added for an IID wins.
void AddKit(InterfaceKit kit) {
  KitTable& t = Kits();
  std::lock_guard lock(t.mutex);
  t.kits.push_front(std::move(kit));
}

// The standard kits go in first, so a kit given here for one of their interfaces lands ahead of
// them and is found instead.
void RegisterInterface(InterfaceKit kit) {
  EnsureStandardKits();
  AddKit(std::move(kit));
}

// The returned pointer outlives the lock because entries are never removed and never move. An IID
// with no kit gives null.
const InterfaceKit* FindKit(const IID& iid) {
  EnsureStandardKits();
  KitTable& t = Kits();
  std::lock_guard lock(t.mutex);
  for (const InterfaceKit& k : t.kits)
    if (k.iid == iid) return &k;
  return nullptr;
}

// An interface with no kit has no immediate methods.
bool IsImmediate(const IID& iid, uint32_t method) {
  const InterfaceKit* kit = FindKit(iid);
  return kit && std::find(kit->immediate.begin(), kit->immediate.end(), method) != kit->immediate.end();
}

// --- Writer ----------------------------------------------------------------

Writer::Writer(Channel* channel, size_t header) : channel_(channel), buf_(header, '\0'), header_(header) {}
Writer::~Writer() = default;

// The header bytes reserved by the constructor are not counted.
size_t Writer::Size() const { return buf_.size() - header_; }

void Writer::U8(uint8_t v) { buf_.push_back(static_cast<char>(v)); }
void Writer::U32(uint32_t v) { wire::PutU32(buf_, v); }
void Writer::U64(uint64_t v) { wire::PutU64(buf_, v); }
// The double's bit pattern travels as a little-endian u64, and Reader::Double copies it back
// unchanged.
void Writer::Double(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  U64(bits);
}
void Writer::Guid(const GUID& g) { wire::PutGuid(buf_, g); }

// A presence byte tells a null BSTR (0) from any string (1, then length and bytes), so an empty
// string and a null one stay distinct on the wire.
void Writer::Str(BSTR s) {
  if (!s) {
    U8(0);
    return;
  }
  U8(1);
  Text(std::string_view(s, SysStringLen(s)));
}

void Writer::Text(std::string_view s) { Bytes(s.data(), s.size()); }

// A block that is too large records E_INVALIDARG only if no error came first. It still writes a
// length of 0, so the message stays readable field by field.
void Writer::Bytes(const void* data, size_t size) {
  if (size > kMaxMessage || buf_.size() + size > kMaxMessage) {
    if (SUCCEEDED(error_)) error_ = E_INVALIDARG;
    U32(0);
    return;
  }
  U32(static_cast<uint32_t>(size));
  if (size) buf_.append(static_cast<const char*>(data), size);
}

// There are three encodings. Null is kRefNull. A proxy on this same channel is kRefReceivers with
// the peer's own id. Anything else, including proxies of other channels, is kRefSenders with a
// fresh export id.
HRESULT Writer::Object(IUnknown* p, REFIID iid) {
  if (!p) {
    U8(kRefNull);
    return S_OK;
  }
  HRESULT hr = S_OK;
  if (ProxyManager* m = ManagerOf(p)) {
    const bool ours = m->GetChannel() == channel_;
    const uint64_t id = m->Id();
    // ManagerOf returned a reference, and it is dropped here once the channel and id have been
    // read.
    m->Release();
    if (ours) {
      // The peer's own object goes back as itself.
      U8(kRefReceivers);
      U64(id);
      return S_OK;
    }
  }
  IUnknown* identity = nullptr;
  void* check = nullptr;
  // The object must answer iid before it is exported. The probe's reference is released at once,
  // and only the IUnknown identity is exported.
  hr = p->QueryInterface(iid, &check);
  if (SUCCEEDED(hr)) {
    static_cast<IUnknown*>(check)->Release();
    hr = p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  }
  uint64_t id = 0;
  if (SUCCEEDED(hr)) {
    id = channel_->Export(identity);
    identity->Release();
    // An export id of 0 from the channel is treated as a disconnected channel.
    if (id == 0) hr = RPC_E_DISCONNECTED;
  }
  if (FAILED(hr)) {
    if (SUCCEEDED(error_)) error_ = hr;
    U8(kRefNull);
    return hr;
  }
  // The id is recorded so that a failed call can hand it to Channel::UndoExports, as
  // ProxyBase::Call does.
  exported_.push_back(id);
  U8(kRefSenders);
  U64(id);
  return S_OK;
}

// --- Reader ----------------------------------------------------------------

bool Reader::Take(void* dst, size_t n) {
  // Once one read fails, every later read fails too. The zero fill makes U8, U32 and the rest
  // return 0 in that case.
  if (!ok_ || static_cast<size_t>(end_ - pos_) < n) {
    ok_ = false;
    std::memset(dst, 0, n);
    return false;
  }
  std::memcpy(dst, pos_, n);
  pos_ += n;
  return true;
}

uint8_t Reader::U8() {
  unsigned char v;
  Take(&v, 1);
  return v;
}
uint32_t Reader::U32() {
  unsigned char b[4];
  Take(b, 4);
  return wire::GetU32(b);
}
uint64_t Reader::U64() {
  unsigned char b[8];
  Take(b, 8);
  return wire::GetU64(b);
}
double Reader::Double() {
  const uint64_t bits = U64();
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
GUID Reader::Guid() {
  unsigned char b[16];
  Take(b, 16);
  return wire::GetGuid(b);
}

// The view points into the message being read, so it is valid only while that buffer lives. A
// length longer than what remains fails the reader and gives an empty view.
std::string_view Reader::BytesView() {
  const uint32_t n = U32();
  if (!ok_ || static_cast<size_t>(end_ - pos_) < n) {
    ok_ = false;
    return {};
  }
  std::string_view v(pos_, n);
  pos_ += n;
  return v;
}

std::vector<uint8_t> Reader::Bytes() {
  std::string_view v = BytesView();
  return std::vector<uint8_t>(v.begin(), v.end());
}

std::string Reader::Text() { return std::string(BytesView()); }

Bstr Reader::Str() {
  const uint8_t present = U8();
  // A failed read of the presence byte and an explicit 0 both give a null Bstr; callers tell the
  // two apart with Ok().
  if (!ok_ || present == 0) return Bstr();
  if (present != 1) {
    ok_ = false;
    return Bstr();
  }
  std::string_view v = BytesView();
  if (!ok_) return Bstr();
  return Bstr(SysAllocStringLen(v.data(), static_cast<UINT>(v.size())), false);
}

// This rejects a peer's count that the remaining bytes cannot hold. With minRecordBytes 5, a count
// of 1000 needs 5000 bytes, so with 100 left the reader fails and returns 0. The product is taken
// in 64 bits so it cannot wrap, and a minRecordBytes of 0 counts as 1.
uint32_t Reader::Count(size_t minRecordBytes) {
  const uint32_t n = U32();
  if (static_cast<uint64_t>(n) * (minRecordBytes ? minRecordBytes : 1) > Remaining()) {
    ok_ = false;
    return 0;
  }
  return n;
}

// kRefSenders names an object the peer exported, reached through a proxy. kRefReceivers names one
// this side exported earlier and now gets back as itself.
HRESULT Reader::Object(REFIID iid, void** ppv) {
  *ppv = nullptr;
  const uint8_t kind = U8();
  if (!ok_) return RPC_X_BAD_STUB_DATA;
  if (kind == kRefNull) return S_OK;
  const uint64_t id = U64();
  if (!ok_ || (kind != kRefSenders && kind != kRefReceivers)) {
    ok_ = false;
    return RPC_X_BAD_STUB_DATA;
  }
  HRESULT hr;
  if (kind == kRefSenders) {
    hr = channel_->ProxyFor(id, iid, ppv);
  } else {
    IUnknown* obj = channel_->FindExport(id);
    // An id with no live export gives CO_E_OBJNOTCONNECTED. FindExport's reference is dropped
    // after QueryInterface has taken its own.
    hr = obj ? obj->QueryInterface(iid, ppv) : CO_E_OBJNOTCONNECTED;
    if (obj) obj->Release();
  }
  if (FAILED(hr)) {
    ok_ = false;
    if (SUCCEEDED(error_)) error_ = hr;
  }
  return hr;
}

// --- Proxies ---------------------------------------------------------------

ProxyManager::ProxyManager(std::shared_ptr<Channel> channel, uint64_t id) : channel_(std::move(channel)), id_(id) {}

// The manager owns every proxy it made. The proxies share its reference count, so each is deleted
// together with it.
ProxyManager::~ProxyManager() {
  for (auto& [iid, proxy] : proxies_) delete proxy;
}

// The manager is the identity of the remote object, so IUnknown and the internal IID return the
// manager itself. An interface with no proxy yet costs one round trip: method 0 on IUnknown
// carrying riid. There S_OK means the object supports the interface, and any other success code
// means it does not.
HRESULT ProxyManager::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_ProxyManagerInternal) {
    AddRef();
    *ppv = static_cast<IUnknown*>(this);
    return S_OK;
  }
  {
    // The lock is dropped before the round trip, so it is never held across a remote call.
    // MakeProxy looks again under the lock in case another thread made the proxy meanwhile.
    std::lock_guard lock(mutex_);
    for (auto& [iid, proxy] : proxies_) {
      if (iid == riid) {
        AddRef();
        *ppv = proxy->Interface();
        return S_OK;
      }
    }
  }
  const InterfaceKit* kit = FindKit(riid);
  if (!kit || !kit->proxy) return E_NOINTERFACE;
  std::unique_ptr<Writer> w = channel_->NewCallWriter();
  w->Guid(riid);
  HRESULT hr = channel_->Call(id_, IID_IUnknown, 0, *w, {}, kCallKeepsErrorInfo);
  if (FAILED(hr)) return hr;
  if (hr != S_OK) return E_NOINTERFACE;
  return MakeProxy(riid, ppv);
}

// The proxy is made without asking the peer, for callers that already know the object supports
// iid.
HRESULT ProxyManager::KnownInterface(REFIID iid, void** ppv) {
  if (iid == IID_IUnknown) {
    AddRef();
    *ppv = static_cast<IUnknown*>(this);
    return S_OK;
  }
  const InterfaceKit* kit = FindKit(iid);
  if (!kit || !kit->proxy) return E_NOINTERFACE;
  return MakeProxy(iid, ppv);
}

// Callers have already found a kit with a proxy factory for iid. FindKit runs before mutex_ is
// taken, so the table lock and mutex_ are never held together.
HRESULT ProxyManager::MakeProxy(REFIID iid, void** ppv) {
  const InterfaceKit* kit = FindKit(iid);
  std::lock_guard lock(mutex_);
  for (auto& [known, proxy] : proxies_) {
    if (known == iid) {
      AddRef();
      *ppv = proxy->Interface();
      return S_OK;
    }
  }
  ProxyBase* proxy = kit->proxy(this);
  if (!proxy) return E_OUTOFMEMORY;
  proxies_.emplace_back(iid, proxy);
  // Each interface pointer handed out holds a reference on the manager, because the proxies
  // forward AddRef and Release to it.
  AddRef();
  *ppv = proxy->Interface();
  return S_OK;
}

ULONG ProxyManager::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG ProxyManager::Release() {
  // The acq_rel decrement makes every earlier use by other threads visible before the destruction
  // below.
  const ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) {
    // Keep the channel until the release has gone out.
    std::shared_ptr<Channel> channel = channel_;
    channel->ProxyGone(this, id_, marshalRefs_.load());
    delete this;
  }
  return n;
}

// Unlike AddRef, this refuses a manager whose count already reached 0, because Release is then
// destroying it. compare_exchange_weak reloads n on each failure, so the loop retries with the
// current count.
bool ProxyManager::TryAddMarshalRef() {
  ULONG n = refs_.load();
  do {
    if (n == 0) return false;
  } while (!refs_.compare_exchange_weak(n, n + 1));
  marshalRefs_.fetch_add(1);
  return true;
}

// A non-null result carries a reference that the caller must Release. The double cast undoes
// QueryInterface's static_cast to IUnknown*.
ProxyManager* ManagerOf(IUnknown* p) {
  void* m = nullptr;
  if (!p || FAILED(p->QueryInterface(IID_ProxyManagerInternal, &m))) return nullptr;
  return static_cast<ProxyManager*>(static_cast<IUnknown*>(m));
}

bool IsProxy(IUnknown* p) {
  ProxyManager* m = ManagerOf(p);
  if (!m) return false;
  m->Release();
  return true;
}

bool WaitPeerProcessEnd(IUnknown* p, int64_t timeoutMs, int* status) {
  ProxyManager* m = ManagerOf(p);
  if (!m) return false;
  const bool ended = m->GetChannel()->WaitChildEnd(timeoutMs, status);
  m->Release();
  return ended;
}

// Example: a status from exit(3) gives "exit 3", and one from SIGKILL gives "killed by signal 9".
std::string DescribeProcessEnd(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

bool PeerIsRelayed(IUnknown* p) {
  ProxyManager* m = ManagerOf(p);
  if (!m) return false;
  const bool relayed = m->GetChannel()->Relayed();
  m->Release();
  return relayed;
}

std::string PeerGivenUpReason(IUnknown* p) {
  ProxyManager* m = ManagerOf(p);
  if (!m) return "";
  const std::string reason = m->GetChannel()->GivenUpReason();
  m->Release();
  return reason;
}

bool EndPeerProcess(IUnknown* p, const std::string& reason) {
  ProxyManager* m = ManagerOf(p);
  if (!m) return false;
  const bool started = m->GetChannel()->GiveUpStartedProgram(reason);
  m->Release();
  return started;
}

bool PeerAnswers(IUnknown* p, int64_t timeoutMs) {
  ProxyManager* m = ManagerOf(p);
  if (!m) return false;
  const bool answered = m->GetChannel()->Probe(timeoutMs);
  m->Release();
  return answered;
}

// If writing the arguments failed, nothing is sent and the objects the writer exported are
// withdrawn; the writer's first error is returned.
HRESULT ProxyBase::Call(uint32_t method, const std::function<void(Writer&)>& in,
                        const std::function<void(Reader&)>& out, uint32_t flags) {
  Channel* channel = manager_->GetChannel();
  std::unique_ptr<Writer> w = channel->NewCallWriter();
  if (in) in(*w);
  if (FAILED(w->Error())) {
    channel->UndoExports(w->exported_);
    return w->Error();
  }
  return channel->Call(manager_->Id(), iid_, method, *w, out, flags);
}

// Every proxy answers with the manager's identity and reference count.
HRESULT ProxyBase::OuterQueryInterface(REFIID riid, void** ppv) { return manager_->QueryInterface(riid, ppv); }
ULONG ProxyBase::OuterAddRef() { return manager_->AddRef(); }
ULONG ProxyBase::OuterRelease() { return manager_->Release(); }

}  // namespace com::rpc
