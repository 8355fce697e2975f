// LPC analysis, LSP conversion and the two-stage LSP quantiser with the
// 4 kbit/s enhancement; the LPC residual of the analysis window.
#include <cmath>
#include <cstring>

#include "media/codecs/hvxc/hvxc_encoder_state.h"
#include "media/codecs/hvxc/hvxc_tables.h"

namespace {

// Smallest LSP gap, on the scale where 1.0 stands for pi. It also caps the weights in
// HvxcLpcLspFrame: two gaps at this floor give 64 + 64 = 128.
constexpr float kMinDist = 1.0f / 64.0f;
constexpr int kCandidates = 8;
constexpr float kPredict = 0.7f;

// Order is b1, b2, a1, a2. The leading numerator coefficient is an implied 1, and the feedback
// pair is subtracted in Biquads.
const double kHp1[4] = {-1.998066423746901, 1.0, -1.962822436245804, 0.9684991816600951};
const double kHp2[4] = {-1.999633313803449, 0.9999999999999999, -1.858097918647416,
                        0.8654599838007603};

// Runs two second-order sections in series, in place. History in h carries over between calls, so
// a signal may be filtered in consecutive pieces. The division by 1.1 touches the output sample
// alone; the stored history stays unscaled, otherwise the gain would feed back into the recursion.
void Biquads(HvxcHighPass* h, float* x, int n) {
  for (int i = 0; i < n; i++) {
    double in = x[i];
    double y = in + kHp1[0] * h->x1[0] + kHp1[1] * h->x2[0] - (kHp1[2] * h->y1[0] + kHp1[3] * h->y2[0]);
    h->x2[0] = h->x1[0];
    h->x1[0] = in;
    h->y2[0] = h->y1[0];
    h->y1[0] = static_cast<float>(y);
    double y2 = y + kHp2[0] * h->x1[1] + kHp2[1] * h->x2[1] - (kHp2[2] * h->y1[1] + kHp2[3] * h->y2[1]);
    h->x2[1] = h->x1[1];
    h->x1[1] = static_cast<float>(y);
    h->y2[1] = h->y1[1];
    h->y1[1] = static_cast<float>(y2);
    x[i] = static_cast<float>(y2 / 1.1);
  }
}

double WeightedError(const float* a, const float* b, const float* w, int n) {
  double e = 0.0;
  for (int i = 0; i < n; i++) {
    double d = static_cast<double>(a[i]) - b[i];
    e += w[i] * d * d;
  }
  return e;
}

// Signed second-stage search of one split: target t (what the first stage
// leaves), codebook of `size` vectors; index < size adds, >= size subtracts.
double SignedSearch(const float* t, const float* cb, int size, int dim, const float* w,
                    int* index) {
  double best = 1e30;
  int bi = 0;
  for (int s = 0; s < 2; s++) {
    float sign = s == 0 ? 1.0f : -1.0f;
    for (int i = 0; i < size; i++) {
      double e = 0.0;
      for (int k = 0; k < dim; k++) {
        double d = t[k] - sign * cb[i * dim + k];
        e += w[k] * d * d;
      }
      // The strict comparison lets the first vector found win a tie, so a positive sign beats an
      // equal negative one.
      if (e < best) {
        best = e;
        // The sign is folded into the index: with size 64, vector 3 gives 3 when added and 67 when
        // subtracted. pan_lspqtz2_dd undoes this by testing against the same size.
        bi = i + s * size;
      }
    }
  }
  *index = bi;
  return best;
}

}  // namespace

// Successive windows of 256 samples advance by 160 and so share 96. The shared part is taken from
// the filtered copy kept last time and just the 160 new samples are filtered, so no sample passes
// through the recursion twice. A caller needs its own state object and must present its windows in
// order.
void IPC_hp_filter4(HvxcHighPass* h, float* x) {
  if (!h->started) {
    memset(h, 0, sizeof(*h));
    // Must follow the memset, which clears this flag along with the filter history.
    h->started = true;
    Biquads(h, x, 96);
    Biquads(h, x + 96, 160);
  } else {
    memcpy(x, h->kept, sizeof(h->kept));
    Biquads(h, x + 96, 160);
  }
  memcpy(h->kept, x + 160, sizeof(h->kept));
}

