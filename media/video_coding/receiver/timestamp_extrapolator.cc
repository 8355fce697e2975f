/*
 * Fits a straight line from local receive time to 90 kHz timestamps with recursive least squares,
 * so that a timestamp can be turned back into a local time. Update feeds a received frame into the
 * slope w_[0] and the offset w_[1], and ExtrapolateLocalTime solves the same line for time. Both
 * take the lock exclusively, since both move the wrap-around state. A change detector reopens the
 * offset when the frames' delay shifts.
 */
#include "media/video_coding/receiver/timestamp_extrapolator.h"

#include <algorithm>
#include <mutex>

#include "media/base/system/trace/trace.h"
#include "media/video_coding/receiver/jitter_buffer_common.h"

namespace KovraRTC {

VCMTimestampExtrapolator::VCMTimestampExtrapolator(Clock* clock, int32_t vcm_id, int32_t receiver_id)
    : clock_(clock), vcm_id_(vcm_id), id_(receiver_id) {
  Reset();
}

void VCMTimestampExtrapolator::Reset() {
  std::unique_lock<std::shared_mutex> lock(lock_);
  ResetLocked(clock_->TimeInMilliseconds());
}

// Needs lock_ held already, because Update calls it from inside its own lock.
void VCMTimestampExtrapolator::ResetLocked(int64_t now_ms) {
  start_ms_ = now_ms;
  prev_ms_ = start_ms_;
  first_timestamp_ = 0;
  // The nominal slope, 90 ticks per millisecond.
  w_[0] = 90.0;
  w_[1] = 0;
  p_[0][0] = 1;
  p_[1][1] = p11_;
  p_[0][1] = p_[1][0] = 0;
  first_after_reset_ = true;
  prev_unwrapped_timestamp_ = -1;
  prev_wrap_timestamp_ = -1;
  wrap_arounds_ = 0;
  packet_count_ = 0;
  detector_accumulator_pos_ = 0;
  detector_accumulator_neg_ = 0;
}

void VCMTimestampExtrapolator::Update(int64_t t_ms, uint32_t ts90khz, bool trace) {
  std::unique_lock<std::shared_mutex> lock(lock_);
  if (t_ms - prev_ms_ > 10e3) {
    // Ten seconds without a frame: the old line says nothing any more.
    ResetLocked(t_ms);
  } else {
    prev_ms_ = t_ms;
  }
  const double t = static_cast<double>(t_ms - start_ms_);
  CheckForWrapArounds(ts90khz);
  const int64_t unwrapped_ts90khz =
      static_cast<int64_t>(ts90khz) + static_cast<int64_t>(wrap_arounds_) * ((static_cast<int64_t>(1) << 32) - 1);
  if (prev_unwrapped_timestamp_ >= 0 && unwrapped_ts90khz < prev_unwrapped_timestamp_) {
    // Reordered: an older timestamp tells nothing new.
    return;
  }
  if (first_after_reset_) {
    // Puts the line through the first sample: at t = 20 the offset is -1800 and the residual comes
    // out as 0.
    w_[1] = -w_[0] * t;
    first_timestamp_ = static_cast<uint32_t>(unwrapped_ts90khz);
    first_after_reset_ = false;
  }
  const double residual = (static_cast<double>(unwrapped_ts90khz) - first_timestamp_) - t * w_[0] - w_[1];
  // The detector stands first in the condition so that it sees start-up samples too; only the
  // reopening waits.
  if (DelayChangeDetection(residual, trace) && packet_count_ >= start_up_filter_delay_in_packets_) {
    // A sudden change: open the offset up again so the line follows quickly.
    p_[1][1] = p11_;
  }
  const double k[2] = {p_[0][0] * t + p_[0][1], p_[1][0] * t + p_[1][1]};
  const double denom = lambda_ + t * k[0] + k[1];
  const double gain[2] = {k[0] / denom, k[1] / denom};
  w_[0] += gain[0] * residual;
  w_[1] += gain[1] * residual;
  // Both go to temporaries because the p_[1] lines below still need the old p_[0] row.
  const double p00 = (1 / lambda_) * (p_[0][0] - (gain[0] * t * p_[0][0] + gain[0] * p_[1][0]));
  const double p01 = (1 / lambda_) * (p_[0][1] - (gain[0] * t * p_[0][1] + gain[0] * p_[1][1]));
  p_[1][0] = (1 / lambda_) * (p_[1][0] - (gain[1] * t * p_[0][0] + gain[1] * p_[1][0]));
  p_[1][1] = (1 / lambda_) * (p_[1][1] - (gain[1] * t * p_[0][1] + gain[1] * p_[1][1]));
  p_[0][0] = p00;
  p_[0][1] = p01;
  prev_unwrapped_timestamp_ = unwrapped_ts90khz;
  if (packet_count_ < start_up_filter_delay_in_packets_) ++packet_count_;
  if (trace)
    Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, id_), "w[0]=%f w[1]=%f ts=%u tMs=%u", w_[0],
               w_[1], ts90khz, static_cast<uint32_t>(t_ms));
}

