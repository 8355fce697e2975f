// Pieces shared by the two noise-shaping quantisers: the decoder's
// long-term prediction and synthesis arithmetic, and the noise feedback.
// All signal values are Q10; products are taken in 64 bits and states kept
// inside +-2^30 so that no corrupt or extreme frame overflows 32 bits.
#pragma once

#include <cstdint>

#include "media/codecs/silk/silk_code_params.h"

namespace silk_nsq {

// Keeps runaway filters (only from corrupt streams) inside 32 bits.
inline int32_t ClampQ10(int64_t v) {
  const int64_t lim = int64_t{1} << 30;
  return static_cast<int32_t>(v > lim ? lim : (v < -lim ? -lim : v));
}

// Long-term prediction (Q10) of residual sample n from the history res, the
// decoder's way: samples before mem (the previous frame) count scaled by
// LTP_scale_Q14.
inline int64_t LtpPrediction(const int32_t* res, int n, int mem, int lag, const int16_t* B_Q14,
                             int32_t LTP_scale_Q14) {
  int64_t pred = 0;
  for (int j = 0; j < SKP_SILK_LTP_ORDER; j++) {
    const int m = n - lag + 2 - j;
    const int64_t h = m >= mem ? res[m] : (static_cast<int64_t>(res[m]) * LTP_scale_Q14) >> 14;
    pred += B_Q14[j] * h;
  }
  return pred >> 14;
}

// Short-term prediction (Q10) from the synthesis history; past[-1] is the
// newest sample.
inline int64_t LpcPrediction(const int32_t* past, const int16_t* A_Q12, int order) {
  int64_t acc = 0;
  for (int k = 0; k < order; k++) acc += static_cast<int64_t>(A_Q12[k]) * past[-1 - k];
  return acc >> 12;
}

// Shaping feedback of the (warped) AR filter on the reconstruction: updates
// the warped state sAR2 with the newest output y_prev and returns the
// filter output (Q10). With warping 0 the state is a plain delay line.
inline int64_t WarpedArFeedback(int32_t* sAR2, int32_t y_prev, const int16_t* AR2_Q13, int order,
                                int32_t warping_Q16) {
  int64_t tmp2 = y_prev + ((static_cast<int64_t>(warping_Q16) * sAR2[0]) >> 16);
  int64_t tmp1 = sAR2[0] + ((static_cast<int64_t>(warping_Q16) * (sAR2[1] - tmp2)) >> 16);
  sAR2[0] = ClampQ10(tmp2);
  int64_t acc = static_cast<int64_t>(sAR2[0]) * AR2_Q13[0];
  for (int j = 2; j < order; j += 2) {
    tmp2 = sAR2[j - 1] + ((static_cast<int64_t>(warping_Q16) * (sAR2[j] - tmp1)) >> 16);
    sAR2[j - 1] = ClampQ10(tmp1);
    acc += static_cast<int64_t>(sAR2[j - 1]) * AR2_Q13[j - 1];
    tmp1 = sAR2[j] + ((static_cast<int64_t>(warping_Q16) * (sAR2[j + 1] - tmp2)) >> 16);
    sAR2[j] = ClampQ10(tmp2);
    acc += static_cast<int64_t>(sAR2[j]) * AR2_Q13[j];
  }
  sAR2[order - 1] = ClampQ10(tmp1);
  acc += static_cast<int64_t>(sAR2[order - 1]) * AR2_Q13[order - 1];
  return acc >> 13;
}

// Harmonic shaping (Q10): the shaped output one period back, taps 1/4,
// 1/2, 1/4 around the lag, times the harmonic shaping gain.
inline int64_t HarmonicFeedback(const int32_t* shp, int n, int lag, int HarmShapeGain_Q14) {
  const int64_t side = static_cast<int64_t>(shp[n - lag + 1]) + shp[n - lag - 1];
  return (side * (HarmShapeGain_Q14 >> 2) + static_cast<int64_t>(shp[n - lag]) * (HarmShapeGain_Q14 >> 1)) >> 14;
}

inline int16_t LfArQ14(int32_t LF_shp_Q14) { return static_cast<int16_t>(static_cast<uint32_t>(LF_shp_Q14) >> 16); }
inline int16_t LfMaQ14(int32_t LF_shp_Q14) { return static_cast<int16_t>(LF_shp_Q14 & 0xFFFF); }

// Shaping order in force: even (the warped filter runs in pairs), 2..16.
inline int ShapingOrder(int order) {
  if (order > 16) order = 16;
  if (order < 2) order = 2;
  return order & ~1;
}

// One step of the dither generator; the decoder's, sample for sample.
inline uint32_t Rand(uint32_t seed) { return seed * 196314165u + 907633515u; }

}  // namespace silk_nsq
