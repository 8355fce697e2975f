// Decoder synthesis: parameter interpolation for speed control, harmonic
// synthesis of voiced blocks with noise for partly voiced ones, noise
// excitation of unvoiced blocks, LPC synthesis, post-filters, band-pass
// chain, muting and 16-bit output.
#include <cmath>
#include <cstring>

#include "media/codecs/hvxc/hvxc_decoder_state.h"

namespace {

// Upper bound for one tile buffer: 24 repeats of 256 points. MakeTiles adds one guard sample, so a
// buffer needs 6145 floats.
constexpr int kTileMax = 24 * 256;

// Direct-form second-order section run in place. m[0..1] hold the last two inputs and m[2..3] the
// last two outputs taken before the gain c[4], so the gain never enters the feedback. The state
// must persist between blocks, or each block start would click.
void iir2(float* x, int n, float* m, const double* c) {
  for (int i = 0; i < n; i++) {
    double y = x[i] + c[0] * m[0] + c[1] * m[1] - c[2] * m[2] - c[3] * m[3];
    m[1] = m[0];
    m[0] = x[i];
    m[3] = m[2];
    m[2] = static_cast<float>(y);
    x[i] = static_cast<float>(c[4] * y);
  }
}

// Same recursion as iir2, but with double state and no output gain. The numerators passed in by
// IPC_bpf nearly cancel at DC (1 - 1.998066 + 1 is about 0.0019), so the result there is a small
// difference of large terms.
void sos(float* x, int n, double* m, const double* c) {
  for (int i = 0; i < n; i++) {
    double y = x[i] + c[0] * m[0] + c[1] * m[1] - c[2] * m[2] - c[3] * m[3];
    m[1] = m[0];
    m[0] = x[i];
    m[3] = m[2];
    m[2] = y;
    x[i] = static_cast<float>(y);
  }
}

void IPC_bpf(float* x, HvxcSynthState* s) {
  static const double c1[5] = {0.551543, 0.1521, 0.89, 0.198025, 1.226};
  static const double c2[4] = {-1.998066423746901, 1.0, -1.962822436245804, 0.9684991816600951};
  static const double c3[4] = {-1.999633313803449, 0.9999999999999999, -1.858097918647416,
                               0.8654599838007603};
  iir2(x, kHvxcFrame, s->bpf1, c1);
  sos(x, kHvxcFrame, s->bpf2, c2);
  sos(x, kHvxcFrame, s->bpf3, c3);
  // The last section is read from the state, so HvxcSynthInit must have filled lastSec before the
  // first block.
  iir2(x, kHvxcFrame, s->bpf4, s->lastSec);
}

// 1/A(z) with A(z) = 1 - sum alpha_k z^-k over n samples.
void Synth(const float* alpha, float* x, int n, float* mem) {
  // mem[0] is the newest output and mem[9] the oldest. Because mem holds outputs and not
  // coefficients, callers can change alpha between sections and the signal carries on without a
  // jump. alpha[0] is never read.
  for (int i = 0; i < n; i++) {
    float y = x[i];
    for (int k = 1; k <= 10; k++) y += alpha[k] * mem[k - 1];
    memmove(mem + 1, mem, 9 * sizeof(float));
    mem[0] = y;
    x[i] = y;
  }
}

// Formant post-filter A(z/g1)/A(z/g2) with tilt 1 + mu z^-1 on n samples.
void PostFilter(const float* alpha, float g1, float g2, float mu, float* x, int n, float* num,
                float* den, float* tilt) {
  // Scaling alpha_k by g^k moves the filter's roots toward the origin and widens its resonances.
  // With g1 = 0.5 and g2 = 0.8 the second coefficient is scaled by 0.25 in the numerator and 0.64
  // in the denominator, so formants are raised only in part.
  float a1[11], a2[11];
  float p1 = 1.0f, p2 = 1.0f;
  for (int k = 1; k <= 10; k++) {
    p1 *= g1;
    p2 *= g2;
    a1[k] = alpha[k] * p1;
    a2[k] = alpha[k] * p2;
  }
  for (int i = 0; i < n; i++) {
    float in = x[i];
    float v = in;
    for (int k = 1; k <= 10; k++) v -= a1[k] * num[k - 1];
    for (int k = 1; k <= 10; k++) v += a2[k] * den[k - 1];
    memmove(num + 1, num, 9 * sizeof(float));
    num[0] = in;
    memmove(den + 1, den, 9 * sizeof(float));
    den[0] = v;
    // The tilt memory takes v, the value before tilt, so the tilt stays a plain one-zero filter. A
    // negative mu lifts the high frequencies.
    float o = v + mu * *tilt;
    *tilt = v;
    x[i] = o;
  }
}

// Brings x back to the energy of in, the signal before post-filtering. The gain moves linearly
// from the previous block's value over the first ramp samples and then stays: with ramp 40, sample
// 0 is 1/40 of the way and sample 39 reaches g.
void GainControl(const float* in, float* x, float* prevGain, int ramp) {
  double ei = 0.0, eo = 0.0;
  for (int i = 0; i < kHvxcFrame; i++) {
    ei += static_cast<double>(in[i]) * in[i];
    eo += static_cast<double>(x[i]) * x[i];
  }
  // 2560 is 160 times 16, so a block with an RMS below 4 gets gain 0 and fades out over the ramp.
  // The same test keeps the division away from zero energy.
  float g = eo < 2560.0 ? 0.0f : static_cast<float>(sqrt(ei / eo));
  for (int i = 0; i < kHvxcFrame; i++) {
    float gi = i < ramp ? *prevGain + (g - *prevGain) * (i + 1) / ramp : g;
    x[i] *= gi;
  }
  *prevGain = g;
}

// One pitch period of harmonics 1..nh as 256 samples, tiled `tiles` times.
int MakeTiles(const float* am, const float* phase, int nh, float* tile, int tiles) {
  float re[256], im[256];
  memset(re, 0, sizeof(re));
  memset(im, 0, sizeof(im));
  if (nh > 127) nh = 127;
  // Harmonic k sits in bin k, and its conjugate in bin 256 - k makes the inverse transform real,
  // so im can be dropped afterwards. Bin 0 stays empty, which leaves no DC. The limit of 127 keeps
  // a harmonic and its mirror in separate bins.
  for (int k = 1; k <= nh; k++) {
    re[k] = am[k] * cosf(phase[k]);
    im[k] = am[k] * sinf(phase[k]);
    re[256 - k] = re[k];
    im[256 - k] = -im[k];
  }
  IPC_ifft(re, im, 8);
  if (tiles * 256 > kTileMax) tiles = kTileMax / 256;
  for (int t = 0; t < tiles; t++)
    for (int i = 0; i < 256; i++) tile[256 * t + i] = re[i] * 256.0f;
  // Guard sample for ReadWarped, which reads tile[i + 1] even when i is the last filled index.
  tile[256 * tiles] = tile[0];
  return 256 * tiles;  // filled part
}

}  // namespace

