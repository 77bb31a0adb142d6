// The output and transaction-log queues in both modes: what reaches the
// clients' sinks, the job log and the callback, and how the workers end,
// restart and drain. The main object and its job log are a recording double.
#include "ServerOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "MVComGitPtr.h"
#include "MessageManager.h"
#include "ZEPError.h"
#include "ZEPOutStream.h"
#include "comrt/bstr.h"
#include "comrt/connpoint.h"
#include "comrt/errorinfo.h"
#include "comrt/object.h"

namespace {

using Line = std::tuple<int32_t, int32_t, std::string>;  // tab, type, text

// A client's sink: records every line; fails on one text (or on every one),
// saying failSays of it when that is not empty, or holds a text until
// released.
class Sink final : public com::Object<IZEPServerMainEvents> {
 public:
  HRESULT OnOutput(int32_t prmId, int32_t prmError, BSTR prmText) override {
    const std::string text = prmText ? std::string(prmText, SysStringLen(prmText)) : std::string();
    std::unique_lock<std::mutex> guard(mutex);
    if (!holdOn.empty() && text == holdOn) {
      holding = true;
      changed.notify_all();
      changed.wait(guard, [&] { return !holding; });
    }
    lines.emplace_back(prmId, prmError, text);
    changed.notify_all();
    if (!failAll && (failOn.empty() || text != failOn)) return S_OK;
    return failSays.empty() ? E_FAIL : com::SetError(E_FAIL, failSays);
  }

  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> guard(mutex);
    return lines;
  }
  void WaitHolding() {
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [&] { return holding; });
  }
  void Let() {
    std::lock_guard<std::mutex> guard(mutex);
    holding = false;
    holdOn.clear();
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Line> lines;
  std::string failOn;
  std::string failSays;
  bool failAll = false;
  std::string holdOn;
  bool holding = false;
};

// The job log's records as the double keeps them.
struct Record {
  std::string note;
  int status = 0;
  int flushes = 0;
  std::vector<ZEPServerTransactionRow> rows;
};

// The main object and its job log: open job actions by slave id, open jobs
// by key (-1 opened on demand), a connection point with real sinks.
class FakeMain final : public ZEPServerOutputMain, public IConnectionPointContainer {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IConnectionPointContainer) return E_NOINTERFACE;
    *ppv = static_cast<IConnectionPointContainer*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }  // lives on the test's stack
  ULONG Release() override { return 1; }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
    *ppCP = nullptr;
    if (riid != IID_IZEPServerMainEvents) return CONNECT_E_NOCONNECTION;
    *ppCP = &events;
    return S_OK;
  }

  HRESULT Fire_OnOutput(int32_t prmId, int32_t prmError, BSTR prmText) override {
    return ZEPServerOutput::gFireOnOutput(events, prmId, prmError, prmText);
  }
  ZEPLogJobAction* GetLogActionP(int prmSlaveId) override {
    std::lock_guard<std::mutex> guard(logCSection);
    auto it = openActions.find(prmSlaveId);
    return it == openActions.end() ? nullptr : reinterpret_cast<ZEPLogJobAction*>(it->second);
  }
  ZEPLogJob* GetLogJobP(int prmKey) override {
    std::lock_guard<std::mutex> guard(logCSection);
    auto it = openJobs.find(prmKey);
    if (it == openJobs.end()) {
      if (prmKey != -1) return nullptr;
      it = openJobs.emplace(-1, &jobs[-1]).first;  // the server job, on demand
    }
    return reinterpret_cast<ZEPLogJob*>(it->second);
  }
  void AddNote(ZEPLogJobAction& prmActionR, const std::string& prmText, int prmLevel) override {
    std::lock_guard<std::mutex> guard(logCSection);
    if (failNotes) throw std::runtime_error("the job log refuses the note");
    Raise(reinterpret_cast<Record&>(prmActionR), prmText, prmLevel);
  }
  void AddNote(ZEPLogJob& prmJobR, const std::string& prmText, int prmLevel) override {
    std::lock_guard<std::mutex> guard(logCSection);
    Record& job = reinterpret_cast<Record&>(prmJobR);
    Raise(job, prmText, prmLevel);
    ++job.flushes;
  }
  bool WriteTransaction(ZEPLogJobAction& prmActionR, const ZEPServerTransactionRow& prmRow) override {
    {
      std::unique_lock<std::mutex> hold(holdMutex);
      writing = true;
      holdChanged.notify_all();
      holdChanged.wait(hold, [&] { return !holdWrites; });
    }
    std::lock_guard<std::mutex> guard(logCSection);
    if (failWrites > 0) {
      --failWrites;
      throw std::runtime_error("the database refuses the transaction");
    }
    if (!broken.empty()) return false;  // a broken job log takes nothing more
    Record& action = reinterpret_cast<Record&>(prmActionR);
    action.rows.push_back(prmRow);
    if (prmRow.raiseTo > action.status) action.status = prmRow.raiseTo;
    ++action.flushes;
    return true;
  }
  void SetAbortExecution(int prmSlaveId) override {
    std::lock_guard<std::mutex> guard(logCSection);
    abortedSlaves.push_back(prmSlaveId);
  }
  void SetAbortExecution() override { ++aborts; }
  void AbortRun(const ZEPStatus& prmCause) override {
    {
      std::lock_guard<std::mutex> guard(logCSection);
      causes.push_back(prmCause);
    }
    ++aborts;
  }
  std::vector<ZEPStatus> Causes() {
    std::lock_guard<std::mutex> guard(logCSection);
    return causes;
  }
  bool FlushTransactions() override {
    std::lock_guard<std::mutex> guard(logCSection);
    ++groups;
    settled = 0;
    for (const auto& open : openActions) settled += open.second->rows.size();
    if (breakOnFlush.empty()) return true;
    broken = breakOnFlush;  // the job log broke while it wrote the rows
    return false;
  }
  ZEPStatus GetJobLogBroken() override {
    std::lock_guard<std::mutex> guard(logCSection);
    return broken.empty() ? ZEPStatus() : ZEPErrorStr(__FILE__, __LINE__, "%s", broken.c_str());
  }

  // Writes wait while held; WaitWriting returns once one has begun.
  void HoldWrites(bool prmHold) {
    std::lock_guard<std::mutex> hold(holdMutex);
    holdWrites = prmHold;
    writing = false;
    holdChanged.notify_all();
  }
  void WaitWriting() {
    std::unique_lock<std::mutex> hold(holdMutex);
    holdChanged.wait(hold, [&] { return writing; });
  }

  // The step of slave prmSlaveId starts / ends.
  Record& OpenAction(int prmSlaveId, Record& prmRecord) {
    std::lock_guard<std::mutex> guard(logCSection);
    openActions[prmSlaveId] = &prmRecord;
    return prmRecord;
  }
  void EndAction(int prmSlaveId) {
    std::lock_guard<std::mutex> guard(logCSection);
    openActions.erase(prmSlaveId);
  }
  Record Snapshot(const Record& prmRecord) {
    std::lock_guard<std::mutex> guard(logCSection);
    return prmRecord;
  }

  com::ConnectionPoint events{this, IID_IZEPServerMainEvents};
  std::mutex logCSection;
  std::map<int, Record*> openActions;
  std::map<int, Record*> openJobs;
  std::map<int, Record> jobs;
  std::vector<int> abortedSlaves;
  std::vector<ZEPStatus> causes;  // of AbortRun, under logCSection
  std::atomic<int> aborts{0};
  bool failNotes = false;
  int failWrites = 0;  // under logCSection
  std::string broken;        // under logCSection: why the job log broke; empty while it takes rows
  std::string breakOnFlush;  // under logCSection: the next flush breaks the job log for this
  int groups = 0;      // FlushTransactions calls, under logCSection
  std::size_t settled = 0;  // the open actions' rows at the last of them
  std::mutex holdMutex;
  std::condition_variable holdChanged;
  bool holdWrites = false;
  bool writing = false;

 private:
  static void Raise(Record& prmRecord, const std::string& prmText, int prmLevel) {
    prmRecord.note += prmText;
    if (prmRecord.status < prmLevel) prmRecord.status = prmLevel;
  }
};

