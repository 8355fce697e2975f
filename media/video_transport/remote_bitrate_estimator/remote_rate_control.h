// Turns the path state of the over-use detectors and the measured incoming
// bitrate into a target bitrate: multiplicative growth while the path is
// normal (slower near the largest rate seen, faster when that is unknown),
// a cut to beta times the incoming rate on over-use, a hold on under-use.
#pragma once

#include <cstdint>

#include "media/video_transport/remote_bitrate_estimator/bwe_defines.h"

namespace KovraRTC {

class RemoteRateControl {
 public:
  RemoteRateControl();
  ~RemoteRateControl();

  // Back to the construction state (came-from state hold, rtt 200 ms).
  void Reset();
  bool ValidEstimate() const;
  // False while no estimate is valid.
  bool LatestEstimate(unsigned int* bitrate_bps) const;
  // -1 when min > max; the current rate is clamped into the range.
  int32_t SetConfiguredBitRates(uint32_t min_bitrate_bps, uint32_t max_bitrate_bps);
  void SetRtt(unsigned int rtt);
  RateControlRegion Update(const RateControlInput* input, int64_t now_ms);
  uint32_t UpdateBandwidthEstimate(int64_t now_ms);
  // Whether a further over-use may cut again already.
  bool TimeToReduceFurther(int64_t time_now, unsigned int incoming_bitrate) const;

  // Writes the name of a state or usage into str (size bytes, terminated).
  static void StateStr(RateControlState state, char* str, int size);
  static void StateStr(BandwidthUsage state, char* str, int size);

  RateControlState state() const { return rate_control_state_; }
  RateControlRegion region() const { return rate_control_region_; }
  float avg_max_bitrate_kbps() const { return avg_max_bit_rate_; }

 private:
  uint32_t ChangeBitRate(uint32_t current_bit_rate, uint32_t incoming_bit_rate, double delay_factor,
                         int64_t now_ms);
  double RateIncreaseFactor(int64_t now_ms, int64_t last_ms, uint32_t reaction_time_ms, double noise_var) const;
  void UpdateChangePeriod(int64_t now_ms);
  void UpdateMaxBitRateEstimate(float incoming_bit_rate_kbps);
  void ChangeState(const RateControlInput& input, int64_t now_ms);
  void ChangeState(RateControlState new_state);
  void ChangeRegion(RateControlRegion region);

  uint32_t min_configured_bit_rate_;
  uint32_t max_configured_bit_rate_;
  uint32_t current_bit_rate_;
  uint32_t max_hold_rate_;
  float avg_max_bit_rate_;
  float var_max_bit_rate_;
  RateControlState rate_control_state_;
  RateControlState came_from_state_;
  RateControlRegion rate_control_region_;
  int64_t last_bit_rate_change_;
  RateControlInput current_input_;
  bool updated_;
  int64_t time_first_incoming_estimate_;
  bool initialized_bit_rate_;
  float avg_change_period_;
  int64_t last_change_ms_;
  float beta_;
  unsigned int rtt_;
};

}  // namespace KovraRTC
