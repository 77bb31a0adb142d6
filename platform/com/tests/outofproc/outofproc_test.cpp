// Calls between real processes: local activation, calls with every argument
// kind, error info, callbacks, events, threading, the death of a peer, and a
// peer that stops answering or whose replies are lost.
// The classes live in a temporary registry file; each server started leaves
// a pid file, and every test ends only when all of them are gone.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comrt/com.h"
#include "comrt/localserver.h"
#include "comrt/object.h"
#include "comrt/registry_classes.h"
#include "comrt/remote.h"
#include "comrt/rpc.h"
#include "comrt_testing/ErrorDescription.h"
#include "comrt_testing/LocalServerRegistration.h"
#include "comrt_testing/ServerPidFiles.h"
#include "registry/RegistryKey.h"
#include "testiface.h"

extern char** environ;

namespace {

using namespace comtest;
using comrt_testing::Gone;
using comrt_testing::WaitGone;
namespace fs = std::filesystem;

fs::path gDir;      // the temporary folder of the whole program
fs::path gPidDir;   // where servers leave their pid files
fs::path gServer;   // the test server, reached through a path with blanks
fs::path gShell;    // stands in for ssh: runs the launch tool on this host
fs::path gShellLog; // the hosts the stand-in shell was asked for

class OutOfProcEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/comrt-outofproc-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    gDir = tmpl;
    gPidDir = gDir / "pids";
    fs::create_directories(gPidDir);
    fs::create_directories(gDir / "with blank");
    gServer = gDir / "with blank" / "comrt test server";
    fs::create_symlink(COMRT_TESTSERVER, gServer);
    ::setenv("COMTEST_PID_DIR", gPidDir.c_str(), 1);
    ::setenv(registry::EnvironmentVariable(), (gDir / "registry.txt").c_str(), 1);
    // Servers orphaned by a killed parent come to this process, which checks they end.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const std::string server = "\"" + gServer.string() + "\"";
    comrt_testing::RegisterLocalServer(CLSID_TestServer, "ComTest.Server", server);
    comrt_testing::RegisterLocalServer(CLSID_TestStaServer, "ComTest.StaServer", server + " -sta");
    comrt_testing::RegisterLocalServer(CLSID_TestLateServer, "ComTest.LateServer", server + " -sta -resume-after 300");
    comrt_testing::RegisterLocalServer(CLSID_TestSilentServer, "", server + " -nogreet");
    comrt_testing::RegisterLocalServer(CLSID_TestQuitter, "", server + " -exitnow");
    comrt_testing::RegisterLocalServer(CLSID_TestStopping, "", server + " -sta -suspend");
    comrt_testing::RegisterLocalServer(CLSID_TestMissing, "", "\"" + (gDir / "no such dir" / "server").string() + "\"");
    gShell = gDir / "with blank" / "remote shell";
    gShellLog = gDir / "shell.log";
    std::ofstream(gShell) << "#!/bin/sh\n"
                             "# ssh's stand-in: <shell> -- <host> zepcom-launch {clsid}\n"
                             "[ \"$1\" = -- ] && [ \"$3\" = zepcom-launch ] || exit 9\n"
                             "echo \"$2\" >> \"$COMTEST_SHELL_LOG\"\n"
                             "[ \"$COMTEST_SHELL_MODE\" = hang ] && exec sleep 60\n"
                             "# what a host's shell may write before the server's greeting: a line, the\n"
                             "# whole greeting of another program, one of another protocol version\n"
                             "[ \"$COMTEST_SHELL_MODE\" = stray ] && printf 'Last login: Mon Jan  1 from 10.0.0.1\\n'\n"
                             "[ \"$COMTEST_SHELL_MODE\" = foreign ] && printf '\\014\\000\\000\\000\\000ABCD\\003\\000\\001\\000\\000\\000\\000' && exec sleep 60\n"
                             "[ \"$COMTEST_SHELL_MODE\" = version ] && printf '\\014\\000\\000\\000\\000ZEPC\\002\\000\\001\\000\\000\\000\\000' && exec sleep 60\n"
                             "[ \"$COMTEST_SHELL_MODE\" = signals ] && grep ^SigIgn /proc/$$/status >> \"$COMTEST_SHELL_LOG\"\n"
                             "# what the other host's environment may hold\n"
                             "[ -n \"$COMTEST_SHELL_THREADS\" ] && export ZEPCOM_CALL_THREADS=\"$COMTEST_SHELL_THREADS\"\n"
                             "[ -n \"$COMTEST_SHELL_ERRORS\" ] && exec 2>>\"$COMTEST_SHELL_ERRORS\"\n"
                             "exec \"$COMTEST_LAUNCH\" \"$4\"\n";
    fs::permissions(gShell, fs::perms::owner_all);
    ::setenv("COMTEST_SHELL_LOG", gShellLog.c_str(), 1);
    ::setenv("COMTEST_LAUNCH", COMRT_LAUNCH_TOOL, 1);
    ::setenv(com::kRemoteShellVariable, ("\"" + gShell.string() + "\"").c_str(), 1);
    RegisterTestKits();
    com::UseRegistryClasses();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(gDir, ec);
  }
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new OutOfProcEnvironment);

