// The channel between two processes: frames, calls and replies, exported
// objects and the peer's death.
#include "rpc_channel.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "comrt/errorinfo.h"
#include "comrt/localserver.h"
#include "rpc_greeting.h"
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
// The programs started for this process's activations, by process id,
// from their start until they are reaped.
struct Children {
  std::mutex mutex;
  std::condition_variable cv;
  std::set<pid_t> running;
  // Off the list, and not yet reaped and told (onEnd).
  int reaping = 0;
  std::function<void(pid_t, int)> onEnd;
};

Children& TheChildren() {
  static Children* c = new Children;
  return *c;
}

// Signals a program started here while it is not reaped: its number is its
// own until then, and may be another process's afterwards.
bool SignalChild(pid_t child, int signal) {
  Children& children = TheChildren();
  std::lock_guard lock(children.mutex);
  return children.running.count(child) != 0 && ::kill(child, signal) == 0;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The call id of a call or reply body (after its kind byte).
uint64_t CallIdOf(const std::string& body) {
  return wire::GetU64(reinterpret_cast<const unsigned char*>(body.data() + 1));
}

}  // namespace

// Digits, with a fraction after a point: what strtod would take besides (a
// sign, blanks, an exponent, hexadecimal, "inf") is a typo here.
TimeoutSetting TimeoutFromEnvironment(const char* variable, const char* waitFor) {
  TimeoutSetting setting;
  const char* value = std::getenv(variable);
  if (!value || !*value) return setting;
  const std::size_t whole = std::strspn(value, "0123456789");
  const char* rest = value + whole;
  const bool fraction = *rest == '.' && rest[1] != '\0' && std::strspn(rest + 1, "0123456789") == std::strlen(rest + 1);
  const bool written = whole > 0 && (*rest == '\0' || fraction);
  const double seconds = written ? std::strtod(value, nullptr) : 0;
  if (written && seconds > 0 && seconds < 1e6) {
    // At least a millisecond: a wait of 0 would give up at once.
    setting.ms = std::max<int64_t>(1, static_cast<int64_t>(seconds * 1000));
    return setting;
  }
  setting.refusal = std::string(variable) + " is " + value + ", which is no number of seconds above 0 and below " +
                    "1000000 (" + waitFor + "): set it, say, to 60, or unset it for 60 s";
  return setting;
}

CallTimeoutSetting CallTimeout() {
  return TimeoutFromEnvironment(kCallTimeoutVariable, "how long a call waits for a process that says nothing");
}

TimeoutSetting ActivationTimeout() {
  return TimeoutFromEnvironment(kActivationTimeoutVariable,
                                "how long a client waits for the server it started to greet it");
}

int64_t CallTimeoutMs() { return CallTimeout().ms; }

// How long a peer went unanswered, as an operator reads it: "did not
// answer for 60 s".
static std::string NoAnswerFor(int64_t prmTimeoutMs) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(prmTimeoutMs) / 1000.0);
  return std::string("did not answer for ") + seconds + " s";
}

Channel::Channel(int fd, int writeFd, Role role, pid_t child, bool apartment, bool relayed)
    : fd_(fd), writeFd_(writeFd), role_(role), child_(child), apartment_(apartment), relayed_(relayed) {}

Channel::~Channel() {
  if (writeFd_ != fd_ && writeFd_ >= 0) ::close(writeFd_);
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<Channel> Channel::Start(int fd, Role role, pid_t child, bool apartment, int writeFd, bool relayed) {
  std::shared_ptr<Channel> c(new Channel(fd, writeFd >= 0 ? writeFd : fd, role, child, apartment, relayed));
  if (child > 0) {
    Children& children = TheChildren();
    std::lock_guard lock(children.mutex);
    children.running.insert(child);
  }
  // The reader keeps the channel alive until the peer is gone.
  std::thread([c] { c->ReaderLoop(); }).detach();
  return c;
}

// Waits until fd_ has something to read (data, its end or an error), or
// the channel was given up: a pipe, unlike a socket, cannot be shut down
// under a blocked reader.
bool Channel::WaitReadable() {
  for (;;) {
    if (givenUp_.load()) return false;
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, 250);
    if (n > 0 || (n < 0 && errno != EINTR)) return true;
  }
}

