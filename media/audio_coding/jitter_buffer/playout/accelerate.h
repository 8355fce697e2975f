// Shortens playout by one pitch period of a 30 ms block when the buffer runs
// too full.
#pragma once

#include "media/audio_coding/jitter_buffer/playout/time_stretch.h"

namespace KovraRTC {

class Accelerate : public TimeStretch {
 public:
  Accelerate(int sample_rate_hz, size_t num_channels, const BackgroundNoise& background_noise)
      : TimeStretch(sample_rate_hz, num_channels, background_noise),
        correlation_threshold_(kCorrelationThreshold) {}
  ~Accelerate() override {}

  // Too short an input (under 239 x fs_mult samples per channel) is appended
  // to output unchanged and kError returned.
  ReturnCodes Process(const int16_t* input, size_t input_length, AudioMultiVector* output,
                      int16_t* length_change_samples);
  // Q14, at most 14746 (0.9); -1 and no change otherwise.
  int SetCorrelationThreshold(int16_t threshold);
  int16_t correlation_threshold() const { return correlation_threshold_; }

 protected:
  void SetParametersForPassiveSpeech(size_t input_length, int16_t* best_correlation,
                                     int* peak_index) const override;
  ReturnCodes CheckCriteriaAndStretch(const int16_t* input, size_t input_length,
                                      size_t peak_index, int16_t best_correlation,
                                      bool active_speech,
                                      AudioMultiVector* output) const override;

 private:
  int16_t correlation_threshold_;
};

class AccelerateFactory {
 public:
  AccelerateFactory() {}
  virtual ~AccelerateFactory() {}
  virtual Accelerate* Create(int sample_rate_hz, size_t num_channels,
                             const BackgroundNoise& background_noise) const;
};

}  // namespace KovraRTC
