// Features of the pitch-based voice detector per 30 ms at 16 kHz: log pitch
// gains, pitch frequencies, first spectral peaks of the LPC envelope and RMS
// values of the three 10 ms subframes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/signal_analysis/analysis_structs.h"

namespace KovraRTC {

class PoleZeroFilter;

enum { kMaxNumFrames = 4 };

struct AudioFeatures {
  double log_pitch_gain[kMaxNumFrames];
  double pitch_lag_hz[kMaxNumFrames];
  double spectral_peak[kMaxNumFrames];
  double rms[kMaxNumFrames];
  size_t num_frames;
  bool silence;
};

class VadAudioProc {
 public:
  VadAudioProc();
  ~VadAudioProc();

  // One 10 ms chunk of 160 samples (else -1). Every third chunk completes a
  // block and gives 3 frames of features, else 0 frames.
  int ExtractFeatures(const int16_t* audio_frame, size_t length, AudioFeatures* audio_features);

  static const size_t kDftSize = 512;
  static const size_t kNumSubframeSamples = 160;
  static const size_t kNumPastSignalSamples = 80;
  static const size_t kNum10msSubframes = 3;
  static const size_t kNumSamplesToProcess = kNum10msSubframes * kNumSubframeSamples;
  static const size_t kBufferLength = kNumPastSignalSamples + kNumSamplesToProcess;
  static const size_t kLpcOrder = 16;

 private:
  void PitchAnalysis(double* pitch_gains, double* pitch_lags_hz, size_t length);
  void SubframeCorrelation(double* corr, size_t length_corr, size_t subframe_index);
  void GetLpcPolynomials(double* lpc, size_t length_lpc);
  void FindFirstSpectralPeaks(double* f_peak, size_t length_f_peak);
  void Rms(double* rms, size_t length_rms);
  void ResetBuffer();

  float audio_buffer_[kBufferLength];
  size_t num_buffer_samples_;
  double log_old_gain_;
  double old_lag_;
  std::unique_ptr<PitchAnalysisState> pitch_analysis_handle_;
  std::unique_ptr<PreFilterBankState> pre_filter_handle_;
  std::unique_ptr<PoleZeroFilter> high_pass_filter_;
  size_t ip_[kDftSize];
  float w_fft_[kDftSize];
};

}  // namespace KovraRTC
