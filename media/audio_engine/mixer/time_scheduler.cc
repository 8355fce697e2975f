/*
 * Serves periods on a fixed grid. Each update moves the mark by whole periods, so lateness does
 * not add up as drift, and periods skipped by a late call become a count that later calls work off
 * one by one. The lock guards the mark and the count together.
 */
#include "media/audio_engine/mixer/time_scheduler.h"

namespace KovraRTC {

TimeScheduler::TimeScheduler(uint32_t period_ms, Clock* clock)
    : crit_(CriticalSectionWrapper::CreateCriticalSection()),
      clock_(clock ? clock : Clock::GetRealTimeClock()),
      period_ms_(period_ms > 0 ? period_ms : 1) {}

int32_t TimeScheduler::UpdateScheduler() {
  CriticalSectionScoped cs(crit_.get());
  const int64_t now = clock_->TimeInMilliseconds();
  if (!started_) {
    started_ = true;
    last_period_mark_ms_ = now;
    return 0;
  }
  // Work off one missed period before looking at the clock again.
  if (missed_periods_ > 0) {
    --missed_periods_;
    return 0;
  }
  // With 10 ms periods, a mark at 0 and a call at 35, periods is 3: the mark moves to 30 and 2
  // stay missed.
  int64_t periods = (now - last_period_mark_ms_) / period_ms_;
  // An early call still uses up a whole period, so the mark can lie ahead of the clock.
  if (periods < 1) periods = 1;
  last_period_mark_ms_ += periods * period_ms_;
  missed_periods_ += static_cast<uint32_t>(periods - 1);
  return 0;
}

int32_t TimeScheduler::TimeToNextUpdate(int32_t& update_time_ms) const {
  CriticalSectionScoped cs(crit_.get());
  if (missed_periods_ > 0) {
    update_time_ms = 0;
    return 0;
  }
  const int64_t elapsed = clock_->TimeInMilliseconds() - last_period_mark_ms_;
  int64_t left = period_ms_ - elapsed;
  update_time_ms = static_cast<int32_t>(left < 0 ? 0 : left);
  return 0;
}

uint32_t TimeScheduler::missed_periods() const {
  CriticalSectionScoped cs(crit_.get());
  return missed_periods_;
}

}  // namespace KovraRTC
