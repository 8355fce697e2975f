#include "media/codecs/ruva/ruva_codec.h"

#include <speex/speex_bits.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "media/codecs/ruva/ruva_analysis.h"
#include "media/codecs/ruva/ruva_front_end.h"
#include "media/codecs/ruva/ruva_highband.h"
#include "media/codecs/ruva/ruva_nsq.h"
#include "media/codecs/ruva/ruva_qmf.h"
#include "media/codecs/silk/silk_decoder.h"
#include "media/codecs/silk/silk_decoder_state.h"
#include "media/codecs/silk/silk_encoder.h"
#include "media/codecs/silk/silk_encoder_state.h"

const int32_t RUVA_mode_table[4] = {0, 0, 1, 2};

namespace {

constexpr int kMaxFrame = 640;
constexpr int kMaxBand = kMaxFrame / 2;
constexpr int kMaxSubfr = kMaxFrame / 8;
// Previous band frame, the frame analysed and 5 ms of look-ahead.
constexpr int kHbHistory = 2 * kMaxBand + kMaxSubfr;
constexpr int kSynthMem = 16;

}  // namespace

struct spsk_EncState {
  SKP_Silk_encoder_state silk;
  // A decoder fed with every payload the core writes: its excitation is the
  // one the far end will rebuild, which the high band's levels are taken of.
  SKP_Silk_decoder_state shadow;
  int16_t hbHistory[kHbHistory];
  int32_t hbEnvelope[RUVA_HB_NB_SUBFR][16];
  int32_t excRms[RUVA_HB_NB_SUBFR];
  int envIndex;
  int gainIndex[RUVA_HB_NB_SUBFR];
  // The single-stage quantiser's shaping state and the core rate it
  // belongs to (a new rate starts it afresh).
  RUVA_AnalysisState analysis;  // the fixed-point analysis's carried values
  RUVA_HPState hp;              // the input high-pass (the detector's state is SILK's)
  RUVA_PrefilterState prefilter;
  int prefilterFs;  // the core rate the prefilter state belongs to
  RUVA_NSQShapeState nsqShape;
  int nsqShapeFs;
  int16_t lastAR1_Q13[RUVA_NB_SUBFR * RUVA_MAX_SHAPE_LPC_ORDER];  // the last single-stage frame's filters
  int16_t lastAR2_Q13[RUVA_NB_SUBFR * RUVA_MAX_SHAPE_LPC_ORDER];
  // The far decoder's high-band synthesis, mirrored: its saved envelope and
  // gain (for frames it conceals) and its synthesis history.
  int32_t farEnvelope[RUVA_HB_ORDER];
  int32_t farGain;
  int16_t farSynthMem[kSynthMem];
};

struct spsk_DecState {
  SKP_Silk_decoder_state silk;
  int32_t savedEnvelope[RUVA_HB_ORDER];
  int32_t savedGain;
  int16_t synthMem[kSynthMem + kMaxSubfr];
  int32_t excZero[kMaxBand];  // the excitation before the first good frame
};

struct spsk_EncCtrl {
  int16_t lpc[16];
  int16_t qmfMem[RUVA_QMF_ANALYSIS_MEM];
  int32_t firstFrame;
  int32_t hbOrder;
  int32_t frameLength;
  int32_t bandFrameLength;
  int32_t subframeLength;
};

struct spsk_DecCtrl {
  int16_t qmfMemLow[64];
  int16_t qmfMemHigh[64];
  int32_t firstFrame;
  int32_t hbOrder;
  int32_t frameLength;
  int16_t bandFrameLength;
  int32_t subframeLength;
};

struct RUVA_Encoder {
  spsk_EncState* core;
  RUVA_EncControl control;
  spsk_EncCtrl hb;
  SpeexBits bits;
  int32_t sampleRate;
};

struct RUVA_Decoder {
  spsk_DecState* core;
  RUVA_DecControl control;
  spsk_DecCtrl hb;
  SpeexBits bits;
  int32_t sampleRate;
};

