// Prefilter: the frame into the weighted signal the quantiser codes. Per
// subframe the (warped) analysis shaping filter, a two-tap gain and tilt
// filter, then the tilt, low-frequency and harmonic shaping whose inverse
// the quantiser applies to its reconstruction; the filters have the same
// structure as the quantiser's feedback, so that the two cancel where the
// analysis and synthesis shaping filters agree.
#include <cstring>

#include "media/codecs/silk/silk_encoder_state.h"

namespace {

// The quantiser's warped feedback structure on the input: returns the
// filter output for the sample after x_prev.
float WarpedFeedback(float* s, float x_prev, const float* c, int order, float w) {
  float tmp2 = x_prev + w * s[0];
  float tmp1 = s[0] + w * (s[1] - tmp2);
  s[0] = tmp2;
  float acc = tmp2 * c[0];
  for (int j = 2; j < order; j += 2) {
    tmp2 = s[j - 1] + w * (s[j] - tmp1);
    s[j - 1] = tmp1;
    acc += tmp1 * c[j - 1];
    tmp1 = s[j] + w * (s[j + 1] - tmp2);
    s[j] = tmp2;
    acc += tmp2 * c[j];
  }
  s[order - 1] = tmp1;
  acc += tmp1 * c[order - 1];
  return acc;
}

}  // namespace

void SKP_Silk_prefilter_FLP(SKP_Silk_encoder_state* psEnc, const SKP_Silk_encoder_control* ctrl, float xw[],
                            const float x[]) {
  SKP_Silk_prefilter_state_FLP* P = &psEnc->sPrefilt;
  const int L = psEnc->subfr_length;
  int order = psEnc->shapingLPCOrder;
  if (order > SKP_SILK_MAX_SHAPE_LPC_ORDER) order = SKP_SILK_MAX_SHAPE_LPC_ORDER;
  order &= ~1;
  const float w = psEnc->warping_Q16 / 65536.0f;
  const bool voiced = ctrl->idx.sigtype == SKP_SILK_SIGTYPE_VOICED;
  constexpr int mask = SKP_SILK_LTP_SHP_BUF - 1;
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    const int lag = voiced ? ctrl->pitchL[k] : P->lagPrev;
    const float h = ctrl->HarmShapeGain[k] * (1.0f - ctrl->HarmBoost[k]);
    const float* c = ctrl->AR1 + k * SKP_SILK_MAX_SHAPE_LPC_ORDER;
    const float B0 = ctrl->GainsPre[k];
    // A mild fixed input tilt that grows with coding quality, plus the
    // harmonic boost's.
    const float B1 = -B0 * (ctrl->HarmBoost[k] * h + 0.05f + 0.1f * ctrl->coding_quality);
    const float tilt = ctrl->Tilt[k], lfMa = ctrl->LF_MA_shp[k], lfAr = ctrl->LF_AR_shp[k];
    for (int i = 0; i < L; i++) {
      const int n = k * L + i;
      const float res = x[n] - WarpedFeedback(P->sAR_shp, x[n - 1], c, order, w);
      const float v = B0 * res + B1 * P->sHarmHP;
      P->sHarmHP = res;
      // Tilt and low-frequency shaping, then the harmonic term.
      float nLTP = 0;
      if (lag > 0 && h > 0) {
        const int base = P->sLTP_shp_buf_idx - lag;  // the sample one period back
        nLTP = h * (0.25f * P->sLTP_shp[(base + 1) & mask] + 0.4999847f * P->sLTP_shp[base & mask] +
                    0.25f * P->sLTP_shp[(base - 1) & mask]);
      }
      const float nTilt = P->sLF_AR_shp * tilt;
      const float nLF = P->sLF_AR_shp * lfAr + P->sLF_MA_shp * lfMa;
      P->sLF_AR_shp = v - nTilt;
      P->sLF_MA_shp = P->sLF_AR_shp - nLF;
      P->sLTP_shp[P->sLTP_shp_buf_idx & mask] = P->sLF_MA_shp;
      P->sLTP_shp_buf_idx = (P->sLTP_shp_buf_idx + 1) & mask;
      xw[n] = P->sLF_MA_shp - nLTP;
    }
  }
  P->lagPrev = ctrl->pitchL[SKP_SILK_NB_SUBFR - 1];
}
