// The server's four interfaces between real processes: every method with its
// arguments and results, the main object's events, the slave's callback
// during its calls, and SetAbort while ExecuteAction runs in a
// single-threaded slave.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RunProgram.h"
#include "ZEPServerInterfaces.h"
#include "comrt/com.h"
#include "comrt/object.h"
#include "comrt/registry_classes.h"
#include "comrt/rpc.h"
#include "comrt_testing/LocalServerRegistration.h"
#include "comrt_testing/ServerPidFiles.h"
#include "registry/RegistryKey.h"

namespace {

namespace fs = std::filesystem;

// gDir is the per-run temporary root; gPidDir under it gathers the pid files of the servers
// started.
fs::path gDir, gPidDir;

class ServerProxyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp replaces the X's, so each run gets its own folder.
    char tmpl[] = "/tmp/zepserverps-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    gDir = tmpl;
    gPidDir = gDir / "pids";
    fs::create_directories(gPidDir);
    ::setenv("SERVERPS_PID_DIR", gPidDir.c_str(), 1);
    ::setenv(registry::EnvironmentVariable(), (gDir / "registry.txt").c_str(), 1);
    // Quoted so a server path with blanks stays one program name on the command line.
    const std::string server = std::string("\"") + SERVERPS_TESTSERVER + "\"";
    comrt_testing::RegisterLocalServer(CLSID_ZEPServerMain, "ZEPServer.ZEPServerMain", server);
    comrt_testing::RegisterLocalServer(CLSID_ZEPServerSlave, "ZEPServer.ZEPServerSlave", server + " -slave");
    ZEPRegisterServerProxies();
    com::UseRegistryClasses();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(gDir, ec);
  }
};

// Registered during static initialisation, so gtest runs the environment's SetUp once before any
// test.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new ServerProxyEnvironment);

class ServerProxy : public ::testing::Test {
 protected:
  void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  // Each pid file found stands for a server started during the test; one still running after its
  // object is released fails the test. The file is removed so the next test does not wait for it
  // again.
  void TearDown() override {
    // Every server started ends once its object is released.
    for (pid_t pid : comrt_testing::ServerPids(gPidDir)) {
      EXPECT_TRUE(comrt_testing::WaitGone(pid)) << "server " << pid << " is still there";
      fs::remove(gPidDir / std::to_string(pid));
    }
    CoUninitialize();
  }
};

// The main process's side of a slave: records what the slave reports.
class Callback final : public com::Object<IZEPServerSlaveCallback, IZEPServerMainEvents> {
 public:
  HRESULT LogTransaction(int32_t prmId, VARIANT_BOOL prmCommit, int64_t prmDateTime, int32_t prmTrnType,
                         int32_t prmStatus, BSTR prmNote, BSTR prmSource, BSTR prmTarget) override {
    // VARIANT_BOOL is printed as a number, so a true commit shows as -1.
    Add("log " + std::to_string(prmId) + " " + std::to_string(prmCommit) + " " + std::to_string(prmDateTime) + " " +
        std::to_string(prmTrnType) + " " + std::to_string(prmStatus) + " " + Text(prmNote) + " " + Text(prmSource) +
        " " + Text(prmTarget));
    return S_OK;
  }
  HRESULT Output(int32_t prmJobId, int32_t prmJobActionId, int32_t prmTabId, int32_t prmType, BSTR prmText) override {
    Add("output " + std::to_string(prmJobId) + " " + std::to_string(prmJobActionId) + " " + std::to_string(prmTabId) +
        " " + std::to_string(prmType) + " " + Text(prmText));
    return S_OK;
  }
  HRESULT SetAbort(int32_t prmSlaveId) override {
    Add("abort " + std::to_string(prmSlaveId));
    return S_OK;
  }
  HRESULT Ping() override { return S_OK; }
  HRESULT OnOutput(int32_t prmId, int32_t prmError, BSTR prmText) override {
    Add("event " + std::to_string(prmId) + " " + std::to_string(prmError) + " " + Text(prmText));
    return S_OK;
  }

