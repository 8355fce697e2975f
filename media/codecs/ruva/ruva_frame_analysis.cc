// The RUVA core encoder's per-frame analysis in fixed point, in the order
// the frame encoder runs it: pitch, noise shaping, prediction, gains.
#include <cmath>
#include <cstring>

#include "media/codecs/ruva/ruva_analysis.h"
#include "media/codecs/ruva/ruva_quant.h"
#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

constexpr int kMaxL = SKP_SILK_MAX_FRAME_LENGTH;
constexpr int kMaxLa = SKP_SILK_LA_MS * 24;

// Rounds v times 2^q to an integer and limits it to lo..hi. For example, 1.0 in Q15 becomes 32768
// and is cut to 32767 when that is the upper limit.
int Q(float v, int q, int lo, int hi) {
  const double s = std::nearbyint(static_cast<double>(v) * (1 << q));
  return static_cast<int>(s < lo ? lo : (s > hi ? hi : s));
}

}  // namespace

// Fills ctrl for one frame from the samples in x_buf. The steps feed each other: the pitch
// residual drives noise shaping and long-term prediction, the shaping gains weight both
// predictors, and the prediction residual energies go into the final gains. Reordering them would
// make a step read values not yet set for this frame.
void RUVA_analyze_frame_FIX(RUVA_AnalysisState* S, SKP_Silk_encoder_state* psEnc, SKP_Silk_encoder_control* ctrl) {
  const int fs = psEnc->fs_kHz, L = psEnc->frame_length, sf = psEnc->subfr_length;
  const int order = psEnc->predictLPCOrder;
  const int la = SKP_SILK_LA_MS * fs;
  SKP_Silk_frame_indices* idx = &ctrl->idx;
  // Smoothed shaping values and prediction gain history must not carry over a reset.
  if (psEnc->first_frame_after_reset) std::memset(S, 0, sizeof(*S));

  // The analysis buffer in 16 bits: a frame of history, the frame, 5 ms.
  int16_t x16[2 * kMaxL + kMaxLa];
  for (int i = 0; i < 2 * L + la; i++) x16[i] = static_cast<int16_t>(Q(psEnc->x_buf[i], 0, -32768, 32767));
  const int act_Q8 = Q(psEnc->speech_activity, 8, 0, 256);
  const int tilt_Q15 = Q(psEnc->input_tilt, 15, -32768, 32767);

  const int16_t* frame = x16 + L;

  // Pitch on the whitened buffer (up to 2 ms past the frame).
  int16_t res[2 * kMaxL + kMaxLa];
  int predGain_Q16 = 0;
  // Whitening for the pitch search never uses a higher order than the short-term predictor.
  int order_w = psEnc->pitchEstimationLPCOrder < order ? psEnc->pitchEstimationLPCOrder : order;
  idx->sigtype = RUVA_find_pitch_lags_FIX(res, &predGain_Q16, ctrl->pitchL, &idx->lagIndex, &idx->contourIndex,
                                          &S->LTPCorr_Q15, x16, fs, order_w, psEnc->pitchEstimationThreshold_Q16,
                                          act_Q8, psEnc->prev_sigtype, tilt_Q15, psEnc->prevLag,
                                          psEnc->pitchEstimationComplexity);
  const bool voiced = idx->sigtype == SKP_SILK_SIGTYPE_VOICED;
  psEnc->LTPCorr = S->LTPCorr_Q15 / 32768.0f;
  ctrl->predGain = predGain_Q16 / 65536.0f;

  // Noise shaping.
  RUVA_ShapeInput shIn;
  shIn.fs_kHz = fs;
  shIn.shapingLPCOrder = psEnc->shapingLPCOrder;
  shIn.subfr_length = sf;
  shIn.shapeWinLength = psEnc->shapeWinLength;
  shIn.warping_Q16 = psEnc->warping_Q16;
  shIn.noLowRateExpansion = psEnc->noLowRateExpansionAtComplexity0 && psEnc->Complexity == 0;
  shIn.sigtype = idx->sigtype;
  for (int k = 0; k < 4; k++) shIn.pitchL[k] = ctrl->pitchL[k];
  shIn.predGain_Q16 = predGain_Q16;
  shIn.LTPCorr_Q15 = S->LTPCorr_Q15;
  shIn.SNR_dB_Q7 = Q(psEnc->SNR_dB, 7, -32768, 32767);
  shIn.BufferedInChannel_ms = psEnc->BufferedInChannel_ms;
  shIn.FEC_SNR_comp_Q7 = Q(psEnc->FEC_SNR_comp_dB, 7, -32768, 32767);
  shIn.speech_activity_Q8 = act_Q8;
  shIn.input_quality_bands_Q15[0] = Q(psEnc->input_quality_bands[0], 15, 0, 32767);
  shIn.input_quality_bands_Q15[1] = Q(psEnc->input_quality_bands[1], 15, 0, 32767);
  shIn.input_tilt_Q15 = tilt_Q15;
  RUVA_ShapeOutput sh;
  // Each analysis window begins one slope before its subframe and ends one slope after the flat
  // part, so the pointer needs valid samples on both sides of the frame. The residual pointer
  // skips the history in the same way.
  RUVA_noise_shape_analysis_FIX(&S->shape, &sh, &shIn, res + L, frame);
  // Provisional: the gain processing at the end receives this type by pointer, and the result is
  // written back.
  idx->QuantOffsetType = sh.QuantOffsetType;
  for (int k = 0; k < 4; k++) {
    // These gains are a first version. They set the weights below and are then handed to the gain
    // processing, which works on the same array.
    ctrl->Gains_Q16[k] = sh.Gains_Q16[k];
    for (int i = 0; i < SKP_SILK_MAX_SHAPE_LPC_ORDER; i++) {
      // The shaping output has a fixed stride of 16 per subframe, while ctrl uses its own constant
      // as stride.
      ctrl->AR1[k * SKP_SILK_MAX_SHAPE_LPC_ORDER + i] = sh.AR1_Q13[k * 16 + i] / 8192.0f;
      ctrl->AR2[k * SKP_SILK_MAX_SHAPE_LPC_ORDER + i] = sh.AR2_Q13[k * 16 + i] / 8192.0f;
    }
    ctrl->LF_MA_shp[k] = sh.LF_MA_Q14[k] / 16384.0f;
    ctrl->LF_AR_shp[k] = sh.LF_AR_Q14[k] / 16384.0f;
    ctrl->GainsPre[k] = sh.GainsPre_Q14[k] / 16384.0f;
    ctrl->HarmBoost[k] = sh.HarmBoost_Q14[k] / 16384.0f;
    ctrl->Tilt[k] = sh.Tilt_Q14[k] / 16384.0f;
    ctrl->HarmShapeGain[k] = sh.HarmShapeGain_Q14[k] / 16384.0f;
  }
  ctrl->sparseness = sh.sparseness_Q8 / 256.0f;
  ctrl->current_SNR_dB = sh.current_SNR_dB_Q7 / 128.0f;
  ctrl->coding_quality = sh.coding_quality_Q14 / 16384.0f;
  ctrl->input_quality = sh.input_quality_Q14 / 16384.0f;

  // Weights from the gains: inverse gains normalised to the smallest.
  int32_t minGain = INT32_MAX;
  for (int k = 0; k < 4; k++) minGain = ctrl->Gains_Q16[k] < minGain ? ctrl->Gains_Q16[k] : minGain;
  int32_t inv_Q16[4], local_Q16[4], Wght_Q15[4];
  for (int k = 0; k < 4; k++) {
    // The shaping analysis keeps its gains at 1 or more, so the division is defined. The smallest
    // gain maps to 65536, and one four times larger maps to 16384.
    int64_t inv = (static_cast<int64_t>(minGain) << 16) / ctrl->Gains_Q16[k];
    // Floor of 1452, about 0.022 in Q16. It takes effect once a gain exceeds roughly 45 times the
    // smallest, and it bounds the reciprocal below and keeps the weight above zero.
    if (inv < 363 * 4) inv = 363 * 4;
    inv_Q16[k] = static_cast<int32_t>(inv);
    local_Q16[k] = static_cast<int32_t>((int64_t{1} << 32) / inv);
    // The square of the inverse gain, halved in Q15: 65536 gives 16384, 16384 gives 1024, and the
    // floor still gives 8.
    Wght_Q15[k] = static_cast<int32_t>((inv * inv) >> 18);
  }

  // Long-term prediction and the residual the short-term analysis sees.
  int16_t LPC_in_pre[4 * (kMaxL / 4 + SKP_SILK_MAX_LPC_ORDER)];
  int codGain_Q7 = 0;
  if (voiced) {
    int32_t W_Q18[100];
    int16_t b_Q14[20];
    // Works on the whitened signal from the pitch search; the pointer leaves a frame of residual
    // before it for the lags to reach back into.
    RUVA_find_LTP_FIX(b_Q14, W_Q18, &codGain_Q7, res + L, ctrl->pitchL, Wght_Q15, sf);
    static const int kMu_Q8[4] = {8, 6, 5, 4};
    const int mu = kMu_Q8[fs == 8 ? 0 : fs == 12 ? 1 : fs == 16 ? 2 : 3];
    RUVA_quant_LTP_gains_FIX(b_Q14, idx->LTPIndex, &idx->PERIndex, W_Q18, mu, psEnc->LTPQuantLowComplexity);
    // Copied after the quantiser call, so the analysis filter below runs with the coefficients the
    // quantiser leaves in the array.
    std::memcpy(ctrl->LTPCoef_Q14, b_Q14, sizeof(b_Q14));
    int scale_Q14 = 0;
    RUVA_LTP_scale_ctrl_FIX(&S->HPLTPredCodGain_Q7, &S->prevLTPredCodGain_Q7, codGain_Q7,
                            psEnc->nFramesInPayloadBuf == 0, psEnc->PacketLoss_perc, psEnc->PacketSize_ms / 20,
                            &idx->LTP_scaleIndex, &scale_Q14);
    ctrl->LTP_scale_Q14 = scale_Q14;
    // Starts order samples before the frame because each subframe block in LPC_in_pre holds its
    // own filter history, giving sf + order samples per block.
    RUVA_LTP_analysis_filter_FIX(LPC_in_pre, frame - order, ctrl->LTPCoef_Q14, ctrl->pitchL, inv_Q16, sf, order);
  } else {
    // Unvoiced frames get the same block layout and gain scaling without pitch prediction, so the
    // short-term analysis needs no separate path.
    RUVA_scale_copy_subframes_FIX(LPC_in_pre, frame - order, inv_Q16, sf, order);
    // Clears the long-term fields so that no values from an earlier voiced frame stay in ctrl;
    // codGain_Q7 is still zero here.
    std::memset(ctrl->LTPCoef_Q14, 0, sizeof(ctrl->LTPCoef_Q14));
    idx->PERIndex = 0;
    idx->LTP_scaleIndex = 0;
    for (int k = 0; k < 4; k++) idx->LTPIndex[k] = 0;
    ctrl->LTP_scale_Q14 = 0;
    S->prevLTPredCodGain_Q7 = 0;
  }
  ctrl->LTPredCodGain = codGain_Q7 / 128.0f;

  // Short-term prediction and its quantisation.
  int32_t nlsf[SKP_SILK_MAX_LPC_ORDER];
  int interp = 4;
  // Interpolation needs the NLSFs of a preceding frame, so it is disabled on the first frame after
  // a reset. The preset 4 means one filter for the whole frame.
  RUVA_find_LPC_FIX(nlsf, &interp, psEnc->prevNLSF_Q15, psEnc->useInterpolatedNLSFs && !psEnc->first_frame_after_reset,
                    order, LPC_in_pre, sf + order);
  idx->NLSFInterpCoef_Q2 = interp;
  const int sparse_Q8 = sh.sparseness_Q8;
  RUVA_process_NLSFs_FIX(idx->NLSFIndices, ctrl->PredCoef_Q12, nlsf, psEnc->prevNLSF_Q15, interp, idx->sigtype,
                         act_Q8, sparse_Q8, psEnc->first_frame_after_reset, psEnc->NLSF_MSVQ_Survivors, fs, order);
  int32_t resNrg[4];
  int resNrgQ[4];
  // Measured with the filters from the NLSF processing, not with the unquantised analysis result;
  // local_Q16 holds the reciprocals of the scaling applied to the input.
  RUVA_residual_energy_FIX(resNrg, resNrgQ, LPC_in_pre, ctrl->PredCoef_Q12, local_Q16, sf, order);
  // Saved only now, because both the LPC search and the NLSF processing above take the previous
  // frame's vector.
  std::memcpy(psEnc->prevNLSF_Q15, nlsf, sizeof(int32_t) * order);

  // Gains, offset type and rate weight.
  int offsetType = idx->QuantOffsetType, lambda_Q10 = 0;
  RUVA_process_gains_FIX(ctrl->Gains_Q16, idx->GainsIndices, &psEnc->LastGainIndex, psEnc->nFramesInPayloadBuf > 0,
                         idx->sigtype, codGain_Q7, resNrg, resNrgQ, sh.current_SNR_dB_Q7, sf,
                         tilt_Q15, act_Q8, sh.input_quality_Q14, sh.coding_quality_Q14,
                         psEnc->nStatesDelayedDecision, &offsetType, &lambda_Q10);
  idx->QuantOffsetType = offsetType;
  ctrl->Lambda_Q10 = lambda_Q10;
  ctrl->Lambda = lambda_Q10 / 1024.0f;
  // The float copies are refreshed after the gain processing. An energy of 1000 with exponent 2
  // becomes 250.
  for (int k = 0; k < 4; k++) {
    ctrl->Gains[k] = ctrl->Gains_Q16[k] / 65536.0f;
    ctrl->ResNrg[k] = std::ldexp(static_cast<float>(resNrg[k]), -resNrgQ[k]);
  }
}