namespace {

bool ValidCodecRate(int32_t r) { return r == 16000 || r == 32000; }

// Modes 0 and 1: RUVA_NSQ_Mode0 on the analysis frame, no prefilter.
void SingleStageQuantiser(void* ctx, SKP_Silk_encoder_state* psEnc, const SKP_Silk_encoder_control* psEncCtrl,
                          const float* x, int8_t* q) {
  spsk_EncState* st = static_cast<spsk_EncState*>(ctx);
  if (st->nsqShapeFs != psEnc->fs_kHz) {
    RUVA_NSQ_reset_shaping(&st->nsqShape);
    st->nsqShapeFs = psEnc->fs_kHz;
  }
  RUVA_NSQ_Mode0_frame(psEnc, psEncCtrl, &st->nsqShape, x, q, st->lastAR1_Q13, st->lastAR2_Q13);
}

// The core's fixed-point front end in place of the SILK encoder's: the
// activity figures go to the frame encoder as floats that hold the Q8 and
// Q15 values exactly, so the fixed-point analysis reads them back unchanged.
void FrontEnd(void* ctx, SKP_Silk_encoder_state* psEnc, const int16_t* in, int16_t* out) {
  spsk_EncState* st = static_cast<spsk_EncState*>(ctx);
  RUVA_VADOutput vad;
  RUVA_VAD_GetSA_Q8(&psEnc->sVAD, in, psEnc->frame_length, &vad);
  psEnc->speech_activity = static_cast<float>(vad.speech_activity_Q8) / 256.0f;
  for (int b = 0; b < 4; b++) psEnc->input_quality_bands[b] = static_cast<float>(vad.input_quality_bands_Q15[b]) / 32768.0f;
  psEnc->input_tilt = static_cast<float>(vad.input_tilt_Q15) / 32768.0f;
  RUVA_HP_variable_cutoff_FIX(&st->hp, in, out, psEnc->frame_length, psEnc->fs_kHz, psEnc->prev_sigtype,
                              psEnc->prevLag, vad.input_quality_bands_Q15[0], vad.speech_activity_Q8);
  psEnc->HP_cutoff_Hz = static_cast<float>(st->hp.cutoff_Hz);
}

// The core's own fixed-point analysis in place of the SILK encoder's.
void FrameAnalysis(void* ctx, SKP_Silk_encoder_state* psEnc, SKP_Silk_encoder_control* psEncCtrl) {
  RUVA_analyze_frame_FIX(&static_cast<spsk_EncState*>(ctx)->analysis, psEnc, psEncCtrl);
}

// Modes 2 and 3: the fixed-point prefilter in place of the SILK encoder's.
void Prefilter(void* ctx, SKP_Silk_encoder_state* psEnc, const SKP_Silk_encoder_control* psEncCtrl, float xw[],
               const float x[]) {
  spsk_EncState* st = static_cast<spsk_EncState*>(ctx);
  if (st->prefilterFs != psEnc->fs_kHz) {
    RUVA_prefilter_reset(&st->prefilter);
    st->prefilterFs = psEnc->fs_kHz;
  }
  RUVA_prefilter_frame(&st->prefilter, psEnc, psEncCtrl, xw, x);
}

// Ids that size fixed buffers take only the values the instance was made for.
bool FitsInstance(int32_t rate, int which, int32_t value) {
  switch (which) {
    case 0: return value == RUVA_HB_ORDER;
    case 1: return value == rate / 50;
    case 2: return value == rate / 100;
    default: return value == rate / 400;
  }
}

// Energy in dB of one subframe through the far decoder's synthesis with
// gain entry i (the history is not changed).
double SynthesisEnergyDb(const int16_t* x, int L, int i, const int16_t* A_Q12, const int16_t* synthMem) {
  int16_t mem[kSynthMem], e[kMaxSubfr], y[kMaxSubfr];
  std::memcpy(mem, synthMem, sizeof(mem));
  RUVA_HB_excitation(x, L, gain_unquant_highband_fix(i), e);
  RUVA_LPC_synthesizer_FIX(e, A_Q12, mem, y, L);
  double energy = 0;
  for (int n = 0; n < L; n++) energy += double(y[n]) * y[n];
  return 10 * std::log10(energy + 1);
}

// The gain entry whose synthesis carries the energy of subframe `in` most
// closely in dB. The synthesis is linear in the gain apart from its
// roundings: the output is the history's free response plus the gain times
// the excitation's response, so every entry's energy follows from three
// sums; the best two by that are then synthesised exactly (ties to the
// lower index).
int MatchSynthesisEnergy(const int16_t* in, const int16_t* x, int L, const int16_t* A_Q12,
                         const int16_t* synthMem) {
  double target = 0;
  for (int n = 0; n < L; n++) target += double(in[n]) * in[n];
  const double targetDb = 10 * std::log10(target + 1);
  double free[kSynthMem + kMaxSubfr], forced[kSynthMem + kMaxSubfr];
  for (int j = 0; j < kSynthMem; j++) {
    free[j] = synthMem[j];
    forced[j] = 0;
  }
  const double unit = -45.0 / 64.0 / 33554432.0;  // gain / 2^25 x -45/64
  double a = 0, b = 0, c = 0;
  for (int n = 0; n < L; n++) {
    double f = 0, g = x[n] * unit;
    for (int t = 1; t <= RUVA_HB_ORDER; t++) {
      f += A_Q12[t - 1] / 4096.0 * free[kSynthMem + n - t];
      g += A_Q12[t - 1] / 4096.0 * forced[kSynthMem + n - t];
    }
    free[kSynthMem + n] = f;
    forced[kSynthMem + n] = g;
    a += g * g;
    b += f * g;
    c += f * f;
  }
  int best[2] = {0, 1};
  double bestDiff[2] = {1e300, 1e300};
  for (int i = 0; i < 32; i++) {
    const double gq = gain_unquant_highband_fix(i);
    const double diff = std::fabs(10 * std::log10(a * gq * gq + 2 * b * gq + c + 1) - targetDb);
    if (diff < bestDiff[0]) {
      best[1] = best[0];
      bestDiff[1] = bestDiff[0];
      best[0] = i;
      bestDiff[0] = diff;
    } else if (diff < bestDiff[1]) {
      best[1] = i;
      bestDiff[1] = diff;
    }
  }
  const double d0 = std::fabs(SynthesisEnergyDb(x, L, best[0], A_Q12, synthMem) - targetDb);
  const double d1 = std::fabs(SynthesisEnergyDb(x, L, best[1], A_Q12, synthMem) - targetDb);
  if (d1 < d0 || (d1 == d0 && best[1] < best[0])) return best[1];
  return best[0];
}

// The four high-band gain indices of a frame, and the far decoder's
// synthesis run on with them. A sent frame takes, per subframe, the entry
// whose synthesis through the far decoder (its excitation, envelope,
// -45/64 scaling and filter history) carries the input subframe's energy
// most closely; the residual-over-excitation estimate misses the
// envelope's and the excitation's shape.
// A frame that is not sent keeps the estimate's indices for the record
// while the mirror conceals as the far decoder does.
void ChooseHighBandGains(spsk_EncState* st, int B, int L, bool sent, const int32_t* envelope,
                         const int16_t* A_sent) {
  const SKP_Silk_decoder_state& far = st->shadow;
  const int32_t* exc = far.fs_kHz > 0 ? far.exc_Q10 : nullptr;
  const int Lc = far.fs_kHz > 0 ? far.subfr_length : L;
  int16_t A_Q12[16] = {0};
  if (sent) {
    std::memcpy(A_Q12, A_sent, sizeof(int16_t) * RUVA_HB_ORDER);
  } else {
    bool have = false;
    for (int j = 0; j < RUVA_HB_ORDER; j++) have = have || st->farEnvelope[j] != 0;
    if (have) SKP_Silk_NLSF2A_stable(A_Q12, st->farEnvelope, RUVA_HB_ORDER);
  }
  for (int k = 0; k < RUVA_HB_NB_SUBFR; k++) {
    const int16_t* in = &st->hbHistory[B + k * L];
    st->gainIndex[k] = gain_quant_highband_fix(RUVA_HB_subframe_gain(in, L, A_sent, st->excRms[k]));
    int16_t x[kMaxSubfr], e[kMaxSubfr], y[kMaxSubfr];
    for (int n = 0; n < L; n++) x[n] = exc ? static_cast<int16_t>(exc[k * Lc + n * Lc / L]) : 0;
    int32_t gain = st->farGain;
    if (sent) {
      st->gainIndex[k] = MatchSynthesisEnergy(in, x, L, A_Q12, st->farSynthMem);
      gain = gain_unquant_highband_fix(st->gainIndex[k]);
    }
    RUVA_HB_excitation(x, L, gain, e);
    RUVA_LPC_synthesizer_FIX(e, A_Q12, st->farSynthMem, y, L);
  }
  if (sent) {
    std::memcpy(st->farEnvelope, envelope, sizeof(st->farEnvelope));
    st->farGain = gain_unquant_highband_fix(st->gainIndex[RUVA_HB_NB_SUBFR - 1]);
  }
}

// Codes one frame into the bit buffer; returns the core's bytes (0 in DTX)
// or the core's negative error.
// The core gets the room the caller's buffer leaves after the high-band
// bytes: a frame that does not fit is dropped by the core itself (-4), so
// the shadow decoder and the high-band mirror conceal it, as the far end
// will, instead of assuming it arrived.
int spsk_encode_process(RUVA_Encoder* enc, const int16_t* pcm, int maxBytes, int16_t* dtxRefresh) {
  spsk_EncState* st = enc->core;
  spsk_EncCtrl* hb = &enc->hb;
  const int B = hb->bandFrameLength, L = hb->subframeLength;
  int16_t low[kMaxBand], high[kMaxBand];
  qmf_decomp(pcm, hb->frameLength, hb->qmfMem, low, high);

  uint8_t coreOut[RUVA_MAX_CORE_BYTES];
  const int room = maxBytes - RUVA_HB_BYTES;
  int16_t nBytes = static_cast<int16_t>(room < 0 ? 0 : (room > RUVA_MAX_CORE_BYTES ? RUVA_MAX_CORE_BYTES : room));
  const int ret = RUVA_SDK_Encode(st, &enc->control, low, B, coreOut, &nBytes, dtxRefresh);
  const int N = ret == 0 ? nBytes : 0;

  speex_bits_reset(&enc->bits);
  for (int i = 0; i < N; i++) speex_bits_pack(&enc->bits, coreOut[i], 8);

  // The high band runs every frame, DTX included, so its history moves on.
  std::memcpy(&st->hbHistory[B + L], high, sizeof(int16_t) * B);
  int32_t quant[RUVA_HB_ORDER];
  st->envIndex = RUVA_find_HB_LPC_FIX(&st->hbHistory[B - RUVA_HB_ORDER], L, quant, hb->lpc);
  for (int k = 0; k < RUVA_HB_NB_SUBFR; k++) std::memcpy(st->hbEnvelope[k], quant, sizeof(quant));
  if (N > 0) speex_bits_pack(&enc->bits, st->envIndex, 12);
  ChooseHighBandGains(st, B, L, N > 0, quant, hb->lpc);
  if (N > 0)
    for (int k = 0; k < RUVA_HB_NB_SUBFR; k++) speex_bits_pack(&enc->bits, st->gainIndex[k], 5);
  std::memmove(st->hbHistory, &st->hbHistory[B], sizeof(int16_t) * (B + L));
  hb->firstFrame = 0;
  return ret < 0 ? ret : N;
}

void spsk_decode_process(RUVA_Decoder* dec, const uint8_t* coreBytes, int N, int lost,
                         int16_t* pcmOut) {
  spsk_DecState* st = dec->core;
  spsk_DecCtrl* hb = &dec->hb;
  const int B = dec->sampleRate / 100, L = dec->sampleRate / 400;
  int16_t low[960];
  int16_t nOut = 0;
  RUVA_SDK_Decode(st, &dec->control, lost, coreBytes, N, low, &nOut);
  hb->bandFrameLength = nOut;
  // An output rate other than the band rate (a changed id 1) cannot be
  // joined: the low band is then cut or padded to the band frame.
  if (nOut < B) std::memset(&low[nOut > 0 ? nOut : 0], 0, sizeof(int16_t) * (B - (nOut > 0 ? nOut : 0)));

  int32_t env[RUVA_HB_ORDER];
  int32_t gains[RUVA_HB_NB_SUBFR];
  if (!lost) {
    const int index = static_cast<int>(speex_bits_unpack_unsigned(&dec->bits, 12));
    lsp_unquant_highband_fix(index, env);
    for (int k = 0; k < RUVA_HB_NB_SUBFR; k++)
      gains[k] = gain_unquant_highband_fix(static_cast<int>(speex_bits_unpack_unsigned(&dec->bits, 5)));
  } else {
    std::memcpy(env, st->savedEnvelope, sizeof(env));
    for (int k = 0; k < RUVA_HB_NB_SUBFR; k++) gains[k] = st->savedGain;
  }

  int16_t A_Q12[16] = {0};
  bool haveEnvelope = false;
  for (int j = 0; j < RUVA_HB_ORDER; j++) haveEnvelope = haveEnvelope || env[j] != 0;
  if (haveEnvelope) SKP_Silk_NLSF2A_stable(A_Q12, env, RUVA_HB_ORDER);

  // The core's excitation of this frame at its internal rate; high-band
  // sample n of subframe k takes core sample floor(n * Lc / L) of core
  // subframe k, so a core running below the band rate still lines up.
  const int32_t* exc = st->silk.fs_kHz > 0 ? st->silk.exc_Q10 : st->excZero;
  const int Lc = st->silk.fs_kHz > 0 ? st->silk.subfr_length : L;
  int16_t high[kMaxBand];
  for (int k = 0; k < RUVA_HB_NB_SUBFR; k++) {
    int16_t x[kMaxSubfr], e[kMaxSubfr];
    for (int n = 0; n < L; n++) x[n] = static_cast<int16_t>(exc[k * Lc + n * Lc / L]);
    RUVA_HB_excitation(x, L, gains[k], e);
    RUVA_LPC_synthesizer_FIX(e, A_Q12, st->synthMem, &high[k * L], L);
  }
  if (!lost) {
    std::memcpy(st->savedEnvelope, env, sizeof(env));
    st->savedGain = gains[RUVA_HB_NB_SUBFR - 1];
  }
  hb->firstFrame = 0;
  qmf_synth(low, high, 2 * B, hb->qmfMemLow, hb->qmfMemHigh, pcmOut);
}

}  // namespace