// Autocorrelation of the Hamming-windowed signal, then the Levinson-Durbin recursion. The result
// is in predictor sign, x[n] being estimated by the sum of a[k] * x[n - k]; a[0] is not written.
void PHI_lpc_analysis(HvxcEncoderState* s, const float* signal, float* a) {
  const HvxcConstTables& t = HvxcConst();
  double* w = s->lpcWin;
  double* r = s->lpcR;
  for (int i = 0; i < kHvxcWindow; i++) w[i] = static_cast<double>(signal[i]) * t.hamWindow[i];
  for (int k = 0; k <= kHvxcOrder; k++) {
    double acc = 0.0;
    for (int i = k; i < kHvxcWindow; i++) acc += w[i] * w[i - k];
    r[k] = acc;
  }
  double* pa = s->lpcA;  // predictor coefficients, pa[1..order]
  double* tmp = s->lpcTmp;
  for (int k = 0; k <= kHvxcOrder; k++) pa[k] = 0.0;
  // A window without energy leaves the predictor at zero and avoids dividing by err = 0.
  if (r[0] > 0.0) {
    double err = r[0];
    for (int m = 1; m <= kHvxcOrder; m++) {
      double acc = r[m];
      for (int k = 1; k < m; k++) acc -= pa[k] * r[m - k];
      double rc = acc / err;
      if (fabs(rc) >= 1.0) break;  // keep the orders found so far
      // The update reads pa[k] and pa[m - k] together, so it goes through tmp; writing in place
      // would spoil the mirrored term.
      for (int k = 1; k < m; k++) tmp[k] = pa[k] - rc * pa[m - k];
      for (int k = 1; k < m; k++) pa[k] = tmp[k];
      pa[m] = rc;
      err *= 1.0 - rc * rc;
      if (err <= 0.0) break;
    }
  }
  // Bandwidth expansion: coefficient k shrinks by 0.9902^k, about 0.906 at k = 10, which pulls the
  // filter poles inwards.
  for (int k = 1; k <= kHvxcOrder; k++) a[k] = static_cast<float>(pa[k] * t.gammaBE[k - 1]);
}

// Sorts, then enforces gaps of d in two sweeps: upwards from the floor d, then downwards from the
// ceiling 1 - d. With d = 1/64 the pair 0.5, 0.505 becomes 0.5, 0.515625. The second sweep is
// needed because the ceiling can squeeze values together again. It relies on (n + 1) * d staying
// below 1.
void pan_stab(float* lsp, int n, float d) {
  pan_sort(lsp, n);
  for (int i = 0; i < n; i++)
    if (lsp[i] < d) lsp[i] = d;
  for (int i = 1; i < n; i++)
    if (lsp[i] - lsp[i - 1] < d) lsp[i] = lsp[i - 1] + d;
  for (int i = 0; i < n; i++)
    if (lsp[i] > 1.0f - d) lsp[i] = 1.0f - d;
  for (int i = n - 2; i >= 0; i--)
    if (lsp[i + 1] - lsp[i] < d) lsp[i] = lsp[i + 1] - d;
}