com::Ptr<Sink> Connect(FakeMain& prmMain) {
  com::Ptr<Sink> sink(new Sink, false);
  uint32_t cookie = 0;
  EXPECT_EQ(prmMain.events.Advise(static_cast<IZEPServerMainEvents*>(sink.Get()), &cookie), S_OK);
  return sink;
}

// Holds the error stream's text while a test runs, so that failures the
// workers report are seen (and do not clutter the test's output).
class ErrCapture final : public ZEPOutStream::Handler {
 public:
  ErrCapture() : Handler(ErrStream) {}
  void OnOutput(const char* prmText) override {
    std::lock_guard<std::mutex> guard(mutex);
    text += prmText;
    pieces.emplace_back(prmText);
  }
  std::string Text() {
    ErrStream.flush();
    std::lock_guard<std::mutex> guard(mutex);
    return text;
  }
  // Whether prmPiece reached the stream's handlers as one piece (each piece
  // is a line of the clients and of the job log).
  bool HasPiece(const std::string& prmPiece) {
    std::lock_guard<std::mutex> guard(mutex);
    return std::find(pieces.begin(), pieces.end(), prmPiece) != pieces.end();
  }

 private:
  std::mutex mutex;
  std::string text;
  std::vector<std::string> pieces;
};

// What the main object does with the text of its error stream: queues it
// for the clients as a line of the main process.
class Requeue final : public ZEPOutStream::Handler {
 public:
  explicit Requeue(ZEPServerOutput& prmOutput) : Handler(ErrStream), output(prmOutput) {}
  void OnOutput(const char* prmText) override {
    const com::Bstr text(prmText);
    output.Output(-1, 3, 0, ZEPServerOutput::OutputError, text.GetBSTR());
  }
  ZEPServerOutput& output;
};

// How often prmPart occurs in prmText.
std::size_t Occurrences(const std::string& prmText, const std::string& prmPart) {
  std::size_t count = 0;
  for (std::size_t at = prmText.find(prmPart); at != std::string::npos; at = prmText.find(prmPart, at + 1)) ++count;
  return count;
}

class ServerOutputMain : public ::testing::Test {
 protected:
  HRESULT Out(int32_t prmJob, int32_t prmAction, int32_t prmTab, int32_t prmType, const std::string& prmText) {
    const com::Bstr text(prmText);
    return output.Output(prmJob, prmAction, prmTab, prmType, text.GetBSTR());
  }
  void Log(int32_t prmId, bool prmCommit, int64_t prmDate, int32_t prmType, int32_t prmStatus,
           const std::string& prmNote) {
    const com::Bstr note(prmNote), source("src"), target("dst");
    output.LogTransaction(prmId, prmCommit, prmDate, prmType, prmStatus, note.GetBSTR(), source.GetBSTR(),
                          target.GetBSTR());
  }

  ErrCapture errors;
  FakeMain main;
  ZEPServerOutput output{&main};
};

TEST_F(ServerOutputMain, AWarningOfSlave3ReachesTheClientAndTheStepsJobAction) {
  com::Ptr<Sink> sink = Connect(main);
  Record action;
  action.note = "earlier.";
  main.OpenAction(3, action);
  output.Start();
  EXPECT_EQ(Out(7, 3, 3, ZEPServerOutput::OutputWarning, "careful"), S_OK);
  EXPECT_EQ(Out(7, 3, 3, ZEPServerOutput::OutputOK, "plain"), S_OK);
  output.Flush();

  EXPECT_EQ(sink->Lines(), (std::vector<Line>{{3, 1, "careful"}, {3, 0, "plain"}}));
  const Record seen = main.Snapshot(action);
  EXPECT_EQ(seen.note, "earlier.careful");  // appended directly, plain lines not at all
  EXPECT_EQ(seen.status, 2);
  EXPECT_EQ(seen.flushes, 0);  // written with the action's next flush
  EXPECT_TRUE(main.jobs.empty());

  // An error raises it further; a later warning does not lower it.
  Out(7, 3, 3, ZEPServerOutput::OutputError, "bad");
  Out(7, 3, 3, ZEPServerOutput::OutputWarning, "mild");
  output.Flush();
  EXPECT_EQ(main.Snapshot(action).status, 3);
  EXPECT_EQ(main.Snapshot(action).note, "earlier.carefulbadmild");
}

TEST_F(ServerOutputMain, TheMainProcessesErrorsGoToTheServerJobWrittenAtOnce) {
  com::Ptr<Sink> sink = Connect(main);
  output.Start();
  Out(-1, -1, 0, ZEPServerOutput::OutputError, "the load failed");
  output.Flush();
  ASSERT_EQ(main.jobs.count(-1), 1u);  // opened on demand
  const Record job = main.Snapshot(main.jobs[-1]);
  EXPECT_EQ(job.note, "the load failed");
  EXPECT_EQ(job.status, 3);
  EXPECT_EQ(job.flushes, 1);
  EXPECT_EQ(sink->Lines(), (std::vector<Line>{{0, 2, "the load failed"}}));
}

