// Packet-loss concealment: continues the last pitch periods of the played
// signal, blends them with noise shaped like the last 20 ms and with the
// background noise, and mutes the result the longer the loss lasts. The
// first Process of an expand period analyses the end of the playout buffer;
// later calls reuse that analysis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/audio_coding/jitter_buffer/buffers/audio_multi_vector.h"

namespace KovraRTC {

class BackgroundNoise;
class RandomVector;
class SyncBuffer;

class Expand {
 public:
  Expand(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
         RandomVector* random_vector, int fs, size_t num_channels);
  virtual ~Expand();
  Expand(const Expand&) = delete;
  Expand& operator=(const Expand&) = delete;

  virtual void Reset();
  // Writes one stretch of concealment (the current lag) to the start of
  // output (empty on entry, same channel count); returns 0.
  virtual int Process(AudioMultiVector* output);
  virtual void SetParametersForNormalAfterExpand();
  virtual void SetParametersForMergeAfterExpand();
  virtual size_t overlap_length() const { return overlap_length_; }

  // Q14; 0 once the concealment has faded out.
  int16_t MuteFactor(size_t channel) const { return channel_parameters_[channel].mute_factor; }
  // Samples from the end of the playout buffer to the next packet, -1 when
  // the packet buffer is empty; the engine sets it before every decision.
  void set_samples_to_next_packet(int value) { samples_to_next_packet_ = value; }
  int samples_to_next_packet() const { return samples_to_next_packet_; }

  int consecutive_expands() const { return consecutive_expands_; }
  int max_lag() const { return max_lag_; }
  size_t expand_lag(int index) const { return expand_lags_[index]; }
  int16_t MuteSlope(size_t channel) const { return channel_parameters_[channel].mute_slope; }
  int16_t VoiceMixFactor(size_t channel) const {
    return channel_parameters_[channel].voice_mix_factor;
  }
  int16_t ArGain(size_t channel) const { return channel_parameters_[channel].ar_gain; }
  const int16_t* ArFilter(size_t channel) const { return channel_parameters_[channel].ar_filter; }
  bool Onset(size_t channel) const { return channel_parameters_[channel].onset; }

 private:
  static constexpr int kUnvoicedLpcOrder = 6;
  static constexpr int kNumCorrelationCandidates = 3;
  static constexpr int kDistortionLength = 20;
  static constexpr int kLpcAnalysisLength = 160;
  static constexpr int kMaxSampleRate = 48000;
  static constexpr int kMaxConsecutiveExpands = 200;
  // Largest lag plus overlap at 48 kHz, with room to spare.
  static constexpr size_t kMaxVector = 125 * 6 + 64;
  static constexpr size_t kRandomLength = 120 * 6 + 30 + 64;

  struct ChannelParameters {
    ChannelParameters();
    int16_t mute_factor;
    int16_t ar_filter[kUnvoicedLpcOrder + 1];
    int16_t ar_filter_state[kUnvoicedLpcOrder];
    int16_t ar_gain;
    int16_t ar_gain_scale;
    int16_t voice_mix_factor;
    int16_t current_voice_mix_factor;
    AudioVector expand_vector0;
    AudioVector expand_vector1;
    bool onset;
    int16_t mute_slope;
  };

  void AnalyzeSignal(int16_t* random_vector);
  // Coarse pitch correlation of channel 0 at 4 kHz (54 values).
  void Correlation(const int16_t* input, size_t input_length, int16_t* output) const;
  void GenerateBackgroundNoise(const int16_t* random_vector, size_t channel, int mute_slope,
                               bool too_many_expands, size_t num_noise_samples,
                               int16_t* buffer);
  void UpdateLagIndex();
  // The last length samples of a channel of the playout buffer (zeros in
  // front when it is shorter).
  void History(size_t channel, size_t length, int16_t* out) const;

  BackgroundNoise* background_noise_;
  SyncBuffer* sync_buffer_;
  RandomVector* random_vector_;
  bool first_expand_;
  const int fs_hz_;
  const int fs_mult_;
  const size_t num_channels_;
  int consecutive_expands_;
  const size_t overlap_length_;
  int max_lag_;
  size_t expand_lags_[kNumCorrelationCandidates];
  int lag_index_direction_;
  int current_lag_index_;
  bool stop_muting_;
  int samples_to_next_packet_;
  std::unique_ptr<ChannelParameters[]> channel_parameters_;
};

class ExpandFactory {
 public:
  ExpandFactory() {}
  virtual ~ExpandFactory() {}
  virtual Expand* Create(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
                         RandomVector* random_vector, int fs, size_t num_channels) const;
};

}  // namespace KovraRTC
