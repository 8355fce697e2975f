/*
 * Turns one frame of a payload into samples, or conceals it. The indices are parsed first;
 * SKP_Silk_decode_control expands them into gains, filters and lags, and SKP_Silk_decode_core
 * builds an excitation and passes it through the pitch and short-term predictors. Glueing, comfort
 * noise and a high-pass then run on decoded and concealed frames alike. Frames are linked by the
 * histories in SKP_Silk_decoder_state, and the parsed rate and frame type are stored there only
 * once the range coder reports no error.
 */
#include <cstring>

#include "media/codecs/silk/silk_decoder.h"
#include "media/codecs/silk/silk_decoder_state.h"
#include "media/codecs/silk/silk_nsq_shaping.h"
#include "media/codecs/silk/silk_quant.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

// ix must have been read with the same per, as each codebook has its own index table.
const int16_t* LtpCodebook(int per, int ix) {
  switch (per) {
    case 0: return SKP_Silk_LTP_gain_vq_0_Q14[ix];
    case 1: return SKP_Silk_LTP_gain_vq_1_Q14[ix];
    default: return SKP_Silk_LTP_gain_vq_2_Q14[ix];
  }
}

}  // namespace

// All-pole filter: each output is the input plus a weighted sum of the previous order outputs.
// S_Q10 holds those outputs, oldest first, and is updated so that the next subframe continues
// seamlessly.
void SKP_Silk_LPC_synthesis_filter(const int32_t* in_Q10, const int16_t* A_Q12, int32_t* S_Q10,
                                   int16_t* out, int len, int order) {
  int32_t buf[SKP_SILK_MAX_LPC_ORDER + SKP_SILK_MAX_FRAME_LENGTH];
  std::memcpy(buf, S_Q10, sizeof(int32_t) * order);
  for (int n = 0; n < len; n++) {
    int64_t acc = 0;
    const int32_t* past = buf + order + n;  // past[-1] is the newest sample
    for (int k = 0; k < order; k++) acc += static_cast<int64_t>(A_Q12[k]) * past[-1 - k];
    // Q12 times Q10 is Q22, and the shift by 12 returns it to Q10. The value is clamped before it
    // is stored, as it feeds the following samples.
    const int32_t y = silk_nsq::ClampQ10(static_cast<int64_t>(in_Q10[n]) + (acc >> 12));
    buf[order + n] = y;
    // Rounds to whole samples, halves upwards: 1536 (1.5) gives 2 and -1536 gives -1. The filter
    // state keeps the unrounded value.
    out[n] = SKP_SAT16((static_cast<int64_t>(y) + 512) >> 10);
  }
  std::memcpy(S_Q10, buf + len, sizeof(int32_t) * order);
}

void SKP_Silk_decoder_set_fs(SKP_Silk_decoder_state* psDec, int fs_kHz) {
  // An unchanged rate must keep all histories, as this is called for each frame that parses.
  if (psDec->fs_kHz == fs_kHz) return;
  psDec->fs_kHz = fs_kHz;
  psDec->frame_length = 20 * fs_kHz;
  psDec->subfr_length = 5 * fs_kHz;
  psDec->LPC_order = SKP_Silk_lpc_order(fs_kHz);
  // The histories are counted in samples of the old rate and mean nothing at the new one.
  std::memset(psDec->sLTP_Q10, 0, sizeof(psDec->sLTP_Q10));
  std::memset(psDec->sLPC_Q10, 0, sizeof(psDec->sLPC_Q10));
  std::memset(psDec->outBuf, 0, sizeof(psDec->outBuf));
  std::memset(psDec->prevNLSF_Q15, 0, sizeof(psDec->prevNLSF_Q15));
  std::memset(psDec->HPState, 0, sizeof(psDec->HPState));
  psDec->lagPrev = 100;
  psDec->LastGainIndex = 1;
  psDec->prev_sigtype = SKP_SILK_SIGTYPE_VOICED;
  // Also keeps the zeroed prevNLSF_Q15 out of interpolation, because SKP_Silk_decode_control then
  // forces a factor of 4.
  psDec->first_frame_after_reset = 1;
  SKP_Silk_PLC_Reset(psDec);
  SKP_Silk_CNG_Reset(psDec);
}

