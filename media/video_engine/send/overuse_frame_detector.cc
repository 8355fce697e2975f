#include "media/video_engine/send/overuse_frame_detector.h"

#include <algorithm>
#include <cmath>

#include "media/base/system/clock.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {
namespace {

const int64_t kProcessIntervalMs = 5000;
const int kConsecutiveChecksAboveThreshold = 2;
const int64_t kQuickRampUpDelayMs = 10000;
const int32_t kStandardRampUpDelayMs = 30000;
const int32_t kMaxRampUpDelayMs = 120000;
const float kSampleDiffMs = 33.0f;
const float kMaxExp = 7.0f;
const float kWeightFactorMean = 0.98f;
const float kWeightFactorVariance = 0.997f;
// The square of 17 ms, midway between the two thresholds.
const float kInitialVariance = 289.0f;

}  // namespace

OveruseStatistics::OveruseStatistics()
    : sum(0), count(0), filtered_samples(kWeightFactorMean), filtered_variance(kWeightFactorVariance) {}

OveruseFrameDetector::OveruseFrameDetector(Clock* clock, float normaluse_stddev_ms,
                                           float overuse_stddev_ms)
    : normaluse_stddev_ms_(normaluse_stddev_ms),
      overuse_stddev_ms_(overuse_stddev_ms),
      clock_(clock),
      next_process_time_(clock->TimeInMilliseconds()),
      last_capture_time_(0),
      last_overuse_time_(0),
      checks_above_threshold_(0),
      last_rampup_time_(0),
      in_quick_rampup_(false),
      current_rampup_delay_ms_(kStandardRampUpDelayMs),
      num_pixels_(0) {}

OveruseFrameDetector::~OveruseFrameDetector() {}

void OveruseFrameDetector::ResetStatistics() {
  stats_.sum = 0;
  stats_.count = 0;
}

void OveruseFrameDetector::AddSample(float sample_ms) {
  stats_.sum += sample_ms;
  ++stats_.count;
  if (stats_.count < kMinFrameSampleCount) {
    // Too few samples: the plain mean and the midpoint variance.
    stats_.filtered_samples.Reset(kWeightFactorMean);
    stats_.filtered_samples.Apply(1.0f, stats_.sum / stats_.count);
    stats_.filtered_variance.Reset(kWeightFactorVariance);
    stats_.filtered_variance.Apply(1.0f, kInitialVariance);
    return;
  }
  const float exp = std::min(sample_ms / kSampleDiffMs, kMaxExp);
  stats_.filtered_samples.Apply(exp, sample_ms);
  const float deviation = sample_ms - stats_.filtered_samples.Value();
  stats_.filtered_variance.Apply(exp, deviation * deviation);
}

float OveruseFrameDetector::MeanLocked() const { return stats_.filtered_samples.Value(); }

float OveruseFrameDetector::StdDevLocked() const {
  return std::sqrt(std::max(stats_.filtered_variance.Value(), 0.0f));
}

void OveruseFrameDetector::FrameCaptured(int width, int height) {
  std::lock_guard<std::mutex> lock(lock_);
  const int num_pixels = width * height;
  if (num_pixels != num_pixels_) {
    // Another picture size: its intervals are a new series.
    num_pixels_ = num_pixels;
    ResetStatistics();
    last_capture_time_ = 0;
  }
  const int64_t now = clock_->TimeInMilliseconds();
  if (last_capture_time_ != 0) AddSample(static_cast<float>(now - last_capture_time_));
  last_capture_time_ = now;
}

int32_t OveruseFrameDetector::TimeUntilNextProcess() {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int32_t>(next_process_time_ - clock_->TimeInMilliseconds());
}

bool OveruseFrameDetector::IsOverusing() {
  if (StdDevLocked() >= overuse_stddev_ms_) {
    ++checks_above_threshold_;
  } else {
    checks_above_threshold_ = 0;
  }
  return checks_above_threshold_ >= kConsecutiveChecksAboveThreshold;
}

static bool IsUnderusingHelper(int64_t now, int64_t last_rampup, int64_t delay, float stddev,
                        float threshold) {
  return now >= last_rampup + delay && stddev < threshold;
}

bool OveruseFrameDetector::IsUnderusing(int64_t time_now) {
  const int64_t delay = in_quick_rampup_ ? kQuickRampUpDelayMs : current_rampup_delay_ms_;
  return IsUnderusingHelper(time_now, last_rampup_time_, delay, StdDevLocked(), normaluse_stddev_ms_);
}

int32_t OveruseFrameDetector::Process() {
  std::lock_guard<std::mutex> lock(lock_);
  const int64_t now = clock_->TimeInMilliseconds();
  if (now < next_process_time_) return 0;
  next_process_time_ = now + kProcessIntervalMs;
  if (stats_.count < kMinFrameSampleCount) return 0;

  if (IsOverusing()) {
    // Overuse soon after a ramp-up: wait longer before the next one.
    if (last_rampup_time_ > last_overuse_time_) {
      if (now - last_rampup_time_ < kStandardRampUpDelayMs) {
        current_rampup_delay_ms_ = std::min(current_rampup_delay_ms_ * 2, kMaxRampUpDelayMs);
      } else {
        current_rampup_delay_ms_ = kStandardRampUpDelayMs;
      }
    }
    last_overuse_time_ = now;
    in_quick_rampup_ = false;
    checks_above_threshold_ = 0;
  } else if (IsUnderusing(now)) {
    last_rampup_time_ = now;
    in_quick_rampup_ = true;
  }

  const int64_t rampup_delay = in_quick_rampup_ ? kQuickRampUpDelayMs : current_rampup_delay_ms_;
  Trace::Add(kTraceInfo, kTraceVideo, -1,
             "Capture input stats: avg: %.2fms, std_dev: %.2fms (rampup delay: %dms, overuse: "
             ">=%.2fms, underuse: <%.2fms)",
             MeanLocked(), StdDevLocked(), static_cast<int>(rampup_delay), overuse_stddev_ms_,
             normaluse_stddev_ms_);
  return 0;
}

float OveruseFrameDetector::Mean() {
  std::lock_guard<std::mutex> lock(lock_);
  return MeanLocked();
}

float OveruseFrameDetector::StdDev() {
  std::lock_guard<std::mutex> lock(lock_);
  return StdDevLocked();
}

int OveruseFrameDetector::checks_above_threshold() {
  std::lock_guard<std::mutex> lock(lock_);
  return checks_above_threshold_;
}

int64_t OveruseFrameDetector::last_overuse_time_ms() {
  std::lock_guard<std::mutex> lock(lock_);
  return last_overuse_time_;
}

int64_t OveruseFrameDetector::last_rampup_time_ms() {
  std::lock_guard<std::mutex> lock(lock_);
  return last_rampup_time_;
}

int32_t OveruseFrameDetector::current_rampup_delay_ms() {
  std::lock_guard<std::mutex> lock(lock_);
  return current_rampup_delay_ms_;
}

}  // namespace KovraRTC
