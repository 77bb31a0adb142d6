// Tests of monitoring: modes from the environment, event lines, the buffer
// boundary, the summary text and the instance's lifetime.
#include "ZEPMonitoring.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "testsupport/TempDir.h"

namespace {

// Fake clock read by the monitor in milliseconds: the tests set gNow to control every time shown,
// so 1000 to 3500 prints as 2.5 s elapsed.
unsigned long gNow = 0;
unsigned long FakeClock() { return gNow; }

const std::string kRule(80, '-');
const std::string kBanner =
    "-------------------------- Monitoring Information ------------------------------\n";
const std::string kDetailedHeader =
    "\nMonitor name (hit count, real time)(real time elapsed since the last log)\n\n";

class ZEPMonitoringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZEPMONITORINGPATH", dir.c_str(), 1);
    unsetenv("ZEPMONITORING");
    gNow = 1000;
    // The fake clock is installed before Terminate and before any Init, so the monitor's start
    // time is read as 1000 rather than from the real clock.
    ZEPMonitoring::SetClock(&FakeClock);
    // A fresh instance with an empty registry, whatever the library's own
    // monitors registered at load.
    ZEPMonitoring::Terminate();
  }
  void TearDown() override {
    // Terminate runs before the clock is cleared, so anything it writes still reads the fake time.
    ZEPMonitoring::Terminate();
    ZEPMonitoring::SetClock(nullptr);
    unsetenv("ZEPMONITORING");
    unsetenv("ZEPMONITORINGPATH");
  }

  // Init reads the mode from ZEPMONITORING, so the variable must be set before it is called.
  void Start(const char* prmMode) {
    setenv("ZEPMONITORING", prmMode, 1);
    ZEPMonitoring::Init();
  }

  int FileCount() const {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      (void)entry;
      ++n;
    }
    return n;
  }

  // The one monitoring file's text.
  std::string FileText() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(name.find("-MONITORING_"), std::string::npos) << name;
      EXPECT_EQ(name.substr(name.size() - 4), ".TXT");
      // Binary mode keeps the bytes exact, so the size checks count every character.
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      return text.str();
    }
    ADD_FAILURE() << "no monitoring file";
    return std::string();
  }

  // tmp is declared before dir, so it is built first and dir can be set from its path.
  testsupport::TempDir tmp{"zepmon"};
  std::filesystem::path dir = tmp.Path();
};

// With ZEPMONITORING unset, sections stay inactive, hits are not counted and no file is created.
TEST_F(ZEPMonitoringTest, UnsetMeansOffAndNoFile) {
  ZEPMonitoring::Init();
  EXPECT_FALSE(ZEPMonitoring::IsOn());
  EXPECT_EQ(ZEPMonitoring::GetMode(), ZEPMonitoring::Off);
  ZEPMonitoringInfo info("T\\Off");
  {
    ZEPMonitoringSection section(info);
    EXPECT_FALSE(section.IsActive());
  }
  EXPECT_EQ(info.GetHit(), 0u);
  EXPECT_EQ(FileCount(), 0);
}

