#include "media/audio_coding/jitter_buffer/playout/accelerate.h"

namespace KovraRTC {

TimeStretch::ReturnCodes Accelerate::Process(const int16_t* input, size_t input_length,
                                             AudioMultiVector* output,
                                             int16_t* length_change_samples) {
  *length_change_samples = 0;
  if (output == nullptr) return kError;
  if (num_channels_ == 0 || input == nullptr ||
      input_length / num_channels_ < static_cast<size_t>(239 * fs_mult_)) {
    if (input != nullptr) output->PushBackInterleaved(input, input_length);
    return kError;
  }
  return TimeStretch::Process(input, input_length, output, length_change_samples);
}

int Accelerate::SetCorrelationThreshold(int16_t threshold) {
  if (static_cast<uint16_t>(threshold) > kCorrelationThreshold) return -1;
  correlation_threshold_ = threshold;
  return 0;
}

void Accelerate::SetParametersForPassiveSpeech(size_t /*input_length*/,
                                               int16_t* best_correlation,
                                               int* /*peak_index*/) const {
  *best_correlation = 0;
}

TimeStretch::ReturnCodes Accelerate::CheckCriteriaAndStretch(
    const int16_t* input, size_t input_length, size_t peak_index, int16_t best_correlation,
    bool active_speech, AudioMultiVector* output) const {
  if (active_speech && best_correlation <= correlation_threshold_) {
    output->PushBackInterleaved(input, input_length);
    return kNoStretch;
  }
  // Keep 15 ms, fade the next period into the one after it, continue.
  const size_t fs_mult_120 = static_cast<size_t>(120 * fs_mult_);
  output->PushBackInterleaved(input, fs_mult_120 * num_channels_);
  AudioMultiVector temp_vector(num_channels_);
  temp_vector.PushBackInterleaved(&input[fs_mult_120 * num_channels_],
                                  peak_index * num_channels_);
  output->CrossFade(temp_vector, peak_index);
  const size_t rest_start = (fs_mult_120 + peak_index) * num_channels_;
  output->PushBackInterleaved(&input[rest_start], input_length - rest_start);
  return active_speech ? kSuccess : kSuccessLowEnergy;
}

Accelerate* AccelerateFactory::Create(int sample_rate_hz, size_t num_channels,
                                      const BackgroundNoise& background_noise) const {
  return new Accelerate(sample_rate_hz, num_channels, background_noise);
}

}  // namespace KovraRTC
