#include "media/audio_common/gmm.h"

#include <cmath>

namespace KovraRTC {

namespace {
const int kMaxDimension = 10;
}  // namespace

double EvaluateGmm(const double* x, const GmmParameters& gmm_parameters) {
  const int dimension = gmm_parameters.dimension;
  if (dimension > kMaxDimension) return -1;
  double sum = 0;
  double diff[kMaxDimension];
  for (int n = 0; n < gmm_parameters.num_mixtures; ++n) {
    const double* mean = gmm_parameters.mean + n * dimension;
    const double* c = gmm_parameters.covar_inverse + n * dimension * dimension;
    for (int i = 0; i < dimension; ++i) diff[i] = x[i] - mean[i];
    double quadratic = 0;
    for (int i = 0; i < dimension; ++i) {
      double row = 0;
      for (int j = 0; j < dimension; ++j) row += c[i * dimension + j] * diff[j];
      quadratic += diff[i] * row;
    }
    sum += std::exp(gmm_parameters.weight[n] - 0.5 * quadratic);
  }
  return sum;
}

}  // namespace KovraRTC
