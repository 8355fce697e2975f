// RUVA_NSQ_Mode0: single-state noise shaping quantiser whose shaping filter
// works on the coding error, one step per function in the order it runs.
// Dither, thresholds, clamp and decision are the plain quantiser's; the
// shaping (warped AR filter, tilt, low-frequency and harmonic terms) acts
// on the error between the reconstruction and the unfiltered input.
#include <cmath>
#include <cstring>

#include "media/codecs/ruva/ruva_nsq.h"
#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_nsq_shaping.h"
#include "media/codecs/silk/silk_tables.h"

using silk_nsq::ClampQ10;

namespace {

// The 64-bit product keeps the full precision, and the right shift floors, so a = -1 with w_Q16 =
// 1 gives -1, not 0.
inline int64_t MulQ16(int64_t a, int32_t w_Q16) { return (a * w_Q16) >> 16; }

// Warped shaping filter on the coding error; returns the AR feedback (Q10).
int32_t WarpedErrorShaping(RUVA_NSQShapeState* S, const int16_t* a_Q13, int order, int32_t w_Q16) {
  int32_t* s = S->warpShapeQ10;
  // t1 and t2 carry the outputs of neighbouring all-pass sections. Each is computed from the old
  // s[] values before its slot is overwritten, so the order of reads and stores matters.
  int64_t t2 = S->errShapeQ10 + MulQ16(s[0], w_Q16);
  int64_t t1 = s[0] + MulQ16(s[1] - t2, w_Q16);
  s[0] = ClampQ10(t2);
  int64_t acc = static_cast<int64_t>(s[0]) * a_Q13[0];
  // Two sections per pass, so order must be even and at least 2. With order 16 the loop stores
  // s[1] to s[14], and s[15] is left for the lines after it.
  for (int j = 2; j < order; j += 2) {
    t2 = s[j - 1] + MulQ16(s[j] - t1, w_Q16);
    s[j - 1] = ClampQ10(t1);
    acc += static_cast<int64_t>(s[j - 1]) * a_Q13[j - 1];
    t1 = s[j] + MulQ16(s[j + 1] - t2, w_Q16);
    s[j] = ClampQ10(t2);
    acc += static_cast<int64_t>(s[j]) * a_Q13[j];
  }
  s[order - 1] = ClampQ10(t1);
  acc += static_cast<int64_t>(s[order - 1]) * a_Q13[order - 1];
  // Q10 states times Q13 coefficients sum to Q23; the shift by 13 returns to Q10.
  return ClampQ10(acc >> 13);
}

// Clamps in double before the cast, so a large value saturates instead of overflowing: 4.0 in Q13
// is 32768 and becomes 32767 with int16 limits.
int32_t RoundQ(float v, int q, int32_t lo, int32_t hi) {
  const double s = std::nearbyint(static_cast<double>(v) * (1 << q));
  return static_cast<int32_t>(s < lo ? lo : (s > hi ? hi : s));
}

}  // namespace

// With a zeroed history, the harmonic term of the next frame contributes nothing until new errors
// have been stored.
void RUVA_NSQ_reset_shaping(RUVA_NSQShapeState* S) { std::memset(S, 0, sizeof(*S)); }

