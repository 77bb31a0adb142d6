// The profile runner against a host double and slave doubles: which slaves
// a list starts and in what order, what each is asked, and what the job log
// sees when a step, a member or a slave fails.
#include "ServerRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "CfgBuilder.h"
#include "MessageManager.h"
#include "ServerMessageNumbers.h"
#include "ZEPError.h"
#include "comrt/object.h"

namespace {

class FakeHost;

// A slave that records its calls into the host's journal.
class FakeSlave final : public com::Object<IZEPServerSlave> {
 public:
  FakeSlave(FakeHost& prmHost, std::string prmServer) : host(prmHost), server(std::move(prmServer)) {}
  HRESULT Init(int32_t prmId, IZEPServerSlaveCallback*, int32_t, unsigned char*, BSTR, int32_t, VARIANT_BOOL,
               VARIANT_BOOL) override;
  HRESULT OpenConnection(int32_t) override { return S_OK; }
  HRESULT CloseConnection(int32_t prmInst) override;
  HRESULT ExecuteAction(int32_t prmProfile, uint32_t prmIndex, int32_t prmCouple, int32_t prmInst) override;
  HRESULT SetAbort() override { return S_OK; }

  int id = -1;

 private:
  FakeHost& host;
  std::string server;
};

class FakeHost final : public ZEPServerRunHost {
 public:
  explicit FakeHost(const ServerCfg::Cfg& prmCfg) : cfg(prmCfg) {}

