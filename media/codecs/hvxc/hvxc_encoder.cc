/*
 * Encodes 160-sample frames of 8 kHz speech into packed HVXC frames of at most 10 bytes.
 * EncHvxcOpen gives a zeroed handle, EncHvxcInit checks the configuration and allocates the state
 * and bit buffers, and EncHvxcFrame refuses to run until that has succeeded. A frame is analysed
 * into parameters, which are packed into one 10-byte block; that block is split over one or two
 * layer buffers and joined again in the frame buffer. The analysis history lives in the handle's
 * state, so frames must arrive in order.
 */
#include "media/codecs/hvxc/hvxc_encoder.h"

#include <cmath>
#include <cstring>

#include "media/codecs/hvxc/hvxc_bitstream.h"
#include "media/codecs/hvxc/hvxc_encoder_state.h"

struct EncHvxcHandle {
  int samplesPerFrame;
  int delayNumSample;
  int extraLayers;
  int baseLayerBits;
  int bitsPerFrame[2];
  int rateMode;  // header rate mode: 0, 1 (4000) or 2 (3700)
  HvxcBitBuffer* layerBuf[2];
  HvxcBitBuffer* frameBuf;
  HvxcEncoderState* state;
  HvxcEncodedParams last;
};

namespace {

// Shared by a repeated init, a failed init and the final free. The nulled state pointer is what
// makes EncHvxcFrame refuse a handle whose init failed after this call.
void FreeParts(EncHvxcHandle* h) {
  for (auto& b : h->layerBuf) {
    BsFreeBuffer(b);
    b = nullptr;
  }
  BsFreeBuffer(h->frameBuf);
  h->frameBuf = nullptr;
  HvxcFree(h->state);
  h->state = nullptr;
}

class BitWriter {
 public:
  explicit BitWriter(unsigned char* out) : out_(out) { memset(out_, 0, 10); }
  // Writes the low width bits of value, highest first: Put(5, 3) on an empty block sets byte 0 to
  // 0xA0. Zero bits just advance pos_, which relies on the cleared block. The caller keeps the
  // total within 80 bits.
  void Put(int value, int width) {
    for (int b = width - 1; b >= 0; b--) {
      if ((value >> b) & 1) out_[pos_ / 8] = static_cast<unsigned char>(out_[pos_ / 8] | (0x80 >> (pos_ % 8)));
      pos_++;
    }
  }
  int pos() const { return pos_; }

 private:
  unsigned char* out_;
  int pos_ = 0;
};

}  // namespace

void HvxcEncoderStateReset(HvxcEncoderState* s) {
  // This clears the tap pointer too, so EncHvxcSetTap has to follow EncHvxcInit.
  memset(s, 0, sizeof(*s));
  // Both LSP memories start evenly spaced, as for a flat spectrum: 1/11 to 10/11 here, and the
  // same points scaled to radians below.
  for (int k = 0; k < kHvxcOrder; k++) s->prevLspQ[k] = (k + 1) / 11.0f;
  for (int k = 0; k < kHvxcOrder; k++) s->lsf[k] = (k + 1) * kHvxcPi / 11.0f;
  s->fbPitch.threshold = 10.0f;
  s->fbVuv.threshold = 10.0f;
  s->scanLimit = 147;
  s->pitch = 148.0f;
}

// The first 40 bits are the base frame: 20 common bits, then 20 that depend on vuv (7+4+4+5
// voiced, twice 6+4 unvoiced). The last 40 are the enhancement: 8 LSP bits plus 32 (7+10+9+6
// voiced, four times 5+3 unvoiced). EncHvxcFrame cuts after byte 5, so this order and these widths
// must stay as they are.
void IPC_PackPrm2Bit(const HvxcEncodedParams* p, unsigned char* out) {
  BitWriter w(out);
  w.Put(p->lspIdx[0], 5);
  w.Put(p->lspIdx[2], 7);
  w.Put(p->lspIdx[3], 5);
  w.Put(p->lspIdx[4], 1);
  w.Put(p->vuv, 2);
  if (p->vuv != 0) {
    // Truncation drops the half step: a lag of 57.5 gives index 37. The clamp keeps the index
    // within its 7 bits.
    int idx = static_cast<int>(p->pitch - 20.0f);
    if (idx < 0) idx = 0;
    if (idx > 127) idx = 127;
    w.Put(idx, 7);
    w.Put(p->shape[0], 4);
    w.Put(p->shape[1], 4);
    w.Put(p->gain, 5);
  } else {
    w.Put(p->exc0Shape[0], 6);
    w.Put(p->exc0Gain[0], 4);
    w.Put(p->exc0Shape[1], 6);
    w.Put(p->exc0Gain[1], 4);
  }
  w.Put(p->lspIdx[5], 8);
  if (p->vuv != 0) {
    w.Put(p->enh[0], 7);
    w.Put(p->enh[1], 10);
    w.Put(p->enh[2], 9);
    w.Put(p->enh[3], 6);
  } else {
    for (int k = 0; k < 4; k++) {
      w.Put(p->exc1Shape[k], 5);
      w.Put(p->exc1Gain[k], 3);
    }
  }
}

