// Noise-shape analysis: per subframe the (warped) shaping filters from the
// windowed frame, the quantiser's gains before their SNR correction, the
// prefilter gains, and the harmonic, tilt and low-frequency shaping; per
// frame the coding quality, input quality, sparseness and offset type.
#include <cmath>
#include <cstring>

#include "media/codecs/silk/silk_encoder_state.h"

namespace {

// Autocorrelation of the warped signal: C[k] = sum x[n] (D^k x)[n], with D
// the first-order all-pass of coefficient `warping` (D = z^-1 at 0).
void WarpedAutocorrelation(double* C, const float* x, float warping, int len, int order) {
  double state[SKP_SILK_MAX_SHAPE_LPC_ORDER + 1] = {0};
  for (int k = 0; k <= order; k++) C[k] = 0;
  for (int n = 0; n < len; n++) {
    double tmp1 = x[n];
    for (int i = 0; i < order; i += 2) {
      const double tmp2 = state[i] + warping * (state[i + 1] - tmp1);
      state[i] = tmp1;
      C[i] += state[0] * tmp1;
      tmp1 = state[i + 1] + warping * (state[i + 2] - tmp2);
      state[i + 1] = tmp2;
      C[i + 1] += state[0] * tmp2;
    }
    state[order] = tmp1;
    C[order] += state[0] * tmp1;
  }
}

// Levinson-Durbin: prediction coefficients a (x^[n] = sum a[k] x[n-1-k])
// and the residual energy.
float LevinsonDurbin(float* a, const double* C, int order) {
  double A[SKP_SILK_MAX_SHAPE_LPC_ORDER] = {0}, tmp[SKP_SILK_MAX_SHAPE_LPC_ORDER];
  double err = C[0];
  for (int i = 0; i < order; i++) {
    double acc = C[i + 1];
    for (int j = 0; j < i; j++) acc -= A[j] * C[i - j];
    const double k = err > 0 ? acc / err : 0.0;
    for (int j = 0; j < i; j++) tmp[j] = A[j] - k * A[i - 1 - j];
    for (int j = 0; j < i; j++) A[j] = tmp[j];
    A[i] = k;
    err *= 1 - k * k;
  }
  for (int i = 0; i < order; i++) a[i] = static_cast<float>(A[i]);
  return static_cast<float>(err > 0 ? err : 0);
}

void BwExpander(float* a, int order, float chirp) {
  float c = chirp;
  for (int i = 0; i < order; i++) {
    a[i] *= c;
    c *= chirp;
  }
}

// Inverse prediction gain (residual energy fraction) of a filter given by
// its prediction coefficients, by the step-down recursion. An unstable
// filter counts as one with no prediction gain (1), so the prefilter gain
// stays finite and near 1 instead of following a meaningless ratio.
float InversePredGain(const float* a, int order) {
  double A[SKP_SILK_MAX_SHAPE_LPC_ORDER], Anew[SKP_SILK_MAX_SHAPE_LPC_ORDER];
  for (int i = 0; i < order; i++) A[i] = a[i];
  double invGain = 1.0;
  for (int k = order - 1; k >= 0; k--) {
    const double rc = A[k];
    if (rc > 0.999 || rc < -0.999) return 1.0f;
    const double d = 1.0 - rc * rc;
    invGain *= d;
    for (int n = 0; n < k; n++) Anew[n] = (A[n] + rc * A[k - 1 - n]) / d;
    for (int n = 0; n < k; n++) A[n] = Anew[n];
  }
  return static_cast<float>(invGain);
}

// Warped-domain filters into the quantiser's feedback form (a strictly
// causal filter in front of the all-pass chain, normalised to a monic
// overall filter), limited to magnitude `limit` by further expansion.
void ToMonic(float* c, int order, float w, float* gainOut) {
  for (int i = order - 1; i > 0; i--) c[i - 1] -= w * c[i];
  const float g = (1 - w * w) / (1 + w * c[0]);
  for (int i = 0; i < order; i++) c[i] *= g;
  if (gainOut) *gainOut = g;
}

void FromMonic(float* c, int order, float w, float g) {
  for (int i = 0; i < order; i++) c[i] /= g;
  for (int i = 1; i < order; i++) c[i - 1] += w * c[i];
}

void LimitWarpedCoefs(float* syn, float* ana, float w, float limit, int order) {
  float gs, ga;
  ToMonic(syn, order, w, &gs);
  ToMonic(ana, order, w, &ga);
  for (int iter = 0; iter < 10; iter++) {
    float maxabs = -1;
    int ind = 0;
    for (int i = 0; i < order; i++) {
      const float v = std::fmax(std::fabs(syn[i]), std::fabs(ana[i]));
      if (v > maxabs) {
        maxabs = v;
        ind = i;
      }
    }
    if (maxabs <= limit) return;
    FromMonic(syn, order, w, gs);
    FromMonic(ana, order, w, ga);
    const float chirp = 0.99f - (0.8f + 0.1f * iter) * (maxabs - limit) / (maxabs * (ind + 1));
    BwExpander(syn, order, chirp);
    BwExpander(ana, order, chirp);
    ToMonic(syn, order, w, &gs);
    ToMonic(ana, order, w, &ga);
  }
}

}  // namespace

