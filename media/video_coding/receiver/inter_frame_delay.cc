/*
 * Measures how much later or earlier a frame arrived than its 90 kHz timestamp distance from the
 * previous accepted frame predicts. The first call after Reset just sets the reference.
 */
#include "media/video_coding/receiver/inter_frame_delay.h"

namespace KovraRTC {

VCMInterFrameDelay::VCMInterFrameDelay(int64_t current_wall_clock) { Reset(current_wall_clock); }

void VCMInterFrameDelay::Reset(int64_t current_wall_clock) {
  zero_wall_clock_ = current_wall_clock;
  wrap_arounds_ = 0;
  prev_wall_clock_ = 0;
  prev_timestamp_ = 0;
  d_time_stamp_ = 0;
}

// For example, from timestamp 4294967000 to 2704 there is one wrap: 2704 + 4294967296 - 4294967000
// is 3000 ticks, or 33 ms. An arrival gap of 40 ms then gives a delay of 7. An older timestamp
// leaves the reference unchanged.
bool VCMInterFrameDelay::CalculateDelay(uint32_t timestamp, int64_t* delay, int64_t current_wall_clock) {
  if (prev_wall_clock_ == 0) {
    prev_wall_clock_ = current_wall_clock;
    prev_timestamp_ = timestamp;
    *delay = 0;
    return true;
  }
  const int32_t prev_wrap_arounds = wrap_arounds_;
  CheckForWrapArounds(timestamp);
  const int32_t wraps_since_prev = wrap_arounds_ - prev_wrap_arounds;
  if ((wraps_since_prev == 0 && timestamp < prev_timestamp_) || wraps_since_prev < 0) {
    *delay = 0;
    return false;
  }
  d_time_stamp_ = static_cast<int64_t>(
      (timestamp + wraps_since_prev * (static_cast<int64_t>(1) << 32) - prev_timestamp_) / 90.0 + 0.5);
  *delay = (current_wall_clock - prev_wall_clock_) - d_time_stamp_;
  prev_timestamp_ = timestamp;
  prev_wall_clock_ = current_wall_clock;
  return true;
}

uint32_t VCMInterFrameDelay::CurrentTimeStampDiffMs() const {
  return d_time_stamp_ < 0 ? 0 : static_cast<uint32_t>(d_time_stamp_);
}

// The signed difference tells a wrap from reordering: from 100 to 4294967200 is a step back of
// 196, so the count goes down and CalculateDelay refuses the frame.
void VCMInterFrameDelay::CheckForWrapArounds(uint32_t timestamp) {
  if (timestamp < prev_timestamp_) {
    if (static_cast<int32_t>(timestamp - prev_timestamp_) > 0) ++wrap_arounds_;
  } else if (static_cast<int32_t>(prev_timestamp_ - timestamp) > 0) {
    --wrap_arounds_;
  }
}

}  // namespace KovraRTC