  const ServerCfg::Cfg* GetRunConfigP() override { return &cfg; }
  const unsigned char* GetSnapshotBytes(std::size_t& prmSize) override {
    prmSize = sizeof snapshot;
    return snapshot;
  }
  bool IsRunning() override {
    std::lock_guard<std::mutex> g(mutex);
    return running != 0;
  }
  void IsRunning(bool prmRunning) override {
    std::lock_guard<std::mutex> g(mutex);
    running += prmRunning ? 1 : -1;
  }
  bool GetAbortExecution() override { return abort; }
  ZEPStatus SetAbortExecution() override {
    abort = true;
    return ZEPStatus();
  }
  ZEPStatus GetAbortCause() override {
    std::lock_guard<std::mutex> g(mutex);
    return cause;
  }
  // An abort from outside the run, as a signal gives it.
  void AbortFromOutside() {
    {
      std::lock_guard<std::mutex> g(mutex);
      cause = ZEPStatus(ZEP::Fatal, kCause);
    }
    abort = true;
  }
  static constexpr int kCause = ServerMsg::AbortedBySigterm;
  void HandleException(const char* prmFile, unsigned prmLine, ZEP::ExceptionType prmType, const void* prmException,
                       ZEPStatus& prmStatus) override {
    if (prmType == ZEP::ExceptionZEP) {
      prmStatus.Add(*static_cast<const ZEPStatus*>(prmException));
    } else {
      prmStatus.Add(ZEPFatalStr(prmFile, prmLine, "exception"));
    }
    abort = true;
  }
  // The key of a job is its profile's id, or with keyPerRun one of its
  // own for each run (from 101 up), as the main object gives them.
  int OpenJob(const ServerCfg::Profile& prmProfile) override {
    Log("job+ " + prmProfile.GetName());
    std::lock_guard<std::mutex> g(mutex);
    const int key = keyPerRun ? 101 + static_cast<int>(jobs.size()) : prmProfile.GetId();
    jobs[key].name = prmProfile.GetName();
    return key;
  }
  void RaiseJobStatus(int prmKey, int prmLevel) override {
    std::lock_guard<std::mutex> g(mutex);
    if (prmLevel > jobLevel[prmKey]) jobLevel[prmKey] = prmLevel;
  }
  // The job's end, with how often its status names the cause of an abort.
  void EndJob(int prmKey, int prmExecStatus, ZEPStatus& prmStatus) override {
    int level;
    {
      std::lock_guard<std::mutex> g(mutex);
      level = jobLevel[prmKey];
    }
    int causes = 0;
    for (unsigned i = 0; !prmStatus.IsEmpty() && i < prmStatus.GetNbStatus(); ++i) {
      causes += prmStatus.Get(static_cast<int>(i)).GetVal() == kCause ? 1 : 0;
    }
    Log("job- " + std::to_string(prmKey) + " exec" + std::to_string(prmExecStatus) + " level" +
        std::to_string(level) + (causes != 0 ? " cause" + std::to_string(causes) : ""));
    std::lock_guard<std::mutex> g(mutex);
    ++jobs[prmKey].ends;
  }
  void FailJob(int prmKey, const std::string& prmReason) override {
    Log("job! " + std::to_string(prmKey) + " " + prmReason);
    RaiseJobStatus(prmKey, ZEPRunStatus::StatusFatal);
  }
  void OpenJobAction(int prmJobKey, int prmSlaveId, const ServerCfg::Action&, const std::string& prmSource,
                     const std::string& prmTarget, const std::string&, const std::string&) override {
    Log("action+ #" + std::to_string(prmSlaveId) + " " + prmSource + ">" + prmTarget);
    std::lock_guard<std::mutex> g(mutex);
    ++jobs[prmJobKey].actions;
  }
  void RaiseJobAction(int prmSlaveId, int prmLevel) override {
    Log("action! #" + std::to_string(prmSlaveId) + " level" + std::to_string(prmLevel));
  }
  void EndJobAction(int prmSlaveId, bool prmStopped) override {
    Log("action- #" + std::to_string(prmSlaveId) + (prmStopped ? " stopped" : ""));
  }
  int GetSlaveId() override {
    std::lock_guard<std::mutex> g(mutex);
    return ++lastId;
  }
  void AddServerName(int prmId, const std::string& prmName) override {
    std::lock_guard<std::mutex> g(mutex);
    names[prmId] = prmName;
  }
  void DeleteServerName(int prmId) override {
    std::lock_guard<std::mutex> g(mutex);
    names.erase(prmId);
  }
  com::Ptr<IZEPServerSlaveCallback> CreateCallBack(int prmJobKey) override {
    std::lock_guard<std::mutex> g(mutex);
    ++jobs[prmJobKey].callBacks;
    return nullptr;
  }
  HRESULT CreateSlaveObject(const std::string& prmServer, com::Ptr<IZEPServerSlave>& prmSlave) override {
    Log("start " + (prmServer.empty() ? std::string("local") : prmServer));
    if (refuseStart) return E_FAIL;
    prmSlave = com::Ptr<IZEPServerSlave>(new FakeSlave(*this, prmServer), false);
    return S_OK;
  }
  void AddSlave(IZEPServerSlave*) override {}
  void DeleteSlave(IZEPServerSlave*) override {}
  void ValidateCOMStatus(HRESULT prmResult, IUnknown*, REFIID) override {
    if (prmResult != S_OK) {
      abort = true;
      throw ZEPFatalStr(__FILE__, __LINE__, "slave call failed");
    }
  }

  void Log(const std::string& prmLine) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> g(mutex);
      journal.push_back(prmLine);
      hook = onLog;
    }
    if (hook) hook(prmLine);
  }
  std::vector<std::string> Journal() {
    std::lock_guard<std::mutex> g(mutex);
    return journal;
  }
  // What the runner did with each job key: the profile or group it opened
  // it for, the steps it filed under it, the callbacks of its step lists
  // and how often it ended it.
  struct Job {
    std::string name;
    int actions = 0;
    int callBacks = 0;
    int ends = 0;
  };
  std::map<int, Job> Jobs() {
    std::lock_guard<std::mutex> g(mutex);
    return jobs;
  }

  std::atomic<bool> abort{false};
  bool refuseStart = false;
  bool keyPerRun = false;
  // Called with each line as it is logged (what happens at that moment).
  std::function<void(const std::string&)> onLog;
  std::string failOn;  // the instance couple or instance whose step fails
  HRESULT failWith = E_FAIL;  // how
  std::string slaveEnd;       // how the process of a slave that failed ended
  std::string SlaveProcessEnd(IZEPServerSlave*) override { return slaveEnd; }
  bool connectionLost = false;  // the slave's connection was lost, as slaveEnd says
  bool SlaveConnectionLost(IZEPServerSlave*) override { return connectionLost; }
  // The run is being ended at once; the slaves whose rows were all logged.
  bool endingAtOnce = false;
  bool loggedAtEnd = false;
  bool IsEndingAtOnce() override { return endingAtOnce; }
  bool LoggedItsBatchesAtEnd(IZEPServerSlave*) override { return loggedAtEnd; }

 private:
  const ServerCfg::Cfg& cfg;
  unsigned char snapshot[4] = {1, 2, 3, 4};
  std::mutex mutex;
  int running = 0;
  int lastId = 0;
  std::map<int, int> jobLevel;
  std::map<int, Job> jobs;
  ZEPStatus cause;
  std::map<int, std::string> names;
  std::vector<std::string> journal;
};