// conditional is 0 for a packet's first frame, whose first gain is coded on its own, and 1 when it
// continues from LastGainIndex.
void SKP_Silk_decode_control(SKP_Silk_decoder_state* psDec, const SKP_Silk_frame_indices* idx,
                             int conditional, SKP_Silk_decoder_control* ctrl) {
  const int order = psDec->LPC_order;
  ctrl->sigtype = idx->sigtype;
  ctrl->QuantOffsetType = idx->QuantOffsetType;
  ctrl->Seed = idx->Seed;
  SKP_Silk_gains_dequant(ctrl->Gains_Q16, idx->GainsIndices, &psDec->LastGainIndex, conditional);

  int32_t NLSF_Q15[SKP_SILK_MAX_LPC_ORDER];
  SKP_Silk_NLSF_MSVQ_decode(NLSF_Q15, SKP_Silk_NLSF_codebook(psDec->fs_kHz, idx->sigtype),
                            idx->NLSFIndices, order);
  SKP_Silk_NLSF2A_stable(ctrl->PredCoef_Q12[1], NLSF_Q15, order);
  // PredCoef_Q12[0] serves the first two subframes and [1] the last two. A factor below 4 blends
  // the first set with the previous frame's NLSFs; 4 uses the new filter for both.
  ctrl->NLSFInterpCoef_Q2 = psDec->first_frame_after_reset ? 4 : idx->NLSFInterpCoef_Q2;
  if (ctrl->NLSFInterpCoef_Q2 < 4) {
    int32_t NLSF0_Q15[SKP_SILK_MAX_LPC_ORDER];
    SKP_Silk_interpolate(NLSF0_Q15, psDec->prevNLSF_Q15, NLSF_Q15, ctrl->NLSFInterpCoef_Q2, order);
    SKP_Silk_NLSF2A_stable(ctrl->PredCoef_Q12[0], NLSF0_Q15, order);
  } else {
    std::memcpy(ctrl->PredCoef_Q12[0], ctrl->PredCoef_Q12[1], sizeof(int16_t) * order);
  }
  // Stored only after the interpolation above has used the old values.
  std::memcpy(psDec->prevNLSF_Q15, NLSF_Q15, sizeof(int32_t) * order);
  // After a concealed frame both filters are softened, as the concealment's was.
  if (psDec->lossCnt) {
    SKP_Silk_bwexpander(ctrl->PredCoef_Q12[0], order, 63570);
    SKP_Silk_bwexpander(ctrl->PredCoef_Q12[1], order, 63570);
  }

  if (idx->sigtype == SKP_SILK_SIGTYPE_VOICED) {
    const int fs = psDec->fs_kHz;
    const int minLag = SKP_Silk_min_lag(fs), maxLag = 18 * fs;
    const int lag = minLag + idx->lagIndex;
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
      const int off = fs == 8 ? SKP_Silk_CB_lags_stage2[k][idx->contourIndex]
                              : SKP_Silk_CB_lags_stage3[k][idx->contourIndex];
      int l = lag + off;
      // The contour offset can push a lag out of range. At 16 kHz lagIndex 40 gives 32 + 40 = 72
      // before the offset, and the limits are 32 and 288. The upper one also keeps
      // SKP_Silk_decode_core inside its history.
      if (l < minLag) l = minLag;
      if (l > maxLag) l = maxLag;
      ctrl->pitchL[k] = l;
      std::memcpy(&ctrl->LTPCoef_Q14[k * SKP_SILK_LTP_ORDER], LtpCodebook(idx->PERIndex, idx->LTPIndex[k]),
                  sizeof(int16_t) * SKP_SILK_LTP_ORDER);
    }
    ctrl->LTP_scale_Q14 = SKP_Silk_LTPScales_table_Q14[idx->LTP_scaleIndex];
  } else {
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) ctrl->pitchL[k] = 0;
    std::memset(ctrl->LTPCoef_Q14, 0, sizeof(ctrl->LTPCoef_Q14));
    ctrl->LTP_scale_Q14 = 0;
  }
}

