// Fixed-point prefilter of the RUVA core encoder (modes 2 and 3): the frame
// into the weighted signal the delayed-decision quantiser codes. Per
// subframe the warped analysis shaping filter, the gain and harmonic-boost
// tilt, then the tilt, low-frequency and harmonic shaping whose inverse the
// quantiser applies to its reconstruction.
#include <cstring>

#include "media/codecs/ruva/ruva_analysis.h"
#include "media/codecs/silk/silk_sigproc_fix.h"

namespace {

constexpr int kMask = RUVA_PREFILTER_BUF - 1;

// The quantiser's warped feedback structure on the input (states Q14):
// the filter output (Q14) for the sample after x_prev.
int64_t WarpedFeedbackQ14(int64_t* s, int16_t x_prev, const int16_t* c_Q13, int order, int64_t w_Q16) {
  int64_t tmp2 = (static_cast<int64_t>(x_prev) * 16384) + ((w_Q16 * s[0]) >> 16);
  int64_t tmp1 = s[0] + ((w_Q16 * (s[1] - tmp2)) >> 16);
  s[0] = tmp2;
  int64_t acc = tmp2 * c_Q13[0];
  for (int j = 2; j < order; j += 2) {
    tmp2 = s[j - 1] + ((w_Q16 * (s[j] - tmp1)) >> 16);
    s[j - 1] = tmp1;
    acc += tmp1 * c_Q13[j - 1];
    tmp1 = s[j] + ((w_Q16 * (s[j + 1] - tmp2)) >> 16);
    s[j] = tmp2;
    acc += tmp2 * c_Q13[j];
  }
  s[order - 1] = tmp1;
  acc += tmp1 * c_Q13[order - 1];
  return acc >> 13;
}

int64_t Clamp(int64_t v, int64_t lim) { return v > lim ? lim : (v < -lim ? -lim : v); }

}  // namespace

void RUVA_prefilter_reset(RUVA_PrefilterState* P) {
  std::memset(P, 0, sizeof(*P));
  P->lagPrev = 100;
}

void RUVA_prefilter_FIX(RUVA_PrefilterState* P, int16_t* xw, const int16_t* x, const RUVA_PrefilterParams* p) {
  int order = p->shapingLPCOrder > 16 ? 16 : p->shapingLPCOrder;
  order &= ~1;
  const int L = p->subfr_length;
  const int64_t w_Q16 = p->warping_Q16;
  const bool voiced = p->sigtype == 0;
  constexpr int64_t kStateLimit = int64_t{1} << 40;  // far beyond any 16-bit signal's shaping
  for (int k = 0; k < 4; k++) {
    const int lag = voiced ? p->pitchL[k] : P->lagPrev;
    // h = harmonic gain x (1 - boost), Q14; B1 = -B0 x (boost x h + 0.05 +
    // 0.1 x coding quality): a mild fixed input tilt beside the boost's.
    const int64_t h_Q14 = (static_cast<int64_t>(p->HarmShapeGain_Q14[k]) * (16384 - p->HarmBoost_Q14[k])) >> 14;
    const int16_t* c = &p->AR1_Q13[k * 16];
    const int64_t B0_Q14 = p->GainsPre_Q14[k];
    const int64_t tilt_Q26 = ((static_cast<int64_t>(p->HarmBoost_Q14[k]) * h_Q14) >> 2) + 3355443 +
                             static_cast<int64_t>(p->coding_quality_Q14) * 410;
    const int64_t B1_Q14 = -((B0_Q14 * tilt_Q26) >> 26);
    const int64_t tilt_Q14 = p->Tilt_Q14[k], lfMa_Q14 = p->LF_MA_Q14[k], lfAr_Q14 = p->LF_AR_Q14[k];
    for (int i = 0; i < L; i++) {
      const int n = k * L + i;
      const int64_t res_Q14 = static_cast<int64_t>(x[n]) * 16384 - WarpedFeedbackQ14(P->sAR_shp_Q14, x[n - 1], c, order, w_Q16);
      for (int j = 0; j < order; j++) P->sAR_shp_Q14[j] = Clamp(P->sAR_shp_Q14[j], kStateLimit);
      const int64_t v_Q12 = ((B0_Q14 * res_Q14) >> 16) + ((B1_Q14 * P->sHarmHP_Q14) >> 16);
      P->sHarmHP_Q14 = Clamp(res_Q14, kStateLimit);
      // The harmonic term from the shaped history one period back.
      int64_t nLTP_Q12 = 0;
      if (lag > 0 && h_Q14 > 0) {
        const int base = P->sLTP_shp_buf_idx - lag;
        const int64_t sum_Q14 = 4096 * static_cast<int64_t>(P->sLTP_shp_Q12[(base + 1) & kMask]) +
                                8192 * static_cast<int64_t>(P->sLTP_shp_Q12[base & kMask]) +
                                4096 * static_cast<int64_t>(P->sLTP_shp_Q12[(base - 1) & kMask]);  // Q26
        nLTP_Q12 = (((sum_Q14 >> 14) * h_Q14) >> 14);
      }
      const int64_t nTilt_Q12 = (P->sLF_AR_shp_Q12 * tilt_Q14) >> 14;
      const int64_t nLF_Q12 = ((P->sLF_AR_shp_Q12 * lfAr_Q14) >> 14) + ((P->sLF_MA_shp_Q12 * lfMa_Q14) >> 14);
      P->sLF_AR_shp_Q12 = Clamp(v_Q12 - nTilt_Q12, kStateLimit);
      P->sLF_MA_shp_Q12 = Clamp(P->sLF_AR_shp_Q12 - nLF_Q12, kStateLimit);
      P->sLTP_shp_Q12[P->sLTP_shp_buf_idx & kMask] = static_cast<int32_t>(Clamp(P->sLF_MA_shp_Q12, INT32_MAX));
      P->sLTP_shp_buf_idx = (P->sLTP_shp_buf_idx + 1) & kMask;
      xw[n] = SKP_SAT16((P->sLF_MA_shp_Q12 - nLTP_Q12 + 2048) >> 12);
    }
  }
  P->lagPrev = p->pitchL[3];
}
