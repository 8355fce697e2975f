#include "media/base/system/clock.h"

#include <time.h>

#include <gtest/gtest.h>

#include "media/base/system/tick_util.h"

namespace KovraRTC {
namespace {

TEST(ClockTest, NtpToMs) {
  EXPECT_EQ(500, Clock::NtpToMs(0, 2147483648u));
  EXPECT_EQ(1000, Clock::NtpToMs(1, 0));
  EXPECT_EQ(2001, Clock::NtpToMs(2, 4294967u));  // 0.99999 ms rounds up.
  EXPECT_EQ(4294967295000LL, Clock::NtpToMs(4294967295u, 0));
}

TEST(ClockTest, SimulatedClockReadings) {
  SimulatedClock clock(1500);
  EXPECT_EQ(2, clock.TimeInMilliseconds());
  EXPECT_EQ(1500, clock.TimeInMicroseconds());
  uint32_t seconds = 0;
  uint32_t fractions = 0;
  clock.CurrentNtp(seconds, fractions);
  EXPECT_EQ(2208988800u, seconds);
  EXPECT_EQ(static_cast<uint32_t>((1ULL << 32) * 2 / 1000), fractions);
  EXPECT_EQ(2208988800000LL + 2, clock.CurrentNtpInMilliseconds());

  clock.AdvanceTimeMilliseconds(1998);  // 1999.5 ms
  EXPECT_EQ(2000, clock.TimeInMilliseconds());
  clock.CurrentNtp(seconds, fractions);
  EXPECT_EQ(2208988802u, seconds);
  EXPECT_EQ(0u, fractions);
  clock.AdvanceTimeMicroseconds(250);
  EXPECT_EQ(1999750, clock.TimeInMicroseconds());
  EXPECT_EQ(2000, clock.TimeInMilliseconds());
  EXPECT_EQ(Clock::NtpToMs(seconds, fractions), clock.CurrentNtpInMilliseconds());
}

TEST(ClockTest, RealTimeClockNtpFollowsTheWallClock) {
  Clock* clock = Clock::GetRealTimeClock();
  ASSERT_EQ(clock, Clock::GetRealTimeClock());
  const time_t before = time(nullptr);
  uint32_t seconds = 0;
  uint32_t fractions = 0;
  clock->CurrentNtp(seconds, fractions);
  const int64_t ntp_ms = clock->CurrentNtpInMilliseconds();
  const time_t after = time(nullptr);
  // time() reads the kernel's coarse clock, which may lag the precise wall
  // clock by up to one tick: allow one second on either side of the window.
  EXPECT_GE(static_cast<int64_t>(seconds), static_cast<int64_t>(before) + kNtpJan1970 - 1);
  EXPECT_LE(static_cast<int64_t>(seconds), static_cast<int64_t>(after) + kNtpJan1970 + 1);
  EXPECT_GE(ntp_ms, Clock::NtpToMs(seconds, fractions));
  EXPECT_LE(ntp_ms, (static_cast<int64_t>(after) + kNtpJan1970 + 2) * 1000);
}

TEST(ClockTest, RealTimeClockTimesComeFromTheTickClock) {
  TickTime::UseFakeClock(123456);
  Clock* clock = Clock::GetRealTimeClock();
  EXPECT_EQ(123456, clock->TimeInMilliseconds());
  EXPECT_EQ(123456000, clock->TimeInMicroseconds());
  TickTime::AdvanceFakeClock(44);
  EXPECT_EQ(123500, clock->TimeInMilliseconds());
  EXPECT_EQ(123500, TickTime::MillisecondTimestamp());
  TickTime::UseRealClock();

  // The real tick clock is monotonic.
  const int64_t first = TickTime::Now().Ticks();
  const int64_t second = TickTime::Now().Ticks();
  EXPECT_LE(first, second);
  EXPECT_EQ(5, TickTime::TicksToMilliseconds(TickTime::MillisecondsToTicks(5)));
  EXPECT_EQ(7, TickTime::TicksToMicroseconds(TickTime::MicrosecondsToTicks(7)));
}

}  // namespace
}  // namespace KovraRTC