// Reaps a server adopted by this process (its parent was killed).
bool ReapAdopted(pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid || Gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<pid_t> ServerPids() { return comrt_testing::ServerPids(gPidDir); }

class ComOutOfProc : public ::testing::Test {
 protected:
  void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  void TearDown() override {
    // No server outlives its test.
    for (pid_t pid : ServerPids()) {
      if (!WaitGone(pid)) {
        ADD_FAILURE() << "server " << pid << " is still there";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    for (const auto& e : fs::directory_iterator(gPidDir)) fs::remove(e.path());
    CoUninitialize();
  }

  static com::Ptr<ITestServer> Start(const char* progId) {
    com::Ptr<ITestServer> s;
    EXPECT_EQ(s.CreateInstance(progId, nullptr, CLSCTX_LOCAL_SERVER), S_OK) << progId;
    return s;
  }
  static TestInfo Info(ITestServer* s) {
    TestInfo info;
    EXPECT_EQ(s->GetInfo(&info), S_OK);
    return info;
  }
};

// A local object handed to a server: a callback and an event sink.
class Client final : public com::Object<ITestCallback, ITestEvents> {
 public:
  explicit Client(int tag) : tag_(tag) {}
  HRESULT Call(int32_t n, int32_t* result) override {
    *result = n + 100 * tag_;
    return S_OK;
  }
  HRESULT OnEvent(int32_t index, BSTR text) override {
    std::lock_guard lock(*logMutex);
    log->push_back(std::to_string(tag_) + ":" + std::to_string(index) + ":" + com::Bstr(text, true).str());
    return S_OK;
  }
  ULONG Refs() const { return RefCountValue(); }

  std::mutex* logMutex = nullptr;
  std::vector<std::string>* log = nullptr;

 private:
  int tag_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// What a call answered, with its error info's description; hung when it
// had not returned after a minute (then the process victim was killed to
// let it return).
struct Outcome {
  HRESULT hr = S_OK;
  std::string description;
  bool hung = false;
};

Outcome EchoWithin(ITestServer* s, const std::string& text, pid_t victim) {
  auto call = std::async(std::launch::async, [s, text] {
    Outcome o;
    int32_t io = 0;
    uint32_t uo = 0;
    VARIANT_BOOL bo = 0;
    com::Bstr so;
    o.hr = s->Echo(1, 2, 0, com::Bstr(text).GetBSTR(), &io, &uo, &bo, so.GetAddress());
    com::Ptr<IErrorInfo> info;
    if (FAILED(o.hr) && GetErrorInfo(0, info.GetAddressOf()) == S_OK) {
      com::Bstr description;
      info->GetDescription(description.GetAddress());
      o.description = description.str();
    }
    return o;
  });
  bool hung = false;
  if (call.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    hung = true;
    ::kill(victim, SIGKILL);
  }
  Outcome o = call.get();
  o.hung = hung;
  return o;
}

int ThreadsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return 0;
}

// Waits (at most a minute) until a signal has stopped pid: kill only asks.
bool WaitStopped(pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool WaitRefs(const Client& c, ULONG refs) {
  for (int i = 0; i < 6000 && c.Refs() != refs; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return c.Refs() == refs;
}

// --- Activation ------------------------------------------------------------

TEST_F(ComOutOfProc, ActivationByProgIDStartsTheRegisteredProgramPerActivation) {
  com::Ptr<ITestServer> a = Start("ComTest.Server");
  com::Ptr<ITestServer> b = Start("ComTest.Server");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(com::rpc::IsProxy(a));
  const TestInfo ia = Info(a), ib = Info(b);
  EXPECT_NE(ia.pid, static_cast<uint32_t>(::getpid()));
  EXPECT_NE(ia.pid, ib.pid);
  EXPECT_EQ(ia.singleThreaded, VARIANT_FALSE);
  EXPECT_EQ(ServerPids().size(), 2u);
}

TEST_F(ComOutOfProc, SuspendedClassObjectIsServedOnlyAfterItIsResumed) {
  com::Ptr<ITestServer> s = Start("ComTest.LateServer");
  ASSERT_TRUE(s);
  EXPECT_EQ(Info(s).createdAfterResume, VARIANT_TRUE);
}

TEST_F(ComOutOfProc, ServerEndsAfterItsLastObjectIsReleased) {
  com::Ptr<ITestServer> s = Start("ComTest.StaServer");
  ASSERT_TRUE(s);
  const pid_t pid = static_cast<pid_t>(Info(s).pid);
  com::Ptr<IUnknown> second(s);  // another reference to the same object
  s = nullptr;
  EXPECT_FALSE(Gone(pid));
  second = nullptr;
  EXPECT_TRUE(WaitGone(pid));
}

// The end of a program that waits for the servers it started: one that ends
// by itself is waited for and left alone; one that does not end (stopped
// here, as a hung one would be) is ended once the wait has passed, and
// reaped.
TEST_F(ComOutOfProc, ServersStillRunningAfterTheWaitForThemAreEnded) {
  com::Ptr<ITestServer> ends = Start("ComTest.Server");
  ASSERT_TRUE(ends);
  ends = nullptr;
  EXPECT_EQ(com::EndLocalServers(60000), 0);
  com::Ptr<ITestServer> stopped = Start("ComTest.Server");
  ASSERT_TRUE(stopped);
  const pid_t pid = static_cast<pid_t>(Info(stopped).pid);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  EXPECT_EQ(com::EndLocalServers(0), 1);
  EXPECT_TRUE(Gone(pid));
  EXPECT_TRUE(com::WaitForLocalServers(0));
}

TEST_F(ComOutOfProc, ActivationFailuresLeaveNoProcessBehind) {
  struct Case {
    const char* what;
    CLSID clsid;
    HRESULT hr;
  } cases[] = {
      {"unregistered class", CLSID_TestUnregistered, REGDB_E_CLASSNOTREG},
      {"program missing", CLSID_TestMissing, CO_E_SERVER_EXEC_FAILURE},
      {"program that never greets", CLSID_TestSilentServer, CO_E_SERVER_EXEC_FAILURE},
      {"program that exits at once", CLSID_TestQuitter, CO_E_SERVER_EXEC_FAILURE},
  };
  const Case refused = {"class objects suspended again", CLSID_TestStopping, CO_E_SERVER_STOPPING};
  ::setenv(com::kActivationTimeoutVariable, "1", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    com::Ptr<ITestServer> s;
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestServer, s.GetVoidAddress()), c.hr);
    EXPECT_FALSE(s);
    if (c.hr == CO_E_SERVER_EXEC_FAILURE) {
      com::Ptr<IErrorInfo> info;
      ASSERT_EQ(GetErrorInfo(0, info.GetAddressOf()), S_OK);
      com::Bstr description;
      info->GetDescription(description.GetAddress());
      EXPECT_FALSE(description.empty());
    }
    // The started program was ended and reaped before the call returned.
    for (pid_t pid : ServerPids()) EXPECT_TRUE(Gone(pid)) << pid;
  }
  ::unsetenv(com::kActivationTimeoutVariable);
  // A server that turns its client away ends by itself once the client has gone.
  com::Ptr<ITestServer> s;
  EXPECT_EQ(CoCreateInstance(refused.clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestServer, s.GetVoidAddress()),
            refused.hr);
  for (pid_t pid : ServerPids()) EXPECT_TRUE(WaitGone(pid)) << pid;
}

TEST_F(ComOutOfProc, OversizedMessageClosesTheChannel) {
  const CLSID clsid = {0x3C51A7E0, 0x2F6B, 0x4D1A, {0x8E, 0x33, 0x10, 0x6F, 0xA2, 0x5C, 0x92, 0x08}};
  comrt_testing::RegisterLocalServer(clsid, "", "\"" + gServer.string() + "\" -badframe");
  ::setenv(com::kActivationTimeoutVariable, "60", 1);
  com::Ptr<ITestServer> s;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestServer, s.GetVoidAddress()),
            CO_E_SERVER_EXEC_FAILURE);
  ::unsetenv(com::kActivationTimeoutVariable);
  for (pid_t pid : ServerPids()) EXPECT_TRUE(Gone(pid)) << pid;
}

TEST_F(ComOutOfProc, EmbeddingWithoutAChannelSaysSoAndExits1) {
  const fs::path errors = gDir / "stderr.txt";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("ZEPCOM_CHANNEL=", 0) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = gServer.string(), embedding = "-Embedding";
  char* argv[] = {program.data(), embedding.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(errors);
  std::string line, rest;
  std::getline(in, line);
  EXPECT_NE(line.find("ZEPCOM_CHANNEL"), std::string::npos) << line;
  EXPECT_FALSE(std::getline(in, rest)) << "one line only";
}

// --- Calls -----------------------------------------------------------------

TEST_F(ComOutOfProc, ArgumentKindsTravelUnchanged) {
  com::Ptr<ITestServer> s = Start("ComTest.Server");
  ASSERT_TRUE(s);
  struct Case {
    int32_t i;
    uint32_t u;
    VARIANT_BOOL b, expected;
    const char* text;  // null: a null BSTR
  } cases[] = {
      {INT32_MIN, UINT32_MAX, VARIANT_TRUE, VARIANT_TRUE, "Grüße\ttab"},
      {0, 0, 1, VARIANT_TRUE, nullptr},  // any non-zero reads as true
      {-5, 7, VARIANT_FALSE, VARIANT_FALSE, ""},
  };
  for (const Case& c : cases) {
    com::Bstr in = c.text ? com::Bstr(c.text) : com::Bstr();
    int32_t io = 1;
    uint32_t uo = 1;
    VARIANT_BOOL bo = 5;
    com::Bstr out("stale");
    ASSERT_EQ(s->Echo(c.i, c.u, c.b, in.GetBSTR(), &io, &uo, &bo, out.GetAddress()), S_OK);
    EXPECT_EQ(io, c.i);
    EXPECT_EQ(uo, c.u);
    EXPECT_EQ(bo, c.expected);
    EXPECT_EQ(out.IsNull(), c.text == nullptr);
    if (c.text) {
      EXPECT_EQ(out, c.text);
    }
  }
  // A null out-pointer fails in the caller's process.
  EXPECT_EQ(s->Echo(1, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr), E_POINTER);
}

TEST_F(ComOutOfProc, EightMiBBuffersTravelBothWays) {
  com::Ptr<ITestServer> s = Start("ComTest.Server");
  ASSERT_TRUE(s);
  const int32_t size = 8 * 1024 * 1024;
  std::vector<unsigned char> data(size);
  uint32_t expected = 2166136261u;
  for (int32_t i = 0; i < size; ++i) {
    data[i] = static_cast<unsigned char>((i * 31) ^ (i >> 9));
    expected = (expected ^ data[i]) * 16777619u;
  }
  uint32_t checksum = 0;
  std::vector<uint8_t> out;
  ASSERT_EQ(s->Buffer(size, data.data(), &checksum, size, 9, &out), S_OK);
  EXPECT_EQ(checksum, expected);
  ASSERT_EQ(out.size(), static_cast<size_t>(size));
  bool same = true;
  for (size_t i = 0; i < out.size() && same; ++i) same = out[i] == static_cast<uint8_t>(9 + i * 7);
  EXPECT_TRUE(same);
  ASSERT_EQ(s->Buffer(0, nullptr, &checksum, 0, 0, &out), S_OK);
  EXPECT_EQ(checksum, 2166136261u);
  EXPECT_TRUE(out.empty());
}

TEST_F(ComOutOfProc, RecordsWithNestedListsTravel) {
  com::Ptr<ITestServer> s = Start("ComTest.Server");
  ASSERT_TRUE(s);
  std::vector<TestRecord> in(3);
  in[0] = {1, com::Bstr("first"), VARIANT_TRUE, {1, 2, 3}};
  in[1] = {2, com::Bstr(), VARIANT_FALSE, {}};
  in[2] = {3, com::Bstr(""), VARIANT_TRUE, {-4}};
  std::vector<TestRecord> out;
  ASSERT_EQ(s->Records(in, &out), S_OK);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].id, 3);
  EXPECT_FALSE(out[0].name.IsNull());
  EXPECT_EQ(out[0].values, std::vector<int32_t>({-8}));
  EXPECT_TRUE(out[1].name.IsNull());
  EXPECT_TRUE(out[1].values.empty());
  EXPECT_EQ(out[2].name, "first");
  EXPECT_EQ(out[2].flag, VARIANT_TRUE);
  EXPECT_EQ(out[2].values, std::vector<int32_t>({2, 4, 6}));
  ASSERT_EQ(s->Records({}, &out), S_OK);
  EXPECT_TRUE(out.empty());
}

