// MVRealStopWatch: a wall-clock stop watch in whole seconds, and
// MVPrintDuration, the text of a duration.
//
//   MVRealStopWatch watch;
//   watch.Start();
//   while (watch.Elapsed() < 30) { ... }
//   OutStream << MVPrintDuration(watch.Elapsed());
//
// The watch counts only while it runs: Pause stops it and keeps what it has
// counted, a later Start goes on from there. It reads a steady millisecond
// clock (MVGetTickCount unless another is given), so changes of the system
// time do not move it. One watch serves one thread at a time.
#ifndef MVCORE_MVREALSTOPWATCH_H
#define MVCORE_MVREALSTOPWATCH_H

#include <cstdint>
#include <string>

class MVRealStopWatch {
 public:
  // A millisecond clock; tests hand in their own.
  using Clock = std::uint64_t (*)();

  // Made stopped, at 0.
  explicit MVRealStopWatch(Clock prmClock = nullptr);

  // Starts counting (again); a running watch goes on unchanged.
  void Start();
  // Stops counting and keeps the time counted; a stopped watch is unchanged.
  void Pause();
  bool IsRunning() const { return running; }

  // Whole seconds counted so far, the running period included.
  long Elapsed() const;

 private:
  std::uint64_t Now() const;

  Clock clock;
  std::uint64_t countedMs = 0;  // periods that ended with Pause
  std::uint64_t startMs = 0;    // start of the running period
  bool running = false;
};

// A duration in seconds as "h:mm:ss" (hours not bounded: "27:46:40"), with
// "-" before a negative duration.
std::string MVPrintDuration(long prmSeconds);

#endif  // MVCORE_MVREALSTOPWATCH_H
