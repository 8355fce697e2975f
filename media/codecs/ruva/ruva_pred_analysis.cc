// Fixed-point prediction analysis of the RUVA core encoder: long-term
// prediction (correlations, regularised solve, weighting, codebook search,
// scaling), the long-term residual, short-term prediction with the NLSF
// interpolation search, NLSF quantisation, residual energies and the gain
// processing. Steps in the order the frame encoder runs them.
#include <cstring>

#include "media/codecs/ruva/ruva_analysis.h"
#include "media/codecs/ruva/ruva_highband.h"
#include "media/codecs/ruva/ruva_quant.h"
#include "media/codecs/silk/silk_code_params.h"
#include "media/codecs/silk/silk_quant.h"
#include "media/codecs/silk/silk_sigproc_fix.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

constexpr int kOrder = 5;  // LTP taps
// Sizes the stack buffers that LpcResidual writes into, so subframe length plus LPC order must not
// exceed it in the functions below.
constexpr int kMaxChunk = 80 + kRuvaMaxOrder;  // one subframe with its preceding samples

using i128 = __int128;

int32_t Sat32Wide(i128 v) { return static_cast<int32_t>(Clamp64(v, INT32_MIN, INT32_MAX)); }

// Rounded arithmetic shift right.
int64_t Rshr(int64_t a, int s) { return s <= 0 ? a : ((a >> (s - 1)) + 1) >> 1; }

// Energy to Q8 from a value with its own Q (Q may be below 0).
int64_t ToQ8(int32_t v, int q) { return q >= 8 ? static_cast<int64_t>(v) >> (q - 8) : static_cast<int64_t>(v) * (int64_t{1} << (8 - q)); }

// Short-term residual of x[order .. order + n) with Q12 coefficients.
void LpcResidual(int16_t* r, const int16_t* x, const int16_t* a_Q12, int order, int n) {
  // The order samples in front of the first output must be readable at x, because they serve as
  // filter history. With a single coefficient of 4096 (1.0 in Q12), a previous sample of 900 and a
  // current one of 1000, the prediction is 900 and the residual 100.
  for (int i = 0; i < n; i++) {
    const int16_t* p = x + order + i;
    int64_t pred = 0;
    for (int j = 0; j < order; j++) pred += static_cast<int64_t>(a_Q12[j]) * p[-1 - j];
    r[i] = SKP_SAT16(p[0] - Rshr(pred, 12));
  }
}

int64_t Energy(const int16_t* x, int n) {
  // Two full-scale squares already reach 2^31, so the sum needs 64 bits.
  int64_t e = 0;
  for (int i = 0; i < n; i++) e += static_cast<int64_t>(x[i]) * x[i];
  return e;
}

