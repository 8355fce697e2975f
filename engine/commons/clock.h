// Monotonic millisecond time of the engine core. Every queue delay and
// time-out measured here goes through this one function, so that tests can
// drive time: they move the clock forward instead of sleeping through real
// time-outs, then run the timer callback whose check they want to see.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kovra {
namespace commons {

namespace clock_detail {
// Added to the steady clock; changed only by tests.
inline std::atomic<int64_t> test_offset_ms{0};
// Added to the wall clock; changed only by tests, in either direction.
inline std::atomic<int64_t> wall_offset_ms{0};
// When not negative, the steady clock's reading in place of the real one;
// set only by tests that check a boundary to the millisecond.
inline std::atomic<int64_t> frozen_steady_ms{-1};
// The real steady clock in milliseconds.
inline int64_t real_steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace clock_detail

// Milliseconds on the steady clock (arbitrary origin, never goes back).
inline uint64_t steady_ms() {
  int64_t base = clock_detail::frozen_steady_ms.load(std::memory_order_relaxed);
  if (base < 0) base = clock_detail::real_steady_ms();
  return static_cast<uint64_t>(base + clock_detail::test_offset_ms.load(std::memory_order_relaxed));
}

// Milliseconds since the Unix epoch on the system clock, for the time stamps
// that packets and reports carry. Unlike steady_ms it may jump back (a user
// or the time service sets the clock), and tests drive it both ways.
inline uint64_t wall_clock_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count() +
                               clock_detail::wall_offset_ms.load(std::memory_order_relaxed));
}

// Moves steady_ms forward for tests (never backwards).
inline void advance_steady_clock_for_testing(uint64_t ms) {
  clock_detail::test_offset_ms.fetch_add(static_cast<int64_t>(ms));
}

// Holds the real part of steady_ms where it stands, so that only
// advance_steady_clock_for_testing moves it, for as long as the object
// lives. For tests on one thread that check a limit to the millisecond.
class ScopedFrozenSteadyClock {
 public:
  ScopedFrozenSteadyClock() { clock_detail::frozen_steady_ms.store(clock_detail::real_steady_ms()); }
  ~ScopedFrozenSteadyClock() {
    // The real reading comes back, which went on meanwhile: steady_ms
    // moves forward by the time it stood still, never back.
    clock_detail::frozen_steady_ms.store(-1);
  }
  ScopedFrozenSteadyClock(const ScopedFrozenSteadyClock&) = delete;
  ScopedFrozenSteadyClock& operator=(const ScopedFrozenSteadyClock&) = delete;
};

// Moves wall_clock_ms for tests: forward with a positive delta, back (as a
// clock being set back) with a negative one. The steady clock stays.
inline void shift_wall_clock_for_testing(int64_t delta_ms) {
  clock_detail::wall_offset_ms.fetch_add(delta_ms);
}

}  // namespace commons
}  // namespace kovra
