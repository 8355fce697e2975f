// Joins newly decoded audio to the concealment played before it: extends the
// concealment once more, finds where the new frame fits best (pitch
// alignment at 4 kHz), cross-fades over up to 7.5 ms and adapts the new
// frame's level to the concealment's, so neither a click nor a jump in
// loudness is heard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/audio_coding/jitter_buffer/buffers/audio_multi_vector.h"

namespace KovraRTC {

class Expand;
class SyncBuffer;

class Merge {
 public:
  Merge(int fs_hz, size_t num_channels, Expand* expand, SyncBuffer* sync_buffer);
  virtual ~Merge() {}
  Merge(const Merge&) = delete;
  Merge& operator=(const Merge&) = delete;

  // input: interleaved decoded samples, length for all channels together;
  // external_mute_factor_array: the engine's per-channel mute factors (Q14),
  // read and written; output: empty on entry. Writes the start of the merged
  // signal back into the sync buffer and leaves the rest in output. Returns
  // the samples per channel that the output adds to the playout.
  virtual int Process(const int16_t* input, size_t input_length,
                      int16_t* external_mute_factor_array, AudioMultiVector* output);
  virtual int RequiredFutureSamples();

  // Most sync-buffer future data the merge works on.
  static constexpr size_t kMaxFutureSamples = 210 * 6;

 private:
  static constexpr int kMaxSampleRate = 48000;
  static constexpr size_t kExpandDownsampLength = 100;
  static constexpr size_t kInputDownsampLength = 40;
  static constexpr size_t kMaxCorrelationLength = 60;

  size_t GetExpandedSignal(size_t* old_length, size_t* expand_period);
  int16_t SignalScaling(const int16_t* input, size_t input_length,
                        const int16_t* expanded_signal, int16_t* expanded_max,
                        int16_t* input_max) const;
  void Downsample(const int16_t* input, size_t input_length, const int16_t* expanded_signal,
                  size_t expanded_length);
  size_t CorrelateAndPeakSearch(int16_t expanded_max, int16_t input_max, size_t start_position,
                                size_t input_length, size_t expand_period) const;

  const int fs_hz_;
  const size_t num_channels_;
  const int fs_mult_;
  const size_t timestamps_per_call_;
  Expand* expand_;
  SyncBuffer* sync_buffer_;
  int16_t expanded_downsampled_[kExpandDownsampLength];
  int16_t input_downsampled_[kInputDownsampLength];
  AudioMultiVector expanded_;
  // Assembles one channel: up to 5760 decoded samples (120 ms at 48 kHz)
  // behind up to the whole expanded signal.
  std::vector<int16_t> output_buffer_;
};

}  // namespace KovraRTC
