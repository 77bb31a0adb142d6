// Tests of the main object's configuration load (on a configuration
// database made by scripts/make-config-db.sh, through the "OleDB" plug-in)
// and of its job log: the reload rule, the usage lines, the version check,
// the order and once-per-process rules of the script options (recorded by
// test doubles), the script cache of each load with ValidateScript and
// VALIDATE, the jobs and job actions of a run and the error level.
#include "ServerMain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <iostream>
#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <thread>
#include <vector>

#include "CfgBuilder.h"
#include "comrt/object.h"
#include "CfgDatabase.h"
#include "MessageManager.h"
#include "QueryRows.h"
#include "RunProgram.h"
#include "ServerATL.h"
#include "ServerConfig.h"
#include "ServerLog.h"
#include "ServerProfile.h"
#include "ServerSnapshot.h"
#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPOutStream.h"
#include "comrt/bstr.h"
#include "comrt/ptr.h"
#include "mvcore/MVCommandLine.h"

namespace {

using namespace ServerCfg;

// Collects what ErrStream (or another stream) hands on.
class ErrCapture : public ZEPOutStream::Handler {
 public:
  explicit ErrCapture(ZEPOutStream& prmStream = ErrStream) : ZEPOutStream::Handler(prmStream, false) {
    AttachToStream();
  }
  ~ErrCapture() override { DetachFromStream(); }
  void OnOutput(const char* prmText) override {
    std::lock_guard<std::mutex> guard(mutex);
    text += prmText;
  }
  std::string Text() {
    std::lock_guard<std::mutex> guard(mutex);
    return text;
  }

 private:
  std::mutex mutex;
  std::string text;
};

// The main object on the demo database, with test doubles for the script
// work that record their calls (and count the loads through the cache).
class MainLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MessageManager::Init("ENU"));
    ZEPServerMain::SetLoadHookForTesting(nullptr);
    ZEPServerMain::SetRunHookForTesting([](ZEPServerMain&, const std::string&) { return ZEPStatus(); });
    ZEPServerMain::ResetScriptOnceForTesting();
    ZEPLogObject::ResetIdBlocksForTesting();
    ZEPServerMain::ScriptEntries entries;
    entries.deleteScripts = [this](Cfg&) { return Record("delete"); };
    entries.importScripts = [this](Cfg&, const std::string& prmDir, bool prmForce, bool prmEdit) {
      return Record("import:" + prmDir + ":" + std::to_string(prmForce) + std::to_string(prmEdit));
    };
    entries.exportScripts = [this](Cfg&, const std::string& prmDir) { return Record("export:" + prmDir); };
    entries.initializeCache = [this](ZEPServerMain&, Cfg&) { return Record("cache"); };
    entries.validateScripts = [this](ZEPServerMain&) { return Record("validate"); };
    ZEPServerMain::SetScriptEntries(entries);
    IZEPServerMain* itf = nullptr;
    ASSERT_EQ(ZEPServerMainSingletonCreate(nullptr, IID_IZEPServerMain, reinterpret_cast<void**>(&itf)), S_OK);
    main = static_cast<ZEPServerMain*>(itf);
  }
  void TearDown() override {
    if (main != nullptr) main->Release();
    ZEPServerMain::SetRunHookForTesting(nullptr);
    ZEPServerMain::SetScriptEntries(ZEPServerMain::ScriptEntries());
    ZEPServerMain::ResetScriptOnceForTesting();
    ZEPLogObject::ResetIdBlocksForTesting();
    ZEPAdapter::gGetError(true);
    SetErrorInfo(0, nullptr);
  }

  ZEPStatus Record(const std::string& prmCall) {
    std::lock_guard<std::mutex> guard(callMutex);
    calls.push_back(prmCall);
    return failing == prmCall ? ZEPErrorStr(__FILE__, __LINE__, "the double fails") : ZEPStatus();
  }
  std::vector<std::string> TakeCalls() {
    std::lock_guard<std::mutex> guard(callMutex);
    return std::move(calls);
  }

  std::string Options(const std::string& prmMore = std::string()) const {
    return "/Provider:SQLServer /Server:" + db.Path() + " /Database:main /User:zep /Password:zep" + prmMore;
  }
  // A console run with these options: its status (the error level aside).
  ZEPStatus ConsoleRun(const std::string& prmOptions) {
    long level = 0;
    return main->Execute(MVCommandLine("/NOCONSOLE " + prmOptions, '/', ':'), level);
  }
  void SetParam(int prmNumber, const std::string& prmValue) {
    db.Execute("UPDATE ZEP_SysParam SET PARAMVALUE = '" + prmValue + "' WHERE PARAMNUMBER = " +
               std::to_string(prmNumber));
  }

  cfgtest::CfgDatabase db{true};
  ZEPServerMain* main = nullptr;
  std::mutex callMutex;
  std::vector<std::string> calls;
  std::string failing;
};

