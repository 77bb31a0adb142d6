#include "mvcore/MVRealStopWatch.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

std::uint64_t gNow = 0;
std::uint64_t FakeClock() { return gNow; }

TEST(MVRealStopWatch, CountsWholeSecondsOnlyWhileRunning) {
  gNow = 5'000'000;
  MVRealStopWatch watch(&FakeClock);
  EXPECT_FALSE(watch.IsRunning());
  gNow += 7'000;
  EXPECT_EQ(watch.Elapsed(), 0) << "a watch never started counts nothing";

  watch.Start();
  gNow += 999;
  EXPECT_EQ(watch.Elapsed(), 0);
  gNow += 1;
  EXPECT_EQ(watch.Elapsed(), 1);
  watch.Start();  // already running: the period goes on
  gNow += 1'500;
  EXPECT_EQ(watch.Elapsed(), 2);

  watch.Pause();
  EXPECT_FALSE(watch.IsRunning());
  gNow += 60'000;
  EXPECT_EQ(watch.Elapsed(), 2) << "paused time is not counted";
  watch.Pause();
  EXPECT_EQ(watch.Elapsed(), 2);

  // Resuming adds to what was counted, milliseconds included (2.5 s + 0.5 s).
  watch.Start();
  gNow += 500;
  EXPECT_EQ(watch.Elapsed(), 3);
}

TEST(MVRealStopWatch, ClockGoingBackCountsNothing) {
  gNow = 10'000;
  MVRealStopWatch watch(&FakeClock);
  watch.Start();
  gNow = 4'000;
  EXPECT_EQ(watch.Elapsed(), 0);
  watch.Pause();
  EXPECT_EQ(watch.Elapsed(), 0);
}

TEST(MVRealStopWatch, RealClockStartsAtZero) {
  MVRealStopWatch watch;
  watch.Start();
  EXPECT_EQ(watch.Elapsed(), 0);
}

TEST(MVPrintDuration, Texts) {
  const struct {
    long seconds;
    const char* text;
  } cases[] = {
      {0, "0:00:00"},     {59, "0:00:59"},       {60, "0:01:00"},   {3599, "0:59:59"},
      {3600, "1:00:00"},  {100'000, "27:46:40"}, {-61, "-0:01:01"},
  };
  for (const auto& c : cases) EXPECT_EQ(MVPrintDuration(c.seconds), c.text) << c.seconds;
  EXPECT_EQ(MVPrintDuration(LONG_MIN).substr(0, 1), "-");
}

}  // namespace