// A case-insensitive "detailed" selects Detailed; any other value, even an empty one, selects
// Summarized. Terminate between cases lets the next Init read the new value.
TEST_F(ZEPMonitoringTest, ModeFromTheEnvironment) {
  const struct {
    const char* value;
    ZEPMonitoring::MonitoringMode mode;
  } cases[] = {
      {"DETAILED", ZEPMonitoring::Detailed},
      {"detailed", ZEPMonitoring::Detailed},
      {"DeTaIlEd", ZEPMonitoring::Detailed},
      {"yes", ZEPMonitoring::Summarized},
      {"", ZEPMonitoring::Summarized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Start(c.value);
    EXPECT_EQ(ZEPMonitoring::GetMode(), c.mode);
    EXPECT_TRUE(ZEPMonitoring::IsOn());
    ZEPMonitoring::Terminate();
  }
}

// Elapsed time is (3500 - 1000) / 1000 = 2.5 s; with no monitors, the totals are 0 hits and 0 s.
TEST_F(ZEPMonitoringTest, EmptySummaryGolden) {
  Start("yes");
  gNow = 3500;
  ZEPMonitoring::DumpSummarizedInformation();
  const std::string expected = kBanner +
                               "\n-------------------------- Summarized Information ------------------------------\n"
                               "\nMonitor name (hit count, total real time)\n\n"
                               "\n" + kRule + "\n"
                               "0 hit(s), total real time 0.000000 s\n" +
                               kRule + "\n\n" + kRule + "\n"
                               "real time elapsed 2.500000 s\n" +
                               kRule + "\n\n";
  EXPECT_EQ(FileText(), expected);
}

// Trace: the section runs from 1000 to 1250, giving 0.25 s. At 1300, first logs 2 hits, 0.05 s
// after the last log at 1250. duplicate logs 0.04 s, 0 s after that. The summary sorts by name and
// shows T\A once, counting 1 + 2 = 3 hits, so duplicate's hit is not included. Elapsed is 1.0 s.
TEST_F(ZEPMonitoringTest, DetailedEventsAndSummaryWithDuplicateNames) {
  Start("detailed");
  ZEPMonitoringInfo first("T\\B");
  ZEPMonitoringInfo second("T\\A");
  ZEPMonitoringInfo duplicate("T\\A");
  {
    ZEPMonitoringSection section(second);
    EXPECT_TRUE(section.IsActive());
    gNow = 1250;
  }
  // 0 ms at the same tick: no line, but the last-log time still moves.
  first.AddTimes(0, 0);
  gNow = 1300;
  first.AddTimes(0, 0);
  duplicate.AddTimes(40, 0);
  gNow = 2000;
  ZEPMonitoring::DumpSummarizedInformation();
  EXPECT_EQ(duplicate.GetHit(), 1u);
  const std::string expected = kBanner + kDetailedHeader +
                               "T\\A (1 h, r 0.250000 s)(r 0.250000)\n"
                               "T\\B (2 h, r 0.000000 s)(r 0.050000)\n"
                               "T\\A (1 h, r 0.040000 s)(r 0.000000)\n"
                               "\n-------------------------- Summarized Information ------------------------------\n"
                               "\nMonitor name (hit count, total real time)\n\n"
                               "T\\A (1 h, r 0.250000 s)\n"
                               "T\\B (2 h, r 0.000000 s)\n"
                               "\n" + kRule + "\n"
                               "3 hit(s), total real time 0.250000 s\n" +
                               kRule + "\n\n" + kRule + "\n"
                               "real time elapsed 1.000000 s\n" +
                               kRule + "\n\n";
  EXPECT_EQ(FileText(), expected);
}

// 79 lines of 128 bytes make 10112; the 80th would reach 10240, so the buffer is written out first
// and the 80th line reaches the file only on Flush. Reset keeps the hit count at 1 and ++gNow adds
// 1 ms, so every line keeps the same length.
TEST_F(ZEPMonitoringTest, BufferIsWrittenBeforeALineThatReaches10240) {
  Start("detailed");
  // Lines of exactly 128 bytes: the 80th would fill the buffer to 10240.
  const std::string suffix = " (1 h, r 0.001000 s)(r 0.001000)\n";
  const std::string name(128 - suffix.size(), 'n');
  ZEPMonitoringInfo info(name);
  const std::size_t header = kBanner.size() + kDetailedHeader.size();
  for (int i = 0; i < 79; ++i) {
    info.Reset();
    ++gNow;
    info.AddTimes(1, 0);
  }
  EXPECT_EQ(FileText().size(), header);
  info.Reset();
  ++gNow;
  info.AddTimes(1, 0);
  const std::string text = FileText();
  EXPECT_EQ(text.size(), header + 79 * 128);
  EXPECT_EQ(text.substr(header, 128), name + suffix);
  ZEPMonitoring::Flush();
  EXPECT_EQ(FileText().size(), header + 80 * 128);
}

// A 400-character name is cut to 254 bytes plus a newline, which leaves no room for the times
// suffix.
TEST_F(ZEPMonitoringTest, OverlongNameIsCutToTheLineBuffer) {
  Start("detailed");
  ZEPMonitoringInfo info(std::string(400, 'x'));
  ++gNow;
  info.AddTimes(1, 0);
  ZEPMonitoring::Flush();
  const std::string text = FileText();
  const std::string line = text.substr(kBanner.size() + kDetailedHeader.size());
  EXPECT_EQ(line, std::string(254, 'x') + "\n");
}

// Destroying the only monitor unregisters the last one, which turns monitoring off without writing
// its pending line, so only the headers remain.
TEST_F(ZEPMonitoringTest, LastUnregisterDropsPendingLines) {
  Start("detailed");
  {
    ZEPMonitoringInfo info("T\\Gone");
    ++gNow;
    info.AddTimes(5, 0);
  }
  EXPECT_FALSE(ZEPMonitoring::IsOn());
  EXPECT_EQ(FileText(), kBanner + kDetailedHeader);
}

}  // namespace
