// A client process for the output tests, in one of two roles.
//
// Started by COM ("-Embedding"): it serves a slave object whose Init
// connects a sink of its own to the events of the object it is handed
// (through that object's connection point container), as a client of the
// main object does; the sink calls the object back (Ping) from every
// OnOutput, as a client that asks the main object something while it
// handles an event.
//
// Started by a test with -Init and -Execute: a client of the main object,
// as zepclient is, whose sink fails one OnOutput call:
//
//   ZEPServerOutput_testclient -FailOnOutput:<n> | -FailOnText:<text>
//                              -Init:"<options>" -Execute:"<options>"
//
// -FailOnOutput:n fails its n-th call (the first is, as a rule, a line of
// the configuration load that Init starts); -FailOnText fails the first
// call whose text holds <text>. The failed call
// answers E_FAIL with the error description "The test sink refuses this
// line"; every other call answers S_OK. Every line is printed as
// "<tab>\t<kind>\t<text>", the failed call's lines too. Exit codes as
// zepclient's for a call: 0 when Init and Execute succeed, 4 when one fails
// (its HRESULT and description on standard error).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "ZEPServerInterfaces.h"
#include "comrt/com.h"
#include "comrt/errorinfo.h"
#include "comrt/localserver.h"
#include "comrt/object.h"
#include "comrt/registry_classes.h"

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

int ServeSlaveObject(const char* prmProgram, bool prmEmbedding) {
  if (prmEmbedding && !com::RequireActivationChannel(prmProgram)) return 1;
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

// --- The client of the main object ---

std::mutex gPrintMutex;

// Prints every line as zepclient does and fails the one call it is told to.
class FailingSink final : public com::Object<IZEPServerMainEvents> {
 public:
  FailingSink(long prmFailAt, std::string prmFailOn) : failAt(prmFailAt), failOn(std::move(prmFailOn)) {}

  HRESULT OnOutput(int32_t prmId, int32_t prmError, BSTR prmText) override {
    const std::string_view text = prmText != nullptr ? std::string_view(prmText, SysStringLen(prmText)) : "";
    std::string out;
    std::size_t start = 0;
    do {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      out += std::to_string(prmId) + "\t" + std::to_string(prmError) + "\t";
      out.append(text.substr(start, end - start));
      out += '\n';
      start = end + 1;
    } while (start < text.size());
    {
      std::lock_guard<std::mutex> guard(gPrintMutex);
      std::fwrite(out.data(), 1, out.size(), stdout);
      std::fflush(stdout);
    }
    bool fail = ++calls == failAt;
    if (!failOn.empty() && text.find(failOn) != std::string_view::npos && !failedOnText.exchange(true)) fail = true;
    if (!fail) return S_OK;
    return com::SetError(E_FAIL, "The test sink refuses this line");
  }

 private:
  const long failAt;
  const std::string failOn;
  std::atomic<long> calls{0};
  std::atomic<bool> failedOnText{false};
};

// The value of "-<name>:<value>" among the arguments; prmFound tells whether
// it was there.
std::string Argument(int argc, char** argv, const std::string& prmName, bool* prmFound = nullptr) {
  const std::string prefix = "-" + prmName + ":";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.compare(0, prefix.size(), prefix) == 0) {
      if (prmFound != nullptr) *prmFound = true;
      return arg.substr(prefix.size());
    }
  }
  if (prmFound != nullptr) *prmFound = false;
  return "";
}

// false, with the HRESULT and the error description on standard error,
// for a call that failed.
bool Succeeded(const char* prmWhat, HRESULT prmResult) {
  if (prmResult == S_OK || prmResult == S_FALSE) return true;
  const std::string description = com::TakeErrorDescription();
  std::lock_guard<std::mutex> guard(gPrintMutex);
  std::fprintf(stderr, "testclient: %s failed: 0x%08X%s%s\n", prmWhat, static_cast<unsigned>(prmResult),
               description.empty() ? "" : ": ", description.c_str());
  return false;
}

int RunAsClient(int argc, char** argv) {
  constexpr int kCallFailed = 4;
  const long failAt = std::atol(Argument(argc, argv, "FailOnOutput").c_str());
  const com::Bstr initText(Argument(argc, argv, "Init"));
  const com::Bstr executeText(Argument(argc, argv, "Execute"));
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  com::UseRegistryClasses();
  ZEPRegisterServerProxies();
  int code = 0;
  {
    CLSID clsid;
    com::Ptr<IZEPServerMain> server;
    com::Ptr<IConnectionPointContainer> container;
    com::Ptr<IConnectionPoint> point;
    com::Ptr<FailingSink> sink(new FailingSink(failAt, Argument(argc, argv, "FailOnText")), false);
    uint32_t cookie = 0;
    if (!Succeeded("Looking up the server", CLSIDFromProgID("ZEPServer.ZEPServerMain", &clsid)) ||
        !Succeeded("Starting the server", CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IZEPServerMain,
                                                           server.GetVoidAddress())) ||
        !Succeeded("Connecting", server->QueryInterface(IID_IConnectionPointContainer, container.GetVoidAddress())) ||
        !Succeeded("Connecting", container->FindConnectionPoint(IID_IZEPServerMainEvents, point.GetAddressOf())) ||
        !Succeeded("Connecting", point->Advise(static_cast<IZEPServerMainEvents*>(sink.Get()), &cookie)) ||
        !Succeeded("Init", server->Init(initText.GetBSTR()))) {
      code = kCallFailed;
    } else {
      if (!Succeeded("Execute", server->Execute(executeText.GetBSTR()))) code = kCallFailed;
    }
    if (point) point->Unadvise(cookie);
  }
  // The server this client started ends before the client does.
  com::WaitForLocalServers(30000);
  CoUninitialize();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  bool asClient = false;
  Argument(argc, argv, "Execute", &asClient);
  if (asClient) return RunAsClient(argc, argv);
  bool embedding = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "-Embedding") embedding = true;
  return ServeSlaveObject(argv[0], embedding);
}