// sLTP_Q10 holds one frame of past residual followed by the current one, so the pitch predictor
// can reach back across the frame border with a plain index.
void SKP_Silk_decode_core(SKP_Silk_decoder_state* psDec, const SKP_Silk_decoder_control* ctrl,
                          int16_t* xq, const int32_t* q) {
  const int L = psDec->subfr_length;
  const int mem = psDec->frame_length;  // residual history in front of the frame
  const int32_t offset_Q10 = SKP_Silk_Quantization_Offsets_Q10[ctrl->sigtype][ctrl->QuantOffsetType];

  // Excitation: pulses plus the offset, signs scrambled by the seed.
  uint32_t seed = static_cast<uint32_t>(ctrl->Seed);
  for (int i = 0; i < psDec->frame_length; i++) {
    // A pulse of 1 is 1024 in Q10. A zero pulse still yields the offset, whose sign the seed may
    // flip.
    int32_t e = q[i] * 1024 + offset_Q10;
    seed = seed * 196314165u + 907633515u;
    if (static_cast<int32_t>(seed) < 0) e = -e;
    // The pulse feeds the generator, so later signs depend on the decoded values; unsigned
    // arithmetic makes the wrap well defined.
    seed += static_cast<uint32_t>(q[i]);
    psDec->exc_Q10[i] = e;
  }

  int32_t* res = psDec->sLTP_Q10;
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    const int16_t* A_Q12 = ctrl->PredCoef_Q12[k >> 1];
    const int32_t gain_Q16 = ctrl->Gains_Q16[k];
    int32_t r_Q10[SKP_SILK_MAX_FRAME_LENGTH / SKP_SILK_NB_SUBFR];
    for (int i = 0; i < L; i++) {
      const int n = mem + k * L + i;
      int64_t r = (static_cast<int64_t>(gain_Q16) * psDec->exc_Q10[k * L + i]) >> 16;
      if (ctrl->sigtype == SKP_SILK_SIGTYPE_VOICED) {
        const int16_t* b = &ctrl->LTPCoef_Q14[k * SKP_SILK_LTP_ORDER];
        int64_t pred = 0;
        for (int j = 0; j < SKP_SILK_LTP_ORDER; j++) {
          // Five taps centred on the lag. At 8 kHz the first sample (n = 160) with the longest
          // lag, 144, reads back to index 14, and the shortest lag, 16, stays at least 14 samples
          // behind n, so only finished values are read.
          const int m = n - ctrl->pitchL[k] + 2 - j;
          // History from before this frame counts scaled down, which limits
          // how far an error travels through the pitch loop.
          const int64_t h = m >= mem ? res[m] : (static_cast<int64_t>(res[m]) * ctrl->LTP_scale_Q14) >> 14;
          pred += b[j] * h;
        }
        r += pred >> 14;
      }
      res[n] = silk_nsq::ClampQ10(r);
      r_Q10[i] = res[n];
    }
    SKP_Silk_LPC_synthesis_filter(r_Q10, A_Q12, psDec->sLPC_Q10, xq + k * L, L, psDec->LPC_order);
  }
  // The frame becomes the history of the next.
  std::memmove(res, res + psDec->frame_length, sizeof(int32_t) * mem);
}