// Texts pass byte for byte; only an empty warning or error leaves the job
// log alone, and a line for tab -1 reaches no client.
TEST_F(ServerOutputMain, TextsPassAsTheyAreAndEmptyOnesChangeNoRecord) {
  com::Ptr<Sink> sink = Connect(main);
  Record action;
  main.OpenAction(3, action);
  output.Start();
  const std::string odd("caf\xC3\xA9\0\xFF tail", 11);
  const std::string longText(100000, 'x');
  Out(7, 3, 3, ZEPServerOutput::OutputWarning, "");
  EXPECT_EQ(output.Output(7, 3, 3, ZEPServerOutput::OutputError, nullptr), S_OK);
  Out(7, 3, -1, ZEPServerOutput::OutputOK, "not shown");
  Out(7, 3, 3, 9, "unknown kind");  // passes, is not logged
  Out(7, 3, 3, ZEPServerOutput::OutputOK, odd);
  Out(7, 3, 3, ZEPServerOutput::OutputOK, longText);
  output.Flush();
  std::vector<Line> lines = sink->Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines.back() == (Line{3, 0, longText})) << "the long line arrived with " << std::get<2>(lines.back()).size() << " bytes";
  lines.pop_back();
  EXPECT_EQ(lines, (std::vector<Line>{{3, 1, ""}, {3, 2, ""}, {3, 9, "unknown kind"}, {3, 0, odd}}));
  const Record seen = main.Snapshot(action);
  EXPECT_EQ(seen.note, "");
  EXPECT_EQ(seen.status, 0);
  EXPECT_TRUE(main.jobs.empty());
}

// The lines queued while a client's call is in progress reach it in the
// next calls: consecutive whole lines of one tab and kind in one text, of
// bounded size; a text that ends without a line end, a change of tab or of
// kind, starts the next.
TEST_F(ServerOutputMain, LinesQueuedMeanwhileReachTheClientAsTextsOfWholeLines) {
  com::Ptr<Sink> sink = Connect(main);
  sink->holdOn = "held\n";
  output.Start();
  Out(-1, -1, 0, 0, "held\n");
  sink->WaitHolding();
  const std::string big(ZEPServerOutput::kGroupBytes - 2, 'x');
  struct Case {
    int32_t tab, type;
    std::string text;
  };
  const Case queued[] = {
      {3, 0, "a\n"}, {3, 0, "b\n"}, {3, 0, "two\nlines\n"},  // one text
      {3, 1, "warn\n"}, {3, 1, "again\n"},                    // a kind of its own
      {3, 0, "no end"}, {3, 0, "c\n"},                         // "c" is not the end of "no end"
      {4, 0, "d\n"},                                           // another tab
      {4, 0, big + "\n"}, {4, 0, "over the bound\n"},          // too long together
      {4, 0, ""}, {4, 0, "e\n"},                               // an empty text joins none
      {-1, 0, "hidden\n"}, {4, 0, "f\n"},                      // tab -1 reaches no client
  };
  for (const Case& c : queued) ASSERT_EQ(Out(-1, -1, c.tab, c.type, c.text), S_OK);
  sink->Let();
  output.Flush();
  EXPECT_EQ(sink->Lines(), (std::vector<Line>{{0, 0, "held\n"},
                                              {3, 0, "a\nb\ntwo\nlines\n"},
                                              {3, 1, "warn\nagain\n"},
                                              {3, 0, "no end"},
                                              {3, 0, "c\n"},
                                              {4, 0, "d\n"},
                                              {4, 0, big + "\n"},
                                              {4, 0, "over the bound\n"},
                                              {4, 0, ""},
                                              {4, 0, "e\nf\n"}}));
}

TEST_F(ServerOutputMain, TransactionsAreWrittenOnTheStepOpenWhenQueued) {
  Record action3, action4;
  main.OpenAction(3, action3);
  main.OpenAction(4, action4);
  output.Start();
  const std::string rolledBack = ServerMessage(ServerMsg::TransactionRolledBack);
  ASSERT_FALSE(rolledBack.empty());
  const int64_t after2038 = 4102444800;  // 2100-01-01

  struct Case {
    int32_t slave;
    bool commit;
    int32_t type;
    int32_t status;
    const char* note;
    int jobStatus;  // written
    int raiseTo;
    std::string writtenNote;
  };
  const Case cases[] = {
      {3, true, 1, 0, "inserted", 0, 0, "inserted"},
      {3, true, 2, -1, "no status", 1, -1, "no status"},  // -1 shows as 1, raises nothing
      {3, false, 0, 3, "failed", 3, 3, rolledBack + "failed"},
      {4, true, 99, 7, "odd", 7, 4, "odd"},  // outside the enumerations: as it came; raises to 4 at most
      {4, true, 6, -5, "", -5, -1, ""},
  };
  for (const Case& c : cases) Log(c.slave, c.commit, after2038, c.type, c.status, c.note);
  Log(5, true, after2038, 1, 4, "no step open");  // dropped
  main.EndAction(4);
  Log(4, true, 0, 1, 0, "after its step");        // dropped: slave 4 has no step open now
  output.Flush();

  std::vector<ZEPServerTransactionRow> rows = main.Snapshot(action3).rows;
  const std::vector<ZEPServerTransactionRow> rows4 = main.Snapshot(action4).rows;
  rows.insert(rows.end(), rows4.begin(), rows4.end());
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].transDate.GetSeconds(), after2038);
    EXPECT_EQ(rows[i].transacType, cases[i].type);
    EXPECT_EQ(rows[i].jobStatus, cases[i].jobStatus);
    EXPECT_EQ(rows[i].raiseTo, cases[i].raiseTo);
    EXPECT_EQ(rows[i].note, cases[i].writtenNote);
    EXPECT_EQ(rows[i].source, "src");
    EXPECT_EQ(rows[i].target, "dst");
  }
  EXPECT_EQ(main.Snapshot(action3).status, 3);
  EXPECT_EQ(main.Snapshot(action4).status, 4);
}

