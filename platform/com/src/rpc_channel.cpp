// The channel between two processes: frames, calls and replies, exported
// objects and the peer's death.
#include "rpc_channel.h"

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "comrt/errorinfo.h"
#include "comrt/localserver.h"
#include "rpc_wire.h"

namespace com::rpc {
namespace {

// A call's header in its frame: length, kind, call id, object id, interface, method.
constexpr size_t kCallHeader = 4 + 1 + 8 + 8 + 16 + 4;
// A reply's header: length, kind, call id, HRESULT, length of the results.
constexpr size_t kReplyHeader = 4 + 1 + 8 + 4 + 4;

// Captures the calling thread's error info (and clears it).
struct CapturedError {
  bool present = false;
  std::string description, source;
  GUID guid = GUID_NULL;
};

CapturedError TakeErrorInfo() {
  CapturedError e;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return e;
  e.present = true;
  BSTR b = nullptr;
  if (SUCCEEDED(info->GetDescription(&b))) e.description = Bstr(b, false).str();
  b = nullptr;
  if (SUCCEEDED(info->GetSource(&b))) e.source = Bstr(b, false).str();
  info->GetGUID(&e.guid);
  info->Release();
  return e;
}

// Programs started by this process that are not reaped yet.
struct Children {
  std::mutex mutex;
  std::condition_variable cv;
  int running = 0;
};

Children& TheChildren() {
  static Children* c = new Children;
  return *c;
}

}  // namespace

Channel::Channel(int fd, int writeFd, Role role, pid_t child, bool apartment)
    : fd_(fd), writeFd_(writeFd), role_(role), child_(child), apartment_(apartment) {}

Channel::~Channel() {
  if (writeFd_ != fd_ && writeFd_ >= 0) ::close(writeFd_);
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<Channel> Channel::Start(int fd, Role role, pid_t child, bool apartment, int writeFd) {
  std::shared_ptr<Channel> c(new Channel(fd, writeFd >= 0 ? writeFd : fd, role, child, apartment));
  if (child > 0) {
    Children& children = TheChildren();
    std::lock_guard lock(children.mutex);
    ++children.running;
  }
  // The reader keeps the channel alive until the peer is gone.
  std::thread([c] { c->ReaderLoop(); }).detach();
  return c;
}

bool Channel::ReadFull(void* dst, size_t n) {
  char* p = static_cast<char*>(dst);
  while (n > 0) {
    ssize_t got = ::read(fd_, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool Channel::SendFrame(std::string& frame) {
  if (frame.size() - 4 > kMaxMessage) return false;
  wire::PutU32At(frame, 0, static_cast<uint32_t>(frame.size() - 4));
  std::lock_guard lock(writeMutex_);
  const char* p = frame.data();
  size_t n = frame.size();
  while (n > 0) {
    ssize_t put = ::send(writeFd_, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == ENOTSOCK) put = ::write(writeFd_, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // The peer is gone: let the reader notice at once.
      ::shutdown(fd_, SHUT_RDWR);
      return false;
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

void Channel::ReaderLoop() {
  for (;;) {
    unsigned char len[4];
    if (!ReadFull(len, 4)) break;
    const uint32_t size = wire::GetU32(len);
    // An oversized or empty frame means a broken or hostile peer.
    if (size == 0 || size > kMaxMessage) break;
    // The body grows as its bytes arrive: a length alone reserves nothing.
    std::string body;
    bool complete = true;
    try {
      while (complete && body.size() < size) {
        const size_t have = body.size();
        const size_t chunk = std::min<size_t>(size - have, size_t{1} << 20);
        body.resize(have + chunk);
        complete = ReadFull(body.data() + have, chunk);
      }
    } catch (const std::bad_alloc&) {
      complete = false;
    }
    if (!complete) break;
    const uint8_t kind = static_cast<uint8_t>(body[0]);
    if (kind == kBye) break;
    if (kind == kHello) {
      if (role_ == Role::kClient && size >= 1 + 4 + 2 + 4 + 1 && std::memcmp(body.data() + 1, kHelloMagic, 4) == 0 &&
          wire::GetU16(reinterpret_cast<const unsigned char*>(body.data() + 5)) == kProtocolVersion) {
        std::lock_guard lock(mutex_);
        hello_ = true;
        cv_.notify_all();
        continue;
      }
      break;
    }
    if (kind == kCall && size >= kCallHeader - 4) {
      OnCall(std::make_shared<std::string>(std::move(body)));
    } else if (kind == kReply && size >= kReplyHeader - 4) {
      OnReply(std::move(body));
    } else if (kind == kRelease && size >= 1 + 8 + 4) {
      const auto* p = reinterpret_cast<const unsigned char*>(body.data() + 1);
      OnRelease(wire::GetU64(p), wire::GetU32(p + 8));
    } else {
      break;  // a message this side cannot read: the channel is unusable
    }
  }
  Disconnect();
  if (child_ > 0) {
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    Children& children = TheChildren();
    std::lock_guard lock(children.mutex);
    --children.running;
    children.cv.notify_all();
  }
  std::lock_guard lock(mutex_);
  readerDone_ = true;
  cv_.notify_all();
}

bool Channel::WaitHello(int64_t timeoutMs) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return hello_ || closed_.load(); });
  return hello_ && !closed_.load();
}

HRESULT Channel::SendHello(bool singleThreaded) {
  std::string frame(4, '\0');
  frame.push_back(static_cast<char>(kHello));
  frame.append(kHelloMagic, 4);
  wire::PutU16(frame, kProtocolVersion);
  wire::PutU32(frame, static_cast<uint32_t>(::getpid()));
  frame.push_back(singleThreaded ? 1 : 0);
  return SendFrame(frame) ? S_OK : RPC_E_DISCONNECTED;
}

void Channel::Abort() {
  if (child_ > 0) ::kill(child_, SIGKILL);
  ::shutdown(fd_, SHUT_RDWR);
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return readerDone_; });
}

void Channel::Close() {
  {
    std::lock_guard lock(mutex_);
    if (goodbyeSent_) return;
    goodbyeSent_ = true;
  }
  if (!closed_.load()) {
    std::string frame(4, '\0');
    frame.push_back(static_cast<char>(kBye));
    SendFrame(frame);
  }
  ::shutdown(fd_, SHUT_RDWR);
}

void Channel::CloseIfIdle() {
  if (role_ != Role::kClient) return;
  bool idle;
  {
    std::lock_guard lock(mutex_);
    idle = proxies_.empty() && exports_.empty() && pending_.empty();
  }
  if (idle) Close();
}

std::unique_ptr<Writer> Channel::NewCallWriter() { return std::unique_ptr<Writer>(new Writer(this, kCallHeader)); }

HRESULT Channel::Call(uint64_t objId, const IID& iid, uint32_t method, Writer& w,
                      const std::function<void(Reader&)>& out, uint32_t flags) {
  const bool setsErrorInfo = (flags & kCallKeepsErrorInfo) == 0;
  Pending pending;
  uint64_t callId;
  {
    std::lock_guard lock(mutex_);
    if (closed_.load()) {
      callId = 0;
    } else {
      callId = nextCallId_++;
      pending_[callId] = &pending;
    }
  }
  if (callId == 0) {
    UndoExports(w.exported_);
    if (setsErrorInfo) SetErrorInfo(0, nullptr);
    return RPC_E_DISCONNECTED;
  }
  std::string& frame = w.buf_;
  frame[4] = static_cast<char>(kCall);
  wire::PutU64At(frame, 5, callId);
  wire::PutU64At(frame, 13, objId);
  wire::PutGuidAt(frame, 21, iid);
  wire::PutU32At(frame, 37, method);
  const bool sent = SendFrame(frame);
  std::string body;
  {
    std::unique_lock lock(mutex_);
    if (sent) cv_.wait(lock, [&] { return pending.done; });
    pending_.erase(callId);
    body = std::move(pending.body);
  }
  if (!sent) UndoExports(w.exported_);
  if (body.empty()) {
    if (setsErrorInfo) SetErrorInfo(0, nullptr);
    return RPC_E_DISCONNECTED;
  }
  Reader r(this, body.data() + 9, body.size() - 9);
  HRESULT hr = r.Hr();
  const uint32_t outsSize = r.U32();
  if (!r.Ok() || outsSize > r.Remaining()) {
    if (setsErrorInfo) SetErrorInfo(0, nullptr);
    return RPC_X_BAD_STUB_DATA;
  }
  const char* outs = r.pos_;
  r.pos_ += outsSize;
  CapturedError err;
  err.present = r.U8() != 0;
  if (err.present) {
    err.description = r.Text();
    err.source = r.Text();
    err.guid = r.Guid();
  }
  if (SUCCEEDED(hr) && out) {
    Reader results(this, outs, outsSize);
    out(results);
    // E_NOINTERFACE when a result is an interface this process has no proxy for.
    if (!results.Ok()) hr = FAILED(results.error_) ? results.error_ : RPC_X_BAD_STUB_DATA;
  }
  if (setsErrorInfo) {
    if (err.present && r.Ok())
      SetError(hr, err.description, err.source, err.guid);
    else
      SetErrorInfo(0, nullptr);
  }
  return hr;
}

void Channel::OnReply(std::string body) {
  const uint64_t callId = wire::GetU64(reinterpret_cast<const unsigned char*>(body.data() + 1));
  std::lock_guard lock(mutex_);
  auto it = pending_.find(callId);
  if (it == pending_.end()) return;
  it->second->body = std::move(body);
  it->second->done = true;
  cv_.notify_all();
}

void Channel::OnCall(std::shared_ptr<std::string> body) {
  const auto* p = reinterpret_cast<const unsigned char*>(body->data());
  const uint64_t objId = wire::GetU64(p + 9);
  const IID iid = wire::GetGuid(p + 17);
  const uint32_t method = wire::GetU32(p + 33);
  IUnknown* obj = nullptr;
  if (objId != kActivationObject) {
    obj = FindExport(objId);
  }
  if (!obj && (objId != kActivationObject || role_ != Role::kServer)) {
    // The object is gone (released, or never there), or this side serves
    // no activations: answer at once.
    std::string frame(kReplyHeader, '\0');
    frame[4] = static_cast<char>(kReply);
    std::memcpy(frame.data() + 5, body->data() + 1, 8);
    wire::PutU32At(frame, 13, static_cast<uint32_t>(CO_E_OBJNOTCONNECTED));
    frame.push_back(0);
    SendFrame(frame);
    return;
  }
  std::shared_ptr<Channel> self = shared_from_this();
  auto task = [self, body, obj] { self->RunCall(body, obj); };
  if (apartment_ && !IsImmediate(iid, method))
    PostToApartment(std::move(task));
  else if (apartment_)
    task();
  else
    PostToPool(std::move(task));
}

void Channel::RunCall(std::shared_ptr<std::string> body, IUnknown* obj) {
  const auto* p = reinterpret_cast<const unsigned char*>(body->data());
  const uint64_t objId = wire::GetU64(p + 9);
  const IID iid = wire::GetGuid(p + 17);
  const uint32_t method = wire::GetU32(p + 33);
  Reader in(this, body->data() + (kCallHeader - 4), body->size() - (kCallHeader - 4));
  Writer out(this, kReplyHeader);
  SetErrorInfo(0, nullptr);
  HRESULT hr;
  try {
    if (objId == kActivationObject) {
      const CLSID clsid = in.Guid();
      const IID riid = in.Guid();
      ActivationHandler handler;
      {
        std::lock_guard lock(mutex_);
        handler = activation_;
      }
      if (!in.Ok() || method != kGetClassObject) {
        hr = RPC_X_BAD_STUB_DATA;
      } else if (!handler) {
        hr = CLASS_E_CLASSNOTAVAILABLE;
      } else {
        void* classObject = nullptr;
        hr = handler(clsid, riid, &classObject);
        if (SUCCEEDED(hr)) {
          auto* unk = static_cast<IUnknown*>(classObject);
          HRESULT put = out.Object(unk, riid);
          unk->Release();
          if (FAILED(put)) hr = put;
          std::lock_guard lock(mutex_);
          everActivated_ = true;
        }
      }
    } else if (iid == IID_IUnknown && method == 0) {
      const IID riid = in.Guid();
      void* q = nullptr;
      if (!in.Ok()) {
        hr = RPC_X_BAD_STUB_DATA;
      } else if (!FindKit(riid)) {
        hr = E_NOINTERFACE;
      } else {
        hr = obj->QueryInterface(riid, &q);
        if (SUCCEEDED(hr)) static_cast<IUnknown*>(q)->Release();
      }
    } else if (const InterfaceKit* kit = FindKit(iid); !kit || !kit->stub) {
      hr = E_NOINTERFACE;
    } else {
      void* itf = nullptr;
      hr = obj->QueryInterface(iid, &itf);
      if (SUCCEEDED(hr)) {
        hr = kit->stub(itf, method, in, out);
        static_cast<IUnknown*>(itf)->Release();
      }
    }
  } catch (...) {
    hr = RPC_E_SERVERFAULT;
  }
  if (obj) obj->Release();
  const CapturedError err = TakeErrorInfo();
  if (SUCCEEDED(hr) && FAILED(out.error_)) hr = out.error_;
  std::string& frame = out.buf_;
  if (FAILED(hr)) {
    UndoExports(out.exported_);
    out.exported_.clear();
    frame.resize(kReplyHeader);
  }
  frame[4] = static_cast<char>(kReply);
  std::memcpy(frame.data() + 5, body->data() + 1, 8);
  wire::PutU32At(frame, 13, static_cast<uint32_t>(hr));
  wire::PutU32At(frame, 17, static_cast<uint32_t>(frame.size() - kReplyHeader));
  frame.push_back(err.present ? 1 : 0);
  if (err.present) {
    wire::PutText(frame, err.description);
    wire::PutText(frame, err.source);
    wire::PutGuid(frame, err.guid);
  }
  if (!SendFrame(frame)) UndoExports(out.exported_);
}

uint64_t Channel::Export(IUnknown* identity) {
  std::lock_guard lock(mutex_);
  if (closed_.load()) return 0;
  auto it = exportIds_.find(identity);
  if (it != exportIds_.end()) {
    ++exports_[it->second].refs;
    return it->second;
  }
  const uint64_t id = nextExportId_++;
  identity->AddRef();
  exports_[id] = ExportEntry{identity, 1};
  exportIds_[identity] = id;
  return id;
}

IUnknown* Channel::FindExport(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = exports_.find(id);
  if (it == exports_.end()) return nullptr;
  it->second.identity->AddRef();
  return it->second.identity;
}

void Channel::UndoExports(const std::vector<uint64_t>& ids) {
  for (uint64_t id : ids) {
    IUnknown* gone = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = exports_.find(id);
      if (it == exports_.end()) continue;
      if (--it->second.refs == 0) {
        gone = it->second.identity;
        exportIds_.erase(gone);
        exports_.erase(it);
      }
    }
    if (gone) gone->Release();
  }
}

void Channel::OnRelease(uint64_t id, uint32_t count) {
  IUnknown* gone = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = exports_.find(id);
    if (it == exports_.end()) return;
    if (it->second.refs <= count) {
      gone = it->second.identity;
      exportIds_.erase(gone);
      exports_.erase(it);
    } else {
      it->second.refs -= count;
    }
  }
  if (gone) {
    std::shared_ptr<Channel> self = shared_from_this();
    // The object's destructor may call out, so it never runs on the reader.
    auto task = [self, gone] {
      gone->Release();
      self->CloseIfIdle();
    };
    if (apartment_)
      PostToApartment(std::move(task));
    else
      PostToPool(std::move(task));
  }
}

HRESULT Channel::ProxyFor(uint64_t id, REFIID iid, void** ppv) {
  ProxyManager* m = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = proxies_.find(id);
    if (it != proxies_.end() && it->second->TryAddMarshalRef()) {
      m = it->second;
    } else {
      m = new ProxyManager(shared_from_this(), id);
      proxies_[id] = m;
    }
  }
  HRESULT hr = m->KnownInterface(iid, ppv);
  m->Release();
  return hr;
}

