// A client process for the output tests. It serves a slave object whose
// Init connects a sink of its own to the events of the object it is handed
// (through that object's connection point container), as a client of the
// main object does; the sink calls the object back (Ping) from every
// OnOutput, as a client that asks the main object something while it
// handles an event.
#include <atomic>
#include <string>

#include "ZEPServerInterfaces.h"
#include "comrt/com.h"
#include "comrt/localserver.h"
#include "comrt/object.h"

namespace {

std::atomic<int> gObjects{0};

class Sink final : public com::Object<IZEPServerMainEvents> {
 public:
  explicit Sink(IZEPServerSlaveCallback* prmCallBack) : callBack(prmCallBack) {}
  HRESULT OnOutput(int32_t, int32_t, BSTR) override { return callBack->Ping(); }

 private:
  com::Ptr<IZEPServerSlaveCallback> callBack;
};

class Client final : public com::Object<IZEPServerSlave> {
 public:
  Client() { ++gObjects; }
  ~Client() override {
    if (--gObjects == 0) com::PostQuitMessage(0);
  }

  // Connects the sink; the test unadvises it before it lets go.
  HRESULT Init(int32_t, IZEPServerSlaveCallback* CallBack, int32_t, unsigned char*, BSTR, int32_t, VARIANT_BOOL,
               VARIANT_BOOL) override {
    if (CallBack == nullptr) return E_POINTER;
    com::Ptr<IConnectionPointContainer> container(CallBack);
    if (!container) return E_NOINTERFACE;
    com::Ptr<IConnectionPoint> point;
    HRESULT hr = container->FindConnectionPoint(IID_IZEPServerMainEvents, point.GetAddressOf());
    if (FAILED(hr)) return hr;
    com::Ptr<Sink> sink(new Sink(CallBack), false);
    uint32_t cookie = 0;
    return point->Advise(static_cast<IZEPServerMainEvents*>(sink.Get()), &cookie);
  }
  HRESULT OpenConnection(int32_t) override { return E_NOTIMPL; }
  HRESULT CloseConnection(int32_t) override { return E_NOTIMPL; }
  HRESULT ExecuteAction(int32_t, uint32_t, int32_t, int32_t) override { return E_NOTIMPL; }
  HRESULT SetAbort() override { return S_OK; }
};

}  // namespace

int main(int argc, char** argv) {
  bool embedding = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "-Embedding") embedding = true;
  if (embedding && !com::RequireActivationChannel(argv[0])) return 1;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ZEPRegisterServerProxies();
  com::Ptr<IClassFactory> factory(com::MakeClassFactory([](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
                                    if (outer) return CLASS_E_NOAGGREGATION;
                                    IUnknown* o = static_cast<IZEPServerSlave*>(new Client);
                                    HRESULT hr = o->QueryInterface(riid, ppv);
                                    o->Release();
                                    return hr;
                                  }),
                                  false);
  uint32_t cookie = 0;
  if (FAILED(CoRegisterClassObject(CLSID_ZEPServerSlave, factory, CLSCTX_LOCAL_SERVER,
                                   REGCLS_SINGLEUSE | REGCLS_SUSPENDED, &cookie)))
    return 4;
  factory = nullptr;
  if (FAILED(CoResumeClassObjects())) return 5;
  const int code = com::RunMessageLoop();
  CoRevokeClassObject(cookie);
  CoUninitialize();
  return code;
}
