// RUVA_NSQ_Mode0: single-state noise shaping quantiser whose shaping filter
// works on the coding error, one step per function in the order it runs.
#include <cstring>

#include "media/codecs/ruva/ruva_highband.h"
#include "media/codecs/ruva/ruva_nsq.h"
#include "media/codecs/silk/silk_sigproc_fix.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

// (a x upper 16 bits of b) >> 16.
inline int32_t SMULWT(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * (b >> 16)) >> 16);
}
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Warped shaping filter on the coding error; returns the AR feedback in Q10.
int32_t WarpedErrorShaping(RUVA_NSQState* NSQ, const int16_t* a_Q13, int order, int32_t w_Q16) {
  int32_t* s = NSQ->warpShapeQ14;
  int32_t t2 = SKP_SMLAWB(NSQ->errShapeQ14, s[0], w_Q16);
  int32_t t1 = SKP_SMLAWB(s[0], s[1] - t2, w_Q16);
  s[0] = t2;
  int32_t acc = SKP_SMULWB(t2, a_Q13[0]);
  for (int j = 2; j < order; j += 2) {
    t2 = SKP_SMLAWB(s[j - 1], s[j] - t1, w_Q16);
    s[j - 1] = t1;
    acc += SKP_SMULWB(t1, a_Q13[j - 1]);
    t1 = SKP_SMLAWB(s[j], s[j + 1] - t2, w_Q16);
    s[j] = t2;
    acc += SKP_SMULWB(t2, a_Q13[j]);
  }
  s[order - 1] = t1;
  acc += SKP_SMULWB(t1, a_Q13[order - 1]);
  return acc >> 1;
}

// Brings the states to the new subframe's inverse gain.
void ScaleStates(const RUVA_NSQSettings* psEnc, RUVA_NSQState* NSQ, const int16_t* sLTP,
                 int32_t* sLTP_Q16, int k, int lag, int sigtype, int LTP_scale_Q14,
                 const int32_t* Gains_Q16) {
  int32_t inv_gain_Q16 = SKP_INVERSE32_varQ(Gains_Q16[k] > 1 ? Gains_Q16[k] : 1, 32);
  if (inv_gain_Q16 > 32767) inv_gain_Q16 = 32767;

  // A rewhitened LTP state is at unit gain: bring it into the subframe's
  // scale (the first subframe also takes the LTP down-scaling).
  if (NSQ->rewhite_flag) {
    int32_t inv_gain_Q32 = inv_gain_Q16 << 16;
    if (k == 0) inv_gain_Q32 = SKP_SMULWB(inv_gain_Q32, LTP_scale_Q14) << 2;
    for (int i = NSQ->sLTP_buf_idx - lag - RUVA_LTP_ORDER / 2; i < NSQ->sLTP_buf_idx; i++)
      sLTP_Q16[i] = SKP_SMULWB(inv_gain_Q32, sLTP[i]);
  }

  if (inv_gain_Q16 != NSQ->prev_inv_gain_Q16) {
    const int32_t gain_adj_Q16 = SKP_DIV32_varQ(inv_gain_Q16, NSQ->prev_inv_gain_Q16, 16);
    const int L = psEnc->frame_length;
    for (int i = NSQ->sLTP_shp_buf_idx - L; i < NSQ->sLTP_shp_buf_idx; i++)
      NSQ->errShapeHistQ10[i] = SKP_SMULWW(gain_adj_Q16, NSQ->errShapeHistQ10[i]);
    if (sigtype == RUVA_SIGTYPE_VOICED && NSQ->rewhite_flag == 0) {
      for (int i = NSQ->sLTP_buf_idx - lag - RUVA_LTP_ORDER / 2; i < NSQ->sLTP_buf_idx; i++)
        sLTP_Q16[i] = SKP_SMULWW(gain_adj_Q16, sLTP_Q16[i]);
    }
    NSQ->errLfArQ12 = SKP_SMULWW(gain_adj_Q16, NSQ->errLfArQ12);
    NSQ->errLfMaQ12 = SKP_SMULWW(gain_adj_Q16, NSQ->errLfMaQ12);
    for (int i = 0; i < RUVA_NSQ_LPC_BUF_LENGTH; i++)
      NSQ->sLPC_Q14[i] = SKP_SMULWW(gain_adj_Q16, NSQ->sLPC_Q14[i]);
    NSQ->errShapeQ14 = SKP_SMULWW(gain_adj_Q16, NSQ->errShapeQ14);
    for (int i = 0; i < RUVA_MAX_SHAPE_LPC_ORDER; i++)
      NSQ->warpShapeQ14[i] = SKP_SMULWW(gain_adj_Q16, NSQ->warpShapeQ14[i]);
  }
  NSQ->prev_inv_gain_Q16 = inv_gain_Q16;
}

}  // namespace

