/*
 * Compares each wait with the current target and records those that stand out, together with the
 * time since the previous one. A train counts as running while enough peaks are stored and the
 * latest is recent enough. IncrementCounter() has to supply the elapsed time between calls to
 * Update(), or the periods come out too short.
 */
#include "media/audio_coding/jitter_buffer/control/delay_peak_detector.h"

#include <algorithm>

namespace KovraRTC {

DelayPeakDetector::DelayPeakDetector()
    : peak_found_(false), peak_detection_threshold_(0), peak_period_counter_ms_(-1) {}

void DelayPeakDetector::Reset() {
  peak_period_counter_ms_ = -1;
  peak_found_ = false;
  peak_history_.clear();
}

void DelayPeakDetector::SetPacketAudioLength(int length_ms) {
  // Integer division: 20 ms packets give 78 / 20 = 3. Other lengths than positive ones leave the
  // threshold unchanged.
  if (length_ms > 0) peak_detection_threshold_ = kPeakHeightMs / length_ms;
}

int DelayPeakDetector::MaxPeakHeight() const {
  int max_height = -1;
  for (const Peak& peak : peak_history_) max_height = std::max(max_height, peak.peak_height_packets);
  return max_height;
}

int DelayPeakDetector::MaxPeakPeriod() const {
  int max_period = -1;
  for (const Peak& peak : peak_history_) max_period = std::max(max_period, peak.period_ms);
  return max_period;
}

bool DelayPeakDetector::Update(int inter_arrival_time, int target_level) {
  // Either test suffices. With a threshold of 3, a target of 2 makes 5 packets a peak (above 2 *
  // 2), and a target of 4 needs 8 (above 4 + 3).
  if (inter_arrival_time > target_level + peak_detection_threshold_ ||
      inter_arrival_time > 2 * target_level) {
    if (peak_period_counter_ms_ == -1) {
      // First peak: start counting the period to the next one.
      peak_period_counter_ms_ = 0;
    } else if (peak_period_counter_ms_ <= kMaxPeakPeriodMs) {
      peak_history_.push_back(Peak{peak_period_counter_ms_, inter_arrival_time});
      while (peak_history_.size() > kMaxNumPeaks) peak_history_.pop_front();
      peak_period_counter_ms_ = 0;
    } else if (peak_period_counter_ms_ <= 2 * kMaxPeakPeriodMs) {
      // Too long a period to store, but still a train worth timing.
      peak_period_counter_ms_ = 0;
    } else {
      // The network has changed: start over.
      Reset();
    }
  }
  return CheckPeakConditions();
}

void DelayPeakDetector::IncrementCounter(int inc_ms) {
  // A counter of -1 means no peak has been seen yet, so there is nothing to time.
  if (peak_period_counter_ms_ >= 0) peak_period_counter_ms_ += inc_ms;
}

// The first peak merely starts the clock, so two stored entries take three peaks. A silence longer
// than twice the longest stored period ends the train, but the history remains.
bool DelayPeakDetector::CheckPeakConditions() {
  peak_found_ = peak_history_.size() >= kMinPeaksToTrigger &&
                peak_period_counter_ms_ <= 2 * MaxPeakPeriod();
  return peak_found_;
}

}  // namespace KovraRTC
