// Lengthens playout by one pitch period of a 30 ms block when the buffer
// runs low.
#pragma once

#include "media/audio_coding/jitter_buffer/playout/time_stretch.h"

namespace KovraRTC {

class PreemptiveExpand : public TimeStretch {
 public:
  PreemptiveExpand(int sample_rate_hz, size_t num_channels,
                   const BackgroundNoise& background_noise, int overlap_samples)
      : TimeStretch(sample_rate_hz, num_channels, background_noise),
        old_data_length_per_channel_(-1),
        overlap_samples_(overlap_samples) {}
  ~PreemptiveExpand() override {}

  // old_data_length: samples per channel at the start of input that were
  // already played. Too short an input, or one whose new part does not
  // exceed the overlap, is appended unchanged and kError returned.
  ReturnCodes Process(const int16_t* input, size_t input_length, size_t old_data_length,
                      AudioMultiVector* output, int16_t* length_change_samples);

  int old_data_length_per_channel() const { return old_data_length_per_channel_; }
  int overlap_samples() const { return overlap_samples_; }

 protected:
  void SetParametersForPassiveSpeech(size_t input_length, int16_t* best_correlation,
                                     int* peak_index) const override;
  ReturnCodes CheckCriteriaAndStretch(const int16_t* input, size_t input_length,
                                      size_t peak_index, int16_t best_correlation,
                                      bool active_speech,
                                      AudioMultiVector* output) const override;

 private:
  int old_data_length_per_channel_;
  int overlap_samples_;
};

class PreemptiveExpandFactory {
 public:
  PreemptiveExpandFactory() {}
  virtual ~PreemptiveExpandFactory() {}
  virtual PreemptiveExpand* Create(int sample_rate_hz, size_t num_channels,
                                   const BackgroundNoise& background_noise,
                                   int overlap_samples) const;
};

}  // namespace KovraRTC
