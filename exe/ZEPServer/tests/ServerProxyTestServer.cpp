// A stand-in server for the proxy tests: serves a main object (multithreaded)
// or, with -slave, a slave object (single-threaded) whose methods report
// what arrived through the callback.  With SERVERPS_PID_DIR set it leaves a
// pid file there. SERVERPS_NULL_REPLY stands for a server at fault, whose
// reply says S_OK without the interface asked for: "object" (the
// activation), "point" (FindConnectionPoint).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "ZEPServerInterfaces.h"
#include "comrt/com.h"
#include "comrt/localserver.h"
#include "comrt/object.h"
#include "comrt_testing/ServerPidFiles.h"

namespace {

// Count of live served objects; the last one to end posts the quit that stops the message loop in
// main, so the process exits once its client lets go.
std::atomic<int> gObjects{0};

class Counted {
 protected:
  Counted() { ++gObjects; }
  ~Counted() {
    // Decrement and test in one atomic step, so only one destructor can see zero and post the
    // quit.
    if (--gObjects == 0) com::PostQuitMessage(0);
  }
};

// Null maps to "(null)" so a test can tell null from empty; building from SysStringLen keeps
// embedded zero bytes.
std::string Text(BSTR b) { return b ? std::string(b, SysStringLen(b)) : std::string("(null)"); }

// True only when SERVERPS_NULL_REPLY equals this exact word, so each fault is switched on by
// itself.
bool NullReply(const char* prmWhat) {
  const char* reply = std::getenv("SERVERPS_NULL_REPLY");
  return reply != nullptr && std::string(reply) == prmWhat;
}

class TestMain final : public com::Object<IZEPServerMain, IConnectionPointContainer, ISupportErrorInfo>, Counted {
 public:
  // Error info is offered only for IZEPServerMain, which lets the SetError in Execute reach the
  // client.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IZEPServerMain ? S_OK : S_FALSE; }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  // The out pointer is cleared first, so the refusal and the "point" fault both hand back null;
  // the fault still says S_OK.
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
    *ppCP = nullptr;
    if (riid != IID_IZEPServerMainEvents) return CONNECT_E_NOCONNECTION;
    if (NullReply("point")) return S_OK;
    // AddRef before handing the embedded point out, because the caller releases what it gets.
    events_.AddRef();
    *ppCP = &events_;
    return S_OK;
  }

  // The main object lives in a multithreaded apartment, so Init and GetVersionInfo can overlap;
  // the mutex guards init_.
  HRESULT Init(BSTR InitStr) override {
    std::lock_guard lock(mutex_);
    init_ = Text(InitStr);
    return S_OK;
  }
  // "fail" answers E_FAIL with error info. Any other profile fires two events before returning,
  // one with text and one with a null text, so a sink has both lines once Execute returns.
  HRESULT Execute(BSTR Profile) override {
    if (Text(Profile) == "fail")
      return com::SetError(E_FAIL, "The profile fail does not exist", "ZEPServer.ZEPServerMain", IID_IZEPServerMain);
    com::Bstr line("running " + Text(Profile));
    events_.Fire([&](IUnknown* sink) { return static_cast<IZEPServerMainEvents*>(sink)->OnOutput(0, 0, line.GetBSTR()); });
    events_.Fire([&](IUnknown* sink) { return static_cast<IZEPServerMainEvents*>(sink)->OnOutput(2, 1, nullptr); });
    return S_OK;
  }
  // Instance id 42 yields a first class named "Class42"; the by-name variant uses the given name
  // as it is.
  HRESULT GetMetaInformation(int32_t CompInstanceId, ZEPMetaInfo* MetaInfo) override {
    *MetaInfo = Meta("Class" + std::to_string(CompInstanceId));
    return S_OK;
  }
  HRESULT GetMetaInformationByName(BSTR CompInstanceName, ZEPMetaInfo* MetaInfo) override {
    *MetaInfo = Meta(Text(CompInstanceName));
    return S_OK;
  }
  // Id 0 answers S_OK with a null name, any other id "Slave <id>", which checks that a null out
  // string survives the trip.
  HRESULT get_ThreadName(uint32_t prmId, BSTR* prmServerName) override {
    *prmServerName = prmId == 0 ? nullptr : com::Bstr("Slave " + std::to_string(prmId)).Detach();
    return S_OK;
  }
  HRESULT AbortExecution() override {
    aborted_ = true;
    return S_OK;
  }
  // Null or empty code answers S_OK with a null error; any other code answers S_FALSE with a
  // message built from it.
  HRESULT ValidateScript(BSTR prmCode, BSTR* prmError) override {
    *prmError = prmCode && SysStringLen(prmCode) ? com::Bstr("syntax error in " + Text(prmCode)).Detach() : nullptr;
    return *prmError ? S_FALSE : S_OK;
  }
  HRESULT GetVersionInfo(BSTR* prmVersionInfo) override {
    std::lock_guard lock(mutex_);
    *prmVersionInfo = com::Bstr("init " + init_).Detach();
    return S_OK;
  }
  HRESULT IsRunning(VARIANT_BOOL* prmIsRunning) override {
    *prmIsRunning = aborted_ ? 0 : 1;  // written as 1: read as true
    return S_OK;
  }
  HRESULT GetJobId(int32_t* prmJobId) override {
    *prmJobId = -4711;
    return S_OK;
  }
  HRESULT GetInternalVersion(int32_t* prmVersionId) override {
    *prmVersionId = 2;
    return S_OK;
  }