// Carries state between calls in NSQ and S, so frames must be passed in order. The histories are
// laid out by frame_length, so they line up only while that length stays the same.
void RUVA_NSQ_Mode0(const SKP_Silk_encoder_state* psEnc, const RUVA_FrameControl* psEncCtrl,
                    SKP_Silk_nsq_state* NSQ, RUVA_NSQShapeState* S, const int16_t* x, int8_t* q,
                    int LSFInterpFactor_Q2, const int16_t PredCoef_Q12[2][RUVA_MAX_LPC_ORDER],
                    const int16_t* LTPCoef_Q14, const int16_t* AR2_Q13, const int* HarmShapeGain_Q14,
                    const int* Tilt_Q14, const int32_t* LF_shp_Q14, const int16_t* /*AR1_Q13: unused*/,
                    const int32_t* Gains_Q16, int Lambda_Q10, int LTP_scale_Q14, const int* HarmBoost_Q14) {
  const int L = psEnc->frame_length;
  const int subfr = psEnc->subfr_length;
  const int order = psEnc->predictLPCOrder;
  const int shapeOrder = silk_nsq::ShapingOrder(psEnc->shapingLPCOrder);
  const int32_t warping_Q16 = psEnc->warping_Q16;
  const int sigtype = psEncCtrl->sigtype;

  // Step 1: seed, shaping position, offset and decision thresholds.
  S->rand_seed = psEncCtrl->Seed;
  // The previous frame's values fill [0, L), so writing restarts at L each frame and ends at 2L.
  S->sLTP_shp_buf_idx = L;
  const int32_t offset_Q10 = SKP_Silk_Quantization_Offsets_Q10[sigtype][psEncCtrl->QuantOffsetType];
  const int32_t halfLambda = Lambda_Q10 >> 1;
  // A larger Lambda widens the range that maps to zero. With Lambda_Q10 = 1024 and no offset the
  // thresholds are -2048, -1024 and 1024, so a residual of 1000 gives 0; with Lambda 0 it would
  // give 1.
  const int32_t thr1_Q10 = -1536 - halfLambda;
  const int32_t thr2_Q10 = -512 - halfLambda + ((offset_Q10 * Lambda_Q10) >> 10);
  const int32_t thr3_Q10 = 512 + halfLambda;
  int lag = NSQ->lagPrev;

  // Points into NSQ itself, so residuals written at [L, 2L) are at once visible to later long-term
  // prediction.
  int32_t* res = NSQ->sLTP_Q10;  // previous frame's residual at [0, L)
  int32_t lpc[RUVA_MAX_LPC_ORDER + RUVA_MAX_FRAME_LENGTH];
  std::memcpy(lpc, NSQ->sLPC_Q10, sizeof(int32_t) * order);

  // Subframes 0 and 1 use coefficient set 0, and 2 and 3 use set 1; an interpolation factor of 4
  // puts all four on set 1.
  for (int k = 0; k < RUVA_NB_SUBFR; k++) {
    // Step 2.1: prediction set and the harmonic shaping gain.
    const int16_t* A_Q12 = PredCoef_Q12[(k >> 1) | (LSFInterpFactor_Q2 == 4 ? 1 : 0)];
    const int16_t* B_Q14 = &LTPCoef_Q14[k * RUVA_LTP_ORDER];
    const int16_t* AR_shp_Q13 = &AR2_Q13[k * RUVA_MAX_SHAPE_LPC_ORDER];
    // Q14 times Q14 shifted by 16 leaves Q12. A gain of 8192 (0.5) with a boost of 4096 (0.25)
    // gives 1536, which is 0.375.
    const int64_t HarmShapeGain_Q12 =
        (static_cast<int64_t>(HarmShapeGain_Q14[k]) * (16384 - HarmBoost_Q14[k])) >> 16;
    const int16_t lfAr_Q14 = silk_nsq::LfArQ14(LF_shp_Q14[k]);
    const int16_t lfMa_Q14 = silk_nsq::LfMaQ14(LF_shp_Q14[k]);
    // Keeps the divisor of the residual scaling above zero.
    const int32_t gain_Q16 = Gains_Q16[k] > 0 ? Gains_Q16[k] : 1;
    // An unvoiced frame keeps the last frame's lag, which still drives harmonic shaping although
    // long-term prediction is off.
    if (sigtype == RUVA_SIGTYPE_VOICED) lag = psEncCtrl->pitchL[k];

    for (int i = 0; i < subfr; i++) {
      const int t = k * subfr + i;
      const int n = L + t;
      // 2.5.1 dither.
      S->rand_seed = static_cast<int32_t>(silk_nsq::Rand(static_cast<uint32_t>(S->rand_seed)));
      const bool flip = S->rand_seed < 0;

      // 2.5.2, 2.5.3 short- and long-term prediction, the decoder's.
      const int64_t LPC_pred_Q10 = silk_nsq::LpcPrediction(lpc + order + t, A_Q12, order);
      const int64_t LTP_pred_Q10 = sigtype == RUVA_SIGTYPE_VOICED
                                       ? silk_nsq::LtpPrediction(res, n, L, lag, B_Q14, LTP_scale_Q14) : 0;

      // 2.5.4 warped AR shaping of the coding error.
      const int32_t n_AR_Q10 = WarpedErrorShaping(S, AR_shp_Q13, shapeOrder, warping_Q16);

      // 2.5.5 tilt and low-frequency shaping.
      const int64_t tilt_Q10 = (static_cast<int64_t>(S->errLfArQ10) * Tilt_Q14[k]) >> 14;
      // Both states still hold the previous sample's values here; they are replaced only after the
      // reconstruction.
      const int64_t n_LF_Q10 = ((static_cast<int64_t>(S->errLfArQ10) * lfAr_Q14) >> 14) +
                               ((static_cast<int64_t>(S->errLfMaQ10) * lfMa_Q14) >> 14);

      // 2.5.6 harmonic shaping from the error history, taps 1/4, 1/2, 1/4.
      int64_t n_LTP_Q10 = 0;
      if (lag > 0) {
        // p[-1] lies exactly lag samples back, with p[0] and p[-2] on either side. The lag must
        // stay below L, or p[-2] falls before the buffer.
        const int32_t* p = &S->errShapeHistQ10[S->sLTP_shp_buf_idx - lag + 1];
        // The 1, 2, 1 weights sum to 4, so the shift is 12 for the gain plus 2 for the division by
        // 4.
        n_LTP_Q10 = ((static_cast<int64_t>(p[0]) + p[-2] + 2 * static_cast<int64_t>(p[-1])) * HarmShapeGain_Q12) >> 14;
      }

      // 2.5.7, 2.5.8 the residual to quantise, at unit gain.
      const int64_t x_Q10 = static_cast<int64_t>(x[t]) * 1024;
      // Since the error is output minus input, the shaping terms are added: they move the goal for
      // the output away from x by the filtered past error.
      const int64_t target_Q10 = x_Q10 - LPC_pred_Q10 - LTP_pred_Q10 + n_AR_Q10 + tilt_Q10 + n_LF_Q10 + n_LTP_Q10;
      // A target of 3000 at gain 131072 (2.0) becomes 1500.
      int64_t r = (target_Q10 * 65536) / gain_Q16;
      if (flip) r = -r;
      r -= offset_Q10;
      // Limiting to 64 in Q10 keeps the pulse within -64 .. 64, so it fits int8_t.
      if (r > 64 << 10) r = 64 << 10;
      if (r < -(64 << 10)) r = -(64 << 10);
      const int32_t r_Q10 = static_cast<int32_t>(r);

      // 2.5.9 rate-weighted decision.
      int32_t qi = 0;
      if (r_Q10 < thr2_Q10) {
        // At halfLambda = 512, r_Q10 = -2049 gives -1025 >> 10 = -2, which continues directly from
        // the -1 region.
        qi = r_Q10 < thr1_Q10 ? (r_Q10 + halfLambda + 512) >> 10 : -1;
      } else if (r_Q10 > thr3_Q10) {
        qi = (r_Q10 - halfLambda + 512) >> 10;
      }
      q[t] = static_cast<int8_t>(qi);

      // 2.5.10, 2.5.11 reconstruction, the decoder's.
      int32_t exc_Q10 = qi * 1024 + offset_Q10;
      // Undoes the sign flip after the offset is added, mirroring the order used before the
      // decision.
      if (flip) exc_Q10 = -exc_Q10;
      res[n] = ClampQ10(((static_cast<int64_t>(gain_Q16) * exc_Q10) >> 16) + LTP_pred_Q10);
      const int32_t y_Q10 = ClampQ10(static_cast<int64_t>(res[n]) + LPC_pred_Q10);
      lpc[order + t] = y_Q10;
      NSQ->xq[t] = SKP_SAT16((static_cast<int64_t>(y_Q10) + 512) >> 10);

      // 2.5.12 shaping state update.
      NSQ->sAR2_Q10[0] = y_Q10;
      // Uses the Q10 output before it is rounded to 16 bits.
      S->errShapeQ10 = ClampQ10(y_Q10 - x_Q10);
      const int64_t lf_Q10 = static_cast<int64_t>(S->errShapeQ10) - n_AR_Q10 - tilt_Q10;
      S->errLfArQ10 = ClampQ10(lf_Q10);
      // What remains after all but the harmonic term is removed; this is what later samples read
      // back one lag on.
      const int32_t shape_Q10 = ClampQ10(lf_Q10 - n_LF_Q10);
      S->errLfMaQ10 = shape_Q10;
      S->errShapeHistQ10[S->sLTP_shp_buf_idx++] = shape_Q10;
      // Adding the pulse makes later dither depend on the pulses already chosen. Unsigned
      // arithmetic lets the sum wrap without signed overflow.
      S->rand_seed = static_cast<int32_t>(static_cast<uint32_t>(S->rand_seed) + static_cast<uint32_t>(qi));
    }
  }

  // Step 3: histories move on by one frame.
  NSQ->lagPrev = psEncCtrl->pitchL[RUVA_NB_SUBFR - 1];
  // The samples at lpc + L are the last order outputs, because the frame itself starts at lpc +
  // order.
  std::memcpy(NSQ->sLPC_Q10, lpc + L, sizeof(int32_t) * order);
  std::memmove(res, res + L, sizeof(int32_t) * L);
  std::memmove(S->errShapeHistQ10, &S->errShapeHistQ10[L], sizeof(int32_t) * L);
}

