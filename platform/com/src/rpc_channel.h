// The channel between two processes: framing, calls and replies, the table
// of objects exported to the peer and the proxies of the peer's objects.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "comrt/rpc.h"

namespace com::rpc {

// Message kinds, the first byte of a frame's body.  A caller that waits
// for its reply asks the peer now and then whether the call is still there
// (kPing with the call id); the peer's reader answers at once (kPong with
// the call id and 1 when the call runs or waits there, 0 when it does not).
enum : uint8_t { kHello = 0, kCall = 1, kReply = 2, kRelease = 3, kBye = 4, kPing = 5, kPong = 6 };

inline constexpr char kHelloMagic[4] = {'Z', 'E', 'P', 'C'};
// 3: call ids rise in the order the calls go on the wire, and a receiver
// refuses one that does not.
inline constexpr uint16_t kProtocolVersion = 3;

// Milliseconds a caller waits without hearing from its peer before the peer
// is treated as gone: 60 s, or ZEPCOM_CALL_TIMEOUT seconds.
int64_t CallTimeoutMs();

// A wait as an environment variable sets it now: 60 s when it is unset,
// else that many seconds.  A value that is no number of seconds above 0
// and below 1000000 written as digits (with a fraction after a point) is
// refused (refusal names the variable, says why and what the wait is for;
// the wait is 60 s): 0 would give up at once, and anything else is a typo,
// which must not pass for the default.
struct TimeoutSetting {
  int64_t ms = 60000;
  std::string refusal;  // empty when the value can be used
};
TimeoutSetting TimeoutFromEnvironment(const char* variable, const char* waitFor);

// ZEPCOM_CALL_TIMEOUT: how long a call waits for a process that says
// nothing.  A process checks it where it checks the call threads.
using CallTimeoutSetting = TimeoutSetting;
CallTimeoutSetting CallTimeout();

// ZEPCOM_ACTIVATION_TIMEOUT: how long a client waits for the greeting of a
// server it started.  Checked before a server starts, with the call
// threads and the call time-out.
TimeoutSetting ActivationTimeout();

// Object id 0 is the activation object of a server: method 1 hands out a
// registered class object.
inline constexpr uint64_t kActivationObject = 0;
inline constexpr uint32_t kGetClassObject = 1;

// Interface references on the wire.
enum : uint8_t { kRefNull = 0, kRefSenders = 1, kRefReceivers = 2 };

const InterfaceKit* FindKit(const IID& iid);
// Adds a kit without first adding the standard ones (which it is for).
void AddKit(InterfaceKit kit);
// The kits of IClassFactory, ISupportErrorInfo and the connection points.
void RegisterStandardKits();
bool IsImmediate(const IID& iid, uint32_t method);

// Work queues: the pool (threads grown on demand up to a limit, joined to
// the multithreaded apartment; see CallThreads) and the process's single-threaded apartment,
// whose thread runs RunMessageLoop.
void PostToPool(std::function<void()> task);
void PostToApartment(std::function<void()> task);

// The pool's limit as ZEPCOM_CALL_THREADS sets it now: 128 when it is unset,
// else that number.  A value that is no whole number from 2 to 10000 is
// refused (refusal names the variable and says why, limit is 2): below 2, a
// call that waits for a callback into its own process holds one pool thread
// while the callback needs another, so with one such a call would wait for
// good; anything else is a typo, which must not pass for the default.  A process checks
// it before it starts a server and before it serves its client.
struct CallThreadsSetting {
  size_t limit = 128;
  std::string refusal;  // empty when the value can be used
};
CallThreadsSetting CallThreads();

class Channel : public std::enable_shared_from_this<Channel> {
 public:
  enum class Role { kClient, kServer };

  // Takes over fd and starts the reader thread.  A client channel reaps
  // child (when not 0) once the channel has closed.  With apartment true the
  // calls that arrive run on the apartment's thread.  With writeFd given the
  // channel reads fd and writes writeFd (a pair of pipes).  With relayed
  // true child is no server but relays one (a remote shell): its end is the
  // relay's, and tells of the server only what the relay passes on.
  static std::shared_ptr<Channel> Start(int fd, Role role, pid_t child, bool apartment, int writeFd = -1,
                                        bool relayed = false);
  ~Channel();

