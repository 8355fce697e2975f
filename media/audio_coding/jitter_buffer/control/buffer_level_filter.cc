#include "media/audio_coding/jitter_buffer/control/buffer_level_filter.h"

#include <algorithm>
#include <cstdint>

namespace KovraRTC {

void BufferLevelFilter::Update(int buffer_size_packets, int time_stretched_samples,
                               int packet_len_samples) {
  // 64-bit, then held within what any buffer can mean: a time-based size
  // across a long silence or a timestamp jump must not overflow the filter.
  int64_t level = ((static_cast<int64_t>(level_factor_) * filtered_current_level_) >> 8) +
                  static_cast<int64_t>(256 - level_factor_) * buffer_size_packets;
  // Stretched samples move the level: accelerate lowers, expansion raises.
  if (time_stretched_samples != 0 && packet_len_samples > 0) {
    level -= (static_cast<int64_t>(time_stretched_samples) * 256) / packet_len_samples;
    level = std::max<int64_t>(0, level);
  }
  filtered_current_level_ = static_cast<int>(std::min<int64_t>(std::max<int64_t>(level, -kMaxLevel), kMaxLevel));
}

void BufferLevelFilter::SetTargetBufferLevel(int target_buffer_level) {
  if (target_buffer_level <= 1)
    level_factor_ = 251;
  else if (target_buffer_level <= 3)
    level_factor_ = 252;
  else if (target_buffer_level <= 7)
    level_factor_ = 253;
  else
    level_factor_ = 254;
}

}  // namespace KovraRTC
