// What zepclient shows of a run and how an abort through it ends: every
// line of the run with its tab and kind, in order, however the server
// groups them; a run whose work had all ended when the abort came keeps
// its own outcome; and an abort ends the run while the client still lags
// behind its lines (its standard output a pipe that nobody reads yet).
// And a client whose sink fails an OnOutput call: its run is aborted and
// says why, never answered as a success.
// Each waits on a condition (a file an exit writes, a row of the job log),
// never for a fixed time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DemoRunTest.h"

namespace {

using servertest::Outcome;

class ClientOutputProcess : public servertest::DemoRunTest {
 protected:
  // zepclient in a process group of its own (Ctrl-C is kill(-pid, SIGINT)).
  pid_t StartClient() { return Start(ClientArgs("DemoTransfer"), {}, true); }

  // The items couple only (the demo's second action needs the ERP).
  void ItemsOnly() { Execute(config, {"DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2"}); }

  // A VBScript exit of the items couple: prmFunction is its whole text.
  void UseItemsExit(const std::string& prmFunction) {
    Execute(config, {"INSERT INTO ZEP_Script VALUES (101, 0, 'ItemsExit', 3, 0, '" + prmFunction + "')",
                     "UPDATE ZEP_ClassCouple SET SCRIPTID = 101 WHERE CLASSCOUPLEID = 1"});
  }
  // VBScript that writes the file prmName into the test's folder.
  std::string Mark(const std::string& prmName) const {
    return "  CreateObject(\"Scripting.FileSystemObject\").CreateTextFile(\"" + (dir / prmName).string() +
           "\", True).Close' || char(10) || '";
  }
  bool Exists(const std::string& prmName) const { return std::filesystem::exists(dir / prmName); }
};

// The lines zepclient printed that are not "<tab>\t<kind>\t<text>".
std::vector<std::string> UnmarkedLines(const std::string& prmOut) {
  static const std::regex marked("-?[0-9]+\t[0-2]\t.*");
  std::vector<std::string> unmarked;
  std::istringstream lines(prmOut);
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_match(line, marked)) unmarked.push_back(line);
  }
  return unmarked;
}

// The numbers i of the lines "1\t0\tBefore data transfer Object (i/N) : ..."
// in the order printed: one per object of the transfer on slave 1.
std::vector<int> ObjectLines(const std::string& prmOut) {
  static const std::regex object("1\t0\tBefore data transfer Object \\(([0-9]+)/[0-9]+\\) : .*");
  std::vector<int> numbers;
  std::istringstream lines(prmOut);
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, match, object)) numbers.push_back(std::stoi(match[1]));
  }
  return numbers;
}

// 1, 2, ... prmCount.
std::vector<int> OneTo(int prmCount) {
  std::vector<int> numbers;
  for (int i = 1; i <= prmCount; ++i) numbers.push_back(i);
  return numbers;
}