  // Client: waits up to timeoutMs for the server's greeting.  False when it
  // did not come or the channel closed first.  A client's first bytes must
  // begin a greeting: the first that cannot ends the channel at once, and
  // UnexpectedOutput or OtherProtocolVersion says what came.
  bool WaitHello(int64_t timeoutMs);
  // Client: what the started program wrote instead of a greeting (a remote
  // shell's banner, another program's greeting), as an operator reads it
  // (at most a line, 120 bytes); "" when nothing of the kind came.
  std::string UnexpectedOutput() const;
  // Client: the protocol version of a greeting of another version; 0 when
  // none came.
  uint16_t OtherProtocolVersion() const;
  // Whether the program this channel started relays the server.
  bool Relayed() const { return relayed_; }
  // Server: sends the greeting.
  HRESULT SendHello(bool singleThreaded);
  // Client: ends the channel and the started process (activation failed);
  // returns once the process has been reaped.
  void Abort();
  // Says goodbye and closes the channel (nothing is left to call).
  void Close();
  bool Connected() const { return !closed_.load(); }
  // Client: waits up to timeoutMs until the program this channel started
  // has been reaped; false when there is none, or it still runs.
  bool WaitChildEnd(int64_t timeoutMs, int* status);
  // Why this side gave up on its peer while the peer may have lived ("did
  // not answer for 60 s"); "" when it did not.
  std::string GivenUpReason() const;
  // Client: gives up on the program this channel started, as for a peer
  // that does not answer (GiveUp); false, and nothing done, when it started
  // none.
  bool GiveUpStartedProgram(const std::string& prmReason);
  // Asks the peer after a call it cannot have, and waits up to timeoutMs
  // for its answer: whether it is there. False once the channel has closed.
  bool Probe(int64_t timeoutMs);

  // A writer whose buffer leaves room for the header of a call or reply.
  std::unique_ptr<Writer> NewCallWriter();
  // Sends a call built in w and waits for its reply; on success out reads
  // the results.  Sets or clears the caller's error info unless flags say not.
  HRESULT Call(uint64_t objId, const IID& iid, uint32_t method, Writer& w, const std::function<void(Reader&)>& out,
               uint32_t flags);

  // Export table.
  uint64_t Export(IUnknown* identity);  // one more reference for the peer
  void UndoExports(const std::vector<uint64_t>& ids);
  IUnknown* FindExport(uint64_t id);  // with a new reference, or null
  // Proxies.
  HRESULT ProxyFor(uint64_t id, REFIID iid, void** ppv);
  void ProxyGone(ProxyManager* m, uint64_t id, uint32_t marshalRefs);

  // Server: activation requests are answered by this function.
  using ActivationHandler = std::function<HRESULT(REFCLSID clsid, REFIID iid, void** ppv)>;
  void SetActivationHandler(ActivationHandler h);
  // Server: called once after the channel has closed and the peer's
  // objects were released; served says whether an object other than a class
  // object ever reached the peer.
  void SetClosedHandler(std::function<void(bool served)> h);
  // Server: called once, on the thread that found the channel closed, before
  // the peer's objects are released (which a busy single-threaded apartment
  // does only after its call in progress).
  void SetLostHandler(std::function<void()> h);