 private:
  // Fixed metadata with nested lists: a first class with two attributes, one foreign key and one
  // write key, a second class with all lists empty, and one service with two parameters.
  static ZEPMetaInfo Meta(const std::string& name) {
    ZEPMetaInfo m;
    ZEPClassInfo c;
    c.Name = name;
    c.Level = 1;
    c.Type = cMainClass;
    c.Abstract = VARIANT_TRUE;
    c.Access = cAttrReadWrite;
    c.Capability = cIteratorSupport | cFastCountSupport;
    c.AttributesInfo = {{"ID", "Integer", cAttrRead, ""}, {"Lines", "Vector", cAttrReadWrite, "Line"}};
    c.ForeignKeysInfo = {{"FK_Customer", "Customer"}};
    c.WriteKeysInfo = {{"Key", "ID", "Integer", -1}};
    m.ClassesInfo = {c, ZEPClassInfo{"Empty", 2, cSubClass, VARIANT_FALSE, cAttrRead, 0, {}, {}, {}}};
    m.ServicesInfo = {{"Post", VARIANT_TRUE, {{"Amount", "10", cFloat, cParamInput}, {"Result", "", cString, cParamReturnValue}}}};
    return m;
  }

  com::ConnectionPoint events_{this, IID_IZEPServerMainEvents};
  std::mutex mutex_;
  std::string init_ = "(none)";
  // Atomic because AbortExecution and IsRunning can run on different threads of the multithreaded
  // apartment.
  std::atomic<bool> aborted_{false};
};

