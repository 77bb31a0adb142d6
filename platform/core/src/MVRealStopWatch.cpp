// The wall-clock stop watch and the duration text.
#include "mvcore/MVRealStopWatch.h"

#include <cstdio>

#include "mvcore/MVSystem.h"

MVRealStopWatch::MVRealStopWatch(Clock prmClock) : clock(prmClock != nullptr ? prmClock : &MVGetTickCount) {}

std::uint64_t MVRealStopWatch::Now() const { return clock(); }

void MVRealStopWatch::Start() {
  if (running) return;
  startMs = Now();
  running = true;
}

void MVRealStopWatch::Pause() {
  if (!running) return;
  const std::uint64_t now = Now();
  if (now > startMs) countedMs += now - startMs;
  running = false;
}

long MVRealStopWatch::Elapsed() const {
  std::uint64_t total = countedMs;
  if (running) {
    const std::uint64_t now = Now();
    if (now > startMs) total += now - startMs;
  }
  return static_cast<long>(total / 1000);
}

std::string MVPrintDuration(long prmSeconds) {
  // Work on the magnitude as unsigned, so that the smallest long has one.
  const bool negative = prmSeconds < 0;
  const unsigned long magnitude =
      negative ? 0UL - static_cast<unsigned long>(prmSeconds) : static_cast<unsigned long>(prmSeconds);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%s%lu:%02lu:%02lu", negative ? "-" : "", magnitude / 3600,
                magnitude / 60 % 60, magnitude % 60);
  return buffer;
}
