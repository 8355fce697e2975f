// Measures how regularly captured frames arrive and says in the trace when
// the intervals scatter (the machine is overused) or settle again. A
// process-thread module: one check every 5 s.
#pragma once

#include <cstdint>
#include <mutex>

#include "media/base/system/module.h"
#include "media/video_coding/exp_filter.h"

namespace KovraRTC {

class Clock;

struct OveruseStatistics {
  OveruseStatistics();
  float sum;
  uint64_t count;
  VCMExpFilter filtered_samples;
  VCMExpFilter filtered_variance;
};

class OveruseFrameDetector : public Module {
 public:
  OveruseFrameDetector(Clock* clock, float normaluse_stddev_ms, float overuse_stddev_ms);
  ~OveruseFrameDetector() override;

  // A frame of that size was captured now.
  void FrameCaptured(int width, int height);

  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  // For tests: the filtered interval mean and deviation (ms), the checks
  // that found overuse in a row, and whether an overuse was declared.
  float Mean();
  float StdDev();
  int checks_above_threshold();
  int64_t last_overuse_time_ms();
  int64_t last_rampup_time_ms();
  int32_t current_rampup_delay_ms();

 private:
  static const int kMinFrameSampleCount = 15;

  void AddSample(float sample_ms);
  float MeanLocked() const;
  float StdDevLocked() const;
  bool IsOverusing();
  bool IsUnderusing(int64_t time_now);
  void ResetStatistics();

  std::mutex lock_;
  const float normaluse_stddev_ms_;
  const float overuse_stddev_ms_;
  Clock* clock_;
  int64_t next_process_time_;
  OveruseStatistics stats_;
  int64_t last_capture_time_;
  int64_t last_overuse_time_;
  int checks_above_threshold_;
  int64_t last_rampup_time_;
  bool in_quick_rampup_;
  int32_t current_rampup_delay_ms_;
  int num_pixels_;
};

}  // namespace KovraRTC
