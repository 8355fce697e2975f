// Fixed-point noise shaping analysis of the RUVA core encoder: quality
// figures, sparseness, per-subframe (warped) shaping filters and gains,
// prefilter gains, low-frequency, tilt and harmonic shaping, smoothed over
// subframes. One step per block, in the order the analysis runs.
#include <cstring>

#include "media/codecs/ruva/ruva_analysis.h"
#include "media/codecs/silk/silk_sigproc_fix.h"

namespace {

using i128 = __int128;

constexpr int kMaxWin = 15 * 24 + 16;  // 5 ms flat + two slopes at 24 kHz
constexpr int64_t kOneQ30 = int64_t{1} << 30;

// sqrt(v) in Q16 for a non-negative 64-bit v.
int64_t SqrtQ16(int64_t v) {
  if (v <= 0) return 0;
  int s = 16;
  while (s > 0 && v > (INT64_MAX >> (2 * s))) s--;
  return Isqrt64(v << (2 * s)) << (16 - s);
}

// Autocorrelation of the warped signal, C[k] = sum x[n] (D^k x)[n], D the
// first-order all-pass of coefficient w (Q16; D = z^-1 at 0); x in Q8.
// States at 2^8 times the signal; correlations at 2^8 times the signal
// squared.
void WarpedAutocorrelation(int64_t* C, const int32_t* x_Q8, int32_t w_Q16, int len, int order) {
  int64_t state[kRuvaMaxOrder + 1] = {0};
  i128 acc[kRuvaMaxOrder + 1] = {0};
  for (int n = 0; n < len; n++) {
    int64_t tmp1 = x_Q8[n];
    for (int i = 0; i < order; i += 2) {
      const int64_t tmp2 = state[i] + ((static_cast<i128>(state[i + 1] - tmp1) * w_Q16) >> 16);
      state[i] = tmp1;
      acc[i] += static_cast<i128>(state[0]) * tmp1;
      tmp1 = state[i + 1] + static_cast<int64_t>((static_cast<i128>(state[i + 2] - tmp2) * w_Q16) >> 16);
      state[i + 1] = tmp2;
      acc[i + 1] += static_cast<i128>(state[0]) * tmp2;
    }
    state[order] = tmp1;
    acc[order] += static_cast<i128>(state[0]) * tmp1;
  }
  for (int k = 0; k <= order; k++) C[k] = Clamp64(acc[k] >> 8, INT64_MIN / 4, INT64_MAX / 4);
}

// Levinson's recursion on correlations normalised to Q30: prediction
// coefficients (Q30) and the residual energy in the units of C.
int64_t Levinson(int64_t* A_Q30, const int64_t* C, int order) {
  for (int i = 0; i < order; i++) A_Q30[i] = 0;
  if (C[0] <= 0) return 0;
  int64_t rn[kRuvaMaxOrder + 1];
  for (int k = 0; k <= order; k++) rn[k] = Clamp64((static_cast<i128>(C[k]) * kOneQ30) / C[0], -kOneQ30, kOneQ30);
  int64_t err_Q30 = kOneQ30;
  for (int i = 0; i < order; i++) {
    i128 acc = rn[i + 1];
    for (int j = 0; j < i; j++) acc -= (static_cast<i128>(A_Q30[j]) * rn[i - j]) >> 30;
    int64_t k_Q30 = err_Q30 > 0 ? Clamp64((acc * kOneQ30) / err_Q30, -kOneQ30, kOneQ30) : 0;
    const int64_t lim = kOneQ30 - 1024;
    if (k_Q30 > lim) k_Q30 = lim;
    if (k_Q30 < -lim) k_Q30 = -lim;
    int64_t tmp[kRuvaMaxOrder];
    for (int j = 0; j < i; j++) tmp[j] = A_Q30[j] - static_cast<int64_t>((static_cast<i128>(k_Q30) * A_Q30[i - 1 - j]) >> 30);
    for (int j = 0; j < i; j++) A_Q30[j] = tmp[j];
    A_Q30[i] = k_Q30;
    err_Q30 -= static_cast<int64_t>((((static_cast<i128>(k_Q30) * k_Q30) >> 30) * err_Q30) >> 30);
    if (err_Q30 < 1) err_Q30 = 1;
  }
  return static_cast<int64_t>((static_cast<i128>(C[0]) * err_Q30) >> 30);
}

// Coefficient i times chirp^(i + 1), chirp in Q16.
void BwExpand(int64_t* a_Q30, int order, int64_t chirp_Q16) {
  int64_t c = chirp_Q16;
  for (int i = 0; i < order; i++) {
    a_Q30[i] = static_cast<int64_t>((static_cast<i128>(a_Q30[i]) * c) >> 16);
    c = (c * chirp_Q16) >> 16;
  }
}

// Inverse prediction gain in Q30 by the step-down recursion; 0 when unstable.
int64_t InversePredGainQ30(const int64_t* a_Q30, int order) {
  int64_t A[kRuvaMaxOrder], Anew[kRuvaMaxOrder];
  for (int i = 0; i < order; i++) A[i] = a_Q30[i];
  int64_t inv = kOneQ30;
  for (int k = order - 1; k >= 0; k--) {
    const int64_t rc = A[k];
    if (rc > 1072668082 || rc < -1072668082) return 0;  // |rc| > 0.999
    const int64_t d = kOneQ30 - static_cast<int64_t>((static_cast<i128>(rc) * rc) >> 30);
    inv = static_cast<int64_t>((static_cast<i128>(inv) * d) >> 30);
    for (int n = 0; n < k; n++)
      Anew[n] = static_cast<int64_t>(((static_cast<i128>(A[n]) + ((static_cast<i128>(rc) * A[k - 1 - n]) >> 30)) * kOneQ30) / d);
    for (int n = 0; n < k; n++) A[n] = Anew[n];
  }
  return inv;
}

// Warped-domain filter into the quantiser's monic feedback form; returns
// the normalising gain (Q30).
int64_t ToMonic(int64_t* c, int order, int64_t w_Q16) {
  for (int i = order - 1; i > 0; i--) c[i - 1] -= static_cast<int64_t>((static_cast<i128>(w_Q16) * c[i]) >> 16);
  const int64_t num = kOneQ30 - ((w_Q16 * w_Q16) >> 2);  // 1 - w^2
  const int64_t den = kOneQ30 + static_cast<int64_t>((static_cast<i128>(w_Q16) * c[0]) >> 16);
  const int64_t g_Q30 = den > 0 ? static_cast<int64_t>((static_cast<i128>(num) * kOneQ30) / den) : kOneQ30;
  for (int i = 0; i < order; i++) c[i] = static_cast<int64_t>((static_cast<i128>(c[i]) * g_Q30) >> 30);
  return g_Q30;
}

void FromMonic(int64_t* c, int order, int64_t w_Q16, int64_t g_Q30) {
  for (int i = 0; i < order; i++) c[i] = g_Q30 > 0 ? static_cast<int64_t>((static_cast<i128>(c[i]) * kOneQ30) / g_Q30) : c[i];
  for (int i = 1; i < order; i++) c[i - 1] += static_cast<int64_t>((static_cast<i128>(w_Q16) * c[i]) >> 16);
}

// Both filters to monic form, limited below 3.999 by up to 10 rounds of
// extra bandwidth expansion.
void LimitWarpedCoefs(int64_t* syn, int64_t* ana, int64_t w_Q16, int order) {
  const int64_t limit_Q30 = int64_t{4293893734};  // 3.999
  int64_t gs = ToMonic(syn, order, w_Q16), ga = ToMonic(ana, order, w_Q16);
  for (int iter = 0; iter < 10; iter++) {
    int64_t maxabs = -1;
    int ind = 0;
    for (int i = 0; i < order; i++) {
      const int64_t a = syn[i] < 0 ? -syn[i] : syn[i], b = ana[i] < 0 ? -ana[i] : ana[i];
      const int64_t v = a > b ? a : b;
      if (v > maxabs) {
        maxabs = v;
        ind = i;
      }
    }
    if (maxabs <= limit_Q30) return;
    FromMonic(syn, order, w_Q16, gs);
    FromMonic(ana, order, w_Q16, ga);
    // 0.99 - (0.8 + 0.1 iter) (max - limit) / (max (ind + 1)), Q16.
    const int64_t f_Q16 = 52429 + 6554 * iter;
    const int64_t chirp = 64881 - static_cast<int64_t>((static_cast<i128>(f_Q16) * (maxabs - limit_Q30)) /
                                                      (static_cast<i128>(maxabs) * (ind + 1)));
    BwExpand(syn, order, chirp);
    BwExpand(ana, order, chirp);
    gs = ToMonic(syn, order, w_Q16);
    ga = ToMonic(ana, order, w_Q16);
  }
}

int16_t ToQ13(int64_t a_Q30) { return SKP_SAT16((a_Q30 + (int64_t{1} << 16)) >> 17); }

}  // namespace

