// Monotonic millisecond time of the engine core. Every queue delay and
// time-out measured here goes through this one function, so that a drivable
// clock can be put in its place for tests in one spot.
#pragma once

#include <chrono>
#include <cstdint>

namespace kovra {
namespace commons {

// Milliseconds on the steady clock (arbitrary origin, never goes back).
inline uint64_t steady_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace commons
}  // namespace kovra
