// ZEPMonitoring: timing of named stretches of work, written to a text file.
//
// A module defines one static ZEPMonitoringInfo per measured operation
// ("ZEPLIB\Copy From") and opens a ZEPMonitoringSection on it where the
// operation starts; the section's destruction books the time. Monitoring is
// switched by the environment: ZEPMONITORING unset is Off, "detailed" (any
// case) Detailed, any other value Summarized. The file
// "<program>-MONITORING_<yymmdd_HHMMSS>.TXT" lies in ZEPMONITORINGPATH, else
// beside the program. In Summarized mode each dump writes hit counts and
// total times per monitor; Detailed mode also writes one line per event.
//
// The process-wide instance is made by the first monitor to register (often
// while modules load), opened by Init, and goes with Terminate or when the
// last monitor unregisters (then without writing buffered event lines).
// Registry, buffer, file and times are guarded by one lock; a monitor's own
// counters are not, so simultaneous sections of one monitor may lose hits.
// With monitoring off, a section costs one test.
#ifndef ZEPLIB_ZEPMONITORING_H
#define ZEPLIB_ZEPMONITORING_H

#include <string>

class ZEPMonitoringInfo;

class ZEPMonitoring {
 public:
  enum MonitoringMode { Off = 0, Summarized = 1, Detailed = 2 };

  // Makes the instance when needed, reads the mode and, unless Off, opens
  // the file, writes the banner and resets the counters.
  static void Init();
  // Empties the registry (the monitors stay), writes pending event lines,
  // closes the file and discards the instance.
  static void Terminate();
  // Writes pending event lines, then a summary of every registered monitor.
  // Counters are not reset.
  static void DumpSummarizedInformation();
  // Zeroes every registered monitor and starts a new measured period.
  static void Reset();
  // Writes pending event lines.
  static void Flush();
  static bool IsOn();
  static MonitoringMode GetMode();

  // The millisecond clock; null restores the system's tick. For tests.
  typedef unsigned long (*Clock)();
  static void SetClock(Clock prmClock);

  // The process-wide instance (registry, buffer, file, times); its
  // definition is the source file's own.
  class Impl;

 private:
  friend class ZEPMonitoringInfo;
  friend class ZEPMonitoringSection;

  static unsigned long Now();
  static void RegisterMonitorInfo(const std::string& prmName, ZEPMonitoringInfo* prmInfo);
  static void UnregisterMonitorInfo(const std::string& prmName, ZEPMonitoringInfo* prmInfo);
  static void LogEvent(const std::string& prmName, unsigned long prmHit, unsigned long prmRealTime,
                       double prmCPUTime);
};

// One named monitor: hits and total milliseconds.
class ZEPMonitoringInfo {
 public:
  // Registers under prmName; the first monitor of a name stays registered,
  // a later one counts but is missing from the summaries.
  explicit ZEPMonitoringInfo(const std::string& prmName);
  ~ZEPMonitoringInfo();
  ZEPMonitoringInfo(const ZEPMonitoringInfo&) = delete;
  ZEPMonitoringInfo& operator=(const ZEPMonitoringInfo&) = delete;

  // One hit of prmRealTime ms (the CPU figure is not kept).
  void AddTimes(unsigned long prmRealTime, double prmCPUTime);
  unsigned long GetRealTime() const { return realTime; }
  double GetCPUTime() const { return CPUTime; }
  unsigned long GetHit() const { return count; }
  const std::string& GetName() const { return name; }
  void Reset();

 private:
  friend class ZEPMonitoringSection;
  unsigned long realTime;
  double CPUTime;
  std::string name;
  unsigned long count;
};

// A timed scope: active only while monitoring is on when it is made.
class ZEPMonitoringSection {
 public:
  explicit ZEPMonitoringSection(ZEPMonitoringInfo* prmInfo);
  explicit ZEPMonitoringSection(ZEPMonitoringInfo& prmInfo) : ZEPMonitoringSection(&prmInfo) {}
  // Books the time on the monitor: one hit, the elapsed milliseconds.
  ~ZEPMonitoringSection();
  ZEPMonitoringSection& operator=(const ZEPMonitoringSection& prmOther) = default;

  // Stops the clock; the destructor books the time measured so far.
  void Stop();
  bool IsActive() const { return active; }

 private:
  unsigned long realTime;  // start tick while running, then elapsed ms
  ZEPMonitoringInfo* monitoringInfo;
  bool active;
};

#endif  // ZEPLIB_ZEPMONITORING_H