HRESULT FakeSlave::Init(int32_t prmId, IZEPServerSlaveCallback*, int32_t, unsigned char*, BSTR, int32_t,
                        VARIANT_BOOL, VARIANT_BOOL) {
  id = prmId;
  host.Log("init #" + std::to_string(prmId));
  return S_OK;
}

HRESULT FakeSlave::CloseConnection(int32_t prmInst) {
  host.Log("close #" + std::to_string(id) + " " + std::to_string(prmInst));
  return S_OK;
}

HRESULT FakeSlave::ExecuteAction(int32_t prmProfile, uint32_t prmIndex, int32_t prmCouple, int32_t prmInst) {
  const std::string what = "run #" + std::to_string(id) + " p" + std::to_string(prmProfile) + " a" +
                           std::to_string(prmIndex) + " c" + std::to_string(prmCouple) + " i" +
                           std::to_string(prmInst);
  host.Log(what);
  if (!host.failOn.empty() && what.find(host.failOn) != std::string::npos) return host.failWith;
  return S_OK;
}

// Two component types; instances of the second type on hosts of their own.
class ServerRunTest : public ::testing::Test {
 protected:
  ServerRunTest()
      : erp(b.Type(1, "ERP")),
        db(b.Type(2, "DB")),
        types(b.TypeCpl(1, erp, db)),
        source(b.Inst(1, erp, "Prod")),
        local(b.Inst(2, db, "Copy")),
        local2(b.Inst(3, db, "Copy2", "localhost")),
        remote(b.Inst(4, db, "Far", "192.0.2.7")),
        items(b.ClassCouple(1, types, "ITEM", "ITEMS")),
        host(b.cfg()),
        runner(host) {}

  ServerCfg::ProfileAction& TransferProfile(int prmId, const std::string& prmName,
                                            std::initializer_list<ServerCfg::CompInst*> prmTargets,
                                            bool prmOptimize = false) {
    auto& profile = b.Profile(prmId, prmName, prmOptimize);
    b.Transfer(profile, items);
    for (ServerCfg::CompInst* target : prmTargets) b.Attach(profile, b.InstCpl(++coupleIds, types, source, *target));
    return profile;
  }