// A run that changes nothing does not load again; a new SCHEMA_VERSION
// does; one that is no number ("abc") loads at every request.
TEST_F(MainLoadTest, ReloadsOnlyWhenTheSchemaVersionChanges) {
  ASSERT_TRUE(ConsoleRun(Options()).IsOk());
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"cache"}));
  ASSERT_NE(main->GetConfigP(), nullptr);
  EXPECT_EQ(main->GetCurrentSchema(), 1);
  EXPECT_GT(main->GetSnapshotP()->GetSize(), 0u);
  ProfileSP demo = main->GetConfigP()->GetProfileP(std::string("DemoTransfer"));
  EXPECT_TRUE(demo);

  ASSERT_TRUE(ConsoleRun(Options()).IsOk());
  EXPECT_TRUE(TakeCalls().empty());

  SetParam(1, "2");
  ASSERT_TRUE(ConsoleRun(Options()).IsOk());
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"cache"}));
  EXPECT_EQ(main->GetCurrentSchema(), 2);

  SetParam(1, "abc");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(ConsoleRun(Options()).IsOk());
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"cache"}));
    EXPECT_EQ(main->GetCurrentSchema(), -1);
  }
}

// A change committed while a load is under way (here: after the tables were
// read, while the script cache is made) is not taken for loaded: the
// version the load records is the one it read before the tables, so the
// next request finds the database moved on and loads the change.
TEST_F(MainLoadTest, AChangeCommittedDuringALoadIsLoadedByTheNextRequest) {
  bool changed = false;
  ZEPServerMain::ScriptEntries entries;
  entries.initializeCache = [&](ZEPServerMain&, Cfg&) {
    if (!changed) {
      changed = true;
      db.Execute("UPDATE ZEP_Profile SET NAME = 'Renamed' WHERE NAME = 'DemoTransfer';"
                 "UPDATE ZEP_SysParam SET PARAMVALUE = '2' WHERE PARAMNUMBER = 1");
    }
    return Record("cache");
  };
  ZEPServerMain::SetScriptEntries(entries);

  ASSERT_TRUE(ConsoleRun(Options()).IsOk());
  ASSERT_TRUE(changed);
  ASSERT_NE(main->GetConfigP(), nullptr);
  EXPECT_TRUE(main->GetConfigP()->GetProfileP(std::string("DemoTransfer"))) << "read before the change";
  EXPECT_EQ(main->GetCurrentSchema(), 1);

  ASSERT_TRUE(ConsoleRun(Options()).IsOk());
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"cache", "cache"})) << "the second request loads again";
  EXPECT_TRUE(main->GetConfigP()->GetProfileP(std::string("Renamed")));
  EXPECT_FALSE(main->GetConfigP()->GetProfileP(std::string("DemoTransfer")));
  EXPECT_EQ(main->GetCurrentSchema(), 2);
}

