#include "media/codecs/silk/silk_sigproc_fix.h"

#include <cstdlib>

#include "media/codecs/silk/silk_tables.h"

int32_t SKP_Silk_lin2log(int32_t inLin) {
  if (inLin <= 0) return 0;
  const int lz = SKP_Silk_CLZ32(static_cast<uint32_t>(inLin));
  const int msb = 31 - lz;
  // The seven bits below the leading one.
  const int32_t frac_Q7 =
      msb >= 7 ? (inLin >> (msb - 7)) & 0x7F : (inLin << (7 - msb)) & 0x7F;
  return frac_Q7 + ((frac_Q7 * (128 - frac_Q7) * 179) >> 16) + (msb << 7);
}

int32_t SKP_Silk_log2lin(int32_t inLog_Q7) {
  if (inLog_Q7 < 0) return 0;
  if (inLog_Q7 >= 3967) return INT32_MAX;
  int32_t out = 1 << (inLog_Q7 >> 7);
  const int32_t frac_Q7 = inLog_Q7 & 0x7F;
  const int32_t corr = frac_Q7 + ((frac_Q7 * (128 - frac_Q7) * -174) >> 16);
  if (inLog_Q7 < 2048) {
    out += (out * corr) >> 7;
  } else {
    out += (out >> 7) * corr;
  }
  return out;
}

int32_t SKP_Silk_sigm_Q15(int32_t in_Q5) {
  // Six segments of width 1.0 (32 in Q5): value and slope at each start.
  static const int32_t kLut[6] = {16384, 23955, 28861, 31213, 32178, 32548};
  static const int32_t kSlope[6] = {237, 153, 73, 30, 12, 5};
  if (in_Q5 < 0) {
    in_Q5 = -in_Q5;
    if (in_Q5 >= 6 * 32) return 0;
    const int ind = in_Q5 >> 5;
    return 32768 - (kLut[ind] + kSlope[ind] * (in_Q5 & 0x1F));
  }
  if (in_Q5 >= 6 * 32) return 32767;
  const int ind = in_Q5 >> 5;
  return kLut[ind] + kSlope[ind] * (in_Q5 & 0x1F);
}

int32_t SKP_Silk_SQRT_APPROX(int32_t x) {
  if (x <= 0) return 0;
  // Newton steps from a power-of-two start: exact enough and cheap.
  int32_t y = 1 << ((32 - SKP_Silk_CLZ32(static_cast<uint32_t>(x)) + 1) / 2);
  for (int i = 0; i < 4; i++) y = (y + x / y) >> 1;
  return y;
}

void SKP_Silk_sum_sqr_shift(int32_t* energy, int* shift, const int16_t* x, int len) {
  int64_t e = 0;
  for (int i = 0; i < len; i++) e += static_cast<int32_t>(x[i]) * x[i];
  int s = 0;
  while (e > 0x3FFFFFFF) {
    e >>= 1;
    s++;
  }
  *energy = static_cast<int32_t>(e);
  *shift = s;
}

void SKP_Silk_bwexpander(int16_t* ar_Q12, int d, int32_t chirp_Q16) {
  int32_t c = chirp_Q16;
  for (int i = 0; i < d; i++) {
    ar_Q12[i] = SKP_SAT16((static_cast<int64_t>(c) * ar_Q12[i] + 32768) >> 16);
    c = static_cast<int32_t>((static_cast<int64_t>(c) * chirp_Q16 + 32768) >> 16);
  }
}

void SKP_Silk_bwexpander_32(int32_t* ar_Q16, int d, int32_t chirp_Q16) {
  int32_t c = chirp_Q16;
  for (int i = 0; i < d; i++) {
    ar_Q16[i] = static_cast<int32_t>((static_cast<int64_t>(c) * ar_Q16[i] + 32768) >> 16);
    c = static_cast<int32_t>((static_cast<int64_t>(c) * chirp_Q16 + 32768) >> 16);
  }
}

namespace {

// Product of (1 - 2 cos(w_k) z^-1 + z^-2) over the given NLSFs, Q24.
void NlsfPolynomial(int64_t* p, const int32_t* cos2_Q20, int n) {
  p[0] = int64_t{1} << 24;
  for (int k = 1; k <= 2 * n; k++) p[k] = 0;
  for (int k = 0; k < n; k++) {
    const int64_t c = cos2_Q20[k];
    for (int j = 2 * (k + 1); j >= 1; j--) {
      int64_t v = p[j] - ((c * p[j - 1]) >> 20);
      if (j >= 2) v += p[j - 2];
      p[j] = v;
    }
  }
}

}  // namespace

