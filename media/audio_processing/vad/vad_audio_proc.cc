/*
 * Turns 10 ms chunks of 16 kHz audio into features for 30 ms blocks. ExtractFeatures high-pass
 * filters each chunk into a buffer that starts with 80 older samples; the third chunk triggers the
 * level check, then pitch analysis and the spectral peak search. ResetBuffer then carries the tail
 * over to the next block. Filter, pitch and filterbank states live on between blocks, so one
 * object serves one stream, in order.
 */
#include "media/audio_processing/vad/vad_audio_proc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/signal_analysis/lpc_analysis.h"
#include "media/signal_analysis/pitch_analysis_init.h"
#include "media/signal_analysis/pitch_parameters.h"
#include "media/signal_analysis/pre_filterbank.h"
#include "media/audio_processing/vad/pitch_estimator.h"
#include "media/audio_processing/vad/pole_zero_filter.h"
#include "media/base/common_audio/rdft.h"

namespace KovraRTC {

namespace {

// The numerator sums to 0.000004 and the denominator to 0.000458, so a constant offset passes with
// a gain of only about 0.009.
const float kCoeffNumerator[3] = {0.974827f, -1.949650f, 0.974827f};
const float kCoeffDenominator[3] = {1.0f, -1.971999f, 0.972457f};
const int kSampleRateHz = 16000;
const double kFrequencyResolution = kSampleRateHz / 512.0;  // 31.25 Hz
const double kSilenceRms = 5.0;

// sin(pi n / 239) and 0.985^k, computed once at the stored precision.
struct AnalysisTables {
  double lpc_window[240];
  double corr_weight[17];
  AnalysisTables() {
    for (int n = 0; n < 240; ++n) {
      lpc_window[n] = std::round(std::sin(M_PI * n / 239.0) * 1e8) / 1e8;
    }
    for (int k = 0; k < 17; ++k) corr_weight[k] = std::round(std::pow(0.985, k) * 1e6) / 1e6;
  }
};
const AnalysisTables& SharedAnalysisTables() {
  // Built on first use; the language guarantees a single initialisation even when threads race
  // here.
  static const AnalysisTables tables;
  return tables;
}

}  // namespace

VadAudioProc::VadAudioProc()
    : audio_buffer_(),
      num_buffer_samples_(kNumPastSignalSamples),
      log_old_gain_(-2),
      old_lag_(50),
      pitch_analysis_handle_(new PitchAnalysisState),
      pre_filter_handle_(new PreFilterBankState),
      high_pass_filter_(PoleZeroFilter::Create(kCoeffNumerator, 2, kCoeffDenominator, 2)) {
  // Build the transform's tables once.
  ip_[0] = 0;
  ip_[1] = 0;
  float scratch[kDftSize] = {};
  // The zeroed ip_ makes this call fill ip_ and w_fft_, which FindFirstSpectralPeaks passes again
  // for its transforms. The transformed scratch data is discarded.
  KovraRtc_rdft(kDftSize, 1, scratch, ip_, w_fft_);
  KovraRtcIsac_InitPreFilterbank(pre_filter_handle_.get());
  KovraRtcIsac_InitPitchAnalysis(pitch_analysis_handle_.get());
}

VadAudioProc::~VadAudioProc() {}

void VadAudioProc::ResetBuffer() {
  // Moves samples 480..559 to 0..79. The ranges don't overlap, so memcpy is allowed.
  std::memcpy(audio_buffer_, &audio_buffer_[kNumSamplesToProcess],
              sizeof(audio_buffer_[0]) * kNumPastSignalSamples);
  num_buffer_samples_ = kNumPastSignalSamples;
}

int VadAudioProc::ExtractFeatures(const int16_t* frame, size_t length, AudioFeatures* features) {
  features->num_frames = 0;
  if (length != kNumSubframeSamples) return -1;
  // Writes at 80, 240 and 400 in turn, which fills the buffer to exactly 560. The length test
  // comes first, so a rejected chunk leaves the filter history untouched.
  if (high_pass_filter_->Filter(frame, kNumSubframeSamples, &audio_buffer_[num_buffer_samples_]) != 0) {
    return -1;
  }
  num_buffer_samples_ += kNumSubframeSamples;
  if (num_buffer_samples_ < kBufferLength) return 0;

  features->num_frames = kNum10msSubframes;
  features->silence = false;
  Rms(features->rms, kMaxNumFrames);
  for (size_t i = 0; i < kNum10msSubframes; ++i) {
    if (features->rms[i] < kSilenceRms) {
      // Too quiet for a meaningful pitch; the caller gives it a low
      // probability.
      features->silence = true;
      // One quiet subframe is enough to end the block here, with rms filled but the pitch and peak
      // arrays not written. The reset is still needed: without it the next chunk would be written
      // past the end of the buffer.
      ResetBuffer();
      return 0;
    }
  }
  PitchAnalysis(features->log_pitch_gain, features->pitch_lag_hz, kMaxNumFrames);
  FindFirstSpectralPeaks(features->spectral_peak, kMaxNumFrames);
  ResetBuffer();
  return 0;
}

void VadAudioProc::SubframeCorrelation(double* corr, size_t length_corr, size_t subframe_index) {
  const size_t kWindowLength = 240;
  double windowed[kWindowLength];
  // Windows start at 0, 160 and 320, each covering the 80 samples before its subframe and the 160
  // of the subframe itself. The last one ends at 560, the buffer's end.
  const size_t offset = subframe_index * kNumSubframeSamples;
  for (size_t n = 0; n < kWindowLength; ++n) {
    windowed[n] = audio_buffer_[offset + n] * SharedAnalysisTables().lpc_window[n];
  }
  KovraRtcIsac_AutoCorr(corr, windowed, (int)kWindowLength, (int)(length_corr - 1));
}

void VadAudioProc::GetLpcPolynomials(double* lpc, size_t length_lpc) {
  (void)length_lpc;
  double corr[kLpcOrder + 1];
  double reflec_coeff[kLpcOrder];
  for (size_t i = 0, offset_lpc = 0; i < kNum10msSubframes; ++i, offset_lpc += kLpcOrder + 1) {
    SubframeCorrelation(corr, kLpcOrder + 1, i);
    // Raising lag 0 by 0.01 % acts like a faint noise floor and keeps the recursion well
    // conditioned. The weights below then fade the higher lags, down to about 0.785 at lag 16,
    // which smooths the envelope.
    corr[0] *= 1.0001;
    for (size_t k = 0; k < kLpcOrder + 1; ++k) corr[k] *= SharedAnalysisTables().corr_weight[k];
    KovraRtcIsac_LevDurb(&lpc[offset_lpc], reflec_coeff, corr, (int)kLpcOrder);
  }
}

void VadAudioProc::FindFirstSpectralPeaks(double* f_peak, size_t length_f_peak) {
  (void)length_f_peak;
  double lpc[kNum10msSubframes * (kLpcOrder + 1)];
  GetLpcPolynomials(lpc, kNum10msSubframes * (kLpcOrder + 1));
  float data[kDftSize];
  for (size_t i = 0; i < kNum10msSubframes; ++i) {
    // The 17 coefficients are padded with zeros to 512 points. This gives the spectrum of the
    // prediction filter, the inverse of the envelope, so a minimum of its power is a peak of the
    // envelope.
    std::memset(data, 0, sizeof(data));
    for (size_t n = 0; n < kLpcOrder + 1; ++n) data[n] = (float)lpc[i * (kLpcOrder + 1) + n];
    KovraRtc_rdft(kDftSize, 1, data, ip_, w_fft_);
    auto power = [&](size_t k) -> double {
      // Bins 0 and 256 are purely real, and the transform packs them into data[0] and data[1].
      if (k == 0) return (double)data[0] * data[0];
      if (k == kDftSize / 2) return (double)data[1] * data[1];
      return (double)data[2 * k] * data[2 * k] + (double)data[2 * k + 1] * data[2 * k + 1];
    };
    size_t index_peak = 0;
    double offset = 0;
    bool found = false;
    // Searches upwards and stops at the first strict minimum, so the lowest-frequency peak wins.
    for (size_t k = 2; k < kDftSize / 2; ++k) {
      const double prev = power(k - 2), cur = power(k - 1), next = power(k);
      if (cur < prev && cur < next) {
        index_peak = k - 1;
        // Vertex of the parabola through the inverted powers.
        const double ip = 1.0 / std::max(prev, 1e-30), ic = 1.0 / std::max(cur, 1e-30),
                     in = 1.0 / std::max(next, 1e-30);
        const double den = in + ip - 2 * ic;
        // Shifts the peak towards the stronger neighbour. With ip = 2, ic = 4 and in = 3, den is
        // -3 and the offset 0.167; at bin 10 that gives 10.167 * 31.25, about 317.7 Hz.
        offset = den != 0 ? -0.5 * (in - ip) / den : 0.0;
        offset = std::min(0.999, std::max(-0.999, offset));
        found = true;
        break;
      }
    }
    if (!found) {
      const double p255 = power(kDftSize / 2 - 1);
      index_peak =
          (p255 < power(kDftSize / 2 - 2) && p255 < power(kDftSize / 2)) ? kDftSize / 2 : 0;
      offset = 0;
    }
    f_peak[i] = (index_peak + offset) * kFrequencyResolution;
  }
}

void VadAudioProc::PitchAnalysis(double* log_pitch_gains, double* pitch_lags_hz, size_t length) {
  (void)length;
  // Only the lags and gains of the lookahead split's lower band are used:
  // neither the frame split nor the pre-filtered signal is made.
  double lower_la[kFrameLen], upper_la[kFrameLen];
  // Starts after the 80 carried samples, because they belong to the previous block.
  KovraRtcIsac_SplitAndFilterFloat(&audio_buffer_[kNumPastSignalSamples], nullptr, nullptr,
                                   lower_la, upper_la, pre_filter_handle_.get());
  double lags[4], gains[4];
  KovraRtcIsac_PitchAnalysis(lower_la, nullptr, pitch_analysis_handle_.get(), lags, gains);
  // The lags are in samples of the 8 kHz band.
  GetSubframesPitchParameters(8000, gains, lags, 4, (int)kNum10msSubframes,
                              &log_old_gain_, &old_lag_, log_pitch_gains, pitch_lags_hz);
}

void VadAudioProc::Rms(double* rms, size_t length_rms) {
  (void)length_rms;
  for (size_t i = 0; i < kNum10msSubframes; ++i) {
    // Skips the carried samples, so the level describes only the new 30 ms, after the high-pass
    // filter.
    const size_t offset = kNumPastSignalSamples + i * kNumSubframeSamples;
    double s = 0;
    for (size_t n = 0; n < kNumSubframeSamples; ++n) {
      s += (double)audio_buffer_[offset + n] * audio_buffer_[offset + n];
    }
    rms[i] = std::sqrt(s / kNumSubframeSamples);
  }
}

}  // namespace KovraRTC