  std::vector<std::string> Only(const std::string& prmPrefix) {
    std::vector<std::string> lines;
    for (const std::string& line : host.Journal()) {
      if (line.rfind(prmPrefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  cfgtest::CfgBuilder b;
  ServerCfg::CompType& erp;
  ServerCfg::CompType& db;
  ServerCfg::CompTypeCpl& types;
  ServerCfg::CompInst& source;
  ServerCfg::CompInst& local;
  ServerCfg::CompInst& local2;
  ServerCfg::CompInst& remote;
  ServerCfg::ClassCpl& items;
  int coupleIds = 0;
  FakeHost host;
  ZEPServerRunner runner;
};

TEST_F(ServerRunTest, ThreeLocalStepsShareOneSlaveAndAFarHostGetsItsOwn) {
  auto& profile = b.Profile(1, "Nightly");
  b.Transfer(profile, items);
  b.Transfer(profile, items);
  b.Transfer(profile, items);
  b.Attach(profile, b.InstCpl(++coupleIds, types, source, local));
  auto& nextProfile = TransferProfile(2, "Spread", {&local, &local2, &remote});

  ASSERT_TRUE(runner.ExecuteProfile("Nightly").IsOk());
  EXPECT_EQ(Only("start"), (std::vector<std::string>{"start local"}));
  EXPECT_EQ(Only("run"), (std::vector<std::string>{"run #1 p1 a0 c1 i0", "run #1 p1 a1 c1 i0", "run #1 p1 a2 c1 i0"}));
  // Close steps after the last use of each instance, on the same slave.
  EXPECT_EQ(Only("close").size(), 2u);
  EXPECT_EQ(Only("job-"), (std::vector<std::string>{"job- 1 exec2 level0"}));
  EXPECT_FALSE(host.IsRunning());

  // "localhost" shares the local slave; the far host has a slave of its own,
  // started second.
  FakeHost second(b.cfg());
  ZEPServerRunner secondRunner(second);
  ASSERT_TRUE(secondRunner.ExecuteProfile(nextProfile).IsOk());
  std::vector<std::string> starts;
  for (const auto& line : second.Journal()) {
    if (line.rfind("start", 0) == 0 || line.rfind("run", 0) == 0) starts.push_back(line);
  }
  EXPECT_EQ(starts, (std::vector<std::string>{"start local", "run #1 p2 a0 c2 i0", "run #1 p2 a0 c3 i0",
                                              "start 192.0.2.7", "run #2 p2 a0 c4 i0"}));
}

TEST_F(ServerRunTest, AFailedSlaveCallMarksTheActionFatalBeforeItEndsAndCancelsTheJob) {
  auto& profile = b.Profile(1, "Nightly");
  b.Transfer(profile, items);
  b.Transfer(profile, items);
  b.Attach(profile, b.InstCpl(1, types, source, local));
  host.failOn = "a0";
  const ZEPStatus stt = runner.ExecuteProfile("Nightly");
  EXPECT_TRUE(stt.IsError());
  EXPECT_TRUE(host.abort);
  const auto journal = host.Journal();
  const auto at = [&](const std::string& prmLine) {
    return std::find(journal.begin(), journal.end(), prmLine) - journal.begin();
  };
  EXPECT_LT(at("action! #1 level4"), at("action- #1"));
  EXPECT_LT(at("action- #1"), static_cast<long>(journal.size()));
  EXPECT_EQ(Only("run").size(), 1u);  // the second step never runs
  EXPECT_EQ(Only("job-"), (std::vector<std::string>{"job- 1 exec1 level4"}));
  EXPECT_FALSE(host.IsRunning());
}

TEST_F(ServerRunTest, AnAbortWhileAListWaitsFreesItsWaitersAndEveryListEnds) {
  // Optimised: one list per written instance; the script on no instance
  // has a list of its own and waits for both transfers.
  auto& profile = b.Profile(1, "Wide", true);
  b.Transfer(profile, items);
  b.RunScript(profile, b.Script(1, "Tidy"));
  b.Attach(profile, b.InstCpl(1, types, source, local));
  b.Attach(profile, b.InstCpl(2, types, source, remote));
  host.failOn = "c1";
  const ZEPStatus stt = runner.ExecuteProfile("Wide");  // returns: no list waits for ever
  EXPECT_TRUE(host.abort);
  for (const std::string& line : Only("run")) EXPECT_EQ(line.find(" a1 "), std::string::npos) << line;
  // The failed list raises its job, though its thread's status goes nowhere.
  EXPECT_EQ(Only("job-"), (std::vector<std::string>{"job- 1 exec1 level4"}));
  EXPECT_FALSE(host.IsRunning());
}

TEST_F(ServerRunTest, ASequenceStopsAtItsFirstFailureAndAConcurrentGroupLetsTheOthersFinish) {
  TransferProfile(1, "One", {&local});
  auto& two = b.Profile(2, "Two");  // plans no step: an error, nothing runs
  b.Transfer(two, items);
  TransferProfile(3, "Three", {&local});
  auto& seq = b.Group(1, "Seq");
  b.Member(seq, *b.cfg().GetProfileP("One"));
  b.Member(seq, two);
  b.Member(seq, *b.cfg().GetProfileP("Three"));
  const ZEPStatus stt = runner.ExecuteProfile("Seq");
  EXPECT_TRUE(stt.IsError());
  EXPECT_EQ(Only("job+"), (std::vector<std::string>{"job+ Seq", "job+ One", "job+ Two"}));
  EXPECT_EQ(Only("job-"), (std::vector<std::string>{"job- 1 exec2 level0", "job- 2 exec1 level4",
                                                    "job- -1 exec2 level4"}));
  EXPECT_FALSE(host.IsRunning());

  auto& all = b.Group(2, "All", ServerCfg::EXECFLOW_CONCURENT);
  b.Member(all, *b.cfg().GetProfileP("One"));
  b.Member(all, two);
  b.Member(all, *b.cfg().GetProfileP("Three"));
  FakeHost second(b.cfg());
  ZEPServerRunner secondRunner(second);
  // The others run to their end; the group's status, as a sequence's,
  // says why its member failed and names it, and so does its job's end.
  const ZEPStatus allStt = secondRunner.ExecuteProfile("All");
  EXPECT_TRUE(allStt.IsFatal());
  EXPECT_TRUE(allStt.Is(ServerMsg::TransferNotPlanned));
  EXPECT_NE(allStt.GetContext("Two").GetType(), ZEP::Undefined);
  int runs = 0;
  for (const auto& line : second.Journal()) runs += line.rfind("run", 0) == 0 ? 1 : 0;
  EXPECT_EQ(runs, 2);
  const std::vector<std::string> ends = [&] {
    std::vector<std::string> lines;
    for (const std::string& line : second.Journal())
      if (line.rfind("job-", 0) == 0) lines.push_back(line);
    return lines;
  }();
  ASSERT_FALSE(ends.empty());
  EXPECT_EQ(ends.back(), "job- -2 exec2 level4");
}

// A profile reached through two members of a concurrent group runs twice at
// once: each run is a job of its own (its own key), whose steps, step lists
// and end name that key, never the other run's.
TEST_F(ServerRunTest, AProfileReachedTwiceAtOnceIsTwoJobsEachWithItsOwnSteps) {
  auto& pa = TransferProfile(1, "PA", {&local});
  auto& ga = b.Group(1, "GA");
  auto& gb = b.Group(2, "GB");
  auto& top = b.Group(3, "GTop", ServerCfg::EXECFLOW_CONCURENT);
  b.Member(ga, pa);
  b.Member(gb, pa);
  b.Member(top, ga);
  b.Member(top, gb);
  host.keyPerRun = true;
  ASSERT_TRUE(runner.ExecuteProfile("GTop").IsOk());
  int runsOfPA = 0;
  for (const auto& [key, job] : host.Jobs()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(job.ends, 1) << job.name;
    if (job.name != "PA") continue;
    EXPECT_EQ(job.actions, 1);
    EXPECT_EQ(job.callBacks, 1);
    ++runsOfPA;
  }
  EXPECT_EQ(runsOfPA, 2);
  EXPECT_EQ(host.Jobs().size(), 5u);  // GTop, GA, GB and PA twice
}

// An abort from outside the run (a signal, the client) while a member of a
// sequence runs: the member's job and the group's end cancelled with the
// fatal status, each naming the cause once; the next member never starts.
TEST_F(ServerRunTest, AnAbortFromOutsideCancelsEveryJobItMeetsNamingItsCause) {
  TransferProfile(1, "One", {&local});
  TransferProfile(2, "Two", {&local});
  auto& seq = b.Group(1, "Seq");
  b.Member(seq, *b.cfg().GetProfileP("One"));
  b.Member(seq, *b.cfg().GetProfileP("Two"));
  host.onLog = [this](const std::string& prmLine) {
    if (prmLine.rfind("run #1 p1", 0) == 0) host.AbortFromOutside();
  };
  const ZEPStatus stt = runner.ExecuteProfile("Seq");
  EXPECT_TRUE(stt.IsFatal());
  EXPECT_EQ(Only("job+"), (std::vector<std::string>{"job+ Seq", "job+ One"}));
  EXPECT_EQ(Only("job-"), (std::vector<std::string>{"job- 1 exec1 level4 cause1", "job- -1 exec1 level4 cause1"}));
  EXPECT_FALSE(host.IsRunning());
}

// The same abort while both members of a concurrent group run their steps:
// each member's job and the group's end cancelled, each naming the cause
// once, though the group takes both members' statuses.
TEST_F(ServerRunTest, AnAbortFromOutsideDuringAConcurrentGroupNamesItsCauseOnceInEachJob) {
  TransferProfile(1, "One", {&local});
  TransferProfile(2, "Two", {&local});
  auto& all = b.Group(1, "All", ServerCfg::EXECFLOW_CONCURENT);
  b.Member(all, *b.cfg().GetProfileP("One"));
  b.Member(all, *b.cfg().GetProfileP("Two"));
  // Each member's step waits in its slave until the other's runs too; the
  // abort comes then, and stops both.
  std::mutex lock;
  std::condition_variable changed;
  int running = 0;
  host.onLog = [&](const std::string& prmLine) {
    if (prmLine.rfind("run #", 0) != 0) return;
    std::unique_lock<std::mutex> guard(lock);
    if (++running == 2) {
      host.AbortFromOutside();
      changed.notify_all();
    }
    changed.wait(guard, [&] { return running == 2; });
  };
  const ZEPStatus stt = runner.ExecuteProfile("All");
  EXPECT_TRUE(stt.IsFatal());
  std::vector<std::string> ends = Only("job-");
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ(ends, (std::vector<std::string>{"job- -1 exec1 level4 cause1", "job- 1 exec1 level4 cause1",
                                            "job- 2 exec1 level4 cause1"}));
  EXPECT_FALSE(host.IsRunning());
}

// A slave whose process ended during its step: the run's status says first
// which step's slave ended and how, then what the failed call said; a call
// that failed otherwise says only that.
TEST_F(ServerRunTest, ASlaveThatEndedIsReportedWithItsStepBeforeTheFailedCall) {
  ASSERT_TRUE(MessageManager::Init("ENU"));
  TransferProfile(1, "One", {&local});
  host.failOn = "a0";
  host.failWith = RPC_E_DISCONNECTED;
  host.slaveEnd = "killed by signal 9";
  const ZEPStatus ended = runner.ExecuteProfile("One");
  ASSERT_EQ(ended.GetNbStatus(), 3u);
  EXPECT_EQ(ended.Get(0).GetVal(), ServerMsg::SlaveEnded);
  EXPECT_STREQ(ended.Get(0).GetMsg(), "The slave process of step 1 (DB.Copy) ended unexpectedly (killed by signal 9)");
  // It may have committed a batch whose rows never reached the job log.
  EXPECT_EQ(ended.Get(1).GetVal(), ServerMsg::LastBatchMayBeMissing);
  EXPECT_STREQ(ended.Get(2).GetMsg(), "slave call failed");

  // The slave of this machine runs the steps of both its instances: the one
  // that ended is told by the step that ran and its instance.
  FakeHost later(b.cfg());
  ZEPServerRunner laterRunner(later);
  TransferProfile(2, "Two", {&local, &local2});
  later.failOn = "c3";
  later.failWith = RPC_E_DISCONNECTED;
  later.slaveEnd = "killed by signal 9";
  const ZEPStatus fromLater = laterRunner.ExecuteProfile("Two");
  ASSERT_GE(fromLater.GetNbStatus(), 1u);
  const std::string said = fromLater.Get(0).GetMsg();
  EXPECT_NE(said.find(" (DB.Copy2 (localhost)) ended unexpectedly (killed by signal 9)"), std::string::npos) << said;
  EXPECT_EQ(said.find("step 1 "), std::string::npos) << said;

  FakeHost second(b.cfg());
  ZEPServerRunner secondRunner(second);
  second.failOn = "a0";
  second.slaveEnd = "killed by signal 9";  // not asked: the call failed otherwise
  const ZEPStatus failed = secondRunner.ExecuteProfile("One");
  ASSERT_EQ(failed.GetNbStatus(), 1u);
  EXPECT_STREQ(failed.GetMsg(), "slave call failed");
}

// A slave on another host whose connection was lost (its remote shell was
// killed, or ended for a failure of its own): the run's status says that
// the connection to the step's slave was lost and how, not that the slave
// ended; its last batch may be missing from the job log as for a slave that
// ended.
TEST_F(ServerRunTest, ALostConnectionToASlaveIsSaidAsSuch) {
  ASSERT_TRUE(MessageManager::Init("ENU"));
  TransferProfile(1, "One", {&local});
  host.failOn = "a0";
  host.failWith = RPC_E_DISCONNECTED;
  host.slaveEnd = "its remote shell was killed by signal 9";
  host.connectionLost = true;
  const ZEPStatus lost = runner.ExecuteProfile("One");
  ASSERT_EQ(lost.GetNbStatus(), 3u);
  EXPECT_EQ(lost.Get(0).GetVal(), ServerMsg::SlaveConnectionLost);
  EXPECT_STREQ(lost.Get(0).GetMsg(),
               "The connection to the slave process of step 1 (DB.Copy) was lost (its remote shell was killed by "
               "signal 9)");
  EXPECT_EQ(lost.Get(1).GetVal(), ServerMsg::LastBatchMayBeMissing);
  EXPECT_FALSE(lost.Is(ServerMsg::SlaveEnded));
}

// A slave that the run's end at once ended during its step: the step was
// stopped, not failed; the abort leads, then the end, with no word of the
// failed call; its last batch may be missing from the job log unless the
// slave said that every row it committed reached it.
TEST_F(ServerRunTest, AStepWhoseSlaveTheEndAtOnceEndedWasStopped) {
  ASSERT_TRUE(MessageManager::Init("ENU"));
  TransferProfile(1, "One", {&local});
  for (const bool logged : {false, true}) {
    SCOPED_TRACE(logged ? "its rows logged" : "its rows not known to be logged");
    FakeHost ending(b.cfg());
    ZEPServerRunner endingRunner(ending);
    ending.failOn = "a0";
    ending.failWith = RPC_E_DISCONNECTED;
    ending.endingAtOnce = true;
    ending.loggedAtEnd = logged;
    const ZEPStatus stopped = endingRunner.ExecuteProfile("One");
    EXPECT_TRUE(stopped.IsFatal());
    EXPECT_TRUE(stopped.Is(ServerMsg::StepEndedAtOnce));
    EXPECT_EQ(stopped.Is(ServerMsg::LastBatchMayBeMissing), !logged);
    EXPECT_FALSE(stopped.Is(ServerMsg::SlaveEnded));
    std::ostringstream text;
    text << stopped;
    EXPECT_EQ(text.str().find("slave call failed"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Step 1 (DB.Copy) was stopped: the run was ended at once"), std::string::npos)
        << text.str();
  }
}

// An abort that comes while the first step's slave starts (the slave is not
// told: it is not there yet) stops the list before the step: the step never
// runs, and no job action is opened for it.
TEST_F(ServerRunTest, AnAbortWhileTheSlaveStartsStopsTheListBeforeItsStep) {
  TransferProfile(1, "One", {&local});
  host.onLog = [this](const std::string& prmLine) {
    if (prmLine.rfind("start", 0) == 0) host.AbortFromOutside();
  };
  EXPECT_TRUE(runner.ExecuteProfile("One").IsFatal());
  EXPECT_EQ(Only("run"), std::vector<std::string>{});
  EXPECT_EQ(Only("action+"), std::vector<std::string>{});
  EXPECT_EQ(Only("job-"), (std::vector<std::string>{"job- 1 exec1 level4 cause1"}));
  EXPECT_FALSE(host.IsRunning());
}

TEST_F(ServerRunTest, RefusalsOfTheEntry) {
  const ZEPStatus unknown = runner.ExecuteProfile("Nope");
  EXPECT_TRUE(unknown.IsFatal());
  EXPECT_TRUE(host.Journal().empty());  // no job

  TransferProfile(1, "One", {&local});
  host.refuseStart = true;
  const ZEPStatus refused = runner.ExecuteProfile("One");
  EXPECT_TRUE(refused.IsFatal());
  EXPECT_EQ(Only("job-"), (std::vector<std::string>{"job- 1 exec1 level4"}));

  auto& empty = b.Group(1, "Empty");
  FakeHost second(b.cfg());
  ZEPServerRunner secondRunner(second);
  EXPECT_TRUE(secondRunner.ExecuteProfile(empty).IsOk());
}

}  // namespace
