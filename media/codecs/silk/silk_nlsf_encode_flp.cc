// NLSFs from a float LPC filter and their multi-stage vector quantisation.
#include <algorithm>
#include <cmath>

#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_quant.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Value on the unit circle of a symmetric polynomial p of even degree n,
// with its linear phase removed: p[n/2] + 2 sum p[n/2 - j] cos(j w), the
// cosines by their recurrence.
double SymEval(const double* p, int n, double w) {
  const int h = n / 2;
  const double c1 = std::cos(w);
  double cPrev = 1.0, c = c1, s = p[h];
  for (int j = 1; j <= h; j++) {
    s += 2.0 * p[h - j] * c;
    // On entry to each pass c is cos(j w) and cPrev is cos((j - 1) w), so a single cosine call
    // serves the whole sum.
    const double next = 2.0 * c1 * c - cPrev;
    cPrev = c;
    c = next;
  }
  return s;
}

// Roots in (0, pi) of the symmetric polynomial, at most want of them.
int Roots(const double* p, int n, double* roots, int want) {
  // Roots are found by sign changes between grid points pi / 512 apart. Two roots inside one step
  // cancel out and are missed, which the caller notices as a short count.
  const int grid = 512;
  int found = 0;
  double w0 = 1e-9, f0 = SymEval(p, n, w0);
  for (int g = 1; g <= grid && found < want; g++) {
    const double w1 = kPi * g / grid - (g == grid ? 1e-9 : 0);
    const double f1 = SymEval(p, n, w1);
    // A crossing that falls exactly on a grid point is not counted here but in the next interval,
    // where f0 is 0, so it is counted once.
    if ((f0 <= 0 && f1 > 0) || (f0 >= 0 && f1 < 0)) {
      double lo = w0, hi = w1, flo = f0;
      // 24 halvings shrink the interval from about 0.006 to about 4e-10 radians.
      for (int it = 0; it < 24; it++) {
        const double mid = 0.5 * (lo + hi), fm = SymEval(p, n, mid);
        if ((flo <= 0 && fm > 0) || (flo >= 0 && fm < 0)) {
          hi = mid;
        } else {
          lo = mid;
          flo = fm;
        }
      }
      roots[found++] = 0.5 * (lo + hi);
    }
    w0 = w1;
    f0 = f1;
  }
  return found;
}

// One attempt at the conversion. Returns false, with pNLSF untouched, unless both polynomials
// yield all d / 2 roots; d must be even.
bool A2NlsfOnce(float* pNLSF, const double* a, int d) {
  // A(z) = 1 - sum a_k z^-k; P and Q without their trivial roots.
  double A[SKP_SILK_MAX_LPC_ORDER + 2] = {0};
  A[0] = 1;
  for (int k = 1; k <= d; k++) A[k] = -a[k - 1];
  double P[SKP_SILK_MAX_LPC_ORDER + 2] = {0}, Q[SKP_SILK_MAX_LPC_ORDER + 2] = {0};
  // P is symmetric and Q antisymmetric. For d = 2 and a = {1, -0.5}, A is 1, -1, 0.5, so P is 1,
  // -0.5, -0.5, 1 and Q is 1, -1.5, 1.5, -1.
  for (int k = 0; k <= d + 1; k++) {
    const double fwd = k <= d ? A[k] : 0, bwd = (d + 1 - k) <= d ? A[d + 1 - k] : 0;
    P[k] = fwd + bwd;
    Q[k] = fwd - bwd;
  }
  // Divide P by (1 + z^-1) and Q by (1 - z^-1).
  double p[SKP_SILK_MAX_LPC_ORDER + 1], q[SKP_SILK_MAX_LPC_ORDER + 1];
  // The divisions leave two symmetric polynomials of degree d, the form SymEval needs. The example
  // gives p = 1, -1.5, 1 and q = 1, -0.5, 1, with roots at cos w = 0.75 and 0.25, hence NLSFs of
  // about 0.230 and 0.420.
  p[0] = P[0];
  q[0] = Q[0];
  for (int k = 1; k <= d; k++) {
    p[k] = P[k] - p[k - 1];
    q[k] = Q[k] + q[k - 1];
  }
  double rp[SKP_SILK_MAX_LPC_ORDER], rq[SKP_SILK_MAX_LPC_ORDER];
  const int np = Roots(p, d, rp, d / 2), nq = Roots(q, d, rq, d / 2);
  if (np != d / 2 || nq != d / 2) return false;
  double all[SKP_SILK_MAX_LPC_ORDER];
  for (int k = 0; k < d / 2; k++) {
    all[2 * k] = rp[k];
    all[2 * k + 1] = rq[k];
  }
  std::sort(all, all + d);
  for (int k = 0; k < d; k++) pNLSF[k] = static_cast<float>(all[k] / kPi);
  return true;
}

}  // namespace