// ---- core coder -------------------------------------------------------------

int RUVA_SDK_Get_Encoder_Size(int32_t* size) {
  *size = static_cast<int32_t>(sizeof(spsk_EncState));
  return 0;
}

int RUVA_SDK_InitEncoder(spsk_EncState* state, RUVA_EncControl* control) {
  std::memset(state, 0, sizeof(*state));
  SKP_SILK_SDK_EncControlStruct status;
  const int ret = SKP_Silk_SDK_InitEncoder(&state->silk, &status);
  state->silk.bandwidthOnStoredRate = 1;
  state->silk.noLowRateExpansionAtComplexity0 = 1;
  state->silk.singleStageQuantiser = SingleStageQuantiser;
  state->silk.singleStageCtx = state;
  state->silk.frameAnalysis = FrameAnalysis;
  state->silk.frameAnalysisCtx = state;
  state->silk.prefilter = Prefilter;
  state->silk.frontEnd = FrontEnd;
  RUVA_HP_init(&state->hp);
  RUVA_NSQ_reset_shaping(&state->nsqShape);
  SKP_Silk_SDK_InitDecoder(&state->shadow);
  if (control) RUVA_SDK_QueryEncoder(state, control);
  return ret;
}

int RUVA_SDK_QueryEncoder(const spsk_EncState* state, RUVA_EncControl* control) {
  SKP_SILK_SDK_EncControlStruct s;
  SKP_Silk_SDK_QueryEncoder(&state->silk, &s);
  control->API_sampleRate = s.inputRateHz;
  control->maxInternalSampleRate = s.maxInternalRateHz;
  control->packetSize = s.packetSamples;
  control->bitRate = s.bitRateBps;
  control->packetLossPercentage = s.lossPercent;
  control->complexity = s.complexity;
  control->useInBandFEC = s.useInbandFec;
  control->useDTX = s.useDtx;
  return 0;
}