TEST_F(ServerOutputMain, AfterStopOutputAnswersSFalseAndNothingIsQueued) {
  com::Ptr<Sink> sink = Connect(main);
  Record action;
  main.OpenAction(3, action);
  output.Start();
  Out(7, 3, 3, ZEPServerOutput::OutputOK, "before");
  Log(3, true, 1, 1, 0, "before");
  output.Stop();  // drains
  EXPECT_EQ(sink->Lines(), (std::vector<Line>{{3, 0, "before"}}));
  EXPECT_EQ(main.Snapshot(action).rows.size(), 1u);

  EXPECT_EQ(Out(7, 3, 3, ZEPServerOutput::OutputWarning, "after"), S_FALSE);
  Log(3, true, 1, 1, 0, "after");
  output.Flush();  // nothing queued: at once
  EXPECT_EQ(sink->Lines().size(), 1u);
  EXPECT_EQ(main.Snapshot(action).note, "");  // not logged either
  EXPECT_EQ(main.Snapshot(action).rows.size(), 1u);

  output.Start();  // accepts again
  EXPECT_EQ(Out(7, 3, 3, ZEPServerOutput::OutputOK, "again"), S_OK);
  output.Flush();
  EXPECT_EQ(sink->Lines().size(), 2u);
}

// A sink that fails a call aborts the run with that call as its cause: its
// HRESULT and what the sink said of it. The worker goes on: the other text
// of the same group and the later lines still reach the sink, and Flush
// waits for them as for any. The failure is reported on the process's own
// output.
TEST_F(ServerOutputMain, AFailedCallAbortsTheRunWithItsCauseAndTheWorkerGoesOn) {
  com::Ptr<Sink> sink = Connect(main);
  sink->holdOn = "held\n";
  sink->failOn = "bad\n";
  sink->failSays = "the sink is full";
  output.Start();
  Out(-1, -1, 0, 0, "held\n");
  sink->WaitHolding();
  Out(-1, -1, 0, 0, "bad\n");
  Out(-1, -1, 4, 0, "other\n");  // a text of its own (another tab), in the same group
  sink->Let();
  output.Flush();
  EXPECT_EQ(sink->Lines(), (std::vector<Line>{{0, 0, "held\n"}, {0, 0, "bad\n"}, {4, 0, "other\n"}}));
  const std::vector<ZEPStatus> causes = main.Causes();
  ASSERT_EQ(causes.size(), 1u);
  EXPECT_TRUE(causes[0].IsFatal());
  EXPECT_EQ(causes[0].GetVal(), ServerMsg::ClientCallFailed);
  const std::string said =
      ServerMessage(ServerMsg::ClientCallFailed, "OnOutput", 0x80004005u, ": the sink is full");
  EXPECT_EQ(causes[0].GetMsg(), said);
  EXPECT_NE(errors.Text().find(said), std::string::npos) << errors.Text();

  Out(-1, -1, 0, 0, "after\n");
  output.Flush();
  EXPECT_EQ(sink->Lines().size(), 4u);
  EXPECT_EQ(main.aborts, 1);
}

// Stop starts a worker that died again, so that what it left is handed on.
TEST_F(ServerOutputMain, StopDrainsWhatADeadWorkerLeft) {
  Record action;
  main.OpenAction(3, action);
  main.HoldWrites(true);
  output.Start();
  Log(3, true, 1, 1, 0, "x");
  main.WaitWriting();
  Log(3, true, 1, 1, 0, "y");
  {
    std::lock_guard<std::mutex> guard(main.logCSection);
    main.failWrites = 1;
  }
  main.HoldWrites(false);
  output.FlushLogging();  // "x" failed, its worker is dead and "y" waits
  EXPECT_EQ(main.Snapshot(action).rows.size(), 0u);
  output.Stop();
  const Record seen = main.Snapshot(action);
  ASSERT_EQ(seen.rows.size(), 1u);
  EXPECT_EQ(seen.rows[0].note, "y");
  EXPECT_EQ(Out(-1, -1, 0, 0, "3"), S_FALSE);
}

// Every sink gets every line in order; the last sink's answer decides, and
// its cause is what that sink said (nothing, here), not what an earlier
// one said of its own failure.
TEST_F(ServerOutputMain, TwoSinksGetEveryLineAndTheLastAnswerDecides) {
  com::Ptr<Sink> first = Connect(main);
  com::Ptr<Sink> second = Connect(main);
  first->failOn = "a";  // the first sink's failure is not the last answer
  output.Start();
  for (const char* t : {"a", "b", "c"}) Out(-1, -1, 0, 0, t);
  output.Flush();
  const std::vector<Line> abc{{0, 0, "a"}, {0, 0, "b"}, {0, 0, "c"}};
  EXPECT_EQ(first->Lines(), abc);
  EXPECT_EQ(second->Lines(), abc);
  EXPECT_EQ(main.aborts, 0);

  first->failOn = "d";
  first->failSays = "the first sink's trouble";
  second->failOn = "d";
  second->holdOn = "d";
  Out(-1, -1, 0, 0, "d");
  second->WaitHolding();
  Out(-1, -1, 0, 0, "e");
  second->Let();
  output.Flush();
  EXPECT_EQ(main.aborts, 1);
  EXPECT_EQ(first->Lines().size(), 5u);  // "e" too: the worker went on
  EXPECT_EQ(second->Lines().size(), 5u);
  const std::vector<ZEPStatus> causes = main.Causes();
  ASSERT_EQ(causes.size(), 1u);
  EXPECT_EQ(causes[0].GetMsg(), ServerMessage(ServerMsg::ClientCallFailed, "OnOutput", 0x80004005u, ""));
}

// The main object queues the text of its error stream for its clients, the
// report of a failed call too: that line reaches no client, so a sink that
// fails every call is never handed its own failure (which would fail once
// more, for ever). It is reported once; each of its failed calls aborts.
TEST_F(ServerOutputMain, ASinkThatFailsEveryCallIsNotHandedItsOwnFailure) {
  Requeue requeue(output);
  com::Ptr<Sink> sink = Connect(main);
  sink->failAll = true;
  output.Start();
  Out(-1, -1, 0, 0, "a");
  output.Flush();
  Out(-1, -1, 0, 0, "b");
  output.Flush();
  EXPECT_EQ(sink->Lines(), (std::vector<Line>{{0, 0, "a"}, {0, 0, "b"}}));
  EXPECT_EQ(main.aborts, 2);
  EXPECT_EQ(Occurrences(errors.Text(), "(5285)"), 1u) << errors.Text();
}

