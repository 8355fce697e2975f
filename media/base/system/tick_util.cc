/*
 * Reads nanoseconds from CLOCK_MONOTONIC or, while a process-wide flag is set, from a counter
 * moved by hand. Both timestamps go through Now, so they follow the same switch.
 */
#include "media/base/system/tick_util.h"

#include <time.h>

#include <atomic>

namespace KovraRTC {

namespace {
std::atomic<bool> g_use_fake_clock{false};
std::atomic<int64_t> g_fake_ticks{0};
}  // namespace

TickTime TickTime::Now() {
  if (g_use_fake_clock.load()) return TickTime(g_fake_ticks.load());
  return TickTime(QueryOsForTicks());
}

int64_t TickTime::MillisecondTimestamp() { return TicksToMilliseconds(Now().Ticks()); }

int64_t TickTime::MicrosecondTimestamp() { return TicksToMicroseconds(Now().Ticks()); }

int64_t TickTime::QueryOsForTicks() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void TickTime::UseFakeClock(int64_t start_millisecond) {
  // Stored before the flag, so a thread that sees the fake clock on also sees its start.
  g_fake_ticks.store(MillisecondsToTicks(start_millisecond));
  g_use_fake_clock.store(true);
}

void TickTime::AdvanceFakeClock(int64_t milliseconds) {
  g_fake_ticks.fetch_add(MillisecondsToTicks(milliseconds));
}

void TickTime::UseRealClock() { g_use_fake_clock.store(false); }

}  // namespace KovraRTC
