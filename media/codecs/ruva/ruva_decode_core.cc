// Core synthesis at unit gain, the decoding counterpart of RUVA_NSQ_Mode0:
// every state is scaled exactly as the quantiser scales its own, so the
// rebuilt frame equals the quantiser's output sample for sample.
#include <cstring>

#include "media/codecs/ruva/ruva_highband.h"
#include "media/codecs/ruva/ruva_nsq.h"
#include "media/codecs/silk/silk_sigproc_fix.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

// Reduces modulo 2^32. The seed arithmetic runs in 64 bits and comes through here because overflow
// of a signed 32-bit value is undefined, while the dither sequence depends on the wrapped result.
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

void RUVA_CoreSynth_reset(RUVA_CoreSynthState* S) {
  // Clears the filter memory and output history. The previous inverse gain must not stay zero,
  // because the first gain change divides by it.
  std::memset(S, 0, sizeof(*S));
  S->lagPrev = 100;
  S->prev_inv_gain_Q16 = 65536;
}

void RUVA_decode_core_FIX(const RUVA_NSQSettings* ps, RUVA_CoreSynthState* S,
                          const RUVA_FrameControl* ctrl, const int8_t* q, int16_t* out) {
  const int L = ps->frame_length;
  const int subfr = ps->subfr_length;
  const int order = ps->predictLPCOrder;
  const int sigtype = ctrl->sigtype;
  const int interp = ctrl->NLSFInterpCoef_Q2;
  const int32_t offset_Q10 = SKP_Silk_Quantization_Offsets_Q10[sigtype][ctrl->QuantOffsetType];

  // Excitation: pulses plus the offset, signs scrambled by the same dither.
  int32_t seed = ctrl->Seed;
  for (int i = 0; i < L; i++) {
    seed = Wrap32(static_cast<int64_t>(seed) * 196314165 + 907633515);
    int32_t e = (static_cast<int32_t>(q[i]) << 10) + offset_Q10;
    // The sign flip covers the offset as well as the pulse. With q = 3 the value is 3072 plus the
    // offset, or exactly its negative.
    if (seed < 0) e = -e;
    S->exc_Q10[i] = e;
    // Feeding each pulse back into the seed makes later signs depend on earlier pulses, so this
    // update has to follow the sign decision, in sample order.
    seed = Wrap32(static_cast<int64_t>(seed) + q[i]);
  }

  int16_t sLTP[2 * RUVA_MAX_FRAME_LENGTH];
  int32_t sLTP_Q16[2 * RUVA_MAX_FRAME_LENGTH];
  std::memset(sLTP, 0, sizeof(sLTP));
  std::memset(sLTP_Q16, 0, sizeof(sLTP_Q16));
  int idx = L;
  int lag = S->lagPrev;
  int16_t* pxq = &S->xq[L];
  for (int k = 0; k < RUVA_NB_SUBFR; k++) {
    // With interp equal to 4 the second filter serves all subframes; otherwise subframes 0 and 1
    // use the first and 2 and 3 the second.
    const int16_t* A_Q12 = ctrl->PredCoef_Q12[(k >> 1) | (interp == 4 ? 1 : 0)];
    const int16_t* B_Q14 = &ctrl->LTPCoef_Q14[k * RUVA_LTP_ORDER];
    const int32_t gain_Q16 = ctrl->Gains_Q16[k];
    int32_t inv_gain_Q16 = SKP_INVERSE32_varQ(gain_Q16 > 1 ? gain_Q16 : 1, 32);
    // The cap keeps the value within 16 bits, so the shift by 16 further down cannot overflow. A
    // gain of 4.0 gives 16384; gains of 2.0 and less end at 32767.
    if (inv_gain_Q16 > 32767) inv_gain_Q16 = 32767;

    int rewhite = 0;
    if (sigtype == RUVA_SIGTYPE_VOICED) {
      lag = ctrl->pitchL[k];
      // The history is whitened again only when a new short-term filter starts: at subframe 0, and
      // at subframe 2 if the halves use different filters. The second pass reads the output of
      // subframes 0 and 1 from xq.
      if (k == 0 || (k == 2 && interp < 4)) {
        const int start = L - lag - order - RUVA_LTP_ORDER / 2;
        if (start >= 0)
          RUVA_LPC_analysis_filter_zero_state(&S->xq[start + k * subfr], A_Q12, &sLTP[start], L - start, order);
        rewhite = 1;
        idx = L;
        int32_t inv_gain_Q32 = inv_gain_Q16 << 16;
        if (k == 0) inv_gain_Q32 = SKP_SMULWB(inv_gain_Q32, ctrl->LTP_scale_Q14) << 2;
        for (int i = idx - lag - RUVA_LTP_ORDER / 2; i < idx; i++) sLTP_Q16[i] = SKP_SMULWB(inv_gain_Q32, sLTP[i]);
      }
    }
    if (inv_gain_Q16 != S->prev_inv_gain_Q16) {
      const int32_t gain_adj_Q16 = SKP_DIV32_varQ(inv_gain_Q16, S->prev_inv_gain_Q16, 16);
      // A history whitened in this subframe already carries the new inverse gain, so scaling it
      // here would apply the change twice.
      if (sigtype == RUVA_SIGTYPE_VOICED && !rewhite) {
        for (int i = idx - lag - RUVA_LTP_ORDER / 2; i < idx; i++)
          sLTP_Q16[i] = SKP_SMULWW(gain_adj_Q16, sLTP_Q16[i]);
      }
      for (int i = 0; i < RUVA_NSQ_LPC_BUF_LENGTH; i++) S->sLPC_Q14[i] = SKP_SMULWW(gain_adj_Q16, S->sLPC_Q14[i]);
    }
    S->prev_inv_gain_Q16 = inv_gain_Q16;

    int32_t* psLPC_Q14 = &S->sLPC_Q14[RUVA_NSQ_LPC_BUF_LENGTH - 1];
    for (int i = 0; i < subfr; i++) {
      int32_t LTP_pred_Q14 = 0;
      if (sigtype == RUVA_SIGTYPE_VOICED) {
        const int32_t* p = &sLTP_Q16[idx - lag + RUVA_LTP_ORDER / 2];
        for (int j = 0; j < RUVA_LTP_ORDER; j++) LTP_pred_Q14 += SKP_SMULWB(p[-j], B_Q14[j]);
      }
      const int32_t LPC_exc_Q10 = S->exc_Q10[k * subfr + i] + SKP_RSHIFT_ROUND(LTP_pred_Q14, 4);
      // Stored before short-term prediction is added, in Q16, so that later samples one lag ahead
      // can predict from it.
      sLTP_Q16[idx++] = LPC_exc_Q10 << 6;
      int32_t LPC_pred_Q10 = 0;
      for (int j = 0; j < order; j++) LPC_pred_Q10 += SKP_SMULWB(psLPC_Q14[-j], A_Q12[j]);
      const int32_t xq_Q10 = LPC_exc_Q10 + LPC_pred_Q10;
      psLPC_Q14++;
      *psLPC_Q14 = xq_Q10 << 4;
      // Only the output is scaled by the gain and saturated; the short-term state keeps the
      // unsaturated, gain-normalised value.
      pxq[k * subfr + i] = SKP_SAT16(SKP_RSHIFT_ROUND(SKP_SMULWW(xq_Q10, gain_Q16), 10));
    }
    std::memmove(S->sLPC_Q14, &S->sLPC_Q14[subfr], sizeof(int32_t) * RUVA_NSQ_LPC_BUF_LENGTH);
  }
  std::memcpy(out, pxq, sizeof(int16_t) * L);
  S->lagPrev = ctrl->pitchL[RUVA_NB_SUBFR - 1];
  // Keeps this frame as the history that the next voiced frame whitens.
  std::memmove(S->xq, &S->xq[L], sizeof(int16_t) * L);
}