// A failure while a line is logged is printed after the queue's sections
// are free: the error stream's handler of the main process queues the
// printed text again (no deadlock), and that text's own failure is not
// printed once more (no endless loop).
TEST_F(ServerOutputMain, AJobLogFailureInOutputIsPrintedAfterTheLocksAreFree) {
  Requeue requeue(output);
  com::Ptr<Sink> sink = Connect(main);
  Record action;
  main.OpenAction(3, action);
  main.failNotes = true;
  output.Start();
  EXPECT_EQ(Out(7, 3, 3, ZEPServerOutput::OutputError, "bad"), S_OK);
  output.Flush();
  EXPECT_GE(main.aborts, 1);
  const std::vector<Line> lines = sink->Lines();
  ASSERT_GE(lines.size(), 2u);  // the line stays queued, then its failure's text
  EXPECT_EQ(lines[0], (Line{3, 2, "bad"}));
  std::string printed;
  for (std::size_t i = 1; i < lines.size(); ++i) printed += std::get<2>(lines[i]);
  EXPECT_NE(printed.find("the job log refuses the note"), std::string::npos) << printed;
}

// A configuration release drains the transaction log even when its worker
// died: it restarts the worker, drops only what cannot be written, says how
// many on the error stream, and aborts nothing.
// The rows queued while the worker writes go to the job log together: one
// flush of their action for the whole drain, not one per row, and all of it
// before Flush returns; the rows keep their order.
TEST_F(ServerOutputMain, TheRowsOfADrainAreFlushedTogether) {
  Record action;
  main.OpenAction(3, action);
  main.HoldWrites(true);
  output.Start();
  Log(3, true, 1, 1, 0, "0");
  main.WaitWriting();  // the worker holds the first row; the rest queue up behind it
  for (int i = 1; i < 500; ++i) Log(3, true, 1, 1, 0, std::to_string(i));
  main.HoldWrites(false);
  output.Flush();
  const Record seen = main.Snapshot(action);
  ASSERT_EQ(seen.rows.size(), 500u);
  for (std::size_t i = 0; i < seen.rows.size(); ++i) EXPECT_EQ(seen.rows[i].note, std::to_string(i));
  std::lock_guard<std::mutex> guard(main.logCSection);
  EXPECT_EQ(main.settled, 500u);  // every row handed on was flushed before Flush returned
  EXPECT_LE(main.groups, 2);
}

TEST_F(ServerOutputMain, ReleaseLoggingDrainsADeadWorkerAndCountsWhatFailed) {
  Record action;
  main.OpenAction(3, action);
  main.failWrites = 2;
  main.HoldWrites(true);
  output.Start();
  Log(3, true, 1, 1, 0, "lost");
  main.WaitWriting();  // the worker holds "lost"; the rest queue up behind it
  for (const char* n : {"x", "y", "z"}) Log(3, true, 1, 1, 0, n);
  main.HoldWrites(false);
  output.Flush();  // the worker died on "lost": x, y and z wait
  EXPECT_EQ(main.aborts, 1);
  EXPECT_TRUE(main.Snapshot(action).rows.empty());

  output.ReleaseLogging();  // restarts it; "x" fails too, y and z are written
  const Record seen = main.Snapshot(action);
  ASSERT_EQ(seen.rows.size(), 2u);
  EXPECT_EQ(seen.rows[0].note, "y");
  EXPECT_EQ(seen.rows[1].note, "z");
  EXPECT_EQ(main.aborts, 1);  // no run to abort during a release
  EXPECT_TRUE(errors.HasPiece(ServerMessage(ServerMsg::TransactionsNotWritten, 1) + "\n")) << errors.Text();
}

// A group of rows from a slave is written into the job log as it arrives,
// in one go, and is there when the call that carried it returns: a main
// process killed afterwards loses none of it, and the slave waits on that
// answer before it commits another batch.
TEST_F(ServerOutputMain, AGroupOfRowsIsInTheJobLogWhenTheCallThatCarriedItReturns) {
  Record action;
  main.OpenAction(3, action);
  output.Start();
  com::Ptr<ZEPServerSlaveCallback> callBack(new ZEPServerSlaveCallback, false);
  callBack->SetOutput(&output);
  for (int group = 1; group <= 3; ++group) {
    SCOPED_TRACE(group);
    std::vector<ZEPTransactionInfo> rows(5);
    for (int i = 0; i < 5; ++i) rows[i] = ZEPTransactionInfo{3, VARIANT_TRUE, 1, 1, 0, std::to_string(group * 10 + i), "", ""};
    ASSERT_EQ(callBack->LogTransactions(5, rows.data()), S_OK);
    std::lock_guard<std::mutex> guard(main.logCSection);
    EXPECT_EQ(main.settled, static_cast<std::size_t>(group * 5));
    EXPECT_EQ(main.groups, group);
  }
  output.Stop();  // nothing left to write on the action after the test
}