void RUVA_noise_shape_analysis_FIX(RUVA_ShapeState* S, RUVA_ShapeOutput* out, const RUVA_ShapeInput* in,
                                   const int16_t* pitch_res, const int16_t* x) {
  const int fs = in->fs_kHz;
  const int order = in->shapingLPCOrder > kRuvaMaxOrder ? kRuvaMaxOrder : in->shapingLPCOrder;
  const int act = in->speech_activity_Q8;
  const bool voiced = in->sigtype == 0;

  // Quality figures (SNR in Q7, qualities in Q14).
  int32_t snr = in->SNR_dB_Q7 - SKP_SMULWB(in->BufferedInChannel_ms << 7, 3277);
  if (act > 128) snr -= in->FEC_SNR_comp_Q7;
  out->current_SNR_dB_Q7 = snr;
  const int32_t iq = (in->input_quality_bands_Q15[0] + in->input_quality_bands_Q15[1]) >> 2;
  out->input_quality_Q14 = iq;
  const int32_t cq = SKP_Silk_sigm_Q15(SKP_RSHIFT_ROUND(snr - 18 * 128, 4)) >> 1;
  out->coding_quality_Q14 = cq;
  int64_t snrAdj = snr;
  const int64_t b_Q8 = 256 - act;
  snrAdj -= static_cast<int64_t>((static_cast<i128>(4) * cq * (8192 + (iq >> 1)) * (b_Q8 * b_Q8)) >> 37);
  if (voiced) {
    snrAdj += (static_cast<int64_t>(in->LTPCorr_Q15) * 256) >> 15;
  } else {
    snrAdj += ((6 * 128 - (static_cast<int64_t>(snr) * 2) / 5) * (16384 - iq)) >> 14;
  }

  // Sparseness of an unvoiced residual decides its offset type.
  if (!voiced) {
    const int nSamples = 2 * fs;
    int64_t variation = 0;
    int32_t prevLog = 0;
    for (int k = 0; k < 10; k++) {
      int64_t e = nSamples;
      for (int i = 0; i < nSamples; i++) e += static_cast<int64_t>(pitch_res[k * nSamples + i]) * pitch_res[k * nSamples + i];
      const int32_t lg = Log2Q7(e);
      if (k > 0) variation += lg > prevLog ? lg - prevLog : prevLog - lg;
      prevLog = lg;
    }
    const int32_t sp_Q15 = SKP_Silk_sigm_Q15(static_cast<int32_t>(((variation - 640) * 6554) >> 16));
    out->sparseness_Q8 = sp_Q15 >> 7;
    out->QuantOffsetType = out->sparseness_Q8 >= 193 ? 0 : 1;
    snrAdj += out->sparseness_Q8 - 128;
  } else {
    out->sparseness_Q8 = 0;
    out->QuantOffsetType = 0;
  }

  // Bandwidth expansion: 0.95 / (1 + strength^2) for the synthesis filter
  // (plus the low-rate delta unless complexity 0 asks for none), the
  // analysis filter further by (BWExp - delta) / (BWExp + delta).
  const int64_t strength_Q16 = SKP_SMULWB(in->predGain_Q16, 66);
  const int64_t bw_Q16 = (int64_t{62259} << 16) / (65536 + ((strength_Q16 * strength_Q16) >> 16));
  const int64_t delta_Q16 = in->noLowRateExpansion ? 0 : SKP_SMULWB(65536 - 3 * cq, 655);
  const int64_t bwSyn_Q16 = bw_Q16 + delta_Q16;
  const int64_t bwAna_Q16 = ((bw_Q16 - delta_Q16) * 16384) / (bwSyn_Q16 >> 2);
  // The shaping analysis warps a little more as coding quality rises.
  const int64_t w_Q16 = in->warping_Q16 > 0 ? in->warping_Q16 + SKP_SMULWB(cq, 2621) : 0;

  // Per subframe: window around the subframe, (warped) analysis.
  const int L = in->subfr_length;
  const int flat = 5 * fs;
  const int slope = (in->shapeWinLength - flat) / 2;
  const int len = 2 * slope + flat;
  // The window's slopes as gains (Q28); the windowed signal is kept in Q8
  // so that quiet frames keep their shape.
  int64_t rise_Q28[kMaxWin], fall_Q28[kMaxWin];
  RUVA_sine_window_Q28(rise_Q28, 1, slope);
  RUVA_sine_window_Q28(fall_Q28, 2, slope);
  int64_t gains_Q16[4];
  for (int k = 0; k < 4; k++) {
    int32_t win[kMaxWin];
    const int16_t* px = x + k * L - slope;
    for (int n = 0; n < slope; n++) {
      win[n] = static_cast<int32_t>((px[n] * rise_Q28[n] + (int64_t{1} << 19)) >> 20);
      win[slope + flat + n] = static_cast<int32_t>((px[slope + flat + n] * fall_Q28[n] + (int64_t{1} << 19)) >> 20);
    }
    for (int n = slope; n < slope + flat; n++) win[n] = static_cast<int32_t>(px[n]) * 256;
    int64_t C[kRuvaMaxOrder + 1] = {0};
    WarpedAutocorrelation(C, win, static_cast<int32_t>(w_Q16), len, order);
    C[0] += (static_cast<i128>(C[0]) * 42950) >> 32;  // 1e-5 white noise
    int64_t syn[kRuvaMaxOrder], ana[kRuvaMaxOrder];
    const int64_t nrg = Levinson(syn, C, order);
    int64_t gain = SqrtQ16(nrg) >> 4;  // the correlations are at 2^8
    if (w_Q16 > 0) {
      // The monic form divides the warped residual by its leading term.
      int64_t s = syn[order - 1];
      for (int i = order - 2; i >= 0; i--) s = syn[i] - ((w_Q16 * s) >> 16);
      const int64_t den_Q30 = kOneQ30 + ((w_Q16 * s) >> 16);
      if (den_Q30 > 0) gain = static_cast<int64_t>((static_cast<i128>(gain) * kOneQ30) / den_Q30);
    }
    gains_Q16[k] = gain;
    BwExpand(syn, order, bwSyn_Q16);
    std::memcpy(ana, syn, sizeof(int64_t) * order);
    BwExpand(ana, order, bwAna_Q16);
    const int64_t igSyn = InversePredGainQ30(syn, order), igAna = InversePredGainQ30(ana, order);
    int64_t pre_Q14 = 16384;
    if (igAna > 0) {
      const int64_t ratio_Q14 = (igSyn * 16384) / igAna;
      pre_Q14 = 16384 - ((11469 * (16384 - ratio_Q14)) >> 14);  // 1 - 0.7 (1 - ratio)
    }
    out->GainsPre_Q14[k] = static_cast<int>(pre_Q14);
    LimitWarpedCoefs(syn, ana, w_Q16, order);
    for (int i = 0; i < kRuvaMaxOrder; i++) {
      out->AR2_Q13[k * kRuvaMaxOrder + i] = i < order ? ToQ13(syn[i]) : 0;
      out->AR1_Q13[k * kRuvaMaxOrder + i] = i < order ? ToQ13(ana[i]) : 0;
    }
  }

  // Gains: x 2^(-0.16 SNR adjustment) + 2^0.64 + 2^-8 x average gain; the
  // average follows active speech.
  const int32_t mult_Q16 = SKP_Silk_log2lin(2048 - static_cast<int32_t>((snrAdj * 10486) >> 16));
  for (int k = 0; k < 4; k++) {
    int64_t g = ((gains_Q16[k] * mult_Q16) >> 16) + 102125 + (S->avgGain_Q16 >> 8);
    if (g > INT32_MAX) g = INT32_MAX;
    if (g < 1) g = 1;
    out->Gains_Q16[k] = static_cast<int32_t>(g);
    S->avgGain_Q16 += static_cast<int32_t>(((g - S->avgGain_Q16) * act * 16777) >> 32);
  }

  // De-essing of the prefilter gains.
  int64_t pre_Q14 = 17203 + ((static_cast<int64_t>(cq) * 6554) >> 16);  // 1.05 + 0.1 cq
  if (!voiced && in->input_tilt_Q15 <= 0 && fs >= 16) {
    const int64_t k = fs == 24 ? 2 : 1;
    // 0.16 k tilt activity (1 - sparseness) in Q7: tilt Q15 x activity Q8 x
    // (1 - sparseness) Q8 x 20.48 (0.16 x 128) = x 20972 / 2^41.
    const int64_t e_Q7 = (static_cast<int64_t>(in->input_tilt_Q15) * act * (256 - out->sparseness_Q8) * k * 20972) >> 41;
    pre_Q14 = (pre_Q14 * SKP_Silk_log2lin(static_cast<int32_t>(2048 + e_Q7))) >> 16;
  }
  for (int k = 0; k < 4; k++) out->GainsPre_Q14[k] = static_cast<int>((out->GainsPre_Q14[k] * pre_Q14) >> 14);

  // Low-frequency shaping and tilt (Q14).
  const int64_t lfStrength_Q14 = 24576 + ((static_cast<int64_t>(in->input_quality_bands_Q15[0]) * 3) >> 2);
  int32_t tilt_Q16;
  for (int k = 0; k < 4; k++) {
    int64_t b_Q16, ar_Q14;
    if (voiced) {
      const int lag = in->pitchL[k] > 0 ? in->pitchL[k] : 1;
      b_Q16 = 13107 / fs + 196608 / lag;
      ar_Q14 = 16384 - (b_Q16 >> 2) - ((b_Q16 * lfStrength_Q14) >> 16);
    } else {
      b_Q16 = 85197 / fs;
      ar_Q14 = 16384 - (b_Q16 >> 2) - ((b_Q16 * lfStrength_Q14 * 39322) >> 32);
    }
    out->LF_MA_Q14[k] = static_cast<int>((b_Q16 >> 2) - 16384);
    out->LF_AR_Q14[k] = static_cast<int>(ar_Q14);
  }
  tilt_Q16 = voiced ? -19661 - ((16056 * act) >> 8) : -19661;  // -0.3 - 0.245 activity

  // Harmonic shaping (Q16).
  const int64_t corr = in->LTPCorr_Q15;
  const int64_t boost_Q16 = ((((16384 - cq) * corr) >> 15) * 6554 >> 14) + (((16384 - iq) * 6554) >> 14);
  int64_t harm_Q16 = 0;
  if (voiced) {
    const int64_t inner_Q14 = 16384 - (((16384 - cq) * iq) >> 14);
    const int64_t sqrtCorr_Q15 = Isqrt64(corr << 15);
    harm_Q16 = ((19661 + ((13107 * inner_Q14) >> 14)) * sqrtCorr_Q15) >> 15;
  }

  // Smoothing per subframe with 0.4.
  for (int k = 0; k < 4; k++) {
    S->HarmBoost_smth_Q16 += static_cast<int32_t>(((boost_Q16 - S->HarmBoost_smth_Q16) * 26214) >> 16);
    S->HarmShapeGain_smth_Q16 += static_cast<int32_t>(((harm_Q16 - S->HarmShapeGain_smth_Q16) * 26214) >> 16);
    S->Tilt_smth_Q16 += static_cast<int32_t>(((static_cast<int64_t>(tilt_Q16) - S->Tilt_smth_Q16) * 26214) >> 16);
    out->HarmBoost_Q14[k] = SKP_RSHIFT_ROUND(S->HarmBoost_smth_Q16, 2);
    out->HarmShapeGain_Q14[k] = SKP_RSHIFT_ROUND(S->HarmShapeGain_smth_Q16, 2);
    out->Tilt_Q14[k] = SKP_RSHIFT_ROUND(S->Tilt_smth_Q16, 2);
  }
}