// A required connect property that is missing: the usage lines, 5084, and
// no connection is opened.
TEST_F(MainLoadTest, MissingConnectPropertyPrintsUsage) {
  ErrCapture err;
  const ZEPStatus stt = ConsoleRun("/Provider:SQLServer /Server:" + db.Path() + " /User:zep /Password:zep");
  EXPECT_EQ(stt.GetSeverity(), ZEP::Error);
  EXPECT_TRUE(stt.Is(ServerMsg::ConfigUsage)) << stt;
  EXPECT_EQ(ZEPAdapter::gGetConnectionP("ZEPConfig"), nullptr);
  ZEPAdapter::gGetError(true);
  const std::string text = err.Text();
  EXPECT_NE(text.find(ServerMessage(ServerMsg::ConnectPropertyMissing) + ": Database\n"), std::string::npos) << text;
  EXPECT_NE(text.find(ServerMessage(ServerMsg::UsageLabel) + ": ZEPServer\n"), std::string::npos) << text;
  for (const char* line : {"\t/Database:\"value\"\n", "\t/Provider:\"(SQLServer, Oracle)\"\n",
                           "\t[ /Verbose (0,1,2) ]\n", "\t[ /Force:\"Force the import of scripts.\" ]\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
  }
  EXPECT_EQ(main->GetConfigP(), nullptr);
}

// A client's Init whose options leave out a connect property: Init's load
// tells the missing property, the usage lines and 5084; Execute's load,
// which fails the same way, tells none of them again (its answer says
// 5084). A second Execute, with nothing told before it, tells them again.
TEST_F(MainLoadTest, MissingConnectPropertyIsToldOnceForInitAndItsExecute) {
  ErrCapture err;
  ASSERT_EQ(main->Init(com::Bstr("/Provider:SQLServer /Server:" + db.Path() + " /User:zep /Password:zep").GetBSTR()),
            S_OK);
  main->JoinLoaderForTesting();
  EXPECT_EQ(main->Execute(com::Bstr("/PROFILE:DemoTransfer").GetBSTR()), E_FAIL);
  const std::string missing = ServerMessage(ServerMsg::ConnectPropertyMissing) + ": Database\n";
  const std::string usage = ServerMessage(ServerMsg::UsageLabel) + ": ZEPServer\n";
  const std::string status = "Error (5084): ";
  for (const std::string& text : {missing, usage, status}) {
    EXPECT_EQ(servertest::Occurrences(err.Text(), text), 1) << text << " in " << err.Text();
  }
  EXPECT_EQ(main->Execute(com::Bstr("/PROFILE:DemoTransfer").GetBSTR()), E_FAIL);
  for (const std::string& text : {missing, usage, status}) {
    EXPECT_EQ(servertest::Occurrences(err.Text(), text), 2) << text << " in " << err.Text();
  }
  ZEPAdapter::gGetError(true);
}

// A reload that fails after the old configuration went leaves nothing
// loaded and the version -1: the next request loads, whatever the
// database's version is by then.
TEST_F(MainLoadTest, FailedReloadLoadsAgain) {
  ASSERT_TRUE(ConsoleRun(Options()).IsOk());
  SetParam(1, "2");
  ErrCapture err;
  EXPECT_TRUE(ConsoleRun("/Provider:SQLServer /Server:" + db.Path() + " /User:zep /Password:zep").IsError());
  EXPECT_EQ(main->GetConfigP(), nullptr);
  EXPECT_EQ(main->GetCurrentSchema(), -1);
  SetParam(1, "1");
  ASSERT_TRUE(ConsoleRun(Options()).IsOk());
  EXPECT_NE(main->GetConfigP(), nullptr);
  EXPECT_EQ(main->GetCurrentSchema(), 1);
}

// An unknown adapter: Fatal 5085 and a line naming it.
TEST_F(MainLoadTest, UnknownAdapter) {
  ErrCapture err;
  const ZEPStatus stt = ConsoleRun(Options(" /Adapter:NoSuchAdapter"));
  EXPECT_TRUE(stt.IsFatal());
  EXPECT_TRUE(stt.Is(ServerMsg::ConfigAdapterUnknown)) << stt;
  EXPECT_NE(err.Text().find(": NoSuchAdapter\n"), std::string::npos) << err.Text();
}

// A database of another version fails every load, and is loaded once it
// is right.
TEST_F(MainLoadTest, VersionMismatchFailsUntilRight) {
  SetParam(3, "2.0.1");
  for (int i = 0; i < 2; ++i) {
    const ZEPStatus stt = ConsoleRun(Options());
    EXPECT_TRUE(stt.IsFatal());
    EXPECT_TRUE(stt.Is(ServerMsg::VersionMismatch)) << stt;
    std::ostringstream text;
    text << stt;
    EXPECT_NE(text.str().find("2.0.1"), std::string::npos) << text.str();
    EXPECT_EQ(main->GetCurrentSchema(), -1);
  }
  SetParam(3, "2.0.2");
  EXPECT_TRUE(ConsoleRun(Options()).IsOk());
  EXPECT_EQ(main->GetCurrentSchema(), 1);
}

// DELETESCRIPT before IMPORTSCRIPT, both once per process; the import
// raises SCHEMA_VERSION and loads again; EXPORTSCRIPT and VALIDATE at every
// load.
TEST_F(MainLoadTest, ScriptOptionsOrderAndOnceRules) {
  const std::string options = Options(" /DELETESCRIPT /IMPORTSCRIPT:/in /FORCE /EXPORTSCRIPT:/out /VALIDATE");
  ASSERT_TRUE(ConsoleRun(options).IsOk());
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"delete", "import:/in:10", "export:/out", "cache", "validate"}));
  EXPECT_EQ(main->GetCurrentSchema(), 2);

  SetParam(1, "7");
  ASSERT_TRUE(ConsoleRun(options).IsOk());
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"export:/out", "cache", "validate"}));
  EXPECT_EQ(main->GetCurrentSchema(), 7);
}