// Linear interpolation at a fractional tile position, clamped to 0..filled - 1. A position past
// the end repeats the last sample and is logged once, until HvxcSynthInit clears warpLogged.
float ReadWarped(HvxcSynthState* s, const float* tile, int filled, double pos) {
  if (pos > filled - 1) {
    if (!s->warpLogged) {
      s->warpLogged = true;
      CommonWarning("IPC_vExt_fft: undetermined value is used(frame #%d,ffip=%d,Lp12=%d)\n"
                    "(normal delay mode, pitch continuous)",
                    static_cast<int>(s->blocks), static_cast<int>(pos), filled);
    }
    pos = filled - 1;
  }
  if (pos < 0.0) pos = 0.0;
  int i = static_cast<int>(pos);
  float f = static_cast<float>(pos - i);
  return (1.0f - f) * tile[i] + f * tile[i + 1];
}

namespace {

// Lowers the upper harmonics of partly voiced blocks, the range in which IPC_UvAdd puts noise.
// Level 0 gives silence and level 3 leaves am unchanged. With nh = 50 and level 2, harmonics 25 to
// 42 are scaled by 0.9 and 43 to 50 by 0.5.
void ShapeByLevel(const float* am, int vuv, int nh, int decMode, float* out) {
  memcpy(out, am, 128 * sizeof(float));
  if (vuv == 0) {
    memset(out, 0, 128 * sizeof(float));
    return;
  }
  for (int j = 1; j <= nh; j++) {
    if (vuv == 1 && j >= nh / 2) out[j] *= decMode == 0 ? 0.8f : 0.9f;
    if (vuv == 2) {
      if (j >= nh / 2 && j < 0.85f * nh) out[j] *= 0.9f;
      if (j >= 0.85f * nh) out[j] *= 0.5f;
    }
  }
}

// Voiced excitation of the block.
void IPC_vExt_fft(HvxcSynthState* s, const float* am, int decMode, float* out) {
  memset(out, 0, kHvxcFrame * sizeof(float));
  const bool pv = s->prevVuv != 0, cv = s->curVuv != 0;
  if (!pv && !cv) return;
  // An unvoiced side borrows the other side's pitch, so both frequencies below are defined and the
  // phase advance at the end has two valid ends. Half the pitch period is the number of harmonics
  // that fit below half the sample rate.
  const float Lp = pv ? s->prevPitch : s->curPitch;
  const float Lc = cv ? s->curPitch : s->prevPitch;
  const int np = static_cast<int>(Lp / 2.0f), nc = static_cast<int>(Lc / 2.0f);
  float aP[128], aC[128];
  ShapeByLevel(s->prevAm, pv ? s->prevVuv : 0, np, decMode, aP);
  ShapeByLevel(am, cv ? s->curVuv : 0, nc, decMode, aC);
  const double wP = 2.0 * M_PI / Lp, wC = 2.0 * M_PI / Lc;
  // A pitch change counts as continuous while it is less than a tenth of the previous pitch: from
  // 80, a step to 87 is continuous and a step to 88 is not.
  const bool continuous = pv && cv && !(Lp <= 10.0f * fabsf(Lp - Lc));
  if (continuous) {
    int tiles = static_cast<int>(160.0f / Lc) + 2;
    int fA = MakeTiles(aP, s->phase, np, s->tileA, tiles);
    int fB = MakeTiles(aC, s->phase, nc, s->tileB, tiles);
    double pos = 0.0;
    for (int n = 0; n < kHvxcFrame; n++) {
      // The frequency slides from wP to wC, sampled at the middle of each output sample, and both
      // tiles are read at one shared position so their harmonics stay aligned during the
      // crossfade. The 160 values of w add up to 160 * (wP + wC) / 2, which is exactly the advance
      // stored in s->phase below.
      double w = wP + (wC - wP) * (n + 0.5) / kHvxcFrame;
      float a = ReadWarped(s, s->tileA, fA, pos);
      float b = ReadWarped(s, s->tileB, fB, pos);
      float fade = (n + 0.5f) / kHvxcFrame;
      out[n] = (1.0f - fade) * a + fade * b;
      pos += 256.0 * w / (2.0 * M_PI);
    }
  } else {
    // Here each waveform keeps its own fixed pitch and only the weights change, so a large pitch
    // jump never sweeps through the pitches in between. A side that is unvoiced adds nothing.
    const float* cross = HvxcConst().vCross;
    if (pv) {
      int tiles = static_cast<int>(160.0f / Lp) + 2;
      int f = MakeTiles(aP, s->phase, np, s->tileA, tiles);
      for (int n = 0; n < kHvxcFrame; n++)
        out[n] += cross[n] * ReadWarped(s, s->tileA, f, n * 256.0 / Lp);
    }
    if (cv) {
      // Phases at the block end follow the usual advance; start the current
      // pitch's waveform so that it reaches them at sample 160.
      float ph[128];
      // From pitch 80 to 100, harmonic 1 should advance 11.31 rad over the block but the new pitch
      // covers only 10.05, so it starts 1.26 rad ahead.
      for (int j = 1; j <= nc && j < 128; j++)
        ph[j] = modu2pai(static_cast<float>(s->phase[j] + j * (wP + wC) / 2.0 * 160.0 -
                                            j * wC * 160.0));
      int tiles = static_cast<int>(160.0f / Lc) + 2;
      int f = MakeTiles(aC, ph, nc, s->tileB, tiles);
      for (int n = 0; n < kHvxcFrame; n++)
        out[n] += (1.0f - cross[n]) * ReadWarped(s, s->tileB, f, n * 256.0 / Lc);
    }
  }
  // All 127 phases advance, not just the harmonics in use, so a harmonic that first appears when
  // the pitch grows already has a running phase. Both waveforms above must be built from the old
  // phases first.
  for (int j = 1; j < 128; j++)
    s->phase[j] = modu2pai(static_cast<float>(s->phase[j] + j * (wP + wC) / 2.0 * 160.0));
}

// Band noise for partly voiced blocks.
void IPC_UvAdd(HvxcDecoderState* d, const float* am, float* out) {
  HvxcSynthState* s = &d->syn;
  const int v = s->curVuv;
  if (v == 0 || v == 3) return;
  const float L = s->curPitch;
  const int nh = static_cast<int>(L / 2.0f);
  float target[128] = {0};
  // Only levels 1 and 2 get here. The lower half of the harmonics gets target 0, which wipes the
  // noise there, and the upper half gets a share of the harmonic's amplitude.
  for (int j = 1; j <= nh && j < 128; j++) {
    float f = 0.0f;
    if (v == 1) f = j < nh / 2 ? 0.0f : (d->decMode == 0 ? 0.4f : 0.3f);
    if (v == 2) f = j < nh / 2 ? 0.0f : (j < 0.85f * nh ? 0.3f : 0.5f);
    target[j] = am[j] * f * 16.0f * sqrtf(L);
  }
  float re[256], im[256], mag[256], ph[256];
  for (int i = 0; i < 256; i++) {
    re[i] = hvxc_gauss_unit(&d->rng);
    im[i] = 0.0f;
  }
  IPC_fft(re, im, 8);
  int prevEnd = 0;
  for (int j = 1; j <= nh && j < 128; j++) {
    // Each band ends halfway between harmonic j and the next, and starts one bin after the
    // previous band, so bins are neither skipped nor scaled twice. With a pitch of 64, harmonic 1
    // takes bins 1 to 6 and harmonic 2 takes 7 to 10. The last harmonic extends to bin 128.
    int hi = j == nh ? 128 : IPC_inint(j * 256.0 / L + 128.0 / L);
    if (hi > 128) hi = 128;
    int lo = prevEnd + 1;
    double e = 0.0;
    int cnt = 0;
    for (int k = lo; k <= hi; k++, cnt++) e += re[k] * re[k] + im[k] * im[k];
    // Sets the band's RMS magnitude to the target. An empty or silent band gets gain 0 and avoids
    // a division by zero.
    float g = (cnt > 0 && e > 0.0) ? static_cast<float>(target[j] / sqrt(e / cnt)) : 0.0f;
    for (int k = lo; k <= hi; k++) {
      re[k] *= g;
      im[k] *= g;
      // Bin 128 is its own mirror, so only the bins below it are copied to the upper half.
      if (k < 128) {
        re[256 - k] = re[k];
        im[256 - k] = -im[k];
      }
    }
    if (hi > prevEnd) prevEnd = hi;
  }
  re[0] = im[0] = 0.0f;
  (void)mag;
  (void)ph;
  IPC_ifft(re, im, 8);
  for (int n = 0; n < kHvxcFrame; n++) out[n] += re[n];
}

// Runs the voiced path in eight sections of 20 samples: LPC synthesis, then the post-filter, then
// one gain correction over the whole block. The copy in in is taken between the two filters, as
// GainControl needs the unfiltered energy as its reference.
void harm_srew_synt(HvxcDecoderState* d, const float* am, float* out) {
  HvxcSynthState* s = &d->syn;
  IPC_vExt_fft(s, am, d->decMode, out);
  IPC_UvAdd(d, am, out);
  float in[kHvxcFrame];
  const bool bothUv = s->prevVuv == 0 && s->curVuv == 0;
  for (int sf = 0; sf < 8; sf++) {
    float lsp[11], alpha[11];
    // Interpolation weight at the middle of the section, from 1/16 to 15/16. With two unvoiced
    // blocks in a row, evenly spaced LSPs give a practically flat filter, so old filter memory is
    // flushed instead of ringing on.
    float t = (2 * sf + 1) / 16.0f;
    for (int k = 1; k <= 10; k++)
      lsp[k] = bothUv ? k * 0.5f / 11.0f : (1.0f - t) * s->prevLsp[k] + t * s->curLsp[k];
    IPC_lsp_lpc(lsp, alpha);
    Synth(alpha, out + 20 * sf, 20, s->vSynMem);
    memcpy(in + 20 * sf, out + 20 * sf, 20 * sizeof(float));
    // The tilt follows the first predictor coefficient: in mode 0, alpha[1] = 0.9 gives -0.37,
    // while 1.6 gives -0.58 and is limited to -0.5.
    float mu = d->decMode == 0 ? 0.3f * -alpha[1] - 0.1f : 0.15f * -alpha[1];
    if (mu < -0.5f) mu = -0.5f;
    if (mu > 0.0f) mu = 0.0f;
    PostFilter(alpha, d->decMode == 0 ? 0.4f : 0.5f, d->decMode == 0 ? 0.9f : 0.8f, mu,
               out + 20 * sf, 20, s->vPfNum, s->vPfDen, &s->vTilt);
  }
  GainControl(in, out, &s->vGain, 40);
}

// Noise is delayed by half a block: the output joins the second half of the last noise block to
// the first half of this one. uvKept is saved before the fades, so a fade never touches samples
// meant for the next block.
void td_synt(HvxcDecoderState* d, const float* noise, float* out) {
  HvxcSynthState* s = &d->syn;
  const HvxcConstTables& t = HvxcConst();
  memcpy(out, s->uvKept, 80 * sizeof(float));
  memcpy(out + 80, noise, 80 * sizeof(float));
  memcpy(s->uvKept, noise + 80, 80 * sizeof(float));
  const bool pv = s->prevVuv != 0, cv = s->curVuv != 0;
  for (int n = 0; n < kHvxcFrame; n++) {
    if (!pv && cv) out[n] *= t.uvFadeOut[n];
    else if (pv && !cv) out[n] *= t.uvFadeIn[n];
    else if (pv && cv) out[n] = 0.0f;
  }
  float in[kHvxcFrame];
  for (int h = 0; h < 2; h++) {
    float alpha[11];
    // The first half holds noise from the previous block and is therefore filtered with that
    // block's LSPs.
    IPC_lsp_lpc(h == 0 ? s->prevLsp : s->curLsp, alpha);
    Synth(alpha, out + 80 * h, 80, s->uvSynMem);
    memcpy(in + 80 * h, out + 80 * h, 80 * sizeof(float));
    PostFilter(alpha, 0.5f, 0.8f, -0.1f, out + 80 * h, 80, s->uvPfNum, s->uvPfDen, &s->uvTilt);
  }
  // The numerator sums to about 0.00056 at DC, so this section removes nearly all of any offset.
  static const double post[5] = {-1.999245, 0.9998, -1.656136, 0.710649, 0.83695};
  iir2(out, kHvxcFrame, s->uvIir, post);
  GainControl(in, out, &s->uvGain, 20);
}

}  // namespace