void SKP_Silk_NLSF2A(int16_t* a_Q12, const int32_t* NLSF_Q15, int d) {
  int32_t cos2_Q20[SKP_SILK_MAX_LPC_ORDER];
  for (int k = 0; k < d; k++) {
    int32_t f = NLSF_Q15[k];
    if (f < 0) f = 0;
    if (f > 32767) f = 32767;
    const int f_int = f >> 8;
    const int32_t f_frac = f & 0xFF;
    const int32_t c0 = SKP_Silk_LSFCosTab_FIX_Q12[f_int];
    const int32_t c1 = SKP_Silk_LSFCosTab_FIX_Q12[f_int + 1];
    // 2 cos(w) in Q20, linearly interpolated in the table.
    cos2_Q20[k] = 2 * (c0 * 256 + (c1 - c0) * f_frac);
  }
  int32_t even[SKP_SILK_MAX_LPC_ORDER / 2] = {0}, odd[SKP_SILK_MAX_LPC_ORDER / 2] = {0};
  const int half = d / 2;
  for (int k = 0; k < half; k++) {
    even[k] = cos2_Q20[2 * k];
    odd[k] = cos2_Q20[2 * k + 1];
  }
  int64_t p[SKP_SILK_MAX_LPC_ORDER + 1], q[SKP_SILK_MAX_LPC_ORDER + 1];
  NlsfPolynomial(p, even, half);
  NlsfPolynomial(q, odd, half);
  // A = ((1 + z^-1) p + (1 - z^-1) q) / 2; prediction coefficients are -A.
  int64_t a_Q24[SKP_SILK_MAX_LPC_ORDER];
  for (int k = 1; k <= d; k++) {
    a_Q24[k - 1] = -((p[k] + p[k - 1] + q[k] - q[k - 1]) / 2);
  }
  // Keep the coefficients within 16 bits by bandwidth expansion.
  for (int round = 0; round < 10; round++) {
    int64_t maxabs = 0;
    int idx = 0;
    for (int k = 0; k < d; k++) {
      const int64_t v = a_Q24[k] < 0 ? -a_Q24[k] : a_Q24[k];
      if (v > maxabs) {
        maxabs = v;
        idx = k;
      }
    }
    const int64_t maxabs_Q12 = (maxabs + (1 << 11)) >> 12;
    if (maxabs_Q12 <= 32767) break;
    const int64_t chirp = 65470 - ((maxabs_Q12 - 32767) << 14) / ((maxabs_Q12 * (idx + 1)) >> 2);
    int64_t c = chirp;
    for (int k = 0; k < d; k++) {
      a_Q24[k] = (a_Q24[k] * c) >> 16;
      c = (c * chirp) >> 16;
    }
  }
  for (int k = 0; k < d; k++) a_Q12[k] = SKP_SAT16((a_Q24[k] + (1 << 11)) >> 12);
}

int SKP_Silk_LPC_inverse_pred_gain(int32_t* invGain_Q30, const int16_t* A_Q12, int order) {
  // Step-down recursion in Q28 on the prediction coefficients.
  int64_t a[SKP_SILK_MAX_LPC_ORDER];
  for (int k = 0; k < order; k++) a[k] = static_cast<int64_t>(A_Q12[k]) * 65536;
  const int64_t one = int64_t{1} << 28;
  int64_t invGain = one;
  for (int k = order - 1; k >= 0; k--) {
    const int64_t rc = a[k];
    // Reflection coefficients limited to magnitude 65520 / 65536.
    if (rc > (one / 65536) * 65520 || rc < -(one / 65536) * 65520) return 1;
    const int64_t denom = one - ((rc * rc) >> 28);
    invGain = (invGain * denom) >> 28;
    if (invGain < (one >> 14)) return 1;  // prediction gain above about 42 dB
    int64_t tmp[SKP_SILK_MAX_LPC_ORDER];
    for (int n = 0; n < k; n++) {
      const int64_t num = a[n] + ((rc * a[k - 1 - n]) >> 28);
      if (num > (int64_t{1} << 34) || num < -(int64_t{1} << 34)) return 1;
      tmp[n] = (num * (int64_t{1} << 28)) / denom;
    }
    for (int n = 0; n < k; n++) a[n] = tmp[n];
  }
  *invGain_Q30 = static_cast<int32_t>(invGain << 2 > INT32_MAX ? INT32_MAX : invGain << 2);
  return 0;
}

void SKP_Silk_NLSF2A_stable(int16_t* a_Q12, const int32_t* NLSF_Q15, int d) {
  SKP_Silk_NLSF2A(a_Q12, NLSF_Q15, d);
  for (int i = 0; i < 20; i++) {
    int32_t invGain_Q30;
    if (SKP_Silk_LPC_inverse_pred_gain(&invGain_Q30, a_Q12, d) == 0) return;
    SKP_Silk_bwexpander(a_Q12, d, 65536 - i * (10 + i));
  }
  for (int k = 0; k < d; k++) a_Q12[k] = 0;
}

