// Analysis-by-synthesis coding of the excitation of unvoiced frames: two
// 10 ms base subframes and, at 4 kbit/s, four 5 ms enhancement subframes.
#include <cmath>
#include <cstring>

#include "media/codecs/hvxc/hvxc_encoder_state.h"
#include "media/codecs/hvxc/hvxc_tables.h"

namespace {

struct Cand {
  int index;
  float score;
};

// Orders candidates by ascending score; equal scores keep the lower index
// first.
int CmpIp(const Cand& a, const Cand& b) {
  if (a.score < b.score) return -1;
  if (a.score > b.score) return 1;
  // On a tie the higher index counts as the smaller entry, so a later shape with an equal score
  // does not push out one already kept.
  return a.index > b.index ? -1 : (a.index < b.index ? 1 : 0);
}

// Converts 1-based LSPs to the coefficients of A(z) = 1 - sum(alpha[k] z^-k), hence the sign
// change.
void Poly(const float* lsp1, float* a) {
  float alpha[kHvxcOrder + 1];
  IPC_lsp_lpc(lsp1, alpha);
  a[0] = 1.0f;
  for (int k = 1; k <= kHvxcOrder; k++) a[k] = -alpha[k];
}

// Computes the first 12 samples of the impulse response of A(z/0.9) / A(z/0.4), so the weighting
// can run as a plain FIR. With a[1] = -1 and the other coefficients zero, taps[1] = -0.9 + 0.4 =
// -0.5.
void SpectralWeightingFilter(const float* a, float* taps) {
  float num[11], den[11];
  float g9 = 1.0f, g4 = 1.0f;
  num[0] = den[0] = 1.0f;
  for (int k = 1; k <= 10; k++) {
    g9 *= 0.9f;
    g4 *= 0.4f;
    num[k] = a[k] * g9;
    den[k] = a[k] * g4;
  }
  for (int n = 0; n < 12; n++) {
    float v = n <= 10 ? num[n] : 0.0f;
    for (int k = 1; k <= 10 && k <= n; k++) v -= den[k] * taps[n - k];
    taps[n] = v;
  }
}

// One layer of the coder over `subframes` subframes of `len` samples.
void CodeLayer(HvxcEncoderState* s, HvxcTdLayer* st, const float* aUq, const float* aQ,
               const float* taps, const float* in, float* enhTarget, int subframes, int len,
               const float* shapes, int numShapes, const float* gains, int numGains,
               bool mixedGain, bool clearRecEach, int* shapeIdx, int* gainIdx, int layer) {
  // The work arrays limit len to 80; the callers use 2 x 80 and 4 x 40 samples. The filters stay
  // fixed for the whole frame, so one impulse response serves all its subframes.
  float h[80];
  // Impulse response of the weighted synthesis filter (FIR then 1/Aq).
  {
    for (int n = 0; n < len; n++) {
      float v = n < 12 ? taps[n] : 0.0f;
      for (int k = 1; k <= 10 && k <= n; k++) v -= aQ[k] * h[n - k];
      h[n] = v;
    }
  }
  for (int sf = 0; sf < subframes; sf++) {
    const float* x = in + sf * len;
    // Set for the base layer after a voiced frame, when the old reconstruction memory no longer
    // belongs to the signal. td_encoder leaves recMem out of its own clearing for that reason.
    if (clearRecEach) memset(st->recMem, 0, sizeof(st->recMem));
    float xw[80], zir[80], t[80];
    // Weighting FIR with carried history (wHist[99] is the latest sample).
    for (int n = 0; n < len; n++) {
      float v = 0.0f;
      for (int k = 0; k < 12; k++) {
        int j = n - k;
        v += taps[k] * (j >= 0 ? x[j] : st->wHist[100 + j]);
      }
      xw[n] = v;
    }
    // The history moves on only after the filtering above has used it. With len 80 the newest 20
    // old samples are kept, with len 40 the newest 60.
    memmove(st->wHist, st->wHist + len, (100 - len) * sizeof(float));
    memcpy(st->wHist + 100 - len, x, len * sizeof(float));
    // Zero-input response of FIR + 1/Aq from their memories.
    {
      // syn holds ten past outputs, oldest first, ahead of the new ones. It is a scratch copy:
      // synState must stay untouched until the excitation has been chosen.
      float syn[90];
      memcpy(syn, st->synState, 10 * sizeof(float));
      for (int n = 0; n < len; n++) {
        float v = 0.0f;
        // Starts at 1 because the current input is zero here. Past excitation therefore reaches
        // the first 11 samples alone; after that the recursion rings on by itself.
        for (int k = 1; k < 12; k++) {
          int j = n - k;
          if (j < 0) v += taps[k] * st->excState[11 + j];
        }
        for (int k = 1; k <= 10; k++) v -= aQ[k] * syn[10 + n - k];
        syn[10 + n] = v;
        zir[n] = v;
      }
    }
    double et = 0.0;
    for (int n = 0; n < len; n++) {
      // The target is what the new excitation has to add once the ringing of the old one is taken
      // away.
      t[n] = xw[n] - zir[n];
      et += static_cast<double>(t[n]) * t[n];
    }
    float bt[80];
    // Filters the target backwards through h. The dot product of a shape with bt then equals the
    // correlation of the filtered shape with t, so the first pass costs 80 products per shape
    // instead of 3240 at len 80.
    for (int j = 0; j < len; j++) {
      float v = 0.0f;
      for (int n = j; n < len; n++) v += t[n] * h[n - j];
      bt[j] = v;
    }
    if (s->tap && s->tap->excitation) s->tap->excitation(s->tap->ctx, layer, t, h, len);
    Cand list[16];
    // The placeholders score 0 with index 0, so a shape enters the list only with a positive
    // correlation. Unfilled places simply try shape 0 again in the second pass.
    for (int i = 0; i < 16; i++) list[i] = {0, 0.0f};
    for (int i = 0; i < numShapes; i++) {
      const float* c = shapes + i * len;
      float corr = 0.0f;
      for (int j = 0; j < len; j++) corr += c[j] * bt[j];
      // list[0] is the smallest entry.
      Cand cd{i, corr};
      if (CmpIp(cd, list[0]) > 0) {
        // Overwrites the weakest entry and bubbles the new one up, keeping the list in ascending
        // order.
        list[0] = cd;
        for (int m = 0; m + 1 < 16 && CmpIp(list[m], list[m + 1]) > 0; m++) {
          Cand tmp = list[m];
          list[m] = list[m + 1];
          list[m + 1] = tmp;
        }
      }
    }
    // Best first.
    Cand ordered[16];
    for (int i = 0; i < 16; i++) ordered[i] = list[15 - i];
    int best = ordered[0].index;
    float bestScore = -1e30f, bestCorr = 0.0f, bestEc = 1.0f;
    // The second pass filters the 16 kept shapes in full and ranks them by correlation squared
    // over energy, the error reduction at the best gain. Keeping the sign of the correlation ranks
    // opposed shapes below matching ones.
    for (int m = 0; m < 16; m++) {
      const float* c = shapes + ordered[m].index * len;
      double ec = 0.0, cr = 0.0;
      for (int n = 0; n < len; n++) {
        float v = 0.0f;
        for (int j = 0; j <= n; j++) v += c[j] * h[n - j];
        ec += static_cast<double>(v) * v;
        cr += static_cast<double>(v) * t[n];
      }
      float score = ec > 0.0 ? static_cast<float>((cr >= 0 ? cr * cr : -cr * cr) / ec) : 0.0f;
      if (m == 0 || score > bestScore) {
        bestScore = score;
        best = ordered[m].index;
        bestCorr = static_cast<float>(cr);
        bestEc = static_cast<float>(ec);
      }
    }
    float gt = 0.0f;
    if (bestEc > 0.0f) {
      // The mixed gain blends 0.6 of the energy-matching gain with 0.4 of the least-squares gain.
      // With bestEc 4, et 9 and bestCorr 4 these are 1.5 and 1, giving 1.3.
      gt = mixedGain ? (0.6f * sqrtf(bestEc) * sqrtf(static_cast<float>(et)) + 0.4f * bestCorr) / bestEc
                     : bestCorr / bestEc;
    }
    int gi = 0;
    float gd = (gt - gains[0]) * (gt - gains[0]);
    for (int k = 1; k < numGains; k++) {
      float d = (gt - gains[k]) * (gt - gains[k]);
      if (d < gd) {
        gd = d;
        gi = k;
      }
    }
    shapeIdx[sf] = best;
    gainIdx[sf] = gi;
    const float* c = shapes + best * len;
    float exc[80];
    // A subframe with nothing to code (zero target) leaves no excitation in
    // the coder's memories, so silence stays exactly silent.
    const float g = et > 0.0 ? gains[gi] : 0.0f;
    for (int n = 0; n < len; n++) exc[n] = g * c[n];
    // Reconstruction through 1/Aq; what it misses is the next layer's target.
    for (int n = 0; n < len; n++) {
      float v = exc[n];
      for (int k = 1; k <= 10; k++) v -= aQ[k] * st->recMem[k - 1];
      memmove(st->recMem + 1, st->recMem, 9 * sizeof(float));
      st->recMem[0] = v;
      // The difference is taken on the unweighted signal, so the next layer can apply the same
      // weighting filter to it.
      if (enhTarget) enhTarget[sf * len + n] = x[n] - v;
    }
    // UpdateFilterStates: advance FIR history and 1/Aq memory with exc.
    {
      // Repeats the filtering with the chosen excitation, this time storing the result, so the
      // next subframe's ringing starts from what was really coded.
      float syn[90];
      memcpy(syn, st->synState, 10 * sizeof(float));
      for (int n = 0; n < len; n++) {
        float v = 0.0f;
        for (int k = 0; k < 12; k++) {
          int j = n - k;
          v += taps[k] * (j >= 0 ? exc[j] : st->excState[11 + j]);
        }
        for (int k = 1; k <= 10; k++) v -= aQ[k] * syn[10 + n - k];
        syn[10 + n] = v;
      }
      memcpy(st->synState, syn + len, 10 * sizeof(float));
      // The FIR needs 11 past excitation samples, and both subframe lengths in use supply them in
      // one copy.
      if (len >= 11) {
        memcpy(st->excState, exc + len - 11, 11 * sizeof(float));
      }
    }
    (void)aUq;
  }
}

}  // namespace