void IPC_HVXCEncParFrm(HvxcEncoderState* s, const int16_t* samples, HvxcEncodedParams* p) {
  memset(p, 0, sizeof(*p));
  // Frame 1 has base 160: it fills slots 160..255 and 0..63, and the window then starts at slot
  // 64. Reducing frameCount first keeps the product small.
  const int base = (s->frameCount % 8) * kHvxcFrame;  // frameCount*160 mod 256 repeats every 8
  for (int i = 0; i < kHvxcFrame; i++) s->ring[(base + i) % kHvxcWindow] = samples[i];
  // Unrolls the ring oldest first: 96 samples kept from before, then the 160 new ones.
  for (int j = 0; j < kHvxcWindow; j++) s->window[j] = s->ring[(base + kHvxcFrame + j) % kHvxcWindow];
  HvxcLpcLspFrame(s, p);
  pitch_estimation(s, s->window);
  harm_srew(s);
  int vuv = 0;
  vuv_decision(s, &vuv);
  // A lag this long is treated as no pitch: the frame becomes unvoiced and takes the 148 that
  // marks that case. This must precede td_encoder and harm_quant, which both branch on vuv.
  if (s->pitch > 145.0f) {
    vuv = 0;
    s->pitch = 148.0f;
  }
  p->vuv = vuv;
  s->prevVuv = vuv;
  // Runs on voiced frames too, because it has to record the voicing for the next frame.
  td_encoder(s, vuv, p);
  float alpha[kHvxcOrder + 1];
  // Turns the predictor into the coefficients of A(z) = 1 - sum. Element 0 stays unset, as
  // percep_weight_alpha takes it to be 1.
  for (int k = 1; k <= kHvxcOrder; k++) alpha[k] = -s->lpc[k];
  percep_weight_alpha(alpha, s->weight);
  harm_quant(s, vuv, p);
  // Replaces the rounded lag that harm_quant has just stored.
  if (vuv == 0) p->pitch = 148.0f;
  s->frameCount++;
}

EncHvxcHandle* EncHvxcOpen() {
  EncHvxcHandle* h = static_cast<EncHvxcHandle*>(HvxcCalloc(1, sizeof(EncHvxcHandle)));
  if (!h) CommonError(1, "EncHvxcOpen: memory allocation error");
  return h;
}

int EncHvxcInit(const EncHvxcConfig* c, EncHvxcHandle* h, unsigned char* header) {
  if (!c || !h || !header) return -1;
  if (c->sampleRate != 8000 || c->bitRate <= 0) {
    CommonError(1, "EncHvxcInit: unsupported sampling rate %d or bit rate %d", c->sampleRate,
                c->bitRate);
    return -1;
  }
  if (c->varMode != 0 || c->delayMode != 0) {
    CommonError(1, "EncHvxcInit: variable-rate and delay mode 1 are not supported");
    return -1;
  }
  // Refusals above this line leave an earlier setup usable; a failure below it leaves the handle
  // without state.
  FreeParts(h);
  h->samplesPerFrame = c->sampleRate / 50;
  h->delayNumSample = 0;
  h->rateMode = c->bitRate < 3700 ? 0 : (c->bitRate < 4000 ? 2 : 1);
  // This is bitRate / 50: 2000 gives 40 bits, 3700 gives 74 and 4000 gives 80. The wide product
  // avoids int overflow at high rates.
  int bits = static_cast<int>((static_cast<long long>(h->samplesPerFrame) * c->bitRate) / c->sampleRate);
  h->bitsPerFrame[0] = h->bitsPerFrame[1] = bits;
  h->baseLayerBits = bits;
  h->extraLayers = c->scalFlag != 0 ? 1 : 0;
  HvxcBitBuffer* hdr = BsAllocBuffer(16);
  if (!hdr) return -1;
  HvxcBitStream* hs = BsOpenBufferWrite(hdr);
  int err = hs == nullptr;
  if (hs) {
    err |= BsPutBit(hs, 0, 1);
    err |= BsPutBit(hs, static_cast<uint64_t>(h->rateMode), 2);
    err |= BsPutBit(hs, c->extensionFlag ? 1 : 0, 1);
    BsClose(hs);
  }
  unsigned char hb = hdr->data[0];
  BsFreeBuffer(hdr);  // the header is not transmitted; only its byte is handed back
  if (err) {
    CommonError(1, "EncParInitHvx: error generating bit stream header");
    return -1;
  }
  h->state = static_cast<HvxcEncoderState*>(HvxcMalloc(sizeof(HvxcEncoderState)));
  for (int l = 0; l <= h->extraLayers; l++) h->layerBuf[l] = BsAllocBuffer(80);
  h->frameBuf = BsAllocBuffer(320);
  if (!h->state || !h->layerBuf[0] || (h->extraLayers && !h->layerBuf[1]) || !h->frameBuf) {
    FreeParts(h);
    CommonError(1, "EncHvxcInit: memory allocation error");
    return -1;
  }
  HvxcEncoderStateReset(h->state);
  (void)HvxcConst();
  *header = static_cast<unsigned char>(*header | hb);
  return 0;
}

