// Round-trip time filter with jump and drift detection.
#pragma once

#include <cstdint>

namespace KovraRTC {

// Holds plain values only, so a copy is independent and carries a half-collected jump or drift
// with it.
class VCMRttFilter {
 public:
  VCMRttFilter();
  VCMRttFilter& operator=(const VCMRttFilter& rhs) = default;
  VCMRttFilter(const VCMRttFilter& rhs) = default;

  void Reset();
  void Update(uint32_t rtt_ms);
  uint32_t RttMs() const;

 private:
  enum { kMaxDriftJumpCount = 5 };
  bool JumpDetection(uint32_t rtt_ms);
  bool DriftDetection(uint32_t rtt_ms);
  void ShortRttFilter(const uint32_t* buf, uint32_t length);

  bool got_non_zero_update_ = false;
  double avg_rtt_ = 0;
  double var_rtt_ = 0;
  // Rises with any larger sample and falls only when a detector rebuilds it or Reset clears it.
  uint32_t max_rtt_ = 0;
  uint32_t filt_fact_count_ = 1;
  static constexpr uint32_t filt_fact_max_ = 35;
  static constexpr double jump_std_devs_ = 2.5;
  static constexpr double drift_std_devs_ = 3.5;
  // From -4 to 4 between updates; its absolute value is the next free slot of jump_buf_.
  int32_t jump_count_ = 0;
  int32_t drift_count_ = 0;
  static constexpr int32_t detect_threshold_ = kMaxDriftJumpCount;
  uint32_t jump_buf_[kMaxDriftJumpCount] = {};
  uint32_t drift_buf_[kMaxDriftJumpCount] = {};
};

}  // namespace KovraRTC
