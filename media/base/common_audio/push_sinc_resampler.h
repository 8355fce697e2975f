// Push interface over SincResampler for fixed blocks of 16-bit samples: each
// call takes one source block and gives one destination block.
#pragma once

#include <cstdint>
#include <memory>

#include "media/base/common_audio/sinc_resampler.h"

namespace KovraRTC {

class PushSincResampler : public SincResamplerCallback {
 public:
  // Every Resample call takes source_frames and gives destination_frames.
  PushSincResampler(int source_frames, int destination_frames);
  ~PushSincResampler() override;
  PushSincResampler(const PushSincResampler&) = delete;
  PushSincResampler& operator=(const PushSincResampler&) = delete;

  // Returns destination_frames, or -1 when source_length is not one source
  // block or the destination cannot hold one destination block.
  int Resample(const int16_t* source, int source_length, int16_t* destination,
               int destination_capacity);

  // The sinc resampler's input callback.
  void Run(int frames, float* destination) override;

  SincResampler* get_resampler_for_testing() { return resampler_.get(); }
  // Delay of the output behind the input, in seconds.
  static float AlgorithmicDelaySeconds(int source_rate_hz) {
    return 1.f / source_rate_hz * SincResampler::kKernelSize / 2;
  }

 private:
  std::unique_ptr<SincResampler> resampler_;
  std::unique_ptr<float[]> float_buffer_;
  const int16_t* source_ptr_;
  int source_available_;
  const int source_frames_;
  const int destination_frames_;
  // The first callback answers with zeros: see Resample.
  bool first_pass_;
};

}  // namespace KovraRTC
