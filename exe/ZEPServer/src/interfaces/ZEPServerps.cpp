// ZEPServerps: proxies and stubs of the server's four interfaces, built on
// the COM-like runtime's marshalling kit.  Methods are numbered from 1 in
// their declaration order.
#include <mutex>
#include <vector>

#include "ZEPServerInterfaces.h"
#include "comrt/rpc.h"

namespace {

using com::rpc::Reader;
using com::rpc::Writer;

// The texts of the records are std::string: they travel as texts, never null.
void WriteMeta(Writer& w, const ZEPMetaInfo& m) {
  // Each list goes out as its count followed by its elements, classes first and then services.
  // ReadMeta reads the same fields in the same order, so a field added or moved here must change
  // there too, along with the minimum sizes kClassBytes to kParamBytes.
  w.Count(m.ClassesInfo.size());
  for (const ZEPClassInfo& c : m.ClassesInfo) {
    w.Text(c.Name);
    w.I32(c.Level);
    w.I32(c.Type);
    w.Bool(c.Abstract);
    w.I32(c.Access);
    w.I32(c.Capability);
    w.Count(c.AttributesInfo.size());
    for (const ZEPAttributeInfo& a : c.AttributesInfo) {
      w.Text(a.Name);
      w.Text(a.Type);
      w.I32(a.Access);
      w.Text(a.VectorClass);
    }
    w.Count(c.ForeignKeysInfo.size());
    for (const ZEPForeignKeyInfo& f : c.ForeignKeysInfo) {
      w.Text(f.Name);
      w.Text(f.ForeignClass);
    }
    w.Count(c.WriteKeysInfo.size());
    for (const ZEPWriteKeyInfo& k : c.WriteKeysInfo) {
      w.Text(k.Title);
      w.Text(k.Name);
      w.Text(k.Type);
      w.I32(k.ParentIndex);
    }
  }
  w.Count(m.ServicesInfo.size());
  for (const ZEPServiceInfo& s : m.ServicesInfo) {
    w.Text(s.Name);
    w.Bool(s.Asynchronous);
    w.Count(s.ParamsInfo.size());
    for (const ZEPServiceParamInfo& p : s.ParamsInfo) {
      w.Text(p.Name);
      w.Text(p.Value);
      w.I32(p.Type);
      w.I32(p.Direction);
    }
  }
}

// The fewest bytes each record takes on the wire (empty texts and lists).
constexpr size_t kClassBytes = 4 + 4 + 4 + 1 + 4 + 4 + 3 * 4, kAttributeBytes = 4 + 4 + 4 + 4,
                 kForeignKeyBytes = 4 + 4, kWriteKeyBytes = 4 * 4, kServiceBytes = 4 + 1 + 4, kParamBytes = 4 * 4;

// Mirrors WriteMeta field for field. Each Count call is given the fewest bytes one element takes.
// For example, kClassBytes is 33: an empty Name text (4), Level, Type (4 each), Abstract (1),
// Access, Capability (4 each), and three empty list counts (3 × 4).
void ReadMeta(Reader& r, ZEPMetaInfo* m) {
  // The vectors are sized from the count first and then filled in place. An element the reader
  // could not fill stays as the loop left it.
  m->ClassesInfo.resize(r.Count(kClassBytes));
  for (ZEPClassInfo& c : m->ClassesInfo) {
    c.Name = r.Text();
    c.Level = r.I32();
    c.Type = r.I32();
    c.Abstract = r.Bool();
    c.Access = r.I32();
    c.Capability = r.I32();
    c.AttributesInfo.resize(r.Count(kAttributeBytes));
    for (ZEPAttributeInfo& a : c.AttributesInfo) {
      a.Name = r.Text();
      a.Type = r.Text();
      a.Access = r.I32();
      a.VectorClass = r.Text();
    }
    c.ForeignKeysInfo.resize(r.Count(kForeignKeyBytes));
    for (ZEPForeignKeyInfo& f : c.ForeignKeysInfo) {
      f.Name = r.Text();
      f.ForeignClass = r.Text();
    }
    c.WriteKeysInfo.resize(r.Count(kWriteKeyBytes));
    for (ZEPWriteKeyInfo& k : c.WriteKeysInfo) {
      k.Title = r.Text();
      k.Name = r.Text();
      k.Type = r.Text();
      k.ParentIndex = r.I32();
    }
  }
  m->ServicesInfo.resize(r.Count(kServiceBytes));
  for (ZEPServiceInfo& s : m->ServicesInfo) {
    s.Name = r.Text();
    s.Asynchronous = r.Bool();
    s.ParamsInfo.resize(r.Count(kParamBytes));
    for (ZEPServiceParamInfo& p : s.ParamsInfo) {
      p.Name = r.Text();
      p.Value = r.Text();
      p.Type = r.I32();
      p.Direction = r.I32();
    }
  }
}

// --- IZEPServerMain ----------------------------------------------------------

class MainProxy final : public com::rpc::InterfaceProxy<IZEPServerMain> {
 public:
  using InterfaceProxy::InterfaceProxy;
  // Init and Execute each send one text. MainStub serves them in one shared case, methods 1 and 2.
  HRESULT Init(BSTR InitStr) override {
    return Call(1, [&](Writer& w) { w.Str(InitStr); });
  }
  HRESULT Execute(BSTR Profile) override {
    return Call(2, [&](Writer& w) { w.Str(Profile); });
  }
  HRESULT GetMetaInformation(int32_t CompInstanceId, ZEPMetaInfo* MetaInfo) override {
    // A null out-pointer is answered with E_POINTER before any call. The record is cleared first,
    // so a failed call does not hand back what the caller passed in.
    if (!MetaInfo) return E_POINTER;
    *MetaInfo = {};
    return Call(3, [&](Writer& w) { w.I32(CompInstanceId); }, [&](Reader& r) { ReadMeta(r, MetaInfo); });
  }
  HRESULT GetMetaInformationByName(BSTR CompInstanceName, ZEPMetaInfo* MetaInfo) override {
    if (!MetaInfo) return E_POINTER;
    *MetaInfo = {};
    return Call(4, [&](Writer& w) { w.Str(CompInstanceName); }, [&](Reader& r) { ReadMeta(r, MetaInfo); });
  }
  HRESULT get_ThreadName(uint32_t prmId, BSTR* prmServerName) override {
    if (!prmServerName) return E_POINTER;
    *prmServerName = nullptr;
    // The out text is set to null first, so the caller holds nothing if the call fails. Detach
    // hands the reply's BSTR to the caller, who then owns and must free it.
    return Call(5, [&](Writer& w) { w.U32(prmId); }, [&](Reader& r) { *prmServerName = r.Str().Detach(); });
  }
  HRESULT AbortExecution() override { return Call(6); }
  HRESULT ValidateScript(BSTR prmCode, BSTR* prmError) override {
    if (!prmError) return E_POINTER;
    *prmError = nullptr;
    return Call(7, [&](Writer& w) { w.Str(prmCode); }, [&](Reader& r) { *prmError = r.Str().Detach(); });
  }
  HRESULT GetVersionInfo(BSTR* prmVersionInfo) override {
    if (!prmVersionInfo) return E_POINTER;
    *prmVersionInfo = nullptr;
    // The empty braces send no arguments. Only the reply is read.
    return Call(8, {}, [&](Reader& r) { *prmVersionInfo = r.Str().Detach(); });
  }
  HRESULT IsRunning(VARIANT_BOOL* prmIsRunning) override {
    if (!prmIsRunning) return E_POINTER;
    return Call(9, {}, [&](Reader& r) { *prmIsRunning = r.Bool(); });
  }
  HRESULT GetJobId(int32_t* prmJobId) override {
    if (!prmJobId) return E_POINTER;
    return Call(10, {}, [&](Reader& r) { *prmJobId = r.I32(); });
  }
  HRESULT GetInternalVersion(int32_t* prmVersionId) override {
    if (!prmVersionId) return E_POINTER;
    return Call(11, {}, [&](Reader& r) { *prmVersionId = r.I32(); });
  }
};

// Reads the arguments of the given method number in the order its MainProxy method writes them,
// calls the object, then writes the out values. Numbers 1 to 11 follow the interface's declaration
// order. Any other number answers RPC_E_INVALIDMETHOD.
HRESULT MainStub(IZEPServerMain* obj, uint32_t method, Reader& in, Writer& out) {
  switch (method) {
    case 1:
    case 2: {
      com::Bstr text = in.Str();
      // Ok is checked after all arguments are read and before the object is called. A short or
      // malformed request therefore never reaches the object.
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      return method == 1 ? obj->Init(text.GetBSTR()) : obj->Execute(text.GetBSTR());
    }
    case 3:
    case 4: {
      int32_t id = 0;
      com::Bstr name;
      if (method == 3)
        id = in.I32();
      else
        name = in.Str();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      ZEPMetaInfo meta;
      HRESULT hr = method == 3 ? obj->GetMetaInformation(id, &meta) : obj->GetMetaInformationByName(name.GetBSTR(), &meta);
      // The record is written even when the call failed, so the reply always has the layout
      // ReadMeta expects. If the object left meta untouched, an empty record is sent: zero classes
      // and zero services.
      WriteMeta(out, meta);
      return hr;
    }
    case 5: {
      const uint32_t id = in.U32();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      com::Bstr name;
      // The name is written back whatever hr says. A null BSTR left by the object goes out through
      // out.Str as it stands.
      HRESULT hr = obj->get_ThreadName(id, name.GetAddress());
      out.Str(name.GetBSTR());
      return hr;
    }
    case 6:
      // AbortExecution reads nothing, so there is no request data to check.
      return obj->AbortExecution();
    case 7: {
      com::Bstr code = in.Str();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      com::Bstr error;
      HRESULT hr = obj->ValidateScript(code.GetBSTR(), error.GetAddress());
      out.Str(error.GetBSTR());
      return hr;
    }
    case 8: {
      com::Bstr version;
      HRESULT hr = obj->GetVersionInfo(version.GetAddress());
      out.Str(version.GetBSTR());
      return hr;
    }
    case 9: {
      VARIANT_BOOL running = VARIANT_FALSE;
      HRESULT hr = obj->IsRunning(&running);
      out.Bool(running);
      return hr;
    }
    case 10:
    case 11: {
      int32_t value = 0;
      // Methods 10 and 11 both answer one int32, which is 0 if the object does not set it.
      HRESULT hr = method == 10 ? obj->GetJobId(&value) : obj->GetInternalVersion(&value);
      out.I32(value);
      return hr;
    }
  }
  return RPC_E_INVALIDMETHOD;
}

// --- IZEPServerMainEvents ----------------------------------------------------

class MainEventsProxy final : public com::rpc::InterfaceProxy<IZEPServerMainEvents> {
 public:
  using InterfaceProxy::InterfaceProxy;
  // OnOutput is the one event: the id, the kind and the text, in that order, as MainEventsStub
  // reads them.
  HRESULT OnOutput(int32_t prmId, int32_t prmError, BSTR prmText) override {
    return Call(1, [&](Writer& w) {
      w.I32(prmId);
      w.I32(prmError);
      w.Str(prmText);
    });
  }
};

// The reply writer is unused because OnOutput has no out values.
HRESULT MainEventsStub(IZEPServerMainEvents* obj, uint32_t method, Reader& in, Writer&) {
  if (method != 1) return RPC_E_INVALIDMETHOD;
  const int32_t id = in.I32();
  const int32_t error = in.I32();
  com::Bstr text = in.Str();
  if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
  return obj->OnOutput(id, error, text.GetBSTR());
}

// --- IZEPServerSlave -------------------------------------------------------------

class SlaveProxy final : public com::rpc::InterfaceProxy<IZEPServerSlave> {
 public:
  using InterfaceProxy::InterfaceProxy;
  HRESULT Init(int32_t Id, IZEPServerSlaveCallback* CallBack, int32_t Size, unsigned char* ConfigBuffer, BSTR Language,
               int32_t Verbose, VARIANT_BOOL Console, VARIANT_BOOL Debug) override {
    // A negative Size, or a positive Size with no buffer, is refused here without any call. Size 0
    // with a null buffer is allowed and sends an empty byte block.
    if (Size < 0 || (Size > 0 && !ConfigBuffer)) return E_INVALIDARG;
    return Call(1, [&](Writer& w) {
      w.I32(Id);
      // The callback travels as an interface reference. SlaveStub rebuilds it with in.Object,
      // which gives the slave a way to call back into the main process.
      w.Object(CallBack);
      w.Bytes(ConfigBuffer, static_cast<size_t>(Size));
      w.Str(Language);
      w.I32(Verbose);
      w.Bool(Console);
      w.Bool(Debug);
    });
  }
  HRESULT OpenConnection(int32_t CompInstId) override {
    return Call(2, [&](Writer& w) { w.I32(CompInstId); });
  }
  HRESULT CloseConnection(int32_t CompInstId) override {
    return Call(3, [&](Writer& w) { w.I32(CompInstId); });
  }
  HRESULT ExecuteAction(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId, int32_t InstId) override {
    return Call(4, [&](Writer& w) {
      w.I32(ProfileActionId);
      w.U32(ActionIndex);
      w.I32(InstCplId);
      w.I32(InstId);
    });
  }
  // SetAbort and EndAtOnce carry no arguments. They are methods 5 and 6, the numbers named in the
  // list passed to RegisterInterface.
  HRESULT SetAbort() override { return Call(5); }
  HRESULT EndAtOnce() override { return Call(6); }
};

// Decodes the slave's methods in SlaveProxy's write order. As in MainStub, Ok is checked before
// any call on the object.
HRESULT SlaveStub(IZEPServerSlave* obj, uint32_t method, Reader& in, Writer&) {
  switch (method) {
    case 1: {
      const int32_t id = in.I32();
      com::Ptr<IZEPServerSlaveCallback> callback = in.Object<IZEPServerSlaveCallback>();
      // A std::string_view does not own its bytes, so Init gets a pointer into the reader's data
      // rather than a copy. The const_cast exists only because Init's parameter is not const.
      std::string_view buffer = in.BytesView();
      com::Bstr language = in.Str();
      const int32_t verbose = in.I32();
      const VARIANT_BOOL console = in.Bool();
      const VARIANT_BOOL debug = in.Bool();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      // Size is rebuilt from the view's length, so it always matches the bytes actually received.
      return obj->Init(id, callback, static_cast<int32_t>(buffer.size()),
                       reinterpret_cast<unsigned char*>(const_cast<char*>(buffer.data())), language.GetBSTR(), verbose,
                       console, debug);
    }
    case 2:
    case 3: {
      const int32_t id = in.I32();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      return method == 2 ? obj->OpenConnection(id) : obj->CloseConnection(id);
    }
    case 4: {
      const int32_t profileActionId = in.I32();
      const uint32_t actionIndex = in.U32();
      const int32_t instCplId = in.I32();
      const int32_t instId = in.I32();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      return obj->ExecuteAction(profileActionId, actionIndex, instCplId, instId);
    }
    case 5:
      return obj->SetAbort();
    case 6:
      // On an object that does not override EndAtOnce, this reaches the header's default, which
      // answers E_NOTIMPL.
      return obj->EndAtOnce();
  }
  return RPC_E_INVALIDMETHOD;
}

// --- IZEPServerSlaveCallback -----------------------------------------------------

class SlaveCallbackProxy final : public com::rpc::InterfaceProxy<IZEPServerSlaveCallback> {
 public:
  using InterfaceProxy::InterfaceProxy;
  HRESULT LogTransaction(int32_t prmId, VARIANT_BOOL prmCommit, int64_t prmDateTime, int32_t prmTrnType,
                         int32_t prmStatus, BSTR prmNote, BSTR prmSource, BSTR prmTarget) override {
    return Call(1, [&](Writer& w) {
      w.I32(prmId);
      w.Bool(prmCommit);
      w.I64(prmDateTime);
      w.I32(prmTrnType);
      w.I32(prmStatus);
      w.Str(prmNote);
      w.Str(prmSource);
      w.Str(prmTarget);
    });
  }
  HRESULT Output(int32_t prmJobId, int32_t prmJobActionId, int32_t prmTabId, int32_t prmType, BSTR prmText) override {
    return Call(2, [&](Writer& w) {
      w.I32(prmJobId);
      w.I32(prmJobActionId);
      w.I32(prmTabId);
      w.I32(prmType);
      w.Str(prmText);
    });
  }
  HRESULT SetAbort(int32_t prmSlaveId) override {
    return Call(3, [&](Writer& w) { w.I32(prmSlaveId); });
  }
  HRESULT Ping() override { return Call(4); }
  // Sends the whole group as one call, method 5, instead of the base class's one LogTransaction
  // per row. The texts are std::string and go out with Text.
  HRESULT LogTransactions(int32_t prmCount, const ZEPTransactionInfo* prmRows) override {
    if (prmCount < 0 || (prmCount > 0 && !prmRows)) return E_INVALIDARG;
    return Call(5, [&](Writer& w) {
      // The count goes first, because the stub sizes its vector from it before reading any row.
      w.Count(static_cast<size_t>(prmCount));
      for (int32_t i = 0; i < prmCount; ++i) {
        const ZEPTransactionInfo& row = prmRows[i];
        w.I32(row.Id);
        w.Bool(row.Commit);
        w.I64(row.DateTime);
        w.I32(row.TrnType);
        w.I32(row.Status);
        w.Text(row.Note);
        w.Text(row.Source);
        w.Text(row.Target);
      }
    });
  }
  HRESULT OutputLines(int32_t prmCount, const ZEPOutputInfo* prmLines) override {
    if (prmCount < 0 || (prmCount > 0 && !prmLines)) return E_INVALIDARG;
    return Call(6, [&](Writer& w) {
      w.Count(static_cast<size_t>(prmCount));
      for (int32_t i = 0; i < prmCount; ++i) {
        const ZEPOutputInfo& line = prmLines[i];
        w.I32(line.JobId);
        w.I32(line.JobActionId);
        w.I32(line.TabId);
        w.I32(line.Type);
        w.Text(line.Text);
      }
    });
  }
};

// The fewest bytes a row of LogTransactions, and a line of OutputLines, take
// on the wire (empty texts).
constexpr size_t kTransactionBytes = 4 + 1 + 8 + 4 + 4 + 3 * 4;
// kTransactionBytes is 33: Id 4, Commit 1, DateTime 8, TrnType 4, Status 4, and three empty texts
// of 4 each. kOutputLineBytes is 20: four int32 fields plus one empty text.
constexpr size_t kOutputLineBytes = 4 * 4 + 4;

// Decodes the callback's six methods in SlaveCallbackProxy's write order. The two group methods
// rebuild arrays of records before calling the object.
HRESULT SlaveCallbackStub(IZEPServerSlaveCallback* obj, uint32_t method, Reader& in, Writer&) {
  switch (method) {
    case 1: {
      const int32_t id = in.I32();
      const VARIANT_BOOL commit = in.Bool();
      const int64_t dateTime = in.I64();
      const int32_t trnType = in.I32();
      const int32_t status = in.I32();
      com::Bstr note = in.Str(), source = in.Str(), target = in.Str();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      return obj->LogTransaction(id, commit, dateTime, trnType, status, note.GetBSTR(), source.GetBSTR(),
                                 target.GetBSTR());
    }
    case 2: {
      const int32_t jobId = in.I32();
      const int32_t jobActionId = in.I32();
      const int32_t tabId = in.I32();
      const int32_t type = in.I32();
      com::Bstr text = in.Str();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      return obj->Output(jobId, jobActionId, tabId, type, text.GetBSTR());
    }
    case 3: {
      const int32_t slaveId = in.I32();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      return obj->SetAbort(slaveId);
    }
    case 4:
      return obj->Ping();
    case 5: {
      // Ok is checked once, after the whole loop. A truncated group is refused as a whole, and no
      // part of it is handed on.
      std::vector<ZEPTransactionInfo> rows(in.Count(kTransactionBytes));
      for (ZEPTransactionInfo& row : rows) {
        row.Id = in.I32();
        row.Commit = in.Bool();
        row.DateTime = in.I64();
        row.TrnType = in.I32();
        row.Status = in.I32();
        row.Note = in.Text();
        row.Source = in.Text();
        row.Target = in.Text();
      }
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      // The object gets the group in one call. An object keeping the header's default then takes
      // the rows one by one and stops at the first answer other than S_OK.
      return obj->LogTransactions(static_cast<int32_t>(rows.size()), rows.data());
    }
    case 6: {
      std::vector<ZEPOutputInfo> lines(in.Count(kOutputLineBytes));
      for (ZEPOutputInfo& line : lines) {
        line.JobId = in.I32();
        line.JobActionId = in.I32();
        line.TabId = in.I32();
        line.Type = in.I32();
        line.Text = in.Text();
      }
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      // Output lines are handled like the rows above: checked as a whole, then passed on in one
      // call.
      return obj->OutputLines(static_cast<int32_t>(lines.size()), lines.data());
    }
  }
  return RPC_E_INVALIDMETHOD;
}

// Registers the kits when the library is loaded.
[[maybe_unused]] const bool gRegistered = (ZEPRegisterServerProxies(), true);

}  // namespace

// std::call_once makes repeated or concurrent calls register only once. That is why both the
// load-time call through gRegistered and a client's explicit call are harmless.
void ZEPRegisterServerProxies() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each RegisterInterface call pairs an interface with its proxy class and its stub function.
    com::rpc::RegisterInterface<IZEPServerMain, MainProxy>(MainStub);
    com::rpc::RegisterInterface<IZEPServerMainEvents, MainEventsProxy>(MainEventsStub);
    // SetAbort only sets a flag, and EndAtOnce must end a run whose step does
    // not stop: neither waits behind a running ExecuteAction.
    com::rpc::RegisterInterface<IZEPServerSlave, SlaveProxy>(SlaveStub, {5, 6});
    // The callback interface is registered without a method list, like the two main-object
    // interfaces.
    com::rpc::RegisterInterface<IZEPServerSlaveCallback, SlaveCallbackProxy>(SlaveCallbackStub);
  });
}
