// Proxies and stubs of the test interfaces, written on the marshalling kit.
#include "testiface.h"

#include <mutex>

#include "comrt/rpc.h"

namespace comtest {
namespace {

using com::rpc::Reader;
using com::rpc::Writer;

// Writes the record count, then each record's fields in this order: id, name, flag, value count
// and values. ReadRecords reads them back in the same order, so a change on one side must be made
// on the other.
void WriteRecords(Writer& w, const std::vector<TestRecord>& records) {
  w.Count(records.size());
  for (const TestRecord& r : records) {
    w.I32(r.id);
    w.Str(r.name.GetBSTR());
    w.Bool(r.flag);
    w.Count(r.values.size());
    for (int32_t v : r.values) w.I32(v);
  }
}

std::vector<TestRecord> ReadRecords(Reader& r) {
  // The argument to Count is a per-item byte size: 10 (4+1+1+4) for a record and 4 for each int32
  // value. The vector is sized from the count, and the loop then fills each element in place.
  std::vector<TestRecord> records(r.Count(4 + 1 + 1 + 4));
  for (TestRecord& rec : records) {
    rec.id = r.I32();
    rec.name = r.Str();
    rec.flag = r.Bool();
    rec.values.resize(r.Count(4));
    for (int32_t& v : rec.values) v = r.I32();
  }
  return records;
}

class CallbackProxy final : public com::rpc::InterfaceProxy<ITestCallback> {
 public:
  using InterfaceProxy::InterfaceProxy;
  // A null result is rejected with E_POINTER before any call is sent. Method 1 sends n and reads
  // one int32 back into *result.
  HRESULT Call(int32_t n, int32_t* result) override {
    if (!result) return E_POINTER;
    return ProxyBase::Call(1, [&](Writer& w) { w.I32(n); }, [&](Reader& r) { *result = r.I32(); });
  }
};

// Only method 1 is valid. The stub checks in.Ok() before calling the object, so a short request
// returns RPC_X_BAD_STUB_DATA and the object is never called. The result is written to the reply
// whatever hr is, and it stays 0 if the object leaves it unset.
HRESULT CallbackStub(ITestCallback* obj, uint32_t method, Reader& in, Writer& out) {
  if (method != 1) return RPC_E_INVALIDMETHOD;
  const int32_t n = in.I32();
  if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
  int32_t result = 0;
  HRESULT hr = obj->Call(n, &result);
  out.I32(result);
  return hr;
}

class EventsProxy final : public com::rpc::InterfaceProxy<ITestEvents> {
 public:
  using InterfaceProxy::InterfaceProxy;
  // This call passes no reply reader, because OnEvent has no out parameters; only the HRESULT
  // comes back.
  HRESULT OnEvent(int32_t index, BSTR text) override {
    return Call(1, [&](Writer& w) {
      w.I32(index);
      w.Str(text);
    });
  }
};

// The Writer has no name because OnEvent returns nothing but its HRESULT. The com::Bstr keeps the
// decoded text alive for the whole call.
HRESULT EventsStub(ITestEvents* obj, uint32_t method, Reader& in, Writer&) {
  if (method != 1) return RPC_E_INVALIDMETHOD;
  const int32_t index = in.I32();
  com::Bstr text = in.Str();
  if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
  return obj->OnEvent(index, text.GetBSTR());
}

// Method numbers 1 to 15 and the field order in each lambda must match the cases in ServerStub
// exactly.
class ServerProxy final : public com::rpc::InterfaceProxy<ITestServer> {
 public:
  using InterfaceProxy::InterfaceProxy;
  HRESULT Echo(int32_t i, uint32_t u, VARIANT_BOOL b, BSTR s, int32_t* io, uint32_t* uo, VARIANT_BOOL* bo,
               BSTR* so) override {
    // *so is cleared before the call, so it holds null unless the reply reader sets it. The reader
    // hands the decoded string to the caller with Detach.
    if (!io || !uo || !bo || !so) return E_POINTER;
    *so = nullptr;
    return Call(
        1,
        [&](Writer& w) {
          w.I32(i);
          w.U32(u);
          w.Bool(b);
          w.Str(s);
        },
        [&](Reader& r) {
          *io = r.I32();
          *uo = r.U32();
          *bo = r.Bool();
          *so = r.Str().Detach();
        });
  }
  HRESULT Buffer(int32_t size, const unsigned char* data, uint32_t* checksum, int32_t outSize, uint8_t seed,
                 std::vector<uint8_t>* out) override {
    // Size must not be negative. Data may be null only when size is 0; for example, (0, nullptr)
    // passes, but (5, nullptr) returns E_POINTER.
    if (!checksum || !out || size < 0 || (size > 0 && !data)) return E_POINTER;
    return Call(
        2,
        [&](Writer& w) {
          // Bytes writes the data together with its length, so no separate size field goes on the
          // wire. The stub recovers the size from the view it reads.
          w.Bytes(data, static_cast<size_t>(size));
          w.I32(outSize);
          w.U8(seed);
        },
        [&](Reader& r) {
          *checksum = r.U32();
          *out = r.Bytes();
        });
  }
  HRESULT Records(const std::vector<TestRecord>& in, std::vector<TestRecord>* out) override {
    if (!out) return E_POINTER;
    return Call(3, [&](Writer& w) { WriteRecords(w, in); }, [&](Reader& r) { *out = ReadRecords(r); });
  }
  // Only the request is encoded. The HRESULT that Fail answers reaches the caller as the return
  // value of Call.
  HRESULT Fail(HRESULT hr, BSTR description) override {
    return Call(4, [&](Writer& w) {
      w.Hr(hr);
      w.Str(description);
    });
  }
  HRESULT Sleep(uint32_t ms, VARIANT_BOOL* woken) override {
    if (!woken) return E_POINTER;
    return Call(5, [&](Writer& w) { w.U32(ms); }, [&](Reader& r) { *woken = r.Bool(); });
  }
  // Wake sends method 6 with no arguments and reads no reply payload.
  HRESULT Wake() override { return Call(6); }
  HRESULT CallBack(ITestCallback* cb, int32_t n, int32_t* result) override {
    if (!result) return E_POINTER;
    return Call(
        7,
        [&](Writer& w) {
          // The callback is sent as an interface reference. ServerStub gets it back with
          // in.Object<ITestCallback>().
          w.Object(cb);
          w.I32(n);
        },
        [&](Reader& r) { *result = r.I32(); });
  }
  HRESULT GetInfo(TestInfo* info) override {
    if (!info) return E_POINTER;
    // The empty writer means method 8 sends no arguments. The reader takes the TestInfo fields in
    // the order ServerStub writes them.
    return Call(8, {}, [&](Reader& r) {
      info->pid = r.U32();
      info->singleThreaded = r.Bool();
      info->onMainThread = r.Bool();
      info->createdAfterResume = r.Bool();
      info->sleepers = r.I32();
    });
  }
  HRESULT Fire(int32_t count) override {
    return Call(9, [&](Writer& w) { w.I32(count); });
  }
  HRESULT StartPartner(BSTR progId, uint32_t* partnerPid) override {
    if (!partnerPid) return E_POINTER;
    return Call(10, [&](Writer& w) { w.Str(progId); }, [&](Reader& r) { *partnerPid = r.U32(); });
  }
  HRESULT PartnerCall(int32_t n, int32_t* result) override {
    if (!result) return E_POINTER;
    return Call(11, [&](Writer& w) { w.I32(n); }, [&](Reader& r) { *result = r.I32(); });
  }
  HRESULT PartnerSleep(uint32_t ms) override {
    return Call(12, [&](Writer& w) { w.U32(ms); });
  }
  HRESULT ReleasePartner() override { return Call(13); }
  HRESULT Append(BSTR path, BSTR text) override {
    return Call(14, [&](Writer& w) {
      w.Str(path);
      w.Str(text);
    });
  }
  HRESULT CallBackAtOnce(ITestCallback* cb, int32_t n, int32_t* result, int32_t* sleepers) override {
    if (!result || !sleepers) return E_POINTER;
    return Call(
        15,
        [&](Writer& w) {
          w.Object(cb);
          w.I32(n);
        },
        [&](Reader& r) {
          *result = r.I32();
          *sleepers = r.I32();
        });
  }
};

// Each case decodes all of its inputs first and checks in.Ok() before calling the object, so a
// malformed request never reaches the server. Out values start from zero or false locals and are
// written to the reply even when the object returns a failure. Any method number without a case
// falls through to RPC_E_INVALIDMETHOD.
HRESULT ServerStub(ITestServer* obj, uint32_t method, Reader& in, Writer& out) {
  switch (method) {
    case 1: {
      const int32_t i = in.I32();
      const uint32_t u = in.U32();
      const VARIANT_BOOL b = in.Bool();
      com::Bstr s = in.Str();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      int32_t io = 0;
      uint32_t uo = 0;
      VARIANT_BOOL bo = VARIANT_FALSE;
      com::Bstr so;
      HRESULT hr = obj->Echo(i, u, b, s.GetBSTR(), &io, &uo, &bo, so.GetAddress());
      out.I32(io);
      out.U32(uo);
      out.Bool(bo);
      // so may still be null, as in the header's "a null text stays null"; its com::Bstr frees the
      // string after it has been written.
      out.Str(so.GetBSTR());
      return hr;
    }
    case 2: {
      // This is a std::string_view over the request bytes, not a copy, and it is passed straight
      // on to Buffer.
      std::string_view data = in.BytesView();
      const int32_t outSize = in.I32();
      const uint8_t seed = in.U8();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      uint32_t checksum = 0;
      std::vector<uint8_t> bytes;
      HRESULT hr = obj->Buffer(static_cast<int32_t>(data.size()), reinterpret_cast<const unsigned char*>(data.data()),
                               &checksum, outSize, seed, &bytes);
      out.U32(checksum);
      out.Bytes(bytes.data(), bytes.size());
      return hr;
    }
    case 3: {
      // ReadRecords itself does no error check, so in.Ok() is tested on the next line, once for
      // the whole list.
      std::vector<TestRecord> records = ReadRecords(in);
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      std::vector<TestRecord> result;
      HRESULT hr = obj->Records(records, &result);
      // The result list is encoded even if Records failed; in that case it is whatever the object
      // left in it, starting empty.
      WriteRecords(out, result);
      return hr;
    }
    case 4: {
      const HRESULT code = in.Hr();
      com::Bstr description = in.Str();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      return obj->Fail(code, description.GetBSTR());
    }
    case 5: {
      const uint32_t ms = in.U32();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      VARIANT_BOOL woken = VARIANT_FALSE;
      HRESULT hr = obj->Sleep(ms, &woken);
      out.Bool(woken);
      return hr;
    }
    case 6:
      // Wake and ReleasePartner (case 13) take no input, so they skip the in.Ok() check.
      return obj->Wake();
    case 7: {
      com::Ptr<ITestCallback> cb = in.Object<ITestCallback>();
      const int32_t n = in.I32();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      int32_t result = 0;
      HRESULT hr = obj->CallBack(cb, n, &result);
      out.I32(result);
      return hr;
    }
    case 8: {
      // The TestInfo defaults (0 and VARIANT_FALSE) are what the reply carries for any field that
      // GetInfo leaves unset.
      TestInfo info;
      HRESULT hr = obj->GetInfo(&info);
      out.U32(info.pid);
      out.Bool(info.singleThreaded);
      out.Bool(info.onMainThread);
      out.Bool(info.createdAfterResume);
      out.I32(info.sleepers);
      return hr;
    }
    case 9: {
      const int32_t count = in.I32();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      return obj->Fire(count);
    }
    case 10: {
      com::Bstr progId = in.Str();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      uint32_t pid = 0;
      HRESULT hr = obj->StartPartner(progId.GetBSTR(), &pid);
      out.U32(pid);
      return hr;
    }
    case 11: {
      const int32_t n = in.I32();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      int32_t result = 0;
      HRESULT hr = obj->PartnerCall(n, &result);
      out.I32(result);
      return hr;
    }
    case 12: {
      const uint32_t ms = in.U32();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      return obj->PartnerSleep(ms);
    }
    case 13:
      return obj->ReleasePartner();
    case 14: {
      com::Bstr path = in.Str();
      com::Bstr text = in.Str();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      return obj->Append(path.GetBSTR(), text.GetBSTR());
    }
    case 15: {
      // The callback reference is decoded before n, matching the order in which the proxy wrote
      // them.
      com::Ptr<ITestCallback> cb = in.Object<ITestCallback>();
      const int32_t n = in.I32();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      int32_t result = 0;
      int32_t sleepers = 0;
      HRESULT hr = obj->CallBackAtOnce(cb, n, &result, &sleepers);
      out.I32(result);
      out.I32(sleepers);
      return hr;
    }
  }
  // Reached only by a method number that has no case above.
  return RPC_E_INVALIDMETHOD;
}

}  // namespace

void RegisterTestKits() {
  // call_once makes the three registrations run once per process, even if several threads call
  // this function.
  static std::once_flag once;
  // The list {6, 15} given for ITestServer marks Wake and CallBackAtOnce as methods that answer at
  // once even while a single-threaded server is busy.
  std::call_once(once, [] {
    com::rpc::RegisterInterface<ITestCallback, CallbackProxy>(CallbackStub);
    com::rpc::RegisterInterface<ITestEvents, EventsProxy>(EventsStub);
    // Wake and CallBackAtOnce answer at once even while a single-threaded
    // server is busy.
    com::rpc::RegisterInterface<ITestServer, ServerProxy>(ServerStub, {6, 15});
  });
}

}  // namespace comtest
