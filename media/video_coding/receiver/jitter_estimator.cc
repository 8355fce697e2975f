#include "media/video_coding/receiver/jitter_estimator.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>

#include "media/base/system/trace/trace.h"
#include "media/video_coding/receiver/jitter_buffer_common.h"

namespace KovraRTC {

namespace {
const uint32_t kStartupDelaySamples = 30;
const uint32_t kFsAccuStartupSamples = 5;
const double kMaxJitterEstimateMs = 10000.0;
}  // namespace

VCMJitterEstimator::VCMJitterEstimator(int32_t vcm_id, int32_t receiver_id)
    : vcm_id_(vcm_id), receiver_id_(receiver_id) {
  Reset();
}

VCMJitterEstimator& VCMJitterEstimator::operator=(const VCMJitterEstimator& rhs) {
  if (this != &rhs) {
    vcm_id_ = rhs.vcm_id_;
    receiver_id_ = rhs.receiver_id_;
    for (int i = 0; i < 2; ++i) {
      theta_[i] = rhs.theta_[i];
      for (int j = 0; j < 2; ++j) {
        theta_cov_[i][j] = rhs.theta_cov_[i][j];
        q_cov_[i][j] = rhs.q_cov_[i][j];
      }
    }
    var_noise_ = rhs.var_noise_;
    avg_frame_size_ = rhs.avg_frame_size_;
    var_frame_size_ = rhs.var_frame_size_;
    max_frame_size_ = rhs.max_frame_size_;
    fs_sum_ = rhs.fs_sum_;
    fs_count_ = rhs.fs_count_;
    last_update_t_ = rhs.last_update_t_;
    prev_estimate_ = rhs.prev_estimate_;
    prev_frame_size_ = rhs.prev_frame_size_;
    avg_noise_ = rhs.avg_noise_;
    alpha_count_ = rhs.alpha_count_;
    filter_jitter_estimate_ = rhs.filter_jitter_estimate_;
    startup_count_ = rhs.startup_count_;
    nack_count_ = rhs.nack_count_;
    rtt_filter_ = rhs.rtt_filter_;
  }
  return *this;
}

void VCMJitterEstimator::Reset() {
  theta_[0] = 1 / (512e3 / 8);
  theta_[1] = 0;
  var_noise_ = 4.0;
  theta_cov_[0][0] = 1e-4;
  theta_cov_[1][1] = 1e2;
  theta_cov_[0][1] = theta_cov_[1][0] = 0;
  q_cov_[0][0] = 2.5e-10;
  q_cov_[1][1] = 1e-10;
  q_cov_[0][1] = q_cov_[1][0] = 0;
  avg_frame_size_ = 500;
  max_frame_size_ = 500;
  var_frame_size_ = 100;
  last_update_t_ = -1;
  prev_estimate_ = -1.0;
  prev_frame_size_ = 0;
  avg_noise_ = 0.0;
  alpha_count_ = 1;
  filter_jitter_estimate_ = 0.0;
  fs_sum_ = 0;
  fs_count_ = 0;
  startup_count_ = 0;
  nack_count_ = 0;
  rtt_filter_.Reset();
}

void VCMJitterEstimator::UpdateEstimate(int64_t frame_delay_ms, uint32_t frame_size_bytes, bool incomplete_frame) {
  Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
             "Jitter estimate updated with: frameSize=%d frameDelayMS=%d", frame_size_bytes,
             static_cast<int>(frame_delay_ms));
  if (frame_size_bytes == 0) return;
  int32_t delta_fs = static_cast<int32_t>(frame_size_bytes) - static_cast<int32_t>(prev_frame_size_);
  if (fs_count_ < kFsAccuStartupSamples) {
    fs_sum_ += frame_size_bytes;
    ++fs_count_;
  } else if (fs_count_ == kFsAccuStartupSamples) {
    avg_frame_size_ = static_cast<double>(fs_sum_) / static_cast<double>(fs_count_);
    ++fs_count_;
  }
  if (!incomplete_frame || frame_size_bytes > avg_frame_size_) {
    double avg_frame_size = phi_ * avg_frame_size_ + (1 - phi_) * frame_size_bytes;
    if (frame_size_bytes < avg_frame_size_ + 2 * std::sqrt(var_frame_size_)) {
      // Only a frame that is not a key-frame-sized outlier moves the average.
      avg_frame_size_ = avg_frame_size;
    }
    var_frame_size_ = std::max(phi_ * var_frame_size_ + (1 - phi_) * (frame_size_bytes - avg_frame_size) *
                                                             (frame_size_bytes - avg_frame_size),
                               1.0);
  }
  max_frame_size_ = std::max(psi_ * max_frame_size_, static_cast<double>(frame_size_bytes));

  if (prev_frame_size_ == 0) {
    prev_frame_size_ = frame_size_bytes;
    return;
  }
  prev_frame_size_ = frame_size_bytes;

  const double deviation = DeviationFromExpectedDelay(frame_delay_ms, delta_fs);
  if (std::fabs(static_cast<double>(static_cast<int64_t>(deviation))) <
          num_std_dev_delay_outlier_ * std::sqrt(var_noise_) ||
      frame_size_bytes > avg_frame_size_ + num_std_dev_frame_size_outlier_ * std::sqrt(var_frame_size_)) {
    EstimateRandomJitter(deviation, incomplete_frame);
    if ((!incomplete_frame || deviation >= 0.0) && static_cast<double>(delta_fs) > -0.25 * max_frame_size_) {
      KalmanEstimateChannel(frame_delay_ms, delta_fs);
    }
  } else {
    int nsign = deviation >= 0 ? 1 : -1;
    EstimateRandomJitter(nsign * num_std_dev_delay_outlier_ * std::sqrt(var_noise_), incomplete_frame);
  }
  if (startup_count_ >= kStartupDelaySamples) {
    filter_jitter_estimate_ = CalculateEstimate();
  } else {
    ++startup_count_;
  }
  Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
             "Framesize statistics: max=%f average=%f slope=%f noise mean=%f var=%f estimate=%f maxRtt=%u",
             max_frame_size_, avg_frame_size_, theta_[0], avg_noise_, var_noise_, filter_jitter_estimate_,
             rtt_filter_.RttMs());
}