// Every line of a run reaches the client once, in its order, with the tab
// of the process that wrote it and its kind, also the lines of a text that
// holds several (the banner at the end, the counts of a transfer).
TEST_F(ClientOutputProcess, EveryLineReachesTheClientInOrderWithItsTabAndKind) {
  constexpr int kItems = 3000;
  ItemsOnly();
  FillShop(kItems - 3);
  const Outcome run = Run(ClientArgs("DemoTransfer"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(UnmarkedLines(run.out), std::vector<std::string>{}) << run.out.substr(0, 2000);
  EXPECT_EQ(ObjectLines(run.out), OneTo(kItems));
  EXPECT_NE(run.out.find("1\t0\tObjects inserted: " + std::to_string(kItems) + ","), std::string::npos);
  EXPECT_NE(run.out.find("\n0\t0\t****************************************\n0\t0\tProfile run\n"), std::string::npos)
      << run.out.substr(run.out.size() > 500 ? run.out.size() - 500 : 0);
}

// A message written as one is one line on the client and in the job log:
// no piece of it on a line of its own, no empty error line after it. The
// line of a profile with nothing to run (whose fatal job's note says it),
// of a group with nothing to run (the server's job notes it), and a line a
// script prints with Application.PrintError (its step's note).
TEST_F(ClientOutputProcess, AMessageIsOneLineOnTheClientAndInItsNote) {
  Execute(config, {"INSERT INTO ZEP_Profile VALUES (2, 'PEmpty', 0, 2, 0)",
                   "INSERT INTO ZEP_ProfGroup VALUES (2, 'GEmpty', 1)",
                   "INSERT INTO ZEP_Script VALUES (301, 0, 'Speaks', 0, 0, 'Sub RunScript(c1, c2)' || char(10) || "
                   "'  Application.PrintError \"the script speaks\"' || char(10) || 'End Sub' || char(10))",
                   "INSERT INTO ZEP_ScriptAction VALUES (1, NULL, NULL, 1, 301)",
                   "INSERT INTO ZEP_Profile VALUES (3, 'PSpeaks', 0, 2, 0)",
                   "INSERT INTO ZEP_Action VALUES (1, 3, 1, 1, 1)"});
  const std::string nothing = "Nothing to run in PEmpty: give the profile actions, or the group members";
  const std::string nothingInGroup = "Nothing to run in GEmpty: give the profile actions, or the group members";
  const struct {
    const char* profile;
    std::string line;   // as zepclient prints it
    std::string query;  // the note that holds it
    std::string noted;
  } cases[] = {
      {"PEmpty", "0\t2\t" + nothing + "\n",
       "SELECT JOBSTATUS, COALESCE(NOTE, '') FROM ZEP_Job WHERE PROFILENAME = 'PEmpty'", "4|" + nothing + "\n"},
      {"GEmpty", "0\t2\t" + nothingInGroup + "\n",
       "SELECT COALESCE(NOTE, '') FROM ZEP_Job WHERE PROFILENAME = 'Server' ORDER BY JOBID DESC LIMIT 1",
       nothingInGroup + "\n"},
      {"PSpeaks", "1\t2\tthe script speaks\n", "SELECT COALESCE(NOTE, '') FROM ZEP_JobAction", "the script speaks\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    const Outcome run = Run(ClientArgs(c.profile));
    EXPECT_NE(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(servertest::Occurrences(run.out, c.line), 1) << run.out;
    EXPECT_EQ(run.out.find("\t2\t\n"), std::string::npos) << "an empty error line:\n" << run.out;
    EXPECT_EQ(Rows(config, c.query), std::vector<std::string>{c.noted});
  }
}

// An abort that comes once every step's work has ended (the target's
// connection closing, its exit waiting for the test) stops nothing: the
// job ends completed as its work did and the run's exit code is its own,
// on the console and through zepclient (Ctrl-C to its process group).
TEST_F(ClientOutputProcess, AnAbortAfterTheWorkEndedLeavesTheRunItsOutcome) {
  ItemsOnly();
  Execute(config, {"INSERT INTO ZEP_Script VALUES (102, 0, 'Closing', 5, 0, "
                   "'Function OnCloseConnection(cnc)' || char(10) || '" +
                       Mark("closing") + "  Do While Not CreateObject(\"Scripting.FileSystemObject\").FileExists(\"" +
                       (dir / "go").string() +
                       "\")' || char(10) || '  Loop' || char(10) || 'End Function' || char(10))",
                   "INSERT INTO ZEP_ScriptCompType VALUES (2, 102, 'DEMOARCHIVE.SCRIPT_CONNECT')"});
  for (const bool client : {false, true}) {
    SCOPED_TRACE(client ? "zepclient" : "console");
    Execute(config, {"DELETE FROM ZEP_Job"});
    Execute(Archive(), {"DELETE FROM ITEMS"});
    std::filesystem::remove(dir / "closing");
    std::filesystem::remove(dir / "go");
    const pid_t run = client ? StartClient() : Start(ConsoleArgs("DemoTransfer"));
    ASSERT_GT(run, 0);
    ASSERT_TRUE(WaitWhileRunning(run, [this] { return Exists("closing"); })) << WaitWithin(run, 1).err;
    ASSERT_EQ(::kill(client ? -run : run, SIGINT), 0);
    // The exit ends once the signal has been handled: zepclient says so once
    // its server has taken the abort, the console as it aborts.
    ASSERT_TRUE(WaitWhileRunning(run, [this, client] {
      return servertest::ReadFile(dir / "err.txt")
                 .find(client ? "zepclient: the server has taken the abort" : "SIGINT received") != std::string::npos;
    })) << WaitWithin(run, 1).err;
    ASSERT_EQ(std::system(("touch '" + (dir / "go").string() + "'").c_str()), 0);
    const Outcome outcome = WaitWithin(run, 120);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    EXPECT_NE(outcome.err.find("SIGINT received"), std::string::npos) << outcome.err;
    EXPECT_EQ(Rows(config, "SELECT JOBEXECSTATUS, JOBSTATUS FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer'"),
              (std::vector<std::string>{"2|0"}));
    EXPECT_EQ(ArchiveRows(), 3);
    EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
  }
}

// Ctrl-C while zepclient's standard output is a pipe that nobody reads:
// the client cannot take the lines the server has for it, and the run ends
// all the same (its job closed cancelled) before a line more is read. The
// lines are kept: read afterwards, every one is there, in order, and
// zepclient then ends with the aborted run's code.
TEST_F(ClientOutputProcess, AnAbortEndsTheRunWhileTheClientLagsBehindItsLines) {
  constexpr int kItems = 20000;
  constexpr int kSpinAt = 8000;  // the exit loops for ever at this item, its lines long past the pipe's size
  ItemsOnly();
  FillShop(kItems - 3);
  UseItemsExit("Function OnBeforeCopy(src, tgt, isNew)' || char(10) || '  If src.ID = " + std::to_string(kSpinAt) +
               " Then' || char(10) || '" + Mark("spinning") + "    Do While True' || char(10) || '    Loop' || "
               "char(10) || '  End If' || char(10) || 'End Function' || char(10) || '");
  const std::string fifo = (dir / "client-out").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::vector<std::string> args = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > '" + fifo + "'"};
  for (const std::string& arg : ClientArgs("DemoTransfer")) args.push_back(arg);
  const pid_t client = Start(args, {}, true);
  ASSERT_GT(client, 0);
  ASSERT_TRUE(WaitWhileRunning(client, [this] { return Exists("spinning"); })) << WaitWithin(client, 1).err;
  ASSERT_EQ(::kill(-client, SIGINT), 0);
  const bool closed = WaitWhileRunning(client, [this] { return DemoJobIs(1); });

  // Now the lines: read to the end, as the client and the processes that
  // share its output let go of the pipe.
  ::fcntl(reader, F_SETFL, 0);
  std::string out;
  std::thread drain([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) != 0;) {
      if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
      else if (errno != EINTR) break;
    }
  });
  const Outcome outcome = WaitWithin(client, 120);
  if (WaitForNoProcess(30) < 0) {
    ADD_FAILURE() << "a process of the run outlived it";
    for (const pid_t left : servertest::ProcessIdsWith(RegistryVariable())) ::kill(left, SIGKILL);
  }
  drain.join();
  ::close(reader);

  EXPECT_TRUE(closed) << "the job was not closed while the client's output was not read";
  EXPECT_EQ(outcome.exitCode, 3) << outcome.err;
  const std::vector<std::string> job = DemoJob();
  ASSERT_EQ(job.size(), 1u);
  EXPECT_EQ(job[0].substr(0, 4), "1|4|") << job[0];
  EXPECT_NE(job[0].find("The run was aborted by its client"), std::string::npos) << job[0];
  EXPECT_EQ(UnmarkedLines(out), std::vector<std::string>{}) << out.substr(0, 2000);
  EXPECT_EQ(ObjectLines(out), OneTo(kSpinAt)) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
}

// A client whose sink answers one OnOutput call with a failure (its channel
// intact) aborts its run, and the run says so: Execute fails with the
// failed call in its error info, and every job the abort stopped ends
// cancelled, fatal, with that cause in its note. A call that fails with the
// run's last lines, its jobs closed, fails Execute and leaves the jobs as
// their work ended. The step waits for the abort (its exit loops for ever
// at one item: the abort interrupts it), so the failure always comes while
// the work runs; and the lines after the failed call still reach the
// client. Repeat it (--gtest_repeat) to see that no timing decides.
TEST_F(ClientOutputProcess, ASinkThatFailsACallAbortsTheRunAndSaysWhy) {
  struct Case {
    const char* what;
    std::string fail;  // the test client's switch
    int spinAt;        // the item at which the exit loops for ever; 0: none
    const char* job;   // "JOBEXECSTATUS|JOBSTATUS|" of the demo's job
  };
  const Case cases[] = {
      {"its first call", "-FailOnOutput:1", 1, "1|4|"},
      // 4000 object lines are 3 texts of 64 KiB and more: the third call
      // comes before the exit loops.
      {"a later call", "-FailOnOutput:3", 4000, "1|4|"},
      {"the call of the run's last lines", "-FailOnText:Profile run", 0, "2|0|"},
  };
  ItemsOnly();
  FillShop(5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Execute(config, {"DELETE FROM ZEP_Job", "DELETE FROM ZEP_Script WHERE SCRIPTID = 101",
                     "UPDATE ZEP_ClassCouple SET SCRIPTID = NULL WHERE CLASSCOUPLEID = 1"});
    Execute(Archive(), {"DELETE FROM ITEMS"});
    if (c.spinAt != 0) {
      UseItemsExit("Function OnBeforeCopy(src, tgt, isNew)' || char(10) || '  If src.ID = " +
                   std::to_string(c.spinAt) + " Then' || char(10) || '    Do While True' || char(10) || '    Loop' || "
                   "char(10) || '  End If' || char(10) || 'End Function' || char(10) || '");
    }
    std::vector<std::string> args = ClientArgs("DemoTransfer");
    args[0] = SERVEROUTPUT_TESTCLIENT;
    args.push_back(c.fail);
    const pid_t client = Start(args);
    ASSERT_GT(client, 0);
    const Outcome outcome = WaitWithin(client, 120);
    EXPECT_EQ(outcome.exitCode, 4) << outcome.err;
    EXPECT_NE(outcome.err.find("Execute failed: 0x80004005"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("OnOutput"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("0x80004005: The test sink refuses this line"), std::string::npos) << outcome.err;
    // A run whose work had ended when the call failed was not aborted: the
    // failure says what failed, and the stopped jobs say that it aborted them.
    EXPECT_EQ(outcome.err.find("was aborted"), std::string::npos) << outcome.err;
    const std::vector<std::string> job = DemoJob();
    ASSERT_EQ(job.size(), 1u);
    EXPECT_EQ(job[0].substr(0, 4), c.job) << job[0];
    if (c.spinAt != 0) {
      EXPECT_NE(job[0].find("OnOutput"), std::string::npos) << job[0];
      EXPECT_NE(job[0].find("The test sink refuses this line"), std::string::npos) << job[0];
      // The lines after the failed call reach the client: the run's end.
      EXPECT_NE(outcome.out.find("\n0\t0\tProfile run\n"), std::string::npos)
          << outcome.out.substr(outcome.out.size() > 500 ? outcome.out.size() - 500 : 0);
    } else {
      EXPECT_EQ(job[0].find("OnOutput"), std::string::npos) << job[0];
      EXPECT_EQ(ArchiveRows(), 5003);
    }
    EXPECT_GE(WaitForNoProcess(30), 0) << "a process of the run outlived it";
  }
}

}  // namespace