// Quantises each surviving first-stage vector in two ways, direct and predicted from prev, and
// keeps the better mode. It writes index[0..4]; slot 5 belongs to the enhancement.
void pan_lspqtz2_dd(const float* lsp, const float* prev, float* q, const float* w, int* index) {
  // First stage: the 8 best by weighted error, best first (ties: lower index).
  int cand[kCandidates];
  double cerr[kCandidates];
  for (int c = 0; c < kCandidates; c++) {
    cand[c] = -1;
    cerr[c] = 1e30;
  }
  for (int i = 0; i < 32; i++) {
    double e = WeightedError(lsp, hvxc_lsp_cb1[i], w, 10);
    for (int c = 0; c < kCandidates; c++) {
      if (e < cerr[c]) {
        for (int m = kCandidates - 1; m > c; m--) {
          cerr[m] = cerr[m - 1];
          cand[m] = cand[m - 1];
        }
        cerr[c] = e;
        cand[c] = i;
        break;
      }
    }
  }
  double bestD = 1e30, bestP = 1e30;
  int dC = cand[0], dLo = 0, dHi = 0, pC = cand[0], pLo = 0, pHi = 0;
  for (int c = 0; c < kCandidates; c++) {
    const float* cv = hvxc_lsp_cb1[cand[c]];
    float td[10], tp[10];
    for (int k = 0; k < 10; k++) {
      td[k] = lsp[k] - cv[k];
      // The prediction mixes 0.3 of the codebook vector with 0.7 of the previous result: 0.4 and
      // 0.5 give 0.12 + 0.35 = 0.47.
      tp[k] = lsp[k] - (0.3f * cv[k] + kPredict * prev[k]);
    }
    int iLo, iHi;
    // The weighted error is a sum over coefficients, so searching the lower and upper five
    // separately still finds the best pair.
    double e = SignedSearch(td, &hvxc_lsp_cb2d_lo[0][0], 64, 5, w, &iLo) +
               SignedSearch(td + 5, &hvxc_lsp_cb2d_hi[0][0], 16, 5, w + 5, &iHi);
    if (e < bestD) {
      bestD = e;
      dC = cand[c];
      dLo = iLo;
      dHi = iHi;
    }
    e = SignedSearch(tp, &hvxc_lsp_cb2p_lo[0][0], 64, 5, w, &iLo) +
        SignedSearch(tp + 5, &hvxc_lsp_cb2p_hi[0][0], 16, 5, w + 5, &iHi);
    if (e < bestP) {
      bestP = e;
      pC = cand[c];
      pLo = iLo;
      pHi = iHi;
    }
  }
  // A tie goes to direct mode, whose result does not depend on the previous frame.
  int mode = bestD > bestP ? 1 : 0;
  int c = mode ? pC : dC, lo = mode ? pLo : dLo, hi = mode ? pHi : dHi;
  const float* cv = hvxc_lsp_cb1[c];
  const float(*cbLo)[5] = mode ? hvxc_lsp_cb2p_lo : hvxc_lsp_cb2d_lo;
  const float(*cbHi)[5] = mode ? hvxc_lsp_cb2p_hi : hvxc_lsp_cb2d_hi;
  for (int k = 0; k < 10; k++) {
    float base = mode ? 0.3f * cv[k] + kPredict * prev[k] : cv[k];
    float v = k < 5 ? (lo < 64 ? cbLo[lo][k] : -cbLo[lo - 64][k])
                    : (hi < 16 ? cbHi[hi][k - 5] : -cbHi[hi - 16][k - 5]);
    q[k] = base + v;
  }
  pan_stab(q, 10, kMinDist);
  index[0] = c;
  index[1] = 0;
  index[2] = lo;
  index[3] = hi;
  index[4] = mode;
}

// Restores order and a gap of 0.02 among ten LSPs. The low pairs move the upper value up, the high
// pairs move the lower value down, and the middle pairs share the correction.
void IPC_lsp_repair(float* l) {
  for (int i = 0; i < 2; i++) {
    if (l[i] > l[i + 1]) {
      float t = l[i];
      l[i] = l[i + 1];
      l[i + 1] = t;
    }
    if (l[i + 1] - l[i] < 0.02f) l[i + 1] = l[i] + 0.02f;
  }
  for (int i = 2; i < 6; i++) {
    if (l[i + 1] - l[i] < 0.02f) {
      // A crossed pair has a negative gap and lands here too. Example: 0.50 and 0.51 have midpoint
      // 0.505 and become 0.495 and 0.515.
      float m = 0.5f * (l[i] + l[i + 1]);
      l[i] = m - 0.01f;
      l[i + 1] = m + 0.01f;
    }
  }
  for (int i = 6; i < 9; i++) {
    if (l[i] > l[i + 1]) {
      float t = l[i];
      l[i] = l[i + 1];
      l[i + 1] = t;
    }
    if (l[i + 1] - l[i] < 0.02f) l[i] = l[i + 1] - 0.02f;
  }
}

// Full search of 256 vectors for the error left by the base quantiser. Both LSP arrays start at
// index 1, while e, l and w start at 0. lspQ1 is refined in place.
void IPC_quanlsp_enh(const float* lspUq1, float* lspQ1, int* index, const float* w) {
  float e[10];
  for (int k = 0; k < 10; k++) e[k] = lspUq1[k + 1] - lspQ1[k + 1];
  double best = WeightedError(e, hvxc_lsp_enh[0], w, 10);
  int bi = 0;
  for (int i = 1; i < 256; i++) {
    double d = WeightedError(e, hvxc_lsp_enh[i], w, 10);
    if (d < best) {
      best = d;
      bi = i;
    }
  }
  index[5] = bi;
  float l[10];
  for (int k = 0; k < 10; k++) l[k] = lspQ1[k + 1] + hvxc_lsp_enh[bi][k];
  IPC_lsp_repair(l);
  for (int k = 0; k < 10; k++) lspQ1[k + 1] = l[k];
}

