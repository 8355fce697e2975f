/*
 * Measures and codes the spectral envelope and gains of the upper band, and rebuilds that band
 * from a low-band excitation. For analysis, RUVA_find_HB_LPC_FIX turns the windows into LSFs,
 * quantises them and derives the filter, against which RUVA_HB_subframe_gain then measures a
 * residual relative to the level from RUVA_get_exc_rms_FIX. For synthesis, the indices are looked
 * up again, RUVA_HB_excitation scales the excitation and RUVA_LPC_synthesizer_FIX filters it. The
 * filter memory belongs to the caller and is the only state kept between calls, so subframes must
 * be synthesised in order.
 */
#include "media/codecs/ruva/ruva_highband.h"

#include <cmath>
#include <cstring>

#include "media/codecs/ruva/ruva_analysis.h"
#include "media/codecs/ruva/ruva_highband_tables.h"
#include "media/codecs/silk/silk_sigproc_fix.h"

namespace {

// Integer square root (rounded down) of a 64-bit value.
uint64_t IsqrtU64(uint64_t v) {
  // A double cannot hold every 64-bit integer, so the root may be slightly off; the two loops
  // correct it to the exact floor.
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (r * r > v) r--;
  while ((r + 1) * (r + 1) <= v) r++;
  return r;
}

uint32_t Isqrt(uint32_t v) {
  uint32_t r = static_cast<uint32_t>(std::sqrt(static_cast<double>(v)));
  while (static_cast<uint64_t>(r) * r > v) r--;
  while (static_cast<uint64_t>(r + 1) * (r + 1) <= v) r++;
  return r;
}

// Stage search: smallest sum of ((d * d) >> 16) * w, lower index on ties.
int SearchStage(const int32_t* target, const int32_t (*cb)[8], int rows, const int32_t* w) {
  int32_t best = INT32_MAX;
  int bestIx = 0;
  for (int i = 0; i < rows; i++) {
    int32_t cost = 0;
    for (int j = 0; j < RUVA_HB_ORDER; j++) {
      const int32_t d = target[j] - cb[i][j];
      // The shift drops small errors: a difference below 256 costs nothing, while 512 with weight
      // 64 costs 256. Ties are therefore real, and the strict comparison below settles them by the
      // lower index.
      cost += static_cast<int32_t>((static_cast<int64_t>(d) * d) >> 16) * w[j];
    }
    if (cost < best) {
      best = cost;
      bestIx = i;
    }
  }
  return bestIx;
}


}  // namespace

int32_t SKP_INVERSE32_varQ(int32_t b, int Q) {
  // Zero and negative divisors give the largest value instead of a division fault; quotients too
  // large for 32 bits saturate to it as well.
  if (b <= 0) return INT32_MAX;
  const int64_t r = (static_cast<int64_t>(1) << Q) / b;
  return r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r);
}

void RUVA_get_exc_rms_FIX(const int32_t* exc_Q10, int frameLength, int32_t excRms[4]) {
  const int L = frameLength / 4;
  const int32_t inv = SKP_INVERSE32_varQ(L, 16);
  for (int k = 0; k < 4; k++) {
    uint32_t E = 0;
    for (int i = 0; i < L; i++) {
      const int32_t e = static_cast<int16_t>(exc_Q10[k * L + i]);
      E += static_cast<uint32_t>(e * e);
    }
    // Energy in Q14 times 1/L in Q16 gives a Q30 mean, whose root is Q15. The added term is 0.01,
    // so silence yields 3276, about 0.1. For L = 80 and all values 1024, the result is 32927,
    // about 1.0.
    const uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(E >> 6) * static_cast<int64_t>(inv)) + 10737418u;
    excRms[k] = static_cast<int32_t>(Isqrt(v));
  }
}

