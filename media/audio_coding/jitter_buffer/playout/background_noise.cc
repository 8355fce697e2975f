#include "media/audio_coding/jitter_buffer/playout/background_noise.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "media/audio_coding/jitter_buffer/playout/post_decode_vad.h"
#include "media/base/signal_processing/signal_processing.h"

namespace KovraRTC {

void BackgroundNoise::ChannelParameters::Reset() {
  energy = 2500;
  max_energy = 0;
  energy_update_threshold = 500000;
  low_energy_update_threshold = 0;
  memset(filter_state, 0, sizeof(filter_state));
  memset(filter, 0, sizeof(filter));
  filter[0] = 4096;
  mute_factor = 0;
  scale = 20000;
  scale_shift = 24;
}

BackgroundNoise::BackgroundNoise(size_t num_channels)
    : num_channels_(num_channels == 0 ? 1 : num_channels),
      channel_parameters_(num_channels_),
      initialized_(false),
      mode_(kBgnOn) {
  Reset();
}

void BackgroundNoise::Reset() {
  initialized_ = false;
  for (ChannelParameters& params : channel_parameters_) params.Reset();
}

void BackgroundNoise::Update(const AudioMultiVector& sync_buffer, const PostDecodeVad& vad) {
  if (vad.running() && vad.active_speech()) return;
  const size_t channels = std::min(num_channels_, sync_buffer.Channels());
  for (size_t channel_ix = 0; channel_ix < channels; ++channel_ix) {
    // s: the last kVecLen samples behind kMaxLpcOrder zeros.
    int16_t temp_signal_array[kVecLen + kMaxLpcOrder] = {0};
    int16_t* temp_signal = &temp_signal_array[kMaxLpcOrder];
    const AudioVector& channel = sync_buffer[channel_ix];
    const size_t available = std::min(kVecLen, channel.Size());
    for (size_t i = 0; i < available; ++i)
      temp_signal[kVecLen - available + i] = channel[channel.Size() - available + i];

    int max_abs = 0;
    for (size_t i = 0; i < kVecLen; ++i)
      max_abs = std::max(max_abs, std::abs(static_cast<int>(temp_signal[i])));
    const int32_t max_square = static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(max_abs) * max_abs,
                          std::numeric_limits<int32_t>::max()));
    const int norm = max_square == 0 ? 0 : KovraRtcSpl_NormW32(max_square);
    const int correlation_scale = std::max(0, kLogVecLen - norm);
    int32_t auto_correlation[kMaxLpcOrder + 1];
    for (int lag = 0; lag <= kMaxLpcOrder; ++lag) {
      int32_t sum = 0;
      for (size_t i = 0; i < kVecLen; ++i)
        sum += (temp_signal[i] * temp_signal[static_cast<int>(i) - lag]) >> correlation_scale;
      auto_correlation[lag] = sum;
    }
    const int32_t sample_energy = auto_correlation[0] >> (kLogVecLen - correlation_scale);

    if (!vad.running() && sample_energy >= channel_parameters_[channel_ix].energy_update_threshold) {
      IncrementEnergyThreshold(channel_ix, sample_energy);
      continue;
    }
    if (auto_correlation[0] <= 0) return;  // silent history: keep the model
    ChannelParameters& params = channel_parameters_[channel_ix];
    if (sample_energy < params.energy_update_threshold) {
      params.energy_update_threshold = std::max(sample_energy, 1);
      params.low_energy_update_threshold = 0;
    }
    int16_t lpc_coefficients[kMaxLpcOrder + 1];
    int16_t reflection_coefficients[kMaxLpcOrder];
    if (KovraRtcSpl_LevinsonDurbin(auto_correlation, lpc_coefficients, reflection_coefficients,
                                   kMaxLpcOrder) != 1) {
      return;
    }
    // Residual of the last kResidualLength samples through the LPC FIR.
    int16_t fiter_output[kResidualLength];
    KovraRtcSpl_FilterMAFastQ12(&temp_signal[kVecLen - kResidualLength], fiter_output,
                                lpc_coefficients, kMaxLpcOrder + 1,
                                static_cast<int16_t>(kResidualLength));
    int64_t residual_energy64 = 0;
    for (size_t i = 0; i < kResidualLength; ++i)
      residual_energy64 += static_cast<int64_t>(fiter_output[i]) * fiter_output[i];
    const int32_t residual_energy = static_cast<int32_t>(
        std::min<int64_t>(residual_energy64, std::numeric_limits<int32_t>::max()));
    // Save only when the spectrum is flat enough.
    if (sample_energy > 0 &&
        static_cast<int64_t>(residual_energy) * 20 >=
            static_cast<int64_t>(sample_energy) << kLogResidualLength) {
      SaveParameters(channel_ix, lpc_coefficients, &temp_signal[kVecLen - kMaxLpcOrder],
                     sample_energy, residual_energy);
    }
  }
}

void BackgroundNoise::SetFilterState(size_t channel, const int16_t* input, size_t length) {
  length = std::min(length, static_cast<size_t>(kMaxLpcOrder));
  memcpy(channel_parameters_[channel].filter_state, input, length * sizeof(int16_t));
}

void BackgroundNoise::IncrementEnergyThreshold(size_t channel, int32_t sample_energy) {
  ChannelParameters& params = channel_parameters_[channel];
  // Limited-width arithmetic: the threshold grows by 229/65536 of itself.
  params.low_energy_update_threshold +=
      ((kThresholdIncrement * static_cast<int16_t>(params.low_energy_update_threshold)) >> 16) +
      kThresholdIncrement * (params.energy_update_threshold & 0xFFFF);
  params.energy_update_threshold +=
      kThresholdIncrement * (params.energy_update_threshold >> 16) +
      (params.low_energy_update_threshold >> 16);
  params.low_energy_update_threshold &= 0xFFFF;
  params.max_energy = params.max_energy - (params.max_energy >> 10);
  if (sample_energy > params.max_energy) params.max_energy = sample_energy;
  // Never more than 60 dB under the loudest recent energy.
  const int32_t energy_update_threshold = (params.max_energy + 524288) >> 20;
  if (energy_update_threshold > params.energy_update_threshold)
    params.energy_update_threshold = energy_update_threshold;
}

void BackgroundNoise::SaveParameters(size_t channel, const int16_t* lpc_coefficients,
                                     const int16_t* filter_state, int32_t sample_energy,
                                     int32_t residual_energy) {
  ChannelParameters& params = channel_parameters_[channel];
  memcpy(params.filter, lpc_coefficients, (kMaxLpcOrder + 1) * sizeof(int16_t));
  memcpy(params.filter_state, filter_state, kMaxLpcOrder * sizeof(int16_t));
  params.energy = std::max(sample_energy, 1);
  params.energy_update_threshold = params.energy;
  params.low_energy_update_threshold = 0;
  int norm_shift = (residual_energy == 0 ? 0 : KovraRtcSpl_NormW32(residual_energy)) - 1;
  if (norm_shift & 0x1) norm_shift -= 1;  // even, for the square root
  const int32_t shifted = norm_shift >= 0 ? (residual_energy << norm_shift)
                                          : (residual_energy >> -norm_shift);
  params.scale = static_cast<int16_t>(KovraRtcSpl_SqrtFloor(shifted));
  params.scale_shift = static_cast<int16_t>(13 + ((kLogResidualLength + norm_shift) / 2));
  initialized_ = true;
}

}  // namespace KovraRTC