int SKP_Silk_decode_frame(SKP_Silk_decoder_state* psDec, int16_t* pOut, int* pN,
                          const uint8_t* pCode, int32_t nBytes, int action, int* decBytes) {
  int ret = 0;
  *decBytes = 0;
  int lost = action;
  SKP_Silk_decoder_control ctrl;
  if (!lost) {
    const int first = psDec->nFramesDecoded == 0;
    SKP_Silk_range_coder_state* rc = &psDec->sRC;
    // Started once per packet; later frames read on from where the previous one stopped.
    if (first) SKP_Silk_range_dec_init(rc, pCode, nBytes);
    const int fs_kHz = first ? SKP_Silk_decode_rate(rc) : psDec->fs_kHz;
    SKP_Silk_frame_indices idx;
    int32_t pulses[SKP_SILK_MAX_FRAME_LENGTH];
    // A local copy, so that a frame that fails to parse does not change the type used for the next
    // one.
    int typeOffset = psDec->typeOffsetPrev;
    int term = 0;
    if (!rc->error) {
      SKP_Silk_decode_parameters(rc, &idx, fs_kHz, first, &typeOffset, pulses);
      SKP_Silk_range_decoder(&term, rc, SKP_Silk_FrameTermination_CDF, SKP_Silk_FrameTermination_offset);
    }
    if (!rc->error) {
      int used;
      SKP_Silk_range_coder_get_length(rc, &used);
      psDec->nBytesLeft = rc->bufferLength - used;
      // Reading past the end shows up only here, as a negative remainder. When the payload is used
      // up exactly, the coder makes its own final check.
      if (psDec->nBytesLeft < 0) {
        rc->error = SKP_SILK_RANGE_DEC_LENGTH;
      } else if (psDec->nBytesLeft == 0) {
        SKP_Silk_range_coder_check_after_decoding(rc);
      }
    }
    if (rc->error) {
      // Nothing of the frame is used; the rate stays what it was.
      psDec->nBytesLeft = 0;
      lost = 1;
      *decBytes = nBytes > 0 ? nBytes : 0;
      ret = rc->error == SKP_SILK_RANGE_DEC_TOO_LONG ? SKP_SILK_DEC_PAYLOAD_TOO_LARGE
                                                     : SKP_SILK_DEC_PAYLOAD_ERROR;
    } else {
      // Before control and core, which depend on the frame length, LPC order and histories it
      // sets.
      SKP_Silk_decoder_set_fs(psDec, fs_kHz);
      psDec->typeOffsetPrev = typeOffset;
      psDec->FrameTermination = term;
      psDec->vadFlag = idx.vadFlag;
      *decBytes = rc->bufferLength - psDec->nBytesLeft;
      psDec->nFramesDecoded++;
      SKP_Silk_decode_control(psDec, &idx, first ? 0 : 1, &ctrl);
      SKP_Silk_decode_core(psDec, &ctrl, pOut, pulses);
      // Hands the good frame's parameters to the concealment, in case the next one is lost.
      SKP_Silk_PLC_update(psDec, &ctrl);
      psDec->lossCnt = 0;
      psDec->prev_sigtype = ctrl.sigtype;
      psDec->first_frame_after_reset = 0;
      psDec->lastCtrl = ctrl;
    }
  }
  if (psDec->fs_kHz == 0) SKP_Silk_decoder_set_fs(psDec, 24);  // concealment before any payload
  if (lost) {
    SKP_Silk_PLC_conceal(psDec, pOut);
    psDec->lossCnt++;
  }
  // Taken before glueing, comfort noise and the high-pass, so outBuf holds the plain synthesis or
  // concealment output.
  std::memcpy(psDec->outBuf, pOut, sizeof(int16_t) * psDec->frame_length);
  SKP_Silk_PLC_glue_frames(psDec, pOut, lost);
  // A lost frame has no ctrl of its own, so the last good one stands in.
  SKP_Silk_CNG(psDec, lost ? &psDec->lastCtrl : &ctrl, pOut, lost);
  const int r = SKP_Silk_rate_index(psDec->fs_kHz);
  SKP_Silk_biquad_alt(pOut, SKP_Silk_Dec_HP_B_Q28[r], SKP_Silk_Dec_HP_A_Q28[r], psDec->HPState, pOut,
                      psDec->frame_length);
  psDec->lagPrev = lost ? psDec->lagPrev : ctrl.pitchL[SKP_SILK_NB_SUBFR - 1];
  *pN = psDec->frame_length;
  return ret;
}
