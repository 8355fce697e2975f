#include "media/audio_processing/vad/pitch_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/signal_analysis/lpc_analysis.h"
#include "media/signal_analysis/pitch_filter.h"

namespace KovraRTC {

namespace {

constexpr int kSubLen = kFrameLen / kPitchSubframes;  // 60
constexpr int kCorrLen = 60;                           // decimated correlation length
constexpr int kLagSpan = 65;                           // decimated lags 8..72
constexpr int kMinDecLag = 8;
constexpr int kMaxLagDiff = 11;
constexpr int kMaxPeaks = 10;
constexpr double kMinLag = 20.0;
constexpr double kMaxLag = 140.0;
constexpr double kMaxGain = 0.45;

const double kApUpper[2] = {0.0347, 0.3826};
const double kApLower[2] = {0.1544, 0.744};
const double kIntrpCoef[8] = {-0.0006755602864, 0.02184247643159, -0.12203175715679,
                              0.6008648410116,  0.6008648410116,  -0.12203175715679,
                              0.02184247643159, -0.0006755602864};
const double kTaper[3] = {0.2, 0.5, 0.98};
const double kWeight[5][5] = {
    {0.29714285714286, -0.30857142857143, -0.05714285714286, 0.05142857142857, 0.01714285714286},
    {-0.30857142857143, 0.67428571428571, -0.27142857142857, -0.14571428571429, 0.05142857142857},
    {-0.05714285714286, -0.27142857142857, 0.65714285714286, -0.27142857142857, -0.05714285714286},
    {0.05142857142857, -0.14571428571429, -0.27142857142857, 0.67428571428571, -0.30857142857143},
    {0.01714285714286, 0.05142857142857, -0.05714285714286, -0.30857142857143, 0.29714285714286},
};

void PCorr(const double* in, double* outcorr) {
  const double* x = in + kDecimationBufferSize;  // the newest 60 values
  int k = 0;
#if defined(__SSE2__)
  // Four lags at a time: lag k reads in + 64 - k, so lags k + 1 and k sit
  // side by side in one unaligned load. Each lag's sums still run in order
  // of n, so the values are those of the loop below.
  for (; k + 3 < kLagSpan; k += 4) {
    const double* y = in + (kLagSpan - 1 - k) - 3;  // lanes: k+3, k+2 | k+1, k
    __m128d sum_lo = _mm_setzero_pd(), sum_hi = _mm_setzero_pd();
    __m128d nrg_lo = _mm_setzero_pd(), nrg_hi = _mm_setzero_pd();
    for (int n = 0; n < kCorrLen; ++n) {
      const __m128d xn = _mm_set1_pd(x[n]);
      const __m128d y_hi = _mm_loadu_pd(y + n);      // lags k+3, k+2
      const __m128d y_lo = _mm_loadu_pd(y + n + 2);  // lags k+1, k
      sum_lo = _mm_add_pd(sum_lo, _mm_mul_pd(xn, y_lo));
      sum_hi = _mm_add_pd(sum_hi, _mm_mul_pd(xn, y_hi));
      nrg_lo = _mm_add_pd(nrg_lo, _mm_mul_pd(y_lo, y_lo));
      nrg_hi = _mm_add_pd(nrg_hi, _mm_mul_pd(y_hi, y_hi));
    }
    double sums[4], nrgs[4];
    _mm_storeu_pd(sums, sum_lo);
    _mm_storeu_pd(sums + 2, sum_hi);
    _mm_storeu_pd(nrgs, nrg_lo);
    _mm_storeu_pd(nrgs + 2, nrg_hi);
    // sums[0] is lag k+1, sums[1] lag k, sums[2] lag k+3, sums[3] lag k+2.
    const int lane_lag[4] = {1, 0, 3, 2};
    for (int l = 0; l < 4; ++l) outcorr[k + lane_lag[l]] = sums[l] / std::sqrt(1e-13 + nrgs[l]);
  }
#endif
  for (; k < kLagSpan; ++k) {
    const double* y = in + (kLagSpan - 1 - k);
    double sum = 0, nrg = 0;
    for (int n = 0; n < kCorrLen; ++n) {
      sum += x[n] * y[n];
      nrg += y[n] * y[n];
    }
    outcorr[k] = sum / std::sqrt(1e-13 + nrg);
  }
}

// The correlation surface over (first-half lag index, second-half lag
// index); points with a lag difference above 11 do not exist.
struct Surface {
  double v[kLagSpan][kLagSpan];
  bool Valid(int l1, int l2) const {
    return l1 >= 0 && l2 >= 0 && l1 < kLagSpan && l2 < kLagSpan &&
           std::abs(l1 - l2) <= kMaxLagDiff;
  }
  double At(int l1, int l2) const { return Valid(l1, l2) ? v[l1][l2] : 0.0; }
  // Value at (p1, p2): a grid point, or a diagonal half-way point
  // interpolated along its row (both lags moving together).
  double Value(double p1, double p2) const {
    const double f1 = std::floor(p1);
    if (p1 == f1) return At((int)p1, (int)std::lround(p2));
    const int left = (int)f1;
    const int d = (int)std::lround(p2 - p1);
    double s = 0;
    for (int j = 0; j < 8; ++j) {
      const int l1 = left - 3 + j;
      s += kIntrpCoef[j] * At(l1, l1 + d);
    }
    return s;
  }
};

// Refines a peak at (l1, l2) to sub-lag precision; returns its value.
double RefinePeak(const Surface& s, double* l1, double* l2) {
  const double half[4][2] = {{-0.5, 0.5}, {-0.5, -0.5}, {0.5, 0.5}, {0.5, -0.5}};
  double c1 = *l1, c2 = *l2;
  const double peak = s.Value(c1, c2);
  double best = peak;
  int best_i = -1;
  for (int i = 0; i < 4; ++i) {
    const double v = s.Value(c1 + half[i][0], c2 + half[i][1]);
    if (v >= best) {
      best = v;
      best_i = i;
    }
  }
  if (best_i >= 0) {
    c1 += half[best_i][0];
    c2 += half[best_i][1];
  }
  double T[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) T[i][j] = s.Value(c1 + i - 1, c2 + j - 1);
  }
  const double c = T[1][1];
  const double b0 = 0.5 * (T[1][2] + T[2][1] - T[0][1] - T[1][0]);
  const double b1 = 0.5 * (T[1][0] + T[2][1] - T[0][1] - T[1][2]);
  const double A01 = -0.5 * (T[0][1] + T[2][1] - T[1][0] - T[1][2]);
  const double t1 = 0.5 * (T[0][0] + T[2][2]) - c;
  const double t2 = 0.5 * (T[2][0] + T[0][2]) - c;
  const double dd = T[0][1] + T[1][2] + T[1][0] + T[2][1] - 4 * c - t1 - t2;
  const double A00 = -t1 - 0.5 * dd;
  const double A11 = -t2 - 0.5 * dd;
  *l1 = c1;
  *l2 = c2;
  if (A00 < 1e-7 || A00 * A11 - A01 * A01 < 1e-7) return c;
  const double a00 = std::sqrt(A00);
  const double a01 = A01 / a00;
  const double a11 = std::sqrt(A11 - a01 * a01);
  const double u1 = b0 / a00;
  const double u2 = (b1 - u1 * a01) / a11;
  double d2 = u2 / a11;
  double d1 = 0.5 * (u1 - d2 * a01) / a00;
  d2 = 0.5 * d2;
  const double sum = d1 * d1 + d2 * d2;
  if (sum > 1.0) {
    d1 /= sum;
    d2 /= sum;
  }
  *l1 = c1 + d1;
  *l2 = c2 + d2;
  return c + 0.5 * (b0 * d1 + b1 * d2);
}

// Per-call constants of the lag search: the log of each decimated lag and
// the weight of each surface point by its lag difference.
struct LagTables {
  double log_lag[kLagSpan];
  double weight[kLagSpan][kLagSpan];
  LagTables() {
    for (int k = 0; k < kLagSpan; ++k) log_lag[k] = std::log((double)(k + kMinDecLag));
    for (int l1 = 0; l1 < kLagSpan; ++l1) {
      for (int l2 = 0; l2 < kLagSpan; ++l2) {
        const int d = std::abs(l1 - l2);
        const double rho = (std::min(l1, l2) + 12.0) / (std::max(l1, l2) + 12.0);
        const double w = d == 11 ? 0.2 : d == 10 ? 0.9 : 1.0;
        weight[l1][l2] = w * rho * (2.0 - rho);
      }
    }
  }
};

const LagTables& SharedLagTables() {
  static const LagTables tables;
  return tables;
}

double ToLag(double decimated_index) {
  return std::min(kMaxLag, std::max(kMinLag, 2.0 * (decimated_index + kMinDecLag)));
}

}  // namespace