int RUVA_SDK_Encode(spsk_EncState* state, const RUVA_EncControl* control, const int16_t* samples,
                    int32_t count, uint8_t* out, int16_t* nBytes, int16_t* dtxRefresh) {
  SKP_Silk_encoder_state* psEnc = &state->silk;
  SKP_SILK_SDK_EncControlStruct c;
  c.inputRateHz = control->API_sampleRate;
  c.maxInternalRateHz = control->maxInternalSampleRate;
  c.packetSamples = control->packetSize;
  c.bitRateBps = control->bitRate;
  c.lossPercent = control->packetLossPercentage;
  c.complexity = control->complexity;
  c.useInbandFec = control->useInBandFEC;
  c.useDtx = control->useDTX;
  // Warped shaping at complexity 0 only when asked; always above it.
  psEnc->lowComplexityWarping = control->complexity > 0 ? 1 : (control->lowComplexityWarping != 0);
  const int prevNoSpeech = psEnc->noSpeechCounter;
  const int32_t framesBefore = psEnc->frameCounter;
  if (dtxRefresh) *dtxRefresh = 0;
  int ret = SKP_Silk_SDK_Encode(psEnc, &c, samples, count, out, nBytes, nullptr);
  const bool coded = psEnc->frameCounter != framesBefore;
  if (!coded) return ret;
  // A frame that DTX suppresses is sent by nobody, whatever the room.
  if (ret == -4 && psEnc->useDTX && psEnc->inDTX) ret = 0;
  // The 26th silent frame in a row is sent although the silence goes on.
  if (dtxRefresh && !psEnc->vadFlag && prevNoSpeech > 24) *dtxRefresh = 1;

  // Rebuild the excitation the far decoder will see, and measure it.
  SKP_SILK_SDK_DecControlStruct dc = {};
  dc.API_sampleRate = psEnc->fs_kHz * 1000;
  int16_t scratch[SKP_SILK_MAX_FRAME_LENGTH];
  int16_t nOut = 0;
  const bool sent = ret == 0 && *nBytes > 0;
  SKP_Silk_SDK_Decode(&state->shadow, &dc, sent ? 0 : 1, out, sent ? *nBytes : 0, scratch, &nOut);
  if (state->shadow.fs_kHz > 0) {
    RUVA_get_exc_rms_FIX(state->shadow.exc_Q10, state->shadow.frame_length, state->excRms);
  } else {
    const int32_t zero[4] = {0, 0, 0, 0};
    RUVA_get_exc_rms_FIX(zero, 4, state->excRms);
  }
  return ret;
}

