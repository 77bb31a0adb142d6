// The server program of the out-of-process tests.  Its switches say how it
// behaves: -sta (single-threaded apartment), -resume-after <ms>, -nogreet
// (registers, never resumes), -exitnow (ends at once with code 3),
// -badframe (sends its client an oversized frame), -suspend (resumes, then
// suspends its class objects again 300 ms later).  With COMTEST_PID_DIR
// set it leaves a file named by its pid there, so tests can check that no
// server outlives them.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "comrt/com.h"
#include "comrt/localserver.h"
#include "comrt/object.h"
#include "comrt/registry_classes.h"
#include "comrt_testing/ServerPidFiles.h"
#include "testiface.h"

namespace {

using namespace comtest;

std::atomic<int> gObjects{0};
uint32_t gCookies[3] = {};
std::atomic<bool> gResumed{false};
bool gSingleThreaded = false;
std::thread::id gMainThread;

std::mutex gSleepMutex;
std::condition_variable gSleepCv;
int gSleepers = 0;
uint64_t gWakeups = 0;

uint32_t Checksum(const unsigned char* data, size_t size) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

class TimesThree final : public com::Object<ITestCallback> {
 public:
  HRESULT Call(int32_t n, int32_t* result) override {
    *result = n * 3;
    return S_OK;
  }
};

class TestServerObject final : public com::Object<ITestServer, IConnectionPointContainer, ISupportErrorInfo> {
 public:
  TestServerObject() : createdAfterResume_(gResumed.load()) { ++gObjects; }
  ~TestServerObject() override {
    partner_ = nullptr;
    // The last object gone: the server has nothing more to do.
    if (--gObjects == 0) com::PostQuitMessage(0);
  }


  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_ITestServer ? S_OK : S_FALSE; }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
    return com::MakeConnectionPointEnum({&events_, &callbacks_}, ppEnum);
  }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    com::ConnectionPoint* point = riid == IID_ITestEvents     ? &events_
                                  : riid == IID_ITestCallback ? &callbacks_
                                                              : nullptr;
    if (!point) return CONNECT_E_NOCONNECTION;
    point->AddRef();
    *ppCP = point;
    return S_OK;
  }

  HRESULT Echo(int32_t i, uint32_t u, VARIANT_BOOL b, BSTR s, int32_t* io, uint32_t* uo, VARIANT_BOOL* bo,
               BSTR* so) override {
    *io = i;
    *uo = u;
    *bo = b ? VARIANT_TRUE : VARIANT_FALSE;
    *so = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
    return S_OK;
  }
  HRESULT Buffer(int32_t size, const unsigned char* data, uint32_t* checksum, int32_t outSize, uint8_t seed,
                 std::vector<uint8_t>* out) override {
    if (outSize < 0) return E_INVALIDARG;
    *checksum = Checksum(data, static_cast<size_t>(size));
    out->resize(static_cast<size_t>(outSize));
    for (size_t i = 0; i < out->size(); ++i) (*out)[i] = static_cast<uint8_t>(seed + i * 7);
    return S_OK;
  }
  HRESULT Records(const std::vector<TestRecord>& in, std::vector<TestRecord>* out) override {
    out->assign(in.rbegin(), in.rend());
    for (TestRecord& r : *out)
      for (int32_t& v : r.values) v *= 2;
    return S_OK;
  }
  HRESULT Fail(HRESULT hr, BSTR description) override {
    return com::SetError(hr, com::Bstr(description, true).str(), "ComTest.Server", IID_ITestServer);
  }
  HRESULT Sleep(uint32_t ms, VARIANT_BOOL* woken) override {
    std::unique_lock lock(gSleepMutex);
    const uint64_t start = gWakeups;
    ++gSleepers;
    const bool w = gSleepCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return gWakeups != start; });
    --gSleepers;
    *woken = w ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT Wake() override {
    std::lock_guard lock(gSleepMutex);
    if (gSleepers == 0) return S_FALSE;
    ++gWakeups;
    gSleepCv.notify_all();
    return S_OK;
  }
  HRESULT CallBack(ITestCallback* cb, int32_t n, int32_t* result) override {
    if (!cb) return E_POINTER;
    return cb->Call(n, result);
  }
  HRESULT CallBackAtOnce(ITestCallback* cb, int32_t n, int32_t* result, int32_t* sleepers) override {
    {
      std::lock_guard lock(gSleepMutex);
      *sleepers = gSleepers;
    }
    return CallBack(cb, n, result);
  }
  HRESULT GetInfo(TestInfo* info) override {
    info->pid = static_cast<uint32_t>(::getpid());
    info->singleThreaded = gSingleThreaded ? VARIANT_TRUE : VARIANT_FALSE;
    info->onMainThread = std::this_thread::get_id() == gMainThread ? VARIANT_TRUE : VARIANT_FALSE;
    info->createdAfterResume = createdAfterResume_ ? VARIANT_TRUE : VARIANT_FALSE;
    std::lock_guard lock(gSleepMutex);
    info->sleepers = gSleepers;
    return S_OK;
  }
  HRESULT Fire(int32_t count) override {
    HRESULT last = S_OK;
    for (int32_t i = 0; i < count; ++i) {
      com::Bstr text("event " + std::to_string(i));
      last = events_.Fire([&](IUnknown* sink) { return static_cast<ITestEvents*>(sink)->OnEvent(i, text.GetBSTR()); });
    }
    return last;
  }
  HRESULT StartPartner(BSTR progId, uint32_t* partnerPid) override {
    com::Ptr<ITestServer> partner;
    HRESULT hr = partner.CreateInstance(com::Bstr(progId, true).c_str(), nullptr, CLSCTX_LOCAL_SERVER);
    if (FAILED(hr)) return hr;
    TestInfo info;
    hr = partner->GetInfo(&info);
    if (FAILED(hr)) return hr;
    *partnerPid = info.pid;
    std::lock_guard lock(mutex_);
    partner_ = partner;
    return S_OK;
  }
  HRESULT PartnerCall(int32_t n, int32_t* result) override {
    com::Ptr<ITestServer> partner = Partner();
    if (!partner) return E_UNEXPECTED;
    com::Ptr<ITestCallback> cb(new TimesThree, false);
    return partner->CallBack(cb, n, result);
  }
  HRESULT PartnerSleep(uint32_t ms) override {
    com::Ptr<ITestServer> partner = Partner();
    if (!partner) return E_UNEXPECTED;
    VARIANT_BOOL woken;
    return partner->Sleep(ms, &woken);
  }
  HRESULT ReleasePartner() override {
    std::lock_guard lock(mutex_);
    partner_ = nullptr;
    return S_OK;
  }
  HRESULT Append(BSTR path, BSTR text) override {
    if (!path || !text) return E_POINTER;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return E_FAIL;
    const size_t size = SysStringLen(text);
    const bool written = ::write(fd, text, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return written ? S_OK : E_FAIL;
  }

 private:
  com::Ptr<ITestServer> Partner() {
    std::lock_guard lock(mutex_);
    return partner_;
  }

  const bool createdAfterResume_;
  com::ConnectionPoint events_{this, IID_ITestEvents};
  com::ConnectionPoint callbacks_{this, IID_ITestCallback};  // a second point, never fired
  std::mutex mutex_;
  com::Ptr<ITestServer> partner_;
};

}  // namespace

