// Converts one 10 ms block of file or relay audio to another rate and
// channel count (1 or 2) through a caller-owned push resampler.
#pragma once

#include <cstdint>

#include "media/base/common_audio/push_resampler.h"

namespace KovraRTC {

class Simple_Resampler {
 public:
  // The largest block handled, in samples over all channels (10 ms of
  // 192 kHz stereo).
  static const int kMaxBlockSamples = 3840;

  // Converts src (samples_per_channel per channel, interleaved) into dst,
  // which holds dst_capacity samples. Returns the samples per channel
  // written, or: -2 source rate below 1, -3 destination rate below 1, -4 no
  // resampler for these rates and channels, -5 resampling failed, -6 the
  // block is larger than 10 ms of 192 kHz stereo or the result would not
  // fit dst_capacity (nothing is written then).
  static int ProcessResample(const int16_t* src, int samples_per_channel,
                             int8_t src_channels, int src_rate, int16_t* dst,
                             int dst_capacity, int8_t dst_channels, int dst_rate,
                             PushResampler& resampler);
};

}  // namespace KovraRTC