int RUVA_SDK_Get_Decoder_Size(int32_t* size) {
  *size = static_cast<int32_t>(sizeof(spsk_DecState));
  return 0;
}

int RUVA_SDK_InitDecoder(spsk_DecState* state) {
  std::memset(state, 0, sizeof(*state));
  return SKP_Silk_SDK_InitDecoder(&state->silk);
}

int RUVA_SDK_Decode(spsk_DecState* state, RUVA_DecControl* control, int lost, const uint8_t* in,
                    int32_t nBytes, int16_t* out, int16_t* nOut) {
  SKP_SILK_SDK_DecControlStruct c;
  c.API_sampleRate = control->API_sampleRate;
  c.frameSize = control->frameSize;
  c.framesPerPacket = control->framesPerPacket;
  c.moreInternalDecoderFrames = control->moreInternalDecoderFrames;
  c.inBandFECOffset = control->inBandFECOffset;
  const int ret = SKP_Silk_SDK_Decode(&state->silk, &c, lost, in, nBytes, out, nOut);
  control->frameSize = c.frameSize;
  control->framesPerPacket = c.framesPerPacket;
  control->moreInternalDecoderFrames = c.moreInternalDecoderFrames;
  control->inBandFECOffset = c.inBandFECOffset;
  return ret;
}