// Each weight is the sum of the inverse distances to both neighbours, with 0 and 32768 as outer
// borders, so closely spaced LSFs count more. Distances of 4096 on both sides give 512 + 512 =
// 1024. Distances below 1 count as 1, and the sum is capped at 32767.
void RUVA_NLSF_VQ_weights_laroia(int32_t* w_Q6, const int32_t* x, int d) {
  for (int k = 0; k < d; k++) {
    const int32_t left = k == 0 ? x[0] : x[k] - x[k - 1];
    const int32_t right = k == d - 1 ? 32768 - x[k] : x[k + 1] - x[k];
    int64_t w = (int64_t{1} << 21) / (left > 1 ? left : 1) + (int64_t{1} << 21) / (right > 1 ? right : 1);
    w_Q6[k] = static_cast<int32_t>(w > 32767 ? 32767 : w);
  }
}

int lsp_quant_highband_fix(const int32_t* target, int32_t* quant) {
  int32_t w1[RUVA_HB_ORDER], w2[RUVA_HB_ORDER], res[RUVA_HB_ORDER];
  for (int j = 0; j < RUVA_HB_ORDER; j++) w1[j] = 64;
  RUVA_NLSF_VQ_weights_laroia(w2, target, RUVA_HB_ORDER);
  // The first stage uses equal weights of 1.0 in Q6; only the residual search uses the spacing
  // weights of the target.
  const int i1 = SearchStage(target, highband_lsp_cdbk1_fix, 256, w1);
  for (int j = 0; j < RUVA_HB_ORDER; j++) res[j] = target[j] - highband_lsp_cdbk1_fix[i1][j];
  const int i2 = SearchStage(res, highband_lsp_cdbk2_fix, 16, w2);
  const int index = 256 * i2 + i1;
  // Rebuilds the vector through the decoder's own lookup, so both sides hold the same values.
  lsp_unquant_highband_fix(index, quant);
  return index;
}

void lsp_unquant_highband_fix(int index, int32_t* nlsf) {
  // The masks keep both table rows in range for any index. Index 773 splits into i1 = 5 and i2 =
  // 3.
  const int i1 = index & 255, i2 = (index >> 8) & 15;
  for (int j = 0; j < RUVA_HB_ORDER; j++) nlsf[j] = highband_lsp_cdbk1_fix[i1][j] + highband_lsp_cdbk2_fix[i2][j];
}

int gain_quant_highband_fix(int32_t gain) {
  int best = 0;
  int64_t bestD = INT64_MAX;
  for (int i = 0; i < 32; i++) {
    const int64_t d = static_cast<int64_t>(gain) - highband_gain_cdbk_fix[i];
    if (d * d < bestD) {
      bestD = d * d;
      best = i;
    }
  }
  return best;
}

int32_t gain_unquant_highband_fix(int index) { return highband_gain_cdbk_fix[index & 31]; }

void RUVA_HB_envelope_analysis(const int16_t* x, int L, int32_t* nlsf_Q15) {
  // Windows of L + 8 samples (the 8 before each subframe, then the
  // subframe), one after the other.
  int16_t win[RUVA_HB_NB_SUBFR * (RUVA_HB_MAX_SUBFR + RUVA_HB_ORDER)];
  // Consecutive windows overlap by 8 samples in the source, so x must hold 4 L + 8 samples, with L
  // at most RUVA_HB_MAX_SUBFR.
  for (int k = 0; k < RUVA_HB_NB_SUBFR; k++)
    std::memcpy(&win[k * (L + RUVA_HB_ORDER)], &x[k * L], sizeof(int16_t) * (L + RUVA_HB_ORDER));
  int32_t a_Q16[RUVA_HB_ORDER], resNrg = 0;
  int resNrgQ = 0;
  RUVA_burg_modified(&resNrg, &resNrgQ, a_Q16, win, L + RUVA_HB_ORDER, RUVA_HB_NB_SUBFR, 107374, RUVA_HB_ORDER);
  SKP_Silk_bwexpander_32(a_Q16, RUVA_HB_ORDER, 65533);
  RUVA_A2NLSF(nlsf_Q15, a_Q16, RUVA_HB_ORDER);
  for (int i = 0; i < RUVA_HB_ORDER; i++) nlsf_Q15[i] = nlsf_Q15[i] < 1 ? 1 : nlsf_Q15[i];
}

