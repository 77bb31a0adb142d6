// HoldPoint: holds a program of a process test at a named moment of its run
// (ServerTestPoint of the server's base), so that the test acts exactly
// then, neither too early nor after the moment has passed. Once reached,
// the hold is the test's until it releases it, or until the held process
// takes a signal (SIGINT, SIGTERM): a signal ends every hold of its
// process, taken or not. A test that must hold a process past a signal to
// it holds a point that the process reaches after it has taken the signal,
// or a process that the signal does not reach (a slave ignores both).
//
//   servertest::HoldPoint loading(dir, "main-loading");
//   servertest::HoldPoint starting(dir, "main-profile-starting");
//   const pid_t main = Start(ConsoleArgs("DemoTransfer"), {HoldPoint::Variable({&loading, &starting})});
//   ASSERT_TRUE(loading.WaitReached(main));    // the program waits there now
//   ::kill(main, SIGTERM);                      // and goes on once it took it
//   ASSERT_TRUE(starting.WaitReached(main));   // held again, the signal taken
//   ... the program has said what the signal did ...
//   starting.Release();                         // and goes on
//
// Several points go into one variable: HoldPoint::Variable({&a, &b}).
// A user exit holds the same way when it reads a line from Fifo(): it
// waits there from WaitReachedUntaken until Release.
// A point the program never reaches answers false from WaitReached once
// the program has ended; the destructor releases a program still held.
// Header only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>

namespace servertest {

class HoldPoint {
 public:
  HoldPoint(const std::filesystem::path& prmDir, std::string prmName)
      : name(std::move(prmName)), fifo((prmDir / ("hold-" + name)).string()) {
    // A held process killed before its release has closed the FIFO: the
    // release's write must fail, not end the test by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    std::filesystem::remove(fifo);
    made = ::mkfifo(fifo.c_str(), 0600) == 0;
  }
  ~HoldPoint() { Release(); }
  HoldPoint(const HoldPoint&) = delete;
  HoldPoint& operator=(const HoldPoint&) = delete;

  // "ZEPSERVER_TEST_HOLD=<name>=<fifo>" for the environment of a program.
  std::string Variable() const { return "ZEPSERVER_TEST_HOLD=" + Entry(); }
  template <class Points>
  static std::string Variable(const Points& prmPoints) {
    std::string value = "ZEPSERVER_TEST_HOLD=";
    bool first = true;
    for (const auto& point : prmPoints) {
      if (!first) value += ',';
      value += point->Entry();
      first = false;
    }
    return value;
  }
  static std::string Variable(std::initializer_list<const HoldPoint*> prmPoints) {
    return Variable<std::initializer_list<const HoldPoint*>>(prmPoints);
  }

  // Waits until a process holds at the point, while prmPid (a child of the
  // test, left to be waited for) runs, and takes the hold: the process
  // stays there until Release. False when it ends first or prmSeconds pass.
  bool WaitReached(pid_t prmPid, double prmSeconds = 120) {
    if (!WaitOpened(prmPid, prmSeconds)) return false;
    const char taken = 't';  // kServerTestHoldTaken
    if (::write(writer, &taken, 1) == 1) return true;
    ::close(writer);  // the process went on meanwhile (a signal, its time)
    writer = -1;
    return false;
  }

  // Waits as WaitReached does, but leaves the hold untaken, as a FIFO that
  // nobody writes would: for the tests of a hold that no test takes.
  bool WaitReachedUntaken(pid_t prmPid, double prmSeconds = 120) { return WaitOpened(prmPid, prmSeconds); }

  // Lets the held process go on.
  void Release() {
    if (writer < 0) return;
    const char go = 'g';
    [[maybe_unused]] const ssize_t n = ::write(writer, &go, 1);
    ::close(writer);
    writer = -1;
  }

  // "<name>=<fifo>": one entry of the variable.
  std::string Entry() const { return name + "=" + fifo; }
  const std::string& Fifo() const { return fifo; }

 private:
  // Until the process at the point has the FIFO open for reading; the
  // test's end of it is kept open (writer).
  bool WaitOpened(pid_t prmPid, double prmSeconds) {
    if (!made) return false;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      // A FIFO opens for writing without waiting only once a reader has it
      // open: the process at the point.
      writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) return true;
      if (errno != ENXIO) return false;
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(prmPid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
        return false;
      if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > prmSeconds) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::string name;
  std::string fifo;
  bool made = false;
  int writer = -1;
};

}  // namespace servertest
