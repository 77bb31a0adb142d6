// Tests of the main object in this process: statuses into HRESULTs and
// error info, the run claim, aborts across slaves, out-pointers, the version
// report, and the one-object-per-process rule of the class objects.
#include "ServerMain.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <atomic>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MessageManager.h"
#include "ServerATL.h"
#include "ServerSlave.h"
#include "ZEPAdapter.h"
#include "ZEPCOMUtil.h"
#include "ZEPError.h"
#include "comrt/bstr.h"
#include "comrt/classtable.h"
#include "comrt/object.h"
#include "comrt/ptr.h"
#include "mvcore/MVCommandLine.h"
#include "registry/RegistryKey.h"

namespace {

namespace fs = std::filesystem;

struct Line {
  int tab;
  int kind;
  std::string text;
};

// Collects the object's output events.
class Sink final : public com::Object<IZEPServerMainEvents> {
 public:
  HRESULT OnOutput(int32_t prmId, int32_t prmError, BSTR prmText) override {
    std::lock_guard<std::mutex> guard(mutex);
    lines.push_back({prmId, prmError, prmText != nullptr ? prmText : ""});
    arrived.notify_all();
    return S_OK;
  }
  std::vector<Line> Take() {
    std::lock_guard<std::mutex> guard(mutex);
    return std::move(lines);
  }
  // Waits (up to ten seconds) for a line of prmKind that holds prmText: the
  // lines of a method other than Execute may arrive after it answers.
  bool WaitFor(int prmKind, const std::string& prmText) {
    std::unique_lock<std::mutex> guard(mutex);
    return arrived.wait_for(guard, std::chrono::seconds(10), [&] {
      for (const Line& line : lines) {
        if (line.kind == prmKind && line.text.find(prmText) != std::string::npos) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Line> lines;
};

// A slave that records its abort and answers a chosen HRESULT.
class FakeSlave final : public com::Object<IZEPServerSlave> {
 public:
  explicit FakeSlave(HRESULT prmAnswer) : answer(prmAnswer) {}
  HRESULT Init(int32_t, IZEPServerSlaveCallback*, int32_t, unsigned char*, BSTR, int32_t, VARIANT_BOOL,
               VARIANT_BOOL) override {
    return E_NOTIMPL;
  }
  HRESULT OpenConnection(int32_t) override { return E_NOTIMPL; }
  HRESULT CloseConnection(int32_t) override { return E_NOTIMPL; }
  HRESULT ExecuteAction(int32_t, uint32_t, int32_t, int32_t) override { return E_NOTIMPL; }
  HRESULT SetAbort() override {
    ++aborts;
    return answer;
  }
  int aborts = 0;

 private:
  HRESULT answer;
};

struct ErrorInfoTexts {
  bool present = false;
  std::string description;
  std::string source;
  GUID guid = GUID_NULL;
};

ErrorInfoTexts TakeErrorInfo() {
  ErrorInfoTexts texts;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return texts;
  texts.present = true;
  com::Bstr description, source;
  info->GetDescription(description.GetAddress());
  info->GetSource(source.GetAddress());
  info->GetGUID(&texts.guid);
  texts.description = description.str();
  texts.source = source.str();
  info->Release();
  return texts;
}

class ServerMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MessageManager::Init("ENU"));
    ZEPServerMain::SetLoadHookForTesting([] { return ZEPStatus(); });
    IZEPServerMain* itf = nullptr;
    ASSERT_EQ(ZEPServerMainSingletonCreate(nullptr, IID_IZEPServerMain, reinterpret_cast<void**>(&itf)), S_OK);
    main = static_cast<ZEPServerMain*>(itf);
    com::Ptr<IConnectionPoint> point;
    ASSERT_EQ(main->FindConnectionPoint(IID_IZEPServerMainEvents, point.GetAddressOf()), S_OK);
    ASSERT_EQ(point->Advise(static_cast<IZEPServerMainEvents*>(sink.Get()), &cookie), S_OK);
    ZEPAdapter::gGetError(true);
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    com::Ptr<IConnectionPoint> point;
    main->FindConnectionPoint(IID_IZEPServerMainEvents, point.GetAddressOf());
    point->Unadvise(cookie);
    main->Release();
    ZEPServerMain::SetLoadHookForTesting(nullptr);
    ZEPServerMain::SetRunHookForTesting(nullptr);
    ZEPAdapter::gGetError(true);
    SetErrorInfo(0, nullptr);
  }

  // Runs a profile whose run answers prmStatus.
  HRESULT ExecuteAnswering(const ZEPStatus& prmStatus) {
    ZEPServerMain::SetRunHookForTesting([prmStatus](ZEPServerMain&, const std::string&) { return prmStatus; });
    return main->Execute(com::Bstr("/PROFILE:Nightly").GetBSTR());
  }

  ZEPServerMain* main = nullptr;
  com::Ptr<Sink> sink{new Sink, false};
  uint32_t cookie = 0;
};

TEST_F(ServerMainTest, CheckStatusTurnsEachSeverityIntoItsResultLinesAndErrorInfo) {
  const ZEPStatus logged = [] {
    ZEPStatus s = ZEPErrorStr(__FILE__, __LINE__, 7001, "the transfer failed");
    s.Add(ZEPErrorCondition(ZEP::Error, ServerMsg::AlreadyLogged, nullptr, 0, "logged"));
    return s;
  }();
  const ZEPStatus warningWithMarker = [] {
    ZEPStatus s = ZEPWarningStr(__FILE__, __LINE__, 7002, "one object skipped");
    s.Add(ZEPWarningStr(3049, "skip marker"));
    return s;
  }();
  const struct {
    const char* name;
    ZEPStatus status;
    HRESULT result;
    int lineKind;  // -1: nothing printed
    bool errorInfo;
    const char* inDescription;
    const char* notInDescription;
  } cases[] = {
      {"ok", ZEPStatus(), S_OK, -1, false, "", ""},
      {"warning", ZEPWarningStr(__FILE__, __LINE__, 7003, "a warning"), S_OK, 1, true, "a warning", ""},
      {"error", ZEPErrorStr(__FILE__, __LINE__, 7004, "an error"), E_FAIL, 2, true, "an error", ""},
      {"fatal", ZEPFatalStr(__FILE__, __LINE__, 7005, "a fatal error"), E_FAIL, 2, true, "a fatal error", ""},
      // A run that ran answers S_OK: what its job holds of it is shown once.
      {"error the job log has", logged, S_OK, 2, true, "the transfer failed", "logged"},
      {"warning with a marker", warningWithMarker, S_OK, 1, true, "one object skipped", "skip marker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink->Take();
    EXPECT_EQ(ExecuteAnswering(c.status), c.result);
    const std::vector<Line> lines = sink->Take();
    if (c.lineKind < 0) {
      EXPECT_TRUE(lines.empty()) << lines.front().text;
    } else {
      ASSERT_FALSE(lines.empty());
      bool found = false;
      for (const Line& line : lines) {
        EXPECT_EQ(line.tab, 0);
        found = found || (line.kind == c.lineKind && line.text.find(c.inDescription) != std::string::npos);
        if (*c.notInDescription != '\0') {
          EXPECT_EQ(line.text.find(c.notInDescription), std::string::npos);
        }
      }
      EXPECT_TRUE(found);
    }
    const ErrorInfoTexts info = TakeErrorInfo();
    EXPECT_EQ(info.present, c.errorInfo);
    if (c.errorInfo) {
      EXPECT_NE(info.description.find(c.inDescription), std::string::npos) << info.description;
      if (*c.notInDescription != '\0') {
        EXPECT_EQ(info.description.find(c.notInDescription), std::string::npos);
      }
      EXPECT_EQ(info.source, "ZEPServer.ZEPServerMain.1");
      EXPECT_TRUE(info.guid == CLSID_ZEPServerMain);
    }
  }
}

TEST_F(ServerMainTest, PendingLibraryErrorsJoinTheStatusAndLeaveTheSlot) {
  ZEPAdapter::gAddError(ZEPErrorStr(7010, "left by the library"));
  EXPECT_EQ(ExecuteAnswering(ZEPStatus()), E_FAIL);
  EXPECT_NE(TakeErrorInfo().description.find("left by the library"), std::string::npos);
  EXPECT_TRUE(ZEPAdapter::gGetError(false).IsOk());
  VARIANT_BOOL running = 1;
  EXPECT_EQ(main->IsRunning(&running), S_OK);
}

TEST_F(ServerMainTest, NullOutPointersAnswerEPointerWithoutErrorInfo) {
  EXPECT_EQ(main->get_ThreadName(0, nullptr), E_POINTER);
  EXPECT_EQ(main->ValidateScript(com::Bstr("x = 1").GetBSTR(), nullptr), E_POINTER);
  EXPECT_EQ(main->GetVersionInfo(nullptr), E_POINTER);
  EXPECT_EQ(main->IsRunning(nullptr), E_POINTER);
  EXPECT_EQ(main->GetJobId(nullptr), E_POINTER);
  EXPECT_EQ(main->GetInternalVersion(nullptr), E_POINTER);
  EXPECT_EQ(main->GetMetaInformation(1, nullptr), E_POINTER);
  EXPECT_EQ(main->GetMetaInformationByName(com::Bstr("x").GetBSTR(), nullptr), E_POINTER);
  EXPECT_FALSE(TakeErrorInfo().present);

  // Without a configuration there is no script cache to check with.
  BSTR error = SysAllocString("before");
  EXPECT_EQ(main->ValidateScript(com::Bstr("x = 1").GetBSTR(), &error), E_POINTER);
  EXPECT_STREQ(error, "before");
  SysFreeString(error);
}

TEST_F(ServerMainTest, SimpleAnswers) {
  VARIANT_BOOL running = -1;
  EXPECT_EQ(main->IsRunning(&running), S_OK);
  EXPECT_EQ(running, 0);
  int32_t value = 7;
  EXPECT_EQ(main->GetJobId(&value), S_OK);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(main->GetInternalVersion(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(main->InterfaceSupportsErrorInfo(IID_IZEPServerMain), S_OK);
  EXPECT_EQ(main->InterfaceSupportsErrorInfo(IID_IZEPServerSlave), S_FALSE);
  com::Ptr<IConnectionPoint> point;
  EXPECT_EQ(main->FindConnectionPoint(IID_IZEPServerSlave, point.GetAddressOf()), CONNECT_E_NOCONNECTION);

  // The one connection point, also when enumerated.
  com::Ptr<IEnumConnectionPoints> points;
  ASSERT_EQ(main->EnumConnectionPoints(points.GetAddressOf()), S_OK);
  com::Ptr<IConnectionPoint> first, events;
  ULONG fetched = 0;
  EXPECT_EQ(points->Next(1, first.GetAddressOf(), &fetched), S_OK);
  EXPECT_EQ(fetched, 1u);
  ASSERT_EQ(main->FindConnectionPoint(IID_IZEPServerMainEvents, events.GetAddressOf()), S_OK);
  EXPECT_EQ(first.Get(), events.Get());
  com::Ptr<IConnectionPoint> second;
  EXPECT_EQ(points->Next(1, second.GetAddressOf(), &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(main->EnumConnectionPoints(nullptr), E_POINTER);
}

TEST_F(ServerMainTest, ThreadNamesOfARun) {
  BSTR untouched = SysAllocString("untouched");
  EXPECT_EQ(main->get_ThreadName(3, &untouched), E_FAIL);
  EXPECT_STREQ(untouched, "untouched");
  SysFreeString(untouched);
  EXPECT_NE(TakeErrorInfo().description.find(ServerMessage(ServerMsg::UnknownThreadId)), std::string::npos);

  // A run starts with the main process as id 0.
  EXPECT_EQ(ExecuteAnswering(ZEPStatus()), S_OK);
  com::Bstr name;
  EXPECT_EQ(main->get_ThreadName(0, name.GetAddress()), S_OK);
  EXPECT_EQ(name.str(), ServerMessage(ServerMsg::MainThreadName));
  EXPECT_EQ(main->get_ThreadName(0x80000000u, name.GetAddress()), E_FAIL);
}

TEST_F(ServerMainTest, ARunRefusesInitExecuteAndLoadsAndIsNotDisturbed) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false, abortSeenAtEnd = true;
  int runs = 0;
  ZEPServerMain::SetRunHookForTesting([&](ZEPServerMain& prmMain, const std::string& prmProfile) {
    std::unique_lock<std::mutex> lock(m);
    ++runs;
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    abortSeenAtEnd = prmMain.GetAbortExecution();
    return prmProfile == "Nightly" ? ZEPStatus() : ZEPErrorStr(7020, "wrong profile");
  });
  ZEPCurrentVerboseMode = ZEPLightVerbose;
  auto first = std::async(std::launch::async, [&] {
    return main->Execute(com::Bstr("/PROFILE:Nightly /VERBOSE:2").GetBSTR());
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  EXPECT_EQ(ZEPCurrentVerboseMode, ZEPFullVerbose) << "the run's own level";

  const std::string refusal = ServerMessage(ServerMsg::AlreadyRunning);
  EXPECT_EQ(main->Execute(com::Bstr("/PROFILE:Other /VERBOSE:0").GetBSTR()), E_FAIL);
  EXPECT_NE(TakeErrorInfo().description.find(refusal), std::string::npos);
  EXPECT_EQ(main->Init(com::Bstr("/ADAPTER:OleDB").GetBSTR()), E_FAIL);
  EXPECT_NE(TakeErrorInfo().description.find(refusal), std::string::npos);
  com::Bstr name;
  EXPECT_EQ(main->get_ThreadName(0, name.GetAddress()), E_FAIL) << "a load is refused during the run";
  EXPECT_NE(TakeErrorInfo().description.find(refusal), std::string::npos);
  VARIANT_BOOL running = 0;
  EXPECT_EQ(main->IsRunning(&running), S_OK);
  EXPECT_EQ(running, 1);
  EXPECT_EQ(ZEPCurrentVerboseMode, ZEPFullVerbose) << "the refused call left the run's level";
  EXPECT_FALSE(main->GetAbortExecution());

  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(first.get(), S_OK);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(abortSeenAtEnd);
  EXPECT_EQ(ZEPCurrentVerboseMode, ZEPLightVerbose) << "restored after the run";
  EXPECT_EQ(main->IsRunning(&running), S_OK);
  EXPECT_EQ(running, 0);
}

// Init loads the configuration in a thread of its own; when Execute claims
// the run before that thread gets to its load, the load is refused (the run
// loads for itself) and the run's clients get no error line of it.
TEST_F(ServerMainTest, ALoaderThatARunOvertookWritesNoErrorLine) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  ZEPServerMain::SetRunHookForTesting([&](ZEPServerMain&, const std::string&) {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return ZEPStatus();
  });
  auto run = std::async(std::launch::async, [&] { return main->Execute(com::Bstr("/PROFILE:Nightly").GetBSTR()); });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  main->LoadInBackgroundForTesting();  // Init's loader, late
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(run.get(), S_OK);
  for (const Line& line : sink->Take()) EXPECT_NE(line.kind, 2) << line.text;
}

// Execute waits for the load that Init started, and an abort that comes
// before or during that wait stops the run it then starts; a load that
// failed there is the run's: Execute answers its failure without loading
// again (a database locked from the start costs one busy time-out), and it
// is told once, by the loader.
TEST_F(ServerMainTest, ExecuteWaitsForInitsLoadAndKeepsAnAbortThatCameMeanwhile) {
  std::mutex m;
  std::condition_variable cv;
  int loads = 0;
  bool release = false;
  ZEPServerMain::SetLoadHookForTesting([&] {
    std::unique_lock<std::mutex> lock(m);
    if (++loads == 1) {
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    return ZEPErrorStr(7021, "the configuration database cannot be read");
  });
  bool seen = false;
  int runs = 0;
  ZEPServerMain::SetRunHookForTesting([&](ZEPServerMain& prmMain, const std::string&) {
    ++runs;
    seen = prmMain.GetAbortExecution();
    return ZEPStatus();
  });
  ASSERT_EQ(main->Init(com::Bstr("").GetBSTR()), S_OK);
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return loads == 1; });
  }
  EXPECT_EQ(main->AbortExecution(), S_OK);  // before Execute: the client's Ctrl-C
  auto run = std::async(std::launch::async, [&] { return main->Execute(com::Bstr("/PROFILE:P").GetBSTR()); });
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "Execute waits for the load";
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(run.get(), E_FAIL);
  EXPECT_EQ(loads, 1) << "the run loaded again after Init's load failed";
  EXPECT_EQ(runs, 0) << "a failed load runs nothing";
  int told = 0;
  for (const Line& line : sink->Take()) told += line.text.find("7021") != std::string::npos ? 1 : 0;
  EXPECT_EQ(told, 1) << "the failed load is told once";

  // The same with a load that succeeds: the abort stops the run it starts.
  ZEPServerMain::SetLoadHookForTesting([] { return ZEPStatus(); });
  ASSERT_EQ(main->Init(com::Bstr("").GetBSTR()), S_OK);
  EXPECT_EQ(main->AbortExecution(), S_OK);
  EXPECT_EQ(main->Execute(com::Bstr("/PROFILE:P").GetBSTR()), S_OK);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(seen) << "the abort that came before Execute is the run's";
}

TEST_F(ServerMainTest, ExecuteOptionTexts) {
  std::string profile;
  ZEPVerboseMode level = ZEPNoVerbose;
  ZEPServerMain::SetRunHookForTesting([&](ZEPServerMain&, const std::string& prmProfile) {
    profile = prmProfile;
    level = ZEPCurrentVerboseMode;
    return ZEPStatus();
  });
  ZEPCurrentVerboseMode = ZEPLightVerbose;
  const struct {
    const char* text;
    const char* profile;
    ZEPVerboseMode level;
  } cases[] = {
      {"/PROFILE:Nightly /VERBOSE:2", "Nightly", ZEPFullVerbose},
      {"/profile:Nightly /verbose:0", "Nightly", ZEPNoVerbose},
      {"/PROFILE:\"Night run\"", "Night run", ZEPLightVerbose},
      {"/PROFILE:/imports/a:b", "/imports/a:b", ZEPLightVerbose},
      {"/PROFILE /VERBOSE", "", ZEPLightVerbose},
      {"/VERBOSE:two", "", ZEPLightVerbose},
      {"/VERBOSE:7", "", ZEPFullVerbose},
      {"", "", ZEPLightVerbose},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(main->Execute(com::Bstr(c.text).GetBSTR()), S_OK);
    EXPECT_EQ(profile, c.profile);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(ZEPCurrentVerboseMode, ZEPLightVerbose);
  }
  EXPECT_EQ(main->Execute(nullptr), S_OK) << "a null text is empty";
  EXPECT_EQ(profile, "");
}

TEST_F(ServerMainTest, TwoConcurrentExecutesStartOneRun) {
  std::atomic<int> runs{0};
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  ZEPServerMain::SetRunHookForTesting([&](ZEPServerMain&, const std::string&) {
    ++runs;
    opened.wait();
    return ZEPStatus();
  });
  auto a = std::async(std::launch::async, [&] { return main->Execute(com::Bstr("/PROFILE:P").GetBSTR()); });
  auto b = std::async(std::launch::async, [&] { return main->Execute(com::Bstr("/PROFILE:P").GetBSTR()); });
  // One of the two is refused at once; the other waits in its run.
  const HRESULT refused = [&] {
    for (;;) {
      if (a.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) return a.get();
      if (b.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) return b.get();
    }
  }();
  gate.set_value();
  const HRESULT ran = a.valid() ? a.get() : b.get();
  EXPECT_EQ(refused, E_FAIL);
  EXPECT_EQ(ran, S_OK);
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(ServerMainTest, AbortReachesEverySlaveAndReportsTheFailures) {
  com::Ptr<FakeSlave> failing(new FakeSlave(E_FAIL), false);
  com::Ptr<FakeSlave> fine(new FakeSlave(S_OK), false);
  main->AddSlave(failing);
  main->AddSlave(fine);
  EXPECT_EQ(main->AbortExecution(), E_FAIL);
  EXPECT_EQ(failing->aborts, 1);
  EXPECT_EQ(fine->aborts, 1) << "a failing slave does not stop the others";
  EXPECT_TRUE(main->GetAbortExecution());
  EXPECT_NE(TakeErrorInfo().description.find("3016"), std::string::npos);

  main->DeleteSlave(failing);
  main->DeleteSlave(fine);
  // A slave whose process has gone has stopped: no failure to report.
  com::Ptr<FakeSlave> gone(new FakeSlave(static_cast<HRESULT>(0x80010108u)), false);
  main->AddSlave(gone);
  EXPECT_EQ(main->AbortExecution(), S_OK);
  EXPECT_EQ(gone->aborts, 1);
  main->DeleteSlave(gone);
  EXPECT_EQ(main->AbortExecution(), S_OK) << "idle, no slave";
  EXPECT_TRUE(main->GetAbortExecution());
  // An abort that comes before the run (a client's Ctrl-C between its Init
  // and its Execute) stops the run that comes; that run spends it. An Init
  // begins a new request, without the abort of an earlier one.
  bool seen = false;
  ZEPServerMain::SetRunHookForTesting([&](ZEPServerMain& prmMain, const std::string&) {
    seen = prmMain.GetAbortExecution();
    return ZEPStatus();
  });
  EXPECT_EQ(main->Execute(com::Bstr("/PROFILE:P").GetBSTR()), S_OK);
  EXPECT_TRUE(seen) << "an abort before the run is the run's";
  EXPECT_FALSE(main->GetAbortExecution()) << "spent by the run it stopped";
  EXPECT_EQ(main->Execute(com::Bstr("/PROFILE:P").GetBSTR()), S_OK);
  EXPECT_FALSE(seen);
  EXPECT_EQ(main->AbortExecution(), S_OK);
  EXPECT_EQ(main->Init(com::Bstr("").GetBSTR()), S_OK);
  EXPECT_EQ(main->Execute(com::Bstr("/PROFILE:P").GetBSTR()), S_OK);
  EXPECT_FALSE(seen) << "an Init begins a new request";
}

// A slave whose failures carry error info, as a slave process's do.
class ErrorInfoSlave final : public com::Object<ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IZEPServerSlave ? S_OK : S_FALSE; }
};

TEST_F(ServerMainTest, AFailedSlaveCallBecomesARaisedStatusAndAborts) {
  main->ValidateCOMStatus(S_OK, nullptr, IID_IZEPServerSlave);  // nothing
  EXPECT_FALSE(main->GetAbortExecution());

  // The slave's own description, taken as it stands.
  com::Ptr<ErrorInfoSlave> slave(new ErrorInfoSlave, false);
  com::SetError(E_FAIL, "Invalid message file 100% sure", "ZEPServer.ZEPServerSlave.1", CLSID_ZEPServerSlave);
  try {
    main->ValidateCOMStatus(E_FAIL, static_cast<ISupportErrorInfo*>(slave.Get()), IID_IZEPServerSlave);
    ADD_FAILURE() << "no status raised";
  } catch (const ZEPStatus& stt) {
    EXPECT_TRUE(stt.IsFatal());
    std::ostringstream text;
    text << stt;
    EXPECT_NE(text.str().find("Invalid message file 100% sure"), std::string::npos) << text.str();
  }
  EXPECT_TRUE(main->GetAbortExecution());

  // Without error info: 5090 with the COM error's 3016.
  com::Ptr<FakeSlave> plain(new FakeSlave(S_OK), false);
  try {
    main->ValidateCOMStatus(static_cast<HRESULT>(0x80010108u), plain.Get(), IID_IZEPServerSlave);
    ADD_FAILURE() << "no status raised";
  } catch (const ZEPStatus& stt) {
    EXPECT_TRUE(stt.Is(ServerMsg::SlaveCallFailed));
    EXPECT_TRUE(stt.Is(3016));
    EXPECT_TRUE(stt.IsFatal());
  }
}

TEST(ServerMainModuleTest, TheLastUnlockEndsTheProcessAfterAQuietPeriod) {
  static std::atomic<int> quits{0};
  CExeModule& module = CExeModule::Get();
  module.StopMonitor();
  module.SetQuietMillisecondsForTesting(30);
  module.SetOnQuitForTesting([] { ++quits; });
  quits = 0;
  ASSERT_TRUE(module.StartMonitor());
  module.Lock();
  module.Lock();
  EXPECT_EQ(module.Unlock(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(quits.load(), 0) << "an object still lives";
  EXPECT_EQ(module.Unlock(), 0);
  // A minute at most: the monitor must get its turn on a busy machine.
  for (int i = 0; i < 6000 && quits.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(quits.load(), 1);
  module.StopMonitor();
  // A forced shutdown already set the count to zero: later unlocks stay there.
  module.ForceShutdown();
  EXPECT_EQ(module.Unlock(), 0);
  EXPECT_EQ(module.GetLockCount(), 0);
  module.SetOnQuitForTesting(nullptr);
  module.SetQuietMillisecondsForTesting(1000);
}

// An object to which nothing more can come (a slave its main process
// released) ends the process without the quiet period: with a quiet
// period of an hour, the quit comes all the same.
TEST(ServerMainModuleTest, AnObjectThatEndsAtOnceSkipsTheQuietPeriod) {
  static std::atomic<int> quits{0};
  CExeModule& module = CExeModule::Get();
  module.StopMonitor();
  module.SetQuietMillisecondsForTesting(3600 * 1000);
  module.SetOnQuitForTesting([] { ++quits; });
  quits = 0;
  ASSERT_TRUE(module.StartMonitor());
  module.Lock();
  module.ShutdownAtOnce();
  module.Unlock();
  // A minute at most: the monitor must get its turn on a busy machine.
  for (int i = 0; i < 6000 && quits.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(quits.load(), 1);
  module.StopMonitor();
  module.SetOnQuitForTesting(nullptr);
  module.SetQuietMillisecondsForTesting(1000);
}

// The one object of a process, made as its class object makes it: it holds
// a lock on the module while it lives.
IUnknown* NewMainObject() {
  IUnknown* object = nullptr;
  EXPECT_EQ(ZEPServerMainSingletonCreate(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  return object;
}
IUnknown* NewSlaveObject() { return static_cast<IZEPServerSlave*>(new ZEPServerSlave); }
const struct ReleasedObjectCase {
  const char* name;
  IUnknown* (*make)();
} kReleasedObjects[] = {{"a main object its client released", &NewMainObject},
                        {"a slave object its main process released", &NewSlaveObject}};

// A process serves one object: once that is released nothing more can
// come, and the process ends without the quiet period. The quiet period is
// an hour here, which no run outwaits: the quit comes all the same.
TEST(ServerMainModuleTest, AReleasedObjectEndsItsProcessWithoutTheQuietPeriod) {
  static std::mutex mutex;
  static std::condition_variable quitCame;
  static int quits = 0;
  CExeModule& module = CExeModule::Get();
  module.SetQuietMillisecondsForTesting(3600 * 1000);
  module.SetOnQuitForTesting([] {
    std::lock_guard<std::mutex> guard(mutex);
    ++quits;
    quitCame.notify_all();
  });
  for (const ReleasedObjectCase& c : kReleasedObjects) {
    SCOPED_TRACE(c.name);
    module.StopMonitor();
    quits = 0;
    ASSERT_TRUE(module.StartMonitor());
    IUnknown* object = c.make();
    ASSERT_NE(object, nullptr);
    object->Release();
    // A minute: far beyond a busy machine's turn for the monitor, far
    // short of the quiet hour.
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(quitCame.wait_for(lock, std::chrono::minutes(1), [] { return quits > 0; }));
  }
  module.StopMonitor();
  module.SetOnQuitForTesting(nullptr);
  module.SetQuietMillisecondsForTesting(1000);
}

// Once its module is told, the monitor may let the process end, and the
// module goes with it: the thread that releases the object tells it once,
// with all set (no lock left), and touches it no more (no unlock, no
// second tell after it).
TEST(ServerMainModuleTest, AReleasedObjectTellsItsModuleOnceAndTouchesItNoMore) {
  static std::atomic<int> tells{0};
  static std::atomic<long> locksAtTell{-1};
  CExeModule& module = CExeModule::Get();
  module.StopMonitor();  // the tell stands for the process's end
  module.SetOnToldForTesting([] {
    ++tells;
    locksAtTell = CExeModule::Get().GetLockCount();
  });
  for (const ReleasedObjectCase& c : kReleasedObjects) {
    SCOPED_TRACE(c.name);
    IUnknown* object = c.make();
    ASSERT_NE(object, nullptr);
    tells = 0;
    locksAtTell = -1;
    object->Release();
    EXPECT_EQ(tells.load(), 1);
    EXPECT_EQ(locksAtTell.load(), 0);
    EXPECT_EQ(module.GetLockCount(), 0);
  }
  module.SetOnToldForTesting(nullptr);
}

TEST_F(ServerMainTest, ConsoleRunWithoutProfileRunsNothing) {
  int runs = 0;
  ZEPServerMain::SetRunHookForTesting([&](ZEPServerMain& prmMain, const std::string&) {
    ++runs;
    prmMain.SetErrorLevel(2);
    return ZEPStatus();
  });
  long level = -1;
  EXPECT_TRUE(main->Execute(MVCommandLine("-NOCONSOLE"), level).IsOk());
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(level, 0);
  EXPECT_TRUE(main->Execute(MVCommandLine("-NOCONSOLE -PROFILE:Nightly"), level).IsOk());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(level, 2);
}

// A run whose failure a job recorded (marked 5162), console or client's:
// its operator sees the status once, as one error line, and the run ends
// with its jobs' level (3), the client's Execute succeeding.
TEST_F(ServerMainTest, ARunShowsTheStatusItsJobHoldsOnce) {
  const ZEPServerMain::RunHook failedRun = [](ZEPServerMain& prmMain, const std::string&) {
    ZEPStatus stt = ZEPFatalStr(__FILE__, __LINE__, "the slave process ended");
    stt.Add(ZEPErrorStr(__FILE__, __LINE__, "and its call failed"));
    stt.Add(ZEPErrorCondition(ZEP::Error, ServerMsg::AlreadyLogged, nullptr, 0, "logged"));
    prmMain.SetErrorLevel(3);
    return stt;
  };
  for (const bool console : {true, false}) {
    SCOPED_TRACE(console ? "the console run" : "a client's Execute");
    sink->Take();
    ZEPServerMain::SetRunHookForTesting(failedRun);
    if (console) {
      long level = -1;
      EXPECT_TRUE(main->Execute(MVCommandLine("-NOCONSOLE -PROFILE:Nightly"), level).IsFatal());
      EXPECT_EQ(level, 3);
      // Execute answers once the lines before it reached the clients.
      ZEPServerMain::SetRunHookForTesting([](ZEPServerMain&, const std::string&) { return ZEPStatus(); });
    }
    EXPECT_EQ(main->Execute(com::Bstr("/PROFILE:Nightly").GetBSTR()), S_OK);
    int shown = 0;
    for (const Line& line : sink->Take()) {
      if (line.text.find("the slave process ended") != std::string::npos) {
        ++shown;
        EXPECT_EQ(line.kind, 2);
        EXPECT_NE(line.text.find("and its call failed"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("logged"), std::string::npos) << line.text;
      }
    }
    EXPECT_EQ(shown, 1);
  }
}

TEST_F(ServerMainTest, WithoutLoaderOrRunnerExecuteFails) {
  ZEPServerMain::SetLoadHookForTesting(nullptr);
  EXPECT_EQ(main->Execute(com::Bstr("/PROFILE:P").GetBSTR()), E_FAIL);
  EXPECT_TRUE(TakeErrorInfo().present);
  ZEPServerMain::SetLoadHookForTesting([] { return ZEPStatus(); });
  EXPECT_EQ(main->Execute(com::Bstr("/PROFILE:P").GetBSTR()), E_FAIL);
}

TEST_F(ServerMainTest, APluginThatCannotLoadIsReportedOnceOnly) {
  const fs::path dir = fs::temp_directory_path() / ("zep-servermain-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  registry::SetFileOverride((dir / "registry").string());
  ASSERT_TRUE(ZEPAdapter::gRegister("Missing", (dir / "missing.so").c_str()));
  com::Bstr report;
  EXPECT_EQ(main->GetVersionInfo(report.GetAddress()), S_OK);
  EXPECT_EQ(report.str().rfind("-------------------------------\n", 0), 0u);
  EXPECT_TRUE(sink->WaitFor(2, "Missing")) << "the failure is printed with the report";
  VARIANT_BOOL running = 1;
  EXPECT_EQ(main->IsRunning(&running), S_OK) << "and not reported again by the next method";
  EXPECT_FALSE(TakeErrorInfo().present);
  registry::SetFileOverride("");
  fs::remove_all(dir);
}

TEST(ServerMainClassTest, OneObjectPerProcess) {
  const fs::path dir = fs::temp_directory_path() / ("zep-serverclass-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  registry::SetFileOverride((dir / "registry").string());  // nothing registered
  ASSERT_TRUE(MessageManager::Init("ENU"));

  // Every creation in the process reaches the same main object.
  IZEPServerMain* a = nullptr;
  IZEPServerMain* b = nullptr;
  ASSERT_EQ(ZEPServerMainSingletonCreate(nullptr, IID_IZEPServerMain, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(ZEPServerMainSingletonCreate(nullptr, IID_IZEPServerMain, reinterpret_cast<void**>(&b)), S_OK);
  EXPECT_EQ(a, b);
  IUnknown* outer = a;
  void* none = nullptr;
  EXPECT_EQ(ZEPServerMainSingletonCreate(outer, IID_IUnknown, &none), CLASS_E_NOAGGREGATION);
  b->Release();
  a->Release();
  // An interface the object does not answer: nothing is left behind.
  EXPECT_EQ(ZEPServerMainSingletonCreate(nullptr, IID_IZEPServerSlave, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  ASSERT_EQ(ZEPServerMainSingletonCreate(nullptr, IID_IZEPServerMain, reinterpret_cast<void**>(&a)), S_OK);
  a->Release();

  // A main process does not serve the slave class, and a slave process
  // not the main class.
  const struct {
    const CLSID& first;
    const CLSID& other;
  } cases[] = {{CLSID_ZEPServerMain, CLSID_ZEPServerSlave}, {CLSID_ZEPServerSlave, CLSID_ZEPServerMain}};
  for (const auto& c : cases) {
    ASSERT_EQ(ZEPRegisterClassObjects(), S_OK);
    com::Ptr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(c.first, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.GetVoidAddress()), S_OK);
    com::Ptr<IClassFactory> factory;
    EXPECT_EQ(CoGetClassObject(c.other, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, factory.GetVoidAddress()),
              REGDB_E_CLASSNOTREG);
    object = nullptr;
    ZEPRevokeClassObjects();
  }
  registry::SetFileOverride("");
  fs::remove_all(dir);
}

TEST(ServerMainDataTypeTest, LibraryTypesAsTypeLibraryTypes) {
  const struct {
    ZEP::DataType type;
    DataTypeEnum expected;
  } cases[] = {
      {ZEP::Undefined, cUndefined}, {ZEP::Integer, cInteger},     {ZEP::Boolean, cBoolean},
      {ZEP::Float, cFloat},         {ZEP::DateTime, cDateTime},   {ZEP::String, cString},
      {ZEP::Object, cObject},       {ZEP::ValueList, cValueList}, {ZEP::Vector, cObjectVector},
      {ZEP::UserType, cUserDefined}, {ZEP::Duration, cUndefined}, {ZEP::Other, cUndefined},
      {ZEP::Null, cUndefined},
  };
  for (const auto& c : cases) EXPECT_EQ(ZEPDataType2DataTypeEnum(c.type), c.expected) << c.type;
  EXPECT_EQ(static_cast<int>(cUserDefined), 10);
  EXPECT_EQ(static_cast<int>(cUndefined), 1);
}

}  // namespace
