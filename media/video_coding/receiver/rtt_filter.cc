/*
 * Smooths round-trip samples into a running mean and variance, while the value RttMs hands out is
 * the peak, not the mean. Update blends a sample in first and then lets the two detectors judge it
 * against the blended figures. Five outliers in a row on one side of the mean, or five samples in
 * a row with the peak far above the mean, make ShortRttFilter rebuild mean and peak from those
 * five alone.
 */
#include "media/video_coding/receiver/rtt_filter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {
const uint32_t kMaxRttMs = 3000;
}

VCMRttFilter::VCMRttFilter() { Reset(); }

void VCMRttFilter::Reset() {
  got_non_zero_update_ = false;
  avg_rtt_ = 0;
  var_rtt_ = 0;
  max_rtt_ = 0;
  filt_fact_count_ = 1;
  jump_count_ = 0;
  drift_count_ = 0;
  memset(jump_buf_, 0, sizeof(jump_buf_));
  memset(drift_buf_, 0, sizeof(drift_buf_));
}

void VCMRttFilter::Update(uint32_t rtt_ms) {
  if (!got_non_zero_update_) {
    if (rtt_ms == 0) return;
    got_non_zero_update_ = true;
  }
  if (rtt_ms > kMaxRttMs) rtt_ms = kMaxRttMs;
  double filt_factor = 0;
  // Weight of the old mean: 0 for the first sample, 1/2 for the second, 2/3 for the third, up to
  // 34/35 at the cap, so early samples count equally and later ones fade slowly.
  if (filt_fact_count_ > 1) filt_factor = static_cast<double>(filt_fact_count_ - 1) / filt_fact_count_;
  ++filt_fact_count_;
  if (filt_fact_count_ > filt_fact_max_) filt_fact_count_ = filt_fact_max_;
  const double old_avg = avg_rtt_;
  const double old_var = var_rtt_;
  avg_rtt_ = filt_factor * avg_rtt_ + (1 - filt_factor) * rtt_ms;
  var_rtt_ = filt_factor * var_rtt_ + (1 - filt_factor) * (rtt_ms - avg_rtt_) * (rtt_ms - avg_rtt_);
  if (rtt_ms > max_rtt_) max_rtt_ = rtt_ms;
  if (!JumpDetection(rtt_ms) || !DriftDetection(rtt_ms)) {
    // The sample starts a jump or drift: keep it out of the statistics until
    // enough agree.
    avg_rtt_ = old_avg;
    var_rtt_ = old_var;
  }
  Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "RttFilter Update: sample=%u avgRtt=%f varRtt=%f maxRtt=%u",
             rtt_ms, avg_rtt_, var_rtt_, max_rtt_);
}

bool VCMRttFilter::JumpDetection(uint32_t rtt_ms) {
  const double diff_from_avg = avg_rtt_ - rtt_ms;
  if (std::fabs(diff_from_avg) > jump_std_devs_ * std::sqrt(var_rtt_)) {
    const int diff_sign = diff_from_avg >= 0 ? 1 : -1;
    // The sign of jump_count_ holds the side and its size the number of samples: -3 means three
    // samples above the mean.
    const int jump_count_sign = jump_count_ >= 0 ? 1 : -1;
    if (diff_sign != jump_count_sign) {
      // A change of side restarts the collection.
      jump_count_ = 0;
    }
    if (std::abs(jump_count_) < detect_threshold_) {
      jump_buf_[std::abs(jump_count_)] = rtt_ms;
      jump_count_ += diff_sign;
    }
    if (std::abs(jump_count_) >= detect_threshold_) {
      ShortRttFilter(jump_buf_, std::abs(jump_count_));
      // The next sample then gets weight 1/6, as if exactly five had been averaged so far.
      filt_fact_count_ = detect_threshold_ + 1;
      jump_count_ = 0;
      Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "Detected an RTT jump");
    } else {
      return false;
    }
  } else {
    jump_count_ = 0;
  }
  return true;
}

// Returns true in both branches, so only a suspected jump makes Update roll the mean and variance
// back.
bool VCMRttFilter::DriftDetection(uint32_t rtt_ms) {
  if (max_rtt_ - avg_rtt_ > drift_std_devs_ * std::sqrt(var_rtt_)) {
    if (drift_count_ < detect_threshold_) {
      drift_buf_[drift_count_] = rtt_ms;
      ++drift_count_;
    }
    if (drift_count_ >= detect_threshold_) {
      ShortRttFilter(drift_buf_, drift_count_);
      filt_fact_count_ = detect_threshold_ + 1;
      drift_count_ = 0;
      Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "Detected an RTT drift");
    }
  } else {
    drift_count_ = 0;
  }
  return true;
}

void VCMRttFilter::ShortRttFilter(const uint32_t* buf, uint32_t length) {
  if (length == 0) return;
  max_rtt_ = 0;
  avg_rtt_ = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (buf[i] > max_rtt_) max_rtt_ = buf[i];
    avg_rtt_ += buf[i];
  }
  avg_rtt_ = avg_rtt_ / static_cast<double>(length);
}

uint32_t VCMRttFilter::RttMs() const { return static_cast<uint32_t>(max_rtt_ + 0.5); }

}  // namespace KovraRTC