void RUVA_NSQ_Mode0_frame(SKP_Silk_encoder_state* psEnc, const SKP_Silk_encoder_control* c,
                          RUVA_NSQShapeState* S, const float* x, int8_t* q, int16_t* AR1_out,
                          int16_t* AR2_out) {
  RUVA_FrameControl f;
  // Fields not set below stay zero, as do filter taps beyond the shaping order.
  std::memset(&f, 0, sizeof(f));
  f.sigtype = c->idx.sigtype;
  f.QuantOffsetType = c->idx.QuantOffsetType;
  f.Seed = c->idx.Seed;
  f.NLSFInterpCoef_Q2 = c->idx.NLSFInterpCoef_Q2;
  for (int k = 0; k < RUVA_NB_SUBFR; k++) {
    f.pitchL[k] = c->pitchL[k];
    f.Gains_Q16[k] = c->Gains_Q16[k];
    for (int j = 0; j < psEnc->shapingLPCOrder && j < RUVA_MAX_SHAPE_LPC_ORDER; j++) {
      const int ix = k * RUVA_MAX_SHAPE_LPC_ORDER + j;
      f.AR1_Q13[ix] = static_cast<int16_t>(RoundQ(c->AR1[ix], 13, -32768, 32767));
      f.AR2_Q13[ix] = static_cast<int16_t>(RoundQ(c->AR2[ix], 13, -32768, 32767));
    }
    const int32_t ar = RoundQ(c->LF_AR_shp[k], 14, -32768, 32767);
    const int32_t ma = RoundQ(c->LF_MA_shp[k], 14, -32768, 32767);
    // The mask stops a negative MA value's sign bits from overwriting the AR half: ar = 1, ma = -2
    // packs to 0x0001FFFE.
    f.LF_shp_Q14[k] = static_cast<int32_t>((static_cast<uint32_t>(ar) << 16) | (static_cast<uint32_t>(ma) & 0xFFFF));
    f.Tilt_Q14[k] = RoundQ(c->Tilt[k], 14, -32768, 32767);
    f.HarmShapeGain_Q14[k] = RoundQ(c->HarmShapeGain[k], 14, 0, 32767);
    // Capped at 1.0 so that 16384 minus the boost cannot turn negative in the quantiser.
    f.HarmBoost_Q14[k] = RoundQ(c->HarmBoost[k], 14, 0, 16384);
    f.GainsPre_Q14[k] = RoundQ(c->GainsPre[k], 14, -32768, 32767);
  }
  std::memcpy(f.PredCoef_Q12, c->PredCoef_Q12, sizeof(f.PredCoef_Q12));
  std::memcpy(f.LTPCoef_Q14, c->LTPCoef_Q14, sizeof(f.LTPCoef_Q14));
  f.Lambda_Q10 = RoundQ(c->Lambda, 10, 0, 32767);
  // The scale index is looked up only for voiced frames.
  f.LTP_scale_Q14 = f.sigtype == RUVA_SIGTYPE_VOICED ? SKP_Silk_LTPScales_table_Q14[c->idx.LTP_scaleIndex] : 0;
  int16_t x16[RUVA_MAX_FRAME_LENGTH];
  // frame_length must not exceed RUVA_MAX_FRAME_LENGTH, the size of x16.
  for (int i = 0; i < psEnc->frame_length; i++) x16[i] = static_cast<int16_t>(RoundQ(x[i], 0, -32768, 32767));
  // Copies all 64 entries whatever the shaping order, so each output buffer must hold four rows of
  // 16.
  if (AR1_out) std::memcpy(AR1_out, f.AR1_Q13, sizeof(f.AR1_Q13));
  if (AR2_out) std::memcpy(AR2_out, f.AR2_Q13, sizeof(f.AR2_Q13));
  RUVA_NSQ_Mode0(psEnc, &f, &psEnc->sNSQ, S, x16, q, f.NLSFInterpCoef_Q2, f.PredCoef_Q12, f.LTPCoef_Q14,
                 f.AR2_Q13, f.HarmShapeGain_Q14, f.Tilt_Q14, f.LF_shp_Q14, f.AR1_Q13, f.Gains_Q16,
                 f.Lambda_Q10, f.LTP_scale_Q14, f.HarmBoost_Q14);
}
