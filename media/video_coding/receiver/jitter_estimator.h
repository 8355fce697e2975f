// Network jitter from frame delays against frame-size differences: a Kalman
// filter on (delay, size difference) plus a noise estimate.
#pragma once

#include <cstdint>

#include "media/video_coding/receiver/rtt_filter.h"

namespace KovraRTC {

class VCMJitterEstimator {
 public:
  VCMJitterEstimator(int32_t vcm_id = 0, int32_t receiver_id = 0);
  VCMJitterEstimator& operator=(const VCMJitterEstimator& rhs);

  void Reset();
  void ResetNackCount() { nack_count_ = 0; }
  void UpdateEstimate(int64_t frame_delay_ms, uint32_t frame_size_bytes, bool incomplete_frame = false);
  // The jitter to plan for, in ms.
  int GetJitterEstimate(double rtt_multiplier);
  void FrameNacked();
  void UpdateRtt(uint32_t rtt_ms);
  void UpdateMaxFrameSize(uint32_t frame_size_bytes);

  // The latest estimate without computing a new one (for traces).
  double LastEstimateMs() const { return prev_estimate_ < 0 ? 0 : prev_estimate_; }

  // Test views.
  double avg_frame_size() const { return avg_frame_size_; }
  double max_frame_size() const { return max_frame_size_; }
  double var_noise() const { return var_noise_; }

 private:
  void KalmanEstimateChannel(int64_t frame_delay_ms, int32_t delta_fs_bytes);
  void EstimateRandomJitter(double d_dT, bool incomplete_frame);
  double NoiseThreshold() const;
  double CalculateEstimate();
  double DeviationFromExpectedDelay(int64_t frame_delay_ms, int32_t delta_fs_bytes) const;

  int32_t vcm_id_;
  int32_t receiver_id_;
  const double phi_ = 0.97;
  const double psi_ = 0.9999;
  const uint32_t alpha_count_max_ = 400;
  const double theta_low_ = 0.000001;
  const uint32_t nack_limit_ = 3;
  const int32_t num_std_dev_delay_outlier_ = 15;
  const int32_t num_std_dev_frame_size_outlier_ = 3;
  const double noise_std_devs_ = 2.33;
  const double noise_std_dev_offset_ = 30.0;

  double theta_[2];
  double var_noise_;
  double theta_cov_[2][2];
  double q_cov_[2][2];
  double avg_frame_size_;
  double var_frame_size_;
  double max_frame_size_;
  uint32_t fs_sum_;
  uint32_t fs_count_;
  int64_t last_update_t_ = -1;
  double prev_estimate_;
  uint32_t prev_frame_size_;
  double avg_noise_;
  uint32_t alpha_count_;
  double filter_jitter_estimate_;
  uint32_t startup_count_;
  uint32_t nack_count_;
  VCMRttFilter rtt_filter_;
};

}  // namespace KovraRTC