bool Channel::ReadFull(void* dst, size_t n) {
  char* p = static_cast<char*>(dst);
  while (n > 0) {
    if (!WaitReadable()) return false;
    ssize_t got = ::read(fd_, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// A peer that takes no byte for the call time-out (it is stopped, or hangs
// with its buffers full) is given up: a write never blocks for longer.
bool Channel::SendFrame(std::string& frame, const std::function<bool()>& stamp) {
  if (frame.size() - 4 > kMaxMessage) return false;
  wire::PutU32At(frame, 0, static_cast<uint32_t>(frame.size() - 4));
  std::lock_guard lock(writeMutex_);
  if (stamp && !stamp()) return false;
  const char* p = frame.data();
  size_t n = frame.size();
  const int64_t timeoutMs = CallTimeoutMs();
  int64_t progress = NowMs();
  while (n > 0) {
    if (givenUp_.load()) return false;
    pollfd room{writeFd_, POLLOUT, 0};
    const int ready = ::poll(&room, 1, 250);
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
      if (NowMs() - progress < timeoutMs) continue;
      GiveUp(NoAnswerFor(timeoutMs));
      return false;
    }
    // A pipe with room takes PIPE_BUF bytes at once without blocking.
    ssize_t put = ::send(writeFd_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put < 0 && errno == ENOTSOCK) put = ::write(writeFd_, p, std::min<size_t>(n, PIPE_BUF));
    if (put < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (put <= 0) {
      // The peer is gone: let the reader notice at once.
      ::shutdown(fd_, SHUT_RDWR);
      return false;
    }
    p += put;
    n -= static_cast<size_t>(put);
    progress = NowMs();
  }
  return true;
}

// The greeting is judged as its bytes come, never read past: a remote shell
// that prints a line first (a banner, a start-up file's echo) or a program
// that speaks something else is named by the first byte that no greeting
// holds, without waiting for the activation's time-out. What came is kept
// with the rest of its line, or what else comes within a moment, up to 120
// bytes.
bool Channel::ReadGreeting() {
  std::string got;
  uint16_t version = 0;
  GreetingVerdict verdict = GreetingVerdict::kIncomplete;
  while (verdict == GreetingVerdict::kIncomplete) {
    if (!WaitReadable()) return false;
    char buf[kGreetingSize];
    const ssize_t n = ::read(fd_, buf, kGreetingSize - got.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
    verdict = JudgeGreeting(got, &version);
  }
  if (verdict == GreetingVerdict::kHello) {
    lastFrameMs_.store(NowMs());
    std::lock_guard lock(mutex_);
    hello_ = true;
    cv_.notify_all();
    return true;
  }
  if (verdict == GreetingVerdict::kOtherVersion) {
    std::lock_guard lock(mutex_);
    otherVersion_ = version;
    return false;
  }
  constexpr size_t kShown = 120;
  const int64_t until = NowMs() + 200;
  while (got.size() < kShown && got.find('\n') == std::string::npos && NowMs() < until) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[kShown];
    const ssize_t n = ::read(fd_, buf, kShown - got.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  const size_t line = got.find('\n');
  if (line != std::string::npos) got.resize(line + 1);
  std::lock_guard lock(mutex_);
  unexpectedOutput_ = ShowBytes(got, kShown);
  return false;
}

std::string Channel::UnexpectedOutput() const {
  std::lock_guard lock(mutex_);
  return unexpectedOutput_;
}

uint16_t Channel::OtherProtocolVersion() const {
  std::lock_guard lock(mutex_);
  return otherVersion_;
}

void Channel::ReaderLoop() {
  // A client's first frame is the greeting of the server it started.
  const bool greeted = role_ != Role::kClient || ReadGreeting();
  while (greeted) {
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
    lastFrameMs_.store(NowMs());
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
      if (!OnCall(std::make_shared<std::string>(std::move(body)))) break;
    } else if (kind == kReply && size >= kReplyHeader - 4) {
      OnReply(std::move(body));
    } else if (kind == kRelease && size >= 1 + 8 + 4) {
      const auto* p = reinterpret_cast<const unsigned char*>(body.data() + 1);
      OnRelease(wire::GetU64(p), wire::GetU32(p + 8));
    } else if (kind == kPing && size >= 1 + 8) {
      OnPing(CallIdOf(body));
    } else if (kind == kPong && size >= 1 + 8 + 1) {
      OnPong(CallIdOf(body), body[9] != 0);
    } else {
      break;  // a message this side cannot read: the channel is unusable
    }
  }
  Disconnect();
  int status = 0;
  if (child_ > 0) {
    // Waited for, then taken off the list, then reaped: until it is reaped
    // its number is its own, so no signal of ours (SignalChild) reaches
    // another process.
    siginfo_t ended{};
    while (::waitid(P_PID, static_cast<id_t>(child_), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    Children& children = TheChildren();
    {
      std::lock_guard lock(children.mutex);
      children.running.erase(child_);
      ++children.reaping;
    }
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(children.mutex);
    if (children.onEnd) children.onEnd(child_, status);
    --children.reaping;
    children.cv.notify_all();
  }
  std::lock_guard lock(mutex_);
  if (child_ > 0) {
    childReaped_ = true;
    childStatus_ = status;
  }
  readerDone_ = true;
  cv_.notify_all();
}

bool Channel::WaitChildEnd(int64_t timeoutMs, int* status) {
  if (child_ <= 0) return false;
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return childReaped_; })) return false;
  if (status != nullptr) *status = childStatus_;
  return true;
}

std::string Channel::GivenUpReason() const {
  std::lock_guard lock(givenUpMutex_);
  return givenUpReason_;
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
  if (child_ > 0) SignalChild(child_, SIGKILL);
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
  std::string& frame = w.buf_;
  frame[4] = static_cast<char>(kCall);
  wire::PutU64At(frame, 13, objId);
  wire::PutGuidAt(frame, 21, iid);
  wire::PutU32At(frame, 37, method);
  // The call is numbered as it goes on the wire, under the write lock: the
  // peer sees call ids only rise, so one that does not is a replay.
  uint64_t callId = 0;
  const bool sent = SendFrame(frame, [&] {
    std::lock_guard lock(mutex_);
    if (closed_.load() || givenUp_.load()) return false;
    callId = nextCallId_++;
    pending_[callId] = &pending;
    wire::PutU64At(frame, 5, callId);
    return true;
  });
  if (callId == 0) {
    // Closed before the call could go, or too large to go.
    UndoExports(w.exported_);
    if (setsErrorInfo) SetErrorInfo(0, nullptr);
    return RPC_E_DISCONNECTED;
  }
  std::string body;
  // While the reply is awaited the peer is asked after the call now and
  // then; its reader answers even while the call runs.  A peer that says
  // nothing for the time-out (stopped, hung, or its frames broken) or that
  // no longer knows the call (the reply was lost) is treated as gone.
  bool silent = false, lost = false;
  {
    std::unique_lock lock(mutex_);
    if (sent) {
      const int64_t timeoutMs = CallTimeoutMs();
      const int64_t intervalMs = std::clamp<int64_t>(timeoutMs / 4, 10, 5000);
      const int64_t start = NowMs();
      while (!cv_.wait_for(lock, std::chrono::milliseconds(intervalMs), [&] { return pending.done || pending.lost; })) {
        if (NowMs() - std::max(start, lastFrameMs_.load()) >= timeoutMs) {
          silent = true;
          break;
        }
        lock.unlock();
        SendPing(callId);
        lock.lock();
      }
      if (pending.done) silent = false;
      lost = pending.lost && !pending.done;
    }
    pending_.erase(callId);
    body = std::move(pending.body);
  }
  if (!sent) UndoExports(w.exported_);
  if (!sent && givenUp_.load()) silent = true;  // the peer took nothing for the time-out
  if (silent || lost) {
    const std::string noAnswer = NoAnswerFor(CallTimeoutMs());
    GiveUp(silent ? noAnswer : std::string("lost the reply of a call"));
    if (setsErrorInfo) {
      SetError(RPC_E_DISCONNECTED,
               silent ? "The process at the other end of the channel " + noAnswer + " (" + kCallTimeoutVariable +
                            "): it is treated as gone"
                      : std::string("The reply of a call was lost on the channel: the process at the other end "
                                    "is treated as gone"),
               "rpc");
    }
    return RPC_E_DISCONNECTED;
  }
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

void Channel::SendPing(uint64_t callId) {
  std::string frame(4, '\0');
  frame.push_back(static_cast<char>(kPing));
  wire::PutU64(frame, callId);
  SendFrame(frame);
}

// Answered on the reader: a call registered before its ping was read, and
// its reply went out before it was unregistered, so "unknown" can only
// mean that the reply is on its way already or lost.
void Channel::OnPing(uint64_t callId) {
  bool known;
  {
    std::lock_guard lock(mutex_);
    known = incoming_.count(callId) != 0;
  }
  std::string frame(4, '\0');
  frame.push_back(static_cast<char>(kPong));
  wire::PutU64(frame, callId);
  frame.push_back(known ? 1 : 0);
  SendFrame(frame);
}

// A reply sent before the pong has been read before it: a pong that finds
// its call still waiting and says "unknown" means the reply was lost.
void Channel::OnPong(uint64_t callId, bool known) {
  if ((callId & kProbeBit) != 0) {
    const uint64_t probe = callId & ~kProbeBit;
    uint64_t before = probeAnswered_.load();
    while (before < probe && !probeAnswered_.compare_exchange_weak(before, probe)) {
    }
    return;
  }
  if (known) return;
  std::lock_guard lock(mutex_);
  auto it = pending_.find(callId);
  if (it == pending_.end() || it->second->done) return;
  it->second->lost = true;
  cv_.notify_all();
}

// The ask is a ping with an id no call has (kProbeBit set: call ids count
// from 1), which the peer answers "not known" like any ping; its answer,
// and only its, tells that the peer read the ask (a frame it sent before,
// still on its way, does not).
bool Channel::Probe(int64_t timeoutMs) {
  const uint64_t probe = ++probesSent_;
  const int64_t asked = NowMs();
  SendPing(kProbeBit | probe);
  for (;;) {
    if (closed_.load() || givenUp_.load()) return false;
    if (probeAnswered_.load() >= probe) return true;
    if (NowMs() - asked >= timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Channel::GiveUpStartedProgram(const std::string& prmReason) {
  if (child_ <= 0) return false;
  GiveUp(prmReason);
  return true;
}

void Channel::GiveUp(const std::string& prmReason) {
  {
    std::lock_guard lock(givenUpMutex_);
    if (givenUp_.load()) return;
    givenUpReason_ = prmReason;
    givenUp_ = true;
  }
  if (child_ > 0) SignalChild(child_, SIGKILL);
  ::shutdown(fd_, SHUT_RDWR);
}

void Channel::OnReply(std::string body) {
  const uint64_t callId = CallIdOf(body);
  std::lock_guard lock(mutex_);
  auto it = pending_.find(callId);
  if (it == pending_.end()) return;
  it->second->body = std::move(body);
  it->second->done = true;
  cv_.notify_all();
}

// A call id that is not above every one the peer sent before is a call
// served or being served already, come again (a transport that replays
// frames).  Running it again would repeat what it did - a transfer step,
// a group of log rows - so it is refused, and since nothing the channel
// carries can be trusted after that, the channel is closed.
bool Channel::OnCall(std::shared_ptr<std::string> body) {
  const uint64_t callId = CallIdOf(*body);
  bool replayed;
  {
    std::lock_guard lock(mutex_);
    replayed = callId <= lastIncoming_;
    if (!replayed) lastIncoming_ = callId;
  }
  if (replayed) {
    std::fprintf(stderr,
                 "%s[%d]: a call came a second time on the channel to another process (call %llu); it is not "
                 "run again, and the channel is closed as damaged\n",
                 program_invocation_short_name, static_cast<int>(::getpid()),
                 static_cast<unsigned long long>(callId));
    return false;
  }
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
    return true;
  }
  {
    std::lock_guard lock(mutex_);
    incoming_.insert(callId);
  }
  std::shared_ptr<Channel> self = shared_from_this();
  auto task = [self, body, obj] { self->RunCall(body, obj); };
  if (apartment_ && !IsImmediate(iid, method))
    PostToApartment(std::move(task));
  else
    PostToPool(std::move(task));
  return true;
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
          classObjectIds_.insert(out.exported_.begin(), out.exported_.end());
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
  std::lock_guard lock(mutex_);
  incoming_.erase(CallIdOf(*body));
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
  bool served;
  {
    std::lock_guard lock(mutex_);
    closed_.store(true);
    for (auto& [id, pending] : pending_) pending->done = true;  // empty body: disconnected
    exports.swap(exports_);
    exportIds_.clear();
    closedHandler.swap(closedHandler_);
    lostHandler.swap(lostHandler_);
    served = nextExportId_ - 1 > classObjectIds_.size();
    cv_.notify_all();
  }
  ::shutdown(fd_, SHUT_RDWR);
  if (lostHandler) lostHandler();
  // The peer's references die with it.  Its objects are released where
  // they live; the closed handler runs after them.
  std::vector<IUnknown*> objects;
  for (auto& [id, e] : exports) objects.push_back(e.identity);
  auto finish = [objects, closedHandler, served] {
    for (IUnknown* o : objects) o->Release();
    if (closedHandler) closedHandler(served);
  };
  if (apartment_)
    PostToApartment(std::move(finish));
  else
    finish();
}

}  // namespace com::rpc

namespace com {

std::string CallTimeoutRefusal() { return rpc::CallTimeout().refusal; }
std::string ActivationTimeoutRefusal() { return rpc::ActivationTimeout().refusal; }

bool WaitForLocalServers(int64_t timeoutMs) {
  rpc::Children& children = rpc::TheChildren();
  std::unique_lock lock(children.mutex);
  return children.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return children.running.empty() && children.reaping == 0; });
}

void SetLocalServerEndHandler(std::function<void(pid_t, int)> handler) {
  rpc::Children& children = rpc::TheChildren();
  std::lock_guard lock(children.mutex);
  children.onEnd = std::move(handler);
}

int SignalLocalServers(int signal) {
  rpc::Children& children = rpc::TheChildren();
  std::lock_guard lock(children.mutex);
  int sent = 0;
  for (const pid_t pid : children.running) {
    if (::kill(pid, signal) == 0) ++sent;
  }
  return sent;
}

int EndLocalServers(int64_t timeoutMs) {
  if (WaitForLocalServers(timeoutMs)) return 0;
  const int ended = SignalLocalServers(SIGKILL);
  // A killed program ends at once, stopped or not.
  WaitForLocalServers(5000);
  return ended;
}

}  // namespace com
