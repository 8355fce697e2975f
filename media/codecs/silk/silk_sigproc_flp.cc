/*
 * Turns an autocorrelation into a linear predictor in two steps: Schur's recursion yields
 * reflection coefficients, and the step-up builds the predictor from them one order at a time.
 * Both work in double precision on stack arrays and keep no state.
 */
#include "media/codecs/silk/silk_sigproc_flp.h"

#include <cmath>

#include "media/codecs/silk/silk_sigproc_fix.h"

double SKP_Silk_schur_FLP(float* refl_coef, const double* auto_corr, int order) {
  double C[SKP_SILK_MAX_LPC_ORDER + 1][2];
  for (int k = 0; k <= order; k++) C[k][0] = C[k][1] = auto_corr[k];
  for (int k = 0; k < order; k++) {
    // The floor keeps the division finite for a silent input, where the numerators are 0 as well
    // and g becomes 0.
    const double den = std::fmax(C[0][1], 1e-9);
    double g = -C[k + 1][0] / den;
    if (g > 0.9999) g = 0.9999;
    if (g < -0.9999) g = -0.9999;
    refl_coef[k] = static_cast<float>(g);
    for (int n = 0; n < order - k; n++) {
      const double c0 = C[n + k + 1][0], c1 = C[n][1];
      C[n + k + 1][0] = c0 + c1 * g;
      C[n][1] = c1 + c0 * g;
    }
  }
  return C[0][1];
}

void SKP_Silk_k2a_FLP(float* A, const float* rc, int order) {
  double a[SKP_SILK_MAX_LPC_ORDER] = {0}, tmp[SKP_SILK_MAX_LPC_ORDER];
  for (int k = 0; k < order; k++) {
    for (int n = 0; n < k; n++) tmp[n] = a[n];
    // Reads the copy in tmp: updating in place would overwrite a[k - 1 - n] before its mirror term
    // has used it.
    for (int n = 0; n < k; n++) a[n] = tmp[n] + rc[k] * tmp[k - 1 - n];
    a[k] = -rc[k];
  }
  for (int k = 0; k < order; k++) A[k] = static_cast<float>(a[k]);
}
