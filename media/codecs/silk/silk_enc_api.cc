/*
 * Applies the caller's settings, brings 16-bit input to an internal rate and hands full frames to
 * the frame encoder. SKP_Silk_SDK_Encode checks the request, calls SKP_Silk_control_encoder_FLP
 * and then fills inputBuf, encoding whenever it holds 20 ms. The control step settles the internal
 * rate, converter, complexity, SNR target and redundancy, all stored in one
 * SKP_Silk_encoder_state. Initialisation must come first: it leaves fs_kHz at 0, which makes the
 * first control step pick a starting rate. Once accepted, settings hold until a frame has been
 * encoded.
 */
#include <cmath>
#include <cstring>

#include "media/codecs/silk/silk_encoder.h"
#include "media/codecs/silk/silk_encoder_state.h"

namespace {

// Knots of a rate curve, one row per internal rate as picked by RateIndex; column k pairs with
// kSnrTable_Q1[k]. The last knot equals the 100000 bps cap in SKP_Silk_SDK_Encode, so a capped
// rate falls into one of the segments.
constexpr int32_t kTargetRateTable[4][8] = {
    {0, 8000, 9000, 11000, 13000, 16000, 22000, 100000},
    {0, 10000, 12000, 14000, 17000, 21000, 28000, 100000},
    {0, 11000, 14000, 17000, 21000, 26000, 36000, 100000},
    {0, 13000, 16000, 19000, 25000, 32000, 46000, 100000},
};
// Held in half decibels, hence the factor 0.5 where SNR_dB is formed: 39 stands for 19.5 dB.
constexpr int32_t kSnrTable_Q1[8] = {19, 31, 35, 39, 43, 47, 54, 64};
// Target rates below the entry for the internal rate switch redundancy off in the control step.
constexpr int32_t kLbrrRateThreshold[4] = {9000, 12000, 15000, 18000};

bool ValidInputRate(int32_t r) {
  return r == 8000 || r == 12000 || r == 16000 || r == 24000 || r == 32000 || r == 44100 || r == 48000;
}
bool ValidInternalMax(int32_t r) { return r == 8000 || r == 12000 || r == 16000 || r == 24000; }

// Both steps stop at the ends of the range: 24 steps up to 24, and 8 steps down to 8.
int StepUp(int fs_kHz) { return fs_kHz == 8 ? 12 : fs_kHz == 12 ? 16 : 24; }
int StepDown(int fs_kHz) { return fs_kHz == 24 ? 16 : fs_kHz == 16 ? 12 : 8; }

void InitVad(SKP_Silk_VAD_state* v) { SKP_Silk_VAD_Init(v); }

// The internal rate for the target rate (the bandwidth control).
int ControlAudioBandwidth(SKP_Silk_encoder_state* psEnc, int32_t TargetRate_bps) {
  int fs_kHz = psEnc->fs_kHz;
  const int inKHz = static_cast<int>(psEnc->API_fs_Hz / 1000);
  // Zero marks a fresh record, so the start rate comes straight from the target rate and is then
  // lowered to fit the input and the caller's limit. 20000 bps asks for 16, but 8000 Hz input
  // brings that down to 8.
  if (fs_kHz == 0) {
    fs_kHz = TargetRate_bps >= 25000 ? 24 : TargetRate_bps >= 14000 ? 16 : TargetRate_bps >= 10000 ? 12 : 8;
    if (fs_kHz > inKHz) fs_kHz = inKHz < 12 ? 8 : inKHz < 16 ? 12 : inKHz < 24 ? 16 : 24;
    if (fs_kHz > psEnc->maxInternal_fs_kHz) fs_kHz = psEnc->maxInternal_fs_kHz;
    return fs_kHz;
  }
  // A lower input rate or limit takes effect at once, without waiting for a pause or a fade.
  if (fs_kHz * 1000 > psEnc->API_fs_Hz || fs_kHz > psEnc->maxInternal_fs_kHz) {
    fs_kHz = inKHz < 12 ? 8 : inKHz < 16 ? 12 : inKHz < 24 ? 16 : 24;
    if (fs_kHz > psEnc->maxInternal_fs_kHz) fs_kHz = psEnc->maxInternal_fs_kHz;
    return fs_kHz;
  }
  // The RUVA core switches on the rate in force during the previous frame
  // (stored by the last control step), so a new rate acts one packet later.
  if (psEnc->bandwidthOnStoredRate) TargetRate_bps = psEnc->TargetRate_bps;
  if (psEnc->API_fs_Hz > 8000) {
    // Running shortfall against the down threshold, in ms times bps, capped at 0 so that good
    // times earn no credit. A rate 5000 bps too low with 20 ms packets adds -100000 per control
    // step, so the -30000000 limit is met after 300 of them, or 6 s.
    psEnc->bitrateDiff += psEnc->PacketSize_ms * (TargetRate_bps - psEnc->bitrate_threshold_down);
    if (psEnc->bitrateDiff > 0) psEnc->bitrateDiff = 0;
    // A switch restarts the analysis and quantiser states, so it is held back until the last
    // encoded frame had no speech.
    if (psEnc->vadFlag == 0) {
      if (psEnc->transition_frame_no == 0 &&
          (psEnc->bitrateDiff <= -30000000 || (psEnc->WB_detected && fs_kHz == 24))) {
        // A step down starts with a transition in mode 0 at the old rate. The rate itself falls
        // only once the frame counter, which is not advanced here, has reached 128.
        psEnc->transition_frame_no = 1;
        psEnc->transition_mode = 0;
      } else if (psEnc->transition_frame_no >= 128 && psEnc->transition_mode == 0) {
        psEnc->transition_frame_no = 0;
        psEnc->bitrateDiff = 0;
        fs_kHz = StepDown(fs_kHz);
      } else if (fs_kHz * 1000 < psEnc->API_fs_Hz && TargetRate_bps >= psEnc->bitrate_threshold_up &&
                 psEnc->WB_detected * fs_kHz < 16 && StepUp(fs_kHz) <= psEnc->maxInternal_fs_kHz &&
                 psEnc->transition_frame_no == 0 && fs_kHz < 24) {
        // A step up is the other way round: the rate rises at once and the mode 1 transition
        // follows. The WB_detected product blocks the step from 16 to 24 when that flag is 1,
        // since the same flag starts a step down at 24.
        fs_kHz = StepUp(fs_kHz);
        psEnc->transition_mode = 1;
        psEnc->transition_frame_no = 1;
        psEnc->bitrateDiff = 0;
      }
    }
  }
  // Ends an upward transition and clears the low-pass state, leaving the counter at 0 so that a
  // new switch can begin.
  if (psEnc->transition_mode == 1 && psEnc->transition_frame_no >= 256 && psEnc->vadFlag == 0) {
    psEnc->transition_frame_no = 0;
    std::memset(psEnc->In_LP_State, 0, sizeof(psEnc->In_LP_State));
  }
  return fs_kHz;
}

// Converters for a new internal rate; the analysis history follows.
int SetupResamplers(SKP_Silk_encoder_state* psEnc, int fs_kHz) {
  int ret = 0;
  // The converter depends on both rates, so it is kept only while neither has changed; rebuilding
  // it would drop its filter history.
  if (psEnc->fs_kHz == fs_kHz && psEnc->resampler_in_Hz == psEnc->API_fs_Hz) return 0;
  if (psEnc->fs_kHz != 0 && psEnc->fs_kHz != fs_kHz) {
    const int oldLen = 2 * psEnc->frame_length + SKP_SILK_LA_MS * psEnc->fs_kHz;
    const int newLen = 2 * 20 * fs_kHz + SKP_SILK_LA_MS * fs_kHz;
    int16_t in[SKP_SILK_X_BUF_LENGTH], out[SKP_SILK_X_BUF_LENGTH + 64];
    for (int i = 0; i < oldLen; i++) in[i] = SKP_SAT16(std::lround(psEnc->x_buf[i]));
    SKP_Silk_resampler_state_struct tmp;
    ret += SKP_Silk_resampler_init(&tmp, psEnc->fs_kHz * 1000, fs_kHz * 1000);
    std::memset(out, 0, sizeof(out));
    ret += SKP_Silk_resampler(&tmp, out, in, oldLen);
    for (int i = 0; i < newLen; i++) psEnc->x_buf[i] = out[i];
  }
  ret += SKP_Silk_resampler_init(&psEnc->resampler_state, psEnc->API_fs_Hz, fs_kHz * 1000);
  // Remembers the input rate the converter was built for, which later calls compare with
  // API_fs_Hz.
  psEnc->resampler_in_Hz = psEnc->API_fs_Hz;
  return ret;
}

// Restarts whatever is measured in samples or was coded at the old rate, including input not yet
// encoded and a payload in progress. Stored redundancy goes too, because it was coded for the
// previous internal rate.
void SetInternalRate(SKP_Silk_encoder_state* psEnc, int fs_kHz) {
  std::memset(psEnc->x_buf, 0, sizeof(psEnc->x_buf));
  SKP_Silk_NSQ_reset(&psEnc->sNSQ);
  SKP_Silk_NSQ_reset(&psEnc->sNSQ_LBRR);
  std::memset(&psEnc->sPrefilt, 0, sizeof(psEnc->sPrefilt));
  std::memset(&psEnc->sShape, 0, sizeof(psEnc->sShape));
  psEnc->sPrefilt.lagPrev = 100;
  std::memset(psEnc->LBRR_buffer, 0, sizeof(psEnc->LBRR_buffer));
  std::memset(psEnc->prevNLSF_Q15, 0, sizeof(psEnc->prevNLSF_Q15));
  std::memset(psEnc->hp_state_Q24, 0, sizeof(psEnc->hp_state_Q24));
  std::memset(psEnc->In_LP_State, 0, sizeof(psEnc->In_LP_State));
  // An upward transition goes on from its first step after the reset, while a finished downward
  // one is back at 0.
  psEnc->transition_frame_no = psEnc->transition_mode == 1 && psEnc->transition_frame_no ? 1 : 0;
  psEnc->inputBufIx = 0;
  psEnc->nFramesInPayloadBuf = 0;
  psEnc->nBytesInPayloadBuf = 0;
  psEnc->oldest_LBRR_idx = 0;
  psEnc->TargetRate_bps = 0;  // forces the SNR target to be recomputed
  psEnc->prevLag = 100;
  psEnc->prev_sigtype = SKP_SILK_SIGTYPE_UNVOICED;
  psEnc->first_frame_after_reset = 1;
  psEnc->LastGainIndex = 1;
  psEnc->LastGainIndex_LBRR = 1;
  psEnc->fs_kHz = fs_kHz;
  psEnc->frame_length = 20 * fs_kHz;
  psEnc->subfr_length = 5 * fs_kHz;
  psEnc->la_pitch = 2 * fs_kHz;
  psEnc->predictLPCOrder = fs_kHz == 8 ? 10 : 16;
  const int r = RateIndex(fs_kHz);
  static const float kMu[4] = {0.03f, 0.025f, 0.02f, 0.016f};
  // The up threshold of one rate lies above the down threshold of the next, for example 18000
  // against 14000, so a target between them causes no switching to and fro. The largest int rules
  // out a step up from the top rate.
  static const int32_t kUp[4] = {14000, 18000, 30000, 2147483647};
  static const int32_t kDown[4] = {0, 10000, 14000, 25000};
  psEnc->mu_LTP = kMu[r];
  psEnc->bitrate_threshold_up = kUp[r];
  psEnc->bitrate_threshold_down = kDown[r];
}

}  // namespace

