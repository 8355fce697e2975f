/*
 * Conceals a lost 10 ms block by handing out silence and marking each channel as muted. Process
 * also counts consecutive calls until Reset starts over, and the two SetParameters methods leave
 * the lag state at 0 and 0 for a normal step or -1 and 1 for a merge.
 */
#include "media/audio_coding/jitter_buffer/expand.h"

#include <algorithm>

namespace KovraRTC {

// fs / 1600 is 0.625 ms of samples: 5 at 8000 Hz, 30 at 48000 Hz. At least one channel is kept so
// that MuteFactor(0) has an entry.
Expand::Expand(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
               RandomVector* random_vector, int fs, size_t num_channels)
    : background_noise_(background_noise),
      sync_buffer_(sync_buffer),
      random_vector_(random_vector),
      first_expand_(true),
      fs_hz_(fs),
      num_channels_(num_channels == 0 ? 1 : num_channels),
      overlap_length_(static_cast<size_t>(fs / 1600)),
      consecutive_expands_(0),
      current_lag_index_(0),
      lag_index_direction_(0),
      stop_muting_(false),
      samples_to_next_packet_(0),
      mute_factors_(num_channels_, 16384) {
  Reset();
}

void Expand::Reset() {
  first_expand_ = true;
  consecutive_expands_ = 0;
  samples_to_next_packet_ = 0;
}

int Expand::Process(AudioMultiVector* output) {
  if (output == nullptr) return 0;
  output->Zeros(static_cast<size_t>(fs_hz_ / 100));
  std::fill(mute_factors_.begin(), mute_factors_.end(), 0);
  first_expand_ = false;
  consecutive_expands_ = std::min(consecutive_expands_ + 1, 200);
  return 0;
}

void Expand::SetParametersForNormalAfterExpand() {
  current_lag_index_ = 0;
  lag_index_direction_ = 0;
  stop_muting_ = true;
}

void Expand::SetParametersForMergeAfterExpand() {
  current_lag_index_ = -1;
  lag_index_direction_ = 1;
  stop_muting_ = true;
}

}  // namespace KovraRTC
