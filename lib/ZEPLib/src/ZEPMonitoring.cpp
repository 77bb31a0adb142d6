// ZEPMonitoring, ZEPMonitoringInfo, ZEPMonitoringSection: the monitoring
// instance, its file and its texts.
#include "ZEPMonitoring.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include <strings.h>

#include "mvcore/MVDateTime.h"
#include "mvcore/MVSystem.h"

namespace {

const char kRule[] =
    "--------------------------------------------------------------------------------";  // 80
const unsigned long kBufferSize = 10240;
const std::size_t kLineSize = 256;

}  // namespace

class ZEPMonitoring::Impl {
 public:
  std::map<std::string, ZEPMonitoringInfo*> data;
  MonitoringMode mode = Off;
  char temporaryBuffer[kBufferSize];
  unsigned long temporaryBufferPointer = 0;
  unsigned long realTime = 0;
  unsigned long lastRealTime = 0;
  std::FILE* fd = nullptr;

  ~Impl() {
    if (fd != nullptr) std::fclose(fd);
  }

  void Write(const char* prmText, std::size_t prmLength) {
    if (fd == nullptr || prmLength == 0) return;
    std::fwrite(prmText, 1, prmLength, fd);
    std::fflush(fd);
  }
  void InternalFlush() {
    if (fd == nullptr || temporaryBufferPointer == 0) return;
    Write(temporaryBuffer, temporaryBufferPointer);
    temporaryBufferPointer = 0;
  }
};

namespace {

// All three are constant-initialised: monitors register while modules load,
// possibly before any dynamic initialiser of this file has run.
ZEPMonitoring::Impl* monitoringImpl = nullptr;
std::mutex gMonitoringLock;
std::atomic<int> gMode{ZEPMonitoring::Off};
std::atomic<ZEPMonitoring::Clock> gClock{nullptr};

ZEPMonitoring::Impl& Instance() {
  if (monitoringImpl == nullptr) monitoringImpl = new ZEPMonitoring::Impl();
  return *monitoringImpl;
}

void Discard() {
  delete monitoringImpl;
  monitoringImpl = nullptr;
  gMode = ZEPMonitoring::Off;
}

double Seconds(unsigned long prmMilliseconds) { return static_cast<double>(prmMilliseconds) * 0.001; }

// "<dir>/<program>-MONITORING_<yymmdd_HHMMSS>.TXT"; "" when the program's
// path cannot be read.
std::string MonitoringFileName() {
  const std::string program = MVGetProcessPath();
  if (program.empty()) return std::string();
  const std::filesystem::path programPath(program);
  const char* dir = std::getenv("ZEPMONITORINGPATH");
  const std::filesystem::path directory =
      dir != nullptr && *dir != '\0' ? std::filesystem::path(dir) : programPath.parent_path();
  const std::string file =
      programPath.filename().string() + "-MONITORING_" + MVDateTime::Now().AsString("%y%m%d_%H%M%S") + ".TXT";
  return (directory / file).string();
}

}  // namespace

unsigned long ZEPMonitoring::Now() {
  const Clock clock = gClock.load();
  return clock != nullptr ? clock() : static_cast<unsigned long>(MVGetTickCount());
}

void ZEPMonitoring::SetClock(Clock prmClock) { gClock = prmClock; }

bool ZEPMonitoring::IsOn() { return gMode.load(std::memory_order_relaxed) != Off; }

ZEPMonitoring::MonitoringMode ZEPMonitoring::GetMode() {
  return static_cast<MonitoringMode>(gMode.load(std::memory_order_relaxed));
}

void ZEPMonitoring::Init() {
  {
    std::lock_guard<std::mutex> guard(gMonitoringLock);
    Impl& impl = Instance();
    const char* value = std::getenv("ZEPMONITORING");
    if (value == nullptr)
      impl.mode = Off;
    else if (strcasecmp(value, "detailed") == 0)
      impl.mode = Detailed;
    else
      impl.mode = Summarized;
    gMode = impl.mode;
    if (impl.mode == Off) return;

    if (impl.fd != nullptr) {
      impl.InternalFlush();
      std::fclose(impl.fd);
      impl.fd = nullptr;
    }
    try {
      const std::string fileName = MonitoringFileName();
      if (!fileName.empty()) impl.fd = std::fopen(fileName.c_str(), "wb");
    } catch (...) {
      impl.fd = nullptr;  // without a file, monitoring counts but writes nothing
    }
    if (impl.fd != nullptr) {
      static const char kBanner[] =
          "-------------------------- Monitoring Information ------------------------------\n";
      impl.Write(kBanner, sizeof kBanner - 1);
      if (impl.mode == Detailed) {
        static const char kHeader[] =
            "\nMonitor name (hit count, real time)(real time elapsed since the last log)\n\n";
        impl.Write(kHeader, sizeof kHeader - 1);
      }
    }
  }
  Reset();
}

void ZEPMonitoring::Reset() {
  std::lock_guard<std::mutex> guard(gMonitoringLock);
  if (monitoringImpl == nullptr) return;
  for (auto& entry : monitoringImpl->data) entry.second->Reset();
  monitoringImpl->realTime = monitoringImpl->lastRealTime = Now();
}

void ZEPMonitoring::Flush() {
  std::lock_guard<std::mutex> guard(gMonitoringLock);
  if (monitoringImpl != nullptr) monitoringImpl->InternalFlush();
}

void ZEPMonitoring::Terminate() {
  std::lock_guard<std::mutex> guard(gMonitoringLock);
  if (monitoringImpl == nullptr) return;
  monitoringImpl->data.clear();
  monitoringImpl->InternalFlush();
  Discard();
}