// LDL' solve of the symmetric positive definite 5 x 5 system W b = c in
// integers: W and c are scaled together so that the diagonal fits 30 bits,
// the factor L is kept in Q16 and the solution comes out in Q14.
void SolveLdlQ14(const int64_t W[kOrder][kOrder], const int64_t c[kOrder], int32_t b_Q14[kOrder]) {
  // Starting at 1 keeps an all-zero matrix solvable: the floor below then becomes 1, and no
  // division meets a zero.
  int64_t maxDiag = 1;
  for (int i = 0; i < kOrder; i++) maxDiag = W[i][i] > maxDiag ? W[i][i] : maxDiag;
  // For a largest diagonal of 2^33 the loop stops at a shift of 3. Shifting both sides by the same
  // amount leaves the solution unchanged apart from rounding.
  int shift = 0;
  while ((maxDiag >> shift) > (int64_t{1} << 30)) shift++;
  int64_t A[kOrder][kOrder], v[kOrder];
  for (int i = 0; i < kOrder; i++) {
    v[i] = c[i] >> shift;
    for (int j = 0; j < kOrder; j++) A[i][j] = W[i][j] >> shift;
  }
  // A diagonal element is never let below a small part of the largest.
  const int64_t floorD = ((maxDiag >> shift) >> 17) + 1;
  int64_t L_Q16[kOrder][kOrder] = {};
  int64_t D[kOrder];
  for (int j = 0; j < kOrder; j++) {
    // Two Q16 factors times D carry 32 fraction bits, hence the shift by 32 in both inner sums.
    // Column j needs the earlier columns of L and D complete, so the outer loop must run upward.
    i128 d = A[j][j];
    for (int k = 0; k < j; k++) d -= (static_cast<i128>(L_Q16[j][k]) * L_Q16[j][k] * D[k]) >> 32;
    D[j] = d < floorD ? floorD : static_cast<int64_t>(d);
    for (int i = j + 1; i < kOrder; i++) {
      i128 s = A[i][j];
      for (int k = 0; k < j; k++) s -= (static_cast<i128>(L_Q16[i][k]) * L_Q16[j][k] * D[k]) >> 32;
      // The limit on L bounds its square times D (at most about 2^30) to about 2^110, which still
      // fits the 128-bit products.
      L_Q16[i][j] = Clamp64((s * 65536) / D[j], -(int64_t{1} << 40), int64_t{1} << 40);
    }
    L_Q16[j][j] = 65536;
  }
  // L y = v; z = y / D (Q14); L' b = z.
  int64_t y[kOrder], z_Q14[kOrder];
  // Forward substitution: y[i] depends on the entries before it. The factor 16384 gives z its Q14
  // scale, and the numerator can reach 2^64, which is why it is widened first.
  for (int i = 0; i < kOrder; i++) {
    i128 s = v[i];
    for (int k = 0; k < i; k++) s -= (static_cast<i128>(L_Q16[i][k]) * y[k]) >> 16;
    y[i] = Clamp64(s, -(int64_t{1} << 50), int64_t{1} << 50);
    z_Q14[i] = Clamp64((static_cast<i128>(y[i]) * 16384) / D[i], -(int64_t{1} << 40), int64_t{1} << 40);
  }
  int64_t bb[kOrder];
  // Back substitution runs from the last unknown upward and reads L by column, which is the
  // transpose of the stored lower triangle.
  for (int i = kOrder - 1; i >= 0; i--) {
    i128 s = z_Q14[i];
    for (int k = i + 1; k < kOrder; k++) s -= (static_cast<i128>(L_Q16[k][i]) * bb[k]) >> 16;
    bb[i] = Clamp64(s, -(int64_t{1} << 40), int64_t{1} << 40);
  }
  for (int i = 0; i < kOrder; i++) b_Q14[i] = Sat32Wide(bb[i]);
}

}  // namespace