TEST_F(ComOutOfProc, ErrorInfoCrossesTheBorderWithAnyHResult) {
  com::Ptr<ITestServer> s = Start("ComTest.StaServer");
  ASSERT_TRUE(s);
  struct Case {
    HRESULT hr;
    const char* description;
  } cases[] = {{E_INVALIDARG, "The profile 7 does not exist"}, {S_FALSE, "Invalid message file"}};
  for (const Case& c : cases) {
    ASSERT_EQ(s->Fail(c.hr, com::Bstr(c.description).GetBSTR()), c.hr);
    com::Ptr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.GetAddressOf()), S_OK);
    com::Bstr description, source;
    GUID guid{};
    info->GetDescription(description.GetAddress());
    info->GetSource(source.GetAddress());
    info->GetGUID(&guid);
    EXPECT_EQ(description, c.description);
    EXPECT_EQ(source, "ComTest.Server");
    EXPECT_EQ(guid, IID_ITestServer);
  }
  // ComError reads it as it would in-process (asking ISupportErrorInfo
  // across the border leaves the error info in place).
  const HRESULT hr = s->Fail(E_FAIL, com::Bstr("Connection lost").GetBSTR());
  try {
    com::ThrowComError(hr, s, IID_ITestServer);
  } catch (const com::ComError& e) {
    EXPECT_EQ(e.Error(), E_FAIL);
    EXPECT_STREQ(e.what(), "Connection lost");
    EXPECT_EQ(e.Source(), "ComTest.Server");
  }
  // A call without error info clears the caller's.
  com::SetError(E_FAIL, "left over");
  ASSERT_EQ(Info(s).pid > 0, true);
  com::Ptr<IErrorInfo> none;
  EXPECT_EQ(GetErrorInfo(0, none.GetAddressOf()), S_FALSE);
}

TEST_F(ComOutOfProc, ServerCallsBackIntoItsCallerDuringACall) {
  com::Ptr<ITestServer> s = Start("ComTest.StaServer");
  ASSERT_TRUE(s);
  com::Ptr<Client> client(new Client(2), false);
  int32_t result = 0;
  EXPECT_EQ(s->CallBack(client.Get(), 5, &result), S_OK);
  EXPECT_EQ(result, 205);
  EXPECT_EQ(s->CallBack(nullptr, 5, &result), E_POINTER);
  // The server let go of the callback after the call.
  EXPECT_TRUE(WaitRefs(*client, 1));
}

TEST_F(ComOutOfProc, MultithreadedServerServesCallsWhileOneRuns) {
  com::Ptr<ITestServer> s = Start("ComTest.Server");
  ASSERT_TRUE(s);
  VARIANT_BOOL woken = VARIANT_FALSE;
  HRESULT sleepHr = E_FAIL;
  std::thread sleeper([&] { sleepHr = s->Sleep(60000, &woken); });
  TestInfo info;
  do info = Info(s);
  while (info.sleepers == 0);
  EXPECT_EQ(info.onMainThread, VARIANT_FALSE);  // a pool thread
  EXPECT_EQ(s->Wake(), S_OK);
  sleeper.join();
  EXPECT_EQ(sleepHr, S_OK);
  EXPECT_EQ(woken, VARIANT_TRUE);
}

// A single-threaded server runs its ordinary calls one after the other on
// its apartment's thread, and the methods its kit marks immediate at once on
// its pool, even while a long call keeps that thread: such a method may call
// back into its caller meanwhile, the channel's reader being free for the
// reply. One queued behind the Sleep would begin only once the Sleep has
// timed out (a minute), and one run by the channel's reader would wait for
// ever for its callback's reply.
TEST_F(ComOutOfProc, SingleThreadedServerRunsImmediateMethodsOnItsPoolWhileALongCallRuns) {
  com::Ptr<ITestServer> s = Start("ComTest.StaServer");
  ASSERT_TRUE(s);
  const TestInfo info = Info(s);
  EXPECT_EQ(info.singleThreaded, VARIANT_TRUE);
  EXPECT_EQ(info.onMainThread, VARIANT_TRUE);  // ordinary calls run on the apartment's thread
  VARIANT_BOOL woken = VARIANT_FALSE;
  std::atomic<bool> slept{false};
  std::thread sleeper([&] {
    EXPECT_EQ(s->Sleep(60000, &woken), S_OK);
    slept = true;
  });
  // It says no call sleeps until the Sleep runs.
  com::Ptr<Client> client(new Client(2), false);
  int32_t result = 0;
  int32_t sleepers = 0;
  HRESULT hr;
  while ((hr = s->CallBackAtOnce(client.Get(), 5, &result, &sleepers)) == S_OK && sleepers == 0 && !slept)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(sleepers, 1);
  EXPECT_EQ(result, 205);
  // Wake is answered at once too, and ends the Sleep.
  EXPECT_EQ(s->Wake(), S_OK);
  sleeper.join();
  EXPECT_EQ(woken, VARIANT_TRUE);
}

TEST_F(ComOutOfProc, ProxyServesEveryThreadThroughTheGlobalInterfaceTable) {
  com::Ptr<ITestServer> s = Start("ComTest.Server");
  ASSERT_TRUE(s);
  com::Ptr<IGlobalInterfaceTable> git;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                             git.GetVoidAddress()),
            S_OK);
  uint32_t cookie = 0;
  ASSERT_EQ(git->RegisterInterfaceInGlobal(s, IID_ITestServer, &cookie), S_OK);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      com::Ptr<ITestServer> mine;
      if (git->GetInterfaceFromGlobal(cookie, IID_ITestServer, mine.GetVoidAddress()) == S_OK) {
        for (int i = 0; i < 50; ++i) {
          int32_t io = 0;
          uint32_t uo = 0;
          VARIANT_BOOL bo;
          com::Bstr so;
          if (mine->Echo(t * 1000 + i, 0, 0, nullptr, &io, &uo, &bo, so.GetAddress()) == S_OK && io == t * 1000 + i)
            ++good;
        }
      }
      CoUninitialize();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 200);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
}

TEST_F(ComOutOfProc, ThreeProcessesCallBackAlongTheChain) {
  com::Ptr<ITestServer> a = Start("ComTest.Server");
  ASSERT_TRUE(a);
  uint32_t partner = 0;
  ASSERT_EQ(a->StartPartner(com::Bstr("ComTest.StaServer").GetBSTR(), &partner), S_OK);
  EXPECT_NE(partner, Info(a).pid);
  int32_t result = 0;
  EXPECT_EQ(a->PartnerCall(7, &result), S_OK);  // client -> A -> B -> A's callback
  EXPECT_EQ(result, 21);
  EXPECT_EQ(a->ReleasePartner(), S_OK);
  EXPECT_TRUE(WaitGone(static_cast<pid_t>(partner)));
}