// A call whose rows did not all reach the job log fails, with error info
// that says why, so that the slave commits nothing more the job log would
// lack: the job log broke before the rows, or while it wrote them, its
// writer failed on one of them, or the queues had stopped.
TEST_F(ServerOutputMain, ACallWhoseRowsAreNotInTheJobLogFails) {
  enum Fault { None, BrokenBefore, BrokenWhileWriting, WriterFails, Stopped };
  const struct Case {
    const char* what;
    Fault fault;
    HRESULT answer;
    const char* why;  // in the error info's description
  } cases[] = {
      {"written", None, S_OK, ""},
      {"broken before", BrokenBefore, ZEPServerSlaveCallback::kNotLogged, "database is locked"},
      {"broken while writing", BrokenWhileWriting, ZEPServerSlaveCallback::kNotLogged, "disk is full"},
      {"the writer fails", WriterFails, ZEPServerSlaveCallback::kNotLogged, "the database refuses the transaction"},
      {"the queues stopped", Stopped, ZEPServerSlaveCallback::kNotLogged, "queues are stopped"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FakeMain host;
    Record action;
    host.OpenAction(3, action);
    ZEPServerOutput queues(&host);
    queues.Start();
    com::Ptr<ZEPServerSlaveCallback> callBack(new ZEPServerSlaveCallback, false);
    callBack->SetOutput(&queues);
    {
      std::lock_guard<std::mutex> guard(host.logCSection);
      if (k.fault == BrokenBefore) host.broken = "database is locked";
      if (k.fault == BrokenWhileWriting) host.breakOnFlush = "database or disk is full";
      if (k.fault == WriterFails) host.failWrites = 1;
    }
    if (k.fault == Stopped) queues.Stop();
    std::vector<ZEPTransactionInfo> rows(3);
    for (int i = 0; i < 3; ++i) rows[i] = ZEPTransactionInfo{3, VARIANT_TRUE, 1, 1, 0, std::to_string(i), "", ""};
    const HRESULT hr = callBack->LogTransactions(3, rows.data());
    EXPECT_EQ(hr, k.answer);
    if (hr != S_OK) {
      IErrorInfo* info = nullptr;
      ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
      const com::ComError error(hr, info);
      EXPECT_NE(error.Description().find(k.why), std::string::npos) << error.Description();
    }
    EXPECT_EQ(host.Snapshot(action).rows.size(), k.fault == None || k.fault == BrokenWhileWriting ? 3u : 0u);
    queues.Stop();
  }
}

// A slave names its lines by the profile it runs, which two runs of one
// profile at once share: a line of a slave with no step open (between its
// steps) goes to the job of the run its callback serves, never to another
// job whose key is that number.
TEST_F(ServerOutputMain, ALineBetweenStepsIsTheJobOfItsCallbacksRun) {
  Record ofTheRun, other;
  {
    std::lock_guard<std::mutex> guard(main.logCSection);
    main.openJobs[7] = &ofTheRun;
    main.openJobs[2] = &other;
  }
  output.Start();
  com::Ptr<ZEPServerSlaveCallback> callBack(new ZEPServerSlaveCallback, false);
  callBack->SetJob(7);
  callBack->SetOutput(&output);
  const com::Bstr text("closing");
  const ZEPOutputInfo group[] = {{2, 3, 3, 2, "lost"}};
  EXPECT_EQ(callBack->Output(2, 3, 3, 1, text.GetBSTR()), S_OK);
  EXPECT_EQ(callBack->OutputLines(1, group), S_OK);
  output.Flush();
  EXPECT_EQ(main.Snapshot(ofTheRun).note, "closinglost");
  EXPECT_EQ(main.Snapshot(ofTheRun).status, 3);
  EXPECT_EQ(main.Snapshot(other).note, "");
  output.Stop();
}

// The callback object in front of the main queues.
TEST_F(ServerOutputMain, TheSlaveCallbackFeedsTheQueues) {
  com::Ptr<Sink> sink = Connect(main);
  Record action;
  main.OpenAction(2, action);
  output.Start();
  com::Ptr<ZEPServerSlaveCallback> callBack(new ZEPServerSlaveCallback, false);
  const com::Bstr text("hello"), note("n");
  const ZEPOutputInfo group[] = {{1, 2, 2, 0, "one"}, {1, 2, 2, 1, "two"}};
  const ZEPTransactionInfo row{2, VARIANT_TRUE, 5, 1, 0, "n", "", ""};
  EXPECT_EQ(callBack->Output(1, 2, 2, 0, text.GetBSTR()), E_UNEXPECTED);  // not connected yet
  EXPECT_EQ(callBack->OutputLines(2, group), E_UNEXPECTED);
  EXPECT_EQ(callBack->LogTransactions(1, &row), E_UNEXPECTED);
  callBack->SetOutput(&output);
  EXPECT_EQ(callBack->Output(1, 2, 2, 0, text.GetBSTR()), S_OK);
  EXPECT_EQ(callBack->OutputLines(2, group), S_OK);
  EXPECT_EQ(callBack->OutputLines(-1, group), E_INVALIDARG);
  EXPECT_EQ(callBack->LogTransaction(2, VARIANT_FALSE, 5, 1, 2, note.GetBSTR(), nullptr, nullptr), S_OK);
  EXPECT_EQ(callBack->SetAbort(2), S_OK);
  EXPECT_EQ(callBack->Ping(), S_OK);
  output.Flush();
  EXPECT_EQ(sink->Lines(), (std::vector<Line>{{2, 0, "hello"}, {2, 0, "one"}, {2, 1, "two"}}));
  const Record seen = main.Snapshot(action);
  EXPECT_EQ(seen.note, "two");
  ASSERT_EQ(seen.rows.size(), 1u);
  EXPECT_EQ(seen.rows[0].note, ServerMessage(ServerMsg::TransactionRolledBack) + "n");
  EXPECT_EQ(seen.rows[0].source, "");
  EXPECT_EQ(main.abortedSlaves, std::vector<int>{2});
  output.Stop();
  EXPECT_EQ(callBack->Output(1, 2, 2, 0, text.GetBSTR()), S_FALSE);
  EXPECT_EQ(callBack->OutputLines(2, group), S_FALSE);
}

// The slave's side: its queues reach the main process's callback through
// the global interface table.
class SlaveHost final : public ZEPServerOutputSlave {
 public:
  com::Ptr<IZEPServerSlaveCallback> GetCallBack() override { return callBack.GetPtr(); }
  void OnLogLost() override { ++lost; }
  MVComGitPtr<IZEPServerSlaveCallback> callBack;
  std::atomic<int> lost{0};
};

TEST(ServerOutputSlave, AWarningOfSlave3TravelsToTheClientAndTheJobLog) {
  ErrCapture errors;
  FakeMain main;
  com::Ptr<Sink> sink = Connect(main);
  Record action;
  main.OpenAction(3, action);
  ZEPServerOutput mainOutput(&main);
  mainOutput.Start();
  com::Ptr<ZEPServerSlaveCallback> callBack(new ZEPServerSlaveCallback, false);
  callBack->SetOutput(&mainOutput);

  SlaveHost host;
  ZEPServerOutput slaveOutput(&host);
  slaveOutput.Start();
  std::thread init([&] { host.callBack = callBack.Get(); });  // Init runs on the apartment thread
  init.join();

  const com::Bstr warning("watch out"), note("row 1");
  EXPECT_EQ(slaveOutput.Output(7, 3, 3, ZEPServerOutput::OutputWarning, warning.GetBSTR()), S_OK);
  slaveOutput.LogTransaction(3, true, 4102444800, 1, 2, note.GetBSTR(), nullptr, nullptr);
  slaveOutput.Flush();
  mainOutput.Flush();
  EXPECT_EQ(sink->Lines(), (std::vector<Line>{{3, 1, "watch out"}}));
  const Record seen = main.Snapshot(action);
  EXPECT_EQ(seen.note, "watch out");
  EXPECT_EQ(seen.status, 2);
  ASSERT_EQ(seen.rows.size(), 1u);
  EXPECT_EQ(seen.rows[0].transDate.GetSeconds(), 4102444800);

  // The main queues stopped: the callback answers S_FALSE, which ends the
  // slave's worker (the slave then aborts itself); Flush still returns.
  mainOutput.Stop();
  EXPECT_EQ(slaveOutput.Output(7, 3, 3, ZEPServerOutput::OutputOK, warning.GetBSTR()), S_OK);
  slaveOutput.Flush();
  EXPECT_EQ(main.aborts, 0);  // a slave aborts nothing itself
  slaveOutput.Stop();
  host.callBack = static_cast<IZEPServerSlaveCallback*>(nullptr);
}

// The main process's callback as a slave sees it, counting the calls that
// carry transactions: one LogTransactions per group, LogTransaction per row.
class CountingCallback final : public com::Object<IZEPServerSlaveCallback> {
 public:
  explicit CountingCallback(IZEPServerSlaveCallback* prmInner) : inner(prmInner) {}
  HRESULT LogTransaction(int32_t prmId, VARIANT_BOOL prmCommit, int64_t prmDateTime, int32_t prmTrnType,
                         int32_t prmStatus, BSTR prmNote, BSTR prmSource, BSTR prmTarget) override {
    const HRESULT hr =
        inner->LogTransaction(prmId, prmCommit, prmDateTime, prmTrnType, prmStatus, prmNote, prmSource, prmTarget);
    ++single;
    return hr;
  }
  HRESULT LogTransactions(int32_t prmCount, const ZEPTransactionInfo* prmRows) override {
    {
      // Held: the rows queued meanwhile wait for the next call.
      std::unique_lock<std::mutex> hold(holdMutex);
      holdChanged.wait(hold, [&] { return !holding; });
    }
    // Counted once handed on: a test that sees the count may expect the rows
    // in the main process's queue.
    const HRESULT hr = inner->LogTransactions(prmCount, prmRows);
    ++groups;
    rows += prmCount;
    return hr;
  }
  void Hold(bool prmHold) {
    std::lock_guard<std::mutex> hold(holdMutex);
    holding = prmHold;
    holdChanged.notify_all();
  }
  HRESULT Output(int32_t prmJobId, int32_t prmJobActionId, int32_t prmTabId, int32_t prmType, BSTR prmText) override {
    ++singleLines;
    return inner->Output(prmJobId, prmJobActionId, prmTabId, prmType, prmText);
  }
  HRESULT OutputLines(int32_t prmCount, const ZEPOutputInfo* prmLines) override {
    {
      std::unique_lock<std::mutex> hold(holdMutex);
      holdChanged.wait(hold, [&] { return !holding; });
    }
    const HRESULT hr = inner->OutputLines(prmCount, prmLines);
    ++lineGroups;
    lines += prmCount;
    return hr;
  }
  HRESULT SetAbort(int32_t prmSlaveId) override { return inner->SetAbort(prmSlaveId); }
  HRESULT Ping() override { return inner->Ping(); }

  com::Ptr<IZEPServerSlaveCallback> inner;
  std::atomic<int> single{0}, groups{0}, rows{0};
  std::atomic<int> singleLines{0}, lineGroups{0}, lines{0};
  std::mutex holdMutex;
  std::condition_variable holdChanged;
  bool holding = false;
};

// A slave's queues in front of the main process's, as in a run: the slave's
// rows travel in groups and land on the job action of the slave's step.
class ServerOutputGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    mainOutput.Start();
    callBack->SetOutput(&mainOutput);
    slaveOutput.Start();
    std::thread init([&] { host.callBack = counting.Get(); });  // Init runs on the apartment thread
    init.join();
  }
  void TearDown() override {
    slaveOutput.Stop();
    mainOutput.Stop();
    host.callBack = static_cast<IZEPServerSlaveCallback*>(nullptr);
  }
  void Log(int32_t prmId, int i) {
    const com::Bstr note("row " + std::to_string(i)), source("s" + std::to_string(i)), target("t");
    slaveOutput.LogTransaction(prmId, i % 7 != 0, 1000 + i, i % 5, i % 3, note.GetBSTR(), source.GetBSTR(),
                               target.GetBSTR());
  }
  // What the end of a slave's method and then the end of its job action do.
  void EndStep() {
    slaveOutput.Flush();
    mainOutput.Flush();
  }

  ErrCapture errors;
  FakeMain main;
  ZEPServerOutput mainOutput{&main};
  com::Ptr<ZEPServerSlaveCallback> callBack{new ZEPServerSlaveCallback, false};
  com::Ptr<CountingCallback> counting{new CountingCallback(callBack.Get()), false};
  SlaveHost host;
  ZEPServerOutput slaveOutput{&host};
};