void KovraRtcIsac_AllpassFilterForDec(double* in_out, const double* coefficients, int length,
                                      double* filter_state) {
  for (int j = 0; j < 2; ++j) {
    for (int n = 0; n < length; n += 2) {
      const double x = in_out[n];
      const double y = filter_state[j] + coefficients[j] * x;
      filter_state[j] = x - coefficients[j] * y;
      in_out[n] = y;
    }
  }
}

void KovraRtcIsac_DecimateAllpass(const double* in, double* state, int n, double* out) {
  // state: two upper, two lower all-pass states, then the delayed sample.
  double upper[kFrameLen];
  double lower[kFrameLen];
  const int half = n / 2;
  for (int k = 0; k < half; ++k) upper[k] = in[2 * k];
  lower[0] = state[4];
  for (int k = 1; k < half; ++k) lower[k] = in[2 * k - 1];
  state[4] = in[n - 1];
  // AllpassFilterForDec works on every second value; pack each branch so.
  double tmp[2 * kFrameLen];
  for (int k = 0; k < half; ++k) tmp[2 * k] = upper[k];
  KovraRtcIsac_AllpassFilterForDec(tmp, kApUpper, n, &state[0]);
  for (int k = 0; k < half; ++k) upper[k] = tmp[2 * k];
  for (int k = 0; k < half; ++k) tmp[2 * k] = lower[k];
  KovraRtcIsac_AllpassFilterForDec(tmp, kApLower, n, &state[2]);
  for (int k = 0; k < half; ++k) out[k] = tmp[2 * k] + upper[k];
}