// --- Events ----------------------------------------------------------------

TEST_F(ComOutOfProc, EventsReachTheSinksInConnectionOrder) {
  com::Ptr<ITestServer> s = Start("ComTest.Server");
  ASSERT_TRUE(s);
  com::Ptr<IConnectionPointContainer> container(s);
  ASSERT_TRUE(container);
  com::Ptr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(IID_ITestServer, point.GetAddressOf()), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(IID_ITestEvents, point.GetAddressOf()), S_OK);
  std::mutex mutex;
  std::vector<std::string> log;
  com::Ptr<Client> first(new Client(1), false), second(new Client(2), false);
  for (Client* c : {first.Get(), second.Get()}) {
    c->logMutex = &mutex;
    c->log = &log;
  }
  uint32_t c1 = 0, c2 = 0;
  ASSERT_EQ(point->Advise(static_cast<ITestEvents*>(first.Get()), &c1), S_OK);
  ASSERT_EQ(point->Advise(static_cast<ITestEvents*>(second.Get()), &c2), S_OK);
  EXPECT_EQ(c1, 1u);
  EXPECT_EQ(c2, 2u);
  ASSERT_EQ(s->Fire(2), S_OK);
  EXPECT_EQ(log, std::vector<std::string>({"1:0:event 0", "2:0:event 0", "1:1:event 1", "2:1:event 1"}));
  log.clear();
  EXPECT_EQ(point->Unadvise(c1), S_OK);
  EXPECT_EQ(point->Unadvise(c1), CONNECT_E_NOCONNECTION);
  EXPECT_TRUE(WaitRefs(*first, 1));
  ASSERT_EQ(s->Fire(1), S_OK);
  EXPECT_EQ(log, std::vector<std::string>({"2:0:event 0"}));
  // The server holds the second sink until it goes.
  EXPECT_GT(second->Refs(), 1u);
  point = nullptr;
  container = nullptr;
  s = nullptr;
  EXPECT_TRUE(WaitRefs(*second, 1));
}

// A client that wants to know which events an object fires enumerates its
// connection points and asks each for its interface; the enumerators live
// in the server and are reached by reference.
TEST_F(ComOutOfProc, ConnectionPointsAreEnumeratedAcrossProcesses) {
  com::Ptr<ITestServer> s = Start("ComTest.Server");
  ASSERT_TRUE(s);
  com::Ptr<IConnectionPointContainer> container(s);
  ASSERT_TRUE(container);
  com::Ptr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.GetAddressOf()), S_OK);
  ASSERT_TRUE(points);
  EXPECT_TRUE(com::rpc::IsProxy(points));
  // Asked for more than there are: both, in order, and S_FALSE.
  IConnectionPoint* got[3] = {nullptr, nullptr, nullptr};
  ULONG fetched = 9;
  ASSERT_EQ(points->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[2], nullptr);
  const IID expected[2] = {IID_ITestEvents, IID_ITestCallback};
  for (int i = 0; i < 2; ++i) {
    IID iid{};
    EXPECT_EQ(got[i]->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, expected[i]) << i;
    // Its container is the object the client holds, not a second one.
    com::Ptr<IConnectionPointContainer> owner;
    ASSERT_EQ(got[i]->GetConnectionPointContainer(owner.GetAddressOf()), S_OK);
    EXPECT_EQ(com::Ptr<IUnknown>(owner).Get(), com::Ptr<IUnknown>(s).Get());
    got[i]->Release();
  }
  // Skip, Reset and Clone move and copy the position in the server.
  struct Step {
    const char* what;
    std::function<HRESULT()> act;
    HRESULT hr;
  } steps[] = {
      {"skip past the end", [&] { return points->Skip(5); }, S_FALSE},
      {"reset", [&] { return points->Reset(); }, S_OK},
      {"skip one", [&] { return points->Skip(1); }, S_OK},
  };
  for (const Step& step : steps) EXPECT_EQ(step.act(), step.hr) << step.what;
  com::Ptr<IEnumConnectionPoints> clone;
  ASSERT_EQ(points->Clone(clone.GetAddressOf()), S_OK);
  for (IEnumConnectionPoints* e : {points.Get(), clone.Get()}) {
    IConnectionPoint* second = nullptr;
    ASSERT_EQ(e->Next(1, &second, nullptr), S_OK);
    IID iid{};
    EXPECT_EQ(second->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_ITestCallback);
    second->Release();
    IConnectionPoint* none = nullptr;
    EXPECT_EQ(e->Next(1, &none, nullptr), S_FALSE);
    EXPECT_EQ(none, nullptr);
  }
  // Null out-pointers fail in the caller's process.
  EXPECT_EQ(points->Next(2, got, nullptr), E_POINTER);
  EXPECT_EQ(points->Clone(nullptr), E_POINTER);
  EXPECT_EQ(container->EnumConnectionPoints(nullptr), E_POINTER);
}

// The connections of a point come back with their cookies; a sink of the
// client's own comes back as itself.
TEST_F(ComOutOfProc, ConnectionsAreEnumeratedAcrossProcesses) {
  com::Ptr<ITestServer> s = Start("ComTest.Server");
  ASSERT_TRUE(s);
  com::Ptr<IConnectionPointContainer> container(s);
  com::Ptr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(IID_ITestEvents, point.GetAddressOf()), S_OK);
  com::Ptr<IEnumConnections> empty;
  ASSERT_EQ(point->EnumConnections(empty.GetAddressOf()), S_OK);
  CONNECTDATA cd[3] = {};
  ULONG fetched = 9;
  EXPECT_EQ(empty->Next(3, cd, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  empty = nullptr;

  com::Ptr<Client> first(new Client(1), false), second(new Client(2), false);
  uint32_t c1 = 0, c2 = 0;
  ASSERT_EQ(point->Advise(static_cast<ITestEvents*>(first.Get()), &c1), S_OK);
  ASSERT_EQ(point->Advise(static_cast<ITestEvents*>(second.Get()), &c2), S_OK);
  com::Ptr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.GetAddressOf()), S_OK);
  EXPECT_TRUE(com::rpc::IsProxy(connections));
  ASSERT_EQ(connections->Next(3, cd, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(cd[0].dwCookie, c1);
  EXPECT_EQ(cd[1].dwCookie, c2);
  EXPECT_EQ(cd[0].pUnk, com::Ptr<IUnknown>(static_cast<ITestEvents*>(first.Get())).Get());
  EXPECT_EQ(cd[1].pUnk, com::Ptr<IUnknown>(static_cast<ITestEvents*>(second.Get())).Get());
  for (ULONG i = 0; i < fetched; ++i) cd[i].pUnk->Release();
  com::Ptr<IEnumConnections> clone;
  ASSERT_EQ(connections->Reset(), S_OK);
  ASSERT_EQ(connections->Skip(1), S_OK);
  ASSERT_EQ(connections->Clone(clone.GetAddressOf()), S_OK);
  ASSERT_EQ(clone->Next(1, cd, nullptr), S_OK);
  EXPECT_EQ(cd[0].dwCookie, c2);
  cd[0].pUnk->Release();
  // Once everything is let go, the server holds nothing of the client but
  // its advised sinks; unadvised, they are the client's alone again.
  clone = nullptr;
  connections = nullptr;
  EXPECT_EQ(point->Unadvise(c1), S_OK);
  EXPECT_EQ(point->Unadvise(c2), S_OK);
  EXPECT_TRUE(WaitRefs(*first, 1));
  EXPECT_TRUE(WaitRefs(*second, 1));
}

// --- A peer dies -----------------------------------------------------------

// A server starts with SIGINT and SIGTERM blocked, for its main() to decide
// on, and every other signal unblocked, whatever the thread that started it
// blocks.
TEST_F(ComOutOfProc, AServerStartsWithOnlySigintAndSigtermBlocked) {
  sigset_t usr1, previous;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &previous), 0);
  com::Ptr<ITestServer> s = Start("ComTest.Server");
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(s);
  const pid_t pid = static_cast<pid_t>(Info(s).pid);
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line, blocked;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0) blocked = line.substr(line.find_first_not_of(" \t", 7));
  }
  const unsigned long long mask = std::stoull(blocked, nullptr, 16);
  EXPECT_EQ(mask, (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1))) << blocked;
  // SignalLocalServers reaches it: SIGUSR1 ends it.
  EXPECT_GE(com::SignalLocalServers(SIGUSR1), 1);
  EXPECT_TRUE(WaitGone(pid));
  int ended = 0;
  ASSERT_TRUE(com::rpc::WaitPeerProcessEnd(s.Get(), 30000, &ended));
  EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGUSR1) << ended;
}

