// One 20 ms frame of the SILK encoder: activity, input filter, analysis,
// in-band redundancy, quantisation, DTX counters and the packet.
#include <cmath>
#include <cstring>

#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_quant.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

// Above these rates the redundant copy gets its own quantised excitation; at or below them it
// carries parameters alone.
constexpr int32_t kLbrrRateLimit[4] = {13500, 15500, 17500, 19500};

}  // namespace

// Second-order high-pass whose cut-off follows the pitch of voiced frames
// (80 .. 150 Hz), smoothed twice.
void SKP_Silk_HP_variable_cutoff_FLP(SKP_Silk_encoder_state* psEnc, const int16_t* in, int16_t* out) {
  // The lag is that of the frame before, as this frame has not been analysed yet. Without a voiced
  // lag the first smoother keeps its value.
  if (psEnc->prev_sigtype == SKP_SILK_SIGTYPE_VOICED && psEnc->prevLag > 0) {
    // Pitch in octaves: a lag of 160 at 16 kHz is 100 Hz, or 6.64. A good quality value then pulls
    // it towards 80 Hz.
    float pitchLog = std::log2(1000.0f * psEnc->fs_kHz / psEnc->prevLag);
    const float quality = psEnc->input_quality_bands[0];
    pitchLog -= quality * quality * (pitchLog - std::log2(80.0f));
    pitchLog += 0.5f * (0.6f - quality);
    float delta = pitchLog - psEnc->variable_HP_smth1;
    // Falling pitch is followed three times as fast, within the same limit: -0.2 becomes -0.6 and
    // is cut to -0.4. At full activity the smoother thus moves by no more than 0.04 per frame.
    if (delta < 0) delta *= 3.0f;
    if (delta > 0.4f) delta = 0.4f;
    if (delta < -0.4f) delta = -0.4f;
    psEnc->variable_HP_smth1 += 0.1f * psEnc->speech_activity * delta;
  }
  // Runs on unvoiced frames too, closing 1.5 percent of the gap per frame, so the cut-off moves
  // without audible jumps.
  psEnc->variable_HP_smth2 += 0.015f * (psEnc->variable_HP_smth1 - psEnc->variable_HP_smth2);
  float cutoff = std::exp2(psEnc->variable_HP_smth2);
  if (cutoff < 80.0f) cutoff = 80.0f;
  if (cutoff > 150.0f) cutoff = 150.0f;
  psEnc->HP_cutoff_Hz = cutoff;
  const double fc = 0.45 * 2 * M_PI * cutoff / (1000.0 * psEnc->fs_kHz);
  // r is the pole radius and stays below 1, which keeps the filter stable. At 80 Hz and 16 kHz fc
  // is about 0.0141 and r about 0.987. The numerator r * (1, -2, 1) places a double zero at DC.
  const double r = 1.0 - 0.92 * fc;
  const int32_t B[3] = {static_cast<int32_t>(std::lround(r * (1 << 28))),
                        static_cast<int32_t>(std::lround(-2 * r * (1 << 28))),
                        static_cast<int32_t>(std::lround(r * (1 << 28)))};
  const int32_t A[2] = {static_cast<int32_t>(std::lround(-2 * r * (1 - 0.5 * fc * fc) * (1 << 28))),
                        static_cast<int32_t>(std::lround(r * r * (1 << 28)))};
  SKP_Silk_biquad_alt(in, B, A, psEnc->hp_state_Q24, out, psEnc->frame_length);
}