 private:
  Channel(int fd, int writeFd, Role role, pid_t child, bool apartment, bool relayed);
  void ReaderLoop();
  // Client: reads the greeting; false, with what came instead kept, when
  // the bytes that came cannot be one or the channel ended first.
  bool ReadGreeting();
  bool ReadFull(void* dst, size_t n);
  // frame holds 4 reserved length bytes first.  stamp, when given, runs
  // under the write lock just before the frame goes, and may stop it by
  // answering false.
  bool SendFrame(std::string& frame, const std::function<bool()>& stamp = {});
  void Dispatch(std::string body);
  // False when the call must not run: the channel is then unusable.
  bool OnCall(std::shared_ptr<std::string> body);
  void RunCall(std::shared_ptr<std::string> body, IUnknown* obj);
  void OnReply(std::string body);
  void OnRelease(uint64_t id, uint32_t count);
  void OnPing(uint64_t callId);
  void OnPong(uint64_t callId, bool known);
  void SendPing(uint64_t callId);
  // Ends the channel as if the peer had died: it did not answer in time,
  // or its replies are lost (prmReason, in an operator's words: "did not
  // answer for 60 s").  A program this channel started is killed.
  void GiveUp(const std::string& prmReason);
  bool WaitReadable();
  void Disconnect();
  void CloseIfIdle();

  struct Pending {
    bool done = false;
    bool lost = false;  // the peer has no such call: its reply will never come
    std::string body;
  };
  struct ExportEntry {
    IUnknown* identity;  // holds one reference for all the peer's references
    uint32_t refs;
  };

  int fd_;
  int writeFd_;
  Role role_;
  pid_t child_;
  bool apartment_;
  const bool relayed_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> givenUp_{false};
  mutable std::mutex givenUpMutex_;
  std::string givenUpReason_;  // guarded by givenUpMutex_; set once, with givenUp_
  // When the reader last took a whole frame (steady clock, milliseconds).
  std::atomic<int64_t> lastFrameMs_{0};
  // Probes: the asks sent, numbered from 1, and the highest answered; an
  // ask's id is its number with kProbeBit set.
  static constexpr uint64_t kProbeBit = uint64_t{1} << 63;
  std::atomic<uint64_t> probesSent_{0};
  std::atomic<uint64_t> probeAnswered_{0};

  std::mutex writeMutex_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool hello_ = false;
  std::string unexpectedOutput_;  // what came instead of a greeting, shown
  uint16_t otherVersion_ = 0;     // the version of another protocol's greeting
  bool readerDone_ = false;
  bool childReaped_ = false;
  int childStatus_ = 0;                    // its wait status, once reaped
  std::unordered_set<uint64_t> incoming_;  // ids of the peer's calls not yet answered
  uint64_t lastIncoming_ = 0;              // the highest call id the peer has sent
  std::set<uint64_t> classObjectIds_;      // exports made by activation requests
  bool goodbyeSent_ = false;
  uint64_t nextCallId_ = 1;
  std::map<uint64_t, Pending*> pending_;
  uint64_t nextExportId_ = 1;
  std::unordered_map<uint64_t, ExportEntry> exports_;
  std::map<IUnknown*, uint64_t> exportIds_;
  std::unordered_map<uint64_t, ProxyManager*> proxies_;
  ActivationHandler activation_;
  std::function<void(bool)> closedHandler_;  // takes served
  std::function<void()> lostHandler_;
};

// The object behind one remote object: its identity in this process and the
// owner of its interface proxies.
class ProxyManager final : public IUnknown {
 public:
  ProxyManager(std::shared_ptr<Channel> channel, uint64_t id);
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // Adds a reference unless the count already reached zero (the manager is
  // going away); takes one more marshalled reference of the peer with it.
  bool TryAddMarshalRef();
  // Makes the proxy of iid without asking the peer (it said it supports it).
  HRESULT KnownInterface(REFIID iid, void** ppv);

  Channel* GetChannel() const { return channel_.get(); }
  uint64_t Id() const { return id_; }

 private:
  ~ProxyManager();
  HRESULT MakeProxy(REFIID iid, void** ppv);

  std::shared_ptr<Channel> channel_;
  uint64_t id_;
  std::atomic<ULONG> refs_{1};
  std::atomic<uint32_t> marshalRefs_{1};
  std::mutex mutex_;
  std::vector<std::pair<IID, ProxyBase*>> proxies_;
};

// The manager of p when p is one of our proxies or proxy managers, else null.
ProxyManager* ManagerOf(IUnknown* p);

}  // namespace com::rpc