int SKP_Silk_control_encoder_FLP(SKP_Silk_encoder_state* psEnc, int PacketSize_ms, int32_t TargetRate_bps,
                                 int PacketLoss_perc, int useDTX, int Complexity) {
  // After an accepted control step, further calls before the next encoded frame ignore new
  // settings, except that a changed input rate rebuilds the converter.
  if (psEnc->controlled_since_last_payload) {
    if (psEnc->API_fs_Hz != psEnc->resampler_in_Hz && psEnc->fs_kHz > 0)
      return SetupResamplers(psEnc, psEnc->fs_kHz);
    return 0;
  }
  int ret = 0;
  const int fs_kHz = ControlAudioBandwidth(psEnc, TargetRate_bps);
  ret += SetupResamplers(psEnc, fs_kHz);

  if (PacketSize_ms == 20 || PacketSize_ms == 40 || PacketSize_ms == 60 || PacketSize_ms == 80 ||
      PacketSize_ms == 100) {
    // Redundancy kept from packets of another length is marked unused, so it is not attached to
    // the new ones.
    if (PacketSize_ms != psEnc->PacketSize_ms) {
      psEnc->LBRR_buffer[0].usage = 0;
      psEnc->LBRR_buffer[1].usage = 0;
      psEnc->PacketSize_ms = PacketSize_ms;
    }
  } else {
    ret += -3;
  }
  // Must come after SetupResamplers, which compares the old fs_kHz with the new one; with the rate
  // already stored it would take the early return and keep the old converter.
  if (psEnc->fs_kHz != fs_kHz) SetInternalRate(psEnc, fs_kHz);

  struct ComplexitySettings {
    int states, interp, shapeOrder, pitchCx, pitchOrder;
    int32_t pitchThr_Q16;
    int lowCx, survivors, laShape_ms, warp;
  };
  static const ComplexitySettings kCx[3] = {
      {1, 0, 8, 0, 6, 52429, 1, 2, 3, 0},
      {2, 0, 12, 1, 12, 49152, 0, 4, 5, 1},
      {4, 1, 16, 2, 16, 45875, 0, 16, 5, 1},
  };
  if (Complexity >= 0 && Complexity <= 2) {
    const ComplexitySettings& c = kCx[Complexity];
    psEnc->Complexity = Complexity;
    psEnc->nStatesDelayedDecision = c.states;
    psEnc->useInterpolatedNLSFs = c.interp;
    psEnc->shapingLPCOrder = c.shapeOrder;
    psEnc->pitchEstimationComplexity = c.pitchCx;
    psEnc->pitchEstimationLPCOrder = c.pitchOrder;
    psEnc->pitchEstimationThreshold_Q16 = c.pitchThr_Q16;
    psEnc->LTPQuantLowComplexity = c.lowCx;
    psEnc->NLSF_MSVQ_Survivors = c.survivors;
    // Warping grows with the rate: 983 * 16 = 15728, about 0.24 in Q16. A value of 0 also lets the
    // frame encoder use a single-stage quantiser when one is installed.
    psEnc->warping_Q16 = c.warp || psEnc->lowComplexityWarping ? 983 * psEnc->fs_kHz : 0;
    psEnc->la_shape = c.laShape_ms * psEnc->fs_kHz;
    // The window is one 5 ms subframe with look-ahead on both sides. At 16 kHz and complexity 2
    // that is 80 + 2 * 80 = 240 samples.
    psEnc->shapeWinLength = 5 * psEnc->fs_kHz + 2 * psEnc->la_shape;
  } else {
    ret += -6;
  }
  // At 8 kHz the prediction order is 10, which cuts the table's 12 or 16. The table value is
  // loaded again on each valid control step, so the cut does not outlast a change of rate.
  if (psEnc->pitchEstimationLPCOrder > psEnc->predictLPCOrder)
    psEnc->pitchEstimationLPCOrder = psEnc->predictLPCOrder;

  if (TargetRate_bps != psEnc->TargetRate_bps) {
    psEnc->TargetRate_bps = TargetRate_bps;
    const int32_t* table = kTargetRateTable[RateIndex(psEnc->fs_kHz)];
    for (int k = 1; k < 8; k++) {
      // Interpolates between two knots. In the first row 12000 bps lies halfway between 11000 and
      // 13000, giving 0.5 * (39 + 0.5 * 4) = 20.5 dB.
      if (TargetRate_bps <= table[k]) {
        const float frac = static_cast<float>(TargetRate_bps - table[k - 1]) / (table[k] - table[k - 1]);
        psEnc->SNR_dB = 0.5f * (kSnrTable_Q1[k - 1] + frac * (kSnrTable_Q1[k] - kSnrTable_Q1[k - 1]));
        break;
      }
    }
  }

  // Invalid settings are refused and the old ones kept.
  if (PacketLoss_perc < 0 || PacketLoss_perc > 100) {
    ret = -5;
  } else {
    psEnc->PacketLoss_perc = PacketLoss_perc;
  }
  if (psEnc->useInBandFEC != 0 && psEnc->useInBandFEC != 1) {
    ret += -7;
    psEnc->useInBandFEC = 0;
  }
  psEnc->LBRR_enabled = psEnc->useInBandFEC;
  const int32_t lbrrRate = kLbrrRateThreshold[RateIndex(psEnc->fs_kHz)];
  if (psEnc->TargetRate_bps < lbrrRate) {
    psEnc->LBRR_enabled = 0;
    psEnc->FEC_SNR_comp_dB = 0;
  } else {
    // Higher loss makes the redundant copy less coarse: 10 percent gives an index increase of 3
    // and a compensation of 4.5 dB, and from 16 percent on the increase is 0 and the compensation
    // 6 dB. At 0 or 1 percent redundancy stays off.
    const int inc = 8 - psEnc->PacketLoss_perc / 2;
    psEnc->LBRR_GainIncreases = inc > 0 ? inc : 0;
    if (psEnc->LBRR_enabled && psEnc->PacketLoss_perc > 1) {
      psEnc->FEC_SNR_comp_dB = 6.0f - 0.5f * psEnc->LBRR_GainIncreases;
    } else {
      psEnc->FEC_SNR_comp_dB = 0;
      psEnc->LBRR_enabled = 0;
    }
  }
  if (useDTX != 0 && useDTX != 1) {
    ret = -8;
  } else {
    psEnc->useDTX = useDTX;
  }
  // A failed step is retried on the next call, with the corrected record.
  psEnc->controlled_since_last_payload = ret == 0;
  return ret;
}

