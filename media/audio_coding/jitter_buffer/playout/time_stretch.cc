#include "media/audio_coding/jitter_buffer/playout/time_stretch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/audio_coding/jitter_buffer/playout/background_noise.h"
#include "media/audio_coding/jitter_buffer/playout/dsp_helper.h"
#include "media/base/signal_processing/signal_processing.h"

namespace KovraRTC {

namespace {

}  // namespace

TimeStretch::TimeStretch(int sample_rate_hz, size_t num_channels,
                         const BackgroundNoise& background_noise)
    : sample_rate_hz_(sample_rate_hz),
      fs_mult_(std::max(1, sample_rate_hz / 8000)),
      num_channels_(num_channels),
      master_channel_(0),
      background_noise_(background_noise),
      max_input_value_(0) {
  KovraRtcSpl_Init();
  memset(downsampled_input_, 0, sizeof(downsampled_input_));
  memset(auto_correlation_, 0, sizeof(auto_correlation_));
}

TimeStretch::ReturnCodes TimeStretch::Process(const int16_t* input, size_t input_length,
                                              AudioMultiVector* output,
                                              int16_t* length_change_samples) {
  *length_change_samples = 0;
  if (num_channels_ == 0 || input == nullptr || output == nullptr) return kError;
  const size_t signal_len = input_length / num_channels_;
  // The analysis reads 15 ms plus one period of up to 15 ms.
  if (signal_len < static_cast<size_t>(239 * fs_mult_)) return kError;

  std::vector<int16_t> signal_array;
  const int16_t* signal;
  if (num_channels_ == 1) {
    signal = input;
  } else {
    signal_array.resize(signal_len);
    for (size_t i = 0; i < signal_len; ++i)
      signal_array[i] = input[i * num_channels_ + master_channel_];
    signal = signal_array.data();
  }

  int max_abs = 0;
  for (size_t i = 0; i < signal_len; ++i)
    max_abs = std::max(max_abs, std::abs(static_cast<int>(signal[i])));
  max_input_value_ = static_cast<int16_t>(std::min(max_abs, 32767));

  DspHelper::DownsampleTo4kHz(signal, signal_len, kDownsampledLen, sample_rate_hz_, true,
                              downsampled_input_);
  AutoCorrelation();

  int peak_index = 0;
  int16_t peak_value = 0;
  DspHelper::PeakDetection(auto_correlation_, kCorrelationLen, 1, fs_mult_, &peak_index,
                           &peak_value);
  // Lag 10 at 4 kHz is where the correlation starts.
  peak_index += kMinLag * 2 * fs_mult_;

  const int32_t max_square = max_input_value_ * max_input_value_;
  const int scaling = std::max(0, 31 - KovraRtcSpl_NormW32(max_square) - KovraRtcSpl_NormW32(peak_index));

  const int16_t* vec1 = &signal[120 * fs_mult_ - peak_index];
  const int16_t* vec2 = &signal[120 * fs_mult_];
  const int32_t vec1_energy = KovraRtcSpl_DotProductWithScale(vec1, vec1, peak_index, scaling);
  const int32_t vec2_energy = KovraRtcSpl_DotProductWithScale(vec2, vec2, peak_index, scaling);
  const int32_t cross_corr = KovraRtcSpl_DotProductWithScale(vec1, vec2, peak_index, scaling);

  const bool active_speech = SpeechDetection(vec1_energy, vec2_energy, peak_index, scaling);

  int16_t best_correlation = 0;
  if (!active_speech) {
    SetParametersForPassiveSpeech(signal_len, &best_correlation, &peak_index);
  } else if (vec1_energy > 0 && vec2_energy > 0) {
    int energy1_scale = std::max(0, 16 - KovraRtcSpl_NormW32(vec1_energy));
    const int energy2_scale = std::max(0, 16 - KovraRtcSpl_NormW32(vec2_energy));
    if ((energy1_scale + energy2_scale) & 1) energy1_scale += 1;
    const int32_t scaled1 = static_cast<int16_t>(vec1_energy >> energy1_scale);
    const int32_t scaled2 = static_cast<int16_t>(vec2_energy >> energy2_scale);
    const int16_t sqrt_energy_prod = static_cast<int16_t>(KovraRtcSpl_SqrtFloor(scaled1 * scaled2));
    int32_t corr = DspHelper::ShiftLeftOrRight(cross_corr, 14 - (energy1_scale + energy2_scale) / 2);
    corr = std::max(0, corr);
    if (sqrt_energy_prod > 0)
      best_correlation = static_cast<int16_t>(
          std::min(16384, KovraRtcSpl_DivW32W16(corr, sqrt_energy_prod)));
  }

  const ReturnCodes return_value = CheckCriteriaAndStretch(
      input, input_length, static_cast<size_t>(std::max(peak_index, 0)), best_correlation,
      active_speech, output);
  if (return_value == kSuccess || return_value == kSuccessLowEnergy)
    *length_change_samples = static_cast<int16_t>(peak_index);
  return return_value;
}

void TimeStretch::AutoCorrelation() {
  int max_abs = 0;
  for (int i = 0; i < kDownsampledLen; ++i)
    max_abs = std::max(max_abs, std::abs(static_cast<int>(downsampled_input_[i])));
  const int scaling = std::max(0, 6 - KovraRtcSpl_NormW32(max_abs * max_abs));
  int32_t auto_corr[kCorrelationLen];
  KovraRtcSpl_CrossCorrelation(auto_corr, &downsampled_input_[kMaxLag],
                               &downsampled_input_[kMaxLag - kMinLag], kCorrelationLen,
                               kMaxLag - kMinLag, scaling, -1);
  int32_t max_corr = 0;
  for (int32_t c : auto_corr) max_corr = std::max(max_corr, std::abs(c));
  const int shift = std::max(0, 17 - KovraRtcSpl_NormW32(max_corr));
  for (int i = 0; i < kCorrelationLen; ++i)
    auto_correlation_[i] = static_cast<int16_t>(auto_corr[i] >> shift);
  auto_correlation_[kCorrelationLen] = 0;
}

bool TimeStretch::SpeechDetection(int32_t vec1_energy, int32_t vec2_energy, size_t peak_index,
                                  int scaling) const {
  // Active when (energy1 + energy2) / 16 > peak_index * noise energy.
  int32_t left_side = static_cast<int32_t>(
      (static_cast<int64_t>(vec1_energy) + vec2_energy) / 16);
  int32_t right_side = background_noise_.initialized()
                           ? background_noise_.Energy(master_channel_)
                           : kSpeechThreshold;
  const int right_scale = std::max(0, 16 - KovraRtcSpl_NormW32(right_side));
  left_side >>= right_scale;
  right_side = static_cast<int32_t>(peak_index) * (right_side >> right_scale);
  if (KovraRtcSpl_NormW32(left_side) < 2 * scaling) {
    const int temp_scale = KovraRtcSpl_NormW32(left_side);
    left_side = DspHelper::ShiftLeftOrRight(left_side, temp_scale);
    right_side >>= (2 * scaling - temp_scale);
  } else {
    left_side = DspHelper::ShiftLeftOrRight(left_side, 2 * scaling);
  }
  return left_side > right_side;
}

}  // namespace KovraRTC