void HvxcLpcLspFrame(HvxcEncoderState* s, HvxcEncodedParams* p) {
  // 1-2. High-pass the window; frame for the excitation coder and its power.
  memcpy(s->hpWindow, s->window, sizeof(s->window));
  IPC_hp_filter4(&s->hpLpc, s->hpWindow);
  double pw = 0.0;
  for (int i = 0; i < kHvxcFrame; i++) {
    s->frame160[i] = s->hpWindow[48 + i];
    pw += static_cast<double>(s->frame160[i]) * s->frame160[i];
  }
  s->framePower = static_cast<float>(pw / kHvxcFrame);
  // 3. LPC.
  PHI_lpc_analysis(s, s->hpWindow, s->lpc);
  // 4-5. LSF, normalised LSPs.
  float poly[kHvxcOrder + 1];
  poly[0] = 1.0f;
  // pc2lsf expects the coefficients of A(z), which have the opposite sign to the predictor.
  for (int k = 1; k <= kHvxcOrder; k++) poly[k] = -s->lpc[k];
  pc2lsf(s->lsf, poly, kHvxcOrder);
  float l[kHvxcOrder];
  for (int k = 0; k < kHvxcOrder; k++) {
    l[k] = s->lsf[k] / kHvxcPi;
    // Two scales are in use: l runs from 0 to 1 for 0 to pi, while lspUq is a fraction of the
    // sampling rate, 0 to 0.5, and starts at index 1.
    s->lspUq[k + 1] = 0.5f * l[k];
  }
  // 6. Weights.
  float dlt[11];
  dlt[0] = l[0];
  for (int i = 1; i < 10; i++) dlt[i] = l[i] - l[i - 1];
  dlt[10] = 1.0f - l[9];
  for (int i = 0; i < 11; i++)
    if (dlt[i] < kMinDist) dlt[i] = kMinDist;
  float* w = s->lspW;
  // LSPs with close neighbours weigh more: gaps of 0.1 on both sides give 20. The band ends 0 and
  // 1 act as neighbours of the first and last LSP.
  for (int i = 0; i < 10; i++) w[i] = 1.0f / dlt[i] + 1.0f / dlt[i + 1];
  // Errors in the upper LSPs count for less: the factors fall from 0.694 at w[4] to about 0.06 at
  // w[9].
  const float f = 0.694f;
  w[4] *= f;
  w[5] *= f * f;
  w[6] *= f * f * f;
  w[7] *= f * f * f * f;
  w[8] *= f * f * f * f * 0.51f;
  w[9] *= f * f * f * f * 0.51f * 0.51f;
  if (s->tap && s->tap->lsp) s->tap->lsp(s->tap->ctx, l, w, s->framePower);
  // 7. Two-stage quantisation.
  float q[kHvxcOrder];
  pan_lspqtz2_dd(l, s->prevLspQ, q, w, p->lspIdx);
  // Saved before the enhancement is added, so the prediction in the next frame rests on the base
  // quantiser alone, whatever encMode is.
  memcpy(s->prevLspQ, q, sizeof(q));
  float q1[kHvxcOrder + 1];
  for (int k = 0; k < kHvxcOrder; k++) q1[k + 1] = q[k];
  // 8. Enhancement at 4 kbit/s.
  float l1[kHvxcOrder + 1];
  for (int k = 0; k < kHvxcOrder; k++) l1[k + 1] = l[k];
  p->lspIdx[5] = 0;
  if (s->encMode == 1) IPC_quanlsp_enh(l1, q1, p->lspIdx, w);
  // 9. Quantised LPC.
  for (int k = 1; k <= kHvxcOrder; k++) s->lspQ[k] = 0.5f * q1[k];
  float alpha[kHvxcOrder + 1];
  IPC_lsp_lpc(s->lspQ, alpha);
  // 10. Residual over the 10 preceding samples and the window.
  float ext[kHvxcWindow + kHvxcOrder];
  // The previous window began 160 samples earlier, so its samples 150 to 159 directly precede the
  // current window and supply the filter history.
  memcpy(ext, s->prevWindow + 150, kHvxcOrder * sizeof(float));
  memcpy(ext + kHvxcOrder, s->hpWindow, sizeof(s->hpWindow));
  for (int n = 0; n < kHvxcWindow; n++) {
    int i = n + kHvxcOrder;
    float e = ext[i];
    for (int k = 1; k <= kHvxcOrder; k++) e -= alpha[k] * ext[i - k];
    s->residual[n] = e;
  }
  // Must come after the residual loop, which still needs the tail taken from the old window.
  memcpy(s->prevWindow, s->hpWindow, sizeof(s->hpWindow));
}
