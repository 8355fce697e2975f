// Fixed-point helpers shared by the SILK encoder and decoder: log/linear
// conversion, the sigmoid, bandwidth expansion, NLSF to LPC conversion with
// stabilisation, prediction-gain tests and the synthesis and biquad filters.
// Qn marks a signed integer with n fraction bits.
#pragma once

#include <cstdint>

constexpr int SKP_SILK_MAX_LPC_ORDER = 16;

inline int16_t SKP_SAT16(int64_t a) {
  return static_cast<int16_t>(a > 32767 ? 32767 : (a < -32768 ? -32768 : a));
}
inline int32_t SKP_SAT32(int64_t a) {
  return static_cast<int32_t>(a > INT32_MAX ? INT32_MAX : (a < INT32_MIN ? INT32_MIN : a));
}
// (a x signed lower 16 bits of b) >> 16, and the accumulating form.
inline int32_t SKP_SMULWB(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * static_cast<int16_t>(b)) >> 16);
}
inline int32_t SKP_SMLAWB(int32_t c, int32_t a, int32_t b) { return c + SKP_SMULWB(a, b); }
inline int32_t SKP_SMULWW(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 16);
}
inline int32_t SKP_RSHIFT_ROUND(int32_t a, int s) {
  return s == 0 ? a : static_cast<int32_t>(((static_cast<int64_t>(a) >> (s - 1)) + 1) >> 1);
}
inline int SKP_Silk_CLZ32(uint32_t x) { return x == 0 ? 32 : __builtin_clz(x); }

// 128 x log2(inLin) for inLin > 0, with a quadratic correction of the
// fractional part; 0 for inLin <= 0.
int32_t SKP_Silk_lin2log(int32_t inLin);
// 2^(inLog_Q7 / 128); 0 below 0, the largest 32-bit value from 3967 up.
int32_t SKP_Silk_log2lin(int32_t inLog_Q7);
// Sigmoid of a Q5 argument in Q15.
int32_t SKP_Silk_sigm_Q15(int32_t in_Q5);
// Square root, about 5 % accurate; 0 for inputs <= 0.
int32_t SKP_Silk_SQRT_APPROX(int32_t x);
// Energy of a vector, right-shifted so that it fits 31 bits.
void SKP_Silk_sum_sqr_shift(int32_t* energy, int* shift, const int16_t* x, int len);

// Multiplies coefficient i by chirp^(i + 1) (chirp in Q16).
void SKP_Silk_bwexpander(int16_t* ar_Q12, int d, int32_t chirp_Q16);
void SKP_Silk_bwexpander_32(int32_t* ar_Q16, int d, int32_t chirp_Q16);

// NLSFs in Q15 (0 .. 32767, increasing) to prediction coefficients in Q12
// (prediction = sum a[k] y[n - 1 - k]); d even, at most 16.
void SKP_Silk_NLSF2A(int16_t* a_Q12, const int32_t* NLSF_Q15, int d);
// As above, then bandwidth-expanded until the filter is stable (all zero
// when it never becomes so).
void SKP_Silk_NLSF2A_stable(int16_t* a_Q12, const int32_t* NLSF_Q15, int d);
// 1 when the Q12 filter is unstable, else 0 with the inverse prediction gain
// in Q30.
int SKP_Silk_LPC_inverse_pred_gain(int32_t* invGain_Q30, const int16_t* A_Q12, int order);
// Spaces the NLSFs at least NDeltaMin_Q15 apart (L + 1 spacings).
void SKP_Silk_NLSF_stabilize(int32_t* NLSF_Q15, const int32_t* NDeltaMin_Q15, int L);
// out = x1 + ifact_Q2 x (x2 - x1) / 4.
void SKP_Silk_interpolate(int32_t* xi, const int32_t* x0, const int32_t* x1, int ifact_Q2, int d);

// Second-order filter with b in Q28 and a (without its leading 1) in Q28,
// saturating 16-bit output; S_Q24 holds two values in Q24 of the output.
void SKP_Silk_biquad_alt(const int16_t* in, const int32_t* B_Q28, const int32_t* A_Q28,
                         int64_t* S_Q24, int16_t* out, int len);
