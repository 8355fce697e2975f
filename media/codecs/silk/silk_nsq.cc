// Plain noise-shaping quantiser: one decision per sample. The input is the
// weighted (prefiltered) signal; the shaping feedback on the reconstruction
// undoes the weighting for the signal and leaves the quantisation noise
// shaped. Long-term prediction and synthesis are the decoder's, so the
// reconstruction is the decoder's, sample for sample.
#include <cstring>

#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_nsq_shaping.h"
#include "media/codecs/silk/silk_tables.h"

using silk_nsq::ClampQ10;

// With zeroed histories the first frame predicts and shapes from silence. The nonzero lag passes
// the lag check in SKP_Silk_NSQ, so harmonic feedback in a first unvoiced frame reads those zeros.
void SKP_Silk_NSQ_reset(SKP_Silk_nsq_state* NSQ) {
  std::memset(NSQ, 0, sizeof(*NSQ));
  NSQ->prev_inv_gain_Q16 = 65536;
  NSQ->lagPrev = 100;
}

// Both long histories hold the previous frame in their first mem entries and take the current one
// from mem on. A sample must be fully reconstructed before the next begins, since the feedback
// terms read the state it leaves.
void SKP_Silk_NSQ(const SKP_Silk_encoder_state* psEncC, SKP_Silk_encoder_control* psEncCtrlC,
                  SKP_Silk_nsq_state* NSQ, const int16_t x[], int8_t q[], int LSFInterpFactor_Q2,
                  const int16_t PredCoef_Q12[2 * SKP_SILK_MAX_LPC_ORDER],
                  const int16_t LTPCoef_Q14[SKP_SILK_LTP_ORDER * SKP_SILK_NB_SUBFR],
                  const int16_t AR2_Q13[SKP_SILK_NB_SUBFR * SKP_SILK_MAX_SHAPE_LPC_ORDER],
                  const int HarmShapeGain_Q14[SKP_SILK_NB_SUBFR], const int Tilt_Q14[SKP_SILK_NB_SUBFR],
                  const int32_t LF_shp_Q14[SKP_SILK_NB_SUBFR], const int32_t Gains_Q16[SKP_SILK_NB_SUBFR],
                  int Lambda_Q10, int LTP_scale_Q14) {
  (void)LSFInterpFactor_Q2;  // the synthesis history needs no re-whitening here
  const int L = psEncC->subfr_length;
  const int mem = psEncC->frame_length;
  const int order = psEncC->predictLPCOrder;
  const int shpOrder = silk_nsq::ShapingOrder(psEncC->shapingLPCOrder);
  const int sigtype = psEncCtrlC->idx.sigtype;
  const int32_t offset_Q10 = SKP_Silk_Quantization_Offsets_Q10[sigtype][psEncCtrlC->idx.QuantOffsetType];
  const int32_t half_lambda = Lambda_Q10 >> 1;
  // A larger lambda widens the range that quantises to 0. With Lambda_Q10 1024 and an offset of
  // 100 the bounds are -2048, -924 and 1024, so 1024 still gives 0 and 1025 gives 1.
  const int32_t thr1 = -1536 - half_lambda;
  const int32_t thr2 = -512 - half_lambda + ((offset_Q10 * Lambda_Q10) >> 10);
  const int32_t thr3 = 512 + half_lambda;
  int32_t* res = NSQ->sLTP_Q10;
  int32_t* shp = NSQ->sLTP_shp_Q10;
  int32_t lpc[SKP_SILK_MAX_LPC_ORDER + SKP_SILK_MAX_FRAME_LENGTH];
  // Puts the last outputs of the previous frame ahead of sample 0, so the predictor can look back
  // from there without a special case.
  std::memcpy(lpc, NSQ->sLPC_Q10, sizeof(int32_t) * order);
  uint32_t seed = static_cast<uint32_t>(psEncCtrlC->idx.Seed);

  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    const int16_t* A_Q12 = PredCoef_Q12 + (k >> 1) * SKP_SILK_MAX_LPC_ORDER;
    const int16_t* B_Q14 = LTPCoef_Q14 + k * SKP_SILK_LTP_ORDER;
    const int16_t* AR_Q13 = AR2_Q13 + k * SKP_SILK_MAX_SHAPE_LPC_ORDER;
    const int lag = psEncCtrlC->pitchL[k];
    // Harmonic shaping also runs in unvoiced frames, on the previous lag
    // (as the prefilter's does).
    const int shpLag = sigtype == SKP_SILK_SIGTYPE_VOICED ? lag : NSQ->lagPrev;
    const int32_t gain_Q16 = Gains_Q16[k] > 0 ? Gains_Q16[k] : 1;
    const int16_t lfAr = silk_nsq::LfArQ14(LF_shp_Q14[k]), lfMa = silk_nsq::LfMaQ14(LF_shp_Q14[k]);
    for (int i = 0; i < L; i++) {
      const int t = k * L + i;
      const int n = mem + t;
      const int64_t ltp = sigtype == SKP_SILK_SIGTYPE_VOICED
                              ? silk_nsq::LtpPrediction(res, n, mem, lag, B_Q14, LTP_scale_Q14) : 0;
      const int64_t lpcPred = silk_nsq::LpcPrediction(lpc + order + t, A_Q12, order);
      // This call also advances sAR2_Q10, so it must run exactly once per sample.
      int64_t nAR = silk_nsq::WarpedArFeedback(NSQ->sAR2_Q10, lpc[order + t - 1], AR_Q13, shpOrder,
                                               psEncC->warping_Q16);
      nAR += (static_cast<int64_t>(NSQ->sLF_AR_shp_Q10) * Tilt_Q14[k]) >> 14;
      const int64_t nLF = ((static_cast<int64_t>(shp[n - 1]) * lfMa) >> 14) +
                          ((static_cast<int64_t>(NSQ->sLF_AR_shp_Q10) * lfAr) >> 14);
      int64_t pred = lpcPred - nAR - nLF + ltp;
      if (shpLag > 0) pred -= silk_nsq::HarmonicFeedback(shp, n, shpLag, HarmShapeGain_Q14[k]);
      // Excitation the sample needs, at unit gain (Q10).
      int64_t r = ((static_cast<int64_t>(x[t]) * 1024 - pred) * 65536) / gain_Q16;
      seed = silk_nsq::Rand(seed);
      // The generator's top bit picks the sign. Negating r here and e below lets the offset act in
      // either direction.
      const bool flip = static_cast<int32_t>(seed) < 0;
      if (flip) r = -r;
      r -= offset_Q10;
      // Keeps the pulse within +-64, which fits the int8_t of q.
      if (r > 64 * 1024) r = 64 * 1024;
      if (r < -64 * 1024) r = -64 * 1024;
      const int32_t rq = static_cast<int32_t>(r);
      int32_t pulse = 0;
      if (rq < thr1) {
        pulse = (rq + half_lambda + 512) >> 10;
      } else if (rq < thr2) {
        pulse = -1;
      } else if (rq > thr3) {
        pulse = (rq - half_lambda + 512) >> 10;
      }
      q[t] = static_cast<int8_t>(pulse);
      int32_t e = pulse * 1024 + offset_Q10;
      if (flip) e = -e;
      // Feeding the pulse back makes the next sign depend on the coded data, so a decoder
      // repeating this step stays in sync.
      seed += static_cast<uint32_t>(pulse);
      // Stored before lpcPred is added, because later pitch prediction works on the excitation. A
      // gain of 2.0 (131072) and e of 1124 contribute 2248.
      res[n] = ClampQ10(((static_cast<int64_t>(gain_Q16) * e) >> 16) + ltp);
      const int32_t y = ClampQ10(static_cast<int64_t>(res[n]) + lpcPred);
      lpc[order + t] = y;
      NSQ->xq[t] = SKP_SAT16((static_cast<int64_t>(y) + 512) >> 10);
      // Replaced only now, because nAR and nLF above needed the previous sample's value.
      NSQ->sLF_AR_shp_Q10 = ClampQ10(y - nAR);
      shp[n] = ClampQ10(NSQ->sLF_AR_shp_Q10 - nLF);
    }
  }
  std::memcpy(NSQ->sLPC_Q10, lpc + mem, sizeof(int32_t) * order);
  // Moves this frame into the first mem entries, where the next call expects its history and
  // LtpPrediction applies LTP_scale_Q14.
  std::memmove(res, res + mem, sizeof(int32_t) * mem);
  std::memmove(shp, shp + mem, sizeof(int32_t) * mem);
  NSQ->lagPrev = psEncCtrlC->pitchL[SKP_SILK_NB_SUBFR - 1];
}