void KovraRtcIsac_AllPoleFilter(double* x, const double* a, int n, int order) {
  if (a[0] > 0.9999 && a[0] < 1.0001) {
    for (int i = 0; i < n; ++i) {
      double s = x[i];
      for (int k = 1; k <= order; ++k) s -= a[k] * x[i - k];
      x[i] = s;
    }
  } else {
    const double inv = 1.0 / a[0];
    for (int i = 0; i < n; ++i) {
      double s = x[i] * inv;
      for (int k = 1; k <= order; ++k) s -= a[k] * inv * x[i - k];
      x[i] = s;
    }
  }
}

namespace {

// All lags in one pass over the signal, each lag still summed in order of i
// (so the values are those of one pass per lag). A fixed order lets the
// sums live in registers, two lags to a vector.
template <int kOrderT>
void AutoCorrFixed(double* r, const double* x, int n) {
  double s[kOrderT + 1] = {};
  const int full = n - kOrderT;
  for (int i = 0; i < full; ++i) {
    const double xi = x[i];
#pragma GCC unroll 17
    for (int lag = 0; lag <= kOrderT; ++lag) s[lag] += xi * x[i + lag];
  }
  for (int i = full; i < n; ++i) {
    for (int lag = 0; lag < n - i; ++lag) s[lag] += x[i] * x[i + lag];
  }
  for (int lag = 0; lag <= kOrderT; ++lag) r[lag] = s[lag];
}

}  // namespace

