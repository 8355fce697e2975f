// Prediction coefficients to line spectral frequencies in fixed point: the
// sum and difference polynomials without their trivial roots, evaluated as
// cosine series on the 128-interval grid; the roots of the two alternate.
#include <cstring>

#include "media/codecs/ruva/ruva_analysis.h"
#include "media/codecs/silk/silk_sigproc_fix.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

constexpr int kGrid = 128;
constexpr int kBinSteps = 3;

// p[0 .. dd]: value at x = cos(w) (Q12) of p[dd] + 2 sum_j p[dd - j] cos(j w),
// the cosines by their recurrence; coefficients Q16, result Q16.
int64_t Eval(const int64_t* p, int dd, int32_t x_Q12) {
  int64_t t0 = 4096, t1 = x_Q12;
  int64_t acc = p[dd] * 4096;
  for (int j = 1; j <= dd; j++) {
    const int64_t t = j == 1 ? t1 : ((2 * x_Q12 * t1) >> 12) - t0;
    if (j > 1) {
      t0 = t1;
      t1 = t;
    }
    acc += 2 * p[dd - j] * t;
  }
  return acc >> 12;
}

// The two halves' cosine-series coefficients (Q16) of the filter.
void Polynomials(const int32_t* a_Q16, int d, int64_t* P, int64_t* Q) {
  int64_t c[kRuvaMaxOrder + 2];
  c[0] = 65536;
  for (int k = 1; k <= d; k++) c[k] = -static_cast<int64_t>(a_Q16[k - 1]);
  c[d + 1] = 0;
  int64_t p[kRuvaMaxOrder + 2], q[kRuvaMaxOrder + 2];
  // Remove the root at z = -1 from the sum and at z = +1 from the difference.
  p[0] = c[0] + c[d + 1];
  q[0] = c[0] - c[d + 1];
  for (int k = 1; k <= d; k++) {
    p[k] = c[k] + c[d + 1 - k] - p[k - 1];
    q[k] = c[k] - c[d + 1 - k] + q[k - 1];
  }
  // Symmetric of degree d: the first d/2 + 1 coefficients describe them.
  for (int k = 0; k <= d / 2; k++) {
    P[k] = p[k];
    Q[k] = q[k];
  }
}

bool Search(int32_t* NLSF_Q15, const int32_t* a_Q16, int d) {
  const int dd = d / 2;
  int64_t PQ[2][kRuvaMaxOrder / 2 + 1];
  Polynomials(a_Q16, d, PQ[0], PQ[1]);
  int which = 0;
  int found = 0;
  int k = 1;
  int32_t xlo = SKP_Silk_LSFCosTab_FIX_Q12[0];
  int64_t ylo = Eval(PQ[which], dd, xlo);
  int32_t loPos_Q15 = 0;  // NLSF at xlo
  while (k <= kGrid) {
    const int32_t xhi = SKP_Silk_LSFCosTab_FIX_Q12[k];
    const int64_t yhi = Eval(PQ[which], dd, xhi);
    if ((ylo <= 0 && yhi >= 0) || (ylo >= 0 && yhi <= 0)) {
      // Bisection in x; positions in Q15 of the grid (256 per interval).
      int32_t xl = xlo, xh = xhi;
      int64_t yl = ylo, yh = yhi;
      int32_t pl = loPos_Q15, ph = k << 8;
      for (int s = 0; s < kBinSteps; s++) {
        const int32_t xm = (xl + xh) >> 1;
        const int32_t pm = (pl + ph) >> 1;
        const int64_t ym = Eval(PQ[which], dd, xm);
        if ((yl <= 0 && ym >= 0) || (yl >= 0 && ym <= 0)) {
          xh = xm;
          yh = ym;
          ph = pm;
        } else {
          xl = xm;
          yl = ym;
          pl = pm;
        }
      }
      // Linear last step between the bracketing points.
      int32_t pos = pl;
      const int64_t den = yl - yh;
      if (den != 0) pos = pl + static_cast<int32_t>(((ph - pl) * yl) / den);
      if (pos < pl) pos = pl;
      if (pos > ph) pos = ph;
      if (pos > 32767) pos = 32767;
      if (found > 0 && pos < NLSF_Q15[found - 1]) pos = NLSF_Q15[found - 1];  // two roots in one step
      NLSF_Q15[found++] = pos;
      if (found == d) return true;
      // The next root belongs to the other polynomial, at or after this one.
      which ^= 1;
      xlo = xl;
      loPos_Q15 = pl;
      ylo = Eval(PQ[which], dd, xlo);
      continue;
    }
    xlo = xhi;
    ylo = yhi;
    loPos_Q15 = k << 8;
    k++;
  }
  return false;
}

}  // namespace

void RUVA_A2NLSF(int32_t* NLSF_Q15, int32_t* a_Q16, int d) {
  if (Search(NLSF_Q15, a_Q16, d)) return;
  for (int i = 1; i <= 30; i++) {
    SKP_Silk_bwexpander_32(a_Q16, d, 65536 - (10 + i) * i);
    if (Search(NLSF_Q15, a_Q16, d)) return;
  }
  for (int k = 0; k < d; k++) NLSF_Q15[k] = (k + 1) * (32768 / (d + 1));
}
