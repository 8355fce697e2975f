/*
 * Turns HVXC payloads into 16-bit speech. DecHvxcFrame copies a payload into the handle's bit
 * buffer, cuts one frame out of it and passes that to hvxc_decode, which unpacks and dequantizes
 * the parameters and then synthesizes zero or more blocks from the previous and the current frame.
 * The state carries both frames' parameters, the LSP prediction memory and an output clock from
 * call to call, so frames must come in order. DecHvxcOpen comes first, then DecHvxcInit, then the
 * frames.
 */
#include "media/codecs/hvxc/hvxc_decoder.h"

#include <cmath>
#include <cstring>

#include "media/codecs/hvxc/hvxc_bitstream.h"
#include "media/codecs/hvxc/hvxc_decoder_state.h"
#include "media/codecs/hvxc/hvxc_encoder_state.h"
#include "media/codecs/hvxc/hvxc_tables.h"

// Owns both pointers. The state is null from DecHvxcOpen until DecHvxcInit succeeds.
struct DecHvxcHandle {
  HvxcDecoderState* state;
  HvxcBitBuffer* in;
  float lastPitch;
};

namespace {

// Reads fields most significant bit first without an end check, so the array must hold all the
// bits asked for. IPC_UnPackBit2Prm takes 80, exactly the 10 bytes DecHvxcFrame provides.
class BitReader {
 public:
  explicit BitReader(const unsigned char* b) : b_(b) {}
  int Get(int width) {
    int v = 0;
    for (int i = 0; i < width; i++, pos_++) v = (v << 1) | ((b_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
    return v;
  }

 private:
  const unsigned char* b_;
  int pos_ = 0;
};

struct FrameFields {
  int lsp[5];  // first stage, lo, hi, mode, enhancement
  int vuv;
  int pitchIdx;
  int shape[2], gain;
  int enh[4];
  int exc0Shape[2], exc0Gain[2];
  int exc1Shape[4], exc1Gain[4];
};

// Both voicing branches take equally many bits, so the layout is 20 + 20 + 8 + 32 = 80 either way.
// Shorter frames arrive padded with zeros: a 40-bit one reads 0 from lsp[4] on, a 74-bit voiced
// one reads 0 in enh[3]. Fields of the branch not taken keep the zeros set by the caller.
void IPC_UnPackBit2Prm(const unsigned char* bytes, FrameFields* f) {
  BitReader r(bytes);
  f->lsp[0] = r.Get(5);
  f->lsp[1] = r.Get(7);
  f->lsp[2] = r.Get(5);
  f->lsp[3] = r.Get(1);
  f->vuv = r.Get(2);
  if (f->vuv) {
    f->pitchIdx = r.Get(7);
    f->shape[0] = r.Get(4);
    f->shape[1] = r.Get(4);
    f->gain = r.Get(5);
  } else {
    f->exc0Shape[0] = r.Get(6);
    f->exc0Gain[0] = r.Get(4);
    f->exc0Shape[1] = r.Get(6);
    f->exc0Gain[1] = r.Get(4);
  }
  f->lsp[4] = r.Get(8);
  if (f->vuv) {
    f->enh[0] = r.Get(7);
    f->enh[1] = r.Get(10);
    f->enh[2] = r.Get(9);
    f->enh[3] = r.Get(6);
  } else {
    for (int k = 0; k < 4; k++) {
      f->exc1Shape[k] = r.Get(5);
      f->exc1Gain[k] = r.Get(3);
    }
  }
}

void pan_lspdec(HvxcDecoderState* d, const FrameFields& f, float* l) {
  const float* c = hvxc_lsp_cb1[f.lsp[0]];
  // The mode bit picks the tables even while prediction is barred; the base is then the
  // first-stage vector alone.
  const bool pred = f.lsp[3] && d->predAllowed;
  const float(*lo)[5] = f.lsp[3] ? hvxc_lsp_cb2p_lo : hvxc_lsp_cb2d_lo;
  const float(*hi)[5] = f.lsp[3] ? hvxc_lsp_cb2p_hi : hvxc_lsp_cb2d_hi;
  for (int k = 0; k < 10; k++) {
    // The upper half of each index range means a negated row: lsp[1] = 70 gives minus row 6 of lo,
    // lsp[2] = 20 minus row 4 of hi.
    float v = k < 5 ? (f.lsp[1] < 64 ? lo[f.lsp[1]][k] : -lo[f.lsp[1] - 64][k])
                    : (f.lsp[2] < 16 ? hi[f.lsp[2]][k - 5] : -hi[f.lsp[2] - 16][k - 5]);
    float base = pred ? 0.3f * c[k] + 0.7f * d->lspPrev[k] : c[k];
    l[k] = base + v;
  }
  pan_stab(l, 10, 1.0f / 64.0f);
}

// Harmonic magnitudes of a frame (harm_sew_dec).
void harm_sew_dec(HvxcDecoderState* d, const FrameFields& f, float lag, float* am) {
  memset(am, 0, 128 * sizeof(float));
  if (f.vuv == 0) return;
  float q[45];
  q[0] = 0.0f;
  for (int k = 0; k < 44; k++) {
    float v = hvxc_env_gain[f.gain] * (hvxc_env_shape1[f.shape[0]][k] + hvxc_env_shape2[f.shape[1]][k]);
    q[k + 1] = v < 0.0f ? 0.0f : v;
  }
  // At 8 kHz harmonic j lies at 8000 * j / lag Hz, so those up to lag / 2 fit within 4 kHz; a lag
  // of 40 gives 20. The cap keeps indexes inside the 128 entries.
  int N = static_cast<int>(lag / 2.0f);
  if (N > 127) N = 127;
  IpAmFIR_Deci_r(q, 45, am, N + 1, 972.8f / 44.0f, 2048.0f / lag);
  am[0] = 0.0f;
  double ms = 0.0;
  for (int j = 1; j <= N; j++) {
    if (am[j] < 0.0f) am[j] = 0.0f;
    ms += static_cast<double>(am[j]) * am[j];
  }
  float rms = N > 0 ? static_cast<float>(sqrt(ms / N)) : 0.0f;
  double pms = 0.0;
  // amHist[1] still holds the previous frame here, because IPC_DecParams1st stores the new
  // magnitudes after this call.
  for (int j = 1; j < 128; j++) pms += static_cast<double>(d->amHist[1][j]) * d->amHist[1][j];
  float prms = N > 0 ? static_cast<float>(sqrt(pms / N)) : 0.0f;
  // Quiet frames are muted, judged together with the frame before: an rms of 2.0 after 0.5
  // averages 1.25 and is zeroed, after 1.0 it averages 1.5 and is kept.
  if (rms < 1.0f || 0.5f * (rms + prms) < 1.4f) {
    memset(am, 0, 128 * sizeof(float));
    return;
  }
  if (d->decMode == 1 || d->decMode == 2) {
    const float* cbs[4] = {&hvxc_env_enh1[0][0], &hvxc_env_enh2[0][0], &hvxc_env_enh3[0][0],
                           &hvxc_env_enh4[0][0]};
    // The four corrections cover harmonics 1 to 14. Short lags have fewer: at lag 20 N is 10, so
    // the last group is skipped.
    const int start[4] = {1, 3, 7, 11}, dim[4] = {2, 4, 4, 4};
    for (int s = 0; s < 4; s++) {
      for (int m = 0; m < dim[s]; m++) {
        int h = start[s] + m;
        if (h > N) continue;
        float v = am[h] + cbs[s][f.enh[s] * dim[s] + m];
        am[h] = v < 0.0f ? 0.0f : v;
      }
    }
  }
}

// Magnitudes of a lag moved by the pitch factor: the envelope is sampled at
// the new harmonic frequencies so that the formants stay in place.
void MoveHarmonics(float* am, float oldLag, float newLag) {
  float src[128];
  memcpy(src, am, sizeof(src));
  int oldN = static_cast<int>(oldLag / 2.0f);
  if (oldN > 127) oldN = 127;
  int newN = static_cast<int>(newLag / 2.0f);
  if (newN > 127) newN = 127;
  memset(am, 0, 128 * sizeof(float));
  for (int j = 1; j <= newN; j++) {
    // New harmonic j has the frequency of old harmonic j * oldLag / newLag. Going from lag 40 to
    // 80, harmonic 3 falls at 1.5 and gets the mean of old 1 and 2.
    float pos = j * oldLag / newLag;
    int i = static_cast<int>(pos);
    float fr = pos - i;
    // From the last old harmonic on there is no upper neighbour to blend with.
    if (i >= oldN) {
      am[j] = i == oldN ? src[oldN] : 0.0f;
      continue;
    }
    am[j] = (1.0f - fr) * src[i] + fr * src[i + 1];
  }
}

// Moves the current parameters to index 0 of the histories and puts the new frame's at index 1.
// Noise indexes and LSPs go into rings addressed by framesReceived, so this must run before
// hvxc_decode increases it.
void IPC_DecParams1st(HvxcDecoderState* d, const unsigned char* bytes) {
  FrameFields f;
  memset(&f, 0, sizeof(f));
  IPC_UnPackBit2Prm(bytes, &f);
  const int slot = static_cast<int>(d->framesReceived % 2);
  if (d->firstFrame)
    for (int i = 0; i < 10; i++) d->lspPrev[i] = (i + 1) / 11.0f;
  d->firstFrame = false;
  d->vuvHist[0] = d->vuvHist[1];
  d->pitchHist[0] = d->pitchHist[1];
  memcpy(d->amHist[0], d->amHist[1], sizeof(d->amHist[1]));
  // Index 1 of the voicing, pitch and magnitude histories is left alone on this path, which is
  // what repeats them.
  if (d->lost) {
    // Concealment: repeat the previous frame's voicing, pitch, magnitudes and
    // base-layer noise; LSPs from the prediction memory.
    d->concealed++;
    const int prev = 1 - slot;
    for (int i = 0; i < 2; i++) {
      d->exc0Shape[slot][i] = d->exc0Shape[prev][i];
      d->exc0Gain[slot][i] = d->exc0Gain[prev][i];
    }
    for (int i = 0; i < 4; i++) d->exc1Shape[slot][i] = d->exc1Gain[slot][i] = 0;
    for (int i = 0; i < 10; i++)
      d->lspRing[(d->framesReceived + 2) % 4][i] = 0.5f * d->lspPrev[i];
    return;
  }
  for (int i = 0; i < 2; i++) {
    d->exc0Shape[slot][i] = f.vuv ? 0 : f.exc0Shape[i];
    d->exc0Gain[slot][i] = f.vuv ? 0 : f.exc0Gain[i];
  }
  for (int i = 0; i < 4; i++) {
    d->exc1Shape[slot][i] = f.vuv ? 0 : f.exc1Shape[i];
    d->exc1Gain[slot][i] = f.vuv ? 0 : f.exc1Gain[i];
  }
  float l[10];
  pan_lspdec(d, f, l);
  // Set after pan_lspdec has used it, so it governs the next frame that is not lost: after mode 3
  // that frame is decoded without prediction.
  d->predAllowed = d->decMode != 3;
  // Saved before the enhancement is added, so the prediction memory holds base-layer LSPs.
  memcpy(d->lspPrev, l, sizeof(l));
  if (d->decMode == 1 || d->decMode == 2) {
    for (int k = 0; k < 10; k++) l[k] += hvxc_lsp_enh[f.lsp[4]][k];
    IPC_lsp_repair(l);
  }
  // The ring holds LSPs at half the scale of lspPrev, as do its start values in
  // HvxcDecoderStateInit.
  for (int k = 0; k < 10; k++) d->lspRing[(d->framesReceived + 2) % 4][k] = 0.5f * l[k];
  // Seven index bits give voiced lags of 20 to 147; unvoiced frames use 148.
  float lag = f.vuv ? static_cast<float>(f.pitchIdx + 20) : 148.0f;
  float am[128];
  harm_sew_dec(d, f, lag > 147.0f ? 147.0f : lag, am);
  // A factor of 2 turns lag 40 into 20, an octave up. The bounds hold the result within 8 to 147.
  float moved = lag / d->pitchFactor;
  if (moved < 8.0f) moved = 8.0f;
  if (moved > 147.0f) moved = 147.0f;
  if (f.vuv && moved != lag) MoveHarmonics(am, lag > 147.0f ? 147.0f : lag, moved);
  d->vuvHist[1] = f.vuv;
  d->pitchHist[1] = moved;
  memcpy(d->amHist[1], am, sizeof(am));
}

void NoiseOfSlot(const HvxcDecoderState* d, int slot, float* out) {
  for (int h = 0; h < 2; h++) {
    float g = hvxc_exc_gain[d->exc0Gain[slot][h]];
    const float* c = hvxc_exc_shape[d->exc0Shape[slot][h]];
    for (int n = 0; n < 80; n++) out[80 * h + n] = g * c[n];
  }
  if (d->decMode == 1 || d->decMode == 2) {
    // The fourth shape and gain pair starts at bit 72, so a 74-bit frame holds only 2 of its 8
    // bits; mode 2 therefore leaves the last 40 samples without enhancement.
    int quarters = d->decMode == 1 ? 4 : 3;
    for (int q = 0; q < quarters; q++) {
      float g = hvxc_exc_gain_l1[d->exc1Gain[slot][q]];
      const float* c = hvxc_exc_shape_l1[d->exc1Shape[slot][q]];
      for (int n = 0; n < 40; n++) out[40 * q + n] += g * c[n];
    }
  }
}

void hvxc_decode(HvxcDecoderState* d, const unsigned char* bytes, int16_t* out, int* numSamples,
                 int decMode, float speed, float pitchFactor) {
  // The loss generator advances on each call. Its top 16 bits become a number from 0 to 1, so at a
  // loss rate of 0 no frame is lost.
  d->lossSeed = d->lossSeed * 196314165u + 907633515u;
  float u = static_cast<float>((static_cast<int32_t>(d->lossSeed) >> 16) + 32768) / 65535.0f;
  d->lost = u < d->lossRate / 100.0f;
  d->speed = speed;
  d->pitchFactor = pitchFactor;
  d->decMode = decMode;
  IPC_DecParams1st(d, bytes);
  int blocks = 0;
  // The clock counts in frames, relative to the current one, and a block is due while outPos
  // rounded up is 0. Speed 1 gives one block per frame. At speed 2 outPos goes from 0 to 2 and is
  // rebased to 1, so the next frame gives none. At 0.5 each frame after the first gives two. The
  // block limit keeps out within kHvxcMaxDecodedSamples.
  while (d->nextOut == 0 && blocks < kHvxcMaxDecodedSamples / kHvxcFrame) {
    const int cur = static_cast<int>(d->framesReceived % 2);
    float noise[320];
    float lspP[11], lspQ[11];
    for (int k = 0; k < 10; k++) {
      // The previous call wrote its LSPs one slot earlier, so lspP is the previous frame and lspQ
      // the current one. Both arrays are filled from index 1 to 10.
      lspP[k + 1] = d->lspRing[(d->framesReceived + 1) % 4][k];
      lspQ[k + 1] = d->lspRing[(d->framesReceived + 2) % 4][k];
    }
    // The previous frame's noise fills the first 160 samples, the current frame's the rest; voiced
    // frames contribute zeros.
    if (d->vuvHist[0] == 0)
      NoiseOfSlot(d, 1 - cur, noise);
    else
      memset(noise, 0, 160 * sizeof(float));
    if (d->vuvHist[1] == 0)
      NoiseOfSlot(d, cur, noise + 160);
    else
      memset(noise + 160, 0, 160 * sizeof(float));
    // As nextOut is outPos rounded up, x lies above 0 and at most at 1; the two blocks of a frame
    // at speed 0.5 get 0.5 and 1.
    float x = d->outPos - static_cast<float>(d->nextOut) + 1.0f;
    int vuv;
    float lsp[11], pitch, am[128], nz[160];
    IPC_InterpolateParams(d, d->vuvHist, lspP, lspQ, d->pitchHist, d->amHist[0], d->amHist[1],
                          noise, &vuv, lsp, &pitch, am, nz, x);
    IPC_SynthSC(d, vuv, lsp, am, nz, pitch, out + kHvxcFrame * blocks);
    blocks++;
    d->outPos += speed;
    d->nextOut = static_cast<int64_t>(ceilf(d->outPos));
  }
  d->framesReceived++;
  // Rebases the clock on the next frame, so it does not grow with the length of the stream.
  d->outPos -= 1.0f;
  d->nextOut -= 1;
  *numSamples = kHvxcFrame * blocks;
}

}  // namespace

void HvxcDecoderStateInit(HvxcDecoderState* d, int lossRate, int var, int rate, int ext, int delay) {
  // Clears the counters, the output clock and rng.calls, which random1init does not set; it must
  // therefore stay ahead of the assignments below.
  memset(d, 0, sizeof(*d));
  d->varMode = var;
  d->rateMode = rate;
  d->extFlag = ext;
  d->delayMode = delay;
  d->lossRate = lossRate;
  d->lossSeed = 1;
  d->firstFrame = true;
  d->predAllowed = true;
  d->speed = 1.0f;
  d->pitchFactor = 1.0f;
  for (int i = 0; i < 10; i++) d->lspPrev[i] = (i + 1) / 11.0f;
  for (int s = 0; s < 4; s++)
    for (int i = 0; i < 10; i++) d->lspRing[s][i] = (i + 1) / 22.0f;
  d->pitchHist[0] = d->pitchHist[1] = 148.0f;
  random1init(&d->rng, 0, 0);
  HvxcSynthInit(&d->syn);
}

DecHvxcHandle* DecHvxcOpen() {
  DecHvxcHandle* h = static_cast<DecHvxcHandle*>(HvxcCalloc(1, sizeof(DecHvxcHandle)));
  if (!h) {
    CommonError(1, "DecHvxcOpen: memory allocation error");
    return nullptr;
  }
  // Room for the largest payload, 60 bytes or 480 bits, so DecHvxcFrame can copy it in without
  // allocating.
  h->in = BsAllocBuffer(8 * kHvxcMaxPayloadBytes);
  if (!h->in) {
    HvxcFree(h);
    return nullptr;
  }
  return h;
}

int DecHvxcInit(const HvxcDecoderConfig* c, DecHvxcHandle* h, unsigned char header) {
  if (!c || !h) return -1;
  // A header of 0x40 gives var 0, rate 2 and ext 0.
  const int var = header >> 7 & 1;
  const int rate = header >> 5 & 3;
  const int ext = header >> 4 & 1;
  if (var != 0 || c->delayMode != 1) {
    CommonError(1, "DecHvxcInit: variable-rate and low-delay decoding are not supported");
    return -1;
  }
  // The negated comparison also refuses a NaN bit rate.
  if (!(c->bitRate > 0.0f) || c->lossRate < 0 || c->lossRate > 100) {
    CommonError(1, "DecHvxcInit: invalid bit rate or loss rate");
    return -1;
  }
  // Freed only after the checks above, so a refused call keeps the state in use.
  HvxcFree(h->state);  // a repeated Init replaces the state
  h->state = static_cast<HvxcDecoderState*>(HvxcMalloc(sizeof(HvxcDecoderState)));
  if (!h->state) {
    CommonError(1, "hvxc_decode_init: memory allocation error");
    return -1;
  }
  (void)HvxcConst();
  HvxcDecoderStateInit(h->state, c->lossRate, var, rate, ext, c->delayMode);
  h->state->bitRate = c->bitRate;
  h->lastPitch = 0.0f;
  return 0;
}

int DecHvxcFrame(DecHvxcHandle* h, const unsigned char* payload, int length, int16_t* out,
                 int* usedBits, int* numSamples, float speedFactor, float pitchFactor) {
  // Cleared ahead of the checks, so an early -1 also reports zero samples and bits.
  if (numSamples) *numSamples = 0;
  if (usedBits) *usedBits = 0;
  if (!h || !out || !numSamples || !usedBits || (length > 0 && !payload)) return -1;
  HvxcDecoderState* d = h->state;
  if (!d) {
    CommonError(1, "DecHvxcFrame: decoder not initialised");
    return -1;
  }
  const int needBits = d->rateMode == 1 ? 80 : d->rateMode == 2 ? 74 : d->rateMode == 3 ? 0 : 40;
  if (length < 0 || length > kHvxcMaxPayloadBytes || length * 8 < needBits) {
    CommonError(1, "DecHvxcFrame: payload of %d bytes does not hold one frame", length);
    return -1;
  }
  // The finite tests are needed because a NaN makes both range comparisons false.
  if (!std::isfinite(pitchFactor) || pitchFactor <= 0.0f || !std::isfinite(speedFactor) ||
      speedFactor > kHvxcMaxSpeedFactor) {
    CommonError(1, "DecHvxcFrame: invalid speed or pitch factor");
    return -1;
  }
  // Also catches zero and negative speeds, at which the output clock would not move forward.
  if (speedFactor < 0.2f) {
    CommonWarning("DecHvxcFrame: speedFact below %f", 0.2);
    speedFactor = 0.2f;
  }
  if (length > 0) memcpy(BsGetBufferAddr(h->in), payload, static_cast<size_t>(length));
  BsSetBufferBit(h->in, static_cast<int64_t>(length) * 8);
  HvxcBitStream st;
  HvxcBitStream* s = BsAttachBufferRead(&st, h->in);
  unsigned char bytes[10] = {0};
  int err = 0;
  const int whole = needBits / 8;
  for (int i = 0; i < whole; i++) err |= BsGetBitChar(s, &bytes[i], 8);
  if (needBits % 8) {
    unsigned char v = 0;
    err |= BsGetBitChar(s, &v, needBits % 8);
    // The 2 leftover bits of a 74-bit frame move to the top of the byte, where BitReader takes
    // them first: 3 becomes 0xC0.
    bytes[whole] = static_cast<unsigned char>(v << (8 - needBits % 8));
  }
  if (err) {
    BsClose(s);
    return -1;
  }
  // At 2000 bit/s the frame is still read at the size its rate mode calls for, but only the base
  // layer is decoded.
  const int decMode = d->bitRate == 2000.0f ? 0 : d->rateMode;
  hvxc_decode(d, bytes, out, numSamples, decMode, speedFactor, pitchFactor);
  // This is the lag after the pitch factor and its bounds, or the repeated one for a lost frame.
  h->lastPitch = d->pitchHist[1];
  *usedBits = static_cast<int>(BsCurrentBit(s));
  // The stream record is on the stack, so closing frees nothing. Payload bits behind the frame are
  // not decoded later, as the next call sets the buffer anew.
  BsCloseRemove(s, 1);
  return 0;
}

int DecHvxcFree(DecHvxcHandle* h) {
  if (!h) return 0;
  BsFreeBuffer(h->in);
  // Null if DecHvxcInit never succeeded, which free accepts.
  HvxcFree(h->state);
  HvxcFree(h);
  return 0;
}

HvxcDecoderState* DecHvxcState(DecHvxcHandle* h) { return h ? h->state : nullptr; }

float DecHvxcLastPitch(const DecHvxcHandle* h) { return h ? h->lastPitch : 0.0f; }
// -1 means there is no state; after Init the result is 0 until a frame sets it.
int DecHvxcLastDecodeMode(const DecHvxcHandle* h) { return h && h->state ? h->state->decMode : -1; }
int64_t DecHvxcConcealedFrames(const DecHvxcHandle* h) {
  return h && h->state ? h->state->concealed : 0;
}
