// The 10 ms block converter of the voice engine: 16-bit samples, mono or
// interleaved stereo, any pair of positive rates.
#pragma once

#include <cstdint>
#include <memory>

#include "media/base/common_audio/push_sinc_resampler.h"

namespace KovraRTC {

class PushResampler {
 public:
  PushResampler();
  virtual ~PushResampler();
  PushResampler(const PushResampler&) = delete;
  PushResampler& operator=(const PushResampler&) = delete;

  // 0 at once when nothing changed; -1 for a rate whose 10 ms block is too
  // short to convert or a channel count other than 1 or 2; otherwise
  // rebuilds the converters (dropping their history).
  int InitializeIfNeeded(int src_sample_rate_hz, int dst_sample_rate_hz,
                         int num_channels);

  // Converts one 10 ms block of channels * src_rate / 100 samples; returns
  // the samples written (channels * dst_rate / 100) or -1.
  int Resample(const int16_t* src, int src_length, int16_t* dst,
               int dst_capacity);

 private:
  std::unique_ptr<PushSincResampler> sinc_resampler_;
  std::unique_ptr<PushSincResampler> sinc_resampler_right_;
  int src_sample_rate_hz_;
  int dst_sample_rate_hz_;
  int num_channels_;
  std::unique_ptr<int16_t[]> src_left_;
  std::unique_ptr<int16_t[]> src_right_;
  std::unique_ptr<int16_t[]> dst_left_;
  std::unique_ptr<int16_t[]> dst_right_;
};

}  // namespace KovraRTC