// Works in two passes. The first solves each subframe on its own, and stores its taps, its
// normalised correlation matrix and its share of the coding gain. The second pulls the taps toward
// a common sum, which needs the results of all four subframes. The signal must be readable for
// lag[k] + 2 samples before subframe k.
void RUVA_find_LTP_FIX(int16_t b_Q14[20], int32_t W_Q18[100], int* LTPredCodGain_Q7, const int16_t* r,
                       const int lag[4], const int32_t Wght_Q15[4], int subfr_length) {
  int64_t c_Q18[4], d_Q14[4];
  int32_t bs_Q14[20];
  i128 sumIn = 0, sumRes = 0;
  for (int k = 0; k < 4; k++) {
    const int16_t* s = r + k * subfr_length;
    // The five taps straddle the lag: with a lag of 100, tap 0 reads s[n - 98], tap 2 reads s[n -
    // 100] and tap 4 reads s[n - 102].
    const int16_t* lp = s - lag[k] + 2;  // tap j reads lp[n - j]
    int64_t W[kOrder][kOrder], Rr[kOrder];
    int64_t rr = Energy(s, subfr_length);
    for (int i = 0; i < kOrder; i++) {
      int64_t acc = 0;
      for (int n = 0; n < subfr_length; n++) acc += static_cast<int64_t>(s[n]) * lp[n - i];
      Rr[i] = acc;
      // The matrix is symmetric, so the upper triangle is computed and mirrored.
      // RUVA_VQ_WMat_EC_FIX later relies on that symmetry.
      for (int j = i; j < kOrder; j++) {
        int64_t w = 0;
        for (int n = 0; n < subfr_length; n++) w += static_cast<int64_t>(lp[n - i]) * lp[n - j];
        W[i][j] = W[j][i] = w;
      }
    }
    // Damping (1 + energy + first + last diagonal) x 0.01 / 3 on the
    // diagonal and on the energy, as the solution's error counts it.
    const int64_t reg = ((1 + rr + W[0][0] + W[kOrder - 1][kOrder - 1]) * 218) >> 16;
    // The damping term is fixed before the diagonal changes, so each element gets the same amount.
    // For a silent subframe it is 0, and the floor inside SolveLdlQ14 keeps the system solvable.
    for (int i = 0; i < kOrder; i++) W[i][i] += reg;
    rr += reg;
    SolveLdlQ14(W, Rr, &bs_Q14[k * kOrder]);
    const int32_t* b = &bs_Q14[k * kOrder];
    // Error energy of the solution: rr - 2 b'Rr + b'Wb.
    i128 nrg = static_cast<i128>(rr) * (int64_t{1} << 28);
    // All terms share Q28: energy is scaled by 2^28, the cross term is a Q14 tap times 2^14, and
    // the quadratic term is a product of two Q14 taps.
    for (int i = 0; i < kOrder; i++) {
      nrg -= static_cast<i128>(2) * b[i] * Rr[i] * 16384;
      for (int j = 0; j < kOrder; j++) nrg += static_cast<i128>(b[i]) * b[j] * W[i][j];
    }
    // The solution never does worse than no prediction (b = 0 leaves rr).
    if (rr < 1) rr = 1;
    // Holding the error between 1 and rr keeps the divisor below positive and stops rounding in
    // the solver from showing up as a negative prediction gain.
    int64_t nrg0 = static_cast<int64_t>(nrg >> 28);
    if (nrg0 < 1) nrg0 = 1;
    if (nrg0 > rr) nrg0 = rr;
    // Weighting: W v / (v nrg + 0.01 L), v the subframe's weight (Q15).
    const int32_t v = Wght_Q15[k] > 1 ? Wght_Q15[k] : 1;
    // The 0.01 L term is in Q15 like the weight; for 80 samples it is 26200. It limits how large
    // the normalised matrix gets when the error energy is tiny.
    const i128 den = static_cast<i128>(nrg0) * v + ((static_cast<int64_t>(subfr_length) * 32768 * 655) >> 16) + 1;
    for (int i = 0; i < kOrder; i++)
      for (int j = 0; j < kOrder; j++)
        W_Q18[k * 25 + i * kOrder + j] = Sat32Wide((static_cast<i128>(W[i][j]) * v * (1 << 18)) / den);
    // The diagonal element of the centre tap stands for the subframe's strength when the tap sums
    // are averaged below.
    c_Q18[k] = W_Q18[k * 25 + 2 * kOrder + 2];
    d_Q14[k] = 0;
    for (int i = 0; i < kOrder; i++) d_Q14[k] += b[i];
    sumIn += static_cast<i128>(rr) * v;
    sumRes += static_cast<i128>(nrg0) * v;
  }
  // Coding gain 3 log2(in / out), both sums brought into 31 bits together.
  while (sumIn > INT32_MAX || sumRes > INT32_MAX) {
    // Both sums are halved together, so their ratio, and with it the log difference, is kept.
    sumIn >>= 1;
    sumRes >>= 1;
  }
  const int32_t in32 = static_cast<int32_t>(sumIn) + 1, res32 = static_cast<int32_t>(sumRes) + 1;
  *LTPredCodGain_Q7 = 3 * (SKP_Silk_lin2log(in32) - SKP_Silk_lin2log(res32));

  // Each subframe's taps move toward the weighted mean tap sum.
  i128 num = 0, cs = 262;  // 0.001 in Q18
  // Subframes with a large centre weight dominate the mean. If one has tap sum 8000 and weight
  // 200000 and the others have weight 0, the mean is 1600000000 / 200262 = 7989. The starting
  // value of cs also keeps the divisor from being 0.
  for (int k = 0; k < 4; k++) {
    num += static_cast<i128>(d_Q14[k]) * c_Q18[k];
    cs += c_Q18[k];
  }
  const int64_t m_Q14 = static_cast<int64_t>(num / cs);
  for (int k = 0; k < 4; k++) {
    int32_t* b = &bs_Q14[k * kOrder];
    // Each tap counts as at least 1638 (about 0.1 in Q14), so the total is positive and small or
    // negative taps still take part in the correction.
    int64_t sumMax = 0;
    for (int i = 0; i < kOrder; i++) sumMax += b[i] > 1638 ? b[i] : 1638;
    // 0.1 / (0.1 + c), Q14.
    const int64_t f_Q14 = (int64_t{26214} << 14) / (26214 + c_Q18[k]);
    // The correction is shared in proportion to the floored taps. With five taps at 1638, a factor
    // of 16384 and a mean 1000 above the tap sum, each tap rises by 1638 x 1000 / 8190 = 200. The
    // factor is 16384 for a weight of 0 and 8192 for a weight of 26214, so weak subframes move
    // furthest.
    for (int i = 0; i < kOrder; i++) {
      const int64_t bm = b[i] > 1638 ? b[i] : 1638;
      const i128 delta = (static_cast<i128>(bm) * f_Q14 * (m_Q14 - d_Q14[k])) / (static_cast<i128>(sumMax) << 14);
      // The limits, about -0.98 and 1.71 in Q14, also make the cast to 16 bits lossless.
      const int64_t nb = Clamp64(b[i] + delta, -16000, 28000);
      b_Q14[k * kOrder + i] = static_cast<int16_t>(nb);
    }
  }
}