void VCMJitterEstimator::FrameNacked() {
  if (nack_count_ < nack_limit_) ++nack_count_;
}

void VCMJitterEstimator::KalmanEstimateChannel(int64_t frame_delay_ms, int32_t delta_fs_bytes) {
  double mh[2];
  double hmh_sigma;
  double kalman_gain[2];
  double measure_res;
  double t00, t01;

  theta_cov_[0][0] += q_cov_[0][0];
  theta_cov_[0][1] += q_cov_[0][1];
  theta_cov_[1][0] += q_cov_[1][0];
  theta_cov_[1][1] += q_cov_[1][1];

  mh[0] = theta_cov_[0][0] * delta_fs_bytes + theta_cov_[0][1];
  mh[1] = theta_cov_[1][0] * delta_fs_bytes + theta_cov_[1][1];
  if (max_frame_size_ < 1.0) return;
  double sigma = (300.0 * std::exp(-std::fabs(static_cast<double>(delta_fs_bytes)) / max_frame_size_) + 1) *
                 std::sqrt(var_noise_);
  if (sigma < 1.0) sigma = 1.0;
  hmh_sigma = delta_fs_bytes * mh[0] + mh[1] + sigma;
  if ((hmh_sigma < 1e-9 && hmh_sigma >= 0) || (hmh_sigma > -1e-9 && hmh_sigma <= 0)) return;
  kalman_gain[0] = mh[0] / hmh_sigma;
  kalman_gain[1] = mh[1] / hmh_sigma;

  measure_res = frame_delay_ms - (delta_fs_bytes * theta_[0] + theta_[1]);
  theta_[0] += kalman_gain[0] * measure_res;
  theta_[1] += kalman_gain[1] * measure_res;
  if (theta_[0] < theta_low_) theta_[0] = theta_low_;

  t00 = theta_cov_[0][0];
  t01 = theta_cov_[0][1];
  theta_cov_[0][0] = (1 - kalman_gain[0] * delta_fs_bytes) * t00 - kalman_gain[0] * theta_cov_[1][0];
  theta_cov_[0][1] = (1 - kalman_gain[0] * delta_fs_bytes) * t01 - kalman_gain[0] * theta_cov_[1][1];
  theta_cov_[1][0] = theta_cov_[1][0] * (1 - kalman_gain[1]) - kalman_gain[1] * delta_fs_bytes * t00;
  theta_cov_[1][1] = theta_cov_[1][1] * (1 - kalman_gain[1]) - kalman_gain[1] * delta_fs_bytes * t01;
}

double VCMJitterEstimator::DeviationFromExpectedDelay(int64_t frame_delay_ms, int32_t delta_fs_bytes) const {
  return frame_delay_ms - (theta_[0] * delta_fs_bytes + theta_[1]);
}

void VCMJitterEstimator::EstimateRandomJitter(double d_dT, bool incomplete_frame) {
  double alpha = static_cast<double>(alpha_count_ - 1) / static_cast<double>(alpha_count_);
  ++alpha_count_;
  if (alpha_count_ > alpha_count_max_) alpha_count_ = alpha_count_max_;
  double avg_noise = alpha * avg_noise_ + (1 - alpha) * d_dT;
  double var_noise = alpha * var_noise_ + (1 - alpha) * (d_dT - avg_noise_) * (d_dT - avg_noise_);
  if (!incomplete_frame || var_noise > var_noise_) {
    avg_noise_ = avg_noise;
    var_noise_ = var_noise;
  }
  if (var_noise_ < 1.0) var_noise_ = 1.0;
}

double VCMJitterEstimator::NoiseThreshold() const {
  double noise_threshold = noise_std_devs_ * std::sqrt(var_noise_) - noise_std_dev_offset_;
  if (noise_threshold < 1.0) noise_threshold = 1.0;
  return noise_threshold;
}

double VCMJitterEstimator::CalculateEstimate() {
  double ret = theta_[0] * (max_frame_size_ - avg_frame_size_) + NoiseThreshold();
  if (ret < 1.0) {
    ret = prev_estimate_ <= 0.01 ? 1.0 : prev_estimate_;
  }
  if (ret > kMaxJitterEstimateMs) ret = kMaxJitterEstimateMs;
  prev_estimate_ = ret;
  return ret;
}

void VCMJitterEstimator::UpdateRtt(uint32_t rtt_ms) { rtt_filter_.Update(rtt_ms); }

void VCMJitterEstimator::UpdateMaxFrameSize(uint32_t frame_size_bytes) {
  if (max_frame_size_ < frame_size_bytes) max_frame_size_ = frame_size_bytes;
}

int VCMJitterEstimator::GetJitterEstimate(double rtt_multiplier) {
  double jitter_ms = std::max(CalculateEstimate() + 10.0, filter_jitter_estimate_);
  if (nack_count_ >= nack_limit_) jitter_ms += rtt_filter_.RttMs() * rtt_multiplier;
  return static_cast<int>(static_cast<uint32_t>(jitter_ms + 0.5));
}

}  // namespace KovraRTC