const char* RUVA_SDK_get_version() { return "1.0.8"; }

// ---- encoder -----------------------------------------------------------------

RUVA_Encoder* RUVA_Encoder_Init(const RUVA_EncoderParams* params) {
  if (!params || params->mode < 0 || params->mode > 3 || !ValidCodecRate(params->sampleRate))
    return nullptr;
  RUVA_Encoder* enc = static_cast<RUVA_Encoder*>(std::calloc(1, sizeof(RUVA_Encoder)));
  if (!enc) return nullptr;
  int32_t size = 0;
  RUVA_SDK_Get_Encoder_Size(&size);
  enc->core = static_cast<spsk_EncState*>(std::malloc(static_cast<size_t>(size)));
  if (!enc->core) {
    std::free(enc);
    return nullptr;
  }
  RUVA_SDK_InitEncoder(enc->core, &enc->control);
  const int32_t rate = params->sampleRate;
  enc->sampleRate = rate;
  RUVA_EncControl* c = &enc->control;
  c->API_sampleRate = rate == 32000 ? 16000 : 8000;
  c->maxInternalSampleRate = c->API_sampleRate;
  c->packetSize = rate == 32000 ? 320 : 160;
  c->bitRate = params->bitRate - 1600 > 0 ? params->bitRate - 1600 : 0;
  c->packetLossPercentage = 0;
  c->complexity = RUVA_mode_table[params->mode];
  c->lowComplexityWarping = params->mode != 0 ? 1 : 0;
  c->useInBandFEC = 0;
  c->useDTX = params->dtx != 0 ? 1 : 0;
  enc->hb.firstFrame = 1;
  enc->hb.hbOrder = RUVA_HB_ORDER;
  enc->hb.frameLength = rate / 50;
  enc->hb.bandFrameLength = rate / 100;
  enc->hb.subframeLength = rate / 400;
  speex_bits_init(&enc->bits);
  return enc;
}