namespace {

// In-band redundancy of the frame: its parameters again, coarser, into the
// redundancy coder.
void LbrrEncode(SKP_Silk_encoder_state* psEnc, SKP_Silk_encoder_control* ctrl, uint8_t* pCode,
                int16_t* pnBytes, const float* xw) {
  // Usage is 0 or 1 for this frame, but the packet's copy is stored with the value of its last
  // frame.
  ctrl->LBRR_usage = psEnc->LBRR_enabled && psEnc->speech_activity > 0.5f && psEnc->PacketLoss_perc > 1;
  *pnBytes = 0;
  if (!psEnc->LBRR_enabled) return;
  // The copy changes gains and indices in place, so the originals are put back at the end for the
  // primary quantiser.
  const SKP_Silk_encoder_control saved = *ctrl;
  int8_t q[SKP_SILK_MAX_FRAME_LENGTH];
  const int first = psEnc->nFramesInPayloadBuf == 0;
  if (psEnc->Complexity > 0 && psEnc->TargetRate_bps > kLbrrRateLimit[RateIndex(psEnc->fs_kHz)]) {
    if (first) {
      // The copy starts from the state the primary packet starts from; later frames of the packet
      // continue on the copy's own state.
      psEnc->sNSQ_LBRR = psEnc->sNSQ;
      psEnc->LastGainIndex_LBRR = psEnc->LastGainIndex_LBRR_start;
      // Only the packet's first gain index is raised, since later frames are dequantised relative
      // to LastGainIndex_LBRR and inherit the raise. The sum is limited to 63: 60 + 7 gives 63.
      int g = ctrl->idx.GainsIndices[0] + psEnc->LBRR_GainIncreases;
      ctrl->idx.GainsIndices[0] = g < 0 ? 0 : (g > 63 ? 63 : g);
    }
    SKP_Silk_gains_dequant(ctrl->Gains_Q16, ctrl->idx.GainsIndices, &psEnc->LastGainIndex_LBRR, !first);
    SKP_Silk_NSQ_wrapper_FLP(psEnc, ctrl, xw, q, 1);
  } else {
    std::memset(q, 0, sizeof(q));
    ctrl->idx.LTP_scaleIndex = 0;
  }
  if (first) SKP_Silk_range_enc_init(&psEnc->sRC_LBRR);
  SKP_Silk_encode_parameters(&psEnc->sRC_LBRR, &ctrl->idx, psEnc->fs_kHz, first, &psEnc->typeOffsetPrev_LBRR, q);
  // This frame is not yet in nFramesInPayloadBuf, hence the +1. A coder error gives 0, which takes
  // the branch that yields no bytes.
  const int frames = psEnc->sRC_LBRR.error ? 0 : psEnc->nFramesInPayloadBuf + 1;
  if (frames * 20 < psEnc->PacketSize_ms) {
    SKP_Silk_range_encoder(&psEnc->sRC_LBRR, 1, SKP_Silk_FrameTermination_CDF);
  } else {
    SKP_Silk_range_encoder(&psEnc->sRC_LBRR, 0, SKP_Silk_FrameTermination_CDF);
    int nBytes = 0;
    SKP_Silk_range_coder_get_length(&psEnc->sRC_LBRR, &nBytes);
    // The bound matches the size of the caller's buffer, and the error flag is tested again
    // because the wrap-up can still set it.
    if (!psEnc->sRC_LBRR.error && nBytes <= SKP_SILK_MAX_ARITHM_BYTES) {
      SKP_Silk_range_enc_wrap_up(&psEnc->sRC_LBRR);
      if (!psEnc->sRC_LBRR.error) {
        std::memcpy(pCode, psEnc->sRC_LBRR.buffer, static_cast<size_t>(nBytes));
        *pnBytes = static_cast<int16_t>(nBytes);
      }
    }
  }
  const int usage = ctrl->LBRR_usage;
  *ctrl = saved;
  ctrl->LBRR_usage = usage;
}

}  // namespace

