#include "media/audio_coding/jitter_buffer/playout/normal.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "media/audio_coding/jitter_buffer/decoders/audio_decoder.h"
#include "media/audio_coding/jitter_buffer/playout/background_noise.h"
#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"
#include "media/audio_coding/jitter_buffer/playout/dsp_helper.h"
#include "media/audio_coding/jitter_buffer/playout/expand.h"
#include "media/audio_coding/neteq/comfort_noise_codec.h"
#include "media/base/signal_processing/signal_processing.h"

namespace KovraRTC {

namespace {

// Shift left for positive counts and right for negative ones.
int64_t ShiftBy(int64_t value, int shift) {
  return shift >= 0 ? value * (int64_t{1} << shift) : value >> -shift;
}

}  // namespace

void Normal::FadeFrom(AudioVector* signal, const int16_t* source, size_t fade_length,
                      int fade_step) const {
  int fraction = fade_step;
  for (size_t i = 0; i < fade_length && i < signal->Size(); ++i) {
    // The fraction stops at 32 (unity): at 48 kHz it would otherwise reach
    // 48/32 and amplify the first samples past the 16-bit range.
    const int f = std::min(fraction, 32);
    (*signal)[i] = DspHelper::Saturate((f * (*signal)[i] + (32 - f) * source[i] + 8) >> 5);
    fraction += fade_step;
  }
}

int Normal::Process(const int16_t* input, size_t length, Modes last_mode,
                    int16_t* external_mute_factor_array, AudioMultiVector* output) {
  if (length == 0 || input == nullptr || output == nullptr) {
    if (output != nullptr) output->Clear();
    return 0;
  }
  output->Clear();
  output->PushBackInterleaved(input, length);
  const size_t channels = output->Channels();
  const int fs_mult = std::max(1, fs_hz_ / 8000);
  const int fs_shift = 30 - KovraRtcSpl_NormW32(fs_mult);
  const int fade_step = 4 >> fs_shift;
  const size_t fade_length = static_cast<size_t>(8 * fs_mult);

  if (last_mode == kModeRfc3389Cng) {
    AudioDecoder* cng_decoder =
        decoder_database_ != nullptr ? decoder_database_->GetActiveCngDecoder() : nullptr;
    for (size_t channel_ix = 0; channel_ix < channels; ++channel_ix) {
      external_mute_factor_array[channel_ix] = 16384;
      AudioVector& signal = (*output)[channel_ix];
      std::vector<int16_t> source(std::max<size_t>(fade_length, 48), 0);
      if (cng_decoder != nullptr && cng_decoder->state() != nullptr) {
        // Runs the noise generator on so it stays in step; the fade itself
        // starts from silence.
        int16_t cng_output[48];
        KovraRtcCng_Generate(static_cast<CNG_dec_inst*>(cng_decoder->state()), cng_output, 48,
                             0);
      } else {
        for (size_t i = 0; i < fade_length && i < signal.Size(); ++i) source[i] = signal[i];
      }
      FadeFrom(&signal, source.data(), fade_length, fade_step);
    }
  } else if (last_mode == kModeExpand && expand_ != nullptr) {
    expand_->SetParametersForNormalAfterExpand();
    AudioMultiVector expanded(channels);
    expand_->Process(&expanded);
    expand_->Reset();
    for (size_t channel_ix = 0; channel_ix < channels; ++channel_ix) {
      AudioVector& signal = (*output)[channel_ix];
      int32_t mute_factor = (static_cast<int32_t>(external_mute_factor_array[channel_ix]) *
                             expand_->MuteFactor(channel_ix)) >> 14;
      const size_t length_per_channel = length / channels;
      int peak = 0;
      for (size_t i = 0; i < length_per_channel; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(signal[i])));
      const size_t energy_length = std::min<size_t>(static_cast<size_t>(64 * fs_mult),
                                                    length_per_channel);
      const int32_t peak_square = static_cast<int32_t>(
          std::min<int64_t>(static_cast<int64_t>(peak) * peak, std::numeric_limits<int32_t>::max()));
      const int norm_peak = peak_square == 0 ? 0 : KovraRtcSpl_NormW32(peak_square);
      const int scaling = std::max(0, 6 + fs_shift - norm_peak);
      int64_t energy = 0;
      for (size_t i = 0; i < energy_length; ++i)
        energy += (static_cast<int32_t>(signal[i]) * signal[i]) >> scaling;
      const int64_t divisor = static_cast<int64_t>(energy_length) >> scaling;
      energy = divisor != 0 ? energy / divisor : 0;
      const int32_t energy32 =
          static_cast<int32_t>(std::min<int64_t>(energy, std::numeric_limits<int32_t>::max()));
      int32_t candidate = 16384;
      const int32_t noise_energy = background_noise_.Energy(channel_ix);
      if (energy32 != 0 && energy32 > noise_energy) {
        // sh can be negative for a large energy: shift right then, in 64 bits.
        const int sh = KovraRtcSpl_NormW32(energy32) - 16;
        const int64_t numerator = ShiftBy(noise_energy, sh + 14);
        const int16_t denominator = static_cast<int16_t>(ShiftBy(energy32, sh));
        int64_t ratio = denominator > 0 ? numerator / denominator : 0;
        ratio = std::min<int64_t>(std::max<int64_t>(ratio, 0), int64_t{1} << 16);
        candidate = KovraRtcSpl_SqrtFloor(static_cast<int32_t>(ratio << 14));
      }
      if (candidate > mute_factor) mute_factor = std::min<int32_t>(candidate, 16384);
      const int increment = 64 / fs_mult;
      for (size_t i = 0; i < length_per_channel; ++i) {
        signal[i] = static_cast<int16_t>((signal[i] * mute_factor + 8192) >> 14);
        mute_factor = std::min<int32_t>(mute_factor + increment, 16384);
      }
      external_mute_factor_array[channel_ix] = static_cast<int16_t>(mute_factor);
      std::vector<int16_t> source(fade_length, 0);
      const AudioVector& expanded_channel = expanded[channel_ix];
      for (size_t i = 0; i < fade_length && i < expanded_channel.Size(); ++i)
        source[i] = expanded_channel[i];
      FadeFrom(&signal, source.data(), fade_length, fade_step);
    }
  } else if (external_mute_factor_array[0] < 16384) {
    const int increment = 64 / fs_mult;
    const size_t length_per_channel = output->Size();
    for (size_t i = 0; i < length_per_channel; ++i) {
      for (size_t channel_ix = 0; channel_ix < channels; ++channel_ix) {
        int32_t mute_factor = external_mute_factor_array[channel_ix];
        AudioVector& signal = (*output)[channel_ix];
        signal[i] = static_cast<int16_t>((signal[i] * mute_factor + 8192) >> 14);
        external_mute_factor_array[channel_ix] =
            static_cast<int16_t>(std::min<int32_t>(mute_factor + increment, 16384));
      }
    }
  }
  return static_cast<int>(length);
}

}  // namespace KovraRTC
