#include "media/audio_coding/jitter_buffer/playout/merge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "media/audio_coding/jitter_buffer/playout/dsp_helper.h"
#include "media/audio_coding/jitter_buffer/playout/expand.h"
#include "media/audio_coding/jitter_buffer/buffers/sync_buffer.h"
#include "media/base/signal_processing/signal_processing.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

int16_t MaxAbs16(const int16_t* x, size_t n) {
  int m = 0;
  for (size_t i = 0; i < n; ++i) m = std::max(m, std::abs(static_cast<int>(x[i])));
  return static_cast<int16_t>(std::min(m, 32767));
}

}  // namespace

Merge::Merge(int fs_hz, size_t num_channels, Expand* expand, SyncBuffer* sync_buffer)
    : fs_hz_(fs_hz),
      num_channels_(num_channels == 0 ? 1 : num_channels),
      fs_mult_(std::max(1, fs_hz / 8000)),
      timestamps_per_call_(static_cast<size_t>(fs_hz / 100)),
      expand_(expand),
      sync_buffer_(sync_buffer),
      expanded_(num_channels == 0 ? 1 : num_channels) {
  KovraRtcSpl_Init();
  memset(expanded_downsampled_, 0, sizeof(expanded_downsampled_));
  memset(input_downsampled_, 0, sizeof(input_downsampled_));
  output_buffer_.reserve(5760 + 202 * 6);
}

int Merge::RequiredFutureSamples() {
  return static_cast<int>(timestamps_per_call_ * num_channels_);
}

int Merge::Process(const int16_t* input, size_t input_length,
                   int16_t* external_mute_factor_array, AudioMultiVector* output) {
  if (input == nullptr || output == nullptr || external_mute_factor_array == nullptr ||
      expand_ == nullptr || sync_buffer_ == nullptr || output->Channels() != num_channels_) {
    return -1;
  }
  size_t old_length;
  size_t expand_period;
  const size_t expanded_length = GetExpandedSignal(&old_length, &expand_period);

  AudioMultiVector input_vector(num_channels_);
  input_vector.PushBackInterleaved(input, input_length - input_length % num_channels_);
  const size_t input_length_per_channel = input_vector.Size();

  size_t best_correlation_index = 0;
  size_t output_length = 0;
  std::vector<int16_t> expanded_channel(expanded_length);
  std::vector<int16_t> decoded_channel(input_length_per_channel + 1);
  for (size_t channel = 0; channel < num_channels_; ++channel) {
    for (size_t i = 0; i < expanded_length; ++i) expanded_channel[i] = expanded_[channel][i];
    for (size_t i = 0; i < input_length_per_channel; ++i)
      decoded_channel[i] = input_vector[channel][i];

    int16_t expanded_max, input_max;
    const int16_t new_mute_factor =
        SignalScaling(decoded_channel.data(), input_length_per_channel, expanded_channel.data(),
                      &expanded_max, &input_max);
    int16_t* mute_factor = &external_mute_factor_array[channel];
    *mute_factor = static_cast<int16_t>((*mute_factor * expand_->MuteFactor(channel)) >> 14);
    if (new_mute_factor > *mute_factor) *mute_factor = std::min<int16_t>(new_mute_factor, 16384);

    if (channel == 0) {
      Downsample(decoded_channel.data(), input_length_per_channel, expanded_channel.data(),
                 expanded_length);
      best_correlation_index = CorrelateAndPeakSearch(
          expanded_max, input_max, old_length, input_length_per_channel, expand_period);
    }

    const size_t interpolation_length = std::min(
        {static_cast<size_t>(kMaxCorrelationLength * fs_mult_),
         expanded_length > best_correlation_index ? expanded_length - best_correlation_index : 0,
         input_length_per_channel});

    // Expanded signal up to the best index, then the decoded frame.
    output_buffer_.assign(best_correlation_index + input_length_per_channel, 0);
    int16_t* out = output_buffer_.data();
    for (size_t i = 0; i < best_correlation_index; ++i)
      out[i] = i < expanded_length ? expanded_channel[i] : 0;
    if (*mute_factor < 16384) {
      // Fade the new frame in from the concealment's level.
      const int increment = 4194 / fs_mult_;
      *mute_factor = static_cast<int16_t>(DspHelper::RampSignal(
          decoded_channel.data(), interpolation_length, *mute_factor, increment));
      DspHelper::UnmuteSignal(&decoded_channel[interpolation_length],
                              input_length_per_channel - interpolation_length, mute_factor,
                              static_cast<int16_t>(increment),
                              &out[best_correlation_index + interpolation_length]);
    } else {
      memcpy(&out[best_correlation_index + interpolation_length],
             &decoded_channel[interpolation_length],
             sizeof(int16_t) * (input_length_per_channel - interpolation_length));
    }

    // Cross-fade the concealment out and the frame in.
    const int16_t increment = static_cast<int16_t>(16384 / (interpolation_length + 1));
    int16_t mute_factor_fade = static_cast<int16_t>(16384 - increment);
    DspHelper::CrossFade(&expanded_channel[std::min(best_correlation_index, expanded_length)],
                         decoded_channel.data(), interpolation_length, &mute_factor_fade,
                         increment, &out[best_correlation_index]);

    output_length = best_correlation_index + input_length_per_channel;
    if (channel == 0) output->AssertSize(output_length);
    (*output)[channel].OverwriteAt(out, output_length, 0);
  }

  // The start of the merged signal replaces the future data of the playout
  // buffer.
  sync_buffer_->ReplaceAtIndex(*output, old_length, sync_buffer_->next_index());
  output->PopFront(old_length);
  return static_cast<int>(output_length) - static_cast<int>(old_length);
}

