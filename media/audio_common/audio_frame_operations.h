// Channel conversion, muting and scaling of 10 ms frames and sample arrays.
#pragma once

#include <cstdint>

#include "media/audio_common/audio_frame.h"

namespace KovraRTC {

class AudioFrameOperations {
 public:
  // Writes every source sample twice, interleaved; nothing for samples <= 0.
  // dst holds 2 * samples.
  static void MonoToStereo(const int16_t* src, int samples, int16_t* dst);
  // -1 unless the frame is mono with fewer than 1920 samples per channel;
  // otherwise the frame becomes stereo, 0.
  static int MonoToStereo(AudioFrame* frame);

  // dst[i] = (left + right) >> 1 for samples interleaved pairs; nothing for
  // samples <= 0. dst may be src.
  static void StereoToMono(const int16_t* src, int samples, int16_t* dst);

  // Zeroes every sample in use; energy 0.
  static void Mute(AudioFrame* frame);

  // -1 unless stereo; otherwise left and right samples are multiplied by
  // their factor, truncated toward zero and stored in 16 bits, 0.
  static int Scale(float left, float right, AudioFrame* frame);

  // Every sample times scale, truncated and clamped to 16 bits; 0.
  static int ScaleWithSat(float scale, AudioFrame* frame);
};

}  // namespace KovraRTC
