/*
 * Conceals lost audio by extending the last signal with repeated pitch periods, shaped noise and
 * background noise. The first Process call after a Reset runs AnalyzeSignal, which measures the
 * tail of the sync buffer and fills the lags and per-channel parameters that later calls use and
 * update. A Process call yields one pitch lag of samples per channel, so the length must be read
 * from the output and not from the return value. Mute factors, filter states and the lag index
 * carry over between calls and keep the stretches joined.
 */
#include "media/audio_coding/jitter_buffer/playout/expand.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "media/audio_coding/jitter_buffer/playout/background_noise.h"
#include "media/audio_coding/jitter_buffer/playout/dsp_helper.h"
#include "media/audio_coding/jitter_buffer/playout/random_vector.h"
#include "media/audio_coding/jitter_buffer/buffers/sync_buffer.h"
#include "media/base/signal_processing/signal_processing.h"

namespace KovraRTC {

namespace {

// Widening to int before abs matters: -32768 gives 32768, which int16_t could not hold. An empty
// range gives 0.
int MaxAbs(const int16_t* x, size_t n) {
  int m = 0;
  for (size_t i = 0; i < n; ++i) m = std::max(m, std::abs(static_cast<int>(x[i])));
  return m;
}

}  // namespace

// Factors are Q14, so 16384 means full level. The zeroed filter matters if the first analysed
// signal is silent, since AnalyzeSignal then leaves ar_filter as it is.
Expand::ChannelParameters::ChannelParameters()
    : mute_factor(16384), ar_gain(0), ar_gain_scale(0), voice_mix_factor(0),
      current_voice_mix_factor(0), onset(false), mute_slope(0) {
  memset(ar_filter, 0, sizeof(ar_filter));
  memset(ar_filter_state, 0, sizeof(ar_filter_state));
}

// fs_mult_ is the rate in units of 8 kHz, at least 1, and scales the sample counts below; 48000
// gives 6 and an overlap of 30 samples. Zero channels are treated as one, so that channel 0, on
// which the lags are measured, exists. The noise, sync buffer and random objects are used by later
// calls and must outlive this object.
Expand::Expand(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
               RandomVector* random_vector, int fs, size_t num_channels)
    : background_noise_(background_noise),
      sync_buffer_(sync_buffer),
      random_vector_(random_vector),
      first_expand_(true),
      fs_hz_(fs),
      fs_mult_(std::max(1, fs / 8000)),
      num_channels_(num_channels == 0 ? 1 : num_channels),
      consecutive_expands_(0),
      overlap_length_(static_cast<size_t>(5 * std::max(1, fs / 8000))),
      max_lag_(0),
      expand_lags_(),
      lag_index_direction_(0),
      current_lag_index_(0),
      stop_muting_(false),
      samples_to_next_packet_(0),
      channel_parameters_(new ChannelParameters[num_channels == 0 ? 1 : num_channels]) {
  KovraRtcSpl_Init();
  Reset();
}

Expand::~Expand() {}

// Setting first_expand_ makes the next Process analyse the signal again. That analysis restores
// the mute factors, the lag index and stop_muting_, which is why they are not touched here.
void Expand::Reset() {
  first_expand_ = true;
  consecutive_expands_ = 0;
  max_lag_ = 0;
  samples_to_next_packet_ = 0;
  for (size_t ix = 0; ix < num_channels_; ++ix) {
    channel_parameters_[ix].expand_vector0.Clear();
    channel_parameters_[ix].expand_vector1.Clear();
  }
}

// Copies the newest samples in time order. A shorter source is padded with zeros at the front, so
// the last element of out is still the newest sample: with 100 stored and 256 asked for, 156 zeros
// come first. A channel beyond the sync buffer's count reads its last channel, so that buffer must
// have at least one.
void Expand::History(size_t channel, size_t length, int16_t* out) const {
  const AudioVector& source = (*sync_buffer_)[std::min(channel, sync_buffer_->Channels() - 1)];
  const size_t available = std::min(length, source.Size());
  const size_t pad = length - available;
  memset(out, 0, sizeof(int16_t) * pad);
  for (size_t i = 0; i < available; ++i) out[pad + i] = source[source.Size() - available + i];
}

// Returns 0 in every case; with a null pointer the output is left untouched. Voiced samples come
// from the expand vectors and unvoiced ones from filtered random samples; the two are mixed, faded
// and laid over background noise. The consecutive counter is raised after the channel loop, so it
// reads 0 throughout the first stretch.
int Expand::Process(AudioMultiVector* output) {
  if (output == nullptr || sync_buffer_ == nullptr || random_vector_ == nullptr) return 0;
  int16_t random_vector[kRandomLength] = {0};
  int16_t scaled_random_vector[kMaxVector];
  // The filter memory lies directly before unvoiced_vector, because a recursive filter reads its
  // earlier outputs at negative indices.
  int16_t unvoiced_array_memory[kUnvoicedLpcOrder + kMaxVector];
  int16_t* unvoiced_vector = unvoiced_array_memory + kUnvoicedLpcOrder;
  int16_t voiced_vector_storage[kMaxVector];
  int16_t noise_buffer[BackgroundNoise::kMaxLpcOrder + kMaxVector];
  int16_t mixed[kMaxVector];

  if (first_expand_) {
    AnalyzeSignal(random_vector);
    first_expand_ = false;
  } else {
    // A fresh random vector for every later stretch.
    size_t done = 0;
    const size_t total = std::min<size_t>(static_cast<size_t>(max_lag_), kRandomLength);
    while (done < total) {
      // Long requests are split into pieces no larger than the random table. Samples beyond total
      // stay zero from the initialiser.
      const size_t piece = std::min<size_t>(RandomVector::kRandomTableSize, total - done);
      random_vector_->IncreaseSeedIncrement(2);
      random_vector_->Generate(piece, &random_vector[done]);
      done += piece;
    }
  }

  // Must run before expand_lags_ is indexed, because the analysis and
  // SetParametersForMergeAfterExpand leave the index at -1.
  UpdateLagIndex();
  // The cap keeps the lag plus the overlap within the kMaxVector stack buffers.
  const size_t current_lag = std::min(expand_lags_[current_lag_index_], kMaxVector - overlap_length_);
  // The vectors hold max_lag_ plus overlap samples and are read up to their end, so a shorter lag
  // starts later. With max_lag_ 84, lag 80 and overlap 5, reading starts at 4 and covers 85
  // samples, ending at 89.
  const size_t expansion_vector_position = static_cast<size_t>(max_lag_) - current_lag;
  const size_t temp_length = current_lag + overlap_length_;
  const int n = consecutive_expands_;

  output->AssertSize(current_lag);
  for (size_t channel_ix = 0; channel_ix < num_channels_ && channel_ix < output->Channels();
       ++channel_ix) {
    ChannelParameters& parameters = channel_parameters_[channel_ix];
    int16_t* voiced = voiced_vector_storage;
    const AudioVector& a = parameters.expand_vector0;
    const AudioVector& b = parameters.expand_vector1;
    for (size_t i = 0; i < temp_length; ++i) {
      const size_t p = expansion_vector_position + i;
      const int va = p < a.Size() ? a[p] : 0;
      const int vb = p < b.Size() ? b[p] : 0;
      // The share of the older period grows with the index, from none to a quarter to a half, so
      // that successive stretches differ and the repetition sounds less like a buzz.
      if (current_lag_index_ == 0) {
        voiced[i] = static_cast<int16_t>(va);
      } else if (current_lag_index_ == 1) {
        voiced[i] = static_cast<int16_t>((3 * va + vb + 2) >> 2);
      } else {
        voiced[i] = static_cast<int16_t>((va + vb + 1) >> 1);
      }
    }

    // Overlap-add the start of the voiced part onto the playout tail.
    if (parameters.mute_factor > 819 && parameters.current_voice_mix_factor > 8192 &&
        channel_ix < sync_buffer_->Channels()) {
      AudioVector& tail = (*sync_buffer_)[channel_ix];
      const size_t overlap = std::min(overlap_length_, tail.Size());
      // The two Q15 windows sum to 32768 at each sample, so equal signals pass at unchanged level.
      // An overlap of 5 gives a step of 5461, and the weight of the new part climbs from 5461 to
      // 27305.
      const int step = static_cast<int>((32768 + (overlap_length_ + 1) / 2) / (overlap_length_ + 1));
      int mute_window = 32768 - step;
      int unmute_window = step;
      const size_t start = tail.Size() - overlap;
      for (size_t i = 0; i < overlap; ++i) {
        tail[start + i] = static_cast<int16_t>(
            (tail[start + i] * mute_window +
             ((parameters.mute_factor * voiced[i]) >> 14) * unmute_window + 16384) >> 15);
        mute_window -= step;
        unmute_window += step;
      }
    }
    // The skipped samples line up with the tail that is already in the sync buffer, so the output
    // begins after them.
    voiced += overlap_length_;

    // Unvoiced part: the random vector scaled by the AR gain and shaped by
    // the AR filter.
    int add_constant = 0;
    // Half the divisor makes the right shift round to nearest; the guard avoids a shift by -1 when
    // the scale is 0.
    if (parameters.ar_gain_scale > 0) add_constant = 1 << (parameters.ar_gain_scale - 1);
    KovraRtcSpl_AffineTransformVector(scaled_random_vector, random_vector, parameters.ar_gain,
                                      add_constant, parameters.ar_gain_scale,
                                      static_cast<int>(current_lag));
    // Restoring the state before filtering and saving the last outputs afterwards lets the noise
    // continue from one stretch to the next without a jump.
    memcpy(unvoiced_array_memory, parameters.ar_filter_state,
           sizeof(int16_t) * kUnvoicedLpcOrder);
    KovraRtcSpl_FilterARFastQ12(scaled_random_vector, unvoiced_vector, parameters.ar_filter,
                                kUnvoicedLpcOrder + 1, static_cast<int>(current_lag));
    memcpy(parameters.ar_filter_state, &unvoiced_vector[current_lag - kUnvoicedLpcOrder],
           sizeof(int16_t) * kUnvoicedLpcOrder);

    // Mix voiced and unvoiced with the voice mix factor.
    const int t = (31 - KovraRtcSpl_NormW32(max_lag_)) - 5;
    int16_t mix_factor_increment = static_cast<int16_t>(t >= 0 ? 256 >> t : 256 << -t);
    if (stop_muting_) mix_factor_increment = 0;
    const int shift = 8 - t;
    int temp_shift_value = parameters.current_voice_mix_factor - parameters.voice_mix_factor;
    temp_shift_value = shift >= 0 ? temp_shift_value >> shift : temp_shift_value << -shift;
    // A target at or above the current factor gives a count of 0. No fade is run then and, unless
    // muting is stopped, the factor is set to the target at once.
    size_t fade_length = std::min(static_cast<size_t>(std::max(temp_shift_value, 0)), current_lag);
    DspHelper::CrossFade(voiced, unvoiced_vector, fade_length,
                         &parameters.current_voice_mix_factor, mix_factor_increment, mixed);
    if (fade_length < current_lag) {
      // With muting stopped the increment is 0, and the rest of the stretch is mixed at the held
      // factor.
      if (mix_factor_increment != 0)
        parameters.current_voice_mix_factor = parameters.voice_mix_factor;
      const int f = parameters.current_voice_mix_factor;
      for (size_t i = fade_length; i < current_lag; ++i)
        mixed[i] = static_cast<int16_t>((voiced[i] * f + unvoiced_vector[i] * (16384 - f) + 8192) >> 14);
    }

    // Raise the mute slope as the loss goes on, faster when no packet is near.
    if (n == 3) {
      parameters.mute_slope = std::max<int16_t>(parameters.mute_slope, static_cast<int16_t>(1049 / fs_mult_));
    }
    if (n == 7) {
      parameters.mute_slope = std::max<int16_t>(parameters.mute_slope, static_cast<int16_t>(2097 / fs_mult_));
    }
    // The limit corresponds to 100 ms, and -1 is handled like a distant packet. On stretches not
    // named below the floor stays 0 and the slope is unchanged.
    if (samples_to_next_packet_ > 800 * fs_mult_ || samples_to_next_packet_ == -1) {
      int16_t floor = 0;
      if (n == 4) floor = static_cast<int16_t>(2097 / fs_mult_);
      if (n == 7) floor = static_cast<int16_t>(4195 / fs_mult_);
      if (n == 10) floor = static_cast<int16_t>(8391 / fs_mult_);
      parameters.mute_slope = std::max(parameters.mute_slope, floor);
    }

    // The first stretch of an onset keeps its full level; fading starts with the second.
    if (!(n == 0 && parameters.onset)) {
      for (size_t i = 0; i < current_lag; ++i)
        mixed[i] = static_cast<int16_t>((mixed[i] * parameters.mute_factor + 8192) >> 14);
      if (!stop_muting_) {
        DspHelper::MuteSignal(mixed, parameters.mute_slope, current_lag);
        // Level at the end of the ramp: lag times slope is Q20, and the shift by 6 makes it Q14.
        // Lag 80 and slope 3277 give 16384 - 4224 = 12160, which then multiplies the old mute
        // factor. The samples were scaled by that old factor first, so it must not be updated
        // earlier.
        int gain = static_cast<int16_t>(
            16384 - ((static_cast<int>(current_lag) * parameters.mute_slope + 8192) >> 6));
        if (gain < 0) gain = 0;
        gain = (gain * parameters.mute_factor + 8192) >> 14;
        // Rounding can stall the decay at low levels: slope 0 gives a gain of 16256, and a factor
        // of 64 becomes (16256 * 64 + 8192) >> 14 = 64 again. From the fifth stretch on, such a
        // stall is cut to 0.
        if (n > 3 && gain >= parameters.mute_factor) {
          parameters.mute_factor = 0;
        } else {
          parameters.mute_factor = static_cast<int16_t>(gain);
        }
      }
    }

    // Background noise under the concealment, added with saturation so that
    // a loud stretch does not wrap into a click.
    GenerateBackgroundNoise(random_vector, channel_ix, parameters.mute_slope,
                            n >= kMaxConsecutiveExpands, current_lag, noise_buffer);
    // The offset skips the filter memory at the front of the noise buffer. Because the noise is
    // added after muting, it remains when the concealment itself has faded out.
    for (size_t i = 0; i < current_lag; ++i)
      mixed[i] = DspHelper::Saturate(mixed[i] + noise_buffer[BackgroundNoise::kMaxLpcOrder + i]);

    AudioVector& out = (*output)[channel_ix];
    out.OverwriteAt(mixed, current_lag, 0);
  }
  // The cap stops the counter from growing during a long loss, while the test for too many expands
  // stays true once it is reached.
  consecutive_expands_ = std::min(consecutive_expands_ + 1, kMaxConsecutiveExpands);
  return 0;
}

// Holds the mute state and returns to the first lag: with direction 0 the next UpdateLagIndex
// stays on index 0 and then turns the direction upwards.
void Expand::SetParametersForNormalAfterExpand() {
  current_lag_index_ = 0;
  lag_index_direction_ = 0;
  stop_muting_ = true;
}

// An index of -1 with direction 1 makes the next UpdateLagIndex land on index 0, the same start as
// after an analysis.
void Expand::SetParametersForMergeAfterExpand() {
  current_lag_index_ = -1;
  lag_index_direction_ = 1;
  stop_muting_ = true;
}

// Turning the direction at both ends walks three lags as 0, 1, 2, 1, 0, 1 and so on. The final
// clamp keeps the index valid for expand_lags_.
void Expand::UpdateLagIndex() {
  current_lag_index_ += lag_index_direction_;
  if (current_lag_index_ <= 0) lag_index_direction_ = 1;
  if (current_lag_index_ >= kNumCorrelationCandidates - 1) lag_index_direction_ = -1;
  current_lag_index_ = std::max(0, std::min(current_lag_index_, kNumCorrelationCandidates - 1));
}

// Compares the newest 60 samples at 4 kHz with the signal 10 to 63 samples earlier, that is 2.5 to
// 15.75 ms. This reaches back 60 + 63 = 123 of the 124 downsampled samples. The input must hold at
// least 124 times the downsampling factor: 248 samples at 8 kHz and 1488 at 48 kHz.
void Expand::Correlation(const int16_t* input, size_t input_length, int16_t* output) const {
  const int16_t* filter_coefficients;
  int num_coefficients;
  int downsampling_factor;
  switch (fs_hz_) {
    case 8000:
      num_coefficients = 3; downsampling_factor = 2;
      filter_coefficients = DspHelper::kDownsample8kHzTbl;
      break;
    case 16000:
      num_coefficients = 5; downsampling_factor = 4;
      filter_coefficients = DspHelper::kDownsample16kHzTbl;
      break;
    case 32000:
      num_coefficients = 7; downsampling_factor = 8;
      filter_coefficients = DspHelper::kDownsample32kHzTbl;
      break;
    default:
      num_coefficients = 7; downsampling_factor = 12;
      filter_coefficients = DspHelper::kDownsample48kHzTbl;
      break;
  }
  constexpr int kDownsampledLength = 124;
  constexpr int kCorrelationLength = 60;
  constexpr int kNumLags = 54;
  constexpr int kMinLag = 10;
  const size_t used = static_cast<size_t>(kDownsampledLength * downsampling_factor);
  int16_t downsampled[kDownsampledLength];
  KovraRtcSpl_DownsampleFast(input + input_length - used, static_cast<int>(used), downsampled,
                             kDownsampledLength, filter_coefficients, num_coefficients,
                             downsampling_factor, 0);
  const int max_value = MaxAbs(downsampled, kDownsampledLength);
  // Uses the full 16-bit range for precision. A peak of 1000 has a norm of 21, which gives -5, and
  // a left shift by 5 raises the peak to 32000.
  const int norm_shift = 16 - KovraRtcSpl_NormW32(max_value);
  KovraRtcSpl_VectorBitShiftW16(downsampled, kDownsampledLength, downsampled,
                                static_cast<int16_t>(norm_shift));
  int32_t correlation[kNumLags];
  // A scale of 6 divides by 64, more than the 60 products summed, so the sum fits in 32 bits. The
  // step of -1 moves the second signal back in time.
  KovraRtcSpl_CrossCorrelation(correlation, &downsampled[kDownsampledLength - kCorrelationLength],
                               &downsampled[kDownsampledLength - kCorrelationLength - kMinLag],
                               kCorrelationLength, kNumLags, 6, -1);
  int32_t max_correlation = 0;
  for (int32_t c : correlation) max_correlation = std::max(max_correlation, std::abs(c));
  // Brings the largest magnitude below 8192, leaving headroom in 16 bits. A peak with a norm of 4
  // is shifted by 14, and one with a norm of 18 or more is not shifted.
  const int shift = std::max(18 - KovraRtcSpl_NormW32(max_correlation), 0);
  for (int i = 0; i < kNumLags; ++i) output[i] = static_cast<int16_t>(correlation[i] >> shift);
}

// Lags are measured on channel 0 and shared by all channels, which keeps them aligned; filters,
// gains and slopes are measured per channel. On return random_vector holds the excitation for the
// first stretch.
void Expand::AnalyzeSignal(int16_t* random_vector) {
  const size_t signal_length = static_cast<size_t>(256 * fs_mult_);
  // Room for 32 ms at 48 kHz, so fs_mult_ must not exceed 6.
  int16_t audio_history[256 * 6];

  lag_index_direction_ = 1;
  current_lag_index_ = -1;
  stop_muting_ = false;
  random_vector_->set_seed_increment(1);
  consecutive_expands_ = 0;
  samples_to_next_packet_ = 0;
  for (size_t ix = 0; ix < num_channels_; ++ix) {
    channel_parameters_[ix].current_voice_mix_factor = 16384;
    channel_parameters_[ix].mute_factor = 16384;
    // The noise starts silent and is raised by GenerateBackgroundNoise while the concealment
    // fades.
    if (background_noise_ != nullptr) background_noise_->SetMuteFactor(ix, 0);
  }

  History(0, signal_length, audio_history);

  // Three pitch candidates from the coarse correlation at 4 kHz.
  int16_t correlation_vector[54 + 2] = {0};
  Correlation(audio_history, signal_length, correlation_vector);
  int best_correlation_index[kNumCorrelationCandidates] = {0};
  int16_t best_correlation[kNumCorrelationCandidates] = {0};
  // Of the 54 lags the first 51 are searched. Index 50 is 100 * fs_mult_ samples at the full rate,
  // and the 20 * fs_mult_ added below accounts for the first lag of 2.5 ms, so candidates span 20
  // to 120 times fs_mult_.
  DspHelper::PeakDetection(correlation_vector, 51, kNumCorrelationCandidates, fs_mult_,
                           best_correlation_index, best_correlation);
  for (int i = 0; i < kNumCorrelationCandidates; ++i) best_correlation_index[i] += 20 * fs_mult_;

  // Refine each by the smallest distortion of the last 2.5 ms.
  int best_distortion_index[kNumCorrelationCandidates];
  int32_t best_distortion_w32[kNumCorrelationCandidates];
  const int distortion_length = kDistortionLength * fs_mult_;
  for (int i = 0; i < kNumCorrelationCandidates; ++i) {
    // Searches 0.5 ms to either side of the coarse peak, which has a resolution of 0.25 ms. The
    // clamps bound the lag at about 15 ms, which the later reads back into audio_history depend
    // on.
    const int min_index = std::max(20 * fs_mult_, best_correlation_index[i] - 4 * fs_mult_);
    const int max_index = std::min(120 * fs_mult_ - 1, best_correlation_index[i] + 4 * fs_mult_);
    best_distortion_index[i] = DspHelper::MinDistortion(
        &audio_history[signal_length - distortion_length], min_index, max_index,
        distortion_length, &best_distortion_w32[i]);
    // The index is used as a lag below, so a negative result is replaced by the start of the
    // search window.
    if (best_distortion_index[i] < 0) best_distortion_index[i] = min_index;
  }
  int32_t max_distortion = 0;
  for (int32_t d : best_distortion_w32) max_distortion = std::max(max_distortion, d);
  int distortion_scale = 0;
  // One shift, chosen for the largest distortion, is used for all candidates so that their ratios
  // stay comparable.
  for (int32_t d : best_distortion_w32)
    distortion_scale = std::max(distortion_scale, 16 - KovraRtcSpl_NormW32(d));
  distortion_scale = std::max(distortion_scale, 0);
  (void)max_distortion;

  // Picks the highest correlation per unit of distortion. Zero distortion counts as a perfect
  // match unless the correlation is 0 too, and on equal ratios the earlier candidate stays.
  int best_index = 0;
  int32_t best_ratio = std::numeric_limits<int32_t>::min();
  for (int i = 0; i < kNumCorrelationCandidates; ++i) {
    const int32_t distortion = best_distortion_w32[i] >> distortion_scale;
    int32_t ratio;
    if (distortion > 0) {
      ratio = static_cast<int32_t>(static_cast<int64_t>(best_correlation[i]) * 65536 / distortion);
    } else if (best_correlation[i] == 0) {
      ratio = 0;
    } else {
      ratio = std::numeric_limits<int32_t>::max();
    }
    if (ratio > best_ratio) {
      best_index = i;
      best_ratio = ratio;
    }
  }
  const int distortion_lag = best_distortion_index[best_index];
  const int correlation_lag = best_correlation_index[best_index];
  // The expand vectors are sized by the longer lag, so that each of the three concealment lags can
  // be read from them.
  max_lag_ = std::max(distortion_lag, correlation_lag);

  // Fine correlation between the two lags.
  const int correlation_length =
      std::max(std::min(distortion_lag + 10, 120 * fs_mult_), 60 * fs_mult_);
  const int start_index = std::min(distortion_lag, correlation_lag);
  // Lags of 80 and 83 give a start of 80 and four lags to compare, 80 to 83.
  const int correlation_lags = std::abs(distortion_lag - correlation_lag) + 1;

  for (size_t channel_ix = 0; channel_ix < num_channels_; ++channel_ix) {
    ChannelParameters& parameters = channel_parameters_[channel_ix];
    // Each channel is analysed on its own signal at channel 0's lags.
    if (channel_ix > 0) History(channel_ix, signal_length, audio_history);

    const int span = correlation_length + start_index + correlation_lags;
    const int max_abs = MaxAbs(&audio_history[signal_length - span], static_cast<size_t>(span - 1));
    const int32_t max_square = static_cast<int32_t>(std::min<int64_t>(
        static_cast<int64_t>(max_abs) * max_abs, std::numeric_limits<int32_t>::max()));
    // Bits of the largest product plus bits of the length, less 31, is the shift that keeps the
    // sum in 32 bits. A peak of 32767 needs 30 bits and a length of 480 needs 9, so the shift is
    // 8.
    int correlation_scale = (31 - KovraRtcSpl_NormW32(max_square)) + (31 - KovraRtcSpl_NormW32(correlation_length)) - 31;
    correlation_scale = std::max(0, correlation_scale);

    int32_t correlation[24 * 6 + 1];
    const int num_lags = std::min(correlation_lags, static_cast<int>(sizeof(correlation) / sizeof(correlation[0])));
    KovraRtcSpl_CrossCorrelation(correlation, &audio_history[signal_length - correlation_length],
                                 &audio_history[signal_length - correlation_length - start_index],
                                 correlation_length, num_lags, correlation_scale, -1);
    int best = 0;
    for (int i = 1; i < num_lags; ++i)
      if (correlation[i] > correlation[best]) best = i;
    const int32_t max_correlation = correlation[best];
    // Turns the array index into a lag in samples.
    best += start_index;

    const int32_t energy1 = KovraRtcSpl_DotProductWithScale(
        &audio_history[signal_length - correlation_length],
        &audio_history[signal_length - correlation_length], correlation_length,
        correlation_scale);
    const int32_t energy2 = KovraRtcSpl_DotProductWithScale(
        &audio_history[signal_length - correlation_length - best],
        &audio_history[signal_length - correlation_length - best], correlation_length,
        correlation_scale);
    int16_t correlation_coefficient = 0;
    if (energy1 > 0 && energy2 > 0) {
      int energy1_scale = std::max(16 - KovraRtcSpl_NormW32(energy1), 0);
      const int energy2_scale = std::max(16 - KovraRtcSpl_NormW32(energy2), 0);
      // The square root halves the combined shift, so the sum of the two scales must be even to be
      // undone exactly below.
      if ((energy1_scale + energy2_scale) & 1) energy1_scale += 1;
      const int32_t scaled_energy1 = static_cast<int16_t>(energy1 >> energy1_scale);
      const int32_t scaled_energy2 = static_cast<int16_t>(energy2 >> energy2_scale);
      const int16_t sqrt_energy_product =
          static_cast<int16_t>(KovraRtcSpl_SqrtFloor(scaled_energy1 * scaled_energy2));
      // Shifting by 14 less half the energy scales makes the quotient Q14. The result is capped at
      // 16384, as rounding can push it above 1.0.
      const int32_t corr = DspHelper::ShiftLeftOrRight(max_correlation, 14 - (energy1_scale + energy2_scale) / 2);
      if (sqrt_energy_product > 0) {
        correlation_coefficient = static_cast<int16_t>(
            std::min(16384, KovraRtcSpl_DivW32W16(corr, sqrt_energy_product)));
      }
    }

    // The two expand vectors: the last period and the one before it, the
    // second scaled to the first's amplitude.
    const size_t expansion_length = static_cast<size_t>(max_lag_) + overlap_length_;
    const int16_t* vector1 = &audio_history[signal_length - expansion_length];
    const int16_t* vector2 = vector1 - distortion_lag;
    const int32_t vec_energy1 = KovraRtcSpl_DotProductWithScale(
        vector1, vector1, static_cast<int>(expansion_length), correlation_scale);
    const int32_t vec_energy2 = KovraRtcSpl_DotProductWithScale(
        vector2, vector2, static_cast<int>(expansion_length), correlation_scale);
    int16_t amplitude_ratio;
    parameters.expand_vector0.Clear();
    parameters.expand_vector0.PushBack(vector1, expansion_length);
    parameters.expand_vector1.Clear();
    // Energies within a factor of 4 mean amplitudes within a factor of 2; beyond that the two
    // periods are too different to blend.
    if (vec_energy1 / 4 < vec_energy2 && vec_energy2 / 4 < vec_energy1) {
      const int scale2 = std::max(16 - KovraRtcSpl_NormW32(vec_energy2), 0);
      // The 13 bits between the two scales make energy_ratio Q13; shifted by 13 more it is Q26,
      // and its root is the amplitude ratio in Q13. Equal energies give 8192, and a newer period
      // with nearly four times the energy gives almost 16384.
      const int scale1 = scale2 - 13;
      const int32_t num = scale1 >= 0 ? vec_energy1 >> scale1
                                      : static_cast<int32_t>(static_cast<uint32_t>(vec_energy1) << -scale1);
      const int16_t den = static_cast<int16_t>(vec_energy2 >> scale2);
      const int32_t energy_ratio = den > 0 ? KovraRtcSpl_DivW32W16(num, den) : 0;
      amplitude_ratio = static_cast<int16_t>(KovraRtcSpl_SqrtFloor(energy_ratio << 13));
      int16_t scaled[kMaxVector];
      for (size_t i = 0; i < expansion_length; ++i)
        scaled[i] = static_cast<int16_t>((vector2[i] * amplitude_ratio + 4096) >> 13);
      parameters.expand_vector1.PushBack(scaled, expansion_length);
    } else {
      // The newer period stands in for the older one, so blending changes nothing. The ratio is
      // set to its limit, 2.0 for a rise and 0.5 for a fall or when the older period has no
      // energy.
      parameters.expand_vector1.PushBack(vector1, expansion_length);
      amplitude_ratio = (vec_energy2 != 0 && vec_energy1 / 4 >= vec_energy2) ? 16384 : 4096;
    }

    // The three lags the concealment steps through.
    if (distortion_lag == correlation_lag) {
      expand_lags_[0] = expand_lags_[1] = expand_lags_[2] = static_cast<size_t>(distortion_lag);
    } else {
      // Lags of 80 and 83 give 80, 81 and 82; the third is rounded towards the correlation lag.
      expand_lags_[0] = static_cast<size_t>(distortion_lag);
      expand_lags_[1] = static_cast<size_t>((distortion_lag + correlation_lag) / 2);
      expand_lags_[2] = static_cast<size_t>(distortion_lag > correlation_lag
                                                ? (distortion_lag + correlation_lag - 1) / 2
                                                : (distortion_lag + correlation_lag + 1) / 2);
    }

    // Unvoiced part: a 6th-order LPC fit of the last 20 ms.
    const int lpc_length = kLpcAnalysisLength * fs_mult_;
    const int16_t* lpc_signal = &audio_history[signal_length - lpc_length];
    const int lpc_max = MaxAbs(lpc_signal, static_cast<size_t>(lpc_length));
    // Loud signals are scaled before summing: a peak of 32767 gives 7, while a peak of 1000 gives
    // 2 * -5 + 7 = -3, which is raised to 0.
    int lpc_scale = std::max(2 * std::min(16 - KovraRtcSpl_NormW32(lpc_max), 0) + 7, 0);
    int64_t auto_correlation64[kUnvoicedLpcOrder + 1];
    for (int lag = 0; lag <= kUnvoicedLpcOrder; ++lag) {
      int64_t sum = 0;
      for (int k = lag; k < lpc_length; ++k)
        sum += (static_cast<int32_t>(lpc_signal[k]) * lpc_signal[k - lag]) >> lpc_scale;
      auto_correlation64[lag] = sum;
    }
    // Long loud histories at 48 kHz would overflow 32 bits: scale down more.
    int extra = 0;
    while ((auto_correlation64[0] >> extra) > std::numeric_limits<int32_t>::max()) ++extra;
    int32_t auto_correlation[kUnvoicedLpcOrder + 1];
    for (int lag = 0; lag <= kUnvoicedLpcOrder; ++lag)
      auto_correlation[lag] = static_cast<int32_t>(auto_correlation64[lag] >> extra);
    if (auto_correlation[0] > 0) {
      int16_t reflection[kUnvoicedLpcOrder];
      const int16_t stability = KovraRtcSpl_LevinsonDurbin(auto_correlation, parameters.ar_filter,
                                                           reflection, kUnvoicedLpcOrder);
      // In Q12 the set 4096, 0, 0 and so on passes the noise through unshaped. It replaces a
      // filter reported as unstable, whose recursion could grow without bound.
      if (stability != 1) {
        parameters.ar_filter[0] = 4096;
        for (int i = 1; i <= kUnvoicedLpcOrder; ++i) parameters.ar_filter[i] = 0;
      }
    }

    // The excitation is made once and reused for the other channels. A distortion lag of 30 asks
    // for 90 samples and one of 80 for 110.
    if (channel_ix == 0) {
      const size_t noise_length = std::min<size_t>(
          distortion_lag < 40 ? 2 * distortion_lag + 30 : distortion_lag + 30, kRandomLength);
      if (noise_length <= RandomVector::kRandomTableSize) {
        memcpy(random_vector, RandomVector::kRandomTable, sizeof(int16_t) * noise_length);
      } else {
        memcpy(random_vector, RandomVector::kRandomTable,
               sizeof(int16_t) * RandomVector::kRandomTableSize);
        random_vector_->IncreaseSeedIncrement(2);
        random_vector_->Generate(noise_length - RandomVector::kRandomTableSize,
                                 &random_vector[RandomVector::kRandomTableSize]);
      }
    }

    // AR gain: the level of the last 16 ms filtered through the LPC inverse.
    memcpy(parameters.ar_filter_state, &audio_history[signal_length - kUnvoicedLpcOrder],
           sizeof(int16_t) * kUnvoicedLpcOrder);
    // The inverse filter uses the ar_filter computed above, so this must follow the LPC fit. It
    // removes the spectral shape, and the energy left over sets the noise level.
    int16_t unvoiced[128];
    KovraRtcSpl_FilterMAFastQ12(&audio_history[signal_length - 128], unvoiced,
                                parameters.ar_filter, kUnvoicedLpcOrder + 1, 128);
    // With a peak of 4000 the 128 squares sum to at most 2048000000, which fits in 32 bits
    // unscaled; louder signals are scaled by 4 bits.
    const int unvoiced_prescale = MaxAbs(unvoiced, 128) > 4000 ? 4 : 0;
    int32_t unvoiced_energy =
        KovraRtcSpl_DotProductWithScale(unvoiced, unvoiced, 128, unvoiced_prescale);
    int unvoiced_scale = KovraRtcSpl_NormW32(unvoiced_energy) - 3;
    // The scale must be odd so that adding 7, for the 128 = 2^7 samples summed, gives an even
    // number that halves exactly under the square root.
    if ((unvoiced_scale & 1) == 0) unvoiced_scale += 1;
    unvoiced_energy = DspHelper::ShiftLeftOrRight(unvoiced_energy, unvoiced_scale);
    parameters.ar_gain = static_cast<int16_t>(KovraRtcSpl_SqrtFloor(unvoiced_energy));
    parameters.ar_gain_scale =
        static_cast<int16_t>(13 + (unvoiced_scale + 7 - unvoiced_prescale) / 2);

    // Voice mix factor from the correlation coefficient (Q14).
    if (correlation_coefficient > 7875) {
      const int32_t x1 = correlation_coefficient;
      const int32_t x2 = (x1 * x1) >> 14;
      const int32_t x3 = (x1 * x2) >> 14;
      int32_t v = (-5179 * 16384 + 19931 * x1 - 16422 * x2 + 5776 * x3) / 4096;
      v = std::max(0, std::min(16384, v));
      parameters.voice_mix_factor = static_cast<int16_t>(v);
    } else {
      parameters.voice_mix_factor = 0;
    }

    // Mute slope from the amplitude ratio of the last two periods (Q13).
    if (amplitude_ratio > 12288) {
      // The signal is rising (an onset): mute it quickly.
      const int32_t num = (amplitude_ratio - 8192) << 12;
      const int32_t den = (distortion_lag * amplitude_ratio) >> 8;
      const int32_t slope = den > 0 ? num / den : 0;
      parameters.mute_slope = static_cast<int16_t>(
          std::min<int32_t>(32767, amplitude_ratio > 14746 ? (slope + 1) / 2 : (slope + 4) / 8));
      parameters.onset = true;
    } else {
      // A ratio above 1.0 (8192) makes the numerator negative: scale by
      // multiplying, which is defined for negative values, unlike << .
      int32_t slope = KovraRtcSpl_DivW32W16((8192 - amplitude_ratio) * 128,
                                            static_cast<int16_t>(distortion_lag));
      // A voice mix of at most 0.8 fades by at least 0.005 per sample at 8 kHz. A more strongly
      // voiced signal whose ratio is above 0.98 is steady, so it starts with no slope.
      if (parameters.voice_mix_factor <= 13107) {
        slope = std::max<int32_t>(5243 / fs_mult_, slope);
      } else if (amplitude_ratio > 8028) {
        slope = 0;
      }
      parameters.mute_slope = static_cast<int16_t>(std::max(0, std::min(32767, slope)));
      parameters.onset = false;
    }
  }
}

// buffer receives the filter memory followed by the noise, so it needs room for both. Without an
// initialised noise model it is zeroed, and the caller's addition then changes nothing. The last
// outputs become the new state, so num_noise_samples must be at least the filter order.
void Expand::GenerateBackgroundNoise(const int16_t* random_vector, size_t channel,
                                     int mute_slope, bool too_many_expands,
                                     size_t num_noise_samples, int16_t* buffer) {
  constexpr size_t kNoiseLpcOrder = BackgroundNoise::kMaxLpcOrder;
  int16_t* noise = buffer + kNoiseLpcOrder;
  if (background_noise_ == nullptr || !background_noise_->initialized()) {
    memset(buffer, 0, sizeof(int16_t) * (kNoiseLpcOrder + num_noise_samples));
    return;
  }
  memcpy(buffer, background_noise_->FilterState(channel), sizeof(int16_t) * kNoiseLpcOrder);
  const int16_t scale_shift = background_noise_->ScaleShift(channel);
  const int32_t dc_offset = scale_shift > 1 ? 1 << (scale_shift - 1) : 0;
  int16_t scaled[kMaxVector];
  KovraRtcSpl_AffineTransformVector(scaled, random_vector, background_noise_->Scale(channel),
                                    dc_offset, scale_shift, static_cast<int>(num_noise_samples));
  KovraRtcSpl_FilterARFastQ12(scaled, noise, background_noise_->Filter(channel),
                              static_cast<int>(kNoiseLpcOrder + 1),
                              static_cast<int>(num_noise_samples));
  // Saved before the level is changed below, so the next stretch continues from full-level outputs
  // and not from muted ones.
  background_noise_->SetFilterState(channel, &noise[num_noise_samples - kNoiseLpcOrder],
                                    kNoiseLpcOrder);

  int16_t bgn_mute_factor = background_noise_->MuteFactor(channel);
  const BackgroundNoise::BackgroundNoiseMode mode = background_noise_->mode();
  if (mode == BackgroundNoise::kBgnFade && too_many_expands && bgn_mute_factor > 0) {
    // The slope is roughly -2^18 / fs_hz_, halving as the rate doubles, so the fade lasts about as
    // long at each rate.
    int16_t slope = -5;
    if (fs_hz_ == 8000) slope = -32;
    else if (fs_hz_ == 16000) slope = -16;
    else if (fs_hz_ == 32000) slope = -8;
    DspHelper::UnmuteSignal(noise, num_noise_samples, &bgn_mute_factor, slope, noise);
  } else if (bgn_mute_factor < 16384) {
    // Here the level is held: after an analysis kBgnOff stays at 0, and a finished fade stays
    // silent. Otherwise the factor climbs by the concealment's own mute slope, so the noise takes
    // over as the concealment falls.
    if (stop_muting_ || mode == BackgroundNoise::kBgnOff ||
        (mode == BackgroundNoise::kBgnFade && too_many_expands)) {
      for (size_t i = 0; i < num_noise_samples; ++i)
        noise[i] = static_cast<int16_t>((noise[i] * bgn_mute_factor + 8192) >> 14);
    } else {
      DspHelper::UnmuteSignal(noise, num_noise_samples, &bgn_mute_factor,
                              static_cast<int16_t>(mute_slope), noise);
    }
  }
  // Stored per channel so that the next stretch starts at the level where this one ended.
  background_noise_->SetMuteFactor(channel, bgn_mute_factor);
}

// The caller owns the returned object.
Expand* ExpandFactory::Create(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
                              RandomVector* random_vector, int fs, size_t num_channels) const {
  return new Expand(background_noise, sync_buffer, random_vector, fs, num_channels);
}

}  // namespace KovraRTC