void KovraRtcIsac_AutoCorr(double* r, const double* x, int n, int order) {
  constexpr int kMaxOrder = 16;
  if (order > kMaxOrder || order >= n) {
    for (int lag = 0; lag <= order; ++lag) {
      double s = 0;
      for (int i = 0; i < n - lag; ++i) s += x[i] * x[i + lag];
      r[lag] = s;
    }
    return;
  }
  // The two orders the analyses use run from a fixed-order copy.
  if (order == kWeightingOrder) return AutoCorrFixed<kWeightingOrder>(r, x, n);
  if (order == kMaxOrder) return AutoCorrFixed<kMaxOrder>(r, x, n);
  double s[kMaxOrder + 1] = {};
  const int full = n - order;
  for (int i = 0; i < full; ++i) {
    const double xi = x[i];
    for (int lag = 0; lag <= order; ++lag) s[lag] += xi * x[i + lag];
  }
  for (int i = full; i < n; ++i) {
    for (int lag = 0; lag < n - i; ++lag) s[lag] += x[i] * x[i + lag];
  }
  for (int lag = 0; lag <= order; ++lag) r[lag] = s[lag];
}

void KovraRtcIsac_Highpass(const double* in, double* out, double* state, int n) {
  for (int k = 0; k < n; ++k) {
    out[k] = in[k] + state[1];
    state[1] = state[0] - 1.9952459171827 * in[k] + 1.86864659625574 * out[k];
    state[0] = 0.996004 * in[k] - 0.8836 * out[k];
  }
}

void KovraRtcIsac_WeightingFilter(const double* in, double* weiout, double* whiout,
                                  WeightingFilterState* wf) {
  constexpr int kOrder = kWeightingOrder;
  double buf[2 * kFrameLen];
  std::memcpy(buf, wf->input_history, sizeof(wf->input_history));
  std::memcpy(buf + kFrameLen, in, kFrameLen * sizeof(double));
  std::memcpy(wf->input_history, in, kFrameLen * sizeof(double));

  double wei[kOrder + kFrameLen];
  std::memcpy(wei, wf->weighted_state, sizeof(wf->weighted_state));
  for (int n = 0; n < kPitchSubframes; ++n) {
    const double* seg = buf + kSubLen * (n + 1);
    double windowed[kFrameLen];
    for (int i = 0; i < kFrameLen; ++i) windowed[i] = seg[i] * wf->window[i];
    double r[kOrder + 1];
    KovraRtcIsac_AutoCorr(r, windowed, kFrameLen, kOrder);
    r[0] = 1.01 * r[0] + 1.0;
    double a[kOrder + 1], refl[kOrder];
    KovraRtcIsac_LevDurb(a, refl, r, kOrder);
    double a1[kOrder + 1];
    double f = 1.0;
    for (int k = 0; k <= kOrder; ++k) {
      a1[k] = a[k] * f;
      f *= 0.9;
    }
    const double* x = buf + kFrameLen + kSubLen * n;
    for (int i = 0; i < kSubLen; ++i) {
      double sa = 0, sw = 0;
      for (int k = 0; k <= kOrder; ++k) {
        sa += a[k] * x[i - k];
        sw += a1[k] * x[i - k];
      }
      wei[kOrder + kSubLen * n + i] = sa;
      whiout[kSubLen * n + i] = sw;
    }
    KovraRtcIsac_AllPoleFilter(wei + kOrder + kSubLen * n, a1, kSubLen, kOrder);
  }
  std::memcpy(weiout, wei + kOrder, kFrameLen * sizeof(double));
  std::memcpy(wf->weighted_state, wei + kFrameLen, sizeof(wf->weighted_state));
  std::memcpy(wf->whitened_state, whiout + kFrameLen - kOrder, sizeof(wf->whitened_state));
}