// A failed import leaves the version as it was and is tried again by the
// next load.
TEST_F(MainLoadTest, FailedImportIsTriedAgain) {
  failing = "import::00";
  EXPECT_TRUE(ConsoleRun(Options(" /IMPORTSCRIPT")).IsError());
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"import::00", "cache"}));
  EXPECT_EQ(main->GetCurrentSchema(), -1);
  failing.clear();
  EXPECT_TRUE(ConsoleRun(Options(" /IMPORTSCRIPT")).IsOk());
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"import::00", "cache"}));
  EXPECT_EQ(main->GetCurrentSchema(), 2);
}

// Raising the version during a run: requests of that run fail with 5112,
// the run ends normally with its configuration, and the next request loads
// the new version.
TEST_F(MainLoadTest, VersionRaisedDuringARun) {
  ASSERT_EQ(main->Init(com::Bstr(Options()).GetBSTR()), S_OK);
  main->JoinLoaderForTesting();
  HRESULT during = S_OK;
  ZEPServerMain::SetRunHookForTesting([&](ZEPServerMain& prmMain, const std::string&) {
    SetParam(1, "5");
    com::Bstr name;
    during = prmMain.get_ThreadName(0, name.GetAddress());
    return ZEPStatus();
  });
  EXPECT_EQ(main->Execute(com::Bstr("/PROFILE:DemoTransfer").GetBSTR()), S_OK);
  EXPECT_EQ(during, E_FAIL);
  EXPECT_NE(main->GetConfigP(), nullptr);  // the run kept its configuration
  EXPECT_EQ(main->GetCurrentSchema(), -1);  // and the next request loads
  ZEPServerMain::SetRunHookForTesting([](ZEPServerMain&, const std::string&) { return ZEPStatus(); });
  EXPECT_EQ(main->Execute(com::Bstr("/PROFILE:DemoTransfer").GetBSTR()), S_OK);
  EXPECT_EQ(main->GetCurrentSchema(), 5);
}