void SKP_Silk_NLSF_stabilize(int32_t* NLSF_Q15, const int32_t* NDeltaMin_Q15, int L) {
  for (int pass = 0; pass < 20; pass++) {
    int32_t minDiff = NLSF_Q15[0] - NDeltaMin_Q15[0];
    int I = 0;
    for (int i = 1; i < L; i++) {
      const int32_t diff = NLSF_Q15[i] - (NLSF_Q15[i - 1] + NDeltaMin_Q15[i]);
      if (diff < minDiff) {
        minDiff = diff;
        I = i;
      }
    }
    const int32_t lastDiff = 32768 - (NLSF_Q15[L - 1] + NDeltaMin_Q15[L]);
    if (lastDiff < minDiff) {
      minDiff = lastDiff;
      I = L;
    }
    if (minDiff >= 0) return;
    if (I == 0) {
      NLSF_Q15[0] = NDeltaMin_Q15[0];
    } else if (I == L) {
      NLSF_Q15[L - 1] = 32768 - NDeltaMin_Q15[L];
    } else {
      // Move the pair apart around its centre, within what the others allow.
      int32_t minCenter = NDeltaMin_Q15[I] >> 1;
      for (int k = 0; k < I; k++) minCenter += NDeltaMin_Q15[k];
      int32_t maxCenter = 32768 - (NDeltaMin_Q15[I] >> 1);
      for (int k = L; k > I; k--) maxCenter -= NDeltaMin_Q15[k];
      int32_t center = (NLSF_Q15[I - 1] + NLSF_Q15[I] + 1) >> 1;
      if (center < minCenter) center = minCenter;
      if (center > maxCenter) center = maxCenter;
      NLSF_Q15[I - 1] = center - (NDeltaMin_Q15[I] >> 1);
      NLSF_Q15[I] = NLSF_Q15[I - 1] + NDeltaMin_Q15[I];
    }
  }
  // Fall back: sort, then clamp forwards and backwards.
  for (int i = 1; i < L; i++) {
    const int32_t v = NLSF_Q15[i];
    int j = i - 1;
    while (j >= 0 && NLSF_Q15[j] > v) {
      NLSF_Q15[j + 1] = NLSF_Q15[j];
      j--;
    }
    NLSF_Q15[j + 1] = v;
  }
  if (NLSF_Q15[0] < NDeltaMin_Q15[0]) NLSF_Q15[0] = NDeltaMin_Q15[0];
  for (int i = 1; i < L; i++) {
    if (NLSF_Q15[i] < NLSF_Q15[i - 1] + NDeltaMin_Q15[i]) NLSF_Q15[i] = NLSF_Q15[i - 1] + NDeltaMin_Q15[i];
  }
  if (NLSF_Q15[L - 1] > 32768 - NDeltaMin_Q15[L]) NLSF_Q15[L - 1] = 32768 - NDeltaMin_Q15[L];
  for (int i = L - 2; i >= 0; i--) {
    if (NLSF_Q15[i] > NLSF_Q15[i + 1] - NDeltaMin_Q15[i + 1]) NLSF_Q15[i] = NLSF_Q15[i + 1] - NDeltaMin_Q15[i + 1];
  }
}

void SKP_Silk_interpolate(int32_t* xi, const int32_t* x0, const int32_t* x1, int ifact_Q2, int d) {
  for (int i = 0; i < d; i++) xi[i] = x0[i] + (((x1[i] - x0[i]) * ifact_Q2) >> 2);
}

void SKP_Silk_biquad_alt(const int16_t* in, const int32_t* B_Q28, const int32_t* A_Q28, int64_t* S_Q24,
                         int16_t* out, int len) {
  // Transposed direct form II with the state in Q24 of the output. Poles as
  // close to z = 1 as a 20 Hz high-pass puts them multiply any bias of the
  // state's rounding by the filter's large gain at DC; in Q14 that left a
  // constant offset of a step at the output, in Q24 it stays far below one.
  // The feedback products split the coefficient into 14-bit halves so that
  // they fit 64 bits.
  const auto rshift = [](int64_t v, int s) { return (v + (int64_t{1} << (s - 1))) >> s; };
  const auto mulA = [&rshift](int32_t a_Q28, int64_t y_Q24) {
    const int64_t hi = a_Q28 >> 14, lo = a_Q28 & 0x3FFF;
    return rshift(hi * y_Q24 + rshift(lo * y_Q24, 14), 14);
  };
  constexpr int64_t kLimit = int64_t{1} << 40;  // 65536 output steps
  const auto clamp = [](int64_t v) { return v > kLimit ? kLimit : (v < -kLimit ? -kLimit : v); };
  for (int k = 0; k < len; k++) {
    const int64_t x = in[k];
    const int64_t y_Q24 = clamp(S_Q24[0] + rshift(B_Q28[0] * x, 4));
    S_Q24[0] = clamp(S_Q24[1] + rshift(B_Q28[1] * x, 4) - mulA(A_Q28[0], y_Q24));
    S_Q24[1] = clamp(rshift(B_Q28[2] * x, 4) - mulA(A_Q28[1], y_Q24));
    out[k] = SKP_SAT16(rshift(y_Q24, 24));
  }
}