// Picks how strongly long-term prediction is scaled down, from the coding gain, its recent rise
// and the expected loss. The two state values carry over between frames, so the function has to
// run once per frame, in order.
void RUVA_LTP_scale_ctrl_FIX(int* HPLTPredCodGain_Q7, int* prevLTPredCodGain_Q7, int LTPredCodGain_Q7,
                             int firstFrameOfPacket, int PacketLoss_perc, int framesPerPacket, int* LTP_scaleIndex,
                             int* LTP_scale_Q14) {
  static const int32_t kThresholds_Q15[11] = {31129, 26214, 16384, 13107, 9830, 6554, 4915, 3276, 2621, 2458, 0};
  // Must be taken before the previous gain is overwritten. Going from 200 to 300 with an old
  // high-passed value of 40 gives 100 + 20 = 120; a falling gain adds nothing, and the old value
  // just halves.
  const int rise = LTPredCodGain_Q7 - *prevLTPredCodGain_Q7;
  *HPLTPredCodGain_Q7 = (rise > 0 ? rise : 0) + static_cast<int>(Rshr(*HPLTPredCodGain_Q7, 1));
  *prevLTPredCodGain_Q7 = LTPredCodGain_Q7;
  // Continuing with 300 and 120: 150 + 60 = 210, which rounds to 26 after the shift by 3. The
  // sigmoid is centred on 96.
  const int32_t g_Q5 = static_cast<int32_t>(Rshr((LTPredCodGain_Q7 >> 1) + (*HPLTPredCodGain_Q7 >> 1), 3));
  const int32_t g_Q15 = SKP_Silk_sigm_Q15(g_Q5 - (3 << 5));
  *LTP_scaleIndex = 0;
  if (firstFrameOfPacket) {
    // A loss of 5 percent with two frames per packet gives rp = 6, so the thresholds are 4915 and
    // 3276, and a g_Q15 of 4000 selects index 1. Thresholds fall with the index, so higher loss or
    // longer packets bring in stronger scaling sooner. framesPerPacket must be at least 1 to keep
    // the index from going negative.
    int rp = (PacketLoss_perc > 0 ? PacketLoss_perc : 0) + framesPerPacket - 1;
    const int r0 = rp < 10 ? rp : 10, r1 = rp + 1 < 10 ? rp + 1 : 10;
    if (g_Q15 > kThresholds_Q15[r0]) {
      *LTP_scaleIndex = 2;
    } else if (g_Q15 > kThresholds_Q15[r1]) {
      *LTP_scaleIndex = 1;
    }
  }
  *LTP_scale_Q14 = SKP_Silk_LTPScales_table_Q14[*LTP_scaleIndex];
}

// Writes four chunks of pre_length + subfr_length samples each. The preceding samples are filtered
// again for each subframe with that subframe's own taps and gain, so a short-term filter run over
// a chunk starts from history on the same scale. x needs pitchL[k] + 2 readable samples before
// each chunk.
void RUVA_LTP_analysis_filter_FIX(int16_t* LTP_res, const int16_t* x, const int16_t LTPCoef_Q14[20],
                                  const int pitchL[4], const int32_t invGains_Q16[4], int subfr_length,
                                  int pre_length) {
  for (int k = 0; k < 4; k++) {
    const int16_t* xp = x + k * subfr_length;  // x[0] is the first preceding sample of subframe 0
    const int16_t* B = &LTPCoef_Q14[k * kOrder];
    for (int i = 0; i < subfr_length + pre_length; i++) {
      const int16_t* s = xp + i;
      int64_t est = 0;
      for (int j = 0; j < kOrder; j++) est += static_cast<int64_t>(B[j]) * s[-pitchL[k] + 2 - j];
      const int16_t res = SKP_SAT16(s[0] - Rshr(est, 14));
      LTP_res[k * (subfr_length + pre_length) + i] = SKP_SAT16((static_cast<int64_t>(invGains_Q16[k]) * res) >> 16);
    }
  }
}

