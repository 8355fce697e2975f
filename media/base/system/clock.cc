/*
 * Gives elapsed and NTP time from the system or from a counter that a caller advances. The real
 * clock takes NTP from CurrentTimeVal, split by AdjustNtp, while the simulated one derives its
 * readings from time_us_. Simulated NTP starts from the rounded milliseconds, so it has no finer
 * steps.
 */
#include "media/base/system/clock.h"

#include "media/base/system/tick_util.h"

namespace KovraRTC {

namespace {

// Splits a time of day into NTP seconds and the fraction of a second.
void AdjustNtp(const timeval& tv, uint32_t* ntp_seconds, double* fraction) {
  *fraction = tv.tv_usec / 1e6;
  uint32_t seconds = static_cast<uint32_t>(tv.tv_sec);
  if (*fraction >= 1) {
    *fraction -= 1;
    // Carries a full second out of the microseconds: 1250000 gives a fraction of 0.25 and one
    // second more.
    seconds++;
  } else if (*fraction < -1) {
    *fraction += 1;
    seconds--;
  }
  *ntp_seconds = seconds + kNtpJan1970;
}

}  // namespace

class UnixRealTimeClock : public RealTimeClock {
 protected:
  timeval CurrentTimeVal() const override {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return tv;
  }
};

int64_t Clock::NtpToMs(uint32_t seconds, uint32_t fractions) {
  // The divisor is 2^32 / 1000, the fraction units in a millisecond: 2147483648 gives 500.
  const double fractions_ms = fractions / 4294967.296;
  // The 64-bit factor keeps the product from wrapping at 32 bits.
  return 1000LL * seconds + static_cast<int64_t>(fractions_ms + 0.5);
}

Clock* Clock::GetRealTimeClock() {
  // Built on the first call and shared afterwards; callers must not delete it.
  static UnixRealTimeClock clock;
  return &clock;
}

int64_t RealTimeClock::TimeInMilliseconds() { return TickTime::MillisecondTimestamp(); }

int64_t RealTimeClock::TimeInMicroseconds() { return TickTime::MicrosecondTimestamp(); }

void RealTimeClock::CurrentNtp(uint32_t& seconds, uint32_t& fractions) {
  double fraction;
  AdjustNtp(CurrentTimeVal(), &seconds, &fraction);
  fractions = static_cast<uint32_t>(fraction * kMagicNtpFractionalUnit + 0.5);
}

int64_t RealTimeClock::CurrentNtpInMilliseconds() {
  uint32_t seconds;
  double fraction;
  AdjustNtp(CurrentTimeVal(), &seconds, &fraction);
  return 1000LL * seconds + static_cast<int64_t>(1000.0 * fraction + 0.5);
}

// Rounds to the nearest millisecond: 1499 us gives 1, 1500 us gives 2.
int64_t SimulatedClock::TimeInMilliseconds() { return (time_us_ + 500) / 1000; }

int64_t SimulatedClock::TimeInMicroseconds() { return time_us_; }

void SimulatedClock::CurrentNtp(uint32_t& seconds, uint32_t& fractions) {
  const int64_t now_ms = TimeInMilliseconds();
  seconds = static_cast<uint32_t>(now_ms / 1000 + kNtpJan1970);
  // Multiplies in 64 bits before dividing, to keep precision: 250 ms gives 1073741824, a quarter
  // of 2^32.
  fractions = static_cast<uint32_t>((now_ms % 1000) * (1LL << 32) / 1000);
}

int64_t SimulatedClock::CurrentNtpInMilliseconds() {
  return TimeInMilliseconds() + 1000LL * kNtpJan1970;
}

void SimulatedClock::AdvanceTimeMilliseconds(int64_t milliseconds) {
  AdvanceTimeMicroseconds(1000 * milliseconds);
}

void SimulatedClock::AdvanceTimeMicroseconds(int64_t microseconds) { time_us_ += microseconds; }

}  // namespace KovraRTC