void SKP_Silk_A2NLSF_FLP(float* pNLSF, const float* pAR, int LPC_order) {
  double a[SKP_SILK_MAX_LPC_ORDER];
  for (int k = 0; k < LPC_order; k++) a[k] = pAR[k];
  // Up to 31 searches. The widening accumulates in a and gets stronger each time, from a factor of
  // about 0.9998 to about 0.981.
  for (int i = 0; i <= 30; i++) {
    if (A2NlsfOnce(pNLSF, a, LPC_order)) return;
    // Not all roots found: widen the bandwidth and search again.
    const double chirp = (65536.0 - (10 + (i + 1)) * (i + 1)) / 65536.0;
    // Coefficient k is scaled by chirp^(k + 1), which pulls the filter's poles towards the origin
    // and tends to spread out roots that lay too close for the grid.
    double c = chirp;
    for (int k = 0; k < LPC_order; k++) {
      a[k] *= c;
      c *= chirp;
    }
  }
  // Last resort: evenly spaced NLSFs that ignore the filter. For order 16 the step is 32768 / 17 =
  // 1927, giving about 0.059 up to 0.941.
  for (int k = 0; k < LPC_order; k++)
    pNLSF[k] = static_cast<float>((k + 1) * (32768 / (LPC_order + 1))) / 32768.0f;
}

