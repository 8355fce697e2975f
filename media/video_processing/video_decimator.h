// Drops frames to hold a target frame rate. Used inside the processing
// module and on its own by capture and the H.264 encoders (one thread per
// owner; no lock of its own). Times come from the tick clock, which tests
// drive with its fake mode.
#pragma once

#include <cstdint>

namespace KovraRTC {

class VPMVideoDecimator {
 public:
  VPMVideoDecimator();
  void Reset();
  void EnableTemporalDecimation(bool enable);
  // -3 for 0.
  int32_t SetMaxFramerate(uint32_t max_frame_rate);
  int32_t SetTargetframe_rate(uint32_t frame_rate);
  // Call once per arriving frame, before DropFrame.
  void UpdateIncomingframe_rate();
  bool DropFrame();
  uint32_t Decimatedframe_rate();
  uint32_t Inputframe_rate();

 private:
  static constexpr int kFrameCountHistorySize = 90;
  static constexpr int64_t kFrameHistoryWindowMs = 2000;

  void ProcessIncomingframe_rate(int64_t now);

  int32_t overshoot_modifier_;
  uint32_t drop_count_;
  uint32_t keep_count_;
  uint32_t target_frame_rate_;
  float incoming_frame_rate_;
  uint32_t max_frame_rate_;
  int64_t incoming_frame_times_[kFrameCountHistorySize];
  bool enable_temporal_decimation_;
};

}  // namespace KovraRTC
