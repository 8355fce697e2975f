// Common analysis of the two time-scale operations (Accelerate and
// PreemptiveExpand): the pitch period of the decoded audio at 4 kHz, how
// well one period repeats, and whether the signal is active speech. The
// subclass decides and does the overlap-add.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/audio_coding/jitter_buffer/buffers/audio_multi_vector.h"

namespace KovraRTC {

class BackgroundNoise;

class TimeStretch {
 public:
  enum ReturnCodes { kSuccess = 0, kSuccessLowEnergy = 1, kNoStretch = 2, kError = -1 };

  TimeStretch(int sample_rate_hz, size_t num_channels, const BackgroundNoise& background_noise);
  virtual ~TimeStretch() {}
  TimeStretch(const TimeStretch&) = delete;
  TimeStretch& operator=(const TimeStretch&) = delete;

  // input: interleaved, input_length for all channels. length_change_samples:
  // samples per channel removed or added (the pitch period) for kSuccess and
  // kSuccessLowEnergy, else 0.
  ReturnCodes Process(const int16_t* input, size_t input_length, AudioMultiVector* output,
                      int16_t* length_change_samples);

  int fs_mult() const { return fs_mult_; }
  int16_t max_input_value() const { return max_input_value_; }

 protected:
  // Sets the best correlation (Q14) and may change the peak index when the
  // signal is not active speech.
  virtual void SetParametersForPassiveSpeech(size_t input_length, int16_t* best_correlation,
                                             int* peak_index) const = 0;
  virtual ReturnCodes CheckCriteriaAndStretch(const int16_t* input, size_t input_length,
                                              size_t peak_index, int16_t best_correlation,
                                              bool active_speech,
                                              AudioMultiVector* output) const = 0;

  static constexpr int kCorrelationLen = 50;
  static constexpr int kLogCorrelationLen = 6;
  static constexpr int kMinLag = 10;
  static constexpr int kMaxLag = 60;
  static constexpr int kDownsampledLen = kCorrelationLen + kMaxLag;
  static constexpr int kCorrelationThreshold = 14746;  // 0.9 in Q14

  const int sample_rate_hz_;
  const int fs_mult_;
  const size_t num_channels_;
  const size_t master_channel_;
  const BackgroundNoise& background_noise_;
  int16_t max_input_value_;
  int16_t downsampled_input_[kDownsampledLen];
  // One zeroed value past the 50: the parabolic fit of a single peak may
  // read it.
  int16_t auto_correlation_[kCorrelationLen + 1];

 private:
  static constexpr int32_t kSpeechThreshold = 75000;

  void AutoCorrelation();
  bool SpeechDetection(int32_t vec1_energy, int32_t vec2_energy, size_t peak_index,
                       int scaling) const;
};

}  // namespace KovraRTC