// Every row of a run arrives once, in its order, with its slave's id and
// every column as logged; what queues while a call is in progress goes in
// the next calls together.
TEST_F(ServerOutputGroups, TheRowsOfARunArriveInOrderInGroups) {
  Record action3, action4;
  main.OpenAction(3, action3);
  main.OpenAction(4, action4);
  constexpr int kRows = 2500;
  counting->Hold(true);
  for (int i = 0; i < kRows; ++i) Log(i % 10 == 9 ? 4 : 3, i);
  counting->Hold(false);
  EndStep();

  const Record seen3 = main.Snapshot(action3), seen4 = main.Snapshot(action4);
  ASSERT_EQ(seen3.rows.size() + seen4.rows.size(), static_cast<std::size_t>(kRows));
  std::size_t next3 = 0, next4 = 0;
  const std::string rolledBack = ServerMessage(ServerMsg::TransactionRolledBack);
  for (int i = 0; i < kRows; ++i) {
    SCOPED_TRACE(i);
    const std::vector<ZEPServerTransactionRow>& rows = i % 10 == 9 ? seen4.rows : seen3.rows;
    std::size_t& next = i % 10 == 9 ? next4 : next3;
    ASSERT_LT(next, rows.size());
    const ZEPServerTransactionRow& row = rows[next++];
    EXPECT_EQ(row.note, (i % 7 != 0 ? "" : rolledBack) + "row " + std::to_string(i));
    EXPECT_EQ(row.source, "s" + std::to_string(i));
    EXPECT_EQ(row.target, "t");
    EXPECT_EQ(row.transDate.GetSeconds(), 1000 + i);
    EXPECT_EQ(row.transacType, i % 5);
    EXPECT_EQ(row.raiseTo, i % 3);
  }
  EXPECT_EQ(counting->single, 0);
  EXPECT_EQ(counting->rows, kRows);
  EXPECT_LE(counting->groups, 4);  // the first row's call, then at most three of the rows held back
  EXPECT_EQ(errors.Text(), "");
}