// *pnBytesOut holds the room on entry. It returns 0 until the packet's last frame, -4 is returned
// when the payload does not fit, and -9 on a range coder error.
int SKP_Silk_encode_frame_FLP(SKP_Silk_encoder_state* psEnc, uint8_t* pCode, int16_t* pnBytesOut,
                              int16_t* pnBytesPrimary, const int16_t* pIn) {
  int ret = 0;
  const int L = psEnc->frame_length;
  const int la = SKP_SILK_LA_MS * psEnc->fs_kHz;
  SKP_Silk_encoder_control ctrl;
  std::memset(&ctrl, 0, sizeof(ctrl));
  if (pnBytesPrimary) *pnBytesPrimary = 0;
  // Cycles through 0 to 3 from frame to frame.
  ctrl.idx.Seed = psEnc->frameCounter & 3;
  psEnc->frameCounter++;

  int16_t filtered[SKP_SILK_MAX_FRAME_LENGTH];
  // An installed front end takes over both steps. Otherwise activity detection runs first, because
  // the high-pass uses the activity and band quality.
  if (psEnc->frontEnd) {
    psEnc->frontEnd(psEnc->frameAnalysisCtx, psEnc, pIn, filtered);
  } else {
    SKP_Silk_VAD_FLP(psEnc, pIn);
    SKP_Silk_HP_variable_cutoff_FLP(psEnc, pIn, filtered);
  }
  SKP_Silk_LP_variable_cutoff(psEnc, filtered, filtered, L);

  // New samples 5 ms ahead of the frame that is coded.
  float* xNew = psEnc->x_buf + L + la;
  // x_buf holds the previous frame, the coded frame at L and the look-ahead. At 16 kHz with 5 ms,
  // input lands at 400 to 719 while samples 320 to 639 are coded.
  for (int i = 0; i < L; i++) xNew[i] = filtered[i];
  // Tiny offsets of changing sign on eight samples keep digital silence from being exactly zero in
  // the analysis.
  for (int i = 0; i < 8; i++) xNew[i * (L >> 3)] += ((i & 2) ? -1e-6f : 1e-6f);

  // Taken before the analysis, so the redundant copy starts from the gain index that was in force
  // before this packet.
  if (psEnc->nFramesInPayloadBuf == 0) psEnc->LastGainIndex_LBRR_start = psEnc->LastGainIndex;
  if (psEnc->frameAnalysis) {
    psEnc->frameAnalysis(psEnc->frameAnalysisCtx, psEnc, &ctrl);
  } else {
    SKP_Silk_analyze_frame_FLP(psEnc, &ctrl);
  }
  float xw[SKP_SILK_MAX_FRAME_LENGTH];
  // The single-stage quantiser works on the unfiltered signal, so the prefilter is skipped and xw
  // is a plain copy for the redundancy step.
  const bool singleStage = psEnc->singleStageQuantiser != nullptr &&
                           (psEnc->nStatesDelayedDecision < 2 || psEnc->warping_Q16 <= 0);
  if (singleStage) {
    std::memcpy(xw, psEnc->x_buf + L, sizeof(float) * L);
  } else {
    if (psEnc->prefilter) {
      psEnc->prefilter(psEnc->frameAnalysisCtx, psEnc, &ctrl, xw, psEnc->x_buf + L);
    } else {
      SKP_Silk_prefilter_FLP(psEnc, &ctrl, xw, psEnc->x_buf + L);
    }
  }

  uint8_t lbrrPayload[SKP_SILK_MAX_ARITHM_BYTES];
  int16_t nBytesLBRR = 0;
  // Has to run before the primary quantiser, which would move sNSQ past the state the copy starts
  // from.
  LbrrEncode(psEnc, &ctrl, lbrrPayload, &nBytesLBRR, xw);

  int8_t q[SKP_SILK_MAX_FRAME_LENGTH];
  if (singleStage) {
    psEnc->singleStageQuantiser(psEnc->singleStageCtx, psEnc, &ctrl, psEnc->x_buf + L, q);
  } else {
    SKP_Silk_NSQ_wrapper_FLP(psEnc, &ctrl, xw, q, 0);
  }

  if (psEnc->speech_activity < 0.1f) {
    psEnc->vadFlag = 0;
    psEnc->noSpeechCounter++;
    // The sixth quiet frame in a row sets inDTX. Frame 26 clears it and sets the counter back to
    // 5, so in a long pause 20 withheld frames are followed by one that is sent.
    if (psEnc->noSpeechCounter > 5) psEnc->inDTX = 1;
    if (psEnc->noSpeechCounter > 25) {
      psEnc->noSpeechCounter = 5;
      psEnc->inDTX = 0;
    }
  } else {
    psEnc->noSpeechCounter = 0;
    psEnc->inDTX = 0;
    psEnc->vadFlag = 1;
  }
  ctrl.idx.vadFlag = psEnc->vadFlag;

  if (psEnc->nFramesInPayloadBuf == 0) {
    SKP_Silk_range_enc_init(&psEnc->sRC);
    psEnc->nBytesInPayloadBuf = 0;
  }
  const int bytesBefore = psEnc->nBytesInPayloadBuf;
  SKP_Silk_encode_parameters(&psEnc->sRC, &ctrl.idx, psEnc->fs_kHz, psEnc->nFramesInPayloadBuf == 0,
                             &psEnc->typeOffsetPrev, q);

  // Moves the coded frame and its look-ahead to the front, once all readers of this frame's
  // samples are done.
  std::memmove(psEnc->x_buf, psEnc->x_buf + L, sizeof(float) * (L + la));
  psEnc->prev_sigtype = ctrl.idx.sigtype;
  psEnc->prevLag = ctrl.pitchL[SKP_SILK_NB_SUBFR - 1];
  psEnc->first_frame_after_reset = 0;

  // After a coder error the count returns to 0, so the next frame opens a new payload.
  psEnc->nFramesInPayloadBuf = psEnc->sRC.error ? 0 : psEnc->nFramesInPayloadBuf + 1;
  int nBytes = 0;
  if (psEnc->nFramesInPayloadBuf * 20 < psEnc->PacketSize_ms) {
    SKP_Silk_range_encoder(&psEnc->sRC, 1, SKP_Silk_FrameTermination_CDF);
    SKP_Silk_range_coder_get_length(&psEnc->sRC, &nBytes);
    *pnBytesOut = 0;
  } else {
    // Of the two slots, the one that is not the oldest holds the packet just before this one. The
    // termination symbol tells the decoder which packet the attached copy belongs to.
    int lbrrIdx = (psEnc->oldest_LBRR_idx + 1) & 1;
    int term = 0;
    if (psEnc->LBRR_buffer[lbrrIdx].usage == 1) term = 2;
    if (psEnc->LBRR_buffer[psEnc->oldest_LBRR_idx].usage == 2) {
      term = 3;
      lbrrIdx = psEnc->oldest_LBRR_idx;
    }
    SKP_Silk_range_encoder(&psEnc->sRC, term, SKP_Silk_FrameTermination_CDF);
    SKP_Silk_range_coder_get_length(&psEnc->sRC, &nBytes);
    if (!psEnc->sRC.error && *pnBytesOut >= nBytes) {
      if (pnBytesPrimary) *pnBytesPrimary = static_cast<int16_t>(nBytes);
      SKP_Silk_range_enc_wrap_up(&psEnc->sRC);
      std::memcpy(pCode, psEnc->sRC.buffer, static_cast<size_t>(nBytes));
      int total = nBytes;
      const SKP_Silk_LBRR_entry& entry = psEnc->LBRR_buffer[lbrrIdx];
      if (term >= 2 && *pnBytesOut >= nBytes + entry.nBytes) {
        std::memcpy(pCode + nBytes, entry.payload, static_cast<size_t>(entry.nBytes));
        total += entry.nBytes;
      }
      *pnBytesOut = static_cast<int16_t>(total);
      // The new copy replaces the oldest slot only after the attachment has been written, as both
      // can be the same slot.
      SKP_Silk_LBRR_entry& store = psEnc->LBRR_buffer[psEnc->oldest_LBRR_idx];
      std::memcpy(store.payload, lbrrPayload, static_cast<size_t>(nBytesLBRR));
      store.nBytes = nBytesLBRR;
      store.usage = ctrl.LBRR_usage;
      psEnc->oldest_LBRR_idx = (psEnc->oldest_LBRR_idx + 1) & 1;
    } else {
      *pnBytesOut = 0;
      nBytes = 0;
      ret = -4;
    }
    psEnc->nFramesInPayloadBuf = 0;
  }
  if (psEnc->sRC.error) {
    ret = -9;
    *pnBytesOut = 0;
  }

  // The channel buffer estimate is the only rate feedback; the SNR target
  // comes from the rate table alone.
  int32_t buffered = psEnc->BufferedInChannel_ms + 8000 * (nBytes - bytesBefore) / psEnc->TargetRate_bps - 20;
  // Coded bytes are turned into ms at the target rate, less the 20 ms sent meanwhile. At 16000
  // bps, 50 new bytes are 25 ms and add 5 to the estimate, which is kept within 0 to 100.
  psEnc->BufferedInChannel_ms = buffered < 0 ? 0 : (buffered > 100 ? 100 : buffered);
  psEnc->nBytesInPayloadBuf = nBytes;
  // Stops counting just short of the int32_t limit instead of overflowing.
  if (psEnc->speech_activity > 0.7f && psEnc->ActiveSpeech_ms < INT32_MAX - 20) psEnc->ActiveSpeech_ms += 20;
  return ret;
}