int32_t SKP_DIV32_varQ(int32_t a32, int32_t b32, int Qres) {
  if (b32 == 0) return a32 >= 0 ? INT32_MAX : INT32_MIN;
  const int64_t r = (static_cast<int64_t>(a32) * (int64_t{1} << Qres)) / b32;
  return SKP_SAT32(r);
}

void RUVA_LPC_analysis_filter_zero_state(const int16_t* in, const int16_t* A_Q12, int16_t* out,
                                         int len, int order) {
  for (int n = 0; n < len; n++) {
    int64_t pred = 0;
    for (int j = 0; j < order && j < n; j++) pred += static_cast<int32_t>(A_Q12[j]) * in[n - 1 - j];
    const int64_t e_Q12 = (static_cast<int64_t>(in[n]) << 12) - pred;
    out[n] = SKP_SAT16(((e_Q12 >> 11) + 1) >> 1);
  }
}

void RUVA_NSQ_reset(RUVA_NSQState* NSQ) {
  std::memset(NSQ, 0, sizeof(*NSQ));
  NSQ->lagPrev = 100;
  NSQ->prev_inv_gain_Q16 = 65536;
}

void RUVA_NSQ_Mode0(const RUVA_NSQSettings* psEnc, const RUVA_FrameControl* psEncCtrl,
                    RUVA_NSQState* NSQ, const int16_t* x, int8_t* q, int LSFInterpFactor_Q2,
                    const int16_t PredCoef_Q12[2][RUVA_MAX_LPC_ORDER], const int16_t* LTPCoef_Q14,
                    const int16_t* AR2_Q13, const int* HarmShapeGain_Q14, const int* Tilt_Q14,
                    const int32_t* LF_shp_Q14, const int16_t* /*AR1_Q13: the error is shaped by AR2 only*/,
                    const int32_t* Gains_Q16, int Lambda_Q10, int LTP_scale_Q14,
                    const int* HarmBoost_Q14) {
  const int L = psEnc->frame_length;
  const int subfr = psEnc->subfr_length;
  const int order = psEnc->predictLPCOrder;
  const int shapeOrder = psEnc->shapingLPCOrder;
  const int32_t warping_Q16 = psEnc->warping_Q16;
  const int sigtype = psEncCtrl->sigtype;

  int16_t sLTP[2 * RUVA_MAX_FRAME_LENGTH];
  int32_t sLTP_Q16[2 * RUVA_MAX_FRAME_LENGTH];
  std::memset(sLTP, 0, sizeof(sLTP));
  std::memset(sLTP_Q16, 0, sizeof(sLTP_Q16));

  // Step 1: seed, buffer positions, offset and decision thresholds.
  NSQ->rand_seed = psEncCtrl->Seed;
  NSQ->sLTP_buf_idx = L;
  NSQ->sLTP_shp_buf_idx = L;
  const int32_t offset_Q10 = SKP_Silk_Quantization_Offsets_Q10[sigtype][psEncCtrl->QuantOffsetType];
  const int32_t halfLambda = Lambda_Q10 >> 1;
  const int32_t thr1_Q10 = -1536 - halfLambda;
  const int32_t thr2_Q10 = -512 - halfLambda + ((offset_Q10 * Lambda_Q10) >> 10);
  const int32_t thr3_Q10 = 512 + halfLambda;
  int lag = NSQ->lagPrev;

  int16_t* pxq = &NSQ->xq[L];
  for (int k = 0; k < RUVA_NB_SUBFR; k++) {
    // Step 2.1: prediction set and the harmonic shaping gain.
    const int16_t* A_Q12 = PredCoef_Q12[(k >> 1) | (LSFInterpFactor_Q2 == 4 ? 1 : 0)];
    const int16_t* B_Q14 = &LTPCoef_Q14[k * RUVA_LTP_ORDER];
    const int16_t* AR_shp_Q13 = &AR2_Q13[k * RUVA_MAX_SHAPE_LPC_ORDER];
    const int32_t HarmShapeGain_Q12 = SKP_SMULWB(HarmShapeGain_Q14[k], 16384 - HarmBoost_Q14[k]);

    // Step 2.2: rewhitening of the output history with this predictor.
    NSQ->rewhite_flag = 0;
    if (sigtype == RUVA_SIGTYPE_VOICED) {
      lag = psEncCtrl->pitchL[k];
      if (k == 0 || (k == 2 && LSFInterpFactor_Q2 < 4)) {
        const int start = L - lag - order - RUVA_LTP_ORDER / 2;
        if (start >= 0) {
          RUVA_LPC_analysis_filter_zero_state(&NSQ->xq[start + k * subfr], A_Q12, &sLTP[start], L - start,
                                              order);
        }
        NSQ->rewhite_flag = 1;
        NSQ->sLTP_buf_idx = L;
      }
    }

    // Steps 2.3, 2.4: states to this subframe's gain.
    ScaleStates(psEnc, NSQ, sLTP, sLTP_Q16, k, lag, sigtype, LTP_scale_Q14, Gains_Q16);
    const int32_t inv_gain_Q16 = NSQ->prev_inv_gain_Q16;

    const int16_t* xk = &x[k * subfr];
    int32_t* psLPC_Q14 = &NSQ->sLPC_Q14[RUVA_NSQ_LPC_BUF_LENGTH - 1];
    for (int i = 0; i < subfr; i++) {
      // 2.5.1 dither.
      NSQ->rand_seed = Wrap32(static_cast<int64_t>(NSQ->rand_seed) * 196314165 + 907633515);
      const int32_t dither = NSQ->rand_seed < 0 ? -1 : 0;

      // 2.5.2 short-term prediction.
      int32_t LPC_pred_Q10 = 0;
      for (int j = 0; j < order; j++) LPC_pred_Q10 += SKP_SMULWB(psLPC_Q14[-j], A_Q12[j]);

      // 2.5.3 long-term prediction.
      int32_t LTP_pred_Q14 = 0;
      if (sigtype == RUVA_SIGTYPE_VOICED) {
        const int32_t* pred_lag_ptr = &sLTP_Q16[NSQ->sLTP_buf_idx - lag + RUVA_LTP_ORDER / 2];
        for (int j = 0; j < RUVA_LTP_ORDER; j++) LTP_pred_Q14 += SKP_SMULWB(pred_lag_ptr[-j], B_Q14[j]);
      }

      // 2.5.4 warped AR shaping of the coding error.
      const int32_t n_AR_Q10 = WarpedErrorShaping(NSQ, AR_shp_Q13, shapeOrder, warping_Q16);

      // 2.5.5 tilt and low-frequency shaping.
      const int32_t tilt_Q10 = SKP_SMULWB(NSQ->errLfArQ12, Tilt_Q14[k]);
      const int32_t n_LF_Q10 =
          SMULWT(NSQ->errLfArQ12, LF_shp_Q14[k]) + SKP_SMULWB(NSQ->errLfMaQ12, LF_shp_Q14[k]);

      // 2.5.6 harmonic shaping from the error history.
      int32_t n_LTP_Q14 = 0;
      if (lag > 0) {
        const int32_t* p = &NSQ->errShapeHistQ10[NSQ->sLTP_shp_buf_idx - lag + 1];
        n_LTP_Q14 = SKP_SMULWB(p[0], HarmShapeGain_Q12);
        n_LTP_Q14 += SKP_SMULWB(p[-2], HarmShapeGain_Q12);
        n_LTP_Q14 += SKP_SMULWB(p[-1], HarmShapeGain_Q12 << 1);
        n_LTP_Q14 <<= 6;
      }

      // 2.5.7 .. 2.5.8 the residual to quantise.
      const int32_t x_sc_Q14 = SKP_SMULWB(static_cast<int32_t>(xk[i]) << 14, inv_gain_Q16);
      int32_t r_Q10 = (x_sc_Q14 >> 4) - LPC_pred_Q10 - (LTP_pred_Q14 >> 4) + n_AR_Q10 + tilt_Q10 +
                      n_LF_Q10 + (n_LTP_Q14 >> 4);
      r_Q10 = (r_Q10 ^ dither) - dither;
      r_Q10 -= offset_Q10;
      if (r_Q10 > 64 << 10) r_Q10 = 64 << 10;
      if (r_Q10 < -(64 << 10)) r_Q10 = -(64 << 10);

      // 2.5.9 rate-weighted decision.
      int32_t qi;
      if (r_Q10 < thr2_Q10) {
        qi = r_Q10 < thr1_Q10 ? SKP_RSHIFT_ROUND(r_Q10 + halfLambda, 10) : -1;
      } else if (r_Q10 > thr3_Q10) {
        qi = SKP_RSHIFT_ROUND(r_Q10 - halfLambda, 10);
      } else {
        qi = 0;
      }
      q[k * subfr + i] = static_cast<int8_t>(qi);
      const int32_t q_Q10 = qi << 10;

      // 2.5.10 .. 2.5.11 reconstruction and output.
      int32_t exc_Q10 = q_Q10 + offset_Q10;
      exc_Q10 = (exc_Q10 ^ dither) - dither;
      const int32_t LPC_exc_Q10 = exc_Q10 + SKP_RSHIFT_ROUND(LTP_pred_Q14, 4);
      const int32_t xq_Q10 = LPC_exc_Q10 + LPC_pred_Q10;
      pxq[k * subfr + i] = SKP_SAT16(SKP_RSHIFT_ROUND(SKP_SMULWW(xq_Q10, Gains_Q16[k]), 10));

      // 2.5.12 state update.
      psLPC_Q14++;
      *psLPC_Q14 = xq_Q10 << 4;
      NSQ->sAR2_Q14[0] = xq_Q10 << 4;
      NSQ->errShapeQ14 = (xq_Q10 << 4) - x_sc_Q14;
      const int32_t lf_Q10 = (NSQ->errShapeQ14 >> 4) - n_AR_Q10 - tilt_Q10;
      NSQ->errLfArQ12 = lf_Q10 << 2;
      const int32_t shape_Q10 = lf_Q10 - n_LF_Q10;
      NSQ->errLfMaQ12 = shape_Q10 << 2;
      NSQ->errShapeHistQ10[NSQ->sLTP_shp_buf_idx] = shape_Q10;
      sLTP_Q16[NSQ->sLTP_buf_idx] = LPC_exc_Q10 << 6;
      NSQ->sLTP_shp_buf_idx++;
      NSQ->sLTP_buf_idx++;
      NSQ->rand_seed = Wrap32(static_cast<int64_t>(NSQ->rand_seed) + qi);
    }
    // Step 2.6: the newest short-term states go to the front.
    std::memmove(NSQ->sLPC_Q14, &NSQ->sLPC_Q14[subfr], sizeof(int32_t) * RUVA_NSQ_LPC_BUF_LENGTH);
  }

  // Step 3: histories move on by one frame.
  NSQ->lagPrev = psEncCtrl->pitchL[RUVA_NB_SUBFR - 1];
  std::memmove(NSQ->xq, &NSQ->xq[L], sizeof(int16_t) * L);
  std::memmove(NSQ->errShapeHistQ10, &NSQ->errShapeHistQ10[L], sizeof(int32_t) * L);
}