int64_t VCMTimestampExtrapolator::ExtrapolateLocalTime(uint32_t timestamp90khz) {
  std::unique_lock<std::shared_mutex> lock(lock_);
  CheckForWrapArounds(timestamp90khz);
  const double unwrapped_ts90khz =
      static_cast<double>(timestamp90khz) + static_cast<double>(wrap_arounds_) * ((static_cast<int64_t>(1) << 32) - 1);
  // No estimate yet; callers have to tell -1 apart from a time.
  if (packet_count_ == 0) return -1;
  if (packet_count_ < start_up_filter_delay_in_packets_) {
    // Too few samples to use the fitted slope: step from the last frame at 90 ticks per
    // millisecond, so 3000 ticks later gives 33 ms more.
    return static_cast<int64_t>(prev_ms_ + (unwrapped_ts90khz - prev_unwrapped_timestamp_) / 90.0 + 0.5);
  }
  // Keeps the division below away from a slope near zero.
  if (w_[0] < 1e-3) return start_ms_;
  const double timestamp_diff = unwrapped_ts90khz - static_cast<double>(first_timestamp_);
  return static_cast<int64_t>(static_cast<double>(start_ms_) + (timestamp_diff - w_[1]) / w_[0] + 0.5);
}

// The signed 32-bit difference tells a wrap from reordering. After 4294967290, a 10 lies 16 ticks
// ahead and adds a wrap; going back from 10 to 4294967290 takes it away, and 1000 followed by 900
// changes nothing.
void VCMTimestampExtrapolator::CheckForWrapArounds(uint32_t ts90khz) {
  if (prev_wrap_timestamp_ == -1) {
    prev_wrap_timestamp_ = ts90khz;
    return;
  }
  const uint32_t prev = static_cast<uint32_t>(prev_wrap_timestamp_);
  if (ts90khz < prev) {
    if (static_cast<int32_t>(ts90khz - prev) > 0) ++wrap_arounds_;
  } else if (static_cast<int32_t>(prev - ts90khz) > 0) {
    --wrap_arounds_;
  }
  prev_wrap_timestamp_ = ts90khz;
}

// Keeps one running sum for each direction. acc_drift_ pulls both towards zero on each sample, so
// errors smaller than it fade out, and the clamp limits how far one outlier can push a sum. An
// alarm clears both, and collection starts afresh.
bool VCMTimestampExtrapolator::DelayChangeDetection(double error, bool trace) {
  error = (error > 0) ? std::min(error, acc_max_error_) : std::max(error, -acc_max_error_);
  detector_accumulator_pos_ = std::max(detector_accumulator_pos_ + error - acc_drift_, 0.0);
  detector_accumulator_neg_ = std::min(detector_accumulator_neg_ + error + acc_drift_, 0.0);
  if (detector_accumulator_pos_ > alarm_threshold_ || detector_accumulator_neg_ < -alarm_threshold_) {
    if (trace)
      Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, id_), "g1=%f g2=%f alarm=1",
                 detector_accumulator_pos_, detector_accumulator_neg_);
    detector_accumulator_pos_ = detector_accumulator_neg_ = 0;
    return true;
  }
  if (trace)
    Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, id_), "g1=%f g2=%f alarm=0",
               detector_accumulator_pos_, detector_accumulator_neg_);
  return false;
}

}  // namespace KovraRTC