void Channel::ProxyGone(ProxyManager* m, uint64_t id, uint32_t marshalRefs) {
  {
    std::lock_guard lock(mutex_);
    auto it = proxies_.find(id);
    if (it != proxies_.end() && it->second == m) proxies_.erase(it);
  }
  if (!closed_.load()) {
    std::string frame(4, '\0');
    frame.push_back(static_cast<char>(kRelease));
    wire::PutU64(frame, id);
    wire::PutU32(frame, marshalRefs);
    SendFrame(frame);
  }
  CloseIfIdle();
}

void Channel::SetActivationHandler(ActivationHandler h) {
  std::lock_guard lock(mutex_);
  activation_ = std::move(h);
}

void Channel::SetClosedHandler(std::function<void(bool activated)> h) {
  std::lock_guard lock(mutex_);
  closedHandler_ = std::move(h);
}

void Channel::SetLostHandler(std::function<void()> h) {
  std::lock_guard lock(mutex_);
  lostHandler_ = std::move(h);
}

void Channel::Disconnect() {
  std::unordered_map<uint64_t, ExportEntry> exports;
  std::function<void(bool)> closedHandler;
  std::function<void()> lostHandler;
  bool activated;
  {
    std::lock_guard lock(mutex_);
    closed_.store(true);
    for (auto& [id, pending] : pending_) pending->done = true;  // empty body: disconnected
    exports.swap(exports_);
    exportIds_.clear();
    closedHandler.swap(closedHandler_);
    lostHandler.swap(lostHandler_);
    activated = everActivated_;
    cv_.notify_all();
  }
  ::shutdown(fd_, SHUT_RDWR);
  if (lostHandler) lostHandler();
  // The peer's references die with it.  Its objects are released where
  // they live; the closed handler runs after them.
  std::vector<IUnknown*> objects;
  for (auto& [id, e] : exports) objects.push_back(e.identity);
  auto finish = [objects, closedHandler, activated] {
    for (IUnknown* o : objects) o->Release();
    if (closedHandler) closedHandler(activated);
  };
  if (apartment_)
    PostToApartment(std::move(finish));
  else
    finish();
}

}  // namespace com::rpc

namespace com {

bool WaitForLocalServers(int64_t timeoutMs) {
  rpc::Children& children = rpc::TheChildren();
  std::unique_lock lock(children.mutex);
  return children.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return children.running == 0; });
}

}  // namespace com