size_t Merge::GetExpandedSignal(size_t* old_length, size_t* expand_period) {
  *old_length = sync_buffer_->FutureLength();
  const size_t overlap = expand_->overlap_length();
  if (*old_length < overlap) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, -1,
               "%s buffer size(%d) future len(%d) expand overlap len(%d)", "GetExpandedSignal",
               static_cast<int>(sync_buffer_->Size()), static_cast<int>(*old_length),
               static_cast<int>(overlap));
    sync_buffer_->AssertSize(overlap);
    sync_buffer_->set_next_index(sync_buffer_->Size() - overlap);
    *old_length = sync_buffer_->FutureLength();
  }
  expand_->SetParametersForMergeAfterExpand();
  if (*old_length >= kMaxFutureSamples) {
    // Too much future data: keep the first 1260 samples.
    sync_buffer_->InsertZerosAtIndex(*old_length - kMaxFutureSamples, sync_buffer_->next_index());
    *old_length = kMaxFutureSamples;
  }
  AudioMultiVector expanded_temp(num_channels_);
  expand_->Process(&expanded_temp);
  *expand_period = expanded_temp.Size();

  const size_t required_length = static_cast<size_t>((120 + 80 + 2) * fs_mult_);
  expanded_.Clear();
  expanded_.PushBackFromIndex(*sync_buffer_, sync_buffer_->next_index());
  if (*old_length == 0) expanded_.Clear();
  while (expanded_.Size() < required_length && *expand_period > 0) expanded_.PushBack(expanded_temp);
  expanded_.AssertSize(required_length);
  if (expanded_.Size() > required_length) expanded_.PopBack(expanded_.Size() - required_length);
  return required_length;
}

int16_t Merge::SignalScaling(const int16_t* input, size_t input_length,
                             const int16_t* expanded_signal, int16_t* expanded_max,
                             int16_t* input_max) const {
  const size_t mod_input_length = std::min<size_t>(64 * fs_mult_, input_length);
  *expanded_max = MaxAbs16(expanded_signal, mod_input_length);
  *input_max = MaxAbs16(input, mod_input_length);
  const int log_fs_mult = 30 - KovraRtcSpl_NormW32(fs_mult_);
  const int expanded_shift =
      std::max(6 + log_fs_mult - KovraRtcSpl_NormW32(*expanded_max * *expanded_max), 0);
  const int input_shift = std::max(6 + log_fs_mult - KovraRtcSpl_NormW32(*input_max * *input_max), 0);
  int32_t energy_expanded = KovraRtcSpl_DotProductWithScale(
      expanded_signal, expanded_signal, static_cast<int>(mod_input_length), expanded_shift);
  int32_t energy_input = KovraRtcSpl_DotProductWithScale(
      input, input, static_cast<int>(mod_input_length), input_shift);
  if (input_shift > expanded_shift) {
    energy_expanded >>= input_shift - expanded_shift;
  } else {
    energy_input >>= expanded_shift - input_shift;
  }
  if (energy_input > energy_expanded) {
    const int temp_shift = KovraRtcSpl_NormW32(energy_input) - 17;
    energy_input = DspHelper::ShiftLeftOrRight(energy_input, temp_shift);
    energy_expanded = DspHelper::ShiftLeftOrRight(energy_expanded, temp_shift + 14);
    return static_cast<int16_t>(
        KovraRtcSpl_SqrtFloor((energy_expanded / std::max(energy_input, 1)) << 14));
  }
  return 16384;
}