  // Returns a copy taken under the lock, safe to compare while calls still arrive.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  bool Has(const std::string& line) {
    std::lock_guard lock(mutex_);
    return HasLocked(line);
  }
  // Waits (at most a minute) for the line; whether it came.
  bool WaitFor(const std::string& line) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before the first wait, so a line already recorded returns at once.
    return added_.wait_for(lock, std::chrono::minutes(1), [&] { return HasLocked(line); });
  }

 private:
  static std::string Text(BSTR b) { return b ? std::string(b, SysStringLen(b)) : std::string("(null)"); }
  bool HasLocked(const std::string& line) const {
    for (const std::string& l : lines_)
      if (l == line) return true;
    return false;
  }
  // Notifies after the lock is released, so a woken waiter can take the lock without blocking on
  // it.
  void Add(std::string line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    added_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<std::string> lines_;
};

// The main object is made by program id, the slave by CLSID, so both activation routes are used.
// EXPECT rather than ASSERT because a helper returning a value cannot ASSERT; callers check the
// pointer.
com::Ptr<IZEPServerMain> StartMain() {
  com::Ptr<IZEPServerMain> main;
  EXPECT_EQ(main.CreateInstance("ZEPServer.ZEPServerMain", nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  return main;
}

com::Ptr<IZEPServerSlave> StartSlave() {
  com::Ptr<IZEPServerSlave> slave;
  EXPECT_EQ(slave.CreateInstance(CLSID_ZEPServerSlave, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  return slave;
}

TEST_F(ServerProxy, MainMethodsCarryTheirArgumentsAndResults) {
  com::Ptr<IZEPServerMain> main = StartMain();
  ASSERT_TRUE(main);
  EXPECT_TRUE(com::rpc::IsProxy(main));
  com::Bstr version;
  ASSERT_EQ(main->Init(nullptr), S_OK);
  ASSERT_EQ(main->GetVersionInfo(version.GetAddress()), S_OK);
  // A null Init string arrives as null, shown as "(null)".
  EXPECT_EQ(version, "init (null)");
  ASSERT_EQ(main->Init(com::Bstr("PROFILE=Nightly LANGUAGE=ENU").GetBSTR()), S_OK);
  ASSERT_EQ(main->GetVersionInfo(version.GetAddress()), S_OK);
  EXPECT_EQ(version, "init PROFILE=Nightly LANGUAGE=ENU");

  // Starts non-null, so the check below shows the null reply replaced the old value.
  com::Bstr name("stale");
  ASSERT_EQ(main->get_ThreadName(0, name.GetAddress()), S_OK);
  EXPECT_TRUE(name.IsNull());
  ASSERT_EQ(main->get_ThreadName(3, name.GetAddress()), S_OK);
  EXPECT_EQ(name, "Slave 3");

  com::Bstr error;
  EXPECT_EQ(main->ValidateScript(nullptr, error.GetAddress()), S_OK);
  EXPECT_TRUE(error.IsNull());
  EXPECT_EQ(main->ValidateScript(com::Bstr("x =").GetBSTR(), error.GetAddress()), S_FALSE);
  EXPECT_EQ(error, "syntax error in x =");

  VARIANT_BOOL running = VARIANT_FALSE;
  ASSERT_EQ(main->IsRunning(&running), S_OK);
  EXPECT_EQ(running, VARIANT_TRUE);  // the server wrote 1
  ASSERT_EQ(main->AbortExecution(), S_OK);
  ASSERT_EQ(main->IsRunning(&running), S_OK);
  EXPECT_EQ(running, VARIANT_FALSE);
  int32_t value = 0;
  ASSERT_EQ(main->GetJobId(&value), S_OK);
  EXPECT_EQ(value, -4711);
  ASSERT_EQ(main->GetInternalVersion(&value), S_OK);
  EXPECT_EQ(value, 2);
  // A null out pointer answers E_POINTER.
  EXPECT_EQ(main->GetJobId(nullptr), E_POINTER);

  // A failed run's error info reaches the client.
  const HRESULT hr = main->Execute(com::Bstr("fail").GetBSTR());
  EXPECT_EQ(hr, E_FAIL);
  try {
    // Turns the failure and the object's error info into a ComError, so its text and source show
    // the server's SetError arrived.
    com::ThrowComError(hr, main, IID_IZEPServerMain);
  } catch (const com::ComError& e) {
    EXPECT_STREQ(e.what(), "The profile fail does not exist");
    EXPECT_EQ(e.Source(), "ZEPServer.ZEPServerMain");
  }
}

TEST_F(ServerProxy, MetaInformationArrivesWithItsNestedLists) {
  com::Ptr<IZEPServerMain> main = StartMain();
  ASSERT_TRUE(main);
  ZEPMetaInfo meta;
  ASSERT_EQ(main->GetMetaInformation(42, &meta), S_OK);
  ASSERT_EQ(meta.ClassesInfo.size(), 2u);
  const ZEPClassInfo& c = meta.ClassesInfo[0];
  EXPECT_EQ(c.Name, "Class42");
  EXPECT_EQ(c.Type, cMainClass);
  EXPECT_EQ(c.Abstract, VARIANT_TRUE);
  EXPECT_EQ(c.Capability, cIteratorSupport | cFastCountSupport);
  ASSERT_EQ(c.AttributesInfo.size(), 2u);
  EXPECT_EQ(c.AttributesInfo[1].Name, "Lines");
  EXPECT_EQ(c.AttributesInfo[1].VectorClass, "Line");
  EXPECT_EQ(c.AttributesInfo[0].VectorClass, "");
  ASSERT_EQ(c.ForeignKeysInfo.size(), 1u);
  EXPECT_EQ(c.ForeignKeysInfo[0].ForeignClass, "Customer");
  ASSERT_EQ(c.WriteKeysInfo.size(), 1u);
  EXPECT_EQ(c.WriteKeysInfo[0].ParentIndex, -1);
  // The second class's empty lists must arrive empty.
  EXPECT_TRUE(meta.ClassesInfo[1].AttributesInfo.empty());
  ASSERT_EQ(meta.ServicesInfo.size(), 1u);
  EXPECT_EQ(meta.ServicesInfo[0].Asynchronous, VARIANT_TRUE);
  ASSERT_EQ(meta.ServicesInfo[0].ParamsInfo.size(), 2u);
  EXPECT_EQ(meta.ServicesInfo[0].ParamsInfo[1].Direction, cParamReturnValue);
  EXPECT_EQ(meta.ServicesInfo[0].ParamsInfo[0].Value, "10");
  // The by-name call fills the same meta again; its first class must now carry the new name.
  ASSERT_EQ(main->GetMetaInformationByName(com::Bstr("Orders").GetBSTR(), &meta), S_OK);
  EXPECT_EQ(meta.ClassesInfo[0].Name, "Orders");
}

TEST_F(ServerProxy, OnOutputReachesTheClientsSink) {
  com::Ptr<IZEPServerMain> main = StartMain();
  ASSERT_TRUE(main);
  com::Ptr<IConnectionPointContainer> container(main);
  ASSERT_TRUE(container);
  com::Ptr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(IID_IZEPServerMainEvents, point.GetAddressOf()), S_OK);
  // Advised as IZEPServerMainEvents, so only the events reach it.
  com::Ptr<Callback> sink(new Callback, false);
  uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<IZEPServerMainEvents*>(sink.Get()), &cookie), S_OK);
  ASSERT_EQ(main->Execute(com::Bstr("PROFILE=Nightly").GetBSTR()), S_OK);
  // Both events arrive before Execute returns, in order, the second with a null text.
  EXPECT_EQ(sink->Lines(), std::vector<std::string>({"event 0 0 running PROFILE=Nightly", "event 2 1 (null)"}));
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

TEST_F(ServerProxy, SlaveInitCarriesAnEightMiBSnapshotAndItsCallback) {
  com::Ptr<IZEPServerSlave> slave = StartSlave();
  ASSERT_TRUE(slave);
  com::Ptr<Callback> callback(new Callback, false);
  // Byte i is i*13 + (i>>11), so bytes vary with position; the running sum uses the server's fold,
  // so the two match only if every byte arrived.
  std::vector<unsigned char> snapshot(8 * 1024 * 1024);
  uint32_t sum = 2166136261u;
  for (size_t i = 0; i < snapshot.size(); ++i) {
    snapshot[i] = static_cast<unsigned char>(i * 13 + (i >> 11));
    sum = (sum ^ snapshot[i]) * 16777619u;
  }
  // Console is sent as 5 and expected back as -1.
  ASSERT_EQ(slave->Init(7, callback, static_cast<int32_t>(snapshot.size()), snapshot.data(), com::Bstr("DEU").GetBSTR(),
                        2, 5 /* any non-zero is true */, VARIANT_FALSE),
            S_OK);
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "output 0 0 7 0 init id=7 size=8388608 sum=%08x language=DEU verbose=2 console=-1 debug=0", sum);
  EXPECT_EQ(callback->Lines(), std::vector<std::string>({expected}));
  callback->Clear();
  ASSERT_EQ(slave->OpenConnection(12), S_OK);
  ASSERT_EQ(slave->CloseConnection(12), S_OK);
  ASSERT_EQ(slave->ExecuteAction(301, 4, 55, 66), S_OK);
  // Open and close each give one line, then the action's lines in order. 2^40 + 4 gives
  // 1099511627780, 2^41 gives 2199023255552. The row with an embedded zero byte is 28 characters
  // long. A null source shows "(null)" and an empty one shows nothing, so null and empty stay
  // apart; the second row and line carry the id plus one.
  EXPECT_EQ(callback->Lines(), std::vector<std::string>({"output 0 0 7 0 open 12", "output 0 0 7 0 close 12",
                                                         "output 301 4 7 1 action 301 4 55 66",
                                                         "log 7 -1 1099511627780 3 0 note (null) target",
                                                         std::string("log 7 0 -5 2 -1 row\0one  dst", 28),
                                                         "log 8 -1 2199023255552 1 4 row two src ",
                                                         "output 301 -1 7 2 " + std::string("line\0one", 8),
                                                         "output -7 3 8 0 "}));
  // A null language and an empty snapshot arrive as such.
  callback->Clear();
  // Init again on the same slave: the new id 8 shows in the line, and an empty snapshot leaves the
  // sum at its start value.
  ASSERT_EQ(slave->Init(8, callback, 0, nullptr, nullptr, 0, VARIANT_TRUE, VARIANT_TRUE), S_OK);
  EXPECT_EQ(callback->Lines(),
            std::vector<std::string>({"output 0 0 8 0 init id=8 size=0 sum=811c9dc5 language=(null) verbose=0 "
                                      "console=-1 debug=-1"}));
}

TEST_F(ServerProxy, SetAbortIsAnsweredWhileExecuteActionRuns) {
  com::Ptr<IZEPServerSlave> slave = StartSlave();
  ASSERT_TRUE(slave);
  com::Ptr<Callback> callback(new Callback, false);
  ASSERT_EQ(slave->Init(3, callback, 0, nullptr, com::Bstr("ENU").GetBSTR(), 1, VARIANT_FALSE, VARIANT_FALSE), S_OK);
  HRESULT hr = E_UNEXPECTED;
  // InstId -1 makes the slave wait for SetAbort; hr is read only after join, so the thread's write
  // is seen.
  std::thread action([&] { hr = slave->ExecuteAction(9, 0, 1, -1); });  // runs until aborted
  // Aborted in any case: the action ends only then.
  const bool running = callback->WaitFor("output 9 0 3 1 action 9 0 1 -1");
  EXPECT_EQ(slave->SetAbort(), S_OK);
  action.join();
  ASSERT_TRUE(running) << "the action did not say it runs within a minute";
  EXPECT_EQ(hr, S_OK);
  // After the wait ends the slave calls SetAbort back with its id, 3.
  EXPECT_TRUE(callback->Has("abort 3"));
}

// zepclient takes no interface of a reply on trust: a server whose answer
// says S_OK without the interface asked for (at fault, or its frame damaged
// on the way) ends the client with a line naming the call and exit 4, never
// a crash.
TEST_F(ServerProxy, ZepclientRefusesAReplyWithoutItsInterface) {
  const struct Case {
    const char* reply;
    const char* says;
  } cases[] = {
      {"object", "zepclient: Starting the server answered S_OK without an interface\n"},
      {"point", "zepclient: Connecting to the output answered S_OK without an interface\n"},
  };
  const fs::path folder = gDir / "zepclient";
  fs::create_directories(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Runs zepclient with the run's registry, in its own folder, with the one variable that makes
    // the started server answer S_OK without the interface. It must exit with 4, write exactly the
    // one stderr line and nothing on stdout.
    const servertest::Outcome run =
        servertest::RunProgram({ZEPCLIENT_PROGRAM, "-Init:/User:zep", "-Execute:/PROFILE:Nightly"},
                               (gDir / "registry.txt").string(), folder,
                               {std::string("SERVERPS_NULL_REPLY=") + c.reply});
    EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
    EXPECT_EQ(run.err, c.says) << run.out;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