// Keeps several partial paths through the stages instead of deciding each stage alone, because the
// best first vector need not lead to the best sum. pNLSF is the target on entry and the quantised
// vector on return.
void SKP_Silk_NLSF_MSVQ_encode_FLP(int* NLSFIndices, float* pNLSF, const SKP_Silk_NLSF_CB_struct* cb,
                                   const float* pNLSF_q_prev, const float* pW, float NLSF_mu,
                                   float NLSF_mu_fluc_red, int survivors, int d, int deactivate_fluc_red) {
  constexpr int kMaxSurvivors = 16;
  // The upper bound protects the fixed arrays below; the lower one guarantees a path to extend.
  if (survivors > kMaxSurvivors) survivors = kMaxSurvivors;
  if (survivors < 1) survivors = 1;
  // Candidates (residual, rate, path) of the current stage; the best of the
  // next stage are kept in a small sorted list, never on the heap.
  float res[kMaxSurvivors][SKP_SILK_MAX_LPC_ORDER];
  float rate[kMaxSurvivors];
  float rd[kMaxSurvivors];
  int path[kMaxSurvivors][SKP_SILK_MAX_NLSF_STAGES];
  int nCands = 1;
  for (int i = 0; i < d; i++) res[0][i] = pNLSF[i];
  rate[0] = 0;
  rd[0] = 0;
  for (int s = 0; s < cb->nStages; s++) {
    const SKP_Silk_NLSF_CBS& st = cb->CBStages[s];
    float bestRd[kMaxSurvivors];
    int bestCand[kMaxSurvivors], bestVec[kMaxSurvivors];
    int nBest = 0;
    // Early stages may offer fewer combinations than survivors: 16 survivors and 8 vectors keep 8
    // after the first stage, then 16 of the next 64.
    const int keep = survivors < nCands * st.nVectors ? survivors : nCands * st.nVectors;
    for (int c = 0; c < nCands; c++) {
      for (int j = 0; j < st.nVectors; j++) {
        const int16_t* v = st.CB_NLSF_Q15 + j * d;
        float err = 0;
        for (int i = 0; i < d; i++) {
          const float e = res[c][i] - v[i] * (1.0f / 32768.0f);
          err += pW[i] * e * e;
        }
        // The error covers everything still left of the target, so this value replaces the earlier
        // stage's rather than adding to it; only the rate accumulates along the path.
        const float value = err + NLSF_mu * (rate[c] + st.Rates_Q5[j] * (1.0f / 32.0f));
        if (nBest == keep && value >= bestRd[nBest - 1]) continue;
        // When the list is full the new entry takes the worst one's slot, then moves up. The list
        // stays in ascending order, so bestRd[0] is the minimum.
        int pos = nBest < keep ? nBest++ : keep - 1;
        while (pos > 0 && bestRd[pos - 1] > value) {
          bestRd[pos] = bestRd[pos - 1];
          bestCand[pos] = bestCand[pos - 1];
          bestVec[pos] = bestVec[pos - 1];
          pos--;
        }
        bestRd[pos] = value;
        bestCand[pos] = c;
        bestVec[pos] = j;
      }
    }
    // Drop those far behind the best, keeping at least half the survivors.
    const float limit = (1.0f + 0.1f * survivors) * bestRd[0];
    int n = nBest;
    const int minKeep = survivors / 2 > 1 ? survivors / 2 : 1;
    while (n > minKeep && bestRd[n - 1] > limit) n--;
    // Built apart from res, rate and path because several new paths may extend the same old one,
    // which must not be overwritten while still needed.
    float nres[kMaxSurvivors][SKP_SILK_MAX_LPC_ORDER];
    float nrate[kMaxSurvivors];
    int npath[kMaxSurvivors][SKP_SILK_MAX_NLSF_STAGES];
    for (int k = 0; k < n; k++) {
      const int c = bestCand[k], j = bestVec[k];
      const int16_t* v = st.CB_NLSF_Q15 + j * d;
      for (int i = 0; i < d; i++) nres[k][i] = res[c][i] - v[i] * (1.0f / 32768.0f);
      nrate[k] = rate[c] + st.Rates_Q5[j] * (1.0f / 32.0f);
      for (int t = 0; t < s; t++) npath[k][t] = path[c][t];
      npath[k][s] = j;
    }
    for (int k = 0; k < n; k++) {
      for (int i = 0; i < d; i++) res[k][i] = nres[k][i];
      rate[k] = nrate[k];
      rd[k] = bestRd[k];
      for (int t = 0; t <= s; t++) path[k][t] = npath[k][t];
    }
    nCands = n;
  }
  // Candidate 0 already has the lowest value, so it wins unless the fluctuation term below
  // reorders the list.
  int best = 0;
  if (!deactivate_fluc_red) {
    float bestScore = 0;
    for (int c = 0; c < nCands; c++) {
      int32_t q[SKP_SILK_MAX_LPC_ORDER];
      // Distance to the previous NLSFs is measured on the stabilised vector, which can differ from
      // the plain sum that the search tracked.
      SKP_Silk_NLSF_MSVQ_decode(q, cb, path[c], d);
      float fluc = 0;
      for (int i = 0; i < d; i++) {
        const float e = q[i] * (1.0f / 32768.0f) - pNLSF_q_prev[i];
        fluc += pW[i] * e * e;
      }
      const float score = rd[c] + NLSF_mu_fluc_red * fluc;
      if (c == 0 || score < bestScore) {
        bestScore = score;
        best = c;
      }
    }
  }
  for (int s = 0; s < cb->nStages; s++) NLSFIndices[s] = path[best][s];
  int32_t q[SKP_SILK_MAX_LPC_ORDER];
  // Decoding the chosen indices gives the caller the stabilised values that those indices stand
  // for, not the search's own approximation.
  SKP_Silk_NLSF_MSVQ_decode(q, cb, NLSFIndices, d);
  for (int i = 0; i < d; i++) pNLSF[i] = q[i] / 32768.0f;
}