// Holds the loader thread inside a line it writes to ErrStream, and lets a
// run on another thread open a job meanwhile, whose row cannot be written:
// the loader's line then goes on to the job log while the run reports its
// failed row. Both must end.
class LoaderGate : public ZEPOutStream::Handler {
 public:
  LoaderGate() : ZEPOutStream::Handler(OutStream, false) { AttachToStream(); }
  ~LoaderGate() override { DetachFromStream(); }
  // The loader writes "gate" to OutStream and then a line to ErrStream:
  // the error line flushes OutStream first, which brings the loader here.
  void OnOutput(const char* prmText) override {
    if (std::string(prmText).find("gate") == std::string::npos) return;
    reached.set_value();
    // Time for the run to take the job log and fail its row.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  std::promise<void> reached;
};

TEST_F(MainLoadTest, BackgroundLoadLineAndFailedJobRowTogether) {
  ASSERT_TRUE(ConsoleRun(Options()).IsOk());
  cfgtest::CfgBuilder b;
  ProfileAction& nightly = b.Profile(5, "Nightly");
  db.Execute("DROP TABLE ZEP_Job");
  ZEPServerMain::SetLoadHookForTesting([] {
    OutStream << "gate";
    ErrStream << "a line of the load" << std::endl;
    return ZEPStatus();
  });
  ErrCapture err;
  LoaderGate gate;
  auto both = std::async(std::launch::async, [&] {
    EXPECT_EQ(main->Init(com::Bstr(Options()).GetBSTR()), S_OK);
    gate.reached.get_future().wait();
    main->AddLogJob(&nightly, -1);  // its row cannot be written: reported
    main->JoinLoaderForTesting();
  });
  if (both.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Two threads wait for each other for ever: nothing can be cleaned up.
    std::cerr << "the background load and the run's job log wait for each other" << std::endl;
    std::_Exit(1);
  }
  both.get();
  ZEPServerMain::SetLoadHookForTesting(nullptr);
  const std::string text = err.Text();
  EXPECT_NE(text.find("a line of the load"), std::string::npos) << text;
  EXPECT_NE(text.find("ZEP_Job"), std::string::npos) << text;
}

// The server job is opened on demand, answers GetJobId, and keeps its row
// across a reload.
TEST_F(MainLoadTest, ServerJobKeepsItsRowAcrossReloads) {
  ASSERT_TRUE(ConsoleRun(Options()).IsOk());
  int32_t id = 0;
  EXPECT_EQ(main->GetJobId(&id), S_OK);
  EXPECT_EQ(id, -1);
  ZEPLogJob* job = main->GetLogJobP(-1);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->GetJobStatus(), STATUS_INFORMATION);
  EXPECT_EQ(main->GetJobId(&id), S_OK);
  EXPECT_EQ(id, 1);
  SetParam(1, "3");
  ASSERT_TRUE(ConsoleRun(Options()).IsOk());
  EXPECT_EQ(main->GetJobId(&id), S_OK);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(main->GetLogJobP(7), nullptr);
}

// The error level of the jobs of a run: Warning 1, Error 2, Fatal 3; a
// later, lower job does not lower it. A failed run's status goes into the
// job's note and gets the marker 5162; an unknown key changes nothing.
TEST_F(MainLoadTest, JobLogErrorLevels) {
  ASSERT_TRUE(ConsoleRun(Options()).IsOk());
  cfgtest::CfgBuilder b;
  ProfileAction& nightly = b.Profile(5, "Nightly");
  struct Case {
    std::vector<int> statuses;  // of the jobs ended one after the other
    long level;
  };
  const Case cases[] = {{{0}, 0}, {{1}, 0}, {{2}, 1}, {{3}, 2}, {{4}, 3}, {{4, 1}, 3}, {{2, 3, 0}, 2}, {{9}, 0}};
  for (const Case& c : cases) {
    main->SetErrorLevel(0);
    for (int s : c.statuses) {
      int key = 0;
      ZEPLogJob* job = main->AddLogJob(&nightly, -1, &key);
      ASSERT_NE(job, nullptr);
      job->SetJobStatus(s);
      ZEPStatus none;
      main->EndLogJob(key, JOB_COMPLETED, none);
      EXPECT_TRUE(none.IsOk());
    }
    EXPECT_EQ(main->GetErrorLevel(), c.level) << ::testing::PrintToString(c.statuses);
  }

  int key = 0;
  ZEPLogJob* job = main->AddLogJob(&nightly, -1, &key);
  ZEPStatus failed = ZEPErrorStr(__FILE__, __LINE__, 7001, "the transfer failed");
  main->EndLogJob(key, JOB_CANCEL, failed);
  EXPECT_TRUE(failed.Is(ServerMsg::AlreadyLogged));
  EXPECT_NE(job->GetNote().find("the transfer failed"), std::string::npos) << job->GetNote();
  ZEPStatus untouched = ZEPErrorStr(__FILE__, __LINE__, 7001, "again");
  main->EndLogJob(key, JOB_CANCEL, untouched);
  EXPECT_FALSE(untouched.Is(ServerMsg::AlreadyLogged));
}