class TestSlave final : public com::Object<IZEPServerSlave, ISupportErrorInfo>, Counted {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IZEPServerSlave ? S_OK : S_FALSE; }

  // Stores the id and callback even when the callback is null, in which case Init answers
  // E_POINTER. The loop folds each byte in by xor then multiply, the same fold the test runs, so
  // one number shows the whole buffer arrived; Size 0 leaves the start value. The VARIANT_BOOLs
  // are printed as raw numbers, so the test sees the value that arrived.
  HRESULT Init(int32_t Id, IZEPServerSlaveCallback* CallBack, int32_t Size, unsigned char* ConfigBuffer, BSTR Language,
               int32_t Verbose, VARIANT_BOOL Console, VARIANT_BOOL Debug) override {
    id_ = Id;
    callback_ = CallBack;
    uint32_t sum = 2166136261u;
    for (int32_t i = 0; i < Size; ++i) sum = (sum ^ ConfigBuffer[i]) * 16777619u;
    char text[256];
    std::snprintf(text, sizeof text, "init id=%d size=%d sum=%08x language=%s verbose=%d console=%d debug=%d", Id,
                  Size, sum, Text(Language).c_str(), Verbose, Console, Debug);
    return callback_ ? callback_->Output(0, 0, Id, 0, com::Bstr(text).GetBSTR()) : E_POINTER;
  }
  HRESULT OpenConnection(int32_t CompInstId) override { return Report("open " + std::to_string(CompInstId)); }
  HRESULT CloseConnection(int32_t CompInstId) override { return Report("close " + std::to_string(CompInstId)); }
  // Calls the callback in a fixed order: one output, one transaction, a group of transactions, a
  // group of lines. The first failure is returned at once and skips the rest.
  HRESULT ExecuteAction(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId, int32_t InstId) override {
    if (!callback_) return E_POINTER;
    char text[128];
    std::snprintf(text, sizeof text, "action %d %u %d %d", ProfileActionId, ActionIndex, InstCplId, InstId);
    HRESULT hr = callback_->Output(ProfileActionId, static_cast<int32_t>(ActionIndex), id_, 1, com::Bstr(text).GetBSTR());
    if (FAILED(hr)) return hr;
    // The time value is 2^40 plus the action index, beyond 32 bits; index 4 gives 1099511627780.
    hr = callback_->LogTransaction(id_, VARIANT_TRUE, (int64_t{1} << 40) + ActionIndex, 3, 0,
                                   com::Bstr("note").GetBSTR(), nullptr, com::Bstr("target").GetBSTR());
    if (FAILED(hr)) return hr;
    // A group of rows: their order, every field, texts empty or with a zero byte.
    const ZEPTransactionInfo rows[] = {
        {id_, VARIANT_FALSE, -5, 2, -1, std::string("row\0one", 7), "", "dst"},
        {id_ + 1, VARIANT_TRUE, int64_t{1} << 41, 1, 4, "row two", "src", ""},
    };
    hr = callback_->LogTransactions(2, rows);
    if (FAILED(hr)) return hr;
    // A group of lines: their order, every field, texts empty or with a zero byte.
    const ZEPOutputInfo lines[] = {
        {ProfileActionId, -1, id_, 2, std::string("line\0one", 8)},
        {-7, 3, id_ + 1, 0, ""},
    };
    hr = callback_->OutputLines(2, lines);
    // Only a negative InstId goes on to wait; any other returns the last callback's result.
    if (FAILED(hr) || InstId >= 0) return hr;
    // A negative instance waits for SetAbort, which arrives while this runs.
    std::unique_lock lock(mutex_);
    // Only SetAbort, by setting aborted_ and notifying, ends the wait; after 60 seconds without it
    // the call answers E_FAIL. aborted_ is never reset, so later negative-InstId actions pass
    // straight through.
    if (!abortCv_.wait_for(lock, std::chrono::seconds(60), [&] { return aborted_; })) return E_FAIL;
    // The lock is released before the outgoing callback, so the mutex is not held across it.
    lock.unlock();
    return callback_->SetAbort(id_);
  }
  HRESULT SetAbort() override {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    abortCv_.notify_all();
    return S_OK;
  }

 private:
  // One output line, then a Ping; a failing Output skips the Ping.
  HRESULT Report(const std::string& what) {
    if (!callback_) return E_POINTER;
    HRESULT hr = callback_->Output(0, 0, id_, 0, com::Bstr(what).GetBSTR());
    return FAILED(hr) ? hr : callback_->Ping();
  }

  int32_t id_ = 0;
  com::Ptr<IZEPServerSlaveCallback> callback_;
  std::mutex mutex_;
  std::condition_variable abortCv_;
  bool aborted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // Flags are recognised in any position; other arguments are ignored.
  bool embedding = false, slave = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-Embedding") embedding = true;
    if (a == "-slave") slave = true;
  }
  // Under -Embedding the activation channel must be present, or the process exits with 1.
  if (embedding && !com::RequireActivationChannel(argv[0])) return 1;
  // The pid file is left before COM starts, so the test can wait for this process to end.
  comrt_testing::LeavePidFile("SERVERPS_PID_DIR");
  // A slave gets a single-threaded apartment, the main object a multithreaded one.
  CoInitializeEx(nullptr, slave ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED);
  ZEPRegisterServerProxies();
  // Aggregation is refused; the "object" fault answers S_OK with null. Release drops the creation
  // reference, so the object lives only through what QueryInterface handed out, and a failed
  // QueryInterface ends it at once.
  com::Ptr<IClassFactory> factory(com::MakeClassFactory([slave](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
                                    if (outer) return CLASS_E_NOAGGREGATION;
                                    if (NullReply("object")) {
                                      *ppv = nullptr;
                                      return S_OK;
                                    }
                                    IUnknown* o = slave ? static_cast<IZEPServerSlave*>(new TestSlave)
                                                        : static_cast<IUnknown*>(static_cast<IZEPServerMain*>(new TestMain));
                                    HRESULT hr = o->QueryInterface(riid, ppv);
                                    o->Release();
                                    return hr;
                                  }),
                                  false);
  uint32_t cookie = 0;
  // Single use keeps each process to one object; suspended registration takes no activations until
  // CoResumeClassObjects. Exit codes 4 and 5 tell the two failures apart.
  if (FAILED(CoRegisterClassObject(slave ? CLSID_ZEPServerSlave : CLSID_ZEPServerMain, factory, CLSCTX_LOCAL_SERVER,
                                   REGCLS_SINGLEUSE | REGCLS_SUSPENDED, &cookie)))
    return 4;
  factory = nullptr;
  if (FAILED(CoResumeClassObjects())) return 5;
  // Returns once the last object's destructor posts the quit.
  const int code = com::RunMessageLoop();
  CoRevokeClassObject(cookie);
  CoUninitialize();
  return code;
}