// A client that ends the program it started (a run ended at once): the call
// that waits fails as disconnected at once, so do later calls, the program
// is gone, and the caller reads why from the proxy.
TEST_F(ComOutOfProc, AClientEndsTheProgramItStartedAndKnowsWhy) {
  com::Ptr<ITestServer> s = Start("ComTest.Server");
  ASSERT_TRUE(s);
  const pid_t pid = static_cast<pid_t>(Info(s).pid);
  VARIANT_BOOL woken;
  HRESULT sleepHr = S_OK;
  std::thread sleeper([&] { sleepHr = s->Sleep(60000, &woken); });
  while (Info(s).sleepers == 0) {
  }
  EXPECT_TRUE(com::rpc::EndPeerProcess(s.Get(), "ended for the test"));
  sleeper.join();
  EXPECT_EQ(sleepHr, RPC_E_DISCONNECTED);
  EXPECT_EQ(s->Wake(), RPC_E_DISCONNECTED);
  EXPECT_TRUE(WaitGone(pid));
  EXPECT_EQ(com::rpc::PeerGivenUpReason(s.Get()), "ended for the test");
  int ended = 0;
  ASSERT_TRUE(com::rpc::WaitPeerProcessEnd(s.Get(), 30000, &ended));
  EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGKILL) << ended;
  // Not a proxy of a program of ours: nothing to end.
  com::Ptr<Client> sink(new Client(1), false);
  EXPECT_FALSE(com::rpc::EndPeerProcess(static_cast<ITestEvents*>(sink.Get()), "no"));
}

TEST_F(ComOutOfProc, CallerGetsDisconnectedWhenTheServerDiesDuringACall) {
  com::Ptr<ITestServer> s = Start("ComTest.Server");
  ASSERT_TRUE(s);
  const pid_t pid = static_cast<pid_t>(Info(s).pid);
  // The server holds a sink of ours; it is released when the server dies.
  com::Ptr<Client> sink(new Client(1), false);
  com::Ptr<IConnectionPointContainer> container(s);
  com::Ptr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(IID_ITestEvents, point.GetAddressOf()), S_OK);
  uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<ITestEvents*>(sink.Get()), &cookie), S_OK);
  VARIANT_BOOL woken;
  HRESULT sleepHr = S_OK;
  std::thread sleeper([&] { sleepHr = s->Sleep(60000, &woken); });
  while (Info(s).sleepers == 0) {
  }
  int status = 0;
  EXPECT_FALSE(com::rpc::WaitPeerProcessEnd(s.Get(), 0, &status));  // it runs
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  sleeper.join();
  EXPECT_EQ(sleepHr, RPC_E_DISCONNECTED);
  EXPECT_EQ(s->Wake(), RPC_E_DISCONNECTED);
  EXPECT_EQ(point->Unadvise(cookie), RPC_E_DISCONNECTED);
  EXPECT_TRUE(WaitRefs(*sink, 1));
  EXPECT_TRUE(WaitGone(pid));
  // How it ended, for the caller to tell.
  ASSERT_TRUE(com::rpc::WaitPeerProcessEnd(s.Get(), 30000, &status));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_FALSE(com::rpc::WaitPeerProcessEnd(static_cast<ITestEvents*>(sink.Get()), 0, &status));  // ours
}

