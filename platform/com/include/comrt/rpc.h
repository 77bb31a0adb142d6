// comrt/rpc.h: calls between processes: the marshalling kit for proxies and stubs.
//
// An object in another process is reached through a proxy: a local object
// that implements the interface by sending each call over the channel to
// that process, where the interface's stub unpacks the arguments and calls
// the real object.  An interface crosses the border only when both sides
// have registered its kit (its proxy class, its stub function and the
// methods that a single-threaded server answers at once).  The runtime
// registers the kits of IUnknown, IClassFactory, ISupportErrorInfo,
// IConnectionPointContainer, IConnectionPoint, IEnumConnectionPoints and
// IEnumConnections itself (whole: enumerators are reached by reference).
//
// Writing a kit for `struct IThing : IUnknown { Get(int32_t, BSTR, BSTR*); Put(IUnknown*); }`:
//
//   // Methods are numbered from 1 in declaration order (0 is reserved).
//   class ThingProxy final : public com::rpc::InterfaceProxy<IThing> {
//    public:
//     using InterfaceProxy::InterfaceProxy;
//     HRESULT Get(int32_t n, BSTR in, BSTR* out) override {
//       if (!out) return E_POINTER;              // null out-pointers fail locally
//       *out = nullptr;
//       return Call(1, [&](com::rpc::Writer& w) { w.I32(n); w.Str(in); },
//                   [&](com::rpc::Reader& r) { *out = r.Str().Detach(); });
//     }
//     HRESULT Put(IUnknown* p) override {
//       return Call(2, [&](com::rpc::Writer& w) { w.Object(p); });
//     }
//   };
//
//   HRESULT ThingStub(IThing* obj, uint32_t method, com::rpc::Reader& in, com::rpc::Writer& out) {
//     switch (method) {
//       case 1: {
//         int32_t n = in.I32();
//         com::Bstr s = in.Str();
//         if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
//         com::Bstr result;
//         HRESULT hr = obj->Get(n, s.GetBSTR(), result.GetAddress());
//         out.Str(result.GetBSTR());             // sent only when hr succeeds
//         return hr;
//       }
//       case 2: {
//         com::Ptr<IUnknown> p = in.Object<IUnknown>();
//         if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
//         return obj->Put(p);
//       }
//     }
//     return RPC_E_INVALIDMETHOD;
//   }
//
//   com::rpc::RegisterInterface<IThing, ThingProxy>(ThingStub, {/* immediate methods */});
//
// Register the kit in both processes before the first call (a program's
// start-up, or a static object of the library that holds the kit).
//
// On the wire, integers are little-endian, texts UTF-8 with a null flag, byte
// buffers a 32-bit length and the bytes, a date a 64-bit count of seconds,
// an interface reference a kind byte (0 null, 1 the sender's object, 2 the
// receiver's own object) with the object's id.  A record is its fields in
// order; a list of records is a Count followed by the records, read back
// with Count(the fewest bytes one record takes) before resizing a vector.
//
// The callee's error info travels back with every HRESULT, S_FALSE included,
// and becomes the caller's error info.  A broken channel or a dead peer fails
// pending and later calls with RPC_E_DISCONNECTED.  Proxies may be called
// from any thread at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comrt/bstr.h"
#include "comrt/guid.h"
#include "comrt/hresult.h"
#include "comrt/ptr.h"
#include "comrt/unknown.h"

inline constexpr HRESULT RPC_E_INVALIDMETHOD = static_cast<HRESULT>(0x80010104u);
inline constexpr HRESULT RPC_X_BAD_STUB_DATA = static_cast<HRESULT>(0x800706F7u);

