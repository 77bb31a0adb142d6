// The output queues with a client sink in a second process that calls the
// main object back from OnOutput: a configuration release, which holds the
// main object's global lock while it drains the transaction log, must not
// wait for that sink.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ServerOutput.h"
#include "ZEPServerInterfaces.h"
#include "comrt/com.h"
#include "comrt/object.h"
#include "comrt/registry_classes.h"
#include "registry/RegistryKey.h"
#include "testsupport/ProcessTree.h"

namespace {

namespace fs = std::filesystem;

fs::path gDir;

class ClientEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/zepoutput-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    gDir = tmpl;
    ::setenv(registry::EnvironmentVariable(), (gDir / "registry.txt").c_str(), 1);
    registry::RegistryKey key;
    const std::string braced = com::GuidToString(CLSID_ZEPServerSlave);
    ASSERT_TRUE(
        registry::RegistryKey::Create(registry::Root::kClassesRoot, "CLSID\\" + braced + "\\LocalServer32", &key).Ok());
    ASSERT_TRUE(key.SetString("", std::string("\"") + SERVEROUTPUT_TESTCLIENT + "\"").Ok());
    ZEPRegisterServerProxies();
    com::UseRegistryClasses();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(gDir, ec);
  }
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

// The main object as far as these tests need it: the callback its slaves
// get (whose Ping takes the global lock, as the main object's own methods
// do), its events, and a job log of one open step. Counted: the client
// process's references may outlive the test's own.
class Main final : public ZEPServerOutputMain,
                   public com::Object<IZEPServerSlaveCallback, IConnectionPointContainer> {
 public:
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
    *ppCP = nullptr;
    if (riid != IID_IZEPServerMainEvents) return CONNECT_E_NOCONNECTION;
    events.AddRef();
    *ppCP = &events;
    return S_OK;
  }

  HRESULT LogTransaction(int32_t, VARIANT_BOOL, int64_t, int32_t, int32_t, BSTR, BSTR, BSTR) override { return S_OK; }
  HRESULT Output(int32_t, int32_t, int32_t, int32_t, BSTR) override { return S_OK; }
  HRESULT SetAbort(int32_t) override { return S_OK; }
  HRESULT Ping() override {
    pinged = true;
    std::lock_guard<std::recursive_mutex> guard(globalCSection);
    ++pings;
    return S_OK;
  }

  HRESULT Fire_OnOutput(int32_t prmId, int32_t prmError, BSTR prmText) override {
    return ZEPServerOutput::gFireOnOutput(events, prmId, prmError, prmText);
  }
  ZEPLogJobAction* GetLogActionP(int prmSlaveId) override {
    return prmSlaveId == 3 ? reinterpret_cast<ZEPLogJobAction*>(&rows) : nullptr;
  }
  ZEPLogJob* GetLogJobP(int) override { return nullptr; }
  void AddNote(ZEPLogJobAction&, const std::string&, int) override {}
  void AddNote(ZEPLogJob&, const std::string&, int) override {}
  bool WriteTransaction(ZEPLogJobAction&, const ZEPServerTransactionRow&) override {
    ++rows;
    return true;
  }
  void SetAbortExecution(int) override {}
  void SetAbortExecution() override { ++aborts; }

  com::ConnectionPoint events{static_cast<IConnectionPointContainer*>(this), IID_IZEPServerMainEvents};
  std::recursive_mutex globalCSection;
  std::atomic<bool> pinged{false};
  std::atomic<int> pings{0};
  std::atomic<int> rows{0};
  std::atomic<int> aborts{0};
};

TEST(ServerOutputAcrossProcesses, AReleaseDoesNotWaitForASinkThatCallsBack) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    com::Ptr<Main> held(new Main, false);
    Main& main = *held;
    com::Ptr<IZEPServerSlave> client;
    ASSERT_EQ(client.CreateInstance(CLSID_ZEPServerSlave, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    const com::Bstr language("ENU");
    ASSERT_EQ(client->Init(1, &main, 0, nullptr, language.GetBSTR(), 0, VARIANT_FALSE, VARIANT_FALSE), S_OK);
    ASSERT_EQ(main.events.ConnectionCount(), 1u);

    ZEPServerOutput output(&main);
    output.Start();
    const com::Bstr line("loading"), note("row");
    bool released;
    {
      std::unique_lock<std::recursive_mutex> global(main.globalCSection);  // the release holds it
      ASSERT_EQ(output.Output(-1, -1, 0, ZEPServerOutput::OutputOK, line.GetBSTR()), S_OK);
      for (int i = 0; i < 3000 && !main.pinged; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(main.pinged);  // the sink is now calling back, and waits for the lock
      output.LogTransaction(3, true, 1, 1, 0, note.GetBSTR(), nullptr, nullptr);
      auto release = std::async(std::launch::async, [&] { output.ReleaseLogging(); });
      released = release.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
      global.unlock();  // whatever happened, let the sink go on
      release.wait();
    }
    EXPECT_TRUE(released) << "the release waited for the client's sink";
    EXPECT_EQ(main.rows, 1);
    output.Flush();
    EXPECT_EQ(main.pings, 1);
    EXPECT_EQ(main.aborts, 0);

    output.Stop();
    EXPECT_EQ(main.events.Unadvise(1), S_OK);
    client = nullptr;
  }
  CoUninitialize();
}

}  // namespace
