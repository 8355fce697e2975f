#include "media/audio_processing/vad/pitch_based_vad.h"

#include <algorithm>

#include "media/audio_processing/vad/pitch_vad_gmm_tables.h"

namespace KovraRTC {

namespace {
const double kMinProbability = 0.01;
const double kMaxProbability = 0.99;
const double kInitialPriorProbability = 0.3;
const int kTransientWidthThreshold = 7;
const double kLowProbabilityThreshold = 0.2;

double LimitProbability(double p) {
  return std::min(kMaxProbability, std::max(kMinProbability, p));
}
}  // namespace

PitchBasedVad::PitchBasedVad()
    : p_prior_(kInitialPriorProbability),
      circular_buffer_(VadCircularBuffer::Create(kPosteriorHistorySize)) {
  noise_gmm_.dimension = kPitchVadGmmDim;
  noise_gmm_.num_mixtures = kPitchVadGmmMixtures;
  noise_gmm_.weight = kNoiseGmmWeights;
  noise_gmm_.mean = &kNoiseGmmMean[0][0];
  noise_gmm_.covar_inverse = &kNoiseGmmCovarInverse[0][0][0];

  voice_gmm_.dimension = kPitchVadGmmDim;
  voice_gmm_.num_mixtures = kPitchVadGmmMixtures;
  voice_gmm_.weight = kVoiceGmmWeights;
  voice_gmm_.mean = &kVoiceGmmMean[0][0];
  voice_gmm_.covar_inverse = &kVoiceGmmCovarInverse[0][0][0];
}

PitchBasedVad::~PitchBasedVad() {}

int PitchBasedVad::VoicingProbability(const AudioFeatures& features, double* p_combined) {
  if (p_combined == nullptr) return -1;
  double gmm_features[3];
  for (size_t n = 0; n < features.num_frames; n++) {
    gmm_features[0] = features.log_pitch_gain[n];
    gmm_features[1] = features.spectral_peak[n];
    gmm_features[2] = features.pitch_lag_hz[n];

    double pdf_features_given_voice = EvaluateGmm(gmm_features, voice_gmm_);
    double pdf_features_given_noise = EvaluateGmm(gmm_features, noise_gmm_);

    if (features.spectral_peak[n] < 200 || features.spectral_peak[n] > 2000 ||
        features.log_pitch_gain[n] < -2.0) {
      pdf_features_given_voice = 1e-12 * pdf_features_given_noise;
    } else if (features.log_pitch_gain[n] > -0.9) {
      pdf_features_given_noise = 1e-12 * pdf_features_given_voice;
    }

    const double denominator = pdf_features_given_voice * p_prior_ +
                               pdf_features_given_noise * (1 - p_prior_);
    // Features far from every mixture leave no evidence either way: keep
    // the prior.
    double p = denominator > 0 ? p_prior_ * pdf_features_given_voice / denominator : p_prior_;
    p = LimitProbability(p);

    p_combined[n] = p * p_combined[n] / (p * p_combined[n] + (1 - p) * (1 - p_combined[n]));

    if (UpdatePrior(p_combined[n]) < 0) return -1;
    p_prior_ = LimitProbability(p_prior_);
  }
  return 0;
}

int PitchBasedVad::UpdatePrior(double p) {
  circular_buffer_->Insert(p);
  if (circular_buffer_->RemoveTransient(kTransientWidthThreshold, kLowProbabilityThreshold) < 0) {
    return -1;
  }
  p_prior_ = circular_buffer_->Mean();
  return 0;
}

}  // namespace KovraRTC