int SKP_Silk_SDK_Get_Encoder_Size(int32_t* encSizeBytes) {
  *encSizeBytes = static_cast<int32_t>(sizeof(SKP_Silk_encoder_state));
  return 0;
}

int SKP_Silk_SDK_InitEncoder(void* encState, SKP_SILK_SDK_EncControlStruct* encStatus) {
  SKP_Silk_encoder_state* psEnc = static_cast<SKP_Silk_encoder_state*>(encState);
  // Clears the installed hooks and option flags as well, so these have to be set after this call.
  std::memset(psEnc, 0, sizeof(*psEnc));
  psEnc->first_frame_after_reset = 1;
  psEnc->variable_HP_smth1 = 6.129283f;  // log2(70)
  psEnc->variable_HP_smth2 = 6.129283f;
  InitVad(&psEnc->sVAD);
  SKP_Silk_NSQ_reset(&psEnc->sNSQ);
  SKP_Silk_NSQ_reset(&psEnc->sNSQ_LBRR);
  return SKP_Silk_SDK_QueryEncoder(encState, encStatus);
}

// Reports the stored settings, so the bit rate is the limited one and refused values do not show.
// Right after initialisation these are all 0.
int SKP_Silk_SDK_QueryEncoder(const void* encState, SKP_SILK_SDK_EncControlStruct* encStatus) {
  const SKP_Silk_encoder_state* psEnc = static_cast<const SKP_Silk_encoder_state*>(encState);
  encStatus->inputRateHz = psEnc->API_fs_Hz;
  encStatus->maxInternalRateHz = psEnc->maxInternal_fs_kHz * 1000;
  encStatus->packetSamples = static_cast<int32_t>(static_cast<int64_t>(psEnc->API_fs_Hz) * psEnc->PacketSize_ms / 1000);
  encStatus->bitRateBps = psEnc->TargetRate_bps;
  encStatus->lossPercent = psEnc->PacketLoss_perc;
  encStatus->complexity = psEnc->Complexity;
  encStatus->useInbandFec = psEnc->useInBandFEC;
  encStatus->useDtx = psEnc->useDTX;
  return 0;
}