// Steps: filed under the job of the run they belong to (its key); a
// disabled one is Information with the note 5101 and raises its job to at
// least 1; a step under a key with no open job is not recorded; a slave's
// abort marks its open step Fatal. Two runs of one profile at once are two
// jobs: each step goes under its own run's job, and each job ends by its
// own key, the other staying open.
TEST_F(MainLoadTest, JobLogSteps) {
  ASSERT_TRUE(ConsoleRun(Options()).IsOk());
  cfgtest::CfgBuilder b;
  ProfileAction& nightly = b.Profile(5, "Nightly");
  GlobalScript& script = b.Script(1, "Hello");
  ScriptAction& disabled = b.RunScript(nightly, script, nullptr, nullptr, RUN_ONCE, false);
  ScriptAction& enabled = b.RunScript(nightly, script);

  int key = 0;
  ZEPLogJob* job = main->AddLogJob(&nightly, -1, &key);
  ASSERT_NE(job, nullptr);
  EXPECT_NE(key, -1);
  EXPECT_EQ(main->AddLogAction(key + 1, 3, enabled), nullptr);

  ZEPLogJobAction* first = main->AddLogAction(key, 3, disabled);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetJobStatus(), STATUS_INFORMATION);
  EXPECT_EQ(first->GetNote(), ServerMessage(ServerMsg::DisabledAction));
  EXPECT_EQ(job->GetJobStatus(), STATUS_INFORMATION);
  EXPECT_EQ(main->GetLogActionP(3), first);
  main->EndLogAction(3);
  EXPECT_EQ(main->GetLogActionP(3), nullptr);

  int againKey = 0;
  ZEPLogJob* again = main->AddLogJob(&nightly, -1, &againKey);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(againKey, key);
  EXPECT_NE(again, job);
  ZEPLogJobAction* ofAgain = main->AddLogAction(againKey, 4, enabled);
  ASSERT_NE(ofAgain, nullptr);
  EXPECT_EQ(&ofAgain->GetJob(), again);

  ZEPLogJobAction* second = main->AddLogAction(key, 3, enabled);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(&second->GetJob(), job);
  EXPECT_EQ(second->GetJobStatus(), STATUS_NORMAL);
  main->SetAbortExecution(3);
  EXPECT_EQ(second->GetJobStatus(), STATUS_FATAL);
  EXPECT_EQ(job->GetJobStatus(), STATUS_FATAL);
  EXPECT_EQ(again->GetJobStatus(), STATUS_NORMAL);
  EXPECT_TRUE(main->GetAbortExecution());
  main->EndLogAction(3);
  main->EndLogAction(4);
  ZEPStatus none;
  main->SetErrorLevel(0);
  main->EndLogJob(key, JOB_CANCEL, none);
  EXPECT_EQ(main->GetErrorLevel(), 3);
  EXPECT_EQ(main->GetLogJobP(key), nullptr);
  EXPECT_EQ(main->GetLogJobP(againKey), again);
  main->EndLogJob(againKey, JOB_COMPLETED, none);
  EXPECT_EQ(main->GetLogJobP(againKey), nullptr);
}

// The main object with its own script work: the script cache of each
// load, ValidateScript through it, and VALIDATE.
class MainScriptCacheTest : public MainLoadTest {
 protected:
  void SetUp() override {
    MainLoadTest::SetUp();
    ZEPServerMain::SetScriptEntries(ZEPServerMain::ScriptEntries());
  }
  static std::string Text(const ZEPStatus& prmStatus) {
    std::ostringstream text;
    text << prmStatus;
    return text.str();
  }
};

