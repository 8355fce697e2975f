// Packet-loss concealment. Pitch-based expansion is not built yet: Process
// conceals with silence of one 10 ms block and reports the channels as fully
// muted, which is what the callers expect of a concealment that has faded
// out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/audio_coding/jitter_buffer/audio_multi_vector.h"

namespace KovraRTC {

class BackgroundNoise;
class RandomVector;
class SyncBuffer;

class Expand {
 public:
  Expand(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
         RandomVector* random_vector, int fs, size_t num_channels);
  virtual ~Expand() {}
  Expand(const Expand&) = delete;
  Expand& operator=(const Expand&) = delete;

  virtual void Reset();
  virtual int Process(AudioMultiVector* output);
  virtual void SetParametersForNormalAfterExpand();
  virtual void SetParametersForMergeAfterExpand();
  virtual size_t overlap_length() const { return overlap_length_; }

  int16_t MuteFactor(size_t channel) const { return mute_factors_[channel]; }
  void set_samples_to_next_packet(int value) { samples_to_next_packet_ = value; }

 private:
  BackgroundNoise* background_noise_;
  SyncBuffer* sync_buffer_;
  RandomVector* random_vector_;
  bool first_expand_;
  int fs_hz_;
  size_t num_channels_;
  size_t overlap_length_;
  int consecutive_expands_;
  int current_lag_index_;
  int lag_index_direction_;
  bool stop_muting_;
  int samples_to_next_packet_;
  std::vector<int16_t> mute_factors_;
};

class ExpandFactory {
 public:
  ExpandFactory() {}
  virtual ~ExpandFactory() {}
  virtual Expand* Create(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
                         RandomVector* random_vector, int fs, size_t num_channels) const {
    return new Expand(background_noise, sync_buffer, random_vector, fs, num_channels);
  }
};

}  // namespace KovraRTC
