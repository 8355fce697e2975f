// Monotonic tick clock of the media stack, with a fake clock for tests.
#pragma once

#include <cstdint>

namespace KovraRTC {

// A point on the tick clock; ticks are nanoseconds of the host's monotonic
// clock (or of the fake clock while it is on).
class TickTime {
 public:
  TickTime() : ticks_(0) {}

  static TickTime Now();
  static int64_t MillisecondTimestamp();
  static int64_t MicrosecondTimestamp();

  int64_t Ticks() const { return ticks_; }

  static int64_t MillisecondsToTicks(int64_t ms) { return ms * 1000000; }
  static int64_t MicrosecondsToTicks(int64_t us) { return us * 1000; }
  static int64_t TicksToMilliseconds(int64_t ticks) { return ticks / 1000000; }
  static int64_t TicksToMicroseconds(int64_t ticks) { return ticks / 1000; }

  // Switches the process-wide fake clock on, starting at that many ms.
  static void UseFakeClock(int64_t start_millisecond);
  // Advances the fake clock.
  static void AdvanceFakeClock(int64_t milliseconds);
  // Switches the fake clock off again (tests restore the real clock).
  static void UseRealClock();

 private:
  explicit TickTime(int64_t ticks) : ticks_(ticks) {}
  static int64_t QueryOsForTicks();

  int64_t ticks_;
};

}  // namespace KovraRTC