void SKP_Silk_noise_shape_analysis_FLP(SKP_Silk_encoder_state* psEnc, SKP_Silk_encoder_control* ctrl,
                                       const float* pitch_res, const float* x) {
  SKP_Silk_shape_state_FLP* shp = &psEnc->sShape;
  const int fs = psEnc->fs_kHz;
  const int order = psEnc->shapingLPCOrder > SKP_SILK_MAX_SHAPE_LPC_ORDER ? SKP_SILK_MAX_SHAPE_LPC_ORDER
                                                                           : psEnc->shapingLPCOrder;
  const float sa = psEnc->speech_activity;
  const bool voiced = ctrl->idx.sigtype == SKP_SILK_SIGTYPE_VOICED;

  // Rate-dependent quality figures.
  float snr = psEnc->SNR_dB - 0.05f * psEnc->BufferedInChannel_ms;
  if (sa > 0.5f) snr -= psEnc->FEC_SNR_comp_dB;
  ctrl->current_SNR_dB = snr;
  ctrl->input_quality = 0.5f * (psEnc->input_quality_bands[0] + psEnc->input_quality_bands[1]);
  ctrl->coding_quality = Sigmoid(0.25f * (snr - 18.0f));
  const float cq = ctrl->coding_quality, iq = ctrl->input_quality;
  float snrAdj = snr;
  const float b = 1.0f - sa;
  snrAdj -= 4.0f * cq * (0.5f + 0.5f * iq) * b * b;
  if (voiced) {
    snrAdj += 2.0f * psEnc->LTPCorr;
  } else {
    snrAdj += (6.0f - 0.4f * snr) * (1.0f - iq);
  }

  // Sparseness of the residual decides the offset of unvoiced frames.
  if (!voiced) {
    const int nSamples = 2 * fs;
    float variation = 0, prevLog = 0;
    for (int k = 0; k < 10; k++) {
      double e = nSamples;
      for (int i = 0; i < nSamples; i++) e += static_cast<double>(pitch_res[k * nSamples + i]) * pitch_res[k * nSamples + i];
      const float lg = static_cast<float>(std::log2(e));
      if (k > 0) variation += std::fabs(lg - prevLog);
      prevLog = lg;
    }
    ctrl->sparseness = Sigmoid(0.4f * (variation - 5.0f));
    ctrl->idx.QuantOffsetType = ctrl->sparseness > 0.75f ? 0 : 1;
    snrAdj += 2.0f * (ctrl->sparseness - 0.5f);
  } else {
    ctrl->sparseness = 0;
    ctrl->idx.QuantOffsetType = 0;
  }

  // Bandwidth expansion: less where the prediction gain is high, a
  // little more at low rates for the analysis filter.
  const float strength = 1e-3f * ctrl->predGain;
  const float e = 0.95f / (1.0f + strength * strength);
  // The RUVA core widens neither filter at complexity 0, where its
  // single-stage quantiser uses the synthesis filter alone.
  const float d = psEnc->noLowRateExpansionAtComplexity0 && psEnc->Complexity == 0 ? 0.0f
                                                                                   : 0.01f * (1.0f - 0.75f * cq);
  const float bwSyn = e + d;
  const float bwAna = (e - d) / (e + d);
  // A little more warping as the coding quality rises; the prefilter and
  // the quantiser run with the configured warping.
  const float warping = psEnc->warping_Q16 > 0 ? psEnc->warping_Q16 / 65536.0f + 0.01f * cq : 0.0f;

  // Per subframe: window the frame around the subframe, analyse.
  const int L = psEnc->subfr_length;
  const int flat = 5 * fs;
  const int slope = (psEnc->shapeWinLength - flat) / 2;
  float win[SKP_SILK_X_BUF_LENGTH];
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    const float* px = x + k * L - slope;
    ApplySineWindow(win, px, 1, slope);
    std::memcpy(win + slope, px + slope, sizeof(float) * flat);
    ApplySineWindow(win + slope + flat, px + slope + flat, 2, slope);
    const int len = 2 * slope + flat;
    double C[SKP_SILK_MAX_SHAPE_LPC_ORDER + 1];
    WarpedAutocorrelation(C, win, warping, len, order);
    C[0] += C[0] * 1e-5 + 1e-9;
    float* ar2 = ctrl->AR2 + k * SKP_SILK_MAX_SHAPE_LPC_ORDER;
    float* ar1 = ctrl->AR1 + k * SKP_SILK_MAX_SHAPE_LPC_ORDER;
    std::memset(ar2, 0, sizeof(float) * SKP_SILK_MAX_SHAPE_LPC_ORDER);
    std::memset(ar1, 0, sizeof(float) * SKP_SILK_MAX_SHAPE_LPC_ORDER);
    const float nrg = LevinsonDurbin(ar2, C, order);
    float gain = std::sqrt(nrg);
    if (warping > 0) {
      // The monic form divides the warped residual by its leading term.
      float s = ar2[order - 1];
      for (int i = order - 2; i >= 0; i--) s = ar2[i] - warping * s;
      gain /= (1.0f + warping * s);
    }
    ctrl->Gains[k] = gain;
    BwExpander(ar2, order, bwSyn);
    std::memcpy(ar1, ar2, sizeof(float) * order);
    BwExpander(ar1, order, bwAna);
    const float igSyn = InversePredGain(ar2, order), igAna = InversePredGain(ar1, order);
    ctrl->GainsPre[k] = 1.0f - 0.7f * (1.0f - igSyn / igAna);
    LimitWarpedCoefs(ar2, ar1, warping, 3.999f, order);
  }

  // Gains: the SNR adjustment, a noise floor and a floor relative to the
  // average level of active speech.
  const float mult = std::exp2(-0.16f * snrAdj);
  const float add = std::exp2(0.16f * 4.0f);
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    ctrl->Gains[k] = ctrl->Gains[k] * mult + add + std::exp2(-8.0f) * shp->avgGain;
    shp->avgGain += sa * 0.001f * (ctrl->Gains[k] - shp->avgGain);
  }

  // De-essing of the prefilter gains.
  float pre = 1.05f + 0.1f * cq;
  if (!voiced && psEnc->input_tilt <= 0 && fs >= 16) {
    const float kk = fs == 24 ? 2.0f : 1.0f;
    pre *= std::exp2(0.16f * kk * psEnc->input_tilt * sa * (1.0f - ctrl->sparseness));
  }
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) ctrl->GainsPre[k] *= pre;

  // Low-frequency shaping and tilt.
  const float lfStrength = 3.0f * (1.0f + 0.5f * (psEnc->input_quality_bands[0] - 1.0f));
  float tilt;
  if (voiced) {
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
      const float bb = 0.2f / fs + 3.0f / (ctrl->pitchL[k] > 0 ? ctrl->pitchL[k] : 1);
      ctrl->LF_MA_shp[k] = bb - 1.0f;
      ctrl->LF_AR_shp[k] = 1.0f - bb - bb * lfStrength;
    }
    tilt = -0.3f - (1.0f - 0.3f) * 0.35f * sa;
  } else {
    const float bb = 1.3f / fs;
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
      ctrl->LF_MA_shp[k] = bb - 1.0f;
      ctrl->LF_AR_shp[k] = 1.0f - bb - 0.6f * bb * lfStrength;
    }
    tilt = -0.3f;
  }

  // Harmonic shaping.
  const float harmBoost = 0.1f * (1.0f - cq) * psEnc->LTPCorr + 0.1f * (1.0f - iq);
  float harmGain = 0;
  if (voiced) harmGain = (0.3f + 0.2f * (1.0f - (1.0f - cq) * iq)) * std::sqrt(psEnc->LTPCorr);

  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    shp->HarmBoost_smth += 0.4f * (harmBoost - shp->HarmBoost_smth);
    shp->HarmShapeGain_smth += 0.4f * (harmGain - shp->HarmShapeGain_smth);
    shp->Tilt_smth += 0.4f * (tilt - shp->Tilt_smth);
    ctrl->HarmBoost[k] = shp->HarmBoost_smth;
    ctrl->HarmShapeGain[k] = shp->HarmShapeGain_smth;
    ctrl->Tilt[k] = shp->Tilt_smth;
  }
}
