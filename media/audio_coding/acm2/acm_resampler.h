// The audio coding module's 10 ms resampler.
#pragma once

#include <cstdint>

#include "media/base/common_audio/push_resampler.h"

namespace KovraRTC {
namespace acm2 {

class ACMResampler {
 public:
  ACMResampler();
  ~ACMResampler();

  // Converts one 10 ms block (in_freq_hz * num_audio_channels / 100
  // samples); returns the output samples per channel, or -1.
  int Resample10Msec(const int16_t* in_audio, int in_freq_hz, int out_freq_hz,
                     int num_audio_channels, int out_capacity_samples, int16_t* out_audio);

 private:
  PushResampler resampler_;
};

}  // namespace acm2
}  // namespace KovraRTC