void ZEPMonitoring::RegisterMonitorInfo(const std::string& prmName, ZEPMonitoringInfo* prmInfo) {
  std::lock_guard<std::mutex> guard(gMonitoringLock);
  Instance().data.emplace(prmName, prmInfo);  // the first of a name stays
}

void ZEPMonitoring::UnregisterMonitorInfo(const std::string& prmName, ZEPMonitoringInfo* prmInfo) {
  std::lock_guard<std::mutex> guard(gMonitoringLock);
  if (monitoringImpl == nullptr) return;
  auto it = monitoringImpl->data.find(prmName);
  // A later monitor of the same name was never registered: it must not
  // take the first one's entry with it.
  if (it == monitoringImpl->data.end() || it->second != prmInfo) return;
  monitoringImpl->data.erase(it);
  // The last monitor gone: pending event lines are dropped with the instance.
  if (monitoringImpl->data.empty()) Discard();
}

void ZEPMonitoring::LogEvent(const std::string& prmName, unsigned long prmHit, unsigned long prmRealTime,
                             double) {
  std::lock_guard<std::mutex> guard(gMonitoringLock);
  if (monitoringImpl == nullptr || monitoringImpl->fd == nullptr) return;
  Impl& impl = *monitoringImpl;
  const unsigned long now = Now();
  if (prmRealTime != 0 || now != impl.lastRealTime) {
    char line[kLineSize];
    int n = std::snprintf(line, sizeof line, "%s (%lu h, r %f s)(r %f)\n", prmName.c_str(), prmHit,
                          Seconds(prmRealTime), Seconds(now - impl.lastRealTime));
    if (n < 0) n = 0;
    std::size_t length = static_cast<std::size_t>(n);
    if (length >= sizeof line) {
      // A name too long for the line: cut it, keeping the line end.
      length = sizeof line - 1;
      line[length - 1] = '\n';
    }
    if (impl.temporaryBufferPointer + length >= kBufferSize) impl.InternalFlush();
    std::memcpy(impl.temporaryBuffer + impl.temporaryBufferPointer, line, length);
    impl.temporaryBufferPointer += static_cast<unsigned long>(length);
  }
  impl.lastRealTime = now;
}

void ZEPMonitoring::DumpSummarizedInformation() {
  std::lock_guard<std::mutex> guard(gMonitoringLock);
  if (monitoringImpl == nullptr || monitoringImpl->fd == nullptr) return;
  Impl& impl = *monitoringImpl;
  const unsigned long now = Now();
  std::string text =
      "\n-------------------------- Summarized Information ------------------------------\n"
      "\nMonitor name (hit count, total real time)\n\n";
  unsigned long hits = 0;
  unsigned long total = 0;
  char line[kLineSize];
  for (const auto& entry : impl.data) {
    const ZEPMonitoringInfo& info = *entry.second;
    std::snprintf(line, sizeof line, "%s (%lu h, r %f s)\n", info.GetName().c_str(), info.GetHit(),
                  Seconds(info.GetRealTime()));
    text += line;
    hits += info.GetHit();
    total += info.GetRealTime();
  }
  text += "\n";
  text += kRule;
  text += "\n";
  std::snprintf(line, sizeof line, "%lu hit(s), total real time %f s\n", hits, Seconds(total));
  text += line;
  text += kRule;
  text += "\n\n";
  text += kRule;
  text += "\n";
  std::snprintf(line, sizeof line, "real time elapsed %f s\n", Seconds(now - impl.realTime));
  text += line;
  text += kRule;
  text += "\n\n";
  impl.InternalFlush();
  impl.Write(text.data(), text.size());
}

// ===========================================================================

ZEPMonitoringInfo::ZEPMonitoringInfo(const std::string& prmName)
    : realTime(0), CPUTime(0), name(prmName), count(0) {
  ZEPMonitoring::RegisterMonitorInfo(name, this);
}

ZEPMonitoringInfo::~ZEPMonitoringInfo() { ZEPMonitoring::UnregisterMonitorInfo(name, this); }

void ZEPMonitoringInfo::AddTimes(unsigned long prmRealTime, double prmCPUTime) {
  ++count;
  realTime += prmRealTime;
  if (ZEPMonitoring::GetMode() == ZEPMonitoring::Detailed)
    ZEPMonitoring::LogEvent(name, count, prmRealTime, prmCPUTime);
}

void ZEPMonitoringInfo::Reset() {
  realTime = 0;
  CPUTime = 0;
  count = 0;
}

// ===========================================================================

ZEPMonitoringSection::ZEPMonitoringSection(ZEPMonitoringInfo* prmInfo)
    : realTime(0), monitoringInfo(nullptr), active(false) {
  if (prmInfo != nullptr && ZEPMonitoring::IsOn()) {
    monitoringInfo = prmInfo;
    realTime = ZEPMonitoring::Now();
    active = true;
  }
}

void ZEPMonitoringSection::Stop() {
  if (!active) return;
  realTime = ZEPMonitoring::Now() - realTime;
  active = false;
}

ZEPMonitoringSection::~ZEPMonitoringSection() {
  if (monitoringInfo == nullptr) return;
  Stop();
  monitoringInfo->realTime += realTime;
  ++monitoringInfo->count;
  if (ZEPMonitoring::GetMode() == ZEPMonitoring::Detailed)
    ZEPMonitoring::LogEvent(monitoringInfo->name, monitoringInfo->count, realTime, 0);
}