// A slave's output lines travel as its rows do: in groups, in their order,
// each with its job, tab and type; the warnings and errors among them reach
// the step's job action in that order.
TEST_F(ServerOutputGroups, TheLinesOfAStepArriveInOrderInGroups) {
  com::Ptr<Sink> sink = Connect(main);
  Record action;
  main.OpenAction(3, action);
  constexpr int kLines = 2500;
  std::vector<Line> sent;
  std::string noted;
  counting->Hold(true);
  for (int i = 0; i < kLines; ++i) {
    const int type = i % 50 == 7 ? ZEPServerOutput::OutputError
                                 : (i % 50 == 9 ? ZEPServerOutput::OutputWarning : ZEPServerOutput::OutputOK);
    const std::string text = "line " + std::to_string(i);
    const com::Bstr bstr(text);
    ASSERT_EQ(slaveOutput.Output(7, 3, 3, type, bstr.GetBSTR()), S_OK);
    sent.emplace_back(3, type, text);
    if (type != ZEPServerOutput::OutputOK) noted += text;
  }
  counting->Hold(false);
  EndStep();
  EXPECT_EQ(sink->Lines(), sent);
  EXPECT_EQ(main.Snapshot(action).note, noted);
  EXPECT_EQ(main.Snapshot(action).status, 3);
  EXPECT_EQ(counting->singleLines, 0);
  EXPECT_EQ(counting->lines, kLines);
  EXPECT_LE(counting->lineGroups, 4);  // the first line's call, then at most three of the lines held back
  EXPECT_EQ(errors.Text(), "");
}

// Rows are not kept in hand while the step does something else (it may
// wait for long, or be killed): once the queue runs empty they go to the
// main process without a Flush.
TEST_F(ServerOutputGroups, RowsGoOnWithoutAFlushOnceTheQueueRunsEmpty) {
  Record action;
  main.OpenAction(3, action);
  for (int i = 0; i < 5; ++i) Log(3, i);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (counting->rows < 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(counting->rows, 5);
  mainOutput.Flush();
  EXPECT_EQ(main.Snapshot(action).rows.size(), 5u);
}

// The rows of a step are on its job action and written by the time the
// step ends, also those of a group still held in the slave; the next step's
// rows go to the next action.
TEST_F(ServerOutputGroups, AStepsRowsAreWrittenOnItsActionWhenItEnds) {
  Record first, second;
  main.OpenAction(3, first);
  for (int i = 0; i < 1500; ++i) Log(3, i);  // one full group and one held back
  EndStep();
  {
    const Record seen = main.Snapshot(first);
    ASSERT_EQ(seen.rows.size(), 1500u);
    EXPECT_EQ(seen.rows.back().source, "s1499");
    std::lock_guard<std::mutex> guard(main.logCSection);
    EXPECT_EQ(main.settled, 1500u);  // the job log wrote them all before the step's end returned
  }
  main.EndAction(3);
  main.OpenAction(3, second);
  for (int i = 1500; i < 1510; ++i) Log(3, i);
  EndStep();
  EXPECT_EQ(main.Snapshot(first).rows.size(), 1500u);
  const Record seen = main.Snapshot(second);
  ASSERT_EQ(seen.rows.size(), 10u);
  EXPECT_EQ(seen.rows.front().source, "s1500");
  std::lock_guard<std::mutex> guard(main.logCSection);
  EXPECT_EQ(main.settled, 10u);
}

// A group the main process's job log did not take loses the job log for the
// slave: it is told once, before the wait for the group returns; the answer
// is not printed (the main process reports why its job log broke); the
// later rows go nowhere, without a call; the lines still reach the client.
TEST_F(ServerOutputGroups, AGroupTheJobLogDidNotTakeLosesItForTheSlave) {
  com::Ptr<Sink> sink = Connect(main);
  Record action;
  main.OpenAction(3, action);
  Log(3, 1);
  slaveOutput.FlushLogging();
  EXPECT_FALSE(slaveOutput.IsLogLost());
  {
    std::lock_guard<std::mutex> guard(main.logCSection);
    main.broken = "database is locked";
  }
  const uint64_t mark = [&] {
    const ZEPTransactionInfo row{3, VARIANT_TRUE, 2, 1, 0, "row 2", "", ""};
    return slaveOutput.LogTransactions(1, &row);
  }();
  EXPECT_TRUE(slaveOutput.WaitLogging(mark));
  EXPECT_TRUE(slaveOutput.IsLogLost());
  EXPECT_EQ(host.lost, 1);
  EXPECT_EQ(counting->groups, 2);
  for (int i = 3; i < 10; ++i) Log(3, i);
  const com::Bstr text("still shown");
  ASSERT_EQ(slaveOutput.Output(7, 3, 3, ZEPServerOutput::OutputOK, text.GetBSTR()), S_OK);
  EndStep();
  EXPECT_EQ(counting->groups, 2);  // the rows after the loss made no call
  EXPECT_EQ(host.lost, 1);
  EXPECT_EQ(main.Snapshot(action).rows.size(), 1u);
  EXPECT_EQ(sink->Lines(), (std::vector<Line>{{3, 0, "still shown"}}));
  EXPECT_EQ(errors.Text(), "");
}

// Four producers, a fifth thread flushing meanwhile: every line arrives once
// and in each producer's order.
TEST(ServerOutputStress, FourProducersAndAFlushingThreadLoseNothing) {
  FakeMain main;
  com::Ptr<Sink> sink = Connect(main);
  ZEPServerOutput output(&main);
  output.Start();
  constexpr int kProducers = 4;
  constexpr int kLines = 25000;
  std::atomic<bool> done{false};
  std::thread flusher([&] {
    while (!done) output.Flush();
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kLines; ++i) {
        const com::Bstr text(std::to_string(i));
        output.Output(-1, -1, p + 1, ZEPServerOutput::OutputOK, text.GetBSTR());
      }
    });
  }
  for (auto& t : producers) t.join();
  done = true;
  flusher.join();
  output.Flush();
  std::vector<int> next(kProducers + 1, 0);
  const std::vector<Line> lines = sink->Lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kProducers * kLines));
  for (const Line& l : lines) {
    const int producer = std::get<0>(l);
    ASSERT_EQ(std::get<2>(l), std::to_string(next[producer])) << "producer " << producer;
    ++next[producer];
  }
}

}  // namespace