// *nBytesOut is the room in outData on entry and the payload size on return. Zero is normal while
// a payload is still being collected.
int SKP_Silk_SDK_Encode(void* encState, const SKP_SILK_SDK_EncControlStruct* encControl,
                        const int16_t* samplesIn, int32_t nSamplesIn, uint8_t* outData,
                        int16_t* nBytesOut, int16_t* nBytesPrimary) {
  SKP_Silk_encoder_state* psEnc = static_cast<SKP_Silk_encoder_state*>(encState);
  // No bytes are reported for a call that fails before encoding.
  const int16_t room = *nBytesOut;
  *nBytesOut = 0;
  if (nBytesPrimary) *nBytesPrimary = 0;
  if (!ValidInputRate(encControl->inputRateHz) || !ValidInternalMax(encControl->maxInternalRateHz))
    return -2;
  psEnc->API_fs_Hz = encControl->inputRateHz;
  // Turns Hz into kHz without a division, for the four accepted rates: 8000 >> 10 is 7 and 24000
  // >> 10 is 23, so adding 1 gives 8 and 24.
  psEnc->maxInternal_fs_kHz = (encControl->maxInternalRateHz >> 10) + 1;
  psEnc->useInBandFEC = encControl->useInbandFec;
  // Input must come in whole 10 ms blocks, such as 441 samples at 44100 Hz; an empty block passes
  // and encodes nothing.
  if (nSamplesIn < 0 || (static_cast<int64_t>(nSamplesIn) * 100) % psEnc->API_fs_Hz != 0) return -1;
  int32_t rate = encControl->bitRateBps;
  if (rate < 5000) rate = 5000;
  if (rate > 100000) rate = 100000;
  const int PacketSize_ms =
      static_cast<int>(static_cast<int64_t>(1000) * encControl->packetSamples / psEnc->API_fs_Hz);
  int ret = SKP_Silk_control_encoder_FLP(psEnc, PacketSize_ms, rate, encControl->lossPercent,
                                         encControl->useDtx, encControl->complexity);
  if (ret != 0) return ret;
  // With at most one packet of input, on top of less than a packet already held, no more than one
  // payload is completed per call, so outData is not overwritten by a second.
  if (static_cast<int64_t>(nSamplesIn) * 1000 > static_cast<int64_t>(psEnc->PacketSize_ms) * psEnc->API_fs_Hz)
    return -1;

  const int32_t internalMax = psEnc->maxInternal_fs_kHz * 1000;
  // Detection runs only when 24 kHz coding is possible, and stops once either flag has been set.
  if ((psEnc->API_fs_Hz < internalMax ? psEnc->API_fs_Hz : internalMax) == 24000 && !psEnc->SWB_detected &&
      !psEnc->WB_detected)
    SKP_Silk_detect_SWB_input(psEnc, samplesIn, nSamplesIn);

  int16_t maxBytesOut = 0;
  bool first = true;
  while (nSamplesIn > 0) {
    const int roomIn = psEnc->frame_length - psEnc->inputBufIx;
    if (psEnc->API_fs_Hz == psEnc->fs_kHz * 1000) {
      const int n = roomIn < nSamplesIn ? roomIn : nSamplesIn;
      std::memcpy(&psEnc->inputBuf[psEnc->inputBufIx], samplesIn, sizeof(int16_t) * n);
      psEnc->inputBufIx += n;
      samplesIn += n;
      nSamplesIn -= n;
    } else {
      int nInt = static_cast<int>(static_cast<int64_t>(nSamplesIn) * psEnc->fs_kHz * 1000 / psEnc->API_fs_Hz);
      // The limit has to come before nIn is worked out, so that the converter writes no further
      // than the end of the frame. With 160 of 320 samples filled at 16 kHz, 960 samples at 48000
      // Hz are taken as 480 now and 480 on the next turn.
      if (nInt > roomIn) nInt = roomIn;
      const int32_t nIn = static_cast<int32_t>(static_cast<int64_t>(nInt) * psEnc->API_fs_Hz / (psEnc->fs_kHz * 1000));
      ret += SKP_Silk_resampler(&psEnc->resampler_state, &psEnc->inputBuf[psEnc->inputBufIx], samplesIn, nIn);
      psEnc->inputBufIx += nInt;
      samplesIn += nIn;
      nSamplesIn -= nIn;
    }
    if (psEnc->inputBufIx < psEnc->frame_length) break;
    // The frame encoder reads the room from this variable and overwrites it with the size, so it
    // is set again for each frame.
    int16_t nBytes = room;
    int16_t primary = 0;
    ret = SKP_Silk_encode_frame_FLP(psEnc, outData, &nBytes, nBytesPrimary ? &primary : nullptr,
                                    psEnc->inputBuf);
    // Frames inside a packet return 0 bytes; a later one must not wipe the sizes of a payload
    // finished earlier in the call.
    if (nBytes > 0 || first) {
      if (nBytesPrimary) *nBytesPrimary = primary;
      if (nBytes > maxBytesOut) maxBytesOut = nBytes;
    }
    first = false;
    psEnc->inputBufIx = 0;
    psEnc->controlled_since_last_payload = 0;
  }
  *nBytesOut = maxBytesOut;
  // The frame was still encoded, which keeps the encoder's state running; only its size is
  // withheld.
  if (psEnc->useDTX && psEnc->inDTX) *nBytesOut = 0;
  return ret;
}