// Produces the same chunk layout and gain scaling as RUVA_LTP_analysis_filter_FIX, but subtracts
// no prediction.
void RUVA_scale_copy_subframes_FIX(int16_t* out, const int16_t* x, const int32_t invGains_Q16[4], int subfr_length,
                                   int pre_length) {
  for (int k = 0; k < 4; k++)
    for (int i = 0; i < subfr_length + pre_length; i++)
      out[k * (subfr_length + pre_length) + i] =
          SKP_SAT16((static_cast<int64_t>(invGains_Q16[k]) * x[k * subfr_length + i]) >> 16);
}

// Here subfr_length counts the LPC_order preceding samples too, and x holds four such chunks back
// to back. An interpIndex of 4 means no interpolation; 0 to 3 is the factor handed to the
// interpolation with the previous frame's NLSFs.
void RUVA_find_LPC_FIX(int32_t* NLSF_Q15, int* interpIndex, const int32_t* prev_NLSFq_Q15, int useInterpolatedNLSFs,
                       int LPC_order, const int16_t* x, int subfr_length) {
  int32_t a_Q16[kRuvaMaxOrder], res_nrg;
  int res_nrg_Q;
  RUVA_burg_modified(&res_nrg, &res_nrg_Q, a_Q16, x, subfr_length, 4, 107374, LPC_order);
  SKP_Silk_bwexpander_32(a_Q16, LPC_order, 65533);
  *interpIndex = 4;
  if (useInterpolatedNLSFs) {
    int32_t a2_Q16[kRuvaMaxOrder], res2;
    int res2_Q;
    // The last two chunks alone give the filter for the second half, which becomes the end point
    // of the interpolation.
    RUVA_burg_modified(&res2, &res2_Q, a2_Q16, x + 2 * subfr_length, subfr_length, 2, 107374, LPC_order);
    SKP_Silk_bwexpander_32(a2_Q16, LPC_order, 65533);
    // The whole-frame filter's error over the first half.
    int64_t best_Q8 = ToQ8(res_nrg, res_nrg_Q) - ToQ8(res2, res2_Q);
    RUVA_A2NLSF(NLSF_Q15, a2_Q16, LPC_order);
    // The comparison is strict, so on a tie the larger index stays, and an index below 4 is chosen
    // just when it beats the whole-frame filter.
    for (int k = 3; k >= 0; k--) {
      int32_t nlsf0[kRuvaMaxOrder];
      int16_t a0_Q12[kRuvaMaxOrder];
      SKP_Silk_interpolate(nlsf0, prev_NLSFq_Q15, NLSF_Q15, k, LPC_order);
      SKP_Silk_NLSF2A_stable(a0_Q12, nlsf0, LPC_order);
      int16_t res[kMaxChunk];
      const int n = subfr_length - LPC_order;
      int64_t e_Q8 = 0;
      for (int w = 0; w < 2; w++) {
        LpcResidual(res, x + w * subfr_length, a0_Q12, LPC_order, n);
        // Sample energies are Q0; the shift brings them to the Q8 of best_Q8.
        e_Q8 += Energy(res, n) << 8;
      }
      if (e_Q8 < best_Q8) {
        best_Q8 = e_Q8;
        *interpIndex = k;
      }
    }
  }
  // NLSF_Q15 still holds the second-half vector if interpolation was tried, so it is replaced by
  // the whole-frame one when no index won.
  if (*interpIndex == 4) RUVA_A2NLSF(NLSF_Q15, a_Q16, LPC_order);
}