int RUVA_find_HB_LPC_FIX(const int16_t* x, int L, int32_t* quant_Q15, int16_t* A_Q12) {
  int32_t nlsf_Q15[RUVA_HB_ORDER];
  RUVA_HB_envelope_analysis(x, L, nlsf_Q15);
  const int index = lsp_quant_highband_fix(nlsf_Q15, quant_Q15);
  // The filter comes from the quantised LSFs, so a gain measured with it refers to the envelope
  // the index describes.
  SKP_Silk_NLSF2A_stable(A_Q12, quant_Q15, RUVA_HB_ORDER);
  return index;
}

int32_t RUVA_HB_subframe_gain(const int16_t* x, int L, const int16_t* A_Q12, int32_t excRms) {
  // Sums in 64 bits and a residual saturated to 16 bits: in 32 bits a band
  // with a residual above about 720 (sample units) wrapped, and its gain
  // came out as noise.
  uint64_t E = 0;
  // The first 8 samples serve only as filter history.
  for (int n = RUVA_HB_ORDER; n < L; n++) {
    int64_t acc = static_cast<int64_t>(x[n]) * 4096;
    for (int t = 1; t <= RUVA_HB_ORDER; t++) acc -= static_cast<int64_t>(A_Q12[t - 1]) * x[n - t];
    const int32_t r = SKP_SAT16(acc >> 12);
    E += static_cast<uint64_t>(static_cast<int64_t>(r) * r);
  }
  const int32_t invL = SKP_INVERSE32_varQ(L, 12);
  const uint64_t e = E * static_cast<uint64_t>(invL) + 41;
  const uint64_t hbRms = IsqrtU64(e);
  // A Q6 level times a Q24 inverse of a Q15 level gives Q15. With hbRms = 640 (10.0) and excRms =
  // 32768, this is 641 x 506 = 324346, about 9.9. The added 327 keeps the divisor above zero for a
  // silent excitation.
  const uint64_t g = (hbRms + 1) * static_cast<uint64_t>(SKP_INVERSE32_varQ(excRms + 327, 24));
  return static_cast<int32_t>(g > INT32_MAX ? INT32_MAX : g);
}

void RUVA_HB_excitation(const int16_t* exc, int L, int32_t gain_Q15, int16_t* e) {
  for (int n = 0; n < L; n++) {
    // Q10 times Q15 shifted by 25 gives whole samples: an excitation of 1024 at gain 100.0 gives
    // 100, and the next step turns it into -71, since the shift rounds down.
    const int32_t s = static_cast<int32_t>((static_cast<int64_t>(exc[n]) * gain_Q15) >> 25);
    e[n] = static_cast<int16_t>((s * -45) >> 6);
  }
}

void RUVA_LPC_synthesizer_FIX(const int16_t* e, const int16_t* A_Q12, int16_t* mem, int16_t* y, int L) {
  // buf: 16 samples of history, then this subframe.
  int16_t buf[16 + RUVA_HB_MAX_SUBFR];
  std::memcpy(buf, mem, sizeof(int16_t) * 16);
  for (int n = 0; n < L; n++) {
    // A 64-bit sum: a corrupt envelope can overflow 32 bits. The output
    // still wraps to 16 bits unsaturated.
    int64_t acc = 0;
    for (int t = 1; t <= RUVA_HB_ORDER; t++) acc += A_Q12[t - 1] * buf[16 + n - t];
    // The wrapped 16-bit value is also what the recursion reads back, so saturating here would
    // change the following samples too.
    buf[16 + n] = static_cast<int16_t>(e[n] + static_cast<int32_t>(acc >> 12));
    y[n] = buf[16 + n];
  }
  // Keeps the newest 16 outputs for the next subframe, although the filter reaches back only 8.
  std::memcpy(mem, &buf[L], sizeof(int16_t) * 16);
}
