#include "media/audio_coding/jitter_buffer/playout/preemptive_expand.h"

#include <algorithm>

namespace KovraRTC {

TimeStretch::ReturnCodes PreemptiveExpand::Process(const int16_t* input, size_t input_length,
                                                   size_t old_data_length,
                                                   AudioMultiVector* output,
                                                   int16_t* length_change_samples) {
  *length_change_samples = 0;
  if (output == nullptr) return kError;
  old_data_length_per_channel_ = static_cast<int>(old_data_length);
  if (num_channels_ == 0 || input == nullptr ||
      input_length / num_channels_ < static_cast<size_t>(239 * fs_mult_) ||
      static_cast<int64_t>(input_length / num_channels_) - overlap_samples_ <=
          static_cast<int64_t>(old_data_length)) {
    if (input != nullptr) output->PushBackInterleaved(input, input_length);
    return kError;
  }
  return TimeStretch::Process(input, input_length, output, length_change_samples);
}

void PreemptiveExpand::SetParametersForPassiveSpeech(size_t input_length,
                                                     int16_t* best_correlation,
                                                     int* peak_index) const {
  *best_correlation = 0;
  // The new period must come from data not yet played.
  *peak_index = std::min(*peak_index,
                         static_cast<int>(input_length) - old_data_length_per_channel_);
}

TimeStretch::ReturnCodes PreemptiveExpand::CheckCriteriaAndStretch(
    const int16_t* input, size_t input_length, size_t peak_index, int16_t best_correlation,
    bool active_speech, AudioMultiVector* output) const {
  const size_t fs_mult_120 = static_cast<size_t>(120 * fs_mult_);
  if ((best_correlation > kCorrelationThreshold &&
       old_data_length_per_channel_ <= static_cast<int>(fs_mult_120)) ||
      !active_speech) {
    const size_t unmodified_length =
        std::max(static_cast<size_t>(std::max(old_data_length_per_channel_, 0)), fs_mult_120);
    if (peak_index > unmodified_length ||
        (unmodified_length + peak_index) * num_channels_ > input_length) {
      output->PushBackInterleaved(input, input_length);
      return kNoStretch;
    }
    output->PushBackInterleaved(input, (unmodified_length + peak_index) * num_channels_);
    AudioMultiVector temp_vector(num_channels_);
    temp_vector.PushBackInterleaved(&input[(unmodified_length - peak_index) * num_channels_],
                                    peak_index * num_channels_);
    output->CrossFade(temp_vector, peak_index);
    output->PushBackInterleaved(&input[unmodified_length * num_channels_],
                                input_length - unmodified_length * num_channels_);
    return active_speech ? kSuccess : kSuccessLowEnergy;
  }
  output->PushBackInterleaved(input, input_length);
  return kNoStretch;
}

PreemptiveExpand* PreemptiveExpandFactory::Create(int sample_rate_hz, size_t num_channels,
                                                  const BackgroundNoise& background_noise,
                                                  int overlap_samples) const {
  return new PreemptiveExpand(sample_rate_hz, num_channels, background_noise, overlap_samples);
}

}  // namespace KovraRTC