void td_encoder(HvxcEncoderState* s, int vuv, HvxcEncodedParams* p) {
  for (int i = 0; i < 2; i++) p->exc0Shape[i] = p->exc0Gain[i] = 0;
  for (int i = 0; i < 4; i++) p->exc1Shape[i] = p->exc1Gain[i] = 0;
  const int prevVuv = s->tdPrevVuv;
  // Must be stored before the voiced return, or the next unvoiced frame would miss that it follows
  // a voiced one.
  s->tdPrevVuv = vuv;
  if (vuv != 0) return;
  float aUq[11], aQ[11], taps[12];
  Poly(s->lspUq, aUq);
  Poly(s->lspQ, aQ);
  SpectralWeightingFilter(aUq, taps);
  const bool afterVoiced = prevVuv != 0;
  // The filter memories stand still during voiced frames, so they are stale when unvoiced coding
  // resumes and start from zero.
  if (s->td0.frames == 0 || afterVoiced) {
    memset(s->td0.excState, 0, sizeof(s->td0.excState));
    memset(s->td0.synState, 0, sizeof(s->td0.synState));
    memset(s->td0.wHist, 0, sizeof(s->td0.wHist));
  }
  float enh[kHvxcFrame];
  // 64 shapes and 16 gains match the 6 and 4 bits that IPC_PackPrm2Bit gives them; the second
  // layer's 32 and 8 match 5 and 3.
  CodeLayer(s, &s->td0, aUq, aQ, taps, s->frame160, enh, 2, 80, &hvxc_exc_shape[0][0], 64,
            hvxc_exc_gain, 16, true, afterVoiced, p->exc0Shape, p->exc0Gain, 0);
  s->td0.frames++;
  if (s->encMode != 1) return;
  if (s->td1.frames == 0 || afterVoiced) memset(&s->td1, 0, sizeof(s->td1));
  // Codes what the base layer missed, with the pure least-squares gain.
  CodeLayer(s, &s->td1, aUq, aQ, taps, enh, nullptr, 4, 40, &hvxc_exc_shape_l1[0][0], 32,
            hvxc_exc_gain_l1, 8, false, false, p->exc1Shape, p->exc1Gain, 1);
  s->td1.frames++;
}