void HvxcSynthInit(HvxcSynthState* s) {
  // Clearing by memset requires the state to stay plain data. It also zeroes prevAm, so a voiced
  // first block rises from silence.
  memset(s, 0, sizeof(*s));
  s->first = true;
  s->prevPitch = s->curPitch = 148.0f;
  // Double zero at half the sample rate. The gain at DC is 0.768 * 4 / 3.072, which is 1.
  s->lastSec[0] = 2.0;
  s->lastSec[1] = 1.0;
  s->lastSec[2] = 1.463578484039075;
  s->lastSec[3] = 0.6084;
  s->lastSec[4] = 0.768;
}

// Builds one block at fraction x between parameter sets P (x = 0) and Q (x = 1). noise320 holds
// P's 160 noise samples followed by Q's. Two voiced or two unvoiced sets are blended; in a mixed
// pair, the nearer set is used, with Q winning at 0.5. lspOut[0] is not written.
void IPC_InterpolateParams(HvxcDecoderState* d, const int* vuv2, const float* lspP,
                           const float* lspQ, const float* pitch2, const float* amP,
                           const float* amQ, const float* noise320, int* vuvOut, float* lspOut,
                           float* pitchOut, float* amOut, float* noiseOut, float x) {
  const bool vp = vuv2[0] != 0, vq = vuv2[1] != 0;
  bool unvoiced = false;
  auto all = [&](bool q) {
    *vuvOut = q ? vuv2[1] : vuv2[0];
    *pitchOut = q ? pitch2[1] : pitch2[0];
    memcpy(lspOut + 1, (q ? lspQ : lspP) + 1, 10 * sizeof(float));
    memcpy(amOut, q ? amQ : amP, 128 * sizeof(float));
  };
  auto uv = [&](const float* lsp) {
    *vuvOut = 0;
    *pitchOut = 148.0f;
    memset(amOut, 0, 128 * sizeof(float));
    if (lsp) memcpy(lspOut + 1, lsp + 1, 10 * sizeof(float));
    unvoiced = true;
  };
  if (vp && vq) {
    // The blended level is rounded up: levels 1 and 3 at x = 0.5 give 2, and 2 and 3 at x = 0.25
    // give 3.
    float v = (1.0f - x) * vuv2[0] + x * vuv2[1];
    *vuvOut = v > 2.0f ? 3 : (v > 1.0f ? 2 : 1);
    // Pitches far apart are switched, not averaged: 40 and 80 have ratio 0.5, and a blend would
    // give 60, which belongs to neither.
    float r = pitch2[0] / pitch2[1];
    *pitchOut = (r > 0.57f && r < 1.75f) ? (1.0f - x) * pitch2[0] + x * pitch2[1]
                                         : (x < 0.5f ? pitch2[0] : pitch2[1]);
    for (int k = 1; k <= 10; k++) lspOut[k] = (1.0f - x) * lspP[k] + x * lspQ[k];
    for (int j = 0; j < 128; j++) amOut[j] = (1.0f - x) * amP[j] + x * amQ[j];
    memset(noiseOut, 0, 160 * sizeof(float));
  } else if (vp && !vq) {
    if (x < 0.5f) {
      all(false);
      memset(noiseOut, 0, 160 * sizeof(float));
    } else {
      uv(lspQ);
      memcpy(noiseOut, noise320 + 160, 160 * sizeof(float));
    }
  } else if (!vp && !vq) {
    uv(nullptr);
    for (int k = 1; k <= 10; k++) lspOut[k] = (1.0f - x) * lspP[k] + x * lspQ[k];
    // The 160-sample window slides over both noise blocks: x = 0.25 copies samples 40 to 199.
    int start = static_cast<int>(floorf(160.0f * x));
    if (start < 0) start = 0;
    if (start > 160) start = 160;
    memcpy(noiseOut, noise320 + start, 160 * sizeof(float));
  } else {
    if (x < 0.5f) {
      uv(lspP);
      memcpy(noiseOut, noise320, 160 * sizeof(float));
    } else {
      all(true);
      memset(noiseOut, 0, 160 * sizeof(float));
    }
  }
  // Windows at different x overlap, for example x = 0.25 and x = 0.5 share samples 80 to 199, so
  // the copied noise would be heard again. Fresh Gaussian values with the same energy replace it.
  // At exactly 0 or 1 the original samples are kept.
  if (unvoiced && x != 0.0f && x != 1.0f) {
    double e = 0.0, g = 0.0;
    for (int i = 0; i < 160; i++) e += static_cast<double>(noiseOut[i]) * noiseOut[i];
    for (int i = 0; i < 160; i++) {
      noiseOut[i] = get_gaussian(&d->rng);
      g += static_cast<double>(noiseOut[i]) * noiseOut[i];
    }
    float sc = g > 0.0 ? static_cast<float>(sqrt(e / g)) : 0.0f;
    for (int i = 0; i < 160; i++) noiseOut[i] *= sc;
  }
}