int EncHvxcFrame(EncHvxcHandle* h, const int16_t* samples, unsigned char* out, int* numBytes) {
  if (!h || !samples || !out || !numBytes) return -1;
  if (!h->state) {
    CommonError(1, "EncHvxcFrame: encoder not initialised");
    return -1;
  }
  HvxcEncoderState* s = h->state;
  const int bits = h->bitsPerFrame[1];
  int rateMode;
  // Below 74 bits just the 40 base bits are sent, so 3000 bit/s (60 bits) still yields 5 bytes.
  // encMode must be set before the analysis, since td_encoder and harm_quant read it to decide
  // whether to code the enhancement.
  if (bits < 74) {
    s->encMode = 0;
    rateMode = 0;
  } else {
    s->encMode = 1;
    rateMode = bits < 80 ? 2 : (h->extraLayers ? 1 : 0);
  }
  s->rateMode = rateMode;
  HvxcEncodedParams& p = h->last;
  IPC_HVXCEncParFrm(s, samples, &p);
  unsigned char bytes[10];
  IPC_PackPrm2Bit(&p, bytes);
  HvxcBitStream st[3];
  HvxcBitStream* ls[2] = {BsAttachBufferWrite(&st[0], h->layerBuf[0]),
                          h->extraLayers ? BsAttachBufferWrite(&st[1], h->layerBuf[1]) : nullptr};
  int err = ls[0] == nullptr || (h->extraLayers && ls[1] == nullptr);
  if (!err) {
    for (int i = 0; i < 5; i++) err |= BsPutBit(ls[0], bytes[i], 8);
    if (s->encMode == 1) {
      HvxcBitStream* e = h->extraLayers ? ls[1] : ls[0];
      // Four bytes plus 2 or 8 bits follow the 40 base bits, making 74 or 80. In a voiced frame
      // the 6 bits dropped at 74 are exactly enh[3].
      for (int i = 5; i < 9; i++) err |= BsPutBit(e, bytes[i], 8);
      if (rateMode == 2)
        err |= BsPutBit(e, static_cast<uint64_t>(bytes[9] >> 6), 2);
      else
        err |= BsPutBit(e, bytes[9], 8);
    }
  }
  BsClose(ls[0]);
  BsClose(ls[1]);
  HvxcBitStream* fs = err ? nullptr : BsAttachBufferWrite(&st[2], h->frameBuf);
  if (!fs) err = 1;
  if (!err) {
    for (int l = 0; l <= h->extraLayers; l++) err |= BsPutBuffer(fs, h->layerBuf[l]);
  }
  BsClose(fs);
  if (err) {
    CommonError(1, "EncParFrameHvx: error generating bit stream");
    return -1;
  }
  // Rounds up to whole bytes, so 74 bits take 10 bytes; out needs room for 10.
  int n = static_cast<int>((BsBufferNumBit(h->frameBuf) + 7) / 8);
  memcpy(out, BsGetBufferAddr(h->frameBuf), static_cast<size_t>(n));
  *numBytes = n;
  return 0;
}

int EncHvxcFree(EncHvxcHandle* h) {
  if (!h) return 0;
  FreeParts(h);
  HvxcFree(h);
  return 0;
}

void EncHvxcSetTap(EncHvxcHandle* h, const HvxcAnalysisTap* tap) {
  // Ignored before a successful init. The pointer itself is kept, so the tap must outlive its use
  // by the encoder.
  if (h && h->state) h->state->tap = tap;
}

// Points into the handle: the next frame overwrites the values and EncHvxcFree ends their life.
const HvxcEncodedParams* EncHvxcLastParams(const EncHvxcHandle* h) { return h ? &h->last : nullptr; }

int EncHvxcLastLsp(const EncHvxcHandle* h, float* uq, float* q) {
  if (!h || !h->state || !uq || !q) return -1;
  for (int k = 0; k < kHvxcOrder; k++) {
    uq[k] = h->state->lspUq[k + 1];
    q[k] = h->state->lspQ[k + 1];
  }
  return 0;
}
