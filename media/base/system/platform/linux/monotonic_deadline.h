// Deadlines on the monotonic clock for the timed waits of the wrappers.
#pragma once

#include <stdint.h>
#include <time.h>

namespace KovraRTC {

// A timeout of this many milliseconds means wait forever.
constexpr unsigned long kMonotonicInfinite = 0xFFFFFFFF;

// Adds milliseconds to a monotonic time, carrying into the seconds.
inline timespec AddMilliseconds(const timespec& base, uint64_t ms) {
  timespec result = base;
  result.tv_sec += static_cast<time_t>(ms / 1000);
  result.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
  if (result.tv_nsec >= 1000000000) {
    result.tv_sec += 1;
    result.tv_nsec -= 1000000000;
  }
  return result;
}

// Now on the monotonic clock plus the given milliseconds.
inline timespec MonotonicDeadline(uint64_t ms) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return AddMilliseconds(now, ms);
}

}  // namespace KovraRTC