namespace com::rpc {

class Channel;
class ProxyManager;

// The largest message a channel carries; a larger one closes the channel.
inline constexpr uint32_t kMaxMessage = 512u * 1024u * 1024u;

// Builds the arguments of a call or the results of a reply.
class Writer {
 public:
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  void U8(uint8_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void U32(uint32_t v);
  void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
  void U64(uint64_t v);
  void Double(double v);
  void Hr(HRESULT v) { I32(v); }
  // VARIANT_TRUE and every other non-zero value go as 1, VARIANT_FALSE as 0.
  void Bool(VARIANT_BOOL v) { U8(v ? 1 : 0); }
  void Guid(const GUID& g);
  // A BSTR that may be null; the reader gets null back as null.
  void Str(BSTR s);
  // A text that is never null.
  void Text(std::string_view s);
  void Bytes(const void* data, size_t size);
  // The number of records that follow.
  void Count(size_t n) { U32(static_cast<uint32_t>(n)); }
  // An interface reference (may be null): the object is kept alive for the
  // peer until the peer's proxy goes.  p must support iid; the failure
  // (E_NOINTERFACE) is remembered and fails the whole call.
  HRESULT Object(IUnknown* p, REFIID iid);
  template <class I>
  HRESULT Object(I* p) {
    return Object(p, I::iid);
  }

  // The first failure of an Object() or of a size limit, else S_OK.
  HRESULT Error() const { return error_; }
  // The bytes written so far (after the header the channel reserves).
  size_t Size() const;

 private:
  friend class Channel;
  friend class ProxyBase;
  Writer(Channel* channel, size_t header);
  Channel* channel_;
  std::string buf_;
  size_t header_;
  std::vector<uint64_t> exported_;  // ids this message hands out, undone if it is never sent
  HRESULT error_ = S_OK;
};

// Reads the arguments of a call or the results of a reply.  Reading past the
// end or a malformed value sets the failure flag and answers zeros; check
// Ok() before using what was read.
class Reader {
 public:
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  uint8_t U8();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  uint32_t U32();
  int64_t I64() { return static_cast<int64_t>(U64()); }
  uint64_t U64();
  double Double();
  HRESULT Hr() { return I32(); }
  // Non-zero reads as VARIANT_TRUE.
  VARIANT_BOOL Bool() { return U8() ? VARIANT_TRUE : VARIANT_FALSE; }
  GUID Guid();
  // Null when the writer sent a null BSTR.
  Bstr Str();
  std::string Text();
  // The bytes in place (valid while the Reader lives), or copied out.
  std::string_view BytesView();
  std::vector<uint8_t> Bytes();
  // A record count; fails when the records announced would need more than
  // the bytes left (each at least minRecordBytes on the wire), so a corrupt
  // count never makes the reader allocate much.
  uint32_t Count(size_t minRecordBytes = 1);
  // An interface reference for iid (*ppv null for a null reference).
  HRESULT Object(REFIID iid, void** ppv);
  template <class I>
  Ptr<I> Object() {
    I* p = nullptr;
    Object(I::iid, reinterpret_cast<void**>(&p));
    return Ptr<I>(p, false);
  }

  bool Ok() const { return ok_; }
  size_t Remaining() const { return end_ - pos_; }

 private:
  friend class Channel;
  Reader(Channel* channel, const char* data, size_t size) : channel_(channel), pos_(data), end_(data + size) {}
  bool Take(void* dst, size_t n);
  Channel* channel_;
  const char* pos_;
  const char* end_;
  bool ok_ = true;
  HRESULT error_ = S_OK;  // why an interface reference could not be read
};

// Call options.
inline constexpr uint32_t kCallKeepsErrorInfo = 1;  // the caller's error info is left as it is

// What a proxy needs of its object: the channel and the object's id.  The
// base of every interface proxy; its reference count is the object's.
class ProxyBase {
 public:
  ProxyBase(const ProxyBase&) = delete;
  ProxyBase& operator=(const ProxyBase&) = delete;
  virtual ~ProxyBase() = default;
  // The interface pointer this proxy hands out.
  virtual IUnknown* Interface() = 0;

 protected:
  explicit ProxyBase(ProxyManager* manager, const IID& iid) : manager_(manager), iid_(iid) {}
  // Sends method with the arguments that in writes, waits for the reply and,
  // when the HRESULT succeeds, lets out read the results.
  HRESULT Call(uint32_t method, const std::function<void(Writer&)>& in = {},
               const std::function<void(Reader&)>& out = {}, uint32_t flags = 0);
  HRESULT OuterQueryInterface(REFIID riid, void** ppv);
  ULONG OuterAddRef();
  ULONG OuterRelease();

