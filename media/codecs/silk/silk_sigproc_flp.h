// Floating-point LPC helpers of the SILK encoder analysis: Schur's
// recursion from an autocorrelation to reflection coefficients, and the
// step-up from reflection coefficients to prediction coefficients.
//
// Sign conventions: prediction is x^[n] = sum a[k] x[n - 1 - k]; a
// reflection coefficient carries Schur's sign, the negative of the partial
// correlation, so that a first-order predictor is a[0] = -rc[0].
#pragma once

// Reflection coefficients rc[0 .. order - 1] of the autocorrelation
// auto_corr[0 .. order] (order at most 16), each limited to magnitude
// 0.9999 so that the step-up always gives a stable filter; returns the
// residual energy of the order-"order" predictor (0 for a silent input).
double SKP_Silk_schur_FLP(float* refl_coef, const double* auto_corr, int order);

// Prediction coefficients A[0 .. order - 1] of the reflection coefficients
// rc (Schur's sign), order at most 16.
void SKP_Silk_k2a_FLP(float* A, const float* rc, int order);