// The weights are derived from the unquantised NLSFs, then the encoder overwrites NLSF_Q15 with
// the quantised vector, and both filters are built from that. Changing this order would change
// what the weights or filters describe.
void RUVA_process_NLSFs_FIX(int* NLSFIndices, int16_t PredCoef_Q12[2][16], int32_t* NLSF_Q15,
                            const int32_t* prev_NLSFq_Q15, int interpIndex, int sigtype, int speech_activity_Q8,
                            int sparseness_Q8, int deactivate_fluc_red, int survivors, int fs_kHz, int order) {
  int32_t mu_Q15, fluc_Q16;
  if (sigtype == 0) {
    // Rate and fluctuation weights shrink as speech activity grows: here mu goes from 66 at
    // activity 0 to 33 at 256 (1.0 in Q8).
    mu_Q15 = SKP_SMLAWB(66, -8388, speech_activity_Q8);
    fluc_Q16 = SKP_SMLAWB(6554, -838848, speech_activity_Q8);
  } else {
    mu_Q15 = SKP_SMLAWB(164, -33554, speech_activity_Q8);
    fluc_Q16 = SKP_SMLAWB(13107, -1677696, speech_activity_Q8 + sparseness_Q8);
  }
  if (mu_Q15 < 1) mu_Q15 = 1;
  int32_t w_Q6[kRuvaMaxOrder];
  RUVA_NLSF_VQ_weights_laroia(w_Q6, NLSF_Q15, order);
  if (interpIndex < 4) {
    // The interpolated first half's weights count as well.
    int32_t nlsf0[kRuvaMaxOrder], w0_Q6[kRuvaMaxOrder];
    SKP_Silk_interpolate(nlsf0, prev_NLSFq_Q15, NLSF_Q15, interpIndex, order);
    RUVA_NLSF_VQ_weights_laroia(w0_Q6, nlsf0, order);
    // The square of interpIndex / 4 in Q15. For index 2 it is 8192, and weights of 64 and 80
    // combine to 32 + 10 = 42.
    const int32_t i_sqr_Q15 = (interpIndex * interpIndex) << 11;
    for (int i = 0; i < order; i++) w_Q6[i] = SKP_SMLAWB(w_Q6[i] >> 1, w0_Q6[i], i_sqr_Q15);
  }
  RUVA_NLSF_MSVQ_encode_FIX(NLSFIndices, NLSF_Q15, SKP_Silk_NLSF_codebook(fs_kHz, sigtype), prev_NLSFq_Q15, w_Q6,
                            mu_Q15, fluc_Q16, survivors, order, deactivate_fluc_red);
  SKP_Silk_NLSF2A_stable(PredCoef_Q12[1], NLSF_Q15, order);
  if (interpIndex < 4) {
    int32_t nlsf0[kRuvaMaxOrder];
    // Repeated on purpose: NLSF_Q15 is now quantised, so this vector differs from the one used for
    // the weights.
    SKP_Silk_interpolate(nlsf0, prev_NLSFq_Q15, NLSF_Q15, interpIndex, order);
    SKP_Silk_NLSF2A_stable(PredCoef_Q12[0], nlsf0, order);
  } else {
    std::memcpy(PredCoef_Q12[0], PredCoef_Q12[1], sizeof(int16_t) * order);
  }
}

void RUVA_residual_energy_FIX(int32_t nrgs[4], int nrgsQ[4], const int16_t* x, const int16_t PredCoef_Q12[2][16],
                              const int32_t gains_Q16[4], int subfr_length, int order) {
  // Expects the chunk layout with order preceding samples per subframe. Filter 0 serves subframes
  // 0 and 1, filter 1 the other two.
  const int chunk = subfr_length + order;
  int16_t res[kMaxChunk];
  for (int k = 0; k < 4; k++) {
    LpcResidual(res, x + k * chunk, PredCoef_Q12[k >> 1], order, subfr_length);
    // Energy x gain^2 (gain in Q16), kept in 31 bits with its Q.
    const i128 e = static_cast<i128>(Energy(res, subfr_length)) * gains_Q16[k] * gains_Q16[k];
    // For an energy of 1000 and a gain of 1.0 the product is 1000 x 2^32; 11 shifts bring it to
    // 2097152000 with Q 21. Large products can leave a negative Q, which RUVA_process_gains_FIX
    // handles.
    i128 v = e;
    int shift = 0;
    while (v > INT32_MAX) {
      v >>= 1;
      shift++;
    }
    nrgs[k] = static_cast<int32_t>(v);
    nrgsQ[k] = 32 - shift;
  }
}