// Turns the shaping parameters in ctrl back into integers and runs the fixed-point prefilter. It
// must follow RUVA_analyze_frame_FIX for the same frame. The AR1 values stored there are 16-bit
// integers divided by 8192, which a float holds exactly, so the conversion restores the same
// integers.
void RUVA_prefilter_frame(RUVA_PrefilterState* P, const SKP_Silk_encoder_state* psEnc,
                          const SKP_Silk_encoder_control* ctrl, float* xw, const float* x) {
  const int L = psEnc->frame_length;
  RUVA_PrefilterParams p;
  p.subfr_length = psEnc->subfr_length;
  p.shapingLPCOrder = psEnc->shapingLPCOrder;
  p.warping_Q16 = psEnc->warping_Q16;
  p.sigtype = ctrl->idx.sigtype;
  int16_t ar1[4 * 16];
  for (int k = 0; k < 4; k++) {
    p.pitchL[k] = ctrl->pitchL[k];
    for (int i = 0; i < 16; i++) ar1[k * 16 + i] = static_cast<int16_t>(Q(ctrl->AR1[k * SKP_SILK_MAX_SHAPE_LPC_ORDER + i], 13, -32768, 32767));
    p.GainsPre_Q14[k] = Q(ctrl->GainsPre[k], 14, -32768, 32767);
    p.HarmBoost_Q14[k] = Q(ctrl->HarmBoost[k], 14, 0, 16384);
    p.HarmShapeGain_Q14[k] = Q(ctrl->HarmShapeGain[k], 14, 0, 32767);
    p.Tilt_Q14[k] = Q(ctrl->Tilt[k], 14, -32768, 32767);
    p.LF_MA_Q14[k] = Q(ctrl->LF_MA_shp[k], 14, -32768, 32767);
    p.LF_AR_Q14[k] = Q(ctrl->LF_AR_shp[k], 14, -32768, 32767);
  }
  // Points at a local array, so the parameter block is valid only during this call.
  p.AR1_Q13 = ar1;
  p.coding_quality_Q14 = Q(ctrl->coding_quality, 14, 0, 16384);
  // The frame with the sample before it.
  int16_t x16[kMaxL + 1] = {0}, w16[kMaxL] = {0};
  // Reads x[-1], so the caller must provide one sample before the frame. Passing x16 + 1 lets the
  // filter reach that sample at index -1.
  for (int i = -1; i < L; i++) x16[i + 1] = static_cast<int16_t>(Q(x[i], 0, -32768, 32767));
  RUVA_prefilter_FIX(P, w16, x16 + 1, &p);
  for (int i = 0; i < L; i++) xw[i] = w16[i];
}