int main(int argc, char** argv) {
  bool embedding = false, noGreet = false, badFrame = false, suspend = false;
  int resumeAfterMs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-Embedding") embedding = true;
    else if (a == "-sta") gSingleThreaded = true;
    else if (a == "-nogreet") noGreet = true;
    else if (a == "-badframe") badFrame = true;
    else if (a == "-suspend") suspend = true;
    else if (a == "-exitnow") return 3;
    else if (a == "-resume-after" && i + 1 < argc) resumeAfterMs = std::atoi(argv[++i]);
  }
  if (embedding && !com::RequireActivationChannel(argv[0])) return 1;
  comrt_testing::LeavePidFile("COMTEST_PID_DIR");
  if (badFrame) {
    const unsigned char frame[4] = {0xFF, 0xFF, 0xFF, 0x7F};  // far above the limit
    if (::write(3, frame, 4) != 4) return 2;
    ::pause();
    return 0;
  }
  CoInitializeEx(nullptr, gSingleThreaded ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED);
  gMainThread = std::this_thread::get_id();
  RegisterTestKits();
  com::UseRegistryClasses();

  com::Ptr<IClassFactory> factory(com::MakeClassFactory([](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
                                    if (outer) return CLASS_E_NOAGGREGATION;
                                    // A process serves one object: its other classes go, so
                                    // that its own activations start other processes.
                                    for (uint32_t cookie : gCookies) CoRevokeClassObject(cookie);
                                    auto* o = new TestServerObject;
                                    HRESULT hr = o->QueryInterface(riid, ppv);
                                    o->Release();
                                    return hr;
                                  }),
                                  false);
  const CLSID classes[3] = {CLSID_TestServer, CLSID_TestStaServer, CLSID_TestLateServer};
  for (int i = 0; i < 3; ++i)
    if (FAILED(CoRegisterClassObject(classes[i], factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE | REGCLS_SUSPENDED,
                                     &gCookies[i])))
      return 4;
  factory = nullptr;
  if (noGreet) {
    for (;;) ::pause();  // the client gives up and ends this process
  }
  if (resumeAfterMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(resumeAfterMs));
  gResumed = true;
  // A client that has gone wakes every sleeper, so that a long call ends
  // with it even while it keeps the apartment's thread.
  com::SetClientGoneHandler([] {
    std::lock_guard lock(gSleepMutex);
    ++gWakeups;
    gSleepCv.notify_all();
  });
  if (FAILED(CoResumeClassObjects())) return 5;
  if (suspend) {
    // The client's activation arrives meanwhile: the order of its apartment
    // (-sta) alone keeps it from being served before the suspension.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CoSuspendClassObjects();
  }
  const int code = com::RunMessageLoop();
  // The channel's thread may still hear the client go: no call of the
  // handler outlives this point, and the sleepers' condition with it.
  com::SetClientGoneHandler({});
  com::WaitForLocalServers(30000);
  CoUninitialize();
  return code;
}
