// Real-time and simulated clocks with NTP conversions.
#pragma once

#include <sys/time.h>

#include <cstdint>

namespace KovraRTC {

// Seconds from 1 January 1900 to 1 January 1970.
constexpr uint32_t kNtpJan1970 = 2208988800UL;
// 2^32: NTP fractions of a second.
constexpr double kMagicNtpFractionalUnit = 4.294967296E+9;

class Clock {
 public:
  virtual ~Clock() {}

  virtual int64_t TimeInMilliseconds() = 0;
  virtual int64_t TimeInMicroseconds() = 0;
  // Now as NTP seconds and fractions of a second.
  virtual void CurrentNtp(uint32_t& seconds, uint32_t& fractions) = 0;
  virtual int64_t CurrentNtpInMilliseconds() = 0;

  // seconds * 1000 + fractions in ms, rounded.
  static int64_t NtpToMs(uint32_t seconds, uint32_t fractions);

  // The process-wide real-time clock.
  static Clock* GetRealTimeClock();
};

// Times from the tick clock; NTP from the wall clock's time of day.
class RealTimeClock : public Clock {
 public:
  int64_t TimeInMilliseconds() override;
  int64_t TimeInMicroseconds() override;
  void CurrentNtp(uint32_t& seconds, uint32_t& fractions) override;
  int64_t CurrentNtpInMilliseconds() override;

 protected:
  virtual timeval CurrentTimeVal() const = 0;
};

// A clock that moves only when told to.
class SimulatedClock : public Clock {
 public:
  explicit SimulatedClock(int64_t initial_time_us) : time_us_(initial_time_us) {}

  int64_t TimeInMilliseconds() override;
  int64_t TimeInMicroseconds() override;
  void CurrentNtp(uint32_t& seconds, uint32_t& fractions) override;
  int64_t CurrentNtpInMilliseconds() override;

  void AdvanceTimeMilliseconds(int64_t milliseconds);
  void AdvanceTimeMicroseconds(int64_t microseconds);

 private:
  int64_t time_us_;
};

}  // namespace KovraRTC