void KovraRtcIsac_InitializePitch(const double* in, double old_lag, double old_gain,
                                  PitchAnalysisState* state, double* lags) {
  double buf[kDecimationBufferSize + kFrameLen / 2];
  std::memcpy(buf, state->decimation_buffer, sizeof(state->decimation_buffer));
  KovraRtcIsac_DecimateAllpass(in, state->decimator_state, kFrameLen, buf + kDecimationBufferSize);
  for (int k = kDecimationBufferSize; k < kDecimationBufferSize + kFrameLen / 2; ++k) {
    buf[k] += 0.75 * buf[k - 1] - 0.25 * buf[k - 2];
  }
  std::memcpy(state->decimation_buffer, buf + kFrameLen / 2, sizeof(state->decimation_buffer));

  double c1[kLagSpan], c2[kLagSpan];
  PCorr(buf, c1);
  PCorr(buf + kCorrLen, c2);

  // Favour lags near the previous one in proportion to its gain.
  const double bias = std::min(0.8, 4.0 * old_gain * old_gain);
  const double log_old = std::log(0.5 * std::max(old_lag, 1e-3));
  const LagTables& t = SharedLagTables();
  for (int k = 0; k < kLagSpan; ++k) {
    const double d = t.log_lag[k] - log_old;
    c1[k] *= 1.0 + bias * std::exp(-5.0 * d * d);
  }
  for (int k = 0; k < 3; ++k) {
    c1[k] *= kTaper[k];
    c2[k] *= kTaper[k];
    c1[kLagSpan - 1 - k] *= kTaper[k];
    c2[kLagSpan - 1 - k] *= kTaper[k];
  }

  // Only points with a lag difference up to 11 exist; the rest of the
  // surface is never read (Surface::At checks first).
  Surface s;
  double max_v = -1e300;
  int max_l1 = 0, max_l2 = 0;
  for (int l1 = 0; l1 < kLagSpan; ++l1) {
    const int l2_end = std::min(kLagSpan - 1, l1 + kMaxLagDiff);
    for (int l2 = std::max(0, l1 - kMaxLagDiff); l2 <= l2_end; ++l2) {
      const double v = l1 == l2 ? c1[l1] + c2[l2] : t.weight[l1][l2] * (c1[l1] + c2[l2]);
      s.v[l1][l2] = v;
      if (v > max_v) {
        max_v = v;
        max_l1 = l1;
        max_l2 = l2;
      }
    }
  }

  const double threshold = 0.6 * max_v;
  int peaks[kMaxPeaks][2];
  int npeaks = 0;
  for (int d = 10; d >= -10 && npeaks < kMaxPeaks; --d) {
    const int first = std::max(0, -d), last = std::min(kLagSpan - 1, kLagSpan - 1 - d);
    for (int l1 = first + 1; l1 <= last - 1 && npeaks < kMaxPeaks; ++l1) {
      const int l2 = l1 + d;
      const double v = s.v[l1][l2];
      if (v > threshold && v > s.At(l1 - 1, l2) && v > s.At(l1 + 1, l2) &&
          v > s.At(l1, l2 - 1) && v > s.At(l1, l2 + 1)) {
        peaks[npeaks][0] = l1;
        peaks[npeaks][1] = l2;
        ++npeaks;
      }
    }
  }

  double lag1, lag2;
  if (npeaks == 0) {
    lag1 = ToLag(max_l1);
    lag2 = ToLag(max_l2);
  } else {
    double best = -1e300;
    lag1 = lag2 = kMinLag;
    for (int p = 0; p < npeaks; ++p) {
      double l1 = peaks[p][0], l2 = peaks[p][1];
      const double v = RefinePeak(s, &l1, &l2);
      const double sum = l1 + l2 + 2 * kMinDecLag;
      const double score = v * std::pow(0.85, std::log(std::max(sum, 1.0)));
      if (score > best) {
        best = score;
        lag1 = ToLag(l1);
        lag2 = ToLag(l2);
      }
    }
  }
  lags[0] = lag1;
  lags[1] = lag1;
  lags[2] = lag2;
  lags[3] = lag2;
}

