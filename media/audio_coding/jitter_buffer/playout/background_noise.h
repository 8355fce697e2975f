// Per-channel model of the played signal's background noise: an 8th-order
// all-pole filter, its gain and the noise energy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/audio_coding/jitter_buffer/buffers/audio_multi_vector.h"

namespace KovraRTC {

class PostDecodeVad;

class BackgroundNoise {
 public:
  enum BackgroundNoiseMode { kBgnOn = 0, kBgnFade = 1, kBgnOff = 2 };

  static constexpr int kMaxLpcOrder = 8;

  explicit BackgroundNoise(size_t num_channels);
  virtual ~BackgroundNoise() {}
  BackgroundNoise(const BackgroundNoise&) = delete;
  BackgroundNoise& operator=(const BackgroundNoise&) = delete;

  void Reset();
  void Update(const AudioMultiVector& sync_buffer, const PostDecodeVad& vad);

  int32_t Energy(size_t channel) const { return channel_parameters_[channel].energy; }
  void SetMuteFactor(size_t channel, int16_t value) {
    channel_parameters_[channel].mute_factor = value;
  }
  int16_t MuteFactor(size_t channel) const { return channel_parameters_[channel].mute_factor; }
  const int16_t* Filter(size_t channel) const { return channel_parameters_[channel].filter; }
  const int16_t* FilterState(size_t channel) const {
    return channel_parameters_[channel].filter_state;
  }
  void SetFilterState(size_t channel, const int16_t* input, size_t length);
  int16_t Scale(size_t channel) const { return channel_parameters_[channel].scale; }
  int16_t ScaleShift(size_t channel) const { return channel_parameters_[channel].scale_shift; }
  int32_t EnergyUpdateThreshold(size_t channel) const {
    return channel_parameters_[channel].energy_update_threshold;
  }
  int32_t MaxEnergy(size_t channel) const { return channel_parameters_[channel].max_energy; }
  bool initialized() const { return initialized_; }
  BackgroundNoiseMode mode() const { return mode_; }
  void set_mode(BackgroundNoiseMode mode) { mode_ = mode; }

 private:
  static constexpr int kThresholdIncrement = 229;  // 0.0035 in Q16
  static constexpr size_t kVecLen = 256;
  static constexpr int kLogVecLen = 8;
  static constexpr size_t kResidualLength = 64;
  static constexpr int kLogResidualLength = 6;

  struct ChannelParameters {
    ChannelParameters() { Reset(); }
    void Reset();
    int32_t energy;
    int32_t max_energy;
    int32_t energy_update_threshold;
    int32_t low_energy_update_threshold;
    int16_t filter_state[kMaxLpcOrder];
    int16_t filter[kMaxLpcOrder + 1];
    int16_t mute_factor;
    int16_t scale;
    int16_t scale_shift;
  };

  void IncrementEnergyThreshold(size_t channel, int32_t sample_energy);
  void SaveParameters(size_t channel, const int16_t* lpc_coefficients,
                      const int16_t* filter_state, int32_t sample_energy,
                      int32_t residual_energy);

  size_t num_channels_;
  std::vector<ChannelParameters> channel_parameters_;
  bool initialized_;
  BackgroundNoiseMode mode_;
};

}  // namespace KovraRTC
