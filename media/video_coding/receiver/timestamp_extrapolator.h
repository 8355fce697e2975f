// Maps RTP timestamps to local arrival times: a recursive least-squares
// line through (arrival, timestamp) with CUSUM detection of jumps.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "media/base/system/clock.h"

namespace KovraRTC {

class VCMTimestampExtrapolator {
 public:
  VCMTimestampExtrapolator(Clock* clock, int32_t vcm_id = 0, int32_t receiver_id = 0);

  void Reset();
  void Update(int64_t t_ms, uint32_t ts90khz, bool trace = true);
  // Local time in ms at which the timestamp arrived by the model, or -1
  // before any update.
  int64_t ExtrapolateLocalTime(uint32_t timestamp90khz);

 private:
  void CheckForWrapArounds(uint32_t ts90khz);
  bool DelayChangeDetection(double error, bool trace);
  void ResetLocked(int64_t now_ms);

  Clock* clock_;
  int32_t vcm_id_;
  int32_t id_;
  mutable std::shared_mutex lock_;
  int64_t start_ms_ = 0;
  int64_t prev_ms_ = 0;
  uint32_t first_timestamp_ = 0;
  int32_t wrap_arounds_ = 0;
  int64_t prev_unwrapped_timestamp_ = -1;
  int64_t prev_wrap_timestamp_ = -1;
  double w_[2] = {90.0, 0};
  double p_[2][2] = {{1, 0}, {0, 1e10}};
  const double lambda_ = 1;
  bool first_after_reset_ = true;
  uint32_t packet_count_ = 0;
  const uint32_t start_up_filter_delay_in_packets_ = 2;
  double detector_accumulator_pos_ = 0;
  double detector_accumulator_neg_ = 0;
  const double alarm_threshold_ = 60e3;
  const double acc_drift_ = 6600;
  const double acc_max_error_ = 7000;
  const double p11_ = 1e10;
};

}  // namespace KovraRTC