void RUVA_process_gains_FIX(int32_t Gains_Q16[4], int GainsIndices[4], int* LastGainIndex, int conditional,
                            int sigtype, int LTPredCodGain_Q7, const int32_t ResNrg[4], const int ResNrgQ[4],
                            int current_SNR_dB_Q7, int subfr_length, int input_tilt_Q15, int speech_activity_Q8,
                            int input_quality_Q14, int coding_quality_Q14, int nStatesDelayedDecision,
                            int* QuantOffsetType, int* Lambda_Q10) {
  if (sigtype == 0) {
    // The Q15 sigmoid is used as a Q16 factor, so a gain is cut by at most about half. At a coding
    // gain of 1536 (12 in Q7) the sigmoid is at its midpoint and the cut is a quarter: 65536
    // becomes 49152.
    const int32_t s_Q16 = -SKP_Silk_sigm_Q15(static_cast<int32_t>(Rshr(LTPredCodGain_Q7 - 1536, 4)));
    for (int k = 0; k < 4; k++) Gains_Q16[k] = SKP_SMLAWB(Gains_Q16[k], Gains_Q16[k], s_Q16);
  }
  // A higher target SNR lowers this factor, so less residual energy is added to the squared gain
  // below.
  const int32_t InvMaxSqrVal_Q16 =
      SKP_Silk_log2lin(SKP_SMULWB(8960 - current_SNR_dB_Q7, 21627)) / (subfr_length > 0 ? subfr_length : 1);
  for (int k = 0; k < 4; k++) {
    // Residual energy x InvMaxSqrVal, in Q0 (saturating).
    int64_t part = (static_cast<int64_t>(ResNrg[k]) * InvMaxSqrVal_Q16) >> 16;
    // Removes the Q of the energy. With a negative Q the value has to grow, so the limit is tested
    // before multiplying.
    if (ResNrgQ[k] > 0) {
      part = Rshr(part, ResNrgQ[k]);
    } else if (ResNrgQ[k] < 0) {
      part = ResNrgQ[k] < -31 || part >= (int64_t{INT32_MAX} >> -ResNrgQ[k]) ? INT32_MAX : part * (int64_t{1} << -ResNrgQ[k]);
    }
    if (part > INT32_MAX) part = INT32_MAX;
    const int64_t g = Gains_Q16[k];
    const int64_t gainSqr = part + ((g * g) >> 32);
    int64_t gainQ16;
    // A Q0 sum this small has too few bits for a good root. With no residual part and a gain of
    // 2.0 the sum is only 4, while in Q16 it is 262144, whose root of about 512 shifted by 8 gives
    // back about 131072.
    if (gainSqr < 32767) {
      // Finer: the sum in Q16, its root in Q8.
      const int64_t fine = (part << 16) + ((g * g) >> 16);
      gainQ16 = static_cast<int64_t>(SKP_Silk_SQRT_APPROX(static_cast<int32_t>(fine > INT32_MAX ? INT32_MAX : fine))) << 8;
    } else {
      gainQ16 = static_cast<int64_t>(SKP_Silk_SQRT_APPROX(static_cast<int32_t>(gainSqr > INT32_MAX ? INT32_MAX : gainSqr)))
                << 16;
    }
    Gains_Q16[k] = static_cast<int32_t>(gainQ16 > INT32_MAX ? INT32_MAX : (gainQ16 < 1 ? 1 : gainQ16));
  }
  SKP_Silk_gains_quant(GainsIndices, Gains_Q16, LastGainIndex, conditional);
  // Tilt is brought to Q7 to match the gain, and 128 is 1.0. A gain of 200 with a tilt of -25600
  // sums to 100 and selects type 1. For other signal types the caller's value is kept and must
  // already be a valid table index.
  if (sigtype == 0) *QuantOffsetType = LTPredCodGain_Q7 + (input_tilt_Q15 >> 8) > 128 ? 0 : 1;
  const int32_t offset_Q10 = SKP_Silk_Quantization_Offsets_Q10[sigtype][*QuantOffsetType];
  *Lambda_Q10 = 1229 - 50 * nStatesDelayedDecision + SKP_SMULWB(-78642, speech_activity_Q8) +
                SKP_SMULWB(-818, input_quality_Q14) + SKP_SMULWB(-409, coding_quality_Q14) +
                SKP_SMULWB(98304, offset_Q10);
}
