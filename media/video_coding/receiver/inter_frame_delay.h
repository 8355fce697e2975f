// The delay of each frame's arrival against its RTP timestamp distance from
// the previous one.
#pragma once

#include <cstdint>

namespace KovraRTC {

class VCMInterFrameDelay {
 public:
  explicit VCMInterFrameDelay(int64_t current_wall_clock);

  void Reset(int64_t current_wall_clock);
  // False (delay 0) for a timestamp older than the previous one.
  bool CalculateDelay(uint32_t timestamp, int64_t* delay, int64_t current_wall_clock);
  uint32_t CurrentTimeStampDiffMs() const;

 private:
  void CheckForWrapArounds(uint32_t timestamp);

  int64_t zero_wall_clock_ = 0;
  int32_t wrap_arounds_ = 0;
  int64_t prev_wall_clock_ = 0;
  uint32_t prev_timestamp_ = 0;
  int64_t d_time_stamp_ = 0;
};

}  // namespace KovraRTC