void Merge::Downsample(const int16_t* input, size_t input_length,
                       const int16_t* expanded_signal, size_t expanded_length) {
  const int16_t* filter_coefficients;
  int num_coefficients;
  const int decimation_factor = fs_hz_ / 4000;
  if (fs_hz_ == 8000) {
    num_coefficients = 3;
    filter_coefficients = DspHelper::kDownsample8kHzTbl;
  } else if (fs_hz_ == 16000) {
    num_coefficients = 5;
    filter_coefficients = DspHelper::kDownsample16kHzTbl;
  } else if (fs_hz_ == 32000) {
    num_coefficients = 7;
    filter_coefficients = DspHelper::kDownsample32kHzTbl;
  } else {
    num_coefficients = 7;
    filter_coefficients = DspHelper::kDownsample48kHzTbl;
  }
  const size_t offset = static_cast<size_t>(num_coefficients - 1);
  KovraRtcSpl_DownsampleFast(&expanded_signal[offset], static_cast<int>(expanded_length - offset),
                             expanded_downsampled_, kExpandDownsampLength, filter_coefficients,
                             num_coefficients, decimation_factor, 0);
  memset(input_downsampled_, 0, sizeof(input_downsampled_));
  if (input_length > timestamps_per_call_) {
    KovraRtcSpl_DownsampleFast(&input[offset], static_cast<int>(input_length - offset),
                               input_downsampled_, kInputDownsampLength, filter_coefficients,
                               num_coefficients, decimation_factor, 0);
  } else if (input_length > offset) {
    const int downsamp_length = static_cast<int16_t>(
        static_cast<int16_t>(input_length - offset) / decimation_factor);
    if (downsamp_length > 0) {
      KovraRtcSpl_DownsampleFast(&input[offset], static_cast<int>(input_length - offset),
                                 input_downsampled_, downsamp_length, filter_coefficients,
                                 num_coefficients, decimation_factor, 0);
    }
  }
}

size_t Merge::CorrelateAndPeakSearch(int16_t expanded_max, int16_t input_max,
                                     size_t start_position, size_t input_length,
                                     size_t expand_period) const {
  const int max_lags = std::min<int>(
      static_cast<int>(kMaxCorrelationLength), expand_->max_lag() / (2 * fs_mult_) + 1);
  const int stop_position_downsamp = std::max(max_lags, 1);
  const int correlation_shift =
      static_cast<int32_t>(expanded_max) * input_max > 26843546 ? 3 : 0;
  int32_t correlation[kMaxCorrelationLength] = {0};
  KovraRtcSpl_CrossCorrelation(correlation, input_downsampled_, expanded_downsampled_,
                               kInputDownsampLength, stop_position_downsamp, correlation_shift,
                               1);

  const size_t pad_length = expand_->overlap_length() - 1;
  // One zeroed value past the end: the parabolic fit of a single peak may
  // read it.
  std::vector<int16_t> correlation16(2 * pad_length + kMaxCorrelationLength + 1, 0);
  int32_t max_correlation = 0;
  for (int i = 0; i < stop_position_downsamp; ++i)
    max_correlation = std::max(max_correlation, std::abs(correlation[i]));
  const int norm_shift = std::max(0, 17 - KovraRtcSpl_NormW32(max_correlation));
  for (int i = 0; i < stop_position_downsamp; ++i)
    correlation16[pad_length + i] = static_cast<int16_t>(correlation[i] >> norm_shift);

  const size_t start_index =
      std::max(start_position, timestamps_per_call_ + expand_->overlap_length()) > input_length
          ? std::max(start_position, timestamps_per_call_ + expand_->overlap_length()) -
                input_length
          : 0;
  const size_t start_index_downsamp = start_index / (2 * fs_mult_);
  const int modified_stop_pos = std::min<int>(
      stop_position_downsamp,
      static_cast<int>(kMaxCorrelationLength + pad_length) - static_cast<int>(start_index_downsamp));
  int best_correlation_index = 0;
  int16_t best_correlation = 0;
  if (modified_stop_pos > 0) {
    DspHelper::PeakDetection(&correlation16[pad_length + start_index_downsamp], modified_stop_pos,
                             1, fs_mult_, &best_correlation_index, &best_correlation);
  }
  size_t best = start_index + static_cast<size_t>(std::max(best_correlation_index, 0));
  // The playout must gain at least 10 ms and cover the old future data.
  while (expand_period > 0 &&
         (best + input_length < timestamps_per_call_ + expand_->overlap_length() ||
          best + input_length < start_position)) {
    best += expand_period;
  }
  return best;
}

}  // namespace KovraRTC
