// Gaussian mixture tables of the pitch-based voice detector.
#pragma once

namespace KovraRTC {

// Shared by both mixtures: 12 Gaussians over vectors of three values. Each inverse covariance is a
// full 3 x 3 matrix, so the feature order must match in means and matrices.
enum { kPitchVadGmmMixtures = 12, kPitchVadGmmDim = 3 };

extern const double kNoiseGmmWeights[kPitchVadGmmMixtures];
extern const double kNoiseGmmMean[kPitchVadGmmMixtures][kPitchVadGmmDim];
extern const double kNoiseGmmCovarInverse[kPitchVadGmmMixtures][kPitchVadGmmDim][kPitchVadGmmDim];
extern const double kVoiceGmmWeights[kPitchVadGmmMixtures];
extern const double kVoiceGmmMean[kPitchVadGmmMixtures][kPitchVadGmmDim];
extern const double kVoiceGmmCovarInverse[kPitchVadGmmMixtures][kPitchVadGmmDim][kPitchVadGmmDim];

}  // namespace KovraRTC