void IPC_SynthSC(HvxcDecoderState* d, int vuv, const float* lsp1, const float* am,
                 const float* noise, float pitch, int16_t* out) {
  HvxcSynthState* s = &d->syn;
  // The first block acts as its own predecessor, so interpolation starts from real LSPs and pitch.
  if (s->first) {
    memcpy(s->prevLsp, lsp1, sizeof(s->prevLsp));
    memcpy(s->curLsp, lsp1, sizeof(s->curLsp));
    s->prevVuv = s->curVuv = vuv;
    s->prevPitch = s->curPitch = pitch;
    s->first = false;
  } else {
    memcpy(s->prevLsp, s->curLsp, sizeof(s->prevLsp));
    memcpy(s->curLsp, lsp1, sizeof(s->curLsp));
    s->prevPrevVuv = s->prevVuv;
    s->prevVuv = s->curVuv;
    s->curVuv = vuv;
    s->prevPitch = s->curPitch;
    s->curPitch = pitch;
  }
  // After two unvoiced blocks the old phases mean nothing, so voicing starts from random ones; a
  // draw of 2^30 gives pi/4. A single unvoiced block between voiced ones keeps its phases, since
  // IPC_vExt_fft advances them through both transitions.
  if (s->prevVuv == 0 && s->prevPrevVuv == 0 && vuv != 0) {
    for (int j = 1; j < 128; j++)
      s->phase[j] = static_cast<float>(random1(&d->rng) * (M_PI / 2.0) / 2147483648.0);
  }
  float v[kHvxcFrame], u[kHvxcFrame];
  harm_srew_synt(d, am, v);
  td_synt(d, noise, u);
  // Must follow harm_srew_synt, which still reads prevAm as the previous block's amplitudes.
  memcpy(s->prevAm, am, sizeof(s->prevAm));
  float x[kHvxcFrame];
  for (int i = 0; i < kHvxcFrame; i++) x[i] = v[i] + u[i];
  IPC_bpf(x, s);
  // Mode 3 fades the first block linearly to silence and zeroes those after it; the first block in
  // another mode fades back in. Synthesis runs all the while, so filter memories and phases stay
  // current.
  if (d->decMode == 3) {
    for (int i = 0; i < kHvxcFrame; i++)
      x[i] = s->muted ? 0.0f : x[i] * (kHvxcFrame - i) / static_cast<float>(kHvxcFrame);
    s->muted = true;
  } else if (s->muted) {
    for (int i = 0; i < kHvxcFrame; i++) x[i] *= i / static_cast<float>(kHvxcFrame);
    s->muted = false;
  }
  for (int i = 0; i < kHvxcFrame; i++) {
    float y = x[i];
    if (!std::isfinite(y)) {
      // Never expected; counted so that tests see it, and kept out of the
      // conversion below.
      s->nonFiniteSamples++;
      y = 0.0f;
    }
    if (y > 32767.0f) y = 32767.0f;
    if (y < -32767.0f) y = -32767.0f;
    out[i] = static_cast<int16_t>(y);
  }
  s->blocks++;
}