// A sound script: S_OK and the text untouched; one that does not compile
// or whose exit takes the wrong number of arguments: S_FALSE and the
// refusal as text, without error info.
TEST_F(MainScriptCacheTest, ValidateScriptChecksThroughTheCache) {
  ASSERT_TRUE(ConsoleRun(Options()).IsOk());
  ASSERT_NE(main->GetScriptCacheP(), nullptr);
  const struct {
    const char* code;
    HRESULT answer;
    std::vector<const char*> inText;
  } cases[] = {
      {"Function OnBeforeSave(src, tgt, isNew)\n  OnBeforeSave = 0\nEnd Function\n", S_OK, {}},
      {"x = 1\n", S_OK, {}},
      {"", S_OK, {}},
      {"' first line\nIf\n", S_FALSE, {"Line:2", "Syntax error"}},
      {"Function OnBeforeSave(a, b, c, d)\nEnd Function\n", S_FALSE, {"OnBeforeSave", "4", "3"}},
      {"Sub OnOpenConnection()\nEnd Sub\n", S_FALSE, {"OnOpenConnection"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // An out-parameter: the answer replaces the pointer, and the caller
    // frees both.
    BSTR untouched = SysAllocString("untouched");
    BSTR error = untouched;
    EXPECT_EQ(main->ValidateScript(com::Bstr(c.code).GetBSTR(), &error), c.answer);
    const std::string text = error != nullptr ? std::string(error) : std::string();
    if (error != untouched) SysFreeString(error);
    SysFreeString(untouched);
    if (c.answer == S_OK) {
      EXPECT_EQ(text, "untouched");
    } else {
      EXPECT_NE(text, "untouched");
      for (const char* part : c.inText) EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
    IErrorInfo* info = nullptr;
    EXPECT_NE(GetErrorInfo(0, &info), S_OK) << "no error info";
    if (info != nullptr) info->Release();
  }
}

// VALIDATE checks every script of the configuration at each load: a sound
// configuration loads; a script that does not compile fails the load,
// named, also when no step would run it.
TEST_F(MainScriptCacheTest, ValidateRefusesAConfigurationWithABrokenScript) {
  db.Execute("INSERT INTO ZEP_Script VALUES (301, 0, 'Sound', 0, 1, 'Sub Sound()' || char(10) || 'End Sub')");
  const ZEPStatus sound = ConsoleRun(Options(" /VALIDATE"));
  EXPECT_TRUE(sound.IsOk()) << sound;
  EXPECT_EQ(main->GetCurrentSchema(), 1);

  db.Execute("INSERT INTO ZEP_Script VALUES (302, 0, 'Broken', 0, 1, 'If')");
  SetParam(1, "2");
  ASSERT_TRUE(ConsoleRun(Options()).IsOk()) << "without VALIDATE nothing runs it";
  SetParam(1, "3");
  ErrCapture err;
  const ZEPStatus broken = ConsoleRun(Options(" /VALIDATE"));
  EXPECT_TRUE(broken.IsError()) << broken;
  EXPECT_NE(Text(broken).find("Broken"), std::string::npos) << broken;
  EXPECT_EQ(main->GetCurrentSchema(), -1);
}

// The cache goes with the configuration, and each load makes its own.
TEST_F(MainScriptCacheTest, EachLoadMakesItsCache) {
  EXPECT_EQ(main->GetScriptCacheP(), nullptr);
  ASSERT_TRUE(ConsoleRun(Options()).IsOk());
  const ZEPServerCache* first = main->GetScriptCacheP();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(&first->GetConfig(), main->GetConfigP());
  SetParam(1, "2");
  ASSERT_TRUE(ConsoleRun(Options()).IsOk());
  ASSERT_NE(main->GetScriptCacheP(), nullptr);
  EXPECT_EQ(&main->GetScriptCacheP()->GetConfig(), main->GetConfigP());
}

// A sink whose client has gone: every event answers as a lost connection.
class GoneSink final : public com::Object<IZEPServerMainEvents> {
 public:
  HRESULT OnOutput(int32_t, int32_t, BSTR) override { return RPC_E_DISCONNECTED; }
};

// The configuration connection from the threads that really reach it, all
// at once during a run: steps and their transactions written by two
// runners, warning lines noted in the server's job, loads requested in the
// background and by a client asking for a thread's name while the
// configuration's version keeps changing, aborts, and a client gone from
// its sink. Every row arrives, and the database is sound afterwards.
TEST_F(MainLoadTest, TheConfigurationConnectionServesItsThreadsTogether) {
  ASSERT_EQ(main->Init(com::Bstr(Options()).GetBSTR()), S_OK);
  com::Ptr<IConnectionPoint> point;
  ASSERT_EQ(main->FindConnectionPoint(IID_IZEPServerMainEvents, point.GetAddressOf()), S_OK);
  com::Ptr<GoneSink> gone(new GoneSink, false);
  uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<IZEPServerMainEvents*>(gone.Get()), &cookie), S_OK);

  cfgtest::CfgBuilder b;
  ProfileAction& nightly = b.Profile(5, "Nightly");
  GlobalScript& script = b.Script(1, "Hello");
  ScriptAction& step = b.RunScript(nightly, script);
  constexpr int kSteps = 20;
  constexpr int kRowsPerStep = 30;
  std::atomic<int> failedWrites{0};
  std::atomic<int> loads{0};
  ZEPServerMain::SetRunHookForTesting([&](ZEPServerMain& prmMain, const std::string&) {
    int key = 0;
    if (prmMain.AddLogJob(&nightly, -1, &key) == nullptr) return ZEPErrorStr(__FILE__, __LINE__, "no job log");
    std::atomic<bool> stepsDone{false};
    std::vector<std::thread> threads;
    for (int runner = 1; runner <= 2; ++runner) {
      threads.emplace_back([&, runner] {
        for (int s = 0; s < kSteps; ++s) {
          ZEPLogJobAction* action = prmMain.AddLogAction(key, runner, step);
          if (action == nullptr) {
            ++failedWrites;
            continue;
          }
          for (int r = 0; r < kRowsPerStep; ++r) {
            ZEPLogTransaction* t = new ZEPLogTransaction(*action);  // owned by the step
            t->SetTransacType(TRANSAC_INS);
            t->SetNote("runner " + std::to_string(runner) + " row " + std::to_string(r));
            if (r % 10 == 9 && !action->Flush().IsOk()) ++failedWrites;
          }
          prmMain.EndLogAction(runner);
        }
      });
    }
    threads.emplace_back([&] {
      for (int i = 0; !stepsDone; ++i) {
        WrnStream << "a warning of the main process " << i << std::endl;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; !stepsDone; ++i) {
        SetParam(1, std::to_string(100 + i));
        prmMain.LoadInBackgroundForTesting();
        ++loads;
      }
    });
    threads.emplace_back([&] {
      while (!stepsDone) {
        com::Bstr name;
        prmMain.get_ThreadName(0, name.GetAddress());
        SetErrorInfo(0, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    threads.emplace_back([&] {
      while (!stepsDone) {
        prmMain.SetAbortExecution(1);
        prmMain.AbortExecution();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    threads[0].join();
    threads[1].join();
    stepsDone = true;
    for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
    ZEPStatus none;
    prmMain.EndLogJob(key, JOB_COMPLETED, none);
    return ZEPStatus();
  });
  main->Execute(com::Bstr("/PROFILE:DemoTransfer").GetBSTR());
  ZEPServerMain::SetRunHookForTesting([](ZEPServerMain&, const std::string&) { return ZEPStatus(); });
  point->Unadvise(cookie);
  SetErrorInfo(0, nullptr);

  EXPECT_EQ(failedWrites.load(), 0);
  EXPECT_GT(loads.load(), 0);
  EXPECT_EQ(servertest::QueryRows(db.Path(), "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(servertest::QueryRows(db.Path(), "SELECT COUNT(*) FROM ZEP_Transaction"),
            (std::vector<std::string>{std::to_string(2 * kSteps * kRowsPerStep)}));
  EXPECT_EQ(servertest::QueryRows(db.Path(), "SELECT COUNT(*), COUNT(DISTINCT JOBID) FROM ZEP_JobAction"),
            (std::vector<std::string>{std::to_string(2 * kSteps) + "|1"}));
}

}  // namespace