TEST_F(ComOutOfProc, ServerReleasesTheObjectsOfAClientThatDied) {
  com::Ptr<ITestServer> a = Start("ComTest.Server");
  ASSERT_TRUE(a);
  const pid_t pidA = static_cast<pid_t>(Info(a).pid);
  uint32_t partner = 0;
  ASSERT_EQ(a->StartPartner(com::Bstr("ComTest.StaServer").GetBSTR(), &partner), S_OK);
  HRESULT hr = S_OK;
  // A call of a minute: A dies while it runs, however late the kill comes.
  std::thread caller([&] { hr = a->PartnerSleep(60000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::kill(pidA, SIGKILL), 0);
  caller.join();
  EXPECT_EQ(hr, RPC_E_DISCONNECTED);
  EXPECT_TRUE(WaitGone(pidA));
  // B lost its client: it releases A's object and ends; this process adopted it.
  EXPECT_TRUE(ReapAdopted(static_cast<pid_t>(partner)));
}

// B, single-threaded, sleeps for a minute in a call of its client A, and A
// dies: B hears of it at once on its channel's thread (its gone handler
// wakes the sleeper), although the call keeps its apartment, and ends.
TEST_F(ComOutOfProc, AServerHearsAtOnceThatItsClientHasGoneWhileALongCallRuns) {
  com::Ptr<ITestServer> a = Start("ComTest.Server");
  ASSERT_TRUE(a);
  const pid_t pidA = static_cast<pid_t>(Info(a).pid);
  uint32_t partner = 0;
  ASSERT_EQ(a->StartPartner(com::Bstr("ComTest.StaServer").GetBSTR(), &partner), S_OK);
  HRESULT hr = S_OK;
  std::thread caller([&] { hr = a->PartnerSleep(60000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::kill(pidA, SIGKILL), 0);
  caller.join();
  EXPECT_EQ(hr, RPC_E_DISCONNECTED);
  EXPECT_TRUE(WaitGone(pidA));
  const auto start = std::chrono::steady_clock::now();
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    gone = ::waitpid(static_cast<pid_t>(partner), nullptr, WNOHANG) == static_cast<pid_t>(partner) ||
           Gone(static_cast<pid_t>(partner));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the partner still sleeps in its client's call";
  if (!gone) {
    EXPECT_TRUE(ReapAdopted(static_cast<pid_t>(partner)));
  }
}

// --- A peer stops answering ------------------------------------------------

TEST_F(ComOutOfProc, AStoppedServerIsTreatedAsGoneAfterTheCallTimeOut) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"a small call", "anyone there?"},
      {"a call larger than the channel's buffers", std::string(8 << 20, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    com::Ptr<ITestServer> s = Start("ComTest.Server");
    ASSERT_TRUE(s);
    const pid_t pid = static_cast<pid_t>(Info(s).pid);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(WaitStopped(pid));
    // Short only for the call that must time out: on a busy machine a
    // server just started may well say nothing for a second.
    ScopedEnv timeout(com::kCallTimeoutVariable, "1");
    const Outcome o = EchoWithin(s, c.text, pid);
    EXPECT_FALSE(o.hung) << "the call waits for a stopped server";
    EXPECT_EQ(o.hr, RPC_E_DISCONNECTED);
    EXPECT_NE(o.description.find(com::kCallTimeoutVariable), std::string::npos) << o.description;
    // Gone for good: the next call fails at once, and the program started
    // for this client was ended.
    EXPECT_EQ(s->Wake(), RPC_E_DISCONNECTED);
    EXPECT_TRUE(WaitGone(pid));
  }
}

// A client can ask whether its server is there before it gives up on a long
// call: a server whose only thread is busy in a call answers (its channel's
// reader does), a stopped one does not, and once its channel is closed
// nobody answers.
TEST_F(ComOutOfProc, PeerAnswersTellsABusyServerFromAStoppedOne) {
  com::Ptr<ITestServer> s = Start("ComTest.StaServer");
  ASSERT_TRUE(s);
  const pid_t pid = static_cast<pid_t>(Info(s).pid);
  VARIANT_BOOL woken = VARIANT_FALSE;
  std::thread sleeper([&] { s->Sleep(60000, &woken); });
  HRESULT hr;
  while ((hr = s->Wake()) == S_FALSE) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(hr, S_OK);
  sleeper.join();
  std::thread busy([&] { s->Sleep(60000, &woken); });
  EXPECT_TRUE(com::rpc::PeerAnswers(s.Get(), 60000)) << "a server busy in a call";
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(WaitStopped(pid));
  EXPECT_FALSE(com::rpc::PeerAnswers(s.Get(), 200)) << "a stopped server";
  EXPECT_TRUE(com::rpc::EndPeerProcess(s.Get(), "stopped"));
  busy.join();
  EXPECT_FALSE(com::rpc::PeerAnswers(s.Get(), 60000)) << "a server whose channel has closed";
  EXPECT_TRUE(WaitGone(pid));
}

// A client that takes a class object and lets it go without making an
// object leaves its server with nothing to serve: it ends.
TEST_F(ComOutOfProc, AServerWhoseClientTookOnlyTheClassObjectEnds) {
  com::Ptr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_TestServer, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, factory.GetVoidAddress()),
            S_OK);
  ASSERT_EQ(ServerPids().size(), 1u);
  factory = nullptr;
  for (pid_t pid : ServerPids()) EXPECT_TRUE(WaitGone(pid)) << pid;
}

// Many calls at once wait for a bounded number of threads in the server
// instead of starting a thread each; every one is answered.
TEST_F(ComOutOfProc, ABurstOfCallsIsServedByABoundedNumberOfThreads) {
  ScopedEnv threads(com::kCallThreadsVariable, "4");
  com::Ptr<ITestServer> s = Start("ComTest.Server");
  ASSERT_TRUE(s);
  const pid_t pid = static_cast<pid_t>(Info(s).pid);
  const int before = ThreadsOf(pid);  // one pool thread among them
  std::atomic<int> answered{0};
  std::atomic<bool> done{false};
  int most = before;
  std::thread watcher([&] {
    while (!done.load()) {
      most = std::max(most, ThreadsOf(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::thread> callers;
  for (int i = 0; i < 40; ++i)
    callers.emplace_back([&] {
      VARIANT_BOOL woken;
      if (s->Sleep(100, &woken) == S_OK) ++answered;
    });
  for (std::thread& t : callers) t.join();
  done = true;
  watcher.join();
  EXPECT_EQ(answered.load(), 40);
  EXPECT_LE(most, before + 3);
}

// A call that waits for a callback into its own process holds one call
// thread there while the callback needs another: with fewer than two, such
// a call waits for good (and the pings keep answering).  Starting a server
// with fewer, or with a value that is no whole number up to 10000, is
// refused, with a message that names the variable and its value.
TEST_F(ComOutOfProc, CallThreadsOutsideTwoTo10000AreRefusedBeforeAServerStarts) {
  const struct {
    const char* value;
    const char* says;
  } cases[] = {
      {"1", "at least 2"},  {"0", "at least 2"},  {"-3", "at least 2"},
      // Not a count from 2 to 10000 (a typo, say): refused as well, never read as the default.
      {"abc", "from 2 to 10000"}, {"1x", "from 2 to 10000"}, {"10001", "from 2 to 10000"}, {" 4", "from 2 to 10000"},
  };
  for (const auto& c : cases) {
    const char* const value = c.value;
    SCOPED_TRACE(value);
    ScopedEnv threads(com::kCallThreadsVariable, value);
    com::Ptr<ITestServer> s;
    EXPECT_EQ(CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestServer, s.GetVoidAddress()),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_FALSE(s);
    const std::string says = comrt_testing::ErrorDescription();
    EXPECT_NE(says.find(std::string(com::kCallThreadsVariable) + " is " + value + ","), std::string::npos) << says;
    EXPECT_NE(says.find(c.says), std::string::npos) << says;
    EXPECT_TRUE(ServerPids().empty()) << "no server was started";
    // What a program checks before it does anything: the same words.
    EXPECT_NE(says.find(com::CallThreadsRefusal()), std::string::npos) << com::CallThreadsRefusal();
    EXPECT_FALSE(com::CallThreadsRefusal().empty());
  }
  // Two are enough: A's call waits for B, and B calls back into A.
  ScopedEnv threads(com::kCallThreadsVariable, "2");
  EXPECT_EQ(com::CallThreadsRefusal(), "");
  com::Ptr<ITestServer> a = Start("ComTest.Server");
  ASSERT_TRUE(a);
  uint32_t partner = 0;
  ASSERT_EQ(a->StartPartner(com::Bstr("ComTest.StaServer").GetBSTR(), &partner), S_OK);
  int32_t result = 0;
  auto call = std::async(std::launch::async, [&] { return a->PartnerCall(7, &result); });
  if (call.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the call waits for a callback that no thread takes";
    ::kill(static_cast<pid_t>(Info(a).pid), SIGKILL);
  }
  EXPECT_EQ(call.get(), S_OK);
  EXPECT_EQ(result, 21);
  EXPECT_EQ(a->ReleasePartner(), S_OK);
  EXPECT_TRUE(WaitGone(static_cast<pid_t>(partner)));
}

// A client hears how each program it started for its activations ended
// (the wait status), by the time WaitForLocalServers says that they have
// all ended: a server that its client released, and one that was killed.
TEST_F(ComOutOfProc, AClientHearsHowEachServerItStartedEnded) {
  std::map<pid_t, int> ended;
  com::SetLocalServerEndHandler([&ended](pid_t pid, int status) { ended[pid] = status; });
  com::Ptr<ITestServer> released = Start("ComTest.Server");
  com::Ptr<ITestServer> killed = Start("ComTest.Server");
  ASSERT_TRUE(released && killed);
  const pid_t releasedPid = static_cast<pid_t>(Info(released).pid);
  const pid_t killedPid = static_cast<pid_t>(Info(killed).pid);
  ASSERT_EQ(::kill(killedPid, SIGKILL), 0);
  released = nullptr;
  killed = nullptr;
  EXPECT_TRUE(com::WaitForLocalServers(60000));
  com::SetLocalServerEndHandler(nullptr);
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_TRUE(WIFEXITED(ended[releasedPid]) && WEXITSTATUS(ended[releasedPid]) == 0) << ended[releasedPid];
  EXPECT_TRUE(WIFSIGNALED(ended[killedPid]) && WTERMSIG(ended[killedPid]) == SIGKILL) << ended[killedPid];
}

// How long a caller waits for a silent peer, and how long a client waits
// for the server it started to greet it, are each a number of seconds above
// 0 and below 1000000, written as digits (a fraction after a point, if need
// be). Anything else (a typo, 0, which would give up at once, a count of
// digits no wait could use) is refused before a server starts, naming the
// variable and its value, as a count of call threads is.
TEST_F(ComOutOfProc, CallTimeOutsThatAreNoNumberOfSecondsAreRefusedBeforeAServerStarts) {
  const struct Setting {
    const char* variable;
    std::string (*refusal)();
  } settings[] = {
      {com::kCallTimeoutVariable, &com::CallTimeoutRefusal},
      {com::kActivationTimeoutVariable, &com::ActivationTimeoutRefusal},
  };
  for (const Setting& setting : settings) {
    for (const char* value : {"abc", "0", "0.0", "-5", "-1", "12345678901234567890", "1000000", "1e3", " 5", "5s",
                              "0x10", "1.", ".5"}) {
      SCOPED_TRACE(std::string(setting.variable) + "=" + value);
      ScopedEnv timeout(setting.variable, value);
      com::Ptr<ITestServer> s;
      EXPECT_EQ(CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestServer, s.GetVoidAddress()),
                CO_E_SERVER_EXEC_FAILURE);
      EXPECT_FALSE(s);
      const std::string says = comrt_testing::ErrorDescription();
      EXPECT_NE(says.find(std::string(setting.variable) + " is " + value + ","), std::string::npos) << says;
      EXPECT_TRUE(ServerPids().empty()) << "no server was started";
      EXPECT_NE(says.find(setting.refusal()), std::string::npos) << setting.refusal();
      EXPECT_FALSE(setting.refusal().empty());
    }
  }
  // Last, as the servers these start take their time to end.
  for (const Setting& setting : settings) {
    for (const char* value : {"1", "2.5", "999999"}) {
      SCOPED_TRACE(std::string(setting.variable) + "=" + value);
      ScopedEnv timeout(setting.variable, value);
      EXPECT_EQ(setting.refusal(), "");
      EXPECT_TRUE(Start("ComTest.Server"));
    }
  }
}

// --- Remote activation -----------------------------------------------------

class ComRemoteActivation : public ComOutOfProc {
 protected:
  void TearDown() override {
    ComOutOfProc::TearDown();
    fs::remove(gShellLog);
  }
  static std::string ShellLog() {
    std::ifstream in(gShellLog);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static HRESULT CreateOn(const std::string& host, com::Ptr<ITestServer>* out) {
    COSERVERINFO server{0, host.c_str(), nullptr, 0};
    MULTI_QI qi{&IID_ITestServer, nullptr, S_OK};
    HRESULT hr = CoCreateInstanceEx(CLSID_TestServer, nullptr, CLSCTX_REMOTE_SERVER, &server, 1, &qi);
    out->Attach(static_cast<ITestServer*>(qi.pItf));
    return hr;
  }
};

TEST_F(ComRemoteActivation, HostNamesAreCheckedBeforeTheShellRuns) {
  struct Case {
    std::string host;
    bool started;
  } cases[] = {
      {"-oProxyCommand=x", false}, {"a;b", false},          {"$(id)", false},
      {"a b", false},              {" ", false},            {"", false},
      {std::string(254, 'a'), false},
      {"remote-host.invalid", true}, {"192.0.2.10", true},  {"2001:db8::1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("host \"" + c.host + "\"");
    fs::remove(gShellLog);
    com::Ptr<ITestServer> s;
    const HRESULT hr = CreateOn(c.host, &s);
    if (c.started) {
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(ShellLog(), c.host + "\n");
      EXPECT_NE(Info(s).pid, static_cast<uint32_t>(::getpid()));
    } else {
      EXPECT_EQ(hr, RPC_S_SERVER_UNAVAILABLE);
      EXPECT_FALSE(s);
      EXPECT_EQ(ShellLog(), "") << "nothing runs for a refused name";
    }
  }
}

// A signal to every process of the client's run (Ctrl-C at its terminal,
// `timeout`, a service's stop) leaves the remote shell alone: it relays the
// server until the client lets go, so the client decides how its run ends.
TEST_F(ComRemoteActivation, TheRemoteShellIgnoresTheSignalsOfTheClientsRun) {
  ScopedEnv mode("COMTEST_SHELL_MODE", "signals");
  com::Ptr<ITestServer> s;
  ASSERT_EQ(CreateOn("192.0.2.10", &s), S_OK);
  const std::string log = ShellLog();
  const std::size_t at = log.find("SigIgn:");
  ASSERT_NE(at, std::string::npos) << log;
  const unsigned long long ignored = std::stoull(log.substr(at + 7), nullptr, 16);
  EXPECT_NE(ignored & (1ull << (SIGINT - 1)), 0u) << log;
  EXPECT_NE(ignored & (1ull << (SIGTERM - 1)), 0u) << log;
  EXPECT_NE(Info(s).pid, static_cast<uint32_t>(::getpid()));
}

TEST_F(ComRemoteActivation, ThisMachineIsActivatedLocally) {
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  for (std::string host : {std::string("localhost"), std::string("127.0.0.1"), std::string("::1"), std::string(name)}) {
    SCOPED_TRACE(host);
    com::Ptr<ITestServer> s;
    ASSERT_EQ(CreateOn(host, &s), S_OK);
    EXPECT_NE(Info(s).pid, static_cast<uint32_t>(::getpid()));
  }
  EXPECT_EQ(ShellLog(), "") << "no remote shell for this machine";
}

TEST_F(ComRemoteActivation, AFailingOrSilentShellMakesTheServerUnavailable) {
  ::setenv(com::kActivationTimeoutVariable, "1", 1);
  struct Case {
    const char* what;
    std::string shell;
    const char* mode;
  } cases[] = {
      {"shell missing", "\"" + (gDir / "no such shell").string() + "\"", ""},
      {"shell that fails", "\"" + gShell.string() + "\" -x", ""},  // the stand-in refuses extra options
      {"launch that never greets", "\"" + gShell.string() + "\"", "hang"},
  };
  const std::string normal = std::getenv(com::kRemoteShellVariable);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::setenv(com::kRemoteShellVariable, c.shell.c_str(), 1);
    ::setenv("COMTEST_SHELL_MODE", c.mode, 1);
    com::Ptr<ITestServer> s;
    EXPECT_EQ(CreateOn("192.0.2.10", &s), RPC_S_SERVER_UNAVAILABLE);
    com::Ptr<IErrorInfo> info;
    EXPECT_EQ(GetErrorInfo(0, info.GetAddressOf()), S_OK);
  }
  ::setenv(com::kRemoteShellVariable, normal.c_str(), 1);
  ::unsetenv("COMTEST_SHELL_MODE");
  ::unsetenv(com::kActivationTimeoutVariable);
}

// A remote shell that writes to standard output before the server greets
// (a banner, a start-up file's echo, another program's greeting) is named as
// unexpected output on the channel, with what came, and a greeting of
// another protocol version as such, not as a shell that ended; the shell
// is ended. The first byte that no greeting holds tells: nothing waits for
// the activation's time-out.
TEST_F(ComRemoteActivation, OutputBeforeTheGreetingIsNamedWithWhatCame) {
  struct Case {
    const char* mode;
    std::vector<std::string> says;
  } cases[] = {
      {"stray",
       {"Unexpected output on the channel from ", "before the server greeted its client: \"Last login: Mon Jan  1 "
        "from 10.0.0.1\\n\"", "must write nothing to standard output before zepcom-launch runs"}},
      {"foreign", {"Unexpected output on the channel from ", ": \"\\x0C\\x00\\x00\\x00\\x00ABCD"}},
      {"version", {"greeted its client in version 2 of the channel's protocol, where this program speaks version 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ScopedEnv mode("COMTEST_SHELL_MODE", c.mode);
    com::Ptr<ITestServer> s;
    EXPECT_EQ(CreateOn("192.0.2.10", &s), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_FALSE(s);
    const std::string says = comrt_testing::ErrorDescription();
    for (const std::string& text : c.says) EXPECT_NE(says.find(text), std::string::npos) << says;
    EXPECT_EQ(says.find("ended before"), std::string::npos) << says;
  }
}

// A remote server ends, or its connection is lost, and the client can tell
// which from its remote shell's end: the relay killed (a dropped connection)
// is a lost connection; the server killed on its host is a server killed,
// as the launch tool there passes its end on through the shell (which ends
// as ssh does: with its command's code, 255 when a signal killed that).
TEST_F(ComRemoteActivation, AClientTellsALostConnectionFromAServerThatEnded) {
  const fs::path relayPid = gDir / "relay.pid";
  ScopedEnv pidFile("COMTEST_RELAY_PID", relayPid.string());
  ScopedEnv relayMode("COMTEST_RELAY", "");
  const std::string normal = std::getenv(com::kRemoteShellVariable);
  ::setenv(com::kRemoteShellVariable, COMRT_TESTRELAY, 1);
  struct Case {
    const char* killed;
    bool lost;
    const char* how;
  } cases[] = {
      {"the relay", true, "its remote shell was killed by signal 9"},
      {"the server", false, "killed by signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.killed) + " killed");
    com::Ptr<ITestServer> s;
    ASSERT_EQ(CreateOn("192.0.2.10", &s), S_OK);
    EXPECT_TRUE(com::rpc::PeerIsRelayed(s.Get()));
    const pid_t server = static_cast<pid_t>(Info(s).pid);
    // The launch tool, the server's parent, is adopted by this process when
    // the relay goes.
    pid_t launch = 0;
    {
      std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      launch = static_cast<pid_t>(std::stol(text.substr(text.rfind(')') + 4)));
    }
    std::ifstream pidIn(relayPid);
    pid_t relay = 0;
    pidIn >> relay;
    ASSERT_GT(relay, 0);
    ASSERT_EQ(::kill(std::string(c.killed) == "the relay" ? relay : server, SIGKILL), 0);
    EXPECT_EQ(s->Wake(), RPC_E_DISCONNECTED);
    int status = 0;
    ASSERT_TRUE(com::rpc::WaitPeerProcessEnd(s.Get(), 60000, &status));
    const com::RemoteServerEnd end = com::DescribeRemoteServerEnd(status);
    EXPECT_EQ(end.connectionLost, c.lost) << end.how;
    EXPECT_EQ(end.how, c.how);
    s = nullptr;
    EXPECT_TRUE(ReapAdopted(server));
    if (launch != relay) ReapAdopted(launch);
  }
  ::setenv(com::kRemoteShellVariable, normal.c_str(), 1);
}

// The remote shell's end as the client reads it: killed, or ssh's 255, is
// the connection lost; any other code is the server's end as its host
// passes it on (128 + n: killed by signal n).
TEST(ComRemoteServerEnd, TheShellsWaitStatusSaysHowTheServerEnded) {
  struct Case {
    int status;
    bool lost;
    const char* how;
  } cases[] = {
      {SIGKILL, true, "its remote shell was killed by signal 9"},
      {255 << 8, true, "its remote shell ended with exit 255"},
      {137 << 8, false, "killed by signal 9"},
      {143 << 8, false, "killed by signal 15"},
      {3 << 8, false, "exit 3"},
      {0, false, "exit 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const com::RemoteServerEnd end = com::DescribeRemoteServerEnd(c.status);
    EXPECT_EQ(end.connectionLost, c.lost);
    EXPECT_EQ(end.how, c.how);
  }
}

// A server whose own environment (on its host) holds fewer than two call
// threads refuses to serve: it says why on its standard error and ends
// without greeting, so the activation fails at once.
TEST_F(ComRemoteActivation, AServerWithFewerThanTwoCallThreadsRefusesToServe) {
  const fs::path errors = gDir / "shell-stderr.txt";
  ScopedEnv threads("COMTEST_SHELL_THREADS", "1");
  ScopedEnv errorsFile("COMTEST_SHELL_ERRORS", errors.string());
  com::Ptr<ITestServer> s;
  EXPECT_EQ(CreateOn("192.0.2.10", &s), RPC_S_SERVER_UNAVAILABLE);
  EXPECT_FALSE(s);
  const std::string says = comrt_testing::ErrorDescription();
  EXPECT_NE(says.find("ended before"), std::string::npos) << says;
  std::ifstream in(errors);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(said.find(com::kCallThreadsVariable), std::string::npos) << said;
  fs::remove(errors);
  // The launch tool that waited for the server was ended with the failed
  // activation, maybe before it had reaped the server: an orphan is then
  // this process's to reap.
  for (pid_t pid : ServerPids()) EXPECT_TRUE(ReapAdopted(pid));
}

// The channel to a server on another host loses or damages a reply: the
// call fails, the server is treated as gone, and it ends.
TEST_F(ComRemoteActivation, ALostOrDamagedReplyDoesNotHangTheCall) {
  // A lost reply is found by the first ping after it, which comes a quarter
  // of the time-out into the call: that time-out is long enough for a busy
  // machine to bring the ping's answer back. A damaged length silences the
  // channel, which only the time-out ends: short.
  struct Case {
    const char* mode;
    const char* says;
    const char* timeout;
  } cases[] = {
      {"drop", "lost", "10"},
      {"damage-id", "lost", "10"},
      {"damage-length", com::kCallTimeoutVariable, "1"},
  };
  const std::string normal = std::getenv(com::kRemoteShellVariable);
  ::setenv(com::kRemoteShellVariable, COMRT_TESTRELAY, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ScopedEnv mode("COMTEST_RELAY", c.mode);
    com::Ptr<ITestServer> s;
    ASSERT_EQ(CreateOn("192.0.2.10", &s), S_OK);
    const pid_t pid = static_cast<pid_t>(Info(s).pid);
    ScopedEnv timeout(com::kCallTimeoutVariable, c.timeout);
    const Outcome o = EchoWithin(s, std::string(2000, 'x'), pid);
    EXPECT_FALSE(o.hung) << "the call waits for a reply that never comes";
    EXPECT_EQ(o.hr, RPC_E_DISCONNECTED);
    EXPECT_NE(o.description.find(c.says), std::string::npos) << o.description;
    EXPECT_EQ(s->Wake(), RPC_E_DISCONNECTED);
    s = nullptr;
    // The relay was ended; the server, adopted by this process, ends too.
    EXPECT_TRUE(ReapAdopted(pid));
  }
  ::setenv(com::kRemoteShellVariable, normal.c_str(), 1);
}

// The channel to a server on another host delivers a call twice.  The
// server runs it once, says so on its standard error, and closes the
// channel as it does for any damaged frame: the caller's calls then fail.
TEST_F(ComRemoteActivation, ACallThatArrivesTwiceRunsOnceAndBreaksTheChannel) {
  ScopedEnv timeout(com::kCallTimeoutVariable, "1");
  const fs::path errors = gDir / "relayed-stderr.txt";
  const fs::path appended = gDir / "appended.txt";
  ScopedEnv mode("COMTEST_RELAY", "duplicate-call");
  ScopedEnv errorsFile("COMTEST_RELAY_ERRORS", errors.string());
  const std::string normal = std::getenv(com::kRemoteShellVariable);
  ::setenv(com::kRemoteShellVariable, COMRT_TESTRELAY, 1);
  com::Ptr<ITestServer> s;
  ASSERT_EQ(CreateOn("192.0.2.10", &s), S_OK);
  ::setenv(com::kRemoteShellVariable, normal.c_str(), 1);
  const pid_t pid = static_cast<pid_t>(Info(s).pid);
  // Long enough for the relay to replay it.
  const std::string line = std::string(2000, 'x') + "\n";
  const HRESULT hr = s->Append(com::Bstr(appended.string()).GetBSTR(), com::Bstr(line).GetBSTR());
  // Its reply may have left before the replay was read.
  EXPECT_TRUE(hr == S_OK || hr == RPC_E_DISCONNECTED) << std::hex << hr;
  EXPECT_EQ(s->Wake(), RPC_E_DISCONNECTED);
  s = nullptr;
  ASSERT_TRUE(ReapAdopted(pid));
  std::ifstream in(appended);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.size(), line.size()) << "the call ran " << text.size() / line.size() << " times";
  EXPECT_EQ(text.find_first_not_of('x'), line.size() - 1);
  std::ifstream err(errors);
  const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_NE(said.find("a second time"), std::string::npos) << said;
  fs::remove(appended);
  fs::remove(errors);
}

TEST_F(ComRemoteActivation, EveryInterfaceAskedForIsAnswered) {
  COSERVERINFO server{0, "192.0.2.10", nullptr, 0};
  const IID unknownIid = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  MULTI_QI qi[3] = {{&IID_ITestServer, nullptr, S_OK},
                    {&IID_IConnectionPointContainer, nullptr, S_OK},
                    {&unknownIid, nullptr, S_OK}};
  ASSERT_EQ(CoCreateInstanceEx(CLSID_TestServer, nullptr, CLSCTX_REMOTE_SERVER, &server, 3, qi), CO_S_NOTALLINTERFACES);
  EXPECT_EQ(qi[0].hr, S_OK);
  EXPECT_EQ(qi[1].hr, S_OK);
  EXPECT_EQ(qi[2].hr, E_NOINTERFACE);
  EXPECT_EQ(qi[2].pItf, nullptr);
  com::Ptr<ITestServer> s(static_cast<ITestServer*>(qi[0].pItf), false);
  com::Ptr<IConnectionPointContainer> c(static_cast<IConnectionPointContainer*>(qi[1].pItf), false);
  // The remote server keeps what a local one does: calls, texts, buffers.
  int32_t io = 0;
  uint32_t uo = 0;
  VARIANT_BOOL bo = 0;
  com::Bstr so;
  ASSERT_EQ(s->Echo(-1, 2, 3, com::Bstr("far").GetBSTR(), &io, &uo, &bo, so.GetAddress()), S_OK);
  EXPECT_EQ(so, "far");
  EXPECT_EQ(bo, VARIANT_TRUE);
}

}  // namespace