 private:
  ProxyManager* manager_;
  IID iid_;
};

// The base of a proxy for interface I: forwards IUnknown to the object.
template <class I>
class InterfaceProxy : public I, public ProxyBase {
 public:
  explicit InterfaceProxy(ProxyManager* manager) : ProxyBase(manager, I::iid) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return OuterQueryInterface(riid, ppv); }
  ULONG AddRef() override { return OuterAddRef(); }
  ULONG Release() override { return OuterRelease(); }
  IUnknown* Interface() override { return static_cast<I*>(this); }
};

// A stub: unpacks the arguments of method from in, calls itf (a pointer of
// the kit's interface), packs the results into out and answers the HRESULT.
using StubFunction = std::function<HRESULT(void* itf, uint32_t method, Reader& in, Writer& out)>;
using ProxyFactory = std::function<ProxyBase*(ProxyManager*)>;

struct InterfaceKit {
  IID iid;
  ProxyFactory proxy;
  StubFunction stub;
  // Methods a single-threaded server runs at once on a thread of its pool
  // instead of queuing them behind the running call.  They must not touch
  // what the apartment's thread owns; they may wait, and call back (the
  // channel's reader stays free for the replies).
  std::vector<uint32_t> immediate;
};

// Registers (or replaces) the kit of an interface.
void RegisterInterface(InterfaceKit kit);

// The kit of interface I from its proxy class P and its stub function.
template <class I, class P>
InterfaceKit MakeInterfaceKit(HRESULT (*stub)(I*, uint32_t, Reader&, Writer&),
                              std::initializer_list<uint32_t> immediate = {}) {
  return InterfaceKit{
      I::iid, [](ProxyManager* m) -> ProxyBase* { return new P(m); },
      [stub](void* itf, uint32_t method, Reader& in, Writer& out) { return stub(static_cast<I*>(itf), method, in, out); },
      std::vector<uint32_t>(immediate)};
}

template <class I, class P>
void RegisterInterface(HRESULT (*stub)(I*, uint32_t, Reader&, Writer&), std::initializer_list<uint32_t> immediate = {}) {
  RegisterInterface(MakeInterfaceKit<I, P>(stub, immediate));
}

// True when p is a proxy of an object in another process.
bool IsProxy(IUnknown* p);

// For a proxy of an object in a program this process started (a local
// server, or the remote shell of a remote one): waits up to timeoutMs for
// that program to end and be reaped, and puts its wait status (as waitpid
// reports it) into *status. False when p is no such proxy, or the program
// still runs when the time is up. Tells a caller whose call failed as
// disconnected how its server ended.
bool WaitPeerProcessEnd(IUnknown* p, int64_t timeoutMs, int* status);
// A wait status in an operator's words: "killed by signal 9", "exit 3".
std::string DescribeProcessEnd(int status);

// For a proxy of an object on another host: true, as the program this
// process started for it is the remote shell that relays it, whose wait
// status (WaitPeerProcessEnd) is the shell's: com::DescribeRemoteServerEnd
// reads it. False for any other p.
bool PeerIsRelayed(IUnknown* p);

// For a proxy whose channel this process gave up on while its peer may have
// lived - the peer did not answer for the call time-out, or a reply of it
// was lost, and a program started for it was killed for that - why, in an
// operator's words ("did not answer for 60 s"); "" otherwise. Tells a caller
// whose call failed as disconnected that the end was this side's doing.
std::string PeerGivenUpReason(IUnknown* p);

// For a proxy of an object in a program this process started: ends that
// program at once (SIGKILL) and closes the channel, so that every call on
// it, pending or later, fails with RPC_E_DISCONNECTED; from then on
// PeerGivenUpReason answers reason ("the run was ended at once"). False
// when p is no such proxy. The program itself is reaped as when it dies.
bool EndPeerProcess(IUnknown* p, const std::string& reason);

// For a proxy: asks the process at the other end whether it is there (the
// question a waiting call asks now and then, which its channel's reader
// answers at once, whatever its calls are doing) and waits up to timeoutMs
// for a word of it. False when none came in time (it is stopped, or hangs),
// when its channel has closed, or when p is no proxy. Tells a caller that
// waits for a long call whether the peer is alive before it gives up on it.
bool PeerAnswers(IUnknown* p, int64_t timeoutMs);

}  // namespace com::rpc