void KovraRtcIsac_PitchAnalysis(const double* in, double* out, PitchAnalysisState* state,
                                double* lags, double* gains) {
  double hp[kFrameLen];
  KovraRtcIsac_Highpass(in, hp, state->hp_state, kFrameLen);

  double whitened[kPitchFrameLenWithLookahead];
  double weighted[kFrameLen];
  std::memcpy(whitened, state->whitened_carry, sizeof(state->whitened_carry));
  KovraRtcIsac_WeightingFilter(hp, weighted, whitened + kQLookahead, &state->weighting_filter);
  std::memcpy(state->whitened_carry, whitened + kFrameLen, sizeof(state->whitened_carry));

  KovraRtcIsac_InitializePitch(weighted, state->whitened_filter.previous_lag,
                               state->whitened_filter.previous_gain, state, lags);

  // Gains by two Newton steps on the pre-filter's output energy, with a
  // smoothness term and a barrier that keeps them below 1.
  for (int k = 0; k < kPitchSubframes; ++k) gains[k] = 0.27;
  double energy = 0;
  for (double v : whitened) energy += v * v;
  const double wn = 1.0 / std::max(energy, 1e-13);
  double o[kPitchFrameLenWithLookahead];
  double d[kPitchSubframes][kPitchFrameLenWithLookahead];
  const double prev_gain = state->whitened_filter.previous_gain;
  for (int iter = 0; iter < 2; ++iter) {
    KovraRtcIsac_PitchfilterPre_gains(whitened, o, d, &state->whitened_filter, lags, gains);
    double grad[4], H[4][4];
    for (int k = 0; k < 4; ++k) {
      double g = 0;
      for (int n = 0; n < kPitchFrameLenWithLookahead; ++n) g += o[n] * d[k][n];
      grad[k] = wn * g;
      for (int m = 0; m <= k; ++m) {
        double h = 0;
        for (int n = 0; n < kPitchFrameLenWithLookahead; ++n) h += d[m][n] * d[k][n];
        H[k][m] = wn * h;
      }
    }
    for (int k = 0; k < 4; ++k) {
      double sm = kWeight[k + 1][0] * prev_gain;
      for (int m = 0; m < 4; ++m) sm += kWeight[k + 1][m + 1] * gains[m];
      grad[k] += 3.0 * sm;
      for (int m = 0; m <= k; ++m) H[k][m] += 3.0 * kWeight[k + 1][m + 1];
    }
    for (int k = 0; k < 4; ++k) {
      const double t = 1.0 / (1.0 - gains[k]);
      const double f = k < 3 ? 1.0 : 1.33;
      grad[k] += f * 0.005 * t * t;
      H[k][k] += 2.0 * f * t * 0.005 * t * t;
    }
    // H = L D L^T on the lower triangle, then solve H delta = -grad.
    double L[4][4] = {}, D[4];
    for (int j = 0; j < 4; ++j) {
      double dj = H[j][j];
      for (int k = 0; k < j; ++k) dj -= L[j][k] * L[j][k] * D[k];
      D[j] = std::fabs(dj) < 1e-12 ? 1e-12 : dj;
      L[j][j] = 1.0;
      for (int i = j + 1; i < 4; ++i) {
        double v = H[i][j];
        for (int k = 0; k < j; ++k) v -= L[i][k] * L[j][k] * D[k];
        L[i][j] = v / D[j];
      }
    }
    double y[4], delta[4];
    for (int i = 0; i < 4; ++i) {
      double v = -grad[i];
      for (int k = 0; k < i; ++k) v -= L[i][k] * y[k];
      y[i] = v;
    }
    for (int i = 3; i >= 0; --i) {
      double v = y[i] / D[i];
      for (int k = i + 1; k < 4; ++k) v -= L[k][i] * delta[k];
      delta[i] = v;
    }
    for (int k = 0; k < 4; ++k) {
      const double g = gains[k] + delta[k];
      gains[k] = std::isfinite(g) ? std::min(kMaxGain, std::max(0.0, g)) : 0.0;
    }
  }

  // The whitened pre-filter runs in any case: its state carries the lag and
  // gain into the next block's gain search.
  double scratch[kPitchFrameLenWithLookahead];
  KovraRtcIsac_PitchfilterPre(whitened, out != nullptr ? out : scratch, &state->whitened_filter,
                              lags, gains);
  if (out != nullptr) {
    double la[kPitchFrameLenWithLookahead];
    std::memcpy(la, state->input_carry, sizeof(state->input_carry));
    std::memcpy(la + kQLookahead, in, kFrameLen * sizeof(double));
    KovraRtcIsac_PitchfilterPre_la(la, out, &state->lookahead_filter, lags, gains);
  }
  std::memcpy(state->input_carry, in + kFrameLen - kQLookahead, sizeof(state->input_carry));
}

}  // namespace KovraRTC
