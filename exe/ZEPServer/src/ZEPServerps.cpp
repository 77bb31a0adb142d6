// Proxies and stubs of the main object's interfaces, on the runtime's
// marshalling kit. Methods are numbered from 1 in declaration order.
#include <mutex>

#include "ZEPServerInterfaces.h"
#include "comrt/bstr.h"
#include "comrt/rpc.h"

namespace {

using com::rpc::Reader;
using com::rpc::Writer;

void WriteText(Writer& w, const std::string& prmText) { w.Text(prmText); }

// The order of fields here must match ReadMetaInfo field for field, and each vector is preceded by
// its size. For example, one class with two attributes and no keys writes 1, the class's six
// fields, 2, two attribute records, 0, 0, then the count of services.
void WriteMetaInfo(Writer& w, const ZEPMetaInfo& m) {
  w.Count(m.ClassesInfo.size());
  for (const ZEPClassInfo& c : m.ClassesInfo) {
    WriteText(w, c.Name);
    w.I32(c.Level);
    w.I32(c.Type);
    w.Bool(c.Abstract);
    w.I32(c.Access);
    w.I32(c.Capability);
    w.Count(c.AttributesInfo.size());
    for (const ZEPAttributeInfo& a : c.AttributesInfo) {
      WriteText(w, a.Name);
      WriteText(w, a.Type);
      w.I32(a.Access);
      WriteText(w, a.VectorClass);
    }
    w.Count(c.ForeignKeysInfo.size());
    for (const ZEPForeignKeyInfo& f : c.ForeignKeysInfo) {
      WriteText(w, f.Name);
      WriteText(w, f.ForeignClass);
    }
    w.Count(c.WriteKeysInfo.size());
    for (const ZEPWriteKeyInfo& k : c.WriteKeysInfo) {
      WriteText(w, k.Title);
      WriteText(w, k.Name);
      WriteText(w, k.Type);
      w.I32(k.ParentIndex);
    }
  }
  w.Count(m.ServicesInfo.size());
  for (const ZEPServiceInfo& s : m.ServicesInfo) {
    WriteText(w, s.Name);
    w.Bool(s.Asynchronous);
    w.Count(s.ParamsInfo.size());
    for (const ZEPServiceParamInfo& p : s.ParamsInfo) {
      WriteText(w, p.Name);
      WriteText(w, p.Value);
      w.I32(p.Type);
      w.I32(p.Direction);
    }
  }
}

// Each vector is resized to the count read before it is filled, so whatever the target held before
// is replaced.
void ReadMetaInfo(Reader& r, ZEPMetaInfo& m) {
  m.ClassesInfo.resize(r.Count());
  for (ZEPClassInfo& c : m.ClassesInfo) {
    c.Name = r.Text();
    c.Level = r.I32();
    c.Type = r.I32();
    c.Abstract = r.Bool();
    c.Access = r.I32();
    c.Capability = r.I32();
    c.AttributesInfo.resize(r.Count());
    for (ZEPAttributeInfo& a : c.AttributesInfo) {
      a.Name = r.Text();
      a.Type = r.Text();
      a.Access = r.I32();
      a.VectorClass = r.Text();
    }
    c.ForeignKeysInfo.resize(r.Count());
    for (ZEPForeignKeyInfo& f : c.ForeignKeysInfo) {
      f.Name = r.Text();
      f.ForeignClass = r.Text();
    }
    c.WriteKeysInfo.resize(r.Count());
    for (ZEPWriteKeyInfo& k : c.WriteKeysInfo) {
      k.Title = r.Text();
      k.Name = r.Text();
      k.Type = r.Text();
      k.ParentIndex = r.I32();
    }
  }
  m.ServicesInfo.resize(r.Count());
  for (ZEPServiceInfo& s : m.ServicesInfo) {
    s.Name = r.Text();
    s.Asynchronous = r.Bool();
    s.ParamsInfo.resize(r.Count());
    for (ZEPServiceParamInfo& p : s.ParamsInfo) {
      p.Name = r.Text();
      p.Value = r.Text();
      p.Type = r.I32();
      p.Direction = r.I32();
    }
  }
}

// Each method sends its number and its inputs; the optional second lambda reads the reply. The
// numbers must equal the cases of MainStub.
class MainProxy final : public com::rpc::InterfaceProxy<IZEPServerMain> {
 public:
  using InterfaceProxy::InterfaceProxy;
  HRESULT Init(BSTR InitStr) override { return Call(1, [&](Writer& w) { w.Str(InitStr); }); }
  HRESULT Execute(BSTR Profile) override { return Call(2, [&](Writer& w) { w.Str(Profile); }); }
  HRESULT GetMetaInformation(int32_t CompInstanceId, ZEPMetaInfo* MetaInfo) override {
    // A null out-pointer is refused here, and no call is sent.
    if (MetaInfo == nullptr) return E_POINTER;
    return Call(3, [&](Writer& w) { w.I32(CompInstanceId); }, [&](Reader& r) { ReadMetaInfo(r, *MetaInfo); });
  }
  HRESULT GetMetaInformationByName(BSTR CompInstanceName, ZEPMetaInfo* MetaInfo) override {
    if (MetaInfo == nullptr) return E_POINTER;
    return Call(4, [&](Writer& w) { w.Str(CompInstanceName); }, [&](Reader& r) { ReadMetaInfo(r, *MetaInfo); });
  }
  HRESULT get_ThreadName(uint32_t prmId, BSTR* prmServerName) override {
    if (prmServerName == nullptr) return E_POINTER;
    // Detach hands the reply's BSTR to the caller, who then owns it.
    return Call(5, [&](Writer& w) { w.U32(prmId); }, [&](Reader& r) { *prmServerName = r.Str().Detach(); });
  }
  HRESULT AbortExecution() override { return Call(6); }
  HRESULT ValidateScript(BSTR prmCode, BSTR* prmError) override {
    if (prmError == nullptr) return E_POINTER;
    // A check that found nothing leaves the caller's text as it was.
    return Call(7, [&](Writer& w) { w.Str(prmCode); },
                [&](Reader& r) {
                  com::Bstr error = r.Str();
                  // The stub always sends the error text, even a null one, so only this test keeps
                  // the caller's text.
                  if (!error.IsNull()) *prmError = error.Detach();
                });
  }
  HRESULT GetVersionInfo(BSTR* prmVersionInfo) override {
    if (prmVersionInfo == nullptr) return E_POINTER;
    return Call(8, {}, [&](Reader& r) { *prmVersionInfo = r.Str().Detach(); });
  }
  HRESULT IsRunning(VARIANT_BOOL* prmIsRunning) override {
    if (prmIsRunning == nullptr) return E_POINTER;
    // Any value read as true is stored as 1, as the interface writes its VARIANT_BOOLs.
    return Call(9, {}, [&](Reader& r) { *prmIsRunning = r.Bool() ? 1 : 0; });
  }
  HRESULT GetJobId(int32_t* prmJobId) override {
    if (prmJobId == nullptr) return E_POINTER;
    return Call(10, {}, [&](Reader& r) { *prmJobId = r.I32(); });
  }
  HRESULT GetInternalVersion(int32_t* prmVersionId) override {
    if (prmVersionId == nullptr) return E_POINTER;
    return Call(11, {}, [&](Reader& r) { *prmVersionId = r.I32(); });
  }
};

// The inputs are read and in.Ok() is checked before the object is called, so short or damaged data
// gives RPC_X_BAD_STUB_DATA and no call is made. Replies are written even when the call failed, so
// the proxy's reader always finds the layout it expects.
HRESULT MainStub(IZEPServerMain* obj, uint32_t method, Reader& in, Writer& out) {
  switch (method) {
    case 1:
    // Init and Execute share one layout: a single text.
    case 2: {
      com::Bstr text = in.Str();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      return method == 1 ? obj->Init(text.GetBSTR()) : obj->Execute(text.GetBSTR());
    }
    case 3:
    case 4: {
      int32_t id = 0;
      com::Bstr name;
      // Method 3 carries an id and method 4 a name; the other field keeps its default.
      if (method == 3) {
        id = in.I32();
      } else {
        name = in.Str();
      }
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      ZEPMetaInfo info;
      const HRESULT hr = method == 3 ? obj->GetMetaInformation(id, &info)
                                     : obj->GetMetaInformationByName(name.GetBSTR(), &info);
      // The meta information is written whatever hr is; after a failure the reply carries whatever
      // the call left in info, which may be empty.
      WriteMetaInfo(out, info);
      return hr;
    }
    case 5: {
      const uint32_t id = in.U32();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      com::Bstr name;
      const HRESULT hr = obj->get_ThreadName(id, name.GetAddress());
      out.Str(name.GetBSTR());
      return hr;
    }
    // AbortExecution takes no inputs, so there is no input to check.
    case 6: return obj->AbortExecution();
    case 7: {
      com::Bstr code = in.Str();
      if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
      com::Bstr error;
      const HRESULT hr = obj->ValidateScript(code.GetBSTR(), error.GetAddress());
      out.Str(error.GetBSTR());
      return hr;
    }
    case 8: {
      com::Bstr text;
      const HRESULT hr = obj->GetVersionInfo(text.GetAddress());
      out.Str(text.GetBSTR());
      return hr;
    }
    case 9: {
      // The value starts at 0, so a call that does not set it replies false.
      VARIANT_BOOL running = 0;
      const HRESULT hr = obj->IsRunning(&running);
      out.Bool(running);
      return hr;
    }
    case 10:
    case 11: {
      // The value starts at 0, so a call that does not set it sends 0.
      int32_t value = 0;
      const HRESULT hr = method == 10 ? obj->GetJobId(&value) : obj->GetInternalVersion(&value);
      out.I32(value);
      return hr;
    }
    default: break;
  }
  // Any number outside 1 to 11, such as 0 or 12, lands here.
  return RPC_E_INVALIDMETHOD;
}

class EventsProxy final : public com::rpc::InterfaceProxy<IZEPServerMainEvents> {
 public:
  using InterfaceProxy::InterfaceProxy;
  HRESULT OnOutput(int32_t prmId, int32_t prmError, BSTR prmText) override {
    return Call(1, [&](Writer& w) {
      w.I32(prmId);
      w.I32(prmError);
      w.Str(prmText);
    });
  }
};

// Events have one method and no reply data, so the output writer is left unused.
HRESULT EventsStub(IZEPServerMainEvents* obj, uint32_t method, Reader& in, Writer&) {
  if (method != 1) return RPC_E_INVALIDMETHOD;
  const int32_t id = in.I32();
  const int32_t kind = in.I32();
  com::Bstr text = in.Str();
  if (!in.Ok()) return RPC_X_BAD_STUB_DATA;
  return obj->OnOutput(id, kind, text.GetBSTR());
}

}  // namespace

void ZEPRegisterServerProxies() {
  // call_once registers both kits exactly once, even when several threads make the first call
  // together; later calls return at once.
  static std::once_flag once;
  std::call_once(once, [] {
    com::rpc::RegisterInterface<IZEPServerMain, MainProxy>(&MainStub);
    com::rpc::RegisterInterface<IZEPServerMainEvents, EventsProxy>(&EventsStub);
  });
}
