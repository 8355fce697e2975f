// Fixed-point analysis routines of the RUVA core encoder.
#pragma once

#include <cstdint>

// Normalised line spectral frequencies (Q15, 0 .. 32767, increasing) of
// the prediction filter 1 - sum a[k] z^-(k+1), coefficients a in Q16 and d
// even (at most 16). Roots are searched on the 128-interval cosine grid
// with three bisection steps and a linear last step; when not all d roots
// are found, a (in place) is bandwidth-expanded by 65536 - (10 + i) i for
// i = 1 .. 30 and searched again; after that the NLSFs are evenly spaced,
// (k + 1) x (32768 / (d + 1)).
void RUVA_A2NLSF(int32_t* NLSF_Q15, int32_t* a_Q16, int d);

// Burg's method over nb_subfr windows of subfr_length samples each (laid
// out one after the other in x), order D (at most 16), in integers: errors
// kept at 2^8 times the input, 64-bit correlations, reflection
// coefficients in Q30. WhiteNoiseFrac_Q32 of the windows' energy is added
// to every stage's denominator as white-noise conditioning. A_Q16 gets the
// prediction coefficients (prediction = sum A[k] x[n - 1 - k]); the
// residual energy of the last stage is res_nrg x 2^-res_nrg_Q.
void RUVA_burg_modified(int32_t* res_nrg, int* res_nrg_Q, int32_t* A_Q16, const int16_t* x, int subfr_length,
                        int nb_subfr, int32_t WhiteNoiseFrac_Q32, int D);
