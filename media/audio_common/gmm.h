// Likelihood of a feature vector under a Gaussian mixture, used by the
// pitch-based voice activity detector.
#pragma once

namespace KovraRTC {

struct GmmParameters {
  // One per mixture, added to the exponent (log weight).
  const double* weight;
  // dimension values per mixture.
  const double* mean;
  // dimension x dimension values per mixture, row by row.
  const double* covar_inverse;
  int dimension;
  int num_mixtures;
};

// Sum over the mixtures of exp(w - 0.5 (x - mean)' C (x - mean)). -1 for a
// dimension above 10 (the detector's feature vectors are shorter); 0 for no
// mixtures.
double EvaluateGmm(const double* x, const GmmParameters& gmm_parameters);

}  // namespace KovraRTC