int RUVA_Encoder_SetPar(RUVA_Encoder* enc, int id, int32_t value) {
  if (!enc) return -1;
  RUVA_EncControl* c = &enc->control;
  switch (id) {
    case 1: c->API_sampleRate = value; break;
    case 2:
      c->maxInternalSampleRate = value != 0 ? value : (c->API_sampleRate < 24000 ? c->API_sampleRate : 24000);
      break;
    case 3: c->packetSize = static_cast<int32_t>(static_cast<int64_t>(value) * c->API_sampleRate / 1000); break;
    case 4: c->packetLossPercentage = value; break;
    case 5: c->useInBandFEC = value; break;
    case 6: c->useDTX = value; break;
    case 7: c->complexity = value; break;
    case 8: c->bitRate = value < 0 ? 0 : value; break;
    case 9: c->lowComplexityWarping = value; break;
    case 10: enc->hb.firstFrame = value; break;
    case 11: case 12: case 13: case 14:
      if (!FitsInstance(enc->sampleRate, id - 11, value)) return -1;
      break;  // the only value that fits is the one already set
    default: return -1;
  }
  return 0;
}

int RUVA_Encoder_GetPar(RUVA_Encoder*, int, int32_t*) { return 0; }

int RUVA_Encoder_Encode(RUVA_Encoder* enc, const int16_t* pcm, uint8_t* out, int maxBytes,
                        int16_t* dtxRefresh) {
  if (!enc || !pcm || !out) return -1;
  int16_t refresh = 0;
  const int n = spsk_encode_process(enc, pcm, maxBytes, &refresh);
  if (dtxRefresh) *dtxRefresh = refresh;
  if (n < 0) return -1;  // a core error: no payload, never stale bytes
  if (n == 0) return 0;
  speex_bits_insert_terminator(&enc->bits);
  const int bytes = n + RUVA_HB_BYTES;
  if (bytes > maxBytes) return -1;  // the core had the room; never a cut payload
  return speex_bits_write(&enc->bits, reinterpret_cast<char*>(out), maxBytes);
}

int RUVA_Encoder_Uninit(RUVA_Encoder* enc) {
  if (!enc) return -1;
  std::free(enc->core);
  speex_bits_destroy(&enc->bits);
  std::free(enc);
  return 0;
}

void RUVA_Encoder_LastIndices(const RUVA_Encoder* enc, int* envIndex, int gainIndex[4],
                              int32_t excRms[4]) {
  if (envIndex) *envIndex = enc->core->envIndex;
  for (int k = 0; k < 4; k++) {
    if (gainIndex) gainIndex[k] = enc->core->gainIndex[k];
    if (excRms) excRms[k] = enc->core->excRms[k];
  }
}

// ---- decoder -----------------------------------------------------------------

RUVA_Decoder* RUVA_Decoder_Init(const RUVA_DecoderParams* params) {
  if (!params || !ValidCodecRate(params->sampleRate)) return nullptr;
  RUVA_Decoder* dec = static_cast<RUVA_Decoder*>(std::calloc(1, sizeof(RUVA_Decoder)));
  if (!dec) return nullptr;
  int32_t size = 0;
  RUVA_SDK_Get_Decoder_Size(&size);
  dec->core = static_cast<spsk_DecState*>(std::malloc(static_cast<size_t>(size)));
  if (!dec->core) {
    std::free(dec);
    return nullptr;
  }
  RUVA_SDK_InitDecoder(dec->core);
  const int32_t rate = params->sampleRate;
  dec->sampleRate = rate;
  dec->control.API_sampleRate = rate == 32000 ? 16000 : 8000;
  dec->control.framesPerPacket = 1;
  dec->hb.firstFrame = 1;
  dec->hb.hbOrder = RUVA_HB_ORDER;
  dec->hb.frameLength = rate / 50;
  dec->hb.bandFrameLength = static_cast<int16_t>(rate / 100);
  dec->hb.subframeLength = rate / 400;
  speex_bits_init(&dec->bits);
  return dec;
}

