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
