#include "engine/commons/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace kovra {
namespace commons {
namespace {

// The wall clock goes both ways under a test's hand, the steady clock does
// not follow it.
TEST(ClockTest, WallClockShiftsBothWaysAndTheSteadyClockStays) {
  struct Case {
    int64_t shift_ms;
  } cases[] = {{-60000}, {3600000}, {-86400000LL * 8}};
  for (const Case& c : cases) {
    const uint64_t wall_before = wall_clock_ms();
    const uint64_t steady_before = steady_ms();
    shift_wall_clock_for_testing(c.shift_ms);
    const int64_t wall_moved = static_cast<int64_t>(wall_clock_ms() - wall_before);
    const int64_t steady_moved = static_cast<int64_t>(steady_ms() - steady_before);
    shift_wall_clock_for_testing(-c.shift_ms);
    // A few real milliseconds may pass between the readings.
    EXPECT_GE(wall_moved, c.shift_ms) << c.shift_ms;
    EXPECT_LT(wall_moved, c.shift_ms + 1000) << c.shift_ms;
    EXPECT_GE(steady_moved, 0);
    EXPECT_LT(steady_moved, 1000);
  }
}

// While frozen only the test's own steps move the steady clock; afterwards
// it reads the real clock again and has not gone back.
TEST(ClockTest, AFrozenSteadyClockMovesOnlyByTheTestsSteps) {
  uint64_t frozen_at = 0;
  uint64_t last = 0;
  {
    ScopedFrozenSteadyClock frozen;
    frozen_at = steady_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(steady_ms(), frozen_at);
    advance_steady_clock_for_testing(999);
    EXPECT_EQ(steady_ms(), frozen_at + 999);
    last = steady_ms();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The 20 ms the clock stood still come back with the real reading.
  EXPECT_GE(steady_ms(), last + 20);
}

}  // namespace
}  // namespace commons
}  // namespace kovra