int RUVA_Decoder_SetPar(RUVA_Decoder* dec, int id, int32_t value) {
  if (!dec) return -1;
  switch (id) {
    case 1: dec->control.API_sampleRate = value; break;
    case 2: dec->control.framesPerPacket = value; break;
    case 3: dec->hb.firstFrame = value; break;
    case 4: case 5: case 6: case 7:
      if (!FitsInstance(dec->sampleRate, id - 4, value)) return -1;
      break;
    default: return -1;
  }
  return 0;
}

int RUVA_Decoder_GetPar(RUVA_Decoder*, int, int32_t*) { return 0; }

int RUVA_Decoder_Decode(RUVA_Decoder* dec, int16_t* pcmOut, int16_t* samplesOut,
                        const uint8_t* payload, int length, int lost) {
  if (!dec) return -1;
  speex_bits_reset(&dec->bits);
  if (length <= 0 || !pcmOut) return -1;
  uint8_t core[RUVA_MAX_CORE_BYTES];
  int N = 0;
  int result = 0;
  if (length > RUVA_MAX_PAYLOAD_BYTES || !payload) {
    // Too long to be ours: not read, a concealed frame keeps playout going.
    lost = 1;
    result = -1;
  } else {
    speex_bits_read_from(&dec->bits, reinterpret_cast<const char*>(payload), length);
    if (length >= 5) {
      N = length - RUVA_HB_BYTES;
      for (int i = 0; i < N; i++) core[i] = static_cast<uint8_t>(speex_bits_unpack_unsigned(&dec->bits, 8));
    } else {
      lost = 1;
    }
  }
  spsk_decode_process(dec, core, N, lost ? 1 : 0, pcmOut);
  if (samplesOut) *samplesOut = static_cast<int16_t>(dec->hb.frameLength);
  return result;
}

int RUVA_Decoder_Uninit(RUVA_Decoder* dec) {
  if (!dec) return -1;
  std::free(dec->core);
  speex_bits_destroy(&dec->bits);
  std::free(dec);
  return 0;
}

const int32_t* RUVA_Decoder_CoreExcitation(const RUVA_Decoder* dec, int* length) {
  if (length) *length = dec->core->silk.fs_kHz > 0 ? dec->core->silk.frame_length : 0;
  return dec->core->silk.exc_Q10;
}

const RUVA_EncControl* RUVA_Encoder_Control(const RUVA_Encoder* enc) { return &enc->control; }
const spsk_EncState* RUVA_Encoder_Core(const RUVA_Encoder* enc) { return enc->core; }

void RUVA_Decoder_SavedHighBand(const RUVA_Decoder* dec, int32_t envelope[8], int32_t* gain) {
  std::memcpy(envelope, dec->core->savedEnvelope, sizeof(int32_t) * RUVA_HB_ORDER);
  if (gain) *gain = dec->core->savedGain;
}

const SKP_Silk_encoder_state* RUVA_Encoder_Silk(const RUVA_Encoder* enc) { return &enc->core->silk; }
const SKP_Silk_decoder_state* RUVA_Decoder_Silk(const RUVA_Decoder* dec) { return &dec->core->silk; }

void RUVA_Decoder_HighBandHistory(const RUVA_Decoder* dec, int16_t mem[16]) {
  std::memcpy(mem, dec->core->synthMem, sizeof(int16_t) * kSynthMem);
}

void RUVA_Encoder_FarHighBandHistory(const RUVA_Encoder* enc, int16_t mem[16]) {
  std::memcpy(mem, enc->core->farSynthMem, sizeof(int16_t) * kSynthMem);
}

void RUVA_Encoder_LastShapingFilters(const RUVA_Encoder* enc, int16_t AR1_Q13[64], int16_t AR2_Q13[64]) {
  std::memcpy(AR1_Q13, enc->core->lastAR1_Q13, sizeof(enc->core->lastAR1_Q13));
  std::memcpy(AR2_Q13, enc->core->lastAR2_Q13, sizeof(enc->core->lastAR2_Q13));
}
