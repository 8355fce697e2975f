// Keeps a fixed period (10 ms for the mixer) and counts the periods a late
// caller missed, so that the process thread catches up one call at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"

namespace KovraRTC {

class TimeScheduler {
 public:
  // clock: the time source (none: the real-time clock); not owned.
  explicit TimeScheduler(uint32_t period_ms, Clock* clock = nullptr);

  // Marks one period as served. 0.
  int32_t UpdateScheduler();
  // Milliseconds until the next period (0 while periods are missed). 0.
  int32_t TimeToNextUpdate(int32_t& update_time_ms) const;

  uint32_t missed_periods() const;

 private:
  std::unique_ptr<CriticalSectionWrapper> crit_;
  Clock* clock_;
  bool started_ = false;
  int64_t last_period_mark_ms_ = 0;
  const int64_t period_ms_;
  uint32_t missed_periods_ = 0;
};

}  // namespace KovraRTC
