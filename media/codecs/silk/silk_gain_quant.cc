/*
 * Quantises four subframe gains to steps on a log scale and back, and rebuilds an NLSF vector from
 * its codebook stages. Both gain directions walk the same running index through *prev_ind, so they
 * agree only if they start from the same index and conditional flag. The quantiser overwrites the
 * gains with their decoded values.
 */
#include "media/codecs/silk/silk_quant.h"
#include "media/codecs/silk/silk_sigproc_fix.h"

namespace {

constexpr int kOffset = 2176;       // log2 level of index 0, Q7
constexpr int kMinDelta = -4;
constexpr int kMaxDelta = 40;
constexpr int kLevels = 64;

// Index to Q7 log level: 27.08 Q7 steps per index (1774673 / 65536).
int32_t IndexToLog(int ind) {
  int32_t v = static_cast<int32_t>((int64_t{1774673} * ind) >> 16) + kOffset;
  // Capped just below 31 in Q7 so that the linear gain fits in int32_t.
  return v < 3967 ? v : 3967;
}

}  // namespace

void SKP_Silk_gains_quant(int ind[4], int32_t gain_Q16[4], int* prev_ind, int conditional) {
  for (int k = 0; k < 4; k++) {
    int i = static_cast<int16_t>(SKP_Silk_lin2log(gain_Q16[k]) - kOffset);
    // Rounds down, then up if below the last index, so small changes stick to it: a gain of 2^20
    // gives 384 and index 14, or 15 after index 20.
    i = (2420 * i) >> 16;
    if (i < *prev_ind) i++;
    if (k == 0 && conditional == 0) {
      if (i < 0) i = 0;
      if (i > kLevels - 1) i = kLevels - 1;
      if (i < *prev_ind + kMinDelta) i = *prev_ind + kMinDelta;
      *prev_ind = i;
      ind[k] = i;
    } else {
      int d = i - *prev_ind;
      if (d < kMinDelta) d = kMinDelta;
      if (d > kMaxDelta) d = kMaxDelta;
      *prev_ind += d;
      // The running index never goes below 0 (the decoder clamps alike).
      if (*prev_ind < 0) *prev_ind = 0;
      // From 20 to 15 is -5, clamped to -4 and written as 0; the running index becomes 16.
      ind[k] = d - kMinDelta;
    }
    gain_Q16[k] = SKP_Silk_log2lin(IndexToLog(*prev_ind));
  }
}

void SKP_Silk_gains_dequant(int32_t gain_Q16[4], const int ind[4], int* prev_ind,
                            int conditional) {
  for (int k = 0; k < 4; k++) {
    if (k == 0 && conditional == 0) {
      *prev_ind = ind[k];
    } else {
      *prev_ind += ind[k] + kMinDelta;
      if (*prev_ind < 0) *prev_ind = 0;
    }
    gain_Q16[k] = SKP_Silk_log2lin(IndexToLog(*prev_ind));
  }
}

void SKP_Silk_NLSF_MSVQ_decode(int32_t* pNLSF_Q15, const SKP_Silk_NLSF_CB_struct* psNLSF_CB,
                               const int* NLSFIndices, int LPC_order) {
  for (int i = 0; i < LPC_order; i++) pNLSF_Q15[i] = 0;
  for (int s = 0; s < psNLSF_CB->nStages; s++) {
    int ix = NLSFIndices[s];
    const SKP_Silk_NLSF_CBS& st = psNLSF_CB->CBStages[s];
    if (ix < 0 || ix >= st.nVectors) ix = 0;  // only from a corrupt stream
    const int16_t* v = st.CB_NLSF_Q15 + ix * LPC_order;
    for (int i = 0; i < LPC_order; i++) pNLSF_Q15[i] += v[i];
  }
  // Must follow the full sum, since added stage vectors can end up too close together.
  SKP_Silk_NLSF_stabilize(pNLSF_Q15, psNLSF_CB->NDeltaMin_Q15, LPC_order);
}
